#include "DesktopLauncher.h"

#include "TestSupport.h"

#include <QDir>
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
