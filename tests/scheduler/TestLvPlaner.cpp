// LvPlaner run as the scheduled task runs it: a process of its own in a
// temporary home, without a display, against the stand-in for the main
// backup program and a system log socket of the test's.
#include "BuConsts.h"
#include "FileLock.h"
#include "FileNames.h"
#include "PlanerTestSupport.h"
#include "SyslogReceiver.h"
#include "TaskDefinition.h"
#include "TaskStore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <QDir>
#include <QFile>

#include <memory>
#include <optional>

#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The children of Pid that have not run a program of their own yet (they
// still carry its name), from /proc.
QList<pid_t> unstartedChildren(pid_t Pid, const QByteArray& Name)
{
    QList<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t p = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(p));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == Pid && stat.mid(open + 1, close - open - 1) == Name)
            children << p;
    }
    return children;
}

// True while Pid is in the system call Number (ptrace holds it there).
bool inSystemCall(pid_t Pid, long Number)
{
    QFile f(QStringLiteral("/proc/%1/syscall").arg(Pid));
    return f.open(QIODevice::ReadOnly)
        && f.readAll().split(' ').value(0).trimmed() == QByteArray::number(Number);
}

// True once the traced process Pid took the signal Sig sent to it: no
// thread has it pending or is stopped for its tracer (who passes a signal
// on as it resumes the thread that took it).
bool signalTaken(pid_t Pid, int Sig)
{
    const auto field = [](const QByteArray& Status, const QByteArray& Name) {
        for (const QByteArray& line : Status.split('\n'))
            if (line.startsWith(Name + ':'))
                return line.mid(Name.size() + 1).trimmed();
        return QByteArray();
    };
    const auto pending = [&](const QByteArray& Status, const QByteArray& Name) {
        return (field(Status, Name).toULongLong(nullptr, 16) >> (Sig - 1)) & 1;
    };
    const QString proc = QStringLiteral("/proc/%1").arg(Pid);
    if (pending(ReadFileBytes(proc + QStringLiteral("/status")), "ShdPnd"))
        return false;
    for (const QString& task :
        QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status
            = ReadFileBytes(proc + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        if (pending(status, "SigPnd") || field(status, "State").startsWith('t'))
            return false;
    }
    return true;
}

class LvPlanerTest : public PlanerTest {
protected:
    // Starts LvPlaner with Params; Env changes the environment the test
    // process hands on ('' removes a variable).
    std::unique_ptr<QProcess> Launch(const QStringList& Params, const QMap<QString, QString>& Env = {})
    {
        const QProcessEnvironment env = EnvironmentWithoutDisplay(Env);
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"), Params);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Waits for the end of a run, which must end by itself with Status.
    void Finish(QProcess& P, int Status = 0)
    {
        if (P.state() != QProcess::NotRunning && !P.waitForFinished(60000)) {
            ADD_FAILURE() << "LvPlaner did not end (a window or a question waiting?)";
            P.kill();
            P.waitForFinished();
        }
        EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(P.exitCode(), Status);
    }

    TSyslogReceiver Syslog;
};

TEST_F(LvPlanerTest, HeadlessStepRunsWithoutAWindow)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    WriteSchedules({ MakeSchedule(QStringLiteral("Other"), 2, 7), s });
    auto p = Launch({ QStringLiteral("Nightly") });
    Finish(*p);
    // What the step did, in one line where the task runner keeps it.
    const QByteArray err = p->readAllStandardError();
    EXPECT_EQ(err,
        QStringLiteral(
            "LvPlaner: Backup started for schedule \"Nightly\" with task %1: mode Full, next step 2.\n")
            .arg(s.Task)
            .toLocal8Bit());

    ASSERT_TRUE(StandIn.WaitForCalls(1));
    const QList<TStandInCall> calls = StandIn.Calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].Args,
        (QStringList { s.Task, QStringLiteral("-startapp:lvplaner"), QStringLiteral("-mode:full"),
            QStringLiteral("-backupdir:Bu01F"), QStringLiteral("-force"), QStringLiteral("-hide"),
            QStringLiteral("-logmode:1") }));
    EXPECT_EQ(calls[0].Uid, static_cast<qint64>(getuid()));
    EXPECT_EQ(FileState(1), (QList<int> { 2, 0, DateToDayNumber(QDate::currentDate()) }));
    EXPECT_EQ(FileState(0), (QList<int> { 0, 0, 0 }));

    const QList<TSyslogMessage> log = Syslog.Messages(1, 10000);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].Priority, 14); // user.info
    EXPECT_EQ(log[0].Ident, QStringLiteral("LorvanSafekeep"));
    EXPECT_EQ(log[0].Text,
        QStringLiteral("Backup started for schedule \"Nightly\" with task %1: mode Full, next step 2. "
                       "(event 0x40000017, category 2: \"Nightly\", \"%1\", \"Full\", \"2\")")
            .arg(s.Task));
}

// A home whose name holds a byte that is not UTF-8 is that home, byte for
// byte: the schedule is found in its settings and the step's state written
// there, not below a look-alike with U+FFFD in its name.
TEST_F(LvPlanerTest, AHomeWithAByteThatIsNotUtf8IsTheHomeItself)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    WriteSchedules({ s });
    const QByteArray home = QFile::encodeName(Home.path()) + "/caf\xE9 home";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    ASSERT_EQ(::rename(QFile::encodeName(Home.path() + QStringLiteral("/.config")).constData(),
                  (home + "/.config").constData()),
        0);
    QByteArray err;
    EXPECT_EQ(RunProgramBytesWithoutDisplay(QStringLiteral("LvPlaner"), { "Nightly" },
                  { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config" }, &err),
        0)
        << err.toStdString();
    ASSERT_TRUE(StandIn.WaitForCalls(1)) << err.toStdString();
    EXPECT_EQ(StandIn.Calls()[0].Args.value(0), s.Task);
    // The state went into the home's own settings file.
    Ini = DecodeFileName(home + "/.config/LorvanSafe6/LvPlaner.ini");
    EXPECT_EQ(FileState(0), (QList<int> { 2, 0, DateToDayNumber(QDate::currentDate()) }));
    struct stat st { };
    EXPECT_NE(::stat((QFile::encodeName(Home.path()) + "/caf\xEF\xBF\xBD home").constData(), &st), 0);
    // Under a name the temporary folder's removal can reach.
    ::rename(home.constData(), (QFile::encodeName(Home.path()) + "/odd-home").constData());
}

// Under such a home the week's full backup is claimed with a lock beside
// the settings file, taken by the bytes of its name: the claim holds and
// the full backup is started, where the lock below the look-alike folder
// failed the step ("Could not write").
TEST_F(LvPlanerTest, AHomeWithAByteThatIsNotUtf8HoldsTheWeeksClaimThere)
{
    const int today = QDate::currentDate().dayOfWeek();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    WriteSchedules({ w });
    const QByteArray home = QFile::encodeName(Home.path()) + "/caf\xE9 home";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    ASSERT_EQ(::rename(QFile::encodeName(Home.path() + QStringLiteral("/.config")).constData(),
                  (home + "/.config").constData()),
        0);
    QByteArray err;
    EXPECT_EQ(RunProgramBytesWithoutDisplay(QStringLiteral("LvPlaner"), { "Weekly" },
                  { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config" }, &err),
        0)
        << err.toStdString();
    EXPECT_FALSE(err.contains("Could not write")) << err.toStdString();
    ASSERT_TRUE(StandIn.WaitForCalls(1)) << err.toStdString();
    EXPECT_TRUE(StandIn.Calls()[0].Args.contains(QStringLiteral("-mode:full")))
        << StandIn.Calls()[0].Args.join(u' ').toStdString();
    // The step went into the home's own settings file, its claim settled.
    Ini = DecodeFileName(home + "/.config/LorvanSafe6/LvPlaner.ini");
    EXPECT_TRUE(ReadSchedule(*TUnicodeIniFile::CreateForRead(Ini), 0).FullClaim.isEmpty());
    EXPECT_NE(FileState(0), (QList<int> { 8, 1, 45000 }));
    ::rename(home.constData(), (QFile::encodeName(Home.path()) + "/odd-home").constData());
}

TEST_F(LvPlanerTest, BatchRunWithUnknownScheduleLeavesOneErrorEntry)
{
    WriteSchedules({ MakeSchedule(QStringLiteral("Nightly"), 2, 4) });
    const QByteArray before = ReadFileBytes(Ini);
    // Marked by the task runner while a display is there.
    auto p = Launch({ QStringLiteral("Weekly"), QStringLiteral("-d:0") },
        { { QStringLiteral("LV_TASK_LOGON"), QStringLiteral("batch") },
            { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") },
            { QStringLiteral("DISPLAY"), QStringLiteral(":99") } });
    // An unknown schedule is a bad command line.
    Finish(*p, 2);
    const QList<TSyslogMessage> log = Syslog.Messages(1, 10000);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].Priority, 11); // user.err
    EXPECT_TRUE(
        log[0].Text.endsWith(QStringLiteral("(event 0xC000001A, category 2: \"Weekly\", \"%1\")").arg(Ini)))
        << log[0].Text.toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_EQ(ReadFileBytes(Ini), before);
}

TEST_F(LvPlanerTest, RacingStepsStartOneBackup)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, true);
    WriteSchedules({ s });
    // Both runs have read their settings and wait for the file when the
    // test lets them go.
    TFileLock hold;
    ASSERT_EQ(hold.Lock(Ini), 0);
    auto task = Launch({ QStringLiteral("Nightly") });
    auto shortcut = Launch({ QStringLiteral("Nightly") });
    EXPECT_TRUE(WaitUntil([&] { return FlockWaiters(Ini) == 2; }));
    hold.Unlock();
    Finish(*task);
    Finish(*shortcut);

    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(FileState(), (QList<int> { 2, 0, DateToDayNumber(QDate::currentDate()) }));
    QStringList texts;
    for (const TSyslogMessage& m : Syslog.Messages(2, 10000))
        texts << m.Text.section(QStringLiteral("(event "), 1).left(10);
    texts.sort();
    EXPECT_EQ(texts, (QStringList { QStringLiteral("0x40000017"), QStringLiteral("0x40000018") }));
}

// Without a system log (no /dev/log, no journal) a step that starts no
// backup still says why, on the standard error the task runner keeps with
// the task; and the toolkit's notice about a missing runtime folder does
// not stand before it.
TEST_F(LvPlanerTest, WithoutASystemLogEveryOutcomeIsOnTheStandardError)
{
    const int today = DateToDayNumber(QDate::currentDate());
    const int notToday = QDate::currentDate().dayOfWeek() % 7 + 1;
    TSchedTask waiting = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, notToday);
    TSchedTask done = MakeSchedule(QStringLiteral("Daily"), 2, 4);
    done.NextCyc = 2;
    done.LastDay = today;
    WriteSchedules({ waiting, done });
    struct TCase {
        QString Schedule;
        QString Line;
    };
    const TCase cases[] = {
        { QStringLiteral("Weekly"),
            QStringLiteral(
                "LvPlaner: Schedule \"Weekly\" with task %1 waits for its first full backup on %2; "
                "nothing was started.\n")
                .arg(waiting.Task, QLocale().dayName(notToday, QLocale::LongFormat)) },
        { QStringLiteral("Daily"),
            QStringLiteral(
                "LvPlaner: Backup of schedule \"Daily\" with task %1 was already started today; nothing "
                "was started.\n")
                .arg(done.Task) },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Schedule.toStdString());
        auto p = Launch({ c.Schedule },
            { { QStringLiteral("LV_SYSLOG_SOCKET"), Home.file(QStringLiteral("no-such-socket")) },
                { QStringLiteral("XDG_RUNTIME_DIR"), QString() },
                // The toolkit's own runtime folder then goes below it.
                { QStringLiteral("TMPDIR"), Home.path() } });
        Finish(*p);
        EXPECT_EQ(QString::fromLocal8Bit(p->readAllStandardError()), c.Line);
    }
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_TRUE(Syslog.Messages(1, 200).isEmpty());
}

// The machine's registry files are read in the order of XDG_CONFIG_DIRS: one
// that names a program that is gone does not hide the good one after it,
// and when none serves, the step's line names the file and why.
TEST_F(LvPlanerTest, ARegistryFileThatNamesAMissingProgramHidesNoGoodOne)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    WriteSchedules({ s });
    const QString early = Home.file(QStringLiteral("xdg-early"));
    const QString gone = Home.file(QStringLiteral("opt/LorvanSafe"));
    ASSERT_TRUE(WriteFileBytes(early + QStringLiteral("/lorvansafe-registry.ini"),
        "[Software\\LorvanSafekeep6]\nProgram=" + QFile::encodeName(gone) + '\n'));
    auto p = Launch({ QStringLiteral("Nightly") },
        { { QStringLiteral("XDG_CONFIG_DIRS"), early + u':' + qEnvironmentVariable("XDG_CONFIG_DIRS") } });
    Finish(*p);
    ASSERT_TRUE(StandIn.WaitForCalls(1));

    auto q = Launch({ QStringLiteral("Nightly") }, { { QStringLiteral("XDG_CONFIG_DIRS"), early } });
    Finish(*q, 1);
    const QString err = QString::fromLocal8Bit(q->readAllStandardError());
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("LvPlaner: \"LorvanSafe\" not found on this system! %1 names \"%2\", "
                                      "which is no file.\n")
                           .arg(early + QStringLiteral("/lorvansafe-registry.ini"), gone)))
        << err.toStdString();
    // The one outcome: the program is missing. The day's step that was
    // started already changes nothing about that.
    EXPECT_FALSE(err.contains(QStringLiteral("already started today"))) << err.toStdString();
    EXPECT_EQ(StandIn.Calls().size(), 1);
}

// Ctrl+C in the terminal while the step's message shows that the backup
// started: the message ends, the step's line is said where an unattended
// run says it, and the program ends with the signal's status. The backup,
// which nobody waits for, is no part of the program's process group and
// runs on; the schedule's state is the one of the started step.
TEST_F(LvPlanerTest, CtrlCDuringTheMessageLeavesTheStartedBackupRunning)
{
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    WriteSchedules({ s });
    StandIn.SetDelay(1500);
    QProcess p;
    // A start with a display; the message stays until it is closed.
    p.setProcessEnvironment(
        EnvironmentWithoutDisplay({ { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") },
            { QStringLiteral("DISPLAY"), QStringLiteral(":99") } }));
    // The terminal's foreground process group.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
        { QStringLiteral("Nightly"), QStringLiteral("-delay:0") });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    ASSERT_EQ(::kill(-pid_t(p.processId()), SIGINT), 0);
    Finish(p, 128 + SIGINT);
    EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
        QStringLiteral(
            "LvPlaner: Backup started for schedule \"Nightly\" with task %1: mode Full, next step 2.\n"
            "LvPlaner: exit status 130: ended by signal 2\n")
            .arg(s.Task));
    EXPECT_TRUE(WaitUntil([&] { return !StandIn.Ended().isEmpty(); })) << "the backup was stopped";
    EXPECT_EQ(StandIn.Ended(), QList<qint64> { StandIn.Calls().value(0).Pid });
    EXPECT_EQ(FileState(), (QList<int> { 2, 0, DateToDayNumber(QDate::currentDate()) }));
}

// The task runner stops the schedule's task (a stop of `--run`, a time
// limit, "stop the existing instance") just after LvPlaner started the
// backup: strace holds LvPlaner there. The stop ends the task's process
// group; the backup, in a session of its own, runs on, and LvPlaner still
// records the step it started.
TEST_F(LvPlanerTest, AStopOfTheTaskJustAfterTheStartLeavesTheBackupRunning)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_EQ(TaskStore::Prepare(), 0);
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    WriteSchedules({ s });
    StandIn.SetDelay(1500);
    // The task as the wizard makes it, LvPlaner started through strace,
    // which holds it once the backup is started (its process descriptor is
    // asked for right after the start), for less than the runner's grace
    // after a stop.
    TTaskDefinition d;
    d.Settings->DisallowStartIfOnBatteries = VariantFalse;
    d.Settings->StopIfGoingOnBatteries = VariantFalse;
    auto a = std::make_shared<TTaskAction>();
    a->Path = QStringLiteral("strace");
    a->Arguments
        = QStringLiteral(
              "-qq -o /dev/null -e trace=pidfd_open -e inject=pidfd_open:delay_exit=3000000:when=1 \"")
        + QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner\" Nightly");
    a->WorkingDirectory = Home.path();
    d.Actions << a;
    ASSERT_EQ(
        TaskStore::Save(QStringLiteral("\\"), QStringLiteral("Schedule-Nightly"), TaskXml::Write(d)), 0);

    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
    runner.setProcessEnvironment(env);
    runner.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvtaskrunner"),
        { QStringLiteral("--run"), QStringLiteral("\\Schedule-Nightly") });
    ASSERT_TRUE(runner.waitForStarted(10000));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    runner.terminate();
    ASSERT_TRUE(runner.waitForFinished(60000));
    EXPECT_EQ(runner.exitCode(), 128 + SIGTERM) << runner.readAllStandardError().toStdString();

    EXPECT_TRUE(WaitUntil([&] { return !StandIn.Ended().isEmpty(); })) << "the backup was stopped";
    EXPECT_EQ(StandIn.Ended(), QList<qint64> { StandIn.Calls().value(0).Pid });
    const QList<int> started { 2, 0, DateToDayNumber(QDate::currentDate()) };
    EXPECT_TRUE(WaitUntil([&] { return FileState() == started; })) << [&] {
        QByteArray text;
        TaskStore::TStoredTask t;
        TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Schedule-Nightly"), t);
        TaskStore::ReadOutput(t.Key, text);
        return text.toStdString();
    }();
    EXPECT_EQ(StandIn.Calls().size(), 1);
}

// A stop of LvPlaner's process group (Ctrl+C, the task runner's stop) in
// the moment between the backup's start and its own session, held there by
// strace until LvPlaner took the signal: the signal is LvPlaner's alone.
// The backup runs, and LvPlaner records the step it started, says it and
// ends with the signal's status.
TEST_F(LvPlanerTest, AStopJustBeforeTheBackupsOwnSessionIsLvPlanersAlone)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false);
    for (const int sig : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(sig);
        WriteSchedules({ s });
        StandIn.ClearCalls();
        QProcess p;
        p.setProcessEnvironment(
            EnvironmentWithoutDisplay({ { QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck() } }));
        // The terminal's foreground group; strace's tracer (-DD) leaves it,
        // and the traced LvPlaner keeps the number the test started.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(QStringLiteral("strace"),
            { QStringLiteral("-DD"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=setsid"),
                QStringLiteral("-e"), QStringLiteral("inject=setsid:delay_enter=300s:when=1"),
                QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
                QStringLiteral("Nightly") });
        ASSERT_TRUE(p.waitForStarted(10000));
        const pid_t planer = pid_t(p.processId());
        // The backup's process, still LvPlaner's copy, held at its setsid
        // until LvPlaner took the signal.
        pid_t held = 0;
        EXPECT_TRUE(WaitUntil([&] {
            for (const pid_t c : unstartedChildren(planer, "LvPlaner"))
                if (inSystemCall(c, SYS_setsid))
                    held = c;
            return held != 0;
        }));
        const int sent = ::kill(-planer, sig);
        // The tracer's end lets its processes go, and a signal it holds for
        // one of them would go too: LvPlaner takes it first.
        EXPECT_TRUE(sent == 0 && WaitUntil([&] { return signalTaken(planer, sig); }));
        EXPECT_TRUE(ReleaseFromTracer(held != 0 ? held : planer));
        ASSERT_EQ(sent, 0);
        Finish(p, 128 + sig);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
            QStringLiteral(
                "LvPlaner: Backup started for schedule \"Nightly\" with task %1: mode Full, next step 2.\n"
                "LvPlaner: exit status %2: ended by signal %3\n")
                .arg(s.Task)
                .arg(128 + sig)
                .arg(sig));
        ASSERT_TRUE(StandIn.WaitForCalls(1)) << "the backup did not run";
        EXPECT_EQ(StandIn.Calls().value(0).Sid, StandIn.Calls().value(0).Pid);
        EXPECT_EQ(FileState(), (QList<int> { 2, 0, DateToDayNumber(QDate::currentDate()) }));
    }
}

// LvPlaner is killed (SIGKILL, the OOM killer) on the schedule's first day
// while strace holds it (stopped) at the write of the day's state: right
// after the state took its name, and right before (the rename skipped).
// The state never says a backup started that did not: the week's full
// backup runs exactly once, started by the killed step or by the next.
TEST_F(LvPlanerTest, AStepKilledAtItsStateStartsTheDaysBackupOnce)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QDate today = QDate::currentDate();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today.dayOfWeek());
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    const QString fullRun
        = QStringLiteral("-mode:full -backupdir:Bu") + WeekdayAbbreviation(w.FirstDay) + QStringLiteral("2F");
    const QList<int> stepped { 9, 8, DateToDayNumber(today) };
    struct TCase {
        const char* What;
        const char* Hold;
        bool Written;
    };
    for (const TCase c :
        { TCase { "after the state", "", true }, TCase { "before the state", ":retval=0", false } }) {
        SCOPED_TRACE(c.What);
        WriteSchedules({ w });
        StandIn.ClearCalls();
        QProcess p;
        p.setProcessEnvironment(
            EnvironmentWithoutDisplay({ { QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck() } }));
        // The state's file takes its name by the step's first renameat;
        // strace says when it has stopped LvPlaner there.
        const QString trace = Home.file(QStringLiteral("strace.txt"));
        QFile::remove(trace);
        p.start(QStringLiteral("strace"),
            { QStringLiteral("-DD"), QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                QStringLiteral("trace=renameat"), QStringLiteral("-e"), QStringLiteral("signal=SIGSTOP"),
                QStringLiteral("-e"),
                QStringLiteral("inject=renameat:signal=SIGSTOP%1:when=1").arg(QLatin1String(c.Hold)),
                QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
                QStringLiteral("Weekly") });
        ASSERT_TRUE(p.waitForStarted(10000));
        const pid_t planer = pid_t(p.processId());
        ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(trace).contains("--- stopped by SIGSTOP ---"); }))
            << ReadFileBytes(trace).toStdString();
        EXPECT_EQ(FileState() == stepped, c.Written);
        const QList<pid_t> held = unstartedChildren(planer, "LvPlaner");
        ASSERT_EQ(::kill(planer, SIGKILL), 0);
        ASSERT_TRUE(p.waitForFinished(10000));
        for (const pid_t h : held)
            EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(h); }));

        auto next = Launch({ QStringLiteral("Weekly") });
        Finish(*next);
        const QString said = QString::fromLocal8Bit(next->readAllStandardError());
        EXPECT_TRUE(said.contains(c.Written ? QStringLiteral("was already started today")
                                            : QStringLiteral("Backup started for schedule")))
            << said.toStdString();
        EXPECT_TRUE(StandIn.WaitForCalls(1)) << "the week's full backup was lost";
        QStringList runs;
        for (const TStandInCall& call : StandIn.Calls()) {
            runs << call.Args.mid(2, 2).join(u' ');
            EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid_t(call.Pid)); }));
        }
        EXPECT_EQ(runs, QStringList { fullRun });
        EXPECT_EQ(FileState(), stepped);
    }
}

// The week's extra full backup, which LvPlaner waits for, is running when
// LvPlaner is stopped: through its own number only (a kill), through its
// process group (Ctrl+C), by the end of its display at a logout (the X
// server or the Wayland compositor gone, a SIGTERM with it), or with its
// standard error a pipe nobody reads any more (the task runner that started
// it was killed). The backup is stopped either way, the day's backup is not
// started, the schedule's state stays as it was (the week still has no full
// backup), its claim is let go and LvPlaner says so where anyone reads it.
TEST_F(LvPlanerTest, AStopWhileTheWeeksFullBackupRunsLeavesTheStateAsItWas)
{
    const int today = QDate::currentDate().dayOfWeek();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    // Held while it runs: it would end by itself only long after the test.
    StandIn.SetDelay(120000);
    struct TCase {
        const char* Name;
        int Sig;
        bool Group;
        std::optional<TSessionDisplay::TKind> Display; // which ends
        bool NobodyReads = false; // the standard error
    };
    const TCase cases[] = {
        { "SIGTERM", SIGTERM, false, {} },
        { "SIGINT to the group", SIGINT, true, {} },
        { "SIGTERM, nobody reads the standard error", SIGTERM, false, {}, true },
        { "X server gone", 0, false, TSessionDisplay::X11 },
        { "Wayland compositor gone", 0, false, TSessionDisplay::Wayland },
        { "SIGTERM, then the compositor gone", SIGTERM, false, TSessionDisplay::Wayland },
    };
    const QString settings = QFileInfo(Ini).absolutePath();
    QStringList skipped;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<TSessionDisplay> display;
        QMap<QString, QString> env;
        if (c.Display) {
            display.emplace(*c.Display);
            if (!display->Ready(QLatin1String(c.Name), skipped))
                continue;
            env = display->Environment();
        }
        WriteSchedules({ w });
        StandIn.ClearCalls();
        const TReaderlessPipe nobody;
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.setChildProcessModifier([fd = c.NobodyReads ? nobody.WriteFd() : -1] {
            ::setpgid(0, 0);
            if (fd >= 0)
                ::dup2(fd, STDERR_FILENO);
        });
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
            { QStringLiteral("Weekly") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1));
        const qint64 backup = StandIn.Calls().value(0).Pid;
        if (c.Sig != 0) {
            ASSERT_TRUE(SendSignalTaken(c.Group ? -p.processId() : p.processId(), c.Sig));
        }
        if (display)
            display->Kill();
        const int sig = c.Sig != 0 ? c.Sig : SIGHUP;
        Finish(p, 128 + sig);
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000)) << "the full backup runs on";
        EXPECT_TRUE(StandIn.Ended().isEmpty());
        EXPECT_EQ(StandIn.Calls().size(), 1) << "the day's backup was started";
        EXPECT_EQ(FileState(), (QList<int> { 8, 1, 45000 }));
        EXPECT_EQ(
            QDir(settings).entryList({ QStringLiteral(".LvPlaner.ini.claim-*") }, QDir::Files | QDir::Hidden),
            QStringList());
        if (c.NobodyReads)
            continue;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(
            QStringLiteral("LvPlaner: Step of schedule \"Weekly\" with task %1 could not be performed: The "
                           "week's full backup was stopped by signal %2; it does not count as done, and the "
                           "day's backup was not started.\n")
                .arg(w.Task)
                .arg(sig)))
            << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("connection broke"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("did not end within"))) << err.toStdString();
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// LvPlaner and the week's full backup it waits for are killed together (a
// kill of the process group; a power cut does the same): nothing puts the
// claim back. The next step finds its owner gone and runs the week's full
// backup before the day's.
TEST_F(LvPlanerTest, AKilledStepsClaimOnTheWeeksFullBackupDoesNotCountAsDone)
{
    const int today = QDate::currentDate().dayOfWeek();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    WriteSchedules({ w });
    StandIn.SetDelay(120000);
    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"), { QStringLiteral("Weekly") });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    const qint64 backup = StandIn.Calls().value(0).Pid;
    ASSERT_EQ(::kill(-pid_t(p.processId()), SIGKILL), 0);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000));
    // The claim is what the killed step left.
    EXPECT_EQ(FileState(), (QList<int> { 8, 8, 45000 }));

    StandIn.SetDelay(0);
    StandIn.ClearCalls();
    auto next = Launch({ QStringLiteral("Weekly") });
    Finish(*next);
    ASSERT_TRUE(StandIn.WaitForCalls(2));
    const QString week = WeekdayAbbreviation(w.FirstDay) + QStringLiteral("2F");
    QStringList runs;
    for (const TStandInCall& c : StandIn.Calls())
        runs << c.Args.mid(2, 2).join(u' ');
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], QStringLiteral("-mode:full -backupdir:Bu") + week);
    EXPECT_TRUE(runs[1].startsWith(QStringLiteral("-mode:differential -backupdir:Bu")))
        << runs[1].toStdString();
    EXPECT_EQ(FileState(), (QList<int> { 9, 8, DateToDayNumber(QDate::currentDate()) }));
    EXPECT_TRUE(ReadSchedule(*TUnicodeIniFile::CreateForRead(Ini), 0).FullClaim.isEmpty());
}

// LvPlaner alone is killed while it waits for the week's full backup (the
// OOM killer, a kill of its number). The backup is never left running
// unknown to the claim: it ends (it gets SIGTERM), and one that goes on
// regardless still holds the claim, so the next step starts no second full
// backup beside it.
TEST_F(LvPlanerTest, AKilledStepsFullBackupNeverRunsTwiceAtOnce)
{
    const int today = QDate::currentDate().dayOfWeek();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    const QString fullRun
        = QStringLiteral("-mode:full -backupdir:Bu") + WeekdayAbbreviation(w.FirstDay) + QStringLiteral("2F");
    for (const bool ignoresTerm : { false, true }) {
        SCOPED_TRACE(ignoresTerm ? "the backup ignores SIGTERM" : "the backup ends on SIGTERM");
        WriteSchedules({ w });
        StandIn.ClearCalls();
        StandIn.SetDelay(120000);
        StandIn.SetIgnoreTerm(ignoresTerm);
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay());
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
            { QStringLiteral("Weekly") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1));
        const qint64 backup = StandIn.Calls().value(0).Pid;
        // Killed once the step waits with its claim written.
        ASSERT_TRUE(WaitUntil([&] { return FileState().value(1) == 8; }));
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGKILL), 0);
        ASSERT_TRUE(p.waitForFinished(10000));
        if (!ignoresTerm)
            EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000)) << "the full backup runs on";
        else
            EXPECT_FALSE(ProcessEnded(backup));

        StandIn.SetDelay(0);
        StandIn.SetIgnoreTerm(false);
        auto next = Launch({ QStringLiteral("Weekly") });
        Finish(*next);
        const bool firstRuns = !ProcessEnded(backup);
        const int starts = firstRuns ? 2 : 3;
        EXPECT_TRUE(StandIn.WaitForCalls(starts));
        QStringList runs;
        for (const TStandInCall& c : StandIn.Calls())
            runs << c.Args.mid(2, 2).join(u' ');
        ::kill(pid_t(backup), SIGKILL);
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000));
        ASSERT_EQ(runs.size(), starts) << runs.join(u'\n').toStdString();
        EXPECT_EQ(runs[0], fullRun);
        // A second full backup only once the first has ended.
        EXPECT_EQ(runs.count(fullRun), firstRuns ? 1 : 2) << runs.join(u'\n').toStdString();
        EXPECT_TRUE(runs.last().startsWith(QStringLiteral("-mode:differential -backupdir:Bu")))
            << runs.last().toStdString();
        EXPECT_EQ(firstRuns, ignoresTerm);
    }
}

// A second start in another pid namespace (a container, a sandbox) sees
// none of the first one's processes, but the claim's lock is held all the
// same: it starts no second full backup beside the first, only the day's.
TEST_F(LvPlanerTest, ASecondStartInAnotherPidNamespaceLeavesTheWeeksClaimAlone)
{
    if (const QString why = PidNamespaceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const int today = QDate::currentDate().dayOfWeek();
    TSchedTask w = MakeSchedule(QStringLiteral("Weekly"), 2, 7, true, today % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = 45000;
    WriteSchedules({ w });
    const QString fullRun
        = QStringLiteral("-mode:full -backupdir:Bu") + WeekdayAbbreviation(w.FirstDay) + QStringLiteral("2F");
    StandIn.SetDelay(120000);
    QProcess first;
    first.setProcessEnvironment(EnvironmentWithoutDisplay());
    first.setChildProcessModifier([] { ::setpgid(0, 0); });
    first.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"), { QStringLiteral("Weekly") });
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    ASSERT_TRUE(WaitUntil([&] { return FileState().value(1) == 8; }));

    StandIn.SetDelay(0);
    QProcess second;
    second.setProcessEnvironment(EnvironmentWithoutDisplay());
    // The namespace ends with its first process, and takes every process
    // in it along: it waits until the day's backup has said it started.
    const QStringList command = InOwnPidNamespace(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\"; s=$?; sleep 2; exit $s"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"), QStringLiteral("Weekly") });
    second.start(command.first(), command.mid(1));
    ASSERT_TRUE(second.waitForFinished(60000));
    const QByteArray secondSaid = second.readAllStandardError();
    EXPECT_EQ(second.exitCode(), 0) << secondSaid.toStdString();
    EXPECT_TRUE(StandIn.WaitForCalls(2));
    QThread::msleep(300);
    QStringList runs;
    for (const TStandInCall& c : StandIn.Calls())
        runs << c.Args.mid(2, 2).join(u' ');
    ::kill(-pid_t(first.processId()), SIGKILL);
    first.waitForFinished(10000);
    ASSERT_EQ(runs.size(), 2) << runs.join(u'\n').toStdString() << secondSaid.toStdString();
    EXPECT_EQ(runs.count(fullRun), 1) << runs.join(u'\n').toStdString();
    EXPECT_TRUE(runs[1].startsWith(QStringLiteral("-mode:differential -backupdir:Bu")))
        << runs[1].toStdString();
    // The second start kept the claim: the first still waits for its backup.
    EXPECT_FALSE(ReadSchedule(*TUnicodeIniFile::CreateForRead(Ini), 0).FullClaim.isEmpty());
}

} // namespace
