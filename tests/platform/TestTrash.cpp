/*
 * Checks the trash in the style of the freedesktop.org trash layout. Trash::TrashInfoText builds
 * the .trashinfo text, and Trash::TrashDirFor picks the trash folder and the path to record.
 * Trash::MoveToTrash moves an item into files/, writes its record into info/ and reports the new
 * name. Each test runs under a TempHome, so the home trash lies inside a temporary home.
 */
#include "Trash.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(Trash, InfoFileFormat)
{
    const QDateTime when(QDate(2024, 3, 14), QTime(9, 5, 7));
    // The path is percent-encoded byte by byte from UTF-8: space becomes %20, '#' becomes %23 and
    // 'ü' becomes %C3%BC, while letters, dots and slashes stay. The date is written to the second
    // with no time zone.
    EXPECT_EQ(Trash::TrashInfoText(QString::fromUtf8("/home/a/My File #1 ü.txt"), when),
        QByteArray(
            "[Trash Info]\nPath=/home/a/My%20File%20%231%20%C3%BC.txt\nDeletionDate=2024-03-14T09:05:07\n"));
    // A relative path is recorded as given, with nothing to encode.
    EXPECT_EQ(Trash::TrashInfoText(QStringLiteral("rel/dir"), when),
        QByteArray("[Trash Info]\nPath=rel/dir\nDeletionDate=2024-03-14T09:05:07\n"));
}

TEST(Trash, HomeItemsGoToTheHomeTrash)
{
    TempHome home;
    const QString trash = home.path() + QStringLiteral("/.local/share/Trash");
    const QString file = home.file(QStringLiteral("docs/report.txt"));
    WriteFileBytes(file, "report");
    const QString folder = home.file(QStringLiteral("docs/old folder"));
    WriteFileBytes(folder + QStringLiteral("/inner"), "inner");

    QString dir, recorded;
    ASSERT_TRUE(Trash::TrashDirFor(file, dir, recorded));
    EXPECT_EQ(dir, trash);
    EXPECT_EQ(recorded, file);

    QString trashedAs;
    ASSERT_EQ(Trash::MoveToTrash(file, &trashedAs), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(trashedAs, trash + QStringLiteral("/files/report.txt"));
    EXPECT_EQ(ReadFileBytes(trashedAs), QByteArray("report"));
    const QByteArray info = ReadFileBytes(trash + QStringLiteral("/info/report.txt.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(file) + "\nDeletionDate="));
    // The home trash must not be readable by group or others.
    EXPECT_EQ(QFileInfo(trash).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A second item of the same name gets a name of its own.
    WriteFileBytes(file, "second");
    ASSERT_EQ(Trash::MoveToTrash(file, &trashedAs), 0);
    // The first report.txt stays; the new one gets the suffix ".2", and its info file carries the
    // same suffix.
    EXPECT_EQ(trashedAs, trash + QStringLiteral("/files/report.txt.2"));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/report.txt.2.trashinfo")));
    EXPECT_EQ(ReadFileBytes(trash + QStringLiteral("/files/report.txt")), QByteArray("report"));

    // A trailing slash is accepted, and the folder moves with its contents.
    ASSERT_EQ(Trash::MoveToTrash(folder + u'/', &trashedAs), 0);
    EXPECT_EQ(ReadFileBytes(trashedAs + QStringLiteral("/inner")), QByteArray("inner"));

    EXPECT_EQ(Trash::MoveToTrash(home.file(QStringLiteral("missing"))), ENOENT);
    // Three records: two reports and the folder. The missing item added none.
    EXPECT_EQ(QDir(trash + QStringLiteral("/info")).entryList(QDir::Files).size(), 3);
}

TEST(Trash, OtherMountsUseTheirOwnTrash)
{
    TempHome home;
    QTemporaryDir shm(QStringLiteral("/dev/shm/lvtest-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no second file system";
    struct stat a {
    }, b {};
    ::stat(QFile::encodeName(shm.path()).constData(), &a);
    ::stat(QFile::encodeName(home.path()).constData(), &b);
    // Both skips cover the case of no separate file system: /dev/shm cannot be used, or it shares
    // the home's device.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    const QString file = shm.filePath(QStringLiteral("x.txt"));
    WriteFileBytes(file, "x");
    QString dir, recorded;
    ASSERT_TRUE(Trash::TrashDirFor(file, dir, recorded));
    // The mount's top folder is /dev/shm; nothing was created there.
    EXPECT_EQ(dir, QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid()));
    // On another mount the recorded path is relative to the mount's top folder, so "/dev/shm/" is
    // stripped, leaving "lvtest-…/x.txt".
    EXPECT_EQ(recorded, file.mid(QStringLiteral("/dev/shm/").size()));
}
