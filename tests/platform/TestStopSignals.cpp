#include "StopSignals.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    // SIGXFSZ is no stop: nothing is recorded and nothing wakes a watcher.
    EXPECT_EQ(StopSignals::Received(), 0);
    pollfd p { StopSignals::NotifyFd(), POLLIN, 0 };
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// After a stop signal the program ends within the bound whatever its main
// thread waits for, with 128 + the signal's number, once the words prepared
// for that signal are said and its private folder is removed: what lies in
// it goes, what its links point to stays. Run in a process of its own,
// started afresh; the folder is made once, by the test's own process.
TEST(StopSignalsDeathTest, ASignalEndsTheProgramWithinTheBoundWhateverItsMainThreadWaitsFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const variable = "STOPSIGNALS_TEST_FOLDER";
    std::unique_ptr<QTemporaryDir> made;
    QString root = QFile::decodeName(qgetenv(variable));
    if (root.isEmpty()) {
        made = std::make_unique<QTemporaryDir>();
        root = made->path();
        const QString p = root + QStringLiteral("/private");
        ASSERT_EQ(::mkdir(QFile::encodeName(p).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkpath(p + QStringLiteral("/a/b/c")));
        ASSERT_TRUE(WriteFileBytes(p + QStringLiteral("/a/b/c/deep.tmp"), "deep"));
        ASSERT_TRUE(WriteFileBytes(p + QStringLiteral("/top.tmp"), "top"));
        ASSERT_TRUE(WriteFileBytes(root + QStringLiteral("/outside/kept.txt"), "kept"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(p + QStringLiteral("/a/fifo")).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), p + QStringLiteral("/a/to-folder")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside/kept.txt"), p + QStringLiteral("/to-file")));
        qputenv(variable, QFile::encodeName(root));
    }
    const std::string folder = QFile::encodeName(root + QStringLiteral("/private")).toStdString();
    EXPECT_EXIT(
        {
            StopSignals::Install();
            StopSignals::EndWithin(300);
            StopSignals::SetEndText(SIGINT, "not this one\n");
            StopSignals::SetEndText(SIGTERM, "last words\n");
            StopSignals::SetEndFolder(folder);
            ::raise(SIGTERM);
            // Held for ever, as by a display that never answers.
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "^last words\n$");
    if (!made)
        return;
    qunsetenv(variable);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/private")));
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("/outside/kept.txt")), QByteArray("kept"));
}

// A program that ends by itself disarms the bound first: a signal's bound
// that runs out while the program is still ending (its static objects
// going) ends nothing and says nothing; the program's own end stands.
TEST(StopSignalsDeathTest, ADisarmedBoundLeavesTheEndToTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StopSignals::Install();
            StopSignals::EndWithin(100);
            StopSignals::SetEndText(SIGTERM, "bound ran out\n");
            ::raise(SIGTERM);
            ::usleep(20000);
            StopSignals::Disarm();
            ::usleep(400000);
            const char said[] = "own end\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said, sizeof said - 1);
            std::exit(5);
        },
        ::testing::ExitedWithCode(5), "^own end\n$");
}
