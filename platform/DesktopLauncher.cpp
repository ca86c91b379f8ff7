#include "DesktopLauncher.h"

#include "FileNames.h"
#include "ProcessSpawn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits for one xdg-open in the event loop through its process descriptor.
// xdg-open may run the browser itself and end only when it closes; the
// program may end first, and the opener then simply runs on.
void watchOpener(pid_t Pid, int PidFd, std::function<void()> Failed)
{
    auto* notifier = new QSocketNotifier(PidFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, Pid, PidFd, Failed]() {
        int status = 0;
        const pid_t r = ::waitpid(Pid, &status, WNOHANG);
        if (r == 0)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(PidFd);
        // A child reaped elsewhere (r == -1) tells nothing about its end.
        if (r == Pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && Failed)
            Failed();
    });
}

class XdgOpenLauncher : public IDesktopLauncher {
public:
    bool Open(const QString& Target) override
    {
        if (Target.isEmpty())
            return false;
        // The opener (and the program it runs) outlives us, in a session
        // of its own.
        ProcessSpawn::TSpawnOptions options;
        options.NewSession = true;
        options.Detached = true;
        pid_t pid = 0;
        int pidFd = -1;
        return ProcessSpawn::Start(
                   { QStringLiteral("xdg-open"), DesktopLauncher::OpenArgument(Target) }, options, pid, pidFd)
            == 0;
    }

    bool OpenChecked(const QString& Target, std::function<void()> Failed) override
    {
        if (Target.isEmpty())
            return false;
        QCoreApplication* app = QCoreApplication::instance();
        // Without an event loop of this thread to report to, as Open.
        if (!app || app->thread() != QThread::currentThread())
            return Open(Target);
        pid_t pid = 0;
        int pidFd = -1;
        // The opener (and the program it runs) outlives us: a session of
        // its own, as the unchecked start gets one.
        ProcessSpawn::TSpawnOptions options;
        options.NewSession = true;
        if (ProcessSpawn::Start(
                { QStringLiteral("xdg-open"), DesktopLauncher::OpenArgument(Target) }, options, pid, pidFd)
            != 0)
            return false;
        if (pidFd >= 0) {
            watchOpener(pid, pidFd, std::move(Failed));
            return true;
        }
        // A kernel without process descriptors: the end is not reported,
        // and a thread of its own reaps the opener.
        std::thread([pid]() {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
        return true;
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
    if (scheme.match(Target).hasMatch() && !NameExists(Target))
        return Target;
    return AbsoluteName(Target);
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
