/*
 * Runs backup groups by starting the main backup program under the group's account, either once
 * with all checked task files or once per task in parallel, and waits for those processes while
 * the event loop keeps running. IStarterHost supplies the default ways to ask for passwords, show
 * errors, start processes, list desktop windows and read stop signals; TStarterRun goes through it
 * for all of these. TStarterRun builds the command lines, gets the group's password, starts and
 * polls the processes and turns their results into codes. It collects log lines in LogList, which
 * WriteLogLines appends to LogFile. A logon refused for an account and password is remembered
 * until NewRun, so that pair is not tried again. TerminatePrograms sends SIGTERM to the programs
 * behind the desktop windows, except this process, its ancestors, init and session leaders.
 */
#include "StarterRun.h"

#include "DialogService.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ProcessSpawn.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "ShowMessageDlg.h"
#include "StarterLog.h"
#include "StopSignals.h"
#include "StringUtils.h"
#include "UserLogon.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>

#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Prefixes of the log lines for progress, a group, a task detail and an error; all four are six
// characters wide, so the texts after them line up.
const char* const LogProgress = "  ==> ";
const char* const LogGroup = "  ->  ";
const char* const LogTask = "      ";
const char* const LogError = "  *** ";

namespace {

QString latin(const char* S)
{
    return QString::fromLatin1(S);
}

// Status window modes and the word of the main program's "-prompt:".
QString statusWord(int Status)
{
    // Status 1 and any value outside 0 to 4 give "delay"; BuildCommandLine passes the wait time
    // only for statuses 1 and 3.
    switch (Status) {
    case 0:
        return QStringLiteral("quiet");
    case 2:
        return QStringLiteral("wait");
    case 3:
        return QStringLiteral("error");
    case 4:
        return QStringLiteral("silent");
    default:
        return QStringLiteral("delay");
    }
}

QString taskLine(const QString& FileName)
{
    // A detail line: the task indentation, the translated label and the file name made safe for
    // the log.
    return latin(LogTask) + Tr("Backup task") + QStringLiteral(": ") + LogSafeText(FileName);
}

// A process we may signal is one that runs under our own user.
bool ownedByUs(qint64 Pid)
{
    // A process that is gone makes stat of its /proc directory fail, so it counts as not ours.
    struct stat st { };
    const QByteArray proc = "/proc/" + QByteArray::number(Pid);
    return ::stat(proc.constData(), &st) == 0 && st.st_uid == ::getuid();
}

qint64 parentOf(qint64 Pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const QByteArray stat = f.readAll();
    // For "1234 (my prog) S 1 ..." the last ')' closes the name; the text two characters after it
    // is "S 1 ...", so field 0 is the state and field 1 is the parent's number, here 1. An
    // unreadable or short file gives 0, which ends IsSelfOrAncestor's walk.
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

int pidFdSignal(int PidFd, int Signal)
{
#ifdef SYS_pidfd_send_signal
    // The signal goes to the process the descriptor holds; a build without this system call number
    // fails with ENOSYS, which TerminatePrograms logs.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

QString errnoText(int Err)
{
    return SystemErrorMessage(Err);
}

} // namespace

// ---- IStarterHost ---------------------------------------------------------

bool IStarterHost::QueryPassword(const QString& Title, const QString& Prompt, QString& Pwd)
{
    // Only OK counts as an answer; any other result leaves the caller without a password.
    return InputPassword(Title, Prompt, false, Pwd) == mrOk;
}

void IStarterHost::ShowError(const QString& Text)
{
    ErrorDialog(Text);
}

int IStarterHost::SelectEndAction(
    const QString& Title, const QString& Caption, const QStringList& Buttons, const QString& Option)
{
    return ShowSelectDialog(Title, Caption, mtConfirmation, fsBold, Buttons, Option, 200, -1, QString());
}

TProcessHandle IStarterHost::StartAsUser(const QString& User, const QString& Domain, const QString& Password,
    const QStringList& Args, bool OwnSession)
{
    return StartProcessAsUser(User, Domain, Password, Args, QString(), OwnSession);
}

namespace {

// Set through SetWindowLister; while it is unset ListWindows returns ENOSYS, which
// TerminatePrograms logs as an error.
TWindowLister windowLister = nullptr;

} // namespace

void SetWindowLister(TWindowLister Lister)
{
    windowLister = Lister;
}

int IStarterHost::ListWindows(QList<TDesktopWindow>& Windows)
{
    // Cleared first, so a missing or failing lister leaves no windows from an earlier call.
    Windows.clear();
    return windowLister ? windowLister(Windows) : ENOSYS;
}

void IStarterHost::ProcessMessages()
{
    // Without an application object there is no event loop to serve, so nothing happens.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

int IStarterHost::StopSignal()
{
    return StopSignals::Received();
}

int IStarterHost::StopCount()
{
    return StopSignals::Count();
}

QDateTime IStarterHost::Now()
{
    return QDateTime::currentDateTime();
}

// ---- Results --------------------------------------------------------------

int WaitResultCode(std::uint32_t Result, QString& ErrorText)
{
    // 0 is success. With ExitCodeFlag set, only the low byte is the program's exit code: the flag
    // with 0x104 gives code 4 with its text, the flag with 0x100 gives success. Any other value is
    // read as a system error number and gives rsWaitFailed.
    if (Result == 0)
        return rsSuccess;
    if (Result & ExitCodeFlag) {
        const int code = static_cast<int>(Result & 0xFF);
        // Only the low byte counts, as it always did.
        if (code == 0)
            return rsSuccess;
        ErrorText = TryFormat(Tr("Error reported by Lorvan Safekeep: %s"), { TaskExitText(code) });
        return code;
    }
    ErrorText = TryFormat(
        Tr("Error on executing Lorvan Safekeep: %s"), { SystemErrorMessage(static_cast<int>(Result)) });
    return rsWaitFailed;
}

// ---- TStarterRun ----------------------------------------------------------

TStarterRun::TStarterRun(IStarterHost& Host)
    : FHost(Host)
{
}

QStringList TStarterRun::BuildCommandLine(const TTaskProperties& Group) const
{
    // The program path comes first, then the options in a fixed order; force and noaction always
    // end the list, before any task files the callers append.
    QStringList args { LvPath, OptionValueArg(QStringLiteral("startapp"), QStringLiteral("lvstarter")),
        OptionValueArg(QStringLiteral("prompt"), statusWord(Group.Status)) };
    if (!AIniPath.isEmpty())
        args << OptionValueArg(QStringLiteral("ini"), AIniPath);
    if (!Group.AltLogDir.isEmpty())
        args << OptionValueArg(QStringLiteral("logdir"), Group.AltLogDir);
    if (Group.NoSplash)
        args << OptionArg(QStringLiteral("hide"));
    if (!Group.PlaySound)
        args << OptionArg(QStringLiteral("nosound"));
    if (Group.RunAs)
        args << OptionArg(QStringLiteral("elevate"));
    if (Group.Status == 1 || Group.Status == 3)
        args << OptionValueArg(QStringLiteral("wait"), QString::number(Group.Delay));
    args << OptionArg(QStringLiteral("force")) << OptionArg(QStringLiteral("noaction"));
    return args;
}

// Example: StartDelay 30 for the task at I = 2 gives a delay of 60 and instance 3; the task at 0
// gets no delay. The product is formed in 64 bits before the clamp.
QStringList TStarterRun::ParallelCommandLine(const TTaskProperties& Group, int I) const
{
    QStringList args = BuildCommandLine(Group);
    // Positions count the unchecked tasks too, so a task keeps its delay and
    // instance number whichever others run.
    // A hand-edited delay may be huge: a later task's delay stops at the
    // largest the main program reads instead of overflowing.
    if (Group.StartDelay > 0 && I > 0) {
        const std::int64_t delay = std::min<std::int64_t>(
            static_cast<std::int64_t>(I) * Group.StartDelay, std::numeric_limits<std::int32_t>::max());
        args << OptionValueArg(QStringLiteral("delay"), QString::number(delay));
    }
    args << OptionValueArg(QStringLiteral("xinst"), QString::number(I + 1));
    args << Group.Tasks[I].FileName;
    return args;
}

void TStarterRun::reportError(const QString& Text, bool Interactive)
{
    // Interactive errors are shown at once; in a batch run they become error lines in LogList and
    // are counted in ErrCount.
    if (Interactive)
        FHost.ShowError(Text);
    else {
        LogList << latin(LogError) + Text;
        ++ErrCount;
    }
}

bool TStarterRun::shown(int Result, const TTaskProperties& Group, bool Interactive) const
{
    // With a status window that waits or shows errors itself, the main
    // program has already told the user about errors during the backup.
    return Result > 0 && !(Interactive && Result == 4 && Group.Status >= 2);
}

// Returns 1 with Pwd set, 0 when the user cancels the prompt, -1 in a batch run that is not
// interactive. An empty fixed password falls through to the prompt like a prompting group.
int TStarterRun::groupPassword(const TTaskProperties& Group, bool Interactive, QString& Pwd)
{
    if (!Group.PwdPrompt && !Group.Pwd.isEmpty()) {
        Pwd = Group.Pwd;
        return 1;
    }
    if (IsBatch && !Interactive)
        return -1;
    const QString prompt
        = TryFormat(Tr("Enter the password for user \"%s\"\r\nto start the the backups of group \"%s\""),
            { Group.User, Group.Desc });
    return FHost.QueryPassword(Caption, prompt, Pwd) ? 1 : 0;
}

// Returns false only when the user cancels the password prompt; every other case, errors included,
// returns true.
bool TStarterRun::RunGroup(const TTaskProperties& Group, bool Interactive)
{
    if (Group.Tasks.isEmpty()) {
        reportError(Tr("No backup tasks specified!"), Interactive);
        return true;
    }
    QString pwd;
    switch (groupPassword(Group, Interactive, pwd)) {
    case 0:
        return false;
    case -1:
        // Nobody can answer the prompt: this group is left out, the others run.
        reportError(TryFormat(Tr("The password for user \"%s\" must be entered, which a batch run cannot do"),
                        { LogSafeText(Group.User) }),
            Interactive);
        return true;
    default:
        break;
    }

    // A task whose file is missing (a drive not plugged in) is reported and
    // left out; the others run.
    QList<bool> present;
    for (const TTaskEntry& t : Group.Tasks) {
        // An unchecked task counts as present, so present has one entry per task with the same
        // index as Tasks.
        present << (!t.Checked || IsFileName(t.FileName));
        if (!present.last())
            reportError(TaskExitText(1) + QStringLiteral(" - ") + Tr("Backup task") + QStringLiteral(": ")
                    + LogSafeText(t.FileName),
                Interactive);
    }

    const QStringList base = BuildCommandLine(Group);
    if (!Group.ParProc) {
        QStringList args = base;
        for (int i = 0; i < Group.Tasks.size(); ++i) {
            const TTaskEntry& t = Group.Tasks[i];
            if (t.Checked && present[i]) {
                args << t.FileName;
                if (!Interactive)
                    LogList << taskLine(t.FileName);
            }
        }
        // When every checked task is missing, nothing is started.
        if (args.size() == base.size() && present.contains(false))
            return true;
        // A stop already received before the start means no program is started.
        if (FHost.StopSignal() != 0)
            return true;
        // A run that breaks off while it waits leaves a log that says so.
        WriteLogLines(true);
        QString error;
        const int r = StartAndWait(Group.User, pwd, args, error);
        // Once a stop signal has been received, the run's error is not reported.
        if (r != rsSuccess && shown(r, Group, Interactive) && FHost.StopSignal() == 0)
            reportError(error, Interactive);
        return true;
    }

    // One slot per task, indexed like Tasks; a task not started keeps an invalid handle, which the
    // polling loop skips.
    std::vector<TProcessHandle> processes(static_cast<size_t>(Group.Tasks.size()));
    // A stop signal ends this loop, so the remaining tasks are never started.
    for (int i = 0; i < Group.Tasks.size() && FHost.StopSignal() == 0; ++i) {
        if (!Group.Tasks[i].Checked || !present[i])
            continue;
        if (!Interactive)
            LogList << taskLine(Group.Tasks[i].FileName);
        WriteLogLines(true);
        QString error;
        if (!StartAsUser(
                Group.User, pwd, ParallelCommandLine(Group, i), error, processes[static_cast<size_t>(i)]))
            reportError(error + QStringLiteral(" - ") + Tr("Backup task") + QStringLiteral(": ")
                    + LogSafeText(Group.Tasks[i].FileName),
                Interactive);
        // Lets the form serve its events between starts.
        FHost.ProcessMessages();
    }
    bool running = true;
    // Each pass polls every valid handle for up to 100 ms, writes new log lines without forcing,
    // and the loop ends when none reported rsRunning.
    while (running) {
        // A stop ends them all at once, each given the same time to end.
        if (const int sig = FHost.StopSignal(); sig != 0) {
            std::vector<TProcessHandle*> waited;
            for (TProcessHandle& p : processes)
                waited.push_back(&p);
            StopProcesses(waited, sig);
            break;
        }
        running = false;
        for (int i = 0; i < Group.Tasks.size(); ++i) {
            TProcessHandle& p = processes[static_cast<size_t>(i)];
            if (!p.IsValid())
                continue;
            QString error;
            const int r = PollProcess(p, error);
            if (r == rsRunning) {
                running = true;
                continue;
            }
            // A finished handle is reset, so later passes skip it.
            p = TProcessHandle();
            if (r > 0 && shown(r, Group, Interactive))
                reportError(error + QStringLiteral(" - ") + Tr("Backup task") + QStringLiteral(": ")
                        + LogSafeText(Group.Tasks[i].FileName),
                    Interactive);
        }
        WriteLogLines(false);
        FHost.ProcessMessages();
    }
    return true;
}

std::function<bool()> TStarterRun::StopFromNow() const
{
    IStarterHost* host = &FHost;
    // The signal and count are taken when this is called. The function is true when a signal
    // arrives while none was pending then, or when the count has changed. With SIGTERM already
    // pending at that moment, only a further signal makes it true.
    return [host, signal = FHost.StopSignal(), count = FHost.StopCount()] {
        return (signal == 0 && host->StopSignal() != 0) || host->StopCount() != count;
    };
}

void TStarterRun::WriteLogLines(bool Force)
{
    if (LogFile == nullptr)
        return;
    // LogWritten counts the lines of LogList already in the file, so each call appends only the
    // newer ones, each marked with LogMark.
    for (; LogWritten < LogList.size(); ++LogWritten)
        LogFile->Add(StarterLogBytes({ LogList[LogWritten] }, LogMark));
    LogFile->Flush(Force);
}

void TStarterRun::NewRun()
{
    // Refusals are forgotten, so a new run tries each logon again.
    FRefusedLogons.clear();
}

QByteArray TStarterRun::LogonKey(const QString& Name, const QString& Domain)
{
    // "me", ".\me" and "HOST\me" are one account: the one the system
    // names.
    const QString account = LogonAccountName(Name, Domain);
    UserLogon::TAccount a;
    // A known account gives "uid:name", so different spellings of one account share a key; an
    // unknown one gives the account name as UTF-8.
    if (UserLogon::FindAccount(account, a))
        return QByteArray::number(a.Uid) + ':' + a.Name.toUtf8();
    return account.toUtf8();
}

void TStarterRun::EditTask(const TTaskProperties& Group, int TaskIndex)
{
    // An edit is a run of its own.
    NewRun();
    if (Group.Tasks.isEmpty()) {
        FHost.ShowError(Tr("No backup tasks specified!"));
        return;
    }
    // An index outside the list falls back to the first task.
    const int i = TaskIndex >= 0 && TaskIndex < Group.Tasks.size() ? TaskIndex : 0;
    const QString file = Group.Tasks[i].FileName;
    QStringList args { LvPath, OptionValueArg(QStringLiteral("startapp"), QStringLiteral("lvstarter")) };
    if (!Group.AltLogDir.isEmpty())
        args << OptionValueArg(QStringLiteral("logdir"), Group.AltLogDir);
    args << file << OptionArg(QStringLiteral("edit"));
    // Unlike groupPassword, any stored password is used here, prompting or not; only an empty one
    // asks.
    QString pwd = Group.Pwd;
    if (pwd.isEmpty()) {
        const QString prompt
            = TryFormat(Tr("Enter the password for user \"%s\"\r\nto start the backup task \"%s\""),
                { Group.User, QFileInfo(file).fileName() });
        if (!FHost.QueryPassword(Caption, prompt, pwd))
            return;
    }
    QString error;
    if (StartAndWait(Group.User, pwd, args, error) != rsSuccess)
        FHost.ShowError(error);
}

void SplitAccount(const QString& User, QString& Name, QString& Domain)
{
    // Splits at the first backslash: "DOM\me" gives Domain "DOM" and Name "me"; "me" gives an
    // empty Domain.
    const qsizetype p = User.indexOf(u'\\');
    Domain = p >= 0 ? User.left(p) : QString();
    Name = p >= 0 ? User.mid(p + 1) : User;
}

bool TStarterRun::StartAsUser(const QString& User, const QString& Password, const QStringList& Args,
    QString& ErrorText, TProcessHandle& Process)
{
    QString name, domain;
    SplitAccount(User, name, domain);
    QByteArray pwd = Password.toUtf8();
    // The key is the logon key, a NUL and the SHA-256 of the password, so a refused account and
    // password pair fails at once until NewRun, while another password is tried. The UTF-8 copy of
    // the password is overwritten right after hashing.
    const QByteArray logon
        = LogonKey(name, domain) + '\0' + QCryptographicHash::hash(pwd, QCryptographicHash::Sha256);
    pwd.fill('\0');
    if (const auto it = FRefusedLogons.constFind(logon); it != FRefusedLogons.constEnd()) {
        ErrorText = it.value();
        Process = TProcessHandle();
        return false;
    }
    try {
        Process = FHost.StartAsUser(name, domain, Password, Args, false);
        return true;
    } catch (const EProcessError& e) {
        ErrorText = TryFormat(Tr("Error on starting Lorvan Safekeep: %s"), { ExceptionMessage(e) });
        // Only refused logons are remembered; other start errors are tried again next time.
        if (e.LogonRefused())
            FRefusedLogons.insert(logon, ErrorText);
        Process = TProcessHandle();
        return false;
    }
}

int TStarterRun::PollProcess(TProcessHandle& Process, QString& ErrorText)
{
    // Waits at most 100 ms; the timeout means the process is still running.
    const std::uint32_t r = WaitForProcess(Process, 100, false);
    if (r == WaitTimeoutResult)
        return rsRunning;
    return WaitResultCode(r, ErrorText);
}

int TStarterRun::StartAndWait(
    const QString& User, const QString& Password, const QStringList& Args, QString& ErrorText)
{
    TProcessHandle p;
    // A failed start returns rsStartFailed with ErrorText already set by StartAsUser.
    if (!StartAsUser(User, Password, Args, ErrorText, p))
        return rsStartFailed;
    // A program under another account runs in a session of its own,
    // which no stop of our process group reaches: it is passed on.
    return WaitResultCode(WaitForProcessStoppable(
                              p, [this] { return FHost.StopSignal(); }, [this] { FHost.ProcessMessages(); }),
        ErrorText);
}

void TStarterRun::addError(const QString& Text, const QString& Detail)
{
    // Two log lines, the error and its indented detail, count as one error.
    LogList << latin(LogError) + Text << latin(LogTask) + Detail;
    ++ErrCount;
}

bool IsSelfOrAncestor(qint64 Pid)
{
    // Walks from this process up through the parents until parentOf returns 0, which happens past
    // init or when a /proc file cannot be read.
    for (qint64 p = QCoreApplication::applicationPid(); p > 0; p = parentOf(p))
        if (p == Pid)
            return true;
    return false;
}

void TStarterRun::TerminatePrograms()
{
    QList<TDesktopWindow> windows;
    const int err = FHost.ListWindows(windows);
    // ENOTSUP is logged as the Wayland case and nothing is terminated; any other error is logged
    // with its system text.
    if (err == ENOTSUP) {
        LogList << latin(LogError) + Tr("Terminating programs is not supported in a Wayland session");
        ++ErrCount;
        return;
    }
    if (err != 0) {
        addError(Tr("The list of windows is not available:"), errnoText(err));
        return;
    }
    std::set<qint64> done;
    for (const TDesktopWindow& w : windows) {
        // Skips processes already handled and this process's own chain, whose ending would end the
        // starter itself.
        if (done.count(w.Pid) || (w.Pid > 0 && IsSelfOrAncestor(w.Pid)))
            continue;
        const QString failed = TryFormat(Tr("Terminating of \"%s\" failed:"), { w.Title });
        if (w.Pid <= 0) {
            // A server in another process namespace gives numbers that could
            // name any process here: the window is not ended, and says why.
            addError(failed,
                w.Foreign ? Tr("The window's process is not known here: the display server runs in another "
                               "process namespace")
                          : errnoText(ESRCH));
            continue;
        }
        // Each process at most once, however many windows it has.
        done.insert(w.Pid);
        // init and session leaders (a login, a display manager's session)
        // would take the whole session with them.
        if (w.Pid == 1 || ::getsid(static_cast<pid_t>(w.Pid)) == static_cast<pid_t>(w.Pid)) {
            addError(failed, errnoText(EPERM));
            continue;
        }
        // The descriptor holds on to this very process, so a number that
        // passes to another process meanwhile is never signalled.
        const int fd = ProcessSpawn::OpenPidFd(static_cast<pid_t>(w.Pid));
        if (fd < 0) {
            // The errno of the failed open is logged, for example when the process has already
            // ended.
            addError(failed, errnoText(errno));
            continue;
        }
        // Processes of other users are not signalled; the descriptor is closed before going on.
        if (!ownedByUs(w.Pid)) {
            ::close(fd);
            addError(failed, errnoText(EPERM));
            continue;
        }
        // The program's name as its bytes are (QFileInfo would replace a byte
        // that is not UTF-8); the log shows it safe.
        char exe[4096];
        const ssize_t len = ::readlink(
            QByteArray("/proc/" + QByteArray::number(w.Pid) + "/exe").constData(), exe, sizeof exe);
        QString name
            = len > 0 && len < ssize_t(sizeof exe) ? DecodeFileName(QByteArray(exe, len)) : QString();
        if (name.isEmpty())
            name = w.Title;
        const int r = pidFdSignal(fd, SIGTERM);
        // errno is saved before close can change it.
        const int sigErr = errno;
        ::close(fd);
        if (r != 0)
            addError(TryFormat(Tr("Terminating of \"%s\" failed:"), { name }), errnoText(sigErr));
    }
}
