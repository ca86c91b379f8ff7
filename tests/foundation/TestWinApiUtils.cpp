/*
 * Tests the user, host, folder, process and suspend helpers, partly against the running Linux
 * system and partly against fakes set up first. UserInfo::ScopedOverride replaces the user and
 * computer names for its scope, while TempHome and ScopedEnv redirect the home folder and
 * environment. SystemSleep::ScopedRunner captures the commands a suspend would run. The process
 * tests start real child processes and kill and reap them at the end.
 */
#include "WinApiUtils.h"

#include "SystemSleep.h"
#include "TestSupport.h"
#include "UserInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(WinApiUtils, UserAndComputerNames)
{
    // The real answers: the passwd entry and the host name.
    EXPECT_FALSE(GetCurrentUserName().isEmpty());
    // The computer name comes back without any domain part, so it holds no dot.
    EXPECT_FALSE(GetComputerNameText().contains(u'.'));

    UserInfo::ScopedOverride names(QStringLiteral("alice"), QStringLiteral("pc1"));
    EXPECT_EQ(GetCurrentUserName(), QStringLiteral("alice"));
    EXPECT_EQ(GetComputerNameText(), QStringLiteral("pc1"));
    // The domain form joins computer and user with a backslash, as "pc1\alice".
    EXPECT_EQ(GetDomainUserName(), QStringLiteral("pc1\\alice"));
    QString name;
    EXPECT_TRUE(GetUserNameExText(2, name));
    EXPECT_EQ(name, QStringLiteral("pc1\\alice"));
    EXPECT_FALSE(GetUserNameExText(3, name));
}

TEST(WinApiUtils, DomainNameFallsBackWithoutHost)
{
    // With an empty computer name the domain form falls back to the bare user name, not "\bob".
    UserInfo::ScopedOverride names(QStringLiteral("bob"), QString());
    EXPECT_EQ(GetDomainUserName(), QStringLiteral("bob"));
}

TEST(WinApiUtils, SharedFolders)
{
    TempHome home;
    // The public folder is read from the XDG user-dirs file with $HOME replaced by the temporary
    // home, and a non-ASCII folder name must come through intact.
    WriteFileBytes(
        home.file(QStringLiteral(".config/user-dirs.dirs")), "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
    EXPECT_EQ(GetPublicFolder(), home.path() + QString::fromUtf8("/Öffentlich"));
    {
        ScopedEnv dirs("XDG_DATA_DIRS", QStringLiteral("/opt/a:/opt/b"));
        // Without ALLUSERSPROFILE the first entry of the colon-separated XDG_DATA_DIRS is taken.
        EXPECT_EQ(GetAllUsersProfileFolder(), QStringLiteral("/opt/a"));
        // Once set, ALLUSERSPROFILE wins over XDG_DATA_DIRS.
        ScopedEnv all("ALLUSERSPROFILE", QStringLiteral("/srv/all"));
        EXPECT_EQ(GetAllUsersProfileFolder(), QStringLiteral("/srv/all"));
    }
    // An empty user-dirs file yields an empty public folder.
    WriteFileBytes(home.file(QStringLiteral(".config/user-dirs.dirs")), "");
    EXPECT_EQ(GetPublicFolder(), QString());
}

TEST(WinApiUtils, SystemFlags)
{
    EXPECT_TRUE(IsWinNT4OrLater());
    EXPECT_TRUE(IsWin2000OrLater());
    EXPECT_TRUE(IsWinVistaOrLater());
    // The 64-bit answers are only asserted in a 64-bit build.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(IsWindows64());
        EXPECT_TRUE(IsNative64Process());
    }
    // A null handle makes clearing a shutdown block reason fail.
    EXPECT_FALSE(ClearShutdownBlockReason(nullptr));
}

TEST(WinApiUtils, ProcessesByNameAndPath)
{
    // The expected path resolves the /proc/self/exe link; pid 0 and an unused high pid give an
    // empty string.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(GetProcessImagePath(unsigned(getpid())), self);
    EXPECT_EQ(GetProcessImagePath(0), QString());
    EXPECT_EQ(GetProcessImagePath(0x7FFFFFF0u), QString());

    // A real process found by its name in any case, or by its full path.
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(sleeper.waitForStarted());
    const QString path = GetProcessImagePath(unsigned(sleeper.processId()));
    ASSERT_FALSE(path.isEmpty());
    const QString name = QFileInfo(path).fileName();
    // The second argument picks full-path matching (true) or file-name matching (false). Name
    // matching ignores case, path matching does not, and a bare name never matches in path mode.
    EXPECT_TRUE(IsProcessRunning(name, false));
    EXPECT_TRUE(IsProcessRunning(name.toUpper(), false));
    EXPECT_TRUE(IsProcessRunning(path, true));
    EXPECT_TRUE(IsProcessRunning(name, false, true));
    EXPECT_FALSE(IsProcessRunning(name, true));
    EXPECT_FALSE(IsProcessRunning(path.toUpper(), true));
    sleeper.kill();
    sleeper.waitForFinished();
    EXPECT_FALSE(IsProcessRunning(QStringLiteral("no-such-program-lv"), false));
    EXPECT_FALSE(IsProcessRunning(QString(), false));
}

TEST(WinApiUtils, OwnProcessesOnlyLeaveOtherUsersOut)
{
    // Another user's process needs root to start one.
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "starting a process as another user needs root and setpriv";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Others may read and enter the folder, so user 65534 can run the link inside it.
    QFile::setPermissions(dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    // A name of its own, so no other process of the machine counts.
    const QString name = QStringLiteral("lv-other-user");
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), dir.filePath(name)));
    QProcess other;
    other.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            dir.filePath(name), QStringLiteral("30") });
    ASSERT_TRUE(other.waitForStarted());
    // Polled for up to 10000 ms, since setpriv must exec the linked program before the name shows.
    // With the own-only flag the process is not counted, as it runs under another uid.
    EXPECT_TRUE(WaitUntil([&] { return IsProcessRunning(name, false); }, 10000));
    EXPECT_FALSE(IsProcessRunning(name, false, true));
    other.kill();
    other.waitForFinished();
}

TEST(WinApiUtils, SuspendGoesThroughLogind)
{
    QStringList calls;
    int exitCode = 0;
    // Each program and argument line is recorded, and exitCode is returned as the exit status, so
    // no real suspend happens.
    SystemSleep::ScopedRunner fake([&](const QString& program, const QStringList& args) {
        calls << program + u' ' + args.join(u' ');
        return exitCode;
    });
    EXPECT_TRUE(SystemSuspend(false, false, false));
    EXPECT_TRUE(SystemSuspend(true, true, true));
    exitCode = 1;
    // A non-zero exit status makes SystemSuspend return false.
    EXPECT_FALSE(SystemSuspend(false, false, false));
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("systemctl suspend"),
            QStringLiteral("systemctl hibernate --ignore-inhibitors"),
            QStringLiteral("systemctl suspend") }));
}
