#include "SafeFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

void syncFolder(const QByteArray& path)
{
    const QByteArray folder = folderOf(path);
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TSafeFile::~TSafeFile()
{
    Discard();
}

int TSafeFile::Open(const QString& Target, mode_t Mode, unsigned Flags)
{
    return Open(QFile::encodeName(Target), Mode, Flags);
}

int TSafeFile::Open(const QByteArray& Target, mode_t Mode, unsigned Flags)
{
    Discard();
    if (Target.isEmpty())
        return ENOENT;
    FFlags = Flags;
    FTarget = Flags & sfUpdate ? linkEnd(Target) : Target;
    const QByteArray folder = folderOf(FTarget);
    int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    if (Flags & sfWriteThrough)
        flags |= O_DSYNC;
    int err = EEXIST;
    // O_EXCL with a fresh random name; the kernel applies the umask to Mode.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const quint64 rnd = QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull;
        FTemp = folder + ".lvtmp-" + QByteArray::number(rnd, 16).rightJustified(12, '0');
        FFd = ::open(FTemp.constData(), flags, Mode & 07777);
        err = FFd < 0 ? errno : 0;
    }
    if (FFd < 0) {
        FTemp.clear();
        return err;
    }
    struct stat st { };
    if ((Flags & sfUpdate) && ::stat(FTarget.constData(), &st) == 0
        && ::fchmod(FFd, st.st_mode & 07777) != 0) {
        err = errno;
        Discard();
        return err;
    }
    return 0;
}

QString TSafeFile::TempName() const
{
    return QFile::decodeName(FTemp);
}

int TSafeFile::Write(const void* Data, std::size_t Size)
{
    return FFd < 0 ? EBADF : WriteAll(FFd, Data, Size);
}

int TSafeFile::Write(const QByteArray& Data)
{
    return Write(Data.constData(), std::size_t(Data.size()));
}

int TSafeFile::Commit()
{
    if (FFd < 0)
        return EBADF;
    const bool durable = FFlags & (sfUpdate | sfDurable);
    struct stat st;
    const bool replaces = ::lstat(FTarget.constData(), &st) == 0;
    int rc = (durable || replaces) && ::fsync(FFd) != 0 ? errno : 0;
    // close reports write errors the file system delayed until now.
    const int closeRc = ::close(FFd) == 0 ? 0 : errno;
    FFd = -1;
    if (rc == 0)
        rc = closeRc;
    if (rc == 0) {
        if (FFlags & sfNoReplace)
            rc = RenameNoReplace(FTemp, FTarget);
        else if (::rename(FTemp.constData(), FTarget.constData()) != 0)
            rc = errno;
    }
    if (rc != 0) {
        Discard();
        return rc;
    }
    FTemp.clear();
    if (durable)
        syncFolder(FTarget);
    return 0;
}

void TSafeFile::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.isEmpty()) {
        ::unlink(FTemp.constData());
        FTemp.clear();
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

int RenameNoReplace(const QByteArray& From, const QByteArray& To)
{
    if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link never replaces either.
    if (::link(From.constData(), To.constData()) == 0) {
        ::unlink(From.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Folders, and file systems without hard links.
    struct stat st { };
    if (::lstat(To.constData(), &st) == 0)
        return EEXIST;
    return ::rename(From.constData(), To.constData()) == 0 ? 0 : errno;
}

} // namespace SafeFile
