#include "XdgDirs.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray xdgEnc(const QString& p)
{
    return QFile::encodeName(p);
}

bool xdgIsLink(const QString& p)
{
    struct stat st { };
    return ::lstat(xdgEnc(p).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Someone else's folder with a file that must survive.
QString victimFolder(const TempHome& home)
{
    const QString victim = home.file(QStringLiteral("victim"));
    EXPECT_TRUE(WriteFileBytes(victim + QStringLiteral("/keep.txt"), "keep"));
    return victim;
}

} // namespace

TEST(XdgDirs, PrivateTempDirIsMadeAgainWhenALinkTookItsPlace)
{
    TempHome home;
    const QString runtime = home.file(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ::chmod(xdgEnc(runtime).constData(), 0700);
    ScopedEnv run("XDG_RUNTIME_DIR", runtime);
    const QString victim = victimFolder(home);

    const QString first = XdgDirs::PrivateTempDir();
    ASSERT_FALSE(first.isEmpty());
    struct stat st { };
    ASSERT_EQ(::lstat(xdgEnc(first).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The folder vanished (a cleaner of /tmp) and a link took its name.
    const QString kept = first + QStringLiteral(".kept");
    ASSERT_EQ(::rename(xdgEnc(first).constData(), xdgEnc(kept).constData()), 0);
    ASSERT_EQ(::symlink(xdgEnc(victim).constData(), xdgEnc(first).constData()), 0);
    const QString second = XdgDirs::PrivateTempDir();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    EXPECT_FALSE(xdgIsLink(second));
    ASSERT_EQ(::lstat(xdgEnc(second).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(AllEntries(victim), QStringList { QStringLiteral("keep.txt") });

    // A folder that others may enter is no private folder either.
    ASSERT_EQ(::chmod(xdgEnc(second).constData(), 0777), 0);
    const QString third = XdgDirs::PrivateTempDir();
    EXPECT_NE(third, second);

    ::unlink(xdgEnc(first).constData());
    QDir(kept).removeRecursively();
    QDir(second).removeRecursively();
}

TEST(XdgDirs, PrivateTempDirRemovalAtExitNeverFollowsALink)
{
    TempHome home;
    const QString runtime = home.file(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ::chmod(xdgEnc(runtime).constData(), 0700);
    ScopedEnv run("XDG_RUNTIME_DIR", runtime);
    const QString victim = victimFolder(home);
    const QString dir = XdgDirs::PrivateTempDir();
    ASSERT_FALSE(dir.isEmpty());
    const QString kept = dir + QStringLiteral(".kept");

    // The child process swaps the folder for a link and ends: its clean-up
    // at exit must leave what the link leads to alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::rename(xdgEnc(dir).constData(), xdgEnc(kept).constData()) != 0
            || ::symlink(xdgEnc(victim).constData(), xdgEnc(dir).constData()) != 0)
            ::_exit(2);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileBytes(victim + QStringLiteral("/keep.txt")), QByteArray("keep"));
    EXPECT_TRUE(xdgIsLink(dir));

    // The folder of this process is put back.
    ::unlink(xdgEnc(dir).constData());
    ASSERT_EQ(::rename(xdgEnc(kept).constData(), xdgEnc(dir).constData()), 0);
}

// The user's folders come from user-dirs.dirs; whatever stands in its place
// (a FIFO nobody writes to, a link to an endless device, a huge file) gives
// the defaults at once instead of holding every program at its start.
TEST(XdgDirs, UserDirsFileIsReadSafely)
{
    TempHome home;
    const QString file = home.file(QStringLiteral(".config/user-dirs.dirs"));
    ASSERT_TRUE(WriteFileBytes(file,
        "# written by xdg-user-dirs-update\r\nXDG_DESKTOP_DIR=\"$HOME/Arbeitsfl\xC3\xA4" "che\"\r\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"));
    EXPECT_EQ(XdgDirs::UserDir(QStringLiteral("desktop")), home.path() + QStringLiteral("/Arbeitsfläche"));
    EXPECT_EQ(XdgDirs::UserDir(QStringLiteral("DOCUMENTS")), QStringLiteral("/srv/docs"));

    const struct {
        const char* What;
        std::function<bool()> Make;
    } cases[] = {
        { "FIFO", [&] { return ::mkfifo(xdgEnc(file).constData(), 0600) == 0; } },
        { "link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); } },
        { "huge file",
            [&] {
                return WriteFileBytes(file, "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n")
                    && ::truncate(xdgEnc(file).constData(), 1 << 20) == 0;
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(file);
        ASSERT_TRUE(c.Make());
        auto reading = std::async(std::launch::async, [] {
            return XdgDirs::UserDir(QStringLiteral("documents")) + u'|' + XdgDirs::UserDir(QStringLiteral("desktop"));
        });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Free the blocked reader so the test can end.
            const int w = ::open(xdgEnc(file).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
            FAIL() << "reading blocked";
        }
        EXPECT_EQ(reading.get(), home.path() + QStringLiteral("/Documents|") + home.path() + QStringLiteral("/Desktop"));
    }
}
