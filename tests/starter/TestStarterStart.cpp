#include "StarterStart.h"

#include "BuConsts.h"
#include "IniFileUtils.h"
#include "LvUtils.h"
#include "SmtpTestServer.h"
#include "StarterLog.h"
#include "StarterTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <memory>
#include <optional>

#include <csignal>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A server that takes the mail up to DATA and drops the connection in the
// middle of the message: a plain socket peer, one connection, then it ends.
const char* const dropInDataServer = R"(
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
s.settimeout(30)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.settimeout(30)
f = c.makefile("rb")
c.sendall(b"220 test ESMTP\r\n")
while True:
    line = f.readline()
    if not line:
        break
    word = line[:4].upper()
    if word in (b"EHLO", b"HELO"):
        c.sendall(b"250 test\r\n")
    elif word == b"DATA":
        c.sendall(b"354 go on\r\n")
        f.readline()
        break
    elif word == b"QUIT":
        break
    else:
        c.sendall(b"250 ok\r\n")
c.close()
)";

} // namespace

class StarterStartTest : public StarterTest {
protected:
    StarterStartTest()
        : Start(Host)
    {
        Start.LogRetryDelay = 0;
    }

    // Writes the settings file with these groups (tasks that exist).
    void WriteGroups(const TTaskList& Groups)
    {
        TStarterSettings s;
        s.Groups = Groups;
        const auto ini = TUnicodeIniFile::CreateForWrite(Settings + QStringLiteral("/LvStarter.ini"), true);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }

    TTaskProperties Group(const QString& Name, int Tasks, bool Prompt = false)
    {
        TTaskProperties g(Name);
        g.User = QStringLiteral("backup");
        g.Pwd = QStringLiteral("pw");
        g.PwdPrompt = Prompt;
        g.ParProc = true;
        for (int i = 0; i < Tasks; ++i)
            g.AddTask(Task(Name + QStringLiteral("%1.buj").arg(i)), true);
        return g;
    }

    QString Time() const { return Host.Clock.toString(QtDateTimeFormat(DateFormat + u' ' + LongTimeFormat)); }

    // The lines of the log file, those of the run without its mark.
    QStringList LogFileLines() const
    {
        QStringList lines = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")))
                                .split(QStringLiteral("\r\n"));
        const QString mark = RunLogMark();
        for (QString& line : lines)
            if (line.startsWith(mark))
                line.remove(0, mark.size());
        return lines;
    }

    // Error mails go to the test's SMTP server on Port.
    void MailErrorsTo(int Port)
    {
        Start.Settings.MailData.SMTP = QStringLiteral("127.0.0.1");
        Start.Settings.MailData.Port = Port;
        Start.Settings.MailData.Sender = QStringLiteral("backup@example.org");
        Start.Settings.MailData.Recipients = QStringLiteral("admin@example.org");
        Start.Settings.MailData.Enabled = true;
    }

    TTestStarterHost Host;
    TStarterStart Start;
};

TEST_F(StarterStartTest, CommandLineOptionsInTheirOrder)
{
    // Switches: F force, T term, L logmode, P prompt, K lockscreen, D dark.
    struct Case {
        QStringList params;
        const char* switches;
        TDownMode end;
        TSuspendMode suspend;
        QString ini;
    } cases[] = {
        { { "-force" }, "F", dmNone, smNone, {} },
        { { "--force" }, "F", dmNone, smNone, {} },
        // An empty abbreviation matches the first option.
        { { "-" }, "F", dmNone, smNone, {} },
        { { "-t" }, "T", dmNone, smNone, {} },
        // Without a value -l cannot be -logmode: it is -lockscreen.
        { { "-l" }, "K", dmNone, smNone, {} },
        { { "-l:1" }, "L", dmNone, smNone, {} },
        { { "-logmode:0" }, "", dmNone, smNone, {} },
        { { "-logmode:" }, "L", dmNone, smNone, {} },
        { { "-logmode:x" }, "L", dmNone, smNone, {} },
        { { "-logmode" }, "", dmNone, smNone, {} },
        { { "-p" }, "P", dmNone, smNone, {} },
        { { "-DARK" }, "D", dmNone, smNone, {} },
        { { "-end:l" }, "K", dmShutdown, smNone, {} },
        { { "-end:log" }, "", dmLogOff, smNone, {} },
        { { "-e:" }, "", dmShutdown, smNone, {} },
        { { "-e:3" }, "", dmNone, smNone, {} },
        { { "-end:poweroff" }, "", dmPowerOff, smNone, {} },
        { { "-suspend:" }, "", dmNone, smStandby, {} },
        { { "-s:hib" }, "", dmNone, smHibernate, {} },
        { { "-erractions:2", "-unknown" }, "", dmNone, smNone, {} },
        { { "-ini:/a", "-ini:/b b" }, "", dmNone, smNone, "/b b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.join(u' ').toStdString());
        const QString on = QString::fromLatin1(c.switches);
        Start.ReadCommandLine(c.params);
        EXPECT_EQ(Start.Force, on.contains(u'F'));
        EXPECT_EQ(Start.TermProgs, on.contains(u'T'));
        EXPECT_EQ(Start.WriteLog, on.contains(u'L'));
        EXPECT_EQ(Start.ActPrompt, on.contains(u'P'));
        EXPECT_EQ(Start.FLockScreen, on.contains(u'K'));
        EXPECT_EQ(Start.UseDarkMode, on.contains(u'D'));
        EXPECT_EQ(Start.LogOffMode, c.end);
        EXPECT_EQ(Start.SuspendMode, c.suspend);
        EXPECT_EQ(Start.AIniPath, c.ini);
        EXPECT_TRUE(Start.ConfigList.isEmpty());
    }

    Start.ReadCommandLine({ "Daily", "-force", "Weekly full", "/srv/x", "a,b" });
    EXPECT_EQ(Start.LastTask, QStringLiteral("Daily"));
    EXPECT_EQ(Start.ConfigList, QStringLiteral("Daily,Weekly full,/srv/x,a,b"));

    // After the end of options every argument is a group: none of these may
    // power off, lock the screen or end programs.
    Start.ReadCommandLine({ "-force", "--", "-e:s", "-lock", "-term", "--" });
    EXPECT_TRUE(Start.Force);
    EXPECT_EQ(Start.LogOffMode, dmNone);
    EXPECT_FALSE(Start.FLockScreen);
    EXPECT_FALSE(Start.TermProgs);
    EXPECT_EQ(Start.LastTask, QStringLiteral("-e:s"));
    EXPECT_EQ(Start.ConfigList, QStringLiteral("-e:s,-lock,-term,--"));
}

TEST_F(StarterStartTest, SettingsFileFromTheIniOption)
{
    const QString app = DefaultSettingsFolder();
    const QString cfg = Home.file(QStringLiteral("cfg"));
    struct Case {
        QString value;
        QString iniName;
        QString iniPath;
    } cases[] = {
        { {}, app + "LvStarter.ini", {} },
        { cfg, cfg + "/LvStarter.ini", cfg + '/' },
        { cfg + '/', cfg + "/LvStarter.ini", cfg + '/' },
        { cfg + "/sub/../my.ini", cfg + "/my.ini", cfg + '/' },
        { QStringLiteral("my"), app + "my.ini", {} },
    };
    Start.AppPath = app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        Start.ReadCommandLine(c.value.isEmpty() ? QStringList() : QStringList { "-ini:" + c.value });
        Start.ChooseSettingsFile(QStringLiteral("LvStarter"));
        EXPECT_EQ(Start.IniName, c.iniName);
        EXPECT_EQ(Start.AIniPath, c.iniPath);
        EXPECT_EQ(SettingsDir, c.iniPath.isEmpty() ? app : c.iniPath);
    }
}

// The settings file holds other accounts' passwords and the mail password.
TEST_F(StarterStartTest, SettingsWithPasswordsAreTheOwnersAlone)
{
    const QString cfg = Home.file(QStringLiteral("new/cfg"));
    Start.ReadCommandLine({ "-ini:" + cfg + '/' });
    Start.ChooseSettingsFile(QStringLiteral("LvStarter"));
    ASSERT_EQ(Start.IniName, cfg + QStringLiteral("/LvStarter.ini"));
    ASSERT_TRUE(QDir().mkpath(cfg));
    // An older, looser file is tightened when it is written.
    ASSERT_TRUE(WriteFileBytes(Start.IniName, QByteArray("[Config]\r\n")));
    ASSERT_EQ(::chmod(QFile::encodeName(Start.IniName).constData(), 0644), 0);
    Start.Settings.Groups = { Group(QStringLiteral("Daily"), 1) };
    Start.Settings.MailData.Password = QStringLiteral("smtp secret");
    Start.SaveSettings();
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(Start.IniName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // So is a new one.
    ASSERT_TRUE(QFile::remove(Start.IniName));
    Start.SaveSettings();
    ASSERT_EQ(::stat(QFile::encodeName(Start.IniName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A password the settings file cannot keep whole (a group's, the mail
// server's) is never stored as an empty one: the file stays as it was and
// the user is told why.
TEST_F(StarterStartTest, APasswordThatCannotBeStoredWholeKeepsTheSettingsAsTheyWere)
{
    const QString cfg = Home.file(QStringLiteral("cfg"));
    Start.ReadCommandLine({ "-ini:" + cfg + '/' });
    Start.ChooseSettingsFile(QStringLiteral("LvStarter"));
    ASSERT_TRUE(QDir().mkpath(cfg));
    Start.Settings.Groups = { Group(QStringLiteral("Daily"), 1) };
    ASSERT_TRUE(Start.SaveSettings());
    const QByteArray before = ReadFileBytes(Start.IniName);
    const TStarterSettings saved = Start.Settings;
    const QString tooLong(2731, QChar(0x5BC6)); // 8193 bytes
    struct TCase {
        const char* Name;
        std::function<void(TStarterSettings&)> Set;
    } cases[] = {
        { "a group's password", [&](TStarterSettings& S) { S.Groups[0].Pwd = tooLong; } },
        { "the mail server's password", [&](TStarterSettings& S) { S.MailData.Password = tooLong; } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Start.Settings = saved;
        c.Set(Start.Settings);
        Dialogs.Messages.clear();
        EXPECT_FALSE(Start.SaveSettings());
        EXPECT_EQ(ReadFileBytes(Start.IniName), before);
        EXPECT_EQ(Dialogs.Messages.size(), 1u);
        if (!Dialogs.Messages.empty()) {
            EXPECT_EQ(Dialogs.Messages[0].Hint,
                QStringLiteral("A password of 8193 bytes cannot be stored whole; at most 8191 bytes fit."));
        }
    }
}

TEST_F(StarterStartTest, WholeForceRunLogsMailsAndEnds)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TTaskProperties empty = Group(QStringLiteral("Empty"), 0);
    WriteGroups({ Group(QStringLiteral("Nightly"), 2), empty, Group(QStringLiteral("Prompted"), 1, true),
        Group(QStringLiteral("After"), 1) });
    Dialogs.PasswordAnswers.push_back({ mrCancel, QString() });

    Start.Init(QStringLiteral("LvStarter"),
        { "Nightly", "NoSuch", "empty", "Prompted", "After", "-force", "-logmode:1", "-end:restart" });
    // Someone is there to answer the password prompt.
    Start.Run.IsBatch = false;
    EXPECT_EQ(Start.TaskIndex, 0);
    MailErrorsTo(server.Port());

    EXPECT_TRUE(Start.CheckForce());
    const QStringList expected { ProgramVersionLine(4), "  ==> Start: " + Time(),
        "  ->  Backup group: Nightly - User name: backup", "      Backup task: " + Tasks + "/Nightly0.buj",
        "      Backup task: " + Tasks + "/Nightly1.buj", "  *** Unknown group: NoSuch",
        "  ->  Backup group: Empty - User name: backup", "  *** No backup tasks specified!",
        "  ->  Backup group: Prompted - User name: backup", "  *** Canceled by user", "  ==> End: " + Time(),
        "  ==> The system will be restarted!" };
    EXPECT_EQ(Start.Run.LogList, expected);
    EXPECT_EQ(Start.Run.ErrCount, 2);
    // The unknown group makes it a bad command line.
    EXPECT_EQ(Start.Status, 2);
    // What the standard error gets: each error with its group, in a line.
    EXPECT_EQ(Start.RunOutcome(),
        (QStringList { QStringLiteral("Unknown group: NoSuch"),
            QStringLiteral("No backup tasks specified! (Backup group: Empty - User name: backup)"),
            QStringLiteral("Canceled by user (Backup group: Prompted - User name: backup)") }));
    EXPECT_EQ(LogFileLines(), (expected + QStringList { QString(), QString() }));
    // The groups after the cancelled one never ran.
    EXPECT_EQ(StandIn.Calls().size(), 2);

    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail mail = server.Mails()[0];
    const QString body = QString::fromUtf8(mail.Payload(mail.Parts().size() - 1));
    EXPECT_TRUE(
        body.startsWith("LvStarter error report - 2 errors:\r\n\r\n" + expected.join(QStringLiteral("\r\n"))))
        << body.toStdString();
    EXPECT_EQ(End.Session.Actions, std::vector<TSessionAction> { saReboot });

    // A second run appends to the log file.
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(LogFileLines().size(), 2 * expected.size() + 3);
}

// A stop signal while the run waits for its backups (the host tells the run
// once they all started): the backups are stopped at once, no further
// group starts, the log and the error mail say that the run was stopped,
// and no end action follows. Alike for one process and for parallel ones.
TEST_F(StarterStartTest, AStopEndsTheBackupsAndIsLoggedAndMailed)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // Held while they run: they would end by themselves only long after
    // the test.
    StandIn.SetDelay(120000);
    for (const bool parallel : { true, false }) {
        SCOPED_TRACE(parallel ? "parallel" : "one process");
        StandIn.ClearCalls();
        const qsizetype mailed = server.Mails().size();
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        TTaskProperties nightly = Group(QStringLiteral("Nightly"), 2);
        nightly.ParProc = parallel;
        WriteGroups({ nightly, Group(QStringLiteral("After"), 1) });
        const int started = parallel ? 2 : 1;
        Host.Stop = [&] { return StandIn.Calls().size() >= started ? SIGTERM : 0; };

        Start.Init(
            QStringLiteral("LvStarter"), { "Nightly", "After", "-force", "-logmode:1", "-end:restart" });
        MailErrorsTo(server.Port());
        EXPECT_TRUE(Start.CheckForce());

        // Stopped and collected before the run went on.
        ASSERT_EQ(StandIn.Calls().size(), started);
        for (const TStandInCall& c : StandIn.Calls())
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(c.Pid))) << c.Pid;
        EXPECT_TRUE(StandIn.Ended().isEmpty());
        const QString stopped = QStringLiteral(
            "  *** The run was stopped by signal 15: the backups it waited for were stopped, no further "
            "group was started and no end action follows");
        const QStringList expected { ProgramVersionLine(4), "  ==> Start: " + Time(),
            "  ->  Backup group: Nightly - User name: backup",
            "      Backup task: " + Tasks + "/Nightly0.buj", "      Backup task: " + Tasks + "/Nightly1.buj",
            stopped, "  ==> End: " + Time() };
        EXPECT_EQ(Start.Run.LogList, expected);
        EXPECT_EQ(LogFileLines(), (expected + QStringList { QString(), QString() }));
        EXPECT_EQ(Start.Status, 1);
        ASSERT_EQ(server.Mails().size(), mailed + 1);
        const TReceivedMail mail = server.Mails().last();
        EXPECT_TRUE(QString::fromUtf8(mail.Payload(mail.Parts().size() - 1)).contains(stopped));
        EXPECT_TRUE(End.Session.Actions.empty());
    }
}

// What a kill of the run (or a power cut) would leave while the backups
// run: the log file holds the run so far, every started task named, after
// what earlier runs left.
TEST_F(StarterStartTest, WhileTheBackupsRunTheLogFileShowsTheRunSoFar)
{
    StandIn.SetDelay(120000);
    for (const bool parallel : { true, false }) {
        SCOPED_TRACE(parallel ? "parallel" : "one process");
        StandIn.ClearCalls();
        ASSERT_TRUE(WriteFileBytes(Settings + QStringLiteral("/LvStarter.log"), "an earlier run\r\n\r\n"));
        TTaskProperties nightly = Group(QStringLiteral("Nightly"), 2);
        nightly.ParProc = parallel;
        WriteGroups({ nightly, Group(QStringLiteral("After"), 1) });
        const int started = parallel ? 2 : 1;
        QStringList during;
        Host.Stop = [&] {
            if (StandIn.Calls().size() < started)
                return 0;
            if (during.isEmpty())
                during = LogFileLines();
            return SIGTERM;
        };
        Start.Init(QStringLiteral("LvStarter"), { "Nightly", "After", "-force", "-logmode:1" });
        EXPECT_TRUE(Start.CheckForce());
        EXPECT_EQ(during,
            (QStringList { "an earlier run", QString(), ProgramVersionLine(4), "  ==> Start: " + Time(),
                "  ->  Backup group: Nightly - User name: backup",
                "      Backup task: " + Tasks + "/Nightly0.buj",
                "      Backup task: " + Tasks + "/Nightly1.buj", QString() }));
        // The run's end follows in the same file.
        const QStringList after = LogFileLines();
        ASSERT_GT(after.size(), during.size());
        EXPECT_EQ(after.mid(0, during.size() - 1), during.mid(0, during.size() - 1));
        EXPECT_TRUE(after[after.size() - 3].startsWith(QStringLiteral("  ==> End: ")));
    }
}

// Names come from the settings file and the command line: none may forge a
// line of the run log.
TEST_F(StarterStartTest, NamesCannotForgeLogLines)
{
    TTaskProperties g = Group(QStringLiteral("Evil"), 1);
    // The settings file cannot hold a line break, but other controls.
    g.Desc = QStringLiteral("Evil\x0B\x1B[1A  ==> End: forged\u2028x\x85");
    g.User = QStringLiteral("u\x0Cv");
    WriteGroups({ g });
    Start.Init(QStringLiteral("LvStarter"),
        { g.Desc, QStringLiteral("no\r\n  ==> End: forged"), "-force", "-logmode:1" });
    EXPECT_TRUE(Start.CheckForce());
    const QStringList lines = LogFileLines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[2],
        QStringLiteral(
            "  ->  Backup group: Evil\\x0B\\x1B[1A  ==> End: forged\\u2028x\\x85 - User name: u\\x0Cv"));
    EXPECT_TRUE(lines.contains(QStringLiteral("  *** Unknown group: no\\x0D\\x0A  ==> End: forged")))
        << lines.join(u'|').toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("  ==> End: forged")));
}

// Raw control characters in bytes that reach a terminal or a viewer: C0
// but the line breaks and tabs of the output's own form, DEL, C1 (as UTF-8),
// the line and paragraph separators and the bidi overrides.
QStringList RawControls(const QByteArray& Bytes)
{
    QStringList found;
    const QString text = QString::fromUtf8(Bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool breakOrTab = u == u'\n' || u == u'\t' || (u == u'\r' && text.mid(i + 1, 1) == u"\n");
        if ((u < 0x20 && !breakOrTab) || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029
            || (u >= 0x202A && u <= 0x202E))
            found << QString::number(u, 16) + QStringLiteral(" at ") + QString::number(i);
    }
    return found;
}

// A window's title is anybody's text (a web page sets it): whatever it holds,
// the run log, the standard error, the error mail and the mail's protocol
// log show its controls as "\xHH", and no forged line of another run starts.
TEST_F(StarterStartTest, AWindowTitleWithControlsIsShownEscapedInEveryOutput)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("Empty"), 0) });
    const QString title
        = QStringLiteral("page\x1B]0;owned\x07\x1B[2J\u2028[4711]   ==> End\u009B31m\u202Eok\r\nx");
    Host.Windows = { { title, 0 } };
    Start.Init(QStringLiteral("LvStarter"), { "Empty", "-force", "-term", "-logmode:1" });
    MailErrorsTo(server.Port());
    Start.Settings.MailData.WriteLog = true;
    const QString smtpLog = GetLogDir() + QStringLiteral("LvSmtp.log");
    QFile::remove(smtpLog);

    // The standard error of this process, into a file while the run lasts.
    const QString errFile = Settings + QStringLiteral("/stderr.txt");
    const int saved = ::dup(STDERR_FILENO);
    const int out = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    ::dup2(out, STDERR_FILENO);
    ::close(out);
    EXPECT_TRUE(Start.CheckForce());
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(Start.Status, 1);

    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail mail = server.Mails()[0];
    const struct {
        const char* Output;
        QByteArray Bytes;
    } outputs[] = {
        { "LvStarter.log", ReadFileBytes(Settings + QStringLiteral("/LvStarter.log")) },
        { "standard error", ReadFileBytes(errFile) },
        { "error mail", mail.Payload(mail.Parts().size() - 1) },
        { "LvSmtp.log", ReadFileBytes(smtpLog) },
    };
    // The standard error says each error on one line, its blanks simplified.
    EXPECT_FALSE(outputs[3].Bytes.isEmpty());
    const QByteArray shown = "page\\x1B]0;owned\\x07\\x1B[2J";
    const QByteArray whole = shown + "\\u2028[4711]   ==> End\\x9B31m\\u202Eok\\x0D\\x0Ax";
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.Output);
        EXPECT_EQ(RawControls(o.Bytes), QStringList()) << o.Bytes.toStdString();
        // The protocol log holds the mail as it was sent (encoded or not).
        if (std::strcmp(o.Output, "LvSmtp.log") != 0) {
            EXPECT_TRUE(o.Bytes.contains("Terminating of \"" + shown)) << o.Bytes.toStdString();
        }
    }
    EXPECT_TRUE(outputs[0].Bytes.contains("  *** Terminating of \"" + whole + "\" failed:\r\n"));
    EXPECT_TRUE(outputs[2].Bytes.contains("  *** Terminating of \"" + whole + "\" failed:\r\n"));
}

TEST_F(StarterStartTest, NoErrorsNoMailAndNoGroupIsAnError)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("Nightly"), 1) });
    Start.Init(QStringLiteral("LvStarter"), { "nightly", "-force" });
    Start.Settings.MailData.SMTP = QStringLiteral("127.0.0.1");
    Start.Settings.MailData.Port = server.Port();
    Start.Settings.MailData.Recipients = QStringLiteral("admin@example.org");
    Start.Settings.MailData.Enabled = true;
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Start.Run.ErrCount, 0);
    EXPECT_EQ(Start.Status, 0);
    EXPECT_EQ(
        Start.RunOutcome(), QStringList { QStringLiteral("Backup groups run without errors: nightly") });
    EXPECT_EQ(server.Connections(), 0);
    // Without -logmode no log file, without -end no end action.
    EXPECT_FALSE(QFileInfo::exists(Start.LogName));
    EXPECT_TRUE(End.Session.Actions.empty());
    EXPECT_TRUE(End.SleepCalls.isEmpty());

    // -force alone: one unknown group without a name, and the mail goes out.
    Start.ReadCommandLine({ "-force" });
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_TRUE(Start.Run.LogList.contains(QStringLiteral("  *** Unknown group: ")));
    EXPECT_EQ(Start.Run.ErrCount, 1);
    EXPECT_TRUE(WaitUntil([&] { return server.Mails().size() == 1; }));
}

TEST_F(StarterStartTest, EndActionPrompt)
{
    WriteGroups({ Group(QStringLiteral("A"), 1), Group(QStringLiteral("B"), 1) });
    Start.Init(QStringLiteral("LvStarter"), { "A", "B", "-force", "-prompt", "-end:shutdown", "-logmode:1" });
    Start.Run.IsBatch = false;

    // Closed without a choice: nothing is run, logged or done.
    Dialogs.SelectAnswers.push_back(-1);
    EXPECT_TRUE(Start.CheckForce());
    ASSERT_EQ(Dialogs.Selects.size(), 1u);
    const TSelectRequest& r = Dialogs.Selects[0];
    EXPECT_EQ(r.Title, QStringLiteral("Lorvan Safekeep"));
    EXPECT_EQ(r.Caption, QStringLiteral("Start configurated backups as different user:\r\nA, B"));
    EXPECT_EQ(r.Buttons,
        (QStringList { "Only backup", "Backup + Standby", "Backup + Hibernate", "Backup + Logoff",
            "Backup + Restart", "Backup + Shutdown" }));
    EXPECT_EQ(r.Option, QStringLiteral("Terminate all running programs before starting backups"));
    EXPECT_EQ(r.CaptionFormat, static_cast<TFontStyles>(fsBold));
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Start.LogName));
    EXPECT_TRUE(End.Session.Actions.empty());

    // "Only backup" keeps the end action of the command line.
    Dialogs.SelectAnswers.push_back(0);
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(End.Session.Actions, std::vector<TSessionAction> { saPowerOff });
    EXPECT_EQ(StandIn.Calls().size(), 2);

    // Standby with the option ticked: programs are asked to end first. The
    // shutdown of the command line still comes first among the end actions.
    Start.ReadCommandLine({ "A", "-force", "-prompt" });
    Dialogs.SelectAnswers.push_back(1 + 256);
    Host.WindowError = ENOTSUP;
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_TRUE(Start.TermProgs);
    EXPECT_TRUE(Start.Run.LogList.contains(
        QStringLiteral("  *** Terminating programs is not supported in a Wayland session")));
    EXPECT_TRUE(Start.Run.LogList.contains(QStringLiteral("  ==> The system will enter the standby state!")));
    EXPECT_EQ(End.SleepCalls, QStringList { QStringLiteral("systemctl suspend") });

    // A batch run asks nobody.
    Start.ReadCommandLine({ "A", "-force", "-prompt", "-lockscreen" });
    Start.Run.IsBatch = true;
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Dialogs.Selects.size(), 3u);
    EXPECT_TRUE(
        Start.Run.LogList.value(2).startsWith(QStringLiteral("  ==> The end-action prompt was not shown")));
    EXPECT_EQ(End.Session.Actions.back(), saLockScreen);
}

TEST_F(StarterStartTest, LogFileThatCannotBeWrittenStillMailsAndEnds)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("A"), 1) });
    Start.Init(QStringLiteral("LvStarter"), { "A", "B", "-force", "-logmode:1", "-suspend:hibernate" });
    ASSERT_TRUE(QDir().mkpath(Start.LogName));
    Start.Settings.MailData.SMTP = QStringLiteral("127.0.0.1");
    Start.Settings.MailData.Port = server.Port();
    Start.Settings.MailData.Recipients = QStringLiteral("admin@example.org");
    Start.Settings.MailData.Enabled = true;
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_FALSE(Start.WriteLog);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("The log file \"") + Start.LogName));
    EXPECT_EQ(server.Mails().size(), 1);
    EXPECT_EQ(End.SleepCalls, QStringList { QStringLiteral("systemctl hibernate") });
}

// The mail's protocol log is refused where a link or a FIFO stands at its
// name: the mail still goes out, and the refusal is named in the run log
// and on the error output, and fails the run.
TEST_F(StarterStartTest, RefusedProtocolLogIsNamedAndFailsTheRun)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("Empty"), 0) });
    const QString target = Settings + QStringLiteral("/elsewhere.txt");
    for (const bool fifo : { true, false }) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        Dialogs.Messages.clear();
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        Start.Init(QStringLiteral("LvStarter"), { "Empty", "-force", "-logmode:1" });
        const QString smtpLog = GetLogDir() + QStringLiteral("LvSmtp.log");
        QFile::remove(smtpLog);
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(smtpLog).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(target, smtpLog));
        MailErrorsTo(server.Port());
        Start.Settings.MailData.WriteLog = true;
        EXPECT_TRUE(Start.CheckForce());
        EXPECT_EQ(Start.Status, 1);
        EXPECT_FALSE(QFileInfo::exists(target));
        const QString line
            = QStringLiteral("  *** The log file \"") + smtpLog + QStringLiteral("\" cannot be opened: ");
        const QStringList lines = LogFileLines();
        EXPECT_EQ(lines.filter(line).size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_FALSE(lines.filter(QStringLiteral("could not be mailed")).size() > 0);
        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(line.mid(6)))
            << Dialogs.Messages[0].Hint.toStdString();
        QFile::remove(smtpLog);
    }
    EXPECT_EQ(server.Mails().size(), 2);
}

TEST_F(StarterStartTest, BackupErrorsMakeTheRunFail)
{
    WriteGroups({ Group(QStringLiteral("A"), 1) });
    Start.Init(QStringLiteral("LvStarter"), { "A", "-force" });
    StandIn.SetExitCode(0);
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Start.Status, 0);
    // A backup that ends with an error, or a group whose password nobody
    // can type in a batch run.
    StandIn.SetExitCode(5);
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Start.Run.ErrCount, 1);
    EXPECT_EQ(Start.Status, 1);
    StandIn.SetExitCode(0);
    WriteGroups({ Group(QStringLiteral("A"), 1, true) });
    Start.Init(QStringLiteral("LvStarter"), { "A", "-force" });
    Start.Run.IsBatch = true;
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Start.Status, 1);
}

TEST_F(StarterStartTest, FailedErrorMailIsLoggedAndFailsTheRun)
{
    // Each server the report cannot go through: a port where nobody
    // listens, a refused login, a refused recipient.
    struct Case {
        const char* Name;
        TSmtpServerOptions Options;
        bool Closed;
        QString Password;
    };
    TSmtpServerOptions login;
    login.Auth = QStringLiteral("LOGIN");
    login.User = QStringLiteral("backup");
    login.Password = QStringLiteral("right");
    TSmtpServerOptions refusing;
    refusing.Refuse = QStringList { QStringLiteral("admin@example.org") };
    const Case cases[] = {
        { "closed port", {}, true, QString() },
        { "refused login", login, false, QStringLiteral("wrong") },
        { "refused recipient", refusing, false, QString() },
        { "dropped in the message", {}, false, QString() },
    };
    WriteGroups({ Group(QStringLiteral("Empty"), 0) });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = std::make_unique<TSmtpTestServer>();
        ASSERT_TRUE(server->Start(c.Options)) << server->Error().toStdString();
        int port = server->Port();
        if (c.Closed)
            server.reset();
        QProcess dropping;
        if (QByteArray(c.Name) == "dropped in the message") {
            server.reset();
            dropping.start(QStringLiteral("/usr/bin/python3"),
                { QStringLiteral("-c"), QLatin1String(dropInDataServer) });
            ASSERT_TRUE(dropping.waitForReadyRead(10000)) << dropping.readAllStandardError().toStdString();
            port = dropping.readLine().trimmed().toInt();
            ASSERT_GT(port, 0);
        }
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        Start.Init(QStringLiteral("LvStarter"), { "Empty", "-force", "-logmode:1" });
        MailErrorsTo(port);
        Start.Settings.MailData.Username = c.Password.isEmpty() ? QString() : QStringLiteral("backup");
        Start.Settings.MailData.Password = c.Password;

        EXPECT_TRUE(Start.CheckForce());
        EXPECT_EQ(Start.Status, 1);
        if (server) {
            EXPECT_TRUE(server->Mails().isEmpty());
        }
        // The run's lines, then the failed mail with its reason.
        const QStringList lines = LogFileLines();
        ASSERT_GE(lines.size(), 4) << lines.join(u'\n').toStdString();
        const QString failed = lines[lines.size() - 3];
        EXPECT_TRUE(failed.startsWith(QStringLiteral("  *** The error report could not be mailed: ")))
            << lines.join(u'\n').toStdString();
        EXPECT_GT(failed.size(), 46) << failed.toStdString();
        EXPECT_FALSE(failed.contains(QStringLiteral("wrong")));
        EXPECT_EQ(Start.Run.LogList.last(), failed);
        EXPECT_TRUE(lines.contains(QStringLiteral("  *** No backup tasks specified!")));
        if (dropping.state() != QProcess::NotRunning) {
            EXPECT_TRUE(dropping.waitForFinished(10000));
            if (dropping.state() != QProcess::NotRunning)
                dropping.kill();
        }
    }
}

TEST_F(StarterStartTest, MissingMainProgramIsLoggedAndMailedAsAFailedRun)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("A"), 1) });
    Start.Init(QStringLiteral("LvStarter"), { "A", "-force", "-end:restart", "-logmode:1" });
    Start.LvPath.clear();
    // The batch host's messages go to the standard error: said there once.
    Start.Run.IsBatch = true;
    MailErrorsTo(server.Port());
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_EQ(Start.Status, 1);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, BackupProgramMissingText());
    // No group ran; the run's log and its error report say why, and the
    // end action follows as after any other failed run.
    const QStringList expected { ProgramVersionLine(4), "  ==> Start: " + Time(),
        "  *** " + BackupProgramMissingText().simplified(), "  ==> End: " + Time(),
        "  ==> The system will be restarted!" };
    EXPECT_EQ(Start.Run.LogList, expected);
    EXPECT_EQ(LogFileLines(), (expected + QStringList { QString(), QString() }));
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail mail = server.Mails()[0];
    const QString body = QString::fromUtf8(mail.Payload(mail.Parts().size() - 1));
    EXPECT_TRUE(body.contains(BackupProgramMissingText().simplified())) << body.toStdString();
    EXPECT_EQ(End.Session.Actions, std::vector<TSessionAction> { saReboot });
    EXPECT_EQ(Start.RunOutcome(), QStringList {});
    // Without -force the main form still opens.
    Start.Force = false;
    EXPECT_FALSE(Start.CheckForce());
}

// The program's start before any window: -force and a batch run are done
// here; a start for a person reads nothing before its form does.
TEST_F(StarterStartTest, RunUnattendedOnlyWithForceOrInABatchRun)
{
    WriteGroups({ Group(QStringLiteral("Nightly"), 1) });
    struct Case {
        const char* name;
        QStringList params;
        bool batch;
        std::optional<int> status;
        int starts;
    } cases[] = {
        { "for a person", { "Nightly" }, false, std::nullopt, 0 },
        { "forced", { "Nightly", "-force" }, false, 0, 1 },
        { "forced, unknown group", { "Nope", "-force" }, false, 2, 0 },
        // Nobody is there for the form: the caller says so.
        { "batch without -force", { "Nightly" }, true, std::nullopt, 0 },
        { "batch", { "Nightly", "-force" }, true, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn.ClearCalls();
        Host.Starts.clear();
        TStarterStart start(Host);
        bool styled = false;
        EXPECT_EQ(
            start.RunUnattended(QStringLiteral("LvStarter"), c.params, c.batch, [&](bool) { styled = true; }),
            c.status);
        EXPECT_EQ(styled, c.status.has_value() || c.batch);
        EXPECT_EQ(static_cast<int>(Host.Starts.size()), c.starts);
        EXPECT_EQ(start.Settings.Groups.isEmpty(), !c.status && !c.batch);
        EXPECT_TRUE(Dialogs.Messages.empty());
    }
}

TEST_F(StarterStartTest, TaskLogNameForTheLogButton)
{
    const QString logs = Home.file(QStringLiteral("logs"));
    QDir().mkpath(logs);
    const QString missing = Home.file(QStringLiteral("missing"));
    const QString suite = GetLogDir();
    struct Row {
        QByteArray task;
        QString logDir;
        QString expected;
    } rows[] = {
        // A task that names no log writes the main program's own.
        { "[Global]\r\n", logs, logs + QStringLiteral("/LorvanSafe.log") },
        { "[Global]\r\nLogName=\r\n", QString(), suite + QStringLiteral("LorvanSafe.log") },
        // A relative name lies in the group's folder while that exists.
        { "[Global]\r\nLogName=%TaskName%.log\r\n", logs, logs + QStringLiteral("/Daily.log") },
        { "[Global]\r\nLogName=%taskname%.log\r\n", missing, suite + QStringLiteral("Daily.log") },
        { "[Global]\r\nLogName=/var/log/lv/%taskname%.log\r\n", logs,
            QStringLiteral("/var/log/lv/Daily.log") },
        // A destination whose volume is not there stays unresolved.
        { "[Global]\r\nLogName=%dest%/run.log\r\nDestination=:GONE:/Data\r\n", logs,
            QStringLiteral(":GONE:/Data/run.log") },
    };
    const QString task = Tasks + QStringLiteral("/Daily.buj");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.task.toStdString());
        ASSERT_TRUE(WriteFileBytes(task, r.task));
        EXPECT_EQ(TStarterStart::GetTaskLogName(task, r.logDir), r.expected);
    }
    EXPECT_EQ(TStarterStart::GetTaskLogName(Tasks + QStringLiteral("/gone.buj"), logs), QString());
    EXPECT_EQ(TStarterStart::GetTaskLogName(QString(), logs), QString());
}

// The mail's failure in the run log names the step and the server's reply;
// a refused recipient of two costs the other nothing.
TEST_F(StarterStartTest, TheServersRefusalIsInTheRunLog)
{
    TScriptedSmtpOptions o;
    o.Refuse = { { QStringLiteral("mail"), QStringLiteral("530 5.7.0 Authentication required") } };
    TScriptedSmtpOptions one;
    one.Refuse = { { QStringLiteral("rcpt:admin@example.org"), QStringLiteral("550 5.1.1 admin is away") } };
    struct Case {
        const char* Name;
        TScriptedSmtpOptions Options;
        QString Line;
        int Mails;
    } cases[] = {
        { "refused sender", o,
            QStringLiteral(
                "  *** The error report could not be mailed: The mail server refused the mail (MAIL FROM: "
                "530 5.7.0 Authentication required)"),
            0 },
        { "one of two recipients refused", one,
            QStringLiteral("  *** The error report could not be mailed: The server refused the recipient "
                           "admin@example.org (550 5.1.1 admin is away)"),
            1 },
    };
    WriteGroups({ Group(QStringLiteral("Empty"), 0) });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(c.Options)) << server.Error().toStdString();
        QFile::remove(Settings + QStringLiteral("/LvStarter.log"));
        Start.Init(QStringLiteral("LvStarter"), { "Empty", "-force", "-logmode:1" });
        MailErrorsTo(server.Port());
        Start.Settings.MailData.Recipients = QStringLiteral("admin@example.org, second@example.org");
        EXPECT_TRUE(Start.CheckForce());
        EXPECT_EQ(Start.Status, 1);
        EXPECT_EQ(server.Mails(), c.Mails);
        EXPECT_TRUE(LogFileLines().contains(c.Line)) << LogFileLines().join(u'\n').toStdString();
        EXPECT_TRUE(Start.RunOutcome().contains(c.Line.mid(6)))
            << Start.RunOutcome().join(u'\n').toStdString();
    }
}

// A stop while the error report goes out ends the mail, and the run log
// says so and what became of the mail.
TEST_F(StarterStartTest, AStopDuringTheMailEndsItAndIsLogged)
{
    TScriptedSmtpOptions slow;
    slow.Delay = 3;
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(slow)) << server.Error().toStdString();
    WriteGroups({ Group(QStringLiteral("Empty"), 0) });
    // The stop comes once the server has the mail's connection.
    Host.Stop = [&server] { return server.Connections() > 0 ? SIGTERM : 0; };
    Start.Init(QStringLiteral("LvStarter"), { "Empty", "-force", "-logmode:1" });
    MailErrorsTo(server.Port());
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(Start.CheckForce());
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(server.Mails(), 0);
    const QStringList lines = LogFileLines();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("  *** The run was stopped by signal 15 while the error report was mailed")))
        << lines.join(u'\n').toStdString();
    // The step is the connect or the greeting, as the stop meets the client.
    const QString fate
        = QStringLiteral("  *** The error report could not be mailed: Sending the mail was stopped ");
    EXPECT_TRUE(lines.contains(fate + QStringLiteral("(connect)"))
        || lines.contains(fate + QStringLiteral("(greeting)")))
        << lines.join(u'\n').toStdString();
}
