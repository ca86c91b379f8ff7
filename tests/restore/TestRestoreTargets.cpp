// The target rule every restore path shares, run as a table over the paths
// that can meet each case: a name found free is taken only while free, a
// file found there is replaced only while it is that file, a link is judged
// by its own time and a link that leads where the backup's does is that
// link, a link's time never reaches what it leads to, and a folder the run
// made is known also where its number passes to another.
#include "RestoreRun.h"

#include "DirRestore.h"
#include "FileUtils.h"
#include "MainCommands.h"
#include "RestoreTestSupport.h"
#include "SafeFileScopes.h"
#include "SchedRestore.h"
#include "StickMount.h"
#include "ZipArchives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr qint64 T1995 = 800000000;
constexpr qint64 T2010 = 1270000000;
constexpr qint64 T2020 = 1600000000;

// The whole-directory run asks before it writes into a folder that is not
// empty: every question is answered yes.
class TYesHost : public TScriptedHost {
public:
    bool Confirm(const QString& Question) override
    {
        Questions << Question;
        return true;
    }
};

// While the object lives, dating a link dates what it leads to, as on a
// network share through SFTP.
class TLinkTimesThroughScope {
public:
    TLinkTimesThroughScope() { SimulateLinkTimesThrough(true); }
    ~TLinkTimesThroughScope() { SimulateLinkTimesThrough(false); }
    TLinkTimesThroughScope(const TLinkTimesThroughScope&) = delete;
    TLinkTimesThroughScope& operator=(const TLinkTimesThroughScope&) = delete;
};

struct stat lookAt(const QString& Path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

qint64 ownTime(const QString& Path)
{
    return lookAt(Path).st_mtim.tv_sec;
}

bool setOwnTime(const QString& Path, qint64 Seconds)
{
    const timespec times[2] = { { static_cast<time_t>(Seconds), 0 }, { static_cast<time_t>(Seconds), 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool makeLink(const QString& Target, const QString& Path, qint64 Seconds)
{
    return ::symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Path).constData()) == 0
        && setOwnTime(Path, Seconds);
}

QString linkTarget(const QString& Path)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(Path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, n));
}

// The folder Folder as an archiver on Unix stores it: files, folders and
// links (their targets as data), each with its own time.
int zipOf(const QString& Folder, const QString& Zip)
{
    static const QString script = QStringLiteral(R"(
import os, sys, time, zipfile
def info(name, st, kind):
    i = zipfile.ZipInfo(name, time.localtime(st.st_mtime)[:6])
    i.create_system = 3
    i.external_attr = (kind | (st.st_mode & 0o7777)) << 16 | (0x10 if kind == 0o40000 else 0)
    return i
def add(z, path, rel):
    for e in sorted(os.scandir(path), key=lambda e: e.name):
        st = e.stat(follow_symlinks=False)
        if e.is_symlink():
            z.writestr(info(rel + e.name, st, 0o120000), os.readlink(e.path))
        elif e.is_dir():
            z.writestr(info(rel + e.name + '/', st, 0o40000), b'')
            add(z, e.path, rel + e.name + '/')
        else:
            with open(e.path, 'rb') as f:
                z.writestr(info(rel + e.name, st, 0o100000), f.read())
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    add(z, sys.argv[1], '')
)");
    return RunTool(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), script, Folder, Zip });
}

// Removes the folder Path with what it holds and makes it again (mode 0700,
// dated 2010) with the number it had, as ext4 does at once where that is
// the lowest free number of its group: lower free numbers are first taken
// by files made beside it and moved to Spare (files, so the group takes no
// more folders). False when it never got the number.
bool remakeWithItsNumber(const QString& Path, const QString& Spare)
{
    const ino_t old = lookAt(Path).st_ino;
    const QByteArray path = QFile::encodeName(Path);
    const QByteArray filler = path + ".filler";
    if (old == 0 || !QDir(Path).removeRecursively() || !QDir().mkpath(Spare))
        return false;
    for (int attempt = 0; attempt < 5000; ++attempt) {
        if (::mkdir(path.constData(), 0700) != 0)
            return false;
        if (lookAt(Path).st_ino == old)
            return ::chmod(path.constData(), 0700) == 0 && SetFolderMTime(Path, T2010);
        ::rmdir(path.constData());
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        const QByteArray spare = QFile::encodeName(Spare + QStringLiteral("/%1").arg(attempt));
        if (::rename(filler.constData(), spare.constData()) != 0)
            return false;
    }
    return false;
}

// A journaled ext4 file system on a loop device, as a disk of a desktop
// has: it gives a folder made at once after one was removed the number the
// removed one had, where that is the lowest free one (without a journal,
// ext4 holds a number back for a minute). Needs root; Why() says why not.
class TExt4Mount {
public:
    TExt4Mount()
    {
        const QString mkfs = FindSystemTool(QStringLiteral("mkfs.ext4"));
        const QString losetup = FindSystemTool(QStringLiteral("losetup"));
        const QString mount = FindSystemTool(QStringLiteral("mount"));
        if (::geteuid() != 0 || mkfs.isEmpty() || losetup.isEmpty() || mount.isEmpty()) {
            FWhy = QStringLiteral("mounting an ext4 image needs root, mkfs.ext4, losetup and mount");
            return;
        }
        const QString image = FDir.filePath(QStringLiteral("ext4.img"));
        FPoint = FDir.filePath(QStringLiteral("mnt"));
        QFile img(image);
        if (!QDir().mkpath(FPoint) || !img.open(QIODevice::WriteOnly) || !img.resize(32 << 20)) {
            FWhy = QStringLiteral("no image file");
            return;
        }
        img.close();
        QByteArray loop;
        if (!(FWhy = RunSystemTool(mkfs, { QStringLiteral("-q"), QStringLiteral("-F"), image })).isEmpty()
            || !(FWhy
                = RunSystemTool(losetup, { QStringLiteral("-f"), QStringLiteral("--show"), image }, &loop))
                    .isEmpty())
            return;
        FLoop = QString::fromLocal8Bit(loop).trimmed();
        FWhy = RunSystemTool(mount, { QStringLiteral("-t"), QStringLiteral("ext4"), FLoop, FPoint });
        FMounted = FWhy.isEmpty();
    }
    ~TExt4Mount()
    {
        // Lazily where the run still holds a descriptor there (its batch
        // keeps one for the next flush): it goes with the last one.
        const QString umount = FindSystemTool(QStringLiteral("umount"));
        if (FMounted && !RunSystemTool(umount, { FPoint }).isEmpty())
            RunSystemTool(umount, { QStringLiteral("-l"), FPoint });
        if (!FLoop.isEmpty())
            RunSystemTool(FindSystemTool(QStringLiteral("losetup")), { QStringLiteral("-d"), FLoop });
    }
    TExt4Mount(const TExt4Mount&) = delete;
    TExt4Mount& operator=(const TExt4Mount&) = delete;
    bool Mounted() const { return FMounted; }
    QString Path() const { return FPoint; }
    QString Why() const { return FWhy; }

private:
    QTemporaryDir FDir;
    QString FPoint;
    QString FLoop;
    QString FWhy;
    bool FMounted = false;
};

class RestoreTargetsTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TYesHost Host;
    TRestoreRun Run { Host };
    TFileTransferList List;
    TZipArchives Zips { Run, List };
    IZipLoadStatus Status;
    // The schedule's folder, its one backup run and the same as an archive.
    QString Runs;
    QString Backup;
    QString Zip;
    QString Dst;

    void SetUp() override
    {
        Runs = Work.filePath(QStringLiteral("bk"));
        Backup = Runs + QStringLiteral("/BD1");
        Zip = Work.filePath(QStringLiteral("bk.zip"));
        Dst = Work.filePath(QStringLiteral("dst"));
        ASSERT_TRUE(QDir().mkpath(Backup));
        ASSERT_TRUE(QDir().mkpath(Dst));
        Run.SetTarget(Dst);
        Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
    }

    QString backup(const QString& Name) const { return Backup + u'/' + Name; }
    QString dst(const QString& Name) const { return Dst + u'/' + Name; }

    void FreshDestination()
    {
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dst));
    }

    // Every way a file or link of the backup reaches the destination; the
    // runs over selected files restore the names given, the others all.
    struct TPath {
        const char* What;
        bool InZip;
        std::function<void(const QStringList& Names)> Restore;
    };
    std::vector<TPath> Paths()
    {
        const auto selected = [this](const QString& Folder, const QStringList& Names) {
            QStringList paths;
            for (const QString& n : Names)
                paths << Folder + u'/' + n;
            Run.RestoreSelectedFiles(Folder, Folder, paths);
        };
        return {
            { "selected files", false, [=, this](const QStringList& Names) { selected(Backup, Names); } },
            { "a whole directory", false,
                [this](const QStringList&) {
                    TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(Backup);
                } },
            { "the runs of a schedule", false,
                [this](const QStringList&) {
                    IScanStatus status;
                    TSchedOptions options;
                    TSchedRestore schedule(Run, options, nullptr, status);
                    ASSERT_TRUE(schedule.Scan(Runs));
                    schedule.RestoreCandidates();
                } },
            { "selected entries of an archive", true,
                [=, this](const QStringList& Names) { selected(Zip, Names); } },
            { "an archive as a whole directory", true,
                [this](const QStringList&) {
                    TDirRestore(Run, TDirRestoreOptions(), nullptr).RestoreDirectory(Zip);
                } },
            { "the archives page", true,
                [this](const QStringList&) {
                    ASSERT_EQ(Zips.Load(Zip, false, Status), zlLoaded);
                    Zips.RestoreFromArchives();
                } },
        };
    }

    void RunPath(const TPath& Path, const QStringList& Names)
    {
        Run.StartLog();
        Path.Restore(Names);
        Run.SetRestoring(false);
    }

    std::string Log() const { return Run.LogList.join(u'\n').toStdString(); }
};

} // namespace

TEST_F(RestoreTargetsTest, LinksRestoredTwiceAreFoundAsTheLinksTheyAre)
{
    // A link to an older file and one that leads nowhere: the second run
    // finds each at its name, dated by its own time, and leading where the
    // backup's does: nothing to replace, under every rule.
    ASSERT_TRUE(WriteFileAt(backup(QStringLiteral("old.txt")), "old", T1995));
    ASSERT_TRUE(makeLink(QStringLiteral("old.txt"), backup(QStringLiteral("old-link")), T2020));
    ASSERT_TRUE(makeLink(QStringLiteral("nowhere"), backup(QStringLiteral("dangling")), T2020));
    ASSERT_EQ(zipOf(Backup, Zip), 0);
    const QStringList names
        = { QStringLiteral("old.txt"), QStringLiteral("old-link"), QStringLiteral("dangling") };
    for (const TPath& path : Paths()) {
        for (const TOverwriteMode mode : { omNever, omOlder, omAlways }) {
            SCOPED_TRACE(std::string(path.What) + ", rule " + std::to_string(int(mode)));
            FreshDestination();
            Run.Options.Overwrite = mode;
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                RunPath(path, names);
                EXPECT_EQ(Run.ErrorCount(), 0) << Log();
                EXPECT_EQ(linkTarget(dst(QStringLiteral("old-link"))), QStringLiteral("old.txt"));
                EXPECT_EQ(linkTarget(dst(QStringLiteral("dangling"))), QStringLiteral("nowhere"));
                EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("old.txt"))), "old");
            }
        }
    }
}

TEST_F(RestoreTargetsTest, WhatAnotherProgramPutsAtTheNameAfterTheLookStays)
{
    // Under "only older" the rule takes a free name and replaces an older
    // file. Between the look and the name another program puts its own file
    // there (a new one, or one in place of the older file): it stays, and
    // the run says so.
    ASSERT_TRUE(WriteFileAt(backup(QStringLiteral("f.txt")), "backup", T2020));
    ASSERT_TRUE(makeLink(QStringLiteral("f.txt"), backup(QStringLiteral("l")), T2020));
    ASSERT_EQ(zipOf(Backup, Zip), 0);
    Run.Options.Overwrite = omOlder;
    const auto theirs = [](const QString& Path) {
        const QString made = Path + QStringLiteral(".theirs");
        ASSERT_TRUE(WriteFileBytes(made, "theirs"));
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(Path).constData()), 0);
    };
    for (const TPath& path : Paths()) {
        for (const QString& name : { QStringLiteral("f.txt"), QStringLiteral("l") }) {
            const bool link = name == QLatin1String("l");
            // A link is made at once, without a moment to step in from the
            // archive's runs: there the rule is the same code, covered
            // through the folders' runs.
            if (link && path.InZip)
                continue;
            for (const bool older : { false, true }) {
                SCOPED_TRACE(std::string(path.What) + ", " + name.toStdString()
                    + (older ? ", an older file there" : ", a free name"));
                FreshDestination();
                if (older) {
                    ASSERT_TRUE(WriteFileAt(dst(name), "older", T1995));
                }
                std::atomic<bool> done { false };
                const auto stepIn = [&] {
                    if (!done.exchange(true))
                        theirs(dst(name));
                };
                // A file waits for its name in the batch, a link is made
                // right after its destination was shown.
                TFlushProbeScope probe([&] {
                    if (!link)
                        stepIn();
                });
                Host.Files.clear();
                Host.OnFile = [&](int) {
                    if (link && Host.Files.last() == dst(name))
                        stepIn();
                };
                RunPath(path, { name });
                Host.OnFile = nullptr;
                EXPECT_TRUE(done.load());
                EXPECT_FALSE(QFileInfo(dst(name)).isSymLink());
                EXPECT_EQ(ReadFileBytes(dst(name)), "theirs");
                EXPECT_GE(Run.ErrorCount(), 1) << Log();
                EXPECT_FALSE(Run.LogList.filter(QStringLiteral("  *** ")).filter(dst(name)).isEmpty())
                    << Log();
            }
        }
    }
}

TEST_F(RestoreTargetsTest, CaseTwinsOfAnArchiveAreSelectedOneAtATime)
{
    ASSERT_TRUE(WriteFileBytes(backup(QStringLiteral("A.txt")), "upper"));
    ASSERT_TRUE(WriteFileBytes(backup(QStringLiteral("a.txt")), "lower"));
    ASSERT_EQ(zipOf(Backup, Zip), 0);
    const QString temp = Work.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const struct {
        const char* What;
        std::function<QString(const QString& Name)> Restore; // the file restored
    } paths[] = {
        { "selected entries of an archive",
            [&](const QString& Name) {
                Run.StartLog();
                Run.RestoreSelectedFiles(Zip, Zip, { Zip + u'/' + Name });
                Run.SetRestoring(false);
                return dst(Name);
            } },
        { "a backed-up file opened",
            [&](const QString& Name) {
                QString restored;
                int count = 0;
                EXPECT_EQ(TMainCommands::RestoreForOpening(Run, Zip + u'/' + Name, temp, restored, count), 0);
                return restored;
            } },
    };
    for (const auto& path : paths) {
        for (const auto& [name, data] : { std::pair { "a.txt", "lower" }, std::pair { "A.txt", "upper" } }) {
            SCOPED_TRACE(std::string(path.What) + ", " + name);
            FreshDestination();
            const QString restored = path.Restore(QLatin1String(name));
            EXPECT_EQ(ReadFileBytes(restored), data);
            EXPECT_EQ(Run.ErrorCount(), 0) << Log();
        }
    }
    // Both selected: each its own.
    FreshDestination();
    Run.StartLog();
    Run.RestoreSelectedFiles(Zip, Zip, { Zip + QStringLiteral("/a.txt"), Zip + QStringLiteral("/A.txt") });
    Run.SetRestoring(false);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), "lower");
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("A.txt"))), "upper");
}

TEST_F(RestoreTargetsTest, ALinkTimeNeverReachesWhatTheLinkLeadsTo)
{
    // On a medium that would date what a link leads to, a link dated 1995
    // leaves both its targets (one outside the destination) as they are,
    // and the run ends without an error: the link keeps the time it has.
    const QString outside = Work.filePath(QStringLiteral("outside.txt"));
    ASSERT_TRUE(WriteFileAt(outside, "outside", T2020));
    ASSERT_TRUE(WriteFileAt(backup(QStringLiteral("inside.txt")), "inside", T2020));
    ASSERT_TRUE(makeLink(QStringLiteral("../outside.txt"), backup(QStringLiteral("out-link")), T1995));
    ASSERT_TRUE(makeLink(QStringLiteral("inside.txt"), backup(QStringLiteral("z-link")), T1995));
    ASSERT_EQ(zipOf(Backup, Zip), 0);
    const QStringList names
        = { QStringLiteral("inside.txt"), QStringLiteral("out-link"), QStringLiteral("z-link") };
    Run.Options.Overwrite = omAlways;
    const TLinkTimesThroughScope through;
    for (const TPath& path : Paths()) {
        SCOPED_TRACE(path.What);
        FreshDestination();
        RunPath(path, names);
        EXPECT_EQ(ownTime(outside), T2020);
        EXPECT_EQ(ownTime(dst(QStringLiteral("inside.txt"))), T2020);
        EXPECT_EQ(linkTarget(dst(QStringLiteral("out-link"))), QStringLiteral("../outside.txt"));
        EXPECT_EQ(linkTarget(dst(QStringLiteral("z-link"))), QStringLiteral("inside.txt"));
        EXPECT_EQ(Run.ErrorCount(), 0) << Log();
    }
}

TEST_F(RestoreTargetsTest, AFolderRemovedAndMadeAgainWithItsNumberKeepsItsModeAndTime)
{
    // The archives page makes the folders of an archive before their files;
    // while a file is restored, another program removes one and makes it
    // again (0700, dated 2010), and the file system gives it the number the
    // removed one had. It keeps its mode and time, and the run says so. (A
    // whole-directory run makes a folder of the archive when it sets its
    // mode and time, with no moment between.)
    ASSERT_TRUE(QDir().mkpath(backup(QStringLiteral("swapped"))));
    ASSERT_EQ(::chmod(QFile::encodeName(backup(QStringLiteral("swapped"))).constData(), 0777), 0);
    ASSERT_TRUE(SetFolderMTime(backup(QStringLiteral("swapped")), T1995));
    ASSERT_TRUE(WriteFileBytes(backup(QStringLiteral("z.txt")), "Z"));
    ASSERT_EQ(zipOf(Backup, Zip), 0);
    Run.Options.Overwrite = omAlways;
    const TExt4Mount disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    Dst = disk.Path() + QStringLiteral("/dst");
    Run.SetTarget(Dst);
    // The run lets go of the destination before the disk goes.
    const std::shared_ptr<void> letGo(nullptr, [this](void*) { Run.SetTarget(Work.path()); });
    FreshDestination();
    bool remade = false;
    Host.OnFile = [&](int) {
        if (!remade && Host.Files.last().endsWith(QStringLiteral("z.txt")))
            remade
                = remakeWithItsNumber(dst(QStringLiteral("swapped")), disk.Path() + QStringLiteral("/spare"));
    };
    RunPath(Paths().back(), {});
    Host.OnFile = nullptr;
    ASSERT_TRUE(remade) << "the file system gave the folder made again another number";
    EXPECT_EQ(lookAt(dst(QStringLiteral("swapped"))).st_mode & 07777, 0700u);
    EXPECT_EQ(ownTime(dst(QStringLiteral("swapped"))), T2010);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("z.txt"))), "Z");
    EXPECT_FALSE(Run.ErrorList.filter(QStringLiteral("swapped")).isEmpty()) << Log();
}

namespace {

// Answers yes, and runs Swap once, as the run starts (RestoringChanged):
// right after it made its destination, before it writes there.
class TStartSwapHost : public TYesHost {
public:
    std::function<void()> Swap;
    void RestoringChanged(bool Restoring) override
    {
        if (Restoring && Swap)
            std::exchange(Swap, nullptr)();
    }
};

// The destination's door on every path: a folder the run makes is held as
// made, and a named destination leads only through links of root or the
// account that runs. Root's private folder stays empty whatever another
// account does with the links it owns.
class RestoreDestinationTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    const QString Backup = Work.filePath(QStringLiteral("backup"));
    const QString Zip = Work.filePath(QStringLiteral("backup.zip"));
    const QString Sched = Work.filePath(QStringLiteral("sched"));
    // The destination's folder, another account's as root.
    const QString Parent = Work.filePath(QStringLiteral("parent"));
    const QString RootOnly = Work.filePath(QStringLiteral("rootonly"));
    const bool Root = ::geteuid() == 0;

    void SetUp() override
    {
        ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "backup"));
        ASSERT_TRUE(WriteFileBytes(Sched + QStringLiteral("/run1/a.txt"), "backup"));
        ASSERT_EQ(MakeUnixZip(Zip, { QStringLiteral("a.txt|644|2023-1-1|backup") }), 0);
        ASSERT_TRUE(QDir().mkpath(Parent));
        ASSERT_TRUE(QDir().mkpath(RootOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(RootOnly).constData(), 0700), 0);
        if (Root) {
            ASSERT_EQ(::chown(QFile::encodeName(Parent).constData(), 65534, 65534), 0);
        }
    }

    // A link at Path to the private folder, the other account's as root.
    void LinkToRootOnly(const QString& Path, bool Theirs)
    {
        ASSERT_TRUE(QFile::link(RootOnly, Path));
        if (Theirs && Root) {
            ASSERT_EQ(::lchown(QFile::encodeName(Path).constData(), 65534, 65534), 0);
        }
    }

    using TRestore = std::function<void(TRestoreRun&)>;
    // Every path that writes to a destination it may make.
    std::vector<std::pair<const char*, TRestore>> Paths()
    {
        return {
            { "file list",
                [this](TRestoreRun& run) {
                    run.RestoreSelectedFiles(Backup, Backup, { Backup + QStringLiteral("/a.txt") });
                } },
            { "whole directory",
                [this](TRestoreRun& run) {
                    TDirRestore(run, TDirRestoreOptions(), nullptr).RestoreDirectory(Backup);
                } },
            { "files inside an archive",
                [this](TRestoreRun& run) {
                    run.RestoreSelectedFiles(Zip, Zip, { Zip + QStringLiteral("/a.txt") });
                } },
            { "zip page",
                [this](TRestoreRun& run) {
                    TFileTransferList list;
                    TZipArchives zips(run, list);
                    IZipLoadStatus status;
                    ASSERT_EQ(zips.Load(Zip, false, status), zlLoaded);
                    zips.RestoreFromArchives();
                } },
            { "schedule",
                [this](TRestoreRun& run) {
                    IScanStatus status;
                    TSchedRestore s(run, TSchedOptions(), nullptr, status);
                    ASSERT_TRUE(s.Scan(Sched));
                    // As the window asks for the destination first.
                    if (run.ConfirmTarget())
                        s.RestoreCandidates();
                } },
        };
    }
};

TEST_F(RestoreDestinationTest, AMadeDestinationSwappedForALinkRightAfterItIsMadeLeadsNowhereElse)
{
    const QString dst = Parent + QStringLiteral("/nd");
    const QString away = Parent + QStringLiteral("/nd.away");
    for (const auto& [path, restore] : Paths()) {
        SCOPED_TRACE(path);
        for (const QString& f : { dst, away })
            ASSERT_TRUE(QFile::remove(f) || QDir(f).removeRecursively() || !QFileInfo::exists(f));
        TStartSwapHost host;
        // The other account renames the folder the run just made away and
        // puts a link to root's folder at its name.
        host.Swap = [&] {
            ASSERT_TRUE(QDir(Parent).rename(QStringLiteral("nd"), QStringLiteral("nd.away")));
            LinkToRootOnly(dst, true);
        };
        TRestoreRun run(host);
        run.SetTarget(dst);
        run.StartLog();
        restore(run);
        run.SetRestoring(false);
        EXPECT_EQ(host.Swap, nullptr) << "the swap never came";
        EXPECT_EQ(AllEntries(RootOnly), QStringList());
        // The run wrote into the folder it made, wherever that went.
        EXPECT_EQ(ReadFileBytes(away + QStringLiteral("/a.txt")), QByteArray("backup"));
        EXPECT_EQ(run.RestoredCount(), 1);
        EXPECT_EQ(linkTarget(dst), RootOnly);
    }
}

TEST_F(RestoreDestinationTest, ANamedDestinationLeadsOnlyThroughLinksOfRootOrTheRunningAccount)
{
    if (!Root)
        GTEST_SKIP() << "a link another account owns can only be made as root";
    const QString theirs = Parent + QStringLiteral("/theirs");
    const QString own = Work.filePath(QStringLiteral("own"));
    LinkToRootOnly(theirs, true);
    ASSERT_TRUE(QFile::link(Parent, own));
    for (const auto& [path, restore] : Paths()) {
        SCOPED_TRACE(path);
        for (const QString& target :
            { theirs, theirs + QStringLiteral("/new"), own + QStringLiteral("/theirs") }) {
            SCOPED_TRACE(target.toStdString());
            TYesHost host;
            TRestoreRun run(host);
            run.SetTarget(target);
            run.StartLog();
            restore(run);
            run.SetRestoring(false);
            EXPECT_EQ(AllEntries(RootOnly), QStringList());
            EXPECT_EQ(run.RestoredCount(), 0);
            ASSERT_FALSE(host.Errors.isEmpty());
            EXPECT_TRUE(host.Errors.last().contains(QStringLiteral("\"") + theirs + u'"'))
                << host.Errors.last().toStdString();
        }
        // Its own links lead where they lead.
        QDir(Parent + QStringLiteral("/mine")).removeRecursively();
        TYesHost host;
        TRestoreRun run(host);
        run.SetTarget(own + QStringLiteral("/mine"));
        run.StartLog();
        restore(run);
        run.SetRestoring(false);
        EXPECT_EQ(ReadFileBytes(Parent + QStringLiteral("/mine/a.txt")), QByteArray("backup"));
    }
}

} // namespace
