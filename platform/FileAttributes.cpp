#include "FileAttributes.h"

#include "FileNames.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/xattr.h>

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
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        if (!FollowLink)
            return 0;
        if (::stat(p.constData(), &st) != 0)
            return errno;
    }
    const bool readOnly = Attr & faReadOnly;
    if (readOnly != !(st.st_mode & S_IWUSR)
        && ::chmod(p.constData(), withReadOnly(st.st_mode, readOnly)) != 0)
        return errno;
    const std::uint32_t stored = Attr & ~kDerived;
    if (stored == readStored(p, true))
        return 0;
    int rc;
    if (stored == 0) {
        rc = removexattr(p.constData(), AttrXattrName());
        if (rc != 0 && errno == ENODATA)
            rc = 0;
    } else {
        const QByteArray v = QByteArray::number(stored);
        rc = setxattr(p.constData(), AttrXattrName(), v.constData(), static_cast<size_t>(v.size()), 0);
    }
    if (rc != 0 && !unsupported(errno))
        return errno;
    return 0;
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
    // The stored bits first: a file that becomes read-only may not take
    // them afterwards.
    if (const int rc = SetStoredFd(Fd, Attr, Stored))
        return rc;
    const mode_t mode = ModeFor(Mode, Attr);
    if (mode != (Mode & 07777) && ::fchmod(Fd, mode) != 0)
        return errno;
    return 0;
}

int SetStoredFd(int Fd, std::uint32_t Attr, std::uint32_t Stored)
{
    const std::uint32_t stored = Attr & ~kDerived;
    if (stored == Stored)
        return 0;
    int rc;
    if (stored == 0) {
        rc = fremovexattr(Fd, AttrXattrName());
        if (rc != 0 && errno == ENODATA)
            rc = 0;
    } else {
        const QByteArray v = QByteArray::number(stored);
        rc = fsetxattr(Fd, AttrXattrName(), v.constData(), static_cast<size_t>(v.size()), 0);
    }
    if (rc != 0 && !unsupported(errno))
        return errno;
    return 0;
}

mode_t ModeFor(mode_t Mode, std::uint32_t Attr)
{
    const bool readOnly = Attr & faReadOnly;
    return readOnly == !(Mode & S_IWUSR) ? (Mode & 07777) : withReadOnly(Mode, readOnly);
}

} // namespace FileAttributes
