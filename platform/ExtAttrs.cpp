#include "ExtAttrs.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace ExtAttrs {

int List(const QString& Path, QStringList& Names, bool FollowLink)
{
    Names.clear();
    const QByteArray p = QFile::encodeName(Path);
    for (;;) {
        const ssize_t need
            = FollowLink ? listxattr(p.constData(), nullptr, 0) : llistxattr(p.constData(), nullptr, 0);
        if (need < 0)
            return errno;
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
        for (const QByteArray& name : buf.left(n).split('\0'))
            if (!name.isEmpty())
                Names << QString::fromUtf8(name);
        return 0;
    }
}

int Read(const QString& Path, const QString& Name, QByteArray& Value, bool FollowLink)
{
    Value.clear();
    const QByteArray p = QFile::encodeName(Path);
    const QByteArray n = Name.toUtf8();
    for (;;) {
        const ssize_t need = FollowLink ? getxattr(p.constData(), n.constData(), nullptr, 0)
                                        : lgetxattr(p.constData(), n.constData(), nullptr, 0);
        if (need < 0)
            return errno;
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
        Value.resize(got);
        return 0;
    }
}

int Write(const QString& Path, const QString& Name, const QByteArray& Value, bool FollowLink)
{
    const QByteArray p = QFile::encodeName(Path);
    const QByteArray n = Name.toUtf8();
    const int rc = FollowLink ? setxattr(p.constData(), n.constData(), Value.constData(), Value.size(), 0)
                              : lsetxattr(p.constData(), n.constData(), Value.constData(), Value.size(), 0);
    return rc == 0 ? 0 : errno;
}

int Remove(const QString& Path, const QString& Name, bool FollowLink)
{
    const QByteArray p = QFile::encodeName(Path);
    const QByteArray n = Name.toUtf8();
    const int rc
        = FollowLink ? removexattr(p.constData(), n.constData()) : lremovexattr(p.constData(), n.constData());
    return rc == 0 ? 0 : errno;
}

} // namespace ExtAttrs
