#include "DisplayProbe.h"

#include "OwnedFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace DisplayProbe {

namespace {

// Address families of the X authority file.
constexpr quint16 FamilyInternet = 0;
constexpr quint16 FamilyInternet6 = 6;
constexpr quint16 FamilyLocal = 256;
constexpr quint16 FamilyWild = 65535;

// More than any authority file holds: a larger one is not read.
constexpr qint64 MaxAuthorityFile = 1 << 20;

qint64 nowMs()
{
    timespec ts { };
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int msLeft(qint64 Deadline)
{
    return int(std::clamp<qint64>(Deadline - nowMs(), 0, INT_MAX));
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

// The length of a protocol's first answer from its first HeadSize bytes;
// -1 when they are no answer of that protocol.
struct TAnswerShape {
    qsizetype HeadSize = 0;
    std::function<qsizetype(const QByteArray& Head)> Size;
};

// Sends Request and reads the whole first answer. True when it came, or
// when the peer closed the connection instead (it took the request and
// refused it); false for silence or half an answer until the deadline, or
// an answer of another protocol.
bool exchange(int Fd, const QByteArray& Request, const TAnswerShape& Shape, qint64 Deadline)
{
    qsizetype sent = 0;
    while (sent < Request.size()) {
        const ssize_t n = ::send(Fd, Request.constData() + sent, size_t(Request.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(Fd, POLLOUT, Deadline))
            continue;
        return n < 0 && (errno == EPIPE || errno == ECONNRESET);
    }
    QByteArray answer;
    qsizetype whole = -1; // known once the head is in
    for (;;) {
        if (whole < 0 && answer.size() >= Shape.HeadSize) {
            whole = Shape.Size(answer.left(Shape.HeadSize));
            if (whole < Shape.HeadSize)
                return false;
        }
        if (whole >= 0 && answer.size() >= whole)
            return true;
        if (!waitFor(Fd, POLLIN, Deadline))
            return false;
        char buf[4096];
        const qsizetype want = (whole < 0 ? Shape.HeadSize : whole) - answer.size();
        const ssize_t n = ::recv(Fd, buf, size_t(std::min<qsizetype>(want, sizeof buf)), 0);
        if (n > 0)
            answer.append(buf, n);
        else if (n == 0 || errno == ECONNRESET)
            return true;
        else if (errno != EINTR && errno != EAGAIN)
            return false;
    }
}

using TTalk = std::function<bool(int Fd, qint64 Deadline)>;

bool unixTalk(const QByteArray& Path, bool Abstract, const TTalk& Talk, qint64 Deadline)
{
    sockaddr_un a { };
    a.sun_family = AF_UNIX;
    const qsizetype offset = Abstract ? 1 : 0;
    if (Path.isEmpty() || Path.size() + offset >= qsizetype(sizeof a.sun_path))
        return false;
    std::memcpy(a.sun_path + offset, Path.constData(), size_t(Path.size()));
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + offset + Path.size() + (Abstract ? 0 : 1));
    const TOwnedFd fd = connectTo(reinterpret_cast<const sockaddr*>(&a), size, Deadline);
    return fd.get() >= 0 && Talk(fd.get(), Deadline);
}

bool tcpTalk(const QByteArray& Host, int Port, const TTalk& Talk, qint64 Deadline)
{
    addrinfo hints { };
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(Host.constData(), QByteArray::number(Port).constData(), &hints, &list) != 0)
        return false;
    bool ok = false;
    for (const addrinfo* a = list; a && !ok && msLeft(Deadline) > 0; a = a->ai_next) {
        const TOwnedFd fd = connectTo(a->ai_addr, a->ai_addrlen, Deadline);
        ok = fd.get() >= 0 && Talk(fd.get(), Deadline);
    }
    ::freeaddrinfo(list);
    return ok;
}

QByteArray hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

// The family and address under which the authority file knows the server
// at the other end of Fd, as Xlib's connection code names it: the loopback
// and local sockets by the host's name.
void authorityAddress(int Fd, quint16& Family, QByteArray& Address)
{
    Family = FamilyLocal;
    sockaddr_storage peer {};
    socklen_t len = sizeof peer;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        if (peer.ss_family == AF_INET6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&a)) {
                const QByteArray v4(reinterpret_cast<const char*>(a.s6_addr) + 12, 4);
                if (v4 != QByteArray("\x7f\0\0\x01", 4)) {
                    Family = FamilyInternet;
                    Address = v4;
                    return;
                }
            } else if (!IN6_IS_ADDR_LOOPBACK(&a)) {
                Family = FamilyInternet6;
                Address = QByteArray(reinterpret_cast<const char*>(a.s6_addr), 16);
                return;
            }
        } else if (peer.ss_family == AF_INET) {
            const in_addr& a = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
            if (a.s_addr != htonl(INADDR_LOOPBACK)) {
                Family = FamilyInternet;
                Address = QByteArray(reinterpret_cast<const char*>(&a.s_addr), 4);
                return;
            }
        }
    }
    Address = hostName();
}

void appendLe16(QByteArray& Out, qsizetype Value)
{
    Out.append(char(Value & 0xFF));
    Out.append(char((Value >> 8) & 0xFF));
}

void appendPadded(QByteArray& Out, const QByteArray& Field)
{
    Out += Field;
    Out.append((4 - Field.size() % 4) % 4, '\0');
}

// The X connection setup, little endian, protocol 11.0, with the cookie
// Xlib would send for display Number on the connection Fd.
bool x11Talk(int Fd, const QByteArray& Number, qint64 Deadline)
{
    quint16 family = FamilyLocal;
    QByteArray address;
    authorityAddress(Fd, family, address);
    const TX11Cookie cookie = X11Cookie(family, address, Number);
    QByteArray setup("l\0", 2);
    appendLe16(setup, 11);
    appendLe16(setup, 0);
    appendLe16(setup, cookie.Name.size());
    appendLe16(setup, cookie.Data.size());
    appendLe16(setup, 0);
    appendPadded(setup, cookie.Name);
    appendPadded(setup, cookie.Data);
    // Failed (0), Success (1) or Authenticate (2), each with the length
    // of what follows the first eight bytes in units of four.
    const TAnswerShape shape { 8, [](const QByteArray& Head) -> qsizetype {
                                  if (quint8(Head[0]) > 2)
                                      return -1;
                                  return 8 + 4 * (quint8(Head[6]) | quint8(Head[7]) << 8);
                              } };
    return exchange(Fd, setup, shape, Deadline);
}

bool x11Probe(const QByteArray& Display, qint64 Deadline)
{
    // The path of a socket (with ".screen" or, as some systems name it,
    // ":number" after it): display number 0.
    if (Display.startsWith('/')) {
        const TTalk talk = [](int Fd, qint64 Deadline) { return x11Talk(Fd, "0", Deadline); };
        if (unixTalk(Display, false, talk, Deadline))
            return true;
        const qsizetype end = std::max(Display.lastIndexOf(':'), Display.lastIndexOf('.'));
        return end > 0 && unixTalk(Display.left(end), false, talk, Deadline);
    }
    const qsizetype colon = Display.lastIndexOf(':');
    if (colon < 0)
        return false;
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
    const QByteArray authNumber = QByteArray::number(n);
    const TTalk talk = [authNumber](int Fd, qint64 Deadline) { return x11Talk(Fd, authNumber, Deadline); };
    const bool tcp = protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    if (!tcp && (host.isEmpty() || host == "unix" || protocol == "unix")) {
        const QByteArray path = "/tmp/.X11-unix/X" + authNumber;
        if (unixTalk(path, true, talk, Deadline) || unixTalk(path, false, talk, Deadline))
            return true;
        if (!host.isEmpty() || !protocol.isEmpty())
            return false;
        host = "localhost";
    }
    return tcpTalk(host, 6000 + n, talk, Deadline);
}

bool waylandProbe(const QByteArray& Path, qint64 Deadline)
{
    // wl_display.sync (object 1, request 0, new callback 2): a compositor
    // answers with the callback's done event; a message's second word
    // holds its size in its upper half.
    const std::uint32_t words[3] = { 1, (12u << 16) | 0u, 2 };
    const QByteArray sync(reinterpret_cast<const char*>(words), sizeof words);
    const TAnswerShape shape { 8, [](const QByteArray& Head) -> qsizetype {
                                  std::uint32_t word = 0;
                                  std::memcpy(&word, Head.constData() + 4, sizeof word);
                                  return qsizetype(word >> 16);
                              } };
    return unixTalk(
        Path, false, [&](int Fd, qint64 Deadline) { return exchange(Fd, sync, shape, Deadline); }, Deadline);
}

QByteArray waylandPath(const QByteArray& Name)
{
    if (Name.isEmpty() || Name.startsWith('/'))
        return Name;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + '/' + Name;
}

// Runs Probe on a thread of its own: a name to look up may wait longer than
// any socket (a resolver that does not answer). The thread may outlive the
// deadline; it ends by its own deadline and leaves nothing behind.
std::future<bool> start(std::function<bool(qint64)> Probe, qint64 Deadline)
{
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = result->get_future();
    try {
        std::thread([result, Probe, Deadline] { result->set_value(Probe(Deadline)); }).detach();
    } catch (const std::system_error&) {
        result->set_value(Probe(Deadline));
    }
    return answer;
}

bool await(std::future<bool>& Answer, qint64 Deadline)
{
    // A little beyond the probe's own deadline, which it keeps itself.
    if (!Answer.valid()
        || Answer.wait_for(std::chrono::milliseconds(msLeft(Deadline) + 200)) != std::future_status::ready)
        return false;
    return Answer.get();
}

// One field of the authority file: a length of two bytes, big endian, and
// as many bytes.
bool readField(const QByteArray& File, qsizetype& At, QByteArray& Field)
{
    if (At + 2 > File.size())
        return false;
    const qsizetype size = quint8(File[At]) << 8 | quint8(File[At + 1]);
    if (At + 2 + size > File.size())
        return false;
    Field = File.mid(At + 2, size);
    At += 2 + size;
    return true;
}

QByteArray readAuthorityFile()
{
    QByteArray name = qgetenv("XAUTHORITY");
    if (name.isEmpty()) {
        const QByteArray home = qgetenv("HOME");
        if (home.isEmpty())
            return QByteArray();
        name = home + "/.Xauthority";
    }
    // Never a FIFO or a device, which could keep the read waiting.
    const TOwnedFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxAuthorityFile)
        return QByteArray();
    QByteArray data(qsizetype(st.st_size), '\0');
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    data.truncate(got);
    return data;
}

} // namespace

TX11Cookie X11Cookie(quint16 Family, const QByteArray& Address, const QByteArray& Number)
{
    const QByteArray file = readAuthorityFile();
    qsizetype at = 0;
    while (at + 2 <= file.size()) {
        const quint16 family = quint16(quint8(file[at]) << 8 | quint8(file[at + 1]));
        at += 2;
        QByteArray address, number, name, data;
        if (!readField(file, at, address) || !readField(file, at, number) || !readField(file, at, name)
            || !readField(file, at, data))
            break;
        if ((family == FamilyWild || (family == Family && address == Address))
            && (number.isEmpty() || number == Number) && name == "MIT-MAGIC-COOKIE-1")
            return { name, data };
    }
    return {};
}

bool X11OverNetwork(const QByteArray& Display)
{
    const qsizetype colon = Display.lastIndexOf(':');
    if (Display.startsWith('/') || colon < 0)
        return false;
    QByteArray host = Display.left(colon);
    QByteArray protocol;
    if (const qsizetype slash = host.indexOf('/'); slash >= 0) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    if (protocol == "tcp" || protocol == "inet" || protocol == "inet6")
        return true;
    return protocol.isEmpty() && !host.isEmpty() && host != "unix";
}

bool X11Answers(const QByteArray& Display, int TimeoutMs)
{
    return Ask(Display, QByteArray(), TimeoutMs).X11;
}

bool WaylandAnswers(const QByteArray& Name, int TimeoutMs)
{
    return Ask(QByteArray(), Name, TimeoutMs).Wayland;
}

TAnswers Ask(const QByteArray& X11Display, const QByteArray& WaylandName, int TimeoutMs)
{
    const qint64 deadline = nowMs() + std::max(0, TimeoutMs);
    std::future<bool> x11;
    std::future<bool> wayland;
    if (!X11Display.isEmpty())
        x11 = start([X11Display](qint64 Deadline) { return x11Probe(X11Display, Deadline); }, deadline);
    if (const QByteArray path = waylandPath(WaylandName); !path.isEmpty())
        wayland = start([path](qint64 Deadline) { return waylandProbe(path, Deadline); }, deadline);
    TAnswers answers;
    answers.X11 = await(x11, deadline);
    answers.Wayland = await(wayland, deadline);
    return answers;
}

} // namespace DisplayProbe
