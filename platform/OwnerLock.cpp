#include "OwnerLock.h"

#include "FileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file at Path is still the one Fd has open.
bool stillNamed(int Fd, const QByteArray& Path)
{
    struct stat held { };
    struct stat named { };
    return ::fstat(Fd, &held) == 0 && ::lstat(Path.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

// Opens Path for a lock: a regular file, never through a link; made when
// missing with Create. The descriptor or -errno.
int openLockFile(const QByteArray& Path, bool Create)
{
    const int fd = ::open(
        Path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (Create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return -errno;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

} // namespace

TOwnerLock::~TOwnerLock()
{
    Release(false);
}

int TOwnerLock::TryLock(const QString& Path, bool Create)
{
    Release(false);
    const QByteArray path = EncodeFileName(Path);
    // A name removed or replaced while we took the lock: a few rounds,
    // then the owner that keeps replacing it counts as holding it.
    for (int round = 0; round < 8; ++round) {
        const int fd = openLockFile(path, Create);
        if (fd < 0)
            return -fd;
        int r;
        while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        if (r != 0) {
            const int err = errno == EAGAIN ? EWOULDBLOCK : errno;
            ::close(fd);
            return err;
        }
        if (stillNamed(fd, path)) {
            FFd = fd;
            FPath = Path;
            return 0;
        }
        ::close(fd);
        if (!Create)
            return ENOENT;
    }
    return EWOULDBLOCK;
}

int TOwnerLock::TryLockSlot(const QString& Path, qint64 Slot)
{
    Release(false);
    if (Slot < 0)
        return EINVAL;
    const QByteArray path = EncodeFileName(Path);
    const int fd = openLockFile(path, true);
    if (fd < 0)
        return -fd;
    struct flock fl { };
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = Slot;
    fl.l_len = 1;
    int r;
    while ((r = ::fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) { }
    if (r != 0) {
        const int err = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
        ::close(fd);
        return err;
    }
    FFd = fd;
    FPath = Path;
    return 0;
}

void TOwnerLock::Release(bool Remove)
{
    if (FFd < 0)
        return;
    if (Remove && stillNamed(FFd, EncodeFileName(FPath)))
        ::unlink(EncodeFileName(FPath).constData());
    ::close(FFd);
    FFd = -1;
    FPath.clear();
}
