// The program itself, started as a scheduled task starts it: a batch run
// that reads its settings, runs the named groups and appends its log.
#include "StarterGroups.h"

#include "IniFileUtils.h"
#include "MailData.h"
#include "SmtpTestServer.h"
#include "StarterTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <unistd.h>

TEST_F(StarterTest, ProgramRunsGroupsUnattendedAndWritesItsLog)
{
    TStarterSettings s;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("backup");
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    s.Groups << g;
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Settings + QStringLiteral("/LvStarter.ini"), true);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }
    ScopedEnv batch("LV_TASK_LOGON", QStringLiteral("batch"));
    QByteArray out;
    const int code = RunTool(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
        { QStringLiteral("Nightly"), QStringLiteral("Monthly"), QStringLiteral("-force"),
            QStringLiteral("-logmode:1"), QStringLiteral("-prompt") },
        QString(), &out);
    // A group left out and an unknown one: the run failed, the command line
    // was wrong.
    EXPECT_EQ(code, 2) << out.toStdString();
    const QStringList lines = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")))
                                  .split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 9) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("LvStarter - 64-bit (Version 4.4.0.0)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  ==> Start: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("  ==> The end-action prompt was not shown")));
    EXPECT_EQ(lines[3], QStringLiteral("  ->  Backup group: Nightly - User name: backup"));
    // Nobody can type the password of a prompting group in a batch run.
    EXPECT_TRUE(
        lines[4].startsWith(QStringLiteral("  *** The password for user \"backup\" must be entered")));
    EXPECT_EQ(lines[5], QStringLiteral("  *** Unknown group: Monthly"));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("  ==> End: ")));
    EXPECT_TRUE(lines[7].isEmpty() && lines[8].isEmpty());
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    // The reasons stand on the standard error too, where the task runner
    // keeps them with the task: each error of the log with its group, then
    // the status.
    const QStringList said = QString::fromLocal8Bit(out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 3) << out.toStdString();
    EXPECT_TRUE(
        said[0].startsWith(QStringLiteral("LvStarter: The password for user \"backup\" must be entered")))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith(QStringLiteral(" (Backup group: Nightly - User name: backup)")))
        << said[0].toStdString();
    EXPECT_EQ(said[1], QStringLiteral("LvStarter: Unknown group: Monthly"));
    EXPECT_EQ(said[2], QStringLiteral("LvStarter: exit status 2: unusable command line or settings"));
}

// A stop of LvStarter through its own number (a kill, the task runner's
// stop of its run, a closed terminal) while it waits for a group's two
// backups under another account, which run in sessions of their own that
// no stop of LvStarter's process group reaches: it stops them, logs and
// mails that the run was stopped and ends with the signal's status.
TEST_F(StarterTest, AStopOfTheProgramStopsTheBackupsOfAnotherAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a group's run logs on with a password the test must know: only root can make an "
                        "account with one (the stop itself is tested with the run's own processes in "
                        "StarterStartTest.AStopEndsTheBackupsAndIsLoggedAndMailed)";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    // Held while they run: they would end by themselves only long after
    // the test.
    StandIn.SetDelay(120000);
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    TStarterSettings s;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = account.Name;
    g.Pwd = account.Password;
    g.PwdPrompt = false;
    g.ParProc = true;
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    g.AddTask(Task(QStringLiteral("b.buj")), true);
    s.Groups << g;
    s.MailData.SMTP = QStringLiteral("127.0.0.1");
    s.MailData.Port = server.Port();
    s.MailData.Sender = QStringLiteral("backup@example.org");
    s.MailData.Recipients = QStringLiteral("admin@example.org");
    s.MailData.Enabled = true;
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Settings + QStringLiteral("/LvStarter.ini"), true);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }

    for (const int sig : { SIGTERM, SIGHUP }) {
        SCOPED_TRACE(sig);
        StandIn.ClearCalls();
        ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        const qsizetype mailed = server.Mails().size();
        QProcess p;
        p.setProcessEnvironment(
            EnvironmentWithoutDisplay({ { QStringLiteral("LV_TASK_LOGON"), QStringLiteral("batch") } }));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
            { QStringLiteral("Nightly"), QStringLiteral("-force"), QStringLiteral("-logmode:1"),
                QStringLiteral("-end:shutdown") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(2));
        QList<qint64> backups;
        for (const TStandInCall& c : StandIn.Calls()) {
            EXPECT_EQ(c.Uid, qint64(account.Account.Uid));
            EXPECT_EQ(c.Sid, c.Pid);
            backups << c.Pid;
        }
        ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0);
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backups[0]) && ProcessEnded(backups[1]); }, 10000))
            << "a backup runs on";
        // It may have ended while the test waited for the backups.
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + sig);
        const QString stopped = QStringLiteral(
            "The run was stopped by signal %1: the backups it waited for were stopped, no further group was "
            "started and no end action follows")
                                    .arg(sig);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("LvStarter: ") + stopped)) << err.toStdString();
        const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("  *** ") + stopped)) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("shut down"))) << log.toStdString();
        ASSERT_EQ(server.Mails().size(), mailed + 1);
        const TReceivedMail mail = server.Mails().last();
        EXPECT_TRUE(QString::fromUtf8(mail.Payload(mail.Parts().size() - 1)).contains(stopped));
    }
}
