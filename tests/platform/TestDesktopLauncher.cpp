#include "DesktopLauncher.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DesktopLauncher, FileNamesBecomeAbsolutePathsUrlsStay)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(DesktopLauncher::OpenArgument(QStringLiteral("https://example.org/a b")),
        QStringLiteral("https://example.org/a b"));
    EXPECT_EQ(DesktopLauncher::OpenArgument(QStringLiteral("--help")), cwd + QStringLiteral("/--help"));
    EXPECT_EQ(DesktopLauncher::OpenArgument(QStringLiteral("sub/../f.txt")), cwd + QStringLiteral("/f.txt"));
    EXPECT_EQ(DesktopLauncher::OpenArgument(QStringLiteral("/abs/f.txt")), QStringLiteral("/abs/f.txt"));
    // An existing file whose name looks like a URL is a file.
    WriteFileBytes(dir.filePath(QStringLiteral("mailto:x")), "x");
    EXPECT_EQ(DesktopLauncher::OpenArgument(QStringLiteral("mailto:x")), cwd + QStringLiteral("/mailto:x"));
    QDir::setCurrent(old);
}

// The opener may run the program it opens and end only with it; we may end
// first: it leads a session of its own, so that Ctrl+C in our terminal is
// not its end.
TEST(DesktopLauncher, TheOpenerOutlivesUsInASessionOfItsOwn)
{
    QTemporaryDir dir;
    const QString noted = dir.filePath(QStringLiteral("noted"));
    // An opener that notes its process and session numbers.
    const QString opener = dir.filePath(QStringLiteral("xdg-open"));
    ASSERT_TRUE(WriteFileBytes(opener,
        "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho $1 $6 > \"" + QFile::encodeName(noted) + "\"\n"));
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ScopedEnv path("PATH", dir.path() + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(DesktopLauncher::Current().OpenChecked(QStringLiteral("https://example.org/"), {}));
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(noted).endsWith('\n'); }, 10000));
    const QList<QByteArray> ids = ReadFileBytes(noted).trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], ids[1]);
}
