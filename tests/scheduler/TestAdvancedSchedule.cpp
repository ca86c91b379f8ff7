// The unit rules of the advanced schedule settings: in which unit an amount
// of minutes opens, what a unit change proposes, and back to minutes.
#include "AdvancedSchedule.h"

#include <gtest/gtest.h>

// Each row pairs a minute count with the unit amount RepeatAmount must open it in, and
// RepeatMinutes must turn that unit and position back into the same count. Whole hours open in
// hours (120 as 2, 480 as 8), while 90 and 45 stay minutes.
TEST(AdvancedSchedule, AmountsOpenInTheirUnit)
{
    const struct {
        int minutes;
        TUnitAmount repeat;
    } repeats[] = {
        { 90, { ruMinutes, 1439, 90, 10 } },
        { 120, { ruHours, 167, 2, 1 } },
        { 60, { ruHours, 167, 1, 1 } },
        { 45, { ruMinutes, 1439, 45, 10 } },
        { 480, { ruHours, 167, 8, 1 } },
    };
    for (const auto& r : repeats) {
        EXPECT_EQ(RepeatAmount(r.minutes), r.repeat) << r.minutes;
        EXPECT_EQ(RepeatMinutes(r.repeat.Unit, r.repeat.Position), r.minutes) << r.minutes;
    }

    // The limit rows carry a third column because the way back can lose minutes: 10140 minutes is
    // 7 days and 60 minutes, opens as 7 days and reads back as 10080. 1500 minutes, 25 whole
    // hours, opens in hours, while 1440 and 4320 open in days.
    const struct {
        int minutes;
        TUnitAmount limit;
        int back;
    } limits[] = {
        { 4320, { luDays, 365, 3, 1 }, 4320 },
        { 1440, { luDays, 365, 1, 1 }, 1440 },
        { 10080, { luDays, 365, 7, 1 }, 10080 },
        // From a week on always days: the rest of the day is dropped.
        { 10140, { luDays, 365, 7, 1 }, 10080 },
        { 45, { luMinutes, 1439, 45, 10 }, 45 },
        { 1500, { luHours, 167, 25, 1 }, 1500 },
        { 120, { luHours, 167, 2, 1 }, 120 },
    };
    for (const auto& l : limits) {
        EXPECT_EQ(LimitAmount(l.minutes), l.limit) << l.minutes;
        EXPECT_EQ(LimitMinutes(l.limit.Unit, l.limit.Position), l.back) << l.minutes;
    }
}

TEST(AdvancedSchedule, UnitChangesAndEndDates)
{
    // A unit chosen by hand gets its proposed amount and range; days offer up to 3650 here,
    // whereas an amount opened by LimitAmount in days gets 365.
    EXPECT_EQ(RepeatUnitDefault(ruMinutes), (TUnitAmount { ruMinutes, 1439, 30, 10 }));
    EXPECT_EQ(RepeatUnitDefault(ruHours), (TUnitAmount { ruHours, 167, 1, 1 }));
    EXPECT_EQ(LimitUnitDefault(luDays), (TUnitAmount { luDays, 3650, 3, 1 }));
    EXPECT_EQ(LimitUnitDefault(luHours), (TUnitAmount { luHours, 167, 6, 1 }));
    EXPECT_EQ(LimitUnitDefault(luMinutes), (TUnitAmount { luMinutes, 1439, 30, 10 }));

    // The default end is noon a year after the given date; from 29 February 2024 the next year has
    // no 29th, so the expected end is 28 February 2025 at noon.
    TDateTime noon = 0;
    ASSERT_TRUE(TryEncodeDateTime(2025, 3, 1, 12, 0, 0, noon));
    EXPECT_DOUBLE_EQ(DefaultEndDate(QDate(2024, 3, 1)), noon);
    ASSERT_TRUE(TryEncodeDateTime(2025, 2, 28, 12, 0, 0, noon));
    EXPECT_DOUBLE_EQ(DefaultEndDate(QDate(2024, 2, 29)), noon);
    TDateTime evening = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 7, 9, 23, 59, 0, evening));
    // The end value takes hour and minute with zero seconds.
    EXPECT_DOUBLE_EQ(EndDateValue(QDate(2024, 7, 9), 23, 59), evening);

    // The wizard's defaults for a new schedule.
    const TAdvancedSettings s;
    EXPECT_TRUE(s.PowerOnly && s.StopBattery);
    EXPECT_FALSE(s.UseEndDate || s.RepeatTask || s.UseLimit || s.ReRun || s.WakeUp || s.NetworkOnly);
    EXPECT_EQ(s.MinutesInterval, 60);
    EXPECT_EQ(s.MinutesDuration, 480);
    EXPECT_EQ(s.MinutesLimit, 4320);
}
