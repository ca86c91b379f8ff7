#include "TaskProcess.h"

#include <QFile>

#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TaskProcess {

namespace {

struct SpawnActions {
    posix_spawn_file_actions_t v;
    SpawnActions() { posix_spawn_file_actions_init(&v); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&v); }
};

struct SpawnAttr {
    posix_spawnattr_t v;
    SpawnAttr() { posix_spawnattr_init(&v); }
    ~SpawnAttr() { posix_spawnattr_destroy(&v); }
};

int exitCodeOf(int Status)
{
    if (WIFEXITED(Status))
        return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status))
        return 128 + WTERMSIG(Status);
    return 0;
}

} // namespace

TChild::~TChild()
{
    if (FPidFd >= 0)
        ::close(FPidFd);
}

int TChild::Start(const QStringList& Args, const QString& WorkDir, const QStringList& Env)
{
    if (Args.isEmpty() || Args.first().isEmpty())
        return ENOENT;
    std::vector<QByteArray> argBytes;
    argBytes.push_back(QFile::encodeName(Args.first()));
    for (qsizetype i = 1; i < Args.size(); ++i)
        argBytes.push_back(Args[i].toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : argBytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    QList<QByteArray> replaced;
    for (const QString& e : Env) {
        envBytes.push_back(e.toLocal8Bit());
        replaced << envBytes.back().left(envBytes.back().indexOf('=') + 1);
    }
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool keep = true;
        for (const QByteArray& r : replaced)
            keep = keep && !entry.startsWith(r);
        // The runner's test settings are no business of the task.
        if (keep && !entry.startsWith("LV_TASK_TEST_"))
            envBytes.push_back(entry);
    }
    std::vector<char*> envp;
    for (QByteArray& b : envBytes)
        envp.push_back(b.data());
    envp.push_back(nullptr);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.v, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions.v, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.v, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions.v, 3);
    const QByteArray dir = QFile::encodeName(WorkDir);
    if (!WorkDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions.v, dir.constData());

    SpawnAttr attr;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr.v, &none);
    posix_spawnattr_setsigdefault(&attr.v, &all);
    posix_spawnattr_setflags(&attr.v, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const bool search = !Args.first().contains(u'/');
    const int err = search ? posix_spawnp(&pid, argv[0], &actions.v, &attr.v, argv.data(), envp.data())
                           : posix_spawn(&pid, argv[0], &actions.v, &attr.v, argv.data(), envp.data());
    if (err != 0)
        return err;
    FPid = pid;
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        FPidFd = static_cast<int>(fd);
        ::fcntl(FPidFd, F_SETFD, FD_CLOEXEC);
    }
#endif
    return 0;
}

bool TChild::Wait(int Ms, int& ExitCode)
{
    if (FPid <= 0)
        return true;
    int status = 0;
    if (Ms < 0) {
        pid_t r;
        while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) { }
        ExitCode = r == FPid ? exitCodeOf(status) : 0;
        FPid = 0;
        return true;
    }
    if (FPidFd >= 0) {
        pollfd p { FPidFd, POLLIN, 0 };
        while (::poll(&p, 1, Ms) < 0 && errno == EINTR) { }
    }
    for (int waited = 0;; waited += 10) {
        const pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            ExitCode = exitCodeOf(status);
            FPid = 0;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            ExitCode = 0;
            FPid = 0;
            return true;
        }
        if (FPidFd >= 0 || waited >= Ms)
            return false;
        ::usleep(10000);
    }
}

bool TChild::SignalGroup(int Signal)
{
    // The child is not reaped while we hold it, so its number (and the group
    // it leads) cannot belong to another program.
    return FPid > 0 && ::kill(-FPid, Signal) == 0;
}

std::int64_t StartTime(pid_t Pid)
{
    if (Pid <= 0)
        return 0;
    QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The command name may hold blanks and parentheses: fields count from
    // the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 22 of the line is the 20th after the name.
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

} // namespace TaskProcess
