#include "SafeTree.h"

#include "FileTimes.h"
#include "SafeFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace SafeTree {

namespace {

std::atomic<bool> componentWalk { false };

QByteArray stripSlash(const QByteArray& Rel)
{
    return Rel.endsWith('/') ? Rel.left(Rel.size() - 1) : Rel;
}

QByteArray joined(const QByteArray& Folder, const QByteArray& Name)
{
    if (Folder.isEmpty())
        return Name;
    if (Name.isEmpty())
        return Folder;
    // One allocation: a path is joined for every file made below a folder.
    const bool slash = !Folder.endsWith('/');
    QByteArray path(Folder.size() + (slash ? 1 : 0) + Name.size(), Qt::Uninitialized);
    char* p = path.data();
    std::memcpy(p, Folder.constData(), std::size_t(Folder.size()));
    p += Folder.size();
    if (slash)
        *p++ = '/';
    std::memcpy(p, Name.constData(), std::size_t(Name.size()));
    return path;
}

// One component as a folder, never through a link. A folder the user may
// only pass through is opened as a path.
int openComponent(int Dir, const QByteArray& Name)
{
    int fd = ::openat(Dir, Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(Dir, Name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// Why a component that exists could not be opened as a folder: a link
// (ELOOP) or something else (ENOTDIR). O_NOFOLLOW with O_DIRECTORY reports
// a link as ENOTDIR.
int whyNotFolder(int Dir, const QByteArray& Name, int Error)
{
    if (Error != ENOTDIR && Error != ELOOP)
        return Error;
    struct stat st;
    if (::fstatat(Dir, Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return ENOTDIR;
}

// The kernel's own walk: no link anywhere, nothing above the root.
int openat2Beneath(int Root, const QByteArray& Rel, int& Fd)
{
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Fd = static_cast<int>(::syscall(SYS_openat2, Root, Rel.constData(), &how, sizeof how));
    return Fd >= 0 ? 0 : errno;
}

int componentsBeneath(int Root, const QByteArray& Rel, bool Create, int& Fd, QList<QByteArray>* Made,
    QList<TFolderId>* MadeIds, mode_t MakeMode)
{
    int cur = ::fcntl(Root, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return errno;
    QByteArray done;
    for (const QByteArray& part : Rel.split('/')) {
        done = joined(done, part);
        // A simulated case-folding file system finds "D" as "d".
        int next = openComponent(cur, SafeFile::FoldedName(cur, part));
        int err = next < 0 ? errno : 0;
        if (err == ENOENT && Create) {
            bool made = false;
            if (::mkdirat(cur, part.constData(), MakeMode) == 0) {
                made = true;
                if (Made)
                    Made->append(done);
            } else if (errno != EEXIST) {
                err = errno;
                ::close(cur);
                return err;
            }
            next = openComponent(cur, part);
            err = next < 0 ? errno : 0;
            // What the walk goes on through, not what a name may be later.
            if (made && MadeIds)
                MadeIds->append(next >= 0 ? FolderId(next) : TFolderId {});
        }
        if (err != 0)
            err = whyNotFolder(cur, part, err);
        ::close(cur);
        if (err != 0)
            return err;
        cur = next;
    }
    Fd = cur;
    return 0;
}

} // namespace

TFolderId FolderId(int Fd)
{
    struct statx sx { };
    if (::statx(Fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return {};
    TFolderId id;
    id.Dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.Ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        id.BirthNs = std::int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    // The generation asks for a descriptor that can be read (not O_PATH).
    int generation = 0;
    if (::ioctl(Fd, FS_IOC_GETVERSION, &generation) == 0) {
        id.Generation = static_cast<std::uint32_t>(generation);
        id.HasGeneration = true;
    }
    return id;
}

TFolderId IdOf(const struct stat& St)
{
    TFolderId id;
    id.Dev = St.st_dev;
    id.Ino = St.st_ino;
    return id;
}

TFolder::TFolder(int Fd, const QByteArray& Path)
    : FFd(Fd)
    , FPath(Path)
{
}

TFolder::~TFolder()
{
    if (FFd >= 0)
        ::close(FFd);
}

QByteArray TFolder::PathOf(const QByteArray& Name) const
{
    return joined(FPath, Name);
}

bool TFolder::HasDefaultAcl() const
{
    int known = FDefaultAcl.load();
    if (known < 0) {
        const bool none = ::fgetxattr(FFd, "system.posix_acl_default", nullptr, 0) < 0
            && (errno == ENODATA || errno == ENOTSUP);
        known = none ? 0 : 1;
        FDefaultAcl.store(known);
    }
    return known != 0;
}

FileTimes::TKeeping TFolder::TimeKeeping() const
{
    int known = FTimeKeeping.load();
    if (known < 0) {
        known = static_cast<int>(FileTimes::KeepingOf(FFd));
        FTimeKeeping.store(known);
    }
    return static_cast<FileTimes::TKeeping>(known);
}

int OpenFolder(const QByteArray& Path, TFolderRef& Folder)
{
    Folder.reset();
    if (Path.isEmpty())
        return ENOENT;
    int fd = ::open(Path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(Path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    Folder = std::make_shared<const TFolder>(fd, stripSlash(Path));
    return 0;
}

int OpenParent(const QByteArray& Path, TFolderRef& Folder, QByteArray& Name)
{
    const int slash = Path.lastIndexOf('/');
    Name = Path.mid(slash + 1);
    return OpenFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : Path.left(slash), Folder);
}

int CheckRelative(const QByteArray& Rel)
{
    if (Rel.startsWith('/') || Rel.contains('\0'))
        return EXDEV;
    const QByteArray r = stripSlash(Rel);
    if (r.isEmpty())
        return 0;
    for (const QByteArray& part : r.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return EXDEV;
    return 0;
}

void SplitRelative(const QByteArray& Rel, QByteArray& Folder, QByteArray& Name)
{
    const QByteArray r = stripSlash(Rel);
    const int slash = r.lastIndexOf('/');
    Folder = slash < 0 ? QByteArray() : r.left(slash);
    Name = r.mid(slash + 1);
}

bool ListNames(int Dir, QSet<QByteArray>& Names)
{
    Names.clear();
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // readdir tells its end from an error only by errno.
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            complete = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            Names.insert(QByteArray(e->d_name));
    }
    ::closedir(d);
    return complete;
}

void SetComponentWalk(bool Value)
{
    componentWalk = Value;
}

int OpenBeneath(const TFolder& Root, const QByteArray& Rel, bool Create, TFolderRef& Folder,
    QList<QByteArray>* Made, QList<TFolderId>* MadeIds, mode_t MakeMode)
{
    Folder.reset();
    if (const int rc = CheckRelative(Rel))
        return rc;
    const QByteArray rel = stripSlash(Rel);
    int fd = -1;
    if (rel.isEmpty()) {
        fd = ::fcntl(Root.Fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        Folder = std::make_shared<const TFolder>(fd, Root.Path());
        return 0;
    }
    int rc = ENOSYS;
    if (!componentWalk && !SafeFile::CaseFoldingSimulated()) {
        rc = openat2Beneath(Root.Fd(), rel, fd);
        // A link or a file on the way, or a missing folder that may not be
        // made, is the answer; anything else (no openat2, a rename racing
        // the walk, a folder that can only be passed) is left to the walk.
        if (rc == ELOOP || rc == ENOTDIR || (rc == ENOENT && !Create))
            return rc;
    }
    if (rc != 0)
        rc = componentsBeneath(Root.Fd(), rel, Create, fd, Made, MadeIds, MakeMode);
    if (rc != 0)
        return rc;
    Folder = std::make_shared<const TFolder>(fd, Root.PathOf(rel));
    return 0;
}

int OpenFileIn(
    const TFolder& Folder, const QByteArray& Name, int& Fd, const TFolderId* Seen, struct statx* Look)
{
    Fd = -1;
    // A name in the folder, never a path through other folders.
    if (Name.isEmpty() || Name.contains('/') || Name.contains('\0') || Name == "." || Name == "..")
        return ENOENT;
    const int fd
        = ::openat(Folder.Fd(), Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct statx own { };
    struct statx& sx = Look ? *Look : own;
    int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISREG(sx.stx_mode))
        rc = S_ISDIR(sx.stx_mode) ? EISDIR : EINVAL;
    if (rc == 0 && Seen) {
        TFolderId id;
        id.Dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        id.Ino = sx.stx_ino;
        if (!(id == *Seen))
            rc = ESTALE;
    }
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    Fd = fd;
    return 0;
}

namespace {

// The links a destination may lead through: root's and the running
// account's; any other account could point them anywhere.
bool trustedLinkOwner(uid_t Uid)
{
    return Uid == 0 || Uid == ::geteuid();
}

// The target of the link Name in Dir, read from the link whose owner was
// checked (an O_PATH descriptor of the link itself): 0, ELOOP with Untrusted
// set for another account's link, EAGAIN when Name is no link (any more),
// or an errno value.
int readTrustedLink(int Dir, const QByteArray& Name, QByteArray& Target, bool& Untrusted)
{
    Untrusted = false;
    const int fd = ::openat(Dir, Name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int rc = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISLNK(st.st_mode))
        rc = EAGAIN;
    if (rc == 0 && !trustedLinkOwner(st.st_uid)) {
        Untrusted = true;
        rc = ELOOP;
    }
    if (rc == 0) {
        QByteArray buf(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(fd, "", buf.data(), std::size_t(buf.size()));
        if (n < 0)
            rc = errno;
        else if (n >= buf.size())
            rc = ENAMETOOLONG;
        else
            Target = buf.left(n);
    }
    ::close(fd);
    return rc;
}

// The components of Path to walk, the first one last.
void pushComponents(QList<QByteArray>& Todo, const QByteArray& Path)
{
    const QList<QByteArray> parts = Path.split('/');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        if (!it->isEmpty() && *it != ".")
            Todo.append(*it);
}

} // namespace

int OpenDestination(const QByteArray& Path, bool Create, TFolderRef& Folder, bool* Made, QByteArray* Refused)
{
    Folder.reset();
    if (Made)
        *Made = false;
    if (Refused)
        Refused->clear();
    if (Path.isEmpty() || Path.contains('\0'))
        return ENOENT;
    // No link on the way at all: the kernel's own walk says so at once.
    if (!componentWalk) {
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, Path.constData(), &how, sizeof how));
        if (fd >= 0) {
            Folder = std::make_shared<const TFolder>(fd, stripSlash(Path));
            return 0;
        }
        // A link, a missing folder, one that can only be passed or a kernel
        // without openat2: the walk below judges each name.
    }
    int cur = openComponent(AT_FDCWD, Path.startsWith('/') ? QByteArray("/") : QByteArray("."));
    if (cur < 0)
        return errno;
    const auto fail = [&cur](int Error) {
        ::close(cur);
        return Error;
    };
    QList<QByteArray> todo;
    pushComponents(todo, Path);
    // Where the walk is, as a path: names a refused link.
    QByteArray walked = Path.startsWith('/') ? QByteArray("/") : QByteArray();
    // Links followed and names looked at again: as many as the kernel allows.
    int turns = 0;
    bool madeLast = false;
    while (!todo.isEmpty()) {
        const QByteArray part = todo.takeLast();
        bool madeNow = false;
        struct stat st;
        if (::fstatat(cur, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err != ENOENT || !Create)
                return fail(err);
            if (::mkdirat(cur, part.constData(), 0777) == 0)
                madeNow = true;
            else if (errno != EEXIST)
                return fail(errno);
        } else if (S_ISLNK(st.st_mode)) {
            QByteArray target;
            bool untrusted = false;
            const int rc = readTrustedLink(cur, part, target, untrusted);
            if (untrusted && Refused)
                *Refused = joined(walked, part);
            if (++turns > 40)
                return fail(ELOOP);
            if (rc == EAGAIN) {
                // Replaced since the look: looked at again.
                todo.append(part);
                continue;
            }
            if (rc != 0)
                return fail(rc);
            if (target.startsWith('/')) {
                const int top = openComponent(AT_FDCWD, "/");
                if (top < 0)
                    return fail(errno);
                ::close(cur);
                cur = top;
                walked = "/";
            }
            pushComponents(todo, target);
            continue;
        }
        const int next = openComponent(cur, part);
        if (next < 0) {
            const int err = whyNotFolder(cur, part, errno);
            // A folder the walk made is entered as made or not at all; one
            // that became a link since the look is looked at again.
            if (err == ELOOP && !madeNow && ++turns <= 40) {
                todo.append(part);
                continue;
            }
            return fail(err);
        }
        ::close(cur);
        cur = next;
        walked = joined(walked, part);
        madeLast = madeNow;
    }
    Folder = std::make_shared<const TFolder>(cur, stripSlash(Path));
    if (Made)
        *Made = madeLast;
    return 0;
}

} // namespace SafeTree
