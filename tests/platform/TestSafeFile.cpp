#include "SafeFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
