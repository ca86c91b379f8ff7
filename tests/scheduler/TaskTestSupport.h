#pragma once
// A temporary home for task tests: the task store, its run state, the
// systemd user folder, the crontab and the autostart folder all live below
// it, and every ticker command is recorded by a fake instead of reaching the
// machine.
#include "TaskDefinition.h"
#include "TaskStore.h"
#include "TaskTicker.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>

struct TRecordedCommand {
    QString Program;
    QStringList Args;
    QByteArray Input;
};

class TaskHome {
public:
    TaskHome()
        : FState("XDG_STATE_HOME", FHome.file(QStringLiteral("state")))
        , FRunner([this](const QString& Program, const QStringList& Args, const QByteArray& Input,
                      QByteArray* Output, QByteArray* Errors) {
            Commands.append({ Program, Args, Input });
            return answer(Program, Args, Input, Output, Errors);
        })
        , FSystem(FHome.file(QStringLiteral("system")))
    {
        SetCronDaemon(true);
    }
    QString path() const { return FHome.path(); }
    QString file(const QString& Relative) const { return FHome.file(Relative); }

    // The process table the ticker reads (below "system" in the home): a
    // cron daemon runs in it, or none does.
    void SetCronDaemon(bool Runs)
    {
        const QString proc = FHome.file(QStringLiteral("system/proc/4242"));
        if (!Runs) {
            QDir(proc).removeRecursively();
            return;
        }
        QDir().mkpath(proc);
        EXPECT_TRUE(WriteFileBytes(proc + QStringLiteral("/stat"), "4242 (cron) S 1 4242 4242 0 -1\n"));
    }

    // What the fake answers: whether a user manager runs, and the crontab.
    bool SystemdRuns = true;
    bool TimerActive = true;
    QString Crontab;
    bool HasCrontab = false;
    // Whether there is a crontab program at all (cron installed).
    bool CronInstalled = true;
    // logind: whether it answers, whether the user lingers, and whether it
    // lets the user turn lingering on.
    bool LogindRuns = true;
    bool Lingering = false;
    bool LingerAllowed = true;
    QList<TRecordedCommand> Commands;

    QStringList CommandLines() const
    {
        QStringList r;
        for (const auto& c : Commands)
            r << (QStringList { c.Program } + c.Args).join(u' ');
        return r;
    }

private:
    int answer(const QString& Program, const QStringList& Args, const QByteArray& Input, QByteArray* Output,
        QByteArray* Errors)
    {
        if (Program == u"systemctl") {
            if (!SystemdRuns)
                return 1;
            if (Args.contains(QStringLiteral("is-active")))
                return TimerActive ? 0 : 3;
            return 0;
        }
        if (Program == u"crontab" && !CronInstalled)
            return -1;
        if (Program == u"loginctl")
            return logind(Args, Output, Errors);
        if (Program == u"crontab" && Args == QStringList { QStringLiteral("-l") }) {
            if (!HasCrontab) {
                if (Errors)
                    *Errors = "no crontab for tester\n";
                return 1;
            }
            if (Output)
                *Output = Crontab.toUtf8();
            return 0;
        }
        if (Program == u"crontab" && Args == QStringList { QStringLiteral("-") }) {
            Crontab = QString::fromUtf8(Input);
            HasCrontab = true;
            return 0;
        }
        return -1;
    }

    int logind(const QStringList& Args, QByteArray* Output, QByteArray* Errors)
    {
        if (!LogindRuns) {
            if (Errors)
                *Errors = "Failed to connect to bus: No such file or directory\n";
            return 1;
        }
        if (Args.value(0) == u"show-user" && Args.contains(QStringLiteral("--property=Linger"))) {
            if (Output)
                *Output = Lingering ? "yes\n" : "no\n";
            return 0;
        }
        if (Args.contains(QStringLiteral("disable-linger"))) {
            Lingering = false;
            return 0;
        }
        if (Args.contains(QStringLiteral("enable-linger"))) {
            if (!LingerAllowed) {
                if (Errors)
                    *Errors = "Could not enable linger: Access denied\n";
                return 1;
            }
            Lingering = true;
            return 0;
        }
        return 1;
    }

    TempHome FHome;
    ScopedEnv FState;
    TaskTicker::ScopedRunner FRunner;
    TaskTicker::ScopedSystemRoot FSystem;
};

// A definition as the programs leave one: made by tester for host\tester,
// starting Program with Args in /srv, with a trigger of each of the kinds
// from 1 March 2024 08:00, and free of the machine's power supply, so that
// the tests' runs do not depend on it.
inline TTaskDefinition TestTaskDefinition(
    const QString& Program, const QString& Args, std::initializer_list<int> Triggers)
{
    TTaskDefinition d;
    d.RegistrationInfo->Author = QStringLiteral("tester");
    d.RegistrationInfo->Description = QStringLiteral("This task was created by Lorvan Safekeep");
    d.Principal->UserId = QStringLiteral("host\\tester");
    d.Settings->DisallowStartIfOnBatteries = VariantFalse;
    d.Settings->StopIfGoingOnBatteries = VariantFalse;
    auto a = std::make_shared<TTaskAction>();
    a->Path = Program;
    a->Arguments = Args;
    a->WorkingDirectory = QStringLiteral("/srv");
    d.Actions << a;
    for (int type : Triggers) {
        auto t = std::make_shared<TTaskTrigger>();
        t->Type = type;
        t->StartBoundary = QStringLiteral("2024-03-01T08:00:00");
        d.Triggers << t;
    }
    return d;
}

// Stores Def under Name in the root folder.
inline TaskStore::TStoredTask SaveTestTask(const QString& Name, const TTaskDefinition& Def)
{
    TaskStore::TStoredTask stored;
    EXPECT_EQ(TaskStore::Save(QStringLiteral("\\"), Name, TaskXml::Write(Def), &stored), 0);
    return stored;
}

// Runs the stored task Name of the root folder as a user's check does,
// through `lvtaskrunner --run '\Name'`, which waits for its end and ends
// with the task's status (the runner beside the test program watches the
// start itself). A task made through a
// wizard in a test names the test program, which stands in for the program
// whose window made it; Program, when given, is put in its place first, so
// that the real program runs with the task's arguments and folder. Returns
// the task's last result; the runner's own output goes to RunnerOutput.
inline std::int32_t RunStoredTask(const QString& Name, const QString& Program = QString(),
    QByteArray* RunnerOutput = nullptr)
{
    TaskStore::TStoredTask stored;
    if (TaskStore::Find(QStringLiteral("\\"), Name, stored) != 0) {
        ADD_FAILURE() << "no task " << Name.toStdString();
        return -1;
    }
    if (!Program.isEmpty()) {
        QString xml;
        TTaskDefinition def;
        EXPECT_EQ(TaskStore::Load(stored, xml), 0);
        EXPECT_TRUE(TaskXml::Read(xml, def));
        if (def.Actions.isEmpty())
            return -1;
        EXPECT_EQ(def.Actions[0]->Path, QCoreApplication::applicationFilePath());
        def.Actions[0]->Path = Program;
        EXPECT_EQ(TaskStore::Save(QStringLiteral("\\"), Name, TaskXml::Write(def)), 0);
    }
    // No battery in sight: the task's power condition holds on any machine.
    const QString power = QDir::home().filePath(QStringLiteral("no-power-supply"));
    QDir().mkpath(power);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LV_TASK_TEST_FOREGROUND"), QStringLiteral("1"));
    env.insert(QStringLiteral("LV_TASK_TEST_POWER"), power);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvtaskrunner"),
        { QStringLiteral("--run"), u'\\' + Name });
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        ADD_FAILURE() << "lvtaskrunner did not run";
        return -1;
    }
    const QByteArray output = p.readAll();
    if (RunnerOutput)
        *RunnerOutput = output;
    TaskStore::TRunState s;
    TaskStore::ReadState(stored.Key, s);
    // The runner ends with the task's status.
    if (s.LastResult >= 0 && s.LastResult < 256) {
        EXPECT_EQ(p.exitCode(), s.LastResult) << output.toStdString();
    }
    return s.LastResult;
}
