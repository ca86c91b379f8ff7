#include "FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileLock::~TFileLock()
{
    Unlock();
}

int TFileLock::Lock(const QString& Path)
{
    Unlock();
    const QByteArray name = QFile::encodeName(Path);
    for (;;) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        struct stat held { };
        if (::fstat(fd, &held) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            return EINVAL;
        }
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return err;
        }
        struct stat now { };
        if (::stat(name.constData(), &now) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            FFd = fd;
            return 0;
        }
        // Replaced while we waited: the new file is the one to hold.
        ::close(fd);
    }
}

void TFileLock::Unlock()
{
    if (FFd >= 0) {
        // A child between its fork and its exec still shares the descriptor;
        // closing ours alone would leave the lock held until it execs.
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
    }
    FFd = -1;
}
