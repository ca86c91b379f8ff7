#include "StopSignals.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

TEST(StopSignals, ASignalIsRecordedAndWakesAWatcherInsteadOfEndingTheProgram)
{
    StopSignals::Install();
    StopSignals::Install(); // a second call changes nothing
    EXPECT_EQ(StopSignals::Received(), 0);
    ASSERT_GE(StopSignals::NotifyFd(), 0);

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(StopSignals::Received(), SIGTERM); // the first one counts
    EXPECT_EQ(StopSignals::ExitCode(), 128 + SIGTERM);
    pollfd p { StopSignals::NotifyFd(), POLLIN, 0 };
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    StopSignals::Acknowledge();
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_EQ(StopSignals::Received(), SIGTERM);
}

TEST(StopSignals, AWriteBeyondTheFileSizeLimitFailsInsteadOfKillingTheProgram)
{
    StopSignals::Install();
    // A stop an earlier test of this process raised may still wait on the
    // watcher's descriptor.
    StopSignals::Acknowledge();
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("big"))).constData(),
        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    char buf[4000] = {};
    const ssize_t n = ::write(fd, buf, sizeof buf);
    const ssize_t m = ::write(fd, buf, sizeof buf);
    const int err = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::close(fd);
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(err, EFBIG);
    // SIGXFSZ is no stop: nothing wakes a watcher. (Received() keeps the
    // first signal of the process, which an earlier test raised.)
    pollfd p { StopSignals::NotifyFd(), POLLIN, 0 };
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// After a stop signal the program ends within the bound whatever its main
// thread waits for, with 128 + the signal's number, once the last words
// are said. Run in a process of its own, started afresh.
TEST(StopSignalsDeathTest, ASignalEndsTheProgramWithinTheBoundWhateverItsMainThreadWaitsFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StopSignals::Install();
            StopSignals::EndWithin(300, [] {
                const char said[] = "last words\n";
                [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said, sizeof said - 1);
            });
            ::raise(SIGTERM);
            // Held for ever, as by a display that never answers.
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "last words");
}
