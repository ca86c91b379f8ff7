// The program itself, started as a scheduled task starts it: a batch run
// that reads its settings, runs the named groups and appends its log.
#include "StarterGroups.h"

#include "IniFileUtils.h"
#include "MailData.h"
#include "SilentNameServer.h"
#include "SmtpTestServer.h"
#include "StarterTestSupport.h"
#include "TaskDefinition.h"
#include "TaskStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Writes S as LvStarter.ini in SettingsDir.
void WriteSettings(const QString& SettingsDir, TStarterSettings& S)
{
    const auto ini = TUnicodeIniFile::CreateForWrite(SettingsDir + QStringLiteral("/LvStarter.ini"), true);
    WriteStarterSettings(*ini, S);
    ini->UpdateFile();
}

// Writes S, its report mailed to Host:Port, as LvStarter.ini in SettingsDir.
void WriteSettingsMailedTo(const QString& SettingsDir, TStarterSettings S, const QString& Host, int Port)
{
    S.MailData.SMTP = Host;
    S.MailData.Port = Port;
    S.MailData.Sender = QStringLiteral("backup@example.org");
    S.MailData.Recipients = QStringLiteral("admin@example.org");
    S.MailData.Enabled = true;
    WriteSettings(SettingsDir, S);
}

// The lines of a log that one run wrote, without the run's mark, which
// every line but the empty ones bears.
QStringList RunLines(const QByteArray& Log)
{
    QStringList lines = QString::fromUtf8(Log).split(QStringLiteral("\r\n"));
    const QString mark
        = QRegularExpression(QStringLiteral("^\\[[0-9]+\\] ")).match(lines.value(0)).captured();
    EXPECT_FALSE(mark.isEmpty()) << Log.toStdString();
    for (QString& line : lines) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.startsWith(mark)) << line.toStdString();
        line.remove(0, mark.size());
    }
    return lines;
}

// The group "Nightly" with the one backup TaskFile, run as Account with
// its password stored, so a batch run logs on without asking.
TTaskProperties AccountGroup(const TThrowawayAccount& Account, const QString& TaskFile)
{
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = Account.Name;
    g.Pwd = Account.Password;
    g.PwdPrompt = false;
    g.AddTask(TaskFile, true);
    return g;
}

} // namespace

TEST_F(StarterTest, ProgramRunsGroupsUnattendedAndWritesItsLog)
{
    TStarterSettings s;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("backup");
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    s.Groups << g;
    WriteSettings(Settings, s);
    ScopedEnv batch("LV_TASK_LOGON", QStringLiteral("batch"));
    QByteArray out;
    const int code = RunTool(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
        { QStringLiteral("Nightly"), QStringLiteral("Monthly"), QStringLiteral("-force"),
            QStringLiteral("-logmode:1"), QStringLiteral("-prompt") },
        QString(), &out);
    // A group left out and an unknown one: the run failed, the command line
    // was wrong.
    EXPECT_EQ(code, 2) << out.toStdString();
    const QStringList lines = RunLines(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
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

// A home whose name holds a byte that is not UTF-8 is that home, byte for
// byte: the group is found in its settings and the log written beside them,
// not "Unknown group" from a look-alike folder with U+FFFD in its name.
TEST_F(StarterTest, AHomeWithAByteThatIsNotUtf8IsTheHomeItself)
{
    TStarterSettings s;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("backup");
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    s.Groups << g;
    WriteSettings(Settings, s);
    const QByteArray home = QFile::encodeName(Home.path()) + "/caf\xE9 home";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    ASSERT_EQ(::rename(QFile::encodeName(Home.path() + QStringLiteral("/.config")).constData(),
                  (home + "/.config").constData()),
        0);
    QByteArray err;
    RunProgramBytesWithoutDisplay(QStringLiteral("LvStarter"), { "Nightly", "-force", "-logmode:1" },
        { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "LV_TASK_LOGON=batch" }, &err);
    EXPECT_FALSE(err.contains("Unknown group")) << err.toStdString();
    // The batch run cannot type the group's password: that, not an unknown
    // group, is its error, logged in the home's own settings folder.
    EXPECT_TRUE(err.contains("The password for user \"backup\" must be entered")) << err.toStdString();
    // Read by the bytes of its name: the toolkit's files would look for the
    // look-alike.
    std::ifstream in((home + "/.config/LorvanSafe6/LvStarter.log").constData(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Backup group: Nightly"), std::string::npos) << log;
    struct stat st { };
    // The run's mark in the log is held by a lock on a file beside it.
    EXPECT_EQ(::stat((home + "/.config/LorvanSafe6/.LvStarter.log.marks").constData(), &st), 0);
    EXPECT_NE(::stat((QFile::encodeName(Home.path()) + "/caf\xEF\xBF\xBD home").constData(), &st), 0);
    // Under a name the temporary folder's removal can reach.
    ::rename(home.constData(), (QFile::encodeName(Home.path()) + "/odd-home").constData());
}

// Root runs a group as another account whose home, and the settings folder
// (-ini:), the backup task and the log folder (-logdir:) of the run, lie in
// folders named with a byte that is not UTF-8 (E9, a Latin-1 "é"): the
// backup under that account gets every path and HOME byte for byte, as a
// run as that account itself gives them, not a look-alike with U+FFFD in
// place of the byte (which it would not find).
TEST_F(StarterTest, AnotherAccountsBackupGetsPathsAndHomeByteForByte)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root starts a program as another account, and only root can make an account "
                        "whose password the test knows";
    TThrowawayAccount account(false, QString(), "caf\xE9 home");
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    const QByteArray odd = EncodeFileName(Home.path()) + "/caf\xE9";
    // Under a name the temporary folder's removal can reach.
    const auto away
        = qScopeGuard([&] { ::rename(odd.constData(), (EncodeFileName(Home.path()) + "/odd").constData()); });
    const QByteArray task = odd + "/tasks/a.buj";
    ASSERT_TRUE(WriteFileBytes(DecodeFileName(task), "[Global]\r\n"));
    ASSERT_TRUE(MakeDirPath(DecodeFileName(odd + "/logs")));
    TStarterSettings s;
    TTaskProperties g = AccountGroup(account, DecodeFileName(task));
    g.AltLogDir = DecodeFileName(odd + "/logs");
    s.Groups << g;
    ASSERT_TRUE(MakeDirPath(DecodeFileName(odd + "/settings")));
    WriteSettings(DecodeFileName(odd + "/settings"), s);

    QByteArray err;
    EXPECT_EQ(RunProgramBytesWithoutDisplay(QStringLiteral("LvStarter"),
                  { "Nightly", "-force", "-logmode:1", "-ini:" + odd + "/settings/" },
                  { "LV_TASK_LOGON=batch" }, &err),
        0)
        << err.toStdString();
    ASSERT_EQ(StandIn.Calls().size(), 1) << err.toStdString();
    const TStandInCall c = StandIn.Calls().first();
    EXPECT_EQ(c.Uid, qint64(account.Account.Uid));
    EXPECT_EQ(c.EnvBytes.value("HOME"), EncodeFileName(account.Home));
    for (const QByteArray& arg : { "-ini:" + odd + "/settings/", "-logdir:" + odd + "/logs", task })
        EXPECT_TRUE(c.ArgBytes.contains(arg))
            << arg.toStdString() << " not in " << c.ArgBytes.join(' ').toStdString();
    for (const QByteArray& arg : c.ArgBytes)
        EXPECT_FALSE(arg.contains("\xEF\xBF\xBD")) << arg.toStdString();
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
    TTaskProperties g = AccountGroup(account, Task(QStringLiteral("a.buj")));
    g.ParProc = true;
    g.AddTask(Task(QStringLiteral("b.buj")), true);
    s.Groups << g;
    WriteSettingsMailedTo(Settings, s, QStringLiteral("127.0.0.1"), server.Port());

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

namespace {

// The settings of a group "Nightly" that fails at once in a batch run (it
// prompts for its password) and mails its report to Host:Port.
void WriteFailingGroupMailedTo(const QString& SettingsDir, const QString& Host, int Port)
{
    TStarterSettings s;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("backup");
    g.AddTask(QStringLiteral("/nowhere/a.buj"), true);
    s.Groups << g;
    WriteSettingsMailedTo(SettingsDir, s, Host, Port);
}

QProcessEnvironment BatchEnvironment(const QMap<QString, QString>& More = {})
{
    QMap<QString, QString> changes = More;
    changes.insert(QStringLiteral("LV_TASK_LOGON"), QStringLiteral("batch"));
    return EnvironmentWithoutDisplay(changes);
}

} // namespace

// Two runs at once write one log: their blocks and the lines each adds
// after its mail come as they come, and each line says whose it is.
// Two runs at once, in one pid namespace and each in one of its own, where
// both are process 1: every line bears its run's mark, and no two running
// runs have the same.
TEST_F(StarterTest, TwoRunsInOneLogTellTheirLinesApart)
{
    TScriptedSmtpOptions o;
    o.Delay = 0.3;
    o.Refuse = { { QStringLiteral("mail"), QStringLiteral("550 5.7.1 Not from you") } };
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    WriteFailingGroupMailedTo(Settings, QStringLiteral("127.0.0.1"), server.Port());
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter");
    const QStringList params { QStringLiteral("Nightly"), QStringLiteral("-force"),
        QStringLiteral("-logmode:1") };
    const QString namespaceMissing = PidNamespaceMissing();
    for (const bool ownNamespaces : { false, true }) {
        SCOPED_TRACE(ownNamespaces ? "each run in a pid namespace of its own" : "one pid namespace");
        if (ownNamespaces && !namespaceMissing.isEmpty()) {
            std::printf("skipped: %s\n", qPrintable(namespaceMissing));
            continue;
        }
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        const QStringList command
            = ownNamespaces ? InOwnPidNamespace(program, params) : QStringList { program } + params;
        QProcess runs[2];
        QList<qint64> pids;
        for (QProcess& p : runs) {
            p.setProcessEnvironment(BatchEnvironment());
            p.start(command.first(), command.mid(1));
            ASSERT_TRUE(p.waitForStarted(10000));
            pids << p.processId();
        }
        for (QProcess& p : runs) {
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
        }
        const QStringList lines
            = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")))
                  .split(QStringLiteral("\r\n"));
        QMap<QString, QStringList> of;
        for (const QString& line : lines) {
            if (line.isEmpty())
                continue;
            const QString mark = QRegularExpression(QStringLiteral("^\\[[0-9]+\\] ")).match(line).captured();
            ASSERT_FALSE(mark.isEmpty()) << "a line of no run: " << line.toStdString();
            of[mark] << line.mid(mark.size());
        }
        ASSERT_EQ(of.size(), 2) << QStringList(of.keys()).join(u' ').toStdString();
        // In one namespace each run's mark is its process number.
        if (!ownNamespaces) {
            for (const qint64 pid : pids)
                EXPECT_TRUE(of.contains(QStringLiteral("[%1] ").arg(pid))) << pid;
        }
        for (const QStringList& run : of) {
            ASSERT_EQ(run.size(), 6) << run.join(u'\n').toStdString();
            EXPECT_TRUE(run[0].startsWith(QStringLiteral("LvStarter - ")));
            EXPECT_EQ(run[2], QStringLiteral("  ->  Backup group: Nightly - User name: backup"));
            EXPECT_TRUE(
                run[3].startsWith(QStringLiteral("  *** The password for user \"backup\" must be entered")));
            EXPECT_TRUE(run[4].startsWith(QStringLiteral("  ==> End: ")));
            EXPECT_EQ(run[5],
                QStringLiteral(
                    "  *** The error report could not be mailed: The mail server refused the mail (MAIL "
                    "FROM: 550 5.7.1 Not from you)"));
        }
    }
}

// A stop while the report's name lookup waits for a name server that never
// answers ends the mail at once; the log says so and what became of it.
TEST_F(StarterTest, AStopDuringANameLookupThatNeverAnswersEndsTheMail)
{
    TSilentNameServer dns;
    if (::geteuid() != 0)
        GTEST_SKIP() << dns.Error().toStdString();
    ASSERT_TRUE(dns.Ready()) << dns.Error().toStdString();
    WriteFailingGroupMailedTo(Settings, QStringLiteral("mail.never-answers.example"), 25);
    QProcess p;
    // The system's resolver alone would wait a minute.
    p.setProcessEnvironment(
        BatchEnvironment({ { QStringLiteral("RES_OPTIONS"), QStringLiteral("timeout:30 attempts:2") } }));
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
        { QStringLiteral("Nightly"), QStringLiteral("-force"), QStringLiteral("-logmode:1") });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(dns.Asked(30000)) << "no name lookup";
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QString& line :
        { QStringLiteral("The run was stopped by signal 15 while the error report was mailed"),
            QStringLiteral(
                "The error report could not be mailed: Sending the mail was stopped (name lookup)") }) {
        EXPECT_TRUE(log.contains(QStringLiteral("  *** ") + line)) << log.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("LvStarter: ") + line)) << err.toStdString();
    }
    EXPECT_FALSE(err.contains(QStringLiteral("did not end within"))) << err.toStdString();
}

// The report of a stopped run goes out; a second signal during it ends it,
// and without one it ends in time for its fate to reach the log before the
// program's end after the first signal.
TEST_F(StarterTest, TheMailOfAStoppedRunHearsASecondSignalAndEndsInTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a group's run logs on with a password the test must know: only root can make an "
                        "account with one";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    StandIn.SetDelay(120000);
    // Three seconds a reply: the mail would take some twenty.
    TScriptedSmtpOptions o;
    o.Delay = 3;
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    TStarterSettings s;
    s.Groups << AccountGroup(account, Task(QStringLiteral("a.buj")));
    WriteSettingsMailedTo(Settings, s, QStringLiteral("127.0.0.1"), server.Port());
    for (const bool second : { true, false }) {
        SCOPED_TRACE(second ? "second signal" : "one signal");
        StandIn.ClearCalls();
        ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        const int connections = server.Connections();
        QProcess p;
        p.setProcessEnvironment(BatchEnvironment());
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
            { QStringLiteral("Nightly"), QStringLiteral("-force"), QStringLiteral("-logmode:1") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1));
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        if (second) {
            ASSERT_TRUE(WaitUntil([&] { return server.Connections() > connections; }, 10000));
            ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
        EXPECT_EQ(server.Mails(), 0);
        const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("  *** The run was stopped by signal 15: ")))
            << log.toStdString();
        const QString fate = QStringLiteral("  *** The error report could not be mailed: ")
            + (second ? QStringLiteral("Sending the mail was stopped (")
                      : QStringLiteral("The mail could not be sent within "));
        EXPECT_TRUE(log.contains(fate)) << log.toStdString();
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_FALSE(err.contains(QStringLiteral("did not end within"))) << err.toStdString();
    }
}

namespace {

// LvStarter run by the task runner, as the stored task of a group runs it.
class StarterTaskStopTest : public StarterTest {
protected:
    void SetUp() override { ASSERT_EQ(TaskStore::Prepare(), 0); }

    // The task "\Nightly": LvStarter runs the group unattended; Limit is its
    // time limit ('' none).
    void SaveTask(const QString& Limit)
    {
        TTaskDefinition d;
        d.Settings->DisallowStartIfOnBatteries = VariantFalse;
        d.Settings->StopIfGoingOnBatteries = VariantFalse;
        d.Settings->ExecutionTimeLimit = Limit;
        auto a = std::make_shared<TTaskAction>();
        a->Path = QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter");
        a->Arguments = QStringLiteral("Nightly -force -logmode:1");
        a->WorkingDirectory = Home.path();
        d.Actions << a;
        ASSERT_EQ(TaskStore::Save(QStringLiteral("\\"), QStringLiteral("Nightly"), TaskXml::Write(d)), 0);
    }
};

} // namespace

// The task runner stops LvStarter while it waits for a backup that runs
// long: through the stop of the waiting `lvtaskrunner --run` and through the
// task's time limit. LvStarter gets the time it gives itself after a
// signal: it stops the backup (one that ends on SIGTERM, one that ignores
// it and is killed after its grace), logs the stop, mails the report to a
// server that takes its time with every reply, logs the mail's fate and
// ends with 128 + the signal.
TEST_F(StarterTaskStopTest, TheRunnersStopLeavesLvStarterItsOwnBoundForTheStopAndTheMail)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a group's run logs on with a password the test must know: only root can make an "
                        "account with one";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    StandIn.SetDelay(120000);
    TStarterSettings s;
    s.Groups << AccountGroup(account, Task(QStringLiteral("a.buj")));
    struct TCase {
        const char* Name;
        bool IgnoreTerm;
        bool TimeLimit;
        // Seconds before every reply: some six replies take 6 s at 1 s,
        // beyond the runner's old grace of 5 s; after the 3 s a backup that
        // ignores the stop is given, half of that.
        double Delay;
    };
    const TCase cases[] = {
        { "runner stopped, backup ends on SIGTERM", false, false, 1.0 },
        { "runner stopped, backup ignores SIGTERM", true, false, 0.5 },
        { "time limit, backup ends on SIGTERM", false, true, 1.0 },
        { "time limit, backup ignores SIGTERM", true, true, 0.5 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedSmtpOptions o;
        o.Delay = c.Delay;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        WriteSettingsMailedTo(Settings, s, QStringLiteral("127.0.0.1"), server.Port());
        SaveTask(c.TimeLimit ? QStringLiteral("PT4S") : QString());
        StandIn.ClearCalls();
        StandIn.SetIgnoreTerm(c.IgnoreTerm);
        ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));

        QProcess runner;
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
        runner.setProcessEnvironment(env);
        runner.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvtaskrunner"),
            { QStringLiteral("--run"), QStringLiteral("\\Nightly") });
        ASSERT_TRUE(runner.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1))
            << runner.readAllStandardError().toStdString()
            << ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")).toStdString();
        const qint64 backup = StandIn.Calls().value(0).Pid;
        if (!c.TimeLimit)
            runner.terminate();
        ASSERT_TRUE(runner.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(runner.readAllStandardError());
        if (!c.TimeLimit) {
            EXPECT_EQ(runner.exitCode(), 128 + SIGTERM) << err.toStdString();
        }
        EXPECT_TRUE(ProcessEnded(backup)) << "the backup runs on";
        // LvStarter's own end, as it says it.
        EXPECT_TRUE(err.contains(QStringLiteral("LvStarter: exit status 143: ended by signal 15")))
            << err.toStdString();
        const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("  *** The run was stopped by signal 15: ")))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("could not be mailed"))) << log.toStdString();
        EXPECT_EQ(server.Mails(), 1) << server.Transcript().toStdString();
        TaskStore::TStoredTask t;
        ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Nightly"), t), 0);
        TaskStore::TRunState st;
        TaskStore::ReadState(t.Key, st);
        EXPECT_EQ(st.LastResult, TaskStore::ResultTerminated);
    }
}

// The display ends (the session ended: a logout) while LvStarter's window
// runs a group, on X and on Wayland: a stop as the session's SIGHUP is.
// The backup is stopped, the log has the stop line and the run's end, the
// report is mailed and the program ends with 128 + 1, instead of the
// toolkit's exit in the middle of the run. A logout's SIGTERM with the
// display's end keeps its status and still stops a backup that ignores it.
TEST_F(StarterTest, ALostDisplayStopsTheWindowsRunAsAHangupDoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a group's run logs on with a password the test must know: only root can make an "
                        "account with one";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    StandIn.SetDelay(120000);
    TStarterSettings s;
    s.Groups << AccountGroup(account, Task(QStringLiteral("a.buj")));
    QStringList skipped;
    for (const TDisplayEnd& c : DisplayEnds()) {
        SCOPED_TRACE(c.Name);
        TSessionDisplay display(c.Display);
        if (!display.Ready(QLatin1String(c.Name), skipped))
            continue;
        TSmtpTestServer server;
        ASSERT_TRUE(server.Start()) << server.Error().toStdString();
        WriteSettingsMailedTo(Settings, s, QStringLiteral("127.0.0.1"), server.Port());
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        StandIn.ClearCalls();
        // With the SIGTERM, a backup that ignores it.
        StandIn.SetIgnoreTerm(c.Signal != 0);
        ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
        QMap<QString, QString> changes = display.Environment();
        // The toolkit's D-Bus library keeps memory until the process ends on
        // a real display: not ours, and the leak check would change the status.
        changes.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(changes));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
            { QStringLiteral("Nightly"), QStringLiteral("-force"), QStringLiteral("-logmode:1") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1)) << p.readAllStandardError().toStdString();
        const qint64 backup = StandIn.Calls().value(0).Pid;
        // The window shows the run for a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.Signal != 0) {
            ASSERT_TRUE(SendSignalTaken(p.processId(), c.Signal));
        }
        display.Kill();
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        const int signal = c.Signal != 0 ? c.Signal : SIGHUP;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + signal) << err.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000)) << "the backup runs on";
        const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("  *** The run was stopped by signal %1: ").arg(signal)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("  ==> End: "))) << log.toStdString();
        EXPECT_EQ(server.Mails().size(), 1) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("connection broke"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("did not end within"))) << err.toStdString();
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// The terminal closes under a run whose standard error went to a "| tee"
// (the session's SIGHUP, the pipe's reader gone): the run stops as a
// hangup stops it, its lines to the standard error go nowhere, and it ends
// with 128 + 1, its log whole, instead of dying of the broken pipe.
TEST_F(StarterTest, AHangupWithNobodyReadingTheStandardErrorEndsAsAStop)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a group's run logs on with a password the test must know: only root can make an "
                        "account with one";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    StandIn.SetDelay(120000);
    TStarterSettings s;
    s.Groups << AccountGroup(account, Task(QStringLiteral("a.buj")));
    WriteSettings(Settings, s);
    const TReaderlessPipe stderrPipe;
    ASSERT_GE(stderrPipe.WriteFd(), 0);
    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.setChildProcessModifier([fd = stderrPipe.WriteFd()] { ::dup2(fd, STDERR_FILENO); });
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"),
        { QStringLiteral("Nightly"), QStringLiteral("-force"), QStringLiteral("-logmode:1") });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    const qint64 backup = StandIn.Calls().value(0).Pid;
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGHUP), 0);
    ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGHUP);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000)) << "the backup runs on";
    const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("  *** The run was stopped by signal 1: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  ==> End: "))) << log.toStdString();
}
