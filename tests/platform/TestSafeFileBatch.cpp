#include "SafeFile.h"

#include "FailingDisk.h"
#include "SafeFileScopes.h"
#include "StickMount.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace SafeFile;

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
        ASSERT_EQ(batch.Add(a, [&told](int Rc) { told[QStringLiteral("a")] = Rc; }), 0);
        TSafeFile b;
        ASSERT_EQ(b.OpenIn(dir, path, "b", 0644, sfUnnamed), 0);
        ASSERT_EQ(::fallocate(b.Handle(), 0, 0, off_t(data.size())), 0);
        ASSERT_TRUE(disk.Unback(b.Handle()));
        ASSERT_TRUE(disk.Fill(true));
        ASSERT_EQ(b.Write(data), 0);
        batch.Commit();
        ASSERT_TRUE(disk.Fill(false));
        ASSERT_EQ(batch.Add(b, [&told](int Rc) { told[QStringLiteral("b")] = Rc; }), 0);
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
                for (const QString& n : names) {
                    TSafeFile f;
                    const QByteArray data = n == QLatin1String("empty") ? QByteArray() : "new " + n.toUtf8();
                    ASSERT_EQ(finished(f, dir.filePath(n), data,
                                  n == QLatin1String("old.txt") ? unsigned(sfReplaceExisting) : 0u),
                        0);
                    f.ApplyMode(0640);
                    ASSERT_EQ(
                        batch.Add(f, [&told, n](int Rc) { told << n + u'=' + QString::number(Rc); }), 0);
                    EXPECT_EQ(f.Handle(), -1);
                    EXPECT_EQ(f.Commit(), EBADF);
                }
                EXPECT_EQ(batch.Count(), 4);
                EXPECT_TRUE(batch.Holds(-1, "A.TXT"));
                EXPECT_FALSE(batch.Holds(-1, "c.txt"));
                // Nothing has a name yet, the old file is as it was.
                EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.txt"))));
                EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("sub/b.txt"))));
                EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
                EXPECT_EQ(permissionsOf(old), 0444u);
                EXPECT_TRUE(told.isEmpty());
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
            for (const char* n : { "old.txt", "new.txt" }) {
                TSafeFile f;
                ASSERT_EQ(finished(f, dir.filePath(QString::fromLatin1(n)), "new"), 0);
                ASSERT_EQ(batch.Add(f, [&told](int Rc) { told << Rc; }), 0);
            }
            FailNextFlush(EIO);
            EXPECT_EQ(batch.Commit(), EIO);
            // Flushed one by one, the second file would have reached the
            // disk; it gets its name then.
            if (flush.Method == fmSyncFs)
                EXPECT_EQ(told, (QList<int> { EIO, EIO }));
            else
                EXPECT_EQ(told, (QList<int> { EIO, 0 }));
            EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
            EXPECT_EQ(permissionsOf(old), 0444u);
            EXPECT_EQ(AllEntries(dir.path()),
                flush.Method == fmSyncFs
                    ? QStringList { QStringLiteral("old.txt") }
                    : (QStringList { QStringLiteral("new.txt"), QStringLiteral("old.txt") }));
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
            TSafeFile f;
            ASSERT_EQ(finished(f, old, "new", sfReplaceExisting), 0);
            ASSERT_EQ(batch.Add(f, [&told](int Rc) { told << Rc; }), 0);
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
    const QString came = dir.filePath(QStringLiteral("came.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    const QString fine = dir.filePath(QStringLiteral("fine.txt"));
    for (const QString& target : { came, link, fine }) {
        TSafeFile f;
        // A new target: never replaces what comes; a link is never replaced.
        ASSERT_EQ(f.Open(target, 0644, sfUnnamed | sfKeepLinks | (target == came ? sfNoReplace : 0u)), 0);
        ASSERT_EQ(f.Write(QByteArray("new")), 0);
        ASSERT_EQ(batch.Add(f, [&told](int Rc) { told << Rc; }), 0);
    }
    ASSERT_TRUE(WriteFileBytes(came, "theirs"));
    ASSERT_EQ(::symlink("fine.txt", QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(batch.Commit(), EEXIST);
    EXPECT_EQ(told, (QList<int> { EEXIST, ELOOP, 0 }));
    EXPECT_EQ(ReadFileBytes(came), QByteArray("theirs"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadFileBytes(fine), QByteArray("new"));
    EXPECT_EQ(AllEntries(dir.path()),
        (QStringList { QStringLiteral("came.txt"), QStringLiteral("fine.txt"), QStringLiteral("link.txt") }));
}

TEST(SafeFileBatch, ABatchIsDueOnceAFileWaitsAndHoldsAtMostTwiceMaxFilesOpen)
{
    const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    QTemporaryDir dir;
    TCommitBatch batch;
    EXPECT_FALSE(batch.Due());
    TSafeFile f;
    ASSERT_EQ(finished(f, dir.filePath(QStringLiteral("first")), "x"), 0);
    ASSERT_EQ(batch.Add(f), 0);
    EXPECT_TRUE(batch.Due());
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
        const int oneAgain = openFolder(root + (place.Stick ? QStringLiteral("/ONE") : QStringLiteral("/one")));
        ASSERT_GE(one, 0);
        ASSERT_GE(two, 0);
        ASSERT_GE(oneAgain, 0);
        TCommitBatch batch;
        for (const QString& n : { QStringLiteral("one/a.txt"), QStringLiteral("one/\u00c4.txt") }) {
            TSafeFile f;
            ASSERT_EQ(finished(f, root + u'/' + n, "new"), 0);
            ASSERT_EQ(batch.Add(f), 0);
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
        expect("waiting");
        // On its way: held until its owner is told.
        batch.Advance();
        expect("handed to the flush");
        EXPECT_EQ(batch.Commit(), 0);
        EXPECT_FALSE(batch.Holds(one, "a.txt"));
        EXPECT_FALSE(batch.Holds(-1, "a.txt"));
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
            return [&, Name](int Rc) {
                const std::lock_guard<std::mutex> lock(toldLock);
                told << Name + u'=' + QString::number(Rc);
            };
        };
        TCommitBatch batch;
        TSafeFile a;
        ASSERT_EQ(finished(a, dir.filePath(QStringLiteral("a")), "a"), 0);
        ASSERT_EQ(batch.Add(a, tell(QStringLiteral("a"))), 0);
        TSafeFile b;
        ASSERT_EQ(finished(b, dir.filePath(QStringLiteral("b")), "b"), 0);
        const int last = flush.Method == fmSyncFs ? 1 : 0;
        std::atomic<int> flushes { 0 };
        std::atomic<int> added { -1 };
        const TFlushProbeScope probe([&] {
            if (flushes++ == last)
                added = batch.Add(b, tell(QStringLiteral("b")));
        });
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
            ASSERT_EQ(batch.Add(f, [&told](int Rc) { told << Rc; }), 0);
        }
        EXPECT_EQ(ReadFileBytes(old), QByteArray("old"));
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
            ASSERT_EQ(batch.Add(f, [&told, Name](int Rc) { told << Name + u'=' + QString::number(Rc); }), 0);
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
        add(QStringLiteral("e"));
        FailNextFlush(EIO);
        EXPECT_EQ(batch.Advance(), 0);
        EXPECT_EQ(batch.Commit(), EIO);
        EXPECT_EQ(told, QList<QString> { QStringLiteral("e=5") });
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("e"))));
        EXPECT_EQ(AllEntries(dir.path()).size(), 11);
    }
}
