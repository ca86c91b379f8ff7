// lvfusepassthrough: a FUSE file system for tests that shows a backing
// folder as it is and, by its options, behaves as the media a restore
// meets: a stick driver without hard links nor rename flags, a medium that
// slows down, one whose flushes fail, one pulled out at a chosen moment.
//
//   lvfusepassthrough [OPTION...] BACKING MOUNTPOINT [FUSE OPTION...]
//
//   --no-links          link() fails with EPERM
//   --no-rename-flags   rename with flags (no-replace, exchange) fails with EINVAL
//   --slow-ms=N         once slow, every call waits N ms first
//   --slow-after-ms=T   slow from T ms after the mount
//   --slow-on=NAME      slow from when an entry named NAME appears (made or renamed to)
//   --fail-on=NAME      flush and fsync fail with EIO from when NAME appears
//   --pull-on-reserve=K[:C] exits at once at the K-th reservation: an
//                       exclusive create of a name not starting with '.' with no
//                       permission bits. C = 0 (the default): once the file is
//                       made, before the caller hears of it; else at the C-th
//                       call after it, before that call does anything (the
//                       caller holds the placeholder open). The file stays in the
//                       backing folder; every later call answers ENOTCONN.
//   SIGUSR1 makes it slow, SIGUSR2 makes its flushes fail.
//
// It runs in the foreground, one call at a time (as a stick's driver does),
// and ends with SIGTERM or an unmount.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int backing = -1;
bool noLinks = false;
bool noRenameFlags = false;
int slowMs = 0;
int slowAfterMs = -1;
std::string slowOn;
std::string failOn;
int pullOnReserve = 0;
int pullAfterCalls = 0;
// Calls left before the pull (-1: none due).
int pullCountdown = -1;
int reservations = 0;
std::chrono::steady_clock::time_point mountedAt;
std::atomic<bool> slow { false };
std::atomic<bool> failing { false };

void onUsr1(int)
{
    slow.store(true);
}

void onUsr2(int)
{
    failing.store(true);
}

// The path below the backing folder ("." for the top).
const char* rel(const char* Path)
{
    while (*Path == '/')
        ++Path;
    return *Path ? Path : ".";
}

const char* lastName(const char* Path)
{
    const char* slash = std::strrchr(Path, '/');
    return slash ? slash + 1 : Path;
}

// Every call first: the delay of a slow medium.
void enter()
{
    if (pullCountdown > 0 && --pullCountdown == 0)
        ::_exit(0);
    if (!slow.load() && slowAfterMs >= 0
        && std::chrono::steady_clock::now() - mountedAt >= std::chrono::milliseconds(slowAfterMs))
        slow.store(true);
    if (slow.load() && slowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
}

// An entry named Path appeared.
void appeared(const char* Path)
{
    const char* name = lastName(Path);
    if (!slowOn.empty() && slowOn == name)
        slow.store(true);
    if (!failOn.empty() && failOn == name)
        failing.store(true);
}

int result(int Rc)
{
    return Rc == 0 ? 0 : -errno;
}

void* ptInit(fuse_conn_info*, fuse_config* Cfg)
{
    Cfg->use_ino = 1;
    Cfg->nullpath_ok = 0;
    mountedAt = std::chrono::steady_clock::now();
    return nullptr;
}

int ptGetattr(const char* Path, struct stat* St, fuse_file_info* Fi)
{
    enter();
    if (Fi)
        return result(::fstat(static_cast<int>(Fi->fh), St));
    return result(::fstatat(backing, rel(Path), St, AT_SYMLINK_NOFOLLOW));
}

int ptAccess(const char* Path, int Mask)
{
    enter();
    return result(::faccessat(backing, rel(Path), Mask, AT_SYMLINK_NOFOLLOW));
}

int ptReadlink(const char* Path, char* Buf, size_t Size)
{
    enter();
    const ssize_t n = ::readlinkat(backing, rel(Path), Buf, Size - 1);
    if (n < 0)
        return -errno;
    Buf[n] = '\0';
    return 0;
}

int ptReaddir(const char* Path, void* Buf, fuse_fill_dir_t Fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    enter();
    const int fd = ::openat(backing, rel(Path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    while (const dirent* e = ::readdir(d)) {
        struct stat st { };
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(e->d_type) << 12;
        if (Fill(Buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    ::closedir(d);
    return 0;
}

int ptMknod(const char* Path, mode_t Mode, dev_t Rdev)
{
    enter();
    const int rc = ::mknodat(backing, rel(Path), Mode, Rdev);
    if (rc == 0)
        appeared(Path);
    return result(rc);
}

int ptMkdir(const char* Path, mode_t Mode)
{
    enter();
    const int rc = ::mkdirat(backing, rel(Path), Mode);
    if (rc == 0)
        appeared(Path);
    return result(rc);
}

int ptUnlink(const char* Path)
{
    enter();
    return result(::unlinkat(backing, rel(Path), 0));
}

int ptRmdir(const char* Path)
{
    enter();
    return result(::unlinkat(backing, rel(Path), AT_REMOVEDIR));
}

int ptSymlink(const char* Target, const char* Path)
{
    enter();
    const int rc = ::symlinkat(Target, backing, rel(Path));
    if (rc == 0)
        appeared(Path);
    return result(rc);
}

int ptRename(const char* From, const char* To, unsigned int Flags)
{
    enter();
    if (Flags != 0 && noRenameFlags)
        return -EINVAL;
    const int rc = ::renameat2(backing, rel(From), backing, rel(To), Flags);
    if (rc == 0)
        appeared(To);
    return result(rc);
}

int ptLink(const char* From, const char* To)
{
    enter();
    if (noLinks)
        return -EPERM;
    const int rc = ::linkat(backing, rel(From), backing, rel(To), 0);
    if (rc == 0)
        appeared(To);
    return result(rc);
}

int ptChmod(const char* Path, mode_t Mode, fuse_file_info* Fi)
{
    enter();
    if (Fi)
        return result(::fchmod(static_cast<int>(Fi->fh), Mode));
    return result(::fchmodat(backing, rel(Path), Mode, 0));
}

int ptChown(const char* Path, uid_t Uid, gid_t Gid, fuse_file_info* Fi)
{
    enter();
    if (Fi)
        return result(::fchown(static_cast<int>(Fi->fh), Uid, Gid));
    return result(::fchownat(backing, rel(Path), Uid, Gid, AT_SYMLINK_NOFOLLOW));
}

int ptTruncate(const char* Path, off_t Size, fuse_file_info* Fi)
{
    enter();
    if (Fi)
        return result(::ftruncate(static_cast<int>(Fi->fh), Size));
    const int fd = ::openat(backing, rel(Path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int rc = result(::ftruncate(fd, Size));
    ::close(fd);
    return rc;
}

int ptUtimens(const char* Path, const timespec Times[2], fuse_file_info* Fi)
{
    enter();
    if (Fi)
        return result(::futimens(static_cast<int>(Fi->fh), Times));
    return result(::utimensat(backing, rel(Path), Times, AT_SYMLINK_NOFOLLOW));
}

int ptCreate(const char* Path, mode_t Mode, fuse_file_info* Fi)
{
    enter();
    const int fd = ::openat(backing, rel(Path), (Fi->flags | O_CLOEXEC) & ~O_NOFOLLOW, Mode);
    if (fd < 0)
        return -errno;
    Fi->fh = static_cast<uint64_t>(fd);
    appeared(Path);
    // A reservation made: the stick goes before the caller hears of it.
    if (pullOnReserve > 0 && lastName(Path)[0] != '.' && (Mode & 07777) == 0 && (Fi->flags & O_EXCL)
        && ++reservations == pullOnReserve) {
        if (pullAfterCalls == 0)
            ::_exit(0);
        pullCountdown = pullAfterCalls;
    }
    return 0;
}

int ptOpen(const char* Path, fuse_file_info* Fi)
{
    enter();
    const int fd = ::openat(backing, rel(Path), (Fi->flags | O_CLOEXEC) & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    Fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int ptRead(const char*, char* Buf, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    enter();
    const ssize_t n = ::pread(static_cast<int>(Fi->fh), Buf, Size, Offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int ptWrite(const char*, const char* Buf, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    enter();
    const ssize_t n = ::pwrite(static_cast<int>(Fi->fh), Buf, Size, Offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int ptStatfs(const char*, struct statvfs* St)
{
    enter();
    return result(::fstatvfs(backing, St));
}

int ptFlush(const char*, fuse_file_info*)
{
    enter();
    return failing.load() ? -EIO : 0;
}

int ptRelease(const char*, fuse_file_info* Fi)
{
    ::close(static_cast<int>(Fi->fh));
    return 0;
}

int ptFsync(const char*, int DataOnly, fuse_file_info* Fi)
{
    enter();
    if (failing.load())
        return -EIO;
    const int fd = static_cast<int>(Fi->fh);
    return result(DataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int ptFsyncdir(const char* Path, int, fuse_file_info*)
{
    enter();
    if (failing.load())
        return -EIO;
    const int fd = ::openat(backing, rel(Path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int rc = result(::fsync(fd));
    ::close(fd);
    return rc;
}

int ptFallocate(const char*, int Mode, off_t Offset, off_t Length, fuse_file_info* Fi)
{
    enter();
    return result(::fallocate(static_cast<int>(Fi->fh), Mode, Offset, Length));
}

bool option(const char* Arg, const char* Name, const char** Value)
{
    const size_t n = std::strlen(Name);
    if (std::strncmp(Arg, Name, n) != 0 || Arg[n] != '=')
        return false;
    *Value = Arg + n + 1;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> fuseArgs { argv[0] };
    const char* backingPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = nullptr;
        if (std::strcmp(a, "--no-links") == 0)
            noLinks = true;
        else if (std::strcmp(a, "--no-rename-flags") == 0)
            noRenameFlags = true;
        else if (option(a, "--slow-ms", &v))
            slowMs = std::atoi(v);
        else if (option(a, "--slow-after-ms", &v))
            slowAfterMs = std::atoi(v);
        else if (option(a, "--slow-on", &v))
            slowOn = v;
        else if (option(a, "--fail-on", &v))
            failOn = v;
        else if (option(a, "--pull-on-reserve", &v)) {
            pullOnReserve = std::atoi(v);
            if (const char* calls = std::strchr(v, ':'))
                pullAfterCalls = std::atoi(calls + 1);
        } else if (!backingPath && a[0] != '-')
            backingPath = a;
        else
            fuseArgs.push_back(argv[i]);
    }
    if (!backingPath) {
        std::fprintf(stderr, "usage: lvfusepassthrough [OPTION...] BACKING MOUNTPOINT [FUSE OPTION...]\n");
        return 2;
    }
    backing = ::open(backingPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::perror(backingPath);
        return 1;
    }
    // Modes as the caller asks for them.
    ::umask(0);
    struct sigaction sa { };
    sa.sa_handler = onUsr1;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = onUsr2;
    ::sigaction(SIGUSR2, &sa, nullptr);
    static char foreground[] = "-f";
    static char single[] = "-s";
    fuseArgs.push_back(foreground);
    fuseArgs.push_back(single);
    fuse_operations ops {};
    ops.init = ptInit;
    ops.getattr = ptGetattr;
    ops.access = ptAccess;
    ops.readlink = ptReadlink;
    ops.readdir = ptReaddir;
    ops.mknod = ptMknod;
    ops.mkdir = ptMkdir;
    ops.unlink = ptUnlink;
    ops.rmdir = ptRmdir;
    ops.symlink = ptSymlink;
    ops.rename = ptRename;
    ops.link = ptLink;
    ops.chmod = ptChmod;
    ops.chown = ptChown;
    ops.truncate = ptTruncate;
    ops.utimens = ptUtimens;
    ops.create = ptCreate;
    ops.open = ptOpen;
    ops.read = ptRead;
    ops.write = ptWrite;
    ops.statfs = ptStatfs;
    ops.flush = ptFlush;
    ops.release = ptRelease;
    ops.fsync = ptFsync;
    ops.fsyncdir = ptFsyncdir;
    ops.fallocate = ptFallocate;
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
