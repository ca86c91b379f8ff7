#include "SystemInfo.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SystemInfo, ScreenReaderIsARunningReader)
{
    // A process named like the desktop's screen reader counts as one.
    QTemporaryDir dir;
    const QString reader = dir.filePath(QStringLiteral("orca"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), reader));
    QProcess p;
    p.start(reader, { QStringLiteral("30") });
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_TRUE(IsScreenReaderActive());
    p.kill();
    p.waitForFinished();
}
