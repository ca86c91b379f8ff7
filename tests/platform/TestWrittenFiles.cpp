#include "WrittenFiles.h"

#include "StickMount.h"
#include "SafeFileScopes.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
