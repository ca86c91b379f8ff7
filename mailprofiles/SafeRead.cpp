#include "SafeRead.h"

#include <QFile>

#include <cerrno>

#include "FileNames.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens Path without blocking and checks what it is: the descriptor, or -1
// with Error set.
int openRegular(const QString& Path, qint64 MaxSize, bool FollowLink, int& Error)
{
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (!FollowLink)
        flags |= O_NOFOLLOW;
    const int fd = ::open(EncodeFileName(Path).constData(), flags);
    if (fd < 0) {
        Error = errno;
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        Error = errno;
    else if (!S_ISREG(st.st_mode))
        Error = EINVAL;
    else if (st.st_size > MaxSize)
        Error = EFBIG;
    else {
        Error = 0;
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

int ReadRegularFile(const QString& Path, qint64 MaxSize, QByteArray& Data, bool FollowLink)
{
    Data.clear();
    int result = 0;
    const int fd = openRegular(Path, MaxSize, FollowLink, result);
    if (fd < 0)
        return result;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (n == 0)
            break;
        Data.append(buf, n);
        // The size may lie: a file that grows while it is read.
        if (Data.size() > MaxSize) {
            result = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (result != 0)
        Data.clear();
    return result;
}

TRegularFile::~TRegularFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

int TRegularFile::Open(const QString& Path, qint64 MaxSize, bool FollowLink)
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    int error = 0;
    FFd = openRegular(Path, MaxSize, FollowLink, error);
    return error;
}

QString TRegularFile::ReadPath() const
{
    return FFd < 0 ? QString() : QStringLiteral("/proc/self/fd/") + QString::number(FFd);
}
