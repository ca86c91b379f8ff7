#pragma once
// The advanced settings of a schedule as the task wizard keeps them while
// it edits a task: end date, repetition, run-time limit, catch-up of missed
// starts, and the power, wake and network conditions. The wizard loads them
// from the task and writes them back; the advanced settings dialog edits
// them. Durations count minutes; the amounts the dialog shows follow the
// unit rules below, so a value opens in the unit it was written in.
#include "TaskTime.h"

#include <QDate>

struct TAdvancedSettings {
    bool UseEndDate = false;
    bool RepeatTask = false;
    // Running instances are stopped when the repetition duration ends.
    bool StopEndDuration = false;
    bool UseLimit = false;
    bool ReRun = false;
    bool PowerOnly = true;
    bool StopBattery = true;
    bool WakeUp = false;
    bool NetworkOnly = false;
    TDateTime EndDate = 0;
    int MinutesLimit = 4320;
    int MinutesInterval = 60;
    int MinutesDuration = 480;

    bool operator==(const TAdvancedSettings&) const = default;
};

// Units of the repetition lists and of the limit list, in list order.
enum TRepeatUnit { ruHours, ruMinutes };
enum TLimitUnit { luDays, luHours, luMinutes };

// An amount as a number field with up-down shows it.
struct TUnitAmount {
    int Unit = 0;
    int Max = 0;
    int Position = 0;
    int Step = 1;

    bool operator==(const TUnitAmount&) const = default;
};

// A repetition interval or duration: whole hours in hours (at most 167),
// anything else in minutes (at most 1439).
TUnitAmount RepeatAmount(int Minutes);
// A limit: whole days and anything from a week on in days (at most 365; the
// rest of a day is dropped), less than a day that is no whole hour in
// minutes, the rest in hours.
TUnitAmount LimitAmount(int Minutes);
// What choosing another unit in the list gives.
TUnitAmount RepeatUnitDefault(int Unit);
TUnitAmount LimitUnitDefault(int Unit);
// The minutes of an amount.
int RepeatMinutes(int Unit, int Position);
int LimitMinutes(int Unit, int Position);

// The end the dialog proposes when the schedule has none: noon a year
// after Today.
TDateTime DefaultEndDate(const QDate& Today);
// A date and a time of day (cut to whole minutes) as one value.
TDateTime EndDateValue(const QDate& Date, int Hour, int Minute);
