#include "WrittenFiles.h"

#include "SafeFileScopes.h"
#include "StickMount.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace SafeTree;

namespace {

// The run wrote "d/IMG1.JPG" into Dest; what the other spellings of it
// find there, on a file system that folds case (Folds) or not.
void ExpectSpellingsAsTheFileSystemSeesThem(const QString& Dest, bool Folds)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/d/IMG1.JPG"), "run"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/d/other.jpg"), "user's"));
    TFolderRef root;
    ASSERT_EQ(OpenFolder(QFile::encodeName(Dest), root), 0);
    // Told the folder, the list looks whether it folds case at all.
    TFolderRef d;
    ASSERT_EQ(OpenBeneath(*root, "d", false, d), 0);
    TWrittenFiles written;
    written.Add("d/IMG1.JPG", d->Fd());

    struct TCase {
        const char* Rel;
        bool Folded; // lands on the run's file where case folds
    };
    const TCase cases[] = {
        { "d/img1.jpg", true },
        { "D/Img1.Jpg", true },
        { "d/IMG1.JPG", false }, // the same spelling: no other one
        { "d/img2.jpg", false },
        { "d/OTHER.JPG", false }, // the user's file, not the run's
        { "e/img1.jpg", false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Rel);
        QByteArray other;
        EXPECT_EQ(written.IsOtherSpelling(*root, c.Rel, &other), Folds && c.Folded);
        if (Folds && c.Folded) {
            EXPECT_EQ(other, QByteArray("d/IMG1.JPG"));
        }
    }
    EXPECT_EQ(SameEntry(*root, "d/other.jpg", "D/OTHER.JPG"), Folds);
    EXPECT_FALSE(SameEntry(*root, "d/other.jpg", "d/img1.jpg"));

    if (!Folds) {
        // Both spellings are files of their own where case counts.
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/d/img1.jpg"), "user's"));
        EXPECT_FALSE(written.IsOtherSpelling(*root, "d/img1.jpg"));
    }
}

} // namespace

TEST(WrittenFiles, OtherSpellingsOfAFileTheRunWroteAreFoundOnlyWhereTheFileSystemFoldsCase)
{
    {
        QTemporaryDir dir;
        ExpectSpellingsAsTheFileSystemSeesThem(dir.path(), false);
    }
    {
        QTemporaryDir dir;
        const TCaseFoldingScope folding;
        ExpectSpellingsAsTheFileSystemSeesThem(dir.path(), true);
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    ExpectSpellingsAsTheFileSystemSeesThem(stick.Path(), true);
}

namespace {

// Into the new folder Folder of Dest the run writes First, then "IMG1.JPG",
// and then meets "img1.jpg": a file of its own where the medium folds case
// (Folds), whatever First is.
void ExpectTheTwinFoundAfter(const QString& Dest, const QString& Folder, const QString& First, bool Folds)
{
    SCOPED_TRACE(First.toStdString());
    const QByteArray folder = QFile::encodeName(Folder);
    TFolderRef root;
    ASSERT_EQ(OpenFolder(QFile::encodeName(Dest), root), 0);
    TFolderRef d;
    ASSERT_EQ(OpenBeneath(*root, folder, true, d), 0);
    TWrittenFiles written;
    for (const QString& name : { First, QStringLiteral("IMG1.JPG") }) {
        ASSERT_TRUE(WriteFileBytes(Dest + u'/' + Folder + u'/' + name, "run"));
        written.Add(folder + '/' + QFile::encodeName(name), d->Fd());
    }
    QByteArray other;
    EXPECT_EQ(written.IsOtherSpelling(*root, folder + "/img1.jpg", &other), Folds);
    EXPECT_EQ(other, Folds ? folder + "/IMG1.JPG" : QByteArray());
}

} // namespace

TEST(WrittenFiles, AFirstNameWithLettersTheMediumMayNotPairDecidesNothing)
{
    // Long s, Georgian, a title-case letter and turned a: Qt pairs them
    // with upper-case letters, the stick's table of upper-case letters may
    // not. Such a name is found only in its own spelling even where the
    // folder folds case, which proves nothing of the other names there.
    const QString firsts[] = { QStringLiteral("0\u017f.txt"), QStringLiteral("\u10d0\u10d1.txt"),
        QStringLiteral("\u01c5.txt"), QStringLiteral("\u0250.txt"), QStringLiteral("2024.txt") };
    {
        QTemporaryDir dir;
        for (int i = 0; i < int(std::size(firsts)); ++i)
            ExpectTheTwinFoundAfter(dir.path(), QStringLiteral("d%1").arg(i), firsts[i], false);
    }
    {
        QTemporaryDir dir;
        const TCaseFoldingScope folding;
        for (int i = 0; i < int(std::size(firsts)); ++i)
            ExpectTheTwinFoundAfter(dir.path(), QStringLiteral("d%1").arg(i), firsts[i], true);
    }
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    for (int i = 0; i < int(std::size(firsts)); ++i)
        ExpectTheTwinFoundAfter(stick.Path(), QStringLiteral("d%1").arg(i), firsts[i], true);
}

TEST(WrittenFiles, NoNameIsKeptWhereTheDestinationTellsCaseApart)
{
    // Digits have no other spelling on any medium; the disk's folders (not
    // marked to fold case) keep no name either, whatever letters it has.
    QTemporaryDir dir;
    TFolderRef root;
    ASSERT_EQ(OpenFolder(QFile::encodeName(dir.path()), root), 0);
    TFolderRef d;
    ASSERT_EQ(OpenBeneath(*root, "2024", true, d), 0);
    TWrittenFiles written;
    for (int i = 0; i < 10000; ++i)
        written.Add("2024/" + QByteArray::number(100000 + i), i % 2 ? d->Fd() : -1);
    EXPECT_EQ(written.Count(), 0);

    // A name with ASCII letters decides a folder on every file system; one
    // without, where the file system tells by its type.
    const QByteArray photo = "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe"; // Cyrillic
    TFolderRef photos;
    ASSERT_EQ(OpenBeneath(*root, "photos", true, photos), 0);
    for (int i = 0; i < 100; ++i)
        written.Add("photos/" + photo + QByteArray::number(i) + ".jpg", photos->Fd());
    EXPECT_EQ(written.Count(), 0);
    struct statfs fs { };
    ASSERT_EQ(::fstatfs(d->Fd(), &fs), 0);
    if (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC) {
        TFolderRef plain;
        ASSERT_EQ(OpenBeneath(*root, "plain", true, plain), 0);
        for (int i = 0; i < 100; ++i)
            written.Add("plain/" + photo + QByteArray::number(i), plain->Fd());
        EXPECT_EQ(written.Count(), 0);
    }

    // Where case folds, names with letters are kept, names without are not.
    const TCaseFoldingScope folding;
    written.Clear();
    for (int i = 0; i < 100; ++i) {
        for (const QString& name : { QString::number(i), QStringLiteral("IMG%1").arg(i) }) {
            ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("2024/") + name), "run"));
            written.Add("2024/" + name.toUtf8(), d->Fd());
        }
    }
    EXPECT_EQ(written.Count(), 100);
}

TEST(WrittenFiles, ALinkOnTheWayIsNotFollowed)
{
    // "L" is a link to the folder "l" that holds the run's file: "L/x" is
    // not taken for "l/x" even where case folds.
    QTemporaryDir dir;
    const TCaseFoldingScope folding;
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("l/x")), "run"));
    ASSERT_EQ(::symlink("l", QFile::encodeName(dir.filePath(QStringLiteral("k"))).constData()), 0);
    TFolderRef root;
    ASSERT_EQ(OpenFolder(QFile::encodeName(dir.path()), root), 0);
    EXPECT_TRUE(SameEntry(*root, "L/x", "l/x"));
    EXPECT_FALSE(SameEntry(*root, "K/x", "l/x"));
    EXPECT_FALSE(SameEntry(*root, "K/x", "k/x"));
}
