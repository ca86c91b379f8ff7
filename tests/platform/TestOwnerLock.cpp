// An owner that is a lock: taken once, seen by every other start, never
// taken through a link or on anything but a file, and handed on to a child
// that is to hold it.
#include "OwnerLock.h"
#include "ProcessSpawn.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(OwnerLock, OneOwnerAtATimeWhateverStandsAtTheName)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("owner.lock"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(WriteFileBytes(elsewhere, ""));
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        bool Create;
        int First;
    } cases[] = {
        { "nothing there, made", [] {}, true, 0 },
        { "nothing there, not made", [] {}, false, ENOENT },
        { "a file", [&] { WriteFileBytes(name, "x"); }, false, 0 },
        { "a link to a file", [&] { QFile::link(elsewhere, name); }, true, ELOOP },
        { "a FIFO", [&] { ::mkfifo(QFile::encodeName(name).constData(), 0600); }, true, EINVAL },
        { "a folder", [&] { ::mkdir(QFile::encodeName(name).constData(), 0700); }, true, EISDIR },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(name);
        ::rmdir(QFile::encodeName(name).constData());
        c.Make();
        TOwnerLock first;
        const int e = first.TryLock(name, c.Create);
        // A folder opened for writing says so itself.
        EXPECT_TRUE(e == c.First || (c.First == EISDIR && e == EINVAL)) << e;
        EXPECT_EQ(first.Held(), c.First == 0);
        if (!first.Held())
            continue;
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
        if (c.Create)
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        TOwnerLock second;
        EXPECT_EQ(second.TryLock(name), EWOULDBLOCK);
        // Removed by its owner while held: the next owner takes the file the
        // name now stands for, never the removed one.
        first.Release(true);
        EXPECT_FALSE(QFile::exists(name));
        EXPECT_EQ(second.TryLock(name), 0);
        TOwnerLock third;
        EXPECT_EQ(third.TryLock(name), EWOULDBLOCK);
    }
}

TEST(OwnerLock, SlotsOfOneFileAreOwnedApart)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("slots"));
    TOwnerLock a;
    TOwnerLock b;
    TOwnerLock c;
    EXPECT_EQ(a.TryLockSlot(name, 7), 0);
    EXPECT_EQ(b.TryLockSlot(name, 7), EWOULDBLOCK);
    EXPECT_EQ(b.TryLockSlot(name, 8), 0);
    EXPECT_EQ(c.TryLockSlot(name, (qint64(1) << 40) + 7), 0);
    a.Release();
    EXPECT_EQ(c.TryLockSlot(name, 7), 0);
    EXPECT_EQ(a.TryLockSlot(name, -1), EINVAL);
}

// A child started with the lock's descriptor holds the lock on after its
// parent let its own go (a backup that outlives its step); a child started
// without it holds nothing.
TEST(OwnerLock, AChildHoldsTheLockItIsHandedForAsLongAsItRuns)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("claim.lock"));
    for (const bool handed : { true, false }) {
        SCOPED_TRACE(handed ? "handed on" : "not handed on");
        TOwnerLock lock;
        ASSERT_EQ(lock.TryLock(name), 0);
        ProcessSpawn::TSpawnOptions options;
        options.KeepFd = handed ? lock.Fd() : -1;
        pid_t pid = 0;
        int pidFd = -1;
        ASSERT_EQ(
            ProcessSpawn::Start({ QStringLiteral("sleep"), QStringLiteral("30") }, options, pid, pidFd), 0);
        if (pidFd >= 0)
            ::close(pidFd);
        lock.Release();
        TOwnerLock other;
        EXPECT_EQ(other.TryLock(name), handed ? EWOULDBLOCK : 0);
        other.Release();
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_EQ(other.TryLock(name), 0);
    }
}
