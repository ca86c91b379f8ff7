/*
 * Wraps the Linux extended-attribute calls, by path or by open descriptor, and returns 0 or the
 * errno value. The path functions turn the QString into bytes with EncodeFileName and use the l*
 * call when FollowLink is false, so a link's own attributes are used. List and Read first ask for
 * the size, then fetch into a buffer of that size, and start over on ERANGE when the data grew in
 * between. ListFd and CopyFd try a stack buffer first and move to a heap buffer only when it is
 * too small.
 */
#include "ExtAttrs.h"

#include "FileNames.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace ExtAttrs {

int List(const QString& Path, QStringList& Names, bool FollowLink)
{
    Names.clear();
    const QByteArray p = EncodeFileName(Path);
    for (;;) {
        const ssize_t need
            = FollowLink ? listxattr(p.constData(), nullptr, 0) : llistxattr(p.constData(), nullptr, 0);
        if (need < 0)
            return errno;
        // No attributes: Names stays empty and the second call is skipped.
        if (need == 0)
            return 0;
        QByteArray buf(need, 0);
        const ssize_t n = FollowLink ? listxattr(p.constData(), buf.data(), buf.size())
                                     : llistxattr(p.constData(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == ERANGE)
                continue; // grew in between
            return errno;
        }
        // Each name ends with a NUL, so the split leaves an empty piece after the last one, which
        // is skipped.
        for (const QByteArray& name : buf.left(n).split('\0'))
            if (!name.isEmpty())
                Names << QString::fromUtf8(name);
        return 0;
    }
}

int Read(const QString& Path, const QString& Name, QByteArray& Value, bool FollowLink)
{
    Value.clear();
    const QByteArray p = EncodeFileName(Path);
    const QByteArray n = Name.toUtf8();
    for (;;) {
        const ssize_t need = FollowLink ? getxattr(p.constData(), n.constData(), nullptr, 0)
                                        : lgetxattr(p.constData(), n.constData(), nullptr, 0);
        if (need < 0)
            return errno;
        // Zero length is an attribute that exists with an empty value, not a missing one (that is
        // ENODATA above).
        Value.resize(need);
        if (need == 0)
            return 0;
        const ssize_t got = FollowLink ? getxattr(p.constData(), n.constData(), Value.data(), Value.size())
                                       : lgetxattr(p.constData(), n.constData(), Value.data(), Value.size());
        if (got < 0) {
            if (errno == ERANGE)
                continue;
            return errno;
        }
        // The value may have shrunk between the two calls, so the buffer is cut to what was read.
        Value.resize(got);
        return 0;
    }
}

int Write(const QString& Path, const QString& Name, const QByteArray& Value, bool FollowLink)
{
    const QByteArray p = EncodeFileName(Path);
    const QByteArray n = Name.toUtf8();
    const int rc = FollowLink ? setxattr(p.constData(), n.constData(), Value.constData(), Value.size(), 0)
                              : lsetxattr(p.constData(), n.constData(), Value.constData(), Value.size(), 0);
    return rc == 0 ? 0 : errno;
}

int Remove(const QString& Path, const QString& Name, bool FollowLink)
{
    const QByteArray p = EncodeFileName(Path);
    const QByteArray n = Name.toUtf8();
    const int rc
        = FollowLink ? removexattr(p.constData(), n.constData()) : lremovexattr(p.constData(), n.constData());
    return rc == 0 ? 0 : errno;
}

int ListFd(int Fd, QList<QByteArray>& Names)
{
    Names.clear();
    // Most files have no attributes or a few short names: one call then.
    char small[1024];
    QByteArray large;
    const char* buf = small;
    ssize_t n = flistxattr(Fd, small, sizeof small);
    // The names outgrew the buffer: the size is asked for and the fetch tried again until it fits
    // or fails otherwise.
    while (n < 0 && errno == ERANGE) {
        const ssize_t need = flistxattr(Fd, nullptr, 0);
        if (need < 0)
            break;
        large.resize(need);
        n = flistxattr(Fd, large.data(), large.size());
        buf = large.constData();
    }
    // A file system without attributes gives an empty list, not an error.
    if (n < 0)
        return errno == ENOTSUP ? 0 : errno;
    for (ssize_t i = 0; i < n;) {
        // strnlen is bounded by the bytes left, so a last name without its NUL is not read past n.
        // For the 14 bytes user.a, NUL, user.b, NUL the names start at 0 and 7.
        const ssize_t len = static_cast<ssize_t>(::strnlen(buf + i, static_cast<std::size_t>(n - i)));
        if (len > 0)
            Names << QByteArray(buf + i, static_cast<int>(len));
        i += len + 1;
    }
    return 0;
}

int CopyFd(int Source, int Dest, const QByteArray& Name)
{
    char small[4096];
    QByteArray large;
    const char* value = small;
    ssize_t n = fgetxattr(Source, Name.constData(), small, sizeof small);
    while (n < 0 && errno == ERANGE) {
        const ssize_t need = fgetxattr(Source, Name.constData(), nullptr, 0);
        if (need < 0)
            break;
        large.resize(need);
        n = fgetxattr(Source, Name.constData(), large.data(), large.size());
        value = large.constData();
    }
    if (n < 0)
        return errno;
    // Flags 0: the attribute is created on Dest, or its old value replaced.
    return fsetxattr(Dest, Name.constData(), value, static_cast<std::size_t>(n), 0) == 0 ? 0 : errno;
}

} // namespace ExtAttrs
