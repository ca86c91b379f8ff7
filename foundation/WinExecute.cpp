/*
 * Starts child processes directly, held, or under another account, and wraps each in a move-only
 * TProcessHandle that owns its reaping. While a handle is valid the child is not reaped, so
 * signals sent by its number reach it. WaitForProcess reads the exit status and forgets the
 * handle, or hands a still-running child to a background thread through Release. StopProcesses
 * signals processes or their groups, waits one shared grace period and kills those left; waits
 * return either an error number or an exit code marked with ExitCodeFlag.
 */
#include "WinExecute.h"

#include "FileNames.h"
#include "LangUtils.h"
#include "ProcessSpawn.h"
#include "StopSignals.h"
#include "UserLogon.h"
#include "WinApiUtils.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the GNU strerror_r, whose result may point to buf or to a static text, so the returned
// pointer is read rather than buf.
QString errorText(int err)
{
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return QString::fromLocal8Bit(text ? text : "");
}

// True when the process has ended (or its state can no longer be asked for,
// which the following read of its exit code reports) within Ms milliseconds.
bool waitEnded(pid_t pid, int pidFd, std::uint32_t ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The time left, at least 0, is the slice for one poll or one step. With ms 0 the state is
        // checked once before the deadline ends the loop, and an interrupted poll goes round again
        // with the time left.
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        if (pidFd >= 0) {
            pollfd p { pidFd, POLLIN, 0 };
            const int r = ::poll(&p, 1, slice);
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return true;
        } else {
            // Without a process descriptor: look without reaping, in short steps.
            siginfo_t info {};
            // WNOWAIT leaves the child unreaped, so the later waitpid still finds its exit status;
            // si_pid stays 0 while it runs.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
                return errno != EINTR;
            if (info.si_pid == pid)
                return true;
            if (slice > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 10)));
        }
        if (Clock::now() >= deadline)
            return false;
    }
}

} // namespace

// ---- TProcessHandle -------------------------------------------------------

TProcessHandle::TProcessHandle(pid_t Pid, int PidFd)
    : FPid(Pid)
    , FPidFd(PidFd)
{
}

TProcessHandle::~TProcessHandle()
{
    Release();
}

TProcessHandle::TProcessHandle(TProcessHandle&& Other) noexcept
    : FPid(Other.FPid)
    , FPidFd(Other.FPidFd)
    , FSession(std::move(Other.FSession))
{
    // The source keeps pid 0 and descriptor -1, the same state Forget leaves.
    Other.FPid = 0;
    Other.FPidFd = -1;
}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& Other) noexcept
{
    if (this != &Other) {
        Release();
        FPid = Other.FPid;
        FPidFd = Other.FPidFd;
        FSession = std::move(Other.FSession);
        Other.FPid = 0;
        Other.FPidFd = -1;
    }
    return *this;
}

bool TProcessHandle::Terminate(int Signal)
{
    // The child is not reaped while the handle holds it, so its number
    // cannot have passed to another process.
    return IsValid() && ::kill(FPid, Signal) == 0;
}

void TProcessHandle::Forget()
{
    if (FPidFd >= 0)
        ::close(FPidFd);
    FPidFd = -1;
    FPid = 0;
    FSession.reset();
}

void TProcessHandle::Release()
{
    if (!IsValid())
        return;
    const pid_t pid = FPid;
    // The session is taken before Forget, which would reset it, so it can outlive the handle until
    // the child ends.
    std::unique_ptr<UserLogon::TLogon> session = std::move(FSession);
    Forget();
    int status = 0;
    // A nonzero result means the child was reaped just now or cannot be waited for; only a running
    // child, result 0, needs the background thread.
    if (::waitpid(pid, &status, WNOHANG) != 0)
        return;
    try {
        std::shared_ptr<UserLogon::TLogon> keep(std::move(session));
        // The detached thread blocks until the child ends, retrying on EINTR, then drops its share
        // of the session.
        std::thread([pid, keep]() mutable {
            int s = 0;
            while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) { }
            keep.reset();
        }).detach();
    } catch (...) {
        // No thread to spare: the ended process stays a zombie until we exit.
    }
}

// ---- Start and wait -------------------------------------------------------

TProcessHandle StartProcess(
    const QStringList& Args, const QString& WorkDir, bool OwnSession, int ParentDeathSignal, int KeepFd)
{
    ProcessSpawn::TSpawnOptions options;
    options.WorkDir = WorkDir;
    options.NewSession = OwnSession;
    options.ParentDeathSignal = ParentDeathSignal;
    options.KeepFd = KeepFd;
    pid_t pid = 0;
    int pidFd = -1;
    if (const int err = ProcessSpawn::Start(Args, options, pid, pidFd))
        throw EProcessError(errorText(err), err);
    return TProcessHandle(pid, pidFd);
}

TProcessHandle THeldProcess::Release()
{
    pid_t pid = 0;
    int pidFd = -1;
    if (const int err = FHeld.Release(pid, pidFd))
        throw EProcessError(errorText(err), err);
    return TProcessHandle(pid, pidFd);
}

THeldProcess StartProcessHeld(
    const QStringList& Args, const QString& WorkDir, bool OwnSession, const QString& RecordPath, int RecordFd)
{
    ProcessSpawn::TSpawnOptions options;
    options.WorkDir = WorkDir;
    options.NewSession = OwnSession;
    THeldProcess held;
    if (const int err = ProcessSpawn::StartHeld(Args, options, RecordPath, RecordFd, held.FHeld))
        throw EProcessError(errorText(err), err);
    return held;
}

QString LogonAccountName(const QString& User, const QString& Domain)
{
    if (Domain.isEmpty() || Domain == QLatin1String(".")
        || Domain.compare(GetComputerNameText(), Qt::CaseInsensitive) == 0)
        return User;
    return Domain + u'\\' + User;
}

TProcessHandle StartProcessAsUser(const QString& User, const QString& Domain, const QString& Password,
    const QStringList& Args, const QString& WorkDir, bool OwnSession)
{
    const QString account = LogonAccountName(User, Domain);
    if (Args.isEmpty() || Args.first().isEmpty())
        throw EProcessError(errorText(ENOENT), ENOENT);
    // The other account's PATH and folder are not ours: its program is named
    // absolutely.
    QStringList args = Args;
    if (!args.first().startsWith(u'/'))
        args.first() = AbsoluteName(args.first());

    // The UTF-8 copy of the password is overwritten with zeros right after the logon, whatever its
    // result.
    QByteArray secret = Password.toUtf8();
    UserLogon::TStartResult r = UserLogon::StartAs(account, secret, args, WorkDir);
    secret.fill('\0');
    // The logon went through; the program itself could not run there.
    if (r.ProgramFailed)
        throw EProcessError(TryFormat(Tr("The program \"%s\" cannot be started under the account \"%s\": %s"),
                                { args.first(), account, errorText(r.Error) }),
            r.Error);
    // Error 0 goes on; ESRCH, EPERM and EACCES get account-specific messages, EACCES with the
    // logon's own message, and any other error gets the system text.
    switch (r.Error) {
    case 0:
        break;
    case ESRCH:
        throw EProcessError(TryFormat(Tr("The account \"%s\" does not exist"), { account }), ESRCH);
    case EPERM:
        throw EProcessError(TryFormat(Tr("Starting a program as \"%s\" is not permitted: only the "
                                         "administrator (root) can start programs under another account"),
                                { account }),
            EPERM);
    case EACCES:
        throw EProcessError(
            TryFormat(Tr("The logon of \"%s\" was refused: %s"), { account, r.Message }), EACCES, true);
    default:
        throw EProcessError(errorText(r.Error), r.Error);
    }
    // Starting as the same user needs no logon: the program starts as an ordinary child from the
    // Args as given, not from the absolute copy.
    if (r.SameUser)
        return StartProcess(Args, WorkDir, OwnSession);
    TProcessHandle h(r.Started.Pid, r.Started.PidFd);
    // The logon session moves into the handle and lives as long as the handle, or the background
    // reap, holds it.
    h.FSession = std::move(r.Started.Session);
    return h;
}

std::uint32_t WaitForProcess(TProcessHandle& Handle, std::uint32_t TimeOut, bool ReadExitCode)
{
    if (!Handle.IsValid())
        return ECHILD;
    std::uint32_t status = 0;
    // TimeOut 0 waits without limit in 100 ms slices, letting the application handle its events
    // between them when an application object exists.
    if (TimeOut == 0) {
        while (!waitEnded(Handle.FPid, Handle.FPidFd, 100))
            if (QCoreApplication::instance() != nullptr)
                QCoreApplication::processEvents();
    } else if (!waitEnded(Handle.FPid, Handle.FPidFd, TimeOut)) {
        status = WaitTimeoutResult;
    }
    // A timeout without ReadExitCode returns before any waitpid, so the handle stays valid for
    // signals or another wait.
    if (status == WaitTimeoutResult && !ReadExitCode)
        return status;

    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(Handle.FPid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // A failed waitpid returns its errno unmarked and forgets the handle.
    if (r < 0) {
        const int err = errno;
        Handle.Forget();
        return static_cast<std::uint32_t>(err);
    }
    std::uint32_t code;
    // When the child is still running after the wait, the code is StillActiveCode and Release
    // hands the child to a background reaper, so the handle is no longer valid.
    if (r == 0) {
        code = StillActiveCode;
        Handle.Release();
    } else {
        Handle.Forget();
        // A signal gives 128 plus its number, so SIGTERM (15) gives 143.
        if (WIFEXITED(st))
            code = static_cast<std::uint32_t>(WEXITSTATUS(st));
        else if (WIFSIGNALED(st))
            code = 128 + static_cast<std::uint32_t>(WTERMSIG(st));
        else
            code = StillActiveCode;
    }
    // Nonzero codes carry ExitCodeFlag. A zero code returns status, which is 0 unless the wait had
    // timed out before the child ended.
    return code != 0 ? code | ExitCodeFlag : status;
}

namespace {

// Signal to the process, or to its group when it leads one; the child is
// not reaped while its handle holds it, so its number is still its own.
void signalProcess(pid_t Pid, int Signal)
{
    // A child that leads its own group, for example one started in its own session, is signalled
    // with its whole group. If that fails, only the process itself is signalled.
    if (::getpgid(Pid) == Pid && ::kill(-Pid, Signal) == 0)
        return;
    ::kill(Pid, Signal);
}

} // namespace

std::vector<std::uint32_t> StopProcesses(const std::vector<TProcessHandle*>& Handles, int Signal, int GraceMs)
{
    std::vector<std::uint32_t> results(Handles.size(), ECHILD);
    // All are signalled before any wait, so they shut down together within one grace period, while
    // null or invalid handles keep ECHILD.
    for (TProcessHandle* h : Handles)
        if (h && h->IsValid())
            signalProcess(h->Pid(), Signal);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(GraceMs, 0));
    for (size_t i = 0; i < Handles.size(); ++i) {
        TProcessHandle* h = Handles[i];
        if (!h || !h->IsValid())
            continue;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        std::uint32_t r
            = WaitForProcess(*h, static_cast<std::uint32_t>(std::clamp<long long>(left, 1, INT_MAX)));
        if (r == WaitTimeoutResult) {
            signalProcess(h->Pid(), SIGKILL);
            // One that even SIGKILL does not end at once (a device that
            // hangs) is reaped in the background.
            r = WaitForProcess(*h, 1000, true);
            // A child still running after the second wait is reported as killed by SIGKILL, 137
            // with the flag; WaitForProcess has already handed it to the background reaper.
            if (r == (StillActiveCode | ExitCodeFlag))
                r = (128 + SIGKILL) | ExitCodeFlag;
        }
        results[i] = r;
    }
    return results;
}

std::uint32_t StopProcess(TProcessHandle& Handle, int Signal, int GraceMs)
{
    return StopProcesses({ &Handle }, Signal, GraceMs).front();
}

std::uint32_t WaitForProcessStoppable(TProcessHandle& Handle)
{
    // The stop source is StopSignals::Received, whose nonzero value becomes the signal to stop
    // with.
    return WaitForProcessStoppable(
        Handle, [] { return StopSignals::Received(); },
        [] {
            if (QCoreApplication::instance() != nullptr)
                QCoreApplication::processEvents();
        });
}

std::uint32_t WaitForProcessStoppable(
    TProcessHandle& Handle, const std::function<int()>& Stop, const std::function<void()>& Messages)
{
    for (;;) {
        // Waits in 100 ms slices without reading the code, so a timeout leaves the handle valid
        // for the stop check and StopProcess.
        const std::uint32_t r = WaitForProcess(Handle, 100, false);
        if (r != WaitTimeoutResult)
            return r;
        if (const int sig = Stop(); sig != 0)
            return StopProcess(Handle, sig);
        Messages();
    }
}
