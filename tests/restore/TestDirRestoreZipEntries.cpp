// The folder restore from a zip archive (TDirRestore with the archive as
// its source): what an archive made on Unix holds beyond the data of its
// files, its folders' modes and exact times and its symbolic links, comes
// back.
#include "DirRestore.h"

#include "RestoreTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t currentUmask()
{
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

mode_t modeOf(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(DirRestoreZipEntries, FolderModesExactTimesAndLinksOfAUnixArchive)
{
    TempHome home;
    QTemporaryDir work;
    const QString src = work.filePath(QStringLiteral("src"));
    const QString dst = work.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/priv/key"), "key"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/run.sh"), "run"));
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/priv/key")).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/run.sh")).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("priv/key"), src + QStringLiteral("/link")));
    // An odd second: a DOS time cannot hold it, the extended timestamp can.
    const qint64 folderTime = QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9)).toSecsSinceEpoch();
    const timespec times[2] = { { folderTime, 0 }, { folderTime, 0 } };
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(src + QStringLiteral("/priv")).constData(), times, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/priv")).constData(), 0700), 0);
    const QString zip = work.filePath(QStringLiteral("unix.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-qry"), zip, QStringLiteral("priv"), QStringLiteral("run.sh"),
                      QStringLiteral("link") },
                  src),
        0);

    TScriptedHost host;
    host.ConfirmAnswers = { true };
    TRestoreRun run(host);
    run.SetTarget(dst);
    run.Options.ZipUnpack = true;
    run.Options.Overwrite = omAlways;
    TDirRestoreOptions options;
    options.EmptyDirs = true;
    run.StartLog();
    TDirRestore(run, options, nullptr).RestoreDirectory(zip);
    run.SetRestoring(false);
    EXPECT_EQ(run.ErrorList, QStringList());

    const mode_t mask = currentUmask();
    EXPECT_EQ(modeOf(dst + QStringLiteral("/priv")) & 07777, 0700 & ~mask);
    EXPECT_EQ(modeOf(dst + QStringLiteral("/priv/key")) & 07777, 0600 & ~mask);
    EXPECT_EQ(modeOf(dst + QStringLiteral("/run.sh")) & 07777, 0755 & ~mask);
    EXPECT_EQ(MTime(dst + QStringLiteral("/priv")), folderTime);
    EXPECT_TRUE(S_ISLNK(modeOf(dst + QStringLiteral("/link"))));
    EXPECT_EQ(QFile::symLinkTarget(dst + QStringLiteral("/link")), dst + QStringLiteral("/priv/key"));
}

TEST(DirRestoreZipEntries, OnlyFoldersTheRunMakesTakeTheirEntrysModeAndTime)
{
    TempHome home;
    QTemporaryDir work;
    const QString zip = work.filePath(QStringLiteral("dirs.zip"));
    // The destination itself by several names, a folder that is there
    // already, and new ones nested so that the outer one shuts the inner.
    ASSERT_EQ(MakeUnixZip(zip,
                  { QStringLiteral("./|d000|2001-01-01"), QStringLiteral("C:/|d777|2001-01-01"),
                      QStringLiteral("old/|d755|2001-01-01"), QStringLiteral("old/in/f.txt|644|2020-01-01|F"),
                      QStringLiteral("new/|d600|2001-01-02"), QStringLiteral("new/sub/|d700|2001-01-03") }),
        0);
    const QString dst = work.filePath(QStringLiteral("dst"));
    // The file goes below the folder that is there: its own time stays.
    ASSERT_TRUE(QDir().mkpath(dst + QStringLiteral("/old/in")));
    ASSERT_EQ(::chmod(QFile::encodeName(dst).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dst + QStringLiteral("/old")).constData(), 0700), 0);
    ASSERT_TRUE(SetFolderMTime(dst + QStringLiteral("/old"), 1300000000));

    TScriptedHost host;
    host.ConfirmAnswers = { true };
    TRestoreRun run(host);
    run.SetTarget(dst);
    run.Options.ZipUnpack = true;
    run.Options.Overwrite = omNever;
    TDirRestoreOptions options;
    options.EmptyDirs = true;
    run.StartLog();
    TDirRestore(run, options, nullptr).RestoreDirectory(zip);
    run.SetRestoring(false);
    EXPECT_EQ(run.ErrorList, QStringList());

    const mode_t mask = currentUmask();
    EXPECT_EQ(modeOf(dst) & 07777, 01777u);
    EXPECT_EQ(modeOf(dst + QStringLiteral("/old")) & 07777, 0700u);
    EXPECT_EQ(MTime(dst + QStringLiteral("/old")), 1300000000);
    EXPECT_EQ(ReadFileBytes(dst + QStringLiteral("/old/in/f.txt")), "F");
    EXPECT_EQ(modeOf(dst + QStringLiteral("/new")) & 07777, 0600 & ~mask);
    // Reachable again (and removable) by an ordinary account.
    ASSERT_EQ(::chmod(QFile::encodeName(dst + QStringLiteral("/new")).constData(), 0700), 0);
    EXPECT_EQ(modeOf(dst + QStringLiteral("/new/sub")) & 07777, 0700 & ~mask);
    EXPECT_EQ(MTime(dst + QStringLiteral("/new/sub")),
        QDateTime(QDate(2001, 1, 3), QTime(10, 0)).toSecsSinceEpoch());
}
