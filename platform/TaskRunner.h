#pragma once
// What the task runner does: each tick (once a minute) it starts the tasks
// whose triggers fell due since the last tick, makes up missed starts of the
// tasks that ask for it and counts them for the others; at logon it starts
// the logon triggers; on request it starts one task now. Every start is
// watched by a process of its own, so the tick is over at once while the
// watcher applies the multiple-instance policy, the time limits and the
// power condition, and records the result.
//
// The moment of a tick, the suspended time, the boot and the power and
// network folders come from TRunnerEnvironment, which tests fill themselves.
#include <QString>

#include <cstdint>
#include <ctime>

namespace TaskRunner {

struct TRunnerEnvironment {
    std::time_t Now = 0;
    // Seconds the system spent suspended since boot; a growth between two
    // ticks is a resume.
    std::int64_t Suspended = 0;
    QString BootId;
    QString PowerSupplyFolder = QStringLiteral("/sys/class/power_supply");
    QString NetFolder = QStringLiteral("/sys/class/net");
    // Where logind makes each user's runtime folder (BASE/UID).
    QString RuntimeBase = QStringLiteral("/run/user");
    // Watch each start in this process and return when it is over (tests).
    bool Foreground = false;
};

// The running system, with the overrides that tests set:
// LV_TASK_TEST_NOW (seconds since 1970), LV_TASK_TEST_SUSPENDED,
// LV_TASK_TEST_BOOT_ID, LV_TASK_TEST_POWER, LV_TASK_TEST_NET and
// LV_TASK_TEST_RUNTIME_BASE (folders), LV_TASK_TEST_FOREGROUND=1.
TRunnerEnvironment SystemEnvironment();

// A start is on time while it is no more than this late; an older one was
// missed (the machine was off or asleep, or no tick came).
constexpr std::time_t OnTimeSlack = 120;
// The longest a tick leaves the following ones to the quiet answer: the next
// due start stored is never later than this after the tick.
constexpr std::time_t MaxQuietSpan = 86400;

// The modes of the runner program; results are 0 or errno values.
int Tick(const TRunnerEnvironment& Env);
int Logon(const TRunnerEnvironment& Env);
// Starts the task TaskPath ("\FOLDER\TASK") now. With Wait, what the task
// prints goes to the standard error too, and the result is the task's
// status: its exit code (128 + SIGTERM when it was stopped, the error
// number when its program could not be started), NotStartedStatus when its
// conditions or another instance held it back, an error number when its
// result could not be recorded. Without Wait it is 0 once the start is
// handed to its watcher. The runner's own failures (no such task, a
// definition refused) are error numbers; each failure is said in one line
// on the standard error that names the task.
int RunNow(const QString& TaskPath, const TRunnerEnvironment& Env, bool Wait);
// A start on request that was held back (EX_TEMPFAIL: try again later).
constexpr int NotStartedStatus = 75;

// True when the computer runs on mains power (or has no battery at all).
bool OnAcPower(const QString& PowerSupplyFolder);
// True when a network interface other than loopback is up.
bool NetworkAvailable(const QString& NetFolder);
// The runtime folder a task gets when the runner has none (cron never sets
// XDG_RUNTIME_DIR): RuntimeBase/UID when that is a folder of this user that
// only the user may enter (mode 0700, no link), else ''.
QString UserRuntimeFolder(const QString& RuntimeBase);

} // namespace TaskRunner
