/*
 * Collects datagrams sent to a unix socket bound in its own temporary folder and reads each as a
 * syslog line. The constructor binds the socket and only then names its path in LV_SYSLOG_SOCKET
 * for the object's life. Messages drains pending datagrams into FReceived and returns everything
 * gathered so far.
 */
#include "SyslogReceiver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TSyslogReceiver::TSyslogReceiver()
{
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(FFd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(Path());
    EXPECT_LT(static_cast<size_t>(path.size()), sizeof addr.sun_path) << "temporary folder too deep";
    // At most sun_path minus one bytes are copied, so the zero-filled address keeps its
    // terminating zero even when the length check above fails.
    std::memcpy(addr.sun_path, path.constData(), std::min(sizeof addr.sun_path - 1, size_t(path.size())));
    EXPECT_EQ(::bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    FEnv = std::make_unique<ScopedEnv>("LV_SYSLOG_SOCKET", Path());
}

TSyslogReceiver::~TSyslogReceiver()
{
    if (FFd >= 0)
        ::close(FFd);
}

QString TSyslogReceiver::Path() const
{
    return FDir.filePath(QStringLiteral("log"));
}

QList<TSyslogMessage> TSyslogReceiver::Messages(int MinCount, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int left = std::max<int>(0, TimeoutMs - static_cast<int>(t.elapsed()));
        pollfd p { FFd, POLLIN, 0 };
        // The timeout is the time left only while fewer than MinCount have arrived; after that it
        // is 0 and only queued datagrams are drained. For example, MinCount 2, one received and
        // 300 ms left waits up to 300 ms.
        const bool more = ::poll(&p, 1, FReceived.size() < MinCount ? left : 0) > 0;
        if (!more)
            break;
        char buf[65536];
        // A datagram longer than the buffer is cut to its first 65536 bytes.
        const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            break;
        FReceived << Parse(QByteArray(buf, static_cast<qsizetype>(n)));
    }
    return FReceived;
}

TSyslogMessage TSyslogReceiver::Parse(const QByteArray& Raw)
{
    TSyslogMessage m;
    m.Raw = Raw;
    // <PRI>Mmm dd hh:mm:ss ident[pid]: text
    static const QRegularExpression re(
        QStringLiteral("^<(\\d+)>[A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d ([^\\[ ]+)\\[\\d+\\]: (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = re.match(QString::fromUtf8(Raw));
    // Without a match, Priority stays -1 and Ident and Text stay empty; only Raw is kept.
    if (match.hasMatch()) {
        m.Priority = match.captured(1).toInt();
        m.Ident = match.captured(2);
        m.Text = match.captured(3);
    }
    return m;
}
