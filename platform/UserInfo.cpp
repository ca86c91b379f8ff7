/*
 * Gives the user name of the effective user id and the host's short name. While a ScopedOverride
 * exists, both calls instead return the pair it set, shared under one mutex.
 */
#include "UserInfo.h"

#include <QMutex>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace UserInfo {

namespace {

QMutex lock;
std::optional<std::pair<QString, QString>> fixedNames;

} // namespace

QString UserName()
{
    {
        QMutexLocker guard(&lock);
        if (fixedNames)
            return fixedNames->first;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // A zero or negative answer from sysconf falls back to 16384 bytes.
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw {};
    passwd* result = nullptr;
    // A failed lookup or a missing entry gives an empty name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

QString HostName()
{
    {
        QMutexLocker guard(&lock);
        if (fixedNames)
            return fixedNames->second;
    }
    char buf[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer is one byte longer than the size passed, so the name stays terminated.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return QString();
    const QString host = QString::fromLocal8Bit(buf);
    // Only the part before the first dot is kept: "alpha.lan" gives "alpha".
    return host.section(u'.', 0, 0);
}

ScopedOverride::ScopedOverride(const QString& user, const QString& host)
{
    QMutexLocker guard(&lock);
    fixedNames = std::make_pair(user, host);
}

ScopedOverride::~ScopedOverride()
{
    QMutexLocker guard(&lock);
    // Destroying any override clears the pair, also one set by a later override.
    fixedNames.reset();
}

} // namespace UserInfo
