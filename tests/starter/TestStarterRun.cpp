/*
 * Tests for TStarterRun: how it builds the main program's command lines, starts a group's checked
 * tasks in one process or in one process each, reports missing tasks, exit codes, failed starts
 * and password prompts, and ends the programs behind desktop windows. Each test runs one
 * StarterRunTest fixture, whose Run starts every program through Host, which records each logon in
 * Host.Starts. With LvPath aimed at StandIn, each start is kept in StandIn.Calls() and ends with
 * the code set by SetExitCode. Dialogs records prompts and messages and answers them from queued
 * replies.
 */
#include "StarterRun.h"

#include "StarterTestSupport.h"

#include "UserInfo.h"

#include <QProcess>
#include <QThread>

#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's macro would rename the groups' field.
#undef Status

// Fixture shared by most tests; a test that needs the logon layer builds its own TStarterRun
// around a default IStarterHost.
class StarterRunTest : public StarterTest {
protected:
    // Run takes Host by reference, so every start and logon of the fixture's runs is recorded
    // there.
    StarterRunTest()
        : Run(Host)
    {
        Run.LvPath = StandIn.Path();
        // The caption becomes the password dialog's title, as the prompt test checks.
        Run.Caption = QStringLiteral("Starter");
    }

    TTaskProperties Group(int Tasks, bool Parallel)
    {
        // The missing-task test removes a file made by Task() and expects that to succeed, so each
        // task file exists once Task() returns.
        TTaskProperties g(QStringLiteral("Nightly"));
        g.User = QStringLiteral("OFFICE\\backup");
        g.Pwd = QStringLiteral("pw");
        g.PwdPrompt = false;
        g.ParProc = Parallel;
        for (int i = 0; i < Tasks; ++i)
            g.AddTask(Task(QStringLiteral("t%1.buj").arg(i)), true);
        return g;
    }

    // The stand-in's arguments, each start's as one line.
    QStringList Lines() const
    {
        // Joining program and arguments gives one comparable string per start, with quoting
        // applied as on a real command line.
        QStringList l;
        for (const TStandInCall& c : StandIn.Calls())
            l << JoinCommandLine(QStringList(c.Program) + c.Args);
        return l;
    }

    // Host must stay declared before Run: members are built in declaration order, so Host exists
    // when Run(Host) takes it.
    TTestStarterHost Host;
    TStarterRun Run;
};

// Each prompt status maps to its own option text, and splash, sound, elevation, ini path and log
// folder add or drop options.
TEST_F(StarterRunTest, BaseCommandLines)
{
    // A program path with a blank checks that the whole path is quoted as one argument.
    Run.LvPath = QStringLiteral("/opt/lorvan safe/LorvanSafe");
    const QString lv = QStringLiteral("\"/opt/lorvan safe/LorvanSafe\" -startapp:lvstarter ");
    struct Case {
        int status;
        bool splash, sound, elevate;
        QString ini, logdir;
        QString line;
    } cases[] = {
        { 0, false, false, false, {}, {}, lv + "-prompt:quiet -nosound -force -noaction" },
        { 1, false, true, false, {}, {}, lv + "-prompt:delay -wait:7 -force -noaction" },
        { 2, true, true, false, {}, {}, lv + "-prompt:wait -hide -force -noaction" },
        { 3, false, true, true, {}, {}, lv + "-prompt:error -elevate -wait:7 -force -noaction" },
        { 4, false, true, false, QStringLiteral("/cfg/"), QStringLiteral("/var/log/my logs"),
            lv + "-prompt:silent -ini:/cfg/ \"-logdir:/var/log/my logs\" -force -noaction" },
        // Only a hand-edited file holds 5: "delay" without the wait.
        { 5, false, true, false, {}, {}, lv + "-prompt:delay -force -noaction" },
    };
    // Each row's expected line is built from the quoted program path plus the row's options, and
    // the status number is printed when a row fails.
    for (const Case& c : cases) {
        TTaskProperties g;
        g.Status = c.status;
        g.NoSplash = c.splash;
        g.PlaySound = c.sound;
        g.RunAs = c.elevate;
        // Delay stays 7 in every row, so "-wait:7" shows up only for the statuses that use the
        // delay.
        g.Delay = 7;
        g.AltLogDir = c.logdir;
        Run.AIniPath = c.ini;
        // The returned list starts with the program, which is why other tests drop its first entry
        // with mid(1).
        const QStringList args = Run.BuildCommandLine(g);
        EXPECT_EQ(JoinCommandLine(args), c.line) << c.status;
        // Splitting the joined line must give back the same list, so "-logdir:/var/log/my logs"
        // survives as one argument.
        EXPECT_EQ(SplitCommandLine(c.line), args);
    }
}

// A sequential group starts once, and the checked task files follow the base options in list
// order.
TEST_F(StarterRunTest, OneProcessGetsEveryCheckedTask)
{
    TTaskProperties g = Group(3, false);
    g.Tasks[1].Checked = false;
    g.Tasks[2].FileName = Task(QStringLiteral("with blank.buj"));
    EXPECT_TRUE(Run.RunGroup(g, false));
    ASSERT_EQ(StandIn.Calls().size(), 1);
    // mid(1) drops the program, leaving only the options the start received before the task files.
    const QStringList base = Run.BuildCommandLine(g).mid(1);
    EXPECT_EQ(StandIn.Calls()[0].Args, (base + QStringList { g.Tasks[0].FileName, g.Tasks[2].FileName }));
    // Each started task gets one log line; the unchecked t1.buj gets none.
    EXPECT_EQ(Run.LogList,
        (QStringList {
            "      Backup task: " + g.Tasks[0].FileName, "      Backup task: " + g.Tasks[2].FileName }));
    EXPECT_EQ(Run.ErrCount, 0);
    // The account is split at its first backslash; the stored password is used.
    ASSERT_EQ(Host.Starts.size(), 1u);
    // "OFFICE\backup" is split into domain "OFFICE" and user "backup".
    EXPECT_EQ(Host.Starts[0].User, QStringLiteral("backup"));
    EXPECT_EQ(Host.Starts[0].Domain, QStringLiteral("OFFICE"));
    EXPECT_EQ(Host.Starts[0].Password, QStringLiteral("pw"));
    // With PwdPrompt false the stored "pw" is used and no dialog opens.
    EXPECT_TRUE(Dialogs.Passwords.empty());

    // Nothing checked: the program still starts, with the options alone.
    StandIn.ClearCalls();
    // With every task unchecked the sequential run still starts once.
    for (TTaskEntry& t : g.Tasks)
        t.Checked = false;
    EXPECT_TRUE(Run.RunGroup(g, false));
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Args, base);
}

// A parallel group starts one process per checked task, each marked with its position in the whole
// list, checked or not.
TEST_F(StarterRunTest, ParallelTasksKeepTheirPositions)
{
    TTaskProperties g = Group(3, true);
    g.Tasks[1].Checked = false;
    g.StartDelay = 30;
    EXPECT_TRUE(Run.RunGroup(g, false));
    // Every parallel start shares the base options; only the delay, instance and task file differ.
    const QString base = JoinCommandLine(Run.BuildCommandLine(g));
    QStringList lines = Lines();
    // Sorting makes the comparison independent of the order in which the starts were recorded.
    lines.sort();
    // Task 0 gets "-xinst:1" and no delay; task 2 gets "-xinst:3" and 2 × 30 = 60 seconds of
    // delay. The unchecked task 1 still counts toward both.
    EXPECT_EQ(lines,
        (QStringList { base + " -delay:60 -xinst:3 " + g.Tasks[2].FileName,
            base + " -xinst:1 " + g.Tasks[0].FileName }));
    EXPECT_EQ(Run.LogList,
        (QStringList {
            "      Backup task: " + g.Tasks[0].FileName, "      Backup task: " + g.Tasks[2].FileName }));

    // Nothing checked: nothing starts.
    StandIn.ClearCalls();
    for (TTaskEntry& t : g.Tasks)
        t.Checked = false;
    EXPECT_TRUE(Run.RunGroup(g, false));
    // A parallel group with no checked task starts nothing, unlike the sequential case.
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST_F(StarterRunTest, AMissingTaskIsReportedAndTheOthersRun)
{
    // The same checks run once sequentially and once in parallel, with the fixture's shared state
    // reset each time.
    for (const bool parallel : { false, true }) {
        SCOPED_TRACE(parallel);
        StandIn.ClearCalls();
        Run.LogList.clear();
        Run.ErrCount = 0;
        TTaskProperties g = Group(2, parallel);
        const QString gone = Task(QStringLiteral("gone.buj"));
        ASSERT_TRUE(QFile::remove(gone));
        // The missing file goes between the two existing tasks, so a task both before and after it
        // must still run.
        g.Tasks.insert(1, { gone, true });
        EXPECT_TRUE(Run.RunGroup(g, false));
        // Sequentially the two remaining tasks share one start; in parallel each gets its own.
        ASSERT_EQ(StandIn.Calls().size(), parallel ? 2 : 1);
        for (const TStandInCall& c : StandIn.Calls())
            EXPECT_FALSE(c.Args.contains(gone));
        // The joined log is printed when the line is missing, so a failure shows what was logged.
        EXPECT_TRUE(Run.LogList.contains("  *** Task not found! - Backup task: " + gone))
            << Run.LogList.join(u'\n').toStdString();
        EXPECT_EQ(Run.ErrCount, 1);
    }

    // Nothing left to run: the main program is not started.
    StandIn.ClearCalls();
    TTaskProperties g(QStringLiteral("Usb"));
    g.PwdPrompt = false;
    g.Pwd = QStringLiteral("pw");
    // The group's only task is missing, leaving nothing to start; the stored password and no
    // prompt keep dialogs out of it.
    g.AddTask(QStringLiteral("/media/usb/gone.buj"), true);
    EXPECT_TRUE(Run.RunGroup(g, false));
    EXPECT_TRUE(StandIn.Calls().isEmpty());

    // A name with control characters is shown escaped, as on every other
    // line: it reaches the log and the mail, and must not rewrite a terminal
    // or start a line of its own.
    Run.LogList.clear();
    g.Tasks.clear();
    // ESC becomes \x1B, DEL \x7F and the newline \x0A, while the printable "[2J" stays as it is.
    g.AddTask(QStringLiteral("/media/usb/x\x1B[2J\x7F\ngone.buj"), true);
    EXPECT_TRUE(Run.RunGroup(g, false));
    EXPECT_EQ(Run.LogList,
        QStringList {
            QStringLiteral("  *** Task not found! - Backup task: /media/usb/x\\x1B[2J\\x7F\\x0Agone.buj") });
}

// The delay for a parallel task grows with its index and is capped at INT_MAX instead of
// overflowing.
TEST_F(StarterRunTest, HugeStartDelaysStopAtTheLargestDelay)
{
    // Only a hand-edited file holds such delays; later tasks must not wrap
    // round to a negative or short delay.
    TTaskProperties g = Group(4, true);
    g.StartDelay = INT_MAX;
    // Returns the task's "-delay:" argument, or an empty string when the task gets none.
    const auto delayOf = [&](int I) {
        const QStringList args = Run.ParallelCommandLine(g, I);
        const QStringList delays = args.filter(QStringLiteral("-delay:"));
        return delays.isEmpty() ? QString() : delays.first();
    };
    // Index 0 never waits, so no delay option is emitted at all.
    EXPECT_EQ(delayOf(0), QString());
    // 1 × INT_MAX is already the largest value, and indexes 2 and 3 would overflow, so all three
    // are clamped.
    EXPECT_EQ(delayOf(1), QStringLiteral("-delay:2147483647"));
    EXPECT_EQ(delayOf(2), QStringLiteral("-delay:2147483647"));
    EXPECT_EQ(delayOf(3), QStringLiteral("-delay:2147483647"));
    g.StartDelay = 1000000000;
    // 2 × 1000000000 = 2000000000 still fits below 2147483647; 3 × 1000000000 does not and is
    // clamped.
    EXPECT_EQ(delayOf(2), QStringLiteral("-delay:2000000000"));
    EXPECT_EQ(delayOf(3), QStringLiteral("-delay:2147483647"));
}

// Each exit code of the main program maps to a text, and whether it is shown, logged or dropped
// depends on mode, interaction and status.
TEST_F(StarterRunTest, ExitCodesBecomeTheirTexts)
{
    struct Case {
        int code;
        bool parallel;
        bool interactive;
        int status;
        QString error; // '' when nothing is reported
    } cases[] = {
        { 0, false, false, 1, {} },
        { 1, false, false, 1, "Error reported by Lorvan Safekeep: Task not found!" },
        { 2, true, false, 1, "Error reported by Lorvan Safekeep: Destination path not found!" },
        { 3, false, true, 1, "Error reported by Lorvan Safekeep: Source directory not found!" },
        { 4, false, false, 2, "Error reported by Lorvan Safekeep: Errors during backup!" },
        // The status window has shown errors during the backup already.
        { 4, false, true, 2, {} },
        { 4, true, true, 4, {} },
        { 4, true, true, 1, "Error reported by Lorvan Safekeep: Errors during backup!" },
        { 5, false, false, 1,
            "Error reported by Lorvan Safekeep: The backup was aborted by the user or due to an error!" },
        { 6, true, false, 1, "Error reported by Lorvan Safekeep: Invalid task configuration!" },
        { 99, false, false, 1, "Error reported by Lorvan Safekeep: Unexpected error!" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The next start ends with this code, which RunGroup then interprets.
        StandIn.SetExitCode(c.code);
        TTaskProperties g = Group(1, c.parallel);
        g.Status = c.status;
        Run.LogList.clear();
        Run.ErrCount = 0;
        Dialogs.Messages.clear();
        // RunGroup returns true for every code; failures surface only through messages, log lines
        // and ErrCount.
        EXPECT_TRUE(Run.RunGroup(g, c.interactive));
        QString expected = c.error;
        // In parallel mode the text names its task, since several processes can report.
        if (c.parallel && !expected.isEmpty())
            expected += " - Backup task: " + g.Tasks[0].FileName;
        // Interactive runs show the text in a dialog and count no error; batch runs log it with
        // the "  *** " prefix and count one.
        if (c.interactive) {
            ASSERT_EQ(Dialogs.Messages.size(), expected.isEmpty() ? 0u : 1u);
            if (!expected.isEmpty()) {
                EXPECT_EQ(Dialogs.Messages[0].Hint, expected);
            }
            EXPECT_EQ(Run.ErrCount, 0);
        } else {
            EXPECT_TRUE(Dialogs.Messages.empty());
            EXPECT_EQ(Run.ErrCount, expected.isEmpty() ? 0 : 1);
            if (!expected.isEmpty()) {
                EXPECT_EQ(Run.LogList.last(), "  *** " + expected);
            }
        }
    }
}

TEST_F(StarterRunTest, FailedStartsAreErrorsWhileTheOtherTasksStart)
{
    TTaskProperties g = Group(3, true);
    // Only the start the host numbers 1 is refused; the log ties it to the second task, and the
    // other two still start.
    Host.Fail = [](int i) { return i == 1; };
    EXPECT_TRUE(Run.RunGroup(g, false));
    EXPECT_EQ(StandIn.Calls().size(), 2);
    EXPECT_EQ(Run.ErrCount, 1);
    // The error line names the task it belongs to.
    EXPECT_TRUE(
        Run.LogList.contains("  *** Error on starting Lorvan Safekeep: refused for the test - Backup task: "
            + g.Tasks[1].FileName));

    // A program that cannot be started: each task is an error of its own.
    Host.Fail = nullptr;
    Run.LogList.clear();
    Run.ErrCount = 0;
    // A program path that does not exist makes all three parallel starts fail with the system's
    // error text, one error each.
    Run.LvPath = Home.file(QStringLiteral("missing/LorvanSafe"));
    EXPECT_TRUE(Run.RunGroup(g, false));
    EXPECT_EQ(Run.ErrCount, 3);
    EXPECT_EQ(
        Run.LogList
            .filter(QStringLiteral("  *** Error on starting Lorvan Safekeep: No such file or directory"))
            .size(),
        3);

    // The one-process run reports result 7 through its text.
    Run.LogList.clear();
    Run.ErrCount = 0;
    QString error;
    // StartAndWait hands the failure back as rsStartFailed and fills error with the same text the
    // log would get.
    EXPECT_EQ(Run.StartAndWait(QStringLiteral("u"), QString(), { Run.LvPath }, error), rsStartFailed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error on starting Lorvan Safekeep: ")))
        << error.toStdString();
}

// Goes through the real logon layer instead of the recording host, so the errors come from the
// system.
TEST_F(StarterRunTest, UnknownAccountAndWrongPasswordThroughTheLogonLayer)
{
    // The real layer: an account that does not exist, and the account we
    // run as with a password that is not its own.
    IStarterHost real;
    // A default IStarterHost performs real logons, unlike the fixture's Host.
    TStarterRun run(real);
    run.LvPath = StandIn.Path();
    struct Case {
        QString user;
        QString contains;
    } cases[] = {
        { QStringLiteral("lvnosuchuser1"), QStringLiteral("The account \"lvnosuchuser1\" does not exist") },
        { UserInfo::UserName(),
            QStringLiteral("The logon of \"") + UserInfo::UserName() + QStringLiteral("\" was refused") },
    };
    for (const Case& c : cases) {
        TTaskProperties g = Group(2, true);
        g.User = c.user;
        // The process id makes the password unlikely to be a real one and easy to search for in
        // the log.
        g.Pwd = QStringLiteral("certainly-not-the-password-%1").arg(::getpid());
        run.LogList.clear();
        run.ErrCount = 0;
        EXPECT_TRUE(run.RunGroup(g, false));
        // Both parallel tasks fail at logon, so each counts as its own error.
        EXPECT_EQ(run.ErrCount, 2) << c.user.toStdString();
        for (const QString& line : run.LogList.filter(QStringLiteral("  *** ")))
            EXPECT_TRUE(
                line.startsWith(QStringLiteral("  *** Error on starting Lorvan Safekeep: ") + c.contains))
                << line.toStdString();
        // The password never reaches the log.
        EXPECT_FALSE(run.LogList.join(u'\n').contains(g.Pwd));
    }
    // No logon succeeds, so StandIn is never run.
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST_F(StarterRunTest, PasswordPromptAndItsCancel)
{
    TTaskProperties g = Group(1, false);
    g.PwdPrompt = true; // asks although a password is stored
    g.User = QStringLiteral("backup");
    // Queued answers are taken by the next prompt in order; this one confirms with "typed".
    Dialogs.PasswordAnswers.push_back({ mrOk, QStringLiteral("typed") });
    EXPECT_TRUE(Run.RunGroup(g, false));
    ASSERT_EQ(Dialogs.Passwords.size(), 1u);
    EXPECT_EQ(Dialogs.Passwords[0].Title, QStringLiteral("Starter"));
    EXPECT_EQ(Dialogs.Passwords[0].Prompt,
        QStringLiteral(
            "Enter the password for user \"backup\"\r\nto start the the backups of group \"Nightly\""));
    ASSERT_EQ(Host.Starts.size(), 1u);
    // The typed password replaces the stored "pw" for the start.
    EXPECT_EQ(Host.Starts[0].Password, QStringLiteral("typed"));

    // Cancel: false, and nothing starts.
    Dialogs.PasswordAnswers.push_back({ mrCancel, QString() });
    // A cancelled prompt stops the group: RunGroup returns false and the host sees no new start.
    EXPECT_FALSE(Run.RunGroup(g, false));
    EXPECT_EQ(Host.Starts.size(), 1u);

    // A batch run cannot ask: the group is an error and skipped, not cancelled.
    Run.IsBatch = true;
    // In a batch run the count of prompts stays at two, so no dialog is opened; the group is
    // logged as an error and RunGroup still returns true.
    EXPECT_TRUE(Run.RunGroup(g, false));
    EXPECT_EQ(Dialogs.Passwords.size(), 2u);
    EXPECT_EQ(Host.Starts.size(), 1u);
    EXPECT_EQ(Run.ErrCount, 1);
    EXPECT_TRUE(Run.LogList.last().startsWith(
        QStringLiteral("  *** The password for user \"backup\" must be entered")));

    // An empty group asks nothing.
    TTaskProperties empty(QStringLiteral("Empty"));
    // An empty group is reported before any password is asked, which is why the prompt count stays
    // unchanged.
    EXPECT_TRUE(Run.RunGroup(empty, true));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("No backup tasks specified!"));
    EXPECT_EQ(Dialogs.Passwords.size(), 2u);
}

TEST_F(StarterRunTest, EditTaskUsesTheStoredPasswordEvenWhenPrompting)
{
    TTaskProperties g = Group(2, false);
    g.PwdPrompt = true;
    g.AltLogDir = QStringLiteral("/logs");
    StandIn.SetExitCode(4);
    // Editing task 1 uses only the log folder, the task file and "-edit", without the prompt
    // options of a backup run.
    Run.EditTask(g, 1);
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { "-startapp:lvstarter", "-logdir:/logs", g.Tasks[1].FileName, "-edit" }));
    // Editing ignores PwdPrompt while a password is stored.
    EXPECT_TRUE(Dialogs.Passwords.empty());
    // Code 4 is shown here too.
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(
        Dialogs.Messages[0].Hint, QStringLiteral("Error reported by Lorvan Safekeep: Errors during backup!"));

    g.Pwd.clear();
    // With no stored password a prompt is needed, and with index -1 it names "t0.buj" by its file
    // name alone.
    Run.EditTask(g, -1);
    ASSERT_EQ(Dialogs.Passwords.size(), 1u);
    EXPECT_EQ(Dialogs.Passwords[0].Prompt,
        QStringLiteral(
            "Enter the password for user \"OFFICE\\backup\"\r\nto start the backup task \"t0.buj\""));
    // No answer is queued for this prompt, and no second start is recorded.
    EXPECT_EQ(StandIn.Calls().size(), 1);
}

TEST_F(StarterRunTest, TerminateProgramsSignalsOurOwnProgramsOnly)
{
    // Two child processes stand behind the listed windows; neither is this process nor one of its
    // ancestors.
    TProcessHandle a = StartProcess({ QStringLiteral("sleep"), QStringLiteral("30") }, QString());
    TProcessHandle b = StartProcess({ QStringLiteral("sleep"), QStringLiteral("30") }, QString());
    // The program that started the tests (a terminal, say) must survive:
    // only put it in the list when it is known to be left alone.
    ASSERT_TRUE(IsSelfOrAncestor(::getppid()));
    ASSERT_TRUE(IsSelfOrAncestor(QCoreApplication::applicationPid()));
    ASSERT_FALSE(IsSelfOrAncestor(a.Pid()));
    // Process a has two windows, and the list also holds this process, its parent and a window
    // with pid 0.
    Host.Windows = { { QStringLiteral("Editor"), a.Pid() }, { QStringLiteral("Editor 2"), a.Pid() },
        { QStringLiteral("Us"), QCoreApplication::applicationPid() },
        { QStringLiteral("Our terminal"), ::getppid() }, { QStringLiteral("No pid"), 0 },
        { QStringLiteral("Viewer"), b.Pid() } };
    Run.TerminatePrograms();
    // Both children must end by SIGTERM within five seconds; a's second window must not cause a
    // second error.
    EXPECT_EQ(WaitForProcess(a, 5000, true), (128 + SIGTERM) | ExitCodeFlag);
    EXPECT_EQ(WaitForProcess(b, 5000, true), (128 + SIGTERM) | ExitCodeFlag);
    // A window without a process is an error of two lines; ours and our
    // parent's are left alone.
    EXPECT_EQ(Run.ErrCount, 1);
    ASSERT_EQ(Run.LogList.size(), 2);
    EXPECT_EQ(Run.LogList[0], QStringLiteral("  *** Terminating of \"No pid\" failed:"));
    EXPECT_TRUE(Run.LogList[1].startsWith(QStringLiteral("      ")));

    // A server in another process namespace: the windows are named as not
    // ended, with the reason.
    Run.LogList.clear();
    Run.ErrCount = 0;
    // The third field marks a window whose process the display server cannot name here.
    Host.Windows = { { QStringLiteral("Sandboxed"), 0, true } };
    Run.TerminatePrograms();
    EXPECT_EQ(Run.LogList,
        (QStringList { "  *** Terminating of \"Sandboxed\" failed:",
            "      The window's process is not known here: the display server runs in another process "
            "namespace" }));
    EXPECT_EQ(Run.ErrCount, 1);

    Run.LogList.clear();
    Run.ErrCount = 0;
    // When the window list fails with ENOTSUP the run logs a single line and counts one error.
    Host.WindowError = ENOTSUP;
    Run.TerminatePrograms();
    EXPECT_EQ(
        Run.LogList, (QStringList { "  *** Terminating programs is not supported in a Wayland session" }));
    EXPECT_EQ(Run.ErrCount, 1);
}

// A window that names another process in _NET_WM_PID: the window list
// takes the process from the X server, so the named one lives on.
TEST_F(StarterRunTest, TerminateProgramsIgnoresTheProcessAWindowClaims)
{
    QProcess xvfb;
    // With "-displayfd 1" Xvfb writes the number of the display it chose to its standard output.
    xvfb.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("320x240x24") });
    if (!xvfb.waitForStarted(10000))
        GTEST_SKIP() << "Xvfb is not available";
    // The guard stops Xvfb on every exit from the test, skips and failed assertions included, and
    // kills it if terminate is ignored.
    const auto stop = qScopeGuard([&] {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
        xvfb.waitForFinished(5000);
    });
    // Waits for the display number, or for Xvfb to exit without writing it.
    WaitUntil([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; }, 20000);
    const QByteArray number = xvfb.readLine().trimmed();
    if (number.isEmpty())
        GTEST_SKIP() << "Xvfb did not start";
    // Both variables are set only for the test's span, so the lister talks to this Xvfb and no
    // Wayland session leaks in.
    ScopedEnv display("DISPLAY", u':' + QString::fromLatin1(number));
    ScopedEnv wayland("WAYLAND_DISPLAY", QString());

    TProcessHandle victim = StartProcess({ QStringLiteral("sleep"), QStringLiteral("30") }, QString());
    ::Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // The window is created on this test's own connection to the server.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, w);
    XStoreName(d, w, "Forged");
    // Format-32 property data is passed to Xlib as an array of long, hence the long here.
    const long claimed = victim.Pid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&claimed), 1);
    // Putting the window in the root's client list makes it part of what the lister finds.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
        PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    // XSync ensures the server holds both properties before the window list is read.
    XSync(d, False);

    // The window list LvStarter sets as it starts.
    SetWindowLister(DesktopWindows::List);
    // Resets the lister at scope exit so later tests start without one.
    const auto unset = qScopeGuard([] { SetWindowLister(nullptr); });
    IStarterHost host;
    TStarterRun run(host);
    run.TerminatePrograms();
    // The window is ours, and we are never signalled.
    EXPECT_EQ(run.ErrCount, 0) << run.LogList.join(u'|').toStdString();
    // The process named in _NET_WM_PID must still be running after 300 ms.
    EXPECT_EQ(WaitForProcess(victim, 300, false), WaitTimeoutResult);
    XCloseDisplay(d);
    victim.Terminate(SIGKILL);
    WaitForProcess(victim, 5000, true);
}

// A session leader (a login shell, a session's manager) takes the whole
// session with it: it is never signalled.
// A program that set no window list (the cores alone) ends nothing and says
// why the programs were not asked to end.
TEST_F(StarterRunTest, TerminateProgramsWithoutAWindowListIsAnError)
{
    // With no lister set, TerminatePrograms cannot see any window.
    SetWindowLister(nullptr);
    IStarterHost host;
    TStarterRun run(host);
    run.TerminatePrograms();
    EXPECT_EQ(run.ErrCount, 1);
    // The header line is followed by one line giving the reason.
    ASSERT_EQ(run.LogList.size(), 2);
    EXPECT_EQ(run.LogList[0], QStringLiteral("  *** The list of windows is not available:"));
}

TEST_F(StarterRunTest, TerminateProgramsLeavesSessionLeadersAlone)
{
    // setsid makes the sleep the leader of a new session.
    TProcessHandle leader = StartProcess(
        { QStringLiteral("setsid"), QStringLiteral("sleep"), QStringLiteral("30") }, QString());
    // Waits until the child really leads its session before listing its windows.
    ASSERT_TRUE(WaitUntil([&] { return ::getsid(static_cast<pid_t>(leader.Pid())) == leader.Pid(); }));
    Host.Windows
        = { { QStringLiteral("Session"), leader.Pid() }, { QStringLiteral("Session 2"), leader.Pid() } };
    Run.TerminatePrograms();
    // Two windows of one leader give a single error, named after the first window.
    EXPECT_EQ(Run.ErrCount, 1);
    EXPECT_EQ(Run.LogList.value(0), QStringLiteral("  *** Terminating of \"Session\" failed:"));
    // The leader must not have been signalled.
    EXPECT_EQ(WaitForProcess(leader, 300, false), WaitTimeoutResult);
    leader.Terminate(SIGKILL);
    WaitForProcess(leader, 5000, true);
}

TEST_F(StarterRunTest, TerminateProgramsLeavesOtherUsersAlone)
{
    // Making a process run under another user needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user can only be made as root";
    TProcessHandle other = StartProcess(
        { QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("30") },
        QString());
    // setpriv changes its ids and then becomes sleep.
    ASSERT_TRUE(WaitUntil([&] {
        // The owner of /proc/<pid> follows the process's user, so uid 65534 shows the switch has
        // happened.
        struct stat st { };
        return ::stat(QStringLiteral("/proc/%1").arg(other.Pid()).toLocal8Bit().constData(), &st) == 0
            && st.st_uid == 65534;
    }));
    Host.Windows = { { QStringLiteral("Foreign"), other.Pid() } };
    Run.TerminatePrograms();
    EXPECT_EQ(Run.ErrCount, 1);
    EXPECT_EQ(Run.LogList.value(0), QStringLiteral("  *** Terminating of \"Foreign\" failed:"));
    // The other user's process must still be running after 100 ms.
    EXPECT_EQ(WaitForProcess(other, 100, false), WaitTimeoutResult);
    other.Terminate(SIGKILL);
    WaitForProcess(other, 5000, true);
}
