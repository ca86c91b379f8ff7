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
    return ReadFileName(Path, Data, Limit);
}
