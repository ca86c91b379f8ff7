// What a power cut leaves of a restore and of a device backup. Each program
// writes onto an ext4 file system with a journal, made in an image file and
// mounted through a loop device; as soon as the program has ended, the
// image is copied as the disk holds it at that moment and the copy is
// mounted, its journal replayed as at the next start. Every file the
// program made must be there whole: its name, the program's bytes (none
// empty) and the backup's time.
//
// Why the copy is what the disk holds: the loop device writes what the file
// system hands it into the image file, and only that; pages the file system
// still holds in its own cache (the files' data until the kernel writes it
// back, 30 s by default) are not in the image. ext4 commits its journal, the
// names and times of the files made, every few seconds, long before that
// write-back: the test commits it at once by flushing a file of its own, as
// the next periodic commit would, so nothing here waits for a clock. A file
// that gets its name before its data is on the disk then shows empty.
#include "DeviceCoreTestSupport.h"
#include "StickMount.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs Tool, found also in sbin, to its end: '' when it ended with status
// 0, else what went wrong.
QString runSbin(const QString& Tool, const QStringList& Args, QByteArray* Output = nullptr)
{
    const QString path = FindSystemTool(Tool);
    return path.isEmpty() ? Tool + QStringLiteral(" is missing") : RunSystemTool(path, Args, Output);
}

bool isMountPoint(const QString& Path)
{
    struct stat here {
    }, parent {};
    const QByteArray p = QFile::encodeName(Path);
    return ::stat(p.constData(), &here) == 0 && ::stat((p + "/..").constData(), &parent) == 0
        && here.st_dev != parent.st_dev;
}

// An image file attached to a loop device and mounted; unmounted and
// detached when the object goes, whatever the test did.
class TLoopMount {
public:
    TLoopMount(const QString& Image, const QString& MountPoint, const QStringList& Options)
        : FMountPoint(MountPoint)
    {
        QByteArray loop;
        if (!QDir().mkpath(MountPoint)) {
            FWhy = QStringLiteral("no mount point");
            return;
        }
        if (FWhy = runSbin(
                QStringLiteral("losetup"), { QStringLiteral("-f"), QStringLiteral("--show"), Image }, &loop);
            !FWhy.isEmpty())
            return;
        FLoop = QString::fromLocal8Bit(loop).trimmed();
        FWhy = runSbin(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("ext4"), QStringLiteral("-o"), Options.join(u','), FLoop,
                MountPoint });
        FMounted = FWhy.isEmpty();
    }
    ~TLoopMount()
    {
        // A process that just ended may hold the file system a moment more.
        for (int attempt = 0; attempt < 50 && isMountPoint(FMountPoint); ++attempt) {
            if (runSbin(QStringLiteral("umount"), { FMountPoint }).isEmpty())
                break;
            QThread::msleep(100);
        }
        if (isMountPoint(FMountPoint))
            runSbin(QStringLiteral("umount"), { QStringLiteral("-l"), FMountPoint });
        if (!FLoop.isEmpty())
            runSbin(QStringLiteral("losetup"), { QStringLiteral("-d"), FLoop });
    }
    TLoopMount(const TLoopMount&) = delete;
    TLoopMount& operator=(const TLoopMount&) = delete;

    bool Mounted() const { return FMounted; }
    QString Why() const { return FWhy; }

private:
    QString FMountPoint;
    QString FLoop;
    QString FWhy;
    bool FMounted = false;
};

// A small ext4 file system with a journal, as mkfs.ext4 makes one, mounted
// at Path(); PowerCut() gives the same file system as a power cut at that
// moment leaves it, mounted read-only at CutPath().
class TJournaledDisk {
public:
    TJournaledDisk()
    {
        if (::geteuid() != 0) {
            FWhy = QStringLiteral("mounting an ext4 image through a loop device needs root");
            return;
        }
        if (!FDir.isValid()) {
            FWhy = QStringLiteral("no temporary folder");
            return;
        }
        QFile img(Image());
        if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(96) << 20)) {
            FWhy = QStringLiteral("the image could not be made");
            return;
        }
        img.close();
        if (FWhy = runSbin(QStringLiteral("mkfs.ext4"),
                { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("4096"),
                    Image() });
            !FWhy.isEmpty())
            return;
        FLive = std::make_unique<TLoopMount>(Image(), Path(), QStringList { QStringLiteral("rw") });
        FWhy = FLive->Why();
    }

    bool Mounted() const { return FLive && FLive->Mounted(); }
    QString Why() const { return FWhy; }
    QString Path() const { return FDir.filePath(QStringLiteral("live")); }
    QString CutPath() const { return FDir.filePath(QStringLiteral("cut")); }

    // Everything written so far on the disk, data, names and times (what
    // the files in place before a run are).
    bool Flush() const
    {
        const int fd = ::open(QFile::encodeName(Path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    // The power goes now: the journal's next commit, then the image as the
    // loop device wrote it, mounted with its journal replayed. '' or what
    // went wrong.
    QString PowerCut()
    {
        // A flush of one new file of its own commits the journal, as ext4
        // does by itself every few seconds: all names made so far with it,
        // and only the data the programs flushed themselves.
        const QByteArray marker = QFile::encodeName(Path() + QStringLiteral("/.commit"));
        const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "x", 1) != 1 || ::fsync(fd) != 0) {
            if (fd >= 0)
                ::close(fd);
            return QStringLiteral("the journal could not be committed");
        }
        ::close(fd);
        // A plain read of the image file: what the loop device has written
        // into it, never the file system's own cache.
        const QString copy = FDir.filePath(QStringLiteral("cut.img"));
        if (RunTool(QStringLiteral("cp"), { QStringLiteral("--sparse=always"), Image(), copy }) != 0)
            return QStringLiteral("the image could not be copied");
        // Read-only for the files, the loop writable for the journal's
        // replay, as at the next start (noload would skip it).
        FCut = std::make_unique<TLoopMount>(copy, CutPath(), QStringList { QStringLiteral("ro") });
        return FCut->Why();
    }

private:
    QString Image() const { return FDir.filePath(QStringLiteral("disk.img")); }

    QTemporaryDir FDir;
    QString FWhy;
    // The copy goes first: its mount point is inside the folder.
    std::unique_ptr<TLoopMount> FLive;
    std::unique_ptr<TLoopMount> FCut;
};

#define LV_SKIP_WITHOUT_DISK(Disk)                                                                           \
    do {                                                                                                     \
        if (!(Disk).Mounted())                                                                               \
            GTEST_SKIP() << "no journaled ext4 image to test on: " << (Disk).Why().toStdString();            \
    } while (false)

struct TFileState {
    QByteArray Data;
    qint64 MTimeNs = 0;
};

qint64 mtimeNs(const QString& Path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Every regular file below Dir by relative path, with its bytes and time.
QMap<QString, TFileState> filesBelow(const QString& Dir)
{
    QMap<QString, TFileState> files;
    QDirIterator it(Dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(Dir.size() + 1), { ReadFileBytes(path), mtimeNs(path) });
    }
    return files;
}

// What is wrong after the power cut with the files of Expected (relative
// path: bytes and time) below Dir, one line for each; "" when every one
// has its name and is whole.
QString damage(const QMap<QString, TFileState>& Expected, const QString& Dir)
{
    QStringList lines;
    int empty = 0;
    for (auto it = Expected.cbegin(); it != Expected.cend(); ++it) {
        const QString path = Dir + u'/' + it.key();
        if (!QFileInfo::exists(path)) {
            lines << it.key() + QStringLiteral(": no name");
            continue;
        }
        const TFileState now { ReadFileBytes(path), mtimeNs(path) };
        if (now.Data.isEmpty() && !it->Data.isEmpty())
            ++empty;
        if (now.Data != it->Data)
            lines << QStringLiteral("%1: %2 bytes, not the %3 written")
                         .arg(it.key())
                         .arg(now.Data.size())
                         .arg(it->Data.size());
        else if (now.MTimeNs != it->MTimeNs)
            lines << QStringLiteral("%1: time %2 ns, not %3").arg(it.key()).arg(now.MTimeNs).arg(it->MTimeNs);
    }
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("%1 of %2 files not whole (%3 empty):\n  ")
               .arg(lines.size())
               .arg(Expected.size())
               .arg(empty)
        + lines.mid(0, 12).join(QStringLiteral("\n  "));
}

// Bytes of text with runs of random ones, so deflate packs them a little.
QByteArray someData(int Size, QRandomGenerator& Rng)
{
    static const char* const words[] = { "backup ", "restore ", "folder ", "report ", "data ", "\n" };
    QByteArray d;
    while (d.size() < Size) {
        if (Rng.bounded(8) == 0)
            for (int i = 0; i < 16; ++i)
                d += char(Rng.bounded(256));
        else
            d += words[Rng.bounded(6)];
    }
    d.truncate(Size);
    return d;
}

// The sizes of the 50 files: a few bytes to 180 KiB, about 3 MB in all.
int sizeOf(int I)
{
    return I % 7 == 0 ? 1 + I : 1000 + (I * 3677) % 180000;
}

bool setTime(const QString& Path, qint64 Seconds)
{
    const timespec t[2] = { { time_t(Seconds), 0 }, { time_t(Seconds), 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

// Older files of the names of Files below Dir: other bytes, dated 2020.
void writeOlder(const QMap<QString, TFileState>& Files, const QString& Dir)
{
    for (auto it = Files.cbegin(); it != Files.cend(); ++it) {
        const QString path = Dir + u'/' + it.key();
        ASSERT_TRUE(WriteFileBytes(path, "older " + it.key().toUtf8()));
        ASSERT_TRUE(setTime(path, QDateTime(QDate(2020, 1, 1), QTime(0, 0)).toSecsSinceEpoch()));
    }
}

class PowerCutTest : public DeviceCoreTest {
protected:
    QTemporaryDir Work;

    // Runs lvbench with Args to its end; its exit code, errors in Errors.
    int Lvbench(const QStringList& Args, QByteArray& Errors,
        const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(Env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench"), Args);
        EXPECT_TRUE(p.waitForFinished(120000));
        Errors = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

TEST_F(PowerCutTest, ArchiveRestoredIntoANewFolderOrOverOlderFilesIsWhole)
{
    // 50 entries of varied size in three folders, packed by zip from files
    // whose times the entries keep.
    const QString src = Work.filePath(QStringLiteral("src"));
    QMap<QString, TFileState> expected;
    QRandomGenerator rng(68);
    const qint64 entryTime = QDateTime(QDate(2023, 11, 1), QTime(10, 0, 2)).toSecsSinceEpoch();
    for (int i = 0; i < 50; ++i) {
        const QString rel = QStringLiteral("d%1/file%2.txt").arg(i % 3).arg(i, 2, 10, QLatin1Char('0'));
        const QByteArray data = someData(sizeOf(i), rng);
        ASSERT_TRUE(WriteFileBytes(src + u'/' + rel, data));
        ASSERT_TRUE(setTime(src + u'/' + rel, entryTime));
        expected.insert(rel, { data, entryTime * 1000000000 });
    }
    const QString zip = Work.filePath(QStringLiteral("b.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), zip, QStringLiteral(".") },
            src),
        0);

    for (const bool over : { false, true }) {
        SCOPED_TRACE(over ? "over older files" : "into a new folder");
        TJournaledDisk disk;
        LV_SKIP_WITHOUT_DISK(disk);
        const QString dest = disk.Path() + QStringLiteral("/restored");
        if (over)
            writeOlder(expected, dest);
        ASSERT_TRUE(disk.Flush());
        QByteArray errors;
        ASSERT_EQ(Lvbench({ QStringLiteral("restore"), zip, dest }, errors), 0) << errors.toStdString();
        // Nothing went wrong before the power cut.
        ASSERT_EQ(filesBelow(dest).size(), expected.size());
        ASSERT_EQ(damage(expected, dest), QString());

        ASSERT_EQ(disk.PowerCut(), QString());
        EXPECT_EQ(damage(expected, disk.CutPath() + QStringLiteral("/restored")), QString());
    }
}

TEST_F(PowerCutTest, BackupFolderRestoredIntoANewFolderOrOverOlderFilesIsWhole)
{
    // A backup folder of 50 files, one in five each plain, gz, encrypted
    // gz, encrypted and single zipped, some with security copies; with the
    // security copies' treatment "include" its restore is the plain tree.
    const QString tree = Work.filePath(QStringLiteral("tree"));
    ASSERT_EQ(RunTool(QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench_tree"),
                  { tree, QStringLiteral("50"), QStringLiteral("1-180000") }),
        0);
    const QMap<QString, TFileState> expected = filesBelow(tree + QStringLiteral("/plain"));
    ASSERT_EQ(expected.size(), 50);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LV_PASSWORD"), QStringLiteral("bench"));

    for (const bool over : { false, true }) {
        SCOPED_TRACE(over ? "over older files" : "into a new folder");
        TJournaledDisk disk;
        LV_SKIP_WITHOUT_DISK(disk);
        const QString dest = disk.Path() + QStringLiteral("/restored");
        if (over)
            writeOlder(expected, dest);
        ASSERT_TRUE(disk.Flush());
        QByteArray errors;
        ASSERT_EQ(Lvbench({ QStringLiteral("restore-dir"), QStringLiteral("--bak=include"),
                              tree + QStringLiteral("/backup"), dest },
                      errors, env),
            0)
            << errors.toStdString();
        ASSERT_EQ(filesBelow(dest).size(), expected.size());
        ASSERT_EQ(damage(expected, dest), QString());

        ASSERT_EQ(disk.PowerCut(), QString());
        EXPECT_EQ(damage(expected, disk.CutPath() + QStringLiteral("/restored")), QString());
    }
}

TEST_F(PowerCutTest, TheLogOfARunHeldMidRunNamesOnlyFilesThatAreThere)
{
    // 2000 small entries with long names: a log line of about 250 bytes
    // each, so the log is written several times within a batch. The run
    // is held (SIGSTOP) right after the name of the 1001st file, files of
    // its batch after it still without theirs, and the power goes then:
    // every file the log on the disk gives as restored is there, whole.
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TJournaledDisk disk;
    LV_SKIP_WITHOUT_DISK(disk);
    const QString name = QString(150, u'n');
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for i in range(2000): z.writestr('%s%04d.txt' % (sys.argv[2], i), "
                                     "'file %04d' % i)\n"),
                      zip, name }),
        0);
    // The run's log lies on the disk too (lvbench keeps it in its
    // temporary folder).
    const QString temp = disk.Path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString dest = disk.Path() + QStringLiteral("/restored");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_TRUE(disk.Flush());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
    const QString trace = Work.filePath(QStringLiteral("trace"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-P"),
            name + QStringLiteral("1000.txt"), QStringLiteral("-e"), QStringLiteral("trace=linkat,renameat2"),
            QStringLiteral("-e"), QStringLiteral("inject=linkat,renameat2:signal=SIGSTOP:when=1"),
            QStringLiteral("--"), QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench"),
            QStringLiteral("restore"), zip, dest });
    ASSERT_TRUE(p.waitForStarted());
    // Held once strace has seen the whole program stop.
    bool held = false;
    for (int i = 0; i < 1200 && !held; ++i) {
        held = ReadFileBytes(trace).contains("stopped by SIGSTOP");
        if (held || p.state() == QProcess::NotRunning)
            break;
        p.waitForFinished(50);
    }
    const QString cut = held ? disk.PowerCut() : QStringLiteral("the run was not held");
    // The program goes (strace alone would leave it stopped).
    const QByteArray children = ReadFileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
    for (const QByteArray& pid : children.split(' '))
        if (pid.toInt() > 0)
            ::kill(pid.toInt(), SIGKILL);
    p.waitForFinished(60000);
    ASSERT_EQ(cut, QString());

    // "  ->  Restore: NAME to DEST", an error line after it when it failed.
    QStringList logs;
    QDirIterator it(disk.CutPath() + QStringLiteral("/tmp"), { QStringLiteral("LvRestore.log") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        logs << it.next();
    ASSERT_EQ(logs.size(), 1);
    const QList<QByteArray> lines = ReadFileBytes(logs.first()).split('\n');
    QStringList missing;
    int named = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i));
        const qsizetype at = line.indexOf(QStringLiteral("Restore: "));
        const qsizetype to = line.indexOf(QStringLiteral(" to "));
        if (at < 0 || to < at || (i + 1 < lines.size() && lines.at(i + 1).startsWith("  *** ")))
            continue;
        const QString entry = line.mid(at + 9, to - at - 9);
        ++named;
        const QByteArray there = ReadFileBytes(disk.CutPath() + QStringLiteral("/restored/") + entry);
        if (there != "file " + entry.right(8).left(4).toUtf8())
            missing << entry.right(8) + QStringLiteral(" (%1 bytes)").arg(there.size());
    }
    std::printf("the log on the disk names %d files as restored\n", named);
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " of " << named
                                   << " files the log gives as restored are not there whole: "
                                   << missing.mid(0, 8).join(QStringLiteral(", ")).toStdString();
}

TEST_F(PowerCutTest, DeviceBackupIntoANewFolderOrOverOlderCopiesIsWhole)
{
    // LvDevices runs a saved task unattended, as the task runner starts it:
    // 50 files of a folder-backend device, the text files packed as gzip,
    // the photos copied.
    QRandomGenerator rng(69);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Internal storage/DCIM/f%1.%2")
                                    .arg(i, 2, 10, QLatin1Char('0'))
                                    .arg(i % 4 == 0 ? QStringLiteral("jpg") : QStringLiteral("txt")),
            someData(sizeOf(i), rng), kDeviceTime + i));

    for (const bool over : { false, true }) {
        SCOPED_TRACE(over ? "over older copies" : "into a new folder");
        TJournaledDisk disk;
        LV_SKIP_WITHOUT_DISK(disk);
        TDeviceCore& core = Start();
        core.DestDir = disk.Path() + QStringLiteral("/backup/%device%");
        core.Compress = true;
        SelectFolders(QStringLiteral("Cam"), { QStringLiteral("Internal storage/DCIM") });
        QDir().mkpath(core.JobDir);
        core.SaveTask(core.JobDir + QStringLiteral("cam.wpj"));
        Core.reset();
        const QStringList run { QStringLiteral("cam"), QStringLiteral("-force"), QStringLiteral("-close") };
        const QString dest = disk.Path() + QStringLiteral("/backup");
        QByteArray errors;
        if (over) {
            // The copies of a first run, then every device file changed and
            // newer: the second run replaces them all.
            ASSERT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvDevices"), run, &errors), 0)
                << errors.toStdString();
            ASSERT_EQ(filesBelow(dest).size(), 50);
            const QString dcim = Devices.file(QStringLiteral("Cam/Internal storage/DCIM"));
            for (const QString& name : QDir(dcim).entryList(QDir::Files))
                ASSERT_TRUE(Devices.put(QStringLiteral("Cam/Internal storage/DCIM/") + name,
                    "changed " + someData(sizeOf(name.mid(1, 2).toInt()), rng), kDeviceTime + 86400));
        }
        ASSERT_TRUE(disk.Flush());
        ASSERT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvDevices"), run, &errors), 0)
            << errors.toStdString();
        // What the run left, as the file system shows it while it runs.
        const QMap<QString, TFileState> written = filesBelow(dest);
        ASSERT_EQ(written.size(), 50);
        if (over) {
            for (const TFileState& f : written)
                ASSERT_EQ(f.MTimeNs, (kDeviceTime + 86400) * 1000000000);
        }

        ASSERT_EQ(disk.PowerCut(), QString());
        EXPECT_EQ(damage(written, disk.CutPath() + QStringLiteral("/backup")), QString());
    }
}

} // namespace
