#pragma once
// What LvPlaner's schedule editor decides, without its window: the checks
// of a schedule's inputs, the schedule made from them (its state reset, so
// that its next step is its first), which schedules have a scheduled task,
// and the desktop shortcut that performs a schedule's step.
//
// A schedule's name becomes an argument of the shortcut's and the scheduled
// task's command line, where LvPlaner reads every argument that starts with
// '-' as an option, so such a name is refused: its schedule could never
// run.
#include "Schedules.h"

#include <QString>
#include <QStringList>

// What the editing panel holds.
struct TScheduleInputs {
    QString Name;
    QString Task;
    int Cycles = 2;
    int Steps = WeeklySteps;
    int FirstDay = 1; // 0 unless Steps is WeeklySteps
    bool Diff = false;
    bool Silent = false;
};

// The ranges the panel offers.
constexpr int MinCycles = 1;
constexpr int MaxCycles = 499;
constexpr int MinSteps = 2;
constexpr int MaxSteps = 999;
// Cycles × steps at most: 99 weeks for a weekly schedule.
constexpr int MaxWeeklyTotal = 693;
constexpr int MaxTotal = 999;

// Results of CheckScheduleInputs: which input is wrong.
enum TInputCheck { icValid, icName, icTask, icWeeklyTotal, icTotal };

// The first rule the inputs break, in this order: an empty name (or one
// starting with '-'), a name that another schedule than OwnIndex has
// (letter case ignored), a task file that is not there, too many steps in
// all. Message receives the text to show ('' when valid).
int CheckScheduleInputs(
    const TSchedules& Schedules, const TScheduleInputs& Inputs, int OwnIndex, QString& Message);
// The message for a schedule name that LvPlaner would read as an option
// (it starts with '-'); '' for any other name. Neither a schedule, nor its
// scheduled task or shortcut, is made with such a name.
QString OptionLikeNameMessage(const QString& Name);
// The schedule of the inputs, not started: state (0, 0, 0), marked Edited.
// A relative task file is made absolute.
TSchedTask ScheduleOfInputs(const TScheduleInputs& Inputs);
// The state of each schedule that the editor did not add or replace since
// it last wrote the file (not Edited), taken from OnDisk (the settings
// file as it is when the editor writes it): steps that ran while the
// editor was open have moved it on, and writing the state the editor read
// would repeat them. A schedule counts as the same when its name (letter
// case ignored), task file, cycles, steps and first day are.
void TakeStepStates(TSchedules& Schedules, const TSchedules& OnDisk);
// Whether another schedule can be added: the settings file keeps
// MaxSchedules. Message receives the text to show when not.
bool CanAddSchedule(const TSchedules& Schedules, QString& Message);

// The schedule names in the names of the scheduled tasks that start
// LvPlaner: everything up to and including the first "Schedule-" is
// removed.
QStringList ActiveScheduleNames(const QStringList& TaskNames);
// Active := a scheduled task exists for the schedule (letter case ignored).
void MarkActiveSchedules(TSchedules& Schedules, const QStringList& ActiveNames);

// The proposals for a schedule's shortcut: "LvSched-" and the name without
// folder and extension; the description is that base.
QString ScheduleShortcutBase(const QString& SchedName);
QString ScheduleShortcutName(const QString& SchedName);
// The shortcut file of a shortcut name in the desktop folder.
QString DesktopShortcutFile(const QString& DesktopDir, const QString& ShortcutName);
// The arguments of LvPlaner in a schedule's shortcut: the schedule name,
// the options chosen in the shortcut dialog (split by the suite's quoting
// rule) and -interactive.
QStringList ScheduleShortcutArgs(const QString& SchedName, const QString& Options);
