#include "StopSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace StopSignals {

namespace {

std::atomic<int> received { 0 };
std::atomic<int> count { 0 };
// CLOCK_MONOTONIC of the first signal (ms).
std::atomic<long long> receivedAt { 0 };
int wakePipe[2] = { -1, -1 };
// Posted by the handler for the thread that bounds the end (EndWithin).
sem_t endSignal;
std::atomic<bool> endArmed { false };

// The bound's course: armed, then either ending the program (its thread)
// or disarmed (the main thread ends it by itself); never both.
enum TEndState { esIdle, esArmed, esEnding, esDisarmed };
std::atomic<int> endState { esIdle };
std::atomic<int> endBound { 0 };

// What the bound's end writes and removes. A note is never changed and
// never freed once published: the thread may read any note it found, while
// the main thread publishes the next. The notes stay reachable (Older) and
// have nothing the end of the process destroys.
struct TEndNote {
    std::string Texts[3]; // SIGHUP, SIGINT, SIGTERM
    std::string Folder;
    const TEndNote* Older = nullptr;
};
std::atomic<const TEndNote*> endNote { nullptr };
// Only for those who publish.
std::mutex noteMutex;

int textIndex(int Sig)
{
    switch (Sig) {
    case SIGHUP:
        return 0;
    case SIGINT:
        return 1;
    case SIGTERM:
        return 2;
    default:
        return -1;
    }
}

template <class TChange> void publish(TChange Change)
{
    const std::lock_guard<std::mutex> lock(noteMutex);
    const TEndNote* old = endNote.load();
    auto* note = new TEndNote(old ? *old : TEndNote());
    Change(*note);
    note->Older = old;
    endNote.store(note, std::memory_order_release);
}

long long monotonicMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Only what is allowed in a handler: atomic stores, the clock, a write and
// a post.
void onSignal(int Sig)
{
    const int saved = errno;
    int expected = 0;
    if (received.load() == 0)
        receivedAt.store(monotonicMs());
    received.compare_exchange_strong(expected, Sig);
    count.fetch_add(1);
    if (wakePipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &c, 1);
    }
    if (endArmed.load())
        ::sem_post(&endSignal);
    errno = saved;
}

// --- the bound's end: system calls on the note's bytes, nothing else --------

void writeEndText(const std::string& Text)
{
    // A closed standard error may have been reused for a file of ours; a
    // reader that does not read holds the end for two seconds at most.
    struct stat st { };
    if (Text.empty() || ::fstat(STDERR_FILENO, &st) != 0
        || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return;
    size_t done = 0;
    while (done < Text.size()) {
        pollfd p { STDERR_FILENO, POLLOUT, 0 };
        if (::poll(&p, 1, 2000) != 1 || (p.revents & POLLOUT) == 0)
            return;
        const ssize_t n = ::write(STDERR_FILENO, Text.data() + done, Text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Empties the folder Fd by descriptor: links and files are unlinked,
// folders emptied and removed, nothing is followed. Depth bounds a tree
// that someone nested without end.
void removeContents(int Fd, int Depth)
{
    if (Depth > 64)
        return;
    alignas(dirent64) char buf[4096];
    // Entries removed while the folder is read may make the reader skip
    // others: read again from the start until a pass removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        if (::lseek(Fd, 0, SEEK_SET) != 0)
            return;
        for (;;) {
            const ssize_t n = ::getdents64(Fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (e->d_type != DT_DIR && ::unlinkat(Fd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                const int sub = ::openat(Fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    continue;
                removeContents(sub, Depth + 1);
                ::close(sub);
                if (::unlinkat(Fd, name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
    }
}

// The private folder, when it still is one: a folder (no link) of this
// user's that nobody else may enter.
void removeEndFolder(const std::string& Folder)
{
    if (Folder.empty())
        return;
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st { };
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0) {
        removeContents(fd, 0);
        ::rmdir(Folder.c_str());
    }
    ::close(fd);
}

void watchEnd(int Ms)
{
    while (received.load() == 0)
        if (::sem_wait(&endSignal) != 0 && errno != EINTR)
            return;
    timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += Ms / 1000;
    until.tv_nsec += long(Ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
    int expected = esArmed;
    if (!endState.compare_exchange_strong(expected, esEnding))
        return;
    const int sig = received.load();
    if (const TEndNote* note = endNote.load(std::memory_order_acquire)) {
        if (const int i = textIndex(sig); i >= 0)
            writeEndText(note->Texts[i]);
        removeEndFolder(note->Folder);
    }
    ::_exit(128 + sig);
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
        IgnoreBrokenPipes();
        // A parent may have started the program with these blocked; one
        // that came meanwhile is taken now.
        ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    });
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

int Received()
{
    return received.load();
}

int Count()
{
    return count.load();
}

int ExitCode()
{
    return 128 + received.load();
}

int NotifyFd()
{
    return wakePipe[0];
}

void EndWithin(int Ms)
{
    static std::once_flag once;
    std::call_once(once, [Ms] {
        int expected = esIdle;
        if (::sem_init(&endSignal, 0, 0) != 0 || !endState.compare_exchange_strong(expected, esArmed))
            return;
        endBound = Ms;
        endArmed = true;
        // Waits apart from the main thread, which may be the one held.
        std::thread([Ms] { watchEnd(Ms); }).detach();
    });
}

int EndBoundMs()
{
    return endBound.load();
}

int EndLeftMs()
{
    if (received.load() == 0 || endState.load() != esArmed)
        return -1;
    const long long left = receivedAt.load() + endBound.load() - monotonicMs();
    return static_cast<int>(std::max(left, 0LL));
}

void SetEndText(int Sig, std::string_view Text)
{
    const int i = textIndex(Sig);
    if (i >= 0)
        publish([i, Text](TEndNote& Note) { Note.Texts[i].assign(Text); });
}

void SetEndFolder(std::string_view Path)
{
    publish([Path](TEndNote& Note) { Note.Folder.assign(Path); });
}

void Disarm()
{
    int state = endState.load();
    while (state == esIdle || state == esArmed)
        if (endState.compare_exchange_weak(state, esDisarmed))
            return;
    if (state != esEnding)
        return;
    // The bound's thread is ending the program already, with the signal's
    // status: nothing here may run on past it.
    for (;;)
        ::pause();
}

void Acknowledge()
{
    char buf[64];
    if (wakePipe[0] >= 0)
        while (::read(wakePipe[0], buf, sizeof buf) > 0) { }
}

void ForgetForTests()
{
    received.store(0);
    count.store(0);
    receivedAt.store(0);
    Acknowledge();
}

} // namespace StopSignals
