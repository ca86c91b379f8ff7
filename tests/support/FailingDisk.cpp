/*
 * Builds the two failing devices of FailingDisk.h on loop devices whose images sit in a tmpfs
 * mounted for each object: an ext4 disk, and an exFAT stick through exfat-fuse. Each constructor
 * checks for root and its tools, mounts the tmpfs, puts the image there, attaches it with losetup
 * and mounts it. It stops at the first step that fails and leaves the reason in FWhy. Writes fail
 * once blocks are missing from the image (holes punched by Unback or UnbackFree, or the stick's
 * never-written tail) and Fill has left the tmpfs no room to back them again. Each destructor
 * passes its unmount result, loop device and tmpfs state to takeDown, which undoes only what its
 * constructor got to.
 */
#include "FailingDisk.h"

#include "StickMount.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

TFailingDisk::TFailingDisk(bool FreeUnbacked)
{
    // mount(2) and losetup both need root; without it nothing is made and Mounted stays false.
    if (::geteuid() != 0) {
        FWhy = QStringLiteral("mounting a loop device needs root");
        return;
    }
    const QString mkfs = FindSystemTool(QStringLiteral("mkfs.ext4"));
    const QString losetup = FindSystemTool(QStringLiteral("losetup"));
    if (mkfs.isEmpty() || losetup.isEmpty()) {
        FWhy = QStringLiteral("mkfs.ext4 or losetup is missing");
        return;
    }
    // Made on the temporary folder's disk, then copied into the tmpfs
    // block for block: mkfs leaves holes where it zeroes.
    const QString made = FDir.filePath(QStringLiteral("made.img"));
    QFile img(made);
    // 32 << 20 is 33554432 bytes, which is 8192 file system blocks of 4096 bytes.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(32) << 20)) {
        FWhy = QStringLiteral("the image could not be made");
        return;
    }
    img.close();
    // -F makes mkfs work on a plain file without asking. -b 4096 fixes the block size, so
    // UnbackFree can turn block numbers into byte offsets by multiplying by 4096.
    if (FWhy = RunSystemTool(mkfs,
            { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("4096"),
                made });
        !FWhy.isEmpty())
        return;
    QDir(FDir.path()).mkpath(QStringLiteral("ram"));
    QDir(FDir.path()).mkpath(QStringLiteral("disk"));
    // The 48 MiB tmpfs holds the 32 MiB image and leaves about 16 MiB spare, which Fill later
    // takes up.
    if (::mount("lvtest", QFile::encodeName(Ram()).constData(), "tmpfs", 0, "size=48m") != 0) {
        FWhy = QStringLiteral("no tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Set as soon as the tmpfs is mounted, so takeDown removes it even if a later step fails.
    FRamMounted = true;
    const QByteArray data = ReadFileBytes(made);
    // A read shorter than the full 32 MiB counts as failure, so the tmpfs copy is written out
    // whole, holes and all.
    if (data.size() != (qint64(32) << 20) || !WriteFileBytes(Image(), data)) {
        FWhy = QStringLiteral("the image could not be copied");
        return;
    }
    QByteArray loop;
    // -f picks the first free loop device and --show prints its name, which is captured in loop.
    if (FWhy = RunSystemTool(losetup, { QStringLiteral("-f"), QStringLiteral("--show"), Image() }, &loop);
        !FWhy.isEmpty())
        return;
    FLoop = QString::fromLocal8Bit(loop).trimmed();
    // The free blocks are read from made, the copy on the temporary folder's disk, and punched out
    // of the tmpfs image before the file system is first mounted, so none of them is in use yet.
    if (FreeUnbacked && !(FWhy = UnbackFree(made)).isEmpty())
        return;
    // FWhy ends empty only when the mount worked, so Mounted and Why always agree.
    FWhy = Mount();
}

namespace {

// What a failing disk or stick leaves on the machine, taken away after its
// unmount (Unmounted: its error, empty when it worked). A test that failed
// may have left something open there: the disk goes all the same, not to
// stay mounted on the machine.
void takeDown(const QString& Unmounted, const QString& Path, const QString& Loop, bool RamMounted,
    const QString& Ram)
{
    // Only when the plain unmount failed: MNT_DETACH takes the mount away even while a file on it
    // is still open.
    if (!Unmounted.isEmpty())
        ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    // The loop device goes after its mount. FLoop is empty when losetup never ran, and then it is
    // skipped.
    if (!Loop.isEmpty())
        RunSystemTool(FindSystemTool(QStringLiteral("losetup")), { QStringLiteral("-d"), Loop });
    // The tmpfs goes last, because the image of the loop device lies in it.
    if (RamMounted)
        ::umount2(QFile::encodeName(Ram).constData(), MNT_DETACH);
}

} // namespace

TFailingDisk::~TFailingDisk()
{
    takeDown(Unmount(), Path(), FLoop, FRamMounted, Ram());
}

bool TFailingDisk::Unback(int Fd)
{
    // Room for the fiemap header and 64 extents. alignas keeps the cast to fiemap aligned, and
    // zeroing the buffer leaves fm_start at 0.
    alignas(fiemap) char buffer[sizeof(fiemap) + 64 * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 64;
    const int img = ::open(QFile::encodeName(Image()).constData(), O_RDWR | O_CLOEXEC);
    // fe_physical is a byte offset on the loop device, which maps the image from its start, so the
    // same range in the image holds the file's data. A file with no mapped extents counts as a
    // failure, and only the first 64 extents are taken.
    bool ok = img >= 0 && ::ioctl(Fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
    // KEEP_SIZE leaves the image at its full length, so the loop device's size does not change.
    for (unsigned i = 0; ok && i < map->fm_mapped_extents; ++i)
        ok = ::fallocate(img, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                 off_t(map->fm_extents[i].fe_physical), off_t(map->fm_extents[i].fe_length))
            == 0;
    if (img >= 0)
        ::close(img);
    return ok;
}

bool TFailingDisk::Fill(bool Full)
{
    const QByteArray filler = QFile::encodeName(Ram() + QStringLiteral("/filler"));
    // With Full false the filler is removed, which gives its room back to the tmpfs.
    if (!Full)
        return ::unlink(filler.constData()) == 0;
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    // Writes 4 KiB blocks until a write fails. With the 48 MiB tmpfs the filler grows to roughly
    // the 16 MiB left beside the image.
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) { }
    // True only when the write stopped because the tmpfs ran out of space.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

QString TFailingDisk::Remount()
{
    // When the unmount fails, Mount is not tried, so the disk is never mounted twice.
    if (const QString why = Unmount(); !why.isEmpty())
        return why;
    return Mount();
}

QString TFailingDisk::Mount()
{
    const QString why = RunSystemTool(FindSystemTool(QStringLiteral("mount")),
        { QStringLiteral("-t"), QStringLiteral("ext4"), FLoop, Path() });
    // FMounted follows the outcome of the mount.
    FMounted = why.isEmpty();
    return why;
}

QString TFailingDisk::Unmount()
{
    // A plain unmount: nothing of a finished run may hold the disk.
    QString why;
    if (FMounted)
        why = RunSystemTool(FindSystemTool(QStringLiteral("umount")), { Path() });
    // FMounted stays true when umount failed, so the destructor's takeDown then detaches it
    // lazily.
    FMounted = !why.isEmpty();
    return why;
}

QString TFailingDisk::UnbackFree(const QString& Made)
{
    const QString dumpe2fs = FindSystemTool(QStringLiteral("dumpe2fs"));
    if (dumpe2fs.isEmpty())
        return QStringLiteral("dumpe2fs is missing");
    QByteArray said;
    if (const QString why = RunSystemTool(dumpe2fs, { Made }, &said); !why.isEmpty())
        return why;
    // "  Free blocks: 1549-8191, 9000" for each group; blocks of 4 KiB.
    static const QRegularExpression line(
        QStringLiteral("^\\s+Free blocks: (.*)$"), QRegularExpression::MultilineOption);
    const int img = ::open(QFile::encodeName(Image()).constData(), O_RDWR | O_CLOEXEC);
    if (img < 0)
        return QStringLiteral("the image cannot be opened");
    int ranges = 0;
    bool ok = true;
    for (auto it = line.globalMatch(QString::fromLocal8Bit(said)); it.hasNext() && ok;) {
        for (const QString& range : it.next().captured(1).split(u',', Qt::SkipEmptyParts)) {
            // "1549-8191" gives first 1549 and last 8191, so bytes 6344704 onward are punched for
            // 6643 * 4096 bytes. "9000" has no dash, so first and last are both 9000 and one block
            // is punched.
            const QStringList ends = range.trimmed().split(u'-');
            const qint64 first = ends.first().toLongLong();
            const qint64 last = ends.last().toLongLong();
            ok = ok
                && ::fallocate(img, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first) * 4096,
                       off_t(last - first + 1) * 4096)
                    == 0;
            ++ranges;
        }
    }
    ::close(img);
    // Output with no free-block range at all also counts as failure.
    return ok && ranges > 0 ? QString()
                            : QStringLiteral("the free blocks could not be taken out of the image");
}

TFailingStick::TFailingStick()
{
    if (::geteuid() != 0) {
        FWhy = QStringLiteral("mounting a loop device needs root");
        return;
    }
    const QString mkfs = FindSystemTool(QStringLiteral("mkfs.exfat"));
    const QString losetup = FindSystemTool(QStringLiteral("losetup"));
    // mount.exfat-fuse is looked up here only to check that it exists; Mount looks it up again.
    if (mkfs.isEmpty() || losetup.isEmpty() || FindSystemTool(QStringLiteral("mount.exfat-fuse")).isEmpty()) {
        FWhy = QStringLiteral("mkfs.exfat, mount.exfat-fuse or losetup is missing");
        return;
    }
    QDir(FDir.path()).mkpath(QStringLiteral("ram"));
    QDir(FDir.path()).mkpath(QStringLiteral("stick"));
    // The 32 MiB tmpfs is smaller than the 64 MiB image, so the image can never be backed whole.
    if (::mount("lvtest", QFile::encodeName(Ram()).constData(), "tmpfs", 0, "size=32m") != 0) {
        FWhy = QStringLiteral("no tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    FRamMounted = true;
    const QString image = Ram() + QStringLiteral("/stick.img");
    QFile img(image);
    // The resize makes a 64 MiB file that holds no blocks, so what mkfs does not write stays
    // unbacked.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(64) << 20)) {
        FWhy = QStringLiteral("the image could not be made");
        return;
    }
    img.close();
    if (FWhy = RunSystemTool(mkfs, { image }); !FWhy.isEmpty())
        return;
    // The file system's own tables and first folders lie in the image's
    // first MiBs: those are all there, only files fail.
    {
        QFile dense(image);
        if (!dense.open(QIODevice::ReadWrite)) {
            FWhy = QStringLiteral("the image could not be opened");
            return;
        }
        // Writing the first 4 MiB back unchanged makes the tmpfs back every block there, including
        // holes mkfs left.
        const QByteArray head = dense.read(qint64(4) << 20);
        if (!dense.seek(0) || dense.write(head) != head.size()) {
            FWhy = QStringLiteral("the image could not be written");
            return;
        }
    }
    QByteArray loop;
    if (FWhy = RunSystemTool(losetup, { QStringLiteral("-f"), QStringLiteral("--show"), image }, &loop);
        !FWhy.isEmpty())
        return;
    FLoop = QString::fromLocal8Bit(loop).trimmed();
    // As with the disk, FWhy is empty exactly when the stick got mounted.
    FWhy = Mount();
}

TFailingStick::~TFailingStick()
{
    takeDown(Unmount(), Path(), FLoop, FRamMounted, Ram());
}

bool TFailingStick::Fill(qint64 Room)
{
    const QByteArray filler = QFile::encodeName(Ram() + QStringLiteral("/filler"));
    // Room < 0 only removes the filler, giving the tmpfs its room back.
    if (Room < 0)
        return ::unlink(filler.constData()) == 0;
    // The room: blocks the image holds, written and freed again, then a
    // block that stays, so that no later write reaches from them into
    // blocks the image does not hold (the loop device could take such a
    // write as done).
    if (Room > 0) {
        const QString room = Path() + QStringLiteral("/.room");
        // .room's Room bytes become backed blocks in the image and free again on the stick. The
        // one-byte .guard stays behind them.
        if (!WriteFileBytes(room, QByteArray(Room, 'r')) || !WriteFileBytes(Path() + QStringLiteral("/.guard"), "g")
            || !QFile::remove(room))
            return false;
    }
    // What the stick's driver wrote so far reaches the image first: its
    // folders and tables, which are not to fail.
    const int stick = ::open(QFile::encodeName(Path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int device = ::open(QFile::encodeName(FLoop).constData(), O_RDONLY | O_CLOEXEC);
    // Both fsyncs must succeed, so the driver's pending tables and folders are in backed blocks
    // before the tmpfs fills.
    const bool written = stick >= 0 && device >= 0 && ::fsync(stick) == 0 && ::fsync(device) == 0;
    if (stick >= 0)
        ::close(stick);
    if (device >= 0)
        ::close(device);
    if (!written)
        return false;
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    ssize_t n = 0;
    // Writes 4 KiB blocks until a write returns 0 or fails.
    while ((n = ::write(fd, block.constData(), std::size_t(block.size()))) > 0) {
    }
    // Full only when the last write failed with ENOSPC. A write returning 0 does not count.
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

QString TFailingStick::Reattach()
{
    // Same order as TFailingDisk::Remount: a failed unmount returns before any new mount.
    if (const QString why = Unmount(); !why.isEmpty())
        return why;
    return Mount();
}

QString TFailingStick::Mount()
{
    // exfat-fuse is given the loop device and the mount point only, with no options.
    const QString why = RunSystemTool(FindSystemTool(QStringLiteral("mount.exfat-fuse")), { FLoop, Path() });
    FMounted = why.isEmpty();
    return why;
}

QString TFailingStick::Unmount()
{
    QString why;
    if (FMounted) {
        // The driver may still hold the last files for a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            why = RunSystemTool(FindSystemTool(QStringLiteral("umount")), { Path() });
            if (why.isEmpty())
                break;
            ::usleep(100000);
        }
    }
    // FMounted stays true after a failed unmount, so takeDown detaches the mount lazily.
    FMounted = !why.isEmpty();
    return why;
}
