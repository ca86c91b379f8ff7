#include "LangUtils.h"

#include "InitProg.h"

#include <QFile>
#include <QMutex>

#include <libintl.h>

namespace {

QMutex domainLock;
QStringList searchDomains;
QStringList boundDomains;

void bindDomain(const QString& domain)
{
    if (boundDomains.contains(domain))
        return;
    const QByteArray d = domain.toUtf8();
    bindtextdomain(d.constData(), QFile::encodeName(LocaleFolder()).constData());
    bind_textdomain_codeset(d.constData(), "UTF-8");
    boundDomains << domain;
}

} // namespace

QString DefaultTextDomain()
{
    return PrgName;
}

QString LocaleFolder()
{
    return PrgPath + QStringLiteral("locale");
}

void AddTextDomain(const QString& Domain)
{
    QMutexLocker guard(&domainLock);
    bindDomain(Domain);
    if (!searchDomains.contains(Domain))
        searchDomains << Domain;
}

QString DTr(const char* Domain, const char* MsgId)
{
    {
        QMutexLocker guard(&domainLock);
        bindDomain(QString::fromUtf8(Domain));
    }
    return QString::fromUtf8(dgettext(Domain, MsgId));
}

QString Tr(const char* MsgId)
{
    QStringList domains;
    {
        QMutexLocker guard(&domainLock);
        const QString def = DefaultTextDomain();
        bindDomain(def);
        domains << def << searchDomains;
    }
    for (const QString& d : domains) {
        const char* t = dgettext(d.toUtf8().constData(), MsgId);
        if (t != MsgId)
            return QString::fromUtf8(t);
    }
    return QString::fromUtf8(MsgId);
}
