/*
 * Presents an open device folder as a tree of objects. The device object's children are its
 * subfolders, which are the storages, and the folders and files below them are further objects. An
 * object enters FNodes only when EnumObjects lists it, so GetProperty and OpenStream answer only
 * ids returned by an earlier enumeration, using the path and stat result recorded then. Every open
 * starts from the one root descriptor and goes one component at a time without following links; a
 * file's stream owns its own descriptor. Faults from the setup, looked up by path, make chosen
 * calls fail with EIO, cap reads or replace reported sizes.
 */
#include "FolderTreeDevice.h"

#include "FileNames.h"
#include "FileSearch.h"
#include "FileTimes.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortableDevices {

namespace {

// O_DIRECTORY with O_NOFOLLOW makes the open fail when the name is a link or no folder.
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

struct TDirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using TDirPtr = std::unique_ptr<DIR, TDirCloser>;

// Every entry of the open folder Fd but "." and ".."; the descriptor stays
// the caller's.
int readEntries(int Fd, QList<QByteArray>& Names)
{
    Names.clear();
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used to keep Fd open for the caller. The duplicate shares Fd's offset, which an earlier
    // listing may have left at the end, so rewinddir is needed.
    const int copy = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    TDirPtr dir(::fdopendir(copy));
    if (!dir) {
        // On failure fdopendir has not taken the duplicate, so it is closed here.
        const int err = errno;
        ::close(copy);
        return err;
    }
    ::rewinddir(dir.get());
    // errno is cleared before each readdir, so a null at the end of the folder (errno 0) can be
    // told apart from a read error.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            Names << name;
        errno = 0;
    }
    if (errno != 0)
        return errno;
    // The order the file system keeps is no order at all.
    std::sort(Names.begin(), Names.end());
    return 0;
}

struct TEntryStat {
    // Why the entry could not be looked at (it is listed all the same).
    int Error = 0;
    mode_t Mode = 0;
    std::uint64_t Size = 0;
    TDeviceTime Modified;
    std::optional<TDeviceTime> Created;
};

// AT_SYMLINK_NOFOLLOW describes a link itself rather than its target. The birth time is used only
// when the file system sets STATX_BTIME in stx_mask; otherwise Created stays empty and
// dpDateCreated gives ENODATA.
int statEntry(int Dir, const QByteArray& Name, TEntryStat& St)
{
    struct statx sx { };
    if (::statx(Dir, Name.constData(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx)
        != 0)
        return errno;
    St.Mode = sx.stx_mode;
    St.Size = sx.stx_size;
    St.Modified.FileTime = FileSearch::UnixToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Ns holds tv_nsec modulo 100; for example, 123456789 gives 89.
    St.Modified.Ns = static_cast<int>(sx.stx_mtime.tv_nsec % 100);
    if (sx.stx_mask & STATX_BTIME)
        St.Created = TDeviceTime { FileSearch::UnixToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec),
            static_cast<int>(sx.stx_btime.tv_nsec % 100) };
    return 0;
}

// Reads a file through its own descriptor. With a ReadLimit, a read that would take the running
// total past it returns EIO with Done 0 and FPos unchanged. For example, with a limit of 100, a
// read of 64 bytes succeeds and a second read of 64 fails because 128 exceeds 100.
class TFolderStream : public IDeviceStream {
public:
    TFolderStream(TOwnedFd Fd, std::optional<std::uint64_t> ReadLimit)
        : FFd(std::move(Fd))
        , FReadLimit(ReadLimit)
    {
    }

    int Read(void* Buffer, std::size_t Count, std::size_t& Done) override
    {
        Done = 0;
        std::size_t got = 0;
        if (const int rc = ReadAll(FFd.get(), Buffer, Count, got); rc != 0)
            return rc;
        if (FReadLimit && FPos + got > *FReadLimit)
            return EIO;
        FPos += got;
        Done = got;
        return 0;
    }

    // A read limit of the test setup must see every read.
    int Handle() const override { return FReadLimit ? -1 : FFd.get(); }

private:
    TOwnedFd FFd;
    std::optional<std::uint64_t> FReadLimit;
    std::uint64_t FPos = 0;
};

// FNodes maps each id to the parent, path, name and stat recorded when the object was listed. FIds
// maps each path to its id, so an object listed again keeps the same id.
class TFolderTreeDevice : public IDevice {
public:
    TFolderTreeDevice(TOwnedFd Root, TFolderDeviceSetup Setup)
        : FRoot(std::move(Root))
        , FSetup(std::move(Setup))
    {
    }

    const TDeviceInfo& Info() const override { return FSetup.Info; }

    // DeviceObjectId, in any case, lists the storages from a duplicate of the root descriptor. Any
    // other id must be a folder from an earlier listing, reopened by its path. An Enum fault on
    // the path, or on "." for the device, gives EIO.
    int EnumObjects(const QString& ParentId, QStringList& Children) override
    {
        Children.clear();
        const bool device = ParentId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0;
        QByteArray path;
        if (!device) {
            const auto it = FNodes.constFind(ParentId);
            if (it == FNodes.constEnd())
                return ENOENT;
            if (it->St.Error != 0)
                return it->St.Error;
            // Files, links and the rest have no children.
            if (!S_ISDIR(it->St.Mode))
                return 0;
            path = it->Path;
        }
        if (faults(device ? QByteArray(".") : path).Enum)
            return EIO;
        TOwnedFd dir;
        if (device) {
            // Duplicating the descriptor lets dir close its own copy without closing FRoot.
            dir.reset(::fcntl(FRoot.get(), F_DUPFD_CLOEXEC, 0));
            if (dir.get() < 0)
                return errno;
        } else if (const int rc = openBelow(path, true, dir); rc != 0) {
            return rc;
        }
        QList<QByteArray> names;
        if (const int rc = readEntries(dir.get(), names); rc != 0)
            return rc;
        // Each entry's modified time is marked as local time when the folder's file system keeps
        // times as TKeeping::Dos.
        const bool localTime = FileTimes::KeepingOf(dir.get()) == FileTimes::TKeeping::Dos;
        for (const QByteArray& name : names) {
            TEntryStat st;
            st.Modified.LocalTime = localTime;
            // Only an entry that went away in between is no longer there;
            // one that cannot be looked at (no search right on the folder,
            // an I/O error of a mount) stays, and says why when asked.
            const int rc = statEntry(dir.get(), name, st);
            if (rc == ENOENT)
                continue;
            // At the storage level any look failure fails the whole enumeration; below it the
            // entry is kept with its error.
            if (rc != 0 && device)
                return rc;
            // A failed look leaves st as it was made.
            st.Error = rc;
            // Storages are folders; what else lies in a device folder (its
            // settings file) is no part of the device.
            if (device && !S_ISDIR(st.Mode))
                continue;
            // Paths are relative to the device folder. A storage's path is its name, and a deeper
            // entry adds its name to the parent's path, for example "Phone" then "Phone/DCIM".
            Children << addNode(
                device ? DeviceObjectId : ParentId, device ? name : path + '/' + name, name, st);
        }
        return 0;
    }

    // The device object is answered by deviceProperty. A node whose look failed answers only
    // dpParentId and dpName; every other key returns the stored error.
    int GetProperty(const QString& ObjectId, TDeviceProperty Key, TPropertyValue& Value) override
    {
        Value = std::monostate();
        if (ObjectId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0)
            return deviceProperty(Key, Value);
        const auto it = FNodes.constFind(ObjectId);
        if (it == FNodes.constEnd())
            return ENOENT;
        const TNode& node = *it;
        const bool file = S_ISREG(node.St.Mode);
        const bool folder = S_ISDIR(node.St.Mode);
        const TFolderFaults& fault = faults(node.Path);
        if (node.St.Error != 0 && Key != dpParentId && Key != dpName)
            return node.St.Error;
        switch (Key) {
        case dpParentId:
            Value = node.ParentId;
            return 0;
        case dpName:
            if (fault.Name)
                return EIO;
            Value = node.Name;
            return 0;
        case dpOriginalFileName:
            if (!file)
                return ENODATA;
            if (fault.Name)
                return EIO;
            Value = node.Name;
            return 0;
        case dpContentType:
        case dpFormat: {
            TContentType type = ctUnknown;
            TObjectFormat format = ofUnknown;
            if (folder) {
                // Folders directly under the device object are storages, reported as functional
                // objects; deeper folders are plain folders. Entries that are neither folder nor
                // regular file stay unknown.
                type = node.ParentId == DeviceObjectId ? ctFunctionalObject : ctFolder;
                format = ofPropsOnly;
            } else if (file) {
                ClassifyFileName(node.Name, type, format);
            }
            if (Key == dpContentType)
                Value = type;
            else
                Value = format;
            return 0;
        }
        case dpSize:
            if (!file)
                return ENODATA;
            // A size fault changes only the reported size, not what a stream reads.
            Value = fault.Size.value_or(node.St.Size);
            return 0;
        case dpDateModified:
            Value = node.St.Modified;
            return 0;
        case dpDateCreated:
            if (!node.St.Created)
                return ENODATA;
            Value = *node.St.Created;
            return 0;
        case dpPermissions:
            if (!file && !folder)
                return ENODATA;
            // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
            Value = static_cast<std::uint32_t>(node.St.Mode & 07777);
            return 0;
        default:
            return ENODATA;
        }
    }

    // Only regular files listed earlier can be opened. The device object gives EISDIR and an
    // unknown id gives ENOENT.
    int OpenStream(
        const QString& ObjectId, std::unique_ptr<IDeviceStream>& Stream, std::uint32_t& BlockSize) override
    {
        Stream.reset();
        BlockSize = 0;
        const auto it = FNodes.constFind(ObjectId);
        if (it == FNodes.constEnd())
            return ObjectId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0 ? EISDIR : ENOENT;
        if (it->St.Error != 0)
            return it->St.Error;
        if (S_ISDIR(it->St.Mode))
            return EISDIR;
        if (!S_ISREG(it->St.Mode))
            return EINVAL;
        const TFolderFaults& fault = faults(it->Path);
        if (fault.Stream)
            return EIO;
        TOwnedFd fd;
        if (const int rc = openBelow(it->Path, false, fd); rc != 0)
            return rc;
        // Something else may have taken the file's place since it was listed.
        struct stat st { };
        // openBelow opened the file with O_NONBLOCK, so a FIFO put in its place could not stall
        // the open. This check rejects any such replacement that is not a regular file.
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        // Once the file is known to be regular, O_NONBLOCK is cleared so reads through the stream
        // block as usual.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        Stream = std::make_unique<TFolderStream>(std::move(fd), fault.ReadLimit);
        BlockSize = FSetup.BlockSize;
        return 0;
    }

private:
    struct TNode {
        QString ParentId;
        QByteArray Path;
        QString Name;
        TEntryStat St;
    };

    // A path with no entry gets a shared default with every fault off.
    const TFolderFaults& faults(const QByteArray& Path) const
    {
        static const TFolderFaults none;
        const auto it = FSetup.Faults.find(Path);
        return it == FSetup.Faults.end() ? none : it->second;
    }

    // The device has an empty parent id. Its name fails with the error stored in setup, which is
    // EIO for a name fault on ".". Keys not answered here come from DeviceProperties, and ENODATA
    // is returned when the key is absent.
    int deviceProperty(TDeviceProperty Key, TPropertyValue& Value) const
    {
        switch (Key) {
        case dpParentId:
            Value = QString();
            return 0;
        case dpName:
            if (FSetup.Info.FriendlyName.Error != 0)
                return FSetup.Info.FriendlyName.Error;
            Value = FSetup.Info.FriendlyName.Text;
            return 0;
        case dpContentType:
            Value = ctFunctionalObject;
            return 0;
        case dpFormat:
            Value = ofPropsOnly;
            return 0;
        default: {
            const auto it = FSetup.DeviceProperties.find(Key);
            if (it == FSetup.DeviceProperties.end())
                return ENODATA;
            Value = it->second;
            return 0;
        }
        }
    }

    // The same path keeps its id when it is listed again.
    QString addNode(
        const QString& ParentId, const QByteArray& Path, const QByteArray& Name, const TEntryStat& St)
    {
        // operator[] inserts an empty id for a new path, which then takes the next number: o1, o2
        // and so on. Listing the path again keeps its id but replaces the stored name and stat.
        // Entries that vanish stay in FNodes.
        QString& id = FIds[Path];
        if (id.isEmpty())
            id = QStringLiteral("o%1").arg(++FLastId);
        FNodes.insert(id, TNode { ParentId, Path, DecodeFileName(Name), St });
        return id;
    }

    // Opens Path below the device folder component by component; none of
    // them may be a link. FIFOs and devices are never waited for.
    int openBelow(const QByteArray& Path, bool Directory, TOwnedFd& Fd) const
    {
        // Each component is opened relative to the previous descriptor. Moving cur closes the one
        // before it, so at most two are open. Inner components always use dirFlags; the last uses
        // file flags only when Directory is false. The error is the failing openat's errno, for
        // example ELOOP for a link.
        const QList<QByteArray> parts = Path.split('/');
        TOwnedFd cur;
        int at = FRoot.get();
        for (int i = 0; i < parts.size(); ++i) {
            const bool last = i == parts.size() - 1;
            const int flags = last && !Directory ? O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK : dirFlags;
            TOwnedFd next(::openat(at, parts[i].constData(), flags));
            if (next.get() < 0)
                return errno;
            cur = std::move(next);
            at = cur.get();
        }
        Fd = std::move(cur);
        return 0;
    }

    TOwnedFd FRoot;
    TFolderDeviceSetup FSetup;
    // Keyed by id ("o1", ...); never cleared, so ids remain answerable for the device's lifetime.
    QHash<QString, TNode> FNodes;
    QHash<QByteArray, QString> FIds;
    int FLastId = 0;
};

} // namespace

// A missing entry, one that is no folder and a link are all reported as ENODEV, meaning no such
// device.
int OpenDeviceFolder(int Parent, const QByteArray& Name, TOwnedFd& Fd)
{
    // Ids come back from callers: one name in Parent, nothing above it.
    if (Name.isEmpty() || Name == "." || Name == ".." || Name.contains('/'))
        return ENODEV;
    Fd.reset(::openat(Parent, Name.constData(), dirFlags));
    if (Fd.get() >= 0)
        return 0;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ENODEV : errno;
}

std::unique_ptr<IDevice> NewFolderTreeDevice(TOwnedFd Folder, TFolderDeviceSetup Setup)
{
    return std::make_unique<TFolderTreeDevice>(std::move(Folder), std::move(Setup));
}

// Links, including links to folders, are left out because of AT_SYMLINK_NOFOLLOW. Entries that
// cannot be looked at are dropped silently. Names keep readEntries' sorted order.
int ListSubfolders(int Fd, QList<QByteArray>& Names)
{
    QList<QByteArray> all;
    if (const int rc = readEntries(Fd, all); rc != 0)
        return rc;
    Names.clear();
    for (const QByteArray& name : all) {
        struct stat st { };
        if (::fstatat(Fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            Names << name;
    }
    return 0;
}

int OpenFolder(const QString& Path, TOwnedFd& Fd)
{
    // Unlike every other open here, this has no O_NOFOLLOW, so the root may be reached through a
    // link.
    Fd.reset(::open(EncodeFileName(Path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return Fd.get() < 0 ? errno : 0;
}

// Spaces stay as they are. Other bytes outside the unreserved set, including '%', '/' and
// non-ASCII bytes, become %XX. For example, the UTF-8 name "Café" becomes "Caf%C3%A9", and
// IdToName gives the same bytes back.
QString NameToId(const QByteArray& Name)
{
    // Percent escapes keep names that are no valid UTF-8 intact.
    return QString::fromLatin1(Name.toPercentEncoding(" "));
}

QByteArray IdToName(const QString& Id)
{
    // An id not made by NameToId may decode to a name with '/', "." or "..", which
    // OpenDeviceFolder then rejects with ENODEV.
    return QByteArray::fromPercentEncoding(Id.toLatin1());
}

} // namespace PortableDevices
