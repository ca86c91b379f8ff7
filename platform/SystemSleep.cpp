/*
 * Suspends or hibernates by running systemctl through a replaceable runner; ScopedRunner swaps the
 * runner under the same lock and puts the previous one back when it is destroyed.
 */
#include "SystemSleep.h"

#include "ProcessSpawn.h"

#include <QMutex>
#include <QProcess>

namespace SystemSleep {

namespace {

int runCommand(const QString& program, const QStringList& args)
{
    ProcessSpawn::TProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    // systemctl returns once logind has taken the request.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    // A process that crashed or was killed counts as -1, so Sleep reports failure.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QMutex lock;
Runner current = runCommand;

} // namespace

bool Sleep(bool Hibernate, bool IgnoreInhibitors)
{
    QStringList args { Hibernate ? QStringLiteral("hibernate") : QStringLiteral("suspend") };
    if (IgnoreInhibitors)
        args << QStringLiteral("--ignore-inhibitors");
    Runner run;
    {
        QMutexLocker guard(&lock);
        // The runner is copied under the lock and called outside it, so swapping runners is not
        // held up by a slow systemctl.
        run = current;
    }
    return run(QStringLiteral("systemctl"), args) == 0;
}

ScopedRunner::ScopedRunner(Runner runner)
{
    QMutexLocker guard(&lock);
    FOld = current;
    current = std::move(runner);
}

ScopedRunner::~ScopedRunner()
{
    QMutexLocker guard(&lock);
    current = FOld;
}

} // namespace SystemSleep
