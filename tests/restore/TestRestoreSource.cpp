// How every restore path reads the backup: only through folders opened
// below the backup folder without following a link, so a folder swapped for
// a link while the run waits (the window's question, a file in progress)
// never lets it copy what lies outside; only the folder, files and archives
// the window listed, each opened without following a link (a header and a
// split archive's disk too); and a folder of the destination that cannot be
// made still counts its files, each named with the folder and the reason.
#include "DirRestore.h"
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "MainCommands.h"
#include "RestoreTestSupport.h"
#include "SchedRestore.h"
#include "SuiteWriter.h"
#include "ZipArchives.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A host that runs Swap once, at the first question or the first file the
// run starts: the moment a window waits for its user or a file is copied.
class TSwapHost : public TScriptedHost {
public:
    std::function<void()> Swap;
    // At the first question, else at the first file.
    bool AtQuestion = true;

    bool Confirm(const QString& Question) override
    {
        if (AtQuestion)
            RunSwap();
        Questions << Question;
        return true;
    }
    void ShowFileName(const QString& Name) override
    {
        if (!AtQuestion && !Name.isEmpty())
            RunSwap();
        TScriptedHost::ShowFileName(Name);
    }

private:
    void RunSwap()
    {
        if (Swap)
            std::exchange(Swap, nullptr)();
    }
};

class RestoreSourceTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    const QString Backup = Work.filePath(QStringLiteral("backup"));
    const QString Private = Work.filePath(QStringLiteral("private"));
    const QString Dst = Work.filePath(QStringLiteral("dst"));
    TSwapHost Host;
    TRestoreRun Run { Host };

    void SetUp() override
    {
        ASSERT_TRUE(WriteFileBytes(Private + QStringLiteral("/b.txt"), "private"));
        Run.SetTarget(Dst);
        Run.Options.Overwrite = omAlways;
    }

    // As root: the backup is another account's, the private folder root's
    // alone.
    void GiveAway(const QString& Path)
    {
        if (::geteuid() != 0)
            return;
        ASSERT_EQ(
            RunTool(QStringLiteral("chown"), { QStringLiteral("-hR"), QStringLiteral("65534:65534"), Path }),
            0);
        ASSERT_EQ(::chmod(QFile::encodeName(Private).constData(), 0700), 0);
    }

    // Every file below the destination and the program's own folder Temp
    // holds none of the private data.
    void ExpectNothingPrivate(const QString& Temp = QString())
    {
        for (const QString& folder : { Dst, Temp }) {
            if (folder.isEmpty())
                continue;
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = it.next();
                EXPECT_FALSE(ReadFileBytes(f).contains("private")) << f.toStdString();
                EXPECT_FALSE(f.contains(QStringLiteral("secret-name"))) << f.toStdString();
            }
        }
    }

    // Opens Path to view it, into Temp: RestoreForOpening's result.
    static int OpenToView(TRestoreRun& Run, const QString& Path, const QString& Temp)
    {
        QString restored;
        int count = 0;
        return TMainCommands::RestoreForOpening(Run, Path, Temp, restored, count);
    }

    // Replaces the backup file Rel by a link to the private file Target,
    // once.
    int FSwapped = 0;
    void SwapFile(const QString& Rel, const QString& Target)
    {
        if (FSwapped++ > 0)
            return;
        const QString path = Backup + u'/' + Rel;
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(Private + u'/' + Target, path));
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }

    // Replaces the backup folder Rel by a link to the private folder.
    std::function<void()> SwapForLink(const QString& Rel)
    {
        return [this, Rel] {
            const QString path = Rel.isEmpty() ? Backup : Backup + u'/' + Rel;
            ASSERT_TRUE(QDir(path).removeRecursively());
            ASSERT_TRUE(QFile::link(Private, path));
        };
    }
};

// Each path meets a folder of the backup that became a link to a private
// folder after the run looked: nothing of it is read, and the run says so.
TEST_F(RestoreSourceTest, AFolderSwappedForALinkDuringTheRunIsAnErrorOnEveryPath)
{
    struct TCase {
        const char* Path;
        // The files of the backup and the folder swapped.
        QStringList Files;
        const char* Swapped;
        bool AtQuestion;
        std::function<void()> Restore;
    };
    TDirRestoreOptions dirOptions;
    dirOptions.CopyWorkers = 0;
    IScanStatus status;
    const TCase cases[] = {
        // The whole directory: swapped while its first file is copied.
        { "whole directory", { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt") }, "sub", false,
            [&] { TDirRestore(Run, dirOptions, nullptr).RestoreDirectory(Backup); } },
        // The schedule: swapped while the window asks whether to start.
        { "schedule", { QStringLiteral("run1/a.txt"), QStringLiteral("run1/sub/b.txt") }, "run1/sub", true,
            [&] {
                ASSERT_TRUE(QDir().mkpath(Dst));
                TSchedRestore s(Run, TSchedOptions(), nullptr, status);
                ASSERT_TRUE(s.Scan(Backup));
                ASSERT_EQ(s.Candidates().Count(), 2);
                ASSERT_TRUE(Host.Confirm(QStringLiteral("2 files found - start restore?")));
                s.RestoreCandidates();
            } },
        // Selected files: swapped while the window asks for the destination.
        { "selected files", { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt") }, "sub", true,
            [&] {
                Run.RestoreSelectedFiles(Backup, Backup,
                    { Backup + QStringLiteral("/a.txt"), Backup + QStringLiteral("/sub/b.txt") });
            } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        ASSERT_TRUE(QDir(Backup).removeRecursively() || !QFileInfo::exists(Backup));
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        for (const QString& f : c.Files)
            ASSERT_TRUE(WriteFileBytes(Backup + u'/' + f, "backup"));
        // As root: the backup is another account's, the private folder root's
        // alone.
        if (::geteuid() == 0) {
            ASSERT_EQ(RunTool(QStringLiteral("chown"),
                          { QStringLiteral("-R"), QStringLiteral("65534:65534"), Backup }),
                0);
            ASSERT_EQ(::chmod(QFile::encodeName(Private).constData(), 0700), 0);
        }
        Host.Details.clear();
        Host.Infos.clear();
        Host.Swap = SwapForLink(QLatin1String(c.Swapped));
        Host.AtQuestion = c.AtQuestion;
        Run.StartLog();
        c.Restore();
        Run.SetRestoring(false);
        EXPECT_EQ(Host.Swap, nullptr) << "the swap never came";
        QDirIterator it(Dst, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            EXPECT_NE(ReadFileBytes(f), "private") << f.toStdString();
        }
        EXPECT_EQ(Run.RestoredCount(), 1);
        EXPECT_GE(Run.ErrorCount(), 1);
        // Every case runs, whatever the one before did.
        if (Host.Details.size() != 1u) {
            ADD_FAILURE() << "no error lines: " << Host.Infos.join(u'\n').toStdString();
            continue;
        }
        // The folder or the file in it is named.
        EXPECT_TRUE(Host.Details[0].second.join(u'\n').contains(Backup + u'/' + QLatin1String(c.Swapped)))
            << Host.Details[0].second.join(u'\n').toStdString();
    }
}

// A folder of the backup reached through a link is restored as "cp -a
// LINK/." copies it: the link is where the user points the run.
TEST_F(RestoreSourceTest, TheBackupFolderMayBeALinkToIt)
{
    ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/sub/b.txt"), "b"));
    const QString link = Work.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(Backup, link));
    for (const QString& folder : { link, link + u'/' }) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        Run.StartLog();
        TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(folder);
        Run.SetRestoring(false);
        EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/a.txt")), "a");
        EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/sub/b.txt")), "b");
        EXPECT_EQ(Run.RestoredCount(), 2);
        EXPECT_EQ(Run.ErrorCount(), 0);
    }
}

// A destination folder that cannot be made (a file holds its name) keeps
// its files in the count, each an error that names the folder and why,
// whether they come from a folder or from an archive.
TEST_F(RestoreSourceTest, FilesOfAFolderThatCannotBeMadeAreCountedAndNameTheFolderWithTheReason)
{
    for (const char* f : { "a.txt", "sub/b.txt", "sub/c.txt", "sub/deep/d.txt" })
        ASSERT_TRUE(WriteFileBytes(Backup + u'/' + QLatin1String(f), f));
    const QString zip = Work.filePath(QStringLiteral("backup.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"), { QStringLiteral("-qr"), zip, QStringLiteral(".") }, Backup), 0);
    for (const QString& source : { Backup, zip }) {
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        ASSERT_TRUE(WriteFileBytes(Dst + QStringLiteral("/sub"), "a file where the folder goes"));
        Host.Details.clear();
        Run.StartLog();
        TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(source);
        Run.SetRestoring(false);
        EXPECT_EQ(Run.ProcessedCount(), 4);
        EXPECT_EQ(Run.RestoredCount(), 1);
        ASSERT_EQ(Host.Details.size(), 1u);
        const QStringList lines = Host.Details[0].second;
        // Every file below sub says which folder failed and the system's reason.
        for (const char* f : { "sub/b.txt", "sub/c.txt", "sub/deep/d.txt" }) {
            const int at = lines.indexOf(QRegularExpression(
                QStringLiteral(".*%1$").arg(QRegularExpression::escape(QLatin1String(f)))));
            ASSERT_GE(at, 0) << f << lines.join(u'\n').toStdString();
            ASSERT_LT(at + 1, lines.size());
            EXPECT_TRUE(lines[at + 1].contains(QStringLiteral("\"") + Dst + QStringLiteral("/sub")))
                << lines[at + 1].toStdString();
            EXPECT_TRUE(lines[at + 1].contains(SystemErrorMessage(ENOTDIR))
                || lines[at + 1].contains(SystemErrorMessage(EEXIST)))
                << lines[at + 1].toStdString();
        }
    }
}

// The backup folder itself swapped for a link to a private folder holding
// files of the same names after the window listed it or the scan found it:
// the run opens it once, finds it is not the folder seen, reads nothing and
// names it.
TEST_F(RestoreSourceTest, TheListedOrScannedBackupFolderSwappedBeforeTheRunIsRefusedOnEveryPath)
{
    struct TCase {
        const char* Path;
        const char* Root; // the folder listed or scanned, relative to Backup ('' for Backup)
        QStringList Files;
        std::function<void()> Restore;
    };
    for (const char* f : { "a.txt", "b.txt", "run1/a.txt" })
        ASSERT_TRUE(WriteFileBytes(Private + u'/' + QLatin1String(f), "private"));
    TDirRestoreOptions dirOptions;
    dirOptions.CopyWorkers = 0;
    IScanStatus status;
    const QString sub = Backup + QStringLiteral("/sub");
    const TCase cases[] = {
        // The window listed backup/sub, its files were selected; the swap
        // comes before Restore is clicked.
        { "selected files", "sub", { QStringLiteral("sub/a.txt"), QStringLiteral("sub/b.txt") },
            [&] {
                Run.NoteSourceSeen(sub);
                SwapForLink(QStringLiteral("sub"))();
                Run.RestoreSelectedFiles(
                    sub, sub, { sub + QStringLiteral("/a.txt"), sub + QStringLiteral("/b.txt") });
            } },
        // The whole directory the window listed.
        { "whole directory", "", { QStringLiteral("a.txt"), QStringLiteral("b.txt") },
            [&] {
                Run.NoteSourceSeen(Backup);
                SwapForLink(QString())();
                TDirRestore(Run, dirOptions, nullptr).RestoreDirectory(Backup);
            } },
        // The schedule folder, swapped while the window asks whether to start.
        { "schedule", "", { QStringLiteral("run1/a.txt") },
            [&] {
                ASSERT_TRUE(QDir().mkpath(Dst));
                TSchedRestore s(Run, TSchedOptions(), nullptr, status);
                ASSERT_TRUE(s.Scan(Backup));
                ASSERT_EQ(s.Candidates().Count(), 1);
                Host.Swap = SwapForLink(QString());
                ASSERT_TRUE(Host.Confirm(QStringLiteral("1 files found - start restore?")));
                s.RestoreCandidates();
            } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        ASSERT_TRUE(QFile::remove(Backup) || QDir(Backup).removeRecursively() || !QFileInfo::exists(Backup));
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        for (const QString& f : c.Files)
            ASSERT_TRUE(WriteFileBytes(Backup + u'/' + f, "backup"));
        if (::geteuid() == 0) {
            ASSERT_EQ(RunTool(QStringLiteral("chown"),
                          { QStringLiteral("-R"), QStringLiteral("65534:65534"), Backup }),
                0);
            ASSERT_EQ(::chmod(QFile::encodeName(Private).constData(), 0700), 0);
        }
        Host.Details.clear();
        Host.Infos.clear();
        Host.Errors.clear();
        Host.AtQuestion = true;
        Run.StartLog();
        c.Restore();
        Run.SetRestoring(false);
        QDirIterator it(Dst, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            EXPECT_NE(ReadFileBytes(f), "private") << f.toStdString();
        }
        EXPECT_EQ(Run.RestoredCount(), 0);
        EXPECT_GE(Run.ErrorCount(), 1);
        ASSERT_EQ(Host.Details.size(), 1u) << Host.Infos.join(u'\n').toStdString();
        const QString root = *c.Root ? Backup + u'/' + QLatin1String(c.Root) : Backup;
        EXPECT_TRUE(Host.Details[0].second.join(u'\n').contains(u'"' + root + u'"'))
            << Host.Details[0].second.join(u'\n').toStdString();
        EXPECT_TRUE(Run.LogList.join(u'\n').contains(QStringLiteral("replaced after it was listed")))
            << Run.LogList.join(u'\n').toStdString();
    }
}

// A destination folder that cannot be made (a file holds its name): every
// path names that folder and the system's reason in its log, never the bare
// message.
TEST_F(RestoreSourceTest, AFolderThatCannotBeMadeIsNamedWithItsReasonOnEveryPath)
{
    for (const char* f : { "a.txt", "sub/b.txt" })
        ASSERT_TRUE(WriteFileBytes(Backup + u'/' + QLatin1String(f), f));
    const QString zip = Work.filePath(QStringLiteral("backup.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"), { QStringLiteral("-qr"), zip, QStringLiteral(".") }, Backup), 0);
    const QString sched = Work.filePath(QStringLiteral("sched"));
    ASSERT_TRUE(WriteFileBytes(sched + QStringLiteral("/run1/sub/b.txt"), "b"));
    IScanStatus status;
    const std::pair<const char*, std::function<void()>> paths[] = {
        { "whole directory",
            [&] { TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(Backup); } },
        { "directory in a zip",
            [&] { TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(zip); } },
        { "zip page",
            [&] {
                TFileTransferList list;
                TZipArchives zips(Run, list);
                IZipLoadStatus loadStatus;
                ASSERT_EQ(zips.Load(zip, false, loadStatus), zlLoaded);
                zips.RestoreFromArchives();
            } },
        { "selected files of a zip",
            [&] {
                const QString inner = zip + QStringLiteral("/sub");
                Run.RestoreSelectedFiles(inner, inner, { inner + QStringLiteral("/b.txt") });
            } },
        { "schedule",
            [&] {
                TSchedRestore s(Run, TSchedOptions(), nullptr, status);
                ASSERT_TRUE(s.Scan(sched));
                s.RestoreCandidates();
            } },
    };
    for (const auto& [name, restore] : paths) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        ASSERT_TRUE(WriteFileBytes(Dst + QStringLiteral("/sub"), "a file where the folder goes"));
        Host.Details.clear();
        Host.Errors.clear();
        Run.StartLog();
        restore();
        Run.SetRestoring(false);
        EXPECT_GE(Run.ErrorCount(), 1);
        const QStringList errors = Run.LogList.filter(QStringLiteral("  *** "));
        ASSERT_FALSE(errors.isEmpty()) << Run.LogList.join(u'\n').toStdString();
        for (const QString& line : errors) {
            EXPECT_TRUE(line.contains(u'"' + Dst + QStringLiteral("/sub\""))) << line.toStdString();
            EXPECT_TRUE(
                line.contains(SystemErrorMessage(ENOTDIR)) || line.contains(SystemErrorMessage(EEXIST)))
                << line.toStdString();
        }
    }
}

// What the window listed is what a run reads, on every path that reads it:
// a listed folder that is gone at the click (a dangling link in its place,
// pointed at a private folder while the window asks whether to make the
// destination), an archive swapped for a link to a private one, a file of
// the folder swapped for another of its files. Nothing private is read,
// and the run says so.
TEST_F(RestoreSourceTest, WhatTheListShowedIsWhatEveryPathReads)
{
    const QString zip = Backup + QStringLiteral("/x.zip");
    const QString temp = Work.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_EQ(
        MakeUnixZip(Private + QStringLiteral("/x.zip"), { QStringLiteral("a.txt|644|2023-1-1|private") }), 0);
    ASSERT_TRUE(WriteFileBytes(Private + QStringLiteral("/a.txt"), "private"));
    const auto makeZip = [&] {
        ASSERT_TRUE(QDir().mkpath(Backup));
        ASSERT_EQ(MakeUnixZip(zip, { QStringLiteral("a.txt|644|2023-1-1|backup") }), 0);
    };
    // The listed folder goes; a link that leads nowhere takes its name.
    const auto folderGone = [&] {
        ASSERT_TRUE(QDir(Work.path()).rename(QStringLiteral("backup"), QStringLiteral("backup.away")));
        ASSERT_TRUE(QFile::link(Work.filePath(QStringLiteral("nowhere")), Backup));
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(QFile::encodeName(Backup).constData(), 65534, 65534), 0);
        }
    };
    // ... and is pointed at the private folder while the window asks.
    const auto repoint = [&] {
        ASSERT_TRUE(QFile::remove(Backup));
        ASSERT_TRUE(QFile::link(Private, Backup));
    };
    const auto zipSwapped = [&] {
        ASSERT_TRUE(QFile::remove(zip));
        ASSERT_TRUE(QFile::link(Private + QStringLiteral("/x.zip"), zip));
    };
    IZipLoadStatus loadStatus;
    // What opening an entry or a file gave.
    int opened = 0;
    using TRestore = std::function<void(TRestoreRun&, TZipArchives&)>;
    struct TCase {
        const char* Path;
        std::function<void()> Make;
        // What the window listed; the swap before the click; the one while
        // it asks (if any); the run.
        QString Listed;
        std::function<void()> Swap;
        std::function<void()> AtQuestion;
        TRestore Restore;
    };
    const TCase cases[] = {
        { "file list, the folder gone at the click",
            [&] { ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "backup")); }, Backup,
            folderGone, repoint,
            [&](TRestoreRun& run, TZipArchives&) {
                run.RestoreSelectedFiles(Backup, Backup, { Backup + QStringLiteral("/a.txt") });
            } },
        { "whole directory, the folder gone at the click",
            [&] { ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "backup")); }, Backup,
            folderGone, repoint,
            [&](TRestoreRun& run, TZipArchives&) {
                TDirRestore(run, TDirRestoreOptions(), nullptr).RestoreDirectory(Backup);
            } },
        { "file list, a file of the folder swapped for another of its files",
            [&] {
                ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "backup"));
                ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/secret.txt"), "private"));
            },
            Backup,
            [&] {
                ASSERT_EQ(::rename(QFile::encodeName(Backup + QStringLiteral("/secret.txt")).constData(),
                              QFile::encodeName(Backup + QStringLiteral("/a.txt")).constData()),
                    0);
            },
            nullptr,
            [&](TRestoreRun& run, TZipArchives&) {
                run.RestoreSelectedFiles(Backup, Backup, { Backup + QStringLiteral("/a.txt") });
            } },
        { "files inside an archive", makeZip, zip, zipSwapped, nullptr,
            [&](TRestoreRun& run, TZipArchives&) {
                run.RestoreSelectedFiles(zip, zip, { zip + QStringLiteral("/a.txt") });
            } },
        { "whole directory of an archive", makeZip, zip, zipSwapped, nullptr,
            [&](TRestoreRun& run, TZipArchives&) {
                TDirRestore(run, TDirRestoreOptions(), nullptr).RestoreDirectory(zip);
            } },
        { "opening an entry of an archive", makeZip, zip, zipSwapped, nullptr,
            [&](TRestoreRun& run, TZipArchives&) {
                opened = OpenToView(run, zip + QStringLiteral("/a.txt"), temp);
            } },
        { "opening a file of a folder swapped for a link",
            [&] { ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/sub/a.txt"), "backup")); },
            Backup + QStringLiteral("/sub"), SwapForLink(QStringLiteral("sub")), nullptr,
            [&](TRestoreRun& run, TZipArchives&) {
                opened = OpenToView(run, Backup + QStringLiteral("/sub/a.txt"), temp);
            } },
        { "zip page", makeZip, QString(), zipSwapped, nullptr,
            [&](TRestoreRun&, TZipArchives& zips) { zips.RestoreFromArchives(); } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        for (const QString& f : { Backup, Work.filePath(QStringLiteral("backup.away")) })
            ASSERT_TRUE(QFile::remove(f) || QDir(f).removeRecursively() || !QFileInfo::exists(f));
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        ASSERT_TRUE(QDir(temp).removeRecursively() && QDir().mkpath(temp));
        c.Make();
        GiveAway(Backup);
        TSwapHost host;
        TRestoreRun run(host);
        run.SetTarget(Dst);
        TFileTransferList list;
        TZipArchives zips(run, list);
        opened = 0;
        // The window lists the folder (or the archive), or the zip page
        // loads the archive.
        if (c.Listed.isEmpty())
            ASSERT_EQ(zips.Load(zip, false, loadStatus), zlLoaded);
        else
            run.NoteSourceSeen(c.Listed);
        c.Swap();
        host.Swap = c.AtQuestion;
        TOpenWatch watch(Private);
        ASSERT_TRUE(watch.Watching());
        run.StartLog();
        c.Restore(run, zips);
        run.SetRestoring(false);
        ExpectNothingPrivate(temp);
        EXPECT_EQ(watch.Opened(), QStringList()) << "a private file was opened";
        EXPECT_EQ(run.RestoredCount(), 0);
        // Refused, and said.
        EXPECT_TRUE(!host.Errors.isEmpty() || !host.Details.empty() || run.ErrorCount() > 0 || opened > 0)
            << host.Infos.join(u'\n').toStdString();
    }
}

// A link put at a file's name while the run looks at its header (the
// schedule's file, as its name is shown; the whole directory's single
// zipped file, after the folder was read) is never opened: nothing of the
// private file is read, not even its header, and the file is an error line.
TEST_F(RestoreSourceTest, ALinkAtAFilesNameDuringItsHeaderLookIsNeverOpened)
{
    ASSERT_TRUE(WriteFileBytes(
        Private + QStringLiteral("/p.gz"), SuiteWriter::Gz("private", "secret-name.txt", 1700000000)));
    ASSERT_TRUE(WriteFileBytes(Private + QStringLiteral("/p.zip"),
        SuiteWriter::SingleZip("private", "secret-name.txt", 0x57210000, 0x20, true)));
    IScanStatus status;
    struct TCase {
        const char* Path;
        const char* File; // in the backup
        QByteArray Data;
        std::function<void(TRestoreRun&, TScriptedHost&)> Restore;
    };
    const TCase cases[] = {
        { "schedule", "run1/r.txt.gz", SuiteWriter::Gz("backup", "r.txt", 1700000000),
            [&](TRestoreRun& run, TScriptedHost& host) {
                TSchedRestore s(run, TSchedOptions(), nullptr, status);
                ASSERT_TRUE(s.Scan(Backup));
                ASSERT_EQ(s.Candidates().Count(), 1);
                // The swap as the file's name is shown.
                host.OnFile = [&](int) { SwapFile(QStringLiteral("run1/r.txt.gz"), QStringLiteral("p.gz")); };
                s.RestoreCandidates();
            } },
        { "whole directory", "s.zip", SuiteWriter::SingleZip("backup", "s.txt", 0x57210000, 0x20, true),
            [&](TRestoreRun& run, TScriptedHost& host) {
                // The swap once the folder was read, before its files.
                host.OnMessages = [&] { SwapFile(QStringLiteral("s.zip"), QStringLiteral("p.zip")); };
                TDirRestoreOptions o;
                o.CopyWorkers = 0;
                TDirRestore(run, o, nullptr).RestoreDirectory(Backup);
            } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        ASSERT_TRUE(QDir(Backup).removeRecursively() || !QFileInfo::exists(Backup));
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        ASSERT_TRUE(QDir().mkpath(Dst));
        ASSERT_TRUE(WriteFileBytes(Backup + u'/' + QLatin1String(c.File), c.Data));
        GiveAway(Backup);
        FSwapped = 0;
        TScriptedHost host;
        host.ConfirmAnswers = { true, true };
        TRestoreRun run(host);
        run.SetTarget(Dst);
        run.Options.GzUnpack = true;
        run.Options.ZipUnpack = true;
        TOpenWatch watch(Private);
        ASSERT_TRUE(watch.Watching());
        run.StartLog();
        c.Restore(run, host);
        run.SetRestoring(false);
        EXPECT_EQ(FSwapped, 1);
        ExpectNothingPrivate();
        EXPECT_EQ(watch.Opened(), QStringList()) << "the private file was opened";
        EXPECT_EQ(run.RestoredCount(), 0);
        EXPECT_EQ(run.ErrorCount(), 1);
        EXPECT_FALSE(run.LogList.join(u'\n').contains(QStringLiteral("secret-name")))
            << run.LogList.join(u'\n').toStdString();
        EXPECT_TRUE(run.LogList.join(u'\n').contains(QStringLiteral("symbolic link")))
            << run.LogList.join(u'\n').toStdString();
    }
}

// A disk of a split archive is a file of the backup like any other: one
// that is a link (here to a private copy of that very disk) is never
// followed, on every path that reads the archive; the archive is an error.
TEST_F(RestoreSourceTest, ADiskOfASplitArchiveThatIsALinkIsNeverRead)
{
    ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/big.bin"), QByteArray(150000, 'b')));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-s"), QStringLiteral("64k"),
                      QStringLiteral("split.zip"), QStringLiteral("big.bin") },
                  Backup),
        0);
    ASSERT_TRUE(QFile::remove(Backup + QStringLiteral("/big.bin")));
    ASSERT_TRUE(QFile::rename(Backup + QStringLiteral("/split.z01"), Private + QStringLiteral("/disk.z01")));
    ASSERT_TRUE(QFile::link(Private + QStringLiteral("/disk.z01"), Backup + QStringLiteral("/split.z01")));
    GiveAway(Backup);
    const QString zip = Backup + QStringLiteral("/split.zip");
    const QString temp = Work.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const std::pair<const char*, std::function<bool(TRestoreRun&)>> paths[] = {
        { "whole directory of the archive",
            [&](TRestoreRun& run) {
                TDirRestore(run, TDirRestoreOptions(), nullptr).RestoreDirectory(zip);
                return run.ErrorCount() > 0;
            } },
        { "files inside the archive",
            [&](TRestoreRun& run) {
                run.RestoreSelectedFiles(zip, zip, { zip + QStringLiteral("/big.bin") });
                return run.ErrorCount() > 0;
            } },
        { "opening an entry",
            [&](TRestoreRun& run) { return OpenToView(run, zip + QStringLiteral("/big.bin"), temp) > 0; } },
        { "zip page",
            [&](TRestoreRun& run) {
                TFileTransferList list;
                TZipArchives zips(run, list);
                IZipLoadStatus status;
                zips.Load(zip, false, status);
                zips.RestoreFromArchives();
                return run.ErrorCount() > 0 || !zips.LoadErrors().isEmpty();
            } },
    };
    for (const auto& [path, restore] : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(QDir(Dst).removeRecursively() || !QFileInfo::exists(Dst));
        TSwapHost host;
        TRestoreRun run(host);
        run.SetTarget(Dst);
        run.NoteSourceSeen(zip);
        TOpenWatch watch(Private);
        ASSERT_TRUE(watch.Watching());
        run.StartLog();
        const bool said = restore(run);
        run.SetRestoring(false);
        EXPECT_EQ(watch.Opened(), QStringList()) << "the private disk was read";
        EXPECT_FALSE(QFileInfo::exists(Dst + QStringLiteral("/big.bin")));
        EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/big.bin")));
        EXPECT_TRUE(said || !host.Errors.isEmpty());
    }
}

} // namespace
