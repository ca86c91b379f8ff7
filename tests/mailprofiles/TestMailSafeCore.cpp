/*
 * Tests the mail-backup core against a temporary home that holds two Thunderbird profiles. It
 * covers how ReadCommandLine turns options into fields and how UnattendedArguments builds a line
 * that splits back into the same profile. It also covers how a settings file name is settled, and
 * how Init, ChooseProfile, StartProfile, CheckForce, RunUnattended and SaveTask behave. StandIn
 * records backup runs, Sessions records end actions, Sleeps records suspend commands and Dialogs
 * records messages. The table tests clear these before each case, because the fixture's recorders
 * outlive the cores they build.
 */
#include "BuConsts.h"
#include "CommandLine.h"
#include "DesktopEntry.h"
#include "InitProg.h"
#include "LvUtils.h"
#include "MailSafeTestSupport.h"
#include "PathUtils.h"
#include "TbTasks.h"
#include "WinExecute.h"
#include "WinShell.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList standardStatus { QStringLiteral("-prompt:delay"), QStringLiteral("-wait:5"),
    QStringLiteral("-status:normal"), QStringLiteral("-hide"), QStringLiteral("-force") };

class MailSafeCoreTest : public MailSafeTest {
protected:
    // Only the config folder is created here; the backup folder is left for the code under test.
    MailSafeCoreTest()
    {
        Settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
        Backup = Home.path() + QStringLiteral("/backup");
        QDir().mkpath(QFileInfo(Settings).path());
    }

    // The program's settings file with the backup folder and a remembered
    // profile.
    void WriteSettings(const QString& Profile = QStringLiteral("work"))
    {
        // The profile defaults to "work", which differs from the Thunderbird default profile
        // "default-release".
        TUnicodeIniFile ini(Settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Backup);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("MailProfile"), Profile);
    }

    // The task file sits in the Documents/LorvanSafe folder of the temporary home, named by
    // GetTaskFileName for the profile.
    QString TaskFile(const QString& Profile) const
    {
        return GetTaskFileName(Home.path() + QStringLiteral("/Documents/LorvanSafe/"), Profile);
    }

    QString Settings;
    QString Backup;
};

TEST(MailSafeCommandLine, OptionsInTheirOrder)
{
    // Most rows expect the same defaults: wait 5, prompt 1 and log mode -1. Option names may be
    // abbreviated ("-en:restart" gives dmRestart). "-e:x" sets the excluded dirs, because exclude
    // is matched before end. "-end:", "-end:l" and "-end:p" give shutdown, shutdown with lock, and
    // power-off, while "-end:later" leaves dmNone. "-w:12 s" takes the leading 12 and "-wait:abc"
    // keeps 5. "-logmode:abc" gives 0, whereas an absent option gives -1. Only the first bare word
    // becomes the profile. Unknown options change none of these fields.
    struct Case {
        QStringList params;
        const char* profile;
        bool force;
        TDownMode end;
        bool lock;
        TSuspendMode suspend;
        int wait;
        int prompt;
        int logMode;
        const char* exclude;
        bool dark;
    } cases[] = {
        { { "-" }, "", true, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "--force", "Work Mail" }, "Work Mail", true, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "first", "second" }, "first", false, dmNone, false, smNone, 5, 1, -1, "", false },
        // A parameter that starts with '/' is a path, so a profile.
        { { "/home/u/x" }, "/home/u/x", false, dmNone, false, smNone, 5, 1, -1, "", false },
        // "exclude" comes before "end".
        { { "-e:x" }, "", false, dmNone, false, smNone, 5, 1, -1, "x", false },
        { { "-en:restart" }, "", false, dmRestart, false, smNone, 5, 1, -1, "", false },
        { { "-end:l" }, "", false, dmShutdown, true, smNone, 5, 1, -1, "", false },
        { { "-end:log" }, "", false, dmLogOff, false, smNone, 5, 1, -1, "", false },
        { { "-end:" }, "", false, dmShutdown, false, smNone, 5, 1, -1, "", false },
        { { "-end:p" }, "", false, dmPowerOff, false, smNone, 5, 1, -1, "", false },
        { { "-end:later" }, "", false, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "-suspend:h" }, "", false, dmNone, false, smHibernate, 5, 1, -1, "", false },
        { { "-s:" }, "", false, dmNone, false, smStandby, 5, 1, -1, "", false },
        { { "-suspend:never" }, "", false, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "-wait:abc" }, "", false, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "-w:12 s" }, "", false, dmNone, false, smNone, 12, 1, -1, "", false },
        { { "-prompt:" }, "", false, dmNone, false, smNone, 5, 0, -1, "", false },
        { { "-prompt:x" }, "", false, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "-p:q" }, "", false, dmNone, false, smNone, 5, 2, -1, "", false },
        { { "-prompt:e" }, "", false, dmNone, false, smNone, 5, 3, -1, "", false },
        { { "-prompt:si" }, "", false, dmNone, false, smNone, 5, 4, -1, "", false },
        { { "-logmode:abc" }, "", false, dmNone, false, smNone, 5, 1, 0, "", false },
        { { "-logm:2" }, "", false, dmNone, false, smNone, 5, 1, 2, "", false },
        { { "-d" }, "", false, dmNone, false, smNone, 5, 1, -1, "", true },
        // The end of options: a profile named like an option stays a profile.
        { { "-force", "--", "-end:p", "-d" }, "-end:p", true, dmNone, false, smNone, 5, 1, -1, "", false },
        { { "-lang:de", "--portable", "-unknown" }, "", false, dmNone, false, smNone, 5, 1, -1, "", false },
    };
    // Each row gets a fresh host and core, so no field carries over from an earlier row.
    for (const Case& c : cases) {
        IMailSafeHost host;
        TMailSafeCore core(host);
        core.ReadCommandLine(c.params);
        SCOPED_TRACE(c.params.join(u' ').toStdString());
        EXPECT_EQ(core.MailProfile, QString::fromUtf8(c.profile));
        EXPECT_EQ(core.Force, c.force);
        EXPECT_EQ(core.LogOffMode, c.end);
        EXPECT_EQ(core.FLockScreen, c.lock);
        EXPECT_EQ(core.SuspendMode, c.suspend);
        EXPECT_EQ(core.WaitDelay, c.wait);
        EXPECT_EQ(core.StatusPrompt, c.prompt);
        EXPECT_EQ(core.LogMode, c.logMode);
        EXPECT_EQ(core.ExcludedDirs, QString::fromUtf8(c.exclude));
        EXPECT_EQ(core.UseDarkMode, c.dark);
    }

    // Path options are kept as given, except that LogDir gains a trailing slash: "/var/log/lv"
    // becomes "/var/log/lv/".
    IMailSafeHost host;
    TMailSafeCore core(host);
    core.ReadCommandLine({ QStringLiteral("-ini:my.ini"), QStringLiteral("-t:/jobs"),
        QStringLiteral("-b:/bu"), QStringLiteral("-logd:/var/log/lv") });
    EXPECT_EQ(core.IniOption, QStringLiteral("my.ini"));
    EXPECT_EQ(core.JobDir, QStringLiteral("/jobs"));
    EXPECT_EQ(core.BuDir, QStringLiteral("/bu"));
    EXPECT_EQ(core.LogDir, QStringLiteral("/var/log/lv/"));
}

// The line of a shortcut or scheduled task: a profile named like an option
// follows the end of options and is read back as the profile.
TEST(MailSafeCommandLine, UnattendedArgumentsKeepTheProfileAName)
{
    // A profile with no leading dash goes first, quoted when it contains a space. One with a
    // leading dash goes after "--", so it cannot be read as an option.
    const struct {
        const char* profile;
        const char* line;
    } cases[] = {
        { "Work Mail", "\"Work Mail\" -prompt:wait -force" },
        { "-end:p", "-prompt:wait -force -- -end:p" },
        { "-end:p x", "-prompt:wait -force -- \"-end:p x\"" },
    };
    for (const auto& c : cases) {
        IMailSafeHost host;
        TMailSafeCore core(host);
        core.MailProfile = QString::fromUtf8(c.profile);
        // The options string starts with a space and appears after the profile, or before "--" for
        // a dash-named profile.
        const QString line = core.UnattendedArguments(QStringLiteral(" -prompt:wait -force"));
        EXPECT_EQ(line, QString::fromUtf8(c.line));
        TMailSafeCore back(host);
        // The line is split and read by a second core, so the test checks the round trip rather
        // than the text alone.
        back.ReadCommandLine(SplitCommandLine(line));
        EXPECT_EQ(back.MailProfile, core.MailProfile);
        EXPECT_TRUE(back.Force);
        // The profile "-end:p" sets no end mode once it stands after "--".
        EXPECT_EQ(back.LogOffMode, dmNone);
    }
}

// Profile names Thunderbird allows and the suite's quoting must carry: the
// stored command line of a scheduled task splits back into the same
// arguments, and so does the Exec line of a desktop shortcut made from it,
// so the program reads the name, whole, as the profile.
TEST(MailSafeCommandLine, HostileProfileNamesSurviveTaskAndShortcut)
{
    // The names hold quotes, a tab, backslashes (one trailing), percent field codes, shell
    // characters, a leading dash, a bare "--", non-ASCII letters, and leading and trailing spaces.
    const QString names[] = { QStringLiteral("a\"b"), QStringLiteral("\""), QStringLiteral("\"\""),
        QStringLiteral("a \"b c\""), QStringLiteral("x\ty"), QStringLiteral("back\\slash\\"),
        QStringLiteral("50% %f %u"), QStringLiteral("$HOME `id`"), QStringLiteral("it's"),
        QStringLiteral("a=b;c"), QStringLiteral("-reverse"), QStringLiteral("--"), QStringLiteral("-a \"b\""),
        QStringLiteral("Für alle"), QStringLiteral(" lead and trail ") };
    const QString options = QStringLiteral(" -prompt:delay -hide -wait:5 -status:normal -force");
    QTemporaryDir dir;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        IMailSafeHost host;
        TMailSafeCore core(host);
        core.MailProfile = name;
        const QString line = core.UnattendedArguments(options);
        // Dash-named profiles are expected after the options and "--"; every other name is
        // expected in front of the options.
        const QStringList expected = name.startsWith(u'-')
            ? SplitCommandLine(options) + QStringList { QStringLiteral("--"), name }
            : QStringList { name } + SplitCommandLine(options);
        EXPECT_EQ(SplitCommandLine(line), expected) << line.toStdString();
        TMailSafeCore back(host);
        back.ReadCommandLine(SplitCommandLine(line));
        EXPECT_EQ(back.MailProfile, name);
        EXPECT_TRUE(back.Force);

        // The same shortcut path is reused for every name; each CreateShortcut must still return
        // 0.
        const QString link = dir.filePath(QStringLiteral("Backup.desktop"));
        ASSERT_EQ(
            CreateShortcut(link, QStringLiteral("/opt/lv/LvMailSafe"), line, dir.path(), QString(), false),
            0);
        DesktopEntry::Entry e;
        ASSERT_EQ(DesktopEntry::Read(link, e), 0);
        // The Exec line read back from the desktop entry must be the program followed by exactly
        // the split arguments, so desktop-entry quoting of %, $ and quotes changes nothing.
        EXPECT_EQ(e.Exec, QStringList { QStringLiteral("/opt/lv/LvMailSafe") } + expected);
    }
}

TEST(MailSafeCommandLine, SettingsFileOfTheIniOption)
{
    // SettingsDir is a global, so it is saved and restored to keep other tests unaffected.
    const QString oldSettingsDir = SettingsDir;
    SettingsDir = QStringLiteral("/settings/");
    IMailSafeHost host;
    TMailSafeCore core(host);
    core.ProgramName = QStringLiteral("LvMailSafe");
    const QString cwd = QDir::currentPath();
    const struct {
        const char* value;
        QString file;
    } cases[] = {
        { "", QStringLiteral("/settings/LvMailSafe.ini") },
        { "/etc/lv/", QStringLiteral("/etc/lv/LvMailSafe.ini") },
        { "/etc/lv", QStringLiteral("/etc/lv/LvMailSafe.ini") },
        { "/etc/lv/my.conf", QStringLiteral("/etc/lv/my.conf") },
        { "other", QStringLiteral("/settings/other.ini") },
        { "other.cfg", QStringLiteral("/settings/other.cfg") },
        { "sub/other", cwd + QStringLiteral("/sub/other.ini") },
        { "sub/other.INI", cwd + QStringLiteral("/sub/other.INI") },
    };
    // Empty gives the settings dir plus the program name with ".ini". An absolute path without an
    // extension is a folder ("/etc/lv" gives "/etc/lv/LvMailSafe.ini"). A name with an extension
    // keeps it unchanged, including ".INI". A bare name goes into SettingsDir with ".ini" added. A
    // relative path with a slash is resolved against the current folder.
    for (const auto& c : cases)
        EXPECT_EQ(core.SettleIniName(QString::fromUtf8(c.value)), c.file) << c.value;
    SettingsDir = oldSettingsDir;
}

TEST_F(MailSafeCoreTest, StartReadsFoldersSettingsAndProfiles)
{
    WriteTwoProfiles();
    WriteSettings();
    // The main backup program's task folder and log folder.
    const QString jobs = Home.path() + QStringLiteral("/tasks/");
    QDir().mkpath(jobs);
    {
        TUnicodeIniFile ini(
            Home.path() + QStringLiteral("/.config/LorvanSafe6/LorvanSafe.ini"), TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("JobDir"), jobs);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("ProtDir"), QStringLiteral("/var/log/lv"));
    }
    // A task folder that does not exist is left for the default one.
    Init({ QStringLiteral("-taskdir:") + Home.path() + QStringLiteral("/missing") });
    EXPECT_EQ(Core.IniName, Settings);
    EXPECT_EQ(Core.JobDir, jobs);
    // The global ::Settings is meant here, not the fixture's Settings path member.
    EXPECT_EQ(::Settings.Directories.LogDir, QStringLiteral("/var/log/lv"));
    EXPECT_EQ(Core.TbApp, TbApp);
    EXPECT_EQ(Core.LvPath, StandIn.Path());
    EXPECT_TRUE(Core.ProfFound);
    EXPECT_EQ(Core.ProfileList.Count(), 2);
    EXPECT_EQ(Core.ProfileList.DefProfile, QStringLiteral("default-release"));
    EXPECT_EQ(Core.MailProfile, QStringLiteral("work"));
    // Both equal Backup here because the folder holds no placeholder; compare the %year% case
    // below, where only the profile record uses the expanded folder.
    EXPECT_EQ(Core.DestDir, Backup);
    EXPECT_EQ(Core.RealDir, Backup);
    EXPECT_TRUE(Core.Task.IncludeCalendar);
    EXPECT_EQ(Core.WaitTime, 5);
    // An unticked "Include calendar data" stays so at the next start.
    {
        TUnicodeIniFile ini(Settings, TUnicodeIniFile::ForWrite);
        ini.WriteBool(QStringLiteral("Config"), QStringLiteral("BackupCalendar"), false);
    }
    {
        IMailSafeHost host;
        TMailSafeCore again(host);
        // A second core started with no parameters reads the same settings file again.
        again.Init(QStringLiteral("LvMailSafe"), {});
        EXPECT_FALSE(again.Task.IncludeCalendar);
    }
    EXPECT_EQ(Core.StatusWindow, spDelay);
    // These defaults come from Init; the test wrote no exclusions.
    EXPECT_EQ(Core.ExcludedFiles, QStringLiteral("parent.lock,global-messages-db.sqlite"));
    EXPECT_EQ(Core.ExcludedTypes, QStringLiteral("SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK"));
    EXPECT_EQ(Core.Task.DriveId, QStringLiteral("Drv?"));
    ASSERT_NE(Core.mMailer, nullptr);
    // The user's scheduled-task store, in the temporary home.
    EXPECT_EQ(Core.TaskSchedStatus, 0);
    EXPECT_NE(Core.TaskScheduler, nullptr);

    // The settings go back into the same file; what else it holds stays.
    {
        // History0 is written outside the keys that WriteSettings touches, to show that
        // WriteSettings keeps it.
        TUnicodeIniFile ini(Settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Directories"), QStringLiteral("History0"), QStringLiteral("/x"));
    }
    Core.Top = 10;
    Core.Left = 20;
    Core.WaitTime = 12;
    // The new values must be written: WaitTime 12 and Left 20.
    Core.WriteSettings();
    const auto ini = TUnicodeIniFile::CreateForRead(Settings);
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("Config"), QStringLiteral("WaitTime"), 0), 12);
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("Config"), QStringLiteral("Left"), 0), 20);
    EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("MailProfile"), QString()),
        QStringLiteral("work"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Directories"), QStringLiteral("History0"), QString()),
        QStringLiteral("/x"));
}

TEST_F(MailSafeCoreTest, ChooseProfileAsksOnlyAmongSeveral)
{
    WriteTwoProfiles();
    Init({});
    // Each ChooseProfile call takes the next answer. "WORK" matches the stored "work" regardless
    // of case and yields the stored spelling, while false stands for a cancelled choice.
    Host.Profiles = { { true, QStringLiteral("WORK") }, { false, QString() } };
    QString name;
    ASSERT_TRUE(Core.ChooseProfile(name));
    EXPECT_EQ(name, QStringLiteral("work"));
    EXPECT_FALSE(Core.ChooseProfile(name));
    // With two profiles the choice produces no message.
    EXPECT_TRUE(Dialogs.Messages.empty());

    // A single profile is only announced.
    WriteProfilesIni("[Profile0]\nName=default-release\nPath=abcd1234.default-release\n");
    // Rereading the profiles after the rewrite leaves one profile, which is chosen without asking.
    Core.ReadProfiles();
    name.clear();
    ASSERT_TRUE(Core.ChooseProfile(name));
    EXPECT_EQ(name, QStringLiteral("default-release"));
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("Single Thunderbird profile \"default-release (default)\" found!") });
}

TEST_F(MailSafeCoreTest, TheWindowStartsWithTheNamedProfileOnlyWhenItIsThere)
{
    WriteTwoProfiles();
    struct Case {
        const char* Param;
        bool Started;
        const char* Profile;
        int Status;
    } cases[] = {
        { "WORK", true, "WORK", 0 },
        { "nosuch", false, "", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Param);
        Dialogs.Messages.clear();
        // The fixture's Core is reused across cases, so Status and the messages are reset before
        // Init runs again.
        Core.Status = 0;
        Init({ QString::fromLatin1(c.Param) });
        QString profile;
        // "WORK" starts and keeps the given spelling. "nosuch" fails with Status 2 and one
        // message.
        EXPECT_EQ(Core.StartProfile(profile), c.Started);
        EXPECT_EQ(profile, QString::fromLatin1(c.Profile));
        EXPECT_EQ(Core.Status, c.Status);
        if (!c.Started) {
            EXPECT_EQ(MessageTexts(),
                QStringList { QStringLiteral("LvMailSafe\r\nProfile \"nosuch\" not found!") });
        } else {
            EXPECT_TRUE(Dialogs.Messages.empty());
        }
    }
    // Without a name the user chooses.
    Init({});
    // With no name on the command line, the host's answer decides.
    Host.Profiles = { { true, QStringLiteral("work") } };
    QString profile;
    ASSERT_TRUE(Core.StartProfile(profile));
    EXPECT_EQ(profile, QStringLiteral("work"));
}

TEST_F(MailSafeCoreTest, UnattendedRunBacksUpTheDefaultProfileThenEndsTheSession)
{
    WriteTwoProfiles();
    // The window's last profile is not the one an unattended run takes.
    WriteSettings(QStringLiteral("work"));
    // Traced: "-end:shutdown" must reach the session as saPowerOff, "-prompt:error" and "-wait:12"
    // pass to the backup program, and "-logmode:2" goes into the task file. The %year% placeholder
    // stays unexpanded in the task.
    Init({ QStringLiteral("-force"), QStringLiteral("-end:shutdown"), QStringLiteral("-prompt:error"),
        QStringLiteral("-wait:12"), QStringLiteral("-logmode:2"),
        QStringLiteral("-backupdir:") + Backup + QStringLiteral("/%year%") });
    // The settings bytes are captured before the run so the test can show the run does not write
    // them.
    const QByteArray settingsBefore = ReadFileBytes(Settings);
    ASSERT_TRUE(Core.CheckForce());
    EXPECT_TRUE(MessageTexts().isEmpty()) << MessageTexts().join(u'\n').toStdString();

    const QString task = TaskFile(QStringLiteral("default-release"));
    // The run is exactly one call: the task file, "-startapp:lvmailsafe", then the prompt, wait,
    // status, hide and force options in that order.
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const TStandInCall call = StandIn.Calls().first();
    EXPECT_EQ(call.Program, StandIn.Path());
    EXPECT_EQ(call.Args,
        (QStringList { task, QStringLiteral("-startapp:lvmailsafe"), QStringLiteral("-prompt:error"),
            QStringLiteral("-wait:12"), QStringLiteral("-status:normal"), QStringLiteral("-hide"),
            QStringLiteral("-force") }));
    // The task names the backup folder as given, its log mode is the run's.
    const auto ini = TUnicodeIniFile::CreateForRead(task);
    EXPECT_EQ(ini->ReadString(QStringLiteral("Global"), QStringLiteral("Destination"), QString()),
        Backup + QStringLiteral("/%year%"));
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("Global"), QStringLiteral("LogFile"), 0), 2);
    EXPECT_EQ(ini->ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), QString()),
        TbApp + QStringLiteral("abcd1234.default-release"));
    // The profile's folder is recorded in the expanded backup folder.
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(ReadProfileInfo(Backup + u'/' + year + QStringLiteral("/bu-profiles.ini"),
                  QStringLiteral("default-release")),
        TbApp + QStringLiteral("abcd1234.default-release"));
    // The end action went to the session; the settings were not written.
    ASSERT_EQ(Sessions.Calls.size(), 1u);
    EXPECT_EQ(Sessions.Calls[0].first, saPowerOff);
    // The byte-for-byte comparison shows that the run did not rewrite the settings.
    EXPECT_EQ(ReadFileBytes(Settings), settingsBefore);
}

TEST_F(MailSafeCoreTest, UnattendedRunOutcomes)
{
    WriteTwoProfiles();
    WriteSettings();
    struct Case {
        const char* name;
        QStringList params;
        bool dropProgram;
        int exitCode;
        bool sessionAccepts;
        int runs;
        std::vector<std::pair<TSessionAction, bool>> session;
        QStringList sleeps;
        QStringList messages;
    } cases[] = {
        { "a named profile, the end action restarts", { "-force", "WORK", "-end:restart" }, false, 0, true, 1,
            { { saReboot, true } }, {}, {} },
        { "an unknown profile: no backup, no end action", { "-force", "nobody", "-end:shutdown" }, false, 0,
            true, 0, {}, {}, { "LvMailSafe\r\nProfile \"nobody\" not found!" } },
        { "no main backup program: no backup, the end action still", { "-force", "-end:logoff" }, true, 0,
            true, 0, { { saLogOff, false } }, {}, { "LvMailSafe\r\n" + BackupProgramMissingText() } },
        { "an error of the backup does not stop the end action", { "-force", "-end:poweroff" }, false, 4,
            true, 1, { { saPowerOff, true } }, {},
            { "LvMailSafe\r\nError reported by Lorvan Safekeep: Errors during backup!" } },
        { "end and suspend: only the end action", { "-force", "-end:shutdown", "-suspend:standby" }, false, 0,
            true, 1, { { saPowerOff, true } }, {}, {} },
        { "suspend alone", { "-force", "-suspend:hibernate" }, false, 0, true, 1, {},
            { "systemctl hibernate" }, {} },
        { "a refused end action is reported", { "-force", "-end:shutdown" }, false, 0, false, 1,
            { { saPowerOff, true } }, {},
            { "  *** Error on shutting down or logging off!\r\nThe system did not accept \"systemctl "
              "poweroff "
              "--ignore-inhibitors\"." } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn.ClearCalls();
        StandIn.SetExitCode(c.exitCode);
        Sessions.Calls.clear();
        Sessions.Accept = c.sessionAccepts;
        Sleeps.clear();
        Dialogs.Messages.clear();
        IMailSafeHost host;
        TMailSafeCore core(host);
        core.Init(QStringLiteral("LvMailSafe"), c.params);
        // Clearing LvPath after Init makes the main backup program look missing.
        if (c.dropProgram)
            core.LvPath.clear();
        EXPECT_TRUE(core.CheckForce());
        EXPECT_EQ(StandIn.Calls().size(), c.runs);
        EXPECT_EQ(Sessions.Calls, c.session);
        EXPECT_EQ(Sleeps, c.sleeps);
        EXPECT_EQ(MessageTexts(), c.messages);
    }
}

TEST_F(MailSafeCoreTest, UnattendedRunGoesOnWhileThunderbirdRuns)
{
    WriteTwoProfiles();
    WriteSettings();
    // Thunderbird holds the profile (its lock names a live process).
    ASSERT_TRUE(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(getpid()),
        TbApp + QStringLiteral("abcd1234.default-release/lock")));
    Init({ QStringLiteral("-force"), QStringLiteral("-wait:7") });
    ASSERT_TRUE(Core.CheckForce());
    EXPECT_EQ(StandIn.Calls().size(), 1);
    // Said, in a message that closes itself.
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("Thunderbird is running")));
    // The message's delay equals the "-wait:7" value, so it closes itself after the wait.
    EXPECT_EQ(Dialogs.Messages[0].Delay, 7);
}

TEST_F(MailSafeCoreTest, WithoutForceNothingRuns)
{
    WriteTwoProfiles();
    WriteSettings();
    // A profile and an end action alone, without -force, must run nothing.
    Init({ QStringLiteral("work"), QStringLiteral("-end:shutdown") });
    EXPECT_FALSE(Core.CheckForce());
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_TRUE(Sessions.Calls.empty());
}

// The program's start before any window: -force and a batch run are done
// here; a batch run without -force still says what the window would have
// said first.
TEST_F(MailSafeCoreTest, RunUnattendedOnlyWithForceOrInABatchRun)
{
    WriteTwoProfiles();
    WriteSettings();
    struct Case {
        const char* name;
        QStringList params;
        bool batch;
        std::optional<int> status;
        int runs;
        QStringList messages;
    } cases[] = {
        { "for a person", { "nobody" }, false, std::nullopt, 0, {} },
        { "forced", { "-force", "work" }, false, 0, 1, {} },
        { "batch", { "-force", "work" }, true, 0, 1, {} },
        { "batch without -force", { "work" }, true, std::nullopt, 0, {} },
        { "batch without -force, unknown profile", { "nobody" }, true, 2, 0,
            { "LvMailSafe\r\nProfile \"nobody\" not found!" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn.ClearCalls();
        Dialogs.Messages.clear();
        IMailSafeHost host;
        TMailSafeCore core(host);
        // nullopt means the start goes on to the window, while a value is the exit status of a run
        // done here. A batch run without -force reports an unknown profile with 2 but returns
        // nullopt for a known one.
        EXPECT_EQ(core.RunUnattended(QStringLiteral("LvMailSafe"), c.params, c.batch), c.status);
        EXPECT_EQ(StandIn.Calls().size(), c.runs);
        EXPECT_EQ(MessageTexts(), c.messages);
        // A start for a person reads nothing before its form does.
        EXPECT_EQ(core.ProfileList.Count() == 0, !c.batch && !c.status);
    }
}

} // namespace

// A password that a task file cannot keep whole (the key of the files, the
// SMTP password, the key of the mailed log) keeps the task from being
// saved: the file stays as it was and the user is told why, never a task
// whose password is silently empty.
TEST_F(MailSafeCoreTest, APasswordThatCannotBeStoredWholeKeepsTheTaskAsItWas)
{
    WriteTwoProfiles();
    Init({});
    const QString file = Home.path() + QStringLiteral("/task.buj");
    // A first save with the task as Init left it must succeed; its bytes are the reference for
    // every case.
    ASSERT_TRUE(Core.SaveTask(file, false));
    const QByteArray before = ReadFileBytes(file);
    const TProfileTask saved = Core.Task;
    // 8192 characters, one more than the 8191 bytes the message says fit.
    const QString tooLong(8192, u'k');
    struct TCase {
        const char* Name;
        QString* Field;
    } cases[] = {
        { "the key of the files", &Core.Task.CryptPwd },
        { "the SMTP password", &Core.Task.MailData.Password },
        { "the key of the mailed log", &Core.Task.MailData.CryptKey },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The task is restored before each case, so only one field is too long at a time.
        Core.Task = saved;
        *c.Field = tooLong;
        Dialogs.Messages.clear();
        EXPECT_FALSE(Core.SaveTask(file, false));
        // A failed save must leave the file's bytes exactly as they were.
        EXPECT_EQ(ReadFileBytes(file), before);
        ASSERT_EQ(MessageTexts().size(), 1);
        EXPECT_TRUE(MessageTexts()[0].contains(
            QStringLiteral("A password of 8192 bytes cannot be stored whole; at most 8191 bytes fit.")))
            << MessageTexts()[0].toStdString();
    }
}
