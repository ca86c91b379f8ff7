#include "RunLogFile.h"

#include "FileLock.h"
#include "FileNames.h"
#include "SafeFile.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A coarse clock is enough for steps of a quarter second, and the run
// looks at it for every line.
std::int64_t coarseMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

TRunLogFile::TRunLogFile()
    : FLockWaitMs(TFileLock::DefaultWaitMs)
{
}

TRunLogFile::~TRunLogFile()
{
    FTimer.reset();
    // The owner that held lines back is going: nothing is held any more.
    FHeld = nullptr;
    FOnTimer = nullptr;
    Flush(true);
    Close();
}

bool TRunLogFile::Replace(const QString& Name, const QByteArray& Head)
{
    Close();
    FBuffer.clear();
    FConsumed = 0;
    FFailed = FLost = false;
    FError = 0;
    const QByteArray name = EncodeFileName(Name);
    struct stat old;
    const mode_t mode
        = ::lstat(name.constData(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0666;
    SafeFile::TSafeFile f;
    int err = f.Open(name, mode);
    if (err == 0 && !Head.isEmpty())
        err = SafeFile::WriteAll(f.Handle(), Head.constData(), static_cast<std::size_t>(Head.size()));
    if (err == 0)
        err = f.Commit();
    if (err == 0) {
        FFd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (FFd < 0)
            err = errno;
        else if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            err = EINVAL;
            Close();
        }
    }
    FError = err;
    FFailed = FFd < 0;
    FFlushed = coarseMs();
    return !FFailed;
}

int TRunLogFile::Append(const QString& Name)
{
    Close();
    FBuffer.clear();
    FConsumed = 0;
    FLost = false;
    FFd = SafeFile::OpenForAppend(EncodeFileName(Name));
    FError = FFd < 0 ? errno : 0;
    FFailed = FFd < 0;
    FFlushed = coarseMs();
    return FError;
}

void TRunLogFile::Add(const QByteArray& Text)
{
    if (FFd < 0)
        return;
    FBuffer += Text;
    Flush(false);
    if (!FBuffer.isEmpty())
        scheduleFlush();
}

void TRunLogFile::scheduleFlush()
{
    // Without an event loop nothing would ever fire it.
    if (!QCoreApplication::instance())
        return;
    if (!FTimer) {
        FTimer = std::make_unique<QTimer>();
        FTimer->setSingleShot(true);
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
            if (FOnTimer)
                FOnTimer();
            else
                Flush(true);
            // Held lines are looked at again a quarter of a second later.
            if (FFd >= 0 && !FBuffer.isEmpty())
                scheduleFlush();
        });
    }
    if (!FTimer->isActive())
        FTimer->start(FlushDelayMs);
}

void TRunLogFile::Flush(bool Force)
{
    if (FFd < 0 || FBuffer.isEmpty())
        return;
    const std::int64_t now = coarseMs();
    if (!Force && FBuffer.size() < 0x10000 && now - FFlushed < FlushDelayMs && now >= FFlushed)
        return;
    FFlushed = now;
    qsizetype size = FBuffer.size();
    if (FHeld) {
        const std::int64_t held = FHeld() - FConsumed;
        if (held < size)
            size = static_cast<qsizetype>(std::max<std::int64_t>(held, 0));
    }
    if (size == 0)
        return;
    int waitMs = FLockTimedOut ? 0 : FLockWaitMs;
    if (const int left = StopSignals::EndLeftMs(); left >= 0)
        waitMs = std::min(waitMs, left / 2);
    if (const int err = TFileLock::LockOpenFile(FFd, waitMs); err != 0) {
        FLockTimedOut = FLockTimedOut || err == ETIMEDOUT;
        keepWaiting(err, size);
        return;
    }
    struct stat before { };
    const bool sized = ::fstat(FFd, &before) == 0;
    if (const int err = SafeFile::WriteAll(FFd, FBuffer.constData(), static_cast<std::size_t>(size)); err != 0) {
        if (sized) [[maybe_unused]]
            const int r = ::ftruncate(FFd, before.st_size);
        ::flock(FFd, LOCK_UN);
        keepWaiting(err, size);
        return;
    }
    ::flock(FFd, LOCK_UN);
    FConsumed += size;
    FBuffer.remove(0, size);
    FFailed = FLost;
    if (!FLost)
        FError = 0;
}

void TRunLogFile::keepWaiting(int Error, qsizetype Size)
{
    // The file stays open and the lines wait: a disk that was full for a
    // moment, or a lock let go, gets them at the next flush. Only what would
    // not fit in memory is given up.
    FFailed = true;
    FError = Error;
    if (FBuffer.size() > MaxWaitingBytes) {
        FLost = true;
        FConsumed += Size;
        FBuffer.remove(0, Size);
    }
}

void TRunLogFile::Close()
{
    if (FFd >= 0) {
        // Lines still waiting now never reach the file.
        if (!FBuffer.isEmpty() && !FFailed) {
            FFailed = true;
            FError = EIO;
        }
        // A file system that writes back on close (NFS) reports a lost
        // write only here.
        if (::close(FFd) != 0 && errno != EINTR) {
            FFailed = true;
            FError = errno;
        }
    }
    FFd = -1;
}
