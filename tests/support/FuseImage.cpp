/*
 * Makes a FAT32 or exFAT image in a temporary folder, attaches it to a loop device and mounts it
 * through a FUSE driver, then takes it all down in the destructor. The constructor checks root,
 * /dev/fuse and the three tools, then makes the image, runs mkfs, runs losetup and mounts. At the
 * first failure it calls Fail, which stores the reason and clears FMounted. Each tool runs through
 * run, and a mount counts only once statfs on the mount point reports FUSE's file system type,
 * which waitForMount polls.
 */
#include "FuseImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The statfs f_type that isFuseMount compares against to tell a FUSE mount.
constexpr long kFuseMagic = 0x65735546;

// Runs Program to its end: its exit code, -1 when it did not start or
// crashed; Output receives what it wrote.
int run(const QString& Program, const QStringList& Args, QByteArray* Output = nullptr)
{
    QProcess p;
    // Merged channels, so Output holds both stdout and stderr, which become the failure text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program, Args);
    if (!p.waitForStarted(10000))
        return -1;
    p.waitForFinished(60000);
    if (Output)
        *Output = p.readAll().trimmed();
    // A crash yields -1 like a start that failed, so callers test only for 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool isFuseMount(const QString& Path)
{
    struct statfs st { };
    return ::statfs(QFile::encodeName(Path).constData(), &st) == 0 && st.f_type == kFuseMagic;
}

// Waits up to five seconds for the mount at Path to come (or to go).
bool waitForMount(const QString& Path, bool Mounted)
{
    QElapsedTimer clock;
    clock.start();
    while (isFuseMount(Path) != Mounted) {
        if (clock.elapsed() > 5000)
            return false;
        // Polls every 20 ms until the mount state matches Mounted.
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TFuseImage::TFuseImage(TKind Kind, int SizeMiB)
{
    const bool fat = Kind == fiFat;
    const QString mkfs = fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat");
    const QString mounter = fat ? QStringLiteral("fusefat") : QStringLiteral("mount.exfat-fuse");
    if (::geteuid() != 0) {
        Fail(QStringLiteral("mounting an image through FUSE needs root"));
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        Fail(QStringLiteral("no /dev/fuse"));
        return;
    }
    // The tools live in sbin, which an ordinary PATH may lack.
    const QStringList dirs { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
        QStringLiteral("/bin") };
    QString tools[3];
    // The tools are mkfs, the mounter and losetup, in that order. Each is sought on PATH first,
    // then in dirs.
    const QString names[3] = { mkfs, mounter, QStringLiteral("losetup") };
    for (int i = 0; i < 3; ++i) {
        tools[i] = QStandardPaths::findExecutable(names[i]);
        if (tools[i].isEmpty())
            tools[i] = QStandardPaths::findExecutable(names[i], dirs);
        if (tools[i].isEmpty()) {
            Fail(names[i] + QStringLiteral(" is not installed"));
            return;
        }
    }
    const QString image = FDir.filePath(QStringLiteral("image"));
    QFile file(image);
    // SizeMiB << 20 gives bytes: the default 64 is 67108864.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(SizeMiB) << 20)) {
        Fail(QStringLiteral("the image cannot be made"));
        return;
    }
    file.close();
    QByteArray out;
    // mkfs.vfat gets -F 32 so the image is FAT32; mkfs.exfat gets only the image.
    if (run(tools[0],
            fat ? QStringList { QStringLiteral("-F"), QStringLiteral("32"), image } : QStringList { image },
            &out)
        != 0) {
        Fail(mkfs + QStringLiteral(": ") + QString::fromLocal8Bit(out));
        return;
    }
    if (run(tools[2], { QStringLiteral("-f"), QStringLiteral("--show"), image }, &out) != 0) {
        Fail(QStringLiteral("no loop device: ") + QString::fromLocal8Bit(out));
        return;
    }
    // run trims the output, so FLoop is the bare device name. FLosetup is kept for the destructor.
    FLoop = QString::fromLocal8Bit(out);
    FLosetup = tools[2];
    QDir().mkpath(Path());
    const QStringList args = fat ? QStringList { QStringLiteral("-o"), QStringLiteral("rw+"), FLoop, Path() }
                                 : QStringList { FLoop, Path() };
    // A zero exit alone is not enough: the mount point must also show as FUSE within five seconds.
    if (run(tools[1], args, &out) != 0 || !waitForMount(Path(), true)) {
        Fail(mounter + QStringLiteral(" did not mount the image: ") + QString::fromLocal8Bit(out));
        return;
    }
    FMounted = true;
}

TFuseImage::~TFuseImage()
{
    if (FMounted) {
        // Tries umount and falls back to fusermount -u, then waits up to five seconds for the
        // mount to go.
        if (run(QStringLiteral("umount"), { Path() }) != 0)
            run(QStringLiteral("fusermount"), { QStringLiteral("-u"), Path() });
        waitForMount(Path(), false);
    }
    if (!FLoop.isEmpty()) {
        // The file system's process may hold the device a moment longer.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Up to 50 tries, 100 ms apart.
            if (run(FLosetup, { QStringLiteral("-d"), FLoop }) == 0)
                break;
            QThread::msleep(100);
        }
    }
}

void TFuseImage::Fail(const QString& Why)
{
    FWhy = Why;
    FMounted = false;
}
