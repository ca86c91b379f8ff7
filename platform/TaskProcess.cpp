#include "TaskProcess.h"

#include "ProcessIdentity.h"
#include "ProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TaskProcess {

namespace {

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

int TChild::Start(const QStringList& Args, const QString& WorkDir, const QStringList& Env, int OutputFd)
{
    ProcessSpawn::TSpawnOptions options;
    options.OutputFd = OutputFd;
    options.WorkDir = WorkDir;
    options.NewSession = true;
    options.Env = Env;
    // The runner's test settings are no business of the task.
    options.DropEnvPrefixes = { QStringLiteral("LV_TASK_TEST_") };
    return ProcessSpawn::Start(Args, options, FPid, FPidFd);
}

bool TChild::Wait(int Ms, int& ExitCode)
{
    if (FPid <= 0)
        return true;
    if (!AwaitEnd(Ms))
        return false;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) { }
    ExitCode = r == FPid ? exitCodeOf(status) : 0;
    FPid = 0;
    return true;
}

bool TChild::AwaitEnd(int Ms)
{
    if (FPid <= 0)
        return true;
    const auto ended = [this] {
        siginfo_t info {};
        while (::waitid(P_PID, id_t(FPid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
            if (errno != EINTR)
                return true;
        return info.si_pid == FPid;
    };
    timespec t0 {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (!ended()) {
        timespec t1 {};
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const std::int64_t spent = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        if (Ms >= 0 && spent >= Ms)
            return false;
        // Without a process descriptor the end is looked for in short steps.
        std::int64_t step = FPidFd >= 0 ? -1 : 50;
        if (Ms >= 0)
            step = step < 0 ? Ms - spent : std::min<std::int64_t>(step, Ms - spent);
        pollfd p { FPidFd, POLLIN, 0 };
        ::poll(&p, FPidFd >= 0 ? 1 : 0, int(step));
    }
    return true;
}

bool TChild::SignalGroup(int Signal)
{
    // The child is not reaped while we hold it, so its number (and the group
    // it leads) cannot belong to another program.
    return FPid > 0 && ::kill(-FPid, Signal) == 0;
}

std::int64_t StartTime(pid_t Pid)
{
    return ProcessIdentity::StartTime(Pid);
}

} // namespace TaskProcess
