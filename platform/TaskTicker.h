#pragma once
// The ticker that starts the task runner once a minute, and the autostart
// entry that lets it fire logon triggers. Where a systemd user manager runs,
// the ticker is a user timer (lorvansafe-tasks.timer, every minute, catching
// up a minute missed while the machine was off) and its service; elsewhere
// it is one line in a marked block of the user's crontab, whose other lines
// stay as they are. It is installed when the first task is registered and
// removed with the last one.
//
// Only the runner's installed path reaches these files, never a text a user
// gave. The service leaves alone what a task started without waiting
// (KillMode=process): a scheduled program that starts a backup and exits
// must not take the backup down with it.
//
// The commands (systemctl --user, crontab) go through a replaceable runner,
// so tests record them instead of changing the machine.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

namespace TaskTicker {

// Runs Program with Args, Input on its standard input; returns its exit code
// (-1 when it could not start) and what it wrote.
using Runner = std::function<int(const QString& Program, const QStringList& Args, const QByteArray& Input,
    QByteArray* Output, QByteArray* Errors)>;

class ScopedRunner {
public:
    explicit ScopedRunner(Runner R);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner&) = delete;
    ScopedRunner& operator=(const ScopedRunner&) = delete;

private:
    Runner FOld;
};

// The task runner program: lvtaskrunner beside the running program, as the
// programs are installed together.
QString RunnerProgram();
// Uses another runner program while the object lives (tests).
class ScopedRunnerProgram {
public:
    explicit ScopedRunnerProgram(const QString& Path);
    ~ScopedRunnerProgram();
    ScopedRunnerProgram(const ScopedRunnerProgram&) = delete;
    ScopedRunnerProgram& operator=(const ScopedRunnerProgram&) = delete;

private:
    QString FOld;
};

extern const char* const UnitName; // "lorvansafe-tasks"

// The files and texts the ticker consists of.
QString TimerFile();
QString ServiceFile();
QString AutostartFile();
QString TimerText();
// EINVAL (empty text) for a runner path that no unit can hold (a line break).
// A byte of the path that is not UTF-8 (see FileNames.h) is carried: the
// unit escapes it, the crontab gets it as it is (EncodeFileName of the
// block). A desktop entry is UTF-8 text and cannot name such a path: its
// text is empty then.
QString ServiceText(const QString& Runner);
QString CrontabBlock(const QString& Runner);
QString AutostartText(const QString& Runner);
// Crontab text without our block, and with it (replacing an old one). The
// other lines stay byte for byte, whatever their encoding or line ends; the
// block is the lines from our begin marker to our end marker, each on a line
// of its own. EBADMSG, and Result untouched, when a marker lacks its partner
// or blocks nest: such a crontab is not ours to rewrite.
int WithoutBlock(const QByteArray& Crontab, QByteArray& Result);
int WithBlock(const QByteArray& Crontab, const QString& Runner, QByteArray& Result);

// tsActive: something will start the runner: the user timer is active in
// a running user manager, or the crontab block is there and a cron daemon
// runs. tsRunnerMissing: the ticker is set up, but the runner it names is
// gone or not executable (the suite was moved or removed); installing
// repairs it. tsUnavailable: none is set up and none can be: no user
// manager answers and no crontab program runs. tsCronStopped: the crontab
// block is there, but no cron daemon runs to read it. tsNoUserManager: the
// user timer is there, but no user manager runs to fire it (and no crontab
// block does the work instead).
enum TTickerState {
    tsActive,
    tsNotInstalled,
    tsInactive,
    tsRunnerMissing,
    tsUnavailable,
    tsCronStopped,
    tsNoUserManager
};

// True when a systemd user manager answers.
bool SystemdAvailable();
// True when a cron daemon runs: a process of cron, crond, fcron or
// busybox's crond that is not a zombie is in the process table, or, where
// the table hides other users' processes, the pid file a daemon leaves
// names a process that lives.
bool CronDaemonRuns();
// Reads the process table and the pid files below Root instead of "/"
// while the object lives (tests).
class ScopedSystemRoot {
public:
    explicit ScopedSystemRoot(const QString& Root);
    ~ScopedSystemRoot();
    ScopedSystemRoot(const ScopedSystemRoot&) = delete;
    ScopedSystemRoot& operator=(const ScopedSystemRoot&) = delete;

private:
    QString FOld;
};
// Installs the ticker (systemd, else crontab) and the autostart entry; 0 or
// an errno value. Installing again repairs what is missing. A runner no
// autostart entry can name gets none (EILSEQ once the ticker is in place).
int Install();
// Removes the ticker and the autostart entry.
int Remove();
// Whether the ticker will start the runner.
TTickerState State();
// Whether the installed ticker (the user timer's service, else the crontab
// block) and the autostart entry both start Runner: a registration from
// another copy of the programs moves them to its own runner.
bool NamesRunner(const QString& Runner);

// A user timer stops with the user's manager at logout, unless logind keeps
// the manager running for the user (lingering); cron needs no such thing.
// True when the installed ticker is the user timer.
bool OnSystemd();
// lsUnknown: logind did not answer (none runs, or it does not know us).
enum TLingerState { lsOn, lsOff, lsUnknown };
TLingerState Lingering();
// Lets the user's manager, and so the timer, run without a login, as
// `loginctl enable-linger` does for oneself; asks nobody for a password.
// 0 when lingering is on (already, or now), EPERM when logind refused it,
// ENOENT when there is no logind to ask. When it was off and is turned on
// here, LingerMarkFile remembers it.
int EnableLinger();
// The file that remembers that EnableLinger turned lingering on (in the
// suite's folder below XDG_STATE_HOME).
QString LingerMarkFile();
// Turns lingering off again when EnableLinger turned it on, for when no
// task needs it any more; lingering the user had on before is left alone.
// 0 when it is off or was not ours; EPERM or ENOENT as EnableLinger, the
// mark then kept for the next try.
int ReleaseLinger();

} // namespace TaskTicker
