// The device backup run on devices of the folder backend: placeholders,
// time slots, overwrite rules, compression by type, the order of the memo
// what a device that fails mid-file leaves behind, and links planted below
// the destination.
#include "DeviceBackupRun.h"

#include "BuConsts.h"
#include "DeviceCoreTestSupport.h"
#include "DeviceSettings.h"
#include "FileErrors.h"
#include "FileUtils.h"
#include "ResultCodes.h"
#include "SafeFile.h"
#include "SafeFileScopes.h"
#include "StickMount.h"
#include "WriterTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TPlaceholderCase {
    const char* Date;
    const char* Text;
    const char* Expected;
};

// The last-write time of a file in Unix seconds.
qint64 mtimeOf(const QString& Path)
{
    return QFileInfo(Path).lastModified().toSecsSinceEpoch();
}

// The "+ ..." and "- ..." lines of the memo, trimmed and sorted.
QStringList copyLines(const TDeviceCore& Core)
{
    QStringList lines;
    for (const QString& l : Core.Memo)
        if (l.trimmed().startsWith(u'+') || l.trimmed().startsWith(u'-'))
            lines << l.trimmed();
    lines.sort();
    return lines;
}

TEST(DevicePlaceholders, EveryPlaceholderForAFixedDate)
{
    const TPlaceholderCase cases[] = {
        { "2026-12-11", "%device%", "My_Phone" },
        { "2026-12-11", "%date%", "2026-12-11" },
        { "2026-12-11", "%yaw%", "2026-50" },
        { "2026-12-11", "%dow%", "Fri" },
        { "2026-12-11", "%ldow%", "Friday" },
        { "2026-12-11", "%dnw%", "5" },
        { "2026-12-11", "%day%", "345" },
        { "2026-12-11", "%week%", "50" },
        { "2026-12-11", "%dom%", "11" },
        { "2026-12-11", "%wom%", "2" },
        { "2026-12-11", "%month%", "12" },
        { "2026-12-11", "%lmonth%", "December" },
        { "2026-12-11", "%year%", "2026" },
        // ISO weeks across the turn of the year.
        { "2027-01-01", "%yaw%", "2026-53" },
        { "2026-12-31", "%yaw%", "2026-53" },
        { "2024-12-30", "%yaw%", "2025-01" },
        { "2027-01-01", "%day%", "001" },
        // A week belongs to the month of its Thursday.
        { "2026-11-01", "%wom%", "5" },
        { "2026-08-31", "%wom%", "1" },
        // Letter case is ignored, every occurrence replaced, other texts
        // between '%' kept.
        { "2026-12-11", "/b/%DEVICE%/%Date%-%date%/%time%", "/b/My_Phone/2026-12-11-2026-12-11/%time%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceDevicePlaceholders(QString::fromLatin1(c.Text), QStringLiteral("My/Phone"),
                      QDate::fromString(QString::fromLatin1(c.Date), Qt::ISODate)),
            QString::fromLatin1(c.Expected))
            << c.Date << " " << c.Text;
    // A device name that would climb out of the destination stays one name.
    EXPECT_EQ(
        ReplaceDevicePlaceholders(QStringLiteral("/b/%device%/x"), QStringLiteral(".."), QDate(2026, 1, 1)),
        QStringLiteral("/b/__/x"));
}

TEST(DeviceTimeSlot, EveryModeOnItsEdges)
{
    const QDate today(2026, 12, 11);
    TTimePeriod p = DefaultTimePeriod(today);
    p.Dat1 = QDate(2026, 12, 1);
    p.Dat2 = QDate(2026, 12, 5);
    p.Days = 7;
    p.DayTime = 0.25;
    const auto at
        = [](int Y, int M, int D, double Fraction) { return DateToDayNumber(QDate(Y, M, D)) + Fraction; };
    struct TCase {
        TTimeMode Mode;
        TDateTime Time;
        bool In;
    };
    const TCase cases[] = {
        { tmAll, at(1990, 1, 1, 0), true },
        { tmNewer, at(2026, 12, 1, 0), true },
        { tmNewer, at(2026, 11, 30, 0.99), false },
        { tmOlder, at(2026, 12, 4, 0.99), true },
        { tmOlder, at(2026, 12, 5, 0), false },
        { tmSpan, at(2026, 12, 1, 0), true },
        { tmSpan, at(2026, 12, 5, 0.99), true },
        { tmSpan, at(2026, 12, 6, 0), false },
        { tmSpan, at(2026, 11, 30, 0.5), false },
        { tmToday, at(2026, 12, 11, 0.25), true },
        { tmToday, at(2026, 12, 11, 0.24), false },
        // Not older than 7 days on 2026-12-11: from 2026-12-04 on.
        { tmLastDays, at(2026, 12, 4, 0), true },
        { tmLastDays, at(2026, 12, 3, 0.99), false },
        { tmPrevDays, at(2026, 12, 3, 0.99), true },
        { tmPrevDays, at(2026, 12, 4, 0), false },
        { tmUpdate, at(2026, 12, 4, 0), false },
    };
    for (const auto& c : cases) {
        p.Mode = c.Mode;
        EXPECT_EQ(InTimeSlot(p, c.Time, today), c.In) << int(c.Mode) << " " << c.Time;
    }
}

TEST_F(DeviceCoreTest, RunCopiesSubfoldersBeforeFilesBelowTheExpandedDestination)
{
    MakePhone();
    TDeviceCore& core = Start();
    core.DestDir = Dest() + QStringLiteral("/%device%/%date%");
    SelectFolders(QStringLiteral("Phone"), { QStringLiteral("Internal storage/DCIM") });
    core.RunBackup();

    const QString root = Dest() + QStringLiteral("/Phone/2026-12-11/Internal storage/DCIM");
    EXPECT_EQ(MemoFrom(QStringLiteral("Destination directory"), 7),
        (QStringList { QStringLiteral("  Destination directory: ") + root,
            QStringLiteral("  Subdirectory: Internal storage/DCIM/Camera"),
            QStringLiteral("    + Copied: clip.txt"), QStringLiteral("    + Copied: img1.jpg"),
            QStringLiteral("  Subdirectory: Internal storage/DCIM"), QStringLiteral("    + Copied: top.txt"),
            QStringLiteral("  3 files copied") }));
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("/Camera/img1.jpg")), QByteArray("jpeg data"));
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("/top.txt")), QByteArray("top file"));
    // The copies carry the device's times.
    EXPECT_EQ(mtimeOf(root + QStringLiteral("/Camera/img1.jpg")), kDeviceTime);
    EXPECT_EQ(mtimeOf(root + QStringLiteral("/top.txt")), kDeviceTime + 60);
    EXPECT_GE(Host.ReadControlsCalls, 1);
}

TEST_F(DeviceCoreTest, RunWithoutSelectionOrDestinationCopiesNothing)
{
    MakePhone();
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.RunBackup();
    EXPECT_EQ(core.Memo.last(), QStringLiteral("No directory selected"));

    // A destination that is no full path would land in the current folder.
    SelectFolders(QStringLiteral("Phone"), { QStringLiteral("SD card") });
    core.DestDir = QStringLiteral("relative/%device%");
    core.RunBackup();
    EXPECT_EQ(core.Memo.last(),
        QStringLiteral("  *** Destination directory \"relative/Phone\" is not a full path!"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));

    // The device node itself holds no files: nothing below its storages.
    core.SelectedFolders = { 0 };
    core.DestDir = Dest();
    core.RunBackup();
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  No files copied"));
    EXPECT_TRUE(AllEntries(Dest()).isEmpty());
}

TEST_F(DeviceCoreTest, OverwriteRulesDecideByTheCopysTime)
{
    Devices.put(QStringLiteral("Cam/Card/f.txt"), "new", kDeviceTime);
    struct TCase {
        int Rule;
        qint64 Existing; // the existing copy's time against the device's; -1: none
        bool Copied;
    };
    const TCase cases[] = {
        { owOlder, -1, true },
        { owOlder, kDeviceTime - 1, true },
        { owOlder, kDeviceTime, false },
        { owOlder, kDeviceTime + 1, false },
        { owAll, kDeviceTime + 1, true },
        { owNone, kDeviceTime - 100, false },
        { owNone, -1, true },
    };
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    const QString target = Dest() + QStringLiteral("/Card/f.txt");
    for (const auto& c : cases) {
        QFile::remove(target);
        if (c.Existing >= 0) {
            WriteFileBytes(target, "old");
            QFile f(target);
            f.open(QIODevice::ReadWrite);
            f.setFileTime(QDateTime::fromSecsSinceEpoch(c.Existing), QFileDevice::FileModificationTime);
        }
        core.Overwrite = c.Rule;
        core.RunBackup();
        const QString line = core.Memo[core.Memo.size() - 2];
        if (c.Copied) {
            EXPECT_EQ(line,
                c.Existing >= 0 ? QStringLiteral("    + Updated: f.txt")
                                : QStringLiteral("    + Copied: f.txt"))
                << c.Rule << " " << c.Existing;
            EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
            EXPECT_EQ(mtimeOf(target), kDeviceTime);
        } else {
            EXPECT_EQ(line, QStringLiteral("    - Skipped: f.txt")) << c.Rule << " " << c.Existing;
            EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
            EXPECT_EQ(mtimeOf(target), c.Existing);
        }
    }
}

TEST_F(DeviceCoreTest, CompressionFollowsTheTypeList)
{
    Devices.put(QStringLiteral("Cam/Card/a.jpg"), "jpeg jpeg jpeg jpeg", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/a.txt"), "text text text text", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/NOEXT"), "no extension", kDeviceTime);
    struct TCase {
        bool Zip;
        const char* Jpg;
        TWritten JpgKind;
        const char* Txt;
        TWritten TxtKind;
        const char* NoExt;
    };
    const TCase cases[] = {
        { false, "a.jpg", TWritten::Plain, "a.txt.gz", TWritten::Gzip, "NOEXT.gz" },
        { true, "a.jpg.zip", TWritten::ZipStored, "a.txt.zip", TWritten::ZipDeflated, "NOEXT.zip" },
    };
    TDeviceCore& core = Start();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    for (const auto& c : cases) {
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.Compress = true;
        core.CompressAsZip = c.Zip;
        core.RunBackup();
        const QString dir = Dest() + QStringLiteral("/Card/");
        EXPECT_EQ(AllEntries(dir),
            (QStringList {
                QString::fromLatin1(c.NoExt), QString::fromLatin1(c.Jpg), QString::fromLatin1(c.Txt) }));
        ExpectPeersRead(
            dir + QString::fromLatin1(c.Jpg), c.JpgKind, "jpeg jpeg jpeg jpeg", QStringLiteral("a.jpg"));
        ExpectPeersRead(
            dir + QString::fromLatin1(c.Txt), c.TxtKind, "text text text text", QStringLiteral("a.txt"));
        EXPECT_EQ(mtimeOf(dir + QString::fromLatin1(c.Txt)), kDeviceTime);
    }
    // The entry for names without an extension keeps them as they are.
    SetNoCompTypes(core.AktNoComp, { QStringLiteral("<ohne>") });
    QDir(Dest()).removeRecursively();
    core.CompressAsZip = false;
    core.RunBackup();
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")),
        (QStringList { QStringLiteral("NOEXT"), QStringLiteral("a.jpg.gz"), QStringLiteral("a.txt.gz") }));
    // An emptied list compresses every type; the list's case does not matter.
    SetNoCompTypes(core.AktNoComp, { QStringLiteral("TXT") });
    QDir(Dest()).removeRecursively();
    core.CompressAsZip = false;
    core.RunBackup();
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")),
        (QStringList { QStringLiteral("NOEXT.gz"), QStringLiteral("a.jpg.gz"), QStringLiteral("a.txt") }));
}

TEST_F(DeviceCoreTest, NameFilterAndTimeSlotPassFilesOverWithoutALine)
{
    Devices.put(QStringLiteral("Cam/Card/old.txt"), "old", kDeviceTime - 30 * 86400);
    Devices.put(QStringLiteral("Cam/Card/new.txt"), "new", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/new.jpg"), "jpg", kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.FFilter->SetFilter(QStringLiteral("*.txt"));
    core.FFilter->SetMode(fmInclude);
    core.TmPeriod.Mode = tmLastDays;
    core.TmPeriod.Days = 25;
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.RunBackup();
    EXPECT_EQ(MemoFrom(QStringLiteral("Subdirectory"), 3),
        (QStringList { QStringLiteral("  Subdirectory: Card"), QStringLiteral("    + Copied: new.txt"),
            QStringLiteral("  1 file copied") }));
}

TEST_F(DeviceCoreTest, ADeviceThatFailsMidFileLeavesTheOldCopyUnstamped)
{
    // Reading f.bin fails after 100 of its 5000 bytes.
    Devices.put(QStringLiteral("Cam/Card/f.bin"), QByteArray(5000, 'x'), kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/g.txt"), "good", kDeviceTime);
    Devices.settings(QStringLiteral("Cam"), "[Faults]\nCard/f.bin=read 100\n");
    TDeviceCore& core = Start();
    const QString dir = Dest() + QStringLiteral("/Card/");
    for (const bool compress : { false, true }) {
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.Compress = compress;
        core.ArchBit = true;
        core.Overwrite = owAll;
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        const QString target = dir + (compress ? QStringLiteral("f.bin.gz") : QStringLiteral("f.bin"));
        // First without a copy, then over an older one.
        for (const bool existing : { false, true }) {
            if (existing) {
                WriteFileBytes(target, "old copy");
                QFile f(target);
                f.open(QIODevice::ReadWrite);
                f.setFileTime(
                    QDateTime::fromSecsSinceEpoch(kDeviceTime - 3600), QFileDevice::FileModificationTime);
            }
            core.RunBackup();
            // The failed file is an error line only, never "+ Copied".
            const QStringList lines = MemoFrom(QStringLiteral("Subdirectory: Card"), 4);
            ASSERT_EQ(lines.size(), 4);
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  *** "))) << lines[1].toStdString();
            EXPECT_TRUE(lines[1].contains(QStringLiteral("f.bin"))) << lines[1].toStdString();
            EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": g.txt"))) << lines[2].toStdString();
            EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
            EXPECT_EQ(core.ErrorCount, 1);
            if (existing) {
                EXPECT_EQ(ReadFileBytes(target), QByteArray("old copy"));
                // Unstamped: the next run still sees the copy as older.
                EXPECT_EQ(mtimeOf(target), kDeviceTime - 3600);
            }
            // Nothing half written: the good file and at most the old copy.
            QStringList expected { compress ? QStringLiteral("g.txt.gz") : QStringLiteral("g.txt") };
            if (existing)
                expected.prepend(QFileInfo(target).fileName());
            EXPECT_EQ(AllEntries(dir), expected);
            core.ClearMemo();
        }
    }
}

TEST_F(DeviceCoreTest, AStopEndsTheRunWithALineAndNothingHalfWritten)
{
    for (const char* name : { "a.txt", "b.txt", "c.txt" })
        Devices.put(
            QStringLiteral("Cam/Card/") + QString::fromLatin1(name), QByteArray(3000, 'x'), kDeviceTime);
    Devices.put(QStringLiteral("Cam/Other/d.txt"), "d", kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card"), QStringLiteral("Other") });
    // As a termination signal while the second file is copied: the copies
    // that wait for their names then (a.txt, b.txt, both complete) get them
    // and are counted; nothing after them is begun.
    bool stop = false;
    int files = 0;
    Host.OnMessages = [&] { stop = ++files >= 2; };
    core.StopRequested = [&stop] { return stop; };
    core.RunBackup();
    Host.OnMessages = nullptr;
    EXPECT_EQ(core.Memo.mid(core.Memo.size() - 2),
        (QStringList { QStringLiteral("  2 files copied"), QStringLiteral("  *** Terminated by user") }));
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")),
        (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
    EXPECT_FALSE(QFileInfo::exists(Dest() + QStringLiteral("/Other")));
}

TEST_F(DeviceCoreTest, ACopyWhosePermissionsCannotBeSetCountsWithAWarning)
{
    // A destination that keeps no permissions (a FAT stick through
    // fusefat), simulated and, where the machine can mount one, real: the
    // copy is complete and counts; a line says what was not set, once in
    // the run (the medium takes none for any copy).
    Devices.put(QStringLiteral("Cam/Card/a.txt"), "alpha", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/b.txt"), "beta", kDeviceTime);
    const TStickMount stick(TStickFs::Fat32);
    std::vector<std::pair<QString, bool>> destinations { { Dest(), true } };
    if (stick.Mounted())
        destinations.emplace_back(stick.Path() + QStringLiteral("/backup"), false);
    else
        std::printf("fusefat not tried: %s\n", stick.Why().toLocal8Bit().constData());
    for (const auto& [dest, simulated] : destinations) {
        std::optional<TNoPermissionsScope> noPermissions;
        if (simulated)
            noPermissions.emplace();
        TDeviceCore& core = Start();
        core.DestDir = dest;
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.RunBackup();
        const QString where = dest + QStringLiteral("/Card/");
        const QStringList lines = MemoFrom(QStringLiteral("Subdirectory: Card"), 5);
        ASSERT_EQ(lines.size(), 5) << core.Memo.join(u'\n').toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("    + Copied: a.txt"));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("  *** ") + GetFileErrorText(ekWarning | errSetAttr)
            + QStringLiteral(": \"") + where))
            << lines[2].toStdString();
        EXPECT_EQ(lines[3], QStringLiteral("    + Copied: b.txt"));
        EXPECT_EQ(lines[4], QStringLiteral("  2 files copied"));
        EXPECT_EQ(core.ErrorCount, 0) << dest.toStdString();
        EXPECT_EQ(ReadFileBytes(where + QStringLiteral("a.txt")), QByteArray("alpha"));
        EXPECT_EQ(ReadFileBytes(where + QStringLiteral("b.txt")), QByteArray("beta"));
    }
}

TEST_F(DeviceCoreTest, AFileTheDeviceRefusesIsAnErrorNotACopy)
{
    Devices.put(QStringLiteral("Cam/Card/a.txt"), "refused", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/b.txt"), "good", kDeviceTime);
    Devices.settings(QStringLiteral("Cam"), "[Faults]\nCard/a.txt=stream\n");
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.RunBackup();
    const QStringList lines = MemoFrom(QStringLiteral("Subdirectory: Card"), 4);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  *** "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("a.txt"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("    + Copied: b.txt"));
    EXPECT_EQ(lines[3], QStringLiteral("  1 file copied"));
    EXPECT_EQ(core.ErrorCount, 1);
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")), QStringList { QStringLiteral("b.txt") });
}

TEST_F(DeviceCoreTest, LinksPlantedBelowTheDestinationRefuseTheirFilesAndLeadNowhere)
{
    MakePhone();
    // The destination the user chose may itself be a link; links below it
    // are never followed, at the first level or deeper.
    const QString real = Home.file(QStringLiteral("real"));
    const QString outside = Home.file(QStringLiteral("outside"));
    const QString deeper = Home.file(QStringLiteral("deeper"));
    for (const QString& d : { real + QStringLiteral("/Internal storage/DCIM"), outside, deeper })
        ASSERT_TRUE(QDir().mkpath(d));
    const auto plant = [](const QString& Target, const QString& Link) {
        ASSERT_EQ(::symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Link).constData()), 0);
    };
    plant(real, Dest());
    plant(outside, real + QStringLiteral("/SD card"));
    plant(deeper, real + QStringLiteral("/Internal storage/DCIM/Camera"));

    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(
        QStringLiteral("Phone"), { QStringLiteral("Internal storage"), QStringLiteral("SD card/Notes") });
    core.RunBackup();

    const auto refused = [&](const QString& Path) {
        return QStringLiteral("  *** ")
            + FailureLine(eaCopy | ekError | errLinkInPath, Dest() + Path, TFailReason(ELOOP));
    };
    EXPECT_EQ(MemoFrom(QStringLiteral("Subdirectory: Internal storage/DCIM/Camera"), 3),
        (QStringList { QStringLiteral("  Subdirectory: Internal storage/DCIM/Camera"),
            refused(QStringLiteral("/Internal storage/DCIM/Camera/clip.txt")),
            refused(QStringLiteral("/Internal storage/DCIM/Camera/img1.jpg")) }));
    EXPECT_EQ(MemoFrom(QStringLiteral("Subdirectory: SD card/Notes"), 3),
        (QStringList { QStringLiteral("  Subdirectory: SD card/Notes"),
            refused(QStringLiteral("/SD card/Notes/n.txt")), QStringLiteral("  No files copied") }));
    EXPECT_TRUE(core.Memo.contains(QStringLiteral("  2 files copied")))
        << core.Memo.join(u'\n').toStdString();

    // The rest is copied, with the device's times; nothing lands outside
    // and the links stay as they were.
    EXPECT_EQ(ReadFileBytes(real + QStringLiteral("/Internal storage/DCIM/top.txt")), QByteArray("top file"));
    EXPECT_EQ(ReadFileBytes(real + QStringLiteral("/Internal storage/Music/song.mp3")), QByteArray("mp3"));
    EXPECT_EQ(mtimeOf(real + QStringLiteral("/Internal storage/DCIM/top.txt")), kDeviceTime + 60);
    EXPECT_EQ(AllEntries(outside), QStringList());
    EXPECT_EQ(AllEntries(deeper), QStringList());
    EXPECT_TRUE(QFileInfo(real + QStringLiteral("/SD card")).isSymLink());
    EXPECT_TRUE(QFileInfo(real + QStringLiteral("/Internal storage/DCIM/Camera")).isSymLink());
}

TEST_F(DeviceCoreTest, FoldersTheDeviceWouldNotListAreErrorsNotSuccess)
{
    Devices.put(QStringLiteral("Cam/Card/Locked/a.txt"), "a", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/b.txt"), "b", kDeviceTime);
    Devices.settings(QStringLiteral("Cam"), "[Faults]\nCard/Locked=enum\n");
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.ClearMemo();
    core.RunBackup();
    const QStringList lines = MemoFrom(QStringLiteral("Subdirectory: Card/Locked"), 2);
    ASSERT_EQ(lines.size(), 2) << core.Memo.join(u'\n').toStdString();
    EXPECT_TRUE(lines[1].startsWith(
        QStringLiteral("  *** Errors occurred when reading the directory structure: Card/Locked (")))
        << lines[1].toStdString();
    EXPECT_EQ(core.ErrorCount, 1);
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
}

TEST_F(DeviceCoreTest, AFolderBeyondTheDepthLimitIsAnError)
{
    // 130 levels below the storage: the tree stops reading at 128.
    QString deep = QStringLiteral("Cam/Card");
    for (int i = 0; i < 130; ++i)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(Devices.put(deep + QStringLiteral("/lost.txt"), "lost", kDeviceTime));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.ClearMemo();
    core.RunBackup();
    EXPECT_EQ(core.ErrorCount, 1) << core.Memo.join(u'\n').toStdString();
    EXPECT_EQ(
        core.Memo.filter(QStringLiteral("  *** Errors occurred when reading the directory structure")).size(),
        1);
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  No files copied"));
}

// The name a device's name that must be made safe gets: its safe form with
// the start of the SHA-256 of its bytes before the extension.
QString markedName(const QByteArray& Raw, const QString& Stem, const QString& Ext)
{
    const QByteArray mark = QCryptographicHash::hash(Raw, QCryptographicHash::Sha256).left(4).toHex();
    return Stem + QStringLiteral(" (") + QString::fromLatin1(mark) + u')' + Ext;
}

// Files with names that no QString holds, removed with the object (the
// test's folder would not remove them).
struct TRawFiles {
    QByteArray Folder;
    QList<QByteArray> Names;
    bool put(const QByteArray& Name, const QByteArray& Data)
    {
        Names << Name;
        FILE* f = std::fopen((Folder + Name).constData(), "wb");
        if (!f)
            return false;
        std::fwrite(Data.constData(), 1, std::size_t(Data.size()), f);
        return std::fclose(f) == 0;
    }
    ~TRawFiles()
    {
        for (const QByteArray& name : Names)
            ::unlink((Folder + name).constData());
    }
};

TEST_F(DeviceCoreTest, NamesThatBecomeOneSafeNameGetTheirOwnCopies)
{
    // "a\nb.txt" and "a_b.txt" meet as a_b.txt; two invalid bytes both
    // become U+FFFD; "c.txt" packed meets the device's own "c.txt.gz".
    Devices.put(QStringLiteral("Cam/Card/a\nb.txt"), "newline", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/a_b.txt"), "plain", kDeviceTime);
    TRawFiles raw { QFile::encodeName(Devices.file(QStringLiteral("Cam/Card/"))), {} };
    for (const char* name : { "x\xff.txt", "x\xfe.txt" })
        ASSERT_TRUE(raw.put(name, name));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.ClearMemo();
    core.RunBackup();
    const QString dir = Dest() + QStringLiteral("/Card/");
    const QString fffd = QStringLiteral("x\uFFFD");
    const auto rawCopy
        = [&](const char* Name) { return dir + markedName(Name, fffd, QStringLiteral(".txt")); };
    // The name that was safe keeps it; the others are marked by their bytes.
    const QString newline = markedName("a\nb.txt", QStringLiteral("a_b"), QStringLiteral(".txt"));
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("a_b.txt")), QByteArray("plain"));
    EXPECT_EQ(ReadFileBytes(dir + newline), QByteArray("newline"));
    EXPECT_EQ(ReadFileBytes(rawCopy("x\xff.txt")), QByteArray("x\xff.txt"));
    EXPECT_EQ(ReadFileBytes(rawCopy("x\xfe.txt")), QByteArray("x\xfe.txt"));
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  4 files copied")) << core.Memo.join(u'\n').toStdString();
    // The memo names the device's file with its newline escaped.
    EXPECT_TRUE(core.Memo.contains(QStringLiteral("    + Copied: a\\x0Ab.txt -> ") + newline))
        << core.Memo.join(u'\n').toStdString();
    for (const QString& line : core.Memo)
        EXPECT_FALSE(line.contains(u'\n'));

    // Files added between runs (one sorting before the others, one with
    // another control character) take no copy of another file: the next
    // run copies them and skips the rest, every copy its own file's.
    ASSERT_TRUE(raw.put("x\xfd.txt", "x\xfd.txt"));
    Devices.put(QStringLiteral("Cam/Card/a\tb.txt"), "tab", kDeviceTime);
    core.SelectedFolders.clear();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.ClearMemo();
    core.RunBackup();
    const QString memo = core.Memo.join(u'\n');
    EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
    EXPECT_EQ(core.Memo.filter(QStringLiteral("- Skipped")).size(), 4) << memo.toStdString();
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  2 files copied")) << memo.toStdString();
    for (const char* name : { "x\xfd.txt", "x\xfe.txt", "x\xff.txt" })
        EXPECT_EQ(ReadFileBytes(rawCopy(name)), QByteArray(name));
    EXPECT_EQ(ReadFileBytes(dir + markedName("a\tb.txt", QStringLiteral("a_b"), QStringLiteral(".txt"))),
        QByteArray("tab"));
    EXPECT_EQ(ReadFileBytes(dir + newline), QByteArray("newline"));
    EXPECT_EQ(AllEntries(dir).size(), 6);

    // A device name that is the marked name of another: the one that was
    // safe keeps it, the other is refused, not written over it.
    QDir(Dest()).removeRecursively();
    Devices.put(QStringLiteral("Cam/Card/") + newline, "literal", kDeviceTime);
    core.SelectedFolders.clear();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.ClearMemo();
    core.RunBackup();
    EXPECT_EQ(core.ErrorCount, 1) << core.Memo.join(u'\n').toStdString();
    EXPECT_EQ(ReadFileBytes(dir + newline), QByteArray("literal"));

    // A folder whose name is made safe has one copy, chosen itself or
    // with the folder above it.
    QDir(Dest()).removeRecursively();
    Devices.put(QStringLiteral("Tab/Card/sub\tdir/s.txt"), "s", kDeviceTime);
    core.LoadDeviceList(QString());
    core.Compress = false;
    for (const QString& chosen : { QStringLiteral("Card"), QStringLiteral("Card/sub\tdir") }) {
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Tab"), { chosen });
        core.ClearMemo();
        core.RunBackup();
        EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
    }
    EXPECT_TRUE(core.Memo.contains(QStringLiteral("    - Skipped: s.txt")))
        << core.Memo.join(u'\n').toStdString();
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")),
        QStringList { markedName("sub\tdir", QStringLiteral("sub_dir"), QString()) });

    // Packed and unpacked names that meet: the second is refused, not
    // written over the first.
    QDir(Dest()).removeRecursively();
    Devices.put(QStringLiteral("Pack/Card/c.txt"), "text", kDeviceTime);
    Devices.put(QStringLiteral("Pack/Card/c.txt.gz"), "already packed", kDeviceTime);
    core.LoadDeviceList(QString());
    core.SelectedFolders.clear();
    SelectFolders(QStringLiteral("Pack"), { QStringLiteral("Card") });
    core.Compress = true;
    core.ClearMemo();
    core.RunBackup();
    EXPECT_EQ(core.ErrorCount, 1) << core.Memo.join(u'\n').toStdString();
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
    EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")), QStringList { QStringLiteral("c.txt.gz") });
}

TEST_F(DeviceCoreTest, AMarkedNameStaysWithinWhatAMediumHolds)
{
    // 245 bytes with a control character: marked, it would be 256. The
    // stem is cut, the extension and the mark stay, and the next run finds
    // the same copy; two such names that differ only at their end keep
    // copies of their own.
    const QString tail(240, u'x');
    const QString a = QStringLiteral("\x01") + tail + QStringLiteral(".txt");
    const QString b = QStringLiteral("\x01") + tail.left(239) + QStringLiteral("y.txt");
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/") + a, "a", kDeviceTime));
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/") + b, "b", kDeviceTime));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.Overwrite = owOlder;
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
        EXPECT_EQ(
            core.Memo.filter(run == 0 ? QStringLiteral("+ Copied: ") : QStringLiteral("- Skipped: ")).size(),
            2)
            << memo.toStdString();
        const QStringList copies = AllEntries(Dest() + QStringLiteral("/Card"));
        ASSERT_EQ(copies.size(), 2);
        for (const QString& copy : copies) {
            EXPECT_EQ(QFile::encodeName(copy).size(), 255) << copy.toStdString();
            EXPECT_TRUE(copy.startsWith(QStringLiteral("_xxx"))) << copy.toStdString();
            EXPECT_TRUE(copy.endsWith(QStringLiteral(").txt"))) << copy.toStdString();
        }
        EXPECT_EQ(ReadFileBytes(Dest() + QStringLiteral("/Card/") + copies[0])
                + ReadFileBytes(Dest() + QStringLiteral("/Card/") + copies[1]),
            copies[0] < copies[1] ? QByteArray("ab") : QByteArray("ba"));
    }
    // A name that is safe as it stands, and one cut already, packed: the
    // suffix would take them past 255 bytes.
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Long/p") + QString(253, u'x'), "p", kDeviceTime));
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Long/") + a, "a", kDeviceTime));
    SetNoCompTypes(core.AktNoComp, {});
    core.Compress = true;
    for (const bool zip : { false, true }) {
        SCOPED_TRACE(zip);
        core.CompressAsZip = zip;
        for (int run = 0; run < 2; ++run) {
            core.SelectedFolders.clear();
            SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Long") });
            core.ClearMemo();
            core.RunBackup();
            const QString memo = core.Memo.join(u'\n');
            EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
            const QString suffix = zip ? QStringLiteral(".zip") : QStringLiteral(".gz");
            QStringList copies = AllEntries(Dest() + QStringLiteral("/Long")).filter(suffix);
            ASSERT_EQ(copies.size(), 2) << memo.toStdString();
            copies.sort();
            EXPECT_TRUE(copies[0].startsWith(QStringLiteral("_xxx"))) << copies[0].toStdString();
            EXPECT_TRUE(copies[0].endsWith(QStringLiteral(").txt") + suffix)) << copies[0].toStdString();
            EXPECT_TRUE(copies[1].startsWith(QStringLiteral("pxxx"))) << copies[1].toStdString();
            EXPECT_TRUE(copies[1].endsWith(u')' + suffix)) << copies[1].toStdString();
            for (const QString& copy : copies)
                EXPECT_EQ(QFile::encodeName(copy).size(), 255) << copy.toStdString();
        }
    }
}

TEST_F(DeviceCoreTest, AFifoOrALinkAtACopysNameIsNoCopy)
{
    // Under the rules that keep what they find, a FIFO or a link (here to
    // a newer file) at the name is said and stays; nothing is "Skipped"
    // as if the file had a copy, and nothing is read through it.
    Devices.put(QStringLiteral("Cam/Card/fifo.txt"), "fifo's file", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/link.txt"), "link's file", kDeviceTime);
    const QString other = Home.file(QStringLiteral("other.txt"));
    ASSERT_TRUE(WriteFileBytes(other, "other"));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    const QString card = Dest() + QStringLiteral("/Card/");
    for (const TOverwriteRule rule : { owOlder, owNone }) {
        SCOPED_TRACE(int(rule));
        ASSERT_TRUE(QDir(Dest()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(card));
        ASSERT_EQ(::mkfifo(QFile::encodeName(card + QStringLiteral("fifo.txt")).constData(), 0600), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(other).constData(),
                      QFile::encodeName(card + QStringLiteral("link.txt")).constData()),
            0);
        core.Overwrite = rule;
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.ErrorCount, 2) << memo.toStdString();
        EXPECT_FALSE(memo.contains(QStringLiteral("Skipped"))) << memo.toStdString();
        for (const char* name : { "fifo.txt", "link.txt" })
            EXPECT_TRUE(
                memo.contains(QStringLiteral("/Card/") + QLatin1String(name) + QStringLiteral("\" (")))
                << memo.toStdString();
        EXPECT_TRUE(QFileInfo(card + QStringLiteral("link.txt")).isSymLink());
        EXPECT_EQ(ReadFileBytes(other), QByteArray("other"));
        struct stat st { };
        ASSERT_EQ(::lstat(QFile::encodeName(card + QStringLiteral("fifo.txt")).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

TEST_F(DeviceCoreTest, OnAStickThatKeepsLocalTimeTheOlderRuleMissesNoChange)
{
    // fusefat keeps local time in the zone of whoever mounted the stick.
    // Copied in Berlin, seen in Chicago: the copy looks seven hours newer.
    // A change of the device's file 40 minutes after the copy (another
    // size) is copied all the same; a copy off by whole hours (the zone,
    // or summer time) is of unknown age and copied again, and then kept.
    TStickMount stick(TStickFs::Fat32);
    LV_SKIP_WITHOUT_STICK(stick);
    ASSERT_EQ(stick.Remount(QStringLiteral("Europe/Berlin")), QString());
    Devices.put(QStringLiteral("Cam/Card/notes.txt"), "notes", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/same.txt"), "same", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/hour.txt"), "hour", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/edited.txt"), "edited", kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = stick.File(QStringLiteral("backup"));
    core.Overwrite = owOlder;
    const auto run = [&] {
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
        return copyLines(core);
    };
    run();
    ASSERT_EQ(stick.Remount(QStringLiteral("America/Chicago")), QString());
    const QString card = stick.File(QStringLiteral("backup/Card/"));
    EXPECT_EQ(mtimeOf(card + QStringLiteral("notes.txt")), kDeviceTime + 7 * 3600);
    // same.txt: the copy set back to the device's time, as a run in this
    // zone leaves it; hour.txt an hour off; edited.txt a copy made 40
    // minutes later than the device's file, of the same size.
    const auto date = [&](const char* Name, qint64 Time) {
        const QString path = card + QLatin1String(Name);
        // fusefat shifts a time it is given by the zone's offset: given
        // once more, shifted back, the file shows Time.
        for (qint64 given = Time, i = 0; i < 2 && mtimeOf(path) != Time; ++i) {
            const timespec t[2] = { { time_t(given), 0 }, { time_t(given), 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
            given += Time - mtimeOf(path);
        }
        ASSERT_EQ(mtimeOf(path), Time) << Name;
    };
    date("same.txt", kDeviceTime);
    date("hour.txt", kDeviceTime + 3600);
    date("edited.txt", kDeviceTime + 2400);
    Devices.put(QStringLiteral("Cam/Card/notes.txt"), "notes, changed", kDeviceTime + 2400);
    EXPECT_EQ(run(),
        (QStringList { QStringLiteral("+ Updated: hour.txt"), QStringLiteral("+ Updated: notes.txt"),
            QStringLiteral("- Skipped: edited.txt"), QStringLiteral("- Skipped: same.txt") }));
    EXPECT_EQ(ReadFileBytes(card + QStringLiteral("notes.txt")), QByteArray("notes, changed"));
    EXPECT_EQ(mtimeOf(card + QStringLiteral("notes.txt")), kDeviceTime + 2400);
    // Copied in this zone, nothing is copied again.
    EXPECT_EQ(run(),
        (QStringList { QStringLiteral("- Skipped: edited.txt"), QStringLiteral("- Skipped: hour.txt"),
            QStringLiteral("- Skipped: notes.txt"), QStringLiteral("- Skipped: same.txt") }));
}

TEST_F(DeviceCoreTest, AStreamLongerThanTheDeviceSaysIsCopiedWhole)
{
    // The device says 4 bytes; the file holds 5000.
    const QByteArray data(5000, 'z');
    Devices.put(QStringLiteral("Cam/Card/big.bin"), data, kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/short.bin"), "abc", kDeviceTime);
    Devices.settings(QStringLiteral("Cam"), "[Faults]\nCard/big.bin=size 4\nCard/short.bin=size 100\n");
    struct TCase {
        bool Compress;
        bool Zip;
        const char* Big;
        TWritten Kind;
    };
    const TCase cases[] = {
        { false, false, "big.bin", TWritten::Plain },
        { true, true, "big.bin.zip", TWritten::ZipDeflated },
        { true, false, "big.bin.gz", TWritten::Gzip },
    };
    TDeviceCore& core = Start();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    SetNoCompTypes(core.AktNoComp, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Big);
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.Compress = c.Compress;
        core.CompressAsZip = c.Zip;
        core.ClearMemo();
        core.RunBackup();
        ExpectPeersRead(Dest() + QStringLiteral("/Card/") + QString::fromLatin1(c.Big), c.Kind, data,
            QStringLiteral("big.bin"));
        // Fewer bytes than said: an error, and no copy.
        EXPECT_EQ(core.ErrorCount, 1) << core.Memo.join(u'\n').toStdString();
        EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
        EXPECT_EQ(AllEntries(Dest() + QStringLiteral("/Card")).size(), 1);
    }
    // A stored zip entry takes the whole stream too.
    SetNoCompTypes(core.AktNoComp, { QStringLiteral("bin") });
    QDir(Dest()).removeRecursively();
    core.Compress = true;
    core.CompressAsZip = true;
    core.RunBackup();
    ExpectPeersRead(
        Dest() + QStringLiteral("/Card/big.bin.zip"), TWritten::ZipStored, data, QStringLiteral("big.bin"));
}

// The destinations that fold case: the simulation, and a real exFAT stick
// where one can be mounted (Why says why not).
struct TFoldingMedium {
    const char* What;
    std::unique_ptr<TCaseFoldingScope> Simulation;
    std::unique_ptr<TStickMount> Stick;
};

std::vector<TFoldingMedium> FoldingMedia(QString& Why)
{
    std::vector<TFoldingMedium> media;
    media.push_back({ "simulated", std::make_unique<TCaseFoldingScope>(), nullptr });
    auto stick = std::make_unique<TStickMount>();
    Why = stick->Why();
    if (stick->Mounted())
        media.push_back({ "exFAT through FUSE", nullptr, std::move(stick) });
    return media;
}

TEST_F(DeviceCoreTest, CaseTwinsAndTimesOnACaseFoldingDestination)
{
    // A FAT or exFAT stick: "IMG3.JPG" and "img3.jpg" of one device folder
    // are one name there, and the stick has neither files without a name,
    // nor the no-replace rename, nor hard links. With every overwrite rule
    // the first keeps its copy and the second is an error line (never
    // "Updated" over the first nor "Skipped" as an older copy), and a
    // second run does the same. The copies keep the device's times, so the
    // "older" rule copies a file the device changed later.
    const int pairs = 10;
    for (int i = 0; i < pairs; ++i) {
        Devices.put(
            QStringLiteral("Cam/Card/IMG%1.JPG").arg(i), "upper " + QByteArray::number(i), kDeviceTime);
        Devices.put(
            QStringLiteral("Cam/Card/img%1.jpg").arg(i), "lower " + QByteArray::number(i), kDeviceTime + 61);
    }
    // other.txt has a time the stick cannot keep to the nanosecond: the
    // copy's time cut to the stick's precision is not an older one.
    const auto putOther = [&] {
        const QString other = Devices.file(QStringLiteral("Cam/Card/other.txt"));
        const timespec t[2] = { { kDeviceTime + 1, 500000000 }, { kDeviceTime + 1, 500000000 } };
        return WriteFileBytes(other, "other")
            && ::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), t, 0) == 0;
    };
    ASSERT_TRUE(putOther());
    TDeviceCore& core = Start();
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    QStringList upper;
    for (int i = 0; i < pairs; ++i)
        upper << QStringLiteral("IMG%1.JPG").arg(i);
    upper << QStringLiteral("other.txt");
    upper.sort();
    for (TFoldingMedium& medium : media) {
        const std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest = medium.Stick ? medium.Stick->File(QStringLiteral("backup")) : Dest();
        for (const TOverwriteRule rule : { owOlder, owAll, owNone }) {
            SCOPED_TRACE(std::string(medium.What) + ", rule " + std::to_string(int(rule)));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            ASSERT_TRUE(putOther());
            core.DestDir = dest;
            core.Overwrite = rule;
            core.SelectedFolders.clear();
            SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(run);
                core.ClearMemo();
                core.RunBackup();
                const QString memo = core.Memo.join(u'\n');
                EXPECT_EQ(core.ErrorCount, pairs) << memo.toStdString();
                EXPECT_FALSE(memo.contains(QStringLiteral(": img"))) << memo.toStdString();
                EXPECT_TRUE(memo.contains(QStringLiteral("img3.jpg\" (img3.jpg)"))) << memo.toStdString();
                const bool copies = run == 0 || rule == owAll;
                for (const QString& name : { QStringLiteral("IMG3.JPG"), QStringLiteral("other.txt") }) {
                    const QString line = copies
                        ? QStringLiteral("+ ") + (run ? "Updated" : "Copied") + ": " + name
                        : QStringLiteral("- Skipped: ") + name;
                    EXPECT_TRUE(memo.contains(line)) << line.toStdString() << "\n" << memo.toStdString();
                }
                EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card")), upper);
                for (int i = 0; i < pairs; ++i) {
                    const QString copy = dest + QStringLiteral("/Card/IMG%1.JPG").arg(i);
                    EXPECT_EQ(ReadFileBytes(copy), "upper " + QByteArray::number(i));
                    EXPECT_EQ(mtimeOf(copy), kDeviceTime);
                }
                EXPECT_EQ(mtimeOf(dest + QStringLiteral("/Card/other.txt")), kDeviceTime + 1);
            }
            if (rule == owOlder) {
                // Changed on the device after the copy (and before now).
                Devices.put(QStringLiteral("Cam/Card/other.txt"), "changed", kDeviceTime + 3601);
                core.SelectedFolders.clear();
                SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
                core.ClearMemo();
                core.RunBackup();
                EXPECT_TRUE(core.Memo.contains(QStringLiteral("    + Updated: other.txt")))
                    << core.Memo.join(u'\n').toStdString();
                EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Card/other.txt")), QByteArray("changed"));
            }
        }
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

TEST_F(DeviceCoreTest, CaseTwinsAreFoundAfterAFirstNameWithLettersTheMediumMayNotPair)
{
    // The device folder's first file has a long s, which Qt pairs with "S"
    // and the stick's table of upper-case letters may not: IMG1.JPG and
    // img1.jpg after it are still one name there.
    const QString first = QStringLiteral("0\u017f.txt");
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/") + first, "first", kDeviceTime));
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/IMG1.JPG"), "upper", kDeviceTime));
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/img1.jpg"), "lower", kDeviceTime));
    TDeviceCore& core = Start();
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    for (TFoldingMedium& medium : media) {
        SCOPED_TRACE(medium.What);
        const std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest = medium.Stick ? medium.Stick->File(QStringLiteral("backup")) : Dest();
        ASSERT_TRUE(QDir(dest).removeRecursively());
        core.DestDir = dest;
        core.Overwrite = owAll;
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
        EXPECT_TRUE(memo.contains(QStringLiteral("img1.jpg\" (img1.jpg)"))) << memo.toStdString();
        EXPECT_EQ(
            AllEntries(dest + QStringLiteral("/Card")), (QStringList { first, QStringLiteral("IMG1.JPG") }));
        EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Card/IMG1.JPG")), QByteArray("upper"));
    }
    if (media.size() < 2)
        GTEST_SKIP() << "tested on the simulation only: " << noStick.toStdString();
}

// A file of a device folder for the runs below: its path, bytes and time.
struct TDeviceFile {
    const char* Path;
    const char* Data;
    qint64 Time;
};

// The media that fold case for the runs below: the simulation and real
// exFAT and FAT32 sticks where they can be mounted (Why says why not).
std::vector<TFoldingMedium> EveryFoldingMedium(QString& Why)
{
    std::vector<TFoldingMedium> media = FoldingMedia(Why);
    auto fat = std::make_unique<TStickMount>(TStickFs::Fat32);
    if (fat->Mounted())
        media.push_back({ "FAT32 through FUSE", nullptr, std::move(fat) });
    else
        Why = fat->Why();
    return media;
}

TEST_F(DeviceCoreTest, ACaseTwinFromAnEarlierRunIsNeverTakenForTheCopy)
{
    // What a stick that folds case holds from an earlier run under another
    // spelling is the copy of another file (two cameras that number their
    // pictures in other letter case): it keeps its bytes, and the file of
    // the new spelling is an error line naming it, whatever the rule;
    // never "Updated" over the other's copy, never "Skipped" as if it had
    // one. The same for folders, and for two spellings in one run.
    const qint64 t = kDeviceTime;
    struct TCase {
        const char* What;
        std::vector<TDeviceFile> Run1;
        std::vector<TDeviceFile> Run2;
        // The entries of the stick's Card after run 2 (sorted), and the
        // copy whose bytes are those of run 1.
        QStringList Left;
        const char* Kept;
        // What the error line names: the device file refused.
        const char* Refused;
    };
    const TCase cases[] = {
        { "only IMG.JPG, dated later", { { "img.jpg", "first", t } }, { { "IMG.JPG", "second", t + 3600 } },
            { QStringLiteral("img.jpg") }, "img.jpg", "/Card/IMG.JPG\" (IMG.JPG)" },
        { "only IMG.JPG, dated earlier", { { "img.jpg", "first", t } }, { { "IMG.JPG", "second", t - 3600 } },
            { QStringLiteral("img.jpg") }, "img.jpg", "/Card/IMG.JPG\" (IMG.JPG)" },
        { "both on the device", { { "img.jpg", "first", t } },
            { { "IMG.JPG", "second", t + 3600 }, { "img.jpg", "first", t } }, { QStringLiteral("img.jpg") },
            "img.jpg", "/Card/IMG.JPG\" (IMG.JPG)" },
        { "a folder dcim, then DCIM", { { "dcim/a.jpg", "first", t } },
            { { "DCIM/a.jpg", "second", t + 3600 } }, { QStringLiteral("dcim") }, "dcim/a.jpg",
            "/Card/DCIM/a.jpg\"" },
    };
    QString noStick;
    std::vector<TFoldingMedium> media = EveryFoldingMedium(noStick);
    ASSERT_TRUE(Devices.dir(QStringLiteral("Cam/Card")));
    TDeviceCore& core = Start();
    const auto putDevice = [&](const std::vector<TDeviceFile>& Files) {
        ASSERT_TRUE(QDir(Devices.file(QStringLiteral("Cam/Card"))).removeRecursively());
        for (const TDeviceFile& f : Files)
            ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/") + QString::fromUtf8(f.Path), f.Data, f.Time));
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    };
    for (TFoldingMedium& medium : media) {
        const std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest = medium.Stick ? medium.Stick->File(QStringLiteral("backup")) : Dest();
        core.DestDir = dest;
        for (const TCase& c : cases) {
            for (const TOverwriteRule rule : { owAll, owOlder, owNone }) {
                SCOPED_TRACE(
                    std::string(medium.What) + ", " + c.What + ", rule " + std::to_string(int(rule)));
                ASSERT_TRUE(QDir(dest).removeRecursively());
                core.Overwrite = rule;
                putDevice(c.Run1);
                core.ClearMemo();
                core.RunBackup();
                ASSERT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
                putDevice(c.Run2);
                core.ClearMemo();
                core.RunBackup();
                const QString memo = core.Memo.join(u'\n');
                EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
                EXPECT_TRUE(memo.contains(QString::fromUtf8(c.Refused))) << memo.toStdString();
                // Only run 1's file is copied, updated or skipped again.
                for (const QString& line : core.Memo) {
                    const QString l = line.trimmed();
                    if (l.startsWith(QLatin1String("+ ")) || l.startsWith(QLatin1String("- "))) {
                        EXPECT_TRUE(l.endsWith(QLatin1String(": img.jpg"))) << memo.toStdString();
                    }
                }
                EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card")), c.Left);
                const QString kept = dest + QStringLiteral("/Card/") + QString::fromUtf8(c.Kept);
                EXPECT_EQ(ReadFileBytes(kept), QByteArray("first"));
                EXPECT_EQ(mtimeOf(kept), t);
            }
        }
        // Two spellings of one folder in one run: the second one's files
        // never go into the first one's copy.
        SCOPED_TRACE(medium.What);
        ASSERT_TRUE(QDir(dest).removeRecursively());
        core.Overwrite = owOlder;
        putDevice({ { "Sub/a.txt", "a", t }, { "sub/b.txt", "b", t } });
        for (int run = 0; run < 2; ++run) {
            core.ClearMemo();
            core.RunBackup();
            const QString memo = core.Memo.join(u'\n');
            EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
            const QStringList folders = AllEntries(dest + QStringLiteral("/Card"));
            ASSERT_EQ(folders.size(), 1) << folders.join(u',').toStdString();
            EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card/") + folders[0]),
                QStringList {
                    folders[0] == QLatin1String("Sub") ? QStringLiteral("a.txt") : QStringLiteral("b.txt") });
        }
    }
    if (media.size() < 3)
        GTEST_SKIP() << "tested without every stick: " << noStick.toStdString();
}

TEST_F(DeviceCoreTest, AFileThatAppearsAtTheTargetWhileTheCopyRunsIsKept)
{
    // Another program writes its own file at a copy's name after the
    // overwrite rule looked there: while the copy is written (a large file,
    // named at once) or while it waits in the batch for its name (a small
    // one, with the next file). Whatever the rule, that file stays and the
    // copy is an error line; the run ends with errors.
    const QByteArray big(9 * 1024 * 1024, 'v');
    ASSERT_GE(big.size(), SafeFile::TCommitBatch::LargeFile);
    Devices.put(QStringLiteral("Cam/Card/big.mov"), big, kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/small.jpg"), "device jpeg", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/zz.txt"), "last", kDeviceTime);
    enum TWhen { wWhileWritten, wWhileWaiting };
    struct TCase {
        TOverwriteRule Rule;
        const char* Name;
        // The time of a copy there before the run (older than the device's);
        // 0: none.
        qint64 Before;
        TWhen When;
    };
    const TCase cases[] = {
        { owNone, "big.mov", 0, wWhileWritten },
        { owOlder, "big.mov", 0, wWhileWritten },
        { owOlder, "big.mov", kDeviceTime - 3600, wWhileWritten },
        { owAll, "big.mov", kDeviceTime - 3600, wWhileWritten },
        { owNone, "small.jpg", 0, wWhileWaiting },
        { owOlder, "small.jpg", kDeviceTime - 3600, wWhileWaiting },
        { owAll, "small.jpg", 0, wWhileWaiting },
    };
    QString noStick;
    std::vector<TFoldingMedium> media = FoldingMedia(noStick);
    media.insert(media.begin(), TFoldingMedium { "local disk", nullptr, nullptr });
    TDeviceCore& core = Start();
    for (TFoldingMedium& medium : media) {
        const std::unique_ptr<TCaseFoldingScope> simulation = std::move(medium.Simulation);
        const QString dest = medium.Stick ? medium.Stick->File(QStringLiteral("backup")) : Dest();
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(medium.What) + ", rule " + std::to_string(int(c.Rule)) + ", " + c.Name
                + (c.Before ? ", an older copy before" : ""));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            const QString name = QString::fromLatin1(c.Name);
            const QString target = dest + QStringLiteral("/Card/") + name;
            if (c.Before) {
                ASSERT_TRUE(QDir().mkpath(dest + QStringLiteral("/Card")));
                ASSERT_TRUE(WriteFileBytes(target, "older copy"));
                const timespec t[2] = { { c.Before, 0 }, { c.Before, 0 } };
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), t, 0), 0);
            }
            core.DestDir = dest;
            core.Overwrite = c.Rule;
            core.SelectedFolders.clear();
            SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
            // The run serves the windows before each file, after the rule
            // looked at it: the file itself, or the one after it.
            const QStringList order { QStringLiteral("big.mov"), QStringLiteral("small.jpg"),
                QStringLiteral("zz.txt") };
            int calls = 0;
            const int at = order.indexOf(name) + (c.When == wWhileWaiting ? 1 : 0);
            // Held until the other file is there: the copy then still waits
            // for its name, however fast the flush would have been.
            TFlushHoldScope hold;
            Host.OnMessages = [&] {
                if (calls++ == at) {
                    WriteFileBytes(target, "another program's file");
                    hold.Release();
                }
            };
            core.ClearMemo();
            core.RunBackup();
            Host.OnMessages = nullptr;
            const QString memo = core.Memo.join(u'\n');
            EXPECT_EQ(ReadFileBytes(target), QByteArray("another program's file")) << memo.toStdString();
            EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
            EXPECT_TRUE(memo.contains(QStringLiteral("File exists"))) << memo.toStdString();
            EXPECT_FALSE(memo.contains(QStringLiteral(": ") + name + u'\n')) << memo.toStdString();
            EXPECT_TRUE(memo.endsWith(QStringLiteral("  2 files copied"))) << memo.toStdString();
            EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card")).size(), 3) << memo.toStdString();
        }
    }
    if (media.size() < 3)
        GTEST_SKIP() << "not tested on a stick: " << noStick.toStdString();
}

TEST_F(DeviceCoreTest, CaseTwinsWithLettersBeyondAsciiNeverReplaceEachOther)
{
    // "\u00c9t\u00e9.jpg" and "\u00e9t\u00e9.jpg", "\u00c4" and "\u00e4",
    // "\u03a3" and "\u03c3" are one name on an exFAT stick: the first of
    // each pair keeps its copy and the second is an error line, right after
    // the first and with some hundred files between (the first then waits
    // for its name, or has it already).
    const QStringList upper { QStringLiteral("\u00c4.jpg"), QStringLiteral("\u00c9t\u00e9.jpg"),
        QStringLiteral("\u03a3.jpg") };
    const QStringList lower { QStringLiteral("\u00e4.jpg"), QStringLiteral("\u00e9t\u00e9.jpg"),
        QStringLiteral("\u03c3.jpg") };
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const QString dest = stick.File(QStringLiteral("backup"));
    const int spans[] = { 0, 300 };
    for (const int between : spans) {
        const QString device = QStringLiteral("Cam%1").arg(between);
        for (int i = 0; i < upper.size(); ++i) {
            Devices.put(
                device + QStringLiteral("/Card/") + upper[i], "upper " + QByteArray::number(i), kDeviceTime);
            Devices.put(
                device + QStringLiteral("/Card/") + lower[i], "lower " + QByteArray::number(i), kDeviceTime);
        }
        // "\u00d6" sorts between "\u00c9" and "\u00e4" on the device.
        for (int i = 0; i < between; ++i)
            Devices.put(device + QStringLiteral("/Card/\u00d6%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                "filler", kDeviceTime);
    }
    TDeviceCore& core = Start();
    for (const int between : spans) {
        SCOPED_TRACE(between);
        const QString device = QStringLiteral("Cam%1").arg(between);
        for (const TOverwriteRule rule : { owOlder, owAll, owNone }) {
            SCOPED_TRACE(int(rule));
            ASSERT_TRUE(QDir(dest).removeRecursively());
            core.DestDir = dest;
            core.Overwrite = rule;
            core.SelectedFolders.clear();
            SelectFolders(device, { QStringLiteral("Card") });
            core.ClearMemo();
            core.RunBackup();
            const QString memo = core.Memo.join(u'\n');
            EXPECT_EQ(core.ErrorCount, upper.size()) << memo.toStdString();
            EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card")).size(), upper.size() + between);
            for (int i = 0; i < upper.size(); ++i) {
                EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Card/") + upper[i]),
                    "upper " + QByteArray::number(i));
                EXPECT_TRUE(memo.contains(QStringLiteral("+ Copied: ") + upper[i])) << memo.toStdString();
                EXPECT_FALSE(memo.contains(QStringLiteral(": ") + lower[i] + u'\n')) << memo.toStdString();
            }
            EXPECT_TRUE(memo.endsWith(QStringLiteral("  %1 files copied").arg(upper.size() + between)))
                << memo.toStdString();
        }
    }
}

// While the object lives, the calling thread (the one that lists the
// device) lacks the rights that let root into every folder: it meets
// permissions as an ordinary account does. Nothing to do for one.
class TOrdinaryRights {
public:
    TOrdinaryRights()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct h { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (::syscall(SYS_capget, &h, FOld) != 0)
            return;
        __user_cap_data_struct d[2];
        std::memcpy(d, FOld, sizeof d);
        for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            d[cap / 32].effective &= ~(1u << (cap % 32));
        FActive = ::syscall(SYS_capset, &h, d) == 0;
    }
    ~TOrdinaryRights()
    {
        __user_cap_header_struct h { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (FActive)
            ::syscall(SYS_capset, &h, FOld);
    }
    bool Ok() const { return ::geteuid() != 0 || FActive; }
    TOrdinaryRights(const TOrdinaryRights&) = delete;
    TOrdinaryRights& operator=(const TOrdinaryRights&) = delete;

private:
    __user_cap_data_struct FOld[2] {};
    bool FActive = false;
};

TEST_F(DeviceCoreTest, FilesTheDeviceListsButWillNotShowAreErrorsWithTheirReason)
{
    // A folder of mode 0644: its names can be read, its files not looked
    // at. Each is an error line with the reason, the run's status 1.
    Devices.put(QStringLiteral("Cam/Card/Locked/a.txt"), "a", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/Locked/b.txt"), "b", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/c.txt"), "c", kDeviceTime);
    const QString locked = Devices.file(QStringLiteral("Cam/Card/Locked"));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0644), 0);
    struct TOpenAgain {
        QByteArray Path;
        ~TOpenAgain() { ::chmod(Path.constData(), 0755); }
    } openAgain { QFile::encodeName(locked) };
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    {
        const TOrdinaryRights ordinary;
        if (!ordinary.Ok())
            GTEST_SKIP() << "root's rights to every folder could not be set aside";
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
    }
    const QString memo = core.Memo.join(u'\n');
    EXPECT_EQ(core.ErrorCount, 2) << memo.toStdString();
    for (const char* name : { "a.txt", "b.txt" }) {
        // Named as the device has it: the device's file is what failed.
        const QString line = QStringLiteral("  *** ")
            + GetFileErrorText(eaCopy | ekError | errOpen,
                QStringLiteral("Card/Locked/") + QString::fromLatin1(name),
                SystemErrorMessage(HResultFromErrno(EACCES)));
        EXPECT_TRUE(core.Memo.contains(line)) << line.toStdString() << "\n" << memo.toStdString();
    }
    EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
    EXPECT_EQ(ReadFileBytes(Dest() + QStringLiteral("/Card/c.txt")), QByteArray("c"));
}

TEST_F(DeviceCoreTest, ATaskFolderNamesItsOwnFolderBeforeACaseTwin)
{
    Devices.put(QStringLiteral("Cam/S/DCIM/upper.txt"), "upper", kDeviceTime);
    Devices.put(QStringLiteral("Cam/S/dcim/lower.txt"), "lower", kDeviceTime);
    Devices.put(QStringLiteral("Cam/s/only.txt"), "small s", kDeviceTime);
    struct TCase {
        const char* Path;
        const char* Copied;
    };
    // A name of another case only where none is the same.
    const TCase cases[] = {
        { "S/dcim", "S/dcim/lower.txt" },
        { "S/DCIM", "S/DCIM/upper.txt" },
        { "s", "s/only.txt" },
        { "S", "S/DCIM/upper.txt" },
    };
    TDeviceCore& core = Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QString::fromLatin1(c.Path) });
        EXPECT_EQ(core.Device->Content()->GetObject(core.SelectedFolders.front())->Path(),
            QString::fromLatin1(c.Path));
        core.RunBackup();
        EXPECT_TRUE(QFileInfo::exists(Dest() + u'/' + QString::fromLatin1(c.Copied)));
    }
}

TEST_F(DeviceCoreTest, CopiesKeepTheDevicesPermissionsNeverMoreOpen)
{
    struct TCase {
        const char* Name;
        mode_t Mode;
    };
    std::vector<TCase> cases { { "private.txt", 0600 }, { "tool.sh", 0755 }, { "shared.txt", 0666 },
        { "setuid.sh", 04755 }, { "sticky.txt", 01644 }, { "group.txt", 0640 } };
    // Only root reads a file of mode 0000.
    if (::geteuid() == 0)
        cases.push_back({ "none.txt", 0000 });
    for (const auto& c : cases) {
        const QString f = QStringLiteral("Cam/Card/") + QString::fromLatin1(c.Name);
        ASSERT_TRUE(Devices.put(f, "data", kDeviceTime));
        ASSERT_EQ(::chmod(QFile::encodeName(Devices.file(f)).constData(), c.Mode), 0);
    }
    TDeviceCore& core = Start();
    SetNoCompTypes(core.AktNoComp, {});
    // Plain, gzip and zip copies alike.
    for (const auto& [compress, zip, suffix] : { std::tuple { false, false, "" },
             std::tuple { true, false, ".gz" }, std::tuple { true, true, ".zip" } }) {
        SCOPED_TRACE(suffix);
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.Compress = compress;
        core.CompressAsZip = zip;
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
        for (const auto& c : cases) {
            struct stat st { };
            const QString copy = Dest() + QStringLiteral("/Card/") + QString::fromLatin1(c.Name)
                + QString::fromLatin1(suffix);
            ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0) << c.Name;
            EXPECT_EQ(st.st_mode & 07777, c.Mode & 0777 & ~SafeFile::ProcessUmask()) << c.Name;
        }
    }
}

TEST_F(DeviceCoreTest, TimesInTheHourTheClockTurnsBackAreKeptExactly)
{
    // The tests run in Europe/Berlin: 2024-10-27 00:30Z and 01:30Z are both
    // 02:30 local. The copies keep each time to the nanosecond, and a
    // second run skips them.
    struct TCase {
        const char* Name;
        timespec Time;
    };
    const TCase cases[] = {
        { "first.txt", { 1729989000, 123456789 } },
        { "second.txt", { 1729992600, 500000000 } },
    };
    for (const auto& c : cases) {
        const QString f = Devices.file(QStringLiteral("Cam/Card/") + QString::fromLatin1(c.Name));
        ASSERT_TRUE(WriteFileBytes(f, c.Name));
        const timespec t[2] = { c.Time, c.Time };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), t, 0), 0);
    }
    TDeviceCore& core = Start();
    for (const bool compress : { false, true }) {
        SCOPED_TRACE(compress);
        QDir(Dest()).removeRecursively();
        core.DestDir = Dest();
        core.Compress = compress;
        core.Overwrite = owOlder;
        SetNoCompTypes(core.AktNoComp, {});
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        for (int run = 0; run < 2; ++run) {
            core.ClearMemo();
            core.RunBackup();
            EXPECT_EQ(
                core.Memo.filter(run ? QStringLiteral("- Skipped") : QStringLiteral("+ Copied")).size(), 2)
                << core.Memo.join(u'\n').toStdString();
            for (const auto& c : cases) {
                struct stat st { };
                const QString copy = Dest() + QStringLiteral("/Card/") + QString::fromLatin1(c.Name)
                    + (compress ? QStringLiteral(".gz") : QString());
                ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
                EXPECT_EQ(st.st_mtim.tv_sec, c.Time.tv_sec) << c.Name;
                EXPECT_EQ(st.st_mtim.tv_nsec, c.Time.tv_nsec) << c.Name;
            }
        }
    }
}

TEST_F(DeviceCoreTest, AFolderChosenWithItsSubfolderCopiesEachFileOnce)
{
    MakePhone();
    // What is neither file nor folder is skipped with a line.
    ASSERT_TRUE(Devices.fifo(QStringLiteral("Phone/Internal storage/DCIM/pipe")));
    ASSERT_TRUE(
        Devices.link(QStringLiteral("/etc/hostname"), QStringLiteral("Phone/Internal storage/DCIM/lnk")));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Phone"),
        { QStringLiteral("Internal storage/DCIM/Camera"), QStringLiteral("Internal storage/DCIM"),
            QStringLiteral("Internal storage/DCIM/Camera"), QStringLiteral("SD card/Notes"),
            QStringLiteral("SD card") });
    // The device itself takes in no storage: SD card is still copied.
    core.SelectedFolders.insert(core.SelectedFolders.begin(), 0);
    core.ClearMemo();
    core.RunBackup();
    const QString memo = core.Memo.join(u'\n');
    EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
    EXPECT_EQ(core.Memo.filter(QStringLiteral("+ Copied")).size(), 4) << memo.toStdString();
    EXPECT_EQ(core.Memo.filter(QStringLiteral("Subdirectory: Internal storage/DCIM/Camera")).size(), 1);
    // The storages below the chosen device are no such thing.
    EXPECT_EQ(core.Memo.filter(QStringLiteral("- Skipped")).size(), 2) << memo.toStdString();
    for (const char* name : { "lnk", "pipe" })
        EXPECT_TRUE(core.Memo.contains(QStringLiteral("    - Skipped: ") + QString::fromLatin1(name)
            + QStringLiteral(" (neither a file nor a folder)")))
            << name << "\n"
            << memo.toStdString();
    const QString dcim = Dest() + QStringLiteral("/Internal storage/DCIM");
    EXPECT_EQ(AllEntries(dcim), (QStringList { QStringLiteral("Camera"), QStringLiteral("top.txt") }));
    EXPECT_EQ(ReadFileBytes(dcim + QStringLiteral("/Camera/img1.jpg")), QByteArray("jpeg data"));
}

TEST_F(DeviceCoreTest, AnEmptyFileLeftByAKillIsNoCopyOfAFileWithBytes)
{
    // A run killed on a stick (no files without a name there) may leave an
    // empty file under the real name, dated at the kill: planted here as
    // the kill leaves it. The "older" rule replaces it; "never" says it is
    // not a copy and leaves it; an empty device file's empty copy is one.
    Devices.put(QStringLiteral("Cam/Card/f.bin"), QByteArray(3000, 'f'), kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/empty.txt"), QByteArray(), kDeviceTime);
    std::vector<std::unique_ptr<TStickMount>> sticks;
    QStringList dests { Dest() };
    QString noStick;
    for (const TStickFs fs : { TStickFs::Fat32, TStickFs::Exfat }) {
        auto stick = std::make_unique<TStickMount>(fs);
        if (stick->Mounted())
            dests << stick->File(QStringLiteral("backup"));
        else
            noStick = stick->Why();
        sticks.push_back(std::move(stick));
    }
    TDeviceCore& core = Start();
    SetNoCompTypes(core.AktNoComp, {});
    for (const QString& dest : dests) {
        for (const bool compress : { false, true }) {
            SCOPED_TRACE(dest.toStdString() + (compress ? " gzip" : " plain"));
            const QString suffix = compress ? QStringLiteral(".gz") : QString();
            const QString card = dest + QStringLiteral("/Card/");
            const auto plantLeftovers = [&] {
                ASSERT_TRUE(QDir(dest).removeRecursively());
                ASSERT_TRUE(QDir().mkpath(card));
                for (const QString& name : { QStringLiteral("f.bin"), QStringLiteral("empty.txt") })
                    ASSERT_TRUE(WriteFileBytes(card + name + suffix, QByteArray()));
            };
            plantLeftovers();
            core.DestDir = dest;
            core.Compress = compress;
            core.Overwrite = owOlder;
            core.SelectedFolders.clear();
            SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
            core.ClearMemo();
            core.RunBackup();
            QString memo = core.Memo.join(u'\n');
            EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
            EXPECT_TRUE(core.Memo.contains(QStringLiteral("    + Updated: f.bin"))) << memo.toStdString();
            // Packed, even an empty file's copy is more than nothing.
            EXPECT_TRUE(core.Memo.contains(compress ? QStringLiteral("    + Updated: empty.txt")
                                                    : QStringLiteral("    - Skipped: empty.txt")))
                << memo.toStdString();
            EXPECT_GT(QFileInfo(card + QStringLiteral("f.bin") + suffix).size(), 0);
            if (!compress) {
                EXPECT_EQ(ReadFileBytes(card + QStringLiteral("f.bin")), QByteArray(3000, 'f'));
            }

            plantLeftovers();
            core.Overwrite = owNone;
            core.ClearMemo();
            core.RunBackup();
            memo = core.Memo.join(u'\n');
            EXPECT_EQ(core.ErrorCount, compress ? 2 : 1) << memo.toStdString();
            EXPECT_EQ(core.Memo.filter(QStringLiteral("f.bin")).size(), 1) << memo.toStdString();
            EXPECT_FALSE(memo.contains(QStringLiteral("Skipped: f.bin"))) << memo.toStdString();
            // Nothing is lost: the leftover stays for the user to look at.
            EXPECT_EQ(QFileInfo(card + QStringLiteral("f.bin") + suffix).size(), 0);
        }
    }
    if (dests.size() < 3)
        GTEST_SKIP() << "tested without every stick: " << noStick.toStdString();
}

TEST_F(DeviceCoreTest, ATimeTheStickCannotHoldIsSaidOnce)
{
    // 1975: FAT and exFAT hold 1980 to 2107. The copy is complete and
    // counts; one error line says its time is not the device's.
    Devices.put(QStringLiteral("Cam/Card/old.txt"), "old", 157766400);
    QString noStick;
    int tried = 0;
    for (const TStickFs fs : { TStickFs::Fat32, TStickFs::Exfat }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            noStick = stick.Why();
            continue;
        }
        SCOPED_TRACE(stick.What());
        ++tried;
        TDeviceCore& core = Start();
        core.DestDir = stick.File(QStringLiteral("backup"));
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.Memo.filter(GetFileErrorText(ekWarning | errSetTime)).size(), 1) << memo.toStdString();
        EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
        EXPECT_EQ(core.Memo.last(), QStringLiteral("  1 file copied"));
    }
    if (tried == 0)
        GTEST_SKIP() << "no stick to test on: " << noStick.toStdString();
}

TEST_F(DeviceCoreTest, ASparseFileKeepsItsHoles)
{
    // 4 KiB of data, a hole to 8 MiB, 4 KiB more, a hole to 16 MiB.
    const QString f = Devices.file(QStringLiteral("Cam/Card/disk.img"));
    ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/disk.img"), QByteArray(4096, 'a')));
    {
        const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray b(4096, 'b');
        EXPECT_EQ(::pwrite(fd, b.constData(), std::size_t(b.size()), 8 << 20), b.size());
        EXPECT_EQ(::ftruncate(fd, 16 << 20), 0);
        ::close(fd);
    }
    struct stat src { };
    ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &src), 0);
    if (src.st_blocks * 512 >= (1 << 20))
        GTEST_SKIP() << "the test folder's file system keeps no holes";
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    core.RunBackup();
    EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
    const QString copy = Dest() + QStringLiteral("/Card/disk.img");
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(f));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_size, 16 << 20);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

// Dates the file Path on a fusefat stick Time (Unix seconds) as the stick
// shows it in the zone its driver runs in: the driver shifts a time it is
// given by the zone's offset, so it is given once more, shifted back.
void dateOnFatStick(const QString& Path, qint64 Time)
{
    for (qint64 given = Time, i = 0; i < 2 && mtimeOf(Path) != Time; ++i) {
        const timespec t[2] = { { time_t(given), 0 }, { time_t(given), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), t, 0), 0);
        given += Time - mtimeOf(Path);
    }
    ASSERT_EQ(mtimeOf(Path), Time) << Path.toStdString();
}

TEST_F(DeviceCoreTest, OnAStickWhoseFoldersCannotBeListedAFoundNameIsNoProofOfACopy)
{
    // exFAT mounted with dmask=0444: its folders may be written and passed
    // but not listed (as shares with traverse rights only). Run 1 copies
    // img.jpg; run 2's device holds IMG.JPG, a day newer, which the stick
    // finds at img.jpg's copy. Which spelling that entry has only a listing
    // would tell: under "Only older" and "Never" the file is an error line
    // that says why, never "Updated" over the other's copy nor "Skipped",
    // and img.jpg's copy keeps its bytes.
    TStickMount stick(TStickFs::Exfat, QStringLiteral("dmask=0444"));
    LV_SKIP_WITHOUT_STICK(stick);
    const QString dest = stick.File(QStringLiteral("backup"));
    ASSERT_TRUE(Devices.dir(QStringLiteral("Cam/Card")));
    TDeviceCore& core = Start();
    core.DestDir = dest;
    const auto run = [&](const char* Name, const QByteArray& Data, qint64 Time) {
        ASSERT_TRUE(QDir(Devices.file(QStringLiteral("Cam/Card"))).removeRecursively());
        ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/") + QLatin1String(Name), Data, Time));
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        const TOrdinaryRights ordinary;
        core.ClearMemo();
        core.RunBackup();
    };
    if (!TOrdinaryRights().Ok())
        GTEST_SKIP() << "root's rights to every folder could not be set aside";
    for (const TOverwriteRule rule : { owOlder, owNone }) {
        SCOPED_TRACE(int(rule));
        ASSERT_TRUE(QDir(dest).removeRecursively());
        core.Overwrite = rule;
        run("img.jpg", "first", kDeviceTime);
        ASSERT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
        ASSERT_EQ(copyLines(core), QStringList { QStringLiteral("+ Copied: img.jpg") });
        run("IMG.JPG", "second", kDeviceTime + 86400);
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.ErrorCount, 1) << memo.toStdString();
        EXPECT_EQ(copyLines(core), QStringList()) << memo.toStdString();
        EXPECT_TRUE(
            memo.contains(QStringLiteral("/backup/Card/IMG.JPG\" (")) && memo.contains("cannot be listed"))
            << memo.toStdString();
        EXPECT_EQ(AllEntries(dest + QStringLiteral("/Card")), QStringList { QStringLiteral("img.jpg") });
        EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Card/img.jpg")), QByteArray("first"));
        EXPECT_EQ(mtimeOf(dest + QStringLiteral("/Card/img.jpg")), kDeviceTime);
    }
}

TEST_F(DeviceCoreTest, OddSecondsOnAFatStickInAnotherZoneAreNeverDatedLater)
{
    // fusefat in Berlin keeps local time and two seconds: a device file of
    // an odd second gets a copy of the second before, never the one after.
    // Seen in Chicago every copy is seven hours off and of unknown age:
    // odd and even ones alike are copied again; a same-size change an hour
    // later is then copied for both.
    TStickMount stick(TStickFs::Fat32);
    LV_SKIP_WITHOUT_STICK(stick);
    ASSERT_EQ(stick.Remount(QStringLiteral("Europe/Berlin")), QString());
    const QStringList names { QStringLiteral("even.txt"), QStringLiteral("odd.txt") };
    const auto put = [&](const QByteArray& Data, qint64 Time) {
        ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/even.txt"), Data, Time));
        ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Card/odd.txt"), Data, Time + 1));
    };
    put("v1", kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = stick.File(QStringLiteral("backup"));
    core.Overwrite = owOlder;
    const auto run = [&] {
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
        return copyLines(core);
    };
    const QString card = stick.File(QStringLiteral("backup/Card/"));
    run();
    for (const QString& n : names)
        EXPECT_EQ(mtimeOf(card + n), kDeviceTime) << n.toStdString();
    ASSERT_EQ(stick.Remount(QStringLiteral("America/Chicago")), QString());
    EXPECT_EQ(
        run(), (QStringList { QStringLiteral("+ Updated: even.txt"), QStringLiteral("+ Updated: odd.txt") }));
    for (const QString& n : names)
        EXPECT_EQ(mtimeOf(card + n), kDeviceTime) << n.toStdString();
    EXPECT_EQ(
        run(), (QStringList { QStringLiteral("- Skipped: even.txt"), QStringLiteral("- Skipped: odd.txt") }));
    put("v2", kDeviceTime + 3600);
    EXPECT_EQ(
        run(), (QStringList { QStringLiteral("+ Updated: even.txt"), QStringLiteral("+ Updated: odd.txt") }));
    for (const QString& n : names)
        EXPECT_EQ(ReadFileBytes(card + n), QByteArray("v2")) << n.toStdString();
}

TEST_F(DeviceCoreTest, AFatDeviceReadInAnotherZoneKeepsTheOlderRuleOnALocalDisk)
{
    // The device's own files lie on FAT (a card written in Berlin) and the
    // copies on a local disk. Read in Helsinki the device's times are an
    // hour earlier: p.txt, grown 40 minutes after its copy, looks older
    // than the copy and is copied all the same (its size differs); q.txt,
    // unchanged, is an hour off and of unknown age, and copied again. In
    // that zone the next run copies nothing.
    TStickMount stick(TStickFs::Fat32);
    LV_SKIP_WITHOUT_STICK(stick);
    ASSERT_EQ(stick.Remount(QStringLiteral("Europe/Berlin")), QString());
    const ScopedEnv deviceFolder("LV_DEVICE_FOLDER", stick.Path());
    const QString p = stick.File(QStringLiteral("Cam/Card/p.txt"));
    const QString q = stick.File(QStringLiteral("Cam/Card/q.txt"));
    ASSERT_TRUE(QDir().mkpath(stick.File(QStringLiteral("Cam/Card"))));
    ASSERT_TRUE(WriteFileBytes(p, "eighteen bytes....") && WriteFileBytes(q, "q"));
    dateOnFatStick(p, kDeviceTime);
    dateOnFatStick(q, kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.Overwrite = owOlder;
    const auto run = [&] {
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        EXPECT_EQ(core.ErrorCount, 0) << core.Memo.join(u'\n').toStdString();
        return copyLines(core);
    };
    EXPECT_EQ(run(), (QStringList { QStringLiteral("+ Copied: p.txt"), QStringLiteral("+ Copied: q.txt") }));
    ASSERT_TRUE(WriteFileBytes(p, "thirty-four bytes, grown from 18.."));
    dateOnFatStick(p, kDeviceTime + 2400);
    ASSERT_EQ(stick.Remount(QStringLiteral("Europe/Helsinki")), QString());
    ASSERT_EQ(mtimeOf(p), kDeviceTime + 2400 - 3600);
    EXPECT_EQ(
        run(), (QStringList { QStringLiteral("+ Updated: p.txt"), QStringLiteral("+ Updated: q.txt") }));
    EXPECT_EQ(ReadFileBytes(Dest() + QStringLiteral("/Card/p.txt")),
        QByteArray("thirty-four bytes, grown from 18.."));
    EXPECT_EQ(
        run(), (QStringList { QStringLiteral("- Skipped: p.txt"), QStringLiteral("- Skipped: q.txt") }));
}

TEST_F(DeviceCoreTest, AFolderNameLongerThanTheMediumHoldsIsCutAndMarkedAsAFileName)
{
    // An exFAT card holds 255 UTF-16 units: 90 x U+5B57 is 270 bytes, more
    // than a disk's folder holds. The folder's copy gets a name within 255
    // bytes, marked, the same in every run; the file in it is copied, and
    // so is a file of 303 bytes beside it.
    TStickMount stick(TStickFs::Exfat);
    LV_SKIP_WITHOUT_STICK(stick);
    const ScopedEnv deviceFolder("LV_DEVICE_FOLDER", stick.Path());
    const QString folder = QString(90, QChar(0x5B57));
    const QString file = QString(100, QChar(0x5B57)) + QStringLiteral(".jpg");
    ASSERT_TRUE(QDir().mkpath(stick.File(QStringLiteral("Cam/Card/") + folder)));
    ASSERT_TRUE(WriteFileBytes(
        stick.File(QStringLiteral("Cam/Card/") + folder + QStringLiteral("/inner.jpg")), "inner"));
    ASSERT_TRUE(WriteFileBytes(stick.File(QStringLiteral("Cam/Card/") + file), "beside"));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.Overwrite = owOlder;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        EXPECT_EQ(core.ErrorCount, 0) << memo.toStdString();
        const QStringList entries = AllEntries(Dest() + QStringLiteral("/Card"));
        ASSERT_EQ(entries.size(), 2) << entries.join(u',').toStdString();
        for (const QString& e : entries) {
            EXPECT_LE(QFile::encodeName(e).size(), 255) << e.toStdString();
            EXPECT_TRUE(e.contains(QStringLiteral(" ("))) << e.toStdString();
        }
        const QString copied
            = Dest() + QStringLiteral("/Card/") + LocalDeviceName(folder) + QStringLiteral("/inner.jpg");
        EXPECT_EQ(ReadFileBytes(copied), QByteArray("inner")) << memo.toStdString();
        EXPECT_EQ(
            ReadFileBytes(Dest() + QStringLiteral("/Card/") + LocalDeviceName(file)), QByteArray("beside"));
        EXPECT_EQ(copyLines(core).size(), 2) << memo.toStdString();
    }
}

TEST_F(DeviceCoreTest, FailureLinesNameTheSideThatFailedAndWhy)
{
    // What the device would not give names the device's file; what the
    // destination refused names the copy as it is named there (packed
    // ones with their suffix) and says why: a folder that could not be
    // made, and under "Always" a link at a copy's name, which is never
    // replaced (and is no link on the way).
    Devices.put(QStringLiteral("Cam/Card/f.bin"), QByteArray(5000, 'x'), kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/link.txt"), "link's file", kDeviceTime);
    Devices.put(QStringLiteral("Cam/Card/Sub/s.txt"), "in Sub", kDeviceTime);
    Devices.settings(QStringLiteral("Cam"), "[Faults]\nCard/f.bin=read 100\n");
    const QString other = Home.file(QStringLiteral("other.txt"));
    ASSERT_TRUE(WriteFileBytes(other, "other"));
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    core.Overwrite = owAll;
    SetNoCompTypes(core.AktNoComp, {});
    const QString card = Dest() + QStringLiteral("/Card/");
    for (const bool compress : { false, true }) {
        SCOPED_TRACE(compress);
        const QString suffix = compress ? QStringLiteral(".gz") : QString();
        ASSERT_TRUE(QDir(Dest()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(card));
        ASSERT_TRUE(WriteFileBytes(card + QStringLiteral("Sub"), "a file where the folder goes"));
        ASSERT_EQ(::symlink(QFile::encodeName(other).constData(),
                      QFile::encodeName(card + QStringLiteral("link.txt") + suffix).constData()),
            0);
        core.Compress = compress;
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        QStringList errors;
        for (const QString& l : core.Memo)
            if (l.startsWith(QLatin1String("  *** Error")))
                errors << l;
        ASSERT_EQ(errors.size(), 3) << memo.toStdString();
        const auto said = [&](const QString& Text) {
            return std::any_of(
                errors.begin(), errors.end(), [&](const QString& l) { return l.contains(Text); });
        };
        // The device's file, by its path on the device.
        EXPECT_TRUE(said(QStringLiteral(": \"Card/f.bin\" ("))) << memo.toStdString();
        EXPECT_FALSE(memo.contains(card + QStringLiteral("f.bin"))) << memo.toStdString();
        // The folder that could not be made, itself, with the reason.
        const QString dirLine
            = GetFileErrorText(ekError | errCreateDir, card + QStringLiteral("Sub")) + QStringLiteral(" (");
        EXPECT_TRUE(said(dirLine)) << dirLine.toStdString() << "\n" << memo.toStdString();
        // The link at the copy's name, said as what it is.
        EXPECT_TRUE(said(card + QStringLiteral("link.txt") + suffix + QStringLiteral("\" (a symbolic link")))
            << memo.toStdString();
        EXPECT_FALSE(memo.contains(GetFileErrorText(errLinkInPath))) << memo.toStdString();
        EXPECT_TRUE(QFileInfo(card + QStringLiteral("link.txt") + suffix).isSymLink());
        EXPECT_EQ(ReadFileBytes(other), QByteArray("other"));
    }
}

// Body run in a child process (a termination signal there ends no other
// test): its status, 0 when all held.
int InChild(const std::function<int()>& Body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// LvDevices' stop is a termination signal. When the medium slowed down
// while many copies wait for their names (a stick whose cache filled),
// what the batch removes at its bound in time is left out as the files not
// begun are: no error line, the count is the copies there, and the stop's
// own line ends the run.
TEST_F(DeviceCoreTest, CopiesAStopLeavesOutAtItsBoundInTimeAreNoErrors)
{
    const int count = 200;
    for (int i = 0; i < count; ++i)
        Devices.put(QStringLiteral("Cam/Card/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x", kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    const int status = InChild([&] {
        StopSignals::Install();
        core.StopRequested = [] { return StopSignals::Received() != 0; };
        TFlushMethodScope medium(SafeFile::fmEachFile);
        int files = 0;
        Host.OnMessages = [&] {
            if (++files == 100)
                medium.Slow(100);
            else if (files == 110)
                ::raise(SIGTERM);
        };
        core.RunBackup();
        const QStringList there = AllEntries(Dest() + QStringLiteral("/Card"));
        const QString memo = core.Memo.join(u'\n');
        const auto fail = [&](int Check) {
            std::fprintf(stderr, "check %d: %lld there\n%s\n", Check, (long long)there.size(),
                memo.toLocal8Bit().constData());
            return Check;
        };
        if (!core.Memo.filter(QStringLiteral("*** Error")).isEmpty())
            return fail(1);
        if (core.Memo.mid(core.Memo.size() - 2)
            != QStringList { QStringLiteral("  %1 files copied").arg(there.size()),
                QStringLiteral("  *** Terminated by user") })
            return fail(2);
        if (there.size() >= 110 || !there.filter(QStringLiteral(".lvtmp-")).isEmpty())
            return fail(3);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

namespace {

const QString MayBeComplete = QStringLiteral("the file may be complete under its name");

} // namespace

// A copy whose name the medium failed after (its folder's flush on a
// stick): taken back, its line says the error; where taking it back cannot
// reach the medium (a stick pulled out), the name may hold the whole copy,
// and the line says that too.
TEST_F(DeviceCoreTest, ACopyTheFailedMediumMayHoldUnderItsNameIsSaidSo)
{
    Devices.put(QStringLiteral("Cam/Card/a.txt"), "whole", kDeviceTime);
    struct TCase {
        const char* What;
        int TakeBack;
        bool There;
    };
    const TCase cases[] = { { "taken back", 0, false }, { "the medium out of reach", ENOTCONN, true } };
    TDeviceCore& core = Start();
    core.DestDir = Dest();
    const QString copy = Dest() + QStringLiteral("/Card/a.txt");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(QDir(Dest()).removeRecursively());
        TFlushMethodScope medium(SafeFile::fmEachFile);
        SafeFile::FailNextFolderFlush(EIO);
        SafeFile::FailNextTakeBack(c.TakeBack);
        core.SelectedFolders.clear();
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
        core.ClearMemo();
        core.RunBackup();
        const QString memo = core.Memo.join(u'\n');
        const QStringList errors = core.Memo.filter(QStringLiteral("*** Error"));
        ASSERT_EQ(errors.size(), 1) << memo.toStdString();
        EXPECT_TRUE(errors[0].contains(copy)) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(SystemErrorMessage(EIO))) << errors[0].toStdString();
        EXPECT_EQ(errors[0].contains(MayBeComplete), c.There) << errors[0].toStdString();
        EXPECT_TRUE(memo.contains(QStringLiteral("  No files copied"))) << memo.toStdString();
        EXPECT_EQ(ReadFileBytes(copy), c.There ? "whole" : "");
    }
}

// The same on a real stick pulled out after some copies got their names:
// each copy whole under its name once the stick is back is counted, or its
// error line says it may be complete.
TEST_F(DeviceCoreTest, AfterAStickWasPulledEveryWholeCopyIsCountedOrSaidToBeMaybeComplete)
{
    TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const int count = 40;
    const auto data = [](int I) { return QByteArray(2000 + I, char('a' + I % 26)); };
    for (int i = 0; i < count; ++i)
        Devices.put(QStringLiteral("Cam/Card/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), data(i), kDeviceTime);
    TDeviceCore& core = Start();
    core.DestDir = stick.File(QStringLiteral("backup"));
    SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Card") });
    // The first names are given (the batch's first step), then the stick
    // goes, before the next step makes them hold.
    std::atomic<int> steps { 0 };
    QString pulled = QStringLiteral("never");
    {
        const TTakeProbeScope probe([&] {
            if (++steps == 2)
                pulled = stick.Pull();
        });
        core.RunBackup();
    }
    ASSERT_EQ(pulled, QString());
    const QString memo = core.Memo.join(u'\n');
    const QStringList errors = core.Memo.filter(QStringLiteral("*** Error"));
    EXPECT_FALSE(errors.filter(MayBeComplete).isEmpty()) << memo.toStdString();
    ASSERT_EQ(stick.Remount(QString()), QString());
    int whole = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = core.DestDir + QStringLiteral("/Card/f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        if (ReadFileBytes(path) != data(i))
            continue;
        ++whole;
        for (const QString& l : errors.filter(path))
            EXPECT_TRUE(l.contains(MayBeComplete)) << l.toStdString();
    }
    EXPECT_LE(core.FileCount, whole) << memo.toStdString();
}

} // namespace
