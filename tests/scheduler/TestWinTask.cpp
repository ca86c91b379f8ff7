/*
 * Tests the task classes in two layers: the definition wrappers (task, trigger, action, settings)
 * over a shared definition, and the scheduler, folder and registered-task classes over a task
 * store in a temporary home. The wrapper tests build a task with newTask and check trigger texts,
 * guarded property setters, unit conversions and action lookup. The fixture tests register tasks
 * through a folder and then check the stored file, the commands the ticker ran, lingering,
 * warnings and error codes. Each fixture test starts with an empty store, so task counts and
 * command logs start from zero.
 */
#include "WinTask.h"

#include "ResultCodes.h"
#include "TaskStore.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"
#include "WinTaskConsts.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Builds a clock time with seconds fixed at zero; a date that cannot be encoded is recorded as a
// non-fatal failure and gives 0.
TDateTime dt(int y, int m, int d, int h = 0, int n = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, 0, v));
    return v;
}

// A definition of its own, as NewTask would give it.
std::unique_ptr<TWinTask> newTask()
{
    // Needs no scheduler: the task wraps a fresh definition of its own, and compatibility is set
    // to the current level so it starts as a new task would.
    auto t = std::make_unique<TWinTask>(std::make_shared<TTaskDefinition>());
    t->Settings()->SetCompatibility(CurrentCompatibility());
    return t;
}

// Every trigger in these tests goes through NewTrigger first, so it is added to the task's own
// list before its start is set.
TWinTaskTrigger* addTrigger(TWinTask& T, TWinTaskTriggerType Type, TDateTime Start)
{
    TWinTaskTrigger* tr = T.NewTrigger(Type);
    tr->SetStartTime(Start);
    return tr;
}

// A scheduler on a temporary home, with a program-start action ready.
class TaskClasses : public testing::Test {
protected:
    // The temporary home whose logged command lines and switches (TimerActive, SystemdRuns,
    // Lingering, LingerAllowed, LogindRuns) the tests read and flip.
    TaskHome Home;
    // Makes "tester" on "host" the current user, so "host\\tester" and its other spellings name
    // the owner of the store.
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    // A runner that is there: the ticker warns about one that is not.
    TaskTicker::ScopedRunnerProgram Runner { QCoreApplication::applicationFilePath() };
    // Members are built in declaration order, so the home, user and runner exist before SetUp
    // creates the scheduler.
    std::unique_ptr<TWinTaskScheduler> Scheduler;

    // A fatal failure here stops the test before its body, so no test runs against a scheduler
    // that could not be made.
    void SetUp() override { ASSERT_EQ(InitWinTaskScheduler(Scheduler), 0); }

    // Each call gives a new task with a token logon, one program-start action and one daily
    // trigger at 2024-03-01 08:00.
    std::unique_ptr<TWinTask> planerTask(const QString& Program = QStringLiteral("/opt/lv/LvPlaner"))
    {
        auto t = Scheduler->NewTask();
        t->SetDescription(QStringLiteral("This task was created by Lorvan Safekeep"));
        t->SetUserId(QStringLiteral("host\\tester"));
        t->SetLogonType(ltToken);
        TWinTaskAction* a = t->NewAction(taExec);
        a->SetPath(Program);
        a->SetArguments(QStringLiteral("Weekly -silent"));
        addTrigger(*t, ttDaily, dt(2024, 3, 1, 8));
        return t;
    }
};

// All cases add their trigger to the same task; only the trigger just added is checked, so earlier
// ones do not affect the text.
TEST(WinTaskTexts, TriggerDescriptions)
{
    auto t = newTask();
    const QString date = QStringLiteral("2024-03-01");
    struct Case {
        const char* expected;
        std::function<void(TWinTaskTrigger*)> setup;
        TWinTaskTriggerType type;
    };
    // Repetition text picks the largest unit that divides the amount evenly: 3600 is "1 hour",
    // 5400 is "90 minutes", 90000 is "25 hours" not a day count, and 88200 (86400 + 1800) is "1470
    // minutes".
    const Case cases[] = {
        { "At 08:00 every day", [](TWinTaskTrigger*) {}, ttDaily },
        { "At 08:00 every 3 days", [](TWinTaskTrigger* tr) { tr->SetDaysInterval(3); }, ttDaily },
        { "At 08:00 every 2 days - After triggered, repeat every 1 hour for a duration of 8 hours",
            [](TWinTaskTrigger* tr) {
                tr->SetDaysInterval(2);
                tr->SetInterval(3600);
                tr->SetDuration(8 * 3600);
            },
            ttDaily },
        { "At 08:00 every 2 days - After triggered, repeat every 30 minutes for a duration of 0 seconds",
            [](TWinTaskTrigger* tr) {
                tr->SetDaysInterval(2);
                tr->SetInterval(1800);
            },
            ttDaily },
        // Every kind of trigger tells its repetition.
        { "At 08:00 every day - After triggered, repeat every 1 hour for a duration of 1 day",
            [](TWinTaskTrigger* tr) {
                tr->SetInterval(3600);
                tr->SetDuration(86400);
            },
            ttDaily },
        { "At 08:00 every day - After triggered, repeat every 90 minutes for a duration of 25 hours",
            [](TWinTaskTrigger* tr) {
                tr->SetInterval(5400);
                tr->SetDuration(25 * 3600);
            },
            ttDaily },
        { "At 08:00 every Sunday of every week, starting 2024-03-01 - After triggered, repeat every 2 "
          "hours for a duration of 1470 minutes",
            [](TWinTaskTrigger* tr) {
                // Bit value 1 is Sunday here; 2 is Monday and 32 Friday, as the weekly case below
                // shows.
                tr->SetDaysOfWeek(1);
                tr->SetInterval(7200);
                tr->SetDuration(86400 + 1800);
            },
            ttWeekly },
        { "At 08:00 on 2024-03-01 - After triggered, repeat every 15 minutes for a duration of 0 seconds",
            [](TWinTaskTrigger* tr) { tr->SetInterval(900); }, ttTime },
        { "At system startup, starting at 08:00 on 2024-03-01 - After triggered, repeat every 1 hour for a "
          "duration of 12 hours",
            [](TWinTaskTrigger* tr) {
                tr->SetInterval(3600);
                tr->SetDuration(12 * 3600);
            },
            ttBoot },
        { "At 08:00 every Monday, Friday of every 2 weeks, starting 2024-03-01",
            [](TWinTaskTrigger* tr) {
                tr->SetDaysOfWeek(2 | 32);
                tr->SetWeeksInterval(2);
            },
            ttWeekly },
        { "At 08:00 every Sunday of every week, starting 2024-03-01",
            [](TWinTaskTrigger* tr) { tr->SetDaysOfWeek(1); }, ttWeekly },
        { "At 08:00 on 1, 15, Last of January, July, starting 2024-03-01",
            [](TWinTaskTrigger* tr) {
                // Bit 0 is day 1, bit 14 is day 15 and the sign bit is the last day; months use
                // bit 0 for January and bit 6 (64) for July.
                tr->SetDaysOfMonth(static_cast<std::int32_t>(1u | (1u << 14) | 0x80000000u));
                tr->SetMonthsOfYear(1 | 64);
            },
            ttMonthly },
        { "Runs on the Second, Last Monday, each January starting 2024-03-01",
            [](TWinTaskTrigger* tr) {
                // Weeks of the month: value 2 is the second week and 16 the last one; days of week
                // 2 is Monday.
                tr->SetWeeksOfMonth(2 | 16);
                tr->SetDaysOfWeek(2);
                tr->SetMonthsOfYear(1);
            },
            ttMonthlyDow },
        { "At 08:00 on 2024-03-01", [](TWinTaskTrigger*) {}, ttTime },
        { "At logon of any user", [](TWinTaskTrigger* tr) { tr->SetStartTime(0); }, ttLogon },
        { "At logon of host\\anna, starting at 08:00 on 2024-03-01",
            [](TWinTaskTrigger* tr) { tr->SetLogonUserId(QStringLiteral("host\\anna")); }, ttLogon },
        { "At system startup, starting at 08:00 on 2024-03-01", [](TWinTaskTrigger*) {}, ttBoot },
        { "On an event", [](TWinTaskTrigger* tr) { tr->SetStartTime(0); }, ttEvent },
        { "When computer is idle", [](TWinTaskTrigger*) {}, ttIdle },
        { "When task is created or modified", [](TWinTaskTrigger*) {}, ttRegistration },
        { "Unknown", [](TWinTaskTrigger*) {}, ttSessionStateChange },
    };
    // A case whose setup calls SetStartTime(0) shows that a zero start drops the "starting" part
    // of the text.
    for (const Case& c : cases) {
        TWinTaskTrigger* tr = addTrigger(*t, c.type, dt(2024, 3, 1, 8));
        c.setup(tr);
        EXPECT_EQ(tr->TriggerString(), QString::fromUtf8(c.expected)) << c.expected;
    }
    // A midnight time prints as the bare date, which the trigger texts reuse after "starting".
    EXPECT_EQ(date, TaskTimeToStr(dt(2024, 3, 1)));
}

TEST(WinTaskTexts, NamesAndRunTimes)
{
    // A time in 1999 prints as empty, a midnight time as its date alone, and any other time with
    // seconds.
    EXPECT_EQ(TaskTimeToStr(dt(1999, 12, 31, 23, 59)), QString());
    EXPECT_EQ(TaskTimeToStr(dt(2024, 3, 1)), QStringLiteral("2024-03-01"));
    EXPECT_EQ(TaskTimeToStr(dt(2024, 3, 1, 8, 5)), QStringLiteral("2024-03-01 08:05:00"));
    EXPECT_EQ(TaskStatusName(tsDisabled), QStringLiteral("Disabled"));
    EXPECT_EQ(TriggerTypeName(ttMonthly), TriggerTypeName(ttMonthlyDow));
    EXPECT_EQ(CompatibilityName(CurrentCompatibility()), QStringLiteral("Windows 10"));
    // 172805 does not divide by 60 and stays in seconds; 86460 divides by 60 but not 3600, so it
    // is 1441 minutes; a count of one takes the singular.
    EXPECT_EQ(TimeAmountText(86400 * 2), QStringLiteral("2 days"));
    EXPECT_EQ(TimeAmountText(86400 * 2 + 5), QStringLiteral("172805 seconds"));
    EXPECT_EQ(TimeAmountText(25 * 3600), QStringLiteral("25 hours"));
    EXPECT_EQ(TimeAmountText(86400 + 60), QStringLiteral("1441 minutes"));
    EXPECT_EQ(TimeAmountText(60), QStringLiteral("1 minute"));
    EXPECT_EQ(TimeAmountText(1), QStringLiteral("1 second"));
}

// Uses its own home and scheduler without the fixture, since only the defaults of NewTask are
// checked.
TEST(WinTaskDefinition, NewDefinitionsCarryThePlatformDefaults)
{
    TaskHome home;
    std::unique_ptr<TWinTaskScheduler> scheduler;
    ASSERT_EQ(InitWinTaskScheduler(scheduler), 0);
    auto t = scheduler->NewTask();
    TWinTaskSettings* s = t->Settings();
    EXPECT_TRUE(s->AllowDemandStart());
    EXPECT_TRUE(s->AllowHardTerminate());
    EXPECT_TRUE(s->DisallowOnBatteries());
    EXPECT_TRUE(s->StopOnBatteries());
    EXPECT_FALSE(s->RunIfMissed());
    // The time limit is counted in hours (72), while idle duration and wait timeout are counted in
    // seconds (600 and 3600).
    EXPECT_EQ(s->ExecutionTimeLimit(), 72u);
    EXPECT_EQ(s->MultipleInstances(), miIgnoreNew);
    EXPECT_EQ(s->Priority(), tpLower);
    EXPECT_EQ(s->IdleSettings()->IdleDuration(), 600u);
    EXPECT_EQ(s->IdleSettings()->WaitTimeout(), 3600u);
    EXPECT_EQ(s->Compatibility(), tcWin10);
    EXPECT_EQ(s->DeleteExpiredTaskAfter(), -1);
    EXPECT_TRUE(t->Definition()->Settings->Enabled);
    EXPECT_EQ(t->ActionCount(), 0);
    EXPECT_EQ(t->TriggerCount(), 0);
    // No action is selected until IndexOfApp finds one.
    EXPECT_EQ(t->SelectedAction(), -1);
}

TEST(WinTaskDefinition, PropertiesKeepToTheirGuardsAndUnits)
{
    auto t = newTask();
    TWinTaskTrigger* weekly = addTrigger(*t, ttWeekly, dt(2024, 3, 1, 8));
    // Zero and 128 lie outside the seven day bits, so both calls are ignored and Monday (2) stays.
    weekly->SetDaysOfWeek(2);
    weekly->SetDaysOfWeek(0);
    weekly->SetDaysOfWeek(128);
    EXPECT_EQ(weekly->DaysOfWeek(), 2);
    // The getter reads 0 for a weekly trigger, while the stored interval stays at 1 after
    // SetDaysInterval(5).
    EXPECT_EQ(weekly->DaysInterval(), 0);
    weekly->SetDaysInterval(5); // not a daily trigger
    EXPECT_EQ(weekly->TaskTrigger()->DaysInterval, 1);
    // Ninety seconds are stored as the duration text "PT1M30S".
    weekly->SetRandomDelay(90);
    EXPECT_EQ(weekly->TaskTrigger()->RandomDelay, QStringLiteral("PT1M30S"));
    weekly->SetDelay(30); // only event, boot and logon triggers wait
    EXPECT_EQ(weekly->Delay(), 0u);

    TWinTaskTrigger* monthly = addTrigger(*t, ttMonthly, dt(2024, 3, 1, 8));
    monthly->SetMonthsOfYear(4);
    // 4096 is bit 12, past the twelve month bits, so April (4) stays.
    monthly->SetMonthsOfYear(4096);
    EXPECT_EQ(monthly->MonthsOfYear(), 4);
    // The last day is the sign bit: a selection with it is written too.
    monthly->SetDaysOfMonth(static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(monthly->DaysOfMonth(), static_cast<std::int32_t>(0x80000001u));
    EXPECT_TRUE(monthly->RunOnLastDayOfMonth());
    // A zero selection is ignored and the previous days, sign bit included, stay.
    monthly->SetDaysOfMonth(0);
    EXPECT_EQ(monthly->DaysOfMonth(), static_cast<std::int32_t>(0x80000001u));

    TWinTaskTrigger* dow = addTrigger(*t, ttMonthlyDow, dt(2024, 3, 1, 8));
    dow->SetWeeksOfMonth(2);
    dow->SetRunOnLastWeekOfMonth(true);
    // Week 2 plus the last-week flag (16) read back as 18; 32 is past the flag and is ignored.
    EXPECT_EQ(dow->WeeksOfMonth(), 18);
    dow->SetWeeksOfMonth(32);
    EXPECT_EQ(dow->WeeksOfMonth(), 18);

    TWinTaskSettings* s = t->Settings();
    t->Definition()->Settings->ExecutionTimeLimit = QStringLiteral("PT90M");
    // Whole hours are read from the stored text: "PT90M" is 5400 seconds, which gives 1 hour;
    // setting 30 hours stores 108000 seconds as "P1DT6H".
    EXPECT_EQ(s->ExecutionTimeLimit(), 1u);
    s->SetExecutionTimeLimit(30);
    EXPECT_EQ(t->Definition()->Settings->ExecutionTimeLimit, QStringLiteral("P1DT6H"));
    EXPECT_EQ(s->ExecutionTimeLimit(), 30u);
    s->SetDeleteExpiredTaskAfter(0);
    EXPECT_EQ(s->DeleteExpiredTaskAfter(), 0);
    // Zero is kept, while any negative count is stored as -1.
    s->SetDeleteExpiredTaskAfter(-5);
    EXPECT_EQ(s->DeleteExpiredTaskAfter(), -1);
    for (const TThreadPriority p :
        { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical }) {
        s->SetPriority(p);
        EXPECT_EQ(s->Priority(), p);
    }

    // Kinds the scheduler does not make read as what the table says.
    auto odd = std::make_shared<TTaskTrigger>();
    // Type 10 has no kind of its own and reads as ttCustom; Refresh rebuilds the wrappers from the
    // definition's list so raw triggers appear.
    odd->Type = 10;
    t->Definition()->Triggers << odd;
    auto session = std::make_shared<TTaskTrigger>();
    session->Type = tkSessionStateChange;
    t->Definition()->Triggers << session;
    t->Refresh();
    EXPECT_EQ(t->Triggers(t->TriggerCount() - 2)->TriggerType(), ttCustom);
    EXPECT_EQ(t->Triggers(t->TriggerCount() - 1)->TriggerType(), ttSessionStateChange);
    // Three triggers added through NewTrigger plus the two raw ones make 5; the refused ttCustom
    // adds none.
    EXPECT_THROW(t->NewTrigger(ttCustom), ETaskError);
    EXPECT_EQ(t->TriggerCount(), 5);

    // Indexes -1 and the count lie outside the list; the count shows nothing was removed.
    EXPECT_TRUE(t->DeleteTrigger(-1));
    EXPECT_TRUE(t->DeleteTrigger(t->TriggerCount()));
    EXPECT_EQ(t->TriggerCount(), 5);
    // Deleting index 0 removes the weekly trigger from both the wrapper list and the definition,
    // so both now start with the monthly one.
    ASSERT_TRUE(t->DeleteTrigger(0));
    EXPECT_EQ(t->Triggers(0)->TriggerType(), ttMonthly);
    EXPECT_EQ(t->Definition()->Triggers.first()->Type, tkMonthly);
}

TEST(WinTaskDefinition, NewTriggersAndTheirZone)
{
    auto t = newTask();
    t->SetUserId(QStringLiteral("host\\tester"));
    const TDateTime before = NowDateTime();
    // A logon trigger takes the task's user and a start of about now; the margin below the time
    // read before the call allows for rounding.
    TWinTaskTrigger* logon = t->NewTrigger(ttLogon);
    EXPECT_EQ(logon->LogonUserId(), QStringLiteral("host\\tester"));
    EXPECT_GE(logon->StartTime(), before - 1.0 / 86400);
    TWinTaskTrigger* daily = t->NewTrigger(ttDaily);
    // Other kinds of trigger get no user.
    EXPECT_EQ(daily->TaskTrigger()->UserId, QString());

    const std::pair<const char*, bool> starts[] = { { "2024-03-01T08:00:00", false },
        { "2024-03-01T08:00:00+01:00", true }, { "2024-03-01T07:00:00Z", true } };
    // A start boundary with an offset or "Z" marks the trigger as zoned; a bare clock time does
    // not.
    for (const auto& [text, zone] : starts) {
        auto raw = std::make_shared<TTaskTrigger>();
        raw->StartBoundary = QString::fromLatin1(text);
        TWinTaskTrigger tr;
        tr.SetTaskTrigger(raw);
        EXPECT_EQ(tr.UseTimeZone(), zone) << text;
    }
}

TEST(WinTaskDefinition, FindsTheProgramByItsName)
{
    // Action 0 is a message, so the program-start actions sit at 1 to 3 and
    // IndexOfNextExecAction(0) gives 1.
    auto t = newTask();
    t->NewAction(taMessage);
    t->NewAction(taExec)->SetPath(QStringLiteral("/opt/other/MyLvPlaner"));
    t->NewAction(taExec)->SetPath(QStringLiteral("\"/opt/lv suite/LvPlaner\""));
    t->NewAction(taExec)->SetPath(QStringLiteral("\"/opt/Tools/a.exe\""));
    // A match compares the file name, ignoring case and surrounding quotes, or the whole unquoted
    // path; "MyLvPlaner" does not match "LvPlaner", and a part of a name such as "Planer" matches
    // nothing.
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("LvPlaner")), 2);
    EXPECT_EQ(t->SelectedAction(), 2);
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("lvplaner")), 2);
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("/opt/lv suite/LvPlaner")), 2);
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("MyLvPlaner")), 1);
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("a.exe")), 3);
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("A.EXE")), 3);
    // A failed lookup also clears the selection back to -1.
    EXPECT_EQ(t->IndexOfApp(QStringLiteral("Planer")), -1);
    EXPECT_EQ(t->IndexOfApp(QString()), -1);
    EXPECT_EQ(t->SelectedAction(), -1);
    EXPECT_EQ(t->Actions(2)->Path(), QStringLiteral("/opt/lv suite/LvPlaner"));
    // A message action has no path, so asking for one throws.
    EXPECT_THROW(t->Actions(0)->Path(), ETaskError);
    EXPECT_EQ(t->IndexOfNextExecAction(0), 1);
    EXPECT_EQ(t->IndexOfNextExecAction(4), -1);
    // Deleting the message keeps the wrapper list and the definition's actions in step.
    ASSERT_TRUE(t->DeleteAction(0));
    EXPECT_EQ(t->Actions(0)->ActionType(), taExec);
    EXPECT_EQ(t->Definition()->Actions.first()->Path, QStringLiteral("/opt/other/MyLvPlaner"));
}

TEST_F(TaskClasses, RegisterListFindDisableDelete)
{
    TWinTaskFolder* folder = Scheduler->TaskFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->TaskCount(), 0);
    EXPECT_EQ(folder->FolderCount(), 0);
    EXPECT_EQ(folder->FolderName(), QString());
    EXPECT_EQ(folder->FolderPath(), QStringLiteral("\\"));
    EXPECT_EQ(folder->IndexOfTask(QStringLiteral("Schedule-weekly")), -1);

    // Both tasks are built alike; only their names differ when they are registered.
    auto weekly = planerTask();
    auto backup = planerTask();
    // A logged-on user's task takes no account: what is passed is dropped.
    EXPECT_EQ(folder->RegisterTask(QStringLiteral("Schedule-weekly"), weekly.get(), QStringLiteral("someone"),
                  QStringLiteral("secret")),
        0);
    // RegisterTask gives 0 for a new task; the account passed to the first call is dropped because
    // the task logs on by token.
    EXPECT_EQ(folder->RegisterTask(QStringLiteral("Backup-Home"), backup.get(), QString(), QString()), 0);
    EXPECT_EQ(folder->TaskCount(), 2);
    // Names are found ignoring case; "Backup-Home" ends at index 0 and "Schedule-weekly" at 1.
    EXPECT_EQ(folder->IndexOfTask(QStringLiteral("schedule-WEEKLY")), 1);
    TWinRegisteredTask* task = folder->Tasks(1);
    EXPECT_EQ(task->TaskName(), QStringLiteral("Schedule-weekly"));
    EXPECT_EQ(task->TaskIndex(), 1);
    EXPECT_EQ(task->Path(), QStringLiteral("\\Schedule-weekly"));
    EXPECT_EQ(task->Status(), tsReady);
    EXPECT_EQ(task->StatusAsString(), QStringLiteral("Ready"));
    EXPECT_EQ(task->LastRunTimeAsString(), QString());
    EXPECT_EQ(task->LastResult(), TaskStore::ResultHasNotRun);
    // Enabled with a daily trigger, the task has a next run in the future.
    EXPECT_GT(task->NextRunTime(), NowDateTime());
    EXPECT_EQ(task->IndexOfApp(QStringLiteral("LvPlaner")), 0);
    EXPECT_EQ(task->Definition()->Actions(0)->Arguments(), QStringLiteral("Weekly -silent"));
    // The store holds exactly the definition's text.
    EXPECT_EQ(task->Xml(), weekly->XmlText());
    TaskStore::TStoredTask stored;
    // The stored file and the definition read back both hold the XML text the task had when it was
    // registered.
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Schedule-weekly"), stored), 0);
    EXPECT_EQ(ReadFileBytes(stored.File), weekly->XmlText().toUtf8());
    EXPECT_EQ(task->Definition()->XmlText(), weekly->XmlText());
    // The first task set up the ticker.
    EXPECT_TRUE(
        Home.CommandLines().contains(QStringLiteral("systemctl --user enable --now lorvansafe-tasks.timer")));

    // Registering again under another spelling replaces the task.
    weekly->SetDescription(QStringLiteral("changed"));
    // Registering under a differently cased name gives 1, replacing the task, and the count stays
    // at 2.
    EXPECT_EQ(folder->RegisterTask(QStringLiteral("SCHEDULE-weekly"), weekly.get(), QString(), QString()), 1);
    EXPECT_EQ(folder->TaskCount(), 2);
    EXPECT_EQ(folder->Tasks(1)->Definition()->Description(), QStringLiteral("changed"));

    folder->Tasks(1)->SetEnabled(false);
    EXPECT_FALSE(folder->Tasks(1)->Enabled());
    EXPECT_EQ(folder->Tasks(1)->Status(), tsDisabled);
    // A disabled task has no next run.
    EXPECT_EQ(folder->Tasks(1)->NextRunTime(), 0);
    {
        // While the run lock on the stored key is held and shown, the status reads Running even
        // though the task is disabled.
        TaskStore::TRunLock lock;
        ASSERT_EQ(lock.Acquire(stored.Key, false, false), 0);
        lock.Show();
        EXPECT_EQ(folder->Tasks(1)->Status(), tsRunning);
    }

    // A failed delete leaves an errno-based error code and a message; the next successful call
    // resets the code to 0.
    EXPECT_FALSE(folder->DeleteTask(QStringLiteral("No such task")));
    EXPECT_EQ(folder->ErrorCode(), static_cast<std::uint32_t>(HResultFromErrno(ENOENT)));
    EXPECT_FALSE(folder->ErrorMessage().isEmpty());
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("schedule-weekly")));
    EXPECT_EQ(folder->ErrorCode(), 0u);
    EXPECT_EQ(folder->TaskCount(), 1);
    EXPECT_EQ(folder->IndexOfTask(QStringLiteral("Schedule-weekly")), -1);
    // One task remains, so the timer must still be on.
    EXPECT_FALSE(Home.CommandLines().contains(
        QStringLiteral("systemctl --user disable --now lorvansafe-tasks.timer")));
    // The last task takes the ticker with it.
    EXPECT_TRUE(folder->DeleteTask(QStringLiteral("Backup-Home")));
    EXPECT_TRUE(Home.CommandLines().contains(
        QStringLiteral("systemctl --user disable --now lorvansafe-tasks.timer")));
}

TEST_F(TaskClasses, AnotherAccountIsRefused)
{
    auto t = planerTask();
    // A password logon makes the account count: another user's is refused with EACCES and nothing
    // is stored.
    t->SetLogonType(ltPassword);
    TWinTaskFolder* folder = Scheduler->TaskFolder();
    EXPECT_EQ(folder->RegisterTask(
                  QStringLiteral("Job"), t.get(), QStringLiteral("host\\anna"), QStringLiteral("pw")),
        -1);
    EXPECT_EQ(folder->ErrorCode(), static_cast<std::uint32_t>(HResultFromErrno(EACCES)));
    EXPECT_EQ(folder->TaskCount(), 0);
    // The owner of the store, written in any of its forms, is accepted, and
    // the password goes nowhere.
    for (const QString& user :
        { QStringLiteral("tester"), QStringLiteral("HOST\\Tester"), QStringLiteral(".\\tester") })
        EXPECT_EQ(folder->RegisterTask(QStringLiteral("Job"), t.get(), user, QStringLiteral("pw-secret")), 0);
    TaskStore::TStoredTask stored;
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Job"), stored), 0);
    // The password given at registration must not appear in the stored file.
    EXPECT_FALSE(ReadFileBytes(stored.File).contains("pw-secret"));
}

TEST_F(TaskClasses, ImportedDefinitionsAndFolders)
{
    auto t = Scheduler->NewTask();
    // The imported XML carries one daily calendar trigger with an interval of 2 and one
    // program-start action.
    t->SetXmlText(
        QStringLiteral("<Task><Triggers><CalendarTrigger><StartBoundary>2024-01-05T22:15:00</StartBoundary>"
                       "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay></CalendarTrigger>"
                       "</Triggers><Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>"));
    ASSERT_EQ(t->TriggerCount(), 1);
    EXPECT_EQ(t->Triggers(0)->DaysInterval(), 2);
    EXPECT_EQ(t->ActionCount(), 1);
    // Unbalanced XML throws rather than leaving a half-read task.
    EXPECT_THROW(t->SetXmlText(QStringLiteral("<Task>")), ETaskError);

    TWinTaskFolder* folder = Scheduler->TaskFolder();
    EXPECT_EQ(folder->CreateFolder(QStringLiteral("Backups")), 0);
    // Folder names ignore case, so "backups" is a duplicate and gives -1.
    EXPECT_EQ(folder->CreateFolder(QStringLiteral("backups")), -1);
    EXPECT_EQ(folder->IndexOfFolder(QStringLiteral("BACKUPS")), 0);
    EXPECT_EQ(folder->Folders(0)->Path(), QStringLiteral("\\Backups"));
    // The path is matched ignoring case, and the folder keeps the spelling it was made with.
    Scheduler->SetPath(QStringLiteral("\\backups"));
    ASSERT_NE(Scheduler->TaskFolder(), nullptr);
    EXPECT_EQ(Scheduler->TaskFolder()->FolderName(), QStringLiteral("Backups"));
    EXPECT_EQ(
        Scheduler->TaskFolder()->RegisterTask(QStringLiteral("Imported"), t.get(), QString(), QString()), 0);
    // A path to no folder leaves TaskFolder null and makes Refresh report ENOENT.
    Scheduler->SetPath(QStringLiteral("\\Missing"));
    EXPECT_EQ(Scheduler->TaskFolder(), nullptr);
    EXPECT_EQ(Scheduler->Refresh(), HResultFromErrno(ENOENT));
    Scheduler->SetPath(QStringLiteral("\\"));
    // The folder still holds "Imported", so it cannot be deleted and ENOTEMPTY is reported.
    EXPECT_FALSE(Scheduler->TaskFolder()->DeleteFolder(QStringLiteral("Backups")));
    EXPECT_EQ(Scheduler->TaskFolder()->ErrorCode(), static_cast<std::uint32_t>(HResultFromErrno(ENOTEMPTY)));
}

TEST_F(TaskClasses, TickerWarningWhenTasksWillNotStart)
{
    auto t = planerTask();
    ASSERT_EQ(Scheduler->TaskFolder()->RegisterTask(QStringLiteral("Job"), t.get(), QString(), QString()), 0);
    EXPECT_EQ(Scheduler->TickerWarning(), QString());
    // An inactive timer gives the fixed inactive warning.
    Home.TimerActive = false;
    EXPECT_EQ(Scheduler->TickerWarning(), rsTickerInactive());
    // The timer is there, but no user manager runs to fire it.
    Home.SystemdRuns = false;
    const QString noManager = Scheduler->TickerWarning();
    EXPECT_TRUE(noManager.startsWith(QStringLiteral("Scheduled tasks will not start")))
        << noManager.toStdString();
    EXPECT_TRUE(noManager.contains(QStringLiteral("\"loginctl enable-linger tester\"")))
        << noManager.toStdString();
}

// A task that runs whether its user is logged on or not asks logind to keep
// the user timer running after logout; one for the logged-on user, or a
// crontab ticker, asks nothing. What logind refused is said.
TEST_F(TaskClasses, TasksThatRunWithoutALoginKeepTheTimerRunning)
{
    // Counts the logged commands that asked for lingering, so a repeat request would show as a
    // higher count.
    const auto lingerCalls
        = [this] { return Home.CommandLines().filter(QStringLiteral("enable-linger")).size(); };
    TWinTaskFolder* folder = Scheduler->TaskFolder();
    auto t = planerTask();
    ASSERT_EQ(folder->RegisterTask(QStringLiteral("Session"), t.get(), QString(), QString()), 0);
    EXPECT_EQ(lingerCalls(), 0);
    EXPECT_FALSE(Home.Lingering);
    // A token logon needs no lingering, so no warning.
    EXPECT_EQ(Scheduler->LogonWarning(ltToken), QString());

    t = planerTask();
    t->SetLogonType(ltPassword);
    // ASSERT_GE accepts 0 or 1, so a new task and a replaced one both pass.
    ASSERT_GE(
        folder->RegisterTask(QStringLiteral("Night"), t.get(), QStringLiteral("host\\tester"), QString()), 0);
    EXPECT_EQ(lingerCalls(), 1);
    EXPECT_TRUE(Home.Lingering);
    EXPECT_EQ(Scheduler->LogonWarning(ltPassword), QString());
    // Already lingering: nothing more to ask.
    t = planerTask();
    t->SetLogonType(ltPassword);
    ASSERT_GE(folder->RegisterTask(QStringLiteral("Night"), t.get(), QString(), QString()), 0);
    EXPECT_EQ(lingerCalls(), 1);

    // Refused: the task is stored all the same, and the warning says why.
    Home.Lingering = false;
    Home.LingerAllowed = false;
    t = planerTask();
    t->SetLogonType(ltPassword);
    ASSERT_GE(folder->RegisterTask(QStringLiteral("Refused"), t.get(), QString(), QString()), 0);
    EXPECT_EQ(lingerCalls(), 2);
    EXPECT_GE(folder->IndexOfTask(QStringLiteral("Refused")), 0);
    const QString warning = Scheduler->LogonWarning(ltPassword);
    EXPECT_TRUE(warning.startsWith(QStringLiteral("The task runs only while you are logged on")))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("loginctl enable-linger tester"))) << warning.toStdString();
    // The token warning stays empty even after a refusal.
    EXPECT_EQ(Scheduler->LogonWarning(ltToken), QString());
    // Without logind, an S4U logon still draws a warning.
    Home.LogindRuns = false;
    EXPECT_FALSE(Scheduler->LogonWarning(ltS4U).isEmpty());
}

// A time the runner would misread is refused where the task is registered or
// imported, with the field named; nothing is stored.
TEST_F(TaskClasses, DurationsTheRunnerCannotCountAreRefused)
{
    TWinTaskFolder* folder = Scheduler->TaskFolder();
    auto t = planerTask();
    // A signed interval is not a duration the reader counts as meant, so registering fails with
    // EINVAL and a message naming the field and its text.
    t->Definition()->Triggers[0]->Repetition.Interval = QStringLiteral("PT-60S");
    EXPECT_EQ(folder->RegisterTask(QStringLiteral("Minus"), t.get(), QString(), QString()), -1);
    EXPECT_EQ(folder->ErrorCode(), static_cast<std::uint32_t>(HResultFromErrno(EINVAL)));
    EXPECT_TRUE(folder->ErrorMessage().contains(QStringLiteral("repetition interval \"PT-60S\"")))
        << folder->ErrorMessage().toStdString();
    t = planerTask();
    // A fractional second would be read as 5 seconds, so this limit is refused as well, and
    // neither task is stored.
    t->Definition()->Settings->ExecutionTimeLimit = QStringLiteral("PT1.5S");
    EXPECT_EQ(folder->RegisterTask(QStringLiteral("Fraction"), t.get(), QString(), QString()), -1);
    EXPECT_TRUE(folder->ErrorMessage().contains(QStringLiteral("time limit \"PT1.5S\"")))
        << folder->ErrorMessage().toStdString();
    EXPECT_EQ(folder->TaskCount(), 0);

    t = Scheduler->NewTask();
    // SetXmlText must throw for the unreadable limit; ADD_FAILURE runs only if it returns.
    try {
        t->SetXmlText(
            QStringLiteral("<Task><Settings><ExecutionTimeLimit>soon</ExecutionTimeLimit></Settings>"
                           "<Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>"));
        ADD_FAILURE() << "imported";
    } catch (const ETaskError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("time limit \"soon\""))) << e.Message().toStdString();
    }
}

// Lingering that the suite turned on for a task that runs without a login
// goes with the last such task; lingering the user had on stays.
TEST_F(TaskClasses, LingeringGoesWithTheLastTaskThatNeededIt)
{
    // Counts logged requests to turn lingering off.
    const auto disables
        = [this] { return Home.CommandLines().filter(QStringLiteral("disable-linger")).size(); };
    TWinTaskFolder* folder = Scheduler->TaskFolder();
    // Returns true for 0 (new) or 1 (replaced), so re-registering an existing name counts as
    // success.
    const auto night = [this](const QString& Name, TLogonType Logon) {
        auto t = planerTask();
        t->SetLogonType(Logon);
        return Scheduler->TaskFolder()->RegisterTask(Name, t.get(), QString(), QString()) >= 0;
    };
    ASSERT_TRUE(night(QStringLiteral("Session"), ltToken));
    ASSERT_TRUE(night(QStringLiteral("Night"), ltPassword));
    ASSERT_TRUE(night(QStringLiteral("Other night"), ltPassword));
    ASSERT_TRUE(Home.Lingering);
    // "Other night" still needs lingering, so deleting "Night" leaves it on.
    ASSERT_TRUE(folder->DeleteTask(QStringLiteral("Night")));
    EXPECT_TRUE(Home.Lingering);
    // Edited to run only with a login: nothing needs lingering any more,
    // though a task is left.
    ASSERT_TRUE(night(QStringLiteral("Other night"), ltToken));
    EXPECT_FALSE(Home.Lingering);
    EXPECT_EQ(disables(), 1);
    // Lingering is already off, so deleting the task asks nothing more.
    ASSERT_TRUE(folder->DeleteTask(QStringLiteral("Other night")));
    EXPECT_EQ(disables(), 1);

    // On before the first such task: the user's, kept.
    Home.Lingering = true;
    ASSERT_TRUE(night(QStringLiteral("Night"), ltPassword));
    ASSERT_TRUE(folder->DeleteTask(QStringLiteral("Night")));
    ASSERT_TRUE(folder->DeleteTask(QStringLiteral("Session")));
    EXPECT_TRUE(Home.Lingering);
    EXPECT_EQ(disables(), 1);
}

// With no user manager the ticker goes into the crontab, so no loginctl command runs and no logon
// warning is given, though lingering would be refused.
TEST(WinTaskScheduler, ACrontabTickerNeedsNoLingering)
{
    TaskHome home;
    home.SystemdRuns = false;
    home.LingerAllowed = false;
    UserInfo::ScopedOverride who { QStringLiteral("tester"), QStringLiteral("host") };
    TaskTicker::ScopedRunnerProgram runner { QCoreApplication::applicationFilePath() };
    std::unique_ptr<TWinTaskScheduler> scheduler;
    ASSERT_EQ(InitWinTaskScheduler(scheduler), 0);
    auto t = scheduler->NewTask();
    t->SetLogonType(ltPassword);
    t->NewAction(taExec)->SetPath(QStringLiteral("/opt/lv/LvPlaner"));
    ASSERT_EQ(
        scheduler->TaskFolder()->RegisterTask(QStringLiteral("Night"), t.get(), QString(), QString()), 0);
    EXPECT_TRUE(home.Crontab.contains(QStringLiteral("--tick")));
    EXPECT_TRUE(home.CommandLines().filter(QStringLiteral("loginctl")).isEmpty());
    EXPECT_EQ(scheduler->LogonWarning(ltPassword), QString());
}

TEST(WinTaskScheduler, FailsOnlyWhenTheStoreCannotBeUsed)
{
    TaskHome home;
    // Something that is no folder where the store belongs.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral(".local/share/lorvansafe/tasks")), "x"));
    std::unique_ptr<TWinTaskScheduler> scheduler;
    EXPECT_EQ(InitWinTaskScheduler(scheduler), HResultFromErrno(ENOTDIR));
    EXPECT_EQ(scheduler, nullptr);

    // No ticker at all still connects.
    TaskHome other;
    // Without a user manager the scheduler still connects, and only the ticker warning reports the
    // problem.
    other.SystemdRuns = false;
    EXPECT_EQ(InitWinTaskScheduler(scheduler), 0);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_FALSE(scheduler->TickerWarning().isEmpty());
}

} // namespace
