#include "BuConsts.h"
#include "ExitStatus.h"
#include "FileLock.h"
#include "OwnerLock.h"
#include "PlanerTestSupport.h"
#include "TaskProcess.h"
#include "WinExecute.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QStringList defOptions { QStringLiteral("-hide"), QStringLiteral("-logmode:1") };

class ScheduleStepTest : public PlanerTest {
protected:
    // One step of schedule 0 on Day, reading the state from the file as a
    // started program does; waits for the starts it made (Starts, counted
    // from the beginning of the test).
    void Step(const QDate& Day, int Starts, bool Batch = true, bool IntAct = false,
        const QStringList& Options = defOptions)
    {
        TSchedules schedules = Loaded();
        Host.Day = Day;
        TScheduleStep step(Host, schedules);
        step.LvPath = LvPath.value_or(StandIn.Path());
        step.IniName = Ini;
        step.Wait = 7;
        step.IsBatch = Batch;
        step.IntAct = IntAct;
        step.RunScheduleStep(0, Options);
        Status = step.Status;
        EXPECT_TRUE(StandIn.WaitForCalls(Starts)) << Day.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(StandIn.Calls().size(), Starts) << Day.toString(Qt::ISODate).toStdString();
        Memory = schedules.value(0);
    }

    // The exit status the last step left for the program.
    int Status = -1;

    TSchedules Loaded() const
    {
        TPlanerSettings s;
        ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(Ini), QString(), s);
        return s.Schedules;
    }

    TClockHost Host;
    std::optional<QString> LvPath;
    // The schedule in memory after the last step.
    TSchedTask Memory;
};

// Monday, 1 January 2024.
const QDate monday(2024, 1, 1);

QString run(const char* Mode, const char* Folder)
{
    return QString::fromLatin1(Mode) + u' ' + QString::fromLatin1(Folder);
}

} // namespace

TEST_F(ScheduleStepTest, WeeklyScheduleRunsDayByDay)
{
    const TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    WriteSchedules({ w });
    struct Row {
        int day; // days after the first Monday
        const char* run;
        int next;
        int lastFull;
        const char* mode;
    } rows[] = {
        { 0, "full BuMo1F", 2, 1, "Full" },
        { 1, "differential BuTu1D", 3, 1, "Differential" },
        { 2, "differential BuWe1D", 4, 1, "Differential" },
        { 3, "differential BuTh1D", 5, 1, "Differential" },
        { 4, "differential BuFr1D", 6, 1, "Differential" },
        { 5, "differential BuSa1D", 7, 1, "Differential" },
        { 6, "differential BuSu1D", 8, 1, "Differential" },
        // A new week begins with its own full backup, and only that one.
        { 7, "full BuMo2F", 9, 8, "Full" },
        { 8, "differential BuTu2D", 10, 8, "Differential" },
        { 9, "differential BuWe2D", 11, 8, "Differential" },
        { 10, "differential BuTh2D", 12, 8, "Differential" },
        { 11, "differential BuFr2D", 13, 8, "Differential" },
        { 12, "differential BuSa2D", 14, 8, "Differential" },
        // The last step; the counter wraps.
        { 13, "differential BuSu2D", 1, 8, "Differential" },
        { 14, "full BuMo1F", 2, 1, "Full" },
    };
    QStringList runs;
    QStringList events;
    for (const Row& r : rows) {
        const QDate day = monday.addDays(r.day);
        runs << QString::fromLatin1(r.run);
        Step(day, static_cast<int>(runs.size()));
        EXPECT_EQ(Runs(w, defOptions), runs) << r.run;
        EXPECT_EQ(FileState(), (QList<int> { r.next, r.lastFull, DateToDayNumber(day) })) << r.run;
        events << QStringLiteral("40000017|W|%1|%2|%3").arg(w.Task, QLatin1String(r.mode)).arg(r.next);
        EXPECT_EQ(Events(), events) << r.run;
    }
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(ScheduleStepTest, MissedFirstDayGetsTheWeeksFullBackupFirst)
{
    // After the first week's Sunday the Monday is missed.
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, false, 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = DateToDayNumber(monday.addDays(6));
    for (const int exitCode : { 0, 3, 4 }) {
        SCOPED_TRACE(exitCode);
        WriteSchedules({ w });
        StandIn.ClearCalls();
        Log.Entries.clear();
        StandIn.SetExitCode(exitCode);
        const QDate tuesday = monday.addDays(8);
        Step(tuesday, 2);
        // The waited-for full backup into the first day's folder, then
        // today's own run.
        EXPECT_EQ(Runs(w, defOptions), (QStringList { run("full", "BuMo2F"), run("incremental", "BuTu2I") }));
        // The one waited for stays in the step's session, and a stop of the
        // step reaches it; today's own, which nobody waits for, runs in one
        // of its own.
        const QList<TStandInCall> calls = StandIn.Calls();
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].Sid, ::getsid(0));
        EXPECT_EQ(calls[1].Sid, calls[1].Pid);
        // A full backup that failed does not count as the week's: the
        // day's backup follows all the same, and the next step runs the
        // full one again.
        EXPECT_EQ(FileState(), (QList<int> { 9, exitCode == 0 ? 8 : 1, DateToDayNumber(tuesday) }));
        EXPECT_EQ(Status, exitCode == 0 ? 0 : int(ExitStatus::RunFailed));
        const QString first = exitCode == 0
            ? QStringLiteral("40000017|W|%1|Full|8").arg(w.Task)
            : QStringLiteral("C0000015|ExitCode = %1|W|%2").arg(exitCode).arg(w.Task);
        EXPECT_EQ(
            Events(), (QStringList { first, QStringLiteral("40000017|W|%1|Incremental|9").arg(w.Task) }));

        StandIn.ClearCalls();
        StandIn.SetExitCode(0);
        const QDate wednesday = monday.addDays(9);
        Step(wednesday, exitCode == 0 ? 1 : 2);
        const QStringList wednesdayRuns = exitCode == 0
            ? QStringList { run("incremental", "BuWe2I") }
            : QStringList { run("full", "BuMo2F"), run("incremental", "BuWe2I") };
        EXPECT_EQ(Runs(w, defOptions), wednesdayRuns);
        EXPECT_EQ(FileState(), (QList<int> { 10, 8, DateToDayNumber(wednesday) }));
    }
}

TEST_F(ScheduleStepTest, WeeklyScheduleWaitsForItsFirstDay)
{
    WriteSchedules({ MakeSchedule(QStringLiteral("W"), 2, 7, true, 1) });
    const QByteArray before = ReadFileBytes(Ini);
    const QString day = QLocale().dayName(1, QLocale::LongFormat);
    Step(monday.addDays(2), 0);
    EXPECT_EQ(Events(), QStringList { QStringLiteral("40000019|%1|W|/backups/tasks/W.buj").arg(day) });
    EXPECT_EQ(ReadFileBytes(Ini), before);

    // With a person to tell: a message that closes itself.
    Step(monday.addDays(2), 0, false);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtInformation);
    EXPECT_EQ(Dialogs.Messages[0].Delay, 7);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral(
            "First full backup on next \"%1\"!\r\nSchedule: W\r\nBackup task: /backups/tasks/W.buj")
            .arg(day));
    EXPECT_EQ(ReadFileBytes(Ini), before);
    EXPECT_EQ(Memory.NextCyc, 0);
}

TEST_F(ScheduleStepTest, IncrementalScheduleOfTwelveSteps)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Inc"), 3, 4, false);
    WriteSchedules({ s });
    QStringList runs;
    // Any weekday: the mode follows the step.
    for (int i = 0; i < 13; ++i) {
        const int stepNo = i % 12 + 1;
        const bool full = stepNo % 4 == 1;
        runs << (full ? QStringLiteral("full Bu%1F") : QStringLiteral("incremental Bu%1I"))
                    .arg(stepNo, 2, 10, QChar(u'0'));
        const QDate day = monday.addDays(3 + i);
        Step(day, i + 1);
        EXPECT_EQ(FileState(), (QList<int> { stepNo % 12 + 1, 0, DateToDayNumber(day) })) << stepNo;
    }
    EXPECT_EQ(Runs(s, defOptions), runs);
    EXPECT_EQ(runs[4], QStringLiteral("full Bu05F"));
    EXPECT_EQ(runs[8], QStringLiteral("full Bu09F"));
    EXPECT_EQ(runs[12], QStringLiteral("full Bu01F"));
}

TEST_F(ScheduleStepTest, LongSchedulesUseThreeDigits)
{
    TSchedTask s = MakeSchedule(QStringLiteral("Long"), 3, 50, true);
    struct Case {
        int next;
        const char* run;
        int after;
    } cases[] = {
        { 0, "full Bu001F", 2 },
        { 101, "full Bu101F", 102 },
        { 150, "differential Bu150D", 1 },
    };
    for (const Case& c : cases) {
        s.NextCyc = c.next;
        WriteSchedules({ s });
        StandIn.ClearCalls();
        Step(monday, 1);
        EXPECT_EQ(Runs(s, defOptions), QStringList { QString::fromLatin1(c.run) });
        EXPECT_EQ(FileState(), (QList<int> { c.after, 0, DateToDayNumber(monday) }));
    }
}

TEST_F(ScheduleStepTest, LongestScheduleWrapsAtItsLastStep)
{
    // Cycles x Steps of the largest int: the counter's last value is that
    // int, and the step after it is step 1 again.
    TSchedTask s = MakeSchedule(QStringLiteral("Longest"), 1, INT_MAX, true);
    struct Case {
        int next;
        const char* run;
        int after;
    } cases[] = {
        { INT_MAX - 1, "differential Bu2147483646D", INT_MAX },
        { INT_MAX, "differential Bu2147483647D", 1 },
    };
    for (const Case& c : cases) {
        s.NextCyc = c.next;
        WriteSchedules({ s });
        StandIn.ClearCalls();
        Step(monday, 1);
        EXPECT_EQ(Runs(s, defOptions), QStringList { QString::fromLatin1(c.run) });
        EXPECT_EQ(FileState(), (QList<int> { c.after, 0, DateToDayNumber(monday) }));
    }
}

TEST_F(ScheduleStepTest, StepDoneTodayIsRepeatedOnlyWhenConfirmed)
{
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    const QDate tuesday = monday.addDays(1);
    w.NextCyc = 3;
    w.LastFull = 1;
    w.LastDay = DateToDayNumber(tuesday);
    WriteSchedules({ w });
    const QByteArray before = ReadFileBytes(Ini);
    const QString done = QStringLiteral(
        "Backup already done for this day!\r\nSchedule: W\r\nBackup task: /backups/tasks/W.buj");

    Step(tuesday, 0);
    EXPECT_EQ(Events(), QStringList { QStringLiteral("40000018|W|/backups/tasks/W.buj") });
    Step(tuesday, 0, false);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, done);
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtInformation);
    EXPECT_EQ(Dialogs.Messages[0].Delay, 7);
    // Asked and answered No.
    Dialogs.MessageAnswers = { mrNo };
    Step(tuesday, 0, false, true);
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages[1].Hint, done + QStringLiteral("\r\nRun again?"));
    EXPECT_EQ(Dialogs.Messages[1].DlgType, mdtConfirm);
    EXPECT_EQ(ReadFileBytes(Ini), before);

    // Yes: the last step again, into the same folder.
    Dialogs.MessageAnswers = { mrYes };
    Step(tuesday, 1, false, true);
    EXPECT_EQ(Runs(w, defOptions), QStringList { run("differential", "BuTu1D") });
    EXPECT_EQ(FileState(), (QList<int> { 3, 1, DateToDayNumber(tuesday) }));

    // After the wrap the last step is the schedule's last one.
    const QDate sunday = monday.addDays(13);
    w.NextCyc = 1;
    w.LastFull = 8;
    w.LastDay = DateToDayNumber(sunday);
    WriteSchedules({ w });
    StandIn.ClearCalls();
    Dialogs.MessageAnswers = { mrYes };
    Step(sunday, 1, false, true);
    EXPECT_EQ(Runs(w, defOptions), QStringList { run("differential", "BuSu2D") });
    EXPECT_EQ(FileState(), (QList<int> { 1, 8, DateToDayNumber(sunday) }));
    EXPECT_EQ(Dialogs.Messages.back().Hint,
        QStringLiteral("Backup started for schedule: W\r\nBackup task: /backups/tasks/W.buj\r\nMode: "
                       "Differential / Step: 1"));
}

TEST_F(ScheduleStepTest, NoQuestionOrMessageWaitsUnderTheLock)
{
    // A host that notes, at every question and message, whether another
    // step or the editor could take the settings file's lock.
    struct TLockWatch : TClockHost {
        QString Ini;
        QList<bool> Free;
        bool lockFree() const
        {
            const int fd = ::open(QFile::encodeName(Ini).constData(), O_RDONLY | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            return free;
        }
        bool Confirm(const QString& Question) override
        {
            Free << lockFree();
            return IScheduleHost::Confirm(Question);
        }
        void ShowInfo(const QString& Text, int Delay) override
        {
            Free << lockFree();
            IScheduleHost::ShowInfo(Text, Delay);
        }
    } host;
    host.Ini = Ini;
    const auto step = [&](const QDate& Day) {
        TSchedules schedules = Loaded();
        host.Day = Day;
        TScheduleStep st(host, schedules);
        st.LvPath = StandIn.Path();
        st.IniName = Ini;
        st.IntAct = true;
        st.RunScheduleStep(0, defOptions);
    };

    // The week's full backup is waited for and reported, then today's own
    // step; then the question whether to run again.
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    WriteSchedules({ w });
    const QDate tuesday = monday.addDays(8);
    step(tuesday);
    ASSERT_TRUE(StandIn.WaitForCalls(2));
    Dialogs.MessageAnswers = { mrYes };
    step(tuesday);
    ASSERT_TRUE(StandIn.WaitForCalls(3));
    EXPECT_EQ(Runs(w, defOptions),
        (QStringList {
            run("full", "BuMo2F"), run("differential", "BuTu2D"), run("differential", "BuTu2D") }));
    EXPECT_EQ(host.Free, (QList<bool> { true, true, true, true }));
    EXPECT_EQ(FileState(), (QList<int> { 9, 8, DateToDayNumber(tuesday) }));
}

TEST_F(ScheduleStepTest, FailedStartLeavesTheFileUnchanged)
{
    TSchedTask s = MakeSchedule(QStringLiteral("D"), 2, 4, true);
    s.NextCyc = 2;
    s.LastDay = 45000;
    WriteSchedules({ s });
    const QByteArray before = ReadFileBytes(Ini);
    const QString missing = Home.file(QStringLiteral("nowhere/LorvanSafe"));
    const QString error = SystemErrorMessage(ENOENT);
    for (const QString& path : { missing, QString() }) {
        LvPath = path;
        Log.Entries.clear();
        Step(monday, 0);
        EXPECT_EQ(Events(), QStringList { QStringLiteral("C0000015|%1|D|%2").arg(error, s.Task) });
        // The system log tells it in a sentence too.
        EXPECT_EQ(Log.Entries.value(0).Text,
            QStringLiteral("Backup of schedule \"D\" with task %1 failed: %2.").arg(s.Task, error));
        EXPECT_EQ(Status, 1);
        EXPECT_EQ(ReadFileBytes(Ini), before);
        // The counters moved in memory only.
        EXPECT_EQ(Memory.NextCyc, 3);
    }
    Step(monday, 0, false);
    EXPECT_EQ(Status, 1);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtError);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral("Error %1 on starting \"LorvanSafe\"!\r\nSchedule: D\r\nBackup task: %2")
            .arg(error, s.Task));
    EXPECT_EQ(ReadFileBytes(Ini), before);

    // The week's full backup that could not start either is tried again
    // next time: the state it recorded for the wait is taken back.
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = DateToDayNumber(monday.addDays(6));
    WriteSchedules({ w });
    LvPath = missing;
    Step(monday.addDays(8), 0);
    EXPECT_EQ(FileState(), (QList<int> { 8, 1, w.LastDay }));
}

TEST_F(ScheduleStepTest, ExtraFullRunExitCodeIsShownWhenSomeoneIsThere)
{
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    WriteSchedules({ w });
    StandIn.SetExitCode(5);
    Step(monday.addDays(9), 2, false);
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtError);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral("\"LorvanSafe\" returned exit code: 5\r\nSchedule: W\r\nBackup task: %1").arg(w.Task));
    EXPECT_EQ(Dialogs.Messages[1].Hint,
        QStringLiteral("Backup started for schedule: W\r\nBackup task: %1\r\nMode: Differential / Step: 9")
            .arg(w.Task));
    EXPECT_EQ(FileState().mid(0, 2), (QList<int> { 9, 1 }));
}

TEST_F(ScheduleStepTest, HandEditedSchedulesAreRefused)
{
    struct Case {
        int cycles, steps, firstDay, next;
        const char* reason;
    } cases[] = {
        { 2, 0, 1, 0, "cycles: 2, steps: 0, first day: 1, next step: 0" },
        { 0, 4, 1, 0, "cycles: 0, steps: 4, first day: 1, next step: 0" },
        { -3, 7, 1, 2, "cycles: -3, steps: 7, first day: 1, next step: 2" },
        { 2, 7, 9, 3, "cycles: 2, steps: 7, first day: 9, next step: 3" },
        { 2, 7, 1, 15, "cycles: 2, steps: 7, first day: 1, next step: 15" },
    };
    for (const Case& c : cases) {
        TSchedTask s = MakeSchedule(QStringLiteral("X"), 2, 7);
        s.Cycles = c.cycles;
        s.Steps = c.steps;
        s.FirstDay = c.firstDay;
        s.NextCyc = c.next;
        WriteSchedules({ s });
        const QByteArray before = ReadFileBytes(Ini);
        Log.Entries.clear();
        Step(monday, 0);
        const QString reason
            = QStringLiteral("The schedule's settings are not valid (%1)!").arg(QLatin1String(c.reason));
        EXPECT_EQ(Events(), QStringList { QStringLiteral("C000001B|%1|X|%2").arg(reason, s.Task) });
        EXPECT_EQ(ReadFileBytes(Ini), before);
        if (c.steps == 0) {
            Step(monday, 0, false);
            ASSERT_FALSE(Dialogs.Messages.empty());
            EXPECT_EQ(Dialogs.Messages.back().DlgType, mdtError);
            EXPECT_EQ(Dialogs.Messages.back().Hint,
                reason + QStringLiteral("\r\nSchedule: X\r\nBackup task: ") + s.Task);
        }
    }
}

// A task is kept with its full path; a hand-edited relative one would be
// taken from whatever folder the step starts in, and one that begins with
// '-' would reach the main program as an option. Neither is started.
TEST_F(ScheduleStepTest, TasksWithoutTheirFullPathAreRefused)
{
    for (const QString& task : { QStringLiteral("-hide"), QStringLiteral("tasks/daily.buj"), QString() }) {
        SCOPED_TRACE(task.toStdString());
        TSchedTask s = MakeSchedule(QStringLiteral("X"), 2, 7);
        s.Task = task;
        WriteSchedules({ s });
        const QByteArray before = ReadFileBytes(Ini);
        Log.Entries.clear();
        Step(monday, 0);
        EXPECT_EQ(Status, 2);
        const QString reason
            = QStringLiteral("The backup task of the schedule is not given with its full path!");
        EXPECT_EQ(Events(), QStringList { QStringLiteral("C000001B|%1|X|%2").arg(reason, task) });
        EXPECT_EQ(ReadFileBytes(Ini), before);
        Step(monday, 0, false);
        EXPECT_EQ(Status, 2);
        ASSERT_FALSE(Dialogs.Messages.empty());
        EXPECT_EQ(
            Dialogs.Messages.back().Hint, reason + QStringLiteral("\r\nSchedule: X\r\nBackup task: ") + task);
    }
}

// A step whose state cannot be written starts no backup: it would start
// the same one again next time, and the schedule would never move on. It
// says why, the day's step as the week's full backup before it.
TEST_F(ScheduleStepTest, UnwrittenStateStartsNoBackupAndSaysWhy)
{
    const QString folder = QFileInfo(Ini).absolutePath();
    const QByteArray path = QFile::encodeName(folder);
    struct TCase {
        const char* name;
        // Makes the settings folder unwritable; false: the case cannot be
        // made here (skipped with its reason).
        std::function<bool(std::optional<ScopedFileSizeLimit>&, std::optional<ScopedPermissionsBindRoot>&)>
            make;
        std::function<void()> undo;
        int error;
    };
    const auto noop = [] {};
    std::vector<TCase> cases {
        // A file system that takes no more than this, as a full disk would.
        { "a file size limit",
            [](auto& Limit, auto&) {
                Limit.emplace(64);
                return true;
            },
            noop, EFBIG },
        { "a folder that cannot be written",
            [&](auto&, auto& Bind) {
                Bind.emplace();
                return ::chmod(path.constData(), 0555) == 0;
            },
            [&] { ::chmod(path.constData(), 0755); }, EACCES },
        // The settings folder out of inodes: a file system of its own that
        // holds the file and not one more.
        { "a folder without free inodes",
            [&](auto&, auto&) {
                if (::geteuid() != 0)
                    return false;
                const QByteArray old = ReadFileBytes(Ini);
                if (::mount("tmpfs", path.constData(), "tmpfs", 0, "nr_inodes=2,size=1m,mode=0755") != 0)
                    return false;
                return WriteFileBytes(Ini, old);
            },
            [&] { ::umount2(path.constData(), MNT_DETACH); }, ENOSPC },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stand-in would meet the same limit when it records its start;
        // a start still shows as its event.
        std::optional<ScopedEnv> quietStandIn;
        if (c.error == EFBIG)
            quietStandIn.emplace("LV_STANDIN_RECORD", QString());
        // A daily step, then a week's full backup whose first day was missed.
        TSchedTask daily = MakeSchedule(QStringLiteral("D"), 2, 4, true);
        TSchedTask weekly = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
        weekly.NextCyc = 8;
        weekly.LastFull = 1;
        for (const auto& [s, day] :
            { std::pair { daily, monday }, std::pair { weekly, monday.addDays(8) } }) {
            WriteSchedules({ s });
            const QByteArray before = ReadFileBytes(Ini);
            Log.Entries.clear();
            Dialogs.Messages.clear();
            StandIn.ClearCalls();
            int status = -1;
            {
                std::optional<ScopedFileSizeLimit> limit;
                std::optional<ScopedPermissionsBindRoot> bind;
                if (!c.make(limit, bind)) {
                    c.undo();
                    std::printf("skipped \"%s\": needs root for a file system of its own\n", c.name);
                    continue;
                }
                TSchedules schedules = Loaded();
                Host.Day = day;
                TScheduleStep step(Host, schedules);
                step.LvPath = StandIn.Path();
                step.IniName = Ini;
                step.IsBatch = true;
                step.RunScheduleStep(0, defOptions);
                status = step.Status;
                c.undo();
            }
            EXPECT_EQ(status, ExitStatus::RunFailed);
            // Nothing started, nothing changed.
            QThread::msleep(200);
            EXPECT_TRUE(StandIn.Calls().isEmpty());
            EXPECT_EQ(ReadFileBytes(Ini), before);
            ASSERT_EQ(Events().size(), 1) << Events().join(u'\n').toStdString();
            EXPECT_TRUE(Events()[0].startsWith(QStringLiteral("C000001B|"))) << Events()[0].toStdString();
            EXPECT_TRUE(Events()[0].contains(SystemErrorMessage(c.error))) << Events()[0].toStdString();
        }
    }
}

TEST_F(ScheduleStepTest, StateIsReadAgainBeforeTheStep)
{
    // Loaded before another run of the same schedule started today's backup.
    TSchedTask s = MakeSchedule(QStringLiteral("D"), 2, 4, true);
    WriteSchedules({ s });
    TSchedules schedules = Loaded();
    s.NextCyc = 2;
    s.LastDay = DateToDayNumber(monday);
    WriteSchedules({ s });
    TScheduleStep step(Host, schedules);
    Host.Day = monday;
    step.LvPath = StandIn.Path();
    step.IniName = Ini;
    step.IsBatch = true;
    step.RunScheduleStep(0, defOptions);
    EXPECT_EQ(Events(), QStringList { QStringLiteral("40000018|D|%1").arg(s.Task) });
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST_F(ScheduleStepTest, SilentScheduleReportsQuietlyWithAUserThere)
{
    WriteSchedules({ MakeSchedule(QStringLiteral("S"), 2, 4, true, 1, true) });
    Step(monday, 1, false);
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(Events(), QStringList { QStringLiteral("40000017|S|/backups/tasks/S.buj|Full|2") });

    // Without the event source the quiet reports are dropped.
    EventLogAvailable = false;
    WriteSchedules({ MakeSchedule(QStringLiteral("S"), 2, 4, true, 1, true) });
    Step(monday, 2, false);
    EXPECT_EQ(Log.Entries.size(), 1);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST(RunMainProgram, ResultsOfStartsAndWaits)
{
    EXPECT_EQ(RunMainProgram(QStringLiteral("true"), {}, true), 0u);
    EXPECT_EQ(RunMainProgram(QStringLiteral("false"), {}, true), ExitCodeFlag | 1u);
    EXPECT_EQ(
        RunMainProgram(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("kill -TERM $$") }, true),
        ExitCodeFlag | (128u + 15u));
    EXPECT_EQ(RunMainProgram(QStringLiteral("false"), {}, false), 0u);
    EXPECT_EQ(RunMainProgram(QString(), {}, false), static_cast<std::uint32_t>(ENOENT));
    // A folder of our own: a fixed one such as /nonexistent may exist (the
    // home of system accounts, made by whatever ran as one) and be closed.
    QTemporaryDir dir;
    EXPECT_EQ(RunMainProgram(dir.filePath(QStringLiteral("missing/LorvanSafe")), {}, true),
        static_cast<std::uint32_t>(ENOENT));
}

TEST_F(ScheduleStepTest, AfterTheWeeksFullBackupTheStepGoesOnOnlyUnderTheLock)
{
    // Another program takes the settings file's lock while the week's full
    // backup runs, and keeps it.
    struct TTakesTheLock : TClockHost {
        QString Ini;
        TFileLock Held;
        void ShowInfo(const QString& Text, int Delay) override
        {
            EXPECT_EQ(Held.Lock(Ini), 0);
            IScheduleHost::ShowInfo(Text, Delay);
        }
    } host;
    host.Ini = Ini;
    TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, true, 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    WriteSchedules({ w });
    TSchedules schedules = Loaded();
    host.Day = monday.addDays(8);
    TScheduleStep step(host, schedules);
    step.LvPath = StandIn.Path();
    step.IniName = Ini;
    step.LockWaitMs = 200;
    step.RunScheduleStep(0, defOptions);
    host.Held.Unlock();

    // The full backup ran; the day's step did not, and nothing was written
    // beside the holder but what was recorded before the wait.
    EXPECT_EQ(Runs(w, defOptions), QStringList { run("full", "BuMo2F") });
    EXPECT_EQ(FileState(), (QList<int> { 8, 8, 0 }));
    EXPECT_EQ(step.Status, ExitStatus::RunFailed);
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages[1].DlgType, mdtError);
    EXPECT_TRUE(Dialogs.Messages[1].Hint.startsWith(LockTimeoutText(Ini)))
        << Dialogs.Messages[1].Hint.toStdString();
}

// The file says the week's full backup is claimed (LastFull 8, the week's
// first step) by a step that waits for it. Only a claim whose owner or
// backup still runs keeps the step from running that backup; one left by a
// step that was killed with its backup, by a boot before a power cut, or
// one that cannot be read, does not count as done.
TEST_F(ScheduleStepTest, AClaimOnTheWeeksFullBackupHoldsOnlyWhileItsOwnerRuns)
{
    const QString boot
        = QString::fromLatin1(ReadFileBytes(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed());
    const qint64 self = ::getpid();
    const qint64 start = TaskProcess::StartTime(::getpid());
    ASSERT_GT(start, 0);
    // A process that has ended: its number is free (or someone else's).
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    const qint64 gone = ended.processId() != 0 ? ended.processId() : 0;
    const auto claim = [&](int Step, qint64 Pid, qint64 Start, const QString& Boot) {
        return QStringLiteral("%1 1 %2 %3 %4").arg(Step).arg(Pid).arg(Start).arg(Boot);
    };
    const QString owned = claim(8, self, start, boot);
    // A claim that names the backup too: the step's process, then the backup's.
    const auto withBackup = [&](qint64 Owner, qint64 Backup, qint64 BackupStart) {
        return claim(8, Owner, start, boot) + QStringLiteral(" %1 %2").arg(Backup).arg(BackupStart);
    };
    const qint64 dead = gone > 0 ? gone : 999999;
    const QString backupRuns = withBackup(dead, self, start);
    // A claim with the lock file of its owner: held by a running owner in
    // another pid namespace (its numbers name nothing here), or left by an
    // owner that was killed (its numbers may name a process that runs).
    enum TLock { lkNone, lkHeld, lkLeft };
    const QString alien = claim(8, dead, start, boot) + QStringLiteral(" %1 %2").arg(dead).arg(start);
    struct TCase {
        const char* name;
        QString claim;
        bool fullRuns;
        QString claimAfter;
        TLock lock = lkNone;
    } cases[] = {
        { "owner in another pid namespace holds the lock", alien, false, alien, lkHeld },
        { "lock left by a killed owner whose number runs again", backupRuns, true, {}, lkLeft },
        { "owner killed", claim(8, dead, start, boot), true, {} },
        { "owner of an earlier boot", claim(8, self, start, QStringLiteral("0f0e-other-boot")), true, {} },
        { "number taken by another process", claim(8, self, start + 1, boot), true, {} },
        { "owner runs", owned, false, owned },
        // Without an owner (an older version's claim, or none at all) the
        // file cannot tell a claim from a finished full backup: it stays done.
        { "no claim", QString(), false, {} },
        // The step was killed, the backup it started runs on.
        { "backup of a killed step runs", backupRuns, false, backupRuns },
        { "step and backup ended", withBackup(dead, dead, start), true, {} },
        { "backup's number taken by another process", withBackup(dead, self, start + 1), true, {} },
        // A claim that cannot be read may be one whose backup never ended:
        // the week's full backup is not counted as done.
        { "damaged claim", QStringLiteral("8 1 -5 x"), true, {} },
        { "claim with a damaged backup", claim(8, dead, start, boot) + QStringLiteral(" x 5"), true, {} },
        // A dead claim on another step than LastFull's is a leftover.
        { "stale claim of an earlier week", claim(1, 999999, start, boot), false, {} },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSchedTask w = MakeSchedule(QStringLiteral("W"), 2, 7, false, 1);
        w.NextCyc = 9;
        w.LastFull = 8;
        w.LastDay = DateToDayNumber(monday.addDays(7));
        w.FullClaim = c.claim;
        WriteSchedules({ w });
        StandIn.ClearCalls();
        TOwnerLock held;
        TFullClaim parsed;
        const QString lockName = ParseFullClaim(c.claim, parsed) ? FullClaimLockName(Ini, parsed) : QString();
        if (c.lock != lkNone) {
            ASSERT_EQ(held.TryLock(lockName), 0);
            if (c.lock == lkLeft)
                held.Release();
        }
        const QDate wednesday = monday.addDays(9);
        Step(wednesday, c.fullRuns ? 2 : 1);
        EXPECT_EQ(Runs(w, defOptions),
            c.fullRuns ? (QStringList { run("full", "BuMo2F"), run("incremental", "BuWe2I") })
                       : QStringList { run("incremental", "BuWe2I") });
        EXPECT_EQ(FileState(), (QList<int> { 10, 8, DateToDayNumber(wednesday) }));
        EXPECT_EQ(ReadSchedule(*TUnicodeIniFile::CreateForRead(Ini), 0).FullClaim, c.claimAfter);
        // A claim let go takes its lock file along.
        if (c.lock == lkLeft) {
            EXPECT_FALSE(QFileInfo::exists(lockName));
        }
        held.Release(true);
    }
}
