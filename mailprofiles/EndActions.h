#pragma once
// What an unattended run does when it is done: end the session (log off,
// shut down, restart) or put the computer to sleep, through logind (see
// platform/Session and platform/SystemSleep, whose recording stand-ins the
// tests install). Nothing here asks or shows anything; a refusal comes back
// as the text to report.
#include "BuConsts.h"

#include <QString>

// Logs off for dmLogOff, restarts for dmRestart and shuts down for every
// other mode but dmNone (dmPowerOff too). '' when the system accepted (or
// for dmNone), else the message: "  *** " and why.
QString EndSession(TDownMode Mode);
// Suspends (smStandby) or hibernates (smHibernate); '' or the message as
// above.
QString SuspendComputer(TSuspendMode Mode);
