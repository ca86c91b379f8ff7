/*
 * Converts minute counts to and from the amount a number field with up-down shows (unit, maximum,
 * position, step). It also gives the amount a newly chosen unit starts at and builds end-date
 * values. RepeatAmount and LimitAmount pick the unit a value was written in, and RepeatMinutes and
 * LimitMinutes turn an amount back into minutes.
 */
#include "AdvancedSchedule.h"

namespace {

constexpr int MinutesPerHour = 60;
constexpr int MinutesPerDay = 1440;
constexpr int MinutesPerWeek = 7 * MinutesPerDay;

} // namespace

TUnitAmount RepeatAmount(int Minutes)
{
    // A count that is no whole hour stays in minutes: 90 gives minutes 90 with step 10, while 120
    // gives hours 2.
    if (Minutes % MinutesPerHour != 0)
        return { ruMinutes, 1439, Minutes, 10 };
    return { ruHours, 167, Minutes / MinutesPerHour, 1 };
}

TUnitAmount LimitAmount(int Minutes)
{
    // Days are tested first: 2880 gives 2 days, and 10090 (a week plus 10 minutes) gives 7 days,
    // the 10 minutes lost to integer division.
    if (Minutes % MinutesPerDay == 0 || Minutes >= MinutesPerWeek)
        return { luDays, 365, Minutes / MinutesPerDay, 1 };
    // Only counts under a day can stay in minutes: 1470 is past a day, so it falls through to
    // hours 24, dropping the 30 minutes.
    if (Minutes % MinutesPerHour != 0 && Minutes < MinutesPerDay)
        return { luMinutes, 1439, Minutes, 10 };
    return { luHours, 167, Minutes / MinutesPerHour, 1 };
}

TUnitAmount RepeatUnitDefault(int Unit)
{
    if (Unit == ruMinutes)
        return { ruMinutes, 1439, 30, 10 };
    return { ruHours, 167, 1, 1 };
}

TUnitAmount LimitUnitDefault(int Unit)
{
    switch (Unit) {
    case luDays:
        return { luDays, 3650, 3, 1 };
    case luHours:
        return { luHours, 167, 6, 1 };
    default:
        return { luMinutes, 1439, 30, 10 };
    }
}

int RepeatMinutes(int Unit, int Position)
{
    // Any unit other than ruHours is read as minutes.
    return Unit == ruHours ? Position * MinutesPerHour : Position;
}

int LimitMinutes(int Unit, int Position)
{
    switch (Unit) {
    case luDays:
        return Position * MinutesPerDay;
    case luHours:
        return Position * MinutesPerHour;
    default:
        return Position;
    }
}

TDateTime DefaultEndDate(const QDate& Today)
{
    return EndDateValue(Today.addYears(1), 12, 0);
}

TDateTime EndDateValue(const QDate& Date, int Hour, int Minute)
{
    // The result of the encode call is not checked; v starts at 0 so it is defined before the
    // call.
    TDateTime v = 0;
    TryEncodeDateTime(Date.year(), Date.month(), Date.day(), Hour, Minute, 0, v);
    return v;
}
