// The open-file limit: a program raises its soft limit to the hard one, and
// a program it starts gets the limit it was given, not the raised one.
#include "FileLimit.h"
#include "ProcessSpawn.h"

#include <QByteArray>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs Body in a forked process (the limit is the process's own); its exit
// status, 0 when every check held.
int InChild(int (*Body)())
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(FileLimitTest, TheSoftLimitIsRaisedToTheHardOneAndAStartedProgramGetsTheOneGiven)
{
    rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 512)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const int rc = InChild([]() -> int {
        rlimit l {};
        ::getrlimit(RLIMIT_NOFILE, &l);
        l.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0)
            return 1;
        if (FileLimit::RaiseToHard() != l.rlim_max)
            return 2;
        rlimit now {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur != l.rlim_max)
            return 3;
        // A second call changes nothing and forgets nothing.
        FileLimit::RaiseToHard();
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return 4;
        ProcessSpawn::TSpawnOptions options;
        options.OutputFd = pipeFds[1];
        pid_t pid = 0;
        int pidFd = -1;
        if (ProcessSpawn::Start(
                { QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("ulimit -Sn") }, options,
                pid, pidFd)
            != 0)
            return 5;
        ::close(pipeFds[1]);
        char buf[32] = {};
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return n > 0 && std::atoi(buf) == 256 ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
