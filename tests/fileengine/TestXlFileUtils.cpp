/*
 * Exercises the path, attribute, search and removal helpers with the XL suffix on real files in a
 * temporary directory, along with the Windows-style mask matcher and GetFileData. Here
 * ExtendedPath returns its input unchanged. The wrappers are driven along a path far longer than
 * 260 characters: create, test, set attributes and DOS time, search, follow a symbolic link and
 * remove. The mask cases fix which names match "*", "?" and extension masks. The GetFileData test
 * shows which fields it clears or fills for a missing file and for a present one.
 */
#include "ExtFileUtils.h"
#include "FileAttributes.h"
#include "TestSupport.h"
#include "XlFileUtils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace FileAttributes;

TEST(XlFileUtils, ExtendedPathPassesPosixPathsThrough)
{
    // Longer than 300 characters, so long absolute paths are returned unchanged as well.
    const QString longPath = QStringLiteral("/") + QString(300, u'a') + QStringLiteral("/f.txt");
    for (const QString& p :
        { QString(), QStringLiteral("dir/file.txt"), QStringLiteral("/mnt/share/a.txt"), longPath })
        EXPECT_EQ(ExtendedPath(p), p);
}

TEST(XlFileUtils, WrappersWorkOnLongPaths)
{
    QTemporaryDir dir;
    // Deeper than the classic 260-character limit.
    QString deep = dir.path();
    // Each step adds 41 characters, so the loop ends with a path of 400 to 440 characters, many
    // directories deep.
    while (deep.size() < 400)
        deep += QStringLiteral("/") + QString(40, u'd');
    ASSERT_TRUE(ForceDirectoriesXL(deep));
    EXPECT_TRUE(DirectoryExistsXL(deep));
    const QString file = deep + QStringLiteral("/f.txt");
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    EXPECT_TRUE(FileExistsXL(file));
    EXPECT_FALSE(FileExistsXL(deep));
    EXPECT_FALSE(DirectoryExistsXL(file));
    EXPECT_EQ(FileSetAttrXL(file, static_cast<int>(faArchive | faReadOnly)), 0);
    EXPECT_EQ(FileGetAttrXL(file), static_cast<int>(faArchive | faReadOnly));
    // With true the named bit is taken away: read-only goes and archive stays.
    EXPECT_EQ(ChangeFileAttrXL(file, faReadOnly, true), 0);
    EXPECT_EQ(FileGetAttrXL(file), static_cast<int>(faArchive));
    // Standard DOS date-time packing: years after 1980 from bit 25, month 1 at bit 21, day 1 at
    // bit 16, hour 13 at bit 11, zero minutes and seconds. The value read back is a day count
    // whose fraction 0.5 + 1/24 is those 13 hours.
    const std::uint32_t dos = ((2020 - 1980) << 25) | (1 << 21) | (1 << 16) | (13 << 11);
    EXPECT_EQ(SetFileDosTimeXL(file, dos), 0);
    EXPECT_NEAR(GetFileDateTimeXL(file), 43831.5 + 1.0 / 24, 1e-9);
    EXPECT_GT(GetDirDateTimeXL(deep), 0);

    TSearchRec sr;
    // faAnyFile includes folders, so "." and ".." come back beside the file; the names are sorted
    // because the order of entries is not fixed.
    ASSERT_EQ(FindFirstXL(deep + QStringLiteral("/*.*"), static_cast<int>(faAnyFile), sr), 0);
    QStringList names { sr.Name };
    while (FileSearch::FindNext(sr) == 0)
        names << sr.Name;
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("."), QStringLiteral(".."), QStringLiteral("f.txt") }));
    // Without the directory bit folders are passed over.
    ASSERT_EQ(FindFirstXL(deep + QStringLiteral("/*"), 0, sr), 0);
    EXPECT_EQ(sr.Name, QStringLiteral("f.txt"));
    // Once the entries run out FindNext returns ENOENT, the same code FindFirstXL gives when no
    // name matches.
    EXPECT_EQ(FileSearch::FindNext(sr), ENOENT);
    EXPECT_EQ(FindFirstXL(deep + QStringLiteral("/*.zip"), static_cast<int>(faAnyFile), sr), ENOENT);

    const QString link = dir.filePath(QStringLiteral("lnk"));
    // A symbolic link from the top of the temporary directory to the deep folder, to see how the
    // wrappers treat links.
    ASSERT_EQ(symlink(QFile::encodeName(deep).constData(), QFile::encodeName(link).constData()), 0);
    // The second argument of DirectoryExistsXL decides whether the link is followed: followed it
    // is a directory, unfollowed it is not. FileExistsXL with false counts the unfollowed link as
    // existing.
    EXPECT_TRUE(IsReparsePointXL(link));
    EXPECT_TRUE(DirectoryExistsXL(link, true));
    EXPECT_FALSE(DirectoryExistsXL(link, false));
    EXPECT_TRUE(FileExistsXL(link, false));

    ASSERT_TRUE(QFile::remove(file));
    // The deep folder goes although the link still points to it. The temporary root still holds
    // the link and the top of the deep chain, so removing it plainly gives ENOTEMPTY.
    EXPECT_EQ(RemoveDirXL(deep, true), 0);
    EXPECT_FALSE(DirectoryExistsXL(deep));
    EXPECT_EQ(RemoveDirectoryXL(dir.path()), ENOTEMPTY);
}

TEST(XlFileUtils, RemoveDirXLStopsWhenTheAttributeFails)
{
    QTemporaryDir dir;
    // For a missing directory both values of the flag report the missing path instead of removing
    // anything.
    EXPECT_EQ(RemoveDirXL(dir.filePath(QStringLiteral("missing")), true), 2);
    EXPECT_EQ(RemoveDirXL(dir.filePath(QStringLiteral("missing")), false), ENOENT);
}

TEST(XlFileUtils, MasksKeepTheirWindowsMeaning)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // Case counts here, unlike in the text filter. "*.*" also matches a name without a dot, and
    // "?" stands for exactly one character, so "a*?c" needs at least three.
    const Case cases[] = {
        { "a.txt", "*.*", true },
        { "noext", "*.*", true },
        { "a.txt", "*.TXT", false },
        { "a.txt", "?.txt", true },
        { "ab.txt", "?.txt", false },
        { "report", "report.*", true },
        { "a.b.c", "*.c", true },
        { "abc", "a*c", true },
        { "ac", "a*?c", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSearch::MatchesMask(QString::fromLatin1(c.name), QString::fromLatin1(c.mask)), c.match)
            << c.name << " " << c.mask;
}

TEST(ExtFileUtils, GetFileData)
{
    QTemporaryDir dir;
    TFileData d;
    d.FullPath = QStringLiteral("stale");
    // For a missing path the call returns false yet sets FileName from the path and puts defaults
    // in the other fields. It even clears FullPath, which held "stale".
    EXPECT_FALSE(GetFileData(dir.filePath(QStringLiteral("missing.txt")), d));
    EXPECT_EQ(d.FileName, QStringLiteral("missing.txt"));
    EXPECT_EQ(d.FileAttr, faArchive);
    EXPECT_EQ(d.FileSize, 0);
    EXPECT_FALSE(d.TimeStamps.Valid);
    EXPECT_TRUE(d.FullPath.isEmpty());

    const QString f = dir.filePath(QStringLiteral("data.bin"));
    ASSERT_TRUE(WriteFileBytes(f, QByteArray(1234, 'x')));
    // Setting only hidden leaves the archive bit out, so the attribute read back is hidden alone.
    ASSERT_EQ(Set(f, faHidden, true), 0);
    ASSERT_TRUE(GetFileData(f, d));
    EXPECT_EQ(d.FileName, QStringLiteral("data.bin"));
    EXPECT_EQ(d.FileSize, 1234);
    EXPECT_EQ(d.FileAttr, faHidden);
    EXPECT_TRUE(d.TimeStamps.Valid);
    EXPECT_EQ(d.TimeStamps.LastWriteTime, GetFileLastWriteTime(f));
    EXPECT_TRUE(d.FullPath.isEmpty());
    EXPECT_FALSE(d.StreamData.FileStream);
    d.Reset();
    EXPECT_TRUE(d.FileName.isEmpty());
    EXPECT_EQ(d.FileAttr, faArchive);
}
