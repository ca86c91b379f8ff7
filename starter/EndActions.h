#pragma once
// What an unattended run does at its end: the words of the options "end" and
// "suspend" that choose it, and the action itself, through the session and
// sleep layers of the platform (logind). LvStarter and LvMailSafe share them,
// and so do the command lines their shortcut dialogs write: a word written
// for a mode reads back as that mode.
#include "BuConsts.h"

#include <QString>

// The value of "-end:WORD", tested as an abbreviation (any prefix, letter
// case ignored; an empty word matches the first) against "shutdown",
// "lockdown" (a shutdown that also locks the screen first), "logoff",
// "restart" and "poweroff", in this order: "l" and "lo" are lockdown, "log"
// is log off. False, and Mode and LockScreen unchanged, for another word.
bool ReadEndMode(const QString& Value, TDownMode& Mode, bool& LockScreen);
// The value of "-suspend:WORD": "standby", then "hibernate".
bool ReadSuspendMode(const QString& Value, TSuspendMode& Mode);
// The word written for a mode ("shutdown", "logoff", "restart",
// "poweroff"; "standby", "hibernate"); '' for the others.
QString EndModeWord(TDownMode Mode);
QString SuspendModeWord(TSuspendMode Mode);

// Log off (dmLogOff) or power off, restart (dmShutdown, dmPowerOff,
// dmRestart) at once, without a question. '' when the system accepted the
// request, else the message to show ("  *** " and why).
QString ExecuteShutdown(TDownMode Mode);
// Standby or hibernate; '' when accepted, else the message to show.
QString ExecuteSuspend(TSuspendMode Mode);
// Locks the screen of the session; false when the system refused.
bool LockScreen();
