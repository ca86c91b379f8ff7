#include "DirRestore.h"

#include "CopyThreads.h"
#include "DialogTestSupport.h"
#include "ExtAttrs.h"
#include "FileErrors.h"
#include "FileUtils.h"
#include "FormatTestSupport.h"
#include "InitProg.h"
#include "RestoreMain.h"
#include "RestoreTestSupport.h"
#include "SafeFile.h"
#include "SafeFileScopes.h"
#include "StickMount.h"
#include "SuiteWriter.h"
#include "TextFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Noon (local time) of a day relative to 14 November 2023.
qint64 Noon(int DayOffset)
{
    return QDateTime(QDate(2023, 11, 14).addDays(DayOffset), QTime(12, 0)).toSecsSinceEpoch();
}
const QDate Today(2023, 11, 14);

bool SetFolderTime(const QString& Path, qint64 Seconds)
{
    const timespec t[2] = { { Seconds, 0 }, { Seconds, 0 } };
    return utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), t, 0) == 0;
}

// A host whose prompts offer Skip: each answer is a password, Skip
// ("<skip>") or Cancel (nullopt).
class TSkipHost : public TScriptedHost {
public:
    std::function<std::optional<QString>(const QString& Prompt)> Answer;

    TPasswordAnswer AskPasswordOrSkip(const QString& Prompt, QString& Pwd) override
    {
        Prompts << Prompt;
        const std::optional<QString> a = Answer ? Answer(Prompt) : std::nullopt;
        if (!a)
            return paCancel;
        if (*a == QLatin1String("<skip>"))
            return paSkip;
        Pwd = *a;
        return paOk;
    }
};

class DirRestoreTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    QString Src;
    QString Dst;
    TSkipHost Host;
    TRestoreRun Run { Host };
    TDirRestoreOptions Options;
    TTextFilter Filter { true, true };

    void SetUp() override
    {
        Src = Work.filePath(QStringLiteral("src"));
        Dst = Work.filePath(QStringLiteral("dst"));
        QDir().mkpath(Src);
        Run.SetTarget(Dst);
        Run.Options.GzUnpack = true;
        Run.Options.ZipUnpack = true;
        Run.Options.Overwrite = omAlways;
        Options.EmptyDirs = true;
        Host.ConfirmAnswers = { true };
    }

    QString src(const QString& Name) const { return Src + u'/' + Name; }
    QString dst(const QString& Name) const { return Dst + u'/' + Name; }

    void Restore(const QString& Folder = QString())
    {
        Run.StartLog();
        TDirRestore(Run, Options, &Filter).RestoreDirectory(Folder.isEmpty() ? Src : Folder);
        Run.SetRestoring(false);
    }

    // The files below Dst, relative, sorted.
    QStringList Restored() const
    {
        QStringList names;
        QDirIterator it(Dst, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next().mid(Dst.size() + 1);
        names.sort();
        return names;
    }

    // A file, a security copy of it a week older and one that only matches the mask.
    void MakeHistory()
    {
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "current", Noon(0)));
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt.bak-1")), "last week", Noon(-7)));
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt.bak-2")), "two weeks ago", Noon(-14)));
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.bak-old")), "old", Noon(-30)));
    }
};

TEST(DirRestoreRules, SecurityCopyMask)
{
    struct Case {
        const char* Suffix;
        const char* Mask;
        const char* Name;
        bool Matches;
    } cases[] = {
        { "bak-#", "*.bak-*", "a.txt.bak-1", true }, { "bak-#", "*.bak-*", "a.bak-old", true },
        { "bak-#", "*.bak-*", "A.TXT.BAK-3", true }, { "bak-#", "*.bak-*", "a.txt", false },
        { "bak-#", "*.bak-*", "bak-1", false }, { "old", "old", "old", true },
        { "old", "old", "a.old", false }, { "v#-#", "*.v*", "a.v2-3", true },
        { "[x", "[x", "[x", false }, // a mask that cannot match
    };
    for (const Case& c : cases) {
        const QString mask = BakFileMask(QString::fromLatin1(c.Suffix));
        EXPECT_EQ(mask, QString::fromLatin1(c.Mask)) << c.Suffix;
        EXPECT_EQ(MatchesBakMask(QString::fromLatin1(c.Name), mask), c.Matches) << c.Suffix << " " << c.Name;
    }
}

TEST(DirRestoreRules, IncludeModeKeepsTheNewestVersionBeforeTheDay)
{
    const TBakRules rules(bmInclude, QStringLiteral("bak-#"), QDate(1899, 12, 30).addDays(100));
    TFileCopyList list;
    auto offer = [&](const char* name, double time) {
        return rules.Offer(list, QString::fromLatin1(name),
            std::make_unique<TFileCopyInfo>(QString::fromLatin1(name), time, false, false, false));
    };
    EXPECT_TRUE(offer("a.txt.bak-1", 90.5));
    EXPECT_TRUE(offer("a.txt.bak-2", 95.25));
    EXPECT_TRUE(offer("a.txt.bak-3", 95.25)); // an equal time does not replace
    EXPECT_TRUE(offer("a.txt.bak-0", 80.0));
    EXPECT_TRUE(offer("a.txt", 100.99)); // on the chosen day
    EXPECT_FALSE(offer("b.txt", 101.0)); // the day after
    EXPECT_TRUE(offer("A.txt", 99.0)); // another name on Linux
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Name(0), QStringLiteral("a.txt"));
    EXPECT_EQ(list.Info(0).Source, QStringLiteral("a.txt"));
    EXPECT_EQ(list.Name(1), QStringLiteral("A.txt"));
}

TEST_F(DirRestoreTest, IgnoreRestoresSecurityCopiesUnderTheirOwnNames)
{
    MakeHistory();
    Options.BakMode = bmIgnore;
    Restore();
    EXPECT_EQ(Restored(),
        QStringList({ QStringLiteral("a.bak-old"), QStringLiteral("a.txt"), QStringLiteral("a.txt.bak-1"),
            QStringLiteral("a.txt.bak-2") }));
    EXPECT_EQ(Run.RestoredCount(), 4);
    ASSERT_EQ(Host.Infos.size(), 1);
    EXPECT_EQ(Host.Infos[0], QStringLiteral("4 of 4 files restored"));
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("4 of 4 files restored (No errors)"));
}

TEST_F(DirRestoreTest, ExcludeLeavesOutEverythingTheMaskMatches)
{
    MakeHistory();
    Options.BakMode = bmExclude;
    Restore();
    EXPECT_EQ(Restored(), QStringList { QStringLiteral("a.txt") });
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), "current");

    // A suffix without "#" is the mask itself: only a file of exactly that
    // name is a security copy.
    QDir(Dst).removeRecursively();
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("old")), "x", Noon(-1)));
    Options.BakSuffix = QStringLiteral("old");
    Host.ConfirmAnswers = { true };
    Restore();
    EXPECT_EQ(Restored(),
        QStringList({ QStringLiteral("a.bak-old"), QStringLiteral("a.txt"), QStringLiteral("a.txt.bak-1"),
            QStringLiteral("a.txt.bak-2") }));
}

TEST_F(DirRestoreTest, IncludeRestoresTheNewestVersionUpToTheChosenDay)
{
    MakeHistory();
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("b.txt.bak-1")), "too new", Noon(1)));
    Options.BakMode = bmInclude;
    struct Case {
        int Day;
        QByteArray A;
        qint64 Time;
    } cases[] = {
        { -1, "last week", Noon(-7) },
        { 0, "current", Noon(0) },
        { -8, "two weeks ago", Noon(-14) },
    };
    for (const Case& c : cases) {
        QDir(Dst).removeRecursively();
        Host.ConfirmAnswers = { true };
        Options.BakDate = Today.addDays(c.Day);
        Restore();
        // The copy dated after the chosen day is never restored; "a.bak-old"
        // goes back to "a".
        EXPECT_EQ(Restored(), QStringList({ QStringLiteral("a"), QStringLiteral("a.txt") })) << c.Day;
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), c.A) << c.Day;
        EXPECT_EQ(MTime(dst(QStringLiteral("a.txt"))), c.Time) << c.Day;
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a"))), "old");
    }
}

TEST_F(DirRestoreTest, FilterSeesTheRestoredNameAndCountsWhatItLetsThrough)
{
    const QByteArray data = MixedData(50000, 1);
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("c.txt.gz")), SuiteWriter::Gz(data, "stored.txt", Noon(-2))));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("d.dat")), "d", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/e.txt")), "e", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/f.dat")), "f", Noon(-2)));
    Filter.SetMode(fmInclude);
    Filter.SetFilter(QStringLiteral("*.txt"));
    Restore();
    // The gzip file restores to its name without ".gz", not to its stored name.
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("c.txt"), QStringLiteral("sub/e.txt") }));
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("c.txt"))), data);
    EXPECT_EQ(Run.ProcessedCount(), 2);

    // Without sub-folders only the top is restored.
    QDir(Dst).removeRecursively();
    Host.ConfirmAnswers = { true };
    Options.SubDirs = false;
    Filter.SetMode(fmOff);
    Restore();
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("c.txt"), QStringLiteral("d.dat") }));
}

TEST_F(DirRestoreTest, ZipFilesUnpackWhenSingleAndCopyOtherwise)
{
    const QByteArray data = MixedData(3000, 2);
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("one.zip")),
        SuiteWriter::SingleZip(data, "one.bin", 0x56CF6000, 0x20, true), Noon(-1)));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("x.txt")), "x"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("y.txt")), "y"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("many.zip"), QStringLiteral("x.txt"),
                      QStringLiteral("y.txt") },
                  Src),
        0);
    QFile::remove(src(QStringLiteral("x.txt")));
    QFile::remove(src(QStringLiteral("y.txt")));
    const QByteArray many = ReadFileBytes(src(QStringLiteral("many.zip")));
    Restore();
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("many.zip"), QStringLiteral("one") }));
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("one"))), data);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("many.zip"))), many);
}

TEST_F(DirRestoreTest, EmptyFoldersAreRemovedUnlessTheyShouldBeRestored)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("top.txt")), "t", Noon(-3)));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("empty/deeper"))));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("filtered/only.dat")), "o", Noon(-3)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("kept/k.txt")), "k", Noon(-3)));
    ASSERT_TRUE(SetFolderTime(src(QStringLiteral("kept")), Noon(-20)));
    // Something the destination held before stays.
    ASSERT_TRUE(WriteFileBytes(dst(QStringLiteral("before/mine.txt")), "mine"));
    Filter.SetMode(fmExclude);
    Filter.SetFilter(QStringLiteral("*.dat"));

    Options.EmptyDirs = true;
    Host.ConfirmAnswers = { true };
    Restore();
    ASSERT_EQ(Host.Questions.size(), 1);
    EXPECT_EQ(Host.Questions[0], QStringLiteral("Destination directory not empty - start restore anyway?"));
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("empty/deeper"))).isDir());
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("filtered"))).isDir());
    // Folders get the time of their source folder.
    EXPECT_EQ(MTime(dst(QStringLiteral("kept"))), Noon(-20));

    QDir(Dst).removeRecursively();
    ASSERT_TRUE(WriteFileBytes(dst(QStringLiteral("before/mine.txt")), "mine"));
    Options.EmptyDirs = false;
    Host.ConfirmAnswers = { true };
    Restore();
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("empty"))));
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("filtered"))));
    EXPECT_EQ(Restored(),
        QStringList(
            { QStringLiteral("before/mine.txt"), QStringLiteral("kept/k.txt"), QStringLiteral("top.txt") }));

    // Nothing restored: the destination itself goes.
    QDir(Dst).removeRecursively();
    Filter.SetMode(fmInclude);
    Filter.SetFilter(QStringLiteral("*.none"));
    Host.ConfirmAnswers = { true };
    Restore();
    ASSERT_EQ(Host.Questions.size(), 3);
    EXPECT_EQ(Host.Questions[2], QStringLiteral("Destination directory not found - create?"));
    EXPECT_FALSE(QFileInfo::exists(Dst));
}

TEST_F(DirRestoreTest, RefusedDestinationOrMissingSourceRestoresNothing)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "a", Noon(-1)));
    Host.ConfirmAnswers = { false };
    Restore();
    EXPECT_FALSE(QFileInfo::exists(Dst));
    EXPECT_FALSE(Run.Restoring());
    EXPECT_TRUE(Host.Infos.isEmpty());

    Restore(Work.filePath(QStringLiteral("missing")));
    ASSERT_EQ(Host.Errors.size(), 1);
    EXPECT_EQ(Host.Errors[0],
        QStringLiteral("Directory \"%1\" not found!").arg(Work.filePath(QStringLiteral("missing"))));
    Restore(Work.filePath(QStringLiteral("missing.zip/inner")));
    ASSERT_EQ(Host.Errors.size(), 2);
    EXPECT_TRUE(Host.Errors[1].startsWith(QStringLiteral("File\r\n\"")));
    EXPECT_TRUE(Host.Infos.isEmpty());
}

TEST_F(DirRestoreTest, CancelEndsOnlyThatFolderAndSkipLeavesOutOneFile)
{
    const QByteArray data("secret data\n");
    auto enc = [&](const QString& Name) {
        return WriteFileBytes(src(Name), SuiteWriter::Enc(data, "pw", 1, Noon(-5), 0x20));
    };
    // Folders are read in name order: b (its file skipped, so no password
    // is kept), p (cancelled), then r, whose password is asked for.
    ASSERT_TRUE(enc(QStringLiteral("p/x.txt.enc")));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("p/plain.txt")), "plain", Noon(-5)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("p/q/y.txt")), "y", Noon(-5)));
    ASSERT_TRUE(enc(QStringLiteral("r/z.txt.enc")));
    ASSERT_TRUE(enc(QStringLiteral("b/skipped.txt.enc")));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("b/t.txt")), "t", Noon(-5)));
    Host.Answer = [](const QString& Prompt) -> std::optional<QString> {
        if (Prompt.contains(QStringLiteral("x.txt")))
            return std::nullopt;
        if (Prompt.contains(QStringLiteral("skipped")))
            return QStringLiteral("<skip>");
        return QStringLiteral("pw");
    };
    Options.EmptyDirs = true;
    Restore();
    const QStringList files = Restored();
    EXPECT_FALSE(files.contains(QStringLiteral("p/x.txt")));
    EXPECT_FALSE(files.contains(QStringLiteral("p/q/y.txt")));
    EXPECT_TRUE(files.contains(QStringLiteral("r/z.txt")));
    EXPECT_TRUE(files.contains(QStringLiteral("b/t.txt")));
    EXPECT_FALSE(files.contains(QStringLiteral("b/skipped.txt")));
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("r/z.txt"))), data);
    // The skipped file has its "Restore:" line, no result line, no count.
    const int at
        = Run.LogList.indexOf(QRegularExpression(QStringLiteral("Restore: .*skipped\\.txt\\.enc to .*")));
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, Run.LogList.size());
    EXPECT_FALSE(Run.LogList[at + 1].startsWith(QStringLiteral("   => ")));
    EXPECT_FALSE(Run.LogList[at + 1].startsWith(QStringLiteral("  *** ")));
    EXPECT_EQ(Run.ErrorCount(), 0);
    EXPECT_EQ(Run.RestoredCount(), files.size());
}

TEST_F(DirRestoreTest, WrongPasswordAsksAgainAndAnEmptyOneKeepsTheFile)
{
    const QByteArray data("encrypted\n");
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("a.txt.enc")), SuiteWriter::Enc(data, "right", 3, Noon(-2), 0x20)));
    QStringList answers { QStringLiteral("wrong"), QStringLiteral("right") };
    Host.Answer = [&](const QString&) -> std::optional<QString> { return answers.takeFirst(); };
    Restore();
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), data);
    ASSERT_EQ(Host.Prompts.size(), 2);
    EXPECT_TRUE(Host.Prompts[1].startsWith(QStringLiteral("The password entered for")));

    QDir(Dst).removeRecursively();
    Host.ConfirmAnswers = { true };
    Host.Answer = [](const QString&) -> std::optional<QString> { return QString(); };
    Restore();
    EXPECT_EQ(Restored(), QStringList { QStringLiteral("a.txt.enc") });
    EXPECT_EQ(
        ReadFileBytes(dst(QStringLiteral("a.txt.enc"))), ReadFileBytes(src(QStringLiteral("a.txt.enc"))));
}

TEST_F(DirRestoreTest, AFileRestoredBeforeAPasswordQuestionHasItsNameAndItsLineWhileTheQuestionWaits)
{
    // The question may stay open for hours: the plain file restored before
    // it does not wait for its name meanwhile (a kill would lose it), and
    // the log shows it.
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "plain a", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("b.zip")),
        SuiteWriter::SingleZip("the note", "b.txt", 0x57000000, 0x20, true, "secret", 3), Noon(-2)));
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    QByteArray waiting;
    QByteArray logged;
    Host.Answer = [&](const QString&) -> std::optional<QString> {
        waiting = ReadFileBytes(dst(QStringLiteral("a.txt")));
        logged = ReadFileBytes(Run.LogName);
        return QStringLiteral("secret");
    };
    Restore();
    ASSERT_EQ(Host.Prompts.size(), 1);
    EXPECT_EQ(waiting, "plain a");
    EXPECT_TRUE(logged.contains("a.txt to ")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("b.zip to ")) << logged.toStdString();
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("b"))), "the note");
}

TEST_F(DirRestoreTest, AnEmptyPasswordNeverOverwritesAKeptEncryptedCopy)
{
    ASSERT_TRUE(WriteFileBytes(
        src(QStringLiteral("a.txt.enc")), SuiteWriter::Enc("secret", "right", 3, Noon(-2), 0x20)));
    ASSERT_TRUE(WriteFileBytes(dst(QStringLiteral("a.txt.enc")), "kept by the user"));
    Run.Options.Overwrite = omNever;
    Host.ConfirmAnswers = { true };
    Host.Answer = [](const QString&) -> std::optional<QString> { return QString(); };
    Restore();
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt.enc"))), QByteArray("kept by the user"));
    EXPECT_TRUE(Run.LogList.contains(QStringLiteral("   => An existing file was not overwritten")));
    EXPECT_EQ(Run.RestoredCount(), 0);
}

TEST_F(DirRestoreTest, FolderInsideAZipArchiveKeepsItsPathAndRefusesNamesThatLeave)
{
    // The folder entries are open to their owner (Python gives them no
    // permissions at all): this test is about paths, and an ordinary
    // account could not look into a folder the archive shuts.
    const QString zip = Work.filePath(QStringLiteral("arc.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                          "def add(n, d, t=(2023, 11, 1, 10, 0, 0)):\n"
                                          "    i = zipfile.ZipInfo(n, t)\n"
                                          "    if n.endswith('/'):\n"
                                          "        i.external_attr = (0o40755 << 16) | 0x10\n"
                                          "    z.writestr(i, d)\n"
                                          "add('docs/', b'')\n"
                                          "add('docs/a.txt', b'A')\n"
                                          "add('docs/sub/b.txt', b'B')\n"
                                          "add('docs/empty/', b'', (2023, 10, 2, 8, 30, 0))\n"
                                          "add('docs2/c.txt', b'C')\n"
                                          "add('other/d.txt', b'D')\n"
                                          "add('../evil', b'E')\n"
                                          "add('/abs', b'F')\n"
                                          "z.close()\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);

    Restore(zip + QStringLiteral("/docs"));
    // The entries keep their whole path, the inner folder included; a
    // sibling folder that only starts with the same letters is not taken.
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("docs/a.txt"), QStringLiteral("docs/sub/b.txt") }));
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("docs/empty"))).isDir());
    EXPECT_EQ(QFileInfo(dst(QStringLiteral("docs/empty"))).lastModified(),
        QDateTime(QDate(2023, 10, 2), QTime(8, 30)));
    EXPECT_EQ(Run.ErrorCount(), 0);
    EXPECT_EQ(Host.Infos.last(), QStringLiteral("2 of 2 files restored"));

    QDir(Dst).removeRecursively();
    Host.ConfirmAnswers = { true };
    Restore(zip);
    EXPECT_EQ(Restored(),
        QStringList({ QStringLiteral("docs/a.txt"), QStringLiteral("docs/sub/b.txt"),
            QStringLiteral("docs2/c.txt"), QStringLiteral("other/d.txt") }));
    EXPECT_FALSE(QFileInfo::exists(Work.filePath(QStringLiteral("evil"))));
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("abs"))));
    EXPECT_EQ(Run.ErrorCount(), 2);
    ASSERT_EQ(Host.Details.size(), 1u);
    const QStringList& errors = Host.Details[0].second;
    ASSERT_EQ(errors.size(), 4);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error restoring file: ") + zip + u':'));
    // The line names the entry as the archive stores it.
    EXPECT_EQ(errors[1].trimmed(),
        FailureLine(eaZip | ekError | errUnsafeName, errors[0].mid(errors[0].indexOf(u':') + 2),
            TFailReason::InMessage()));
    EXPECT_EQ(Run.LogList.filter(QStringLiteral("  *** ")).size(), 2);
}

TEST_F(DirRestoreTest, ErrorLinesNameTheFileOrFolderWithItsFullPathAndSayWhy)
{
    // A file whose target is a folder, a folder of the destination that is
    // a link, and an archive in which "x" is a file and "x/y" wants it as a
    // folder (found before anything of it is written).
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("x")), "x", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/y")), "y", Noon(-2)));
    ASSERT_TRUE(QDir().mkpath(dst(QStringLiteral("x"))));
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, dst(QStringLiteral("sub"))));
    Host.ConfirmAnswers = { true };
    Restore();
    ASSERT_EQ(Host.Details.size(), 1u);
    QStringList errors = Host.Details[0].second;
    // The file of the folder that could not be made is counted and named.
    ASSERT_EQ(errors.size(), 6) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors[0], QStringLiteral("Error restoring file: ") + src(QStringLiteral("x")));
    EXPECT_TRUE(errors[1].trimmed().startsWith(
        GetFileErrorText(ekError | errCreate) + QStringLiteral(": \"") + dst(QStringLiteral("x")) + u'"'))
        << errors[1].toStdString();
    EXPECT_TRUE(errors[1].contains(SystemErrorMessage(EISDIR))) << errors[1].toStdString();
    EXPECT_EQ(errors[2], QStringLiteral("Error restoring directory: ") + src(QStringLiteral("sub")));
    EXPECT_EQ(errors[3].trimmed(),
        GetFileErrorText(
            eaCopy | ekError | errLinkInPath, dst(QStringLiteral("sub")), SystemErrorMessage(ELOOP)));
    EXPECT_EQ(errors[4], QStringLiteral("Error restoring file: ") + src(QStringLiteral("sub/y")));
    EXPECT_EQ(errors[5].trimmed(),
        GetFileErrorText(
            eaCopy | ekError | errLinkInPath, dst(QStringLiteral("sub/y")), SystemErrorMessage(ELOOP)));
    EXPECT_TRUE(AllEntries(outside).isEmpty());

    const QString zip = Work.filePath(QStringLiteral("clash.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for n in ('x', 'x/y', 'a/b', 'a/b/c', 'a/d/', 'a/d'):\n"
                                          "        z.writestr(n, n)\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);
    QDir(Dst).removeRecursively();
    Host.ConfirmAnswers = { true };
    Restore(zip);
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("a/b"), QStringLiteral("x") }));
    ASSERT_EQ(Host.Details.size(), 2u);
    errors = Host.Details[1].second;
    ASSERT_EQ(errors.size(), 6) << errors.join(u'\n').toStdString();
    for (const char* name : { "x/y", "a/b/c", "a/d" })
        EXPECT_TRUE(
            errors.contains(QStringLiteral("Error restoring file: ") + zip + u':' + QLatin1String(name)))
            << name << errors.join(u'\n').toStdString();
    for (const char* name : { "x/y", "a/b/c", "a/d" })
        EXPECT_TRUE(errors.contains(QStringLiteral("   ")
            + FailureLine(
                eaZip | ekError | errNameClash, zip + u':' + QLatin1String(name), TFailReason::InMessage())))
            << name << errors.join(u'\n').toStdString();
}

TEST_F(DirRestoreTest, ALinkInTheDestinationIsNeverWrittenThroughNorRemoved)
{
    // DST/sub leads to a folder outside, DST/top.txt to a file outside.
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/x.txt"), "outside x"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/top.txt"), "outside top"));
    ASSERT_TRUE(QDir().mkpath(Dst));
    ASSERT_TRUE(QFile::link(outside, dst(QStringLiteral("sub"))));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/top.txt"), dst(QStringLiteral("top.txt"))));

    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("sub/x.txt")), "new x"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("sub/new.txt")), "new"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("sub/deeper/y.txt")), "y"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("top.txt")), "new top"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("fine.txt")), "fine"));
    const QString zip = Work.filePath(QStringLiteral("arc.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"), { QStringLiteral("-qr"), zip, QStringLiteral(".") }, Src), 0);

    // The same through a folder and through the archive of that folder.
    for (const QString& source : { Src, zip }) {
        Host.ConfirmAnswers = { true };
        Restore(source);
        EXPECT_EQ(AllEntries(outside), (QStringList { QStringLiteral("top.txt"), QStringLiteral("x.txt") }));
        EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/x.txt")), "outside x");
        EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/top.txt")), "outside top");
        EXPECT_TRUE(QFileInfo(dst(QStringLiteral("sub"))).isSymLink());
        EXPECT_TRUE(QFileInfo(dst(QStringLiteral("top.txt"))).isSymLink());
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("fine.txt"))), "fine");
        // Each refusal is an error line that says why.
        const QStringList errors = Run.LogList.filter(QStringLiteral("  *** "));
        EXPECT_FALSE(errors.isEmpty());
        for (const QString& e : errors)
            EXPECT_TRUE(e.contains(GetFileErrorText(errLinkInPath))) << e.toStdString();
        EXPECT_EQ(Run.RestoredCount(), 1) << source.toStdString() << Run.LogList.join(u'\n').toStdString();
        QFile::remove(dst(QStringLiteral("fine.txt")));
    }
}

// Every entry below Root as lstat sees it, relative: "name=link:TARGET",
// "name=file" (with "+setid" for a setuid or setgid one) or "name=dir".
QStringList entriesNotFollowed(const QString& Root)
{
    QStringList out;
    QDirIterator it(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString what = S_ISLNK(st.st_mode) ? QStringLiteral("link:") + QFile::symLinkTarget(path)
            : S_ISDIR(st.st_mode)          ? QStringLiteral("dir")
                                           : QStringLiteral("file");
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
            what += QStringLiteral("+setid");
        out << path.mid(Root.size() + 1) + u'=' + what;
    }
    out.sort();
    return out;
}

TEST_F(DirRestoreTest, LinksOfABackupFolderAreRestoredAsLinksNeverReadThrough)
{
    // Whoever can write the backup folder plants links to what root may
    // read: a file of a private folder, a setuid program, a folder, the
    // process's environment. Root restores into that account's folder: the
    // copies are links, as cp -a makes them; nothing is read through them.
    const QString priv = Work.filePath(QStringLiteral("private"));
    ASSERT_TRUE(WriteFileBytes(priv + QStringLiteral("/ledger.txt"), "the ledger"));
    ASSERT_TRUE(WriteFileBytes(priv + QStringLiteral("/su"), "#!/bin/sh\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(priv + QStringLiteral("/su")).constData(), 04755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(priv).constData(), 0700), 0);
    const QStringList links = { QStringLiteral("ledger.txt"), QStringLiteral("tools/su"),
        QStringLiteral("docs"), QStringLiteral("environ") };
    const QStringList targets = { priv + QStringLiteral("/ledger.txt"), priv + QStringLiteral("/su"), priv,
        QStringLiteral("/proc/self/environ") };
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("plain.txt")), "plain"));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("tools"))));
    for (int i = 0; i < links.size(); ++i)
        ASSERT_TRUE(QFile::link(targets[i], src(links[i])));
    ASSERT_TRUE(QDir().mkpath(Dst));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(Dst).constData(), 65534, 65534), 0);
    }

    const QStringList expected
        = { QStringLiteral("docs=link:") + priv, QStringLiteral("environ=link:/proc/self/environ"),
              QStringLiteral("ledger.txt=link:") + priv + QStringLiteral("/ledger.txt"),
              QStringLiteral("plain.txt=file"),
              QStringLiteral("tools/su=link:") + priv + QStringLiteral("/su"), QStringLiteral("tools=dir") };
    // The run's thread and the copy threads alike; a second run over the
    // first finds the links there and leaves them.
    for (const int workers : { 0, 3 }) {
        SCOPED_TRACE(workers);
        Options.CopyWorkers = workers;
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dst));
        Restore();
        EXPECT_EQ(entriesNotFollowed(Dst), expected);
        EXPECT_EQ(Run.RestoredCount(), 5) << Run.LogList.join(u'\n').toStdString();
        EXPECT_EQ(Run.ErrorCount(), 0) << Run.LogList.join(u'\n').toStdString();
        Run.Options.Overwrite = omNever;
        Host.ConfirmAnswers = { true };
        Restore();
        EXPECT_EQ(entriesNotFollowed(Dst), expected);
        EXPECT_EQ(Run.ErrorCount(), 0);
        Run.Options.Overwrite = omAlways;
    }

    // A medium that holds no links: an error line for each, the file
    // restored.
    QString noStick;
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32 }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            noStick = stick.Why();
            continue;
        }
        SCOPED_TRACE(stick.What());
        Run.SetTarget(stick.File(QStringLiteral("dst")));
        Host.ConfirmAnswers = { true };
        Restore();
        EXPECT_EQ(entriesNotFollowed(stick.File(QStringLiteral("dst"))),
            (QStringList { QStringLiteral("plain.txt=file"), QStringLiteral("tools=dir") }));
        EXPECT_EQ(Run.RestoredCount(), 1);
        EXPECT_EQ(Run.ErrorCount(), 4);
        EXPECT_EQ(Run.LogList.filter(QStringLiteral("holds no symbolic links")).size(), 4)
            << Run.LogList.join(u'\n').toStdString();
    }
    Run.SetTarget(Dst);
    if (!noStick.isEmpty())
        GTEST_SKIP() << "not on every stick: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, AFileSwappedForALinkDuringTheRunIsNotReadThroughIt)
{
    // The scan saw a file; by the time it is copied, a link to a private
    // file has taken its name. The copy opens no link: an error line, and
    // nothing of the private file in the destination.
    const QString priv = Work.filePath(QStringLiteral("private/ledger.txt"));
    ASSERT_TRUE(WriteFileBytes(priv, "the ledger"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("a.txt")), "a"));
    Options.CopyWorkers = 0;
    Host.OnFile = [&](int) {
        if (!QFileInfo(src(QStringLiteral("a.txt"))).isSymLink()) {
            QFile::remove(src(QStringLiteral("a.txt")));
            QFile::link(priv, src(QStringLiteral("a.txt")));
        }
    };
    Restore();
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("a.txt"))));
    EXPECT_EQ(Run.RestoredCount(), 0);
    EXPECT_EQ(Run.ErrorCount(), 1) << Run.LogList.join(u'\n').toStdString();
}

TEST_F(DirRestoreTest, AFifoInTheFolderIsAnErrorLineAndTheRunGoesOn)
{
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("a.txt")), "a"));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("z.txt")), "z"));
    TFifo fifo(src(QStringLiteral("m.txt.gz")));
    ASSERT_TRUE(fifo.Made());
    Restore();
    EXPECT_FALSE(fifo.Released()) << "the restore waited for a writer";
    EXPECT_EQ(Restored(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("z.txt") }));
    EXPECT_EQ(Run.ErrorCount(), 1);
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].second.value(0),
        QStringLiteral("Error restoring file: ") + src(QStringLiteral("m.txt.gz")));
    // The line names the file and says why.
    const QString line = Host.Details[0].second.value(1).trimmed();
    EXPECT_TRUE(line.startsWith(GetFileErrorText(ekError | errNotRegular, src(QStringLiteral("m.txt.gz")))))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("Not a regular file) (-> gunzip)"))) << line.toStdString();
}

class DirRestoreFormTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TScriptedDialogService Dialogs;
    TScopedDialogService Scope { &Dialogs };
    QString OldName = PrgName;

    void SetUp() override { PrgName = QStringLiteral("LvRestore"); }
    void TearDown() override { PrgName = OldName; }
};

TEST_F(DirRestoreFormTest, RestoreButtonRunsTheWholeDirectoryWithTheChosenHistoryMode)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    const QString dst = Work.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileAt(src + QStringLiteral("/a.txt"), "current", Noon(0)));
    ASSERT_TRUE(WriteFileAt(src + QStringLiteral("/a.txt.bak-1"), "last week", Noon(-7)));
    ASSERT_TRUE(WriteFileAt(src + QStringLiteral("/sub/b.txt"), "b", Noon(-7)));
    ASSERT_TRUE(WriteFileBytes(
        src + QStringLiteral("/sub/s.txt.enc"), SuiteWriter::Enc("secret", "pw", 1, Noon(-7), 0x20)));
    ASSERT_TRUE(SetMTime(src + QStringLiteral("/sub/s.txt.enc"), Noon(-7)));

    TMainForm form({ QStringLiteral("-dir"), QStringLiteral("-path:") + src });
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.rbDirs->isChecked());
    form.edFolder->setCurrentText(src);
    form.cbTarget->setCurrentText(dst);
    form.cbSubdirs->setChecked(true);
    form.rbBakUse->click();
    EXPECT_TRUE(form.dtpBakDate->isEnabled());
    EXPECT_TRUE(form.edtBakSuffix->isEnabled());
    form.dtpBakDate->setDate(Today.addDays(-1));
    // Create the destination; skip the encrypted file.
    Dialogs.MessageAnswers = { mrYes };
    Dialogs.PasswordAnswers = { { mrYes, QString() } };
    form.btRestore->click();

    EXPECT_EQ(ReadFileBytes(dst + QStringLiteral("/a.txt")), "last week");
    EXPECT_EQ(ReadFileBytes(dst + QStringLiteral("/sub/b.txt")), "b");
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/sub/s.txt")));
    ASSERT_EQ(Dialogs.Passwords.size(), 1u);
    EXPECT_TRUE(Dialogs.Passwords[0].Skip);
    ASSERT_GE(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("Destination directory not found - create?"));
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("2 of 4 files restored"));
    EXPECT_FALSE(form.Run().Restoring());
    EXPECT_EQ(form.btRestore->text(), QStringLiteral("Restore"));
}

TEST_F(DirRestoreTest, AWholeDirectoryKeepsModesUserAttributesAndTimesOfFilesAndFolders)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("bin/run.sh")), "#!/bin/sh\n", Noon(-3)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("private/notes.txt")), "notes", Noon(-4)));
    ASSERT_EQ(ExtAttrs::Write(src(QStringLiteral("bin/run.sh")), QStringLiteral("user.origin"), "build"), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("bin/run.sh"))).constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("private/notes.txt"))).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("private"))).constData(), 0700), 0);
    ASSERT_TRUE(SetFolderTime(src(QStringLiteral("private")), Noon(-10)));
    // A read-only folder gets its mode and time after its files have their
    // names (they wait for them together).
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("ro/f.txt")), "f", Noon(-5)));
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("ro"))).constData(), 0555), 0);
    ASSERT_TRUE(SetFolderTime(src(QStringLiteral("ro")), Noon(-11)));
    Restore();
    struct stat ro { };
    EXPECT_EQ(::stat(QFile::encodeName(dst(QStringLiteral("ro"))).constData(), &ro), 0);
    EXPECT_EQ(ro.st_mode & 07777, 0555u);
    EXPECT_EQ(ro.st_mtim.tv_sec, Noon(-11));
    for (const QString& d : { src(QStringLiteral("ro")), dst(QStringLiteral("ro")) })
        ::chmod(QFile::encodeName(d).constData(), 0755);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("ro/f.txt"))), "f");
    EXPECT_EQ(Run.RestoredCount(), 3);
    const auto mode = [](const QString& Path) {
        struct stat st { };
        return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode(dst(QStringLiteral("bin/run.sh"))), 0750u);
    EXPECT_EQ(mode(dst(QStringLiteral("private/notes.txt"))), 0600u);
    EXPECT_EQ(mode(dst(QStringLiteral("private"))), 0700u);
    EXPECT_EQ(MTime(dst(QStringLiteral("bin/run.sh"))), Noon(-3));
    EXPECT_EQ(MTime(dst(QStringLiteral("private"))), Noon(-10));
    QByteArray v;
    EXPECT_EQ(ExtAttrs::Read(dst(QStringLiteral("bin/run.sh")), QStringLiteral("user.origin"), v), 0);
    EXPECT_EQ(v, QByteArray("build"));
}

TEST_F(DirRestoreTest, ALocalDiskTakesTheTimesWithoutALookBack)
{
    // A disk that keeps every time is not asked again, on the run's own
    // thread nor with copy threads; the times are there all the same.
    SafeTree::TFolderRef work;
    ASSERT_EQ(SafeTree::OpenFolder(QFile::encodeName(Work.path()), work), 0);
    if (TimeKeepingOf(work) != FileTimes::TKeeping::Exact)
        GTEST_SKIP() << "the temporary folder is on no local disk file system";
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("d%1/f%2.txt").arg(i % 2).arg(i)), "data", Noon(-i)));
    for (const int workers : { 0, 2 }) {
        SCOPED_TRACE(workers);
        TSkipHost host;
        host.ConfirmAnswers = { true };
        TRestoreRun run(host);
        const QString target = Work.filePath(QStringLiteral("out%1").arg(workers));
        ASSERT_TRUE(QDir().mkpath(target));
        run.SetTarget(target);
        TDirRestoreOptions options;
        options.CopyWorkers = workers;
        const std::uint64_t before = TimeReadBackCount();
        run.StartLog();
        TDirRestore(run, options, nullptr).RestoreDirectory(Src);
        run.SetRestoring(false);
        EXPECT_EQ(run.RestoredCount(), 6);
        EXPECT_EQ(TimeReadBackCount(), before);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(MTime(target + QStringLiteral("/d%1/f%2.txt").arg(i % 2).arg(i)), Noon(-i)) << i;
    }
}

TEST_F(DirRestoreTest, TheRunLogIsWrittenAsTheRunGoes)
{
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(
            WriteFileAt(src(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))), "x", Noon(-5)));
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    ASSERT_TRUE(WriteFileBytes(Run.LogName, "the last run's log\n"));
    auto fileLines
        = [&] { return QString::fromUtf8(ReadFileBytes(Run.LogName)).split(u'\n', Qt::SkipEmptyParts); };
    auto restoreLines
        = [&] { return fileLines().filter(QRegularExpression(QStringLiteral("^Restore: "))).size(); };
    // A paused run's log shows every file started so far, and so does a
    // stopped one's before the run has saved anything: every file done,
    // each once it has its name. The file that is being restored when the
    // stop comes (its name shown) has none yet, nor its line.
    qsizetype whilePaused = -1;
    qsizetype afterStop = -1;
    Host.OnFile = [&](int Index) {
        if (Index == 10) {
            Run.SetPaused(true);
            QTimer::singleShot(0, [&] {
                whilePaused = restoreLines();
                Run.SetPaused(false);
            });
        } else if (Index == 30) {
            Run.RequestStop();
            afterStop = restoreLines();
        }
    };
    Restore();
    EXPECT_EQ(whilePaused, 11);
    EXPECT_EQ(afterStop, 30);
    ASSERT_TRUE(Run.SaveLog());
    const QStringList lines = fileLines();
    EXPECT_EQ(lines, Run.LogList);
    EXPECT_FALSE(lines.contains(QStringLiteral("the last run's log")));
    EXPECT_TRUE(lines.value(1).startsWith(QStringLiteral("  ==> Start: ")));
    // Stopped: the log says so at its end.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral(" files restored (No errors)")))
        << lines[lines.size() - 2].toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("The restore was stopped before it was complete."));
}

TEST_F(DirRestoreTest, AFailedOrStoppedFileLeavesNothingUnderItsNameWhicheverWayFilesAreMade)
{
    // Files get no name until complete where the file system allows it, a
    // hidden one where it does not; the outcome is the same.
    const QByteArray big = MixedData(3 << 20, 7);
    QByteArray damaged = SuiteWriter::Gz(MixedData(200000, 3), "b.txt", Noon(-2));
    damaged.chop(damaged.size() / 2);
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "a", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("b.txt.gz")), damaged, Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("c.txt")), "new c", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("d.txt")), "new d", Noon(-2)));
    ASSERT_TRUE(
        WriteFileAt(src(QStringLiteral("e.txt.gz")), SuiteWriter::Gz(big, "e.txt", Noon(-2)), Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/f.txt")), QByteArray(100000, 'f'), Noon(-2)));
    Run.Options.Overwrite = omOlder;
    for (const TUnnamedLinkCase& c : UnnamedLinkCases) {
        SCOPED_TRACE(c.What);
        const TUnnamedLinkScope link(c.Link);
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        // c.txt is older than its backup and replaced; d.txt is newer and kept.
        ASSERT_TRUE(WriteFileAt(dst(QStringLiteral("c.txt")), "old c", Noon(-3)));
        ASSERT_TRUE(WriteFileAt(dst(QStringLiteral("d.txt")), "own d", Noon(-1)));
        // The big file is stopped half-way.
        Host.Files.clear();
        Host.ConfirmAnswers = { true };
        Host.OnPosition = [&](int Percent) {
            if (Percent > 0 && Percent < 100 && Host.Files.last().endsWith(QStringLiteral("e.txt")))
                Run.RequestStop();
        };
        Restore();
        Host.OnPosition = nullptr;
        EXPECT_EQ(Restored(),
            (QStringList { QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt") }));
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("c.txt"))), "new c");
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("d.txt"))), "own d");
        // The damaged file and the stopped one.
        EXPECT_EQ(Run.ErrorCount(), 2) << Run.LogList.join(u'\n').toStdString();

        // A full disk, here the limit of a file's size.
        {
            ScopedFileSizeLimit limit(65536);
            Host.ConfirmAnswers = { true };
            Restore(Src + QStringLiteral("/sub"));
        }
        EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("f.txt"))));
        EXPECT_EQ(Run.ErrorCount(), 1);
        EXPECT_EQ(AllEntries(Dst),
            (QStringList { QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt") }));
    }
}

// The files of Dir below it, relative, with their content, sorted.
QStringList TreeWithContents(const QString& Dir)
{
    QStringList out;
    QDirIterator it(Dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << path.mid(Dir.size() + 1) + u'=' + QString::fromLatin1(ReadFileBytes(path).toHex());
    }
    out.sort();
    return out;
}

// What a run showed: the log without its start lines, the files shown, the
// errors and the counts.
struct TRunRecord {
    QStringList Log;
    QStringList Files;
    QStringList Errors;
    int Restored = 0;
    int Processed = 0;
    int ErrorCount = 0;
    std::int64_t Bytes = 0;
    QStringList Tree;
};

TEST_F(DirRestoreTest, SmallFilesCopiedBesideTheRunLogExactlyAsARunWithoutHelpers)
{
    // Many small plain files in folders the run makes, between them what the
    // run's own thread restores: an archive, an encrypted file, a file too
    // large for the helpers (one above the worker's inline size is theirs),
    // a second file of one name, a FIFO whose copy fails, and a folder that
    // is there already with a file that is kept.
    for (const char* sub : { "a", "b", "b/c" })
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(WriteFileAt(
                src(QStringLiteral("%1/f%2.txt").arg(QLatin1String(sub)).arg(i, 2, 10, QLatin1Char('0'))),
                QByteArray("file ") + sub + QByteArray::number(i), Noon(-2)));
    ASSERT_TRUE(WriteFileAt(
        src(QStringLiteral("a/f10.txt.gz")), SuiteWriter::Gz("packed", "f10.txt", Noon(-1)), Noon(-1)));
    ASSERT_TRUE(
        WriteFileAt(src(QStringLiteral("a/g.txt.gz")), SuiteWriter::Gz("g", "g.txt", Noon(-1)), Noon(-1)));
    ASSERT_TRUE(WriteFileBytes(
        src(QStringLiteral("b/f20.dat.enc")), SuiteWriter::Enc("secret", "right", 3, Noon(-2), 0x20)));
    ASSERT_TRUE(
        WriteFileAt(src(QStringLiteral("b/f30big.bin")), MixedData(WorkerInlineLimit + 1, 5), Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("b/f31huge.bin")), MixedData(PoolFileLimit + 1, 6), Noon(-2)));
    TFifo fifo(src(QStringLiteral("b/c/m.txt")));
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("old/k.txt")), "new k", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("old/n.txt")), "new n", Noon(-2)));
    Run.Options.Overwrite = omNever;
    Host.Answer = [](const QString&) -> std::optional<QString> { return QStringLiteral("right"); };

    const auto runWith = [&](int Workers) {
        TRunRecord r;
        EXPECT_TRUE(QDir(Dst).removeRecursively());
        EXPECT_TRUE(WriteFileAt(dst(QStringLiteral("old/k.txt")), "own k", Noon(-1)));
        Host.ConfirmAnswers = { true };
        Host.Files.clear();
        Options.CopyWorkers = Workers;
        Restore();
        r.Log = Run.LogList.mid(2);
        r.Files = Host.Files;
        r.Errors = Run.ErrorList;
        r.Restored = Run.RestoredCount();
        r.Processed = Run.ProcessedCount();
        r.ErrorCount = Run.ErrorCount();
        r.Bytes = Run.RestoredBytes();
        r.Tree = TreeWithContents(Dst);
        return r;
    };
    const TRunRecord alone = runWith(0);
    const TRunRecord pooled = runWith(3);

    EXPECT_EQ(pooled.Log, alone.Log);
    EXPECT_EQ(pooled.Files, alone.Files);
    EXPECT_EQ(pooled.Errors, alone.Errors);
    EXPECT_EQ(pooled.Restored, alone.Restored);
    EXPECT_EQ(pooled.Processed, alone.Processed);
    EXPECT_EQ(pooled.ErrorCount, alone.ErrorCount);
    EXPECT_EQ(pooled.Bytes, alone.Bytes);
    EXPECT_EQ(pooled.Tree, alone.Tree);
    // The run went as intended: the FIFO failed, the kept file and the
    // second f10.txt were not overwritten, everything else is there.
    EXPECT_FALSE(fifo.Released()) << "the restore waited for a writer";
    EXPECT_EQ(alone.ErrorCount, 1);
    EXPECT_EQ(alone.Log.filter(QStringLiteral("An existing file was not overwritten")).size(), 2);
    EXPECT_EQ(alone.Restored, 125);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("old/k.txt"))), "own k");
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("b/f20.dat"))), "secret");
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a/f10.txt"))), "file a10");
}

TEST_F(DirRestoreTest, HelpersStopAndPauseBetweenFilesLeavingEveryStartedFileCompleteAndLogged)
{
    const int count = 300;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("s/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))),
            QByteArray(100 + i, char('a' + i % 26)), Noon(-2)));
    Options.CopyWorkers = 3;
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    const auto restoreLines = [&] {
        return QString::fromUtf8(ReadFileBytes(Run.LogName))
            .split(u'\n', Qt::SkipEmptyParts)
            .filter(QRegularExpression(QStringLiteral("^Restore: ")))
            .size();
    };
    // Every file below dst/s is complete, and nothing else is there.
    const auto completeFiles = [&] {
        int n = 0;
        for (const QString& name : AllEntries(dst(QStringLiteral("s")))) {
            EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
            if (ReadFileBytes(dst(QStringLiteral("s/") + name))
                == ReadFileBytes(src(QStringLiteral("s/") + name)))
                ++n;
            else
                ADD_FAILURE() << "incomplete: " << name.toStdString();
        }
        return n;
    };
    qsizetype linesWhilePaused = -1;
    int filesWhilePaused = -1;
    Host.OnFile = [&](int Index) {
        if (Index == 50) {
            Run.SetPaused(true);
            // Well after the run has reached its pause.
            QTimer::singleShot(200, [&] {
                linesWhilePaused = restoreLines();
                filesWhilePaused = completeFiles();
                Run.SetPaused(false);
            });
        } else if (Index == 150) {
            Run.RequestStop();
        }
    };
    Restore();
    EXPECT_GE(linesWhilePaused, 51);
    EXPECT_EQ(filesWhilePaused, linesWhilePaused);
    ASSERT_TRUE(Run.SaveLog());
    const int files = completeFiles();
    EXPECT_GE(files, 151);
    EXPECT_LT(files, count);
    EXPECT_EQ(restoreLines(), files);
    EXPECT_EQ(Run.RestoredCount(), files);
    EXPECT_EQ(Run.ErrorCount(), 0);
    ASSERT_GE(Run.LogList.size(), 2);
    EXPECT_EQ(Run.LogList[Run.LogList.size() - 2],
        QStringLiteral("%1 of %2 files restored (No errors)").arg(files).arg(count));
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("The restore was stopped before it was complete."));
}

TEST_F(DirRestoreTest, TheRunServesItsEventsWhileHelpersCopyASlowSourceAndPauseAndStopHoldTheQueue)
{
    // Files of 2 MiB that the helpers read as from a slow stick: the probe
    // holds each helper 120 ms after every MiB (about 8 MB/s). The run's
    // own thread keeps a 10 ms timer. Once three files have begun, a tick
    // pauses the run for 30 ticks; once six have begun, a tick stops it.
    const int count = 12;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("s/f%1.bin").arg(i, 2, 10, QLatin1Char('0'))),
            MixedData(2 << 20, i), Noon(-2)));
    Options.CopyWorkers = 3;
    std::mutex lock;
    int begun = 0;
    int begunWhilePaused = 0;
    int begunAfterStop = 0;
    int blocksAfterStop = 0;
    bool paused = false;
    bool stopped = false;
    TCopyPoolProbe probe;
    probe.OnBegin = [&](const QString&) {
        std::lock_guard<std::mutex> l(lock);
        ++begun;
        if (paused)
            ++begunWhilePaused;
        if (stopped)
            ++begunAfterStop;
    };
    probe.OnBlock = [&](const QString&, std::int64_t) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (stopped)
                ++blocksAfterStop;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
    SetCopyPoolProbe(&probe);
    struct TProbeScope {
        ~TProbeScope() { SetCopyPoolProbe(nullptr); }
    } probeScope;

    int ticks = 0;
    int pausedAt = -1;
    bool resumed = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        int n = 0;
        {
            std::lock_guard<std::mutex> l(lock);
            n = begun;
        }
        // The flags change where no file can begin: after a pause or stop
        // is given, before a resume is.
        if (pausedAt < 0 && n >= 3) {
            pausedAt = ticks;
            Run.SetPaused(true);
            std::lock_guard<std::mutex> l(lock);
            paused = true;
        } else if (pausedAt >= 0 && !resumed && ticks - pausedAt >= 30) {
            resumed = true;
            {
                std::lock_guard<std::mutex> l(lock);
                paused = false;
            }
            Run.SetPaused(false);
        } else if (resumed && !stopped && n >= 6) {
            Run.RequestStop();
            std::lock_guard<std::mutex> l(lock);
            stopped = true;
        }
    });
    timer.start();
    Restore();
    timer.stop();

    // The ticks paused, resumed and stopped the run while its helpers
    // copied: a run that waited for its helpers would tick only after them.
    // (How long a tick waits is the machine's business, not the run's.)
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(stopped);
    EXPECT_GE(ticks, 35);
    // No queued file began while the run was paused nor after the stop, and
    // each file being copied noticed the stop at its next step.
    EXPECT_EQ(begunWhilePaused, 0);
    EXPECT_EQ(begunAfterStop, 0);
    EXPECT_LE(blocksAfterStop, 3);
    EXPECT_LT(begun, count);
    // What is there is complete and counted; nothing half written.
    int complete = 0;
    for (const QString& name : AllEntries(dst(QStringLiteral("s")))) {
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
        EXPECT_EQ(
            ReadFileBytes(dst(QStringLiteral("s/") + name)), ReadFileBytes(src(QStringLiteral("s/") + name)))
            << name.toStdString();
        ++complete;
    }
    EXPECT_EQ(Run.RestoredCount(), complete);
    EXPECT_LT(complete, count);
}

TEST_F(DirRestoreTest, AStopFromASlowSourceWaitsForSmallStepsOnlyWithCopyThreads)
{
    // The source gives each thread 2 MB/s (a slow stick); every step of a
    // file's data waits as long as reading it would. Once 3 MiB are read,
    // a tick stops the run: what the threads read after that (their steps
    // in flight, and any begun later) stays small, because the steps have
    // become small. The amount is the measure, not the time: a busy machine
    // makes the steps only smaller.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("s/f%1.bin").arg(i)), MixedData(2 << 20, i), Noon(-2)));
    Options.CopyWorkers = 3;
    std::mutex lock;
    std::map<std::thread::id, std::int64_t> inFlight;
    std::int64_t read = 0;
    std::int64_t afterStop = 0;
    bool stopped = false;
    const std::function<void(std::int64_t)> slowSource = [&](std::int64_t Bytes) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (stopped)
                afterStop += Bytes;
            else
                inFlight[std::this_thread::get_id()] = Bytes;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(Bytes / 2));
        std::lock_guard<std::mutex> l(lock);
        inFlight[std::this_thread::get_id()] = 0;
        read += Bytes;
    };
    SetCopyStepHook(&slowSource);
    struct THookScope {
        ~THookScope() { SetCopyStepHook(nullptr); }
    } hookScope;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        std::lock_guard<std::mutex> l(lock);
        if (stopped || read < (3 << 20))
            return;
        Run.RequestStop();
        stopped = true;
        for (const auto& [thread, bytes] : inFlight)
            afterStop += bytes;
    });
    timer.start();
    Restore();
    timer.stop();
    ASSERT_TRUE(stopped);
    // Three threads, each with at most a step of what it reads in a tenth
    // of a second (200 kB); without smaller steps a MiB each.
    EXPECT_LE(afterStop, 3 * (256 << 10));
    EXPECT_LT(Run.RestoredCount(), 8);
    for (const QString& name : AllEntries(dst(QStringLiteral("s"))))
        EXPECT_EQ(
            ReadFileBytes(dst(QStringLiteral("s/") + name)), ReadFileBytes(src(QStringLiteral("s/") + name)))
            << name.toStdString();
}

// The two destinations that fold case: the simulation on this machine's
// file system, and a real exFAT image through exfat-fuse where the machine
// can mount one (null otherwise: Why says why).
struct TFoldingMedium {
    const char* What;
    std::unique_ptr<TCaseFoldingScope> Simulation;
    std::unique_ptr<TStickMount> Stick;
};

std::vector<TFoldingMedium> FoldingMedia(QString& Why)
{
    std::vector<TFoldingMedium> media;
    media.push_back({ "simulated", std::make_unique<TCaseFoldingScope>(), nullptr });
    auto stick = std::make_unique<TStickMount>();
    if (stick->Mounted())
        media.push_back({ "exFAT through FUSE", nullptr, std::move(stick) });
    else
        Why = stick->Why();
    return media;
}

TEST_F(DirRestoreTest, CaseTwinsKeepTheSequentialOutcomeInEveryRunOnACaseFoldingDestination)
{
    // Of P07.txt and p07.txt (and of the top-level T.txt and t.txt) the
    // first keeps its name and data and the second is an error line: into a
    // new or an existing folder, with the copy threads or without, whatever
    // the overwrite rule. The second is never taken for an older version of
    // itself, neither replacing the first nor kept as a user's file.
    const int pairs = 10;
    for (int i = 0; i < pairs; ++i) {
        const QString n = QStringLiteral("%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("s/P") + n), "upper " + n.toUtf8(), Noon(-2)));
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("s/p") + n), "lower " + n.toUtf8(), Noon(-2)));
    }
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("T.txt")), "upper T", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("t.txt")), "lower t", Noon(-2)));
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    for (TFoldingMedium& medium : media) {
        // Only one medium at a time.
        std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest
            = medium.Stick ? medium.Stick->File(QStringLiteral("dst")) : Work.filePath(QStringLiteral("dst"));
        Run.SetTarget(dest);
        for (const bool existing : { false, true }) {
            for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
                std::optional<TRunRecord> alone;
                for (const int workers : { 0, 3 }) {
                    SCOPED_TRACE(std::string(medium.What) + (existing ? ", existing folder" : ", new folder")
                        + ", rule " + std::to_string(int(rule)) + ", threads " + std::to_string(workers));
                    ASSERT_TRUE(QDir(dest).removeRecursively());
                    if (existing) {
                        ASSERT_TRUE(QDir().mkpath(dest));
                    }
                    Host.ConfirmAnswers = { true };
                    Run.Options.Overwrite = rule;
                    Options.CopyWorkers = workers;
                    Restore();
                    TRunRecord r;
                    r.Log = Run.LogList.mid(2);
                    r.Errors = Run.ErrorList;
                    r.Restored = Run.RestoredCount();
                    r.ErrorCount = Run.ErrorCount();
                    r.Tree = TreeWithContents(dest);
                    EXPECT_EQ(r.Restored, pairs + 1);
                    EXPECT_EQ(r.ErrorCount, pairs + 1);
                    EXPECT_FALSE(
                        r.Log.contains(QStringLiteral("   => An existing file was not overwritten")));
                    // Each error names the file the second one lands on.
                    EXPECT_EQ(r.Errors.filter(QStringLiteral("/T.txt\", a file of this run")).size(), 1);
                    EXPECT_EQ(r.Errors.filter(QStringLiteral(", a file of this run")).size(), pairs + 1);
                    EXPECT_TRUE(r.Errors.contains(
                        QStringLiteral("Error restoring file: ") + src(QStringLiteral("t.txt"))));
                    EXPECT_TRUE(r.Errors.contains(
                        QStringLiteral("Error restoring file: ") + src(QStringLiteral("s/p03.txt"))));
                    EXPECT_EQ(
                        AllEntries(dest), (QStringList { QStringLiteral("T.txt"), QStringLiteral("s") }));
                    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/T.txt")), QByteArray("upper T"));
                    const QStringList entries = AllEntries(dest + QStringLiteral("/s"));
                    EXPECT_EQ(entries.size(), pairs);
                    for (const QString& e : entries) {
                        EXPECT_TRUE(e.startsWith(u'P')) << e.toStdString();
                        EXPECT_EQ(
                            ReadFileBytes(dest + QStringLiteral("/s/") + e), "upper " + e.mid(1).toUtf8());
                    }
                    // The threads change nothing of what a run does and says.
                    if (!alone) {
                        alone = r;
                    } else {
                        EXPECT_EQ(r.Log, alone->Log);
                        EXPECT_EQ(r.Errors, alone->Errors);
                        EXPECT_EQ(r.Tree, alone->Tree);
                    }
                }
            }
        }
        Run.SetTarget(Dst);
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, CaseTwinsOfAZipArchiveKeepTheSequentialOutcomeOnACaseFoldingDestination)
{
    // X.TXT and x.txt, d/k and D/k: the first of each keeps its name and
    // data, the second is an error, whatever the rule.
    const QString zip = Work.filePath(QStringLiteral("twins.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                          "for n, d in (('X.TXT', b'X'), ('x.txt', b'x'), ('d/k', b'dk'), "
                                          "('D/k', b'Dk')):\n"
                                          "    z.writestr(zipfile.ZipInfo(n, (2023, 11, 1, 10, 0, 0)), d)\n"
                                          "z.close()\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    for (TFoldingMedium& medium : media) {
        std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest
            = medium.Stick ? medium.Stick->File(QStringLiteral("dst")) : Work.filePath(QStringLiteral("dst"));
        Run.SetTarget(dest);
        for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
            SCOPED_TRACE(std::string(medium.What) + ", rule " + std::to_string(int(rule)));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            Host.ConfirmAnswers = { true };
            Run.Options.Overwrite = rule;
            Restore(zip);
            EXPECT_EQ(Run.RestoredCount(), 2);
            EXPECT_EQ(Run.ErrorCount(), 2);
            EXPECT_EQ(Run.ErrorList.value(0),
                QStringLiteral("Error restoring file: ") + zip + QStringLiteral(":x.txt"));
            EXPECT_EQ(Run.ErrorList.value(2),
                QStringLiteral("Error restoring file: ") + zip + QStringLiteral(":D/k"));
            EXPECT_TRUE(Run.ErrorList.value(1).contains(QStringLiteral("X.TXT")))
                << Run.ErrorList.value(1).toStdString();
            EXPECT_EQ(TreeWithContents(dest),
                (QStringList { QStringLiteral("X.TXT=") + QString::fromLatin1(QByteArray("X").toHex()),
                    QStringLiteral("d/k=") + QString::fromLatin1(QByteArray("dk").toHex()) }));
        }
        Run.SetTarget(Dst);
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, EntriesOfOneNameInAZipArchiveNeverReplaceEachOther)
{
    // Python's zipfile writes two entries of one name: the first keeps its
    // data, the second is an error line, whatever the rule.
    const QString zip = Work.filePath(QStringLiteral("same.zip"));
    const QString script
        = QStringLiteral("import sys, warnings, zipfile\n"
                         "warnings.simplefilter('ignore')\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                         "for n, d in (('a.txt', b'first'), ('b.txt', b'b'), ('a.txt', b'second')):\n"
                         "    z.writestr(zipfile.ZipInfo(n, (2023, 11, 1, 10, 0, 0)), d)\n"
                         "z.close()\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);
    for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
        SCOPED_TRACE("rule " + std::to_string(int(rule)));
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        Host.ConfirmAnswers = { true };
        Run.Options.Overwrite = rule;
        Restore(zip);
        EXPECT_EQ(Run.RestoredCount(), 2);
        EXPECT_EQ(Run.ErrorCount(), 1);
        EXPECT_EQ(Run.ErrorList.value(0),
            QStringLiteral("Error restoring file: ") + zip + QStringLiteral(":a.txt"));
        EXPECT_TRUE(Run.ErrorList.value(1).contains(QStringLiteral("an earlier entry of the archive")))
            << Run.ErrorList.value(1).toStdString();
        EXPECT_EQ(TreeWithContents(Dst),
            (QStringList { QStringLiteral("a.txt=") + QString::fromLatin1(QByteArray("first").toHex()),
                QStringLiteral("b.txt=") + QString::fromLatin1(QByteArray("b").toHex()) }));
    }
}

TEST_F(DirRestoreTest, CaseTwinsAreFoundAfterAFirstNameWithLettersTheMediumMayNotPair)
{
    // The first file of each folder has a letter that Qt pairs with an
    // upper-case one and the medium may not (long s, Georgian, a title-case
    // letter, turned a): IMG1.JPG and img1.jpg after it are still one name
    // there, from a folder and from a zip archive.
    const QString firsts[] = { QStringLiteral("0\u017f.txt"), QStringLiteral("0\u10d0\u10d1.txt"),
        QStringLiteral("0\u01c5.txt"), QStringLiteral("0\u0250.txt") };
    const int n = int(std::size(firsts));
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                         "for n in sys.argv[2:]:\n"
                         "    z.writestr(zipfile.ZipInfo(n, (2023, 11, 1, 10, 0, 0)), n.encode())\n"
                         "z.close()\n");
    const QString zip = Work.filePath(QStringLiteral("twins.zip"));
    QStringList names;
    QStringList tree;
    for (int i = 0; i < n; ++i) {
        const QString d = QStringLiteral("g%1/").arg(i);
        for (const QString& name :
            { d + firsts[i], d + QStringLiteral("IMG1.JPG"), d + QStringLiteral("img1.jpg") }) {
            ASSERT_TRUE(WriteFileAt(src(name), name.toUtf8(), Noon(-2)));
            names << name;
        }
        for (const QString& kept : { d + firsts[i], d + QStringLiteral("IMG1.JPG") })
            tree << kept + u'=' + QString::fromLatin1(kept.toUtf8().toHex());
    }
    tree.sort();
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"), QStringList { QStringLiteral("-c"), script, zip } + names), 0);
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    for (TFoldingMedium& medium : media) {
        std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        for (const bool fromZip : { false, true }) {
            SCOPED_TRACE(std::string(medium.What) + (fromZip ? ", zip" : ", folder"));
            const QString dest = medium.Stick ? medium.Stick->File(QStringLiteral("dst"))
                                              : Work.filePath(QStringLiteral("dst"));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            Run.SetTarget(dest);
            Host.ConfirmAnswers = { true };
            Restore(fromZip ? zip : QString());
            EXPECT_EQ(Run.RestoredCount(), 2 * n);
            EXPECT_EQ(Run.ErrorCount(), n);
            for (int i = 0; i < n; ++i) {
                const QString second = QStringLiteral("g%1/img1.jpg").arg(i);
                EXPECT_EQ(std::count_if(Run.ErrorList.begin(), Run.ErrorList.end(),
                              [&](const QString& line) { return line.endsWith(second); }),
                    1)
                    << Run.ErrorList.join(u'\n').toStdString();
            }
            QStringList found = TreeWithContents(dest);
            found.sort();
            EXPECT_EQ(found, tree);
            Run.SetTarget(Dst);
        }
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, AStickThroughFuseGetsTheTimesALocalDiskGets)
{
    // exfat-fuse and fusefat ignore a change of the modification time
    // alone, fusefat gives a renamed file the current time and, outside UTC,
    // shifts every time it is given by the zone's offset: files,
    // unpacked files, entries of a zip archive and folders restored to such
    // sticks keep the times they get on a local disk (to the second, which
    // is what the sticks keep).
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "plain", Noon(-3)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/b.txt")), "deeper", Noon(-4)));
    ASSERT_TRUE(SetFolderTime(src(QStringLiteral("sub")), Noon(-5)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("c.txt")), "packed", Noon(-6)));
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { src(QStringLiteral("c.txt")) }), 0);
    const QString zip = Work.filePath(QStringLiteral("arc.zip"));
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                         "z.writestr(zipfile.ZipInfo('e/z.txt', (2022, 3, 4, 5, 6, 8)), b'Z')\n"
                         "z.writestr(zipfile.ZipInfo('e/', (2021, 1, 2, 3, 4, 6)), b'')\n"
                         "z.close()\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip }), 0);
    const auto times = [](const QString& Root) {
        QStringList out;
        QDirIterator it(Root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out << path.mid(Root.size() + 1) + u'=' + QString::number(MTime(path));
        }
        out.sort();
        return out;
    };
    // fusefat keeps no modes: what it cannot set is no concern here.
    const auto expectTimesKept = [&](bool Fat) {
        const QStringList errors = Run.ErrorList.filter(QStringLiteral("   "));
        for (const QString& e : errors)
            EXPECT_TRUE(Fat && e.contains(QStringLiteral("Attributes could not be set"))) << e.toStdString();
    };
    QString noStick;
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32, TStickFs::Fat32InZone }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            noStick = stick.Why();
            continue;
        }
        for (const int workers : { 0, 3 }) {
            SCOPED_TRACE(std::string(stick.What()) + ", threads " + std::to_string(workers));
            Options.CopyWorkers = workers;
            QStringList local;
            for (const QString& dest : { dst(QStringLiteral("local")), stick.File(QStringLiteral("dst")) }) {
                ASSERT_TRUE(QDir(dest).removeRecursively());
                Run.SetTarget(dest);
                Host.ConfirmAnswers = { true, true };
                Restore();
                expectTimesKept(fs != TStickFs::Exfat);
                Restore(zip);
                expectTimesKept(fs != TStickFs::Exfat);
                const QStringList got = times(dest);
                if (local.isEmpty()) {
                    local = got;
                    EXPECT_EQ(local.size(), 6) << local.join(u' ').toStdString();
                    EXPECT_TRUE(local.contains(QStringLiteral("a.txt=") + QString::number(Noon(-3))));
                } else {
                    EXPECT_EQ(got, local);
                }
            }
        }
    }
    Run.SetTarget(Dst);
    if (!noStick.isEmpty())
        GTEST_SKIP() << "not on every stick: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, AFileThatAppearsAfterTheLookIsNeverReplaced)
{
    // Another program creates the file between the run's look at the target
    // and the commit: into an existing folder (an atomic no-replace rename
    // there), and into a new folder on destinations without one, where the
    // commit checks and renames in two steps.
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "restored", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/b.txt")), "restored", Noon(-2)));
    // The other program may find the name taken and fail (an ordinary
    // account cannot write into the empty file that holds a name during a
    // commit in two steps): then the restore's file is there, else its own.
    bool written = false;
    const auto foreign = [&](const QString& Path) {
        written = QProcess::execute(QStringLiteral("/bin/sh"),
                      { QStringLiteral("-c"), QStringLiteral("printf foreign > \"$1\""), QStringLiteral("sh"),
                          Path })
            == 0;
    };
    const auto expectForeignKept = [&](const QString& Dest, const QString& Name) {
        EXPECT_EQ(
            ReadFileBytes(Dest + u'/' + Name), written ? QByteArray("foreign") : QByteArray("restored"));
        EXPECT_EQ(Run.ErrorCount(), written ? 1 : 0);
        EXPECT_EQ(Run.RestoredCount(), written ? 1 : 2);
    };
    for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
        SCOPED_TRACE(int(rule));
        Run.Options.Overwrite = rule;
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dst));
        // The run shows the file's name once it found no target there.
        Host.OnFile = [&](int Index) {
            if (Host.Files.value(Index) == dst(QStringLiteral("a.txt")))
                foreign(dst(QStringLiteral("a.txt")));
        };
        Restore();
        Host.OnFile = nullptr;
        EXPECT_TRUE(written);
        expectForeignKept(Dst, QStringLiteral("a.txt"));
    }
    Run.Options.Overwrite = omAlways;
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    for (TFoldingMedium& medium : media) {
        std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest
            = medium.Stick ? medium.Stick->File(QStringLiteral("dst")) : Work.filePath(QStringLiteral("dst"));
        Run.SetTarget(dest);
        for (const int workers : { 0, 3 }) {
            SCOPED_TRACE(std::string(medium.What) + ", threads " + std::to_string(workers));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            Options.CopyWorkers = workers;
            Host.ConfirmAnswers = { true };
            const TCommitProbeScope probe([&](int, const QByteArray& Name) {
                if (Name == "b.txt")
                    foreign(dest + QStringLiteral("/sub/b.txt"));
            });
            written = false;
            Restore();
            // Root and the stick let the other program write.
            if (::geteuid() == 0 || medium.Stick) {
                EXPECT_TRUE(written);
            }
            expectForeignKept(dest, QStringLiteral("sub/b.txt"));
        }
        Run.SetTarget(Dst);
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

TEST_F(DirRestoreTest, TheCleanUpOfEmptyFoldersNeverFollowsAFolderSwappedForALink)
{
    // The run made a/b and a/c and left them empty. As it starts to remove
    // them, "a" is swapped for a link to a folder outside the destination
    // that holds a "b" and a "c" of its own, read-only. Nothing outside is
    // removed nor made writable, and the link stays.
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("a/b"))));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("a/c"))));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("top.txt")), "t", Noon(-2)));
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/b")));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/c/mine.txt"), "mine"));
    for (const char* d : { "/b", "/c" })
        ASSERT_EQ(::chmod(QFile::encodeName(outside + QLatin1String(d)).constData(), 0555), 0);
    const auto restoreModes = qScopeGuard([&] {
        for (const char* d : { "/b", "/c" })
            ::chmod(QFile::encodeName(outside + QLatin1String(d)).constData(), 0755);
    });
    ASSERT_TRUE(QDir().mkpath(Dst));
    Options.EmptyDirs = false;
    bool swapped = false;
    Host.OnFile = [&](int Index) {
        if (swapped || Host.Files.value(Index) != QStringLiteral("Delete empty directories"))
            return;
        swapped = true;
        ASSERT_TRUE(QDir().rename(dst(QStringLiteral("a")), dst(QStringLiteral("a-moved"))));
        ASSERT_TRUE(QFile::link(outside, dst(QStringLiteral("a"))));
    };
    Restore();
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(QFileInfo(outside + QStringLiteral("/b")).isDir());
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/c/mine.txt")), QByteArray("mine"));
    for (const char* d : { "/b", "/c" }) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(outside + QLatin1String(d)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u) << d;
    }
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("a"))).isSymLink());
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("top.txt"))), QByteArray("t"));

    // Without a swap the folders the run made and left empty go, and only
    // those: one of the same name put in their place stays.
    QDir(Dst).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Dst));
    swapped = false;
    Host.OnFile = [&](int Index) {
        if (swapped || Host.Files.value(Index) != QStringLiteral("Delete empty directories"))
            return;
        swapped = true;
        ASSERT_TRUE(QDir().rename(dst(QStringLiteral("a/c")), dst(QStringLiteral("c-moved"))));
        ASSERT_TRUE(QDir().mkpath(dst(QStringLiteral("a/c"))));
    };
    Restore();
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("a/b"))));
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("a/c"))).isDir());
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("c-moved"))).isDir());
}

TEST_F(DirRestoreTest, AThousandFilesCopiedWithHelpersEqualWhatCpMakes)
{
    // Contents, modes, times to the tenth of a microsecond and user
    // attributes of files and folders.
    const mode_t modes[] = { 0644, 0600, 0755, 0640, 0444 };
    for (int i = 0; i < 1000; ++i) {
        const QString rel = QStringLiteral("t/d%1/f%2").arg(i % 10).arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteFileBytes(src(rel), MixedData((i * 37) % 20000, i)));
        const QByteArray path = QFile::encodeName(src(rel));
        if (i % 7 == 0) {
            ASSERT_EQ(ExtAttrs::Write(src(rel), QStringLiteral("user.n"), QByteArray::number(i)), 0);
        }
        const timespec t[2] = { { Noon(-i % 50), 100 * i }, { Noon(-i % 50), 123400 + 100 * i } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), t, 0), 0);
        ASSERT_EQ(::chmod(path.constData(), modes[i % 5]), 0);
    }
    for (int d = 0; d < 10; ++d) {
        const QString dir = src(QStringLiteral("t/d%1").arg(d));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), d % 2 ? 0750 : 0755), 0);
        ASSERT_TRUE(SetFolderTime(dir, Noon(-d)));
    }
    Options.CopyWorkers = 3;
    Restore();
    EXPECT_EQ(Run.RestoredCount(), 1000);
    EXPECT_EQ(Run.ErrorCount(), 0);
    const QString copied = Work.filePath(QStringLiteral("cp"));
    ASSERT_TRUE(QDir().mkpath(copied));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), src(QStringLiteral("t")), copied }),
        0);

    const auto describe = [](const QString& Path) {
        struct stat st { };
        if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
            return QStringLiteral("missing");
        QStringList names;
        ExtAttrs::List(Path, names, false);
        names.sort();
        QString attrs;
        for (const QString& n : std::as_const(names)) {
            QByteArray v;
            ExtAttrs::Read(Path, n, v, false);
            attrs += n + u'=' + QString::fromLatin1(v) + u' ';
        }
        return QStringLiteral("%1 %2.%3 %4 %5")
            .arg(st.st_mode, 0, 8)
            .arg(st.st_mtim.tv_sec)
            .arg(st.st_mtim.tv_nsec)
            .arg(attrs)
            .arg(S_ISREG(st.st_mode) ? QString::fromLatin1(ReadFileBytes(Path).toHex()) : QString());
    };
    int compared = 0;
    QDirIterator it(copied + QStringLiteral("/t"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(copied.size() + 1);
        ASSERT_EQ(describe(dst(rel)), describe(path)) << rel.toStdString();
        ++compared;
    }
    EXPECT_EQ(compared, 1010);
    EXPECT_EQ(AllEntries(dst(QStringLiteral("t"))).size(), 10);
}

TEST_F(DirRestoreTest, AFolderThatCannotBeReadIsAnErrorNeverASilentGap)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "a", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("locked/b.txt")), "b", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("deep/closed/c.txt")), "c", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("ok/d.txt")), "d", Noon(-2)));
    // Passed through but not listed, and not even opened.
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("locked"))).constData(), 0300), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src(QStringLiteral("deep/closed"))).constData(), 0000), 0);
    const auto unlock = qScopeGuard([&] {
        ::chmod(QFile::encodeName(Src).constData(), 0700);
        ::chmod(QFile::encodeName(src(QStringLiteral("locked"))).constData(), 0700);
        ::chmod(QFile::encodeName(src(QStringLiteral("deep/closed"))).constData(), 0700);
    });
    ScopedPermissionsBindRoot asAnyone;
    if (!asAnyone.Active())
        GTEST_SKIP() << "the system keeps root's way past permissions";
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    Restore();
    EXPECT_EQ(Restored(), QStringList({ QStringLiteral("a.txt"), QStringLiteral("ok/d.txt") }));
    EXPECT_EQ(Run.ErrorCount(), 2);
    ASSERT_EQ(Host.Details.size(), 1u);
    const QStringList& list = Host.Details[0].second;
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0], QStringLiteral("Error restoring directory: ") + src(QStringLiteral("deep/closed")));
    EXPECT_EQ(list[2], QStringLiteral("Error restoring directory: ") + src(QStringLiteral("locked")));
    EXPECT_TRUE(list[3].contains(QStringLiteral("Permission denied"))) << list[3].toStdString();
    // A folder is no file that could not be read.
    EXPECT_TRUE(list[3].trimmed().startsWith(GetFileErrorText(ekError | errReadDir) + QStringLiteral(": \"")
        + src(QStringLiteral("locked")) + u'"'))
        << list[3].toStdString();
    EXPECT_TRUE(Run.LogList.last().endsWith(QStringLiteral("2 of 2 files restored (2 errors)")))
        << Run.LogList.last().toStdString();

    // A top folder that cannot be listed: nothing restored, and it says so.
    QDir(Dst).removeRecursively();
    ASSERT_EQ(::chmod(QFile::encodeName(Src).constData(), 0300), 0);
    Host.ConfirmAnswers = { true };
    Restore();
    EXPECT_EQ(Run.ErrorCount(), 1);
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("0 of 0 files restored (1 error)"));
    ASSERT_EQ(Host.Details.size(), 2u);
    EXPECT_EQ(Host.Details[1].second.value(0), QStringLiteral("Error restoring directory: ") + Src);
}

TEST_F(DirRestoreTest, OnlyFoldersThisRunMadeAreRemovedAsEmpty)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("projects/a.txt")), "a", Noon(-2)));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("projects/none/deeper"))));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("userempty"))));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("fresh/empty"))));
    // What the user had: empty folders anywhere, some of the same names.
    for (const char* dir : { "userempty", ".config/app/state", "projects/new", "projects/none" })
        ASSERT_TRUE(QDir().mkpath(dst(QLatin1String(dir))));
    Options.EmptyDirs = false;
    Restore();
    for (const char* dir : { "userempty", ".config/app/state", "projects/new", "projects/none" })
        EXPECT_TRUE(QFileInfo(dst(QLatin1String(dir))).isDir()) << dir;
    EXPECT_TRUE(QFileInfo::exists(dst(QStringLiteral("projects/a.txt"))));
    // Made by the run and left empty: gone.
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("projects/none/deeper"))));
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("fresh"))));

    // A destination that was there stays when nothing lands in it.
    QDir(Dst).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Dst));
    Filter.SetMode(fmInclude);
    Filter.SetFilter(QStringLiteral("*.none"));
    Restore();
    EXPECT_TRUE(QFileInfo(Dst).isDir());
    EXPECT_TRUE(AllEntries(Dst).isEmpty());
}

TEST_F(DirRestoreTest, ADestinationInsideTheSourceOrTheReverseIsRefusedBeforeTheRun)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "a", Noon(-2)));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("sub/b.txt")), "b", Noon(-2)));
    ASSERT_TRUE(QFile::link(Src, Work.filePath(QStringLiteral("srclink"))));
    struct TCase {
        QString Target;
        QString Source;
        const char* Error;
    };
    const QString inside = QStringLiteral("The destination directory lies inside the source directory!");
    const QString outside = QStringLiteral("The source directory lies inside the destination directory!");
    const TCase cases[] = {
        { src(QStringLiteral("out")), Src, "inside" }, // not there yet
        { src(QStringLiteral("sub")), Src, "inside" },
        { Src, Src, "inside" },
        // Spelled through a link, with "." and "..": the same folder.
        { Work.filePath(QStringLiteral("srclink/new/deeper")), Src, "inside" },
        { Src + QStringLiteral("/sub/../out"), Src, "inside" },
        { Work.path(), Src, "outside" },
        { Work.path(), src(QStringLiteral("sub")), "outside" },
    };
    for (const TCase& c : cases) {
        Host.Errors.clear();
        Host.Questions.clear();
        Host.ConfirmAnswers = { true };
        Run.SetTarget(c.Target);
        Restore(c.Source);
        ASSERT_EQ(Host.Errors.size(), 1) << c.Target.toStdString();
        EXPECT_EQ(Host.Errors[0], QLatin1String(c.Error) == QLatin1String("inside") ? inside : outside);
        EXPECT_TRUE(Host.Questions.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(src(QStringLiteral("out"))));
        EXPECT_FALSE(QFileInfo::exists(Work.filePath(QStringLiteral("srclink/new"))));
        EXPECT_FALSE(Run.Restoring());
    }
    // Side by side is fine, also when one name begins with the other.
    Run.SetTarget(Src + QStringLiteral("2"));
    Host.ConfirmAnswers = { true };
    Host.Errors.clear();
    Restore();
    EXPECT_TRUE(Host.Errors.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Src + QStringLiteral("2/sub/b.txt")));
}

TEST_F(DirRestoreTest, NamesThatAreNotUtf8OrHoldLineBreaksTravelAsBytesAndLogOnOneLine)
{
    const QByteArray bad("bad\xff\xfename");
    const QByteArray broken("two\nlines\r.txt");
    const QByteArray srcBytes = QFile::encodeName(Src);
    // Qt's own removal cannot name such files.
    const auto cleanUp = qScopeGuard([&] {
        RunTool(QStringLiteral("rm"), { QStringLiteral("-rf"), Src, Dst });
    });
    for (const QByteArray& name : { bad, broken }) {
        const QByteArray path = srcBytes + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name.constData(), name.size()), name.size());
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((srcBytes + "/dir\xe9").constData(), 0755), 0);
    const int x = ::open((srcBytes + "/dir\xe9/x").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(x, 0);
    ::close(x);
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    Restore();
    EXPECT_EQ(Run.ErrorCount(), 0);
    const QByteArray dstBytes = QFile::encodeName(Dst);
    for (const QByteArray& name : { bad, broken }) {
        const int fd = ::open((dstBytes + '/' + name).constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << name.toStdString();
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        EXPECT_EQ(QByteArray(buf, int(n)), name);
    }
    struct stat st;
    EXPECT_EQ(::stat((dstBytes + "/dir\xe9/x").constData(), &st), 0);
    ASSERT_TRUE(Run.SaveLog());
    const QStringList lines = QString::fromUtf8(ReadFileBytes(Run.LogName)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.filter(QStringLiteral("Restore: ")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("/bad\\xFF\\xFEname to ")).size(), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("/two\\x0Alines\\x0D.txt to ")).size(), 1);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("3 of 3 files restored (No errors)")));
}

TEST_F(DirRestoreTest, SparseFilesKeepTheirHolesAndTimesTheirNanoseconds)
{
    // Data, holes between and at the end; one large (the run's own thread)
    // and one small (the copy threads).
    struct TCase {
        const char* Name;
        qint64 Size;
        std::vector<std::pair<qint64, QByteArray>> Data;
    };
    const TCase cases[] = {
        { "big.img", 40 << 20, { { 0, "head" }, { 20 << 20, "middle" } } },
        { "sub/small.img", 8 << 20, { { (8 << 20) - 4, "tail" } } },
        { "sub/small2.img", 4 << 20, { { 1 << 20, "one" } } },
    };
    const timespec exact { 1700000000, 123456789 };
    for (const TCase& c : cases) {
        const QString path = src(QLatin1String(c.Name));
        ASSERT_TRUE(WriteFileBytes(path, QByteArray()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(c.Size));
        for (const auto& [at, bytes] : c.Data) {
            ASSERT_TRUE(f.seek(at));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
        f.close();
        const timespec times[2] = { exact, exact };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const timespec times[2] = { exact, exact };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src(QStringLiteral("sub"))).constData(), times, 0), 0);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(src(QStringLiteral("big.img"))).constData(), &st), 0);
    if (st.st_blocks * 512 >= st.st_size)
        GTEST_SKIP() << "the file system of the temporary folder keeps no holes";

    Restore();
    EXPECT_EQ(Run.ErrorCount(), 0);
    for (const TCase& c : cases) {
        const QString path = dst(QLatin1String(c.Name));
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(src(QLatin1String(c.Name)))) << c.Name;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << c.Name;
        EXPECT_EQ(st.st_size, c.Size) << c.Name;
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_sec, exact.tv_sec) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_nsec, exact.tv_nsec) << c.Name;
    }
    ASSERT_EQ(::stat(QFile::encodeName(dst(QStringLiteral("sub"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, exact.tv_nsec);
}

} // namespace

// A folder keeps its source's time after the run drops an empty folder in it
// (as "cp -a" keeps it), also two levels up.
TEST_F(DirRestoreTest, AFolderKeepsItsTimeWhenAnEmptySubfolderIsDropped)
{
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("d/f.txt")), "f"));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("d/empty"))));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("d/sub/g.txt")), "g"));
    ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("d/sub/empty"))));
    const timespec when { 1577836800, 123456789 }; // 2020-01-01, below the tick too
    for (const char* f : { "d/sub", "d" }) {
        const timespec times[2] = { when, when };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src(QLatin1String(f))).constData(), times, 0), 0);
    }
    Options.EmptyDirs = false;
    Restore();
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("d/empty"))));
    EXPECT_FALSE(QFileInfo::exists(dst(QStringLiteral("d/sub/empty"))));
    for (const char* f : { "d/sub", "d" }) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(dst(QLatin1String(f))).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << f;
        EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec) << f;
    }
}

// A link keeps its time to the nanosecond, as "cp -a" keeps it: below the
// 100 ns of the engine's file time too.
TEST_F(DirRestoreTest, ALinksTimeIsKeptToTheNanosecond)
{
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("f.txt")), "f"));
    ASSERT_TRUE(QFile::link(QStringLiteral("f.txt"), src(QStringLiteral("l"))));
    const timespec when[2] = { { 1577836800, 123456789 }, { 1577836800, 123456789 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src(QStringLiteral("l"))).constData(), when,
                  AT_SYMLINK_NOFOLLOW),
        0);
    Restore();
    struct stat st { };
    ASSERT_EQ(::lstat(QFile::encodeName(dst(QStringLiteral("l"))).constData(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when[1].tv_nsec);
}

namespace {

// The error lines of the run's log.
QStringList ErrorLines(const QStringList& Log)
{
    return Log.filter(QRegularExpression(QStringLiteral("^  \\*\\*\\* ")));
}

// What an error line adds when the file may be whole under its name.
const QString MayBeComplete = QStringLiteral("the file may be complete under its name");

} // namespace

// A medium that slows down while many files wait (a stick whose cache
// filled), then the stop: what the batch removes at its bound in time is
// left out as the files not begun are. No error line and no error; the
// summary counts only the files that have their names, and the stopped
// line follows it.
TEST_F(DirRestoreTest, FilesAStopLeavesOutAtItsBoundInTimeAreNoErrors)
{
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(
            WriteFileAt(src(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "x", Noon(-5)));
    Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    TFlushMethodScope medium(SafeFile::fmEachFile);
    Host.OnFile = [&](int Index) {
        if (Index == 200)
            medium.Slow(200);
        else if (Index == 260)
            Run.RequestStop();
    };
    Restore();
    Host.OnFile = nullptr;
    const QString log = Run.LogList.join(u'\n');
    EXPECT_EQ(ErrorLines(Run.LogList), QStringList()) << log.toStdString();
    EXPECT_EQ(Run.ErrorCount(), 0);
    EXPECT_TRUE(Host.Details.empty() && Host.Errors.isEmpty());
    // The files with their names, each whole, are the count; the rest of
    // the 400 is missing from it.
    const QStringList there = AllEntries(Dst);
    EXPECT_EQ(there.filter(QStringLiteral(".lvtmp-")), QStringList());
    for (const QString& f : there)
        EXPECT_EQ(ReadFileBytes(dst(f)), "x") << f.toStdString();
    EXPECT_LT(there.size(), 260);
    ASSERT_GE(Run.LogList.size(), 2);
    static const QRegularExpression summary(
        QStringLiteral("^(\\d+) of (\\d+) files restored \\(No errors\\)$"));
    const QRegularExpressionMatch m = summary.match(Run.LogList[Run.LogList.size() - 2]);
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), there.size());
    EXPECT_EQ(m.captured(1).toInt(), Run.RestoredCount());
    EXPECT_GT(m.captured(2).toInt(), m.captured(1).toInt());
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("The restore was stopped before it was complete."));
}

// A file whose name the medium failed after (its folder's flush on a
// stick): taken back, its line says the error; where taking it back cannot
// reach the medium (a stick pulled out), the name may hold the whole file,
// and the line says that too.
TEST_F(DirRestoreTest, AFileTheFailedMediumMayHoldUnderItsNameIsSaidSo)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("a.txt")), "whole", Noon(-5)));
    struct TCase {
        const char* What;
        int TakeBack;
        bool There;
    };
    const TCase cases[] = { { "taken back", 0, false }, { "the medium out of reach", ENOTCONN, true } };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        TFlushMethodScope medium(SafeFile::fmEachFile);
        SafeFile::FailNextFolderFlush(EIO);
        SafeFile::FailNextTakeBack(c.TakeBack);
        Host.ConfirmAnswers = { true };
        Restore();
        const QStringList errors = ErrorLines(Run.LogList);
        ASSERT_EQ(errors.size(), 1) << Run.LogList.join(u'\n').toStdString();
        EXPECT_TRUE(errors[0].contains(dst(QStringLiteral("a.txt")))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(SystemErrorMessage(EIO))) << errors[0].toStdString();
        EXPECT_EQ(errors[0].contains(MayBeComplete), c.There) << errors[0].toStdString();
        EXPECT_EQ(Run.ErrorCount(), 1);
        EXPECT_EQ(Run.RestoredCount(), 0);
        EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), c.There ? "whole" : "");
    }
}

// The same on a real stick pulled out after some files got their names:
// each file whole under its name once the stick is back is counted, or its
// error line says it may be complete.
TEST_F(DirRestoreTest, AfterAStickWasPulledEveryWholeFileIsCountedOrSaidToBeMaybeComplete)
{
    TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const int count = 40;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))),
            QByteArray(2000 + i, 'a' + i % 26), Noon(-5)));
    const QString dest = stick.File(QStringLiteral("dst"));
    Run.SetTarget(dest);
    // The first names are given (the batch's first step), then the stick
    // goes, before the next step makes them hold.
    std::atomic<int> steps { 0 };
    QString pulled = QStringLiteral("never");
    {
        const TTakeProbeScope probe([&] {
            if (++steps == 2)
                pulled = stick.Pull();
        });
        Host.ConfirmAnswers = { true };
        Restore();
    }
    Run.SetTarget(Dst);
    ASSERT_EQ(pulled, QString());
    const QStringList errors = ErrorLines(Run.LogList);
    const QString log = Run.LogList.join(u'\n');
    EXPECT_FALSE(errors.filter(MayBeComplete).isEmpty()) << log.toStdString();
    ASSERT_EQ(stick.Remount(QString()), QString());
    int whole = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        const QString path = dest + u'/' + name;
        const QStringList lines = errors.filter(path);
        if (ReadFileBytes(path) != QByteArray(2000 + i, 'a' + i % 26))
            continue;
        ++whole;
        for (const QString& l : lines)
            EXPECT_TRUE(l.contains(MayBeComplete)) << l.toStdString();
    }
    EXPECT_LE(Run.RestoredCount(), whole) << log.toStdString();
}
