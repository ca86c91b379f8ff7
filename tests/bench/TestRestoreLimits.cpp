// The restores as child processes under the open-file limit of a desktop
// session (soft and hard 1024, as an ordinary account): every path restores
// every file; and the log of a directory run whose copy threads are killed
// mid-run names the files that are on the disk.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString binary(const char* Name)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(Name);
}

int CountFiles(const QString& Dir, const QString& Mask = QStringLiteral("*"))
{
    int n = 0;
    QDirIterator it(Dir, { Mask }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

class RestoreLimitsTest : public ::testing::Test {
protected:
    QTemporaryDir Work;

    void SetUp() override
    {
        // An ordinary account reaches the work folder as root's tests run.
        ASSERT_EQ(::chmod(QFile::encodeName(Work.path()).constData(), 0777), 0);
    }

    // The command under "ulimit -n Limit" (soft and hard: nothing to raise),
    // as the account nobody when the tests run as root; its exit status.
    int RunLimited(int Limit, const QStringList& Command, const QProcessEnvironment& Env, QByteArray* Out)
    {
        QStringList args { QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$@\"").arg(Limit),
            QStringLiteral("sh") };
        args += Command;
        QString program = QStringLiteral("/bin/sh");
        if (::geteuid() == 0) {
            args = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), program }
                + args;
            program = QStringLiteral("setpriv");
        }
        QProcess p;
        p.setProcessEnvironment(Env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(300000));
        *Out = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The window's environment: offscreen, in a home of its own that the
    // account RunLimited runs as can write.
    void WindowEnvironment(QProcessEnvironment* Window)
    {
        const QString home = Work.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
        }
        *Window = QProcessEnvironment::systemEnvironment();
        Window->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Window->insert(QStringLiteral("HOME"), home);
        Window->insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        Window->insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        Window->insert(QStringLiteral("TMPDIR"), home);
    }
};

// 1,500 folders of one file each and an archive of 3,000 folders, through
// lvbench's directory and archive restores and the window's whole-directory
// restore: all of them, status 0.
TEST_F(RestoreLimitsTest, EveryPathRestoresEveryFileUnderTheLimitOfADesktopSession)
{
    const QString folders = Work.filePath(QStringLiteral("folders"));
    for (int i = 0; i < 1500; ++i)
        ASSERT_TRUE(
            WriteFileBytes(QStringLiteral("%1/d%2/f.txt").arg(folders).arg(i), QByteArray::number(i)));
    const QString zip = Work.filePath(QStringLiteral("folders.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for i in range(3000):\n"
                                     "        z.writestr('d%d/' % i, '')\n"
                                     "        z.writestr('d%d/f.txt' % i, str(i))\n"),
                      zip }),
        0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment window;
    ASSERT_NO_FATAL_FAILURE(WindowEnvironment(&window));

    struct TCase {
        const char* Path;
        QString Program;
        QString Command; // '' for the window
        QString Source;
        int Files;
        QProcessEnvironment Env;
    } cases[] = {
        { "restore-dir", binary("lvbench"), QStringLiteral("restore-dir"), folders, 1500, env },
        { "zip", binary("lvbench"), QStringLiteral("restore"), zip, 3000, env },
        { "window", binary("lvbench_window"), QString(), folders, 1500, window },
        { "window-zip", binary("lvbench_window"), QString(), zip, 3000, window },
    };
    // A desktop session's limit, and a tighter one.
    for (const int limit : { 1024, 256 })
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Path) + " at " + std::to_string(limit));
            // An empty destination of the account's: the window asks nothing.
            const QString dest
                = Work.filePath(QStringLiteral("out-%1-%2").arg(QLatin1String(c.Path)).arg(limit));
            ASSERT_TRUE(QDir().mkpath(dest));
            ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0777), 0);
            QStringList command { c.Program };
            if (!c.Command.isEmpty())
                command << c.Command;
            command << c.Source << dest;
            QByteArray out;
            EXPECT_EQ(RunLimited(limit, command, c.Env, &out), 0) << out.right(2000).toStdString();
            EXPECT_EQ(CountFiles(dest), c.Files) << out.right(2000).toStdString();
        }
}

// A chain of 600 nested folders with one file each, under 256 open files:
// every path restores all 600 (a walk that holds its folders open per level
// would run out of descriptors).
TEST_F(RestoreLimitsTest, ADeepChainOfFoldersIsRestoredWholeUnderTightLimits)
{
    const QString deep = Work.filePath(QStringLiteral("deep"));
    QString dir = deep;
    for (int i = 0; i < 600; ++i) {
        dir += QStringLiteral("/d");
        ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("/f.txt"), QByteArray::number(i)));
    }
    const QString zip = Work.filePath(QStringLiteral("deep.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"), { QStringLiteral("-qr"), zip, QStringLiteral(".") }, deep), 0);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment window;
    ASSERT_NO_FATAL_FAILURE(WindowEnvironment(&window));
    struct TCase {
        const char* Path;
        QString Program;
        QString Command; // '' for the window
        QString Source;
        QProcessEnvironment Env;
    } cases[] = {
        { "restore-dir", binary("lvbench"), QStringLiteral("restore-dir"), deep, env },
        { "zip", binary("lvbench"), QStringLiteral("restore"), zip, env },
        { "window", binary("lvbench_window"), QString(), deep, window },
        { "window-zip", binary("lvbench_window"), QString(), zip, window },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const QString dest = Work.filePath(QStringLiteral("deep-out-%1").arg(QLatin1String(c.Path)));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0777), 0);
        QStringList command { c.Program };
        if (!c.Command.isEmpty())
            command << c.Command;
        command << c.Source << dest;
        QByteArray out;
        EXPECT_EQ(RunLimited(256, command, c.Env, &out), 0) << out.right(2000).toStdString();
        EXPECT_EQ(CountFiles(dest), 600) << out.right(2000).toStdString();
    }
}

// With its copy threads (two CPUs or more) a directory run killed mid-run
// leaves a log that names the files on the disk, less those of the last
// quarter of a second or so: not a log that holds only its header.
TEST_F(RestoreLimitsTest, TheLogOfADirectoryRunKilledMidRunNamesTheFilesOnTheDisk)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2)
        GTEST_SKIP() << "the copy threads need two CPUs";
    const QString source = Work.filePath(QStringLiteral("many"));
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral(
                          "import os, sys\n"
                          "for d in range(20):\n"
                          "    os.makedirs('%s/d%d' % (sys.argv[1], d))\n"
                          "    for i in range(1500):\n"
                          "        open('%s/d%d/f%05d.txt' % (sys.argv[1], d, i), 'w').write('x' * 2000)\n"),
                      source }),
        0);
    const QString dest = Work.filePath(QStringLiteral("out"));
    const QString log = Work.filePath(QStringLiteral("run.log"));
    QProcess p;
    p.start(
        binary("lvbench"), { QStringLiteral("restore-dir"), QStringLiteral("--log=") + log, source, dest });
    ASSERT_TRUE(p.waitForStarted());
    // Killed once a good part of the files have their names.
    QElapsedTimer clock;
    clock.start();
    while (CountFiles(dest, QStringLiteral("f*.txt")) < 8000 && p.state() == QProcess::Running
        && clock.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_EQ(p.state(), QProcess::Running) << "the run ended before it was killed";
    QThread::msleep(600);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(30000);

    const QStringList lines = QString::fromUtf8(ReadFileBytes(log)).split(u'\n', Qt::SkipEmptyParts);
    int named = 0;
    for (const QString& line : lines) {
        const int at = line.indexOf(QStringLiteral("Restore: "));
        if (at < 0)
            continue;
        const QString from = line.mid(at + 9).section(QStringLiteral(" to "), 0, 0);
        ASSERT_TRUE(from.startsWith(source + u'/')) << line.toStdString();
        const QString rel = from.mid(source.size() + 1);
        // A file the log names is there.
        EXPECT_TRUE(QFileInfo::exists(dest + u'/' + rel)) << rel.toStdString();
        ++named;
    }
    const int onDisk = CountFiles(dest, QStringLiteral("f*.txt"));
    EXPECT_GE(onDisk, 8000);
    // The names of the last moments may be missing, not the run's.
    EXPECT_GE(named, onDisk / 2) << named << " of " << onDisk;
}

} // namespace
