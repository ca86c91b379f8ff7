// What a restore keeps, as tables over the paths that restore files: the
// backup file's permissions whatever format it has, a folder's setgid bit,
// a folder that was there as it was, folders made closed until their
// content is done, the owners of an account's backup restored by root, no
// empty leftover taken for a copy, and failure lines that name their file.
#include "DirRestore.h"

#include "DialogTestSupport.h"
#include "FileErrors.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "RestoreMain.h"
#include "RestoreTestSupport.h"
#include "SchedRestore.h"
#include "SuiteWriter.h"
#include "ZipArchives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 keepsT2019 = 1560000000;
constexpr qint64 keepsT2020 = 1600000000;
constexpr qint64 keepsT2022 = 1650000000;
// The account whose backup root restores in the owner tests.
constexpr uid_t keepsAccount = 65534;
constexpr gid_t keepsGroup = 65534;

struct stat keepsLook(const QString& Path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

mode_t keepsMode(const QString& Path)
{
    return keepsLook(Path).st_mode & 07777;
}

bool keepsChmod(const QString& Path, mode_t Mode)
{
    return ::chmod(QFile::encodeName(Path).constData(), Mode) == 0;
}

bool keepsChown(const QString& Path, uid_t Owner, gid_t Group)
{
    return ::lchown(QFile::encodeName(Path).constData(), Owner, Group) == 0;
}

// Root and everything below it belong to the account.
bool keepsChownTree(const QString& Root)
{
    bool done = ::lchown(QFile::encodeName(Root).constData(), keepsAccount, keepsGroup) == 0;
    QDirIterator it(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        done = ::lchown(QFile::encodeName(it.next()).constData(), keepsAccount, keepsGroup) == 0 && done;
    return done;
}

// One way the program restores: Restore runs it (the destination set,
// the log started) with Host's answers.
struct TKeepsPath {
    const char* What;
    std::function<void(TRestoreRun& Run, const QString& Source)> Restore;
};

class RestoreKeepsTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    QString Src = Work.filePath(QStringLiteral("src"));
    QString Zip = Work.filePath(QStringLiteral("arc.zip"));

    // The backup folder: plain files and every packed form, each mode once,
    // a private folder and a shared (setgid) one.
    void MakeBackup()
    {
        const auto file = [&](const QString& Rel, const QByteArray& Data, mode_t Mode) {
            ASSERT_TRUE(WriteFileAt(Src + u'/' + Rel, Data, keepsT2020));
            ASSERT_TRUE(keepsChmod(Src + u'/' + Rel, Mode));
        };
        file(QStringLiteral("p600.txt"), "p600", 0600);
        file(QStringLiteral("p640.txt"), "p640", 0640);
        file(QStringLiteral("p700.sh"), "p700", 0700);
        file(QStringLiteral("g600.txt.gz"), SuiteWriter::Gz("g600", "g600.txt", keepsT2020), 0600);
        file(QStringLiteral("g640.txt.gz"), SuiteWriter::Gz("g640", "g640.txt", keepsT2020), 0640);
        file(QStringLiteral("e600.txt.gze"), SuiteWriter::Gze("e600", "e600.txt", keepsT2020, "pw", 3), 0600);
        file(QStringLiteral("c600.txt.enc"), SuiteWriter::Enc("c600", "pw", 3, keepsT2020, 0x20), 0600);
        file(QStringLiteral("z600.txt.zip"),
            SuiteWriter::SingleZip("z600", "z600.txt", 0x50210000, 0x20, true), 0600);
        file(QStringLiteral("priv/f.txt"), "private", 0644);
        ASSERT_TRUE(keepsChmod(Src + QStringLiteral("/priv"), 0700));
        file(QStringLiteral("shared/f.txt"), "shared", 0664);
        ASSERT_TRUE(keepsChmod(Src + QStringLiteral("/shared"), 02775));
    }

    // What each restored file of MakeBackup must have.
    static QList<std::pair<QString, mode_t>> BackupModes()
    {
        return { { QStringLiteral("p600.txt"), 0600 }, { QStringLiteral("p640.txt"), 0640 },
            { QStringLiteral("p700.sh"), 0700 }, { QStringLiteral("g600.txt"), 0600 },
            { QStringLiteral("g640.txt"), 0640 }, { QStringLiteral("e600.txt"), 0600 },
            { QStringLiteral("c600.txt"), 0600 }, { QStringLiteral("z600.txt"), 0600 },
            { QStringLiteral("priv/f.txt"), 0644 }, { QStringLiteral("priv"), 0700 },
            { QStringLiteral("shared/f.txt"), 0664 }, { QStringLiteral("shared"), 02775 } };
    }

    // An archive made on Unix with the same modes.
    void MakeArchive()
    {
        ASSERT_EQ(MakeUnixZip(Zip,
                      { QStringLiteral("priv/|d700|2020-01-01"),
                          QStringLiteral("priv/f.txt|644|2020-01-01|private"),
                          QStringLiteral("p600.txt|600|2020-01-01|p600"),
                          QStringLiteral("p640.txt|640|2020-01-01|p640"),
                          QStringLiteral("p700.sh|700|2020-01-01|p700") }),
            0);
    }

    static QList<std::pair<QString, mode_t>> ArchiveModes()
    {
        return { { QStringLiteral("p600.txt"), 0600 }, { QStringLiteral("p640.txt"), 0640 },
            { QStringLiteral("p700.sh"), 0700 }, { QStringLiteral("priv/f.txt"), 0644 },
            { QStringLiteral("priv"), 0700 } };
    }

    // The paths that restore a backup folder, the packed forms included.
    static QList<TKeepsPath> FolderPaths()
    {
        TDirRestoreOptions threads;
        threads.CopyWorkers = 2;
        TDirRestoreOptions alone;
        alone.CopyWorkers = 0;
        return {
            { "a directory with copy threads",
                [threads](TRestoreRun& Run, const QString& Source) {
                    TDirRestore(Run, threads, nullptr).RestoreDirectory(Source);
                } },
            { "a directory without copy threads",
                [alone](TRestoreRun& Run, const QString& Source) {
                    TDirRestore(Run, alone, nullptr).RestoreDirectory(Source);
                } },
        };
    }

    // The paths that restore an archive's entries.
    static QList<TKeepsPath> ArchivePaths()
    {
        return {
            { "a directory in an archive",
                [](TRestoreRun& Run, const QString& Archive) {
                    TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(Archive);
                } },
            { "the zip page",
                [](TRestoreRun& Run, const QString& Archive) {
                    TFileTransferList list;
                    TZipArchives zips(Run, list);
                    IZipLoadStatus status;
                    ASSERT_EQ(zips.Load(Archive, false, status), zlLoaded);
                    zips.RestoreFromArchives();
                } },
        };
    }

    // Runs Path from Source into Dest with Rule; the run's log.
    QString RunPath(const TKeepsPath& Path, const QString& Source, const QString& Dest,
        TOverwriteMode Rule = omAlways, TScriptedHost* Host = nullptr)
    {
        TScriptedHost own;
        TScriptedHost& host = Host ? *Host : own;
        host.ConfirmAnswers = { true, true };
        host.Passwords = { QStringLiteral("pw") };
        TRestoreRun run(host);
        run.Options.GzUnpack = true;
        run.Options.ZipUnpack = true;
        run.Options.Overwrite = Rule;
        run.SetTarget(Dest);
        run.StartLog();
        Path.Restore(run, Source);
        run.SetRestoring(false);
        return run.LogList.join(u'\n');
    }

    void ExpectModes(const QString& Dest, const QList<std::pair<QString, mode_t>>& Modes, const char* What)
    {
        for (const auto& [rel, mode] : Modes)
            EXPECT_EQ(keepsMode(Dest + u'/' + rel), mode)
                << What << ": " << rel.toStdString() << " is " << std::oct << keepsMode(Dest + u'/' + rel);
    }
};

TEST_F(RestoreKeepsTest, EveryPathKeepsTheBackupFilesPermissionsAndAFoldersSetgidBit)
{
    MakeBackup();
    MakeArchive();
    // Run as root, the backup is another account's: root keeps its bits as
    // cp -a does; an ordinary account restores its own.
    if (::geteuid() == 0) {
        ASSERT_TRUE(keepsChownTree(Src));
    }
    int n = 0;
    for (const TKeepsPath& p : FolderPaths()) {
        const QString dest = Work.filePath(QStringLiteral("out%1").arg(++n));
        const QString log = RunPath(p, Src, dest);
        ExpectModes(dest, BackupModes(), p.What);
        EXPECT_FALSE(log.contains(QStringLiteral("  *** "))) << p.What << "\n" << log.toStdString();
    }
    // The file list: each packed form on its own.
    const TKeepsPath selected { "selected files", [this](TRestoreRun& Run, const QString&) {
                                   QStringList files;
                                   for (const QString& f : AllEntries(Src))
                                       if (QFileInfo(Src + u'/' + f).isFile())
                                           files << Src + u'/' + f;
                                   Run.RestoreSelectedFiles(Src, Src, files);
                               } };
    const QString listed = Work.filePath(QStringLiteral("listed"));
    RunPath(selected, Src, listed);
    QList<std::pair<QString, mode_t>> files = BackupModes();
    files.erase(std::remove_if(files.begin(), files.end(),
                    [](const auto& f) { return f.first.contains(u'/') || !f.first.contains(u'.'); }),
        files.end());
    ExpectModes(listed, files, selected.What);
    for (const TKeepsPath& p : ArchivePaths()) {
        const QString dest = Work.filePath(QStringLiteral("out%1").arg(++n));
        const QString log = RunPath(p, Zip, dest);
        ExpectModes(dest, ArchiveModes(), p.What);
        EXPECT_FALSE(log.contains(QStringLiteral("  *** "))) << p.What << "\n" << log.toStdString();
    }
}

class RestoreKeepsFormTest : public RestoreKeepsTest {
protected:
    TScriptedDialogService Dialogs;
    TScopedDialogService Scope { &Dialogs };
    QString OldName = PrgName;

    void SetUp() override { PrgName = QStringLiteral("LvRestore"); }
    void TearDown() override { PrgName = OldName; }
};

TEST_F(RestoreKeepsFormTest, TheWindowKeepsTheBackupFilesPermissions)
{
    MakeBackup();
    const QString dest = Work.filePath(QStringLiteral("out"));
    TMainForm form({ QStringLiteral("-dir"), QStringLiteral("-path:") + Src });
    form.show();
    QApplication::processEvents();
    form.edFolder->setCurrentText(Src);
    form.cbTarget->setCurrentText(dest);
    form.cbSubdirs->setChecked(true);
    form.GzUnPackCB->setChecked(true);
    form.ZipUnpackCB->setChecked(true);
    Dialogs.MessageAnswers = { mrYes };
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("pw") } };
    form.btRestore->click();
    ExpectModes(dest, BackupModes(), "the window");
}

TEST_F(RestoreKeepsTest, AFolderThatWasThereKeepsItsPermissionsAndTimeUnderEveryRule)
{
    // The backup's folder is open and older; the one there is private.
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/private/notes.txt"), "backup", keepsT2020));
    ASSERT_TRUE(keepsChmod(Src + QStringLiteral("/private"), 0755));
    ASSERT_TRUE(SetFolderMTime(Src + QStringLiteral("/private"), keepsT2019));
    ASSERT_EQ(MakeUnixZip(Zip,
                  { QStringLiteral("private/|d755|2019-06-08"),
                      QStringLiteral("private/notes.txt|644|2020-09-13|backup") }),
        0);
    int n = 0;
    for (const bool archive : { false, true })
        for (const TKeepsPath& p : archive ? ArchivePaths() : FolderPaths())
            for (const TOverwriteMode rule : { omAlways, omNever, omOlder }) {
                const QString dest = Work.filePath(QStringLiteral("home%1").arg(++n));
                const QString there = dest + QStringLiteral("/private");
                ASSERT_TRUE(WriteFileAt(there + QStringLiteral("/notes.txt"), "mine", keepsT2022));
                ASSERT_TRUE(keepsChmod(there, 0700));
                ASSERT_TRUE(SetFolderMTime(there, keepsT2022));
                RunPath(p, archive ? Zip : Src, dest, rule);
                const char* ruleName = rule == omAlways ? "always" : rule == omNever ? "never" : "only older";
                EXPECT_EQ(keepsMode(there), 0700u) << p.What << ", " << ruleName;
                // A file put into it changes its time, as any new file does.
                if (rule != omAlways) {
                    EXPECT_EQ(keepsLook(there).st_mtim.tv_sec, keepsT2022) << p.What << ", " << ruleName;
                }
                EXPECT_EQ(
                    ReadFileBytes(there + QStringLiteral("/notes.txt")), rule == omAlways ? "backup" : "mine")
                    << p.What << ", " << ruleName;
            }
}

TEST_F(RestoreKeepsTest, AFolderTheRunMakesIsClosedUntilItsContentIsDone)
{
    // The run is held at every file it begins (the host's seam): the
    // folders it made on the way are their maker's alone until their
    // content is done.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/priv/f%1.txt").arg(i), "private", keepsT2020));
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/pub/a.txt"), "public", keepsT2020));
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/pub/deep/b.txt"), "public", keepsT2020));
    ASSERT_TRUE(keepsChmod(Src + QStringLiteral("/priv"), 0700));
    ASSERT_EQ(
        MakeUnixZip(Zip,
            { QStringLiteral("priv/|d700|2020-01-01"), QStringLiteral("priv/f0.txt|644|2020-01-01|private"),
                QStringLiteral("priv/f1.txt|644|2020-01-01|private"),
                QStringLiteral("pub/deep/b.txt|644|2020-01-01|public") }),
        0);
    int n = 0;
    for (const bool archive : { false, true })
        for (const TKeepsPath& p : archive ? ArchivePaths() : FolderPaths()) {
            const QString dest = Work.filePath(QStringLiteral("out%1").arg(++n));
            TScriptedHost host;
            QStringList open;
            int looks = 0;
            // The folders on the way to the file begun (named by its
            // destination, or by its entry's name).
            host.OnFile = [&](int I) {
                const QString name = host.Files.value(I);
                QString rel = name.startsWith(dest + u'/') ? name.mid(dest.size() + 1) : name;
                if (!rel.endsWith(QLatin1String(".txt")) || rel.startsWith(u'/'))
                    return;
                while (rel.contains(u'/')) {
                    rel.truncate(rel.lastIndexOf(u'/'));
                    const mode_t mode = keepsMode(dest + u'/' + rel);
                    if (mode == 0)
                        continue;
                    ++looks;
                    if (mode & 077)
                        open << QStringLiteral("%1 %2").arg(rel).arg(mode, 0, 8);
                }
            };
            RunPath(p, archive ? Zip : Src, dest, omAlways, &host);
            EXPECT_GT(looks, 0) << p.What;
            EXPECT_EQ(open, QStringList()) << p.What;
            // Done, each has what it keeps.
            EXPECT_EQ(keepsMode(dest + QStringLiteral("/priv")), 0700u) << p.What;
            EXPECT_EQ(keepsMode(dest + QStringLiteral("/pub/deep")), 0755u & ~SafeFile::ProcessUmask())
                << p.What;
        }
}

TEST_F(RestoreKeepsTest, RootRestoringAnAccountsBackupKeepsItsOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files another account's owner needs root";
    MakeBackup();
    MakeArchive();
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/run"), "#!/bin/sh\n", keepsT2020));
    ASSERT_TRUE(keepsChownTree(Src));
    // A setuid program of the account stays one, as cp -a run by root
    // keeps it (set after the owner, which would take it away).
    ASSERT_TRUE(keepsChmod(Src + QStringLiteral("/run"), 04755));
    const auto ownedByTheAccount = [](const QString& Dest, const char* What) {
        QDirIterator it(
            Dest, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const struct stat st = keepsLook(it.next());
            ++seen;
            EXPECT_EQ(st.st_uid, keepsAccount) << What << ": " << it.filePath().toStdString();
            EXPECT_EQ(st.st_gid, keepsGroup) << What << ": " << it.filePath().toStdString();
        }
        EXPECT_GT(seen, 0) << What;
    };
    int n = 0;
    for (const bool archive : { false, true })
        for (const TKeepsPath& p : archive ? ArchivePaths() : FolderPaths()) {
            // The account's home: an entry, which stores no owner, takes
            // its owner.
            const QString dest = Work.filePath(QStringLiteral("home%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(dest));
            ASSERT_TRUE(keepsChown(dest, keepsAccount, keepsGroup));
            RunPath(p, archive ? Zip : Src, dest);
            ownedByTheAccount(dest, p.What);
            if (!archive) {
                EXPECT_EQ(keepsMode(dest + QStringLiteral("/run")), 04755u) << p.What;
                EXPECT_EQ(keepsMode(dest + QStringLiteral("/shared")), 02775u) << p.What;
            }
        }
    // "Only older" replacing the account's older file: the account's 0640
    // file as the backup has it.
    const QString home = Work.filePath(QStringLiteral("older"));
    ASSERT_TRUE(WriteFileAt(home + QStringLiteral("/p640.txt"), "old", keepsT2019));
    ASSERT_TRUE(keepsChown(home, keepsAccount, keepsGroup));
    ASSERT_TRUE(keepsChown(home + QStringLiteral("/p640.txt"), keepsAccount, keepsGroup));
    const TKeepsPath one { "one selected file", [this](TRestoreRun& Run, const QString&) {
                              Run.RestoreSelectedFiles(Src, Src, { Src + QStringLiteral("/p640.txt") });
                          } };
    RunPath(one, Src, home, omOlder);
    EXPECT_EQ(ReadFileBytes(home + QStringLiteral("/p640.txt")), "p640");
    ownedByTheAccount(home, one.What);
    EXPECT_EQ(keepsMode(home + QStringLiteral("/p640.txt")), 0640u);
}

TEST_F(RestoreKeepsTest, AnEmptyLeftoverAtANameIsNoCopyUnderEveryRuleButNever)
{
    // Files dated 1 January 1980 (an archive's DOS date zero) meet the
    // empty file a killed run left at their name, dated 2 January 1980.
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/f.txt"), "backup", 315532800));
    ASSERT_EQ(MakeUnixZip(Zip, { QStringLiteral("f.txt|644|1980-0-0|backup") }), 0);
    int n = 0;
    for (const bool archive : { false, true })
        for (const TKeepsPath& p : archive ? ArchivePaths() : FolderPaths())
            for (const TOverwriteMode rule : { omOlder, omNever }) {
                const QString dest = Work.filePath(QStringLiteral("out%1").arg(++n));
                ASSERT_TRUE(WriteFileAt(dest + QStringLiteral("/f.txt"), QByteArray(), 315619200));
                RunPath(p, archive ? Zip : Src, dest, rule);
                EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/f.txt")), rule == omNever ? "" : "backup")
                    << p.What << (rule == omNever ? ", never" : ", only older");
            }
    // An empty file of the backup is a copy of an empty file.
    ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/f.txt"), QByteArray(), 315532800));
    const QString dest = Work.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(WriteFileAt(dest + QStringLiteral("/f.txt"), QByteArray(), 315619200));
    const QString log = RunPath(FolderPaths().first(), Src, dest, omOlder);
    EXPECT_TRUE(log.contains(QStringLiteral("An existing file was not overwritten"))) << log.toStdString();
}

TEST_F(RestoreKeepsTest, ADamagedGzipFileIsAnErrorLineThatNamesItAndSaysWhy)
{
    // A file of gzip's, cut in the middle of its data or with a wrong CRC.
    QByteArray text;
    for (int i = 0; text.size() < 60000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + ' ';
    const QString made = Work.filePath(QStringLiteral("d.txt"));
    ASSERT_TRUE(WriteFileBytes(made, text));
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-n"), made }), 0);
    const QByteArray whole = ReadFileBytes(made + QStringLiteral(".gz"));
    ASSERT_GT(whole.size(), 1000);
    QByteArray crc = whole;
    crc[crc.size() - 8] = char(crc[crc.size() - 8] ^ 0xFF);
    const struct {
        const char* What;
        QByteArray Data;
        const char* Why;
    } damages[] = {
        { "truncated", whole.left(whole.size() / 2), "Unexpected end of file" },
        { "with a wrong CRC", crc, "CRC error" },
    };
    const TKeepsPath one { "one selected file", [this](TRestoreRun& Run, const QString&) {
                              Run.RestoreSelectedFiles(Src, Src, { Src + QStringLiteral("/d.txt.gz") });
                          } };
    int n = 0;
    for (const auto& d : damages)
        for (const TKeepsPath& p : FolderPaths() + QList<TKeepsPath> { one }) {
            ASSERT_TRUE(WriteFileAt(Src + QStringLiteral("/d.txt.gz"), d.Data, keepsT2020));
            const QString dest = Work.filePath(QStringLiteral("out%1").arg(++n));
            TScriptedHost host;
            const QString log = RunPath(p, Src, dest, omAlways, &host);
            const QString line = FailureLine(
                eaGunzip | ekError | errCorrupt, Src + QStringLiteral("/d.txt.gz"), TFailReason(Tr(d.Why)));
            EXPECT_TRUE(log.contains(QStringLiteral("  *** ") + line)) << p.What << ", " << d.What << "\n"
                                                                       << log.toStdString();
            // The window shows the same line: at once for one file, with
            // the run's errors otherwise.
            QStringList shown = host.Errors;
            for (const auto& [info, lines] : host.Details)
                shown += lines;
            EXPECT_TRUE(shown.contains(line) || shown.contains(QStringLiteral("   ") + line))
                << p.What << ", " << d.What << "\n"
                << shown.join(u'\n').toStdString();
            EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/d.txt"))) << p.What << ", " << d.What;
        }
}

} // namespace
