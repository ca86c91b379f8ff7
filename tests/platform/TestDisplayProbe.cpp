// Asking whether a display answers: a server that takes the connection and
// never answers (stopped, hung) counts as no display once the deadline
// passed; one that answers anything, a refusal included, counts as there.
#include "DisplayProbe.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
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
