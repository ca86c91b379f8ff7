#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace StopSignals {

namespace {

std::atomic<int> received { 0 };
int wakePipe[2] = { -1, -1 };
// Posted by the handler for the thread that bounds the end (EndWithin).
sem_t endSignal;
std::atomic<bool> endArmed { false };

// Only what is allowed in a handler: an atomic store, a write and a post.
void onSignal(int Sig)
{
    int expected = 0;
    received.compare_exchange_strong(expected, Sig);
    const int saved = errno;
    if (wakePipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &c, 1);
    }
    if (endArmed.load())
        ::sem_post(&endSignal);
    errno = saved;
}

} // namespace

void Install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        struct sigaction sa { };
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigset_t stop;
        sigemptyset(&stop);
        for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
            ::sigaction(sig, &sa, nullptr);
            sigaddset(&stop, sig);
        }
        ::signal(SIGXFSZ, SIG_IGN);
        // A parent may have started the program with these blocked; one
        // that came meanwhile is taken now.
        ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    });
}

int Received()
{
    return received.load();
}

int ExitCode()
{
    return 128 + received.load();
}

int NotifyFd()
{
    return wakePipe[0];
}

void EndWithin(int Ms, void (*AtEnd)())
{
    static std::once_flag once;
    std::call_once(once, [Ms, AtEnd] {
        if (::sem_init(&endSignal, 0, 0) != 0)
            return;
        endArmed = true;
        // Waits apart from the main thread, which may be the one held.
        std::thread([Ms, AtEnd] {
            while (received.load() == 0)
                if (::sem_wait(&endSignal) != 0 && errno != EINTR)
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
            if (AtEnd)
                AtEnd();
            ::_exit(ExitCode());
        }).detach();
    });
}

void Acknowledge()
{
    char buf[64];
    if (wakePipe[0] >= 0)
        while (::read(wakePipe[0], buf, sizeof buf) > 0) { }
}

} // namespace StopSignals
