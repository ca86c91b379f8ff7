/*
 * Tests TFileTransferList, the indexed list of restore entries in which each entry has a display
 * string, a type and a TFileTransferInfo holding source, destination, time, sizes and flags.
 * Entries are added, read and changed by index, searched, sorted and removed, and the tests check
 * what every call does with indexes outside the list.
 */
#include "LvFileList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(LvFileList, KindClassification)
{
    // ftLink counts as a file, while zip and folder kinds do not.
    EXPECT_TRUE(IsFileType(ftFile));
    EXPECT_TRUE(IsFileType(ftLink));
    EXPECT_FALSE(IsFileType(ftZipFile));
    EXPECT_FALSE(IsFileType(ftDir));
    EXPECT_TRUE(IsDirType(ftDir, false));
    EXPECT_FALSE(IsDirType(ftEmpty, false));
    // ftEmpty counts as a folder only when the second argument is true.
    EXPECT_TRUE(IsDirType(ftEmpty, true));
    EXPECT_FALSE(IsDirType(ftZipName, true));
}

TEST(LvFileList, ZipFileEntriesAreFilesFromZip)
{
    TFileTransferList l;
    const int i = l.AddItem(
        QStringLiteral("a"), ftZipFile, QStringLiteral("x.zip"), QStringLiteral("dir/a.txt"), 1.5, 0);
    // A ftZipFile entry is stored as ftFile with FromZip set, and FName is the base name of the
    // entry path "dir/a.txt".
    EXPECT_EQ(l.FileType(i), ftFile);
    EXPECT_TRUE(l.FileTransferInfo(i)->FromZip);
    EXPECT_EQ(l.FileTransferInfo(i)->FName, QStringLiteral("a.txt"));
    // The overload without a destination leaves FName empty and takes 10 as FSize.
    const int j = l.AddItem(QStringLiteral("b"), ftFile, QStringLiteral("s"), 2.0, 10, 0);
    EXPECT_FALSE(l.FileTransferInfo(j)->FromZip);
    EXPECT_TRUE(l.FileTransferInfo(j)->FName.isEmpty());
    EXPECT_EQ(l.FileTransferInfo(j)->FSize, 10);
}

TEST(LvFileList, IndexesOutOfRangeAnswerWithNoItem)
{
    TFileTransferList l;
    l.AddAndSelectItem(QStringLiteral("a"), ftFile, QStringLiteral("s"), QStringLiteral("d"), 1.0, 0);
    EXPECT_TRUE(l.Selected(0));
    // Both -1 and one past the end answer ftNone, not selected, and an info with empty names.
    for (int i : { -1, 1 }) {
        EXPECT_EQ(l.FileType(i), ftNone);
        EXPECT_FALSE(l.Selected(i));
        EXPECT_TRUE(l.FileTransferInfo(i)->FName.isEmpty());
        EXPECT_TRUE(l.FileTransferInfo(i)->FSource.isEmpty());
    }
    TFileTransferInfo* none = l.FileTransferInfo(1);
    // Every out-of-range index returns the same info object, and it stays the same after Clear.
    EXPECT_EQ(none, l.FileTransferInfo(-1));
    // Setters with a bad index change nothing and do not throw.
    l.SetSelected(1, true);
    l.SetFileType(1, ftDir);
    EXPECT_EQ(l.Count(), 1);
    EXPECT_EQ(l.FileType(1), ftNone);
    // UpdateIndex, unlike the other calls, throws on a bad index.
    EXPECT_THROW(l.UpdateIndex(1, 3), std::out_of_range);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.FileTransferInfo(0), none);
}

TEST(LvFileList, UpdateItemKeepsTheNewestVersion)
{
    TFileTransferList l;
    const int i = l.AddItem(QStringLiteral("n"), ftZipFile, QStringLiteral("old"), QStringLiteral("d/n"),
        100.0, 1, 2, 3, 4, false, false, false, true);
    // The timestamp equals the stored 100.0, so the entry is kept and its source stays "old".
    l.UpdateItem(i, QStringLiteral("same"), 100.0, 9, 9, 9, 9, true, true, true);
    EXPECT_EQ(l.FileTransferInfo(i)->FSource, QStringLiteral("old"));
    // The newer timestamp 101.0 replaces the source, time, attributes, folder index, sizes and
    // flags; the display string, type, FromZip and destination stay as added.
    l.UpdateItem(i, QStringLiteral("new"), 101.0, 7, 8, 90, 80, true, true, true);
    const TFileTransferInfo* e = l.FileTransferInfo(i);
    EXPECT_EQ(e->FSource, QStringLiteral("new"));
    EXPECT_EQ(e->FTimeStamp, 101.0);
    EXPECT_EQ(e->FAttr, 7);
    EXPECT_EQ(e->DirIndex, 8);
    EXPECT_EQ(e->USize, 90);
    EXPECT_EQ(e->FSize, 80);
    EXPECT_TRUE(e->Compressed && e->ZipCompressed && e->Encrypted);
    EXPECT_EQ(l.Strings(i), QStringLiteral("n"));
    EXPECT_EQ(e->FType, ftFile);
    EXPECT_TRUE(e->FromZip);
    EXPECT_EQ(e->FDest, QStringLiteral("d/n"));
    EXPECT_TRUE(e->IsSelected);
    // An update at a bad index is expected to do nothing and not throw.
    l.UpdateItem(5, QStringLiteral("x"), 200.0, 0, 0, 0, 0, false, false, false);
}

TEST(LvFileList, SearchesIgnoreLetterCase)
{
    TFileTransferList l;
    l.AddItem(
        QStringLiteral("One"), ftFile, QStringLiteral("/Src/A.txt"), QStringLiteral("Dest/A.TXT"), 1.0, 0);
    l.AddItem(
        QStringLiteral("Two"), ftFile, QStringLiteral("/src/b.txt"), QStringLiteral("dest/b.txt"), 1.0, 0);
    // The destination match ignores case: "dest/a.txt" finds "Dest/A.TXT".
    EXPECT_EQ(l.IndexOfDestFile(QStringLiteral("dest/a.txt")), 0);
    EXPECT_EQ(l.IndexOfDestFile(QStringLiteral("dest/c.txt")), -1);
    EXPECT_EQ(l.IndexOfSourceFile(QStringLiteral("/SRC/B.TXT"), -1), 1);
    // With 1 as the second argument, the match at index 1 is not returned.
    EXPECT_EQ(l.IndexOfSourceFile(QStringLiteral("/src/b.txt"), 1), -1);
    EXPECT_EQ(l.IndexOf(QStringLiteral("two")), 1);
}

TEST(LvFileList, SortsByDateAndBySize)
{
    TFileTransferList l;
    l.AddItem(QStringLiteral("b"), ftFile, QStringLiteral("s"), 3.0, 10, 0);
    l.AddItem(QStringLiteral("c"), ftFile, QStringLiteral("s"), 1.0, 30, 0);
    l.AddItem(QStringLiteral("a"), ftFile, QStringLiteral("s"), 2.0, 20, 0);
    // Sizes are 10, 30 and 20, so largest first gives c, a, b.
    l.SortBySize();
    EXPECT_EQ(l.Strings(0) + l.Strings(1) + l.Strings(2), QStringLiteral("cab"));
    // Times are 3.0, 1.0 and 2.0, so oldest first again gives c, a, b.
    l.SortByDate();
    EXPECT_EQ(l.Strings(0) + l.Strings(1) + l.Strings(2), QStringLiteral("cab"));
    EXPECT_EQ(l.FileTransferInfo(0)->FTimeStamp, 1.0);
    EXPECT_EQ(l.FileTransferInfo(2)->FTimeStamp, 3.0);
}

TEST(LvFileList, ErrorEntriesAndRemoval)
{
    TFileTransferList l;
    // An error entry shows its text as the display string and has timestamp 0.
    const int e = l.AddError(QStringLiteral("cannot read"));
    EXPECT_EQ(l.FileType(e), ftError);
    EXPECT_EQ(l.Strings(e), QStringLiteral("cannot read"));
    EXPECT_EQ(l.FileTransferInfo(e)->FTimeStamp, 0.0);
    const int f = l.AddItem(QStringLiteral("x"), ftDir, QStringLiteral("s"), QStringLiteral("d"), 1.0, 0);
    // SetError turns an existing folder entry into an error and replaces its text.
    l.SetError(f, QStringLiteral("gone"));
    EXPECT_EQ(l.FileType(f), ftError);
    EXPECT_EQ(l.Strings(f), QStringLiteral("gone"));
    // Removing index 0 moves the rest down, so "gone" is now at 0; removing a bad index leaves the
    // count at 1.
    l.RemoveEntry(0);
    EXPECT_EQ(l.Count(), 1);
    EXPECT_EQ(l.Strings(0), QStringLiteral("gone"));
    l.RemoveEntry(5);
    EXPECT_EQ(l.Count(), 1);
}
