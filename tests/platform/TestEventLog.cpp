/*
 * Checks the event log against a syslog socket. EventLog::SyslogMessage turns an entry, a time and
 * a process id into one syslog line, and FormatMessage fills %n markers into a sentence that can
 * lead that line. TSyslogEventLog sends the line to a Unix socket: a datagram one through
 * TSyslogReceiver, or a stream one where each message ends with a NUL byte. A path that is no
 * socket writes nothing and still reports no error. EventLog::SetCurrent routes the global
 * WriteEventLog calls to a recording log, and the last test works out batch or interactive logons
 * from the environment and the user.
 */
#include "EventLog.h"
#include "SyslogReceiver.h"
#include "TestSupport.h"
#include "UserInfo.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Every entry gets category 2 and the source "Lorvan Safekeep", which the expected lines show as
// the ident LorvanSafekeep, without the space.
TEventEntry entry(std::uint16_t Type, std::uint32_t Id, const QStringList& Strings)
{
    TEventEntry e;
    e.Source = QStringLiteral("Lorvan Safekeep");
    e.EventType = Type;
    e.Category = 2;
    e.EventId = Id;
    e.Strings = Strings;
    return e;
}

} // namespace

TEST(EventLog, MessageCarriesPriorityIdentIdAndStrings)
{
    const QDateTime at(QDate(2024, 3, 4), QTime(2, 0, 1));
    // Priority is facility times 8 plus severity: 11 for an error, 12 for a warning and 14 for
    // information. A one-digit day is padded with a space, as in "Mar  4". Quotes inside a string
    // are doubled, CR and LF become spaces, and a "%" stays as it is. An entry with no strings
    // drops the colon and everything after it.
    struct Case {
        TEventEntry entry;
        const char* message;
    } cases[] = {
        { entry(etError, 0xC000001A, { QStringLiteral("Daily"), QStringLiteral("/home/a/x.ini") }),
            "<11>Mar  4 02:00:01 LorvanSafekeep[4711]: event 0xC000001A, category 2: \"Daily\", "
            "\"/home/a/x.ini\"" },
        { entry(etInformation, 0x40000017,
              { QStringLiteral("say \"hi\""), QStringLiteral("two\nlines\r"), QString(),
                  QStringLiteral("%s%n") }),
            "<14>Mar  4 02:00:01 LorvanSafekeep[4711]: event 0x40000017, category 2: \"say \"\"hi\"\"\", "
            "\"two lines \", \"\", \"%s%n\"" },
        { entry(etWarning, 0x80000001, {}),
            "<12>Mar  4 02:00:01 LorvanSafekeep[4711]: event 0x80000001, category 2" },
        { entry(etError, 0xC0000016, {}),
            "<11>Mar  4 02:00:01 LorvanSafekeep[4711]: event 0xC0000016, category 2" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventLog::SyslogMessage(c.entry, at, 4711), QByteArray(c.message));
    // A day with two digits fills the field.
    EXPECT_TRUE(EventLog::SyslogMessage(cases[3].entry, QDateTime(QDate(2024, 12, 24), QTime(23, 5, 9)), 1)
                    .startsWith("<11>Dec 24 23:05:09 "));
    // An event type of 0 gets the same priority as information.
    EXPECT_EQ(EventLog::Priority(0), EventLog::Priority(etInformation));
}

// Markers count from 1, so %2 takes the second string. "%%" gives "%", and a marker past the last
// string becomes empty. "%0" and a lone "%" stay as they are, and "%10" reads both digits, so with
// ten strings it takes "j".
TEST(EventLog, SentenceStandsInFrontOfTheIdentifier)
{
    struct Case {
        const char* Template;
        QStringList Strings;
        const char* Text;
    } cases[] = {
        { "Schedule \"%1\" was not found in %2.", { "Daily", "/x.ini" },
            "Schedule \"Daily\" was not found in /x.ini." },
        { "%2 before %1", { "a", "b" }, "b before a" },
        // An inserted string is never read for markers again.
        { "Name %1, task %2", { "%2%%", "t" }, "Name %2%%, task t" },
        { "100%% of %1", { "x" }, "100% of x" },
        { "missing %3 and %0 and %", { "x" }, "missing  and %0 and %" },
        { "%10 and %1", { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" }, "j and a" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            EventLog::FormatMessage(QString::fromUtf8(c.Template), c.Strings), QString::fromUtf8(c.Text))
            << c.Template;

    // The sentence comes first, on one line; the identifier and the strings
    // follow as before.
    TEventEntry e = entry(etError, 0xC000001A, { QStringLiteral("Dai\nly"), QStringLiteral("/x.ini") });
    // With Text set, the sentence leads the line and the identifier moves into parentheses. The
    // newline in "Dai\nly" becomes a space in both places.
    e.Text = EventLog::FormatMessage(QStringLiteral("Schedule \"%1\" was not found in %2."), e.Strings);
    EXPECT_EQ(EventLog::SyslogMessage(e, QDateTime(QDate(2024, 3, 4), QTime(2, 0, 1)), 7),
        QByteArray("<11>Mar  4 02:00:01 LorvanSafekeep[7]: Schedule \"Dai ly\" was not found in /x.ini. "
                   "(event 0xC000001A, category 2: \"Dai ly\", \"/x.ini\")"));
}

TEST(EventLog, SyslogWriterReachesTheSocket)
{
    TSyslogReceiver log;
    TSyslogEventLog writer(log.Path());
    EXPECT_TRUE(writer.SourceRegistered(QStringLiteral("Lorvan Safekeep")));
    EXPECT_EQ(
        writer.Write(entry(etError, 0xC0000015, { QStringLiteral("ExitCode = 4"), QStringLiteral("W") })),
        0u);
    // Waits, with a time limit, for a single message. Write returns 0 even when sending fails, so
    // this is the real check.
    const QList<TSyslogMessage> got = log.Messages(1, 5000);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].Priority, 11);
    EXPECT_EQ(got[0].Ident, QStringLiteral("LorvanSafekeep"));
    EXPECT_EQ(got[0].Text, QStringLiteral("event 0xC0000015, category 2: \"ExitCode = 4\", \"W\""));

    // The log in force follows the environment of the process.
    EXPECT_EQ(EventLog::SocketPath(), log.Path());
}

TEST(EventLog, StreamSocketsGetMessagesEndedByNul)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // addr is zero-filled, so the name stays terminated as long as it is shorter than sun_path.
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    QByteArray received;
    // Reads until the writer closes its connection. join() would block if Write left the
    // connection open.
    std::thread reader([&] {
        const int c = ::accept(server, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        while (c >= 0 && (n = ::read(c, buf, sizeof buf)) > 0)
            received.append(buf, n);
        if (c >= 0)
            ::close(c);
    });
    TSyslogEventLog writer(path);
    EXPECT_EQ(writer.Write(entry(etInformation, 0x40000018, { QStringLiteral("N") })), 0u);
    reader.join();
    ::close(server);
    ASSERT_TRUE(received.endsWith('\0'));
    // chopped(1) removes the NUL so that Parse sees the same text a datagram would carry.
    EXPECT_EQ(TSyslogReceiver::Parse(received.chopped(1)).Text,
        QStringLiteral("event 0x40000018, category 2: \"N\""));
}

TEST(EventLog, NoLogMeansNothingWrittenAndNoError)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    // The paths are a missing name, a regular file and an empty path. None of them is a socket, so
    // the source counts as unregistered and Write still returns 0.
    for (const QString& path : { dir.filePath(QStringLiteral("missing")), file, QString() }) {
        TSyslogEventLog writer(path);
        EXPECT_FALSE(writer.SourceRegistered(QStringLiteral("Lorvan Safekeep"))) << path.toStdString();
        EXPECT_EQ(writer.Write(entry(etError, 0xC0000016, {})), 0u) << path.toStdString();
    }
    // The regular file must keep its byte, so the writer never falls back to writing into it.
    EXPECT_EQ(ReadFileBytes(file), QByteArray("x"));
}

TEST(EventLog, RecordingLogStandsInForTheSystemLog)
{
    TRecordingEventLog rec;
    EventLog::SetCurrent(&rec);
    EXPECT_TRUE(IsEventSourceRegistered(QStringLiteral("Lorvan Safekeep")));
    EXPECT_EQ(WriteEventLog(QStringLiteral("Lorvan Safekeep"), etError, 2, 0xC0000016, {}), 0u);
    // Once the log is unavailable, the source counts as unregistered and the second write is not
    // recorded, which leaves one entry.
    rec.Available = false;
    EXPECT_FALSE(IsEventSourceRegistered(QStringLiteral("Lorvan Safekeep")));
    WriteEventLog(QStringLiteral("Lorvan Safekeep"), etError, 2, 0xC0000016, {});
    // Resets the current log before the ASSERT, because an early return would leave a pointer to
    // rec once rec is destroyed.
    EventLog::SetCurrent(nullptr);
    ASSERT_EQ(rec.Entries.size(), 1);
    EXPECT_EQ(rec.Entries[0].EventId, 0xC0000016u);
    EXPECT_TRUE(rec.Entries[0].Strings.isEmpty());
}

TEST(EventLog, BatchRunsAreMarkedOrHaveNoDisplay)
{
    UserInfo::ScopedOverride user(QStringLiteral("anna"), QStringLiteral("pc"));
    struct Case {
        const char* logon;
        const char* display;
        const char* wayland;
        const char* user;
        std::uint32_t type;
    } cases[] = {
        { "", ":0", "", "anna", ltInteractive },
        { "", "", "wayland-0", "Anna", ltInteractive },
        { "batch", ":0", "", "anna", ltBatch },
        { "BATCH", ":0", "wayland-0", "anna", ltBatch },
        { "interactive", ":0", "", "anna", ltInteractive },
        { "", "", "", "anna", ltBatch },
        { "batch", ":0", "", "bert", 0 },
        { "", ":0", "", "", 0 },
    };
    for (const Case& c : cases) {
        ScopedEnv logon("LV_TASK_LOGON", QString::fromLatin1(c.logon));
        ScopedEnv display("DISPLAY", QString::fromLatin1(c.display));
        ScopedEnv wayland("WAYLAND_DISPLAY", QString::fromLatin1(c.wayland));
        const QString name = QString::fromLatin1(c.user);
        EXPECT_EQ(GetLogonType(name), c.type) << c.logon << "/" << c.display << "/" << c.user;
        EXPECT_EQ(IsBatchLogon(name), c.type == ltBatch) << c.logon << "/" << c.display << "/" << c.user;
        // IsBatchRun takes no name, so it is checked only for cases that match the overridden
        // user.
        if (c.type != 0) {
            EXPECT_EQ(IsBatchRun(), c.type == ltBatch);
        }
    }
}
