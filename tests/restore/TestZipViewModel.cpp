/*
 * Builds transfer lists by hand, with root, archive, folder and file rows, and checks how
 * TZipViewModel turns them into a folder tree and file rows. The fixture makes one archive whose
 * empty top folder holds "a/" with two files and "a/b/" with three. It builds the tree once in
 * SetUp, so each test starts with every file marked. The tests mark and unmark through the tree
 * and the rows, then read back node texts, node images, file selection, row captions and sort
 * order, hints and counts.
 */
#include "ZipViewModel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A single-archive layout: folder "" with no files, "a/" with two files and
// "a/b/" with three.
class ZipViewModelTest : public ::testing::Test {
protected:
    TFileTransferList List;
    // Model is built from List, so List must be declared first to exist when Model is constructed.
    TZipViewModel Model { List };

    void SetUp() override
    {
        List.AddItem(QStringLiteral("arc.zip"), ftRoot, QStringLiteral("/base"), QString(), 0, 0);
        List.AddItem(QStringLiteral("./"), ftZipName, QStringLiteral("/base/arc.zip"), QString(), 0, 0);
        List.AddAndSelectItem(QStringLiteral("./"), ftDir, QString(), QString(), 0, 0);
        Dir(QStringLiteral("a/"));
        File(QStringLiteral("a/one.txt"), 10);
        File(QStringLiteral("a/two.txt"), 20);
        Dir(QStringLiteral("a/b/"));
        File(QStringLiteral("a/b/x"), 1);
        File(QStringLiteral("a/b/y"), 2);
        File(QStringLiteral("a/b/z"), 3);
        // EmptyDirs is set before BuildFolderTree, and the tests below rely on it when a folder's
        // files are all unmarked.
        Model.EmptyDirs = true;
        Model.BuildFolderTree();
    }

    void Dir(const QString& P) { List.AddAndSelectItem(QStringLiteral("./") + P, ftDir, P, P, 0, 0); }
    void File(const QString& Name, std::int64_t Size, double Time = 45000)
    {
        // The caption is the part after the last slash; with no slash lastIndexOf gives -1, so the
        // whole name is used.
        List.AddItem(Name.mid(Name.lastIndexOf(u'/') + 1), ftZipFile, Name, Name, Time, 0, 0, Size, Size,
            false, false, false, true);
    }
    int NodeNamed(const QString& Name) const
    {
        // Matches "Name (" so "a" does not hit "arc.zip (0+5)"; a node shown without counts is
        // never found and gives -1.
        for (int i = 0; i < Model.NodeCount(); ++i)
            if (Model.Node(i).Text.startsWith(Name + QStringLiteral(" (")))
                return i;
        return -1;
    }
    int MarkedFiles() const
    {
        int n = 0;
        // Only file-type items count, so the selected folder rows from Dir never add to the total.
        for (int i = 0; i < List.Count(); ++i)
            n += IsFileType(List.FileType(i)) && List.Selected(i);
        return n;
    }
};

TEST_F(ZipViewModelTest, NodesShowOwnAndContainedFileCounts)
{
    ASSERT_EQ(Model.NodeCount(), 3);
    // "0+5" means no files of its own and 2 in a plus 3 in b below it; b has no sub-folders and
    // shows just "(3)".
    EXPECT_EQ(Model.Node(Model.RootNode()).Text, QStringLiteral("arc.zip (0+5)"));
    const int a = NodeNamed(QStringLiteral("a"));
    const int b = NodeNamed(QStringLiteral("b"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(Model.Node(a).Text, QStringLiteral("a (2+3)"));
    EXPECT_EQ(Model.Node(b).Text, QStringLiteral("b (3)"));
    EXPECT_EQ(Model.Node(b).Parent, a);
    for (int i = 0; i < Model.NodeCount(); ++i)
        EXPECT_EQ(Model.Node(i).Image, nsAll);
    // The first node is chosen: its folder has no files.
    EXPECT_EQ(Model.SelectedNode(), Model.RootNode());
    EXPECT_EQ(Model.RowCount(), 0);
    // Choosing a node does not fill the rows by itself; ShowFolderFiles must follow.
    Model.SetSelectedNode(a);
    Model.ShowFolderFiles();
    ASSERT_EQ(Model.RowCount(), 2);
    EXPECT_EQ(Model.RowCaption(1), QStringLiteral("two.txt"));
}

TEST_F(ZipViewModelTest, MarkingAFolderMarksItsFilesAndUpdatesItsParents)
{
    const int a = NodeNamed(QStringLiteral("a"));
    const int b = NodeNamed(QStringLiteral("b"));
    Model.SetSelectedNode(b);
    // All three of b's files were marked, so toggling unmarks them, leaving a's 2 files and making
    // a and the root partly marked.
    EXPECT_TRUE(Model.ToggleTreeNode(b));
    EXPECT_EQ(Model.Node(b).Image, nsNone);
    EXPECT_EQ(Model.Node(a).Image, nsPartly);
    EXPECT_EQ(Model.Node(Model.RootNode()).Image, nsPartly);
    EXPECT_EQ(MarkedFiles(), 2);
    // The item just before Data, b's own folder row, is unselected along with its files.
    EXPECT_FALSE(List.Selected(Model.Node(b).Data - 1));

    // Unmarking a's own files: with EmptyDirs a folder whose files and
    // sub-folders are all unmarked still shows "partly" (it is made).
    Model.SetSelectedNode(a);
    Model.ShowFolderFiles();
    Model.ToggleListItem(0);
    Model.ToggleListItem(1);
    EXPECT_EQ(MarkedFiles(), 0);
    EXPECT_EQ(Model.Node(a).Image, nsPartly);
    Model.SetSelectedNode(b);
    Model.ShowFolderFiles();
    Model.ToggleListItem(-1);
    EXPECT_EQ(Model.Node(b).Image, nsPartly);
    // Only EmptyDirs differs from the previous check, and with it off b is no longer kept as
    // partly marked.
    Model.EmptyDirs = false;
    Model.ToggleListItem(-1);
    EXPECT_EQ(Model.Node(b).Image, nsNone);

    // Marking the top marks everything again.
    EXPECT_TRUE(Model.ToggleTreeNode(Model.RootNode()));
    EXPECT_EQ(MarkedFiles(), 5);
    for (int i = 0; i < Model.NodeCount(); ++i)
        EXPECT_EQ(Model.Node(i).Image, nsAll);

    Model.SelectAllZipFiles(false);
    EXPECT_EQ(MarkedFiles(), 0);
    EXPECT_EQ(Model.SelectCountText(), QStringLiteral("No files selected!"));
    Model.SetSelectedNode(a);
    Model.ShowFolderFiles();
    Model.ToggleListItem(0);
    // SelectCountText only changes after CountSelected; 10 B is one.txt alone, and 30 B below is
    // 10 + 20.
    Model.CountSelected();
    EXPECT_EQ(Model.SelectCountText(), QStringLiteral("1 file selected (10 B)"));
    Model.ToggleListItem(1);
    Model.CountSelected();
    EXPECT_EQ(Model.SelectCountText(), QStringLiteral("2 files selected (30 B)"));
}

TEST(ZipViewModelLimits, MoreThan5000FoldersSwitchCountsAndFolderMarksOff)
{
    // p/, p/c/ and d2 up to d(dirs-1) give exactly dirs folders: 5000 keeps counts on, 5001 is one
    // past the limit.
    for (const int dirs : { 5000, 5001 }) {
        TFileTransferList list;
        TZipViewModel model(list);
        list.AddItem(QStringLiteral("arc.zip"), ftRoot, QStringLiteral("/base"), QString(), 0, 0);
        list.AddAndSelectItem(
            QStringLiteral("./p/"), ftDir, QStringLiteral("p/"), QStringLiteral("p/"), 0, 0);
        list.AddItem(QStringLiteral("f"), ftZipFile, QStringLiteral("p/f"), QStringLiteral("p/f"), 45000, 0,
            0, 1, 1, false, false, false, true);
        list.AddAndSelectItem(
            QStringLiteral("./p/c/"), ftDir, QStringLiteral("p/c/"), QStringLiteral("p/c/"), 0, 0);
        for (int i = 2; i < dirs; ++i) {
            const QString p = QStringLiteral("d%1/").arg(i);
            list.AddAndSelectItem(QStringLiteral("./") + p, ftDir, p, p, 0, 0);
        }
        model.EmptyDirs = true;
        model.BuildFolderTree();
        EXPECT_EQ(model.ShowCounts(), dirs == 5000);
        int p = -1;
        for (int i = 0; i < model.NodeCount(); ++i)
            if (model.Node(i).Data == 2)
                p = i;
        ASSERT_GE(p, 0);
        // "1+0": p holds f itself and p/c holds nothing.
        EXPECT_EQ(model.Node(p).Text, dirs == 5000 ? QStringLiteral("p (1+0)") : QStringLiteral("p"));
        // A folder with sub-folders can only be marked while counts are shown.
        EXPECT_EQ(model.ToggleTreeNode(p), dirs == 5000);
        // Item 2 is the file f: unmarked only when the toggle was accepted.
        EXPECT_EQ(list.Selected(2), dirs != 5000);
        EXPECT_EQ(model.Node(p).Image, dirs == 5000 ? nsNone : nsAll);
    }
}

TEST_F(ZipViewModelTest, SortingFlipsOnTheSameColumnAndStartsAscendingOnAnother)
{
    // Times are set so that A and a tie at 45001.5, and sizes run z 5, A 10, a 20, b 30, été 40.
    List.Clear();
    List.AddItem(QStringLiteral("arc.zip"), ftRoot, QStringLiteral("/base"), QString(), 0, 0);
    Dir(QString());
    File(QStringLiteral("b"), 30, 45003);
    File(QStringLiteral("A"), 10, 45001.5);
    File(QStringLiteral("\u00e9t\u00e9"), 40, 45002);
    File(QStringLiteral("a"), 20, 45001.5);
    File(QStringLiteral("z"), 5, 45000);
    Model.BuildFolderTree();
    ASSERT_EQ(Model.RowCount(), 5);
    auto names = [this] {
        QStringList n;
        for (int r = 0; r < Model.RowCount(); ++r)
            n << Model.RowCaption(r);
        return n.join(u' ');
    };
    // While the name column is the sort column, the first click sorts descending.
    ASSERT_TRUE(Model.ColumnClick(0));
    // Ties keep list order in both directions: A stays before a even when descending.
    EXPECT_TRUE(Model.Reverse());
    // Letter case does not count; other characters by their code ("é" after "z").
    EXPECT_EQ(names(), QStringLiteral("\u00e9t\u00e9 z b A a"));
    ASSERT_TRUE(Model.ColumnClick(0));
    EXPECT_EQ(names(), QStringLiteral("A a b z \u00e9t\u00e9"));
    // Column 2 sorts by size: 5, 10, 20, 30, 40.
    ASSERT_TRUE(Model.ColumnClick(2));
    EXPECT_FALSE(Model.Reverse());
    EXPECT_EQ(names(), QStringLiteral("z A a b \u00e9t\u00e9"));
    ASSERT_TRUE(Model.ColumnClick(2));
    EXPECT_EQ(names(), QStringLiteral("\u00e9t\u00e9 b a A z"));
    // Column 1 sorts by time; the A/a tie again keeps list order.
    ASSERT_TRUE(Model.ColumnClick(1));
    EXPECT_EQ(names(), QStringLiteral("z A a \u00e9t\u00e9 b"));
    // A new folder keeps the sort column but clears the direction; rows are
    // in list order.
    Model.ShowFolderFiles();
    EXPECT_EQ(Model.Column(), 1);
    EXPECT_EQ(names(), QStringLiteral("b A \u00e9t\u00e9 a z"));

    TFileTransferList none;
    TZipViewModel empty(none);
    // With no rows to sort, the click is refused.
    EXPECT_FALSE(empty.ColumnClick(1));
}

TEST_F(ZipViewModelTest, RowImagesHintsAndDates)
{
    const int a = NodeNamed(QStringLiteral("a"));
    Model.SetSelectedNode(a);
    Model.ShowFolderFiles();
    // The list item behind row 0 (one.txt) is changed in place, and RowStateImage reads it anew
    // each time.
    TFileTransferInfo& one = *List.FileTransferInfo(Model.RowPosition(0));
    struct Case {
        bool Enc;
        bool Comp;
        bool Marked;
        int Image;
    } cases[] = { { false, false, false, 0 }, { false, false, true, 1 }, { false, true, false, 4 },
        { true, false, true, 7 }, { true, true, false, 8 }, { true, true, true, 9 } };
    for (const Case& c : cases) {
        one.Encrypted = c.Enc;
        one.Compressed = c.Comp;
        one.IsSelected = c.Marked;
        EXPECT_EQ(Model.RowStateImage(0), c.Image);
    }
    // A link gets image 3 whatever its flags are.
    one.FType = ftLink;
    EXPECT_EQ(Model.RowStateImage(0), 3);
    one.FType = ftFile;

    QString text;
    // The first ask for a row gives false and a repeat for the same row gives true; row 1 and back
    // to row 0 each count as new, while -1 returns false but leaves row 0 remembered.
    EXPECT_FALSE(Model.HintForRow(0, QStringLiteral("/t"), text));
    EXPECT_TRUE(Model.HintForRow(0, QStringLiteral("/t"), text));
    // Hint is the target folder joined with the file's path in the archive.
    EXPECT_EQ(text, QStringLiteral("Restore to: /t/a/one.txt"));
    EXPECT_FALSE(Model.HintForRow(1, QStringLiteral("/t"), text));
    EXPECT_FALSE(Model.HintForRow(0, QStringLiteral("/t"), text));
    EXPECT_FALSE(Model.HintForRow(-1, QStringLiteral("/t"), text));
    EXPECT_TRUE(Model.HintForRow(0, QStringLiteral("/t"), text));

    EXPECT_EQ(DateTimeText(std::nan("")), QStringLiteral("???"));
    EXPECT_EQ(DateTimeText(1e12), QStringLiteral("???"));
    EXPECT_FALSE(Model.RowDate(0).isEmpty());
    EXPECT_EQ(Model.RowSize(1), QStringLiteral("20 B"));
}

// Per directory, an archive without files stands between a folder's
// archives in the order the file system gives them: the files of the
// archives after it still belong to the folder.
TEST(ZipViewModelRuns, AnEmptyArchiveOfAFolderEndsNoneOfItsFiles)
{
    TFileTransferList list;
    TZipViewModel model(list);
    const QString base = QStringLiteral("/base/");
    list.AddItem(base, ftRoot, QStringLiteral("/base"), QString(), 0, 0);
    list.AddAndSelectItem(QStringLiteral("./"), ftDir, base, QString(), 0, 0);
    const auto archive = [&](const QString& Name, TFileType Type) {
        list.AddItem(base + Name, Type, base + Name, QString(), 0, 0);
    };
    const auto file = [&](const QString& Name) {
        list.AddItem(Name, ftZipFile, Name, Name, 45000, 0, 0, 1, 1, false, false, false, true);
    };
    // 1.zip holds a.txt, 2.zip is empty, and 3.zip holds b.txt, all under the same "./" folder.
    archive(QStringLiteral("1.zip"), ftZipName);
    file(QStringLiteral("a.txt"));
    archive(QStringLiteral("2.zip"), ftEmpty);
    archive(QStringLiteral("3.zip"), ftZipName);
    file(QStringLiteral("b.txt"));
    model.EmptyDirs = true;
    model.BuildFolderTree();

    const int top = model.TopNodes().front();
    // "2+" shows that b.txt, after the empty 2.zip, is still counted as the folder's own file.
    EXPECT_TRUE(model.Node(top).Text.startsWith(QStringLiteral("/base/ (2+")));
    model.SetSelectedNode(top);
    model.ShowFolderFiles();
    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(model.RowCaption(1), QStringLiteral("b.txt"));
    // Unmarking the folder unmarks both.
    EXPECT_TRUE(model.ToggleTreeNode(top));
    model.CountSelected();
    EXPECT_EQ(model.SelectCount(), 0);
}

} // namespace
