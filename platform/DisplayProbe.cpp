#include "DisplayProbe.h"

#include "OwnedFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace DisplayProbe {

namespace {

qint64 nowMs()
{
    timespec ts { };
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int msLeft(qint64 Deadline)
{
    return int(std::max<qint64>(0, Deadline - nowMs()));
}

// Waits for Events on Fd until the deadline; true when they came.
bool waitFor(int Fd, short Events, qint64 Deadline)
{
    for (;;) {
        pollfd p { Fd, Events, 0 };
        const int n = ::poll(&p, 1, msLeft(Deadline));
        if (n > 0)
            return (p.revents & (Events | POLLHUP | POLLERR)) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A connected stream socket to Address, or -1 when none is made before the
// deadline. A listening socket whose queue is full is asked again.
TOwnedFd connectTo(const sockaddr* Address, socklen_t Size, qint64 Deadline)
{
    for (;;) {
        TOwnedFd fd(::socket(Address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return TOwnedFd();
        if (::connect(fd.get(), Address, Size) == 0)
            return fd;
        if (errno == EAGAIN && Address->sa_family == AF_UNIX) {
            if (msLeft(Deadline) == 0)
                return TOwnedFd();
            ::usleep(50000);
            continue;
        }
        if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, Deadline))
            return TOwnedFd();
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return TOwnedFd();
        return fd;
    }
}

// Sends Greeting and waits for the first byte of an answer.
bool answers(int Fd, const QByteArray& Greeting, qint64 Deadline)
{
    qsizetype sent = 0;
    while (sent < Greeting.size()) {
        const ssize_t n
            = ::send(Fd, Greeting.constData() + sent, size_t(Greeting.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(Fd, POLLOUT, Deadline))
            continue;
        return false;
    }
    for (;;) {
        if (!waitFor(Fd, POLLIN, Deadline))
            return false;
        char c = 0;
        const ssize_t n = ::recv(Fd, &c, 1, 0);
        if (n > 0)
            return true;
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
}

bool unixAnswers(const QByteArray& Path, bool Abstract, const QByteArray& Greeting, qint64 Deadline)
{
    sockaddr_un a { };
    a.sun_family = AF_UNIX;
    const qsizetype offset = Abstract ? 1 : 0;
    if (Path.isEmpty() || Path.size() + offset >= qsizetype(sizeof a.sun_path))
        return false;
    std::memcpy(a.sun_path + offset, Path.constData(), size_t(Path.size()));
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + offset + Path.size() + (Abstract ? 0 : 1));
    const TOwnedFd fd = connectTo(reinterpret_cast<const sockaddr*>(&a), size, Deadline);
    return fd.get() >= 0 && answers(fd.get(), Greeting, Deadline);
}

bool tcpAnswers(const QByteArray& Host, int Port, const QByteArray& Greeting, qint64 Deadline)
{
    addrinfo hints { };
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(Host.constData(), QByteArray::number(Port).constData(), &hints, &list) != 0)
        return false;
    bool ok = false;
    for (const addrinfo* a = list; a && !ok && msLeft(Deadline) > 0; a = a->ai_next) {
        const TOwnedFd fd = connectTo(a->ai_addr, a->ai_addrlen, Deadline);
        ok = fd.get() >= 0 && answers(fd.get(), Greeting, Deadline);
    }
    ::freeaddrinfo(list);
    return ok;
}

// The X connection setup without authorization, little endian, protocol
// 11.0: every server answers it, with success, failure or a demand for
// authentication.
QByteArray x11Greeting()
{
    return QByteArray("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
}

bool x11Probe(const QByteArray& Display, qint64 Deadline)
{
    const QByteArray greeting = x11Greeting();
    const qsizetype colon = Display.lastIndexOf(':');
    if (colon < 0)
        return false;
    // The path of a socket, as some systems name their display.
    if (Display.startsWith('/'))
        return unixAnswers(Display.left(colon), false, greeting, Deadline)
            || unixAnswers(Display, false, greeting, Deadline);
    QByteArray host = Display.left(colon);
    QByteArray protocol;
    if (const qsizetype slash = host.indexOf('/'); slash >= 0) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    QByteArray number = Display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    bool numeric = false;
    const int n = number.toInt(&numeric);
    // "host::0" is DECnet, which nothing here speaks.
    if (!numeric || n < 0 || n > 59535 || host.endsWith(':'))
        return false;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    const bool tcp = protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    if (!tcp && (host.isEmpty() || host == "unix" || protocol == "unix")) {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (unixAnswers(path, true, greeting, Deadline) || unixAnswers(path, false, greeting, Deadline))
            return true;
        if (!host.isEmpty() || !protocol.isEmpty())
            return false;
        host = "localhost";
    }
    return tcpAnswers(host, 6000 + n, greeting, Deadline);
}

bool waylandProbe(const QByteArray& Path, qint64 Deadline)
{
    // wl_display.sync (object 1, request 0, new callback 2): a compositor
    // answers with the callback's done event.
    const std::uint32_t words[3] = { 1, (12u << 16) | 0u, 2 };
    return unixAnswers(Path, false, QByteArray(reinterpret_cast<const char*>(words), sizeof words), Deadline);
}

// Runs Probe on a thread of its own: a name to look up may wait longer than
// any socket (a resolver that does not answer). The thread may outlive the
// deadline; it ends by its own deadline and leaves nothing behind.
bool within(int TimeoutMs, std::function<bool(qint64)> Probe)
{
    const qint64 deadline = nowMs() + std::max(0, TimeoutMs);
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = result->get_future();
    try {
        std::thread([result, Probe = std::move(Probe), deadline] {
            result->set_value(Probe(deadline));
        }).detach();
    } catch (const std::system_error&) {
        return Probe(deadline);
    }
    // A little beyond the probe's own deadline, which it keeps itself.
    if (answer.wait_for(std::chrono::milliseconds(msLeft(deadline) + 200)) != std::future_status::ready)
        return false;
    return answer.get();
}

} // namespace

bool X11Answers(const QByteArray& Display, int TimeoutMs)
{
    if (Display.isEmpty())
        return false;
    return within(TimeoutMs, [Display](qint64 Deadline) { return x11Probe(Display, Deadline); });
}

bool WaylandAnswers(const QByteArray& Name, int TimeoutMs)
{
    if (Name.isEmpty())
        return false;
    QByteArray path = Name;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + Name;
    }
    return within(TimeoutMs, [path](qint64 Deadline) { return waylandProbe(path, Deadline); });
}

} // namespace DisplayProbe
