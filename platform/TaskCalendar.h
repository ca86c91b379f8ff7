#pragma once
// When the time-based triggers of a task start it: one time, daily every n
// days, weekly every n weeks on chosen days, monthly on chosen days (the
// last day included) or on chosen weekdays of chosen weeks (the last week
// included), each with repetition, random delay and start and end
// boundaries. Times are the local clock's: a trigger at 08:00 starts at 08:00
// on both sides of a daylight-saving change; a start in the skipped hour
// happens when the clock has moved on, one in the repeated hour once.
//
// Pure functions of the trigger and the instants asked about, so the runner
// and the task list agree and tests can ask about any instant.
#include "TaskDefinition.h"

#include <QString>

#include <ctime>

namespace TaskCalendar {

struct TRun {
    std::time_t Start = 0; // when the task is started
    std::time_t SeriesEnd = 0; // end of the repetition this start belongs to; 0: none
};

// True for the trigger kinds the calendar decides (time, daily, weekly,
// monthly, monthly by weekday).
bool IsTimeBased(const TTaskTrigger& T);

// The first start in (From, To]; false when there is none (also for a
// disabled trigger or one of another kind). Seed makes the random delay
// differ between tasks while staying the same for the same start.
bool FirstRunIn(const TTaskTrigger& T, std::time_t From, std::time_t To, TRun& Run, const QString& Seed = {});
// The number of starts in (From, To], counted up to Limit.
int CountRunsIn(const TTaskTrigger& T, std::time_t From, std::time_t To, int Limit, const QString& Seed = {});
// The first start after After within ten years.
bool NextRun(const TTaskTrigger& T, std::time_t After, TRun& Run, const QString& Seed = {});

} // namespace TaskCalendar
