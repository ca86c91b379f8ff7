#pragma once
// The event log of the suite's unattended runs is the system log. An entry
// becomes one syslog message of facility user (errors LOG_ERR, warnings
// LOG_WARNING, everything else LOG_INFO), with the source without blanks as
// its ident and the identifier, category and insertion strings in its text,
// behind the entry's readable sentence when it has one, so that the system
// log tells what happened without a table of identifiers:
//
//   <11>Mar  4 02:00:01 LorvanSafekeep[4711]: Schedule "Daily" was not found in the settings file
//   /home/a/x.ini. (event 0xC000001A, category 2: "Daily", "/home/a/x.ini")
//
// The message is sent to the log socket by us rather than through
// syslog(3): nothing of an entry is ever read as a format, and the socket
// is a path that tests replace by a socket of their own. The log counts as
// available when that socket exists.
//
// Programs write through the log in force (EventLog::Current); tests install
// a recording log, which keeps the entries instead of sending them.
//
// Whether a run is a batch run, in which no person reads messages, is
// decided here too: the task runner marks its runs (LV_TASK_LOGON=batch),
// and a run without a display has nobody to show a window to.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Entry types, numbered as the suite's callers know them.
enum : std::uint16_t { etError = 1, etWarning = 2, etInformation = 4 };

struct TEventEntry {
    QString Source;
    std::uint16_t EventType = etInformation;
    std::uint16_t Category = 0;
    std::uint32_t EventId = 0;
    QStringList Strings;
    // The readable sentence: the source's text for the identifier with the
    // strings inserted (FormatMessage); '' for none.
    QString Text;
};

class IEventLog {
public:
    virtual ~IEventLog() = default;
    // True when entries of Source can be written.
    virtual bool SourceRegistered(const QString& Source) = 0;
    // 0 when written, else an errno value. 0 also when the log cannot be
    // reached at all: nothing is written then.
    virtual std::uint32_t Write(const TEventEntry& Entry) = 0;
};

// Writes to the syslog socket SocketPath.
class TSyslogEventLog : public IEventLog {
public:
    explicit TSyslogEventLog(const QString& SocketPath);
    bool SourceRegistered(const QString& Source) override;
    std::uint32_t Write(const TEventEntry& Entry) override;

private:
    QString FSocketPath;
};

// Keeps what is written (tests). Unavailable, it writes nothing.
class TRecordingEventLog : public IEventLog {
public:
    bool Available = true;
    QList<TEventEntry> Entries;

    bool SourceRegistered(const QString& Source) override;
    std::uint32_t Write(const TEventEntry& Entry) override;
};

namespace EventLog {

// The system's log socket: $LV_SYSLOG_SOCKET when set, else /dev/log.
QString SocketPath();
// The log in force: the one installed with SetCurrent, else the syslog
// writer on SocketPath.
IEventLog& Current();
// Installs Log (not owned); nullptr restores the syslog writer.
void SetCurrent(IEventLog* Log);

// Template with %1 ... %99 replaced by Strings in one pass (an inserted
// string is never read for markers again); a marker without a string
// becomes empty, "%%" a single '%'.
QString FormatMessage(const QString& Template, const QStringList& Strings);

// The syslog severity of an entry type, with the facility user.
int Priority(std::uint16_t EventType);
// The message sent for Entry at the local time Now by process Pid.
// Control characters of the strings become blanks, so an entry never
// spills into a second line of the log.
QByteArray SyslogMessage(const TEventEntry& Entry, const QDateTime& Now, qint64 Pid);

} // namespace EventLog

// WriteEventLog and IsEventSourceRegistered go through EventLog::Current.
std::uint32_t WriteEventLog(const QString& Source, std::uint16_t EventType, std::uint16_t Category,
    std::uint32_t EventId, const QStringList& Strings);
std::uint32_t WriteEventLog(const TEventEntry& Entry);
bool IsEventSourceRegistered(const QString& Source);

// Logon types of the callers.
enum : std::uint32_t { ltInteractive = 2, ltBatch = 4 };

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool HaveDisplay();
// True for a run of the task runner (LV_TASK_LOGON=batch, letter case
// ignored).
bool IsTaskRunnerRun();
// True for a run of the task runner and for a run without a display.
bool IsBatchRun();
// The logon type of this process's run for the user UserName (letter case
// ignored): ltBatch for a batch run, else ltInteractive; 0 when UserName is
// not the user running the program, whose sessions cannot be asked about.
std::uint32_t GetLogonType(const QString& UserName);
bool IsBatchLogon(const QString& UserName);
