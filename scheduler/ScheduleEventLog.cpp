#include "ScheduleEventLog.h"

#include "EventLog.h"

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

void WriteScheduleEvent(std::uint32_t EventId, const QStringList& Strings)
{
    if (EventLogAvailable)
        WriteEventLog(QString::fromLatin1(ScheduleEventSource), ScheduleEventType(EventId),
            ScheduleEventCategory, EventId, Strings);
}
