/*
 * Carries an event entry to the system log, or to whatever log a test has installed, and decides
 * whether this run is a batch run. WriteEventLog fills a TEventEntry and hands it to
 * EventLog::Current, which returns the log installed with SetCurrent or else a syslog writer built
 * on first use. TSyslogEventLog::Write formats the entry with SyslogMessage and sends it as one
 * datagram; when the socket is of another type, it sends it over a stream instead. GetLogonType
 * and IsBatchLogon build on IsBatchRun, which reads the task runner's mark and the display
 * variables.
 */
#include "EventLog.h"

#include "FileNames.h"
#include "UserInfo.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Set only by SetCurrent and never owned or deleted here, so an installed log must outlive every
// write made through it.
IEventLog* installedLog = nullptr;

QString envValue(const char* Name)
{
    const char* v = std::getenv(Name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

// Sends Message over a new socket of Type connected to Addr; 0 or an errno
// value. Reached tells whether the socket could be connected at all.
int sendMessage(int Type, const sockaddr_un& Addr, const QByteArray& Message, bool& Reached)
{
    // Stays false unless connect succeeds, so a failure to create the socket also counts as an
    // unreachable log.
    Reached = false;
    const int fd = ::socket(AF_UNIX, Type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // A stalled log daemon must not stall the run that reports to it.
    const timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int err = 0;
    // The whole zeroed struct is passed, so the bytes after the path end it with a NUL.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0)
        err = errno;
    else {
        Reached = true;
        qsizetype sent = 0;
        // A stream send may take part of the message, so the loop resends the rest; after the 5 s
        // limit, send fails with EAGAIN and that errno is returned.
        while (sent < Message.size()) {
            const ssize_t n = ::send(
                fd, Message.constData() + sent, static_cast<size_t>(Message.size() - sent), MSG_NOSIGNAL);
            if (n >= 0)
                sent += n;
            else if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    ::close(fd);
    return err;
}

// Control characters would start a second line of the log.
QString printable(const QString& S)
{
    QString t = S;
    // Tabs, CR and LF become blanks too, so "a\nb" gives "a b".
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    return t;
}

QString quoted(const QString& S)
{
    // Inner quotes are doubled: a"b becomes "a""b".
    return u'"' + printable(S).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace

// ---- TSyslogEventLog ----------------------------------------------------

TSyslogEventLog::TSyslogEventLog(const QString& SocketPath)
    : FSocketPath(SocketPath)
{
}

bool TSyslogEventLog::SourceRegistered(const QString& Source)
{
    struct stat st { };
    // The source is only checked for being nonblank; availability rests on the path being a
    // socket.
    return !Source.trimmed().isEmpty() && ::stat(EncodeFileName(FSocketPath).constData(), &st) == 0
        && S_ISSOCK(st.st_mode);
}

std::uint32_t TSyslogEventLog::Write(const TEventEntry& Entry)
{
    const QByteArray path = EncodeFileName(FSocketPath);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A path that is empty or too long for sun_path is treated like an unreachable log and returns
    // 0.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path)
        return 0;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

    const QByteArray message = EventLog::SyslogMessage(Entry, QDateTime::currentDateTime(), ::getpid());
    // Log daemons listen on a datagram socket; some on a stream socket, where
    // a NUL ends each message.
    bool reached = false;
    int err = sendMessage(SOCK_DGRAM, addr, message, reached);
    // EPROTOTYPE from connect means the socket at the path is not a datagram socket, so the
    // message is sent again over a stream, ending in a NUL.
    if (!reached && err == EPROTOTYPE)
        err = sendMessage(SOCK_STREAM, addr, message + '\0', reached);
    // A log that cannot be reached takes no entries, which is no error.
    return reached ? static_cast<std::uint32_t>(err) : 0;
}

// ---- TRecordingEventLog -------------------------------------------------

bool TRecordingEventLog::SourceRegistered(const QString& Source)
{
    return Available && !Source.trimmed().isEmpty();
}

std::uint32_t TRecordingEventLog::Write(const TEventEntry& Entry)
{
    if (Available)
        Entries.append(Entry);
    return 0;
}

// ---- EventLog -----------------------------------------------------------

QString EventLog::SocketPath()
{
    const QString v = envValue("LV_SYSLOG_SOCKET");
    return v.isEmpty() ? QStringLiteral("/dev/log") : v;
}

IEventLog& EventLog::Current()
{
    if (installedLog)
        return *installedLog;
    // Built on the first call made with nothing installed, so a later change of LV_SYSLOG_SOCKET
    // does not reach this writer.
    static TSyslogEventLog system(SocketPath());
    return system;
}

void EventLog::SetCurrent(IEventLog* Log)
{
    installedLog = Log;
}

QString EventLog::FormatMessage(const QString& Template, const QStringList& Strings)
{
    QString out;
    out.reserve(Template.size());
    // Example: Template "%2 of %1%%" with Strings {"a","b"} gives "b of a%"; "%5" with two strings
    // gives nothing.
    for (qsizetype i = 0; i < Template.size(); ++i) {
        const QChar c = Template[i];
        if (c != u'%' || i + 1 >= Template.size()) {
            out += c;
            continue;
        }
        if (Template[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        int n = 0;
        qsizetype j = i + 1;
        // At most two digits are read, so "%123" inserts string 12 and keeps the "3".
        while (j < Template.size() && j < i + 3 && Template[j].isDigit())
            n = n * 10 + Template[j++].digitValue();
        // "%x" and "%0" keep the '%'; the next character is copied on the next pass.
        if (j == i + 1 || n == 0) {
            out += c;
            continue;
        }
        if (n <= Strings.size())
            out += Strings[n - 1];
        // Leaves i on the last digit, so the loop's ++i continues after the marker.
        i = j - 1;
    }
    return out;
}

int EventLog::Priority(std::uint16_t EventType)
{
    switch (EventType) {
    case etError:
        // LOG_USER is 8, so errors give priority 11, warnings 12 and everything else 14, as in
        // "<11>".
        return LOG_USER | LOG_ERR;
    case etWarning:
        return LOG_USER | LOG_WARNING;
    default:
        return LOG_USER | LOG_INFO;
    }
}

QByteArray EventLog::SyslogMessage(const TEventEntry& Entry, const QDateTime& Now, qint64 Pid)
{
    QString ident = printable(Entry.Source);
    // Runs after printable, so control characters are removed rather than left as blanks.
    ident.remove(u' ');
    const QLocale c = QLocale::c();
    // The classic syslog time stamp: "Mar  4 02:00:01".
    const QString stamp = c.toString(Now, QStringLiteral("MMM")) + u' '
        + QString::number(Now.date().day()).rightJustified(2, u' ') + u' '
        + c.toString(Now, QStringLiteral("HH:mm:ss"));
    // 26 gives "0000001A"; the id is uppercase hex, padded to eight digits.
    QString text = QStringLiteral("event 0x%1, category %2")
                       .arg(QString::number(Entry.EventId, 16).toUpper().rightJustified(8, u'0'))
                       .arg(Entry.Category);
    if (!Entry.Strings.isEmpty()) {
        QStringList parts;
        for (const QString& s : Entry.Strings)
            parts << quoted(s);
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    }
    // When a sentence exists, the id, category and strings move into parentheses after it.
    if (!Entry.Text.trimmed().isEmpty())
        text = printable(Entry.Text).trimmed() + QStringLiteral(" (") + text + u')';
    return (u'<' + QString::number(Priority(Entry.EventType)) + u'>' + stamp + u' ' + ident + u'['
        + QString::number(Pid) + QStringLiteral("]: ") + text)
        .toUtf8();
}

// ---- Free functions -----------------------------------------------------

std::uint32_t WriteEventLog(const QString& Source, std::uint16_t EventType, std::uint16_t Category,
    std::uint32_t EventId, const QStringList& Strings)
{
    TEventEntry e;
    e.Source = Source;
    e.EventType = EventType;
    e.Category = Category;
    e.EventId = EventId;
    e.Strings = Strings;
    return WriteEventLog(e);
}

std::uint32_t WriteEventLog(const TEventEntry& Entry)
{
    return EventLog::Current().Write(Entry);
}

bool IsEventSourceRegistered(const QString& Source)
{
    return EventLog::Current().SourceRegistered(Source);
}

bool HaveDisplay()
{
    return !envValue("DISPLAY").isEmpty() || !envValue("WAYLAND_DISPLAY").isEmpty();
}

bool IsTaskRunnerRun()
{
    return envValue("LV_TASK_LOGON").compare(QLatin1String("batch"), Qt::CaseInsensitive) == 0;
}

bool IsBatchRun()
{
    return IsTaskRunnerRun() || !HaveDisplay();
}

std::uint32_t GetLogonType(const QString& UserName)
{
    // An empty name, or one that is not the current user's, gives 0 rather than a logon type.
    if (UserName.isEmpty() || UserName.compare(UserInfo::UserName(), Qt::CaseInsensitive) != 0)
        return 0;
    return IsBatchRun() ? ltBatch : ltInteractive;
}

bool IsBatchLogon(const QString& UserName)
{
    return GetLogonType(UserName) == ltBatch;
}
