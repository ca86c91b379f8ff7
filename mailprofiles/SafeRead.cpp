/*
 * Reads files only after checking them on the open descriptor. openRegular opens without blocking
 * and refuses anything that is not a regular file within MaxSize. TRegularFile keeps such a
 * descriptor open and names it, so a reader that needs a file name reads exactly the checked file.
 * ReadRegularFile hands the same limits to ReadFileName.
 */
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
    // O_NONBLOCK keeps open from waiting for a writer when Path is a FIFO, so the FIFO can then be
    // refused as not regular.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // With O_NOFOLLOW, open fails with ELOOP when Path itself is a link.
    if (!FollowLink)
        flags |= O_NOFOLLOW;
    const int fd = ::open(EncodeFileName(Path).constData(), flags);
    if (fd < 0) {
        Error = errno;
        return -1;
    }
    struct stat st { };
    // The checks use fstat on the descriptor, not the path, so they apply to the file that was
    // opened even if the name is changed meanwhile.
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
    return ReadFileName(Path, Data, MaxSize, FollowLink ? 0 : O_NOFOLLOW);
}

TRegularFile::~TRegularFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

int TRegularFile::Open(const QString& Path, qint64 MaxSize, bool FollowLink)
{
    // A second Open first closes the descriptor held from the last one, so none leaks and a failed
    // Open leaves nothing open.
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
    // On Linux this name opens the file behind the descriptor, the checked one, not whatever Path
    // names now.
    return FFd < 0 ? QString() : QStringLiteral("/proc/self/fd/") + QString::number(FFd);
}
