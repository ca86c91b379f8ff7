// The suite as `cmake --install` lays it out under a prefix: every program,
// the task runner, launchers, icons, catalogs and help pages in place, and the
// installed programs started from there with nothing beside them but what
// the install put in bin.
#include "SyslogReceiver.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

// Paths and outputs as they are in failure messages.
static std::ostream& operator<<(std::ostream& Os, const QString& S)
{
    return Os << S.toStdString();
}

namespace {

QString latin(const char* s)
{
    return QString::fromUtf8(s);
}

QStringList installedPrograms()
{
    return latin(LV_INSTALLED_PROGRAMS).split(u',', Qt::SkipEmptyParts);
}

// A prefix with a blank and a quote, which the launchers' Exec lines must
// quote and the programs must cope with.
class InstalledSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        FPrefix = FRoot.filePath(QStringLiteral("suite's prefix"));
        QByteArray output;
        ASSERT_EQ(
            RunTool(latin(LV_CMAKE_COMMAND),
                { QStringLiteral("--install"), latin(LV_BUILD_DIR), QStringLiteral("--prefix"), FPrefix },
                QString(), &output),
            0)
            << output.constData();
    }

    QString bin(const QString& Name) const { return FPrefix + u'/' + latin(LV_INSTALL_BINDIR) + u'/' + Name; }
    QString data(const QString& Rel) const { return FPrefix + u'/' + latin(LV_INSTALL_DATADIR) + u'/' + Rel; }
    QString suiteData(const QString& Rel) const
    {
        return FPrefix + u'/' + latin(LV_INSTALL_DATA_DIR) + u'/' + Rel;
    }
    static QString launcherId(const QString& Program)
    {
        return QStringLiteral("lorvansafe-") + Program.toLower();
    }

    QTemporaryDir FRoot;
    QString FPrefix;
};

// An installed program run headless in a home of its own, nothing of the
// real desktop or machine reachable: no display, no system log, no task
// runner, no registry file of the machine naming the main backup program.
class HeadlessRun {
public:
    HeadlessRun()
        : FRuntime(FHome.file(QStringLiteral("runtime")))
        , FRuntimeEnv("XDG_RUNTIME_DIR", FRuntime)
        , FMachineDirs("XDG_CONFIG_DIRS", FHome.file(QStringLiteral("etc-xdg")))
        , FPlatform("QT_QPA_PLATFORM", QStringLiteral("offscreen"))
        , FDisplay("DISPLAY", QString())
        , FWayland("WAYLAND_DISPLAY", QString())
        , FLanguage("LANGUAGE", QStringLiteral("de"))
    {
        QDir().mkpath(FRuntime);
        QFile::setPermissions(
            FRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Runs Program to its end (at most a minute) and returns its exit code,
    // -1 when it did not end by itself or died of a signal.
    int Run(const QString& Program, const QStringList& Args)
    {
        FProcess.start(Program, Args);
        if (!FProcess.waitForStarted(10000))
            return -1;
        return Finish();
    }

    int Finish()
    {
        if (!FProcess.waitForFinished(60000)) {
            FProcess.kill();
            FProcess.waitForFinished();
            return -1;
        }
        FStderr = QString::fromUtf8(FProcess.readAllStandardError());
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    // The process has its own handler for Signal in place (/proc's SigCgt).
    bool Catches(int Signal) const
    {
        const QByteArray status = ReadFileBytes(QStringLiteral("/proc/%1/status").arg(FProcess.processId()));
        static const QRegularExpression caught(QStringLiteral("SigCgt:\\s*([0-9a-f]+)"));
        const QRegularExpressionMatch m = caught.match(QString::fromLatin1(status));
        return m.hasMatch() && (m.captured(1).toULongLong(nullptr, 16) >> (Signal - 1) & 1) != 0;
    }

    TempHome FHome;
    QString FRuntime;
    ScopedEnv FRuntimeEnv, FMachineDirs, FPlatform, FDisplay, FWayland, FLanguage;
    QProcess FProcess;
    QString FStderr;
};

TEST_F(InstalledSuite, EverythingLiesInItsPlace)
{
    const QStringList programs = installedPrograms();
    ASSERT_FALSE(programs.isEmpty());
    for (const QString& name :
        programs + QStringList { QStringLiteral("lvtaskrunner"), QStringLiteral("lvtaskrunner-core") })
        EXPECT_TRUE(QFileInfo(bin(name)).isExecutable()) << name;
    // Catalogs and help pages lie in the suite's data folder, not beside the programs.
    EXPECT_FALSE(QFileInfo::exists(bin(QStringLiteral("locale"))));
    EXPECT_FALSE(QFileInfo::exists(bin(QStringLiteral("help"))));
    EXPECT_TRUE(QFileInfo(suiteData(QStringLiteral("help/index.html"))).isFile());

    // Every catalog of the source tree is installed compiled.
    const QString source = latin(LV_LOCALE_SOURCE_DIR);
    int catalogs = 0;
    for (QDirIterator it(source, { QStringLiteral("*.po") }, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString rel = QDir(source).relativeFilePath(it.next()).chopped(3) + QStringLiteral(".mo");
        EXPECT_TRUE(QFileInfo(suiteData(QStringLiteral("locale/") + rel)).isFile()) << rel;
        ++catalogs;
    }
    EXPECT_GT(catalogs, 0);

    // One valid launcher with its icon for each program, starting the
    // installed program by its full path.
    for (const QString& program : programs) {
        const QString id = launcherId(program);
        const QString launcher = data(QStringLiteral("applications/") + id + QStringLiteral(".desktop"));
        QByteArray output;
        EXPECT_EQ(RunTool(QStringLiteral("desktop-file-validate"), { launcher }, QString(), &output), 0)
            << launcher << output.constData();
        EXPECT_TRUE(output.trimmed().isEmpty()) << output.constData();
        const QString text = QString::fromUtf8(ReadFileBytes(launcher));
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + bin(program) + u'"')) << text;
        EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=") + id + u'\n')) << text;
        EXPECT_TRUE(
            QFileInfo(data(QStringLiteral("icons/hicolor/scalable/apps/") + id + QStringLiteral(".svg")))
                .isFile())
            << id;
    }
}

// What a program beside the installed ones finds: the catalogs and help
// pages of the prefix, and a German text in every domain of the suite.
TEST_F(InstalledSuite, CatalogsAndHelpAreFoundFromThePrefix)
{
    const QString probe = bin(QStringLiteral("lvinstallprobe"));
    ASSERT_TRUE(QFile::copy(QDir(latin(LV_BUILD_DIR)).filePath(QStringLiteral("bin/lvinstallprobe")), probe));
    struct Text {
        const char* Domain;
        const char* MsgId;
        const char* German;
    };
    const Text texts[] = {
        { "Units", "Corrupt file", "Beschädigte Datei" },
        { "dialogs", "Backup mode", "Sicherungsmodus" },
        { "LvRestore", "Restore files from backup", "Dateien aus Sicherung wiederherstellen" },
        // The task wizard's texts are in each scheduling program's domain.
        { "LvPlaner", "At system startup", "Beim Systemstart" },
        { "LvStarter", "At system startup", "Beim Systemstart" },
        { "LvMailSafe", "At system startup", "Beim Systemstart" },
        { "LvMailSafe", "No Thunderbird profiles found!", "Keine Thunderbird-Profile gefunden!" },
    };
    QStringList args;
    QStringList expected { suiteData(QStringLiteral("locale")), suiteData(QStringLiteral("help")) };
    for (const Text& t : texts) {
        args << latin(t.Domain) << latin(t.MsgId);
        expected << latin(t.German);
    }
    HeadlessRun run;
    ASSERT_EQ(run.Run(probe, args), 0) << run.FStderr;
    EXPECT_EQ(
        QString::fromUtf8(run.FProcess.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), expected);
}

TEST_F(InstalledSuite, ProgramsStartAndEndHeadless)
{
    QStringList programs = installedPrograms();

    // The task runner hands a run on to its core beside it, which knows no
    // such task.
    {
        HeadlessRun run;
        EXPECT_EQ(run.Run(bin(QStringLiteral("lvtaskrunner")), { QStringLiteral("--tick") }), 0)
            << run.FStderr;
        EXPECT_EQ(run.Run(bin(QStringLiteral("lvtaskrunner")),
                      { QStringLiteral("--run"), QStringLiteral("\\Missing") }),
            2);
        EXPECT_TRUE(run.FStderr.contains(QStringLiteral("lvtaskrunner: "))) << run.FStderr;
    }

    // LvDevices without a task to run would wait behind a window nobody can
    // see: it says so and ends at once.
    if (programs.removeAll(QStringLiteral("LvDevices")) > 0) {
        HeadlessRun run;
        EXPECT_EQ(run.Run(bin(QStringLiteral("LvDevices")), {}), 1) << run.FStderr;
        EXPECT_TRUE(run.FStderr.contains(QStringLiteral("LvDevices: "))) << run.FStderr;
    }

    // LvRestore is always interactive and comes up offscreen; a termination
    // signal closes the window as the user would, settings written. A
    // program without a handler of its own must at least still be running
    // by then.
    for (const QString& name : { QStringLiteral("LvRestore") }) {
        if (programs.removeAll(name) == 0)
            continue;
        SCOPED_TRACE(name.toStdString());
        HeadlessRun run;
        run.FProcess.setWorkingDirectory(run.FHome.path());
        run.FProcess.start(bin(name), {});
        ASSERT_TRUE(run.FProcess.waitForStarted(10000));
        const bool handled = WaitUntil([&] { return run.Catches(SIGTERM); });
        ASSERT_EQ(run.FProcess.state(), QProcess::Running) << run.FProcess.readAllStandardError().constData();
        if (!handled) {
            run.FProcess.kill();
            run.FProcess.waitForFinished();
            continue;
        }
        ::kill(pid_t(run.FProcess.processId()), SIGTERM);
        EXPECT_EQ(run.Finish(), 128 + SIGTERM) << run.FStderr;
        EXPECT_TRUE(QFileInfo::exists(
            run.FHome.file(QStringLiteral(".config/LorvanSafe6/") + name + QStringLiteral(".ini"))));
    }

    // The others run unattended as a scheduled task starts them and end
    // without a window: nothing to back up here, said in German.
    struct Batch {
        const char* Program;
        QStringList Args;
        const char* Said; // on the standard error, '' for nothing to check
        int Status; // the unknown schedule is a bad command line, the rest failed runs
    };
    const Batch batches[] = {
        { "LvPlaner", { QStringLiteral("Missing") }, "", 2 },
        { "LvStarter", { QStringLiteral("Missing"), QStringLiteral("-force") },
            "\"LorvanSafe\" wurde auf diesem System nicht gefunden!", 1 },
        { "LvMailSafe", { QStringLiteral("-force") }, "Keine Thunderbird-Profile gefunden!", 1 },
    };
    for (const Batch& b : batches) {
        if (programs.removeAll(latin(b.Program)) == 0)
            continue;
        SCOPED_TRACE(b.Program);
        HeadlessRun run;
        ScopedEnv batch("LV_TASK_LOGON", QStringLiteral("batch"));
        TSyslogReceiver log;
        run.FProcess.setWorkingDirectory(run.FHome.path());
        EXPECT_EQ(run.Run(bin(latin(b.Program)), b.Args), b.Status) << run.FStderr;
        EXPECT_TRUE(run.FStderr.contains(latin(b.Said))) << run.FStderr;
        if (latin(b.Program) == QLatin1String("LvPlaner")) {
            // Its reports go to the system log: the schedule it could not find.
            bool reported = false;
            for (const TSyslogMessage& m : log.Messages(2, 10000))
                reported = reported || m.Text.contains(QStringLiteral("\"Missing\""));
            EXPECT_TRUE(reported);
        }
    }
    EXPECT_TRUE(programs.isEmpty()) << "no headless start for " << programs.join(u' ');
}

} // namespace
