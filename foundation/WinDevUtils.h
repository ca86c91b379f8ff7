#pragma once
// Drives and volumes. A drive is the mount point that holds a path; its kind
// comes from the file-system type and the device's sysfs facts, its label
// from /dev/disk/by-label (see platform/MountTable). Nothing here raises.
#include <QString>

// Drive kinds, as the suite stores and compares them.
enum : int {
    dkUnknown = 0, // pseudo file systems, devices that cannot be told
    dkNoRoot = 1, // no mount holds the path
    dkRemovable = 2, // removable media, also a fixed disk on USB
    dkFixed = 3,
    dkRemote = 4, // network file systems
    dkCdRom = 5,
    dkRamDisk = 6
};

// Path kinds.
enum : int {
    pkUnknown = 0, // unknown or unmounted drive
    pkLocal = 1, // fixed disk not on USB, RAM disk
    pkNoDrive = 2, // relative path (also a volume-label path)
    pkRemovable = 3, // removable, USB disk, optical
    pkNetwork = 4
};

// The drive of Path: the mount point that holds it ('' for a relative path
// or when no mount holds it); the root file system gives "/".
QString ExtractDrive(const QString& Path);
// The kind of the drive that holds Path; a fixed disk on USB counts as
// removable.
int GetDriveKind(const QString& Path);
int GetPathKind(const QString& Path);
// True for a path on a local or removable drive.
bool IsLocalPath(const QString& Path);
// True and the label of Path's drive ('' for a drive without one); false and
// the translated "not available" when no mount holds Path.
bool GetVolumeLabel(const QString& Path, QString& Label);
// The mount point, with a trailing '/', of the first drive whose label equals
// Label ignoring case; the drives are the mounts in table order and
// FirstDrive of them are skipped. '' when none.
QString FindDriveByLabel(const QString& Label, int FirstDrive = 0);
// True when the device behind Path's drive is attached by USB.
bool IsUsbDrive(const QString& Path);
