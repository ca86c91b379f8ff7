/*
 * Runs the lvfusepassthrough helper, built next to the test binary, as a child process that mounts
 * Backing at a mount point in a temporary folder. The test can then unmount, remount, signal or
 * kill it. The constructor checks the helper, /dev/fuse and the folder before calling Mount.
 * FDriver holds the running driver between Mount and Unmount, and Ended, Pull and Signal all act
 * on it. Unmount removes the mount first, then waits for the driver to exit, killing it after ten
 * seconds; the destructor does the same.
 */
#include "FuseMount.h"

#include "StickMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString passthrough()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lvfusepassthrough");
}

} // namespace

TFuseMount::TFuseMount(const QString& Backing, const QStringList& Options)
    : FBacking(Backing)
{
    if (!QFileInfo(passthrough()).isExecutable()) {
        FWhy = QStringLiteral("lvfusepassthrough was not built (libfuse3-dev is missing)");
        return;
    }
    // /dev/fuse is opened only to test access and closed at once. ENOENT gets its own message.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        FWhy = errno == ENOENT ? QStringLiteral("there is no /dev/fuse")
                               : QStringLiteral("/dev/fuse cannot be opened by this account: ")
                + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    ::close(fuse);
    if (!FDir.isValid()) {
        FWhy = QStringLiteral("no temporary folder");
        return;
    }
    FMountPoint = FDir.filePath(QStringLiteral("mnt"));
    if (!QDir().mkpath(FMountPoint)) {
        FWhy = QStringLiteral("no mount point");
        return;
    }
    FWhy = Mount(Options);
    FMounted = FWhy.isEmpty();
}

QString TFuseMount::Mount(const QStringList& Options)
{
    FDriver = std::make_unique<QProcess>();
    FDriver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The caller's Options come before the backing folder, the mount point and the fixed fsname
    // option.
    FDriver->start(passthrough(),
        Options
            + QStringList {
                FBacking, FMountPoint, QStringLiteral("-o"), QStringLiteral("fsname=lvfusepassthrough") });
    if (!FDriver->waitForStarted(10000))
        return QStringLiteral("lvfusepassthrough did not start");
    QElapsedTimer t;
    t.start();
    // Polls every 10 ms. It gives up when the driver has exited, putting its exit code in the
    // message, or after ten seconds.
    while (!IsFuseMount(FMountPoint)) {
        if (FDriver->state() == QProcess::NotRunning || t.hasExpired(10000))
            return QStringLiteral("lvfusepassthrough could not mount (status %1)").arg(FDriver->exitCode());
        QThread::msleep(10);
    }
    return QString();
}

void TFuseMount::Unmount()
{
    if (IsFuseMount(FMountPoint)) {
        // fusermount3 -u -z detaches lazily. If the tool is missing or the mount is still there,
        // umount -l follows.
        const QString tool = FindSystemTool(QStringLiteral("fusermount3"));
        if (!tool.isEmpty())
            RunSystemTool(tool, { QStringLiteral("-u"), QStringLiteral("-z"), FMountPoint });
        if (IsFuseMount(FMountPoint))
            RunSystemTool(FindSystemTool(QStringLiteral("umount")), { QStringLiteral("-l"), FMountPoint });
    }
    if (FDriver) {
        // After the unmount the driver should exit by itself; it is killed only when ten seconds
        // pass.
        if (!FDriver->waitForFinished(10000)) {
            FDriver->kill();
            FDriver->waitForFinished();
        }
        FDriver.reset();
    }
}

bool TFuseMount::Ended()
{
    // True with no driver, with a driver already ended, or with one that ends within two seconds.
    return !FDriver || FDriver->state() == QProcess::NotRunning || FDriver->waitForFinished(2000);
}

QString TFuseMount::Pull()
{
    if (!FDriver)
        return QStringLiteral("not mounted");
    // Kills the driver without unmounting first; FMounted is left as it was.
    FDriver->kill();
    return FDriver->waitForFinished(10000) ? QString() : QStringLiteral("the file system did not end");
}

QString TFuseMount::Remount(const QStringList& Options)
{
    Unmount();
    // Mount is tried only once the mount point no longer shows as a FUSE mount.
    if (IsFuseMount(FMountPoint))
        return QStringLiteral("the file system could not be unmounted");
    FWhy = Mount(Options);
    FMounted = FWhy.isEmpty();
    return FWhy;
}

bool TFuseMount::Signal(int Sig)
{
    // Sig goes only to a driver that is running; otherwise the call returns false.
    return FDriver && FDriver->state() == QProcess::Running
        && ::kill(static_cast<pid_t>(FDriver->processId()), Sig) == 0;
}

TFuseMount::~TFuseMount()
{
    Unmount();
}
