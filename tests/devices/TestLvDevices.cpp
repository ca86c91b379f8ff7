// LvDevices run as a desktop shortcut or the task runner runs it: a
// process of its own in a temporary home, without a display, backing up a
// device of the folder backend; what it wrote is read back through the
// suite's restore workers.
#include "BuConsts.h"
#include "DeviceCoreTestSupport.h"
#include "ExitStatus.h"
#include "FuseMount.h"
#include "IniFileUtils.h"
#include "WriterTestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

class LvDevicesTest : public DeviceCoreTest {
protected:
    // Runs LvDevices with Params to its end, which must come by itself.
    QByteArray Run(const QStringList& Params)
    {
        QByteArray err;
        EXPECT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvDevices"), Params, &err), 0)
            << "LvDevices failed or did not end (a window or a question waiting?)";
        return err;
    }

    // The task "phone": DCIM and the deeper SD card/Notes of the phone,
    // compressed except the types of the list, into backup/%device%.
    QString WritePhoneTask()
    {
        MakePhone();
        TDeviceCore& core = Start();
        core.DestDir = Dest() + QStringLiteral("/%device%");
        core.Compress = true;
        SelectFolders(QStringLiteral("Phone"),
            { QStringLiteral("Internal storage/DCIM"), QStringLiteral("SD card/Notes") });
        QDir().mkpath(core.JobDir);
        const QString task = core.JobDir + QStringLiteral("phone.wpj");
        core.SaveTask(task);
        Core.reset();
        return task;
    }

    QStringList LogLines() const
    {
        const QByteArray log = ReadFileBytes(Home.file(QStringLiteral(".config/LorvanSafe6/wp-phone.log")));
        EXPECT_TRUE(log.startsWith("\xEF\xBB\xBF"));
        return QString::fromUtf8(log.mid(3)).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST_F(LvDevicesTest, UnattendedTaskBacksTheDeviceUpAndWritesItsLog)
{
    WritePhoneTask();
    const QByteArray err
        = Run({ QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
    // What the run did, in one line where the task runner keeps it.
    EXPECT_EQ(QString::fromLocal8Bit(err),
        QStringLiteral("LvDevices: Backup task phone.wpj done without errors; its log: %1\n")
            .arg(Home.file(QStringLiteral(".config/LorvanSafe6/wp-phone.log"))));

    const QString root = Dest() + QStringLiteral("/Phone");
    EXPECT_EQ(AllEntries(root + QStringLiteral("/Internal storage/DCIM")),
        (QStringList { QStringLiteral("Camera"), QStringLiteral("top.txt.gz") }));
    EXPECT_EQ(AllEntries(root + QStringLiteral("/Internal storage/DCIM/Camera")),
        (QStringList { QStringLiteral("clip.txt.gz"), QStringLiteral("img1.jpg") }));
    EXPECT_EQ(
        AllEntries(root + QStringLiteral("/SD card/Notes")), QStringList { QStringLiteral("n.txt.gz") });
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Internal storage/Music")));

    // Every packed file restores to the device's bytes, name and time.
    struct TFile {
        const char* Path;
        const char* Name;
        QByteArray Data;
        qint64 Time;
    };
    const TFile files[] = {
        { "Internal storage/DCIM/top.txt.gz", "top.txt", "top file", kDeviceTime + 60 },
        { "Internal storage/DCIM/Camera/clip.txt.gz", "clip.txt", "some text", kDeviceTime },
        { "SD card/Notes/n.txt.gz", "n.txt", "note", kDeviceTime },
    };
    const QString back = Home.file(QStringLiteral("restored"));
    QDir().mkpath(back);
    for (const auto& f : files) {
        const QString packed = root + u'/' + QString::fromLatin1(f.Path);
        EXPECT_EQ(FileMTime(packed), f.Time) << f.Path;
        QString name;
        std::int64_t mtime = 0;
        EXPECT_EQ(RestoreWithSuite(packed, back, name, mtime), f.Data) << f.Path;
        EXPECT_EQ(name, QString::fromLatin1(f.Name));
        EXPECT_EQ(mtime, f.Time) << f.Path;
    }
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("/Internal storage/DCIM/Camera/img1.jpg")),
        QByteArray("jpeg data"));
    EXPECT_EQ(FileMTime(root + QStringLiteral("/Internal storage/DCIM/Camera/img1.jpg")), kDeviceTime);

    const QStringList log = LogLines();
    ASSERT_GT(log.size(), 10);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("LvDevices - 64-bit (Version 1.2.0.0)")))
        << log[0].toStdString();
    const int start = log.indexOf(QString(25, u'='));
    ASSERT_GT(start, 0);
    EXPECT_EQ(log.mid(1, start - 1),
        (QStringList { QStringLiteral("  Loading device list"), QStringLiteral("    1 portable device found"),
            QStringLiteral("  Selected: Phone"), QStringLiteral("  Reading the directory structure"),
            QStringLiteral("    12 objects found"), QStringLiteral("    4 directories found") }));
    EXPECT_TRUE(log[start + 1].startsWith(QStringLiteral("==> Start: ")));
    EXPECT_TRUE(log[start + 1].endsWith(QStringLiteral(" - Backup task: phone.wpj")))
        << log[start + 1].toStdString();
    EXPECT_EQ(log.mid(start + 2, 11),
        (QStringList {
            QStringLiteral("  Destination directory: ") + root + QStringLiteral("/Internal storage/DCIM"),
            QStringLiteral("  Subdirectory: Internal storage/DCIM/Camera"),
            QStringLiteral("    + Copied: clip.txt"), QStringLiteral("    + Copied: img1.jpg"),
            QStringLiteral("  Subdirectory: Internal storage/DCIM"), QStringLiteral("    + Copied: top.txt"),
            QStringLiteral("  3 files copied"),
            QStringLiteral("  Destination directory: ") + root + QStringLiteral("/SD card/Notes"),
            QStringLiteral("  Subdirectory: SD card/Notes"), QStringLiteral("    + Copied: n.txt"),
            QStringLiteral("  1 file copied") }));
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup finished: "))) << log.last().toStdString();

    // The program's settings keep the destination.
    const auto ini
        = TUnicodeIniFile::CreateForRead(Home.file(QStringLiteral(".config/LorvanSafe6/LvDevices.ini")));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Destination"), QStringLiteral("History0"), QString()),
        Dest() + QStringLiteral("/%device%"));

    // A second run finds every copy current.
    Run({ QStringLiteral("phone"), QStringLiteral("-c"), QStringLiteral("-f") });
    const QStringList again = LogLines();
    EXPECT_EQ(again.filter(QStringLiteral("- Skipped: ")).size(), 4);
    EXPECT_EQ(again.filter(QStringLiteral("No files copied")).size(), 2);
}

TEST_F(LvDevicesTest, DeviceNotConnectedEndsABatchRunWithItsReasonInTheLog)
{
    WritePhoneTask();
    QDir(Devices.file(QStringLiteral("Phone"))).removeRecursively();
    // Without -close too: nobody could close the window of a batch run.
    QByteArray err;
    EXPECT_EQ(RunProgramWithoutDisplay(
                  QStringLiteral("LvDevices"), { QStringLiteral("phone"), QStringLiteral("-f") }, &err),
        ExitStatus::RunFailed);
    EXPECT_TRUE(err.contains("LvDevices: ")) << err.toStdString();
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("  *** Portable device \"Phone\" is not ready!")))
        << log.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dest()));
}

TEST_F(LvDevicesTest, ExitStatusTellsHowTheUnattendedRunWent)
{
    const QString phoneTask = WritePhoneTask();
    const QString bigTask = QFileInfo(phoneTask).path() + QStringLiteral("/big.wpj");
    const QString odd = QFileInfo(phoneTask).path() + QStringLiteral("/odd.wpj");
    const QString settings = Home.file(QStringLiteral(".config/LorvanSafe6/LvDevices.ini"));
    struct TCase {
        const char* Name;
        std::function<void()> Setup;
        QStringList Params;
        int Status;
        // The run log's line that tells why; '' for no log.
        const char* LogLine;
    };
    const TCase cases[] = {
        { "device settings the backend does not understand",
            [this] { Devices.settings(QStringLiteral("Phone"), "[Device]\nbogus=1\n"); },
            { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::RunFailed, "  *** " },
        { "device that cannot be opened",
            [this] { Devices.settings(QStringLiteral("Phone"), "[Faults]\n.=open\n"); },
            { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::RunFailed, "  *** " },
        { "a file the device refuses",
            [this] { Devices.settings(QStringLiteral("Phone"), "[Faults]\nSD card/Notes/n.txt=stream\n"); },
            { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::RunFailed, "==> Backup finished" },
        { "a task that does not exist", [] {},
            { QStringLiteral("nosuch"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** File " },
        { "-force without a task", [] {}, { QStringLiteral("-force") }, ExitStatus::BadInput, "" },
        // A task file the settings reader refuses is named, not taken for
        // a task of no device.
        { "a task file too large to read",
            [&] {
                QByteArray big = ReadFileBytes(phoneTask);
                big.append(QByteArray(17 << 20, ';'));
                ASSERT_TRUE(WriteFileBytes(bigTask, big));
            },
            { QStringLiteral("big"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        // A task file that is no regular file is said to be one, not "not
        // found", and never waited on.
        { "a task file that is a FIFO",
            [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0); },
            { QStringLiteral("odd"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        { "a task file that is a folder", [&] { ASSERT_TRUE(QDir().mkpath(odd)); },
            { QStringLiteral("odd"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        { "a task file that links to /dev/null",
            [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), odd)); },
            { QStringLiteral("odd"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        // The program's own settings file refused: named, and the run does
        // not go on from the defaults in its place.
        { "LvDevices.ini a FIFO",
            [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0); },
            { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        { "LvDevices.ini of 17 MB", [&] { ASSERT_TRUE(WriteFileBytes(settings, QByteArray(17 << 20, ';'))); },
            { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") },
            ExitStatus::BadInput, "  *** The settings file \"" },
        // Nobody could answer the window: said at once, not waited for.
        { "no -force without a display", [] {}, { QStringLiteral("phone") }, ExitStatus::RunFailed, "" },
        { "no task and no -force without a display", [] {}, {}, ExitStatus::RunFailed, "" },
        { "a good run", [] {}, { QStringLiteral("phone"), QStringLiteral("-c"), QStringLiteral("-f") },
            ExitStatus::Ok, "==> Backup finished" },
    };
    const QString logDir = Home.file(QStringLiteral(".config/LorvanSafe6/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Devices.file(QStringLiteral("Phone/device.ini")));
        for (const QString& log : QDir(logDir).entryList({ QStringLiteral("wp-*.log") }))
            QFile::remove(logDir + log);
        QFile::remove(odd);
        QDir().rmdir(odd);
        QFile::remove(settings);
        c.Setup();
        QByteArray err;
        EXPECT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvDevices"), c.Params, &err), c.Status)
            << err.toStdString();
        // A failure says why and its status on the standard error; a good
        // run says what it did.
        const QByteArray status = "LvDevices: exit status " + QByteArray::number(c.Status) + ": ";
        EXPECT_EQ(err.contains(status), c.Status != ExitStatus::Ok) << err.toStdString();
        if (c.Status == ExitStatus::Ok) {
            EXPECT_TRUE(err.contains("LvDevices: Backup task phone.wpj done without errors"))
                << err.toStdString();
        }
        if (QByteArray(c.LogLine).startsWith("  *** The settings file")) {
            EXPECT_TRUE(err.contains(" is not a regular file") || err.contains(" is larger than "))
                << err.toStdString();
        }
        const QString logName = logDir + QStringLiteral("wp-") + c.Params.value(0) + QStringLiteral(".log");
        if (*c.LogLine == 0) {
            EXPECT_TRUE(QDir(logDir).entryList({ QStringLiteral("wp-*.log") }).isEmpty());
            continue;
        }
        const QByteArray log = ReadFileBytes(logName);
        ASSERT_TRUE(log.startsWith("\xEF\xBB\xBF")) << logName.toStdString();
        const QStringList lines = QString::fromUtf8(log.mid(3)).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(
            lines.filter(QRegularExpression(u'^' + QRegularExpression::escape(QString::fromUtf8(c.LogLine))))
                .isEmpty())
            << log.toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("  *** ")).isEmpty(), c.Status == ExitStatus::Ok)
            << log.toStdString();
    }
}

TEST_F(LvDevicesTest, ASignalThatComesWhileTheProgramStartsStillLeavesItsLogAndLine)
{
    // The signal is there before the program's first instruction: sent to
    // the child with it blocked (as a parent may start it), it waits until
    // the program takes its signals over.
    WritePhoneTask();
    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.setChildProcessModifier([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        ::raise(SIGTERM);
    });
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"),
        { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(p.readAllStandardError().contains("LvDevices: Stopped by signal 15"));
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup"))) << log.join(u'\n').toStdString();
    // Nothing was copied before the stop.
    EXPECT_FALSE(QFileInfo::exists(Dest() + QStringLiteral("/Phone/SD card/Notes/n.txt.gz")));
}

// A stick whose cache filled: fast at first, then 50 ms a call from when
// f01250.txt appears (a medium without hard links nor rename flags, so each
// new name is held by a placeholder first); mid-folder, where copies wait
// for their names (each folder's end names all of its copies). SIGTERM 0.4 s after the change
// ends the unattended run well within the 10 s the program gives itself
// before it is killed: what waits at the batch's bound in time is removed
// and left out as the files not begun are. The log ends with the count and
// the stop's line, every copy under its name is whole, nothing hidden stays.
TEST_F(LvDevicesTest, AStopOnAStickThatSlowsDownEndsWellWithinItsBound)
{
    const int count = 2000;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("d%1/f%2.txt")
                                 .arg(i / 100, 3, 10, QLatin1Char('0'))
                                 .arg(i, 5, 10, QLatin1Char('0'));
        ASSERT_TRUE(Devices.put(
            QStringLiteral("Cam/Card/") + name, (name.toUtf8() + ' ').repeated(1 + i % 40), kDeviceTime));
        names << name;
    }
    const QString backing = Home.file(QStringLiteral("stick"));
    ASSERT_TRUE(QDir().mkpath(backing));
    TFuseMount stick(backing,
        { QStringLiteral("--no-links"), QStringLiteral("--no-rename-flags"), QStringLiteral("--slow-ms=50"),
            QStringLiteral("--slow-on=f01250.txt") });
    LV_SKIP_WITHOUT_FUSE(stick);
    TDeviceCore& core = Start();
    core.DestDir = stick.File(QStringLiteral("backup"));
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    QDir().mkpath(core.JobDir);
    core.SaveTask(core.JobDir + QStringLiteral("stick.wpj"));
    Core.reset();

    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"),
        { QStringLiteral("stick"), QStringLiteral("-close"), QStringLiteral("-force") });
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString copies = backing + QStringLiteral("/backup/Card/");
    const bool slowed = WaitUntil(
        [&] { return p.state() == QProcess::NotRunning || QFileInfo::exists(copies + names[1250]); }, 60000);
    ASSERT_TRUE(slowed && p.state() != QProcess::NotRunning) << p.readAllStandardError().toStdString();
    QThread::msleep(400);
    QElapsedTimer stop;
    stop.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(60000);
    const qint64 ms = stop.elapsed();
    std::printf("[   NOTE   ] LvDevices ended %lld ms after SIGTERM\n", static_cast<long long>(ms));
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray err = p.readAllStandardError();
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << err.toStdString();
    EXPECT_TRUE(err.contains("LvDevices: Stopped by signal 15")) << err.toStdString();
    // Well within the program's own bound, with room for a busy machine.
    EXPECT_LT(ms, 8000) << err.toStdString();

    int named = 0;
    for (const QString& n : names) {
        if (!QFileInfo::exists(copies + n))
            continue;
        ++named;
        EXPECT_EQ(ReadFileBytes(copies + n), ReadFileBytes(Devices.file(QStringLiteral("Cam/Card/") + n)))
            << n.toStdString();
    }
    std::printf("[   NOTE   ] %d of %d copies under their names\n", named, count);
    EXPECT_GE(named, 1200);
    EXPECT_LT(named, count);
    QStringList hidden;
    QDirIterator it(backing, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next(), it.fileName().startsWith(QLatin1String(".lvtmp-")))
            hidden << it.filePath();
    EXPECT_EQ(hidden, QStringList());

    const QByteArray bytes = ReadFileBytes(Home.file(QStringLiteral(".config/LorvanSafe6/wp-stick.log")));
    const QStringList log = QString::fromUtf8(bytes.mid(3)).split(u'\n', Qt::SkipEmptyParts);
    const QString all = log.join(u'\n');
    // What the stop removed is left out, not failed.
    EXPECT_TRUE(log.filter(QStringLiteral("Operation canceled")).isEmpty()) << all.toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("*** Error")).isEmpty()) << all.toStdString();
    const int terminated = log.indexOf(QStringLiteral("  *** Terminated by user"));
    ASSERT_GT(terminated, 0) << all.toStdString();
    EXPECT_EQ(log[terminated - 1], QStringLiteral("  %1 files copied").arg(named)) << all.toStdString();
    // Only the end of the run follows.
    for (const QString& l : log.mid(terminated + 1))
        EXPECT_TRUE(l.startsWith(QStringLiteral("==> Backup"))) << all.toStdString();
}

// A run killed mid-way (a SIGKILL as it opens the second folder's
// destination: nothing of the program runs after it, as after a power cut)
// leaves the log of that run, up to where it was, not the one before it.
TEST_F(LvDevicesTest, ARunKilledMidWayLeavesTheLogOfThatRun)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    WritePhoneTask();
    Run({ QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
    ASSERT_TRUE(LogLines().last().startsWith(QStringLiteral("==> Backup finished: ")));
    // The next run has a new file to copy.
    Devices.put(QStringLiteral("Phone/Internal storage/DCIM/new.txt"), "new", kDeviceTime);

    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=openat2"), QStringLiteral("-P"),
            QStringLiteral("SD card/Notes"), QStringLiteral("-e"),
            QStringLiteral("inject=openat2:signal=SIGKILL:when=1"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"), QStringLiteral("phone"),
            QStringLiteral("-close"), QStringLiteral("-force") });
    ASSERT_TRUE(p.waitForFinished(60000));
    // strace ends as its program did: by the same signal.
    ASSERT_TRUE(
        p.exitStatus() == QProcess::CrashExit ? p.exitCode() == SIGKILL : p.exitCode() == 128 + SIGKILL)
        << p.exitCode() << p.readAllStandardError().toStdString();

    const QStringList log = LogLines();
    const QString all = log.join(u'\n');
    EXPECT_EQ(log.filter(QStringLiteral("==> Start: ")).size(), 1) << all.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("    + Copied: new.txt"))) << all.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  1 file copied"))) << all.toStdString();
    // It ends where the run was.
    EXPECT_EQ(log.last(),
        QStringLiteral("  Destination directory: ") + Dest() + QStringLiteral("/Phone/SD card/Notes"))
        << all.toStdString();
}

TEST_F(LvDevicesTest, OnADesktopTheWindowShowsTheForcedRunAndCloses)
{
    WritePhoneTask();
    // A display the program believes in; the window itself goes off screen.
    const auto run = [](const QStringList& Params, const QString& Logon) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("LV_TASK_LOGON"));
        if (!Logon.isEmpty())
            env.insert(QStringLiteral("LV_TASK_LOGON"), Logon);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"), Params);
        const bool ended = p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    EXPECT_EQ(run({ QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") }, QString()),
        ExitStatus::Ok);
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup finished: "))) << log.last().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Dest() + QStringLiteral("/Phone/SD card/Notes/n.txt.gz")));

    // Started by the task runner without -force: nobody could use the
    // window, so it ends at once.
    EXPECT_EQ(run({ QStringLiteral("phone") }, QStringLiteral("batch")), ExitStatus::RunFailed);
}

// A display that cannot be reached (none at that number, a Wayland display
// without its compositor) or that never answers (a stopped server) does not
// stop the unattended run, with or without the task runner's mark: it runs
// as without a display, copies and writes its log.
TEST_F(LvDevicesTest, DisplaysThatCannotBeReachedDoNotStopTheRun)
{
    WritePhoneTask();
    const TFrozenX11Display frozen;
    ASSERT_TRUE(frozen.Listening());
    const QString gone = u':' + QString::number(FreeX11DisplayNumber());
    const QString display = QStringLiteral("DISPLAY");
    const QString wayland = QStringLiteral("WAYLAND_DISPLAY");
    const QList<QMap<QString, QString>> displays {
        { { display, gone } },
        { { wayland, QStringLiteral("wayland-9") } },
        { { display, frozen.Display() } },
    };
    for (const QMap<QString, QString>& shown : displays) {
        for (const QString& logon : { QString(), QStringLiteral("batch") }) {
            QMap<QString, QString> changes = shown;
            changes.insert(QStringLiteral("LV_TASK_LOGON"), logon);
            SCOPED_TRACE((shown.firstKey() + u'=' + shown.first() + u' ' + logon).toStdString());
            QDir(Dest()).removeRecursively();
            QProcess p;
            p.setProcessEnvironment(EnvironmentWithoutDisplay(changes));
            p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"),
                { QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
            const bool ended = p.waitForFinished(60000);
            if (!ended) {
                p.kill();
                p.waitForFinished();
            }
            EXPECT_TRUE(ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == ExitStatus::Ok)
                << p.readAllStandardError().toStdString();
            EXPECT_TRUE(QFileInfo::exists(Dest() + QStringLiteral("/Phone/SD card/Notes/n.txt.gz")));
            const QStringList log = LogLines();
            ASSERT_FALSE(log.isEmpty());
            EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup finished: ")))
                << log.last().toStdString();
        }
    }
}

// A task keeps its time slot whatever locale saved it and whatever locale
// runs it (a desktop session and the night's task runner often differ);
// tasks of earlier versions, which stored the locale's own forms, still
// read; a slot that cannot be read stops the run with its reason instead
// of copying every file.
TEST_F(LvDevicesTest, TheTimeSlotOfATaskIsTheSameUnderEveryLocale)
{
    // Only new.jpg lies within the slot 2026-12-01 to 2026-12-05.
    Devices.put(QStringLiteral("Phone/Internal storage/Slot/old.jpg"), "old", kDeviceTime);
    Devices.put(QStringLiteral("Phone/Internal storage/Slot/new.jpg"), "new", kDeviceTime + 13 * 86400);
    TTimePeriod period;
    period.Mode = tmSpan;
    period.Days = 9;
    period.Dat1 = QDate(2026, 12, 1);
    period.Dat2 = QDate(2026, 12, 5);
    period.DayTime = 15.5 / 24;
    const QString task = Start().JobDir + QStringLiteral("slot.wpj");
    Core.reset();
    const auto saveUnder = [&](const QString& Locale) {
        const ScopedRunLocale locale(Locale);
        TDeviceCore& core = Start();
        core.DestDir = Dest() + QStringLiteral("/%device%");
        SelectFolders(QStringLiteral("Phone"), { QStringLiteral("Internal storage/Slot") });
        core.TmPeriod = period;
        QDir().mkpath(core.JobDir);
        core.SaveTask(task);
        Core.reset();
    };
    const auto loadUnder = [&](const QString& Locale) {
        const ScopedRunLocale locale(Locale);
        TDeviceCore& core = Start();
        EXPECT_TRUE(core.LoadTask(task));
        return core.TmPeriod;
    };
    const auto expectPeriod = [&](const TTimePeriod& Read, const TTimePeriod& Want) {
        EXPECT_EQ(int(Read.Mode), int(Want.Mode));
        EXPECT_EQ(Read.Days, Want.Days);
        EXPECT_EQ(Read.Dat1.toString(Qt::ISODate), Want.Dat1.toString(Qt::ISODate));
        EXPECT_EQ(Read.Dat2.toString(Qt::ISODate), Want.Dat2.toString(Qt::ISODate));
        EXPECT_NEAR(Read.DayTime, Want.DayTime, 1e-9);
    };
    // LvDevices run as the task runner would, under Locale: its status,
    // standard error and what it copied.
    const auto runUnder = [&](const QString& Locale, QByteArray& Err, QStringList& Copied) {
        QDir(Dest()).removeRecursively();
        const QString env = Locale == QLatin1String("C") ? Locale : Locale + QStringLiteral(".UTF-8");
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay({ { QStringLiteral("LC_ALL"), env },
            { QStringLiteral("LANG"), env }, { QStringLiteral("LANGUAGE"), QString() } }));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"),
            { QStringLiteral("slot"), QStringLiteral("-close"), QStringLiteral("-force") });
        const bool ended = p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        Err = p.readAllStandardError();
        Copied = AllEntries(Dest() + QStringLiteral("/Phone/Internal storage/Slot"));
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QStringList locales { QStringLiteral("de_DE"), QStringLiteral("en_US"), QStringLiteral("C"),
        QStringLiteral("fr_FR") };

    // Saved under one locale, read under every other: the same period; the
    // run under the next locale copies the new file alone.
    for (int w = 0; w < locales.size(); ++w) {
        SCOPED_TRACE("saved under " + locales[w].toStdString());
        saveUnder(locales[w]);
        for (const QString& reader : locales) {
            SCOPED_TRACE("read under " + reader.toStdString());
            expectPeriod(loadUnder(reader), period);
        }
        const QString runner = locales[(w + 1) % locales.size()];
        QByteArray err;
        QStringList copied;
        EXPECT_EQ(runUnder(runner, err, copied), ExitStatus::Ok)
            << runner.toStdString() << ": " << err.toStdString();
        EXPECT_EQ(copied, QStringList { QStringLiteral("new.jpg") }) << runner.toStdString();
    }

    // Tasks of earlier versions: each locale's own forms, read under that
    // locale; day.month.year is read under any locale.
    struct TOldForm {
        const char* Writer;
        const char* From;
        const char* To;
        const char* DayTime;
        const char* Reader;
    };
    const TOldForm oldForms[] = {
        { "de_DE", "01.12.2026", "05.12.2026", "15:30:00", "de_DE" },
        { "en_US", "12/01/2026", "12/05/2026", "03:30:00 pm", "en_US" },
        { "C", "01.12.2026", "05.12.2026", "15:30:00", "C" },
        { "fr_FR", "01.12.2026", "05.12.2026", "15:30:00", "fr_FR" },
        { "de_DE", "01.12.2026", "05.12.2026", "15:30:00", "en_US" },
        { "sv_SE", "2026-12-01", "2026-12-05", "15:30:00", "en_US" },
        { "en_US", "12/01/2026", "12/05/2026", "03:30:00 PM", "de_DE" },
    };
    const auto writeSlot = [&](const char* From, const char* To, const char* DayTime, int Mode) {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteInteger(QStringLiteral("TimeSlot"), QStringLiteral("TimeMode"), Mode);
        ini.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("DateFrom"), QString::fromUtf8(From));
        ini.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("DateTo"), QString::fromUtf8(To));
        ini.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("DayTime"), QString::fromUtf8(DayTime));
    };
    for (const TOldForm& f : oldForms) {
        SCOPED_TRACE(std::string("written under ") + f.Writer + ", read under " + f.Reader);
        writeSlot(f.From, f.To, f.DayTime, tmSpan);
        const TTimePeriod read = loadUnder(QString::fromUtf8(f.Reader));
        if (QByteArray(f.Writer) != "en_US" || QByteArray(f.Reader) == "en_US") {
            expectPeriod(read, period);
        } else {
            // Month/day/year cannot be told from day/month/year under
            // another locale: the slot is off for the window and the run
            // refuses (below). The time of day still reads.
            EXPECT_EQ(int(read.Mode), int(tmAll));
            EXPECT_NEAR(read.DayTime, period.DayTime, 1e-9);
        }
    }

    // A value the mode does not compare is not needed: the last days run.
    writeSlot("12/01/2026", "12/05/2026", "15:30:00", tmLastDays);
    EXPECT_EQ(int(loadUnder(QStringLiteral("de_DE")).Mode), int(tmLastDays));

    // A slot that cannot be read under the running locale: the run refuses
    // with the value in its log and on the standard error, copies nothing
    // and ends with the status of a task that cannot be used.
    writeSlot("12/01/2026", "12/05/2026", "15:30:00", tmSpan);
    QByteArray err;
    QStringList copied;
    EXPECT_EQ(runUnder(QStringLiteral("de_DE"), err, copied), ExitStatus::BadInput) << err.toStdString();
    EXPECT_TRUE(copied.isEmpty()) << copied.join(u',').toStdString();
    EXPECT_TRUE(err.contains("DateFrom=12/01/2026, DateTo=12/05/2026")) << err.toStdString();
    const QStringList log
        = QString::fromUtf8(ReadFileBytes(Home.file(QStringLiteral(".config/LorvanSafe6/wp-slot.log"))))
              .split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(log.filter(QStringLiteral("  *** ")).filter(QStringLiteral("DateFrom=12/01/2026")).size(), 1)
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("==> ")).isEmpty()) << log.join(u'\n').toStdString();
}

} // namespace

// Another program keeps the run log locked while the run goes on (anyone
// who may read the log may): the run waits for the lock as long as for a
// settings file's, then goes on without it, says why, and ends by itself
// with the lock still held; the log is written whole at its end.
TEST_F(LvDevicesTest, ARunLogKeptLockedHoldsTheRunNoLongerThanItsBound)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    WritePhoneTask();
    QProcess p;
    // The leak check cannot run under strace.
    p.setProcessEnvironment(
        EnvironmentWithoutDisplay({ { QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck() } }));
    // Held for a while as it opens the second folder's destination, where
    // the lock is taken.
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=openat2"), QStringLiteral("-P"),
            QStringLiteral("SD card/Notes"), QStringLiteral("-e"),
            QStringLiteral("inject=openat2:delay_enter=1000000:when=1"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"), QStringLiteral("phone"),
            QStringLiteral("-close"), QStringLiteral("-force") });
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString logName = Home.file(QStringLiteral(".config/LorvanSafe6/wp-phone.log"));
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(logName).contains("/SD card/Notes"); }, 30000))
        << p.readAllStandardError().toStdString();
    const int holder = ::open(QFile::encodeName(logName).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(WaitUntil([&] { return FlockWaiters(logName) > 0 || p.state() == QProcess::NotRunning; }))
        << "the run never waited for the lock";
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(60000);
    ::close(holder);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the run waits for the lock without end";
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    const QString note
        = QStringLiteral("The log \"%1\" is locked by another program, which did not let it go "
                         "within 10 seconds; its lines are written when the run ends.")
              .arg(logName);
    EXPECT_TRUE(err.contains(QStringLiteral("LvDevices: ") + note)) << err.toStdString();
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains(note)) << log.join(u'\n').toStdString();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup finished")))
        << log.join(u'\n').toStdString();
}

// The display ends (the session ended: a logout) while the window copies a
// device with -close and -force, on X and on Wayland: a stop as the
// session's SIGHUP is. The run stops as a cancel does, its log is written
// and the program ends with 128 + 1, instead of the toolkit's exit in the
// middle of the run. A logout's SIGTERM with the display's end keeps its
// own status.
TEST_F(LvDevicesTest, ALostDisplayStopsTheWindowsRunAndItsLogIsWritten)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    WritePhoneTask();
    const QString logName = Home.file(QStringLiteral(".config/LorvanSafe6/wp-phone.log"));
    QStringList skipped;
    for (const TDisplayEnd& c : DisplayEnds()) {
        SCOPED_TRACE(c.Name);
        TSessionDisplay display(c.Display);
        if (!display.Ready(QLatin1String(c.Name), skipped))
            continue;
        QFile::remove(logName);
        QMap<QString, QString> changes = display.Environment();
        // The toolkit's D-Bus library keeps memory until the process ends on
        // a real display: not ours, and the leak check would change the status.
        changes.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(changes));
        // Held for a while as it opens the second folder's destination, where
        // the display goes.
        p.start(QStringLiteral("strace"),
            { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-e"), QStringLiteral("trace=openat2"), QStringLiteral("-P"),
                QStringLiteral("SD card/Notes"), QStringLiteral("-e"),
                QStringLiteral("inject=openat2:delay_enter=3000000:when=1"),
                QCoreApplication::applicationDirPath() + QStringLiteral("/LvDevices"),
                QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(logName).contains("/SD card/Notes"); }, 30000))
            << p.readAllStandardError().toStdString();
        if (c.Signal != 0) {
            // The program, not strace, which passes on what it is sent.
            const qint64 program = ChildProcess(p.processId());
            ASSERT_GT(program, 0);
            ASSERT_TRUE(SendSignalTaken(program, c.Signal));
        }
        display.Kill();
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        const int signal = c.Signal != 0 ? c.Signal : SIGHUP;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + signal) << err.toStdString();
        EXPECT_TRUE(err.contains("LvDevices: Stopped by signal " + QByteArray::number(signal)))
            << err.toStdString();
        EXPECT_FALSE(err.contains("connection broke")) << err.toStdString();
        EXPECT_FALSE(err.contains("did not end within")) << err.toStdString();
        const QStringList log = LogLines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("==> Backup"))) << log.join(u'\n').toStdString();
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}
