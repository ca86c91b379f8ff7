#include "EndActions.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "WinApiUtils.h"
#include "WinUtils.h"

#include <cstdint>

namespace {

// The planned-shutdown reason; logind keeps no reasons, the call takes it.
constexpr std::uint32_t ReasonPlanned = 0x80000000;

// The calls only tell that the system refused; the session manager or
// polkit have the details in the system log.
QString refused()
{
    return Tr("The system refused the request (see the system log).");
}

} // namespace

QString EndSession(TDownMode Mode)
{
    if (Mode == dmNone)
        return QString();
    const bool done = Mode == dmLogOff
        ? ExitWindowsWithPrompt(QString(), ewLogOff | ewForceIfHung, ReasonPlanned)
        : ShutdownWithPrompt(QString(), Mode == dmRestart, ReasonPlanned);
    if (done)
        return QString();
    return QStringLiteral("  *** ")
        + TryFormat(Tr("Error on shutting down or logging off!\r\n%s"), { refused() });
}

QString SuspendComputer(TSuspendMode Mode)
{
    if (Mode == smNone)
        return QString();
    if (SystemSuspend(Mode == smHibernate, false, false))
        return QString();
    return QStringLiteral("  *** ") + TryFormat(Tr("Error on suspending system!\r\n%s"), { refused() });
}
