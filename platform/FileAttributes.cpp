#include "FileAttributes.h"

#include "FileNames.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileAttributes {

namespace {

// Bits that the file type or the mode decide and that are never stored.
constexpr std::uint32_t kDerived = faReadOnly | faDirectory | faReparsePoint | faNormal;

bool unsupported(int err)
{
    // EPERM: user.* attributes are not allowed on this kind of file.
    return err == ENOTSUP || err == EPERM;
}

// The stored bits from the attribute's value (N bytes read into Buf, which
// has room for one more).
std::uint32_t storedBits(char* buf, ssize_t n)
{
    if (n <= 0)
        return 0;
    buf[n] = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(buf, &end, 10);
    return end == buf ? 0 : static_cast<std::uint32_t>(v) & ~kDerived;
}

std::uint32_t readStored(const QByteArray& path, bool followLink)
{
    char buf[32];
    return storedBits(buf,
        followLink ? getxattr(path.constData(), AttrXattrName(), buf, sizeof buf - 1)
                   : lgetxattr(path.constData(), AttrXattrName(), buf, sizeof buf - 1));
}

std::uint32_t readStoredFd(int fd)
{
    char buf[32];
    return storedBits(buf, fgetxattr(fd, AttrXattrName(), buf, sizeof buf - 1));
}

// The bits the file type and the mode decide.
std::uint32_t typeBits(mode_t mode)
{
    return (S_ISDIR(mode) ? faDirectory : 0) | (mode & S_IWUSR ? 0 : faReadOnly);
}

mode_t withReadOnly(mode_t mode, bool readOnly)
{
    return (readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR)) & 07777;
}

// What the stored bits and the mode are written to: an open descriptor, or
// the name of one (/proc/self/fd/N of a descriptor opened with O_PATH, which
// takes neither directly).
struct TTarget {
    int Fd = -1;
    const char* Name = nullptr;

    int chmod(mode_t Mode) const
    {
        return (Name ? ::chmod(Name, Mode) : ::fchmod(Fd, Mode)) == 0 ? 0 : errno;
    }

    // 0 or the errno value; a file system without the attribute drops the bits.
    int writeStored(std::uint32_t Stored) const
    {
        int rc;
        if (Stored == 0) {
            rc = Name ? ::removexattr(Name, AttrXattrName()) : ::fremovexattr(Fd, AttrXattrName());
            if (rc != 0 && errno == ENODATA)
                rc = 0;
        } else {
            const QByteArray v = QByteArray::number(Stored);
            rc = Name ? ::setxattr(Name, AttrXattrName(), v.constData(), static_cast<size_t>(v.size()), 0)
                      : ::fsetxattr(Fd, AttrXattrName(), v.constData(), static_cast<size_t>(v.size()), 0);
        }
        return rc != 0 && !unsupported(errno) ? errno : 0;
    }
};

// Sets Attr on a file whose mode is Mode and whose stored bits are Stored.
// The stored bits go first, as a file that becomes read-only takes them no
// more. A user.* attribute is written only where the owner may write, so on
// a file that is read-only already the owner's write bit is set for that
// moment; the file keeps its old mode when the bits cannot be written.
int apply(const TTarget& Target, std::uint32_t Attr, mode_t Mode, std::uint32_t Stored)
{
    const mode_t old = Mode & 07777;
    const mode_t mode = ModeFor(Mode, Attr);
    const std::uint32_t stored = Attr & ~kDerived;
    if (stored != Stored) {
        int rc = Target.writeStored(stored);
        if (rc == EACCES && !(old & S_IWUSR)) {
            if (Target.chmod(old | S_IWUSR) != 0)
                return rc;
            rc = Target.writeStored(stored);
            const int modeRc = Target.chmod(rc == 0 ? mode : old);
            return rc != 0 ? rc : modeRc;
        }
        if (rc != 0)
            return rc;
    }
    return mode != old ? Target.chmod(mode) : 0;
}

} // namespace

const char* AttrXattrName()
{
    return "user.lv.attr";
}

int Get(const QString& Path, bool FollowLink)
{
    const QByteArray p = EncodeFileName(Path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        if (!FollowLink)
            return static_cast<int>(faReparsePoint);
        if (::stat(p.constData(), &st) != 0)
            return -1;
    }
    return static_cast<int>(readStored(p, true) | typeBits(st.st_mode));
}

int GetFd(int Fd)
{
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        return -1;
    return static_cast<int>(readStoredFd(Fd) | typeBits(st.st_mode));
}

std::uint32_t GetFd(int Fd, mode_t Mode, bool HasStored)
{
    return (HasStored ? readStoredFd(Fd) : 0) | typeBits(Mode);
}

int Set(const QString& Path, std::uint32_t Attr, bool FollowLink)
{
    const QByteArray p = EncodeFileName(Path);
    // The name is resolved once: what is changed is the file that was found,
    // whatever becomes of the name meanwhile. O_PATH needs no right to read it.
    const int fd = ::open(p.constData(), O_PATH | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno;
    struct stat st;
    int rc = 0;
    if (::fstat(fd, &st) != 0) {
        rc = errno;
    } else if (!S_ISLNK(st.st_mode)) {
        // A link that is not followed keeps its mode (Linux has none for links).
        char name[40];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        const char* target = ::access("/proc/self/fd", X_OK) == 0 ? name : p.constData();
        rc = apply(TTarget { -1, target }, Attr, st.st_mode, readStored(target, true));
    }
    ::close(fd);
    return rc;
}

int SetFd(int Fd, std::uint32_t Attr)
{
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        return errno;
    return SetFd(Fd, Attr, st.st_mode, readStoredFd(Fd));
}

int SetFd(int Fd, std::uint32_t Attr, mode_t Mode, std::uint32_t Stored)
{
    return apply(TTarget { Fd, nullptr }, Attr, Mode, Stored);
}

int SetStoredFd(int Fd, std::uint32_t Attr, std::uint32_t Stored)
{
    const std::uint32_t stored = Attr & ~kDerived;
    return stored == Stored ? 0 : TTarget { Fd, nullptr }.writeStored(stored);
}

mode_t ModeFor(mode_t Mode, std::uint32_t Attr)
{
    const bool readOnly = Attr & faReadOnly;
    return readOnly == !(Mode & S_IWUSR) ? (Mode & 07777) : withReadOnly(Mode, readOnly);
}

} // namespace FileAttributes
