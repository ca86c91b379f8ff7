#include "ScheduleEventLog.h"

#include "EventLog.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "StringUtils.h"

#include <unistd.h>

const char* const ScheduleEventSource = "Lorvan Safekeep";

bool EventLogAvailable = false;

std::uint16_t ScheduleEventType(std::uint32_t EventId)
{
    switch (EventId >> 30) {
    case 3:
        return etError;
    case 2:
        return etWarning;
    default:
        return etInformation;
    }
}

QString ScheduleEventText(std::uint32_t EventId)
{
    switch (EventId) {
    case evBackupStarted:
        return Tr("Backup started for schedule \"%1\" with task %2: mode %3, next step %4.");
    case evAlreadyDone:
        return Tr("Backup of schedule \"%1\" with task %2 was already started today; nothing was started.");
    case evWaitForFirstDay:
        return Tr("Schedule \"%2\" with task %3 waits for its first full backup on %1; nothing was started.");
    case evBackupFailed:
        return Tr("Backup of schedule \"%2\" with task %3 failed: %1.");
    case evProgramMissing:
        return Tr("The main backup program was not found on this system.");
    case evScheduleMissing:
        return Tr("Schedule \"%1\" was not found in the settings file %2.");
    case evScheduleError:
        return Tr("Step of schedule \"%2\" with task %3 could not be performed: %1");
    case evSettingsRefused:
        return Tr("Step of schedule \"%2\" could not be performed: %1");
    default:
        return QString();
    }
}

void WriteScheduleEvent(std::uint32_t EventId, const QStringList& Strings)
{
    // The entry has no strings; its sentence names the files that were
    // read for the program and why none served.
    const QString text = EventId == evProgramMissing
        ? BackupProgramMissingText().simplified()
        : EventLog::FormatMessage(ScheduleEventText(EventId), Strings);
    // Every entry goes to the standard error as well, in one line: the task
    // runner keeps it with the task, where the user looks first, and not
    // every system has a log (no /dev/log, no journal).
    SayOnStderr(QStringLiteral("LvPlaner: ") + text.simplified());
    if (!EventLogAvailable)
        return;
    TEventEntry e;
    e.Source = QString::fromLatin1(ScheduleEventSource);
    e.EventType = ScheduleEventType(EventId);
    e.Category = ScheduleEventCategory;
    e.EventId = EventId;
    e.Strings = Strings;
    e.Text = text;
    WriteEventLog(e);
}
