#pragma once
// What the scheduled-task wizard decides, without widgets: the values of its
// schedule and account pages, read from a task and one of its triggers and
// written back into them; the name and command line of a new task and its
// first definition; the program a task starts; and what a failed
// registration means to the programs that call the wizard.
//
// The wizard's form only shows a TSchedulePages and hands it back. Reading
// changes nothing but an old compatibility level, which every edit raises;
// writing replaces the edited trigger by a new one when its kind changed, so
// a trigger never keeps values that belong to another kind.
#include "AdvancedSchedule.h"
#include "TaskSchedOptions.h"
#include "WinTask.h"

#include <QString>

#include <cstdint>

// The trigger choices of the schedule page, in its order.
enum TScheduleChoice { scDaily, scWeekly, scMonthly, scOneTime, scLogon, scWakeUp };
// The units of the delay lists, in their order.
enum TDelayUnit { duHours, duMinutes, duSeconds };

// The step page of each trigger choice; page 5 is the account page.
constexpr int ScheduleStepPages[6] = { 0, 1, 2, 3, 4, 4 };
constexpr int AccountPage = 5;

// The event query of a trigger "On waking up the computer", as the wizard
// proposes it. The task runner fires every event trigger on the first tick
// after the computer woke up, whatever its query says; the query is kept so
// that the task reads as it was made.
QString DefaultWakeQuery();

// The schedule and account pages as values.
struct TSchedulePages {
    int Choice = scDaily;
    bool Enabled = true;
    // The date and time of the start pickers, which always show the same.
    TDateTime Start = 0;

    bool EveryDay = true;
    int Days = 2; // "Every" n days, 2 to 99

    int Weeks = 1; // 1 to 99
    std::int32_t DaysOfWeek = 2; // Sunday 1, Monday 2 .. Saturday 64

    bool DayOfMonth = true; // "Days:", else "On:"
    std::uint32_t MonthDays = 1; // bit 0 day 1 .. bit 30 day 31, bit 31 last day
    std::uint32_t MonthWeeks = 1; // bit 0 first .. bit 3 fourth, bit 4 last week
    std::uint32_t MonthWeekdays = 1; // in the list's order: bit 0 Monday .. bit 6 Sunday
    std::int32_t Months = 0xFFF; // bit 0 January .. bit 11 December

    bool UseRandomDelay = false; // one time only
    TUnitAmount RandomDelay { duSeconds, 599, 30, 10 };
    bool EventStart = true; // "Activate:" of the logon and wake-up triggers
    bool UseDelay = false;
    TUnitAmount Delay { duSeconds, 599, 30, 10 };
    QString Query = DefaultWakeQuery();
    QString LogonUser;

    QString Description;
    bool LoggedUser = true; // "As logged-on user", else "As any user with password"
    QString User;
    bool HighestRunLevel = false;

    bool operator==(const TSchedulePages&) const = default;
};

// The weekday lists: the task's mask (bit 0 Sunday .. bit 6 Saturday) and
// the list's (bit 0 Monday .. bit 6 Sunday). Both stay within seven bits.
std::int32_t WeekdaysFromTaskMask(std::int32_t Mask);
std::int32_t WeekdaysToTaskMask(std::int32_t Mask);

// A delay as its number field and unit list show it: whole hours and
// anything from 12 hours on in hours (at most 24), less than half an hour
// that is no whole minute in seconds (at most 599), the rest in minutes (at
// most 719).
TUnitAmount DelayAmount(std::uint32_t Seconds);
// What choosing another unit in the list gives.
TUnitAmount DelayUnitDefault(int Unit);
// The seconds of a delay; 0 when it is not used.
std::uint32_t DelaySeconds(bool Enabled, const TUnitAmount& Amount);

// Date-time values cut to, and rounded to, whole minutes.
TDateTime CutToMinutes(TDateTime Value);
TDateTime RoundToMinutes(TDateTime Value);

// The trigger kind a choice writes.
TWinTaskTriggerType ChoiceTriggerType(int Choice, bool DayOfMonth);

// The values of every wizard run before a task is read (Now: the current
// date and time). The day list of the monthly page and the event query keep
// what they hold.
void ResetSchedulePages(TSchedulePages& Pages, TAdvancedSettings& AdvSet, TDateTime Now);

// What reading a task gave.
struct TLoadedTrigger {
    bool Supported = true;
    // The kind of the trigger being edited (ttDaily for a new one) and its
    // name for the message about kinds the wizard cannot edit.
    TWinTaskTriggerType OldType = ttDaily;
    QString TypeName;
    // "New schedule", or the trigger's place ("1st Schedule").
    QString Caption;
};

// Reads the account and the settings of Task and its trigger TrgIndex (-1:
// a new one) into the pages, which start from ResetSchedulePages. A logon
// trigger without a user and the kinds the wizard has no page for are not
// supported.
TLoadedTrigger LoadSchedulePages(
    TWinTask& Task, int TrgIndex, TDateTime Now, TSchedulePages& Pages, TAdvancedSettings& AdvSet);

// Writes the pages into Task and its trigger TrgIndex (-1: a new one) whose
// kind was OldType; returns the index of the trigger written. A trigger of
// another kind is deleted and a new one made; when it cannot be deleted,
// DeleteFailed is set and the old trigger is written as far as its kind
// allows. An end date that does not lie after the start ends the trigger a
// minute after its start.
int WriteSchedulePages(TWinTask& Task, int TrgIndex, TWinTaskTriggerType OldType, const TSchedulePages& Pages,
    const TAdvancedSettings& AdvSet, bool* DeleteFailed = nullptr);

// The marker of the wizard's tasks: the action's prefix, with "-" and the
// item for schedules, starter tasks and mail backups.
QString TaskUserData(TLvAction Action, const QString& Item);

// The name and command line a new task is proposed with. Task files are
// made relative to the task folder (Path, with a trailing '/'), the schedule
// name and every task file are quoted by the suite's quoting rule.
struct TNewTaskProposal {
    QString Name;
    QString CommandLine;
};
TNewTaskProposal ProposeNewTask(
    TLvAction Action, const QString& Path, const QString& Task, const QString& Options);

// The definition of a task made by the wizard: the suite's description, the
// current user as author and account (logged on), the date Now, and one
// program-start action with Program and the command line.
void FillNewTask(TWinTask& Task, const QString& Program, const QString& CommandLine, TDateTime Now);

// A program or folder as a task's action stores it: in double quotes when it
// holds a blank.
QString QuotedTaskPath(const QString& Path);
// Points a program-start action at the running program (Program, its full
// path): a program of another folder is taken from the running program's
// folder under its own file name. WorkDir and Arguments are written as
// they are given (the folder quoted).
void SetProgramAction(
    TWinTaskAction& Action, const QString& Program, const QString& WorkDir, const QString& Arguments);

// The logon failures of the task interface (a wrong password or account).
bool IsLogonFailure(std::uint32_t Code);
// The wizard's result for a failed registration: 4 for a logon failure or
// an invalid parameter, which lets the caller offer the wizard again, else
// 2. Another account is refused as "access denied", which gives 2.
int RegistrationFailureResult(std::uint32_t Code);
