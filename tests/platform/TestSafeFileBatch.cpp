#include "SafeFile.h"

#include "FailingDisk.h"
#include "SafeFileScopes.h"
#include "StickMount.h"
#include "StopSignals.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace SafeFile;
using TResult = TCommitBatch::TResult;

namespace {

// The batch flushes as Method says while the object lives.
class TFlushScope {
public:
    explicit TFlushScope(TFlushMethod Method) { SetFlushMethod(Method); }
    ~TFlushScope()
    {
        SetFlushMethod(fmAuto);
        FailNextFlush(0);
    }
    TFlushScope(const TFlushScope&) = delete;
    TFlushScope& operator=(const TFlushScope&) = delete;
};

struct TFlushCase {
    TFlushMethod Method;
    const char* What;
};
constexpr TFlushCase flushCases[] = {
    { fmSyncFs, "one syncfs" },
    { fmEachFile, "each file and folder" },
};

mode_t permissionsOf(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A finished file for Target with Data, opened as a restore opens it.
int finished(TSafeFile& File, const QString& Target, const QByteArray& Data, unsigned Flags = 0)
{
    if (const int rc = File.Open(Target, 0644, sfUnnamed | sfKeepLinks | Flags))
        return rc;
    return File.Write(Data);
}

// Holds the batch's flusher until opened (at most a while): before its
// flushes, what the files look like before they are flushed; with
// BeforeTake before it takes the waiting files, so that all the files
// added meanwhile share the first flush.
class TFlushGate {
public:
    explicit TFlushGate(bool BeforeTake = false)
    {
        // The state is shared with the probe, which may still be waking up
        // on the flusher's thread when the gate goes.
        const auto wait = [state = FState] {
            std::unique_lock<std::mutex> lock(state->Lock);
            state->Opened.wait_for(lock, std::chrono::seconds(30), [&state] { return state->Open; });
        };
        if (BeforeTake)
            FTake.emplace(wait);
        else
            FFlush.emplace(wait);
    }
    ~TFlushGate() { Open(); }
    void Open()
    {
        const std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Open = true;
        FState->Opened.notify_all();
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Opened;
        bool Open = false;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
    std::optional<TFlushProbeScope> FFlush;
    std::optional<TTakeProbeScope> FTake;
};

// Until What holds, at most a while: false when it never came.
template <typename T> bool eventually(const T& What)
{
    for (int i = 0; i < 2000; ++i) {
        if (What())
            return true;
        ::usleep(5000);
    }
    return What();
}

} // namespace

TEST(SafeFileBatch, AWriteErrorOfTheNextFilesIsNeverLostBetweenTwoFlushes)
{
    // The next file's data fail to reach the disk while the files before
    // it are flushed (written meanwhile, as a run writes them); the disk
    // then works again. Whatever each flush saw: a file told it has its
    // name holds its data on the disk, and one told it failed has no name.
    TFailingDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const QByteArray path = QFile::encodeName(disk.Path());
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const QByteArray data(4 << 20, 'b');
    QMap<QString, int> told;
    {
        TCommitBatch batch;
        TSafeFile a;
        ASSERT_EQ(a.OpenIn(dir, path, "a", 0644, sfUnnamed), 0);
        ASSERT_EQ(a.Write(QByteArray("a")), 0);
        ASSERT_EQ(batch.Add(a, [&told](const TResult& R) { told[QStringLiteral("a")] = R.Rc; }), 0);
        TSafeFile b;
        ASSERT_EQ(b.OpenIn(dir, path, "b", 0644, sfUnnamed), 0);
        ASSERT_EQ(::fallocate(b.Handle(), 0, 0, off_t(data.size())), 0);
        ASSERT_TRUE(disk.Unback(b.Handle()));
        ASSERT_TRUE(disk.Fill(true));
        ASSERT_EQ(b.Write(data), 0);
        batch.Commit();
        ASSERT_TRUE(disk.Fill(false));
        ASSERT_EQ(batch.Add(b, [&told](const TResult& R) { told[QStringLiteral("b")] = R.Rc; }), 0);
        batch.Commit();
    }
    ::close(dir);
    ASSERT_EQ(disk.Remount(), QString());
    EXPECT_EQ(told.size(), 2);
    for (auto it = told.cbegin(); it != told.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString() + " told " + std::to_string(it.value()));
        const QString file = disk.Path() + u'/' + it.key();
        if (it.value() != 0)
            EXPECT_FALSE(QFileInfo::exists(file));
        else
            EXPECT_EQ(ReadFileBytes(file), it.key() == QLatin1String("a") ? QByteArray("a") : data);
    }
}

TEST(SafeFileBatch, FilesGetTheirNamesOnlyAtTheCommitInOrderAndWhole)
{
    for (const TUnnamedLinkCase& link : UnnamedLinkCases) {
        for (const TFlushCase& flush : flushCases) {
            SCOPED_TRACE(std::string(link.What) + ", " + flush.What);
            const TUnnamedLinkScope linkScope(link.Link);
            const TFlushScope flushScope(flush.Method);
            QTemporaryDir dir;
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
            const QString old = dir.filePath(QStringLiteral("old.txt"));
            ASSERT_TRUE(WriteFileBytes(old, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0444), 0);
            const QStringList names { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"),
                QStringLiteral("old.txt"), QStringLiteral("empty") };
            QList<QString> told;
            {
                TCommitBatch batch;
                TFlushGate gate;
                for (const QString& n : names) {
                    TSafeFile f;
                    const QByteArray data = n == QLatin1String("empty") ? QByteArray() : "new " + n.toUtf8();
                    ASSERT_EQ(finished(f, dir.filePath(n), data,
                                  n == QLatin1String("old.txt") ? unsigned(sfReplaceExisting) : 0u),
                        0);
                    f.ApplyMode(0640);
                    ASSERT_EQ(batch.Add(f,
                                  [&told, n](const TResult& R) { told << n + u'=' + QString::number(R.Rc); }),
                        0);
                    EXPECT_EQ(f.Handle(), -1);
                    EXPECT_EQ(f.Commit(), EBADF);
                }
                EXPECT_EQ(batch.Count(), 4);
                EXPECT_TRUE(batch.Holds(-1, "A.TXT"));
                EXPECT_FALSE(batch.Holds(-1, "c.txt"));
                // Nothing has a name before its flush, the old file is as
                // it was.
                EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.txt"))));
                EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("sub/b.txt"))));
                EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
                EXPECT_EQ(permissionsOf(old), 0444u);
                EXPECT_TRUE(told.isEmpty());
                gate.Open();
                EXPECT_EQ(batch.Commit(), 0);
                EXPECT_EQ(batch.Count(), 0);
                EXPECT_EQ(batch.Commit(), 0);
            }
            EXPECT_EQ(told,
                (QList<QString> { QStringLiteral("a.txt=0"), QStringLiteral("sub/b.txt=0"),
                    QStringLiteral("old.txt=0"), QStringLiteral("empty=0") }));
            for (const QString& n : names) {
                EXPECT_EQ(ReadFileBytes(dir.filePath(n)),
                    n == QLatin1String("empty") ? QByteArray() : "new " + n.toUtf8())
                    << n.toStdString();
                EXPECT_EQ(permissionsOf(dir.filePath(n)), 0640u) << n.toStdString();
            }
            EXPECT_EQ(AllEntries(dir.path()),
                (QStringList { QStringLiteral("a.txt"), QStringLiteral("empty"), QStringLiteral("old.txt"),
                    QStringLiteral("sub") }));
            EXPECT_EQ(
                AllEntries(dir.filePath(QStringLiteral("sub"))), QStringList { QStringLiteral("b.txt") });
        }
    }
}

TEST(SafeFileBatch, AFailedFlushNamesNothingAndLeavesTheOldFilesAsTheyWere)
{
    for (const TUnnamedLinkCase& link : UnnamedLinkCases) {
        for (const TFlushCase& flush : flushCases) {
            SCOPED_TRACE(std::string(link.What) + ", " + flush.What);
            const TUnnamedLinkScope linkScope(link.Link);
            const TFlushScope flushScope(flush.Method);
            QTemporaryDir dir;
            const QString old = dir.filePath(QStringLiteral("old.txt"));
            ASSERT_TRUE(WriteFileBytes(old, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0444), 0);
            TCommitBatch batch;
            QList<int> told;
            // Both in the flush that fails, whenever the flusher wakes.
            TFlushGate gate(true);
            for (const char* n : { "old.txt", "new.txt" }) {
                TSafeFile f;
                ASSERT_EQ(finished(f, dir.filePath(QString::fromLatin1(n)), "new"), 0);
                ASSERT_EQ(batch.Add(f, [&told](const TResult& R) { told << R.Rc; }), 0);
            }
            FailNextFlush(EIO);
            gate.Open();
            EXPECT_EQ(batch.Commit(), EIO);
            // Flushed one by one too: a stick's driver may have told the
            // second file's error to the first file's flush.
            EXPECT_EQ(told, (QList<int> { EIO, EIO }));
            EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
            EXPECT_EQ(permissionsOf(old), 0444u);
            EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("old.txt") });
        }
    }
}

TEST(SafeFileBatch, DiscardRemovesTheWaitingFilesAndTheDestructorCommitsThem)
{
    for (const TUnnamedLinkCase& link : UnnamedLinkCases) {
        SCOPED_TRACE(link.What);
        const TUnnamedLinkScope linkScope(link.Link);
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old.txt"));
        ASSERT_TRUE(WriteFileBytes(old, "old"));
        {
            TCommitBatch batch;
            QList<int> told;
            // The flusher takes nothing before the discard: the file still
            // waits when it comes.
            const TTakeProbeScope hold([&batch] { eventually([&batch] { return batch.Waiting() == 0; }); });
            TSafeFile f;
            ASSERT_EQ(finished(f, old, "new", sfReplaceExisting), 0);
            ASSERT_EQ(batch.Add(f, [&told](const TResult& R) { told << R.Rc; }), 0);
            batch.Discard();
            EXPECT_EQ(told, QList<int> { ECANCELED });
            EXPECT_EQ(batch.Count(), 0);
        }
        EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
        EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("old.txt") });
        {
            TCommitBatch batch;
            TSafeFile f;
            ASSERT_EQ(finished(f, old, "new"), 0);
            ASSERT_EQ(batch.Add(f), 0);
        }
        EXPECT_EQ(ReadFileBytes(old), QByteArray("new"));
        EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("old.txt") });
    }
}

TEST(SafeFileBatch, ATargetThatCameMeanwhileOrALinkStaysAndOnlyThatFileFails)
{
    QTemporaryDir dir;
    TCommitBatch batch;
    QList<int> told;
    // Nothing is named before the other program has acted.
    TFlushGate gate(true);
    const QString came = dir.filePath(QStringLiteral("came.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    const QString fine = dir.filePath(QStringLiteral("fine.txt"));
    // An old file seen there, for which a link came.
    const QString seen = dir.filePath(QStringLiteral("seen.txt"));
    ASSERT_TRUE(WriteFileBytes(seen, "old"));
    struct stat old { };
    ASSERT_EQ(::lstat(QFile::encodeName(seen).constData(), &old), 0);
    for (const QString& target : { came, link, seen, fine }) {
        TSafeFile f;
        // A new target: never replaces what comes; a link is never replaced.
        ASSERT_EQ(f.Open(target, 0644, sfUnnamed | sfKeepLinks | (target == came ? sfNoReplace : 0u)), 0);
        if (target == seen)
            f.ReplaceOnly(old);
        ASSERT_EQ(f.Write(QByteArray("new")), 0);
        ASSERT_EQ(batch.Add(f, [&told](const TResult& R) { told << R.Rc; }), 0);
    }
    ASSERT_TRUE(WriteFileBytes(came, "theirs"));
    ASSERT_EQ(::symlink("fine.txt", QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(QFile::remove(seen));
    ASSERT_EQ(::symlink("came.txt", QFile::encodeName(seen).constData()), 0);
    gate.Open();
    EXPECT_EQ(batch.Commit(), EEXIST);
    EXPECT_EQ(told, (QList<int> { EEXIST, ELOOP, ELOOP, 0 }));
    EXPECT_EQ(ReadFileBytes(came), QByteArray("theirs"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(seen).isSymLink());
    EXPECT_EQ(ReadFileBytes(fine), QByteArray("new"));
    EXPECT_EQ(AllEntries(dir.path()),
        (QStringList { QStringLiteral("came.txt"), QStringLiteral("fine.txt"), QStringLiteral("link.txt"),
            QStringLiteral("seen.txt") }));
}

TEST(SafeFileBatch, ABatchIsDueOnceAFileIsNamedAndHoldsAtMostTwiceMaxFilesOpen)
{
    const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    QTemporaryDir dir;
    TCommitBatch batch;
    EXPECT_FALSE(batch.Due());
    TSafeFile f;
    ASSERT_EQ(finished(f, dir.filePath(QStringLiteral("first")), "x"), 0);
    ASSERT_EQ(batch.Add(f), 0);
    // Flushed without being asked: its owner is then due to be told.
    EXPECT_TRUE(eventually([&batch] { return batch.Due(); }));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("first"))));
    ASSERT_EQ(batch.Commit(), 0);
    EXPECT_FALSE(batch.Due());
    // A run that writes faster than the disk flushes: the files that wait
    // stay within the limit, each holding its descriptor.
    const QByteArray path = QFile::encodeName(dir.path());
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const uint before = openFiles();
    uint most = 0;
    const int files = 3 * TCommitBatch::MaxFiles;
    for (int i = 0; i < files; ++i) {
        TSafeFile g;
        ASSERT_EQ(g.OpenIn(folder, path, QByteArray::number(i), 0644, sfUnnamed), 0);
        ASSERT_EQ(g.Write(QByteArray("x")), 0);
        ASSERT_EQ(batch.Add(g), 0);
        most = std::max(most, openFiles());
        if (batch.Due()) {
            EXPECT_EQ(batch.Advance(), 0);
        }
    }
    EXPECT_LE(most, before + 2 * TCommitBatch::MaxFiles + 8);
    EXPECT_EQ(batch.Commit(), 0);
    EXPECT_EQ(batch.Count(), 0);
    ::close(folder);
    EXPECT_EQ(AllEntries(dir.path()).size(), files + 1);
}

// A name waits in its own folder: the same name in another folder is free
// (a run of many folders of the same names need not wait for the flush at
// each), unless the file system cannot tell the folders apart.
TEST(SafeFileBatch, AWaitingNameIsHeldInItsOwnFolderWhereFoldersAreToldApart)
{
    const auto openFolder = [](const QString& Path) {
        return ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    struct TPlace {
        const char* What;
        std::unique_ptr<TStickMount> Stick;
        bool Apart;
    };
    std::vector<TPlace> places;
    places.push_back({ "a folder of the disk", nullptr, true });
    places.push_back({ "a folder that folds case (simulated)", nullptr, false });
    places.push_back({ "exFAT through FUSE", std::make_unique<TStickMount>(TStickFs::Exfat), false });
    for (TPlace& place : places) {
        if (place.Stick && !place.Stick->Mounted()) {
            std::printf("[  SKIPPED ] no %s to test on: %s\n", place.What, qPrintable(place.Stick->Why()));
            continue;
        }
        SCOPED_TRACE(place.What);
        QTemporaryDir temp;
        const QString root = place.Stick ? place.Stick->Path() : temp.path();
        std::unique_ptr<TCaseFoldingScope> folding;
        if (!place.Stick && !place.Apart)
            folding = std::make_unique<TCaseFoldingScope>();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("one")));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("two")));
        const int one = openFolder(root + QStringLiteral("/one"));
        const int two = openFolder(root + QStringLiteral("/two"));
        // The same folder under another spelling, where case is folded.
        const int oneAgain
            = openFolder(root + (place.Stick ? QStringLiteral("/ONE") : QStringLiteral("/one")));
        ASSERT_GE(one, 0);
        ASSERT_GE(two, 0);
        ASSERT_GE(oneAgain, 0);
        // The flusher held before it takes the files (they wait), and once
        // it has taken them, before it looks at their folders.
        for (const bool beforeTake : { true, false }) {
            SCOPED_TRACE(beforeTake ? "waiting" : "taken by the flusher");
            TCommitBatch batch;
            std::optional<TFlushGate> flushGate;
            if (!beforeTake)
                flushGate.emplace();
            TFlushGate takeGate(true);
            for (const char* n : { "a.txt", "\xc3\x84.txt" }) {
                TSafeFile f;
                ASSERT_EQ(finished(f, root + QStringLiteral("/one/") + QString::fromUtf8(n), "new"), 0);
                ASSERT_EQ(batch.Add(f), 0);
            }
            if (!beforeTake) {
                takeGate.Open();
                ASSERT_TRUE(eventually([&batch] { return batch.Waiting() == 0; }));
            }
            const auto expect = [&](const char* When) {
                SCOPED_TRACE(When);
                EXPECT_TRUE(batch.Holds(one, "A.txt"));
                EXPECT_TRUE(batch.Holds(oneAgain, "a.TXT"));
                EXPECT_TRUE(batch.Holds(one, "\xc3\xa4.txt"));
                EXPECT_TRUE(batch.Holds(-1, "a.txt"));
                EXPECT_FALSE(batch.Holds(one, "b.txt"));
                EXPECT_FALSE(batch.Holds(two, "b.txt"));
                EXPECT_EQ(batch.Holds(two, "a.txt"), !place.Apart);
                EXPECT_EQ(batch.Holds(two, "\xc3\x84.txt"), !place.Apart);
            };
            expect("held");
            takeGate.Open();
            if (flushGate)
                flushGate->Open();
            // On its way: held until its owner is told.
            batch.Advance();
            expect("handed to the flush");
            EXPECT_EQ(batch.Commit(), 0);
            EXPECT_FALSE(batch.Holds(one, "a.txt"));
            EXPECT_FALSE(batch.Holds(-1, "a.txt"));
            for (const char* n : { "a.txt", "\xc3\x84.txt" })
                ASSERT_TRUE(QFile::remove(root + QStringLiteral("/one/") + QString::fromUtf8(n)));
        }
        for (const int fd : { one, two, oneAgain })
            ::close(fd);
    }
}

// A worker adds a file while the owner waits in Commit, during the flush
// after which nothing else waits (on a local disk the one that makes the
// first file's name durable; on a stick the first, which names its files at
// once): that file is flushed too, and the owner is not left waiting for a
// flush nobody asked for.
TEST(SafeFileBatch, AFileAWorkerAddsWhileTheOwnerCommitsIsFlushedToo)
{
    for (const TFlushCase& flush : flushCases) {
        SCOPED_TRACE(flush.What);
        const TFlushScope flushScope(flush.Method);
        QTemporaryDir dir;
        QStringList told;
        std::mutex toldLock;
        const auto tell = [&](const QString& Name) {
            return [&, Name](const TResult& R) {
                const std::lock_guard<std::mutex> lock(toldLock);
                told << Name + u'=' + QString::number(R.Rc);
            };
        };
        TCommitBatch batch;
        TSafeFile a;
        ASSERT_EQ(finished(a, dir.filePath(QStringLiteral("a")), "a"), 0);
        TSafeFile b;
        ASSERT_EQ(finished(b, dir.filePath(QStringLiteral("b")), "b"), 0);
        const int last = flush.Method == fmSyncFs ? 1 : 0;
        std::atomic<int> flushes { 0 };
        std::atomic<int> added { -1 };
        // Watching before the first file comes: the flusher starts on it at
        // once, and a flush missed would shift the count.
        const TFlushProbeScope probe([&] {
            if (flushes++ == last)
                added = batch.Add(b, tell(QStringLiteral("b")));
        });
        ASSERT_EQ(batch.Add(a, tell(QStringLiteral("a"))), 0);
        std::future<int> commit = std::async(std::launch::async, [&batch] { return batch.Commit(); });
        if (commit.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // The batch cannot be taken apart while its owner waits.
            std::fprintf(stderr, "%s: Commit still waits after 30 s for a file a worker added\n", flush.What);
            std::_Exit(1);
        }
        EXPECT_EQ(commit.get(), 0);
        EXPECT_EQ(added.load(), 0);
        EXPECT_EQ(batch.Count(), 0);
        EXPECT_EQ(told, (QStringList { QStringLiteral("a=0"), QStringLiteral("b=0") }));
        EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("b"))), QByteArray("b"));
    }
}

TEST(SafeFileBatch, OnSticksTheFilesTakeTheirNamesWholeWithTheirTimes)
{
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32 }) {
        TStickMount stick(fs);
        if (!stick.Mounted()) {
            std::printf("[  SKIPPED ] no %s to test on: %s\n", stick.What(), qPrintable(stick.Why()));
            continue;
        }
        SCOPED_TRACE(stick.What());
        // The stick's own file system chooses how the batch is flushed.
        const int root
            = ::open(QFile::encodeName(stick.Path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(FlushMethodOf(root), fmEachFile);
        ::close(root);
        const QString old = stick.File(QStringLiteral("old.txt"));
        ASSERT_TRUE(WriteFileBytes(old, "old"));
        TCommitBatch batch;
        TFlushGate gate;
        QList<int> told;
        const timespec when[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        for (const QString& n : { QStringLiteral("old.txt"), QStringLiteral("new.txt") }) {
            TSafeFile f;
            ASSERT_EQ(finished(f, stick.File(n), "new " + n.toUtf8()), 0);
            // Files without a name are refused there: hidden names.
            EXPECT_FALSE(f.Unnamed());
            // fusefat keeps no permissions: said, and the file goes on.
            f.ApplyMode();
            EXPECT_EQ(::futimens(f.Handle(), when), 0);
            ASSERT_EQ(batch.Add(f, [&told](const TResult& R) { told << R.Rc; }), 0);
        }
        EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
        gate.Open();
        EXPECT_EQ(batch.Commit(), 0);
        EXPECT_EQ(told, (QList<int> { 0, 0 }));
        for (const QString& n : { QStringLiteral("old.txt"), QStringLiteral("new.txt") }) {
            EXPECT_EQ(ReadFileBytes(stick.File(n)), "new " + n.toUtf8());
            EXPECT_EQ(QFileInfo(stick.File(n)).lastModified().toSecsSinceEpoch(), 1000000000)
                << n.toStdString();
        }
        EXPECT_EQ(
            AllEntries(stick.Path()), (QStringList { QStringLiteral("new.txt"), QStringLiteral("old.txt") }));
    }
}

TEST(SafeFileBatch, AdvanceNamesTheFilesMeanwhileAndTellsTheirOwnersLaterInOrder)
{
    for (const TFlushCase& flush : flushCases) {
        SCOPED_TRACE(flush.What);
        const TFlushScope flushScope(flush.Method);
        QTemporaryDir dir;
        TCommitBatch batch;
        QList<QString> told;
        const auto add = [&](const QString& Name) {
            TSafeFile f;
            ASSERT_EQ(finished(f, dir.filePath(Name), Name.toUtf8()), 0);
            ASSERT_EQ(batch.Add(f,
                          [&told, Name](const TResult& R) { told << Name + u'=' + QString::number(R.Rc); }),
                0);
        };
        for (int i = 0; i < 5; ++i) {
            add(QStringLiteral("f%1").arg(i));
            add(QStringLiteral("g%1").arg(i));
            // Told on this thread only, never while the next files come.
            const qsizetype before = told.size();
            EXPECT_EQ(batch.Advance(), 0);
            EXPECT_GE(batch.Count(), 2);
            EXPECT_EQ(told.size() % 2, 0);
            EXPECT_GE(told.size(), before);
            // A name on its way is held until it has arrived.
            EXPECT_TRUE(batch.Holds(-1, "F" + QByteArray::number(i)));
        }
        add(QStringLiteral("last"));
        EXPECT_EQ(batch.Commit(), 0);
        EXPECT_EQ(batch.Count(), 0);
        QList<QString> expected;
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("f%1=0").arg(i) << QStringLiteral("g%1=0").arg(i);
        expected << QStringLiteral("last=0");
        EXPECT_EQ(told, expected);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("g%1").arg(i))), "g" + QByteArray::number(i));
        // A flush that fails on the thread names nothing of its files there.
        told.clear();
        {
            // The failure meant for the flush of e, whenever the flusher
            // wakes.
            TFlushGate gate(true);
            add(QStringLiteral("e"));
            FailNextFlush(EIO);
        }
        EXPECT_EQ(batch.Advance(), 0);
        EXPECT_EQ(batch.Commit(), EIO);
        EXPECT_EQ(told, QList<QString> { QStringLiteral("e=5") });
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("e"))));
        EXPECT_EQ(AllEntries(dir.path()).size(), 11);
    }
}

namespace {

// What a file looks like on the disk: absent, or its bytes and its time.
struct TOnDisk {
    bool Exists = false;
    QByteArray Data;
    time_t Time = 0;
};

TOnDisk onDisk(const QString& Path)
{
    TOnDisk d;
    struct stat st { };
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        return d;
    d.Exists = true;
    d.Data = ReadFileBytes(Path);
    d.Time = st.st_mtim.tv_sec;
    return d;
}

// The time the files of a backup have, and a moment no backup has.
constexpr time_t backupTime = 1000000000;
constexpr time_t neverBackedUp = 315619200;

// Adds a file Target with Data and the backup's time; Replace: the file
// found at its name (looked at now) is what it replaces.
int addFile(TCommitBatch& Batch, const QString& Target, const QByteArray& Data, TCommitBatch::TDone Done,
    bool Replace = false)
{
    TSafeFile f;
    if (const int rc = f.Open(Target, 0644, sfUnnamed | sfKeepLinks | (Replace ? sfReplaceExisting : 0u)))
        return rc;
    if (Replace) {
        struct stat seen { };
        if (::lstat(QFile::encodeName(Target).constData(), &seen) == 0)
            f.ReplaceOnly(seen);
    }
    if (const int rc = f.Write(Data))
        return rc;
    const timespec when[2] = { { backupTime, 0 }, { backupTime, 0 } };
    ::futimens(f.Handle(), when);
    return Batch.Add(f, std::move(Done));
}

// Runs Body in a child process (as the account Uid where the test runs as
// root, Uid >= 0): its status, 0 when all went well.
template <typename T> int inChild(const T& Body, int Uid = -1)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (Uid >= 0 && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(Uid, Uid, Uid) != 0
                || ::setresuid(Uid, Uid, Uid) != 0))
            ::_exit(100);
        ::_exit(Body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process's soft limit of open files set to Limit, or to the hard one
// where that is lower.
bool lowerOpenFileLimit(rlim_t Limit)
{
    struct rlimit rl { };
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = std::min(Limit, rl.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

} // namespace

// A stick's or a share's flush: "not supported" means a medium without a
// flush and fails nothing; an error of a file's flush may be another
// file's (a FUSE driver tells it to whichever flush comes), so it fails
// every file of that flush; a folder's error fails only the files named in
// that folder, and those never keep the backup's time under their names.
TEST(SafeFileBatch, FlushErrorsFailTheFilesTheyMayConcernAndUnsupportedFlushesNone)
{
    struct TCase {
        const char* What;
        TFlushMethod Method;
        int FileError;
        int FolderError;
    };
    const TCase cases[] = {
        { "a file flush not supported", fmEachFile, EOPNOTSUPP, 0 },
        { "a file flush invalid", fmEachFile, EINVAL, 0 },
        { "a folder flush not supported", fmEachFile, 0, EOPNOTSUPP },
        { "a file system flush not supported", fmSyncFs, EOPNOTSUPP, 0 },
        { "a file flush fails", fmEachFile, EIO, 0 },
        { "a folder flush fails", fmEachFile, 0, EIO },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TFlushScope flushScope(c.Method);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("one")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("two")));
        const QString old = dir.filePath(QStringLiteral("one/old.txt"));
        ASSERT_TRUE(WriteFileBytes(old, "old"));
        QMap<QString, int> told;
        {
            TCommitBatch batch;
            const auto tell = [&told](const QString& Name) {
                return [&told, Name](const TResult& R) { told[Name] = R.Rc; };
            };
            // The three files in one flush, whenever the flusher wakes.
            TFlushGate gate(true);
            ASSERT_EQ(
                addFile(batch, dir.filePath(QStringLiteral("one/new.txt")), "new", tell("one/new.txt")), 0);
            ASSERT_EQ(addFile(batch, old, "newer", tell("one/old.txt"), true), 0);
            ASSERT_EQ(addFile(batch, dir.filePath(QStringLiteral("two/b.txt")), "b", tell("two/b.txt")), 0);
            FailNextFlush(c.FileError);
            FailNextFolderFlush(c.FolderError);
            gate.Open();
            batch.Commit();
        }
        FailNextFolderFlush(0);
        const int error = c.FileError == EIO || c.FolderError == EIO ? EIO : 0;
        const QMap<QString, int> expected { { QStringLiteral("one/new.txt"), error },
            { QStringLiteral("one/old.txt"), error },
            { QStringLiteral("two/b.txt"), c.FileError == EIO ? EIO : 0 } };
        EXPECT_EQ(told, expected);
        const TOnDisk fresh = onDisk(dir.filePath(QStringLiteral("one/new.txt")));
        const TOnDisk replaced = onDisk(old);
        const TOnDisk other = onDisk(dir.filePath(QStringLiteral("two/b.txt")));
        if (error == 0) {
            EXPECT_EQ(fresh.Data, QByteArray("new"));
            EXPECT_EQ(replaced.Data, QByteArray("newer"));
            EXPECT_EQ(replaced.Time, backupTime);
        } else if (c.FileError == EIO) {
            // Nothing was named: all as it was.
            EXPECT_FALSE(fresh.Exists);
            EXPECT_EQ(replaced.Data, QByteArray("old"));
        } else {
            // Named, then the folder failed: the new file is taken away,
            // the one that replaced another is dated as no backup is.
            EXPECT_FALSE(fresh.Exists);
            EXPECT_EQ(replaced.Time, neverBackedUp);
        }
        EXPECT_EQ(other.Data, c.FileError == EIO ? QByteArray() : QByteArray("b"));
        EXPECT_EQ(
            AllEntries(dir.filePath(QStringLiteral("one"))).filter(QStringLiteral(".lvtmp")), QStringList());
    }
}

// Two media in one run, the one failing: its error fails its own files
// alone, those of the step and the names it gave before; the other's files,
// in the same steps, are all named and told so.
TEST(SafeFileBatch, OneMediumsFlushErrorFailsOnlyItsOwnFiles)
{
    const TFlushScope flushScope(fmEachFile);
    QTemporaryDir healthyDir;
    QTemporaryDir failingDir(QStringLiteral("/dev/shm/lvbatch-XXXXXX"));
    ASSERT_TRUE(healthyDir.isValid());
    if (!failingDir.isValid())
        GTEST_SKIP() << "no /dev/shm for a second medium";
    struct stat a {
    }, b {};
    ASSERT_EQ(::stat(QFile::encodeName(healthyDir.path()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(failingDir.path()).constData(), &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "the temporary folder and /dev/shm are one file system";
    // The flusher takes the first files alone, then waits with their names
    // pending until the next files all came.
    std::atomic<int> stage { 0 };
    std::atomic<int> takes { 0 };
    const TTakeProbeScope probe([&stage, &takes] {
        const int take = ++takes;
        eventually([&] { return stage.load() >= std::min(take, 2); });
    });
    QMap<QString, int> told;
    std::mutex toldLock;
    const auto tell = [&](const QString& Name) {
        return [&, Name](const TResult& R) {
            const std::lock_guard<std::mutex> lock(toldLock);
            told[Name] = R.Rc;
        };
    };
    const auto healthy = [&](const QString& N) { return healthyDir.filePath(N); };
    const auto failing = [&](const QString& N) { return failingDir.filePath(N); };
    {
        TCommitBatch batch;
        for (const QString& n : { QStringLiteral("h1"), QStringLiteral("h2") })
            ASSERT_EQ(addFile(batch, healthy(n), n.toUtf8(), tell(n)), 0);
        stage = 1;
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(healthy(QStringLiteral("h2"))); }));
        for (const QString& n : { QStringLiteral("f1"), QStringLiteral("f2") })
            ASSERT_EQ(addFile(batch, failing(n), n.toUtf8(), tell(n)), 0);
        for (const QString& n : { QStringLiteral("h3"), QStringLiteral("h4") })
            ASSERT_EQ(addFile(batch, healthy(n), n.toUtf8(), tell(n)), 0);
        // The failing medium's first file is the next one flushed.
        FailNextFlush(EIO);
        stage = 2;
        batch.Commit();
    }
    const QMap<QString, int> expected { { QStringLiteral("h1"), 0 }, { QStringLiteral("h2"), 0 },
        { QStringLiteral("h3"), 0 }, { QStringLiteral("h4"), 0 }, { QStringLiteral("f1"), EIO },
        { QStringLiteral("f2"), EIO } };
    EXPECT_EQ(told, expected);
    for (const QString& n :
        { QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4") })
        EXPECT_EQ(ReadFileBytes(healthy(n)), n.toUtf8()) << n.toStdString();
    EXPECT_EQ(AllEntries(healthyDir.path()).size(), 4);
    EXPECT_EQ(AllEntries(failingDir.path()), QStringList());
}

// The file system of a finished run is free: a plain unmount works while
// the batch's owner still lives (a window keeps its run).
TEST(SafeFileBatch, TheDiskUnmountsAfterARunWhileTheBatchLives)
{
    TFailingDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    for (const TFlushCase& flush : flushCases) {
        SCOPED_TRACE(flush.What);
        const TFlushScope flushScope(flush.Method);
        TCommitBatch batch;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(
                addFile(batch, disk.Path() + QStringLiteral("/%1-%2").arg(flush.Method).arg(i), "x", {}), 0);
        EXPECT_EQ(batch.Commit(), 0);
        EXPECT_EQ(disk.Remount(), QString());
        if (!disk.Mounted())
            break;
        EXPECT_EQ(ReadFileBytes(disk.Path() + QStringLiteral("/%1-2").arg(flush.Method)), QByteArray("x"));
    }
}

// A file added after a Commit that met a flush in flight gets its name
// with nobody asking: the owner may not commit again for a long time.
TEST(SafeFileBatch, AFileAddedAfterACommitIsNamedWithoutBeingAskedFor)
{
    for (const TFlushCase& flush : flushCases) {
        SCOPED_TRACE(flush.What);
        const TFlushScope flushScope(flush.Method);
        QTemporaryDir dir;
        TCommitBatch batch;
        std::atomic<int> flushes { 0 };
        const TFlushProbeScope probe([&flushes] {
            if (flushes++ == 0)
                ::usleep(100000);
        });
        ASSERT_EQ(addFile(batch, dir.filePath(QStringLiteral("a")), "a", {}), 0);
        batch.Advance();
        // The flush of a is in flight now (or done): the commit meets it.
        EXPECT_EQ(batch.Commit(), 0);
        QList<int> told;
        ASSERT_EQ(addFile(batch, dir.filePath(QStringLiteral("b")), "b",
                      [&told](const TResult& R) { told << R.Rc; }),
            0);
        EXPECT_TRUE(eventually([&] { return QFileInfo::exists(dir.filePath(QStringLiteral("b"))); }));
        EXPECT_TRUE(eventually([&batch] { return batch.Due(); }));
        EXPECT_EQ(batch.Advance(), 0);
        EXPECT_EQ(told, QList<int> { 0 });
    }
}

// A medium of 50 ms a call: the files that wait for their names stay what
// it flushes in about a second, so a stop finds few left, and a dropped
// share leaves few hidden files.
TEST(SafeFileBatch, OnASlowMediumFewFilesWaitAndAStopEndsSoon)
{
    const TFlushScope flushScope(fmEachFile);
    // Hidden names, as on a share: the files that wait show.
    const TUnnamedLinkScope linkScope(ulRefused);
    struct TDelay {
        TDelay() { SetFlushDelay(50); }
        ~TDelay() { SetFlushDelay(0); }
    } delay;
    QTemporaryDir dir;
    const auto hidden = [&dir] { return AllEntries(dir.path()).filter(QStringLiteral(".lvtmp-")).size(); };
    TCommitBatch batch;
    std::atomic<bool> stop { false };
    std::atomic<int> added { 0 };
    // A worker writes files much faster than the medium flushes them.
    std::thread worker([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            if (addFile(batch, dir.filePath(QStringLiteral("f%1").arg(i)), "x", {}) != 0)
                break;
            ++added;
        }
    });
    // The owner tells what is done until the run is stopped.
    qsizetype most = 0;
    for (int i = 0; i < 60; ++i) {
        batch.Advance();
        most = std::max(most, hidden());
        ::usleep(50000);
    }
    stop = true;
    worker.join();
    const qsizetype left = hidden();
    // The stop: what waits is flushed, and then no more.
    std::atomic<int> calls { 0 };
    {
        const TFlushProbeScope probe([&calls] { ++calls; });
        batch.Commit();
    }
    // A flush takes what the medium did in about a second (about ten files
    // at two calls each, never fewer than MinFiles), as many wait besides;
    // the first flushes take the starting limit of 16. One more file may be
    // in the making.
    EXPECT_LE(batch.Limit(), 20);
    EXPECT_LE(most, 2 * 16 + 1);
    EXPECT_LE(left, 2 * 16 + 1);
    EXPECT_LE(calls.load(), 3);
    EXPECT_GT(added.load(), 0);
    EXPECT_EQ(hidden(), 0);
    EXPECT_EQ(AllEntries(dir.path()).size(), added.load());
}

namespace {

// What a run on a medium that slows down (fast for a while, then 50 ms a
// call) does after a stop (Stop, or SIGTERM when Signal): 0 when all held,
// else the number of the check that failed (said on the standard error).
int stopAfterASlowDown(bool Signal)
{
    const TFlushScope flushScope(fmEachFile);
    const TUnnamedLinkScope linkScope(ulRefused);
    struct TDelay {
        ~TDelay() { SetFlushDelay(0); }
    } delay;
    QTemporaryDir dir;
    const auto entries = [&dir] { return AllEntries(dir.path()); };
    const auto named = [&] { return entries().size() - entries().filter(QStringLiteral(".lvtmp-")).size(); };
    std::atomic<int> done { 0 }, cancelled { 0 }, other { 0 };
    // A file the stop removed is told so: left out, no failure.
    const auto tell = [&](const TResult& R) {
        ++(R.Rc == 0 ? done : R.Rc == ECANCELED && R.Stopped ? cancelled : other);
    };
    std::atomic<bool> stop { false };
    std::atomic<int> added { 0 };
    qsizetype before = 0;
    std::chrono::steady_clock::duration took {};
    {
        TCommitBatch batch;
        std::thread worker([&] {
            for (int i = 0; i < 100000 && !stop; ++i) {
                if (addFile(batch, dir.filePath(QStringLiteral("f%1").arg(i)), "x", tell) != 0)
                    break;
                ++added;
            }
        });
        for (int i = 0; i < 150; ++i) {
            batch.Advance();
            ::usleep(10000);
        }
        // The medium slows down; the stop comes soon after.
        SetFlushDelay(50);
        for (int i = 0; i < 40; ++i) {
            batch.Advance();
            ::usleep(10000);
        }
        before = named();
        const auto began = std::chrono::steady_clock::now();
        if (Signal)
            ::raise(SIGTERM);
        else
            batch.Stop();
        stop = true;
        worker.join();
        batch.Commit();
        took = std::chrono::steady_clock::now() - began;
    }
    const qsizetype after = named();
    const auto fail = [&](int Check) {
        std::fprintf(stderr,
            "check %d: %lld named before the stop, %lld after, %d added, %d done, %d cancelled, "
            "%d other, %lld ms, %lld hidden left\n",
            Check, (long long)before, (long long)after, added.load(), done.load(), cancelled.load(),
            other.load(), (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
            (long long)entries().filter(QStringLiteral(".lvtmp-")).size());
        return Check;
    };
    // Every file told, the named ones done, the rest removed.
    if (done + cancelled != added || other != 0 || after != done)
        return fail(1);
    if (entries().size() != after)
        return fail(2);
    // Named after the stop: what the medium does in StopMs at two calls a
    // file (about ten), with the step in flight's folder flush.
    if (after - before > 40)
        return fail(3);
    // A generous bound in time besides (the removals are not slowed).
    if (took > std::chrono::seconds(10))
        return fail(4);
    return 0;
}

} // namespace

// A medium that slows down (a stick whose cache filled): what is in flight
// or waits was sized at its old speed, yet a stop ends in about StopMs of
// the medium's work; the files not named by then are removed and told so.
TEST(SafeFileBatch, AStopEndsInTimeWhenTheMediumSlowsDown)
{
    EXPECT_EQ(stopAfterASlowDown(false), 0) << "asked to stop";
    EXPECT_EQ(inChild([] {
        StopSignals::Install();
        return stopAfterASlowDown(true);
    }),
        0)
        << "a termination signal";
}

// A window that stopped one run starts the next with the same batch: the
// stop asked of the first no longer cancels the files of the second.
TEST(SafeFileBatch, ANewRunAfterAStopNamesItsFiles)
{
    QTemporaryDir dir;
    TCommitBatch batch;
    std::atomic<int> done { 0 }, other { 0 };
    const auto tell = [&](const TResult& R) { ++(R.Rc == 0 ? done : other); };
    batch.Stop();
    batch.Commit();
    batch.ClearStop();
    // Past the first run's bound: a stop still in force would cancel them.
    ::usleep((TCommitBatch::StopMs + 200) * 1000);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(addFile(batch, dir.filePath(QStringLiteral("f%1").arg(i)), "x", tell), 0);
    batch.Commit();
    EXPECT_EQ(done.load(), 5);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(AllEntries(dir.path()).size(), 5);
}

// A small ext4 file system with few inodes, on a loop device (root only):
// Mounted() false and Why() says why elsewhere.
class TFewInodes {
public:
    explicit TFewInodes(int Inodes)
    {
        if (::geteuid() != 0) {
            FWhy = QStringLiteral("mounting an image through a loop device needs root");
            return;
        }
        const QString mkfs = FindSystemTool(QStringLiteral("mkfs.ext4"));
        const QString mount = FindSystemTool(QStringLiteral("mount"));
        if (mkfs.isEmpty() || mount.isEmpty()) {
            FWhy = QStringLiteral("mkfs.ext4 or mount is missing");
            return;
        }
        const QString image = FDir.filePath(QStringLiteral("disk.img"));
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(16 << 20)
            || !QDir().mkpath(FDir.filePath(QStringLiteral("disk")))) {
            FWhy = QStringLiteral("the image could not be made");
            return;
        }
        img.close();
        FWhy = RunSystemTool(mkfs,
            { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-N"), QString::number(Inodes),
                image });
        if (FWhy.isEmpty())
            FWhy = RunSystemTool(mount, { QStringLiteral("-o"), QStringLiteral("loop"), image, Path() });
        FMounted = FWhy.isEmpty();
    }
    ~TFewInodes()
    {
        if (FMounted)
            RunSystemTool(FindSystemTool(QStringLiteral("umount")), { Path() });
    }
    bool Mounted() const { return FMounted; }
    QString Why() const { return FWhy; }
    QString Path() const { return FDir.filePath(QStringLiteral("disk")); }

private:
    QTemporaryDir FDir;
    QString FWhy;
    bool FMounted = false;
};

// A nearly full inode table holding older files: each file that waits
// holds a new inode until its name frees the old one, so the batch names
// what waits when none is left, and the next files are made after all.
// Every file is replaced (as rsync -a --existing replaces them).
TEST(SafeFileBatch, ANearlyFullInodeTableTakesEveryReplacement)
{
    TFewInodes disk(192);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString folder = disk.Path() + QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The older version fills the table; five of its files went since.
    QStringList names;
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(folder + u'/' + name).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ASSERT_EQ(::write(fd, "old", 3), 3);
        ::close(fd);
        names << name;
    }
    ASSERT_GT(names.size(), 100);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(QFile::remove(folder + u'/' + names.takeLast()));
    QMap<QString, int> told;
    int opened = 0;
    {
        TCommitBatch batch;
        for (const QString& name : std::as_const(names)) {
            const QString target = folder + u'/' + name;
            TSafeFile f;
            const int rc = f.Open(target, 0644, sfUnnamed | sfKeepLinks | sfReplaceExisting);
            EXPECT_EQ(rc, 0) << name.toStdString() << ": " << std::strerror(rc);
            if (rc != 0)
                continue;
            ++opened;
            struct stat seen { };
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &seen), 0);
            f.ReplaceOnly(seen);
            ASSERT_EQ(f.Write("new " + name.toUtf8()), 0);
            ASSERT_EQ(batch.Add(f, [&told, name](const TResult& R) { told[name] = R.Rc; }), 0);
            batch.Advance();
        }
        batch.Commit();
    }
    EXPECT_EQ(opened, names.size());
    int replaced = 0;
    for (const QString& name : std::as_const(names))
        replaced
            += told.value(name, -1) == 0 && ReadFileBytes(folder + u'/' + name) == "new " + name.toUtf8();
    EXPECT_EQ(replaced, names.size());
    EXPECT_EQ(AllEntries(folder).size(), names.size());
}

// A folder the account may write and enter but not list (mode 0300): the
// batch flushes and names its files there, also as an ordinary account.
TEST(SafeFileBatch, AWriteOnlyFolderTakesItsFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("drop"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("drop")));
    const int account = ::geteuid() == 0 ? 65534 : -1;
    if (account >= 0) {
        ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), account, account), 0);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account, account), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0300), 0);
    for (const TFlushCase& flush : flushCases) {
        SCOPED_TRACE(flush.What);
        const TFlushScope flushScope(flush.Method);
        const QString prefix = QStringLiteral("%1/m%2-").arg(folder).arg(flush.Method);
        const int status = inChild(
            [&] {
                QList<int> told;
                {
                    TCommitBatch batch;
                    for (int i = 0; i < 3; ++i)
                        if (addFile(batch, prefix + QString::number(i), "data",
                                [&told](const TResult& R) { told << R.Rc; })
                            != 0)
                            return 2;
                    if (batch.Commit() != 0)
                        return 3;
                }
                if (told != QList<int> { 0, 0, 0 })
                    return 4;
                for (int i = 0; i < 3; ++i)
                    if (ReadFileBytes(prefix + QString::number(i)) != "data")
                        return 5;
                return 0;
            },
            account);
        EXPECT_EQ(status, 0) << "2: not added, 3: commit failed, 4: told an error, 5: not there";
    }
}

// The files a batch keeps open fit in what the process may open: a run
// of many files in a session with a low limit of open files loses none.
TEST(SafeFileBatch, ManyFilesFitALowLimitOfOpenFiles)
{
    for (const rlim_t limit : { rlim_t(1024), rlim_t(256) }) {
        for (const TFlushCase& flush : flushCases) {
            SCOPED_TRACE(std::to_string(limit) + " open files, " + flush.What);
            const TFlushScope flushScope(flush.Method);
            QTemporaryDir dir;
            const QByteArray path = QFile::encodeName(dir.path());
            const int files = 3000;
            const int status = inChild([&] {
                if (!lowerOpenFileLimit(limit))
                    return 2;
                const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int failed = 0;
                TCommitBatch batch;
                for (int i = 0; i < files; ++i) {
                    // Each file holds its folder too, as a restore's do.
                    TSafeFile f;
                    if (f.OpenAt(folder, path, QByteArray::number(i), 0644, sfUnnamed) != 0
                        || f.Write(QByteArray("x")) != 0
                        || batch.Add(f, [&failed](const TResult& R) { failed += R.Rc != 0; }) != 0) {
                        ++failed;
                        continue;
                    }
                    if (batch.Due())
                        batch.Advance();
                }
                batch.Commit();
                ::close(folder);
                return failed == 0 ? 0 : 3;
            });
            EXPECT_EQ(status, 0) << "2: no limit set, 3: files lost";
            EXPECT_EQ(AllEntries(dir.path()).size(), files);
        }
    }
}

namespace {

// A run of Files files into the folder Path under a limit of 1024 open
// files, each file in a folder of its own (Path/dN/f) that it borrows and
// the batch keeps for it where Borrowed, else each in Path holding a copy of
// its descriptor. The flusher's moments are held by its probes, each until
// the run is held in turn (waiting in Add) or has failed: every round is
// full, the run is held while a round is flushed (so the open files are
// counted with few waiting), and the second round of a grown batch stalls
// before its flush while the run goes on. The child's status: 0, 2 (no
// limit set) or 3 (files lost, or the batch never grew).
int stalledRun(const QByteArray& Path, int Files, bool Borrowed)
{
    return inChild([&] {
        if (!lowerOpenFileLimit(1024))
            return 2;
        const int folder = ::open(Path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        TCommitBatch batch;
        std::mutex lock;
        std::condition_variable changed;
        bool go = false;
        std::atomic<pid_t> tid { 0 };
        std::atomic<bool> adding { false };
        std::atomic<int> failed { 0 };
        std::atomic<bool> done { false };
        const auto open = [&](TSafeFile& File, int I, std::shared_ptr<const void>& Keep) {
            if (!Borrowed)
                return File.OpenAt(folder, Path, QByteArray::number(I), 0644, sfUnnamed);
            const QByteArray name = "d" + QByteArray::number(I);
            const int own = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (own < 0)
                return errno;
            Keep = std::shared_ptr<const int>(new int(own), [](const int* Fd) {
                ::close(*Fd);
                delete Fd;
            });
            return File.OpenIn(own, Path + '/' + name, "f", 0644, sfUnnamed);
        };
        // The run of files: each waits while the flusher holds it back.
        std::thread run([&] {
            tid = pid_t(::syscall(SYS_gettid));
            for (int i = 0; i < Files; ++i) {
                {
                    std::unique_lock<std::mutex> l(lock);
                    changed.wait(l, [&] { return go; });
                }
                TSafeFile f;
                std::shared_ptr<const void> keep;
                if (open(f, i, keep) != 0 || f.Write(QByteArray("x")) != 0) {
                    ++failed;
                    continue;
                }
                adding = true;
                const TCommitBatch::TDone told = [&failed](const TResult& R) { failed += R.Rc != 0; };
                if (batch.Add(f, told, std::move(keep)) != 0)
                    ++failed;
                adding = false;
            }
            done = true;
        });
        // Lets the run go until it waits in Add (or failed, or is done),
        // then holds it before its next file.
        const auto runUntilHeld = [&] {
            {
                const std::lock_guard<std::mutex> l(lock);
                go = true;
            }
            changed.notify_all();
            const auto held = [&] {
                if (done || failed > 0)
                    return true;
                if (!adding || tid == 0)
                    return false;
                const QByteArray stat
                    = ReadFileBytes(QStringLiteral("/proc/self/task/%1/stat").arg(tid.load()));
                return stat.mid(stat.lastIndexOf(')') + 2, 1) == "S";
            };
            // The run's state is polled (a safety bound of a minute).
            for (int i = 0; i < 60000 && !held(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Once a file failed the run goes on unheld: the rest is told.
            const std::lock_guard<std::mutex> l(lock);
            go = failed > 0;
        };
        int grown = 0;
        const TTakeProbeScope take([&] {
            if (batch.Limit() >= 200)
                ++grown;
            runUntilHeld();
        });
        const TFlushProbeScope flush([&] {
            if (grown == 2)
                runUntilHeld();
        });
        {
            const std::lock_guard<std::mutex> l(lock);
            go = true;
        }
        changed.notify_all();
        run.join();
        batch.Commit();
        ::close(folder);
        return failed == 0 && grown >= 2 ? 0 : 3;
    });
}

} // namespace

// A flusher that stalls (a loaded machine, a sanitizer build) right after
// it took a full round, while the names of the round before still wait
// for their flush and the files keep coming as fast as they can: the
// descriptors the batch holds still fit the limit, and the files that
// find no room wait for it instead of failing to open. A file holds its
// folder as a copy of the descriptor, or borrows it from a folder that the
// batch keeps for it (a restore of one file per folder).
TEST(SafeFileBatch, AFlusherThatStallsKeepsWhatItHoldsWithinTheLimitOfOpenFiles)
{
    const int files = 1500;
    for (const bool borrowed : { false, true }) {
        SCOPED_TRACE(
            borrowed ? "a folder of its own, borrowed and kept" : "a copy of the folder's descriptor");
        const TFlushScope flushScope(fmSyncFs);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path());
        QStringList made;
        for (int i = 0; i < files; ++i) {
            const QString name = borrowed ? QStringLiteral("d%1/f").arg(i) : QString::number(i);
            made << name;
            if (borrowed) {
                ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("d%1").arg(i)));
            }
        }
        EXPECT_EQ(stalledRun(path, files, borrowed), 0)
            << "2: no limit set, 3: files lost (or the batch never grew)";
        QStringList missing;
        for (const QString& name : made)
            if (!QFileInfo::exists(dir.filePath(name)))
                missing << name;
        EXPECT_TRUE(missing.isEmpty())
            << missing.size() << " missing, the first " << missing.value(0).toStdString();
    }
}
