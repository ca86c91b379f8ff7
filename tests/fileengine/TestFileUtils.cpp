/*
 * Checks the file helpers for times, attributes, streams, copying, extended attributes and
 * deletion. Times are compared as file-time ticks read through statx: mtimeOf and atimeOf convert
 * the stat times with FileSearch::UnixToFileTime. TDateTime values are day counts with a fraction
 * for the time of day. Tests needing a FAT or exFAT stick use TStickMount, run whatever sticks
 * mount, and report a skip for the rest at the end.
 */
#include "ExtAttrs.h"
#include "ExtFileUtils.h"
#include "FileAttributes.h"
#include "FileUtils.h"
#include "StickMount.h"
#include "TestSupport.h"
#include "XlFileUtils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileAttributes;

namespace {

// Ticks per second, used to build file times from seconds, as in k2020Noon.
constexpr TFileTime kTicksPerSecond = 10000000;
// 2020-01-01 12:00 UTC as file time.
constexpr TFileTime k2020Noon = 116444736000000000LL + 1577880000LL * kTicksPerSecond;

// The struct starts zeroed and statx's result is not checked, so a missing path gives zero times.
// With follow false, the link itself is read.
struct statx statOf(const QString& path, bool follow = true)
{
    struct statx sx { };
    statx(AT_FDCWD, QFile::encodeName(path).constData(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_ALL, &sx);
    return sx;
}

TFileTime mtimeOf(const QString& path, bool follow = true)
{
    const struct statx sx = statOf(path, follow);
    return FileSearch::UnixToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

TFileTime atimeOf(const QString& path)
{
    const struct statx sx = statOf(path);
    return FileSearch::UnixToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
}

} // namespace

TEST(FileUtils, TimeConversions)
{
    // Day 25569 is Unix time 0, and a day is 86400 seconds. So 25569.5 adds half a day, 43200 s,
    // and 86400 s gives day 25570.
    EXPECT_EQ(DateTimeToUnixTime(25569), 0);
    EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400), 25570);
    EXPECT_EQ(DosTimeToUnixTime(0), 0);
    EXPECT_DOUBLE_EQ(FileDateToDateTimeDef(0), 29221); // 1980-01-01 00:00
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000LL);
    EXPECT_EQ(FileTimeToUnixTime(k2020Noon), 1577880000);
    EXPECT_EQ(ZeroFileTime(), 0);

    TDateTime dt = 0;
    ASSERT_TRUE(FileTimeToDateTime(k2020Noon, dt));
    EXPECT_DOUBLE_EQ(dt, 43831.5); // same clock value, no zone
    EXPECT_EQ(DateTimeToFileTime(43831.5), k2020Noon);
    // A negative day count keeps its fraction as time after midnight, so -1.5 lies half a day
    // after -1, not before it.
    EXPECT_EQ(DateTimeToFileTime(-1.5), DateTimeToFileTime(-1) + 12 * 3600 * kTicksPerSecond);
    EXPECT_FALSE(FileTimeToDateTime(-5, dt)); // gives the current time instead
    // 45000 lies beyond every fixed day used here, so a larger value shows that dt was overwritten
    // with the current time.
    EXPECT_GT(dt, 45000);

    // The tests run with TZ=Europe/Berlin: +1 h in winter, +2 h in summer.
    ASSERT_TRUE(FileTimeToLocalDateTime(k2020Noon, dt));
    // In winter, local time is one hour ahead: 43831.5 plus 1/24 of a day. Converting back gives
    // the same ticks.
    EXPECT_NEAR(dt, 43831.5 + 1.0 / 24, 1e-9);
    EXPECT_EQ(LocalDateTimeToFileTime(43831.5 + 1.0 / 24), k2020Noon);
    // 44013.5 falls in summer, so the local value maps to ticks two hours earlier than the same
    // value read as UTC.
    EXPECT_EQ(LocalDateTimeToFileTime(44013.5), DateTimeToFileTime(44013.5) - 2 * 3600 * kTicksPerSecond);

    // DOS 2020-07-01 12:00:02 local.
    const std::uint32_t dos = ((2020 - 1980) << 25) | (7 << 21) | (1 << 16) | (12 << 11) | 1;
    // The fields run from the high bits down: year minus 1980, month, day, hour, minute, and
    // seconds halved. The low 1 therefore stands for 2 seconds.
    EXPECT_EQ(DosTimeToUnixTime(dos), 1593597602 - 0); // 10:00:02 UTC
    EXPECT_NEAR(FileDateToDateTimeDef(dos), 44013.5 + 2.0 / 86400, 1e-9);
    // Invalid fields give the fallback values: month 13 gives the default day, and 30 February
    // gives Unix time 0.
    EXPECT_DOUBLE_EQ(FileDateToDateTimeDef((40u << 25) | (13u << 21) | (1u << 16)), 29221); // month 13
    EXPECT_EQ(DosTimeToUnixTime((40u << 25) | (2u << 21) | (30u << 16)), 0); // 30 February

    TFileTimestamps ts;
    // SetTimeStamps takes local day values. The first becomes the creation time, and the second
    // becomes both the write time and the access time.
    ts.SetTimeStamps(43831.5 + 1.0 / 24, 44013.5);
    EXPECT_TRUE(ts.Valid);
    EXPECT_EQ(ts.CreationTime, k2020Noon);
    EXPECT_EQ(ts.LastWriteTime, ts.LastAccessTime);
    // Reset clears Valid and the times.
    ts.Reset();
    EXPECT_FALSE(ts.Valid);
    EXPECT_EQ(ts.LastWriteTime, 0);
}

TEST(FileUtils, SetFileTimestampsRules)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(WriteFileBytes(f, "x"));
    const TFileTime now = CurrentFileTime();
    // Times set to now are compared with 5 seconds of slack, because each call runs after now was
    // taken.
    const TFileTime slack = 5 * kTicksPerSecond;

    TFileTimestamps ts;
    ts.CreationTime = ts.LastAccessTime = ts.LastWriteTime = k2020Noon;
    ts.Valid = true;
    // With the record valid and both flags true, the write time and the access time take the given
    // value.
    ASSERT_EQ(SetFileTimestamps(f, ts, true, true, false), 0);
    EXPECT_EQ(mtimeOf(f), k2020Noon);
    EXPECT_EQ(atimeOf(f), k2020Noon);

    // Not valid: now; SetAll false writes only the last-write time.
    ts.Valid = false;
    ASSERT_EQ(SetFileTimestamps(f, ts, false, false, false), 0);
    EXPECT_NEAR(static_cast<double>(mtimeOf(f)), static_cast<double>(now), slack);
    EXPECT_EQ(atimeOf(f), k2020Noon);
    // With SetAll true, the access time also moves to now.
    ASSERT_EQ(SetFileTimestamps(f, ts, false, true, false), 0);
    EXPECT_NEAR(static_cast<double>(atimeOf(f)), static_cast<double>(now), slack);

    // CheckTime: three days ahead becomes now, one hour ahead stays.
    ts.Valid = true;
    ts.LastWriteTime = now + 3 * 86400 * kTicksPerSecond;
    ASSERT_EQ(SetFileTimestamps(f, ts, true, false, false), 0);
    EXPECT_NEAR(static_cast<double>(mtimeOf(f)), static_cast<double>(now), slack);
    ts.LastWriteTime = now + 3600 * kTicksPerSecond;
    ASSERT_EQ(SetFileTimestamps(f, ts, true, false, false), 0);
    EXPECT_EQ(mtimeOf(f), ts.LastWriteTime);

    // A missing file returns the errno ENOENT directly.
    EXPECT_EQ(SetFileTimestamps(dir.filePath(QStringLiteral("missing")), ts, true, true, false), ENOENT);
    EXPECT_EQ(SetFileLastWriteTime(f, 43831.5), 0);
    EXPECT_EQ(mtimeOf(f), k2020Noon);
    // With false, a write time two days ahead is stored as given. With true, the invalid -1
    // becomes now.
    EXPECT_EQ(SetFileLastWriteTimeChecked(f, now + 2 * 86400 * kTicksPerSecond, false), 0);
    EXPECT_EQ(mtimeOf(f), now + 2 * 86400 * kTicksPerSecond);
    EXPECT_EQ(SetFileLastWriteTimeChecked(f, -1, true), 0);
    EXPECT_NEAR(static_cast<double>(mtimeOf(f)), static_cast<double>(now), slack);
    // Folders take times too.
    EXPECT_EQ(SetFileLastWriteTime(dir.path(), 43831.5), 0);
    EXPECT_EQ(mtimeOf(dir.path()), k2020Noon);
    // GetDirDateTime gives the folder's time as local days, one hour ahead in winter. It gives 0
    // for a path that is a file.
    EXPECT_NEAR(GetDirDateTime(dir.path(), true), 43831.5 + 1.0 / 24, 1e-6);
    EXPECT_EQ(GetDirDateTime(f, true), 0);
}

TEST(FileUtils, TimesTakeOnAStickThroughFuse)
{
    // exfat-fuse and fusefat ignore a change of the modification time
    // alone; fusefat outside UTC shifts every time it is given by the
    // zone's offset (the tests run in Europe/Berlin).
    QString noStick;
    // Each kind of stick is tried. One that cannot be mounted is remembered while the others still
    // run.
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32, TStickFs::Fat32InZone }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            noStick = stick.Why();
            continue;
        }
        SCOPED_TRACE(stick.What());
        const QString f = stick.File(QStringLiteral("f.txt"));
        const QString folder = stick.File(QStringLiteral("folder"));
        ASSERT_TRUE(WriteFileBytes(f, "x"));
        ASSERT_TRUE(QDir().mkpath(folder));
        TFileTimestamps ts;
        ts.Valid = true;
        ts.LastWriteTime = k2020Noon;
        // A file and a folder each go through the path call, the descriptor call and the exact
        // descriptor call. Each call is checked by reading the time back.
        for (const QString& path : { f, folder }) {
            SCOPED_TRACE(path.toStdString());
            ASSERT_EQ(SetFileTimestamps(path, ts, false, false, false), 0);
            EXPECT_EQ(mtimeOf(path), k2020Noon);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // The time is one hour later than the one just set, so the descriptor call must really
            // change it.
            ts.LastWriteTime = k2020Noon + 3600 * kTicksPerSecond;
            EXPECT_EQ(SetFileTimestampsFd(fd, ts, false, false), 0);
            EXPECT_EQ(mtimeOf(path), ts.LastWriteTime);
            // FileTimeToUnixTime(k2020Noon) is 1577880000, so this sets the time back to
            // k2020Noon.
            EXPECT_EQ(SetFileWriteTimeExactFd(fd, { 1577880000, 0 }), 0);
            EXPECT_EQ(mtimeOf(path), k2020Noon);
            ::close(fd);
            // The time is reset so the folder's round starts from the same value as the file's.
            ts.LastWriteTime = k2020Noon;
        }
    }
    if (!noStick.isEmpty())
        GTEST_SKIP() << "not on every stick: " << noStick.toStdString();
}

TEST(FileUtils, LinksAreFollowedOnlyWhenAsked)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("x.txt"));
    const QString link = dir.filePath(QStringLiteral("lnk"));
    ASSERT_TRUE(WriteFileBytes(target, "12345"));
    ASSERT_EQ(symlink("x.txt", QFile::encodeName(link).constData()), 0); // relative target

    const TFileTime linkTime = mtimeOf(link, false);
    // 2020-01-01 13:00 local (Berlin) = 12:00 UTC.
    ASSERT_EQ(SetFileLocalTime(link, DateTimeToFileTime(43831.5 + 1.0 / 24), true), 0);
    EXPECT_EQ(mtimeOf(target), k2020Noon);
    EXPECT_EQ(mtimeOf(link, false), linkTime);

    const std::uint32_t dos = ((2020 - 1980) << 25) | (1 << 21) | (1 << 16) | (13 << 11);
    // With false, the link itself is changed; 13:00 local in winter equals k2020Noon. A DOS time
    // of 0 is rejected with EINVAL.
    ASSERT_EQ(SetFileDosTime(link, dos, false), 0);
    EXPECT_EQ(mtimeOf(link, false), k2020Noon);
    EXPECT_EQ(SetFileDosTime(link, 0, false), EINVAL);

    QString resolved;
    // The relative target is resolved to its canonical path. A plain file gives false.
    ASSERT_TRUE(GetLinkTarget(link, resolved));
    EXPECT_EQ(resolved, QFileInfo(target).canonicalFilePath());
    EXPECT_FALSE(GetLinkTarget(target, resolved));
    EXPECT_TRUE(IsReparsePoint(link));
    EXPECT_FALSE(IsReparsePoint(target));

    TWin32FileAttributeData d;
    // With follow true, the data describes the target: 5 bytes and no reparse flag. With false it
    // describes the link: only faReparsePoint and size 0. Size and time by name follow the link.
    ASSERT_EQ(GetFileAttributesData(link, d, true), 0);
    EXPECT_EQ(d.nFileSize, 5);
    EXPECT_FALSE(d.dwFileAttributes & faReparsePoint);
    ASSERT_EQ(GetFileAttributesData(link, d, false), 0);
    EXPECT_EQ(d.dwFileAttributes, faReparsePoint);
    EXPECT_EQ(d.nFileSize, 0);
    EXPECT_EQ(GetFileSizeByName(link), 5);
    EXPECT_EQ(GetFileLastWriteTime(link), k2020Noon);
    // For a missing path, the data call gives ENOENT, while size and age give 0.
    EXPECT_EQ(GetFileAttributesData(dir.filePath(QStringLiteral("none")), d, true), ENOENT);
    EXPECT_EQ(GetFileSizeByName(dir.filePath(QStringLiteral("none"))), 0);
    EXPECT_DOUBLE_EQ(GetFileAge(dir.filePath(QStringLiteral("none")), true), 0);
}

TEST(FileUtils, AttributesLiveInModeAndExtendedAttribute)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(WriteFileBytes(f, "x"));
    // A plain file gives 0, a folder gives faDirectory, and a missing path gives -1.
    EXPECT_EQ(Get(f, true), 0);
    EXPECT_EQ(Get(dir.path(), true), static_cast<int>(faDirectory));
    EXPECT_EQ(Get(dir.filePath(QStringLiteral("none")), true), -1);

    // Read-only clears the owner's write bit, and a text value is stored in the user.lv.attr
    // attribute.
    ASSERT_EQ(ChangeFileAttr(f, faHidden | faArchive | faReadOnly, false, false), 0);
    EXPECT_EQ(Get(f, true), static_cast<int>(faHidden | faArchive | faReadOnly));
    EXPECT_FALSE(statOf(f).stx_mode & S_IWUSR);
    QByteArray stored;
    ASSERT_EQ(ExtAttrs::Read(f, QStringLiteral("user.lv.attr"), stored), 0);
    EXPECT_EQ(stored, QByteArray("34"));

    // Adding bits already set writes nothing.
    const struct statx before = statOf(f);
    // The 20 ms pause would show up in the change time if the call wrote anything, so equal change
    // times prove nothing was touched.
    usleep(20000);
    EXPECT_EQ(ChangeFileAttr(f, faHidden | faReadOnly, false, false), 0);
    const struct statx after = statOf(f);
    EXPECT_EQ(before.stx_ctime.tv_nsec, after.stx_ctime.tv_nsec);
    EXPECT_EQ(before.stx_ctime.tv_sec, after.stx_ctime.tv_sec);

    // With the third argument true, the bits are removed. Once none are left, the extended
    // attribute is deleted too.
    ASSERT_EQ(ChangeFileAttr(f, faHidden | faArchive | faReadOnly, true, false), 0);
    EXPECT_EQ(Get(f, true), 0);
    EXPECT_EQ(ExtAttrs::Read(f, QStringLiteral("user.lv.attr"), stored), ENODATA);
    EXPECT_EQ(ChangeFileAttr(dir.filePath(QStringLiteral("none")), faHidden, false, false), ENOENT);

    // A search record's time and attributes.
    TSearchRec rec;
    rec.LastWriteTime = k2020Noon;
    rec.Attr = static_cast<int>(faArchive);
    // Both the record's write time and its attributes are applied. On a missing file the call
    // returns a positive code.
    EXPECT_EQ(SetFileTimeAndAttr(f, rec), 0);
    EXPECT_EQ(mtimeOf(f), k2020Noon);
    EXPECT_EQ(Get(f, true), static_cast<int>(faArchive));
    EXPECT_GT(SetFileTimeAndAttr(dir.filePath(QStringLiteral("none")), rec), 0);
}

TEST(FileUtils, StreamsReportErrorCodes)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    try {
        // Opening a missing file throws. The exception carries the errno and a message naming the
        // file.
        TExtFileStream s(missing, fmOpenRead);
        FAIL();
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Cannot open file \"") + missing + QStringLiteral("\". ")))
            << e.Message().toStdString();
    }
    {
        // The file is created with mode 0640. Write and Read return 0 and report the byte count
        // through n, so 5 bytes come back even though 8 were asked for.
        TExtFileStream s(dir.filePath(QStringLiteral("new")), fmCreate, 0640);
        int n = 0;
        EXPECT_EQ(s.Write("hello", 5, n), 0);
        EXPECT_EQ(n, 5);
        s.SetPosition(0);
        char b[8];
        EXPECT_EQ(s.Read(b, 8, n), 0);
        EXPECT_EQ(n, 5);
    }
    // The mode is compared with 0640 minus the process umask. The umask is read by setting it and
    // then restoring it.
    EXPECT_EQ(
        statOf(dir.filePath(QStringLiteral("new"))).stx_mode & 0777, 0640u & ~[] {
            const mode_t m = umask(0);
            umask(m);
            return m;
        }());
    TExtFileStream r(dir.filePath(QStringLiteral("new")), fmOpenRead);
    int n = 0;
    // Writing to a stream opened for reading returns EBADF.
    EXPECT_EQ(r.Write("x", 1, n), EBADF);
}

TEST(FileUtils, SafeFileStreamReplacesOnlyWhenCommitted)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("t"));
    ASSERT_TRUE(WriteFileBytes(target, "old"));
    {
        // While the stream is open, the data goes to a second entry beside the target. Dropping
        // the stream without Commit removes that entry and leaves the target alone.
        TSafeFileStream s(target);
        s.WriteBuffer("new data", 8);
        EXPECT_EQ(AllEntries(dir.path()).size(), 2);
    } // dropped: discarded
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("t") });
    {
        TSafeFileStream s(target);
        s.WriteBuffer("new data", 8);
        // Commit puts the data in the target's place and leaves no second entry behind.
        EXPECT_EQ(s.Commit(), 0);
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new data"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("t") });
    // A target in a missing folder makes the constructor throw.
    EXPECT_THROW(TSafeFileStream(dir.filePath(QStringLiteral("no/such/t"))), EExtFileStreamError);
}

TEST(FileUtils, CopyFileData)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src")), dst = dir.filePath(QStringLiteral("dst"));
    QByteArray data(100000, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(WriteFileBytes(src, data));
    EXPECT_EQ(CopyFileData(src, dst, 4096), 0);
    EXPECT_EQ(ReadFileBytes(dst), data);
    // Copying a file onto itself succeeds and leaves it whole.
    EXPECT_EQ(CopyFileData(src, src, 4096), 0);
    EXPECT_EQ(ReadFileBytes(src), data);
    EXPECT_EQ(CopyFileData(dir.filePath(QStringLiteral("none")), dst, 4096), ENOENT);
    // Exactly a multiple of the block size.
    EXPECT_EQ(CopyFileData(src, dst, 1000), 0);
    EXPECT_EQ(ReadFileBytes(dst), data);

    // A write that fails midway keeps the old destination and leaves no temporary file.
    ASSERT_TRUE(WriteFileBytes(dst, "previous"));
    {
        // With the limit at 50000, the 100000-byte copy fails with EFBIG partway through.
        ScopedFileSizeLimit limit(50000);
        EXPECT_EQ(CopyFileData(src, dst, 4096), EFBIG);
    }
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("previous"));
    EXPECT_EQ(AllEntries(dir.path()), (QStringList { QStringLiteral("dst"), QStringLiteral("src") }));
}

TEST(FileUtils, CopyFileWithAttr)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src")), dst = dir.filePath(QStringLiteral("dst"));
    const QByteArray data = QByteArray("content ").repeated(10000);
    ASSERT_TRUE(WriteFileBytes(src, data));
    ASSERT_EQ(SetFileLastWriteTime(src, 43831.5), 0);
    ASSERT_EQ(Set(src, faHidden | faArchive, true), 0);
    ASSERT_TRUE(WriteFileBytes(dst, "read-only old"));
    // The target starts read-only, so the copy must replace it anyway.
    ASSERT_EQ(Set(dst, faReadOnly | faSysFile, true), 0);

    // -1 takes the source's attributes, and the source's write time is copied as well.
    CopyFileWithAttr(src, dst, -1, 4096);
    EXPECT_EQ(ReadFileBytes(dst), data);
    EXPECT_EQ(mtimeOf(dst), k2020Noon);
    EXPECT_EQ(Get(dst, true), static_cast<int>(faHidden | faArchive));

    // A given attribute value replaces the source's attributes.
    CopyFileWithAttr(src, dst, static_cast<int>(faReadOnly), 4096);
    EXPECT_EQ(Get(dst, true), static_cast<int>(faReadOnly));
    CopyFileWithAttr(dst, dst, -1, 4096); // same name: nothing happens
    EXPECT_EQ(ReadFileBytes(dst), data);

    try {
        CopyFileWithAttr(dir.filePath(QStringLiteral("none")), dst, -1, 4096);
        FAIL();
    } catch (const ECopyError& e) {
        // A missing source throws ECopyError with code 2 and the quoted name.
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_EQ(
            e.Message(), QStringLiteral("File not found: \"%1\"").arg(dir.filePath(QStringLiteral("none"))));
    }
    // An empty target, or one in a missing folder, also throws.
    EXPECT_THROW(CopyFileWithAttr(src, QString(), -1, 4096), ECopyError);
    EXPECT_THROW(CopyFileWithAttr(src, dir.filePath(QStringLiteral("no/dst")), -1, 4096), ECopyError);

    // A copy that fails midway leaves the old destination whole and no temporary file.
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("keep")), "keep me"));
    {
        // The source is "content " × 10000 = 80000 bytes, and only 20000 fit under the limit. The
        // write fails with EFBIG, and the message starts with "Error writing to".
        ScopedFileSizeLimit limit(20000);
        try {
            CopyFileWithAttr(src, dir.filePath(QStringLiteral("keep")), -1, 4096);
            ADD_FAILURE();
        } catch (const ECopyError& e) {
            EXPECT_EQ(e.ErrorCode, EFBIG);
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error writing to")))
                << e.Message().toStdString();
        }
    }
    EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("keep"))), QByteArray("keep me"));
    EXPECT_EQ(AllEntries(dir.path()),
        (QStringList { QStringLiteral("dst"), QStringLiteral("keep"), QStringLiteral("src") }));
}

TEST(FileUtils, AlternateStreamsAndAccessList)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src")), dst = dir.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src, "main"));
    ASSERT_TRUE(WriteFileBytes(dst, "other"));
    ASSERT_EQ(Set(src, faHidden, true), 0);

    // Only the main stream: nothing to copy.
    EXPECT_EQ(CopyAlternateStreams(src, dst), 0);
    QStringList names;
    ASSERT_EQ(ExtAttrs::List(dst, names), 0);
    EXPECT_TRUE(names.isEmpty()) << names.join(u',').toStdString();

    // Each user attribute shows up as a stream named :name:$DATA, sized by its value;
    // [ZoneTransfer] is 14 bytes. The main stream comes first as ::$DATA, sized by the file.
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.Zone.Identifier"), "[ZoneTransfer]"), 0);
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.a$b"), QByteArray(300, 'v')), 0);
    TWin32FindStream fs;
    ASSERT_EQ(FindFirstStream(src, fs), 0);
    EXPECT_EQ(fs.Name, QStringLiteral("::$DATA"));
    EXPECT_EQ(fs.Size, 4);
    QStringList streams;
    // FindNext returns 0 for each further stream, and seEndOfList once the streams are used up,
    // even on a repeated call. The names are sorted because their order is not fixed.
    while (fs.FindNext() == 0)
        streams << fs.Name + u'=' + QString::number(fs.Size);
    streams.sort();
    EXPECT_EQ(streams,
        (QStringList { QStringLiteral(":Zone.Identifier:$DATA=14"), QStringLiteral(":a$b:$DATA=300") }));
    EXPECT_EQ(fs.FindNext(), seEndOfList);

    EXPECT_EQ(CopyAlternateStreams(src, dst), 0);
    QByteArray v;
    ASSERT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.a$b"), v), 0);
    EXPECT_EQ(v, QByteArray(300, 'v'));
    EXPECT_EQ(Get(dst, true), 0); // the attributes are no stream
    EXPECT_EQ(CopyAlternateStreams(dir.filePath(QStringLiteral("none")), dst), ENOENT);

    // CopyFileAcl carries the permission bits over, so the 0640 set on the source appears on the
    // target.
    ASSERT_EQ(chmod(QFile::encodeName(src).constData(), 0640), 0);
    EXPECT_EQ(CopyFileAcl(src, dst), 0);
    EXPECT_EQ(statOf(dst).stx_mode & 07777, 0640u);
}

TEST(FileUtils, QueriesOnFolders)
{
    QTemporaryDir dir;
    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
    // A missing folder counts as empty.
    EXPECT_TRUE(DirectoryIsEmpty(dir.filePath(QStringLiteral("missing"))));
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("a.GZ")), "x"));
    EXPECT_FALSE(DirectoryIsEmpty(dir.path()));
    // The folder is given with a trailing slash, and the extension matches without case: a.GZ
    // counts for gz. A missing folder gives false.
    EXPECT_TRUE(FileTypeExists(dir.path() + u'/', QStringLiteral("gz")));
    EXPECT_FALSE(FileTypeExists(dir.path() + u'/', QStringLiteral("zip")));
    EXPECT_FALSE(FileTypeExists(dir.filePath(QStringLiteral("missing")), QStringLiteral("gz")));
}

TEST(FileUtils, DeleteDirectoryNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/keep.txt"), "keep"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/a/b/f1"), "1"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/a/.hidden"), "2"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/ro"), "3"));
    // The read-only and system bits must not stop the deletion.
    ASSERT_EQ(Set(tree + QStringLiteral("/ro"), faReadOnly | faSysFile, true), 0);
    // A folder link and a relative file link both point outside the tree. Deleting must remove the
    // links and leave what they point to.
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(),
                  QFile::encodeName(tree + QStringLiteral("/a/dirlink")).constData()),
        0);
    ASSERT_EQ(symlink("../../outside/keep.txt",
                  QFile::encodeName(tree + QStringLiteral("/a/filelink")).constData()),
        0);
    // Folder b is made non-writable, yet its file must still be removed.
    ASSERT_EQ(chmod(QFile::encodeName(tree + QStringLiteral("/a/b")).constData(), 0555), 0);

    // With false, the tree is emptied and the folder kept. With true, the folder goes too, and a
    // missing folder counts as done.
    EXPECT_TRUE(DeleteDirectory(tree, false));
    EXPECT_TRUE(QDir(tree).exists());
    EXPECT_TRUE(AllEntries(tree).isEmpty());
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    EXPECT_TRUE(DeleteDirectory(tree, true));
    EXPECT_FALSE(QDir(tree).exists());
    EXPECT_TRUE(DeleteDirectory(tree, true)); // missing: nothing to do

    // A link given as the folder itself: only the link goes.
    const QString rootLink = dir.filePath(QStringLiteral("rootlink"));
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(rootLink).constData()), 0);
    EXPECT_TRUE(DeleteDirectory(rootLink + u'/', true));
    EXPECT_FALSE(QFileInfo(rootLink).isSymLink());
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

TEST(FileUtils, DeleteDirectoryKeepsWhatItCannotDelete)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QString locked = tree + QStringLiteral("/a/b/locked");
    ASSERT_TRUE(WriteFileBytes(locked, "x"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/a/b/other"), "x"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/a/sibling"), "x"));
    ASSERT_TRUE(WriteFileBytes(tree + QStringLiteral("/c/d"), "x"));
    // An immutable file stands for a locked one; only root may set the flag
    // (and a folder's permissions do not stop the owner, who may change them).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for chattr +i";
    // Containers without the capability and file systems without the flag
    // (tmpfs, overlays) refuse it.
    if (RunTool(QStringLiteral("chattr"), { QStringLiteral("+i"), locked }) != 0)
        GTEST_SKIP() << "the immutable flag cannot be set here";
    // The flag is cleared right after the call, so the temporary folder can be removed even if the
    // checks below fail.
    const bool ok = DeleteDirectory(tree, true);
    RunTool(QStringLiteral("chattr"), { QStringLiteral("-i"), locked });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(QFile::exists(locked));
    // Only the chain of folders down to the locked file remains; sibling, other and c are gone.
    EXPECT_EQ(AllEntries(tree), QStringList { QStringLiteral("a") });
    EXPECT_EQ(AllEntries(tree + QStringLiteral("/a")), QStringList { QStringLiteral("b") });
    EXPECT_EQ(AllEntries(tree + QStringLiteral("/a/b")), QStringList { QStringLiteral("locked") });
}

TEST(FileUtils, LocalAndDosTimesOfFileTimes)
{
    // Europe/Berlin: 2020-01-01 12:00 UTC is 13:00 local.
    EXPECT_NEAR(FileTimeToLocalDateTimeDef(k2020Noon), 43831.5 + 1.0 / 24, 1e-9);
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTimeDef(-1), 29221); // 1980-01-01 00:00

    struct Case {
        TFileTime time;
        std::int32_t dos;
    };
    // Packs the DOS fields in the same order as above, with the seconds stored halved.
    const auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
        return static_cast<std::int32_t>(
            ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s / 2);
    };
    const Case cases[] = {
        { k2020Noon, dos(2020, 1, 1, 13, 0, 0) },
        // Odd seconds round down to the two-second step.
        { k2020Noon + 59 * kTicksPerSecond + 9999999, dos(2020, 1, 1, 13, 0, 58) },
        // Summer time: 2020-07-01 10:00:02 UTC is 12:00:02 local.
        { UnixTimeToFileTime(1593597602), dos(2020, 7, 1, 12, 0, 2) },
        // Years beyond 2043 set the sign bit; still a valid time.
        { UnixTimeToFileTime(2556057600u), dos(2050, 12, 31, 1, 0, 0) },
        // Before 1980 in local time, and a file time that does not convert.
        { UnixTimeToFileTime(315529200 - 3600), -1 },
        { -1, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeToLocalDosDateTime(c.time), c.dos) << c.time;
    // The first local moment of 1980 is still a DOS time.
    EXPECT_EQ(FileTimeToLocalDosDateTime(UnixTimeToFileTime(315529200)), dos(1980, 1, 1, 0, 0, 0));

    // MakeFileTimestamps takes local days as SetTimeStamps does. The winter value loses one hour
    // for the creation time, and the summer value loses two for the write and access times.
    const TFileTimestamps ts = MakeFileTimestamps(43831.5 + 1.0 / 24, 44013.5);
    EXPECT_TRUE(ts.Valid);
    EXPECT_EQ(ts.CreationTime, k2020Noon);
    EXPECT_EQ(ts.LastWriteTime, DateTimeToFileTime(44013.5) - 2 * 3600 * kTicksPerSecond);
    EXPECT_EQ(ts.LastAccessTime, ts.LastWriteTime);

    TFileData d;
    d.TimeStamps.CreationTime = k2020Noon;
    // CreationDateTime converts the creation ticks back to local days.
    EXPECT_NEAR(d.CreationDateTime(), 43831.5 + 1.0 / 24, 1e-9);
}

TEST(FileUtils, LastWriteDateTimeIsUtcAndFollowsLinks)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("a.txt"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(WriteFileBytes(f, "a"));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(link).constData()), 0);
    // The time is read back as UTC days, so the file and the link both give 43831.5 with no zone
    // offset.
    ASSERT_EQ(SetFileLastWriteTimeChecked(f, k2020Noon, false), 0);
    for (const QString& p : { f, link }) {
        EXPECT_NEAR(GetFileLastWriteDateTime(p), 43831.5, 1e-9) << p.toStdString();
        EXPECT_NEAR(FileLastWriteDateTimeXL(p), 43831.5, 1e-9) << p.toStdString();
    }
    // A missing file gives 0.
    EXPECT_EQ(GetFileLastWriteDateTime(dir.filePath(QStringLiteral("missing"))), 0);
    ASSERT_EQ(::unlink(QFile::encodeName(f).constData()), 0);
    EXPECT_EQ(FileLastWriteDateTimeXL(link), 0); // a dangling link
}

TEST(FileUtils, TimesAreReadBackOnlyWhereTheMediumMayDropThem)
{
    // A local disk keeps every time to the nanosecond: set, not looked at
    // again (within 32-bit times). A stick is looked at, and a time before
    // 1980 (which exfat-fuse shows as kept until the stick is mounted
    // again) is reported and given the nearest one it holds.
    QTemporaryDir dir;
    // A failure of OpenFolder is recorded, but the empty reference is still returned, and the
    // caller's ASSERT_TRUE stops there.
    const auto folderOf = [](const QString& Path) {
        SafeTree::TFolderRef folder;
        EXPECT_EQ(SafeTree::OpenFolder(QFile::encodeName(Path), folder), 0);
        return folder;
    };
    // Writes the file, then sets its write time through a descriptor, using the keeping decision
    // that is passed in.
    const auto setOn = [](const QString& Path, TFileTime Write, FileTimes::TKeeping Keeping) {
        EXPECT_TRUE(WriteFileBytes(Path, "x"));
        const int fd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        TFileTimestamps ts;
        ts.Valid = true;
        ts.LastWriteTime = Write;
        // The odd nanosecond value shows whether the exact time survives on the medium.
        ts.LastWriteNs = 7;
        const int rc = SetFileTimestampsFd(fd, ts, false, false, Keeping);
        ::close(fd);
        return rc;
    };
    const TFileTime k1970 = 116444736000000000LL;
    {
        const SafeTree::TFolderRef local = folderOf(dir.path());
        ASSERT_TRUE(local);
        const FileTimes::TKeeping keeping = TimeKeepingOf(local);
        // Asking a second time shows the answer for a folder does not change.
        EXPECT_EQ(TimeKeepingOf(local), keeping);
        if (keeping != FileTimes::TKeeping::Exact)
            GTEST_SKIP() << "the temporary folder is on no local disk file system";
        // TimeReadBackCount counts read-backs. On an Exact medium it must not grow, even for time
        // zero.
        const std::uint64_t before = TimeReadBackCount();
        const QString f = dir.filePath(QStringLiteral("f"));
        EXPECT_EQ(setOn(f, k2020Noon, keeping), 0);
        EXPECT_EQ(setOn(dir.filePath(QStringLiteral("g")), k1970, keeping), 0);
        EXPECT_EQ(TimeReadBackCount(), before);
        EXPECT_EQ(statOf(f).stx_mtime.tv_sec, 1577880000);
        EXPECT_EQ(statOf(f).stx_mtime.tv_nsec, 7);
        // k1970 equals UnixTimeToFileTime(0), so the stored seconds are 0.
        EXPECT_EQ(statOf(dir.filePath(QStringLiteral("g"))).stx_mtime.tv_sec, 0);
    }
    QString noStick;
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32 }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            noStick = stick.Why();
            continue;
        }
        SCOPED_TRACE(stick.What());
        const SafeTree::TFolderRef folder = folderOf(stick.Path());
        ASSERT_TRUE(folder);
        const FileTimes::TKeeping keeping = TimeKeepingOf(folder);
        // Sticks are judged Dos, so each set is read back and the counter grows.
        EXPECT_EQ(keeping, FileTimes::TKeeping::Dos);
        const std::uint64_t before = TimeReadBackCount();
        EXPECT_EQ(setOn(stick.File(QStringLiteral("f")), k2020Noon, keeping), 0);
        EXPECT_GT(TimeReadBackCount(), before);
        EXPECT_EQ(mtimeOf(stick.File(QStringLiteral("f"))), k2020Noon);
        // Without a decision of the folder the file's own medium is asked.
        const QString g = stick.File(QStringLiteral("g"));
        EXPECT_TRUE(WriteFileBytes(g, "x"));
        const int fd = ::open(QFile::encodeName(g).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TFileTimestamps old;
        old.Valid = true;
        old.LastWriteTime = k1970;
        // With no keeping argument, the file's own medium is asked. A time the stick cannot hold
        // returns EOPNOTSUPP.
        EXPECT_EQ(SetFileTimestampsFd(fd, old, false, false), EOPNOTSUPP);
        ::close(fd);
        EXPECT_EQ(statOf(g).stx_mtime.tv_sec, 315705600); // 1980-01-03 UTC
    }
    if (!noStick.isEmpty())
        GTEST_SKIP() << "not on every stick: " << noStick.toStdString();
}
