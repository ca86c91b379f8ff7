#include "DesktopLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>

namespace {

class XdgOpenLauncher : public IDesktopLauncher {
public:
    bool Open(const QString& Target) override
    {
        if (Target.isEmpty())
            return false;
        return QProcess::startDetached(QStringLiteral("xdg-open"), { DesktopLauncher::OpenArgument(Target) });
    }
};

QMutex lock;
IDesktopLauncher* installed = nullptr;

} // namespace

namespace DesktopLauncher {

QString OpenArgument(const QString& Target)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // An existing file wins over a name that merely looks like a URL.
    if (scheme.match(Target).hasMatch() && !QFileInfo::exists(Target))
        return Target;
    return QDir::cleanPath(QDir::current().absoluteFilePath(Target));
}

IDesktopLauncher& Current()
{
    static XdgOpenLauncher system;
    QMutexLocker guard(&lock);
    return installed ? *installed : system;
}

void SetCurrent(IDesktopLauncher* Launcher)
{
    QMutexLocker guard(&lock);
    installed = Launcher;
}

} // namespace DesktopLauncher
