#include "SafeFile.h"

#include "SafeFileScopes.h"
#include "StickMount.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace SafeFile;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

mode_t currentUmask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

} // namespace

TEST(SafeFile, TheTargetChangesOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.bin"));
    ASSERT_TRUE(WriteFileBytes(target, "old"));
    {
        TSafeFile f;
        ASSERT_EQ(f.Open(target), 0);
        EXPECT_TRUE(f.TempName().startsWith(dir.path() + QStringLiteral("/.")));
        EXPECT_EQ(f.Write(QByteArray("new data")), 0);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
        EXPECT_EQ(ReadFileBytes(f.TempName()), QByteArray("new data"));
        EXPECT_EQ(f.Commit(), 0);
        EXPECT_EQ(f.Commit(), EBADF);
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new data"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("data.bin") });

    // Discarded, or dropped without Commit: the old file stays, nothing else.
    for (bool discard : { true, false }) {
        TSafeFile f;
        ASSERT_EQ(f.Open(target), 0);
        EXPECT_EQ(f.Write(QByteArray("lost")), 0);
        if (discard) {
            f.Discard();
            EXPECT_EQ(f.Commit(), EBADF);
        }
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new data"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("data.bin") });
}

TEST(SafeFile, PermissionsOfNewAndUpdatedFiles)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    ASSERT_EQ(WriteFileSafely(fresh, "x"), 0);
    EXPECT_EQ(modeOf(fresh) & 07777, 0666 & ~currentUmask());
    ASSERT_EQ(WriteFileSafely(fresh, "y", 0600), 0);
    EXPECT_EQ(modeOf(fresh) & 07777, 0600u);

    // An update keeps the old file's permissions, also ones the umask would clear.
    const QString kept = dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(WriteFileBytes(kept, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0646), 0);
    ASSERT_EQ(WriteFileSafely(kept, "new", 0600, sfUpdate), 0);
    EXPECT_EQ(modeOf(kept) & 07777, 0646u);
    EXPECT_EQ(ReadFileBytes(kept), QByteArray("new"));
}

TEST(SafeFile, LinksAreReplacedOrFollowed)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    const QString middle = dir.filePath(QStringLiteral("middle"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(WriteFileBytes(real, "real"));
    ASSERT_EQ(::symlink("real", QFile::encodeName(middle).constData()), 0);
    ASSERT_EQ(::symlink("middle", QFile::encodeName(link).constData()), 0);

    // An update goes through the chain of links to the file at its end.
    ASSERT_EQ(WriteFileSafely(link, "updated", 0666, sfUpdate), 0);
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    EXPECT_TRUE(S_ISLNK(modeOf(middle)));
    EXPECT_EQ(ReadFileBytes(real), QByteArray("updated"));

    // Otherwise the link itself is replaced and what it led to stays.
    ASSERT_EQ(WriteFileSafely(link, "own file"), 0);
    EXPECT_TRUE(S_ISREG(modeOf(link)));
    EXPECT_EQ(ReadFileBytes(link), QByteArray("own file"));
    EXPECT_EQ(ReadFileBytes(real), QByteArray("updated"));
    EXPECT_EQ(AllEntries(dir.path()).size(), 3);
}

TEST(SafeFile, NoReplaceKeepsAnExistingTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("t"));
    ASSERT_EQ(WriteFileSafely(target, "first", 0666, sfNoReplace), 0);
    EXPECT_EQ(WriteFileSafely(target, "second", 0666, sfNoReplace), EEXIST);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("first"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("t") });

    const QByteArray from = QFile::encodeName(dir.filePath(QStringLiteral("from")));
    ASSERT_TRUE(WriteFileBytes(QFile::decodeName(from), "from"));
    EXPECT_EQ(RenameNoReplace(from, QFile::encodeName(target)), EEXIST);
    EXPECT_EQ(RenameNoReplace(from, QFile::encodeName(dir.filePath(QStringLiteral("to")))), 0);
    EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("to"))), QByteArray("from"));
    EXPECT_EQ(AllEntries(dir.path()), (QStringList { QStringLiteral("t"), QStringLiteral("to") }));
}

TEST(SafeFile, NoReplaceRenamesWithoutTheKernelsFlagKeepEveryTargetAndLeaveNothingBehind)
{
    // Files and folders, on file systems without the no-replace rename and
    // without hard links (the simulation, and exFAT through FUSE): a target
    // of any kind stays, a new name is taken, nothing else is left.
    const auto check = [](const QString& Dir) {
        ASSERT_TRUE(WriteFileBytes(Dir + QStringLiteral("/file"), "file"));
        ASSERT_TRUE(WriteFileBytes(Dir + QStringLiteral("/folder/inner"), "inner"));
        ASSERT_TRUE(QDir().mkpath(Dir + QStringLiteral("/empty")));
        const int fd = ::open(QFile::encodeName(Dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const char* target : { "file", "FOLDER", "Empty" }) {
            SCOPED_TRACE(target);
            for (const char* from : { "file", "folder" })
                EXPECT_EQ(RenameNoReplaceAt(fd, from, fd, target), EEXIST) << from;
        }
        EXPECT_EQ(RenameNoReplaceAt(fd, "file", fd, "moved"), 0);
        EXPECT_EQ(RenameNoReplaceAt(fd, "folder", fd, "gone"), 0);
        ::close(fd);
        EXPECT_EQ(ReadFileBytes(Dir + QStringLiteral("/moved")), QByteArray("file"));
        EXPECT_EQ(ReadFileBytes(Dir + QStringLiteral("/gone/inner")), QByteArray("inner"));
        EXPECT_TRUE(AllEntries(Dir + QStringLiteral("/empty")).isEmpty());
        EXPECT_EQ(AllEntries(Dir),
            (QStringList { QStringLiteral("empty"), QStringLiteral("gone"), QStringLiteral("moved") }));
    };
    {
        QTemporaryDir dir;
        const TCaseFoldingScope folding;
        check(dir.path());
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    check(stick.Path());
}

TEST(SafeFile, ACommitKeepsTheTimesTheFileWasGiven)
{
    // fusefat gives a renamed file the current time: the times set on the
    // file before its commit are those it keeps, new or replacing another.
    const auto check = [](const QString& Dir) {
        // The second commit replaces the first.
        for (const char* name : { "new.txt", "new.txt" }) {
            SCOPED_TRACE(name);
            TSafeFile f;
            ASSERT_EQ(f.Open(Dir + u'/' + QLatin1String(name), 0644, sfUnnamed), 0);
            ASSERT_EQ(f.Write(QByteArray("data")), 0);
            // fusefat keeps no modes (ENOSYS): the engine takes that as a
            // warning and commits all the same.
            f.ApplyMode();
            // A winter's day: fusefat is an hour off for times in summer.
            const timespec times[2] = { { 1600000000, 0 }, { 1484000000, 0 } };
            ASSERT_EQ(::futimens(f.Handle(), times), 0);
            ASSERT_EQ(f.Commit(), 0);
            struct stat st { };
            ASSERT_EQ(::stat(QFile::encodeName(Dir + u'/' + QLatin1String(name)).constData(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1484000000);
        }
    };
    {
        QTemporaryDir dir;
        check(dir.path());
    }
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32 }) {
        const TStickMount stick(fs);
        LV_SKIP_WITHOUT_STICK(stick);
        SCOPED_TRACE(stick.What());
        check(stick.Path());
    }
}

TEST(SafeFile, FailuresLeaveTheOldFileAndNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("keep"));
    ASSERT_TRUE(WriteFileBytes(target, "keep me"));
    {
        // A full disk.
        ScopedFileSizeLimit limit(4096);
        EXPECT_EQ(WriteFileSafely(target, QByteArray(20000, 'x')), EFBIG);
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("keep me"));
    EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("keep") });

    // A folder in the way of the rename, a missing folder, no name.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub/inner")));
    EXPECT_EQ(WriteFileSafely(dir.filePath(QStringLiteral("sub")), "x"), EISDIR);
    EXPECT_EQ(WriteFileSafely(dir.filePath(QStringLiteral("none/x")), "x"), ENOENT);
    EXPECT_EQ(WriteFileSafely(QString(), "x"), ENOENT);
    EXPECT_EQ(AllEntries(dir.path()), (QStringList { QStringLiteral("keep"), QStringLiteral("sub") }));
    EXPECT_EQ(AllEntries(dir.filePath(QStringLiteral("sub"))), QStringList { QStringLiteral("inner") });
}

TEST(SafeFile, OnlyTheOwnerCanReadTheFileUntilItIsComplete)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("secret"));
    TSafeFile f;
    ASSERT_EQ(f.Open(target, 0666), 0);
    ASSERT_EQ(f.Write(QByteArray("decrypted")), 0);
    EXPECT_EQ(modeOf(f.TempName()) & 07777, 0600u);
    ASSERT_EQ(f.Commit(), 0);
    EXPECT_EQ(modeOf(target) & 07777, 0666 & ~currentUmask());

    // ApplyMode gives the final permissions early, so later changes stay.
    TSafeFile g;
    ASSERT_EQ(g.Open(target, 0640), 0);
    ASSERT_EQ(g.ApplyMode(), 0);
    EXPECT_EQ(modeOf(g.TempName()) & 07777, 0640 & ~currentUmask());
    ASSERT_EQ(::fchmod(g.Handle(), 0400), 0);
    ASSERT_EQ(g.Commit(), 0);
    EXPECT_EQ(modeOf(target) & 07777, 0400u);
}

TEST(SafeFile, ABorrowedFolderAndATargetThatIsALink)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // New and existing targets through one borrowed descriptor, which stays
    // the caller's.
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("old")), "old"));
    for (const char* name : { "new", "old" }) {
        TSafeFile f;
        ASSERT_EQ(f.OpenIn(fd, folder, name), 0);
        ASSERT_EQ(f.Write(QByteArray("data of ") + name), 0);
        EXPECT_EQ(f.Commit(), 0) << name;
        EXPECT_EQ(ReadFileBytes(dir.filePath(QString::fromLatin1(name))), QByteArray("data of ") + name);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    // sfKeepLinks: a link where the file goes stays, nothing goes through it.
    const QString real = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(WriteFileBytes(real, "real"));
    ASSERT_EQ(::symlink("real", QFile::encodeName(dir.filePath(QStringLiteral("link"))).constData()), 0);
    {
        TSafeFile f;
        ASSERT_EQ(f.OpenIn(fd, folder, "link", 0666, sfKeepLinks), 0);
        ASSERT_EQ(f.Write(QByteArray("through")), 0);
        EXPECT_EQ(f.Commit(), ELOOP);
    }
    EXPECT_TRUE(S_ISLNK(modeOf(dir.filePath(QStringLiteral("link")))));
    EXPECT_EQ(ReadFileBytes(real), QByteArray("real"));
    EXPECT_EQ(AllEntries(dir.path()),
        (QStringList {
            QStringLiteral("link"), QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("real") }));
    ::close(fd);
}

TEST(SafeFile, AFileWithoutANameShowsOnlyComplete)
{
    // How the first and the later files of a process are written: a hidden
    // name (true) or none at all.
    struct TCase {
        TUnnamedLink Link;
        const char* What;
        bool FirstNamed;
        bool LaterNamed;
    };
    const TCase cases[] = {
        { ulProbe, "found out with an empty file of its own", false, false },
        { ulProcFd, "linked through /proc", false, false },
        { ulRefused, "refused by the file system", true, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TUnnamedLinkScope scope(c.Link);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int index = 0;
        // A new target, an existing one replaced, and one kept by sfNoReplace.
        ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("old")), "old"));
        ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("kept")), "kept"));
        for (const char* name : { "new", "old", "kept" }) {
            SCOPED_TRACE(name);
            const QStringList before = AllEntries(dir.path());
            const bool keep = std::strcmp(name, "kept") == 0;
            TSafeFile f;
            ASSERT_EQ(f.OpenIn(fd, folder, name, 0640,
                          sfUnnamed | sfKeepLinks | (keep ? unsigned(sfNoReplace) : 0u)),
                0);
            const bool named = index++ == 0 ? c.FirstNamed : c.LaterNamed;
            EXPECT_EQ(f.Unnamed(), !named);
            ASSERT_EQ(f.Write(QByteArray("data of ") + name), 0);
            const QStringList during = AllEntries(dir.path());
            if (named) {
                ASSERT_EQ(during.size(), before.size() + 1);
                EXPECT_EQ(modeOf(f.TempName()) & 07777, 0600u);
            } else {
                EXPECT_EQ(during, before);
                EXPECT_TRUE(f.TempPath().isEmpty());
            }
            EXPECT_EQ(f.Commit(), keep ? EEXIST : 0);
            // Nothing but the target, which a refused file left as it was.
            QStringList after = before;
            if (!after.contains(QString::fromLatin1(name)))
                after << QString::fromLatin1(name);
            after.sort();
            EXPECT_EQ(AllEntries(dir.path()), after);
        }
        EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("new"))), QByteArray("data of new"));
        EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("old"))), QByteArray("data of old"));
        EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("kept"))), QByteArray("kept"));
        EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("new"))) & 07777, 0640 & ~currentUmask());
        EXPECT_EQ(AllEntries(dir.path()),
            (QStringList { QStringLiteral("kept"), QStringLiteral("new"), QStringLiteral("old") }));

        // A link where the file goes stays; a file dropped or discarded
        // before Commit leaves nothing.
        ASSERT_EQ(::symlink("new", QFile::encodeName(dir.filePath(QStringLiteral("link"))).constData()), 0);
        {
            TSafeFile f;
            ASSERT_EQ(f.OpenIn(fd, folder, "link", 0666, sfUnnamed | sfKeepLinks), 0);
            ASSERT_EQ(f.Write(QByteArray("through")), 0);
            EXPECT_EQ(f.Commit(), ELOOP);
        }
        for (bool discard : { true, false }) {
            TSafeFile f;
            ASSERT_EQ(f.OpenIn(fd, folder, "dropped", 0666, sfUnnamed), 0);
            ASSERT_EQ(f.Write(QByteArray("lost")), 0);
            if (discard)
                f.Discard();
        }
        EXPECT_TRUE(S_ISLNK(modeOf(dir.filePath(QStringLiteral("link")))));
        EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("new"))), QByteArray("data of new"));
        EXPECT_EQ(AllEntries(dir.path()),
            (QStringList { QStringLiteral("kept"), QStringLiteral("link"), QStringLiteral("new"),
                QStringLiteral("old") }));
        ::close(fd);
    }
}

TEST(SafeFile, AFailedFirstLinkTurnsFilesWithoutANameOffOnlyWhenTheyCannotWork)
{
    // The first file of a process finds out how files without a name are
    // linked. A full disk or quota at that moment is that file's error; only
    // an answer that shows linking cannot work makes the later files take
    // hidden names.
    struct TCase {
        int Error;
        bool FileFails;
        bool LaterUnnamed;
    };
    const TCase cases[] = {
        { ENOSPC, true, true },
        { EDQUOT, true, true },
        { EIO, true, true },
        { ENOENT, false, false },
        { EOPNOTSUPP, false, false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::strerror(c.Error));
        TUnnamedLinkScope scope(ulProbe);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        FailNextUnnamedLink(c.Error);
        {
            TSafeFile f;
            const int rc = f.Open(folder + "/first", 0644, sfUnnamed);
            FailNextUnnamedLink(0);
            if (c.FileFails) {
                EXPECT_EQ(rc, c.Error);
            } else {
                // The file takes a hidden name and is written all the same.
                ASSERT_EQ(rc, 0);
                EXPECT_FALSE(f.Unnamed());
                EXPECT_FALSE(f.TempPath().isEmpty());
                ASSERT_EQ(f.Write(QByteArray("first")), 0);
                EXPECT_EQ(f.Commit(), 0);
            }
        }
        // The next files find out anew, or take hidden names.
        for (const char* name : { "second", "third" }) {
            TSafeFile f;
            ASSERT_EQ(f.Open(folder + '/' + name, 0644, sfUnnamed), 0);
            EXPECT_EQ(f.Unnamed(), c.LaterUnnamed);
            ASSERT_EQ(f.Write(QByteArray(name)), 0);
            EXPECT_EQ(f.Commit(), 0);
        }
        QStringList expected { QStringLiteral("second"), QStringLiteral("third") };
        if (!c.FileFails)
            expected.prepend(QStringLiteral("first"));
        EXPECT_EQ(AllEntries(dir.path()), expected);
    }
}

TEST(SafeFile, CommitsWithoutAnAtomicNoReplaceOnACaseFoldingFolderKeepTheFirstName)
{
    // Threads commit pairs of names that differ only in case at the same
    // time, on a file system that folds case and has neither the
    // no-replace rename nor hard links: of each pair the first commit keeps
    // its name and data, the other finds it (EEXIST); nothing is replaced.
    const TCaseFoldingScope folding;
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const int pairs = 40;
    std::atomic<int> exists { 0 };
    std::atomic<int> failures { 0 };
    const auto commit = [&](const QByteArray& Name) {
        TSafeFile f;
        if (f.Open(folder + '/' + Name, 0644, sfNoReplace | sfUnnamed) != 0 || f.Write(Name) != 0) {
            ++failures;
            return;
        }
        const int rc = f.Commit();
        if (rc == EEXIST)
            ++exists;
        else if (rc != 0)
            ++failures;
    };
    for (int i = 0; i < pairs; ++i) {
        const QByteArray upper = "P" + QByteArray::number(i) + ".TXT";
        const QByteArray lower = upper.toLower();
        std::thread a([&] { commit(upper); });
        std::thread b([&] { commit(lower); });
        a.join();
        b.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(exists.load(), pairs);
    const QStringList entries = AllEntries(dir.path());
    ASSERT_EQ(entries.size(), pairs);
    for (const QString& e : entries)
        EXPECT_EQ(ReadFileBytes(dir.filePath(e)), QFile::encodeName(e)) << e.toStdString();
}

namespace {

// What another program does at a name while a commit that has no atomic
// no-replace rename puts a file there; a shell of its own, so nothing of
// this process (its locks) binds it. It leaves the file "done" beside the
// name when its own file was written.
struct TForeignWriter {
    const char* What;
    const char* Script;
};
constexpr TForeignWriter ForeignWriters[] = {
    { "creates the file and writes it", R"(printf foreign > "$1" && : > "$2")" },
    { "creates the file only if it is new", R"(set -C; printf foreign > "$1" && : > "$2")" },
    { "saves it through a file of its own renamed to the name",
        R"(printf foreign > "$1.new" && mv -f "$1.new" "$1" && : > "$2")" },
};

// Commits "report.txt" into Folder, never over anything, while Writer acts
// at the name between the commit's look and its rename; whatever the other
// program wrote is still there afterwards.
void ExpectForeignFileSurvives(const QString& Folder, const TForeignWriter& Writer)
{
    SCOPED_TRACE(Writer.What);
    const QString target = Folder + QStringLiteral("/report.txt");
    const QString done = Folder + QStringLiteral("/done");
    QFile::remove(target);
    QFile::remove(done);
    int probes = 0;
    const TCommitProbeScope probe([&](int, const QByteArray& Name) {
        if (Name != "report.txt")
            return;
        ++probes;
        QProcess::execute(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QString::fromLatin1(Writer.Script), QStringLiteral("sh"), target, done });
    });
    TSafeFile f;
    ASSERT_EQ(f.Open(target, 0644, sfNoReplace | sfUnnamed), 0);
    ASSERT_EQ(f.Write(QByteArray("restored")), 0);
    const int rc = f.Commit();
    EXPECT_EQ(probes, 1);
    if (QFile::exists(done)) {
        EXPECT_EQ(rc, EEXIST);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("foreign"));
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("restored"));
    }
    QStringList left = AllEntries(Folder);
    left.removeAll(QStringLiteral("done"));
    EXPECT_EQ(left, QStringList { QStringLiteral("report.txt") });
}

} // namespace

TEST(SafeFile, AFileAnotherProgramPutsAtTheNameDuringACommitWithoutAtomicNoReplaceStays)
{
    // The look at the target and the rename are two steps there; the other
    // program acts between them, from a process of its own.
    QTemporaryDir dir;
    {
        const TCaseFoldingScope folding;
        for (const TForeignWriter& w : ForeignWriters)
            ExpectForeignFileSurvives(dir.path(), w);
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    for (const TForeignWriter& w : ForeignWriters)
        ExpectForeignFileSurvives(stick.Path(), w);
}

namespace {

// What becomes of the file a replacing commit was told it may replace,
// between the look and the commit.
enum class TChange { None, Gone, Replaced, ReplacedAlike, Rewritten, Touched };
struct TChangeCase {
    TChange Change;
    const char* What;
    // The new file takes the name.
    bool Replaces;
    // Only where inode numbers identify a file.
    bool StableOnly;
};
constexpr TChangeCase ChangeCases[] = {
    { TChange::None, "unchanged", true, false },
    { TChange::Gone, "gone", true, false },
    { TChange::Replaced, "replaced by another program's file", false, false },
    { TChange::ReplacedAlike, "replaced by a file of the same size and time", false, true },
    { TChange::Rewritten, "written anew in place", false, false },
    { TChange::Touched, "given another time", false, false },
};

constexpr time_t seenTime = 1700000000;

bool setTime(const QString& Path, time_t Time)
{
    const timespec t[2] = { { Time, 0 }, { Time, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

// Another program's file of Data and Time put at Path by a rename, as an
// editor saves.
bool putForeign(const QString& Path, const QByteArray& Data, time_t Time)
{
    const QString other = Path + QStringLiteral(".other");
    return WriteFileBytes(other, Data) && setTime(other, Time)
        && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(Path).constData()) == 0;
}

void ExpectOnlyTheSeenFileReplaced(const QString& Folder, bool Stable)
{
    const QString target = Folder + QStringLiteral("/photo.jpg");
    const QByteArray path = QFile::encodeName(target);
    for (const TUnnamedLinkCase& link : UnnamedLinkCases) {
        const TUnnamedLinkScope scope(link.Link);
        for (const TChangeCase& c : ChangeCases) {
            if (c.StableOnly && !Stable)
                continue;
            SCOPED_TRACE(std::string(link.What) + ", " + c.What);
            ASSERT_TRUE(WriteFileBytes(target, "seen"));
            ASSERT_TRUE(setTime(target, seenTime));
            struct stat seen { };
            ASSERT_EQ(::lstat(path.constData(), &seen), 0);
            TSafeFile f;
            ASSERT_EQ(f.Open(target, 0644, sfReplaceExisting | sfUnnamed | sfKeepLinks), 0);
            f.ReplaceOnly(seen);
            ASSERT_EQ(f.Write(QByteArray("copy")), 0);
            QByteArray left = "seen";
            switch (c.Change) {
            case TChange::None:
                break;
            case TChange::Gone:
                ASSERT_TRUE(QFile::remove(target));
                break;
            case TChange::Replaced:
                left = "theirs, newer";
                ASSERT_TRUE(putForeign(target, left, seenTime + 100));
                break;
            case TChange::ReplacedAlike:
                left = "ours";
                ASSERT_TRUE(putForeign(target, left, seenTime));
                break;
            case TChange::Rewritten:
                left = "rewritten";
                ASSERT_TRUE(WriteFileBytes(target, left));
                ASSERT_TRUE(setTime(target, seenTime));
                break;
            case TChange::Touched:
                ASSERT_TRUE(setTime(target, seenTime + 2));
                break;
            }
            const int rc = f.Commit();
            EXPECT_EQ(rc, c.Replaces ? 0 : EEXIST);
            EXPECT_EQ(ReadFileBytes(target), c.Replaces ? QByteArray("copy") : left);
            EXPECT_EQ(AllEntries(Folder), QStringList { QStringLiteral("photo.jpg") });
        }
    }
}

} // namespace

TEST(SafeFile, AReplacingCommitReplacesOnlyTheFileItWasToldOf)
{
    QTemporaryDir dir;
    ExpectOnlyTheSeenFileReplaced(dir.path(), true);
    {
        const TCaseFoldingScope folding;
        ExpectOnlyTheSeenFileReplaced(dir.path(), false);
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    ExpectOnlyTheSeenFileReplaced(stick.Path(), false);
}

TEST(SafeFile, AFileThatTakesTheNameWhileAReplacingCommitRunsStays)
{
    // Another program acts at the name after the commit compared the target
    // and before the new file takes its place: it saves its own file there,
    // or writes the old one in place. What the exchange swapped out is then
    // not the file compared as it was, and goes back.
    struct TCase {
        const char* What;
        std::function<bool(const QString&)> Act;
        QByteArray Left;
    };
    const TCase cases[] = {
        { "saves its file there", [](const QString& T) { return putForeign(T, "theirs", seenTime); },
            "theirs" },
        { "writes the old file in place, same size",
            [](const QString& T) {
                QFile f(T);
                return f.open(QIODevice::ReadWrite) && f.write("SEEN") == 4;
            },
            "SEEN" },
        { "writes the old file in place, longer",
            [](const QString& T) {
                QFile f(T);
                return f.open(QIODevice::Append) && f.write(" and more") == 9;
            },
            "seen and more" },
    };
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("photo.jpg"));
    for (const TCase& c : cases) {
        for (const TUnnamedLinkCase& link : UnnamedLinkCases) {
            SCOPED_TRACE(std::string(c.What) + ", " + link.What);
            const TUnnamedLinkScope scope(link.Link);
            ASSERT_TRUE(WriteFileBytes(target, "seen"));
            ASSERT_TRUE(setTime(target, seenTime));
            struct stat seen { };
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &seen), 0);
            int probes = 0;
            bool acted = false;
            const TCommitProbeScope probe([&](int, const QByteArray& Name) {
                if (Name == "photo.jpg" && ++probes == 1)
                    acted = c.Act(target);
            });
            TSafeFile f;
            ASSERT_EQ(f.Open(target, 0644, sfReplaceExisting | sfUnnamed), 0);
            f.ReplaceOnly(seen);
            ASSERT_EQ(f.Write(QByteArray("copy")), 0);
            EXPECT_EQ(f.Commit(), EEXIST);
            EXPECT_EQ(probes, 1);
            EXPECT_TRUE(acted);
            EXPECT_EQ(ReadFileBytes(target), c.Left);
            EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("photo.jpg") });
        }
    }
}

namespace {

// The commit of the child below: its result, or -1 before it ends.
constexpr const char* childTarget = "LV_SAFEFILE_RESERVATION_TARGET";

} // namespace

TEST(SafeFile, AWriteIntoTheReservedNameBeforeItIsDatedStays)
{
    // Without an atomic no-replace rename the name is reserved by an empty
    // file, which is then dated. Another program that writes into it in
    // between (strace holds the child at the dating) keeps its bytes, and
    // the commit fails.
    const QString strace = FindSystemTool(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    QTemporaryDir dir;
    std::vector<std::pair<QString, bool>> folders { { dir.path(), true } };
    const TStickMount exfat;
    const TStickMount fat(TStickFs::Fat32);
    QString noStick;
    for (const TStickMount* stick : { &exfat, &fat }) {
        if (stick->Mounted())
            folders.emplace_back(stick->Path(), false);
        else
            noStick = stick->Why();
    }
    for (const auto& [folder, simulated] : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString target = folder + QStringLiteral("/report.txt");
        QFile::remove(target);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childTarget), target);
        env.insert(
            QStringLiteral("LV_SAFEFILE_SIMULATE_FOLDING"), simulated ? QStringLiteral("1") : QString());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(strace,
            { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-e"), QStringLiteral("trace=utimensat"), QStringLiteral("-e"),
                QStringLiteral("inject=utimensat:delay_enter=2000000"),
                QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=SafeFileChild.DISABLED_CommitsOneNewFile") });
        ASSERT_TRUE(child.waitForStarted());
        // The reservation shows as an empty file at the name.
        bool written = false;
        for (int i = 0; i < 3000 && !written && child.state() != QProcess::NotRunning; ++i) {
            // Opened only when it is there: never made here. The reservation
            // is made without permissions; a program of the same account
            // (root needs none) gives itself the right to write first.
            const QByteArray path = QFile::encodeName(target);
            int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 && errno == EACCES && ::chmod(path.constData(), 0600) == 0)
                fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                written = ::write(fd, "foreign", 7) == 7;
                ::close(fd);
            } else {
                QThread::msleep(5);
            }
        }
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        EXPECT_TRUE(written) << out.toStdString();
        EXPECT_TRUE(out.contains("commit: 17\n")) << out.toStdString();
        EXPECT_EQ(ReadFileBytes(target), QByteArray("foreign"));
        EXPECT_EQ(AllEntries(folder).filter(QStringLiteral("report")),
            QStringList { QStringLiteral("report.txt") });
        EXPECT_EQ(AllEntries(folder).filter(QStringLiteral(".lvtmp")), QStringList());
    }
    if (folders.size() < 3)
        GTEST_SKIP() << "tested without every stick: " << noStick.toStdString();
}

TEST(SafeFileChild, DISABLED_CommitsOneNewFile)
{
    const QString target = qEnvironmentVariable(childTarget);
    ASSERT_FALSE(target.isEmpty())
        << "runs only as the child of AWriteIntoTheReservedNameBeforeItIsDatedStays";
    std::unique_ptr<TCaseFoldingScope> folding;
    if (!qEnvironmentVariableIsEmpty("LV_SAFEFILE_SIMULATE_FOLDING"))
        folding = std::make_unique<TCaseFoldingScope>();
    TSafeFile f;
    ASSERT_EQ(f.Open(target, 0644, sfNoReplace | sfUnnamed), 0);
    ASSERT_EQ(f.Write(QByteArray("restored")), 0);
    // fusefat keeps no permissions (ENOSYS): callers go on without them.
    f.ApplyMode();
    std::printf("commit: %d\n", f.Commit());
    std::fflush(stdout);
}

// An empty file without permissions at a name is a reservation a pulled
// stick left before its date reached it: it is shown dated as reservations
// are (1980-01-02), so the next run's "only older" rule replaces it, and a
// replacing commit held to what was seen takes it over. Anything else is
// shown as it is.
TEST(SafeFile, AReservationAPulledStickLeftIsShownAsOneAndReplaced)
{
    struct TCase {
        const char* What;
        mode_t Mode;
        QByteArray Data;
        bool Left;
    };
    const TCase cases[] = {
        { "an empty file without permissions", 0, {}, true },
        { "an empty file of the user's", 0644, {}, false },
        { "a file without permissions that holds data", 0, "x", false },
    };
    for (const bool folding : { false, true }) {
        std::optional<TCaseFoldingScope> foldingScope;
        if (folding)
            foldingScope.emplace();
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (folding ? ", case folding" : ""));
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("f.bin"));
            ASSERT_TRUE(WriteFileBytes(target, c.Data));
            const QByteArray path = QFile::encodeName(target);
            ASSERT_EQ(::chmod(path.constData(), c.Mode), 0);
            const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(folder, 0);
            struct stat seen { };
            ASSERT_EQ(StatAt(folder, "f.bin", seen, AT_SYMLINK_NOFOLLOW), 0);
            struct stat real { };
            ASSERT_EQ(::lstat(path.constData(), &real), 0);
            EXPECT_EQ(seen.st_mtim.tv_sec, c.Left ? 315619200 : real.st_mtim.tv_sec);
            TSafeFile f;
            ASSERT_EQ(f.OpenAt(folder, QFile::encodeName(dir.path()), "f.bin", 0644, sfReplaceExisting), 0);
            f.ReplaceOnly(seen);
            ASSERT_EQ(f.Write("restored"), 0);
            EXPECT_EQ(f.Commit(), 0);
            EXPECT_EQ(ReadFileBytes(target), QByteArray("restored"));
            EXPECT_EQ(AllEntries(dir.path()), QStringList { QStringLiteral("f.bin") });
            ::close(folder);
        }
    }
}

// A stick pulled out while the empty reservation holds a new file's name
// (exFAT has neither the no-replace rename nor hard links): the commit
// fails with the medium's error, not as if another program had taken the
// name, and what the stick keeps at the name is dated 1980-01-02, which a
// rerun replaces.
TEST(SafeFile, AStickPulledWhileAReservationHoldsTheNameLeavesWhatARerunReplaces)
{
    TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const timespec backup[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    struct TCase {
        const char* What;
        unsigned Flags;
    };
    const TCase cases[] = { { "a new file", 0 }, { "a file that never replaces", sfNoReplace } };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QByteArray name = "f" + QByteArray::number(++n) + ".bin";
        const QString target = stick.File(QString::fromLatin1(name));
        int rc = 0;
        QString pulled = QStringLiteral("never");
        {
            const TCommitProbeScope probe([&](int, const QByteArray&) { pulled = stick.Pull(); });
            TSafeFile f;
            ASSERT_EQ(f.Open(target, 0644, c.Flags), 0);
            ASSERT_EQ(f.Write("data"), 0);
            ASSERT_EQ(::futimens(f.Handle(), backup), 0);
            rc = f.Commit();
        }
        ASSERT_EQ(pulled, QString());
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, EEXIST) << std::strerror(rc);
        // Plugged in again: what reached the stick.
        ASSERT_EQ(stick.Remount(QString()), QString());
        const int folder = ::open(QFile::encodeName(stick.Path()).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0) << std::strerror(errno);
        struct stat seen { };
        ASSERT_EQ(StatAt(folder, name, seen, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(seen.st_size, 0);
        EXPECT_EQ(seen.st_mtim.tv_sec, 315619200);
        // The rerun ("only older"): the backup's file is newer, and replaces
        // it.
        if (seen.st_mtim.tv_sec < 1000000000) {
            TSafeFile f;
            ASSERT_EQ(f.OpenAt(folder, QFile::encodeName(stick.Path()), name, 0644, sfReplaceExisting), 0);
            f.ReplaceOnly(seen);
            ASSERT_EQ(f.Write("data"), 0);
            ASSERT_EQ(::futimens(f.Handle(), backup), 0);
            EXPECT_EQ(f.Commit(), 0);
        }
        EXPECT_EQ(ReadFileBytes(target), QByteArray("data"));
        ::close(folder);
    }
}

TEST(SafeFile, NamesAreOneAsFileSystemsThatFoldCaseSeeThem)
{
    struct TCase {
        const char* A;
        const char* B;
        bool Same;
    };
    const TCase cases[] = {
        { "IMG1.JPG", "img1.jpg", true },
        { "img1.jpg", "img2.jpg", false },
        { "img1.jpg", "img1.jpeg", false },
        { "\xc3\x89t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg", true }, // Été, été
        { "\xc3\x84.txt", "\xc3\xa4.txt", true }, // Ä, ä
        { "\xce\xa3.txt", "\xcf\x83.txt", true }, // Σ, σ
        { "\xcf\x82.txt", "\xcf\x83.txt", true }, // ς, σ
        { "\xc3\x84.txt", "a.txt", false },
        { "\xc3\xa9.txt", "e.txt", false },
        { "\xff.txt", "\xfe.txt", false }, // no UTF-8
        { "\xff.txt", "\xff.txt", true },
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(SameFoldedName(c.A, c.B), c.Same) << c.A << " " << c.B;
        EXPECT_EQ(SameFoldedName(c.B, c.A), c.Same) << c.B << " " << c.A;
    }
}
