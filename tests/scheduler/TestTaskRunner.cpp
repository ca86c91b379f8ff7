// The task runner program driven as the ticker drives it, with the time of
// each tick given by the test and a stand-in program as the task.
#include "FileNames.h"
#include "OwnedFd.h"
#include "ResultCodes.h"
#include "TaskDefinition.h"
#include "TaskRunner.h"
#include "TaskService.h"
#include "TaskStore.h"
#include "TaskTestSupport.h"
#include "TaskTicker.h"
#include "TaskTime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool waitFor(const std::function<bool()>& Done, int Ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QString program(const char* Name)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(Name);
}

// Starts `lvtaskrunner --run Task` (as now) with its standard output and
// error on the FIFO Fifo, which it opens itself, so it meets the reader
// that opens the other end; the runner's process number.
pid_t startRunInto(const QByteArray& Fifo, const QByteArray& Task)
{
    const QByteArray exe = QFile::encodeName(program("lvtaskrunner"));
    const QByteArray now = "LV_TASK_TEST_NOW=" + QByteArray::number(qint64(std::time(nullptr)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(Fifo.constData(), O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::putenv(const_cast<char*>(now.constData()));
        ::execl(exe.constData(), exe.constData(), "--run", Task.constData(), nullptr);
        ::_exit(127);
    }
    return pid;
}

// The first child of Parent found (whose name starts with Name, when it is
// given; the kernel keeps 15 characters of it), 0 when it has none. strace
// forks short-lived helpers of its own first: the program it traces is told
// by its name.
pid_t childOf(pid_t Parent, const QByteArray& Name = {})
{
    QList<pid_t> children;
    const QString listed = QStringLiteral("/proc/%1/task/%1/children").arg(Parent);
    if (QFileInfo::exists(listed)) {
        for (const QByteArray& pid : ReadFileBytes(listed).split(' '))
            if (pid.toInt() > 0)
                children << pid_t(pid.toInt());
    } else {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number)
                continue;
            const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
            // The fields after the name: state, parent.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == Parent)
                children << pid;
        }
    }
    for (const pid_t pid : children)
        if (ReadFileBytes(QStringLiteral("/proc/%1/comm").arg(pid)).startsWith(Name))
            return pid;
    return 0;
}

// Pid has a handler of its own for Signal.
bool catches(pid_t Pid, int Signal)
{
    for (const QByteArray& line : ReadFileBytes(QStringLiteral("/proc/%1/status").arg(Pid)).split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (Signal - 1)) & 1;
    return false;
}

// What the probe's --spew Bytes prints.
QByteArray spewed(qsizetype Bytes)
{
    QByteArray all;
    for (long line = 0; all.size() < Bytes; ++line)
        all += "line " + QByteArray::number(qlonglong(line)).rightJustified(8, '0') + '\n';
    all.truncate(Bytes);
    return all;
}

// Shown is All in order, each gap marked where it is with its exact size:
// the number of marks, or -1 (with a failure) where they differ.
int expectMarkedGaps(const QByteArray& Shown, const QByteArray& All)
{
    static const QRegularExpression mark(
        QStringLiteral("\n\\[\\.\\.\\. (\\d+) bytes of output not shown\\]\n"));
    qsizetype at = 0;
    int marks = 0;
    for (qsizetype from = 0; from <= Shown.size();) {
        const QRegularExpressionMatch m = mark.match(QString::fromLatin1(Shown), from);
        const qsizetype end = m.hasMatch() ? m.capturedStart() : Shown.size();
        if (Shown.mid(from, end - from) != All.mid(at, end - from)) {
            ADD_FAILURE() << "differs at byte " << at;
            return -1;
        }
        at += end - from;
        if (!m.hasMatch())
            break;
        ++marks;
        at += m.captured(1).toLongLong();
        from = m.capturedEnd();
    }
    EXPECT_EQ(at, All.size());
    return at == All.size() ? marks : -1;
}

// Starts the runner with Args under strace, which holds it at each call
// of Call as Hold says (its inject syntax: "delay_exit=1500000:when=1") and
// stops it nowhere else.
void startHeld(QProcess& P, const QString& Call, const QString& Hold, const QStringList& Args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LV_TASK_TEST_NOW"), QString::number(qint64(std::time(nullptr))));
    env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
    P.setProcessEnvironment(env);
    P.start(QStringLiteral("strace"),
        QStringList { QStringLiteral("-f"), QStringLiteral("--seccomp-bpf"), QStringLiteral("-qq"),
            QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
            QStringLiteral("trace=") + Call, QStringLiteral("-e"),
            QStringLiteral("inject=%1:%2").arg(Call, Hold), program("lvtaskrunner") }
            + Args);
}

// A run left waiting for the test goes on once the test is over.
struct TRelease {
    QString File;
    ~TRelease() { WriteFileBytes(File, ""); }
};

class TaskRunnerTest : public testing::Test {
protected:
    TaskHome Home;
    QString Log = Home.file(QStringLiteral("probe.log"));
    QString Power = Home.file(QStringLiteral("power"));
    ScopedEnv PowerEnv { "LV_TASK_TEST_POWER", Power };

    void SetUp() override
    {
        ASSERT_EQ(TaskStore::Prepare(), 0);
        setSupply(QStringLiteral("AC"), "Mains", "online", "1");
        // As on a machine whose ticker has ticked: it gave the runner the
        // test's environment, which --run then hands on as it stands.
        QByteArray env;
        for (char** e = environ; *e; ++e)
            if (!QByteArray(*e).startsWith("LV_TASK_TEST_"))
                env += QByteArray(*e) + '\0';
        ASSERT_TRUE(WriteFileBytes(TaskStore::StateFolder() + QStringLiteral("/tick.environ"), env));
    }

    void setSupply(const QString& Name, const QByteArray& Type, const char* Key, const QByteArray& Value)
    {
        ASSERT_TRUE(WriteFileBytes(Power + u'/' + Name + QStringLiteral("/type"), Type + '\n'));
        ASSERT_TRUE(WriteFileBytes(Power + u'/' + Name + u'/' + QLatin1String(Key), Value + '\n'));
    }

    // A task that starts the stand-in with Args.
    TTaskDefinition task(const QStringList& Args, const QString& WorkDir = QString())
    {
        TTaskDefinition d;
        auto a = std::make_shared<TTaskAction>();
        a->Path = program("lvtaskprobe");
        QStringList quoted;
        for (const QString& arg : Args)
            quoted << (arg.contains(u' ') ? u'"' + arg + u'"' : arg);
        a->Arguments = quoted.join(u' ');
        a->WorkingDirectory = WorkDir;
        d.Actions = { a };
        return d;
    }

    std::shared_ptr<TTaskTrigger> daily(TTaskDefinition& D, const char* Start)
    {
        auto t = std::make_shared<TTaskTrigger>();
        t->Type = tkDaily;
        t->StartBoundary = QString::fromLatin1(Start);
        D.Triggers << t;
        return t;
    }

    TaskStore::TStoredTask save(const QString& Name, const TTaskDefinition& D)
    {
        TaskStore::TStoredTask t;
        EXPECT_EQ(TaskStore::Save(QStringLiteral("\\"), Name, TaskXml::Write(D), &t), 0);
        return t;
    }

    // A task whose program logs, makes Started and waits for Release;
    // Policy says what a start does while an instance runs.
    TaskStore::TStoredTask saveWaiting(
        const QString& Name, const QString& Started, const QString& Release, TTaskInstancesPolicy Policy)
    {
        TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("--started"), Started,
            QStringLiteral("--wait"), Release });
        d.Settings->MultipleInstances = Policy;
        return save(Name, d);
    }

    // The file whose flock an instance of T holds while it runs.
    static QString runLockOf(const TaskStore::TStoredTask& T)
    {
        return TaskStore::StateFolder() + u'/' + T.Key + QStringLiteral(".lock");
    }

    // Runs the runner with the given tick time and test settings.
    int runner(
        const QStringList& Args, std::time_t Now, const QStringList& Env = {}, QProcess* Async = nullptr)
    {
        QProcess own;
        QProcess& p = Async ? *Async : own;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LV_TASK_TEST_NOW"), QString::number(qint64(Now)));
        for (const QString& e : Env)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        p.setProcessEnvironment(env);
        p.start(program("lvtaskrunner"), Args);
        if (!p.waitForStarted(10000))
            return -1;
        if (Async)
            return 0;
        if (!p.waitForFinished(60000))
            return -1;
        return p.exitCode();
    }

    // Runs Program (the runner when empty) with Args in the environment Base
    // alone and the tick time Now, watching its starts itself; Said gets its
    // standard error.
    int runIn(const QProcessEnvironment& Base, const QStringList& Args, std::time_t Now,
        QByteArray* Said = nullptr, const QString& Program = QString())
    {
        QProcessEnvironment env = Base;
        env.insert(QStringLiteral("LV_TASK_TEST_NOW"), QString::number(qint64(Now)));
        env.insert(QStringLiteral("LV_TASK_TEST_FOREGROUND"), QStringLiteral("1"));
        env.insert(QStringLiteral("LV_TASK_TEST_POWER"), Power);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(Program.isEmpty() ? program("lvtaskrunner") : Program, Args);
        if (!p.waitForFinished(60000))
            return -1;
        if (Said)
            *Said = p.readAllStandardError();
        return p.exitCode();
    }

    TaskStore::TRunState state(const TaskStore::TStoredTask& T)
    {
        TaskStore::TRunState s;
        TaskStore::ReadState(T.Key, s);
        return s;
    }

    bool finished(const TaskStore::TStoredTask& T)
    {
        const TaskStore::TRunState s = state(T);
        return s.LastResult != TaskStore::ResultHasNotRun && s.LastResult != TaskStore::ResultRunning
            && !TaskStore::IsRunning(T.Key);
    }

    QStringList logLines() const
    {
        return QString::fromUtf8(ReadFileBytes(Log)).split(u'\n', Qt::SkipEmptyParts);
    }
};

const QStringList Foreground { QStringLiteral("LV_TASK_TEST_FOREGROUND=1") };

TEST_F(TaskRunnerTest, FiresATaskAtItsMinuteAndRecordsItsExitCode)
{
    const QString work = Home.file(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));
    TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("--note"),
                                 QStringLiteral("two words"), QStringLiteral("--exit"), QStringLiteral("3") },
        u'"' + work + u'"');
    daily(d, "2024-03-04T08:00:00");
    const auto t = save(QStringLiteral("Nightly"), d);

    // The first tick looks back one minute only: nothing is due yet.
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30)), 0);
    const std::time_t due = LocalInstant(2024, 3, 4, 8, 0, 10);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, due), 0);
    ASSERT_TRUE(waitFor([&] { return finished(t); }));
    const TaskStore::TRunState s = state(t);
    EXPECT_EQ(s.LastResult, 3);
    EXPECT_EQ(s.LastRun, due);
    EXPECT_EQ(s.MissedRuns, 0);
    EXPECT_EQ(s.Pid, 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_EQ(logLines()[0],
        QStringLiteral("--log ") + Log + QStringLiteral(" --note two words --exit 3|cwd=") + work
            + QStringLiteral("|logon=batch"));

    // The next minute has nothing new.
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, due + 60), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, due + 120), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(TaskRunnerTest, QuietMinutesStillSeeWhatChanged)
{
    TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("first") });
    daily(d, "2024-03-04T09:00:00");
    save(QStringLiteral("Later"), d);
    const std::time_t t0 = LocalInstant(2024, 3, 4, 8, 0, 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0, Foreground), 0);
    const QString ticker = TaskStore::StateFolder() + QStringLiteral("/.ticker");
    const QByteArray full = ReadFileBytes(ticker);
    EXPECT_TRUE(
        full.contains("NextDue=" + QByteArray::number(qint64(LocalInstant(2024, 3, 4, 9, 0, 0))) + '\n'));
    // Nothing due, nothing changed: only the time of the last tick moves on.
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0 + 60, Foreground), 0);
    EXPECT_EQ(ReadFileBytes(ticker), full);
    EXPECT_EQ(QFileInfo(ticker).lastModified().toSecsSinceEpoch(), t0 + 60);

    // A task registered in the meantime, in a subfolder, is seen at once.
    TTaskDefinition soon = task({ QStringLiteral("--log"), Log, QStringLiteral("soon") });
    daily(soon, "2024-03-04T08:02:00");
    ASSERT_EQ(TaskStore::CreateFolder(QStringLiteral("\\"), QStringLiteral("Sub")), 0);
    ASSERT_EQ(TaskStore::Save(QStringLiteral("\\Sub"), QStringLiteral("Soon"), TaskXml::Write(soon)), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0 + 125, Foreground), 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral(" soon|")));
    // And the start that was due all along is not forgotten either.
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0 + 3600 + 5, Foreground), 0);
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines()[1].contains(QStringLiteral(" first|")));
}

TEST_F(TaskRunnerTest, IgnoresASecondInstanceWhileOneRuns)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    const auto t = save(QStringLiteral("Job"),
        task({ QStringLiteral("--log"), Log, QStringLiteral("--started"), started, QStringLiteral("--wait"),
            release }));
    QProcess first;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\job") }, 1000, Foreground, &first), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));
    EXPECT_TRUE(TaskStore::IsRunning(t.Key));
    EXPECT_EQ(state(t).LastResult, TaskStore::ResultRunning);

    // The second start returns once it has decided: ignored, and said so.
    QProcess second;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Job") }, 1060, Foreground, &second), 0);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), TaskRunner::NotStartedStatus);
    EXPECT_TRUE(second.readAllStandardError().contains(
        "lvtaskrunner: \\Job: not started: an instance of the task is running\n"));
    EXPECT_EQ(logLines().size(), 1);

    ASSERT_TRUE(WriteFileBytes(release, ""));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(finished(t));
    EXPECT_EQ(state(t).LastResult, 0);
    EXPECT_EQ(state(t).LastRun, 1000);
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(TaskRunnerTest, StopsARunPastItsTimeLimit)
{
    TTaskDefinition d
        = task({ QStringLiteral("--log"), Log, QStringLiteral("--sleep"), QStringLiteral("60000") });
    daily(d, "2024-03-04T08:00:00")->ExecutionTimeLimit = QStringLiteral("PT1S");
    const auto t = save(QStringLiteral("Slow"), d);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30), Foreground), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 8, 0, 5), Foreground), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(state(t).LastResult, TaskStore::ResultTerminated);
    EXPECT_FALSE(TaskStore::IsRunning(t.Key));
}

TEST_F(TaskRunnerTest, WhatTheProgramLeftRunningSurvivesTheTick)
{
    const QString survivor = Home.file(QStringLiteral("survivor"));
    TTaskDefinition d = task({ QStringLiteral("--survivor"), survivor });
    daily(d, "2024-03-04T08:00:00");
    const auto t = save(QStringLiteral("Planer"), d);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30)), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 8, 0, 2)), 0);
    ASSERT_TRUE(waitFor([&] { return finished(t); }));
    EXPECT_EQ(state(t).LastResult, 0);
    // The program ended at once; the child it left writes after the tick
    // and the watcher are gone.
    EXPECT_FALSE(QFile::exists(survivor));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(survivor); }, 5000));
}

TEST_F(TaskRunnerTest, MissedStartsAreCountedOrMadeUp)
{
    TTaskDefinition counted = task({ QStringLiteral("--log"), Log, QStringLiteral("counted") });
    daily(counted, "2024-03-01T08:00:00");
    TTaskDefinition madeUp = task({ QStringLiteral("--log"), Log, QStringLiteral("made-up") });
    daily(madeUp, "2024-03-01T08:00:00");
    madeUp.Settings->StartWhenAvailable = VariantTrue;
    const auto a = save(QStringLiteral("Counted"), counted);
    const auto b = save(QStringLiteral("MadeUp"), madeUp);

    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 0, 0), Foreground), 0);
    // Off for two and a half days: three starts passed.
    const std::time_t back = LocalInstant(2024, 3, 6, 12, 0, 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, back, Foreground), 0);
    EXPECT_EQ(state(a).MissedRuns, 3);
    EXPECT_EQ(state(a).LastResult, TaskStore::ResultHasNotRun);
    EXPECT_EQ(state(b).MissedRuns, 0);
    EXPECT_EQ(state(b).LastRun, back);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral("made-up")));
}

TEST_F(TaskRunnerTest, WakeLogonAndConditions)
{
    TTaskDefinition wake = task({ QStringLiteral("--log"), Log, QStringLiteral("wake") });
    auto w = std::make_shared<TTaskTrigger>();
    w->Type = tkEvent;
    wake.Triggers << w;
    save(QStringLiteral("Wake"), wake);
    TTaskDefinition logon = task({ QStringLiteral("--log"), Log, QStringLiteral("logon") });
    auto l = std::make_shared<TTaskTrigger>();
    l->Type = tkLogon;
    logon.Triggers << l;
    auto other = std::make_shared<TTaskTrigger>(*l);
    other->UserId = QStringLiteral("host\\somebody-else");
    TTaskDefinition otherLogon = task({ QStringLiteral("--log"), Log, QStringLiteral("other") });
    otherLogon.Triggers << other;
    save(QStringLiteral("Logon"), logon);
    save(QStringLiteral("OtherLogon"), otherLogon);

    QStringList env = Foreground;
    env << QStringLiteral("LV_TASK_TEST_BOOT_ID=boot-1") << QStringLiteral("LV_TASK_TEST_SUSPENDED=100");
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, 5000, env), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, 5060, env), 0);
    EXPECT_TRUE(logLines().isEmpty());
    env.last() = QStringLiteral("LV_TASK_TEST_SUSPENDED=400");
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, 9000, env), 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral(" wake|")));

    ASSERT_EQ(runner({ QStringLiteral("--logon") }, 9100, env), 0);
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines()[1].contains(QStringLiteral(" logon|")));

    // On batteries the default settings start nothing.
    setSupply(QStringLiteral("AC"), "Mains", "online", "0");
    setSupply(QStringLiteral("BAT0"), "Battery", "status", "Discharging");
    ASSERT_EQ(runner({ QStringLiteral("--logon") }, 9200, env), 0);
    EXPECT_EQ(logLines().size(), 2);
}

TEST_F(TaskRunnerTest, RelativeProgramRunsFromTheStartInFolderOnly)
{
    // bin/lvtaskprobe below the folder of the test programs' folder.
    const QString probe = program("lvtaskprobe");
    const QString parent = QFileInfo(QFileInfo(probe).absolutePath()).absolutePath();
    const QString relative = QDir(parent).relativeFilePath(probe);
    ASSERT_TRUE(relative.contains(u'/') && QDir::isRelativePath(relative)) << relative.toStdString();
    TTaskDefinition d = task({ QStringLiteral("--log"), Log }, parent);
    d.Actions[0]->Path = relative;
    const auto withStart = save(QStringLiteral("Relative"), d);
    d.Actions[0]->WorkingDirectory.clear();
    const auto withoutStart = save(QStringLiteral("Nowhere"), d);

    // The runner itself works in /, where the relative path leads nowhere.
    for (const auto& t : { withStart, withoutStart }) {
        QProcess p;
        p.setWorkingDirectory(QStringLiteral("/"));
        ASSERT_EQ(runner({ QStringLiteral("--run"), u'\\' + t.Name }, std::time(nullptr), Foreground, &p), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_TRUE(waitFor([&] { return finished(t); })) << t.Name.toStdString();
    }
    EXPECT_EQ(state(withStart).LastResult, 0);
    EXPECT_EQ(logLines(),
        QStringList { QStringLiteral("--log ") + Log + QStringLiteral("|cwd=") + parent
            + QStringLiteral("|logon=batch") });
    // Without a start-in folder it is refused, not looked for elsewhere.
    EXPECT_EQ(state(withoutStart).LastResult, HResultFromErrno(ENOENT));
}

TEST_F(TaskRunnerTest, RunAndStopThroughTheTaskInterface)
{
    const QString started = Home.file(QStringLiteral("started"));
    save(QStringLiteral("Long"),
        task({ QStringLiteral("--started"), started, QStringLiteral("--sleep"), QStringLiteral("60000") }));
    TTaskService service;
    service.Connect();
    auto tasks = service.GetFolder(QStringLiteral("\\"))->GetTasks();
    ASSERT_EQ(tasks.size(), 1);
    const auto& t = tasks[0];
    EXPECT_EQ(t->State(), TaskStateReady);
    t->Run();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));
    // The runner records the run right after the start, which the program
    // may beat on a busy machine.
    EXPECT_TRUE(waitFor([&] { return t->State() == TaskStateRunning && t->LastRunTime() > 0; }));
    t->Stop();
    ASSERT_TRUE(waitFor([&] { return t->State() == TaskStateReady; }));
    EXPECT_EQ(t->LastTaskResult(), TaskStore::ResultTerminated);

    // A task that may not be started on demand is refused.
    TTaskDefinition locked = task({});
    locked.Settings->AllowDemandStart = VariantFalse;
    save(QStringLiteral("Locked"), locked);
    tasks = service.GetFolder(QStringLiteral("\\"))->GetTasks();
    ASSERT_EQ(tasks.size(), 2);
    ASSERT_EQ(tasks[0]->Name(), QStringLiteral("Locked"));
    EXPECT_THROW(tasks[0]->Run(), ETaskError);
    EXPECT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Locked") }, 1000), EPERM);
    EXPECT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Missing") }, 1000), ENOENT);
    EXPECT_EQ(runner({ QStringLiteral("--bogus") }, 1000), 64);
}

// Registering a task again from another copy of the programs (a new install
// beside the old one) points the ticker and the autostart entry at the
// registering copy's runner, although the old ticker is active: once the
// old copy is removed, the nights still run. The ticker's commands are
// recorded, never run.
TEST_F(TaskRunnerTest, RegisteringFromAnotherCopyMovesTheTickerToIt)
{
    const auto makeRunner = [&](const QString& Relative) {
        const QString path = Home.file(Relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(WriteFileBytes(path, "#!/bin/sh\n"));
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    };
    const QString first = makeRunner(QStringLiteral("old copy/bin/lvtaskrunner"));
    const QString second = makeRunner(QStringLiteral("new copy/bin/lvtaskrunner"));
    for (const bool systemd : { true, false }) {
        SCOPED_TRACE(systemd ? "user timer" : "crontab");
        Home.SystemdRuns = systemd;
        TTaskService service;
        service.Connect();
        const auto registerFrom = [&](const QString& Runner) {
            TaskTicker::ScopedRunnerProgram copy(Runner);
            EXPECT_NO_THROW(
                service.GetFolder(QStringLiteral("\\"))
                    ->RegisterTaskDefinition(QStringLiteral("Nightly"),
                        task({ QStringLiteral("--exit"), QStringLiteral("0") }), TaskCreateOrUpdate,
                        QString(), QString(), ltkInteractiveToken, QString()));
        };
        registerFrom(first);
        EXPECT_EQ(TaskTicker::State(), TaskTicker::tsActive);
        EXPECT_TRUE(TaskTicker::NamesRunner(first));
        registerFrom(second);
        EXPECT_TRUE(TaskTicker::NamesRunner(second));
        EXPECT_FALSE(TaskTicker::NamesRunner(first));
        EXPECT_EQ(
            QString::fromUtf8(ReadFileBytes(TaskTicker::AutostartFile())), TaskTicker::AutostartText(second));
        if (systemd) {
            EXPECT_EQ(
                QString::fromUtf8(ReadFileBytes(TaskTicker::ServiceFile())), TaskTicker::ServiceText(second));
        } else {
            EXPECT_TRUE(Home.Crontab.contains(TaskTicker::CrontabBlock(second)))
                << Home.Crontab.toStdString();
        }
        // The old copy removed: the ticker still starts a runner.
        QFile::remove(first);
        EXPECT_EQ(TaskTicker::State(), TaskTicker::tsActive);
        makeRunner(QStringLiteral("old copy/bin/lvtaskrunner"));
        // The same copy again changes nothing that runs.
        const qsizetype commands = Home.Commands.size();
        registerFrom(second);
        for (qsizetype i = commands; i < Home.Commands.size(); ++i)
            EXPECT_FALSE(Home.Commands[i].Args.contains(QStringLiteral("daemon-reload"))
                || Home.Commands[i].Args == QStringList { QStringLiteral("-") })
                << Home.Commands[i].Args.join(u' ').toStdString();
        service.GetFolder(QStringLiteral("\\"))->DeleteTask(QStringLiteral("Nightly"), 0);
    }
}

// The programs installed in a folder whose name holds a byte that is not
// UTF-8 (E9, a Latin-1 "é"): registering a task from there writes a task
// file and a crontab line that name that folder, byte for byte, and no
// autostart entry; the night's tick, the crontab line as cron hands it to
// the shell, and a person's --run start the program itself, in its folder.
// A logon trigger, which only the autostart entry could start, is refused
// with the runner's path named. The crontab is the test's own.
TEST_F(TaskRunnerTest, RegisteringFromAFolderThatIsNotUtf8RunsTheProgramItself)
{
    const QByteArray dir = EncodeFileName(Home.path()) + "/caf\xE9 programs";
    ASSERT_EQ(::mkdir(dir.constData(), 0700), 0);
    // Under a name the temporary folder's removal can reach.
    const auto away = qScopeGuard(
        [&] { ::rename(dir.constData(), (EncodeFileName(Home.path()) + "/odd-programs").constData()); });
    for (const char* name : { "lvtaskrunner", "lvtaskrunner-core", "lvtaskprobe" }) {
        const QByteArray copy = dir + '/' + name;
        ASSERT_TRUE(WriteFileBytes(DecodeFileName(copy), ReadFileBytes(program(name))));
        ASSERT_EQ(::chmod(copy.constData(), 0755), 0);
    }
    const QString folder = DecodeFileName(dir);
    QByteArray crontab;
    TaskTicker::ScopedRunner cron([&](const QString& Program, const QStringList& Args,
                                      const QByteArray& Input, QByteArray* Output, QByteArray* Errors) {
        if (Program != u"crontab")
            return 1; // no user manager, no logind
        if (Args == QStringList { QStringLiteral("-") }) {
            crontab = Input;
            return 0;
        }
        if (crontab.isEmpty() && Errors)
            *Errors = "no crontab for tester\n";
        if (Output)
            *Output = crontab;
        return crontab.isEmpty() ? 1 : 0;
    });
    TaskTicker::ScopedRunnerProgram copy(folder + QStringLiteral("/lvtaskrunner"));
    TTaskDefinition d = task({ QStringLiteral("--log"), Log }, u'"' + folder + u'"');
    d.Actions[0]->Path = u'"' + folder + QStringLiteral("/lvtaskprobe\"");
    daily(d, "2024-03-04T08:00:00");
    TTaskService service;
    service.Connect();
    ASSERT_NO_THROW(service.GetFolder(QStringLiteral("\\"))
                        ->RegisterTaskDefinition(QStringLiteral("Nightly"), d, TaskCreateOrUpdate, QString(),
                            QString(), ltkInteractiveToken, QString()));

    TaskStore::TStoredTask stored;
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Nightly"), stored), 0);
    const QByteArray file = ReadFileBytes(stored.File);
    EXPECT_FALSE(file.contains("\xEF\xBF\xBD")) << file.toStdString();
    const QByteArray line = "* * * * * '" + dir + "/lvtaskrunner' --tick";
    EXPECT_TRUE(crontab.contains('\n' + line + '\n')) << crontab.toStdString();
    EXPECT_FALSE(EntryExists(TaskTicker::AutostartFile()));

    // The night: the line as cron runs it, a minute before the start and at
    // its minute.
    const ScopedEnv foreground("LV_TASK_TEST_FOREGROUND", QStringLiteral("1"));
    for (const std::time_t now :
        { LocalInstant(2024, 3, 4, 7, 59, 30), LocalInstant(2024, 3, 4, 8, 0, 10) }) {
        const ScopedEnv at("LV_TASK_TEST_NOW", QString::number(qint64(now)));
        QByteArray said;
        ASSERT_EQ(RunToolBytes({ "sh", "-c", line.mid(10) }, &said), 0) << said.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return ReadFileBytes(Log).contains('\n'); }));
    EXPECT_EQ(ReadFileBytes(Log), "--log " + EncodeFileName(Log) + "|cwd=" + dir + "|logon=batch\n");
    EXPECT_EQ(state(stored).LastResult, 0);
    // A person's check, with the runner of that folder.
    QByteArray said;
    EXPECT_EQ(RunToolBytes({ dir + "/lvtaskrunner", "--run", "\\Nightly" }, &said), 0) << said.toStdString();
    EXPECT_EQ(ReadFileBytes(Log).count('\n'), 2);

    auto logon = std::make_shared<TTaskTrigger>();
    logon->Type = tkLogon;
    d.Triggers << logon;
    try {
        service.GetFolder(QStringLiteral("\\"))
            ->RegisterTaskDefinition(QStringLiteral("AtLogon"), d, TaskCreateOrUpdate, QString(), QString(),
                ltkInteractiveToken, QString());
        ADD_FAILURE() << "a logon trigger was registered that nothing can start";
    } catch (const ETaskError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("caf\\xE9 programs/lvtaskrunner")))
            << e.Message().toStdString();
    }
    EXPECT_NE(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("AtLogon"), stored), 0);
}

// The clock as a machine without a hardware clock has it: far in the past
// until time sync, or briefly ahead. No tick taken then may leave the
// following ones answered as quiet while a start falls due.
TEST_F(TaskRunnerTest, ClockJumpsNeverSilenceTheTicker)
{
    TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("due") });
    daily(d, "2024-03-04T08:00:00");
    save(QStringLiteral("Daily"), d);
    const QString ticker = TaskStore::StateFolder() + QStringLiteral("/.ticker");
    const auto nextDue = [&] {
        const QByteArray text = ReadFileBytes(ticker);
        const qsizetype at = text.indexOf("NextDue=") + 8;
        return text.mid(at, text.indexOf('\n', at) - at).toLongLong();
    };
    const std::time_t due = LocalInstant(2024, 3, 4, 8, 0, 10);

    const struct {
        const char* What;
        std::time_t Before;
    } cases[] = {
        { "clock at the start of time", 1000 },
        { "clock years behind", LocalInstant(2010, 1, 1, 0, 0, 0) },
        { "clock years ahead", LocalInstant(2040, 1, 1, 0, 0, 0) },
        { "clock a little ahead", due + 3000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(Log);
        QFile::remove(ticker);
        ASSERT_EQ(runner({ QStringLiteral("--tick") }, c.Before, Foreground), 0);
        EXPECT_LE(nextDue(), c.Before + TaskRunner::MaxQuietSpan);
        ASSERT_EQ(runner({ QStringLiteral("--tick") }, due - 40, Foreground), 0);
        ASSERT_EQ(runner({ QStringLiteral("--tick") }, due, Foreground), 0);
        EXPECT_EQ(logLines().size(), 1);
    }

    // A state left with a due time at the end of time is not trusted.
    QFile::remove(Log);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, due + 60, Foreground), 0);
    QByteArray text = ReadFileBytes(ticker);
    const QByteArray stored = "NextDue=" + QByteArray::number(qint64(nextDue()));
    text.replace(stored, "NextDue=9223372036854775807");
    ASSERT_TRUE(WriteFileBytes(ticker, text));
    const timespec times[2] = { { due + 60, 0 }, { due + 60, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ticker).constData(), times, 0), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, due + 86400, Foreground), 0);
    EXPECT_EQ(logLines().size(), 1);
}

// Each tick is a process of its own and reads the zone as it is then. A zone
// changed between ticks (a journey east) must not leave the quiet minutes
// waiting for a due time worked out in the old one.
TEST_F(TaskRunnerTest, AZoneChangedBetweenTicksIsReadAnew)
{
    TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("morning") });
    daily(d, "2024-03-04T08:00:00");
    save(QStringLiteral("Morning"), d);
    const QString zone = Home.file(QStringLiteral("zone"));
    const auto setZone = [&](const char* Name) {
        const QString next = zone + QStringLiteral(".new");
        QFile::remove(next);
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(Name), next));
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(zone).constData()), 0);
    };
    setZone("Europe/Berlin");
    const QStringList env = Foreground + QStringList { QStringLiteral("TZ=:") + zone };
    const QString ticker = TaskStore::StateFolder() + QStringLiteral("/.ticker");
    const auto utc = [](int Day, int Hour, int Minute) {
        return std::time_t(QDateTime(QDate(2024, 3, Day), QTime(Hour, Minute), Qt::UTC).toSecsSinceEpoch());
    };

    // 06:00 in Berlin; the start is due at 08:00 there, 07:00 UTC.
    const std::time_t t0 = utc(5, 5, 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0, env), 0);
    EXPECT_TRUE(
        ReadFileBytes(ticker).contains("\nNextDue=" + QByteArray::number(qint64(utc(5, 7, 0))) + '\n'));
    // Nothing changed: the next minute is answered without a full tick,
    // which would rewrite the state without the line added here.
    ASSERT_TRUE(WriteFileBytes(ticker, ReadFileBytes(ticker) + "Seen=1\n"));
    const timespec times[2] = { { t0, 0 }, { t0, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ticker).constData(), times, 0), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0 + 60, env), 0);
    EXPECT_TRUE(ReadFileBytes(ticker).contains("Seen=1\n"));

    // Now in Helsinki, where 08:00 is 06:00 UTC, before the due time kept.
    setZone("Europe/Helsinki");
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, t0 + 120, env), 0);
    EXPECT_FALSE(ReadFileBytes(ticker).contains("Seen=1\n"));
    EXPECT_TRUE(
        ReadFileBytes(ticker).contains("\nNextDue=" + QByteArray::number(qint64(utc(5, 6, 0))) + '\n'));
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, utc(5, 6, 0) + 10, env), 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral(" morning|")));
}

TEST_F(TaskRunnerTest, RunOnRequestPreparesTheStore)
{
    save(QStringLiteral("Now"), task({ QStringLiteral("--log"), Log, QStringLiteral("asked") }));
    ASSERT_TRUE(QDir(TaskStore::StateFolder()).removeRecursively());
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Now") }, 5000, Foreground), 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral(" asked|")));
    EXPECT_TRUE(QFileInfo(TaskStore::StateFolder()).isDir());
}

// A person checks a task with `--run` from a shell whose environment the
// ticker never gives (here XDG_CONFIG_DIRS, which the night's run would
// miss). The task then runs with the environment the ticker gave the
// ticked runs (cron's few variables) and the runner names what differs;
// before any tick it says that the task gets the caller's.
TEST_F(TaskRunnerTest, RunStartsTheTaskWithTheEnvironmentOfTheTickedRuns)
{
    const QString got = Home.file(QStringLiteral("got.env"));
    TTaskDefinition d = task({ QStringLiteral("--env"), got });
    daily(d, "2024-03-04T08:00:00");
    save(QStringLiteral("Nightly"), d);
    const auto start = [&](const QStringList& Args, std::time_t Now, const QProcessEnvironment& Base,
                           QByteArray* Said = nullptr) { return runIn(Base, Args, Now, Said); };
    // What cron gives a tick.
    QProcessEnvironment cron;
    cron.insert(QStringLiteral("HOME"), QDir::homePath());
    cron.insert(QStringLiteral("LOGNAME"), QStringLiteral("backup"));
    cron.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    cron.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // The test's stand-ins for the machine's zone and the user's folders.
    for (const char* name : { "TZ", "XDG_DATA_HOME", "XDG_STATE_HOME" })
        cron.insert(QString::fromLatin1(name),
            QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name)));
    // The person's shell.
    QProcessEnvironment shell = QProcessEnvironment::systemEnvironment();
    shell.insert(QStringLiteral("XDG_CONFIG_DIRS"), Home.file(QStringLiteral("xdg")));
    ASSERT_TRUE(QFile::remove(TaskStore::StateFolder() + QStringLiteral("/tick.environ")));
    const auto lines = [&] {
        QStringList l = QString::fromLocal8Bit(ReadFileBytes(got)).split(u'\n', Qt::SkipEmptyParts);
        l.sort();
        return l;
    };

    // No tick yet: said, and the caller's environment it is.
    QByteArray said;
    ASSERT_EQ(start({ QStringLiteral("--run"), QStringLiteral("\\Nightly") }, 1000, shell, &said), 0);
    EXPECT_TRUE(said.contains("no ticked run has recorded its environment yet")) << said.toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("XDG_CONFIG_DIRS=") + Home.file(QStringLiteral("xdg"))));
    QFile::remove(got);

    ASSERT_EQ(start({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30), cron), 0);
    ASSERT_EQ(start({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 8, 0, 10), cron), 0);
    ASSERT_TRUE(waitFor([&] { return !lines().isEmpty(); }));
    EXPECT_FALSE(lines().join(u'\n').contains(QStringLiteral("XDG_CONFIG_DIRS")));
    const QStringList ticked = lines();
    EXPECT_TRUE(ticked.contains(QStringLiteral("PATH=/usr/bin:/bin"))) << ticked.join(u'\n').toStdString();
    QFile::remove(got);

    ASSERT_EQ(start({ QStringLiteral("--run"), QStringLiteral("\\Nightly") },
                  LocalInstant(2024, 3, 4, 9, 0, 0), shell, &said),
        0);
    EXPECT_EQ(lines(), ticked);
    EXPECT_TRUE(
        said.contains("the task runs with the environment of the ticked runs, not yours; these differ: "))
        << said.toStdString();
    EXPECT_TRUE(said.contains("XDG_CONFIG_DIRS")) << said.toStdString();
    // The recorded environment is the user's alone.
    struct stat st { };
    ASSERT_EQ(
        ::stat(
            QFile::encodeName(TaskStore::StateFolder() + QStringLiteral("/tick.environ")).constData(), &st),
        0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A variable added to cron's environment (a line in the crontab) or taken
// out of it, with nothing due for hours: the next minute records it, so a
// person's --run checks the task in the environment the night gives it.
// A minute in an environment already on record stays quiet: the runner
// answers it without its core.
TEST_F(TaskRunnerTest, RunHasTheTickersEnvironmentOfNowAfterQuietMinutes)
{
    const QString got = Home.file(QStringLiteral("got.env"));
    TTaskDefinition d = task({ QStringLiteral("--env"), got });
    daily(d, "2024-03-04T09:00:00");
    save(QStringLiteral("Nightly"), d);
    // The runner alone, without its core beside it: it ends with 127
    // wherever it would hand the minute on.
    const QString lone = Home.file(QStringLiteral("lone/lvtaskrunner"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lone).path()));
    ASSERT_TRUE(QFile::copy(program("lvtaskrunner"), lone));
    const auto start
        = [&](const QString& Program, const QStringList& Args, std::time_t Now,
              const QProcessEnvironment& Base) { return runIn(Base, Args, Now, nullptr, Program); };
    QProcessEnvironment cron;
    for (const char* name : { "HOME", "PATH", "TZ", "XDG_DATA_HOME", "XDG_STATE_HOME" })
        cron.insert(QString::fromLatin1(name),
            QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name)));
    QProcessEnvironment withMailto = cron;
    withMailto.insert(QStringLiteral("MAILTO"), QStringLiteral("backup@example.org"));
    const std::time_t t0 = LocalInstant(2024, 3, 4, 7, 0, 0);
    struct TCase {
        const char* Name;
        QProcessEnvironment Before;
        QProcessEnvironment After;
    };
    int round = 0;
    for (const TCase& c : { TCase { "added", cron, withMailto }, TCase { "removed", withMailto, cron } }) {
        SCOPED_TRACE(c.Name);
        const std::time_t now = t0 + 600 * round++;
        // A full tick records the environment before; the minute after,
        // in the same one, is quiet.
        QFile::remove(TaskStore::StateFolder() + QStringLiteral("/.ticker"));
        ASSERT_EQ(start(program("lvtaskrunner"), { QStringLiteral("--tick") }, now, c.Before), 0);
        ASSERT_EQ(start(lone, { QStringLiteral("--tick") }, now + 60, c.Before), 0);
        // Cron's environment changes; nothing falls due.
        ASSERT_EQ(start(program("lvtaskrunner"), { QStringLiteral("--tick") }, now + 120, c.After), 0);
        ASSERT_EQ(start(lone, { QStringLiteral("--tick") }, now + 180, c.After), 0);

        QFile::remove(got);
        ASSERT_EQ(start(program("lvtaskrunner"), { QStringLiteral("--run"), QStringLiteral("\\Nightly") },
                      now + 200, QProcessEnvironment::systemEnvironment()),
            0);
        ASSERT_TRUE(waitFor([&] { return !ReadFileBytes(got).isEmpty(); }));
        EXPECT_EQ(ReadFileBytes(got).split('\n').contains("MAILTO=backup@example.org"),
            c.After.contains(QStringLiteral("MAILTO")))
            << ReadFileBytes(got).toStdString();
    }
}

// The state folder under a name that is not UTF-8 (XDG_STATE_HOME as the
// session gives it, a Latin-1 "é" in it): a tick records its environment
// there, and --run finds that record by the bytes of its name instead of
// saying that no tick recorded one.
TEST_F(TaskRunnerTest, RunFindsTheTickedEnvironmentInAStateFolderThatIsNotUtf8)
{
    const QString got = Home.file(QStringLiteral("got.env"));
    TTaskDefinition d = task({ QStringLiteral("--env"), got });
    daily(d, "2024-03-04T08:00:00");
    save(QStringLiteral("Nightly"), d);
    const QByteArray state = QFile::encodeName(Home.path()) + "/caf\xE9 state";
    const QList<QByteArray> env { "LV_TASK_TEST_FOREGROUND=1", "XDG_STATE_HOME=" + state };
    QByteArray said;
    ASSERT_EQ(RunProgramBytesWithoutDisplay(QStringLiteral("lvtaskrunner"), { "--tick" },
                  env + QList<QByteArray> { "LV_TASK_TEST_NOW=1000" }, &said),
        0)
        << said.toStdString();
    ASSERT_EQ(
        RunProgramBytesWithoutDisplay(QStringLiteral("lvtaskrunner"), { "--run", "\\Nightly" },
            env + QList<QByteArray> { "LV_TASK_TEST_NOW=2000", "XDG_CONFIG_DIRS=/only/in/the/shell" }, &said),
        0)
        << said.toStdString();
    EXPECT_FALSE(said.contains("no ticked run has recorded its environment yet")) << said.toStdString();
    EXPECT_TRUE(said.contains("these differ: ") && said.contains("XDG_CONFIG_DIRS")) << said.toStdString();
    ASSERT_TRUE(waitFor([&] { return !ReadFileBytes(got).isEmpty(); }));
    // The ticked run's value, not the shell's.
    EXPECT_FALSE(ReadFileBytes(got).contains("XDG_CONFIG_DIRS=/only/in/the/shell"));
    std::filesystem::remove_all(state.toStdString());
}

TEST_F(TaskRunnerTest, MissedRunsSaturate)
{
    TTaskDefinition d = task({ QStringLiteral("--log"), Log });
    daily(d, "2024-03-01T08:00:00");
    const auto t = save(QStringLiteral("Counted"), d);
    ASSERT_EQ(TaskStore::UpdateState(t.Key, [](TaskStore::TRunState& s) { s.MissedRuns = 2147483646; }), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 0, 0), Foreground), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 9, 12, 0, 0), Foreground), 0);
    EXPECT_EQ(state(t).MissedRuns, 2147483647);
    EXPECT_TRUE(logLines().isEmpty());
    // A count written beyond the range reads as the largest one.
    ASSERT_TRUE(WriteFileBytes(
        TaskStore::StateFolder() + u'/' + t.Key + QStringLiteral(".state"), "MissedRuns=99999999999\n"));
    EXPECT_EQ(state(t).MissedRuns, 2147483647);
}

// Definitions others could have planted, and one nested deeper than any
// definition is (which overflowed the stack of every reader), are passed by
// and named on the runner's error output; the good task still runs. A store
// opened to others is closed by the next tick, quiet minute or not.
TEST_F(TaskRunnerTest, PlantedAndDeepDefinitionsAreRefusedNotRun)
{
    TTaskDefinition good = task({ QStringLiteral("--log"), Log, QStringLiteral("good") });
    daily(good, "2024-03-04T08:00:00");
    save(QStringLiteral("Good"), good);
    TTaskDefinition planted = task({ QStringLiteral("--log"), Log, QStringLiteral("planted") });
    daily(planted, "2024-03-04T08:00:00");
    const auto p = save(QStringLiteral("Planted"), planted);
    ASSERT_EQ(::chmod(QFile::encodeName(p.File).constData(), 0666), 0);
    QByteArray deep = "<?xml version=\"1.0\"?><Task><Data>";
    for (int i = 0; i < 80000; ++i)
        deep += "<a>";
    for (int i = 0; i < 80000; ++i)
        deep += "</a>";
    deep += "</Data></Task>";
    const QString deepFile = TaskStore::TasksFolder() + QStringLiteral("/Deep.xml");
    ASSERT_TRUE(WriteFileBytes(deepFile, deep));
    ASSERT_EQ(::chmod(QFile::encodeName(deepFile).constData(), 0600), 0);

    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 58, 30), Foreground), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30), Foreground), 0);
    const QByteArray store = QFile::encodeName(TaskStore::TasksFolder());
    ASSERT_EQ(::chmod(store.constData(), 0777), 0);
    QProcess tick;
    ASSERT_EQ(
        runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 50), Foreground, &tick), 0);
    ASSERT_TRUE(tick.waitForFinished(60000));
    EXPECT_EQ(tick.exitCode(), 0);
    struct stat st { };
    ASSERT_EQ(::stat(store.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QProcess due;
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 8, 0, 10), Foreground, &due), 0);
    ASSERT_TRUE(due.waitForFinished(60000));
    EXPECT_EQ(due.exitCode(), 0);
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().value(0).contains(QStringLiteral(" good|")));
    const QString errors = QString::fromLocal8Bit(due.readAllStandardError());
    EXPECT_TRUE(errors.contains(p.File)) << errors.toStdString();
    EXPECT_TRUE(errors.contains(deepFile + QStringLiteral(": refused: The definition is nested deeper")))
        << errors.toStdString();
}

TEST_F(TaskRunnerTest, WhatATaskPrintsIsKeptForItsLastRunsBesideItsState)
{
    const auto t = save(QStringLiteral("Mail"),
        task({ QStringLiteral("--say"), QStringLiteral("Destination: No directory specified!"),
            QStringLiteral("--complain"), QStringLiteral("and on standard error"), QStringLiteral("--exit"),
            QStringLiteral("1") }));
    const QString log = TaskStore::OutputFile(t.Key);
    EXPECT_EQ(QFileInfo(log).path(), TaskStore::StateFolder());
    // A link planted where the log goes is replaced, never followed.
    const QString elsewhere = Home.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(WriteFileBytes(elsewhere, "mine\n"));
    ASSERT_TRUE(QFile::link(elsewhere, log));

    const std::time_t now = LocalInstant(2024, 3, 4, 9, 0, 0);
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Mail") }, now, Foreground), 1);
    EXPECT_EQ(state(t).LastResult, 1);
    EXPECT_EQ(ReadFileBytes(elsewhere), QByteArray("mine\n"));
    const QFileInfo info(log);
    ASSERT_TRUE(info.isFile() && !info.isSymLink());
    EXPECT_EQ(info.permissions() & 0x0077, QFileDevice::Permissions {});
    QByteArray text;
    ASSERT_EQ(TaskStore::ReadOutput(t.Key, text), 0);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith("=== Run 2024-03-04 09:00:00: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("lvtaskprobe")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" - exit code 1 [59 bytes]")) << lines[0].toStdString();
    EXPECT_TRUE(lines.contains("Destination: No directory specified!")) << text.toStdString();
    EXPECT_TRUE(lines.contains("and on standard error")) << text.toStdString();

    // The last runs only: the oldest records go.
    for (int i = 1; i <= TaskStore::MaxOutputRuns + 2; ++i)
        ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Mail") }, now + 60 * i, Foreground), 1);
    ASSERT_EQ(TaskStore::ReadOutput(t.Key, text), 0);
    EXPECT_EQ(text.count("=== Run "), TaskStore::MaxOutputRuns);
    EXPECT_FALSE(text.contains("09:00:00:")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QDateTime::fromSecsSinceEpoch(now + 60 * (TaskStore::MaxOutputRuns + 2))
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  .toUtf8()));

    // A program that prints without end leaves its last lines within the
    // limits, and the run is not held up by it.
    const auto chatty
        = save(QStringLiteral("Chatty"), task({ QStringLiteral("--spew"), QStringLiteral("3000000") }));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(
            runner({ QStringLiteral("--run"), QStringLiteral("\\Chatty") }, now + 60 * i, Foreground), 0);
    EXPECT_EQ(state(chatty).LastResult, 0);
    ASSERT_EQ(TaskStore::ReadOutput(chatty.Key, text), 0);
    EXPECT_LE(text.size(), TaskStore::MaxOutputBytes);
    EXPECT_GE(text.count("=== Run "), 3);
    // 3,000,000 bytes of 14-byte lines: the last whole one is line 214284.
    EXPECT_TRUE(text.contains("line 00214284\n")) << text.right(100).toStdString();
    EXPECT_FALSE(text.contains("line 00000000"));

    // Deleting the task takes its output with it.
    ASSERT_EQ(TaskStore::Remove(QStringLiteral("\\"), QStringLiteral("Mail")), 0);
    EXPECT_FALSE(QFileInfo::exists(log));
}

// A definition or a folder reached through a symbolic link is never run,
// and the runner names each on its error output, as it names the other
// definitions it passes by.
TEST_F(TaskRunnerTest, LinkedDefinitionsAndFoldersAreNamedNotRun)
{
    TTaskDefinition good = task({ QStringLiteral("--log"), Log, QStringLiteral("good") });
    daily(good, "2024-03-04T08:00:00");
    save(QStringLiteral("Good"), good);
    TTaskDefinition other = task({ QStringLiteral("--log"), Log, QStringLiteral("linked") });
    daily(other, "2024-03-04T08:00:00");
    const auto t = save(QStringLiteral("Target"), other);
    const QByteArray xml = ReadFileBytes(t.File);
    ASSERT_TRUE(QFile::remove(t.File));
    // Private files and folders of this user, outside the store.
    const QString outside = Home.file(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/folder")));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/Linked.xml"), xml));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/folder/Inner.xml"), xml));
    for (const QString& f : { outside, outside + QStringLiteral("/folder") })
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0700), 0);
    for (const QString& f :
        { outside + QStringLiteral("/Linked.xml"), outside + QStringLiteral("/folder/Inner.xml") })
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0600), 0);
    const QString linkedFile = TaskStore::TasksFolder() + QStringLiteral("/Linked.xml");
    const QString linkedFolder = TaskStore::TasksFolder() + QStringLiteral("/Sub");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/Linked.xml"), linkedFile));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), linkedFolder));
    // A name with terminal controls and a forged line: shown escaped.
    const QString forged = TaskStore::TasksFolder() + QStringLiteral("/Esc\x1b]0;owned\x07\u2028[1] End.xml");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/Linked.xml"), forged));

    QProcess due;
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 7, 59, 30), Foreground), 0);
    ASSERT_EQ(runner({ QStringLiteral("--tick") }, LocalInstant(2024, 3, 4, 8, 0, 10), Foreground, &due), 0);
    ASSERT_TRUE(due.waitForFinished(60000));
    EXPECT_EQ(due.exitCode(), 0);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral(" good|")));
    const QString errors = QString::fromLocal8Bit(due.readAllStandardError());
    for (const QString& link : { linkedFile, linkedFolder })
        EXPECT_TRUE(errors.contains(link + QStringLiteral(": refused: a symbolic link is not followed")))
            << errors.toStdString();
    EXPECT_TRUE(errors.contains(TaskStore::TasksFolder()
        + QStringLiteral(
            "/Esc\\x1B]0;owned\\x07\\u2028[1] End.xml: refused: a symbolic link is not followed")))
        << errors.toStdString();
    EXPECT_FALSE(
        errors.contains(QChar(0x1b)) || errors.contains(QChar(0x07)) || errors.contains(QChar(0x2028)))
        << errors.toStdString();
}

// A person's `lvtaskrunner --run` waits for the run, shows what the task
// prints and ends with the task's status (the watcher is a process of its
// own here, as on a user's machine).
TEST_F(TaskRunnerTest, RunWaitsForTheTaskAndEndsWithItsStatus)
{
    struct TCase {
        const char* Name;
        const char* Exit;
        int Status;
    };
    for (const TCase& c : { TCase { "Fails", "3", 3 }, TCase { "Works", "0", 0 } }) {
        SCOPED_TRACE(c.Name);
        const auto t = save(QString::fromLatin1(c.Name),
            task({ QStringLiteral("--sleep"), QStringLiteral("700"), QStringLiteral("--complain"),
                QStringLiteral("Destination: No directory specified!"), QStringLiteral("--exit"),
                QString::fromLatin1(c.Exit) }));
        QProcess p;
        ASSERT_EQ(runner({ QStringLiteral("--run"), u'\\' + QString::fromLatin1(c.Name) }, std::time(nullptr),
                      {}, &p),
            0);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), c.Status);
        // Over when the runner is: the result is recorded, nothing runs.
        EXPECT_EQ(state(t).LastResult, c.Status);
        EXPECT_FALSE(TaskStore::IsRunning(t.Key));
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(err.contains("Destination: No directory specified!\n")) << err.toStdString();
        EXPECT_TRUE(err.endsWith("lvtaskrunner: \\" + QByteArray(c.Name) + ": exit code " + c.Exit + "\n"))
            << err.toStdString();
    }

    // A program that cannot be started: its error number, and why.
    TTaskDefinition missing = task({});
    missing.Actions[0]->Path = Home.file(QStringLiteral("no-such-program"));
    save(QStringLiteral("Missing"), missing);
    QProcess m;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Missing") }, std::time(nullptr), {}, &m), 0);
    ASSERT_TRUE(m.waitForFinished(60000));
    EXPECT_EQ(m.exitCode(), ENOENT);
    EXPECT_TRUE(m.readAllStandardError().endsWith(
        "lvtaskrunner: \\Missing: its program could not be started: No such file or directory\n"));

    // The task list's start (--start) returns at once and leaves the run to
    // its watcher.
    const auto slow = save(QStringLiteral("Slow"),
        task({ QStringLiteral("--sleep"), QStringLiteral("1500"), QStringLiteral("--exit"),
            QStringLiteral("4") }));
    EXPECT_EQ(runner({ QStringLiteral("--start"), QStringLiteral("\\Slow") }, std::time(nullptr)), 0);
    EXPECT_NE(state(slow).LastResult, 4);
    ASSERT_TRUE(waitFor([&] { return finished(slow); }));
    EXPECT_EQ(state(slow).LastResult, 4);
}

// `lvtaskrunner --run '\Task' 2>&1 | less` with the pager not scrolled: the
// runner's standard error is a pipe nobody reads. The watch goes on all the
// same: the time limit and a stop signal end the task, the runner returns and
// what the task printed is kept whole.
TEST_F(TaskRunnerTest, AnEchoNobodyReadsNeverHoldsTheRun)
{
    // The runner with both its outputs on a pipe that is never read.
    struct TUnread {
        pid_t Pid = -1;
        int Read = -1;
        ~TUnread()
        {
            if (Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0) {
                ::kill(Pid, SIGKILL);
                ::waitpid(Pid, nullptr, 0);
            }
            if (Read >= 0)
                ::close(Read);
        }
        // The pipe holds all it can: a runner that writes blocking is stuck.
        bool full() const
        {
            int queued = 0;
            return ::ioctl(Read, FIONREAD, &queued) == 0 && queued >= ::fcntl(Read, F_GETPIPE_SZ);
        }
        // The runner's exit status, or -1 when it did not end.
        int wait(int Ms = 30000) const
        {
            int ws = 0;
            if (!waitFor([&] { return ::waitpid(Pid, &ws, WNOHANG) == Pid; }, Ms))
                return -1;
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        }
    };
    const auto start = [&](TUnread& R, const QString& Task) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        R.Read = fds[0];
        const QByteArray exe = QFile::encodeName(program("lvtaskrunner"));
        const QByteArray name = Task.toUtf8();
        const QByteArray now = "LV_TASK_TEST_NOW=" + QByteArray::number(qint64(std::time(nullptr)));
        R.Pid = ::fork();
        ASSERT_GE(R.Pid, 0);
        if (R.Pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::putenv(const_cast<char*>(now.constData()));
            ::execl(exe.constData(), exe.constData(), "--run", name.constData(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
    };
    // A runner stuck in its echo leaves its watcher and the task behind.
    struct TReap {
        std::function<TaskStore::TRunState()> State;
        ~TReap()
        {
            const TaskStore::TRunState s = State();
            if (s.Pid > 0)
                ::kill(-pid_t(s.Pid), SIGKILL);
            if (s.Runner > 0)
                ::kill(pid_t(s.Runner), SIGKILL);
        }
    };
    // 8,000,000 bytes of 14-byte lines: the last whole one is line 571427.
    const QStringList flood { QStringLiteral("--spew"), QStringLiteral("8000000"), QStringLiteral("--sleep"),
        QStringLiteral("60000") };
    // The kept tail of a stopped run: numbered lines, none left out, up to
    // where the task was stopped.
    const auto keptWhole = [&](const TaskStore::TStoredTask& T) {
        QByteArray text;
        EXPECT_EQ(TaskStore::ReadOutput(T.Key, text), 0);
        QList<QByteArray> lines = text.split('\n');
        ASSERT_GT(lines.size(), 100) << text.left(200).toStdString();
        EXPECT_TRUE(lines[0].contains(" - stopped (")) << lines[0].toStdString();
        // The first may be cut by the tail kept, the last by the stop.
        lines = lines.mid(2);
        while (!lines.isEmpty() && lines.last().size() != 13)
            lines.removeLast();
        ASSERT_GT(lines.size(), 100);
        bool ok = false;
        long next = lines[0].mid(5).toLong(&ok);
        ASSERT_TRUE(ok) << lines[0].toStdString();
        for (const QByteArray& l : lines)
            ASSERT_EQ(l, QByteArray("line ") + QByteArray::number(qlonglong(next++)).rightJustified(8, '0'));
    };

    // A run that ends by itself returns with its status and keeps its last
    // line; 3,000,000 bytes of 14-byte lines: the last whole one is 214284.
    const auto chatty
        = save(QStringLiteral("Chatty"), task({ QStringLiteral("--spew"), QStringLiteral("3000000") }));
    {
        TReap reap { [&] { return state(chatty); } };
        TUnread r;
        start(r, QStringLiteral("\\Chatty"));
        EXPECT_EQ(r.wait(), 0);
        EXPECT_EQ(state(chatty).LastResult, 0);
        QByteArray text;
        EXPECT_EQ(TaskStore::ReadOutput(chatty.Key, text), 0);
        EXPECT_TRUE(text.contains("line 00214284\n")) << text.right(100).toStdString();
    }

    TTaskDefinition limited = task(flood);
    limited.Settings->ExecutionTimeLimit = QStringLiteral("PT1S");
    const auto t = save(QStringLiteral("Limited"), limited);
    {
        TReap reap { [&] { return state(t); } };
        TUnread r;
        start(r, QStringLiteral("\\Limited"));
        EXPECT_EQ(r.wait(), 128 + SIGTERM);
        EXPECT_EQ(state(t).LastResult, TaskStore::ResultTerminated);
        EXPECT_FALSE(TaskStore::IsRunning(t.Key));
        keptWhole(t);
        // The echo began at the start and says what it left out.
        QByteArray shown(1 << 20, '\0');
        ::fcntl(r.Read, F_SETFL, O_NONBLOCK);
        const ssize_t n = ::read(r.Read, shown.data(), size_t(shown.size()));
        ASSERT_GT(n, 0);
        EXPECT_TRUE(shown.startsWith("line 00000000\nline 00000001\n"));
    }

    // A stop signal to the runner that was started, or to its watcher, ends
    // the task and the run.
    for (const bool toWatcher : { false, true }) {
        SCOPED_TRACE(toWatcher ? "to the watcher" : "to the runner");
        const QString name = toWatcher ? QStringLiteral("Watched") : QStringLiteral("Held");
        const auto held = save(name, task(flood));
        TReap reap { [&] { return state(held); } };
        TUnread r;
        start(r, u'\\' + name);
        ASSERT_TRUE(waitFor([&] { return r.full() && state(held).Runner > 0; }));
        const TaskStore::TRunState s = state(held);
        ASSERT_GT(s.Pid, 0);
        ASSERT_EQ(::kill(toWatcher ? pid_t(s.Runner) : r.Pid, SIGTERM), 0);
        EXPECT_EQ(r.wait(), 128 + SIGTERM);
        EXPECT_EQ(state(held).LastResult, TaskStore::ResultTerminated);
        EXPECT_FALSE(TaskStore::IsRunning(held.Key));
        EXPECT_NE(::kill(pid_t(s.Pid), 0), 0);
        keptWhole(held);
    }
}

// `lvtaskrunner --run '\Task' 2>&1 | less`, scrolled on after a pause, or a
// terminal held and let go: the reader that stops for a while gets all the
// echo holds, what did not fit marked with its size, and the runner's own
// last line, whenever it comes back. Meanwhile the run is over for the
// task: a next instance does not wait for the reader.
TEST_F(TaskRunnerTest, AReaderThatPausesGetsTheEchoToItsEnd)
{
    struct TCase {
        const char* Name;
        qsizetype Bytes;
        bool Dropped; // more than the echo's backlog
    };
    for (const TCase& c : { TCase { "Fits", 300000, false }, TCase { "Floods", 3000000, true } }) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        TTaskDefinition d = task({ QStringLiteral("--spew"), QString::number(c.Bytes) });
        d.Settings->MultipleInstances = ipQueue;
        const auto t = save(name, d);
        const QByteArray fifo = QFile::encodeName(Home.file(name + QStringLiteral(".fifo")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        const QByteArray task = "\\" + name.toUtf8();
        const pid_t pid = startRunInto(fifo, task);
        ASSERT_GE(pid, 0);
        // Met by the runner's end of the FIFO.
        const int in = ::open(fifo.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const auto readAll = [in](QByteArray& Into, qsizetype Max) {
            char buf[65536];
            while (Max > 0) {
                const ssize_t n = ::read(in, buf, size_t(std::min<qsizetype>(Max, sizeof buf)));
                if (n <= 0)
                    return;
                Into.append(buf, n);
                Max -= n;
            }
        };
        QByteArray shown;
        readAll(shown, 1000);
        // The task is over and its result recorded; the reader pauses.
        ASSERT_TRUE(waitFor([&] { return state(t).LastResult == 0; }));
        EXPECT_TRUE(waitFor([&] { return !TaskStore::IsRunning(t.Key); }));
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the runner gave up on its reader";
        std::this_thread::sleep_for(std::chrono::seconds(4));
        readAll(shown, std::numeric_limits<qsizetype>::max());
        ::close(in);
        int ws = 0;
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);

        const QByteArray last = "lvtaskrunner: " + task + ": exit code 0\n";
        ASSERT_TRUE(shown.endsWith(last)) << shown.right(200).toStdString();
        shown.chop(last.size());
        // What was shown is the task's output in order; each gap is marked
        // with its exact size.
        const int marks = expectMarkedGaps(shown, spewed(c.Bytes));
        ASSERT_GE(marks, 0);
        EXPECT_EQ(marks > 0, c.Dropped);
    }
}

// `lvtaskrunner --run '\Task' 2>&1 | (read -r line; ...)`: the reader takes
// the runner's own first line (the environment of the ticked runs differs
// from a shell's) and nothing of the task's, then stays still until the run
// is over and longer than the 2 seconds the runner gives a reader that never
// took anything. It has taken part of the output: the runner waits for it,
// and it gets the echo, the mark of what did not fit where it was left out,
// the report's last lines and the runner's own.
TEST_F(TaskRunnerTest, AReaderThatTookTheRunnersLineGetsTheMarkAndTheLastLines)
{
    QByteArray env;
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("LV_TASK_TEST_"))
            env += QByteArray(*e) + '\0';
    ASSERT_TRUE(WriteFileBytes(
        TaskStore::StateFolder() + QStringLiteral("/tick.environ"), env + "LV_ONLY_IN_CRON=1" + '\0'));
    const QByteArray lastLine = "last line of the report\n";
    const auto t = save(QStringLiteral("Report"),
        task({ QStringLiteral("--spew"), QStringLiteral("3000000"), QStringLiteral("--say"),
            QString::fromLatin1(lastLine.chopped(1)) }));
    const QByteArray fifo = QFile::encodeName(Home.file(QStringLiteral("report.fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const pid_t pid = startRunInto(fifo, "\\Report");
    ASSERT_GE(pid, 0);
    const TOwnedFd in(::open(fifo.constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(in.get(), 0);
    QByteArray first;
    char c = 0;
    while (!first.endsWith('\n') && ::read(in.get(), &c, 1) == 1)
        first += c;
    EXPECT_EQ(first,
        "lvtaskrunner: the task runs with the environment of the ticked runs, not yours; these differ: "
        "LV_ONLY_IN_CRON\n");
    ASSERT_TRUE(waitFor([&] { return state(t).LastResult == 0 && !TaskStore::IsRunning(t.Key); }));
    const bool gaveUp = waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 4000);
    EXPECT_FALSE(gaveUp) << "the runner gave up on its reader";
    QByteArray shown;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in.get(), buf, sizeof buf)) > 0)
        shown.append(buf, n);
    int ws = 0;
    if (!gaveUp) {
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }

    const QByteArray end = lastLine + "lvtaskrunner: \\Report: exit code 0\n";
    ASSERT_TRUE(shown.endsWith(end)) << shown.right(200).toStdString();
    shown.chop(end.size());
    // 3,000,000 bytes do not fit the echo's backlog: something is marked.
    EXPECT_GT(expectMarkedGaps(shown, spewed(3000000)), 0);
}

// A queued start waits for the instance that runs; a stop while it waits
// ends the wait at once, as a stop before its start does: nothing is
// started or recorded, the runner says so and ends as a stopped run.
TEST_F(TaskRunnerTest, AStopEndsTheWaitInTheQueue)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    const auto t = saveWaiting(QStringLiteral("Queued"), started, release, ipQueue);
    QProcess first;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Queued") }, std::time(nullptr), {}, &first), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));
    const TaskStore::TRunState running = state(t);

    QProcess second;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Queued") }, std::time(nullptr) + 60, {}, &second),
        0);
    const QString lock = runLockOf(t);
    ASSERT_TRUE(waitFor([&] { return FlockWaiters(lock) == 1; }));
    second.terminate();
    // The first run goes on meanwhile (it waits for the test).
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(second.readAllStandardError(),
        "lvtaskrunner: \\Queued: not started: stopped while it waited for the instance that runs\n");
    EXPECT_EQ(FlockWaiters(lock), 0);
    EXPECT_EQ(state(t).LastRun, running.LastRun);
    EXPECT_EQ(state(t).LastResult, TaskStore::ResultRunning);

    // One left in the queue runs once the first is over.
    QProcess third;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Queued") }, std::time(nullptr) + 120, {}, &third),
        0);
    ASSERT_TRUE(waitFor([&] { return FlockWaiters(lock) == 1; }));
    ASSERT_TRUE(WriteFileBytes(release, ""));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(logLines().size(), 2);
    QByteArray text;
    ASSERT_EQ(TaskStore::ReadOutput(t.Key, text), 0);
    EXPECT_EQ(text.count("=== Run "), 2) << text.toStdString();
    EXPECT_FALSE(text.contains("stopped")) << text.toStdString();
}

// A stop in the first moments of a --run, held exactly where it used to be
// lost (strace holds the runner or its watcher at the fork): the runner
// hands it to its watcher, which stops the task it started or starts none.
// Either way the runner ends as a stopped run and says so, and no task is
// left running.
TEST_F(TaskRunnerTest, AStopAtTheForkStopsTheRun)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString started = Home.file(QStringLiteral("started"));
    const auto t = save(QStringLiteral("Early"),
        task({ QStringLiteral("--log"), Log, QStringLiteral("--started"), started, QStringLiteral("--sleep"),
            QStringLiteral("60000") }));
    // A task that outlived its runner (a failure) goes with the test.
    struct TReap {
        std::function<TaskStore::TRunState()> State;
        ~TReap()
        {
            if (const TaskStore::TRunState s = State(); s.Pid > 0)
                ::kill(-pid_t(s.Pid), SIGKILL);
        }
    } reap { [&] { return state(t); } };
    struct TCase {
        const char* What;
        QString Call;
        QString Hold;
        bool TaskStarts;
        QByteArray Said;
    };
    const TCase cases[] = {
        // The watcher is held before it takes the stop signals; the runner
        // has passed its fork.
        { "watcher held", QStringLiteral("setsid"), QStringLiteral("delay_enter=5000000"), false,
            "lvtaskrunner: \\Early: not started: stopped before its start\n" },
        // The runner is held in the fork while the watcher starts the task.
        { "runner held", QStringLiteral("clone"), QStringLiteral("delay_exit=5000000:when=1"), true,
            "lvtaskrunner: \\Early: stopped (a stop, its time limit or battery power)\n" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QProcess p;
        startHeld(p, c.Call, c.Hold, { QStringLiteral("--run"), QStringLiteral("\\Early") });
        ASSERT_TRUE(p.waitForStarted(10000));
        pid_t runnerPid = 0;
        // Bounds for a loaded machine: each wait ends as soon as its step is seen.
        ASSERT_TRUE(
            waitFor([&] { return (runnerPid = childOf(pid_t(p.processId()), "lvtaskrunner")) > 0; }, 60000));
        ASSERT_TRUE(waitFor([&] { return childOf(runnerPid) > 0; }, 60000));
        if (c.TaskStarts)
            ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }, 60000));
        else
            ASSERT_TRUE(waitFor([&] { return catches(runnerPid, SIGTERM); }, 60000));
        ASSERT_EQ(::kill(runnerPid, SIGTERM), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
        EXPECT_TRUE(p.readAllStandardError().endsWith(c.Said));
        const TaskStore::TRunState s = state(t);
        EXPECT_EQ(s.LastResult, c.TaskStarts ? TaskStore::ResultTerminated : TaskStore::ResultHasNotRun);
        EXPECT_EQ(s.Pid, 0);
        EXPECT_FALSE(TaskStore::IsRunning(t.Key));
        EXPECT_EQ(logLines().size(), c.TaskStarts ? 1 : 0);
    }
}

// The task list shows a run as soon as its lock is held; a stop from then
// on stops it, also before its program has started (strace holds the
// program at its start): it is never lost, nor left to run on.
TEST_F(TaskRunnerTest, AStopAsSoonAsTheRunShowsStopsIt)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString release = Home.file(QStringLiteral("release"));
    // A run that was not stopped goes with the test.
    TRelease let { release };
    // Each hold keeps the watcher at one step after it took the run's lock:
    // its record of whom a stop goes to (the state folder's lock; the
    // task's first run, so there is no record of a run before), and the
    // program's start, which the stop then comes before.
    const struct {
        const char* Hold;
        QString Call;
        QString Delay;
        bool BeforeTheProgram;
    } holds[] = {
        { "record", QStringLiteral("flock"), QStringLiteral("delay_exit=1500000"), false },
        { "program start", QStringLiteral("execve"), QStringLiteral("delay_enter=3000000"), true },
    };
    int n = 0;
    for (const auto& h : holds) {
        SCOPED_TRACE(h.Hold);
        ASSERT_TRUE(WriteFileBytes(Log, ""));
        const QString name = QStringLiteral("Held%1").arg(++n);
        save(name, task({ QStringLiteral("--log"), Log, QStringLiteral("--wait"), release }));
        TTaskService service;
        service.Connect();
        std::shared_ptr<TRegisteredTaskObject> t;
        for (const auto& each : service.GetFolder(QStringLiteral("\\"))->GetTasks())
            if (each->Name() == name)
                t = each;
        ASSERT_TRUE(t);

        QProcess p;
        startHeld(p, h.Call, h.Delay, { QStringLiteral("--start"), u'\\' + name });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return t->State() == TaskStateRunning; }, 20000));
        if (h.BeforeTheProgram) {
            EXPECT_TRUE(logLines().isEmpty());
        }
        EXPECT_NO_THROW(t->Stop());
        ASSERT_TRUE(waitFor([&] { return t->State() == TaskStateReady; }, 20000));
        EXPECT_EQ(t->LastTaskResult(), TaskStore::ResultTerminated);
        EXPECT_TRUE(p.waitForFinished(30000));
    }
}

// "Stop the existing instance" while that instance holds its lock but has
// not yet recorded whom a stop goes to (strace holds it there): the new
// instance waits for the record, stops the old one and runs, instead of
// waiting for the old one's end.
TEST_F(TaskRunnerTest, ANewInstanceStopsOneThatHasJustTakenItsLock)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Replaced"), started, release, ipStopExisting);
    const QString lock = runLockOf(t);
    const auto held = [&] {
        struct stat st { };
        if (::stat(QFile::encodeName(lock).constData(), &st) != 0)
            return false;
        const QString id = u':' + QString::number(st.st_ino);
        for (const QByteArray& line : ReadFileBytes(QStringLiteral("/proc/locks")).split('\n')) {
            const QStringList f = QString::fromLatin1(line).simplified().split(u' ');
            if (f.size() > 5 && f[1] == QStringLiteral("FLOCK") && f[5].endsWith(id))
                return true;
        }
        return false;
    };

    QProcess first;
    startHeld(first, QStringLiteral("flock"), QStringLiteral("delay_exit=2000000"),
        { QStringLiteral("--run"), QStringLiteral("\\Replaced") });
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitFor(held, 20000));
    ASSERT_FALSE(TaskStore::IsRunning(t.Key));

    QProcess second;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Replaced") }, std::time(nullptr) + 60, {},
                  &second),
        0);
    // The first is stopped, also if its program had started meanwhile.
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(second.state(), QProcess::Running);
    // The first recorded its end before it let the lock go: a program
    // recorded since is the second's.
    ASSERT_TRUE(waitFor([&] { return state(t).Pid > 0; }, 20000));
    ASSERT_TRUE(WriteFileBytes(release, ""));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(state(t).LastResult, 0);
}

// The runner's own failures keep their codes and name the task.
TEST_F(TaskRunnerTest, RunnerFailuresNameTheTask)
{
    TTaskDefinition locked = task({});
    locked.Settings->AllowDemandStart = VariantFalse;
    save(QStringLiteral("Locked"), locked);
    // A definition that others may write could have been planted: its own
    // status and the reason, not the one of a name without its folder.
    const auto open = save(QStringLiteral("Open"), task({}));
    ASSERT_EQ(::chmod(QFile::encodeName(open.File).constData(), 0666), 0);
    struct TCase {
        QString Task;
        int Status;
        QByteArray Line;
    };
    const TCase cases[] = {
        { QStringLiteral("Weekly"), EINVAL,
            "lvtaskrunner: Weekly: Invalid argument (a task is named with its folder: '\\Weekly')\n" },
        { QStringLiteral("\\Weekly"), ENOENT,
            "lvtaskrunner: \\Weekly: No such file or directory (no such task)\n" },
        { QStringLiteral("\\Locked"), EPERM,
            "lvtaskrunner: \\Locked: Operation not permitted (the task may not be started on demand)\n" },
        { QStringLiteral("\\Open"), EACCES,
            "lvtaskrunner: " + QFile::encodeName(open.File)
                + ": refused: another account owns it, or group or others may write it or a folder on its "
                  "way; only a definition that you alone can change is run\n" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Task.toStdString());
        QProcess p;
        ASSERT_EQ(runner({ QStringLiteral("--run"), c.Task }, 1000, {}, &p), 0);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.Status);
        EXPECT_EQ(p.readAllStandardError(), c.Line);
    }
}

// Cron starts the runner without XDG_RUNTIME_DIR: the task gets the user's
// runtime folder when logind made one that only the user may enter.
TEST_F(TaskRunnerTest, TaskGetsTheUsersRuntimeFolder)
{
    const QString base = Home.file(QStringLiteral("run-user"));
    const QString own = base + u'/' + QString::number(::geteuid());
    const QString elsewhere = Home.file(QStringLiteral("elsewhere"));
    const QString seen = Home.file(QStringLiteral("runtime-seen"));
    const auto t = save(QStringLiteral("Env"), task({ QStringLiteral("--runtime"), seen }));
    const QString mine = Home.file(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    struct TCase {
        const char* Name;
        std::function<void()> Setup;
        QString Runner; // the runner's own XDG_RUNTIME_DIR
        QString Expected;
    };
    const TCase cases[] = {
        { "the user's folder, mode 0700",
            [&] {
                ASSERT_TRUE(QDir().mkpath(own));
                ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
            },
            QString(), own },
        { "a folder others may enter",
            [&] {
                ASSERT_TRUE(QDir().mkpath(own));
                ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
            },
            QString(), QString() },
        { "a link to a private folder",
            [&] {
                ASSERT_TRUE(QDir().mkpath(elsewhere));
                ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
                ASSERT_TRUE(QDir().mkpath(base));
                ASSERT_TRUE(QFile::link(elsewhere, own));
            },
            QString(), QString() },
        { "no folder", [] {}, QString(), QString() },
        { "the runner's own is kept", [&] { ASSERT_TRUE(QDir().mkpath(own)); }, mine, mine },
    };
    // The runner's own environment is the one --run is given: no tick has
    // recorded the ticker's yet.
    QFile::remove(TaskStore::StateFolder() + QStringLiteral("/tick.environ"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(own);
        QDir(own).removeRecursively();
        QFile::remove(seen);
        c.Setup();
        ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Env") }, 1000,
                      { QStringLiteral("LV_TASK_TEST_RUNTIME_BASE=") + base,
                          QStringLiteral("XDG_RUNTIME_DIR=") + c.Runner }),
            0);
        EXPECT_EQ(QString::fromLocal8Bit(ReadFileBytes(seen)), c.Expected.isEmpty() ? c.Runner : c.Expected);
    }
    EXPECT_EQ(state(t).LastResult, 0);
}

// A full disk: the run's result is still recorded (over the old state),
// what it printed is said to be lost, and a result that cannot be written
// at all is the runner's failure. Needs a file system of its own: a small
// tmpfs, which only root can mount.
TEST_F(TaskRunnerTest, AFullDiskIsSaidAndTheResultStillRecorded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs as the state folder needs root";
    const QString mountPoint = Home.file(QStringLiteral("state-fs"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (RunTool(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=512k"), QStringLiteral("tmpfs"), mountPoint })
        != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct TUnmount {
        QString Dir;
        ~TUnmount() { RunTool(QStringLiteral("umount"), { Dir }); }
    } unmount { mountPoint };
    ScopedEnv state("XDG_STATE_HOME", mountPoint);
    ASSERT_EQ(TaskStore::Prepare(), 0);
    const auto ran = save(QStringLiteral("Ran"),
        task({ QStringLiteral("--say"), QStringLiteral("tonight's backup"), QStringLiteral("--exit"),
            QStringLiteral("3") }));
    const auto fresh = save(QStringLiteral("Fresh"), task({ QStringLiteral("--exit"), QStringLiteral("3") }));
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Ran") }, 1000, Foreground), 3);
    ASSERT_EQ(this->state(ran).LastResult, 3);
    // Another result to be replaced, then the disk fills up.
    ASSERT_EQ(TaskStore::UpdateState(ran.Key, [](TaskStore::TRunState& s) { s.LastResult = 0; }), 0);
    {
        QFile fill(mountPoint + QStringLiteral("/fill"));
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) { }
    }

    QProcess p;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Ran") }, 2000, Foreground, &p), 0);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(
        err.contains("lvtaskrunner: \\Ran: what the run printed was not kept: No space left on device\n"))
        << err.toStdString();
    const TaskStore::TRunState s = this->state(ran);
    EXPECT_EQ(s.LastResult, 3);
    EXPECT_EQ(s.LastRun, 2000);
    EXPECT_EQ(s.RecordError, ENOSPC);
    TTaskService service;
    service.Connect();
    const auto tasks = service.GetFolder(QStringLiteral("\\"))->GetTasks();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0]->Name(), QStringLiteral("Fresh"));
    EXPECT_EQ(tasks[1]->RecordError(), ENOSPC);

    // No state to write over: the runner fails with the error and says so.
    QProcess q;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Fresh") }, 3000, Foreground, &q), 0);
    ASSERT_TRUE(q.waitForFinished(30000));
    const QByteArray err2 = q.readAllStandardError();
    EXPECT_EQ(q.exitCode(), ENOSPC) << err2.toStdString();
    EXPECT_TRUE(
        err2.contains("lvtaskrunner: \\Fresh: its result (exit code 3) was not recorded: No space left on "
                      "device\n"))
        << err2.toStdString();
    EXPECT_EQ(this->state(fresh).LastResult, TaskStore::ResultHasNotRun);
}

// A process that runs (not gone, nor a zombie nobody reaped).
bool runs(pid_t Pid)
{
    const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(Pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) != "Z" && stat.mid(close + 2, 1) != "X";
}

// A watcher killed outright (the OOM killer, kill -9) takes its task with
// it: its guard stops the program and records the run as stopped, and until
// it has, the task shows as running and a new instance of a task that runs
// once at a time is turned away. The --run that waited says what happened.
// strace holds the guard at its stop of the program.
TEST_F(TaskRunnerTest, AKilledWatcherTakesItsTaskWithIt)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Kept"), started, release, ipIgnoreNew);
    struct TReap {
        pid_t Pid = 0;
        ~TReap()
        {
            if (Pid > 0)
                ::kill(-Pid, SIGKILL);
        }
    } reap;
    QProcess first;
    startHeld(first, QStringLiteral("kill"), QStringLiteral("delay_enter=4000000"),
        { QStringLiteral("--run"), QStringLiteral("\\Kept") });
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started) && state(t).Pid > 0; }, 60000));
    const TaskStore::TRunState s = state(t);
    reap.Pid = pid_t(s.Pid);
    ASSERT_EQ(::kill(pid_t(s.Runner), SIGKILL), 0);

    // The guard is held before it stops the program: the task still runs.
    QProcess second;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Kept") }, std::time(nullptr) + 60, {}, &second),
        0);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), TaskRunner::NotStartedStatus);
    EXPECT_EQ(second.readAllStandardError(),
        "lvtaskrunner: \\Kept: not started: an instance of the task is running\n");
    EXPECT_TRUE(TaskStore::IsRunning(t.Key));

    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(first.readAllStandardError().endsWith(
        "lvtaskrunner: \\Kept: its watcher was killed (Killed); its program was stopped and the run recorded "
        "as stopped\n"));
    EXPECT_FALSE(runs(pid_t(s.Pid)));
    const TaskStore::TRunState after = state(t);
    EXPECT_EQ(after.LastResult, TaskStore::ResultTerminated);
    EXPECT_EQ(after.Pid, 0);
    EXPECT_EQ(after.Runner, 0);
    EXPECT_TRUE(after.Instances.isEmpty());
    EXPECT_FALSE(TaskStore::IsRunning(t.Key));
    EXPECT_EQ(logLines().size(), 1);
    QByteArray text;
    ASSERT_EQ(TaskStore::ReadOutput(t.Key, text), 0);
    EXPECT_TRUE(text.contains("stopped (its watcher ended unexpectedly")) << text.toStdString();
}

// The watcher, its guard and the program are killed at once (SIGKILL to the
// session's processes at a logout): nobody records the run's end. The task
// interface then tells what is known: the run is over, ended before it
// finished, and its end was never recorded; it does not show as running.
TEST_F(TaskRunnerTest, ARunKilledWithItsGuardDoesNotShowAsRunning)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Lost"), started, release, ipIgnoreNew);
    QProcess first;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Lost") }, std::time(nullptr), {}, &first), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started) && state(t).Pid > 0; }, 60000));
    const TaskStore::TRunState s = state(t);
    const pid_t watcher = pid_t(s.Runner);
    // The watcher's children: its guard and the program.
    QList<pid_t> killed { watcher };
    for (const QByteArray& child :
        ReadFileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(watcher)).simplified().split(' '))
        if (child.toInt() > 0)
            killed << child.toInt();
    ASSERT_TRUE(killed.contains(pid_t(s.Pid)));
    ASSERT_GE(killed.size(), 3) << "no guard beside the program";
    for (const pid_t p : killed)
        ::kill(p, SIGKILL);
    ASSERT_TRUE(first.waitForFinished(30000));
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(killed.begin(), killed.end(), [](pid_t P) { return ProcessEnded(P); }); }));
    EXPECT_EQ(state(t).LastResult, TaskStore::ResultRunning) << "the record was written after all";
    TTaskService service;
    service.Connect();
    const auto tasks = service.GetFolder(QStringLiteral("\\"))->GetTasks();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_NE(tasks[0]->State(), TaskStateRunning);
    EXPECT_EQ(tasks[0]->LastTaskResult(), TaskStore::ResultTerminated);
    EXPECT_EQ(tasks[0]->RecordError(), -1);
}

// A queued start whose wait for the lock ends without it (its helper that
// waits in flock is killed) does not run beside the instance that holds the
// lock: it says why and ends.
TEST_F(TaskRunnerTest, AStartWithoutTheLockNeverRuns)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Queued"), started, release, ipQueue);
    QProcess first;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Queued") }, std::time(nullptr), {}, &first), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));

    QProcess second;
    ASSERT_EQ(
        runner({ QStringLiteral("--run"), QStringLiteral("\\Queued") }, std::time(nullptr) + 60, {}, &second),
        0);
    const QString lock = runLockOf(t);
    ASSERT_TRUE(waitFor([&] { return FlockWaiters(lock) == 1; }));
    const pid_t watcher = childOf(pid_t(second.processId()), "lvtaskrunner");
    ASSERT_GT(watcher, 0);
    const pid_t helper = childOf(watcher);
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), EINTR);
    EXPECT_EQ(second.readAllStandardError(),
        "lvtaskrunner: \\Queued: not started: its wait for the instance that runs ended without the lock: "
        "Interrupted system call\n");
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
    ASSERT_TRUE(WriteFileBytes(release, ""));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

// "Stop the existing instance" with two new starts at once: both stop the
// instance that runs; the one that gets the lock next is stopped by the
// other in turn, which runs. None waits out another's whole run. strace
// holds the first instance's watcher at each wait for its program, so both
// new starts find it running.
TEST_F(TaskRunnerTest, StartsAtOnceStopEachHolderInTurn)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Replaced"), started, release, ipStopExisting);
    QProcess first;
    startHeld(first, QStringLiteral("wait4"), QStringLiteral("delay_enter=3000000"),
        { QStringLiteral("--run"), QStringLiteral("\\Replaced") });
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started) && state(t).Pid > 0; }, 60000));
    ASSERT_TRUE(QFile::remove(started));

    QProcess next[2];
    for (QProcess& p : next)
        ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Replaced") }, std::time(nullptr) + 60,
                      {}, &p),
            0);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 128 + SIGTERM);
    // One of the two is stopped, the other runs its program.
    ASSERT_TRUE(waitFor([&] { return next[0].waitForFinished(20) || next[1].waitForFinished(20); }, 60000));
    const int stoppedOne = next[0].state() != QProcess::Running ? 0 : 1;
    QProcess& stopped = next[stoppedOne];
    QProcess& last = next[1 - stoppedOne];
    ASSERT_EQ(stopped.state(), QProcess::NotRunning);
    EXPECT_EQ(stopped.exitCode(), 128 + SIGTERM) << stopped.readAllStandardError().toStdString();
    // The stopped one may have started its program before its stop came:
    // the one that runs is the one recorded with a program.
    const pid_t watcher = childOf(pid_t(last.processId()), "lvtaskrunner");
    ASSERT_TRUE(waitFor([&] { return state(t).Runner == watcher && state(t).Pid > 0; }, 30000));
    EXPECT_EQ(last.state(), QProcess::Running);
    ASSERT_TRUE(WriteFileBytes(release, ""));
    ASSERT_TRUE(last.waitForFinished(30000));
    EXPECT_EQ(last.exitCode(), 0);
    EXPECT_EQ(state(t).LastResult, 0);
}

// A task deleted while one instance runs and another waits in the queue:
// the waiting one runs nothing, the running one writes nothing back, and a
// new task made under the same name meanwhile starts with no run of the old
// one.
TEST_F(TaskRunnerTest, ADeletedTaskRunsAndWritesNothingMore)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    TRelease let { release };
    const auto t = saveWaiting(QStringLiteral("Gone"), started, release, ipQueue);
    QProcess first;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Gone") }, 1000, {}, &first), 0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); }));
    QProcess second;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Gone") }, 2000, {}, &second), 0);
    const QString lock = runLockOf(t);
    ASSERT_TRUE(waitFor([&] { return FlockWaiters(lock) == 1; }));

    ASSERT_EQ(TaskStore::Remove(QStringLiteral("\\"), QStringLiteral("Gone")), 0);
    TTaskDefinition fresh = task(
        { QStringLiteral("--say"), QStringLiteral("new"), QStringLiteral("--exit"), QStringLiteral("3") });
    fresh.Settings->MultipleInstances = ipQueue;
    const auto n = save(QStringLiteral("Gone"), fresh);
    ASSERT_EQ(n.Key, t.Key);
    ASSERT_TRUE(WriteFileBytes(release, ""));

    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(first.readAllStandardError().endsWith(
        "lvtaskrunner: \\Gone: the task was deleted while it ran; its result (exit code 0) is not kept\n"
        "lvtaskrunner: \\Gone: exit code 0\n"));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), ENOENT);
    EXPECT_EQ(second.readAllStandardError(), "lvtaskrunner: \\Gone: not started: the task was deleted\n");
    EXPECT_EQ(logLines().size(), 1);
    TaskStore::TRunState s;
    EXPECT_EQ(TaskStore::ReadState(n.Key, s), ENOENT);
    QByteArray text;
    EXPECT_EQ(TaskStore::ReadOutput(n.Key, text), ENOENT);

    // The new task's own run is all it shows.
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Gone") }, 3000), 3);
    EXPECT_EQ(state(n).LastRun, 3000);
    EXPECT_EQ(state(n).LastResult, 3);
    ASSERT_EQ(TaskStore::ReadOutput(n.Key, text), 0);
    EXPECT_EQ(text.count("=== Run "), 1) << text.toStdString();
}

// Instances side by side: when one ends, the others stay listed; the task
// shows as running while any runs, and a stop from the task list reaches
// every one.
TEST_F(TaskRunnerTest, AStopReachesEveryInstanceSideBySide)
{
    const auto def = [&](int N) {
        TTaskDefinition d = task({ QStringLiteral("--log"), Log, QStringLiteral("--started"),
            Home.file(QStringLiteral("started%1").arg(N)), QStringLiteral("--wait"),
            Home.file(QStringLiteral("release%1").arg(N)) });
        d.Settings->MultipleInstances = ipParallel;
        return d;
    };
    TRelease let[] = { { Home.file(QStringLiteral("release0")) }, { Home.file(QStringLiteral("release1")) },
        { Home.file(QStringLiteral("release2")) } };
    TaskStore::TStoredTask t;
    QProcess runs[3];
    // Each instance waits for a file of its own: the definition changes
    // between the starts.
    for (int i = 0; i < 3; ++i) {
        t = save(QStringLiteral("Side"), def(i));
        ASSERT_EQ(
            runner({ QStringLiteral("--run"), QStringLiteral("\\Side") }, std::time(nullptr), {}, &runs[i]),
            0);
        ASSERT_TRUE(waitFor([&] { return QFile::exists(Home.file(QStringLiteral("started%1").arg(i))); }));
    }
    ASSERT_TRUE(WriteFileBytes(let[0].File, ""));
    ASSERT_TRUE(runs[0].waitForFinished(30000));
    EXPECT_EQ(runs[0].exitCode(), 0);
    const TaskStore::TRunState s = state(t);
    EXPECT_EQ(s.Instances.size(), 2);
    EXPECT_GT(s.Runner, 0);
    EXPECT_GT(s.Pid, 0);

    TTaskService service;
    service.Connect();
    std::shared_ptr<TRegisteredTaskObject> listed;
    for (const auto& each : service.GetFolder(QStringLiteral("\\"))->GetTasks())
        if (each->Name() == u"Side")
            listed = each;
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->State(), TaskStateRunning);
    EXPECT_NO_THROW(listed->Stop());
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runs[i].waitForFinished(30000));
        EXPECT_EQ(runs[i].exitCode(), 128 + SIGTERM);
    }
    EXPECT_EQ(listed->State(), TaskStateReady);
    const TaskStore::TRunState after = state(t);
    EXPECT_EQ(after.LastResult, TaskStore::ResultTerminated);
    EXPECT_TRUE(after.Instances.isEmpty());
    EXPECT_EQ(after.Runner, 0);
    EXPECT_EQ(after.Pid, 0);
}

// --run in a terminal that the watcher cannot open anew for itself (another
// account's, as after runuser in root's terminal; here one locked against
// new opens) and that nobody reads: the run is watched all the same, a stop
// ends it at once, and the reader who comes back gets the echo to its end.
TEST_F(TaskRunnerTest, ATerminalNobodyReadsNeverHoldsTheRun)
{
    const auto t = save(QStringLiteral("Tty"),
        task({ QStringLiteral("--spew"), QStringLiteral("3000000"), QStringLiteral("--sleep"),
            QStringLiteral("60000") }));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    const TOwnedFd masterFd(master);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray name = ::ptsname(master);
    const int slave = ::open(name.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    const TOwnedFd slaveFd(slave);
    // Only a process with the power to pass by file modes may open it anew
    // for writing: the runner gets none.
    ASSERT_EQ(::fchmod(slave, 0400), 0);

    const QByteArray exe = QFile::encodeName(program("lvtaskrunner"));
    const QByteArray now = "LV_TASK_TEST_NOW=" + QByteArray::number(qint64(std::time(nullptr)));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::putenv(const_cast<char*>(now.constData()));
        for (int cap = 0; cap < 64; ++cap)
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        ::execl(exe.constData(), exe.constData(), "--run", "\\Tty", nullptr);
        ::_exit(127);
    }
    struct TReap {
        pid_t Runner;
        std::function<TaskStore::TRunState()> State;
        ~TReap()
        {
            const TaskStore::TRunState s = State();
            if (s.Pid > 0)
                ::kill(-pid_t(s.Pid), SIGKILL);
            if (s.Runner > 0)
                ::kill(pid_t(s.Runner), SIGKILL);
            if (::waitpid(Runner, nullptr, WNOHANG) == 0) {
                ::kill(Runner, SIGKILL);
                ::waitpid(Runner, nullptr, 0);
            }
        }
    } reap { pid, [&] { return state(t); } };
    // The terminal holds all it takes.
    const auto full = [slave] {
        pollfd p { slave, POLLOUT, 0 };
        return ::poll(&p, 1, 0) == 0;
    };
    ASSERT_TRUE(waitFor([&] { return state(t).Pid > 0 && full(); }, 30000));
    const TaskStore::TRunState s = state(t);
    ASSERT_EQ(::kill(pid_t(s.Runner), SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return state(t).LastResult == TaskStore::ResultTerminated; }, 30000));
    EXPECT_FALSE(runs(pid_t(s.Pid)));
    EXPECT_TRUE(waitFor([&] { return !TaskStore::IsRunning(t.Key); }, 30000));

    // The reader comes back.
    QByteArray shown;
    int ws = 0;
    bool ended = false;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(waitFor(
        [&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(master, buf, sizeof buf)) > 0)
                shown.append(buf, n);
            if (!ended)
                ended = ::waitpid(pid, &ws, WNOHANG) == pid;
            return ended && n <= 0;
        },
        30000));
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGTERM);
    // A terminal ends its lines with CR LF.
    shown.replace("\r\n", "\n");
    EXPECT_TRUE(shown.startsWith("line 00000000\nline 00000001\n")) << shown.left(100).toStdString();
    EXPECT_TRUE(shown.endsWith("lvtaskrunner: \\Tty: stopped (a stop, its time limit or battery power)\n"))
        << shown.right(200).toStdString();
}

} // namespace

// A stop of the run ends what the program left in its process group: a
// helper that ignores SIGTERM goes with the program, which ended in time.
TEST_F(TaskRunnerTest, AStopEndsWhatTheProgramLeftInItsGroup)
{
    const QString pidFile = Home.file(QStringLiteral("helper.pid"));
    TTaskDefinition d;
    auto a = std::make_shared<TTaskAction>();
    a->Path = QStringLiteral("/bin/sh");
    a->Arguments = QStringLiteral("-c \"(trap '' TERM; exec sleep 300) & echo $! > '%1'; exec sleep 300\"")
                       .arg(pidFile);
    d.Actions = { a };
    const auto t = save(QStringLiteral("Helper"), d);
    QProcess p;
    ASSERT_EQ(runner({ QStringLiteral("--run"), QStringLiteral("\\Helper") }, std::time(nullptr), {}, &p), 0);
    ASSERT_TRUE(waitFor([&] { return !ReadFileBytes(pidFile).trimmed().isEmpty(); }));
    const qint64 helper = ReadFileBytes(pidFile).trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(state(t).LastResult, TaskStore::ResultTerminated);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(helper); }, 2000)) << "the helper runs on";
    if (!ProcessEnded(helper))
        ::kill(pid_t(helper), SIGKILL);
}
