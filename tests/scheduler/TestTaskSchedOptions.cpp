// The program options of a scheduled task and its command line: built and
// read back without a window, against the suite's one quoting rule.
#include "TaskSchedOptions.h"

#include "CommandLine.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

const QString TaskDir = QStringLiteral("/home/anna/tasks/");

TProgramOptions withTasks(const QString& Tasks)
{
    TProgramOptions o;
    o.Tasks = Tasks;
    return o;
}

// Reads Args as the wizard does: the page's defaults first, then the task.
TProgramOptions parse(const QString& Args, TLvAction& Action)
{
    TProgramOptions o;
    ParseOptions(Args, TaskDir, Action, o);
    return o;
}

} // namespace

TEST(TaskSchedOptions, DefaultLinesOfEveryKind)
{
    const struct {
        TLvAction action;
        QString tasks;
        const char* options;
        const char* arguments;
    } rows[] = {
        { paBackup, QStringLiteral("daily.buj"), " -force -startapp:scheduler -hide -prompt:delay -wait:3",
            "/home/anna/tasks/daily.buj  -force -startapp:scheduler -hide -prompt:delay -wait:3" },
        { paRestore, QStringLiteral("back.rsj"), " -restore -hide -prompt:delay -wait:3",
            "/home/anna/tasks/back.rsj  -restore -hide -prompt:delay -wait:3" },
        { paCleanup, QStringLiteral("old.cuj"), " -clean -hide -prompt:delay -wait:3",
            "/home/anna/tasks/old.cuj  -clean -hide -prompt:delay -wait:3" },
        { paVerify, QStringLiteral("check.vfj"), " -verify -hide -prompt:delay -wait:3",
            "/home/anna/tasks/check.vfj  -verify -hide -prompt:delay -wait:3" },
        { paSchedule, QStringLiteral("Weekly"), "  -hide -prompt:delay -wait:3",
            "Weekly  -hide -prompt:delay -wait:3" },
        // The starter's and the mail backup's command lines are their own.
        { paStarter, QStringLiteral("Daily"), "  -hide -prompt:delay -wait:3", "" },
        { paLvMailSafe, QStringLiteral("default"), " -force -startapp:scheduler -hide -prompt:delay -wait:3",
            "" },
    };
    for (const auto& r : rows) {
        const TProgramOptions o = withTasks(r.tasks);
        EXPECT_EQ(BuildOptions(r.action, o, true), QString::fromUtf8(r.options)) << int(r.action);
        EXPECT_EQ(BuildTaskArguments(r.action, TaskDir, o), QString::fromUtf8(r.arguments)) << int(r.action);
    }
}

TEST(TaskSchedOptions, EveryOptionInItsPlace)
{
    TProgramOptions o = withTasks(QStringLiteral("a.buj,/srv/b.buj"));
    o.Parallel = true;
    o.StatusWindow = swWaitOnErrors;
    o.Wait = 10;
    o.ActErr = 5;
    o.Priority = ppHigh;
    o.IniFile = QStringLiteral("/my cfg/Lv.ini");
    o.LogMode = 2;
    o.EndAction = eaShutdown;
    o.UserOptions = QStringLiteral("-title:x");
    EXPECT_EQ(BuildOptions(paBackup, o, true),
        QStringLiteral(" -force -startapp:scheduler -hide -parallel -prompt:error -wait:10 -erractions:5"
                       " -speed:fast \"-ini:/my cfg/Lv.ini\" -logmode:2 -end:shutdown"));
    // The page shows the options without the INI file.
    EXPECT_EQ(BuildOptions(paBackup, o, false),
        QStringLiteral(" -force -startapp:scheduler -hide -parallel -prompt:error -wait:10 -erractions:5"
                       " -speed:fast -logmode:2 -end:shutdown"));
    EXPECT_EQ(BuildTaskArguments(paBackup, TaskDir, o),
        QStringLiteral("/home/anna/tasks/a.buj /srv/b.buj ") + BuildOptions(paBackup, o, true)
            + QStringLiteral(" -title:x"));

    // The wait is written only where it applies; the other choices map to
    // their words.
    const struct {
        int status, priority, end;
        const char* expected;
    } rows[] = {
        { swWaitPrompt, ppLow, eaStandby, " -prompt:wait -speed:slow -suspend:standby" },
        { swNotVisible, ppNormal, eaHibernate, " -prompt:quiet -suspend:hibernate" },
        { swSilent, ppNormal, eaLogoff, " -prompt:silent -end:logoff" },
        { swCloseAuto, ppNormal, eaRestart, " -prompt:delay -wait:3 -end:restart" },
    };
    for (const auto& r : rows) {
        TProgramOptions p;
        p.Hide = false;
        p.StatusWindow = r.status;
        p.Priority = r.priority;
        p.EndAction = r.end;
        EXPECT_EQ(
            BuildOptions(paRestore, p, true), QStringLiteral(" -restore") + QString::fromUtf8(r.expected));
    }
}

TEST(TaskSchedOptions, CommandLinesRoundTrip)
{
    // The wizard's own example: log mode "Long" and "Shutdown".
    TProgramOptions longShutdown = withTasks(QStringLiteral("daily.buj"));
    longShutdown.LogMode = 2;
    longShutdown.EndAction = eaShutdown;

    TProgramOptions awkward
        = withTasks(QStringLiteral("\"a b.buj\",\"x,y.buj\",\"q\"\"t.buj\",/srv/other/c.buj"));
    awkward.IniFile = QStringLiteral("/cfg dir/say \"hi\".ini");
    awkward.Parallel = true;
    awkward.StatusWindow = swSilent;
    awkward.ActErr = 31;
    awkward.Priority = ppLow;
    awkward.EndAction = eaHibernate;
    awkward.UserOptions = QStringLiteral("\"-title:two words\" -x");

    TProgramOptions schedule = withTasks(QStringLiteral("\"Week, A\""));
    schedule.Hide = false;
    schedule.StatusWindow = swWaitPrompt;
    schedule.EndAction = eaRestart;
    schedule.UserOptions = QStringLiteral("-force");

    const struct {
        TLvAction action;
        TProgramOptions options;
    } rows[] = {
        { paBackup, longShutdown },
        { paBackup, awkward },
        { paRestore, withTasks(QStringLiteral("r.rsj")) },
        { paCleanup, withTasks(QStringLiteral("c.cuj")) },
        { paVerify, awkward },
        { paSchedule, schedule },
        { paSchedule, withTasks(QStringLiteral("Weekly")) },
    };
    for (const auto& r : rows) {
        const QString args = BuildTaskArguments(r.action, TaskDir, r.options);
        // Every wizard run starts from another action: the task decides.
        TLvAction action = r.action == paSchedule ? paSchedule : paBackup;
        const TProgramOptions back = parse(args, action);
        EXPECT_EQ(action, r.action) << args.toStdString();
        EXPECT_EQ(back, r.options) << args.toStdString() << "\n"
                                   << back.Tasks.toStdString() << "\n"
                                   << back.UserOptions.toStdString();
        // And the runner's split of the line built again is the same.
        EXPECT_EQ(SplitCommandLine(BuildTaskArguments(action, TaskDir, back)), SplitCommandLine(args));
    }

    // The switch that marks a scheduled backup is read, never kept.
    TLvAction action = paRestore;
    const TProgramOptions o = parse(BuildTaskArguments(paBackup, TaskDir, longShutdown), action);
    EXPECT_EQ(action, paBackup);
    EXPECT_TRUE(o.UserOptions.isEmpty());
    EXPECT_TRUE(o.Hide);
    EXPECT_EQ(o.StatusWindow, swCloseAuto);
    EXPECT_EQ(o.Wait, 3);
    EXPECT_EQ(o.LogMode, 2);
    EXPECT_EQ(o.EndAction, eaShutdown);
}

TEST(TaskSchedOptions, ReadingOptions)
{
    const struct {
        const char* args;
        TLvAction start;
        TLvAction action;
        std::function<void(TProgramOptions&)> expect;
    } rows[] = {
        // Abbreviations and both dashes.
        { "t.vfj -v", paBackup, paVerify, [](TProgramOptions& o) { o.Tasks = QStringLiteral("t.vfj"); } },
        { "-r", paBackup, paRestore, [](TProgramOptions&) {} },
        { "-c", paVerify, paCleanup, [](TProgramOptions&) {} },
        { "--force --hid -pa", paCleanup, paBackup,
            [](TProgramOptions& o) {
                o.Hide = true;
                o.Parallel = true;
            } },
        { "-end:poweroff -s:hib", paBackup, paBackup, [](TProgramOptions& o) { o.EndAction = eaHibernate; } },
        { "-end:poweroff", paBackup, paBackup, [](TProgramOptions& o) { o.EndAction = eaShutdown; } },
        { "-e:l", paBackup, paBackup, [](TProgramOptions& o) { o.EndAction = eaLogoff; } },
        // An unknown value of a known option changes nothing.
        { "-e:3 -speed:medium -prompt:never", paBackup, paBackup, [](TProgramOptions&) {} },
        { "-speed:s -prompt:s -q", paBackup, paBackup,
            [](TProgramOptions& o) {
                o.Priority = ppLow;
                o.StatusWindow = swNotVisible;
            } },
        { "-prompt:e", paBackup, paBackup, [](TProgramOptions& o) { o.StatusWindow = swWaitOnErrors; } },
        // Numbers: a value that is none gives the default, the range holds.
        { "-wait:abc -logmode:x -erractions:$1F", paBackup, paBackup,
            [](TProgramOptions& o) {
                o.Wait = 5;
                o.ActErr = 31;
            } },
        { "-wait:500 -logmode:9", paBackup, paBackup, [](TProgramOptions& o) { o.Wait = MaxWait; } },
        { "-ini:/etc/lv.ini", paBackup, paBackup,
            [](TProgramOptions& o) { o.IniFile = QStringLiteral("/etc/lv.ini"); } },
        // Dropped: the scheduler marks.
        { "-sched -startapp:scheduler", paBackup, paBackup, [](TProgramOptions&) {} },
        // Unknown options, with or without value, land in the user options.
        { "-title:\"two words\" --bogus -x:1", paBackup, paBackup,
            [](TProgramOptions& o) { o.UserOptions = QStringLiteral("\"-title:two words\" -bogus -x:1"); } },
        // Paths: below the task folder relative, elsewhere as they are;
        // names with a blank or a comma quoted.
        { "/home/anna/tasks/a.buj \"/home/anna/tasks/b c.buj\" /srv/x,y.buj rel.buj", paBackup, paBackup,
            [](TProgramOptions& o) {
                o.Tasks = QStringLiteral("a.buj,\"b c.buj\",\"/srv/x,y.buj\",rel.buj");
            } },
        // A schedule stays a schedule: the action words are its user
        // options, which it hands on to the main backup program.
        { "Weekly -force -r -hide", paSchedule, paSchedule,
            [](TProgramOptions& o) {
                o.Tasks = QStringLiteral("Weekly");
                o.Hide = true;
                o.UserOptions = QStringLiteral("-force -r");
            } },
        { "-mode", paBackup, paSchedule, [](TProgramOptions&) {} },
    };
    for (const auto& r : rows) {
        TLvAction action = r.start;
        TProgramOptions expected;
        expected.Hide = false;
        r.expect(expected);
        const TProgramOptions got = parse(QString::fromUtf8(r.args), action);
        EXPECT_EQ(action, r.action) << r.args;
        EXPECT_EQ(got, expected) << r.args << " -> tasks " << got.Tasks.toStdString() << " user "
                                 << got.UserOptions.toStdString();
    }

    // Fields the arguments do not name keep their values, but a switch that
    // is missing is off; tasks and user options start empty.
    TLvAction action = paBackup;
    TProgramOptions o;
    o.Tasks = QStringLiteral("old.buj");
    o.UserOptions = QStringLiteral("-old");
    o.LogMode = 3;
    o.Parallel = true;
    ParseOptions(QStringLiteral("-prompt:wait"), TaskDir, action, o);
    EXPECT_EQ(o.LogMode, 3);
    EXPECT_FALSE(o.Hide);
    EXPECT_FALSE(o.Parallel);
    EXPECT_TRUE(o.Tasks.isEmpty());
    EXPECT_TRUE(o.UserOptions.isEmpty());
}

TEST(TaskSchedOptions, ActionTables)
{
    EXPECT_EQ(TaskFileExtension(paVerify), QStringLiteral(".vfj"));
    EXPECT_EQ(TaskFileExtension(paLvMailSafe), QStringLiteral(".buj"));
    EXPECT_TRUE(TaskFileExtension(paSchedule).isEmpty());
    EXPECT_EQ(UserDataPrefix(paLvMailSafe), QStringLiteral("Lv-MlSafe"));
    EXPECT_EQ(NewTaskNamePrefix(paSchedule), QStringLiteral("Schedule-"));
    EXPECT_EQ(NewTaskNamePrefix(paLvMailSafe), QStringLiteral("Quillmark Keeper-"));
    EXPECT_EQ(ActionText(paSchedule), QStringLiteral("Alternating schedule"));
    EXPECT_EQ(TasksLabel(paCleanup), QStringLiteral("Tasks (Cleanup):"));
    EXPECT_EQ(TasksLabel(paSchedule), QStringLiteral("Name of alternating schedule:"));
    EXPECT_TRUE(TasksLabel(paStarter).isEmpty());
    EXPECT_EQ(TaskFileFilter(paRestore), QStringLiteral("Restore tasks (*.rsj)"));
    EXPECT_EQ(TaskFileFilter(paSchedule), QStringLiteral("Backup tasks (*)"));
    EXPECT_FALSE(HasProgramPage(paStarter));
    EXPECT_FALSE(HasProgramPage(paLvMailSafe));
    EXPECT_TRUE(HasProgramPage(paSchedule));
    for (int s = swWaitPrompt; s <= swSilent; ++s)
        EXPECT_EQ(WaitApplies(s), s == swCloseAuto || s == swWaitOnErrors) << s;
}

TEST(TaskSchedOptions, CheckOfTheTaskFiles)
{
    TempHome home;
    const QString dir = home.path() + u'/';
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("daily.buj"), "[Task]\n"));
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("a b.buj"), "[Task]\n"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("folder.buj")));

    EXPECT_EQ(CheckTaskFiles(paBackup, dir, QStringLiteral("  ")), QStringLiteral("No tasks specified!"));
    EXPECT_EQ(CheckTaskFiles(paSchedule, dir, QString()), QStringLiteral("No tasks specified!"));
    EXPECT_TRUE(CheckTaskFiles(paBackup, dir, QStringLiteral("daily,\"a b.buj\"")).isEmpty());
    EXPECT_TRUE(CheckTaskFiles(paBackup, dir, dir + QStringLiteral("daily.buj")).isEmpty());
    // The extension is added to a name without one; the first missing file
    // is named.
    EXPECT_EQ(CheckTaskFiles(paRestore, dir, QStringLiteral("daily.buj,gone,other")),
        QStringLiteral("File not found:\r\n") + dir + QStringLiteral("gone.rsj"));
    // A folder is no task file.
    EXPECT_EQ(CheckTaskFiles(paBackup, dir, QStringLiteral("folder.buj")),
        QStringLiteral("File not found:\r\n") + dir + QStringLiteral("folder.buj"));
    // Schedules and mail profiles are names, not files.
    EXPECT_TRUE(CheckTaskFiles(paSchedule, dir, QStringLiteral("Weekly")).isEmpty());
    EXPECT_TRUE(CheckTaskFiles(paLvMailSafe, dir, QStringLiteral("default")).isEmpty());
}
