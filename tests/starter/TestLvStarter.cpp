// The program itself, started as a scheduled task starts it: a batch run
// that reads its settings, runs the named groups and appends its log.
#include "StarterGroups.h"

#include "IniFileUtils.h"
#include "StarterTestSupport.h"

#include <QCoreApplication>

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
