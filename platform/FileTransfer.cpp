/*
 * Copies, moves, renames and removes files and folder trees, working on the bytes of the names
 * throughout. The public calls encode each name and strip trailing slashes, then go to copyItem,
 * moveItem or removePath. A new folder tree or link is built under a hidden temporary name beside
 * the target and renamed into place only once it is complete, while a regular file goes through
 * SafeFile::TSafeFile and its Commit. moveItem tries rename first and falls back to a verified
 * copy and then removal when the rename crosses file systems or folders must be merged.
 * forcedCrossDevice, counted by ScopedForceCrossDevice, skips that rename so the fallback also
 * runs on a single file system.
 */
#include "FileTransfer.h"

#include "ExtAttrs.h"
#include "FileNames.h"
#include "OwnedFd.h"
#include "SafeFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTransfer {

namespace {

// Paths stay bytes inside: a name that is no valid UTF-8 must survive.
using Path = QByteArray;

// A counter rather than a flag, so nested or concurrent scopes stack; the rename is skipped while
// it is above 0.
std::atomic<int> forcedCrossDevice { 0 };

// One MiB, the buffer for copying and for hashing.
constexpr size_t BlockSize = 1 << 20;

using Fd = TOwnedFd;

// "a" gives ".", "/a" gives "/", "/d/a" gives "/d".
Path parentOf(const Path& p)
{
    const int i = p.lastIndexOf('/');
    if (i < 0)
        return ".";
    return i == 0 ? Path("/") : p.left(i);
}

// Without a slash lastIndexOf gives -1, so the whole path is the name.
Path nameOf(const Path& p)
{
    return p.mid(p.lastIndexOf('/') + 1);
}

Path join(const Path& dir, const Path& name)
{
    // Keeps "/" + "x" from becoming "//x".
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// A hidden name beside Target for a file or folder that is still being
// built; mkstemp and mkdtemp fill in the X's.
Path tempTemplate(const Path& target)
{
    // "/d/report.txt" gives "/d/.report.txt.lvtmp-XXXXXX". Being in the target's folder keeps it
    // on the target's file system, so the final rename can succeed.
    return join(parentOf(target), "." + nameOf(target).left(100) + ".lvtmp-XXXXXX");
}

Path stripSlashes(const Path& p)
{
    Path r = p;
    // The size check keeps "/" itself.
    while (r.size() > 1 && r.endsWith('/'))
        r.chop(1);
    return r;
}

bool lstatPath(const Path& p, struct stat& st)
{
    return ::lstat(p.constData(), &st) == 0;
}

Path canonicalDir(const Path& p)
{
    char buf[PATH_MAX];
    // A path realpath cannot resolve, one that does not exist for instance, is compared as given.
    return ::realpath(p.constData(), buf) ? Path(buf) : p;
}

// True when Target would lie inside the folder Source.
bool targetInside(const Path& source, const Path& target)
{
    const Path s = canonicalDir(source);
    const Path t = join(canonicalDir(parentOf(target)), nameOf(target));
    // Adding '/' to both keeps "/a/bc" from counting as inside "/a/b"; "/a/b/c" is inside, and so
    // is "/a/b" itself.
    return (t + '/').startsWith(s + '/');
}

void copyExtendedAttributes(const Path& source, const Path& target)
{
    const QString s = DecodeFileName(source);
    const QString t = DecodeFileName(target);
    QStringList names;
    if (ExtAttrs::List(s, names, false) != 0)
        return;
    for (const QString& n : names) {
        // Only the user namespace and the two POSIX ACLs are copied; every other name is passed
        // over.
        if (!n.startsWith(QStringLiteral("user.")) && n != QStringLiteral("system.posix_acl_access")
            && n != QStringLiteral("system.posix_acl_default"))
            continue;
        QByteArray value;
        // A target file system without extended attributes keeps the data.
        if (ExtAttrs::Read(s, n, value, false) == 0)
            ExtAttrs::Write(t, n, value, false);
    }
}

// Owner, mode and times of Source on an open file or folder.
void copyMetadata(int fd, const struct stat& st)
{
    mode_t mode = st.st_mode & 07777;
    // When the owner cannot be given (an unprivileged copy of another's file), setuid and setgid
    // are dropped rather than kept under the copier's ownership.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    ::fchmod(fd, mode);
    // The times come last, so no later step of this call changes the modification time.
    const timespec times[2] = { st.st_atim, st.st_mtim };
    ::futimens(fd, times);
}

int hashFile(int fd, QByteArray& digest, off_t& size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buf(BlockSize);
    size = 0;
    for (;;) {
        // pread from offset size starts at 0 and does not depend on where earlier writes left the
        // file position.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buf.data(), n));
        size += n;
    }
    digest = hash.result();
    return 0;
}

// Copies the data of the regular file Source into the open, empty file
// Target; with Verify the written data is read back from the disk and must
// match what was read. The caller closes Target.
int copyRegular(const Path& source, const struct stat& st, int target, const Path& targetPath, bool verify)
{
    // With O_NOFOLLOW a source that has become a link fails rather than copying what it leads to.
    Fd in(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buf(BlockSize);
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        if (const int e = SafeFile::WriteAll(target, buf.data(), size_t(n)))
            return e;
        hash.addData(QByteArrayView(buf.data(), n));
        total += n;
    }
    // The data is flushed before the metadata is set and the read-back is done.
    if (::fsync(target) != 0)
        return errno;
    copyMetadata(target, st);
    if (verify) {
        // The source must not have changed under the copy, and the copy
        // must read back as written: drop the cached pages so the check
        // reads what reached the disk.
        struct stat now { };
        if (::fstat(in.get(), &now) != 0)
            return errno;
        // Size and modification time are compared with the stat taken before the copy; any change
        // means the copy may be torn.
        if (now.st_size != total || now.st_mtim.tv_sec != st.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
            return EBUSY;
        ::posix_fadvise(target, 0, 0, POSIX_FADV_DONTNEED);
        QByteArray digest;
        off_t written = 0;
        if (const int e = hashFile(target, digest, written))
            return e;
        // A short or differing read-back is reported as EIO.
        if (written != total || digest != hash.result())
            return EIO;
    }
    // Called only after every earlier step has succeeded, and its own failures are ignored.
    copyExtendedAttributes(source, targetPath);
    return 0;
}

// Renames a finished temporary item to its target; without Overwrite an
// existing target stays and the result is EEXIST.
int commitRename(const Path& temp, const Path& target, bool overwrite)
{
    if (overwrite)
        return ::rename(temp.constData(), target.constData()) == 0 ? 0 : errno;
    return SafeFile::RenameNoReplace(temp, target);
}

// Declared ahead because removeAt and removeContents call each other.
int removeContents(int dirFd);

int removeAt(int dirFd, const Path& name)
{
    struct stat st { };
    // Not following links, so a link to a folder is unlinked as itself and never entered.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // Opened relative to dirFd and with O_NOFOLLOW, so the descent stays inside the tree being
        // removed.
        Fd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0)
            return errno;
        if (const int e = removeContents(sub.get()))
            return e;
        sub.close();
        return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    return ::unlinkat(dirFd, name.constData(), 0) == 0 ? 0 : errno;
}

int listNames(int dirFd, std::vector<Path>& names)
{
    // closedir closes the descriptor it wraps, so a duplicate is used and dirFd stays open for the
    // caller.
    const int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return errno;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        const int e = errno;
        ::close(dup);
        return e;
    }
    ::rewinddir(d);
    // The duplicate shares its offset with dirFd, which the rewind above resets. errno is cleared
    // so that a readdir returning null with errno still 0 marks the end.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const Path n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    const int err = errno;
    ::closedir(d);
    return err;
}

int removeContents(int dirFd)
{
    // Every name is read before any is removed, so the listing is never read while it changes.
    std::vector<Path> names;
    if (const int e = listNames(dirFd, names))
        return e;
    // The first failure stops the removal, and what has already gone stays gone.
    for (const Path& n : names)
        if (const int e = removeAt(dirFd, n))
            return e;
    return 0;
}

int removePath(const Path& path)
{
    const Path p = stripSlashes(path);
    // The root is never removed, under whatever name it is given.
    struct stat st { };
    // A path that resolves to the root, "/tmp/.." for instance, is refused as well; a link to "/"
    // is not refused, since removeAt only unlinks the link.
    if (p == "/" || (lstatPath(p, st) && !S_ISLNK(st.st_mode) && canonicalDir(p) == "/"))
        return EBUSY;
    return removeAt(AT_FDCWD, p);
}

int listDir(const Path& dir, std::vector<Path>& names)
{
    // A link in place of the folder fails rather than being listed through.
    Fd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    return listNames(fd.get(), names);
}

int copySymlink(const Path& source, const Path& target)
{
    // readlink does not terminate the text, so exactly n bytes are taken.
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(source.constData(), buf.data(), buf.size() - 1);
    if (n < 0)
        return errno;
    return ::symlink(Path(buf.data(), int(n)).constData(), target.constData()) == 0 ? 0 : errno;
}

// Copies the folder Source into the new, empty folder Target.
int copyTreeInto(const Path& source, const Path& target, bool verify)
{
    std::vector<Path> names;
    if (const int e = listDir(source, names))
        return e;
    for (const Path& n : names) {
        const Path s = join(source, n);
        const Path t = join(target, n);
        struct stat st { };
        if (!lstatPath(s, st))
            return errno;
        int e = 0;
        if (S_ISDIR(st.st_mode)) {
            // Made 0700 while it is being filled; copyMetadata gives the real mode once the
            // contents are in, so a read-only folder can still be filled.
            if (::mkdir(t.constData(), 0700) != 0)
                return errno;
            e = copyTreeInto(s, t, verify);
            // The folder's times are set after its entries are made, which would otherwise change
            // them.
            if (!e) {
                Fd fd(::open(t.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (fd.get() >= 0)
                    copyMetadata(fd.get(), st);
                copyExtendedAttributes(s, t);
            }
        } else if (S_ISREG(st.st_mode)) {
            // O_EXCL never opens an existing file, and 0600 holds until copyMetadata applies the
            // source's mode.
            Fd fd(::open(t.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd.get() < 0)
                return errno;
            e = copyRegular(s, st, fd.get(), t, verify);
            // A failure on close counts as a failed copy.
            if (!e)
                e = fd.close();
        } else if (S_ISLNK(st.st_mode)) {
            e = copySymlink(s, t);
            if (!e) {
                // Sets the link's own times; a failure there is ignored.
                const timespec times[2] = { st.st_atim, st.st_mtim };
                ::utimensat(AT_FDCWD, t.constData(), times, AT_SYMLINK_NOFOLLOW);
            }
        } else if (S_ISFIFO(st.st_mode)) {
            // A FIFO is made anew, never read.
            e = ::mkfifo(t.constData(), st.st_mode & 07777) == 0 ? 0 : errno;
        } else {
            // Devices and sockets are no data of a backup.
            e = ENOTSUP;
        }
        if (e)
            return e;
    }
    return 0;
}

int copyItem(const Path& source, const Path& target, bool overwrite, bool verify)
{
    struct stat st { };
    if (!lstatPath(source, st))
        return errno;
    struct stat ts { };
    const bool targetExists = lstatPath(target, ts);
    // The same inode under another name (a hard link, or the same path) would be read while it is
    // being replaced.
    if (targetExists && ts.st_dev == st.st_dev && ts.st_ino == st.st_ino)
        return EINVAL; // onto itself
    // A folder copied into itself would keep copying its own copy.
    if (S_ISDIR(st.st_mode) && targetInside(source, target))
        return EINVAL;
    if (targetExists && !overwrite)
        return EEXIST;

    if (S_ISDIR(st.st_mode)) {
        // A folder over an existing folder is merged entry by entry with Overwrite set; the target
        // folder keeps its own metadata.
        if (targetExists) {
            if (!S_ISDIR(ts.st_mode))
                return ENOTDIR;
            std::vector<Path> names;
            if (const int e = listDir(source, names))
                return e;
            for (const Path& n : names)
                if (const int e = copyItem(join(source, n), join(target, n), true, verify))
                    return e;
            return 0;
        }
        Path temp = tempTemplate(target);
        // mkdtemp fills in the X's of temp in place and makes the folder 0700.
        if (!::mkdtemp(temp.data()))
            return errno;
        int e = copyTreeInto(source, temp, verify);
        if (!e) {
            Fd fd(::open(temp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() >= 0)
                copyMetadata(fd.get(), st);
            copyExtendedAttributes(source, temp);
            // Without replace: a target that has appeared in the meantime gives EEXIST, and the
            // temporary tree is removed.
            e = commitRename(temp, target, false);
        }
        if (e)
            removePath(temp);
        return e;
    }

    if (targetExists && S_ISDIR(ts.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode)) {
        SafeFile::TSafeFile file;
        // Without Overwrite, sfNoReplace asks TSafeFile not to replace an existing target.
        if (const int e = file.Open(target, 0600, overwrite ? 0u : SafeFile::sfNoReplace))
            return e;
        // The copy takes the source's mode itself.
        int e = file.ApplyMode();
        if (!e)
            e = copyRegular(source, st, file.Handle(), file.TempPath(), verify);
        // Commit is reached only when every step has succeeded.
        return e ? e : file.Commit();
    }
    Path temp = tempTemplate(target);
    if (S_ISLNK(st.st_mode)) {
        // A unique name for the new link: mkstemp reserves one, the link
        // takes its place.
        Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (fd.get() < 0)
            return errno;
        ::unlink(temp.constData());
        int e = copySymlink(source, temp);
        if (!e)
            e = commitRename(temp, target, overwrite);
        if (e)
            ::unlink(temp.constData());
        return e;
    }
    // Anything else at the top (a FIFO, device or socket) ends here.
    return ENOTSUP;
}

int moveItem(const Path& source, const Path& target, bool overwrite)
{
    struct stat st { };
    if (!lstatPath(source, st))
        return errno;
    // Checked first, because the copy fallback would otherwise copy the folder into itself.
    if (S_ISDIR(st.st_mode) && targetInside(source, target))
        return EINVAL;
    struct stat ts { };
    const bool targetExists = lstatPath(target, ts);
    // The same inode reached by two names counts as moved, and nothing is touched.
    if (targetExists && ts.st_dev == st.st_dev && ts.st_ino == st.st_ino)
        return 0; // already there
    if (targetExists && !overwrite)
        return EEXIST;
    // Both are folders: the rename below fails on a non-empty target, and the contents are moved
    // one by one instead.
    const bool merge = targetExists && S_ISDIR(st.st_mode) && S_ISDIR(ts.st_mode);

    if (forcedCrossDevice.load() == 0) {
        int e = 0;
        if (overwrite)
            e = ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
        else
            e = commitRename(source, target, false);
        if (e == 0)
            return 0;
        // Any error other than a device boundary, or a full target folder when merging, is
        // returned as it is.
        if (e != EXDEV && !(merge && (e == ENOTEMPTY || e == EEXIST)))
            return e;
    }
    // Each entry is moved with Overwrite and the emptied source goes last; a failure leaves what
    // has already moved in the target.
    if (merge) {
        std::vector<Path> names;
        if (const int e = listDir(source, names))
            return e;
        for (const Path& n : names)
            if (const int e = moveItem(join(source, n), join(target, n), true))
                return e;
        return ::rmdir(source.constData()) == 0 ? 0 : errno;
    }
    if (targetExists && S_ISDIR(ts.st_mode))
        return EISDIR;
    if (targetExists && S_ISDIR(st.st_mode))
        return ENOTDIR;
    // Across file systems: the source goes only after a verified copy.
    if (const int e = copyItem(source, target, overwrite, true))
        return e;
    // The source goes only after the copy has been verified.
    return removePath(source);
}

Path encode(const QString& p)
{
    // Stripping the slashes makes "d/" name the same item as "d", so nameOf and parentOf see its
    // last part.
    return stripSlashes(EncodeFileName(p));
}

} // namespace

int Copy(const QString& Source, const QString& Dest, bool Overwrite)
{
    if (Source.isEmpty() || Dest.isEmpty())
        return EINVAL;
    return copyItem(encode(Source), encode(Dest), Overwrite, false);
}

int CopyVerified(const QString& Source, const QString& Dest, bool Overwrite)
{
    if (Source.isEmpty() || Dest.isEmpty())
        return EINVAL;
    return copyItem(encode(Source), encode(Dest), Overwrite, true);
}

int Rename(const QString& Source, const QString& Dest)
{
    if (Source.isEmpty() || Dest.isEmpty())
        return EINVAL;
    // While forced, a plain rename acts as if across devices; unlike Move it has no copy to fall
    // back on.
    if (forcedCrossDevice.load() != 0)
        return EXDEV;
    const Path source = encode(Source);
    const Path dest = encode(Dest);
    struct stat st { };
    struct stat ts { };
    if (!lstatPath(source, st))
        return errno;
    // Only an empty folder may give way, and only to a folder: rename(2)
    // itself refuses a folder with content.
    if (lstatPath(dest, ts) && !(S_ISDIR(st.st_mode) && S_ISDIR(ts.st_mode)))
        return EEXIST;
    if (S_ISDIR(st.st_mode) && targetInside(source, dest))
        return EINVAL;
    // rename(2) replaces an empty folder in place; it refuses a target folder that has content.
    return ::rename(source.constData(), dest.constData()) == 0 ? 0 : errno;
}

int Move(const QString& Source, const QString& Dest, bool Overwrite)
{
    if (Source.isEmpty() || Dest.isEmpty())
        return EINVAL;
    return moveItem(encode(Source), encode(Dest), Overwrite);
}

int Remove(const QString& Path)
{
    if (Path.isEmpty())
        return EINVAL;
    return removePath(encode(Path));
}

ScopedForceCrossDevice::ScopedForceCrossDevice()
{
    // The counter is atomic, so scopes on several threads keep it exact.
    ++forcedCrossDevice;
}

ScopedForceCrossDevice::~ScopedForceCrossDevice()
{
    --forcedCrossDevice;
}

} // namespace FileTransfer
