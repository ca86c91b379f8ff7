/*
 * Backs the restore program's folder tree and file list, reading either the file system or the
 * directory of a zip archive. Archive directories are read once into a cache keyed by archive path
 * and read again only when the file's time or size changes; zipFolder cuts one level out of that
 * flat list for both views. The tree loads a node's children only when it is first expanded or
 * walked through by SetPath, with a placeholder child standing in until then, and FSetting keeps
 * selections made by code from raising FolderClicked. The list is refilled whole on every Refresh,
 * with sorting switched off while rows are added.
 */
#include "ShellViews.h"

#include "BuConsts.h"
#include "DialogBase.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreRun.h"
#include "XdgDirs.h"
#include "ZipRead.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QSet>
#include <QStyle>

#include <algorithm>

namespace {

// Item data roles: PathRole holds an item's full path, PopulatedRole whether a tree node's real
// children are loaded, SortRole the numeric key a list column sorts by.
constexpr int PathRole = Qt::UserRole;
constexpr int PopulatedRole = Qt::UserRole + 1;
constexpr int SortRole = Qt::UserRole + 2;

struct TZipEntry {
    QString Name;
    std::int64_t Size = 0;
    std::uint32_t DosTime = 0;
    bool Dir = false;
};

struct TZipListing {
    QDateTime Modified;
    qint64 FileSize = -1;
    QList<TZipEntry> Entries;
};

// Lives for the whole program; entries are never removed, one per archive path ever listed.
QHash<QString, TZipListing>& zipCache()
{
    static QHash<QString, TZipListing> cache;
    return cache;
}

const QList<TZipEntry>& zipEntries(const QString& Archive)
{
    // The archive file's time and size decide whether the cached listing is still current.
    const QDateTime modified = FileNameTime(Archive);
    const qint64 size = FileNameSize(Archive);
    TZipListing& l = zipCache()[Archive];
    if (l.Modified == modified && l.FileSize == size)
        return l.Entries;
    // Time and size are stored before reading, so an archive that fails to open gives an empty
    // listing that is not read again until the file changes.
    l.Modified = modified;
    l.FileSize = size;
    l.Entries.clear();
    try {
        TZipRead zip(Archive, nullptr, QByteArray(), 0, 0);
        try {
            zip.ReadDirectory();
        } catch (const Exception&) {
            // What was read before the error is listed.
        }
        // Entries with no detail record are kept as files of size 0 and time 0.
        for (const auto& e : zip.Directory()) {
            TZipEntry z;
            z.Name = e.first;
            // Backslash separators become '/' so zipFolder can split every name the same way.
            z.Name.replace(u'\\', u'/');
            z.Dir = e.second && e.second->IsDir;
            if (e.second) {
                z.Size = e.second->USize;
                z.DosTime = e.second->TimeStamp;
            }
            // Folders end with '/' whether or not the archive stored the slash, so a folder entry
            // never looks like a file.
            if (z.Dir && !z.Name.endsWith(u'/'))
                z.Name += u'/';
            l.Entries << z;
        }
    } catch (const Exception&) {
    }
    return l.Entries;
}

// The folders and files directly inside Inner ('' = the archive's top).
void zipFolder(const QString& Archive, const QString& Inner, QStringList* Folders, QList<TZipEntry>* Files)
{
    // Inner becomes a folder prefix; the top of the archive uses an empty prefix, which every name
    // matches.
    const QString prefix = Inner.isEmpty() ? QString() : SetDirName(Inner);
    QSet<QString> seen;
    for (const TZipEntry& e : zipEntries(Archive)) {
        QString name = e.Name;
        // Leading slashes are dropped so absolute entry names compare like relative ones.
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        // The prefix is matched case-insensitively, so Inner "Docs" also takes entries stored
        // under "docs/".
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString rest = name.mid(prefix.size());
        const int slash = rest.indexOf(u'/');
        // Subfolder case: with Inner "a" and entry "a/b/c.txt", rest is "b/c.txt" and slash is 1,
        // so "b" is listed as a folder even when the archive has no entry of its own for it; each
        // distinct name is added once.
        if (slash > 0) {
            const QString folder = rest.left(slash);
            if (Folders && !seen.contains(folder)) {
                seen.insert(folder);
                *Folders << folder;
            }
        } else if (slash < 0 && !rest.isEmpty() && Files) {
            TZipEntry f = e;
            f.Name = rest;
            *Files << f;
        }
    }
    // Folders come out in case-insensitive name order; files keep archive order, as the list view
    // sorts them itself.
    if (Folders)
        std::sort(Folders->begin(), Folders->end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

// MS-DOS stamp as stored in zip entries: the high word is the date (bits 9-15 years from 1980, 5-8
// month, 0-4 day), the low word the time (bits 11-15 hour, 5-10 minute, 0-4 seconds halved). E.g.
// 0x50CF53CA gives 2020-06-15 10:30:20; a zero stamp gives month and day 0, which QDate treats as
// invalid.
QDateTime dosDateTime(std::uint32_t Dos)
{
    const int d = Dos >> 16;
    const int t = Dos & 0xFFFF;
    return QDateTime(QDate(((d >> 9) & 0x7F) + 1980, (d >> 5) & 0xF, d & 0x1F),
        QTime(t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2));
}

bool isZipFile(const QString& Name)
{
    return GetExt(Name).compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
}

// Sorts the size and date columns by their values, not their texts.
class TListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the SortRole values as 64-bit integers when both items carry one (size and date
    // columns); other columns, the name included, compare their texts case-insensitively.
    bool operator<(const QTreeWidgetItem& Other) const override
    {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(c, SortRole);
        const QVariant b = Other.data(c, SortRole);
        if (a.isValid() && b.isValid())
            return a.toLongLong() < b.toLongLong();
        return text(c).compare(Other.text(c), Qt::CaseInsensitive) < 0;
    }
};

} // namespace

// The cached entry names in archive order.
QStringList ZipEntryNames(const QString& Archive)
{
    QStringList names;
    for (const TZipEntry& e : zipEntries(Archive))
        names << e.Name;
    return names;
}

// ---------------------------------------------------------------- tree

TShellTreeView::TShellTreeView(QWidget* Parent)
    : QTreeWidget(Parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Children load on first expansion; Populate returns at once for nodes already loaded.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Populate(item); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // FSetting is true while SetPath and Refresh change the current item, so only the user's
        // moves emit FolderClicked.
        if (item && !FSetting)
            emit FolderClicked();
    });
    const QString home = XdgDirs::Home();
    QStringList roots;
    // The home folder is its own root unless it is unknown or the file system root, which "/"
    // already covers.
    if (!home.isEmpty() && home != QLatin1String("/"))
        roots << QDir::cleanPath(home);
    roots << QStringLiteral("/");
    SetRoots(roots);
}

void TShellTreeView::SetRoots(const QStringList& Roots)
{
    FRoots = Roots;
    Refresh(true);
}

void TShellTreeView::SetShowZip(bool Value)
{
    // Only nodes populated afterwards follow the new value; loaded nodes keep their children until
    // Reload or Refresh.
    FShowZip = Value;
}

QTreeWidgetItem* TShellTreeView::NewNode(QTreeWidgetItem* Parent, const QString& Name, const QString& Path)
{
    auto* item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(this);
    item->setText(0, Name);
    item->setData(0, PathRole, Path);
    item->setData(0, PopulatedRole, false);
    item->setToolTip(0, Path);
    // A placeholder child gives every folder its expander until it is opened.
    new QTreeWidgetItem(item);
    return item;
}

void TShellTreeView::Populate(QTreeWidgetItem* Item)
{
    if (!Item || Item->data(0, PopulatedRole).toBool())
        return;
    // The node is marked loaded and stripped of its placeholder before the real children are
    // added.
    Item->setData(0, PopulatedRole, true);
    qDeleteAll(Item->takeChildren());
    const QString path = Item->data(0, PathRole).toString();
    QString archive = path;
    QString inner;
    QStringList folders;
    // Inside an archive only subfolders become nodes; the archive's files appear in the list view
    // alone.
    if (SplitZipPath(archive, inner)) {
        zipFolder(archive, inner, &folders, nullptr);
        for (const QString& f : folders)
            NewNode(Item, f, SetDirName(path) + f);
        return;
    }
    for (const TDirEntry& e : DirEntries(path, true)) {
        // Besides folders, zip archives become nodes when ShowZip is on, so they can be opened
        // like folders.
        if (!e.Dir && !(FShowZip && e.File && isZipFile(e.Name)))
            continue;
        NewNode(Item, e.Name, SetDirName(path) + e.Name);
    }
}

QTreeWidgetItem* TShellTreeView::Child(QTreeWidgetItem* Item, const QString& Name)
{
    Populate(Item);
    // Exact, case-sensitive match on the shown name; the first such child wins.
    for (int i = 0; i < Item->childCount(); ++i)
        if (Item->child(i)->text(0) == Name)
            return Item->child(i);
    return nullptr;
}

QString TShellTreeView::Path() const
{
    const QTreeWidgetItem* item = currentItem();
    // A current item that is not selected counts as no selection.
    return item && item->isSelected() ? item->data(0, PathRole).toString() : QString();
}

bool TShellTreeView::SetPath(const QString& Path)
{
    const QString target = Path == QLatin1String("/") ? Path : QDir::cleanPath(Path);
    QTreeWidgetItem* best = nullptr;
    int bestLen = -1;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        const QString r = root->data(0, PathRole).toString();
        // The root with the longest path holding the target is taken: with roots "/home/ann" and
        // "/", the target "/home/ann/docs" matches both, and "/home/ann" wins, so the walk
        // descends through "docs" only.
        if ((target == r || target.startsWith(SetDirName(r))) && r.size() > bestLen) {
            best = root;
            bestLen = r.size();
        }
    }
    if (!best)
        return false;
    const QString rest = target.mid(SetDirName(best->data(0, PathRole).toString()).size());
    QTreeWidgetItem* node = best;
    // Each step populates its node, so folders and archives not yet opened are loaded on the way;
    // a missing part ends with false and leaves the selection as it was.
    for (const QString& part : rest.split(u'/', Qt::SkipEmptyParts)) {
        node = Child(node, part);
        if (!node)
            return false;
    }
    // Expanding the ancestors emits itemExpanded, but the walk has already populated them, so
    // nothing is read again.
    FSetting = true;
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    clearSelection();
    setCurrentItem(node);
    node->setSelected(true);
    FSetting = false;
    return true;
}

void TShellTreeView::Reload(QTreeWidgetItem* Item)
{
    // A collapsed node keeps only a placeholder and loads again when next expanded; an open one is
    // refilled at once.
    const bool open = Item->isExpanded();
    qDeleteAll(Item->takeChildren());
    Item->setData(0, PopulatedRole, false);
    new QTreeWidgetItem(Item);
    if (open)
        Populate(Item);
}

void TShellTreeView::Refresh(bool Reset)
{
    // A reset, or having no current item, rebuilds the roots; a root shows its folder name, and
    // "/" its own path since it has no folder name.
    if (Reset || !currentItem()) {
        FSetting = true;
        clear();
        for (const QString& r : std::as_const(FRoots))
            NewNode(nullptr, r == QLatin1String("/") ? r : QDir(r).dirName(), r);
        FSetting = false;
        return;
    }
    // The selected path is saved first and selected again through SetPath once the current node's
    // children are reloaded.
    const QString path = Path();
    Reload(currentItem());
    if (!path.isEmpty())
        SetPath(path);
}

void TShellTreeView::ScrollToSelected()
{
    if (currentItem())
        scrollToItem(currentItem());
}

// ---------------------------------------------------------------- list

TShellListView::TShellListView(QWidget* Parent)
    : QTreeWidget(Parent)
{
    setColumnCount(4);
    setHeaderLabels({ Tr("Name"), Tr("Size"), Tr("Type"), Tr("Date modified") });
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setUniformRowHeights(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] { emit ItemOpened(); });
}

void TShellListView::SetFolder(const QString& Folder)
{
    FFolder = Folder;
    Refresh();
}

void TShellListView::Refresh()
{
    clear();
    if (FFolder.isEmpty())
        return;
    // Sorting is off while rows are added so they are not re-sorted on every insert; switching it
    // on again sorts once by the header's current column.
    setSortingEnabled(false);
    auto add = [&](const QString& name, std::int64_t size, const QDateTime& time) {
        auto* item = new TListItem(this);
        item->setText(0, name);
        // Each row keeps its full path for ItemPath and SelectedPaths.
        item->setData(0, PathRole, SetDirName(FFolder) + name);
        item->setText(1, FileSizeText(size));
        // Size and the date's milliseconds are the SortRole keys TListItem compares, so 2048 bytes
        // sorts below 10240 bytes whatever their texts.
        item->setData(1, SortRole, static_cast<qlonglong>(size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const QString ext = GetExt(name);
        item->setText(2, ext.isEmpty() ? Tr("File") : ext.toUpper());
        item->setText(3, LocaleDateTimeText(time));
        item->setData(3, SortRole, time.toMSecsSinceEpoch());
    };
    QString archive = FFolder;
    QString inner;
    // In an archive folder only the files directly inside it become rows; its subfolders are left
    // to the tree.
    if (SplitZipPath(archive, inner)) {
        QList<TZipEntry> files;
        zipFolder(archive, inner, nullptr, &files);
        for (const TZipEntry& f : files)
            add(f.Name, f.Size, dosDateTime(f.DosTime));
    } else {
        for (const TDirEntry& e : DirEntries(FFolder)) {
            // Folders never appear; zip archives are skipped unless ZipAsFiles, leaving them to
            // the tree.
            if (e.Dir || (!FZipAsFiles && isZipFile(e.Name)))
                continue;
            add(e.Name, e.Size, e.Modified);
        }
    }
    setSortingEnabled(true);
}

QString TShellListView::ItemName(int Index) const
{
    // Indices follow the current display order, which changes with sorting.
    const QTreeWidgetItem* item = topLevelItem(Index);
    return item ? item->text(0) : QString();
}

QString TShellListView::ItemPath(int Index) const
{
    const QTreeWidgetItem* item = topLevelItem(Index);
    return item ? item->data(0, PathRole).toString() : QString();
}

bool TShellListView::IsItemSelected(int Index) const
{
    const QTreeWidgetItem* item = topLevelItem(Index);
    return item && item->isSelected();
}

void TShellListView::SelectItem(int Index, bool Select)
{
    if (QTreeWidgetItem* item = topLevelItem(Index))
        item->setSelected(Select);
}

QStringList TShellListView::SelectedPaths() const
{
    QStringList paths;
    for (int i = 0; i < Count(); ++i)
        if (IsItemSelected(i))
            paths << ItemPath(i);
    return paths;
}

int TShellListView::SelectedCount() const
{
    return static_cast<int>(selectedItems().size());
}

void TShellListView::SelectAll(bool Select)
{
    if (Select)
        selectAll();
    else
        clearSelection();
}

void TShellListView::SetColWidths(int NameWidth, int SizeChars, int TypeChars, int DateChars)
{
    const int c = fontMetrics().averageCharWidth();
    // Sizes and dates are never cut: "1023.99 MiB" is longer than twelve
    // average characters in many fonts.
    QStringList sizes;
    for (int unit = 0; unit < 4; ++unit) {
        // 1023 bytes, 1023.99 KiB, MiB and GiB.
        const std::int64_t whole = std::int64_t(1023) << (10 * unit);
        // For unit 1: 1023 << 10 plus 1013 is 1048565 bytes, just under 1 MiB.
        sizes << FileSizeText(unit == 0 ? whole : whole + (std::int64_t(1013) << (10 * (unit - 1))));
    }
    QStringList dates;
    for (const QDateTime& t : SampleDateTimes())
        dates << LocaleDateTimeText(t);
    // Size and date columns take the larger of the asked width and the widest sample text.
    const int size = std::max(SizeChars * c, TextColumnWidth(this, sizes));
    const int date = std::max(DateChars * c, TextColumnWidth(this, dates));
    setColumnWidth(1, size);
    setColumnWidth(2, TypeChars * c);
    setColumnWidth(3, date);
    // The name column gets what is left of NameWidth, at least ten characters: with 7-pixel
    // characters, NameWidth 600, size 90, six type characters (42) and date 150, it is 318 pixels.
    setColumnWidth(0, std::max(NameWidth - size - TypeChars * c - date, 10 * c));
}

int TextColumnWidth(const QAbstractItemView* View, const QStringList& Samples)
{
    int w = 0;
    for (const QString& s : Samples)
        w = std::max(w, View->fontMetrics().horizontalAdvance(s));
    // The item's text margins on both sides and the grid line.
    const int margin = View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    // E.g. widest text 80 pixels and a focus margin of 2: 80 + 2 × 3 + 2 = 88 pixels.
    return w + 2 * margin + 2;
}

QList<QDateTime> SampleDateTimes()
{
    // Sixty samples, twelve months by five hours; the 28th exists in every month, and 58 minutes
    // and seconds give two-digit fields throughout.
    QList<QDateTime> times;
    // Every month name and the widest hours of a 12- and a 24-hour clock.
    for (int m = 1; m <= 12; ++m)
        for (int h : { 0, 10, 12, 20, 22 })
            times << QDateTime(QDate(2000, m, 28), QTime(h, 58, 58));
    return times;
}
