#include "XdgDirs.h"

#include "FileNames.h"
#include "FileTransfer.h"
#include "SettingsFile.h"
#include "StopSignals.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XdgDirs {

namespace {

// xdg-user-dirs writes a few hundred bytes.
constexpr qint64 userDirsMaxSize = 64 * 1024;

// A variable's bytes as a path, byte for byte (see FileNames.h): a home
// folder whose name is not UTF-8 is the folder that exists.
QString envValue(const char* name)
{
    return DecodeFileName(qgetenv(name));
}

QString envPath(const char* name)
{
    const QString v = envValue(name);
    // The base-directory rules ignore relative values.
    return v.startsWith(u'/') ? v : QString();
}

// The absolute folders of a colon-separated list, else Defaults.
QStringList envPathList(const char* name, const QStringList& defaults)
{
    QStringList result;
    for (const QString& d : envValue(name).split(u':', Qt::SkipEmptyParts))
        if (d.startsWith(u'/'))
            result << d;
    return result.isEmpty() ? defaults : result;
}

} // namespace

QString Home()
{
    QString h = envValue("HOME");
    if (h.isEmpty()) {
        if (const passwd* pw = getpwuid(getuid()))
            h = DecodeFileName(pw->pw_dir);
    }
    return h;
}

QString ConfigHome()
{
    const QString v = envPath("XDG_CONFIG_HOME");
    return v.isEmpty() ? Home() + QStringLiteral("/.config") : v;
}

QStringList ConfigDirs()
{
    return envPathList("XDG_CONFIG_DIRS", { QStringLiteral("/etc/xdg") });
}

QString DataHome()
{
    const QString v = envPath("XDG_DATA_HOME");
    return v.isEmpty() ? Home() + QStringLiteral("/.local/share") : v;
}

QStringList DataDirs()
{
    return envPathList("XDG_DATA_DIRS", { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") });
}

QString CacheHome()
{
    const QString v = envPath("XDG_CACHE_HOME");
    return v.isEmpty() ? Home() + QStringLiteral("/.cache") : v;
}

QString StateHome()
{
    const QString v = envPath("XDG_STATE_HOME");
    return v.isEmpty() ? Home() + QStringLiteral("/.local/state") : v;
}

QString UserDir(const QString& name)
{
    const QString key = QStringLiteral("XDG_%1_DIR").arg(name.toUpper());
    const QString home = Home();
    // Read as a settings file is read: a FIFO or device put in its place
    // must not hold every program at its start.
    QByteArray text;
    if (SettingsFiles::Read(ConfigHome() + QStringLiteral("/user-dirs.dirs"), text, userDirsMaxSize) == 0) {
        for (const QByteArray& raw : text.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(u'#') || !line.startsWith(key + u'='))
                continue;
            QString value = line.mid(key.size() + 1).trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            if (value.startsWith(QStringLiteral("$HOME")))
                value = home + value.mid(5);
            else if (!value.startsWith(u'/'))
                continue;
            return QDir::cleanPath(value);
        }
    }
    // xdg-user-dir answers the home folder for the desktop and nothing
    // sensible for the rest when no configuration exists.
    if (key == QStringLiteral("XDG_DESKTOP_DIR"))
        return home + QStringLiteral("/Desktop");
    if (key == QStringLiteral("XDG_DOCUMENTS_DIR"))
        return home + QStringLiteral("/Documents");
    return QString();
}

QString RuntimeDir()
{
    const QString v = envPath("XDG_RUNTIME_DIR");
    if (v.isEmpty())
        return QString();
    struct stat st {};
    const QByteArray p = EncodeFileName(v);
    if (stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()
        || access(p.constData(), W_OK) != 0)
        return QString();
    return v;
}

namespace {

QMutex tempLock;
QString tempDir;

// Still the folder mkdtemp made: a real folder (no link) of this user that
// nobody else may enter. A folder that vanished (a cleaner of /tmp) may have
// been replaced under the same name by someone else's folder or a link.
bool isPrivateDir(const QString& path)
{
    struct stat st { };
    return lstat(EncodeFileName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
        && (st.st_mode & 077) == 0;
}

// The folder belongs to this process alone: it goes when the process ends.
// Links are removed, never followed, and a folder that is no longer ours
// stays untouched.
void removeTempDir()
{
    QMutexLocker guard(&tempLock);
    StopSignals::SetEndFolder({});
    if (!tempDir.isEmpty() && isPrivateDir(tempDir))
        FileTransfer::Remove(tempDir);
    tempDir.clear();
}

} // namespace

void RemovePrivateTempDir()
{
    if (!tempLock.tryLock(1000))
        return;
    const QString dir = tempDir;
    tempDir.clear();
    StopSignals::SetEndFolder({});
    tempLock.unlock();
    if (!dir.isEmpty() && isPrivateDir(dir))
        FileTransfer::Remove(dir);
}

QString PrivateTempDir()
{
    QMutexLocker guard(&tempLock);
    QString& dir = tempDir;
    if (!dir.isEmpty() && isPrivateDir(dir))
        return dir;
    QStringList bases;
    if (const QString r = RuntimeDir(); !r.isEmpty())
        bases << r;
    if (const QString t = envPath("TMPDIR"); !t.isEmpty())
        bases << t;
    bases << QStringLiteral("/tmp");
    for (const QString& base : bases) {
        QByteArray templ = EncodeFileName(base + QStringLiteral("/lvsuite-XXXXXX"));
        if (mkdtemp(templ.data())) {
            static const bool registered = (atexit(removeTempDir), true);
            (void)registered;
            dir = DecodeFileName(templ);
            // The end that a stop signal's bound forces removes it too.
            StopSignals::SetEndFolder(templ.toStdString());
            return dir;
        }
    }
    return QString();
}

} // namespace XdgDirs
