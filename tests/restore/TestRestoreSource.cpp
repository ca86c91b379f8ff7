// How every restore path reads the backup: only through folders opened
// below the backup folder without following a link, so a folder swapped for
// a link while the run waits (the window's question, a file in progress)
// never lets it copy what lies outside; and a folder of the destination that
// cannot be made still counts its files, each named with the folder and the
// reason.
#include "DirRestore.h"
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "RestoreTestSupport.h"
#include "SchedRestore.h"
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

} // namespace
