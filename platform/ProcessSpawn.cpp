#include "ProcessSpawn.h"

#include "FileLimit.h"
#include "FileNames.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProcessSpawn {

namespace {

std::vector<char*> pointers(std::vector<QByteArray>& Bytes)
{
    std::vector<char*> p;
    for (QByteArray& b : Bytes)
        p.push_back(b.data());
    p.push_back(nullptr);
    return p;
}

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
};

// A descriptor of at least 3 for Fd (the same one when it is), close-on-exec.
int aboveStandard(int Fd)
{
    return Fd >= 0 && Fd < 3 ? ::fcntl(Fd, F_DUPFD_CLOEXEC, 3) : Fd;
}

[[noreturn]] void runChild(const TChildPlan& P, int ReportFd)
{
    ChildSignals(P.NewSession);
    // Asked for after the fork: a parent that died before is seen as our
    // parent no longer being it.
    if (P.DeathSignal != 0 && (::prctl(PR_SET_PDEATHSIG, P.DeathSignal) != 0 || ::getppid() != P.Parent))
        ::_exit(127);
    // A caller without standard descriptors may have got the pipe as one.
    ReportFd = aboveStandard(ReportFd);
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
    const int low = keep >= 0 && keep < ReportFd ? keep : ReportFd;
    const int high = keep >= 0 && keep > ReportFd ? keep : ReportFd;
    if (low > 3)
        ::close_range(3, static_cast<unsigned>(low) - 1, 0);
    if (high > low + 1)
        ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    ::close_range(static_cast<unsigned>(high) + 1, ~0u, 0);
    if (keep >= 0 && ::fcntl(keep, F_SETFD, 0) != 0)
        fail(errno);
    if (P.Dir && ::chdir(P.Dir) != 0)
        fail(errno);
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

int Start(const QStringList& Args, const TSpawnOptions& Options, pid_t& Pid, int& PidFd)
{
    Pid = 0;
    PidFd = -1;
    if (Args.isEmpty() || Args.first().isEmpty())
        return ENOENT;
    QString program = Args.first();
    const bool searchPath = !program.contains(u'/');
    if (!searchPath && !program.startsWith(u'/'))
        program = AbsoluteName(program);

    std::vector<QByteArray> argBytes;
    argBytes.reserve(static_cast<size_t>(Args.size()));
    argBytes.push_back(EncodeFileName(program));
    for (qsizetype i = 1; i < Args.size(); ++i)
        argBytes.push_back(EncodeFileName(Args[i]));
    std::vector<char*> argv = pointers(argBytes);

    // The caller's environment, unless something is to change in it.
    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    char** env = environ;
    if (!Options.Env.isEmpty() || !Options.DropEnvPrefixes.isEmpty()) {
        QList<QByteArray> dropped;
        for (const QString& e : Options.Env) {
            envBytes.push_back(EncodeFileName(e));
            dropped << envBytes.back().left(envBytes.back().indexOf('=') + 1);
        }
        for (const QString& p : Options.DropEnvPrefixes)
            dropped << p.toLocal8Bit();
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool keep = true;
            for (const QByteArray& d : dropped)
                keep = keep && !entry.startsWith(d);
            if (keep)
                envBytes.push_back(entry);
        }
        envp = pointers(envBytes);
        env = envp.data();
    }

    std::vector<QByteArray> candidateBytes
        = searchPath ? searchPaths(argBytes.front()) : std::vector<QByteArray> { argBytes.front() };
    std::vector<char*> candidates = pointers(candidateBytes);
    const QByteArray dir = EncodeFileName(Options.WorkDir);

    TChildPlan plan;
    plan.Candidates = candidates;
    plan.Search = searchPath;
    plan.Argv = argv.data();
    plan.Envp = env;
    plan.Dir = Options.WorkDir.isEmpty() ? nullptr : dir.constData();
    plan.OutputFd = Options.OutputFd;
    plan.NewSession = Options.NewSession;
    plan.DeathSignal = Options.ParentDeathSignal;
    plan.Parent = ::getpid();
    plan.KeepFd = Options.KeepFd;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // No handler of ours runs in the child: it starts with every signal
    // blocked and unblocks them only once the defaults are back (and, in a
    // session of its own, what was sent to our group is gone).
    if (Options.Detached)
        plan.DeathSignal = 0;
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
    // The pipe closes on exec: an errno value comes only from a child that
    // could not run the program.
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        int st = 0;
        while (!Options.Detached && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
        return childErr != 0 ? childErr : ENOEXEC;
    }
    if (Options.Detached)
        return 0;
    Pid = pid;
    PidFd = OpenPidFd(pid);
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
