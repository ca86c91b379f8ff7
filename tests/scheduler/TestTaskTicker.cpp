#include "TaskTicker.h"

#include "TaskTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace TaskTicker;

namespace {

const QString RunnerPath = QStringLiteral("/opt/lorvan safe/bin/lvtaskrunner");

} // namespace

TEST(TaskTicker, WritesTheSystemdUnitsAndAutostartEntry)
{
    TaskHome home;
    ScopedRunnerProgram program(RunnerPath);
    ASSERT_EQ(Install(), 0);

    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/systemd/user/lorvansafe-tasks.timer")))),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Timer]\n"
                       "OnCalendar=minutely\n"
                       "AccuracySec=1s\n"
                       "Persistent=true\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=timers.target\n"));
    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/systemd/user/lorvansafe-tasks.service")))),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Service]\n"
                       "Type=oneshot\n"
                       "ExecStart=\"/opt/lorvan safe/bin/lvtaskrunner\" --tick\n"
                       "KillMode=process\n"));
    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/autostart/lorvansafe-tasks.desktop")))),
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=LorvanSafe scheduled tasks\n"
                       "Comment=Starts the scheduled tasks that wait for the logon\n"
                       "Exec=\"/opt/lorvan safe/bin/lvtaskrunner\" --logon\n"
                       "NoDisplay=true\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(home.CommandLines(),
        QStringList({ QStringLiteral("systemctl --user show-environment"),
            QStringLiteral("systemctl --user daemon-reload"),
            QStringLiteral("systemctl --user enable --now lorvansafe-tasks.timer"),
            QStringLiteral("crontab -l") }));
    EXPECT_EQ(State(), tsActive);
    home.TimerActive = false;
    EXPECT_EQ(State(), tsInactive);

    home.Commands.clear();
    ASSERT_EQ(Remove(), 0);
    EXPECT_FALSE(QFile::exists(TimerFile()));
    EXPECT_FALSE(QFile::exists(ServiceFile()));
    EXPECT_FALSE(QFile::exists(AutostartFile()));
    EXPECT_TRUE(home.CommandLines().contains(
        QStringLiteral("systemctl --user disable --now lorvansafe-tasks.timer")));
    EXPECT_EQ(State(), tsNotInstalled);
}

TEST(TaskTicker, UsesAMarkedCrontabBlockWithoutSystemd)
{
    TaskHome home;
    home.SystemdRuns = false;
    home.HasCrontab = true;
    home.Crontab = QStringLiteral("MAILTO=\"\"\n0 3 * * * /usr/bin/backup-other --quiet\n");
    ScopedRunnerProgram program(QStringLiteral("/opt/it's 100%/lvtaskrunner"));
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(home.Crontab,
        QStringLiteral("MAILTO=\"\"\n"
                       "0 3 * * * /usr/bin/backup-other --quiet\n"
                       "# BEGIN lorvansafe-tasks: scheduled tasks of the LorvanSafe suite\n"
                       "* * * * * '/opt/it'\\''s 100\\%/lvtaskrunner' --tick\n"
                       "# END lorvansafe-tasks\n"));
    EXPECT_FALSE(QFile::exists(TimerFile()));
    EXPECT_EQ(State(), tsActive);

    // Installing again changes nothing; removing keeps the other lines.
    const QString once = home.Crontab;
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(home.Crontab, once);
    ASSERT_EQ(Remove(), 0);
    EXPECT_EQ(home.Crontab, QStringLiteral("MAILTO=\"\"\n0 3 * * * /usr/bin/backup-other --quiet\n"));
    EXPECT_EQ(State(), tsNotInstalled);
}

TEST(TaskTicker, NeverWritesACrontabItCouldNotRead)
{
    TaskHome home;
    home.SystemdRuns = false;
    TaskTicker::ScopedRunner failing([&home](const QString& Program, const QStringList& Args,
                                         const QByteArray& Input, QByteArray*, QByteArray* Errors) {
        home.Commands.append({ Program, Args, Input });
        if (Errors)
            *Errors = "crontab: cannot open spool file: permission denied\n";
        return 1;
    });
    ScopedRunnerProgram program(RunnerPath);
    EXPECT_NE(Install(), 0);
    for (const auto& c : home.Commands)
        EXPECT_NE(c.Args, QStringList { QStringLiteral("-") });
}

TEST(TaskTicker, RefusesPathsNoUnitCanHold)
{
    EXPECT_EQ(ServiceText(QStringLiteral("/opt/a\nExecStartPost=/bin/evil")), QString());
    EXPECT_EQ(CrontabBlock(QStringLiteral("relative/lvtaskrunner")), QString());
    EXPECT_EQ(ServiceText(QStringLiteral("/opt/$HOME/%h/a\"b\\c")),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Service]\n"
                       "Type=oneshot\n"
                       "ExecStart=\"/opt/$$HOME/%%h/a\\\"b\\\\c\" --tick\n"
                       "KillMode=process\n"));
    TaskHome home;
    ScopedRunnerProgram program(QStringLiteral("/opt/a\nb"));
    EXPECT_EQ(Install(), EINVAL);
    EXPECT_TRUE(home.Commands.isEmpty());
}
