// Links restored onto a share whose server dates what a link leads to (an
// SFTP server through sshfs, default options, with its attribute cache):
// a link's time never reaches a file, inside the destination or outside it,
// and a link whose target is missing or not made yet is no warning.
#include "DirRestore.h"
#include "RestoreTestSupport.h"
#include "SchedRestore.h"
#include "ZipArchives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The mount counts as up only once statfs on the mount folder reports this value in f_type; until
// then the path is the plain empty folder beneath it.
constexpr long fuseMagic = 0x65735546;

// An sshfs mount of Remote at Mount, served by OpenSSH's sftp-server over a
// socket pair: no network and no daemon.
class TSftpMount {
public:
    // Starts the mount and waits for it. On any failure, FWhy holds the reason and Mounted() stays
    // false, so the test can skip instead of failing.
    TSftpMount(const QString& Remote, const QString& Mount)
        : FMount(Mount)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sshfs")).isEmpty()
            || !QFile::exists(QStringLiteral("/usr/lib/openssh/sftp-server"))) {
            FWhy = "sshfs or sftp-server is not installed";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            FWhy = "FUSE is not available here (/dev/fuse)";
            return;
        }
        // A python3 helper joins sftp-server and sshfs through one socket pair, so sshfs in
        // passive mode speaks SFTP over its stdin and stdout. The helper waits for sshfs to end,
        // which happens on unmount, and then kills the server.
        FProcess.start(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import socket, subprocess, sys\n"
                               "a, b = socket.socketpair()\n"
                               "s = subprocess.Popen(['/usr/lib/openssh/sftp-server'], stdin=a, stdout=a)\n"
                               "f = subprocess.Popen(['sshfs', '-f', '-o', 'passive', ':' + sys.argv[1],"
                               " sys.argv[2]], stdin=b, stdout=b)\n"
                               "a.close(); b.close()\n"
                               "f.wait(); s.kill()\n"),
                Remote, Mount });
        QElapsedTimer t;
        t.start();
        // Polls every 50 ms for up to ten seconds. If the helper exits first (for example, the
        // mount was refused), the loop stops early and the helper's stderr becomes the reason.
        while (t.elapsed() < 10000) {
            struct statfs fs { };
            if (::statfs(QFile::encodeName(Mount).constData(), &fs) == 0 && fs.f_type == fuseMagic) {
                FMounted = true;
                return;
            }
            if (FProcess.state() == QProcess::NotRunning)
                break;
            QThread::msleep(50);
        }
        FWhy = "sshfs could not mount here: " + FProcess.readAllStandardError().toStdString();
    }
    // Unmounting first lets sshfs return, so the helper ends on its own. The helper is killed only
    // if that takes longer than five seconds.
    ~TSftpMount()
    {
        if (FMounted)
            RunTool(QStringLiteral("fusermount"), { QStringLiteral("-u"), FMount });
        if (FProcess.state() != QProcess::NotRunning && !FProcess.waitForFinished(5000))
            FProcess.kill();
        FProcess.waitForFinished(2000);
    }
    bool Mounted() const { return FMounted; }
    const std::string& Why() const { return FWhy; }

private:
    QString FMount;
    QProcess FProcess;
    bool FMounted = false;
    std::string FWhy;
};

// Returns the seconds of Path's modification time. lstat reads a link's own time, not its
// target's. Returns -1 when Path does not exist.
std::int64_t mtimeOf(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Sets both the access and modification times of the link itself, not its target, because of
// AT_SYMLINK_NOFOLLOW. The ASSERT fails the current test if the call fails.
void dateLink(const QString& Path, std::int64_t Time)
{
    const timespec t[2] = { { Time, 0 }, { Time, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// Runs each of the four restore paths from the same backup into a folder of its own on the share.
TEST(RestoreLinkTimesTest, OnAnSftpShareALinksTimeNeverReachesAFileOnEveryPath)
{
    TempHome home;
    QTemporaryDir work;
    const QString remote = work.filePath(QStringLiteral("remote"));
    const QString mount = work.filePath(QStringLiteral("mnt"));
    const QString backup = work.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(remote) && QDir().mkpath(mount));
    TSftpMount share(remote, mount);
    if (!share.Mounted())
        GTEST_SKIP() << share.Why();

    // Files carry y2010 and links carry y2001. A file later found with y2001 would mean a link's
    // time was set through to the file.
    constexpr std::int64_t y2010 = 1262304000, y2001 = 978307200;
    const QString outside = remote + QStringLiteral("/outside.txt");
    // outside.txt lies in remote but outside every out- folder. Only the absolute link "abs"
    // reaches it.
    ASSERT_TRUE(WriteFileAt(outside, "outside", y2010));
    ASSERT_TRUE(WriteFileAt(backup + QStringLiteral("/file.txt"), "file", y2010));
    ASSERT_TRUE(WriteFileAt(backup + QStringLiteral("/zz/y.txt"), "y", y2010));
    // A link to the file, one to a file outside the destination, one to
    // nothing and one to a folder restored after it.
    ASSERT_TRUE(QFile::link(QStringLiteral("file.txt"), backup + QStringLiteral("/rel")));
    ASSERT_TRUE(QFile::link(outside, backup + QStringLiteral("/abs")));
    ASSERT_TRUE(QFile::link(QStringLiteral("missing"), backup + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(QStringLiteral("zz"), backup + QStringLiteral("/aa")));
    for (const char* l : { "rel", "abs", "dangling", "aa" })
        dateLink(backup + u'/' + QLatin1String(l), y2001);
    const QString schedule = work.filePath(QStringLiteral("schedule"));
    ASSERT_TRUE(QDir().mkpath(schedule));
    // The schedule path scans a folder of runs, so the backup is copied in as run1. cp -a keeps
    // the links as links, with their times.
    ASSERT_EQ(
        RunTool(QStringLiteral("cp"), { QStringLiteral("-a"), backup, schedule + QStringLiteral("/run1") }),
        0);
    const QString zip = work.filePath(QStringLiteral("backup.zip"));
    // zip -y stores links as links instead of following them. The tool runs inside backup, so
    // entries get relative names.
    ASSERT_EQ(
        RunTool(QStringLiteral("zip"), { QStringLiteral("-qry"), zip, QStringLiteral(".") }, backup), 0);

    IScanStatus status;
    TDirRestoreOptions alone;
    alone.CopyWorkers = 0;
    // Each entry pairs a path name with a callable that restores onto a TRestoreRun. An ASSERT
    // inside a lambda returns only from that lambda, so a failed load or scan ends just that
    // restore, and the checks below still run.
    const std::pair<const char*, std::function<void(TRestoreRun&)>> paths[] = {
        { "restore-dir",
            [&](TRestoreRun& Run) { TDirRestore(Run, alone, nullptr).RestoreDirectory(backup); } },
        { "directory in a zip",
            [&](TRestoreRun& Run) { TDirRestore(Run, alone, nullptr).RestoreDirectory(zip); } },
        { "zip page",
            [&](TRestoreRun& Run) {
                TFileTransferList list;
                TZipArchives zips(Run, list);
                IZipLoadStatus loadStatus;
                ASSERT_EQ(zips.Load(zip, false, loadStatus), zlLoaded);
                zips.RestoreFromArchives();
            } },
        { "schedule",
            [&](TRestoreRun& Run) {
                TSchedRestore s(Run, TSchedOptions(), nullptr, status);
                ASSERT_TRUE(s.Scan(schedule));
                s.RestoreCandidates();
            } },
    };
    for (const auto& [name, restore] : paths) {
        SCOPED_TRACE(name);
        // The name becomes the output folder, with spaces turned to dashes: "zip page" restores
        // into /out-zip-page.
        const QString out = QStringLiteral("/out-") + QString::fromLatin1(name).replace(u' ', u'-');
        // The folder is made through remote, not through the mount, so it exists before the run
        // starts.
        ASSERT_TRUE(QDir().mkpath(remote + out));
        TScriptedHost host;
        TRestoreRun run(host);
        // The target is on the mount, so every write and every time change goes through sshfs and
        // sftp-server.
        run.SetTarget(mount + out);
        run.Options.Overwrite = omAlways;
        run.StartLog();
        restore(run);
        run.SetRestoring(false);
        // Looked at on the server's side, past every cache.
        EXPECT_EQ(mtimeOf(remote + out + QStringLiteral("/file.txt")), y2010);
        EXPECT_EQ(mtimeOf(remote + out + QStringLiteral("/zz/y.txt")), y2010);
        // outside.txt is shared by all four paths, so it must still hold y2010 after each one.
        EXPECT_EQ(mtimeOf(outside), y2010);
        // The link to "missing" must still be restored as a link, even though its target does not
        // exist.
        EXPECT_TRUE(QFileInfo(remote + out + QStringLiteral("/dangling")).isSymLink());
        // No errors are allowed: neither the dangling link nor "aa", made before zz exists, may
        // count as one. The log is printed on failure.
        EXPECT_EQ(run.ErrorCount(), 0) << run.LogList.join(u'\n').toStdString();
        EXPECT_TRUE(run.LogList.filter(QStringLiteral("Timestamp could not be set")).isEmpty())
            << run.LogList.join(u'\n').toStdString();
    }
}
