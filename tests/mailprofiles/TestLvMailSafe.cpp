// LvMailSafe run as its scheduled task or a shortcut runs it: a process of
// its own in a temporary home, without a display, against the stand-in for
// the main backup program. No run here has an end action: those are
// recorded in process (see TestMailSafeCore).
#include "FileNames.h"
#include "MailSafeTestSupport.h"
#include "SelectProfileDlg.h"
#include "TbTasks.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LvMailSafeTest : public MailSafeTest {
protected:
    // Runs LvMailSafe with Params to its end, which must come by itself
    // with Status.
    QByteArray Run(const QStringList& Params, int Status = 0)
    {
        QByteArray err;
        EXPECT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvMailSafe"), Params, &err), Status)
            << "LvMailSafe failed or did not end (a window or a question waiting?)";
        return err;
    }

    // A home folder Name below the test's home with the profile "work" in
    // it, made (and removed at the end) by the bytes of its name: QFile and
    // QTemporaryDir cannot name every such folder.
    QByteArray OddHome(const QByteArray& Name)
    {
        const QByteArray home = QFile::encodeName(Home.path()) + '/' + Name;
        const auto write = [](const QByteArray& File, const QByteArray& Data) {
            std::filesystem::create_directories(std::filesystem::path(File.toStdString()).parent_path());
            std::ofstream(File.toStdString(), std::ios::binary) << Data.toStdString();
        };
        write(home + "/.thunderbird/abcd.default/prefs.js", "user_pref(\"a\", 1);\n");
        write(home + "/.thunderbird/profiles.ini",
            "[Profile0]\nName=work\nIsRelative=1\nPath=abcd.default\nDefault=1\n\n"
            "[General]\nStartWithLastProfile=1\nVersion=2\n");
        FOddHomes.push_back(home.toStdString());
        return home;
    }

    // LvMailSafe's unattended backup of "work" under Home: its status.
    int RunUnder(const QByteArray& Home, QByteArray& Err)
    {
        return RunProgramBytesWithoutDisplay(QStringLiteral("LvMailSafe"),
            { "work", "-force", "-prompt:quiet", "-backupdir:" + Home + "/bu" },
            { "HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=" },
            &Err);
    }

    void TearDown() override
    {
        for (const std::string& h : FOddHomes)
            std::filesystem::remove_all(h);
    }

private:
    std::vector<std::string> FOddHomes;
};

TEST_F(LvMailSafeTest, UnattendedBackupRunsWithoutAWindow)
{
    WriteTwoProfiles();
    const QString settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
    QDir().mkpath(QFileInfo(settings).path());
    {
        TUnicodeIniFile ini(settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Home.path() + QStringLiteral("/bu"));
    }
    const QByteArray before = ReadFileBytes(settings);
    const QByteArray err
        = Run({ QStringLiteral("work"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet") });
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const QString task = Home.path() + QStringLiteral("/Documents/LorvanSafe/tb-work.buj");
    // What the run did, in one line where the task runner keeps it.
    EXPECT_EQ(QString::fromLocal8Bit(err),
        QStringLiteral("LvMailSafe: Profile \"work\" was backed up with the task %1.\n").arg(task));
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { task, QStringLiteral("-startapp:lvmailsafe"), QStringLiteral("-prompt:quiet"),
            QStringLiteral("-status:normal"), QStringLiteral("-hide"), QStringLiteral("-force") }));
    EXPECT_TRUE(QFileInfo::exists(task));
    EXPECT_EQ(ReadProfileInfo(Home.path() + QStringLiteral("/bu/bu-profiles.ini"), QStringLiteral("work")),
        WorkDir);
    // A run that never shows its form writes no settings.
    EXPECT_EQ(ReadFileBytes(settings), before);
}

// The unattended backup is stopped while the main backup program runs: by
// SIGTERM without a display, by the end of its display at a logout (the X
// server or the Wayland compositor gone), and by a logout's SIGTERM with
// the compositor's end. The stop is passed on to the backup, the run says
// so, and the program ends with 128 + the signal's number, the backup
// gone; no success is claimed.
TEST_F(LvMailSafeTest, AStopOrALostDisplayStopsTheBackup)
{
    WriteTwoProfiles();
    // Held while it runs: it would end by itself only long after the test.
    StandIn.SetDelay(120000);
    struct TCase {
        const char* Name;
        int Sig;
        std::optional<TSessionDisplay::TKind> Display; // which ends
        bool IgnoreTerm;
    };
    const TCase cases[] = {
        { "SIGTERM", SIGTERM, {}, false },
        { "SIGTERM, the backup ignores it", SIGTERM, {}, true },
        { "X server gone", 0, TSessionDisplay::X11, false },
        { "Wayland compositor gone", 0, TSessionDisplay::Wayland, false },
        { "SIGTERM, then the compositor gone", SIGTERM, TSessionDisplay::Wayland, false },
    };
    QStringList skipped;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<TSessionDisplay> display;
        QMap<QString, QString> env;
        if (c.Display) {
            display.emplace(*c.Display);
            if (!display->Ready(QLatin1String(c.Name), skipped))
                continue;
            env = display->Environment();
            // The toolkit's D-Bus library keeps memory until the process
            // ends on a real display: not ours, and the leak check would
            // change the status.
            env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
        }
        StandIn.ClearCalls();
        StandIn.SetIgnoreTerm(c.IgnoreTerm);
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvMailSafe"),
            { QStringLiteral("work"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"),
                QStringLiteral("-backupdir:") + Home.path() + QStringLiteral("/bu") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(StandIn.WaitForCalls(1)) << p.readAllStandardError().toStdString();
        const qint64 backup = StandIn.Calls().value(0).Pid;
        if (c.Sig != 0) {
            ASSERT_TRUE(SendSignalTaken(p.processId(), c.Sig));
        }
        if (display)
            display->Kill();
        const int sig = c.Sig != 0 ? c.Sig : SIGHUP;
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + sig) << err.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(backup); }, 10000)) << "the backup runs on";
        EXPECT_TRUE(StandIn.Ended().isEmpty());
        EXPECT_TRUE(err.contains(
            QStringLiteral("LvMailSafe: The run was stopped by signal %1: Lorvan Safekeep was stopped\n")
                .arg(sig)))
            << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("was backed up"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("connection broke"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("did not end within"))) << err.toStdString();
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// A profile's name is profiles.ini's text: its control characters reach the
// standard error (where a terminal or the task runner shows them) as "\xHH".
TEST_F(LvMailSafeTest, AProfileNameWithControlsIsShownEscaped)
{
    WriteTwoProfiles();
    const QByteArray name = "work\x1B]0;owned\x07\x1B[2J\xE2\x80\xA8[4711] ==> End\xC2\x9B"
                            "31m";
    WriteProfilesIni("[Profile1]\nName=" + name + "\nIsRelative=0\nPath=" + WorkDir.toUtf8()
        + "\n\n[General]\nStartWithLastProfile=1\nVersion=2\n");
    const QByteArray err
        = Run({ QString::fromUtf8(name), QStringLiteral("-force"), QStringLiteral("-prompt:quiet"),
            QStringLiteral("-backupdir:") + Home.path() + QStringLiteral("/bu") });
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_TRUE(err.startsWith("LvMailSafe: Profile \"work\\x1B]0;owned\\x07\\x1B[2J\\u2028[4711] ==> "
                               "End\\x9B31m (default)\" was backed up"))
        << err.toStdString();
    const QString text = QString::fromUtf8(err);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        EXPECT_FALSE((u < 0x20 && u != u'\n') || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029)
            << "raw U+" << QString::number(u, 16).toStdString();
    }
}

// A home folder whose name holds a byte that is not UTF-8 (a Latin-1 "é")
// is the home used, byte for byte: the profiles below it are found, the
// task is written there and the profile's record names its folder.
TEST_F(LvMailSafeTest, AHomeWithAByteThatIsNotUtf8IsTheHomeItself)
{
    const QByteArray home = OddHome("caf\xE9 home");
    QByteArray err;
    EXPECT_EQ(RunUnder(home, err), 0) << err.toStdString();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    struct stat st { };
    EXPECT_EQ(::stat((home + "/Documents/LorvanSafe/tb-work.buj").constData(), &st), 0);
    EXPECT_EQ(ReadProfileInfo(DecodeFileName(home + "/bu/bu-profiles.ini"), QStringLiteral("work")),
        DecodeFileName(home + "/.thunderbird/abcd.default"));
    EXPECT_TRUE(err.contains("caf\\xE9 home")) << err.toStdString();
}

// A move of the mail folder under such a home that broke off (killed after
// its rename, before Thunderbird's settings were written): its record and
// its lock are in the home's own settings folder, and the next start reads
// the record and takes the lock there by the bytes of their names. Free,
// the folder is moved back and the record goes; held by the move's own
// start, both are left alone and the run says so.
TEST_F(LvMailSafeTest, AMoveThatBrokeOffUnderAHomeWithAByteThatIsNotUtf8IsSettledThere)
{
    for (const bool held : { false, true }) {
        SCOPED_TRACE(held ? "lock held" : "lock free");
        StandIn.ClearCalls();
        const QByteArray home = OddHome(held ? "caf\xE9 held" : "caf\xE9 free");
        const QByteArray source = home + "/.thunderbird/abcd.default";
        const QByteArray target = home + "/Mail\xFF";
        ASSERT_EQ(::rename(source.constData(), target.constData()), 0);
        struct stat st { };
        ASSERT_EQ(::stat(target.constData(), &st), 0);
        const QByteArray settings = home + "/.config/LorvanSafe6";
        std::filesystem::create_directories(settings.toStdString());
        const QByteArray record = settings + "/LvMailSafe.move";
        std::ofstream(record.toStdString(), std::ios::binary)
            << ("[Move]\nProfile=work\nSource=" + source + "\nTarget=" + target
                   + "\nOldPath=abcd.default\nFolder=" + QByteArray::number(quint64(st.st_dev)) + ' '
                   + QByteArray::number(quint64(st.st_ino)) + "\nLocked=1\n")
                   .toStdString();
        // The lock of the move's own start, taken by the bytes of its name.
        const int lock = ::open((record + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        if (held) {
            ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        QByteArray err;
        const int status = RunUnder(home, err);
        ::close(lock);
        EXPECT_FALSE(err.contains("could not be read")) << err.toStdString();
        struct stat now { };
        if (held) {
            EXPECT_TRUE(err.contains("Mail data are being moved from \"")
                && err.contains("caf\\xE9 held/Mail\\xFF")
                && err.contains("by another start of LvMailSafe; nothing was changed."))
                << err.toStdString();
            EXPECT_EQ(::stat(record.constData(), &now), 0);
            EXPECT_EQ(::stat(target.constData(), &now), 0);
        } else {
            // A move that broke off is an error of the run, said once.
            EXPECT_EQ(status, 1) << err.toStdString();
            EXPECT_TRUE(err.contains("The mail data were moved back to \"")
                && err.contains("caf\\xE9 free/.thunderbird/abcd.default"))
                << err.toStdString();
            EXPECT_NE(::stat(record.constData(), &now), 0);
            EXPECT_NE(::stat(target.constData(), &now), 0);
            EXPECT_EQ(::stat((source + "/prefs.js").constData(), &now), 0);
            // And the profile, back where Thunderbird looks, is backed up.
            EXPECT_EQ(StandIn.Calls().size(), 1);
        }
    }
}

// A home folder with a line break in its name cannot stand in the task
// file's lines: the task is not written, nothing is backed up, and the run
// fails saying why, instead of backing up from a cut path.
TEST_F(LvMailSafeTest, AHomeWithALineBreakFailsTheRunSayingWhy)
{
    const QByteArray home = OddHome("two\nlines home");
    QByteArray err;
    EXPECT_EQ(RunUnder(home, err), 1) << err.toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_TRUE(err.contains("holds a line break, which a settings file cannot keep")) << err.toStdString();
    EXPECT_FALSE(err.contains("was backed up")) << err.toStdString();
    struct stat st { };
    EXPECT_NE(::stat((home + "/Documents/LorvanSafe/tb-work.buj").constData(), &st), 0);
}

// A settings file the reader refuses is named on the error output and ends
// the unattended run with status 2, with -backupdir or without; nothing is
// backed up from the defaults, and the file stays as it was.
TEST_F(LvMailSafeTest, RefusedSettingsFileIsNamedAndEndsTheRun)
{
    WriteTwoProfiles();
    const QString settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
    const QString backup = QStringLiteral("-backupdir:") + Home.path() + QStringLiteral("/bu");
    struct Case {
        const char* Name;
        std::function<void()> Make;
    };
    const Case cases[] = {
        { "FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0); } },
        { "folder", [&] { ASSERT_TRUE(QDir().mkpath(settings)); } },
        { "link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), settings)); } },
        { "17 MB",
            [&] {
                ASSERT_TRUE(WriteFileBytes(settings,
                    "[Config]\r\nBackupDirectory=" + Home.path().toUtf8() + "/bu\r\n"
                        + QByteArray(17 << 20, ';')));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir().mkpath(QFileInfo(settings).path());
        c.Make();
        for (const bool withDir : { false, true }) {
            QStringList params { QStringLiteral("work"), QStringLiteral("-force") };
            if (withDir)
                params << backup;
            const QByteArray err = Run(params, 2);
            EXPECT_TRUE(err.contains(("The settings file \"" + settings + u'"').toUtf8()))
                << err.toStdString();
            EXPECT_TRUE(StandIn.Calls().isEmpty());
        }
        // A batch run without -force says it too.
        const QByteArray err = Run({ QStringLiteral("work") }, 2);
        EXPECT_TRUE(err.contains(("The settings file \"" + settings + u'"').toUtf8())) << err.toStdString();
        QFileInfo info(settings);
        if (info.isDir())
            QDir(settings).removeRecursively();
        else
            QFile::remove(settings);
    }
}

// bu-profiles.ini in the backup folder cannot be written (a FIFO or a
// folder in its place): the backup still runs, and the run fails.
TEST_F(LvMailSafeTest, UnwritableProfileRecordFailsTheRun)
{
    WriteTwoProfiles();
    const QString record = Home.path() + QStringLiteral("/bu/bu-profiles.ini");
    for (const bool fifo : { true, false }) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        StandIn.ClearCalls();
        QDir().mkpath(Home.path() + QStringLiteral("/bu"));
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir().mkpath(record));
        const QByteArray err = Run({ QStringLiteral("work"), QStringLiteral("-force"),
                                       QStringLiteral("-backupdir:") + Home.path() + QStringLiteral("/bu") },
            1);
        EXPECT_TRUE(err.contains(record.toUtf8())) << err.toStdString();
        EXPECT_EQ(StandIn.Calls().size(), 1);
        if (fifo)
            QFile::remove(record);
        else
            QDir(record).removeRecursively();
    }
}

TEST_F(LvMailSafeTest, UnknownProfileIsReportedAndNothingRuns)
{
    WriteTwoProfiles();
    const QByteArray err = Run({ QStringLiteral("-force"), QStringLiteral("nobody") }, 2);
    // Named once, as every line of the program is.
    EXPECT_TRUE(err.startsWith("LvMailSafe: Profile \"nobody\" not found!\n")) << err.toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST_F(LvMailSafeTest, ProfilesThatDifferAfterADotKeepTheirOwnTasks)
{
    const QString doe = Home.path() + QStringLiteral("/doe-mail");
    const QString smith = Home.path() + QStringLiteral("/smith-mail");
    for (const QString& d : { doe, smith })
        WriteFileBytes(d + QStringLiteral("/prefs.js"), "user_pref(\"x\", 1);\n");
    WriteProfilesIni("[Profile0]\nName=john.doe\nIsRelative=0\nPath=" + doe.toUtf8()
        + "\nDefault=1\n\n[Profile1]\nName=john.smith\nIsRelative=0\nPath=" + smith.toUtf8() + "\n");
    const QString jobs = Home.path() + QStringLiteral("/Documents/LorvanSafe/");
    QDir().mkpath(jobs);
    // john.doe's task as an earlier version named it.
    const QString old = jobs + QStringLiteral("tb-john.buj");
    TBackupTaskValues v;
    v.MailDir = doe;
    TProfileTask t = ResetTask();
    t.MailData.Password = QStringLiteral("doe-secret");
    SaveTask(old, t, v);
    const QByteArray oldBytes = ReadFileBytes(old);
    const QStringList options { QStringLiteral("-force"), QStringLiteral("-prompt:quiet"),
        QStringLiteral("-backupdir:") + Home.path() + QStringLiteral("/bu") };

    Run(QStringList { QStringLiteral("john.smith") } + options);
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const QString smithTask = jobs + QStringLiteral("tb-john.smith.buj");
    EXPECT_EQ(StandIn.Calls()[0].Args.value(0), smithTask);
    EXPECT_EQ(ReadTaskSource(smithTask), smith);
    TProfileTask loaded = ResetTask();
    ASSERT_TRUE(LoadTask(smithTask, loaded));
    EXPECT_TRUE(loaded.MailData.Password.isEmpty());
    EXPECT_EQ(ReadFileBytes(old), oldBytes);

    Run(QStringList { QStringLiteral("john.doe") } + options);
    ASSERT_EQ(StandIn.Calls().size(), 2);
    EXPECT_EQ(StandIn.Calls()[1].Args.value(0), old);
    ASSERT_TRUE(LoadTask(old, loaded));
    EXPECT_EQ(loaded.MailData.Password, QStringLiteral("doe-secret"));
    EXPECT_FALSE(QFileInfo::exists(jobs + QStringLiteral("tb-john.doe.buj")));
}

TEST_F(LvMailSafeTest, ANamedProfileThatIsNotThereIsNotFound)
{
    WorkDir = Home.path() + QStringLiteral("/work-mail");
    WriteFileBytes(WorkDir + QStringLiteral("/prefs.js"), "user_pref(\"work\", true);\n");
    WriteProfilesIni("[Profile0]\nName=work\nIsRelative=0\nPath=" + WorkDir.toUtf8() + "\nDefault=1\n");
    const QString settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
    QDir().mkpath(QFileInfo(settings).path());
    {
        TUnicodeIniFile ini(settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Home.path() + QStringLiteral("/bu"));
    }
    QByteArray err;
    RunProgramWithoutDisplay(QStringLiteral("LvMailSafe"), { QStringLiteral("nosuch") }, &err);
    EXPECT_TRUE(err.contains("Profile \"nosuch\" not found!")) << err.toStdString();
    EXPECT_FALSE(err.contains("Single Thunderbird profile")) << err.toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST(SelectProfileDlg, ChoosesAmongTheProfiles)
{
    TProfileList list;
    list.AddProfile(QStringLiteral("default-release"), QStringLiteral("a"), QStringLiteral("/a"), true, true);
    list.AddProfile(QStringLiteral("work"), QStringLiteral("/w"), QStringLiteral("/w"), false, false);
    list.AddProfile(QStringLiteral("old"), QStringLiteral("o"), QStringLiteral("/o"), true, false);
    list.DefaultProfile();
    TSelectProfileDialog dlg;
    QString name;
    // Without a name the default is selected; it shows its name, marked.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectProfileDialog*>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Multiple profiles found"));
        ASSERT_EQ(d->lbProfiles->count(), 3);
        EXPECT_EQ(d->lbProfiles->item(0)->text(), QStringLiteral("default-release (default)"));
        EXPECT_EQ(d->lbProfiles->currentRow(), 0);
        d->lbProfiles->setCurrentRow(2);
        d->OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
    // A double-click chooses; Cancel leaves the name.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectProfileDialog*>(w);
        EXPECT_EQ(d->lbProfiles->currentRow(), 2);
        emit d->lbProfiles->itemDoubleClicked(d->lbProfiles->item(1));
    });
    name = QStringLiteral("old");
    ASSERT_TRUE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
    WhenModal([](QWidget* w) { static_cast<TSelectProfileDialog*>(w)->CancelBtn->click(); });
    EXPECT_FALSE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
}

} // namespace
