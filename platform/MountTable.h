#pragma once
// The mounted file systems of this process: the mount table, the volume
// labels and the device facts the suite classifies drives by. The three
// system folders it reads can be pointed elsewhere, so tests run on a fake
// table with fake label links and a fake /sys.
#include <QList>
#include <QString>
#include <QStringList>

namespace MountTable {

// Where the facts come from.
struct Roots {
    QString MountInfo = QStringLiteral("/proc/self/mountinfo");
    QString ByLabel = QStringLiteral("/dev/disk/by-label");
    QString Sys = QStringLiteral("/sys");
};

// Points the layer at other roots until the object goes (tests).
class ScopedRoots {
public:
    explicit ScopedRoots(const Roots& roots);
    ~ScopedRoots();
    ScopedRoots(const ScopedRoots&) = delete;
    ScopedRoots& operator=(const ScopedRoots&) = delete;

private:
    Roots FOld;
};

Roots CurrentRoots();

// What the suite knows about a device: fixed, removable or on USB.
enum class DeviceKind { Unknown, Fixed, Removable, Usb };

struct Entry {
    QString MountPoint; // unescaped, no trailing '/' except the root "/"
    QString FsType; // "ext4", "nfs4", "fuse.sshfs", ...
    QString Source; // "/dev/sdb1", "server:/export", ...
    int Major = 0; // device number from the table
    int Minor = 0;
};

// The visible mounts in table order; a mount hidden by a later mount on the
// same mount point is left out. Empty when the table cannot be read.
QList<Entry> Mounts();

// The mount that holds Path (an absolute path, checked as text: the longest
// mount point that is Path or a folder above it). False when Path is not
// absolute or no mount holds it.
bool FindMount(const QString& Path, Entry& Mount);

// Network file systems (nfs, cifs, smb3, sshfs, ...).
bool IsNetworkFs(const QString& FsType);

// The desktop's virtual file system mount (gvfs): one fuse mount whose
// folders are what the desktop mounted, network shares as well as phones,
// cameras and archives.
bool IsGvfsFs(const QString& FsType);
// A folder of the gvfs mount that is a network share ("smb-share:server=nas,
// share=data", "sftp:host=srv", ftp, WebDAV, AFP, NFS).
bool IsGvfsNetworkShare(const QString& Name);

// The places on the network this process reaches through mounts: the mount
// point of every network file system, and each network share of the gvfs
// mount (not the gvfs mount itself). In table order; a gvfs mount's shares
// sorted by name.
QStringList NetworkPlaces();
// The network place that holds Path (an absolute path, checked as FindMount
// checks it); '' when Path is on a local file system.
QString NetworkPlaceOf(const QString& Path);
// Kernel and pseudo file systems that hold no user data (proc, sysfs, ...).
bool IsPseudoFs(const QString& FsType);
// RAM-backed file systems (tmpfs, ramfs).
bool IsRamFs(const QString& FsType);
// Optical media (iso9660, udf).
bool IsOpticalFs(const QString& FsType);

// The device behind a mount, from /sys: removable media flag, or a device
// whose sysfs path runs through a USB bus.
DeviceKind DeviceKindOf(const Entry& Mount);

// The volume label of a mount: the /dev/disk/by-label link that points at
// its device, else the folder name of a desktop's media mount
// (/media/USER/LABEL, /run/media/USER/LABEL); '' when it has none.
QString LabelOf(const Entry& Mount);

// "\040" and the other octal escapes of the mount table.
QString UnescapeMountField(const QString& Field);
// "\x20" and the other hex escapes of udev's link names.
QString UnescapeUdevName(const QString& Name);

} // namespace MountTable
