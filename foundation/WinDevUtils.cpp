/*
 * Answers drive and volume questions by finding the mount that holds a path in the mount table and
 * classing it. The file-system type is tested first: network, then RAM, optical and pseudo types.
 * Only after that is the device kind consulted. The path kinds and the local test are derived from
 * the drive kind.
 */
#include "WinDevUtils.h"

#include "LangUtils.h"
#include "MountTable.h"

namespace {

int kindOfMount(const MountTable::Entry& m)
{
    if (MountTable::IsNetworkFs(m.FsType))
        return dkRemote;
    if (MountTable::IsRamFs(m.FsType))
        return dkRamDisk;
    if (MountTable::IsOpticalFs(m.FsType))
        return dkCdRom;
    // Pseudo file systems are caught before the device test, so they never fall through to fixed.
    if (MountTable::IsPseudoFs(m.FsType))
        return dkUnknown;
    switch (MountTable::DeviceKindOf(m)) {
    case MountTable::DeviceKind::Removable:
    case MountTable::DeviceKind::Usb:
        return dkRemovable;
    default:
        // Overlay roots, FUSE and similar local file systems without a
        // block device of their own count as fixed.
        return dkFixed;
    }
}

} // namespace

QString ExtractDrive(const QString& Path)
{
    MountTable::Entry m;
    return MountTable::FindMount(Path, m) ? m.MountPoint : QString();
}

int GetDriveKind(const QString& Path)
{
    MountTable::Entry m;
    if (!MountTable::FindMount(Path, m))
        return dkNoRoot;
    return kindOfMount(m);
}

int GetPathKind(const QString& Path)
{
    // A relative path is pkNoDrive without any mount lookup; dkUnknown and dkNoRoot both end as
    // pkUnknown.
    if (!Path.startsWith(u'/'))
        return pkNoDrive;
    switch (GetDriveKind(Path)) {
    case dkRemovable:
    case dkCdRom:
        return pkRemovable;
    case dkRemote:
        return pkNetwork;
    case dkFixed:
    case dkRamDisk:
        return pkLocal;
    default:
        return pkUnknown;
    }
}

bool IsLocalPath(const QString& Path)
{
    const int k = GetPathKind(Path);
    return k == pkLocal || k == pkRemovable;
}

bool GetVolumeLabel(const QString& Path, QString& Label)
{
    MountTable::Entry m;
    if (!MountTable::FindMount(Path, m)) {
        Label = Tr("not available");
        return false;
    }
    Label = MountTable::LabelOf(m).trimmed();
    return true;
}

QString FindDriveByLabel(const QString& Label, int FirstDrive)
{
    const QList<MountTable::Entry> mounts = MountTable::Mounts();
    // FirstDrive indexes the whole table, so skipped pseudo entries count towards it, and a
    // negative value starts at 0. An empty Label never matches, since the found label must not be
    // empty; "/" is returned as is, and "/media/data" becomes "/media/data/".
    for (int i = qMax(FirstDrive, 0); i < mounts.size(); ++i) {
        const MountTable::Entry& m = mounts.at(i);
        if (MountTable::IsPseudoFs(m.FsType))
            continue;
        const QString l = MountTable::LabelOf(m).trimmed();
        if (l.compare(Label, Qt::CaseInsensitive) == 0 && !l.isEmpty())
            return m.MountPoint.endsWith(u'/') ? m.MountPoint : m.MountPoint + u'/';
    }
    return QString();
}

bool IsUsbDrive(const QString& Path)
{
    MountTable::Entry m;
    if (!MountTable::FindMount(Path, m))
        return false;
    // Only a USB device counts; a removable device on another bus gives false.
    return MountTable::DeviceKindOf(m) == MountTable::DeviceKind::Usb;
}
