#include "SettingsFile.h"

#include "FileNames.h"
#include "OwnedFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex refusedLock;
QHash<QString, int> refusedFiles;

// The names under which a file is looked up: as given, made absolute, and
// with links resolved, so that another spelling of the same name is caught.
QStringList refusalKeys(const QString& Path)
{
    QStringList keys { AbsoluteName(Path) };
    if (const QString real = CanonicalName(Path); !real.isEmpty() && real != keys.first())
        keys << real;
    return keys;
}

} // namespace

void SettingsFiles::NoteRefused(const QString& Path, int Error)
{
    if (Path.isEmpty() || Error == 0)
        return;
    const QStringList keys = refusalKeys(Path);
    const QMutexLocker hold(&refusedLock);
    for (const QString& k : keys)
        refusedFiles.insert(k, Error);
}

int SettingsFiles::RefusedError(const QString& Path)
{
    if (Path.isEmpty())
        return 0;
    const QStringList keys = refusalKeys(Path);
    const QMutexLocker hold(&refusedLock);
    for (const QString& k : keys)
        if (const auto it = refusedFiles.constFind(k); it != refusedFiles.cend())
            return *it;
    return 0;
}

int SettingsFiles::Read(const QString& Path, QByteArray& Data, qint64 Limit)
{
    Data.clear();
    if (Path.isEmpty())
        return ENOENT;
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting for one; fstat then refuses it.
    const TOwnedFd fd(::open(EncodeFileName(Path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_size > Limit)
        return EFBIG;
    // The size is only a hint: a file that grows while it is read still
    // stops at the limit.
    QByteArray buf;
    buf.resize(qsizetype(std::min<qint64>(Limit, st.st_size)) + 1);
    qint64 got = 0;
    while (true) {
        if (got == buf.size()) {
            if (got > Limit)
                return EFBIG;
            buf.resize(qsizetype(std::min<qint64>(Limit + 1, got * 2 + 4096)));
        }
        std::size_t n = 0;
        if (const int e = ReadAll(fd.get(), buf.data() + got, std::size_t(buf.size() - got), n))
            return e;
        got += qint64(n);
        if (got < buf.size())
            break; // the end of the file
    }
    if (got > Limit)
        return EFBIG;
    buf.truncate(qsizetype(got));
    Data = buf;
    return 0;
}
