#include "RunLogFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A disk that is full until Free: a small tmpfs that a filler fills (root),
// else a file-size limit at the log's size (writes fail with EFBIG alike).
class TFullDisk {
public:
    TFullDisk()
    {
        if (::geteuid() == 0
            && ::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs", 0, "size=64k,mode=0700")
                == 0) {
            FMounted = true;
            QFile filler(FDir.filePath(QStringLiteral("filler")));
            if (filler.open(QIODevice::WriteOnly))
                while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) { }
        } else {
            FLimit = std::make_unique<ScopedFileSizeLimit>(0);
        }
    }
    ~TFullDisk()
    {
        FLimit.reset();
        if (FMounted)
            ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
    }
    QString File(const QString& Name) const { return FDir.filePath(Name); }
    void Free()
    {
        FLimit.reset();
        QFile::remove(FDir.filePath(QStringLiteral("filler")));
    }

private:
    QTemporaryDir FDir;
    bool FMounted = false;
    std::unique_ptr<ScopedFileSizeLimit> FLimit;
};

} // namespace

// The first lines of a run meet a full disk: they wait, no half line stands
// in the file, and when room returns they and all later lines arrive in
// order. Lines that never got room are a failure at the end.
TEST(RunLogFile, LinesThatMeetAFullDiskArriveWhenRoomReturns)
{
    for (const bool room : { true, false }) {
        SCOPED_TRACE(room ? "room returns" : "the disk stays full");
        TFullDisk disk;
        const QString name = disk.File(QStringLiteral("LvStarter.log"));
        TRunLogFile log;
        ASSERT_EQ(log.Append(name), 0);
        log.Add("first line\r\n");
        log.Flush(true);
        EXPECT_TRUE(log.Failed());
        log.Add("second line\r\n");
        log.Flush(true);
        EXPECT_TRUE(log.Failed());
        EXPECT_EQ(ReadFileBytes(name), QByteArray());
        if (room)
            disk.Free();
        log.Add("third line\r\n");
        log.Flush(true);
        log.Close();
        EXPECT_EQ(log.Failed(), !room);
        EXPECT_EQ(ReadFileBytes(name),
            room ? QByteArray("first line\r\nsecond line\r\nthird line\r\n") : QByteArray());
    }
}

// Another process keeps the log locked (anyone who may read it may): a flush
// waits no longer than its bound and says why; the lines wait, and arrive
// in order once the lock is let go. Kept for good, they are a failure at
// the end.
TEST(RunLogFile, ALockKeptByAnotherProgramHoldsNoRun)
{
    for (const bool letGo : { true, false }) {
        SCOPED_TRACE(letGo ? "the lock is let go" : "the lock is kept");
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("LvStarter.log"));
        ASSERT_TRUE(WriteFileBytes(name, "before\r\n"));
        const int holder = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        TRunLogFile log;
        log.SetLockWaitMs(300);
        ASSERT_EQ(log.Append(name), 0);
        log.Add("first line\r\n");
        log.Flush(true);
        EXPECT_TRUE(log.Failed());
        EXPECT_TRUE(log.LockTimedOut());
        EXPECT_EQ(log.Error(), ETIMEDOUT);
        log.Add("second line\r\n");
        log.Flush(true);
        EXPECT_EQ(ReadFileBytes(name), QByteArray("before\r\n"));
        if (letGo)
            ::flock(holder, LOCK_UN);
        log.Add("third line\r\n");
        log.Flush(true);
        log.Close();
        ::close(holder);
        EXPECT_EQ(log.Failed(), !letGo);
        EXPECT_EQ(ReadFileBytes(name),
            letGo ? QByteArray("before\r\nfirst line\r\nsecond line\r\nthird line\r\n")
                  : QByteArray("before\r\n"));
    }
}
