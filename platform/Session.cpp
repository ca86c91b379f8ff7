/*
 * Turns a session action into a loginctl or systemctl argument vector and runs it as a child
 * process, unless another control has been installed. Current returns the installed control or a
 * static logind one; SetCurrent only swaps a pointer it never owns. Request counts a request as
 * accepted only after a normal exit with code 0.
 */
#include "Session.h"

#include "ProcessSpawn.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

ISessionControl* installedControl = nullptr;

QString ownSession()
{
    const QString id = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_SESSION_ID"));
    // An unset or empty XDG_SESSION_ID falls back to "self", the caller's own session.
    return id.isEmpty() ? QStringLiteral("self") : id;
}

} // namespace

QStringList Session::Command(TSessionAction Action, bool Force)
{
    QStringList cmd;
    switch (Action) {
    case saLogOff:
        // Log off and lock return here, so Force never adds --ignore-inhibitors to them.
        return { QStringLiteral("loginctl"), QStringLiteral("terminate-session"), ownSession() };
    case saLockScreen:
        return { QStringLiteral("loginctl"), QStringLiteral("lock-session"), ownSession() };
    case saPowerOff:
        cmd = { QStringLiteral("systemctl"), QStringLiteral("poweroff") };
        break;
    case saReboot:
        cmd = { QStringLiteral("systemctl"), QStringLiteral("reboot") };
        break;
    }
    if (Force)
        cmd << QStringLiteral("--ignore-inhibitors");
    return cmd;
}

ISessionControl& Session::Current()
{
    static TLogindSessionControl system;
    return installedControl ? *installedControl : system;
}

void Session::SetCurrent(ISessionControl* Control)
{
    installedControl = Control;
}

bool TLogindSessionControl::Request(TSessionAction Action, bool Force)
{
    const QStringList cmd = Session::Command(Action, Force);
    ProcessSpawn::TProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(cmd.first(), cmd.mid(1));
    if (!p.waitForStarted(10000))
        return false;
    // polkit may ask the user for a password; give them time.
    if (!p.waitForFinished(120000)) {
        // The short wait after kill lets the child end before p is destroyed.
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
