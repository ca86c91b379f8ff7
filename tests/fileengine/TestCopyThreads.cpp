/*
 * Runs TCopyThread, TCopyStreamThread and the TWorkerThread base on real files under a temporary
 * home. It checks that data, times, modes, attributes and access lists are copied, along with
 * result codes, progress order and thread, and pause, cancel and destruction mid-file. It also
 * covers full disks, temporary files and runners that share one thread. Without DirectProgress,
 * progress reaches the handler on the owner's thread while the test waits in WaitForWorker or
 * spin; with DirectProgress, it arrives on the worker's thread. Several tests pause the worker
 * from inside the handler to catch it mid-file, then check that no target or temporary file has
 * appeared yet.
 */
#include "CopyThreads.h"

#include "ExtAttrs.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FormatTestSupport.h"
#include "SafeFile.h"
#include "SafeTree.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <sys/acl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Records one progress call: the first count of a phase is the negated total, later counts are the
// bytes done.
struct Progress {
    TFileAction action;
    std::int64_t count;
};

// Exposes steps of the base worker.
class StepThread : public TCopyThread {
public:
    using TCopyThread::CheckSysError;
    using TCopyThread::DoProgress;
    using TCopyThread::TCopyThread;
    // Returns the worker's last system error value as CheckSysError stored it.
    std::uint32_t SysError() const { return FSysError; }
};

// Opens the file for writing, so it must run before any chmod that removes the write bit.
void setMTime(const QString& path, qint64 secs)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

// Waits in the event loop for Ms milliseconds.
void spin(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(CopyThreads, CopiesAFileWithTimeAndAttributesInTheOwnersThread)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src.bin"));
    const QString dst = home.file(QStringLiteral("out/dst.bin"));
    const QByteArray data = MixedData(300000);
    ASSERT_TRUE(WriteFileBytes(src, data));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
    setMTime(src, 1500000000);
    // Sets read-only and archive on the source; only read-only is checked on the copy afterwards.
    ASSERT_EQ(FileAttributes::Set(src, FileAttributes::faReadOnly | FileAttributes::faArchive, true), 0);

    TCopyThread worker(src, dst, 65536, tpNormal);
    std::vector<Progress> seen;
    bool ownerThread = true;
    worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        seen.push_back({ a, c });
        // Turns false as soon as any call arrives away from the application's main thread.
        ownerThread = ownerThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    worker.Start();
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_TRUE(worker.Done());
    EXPECT_EQ(worker.ErrorCode(), 0) << worker.SysErrorMsg().toStdString();
    EXPECT_EQ(worker.Ratio(), -1);
    EXPECT_EQ(ReadFileBytes(dst), data);
    EXPECT_EQ(QFileInfo(dst).lastModified().toSecsSinceEpoch(), 1500000000);
    EXPECT_EQ(FileAttributes::Get(dst, true) & FileAttributes::faReadOnly, FileAttributes::faReadOnly);
    EXPECT_TRUE(ownerThread);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().action, acCopy);
    // The first count is the negated size, -300000, and the last is the full size.
    EXPECT_EQ(seen.front().count, -300000);
    EXPECT_EQ(seen.back().count, 300000);
    // Only the target is in the folder, so no temporary name from the copy remains.
    EXPECT_EQ(FolderEntries(home.file(QStringLiteral("out"))), QStringList { QStringLiteral("dst.bin") });
    FileAttributes::Set(dst, 0, true);
    FileAttributes::Set(src, 0, true);
}

TEST(CopyThreads, ResultCodesOfTheOpeningStep)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QString dst = home.file(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src, "new"));
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    // Each case must fail before the target is touched: an existing target without Overwrite, a
    // missing source, an empty target name, and a target under folders that do not exist.
    struct Case {
        QString source, dest;
        bool overwrite;
        int code;
    } cases[] = {
        { src, dst, false, 0x1101 }, // exists, no overwrite
        { home.file(QStringLiteral("missing")), dst, true, 0x110E },
        { src, QString(), true, 0x1101 },
        { src, home.file(QStringLiteral("no/such/folder/x")), true, 0x1101 },
    };
    for (const Case& c : cases) {
        TCopyThread worker(c.source, c.dest, 4096, tpNormal);
        worker.Overwrite = c.overwrite;
        worker.Start();
        WaitForWorker(worker);
        EXPECT_EQ(worker.ErrorCode(), c.code) << c.dest.toStdString();
    }
    // None of the four failures changes the old target or leaves a ".lvtmp" file behind.
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));
    EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral(".lvtmp")), QStringList());
}

TEST(CopyThreads, EmptySourceGivesAnEmptyFile)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("empty"));
    const QString dst = home.file(QStringLiteral("copy"));
    ASSERT_TRUE(WriteFileBytes(src, QByteArray()));
    TCopyThread worker(src, dst, 4096, tpNormal);
    std::vector<Progress> seen;
    worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) { seen.push_back({ a, c }); });
    worker.Start();
    WaitForWorker(worker);
    EXPECT_EQ(worker.ErrorCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(dst));
    EXPECT_EQ(QFileInfo(dst).size(), 0);
    ASSERT_FALSE(seen.empty());
    // Even with no bytes a count goes out, and the last one is 0.
    EXPECT_EQ(seen.back().count, 0);
}

TEST(CopyThreads, SourcesAreTakenByTheirOwnNameAndThroughLinks)
{
    // '*' and '?' are ordinary characters of Linux names, and a link's data
    // are those of its target: a copy of either has the source's full data
    // and time, whatever other names of the folder the name would match as a
    // pattern.
    TempHome home;
    const QString folder = home.file(QStringLiteral("src"));
    // Creates one hundred decoy names that the pattern "x*" would match, beside the file whose
    // name is literally "x*".
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/x%1").arg(i), "decoy"));
    const QByteArray data = MixedData(100000);
    const QString starred = folder + QStringLiteral("/x*");
    ASSERT_TRUE(WriteFileBytes(starred, data));
    setMTime(starred, 1500000000);
    const QString linked = folder + QStringLiteral("/link");
    // Creates a relative link to "x*"; copying it must give the target's data and time.
    ASSERT_EQ(::symlink("x*", QFile::encodeName(linked).constData()), 0);
    for (const QString& src : { starred, linked }) {
        const QString dst = home.file(QStringLiteral("copy"));
        TCopyThread worker(src, dst, 4096, tpNormal);
        worker.Overwrite = true;
        worker.Start();
        WaitForWorker(worker);
        EXPECT_EQ(worker.ErrorCode(), 0) << src.toStdString();
        EXPECT_EQ(ReadFileBytes(dst), data) << src.toStdString();
        EXPECT_EQ(QFileInfo(dst).lastModified().toSecsSinceEpoch(), 1500000000) << src.toStdString();
    }
}

TEST(CopyThreads, PauseHoldsTheWorkerMidFileAndResumeFinishesIt)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QString dst = home.file(QStringLiteral("dst"));
    const QByteArray data = MixedData(4 << 20, 7);
    ASSERT_TRUE(WriteFileBytes(src, data));
    TCopyThread worker(src, dst, 16384, tpNormal);
    // 4 MiB in 16384-byte steps makes 256 steps, so a pause after the first one leaves many steps
    // to hold.
    worker.KernelCopyStep = 16384; // the file takes many steps
    worker.DirectProgress = true; // the handler pauses from the worker's own thread
    std::atomic<std::int64_t> last { 0 };
    std::atomic<bool> pausedOnce { false };
    worker.SetOnProgress([&](TFileAction, std::int64_t c, bool) {
        // Negative counts are totals, so only counts of bytes done are tracked.
        if (c >= 0)
            last = c;
        if (c > 0 && !pausedOnce.exchange(true))
            worker.SetPaused(true);
    });
    worker.Start();
    while (!pausedOnce)
        spin(5);
    // Waits twice for the same time: the count seen after the first wait must not move during the
    // second, which shows the worker is held and not merely slow.
    spin(150);
    const std::int64_t held = last;
    spin(150);
    EXPECT_FALSE(worker.Done());
    EXPECT_EQ(last.load(), held);
    EXPECT_LT(held, data.size());
    EXPECT_FALSE(QFileInfo::exists(dst)); // nothing replaces the target before the end
    worker.SetPaused(false);
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.ErrorCode(), 0);
    EXPECT_EQ(ReadFileBytes(dst), data);
}

TEST(CopyThreads, CancelMidFileKeepsTheOldTargetAndLeavesNoTemporaryFile)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QString dst = home.file(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(4 << 20, 9)));
    ASSERT_TRUE(WriteFileBytes(dst, "the old file"));
    TCopyThread worker(src, dst, 16384, tpNormal);
    worker.KernelCopyStep = 16384;
    worker.Overwrite = true;
    worker.SetOnProgress([&](TFileAction, std::int64_t c, bool) {
        // The first count of bytes done cancels the copy; the partial copy must vanish and the old
        // target must stay.
        if (c > 0)
            worker.CancelThread();
    });
    worker.Start();
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.ErrorCode(), eaCopy | errUserBreak);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("the old file"));
    // Only the two original files remain, so the temporary copy was removed.
    EXPECT_EQ(FolderEntries(home.path()), (QStringList { QStringLiteral("dst"), QStringLiteral("src") }));
}

TEST(CopyThreads, CancelReleasesAPausedWorker)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(1 << 20)));
    TCopyThread worker(src, home.file(QStringLiteral("dst")), 4096, tpNormal);
    // Although it is paused before it starts, the worker must still notice the cancel and end.
    worker.SetPaused(true);
    worker.Start();
    spin(50);
    EXPECT_FALSE(worker.Done());
    worker.CancelThread();
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(worker.ErrorCode(), eaCopy | errUserBreak);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("dst"))));
}

TEST(CopyThreads, DestroyingARunningWorkerStopsIt)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(8 << 20)));
    // Outlives the worker: its last progress comes while it is destroyed.
    std::atomic<bool> held { false };
    {
        TCopyThread worker(src, home.file(QStringLiteral("dst")), 4096, tpNormal);
        worker.KernelCopyStep = 4096;
        // The worker holds itself after its first step, so it is still
        // copying when it is destroyed however slow or fast the machine.
        worker.DirectProgress = true;
        worker.SetOnProgress([&](TFileAction, std::int64_t Count, bool) {
            if (Count > 0 && !held.exchange(true))
                worker.SetPaused(true);
        });
        worker.Start();
        // WaitUntil returns once the handler has paused the worker, so the destruction meets it
        // mid-file and paused.
        ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
        EXPECT_FALSE(worker.Done());
    }
    // The destructor stopped the worker and removed its partial output, leaving only the source.
    EXPECT_EQ(FolderEntries(home.path()), QStringList { QStringLiteral("src") });
}

TEST(CopyThreads, DirectProgressRunsOnTheWorkersThread)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(100000)));
    TCopyThread worker(src, home.file(QStringLiteral("dst")), 4096, tpNormal);
    worker.DirectProgress = true;
    std::atomic<int> onWorker { 0 };
    worker.SetOnProgress([&](TFileAction, std::int64_t, bool) {
        if (worker.IsCurrentThread())
            ++onWorker;
    });
    worker.Start();
    worker.Wait(); // no event loop needed
    EXPECT_TRUE(worker.Done());
    EXPECT_GT(onWorker.load(), 0);
}

TEST(CopyThreads, TheLastCountOfAPhaseGoesOutBeforeTheNextTotal)
{
    // Counts between the first and the last of a phase go out by time; the
    // last one is never lost, whatever follows it.
    TempHome home;
    StepThread worker(home.file(QStringLiteral("src")), home.file(QStringLiteral("dst")), 4096, tpNormal);
    std::vector<std::int64_t> seen;
    worker.SetOnProgress([&](TFileAction, std::int64_t c, bool) { seen.push_back(c); });
    // Sends the same sequence twice, once followed by a phase of the same action and once by a
    // different action; both times the 100 must come out before the -200.
    for (const TFileAction next : { acCopy, acVerify }) {
        seen.clear();
        // Calls DoProgress directly on the test's thread without Start, so only the progress
        // filtering is exercised.
        worker.DoProgress(acCopy, -100, false);
        worker.DoProgress(acCopy, 10, false);
        worker.DoProgress(acCopy, 60, false);
        worker.DoProgress(acCopy, 100, false);
        worker.DoProgress(next, -200, false);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), -100);
        // The counts in between, 10 and 60 here, may be dropped by the time filter, but the final
        // 100 may not.
        EXPECT_EQ(seen[seen.size() - 2], 100) << next;
        EXPECT_EQ(seen.back(), -200);
    }
}

TEST(CopyThreads, FullDiskIsReportedAndLeavesTheOldTarget)
{
    SmallDisk disk(256 * 1024);
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(1 << 20)));
    const QString dst = disk.path() + QStringLiteral("/dst");
    ASSERT_TRUE(WriteFileBytes(dst, "old content"));
    TCopyThread worker(src, dst, 65536, tpNormal);
    worker.Overwrite = true;
    disk.Arm();
    worker.Start();
    WaitForWorker(worker);
    disk.Disarm();
    EXPECT_EQ(worker.ErrorCode(), eaCopy | ekError | errDiskFull) << worker.SysErrorMsg().toStdString();
    // The message carries the system text: that of ENOSPC where the small disk is tmpfs, and of
    // EFBIG otherwise.
    EXPECT_TRUE(
        worker.SysErrorMsg().contains(QString::fromLocal8Bit(std::strerror(disk.IsTmpfs() ? ENOSPC : EFBIG))))
        << worker.SysErrorMsg().toStdString();
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("old content"));
    // The full disk holds only the old target with its content unchanged, and no temporary file.
    EXPECT_EQ(FolderEntries(disk.path()), QStringList { QStringLiteral("dst") });
}

TEST(CopyThreads, SystemErrorsKeepTheirNumbers)
{
    StepThread t(QStringLiteral("/a"), QStringLiteral("/b"), 16, tpNormal);
    EXPECT_FALSE(t.CheckSysError(0));
    // A plain error number 5 is stored as 0x70005, while a value that already has high bits set,
    // 0x80070005, is kept as it is.
    EXPECT_TRUE(t.CheckSysError(5));
    EXPECT_EQ(t.SysError(), 0x70005u);
    EXPECT_TRUE(t.CheckSysError(0x80070005u));
    EXPECT_EQ(t.SysError(), 0x80070005u);
    const QString text = FormatSystemError(0x7001C);
    EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("0x0000001c"), Qt::CaseInsensitive)) << text.toStdString();
    // 0x7001C and 0x8007001C format to the same text, which contains the ENOSPC message and the
    // low number as 0x0000001c.
    EXPECT_EQ(FormatSystemError(0x8007001C), text);
    // Checks the CRC-32 of "hello", started from 0.
    EXPECT_EQ(UpdateCrc(0, "hello", 5), 0x3610A686u);
}

TEST(CopyThreads, StreamCopyThatEndsEarly)
{
    TMemoryStream source(QByteArray(1000, 'a'));
    TMemoryStream dest;
    // Asks for 5000 bytes from a 1000-byte source with the flag set to true; the copy stops at
    // 1000 and reports 0x1004.
    TCopyStreamThread t(source, dest, 5000, true, 256, tpNormal);
    t.Start();
    WaitForWorker(t);
    EXPECT_EQ(t.ErrorCode(), 0x1004);
    EXPECT_EQ(dest.Size(), 1000);

    TMemoryStream source2(QByteArray(3000, 'b'));
    TMemoryStream dest2;
    // With the flag set to false, asking for 2500 of 3000 bytes copies exactly the first 2500
    // without error.
    TCopyStreamThread ok(source2, dest2, 2500, false, 256, tpNormal);
    ok.Start();
    WaitForWorker(ok);
    EXPECT_EQ(ok.ErrorCode(), 0);
    EXPECT_EQ(dest2.Data(), QByteArray(2500, 'b'));
}

TEST(CopyThreads, ShellCopyModeUsesTheSafeCopy)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QString dst = home.file(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src, "shell copy"));
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    setMTime(src, 1400000000);
    TCopyThread worker(src, dst, 4096, tpNormal);
    // The shell copy mode still replaces the existing target and keeps the source's time.
    worker.ShellCopy = scmCopy | scmQuiet;
    worker.Start();
    WaitForWorker(worker);
    EXPECT_EQ(worker.ErrorCode(), 0);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("shell copy"));
    EXPECT_EQ(QFileInfo(dst).lastModified().toSecsSinceEpoch(), 1400000000);
}

TEST(CopyThreads, CopiesDocumentPropertiesAndStreamsOnRequest)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QString dst = home.file(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(src, "document"));
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.dublincore.title"), "Title"), 0);
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.stream"), "alternate"), 0);
    TCopyThread worker(src, dst, 4096, tpNormal);
    // With both switches set, the two user.* attributes must arrive on the target.
    worker.CopyStorage = true;
    worker.CopyAltStreams = true;
    worker.Start();
    WaitForWorker(worker);
    EXPECT_EQ(worker.ErrorCode(), 0);
    QByteArray v;
    EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.dublincore.title"), v), 0);
    EXPECT_EQ(v, QByteArray("Title"));
    EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.stream"), v), 0);
    EXPECT_EQ(v, QByteArray("alternate"));
}

TEST(CopyThreads, TemporaryFilesAreExclusiveAndRemoved)
{
    TempHome home;
    const QString dir = home.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(dir));
    // A planted link under the fixed name is neither followed nor replaced.
    const QString victim = home.file(QStringLiteral("victim"));
    ASSERT_TRUE(WriteFileBytes(victim, "keep me"));
    // Plants a link under the requested name; TTempFile must choose another name and leave the
    // link's target untouched.
    ASSERT_TRUE(QFile::link(victim, dir + QStringLiteral("/encrypt.tmp")));
    QString name;
    {
        TTempFile tmp(dir, QStringLiteral("encrypt.tmp"));
        name = tmp.FileName();
        EXPECT_NE(name, dir + QStringLiteral("/encrypt.tmp"));
        tmp.Stream().WriteBuffer("data", 4);
        // The temporary file must not be readable by group or others.
        EXPECT_EQ(QFileInfo(name).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
    }
    // Leaving the scope removes the file.
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_EQ(ReadFileBytes(victim), QByteArray("keep me"));
}

namespace {

// Set by the thread-local destructor and read by the test after the wait.
std::atomic<bool> threadCleanedUp { false };

// Thread-local data whose clean-up takes a while, as libcrypto's does.
struct TSlowThreadData {
    ~TSlowThreadData()
    {
        // Because of the delay, a wait that returned before the thread exited would miss the flag.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        threadCleanedUp = true;
    }
};

class TThreadDataWorker : public TWorkerThread {
public:
    TThreadDataWorker()
        : TWorkerThread(tpNormal)
    {
    }
    // Stops the thread and waits for it here, before the derived part of the object is destroyed.
    ~TThreadDataWorker() override { StopAndWait(); }

protected:
    void Execute() override
    {
        // Touching the thread_local constructs it on the worker's thread, so its slow destructor
        // runs when that thread exits.
        static thread_local TSlowThreadData data;
        (void)data;
    }
    void EndWithException(const QString&) override { }
};

} // namespace

TEST(CopyThreads, AWorkerHasEndedWithItsThreadsOwnCleanUpWhenTheWaitReturns)
{
    // Nothing of the thread may still run once the owner goes on: the
    // program's exit handlers would free what it is cleaning up.
    for (const bool eventLoop : { true, false }) {
        threadCleanedUp = false;
        TThreadDataWorker worker;
        worker.Start();
        if (eventLoop)
            EXPECT_TRUE(WaitForWorker(worker));
        else
            EXPECT_TRUE(worker.Wait());
        EXPECT_TRUE(threadCleanedUp.load()) << (eventLoop ? "WaitForWorker" : "Wait");
        EXPECT_FALSE(worker.IsRunning());
    }
}

TEST(CopyThreads, APlainCopyKeepsModeExtendedAttributesAccessListAndTime)
{
    // What cp -a keeps: the permissions (setuid and setgid only of the
    // user's own files), the user.* attributes, the access list where the
    // file system has one, and the time; small files and large ones alike.
    TempHome home;
    const bool root = ::geteuid() == 0;
    // Expected is the mode of the copy. It matches the source's mode, except that a foreign file
    // loses setuid and setgid, so 06755 becomes 0755.
    struct TCase {
        const char* Name;
        mode_t Mode;
        int Size;
        bool Foreign; // another user's file (needs root to make)
        mode_t Expected;
    } cases[] = {
        { "script.sh", 0750, 3000, false, 0750 },
        { "readonly.txt", 0444, 100, false, 0444 },
        { "tool-own", 04755, 100, false, 04755 },
        { "tool-foreign", 06755, 100, true, 0755 },
        { "large.bin", 0640, 3 << 20, false, 0640 },
    };
    for (const TCase& c : cases) {
        // Making a foreign file needs chown, so that case is skipped without root.
        if (c.Foreign && !root)
            continue;
        const QString src = home.file(QStringLiteral("src/") + QLatin1String(c.Name));
        const QString dst = home.file(QStringLiteral("dst/") + QLatin1String(c.Name));
        ASSERT_TRUE(WriteFileBytes(src, MixedData(c.Size, 3)));
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("dst"))));
        ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.origin"), "camera"), 0);
        if (c.Foreign) {
            ASSERT_EQ(::chown(QFile::encodeName(src).constData(), 12345, 12345), 0);
        }
        // The time first: only root opens a read-only file for writing.
        setMTime(src, 1500000000);
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), c.Mode), 0);
        // Tries an access list only on the 0750 file, and compares it only if setting it worked on
        // this file system.
        const bool acl = c.Mode == 0750 && SetAccessAcl(src, "u::rwx,u:12345:r--,g::r-x,m::r-x,o::---") == 0;

        TCopyThread worker(src, dst, 65536, tpNormal);
        worker.Start();
        ASSERT_TRUE(WaitForWorker(worker));
        EXPECT_EQ(worker.ErrorCode(), 0) << c.Name << " " << worker.SysErrorMsg().toStdString();
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(dst).constData(), &st), 0) << c.Name;
        EXPECT_EQ(st.st_mode & 07777, c.Expected) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000) << c.Name;
        QByteArray v;
        EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.origin"), v), 0) << c.Name;
        EXPECT_EQ(v, QByteArray("camera")) << c.Name;
        if (acl) {
            EXPECT_FALSE(AccessAclText(dst).isEmpty()) << c.Name;
            EXPECT_EQ(AccessAclText(dst), AccessAclText(src)) << c.Name;
        }
        EXPECT_EQ(ReadFileBytes(dst), MixedData(c.Size, 3)) << c.Name;
    }
    // No ".lvtmp" names may be left in the target folder after all cases.
    EXPECT_EQ(FolderEntries(home.file(QStringLiteral("dst"))).filter(QStringLiteral("lvtmp")), QStringList());
}

TEST(CopyThreads, WorkersOnARunnerShareItsThreadAndReportToTheOwner)
{
    TempHome home;
    TWorkerRunner runner;
    // Collects the thread ids seen by the probes; a single id for all five shows the runner kept
    // to one thread.
    std::set<std::thread::id> workerThreads;
    for (int i = 0; i < 5; ++i) {
        const QString src = home.file(QStringLiteral("f%1").arg(i));
        ASSERT_TRUE(WriteFileBytes(src, MixedData(200000 + i, i + 1)));
        // Creates the workers one at a time, binds each to the same runner and waits for it before
        // creating the next.
        TCopyThread worker(src, home.file(QStringLiteral("out/f%1").arg(i)), 65536, tpNormal);
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
        worker.SetRunner(&runner);
        std::vector<Progress> seen;
        bool ownerThread = true;
        worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
            seen.push_back({ a, c });
            ownerThread = ownerThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        std::thread::id id;
        worker.Start();
        ASSERT_TRUE(WaitForWorker(worker));
        EXPECT_EQ(worker.ErrorCode(), 0);
        EXPECT_TRUE(ownerThread);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front().count, -(200000 + i));
        EXPECT_EQ(seen.back().count, 200000 + i);
        EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("out/f%1").arg(i))), MixedData(200000 + i, i + 1));
        // DirectProgress shows where the work ran.
        TCopyThread probe(src, home.file(QStringLiteral("out/p%1").arg(i)), 65536, tpNormal);
        probe.SetRunner(&runner);
        probe.DirectProgress = true;
        // Records the thread the work ran on; the last progress call wins.
        probe.SetOnProgress([&](TFileAction, std::int64_t, bool) { id = std::this_thread::get_id(); });
        probe.Start();
        ASSERT_TRUE(probe.Wait());
        workerThreads.insert(id);
    }
    EXPECT_EQ(workerThreads.size(), 1u);
    // That thread must not be the test's own.
    EXPECT_EQ(workerThreads.count(std::this_thread::get_id()), 0u);
}

TEST(CopyThreads, APauseAtTheFirstStepOfALongFileHoldsTheWorkerOnARunner)
{
    // The first count of a phase that goes on waits for the owner, so a
    // pause given there holds before the next block.
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QByteArray data = MixedData(4 << 20, 5);
    ASSERT_TRUE(WriteFileBytes(src, data));
    TWorkerRunner runner;
    TCopyThread worker(src, home.file(QStringLiteral("dst")), 16384, tpNormal);
    worker.KernelCopyStep = 16384;
    worker.SetRunner(&runner);
    // Stays -1 until the first count of bytes done, which must be exactly one step of 16384 bytes.
    std::int64_t pausedAt = -1;
    worker.SetOnProgress([&](TFileAction, std::int64_t c, bool) {
        if (c > 0 && pausedAt < 0) {
            pausedAt = c;
            worker.SetPaused(true);
            // Resumes 150 ms later from the owner's event loop, after checking that the worker is
            // still held and has written no target.
            QTimer::singleShot(150, [&] {
                EXPECT_FALSE(worker.Done());
                EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("dst"))));
                worker.SetPaused(false);
            });
        }
    });
    worker.Start();
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_EQ(pausedAt, 16384);
    EXPECT_EQ(worker.ErrorCode(), 0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("dst"))), data);
}

TEST(CopyThreads, RunHereWorksOnTheCallersThreadAndCannotBePaused)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src, MixedData(50000)));
    for (const bool cancel : { false, true }) {
        const QString dst = home.file(cancel ? QStringLiteral("cancelled") : QStringLiteral("dst"));
        TCopyThread worker(src, dst, 16384, tpNormal);
        bool onCaller = true;
        worker.SetOnProgress([&](TFileAction, std::int64_t c, bool) {
            onCaller = onCaller && worker.IsCurrentThread()
                && QThread::currentThread() == QCoreApplication::instance()->thread();
            // Nothing could resume work on this very thread.
            worker.SetPaused(true);
            if (cancel && c > 0)
                worker.CancelThread();
        });
        worker.RunHere();
        EXPECT_TRUE(worker.Done());
        EXPECT_TRUE(onCaller);
        // After RunHere the worker is not paused, although every handler call asked for a pause.
        EXPECT_FALSE(worker.Paused());
        // Cancelling from the handler gives the user-break code and no target file.
        EXPECT_EQ(worker.ErrorCode(), cancel ? (eaCopy | errUserBreak) : 0);
        EXPECT_EQ(QFileInfo::exists(dst), !cancel);
    }
    // Only dst and src remain, so the cancelled copy left neither a target nor a temporary file.
    EXPECT_EQ(FolderEntries(home.path()), (QStringList { QStringLiteral("dst"), QStringLiteral("src") }));
}

TEST(CopyThreads, ALargeFileIsCopiedInTheKernelAndItsProgressGoesOutByTime)
{
    // Counted on a runner, as the restore program runs its large files.
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    const QByteArray data = MixedData(16 << 20, 3);
    ASSERT_TRUE(WriteFileBytes(src, data));
    TWorkerRunner runner;
    // Runs once with the default kernel step and once with a small fixed step.
    for (const std::int64_t step : { std::int64_t(0), std::int64_t(16384) }) {
        const QString dst = home.file(QStringLiteral("dst%1").arg(step));
        TCopyThread worker(src, dst, 16384, tpNormal);
        if (step > 0)
            worker.KernelCopyStep = step; // 1,024 steps
        worker.SetRunner(&runner);
        std::vector<Progress> seen;
        worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) { seen.push_back({ a, c }); });
        QElapsedTimer clock;
        clock.start();
        worker.Start();
        ASSERT_TRUE(WaitForWorker(worker));
        // The elapsed time sets how many timed counts may go out.
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(worker.ErrorCode(), 0);
        EXPECT_EQ(ReadFileBytes(dst), data);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front().count, -(16 << 20));
        EXPECT_EQ(seen.back().count, 16 << 20);
        // The total, the first count, at most one per 100 ms, the last
        // (the steps grow from a quarter MiB while they take no time).
        EXPECT_LE(seen.size(), 4u + static_cast<std::size_t>(ms / 100)) << ms << " ms";
    }
}

TEST(CopyThreads, ACopyWithoutANameUntilCompleteKeepsTheModeAlsoUnderADefaultAccessList)
{
    // Such a file is made with its final mode where the folder gives new
    // files the mode asked for; a default access list would change it, so
    // there the mode is set as before.
    TempHome home;
    // Uses modes with and without group and other bits; each one is checked on the created file.
    const mode_t modes[] = { 0750, 0644, 0666, 0600, 0444 };
    for (const bool defaultAcl : { false, true }) {
        const QString dir = home.file(defaultAcl ? QStringLiteral("acl") : QStringLiteral("plain"));
        ASSERT_TRUE(QDir().mkpath(dir));
        if (defaultAcl) {
            acl_t acl = acl_from_text("u::rwx,g::r-x,o::---");
            ASSERT_NE(acl, nullptr);
            // Sets a default access list on the folder; where the file system refuses it, that
            // pass is skipped.
            const int rc = acl_set_file(QFile::encodeName(dir).constData(), ACL_TYPE_DEFAULT, acl);
            acl_free(acl);
            if (rc != 0)
                continue; // a file system without access lists
        }
        SafeTree::TFolderRef folder;
        ASSERT_EQ(SafeTree::OpenFolder(QFile::encodeName(dir), folder), 0);
        for (const bool first : { true, false }) {
            // Before the first pass the unnamed-link setting is set to ulProbe; the second pass
            // runs with whatever setting that left.
            if (first)
                SafeFile::SetUnnamedLink(SafeFile::ulProbe);
            for (const mode_t mode : modes) {
                // The name holds the mode in octal and the pass number, so all ten files have
                // distinct names.
                const QString name = QStringLiteral("f%1-%2").arg(mode, 0, 8).arg(first);
                const QString src = home.file(QStringLiteral("src-%1/").arg(defaultAcl) + name);
                ASSERT_TRUE(WriteFileBytes(src, "data"));
                ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), mode), 0);
                TCopyThread worker(src, dir + u'/' + name, 65536, tpNormal);
                // The target gets its name only when it is complete, and it is created through the
                // folder opened above.
                worker.UnnamedDest = true;
                worker.SetDestFolder(folder);
                worker.RunHere();
                EXPECT_EQ(worker.ErrorCode(), 0) << worker.SysErrorMsg().toStdString();
                struct stat st { };
                ASSERT_EQ(::stat(QFile::encodeName(dir + u'/' + name).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, mode) << name.toStdString() << (defaultAcl ? " acl" : "");
            }
        }
        // Five modes in two passes give ten files, and no temporary ones.
        EXPECT_EQ(FolderEntries(dir).size(), 2 * std::size(modes));
    }
}
