// Asking whether a display answers: a server that takes the connection and
// never answers (stopped, hung), or begins and never finishes, counts as no
// display once the deadline passed; one that answers, a refusal included,
// or closes the connection after the request counts as there. The X setup
// carries the cookie Xlib would send, which an ssh forwarder checks.
#include "DisplayProbe.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A display server on the unix socket Path (a leading '@': abstract) that
// answers every client's first bytes with one byte of its own.
class TAnsweringServer {
public:
    explicit TAnsweringServer(const QString& Path)
    {
        const bool abstract = Path.startsWith(u'@');
        const QByteArray name = QFile::encodeName(abstract ? Path.mid(1) : Path);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(a.sun_path + offset, name.constData(), std::size_t(name.size()));
        const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
        FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<const sockaddr*>(&a), size) != 0 || ::listen(FFd, 8) != 0)
            return;
        FListening = true;
        FThread = std::thread([this] {
            while (!FStop) {
                pollfd p { FFd, POLLIN, 0 };
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int c = ::accept(FFd, nullptr, nullptr);
                if (c < 0)
                    continue;
                char buf[64];
                if (::recv(c, buf, sizeof buf, 0) > 0)
                    (void)::send(c, "\0", 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~TAnsweringServer()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FFd >= 0)
            ::close(FFd);
    }
    TAnsweringServer(const TAnsweringServer&) = delete;
    TAnsweringServer& operator=(const TAnsweringServer&) = delete;
    bool Listening() const { return FListening; }

private:
    int FFd = -1;
    bool FListening = false;
    std::atomic<bool> FStop { false };
    std::thread FThread;
};

} // namespace

TEST(DisplayProbe, X11DisplaysAreAskedAsAClientWouldAsk)
{
    EXPECT_FALSE(DisplayProbe::X11Answers(QByteArray()));
    EXPECT_FALSE(DisplayProbe::X11Answers("no-colon"));
    EXPECT_FALSE(DisplayProbe::X11Answers(":x"));
    const int free = FreeX11DisplayNumber();
    ASSERT_GE(free, 0);
    const QByteArray number = QByteArray::number(free);
    // Nobody listens: refused at once.
    EXPECT_FALSE(DisplayProbe::X11Answers(":" + number, 2000));
    EXPECT_FALSE(DisplayProbe::X11Answers("unix:" + number + ".0", 2000));
    {
        // A server that answers, even with a refusal of the client.
        TAnsweringServer server(QStringLiteral("@/tmp/.X11-unix/X") + QString::fromLatin1(number));
        ASSERT_TRUE(server.Listening());
        EXPECT_TRUE(DisplayProbe::X11Answers(":" + number));
        EXPECT_TRUE(DisplayProbe::X11Answers("unix:" + number + ".1"));
    }
    // Listening but never answering: given up at the deadline.
    const TFrozenX11Display frozen;
    ASSERT_TRUE(frozen.Listening());
    EXPECT_FALSE(DisplayProbe::X11Answers(frozen.Display().toLatin1(), 300));
    EXPECT_FALSE(DisplayProbe::X11Answers(frozen.Display().toLatin1() + ".0", 300));
}

TEST(DisplayProbe, WaylandDisplaysAreAskedBelowTheRuntimeFolder)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("wayland-7"));
    const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    EXPECT_FALSE(DisplayProbe::WaylandAnswers("wayland-7", 2000));
    {
        TSilentServer silent(socket);
        ASSERT_TRUE(silent.Listening());
        EXPECT_FALSE(DisplayProbe::WaylandAnswers("wayland-7", 300));
        EXPECT_FALSE(DisplayProbe::WaylandAnswers(QFile::encodeName(socket), 300));
    }
    {
        TAnsweringServer server(socket);
        ASSERT_TRUE(server.Listening());
        EXPECT_TRUE(DisplayProbe::WaylandAnswers("wayland-7"));
        EXPECT_TRUE(DisplayProbe::WaylandAnswers(QFile::encodeName(socket)));
    }
    QFile::remove(socket);
    {
        // Without a runtime folder a name leads nowhere.
        const ScopedEnv none("XDG_RUNTIME_DIR", QString());
        EXPECT_FALSE(DisplayProbe::WaylandAnswers("wayland-7", 300));
    }
}

namespace {

// An X server's refusal of the client: Failed, the reason padded to four.
QByteArray x11Refusal()
{
    const QByteArray reason("No protocol specified");
    QByteArray r;
    r.append('\0').append(char(reason.size())).append("\x0b\0\0\0", 4);
    const int words = int((reason.size() + 3) / 4);
    r.append(char(words)).append('\0').append(reason).append(words * 4 - reason.size(), '\0');
    return r;
}

// A Success answer with four words after the first eight bytes.
QByteArray x11Welcome()
{
    return QByteArray("\x01\0\x0b\0\0\0\x04\0", 8) + QByteArray(16, 'w');
}

// The Wayland compositor's answer to the sync: the callback's done event.
QByteArray waylandDone()
{
    const std::uint32_t words[3] = { 2, (12u << 16) | 0u, 7 };
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words);
}

} // namespace

// X11 and Wayland alike, over a socket in the test's folder.
TEST(DisplayProbe, ADisplayIsThereWhenItAnswersOrClosesNotWhenSilentOrHalfway)
{
    enum class TServer { None, Silent, Replies, Closes, Trickles, Other };
    struct Case {
        const char* What;
        TServer Server;
        QByteArray X11Reply, WaylandReply;
        bool There;
    };
    const Case cases[] = {
        { "nothing listening", TServer::None, {}, {}, false },
        { "accepts and stays silent", TServer::Silent, {}, {}, false },
        { "answers", TServer::Replies, x11Welcome(), waylandDone(), true },
        { "refuses the client", TServer::Replies, x11Refusal(), waylandDone(), true },
        { "accepts and closes", TServer::Closes, {}, {}, true },
        { "begins and trickles", TServer::Trickles, x11Welcome(), waylandDone(), false },
        { "speaks another protocol", TServer::Other, QByteArray("HTTP/1.0 400\r\n\r\n"),
            QByteArray("\0\0\0\0\0\0\0\0", 8), false },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        for (const bool wayland : { false, true }) {
            SCOPED_TRACE(std::string(c.What) + (wayland ? " (Wayland)" : " (X11)"));
            const QString socket = dir.filePath(QStringLiteral("display"));
            const QByteArray reply = wayland ? c.WaylandReply : c.X11Reply;
            std::unique_ptr<TSilentServer> silent;
            std::unique_ptr<TScriptedDisplay> server;
            if (c.Server == TServer::Silent)
                silent = std::make_unique<TSilentServer>(socket);
            else if (c.Server == TServer::Closes)
                server = std::make_unique<TScriptedDisplay>(socket, TScriptedDisplay::Closes);
            else if (c.Server == TServer::Trickles)
                server = std::make_unique<TScriptedDisplay>(socket, TScriptedDisplay::Trickles, reply);
            else if (c.Server != TServer::None)
                server = std::make_unique<TScriptedDisplay>(socket, TScriptedDisplay::Replies, reply);
            ASSERT_TRUE(c.Server == TServer::None || (silent && silent->Listening()) || server->Listening());
            const QByteArray name = QFile::encodeName(socket);
            if (wayland)
                EXPECT_EQ(DisplayProbe::WaylandAnswers(name, 700), c.There);
            else {
                EXPECT_EQ(DisplayProbe::X11Answers(name, 700), c.There);
                // A screen after the socket's path.
                EXPECT_EQ(DisplayProbe::X11Answers(name + ".0", 700), c.There);
            }
        }
    }
}

namespace {

int listenAt(const QString& Path)
{
    const QByteArray name = QFile::encodeName(Path);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// An X server and a Wayland compositor that answer their clients only once
// both were asked.
class TPairedDisplays {
public:
    TPairedDisplays(const QString& X11, const QString& Wayland)
        : FListen { listenAt(X11), listenAt(Wayland) }
    {
        if (FListen[0] < 0 || FListen[1] < 0)
            return;
        FThread = std::thread([this] {
            int client[2] = { -1, -1 };
            bool asked[2] = { false, false };
            while (!FStop && !(asked[0] && asked[1])) {
                pollfd p[4] = { { FListen[0], POLLIN, 0 }, { FListen[1], POLLIN, 0 },
                    { client[0], POLLIN, 0 }, { client[1], POLLIN, 0 } };
                ::poll(p, 4, 20);
                for (int i = 0; i < 2; ++i) {
                    if (client[i] < 0 && (p[i].revents & POLLIN))
                        client[i] = ::accept4(FListen[i], nullptr, nullptr, SOCK_CLOEXEC);
                    char buf[256];
                    if (client[i] >= 0 && (p[i + 2].revents & POLLIN)
                        && ::recv(client[i], buf, sizeof buf, 0) > 0)
                        asked[i] = true;
                }
            }
            if (asked[0] && asked[1]) {
                const QByteArray answers[2] = { x11Welcome(), waylandDone() };
                for (int i = 0; i < 2; ++i)
                    (void)::send(
                        client[i], answers[i].constData(), std::size_t(answers[i].size()), MSG_NOSIGNAL);
            }
            while (!FStop)
                ::usleep(20000);
            for (const int c : client)
                if (c >= 0)
                    ::close(c);
        });
    }
    ~TPairedDisplays()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        for (const int fd : FListen)
            if (fd >= 0)
                ::close(fd);
    }
    bool Listening() const { return FListen[0] >= 0 && FListen[1] >= 0; }

private:
    int FListen[2];
    std::atomic<bool> FStop { false };
    std::thread FThread;
};

} // namespace

// Probes one after the other would wait for the first answer until its
// deadline, which only the second probe could bring.
TEST(DisplayProbe, BothDisplaysAreAskedAtOnce)
{
    QTemporaryDir dir;
    const QString x11 = dir.filePath(QStringLiteral("x11"));
    const QString wayland = dir.filePath(QStringLiteral("wayland"));
    TPairedDisplays displays(x11, wayland);
    ASSERT_TRUE(displays.Listening());
    const DisplayProbe::TAnswers a
        = DisplayProbe::Ask(QFile::encodeName(x11), QFile::encodeName(wayland), 20000);
    EXPECT_TRUE(a.X11);
    EXPECT_TRUE(a.Wayland);
}

namespace {

// One entry of an X authority file in xauth's numeric form.
QString authorityLine(const char* Family, const QByteArray& Address, const QByteArray& Number,
    const QByteArray& Name, const QByteArray& Cookie)
{
    const auto field = [](const QByteArray& B) {
        return QStringLiteral("%1 %2")
            .arg(B.size(), 4, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(B.toHex()));
    };
    return QStringLiteral("%1 %2 %3 %4 %5\n")
        .arg(QLatin1String(Family), field(Address), field(Number), field(Name), field(Cookie));
}

} // namespace

// Entries written by xauth: the first entry for the connection's family and
// address (or a wildcard one) whose number fits (or is empty) and that holds
// a magic cookie; other kinds of authorization are passed over.
TEST(DisplayProbe, TheCookieIsChosenAsXlibChoosesIt)
{
    TempHome home;
    const QByteArray host = QSysInfo::machineHostName().toLocal8Bit();
    const QByteArray mit("MIT-MAGIC-COOKIE-1");
    const QStringList entries { authorityLine("0100", host, "8", "XDM-AUTHORIZATION-1", "\x01\x02"),
        authorityLine("0100", host, "5", mit, "\xa5"), authorityLine("0100", "otherhost", "5", mit, "\xb5"),
        authorityLine("0000", QByteArray("\x0a\0\0\x01", 4), "5", mit, "\xc5"),
        authorityLine("0100", host, "8", mit, "\xd8"), authorityLine("ffff", "anything", "9", mit, "\xe9"),
        authorityLine("0100", "emptyhost", "", mit, "\xf0") };
    const QString file = home.file(QStringLiteral("cookies"));
    // One at a time: xauth keeps the order of its merges, not of the lines
    // of one merge.
    for (const QString& entry : entries) {
        QProcess xauth;
        xauth.start(QStringLiteral("xauth"),
            { QStringLiteral("-f"), file, QStringLiteral("nmerge"), QStringLiteral("-") });
        ASSERT_TRUE(xauth.waitForStarted(10000));
        xauth.write(entry.toLatin1());
        xauth.closeWriteChannel();
        ASSERT_TRUE(xauth.waitForFinished(30000));
        ASSERT_EQ(xauth.exitCode(), 0) << xauth.readAllStandardError().constData();
    }
    const ScopedEnv authority("XAUTHORITY", file);

    struct Case {
        quint16 Family;
        QByteArray Address, Number, Cookie;
    };
    const Case cases[] = {
        { 256, host, "5", "\xa5" },
        { 256, host, "8", "\xd8" },
        { 256, "otherhost", "5", "\xb5" },
        { 0, QByteArray("\x0a\0\0\x01", 4), "5", "\xc5" },
        { 0, QByteArray("\x0a\0\0\x02", 4), "5", "" },
        { 256, host, "9", "\xe9" },
        { 256, "emptyhost", "7", "\xf0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 :%3")
                         .arg(c.Family)
                         .arg(QString::fromLatin1(c.Address.toHex()), QString::fromLatin1(c.Number))
                         .toStdString());
        const DisplayProbe::TX11Cookie cookie = DisplayProbe::X11Cookie(c.Family, c.Address, c.Number);
        EXPECT_EQ(cookie.Data, c.Cookie);
        EXPECT_EQ(cookie.Name, c.Cookie.isEmpty() ? QByteArray() : mit);
    }

    // A file cut short keeps the entries before the cut.
    const QByteArray whole = ReadFileBytes(file);
    const QString cut = home.file(QStringLiteral("cut"));
    ASSERT_TRUE(WriteFileBytes(cut, whole.left(whole.indexOf("otherhost") + 3)));
    {
        const ScopedEnv cutAuthority("XAUTHORITY", cut);
        EXPECT_EQ(DisplayProbe::X11Cookie(256, host, "5").Data, QByteArray("\xa5"));
        EXPECT_TRUE(DisplayProbe::X11Cookie(256, "otherhost", "5").Data.isEmpty());
    }
    // Without XAUTHORITY, Xlib's file in the home folder.
    {
        ASSERT_TRUE(QFile::copy(file, home.file(QStringLiteral(".Xauthority"))));
        const ScopedEnv none("XAUTHORITY", QString());
        EXPECT_EQ(DisplayProbe::X11Cookie(256, host, "5").Data, QByteArray("\xa5"));
    }
    // A FIFO in its place is not waited for.
    const QString fifo = home.file(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const ScopedEnv fifoAuthority("XAUTHORITY", fifo);
    EXPECT_TRUE(DisplayProbe::X11Cookie(256, host, "5").Data.isEmpty());
}

// A display that ssh forwards takes only clients with its cookie, which
// sshd wrote for "unix:N"; it closes the connection of any other. The
// probe sends the cookie, so the forwarder lets it through.
TEST(DisplayProbe, TheSetupCarriesTheCookieAnSshForwarderChecks)
{
    TempHome home;
    QTemporaryDir dir;
    const QString server = dir.filePath(QStringLiteral("server"));
    TScriptedDisplay x(server, TScriptedDisplay::Replies, x11Welcome());
    ASSERT_TRUE(x.Listening());
    const QByteArray fake("0123456789abcdef0123456789abcdef");
    const QByteArray real("fedcba9876543210fedcba9876543210");
    const QString host = QSysInfo::machineHostName();
    struct Case {
        const char* What;
        bool Tcp;
        QByteArray Cookie; // '' for none in the file
        const char* Verdict;
    };
    const Case cases[] = {
        { "over TCP, as ssh forwards", true, fake, "accepted" },
        { "over a socket", false, fake, "accepted" },
        { "another cookie", true, real, "rejected" },
        { "no cookie", true, "", "rejected" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TX11Forwarder forwarder(
            c.Tcp ? QString() : dir.filePath(QStringLiteral("forwarded")), server, fake, real);
        ASSERT_FALSE(forwarder.Display().isEmpty()) << forwarder.Error.toStdString();
        const QString file = dir.filePath(QStringLiteral("client.auth"));
        QFile::remove(file);
        const QString number = c.Tcp ? forwarder.Display().section(u':', 1) : QStringLiteral("0");
        if (!c.Cookie.isEmpty()) {
            ASSERT_EQ(AddXAuthority(file, host + QStringLiteral("/unix:") + number, c.Cookie), QString());
        }
        const ScopedEnv authority("XAUTHORITY", file);
        // Refused or not, the forwarder is there: it took the request.
        EXPECT_TRUE(DisplayProbe::X11Answers(forwarder.Display().toLocal8Bit()));
        EXPECT_EQ(forwarder.Verdicts(), QStringList { QLatin1String(c.Verdict) });
    }
}
