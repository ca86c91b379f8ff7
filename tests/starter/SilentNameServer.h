#pragma once
// A name server that never answers, for the mail's name lookup. Root only:
// the calling thread moves into a network namespace of its own (the threads
// and processes it starts from then on live there too), whose loopback
// carries the addresses of the name servers /etc/resolv.conf names, each
// with a UDP socket at port 53 that takes the queries and answers none. The
// object's end takes the thread back to its namespace.
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class TSilentNameServer {
public:
    TSilentNameServer()
    {
        if (::geteuid() != 0) {
            FError = QStringLiteral("a network namespace of its own needs root");
            return;
        }
        FOldNs = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (FOldNs < 0 || ::unshare(CLONE_NEWNET) != 0) {
            FError = QStringLiteral("no network namespace: %1").arg(errno);
            return;
        }
        FInside = true;
        if (!ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                QStringLiteral("up") }))
            return;
        for (const QString& a : nameServers()) {
            sockaddr_storage where {};
            socklen_t size = 0;
            auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
            if (::inet_pton(AF_INET, a.toLatin1().constData(), &v4->sin_addr) == 1) {
                v4->sin_family = AF_INET;
                v4->sin_port = htons(53);
                size = sizeof *v4;
            } else if (::inet_pton(AF_INET6, a.toLatin1().constData(), &v6->sin6_addr) == 1) {
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(53);
                size = sizeof *v6;
            } else {
                continue;
            }
            const bool six = where.ss_family == AF_INET6;
            const bool loopback
                = six ? IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) : a.startsWith(QStringLiteral("127."));
            if (!loopback
                && !ip(
                    QStringList { six ? QStringLiteral("-6") : QStringLiteral("-4"), QStringLiteral("addr"),
                        QStringLiteral("add"), a + (six ? QStringLiteral("/128") : QStringLiteral("/32")),
                        QStringLiteral("dev"), QStringLiteral("lo") }
                    + (six ? QStringList { QStringLiteral("nodad") } : QStringList())))
                return;
            const int fd = ::socket(where.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0) {
                FError = QStringLiteral("cannot listen at %1 port 53: %2").arg(a).arg(errno);
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            FSockets.push_back(fd);
        }
    }

    ~TSilentNameServer()
    {
        for (const int fd : FSockets)
            ::close(fd);
        if (FInside)
            ::setns(FOldNs, CLONE_NEWNET);
        if (FOldNs >= 0)
            ::close(FOldNs);
    }

    TSilentNameServer(const TSilentNameServer&) = delete;
    TSilentNameServer& operator=(const TSilentNameServer&) = delete;

    bool Ready() const { return FError.isEmpty() && !FSockets.empty(); }
    QString Error() const { return FError; }

    // A query came within TimeoutMs (the lookup has begun); it stays unread.
    bool Asked(int TimeoutMs) const
    {
        std::vector<pollfd> fds;
        for (const int fd : FSockets)
            fds.push_back({ fd, POLLIN, 0 });
        return ::poll(fds.data(), fds.size(), TimeoutMs) > 0;
    }

private:
    bool ip(const QStringList& Args)
    {
        if (QProcess::execute(QStringLiteral("ip"), Args) == 0)
            return true;
        FError = QStringLiteral("ip %1 failed").arg(Args.join(u' '));
        return false;
    }

    // The glibc rule: the nameserver lines, 127.0.0.1 without one.
    static QStringList nameServers()
    {
        QStringList list;
        QFile f(QStringLiteral("/etc/resolv.conf"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QList<QByteArray> words = line.simplified().split(' ');
                if (words.size() >= 2 && words[0] == "nameserver"
                    && !list.contains(QString::fromLatin1(words[1])))
                    list << QString::fromLatin1(words[1]);
            }
        if (list.isEmpty())
            list << QStringLiteral("127.0.0.1");
        return list;
    }

    int FOldNs = -1;
    bool FInside = false;
    std::vector<int> FSockets;
    QString FError;
};
