// The open-file limit: a program raises its soft limit to the hard one, and
// a program it starts gets the limit it was given, not the raised one.
#include "DesktopLauncher.h"
#include "DesktopTheme.h"
#include "FileLimit.h"
#include "MimeAssoc.h"
#include "ProcessSpawn.h"
#include "Session.h"
#include "SystemSleep.h"
#include "TaskTicker.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs Body in a forked process (the limit is the process's own); its exit
// status, 0 when every check held.
int InChild(int (*Body)())
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(FileLimitTest, TheSoftLimitIsRaisedToTheHardOneAndAStartedProgramGetsTheOneGiven)
{
    rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 512)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const int rc = InChild([]() -> int {
        rlimit l {};
        ::getrlimit(RLIMIT_NOFILE, &l);
        l.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0)
            return 1;
        if (FileLimit::RaiseToHard() != l.rlim_max)
            return 2;
        rlimit now {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur != l.rlim_max)
            return 3;
        // A second call changes nothing and forgets nothing.
        FileLimit::RaiseToHard();
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return 4;
        ProcessSpawn::TSpawnOptions options;
        options.OutputFd = pipeFds[1];
        pid_t pid = 0;
        int pidFd = -1;
        if (ProcessSpawn::Start(
                { QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("ulimit -Sn") }, options,
                pid, pidFd)
            != 0)
            return 5;
        ::close(pipeFds[1]);
        char buf[32] = {};
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return n > 0 && std::atoi(buf) == 256 ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
}

// Every way the suite starts a program, each child's soft limit as the
// fakes of the programs on PATH record it: the limit the program was given
// (256), never the raised one; also in a program that started itself again
// with its soft limit raised already, the given one handed over in its
// environment.
struct TStartPath {
    const char* Name;
    const char* Program; // what the fake on PATH records under
    void (*Start)(const QString& Folder);
};

const TStartPath startPaths[] = {
    { "ProcessSpawn::Start", "spawned",
        [](const QString&) {
            ProcessSpawn::TSpawnOptions o;
            pid_t pid = 0;
            int fd = -1;
            if (ProcessSpawn::Start({ QStringLiteral("spawned") }, o, pid, fd) == 0)
                ::waitpid(pid, nullptr, 0);
        } },
    { "ProcessSpawn::Start detached", "detached",
        [](const QString&) {
            ProcessSpawn::TSpawnOptions o;
            o.Detached = true;
            o.NewSession = true;
            pid_t pid = 0;
            int fd = -1;
            ProcessSpawn::Start({ QStringLiteral("detached") }, o, pid, fd);
        } },
    { "TProcess", "qprocess",
        [](const QString&) {
            ProcessSpawn::TProcess p;
            p.start(QStringLiteral("qprocess"), {});
            p.waitForFinished(10000);
        } },
    { "the desktop's opener", "xdg-open",
        [](const QString& Folder) { DesktopLauncher::Current().Open(Folder); } },
    { "the MIME database", "update-mime-database",
        [](const QString& Folder) {
            QString error;
            MimeAssoc::UpdateMimeDatabase(Folder, error);
        } },
    { "system sleep", "systemctl", [](const QString&) { SystemSleep::Sleep(false, false); } },
    { "the session's lock", "loginctl",
        [](const QString&) { Session::Current().Request(saLockScreen, false); } },
    { "the desktop's theme", "gsettings", [](const QString&) { DesktopTheme::PrefersDark(); } },
    { "the ticker's crontab", "crontab", [](const QString&) { TaskTicker::State(); } },
};

// In a forked child: the soft limit Soft (RLIM_INFINITY: the hard one,
// with the given one 256 handed over as by a start again), the limit raised,
// then every start path. 0 when the start itself went as it should.
int StartEveryPath(const QString& Folder, bool Again)
{
    rlimit l {};
    ::getrlimit(RLIMIT_NOFILE, &l);
    if (Again) {
        l.rlim_cur = l.rlim_max;
        ::setenv("LV_GIVEN_NOFILE", "256", 1);
    } else
        l.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0)
        return 1;
    FileLimit::RaiseToHard();
    // Nobody inherits the entry.
    if (std::getenv("LV_GIVEN_NOFILE") != nullptr)
        return 2;
    if (FileLimit::Given() != 256)
        return 3;
    for (const TStartPath& p : startPaths)
        p.Start(Folder);
    return 0;
}

TEST(FileLimitTest, EveryStartPathGivesItsChildTheLimitTheProgramWasGiven)
{
    rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 512)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString log = dir.filePath(QStringLiteral("limits"));
    for (const TStartPath& p : startPaths) {
        const QString fake = bin + u'/' + QLatin1String(p.Program);
        if (QFile::exists(fake))
            continue;
        ASSERT_TRUE(WriteFileBytes(fake,
            "#!/bin/sh\necho \"$(basename \"$0\") $(ulimit -Sn)\" >> '" + QFile::encodeName(log)
                + "'\nexit 1\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0755), 0);
    }
    const ScopedEnv path("PATH", bin + QStringLiteral(":/usr/bin:/bin"));
    const ScopedEnv theme("GTK_THEME", QString());
    for (const bool again : { false, true }) {
        SCOPED_TRACE(again ? "started again" : "first start");
        QFile::remove(log);
        static QString folder;
        static bool startAgain;
        folder = dir.path();
        startAgain = again;
        EXPECT_EQ(InChild([]() -> int { return StartEveryPath(folder, startAgain); }), 0);
        // The detached opener ends on its own time.
        const auto seen = [&] {
            const QByteArray text = ReadFileBytes(log);
            for (const TStartPath& p : startPaths)
                if (!text.contains(QByteArray(p.Program) + ' '))
                    return false;
            return true;
        };
        for (int i = 0; i < 100 && !seen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const QByteArray text = ReadFileBytes(log);
        for (const TStartPath& p : startPaths) {
            SCOPED_TRACE(p.Name);
            EXPECT_TRUE(text.contains(QByteArray(p.Program) + " 256\n")) << text.toStdString();
            EXPECT_FALSE(
                text.contains(QByteArray(p.Program) + " " + QByteArray::number(qulonglong(lim.rlim_max))))
                << text.toStdString();
        }
    }
}

} // namespace
