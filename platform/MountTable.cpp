/*
 * Reads the kernel's mount table and answers questions about mounts: which mount holds a path,
 * whether a file system is network, gvfs, pseudo, RAM or optical, what kind of device lies beneath
 * it, and what label it has. The file paths it reads come from a process-wide Roots value behind a
 * mutex. ScopedRoots swaps that value for the lifetime of an object so tests can point at fake
 * files. Mounts parses every table line and keeps only the topmost mount on each point. FindMount,
 * NetworkPlaceOf, DeviceKindOf and LabelOf all build on the parsed entries.
 */
#include "MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include "FileNames.h"
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace MountTable {

namespace {

// Guards roots; readers take a copy through CurrentRoots so that one call sees a consistent set.
QMutex rootsLock;
Roots roots;

bool typeIn(const QString& type, std::initializer_list<const char*> list)
{
    for (const char* t : list)
        if (type == QLatin1String(t))
            return true;
    return false;
}

// The canonical form of a path that may not exist yet: the nearest existing
// folder above it resolved, the rest appended as written.
QString canonicalPath(const QString& path)
{
    QString p = QDir::cleanPath(path);
    QString rest;
    while (!p.isEmpty()) {
        const QString c = CanonicalName(p);
        if (!c.isEmpty())
            return rest.isEmpty() ? c : (c == QStringLiteral("/") ? c + rest : c + u'/' + rest);
        const int i = p.lastIndexOf(u'/');
        if (i < 0)
            break;
        rest = rest.isEmpty() ? p.mid(i + 1) : p.mid(i + 1) + u'/' + rest;
        p = i == 0 ? QStringLiteral("/") : p.left(i);
        if (p == QStringLiteral("/") && CanonicalName(p).isEmpty())
            break;
    }
    return QDir::cleanPath(path);
}

// Reads at most 4096 bytes and trims them, so a sysfs value "1\n" compares equal to "1".
QString readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// The sysfs folder of a mount's block device, resolved; '' when unknown.
QString sysBlockDir(const Entry& m, const Roots& r)
{
    if (m.Major != 0) {
        // sysfs keeps one link per device number under dev/block, named "major:minor".
        const QString link = r.Sys + QStringLiteral("/dev/block/%1:%2").arg(m.Major).arg(m.Minor);
        const QString c = CanonicalName(link);
        if (!c.isEmpty())
            return c;
    }
    // File systems such as btrfs report an anonymous device number; the
    // source names the device then.
    if (m.Source.startsWith(QStringLiteral("/dev/"))) {
        // The source is resolved first, so "/dev/disk/by-uuid/…" or "/dev/mapper/…" links reach
        // the kernel name, such as "sda1", that class/block uses.
        const QString dev = QFileInfo(canonicalPath(m.Source)).fileName();
        const QString c = CanonicalName(r.Sys + QStringLiteral("/class/block/") + dev);
        if (!c.isEmpty())
            return c;
    }
    return QString();
}

// A "/usb" anywhere in the resolved sysfs path means a device on a USB bus.
DeviceKind kindOfBlockDir(const QString& dir, int depth)
{
    if (dir.contains(QStringLiteral("/usb")))
        return DeviceKind::Usb;
    // Device-mapper volumes (LVM, encryption) sit on other block devices.
    if (depth < 4) {
        const QString slaves = dir + QStringLiteral("/slaves");
        const QStringList names = DirNames(slaves);
        DeviceKind best = DeviceKind::Unknown;
        for (const QString& n : names) {
            const QString c = CanonicalName(slaves + u'/' + n);
            if (c.isEmpty())
                continue;
            const DeviceKind k = kindOfBlockDir(c, depth + 1);
            if (k == DeviceKind::Usb)
                return k;
            if (k == DeviceKind::Removable || best == DeviceKind::Unknown)
                best = k;
        }
        if (best != DeviceKind::Unknown)
            return best;
    }
    // A partition's removable flag lives at its disk.
    QString disk = dir;
    // A partition folder has a "partition" file and sits inside its disk's folder.
    if (NameExists(dir + QStringLiteral("/partition")))
        disk = QFileInfo(dir).absolutePath();
    if (readSmallFile(disk + QStringLiteral("/removable")) == QStringLiteral("1"))
        return DeviceKind::Removable;
    return DeviceKind::Fixed;
}

// Avoids "//name" when the folder is the root.
QString below(const QString& folder, const QString& name)
{
    return folder == QStringLiteral("/") ? folder + name : folder + u'/' + name;
}

// The names in a folder, without "." and "..", read without looking at the
// entries themselves.
QStringList folderNames(const QString& folder)
{
    QStringList names;
    DIR* d = opendir(EncodeFileName(folder).constData());
    if (!d)
        return names;
    // Only the names come from readdir; nothing is opened or stat'ed, so a gvfs share's server is
    // never contacted.
    while (const dirent* e = readdir(d)) {
        const QString n = DecodeFileName(e->d_name);
        if (n != QStringLiteral(".") && n != QStringLiteral(".."))
            names << n;
    }
    closedir(d);
    return names;
}

Entry parseLine(const QString& line, bool& ok)
{
    // id parent major:minor root mount-point options [optional...] - type source super
    Entry e;
    ok = false;
    // Blanks inside names are escaped as "\040", so splitting on spaces keeps each field whole.
    const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
    const int dash = f.indexOf(QStringLiteral("-"), 6);
    // dash < 6 also covers a missing separator (-1). Type and source must both follow it.
    if (dash < 6 || dash + 2 >= f.size())
        return e;
    const QStringList dev = f.at(2).split(u':');
    if (dev.size() == 2) {
        e.Major = dev.at(0).toInt();
        e.Minor = dev.at(1).toInt();
    }
    e.MountPoint = UnescapeMountField(f.at(4));
    if (e.MountPoint.size() > 1 && e.MountPoint.endsWith(u'/'))
        e.MountPoint.chop(1);
    e.FsType = UnescapeMountField(f.at(dash + 1));
    e.Source = UnescapeMountField(f.at(dash + 2));
    // A line whose mount point is not absolute is rejected.
    ok = e.MountPoint.startsWith(u'/');
    return e;
}

} // namespace

// Saves the current roots and restores them on destruction, so nested objects unwind in reverse
// order.
ScopedRoots::ScopedRoots(const Roots& r)
{
    QMutexLocker guard(&rootsLock);
    FOld = roots;
    roots = r;
}

ScopedRoots::~ScopedRoots()
{
    QMutexLocker guard(&rootsLock);
    roots = FOld;
}

Roots CurrentRoots()
{
    QMutexLocker guard(&rootsLock);
    return roots;
}

// Decodes three-digit octal escapes whose first digit is 0–3, so the value never exceeds 255:
// "\040" gives 4*8+0=32, a blank. It works on bytes, so names that are not valid UTF-8 come back
// as they were.
QString UnescapeMountField(const QString& Field)
{
    QByteArray out;
    const QByteArray in = EncodeFileName(Field);
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' && in[i + 2] >= '0'
            && in[i + 2] <= '7' && in[i + 3] >= '0' && in[i + 3] <= '7') {
            out += char((in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0'));
            i += 3;
        } else {
            out += in[i];
        }
    }
    return DecodeFileName(out);
}

// Decodes udev's "\xHH" escapes to bytes, then reads the whole as UTF-8, so "\xc3\xa9" becomes one
// character. If the two characters are not hex, the backslash is kept as written.
QString UnescapeUdevName(const QString& Name)
{
    QByteArray out;
    const QByteArray in = Name.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

QList<Entry> Mounts()
{
    QFile f(CurrentRoots().MountInfo);
    // An unreadable table yields no mounts at all.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> all;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& l : lines) {
        bool ok = false;
        const Entry e = parseLine(DecodeFileName(l), ok);
        if (ok)
            all << e;
    }
    // Only the last mount on a mount point is reachable.
    QHash<QString, int> last;
    for (int i = 0; i < all.size(); ++i)
        last[all.at(i).MountPoint] = i;
    QList<Entry> visible;
    for (int i = 0; i < all.size(); ++i)
        if (last.value(all.at(i).MountPoint) == i)
            visible << all.at(i);
    return visible;
}

// Both the canonical and the plain form of the path are tried, and the longest mount point that
// holds either one wins. The "/" suffix keeps "/home" from holding "/homework". "/" holds every
// absolute path.
bool FindMount(const QString& Path, Entry& Mount)
{
    if (!Path.startsWith(u'/'))
        return false;
    const QList<Entry> mounts = Mounts();
    const QString canon = canonicalPath(Path);
    const QString plain = QDir::cleanPath(Path);
    int best = -1;
    int bestLen = -1;
    for (int i = 0; i < mounts.size(); ++i) {
        const QString& mp = mounts.at(i).MountPoint;
        for (const QString& p : { canon, plain }) {
            const bool holds = mp == QStringLiteral("/") || p == mp || p.startsWith(mp + u'/');
            if (holds && mp.size() > bestLen) {
                best = i;
                bestLen = mp.size();
            }
        }
    }
    if (best < 0)
        return false;
    Mount = mounts.at(best);
    return true;
}

bool IsNetworkFs(const QString& FsType)
{
    // Names are compared exactly, with case. The list includes the gvfs type, so callers that
    // treat gvfs differently test IsGvfsFs first.
    return typeIn(FsType,
        { "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "lustre", "sshfs",
            "fuse.sshfs", "fuse.glusterfs", "davfs", "fuse.davfs", "fuse.davfs2", "fuse.rclone",
            "fuse.gvfsd-fuse", "fuse.smbnetfs", "fuse.curlftpfs" });
}

bool IsGvfsFs(const QString& FsType)
{
    return FsType == QLatin1String("fuse.gvfsd-fuse");
}

bool IsGvfsNetworkShare(const QString& Name)
{
    // The backend's name stands before the first ':'.
    const qsizetype colon = Name.indexOf(u':');
    // A colon at index 0 leaves no backend name, so it is rejected.
    return colon > 0
        && typeIn(
            Name.left(colon), { "smb-share", "sftp", "ftp", "ftps", "dav", "davs", "afp-volume", "nfs" });
}

QStringList NetworkPlaces()
{
    QStringList places;
    for (const Entry& m : Mounts()) {
        // Each network share under a gvfs mount is listed as a place of its own, sorted by name
        // within that mount; other network mounts add their mount point.
        if (IsGvfsFs(m.FsType)) {
            // Names only: a stat of a share would wait for its server.
            QStringList shares;
            for (const QString& n : folderNames(m.MountPoint))
                if (IsGvfsNetworkShare(n))
                    shares << below(m.MountPoint, n);
            shares.sort();
            places << shares;
        } else if (IsNetworkFs(m.FsType)) {
            places << m.MountPoint;
        }
    }
    return places;
}

QString NetworkPlaceOf(const QString& Path)
{
    Entry m;
    if (!FindMount(Path, m))
        return QString();
    if (!IsGvfsFs(m.FsType))
        return IsNetworkFs(m.FsType) ? m.MountPoint : QString();
    // The share is the path's first folder below the gvfs mount.
    for (const QString& p : { QDir::cleanPath(Path), canonicalPath(Path) }) {
        const QString prefix = m.MountPoint == QStringLiteral("/") ? m.MountPoint : m.MountPoint + u'/';
        if (!p.startsWith(prefix))
            continue;
        const QString share = p.mid(prefix.size()).section(u'/', 0, 0);
        if (IsGvfsNetworkShare(share))
            return below(m.MountPoint, share);
    }
    return QString();
}

bool IsPseudoFs(const QString& FsType)
{
    return typeIn(FsType,
        { "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
            "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs", "binfmt_misc",
            "efivarfs", "nsfs", "rpc_pipefs", "selinuxfs", "nfsd" });
}

bool IsRamFs(const QString& FsType)
{
    return typeIn(FsType, { "tmpfs", "ramfs" });
}

bool IsOpticalFs(const QString& FsType)
{
    return typeIn(FsType, { "iso9660", "udf" });
}

DeviceKind DeviceKindOf(const Entry& Mount)
{
    const QString dir = sysBlockDir(Mount, CurrentRoots());
    // Mounts without a known sysfs block device, such as network or virtual ones, stay Unknown.
    if (dir.isEmpty())
        return DeviceKind::Unknown;
    return kindOfBlockDir(dir, 0);
}

QString LabelOf(const Entry& Mount)
{
    const Roots r = CurrentRoots();
    if (Mount.Source.startsWith(u'/')) {
        const QString source = canonicalPath(Mount.Source);
        const QDir byLabel(r.ByLabel);
        const QStringList names = DirNames(r.ByLabel);
        for (const QString& n : names) {
            // The by-label links are resolved and compared with the resolved source, so different
            // spellings of the same device node still match.
            const QString target = CanonicalName(byLabel.filePath(n));
            if (!target.isEmpty() && target == source)
                return UnescapeUdevName(n);
        }
        // Same device under another name (/dev/root, a mapper alias).
        struct stat st { };
        // stat follows the link to the device node, and the node's device number is compared with
        // the mount's.
        if (Mount.Major != 0) {
            const dev_t want = makedev(Mount.Major, Mount.Minor);
            for (const QString& n : names) {
                if (stat(EncodeFileName(byLabel.filePath(n)).constData(), &st) == 0 && S_ISBLK(st.st_mode)
                    && st.st_rdev == want)
                    return UnescapeUdevName(n);
            }
        }
    }
    // Desktops mount removable media under the volume's label.
    if (IsNetworkFs(Mount.FsType))
        return QString();
    const QString parent = QFileInfo(Mount.MountPoint).path();
    const QString grand = QFileInfo(parent).path();
    // This covers "/media/<name>", "/media/<user>/<name>" and "/run/media/<user>/<name>"; the last
    // path component is taken as the label.
    if (parent == QStringLiteral("/media") || grand == QStringLiteral("/media")
        || grand == QStringLiteral("/run/media"))
        return QFileInfo(Mount.MountPoint).fileName();
    return QString();
}

} // namespace MountTable
