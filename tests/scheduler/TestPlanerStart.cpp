#include "BuConsts.h"
#include "InitProg.h"
#include "PlanerMain.h"
#include "PlanerStart.h"
#include "PlanerTestSupport.h"
#include "StyleUtils.h"

#include <cerrno>
#include <optional>

namespace {

const QStringList defOptions { QStringLiteral("-hide"), QStringLiteral("-logmode:1") };

class PlanerStartTest : public PlanerTest {
protected:
    // The start as the program makes it, in the temporary home.
    void Init(const QStringList& Params) { Start.Init(QStringLiteral("LvPlaner"), Params); }
    // The system log's events and the messages shown begin as expected.
    void ExpectEventsAndMessages(const QStringList& Expected, const QStringList& Messages) const
    {
        // Counts are asserted before indexing so that Expected[i] stays in range; on a mismatch
        // all events are printed.
        const QStringList events = Events();
        ASSERT_EQ(events.size(), Expected.size()) << events.join(u' ').toStdString();
        for (int i = 0; i < events.size(); ++i)
            EXPECT_TRUE(events[i].startsWith(Expected[i])) << events[i].toStdString();
        // The cast gives both sides one type for ASSERT_EQ; only the start of each hint is
        // compared, as with the events.
        ASSERT_EQ(static_cast<int>(Dialogs.Messages.size()), Messages.size());
        for (int i = 0; i < Messages.size(); ++i)
            EXPECT_TRUE(Dialogs.Messages[i].Hint.startsWith(Messages[i]))
                << Dialogs.Messages[i].Hint.toStdString();
    }

    // Host is declared before Start because members are built in declaration order and Start keeps
    // Host from construction.
    TClockHost Host;
    TPlanerStart Start { Host };
};

TEST(PlanerCommandLine, OptionsInTheirOrder)
{
    // Each case gives the expected result of one command line. A later schedule name replaces an
    // earlier one ("A B" gives "B"), unknown options keep their order in OtherOptions, and
    // everything after "--" is a name, a second "--" included.
    struct Case {
        QStringList params;
        const char* schedName;
        QStringList other;
        // The default is 5; a value that is not a number, as in "-d:3 -delay:soon", gives 5 again,
        // so the later option wins even when it fails.
        int wait;
        const char* iniName; // '' = unchanged
        // Set by "-i", "-In" and a lone "-"; "-d" without a value means dark mode, while "-d:3" is
        // the delay.
        bool intAct;
        bool dark;
    } cases[] = {
        { { "Daily" }, "Daily", {}, 5, "", false, false },
        { { "Daily", "-hide" }, "Daily", { "-hide" }, 5, "", false, false },
        { { "-d:3", "Weekly" }, "Weekly", {}, 3, "", false, false },
        { { "-delay:0" }, "", {}, 0, "", false, false },
        { { "-d:3", "-delay:soon" }, "", {}, 5, "", false, false },
        { { "-ini:Other", "Daily" }, "Daily", {}, 5, "/app/Other.ini", false, false },
        { { "-i:Other.cfg" }, "", {}, 5, "/app/Other.cfg", false, false },
        { { "--ini:/etc/plans" }, "", {}, 5, "/etc/plans.ini", false, false },
        { { "-i" }, "", {}, 5, "", true, false },
        { { "-In" }, "", {}, 5, "", true, false },
        { { "-" }, "", {}, 5, "", true, false },
        { { "-d" }, "", {}, 5, "", false, true },
        { { "--dark" }, "", {}, 5, "", false, true },
        // Without a value "ini" is no option of ours.
        { { "-ini" }, "", { "-ini" }, 5, "", false, false },
        { { "A", "B" }, "B", {}, 5, "", false, false },
        // The end of options: what follows is a schedule name.
        { { "-d:3", "--", "-dark" }, "-dark", {}, 3, "", false, false },
        { { "--", "--" }, "--", {}, 5, "", false, false },
        { { "-lang:de", "--portable", "/home/a/plan" }, "/home/a/plan", { "-lang:de", "--portable" }, 5, "",
            false, false },
    };
    for (const Case& c : cases) {
        IScheduleHost host;
        TPlanerStart start(host);
        // Preset paths let a bare name resolve against AppPath ("-ini:Other" gives
        // "/app/Other.ini"). An unchanged IniName tells a rejected "-ini" apart from an accepted
        // one.
        start.AppPath = QStringLiteral("/app/");
        start.IniName = QStringLiteral("/settings/LvPlaner.ini");
        start.ReadCommandLine(c.params);
        const std::string trace = c.params.join(u' ').toStdString();
        EXPECT_EQ(start.SchedName, QString::fromLatin1(c.schedName)) << trace;
        EXPECT_EQ(start.OtherOptions, c.other) << trace;
        EXPECT_EQ(start.Wait, c.wait) << trace;
        EXPECT_EQ(start.IntAct, c.intAct) << trace;
        EXPECT_EQ(start.UseDarkMode, c.dark) << trace;
        // An empty iniName means the option was absent, so UseAltIni must be false.
        const bool alt = *c.iniName != 0;
        EXPECT_EQ(start.UseAltIni, alt) << trace;
        EXPECT_EQ(
            start.IniName, alt ? QString::fromLatin1(c.iniName) : QStringLiteral("/settings/LvPlaner.ini"))
            << trace;
    }
}

TEST_F(PlanerStartTest, StartFindsFilesProgramAndSettings)
{
    // The program's own path is expected under the home's configuration folder.
    const QString appPath = Home.path() + QStringLiteral("/.config/LorvanSafe6/");
    // The suite's settings live elsewhere; a missing settings file is taken
    // over from the previous version.
    const QString settings = Home.file(QStringLiteral("settings/"));
    // The suite's registry file points IniPath at a separate settings folder, which SettingsDir
    // and IniName must then follow.
    ASSERT_TRUE(WriteFileBytes(Home.file(QStringLiteral(".config/lorvansafe-registry.ini")),
        "[Software\\LorvanSafekeep6]\nIniPath=" + QFile::encodeName(settings) + '\n'));
    // The previous version's settings are written as UTF-16LE with CRLF lines; the start must copy
    // them into the new folder and read Top, Left and the one schedule from them.
    ASSERT_TRUE(WriteFileBytes(Home.file(QStringLiteral(".config/LorvanSafe5/LvPlaner.ini")),
        Utf16LeBytes(
            QStringLiteral("[Config]\r\nTop=40\r\nLeft=50\r\nCount=1\r\n[Sched00]\r\nName=Daily\r\n"))));
    // The name is kept as given, in lower case, while the schedule read from the file is "Daily".
    Init({ QStringLiteral("daily") });
    EXPECT_EQ(Start.AppPath, appPath);
    EXPECT_EQ(SettingsDir, settings);
    EXPECT_EQ(Start.IniName, settings + QStringLiteral("LvPlaner.ini"));
    EXPECT_TRUE(QFile::exists(Start.IniName));
    EXPECT_EQ(Start.LvPath, StandIn.Path());
    EXPECT_EQ(Start.SchedName, QStringLiteral("daily"));
    ASSERT_EQ(Start.Schedules.size(), 1);
    EXPECT_EQ(Start.Schedules[0].SName, QStringLiteral("Daily"));
    EXPECT_EQ(Start.Top, 40);
    EXPECT_EQ(Start.Left, 50);
    EXPECT_EQ(Start.JobDir, Start.UserPath + QStringLiteral("LorvanSafe/"));
    EXPECT_EQ(Start.DefOptions, defOptions);
    EXPECT_TRUE(EventLogAvailable);
    // The start connects to the user's task store (a step does not need it).
    EXPECT_EQ(Start.TaskSchedStatus, 0);
    EXPECT_TRUE(Start.TaskScheduler);
    EXPECT_TRUE(Start.Caption().startsWith(QStringLiteral("Configure backup schedules - ")));
    EXPECT_EQ(ProgVersInfo.InternalName, QStringLiteral("LvPlaner"));

    // A settings file of its own goes on to the main backup program.
    TPlanerStart other(Host);
    // A file of its own is resolved against AppPath and passed on as "-ini:" plus the full path.
    // No file is written there, so no schedules are read.
    other.Init(QStringLiteral("LvPlaner"), { QStringLiteral("-ini:Other"), QStringLiteral("Daily") });
    EXPECT_EQ(other.IniName, appPath + QStringLiteral("Other.ini"));
    EXPECT_EQ(other.DefOptions,
        defOptions + QStringList { QStringLiteral("-ini:") + appPath + QStringLiteral("Other.ini") });
    EXPECT_TRUE(other.Schedules.isEmpty());
}

TEST_F(PlanerStartTest, CheckScheduleDecidesWhetherTheFormShows)
{
    // Message expected when the settings file is absent and a schedule is named.
    const QString missingText = QStringLiteral("Lorvan Safekeep\r\nFile\r\n\"%1\"\r\nnot found!").arg(Ini);
    struct Case {
        const char* name;
        QStringList params;
        bool haveIni;
        bool haveProgram;
        bool batch;
        // True means the form is not to be shown. Batch runs always return true and log events
        // instead of showing messages.
        bool result;
        QStringList events;
        QStringList messages;
        int starts;
        // Options given on the command line, such as "-hide", replace the default ones.
        QStringList options;
    } cases[] = {
        { "found", { "Daily" }, true, true, false, true, {}, { "Backup started" }, 1, defOptions },
        { "found, own options", { "daily", "-hide" }, true, true, true, true, { "40000017" }, {}, 1,
            { "-hide" } },
        { "not found", { "Nope" }, true, true, false, false, {}, { "Schedule \"Nope\" not found!" }, 0, {} },
        { "not found, batch", { "Nope" }, true, true, true, true, { "C000001A|Nope|" + Ini }, {}, 0, {} },
        { "no name", {}, true, true, false, false, {}, {}, 0, {} },
        { "no name, batch", {}, true, true, true, true, { "C000001A||" + Ini }, {}, 0, {} },
        { "no settings", { "Daily" }, false, true, false, false, {}, { missingText }, 0, {} },
        // The editor's first start: nothing is wrong.
        { "no settings, no name", {}, false, true, false, false, {}, {}, 0, {} },
        { "no settings, batch", { "Daily" }, false, true, true, true, { "C000001A|Daily|" + Ini }, {}, 0,
            {} },
        // Without the main program the step is not performed: one report.
        { "no program", { "Daily" }, true, false, false, true, {},
            { "\"LorvanSafe\" not found on this system!" }, 0, {} },
        { "no program, batch", { "Daily" }, true, false, true, true, { "C0000016" }, {}, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed each pass so that the cases without settings really find none.
        QFile::remove(Ini);
        if (c.haveIni)
            WriteSchedules(
                { MakeSchedule(QStringLiteral("Other"), 2, 4), MakeSchedule(QStringLiteral("Daily"), 2, 4) });
        StandIn.ClearCalls();
        Log.Entries.clear();
        Dialogs.Messages.clear();
        TPlanerStart start(Host);
        start.Init(QStringLiteral("LvPlaner"), c.params);
        start.IsBatch = c.batch;
        if (!c.haveProgram)
            start.LvPath.clear();
        EXPECT_EQ(start.CheckSchedule(), c.result);
        // Waits until the expected number of calls has arrived before they are counted.
        EXPECT_TRUE(StandIn.WaitForCalls(c.starts));
        ASSERT_EQ(StandIn.Calls().size(), c.starts);
        if (c.starts > 0) {
            EXPECT_EQ(StandIn.Calls()[0].Args.mid(5), c.options);
        }
        ExpectEventsAndMessages(c.events, c.messages);
        // ASSERT failures inside the helper only leave the helper, so the loop is stopped here.
        if (HasFatalFailure())
            return;
        // The schedule's step wrote its state only after a start.
        if (c.haveIni) {
            // The state read from the file is 2 only after a start and stays 0 otherwise.
            EXPECT_EQ(FileState(1)[0], c.starts > 0 ? 2 : 0);
        }
    }
}

// The program's start before any window: the step of a named schedule and
// every batch run are done here; anything a person is to see is left to the
// form, which must not have it said twice.
TEST_F(PlanerStartTest, RunUnattendedLeavesThePersonsStartsToTheForm)
{
    // A display is set so that an interactive start is not taken for an unattended one.
    const ScopedEnv display("DISPLAY", QStringLiteral(":99"));
    struct Case {
        const char* name;
        QStringList params;
        bool batch;
        // No value means the form is to take over; a value is the status the program ends with.
        std::optional<int> status;
        QStringList events;
        QStringList messages;
        int starts;
    } cases[] = {
        { "found", { "Daily" }, false, 0, {}, { "Backup started" }, 1 },
        { "found, batch", { "Daily" }, true, 0, { "40000017" }, {}, 1 },
        { "not found", { "Nope" }, false, std::nullopt, {}, {}, 0 },
        { "not found, batch", { "Nope" }, true, 2, { "C000001A|Nope|" + Ini }, {}, 0 },
        { "no name", {}, false, std::nullopt, {}, {}, 0 },
        { "no name, batch", {}, true, 2, { "C000001A||" + Ini }, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSchedules({ MakeSchedule(QStringLiteral("Daily"), 2, 4) });
        StandIn.ClearCalls();
        Log.Entries.clear();
        Dialogs.Messages.clear();
        // The task logon variable is "batch" only in batch cases and empty otherwise.
        const ScopedEnv logon("LV_TASK_LOGON", c.batch ? QStringLiteral("batch") : QString());
        TPlanerStart start(Host);
        // The style callback must run exactly when a status is returned, that is, when no form
        // follows.
        bool styled = false;
        EXPECT_EQ(
            start.RunUnattended(QStringLiteral("LvPlaner"), c.params, c.batch, [&](bool) { styled = true; }),
            c.status);
        // In "not found" without batch, nothing is reported here, because the form reports it and
        // must not report it twice.
        EXPECT_EQ(styled, c.status.has_value());
        EXPECT_TRUE(StandIn.WaitForCalls(c.starts));
        EXPECT_EQ(StandIn.Calls().size(), c.starts);
        ExpectEventsAndMessages(c.events, c.messages);
        if (HasFatalFailure())
            return;
    }
    // The editor's start reads nothing before its form does.
    TPlanerStart editor(Host);
    // No name and no batch: neither settings nor schedules are read, and IniName stays empty.
    EXPECT_EQ(editor.RunUnattended(QStringLiteral("LvPlaner"), {}, false), std::nullopt);
    EXPECT_TRUE(editor.Schedules.isEmpty());
    EXPECT_TRUE(editor.IniName.isEmpty());
}

TEST_F(PlanerStartTest, MainFormTakesTheStartsCaptionAndStyle)
{
    WriteSchedules({ MakeSchedule(QStringLiteral("Daily"), 2, 4) });
    // "-dark" makes the form apply the dark style on construction.
    THauptForm form({ QStringLiteral("-dark") });
    EXPECT_EQ(form.objectName(), QStringLiteral("HauptForm"));
    EXPECT_EQ(form.windowTitle(), form.Start().Caption());
    EXPECT_TRUE(form.Start().UseDarkMode);
    EXPECT_EQ(ActiveStyleName().compare(DarkStyle, Qt::CaseInsensitive), 0);
    // The default style is restored so that later tests do not run in dark mode.
    ApplyDarkMode(false);
    // No schedule named: the form is the editor, unless nobody is there.
    form.Start().IsBatch = false;
    EXPECT_FALSE(form.CheckSchedule());
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

} // namespace
