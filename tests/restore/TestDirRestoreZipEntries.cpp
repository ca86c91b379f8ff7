// The folder restore from a zip archive (TDirRestore with the archive as
// its source): what an archive made on Unix holds beyond the data of its
// files, its folders' modes and exact times and its symbolic links, comes
// back.
#include "DirRestore.h"

#include "FileErrors.h"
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

// The last write of Path itself (a link's own).
qint64 ownTime(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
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

TEST(DirRestoreZipEntries, NtfsTimesPastWhatTheFileSystemKeepsComeBackAsTheNearestItKeeps)
{
    // Files, folders and links dated 3000 and at the largest time the NTFS
    // field holds: each gets the nearest time the destination keeps, with
    // a warning, and a later "only older" run finds them current.
    const char* const script = R"(
import struct, sys, zipfile
def ntfs(t):
    return struct.pack('<HHIHHQQQ', 0x000a, 32, 0, 1, 24, t, t, t)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, t in (('late', 441481536000000000), ('last', 2**63 - 1)):
        for rel, mode, data in (('/', 0o40755, b''), ('/f.txt', 0o100644, b'data'), ('/l', 0o120777, b'f.txt')):
            i = zipfile.ZipInfo(name + rel, (2020, 1, 1, 0, 0, 0))
            i.create_system = 3
            i.external_attr = (mode << 16) | (0x10 if rel == '/' else 0)
            i.extra = ntfs(t)
            z.writestr(i, data)
)";
    TempHome home;
    QTemporaryDir work;
    const QString dst = work.filePath(QStringLiteral("dst"));
    const QString zip = work.filePath(QStringLiteral("ntfs.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(script), zip }), 0);
    ASSERT_TRUE(QDir().mkpath(dst));
    // What the file system keeps of each time, asked of a file of its own.
    const auto kept = [&](qint64 Wanted) {
        const QString probe = work.filePath(QStringLiteral("probe"));
        EXPECT_TRUE(WriteFileBytes(probe, ""));
        const timespec times[2] = { { Wanted, 0 }, { Wanted, 0 } };
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(probe).constData(), times, 0), 0);
        return ownTime(probe);
    };
    const struct {
        const char* Folder;
        qint64 Wanted;
    } dates[] = { { "late", 32503680000 }, { "last", 910692730085 } };

    TScriptedHost host;
    TRestoreRun run(host);
    run.SetTarget(dst);
    run.Options.Overwrite = omAlways;
    TDirRestoreOptions options;
    options.EmptyDirs = true;
    run.StartLog();
    TDirRestore(run, options, nullptr).RestoreDirectory(zip);
    run.SetRestoring(false);
    const QString log = run.LogList.join(u'\n');
    for (const auto& d : dates) {
        const QString folder = dst + u'/' + QLatin1String(d.Folder);
        SCOPED_TRACE(folder.toStdString());
        const qint64 expected = kept(d.Wanted);
        for (const QString& path :
            { folder, folder + QStringLiteral("/f.txt"), folder + QStringLiteral("/l") }) {
            EXPECT_EQ(ownTime(path), expected) << path.toStdString();
            // Said once for each, where the time could not be kept.
            const QStringList warnings
                = run.LogList.filter(u'"' + path + u'"').filter(GetFileErrorText(errSetTime));
            EXPECT_EQ(warnings.size(), expected == d.Wanted ? 0 : 1) << log.toStdString();
        }
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/l")).isSymLink());
    }
    EXPECT_EQ(run.RestoredCount(), 4) << log.toStdString();

    run.Options.Overwrite = omOlder;
    host.ConfirmAnswers = { true };
    run.StartLog();
    TDirRestore(run, options, nullptr).RestoreDirectory(zip);
    run.SetRestoring(false);
    EXPECT_EQ(run.RestoredCount(), 0) << run.LogList.join(u'\n').toStdString();
    EXPECT_EQ(run.LogList.filter(QStringLiteral("An existing file was not overwritten")).size(), 4);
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
