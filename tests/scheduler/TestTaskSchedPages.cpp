// What the task wizard writes into a task and reads back from it, on task
// definitions held in memory.
#include "TaskSchedPages.h"

#include "TaskDefinition.h"
#include "UserInfo.h"
#include "WinTaskConsts.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Builds a TDateTime from calendar parts through TryEncodeDateTime; a date that cannot be encoded
// fails the running test through EXPECT_TRUE and returns 0, so a bad literal never passes
// unnoticed as a later time.
TDateTime at(int Year, int Month, int Day, int Hour, int Minute, int Second = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, v));
    return v;
}

// Each test gets a fixed user on a fixed host, a fixed Now and a task freshly filled in SetUp with
// no triggers, so a trigger written with index -1 lands at index 0 and the default user reads
// "host\\tester".
class SchedulePages : public testing::Test {
protected:
    // Declared before Now and Task so that the override is in force for the whole fixture's
    // lifetime, including the FillNewTask call in SetUp that records the author and user.
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    // Now carries 41 seconds on purpose: the page reset drops them and keeps 14:27, which the
    // reset test checks.
    const TDateTime Now = at(2024, 3, 5, 14, 27, 41);
    TWinTask Task { std::make_shared<TTaskDefinition>() };

    void SetUp() override
    {
        // Filling the task here rather than in the member initialiser keeps the override and Now
        // already built when the task is given its action and account.
        FillNewTask(Task, QStringLiteral("/opt/lv/LvPlaner"), QStringLiteral("Weekly -hide"), Now);
    }

    // Returns fresh pages reset at Now while A is reset in place, so every test starts from the
    // same defaults of both structures.
    TSchedulePages reset(TAdvancedSettings& A) const
    {
        TSchedulePages p;
        ResetSchedulePages(p, A, Now);
        return p;
    }

    // Reaches the raw trigger of the definition rather than the wrapper, so tests can read and
    // overwrite stored fields such as StartBoundary and EndBoundary; Index must already exist.
    TTaskTrigger& stored(int Index) { return *Task.Definition()->Triggers.at(Index); }

    // Appends a raw trigger with a fixed start and an optional user, then calls Refresh so that
    // the wrapper, through which TriggerCount, Triggers and LoadSchedulePages see the task,
    // reflects the changed definition.
    void addTrigger(int Type, const QString& UserId = QString())
    {
        auto t = std::make_shared<TTaskTrigger>();
        t->Type = Type;
        t->StartBoundary = QStringLiteral("2024-03-01T08:00:00");
        t->UserId = UserId;
        Task.Definition()->Triggers << t;
        Task.Refresh();
    }
};

// In the list mask bit 0 is Monday and bit 6 Sunday; in the task mask bit 0 is Sunday, so the
// conversion moves each day one bit up and Sunday from bit 6 to bit 0: list 96 (Saturday and
// Sunday) becomes 64 plus 1, that is 65.
TEST(WeekdayMasks, ListAndTaskOrderStayWithinTheWeek)
{
    // The list counts from Monday, the task from Sunday.
    const struct {
        std::int32_t List, Task;
    } cases[] = { { 1, 2 }, { 32, 64 }, { 64, 1 }, { 65, 3 }, { 96, 65 }, { 127, 127 } };
    for (const auto& c : cases) {
        EXPECT_EQ(WeekdaysToTaskMask(c.List), c.Task) << c.List;
        EXPECT_EQ(WeekdaysFromTaskMask(c.Task), c.List) << c.Task;
    }
    // Checks all 128 seven-bit masks: no result leaves the seven days, and converting back gives
    // the input, so no day is lost or doubled on the way.
    for (std::int32_t m = 0; m < 128; ++m) {
        EXPECT_LE(WeekdaysToTaskMask(m), 127) << m;
        EXPECT_EQ(WeekdaysFromTaskMask(WeekdaysToTaskMask(m)), m);
    }
}

// The unit depends on the seconds: 90 seconds stay seconds, 600 become 10 minutes, a whole 3600 or
// 43200 becomes 1 or 12 hours, 5400 becomes 90 minutes, and 50000 becomes 13 hours.
TEST(DelayAmounts, UnitsFollowTheSeconds)
{
    const struct {
        std::uint32_t Seconds;
        TUnitAmount Amount;
    } cases[] = {
        { 30, { duSeconds, 599, 30, 10 } },
        { 90, { duSeconds, 599, 90, 10 } },
        { 600, { duMinutes, 719, 10, 10 } },
        // From half an hour on, seconds are left out.
        { 1830, { duMinutes, 719, 30, 10 } },
        { 3600, { duHours, 24, 1, 1 } },
        { 5400, { duMinutes, 719, 90, 10 } },
        { 43200, { duHours, 24, 12, 1 } },
        { 50000, { duHours, 24, 13, 1 } },
        { 86400, { duHours, 24, 24, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DelayAmount(c.Seconds), c.Amount) << c.Seconds;

    // The default of each unit is what the page shows when the unit is switched: one hour, one
    // minute or thirty seconds, with the same other numbers as the amounts above.
    EXPECT_EQ(DelayUnitDefault(duHours), (TUnitAmount { duHours, 24, 1, 1 }));
    EXPECT_EQ(DelayUnitDefault(duMinutes), (TUnitAmount { duMinutes, 719, 1, 10 }));
    EXPECT_EQ(DelayUnitDefault(duSeconds), (TUnitAmount { duSeconds, 599, 30, 10 }));

    // The seconds are the amount times the unit size, 2 hours giving 7200 and 15 minutes 900; with
    // the first argument false the result is 0 whatever the amount.
    EXPECT_EQ(DelaySeconds(true, { duHours, 24, 2, 1 }), 7200u);
    EXPECT_EQ(DelaySeconds(true, { duMinutes, 719, 15, 10 }), 900u);
    EXPECT_EQ(DelaySeconds(true, { duSeconds, 599, 45, 10 }), 45u);
    EXPECT_EQ(DelaySeconds(false, { duHours, 24, 2, 1 }), 0u);
}

// Fields set before the reset show which ones the reset overwrites and which it leaves alone, in
// both the pages and the advanced settings.
TEST_F(SchedulePages, ResetGivesTheDefaultsOfEveryRun)
{
    TAdvancedSettings a;
    a.UseLimit = true;
    TSchedulePages p;
    p.MonthDays = 0x80000001u;
    p.Query = QStringLiteral("<QueryList/>");
    p.Choice = scWeekly;
    ResetSchedulePages(p, a, Now);
    EXPECT_EQ(p.Choice, scDaily);
    // The start is Now without its seconds: 14:27:41 becomes 14:27.
    EXPECT_NEAR(p.Start, at(2024, 3, 5, 14, 27), 1e-9);
    EXPECT_TRUE(p.Enabled);
    EXPECT_TRUE(p.EveryDay);
    EXPECT_EQ(p.Days, 2);
    EXPECT_EQ(p.DaysOfWeek, 2);
    EXPECT_EQ(p.Months, 0xFFF);
    EXPECT_EQ(p.RandomDelay, DelayAmount(30));
    EXPECT_FALSE(p.UseDelay);
    EXPECT_TRUE(p.LoggedUser);
    // The account is built from the host and the user name of the override, joined by a backslash.
    EXPECT_EQ(p.User, QStringLiteral("host\\tester"));
    // What no run resets: the day list and the event query.
    EXPECT_EQ(p.MonthDays, 0x80000001u);
    EXPECT_EQ(p.Query, QStringLiteral("<QueryList/>"));
    // The reset also rewrites the advanced settings: the limit is switched off again and both
    // battery options are on.
    EXPECT_FALSE(a.UseLimit);
    EXPECT_TRUE(a.PowerOnly);
    EXPECT_TRUE(a.StopBattery);
}

// For each schedule kind the pages are written into a fresh task as a new trigger, loaded into
// freshly reset pages and settings, and the two sides must compare equal as whole structures.
TEST_F(SchedulePages, EveryKindWrittenReadsBackAsItWasChosen)
{
    struct Case {
        const char* Name;
        std::function<void(TSchedulePages&, TAdvancedSettings&)> Choose;
        TWinTaskTriggerType Type;
    };
    const Case cases[] = {
        { "daily",
            [&](TSchedulePages& p, TAdvancedSettings&) {
                p.Enabled = false;
                p.EveryDay = false;
                p.Days = 3;
                p.Start = at(2024, 4, 1, 8, 15);
            },
            ttDaily },
        { "weekly",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Choice = scWeekly;
                p.Weeks = 2;
                p.DaysOfWeek = 1 | 2; // Sunday and Monday
            },
            ttWeekly },
        { "monthly",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Choice = scMonthly;
                p.MonthDays = 1u | (1u << 14) | LastDayOfMonthBit;
                p.Months = 1 | 64;
            },
            ttMonthly },
        { "monthly on",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Choice = scMonthly;
                p.DayOfMonth = false;
                p.MonthWeeks = 1 | 16;
                p.MonthWeekdays = 4 | 64; // Wednesday and Sunday
            },
            ttMonthlyDow },
        { "one time",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Choice = scOneTime;
                p.UseRandomDelay = true;
                p.RandomDelay = DelayAmount(600);
            },
            ttTime },
        { "logon without start",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Choice = scLogon;
                p.EventStart = false;
                p.UseDelay = true;
                p.Delay = DelayAmount(3600);
            },
            ttLogon },
        { "wake-up",
            [](TSchedulePages& p, TAdvancedSettings& a) {
                p.Choice = scWakeUp;
                p.Query = QStringLiteral("<QueryList><Query Id=\"0\"/></QueryList>");
                p.UseDelay = true;
                p.Delay = DelayAmount(30);
                a.RepeatTask = true;
                a.MinutesInterval = 15;
                a.MinutesDuration = 480;
                a.StopEndDuration = true;
                a.UseLimit = true;
                a.MinutesLimit = 120;
                a.ReRun = true;
                a.NetworkOnly = true;
                a.PowerOnly = false;
                a.StopBattery = false;
                a.WakeUp = true;
            },
            ttEvent },
        { "account",
            [](TSchedulePages& p, TAdvancedSettings&) {
                p.Description = QStringLiteral("Nightly");
                p.LoggedUser = false;
                p.HighestRunLevel = true;
            },
            ttDaily },
    };
    for (const Case& c : cases) {
        TWinTask task(std::make_shared<TTaskDefinition>());
        FillNewTask(task, QStringLiteral("/opt/lv/LvPlaner"), QStringLiteral("Weekly"), Now);
        TAdvancedSettings a;
        TSchedulePages p = reset(a);
        c.Choose(p, a);
        // Index -1 asks for a new trigger; the result is the index it was written at, 0 in an
        // empty task.
        EXPECT_EQ(WriteSchedulePages(task, -1, ttDaily, p, a), 0) << c.Name;
        ASSERT_EQ(task.TriggerCount(), 1) << c.Name;
        EXPECT_EQ(task.Triggers(0)->TriggerType(), c.Type) << c.Name;

        TAdvancedSettings a2;
        TSchedulePages back = reset(a2);
        const TLoadedTrigger loaded = LoadSchedulePages(task, 0, Now, back, a2);
        EXPECT_TRUE(loaded.Supported) << c.Name;
        EXPECT_EQ(loaded.OldType, c.Type) << c.Name;
        // The caption numbers the trigger from its index: index 0 gives the first schedule.
        EXPECT_EQ(loaded.Caption, QStringLiteral("1st Schedule")) << c.Name;
        // Times travel as text; the minute is what counts.
        EXPECT_NEAR(back.Start, p.Start, 1e-9) << c.Name;
        // After the closeness check the start is copied over so that the equality test compares
        // every other field exactly.
        back.Start = p.Start;
        EXPECT_TRUE(back == p) << c.Name;
        // The end date is taken from the loaded side because loading fills one in even when no end
        // is used, while the written settings kept the reset value.
        a.EndDate = a2.EndDate;
        EXPECT_TRUE(a2 == a) << c.Name;
    }
}

// Writes a monthly trigger on the Sunday of the last week and checks the raw fields that reach the
// task.
TEST_F(SchedulePages, WhatTheTaskHoldsAfterWriting)
{
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    p.Choice = scMonthly;
    p.DayOfMonth = false;
    p.MonthWeeks = 16; // last week
    p.MonthWeekdays = 64; // Sunday
    p.Start = at(2024, 4, 1, 8, 15, 40);
    WriteSchedulePages(Task, -1, ttDaily, p, a);
    const TTaskTrigger& t = stored(0);
    EXPECT_EQ(t.Type, tkMonthlyDow);
    // Sunday reaches the task: the mask stays within its seven days.
    EXPECT_EQ(t.DaysOfWeek, 1);
    // The last week does not appear among the weeks of the month but as its own flag, so the weeks
    // mask stays 0.
    EXPECT_EQ(t.WeeksOfMonth, 0);
    EXPECT_EQ(t.RunOnLastWeekOfMonth, VariantTrue);
    EXPECT_EQ(t.MonthsOfYear, 0xFFF);
    // Whole minutes, rounded.
    EXPECT_EQ(t.StartBoundary, QStringLiteral("2024-04-01T08:16:00"));
    // With no end date, repetition or limit chosen, these fields stay empty strings rather than
    // holding zero values.
    EXPECT_TRUE(t.EndBoundary.isEmpty());
    EXPECT_TRUE(t.Repetition.Interval.isEmpty());
    EXPECT_TRUE(t.ExecutionTimeLimit.isEmpty());
    // The logged-in user choice keeps the token logon type, and the reset's battery options reach
    // the task settings.
    EXPECT_EQ(Task.LogonType(), ltToken);
    EXPECT_TRUE(Task.Settings()->DisallowOnBatteries());
    EXPECT_TRUE(Task.Settings()->StopOnBatteries());

    // A logon trigger without "Activate:" has no start.
    p.Choice = scLogon;
    p.EventStart = false;
    p.LogonUser = QStringLiteral("host\\tester");
    // A second write with index -1 appends, so it returns 1, and the logon trigger keeps its user
    // but no start.
    EXPECT_EQ(WriteSchedulePages(Task, -1, ttDaily, p, a), 1);
    EXPECT_TRUE(stored(1).StartBoundary.isEmpty());
    EXPECT_EQ(stored(1).UserId, QStringLiteral("host\\tester"));
}

// Every selection mask is emptied, and three writes with index -1 append triggers at indices 0, 1
// and 2.
TEST_F(SchedulePages, EmptySelectionsWriteTheDefaults)
{
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    p.DaysOfWeek = 0;
    p.MonthDays = 0;
    p.MonthWeeks = 0;
    p.MonthWeekdays = 0;
    p.Months = 0;
    p.Choice = scWeekly;
    WriteSchedulePages(Task, -1, ttDaily, p, a);
    p.Choice = scMonthly;
    WriteSchedulePages(Task, -1, ttDaily, p, a);
    p.DayOfMonth = false;
    WriteSchedulePages(Task, -1, ttDaily, p, a);
    // An empty selection is written as its first item: Monday for the week, day 1 and January for
    // the month, and the first week without the last-week flag.
    EXPECT_EQ(stored(0).DaysOfWeek, 2); // Monday
    EXPECT_EQ(stored(1).DaysOfMonth, 1u); // day 1
    EXPECT_EQ(stored(1).MonthsOfYear, 1); // January, as the boxes come back
    EXPECT_EQ(stored(2).WeeksOfMonth, 1); // first week
    EXPECT_EQ(stored(2).RunOnLastWeekOfMonth, VariantFalse);
    EXPECT_EQ(stored(2).DaysOfWeek, 2); // Monday
}

// Raw triggers of kinds the pages cannot show load as unsupported and report the name of their
// kind; a logon trigger counts among them only when it has no user.
TEST_F(SchedulePages, KindsWithoutAPageAreNotEdited)
{
    const struct {
        int Type;
        QString User;
        TWinTaskTriggerType Kind;
    } cases[] = {
        { tkIdle, {}, ttIdle },
        { tkBoot, {}, ttBoot },
        { tkRegistration, {}, ttRegistration },
        { tkSessionStateChange, {}, ttSessionStateChange },
        { tkLogon, {}, ttLogon },
    };
    for (const auto& c : cases)
        addTrigger(c.Type, c.User);
    // The sixth trigger, at index 5, is a logon trigger with a user, which the pages do show.
    addTrigger(tkLogon, QStringLiteral("host\\tester"));
    // The loop covers indices 0 to 4, the five triggers of the table in their order of adding.
    for (int i = 0; i < int(std::size(cases)); ++i) {
        TAdvancedSettings a;
        TSchedulePages p = reset(a);
        const TLoadedTrigger r = LoadSchedulePages(Task, i, Now, p, a);
        EXPECT_FALSE(r.Supported) << i;
        EXPECT_EQ(r.TypeName, TriggerTypeName(cases[i].Kind)) << i;
    }
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    const TLoadedTrigger logon = LoadSchedulePages(Task, 5, Now, p, a);
    EXPECT_TRUE(logon.Supported);
    EXPECT_EQ(p.Choice, scLogon);
    EXPECT_EQ(p.LogonUser, QStringLiteral("host\\tester"));
}

// Choosing another kind for an existing trigger removes it and appends the new one, so the
// untouched time trigger moves to index 0 and the return value is the new index 1.
TEST_F(SchedulePages, AnotherKindReplacesTheTrigger)
{
    addTrigger(tkDaily);
    addTrigger(tkTime);
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    TLoadedTrigger r = LoadSchedulePages(Task, 0, Now, p, a);
    EXPECT_EQ(r.OldType, ttDaily);
    p.Choice = scWeekly;
    EXPECT_EQ(WriteSchedulePages(Task, 0, r.OldType, p, a), 1);
    ASSERT_EQ(Task.TriggerCount(), 2);
    EXPECT_EQ(Task.Triggers(0)->TriggerType(), ttTime);
    EXPECT_EQ(Task.Triggers(1)->TriggerType(), ttWeekly);

    // The same kind is written in place; the days of the month and the
    // weekdays of a month are two kinds.
    p = reset(a);
    r = LoadSchedulePages(Task, 0, Now, p, a);
    EXPECT_EQ(p.Choice, scOneTime);
    // The loaded one-time trigger is written again as the same kind, so it stays at index 0 and 0
    // is returned.
    EXPECT_EQ(WriteSchedulePages(Task, 0, r.OldType, p, a), 0);
    p.Choice = scMonthly;
    // Monthly differs from the loaded one-time kind, so the trigger at index 0 is replaced and the
    // new one appended at index 1, moving the weekly trigger to index 0.
    EXPECT_EQ(WriteSchedulePages(Task, 0, r.OldType, p, a), 1);
    p.DayOfMonth = false;
    // Switching from days of the month to weekdays of the month is again a change of kind, so the
    // trigger at index 1 is removed and re-added at index 1.
    EXPECT_EQ(WriteSchedulePages(Task, 1, ttMonthly, p, a), 1);
    ASSERT_EQ(Task.TriggerCount(), 2);
    EXPECT_EQ(Task.Triggers(0)->TriggerType(), ttWeekly);
    EXPECT_EQ(Task.Triggers(1)->TriggerType(), ttMonthlyDow);
}

TEST_F(SchedulePages, EndDates)
{
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    a.UseEndDate = true;
    a.EndDate = at(2025, 6, 30, 12, 0);
    // A new trigger keeps the chosen end.
    WriteSchedulePages(Task, -1, ttDaily, p, a);
    EXPECT_EQ(stored(0).EndBoundary, QStringLiteral("2025-06-30T12:00:00"));
    // An end that does not lie after the start ends a minute after it.
    a.EndDate = at(2024, 3, 5, 14, 27);
    WriteSchedulePages(Task, 0, ttDaily, p, a);
    EXPECT_EQ(stored(0).EndBoundary, QStringLiteral("2024-03-05T14:28:00"));

    // Read back: an end still to come is used up to the last second of its
    // day; one that has passed is not used.
    stored(0).EndBoundary = QStringLiteral("2025-06-30T12:00:00");
    TAdvancedSettings b;
    TSchedulePages q = reset(b);
    LoadSchedulePages(Task, 0, Now, q, b);
    EXPECT_TRUE(b.UseEndDate);
    EXPECT_NEAR(b.EndDate, at(2025, 6, 30, 23, 59, 59), 1e-8);
    stored(0).EndBoundary = QStringLiteral("2024-01-01T00:00:00");
    LoadSchedulePages(Task, 0, Now, q, b);
    EXPECT_FALSE(b.UseEndDate);
    // A passed end is replaced by the task's date plus 366 days, less one second.
    EXPECT_NEAR(b.EndDate, Task.Date() + 366 - 1.0 / 86400, 1e-8);
}

// A stored event trigger with no start loads as the wake-up choice, with the start switched off
// and shown at Now's minute.
TEST_F(SchedulePages, ATriggerWithoutStartShowsTheCurrentMinute)
{
    addTrigger(tkEvent);
    stored(0).StartBoundary.clear();
    TAdvancedSettings a;
    TSchedulePages p = reset(a);
    // The start is zeroed first so that the check proves the load sets it rather than keeping the
    // reset value.
    p.Start = 0;
    EXPECT_TRUE(LoadSchedulePages(Task, 0, Now, p, a).Supported);
    EXPECT_NEAR(p.Start, at(2024, 3, 5, 14, 27), 1e-9);
    EXPECT_FALSE(p.EventStart);
    EXPECT_EQ(p.Choice, scWakeUp);
}

// The name is the action's prefix plus the task name; a task file loses its folder and extension,
// and only the first of several files names a backup.
TEST(NewTasks, NamesAndCommandLines)
{
    const struct {
        TLvAction Action;
        QString Task, Options, Name, CommandLine;
    } cases[] = {
        { paSchedule, "Weekly", "-hide -logmode:1", "Schedule-Weekly", "Weekly -hide -logmode:1" },
        // A comma is part of the name, not the end of the argument.
        { paSchedule, "Mon, Wed", "-hide", "Schedule-Mon, Wed", "\"Mon, Wed\" -hide" },
        { paSchedule, "Say \"hi\"", "", "Schedule-Say \"hi\"", "\"Say \"\"hi\"\"\"" },
        // A name that looks like an option follows the end of options.
        { paSchedule, "-end:p", "-hide", "Schedule--end:p", "-hide -- -end:p" },
        { paSchedule, "-x y", "", "Schedule--x y", "-- \"-x y\"" },
        { paStarter, "Nightly", "Daily -force -logmode:1", "Starter-Nightly", "Daily -force -logmode:1" },
        { paLvMailSafe, "default", "default -force", "Quillmark Keeper-default", "default -force" },
        { paBackup, "/jobs/daily.buj,\"/jobs/big one.buj\",/other/x.buj", "-force", "Backup-daily",
            "daily.buj \"big one.buj\" /other/x.buj -force" },
        { paRestore, "/jobs/r 1.rsj", "-restore", "Restore-r 1", "\"r 1.rsj\" -restore" },
        { paVerify, "/jobs/sub/v.vfj", "", "Verify-v", "sub/v.vfj" },
    };
    // The command line quotes a name with a blank, a comma or a quote, doubling inner quotes,
    // gives files below "/jobs/" relative to it, and puts a name starting with a dash after "--",
    // following the options.
    for (const auto& c : cases) {
        const TNewTaskProposal p = ProposeNewTask(c.Action, QStringLiteral("/jobs/"), c.Task, c.Options);
        EXPECT_EQ(p.Name, c.Name) << c.Task.toStdString();
        EXPECT_EQ(p.CommandLine, c.CommandLine) << c.Task.toStdString();
    }
}

TEST(NewTasks, MarkersAndTheProgram)
{
    // Actions bound to a name add it to their marker; file actions get the marker of their action
    // alone, whatever the tasks.
    EXPECT_EQ(TaskUserData(paSchedule, QStringLiteral("Weekly")), QStringLiteral("Schedule-Weekly"));
    EXPECT_EQ(TaskUserData(paStarter, QStringLiteral("Nightly")), QStringLiteral("Starter-Nightly"));
    EXPECT_EQ(TaskUserData(paLvMailSafe, QStringLiteral("default")), QStringLiteral("Lv-MlSafe-default"));
    EXPECT_EQ(TaskUserData(paBackup, QStringLiteral("/jobs/a.buj")), QStringLiteral("Backup"));
    EXPECT_EQ(TaskUserData(paVerify, QString()), QStringLiteral("Verify"));

    UserInfo::ScopedOverride who(QStringLiteral("tester"), QStringLiteral("host"));
    TWinTask task(std::make_shared<TTaskDefinition>());
    // 45000.5 is just a date value to be kept as the task's date.
    FillNewTask(task, QStringLiteral("/opt/my lv/LvPlaner"), QStringLiteral("Weekly -hide"), 45000.5);
    EXPECT_EQ(task.Description(), QStringLiteral("This task was created by Lorvan Safekeep"));
    EXPECT_EQ(task.Author(), QStringLiteral("tester"));
    EXPECT_EQ(task.UserId(), QStringLiteral("host\\tester"));
    EXPECT_EQ(task.LogonType(), ltToken);
    EXPECT_EQ(task.Date(), 45000.5);
    ASSERT_EQ(task.ActionCount(), 1);
    const TTaskAction& stored = *task.Definition()->Actions.at(0);
    // A program path with a blank is stored quoted; the working directory stays empty until
    // SetProgramAction sets one.
    EXPECT_EQ(stored.Path, QStringLiteral("\"/opt/my lv/LvPlaner\""));
    EXPECT_EQ(stored.Arguments, QStringLiteral("Weekly -hide"));
    EXPECT_TRUE(stored.WorkingDirectory.isEmpty());

    // A program of another folder is taken from the running program's one,
    // under its own name; folder names differ in letter case too.
    TWinTaskAction* a = task.Actions(0);
    // For each row the stored path is reset before SetProgramAction, which takes the folder of the
    // new program; an old path that is quoted is still matched, and a result with a blank is
    // quoted again.
    const struct {
        QString Old, Program, Stored;
    } paths[] = {
        { "/opt/old/LvPlaner", "/opt/lv/LvPlaner", "/opt/lv/LvPlaner" },
        { "/opt/lv/LvPlaner2", "/opt/lv/LvPlaner", "/opt/lv/LvPlaner2" },
        { "/opt/LV/LvPlaner", "/opt/lv/LvPlaner", "/opt/lv/LvPlaner" },
        { "\"/opt/my lv/LvPlaner\"", "/opt/new lv/LvPlaner", "\"/opt/new lv/LvPlaner\"" },
    };
    for (const auto& c : paths) {
        a->SetPath(c.Old);
        SetProgramAction(*a, c.Program, QStringLiteral("/srv/my jobs"), QStringLiteral("Weekly"));
        EXPECT_EQ(stored.Path, c.Stored) << c.Old.toStdString();
    }
    // The working directory is stored quoted because it contains a blank, and the arguments are
    // replaced by those last given.
    EXPECT_EQ(stored.WorkingDirectory, QStringLiteral("\"/srv/my jobs\""));
    EXPECT_EQ(stored.Arguments, QStringLiteral("Weekly"));
}

// Each code is checked twice, whether it counts as a logon failure and what result the caller
// gets, showing that result 4 is given for codes of both groups.
TEST(Registration, FailuresThatLetTheCallerAskAgain)
{
    const struct {
        std::uint32_t Code;
        bool Logon;
        int Result;
    } cases[] = {
        { 0x8007052E, true, 4 }, // 1326, a wrong password
        { 0x80070534, true, 4 }, // 1332
        { 0x80070535, false, 2 }, // 1333
        { 0x80070057, false, 4 }, // 87, an invalid parameter
        { 0x8007000D, false, 2 }, // EACCES: another account
        { 0x80070005, false, 2 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLogonFailure(c.Code), c.Logon) << std::hex << c.Code;
        EXPECT_EQ(RegistrationFailureResult(c.Code), c.Result) << std::hex << c.Code;
    }
}

} // namespace
