#pragma once
// A temporary home for task tests: the task store, its run state, the
// systemd user folder, the crontab and the autostart folder all live below
// it, and every ticker command is recorded by a fake instead of reaching the
// machine.
#include "TaskTicker.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    {
    }
    QString path() const { return FHome.path(); }
    QString file(const QString& Relative) const { return FHome.file(Relative); }

    // What the fake answers: whether a user manager runs, and the crontab.
    bool SystemdRuns = true;
    bool TimerActive = true;
    QString Crontab;
    bool HasCrontab = false;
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

    TempHome FHome;
    ScopedEnv FState;
    TaskTicker::ScopedRunner FRunner;
};
