#include "FileLock.h"
#include "SafeFile.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// True when another open file description could take the lock now.
bool lockIsFree(const QString& Path)
{
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

ino_t inodeOf(const QString& Path)
{
    struct stat st { };
    ::stat(QFile::encodeName(Path).constData(), &st);
    return st.st_ino;
}

} // namespace

TEST(FileLock, HoldsTheFileUntilUnlocked)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("LvPlaner.ini"));
    ASSERT_TRUE(WriteFileBytes(ini, "[Config]\n"));
    {
        TFileLock lock;
        ASSERT_EQ(lock.Lock(ini), 0);
        EXPECT_TRUE(lock.Locked());
        EXPECT_FALSE(lockIsFree(ini));
        lock.Unlock();
        EXPECT_TRUE(lockIsFree(ini));
        ASSERT_EQ(lock.Lock(ini), 0);
    }
    EXPECT_TRUE(lockIsFree(ini));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("LvPlaner.ini") });
}

TEST(FileLock, WaiterTakesTheFileThatReplacedTheOldOne)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("LvPlaner.ini"));
    ASSERT_TRUE(WriteFileBytes(ini, "old"));
    TFileLock first;
    ASSERT_EQ(first.Lock(ini), 0);

    std::atomic<int> result { -1 };
    TFileLock second;
    std::thread waiter([&] { result = second.Lock(ini); });
    ASSERT_TRUE(WaitUntil([&] { return FlockWaiters(ini) == 1; }));
    // The holder writes the file as settings files are written: a new file
    // renamed over the old one.
    ASSERT_EQ(SafeFile::WriteFileSafely(ini, "new", 0666, SafeFile::sfUpdate), 0);
    EXPECT_EQ(result.load(), -1);
    first.Unlock();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // The waiter holds the new file, so nobody else gets it now.
    EXPECT_FALSE(lockIsFree(ini));
    second.Unlock();
    EXPECT_TRUE(lockIsFree(ini));
    EXPECT_NE(inodeOf(ini), 0u);
}

TEST(FileLock, RefusesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        int error;
    } cases[] = {
        { dir.filePath(QStringLiteral("missing")), ENOENT },
        { fifo, EINVAL },
        { dir.path(), EINVAL },
    };
    for (const Case& c : cases) {
        TFileLock lock;
        EXPECT_EQ(lock.Lock(c.path), c.error) << c.path.toStdString();
        EXPECT_FALSE(lock.Locked());
    }
}

TEST(FileLock, StartedProgramsDoNotKeepTheLock)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("LvPlaner.ini"));
    ASSERT_TRUE(WriteFileBytes(ini, "x"));
    TFileLock lock;
    ASSERT_EQ(lock.Lock(ini), 0);
    // A child started without closing anything: only close-on-exec helps.
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = { sleepName, seconds, nullptr };
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    lock.Unlock();
    EXPECT_TRUE(lockIsFree(ini));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Anyone who may read a settings file may hold a lock on it for as long as
// he likes: the wait ends at its deadline with ETIMEDOUT, whether the other
// holds a shared or an exclusive lock, and the file is not ours then.
TEST(FileLock, GivesUpAtTheDeadline)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("LvPlaner.ini"));
    ASSERT_TRUE(WriteFileBytes(ini, "[Config]\n"));
    for (const int kind : { LOCK_SH, LOCK_EX }) {
        SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
        const int holder = ::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, kind), 0);
        TFileLock lock;
        EXPECT_EQ(lock.Lock(ini, 300), ETIMEDOUT);
        EXPECT_FALSE(lock.Locked());
        EXPECT_EQ(lock.Lock(ini, 0), ETIMEDOUT);
        // Let go, the lock is taken at once.
        ::close(holder);
        EXPECT_EQ(lock.Lock(ini, 300), 0);
        EXPECT_TRUE(lock.Locked());
    }
}
