/*
 * Exercises the engine's helper functions one area at a time. The areas are size parsing with
 * units, count texts, string and path helpers, mount-relative paths, the private temporary folder,
 * copying with times, text eliding, window placement, ini reading, combo history and default
 * folders. Tests that touch files work inside a TempHome scratch folder. The mount test points
 * MountTable at a written mountinfo file through ScopedRoots, so results depend only on the three
 * lines it writes.
 */
#include "EngineUtils.h"

#include "MountTable.h"
#include "TestSupport.h"
#include "XdgDirs.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(EngineUtils, TryStrToSizeReadsCountsAndUnits)
{
    // Each row gives the text, the decimal separator to accept, whether parsing succeeds, and the
    // size. Unit letters alone are powers of 1000, so 2MB is 2000000 and 3 T is 3000000000000. The
    // i forms are powers of 1024, so 1.5 KiB is 1.5 × 1024 = 1536. Empty or blank text is a valid
    // zero.
    struct Case {
        const char* text;
        QChar sep;
        bool ok;
        std::int64_t size;
    } cases[] = {
        { "1.5 KiB", u'.', true, 1536 },
        { "2MB", u'.', true, 2000000 },
        { "10", u'.', true, 10 },
        { "", u'.', true, 0 },
        { "  ", u'.', true, 0 },
        { "3 T", u'.', true, 3000000000000LL },
        { "1 Ti", u'.', true, 1099511627776LL },
        { "1,5 k", u',', true, 1500 },
        { "4 GiB", u'.', true, 4294967296LL },
        { "5 X", u'.', false, 0 },
        { "-", u'.', false, 0 },
        { "abc", u'.', false, 0 },
        { "2.5", u'.', true, 2 }, // halves go to the even neighbour
        { "3.5", u'.', true, 4 },
    };
    for (const Case& c : cases) {
        // The size starts at -1, so the failing rows, which expect 0, show that the call writes
        // the size even when it returns false.
        std::int64_t size = -1;
        EXPECT_EQ(TryStrToSize(QString::fromUtf8(c.text), size, c.sep), c.ok) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
}

TEST(EngineUtils, GetCountTextPicksTheFormAndGroupsLargeCounts)
{
    // %u takes the count and %s takes the name argument. The one form carries a fixed 1.
    const QString zero = QStringLiteral("No files"), one = QStringLiteral("1 file in %s"),
                  many = QStringLiteral("%u files in %s");
    EXPECT_EQ(GetCountText(zero, one, many, 0, QStringLiteral("x"), true), zero);
    // With an empty zero text, a count of 0 falls back to the many form.
    EXPECT_EQ(
        GetCountText(QString(), one, many, 0, QStringLiteral("x"), true), QStringLiteral("0 files in x"));
    EXPECT_EQ(GetCountText(zero, one, many, 1, QStringLiteral("x"), true), QStringLiteral("1 file in x"));
    EXPECT_EQ(
        GetCountText(zero, one, many, 9999, QStringLiteral("x"), true), QStringLiteral("9999 files in x"));
    // Above 9999, with grouping on, a separator goes between the thousands. Only the two ends are
    // checked, so any separator passes as long as one is there.
    const QString grouped = GetCountText(zero, one, many, 12345, QStringLiteral("x"), true);
    EXPECT_TRUE(
        grouped.startsWith(QStringLiteral("12")) && grouped.endsWith(QStringLiteral("345 files in x")))
        << grouped.toStdString();
    EXPECT_NE(grouped, QStringLiteral("12345 files in x"));
    // With the last argument false, the count is printed without grouping.
    EXPECT_EQ(
        GetCountText(zero, one, many, 12345, QStringLiteral("x"), false), QStringLiteral("12345 files in x"));
}

TEST(EngineUtils, TextHelpers)
{
    // An empty set of characters never matches.
    EXPECT_TRUE(ContainsAnyChar(QStringLiteral("Hello"), { u'x', u'L' }));
    EXPECT_FALSE(ContainsAnyChar(QStringLiteral("Hello"), { u'x', u'y' }));
    EXPECT_FALSE(ContainsAnyChar(QStringLiteral("Hello"), {}));
    // Positions count from 1: index 2 with count 3 removes b, c and d. A count past the end stops
    // at the end. Index 0, or an index beyond the length, removes nothing.
    EXPECT_EQ(DeleteStr(QStringLiteral("abcdef"), 2, 3), QStringLiteral("aef"));
    EXPECT_EQ(DeleteStr(QStringLiteral("abcdef"), 5, 10), QStringLiteral("abcd"));
    EXPECT_EQ(DeleteStr(QStringLiteral("abc"), 7, 1), QStringLiteral("abc"));
    EXPECT_EQ(DeleteStr(QStringLiteral("abc"), 0, 1), QStringLiteral("abc"));
    EXPECT_EQ(UnixPathToDosPath(QStringLiteral("a/b/c")), QStringLiteral("a\\b\\c"));
}

TEST(EngineUtils, PathHelpers)
{
    // Dot segments are resolved against the base, and .. above the root stays at the root. An
    // absolute second path replaces the base. A trailing slash on the relative part is kept.
    EXPECT_EQ(GetAbsolutePath(QStringLiteral("/base"), QStringLiteral("../x")), QStringLiteral("/x"));
    EXPECT_EQ(GetAbsolutePath(QStringLiteral("/base/sub/"), QStringLiteral("./a/../b")),
        QStringLiteral("/base/sub/b"));
    EXPECT_EQ(GetAbsolutePath(QStringLiteral("/base"), QStringLiteral("/y")), QStringLiteral("/y"));
    EXPECT_EQ(GetAbsolutePath(QStringLiteral("/"), QStringLiteral("../../x")), QStringLiteral("/x"));
    EXPECT_EQ(GetAbsolutePath(QStringLiteral("/a"), QStringLiteral("d/")), QStringLiteral("/a/d/"));

    // Case is ignored when comparing, and the result keeps the first path's spelling. Only whole
    // components count: bc and b differ, so only /a/ is common. Paths with no common start give an
    // empty string.
    EXPECT_EQ(GetCommonPath(QStringLiteral("/a/b"), QStringLiteral("/A/c")), QStringLiteral("/a/"));
    EXPECT_EQ(GetCommonPath(QStringLiteral("/a/bc/d"), QStringLiteral("/a/b/d")), QStringLiteral("/a/"));
    EXPECT_EQ(GetCommonPath(QStringLiteral("x/a"), QStringLiteral("y/a")), QString());
    // The shorter path without its slash still matches the whole of /a/b/.
    EXPECT_EQ(GetCommonPath(QStringLiteral("/a/b/"), QStringLiteral("/a/b")), QStringLiteral("/a/b/"));
}

TEST(EngineUtils, RemoveDriveTakesThePathBelowItsMount)
{
    TempHome home;
    const QString info = home.file(QStringLiteral("mountinfo"));
    // The file declares three mounts: the root, a block device and a network share. The fifth
    // field of each line is the mount point.
    ASSERT_TRUE(WriteFileBytes(info,
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
        "23 21 0:40 / /mnt/share rw - cifs //server/share rw\n"));
    MountTable::Roots roots;
    roots.MountInfo = info;
    MountTable::ScopedRoots scoped(roots);
    // A path under a non-root mount loses the mount point. Under the root mount only the leading
    // slash goes. The mount point itself gives an empty string, and a relative path comes back
    // unchanged.
    EXPECT_EQ(RemoveDrive(QStringLiteral("/media/usb/dir/x.txt")), QStringLiteral("dir/x.txt"));
    EXPECT_EQ(RemoveDrive(QStringLiteral("/mnt/share/dir/x.txt")), QStringLiteral("dir/x.txt"));
    EXPECT_EQ(RemoveDrive(QStringLiteral("/home/u/a")), QStringLiteral("home/u/a"));
    EXPECT_EQ(RemoveDrive(QStringLiteral("/media/usb")), QString());
    EXPECT_EQ(RemoveDrive(QStringLiteral("a/b")), QStringLiteral("a/b"));
}

TEST(EngineUtils, TempDirIsPrivate)
{
    // The folder must end in a slash and belong to the current user with mode 0700. It must not be
    // the shared /tmp itself.
    const QString dir = GetTempDir();
    ASSERT_TRUE(dir.endsWith(u'/'));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_NE(dir, QStringLiteral("/tmp/"));
}

TEST(EngineUtils, FileOperationCopyReplacesTheTargetWithTimeAndKeepsItOnFailure)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src.txt"));
    const QString dst = home.file(QStringLiteral("dst.txt"));
    ASSERT_TRUE(WriteFileBytes(src, "new content"));
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::fromSecsSinceEpoch(1600000000), QFileDevice::FileModificationTime));
    }
    // A 0 result means success. The existing target is overwritten, and it takes the source's
    // modification time.
    EXPECT_EQ(FileOperationCopy(nullptr, src, dst, true), 0);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("new content"));
    EXPECT_EQ(QFileInfo(dst).lastModified().toSecsSinceEpoch(), 1600000000);
    // A missing source: an error code and the target unchanged.
    EXPECT_NE(ShFileOperationCopy(nullptr, home.file(QStringLiteral("none")), dst, QString(), false), 0);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("new content"));
}

TEST(EngineUtils, ShortenTextToWidth)
{
    const QFontMetrics fm(QGuiApplication::font());
    // A short text is returned whole even at width 1. The long text at width 1 keeps three
    // characters plus the dots.
    EXPECT_EQ(ShortenTextToWidth(QStringLiteral("abc"), fm, 1), QStringLiteral("abc"));
    const QString text = QStringLiteral("A rather long file name that does not fit.txt");
    EXPECT_EQ(ShortenTextToWidth(text, fm, 100000), text);
    EXPECT_EQ(ShortenTextToWidth(text, fm, 1), QStringLiteral("A r..."));
    // The result must fit the width, and keeping one more character must not. A result of n
    // characters keeps n-3 text characters, so text.left(n-2) plus dots is the next longer choice.
    const int width = fm.horizontalAdvance(QStringLiteral("A rather long..."));
    const QString shortened = ShortenTextToWidth(text, fm, width);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("...")));
    EXPECT_LE(fm.horizontalAdvance(shortened), width);
    EXPECT_GT(fm.horizontalAdvance(text.left(shortened.size() - 2) + QStringLiteral("...")), width);
}

TEST(EngineUtils, FitRectToWorkArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect w = screen->availableGeometry();
    // m is a margin of 50 pixels at 96 dpi, scaled to the screen's logical dpi. At 144 dpi it is
    // 50 × 144 / 96 = 75.
    const int m = static_cast<int>(std::lround(50 * screen->logicalDotsPerInch() / 96.0));
    const QRect inside(w.x() + m + 10, w.y() + m + 10, 50, 40);
    // A rect already more than m inside the work area keeps its position.
    EXPECT_EQ(FitRectToWorkArea(screen, inside), inside.topLeft());
    // A rect sticking out at the bottom right is moved so its far edges sit m inside. The one
    // sticking out at the left goes to the margin, and its y moves down to the margin too.
    const QRect beyond(w.x() + w.width() - 20, w.y() + w.height() - 10, 100, 80);
    EXPECT_EQ(
        FitRectToWorkArea(screen, beyond), QPoint(w.x() + w.width() - 100 - m, w.y() + w.height() - 80 - m));
    const QRect left(w.x() - 30, w.y(), 60, 60);
    EXPECT_EQ(FitRectToWorkArea(screen, left), QPoint(w.x() + m, w.y() + m));
}

TEST(EngineUtils, SettingsAndComboHistory)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("a.ini"));
    // The lines end in CRLF. The lookups show that section and key match without case, that a 0x
    // prefix is read as hexadecimal, and that a missing key or file gives the default.
    ASSERT_TRUE(WriteFileBytes(ini, "[Config]\r\nBufferSize=1048576\r\nHex=0x10\r\n"));
    EXPECT_EQ(ReadIniInteger(ini, QStringLiteral("config"), QStringLiteral("buffersize"), 7), 1048576);
    EXPECT_EQ(ReadIniInteger(ini, QStringLiteral("Config"), QStringLiteral("Hex"), 7), 16);
    EXPECT_EQ(ReadIniInteger(ini, QStringLiteral("Config"), QStringLiteral("Missing"), 7), 7);
    EXPECT_EQ(ReadIniInteger(home.file(QStringLiteral("none.ini")), QStringLiteral("Config"),
                  QStringLiteral("BufferSize"), 0x400000),
        0x400000);

    QComboBox combo;
    combo.setEditable(true);
    // The first entry is added directly. UpdateComboHistory then takes the edit text and puts it
    // at index 0, so the newest entry comes first.
    AddToComboHistory(&combo, QStringLiteral("/first"));
    combo.setEditText(QStringLiteral("/second"));
    UpdateComboHistory(&combo);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("/second"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("/first"));
}

TEST(EngineUtils, DefaultFoldersEndWithADelimiter)
{
    TempHome home;
    QString appData, personal;
    GetDefaultFolders(appData, personal);
    // With the temporary home in place, appData lies under its .config folder.
    EXPECT_EQ(appData, home.path() + QStringLiteral("/.config/LorvanSafe6/"));
    EXPECT_TRUE(personal.endsWith(u'/'));
}
