/*
 * Tests copying, moving, renaming and removing through the FileTransfer functions, which return
 * errno-style codes with 0 for success. The helpers make repeatable byte patterns, list a whole
 * tree as sorted relative names so a test can compare a tree before and after, and read inode and
 * device numbers with stat. TwoPlaces gives a source folder and a target that is either on another
 * device or under the forced cross-device mode, so Move's copy-then-remove path runs on any
 * machine. Each test makes its own QTemporaryDir folders, which Qt removes again when they go out
 * of scope.
 */
#include "FileTransfer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// Byte i is seed + 7*i, wrapping in char; for seed 1 that gives 1, 8, 15, 22, ... So the content
// is not one repeated byte, and a compare can tell the whole file from a truncated or zero-filled
// one.
QByteArray pattern(int size, char seed)
{
    // Qt::Uninitialized skips zero-filling, because the loop writes every byte anyway.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

// All names in a folder tree, hidden ones included, relative to it.
QStringList treeNames(const QString& root)
{
    // Recursive. A name below the root comes back with its full relative prefix, for example "sub
    // name/b.bin".
    QStringList names;
    const QDir d(root);
    // Hidden and System are what make leftover dot-files and dangling links show up in the
    // listing. NoDotAndDotDot keeps "." and ".." out of the names and out of the recursion.
    for (const QFileInfo& fi :
        d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        names << fi.fileName();
        // A link to a folder is listed but not entered. A link pointing outside the tree therefore
        // adds no names of its own, and a link loop cannot recurse forever.
        if (fi.isDir() && !fi.isSymLink())
            for (const QString& sub : treeNames(fi.filePath()))
                names << fi.fileName() + u'/' + sub;
    }
    // Sorting makes the result independent of the order the file system lists entries in, so whole
    // lists can be compared with EXPECT_EQ.
    names.sort();
    return names;
}

ino_t inodeOf(const QString& path)
{
    struct stat st { };
    // stat follows links. A failed stat gives 0, so the result is 0 when the path is missing.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

dev_t deviceOf(const QString& path)
{
    struct stat st { };
    // Gives the device the path lives on, or 0 when stat fails. TwoPlaces compares two of these to
    // tell whether its folders share a file system.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

// A second file system when the machine has one (tmpfs in /dev/shm), else
// a folder beside the source with every move forced across devices.
struct TwoPlaces {
    // /dev/shm is kept only when its device differs from Source's, because on some machines it can
    // sit on the same file system. Source, as a member, already exists when this body runs.
    TwoPlaces()
    {
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
            auto other = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/lvtest-XXXXXX"));
            if (other->isValid() && deviceOf(other->path()) != deviceOf(Source.path()))
                Other = std::move(other);
        }
        // With no real second device, the target becomes an ordinary temporary folder, and the
        // cross-device mode is switched on instead.
        if (!Other) {
            Other = std::make_unique<QTemporaryDir>();
            // Force lives as long as the TwoPlaces object, so every Move made during the test
            // takes the cross-device path.
            Force = std::make_unique<FileTransfer::ScopedForceCrossDevice>();
        }
    }
    QString src(const QString& n) const { return Source.filePath(n); }
    QString dst(const QString& n) const { return Other->filePath(n); }

    QTemporaryDir Source;
    std::unique_ptr<QTemporaryDir> Other;
    // Null when a real second device was found.
    std::unique_ptr<FileTransfer::ScopedForceCrossDevice> Force;
};

} // namespace

// A 3 MiB + 17 byte file keeps its bytes, owner/group permission bits and modification time
// through Copy. The target goes into a folder whose name holds a space.
TEST(FileTransfer, CopyKeepsContentModeAndTime)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.bin"));
    const QByteArray data = pattern(3 * 1024 * 1024 + 17, 1);
    ASSERT_TRUE(WriteFileBytes(a, data));
    QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
    const QDateTime when(QDate(2020, 5, 6), QTime(7, 8, 9));
    {
        // setFileTime needs an open file. The inner block closes the file again before Copy reads
        // it.
        QFile f(a);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(when, QFileDevice::FileModificationTime);
    }
    const QString b = dir.filePath(QStringLiteral("sub name/b.bin"));
    // Copy is handed a target whose parent folder already exists.
    QDir().mkpath(dir.filePath(QStringLiteral("sub name")));
    ASSERT_EQ(FileTransfer::Copy(a, b, false), 0);
    EXPECT_EQ(ReadFileBytes(b), data);
    EXPECT_EQ(QFileInfo(b).permissions(), QFileInfo(a).permissions());
    EXPECT_EQ(QFileInfo(b).lastModified(), when);

    // An existing target stays unless replacing was asked for.
    WriteFileBytes(b, "old");
    EXPECT_EQ(FileTransfer::Copy(a, b, false), EEXIST);
    EXPECT_EQ(ReadFileBytes(b), QByteArray("old"));
    EXPECT_EQ(FileTransfer::Copy(a, b, true), 0);
    EXPECT_EQ(ReadFileBytes(b), data);
    // Copying a file onto itself, even with replacing on, is refused with EINVAL, and the bytes of
    // a must survive.
    EXPECT_EQ(FileTransfer::Copy(a, a, true), EINVAL);
    EXPECT_EQ(ReadFileBytes(a), data);
    EXPECT_EQ(FileTransfer::Copy(dir.filePath(QStringLiteral("missing")), b, true), ENOENT);
    // The whole tree is compared, so a temporary file left behind by any of the copies above would
    // fail the test.
    EXPECT_EQ(treeNames(dir.path()),
        (QStringList {
            QStringLiteral("a.bin"), QStringLiteral("sub name"), QStringLiteral("sub name/b.bin") }));
}

TEST(FileTransfer, FolderCopyKeepsLinksAsLinks)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    WriteFileBytes(outside.filePath(QStringLiteral("secret")), "outside");
    const QString src = dir.filePath(QStringLiteral("src"));
    WriteFileBytes(src + QStringLiteral("/f1"), "one");
    WriteFileBytes(src + QStringLiteral("/deep/f2"), "two");
    // An absolute link to a folder outside the tree. The copy must hold a link with the same
    // target, not a copy of the folder's contents.
    QFile::link(outside.path(), src + QStringLiteral("/link"));
    const QString dst = dir.filePath(QStringLiteral("dst"));
    ASSERT_EQ(FileTransfer::Copy(src, dst, false), 0);
    EXPECT_EQ(treeNames(dst),
        (QStringList { QStringLiteral("deep"), QStringLiteral("deep/f2"), QStringLiteral("f1"),
            QStringLiteral("link") }));
    EXPECT_TRUE(QFileInfo(dst + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("/link")).symLinkTarget(), outside.path());
    // Copying a folder into its own subfolder is refused with EINVAL.
    EXPECT_EQ(FileTransfer::Copy(src, src + QStringLiteral("/deep/inner"), false), EINVAL);

    // Replacing merges the trees.
    WriteFileBytes(src + QStringLiteral("/f1"), "ONE");
    WriteFileBytes(dst + QStringLiteral("/only-in-dst"), "x");
    // Without replacing, an existing target folder gives EEXIST. With replacing, changed files are
    // overwritten and files found only in the target stay.
    EXPECT_EQ(FileTransfer::Copy(src, dst, false), EEXIST);
    ASSERT_EQ(FileTransfer::Copy(src, dst, true), 0);
    EXPECT_EQ(ReadFileBytes(dst + QStringLiteral("/f1")), QByteArray("ONE"));
    EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral("/only-in-dst")));
}

TEST(FileTransfer, RemoveNeverFollowsLinks)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    WriteFileBytes(outside.filePath(QStringLiteral("keep")), "keep");
    const QString tree = dir.filePath(QStringLiteral("tree"));
    WriteFileBytes(tree + QStringLiteral("/a/b/c"), "x");
    QFile::link(outside.path(), tree + QStringLiteral("/a/to-outside"));
    QFile::link(outside.filePath(QStringLiteral("keep")), tree + QStringLiteral("/file-link"));
    // With the trailing '/', a real folder is removed with everything in it. The two links inside
    // go as links, and the file they reach in outside keeps its bytes.
    ASSERT_EQ(FileTransfer::Remove(tree + u'/'), 0);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(ReadFileBytes(outside.filePath(QStringLiteral("keep"))), QByteArray("keep"));

    // A link to a folder, given with a trailing '/', goes alone.
    const QString link = dir.filePath(QStringLiteral("link"));
    QFile::link(outside.path(), link);
    ASSERT_EQ(FileTransfer::Remove(link + u'/'), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
    // The link is already gone, so a second Remove reports ENOENT.
    EXPECT_EQ(FileTransfer::Remove(link), ENOENT);
}

TEST(FileTransfer, MoveWithinOneFileSystemRenames)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    WriteFileBytes(a, "data");
    // An unchanged inode after the move shows that Move renamed the file rather than copying it.
    const ino_t inode = inodeOf(a);
    const QString b = dir.filePath(QStringLiteral("b"));
    ASSERT_EQ(FileTransfer::Move(a, b, false), 0);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(inodeOf(b), inode);

    WriteFileBytes(a, "new");
    EXPECT_EQ(FileTransfer::Move(a, b, false), EEXIST);
    EXPECT_EQ(ReadFileBytes(b), QByteArray("data"));
    ASSERT_EQ(FileTransfer::Move(a, b, true), 0);
    EXPECT_EQ(ReadFileBytes(b), QByteArray("new"));

    const QString folder = dir.filePath(QStringLiteral("folder"));
    WriteFileBytes(folder + QStringLiteral("/x"), "x");
    // Moving a folder into its own subfolder gives EINVAL and leaves the folder with its content.
    EXPECT_EQ(FileTransfer::Move(folder, folder + QStringLiteral("/inside"), false), EINVAL);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/x")));

    // Onto an existing folder with replacing: merged, the source goes.
    const QString target = dir.filePath(QStringLiteral("target"));
    WriteFileBytes(target + QStringLiteral("/y"), "y");
    WriteFileBytes(target + QStringLiteral("/x"), "old x");
    ASSERT_EQ(FileTransfer::Move(folder, target, true), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/x")), QByteArray("x"));
    EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/y")), QByteArray("y"));
}

TEST(FileTransfer, MoveAcrossFileSystemsCopiesThenRemoves)
{
    TwoPlaces places;
    // 2 MiB + 5 bytes, used both for the moved file and for sub/b in the tree.
    const QByteArray data = pattern(2 * 1024 * 1024 + 5, 3);
    WriteFileBytes(places.src(QStringLiteral("file")), data);
    ASSERT_EQ(
        FileTransfer::Move(places.src(QStringLiteral("file")), places.dst(QStringLiteral("moved")), false),
        0);
    EXPECT_FALSE(QFileInfo::exists(places.src(QStringLiteral("file"))));
    EXPECT_EQ(ReadFileBytes(places.dst(QStringLiteral("moved"))), data);

    const QString tree = places.src(QStringLiteral("tree"));
    WriteFileBytes(tree + QStringLiteral("/a"), "a");
    WriteFileBytes(tree + QStringLiteral("/sub/b"), data);
    // A relative link. It stays relative after the move, so it resolves inside the new tree; the
    // read below checks this.
    QFile::link(QStringLiteral("sub/b"), tree + QStringLiteral("/rel-link"));
    ASSERT_EQ(FileTransfer::Move(tree, places.dst(QStringLiteral("tree")), false), 0);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(treeNames(places.dst(QStringLiteral("tree"))),
        (QStringList { QStringLiteral("a"), QStringLiteral("rel-link"), QStringLiteral("sub"),
            QStringLiteral("sub/b") }));
    EXPECT_EQ(ReadFileBytes(places.dst(QStringLiteral("tree/rel-link"))), data);
}

TEST(FileTransfer, FailedMoveAcrossFileSystemsLeavesTheSourceWhole)
{
    TwoPlaces places;
    const QByteArray big = pattern(1024 * 1024, 5);
    const QString file = places.src(QStringLiteral("big.bin"));
    WriteFileBytes(file, big);
    const QString tree = places.src(QStringLiteral("tree"));
    WriteFileBytes(tree + QStringLiteral("/1-small"), "small");
    WriteFileBytes(tree + QStringLiteral("/2-big"), big);
    // An existing target that the replacing Move below would overwrite if it got that far.
    WriteFileBytes(places.dst(QStringLiteral("big.bin")), "the old target");
    const QStringList sourceBefore = treeNames(places.Source.path());
    {
        // The copy breaks off after 256 KiB, as on a full disk.
        ScopedFileSizeLimit limit(256 * 1024);
        // Both moves fail with EFBIG, one with replacing on. The small file in the tree fits under
        // the limit, while 2-big does not.
        EXPECT_EQ(FileTransfer::Move(file, places.dst(QStringLiteral("big.bin")), true), EFBIG);
        EXPECT_EQ(FileTransfer::Move(tree, places.dst(QStringLiteral("tree")), false), EFBIG);
    }
    EXPECT_EQ(ReadFileBytes(file), big);
    EXPECT_EQ(ReadFileBytes(tree + QStringLiteral("/2-big")), big);
    EXPECT_EQ(treeNames(places.Source.path()), sourceBefore);
    // No partial target and no temporary file; the old target is untouched.
    EXPECT_EQ(treeNames(places.Other->path()), QStringList { QStringLiteral("big.bin") });
    EXPECT_EQ(ReadFileBytes(places.dst(QStringLiteral("big.bin"))), QByteArray("the old target"));
}

TEST(FileTransfer, RenameStaysOnItsFileSystem)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("profile"));
    WriteFileBytes(src + QStringLiteral("/inbox"), "mail");
    // An empty folder gives way; one with content, a file or the folder's own
    // inside do not.
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    WriteFileBytes(dir.filePath(QStringLiteral("full/x")), "x");
    WriteFileBytes(dir.filePath(QStringLiteral("file")), "f");
    // Rename onto a non-empty folder gives ENOTEMPTY, onto a file EEXIST, and into its own
    // subfolder EINVAL.
    EXPECT_EQ(FileTransfer::Rename(src, dir.filePath(QStringLiteral("full"))), ENOTEMPTY);
    EXPECT_EQ(FileTransfer::Rename(src, dir.filePath(QStringLiteral("file"))), EEXIST);
    EXPECT_EQ(FileTransfer::Rename(src, src + QStringLiteral("/sub")), EINVAL);
    {
        FileTransfer::ScopedForceCrossDevice force;
        // When the devices differ, Rename reports EXDEV and does not fall back to copying.
        EXPECT_EQ(FileTransfer::Rename(src, dir.filePath(QStringLiteral("empty"))), EXDEV);
    }
    // None of the failed attempts changed the source.
    EXPECT_EQ(treeNames(src), QStringList { QStringLiteral("inbox") });
    // The empty folder is replaced by the renamed one, so its contents are now the source's.
    ASSERT_EQ(FileTransfer::Rename(src, dir.filePath(QStringLiteral("empty"))), 0);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("empty/inbox"))), QByteArray("mail"));

    // The verified copy leaves the source as it was.
    ASSERT_EQ(FileTransfer::CopyVerified(
                  dir.filePath(QStringLiteral("empty")), dir.filePath(QStringLiteral("copy")), false),
        0);
    // The source folder still holds its file after CopyVerified.
    EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("copy/inbox"))), QByteArray("mail"));
    EXPECT_EQ(ReadFileBytes(dir.filePath(QStringLiteral("empty/inbox"))), QByteArray("mail"));
}
