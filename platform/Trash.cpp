/*
 * Moves an item into the freedesktop trash by first choosing where it goes and then reserving a
 * name. trashFor makes that choice. It compares the item's device with the device of the data
 * home, or of the home's nearest existing folder, and picks the home trash when they match.
 * Otherwise it picks the mount's shared .Trash/uid or .Trash-uid. MoveToTrash then checks that
 * each trash folder is private. It writes an info file exclusively to claim a name and only then
 * renames the item. TrashDirFor makes the same choice without creating anything.
 */
#include "Trash.h"

#include "FileNames.h"
#include "SafeFile.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

QByteArray enc(const QString& p)
{
    return EncodeFileName(p);
}

bool lstatPath(const QString& p, struct stat& st)
{
    return ::lstat(enc(p).constData(), &st) == 0;
}

QString absoluteClean(const QString& path)
{
    QString p = AbsoluteName(path);
    return p;
}

// The top folder of the mount that holds Dir: going up until the device
// changes.
QString mountTop(const QString& dir)
{
    // stat follows links, and a folder that cannot be read yields an empty result. For
    // /media/usb/docs, where /media lies on another device, the top is /media/usb.
    struct stat st { };
    if (::stat(enc(dir).constData(), &st) != 0)
        return QString();
    QString top = dir;
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).path();
        struct stat ust { };
        if (::stat(enc(up).constData(), &ust) != 0 || ust.st_dev != st.st_dev)
            break;
        top = up;
    }
    return top;
}

// A folder of the trash: made with mode 0700 when missing; an existing one
// must be a real folder (no link) owned by the user.
bool ensurePrivateDir(const QString& dir, bool create)
{
    struct stat st { };
    // An existing entry counts only as a real folder owned by the real user id. A missing one is
    // accepted when nothing is to be made.
    if (lstatPath(dir, st))
        return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (!create)
        return true;
    // A mkdir that fails with EEXIST also counts as made.
    return ::mkdir(enc(dir).constData(), 0700) == 0 || errno == EEXIST;
}

// The administrator's shared $topdir/.Trash: a folder, no link, sticky.
bool sharedTrashUsable(const QString& top)
{
    struct stat st { };
    const QString shared = top + QStringLiteral("/.Trash");
    // The sticky bit is required as well.
    return lstatPath(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

bool trashFor(const QString& path, QString& trashDir, QString& recorded, bool create, int& error)
{
    struct stat st { };
    // lstat judges a link itself, not its target, and the lstat errno is handed back.
    if (!lstatPath(path, st)) {
        error = errno;
        return false;
    }
    const QString home = XdgDirs::DataHome();
    if (create)
        MakeDirPath(home);
    // The data home may not exist yet: its nearest existing folder tells
    // the file system it will be on.
    QString existing = home;
    struct stat hst { };
    while (::stat(enc(existing).constData(), &hst) != 0 && existing != QStringLiteral("/"))
        existing = QFileInfo(existing).path();
    // On the same device the home trash is used, and the absolute path is recorded.
    if (hst.st_dev == st.st_dev) {
        trashDir = home + QStringLiteral("/Trash");
        recorded = path;
        return true;
    }
    const QString top = mountTop(QFileInfo(path).path());
    if (top.isEmpty()) {
        // errno can be zero here, so ENOENT stands in to keep the result a failure.
        error = errno ? errno : ENOENT;
        return false;
    }
    const QString uid = QString::number(::getuid());
    trashDir = sharedTrashUsable(top) ? top + QStringLiteral("/.Trash/") + uid
                                      : top + QStringLiteral("/.Trash-") + uid;
    // The recorded path is relative to the top: top /media/usb and path /media/usb/a/b give "a/b";
    // under "/" only the leading slash goes.
    recorded = top == QStringLiteral("/") ? path.mid(1) : path.mid(top.size() + 1);
    return true;
}

} // namespace

QByteArray TrashInfoText(const QString& RecordedPath, const QDateTime& Deleted)
{
    // The path as the file system's bytes, escaped as in URLs.
    QByteArray escaped;
    static const char hex[] = "0123456789ABCDEF";
    // Each byte outside letters, digits and -_.!~*'()/ becomes %XX in upper case, so a space is
    // "%20".
    for (const char c : enc(RecordedPath)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || (c != 0 && std::strchr("-_.!~*'()/", c))) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[u >> 4];
            escaped += hex[u & 15];
        }
    }
    // The deletion date is the local clock time with no zone.
    return QByteArrayLiteral("[Trash Info]\nPath=") + escaped + QByteArrayLiteral("\nDeletionDate=")
        + Deleted.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

bool TrashDirFor(const QString& Path, QString& TrashDir, QString& RecordedPath)
{
    int error = 0;
    return trashFor(absoluteClean(Path), TrashDir, RecordedPath, false, error);
}

int MoveToTrash(const QString& Path, QString* TrashedAs)
{
    if (Path.isEmpty())
        return EINVAL;
    const QString path = absoluteClean(Path);
    // The root folder is refused with EBUSY.
    if (path == QStringLiteral("/"))
        return EBUSY;
    QString trashDir;
    QString recorded;
    int error = 0;
    if (!trashFor(path, trashDir, recorded, true, error))
        return error;
    if (!ensurePrivateDir(trashDir, true))
        return EACCES;
    const QString files = trashDir + QStringLiteral("/files");
    const QString info = trashDir + QStringLiteral("/info");
    if (!ensurePrivateDir(files, true) || !ensurePrivateDir(info, true))
        return EACCES;

    // The info file is made first, exclusively: it reserves the name.
    const QString base = QFileInfo(path).fileName();
    const QByteArray text = TrashInfoText(recorded, QDateTime::currentDateTime());
    // Candidate names are base, base.2, base.3 and so on, up to 9999.
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        const QString infoFile = info + u'/' + name + QStringLiteral(".trashinfo");
        const QString target = files + u'/' + name;
        struct stat st { };
        if (lstatPath(target, st))
            continue;
        // sfNoReplace turns a name already taken into EEXIST, and the loop then tries the next
        // name.
        const int written = SafeFile::WriteFileSafely(infoFile, text, 0600, SafeFile::sfNoReplace);
        if (written == EEXIST)
            continue;
        if (written != 0)
            return written;
        // The rename never overwrites. When it fails, the reserved info file is removed, and
        // EEXIST moves on to the next name.
        const int moved = SafeFile::RenameNoReplace(enc(path), enc(target));
        if (moved != 0) {
            ::unlink(enc(infoFile).constData());
            if (moved == EEXIST)
                continue;
            return moved;
        }
        if (TrashedAs)
            *TrashedAs = target;
        return 0;
    }
    return EEXIST;
}

} // namespace Trash
