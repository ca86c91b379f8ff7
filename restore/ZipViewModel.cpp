/*
 * Builds and keeps the folder tree and file rows behind the zip page, over a shared
 * TFileTransferList. BuildFolderTree walks the list once: root, folder and empty-folder entries
 * become nodes found by parent and name, and each file entry joins the folder entry met last.
 * ShowFolderFiles copies the selected node's files into the row index, and sorting reorders that
 * index from an unsorted copy. The marks themselves are the list's Selected flags. A node's Image
 * (nsNone, nsPartly or nsAll) is recomputed upward from a toggled node by UpdateNodeState, and
 * SetFolderMark copies it onto the node's folder entries.
 */
#include "ZipViewModel.h"

#include "BuConsts.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

std::int64_t milliseconds(TDateTime T)
{
    // Turns a day count into whole milliseconds, so that stamps compare exactly rather than as
    // doubles; for example, 0.5 gives 43200000.
    return std::llround(T * 86400000.0);
}

} // namespace

QString DateTimeText(TDateTime Time)
{
    if (!std::isfinite(Time) || Time < -657434.0 || Time > 2958466.0)
        return QStringLiteral("???");
    // The whole part counts days after 1899-12-30 and the fraction is the time of day; floor keeps
    // negative stamps on the earlier day. For example, 1.25 is 1899-12-31 06:00.
    const double day = std::floor(Time);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(day));
    const QTime time = QTime::fromMSecsSinceStartOfDay(
        static_cast<int>(std::min<double>(std::llround((Time - day) * 86400000.0), 86399999.0)));
    if (!date.isValid() || !time.isValid())
        return QStringLiteral("???");
    return LocaleDateText(date) + u' ' + LocaleTimeText(time);
}

TZipViewModel::TZipViewModel(TFileTransferList& List)
    : FList(List)
{
}

// ---------------------------------------------------------------- tree

int TZipViewModel::AddNode(int Parent, const QString& Text)
{
    // A node's index is its position in FNodes; nodes are only appended, so parents always have
    // lower indices than their children.
    const int index = NodeCount();
    TZipNode node;
    node.Text = Text;
    node.Parent = Parent;
    FNodes.push_back(node);
    if (Parent < 0)
        FTopNodes.push_back(index);
    else
        FNodes[Parent].Children.push_back(index);
    // Children are looked up by parent and name; top nodes use -1 as their parent.
    FChildren.insert(qMakePair(Parent, Text), index);
    return index;
}

int TZipViewModel::FindChildNode(int Parent, const QString& Name) const
{
    return FChildren.value(qMakePair(Parent, Name), -1);
}

int TZipViewModel::AddFolderNode(const QString& Path)
{
    // Found by its path, wherever its entry stands in the list: an archive
    // may name a folder again after a sub-folder's files.
    int node = FRootNode;
    // Empty parts are skipped, so "a//b/" walks a, then b. The walk starts at the root node, or
    // among the top nodes when there is none. An empty path returns FRootNode, which may be -1.
    for (const QString& c : Path.split(u'/', Qt::SkipEmptyParts)) {
        const int child = FindChildNode(node, c);
        node = child >= 0 ? child : AddNode(node, c);
    }
    return node;
}

void TZipViewModel::BuildFolderTree(const std::function<void()>& ProcessMessages)
{
    // Every index into the old tree and rows is dropped, because the list may hold different
    // entries now.
    FNodes.clear();
    FTopNodes.clear();
    FChildren.clear();
    FFileIndex.clear();
    FUFileIndex.clear();
    FRootNode = -1;
    FSelectedNode = -1;
    FLastFileIndex = -1;
    FRootDir.clear();
    const int count = FList.Count();
    int dirs = 0;
    // Counts in node captions are shown only when the number of folder entries does not exceed
    // MaxCountedDirs.
    for (int i = 0; i < count; ++i)
        if (IsDirType(FList.FileType(i), true))
            ++dirs;
    FShowCounts = dirs <= MaxCountedDirs;

    // The node whose folder the files met now belong to; none before the
    // first folder entry.
    int owner = -1;
    for (int i = 0; i < count; ++i) {
        if (ProcessMessages)
            ProcessMessages();
        const TFileTransferInfo& e = *FList.FileTransferInfo(i);
        const TFileType t = e.FType;
        // The root entry gives the directory that folder paths are made relative to, and starts a
        // new top node.
        if (t == ftRoot) {
            FRootDir = e.FSource;
            FRootNode = AddNode(-1, FList.Strings(i));
            owner = -1;
            continue;
        }
        // A file joins the folder entry last met; files before any folder entry belong to no node.
        if (IsFileType(t)) {
            if (owner >= 0) {
                FNodes[owner].Files.push_back(i);
                if (e.ErrCode != 0)
                    ++FNodes[owner].Refused;
            }
            continue;
        }
        // An empty archive of a folder ends nobody's files: the folder's
        // next archive may still hold some.
        const bool folder = t == ftDir || (t == ftEmpty && (e.FSource.isEmpty() || e.FSource.endsWith(u'/')));
        // Entries that are neither folders nor empty entries while EmptyDirs is set add no node; a
        // folder-like one still ends the owner's run of files.
        if (t != ftDir && !(t == ftEmpty && EmptyDirs)) {
            if (folder)
                owner = -1;
            continue;
        }
        QString path = e.FSource;
        if (!FRootDir.isEmpty())
            path = MakeRelativePath(FRootDir, path);
        const int node = AddFolderNode(path);
        if (node < 0) {
            if (folder)
                owner = -1;
            continue;
        }
        TZipNode& n = FNodes[node];
        // Data holds the first entry's position plus one, so 0 means the node has no entry of its
        // own, such as a path part named only by a deeper folder.
        if (n.Data == 0)
            n.Data = i + 1;
        n.Entries.push_back(i);
        // Only folder entries take over files; an empty entry that names a file keeps the current
        // owner.
        if (folder)
            owner = node;
    }
    for (TZipNode& node : FNodes)
        node.Image = nsAll;
    if (FShowCounts) {
        // Own count and, for nodes with children, the files of all below.
        std::function<int(int)> below = [&](int Node) {
            int sub = 0;
            for (const int c : FNodes[Node].Children)
                sub += static_cast<int>(FNodes[c].Files.size()) + below(c);
            TZipNode& node = FNodes[Node];
            const int own = static_cast<int>(node.Files.size());
            node.Text += node.Children.empty() ? QStringLiteral(" (%1)").arg(own)
                                               : QStringLiteral(" (%1+%2)").arg(own).arg(sub);
            return sub;
        };
        for (const int top : FTopNodes)
            below(top);
    }
    if (!FTopNodes.empty())
        FSelectedNode = FTopNodes.front();
    ShowFolderFiles();
}

void TZipViewModel::SetFolderMark(int Node, bool Value)
{
    // A negative node is ignored; otherwise every entry of the node takes the mark, not only the
    // first.
    if (Node < 0)
        return;
    for (const int p : FNodes[Node].Entries)
        FList.SetSelected(p, Value);
}

// ---------------------------------------------------------------- rows

void TZipViewModel::ShowFolderFiles()
{
    FLastFileIndex = -1;
    FFileIndex.clear();
    FUFileIndex.clear();
    int node = FSelectedNode;
    // If the node's first entry is a file type, the rows come from its parent.
    if (node >= 0 && FNodes[node].Data > 0 && IsFileType(FList.FileType(FNodes[node].Data - 1)))
        node = FNodes[node].Parent;
    // A node without an entry of its own shows no rows.
    if (node >= 0 && FNodes[node].Data > 0)
        FFileIndex.assign(FNodes[node].Files.begin(), FNodes[node].Files.end());
    // The unsorted copy is what every sort starts from; the column is kept, only the direction is
    // reset.
    FUFileIndex = FFileIndex;
    FReverse = false;
}

int TZipViewModel::RowPosition(int Row) const
{
    // -1 for any row outside the index.
    return Row >= 0 && Row < RowCount() ? FFileIndex[Row] : -1;
}

QString TZipViewModel::RowCaption(int Row) const
{
    return FList.Strings(RowPosition(Row));
}

QString TZipViewModel::RowDate(int Row) const
{
    const int p = RowPosition(Row);
    return p < 0 ? QString() : DateTimeText(FList.FileTransferInfo(p)->FTimeStamp);
}

QString TZipViewModel::RowSize(int Row) const
{
    const int p = RowPosition(Row);
    return p < 0 ? QString() : FormatFileSize(FList.FileTransferInfo(p)->USize, false);
}

bool TZipViewModel::RowMarked(int Row) const
{
    return FList.Selected(RowPosition(Row));
}

int TZipViewModel::RowStateImage(int Row) const
{
    const TFileTransferInfo& e = *FList.FileTransferInfo(RowPosition(Row));
    int n;
    // Each kind gets an even number, and the selected bit adds one; TZipFileRows halves it to pick
    // the icon. For example, an encrypted, selected entry gives 6 + 1 = 7, which picks icon 3.
    if (e.FType == ftLink)
        n = 2;
    else if (e.FType == ftDir)
        n = 10;
    else if (e.Encrypted && e.Compressed)
        n = 8;
    else if (e.Encrypted)
        n = 6;
    else if (e.Compressed)
        n = 4;
    else
        n = 0;
    return e.IsSelected ? n + 1 : n;
}

int TZipViewModel::RowErrCode(int Row) const
{
    return FList.FileTransferInfo(RowPosition(Row))->ErrCode;
}

QString TZipViewModel::RowHint(int Row) const
{
    const int code = RowErrCode(Row);
    // The reason alone: kind and action are the log's business.
    return code == 0 ? QString() : Tr("Will not be restored: ") + GetFileErrorText(code & 0xFF);
}

QString TZipViewModel::NodeHint(int Node) const
{
    // A node outside the tree counts as having no refused files.
    const int n = Node >= 0 && Node < NodeCount() ? FNodes[Node].Refused : 0;
    return n == 0 ? QString()
                  : PluralText(QString(), Tr("1 file will not be restored"),
                      Tr("%u files will not be restored"), n, true);
}

// ---------------------------------------------------------------- marks

void TZipViewModel::ToggleListItem(int Row)
{
    const int p = RowPosition(Row);
    if (p >= 0)
        FList.SetSelected(p, !FList.Selected(p));
    int m = 0;
    // The marks are counted after the toggle, over the folder's rows.
    for (const int i : FFileIndex)
        if (FList.Selected(i))
            ++m;
    int a;
    // For example, 3 rows with 2 marked give nsPartly. With none marked, EmptyDirs keeps the
    // folder partly marked. The m == 0 case is tested first, so a folder without rows never
    // reaches nsAll here.
    if (m == 0)
        a = EmptyDirs ? nsPartly : nsNone;
    else if (m == RowCount())
        a = nsAll;
    else
        a = nsPartly;
    if (FSelectedNode < 0)
        return;
    TZipNode& node = FNodes[FSelectedNode];
    // A node with children never drops to none from its own files, since its subfolders may still
    // be marked.
    if (!node.Children.empty() && a == nsNone)
        a = nsPartly;
    node.Image = a;
    // The folder entries stay marked unless the node is none, then every ancestor is recomputed.
    SetFolderMark(FSelectedNode, a != nsNone);
    UpdateNodeState(node.Parent);
}

bool TZipViewModel::ToggleTreeNode(int Node)
{
    if (Node < 0)
        return true;
    TZipNode& node = FNodes[Node];
    // A partly or unmarked node becomes fully marked; only a fully marked one is cleared.
    const bool v = node.Image != nsAll;
    // Without counts, only a leaf may be toggled with its files. Otherwise only its folder entries
    // are marked, and false tells the caller.
    const bool possible = FShowCounts || node.Children.empty();
    if (possible) {
        SelectFolderFiles(Node, v);
        SelectSubFolders(Node, v);
        node.Image = node.Image != nsAll ? nsAll : nsNone;
        UpdateNodeState(node.Parent);
    }
    SetFolderMark(Node, v);
    return possible;
}

void TZipViewModel::SelectFolderFiles(int Node, bool Value)
{
    if (Node < 0)
        return;
    for (const int p : FNodes[Node].Files)
        FList.SetSelected(p, Value);
}

void TZipViewModel::SelectSubFolders(int Node, bool Value)
{
    // Depth first, so every descendant's files, image and folder entries take the value.
    for (const int c : FNodes[Node].Children) {
        SelectFolderFiles(c, Value);
        SelectSubFolders(c, Value);
        FNodes[c].Image = Value ? nsAll : nsNone;
        SetFolderMark(c, Value);
    }
}

int TZipViewModel::FolderFileState(int Node) const
{
    if (Node < 0)
        return nsAll;
    const std::vector<int>& files = FNodes[Node].Files;
    int marked = 0;
    for (const int p : files)
        if (FList.Selected(p))
            ++marked;
    if (marked == static_cast<int>(files.size()))
        return nsAll;
    return marked > 0 ? nsPartly : nsNone;
}

int TZipViewModel::FolderState(int Node) const
{
    const TZipNode& node = FNodes[Node];
    // A node without children keeps both flags true, so its state comes from its files alone.
    bool allNone = true;
    bool allFull = true;
    for (const int c : node.Children) {
        allNone = allNone && FNodes[c].Image == nsNone;
        allFull = allFull && FNodes[c].Image == nsAll;
    }
    if (!allFull && !allNone)
        return nsPartly;
    // A node without folder entry has no files of its own: all marked.
    const int f = FolderFileState(Node);
    // For example, a leaf with some files marked gets nsPartly from its files, which ends at the
    // last return.
    if (allFull && f == nsAll)
        return nsAll;
    if (allNone && f == nsNone)
        return EmptyDirs ? nsPartly : nsNone;
    return nsPartly;
}

void TZipViewModel::UpdateNodeState(int Node)
{
    // Walks up to a top node, whose parent is -1, setting each state from its children's fresh
    // images.
    for (; Node >= 0; Node = FNodes[Node].Parent) {
        const int state = FolderState(Node);
        FNodes[Node].Image = state;
        SetFolderMark(Node, state != nsNone);
    }
}

void TZipViewModel::SelectAllZipFiles(bool Value)
{
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileType t = FList.FileType(i);
        // Only file and folder entries change; all other entry types keep their flags.
        if (IsFileType(t) || IsDirType(t, true))
            FList.SetSelected(i, Value);
    }
    // Images are set directly rather than recomputed, since every entry now has the same mark.
    for (TZipNode& node : FNodes)
        node.Image = Value ? nsAll : nsNone;
    ShowFolderFiles();
    CountSelected();
}

void TZipViewModel::CountSelected()
{
    FSelectCount = 0;
    FSelectSize = 0;
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileTransferInfo& e = *FList.FileTransferInfo(i);
        // Only marked files without an error are counted, because refused files are not restored.
        if (IsFileType(e.FType) && e.IsSelected && e.ErrCode == 0) {
            ++FSelectCount;
            FSelectSize += e.USize;
        }
    }
}

QString TZipViewModel::SelectCountText() const
{
    if (FSelectCount == 0)
        return Tr("No files selected!");
    const QString count = FSelectCount == 1
        ? Tr("1 file selected")
        : TryFormat(QStringLiteral("%u ") + Tr("files selected"), { FSelectCount });
    return count + QStringLiteral(" (") + FormatFileSize(FSelectSize, false) + u')';
}

// ---------------------------------------------------------------- sorting

bool TZipViewModel::ColumnClick(int Column)
{
    if (RowCount() == 0)
        return false;
    // The same column clicked again flips the direction, and another column starts ascending. For
    // example, name, name, date gives ascending, descending, ascending.
    FReverse = FColumn == Column && !FReverse;
    SortFileIndex(Column);
    return true;
}

void TZipViewModel::SortFileIndex(int Column)
{
    FColumn = Column;
    // Sorting starts from the unsorted copy, and stable_sort keeps list order among equal keys in
    // either direction.
    FFileIndex = FUFileIndex;
    std::stable_sort(
        FFileIndex.begin(), FFileIndex.end(), [this](int A, int B) { return LessFileIndex(A, B); });
}

bool TZipViewModel::LessFileIndex(int A, int B) const
{
    const int count = FList.Count();
    // Positions outside the list compare as equal.
    if (A < 0 || B < 0 || A >= count || B >= count)
        return false;
    const TFileTransferInfo& a = *FList.FileTransferInfo(A);
    const TFileTransferInfo& b = *FList.FileTransferInfo(B);
    int c;
    if (FColumn == 0) {
        c = CompareAsciiNoCase(FList.Strings(A), FList.Strings(B));
    } else if (FColumn == 1) {
        const std::int64_t ta = milliseconds(a.FTimeStamp);
        const std::int64_t tb = milliseconds(b.FTimeStamp);
        c = ta < tb ? -1 : (ta > tb ? 1 : 0);
    } else {
        c = a.USize < b.USize ? -1 : (a.USize > b.USize ? 1 : 0);
    }
    // Negating the comparison leaves equal keys equal, so reversing keeps their stable order.
    if (FReverse)
        c = -c;
    return c < 0;
}

// ---------------------------------------------------------------- hint

bool TZipViewModel::HintForRow(int Row, const QString& Target, QString& Text)
{
    const int p = RowPosition(Row);
    if (p < 0)
        return false;
    // The first call for a row only records it and returns false; a hint comes on the next call
    // for the same row.
    if (p != FLastFileIndex) {
        FLastFileIndex = p;
        return false;
    }
    const TFileTransferInfo& e = *FList.FileTransferInfo(p);
    if (e.FType != ftFile)
        return false;
    // A refused file gets its reason; any other file gets its destination under the chosen target.
    Text = e.ErrCode != 0 ? RowHint(Row) : Tr("Restore to: ") + AddPath(Target, e.FDest);
    return true;
}
