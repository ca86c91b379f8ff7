#include "ProcessSpawn.h"

#include "FileLimit.h"
#include "FileNames.h"
#include "OwnedFd.h"

#include <QDir>
#include <QFile>

#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProcessSpawn {

namespace {

// Everything the child needs, made before the fork: after it, in a process
// with threads, only async-signal-safe calls are allowed.
struct TChildPlan {
    std::vector<char*> Candidates; // the paths tried in turn, as execvp tries PATH
    bool Search = false;
    char* const* Argv = nullptr;
    char* const* Envp = nullptr;
    const char* Dir = nullptr;
    int OutputFd = -1;
    bool NewSession = false;
    int DeathSignal = 0;
    pid_t Parent = 0;
    int KeepFd = -1;
    // A held start: the caller's word comes through HoldFd; RecordFd (or
    // -1) and RecordPath tell, should it never come, whether the start was
    // recorded.
    int HoldFd = -1;
    int RecordFd = -1;
    const char* RecordPath = nullptr;
};

// A descriptor of at least 3 for Fd (the same one when it is), close-on-exec.
int aboveStandard(int Fd)
{
    return Fd >= 0 && Fd < 3 ? ::fcntl(Fd, F_DUPFD_CLOEXEC, 3) : Fd;
}

// Closes every descriptor from 3 on but those of Keep (-1 entries count
// for none); async-signal-safe.
void closeAllBut(int* Keep, int Count)
{
    for (int i = 1; i < Count; ++i)
        for (int j = i; j > 0 && Keep[j - 1] > Keep[j]; --j)
            std::swap(Keep[j - 1], Keep[j]);
    unsigned from = 3;
    for (int i = 0; i < Count; ++i) {
        if (Keep[i] < 0 || static_cast<unsigned>(Keep[i]) < from)
            continue;
        if (static_cast<unsigned>(Keep[i]) > from)
            ::close_range(from, static_cast<unsigned>(Keep[i]) - 1, 0);
        from = static_cast<unsigned>(Keep[i]) + 1;
    }
    ::close_range(from, ~0u, 0);
}

// A held child waits for the caller's word. Without one (the caller ended:
// killed, a power cut) the record decides: the program runs only when the
// name no longer stands for the file it stood for at the start, that is
// when the caller had recorded the start. The record's descriptor is let go
// before the program runs, and with it a lock the caller held on it.
bool mayRun(const TChildPlan& P, int HoldFd, int RecordFd)
{
    char word = 0;
    ssize_t n;
    do {
        n = ::read(HoldFd, &word, 1);
    } while (n < 0 && errno == EINTR);
    bool run = n == 1;
    if (!run) {
        struct stat now { };
        struct stat was { };
        run = ::stat(P.RecordPath, &now) == 0
            && (RecordFd < 0
                || (::fstat(RecordFd, &was) == 0 && (now.st_dev != was.st_dev || now.st_ino != was.st_ino)));
    }
    ::close(HoldFd);
    if (RecordFd >= 0)
        ::close(RecordFd);
    return run;
}

[[noreturn]] void runChild(const TChildPlan& P, int ReportFd)
{
    ChildSignals(P.NewSession);
    // Asked for after the fork: a parent that died before is seen as our
    // parent no longer being it.
    if (P.DeathSignal != 0 && (::prctl(PR_SET_PDEATHSIG, P.DeathSignal) != 0 || ::getppid() != P.Parent))
        ::_exit(127);
    // A caller without standard descriptors may have got the pipes (or the
    // record) as one.
    ReportFd = aboveStandard(ReportFd);
    const int hold = aboveStandard(P.HoldFd);
    const int record = aboveStandard(P.RecordFd);
    const auto fail = [&ReportFd](int Err) {
        [[maybe_unused]] const ssize_t n = ::write(ReportFd, &Err, sizeof Err);
        ::_exit(127);
    };
    const int in = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int out = P.OutputFd > 2 ? P.OutputFd : aboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (in < 0 || out < 0)
        fail(errno);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        fail(errno);
    // Descriptors of ours that were opened without close-on-exec stay
    // here, but the one passed on; the report pipe closes on exec.
    const int keep = P.KeepFd > 2 && P.KeepFd != ReportFd ? P.KeepFd : -1;
    int kept[] = { ReportFd, keep, hold, record };
    closeAllBut(kept, sizeof kept / sizeof kept[0]);
    if (keep >= 0 && ::fcntl(keep, F_SETFD, 0) != 0)
        fail(errno);
    if (P.Dir && ::chdir(P.Dir) != 0)
        fail(errno);
    if (hold >= 0 && !mayRun(P, hold, record))
        ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (char* const* c = P.Candidates.data(); *c; ++c) {
        ::execve(*c, P.Argv, P.Envp);
        err = errno;
        if (!P.Search)
            break;
        // As execvp: a folder of PATH that does not hold the program, or
        // may not be searched, lets the next one try.
        if (err == EACCES)
            denied = true;
        else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV && err != ETIMEDOUT)
            break;
    }
    if (P.Search && denied && (err == ENOENT || err == ENOTDIR))
        err = EACCES;
    fail(err);
    ::_exit(127);
}

// The paths a program name without "/" is tried at, in the order of PATH
// (an empty entry is the current folder).
std::vector<QByteArray> searchPaths(const QByteArray& Name)
{
    QByteArray path = qgetenv("PATH");
    if (path.isNull())
        path = "/bin:/usr/bin";
    std::vector<QByteArray> result;
    for (const QByteArray& dir : path.split(':'))
        result.push_back((dir.isEmpty() ? QByteArray(".") : dir) + '/' + Name);
    return result;
}

} // namespace

std::vector<QByteArray> ChildBytes(const QStringList& Texts)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(static_cast<size_t>(Texts.size()));
    for (const QString& t : Texts)
        bytes.push_back(EncodeFileName(t));
    return bytes;
}

std::vector<char*> ExecPointers(std::vector<QByteArray>& Bytes)
{
    std::vector<char*> p;
    for (QByteArray& b : Bytes)
        p.push_back(b.data());
    p.push_back(nullptr);
    return p;
}

pid_t ForkBlocked()
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid != 0) {
        const int err = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = err;
    }
    return pid;
}

void ChildSignals(bool NewSession)
{
    FileLimit::RestoreForChild();
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            ::signal(s, SIG_DFL);
    if (!NewSession)
        return;
    ::setsid();
    // Ignoring a pending signal discards it.
    for (const int s : { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU }) {
        ::signal(s, SIG_IGN);
        ::signal(s, SIG_DFL);
    }
}

int OpenPidFd(pid_t Pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, Pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    errno = ENOSYS;
#endif
    return -1;
}

namespace {

// A child's plan with the bytes it points into, made before the fork.
struct TCommand {
    std::vector<QByteArray> ArgBytes;
    std::vector<char*> Argv;
    std::vector<QByteArray> EnvBytes;
    std::vector<char*> Envp;
    std::vector<QByteArray> CandidateBytes;
    std::vector<char*> Candidates;
    QByteArray Dir;
    TChildPlan Plan;
};

// 0, or ENOENT for no program.
int prepare(const QStringList& Args, const TSpawnOptions& Options, TCommand& C)
{
    if (Args.isEmpty() || Args.first().isEmpty())
        return ENOENT;
    QString program = Args.first();
    const bool searchPath = !program.contains(u'/');
    if (!searchPath && !program.startsWith(u'/'))
        program = AbsoluteName(program);

    C.ArgBytes = ChildBytes(QStringList { program } + Args.mid(1));
    C.Argv = ExecPointers(C.ArgBytes);

    // The caller's environment, unless something is to change in it.
    char** env = environ;
    if (!Options.Env.isEmpty() || !Options.DropEnvPrefixes.isEmpty()) {
        C.EnvBytes = ChildBytes(Options.Env);
        QList<QByteArray> dropped;
        for (const QByteArray& e : C.EnvBytes)
            dropped << e.left(e.indexOf('=') + 1);
        for (const QString& p : Options.DropEnvPrefixes)
            dropped << p.toLocal8Bit();
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool keep = true;
            for (const QByteArray& d : dropped)
                keep = keep && !entry.startsWith(d);
            if (keep)
                C.EnvBytes.push_back(entry);
        }
        C.Envp = ExecPointers(C.EnvBytes);
        env = C.Envp.data();
    }

    C.CandidateBytes
        = searchPath ? searchPaths(C.ArgBytes.front()) : std::vector<QByteArray> { C.ArgBytes.front() };
    C.Candidates = ExecPointers(C.CandidateBytes);
    C.Dir = EncodeFileName(Options.WorkDir);

    TChildPlan& plan = C.Plan;
    plan.Candidates = C.Candidates;
    plan.Search = searchPath;
    plan.Argv = C.Argv.data();
    plan.Envp = env;
    plan.Dir = Options.WorkDir.isEmpty() ? nullptr : C.Dir.constData();
    plan.OutputFd = Options.OutputFd;
    plan.NewSession = Options.NewSession;
    // A detached program is nobody's child of ours.
    plan.DeathSignal = Options.Detached ? 0 : Options.ParentDeathSignal;
    plan.Parent = ::getpid();
    plan.KeepFd = Options.KeepFd;
    return 0;
}

// The report pipe closes on exec: an errno value comes only from a child
// that could not run the program, which is then collected unless Detached
// (its go-between was). 0 once the program runs.
int awaitExec(int ReportFd, pid_t Pid, bool Detached)
{
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(ReportFd, &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(ReportFd);
    if (n != static_cast<ssize_t>(sizeof childErr))
        return 0;
    int st = 0;
    while (!Detached && ::waitpid(Pid, &st, 0) < 0 && errno == EINTR) { }
    return childErr != 0 ? childErr : ENOEXEC;
}

} // namespace

int Start(const QStringList& Args, const TSpawnOptions& Options, pid_t& Pid, int& PidFd)
{
    Pid = 0;
    PidFd = -1;
    TCommand command;
    if (const int err = prepare(Args, Options, command))
        return err;
    const TChildPlan& plan = command.Plan;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // No handler of ours runs in the child: it starts with every signal
    // blocked and unblocks them only once the defaults are back (and, in a
    // session of its own, what was sent to our group is gone).
    const pid_t pid = ForkBlocked();
    if (pid == 0) {
        if (!Options.Detached)
            runChild(plan, report[1]);
        // Between us and the program: it ends at once, and the program is
        // nobody's child of ours.
        const pid_t program = ::fork();
        if (program == 0)
            runChild(plan, report[1]);
        if (program < 0) {
            const int err = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    const int forkErr = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkErr;
    }
    if (Options.Detached) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
    }
    if (const int err = awaitExec(report[0], pid, Options.Detached))
        return err;
    if (Options.Detached)
        return 0;
    Pid = pid;
    PidFd = OpenPidFd(pid);
    return 0;
}

// ---- THeldStart -------------------------------------------------------------

THeldStart::~THeldStart()
{
    Stop();
}

THeldStart::THeldStart(THeldStart&& Other) noexcept
    : FPid(std::exchange(Other.FPid, 0))
    , FWord(std::exchange(Other.FWord, -1))
    , FReport(std::exchange(Other.FReport, -1))
{
}

THeldStart& THeldStart::operator=(THeldStart&& Other) noexcept
{
    if (this != &Other) {
        Stop();
        FPid = std::exchange(Other.FPid, 0);
        FWord = std::exchange(Other.FWord, -1);
        FReport = std::exchange(Other.FReport, -1);
    }
    return *this;
}

void THeldStart::closeAll()
{
    if (FWord >= 0)
        ::close(FWord);
    if (FReport >= 0)
        ::close(FReport);
    FWord = FReport = -1;
    FPid = 0;
}

void THeldStart::Stop()
{
    if (FPid > 0) {
        // Killed while it waits for the word, before it decides: our
        // descriptors are still open, so it cannot take their end for one.
        ::kill(FPid, SIGKILL);
        int st = 0;
        while (::waitpid(FPid, &st, 0) < 0 && errno == EINTR) { }
    }
    closeAll();
}

int THeldStart::Release(pid_t& Pid, int& PidFd)
{
    Pid = 0;
    PidFd = -1;
    if (FPid <= 0)
        return ECHILD;
    // A socket, not a pipe: a program killed meanwhile fails the word
    // without a SIGPIPE to us.
    const char word = 1;
    ssize_t n;
    do {
        n = ::send(FWord, &word, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        Stop();
        return ESRCH;
    }
    const pid_t pid = FPid;
    const int report = FReport;
    FReport = -1;
    closeAll();
    if (const int err = awaitExec(report, pid, false))
        return err;
    Pid = pid;
    PidFd = OpenPidFd(pid);
    return 0;
}

int StartHeld(const QStringList& Args, const TSpawnOptions& Options, const QString& RecordPath, int RecordFd,
    THeldStart& Held)
{
    Held.Stop();
    if (Options.Detached || Options.ParentDeathSignal != 0 || RecordPath.isEmpty()
        || (RecordFd >= 0 && RecordFd == Options.KeepFd))
        return EINVAL;
    TCommand command;
    if (const int err = prepare(Args, Options, command))
        return err;
    const QByteArray recordPath = EncodeFileName(RecordPath);
    // The record as it is now: one replaced before would look recorded.
    struct stat held { };
    struct stat now { };
    const bool current = RecordFd >= 0 && ::fstat(RecordFd, &held) == 0
        && ::stat(recordPath.constData(), &now) == 0 && held.st_dev == now.st_dev
        && held.st_ino == now.st_ino;
    TOwnedFd ownRecord;
    if (!current) {
        // Only looked at, never read: whatever stands there.
        ownRecord.reset(::open(recordPath.constData(), O_PATH | O_CLOEXEC));
        if (ownRecord.get() < 0 && errno != ENOENT)
            return errno;
        RecordFd = ownRecord.get();
    }
    TChildPlan& plan = command.Plan;
    plan.RecordFd = RecordFd;
    plan.RecordPath = recordPath.constData();

    int word[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, word) != 0)
        return errno;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(word[0]);
        ::close(word[1]);
        return err;
    }
    plan.HoldFd = word[1];
    const pid_t pid = ForkBlocked();
    if (pid == 0)
        runChild(plan, report[1]);
    const int forkErr = errno;
    ::close(report[1]);
    ::close(word[1]);
    if (pid < 0) {
        ::close(report[0]);
        ::close(word[0]);
        return forkErr;
    }
    Held.FPid = pid;
    Held.FWord = word[0];
    Held.FReport = report[0];
    return 0;
}

TProcess::TProcess(QObject* Parent)
    : QProcess(Parent)
{
    setChildProcessModifier([] {
        FileLimit::RestoreForChild();
        // What the program ignores is not the child's choice.
        ::signal(SIGPIPE, SIG_DFL);
    });
}

} // namespace ProcessSpawn
