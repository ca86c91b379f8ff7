#include "FileLock.h"

#include <QFile>

#include "FileNames.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signal that ends a wait at its deadline. Its handler does nothing:
// the blocked flock returns EINTR, which is all it is for.
const int wakeSignal = SIGALRM;

void wake(int) { }

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa { };
        sa.sa_handler = wake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the wait must be interrupted
        sigaction(wakeSignal, &sa, nullptr);
    });
}

qint64 nowMs()
{
    timespec ts { };
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A timer that signals this thread at the deadline and then every tenth of
// a second, so a signal that came just before flock began is followed by
// one that finds it waiting.
class TWakeTimer {
public:
    explicit TWakeTimer(int WaitMs)
    {
        installWakeHandler();
        sigevent sev { };
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev.sigev_signo = wakeSignal;
#ifdef sigev_notify_thread_id
        sev.sigev_notify_thread_id = gettid();
#else
        sev._sigev_un._tid = gettid();
#endif
        if (timer_create(CLOCK_MONOTONIC, &sev, &FTimer) != 0)
            return;
        FArmed = true;
        itimerspec spec { };
        spec.it_value.tv_sec = WaitMs / 1000;
        spec.it_value.tv_nsec = long(WaitMs % 1000) * 1000000 + 1;
        spec.it_interval.tv_nsec = 100000000;
        timer_settime(FTimer, 0, &spec, nullptr);
        sigset_t wakeSet;
        sigemptyset(&wakeSet);
        sigaddset(&wakeSet, wakeSignal);
        pthread_sigmask(SIG_UNBLOCK, &wakeSet, &FOldMask);
    }
    ~TWakeTimer()
    {
        if (!FArmed)
            return;
        timer_delete(FTimer);
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }
    TWakeTimer(const TWakeTimer&) = delete;
    TWakeTimer& operator=(const TWakeTimer&) = delete;
    bool Armed() const { return FArmed; }

private:
    timer_t FTimer { };
    sigset_t FOldMask { };
    bool FArmed = false;
};

// flock(LOCK_EX) that gives up at the deadline; 0 or an errno value.
int lockWithin(int Fd, int WaitMs)
{
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return errno;
    if (WaitMs == 0)
        return ETIMEDOUT;
    const qint64 deadline = nowMs() + WaitMs;
    std::optional<TWakeTimer> timer;
    if (WaitMs > 0) {
        timer.emplace(WaitMs);
        // Without a timer the deadline is kept by asking again and again.
        if (!timer->Armed()) {
            while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK)
                    return errno;
                if (nowMs() >= deadline)
                    return ETIMEDOUT;
                ::usleep(50000);
            }
            return 0;
        }
    }
    while (::flock(Fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
        if (WaitMs > 0 && nowMs() >= deadline)
            return ETIMEDOUT;
    }
    return 0;
}

} // namespace

TFileLock::~TFileLock()
{
    Unlock();
}

int TFileLock::Lock(const QString& Path, int WaitMs)
{
    Unlock();
    const QByteArray name = EncodeFileName(Path);
    const qint64 deadline = WaitMs < 0 ? 0 : nowMs() + WaitMs;
    for (;;) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        struct stat held { };
        if (::fstat(fd, &held) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            return EINVAL;
        }
        const int left = WaitMs < 0 ? -1 : int(std::max<qint64>(0, deadline - nowMs()));
        if (const int err = lockWithin(fd, left)) {
            ::close(fd);
            return err;
        }
        struct stat now { };
        if (::stat(name.constData(), &now) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            FFd = fd;
            return 0;
        }
        // Replaced while we waited: the new file is the one to hold.
        ::close(fd);
    }
}

int TFileLock::LockOpenFile(int Fd, int WaitMs)
{
    return lockWithin(Fd, WaitMs);
}

void TFileLock::Unlock()
{
    if (FFd >= 0) {
        // A child between its fork and its exec still shares the descriptor;
        // closing ours alone would leave the lock held until it execs.
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
    }
    FFd = -1;
}
