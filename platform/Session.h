#pragma once
// Ending the desktop session (power off, restart, log off) and locking
// its screen through
// systemd-logind; suspend and hibernate are SystemSleep's. The programs ask
// the current session control; tests install a recording one, so no test can
// power off or log off the machine.
#include <QString>
#include <QStringList>

enum TSessionAction { saPowerOff, saReboot, saLogOff, saLockScreen };

class ISessionControl {
public:
    virtual ~ISessionControl() = default;
    // Asks the system for Action; true when the request was accepted. Force
    // overrides inhibitor locks that applications hold.
    virtual bool Request(TSessionAction Action, bool Force) = 0;
};

namespace Session {

// The argument vector that asks logind for Action: systemctl to power off or
// restart, loginctl to end or lock the session of this process ($XDG_SESSION_ID,
// else the caller's own session).
QStringList Command(TSessionAction Action, bool Force);

// The control in force: the one installed with SetCurrent, else the one
// that runs Command.
ISessionControl& Current();
// Installs Control (not owned); nullptr restores the system control.
void SetCurrent(ISessionControl* Control);

} // namespace Session

// Starts the command of an action from an argument vector (no shell) and
// waits for it; accepted when it exits with 0.
class TLogindSessionControl : public ISessionControl {
public:
    bool Request(TSessionAction Action, bool Force) override;
};
