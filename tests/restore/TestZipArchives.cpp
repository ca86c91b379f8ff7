#include "ZipArchives.h"

#include "FileErrors.h"
#include "PathUtils.h"
#include "RestoreTestSupport.h"
#include "SafeFile.h"
#include "SafeFileScopes.h"
#include "StickMount.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An archive made by Python's zipfile: entries "name=data" with a day of
// November 2023 as time ("name@day=data"); names ending in '/' are folders.
// MadeOnWindows stores them as an archiver on Windows does (host FAT).
void MakeZip(const QString& Path, const QStringList& Entries, bool MadeOnWindows = false)
{
    QString script = QStringLiteral("import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                    "for e in sys.argv[3:]:\n"
                                    "    spec, _, data = e.partition('=')\n"
                                    "    name, _, day = spec.partition('@')\n"
                                    "    i = zipfile.ZipInfo(name, (2023, 11, int(day or 1), 10, 0, 0))\n"
                                    "    if sys.argv[2] == 'fat':\n"
                                    "        i.create_system = 0\n"
                                    "    z.writestr(i, data.encode())\n"
                                    "z.close()\n");
    QDir().mkpath(Path.left(Path.lastIndexOf(u'/')));
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  QStringList { QStringLiteral("-c"), script, Path,
                      MadeOnWindows ? QStringLiteral("fat") : QStringLiteral("unix") }
                      + Entries),
        0);
}

// Makes File (a path relative to Dir) and adds it to Archive in the old zip
// encryption, which the engine does not read.
void AddOldEncrypted(const QString& Archive, const QString& Dir, const QString& File)
{
    ASSERT_TRUE(WriteFileBytes(Dir + u'/' + File, "old encryption"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), Archive, File }, Dir),
        0);
}

class TStopAfter : public IZipLoadStatus {
public:
    QStringList Lines;
    int StopAfter = -1;
    void SetStatus(const QString& Text) override { Lines << Text; }
    bool Stopped() override { return StopAfter >= 0 && Lines.size() > StopAfter; }
};

class ZipArchivesTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TScriptedHost Host;
    TRestoreRun Run { Host };
    TFileTransferList List;
    TZipArchives Zips { Run, List };
    IZipLoadStatus Status;

    QString path(const QString& Name) const { return Work.filePath(Name); }

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
        Run.SetTarget(path(QStringLiteral("out")));
        Run.Options.Overwrite = omAlways;
    }

    // "type string | source | dest" of every entry, for compact checks.
    QStringList Layout() const
    {
        static const char* names[] = { "root", "zip", "dir", "file", "zipfile", "up", "empty", "target",
            "link", "subroot", "error" };
        QStringList lines;
        for (int i = 0; i < List.Count(); ++i) {
            const TFileTransferInfo& e = *List.FileTransferInfo(i);
            lines << QStringLiteral("%1 %2 | %3 | %4")
                         .arg(QLatin1String(names[e.FType]),
                             QString(List.Strings(i)).replace(Work.path(), QStringLiteral("W")),
                             QString(e.FSource).replace(Work.path(), QStringLiteral("W")),
                             QString(e.FDest).replace(Work.path(), QStringLiteral("W")));
        }
        return lines;
    }

    void RestoreAll()
    {
        Run.StartLog();
        Zips.RestoreFromArchives();
        Run.SetRestoring(false);
    }
};

TEST_F(ZipArchivesTest, SingleArchiveLayoutPutsAFolderEntryBeforeEachRunOfFiles)
{
    MakeZip(path(QStringLiteral("arc.zip")),
        { QStringLiteral("a.txt=A"), QStringLiteral("sub/b.txt=BB"), QStringLiteral("sub/c.txt=CCC"),
            QStringLiteral("x/="), QStringLiteral("other/d.txt=D"), QStringLiteral("sub/e.txt=E"),
            QStringLiteral("Sub/f.txt=F") });
    ASSERT_EQ(Zips.Load(path(QStringLiteral("arc.zip")), false, Status), zlLoaded);
    EXPECT_EQ(Layout(),
        QStringList({
            QStringLiteral("root arc.zip | W | "),
            QStringLiteral("zip ./ | W/arc.zip | "),
            QStringLiteral("dir ./ |  | "),
            QStringLiteral("file a.txt | a.txt | a.txt"),
            QStringLiteral("dir ./sub/ | sub/ | sub/"),
            QStringLiteral("file b.txt | sub/b.txt | sub/b.txt"),
            QStringLiteral("file c.txt | sub/c.txt | sub/c.txt"),
            // A folder entry has a folder entry of its own.
            QStringLiteral("dir ./x/ | x/ | x/"),
            QStringLiteral("dir ./other/ | other/ | other/"),
            QStringLiteral("file d.txt | other/d.txt | other/d.txt"),
            QStringLiteral("dir ./sub/ | sub/ | sub/"),
            QStringLiteral("file e.txt | sub/e.txt | sub/e.txt"),
            // Folder names are case-sensitive: "Sub" is another folder.
            QStringLiteral("dir ./Sub/ | Sub/ | Sub/"),
            QStringLiteral("file f.txt | Sub/f.txt | Sub/f.txt"),
        }))
        << Layout().join(u'\n').toStdString();
    const TFileTransferInfo& c = *List.FileTransferInfo(6);
    EXPECT_EQ(c.DirIndex, 2);
    EXPECT_EQ(c.USize, 3);
    EXPECT_TRUE(c.FromZip);
    EXPECT_TRUE(c.IsSelected);
    EXPECT_FALSE(List.Selected(0));
    EXPECT_FALSE(List.Selected(1));
    EXPECT_TRUE(List.Selected(2));
    EXPECT_EQ(c.FTimeStamp, QDate(1899, 12, 30).daysTo(QDate(2023, 11, 1)) + 10.0 / 24);
}

TEST_F(ZipArchivesTest, MissingArchiveOrCancelledLoadGivesItsMessage)
{
    EXPECT_EQ(Zips.Load(path(QStringLiteral("none/arc.zip")), false, Status), zlNotFound);
    ASSERT_EQ(Host.Errors.size(), 1);
    EXPECT_EQ(Host.Errors[0],
        QStringLiteral("No matching zip archive found in\r\n") + path(QStringLiteral("none")));
    EXPECT_EQ(List.Count(), 0);

    MakeZip(path(QStringLiteral("d/backup.zip")), { QStringLiteral("a.txt=A") });
    MakeZip(path(QStringLiteral("d/s/backup.zip")), { QStringLiteral("a.txt=A") });
    TStopAfter stop;
    stop.StopAfter = 1;
    EXPECT_EQ(Zips.Load(path(QStringLiteral("d/backup.zip")), true, stop), zlStopped);
    EXPECT_EQ(Host.Errors.last(), QStringLiteral("Canceled by user"));

    // A damaged archive is named, not passed over in silence.
    ASSERT_TRUE(WriteFileBytes(path(QStringLiteral("bad.zip")), "not a zip archive at all"));
    EXPECT_EQ(Zips.Load(path(QStringLiteral("bad.zip")), false, Status), zlLoaded);
    EXPECT_TRUE(Host.Errors.last().startsWith(path(QStringLiteral("bad.zip")) + QStringLiteral(": ")));
}

TEST_F(ZipArchivesTest, PerDirectoryLayoutMarksEmptyFoldersAndArchives)
{
    const QString d = path(QStringLiteral("backup"));
    MakeZip(d + QStringLiteral("/backup.zip"),
        { QStringLiteral("a.txt=A"), QStringLiteral("nested/n.txt=N"), QStringLiteral("empty.txt=") });
    MakeZip(d + QStringLiteral("/deep/backup.zip"), { QStringLiteral("only/nested.txt=N") });
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/none")));
    MakeZip(d + QStringLiteral("/none/other.zip"), { QStringLiteral("o.txt=O") });
    ASSERT_TRUE(WriteFileBytes(d + QStringLiteral("/$TimeStamp.lvu"), "x"));

    ASSERT_EQ(Zips.Load(d + QStringLiteral("/backup.zip"), true, Status), zlLoaded);
    QStringList layout = Layout();
    // Sub-folders come in the order of the file system.
    QStringList deep = layout.filter(QStringLiteral("deep"));
    QStringList none = layout.filter(QStringLiteral("none"));
    EXPECT_EQ(layout.mid(0, 4),
        QStringList({
            QStringLiteral("root ") + ShortenPath(d + u'/', 50).replace(Work.path(), QStringLiteral("W"))
                + QStringLiteral(" | W/backup | "),
            QStringLiteral("dir ./ | W/backup/ | "),
            QStringLiteral("zip W/backup/backup.zip | W/backup/backup.zip | "),
            QStringLiteral("file a.txt | a.txt | a.txt"),
        }))
        << layout.join(u'\n').toStdString();
    // Only files at the top of an archive with data are listed.
    EXPECT_EQ(layout.filter(QStringLiteral("file ")).size(), 1);
    // An archive with nested entries only is empty, and so is its folder;
    // a folder without archive is empty.
    EXPECT_EQ(deep,
        QStringList({ QStringLiteral("empty ./deep/ | W/backup/deep/ | deep"),
            QStringLiteral("empty W/backup/deep/backup.zip | W/backup/deep/backup.zip | deep") }))
        << layout.join(u'\n').toStdString();
    EXPECT_EQ(none, QStringList { QStringLiteral("empty ./none/ | W/backup/none/ | none") })
        << layout.join(u'\n').toStdString();
}

TEST_F(ZipArchivesTest, PerDirectoryLoadMarksTheNewestCopyOfEachFile)
{
    const QString d = path(QStringLiteral("runs"));
    MakeZip(
        d + QStringLiteral("/1-full.zip"), { QStringLiteral("a.txt@1=a1"), QStringLiteral("b.txt@1=b1") });
    MakeZip(d + QStringLiteral("/2-inc.zip"), { QStringLiteral("a.txt@3=a3") });
    MakeZip(
        d + QStringLiteral("/3-inc.zip"), { QStringLiteral("a.txt@2=a2"), QStringLiteral("A.txt@1=upper") });
    MakeZip(d + QStringLiteral("/4-empty.zip"), { QStringLiteral("deep/x.txt=x") });
    MakeZip(d + QStringLiteral("/sub/1-full.zip"), { QStringLiteral("a.txt@1=sub a1") });

    ASSERT_EQ(Zips.Load(d + QStringLiteral("/*.zip"), true, Status), zlLoaded);
    QStringList marked;
    for (int i = 0; i < List.Count(); ++i)
        if (List.FileType(i) == ftFile && List.Selected(i))
            marked << List.FileTransferInfo(i)->FDest + u'@'
                    + QString::number(qRound(List.FileTransferInfo(i)->FTimeStamp - 45230));
    marked.sort();
    EXPECT_EQ(marked,
        QStringList({ QStringLiteral("A.txt@1"), QStringLiteral("a.txt@3"), QStringLiteral("b.txt@1"),
            QStringLiteral("sub/a.txt@1") }));

    // The restore takes the marked copies, into their folders.
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/a.txt"))), "a3");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/A.txt"))), "upper");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/b.txt"))), "b1");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/sub/a.txt"))), "sub a1");
    EXPECT_EQ(Run.RestoredCount(), 4);
    ASSERT_EQ(Host.Infos.size(), 1);
    EXPECT_EQ(Host.Infos[0], QStringLiteral("4 files copied"));
}

TEST(ZipArchivesRules, NewestCopyWithEqualTimesKeepsTheFirst)
{
    TFileTransferList list;
    list.AddItem(QStringLiteral("r"), ftRoot, QString(), QString(), 0, 0);
    list.AddItem(
        QStringLiteral("before"), ftZipFile, QString(), QString(), 9, 0, 0, 0, 0, false, false, false, true);
    list.AddAndSelectItem(QStringLiteral("./"), ftDir, QString(), QString(), 0, 0);
    for (const double t : { 1.0, 3.0, 2.0, 3.0 })
        list.AddItem(QStringLiteral("a.txt"), ftZipFile, QString(), QString(), t, 0, 0, 0, 0, false, false,
            false, true);
    list.AddAndSelectItem(QStringLiteral("./s/"), ftDir, QString(), QString(), 0, 0);
    list.AddItem(QStringLiteral("a.txt"), ftZipFile, QString(), QString(), 0.5, 0, 0, 0, 0, false, false,
        false, false);
    TZipArchives::SelectNewestCopies(list);
    std::vector<bool> marks;
    for (int i = 0; i < list.Count(); ++i)
        marks.push_back(list.Selected(i));
    EXPECT_EQ(marks, std::vector<bool>({ false, true, true, false, true, false, false, true, true }));
}

TEST_F(ZipArchivesTest, RestoreRefusesNamesThatLeaveTheDestinationAndStartsWithAnEmptyErrorList)
{
    const QString zip = path(QStringLiteral("evil.zip"));
    MakeZip(zip,
        { QStringLiteral("good.txt=G"), QStringLiteral("../evil=E"), QStringLiteral("/abs=F"),
            QStringLiteral("d/../../up=U"), QStringLiteral("blocked.txt=B") });
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    // A folder where a file goes fails that entry with a write error.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out/blocked.txt/x"))));
    Run.ErrorList = QStringList { QStringLiteral("from an earlier run") };
    RestoreAll();

    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/good.txt"))), "G");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("evil"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("up"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/abs"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
    EXPECT_EQ(Run.RestoredCount(), 1);
    EXPECT_EQ(Run.ErrorCount(), 4);
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("1 files copied - 4 errors"));
    const QStringList& errors = Host.Details[0].second;
    ASSERT_EQ(errors.size(), 8) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("from an earlier run")));
    for (const char* name : { "../evil", "/abs", "d/../../up" })
        EXPECT_TRUE(errors.contains(QStringLiteral("   ")
            + FailureLine(eaZip | ekError | errUnsafeName, QLatin1String(name), TFailReason::InMessage())))
            << name << errors.join(u'\n').toStdString();
    EXPECT_EQ(Run.LogList.filter(QStringLiteral("  *** ")).size(), 4);
}

TEST_F(ZipArchivesTest, CaseTwinsKeepTheSequentialOutcomeOnACaseFoldingDestination)
{
    // X.TXT and x.txt, d/k and D/k, on a destination that folds case (the
    // simulation, and exFAT through FUSE where it can be mounted): the
    // first of each keeps its name, data and time, the second is an error
    // that names the first, whatever the rule.
    const QString zip = path(QStringLiteral("twins.zip"));
    MakeZip(zip,
        { QStringLiteral("X.TXT@3=X"), QStringLiteral("x.txt@4=x"), QStringLiteral("d/k@5=dk"),
            QStringLiteral("D/k@6=Dk") });
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    const auto check = [&](const QString& Dest) {
        Run.SetTarget(Dest);
        for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
            SCOPED_TRACE(int(rule));
            Run.Options.Overwrite = rule;
            ASSERT_TRUE(QDir(Dest).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(Dest));
            Host.Details.clear();
            RestoreAll();
            EXPECT_EQ(Run.RestoredCount(), 2);
            EXPECT_EQ(Run.ErrorCount(), 2);
            ASSERT_EQ(Host.Details.size(), 1u);
            const QStringList& errors = Host.Details[0].second;
            ASSERT_EQ(errors.size(), 4) << errors.join(u'\n').toStdString();
            EXPECT_EQ(errors[0], QStringLiteral("Error restoring file: x.txt"));
            EXPECT_TRUE(errors[1].contains(Dest + QStringLiteral("/X.TXT"))) << errors[1].toStdString();
            // The reason once, not the whole text within itself.
            EXPECT_EQ(errors[1].count(QStringLiteral("File already exists")), 1) << errors[1].toStdString();
            EXPECT_EQ(errors[2], QStringLiteral("Error restoring file: D/k"));
            EXPECT_EQ(AllEntries(Dest), (QStringList { QStringLiteral("X.TXT"), QStringLiteral("d") }));
            EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/X.TXT")), "X");
            EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/d/k")), "dk");
            EXPECT_EQ(QFileInfo(Dest + QStringLiteral("/X.TXT")).lastModified(),
                QDateTime(QDate(2023, 11, 3), QTime(10, 0)));
        }
    };
    {
        SCOPED_TRACE("simulated");
        const TCaseFoldingScope folding;
        check(path(QStringLiteral("folding")));
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    SCOPED_TRACE("exFAT through FUSE");
    check(stick.File(QStringLiteral("out")));
}

// An archive whose entries are stored under the raw bytes of their names
// (hex, "hexname@day=data") without the UTF-8 flag, as made on Windows with
// old DOS names; Python's zipfile would store them in UTF-8 with the flag.
void MakeRawNameZip(const QString& Path, const QStringList& Entries)
{
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "class Raw(zipfile.ZipInfo):\n"
                         "    def _encodeFilenameFlags(self):\n"
                         "        return self.raw, self.flag_bits\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                         "for e in sys.argv[2:]:\n"
                         "    spec, _, data = e.partition('=')\n"
                         "    name, _, day = spec.partition('@')\n"
                         "    raw = bytes.fromhex(name)\n"
                         "    i = Raw(raw.decode('cp437'), (2023, 11, int(day or 1), 10, 0, 0))\n"
                         "    i.raw = raw\n"
                         "    i.create_system = 0\n"
                         "    z.writestr(i, data.encode())\n"
                         "z.close()\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  QStringList { QStringLiteral("-c"), script, Path } + Entries),
        0);
}

TEST_F(ZipArchivesTest, EntriesOfOneNameNeverReplaceEachOther)
{
    // Two entries of one name (Python's zipfile writes such archives, with
    // a warning) and two old DOS names that the name table reads alike: the
    // first entry's file stays with its data and time, the second is an
    // error line, whatever the rule; an entry of another name is restored.
    struct TCase {
        const char* What;
        std::function<void(const QString&)> Make;
    };
    const TCase cases[] = {
        { "one name twice",
            [](const QString& Zip) {
                MakeZip(Zip,
                    { QStringLiteral("d/same.txt@3=first"), QStringLiteral("other.txt@5=other"),
                        QStringLiteral("d/same.txt@4=second") });
            } },
        { "DOS names that decode alike",
            [](const QString& Zip) {
                // "d/a\xE2.txt", "other.txt", "d/a\xE3.txt"
                MakeRawNameZip(Zip,
                    { QStringLiteral("642f61e22e747874@3=first"),
                        QStringLiteral("6f746865722e747874@5=other"),
                        QStringLiteral("642f61e32e747874@4=second") });
            } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QString zip = path(QStringLiteral("same.zip"));
        QFile::remove(zip);
        c.Make(zip);
        ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
        QStringList files;
        for (int i = 0; i < List.Count(); ++i)
            if (List.FileType(i) == ftFile)
                files << List.FileTransferInfo(i)->FSource;
        ASSERT_EQ(files.size(), 3) << Layout().join(u'\n').toStdString();
        const QString name = files[0];
        ASSERT_EQ(files[2], name) << "the names differ: " << files.join(u' ').toStdString();
        const QString file = path(QStringLiteral("out/")) + name;
        for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
            SCOPED_TRACE(int(rule));
            Run.Options.Overwrite = rule;
            ASSERT_TRUE(QDir(path(QStringLiteral("out"))).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
            Host.Details.clear();
            Host.Infos.clear();
            RestoreAll();
            EXPECT_EQ(ReadFileBytes(file), "first");
            EXPECT_EQ(QFileInfo(file).lastModified(), QDateTime(QDate(2023, 11, 3), QTime(10, 0)));
            EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/other.txt"))), "other");
            EXPECT_EQ(AllEntries(path(QStringLiteral("out/d"))), QStringList { QFileInfo(file).fileName() });
            EXPECT_EQ(Run.RestoredCount(), 2);
            EXPECT_EQ(Run.ErrorCount(), 1);
            EXPECT_TRUE(Host.Infos.isEmpty());
            ASSERT_EQ(Host.Details.size(), Host.Infos.isEmpty() ? 1u : 0u);
            if (Host.Details.empty())
                continue;
            EXPECT_EQ(Host.Details[0].first, QStringLiteral("2 files copied - 1 errors"));
            EXPECT_EQ(Host.Details[0].second,
                QStringList({ QStringLiteral("Error restoring file: ") + name,
                    QStringLiteral("   ")
                        + GetFileErrorText(eaZip | ekError | errFileExists, file,
                            QStringLiteral(
                                "an earlier entry of the archive, \"%1\", was restored under this name")
                                .arg(name)) }));
        }
    }
}

TEST_F(ZipArchivesTest, RefusedNamesMakeNoFolderAnywhere)
{
    const QString zip = path(QStringLiteral("evil.zip"));
    MakeZip(zip,
        { QStringLiteral("../d/x=E"), QStringLiteral("a/../../d/y=E"), QStringLiteral("/abs/deeper/z=F"),
            QStringLiteral("C:\\..\\d\\w=W"), QStringLiteral("good/g.txt=G") });
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/good/g.txt"))), "G");
    EXPECT_EQ(AllEntries(path(QStringLiteral("out"))), QStringList { QStringLiteral("good") });
    EXPECT_EQ(AllEntries(Work.path()), (QStringList { QStringLiteral("evil.zip"), QStringLiteral("out") }));
    EXPECT_EQ(Run.RestoredCount(), 1);
    EXPECT_EQ(Run.ErrorCount(), 4);
}

TEST_F(ZipArchivesTest, WindowsMadeNamesAreRestoredInsideTheDestination)
{
    const QString zip = path(QStringLiteral("win.zip"));
    MakeZip(zip,
        { QStringLiteral("C:\\data\\a.txt@1=first a"), QStringLiteral("\\\\srv\\share\\docs\\b.txt=B"),
            QStringLiteral("\\\\srv\\share\\top.txt=T"), QStringLiteral("c:rel.txt=R"),
            // Another drive, the same path: the same name once the drive is gone.
            QStringLiteral("D:\\data\\a.txt@2=second a"), QStringLiteral("C:\\..\\evil.txt=E") },
        true);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    EXPECT_EQ(Layout().mid(2),
        QStringList({
            QStringLiteral("dir ./data/ | data/ | data/"),
            QStringLiteral("file a.txt | data/a.txt | data/a.txt"),
            QStringLiteral("dir ./docs/ | docs/ | docs/"),
            QStringLiteral("file b.txt | docs/b.txt | docs/b.txt"),
            QStringLiteral("dir ./ |  | "),
            QStringLiteral("file top.txt | top.txt | top.txt"),
            QStringLiteral("file rel.txt | rel.txt | rel.txt"),
            QStringLiteral("dir ./data/ | data/ | data/"),
            QStringLiteral("file a.txt | data/a.txt | data/a.txt"),
            // A refused name is listed as stored.
            QStringLiteral("dir ./C:/../ | C:/../ | C:/../"),
            QStringLiteral("file evil.txt | C:/../evil.txt | C:/../evil.txt"),
        }))
        << Layout().join(u'\n').toStdString();

    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/docs/b.txt"))), "B");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/top.txt"))), "T");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/rel.txt"))), "R");
    // Of the two colliding entries the first stays; the second is an error.
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/data/a.txt"))), "first a");
    EXPECT_EQ(AllEntries(path(QStringLiteral("out/data"))), QStringList { QStringLiteral("a.txt") });
    EXPECT_EQ(AllEntries(path(QStringLiteral("out"))),
        QStringList({ QStringLiteral("data"), QStringLiteral("docs"), QStringLiteral("rel.txt"),
            QStringLiteral("top.txt") }));
    EXPECT_EQ(AllEntries(Work.path()), (QStringList { QStringLiteral("out"), QStringLiteral("win.zip") }));
    EXPECT_EQ(Run.RestoredCount(), 4);
    EXPECT_EQ(Run.ErrorCount(), 2);
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].second,
        QStringList({ QStringLiteral("Error restoring file: data/a.txt"),
            QStringLiteral("   ")
                + GetFileErrorText(eaZip | ekError | errFileExists, path(QStringLiteral("out/data/a.txt")),
                    QStringLiteral(
                        "an earlier entry of the archive, \"data/a.txt\", was restored under this name")),
            QStringLiteral("Error restoring file: C:/../evil.txt"),
            QStringLiteral("   ")
                + FailureLine(eaZip | ekError | errUnsafeName, QStringLiteral("C:/../evil.txt"),
                    TFailReason::InMessage()) }));
}

TEST_F(ZipArchivesTest, RefusedEntriesAreNamedByTheirPathAndAskNoPassword)
{
    const QString zip = path(QStringLiteral("mixed.zip"));
    MakeZip(zip,
        { QStringLiteral("good.txt=G"), QStringLiteral("../evil.txt=E1"),
            QStringLiteral("x/../../evil.txt=E2") });
    AddOldEncrypted(zip, path(QStringLiteral("plain")), QStringLiteral("enc/s.txt"));
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    QStringList refused;
    for (int i = 0; i < List.Count(); ++i)
        if (const TFileTransferInfo& e = *List.FileTransferInfo(i); e.ErrCode != 0)
            refused << e.FSource + QStringLiteral(" %1").arg(e.ErrCode, 0, 16);
    EXPECT_EQ(refused,
        QStringList({ QStringLiteral("../evil.txt 4127"), QStringLiteral("x/../../evil.txt 4127"),
            QStringLiteral("enc/s.txt 4128") }));

    // Opening one that cannot be read says why at once.
    const QString temp = path(QStringLiteral("temp"));
    QDir().mkpath(temp);
    QString file;
    EXPECT_FALSE(Zips.ExtractEntryToTemp(List.Count() - 1, temp, file));
    EXPECT_EQ(Host.Errors.last(),
        FailureLine(eaZip | ekError | errCryptMethod, QStringLiteral("enc/s.txt"), TFailReason::InMessage()));

    RestoreAll();
    EXPECT_TRUE(Host.Prompts.isEmpty());
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/good.txt"))), "G");
    EXPECT_EQ(AllEntries(path(QStringLiteral("out"))), QStringList { QStringLiteral("good.txt") });
    ASSERT_EQ(Host.Details.size(), 1u);
    const auto refusal = [](int Code, const char* Name) {
        return QStringLiteral("   ")
            + FailureLine(eaZip | ekError | Code, QLatin1String(Name), TFailReason::InMessage());
    };
    EXPECT_EQ(Host.Details[0].second,
        QStringList({ QStringLiteral("Error restoring file: ../evil.txt"),
            refusal(errUnsafeName, "../evil.txt"), QStringLiteral("Error restoring file: x/../../evil.txt"),
            refusal(errUnsafeName, "x/../../evil.txt"), QStringLiteral("Error restoring file: enc/s.txt"),
            refusal(errCryptMethod, "enc/s.txt") }));
    // In the log every error follows the line that names its entry.
    const QStringList& log = Run.LogList;
    QStringList named;
    for (int i = 1; i < log.size(); ++i)
        if (log[i].startsWith(QStringLiteral("  *** ")))
            named << log[i - 1];
    EXPECT_EQ(named,
        QStringList({ QStringLiteral("  ->  Restore: ../evil.txt to ") + Run.Target,
            QStringLiteral("  ->  Restore: x/../../evil.txt to ") + Run.Target,
            QStringLiteral("  ->  Restore: enc/s.txt to ") + Run.Target }))
        << log.join(u'\n').toStdString();
}

TEST_F(ZipArchivesTest, RefusedEntriesOfArchivesPerDirectoryNameTheirArchive)
{
    const QString d = path(QStringLiteral("runs"));
    MakeZip(d + QStringLiteral("/backup.zip"), { QStringLiteral("a.txt=A") });
    MakeZip(d + QStringLiteral("/sub/backup.zip"), { QStringLiteral("b.txt=B") });
    AddOldEncrypted(
        d + QStringLiteral("/backup.zip"), path(QStringLiteral("plain")), QStringLiteral("s.txt"));
    AddOldEncrypted(
        d + QStringLiteral("/sub/backup.zip"), path(QStringLiteral("plain")), QStringLiteral("s.txt"));
    ASSERT_EQ(Zips.Load(d + QStringLiteral("/backup.zip"), true, Status), zlLoaded);
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/a.txt"))), "A");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/sub/b.txt"))), "B");
    EXPECT_TRUE(Host.Prompts.isEmpty());
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].second.filter(QStringLiteral("Error restoring file: ")),
        QStringList({ QStringLiteral("Error restoring file: ") + d + QStringLiteral("/backup.zip:s.txt"),
            QStringLiteral("Error restoring file: ") + d + QStringLiteral("/sub/backup.zip:s.txt") }));
}

TEST_F(ZipArchivesTest, ALinkInTheDestinationIsNeverWrittenThroughNorRemoved)
{
    const QString outside = path(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/x"), "old"));
    ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("out/sub"))));
    const QString zip = path(QStringLiteral("arc.zip"));
    MakeZip(
        zip, { QStringLiteral("sub/x=new"), QStringLiteral("sub/deeper/y=Y"), QStringLiteral("top.txt=T") });
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    RestoreAll();
    EXPECT_EQ(AllEntries(outside), QStringList { QStringLiteral("x") });
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/x")), "old");
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("out/sub"))).isSymLink());
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/top.txt"))), "T");
    EXPECT_EQ(Run.ErrorCount(), 2);
    ASSERT_EQ(Host.Details.size(), 1u);
    // Each line names the file and the reason.
    const QStringList lines = Host.Details[0].second.filter(GetFileErrorText(ekError | errLinkInPath));
    ASSERT_EQ(lines.size(), 2);
    for (const QString& l : lines)
        EXPECT_TRUE(l.contains(path(QStringLiteral("out/sub/"))) && l.contains(SystemErrorMessage(ELOOP)))
            << l.toStdString();
}

TEST_F(ZipArchivesTest, RestoreNeedsADestination)
{
    const QString zip = path(QStringLiteral("a.zip"));
    MakeZip(zip, { QStringLiteral("a.txt=A") });
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);

    // A missing destination is made only when the user agrees.
    Run.SetTarget(path(QStringLiteral("new/dest")));
    RestoreAll();
    EXPECT_EQ(Host.Questions, QStringList { QStringLiteral("Destination directory not found - create?") });
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("new"))));
    Host.ConfirmAnswers = { true };
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("new/dest/a.txt"))), "A");

    // Without a destination nothing is written into the current folder.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Work.path()));
    Run.SetTarget(QString());
    Host.ConfirmAnswers = { true };
    RestoreAll();
    QDir::setCurrent(cwd);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a.txt"))));
    EXPECT_EQ(Host.Errors.size(), 1);
}

TEST_F(ZipArchivesTest, EncryptedEntriesAskForThePasswordAgainAndSkipLeavesOne)
{
    const QString zip = path(QStringLiteral("aes.zip"));
    const QString plain = path(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/one.txt"), "first secret"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/two.txt"), "second secret"));
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-pright"), zip, QStringLiteral("one.txt"), QStringLiteral("two.txt") },
                  plain),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    Host.Passwords = { QStringLiteral("wrong"), QStringLiteral("right") };
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/one.txt"))), "first secret");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/two.txt"))), "second secret");
    ASSERT_EQ(Host.Prompts.size(), 2);
    EXPECT_TRUE(Host.Prompts[1].startsWith(QStringLiteral("The password entered for\r\n")));
    EXPECT_EQ(Run.ErrorCount(), 0);

    // Opening an entry with a wrong password says so and asks again next time.
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    QString file;
    int row = -1;
    for (int i = 0; i < List.Count(); ++i)
        if (List.Strings(i) == QLatin1String("two.txt"))
            row = i;
    ASSERT_GE(row, 0);
    Host.Passwords = { QStringLiteral("bad") };
    const QString temp = path(QStringLiteral("temp"));
    QDir().mkpath(temp);
    EXPECT_FALSE(Zips.ExtractEntryToTemp(row, temp, file));
    EXPECT_EQ(Host.Errors.last(), QStringLiteral("The password entered for file:\r\ntwo.txt\r\nis invalid!"));
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/two.txt")));
    Host.Passwords = { QStringLiteral("right") };
    EXPECT_TRUE(Zips.ExtractEntryToTemp(row, temp, file));
    EXPECT_EQ(file, temp + QStringLiteral("/two.txt"));
    EXPECT_EQ(ReadFileBytes(file), "second secret");
    EXPECT_TRUE(Host.Prompts.last().startsWith(QStringLiteral("To view encrypted file:\r\n")));
}

TEST_F(ZipArchivesTest, OpeningAnEntryThatFailsNeverOpensAnEarlierFileOfItsName)
{
    // Two entries of one base name; the second one's data is damaged.
    const QString zip = path(QStringLiteral("two.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    z.writestr('a/r.txt', b'first report')\n"
                                          "    z.writestr('b/r.txt', b'other report')\n"
                                          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                          "    i = z.getinfo('b/r.txt')\n"
                                          "with open(sys.argv[1], 'r+b') as f:\n"
                                          "    f.seek(i.header_offset + 30 + len(i.filename))\n"
                                          "    f.write(b'X')\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    int first = -1;
    int second = -1;
    for (int i = 0; i < List.Count(); ++i) {
        if (List.FileTransferInfo(i)->FSource == QLatin1String("a/r.txt"))
            first = i;
        if (List.FileTransferInfo(i)->FSource == QLatin1String("b/r.txt"))
            second = i;
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const QString temp = path(QStringLiteral("temp"));
    QDir().mkpath(temp);
    QString file;
    ASSERT_TRUE(Zips.ExtractEntryToTemp(first, temp, file));
    EXPECT_EQ(ReadFileBytes(file), "first report");

    // The damaged one says why and is not opened; the first one's copy is
    // not taken for it.
    EXPECT_FALSE(Zips.ExtractEntryToTemp(second, temp, file));
    ASSERT_EQ(Host.Errors.size(), 1);
    EXPECT_FALSE(Host.Errors[0].isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/r.txt")));
}

TEST_F(ZipArchivesTest, ManyEntriesKeepTheirTimesAndAStopBeginsNoLaterEntry)
{
    // 120 small entries in three folders, each with its own time, then one
    // large entry of random bytes (it goes to the worker thread) and 40 more.
    const QString zip = path(QStringLiteral("many.zip"));
    const QString script = QStringLiteral(
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(160):\n"
        "        if i == 120:\n"
        "            z.writestr(zipfile.ZipInfo('big.bin', (2023, 11, 1, 10, 0, 0)), os.urandom(6 << 20))\n"
        "        info = zipfile.ZipInfo('d%d/f%03d.txt' % (i % 3, i), (2020, 1 + i % 12, 1 + i % 28, 12, i % "
        "60, 0))\n"
        "        z.writestr(info, ('entry %d ' % i) * (1 + i % 40))\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), script, zip }), 0);
    auto entryPath = [this](int i) {
        return path(QStringLiteral("out/d%1/f%2.txt").arg(i % 3).arg(i, 3, 10, QLatin1Char('0')));
    };
    for (const TUnnamedLinkCase& c : UnnamedLinkCases) {
        SCOPED_TRACE(c.What);
        const TUnnamedLinkScope link(c.Link);
        ASSERT_TRUE(QDir(path(QStringLiteral("out"))).removeRecursively());
        ASSERT_TRUE(WriteFileBytes(path(QStringLiteral("out/big.bin")), "own big"));
        ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
        Host.Files.clear();
        Host.OnPosition = [&](int Percent) {
            if (Percent > 0 && Percent < 100 && Host.Files.last() == QStringLiteral("big.bin"))
                Run.RequestStop();
        };
        RestoreAll();
        Host.OnPosition = nullptr;
        // The stop came within the large entry: it left the old file, and
        // no later entry was begun.
        ASSERT_FALSE(Host.Files.isEmpty());
        EXPECT_EQ(Host.Files.last(), QStringLiteral("big.bin"));
        EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/big.bin"))), "own big");
        for (int i = 0; i < 160; ++i) {
            if (i >= 120) {
                EXPECT_FALSE(QFileInfo::exists(entryPath(i))) << i;
                continue;
            }
            EXPECT_EQ(ReadFileBytes(entryPath(i)),
                QByteArray(("entry " + std::to_string(i) + " ").c_str()).repeated(1 + i % 40))
                << i;
            const QDateTime time(QDate(2020, 1 + i % 12, 1 + i % 28), QTime(12, i % 60, 0));
            EXPECT_EQ(QFileInfo(entryPath(i)).lastModified(), time) << i;
        }
        // Nothing hidden is left anywhere.
        EXPECT_EQ(AllEntries(path(QStringLiteral("out"))),
            (QStringList { QStringLiteral("big.bin"), QStringLiteral("d0"), QStringLiteral("d1"),
                QStringLiteral("d2") }));
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(AllEntries(path(QStringLiteral("out/d%1").arg(d))).size(), 40) << d;
    }
}

// A run of thousands of small entries serves the window's events by the
// clock, not after every entry; a stop given there still begins no later
// entry, and the log file holds a line for every entry restored.
TEST_F(ZipArchivesTest, ManySmallEntriesServeEventsByTheClockAndTheLogKeepsEveryLine)
{
    constexpr int entries = 3000;
    const QString zip = path(QStringLiteral("small.zip"));
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for i in range(int(sys.argv[2])):\n"
                         "        z.writestr('d%d/f%04d.txt' % (i % 30, i), 'entry %d' % i)\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"), script, zip, QString::number(entries) }),
        0);
    Run.LogName = path(QStringLiteral("run.log"));
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);

    Host.MessageRounds = 0;
    RestoreAll();
    ASSERT_TRUE(Run.SaveLog());
    EXPECT_EQ(Run.RestoredCount(), entries);
    EXPECT_EQ(Run.ErrorCount(), 0);
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/d7/f2917.txt"))), "entry 2917");
    // Every 20 ms at most: a run this short has a few dozen rounds even in
    // a slow build, where one per entry were thousands.
    EXPECT_LT(Host.MessageRounds, entries / 10);
    const QStringList log = QString::fromUtf8(ReadFileBytes(Run.LogName)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(log.filter(QStringLiteral("  ->  Restore: ")).size(), entries);
    EXPECT_TRUE(log.contains(QStringLiteral("  ->  Restore: d7/f2917.txt to ") + Run.Target));

    // A stop given in the first round ends the run after the entry it came
    // in: no later entry is begun.
    ASSERT_TRUE(QDir(path(QStringLiteral("out"))).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    Host.Files.clear();
    qsizetype begun = -1;
    Host.OnMessages = [&] {
        if (begun < 0) {
            begun = Host.Files.size();
            Run.RequestStop();
        }
    };
    RestoreAll();
    Host.OnMessages = nullptr;
    ASSERT_GT(begun, 0);
    EXPECT_EQ(Host.Files.size(), begun);
    EXPECT_EQ(Run.RestoredCount(), begun);
    qsizetype files = 0;
    for (QDirIterator it(
             path(QStringLiteral("out")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++files;
    EXPECT_EQ(files, begun);
}

TEST_F(ZipArchivesTest, TheCountIsCurrentWheneverTheWindowsAreServedAndWhenTheRunEnds)
{
    // The count text is made when it can be seen, not for every entry.
    constexpr int entries = 400;
    const QString zip = path(QStringLiteral("count.zip"));
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for i in range(int(sys.argv[2])):\n"
                         "        z.writestr('d%d/f%04d.txt' % (i % 4, i), 'entry %d' % i)\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"), script, zip, QString::number(entries) }),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    const auto countText = [](int N) {
        return N == 0 ? QStringLiteral("No files restored")
            : N == 1  ? QStringLiteral("1 file restored")
                      : QStringLiteral("%1 files restored").arg(N);
    };
    // Whenever the windows are served, the count says no more files than
    // have their names: those that wait to be flushed together are not
    // told as restored yet, and the count comes up to the run's own count
    // once they are.
    const auto named = [&] {
        int n = 0;
        for (int d = 0; d < 4; ++d)
            n += int(AllEntries(path(QStringLiteral("out/d%1").arg(d))).size());
        return n;
    };
    int served = 0;
    Host.OnMessages = [&] {
        ++served;
        ASSERT_FALSE(Host.Counts.isEmpty());
        const int there = named();
        int shown = 0;
        while (shown <= there && Host.Counts.last() != countText(shown))
            ++shown;
        EXPECT_LE(shown, there) << Host.Counts.last().toStdString();
    };
    RestoreAll();
    EXPECT_EQ(Run.RestoredCount(), entries);
    ASSERT_FALSE(Host.Counts.isEmpty());
    EXPECT_EQ(Host.Counts.first(), countText(0));
    EXPECT_EQ(Host.Counts.last(), countText(entries));
    EXPECT_LE(Host.Counts.size(), served + 2);

    // A stopped run ends with the count of what it restored.
    ASSERT_TRUE(QDir(path(QStringLiteral("out"))).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    Host.Counts.clear();
    Host.OnMessages = [&] { Run.RequestStop(); };
    RestoreAll();
    Host.OnMessages = nullptr;
    EXPECT_LT(Run.RestoredCount(), entries);
    ASSERT_FALSE(Host.Counts.isEmpty());
    EXPECT_EQ(Host.Counts.last(), countText(Run.RestoredCount()));
    // The files that waited for their names when the stop came have them,
    // and the count is theirs: nothing hidden is left.
    EXPECT_EQ(named(), Run.RestoredCount());
    for (int d = 0; d < 4; ++d)
        for (const QString& n : AllEntries(path(QStringLiteral("out/d%1").arg(d))))
            EXPECT_FALSE(n.startsWith(u'.')) << n.toStdString();
}

// The log shows how far a run came within a quarter of a second, also while
// one large entry takes long and no further line comes to write the ones
// before it.
TEST_F(ZipArchivesTest, ALogLineIsWrittenWithinAQuarterSecondWhileALargeEntryIsRestored)
{
    const QString zip = path(QStringLiteral("large.zip"));
    const QString script
        = QStringLiteral("import os, sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    z.writestr('small.txt', 'small')\n"
                         "    z.writestr('big.bin', os.urandom(6 << 20))\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), script, zip }), 0);
    Run.LogName = path(QStringLiteral("run.log"));
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    QStringList seen;
    bool smallNamed = false;
    Host.OnPosition = [&](int Percent) {
        if (!seen.isEmpty() || Percent <= 0 || Percent >= 100
            || Host.Files.last() != QStringLiteral("big.bin"))
            return;
        // The entry goes on for longer than a line may wait; the window
        // serves its events meanwhile. The file before it gets its name
        // and its line; the entry's own line follows its name.
        QThread::msleep(300);
        QCoreApplication::processEvents();
        seen = QString::fromUtf8(ReadFileBytes(Run.LogName)).split(u'\n', Qt::SkipEmptyParts);
        smallNamed = ReadFileBytes(Run.Target + QStringLiteral("small.txt")) == "small";
    };
    RestoreAll();
    Host.OnPosition = nullptr;
    EXPECT_EQ(Run.RestoredCount(), 2);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(smallNamed);
    EXPECT_EQ(seen.last(), QStringLiteral("  ->  Restore: small.txt to ") + Run.Target)
        << seen.join(u'\n').toStdString();
}

// Each file restored ends with the bar full, also a small one in AES, whose
// counts leave out the encryption's header and code that its size holds.
TEST_F(ZipArchivesTest, TheBarEndsFullForEveryFileRestored)
{
    const QString plain = path(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/tiny.txt"), "tiny"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/note.txt"), "a note of some forty bytes, no more."));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/big.txt"), QByteArray(300000, 'x')));
    const QString zip = path(QStringLiteral("aes.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-psecret"), zip, QStringLiteral("big.txt"), QStringLiteral("note.txt"),
                      QStringLiteral("tiny.txt") },
                  plain),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    Host.Passwords = { QStringLiteral("secret") };
    QList<int> last;
    Host.OnFile = [&](int) { last << -1; };
    Host.OnPosition = [&](int p) {
        if (!last.isEmpty())
            last.back() = p;
    };
    RestoreAll();
    EXPECT_EQ(Run.RestoredCount(), 3);
    EXPECT_EQ(last, QList<int>({ 100, 100, 100 }));
}

} // namespace

// An archive of stored entries "data of NAME" (all of one size for names of
// one length) at PATH, written as HOW says: "new", "rename" (made beside it
// and renamed over it, as a scheduled backup saves it) or "inplace" (its
// bytes written over the file's, its times put back as `touch -r` does).
const char* const kWriteArchive = R"(
import io, os, sys, zipfile
path, how = sys.argv[1], sys.argv[2]
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_STORED) as z:
    for name in sys.argv[3:]:
        z.writestr(zipfile.ZipInfo(name, (2023, 11, 1, 10, 0, 0)), ('data of ' + name).encode())
data = buf.getvalue()
if how == 'new':
    with open(path, 'wb') as f:
        f.write(data)
elif how == 'rename':
    with open(path + '.new', 'wb') as f:
        f.write(data)
    os.replace(path + '.new', path)
else:
    st = os.stat(path)
    with open(path, 'r+b') as f:
        f.write(data)
        f.truncate()
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
)";

void WriteArchive(const QString& Path, const QString& How, const QStringList& Names)
{
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  QStringList { QStringLiteral("-c"), QLatin1String(kWriteArchive), Path, How } + Names),
        0);
}

TEST_F(ZipArchivesTest, AnArchiveChangedSinceItWasLoadedGivesNoEntrysDataUnderAnotherName)
{
    // Loaded with one, two, six; then the same entries in another order,
    // each at another's place: a restore or an open by the list's indexes
    // would put six.txt's data under one.txt. Each file has its own
    // entry's content, or nothing is taken and the change is said; a new
    // load restores the new archive.
    const QStringList loaded { QStringLiteral("one.txt"), QStringLiteral("two.txt"),
        QStringLiteral("six.txt") };
    const QStringList later { QStringLiteral("six.txt"), QStringLiteral("two.txt"),
        QStringLiteral("one.txt") };
    const QString out = path(QStringLiteral("out"));
    const auto check = [&](const QString& Zip) {
        for (const char* how : { "rename", "inplace" }) {
            SCOPED_TRACE(how);
            ASSERT_TRUE(QDir(out).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(out));
            WriteArchive(Zip, QStringLiteral("new"), loaded);
            const qint64 size = QFileInfo(Zip).size();
            ASSERT_EQ(Zips.Load(Zip, false, Status), zlLoaded);
            WriteArchive(Zip, QLatin1String(how), later);
            ASSERT_EQ(QFileInfo(Zip).size(), size);

            Host.Errors.clear();
            Host.Details.clear();
            Host.Infos.clear();
            RestoreAll();
            for (const QString& f : AllEntries(out))
                EXPECT_EQ(ReadFileBytes(out + u'/' + f), "data of " + f.toUtf8());
            const QString said = QStringLiteral("The zip archive \"%1\" has changed since it was loaded: "
                                                "nothing was taken from it")
                                     .arg(Zip);
            EXPECT_TRUE(Zips.ArchiveChanged());
            EXPECT_EQ(AllEntries(out), QStringList());
            ASSERT_EQ(Host.Details.size(), 1u);
            EXPECT_EQ(Host.Details[0].first, QStringLiteral("0 files copied - 1 errors"));
            EXPECT_EQ(Host.Details[0].second,
                QStringList(
                    { QStringLiteral("Error restoring file: ") + Zip, QStringLiteral("   ") + said }));
            EXPECT_EQ(Run.LogList.filter(said).size(), 1) << Run.LogList.join(u'\n').toStdString();

            // Opening an entry of the list: the same.
            ASSERT_EQ(Zips.Load(Zip, false, Status), zlLoaded);
            WriteArchive(Zip, QLatin1String(how), loaded);
            int row = -1;
            for (int i = 0; i < List.Count(); ++i)
                if (List.FileTransferInfo(i)->FSource == QLatin1String("one.txt"))
                    row = i;
            ASSERT_GE(row, 0);
            const QString temp = path(QStringLiteral("temp"));
            ASSERT_TRUE(QDir().mkpath(temp));
            QString file;
            EXPECT_FALSE(Zips.ExtractEntryToTemp(row, temp, file));
            EXPECT_TRUE(Zips.ArchiveChanged());
            ASSERT_FALSE(Host.Errors.isEmpty());
            EXPECT_EQ(Host.Errors.last(), said);
            EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/one.txt")));

            // Loaded again, it is restored.
            ASSERT_EQ(Zips.Load(Zip, false, Status), zlLoaded);
            EXPECT_FALSE(Zips.ArchiveChanged());
            RestoreAll();
            EXPECT_EQ(Run.RestoredCount(), 3);
            EXPECT_EQ(Run.ErrorCount(), 0);
            for (const QString& f : loaded)
                EXPECT_EQ(ReadFileBytes(out + u'/' + f), "data of " + f.toUtf8());
        }
    };
    {
        SCOPED_TRACE("local");
        check(path(QStringLiteral("arch.zip")));
    }
    // exFAT through FUSE keeps whole seconds, gives the change time as the
    // modification time and keeps the file's inode: the file looks the same.
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    SCOPED_TRACE("exFAT through FUSE");
    check(stick.File(QStringLiteral("arch.zip")));
}

TEST_F(ZipArchivesTest, ADamagedAesEntryIsOneErrorLineAndAsksNoPasswordAgain)
{
    // Right password; one entry's ciphertext damaged, its password check
    // value intact: its authentication fails. That entry is one error line
    // naming it, the others are restored, and the password is asked once.
    const QString zip = path(QStringLiteral("aes.zip"));
    const QString plain = path(QStringLiteral("plain"));
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("f%1.txt").arg(i);
        ASSERT_TRUE(WriteFileBytes(plain + u'/' + names.last(), QByteArray("secret text ").repeated(50 + i)));
    }
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  QStringList { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-pright"), zip }
                      + names,
                  plain),
        0);
    // A byte after the salt (16) and the check value (2) of f2.txt.
    ASSERT_EQ(FlipZipEntryDataByte(zip, QStringLiteral("f2.txt"), 18 + 5, 0x20), 0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    Host.Passwords = { QStringLiteral("right"), QStringLiteral("right"), QStringLiteral("right") };
    RestoreAll();
    EXPECT_EQ(Host.Prompts.size(), 1) << Host.Prompts.join(u'\n').toStdString();
    for (const QString& n : names) {
        if (n != QLatin1String("f2.txt")) {
            EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/")) + n), ReadFileBytes(plain + u'/' + n));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/f2.txt"))));
    EXPECT_EQ(Run.RestoredCount(), 4);
    EXPECT_EQ(Run.ErrorCount(), 1);
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("4 files copied - 1 errors"));
    ASSERT_EQ(Host.Details[0].second.size(), 2);
    EXPECT_EQ(Host.Details[0].second[0], QStringLiteral("Error restoring file: f2.txt"));
    EXPECT_EQ(Run.LogList.filter(QStringLiteral("  *** ")).size(), 1);
}

TEST_F(ZipArchivesTest, TheRunLogEndsWithItsSummaryAndSaysWhenItWasStopped)
{
    const QString zip = path(QStringLiteral("arc.zip"));
    MakeZip(zip, { QStringLiteral("a.txt=A"), QStringLiteral("d/b.txt=B"), QStringLiteral("c.txt=C") });
    const QString stopped = QStringLiteral("The restore was stopped before it was complete.");
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    RestoreAll();
    ASSERT_FALSE(Run.LogList.isEmpty());
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("3 of 3 files restored (No errors)"));
    EXPECT_FALSE(Run.LogList.contains(stopped));

    // Stop as the second file begins: the summary, then the stop.
    ASSERT_TRUE(QDir(path(QStringLiteral("out"))).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    Host.Files.clear();
    Host.OnFile = [this](int File) {
        if (File == 1)
            Run.RequestStop();
    };
    RestoreAll();
    Host.OnFile = nullptr;
    const QStringList log = Run.LogList;
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.last(), stopped) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[log.size() - 2].endsWith(QStringLiteral(" files restored (No errors)")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral(" files restored (")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/c.txt"))));
}

TEST_F(ZipArchivesTest, MarkedFolderEntriesMakeTheirFoldersWithTheirTimeAndMode)
{
    // Made by zip on Unix: folders with their own times and modes, two of
    // them empty, one unmarked.
    const QString src = path(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/docs/a.txt"), "A"));
    for (const char* d : { "docs", "docs/empty", "keep", "skip" })
        ASSERT_TRUE(QDir().mkpath(src + u'/' + QLatin1String(d)));
    const auto stamp = [&](const char* Rel, int Day, mode_t Mode) {
        const QByteArray p = QFile::encodeName(src + u'/' + QLatin1String(Rel));
        const time_t t = QDateTime(QDate(2022, 3, Day), QTime(8, 30)).toSecsSinceEpoch();
        const timespec times[2] = { { t, 0 }, { t, 0 } };
        ASSERT_EQ(::chmod(p.constData(), Mode), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, p.constData(), times, 0), 0);
    };
    stamp("docs/empty", 3, 0750);
    stamp("docs", 4, 0755);
    stamp("keep", 5, 0700);
    stamp("skip", 6, 0755);
    const QString zip = path(QStringLiteral("dirs.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-r"), zip, QStringLiteral("docs"),
                      QStringLiteral("keep"), QStringLiteral("skip") },
                  src),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    for (int i = 0; i < List.Count(); ++i)
        if (List.FileTransferInfo(i)->FSource == QLatin1String("skip/"))
            List.SetSelected(i, false);
    RestoreAll();
    const QString out = path(QStringLiteral("out"));
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/docs/a.txt")), "A");
    EXPECT_EQ(AllEntries(out), QStringList({ QStringLiteral("docs"), QStringLiteral("keep") }));
    EXPECT_EQ(AllEntries(out + QStringLiteral("/docs")),
        QStringList({ QStringLiteral("a.txt"), QStringLiteral("empty") }));
    EXPECT_EQ(Run.RestoredCount(), 1);
    EXPECT_EQ(Run.ErrorCount(), 0);
    const mode_t umask = ::umask(0);
    ::umask(umask);
    struct TFolderCase {
        const char* Rel;
        int Day;
        mode_t Mode;
    } cases[] = { { "docs/empty", 3, 0750 }, { "docs", 4, 0755 }, { "keep", 5, 0700 } };
    for (const TFolderCase& c : cases) {
        SCOPED_TRACE(c.Rel);
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(out + u'/' + QLatin1String(c.Rel)).constData(), &st), 0);
        EXPECT_EQ(
            QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec), QDateTime(QDate(2022, 3, c.Day), QTime(8, 30)));
        EXPECT_EQ(st.st_mode & 07777, c.Mode & ~umask);
    }
}

namespace {

mode_t modeOf(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t processUmask()
{
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

} // namespace

TEST_F(ZipArchivesTest, FolderEntriesNamingTheDestinationLeaveItAsItWas)
{
    // Each name is cut to nothing: the destination folder itself.
    const QStringList names = { QStringLiteral("./"), QStringLiteral("."), QString(), QStringLiteral("C:/"),
        QStringLiteral("//srv/share/") };
    int n = 0;
    for (const TOverwriteMode overwrite : { omNever, omAlways })
        for (const QString& name : names)
            for (const char* mode : { "d000", "d777" })
                for (const mode_t destMode : { mode_t(01777), mode_t(0700) }) {
                    const QString tag = QStringLiteral("'%1' %2 into %3 (rule %4)")
                                            .arg(name, QLatin1String(mode))
                                            .arg(destMode, 0, 8)
                                            .arg(int(overwrite));
                    SCOPED_TRACE(tag.toStdString());
                    const QString zip = path(QStringLiteral("dot%1.zip").arg(++n));
                    ASSERT_EQ(MakeUnixZip(zip,
                                  { name + u'|' + QLatin1String(mode) + QStringLiteral("|2001-01-01"),
                                      QStringLiteral("keep/a.txt|644|2020-01-01|A") }),
                        0);
                    // The file goes to a folder that is there: the
                    // destination's own time stays as it is.
                    const QString dest = path(QStringLiteral("dest%1").arg(n));
                    ASSERT_TRUE(QDir().mkpath(dest + QStringLiteral("/keep")));
                    ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), destMode), 0);
                    ASSERT_TRUE(SetFolderMTime(dest, 1300000000));
                    Run.SetTarget(dest);
                    Run.Options.Overwrite = overwrite;
                    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
                    RestoreAll();
                    EXPECT_EQ(modeOf(dest), destMode);
                    EXPECT_EQ(MTime(dest), 1300000000);
                    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/keep/a.txt")), "A");
                    EXPECT_EQ(Run.ErrorCount(), 0) << Run.ErrorList.join(u'\n').toStdString();
                }
}

TEST_F(ZipArchivesTest, AnExistingFolderKeepsItsModeAndTimeOnlyFoldersMadeTakeTheEntrys)
{
    const QString zip = path(QStringLiteral("dirs.zip"));
    ASSERT_EQ(MakeUnixZip(zip,
                  { QStringLiteral("old/|d755|2001-01-01"), QStringLiteral("old/in/f.txt|644|2020-01-01|F"),
                      QStringLiteral("new/|d750|2001-01-02") }),
        0);
    const QString out = path(QStringLiteral("out"));
    for (const TOverwriteMode overwrite : { omNever, omAlways }) {
        SCOPED_TRACE(int(overwrite));
        ASSERT_TRUE(QDir(out).removeRecursively());
        // Its file goes one folder further down: its own time stays.
        ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/old/in")));
        ASSERT_EQ(::chmod(QFile::encodeName(out + QStringLiteral("/old")).constData(), 0700), 0);
        ASSERT_TRUE(SetFolderMTime(out + QStringLiteral("/old"), 1300000000));
        Run.Options.Overwrite = overwrite;
        ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
        RestoreAll();
        EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/old/in/f.txt")), "F");
        EXPECT_EQ(modeOf(out + QStringLiteral("/old")), 0700u);
        EXPECT_EQ(MTime(out + QStringLiteral("/old")), 1300000000);
        EXPECT_EQ(modeOf(out + QStringLiteral("/new")), 0750 & ~processUmask());
        EXPECT_EQ(MTime(out + QStringLiteral("/new")),
            QDateTime(QDate(2001, 1, 2), QTime(10, 0)).toSecsSinceEpoch());
        EXPECT_EQ(Run.ErrorCount(), 0) << Run.ErrorList.join(u'\n').toStdString();
    }
}

TEST_F(ZipArchivesTest, AFolderGoneOrReplacedDuringTheRunIsAnErrorLineAndTheRunEnds)
{
    // Both folders are made first; the file that follows takes the run to
    // the top folder, so neither stays open.
    const QString zip = path(QStringLiteral("gone.zip"));
    ASSERT_EQ(MakeUnixZip(zip,
                  { QStringLiteral("gone/|d700|2001-01-01"), QStringLiteral("swapped/|d777|2001-01-01"),
                      QStringLiteral("a.txt|644|2020-01-01|A") }),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    const QString out = path(QStringLiteral("out"));
    // Removed, and another folder put in the place of one, as the file
    // begins.
    Host.OnFile = [&](int) {
        Host.OnFile = nullptr;
        ASSERT_TRUE(QDir(out + QStringLiteral("/gone")).removeRecursively());
        ASSERT_TRUE(QDir(out + QStringLiteral("/swapped")).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(out + QStringLiteral("/swapped")));
        ASSERT_EQ(::chmod(QFile::encodeName(out + QStringLiteral("/swapped")).constData(), 0700), 0);
    };
    RestoreAll();
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/a.txt")), "A");
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/gone")));
    EXPECT_EQ(modeOf(out + QStringLiteral("/swapped")), 0700u);
    EXPECT_EQ(Run.ErrorCount(), 2);
    const QStringList errors = Run.ErrorList;
    EXPECT_EQ(errors.filter(QStringLiteral("Error restoring directory: ")),
        (QStringList { QStringLiteral("Error restoring directory: gone/"),
            QStringLiteral("Error restoring directory: swapped/") }))
        << errors.join(u'\n').toStdString();
    ASSERT_FALSE(Run.LogList.isEmpty());
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("1 of 1 files restored (2 errors)"))
        << Run.LogList.join(u'\n').toStdString();
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("1 files copied - 2 errors"));
}

TEST_F(ZipArchivesTest, AFolderWhoseDateCannotBeKeptStillTakesItsModeAndSaysSo)
{
    const QString zip = path(QStringLiteral("feb30.zip"));
    ASSERT_EQ(MakeUnixZip(
                  zip, { QStringLiteral("d/|d700|2020-02-30"), QStringLiteral("d/f.txt|644|2020-01-01|F") }),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    RestoreAll();
    const QString d = path(QStringLiteral("out/d"));
    EXPECT_EQ(modeOf(d), 0700u);
    EXPECT_EQ(Run.RestoredCount(), 1);
    EXPECT_EQ(Run.ErrorCount(), 1);
    ASSERT_EQ(Run.ErrorList.size(), 2) << Run.ErrorList.join(u'\n').toStdString();
    EXPECT_EQ(Run.ErrorList[0], QStringLiteral("Error restoring directory: d/"));
    EXPECT_TRUE(Run.ErrorList[1].contains(GetFileErrorText(ekWarning | errSetTime)))
        << Run.ErrorList[1].toStdString();
}

TEST_F(ZipArchivesTest, AFileEntryWithoutANameIsRefused)
{
    const QString zip = path(QStringLiteral("dotfile.zip"));
    ASSERT_EQ(
        MakeUnixZip(zip,
            { QStringLiteral(".|644|2020-01-01|DOT"), QStringLiteral("|644|2020-01-01|NONE"),
                QStringLiteral("./.|644|2020-01-01|DOTDOT"), QStringLiteral("a.txt|644|2020-01-01|A") }),
        0);
    ASSERT_EQ(Zips.Load(zip, false, Status), zlLoaded);
    RestoreAll();
    const QString out = path(QStringLiteral("out"));
    EXPECT_EQ(AllEntries(out), QStringList { QStringLiteral("a.txt") });
    EXPECT_EQ(
        AllEntries(Work.path()), (QStringList { QStringLiteral("dotfile.zip"), QStringLiteral("out") }));
    EXPECT_EQ(Run.RestoredCount(), 1);
    EXPECT_EQ(Run.ErrorCount(), 3);
    EXPECT_EQ(
        Run.ErrorList.filter(QStringLiteral("File name leads outside the destination folder: \"")).size(), 3)
        << Run.ErrorList.join(u'\n').toStdString();
    // Named as the archive stores them.
    EXPECT_TRUE(Run.ErrorList.contains(QStringLiteral("Error restoring file: .")));
    EXPECT_TRUE(Run.ErrorList.contains(QStringLiteral("Error restoring file: ./.")));
}
