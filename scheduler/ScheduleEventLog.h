#pragma once
// LvPlaner's entries in the event log. Every entry has the source "Lorvan
// Safekeep" and category 2; the two top bits of an identifier give its
// severity (01 information, 11 error), which decides the entry's type.
//
//   0x40000017  a run was started: name, task file, mode text, step number
//   0x40000018  already started today, nothing started: name, task file
//   0x40000019  a weekly schedule waits for its first day: the weekday's
//               long name, name, task file
//   0xC0000015  the extra full run ended with an exit code ("ExitCode = N",
//               name, task file), or a run could not be started (the
//               system's error text, name, task file)
//   0xC0000016  the main backup program was not found (no strings)
//   0xC000001A  settings file missing, no schedule name, or no schedule of
//               that name: the name given, the settings file
//   0xC000001B  a step that cannot be performed or whose state could not be
//               written: the reason, name, task file
//   0xC000001C  a step that cannot be performed because the settings file
//               was refused (a FIFO, a folder, too large): the reason, which
//               names the file, name, settings file
//
// Each entry also carries the source's text for its identifier with the
// strings inserted (ScheduleEventText), which the system log shows in
// front of the identifier.
#include <QString>
#include <QStringList>

#include <cstdint>

extern const char* const ScheduleEventSource;
constexpr std::uint16_t ScheduleEventCategory = 2;

enum : std::uint32_t {
    evBackupStarted = 0x40000017,
    evAlreadyDone = 0x40000018,
    evWaitForFirstDay = 0x40000019,
    evBackupFailed = 0xC0000015,
    evProgramMissing = 0xC0000016,
    evScheduleMissing = 0xC000001A,
    evScheduleError = 0xC000001B,
    evSettingsRefused = 0xC000001C
};

// The event source can be written to; set once at start.
extern bool EventLogAvailable;

// The entry type an identifier's severity bits give.
std::uint16_t ScheduleEventType(std::uint32_t EventId);
// The source's text for EventId with markers %1, %2, ... for the strings
// listed above (translated); '' for an identifier of no entry.
QString ScheduleEventText(std::uint32_t EventId);
// Writes the entry when EventLogAvailable; nothing otherwise.
void WriteScheduleEvent(std::uint32_t EventId, const QStringList& Strings);
