#include "FileTimes.h"

#include "FileNames.h"
#include "MountTable.h"

#include <QFile>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace FileTimes {

namespace {

// File systems of local disks and memory that keep every time they are
// given (to their range's end, where the kernel clamps and shows the clamp).
bool keepsExactly(long Type)
{
    switch (static_cast<unsigned long>(Type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3, ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1: // zfs
    case 0xca451a4e: // bcachefs
        return true;
    default:
        return false;
    }
}

constexpr long kExfatMagic = 0x2011BAB0;

// What a block device holds, from udev's record of it or, where that is
// missing, its boot sector: "exfat", "vfat", "ntfs" or ''.
QByteArray blockFsType(int Major, int Minor, const QString& Source)
{
    QFile udev(QStringLiteral("/run/udev/data/b%1:%2").arg(Major).arg(Minor));
    if (udev.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : udev.readAll().split('\n'))
            if (line.startsWith("E:ID_FS_TYPE="))
                return line.mid(13).trimmed();
    }
    const int fd = ::open(EncodeFileName(Source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    char boot[96] = {};
    const bool read = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
    ::close(fd);
    if (!read)
        return QByteArray();
    const QByteArray oem(boot + 3, 8);
    if (oem == "EXFAT   ")
        return "exfat";
    if (oem == "NTFS    ")
        return "ntfs";
    if (QByteArray(boot + 0x36, 3) == "FAT" || QByteArray(boot + 0x52, 3) == "FAT")
        return "vfat";
    return QByteArray();
}

// A FUSE file system, told by its mount: FAT drivers by their type, a block
// device's by what the device holds. Unknown ones that sit on a block device
// count as FAT, whose range is the narrowest: a time outside it is reported
// rather than passed as kept.
TKeeping fuseKeeping(int Fd)
{
    struct stat st { };
    if (::fstat(Fd, &st) != 0)
        return TKeeping::Unknown;
    for (const MountTable::Entry& m : MountTable::Mounts()) {
        if (m.Major != int(major(st.st_dev)) || m.Minor != int(minor(st.st_dev)))
            continue;
        const QString type = m.FsType.toLower();
        if (type.startsWith(QLatin1String("fuse.")) && type.contains(QLatin1String("fat")))
            return TKeeping::Dos;
        if (type != QLatin1String("fuseblk"))
            return TKeeping::Unknown;
        struct stat dev { };
        if (::stat(EncodeFileName(m.Source).constData(), &dev) != 0 || !S_ISBLK(dev.st_mode))
            return TKeeping::Dos;
        const QByteArray fs = blockFsType(int(major(dev.st_rdev)), int(minor(dev.st_rdev)), m.Source);
        return fs.startsWith("ntfs") ? TKeeping::Unknown : TKeeping::Dos;
    }
    return TKeeping::Unknown;
}

} // namespace

TKeeping KeepingOf(int Fd)
{
    struct statfs fs { };
    if (::fstatfs(Fd, &fs) != 0)
        return TKeeping::Unknown;
    if (keepsExactly(fs.f_type))
        return TKeeping::Exact;
    if (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == kExfatMagic)
        return TKeeping::Dos;
    if (fs.f_type == FUSE_SUPER_MAGIC)
        return fuseKeeping(Fd);
    return TKeeping::Unknown;
}

bool InRange(TKeeping Keeping, const timespec& T)
{
    if (Keeping != TKeeping::Dos)
        return true;
    // The medium stores the local date: 1980-01-01 to 2107-12-31.
    const time_t t = T.tv_sec;
    std::tm local {};
    if (!::localtime_r(&t, &local))
        return false;
    const int year = local.tm_year + 1900;
    return year >= 1980 && year <= 2107;
}

} // namespace FileTimes
