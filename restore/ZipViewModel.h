#pragma once
// The model behind the zip page: a folder tree over the flat list of the
// loaded archives (one node per folder, each with a three-state mark and,
// for lists of at most 5000 folders, its file counts), the files of the
// chosen folder as rows (sorted by name, date or size), the marks of files
// and folders kept consistent in the entries' IsSelected flags, the count of
// marked files and the destination hint of a row. The tree and the list of
// the form only render it.
#include "LvFileList.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <functional>
#include <vector>

// Mark states of a folder node.
enum TNodeState { nsNone = 0, nsAll = 1, nsPartly = 2 };

struct TZipNode {
    // The folder's name; with counts "name (own+below)", or "name (own)"
    // for a folder without sub-folders.
    QString Text;
    // List position of the node's first folder entry + 1; 0 for the top
    // node and for nodes that only stand for a path component.
    int Data = 0;
    // Every folder entry of the node: an archive that lists a folder's
    // files in several runs (a sub-folder's between them) has one per run.
    std::vector<int> Entries;
    // The list positions of the folder's own files, in list order.
    std::vector<int> Files;
    int Image = nsNone;
    // The folder's own files that will be refused when restored.
    int Refused = 0;
    int Parent = -1;
    std::vector<int> Children;
};

class TZipViewModel {
public:
    explicit TZipViewModel(TFileTransferList& List);

    // Set by every successful load and never cleared: empty folders get
    // nodes, and a folder whose files are all unmarked still counts as
    // partly marked (it is made).
    bool EmptyDirs = false;
    // Folder counts are built and folders can be marked with their
    // sub-folders only up to this number of folder entries.
    static constexpr int MaxCountedDirs = 5000;

    // The tree. ProcessMessages runs between entries.
    void BuildFolderTree(const std::function<void()>& ProcessMessages = {});
    int NodeCount() const { return static_cast<int>(FNodes.size()); }
    const TZipNode& Node(int Index) const { return FNodes[Index]; }
    const std::vector<int>& TopNodes() const { return FTopNodes; }
    int RootNode() const { return FRootNode; }
    const QString& RootDir() const { return FRootDir; }
    bool ShowCounts() const { return FShowCounts; }
    int SelectedNode() const { return FSelectedNode; }
    void SetSelectedNode(int Node) { FSelectedNode = Node; }

    // The rows: the files of the selected folder.
    void ShowFolderFiles();
    int RowCount() const { return static_cast<int>(FFileIndex.size()); }
    // The list position of a row; -1 out of range.
    int RowPosition(int Row) const;
    QString RowCaption(int Row) const;
    // The time stamp in the locale's short date and long time; "???" when
    // it cannot be shown.
    QString RowDate(int Row) const;
    QString RowSize(int Row) const;
    bool RowMarked(int Row) const;
    // The state image of a row: by kind 0 (plain), 2 (link), 4 (compressed),
    // 6 (encrypted), 8 (both), 10 (folder); + 1 when marked.
    int RowStateImage(int Row) const;
    // The engine error code a row's entry will be refused with (its name
    // leaves the destination, its encryption cannot be read); 0 for none.
    int RowErrCode(int Row) const;
    // Why a row will not be restored; '' for a row that will be.
    QString RowHint(int Row) const;
    // How many of a folder's own files will not be restored; '' for none.
    QString NodeHint(int Node) const;

    // Marks.
    // Toggles a row's mark (Row -1: none) and recomputes its folder's node.
    void ToggleListItem(int Row);
    // Toggles a folder with its files and sub-folders. False when that is
    // not possible (too many folders and the node has children): nothing
    // but the folder entry's own mark changes, and the user is told.
    bool ToggleTreeNode(int Node);
    void SelectAllZipFiles(bool Value);
    void UpdateNodeState(int Node);
    // Over the folder's own files.
    int FolderFileState(int Node) const;
    void SelectFolderFiles(int Node, bool Value);
    void SelectSubFolders(int Node, bool Value);

    // The count of marked files of the whole list and its text; entries
    // that will be refused are no files to restore.
    void CountSelected();
    int SelectCount() const { return FSelectCount; }
    std::int64_t SelectSize() const { return FSelectSize; }
    QString SelectCountText() const;

    // Sorting: a click on a column sorts ascending, a second click on the
    // sort column flips the direction. False when there are no rows.
    bool ColumnClick(int Column);
    void SortFileIndex(int Column);
    bool LessFileIndex(int A, int B) const;
    int Column() const { return FColumn; }
    bool Reverse() const { return FReverse; }

    // The destination hint of the row under the mouse: shown from the second
    // move over the same file row on, hidden on any other row; for a row
    // that will be refused it says why. True when it is to be shown (with
    // Text).
    bool HintForRow(int Row, const QString& Target, QString& Text);

private:
    int AddNode(int Parent, const QString& Text);
    int FindChildNode(int Parent, const QString& Name) const;
    int AddFolderNode(const QString& Path);
    // Marks every folder entry of a node.
    void SetFolderMark(int Node, bool Value);
    int FolderState(int Node) const;

    TFileTransferList& FList;
    std::vector<TZipNode> FNodes;
    std::vector<int> FTopNodes;
    // Child of a node (-1: the top) by name, for building the tree.
    QHash<QPair<int, QString>, int> FChildren;
    int FRootNode = -1;
    int FSelectedNode = -1;
    QString FRootDir;
    bool FShowCounts = true;
    TIndexArray FFileIndex;
    TIndexArray FUFileIndex;
    int FColumn = 0;
    bool FReverse = false;
    int FLastFileIndex = -1;
    int FSelectCount = 0;
    std::int64_t FSelectSize = 0;
};

// A local date-time in the locale's short date and long time format ("c").
QString DateTimeText(TDateTime Time);
