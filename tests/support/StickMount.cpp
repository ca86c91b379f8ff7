#include "StickMount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

QString FindSystemTool(const QString& Name)
{
    QString found = QStandardPaths::findExecutable(Name);
    if (found.isEmpty())
        found
            = QStandardPaths::findExecutable(Name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    return found;
}

QString RunSystemTool(const QString& Tool, const QStringList& Args, QByteArray* Output, bool Utc)
{
    QProcess p;
    if (Utc) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(Tool, Args);
    if (!p.waitForStarted(10000))
        return Tool + QStringLiteral(" did not start");
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return Tool + QStringLiteral(" did not end");
    }
    if (Output)
        *Output = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return Tool + u' ' + Args.join(u' ') + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return QString();
}

namespace {

enum TFuseState { fsNone, fsAnswers, fsDead };

// FUSE_SUPER_MAGIC at Path, and whether its driver answers: one that went
// (a pulled stick) leaves its mount point not connected until it is
// unmounted. A driver that is starting holds the call until it answers.
TFuseState fuseState(const QString& Path)
{
    struct statfs fs { };
    if (::statfs(QFile::encodeName(Path).constData(), &fs) != 0)
        return errno == ENOTCONN ? fsDead : fsNone;
    return fs.f_type == 0x65735546 ? fsAnswers : fsNone;
}

} // namespace

bool IsFuseMount(const QString& Path)
{
    return fuseState(Path) != fsNone;
}

TStickMount::TStickMount(TStickFs Fs, const QString& Options)
    : FFs(Fs)
    , FOptions(Options)
{
    if (::geteuid() != 0) {
        FWhy = QStringLiteral("mounting an image through a loop device needs root");
        return;
    }
    const bool exfat = Fs == TStickFs::Exfat;
    const QString mkfs = FindSystemTool(exfat ? QStringLiteral("mkfs.exfat") : QStringLiteral("mkfs.vfat"));
    const QString mount
        = FindSystemTool(exfat ? QStringLiteral("mount.exfat-fuse") : QStringLiteral("fusefat"));
    const QString losetup = FindSystemTool(QStringLiteral("losetup"));
    if (mkfs.isEmpty() || mount.isEmpty() || losetup.isEmpty()) {
        FWhy = exfat
            ? QStringLiteral("mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse) or losetup is missing")
            : QStringLiteral("mkfs.vfat (dosfstools), fusefat or losetup is missing");
        return;
    }
    if (!FDir.isValid()) {
        FWhy = QStringLiteral("no temporary folder");
        return;
    }
    const QString image = FDir.filePath(QStringLiteral("stick.img"));
    FMountPoint = FDir.filePath(QStringLiteral("stick"));
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(64 << 20) || !QDir().mkpath(FMountPoint)) {
        FWhy = QStringLiteral("the image could not be made");
        return;
    }
    img.close();
    const QStringList format
        = exfat ? QStringList { image } : QStringList { QStringLiteral("-F"), QStringLiteral("32"), image };
    if (const QString e = RunSystemTool(mkfs, format); !e.isEmpty()) {
        FWhy = e;
        return;
    }
    QByteArray loop;
    if (const QString e
        = RunSystemTool(losetup, { QStringLiteral("-f"), QStringLiteral("--show"), image }, &loop);
        !e.isEmpty()) {
        FWhy = e;
        return;
    }
    FLoop = QString::fromLocal8Bit(loop).trimmed();
    // fusefat turns times into local ones and back an hour apart wherever
    // the clock is not UTC: it runs in UTC unless the test asks for it.
    if (const QString e = Mount(Fs == TStickFs::Fat32 ? QStringLiteral("UTC") : QString()); !e.isEmpty()) {
        FWhy = e;
        RunSystemTool(losetup, { QStringLiteral("-d"), FLoop });
        FLoop.clear();
        return;
    }
    FMounted = fuseState(FMountPoint) == fsAnswers;
    if (!FMounted)
        FWhy = QStringLiteral("the file system did not show at its mount point");
}

QString TStickMount::Mount(const QString& Zone)
{
    const bool exfat = FFs == TStickFs::Exfat;
    const QString mount
        = FindSystemTool(exfat ? QStringLiteral("mount.exfat-fuse") : QStringLiteral("fusefat"));
    QStringList args = exfat
        ? QStringList { FLoop, FMountPoint }
        : QStringList { QStringLiteral("-o"), QStringLiteral("rw+"), FLoop, FMountPoint };
    if (!FOptions.isEmpty())
        args = QStringList { QStringLiteral("-o"), FOptions } + args;
    QProcess p;
    if (!Zone.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), Zone);
        p.setProcessEnvironment(env);
    }
    p.start(mount, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return mount + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }
    return QString();
}

void TStickMount::Unmount()
{
    if (!IsFuseMount(FMountPoint))
        return;
    const QString umount = FindSystemTool(QStringLiteral("umount"));
    // The driver may still hold the last files for a moment.
    for (int attempt = 0; attempt < 50 && IsFuseMount(FMountPoint); ++attempt) {
        if (RunSystemTool(umount, { FMountPoint }).isEmpty())
            break;
        QThread::msleep(100);
    }
    if (IsFuseMount(FMountPoint))
        RunSystemTool(umount, { QStringLiteral("-l"), FMountPoint });
}

QString TStickMount::Remount(const QString& Zone)
{
    if (!FMounted)
        return FWhy;
    FMounted = false;
    Unmount();
    if (IsFuseMount(FMountPoint))
        return QStringLiteral("the stick could not be unmounted");
    // Plugged in again, the stick is a device of its own. The kernel may
    // still hold a pulled stick's file system on the old device for a while,
    // connection lost, and a mount of that device would get it back: what
    // the driver wrote to the old device is flushed to the image, which a
    // new loop device then shows.
    const QString losetup = FindSystemTool(QStringLiteral("losetup"));
    if (const int old = ::open(QFile::encodeName(FLoop).constData(), O_RDONLY | O_CLOEXEC); old >= 0) {
        ::fsync(old);
        ::close(old);
    }
    RunSystemTool(losetup, { QStringLiteral("-d"), FLoop });
    FLoop.clear();
    QByteArray loop;
    if (const QString e = RunSystemTool(losetup,
            { QStringLiteral("-f"), QStringLiteral("--show"), FDir.filePath(QStringLiteral("stick.img")) },
            &loop);
        !e.isEmpty())
        return e;
    FLoop = QString::fromLocal8Bit(loop).trimmed();
    if (const QString e = Mount(Zone); !e.isEmpty())
        return e;
    // A starting driver holds the look until it answers.
    FMounted = fuseState(FMountPoint) == fsAnswers;
    return FMounted ? QString() : QStringLiteral("the stick did not show again");
}

QString TStickMount::Pull()
{
    if (!FMounted)
        return FWhy;
    // The driver this object started: the process whose arguments name
    // this mount point (it runs apart, in the background).
    const QByteArray point = QFile::encodeName(FMountPoint);
    pid_t driver = -1;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.contains(point) && !args.isEmpty()
            && (args[0].contains("exfat") || args[0].contains("fusefat"))) {
            driver = pid;
            break;
        }
    }
    if (driver < 0 || ::kill(driver, SIGKILL) != 0)
        return QStringLiteral("the stick's driver was not found");
    for (int i = 0; i < 500 && ::kill(driver, 0) == 0; ++i)
        QThread::msleep(10);
    return ::kill(driver, 0) == 0 ? QStringLiteral("the stick's driver did not end") : QString();
}

const char* TStickMount::What() const
{
    switch (FFs) {
    case TStickFs::Exfat:
        return "exFAT through FUSE";
    case TStickFs::Fat32:
        return "FAT32 through FUSE";
    default:
        return "FAT32 through FUSE in the local time zone";
    }
}

TStickMount::~TStickMount()
{
    Unmount();
    if (!FLoop.isEmpty())
        RunSystemTool(FindSystemTool(QStringLiteral("losetup")), { QStringLiteral("-d"), FLoop });
}
