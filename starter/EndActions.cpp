/*
 * Turns the words of the end and suspend options into modes and back, and carries out the chosen
 * action through the session and suspend calls of the platform. The two readers test the words in
 * a fixed order, so a prefix that fits several words takes the first; the two word functions write
 * the full word back. ExecuteShutdown and ExecuteSuspend return an empty string when the system
 * accepts the request. Otherwise they return a message from refused that names the command the
 * system did not accept.
 */
#include "EndActions.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "Session.h"
#include "StringUtils.h"
#include "WinApiUtils.h"
#include "WinExecute.h"
#include "WinUtils.h"

namespace {

// The reason code a planned shutdown carries; logind has none.
constexpr std::uint32_t PlannedReason = 0x80000000u;

// Nests two formats: the translated sentence with Command in it becomes the only argument of
// Pattern, and the whole message gets the "  *** " prefix.
QString refused(const QString& Pattern, const QString& Command)
{
    return QStringLiteral("  *** ")
        + TryFormat(Pattern, { TryFormat(Tr("The system did not accept \"%s\"."), { Command }) });
}

} // namespace

bool ReadEndMode(const QString& Value, TDownMode& Mode, bool& LockScreen)
{
    if (MatchOption(Value, QStringLiteral("shutdown")))
        Mode = dmShutdown;
    else if (MatchOption(Value, QStringLiteral("lockdown"))) {
        // Lockdown is not a mode of its own: it reads as a shutdown with LockScreen set, and every
        // other branch leaves LockScreen as the caller had it.
        Mode = dmShutdown;
        LockScreen = true;
    } else if (MatchOption(Value, QStringLiteral("logoff")))
        Mode = dmLogOff;
    else if (MatchOption(Value, QStringLiteral("restart")))
        Mode = dmRestart;
    else if (MatchOption(Value, QStringLiteral("poweroff")))
        Mode = dmPowerOff;
    else
        return false;
    return true;
}

bool ReadSuspendMode(const QString& Value, TSuspendMode& Mode)
{
    if (MatchOption(Value, QStringLiteral("standby")))
        Mode = smStandby;
    else if (MatchOption(Value, QStringLiteral("hibernate")))
        Mode = smHibernate;
    else
        return false;
    return true;
}

QString EndModeWord(TDownMode Mode)
{
    switch (Mode) {
    case dmShutdown:
        return QStringLiteral("shutdown");
    case dmLogOff:
        return QStringLiteral("logoff");
    case dmRestart:
        return QStringLiteral("restart");
    case dmPowerOff:
        return QStringLiteral("poweroff");
    default:
        // Any mode without a word of its own yields an empty string, which ReadEndMode never
        // accepts back.
        return QString();
    }
}

QString SuspendModeWord(TSuspendMode Mode)
{
    switch (Mode) {
    case smStandby:
        return QStringLiteral("standby");
    case smHibernate:
        return QStringLiteral("hibernate");
    default:
        return QString();
    }
}

QString ExecuteShutdown(TDownMode Mode)
{
    const QString pattern = Tr("Error on shutting down or logging off!\r\n%s");
    if (Mode == dmLogOff) {
        if (ExitWindowsWithPrompt(QString(), ewLogOff | ewForceIfHung, PlannedReason))
            return QString();
        // The session's log-off command is built only for the text of the message; the request
        // itself went through ExitWindowsWithPrompt.
        return refused(pattern, JoinCommandLine(Session::Command(saLogOff, false)));
    }
    // A power off is carried out as a shutdown, which logind powers off.
    const bool restart = Mode == dmRestart;
    if (ShutdownWithPrompt(QString(), restart, PlannedReason))
        return QString();
    // dmShutdown and dmPowerOff both arrive here with restart false, so both name the power-off
    // command when refused.
    return refused(pattern, JoinCommandLine(Session::Command(restart ? saReboot : saPowerOff, true)));
}

QString ExecuteSuspend(TSuspendMode Mode)
{
    const bool hibernate = Mode == smHibernate;
    // The message names the matching systemctl command, built here as plain text rather than
    // through Session::Command.
    if (SystemSuspend(hibernate, false, false))
        return QString();
    return refused(Tr("Error on suspending system!\r\n%s"),
        QStringLiteral("systemctl ") + (hibernate ? QStringLiteral("hibernate") : QStringLiteral("suspend")));
}

bool LockScreen()
{
    return Session::Current().Request(saLockScreen, false);
}
