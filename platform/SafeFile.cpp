#include "SafeFile.h"

#include "FileNames.h"
#include "FileTimes.h"
#include "StopSignals.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace SafeFile {

namespace {

QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash >= 0 ? path.left(slash + 1) : QByteArray();
}

// The file a chain of symbolic links ends in; Path itself when it is no
// link or the chain does not end.
QByteArray linkEnd(const QByteArray& path)
{
    QByteArray p = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st { };
        if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.constData(), buf, sizeof buf);
        if (n <= 0 || n >= ssize_t(sizeof buf))
            return path;
        const QByteArray link(buf, int(n));
        p = link.startsWith('/') ? link : folderOf(p) + link;
    }
    return path;
}

// A folder as a descriptor for the *at calls; one the user may only pass
// through is opened as a path.
int openFolder(const QByteArray& folder)
{
    const char* p = folder.isEmpty() ? "." : folder.constData();
    int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(p, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

mode_t readUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(value & 0777);
    }
    // Kernels without the field: the classic read and put back.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// How a descriptor without a name gets one: directly (AT_EMPTY_PATH, which
// takes a right that most processes lack) or through /proc. Found out once
// per process; lmNone when neither works.
enum TLinkMethod { lmUnknown, lmEmptyPath, lmProcFd, lmNone };
std::atomic<int> linkMethod { lmUnknown };
std::atomic<bool> unnamedRefused { false };
std::atomic<int> failNextLink { 0 };
std::atomic<bool> noPermissions { false };
std::atomic<bool> caseFolding { false };
std::mutex probeLock;
std::function<void(int, const QByteArray&)> commitProbe;
std::function<void()> flushProbe;
std::function<void()> takeProbe;

std::function<void(int, const QByteArray&)> currentProbe()
{
    const std::lock_guard<std::mutex> l(probeLock);
    return commitProbe;
}

// Answers of a link that show the process has no way to name a file without
// a name (no /proc, no right to it), as opposed to a full disk or quota,
// which concern one file.
bool linkUnsupported(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
    case EPERM:
    case EACCES:
    case EXDEV:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// The entry of the folder Dir that a file system folding the case of names
// finds for Name (the simulation of SimulateCaseFolding); Name itself when
// there is none or the simulation is off.
QByteArray foldedName(int Dir, const QByteArray& Name)
{
    if (!caseFolding.load())
        return Name;
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return Name;
    }
    QByteArray found = Name;
    while (const dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, Name.constData()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Links the open file without a name Fd to Name in the folder Dir; an
// existing Name is never replaced (EEXIST). 0 or an errno value.
int linkDescriptor(int Fd, int Dir, const QByteArray& Name)
{
    if (const int err = failNextLink.exchange(0))
        return err;
    const int method = linkMethod.load();
    if (method == lmUnknown || method == lmEmptyPath) {
        if (::linkat(Fd, "", Dir, Name.constData(), AT_EMPTY_PATH) == 0) {
            if (method == lmUnknown)
                linkMethod.store(lmEmptyPath);
            return 0;
        }
        // Without the right the kernel answers as if there were no file.
        const int err = errno;
        if (method == lmEmptyPath || (err != ENOENT && err != EPERM))
            return err;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
    if (::linkat(AT_FDCWD, path, Dir, Name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (method == lmUnknown)
        linkMethod.store(lmProcFd);
    return 0;
}

// File systems (by device) found to lack something a commit tries first:
// their next files skip the try, each a failing round trip to a FUSE driver.
class TDeviceSet {
public:
    bool Holds(dev_t Dev) const
    {
        if (!FAny.load())
            return false;
        const std::lock_guard<std::mutex> lock(FLock);
        return std::find(FDevices.begin(), FDevices.end(), Dev) != FDevices.end();
    }
    // Holds the device of the open file or folder Fd.
    bool HoldsDeviceOf(int Fd) const
    {
        struct stat st { };
        return FAny.load() && ::fstat(Fd, &st) == 0 && Holds(st.st_dev);
    }
    void Add(dev_t Dev)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        if (std::find(FDevices.begin(), FDevices.end(), Dev) == FDevices.end())
            FDevices.push_back(Dev);
        FAny.store(true);
    }

private:
    mutable std::mutex FLock;
    std::vector<dev_t> FDevices;
    std::atomic<bool> FAny { false };
};

// Neither the no-replace rename nor hard links: a commit takes a
// reservation at once.
TDeviceSet plainDevices;
// Refused a file without a name: its files take a hidden name at once.
TDeviceSet unnamedRefusers;

// How a batch makes its files durable, where tests force it.
std::atomic<int> flushMethod { fmAuto };
std::atomic<int> failNextFlush { 0 };
std::atomic<int> failNextFolderFlush { 0 };
std::atomic<int> failNextTakeBack { 0 };
// Flush errors of media that cannot say which file they were for (sticks
// and shares), kept per medium (device): one stick's error fails only the
// files of that stick. Each error gets the next number of the process; a
// file remembers the number when it was made (its mark), and an error of
// its medium numbered after that may have been for its data.
std::atomic<std::uint64_t> unplacedErrors { 0 };
class TMediumErrors {
public:
    void Saw(dev_t Dev, int Error)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        const std::uint64_t number = ++unplacedErrors;
        for (TError& e : FErrors) {
            if (e.Dev == Dev) {
                e = { Dev, number, Error };
                return;
            }
        }
        FErrors.push_back({ Dev, number, Error });
    }
    // The last error of the medium Dev since the mark Mark, or 0.
    int Since(dev_t Dev, std::uint64_t Mark) const
    {
        if (unplacedErrors.load() == Mark)
            return 0;
        const std::lock_guard<std::mutex> lock(FLock);
        for (const TError& e : FErrors)
            if (e.Dev == Dev)
                return e.Number > Mark ? e.Error : 0;
        return 0;
    }

private:
    struct TError {
        dev_t Dev;
        std::uint64_t Number;
        int Error;
    };
    mutable std::mutex FLock;
    std::vector<TError> FErrors;
};
TMediumErrors mediumErrors;
std::atomic<int> flushDelay { 0 };

// What the commit layer knows of a file system, by its type. syncfs reaches
// the file systems of a local disk: it writes everything and flushes the
// device. FUSE drivers (sticks through exfat-fuse or fusefat) get no syncfs
// that reaches them, and a share's client may not pass it on: their files
// are flushed one by one, as are those of any file system not named here.
// Inode numbers and change times identify a file from one look to the next
// except on FAT and exFAT (the kernel numbers a file anew when it reads it
// again), FUSE drivers (numbers follow the entry looked up) and SMB shares
// (numbers may be made up by the client); any file system not named here
// keeps them. The kernel's own disk file systems date a link itself, never
// what it leads to; of any other that is not known. FUSE drivers and network
// file systems are taken to pass a link's time on to what it leads to (an
// SFTP server dates the target): their attribute caches would hide it from
// a look right after.
struct TFsKind {
    unsigned long Type;
    bool SyncFsReaches;
    bool StableIdentity;
    bool DatesLinks;
    bool PassesLinkTimes = false;
};
constexpr TFsKind fsKinds[] = {
    { 0xEF53, true, true, true }, // ext2, ext3, ext4
    { 0x58465342, true, true, true }, // xfs
    { 0x9123683E, true, true, true }, // btrfs
    { 0xF2F52010, true, true, true }, // f2fs
    { 0x3153464A, true, true, true }, // jfs
    { 0x52654973, true, true, true }, // reiserfs
    { 0x7366746E, true, true, true }, // ntfs3
    { 0x01021994, true, true, true }, // tmpfs
    { 0x858458F6, true, true, true }, // ramfs
    { 0x4D44, true, false, false }, // vfat, msdos (the kernel's own driver)
    { 0x2011BAB0, true, false, false }, // exfat (the kernel's own driver)
    { 0x65735546, false, false, false, true }, // fuse, fuseblk
    { 0x517B, false, false, false, true }, // smbfs
    { 0xFF534D42, false, false, false, true }, // cifs
    { 0xFE534D42, false, false, false, true }, // smb2
    { 0x6969, false, true, false, true }, // nfs
    { 0x01021997, false, true, false, true }, // 9p
    { 0x00C36400, false, true, false, true }, // ceph
    { 0x6B414653, false, true, false, true }, // afs
    { 0x73757245, false, true, false, true }, // coda
};

// The file system the descriptor Fd lies on, as the table knows it.
TFsKind fsKindOf(int Fd)
{
    struct statfs fs { };
    if (::fstatfs(Fd, &fs) != 0)
        return { 0, false, false, false };
    const auto type = static_cast<unsigned long>(fs.f_type);
    for (const TFsKind& kind : fsKinds)
        if (kind.Type == type)
            return kind;
    return { type, false, true, false };
}

// Reservations of names (renameOverReservation) are dated 1980-01-02, the
// earliest moment FAT keeps in every time zone: one that a crash left behind
// is older than any file a restore or a copy would put there, so the next
// run's "only older" rule replaces it.
constexpr time_t reservationTime = 315619200;

// A reservation left at a name (the medium went before the file that was
// to replace it took the name, maybe before its date reached the medium) is
// shown dated as a reservation is: the next run replaces it. Known by what
// it was made as: an empty file with no permission at all, of one link.
void showLeftReservation(struct stat& St)
{
    if (S_ISREG(St.st_mode) && St.st_size == 0 && (St.st_mode & 07777) == 0 && St.st_nlink == 1)
        St.st_mtim = St.st_atim = { reservationTime, 0 };
}

// The reservation Fd is still what it was made as (Made): the entry at Name
// in Dir, linked, empty and unchanged since (0); EEXIST where it changed or
// went, else the medium's error (a stick pulled meanwhile).
int reservationIntact(int Fd, const struct stat& Made, int Dir, const QByteArray& Name)
{
    struct stat now { };
    struct stat named { };
    if (::fstat(Fd, &now) != 0)
        return errno;
    if (::fstatat(Dir, Name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EEXIST : errno;
    return named.st_dev == Made.st_dev && named.st_ino == Made.st_ino && now.st_nlink == Made.st_nlink
            && now.st_size == Made.st_size && named.st_size == Made.st_size
            && FileTimes::Same(now.st_mtim, Made.st_mtim) && FileTimes::Same(now.st_ctim, Made.st_ctim)
        ? 0
        : EEXIST;
}

// The commit of file systems that have neither the kernel's no-replace
// rename nor hard links (FAT and exFAT sticks through FUSE): the look and the
// rename cannot be one step, and a lock of this process would not bind other
// programs. So the name is taken first, by an exclusive create (a folder by
// mkdir), which the kernel makes atomic against every process; From is then
// renamed over that empty reservation, and only while it is still the one
// made. A file that another program put at the name before, or that replaced
// or wrote into the reservation, stays, and the result is EEXIST. Not
// covered: such a change made while the rename call itself runs.
int renameOverReservation(
    int FromDir, const QByteArray& From, int ToDir, const QByteArray& To, bool Simulated)
{
    struct stat from { };
    if (::fstatat(FromDir, From.constData(), &from, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const bool folder = S_ISDIR(from.st_mode);
    int fd = -1;
    {
        // The simulated file system finds a name that differs only in case,
        // as a real one does in the kernel's own look-up: its look and the
        // create are taken one at a time.
        static std::mutex simulationLock;
        std::unique_lock<std::mutex> lock(simulationLock, std::defer_lock);
        if (Simulated) {
            lock.lock();
            if (foldedName(ToDir, To) != To)
                return EEXIST;
        }
        if (folder) {
            if (::mkdirat(ToDir, To.constData(), 0700) != 0)
                return errno;
            fd = ::openat(ToDir, To.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // Only an empty folder goes.
                const int err = errno;
                ::unlinkat(ToDir, To.constData(), AT_REMOVEDIR);
                return err;
            }
        } else {
            fd = ::openat(ToDir, To.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        }
        if (fd < 0)
            return errno;
    }
    // What it was made as, looked at before it is dated: a program that
    // writes into it before then must not make its data part of what the
    // rename may replace.
    struct stat born { };
    int rc = ::fstat(fd, &born) == 0 ? 0 : errno;
    // Both times: FUSE drivers ignore a change of the modification time alone.
    // The date goes to the medium at once (a FUSE driver writes what it
    // keeps of a file when a descriptor of it closes): a stick pulled from
    // here on leaves the reservation dated, which the next run replaces.
    const timespec old[2] = { { reservationTime, 0 }, { reservationTime, 0 } };
    if (rc == 0 && ::futimens(fd, old) == 0) {
        const int flush = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (flush >= 0)
            ::close(flush);
    }
    struct stat made { };
    if (rc == 0 && ::fstat(fd, &made) != 0)
        rc = errno;
    // A file is made empty; anything else was written by another program.
    if (rc == 0
        && (made.st_size != born.st_size || made.st_nlink != born.st_nlink || (!folder && born.st_size != 0)))
        rc = EEXIST;
    if (rc == 0) {
        const std::function<void(int, const QByteArray&)> probe = currentProbe();
        if (probe)
            probe(ToDir, To);
        // The simulated file system answers as slowly as one in user space.
        if (Simulated)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rc = reservationIntact(fd, made, ToDir, To);
        if (rc == 0)
            rc = ::renameat(FromDir, From.constData(), ToDir, To.constData()) == 0 ? 0 : errno;
    }
    // A reservation that nobody touched goes again with a failed rename.
    if (rc != 0 && rc != EEXIST && reservationIntact(fd, made, ToDir, To) == 0)
        ::unlinkat(ToDir, To.constData(), folder ? AT_REMOVEDIR : 0);
    ::close(fd);
    return rc;
}

// Whether inode numbers and change times identify a file from one look to
// the next (see fsKinds).
bool stableIdentity(int Dir)
{
    return !caseFolding.load() && fsKindOf(Dir).StableIdentity;
}

// The flush fmAuto chooses for a file system of this kind.
TFlushMethod flushMethodOf(const TFsKind& Kind)
{
    return Kind.SyncFsReaches ? fmSyncFs : fmEachFile;
}

// Now is still the file Seen was: what the medium keeps stable of it.
bool sameFile(const struct stat& Now, const struct stat& Seen, bool Stable)
{
    if ((Now.st_mode & S_IFMT) != (Seen.st_mode & S_IFMT) || Now.st_size != Seen.st_size
        || !FileTimes::Same(Now.st_mtim, Seen.st_mtim))
        return false;
    return !Stable
        || (Now.st_dev == Seen.st_dev && Now.st_ino == Seen.st_ino
            && FileTimes::Same(Now.st_ctim, Seen.st_ctim));
}

// RenameOverSeenAt, told by Stable (1 or 0) whether the folder's file system
// keeps identities, as the table says, or to find out (-1).
int renameOverSeen(
    int Dir, const QByteArray& From, const QByteArray& Name, const struct stat& Seen, bool* Lost, int Stable);

bool isAscii(const QByteArray& Name)
{
    for (const char c : Name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool SameFoldedName(const QByteArray& A, const QByteArray& B)
{
    // Most names are ASCII: compared without decoding.
    if (isAscii(A) && isAscii(B))
        return A.size() == B.size()
            && ::strncasecmp(A.constData(), B.constData(), std::size_t(A.size())) == 0;
    return A == B || DecodeFileName(A).toCaseFolded() == DecodeFileName(B).toCaseFolded();
}

namespace {

// Equal for two names exactly when SameFoldedName finds them one.
QByteArray heldKey(const QByteArray& Name)
{
    return isAscii(Name) ? Name.toLower() : DecodeFileName(Name).toCaseFolded().toUtf8();
}

} // namespace

QByteArray HiddenName()
{
    const quint64 rnd = QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull;
    return ".lvtmp-" + QByteArray::number(rnd, 16).rightJustified(12, '0');
}

void SetFlushMethod(TFlushMethod Value)
{
    flushMethod.store(Value);
}

void FailNextFlush(int Errno)
{
    failNextFlush.store(Errno);
}

void FailNextFolderFlush(int Errno)
{
    failNextFolderFlush.store(Errno);
}

void FailNextTakeBack(int Errno)
{
    failNextTakeBack.store(Errno);
}

void SetFlushDelay(int Ms)
{
    flushDelay.store(Ms);
}

void SetFlushProbe(std::function<void()> Probe)
{
    const std::lock_guard<std::mutex> lock(probeLock);
    flushProbe = std::move(Probe);
}

void SetTakeProbe(std::function<void()> Probe)
{
    const std::lock_guard<std::mutex> lock(probeLock);
    takeProbe = std::move(Probe);
}

bool DatesLinksItself(int Fd)
{
    return fsKindOf(Fd).DatesLinks;
}

bool PassesLinkTimesOn(int Fd)
{
    return fsKindOf(Fd).PassesLinkTimes;
}

TFlushMethod FlushMethodOf(int Fd)
{
    // Asked each time, not kept by device: a loop device or a stick's
    // device number comes back with another file system on it.
    return flushMethodOf(fsKindOf(Fd));
}

void SetUnnamedLink(TUnnamedLink Value)
{
    unnamedRefused.store(Value == ulRefused);
    linkMethod.store(Value == ulProcFd ? lmProcFd : lmUnknown);
}

void FailNextUnnamedLink(int Errno)
{
    failNextLink.store(Errno);
}

void SimulateNoPermissions(bool On)
{
    noPermissions.store(On);
}

void SimulateCaseFolding(bool On)
{
    caseFolding.store(On);
}

void SetCommitProbe(std::function<void(int Dir, const QByteArray& Name)> Probe)
{
    const std::lock_guard<std::mutex> lock(probeLock);
    commitProbe = std::move(Probe);
}

int StatAt(int Dir, const QByteArray& Name, struct stat& St, int Flags)
{
    if (::fstatat(Dir, foldedName(Dir, Name).constData(), &St, Flags) != 0)
        return errno;
    showLeftReservation(St);
    // The simulated file system numbers a file by the entry and the spelling
    // it was looked up by, as FAT and exFAT through FUSE do: the number
    // changes when the file is renamed, and two spellings of one file give
    // two.
    if (caseFolding.load())
        St.st_ino ^= (quint64(qHash(Name)) << 20) | (quint64(1) << 62);
    return 0;
}

QByteArray FoldedName(int Dir, const QByteArray& Name)
{
    return foldedName(Dir, Name);
}

bool EmptyLeftover(const struct stat& Target, bool SourceHasBytes)
{
    return SourceHasBytes && S_ISREG(Target.st_mode) && Target.st_size == 0;
}

bool CaseFoldingSimulated()
{
    return caseFolding.load();
}

mode_t ProcessUmask()
{
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] { mask = readUmask(); });
    return mask;
}

TSafeFile::~TSafeFile()
{
    Discard();
}

TSafeFile::TSafeFile(TSafeFile&& Other) noexcept
{
    Take(Other);
}

TSafeFile& TSafeFile::operator=(TSafeFile&& Other) noexcept
{
    if (this != &Other) {
        Discard();
        Take(Other);
    }
    return *this;
}

void TSafeFile::Take(TSafeFile& Other) noexcept
{
    FFd = std::exchange(Other.FFd, -1);
    FDir = std::exchange(Other.FDir, -1);
    FDirBorrowed = std::exchange(Other.FDirBorrowed, false);
    FFlags = Other.FFlags;
    FMode = Other.FMode;
    FModeApplied = Other.FModeApplied;
    FUnnamed = std::exchange(Other.FUnnamed, false);
    FMadeExact = std::exchange(Other.FMadeExact, false);
    FMadeMode = Other.FMadeMode;
    FTempName = std::move(Other.FTempName);
    FName = std::move(Other.FName);
    FTemp = std::move(Other.FTemp);
    FTarget = std::move(Other.FTarget);
    FHasSeen = std::exchange(Other.FHasSeen, false);
    FSeen = Other.FSeen;
    FStableDir = std::exchange(Other.FStableDir, -1);
    FErrorMark = Other.FErrorMark;
    Other.FTempName.clear();
    Other.FTemp.clear();
}

int TSafeFile::Open(const QString& Target, mode_t Mode, unsigned Flags)
{
    return Open(EncodeFileName(Target), Mode, Flags);
}

int TSafeFile::Open(const QByteArray& Target, mode_t Mode, unsigned Flags)
{
    Discard();
    if (Target.isEmpty())
        return ENOENT;
    const QByteArray target = (Flags & sfUpdate) && !(Flags & sfNoLinks) ? linkEnd(Target) : Target;
    const QByteArray folder = folderOf(target);
    const int dir = openFolder(folder);
    if (dir < 0)
        return errno;
    const int rc = OpenAt(dir, folder, target.mid(folder.size()), Mode, Flags);
    ::close(dir);
    if (rc == 0)
        FTarget = target;
    return rc;
}

int TSafeFile::OpenAt(
    int DirFd, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode, unsigned Flags)
{
    return Start(DirFd, false, DirPath, Name, Mode, Flags);
}

int TSafeFile::OpenIn(
    int DirFd, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode, unsigned Flags)
{
    return Start(DirFd, true, DirPath, Name, Mode, Flags);
}

int TSafeFile::Start(
    int DirFd, bool Borrowed, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode, unsigned Flags)
{
    int rc = StartOnce(DirFd, Borrowed, DirPath, Name, Mode, Flags);
    // A full inode table (or disk): files that wait in a batch each hold a
    // new inode until their names free the old ones. They are named, and
    // the file is tried again before the error stands.
    for (int attempt = 0; attempt < 3 && (rc == ENOSPC || rc == EDQUOT); ++attempt) {
        if (!TCommitBatch::NameAllWaiting())
            break;
        rc = StartOnce(DirFd, Borrowed, DirPath, Name, Mode, Flags);
    }
    return rc;
}

int TSafeFile::StartOnce(
    int DirFd, bool Borrowed, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode, unsigned Flags)
{
    Discard();
    if (Name.isEmpty() || Name.contains('/') || Name == "." || Name == "..")
        return EINVAL;
    FHasSeen = false;
    FStableDir = -1;
    FErrorMark = unplacedErrors.load();
    FDirBorrowed = Borrowed;
    FDir = Borrowed ? DirFd : ::fcntl(DirFd, F_DUPFD_CLOEXEC, 0);
    if (FDir < 0)
        return Borrowed ? EBADF : errno;
    FFlags = Flags;
    FName = Name;
    // One allocation: a file is started for every file restored.
    const bool slash = !DirPath.isEmpty() && !DirPath.endsWith('/');
    FTarget.resize(DirPath.size() + (slash ? 1 : 0) + Name.size());
    char* p = FTarget.data();
    std::memcpy(p, DirPath.constData(), std::size_t(DirPath.size()));
    p += DirPath.size();
    if (slash)
        *p++ = '/';
    std::memcpy(p, Name.constData(), std::size_t(Name.size()));
    const auto prefix = [this] { return FTarget.left(FTarget.size() - FName.size()); };
    FModeApplied = false;
    FMode = Mode & 07777 & ~ProcessUmask();
    struct stat st { };
    if ((Flags & sfNoLinks) && ::fstatat(FDir, Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode)) {
        CloseDir();
        return ELOOP;
    }
    if ((Flags & sfUpdate) && ::fstatat(FDir, Name.constData(), &st, 0) == 0)
        FMode = st.st_mode & 07777;
    if (Flags & sfPrivate)
        FMode &= 0600;
    int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (Flags & sfWriteThrough)
        flags |= O_DSYNC;
    if (Flags & sfUnnamed) {
        if (const int rc = OpenUnnamed(flags, Mode & 0600); rc >= 0) {
            if (rc > 0) {
                CloseDir();
                return rc;
            }
            FTemp = FUnnamed ? QByteArray() : prefix() + FTempName;
            return 0;
        }
    }
    int err = EEXIST;
    // O_EXCL with a fresh random name; only the owner may read it until the
    // data are complete.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        FTempName = HiddenName();
        FFd = ::openat(FDir, FTempName.constData(), flags, Mode & 0600);
        err = FFd < 0 ? errno : 0;
    }
    if (FFd < 0) {
        FTempName.clear();
        CloseDir();
        return err;
    }
    FTemp = prefix() + FTempName;
    return 0;
}

int TSafeFile::OpenUnnamed(int OpenFlags, mode_t Mode)
{
    if (unnamedRefused.load() || linkMethod.load() == lmNone || unnamedRefusers.HoldsDeviceOf(FDir))
        return -1;
    const int flags = (OpenFlags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_TMPFILE;
    // A file system without such files says so once.
    const auto refused = [this] {
        struct stat st { };
        if ((errno == EOPNOTSUPP || errno == EISDIR) && ::fstat(FDir, &st) == 0)
            unnamedRefusers.Add(st.st_dev);
        return -1;
    };
    if (linkMethod.load() == lmUnknown) {
        // The first file of the process finds out how such a file is linked
        // with an empty one of its own, which loses its name at once: the
        // file itself never has one until it is complete. Any failure to
        // make it: the hidden name tells the real reason, if there is one.
        const int probe = ::openat(FDir, ".", flags, 0600);
        if (probe < 0)
            return refused();
        int rc = EEXIST;
        QByteArray name;
        for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
            name = HiddenName();
            rc = linkDescriptor(probe, FDir, name);
        }
        if (rc == 0)
            ::unlinkat(FDir, name.constData(), 0);
        ::close(probe);
        if (rc != 0) {
            // A full disk or quota is this file's error; the next file
            // finds out again. Only an answer that shows linking cannot work
            // turns such files off for the process.
            if (!linkUnsupported(rc))
                return rc;
            int unknown = lmUnknown;
            linkMethod.compare_exchange_strong(unknown, lmNone);
            return -1;
        }
    }
    // Nothing can open a file without a name: where the folder gives it the
    // mode asked for, it is made with its final one.
    const bool exact = (FFlags & sfExactMode) && (FMode & S_IWUSR) && (FMode & ~mode_t(0777)) == 0;
    const int fd = ::openat(FDir, ".", flags, exact ? FMode : Mode);
    if (fd < 0)
        return refused();
    FFd = fd;
    FUnnamed = true;
    FMadeExact = exact;
    FMadeMode = FMode;
    return 0;
}

void TSafeFile::CloseDir()
{
    if (FDirBorrowed)
        FDir = -1;
    else
        closeFd(FDir);
    FDirBorrowed = false;
}

QString TSafeFile::TempName() const
{
    return DecodeFileName(FTemp);
}

bool TSafeFile::TargetExists() const
{
    struct stat st;
    return FDir >= 0 && ::fstatat(FDir, FName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TSafeFile::ReplaceOnly(const struct stat& Seen)
{
    FSeen = Seen;
    FHasSeen = true;
}

int TSafeFile::Write(const void* Data, std::size_t Size)
{
    return FFd < 0 ? EBADF : WriteAll(FFd, Data, Size);
}

int TSafeFile::Write(const QByteArray& Data)
{
    return Write(Data.constData(), std::size_t(Data.size()));
}

int TSafeFile::ApplyMode()
{
    if (FFd < 0)
        return EBADF;
    FModeApplied = true;
    if (noPermissions.load())
        return ENOSYS;
    if (FUnnamed && FMadeExact && FMode == FMadeMode)
        return 0;
    FMadeExact = false;
    return ::fchmod(FFd, FMode) == 0 ? 0 : errno;
}

int TSafeFile::ApplyMode(mode_t Mode)
{
    FMode = Mode & 07777;
    return ApplyMode();
}

int TSafeFile::Commit()
{
    if (FFd < 0)
        return EBADF;
    int rc = FModeApplied ? 0 : ApplyMode();
    // The data (and the permissions) reach the disk before the file has a
    // name: a crash never leaves an empty file under one.
    if (rc == 0 && ::fsync(FFd) != 0)
        rc = errno;
    return Place(rc, FFlags & (sfUpdate | sfDurable));
}

int TSafeFile::Place(int Rc, bool Durable)
{
    if (FFd < 0)
        return EBADF;
    const bool durable = Durable;
    int rc = Rc;
    if (FUnnamed)
        return LinkUnnamed(rc, durable);
    struct stat made { };
    const bool looked = rc == 0 && ::fstat(FFd, &made) == 0;
    // close reports write errors the file system delayed until now.
    const int closeRc = ::close(FFd) == 0 ? 0 : errno;
    FFd = -1;
    if (rc == 0)
        rc = closeRc;
    if (rc == 0) {
        if (durable && !FHasSeen && !(FFlags & (sfNoReplace | sfNoLinks))) {
            if (::renameat(FDir, FTempName.constData(), FDir, FName.constData()) != 0)
                rc = errno;
        } else {
            // Most targets are new: they are neither examined nor waited for.
            rc = ReplacesExisting() ? EEXIST : RenameNoReplaceAt(FDir, FTempName, FDir, FName);
            if (rc == EEXIST && !(FFlags & sfNoReplace))
                rc = Replace();
        }
    }
    if (rc != 0) {
        Discard();
        return rc;
    }
    FTemp.clear();
    FTempName.clear();
    if (looked)
        KeepTimes(made);
    if (durable)
        ::fsync(FDir);
    CloseDir();
    return 0;
}

void TSafeFile::KeepTimes(const struct stat& Made)
{
    const QByteArray name = foldedName(FDir, FName);
    // Only where the rename changed them: the target is looked at once.
    struct stat now { };
    if (::fstatat(FDir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0
        || FileTimes::Same(now.st_mtim, Made.st_mtim))
        return;
    // Opened at its name without following a link, and set only while it is
    // the file just renamed there.
    const int fd = ::openat(FDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st { };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == Made.st_size) {
        timespec times[2] = { Made.st_atim, Made.st_mtim };
        // A driver that shifts every time it is given by the same amount
        // (fusefat, by the zone's offset) is given it once more, shifted
        // back: the file ends with the times it had, not shifted twice.
        if (::futimens(fd, times) == 0 && ::fstat(fd, &st) == 0
            && !FileTimes::Same(st.st_mtim, Made.st_mtim)) {
            const std::int64_t shift
                = FileTimes::Nanoseconds(Made.st_mtim) - FileTimes::Nanoseconds(st.st_mtim);
            times[0] = FileTimes::Shifted(Made.st_atim, shift);
            times[1] = FileTimes::Shifted(Made.st_mtim, shift);
            ::futimens(fd, times);
        }
    }
    ::close(fd);
}

int TSafeFile::LinkUnnamed(int Rc, bool Durable)
{
    int rc = Rc;
    bool linked = false;
    if (rc == 0) {
        // Linking never replaces: a new target is not looked at first.
        rc = ReplacesExisting() ? EEXIST : linkDescriptor(FFd, FDir, FName);
        linked = rc == 0;
        if (rc == EEXIST && !(FFlags & sfNoReplace))
            rc = ReplaceUnnamed();
    }
    if (FFd >= 0) {
        // close reports write errors the file system delayed until now: a
        // new target linked just now is taken away again.
        const int closeRc = ::close(FFd) == 0 ? 0 : errno;
        FFd = -1;
        if (rc == 0 && closeRc != 0) {
            if (linked)
                ::unlinkat(FDir, FName.constData(), 0);
            rc = closeRc;
        }
    }
    FUnnamed = false;
    if (rc != 0) {
        Discard();
        return rc;
    }
    if (Durable)
        ::fsync(FDir);
    CloseDir();
    return 0;
}

int TSafeFile::ReplaceUnnamed()
{
    if (linkAtName())
        return ELOOP;
    // The data are on the disk already; the file takes a hidden name to be
    // renamed over the old one.
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        FTempName = HiddenName();
        rc = linkDescriptor(FFd, FDir, FTempName);
    }
    if (rc != 0) {
        FTempName.clear();
        return rc;
    }
    // Closed before the old file goes, as a named file is; a failure
    // leaves the hidden name to Discard.
    const int closeRc = ::close(FFd) == 0 ? 0 : errno;
    FFd = -1;
    if (closeRc != 0)
        return closeRc;
    if (const int err = RenameOver())
        return err;
    FTempName.clear();
    return 0;
}

int TSafeFile::Replace()
{
    if (linkAtName())
        return ELOOP;
    // The data are on the disk already (Commit, TCommitBatch).
    return RenameOver();
}

int TSafeFile::RenameOver()
{
    if (!FHasSeen) {
        const QByteArray name = foldedName(FDir, FName);
        return ::renameat(FDir, FTempName.constData(), FDir, name.constData()) == 0 ? 0 : errno;
    }
    bool lost = false;
    int rc = renameOverSeen(FDir, FTempName, FName, FSeen, &lost, FStableDir);
    // The other file kept the hidden name: it is not removed with this one.
    if (lost)
        FTempName.clear();
    // A link that took the name of the file seen is told as one.
    if (rc == EEXIST && !S_ISLNK(FSeen.st_mode) && (FFlags & (sfKeepLinks | sfNoLinks))) {
        struct stat st { };
        if (::fstatat(FDir, FName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            rc = ELOOP;
    }
    return rc;
}

bool TSafeFile::linkAtName() const
{
    if (!(FFlags & (sfKeepLinks | sfNoLinks)))
        return false;
    // A name seen holding no link is replaced only while it holds what was
    // seen (RenameOver): no second look.
    if (FHasSeen && !S_ISLNK(FSeen.st_mode))
        return false;
    struct stat st { };
    return ::fstatat(FDir, FName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

void TSafeFile::Discard()
{
    closeFd(FFd);
    FUnnamed = false;
    FMadeExact = false;
    if (!FTempName.isEmpty() && FDir >= 0)
        ::unlinkat(FDir, FTempName.constData(), 0);
    FTempName.clear();
    FTemp.clear();
    CloseDir();
}

namespace {

// The most files that wait and that a step takes on a medium flushed file
// by file: each costs a stop a few of the medium's calls to remove (at
// 50 ms a call, about 3 s for all).
constexpr int eachFileLimit = 8;

// A call of a flush: its time where tests make the medium slow.
void slowMedium()
{
    if (const int ms = flushDelay.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The result of a flush that returned Rc (errno set), or the one tests ask
// for. "Not supported" is a medium without a flush, as the usual tools take
// it: what the driver keeps is all there is.
int flushed(int Rc, std::atomic<int>& Fail)
{
    const int said = Rc == 0 ? 0 : errno;
    const int fail = Fail.exchange(0);
    const int err = fail != 0 ? fail : said;
    return err == EOPNOTSUPP || err == EINVAL || err == ENOSYS ? 0 : err;
}

// An error of a flush on a medium (Dev) that cannot say which file it was
// for.
void sawUnplaced(dev_t Dev, int Error)
{
    mediumErrors.Saw(Dev, Error);
}

// A folder's flush; 0 where the medium or the folder has none (one the
// account may only pass through is open as a path, which has no flush).
int flushFolder(int Dir)
{
    slowMedium();
    const int flags = ::fcntl(Dir, F_GETFL);
    if (flags >= 0 && (flags & O_PATH))
        return flushed(0, failNextFolderFlush);
    return flushed(::fsync(Dir), failNextFolderFlush);
}

// The process's open files as last counted (filesWithin), Mine of them
// the batch's.
struct TOpenCount {
    long Open = -1;
    long Mine = 0;
    std::chrono::steady_clock::time_point At;
};

// The files a batch may keep open: what the process has left of its limit
// of open files (Held of them the batch's own, about to be closed), less a
// margin for the threads that write the files; each file that waits or is
// flushed holds its descriptor and maybe its folder's, and as many as wait
// may be flushed. FdRoom: the most descriptors the batch may hold, the
// process's others (those open but Mine) and the margin left out. Counting
// the open files lists them all: where far more are left than the batch
// would take, the last count serves for a second.
int filesWithin(int Held, int Mine, TOpenCount& Count, int& FdRoom)
{
    struct rlimit rl { };
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20)) {
        FdRoom = 1 << 30;
        return TCommitBatch::MaxFiles;
    }
    const long limit = long(rl.rlim_cur);
    const long margin = 64 + limit / 8;
    const auto left = [&](long Open) { return (limit - Open + Held - margin) / 4; };
    const auto now = std::chrono::steady_clock::now();
    if (Count.Open < 0 || left(Count.Open) < 4L * TCommitBatch::MaxFiles
        || now - Count.At > std::chrono::seconds(1)) {
        long open = 0;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (::readdir(d))
                ++open;
            ::closedir(d);
            open -= 3; // ".", ".." and the listing's own
        } else {
            // Even that failed: about none left.
            open = limit;
        }
        // Files added while the listing ran count as the others': less room.
        Count = { open, Mine, now };
    }
    FdRoom = int(std::max(0L, limit - margin - std::max(0L, Count.Open - Count.Mine)));
    return int(std::clamp(left(Count.Open), long(TCommitBatch::MinFiles), long(TCommitBatch::MaxFiles)));
}

} // namespace

// A file system as one step of the flusher flushes it: the descriptor a
// syncfs goes through, owned (the step after uses it for the names given)
// or a file's of this step.
struct TCommitBatch::TFsStep {
    dev_t Dev = 0;
    TFlushMethod Method = fmEachFile;
    // The file system keeps identities from one look to the next, as the
    // table says.
    bool Stable = false;
    int Fd = -1;
    bool Own = false;
    int Rc = 0;
    // A flush of this step reached it (files of this step lie there).
    bool Files = false;

    void Close()
    {
        if (Own)
            closeFd(Fd);
        Fd = -1;
        Own = false;
    }
};

namespace {

// The batches of the process, for a file that finds the disk full.
std::mutex batchesLock;
std::vector<TCommitBatch*> batches;

} // namespace

TCommitBatch::TCommitBatch()
    : FSignals(StopSignals::Count())
{
    const std::lock_guard<std::mutex> lock(batchesLock);
    batches.push_back(this);
}

bool TCommitBatch::NameAllWaiting()
{
    // Held while the batches name their files: none goes meanwhile (a
    // batch's flusher never takes it).
    const std::lock_guard<std::mutex> lock(batchesLock);
    bool any = false;
    for (TCommitBatch* batch : batches) {
        std::unique_lock<std::mutex> l(batch->FLock);
        if (batch->FWaiting.empty() && !batch->FBusy)
            continue;
        any = true;
        batch->Drain(l);
    }
    return any;
}

namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TCommitBatch::Stop()
{
    std::int64_t none = 0;
    FStopDue.compare_exchange_strong(none, steadyNs() + std::int64_t(StopMs) * 1000000);
    FStopAsked.store(true);
    const std::lock_guard<std::mutex> lock(FLock);
    FWake.notify_all();
}

void TCommitBatch::ClearStop()
{
    if (StopSignals::Count() != FSignals)
        return;
    FStopAsked.store(false);
    FStopDue.store(0);
}

bool TCommitBatch::StopDue()
{
    if (!FStopAsked.load() && StopSignals::Count() == FSignals)
        return false;
    // A signal starts the time when the flusher first sees it: between
    // two calls to the medium.
    const std::int64_t now = steadyNs();
    std::int64_t due = FStopDue.load();
    if (due == 0) {
        FStopDue.compare_exchange_strong(due, now + std::int64_t(StopMs) * 1000000);
        due = FStopDue.load();
    }
    return now >= due;
}

TCommitBatch::~TCommitBatch()
{
    {
        const std::lock_guard<std::mutex> lock(batchesLock);
        batches.erase(std::find(batches.begin(), batches.end(), this));
    }
    std::unique_lock<std::mutex> lock(FLock);
    Drain(lock);
    FStop = true;
    FWake.notify_all();
    lock.unlock();
    if (FThread.joinable())
        FThread.join();
}

void TCommitBatch::StartFlusher()
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
}

int TCommitBatch::Add(TSafeFile& File, TDone Done, std::shared_ptr<const void> Keep)
{
    if (File.FFd < 0)
        return EBADF;
    if (!File.FModeApplied) {
        if (const int rc = File.ApplyMode()) {
            File.Discard();
            return rc;
        }
    }
    auto item = std::make_unique<TItem>();
    item->File = std::move(File);
    item->Done = std::move(Done);
    item->Keep = std::move(Keep);
    item->KeepKey = item->Keep.get();
    item->Held.Key = heldKey(item->File.FName);
    item->Fds = 1 + (item->File.FDir >= 0 && !item->File.FDirBorrowed ? 1 : 0);
    std::unique_lock<std::mutex> lock(FLock);
    StartFlusher();
    // Within the limit: a stop finds little left, and the open files last;
    // the descriptors held stay within what the process may open (one file
    // always goes, or nothing would). A folder kept for a borrowed
    // descriptor is one more, once for all its files.
    const auto full = [&] {
        const int more = item->Fds + (item->KeepKey && !FKeeps.contains(item->KeepKey) ? 1 : 0);
        return FWaiting.size() >= std::size_t(FLimit) || (FFds > 0 && FFds + more > FFdRoom);
    };
    if (full()) {
        ++FAdders;
        do {
            FWake.notify_all();
            FIdle.wait(lock);
        } while (full());
        --FAdders;
    }
    Counted(*item, 1);
    ++FHeldKeys[item->Held.Key];
    FWaiting.push_back(std::move(item));
    Check();
    // The flusher is woken when idle, or when it waits for more to group.
    if (!FBusy || FWaiting.size() == std::size_t(std::min(GroupFiles, FLimit)))
        FWake.notify_all();
    return 0;
}

int TCommitBatch::Count() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return int(FWaiting.size() + FRound.size() + FPending.size() + FResults.size()) + FTelling;
}

int TCommitBatch::Waiting() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return int(FWaiting.size());
}

int TCommitBatch::Limit() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FLimit;
}

bool TCommitBatch::Due() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return !FResults.empty();
}

bool TCommitBatch::Holds(int Folder, const QByteArray& Name) const
{
    const QByteArray key = heldKey(Name);
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FHeldKeys.contains(key))
        return false;
    // The same name waits: in this folder, unless the folders tell apart.
    struct stat own { };
    if (Folder < 0 || !stableIdentity(Folder) || ::fstat(Folder, &own) != 0)
        return true;
    const auto here = [&own](const THeld& Held) {
        return !Held.Known || (Held.Dev == own.st_dev && Held.Ino == own.st_ino);
    };
    for (const auto& e : FWaiting) {
        if (e->Held.Key != key)
            continue;
        if (!e->Held.Known) {
            struct stat st { };
            if (::fstat(e->File.FDir, &st) == 0)
                e->Held = { e->Held.Key, true, st.st_dev, st.st_ino };
        }
        if (here(e->Held))
            return true;
    }
    // Taken by the flusher, the folder may not be looked at yet: its
    // descriptor stays open until the step ends, so it is looked at here
    // (the file itself is the flusher's now, Held its own to fill in).
    for (const auto& e : FRound) {
        if (e->Held.Key != key)
            continue;
        THeld held = e->Held;
        struct stat st { };
        if (!held.Known && held.Taken >= 0 && ::fstat(held.Taken, &st) == 0)
            held = { held.Key, true, st.st_dev, st.st_ino };
        if (here(held))
            return true;
    }
    for (const TItems* list : { &FPending, &FResults })
        for (const auto& e : *list)
            if (e->Held.Key == key && here(e->Held))
                return true;
    return false;
}

void TCommitBatch::Release(const QByteArray& Key)
{
    const auto it = FHeldKeys.find(Key);
    if (it != FHeldKeys.end() && --it.value() <= 0)
        FHeldKeys.erase(it);
}

int TCommitBatch::Tell()
{
    TItems results;
    {
        // Their names are released now, before their owners are told:
        // each file has its name, or none, by then.
        const std::lock_guard<std::mutex> lock(FLock);
        results.swap(FResults);
        for (const auto& e : results)
            Release(e->Held.Key);
        FTelling += int(results.size());
        Check();
    }
    int first = 0;
    for (auto& e : results) {
        {
            // Counted until its owner knows.
            const std::lock_guard<std::mutex> lock(FLock);
            --FTelling;
        }
        if (first == 0)
            first = e->Rc;
        if (e->Done)
            e->Done({ e->Rc, e->Stopped, e->NameMayStay });
    }
    return first;
}

void TCommitBatch::Drain(std::unique_lock<std::mutex>& Lock)
{
    ++FDrainers;
    while (!FWaiting.empty() || FBusy) {
        StartFlusher();
        FWake.notify_all();
        FIdle.wait(Lock);
    }
    --FDrainers;
}

int TCommitBatch::Commit()
{
    {
        std::unique_lock<std::mutex> lock(FLock);
        Drain(lock);
    }
    return Tell();
}

int TCommitBatch::Advance()
{
    return Tell();
}

void TCommitBatch::Discard()
{
    TItems entries;
    {
        std::unique_lock<std::mutex> lock(FLock);
        entries.swap(FWaiting);
        for (const auto& e : entries) {
            Release(e->Held.Key);
            Counted(*e, -1);
        }
        FIdle.notify_all();
        // Those being flushed have their names, or soon: told before these.
        Drain(lock);
    }
    Tell();
    for (auto& e : entries)
        e->File.Discard();
    for (auto& e : entries)
        if (e->Done)
            e->Done({ ECANCELED, true, false });
}

void TCommitBatch::Check() const
{
#ifndef NDEBUG
    // Called with the lock held; the flusher's lists are looked at only
    // for what changes under the lock.
    QHash<QByteArray, int> keys;
    for (const auto& e : FWaiting) {
        assert(e->State == stWaiting && e->Rc == 0 && e->File.FFd >= 0 && !e->Named);
        ++keys[e->Held.Key];
    }
    for (const TItems* list : { &FRound, &FPending })
        for (const auto& e : *list)
            ++keys[e->Held.Key];
    for (const auto& e : FRound)
        assert(e->State == stRound);
    for (const auto& e : FPending)
        assert(e->State == stPending);
    for (const auto& e : FResults) {
        assert(e->State == stResult && e->File.FFd < 0 && e->Dir < 0 && !e->Keep);
        assert((!e->Stopped || e->Rc == ECANCELED) && (!e->NameMayStay || e->Rc != 0));
        ++keys[e->Held.Key];
    }
    assert(keys == FHeldKeys);
    assert(FBusy || (FRound.empty() && FPending.empty()));
    assert(FWaiting.size() <= std::size_t(MaxFiles));
    assert(FLimit >= MinFiles && FLimit <= MaxFiles);
    assert(FTelling >= 0);
    int fds = 0;
    QHash<const void*, int> kept;
    for (const TItems* list : { &FWaiting, &FRound, &FPending })
        for (const auto& e : *list) {
            fds += e->Fds;
            if (e->KeepKey)
                ++kept[e->KeepKey];
        }
    assert(kept == FKeeps && fds + kept.size() == FFds);
#endif
}

int TCommitBatch::OpenFds(const TItem& Item)
{
    return (Item.File.FFd >= 0) + (Item.File.FDir >= 0 && !Item.File.FDirBorrowed)
        + (Item.DirOwned && Item.Dir >= 0);
}

void TCommitBatch::Counted(const TItem& Item, int Sign)
{
    FFds += Sign * Item.Fds;
    if (!Item.KeepKey)
        return;
    int& files = FKeeps[Item.KeepKey];
    if (files == 0)
        ++FFds;
    files += Sign;
    if (files == 0) {
        --FFds;
        FKeeps.remove(Item.KeepKey);
    }
}

int TCommitBatch::HeldFds() const
{
    // A step closes what its files no longer need (Round files as they are
    // named, Pending ones once their names are durable) and lets go of the
    // folders kept for them: the descriptors still open, not those counted.
    int fds = FFds - int(FKeeps.size());
    QSet<const void*> kept;
    for (const auto& e : FWaiting)
        if (e->Keep)
            kept.insert(e->Keep.get());
    for (const TItems* list : { &FRound, &FPending })
        for (const auto& e : *list) {
            fds += OpenFds(*e) - e->Fds;
            if (e->Keep)
                kept.insert(e->Keep.get());
        }
    return fds + int(kept.size());
}

void TCommitBatch::Finish(TItem& Item)
{
    if (Item.DirOwned && Item.Dir >= 0)
        ::close(Item.Dir);
    Item.Dir = -1;
    Item.DirOwned = false;
    Item.Keep.reset();
}

void TCommitBatch::TakeBack(TItem& Item)
{
    if (!Item.Named)
        return;
    Item.Named = false;
    // A call that cannot reach the medium (a stick pulled out: ENOTCONN,
    // EIO, ENODEV) leaves the name as it was, and the file may be complete
    // there: its owner is told so. A name found gone holds nothing.
    const auto reached = [&Item](int Result) {
        int rc = Result == 0 ? 0 : errno;
        if (const int failed = failNextTakeBack.exchange(0))
            rc = failed;
        Item.NameMayStay = rc != 0 && rc != ENOENT;
        return rc == 0;
    };
    // Only while the name holds the file given it.
    struct stat now { };
    const QByteArray& name = Item.File.FName;
    if (!reached(::fstatat(Item.Dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW)) || !S_ISREG(now.st_mode)
        || now.st_size != Item.Made.st_size || !FileTimes::Same(now.st_mtim, Item.Made.st_mtim))
        return;
    if (!Item.Replaced) {
        reached(::unlinkat(Item.Dir, name.constData(), 0));
        return;
    }
    // The file it replaced is gone: it stays, as old as a backup never is.
    const timespec old[2] = { { reservationTime, 0 }, { reservationTime, 0 } };
    reached(::utimensat(Item.Dir, name.constData(), old, AT_SYMLINK_NOFOLLOW));
}

void TCommitBatch::Run()
{
    std::vector<TFsStep> kept;
    TOpenCount openCount;
    std::unique_lock<std::mutex> lock(FLock);
    int mine = HeldFds();
    lock.unlock();
    int fdRoom = 0;
    int room = filesWithin(0, mine, openCount, fdRoom);
    bool eachFile = false;
    lock.lock();
    FLimit = std::min(FLimit, room);
    FFdRoom = fdRoom;
    for (;;) {
        FWake.wait(lock, [this] { return FStop || !FWaiting.empty(); });
        if (FWaiting.empty())
            break;
        FBusy = true;
        while (!FWaiting.empty() || !FPending.empty()) {
            // Names of the step before wait: files that come within GroupMs
            // share their flush.
            const std::size_t group = std::size_t(std::min(GroupFiles, FLimit));
            const auto enough
                = [this, group] { return FDrainers > 0 || FAdders > 0 || FStop || FWaiting.size() >= group; };
            if (!FPending.empty() && !enough())
                FWake.wait_for(lock, std::chrono::milliseconds(GroupMs), enough);
            std::function<void()> hold;
            {
                const std::lock_guard<std::mutex> l(probeLock);
                hold = takeProbe;
            }
            if (hold) {
                lock.unlock();
                hold();
                lock.lock();
            }
            // Idle -> Flushing: all that waits, up to the limit; past a
            // stop, all that waits, to be removed.
            const bool stopped = StopDue();
            const std::size_t take
                = stopped ? FWaiting.size() : std::min(FWaiting.size(), std::size_t(FLimit));
            for (std::size_t i = 0; i < take; ++i) {
                if (stopped) {
                    FWaiting[i]->Rc = ECANCELED;
                    FWaiting[i]->Stopped = true;
                }
                FWaiting[i]->State = stRound;
                FWaiting[i]->Held.Taken = FWaiting[i]->File.FDir;
                FRound.push_back(std::move(FWaiting[i]));
            }
            FWaiting.erase(FWaiting.begin(), FWaiting.begin() + std::ptrdiff_t(take));
            Check();
            FIdle.notify_all();
            lock.unlock();
            std::function<void()> probe;
            {
                const std::lock_guard<std::mutex> l(probeLock);
                probe = flushProbe;
            }
            if (probe)
                probe();
            const auto began = std::chrono::steady_clock::now();
            Step(kept);
            const auto took = std::chrono::steady_clock::now() - began;
            lock.lock();
            mine = HeldFds();
            lock.unlock();
            room = filesWithin(int(2 * take), mine, openCount, fdRoom);
            lock.lock();
            FFdRoom = fdRoom;
            // The names of the step before are durable now, or taken back.
            for (auto& e : FPending) {
                e->State = stResult;
                Counted(*e, -1);
                FResults.push_back(std::move(e));
            }
            FPending.clear();
            // This step's files: told, or pending while a name of them waits
            // for the next syncfs (the others wait with it, in order).
            const bool pending = std::any_of(FRound.begin(), FRound.end(),
                [](const auto& e) { return e->State == stRound && e->Named && e->Dir >= 0; });
            for (auto& e : FRound) {
                e->State = pending ? stPending : stResult;
                // A pending file holds its folder at most.
                if (pending) {
                    const int now = OpenFds(*e);
                    FFds -= e->Fds - now;
                    e->Fds = now;
                } else {
                    Counted(*e, -1);
                }
                (pending ? FPending : FResults).push_back(std::move(e));
            }
            FRound.clear();
            if (take > 0 && !stopped) {
                // What the medium flushes in about BacklogMs, grown at
                // most twofold a step.
                const double perFile = std::chrono::duration<double, std::milli>(took).count() / double(take);
                const double fits = perFile > 0 ? BacklogMs / perFile : double(MaxFiles);
                FLimit = int(std::clamp(fits, double(MinFiles), double(2 * FLimit)));
            }
            // A medium flushed file by file (a stick, a share) may slow down
            // at any time (a cheap stick whose cache filled): what a stop then
            // removes, a call or more each, stays a few seconds' work at its
            // new speed. A local disk's limit stays as measured.
            eachFile = eachFile || std::any_of(kept.begin(), kept.end(), [](const TFsStep& F) {
                return F.Method == fmEachFile;
            });
            if (eachFile)
                FLimit = std::min(FLimit, eachFileLimit);
            FLimit = std::clamp(std::min(FLimit, room), MinFiles, MaxFiles);
            Check();
            FIdle.notify_all();
        }
        // Flushing -> Idle: nothing of the destination stays open.
        for (TFsStep& fs : kept)
            fs.Close();
        kept.clear();
        FBusy = false;
        Check();
        FIdle.notify_all();
    }
}

void TCommitBatch::Step(std::vector<TFsStep>& Kept)
{
    // The file systems of the step: those whose names of the step before
    // wait for a syncfs (with the descriptor kept for it), and those of
    // the files taken now.
    std::vector<TFsStep> systems;
    systems.swap(Kept);
    const int forced = flushMethod.load();
    const std::size_t none = std::size_t(-1);
    std::vector<std::size_t> fsOf(FRound.size(), none);
    std::vector<std::pair<dev_t, ino_t>> dirOf(FRound.size());
    {
        // The files of one folder mostly follow each other: it is looked
        // at once.
        struct stat st { };
        int lastDir = -1;
        for (std::size_t i = 0; i < FRound.size(); ++i) {
            TItem& e = *FRound[i];
            if (e.File.FDir != lastDir || e.File.FDir < 0) {
                lastDir = -1;
                if (::fstat(e.File.FDir, &st) != 0) {
                    // A file the stop removes stays told so.
                    if (e.Rc == 0)
                        e.Rc = errno;
                    continue;
                }
                lastDir = e.File.FDir;
            }
            dirOf[i] = { st.st_dev, st.st_ino };
            std::size_t k = 0;
            while (k < systems.size() && systems[k].Dev != st.st_dev)
                ++k;
            if (k == systems.size()) {
                TFsStep fs;
                fs.Dev = st.st_dev;
                const TFsKind kind = fsKindOf(e.File.FFd);
                fs.Method = forced != fmAuto ? TFlushMethod(forced) : flushMethodOf(kind);
                fs.Stable = kind.StableIdentity;
                systems.push_back(fs);
            }
            // The syncfs goes through a file of the step: its descriptor
            // sees every error of the file system since it was opened.
            if (systems[k].Fd < 0)
                systems[k].Fd = e.File.FFd;
            systems[k].Files = true;
            fsOf[i] = k;
        }
    }
    {
        // Holds tells these files' folders apart from now on.
        const std::lock_guard<std::mutex> lock(FLock);
        for (std::size_t i = 0; i < FRound.size(); ++i) {
            THeld& held = FRound[i]->Held;
            if (!held.Known && fsOf[i] != none)
                held = { held.Key, true, dirOf[i].first, dirOf[i].second };
            held.Taken = -1;
        }
    }
    // The data (with the names of the step before): one syncfs per local
    // file system.
    for (TFsStep& fs : systems) {
        if (fs.Method != fmSyncFs)
            continue;
        slowMedium();
        if (fs.Fd >= 0) {
            fs.Rc = flushed(::syncfs(fs.Fd), failNextFlush);
        } else {
            // No descriptor was left for it: the whole system's flush.
            ::sync();
            fs.Rc = flushed(0, failNextFlush);
        }
    }
    for (std::size_t i = 0; i < FRound.size(); ++i) {
        TItem& e = *FRound[i];
        if (e.Rc != 0 || fsOf[i] == none)
            continue;
        TFsStep& fs = systems[fsOf[i]];
        if (fs.Method == fmSyncFs) {
            // The file's own pages: an error since its descriptor was
            // opened, whichever flush wrote them back.
            e.Rc = fs.Rc;
            if (e.Rc == 0 && ::sync_file_range(e.File.FFd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE) != 0)
                e.Rc = errno;
        } else if (StopDue()) {
            // The stop is due: not flushed, and never named.
            e.Rc = ECANCELED;
            e.Stopped = true;
        } else {
            slowMedium();
            e.Rc = flushed(::fsync(e.File.FFd), failNextFlush);
            if (fs.Rc == 0)
                fs.Rc = e.Rc;
        }
    }
    // A stick's driver may tell one file's write error to another file's
    // flush, also to one before this file's own (that then finds nothing
    // to write): an error fails every file of the medium in this step, and
    // every file that was made before an error was seen.
    for (const TFsStep& fs : systems)
        if (fs.Method == fmEachFile && fs.Rc != 0)
            sawUnplaced(fs.Dev, fs.Rc);
    for (std::size_t i = 0; i < FRound.size(); ++i) {
        TItem& e = *FRound[i];
        if (e.Rc == 0 && fsOf[i] != none && systems[fsOf[i]].Method == fmEachFile) {
            e.Rc = systems[fsOf[i]].Rc;
            if (e.Rc == 0)
                e.Rc = mediumErrors.Since(systems[fsOf[i]].Dev, e.File.FErrorMark);
        }
    }
    // The names of the step before are durable now; where the syncfs
    // failed, each folder says whether its names are (a folder that cannot
    // be flushed cannot say: they are not). On sticks and shares, whose
    // drivers may report a file's error only at a later flush, they hold
    // while no error was seen since (the folders are flushed again where
    // no file of this step came).
    {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> folders;
        for (auto& p : FPending) {
            TItem& e = *p;
            const auto fs = std::find_if(
                systems.begin(), systems.end(), [&e](const TFsStep& F) { return F.Dev == e.Held.Dev; });
            if (e.Named && fs != systems.end() && fs->Method == fmEachFile) {
                if (!fs->Files) {
                    // A file's flush, which the driver passes to the device
                    // (a folder's may be none), once per medium.
                    int rc = 0;
                    slowMedium();
                    if (fs->Fd >= 0)
                        rc = flushed(::fsync(fs->Fd), failNextFlush);
                    else
                        rc = flushFolder(e.Dir);
                    if (rc != 0)
                        sawUnplaced(fs->Dev, rc);
                    fs->Files = true;
                }
                e.Rc = mediumErrors.Since(fs->Dev, e.ErrorMark);
                if (e.Rc != 0)
                    TakeBack(e);
            } else if (e.Named) {
                int rc = fs != systems.end() ? fs->Rc : 0;
                if (rc != 0) {
                    const std::pair<dev_t, ino_t> id { e.Held.Dev, e.Held.Ino };
                    auto it = std::find_if(
                        folders.begin(), folders.end(), [&id](const auto& F) { return F.first == id; });
                    if (it == folders.end()) {
                        const int flags = ::fcntl(e.Dir, F_GETFL);
                        const int said = flags >= 0 && !(flags & O_PATH) ? flushFolder(e.Dir) : rc;
                        folders.push_back({ id, said });
                        it = folders.end() - 1;
                    }
                    rc = it->second;
                }
                e.Rc = rc;
                if (rc != 0)
                    TakeBack(e);
            }
            Finish(e);
        }
    }
    // The files' descriptors close as they are named: the names' syncfs
    // goes through a descriptor of its own (none left: the whole system's).
    for (TFsStep& fs : systems) {
        if (!fs.Own) {
            fs.Fd = fs.Fd >= 0 ? ::fcntl(fs.Fd, F_DUPFD_CLOEXEC, 0) : -1;
            fs.Own = fs.Fd >= 0;
        }
    }
    // Then the names, in the order the files came.
    for (std::size_t i = 0; i < FRound.size(); ++i) {
        TItem& e = *FRound[i];
        TSafeFile& f = e.File;
        // The folder stays the batch's until the name is durable.
        e.Dir = f.FDir;
        e.DirOwned = !f.FDirBorrowed && f.FDir >= 0;
        f.FDirBorrowed = true;
        if (fsOf[i] != none)
            f.FStableDir = systems[fsOf[i]].Stable ? 1 : 0;
        // Past the stop, before any call to the medium.
        if (e.Rc == 0 && StopDue()) {
            e.Rc = ECANCELED;
            e.Stopped = true;
        }
        if (e.Rc == 0) {
            e.Replaced = f.FHasSeen || (f.FFlags & (sfReplaceExisting | sfNoReplace)) == sfReplaceExisting;
            if (::fstat(f.FFd, &e.Made) != 0)
                e.Rc = errno;
        }
        if (e.Rc == 0)
            slowMedium();
        e.Rc = f.Place(e.Rc, false);
        e.Named = e.Rc == 0;
    }
    // Sticks and shares: each folder that took names, flushed now; its
    // error is its own files'.
    for (std::size_t i = 0; i < FRound.size(); ++i) {
        TItem& e = *FRound[i];
        if (!e.Named || systems[fsOf[i]].Method != fmEachFile)
            continue;
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j)
            first = !(FRound[j]->Named && fsOf[j] == fsOf[i] && dirOf[j] == dirOf[i]);
        if (!first)
            continue;
        if (const int rc = flushFolder(e.Dir)) {
            sawUnplaced(systems[fsOf[i]].Dev, rc);
            for (std::size_t j = i; j < FRound.size(); ++j) {
                TItem& n = *FRound[j];
                if (n.Named && fsOf[j] == fsOf[i] && dirOf[j] == dirOf[i]) {
                    n.Rc = rc;
                    TakeBack(n);
                }
            }
        }
    }
    // Names wait for the next flush, with their folders (on a local disk
    // its syncfs makes them durable, on sticks and shares it shows an
    // error the driver reported late); the rest is done.
    for (std::size_t i = 0; i < FRound.size(); ++i) {
        TItem& e = *FRound[i];
        e.ErrorMark = unplacedErrors.load();
        if (!e.Named)
            Finish(e);
    }
    for (TFsStep& fs : systems) {
        fs.Files = false;
        const bool waits = std::any_of(FRound.begin(), FRound.end(),
            [&fs](const auto& e) { return e->Named && e->Dir >= 0 && e->Held.Dev == fs.Dev; });
        if (waits)
            Kept.push_back(fs);
        else
            fs.Close();
    }
}

int WriteFileSafely(const QString& Target, const QByteArray& Data, mode_t Mode, unsigned Flags)
{
    TSafeFile file;
    if (const int rc = file.Open(Target, Mode, Flags))
        return rc;
    if (const int rc = file.Write(Data))
        return rc;
    return file.Commit();
}

int OpenForAppend(const QByteArray& Path)
{
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader.
    const int fd = ::open(Path.constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        // A FIFO without a reader, or a device without its hardware.
        if (errno == ENXIO)
            errno = EINVAL;
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int MakePrivatePath(const QByteArray& Path)
{
    if (Path.isEmpty())
        return ENOENT;
    QByteArray done;
    const QList<QByteArray> parts = Path.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 || Path.startsWith('/'))
            done += '/';
        done += parts[i];
        // A failure shows in the check below: the whole path must be a folder.
        if (!parts[i].isEmpty() && parts[i] != "." && parts[i] != "..")
            ::mkdir(done.constData(), 0700);
    }
    struct stat st { };
    if (::stat(Path.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int WriteAll(int Fd, const void* Data, std::size_t Size, std::size_t* Written)
{
    const auto* p = static_cast<const char*>(Data);
    std::size_t done = 0;
    int rc = 0;
    while (done < Size) {
        const ssize_t n = ::write(Fd, p + done, Size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rc = errno;
            break;
        }
        if (n == 0) {
            rc = ENOSPC;
            break;
        }
        done += std::size_t(n);
    }
    if (Written)
        *Written = done;
    return rc;
}

int RenameOverSeenAt(
    int Dir, const QByteArray& From, const QByteArray& Name, const struct stat& Seen, bool* Lost)
{
    return renameOverSeen(Dir, From, Name, Seen, Lost, -1);
}

namespace {

int renameOverSeen(
    int Dir, const QByteArray& From, const QByteArray& Name, const struct stat& Seen, bool* Lost, int Stable)
{
    if (Lost)
        *Lost = false;
    const QByteArray name = foldedName(Dir, Name);
    // Held open while it is compared and swapped: its number cannot pass to
    // another file meanwhile.
    const int seen = ::openat(Dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (seen < 0) {
        // The file seen went away: the name is taken only while it is free.
        return errno == ENOENT ? RenameNoReplaceAt(Dir, From, Dir, Name) : errno;
    }
    const bool stable = Stable < 0 ? stableIdentity(Dir) : !caseFolding.load() && Stable > 0;
    struct stat now { };
    int rc = ::fstat(seen, &now) == 0 ? 0 : errno;
    // Compared as StatAt showed it.
    showLeftReservation(now);
    if (rc == 0 && !sameFile(now, Seen, stable))
        rc = EEXIST;
    if (rc == 0) {
        if (const std::function<void(int, const QByteArray&)> probe = currentProbe())
            probe(Dir, Name);
        // Without the exchange: renamed over what was just compared.
        bool plain = !stable;
        if (stable && ::renameat2(Dir, From.constData(), Dir, name.constData(), RENAME_EXCHANGE) != 0) {
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                plain = true;
            else if (errno == ENOENT)
                rc = RenameNoReplaceAt(Dir, From, Dir, Name);
            else
                rc = errno;
        } else if (stable) {
            // What went out must be the file compared, as it was: anything
            // else that took the name meanwhile, or the old file written
            // in place since the look, goes back to it. The exchange gave
            // it a change time of its own, so its size and modification
            // time tell.
            struct stat out { };
            const bool outSeen = ::fstatat(Dir, From.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0;
            if (outSeen)
                showLeftReservation(out);
            if (outSeen && out.st_dev == now.st_dev && out.st_ino == now.st_ino
                && sameFile(out, Seen, false)) {
                ::unlinkat(Dir, From.constData(), 0);
            } else {
                rc = EEXIST;
                // Failing that, the other file keeps the hidden name rather
                // than being removed with this one.
                if (::renameat2(Dir, From.constData(), Dir, name.constData(), RENAME_EXCHANGE) != 0 && Lost)
                    *Lost = true;
            }
        }
        if (plain && ::renameat(Dir, From.constData(), Dir, name.constData()) != 0)
            rc = errno;
    }
    ::close(seen);
    return rc;
}

} // namespace

int RenameNoReplace(const QByteArray& From, const QByteArray& To)
{
    return RenameNoReplaceAt(AT_FDCWD, From, AT_FDCWD, To);
}

int RenameNoReplaceAt(int FromDir, const QByteArray& From, int ToDir, const QByteArray& To)
{
    const bool folding = caseFolding.load();
    struct stat dir { };
    const bool known = !folding && ToDir >= 0 && ::fstat(ToDir, &dir) == 0;
    if (!folding && !(known && plainDevices.Holds(dir.st_dev))) {
        if (::renameat2(FromDir, From.constData(), ToDir, To.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // File systems without the flag: a hard link never replaces either.
        if (::linkat(FromDir, From.constData(), ToDir, To.constData(), 0) == 0) {
            ::unlinkat(FromDir, From.constData(), 0);
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
        if (known && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS))
            plainDevices.Add(dir.st_dev);
    }
    return renameOverReservation(FromDir, From, ToDir, To, folding);
}

} // namespace SafeFile
