/*
 * Checks TaskCalendar's start-time arithmetic: for each trigger kind, which start falls in a time
 * window, the next start after an instant, how many starts a window holds, and how a random delay
 * shifts a start. Helper functions build TTaskTrigger values field by field and compose, so
 * repeated(daily(...)) adds a repetition to a daily trigger. Windows are half-open: a start equal
 * to "from" is excluded and one equal to "to" is included. Every window case is run twice, once
 * with a TLocalZoneCache in scope and once without, and both runs must agree.
 */
#include "TaskCalendar.h"

#include "TaskTime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Local wall-clock instant; daylight-saving cases depend on LocalInstant resolving skipped and
// repeated hours.
std::time_t at(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return LocalInstant(y, m, d, h, n, s);
}

// Only Type and StartBoundary are set; every other field keeps the TTaskTrigger default.
TTaskTrigger trigger(int Type, const char* Start)
{
    TTaskTrigger t;
    t.Type = Type;
    t.StartBoundary = QString::fromLatin1(Start);
    return t;
}

TTaskTrigger daily(const char* Start, short Interval = 1)
{
    TTaskTrigger t = trigger(tkDaily, Start);
    t.DaysInterval = Interval;
    return t;
}

TTaskTrigger weekly(const char* Start, short Days, short Interval)
{
    TTaskTrigger t = trigger(tkWeekly, Start);
    t.DaysOfWeek = Days;
    t.WeeksInterval = Interval;
    return t;
}

// The default of 4095 sets the low twelve bits, so every month is selected; the cases below use 1
// for January, 2 for February and 64 for July.
TTaskTrigger monthly(const char* Start, unsigned Days, short Months = 4095)
{
    TTaskTrigger t = trigger(tkMonthly, Start);
    t.DaysOfMonth = Days;
    t.MonthsOfYear = Months;
    return t;
}

// Weeks is a bit mask (2 for the second week, 8 for the fourth), and Last adds the last week of
// the month independently of that mask.
TTaskTrigger monthlyDow(const char* Start, short Weeks, bool Last, short Days, short Months = 4095)
{
    TTaskTrigger t = trigger(tkMonthlyDow, Start);
    t.WeeksOfMonth = Weeks;
    t.RunOnLastWeekOfMonth = Last ? VariantTrue : VariantFalse;
    t.DaysOfWeek = Days;
    t.MonthsOfYear = Months;
    return t;
}

// An empty Duration means the repetition continues until the trigger's next regular start.
TTaskTrigger repeated(TTaskTrigger T, const char* Interval, const char* Duration, bool Stop = false)
{
    T.Repetition.Interval = QString::fromLatin1(Interval);
    T.Repetition.Duration = QString::fromLatin1(Duration);
    T.Repetition.StopAtDurationEnd = Stop ? VariantTrue : VariantFalse;
    return T;
}

TTaskTrigger ending(TTaskTrigger T, const char* End)
{
    T.EndBoundary = QString::fromLatin1(End);
    return T;
}

TTaskTrigger disabled(TTaskTrigger T)
{
    T.Enabled = VariantFalse;
    return T;
}

// Day(1) is bit 0 and Day(31) is bit 30, matching the DaysOfMonth mask; LastDayOfMonthBit is a
// separate flag.
constexpr unsigned Day(int N)
{
    return 1u << (N - 1);
}

} // namespace

// The first two cases fix the window edges: with the start at 8:00, a window from 7:59 to 8:00
// finds it, and one from 8:00 to 8:01 does not.
TEST(TaskCalendar, StartsOfTriggersBetweenTwoInstants)
{
    // "first" is the start that must be found, or nullopt when the window must hold none.
    struct Case {
        const char* what;
        TTaskTrigger t;
        std::time_t from, to;
        std::optional<std::time_t> first;
    };
    const Case cases[] = {
        { "one time, its minute", trigger(tkTime, "2024-03-01T08:00:00"), at(2024, 3, 1, 7, 59),
            at(2024, 3, 1, 8), at(2024, 3, 1, 8) },
        { "one time, the minute after", trigger(tkTime, "2024-03-01T08:00:00"), at(2024, 3, 1, 8),
            at(2024, 3, 1, 8, 1), std::nullopt },
        { "one time, before its start", trigger(tkTime, "2024-03-01T08:00:00"), at(2024, 2, 1),
            at(2024, 3, 1, 7), std::nullopt },
        { "daily", daily("2024-03-01T08:00:00"), at(2024, 3, 5, 9), at(2024, 3, 7), at(2024, 3, 6, 8) },
        { "every 3 days", daily("2024-03-01T08:00:00", 3), at(2024, 3, 2), at(2024, 3, 9),
            at(2024, 3, 4, 8) },
        { "daily over the spring change", daily("2024-03-01T08:00:00"), at(2024, 3, 30, 9), at(2024, 4, 2),
            at(2024, 3, 31, 8) },
        { "daily over the autumn change", daily("2024-03-01T08:00:00"), at(2024, 10, 26, 9), at(2024, 10, 29),
            at(2024, 10, 27, 8) },
        { "in the skipped hour: when the clock moved on", daily("2024-03-01T02:30:00"), at(2024, 3, 31),
            at(2024, 3, 31, 12), at(2024, 3, 31, 3, 30) },
        { "in the repeated hour: the first time", daily("2024-03-01T02:30:00"), at(2024, 10, 27),
            at(2024, 10, 27, 12), at(2024, 10, 27, 2, 30) },
        { "in the repeated hour: not again", daily("2024-03-01T02:30:00"), at(2024, 10, 27, 2, 30),
            at(2024, 10, 27, 4), std::nullopt },
        { "Monday and Friday every 2 weeks", weekly("2024-03-01T08:00:00", 2 | 32, 2), at(2024, 3, 1, 9),
            at(2024, 4, 1), at(2024, 3, 11, 8) },
        { "weekly, first week", weekly("2024-03-01T08:00:00", 2 | 32, 2), at(2024, 2, 1), at(2024, 4, 1),
            at(2024, 3, 1, 8) },
        { "day 31 and last day, in April", monthly("2024-01-01T08:00:00", Day(31) | LastDayOfMonthBit),
            at(2024, 4, 1), at(2024, 6, 1), at(2024, 4, 30, 8) },
        { "last day of a leap February", monthly("2024-01-01T08:00:00", LastDayOfMonthBit), at(2024, 2, 1),
            at(2024, 4, 1), at(2024, 2, 29, 8) },
        { "day 31 skips short months", monthly("2024-01-01T08:00:00", Day(31)), at(2024, 4, 1),
            at(2024, 7, 1), at(2024, 5, 31, 8) },
        { "29 February waits for a leap year", monthly("2024-01-01T08:00:00", Day(29), 2), at(2025, 1, 1),
            at(2029, 1, 1), at(2028, 2, 29, 8) },
        { "January and July only", monthly("2024-01-01T08:00:00", Day(1), 1 | 64), at(2024, 2, 1),
            at(2024, 12, 1), at(2024, 7, 1, 8) },
        { "second and last Monday", monthlyDow("2024-01-01T08:00:00", 2, true, 2), at(2024, 3, 12),
            at(2024, 4, 1), at(2024, 3, 25, 8) },
        { "fourth Friday", monthlyDow("2024-01-01T08:00:00", 8, false, 32), at(2024, 3, 1), at(2024, 4, 1),
            at(2024, 3, 22, 8) },
        { "last Friday of a 5-Friday month", monthlyDow("2024-01-01T08:00:00", 0, true, 32), at(2024, 3, 23),
            at(2024, 4, 1), at(2024, 3, 29, 8) },
        { "repeated hourly for 3 hours", repeated(daily("2024-03-01T08:00:00"), "PT1H", "PT3H"),
            at(2024, 3, 2, 9, 30), at(2024, 3, 2, 12), at(2024, 3, 2, 10) },
        { "not after the duration", repeated(daily("2024-03-01T08:00:00"), "PT1H", "PT3H"),
            at(2024, 3, 2, 10, 30), at(2024, 3, 2, 12), std::nullopt },
        { "repetition over midnight", repeated(daily("2024-03-01T22:00:00"), "PT2H", "PT6H"),
            at(2024, 3, 2, 23), at(2024, 3, 3, 3), at(2024, 3, 3, 0) },
        { "repetition until the next start", repeated(daily("2024-03-01T08:00:00", 2), "PT12H", ""),
            at(2024, 3, 2, 1), at(2024, 3, 2, 23), at(2024, 3, 2, 8) },
        { "past the end boundary", ending(daily("2024-03-01T08:00:00"), "2024-03-03T12:00:00"),
            at(2024, 3, 3, 9), at(2024, 4, 1), std::nullopt },
        { "at the end boundary", ending(daily("2024-03-01T08:00:00"), "2024-03-03T08:00:00"), at(2024, 3, 3),
            at(2024, 3, 4), at(2024, 3, 3, 8) },
        { "start written in UTC, in winter", daily("2024-03-01T07:00:00Z"), at(2024, 3, 10), at(2024, 3, 11),
            at(2024, 3, 10, 8) },
        { "start written in UTC, on the local clock in summer", daily("2024-03-01T07:00:00Z"),
            at(2024, 7, 10), at(2024, 7, 11), at(2024, 7, 10, 8) },
        { "disabled", disabled(daily("2024-03-01T08:00:00")), at(2024, 3, 1), at(2024, 4, 1), std::nullopt },
        { "without a start", daily(""), at(2024, 3, 1), at(2024, 4, 1), std::nullopt },
        { "a logon trigger is no calendar's", trigger(tkLogon, "2024-03-01T08:00:00"), at(2024, 3, 1),
            at(2024, 4, 1), std::nullopt },
    };
    // And the same with the zone read once, as a tick of the runner reads it.
    for (const bool once : { false, true }) {
        // Emplaced only on the second pass; the first pass runs with no cache, so each case must
        // give the same answer both ways.
        std::optional<TLocalZoneCache> zone;
        if (once)
            zone.emplace();
        for (const Case& c : cases) {
            TaskCalendar::TRun run;
            // FirstRunIn is the only call checked here; when it returns false, run is not
            // inspected.
            const bool found = TaskCalendar::FirstRunIn(c.t, c.from, c.to, run);
            ASSERT_EQ(found, c.first.has_value()) << c.what << (once ? ", zone read once" : "");
            if (found) {
                EXPECT_EQ(run.Start, *c.first) << c.what << (once ? ", zone read once" : "");
            }
        }
    }
}

// NextRun looks strictly after the given instant, so asking at the 8:00 start itself gives the
// next day's 8:00. SeriesEnd stays 0 when no repetition is set to stop.
TEST(TaskCalendar, NextRunAndRepetitionEnd)
{
    TaskCalendar::TRun run;
    ASSERT_TRUE(TaskCalendar::NextRun(daily("2024-03-01T08:00:00"), at(2024, 3, 1, 8), run));
    EXPECT_EQ(run.Start, at(2024, 3, 2, 8));
    EXPECT_EQ(run.SeriesEnd, 0);

    // Hourly for three hours from 8:00 with StopAtDurationEnd set: after 8:30 the next start is
    // 9:00, and the series ends at 8:00 plus 3 hours, 11:00.
    ASSERT_TRUE(TaskCalendar::NextRun(
        repeated(daily("2024-03-01T08:00:00"), "PT1H", "PT3H", true), at(2024, 3, 2, 8, 30), run));
    EXPECT_EQ(run.Start, at(2024, 3, 2, 9));
    EXPECT_EQ(run.SeriesEnd, at(2024, 3, 2, 11));

    // A one-time trigger has nothing after its own start, and day 30 restricted to February never
    // occurs, so both return false instead of searching forever.
    EXPECT_FALSE(TaskCalendar::NextRun(trigger(tkTime, "2024-03-01T08:00:00"), at(2024, 3, 1, 8), run));
    EXPECT_FALSE(TaskCalendar::NextRun(monthly("2024-01-01T08:00:00", Day(30), 2), at(2024, 1, 1), run));
}

// Daily at 8:00 in a window from midnight on day 1 to midnight on day 11 holds the starts of days
// 1 to 10, so 10; the last argument caps the count, so a cap of 4 gives 4.
TEST(TaskCalendar, CountsMissedStarts)
{
    const TTaskTrigger d = daily("2024-03-01T08:00:00");
    EXPECT_EQ(TaskCalendar::CountRunsIn(d, at(2024, 3, 1), at(2024, 3, 11), 1000), 10);
    EXPECT_EQ(TaskCalendar::CountRunsIn(d, at(2024, 3, 1), at(2024, 3, 11), 4), 4);
    // Every 15 minutes for one hour gives 8:00, 8:15, 8:30 and 8:45; 11:00-style end starts are
    // excluded, so two days give 4 × 2 = 8.
    const TTaskTrigger r = repeated(daily("2024-03-01T08:00:00"), "PT15M", "PT1H");
    EXPECT_EQ(TaskCalendar::CountRunsIn(r, at(2024, 3, 1), at(2024, 3, 3), 1000), 8);
}

// The delay is derived from the start and the task name, not drawn afresh on each call, so two
// identical queries return the same instant within the 30-minute delay after 8:00.
TEST(TaskCalendar, RandomDelayIsStableForAStart)
{
    TTaskTrigger t = daily("2024-03-01T08:00:00");
    t.RandomDelay = QStringLiteral("PT30M");
    TaskCalendar::TRun a, b;
    ASSERT_TRUE(TaskCalendar::FirstRunIn(t, at(2024, 3, 5), at(2024, 3, 6), a, QStringLiteral("Backup")));
    ASSERT_TRUE(TaskCalendar::FirstRunIn(t, at(2024, 3, 5), at(2024, 3, 6), b, QStringLiteral("Backup")));
    EXPECT_EQ(a.Start, b.Start);
    EXPECT_GE(a.Start, at(2024, 3, 5, 8));
    EXPECT_LE(a.Start, at(2024, 3, 5, 8, 30));
    // A tick just before the delayed start does not see it; one just after does.
    EXPECT_FALSE(TaskCalendar::FirstRunIn(t, a.Start - 60, a.Start - 1, b, QStringLiteral("Backup")));
    // The one-second window ending exactly at the delayed start includes it, because the window's
    // end is inclusive.
    EXPECT_TRUE(TaskCalendar::FirstRunIn(t, a.Start - 1, a.Start, b, QStringLiteral("Backup")));
}
