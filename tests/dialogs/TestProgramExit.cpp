// The programs' exit statuses when nobody watches: each built program run
// as a process of its own in a temporary home, without a display (or marked
// as a run of the task runner), against the stand-in for the main backup
// program and a system log of the test's. Every run must end by itself,
// far within the bound, with the status that tells what happened.
#include "IniFileUtils.h"
#include "LorvanSafeStandIn.h"
#include "Schedules.h"
#include "StarterGroups.h"
#include "SyslogReceiver.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above the second or so a run takes: a run that waits for a person
// would stay until it is killed.
constexpr int EndBoundMs = 20000;

struct TRunResult {
    int Code = -1; // -1: did not end by itself, or died of a signal
    QString StdErr;
};

enum class TSetup {
    None,
    Schedule, // LvPlaner's settings with the schedule "Nightly"
    SilentSchedule, // the same, reporting to the system log also with a display
    Group, // LvStarter's settings with the group "Nightly" (password prompt)
    Fifo, // a FIFO in place of LvPlaner's and LvStarter's settings files
    Profile, // a Thunderbird profile and LvMailSafe's backup folder
};

// A temporary home whose machine-wide settings folder is empty: the main
// backup program is found only when a stand-in is placed.
struct TRunHome {
    TRunHome()
        : MachineDirs("XDG_CONFIG_DIRS", Home.file(QStringLiteral("etc")))
    {
        QDir().mkpath(Home.file(QStringLiteral("etc")));
        QDir().mkpath(Home.file(QStringLiteral(".config/LorvanSafe6")));
    }
    QString file(const QString& Relative) const { return Home.file(Relative); }
    QString path() const { return Home.path(); }

    TempHome Home;
    ScopedEnv MachineDirs;
};

class ProgramExitTest : public ::testing::Test {
protected:
    // Runs Program (built beside the test) with Params and the environment
    // changes Env ('' removes a variable) to its end.
    // Started, when given, runs as soon as the program has started; a
    // program still running TermAfterMs (when not 0) after that gets
    // SIGTERM and the bound again.
    TRunResult Run(const QString& Program, const QStringList& Params, const QMap<QString, QString>& Env = {},
        int BoundMs = EndBoundMs, const std::function<void()>& Started = {}, int TermAfterMs = 0)
    {
        const QProcessEnvironment env = EnvironmentWithoutDisplay(Env);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(Home->path());
        p.start(QCoreApplication::applicationDirPath() + u'/' + Program, Params);
        TRunResult r;
        if (!p.waitForStarted(10000))
            return r;
        if (Started)
            Started();
        if (TermAfterMs > 0 && !p.waitForFinished(TermAfterMs))
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(BoundMs)) {
            p.kill();
            p.waitForFinished();
        } else if (p.exitStatus() == QProcess::NormalExit)
            r.Code = p.exitCode();
        r.StdErr = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    void Prepare(TSetup Setup)
    {
        const QString settings = Home->file(QStringLiteral(".config/LorvanSafe6/"));
        switch (Setup) {
        case TSetup::None:
            break;
        case TSetup::Fifo:
            for (const char* name : { "LvPlaner.ini", "LvStarter.ini" })
                mkfifo(QFile::encodeName(settings + QLatin1String(name)).constData(), 0600);
            break;
        case TSetup::Schedule:
        case TSetup::SilentSchedule: {
            TPlanerSettings s;
            TSchedTask t;
            t.SName = QStringLiteral("Nightly");
            t.Silent = Setup == TSetup::SilentSchedule;
            t.Task = Home->file(QStringLiteral("Nightly.buj"));
            t.Cycles = 2;
            t.Steps = 4;
            t.FirstDay = 1;
            s.JobDir = Home->path() + u'/';
            s.Schedules << t;
            const auto ini = TUnicodeIniFile::CreateForWrite(settings + QStringLiteral("LvPlaner.ini"), true);
            WritePlanerSettings(*ini, s, QStringLiteral("LvPlaner"), QStringLiteral("3.10.0.0"));
            ini->UpdateFile();
            break;
        }
        case TSetup::Group: {
            TStarterSettings s;
            TTaskProperties g(QStringLiteral("Nightly"));
            g.User = QStringLiteral("backup");
            const QString task = Home->file(QStringLiteral("a.buj"));
            WriteFileBytes(task, "[Global]\r\n");
            g.AddTask(task, true);
            s.Groups << g;
            const auto ini
                = TUnicodeIniFile::CreateForWrite(settings + QStringLiteral("LvStarter.ini"), true);
            WriteStarterSettings(*ini, s);
            ini->UpdateFile();
            break;
        }
        case TSetup::Profile: {
            const QString tb = Home->file(QStringLiteral(".thunderbird/"));
            WriteFileBytes(tb + QStringLiteral("p1.default/prefs.js"), "user_pref(\"x\", true);\n");
            WriteFileBytes(tb + QStringLiteral("profiles.ini"),
                "[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n\n"
                "[General]\nStartWithLastProfile=1\nVersion=2\n");
            TUnicodeIniFile ini(settings + QStringLiteral("LvMailSafe.ini"), TUnicodeIniFile::ForWrite);
            ini.WriteString(QStringLiteral("Config"), QStringLiteral("BackupDirectory"),
                Home->file(QStringLiteral("bu")));
            break;
        }
        }
    }

    void FreshHome()
    {
        Home.reset();
        Home = std::make_unique<TRunHome>();
    }

    // A runtime folder and TMPDIR of the run's own, where its private
    // temporary folder is made.
    QMap<QString, QString> TempFolders()
    {
        for (const char* name : { "run", "tmp" }) {
            const QString dir = Home->file(QLatin1String(name));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return { { QStringLiteral("XDG_RUNTIME_DIR"), Home->file(QStringLiteral("run")) },
            { QStringLiteral("TMPDIR"), Home->file(QStringLiteral("tmp")) } };
    }
    // The private temporary folders (lvsuite-*) in those two.
    QStringList PrivateTempFolders() const
    {
        QStringList found;
        for (const char* name : { "run", "tmp" })
            for (const QString& entry : QDir(Home->file(QLatin1String(name)))
                                            .entryList({ QStringLiteral("lvsuite-*") },
                                                QDir::AllEntries | QDir::Hidden | QDir::System))
                found << QLatin1String(name) + u'/' + entry;
        return found;
    }

    std::unique_ptr<TRunHome> Home = std::make_unique<TRunHome>();
    TSyslogReceiver Syslog;
};

TEST_F(ProgramExitTest, UnattendedRunsEndWithTheirStatus)
{
    const QMap<QString, QString> batchWithDisplay { { QStringLiteral("LV_TASK_LOGON"),
                                                        QStringLiteral("batch") },
        { QStringLiteral("DISPLAY"), QStringLiteral(":99") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } };
    const QMap<QString, QString> batchWithGoneDisplay { { QStringLiteral("LV_TASK_LOGON"),
                                                            QStringLiteral("batch") },
        { QStringLiteral("DISPLAY"), QStringLiteral(":99") } };
    struct Case {
        const char* Program;
        QStringList Params;
        TSetup Setup;
        bool StandIn; // the main backup program is there
        int StandInCode; // its exit code
        QMap<QString, QString> Env;
        int Status;
        const char* Said; // on the standard error ('' for nothing to check)
        int Starts; // runs of the main backup program
    };
    const Case cases[] = {
        // LvPlaner: reports go to the system log; the status tells.
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, true, 0, {}, 0, "", 1 },
        { "LvPlaner", { "NoSuch", "-hide" }, TSetup::Schedule, true, 0, {}, 2, "LvPlaner: exit status 2", 0 },
        { "LvPlaner", { "Nightly" }, TSetup::None, true, 0, {}, 2, "", 0 },
        // Without a schedule the editor would start, which needs a display.
        { "LvPlaner", {}, TSetup::Schedule, true, 0, {}, 1, "LvPlaner: no display", 0 },
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, false, 0, {}, 1, "LvPlaner: exit status 1", 0 },
        { "LvPlaner", { "NoSuch" }, TSetup::Schedule, true, 0, batchWithDisplay, 2, "", 0 },
        // A settings file that cannot be read is bad input, never a wait.
        { "LvPlaner", { "Nightly" }, TSetup::Fifo, true, 0, {}, 2,
            "LvPlaner: Step of schedule \"Nightly\" could not be performed: The settings file \"", 0 },
        { "LvStarter", { "Nightly", "-force" }, TSetup::Fifo, true, 0, {}, 2, "LvStarter.ini", 0 },
        // A batch run never needs the display, which may be gone.
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, true, 0, batchWithGoneDisplay, 0, "", 1 },
        // LvStarter: the group's password cannot be typed in a batch run.
        { "LvStarter", { "Nightly", "-force" }, TSetup::Group, true, 0, {}, 1, "LvStarter: exit status 1",
            0 },
        { "LvStarter", { "NoSuch", "-force" }, TSetup::Group, true, 0, {}, 2, "", 0 },
        { "LvStarter", { "Nightly", "-force" }, TSetup::Group, false, 0, {}, 1, "not found on this system",
            0 },
        { "LvStarter", { "Nightly" }, TSetup::Group, true, 0, {}, 1, "LvStarter: no display", 0 },
        { "LvStarter", { "Nightly" }, TSetup::Group, true, 0, batchWithDisplay, 1,
            "Nobody can use the window", 0 },
        // LvMailSafe.
        { "LvMailSafe", { "-force" }, TSetup::Profile, true, 0, {}, 0, "", 1 },
        { "LvMailSafe", { "-force" }, TSetup::Profile, true, 3, {}, 1, "LvMailSafe: exit status 1", 1 },
        { "LvMailSafe", { "-force" }, TSetup::None, true, 0, {}, 1, "No Thunderbird profiles found!", 0 },
        // A named profile is not there, also where there are no profiles at all.
        { "LvMailSafe", { "-force", "nobody" }, TSetup::None, true, 0, {}, 2,
            "No Thunderbird profiles found!", 0 },
        { "LvMailSafe", { "-force", "nobody" }, TSetup::Profile, true, 0, {}, 2, "\"nobody\" not found", 0 },
        { "LvMailSafe", { "-force" }, TSetup::Profile, false, 0, {}, 1, "not found on this system", 0 },
        { "LvMailSafe", {}, TSetup::Profile, true, 0, {}, 1, "LvMailSafe: no display", 0 },
        { "LvMailSafe", {}, TSetup::Profile, true, 0, batchWithDisplay, 1, "Nobody can use the window", 0 },
        // LvRestore is always interactive: without a display it says so,
        // whichever platform is asked for.
        { "LvRestore", {}, TSetup::None, true, 0, {}, 1, "LvRestore: no display", 0 },
        { "LvRestore", {}, TSetup::None, true, 0,
            { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } }, 1, "LvRestore: no display", 0 },
        { "LvRestore", {}, TSetup::None, true, 0,
            { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                { QStringLiteral("DISPLAY"), QStringLiteral(":99") } },
            1, "LvRestore: no display", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.Program), c.Params.join(u' ')).toStdString());
        // Each run in a home of its own.
        FreshHome();
        std::unique_ptr<TLorvanSafeStandIn> standIn;
        if (c.StandIn) {
            standIn = std::make_unique<TLorvanSafeStandIn>();
            standIn->SetExitCode(c.StandInCode);
        }
        Prepare(c.Setup);
        const TRunResult r = Run(QLatin1String(c.Program), c.Params, c.Env);
        EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
        EXPECT_TRUE(r.StdErr.contains(QString::fromUtf8(c.Said))) << r.StdErr.toStdString();
        if (c.Status != 0) {
            EXPECT_TRUE(r.StdErr.contains(QStringLiteral(": exit status %1").arg(c.Status))
                || QLatin1String(c.Program) == QLatin1String("LvRestore"))
                << r.StdErr.toStdString();
        }
        if (standIn) {
            if (c.Starts > 0) {
                EXPECT_TRUE(standIn->WaitForCalls(c.Starts, 10000));
            }
            EXPECT_EQ(standIn->Calls().size(), c.Starts);
        }
    }
}

TEST_F(ProgramExitTest, MainBlockTurnsTheCheckIntoTheStatus)
{
    struct Case {
        const char* Param;
        int Status;
        const char* Said;
    } cases[] = {
        { "status:0", 0, "" },
        { "status:2", 2, "lvprogrammainprobe: exit status 2" },
        // An exception or a failed allocation in the main block is an
        // internal error, never a success.
        { "throw", 70, "probe failure" },
        { "nomemory", 70, "lvprogrammainprobe: exit status 70" },
        // The form would wait for a person who is not there: without a
        // display the run says there is none.
        { "window", 1, "Nobody can use the window" },
        // A batch run never gets as far as the form and its check.
        { "form:3", 1, "Nobody can use the window" },
    };
    const QMap<QString, QString> display { { QStringLiteral("DISPLAY"), QStringLiteral(":99") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } };
    QMap<QString, QString> taskRunner = display;
    taskRunner.insert(QStringLiteral("LV_TASK_LOGON"), QStringLiteral("batch"));
    for (const Case& c : cases) {
        // Without a display, and as a run of the task runner with one.
        for (const QMap<QString, QString>& env : { QMap<QString, QString>(), taskRunner }) {
            SCOPED_TRACE(std::string(c.Param) + (env.isEmpty() ? " (no display)" : " (task runner)"));
            const TRunResult r = Run(QStringLiteral("lvprogrammainprobe"), { QLatin1String(c.Param) }, env);
            EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
            const QString said
                = env.isEmpty() && QLatin1String(c.Said) == QLatin1String("Nobody can use the window")
                ? QStringLiteral("lvprogrammainprobe: no display")
                : QString::fromLatin1(c.Said);
            EXPECT_TRUE(r.StdErr.contains(said)) << r.StdErr.toStdString();
            EXPECT_EQ(r.StdErr.contains(QLatin1String(": exit status ")), c.Status != 0)
                << r.StdErr.toStdString();
            EXPECT_FALSE(r.StdErr.contains(QLatin1String("probe form built"))) << r.StdErr.toStdString();
        }
    }
    // With a display an unattended run still ends without its form; a start
    // that needs a person builds it, and its check or its user ends it.
    struct Shown {
        const char* Param;
        int Status;
        bool Form;
    } shownCases[] = { { "status:0", 0, false }, { "status:2", 2, false }, { "form:3", 3, true },
        { "window", 0, true } };
    for (const Shown& c : shownCases) {
        SCOPED_TRACE(c.Param);
        const TRunResult r = Run(QStringLiteral("lvprogrammainprobe"), { QLatin1String(c.Param) }, display);
        EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
        EXPECT_EQ(r.StdErr.count(QLatin1String("probe form built")), c.Form ? 1 : 0)
            << r.StdErr.toStdString();
    }
}

// The bound after a stop signal (one second and a half here) against a
// program whose own end comes before it and lasts past it: the run ends
// before the bound, and a static object still holds the program's end when
// the bound runs out (as one waiting for its display does); it lets go only
// once the bound has surely passed. The program's own end stands: its
// status, its last words, its temporary folder removed, and nothing from
// the bound. Held for good instead, the program is ended by the bound,
// which says why in the run's language and removes the folder.
TEST_F(ProgramExitTest, AProgramEndingByItselfNearTheStopBoundKeepsItsOwnEnd)
{
    constexpr int boundMs = 1500;
    struct Case {
        const char* Run;
        const char* Lang;
        bool Held;
    };
    const Case cases[] = {
        { "0", "", false },
        { "400", "", false },
        { "400", "-lang:de", false },
        { "-1", "-lang:de", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Run) + ' ' + c.Lang);
        FreshHome();
        const QString letGo = Home->file(QStringLiteral("let-go"));
        QMap<QString, QString> env = TempFolders();
        env.insert(QStringLiteral("LV_PROBE_END_MS"), QString::number(boundMs));
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.setWorkingDirectory(Home->path());
        QStringList params { QStringLiteral("stop:%1:%2").arg(QLatin1String(c.Run), letGo) };
        if (*c.Lang)
            params << QLatin1String(c.Lang);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvprogrammainprobe"), params);
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray err;
        ASSERT_TRUE(WaitUntil([&] {
            err += p.readAllStandardError();
            return err.contains("probe waits") || p.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(PrivateTempFolders().size(), 1) << err.constData();
        QElapsedTimer sinceStop;
        sinceStop.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!c.Held) {
            ASSERT_TRUE(WaitUntil([&] {
                err += p.readAllStandardError();
                return err.contains("probe ending") || p.state() == QProcess::NotRunning;
            })) << err.constData();
            // Well past the bound: had it stayed armed, it would have ended
            // the program by now.
            p.waitForFinished(int(std::max<qint64>(0, boundMs + 1000 - sinceStop.elapsed())));
            EXPECT_EQ(p.state(), QProcess::Running) << err.constData();
            QFile(letGo).open(QIODevice::WriteOnly);
        }
        const bool ended = p.waitForFinished(30000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        err += p.readAllStandardError();
        ASSERT_TRUE(ended) << err.constData();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << err.constData();
        const QByteArray status = QByteArray(c.Lang) == "-lang:de"
            ? "lvprogrammainprobe: Exit-Status 143: beendet durch Signal 15\n"
            : "lvprogrammainprobe: exit status 143: ended by signal 15\n";
        EXPECT_EQ(err.count(status), 1) << err.constData();
        EXPECT_EQ(
            err.contains("lvprogrammainprobe: the program did not end within 1.5 s of the signal 15"), c.Held)
            << err.constData();
        // A driver that stopped answering holds a process the kernel cannot
        // end: the line says what can.
        EXPECT_EQ(err.contains("/sys/fs/fuse/connections/N/abort"), c.Held) << err.constData();
        EXPECT_EQ(err.contains("probe ended by itself\n"), !c.Held) << err.constData();
        EXPECT_EQ(PrivateTempFolders(), QStringList()) << err.constData();
    }
}

// A program without the kit's forms asks nobody, with or without a display:
// its questions get a batch run's answers at once and its messages go to the
// standard error behind its name.
TEST_F(ProgramExitTest, ProgramsWithoutFormsAnswerAsABatchRun)
{
    const QMap<QString, QString> display { { QStringLiteral("DISPLAY"), QStringLiteral(":99") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } };
    for (const QMap<QString, QString>& env : { QMap<QString, QString>(), display }) {
        SCOPED_TRACE(env.isEmpty() ? "no display" : "display");
        const TRunResult r = Run(QStringLiteral("lvdialogcoreprobe"), {}, env);
        EXPECT_EQ(r.Code, 0) << r.StdErr.toStdString();
        EXPECT_EQ(r.StdErr,
            QStringLiteral("lvdialogcoreprobe: Overwrite the old copy?\n"
                           "lvdialogcoreprobe: Disk full Nothing was written\n"));
    }
}

TEST_F(ProgramExitTest, PlanerReportsReadableSentencesToTheSystemLog)
{
    Prepare(TSetup::Schedule);
    TLorvanSafeStandIn standIn;
    EXPECT_EQ(Run(QStringLiteral("LvPlaner"), { QStringLiteral("NoSuch") }).Code, 2);
    const QList<TSyslogMessage> log = Syslog.Messages(1, 10000);
    ASSERT_EQ(log.size(), 1);
    const QString ini = Home->file(QStringLiteral(".config/LorvanSafe6/LvPlaner.ini"));
    EXPECT_EQ(log[0].Text,
        QStringLiteral("Schedule \"NoSuch\" was not found in the settings file %1. "
                       "(event 0xC000001A, category 2: \"NoSuch\", \"%1\")")
            .arg(ini));
}

// A display that takes connections and never answers (a stopped X server),
// one that is not there, a Wayland display without a compositor, or a
// platform without a screen: every unattended start ends by itself and does
// its work without the display; a start that needs a window says there is
// none.
TEST_F(ProgramExitTest, StartsEndByThemselvesWhateverTheDisplayDoes)
{
    const TFrozenX11Display frozen;
    ASSERT_TRUE(frozen.Listening());
    const QString gone = u':' + QString::number(FreeX11DisplayNumber());
    const QString display = QStringLiteral("DISPLAY");
    const QMap<QString, QString> frozenDisplay { { display, frozen.Display() } };
    QMap<QString, QString> frozenBatch = frozenDisplay;
    frozenBatch.insert(QStringLiteral("LV_TASK_LOGON"), QStringLiteral("batch"));
    struct Case {
        const char* Program;
        QStringList Params;
        TSetup Setup;
        QMap<QString, QString> Env;
        int Status;
        const char* Said;
        int Starts;
    };
    const Case cases[] = {
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, frozenDisplay, 0, "does not answer", 1 },
        { "LvMailSafe", { "-force" }, TSetup::Profile, frozenDisplay, 0, "does not answer", 1 },
        // -term asks the display for its windows, which it cannot list;
        // the group's password prompt then fails as in every batch run.
        { "LvStarter", { "Nightly", "-force", "-term", "-logmode:1" }, TSetup::Group, frozenBatch, 1, "", 0 },
        { "LvPlaner", { "NoSuch" }, TSetup::Schedule,
            { { display, gone }, { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("linuxfb") } }, 2, "",
            0 },
        { "LvPlaner", { "Nightly" }, TSetup::Schedule,
            { { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-9") },
                { QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/nonexistent") } },
            0, "does not answer", 1 },
        // Starts that need a window.
        { "LvPlaner", {}, TSetup::Schedule, frozenDisplay, 1, "LvPlaner: no display", 0 },
        { "LvRestore", {}, TSetup::None, frozenDisplay, 1, "LvRestore: no display", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 (%3)")
                         .arg(QLatin1String(c.Program), c.Params.join(u' '),
                             c.Env.value(display, c.Env.value(QStringLiteral("WAYLAND_DISPLAY"))))
                         .toStdString());
        FreshHome();
        TLorvanSafeStandIn standIn;
        Prepare(c.Setup);
        const TRunResult r = Run(QLatin1String(c.Program), c.Params, c.Env, 60000);
        EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
        EXPECT_TRUE(r.StdErr.contains(QString::fromUtf8(c.Said))) << r.StdErr.toStdString();
        if (c.Starts > 0) {
            EXPECT_TRUE(standIn.WaitForCalls(c.Starts, 10000));
        }
        EXPECT_EQ(standIn.Calls().size(), c.Starts);
        if (QLatin1String(c.Program) == QLatin1String("LvStarter")) {
            const QByteArray log
                = ReadFileBytes(Home->file(QStringLiteral(".config/LorvanSafe6/LvStarter.log")));
            EXPECT_TRUE(log.contains("The list of windows is not available")) << log.toStdString();
        }
    }
}

// Every file read at the start goes through the reader that never waits: a
// FIFO in place of the user's folder list holds no program.
TEST_F(ProgramExitTest, AFifoInPlaceOfTheUserFoldersFileHoldsNoStart)
{
    struct Case {
        const char* Program;
        QStringList Params;
        TSetup Setup;
        int Status;
    };
    const Case cases[] = {
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, 0 },
        { "LvMailSafe", { "-force" }, TSetup::Profile, 0 },
        { "LvStarter", { "Nightly", "-force" }, TSetup::Group, 1 },
        { "LvDevices", { "-force" }, TSetup::None, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Program);
        FreshHome();
        TLorvanSafeStandIn standIn;
        Prepare(c.Setup);
        ASSERT_EQ(
            ::mkfifo(
                QFile::encodeName(Home->file(QStringLiteral(".config/user-dirs.dirs"))).constData(), 0600),
            0);
        const TRunResult r = Run(QLatin1String(c.Program), c.Params);
        EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
    }
}

// Anyone who may read the schedules may lock them for as long as he likes:
// the step waits a while, then ends with the file named in the system log
// and starts nothing.
TEST_F(ProgramExitTest, ALockKeptOnTheSchedulesIsReportedNotWaitedFor)
{
    Prepare(TSetup::Schedule);
    TLorvanSafeStandIn standIn;
    const QString ini = Home->file(QStringLiteral(".config/LorvanSafe6/LvPlaner.ini"));
    const int holder = ::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    const TRunResult r = Run(QStringLiteral("LvPlaner"), { QStringLiteral("Nightly") }, {}, 60000);
    ::close(holder);
    EXPECT_EQ(r.Code, 1) << r.StdErr.toStdString();
    EXPECT_TRUE(standIn.Calls().isEmpty());
    const QList<TSyslogMessage> log = Syslog.Messages(1, 10000);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].Text.contains(u'"' + ini + u'"')) << log[0].Text.toStdString();
    EXPECT_TRUE(log[0].Text.contains(QLatin1String("locked"))) << log[0].Text.toStdString();
}

// The toolkit never sees the command line: its own options (-reverse,
// -platform, -style, ...) are names like any other after "--", and reach
// the program untouched.
TEST_F(ProgramExitTest, NamesAfterTheEndOfOptionsReachTheProgram)
{
    Prepare(TSetup::Profile);
    const QString backup = Home->file(QStringLiteral("bu"));
    for (const char* name : { "-reverse", "--reverse", "-platform", "-qwindowtitle", "-testability",
             "-widgetcount", "-style", "-stylesheet", "-session", "-display", "-geometry" }) {
        SCOPED_TRACE(name);
        TLorvanSafeStandIn standIn;
        const TRunResult r = Run(QStringLiteral("LvMailSafe"),
            { QStringLiteral("-force"), QStringLiteral("-backupdir:") + backup, QStringLiteral("--"),
                QLatin1String(name) });
        EXPECT_EQ(r.Code, 2) << r.StdErr.toStdString();
        EXPECT_TRUE(r.StdErr.contains(u'"' + QLatin1String(name) + QStringLiteral("\" not found")))
            << r.StdErr.toStdString();
        EXPECT_TRUE(standIn.Calls().isEmpty());
    }

    Prepare(TSetup::Schedule);
    TLorvanSafeStandIn standIn;
    EXPECT_EQ(Run(QStringLiteral("LvPlaner"), { QStringLiteral("--"), QStringLiteral("-reverse") }).Code, 2);
    const QList<TSyslogMessage> log = Syslog.Messages(1, 10000);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].Text.startsWith(QStringLiteral("Schedule \"-reverse\" was not found")))
        << log[0].Text.toStdString();

    Prepare(TSetup::Group);
    const TRunResult r = Run(QStringLiteral("LvStarter"),
        { QStringLiteral("-force"), QStringLiteral("-logmode:1"), QStringLiteral("--"),
            QStringLiteral("-style") });
    EXPECT_EQ(r.Code, 2) << r.StdErr.toStdString();
    EXPECT_TRUE(ReadFileBytes(Home->file(QStringLiteral(".config/LorvanSafe6/LvStarter.log")))
                    .contains("Unknown group: -style"));
}

// Starts against displays that hang, each far longer than a start: a suite
// of their own.
class DisplayHangTest : public ProgramExitTest { };

// The answer of an X server that takes the client: Success and what follows.
QByteArray x11Welcome()
{
    return QByteArray("\x01\0\x0b\0\0\0\x04\0", 8) + QByteArray(16, 'w');
}

// A display that began to answer and then hung. One that trickles its first
// answer is not taken: the probe waits for the whole answer. One that
// answered the probe and then hangs holds the toolkit's connection until it
// is given up. Either way an unattended run does its work without the
// display, and a start that needs a window says there is none, in the
// suite's words.
TEST_F(DisplayHangTest, ADisplayThatHangsAfterItsFirstAnswerHoldsNoStart)
{
    struct Display {
        const char* What;
        TScriptedDisplay::TMode Mode;
        const char* Said;
    };
    const Display displays[] = {
        { "trickles", TScriptedDisplay::Trickles, "does not answer; the run goes on without it" },
        { "answers once", TScriptedDisplay::AnswersOnce,
            "did not finish the connection within 15 s; the run goes on without it" },
    };
    struct Case {
        const char* Program;
        QStringList Params;
        TSetup Setup;
        int Status;
        const char* Said;
        int Starts;
        bool Trickling; // only against the trickling display, to keep the suite short
    };
    const Case cases[] = {
        { "LvPlaner", { "Nightly" }, TSetup::Schedule, 0, "", 1, false },
        { "LvMailSafe", { "-force" }, TSetup::Profile, 0, "", 1, true },
        // The group's password cannot be typed without a display.
        { "LvStarter", { "Nightly", "-force" }, TSetup::Group, 1, "LvStarter: exit status 1", 0, true },
        { "LvDevices", { "-force" }, TSetup::None, 2, "", 0, true },
        { "LvPlaner", {}, TSetup::Schedule, 1, "LvPlaner: no display", 0, false },
        { "LvRestore", {}, TSetup::None, 1, "LvRestore: no display", 0, false },
    };
    for (const Display& d : displays) {
        for (const Case& c : cases) {
            if (c.Trickling && d.Mode != TScriptedDisplay::Trickles)
                continue;
            SCOPED_TRACE(QStringLiteral("%1 %2 (%3)")
                             .arg(QLatin1String(c.Program), c.Params.join(u' '), QLatin1String(d.What))
                             .toStdString());
            FreshHome();
            TLorvanSafeStandIn standIn;
            Prepare(c.Setup);
            const int number = FreeX11DisplayNumber();
            ASSERT_GE(number, 0);
            // One byte a second: the whole first answer would take longer than a
            // display may take.
            TScriptedDisplay display(
                QStringLiteral("@/tmp/.X11-unix/X%1").arg(number), d.Mode, x11Welcome(), 1000);
            ASSERT_TRUE(display.Listening());
            const TRunResult r = Run(QLatin1String(c.Program), c.Params,
                { { QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(number) },
                    { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } },
                90000);
            EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
            EXPECT_TRUE(r.StdErr.contains(QLatin1String(d.Said))) << r.StdErr.toStdString();
            EXPECT_TRUE(r.StdErr.contains(QLatin1String(c.Said))) << r.StdErr.toStdString();
            EXPECT_FALSE(r.StdErr.contains(QLatin1String("Reinstalling"))) << r.StdErr.toStdString();
            if (c.Starts > 0) {
                EXPECT_TRUE(standIn.WaitForCalls(c.Starts, 10000));
            }
            EXPECT_EQ(standIn.Calls().size(), c.Starts);
        }
    }
}

// A real X server stopped 0.6 s after the start: while the program asks it,
// while the toolkit connects, or once it is connected. A run that shows
// nothing (a silent schedule, the probe's unattended run) does its work and
// ends by itself whenever the server stopped. LvDevices shows its window
// when it has a display: stopped before the window, the run goes on
// without the display; stopped while it draws, the program ends and says
// so; stopped once the window is up (a fast machine), the window waits for
// its user as any window does, and a stop signal ends it and says why it
// took the time it did.
TEST_F(DisplayHangTest, AnXServerStoppedJustAfterTheStartHoldsNoUnattendedRun)
{
    struct Case {
        const char* Program;
        QStringList Params;
        TSetup Setup;
        int Status;
        int Starts;
        bool ShowsWindow;
    };
    const Case cases[] = {
        { "LvPlaner", { "Nightly" }, TSetup::SilentSchedule, 0, 1, false },
        { "lvprogrammainprobe", { "status:3" }, TSetup::None, 3, 0, false },
        { "LvDevices", { "-force" }, TSetup::None, 2, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.Program), c.Params.join(u' ')).toStdString());
        FreshHome();
        TLorvanSafeStandIn standIn;
        Prepare(c.Setup);
        TXvfb x;
        ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        const TRunResult r = Run(
            QLatin1String(c.Program), c.Params,
            { { QStringLiteral("DISPLAY"), x.Display() },
                { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } },
            90000,
            [&x] {
                QThread::msleep(600);
                x.Freeze();
            },
            c.ShowsWindow ? 40000 : 0);
        if (c.ShowsWindow && r.Code == 1) {
            EXPECT_TRUE(r.StdErr.contains(QLatin1String("stopped answering while the program waited for it")))
                << r.StdErr.toStdString();
        } else if (c.ShowsWindow && r.Code == 128 + SIGTERM) {
            EXPECT_TRUE(r.StdErr.contains(QLatin1String("stopped answering while the program waited for it"))
                || r.StdErr.contains(QLatin1String("did not end within 10 s of the signal 15")))
                << r.StdErr.toStdString();
        } else {
            EXPECT_EQ(r.Code, c.Status) << r.StdErr.toStdString();
        }
        if (c.Starts > 0) {
            EXPECT_TRUE(standIn.WaitForCalls(c.Starts, 10000));
        }
        EXPECT_EQ(standIn.Calls().size(), c.Starts);
    }
}

// The display hangs while the program waits for it (a message of an
// unattended run): the program ends, says why, and fails. When it hangs
// once the run is over and its outcome said, only the toolkit's goodbye to
// the display waits: the program ends with the run's status, adding nothing.
TEST_F(DisplayHangTest, AProgramHeldByADisplayThatHangsEndsAndSaysSo)
{
    struct Case {
        const char* What;
        int Status;
        bool SaysHeld;
    };
    const Case cases[] = {
        { "message:", 1, true },
        { "end:", 3, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TXvfb x;
        ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        const QString go = Home->file(QStringLiteral("go"));
        QFile::remove(go);
        QMap<QString, QString> env = TempFolders();
        env.insert(QStringLiteral("DISPLAY"), x.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvprogrammainprobe"),
            { QLatin1String(c.What) + go });
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray err;
        ASSERT_TRUE(WaitUntil([&] {
            err += p.readAllStandardError();
            return err.contains("probe waits") || p.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(err.contains("probe waits")) << err.constData();
        ASSERT_EQ(PrivateTempFolders().size(), 1);
        x.Freeze();
        ASSERT_TRUE(WriteFileBytes(go, "go"));
        const bool ended = p.waitForFinished(90000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        err += p.readAllStandardError();
        ASSERT_TRUE(ended) << err.constData();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.Status) << err.constData();
        EXPECT_EQ(
            err.contains(
                QStringLiteral("the display \"%1\" (DISPLAY) stopped answering").arg(x.Display()).toUtf8()),
            c.SaysHeld)
            << err.constData();
        EXPECT_EQ(err.count(QByteArray("lvprogrammainprobe: exit status")), 1) << err.constData();
        EXPECT_TRUE(err.contains(QStringLiteral("lvprogrammainprobe: exit status %1").arg(c.Status).toUtf8()))
            << err.constData();
        // Ended by the display watch, the program still leaves nothing.
        EXPECT_EQ(PrivateTempFolders(), QStringList());
    }
}

// A stop signal ends LvRestore's window whatever its display does to the
// program's own connection: a relay that takes what the program sends and
// never answers (new clients still get their answers, so the display seems
// to be there), or a server that is stopped. The program ends with
// 128 + the signal's number within StopSignals' bound (waited for far
// longer here) and leaves no private temporary folder.
TEST_F(DisplayHangTest, AStopSignalEndsAWindowWhoseDisplayHoldsIt)
{
    for (const bool relayed : { true, false }) {
        SCOPED_TRACE(relayed ? "a relay swallows the connection" : "the server is stopped");
        FreshHome();
        TXvfb x;
        ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        std::unique_ptr<TX11Relay> relay;
        if (relayed) {
            relay = std::make_unique<TX11Relay>(x.Socket());
            ASSERT_FALSE(relay->Display().isEmpty());
        }
        QMap<QString, QString> env = TempFolders();
        env.insert(QStringLiteral("DISPLAY"), relayed ? relay->Display() : x.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.setWorkingDirectory(Home->path());
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvRestore"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // The window is made (its private temporary folder with it) and
        // has had the time to be drawn.
        WaitUntil(
            [&] { return !PrivateTempFolders().isEmpty() || p.state() == QProcess::NotRunning; }, 30000);
        ASSERT_EQ(PrivateTempFolders().size(), 1) << p.readAllStandardError().constData();
        WaitUntil([] { return false; }, 1500);
        if (relayed) {
            EXPECT_GE(relay->Connections(), 2); // the probe's and the toolkit's
            relay->Swallow();
        } else
            x.Freeze();
        WaitUntil([] { return false; }, 300);
        QElapsedTimer took;
        took.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        const bool ended = p.waitForFinished(90000);
        const qint64 ms = took.elapsed();
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        const QByteArray err = p.readAllStandardError();
        ASSERT_TRUE(ended) << err.constData();
        std::printf("LvRestore ended %lld ms after SIGTERM (%s)\n", static_cast<long long>(ms),
            relayed ? "relay" : "stopped server");
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << err.constData();
        EXPECT_EQ(PrivateTempFolders(), QStringList()) << err.constData();
    }
}

// A message that waits for a person (a start-up message of LvPlaner,
// LvStarter or LvMailSafe) shows when the display ends, on X and on
// Wayland: the loss is a stop, the message ends as its Esc would, and the
// program ends with 128 + 1 by itself, never by the stop signal's bound,
// whose line would blame a device.
TEST_F(DisplayHangTest, AMessageThatWaitsForAPersonEndsWithItsLostDisplay)
{
    QStringList skipped;
    for (const TSessionDisplay::TKind kind : { TSessionDisplay::X11, TSessionDisplay::Wayland }) {
        TSessionDisplay display(kind);
        SCOPED_TRACE(display.Name().toStdString());
        if (!display.Ready(display.Name(), skipped))
            continue;
        QMap<QString, QString> env = TempFolders();
        env.insert(display.Environment());
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvprogrammainprobe"),
            { QStringLiteral("modal") });
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray err;
        ASSERT_TRUE(WaitUntil([&] {
            err += p.readAllStandardError();
            return err.contains("probe message shows") || p.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(err.contains("probe message shows")) << err.constData();
        display.Kill();
        const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        err += p.readAllStandardError();
        ASSERT_TRUE(ended) << err.constData();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + SIGHUP) << err.constData();
        EXPECT_TRUE(err.contains("was lost (the session ended); the run is stopped as by the signal 1."))
            << err.constData();
        EXPECT_FALSE(err.contains("did not end within")) << err.constData();
        EXPECT_FALSE(err.contains("connection broke")) << err.constData();
        EXPECT_EQ(PrivateTempFolders(), QStringList());
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// LvPlaner's editor is open when its X server goes (a logout): the window
// closes as its user would close it, and the program ends with 128 + 1 by
// itself, never by the stop signal's bound.
TEST_F(DisplayHangTest, AnEditorWindowClosesWithItsLostDisplay)
{
    TXvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    QMap<QString, QString> env = TempFolders();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
    p.setWorkingDirectory(Home->path());
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"));
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return x.ShowsAWindow() || p.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    x.Kill();
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(60000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray err = p.readAllStandardError();
    ASSERT_TRUE(ended) << err.constData();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGHUP) << err.constData();
    EXPECT_FALSE(err.contains("did not end within")) << err.constData();
    EXPECT_EQ(PrivateTempFolders(), QStringList());
}

// LvPlaner's step on a desktop whose X server stops, or is gone, after the
// toolkit has connected and before the step is taken (the settings file's
// lock holds it until then): the backup program is started, and the step's
// outcome is its own: status 0, its line on the standard error and in the
// system log as without windows, whatever becomes of its message.
TEST_F(DisplayHangTest, AStartedStepKeepsItsOutcomeWhenTheDisplayStops)
{
    for (const bool gone : { false, true }) {
        SCOPED_TRACE(gone ? "the server is gone" : "the server is stopped");
        FreshHome();
        Prepare(TSetup::Schedule);
        TLorvanSafeStandIn standIn;
        TXvfb x;
        ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        const QString ini = Home->file(QStringLiteral(".config/LorvanSafe6/LvPlaner.ini"));
        const int holder = ::open(QFile::encodeName(ini).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_SH), 0);
        QMap<QString, QString> env = TempFolders();
        env.insert(QStringLiteral("DISPLAY"), x.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(env));
        p.setWorkingDirectory(Home->path());
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
            { QStringLiteral("Nightly") });
        ASSERT_TRUE(p.waitForStarted(10000));
        const bool waits
            = WaitUntil([&] { return FlockWaiters(ini) > 0 || p.state() == QProcess::NotRunning; }, 30000);
        if (gone)
            x.Kill();
        else
            x.Freeze();
        ::close(holder);
        ASSERT_TRUE(waits);
        const bool ended = p.waitForFinished(90000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        ASSERT_TRUE(ended) << err.toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(standIn.WaitForCalls(1, 10000));
        EXPECT_EQ(standIn.Calls().size(), 1);
        EXPECT_TRUE(
            err.contains(QLatin1String("LvPlaner: Backup started for schedule \"Nightly\" with task ")))
            << err.toStdString();
        // One entry for each row.
        const int entries = gone ? 2 : 1;
        const QList<TSyslogMessage> log = Syslog.Messages(entries, 10000);
        ASSERT_EQ(log.size(), entries);
        EXPECT_TRUE(log.last().Text.startsWith(QLatin1String("Backup started for schedule \"Nightly\"")))
            << log.last().Text.toStdString();
        EXPECT_EQ(PrivateTempFolders(), QStringList());
    }
}

// A display forwarded as ssh forwards it (TCP on the loopback, sshd's
// cookie for "unix:N"): a window opens and is painted through it. Without
// the cookie the forwarder refuses every client; the start says so in the
// suite's words, and an unattended run does its work without the display.
TEST_F(DisplayHangTest, AWindowOpensThroughADisplayForwardedAsSshForwardsIt)
{
    const QByteArray real("00112233445566778899aabbccddeeff");
    const QByteArray fake("ffeeddccbbaa99887766554433221100");
    TXvfb x(real);
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    TX11Forwarder forwarder(QString(), x.Socket(), fake, real);
    ASSERT_FALSE(forwarder.Display().isEmpty()) << forwarder.Error.toStdString();
    const QString cookies = Home->file(QStringLiteral(".Xauthority"));
    ASSERT_EQ(
        AddXAuthority(cookies,
            QSysInfo::machineHostName() + QStringLiteral("/unix:") + forwarder.Display().section(u':', 1),
            fake),
        QString());
    const QMap<QString, QString> forwarded { { QStringLiteral("DISPLAY"), forwarder.Display() },
        { QStringLiteral("XAUTHORITY"), cookies },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } };

    TRunResult r = Run(QStringLiteral("lvprogrammainprobe"), { QStringLiteral("painted") }, forwarded, 90000);
    EXPECT_EQ(r.Code, 0) << r.StdErr.toStdString();
    EXPECT_TRUE(r.StdErr.contains(QLatin1String("probe form painted"))) << r.StdErr.toStdString();
    // The probe's client and the toolkit's.
    EXPECT_GE(forwarder.Verdicts().size(), 2);
    EXPECT_FALSE(forwarder.Verdicts().contains(QLatin1String("rejected")));

    QMap<QString, QString> refused = forwarded;
    refused.insert(QStringLiteral("XAUTHORITY"), Home->file(QStringLiteral("no-cookies")));
    r = Run(QStringLiteral("lvprogrammainprobe"), { QStringLiteral("painted") }, refused, 90000);
    EXPECT_EQ(r.Code, 1) << r.StdErr.toStdString();
    EXPECT_TRUE(
        r.StdErr.contains(QStringLiteral("lvprogrammainprobe: the display \"%1\" (DISPLAY) could not be "
                                         "connected to; the run goes on without it.")
                              .arg(forwarder.Display())))
        << r.StdErr.toStdString();
    EXPECT_TRUE(r.StdErr.contains(QLatin1String("lvprogrammainprobe: no display"))) << r.StdErr.toStdString();
    EXPECT_FALSE(r.StdErr.contains(QLatin1String("Reinstalling"))) << r.StdErr.toStdString();
    EXPECT_FALSE(r.StdErr.contains(QLatin1String("probe form painted"))) << r.StdErr.toStdString();

    Prepare(TSetup::Schedule);
    TLorvanSafeStandIn standIn;
    r = Run(QStringLiteral("LvPlaner"), { QStringLiteral("Nightly") }, refused, 90000);
    EXPECT_EQ(r.Code, 0) << r.StdErr.toStdString();
    EXPECT_TRUE(standIn.WaitForCalls(1, 10000));
    EXPECT_EQ(standIn.Calls().size(), 1);
}

// A program started with a low soft limit raises it; what it starts gets
// the one it was given: without a display, and after the display refused the
// toolkit and the program started itself again without it, when its soft
// limit was raised already.
TEST_F(DisplayHangTest, AProgramStartedAgainGivesItsChildrenTheLimitItWasGiven)
{
    rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 512)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    TXvfb x(QByteArray("00112233445566778899aabbccddeeff"));
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    struct TCase {
        const char* Name;
        QMap<QString, QString> Env;
        bool Again;
    };
    const TCase cases[] = {
        { "no display", {}, false },
        { "started again without the display",
            { { QStringLiteral("DISPLAY"), x.Display() },
                { QStringLiteral("XAUTHORITY"), Home->file(QStringLiteral("no-cookies")) },
                { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } },
            true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString out = Home->file(QStringLiteral("limit"));
        QFile::remove(out);
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(c.Env));
        p.setChildProcessModifier([] {
            rlimit l {};
            ::getrlimit(RLIMIT_NOFILE, &l);
            l.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &l);
        });
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvprogrammainprobe"),
            { QStringLiteral("limit:") + out });
        ASSERT_TRUE(p.waitForFinished(90000));
        const QByteArray err = p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 0) << err.constData();
        EXPECT_EQ(err.contains("the run goes on without it"), c.Again) << err.constData();
        EXPECT_EQ(ReadFileBytes(out).trimmed(), QByteArray("256")) << err.constData();
    }
}

// An install or a rebuild while a program starts: its file is deleted, or a
// new build put in its place, before the display guard starts it again
// without the display (the display answers but refuses the toolkit). The
// program keeps its name and folder, never the kernel's " (deleted)", and
// the new start is the new program at the program's path.
TEST_F(DisplayHangTest, AProgramReplacedWhileItStartsKeepsItsNameAndPath)
{
    TXvfb x(QByteArray("00112233445566778899aabbccddeeff"));
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    for (const bool replaced : { false, true }) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        const QString folder = Home->file(replaced ? QStringLiteral("replaced") : QStringLiteral("deleted"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString exe = folder + QStringLiteral("/lvprogrammainprobe");
        ASSERT_TRUE(
            QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/lvprogrammainprobe"), exe));
        const QString hold = folder + QStringLiteral(".go");
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay({ { QStringLiteral("DISPLAY"), x.Display() },
            { QStringLiteral("XAUTHORITY"), Home->file(QStringLiteral("no-cookies")) },
            { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
            { QStringLiteral("LV_PROBE_HOLD"), hold } }));
        p.setWorkingDirectory(Home->path());
        p.setReadChannel(QProcess::StandardError);
        p.start(exe, { QStringLiteral("name:3") });
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        while (!err.contains("probe held\n") && t.elapsed() < 30000 && p.waitForReadyRead(1000))
            err += p.readAllStandardError();
        if (!err.contains("probe held\n")) {
            p.kill();
            p.waitForFinished();
            FAIL() << err.constData();
        }
        ASSERT_TRUE(QFile::remove(exe));
        if (replaced) {
            ASSERT_TRUE(WriteFileBytes(exe, "#!/bin/sh\necho \"new program: $0 $*\" >&2\nexit 4\n"));
            ASSERT_EQ(::chmod(QFile::encodeName(exe).constData(), 0755), 0);
        }
        ASSERT_TRUE(WriteFileBytes(hold, ""));
        if (!p.waitForFinished(90000))
            p.kill();
        p.waitForFinished();
        err += p.readAllStandardError();
        EXPECT_TRUE(err.contains("could not be connected to; the run goes on without it."))
            << err.constData();
        EXPECT_FALSE(err.contains("(deleted)")) << err.constData();
        if (replaced) {
            EXPECT_EQ(p.exitCode(), 4) << err.constData();
            EXPECT_TRUE(err.contains("new program: " + QFile::encodeName(exe) + " name:3\n"))
                << err.constData();
        } else {
            EXPECT_EQ(p.exitCode(), 3) << err.constData();
            EXPECT_TRUE(
                err.contains("probe name: lvprogrammainprobe in " + QFile::encodeName(folder) + "/\n"))
                << err.constData();
        }
    }
}

} // namespace
