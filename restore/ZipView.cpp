/*
 * Drives the zip page. Archives are loaded through TZipArchives into the form's list, and
 * TZipViewModel turns that list into folder nodes and file rows. This class mirrors the nodes into
 * tvFiles items and feeds lvFiles through TZipFileRows, which reads every cell from the model when
 * the view asks for it. Mouse and key events reach this class through an event filter on both
 * widgets and their viewports. They become model toggles, followed by a repaint of tree marks,
 * list rows and the selected-files count. Loading and opening a file run under the form's busy
 * scope and are refused while the form is busy.
 */
#include "ZipView.h"

#include "BuConsts.h"
#include "DesktopLauncher.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "PathUtils.h"
#include "RestoreMain.h"
#include "ShellViews.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "SuiteIcons.h"
#include "XlFileUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// The status window of a load.
class TLoadStatus : public IZipLoadStatus {
public:
    // Only a reference is kept, so the window must outlive this object; in Load both are locals,
    // with the status declared after the window.
    explicit TLoadStatus(TStatusWindow& Window)
        : FWindow(Window)
    {
    }
    void SetStatus(const QString& Text) override { FWindow.SetStatus(Text); }
    void SetInfo(const QString& Text) override { FWindow.SetInfo(Text); }
    // Reads the window's flag on every call, so a stop pressed during a load is seen at the next
    // poll.
    bool Stopped() override { return FWindow.Stopped; }

private:
    TStatusWindow& FWindow;
};

// The image of each kind of row (the state image / 2).
QList<QIcon> kindIcons()
{
    // The index is the model's state image halved: 0 plain file, 1 link, 2 compressed, 3
    // encrypted, 4 encrypted and compressed, 5 folder. For example, a selected encrypted
    // compressed entry has image 9, and 9 / 2 = 4 picks the password icon.
    QStyle* s = QApplication::style();
    // The theme's icons where it has them, else the suite's own: never the
    // warning mark, which stands for entries that will be refused.
    const QIcon encrypted = SuiteIcon(QStringLiteral("dialog-password"));
    return { s->standardIcon(QStyle::SP_FileIcon), s->standardIcon(QStyle::SP_FileLinkIcon),
        SuiteIcon(QStringLiteral("package-x-generic")), encrypted, encrypted,
        s->standardIcon(QStyle::SP_DirIcon) };
}

// The mark of entries that will not be restored.
QIcon refusedIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

Qt::CheckState checkState(int Image)
{
    // nsAll maps to checked and nsPartly to partly checked; nsNone and any other value map to
    // unchecked.
    return Image == nsAll ? Qt::Checked : Image == nsPartly ? Qt::PartiallyChecked : Qt::Unchecked;
}

} // namespace

// ---------------------------------------------------------------- rows

TZipFileRows::TZipFileRows(TZipViewModel& Model, QObject* Parent)
    : QAbstractTableModel(Parent)
    , FModel(Model)
    , FKindIcons(kindIcons())
    , FRefusedIcon(refusedIcon())
{
}

int TZipFileRows::rowCount(const QModelIndex& Parent) const
{
    // The table is flat, so only the invalid root parent has rows; the count is whatever the
    // model's last ShowFolderFiles or sort left.
    return Parent.isValid() ? 0 : FModel.RowCount();
}

int TZipFileRows::columnCount(const QModelIndex& Parent) const
{
    // Three columns: name, date and size, matching headerData.
    return Parent.isValid() ? 0 : 3;
}

QVariant TZipFileRows::data(const QModelIndex& Index, int Role) const
{
    const int row = Index.row();
    // Guards rows past the model's current rows, because every Row* accessor looks the row up
    // through RowPosition.
    if (!Index.isValid() || row >= FModel.RowCount())
        return {};
    switch (Role) {
    case Qt::DisplayRole:
        // Any column other than 0 or 1 shows the size.
        return Index.column() == 0 ? FModel.RowCaption(row)
            : Index.column() == 1  ? FModel.RowDate(row)
                                   : FModel.RowSize(row);
    case Qt::CheckStateRole:
        // Only the name column carries the check box, taken from the entry's Selected flag.
        if (Index.column() == 0)
            return FModel.RowMarked(row) ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::DecorationRole:
        // An entry with a nonzero error code shows the warning mark instead of its kind. value()
        // falls back to the plain file icon for an index outside the list. For example, an
        // unselected link has image 2, which picks icon 1.
        if (Index.column() == 0)
            return FModel.RowErrCode(row) != 0
                ? FRefusedIcon
                : FKindIcons.value(FModel.RowStateImage(row) / 2, FKindIcons[0]);
        break;
    case Qt::ToolTipRole: {
        // An empty hint means no error, and then no tooltip is given.
        const QString hint = FModel.RowHint(row);
        if (!hint.isEmpty())
            return hint;
        break;
    }
    case Qt::TextAlignmentRole:
        if (Index.column() == 2)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::UserRole:
        // The raw state image, including the selected bit, for callers that need more than the
        // check state.
        return FModel.RowStateImage(row);
    default:
        break;
    }
    return {};
}

QVariant TZipFileRows::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return {};
    // Every section past 1 is titled as the size column.
    switch (Section) {
    case 0:
        return Tr("Name");
    case 1:
        return Tr("Date");
    default:
        return Tr("Size");
    }
}

void TZipFileRows::Reset()
{
    // Nothing happens between begin and end: the model has already changed its rows, and the reset
    // makes views ask again for the row count and every cell.
    beginResetModel();
    endResetModel();
}

void TZipFileRows::MarksChanged()
{
    // Only the first column depends on the marks, so only its check state and state image are
    // announced. With zero rows the guard avoids building an index at row -1.
    if (FModel.RowCount() > 0)
        emit dataChanged(index(0, 0), index(FModel.RowCount() - 1, 0), { Qt::CheckStateRole, Qt::UserRole });
}

// ---------------------------------------------------------------- view

TZipView::TZipView(TMainForm& Form)
    : QObject(&Form)
    , FForm(Form)
    , FModel(Form.ZipFileList())
    , FArchives(Form.Run(), Form.ZipFileList())
    , FRows(new TZipFileRows(FModel, this))
{
    QTreeWidget* tv = FForm.tvFiles;
    QTreeView* lv = FForm.lvFiles;
    // The view reads all rows through FRows, which in turn reads FModel.
    lv->setModel(FRows);
    lv->setRootIsDecorated(false);
    lv->setUniformRowHeights(true);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->header()->setSectionsClickable(true);
    lv->header()->setSortIndicatorShown(true);
    // The initial indicator matches the unsorted list order, which the view shows as name
    // ascending.
    lv->header()->setSortIndicator(0, Qt::AscendingOrder);
    // Mouse tracking sends MouseMove without a pressed button, which lvFilesMouseMove needs for
    // the hover hint.
    lv->viewport()->setMouseTracking(true);
    lv->setColumnWidth(0, 150);
    // The date column holds every date and time whole.
    QStringList dates;
    for (const QDateTime& t : SampleDateTimes())
        dates << LocaleDateTimeText(t);
    // Every sample date is formatted in the locale and measured, and the column is never narrower
    // than 120 pixels.
    lv->setColumnWidth(1, std::max(120, TextColumnWidth(lv, dates)));
    lv->setColumnWidth(2, 70);
    FLv = lv;
    FLvPort = lv->viewport();
    FTv = tv;
    FTvPort = tv->viewport();
    // Key presses arrive at the widgets and mouse events at their viewports, so all four objects
    // are filtered and told apart by pointer in eventFilter.
    lv->installEventFilter(this);
    lv->viewport()->installEventFilter(this);
    tv->installEventFilter(this);
    tv->viewport()->installEventFilter(this);

    // While FBuilding is set, this handler returns at once, because clearing and refilling the
    // tree also fires currentItemChanged.
    connect(tv, &QTreeWidget::currentItemChanged, this, [this] { tvFilesSelectionChanged(); });
    connect(lv->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvFilesColumnClick(c); });
    connect(FForm.VSplitter, &QSplitter::splitterMoved, this, [this] { FForm.AdjustColumns(); });
    connect(FForm.btSelAll, &QToolButton::clicked, this, [this] { SelectAllZipFiles(true); });
    connect(FForm.btSelNone, &QToolButton::clicked, this, [this] { SelectAllZipFiles(false); });
    connect(FForm.bbExpand, &QToolButton::clicked, this, [this] { bbExpandClick(); });
    connect(FForm.bbCollaps, &QToolButton::clicked, this, [this] { bbCollapsClick(); });
    connect(FForm.btReload, &QToolButton::clicked, this, [this] { btReloadClick(); });
    connect(FForm.bbArchive, &QToolButton::clicked, this, [this] { bbArchiveClick(); });
    connect(FForm.btZipOpen, &QToolButton::clicked, this, [this] { btZipOpenClick(); });
    connect(FForm.rbZipDir, &QRadioButton::clicked, this, [this] { rbZipDirClick(); });
    connect(FForm.rbZipFile, &QRadioButton::clicked, this, [this] { rbZipFileClick(); });
    // activated passes the index chosen, so the item text is loaded rather than whatever the edit
    // line shows.
    connect(FForm.edZipArchive, &QComboBox::activated, this, [this](int i) { edZipArchiveCloseUp(i); });
    FForm.bbCollaps->setToolTip(Tr("Show only root directories"));
    FForm.bbExpand->setToolTip(Tr("Show all directories"));
    FForm.btReload->setToolTip(Tr("Reload zip archive(s)"));
    FForm.btSelAll->setToolTip(Tr("Select all"));
    FForm.btSelNone->setToolTip(Tr("Deselect all"));
    FForm.btZipOpen->setToolTip(Tr("Open selected file"));
    FForm.bbArchive->setToolTip(Tr("Select zip archive for restore"));
}

TZipView::~TZipView() = default;

// ---------------------------------------------------------------- loading

bool TZipView::LoadZipArchives(const QString& FileName)
{
    // The list a running restore walks is not replaced under it, nor the
    // password of an open or another load.
    if (FForm.Busy()) {
        // A busy form gets a beep and no load; the caller sees false.
        QApplication::beep();
        return false;
    }
    // The busy scope lasts for the whole load, which Load itself assumes is held.
    TMainForm::TBusyScope busy(FForm);
    // The mode comes from the radio button: per directory when rbZipDir is checked.
    return Load(FileName, FForm.rbZipDir->isChecked());
}

bool TZipView::Load(const QString& FileName, bool PerDir)
{
    // Name and mode are stored before loading, so ReloadWhenChanged repeats even a load that was
    // cancelled or failed.
    FLoadedName = FileName;
    FLoadedPerDir = PerDir;
    TStatusWindow window(&FForm);
    window.ShowStatus(DefaultDialogPos, Tr("Scanning zip archive"), QString(), true, 10);
    TLoadStatus status(window);
    // The copy buffer size is taken from the settings anew for each load.
    FArchives.BufferSize = Settings.CopySettings.BufferSize;
    const TZipLoadResult r = FArchives.Load(FileName, PerDir, status);
    // A successful load sets EmptyDirs. The tree build then turns empty-folder entries into nodes,
    // and folder states with no files marked become partly rather than none.
    if (r == zlLoaded)
        FModel.EmptyDirs = true;
    // The tree always shows what the list holds now, also after a
    // cancelled or failed load, so no mark lands on an entry that is gone.
    BuildFolderTree();
    window.close();
    // The count is refreshed after the tree, because the list just loaded is a different one.
    ShowSelectCount();
    return r == zlLoaded;
}

void TZipView::ChooseZipArchive(bool ARootMode, const std::function<void(bool)>& Done)
{
    // The archive chosen could not be loaded now.
    if (FForm.Busy()) {
        QApplication::beep();
        if (Done)
            Done(false);
        return;
    }
    // The form's single dialog is shared, so each call retitles and repositions it.
    QFileDialog* dlg = FForm.OpenDialog;
    dlg->setWindowTitle(ARootMode ? Tr("Select zip archive in root folder for restore")
                                  : Tr("Select zip archive for restore"));
    const QString text = FForm.edZipArchive->currentText();
    QString folder;
    if (text.isEmpty()) {
        // With no archive named yet, the dialog starts in the form's source folder, or in the user
        // path when that is empty.
        folder = FForm.SourceDir().isEmpty() ? FForm.UserPath() : FForm.SourceDir();
        dlg->setDirectory(FileDialogFolder(folder));
        dlg->selectFile(QString());
    } else {
        // The folder is the text up to and including its last '/'. For example, "a/b/c.zip" gives
        // "a/b/", and a text without '/' gives an empty folder, since -1 + 1 = 0.
        folder = text.left(text.lastIndexOf(u'/') + 1);
        dlg->setDirectory(FileDialogFolder(folder));
        // A name the dialog cannot show is not chosen for the user.
        dlg->selectFile(FileDialogFolder(text) == text ? text.mid(text.lastIndexOf(u'/') + 1) : QString());
    }
    // Not modal for the event loop: the answer comes back through Done.
    disconnect(dlg, &QDialog::finished, this, nullptr);
    // Any earlier handler is dropped above, and this one drops itself at once. Each opening
    // therefore answers exactly one Done, even when the dialog was reopened before finishing.
    connect(dlg, &QDialog::finished, this, [this, dlg, ARootMode, folder, Done](int Result) {
        disconnect(dlg, &QDialog::finished, this, nullptr);
        bool chosen = false;
        try {
            const QStringList files = dlg->selectedFiles();
            if (Result == QDialog::Accepted && !files.isEmpty()) {
                AddComboHistoryItem(FForm.edZipArchive, files.first());
                FForm.edZipArchive->setCurrentText(files.first());
                // ZipDirMode is set after the load, to the mode the dialog was opened for,
                // whatever the load returned.
                LoadZipArchives(files.first());
                ZipDirMode = ARootMode;
                chosen = true;
            } else {
                // On cancel, the combo shows the folder the dialog started in.
                FForm.edZipArchive->setCurrentText(folder);
            }
            if (Done)
                Done(chosen);
        } catch (const Exception& e) {
            // An exception inside the handler is shown here rather than leaving the slot; Done is
            // then not called.
            ErrorDialog(e.Message());
        }
    });
    dlg->open();
}

void TZipView::rbZipDirClick()
{
    // Acts only when the mode really changes and the form is on screen. If no archive is chosen,
    // the radio goes back to rbZipFile, so the buttons keep showing the loaded mode.
    if (FForm.isVisible() && !ZipDirMode)
        ChooseZipArchive(true, [this](bool Chosen) {
            if (!Chosen)
                FForm.rbZipFile->setChecked(true);
        });
}

void TZipView::rbZipFileClick()
{
    if (FForm.isVisible() && ZipDirMode)
        ChooseZipArchive(false, [this](bool Chosen) {
            if (!Chosen)
                FForm.rbZipDir->setChecked(true);
        });
}

void TZipView::bbArchiveClick()
{
    // Reopens the dialog in the current mode; no Done, so no radio button is touched.
    ChooseZipArchive(ZipDirMode);
}

void TZipView::btReloadClick()
{
    LoadZipArchives(FForm.edZipArchive->currentText());
}

void TZipView::edZipArchiveCloseUp(int Index)
{
    LoadZipArchives(FForm.edZipArchive->itemText(Index));
}

void TZipView::RestoreFromArchives()
{
    // The buffer size is refreshed before the restore, as it is before a load.
    FArchives.BufferSize = Settings.CopySettings.BufferSize;
    FArchives.RestoreFromArchives();
    // A restore can change an archive, and then the list is read again.
    ReloadWhenChanged();
}

void TZipView::ReloadWhenChanged()
{
    // Repeats the last load with its stored name and mode; nothing happens before any load,
    // because FLoadedName is still empty.
    if (FArchives.ArchiveChanged() && !FLoadedName.isEmpty())
        Load(FLoadedName, FLoadedPerDir);
}

// ---------------------------------------------------------------- tree

int TZipView::NodeOf(QTreeWidgetItem* Item) const
{
    // BuildFolderTree stores the node index in column 0's UserRole; a null item gives -1.
    return Item ? Item->data(0, Qt::UserRole).toInt() : -1;
}

QTreeWidgetItem* TZipView::ItemOf(int Node) const
{
    // Out-of-range nodes give nullptr, for example -1 when the model has no selected or root node.
    return Node >= 0 && Node < static_cast<int>(FItems.size()) ? FItems[Node] : nullptr;
}

void TZipView::BuildFolderTree()
{
    QTreeWidget* tv = FForm.tvFiles;
    // Suppresses tvFilesSelectionChanged while clear() and setCurrentItem change the current item.
    FBuilding = true;
    tv->setUpdatesEnabled(false);
    tv->clear();
    // clear() deletes every item, so the old pointers in FItems are dropped with it.
    FItems.clear();
    // The window serves its events every 20 ms while the tree is built, not
    // once per entry.
    QElapsedTimer served;
    served.start();
    // The model calls back once per list entry, and the callback serves events only when 20 ms
    // have passed since it last did.
    FModel.BuildFolderTree([this, &served] {
        if (served.elapsed() >= 20) {
            FForm.ProcessMessages();
            served.restart();
        }
    });
    FItems.assign(FModel.NodeCount(), nullptr);
    // Parents come before their children.
    for (int n = 0; n < FModel.NodeCount(); ++n) {
        const TZipNode& node = FModel.Node(n);
        // AddNode appends a child after its parent, so FItems[node.Parent] already exists when the
        // child is made.
        auto* item = node.Parent < 0 ? new QTreeWidgetItem(tv) : new QTreeWidgetItem(FItems[node.Parent]);
        item->setText(0, node.Text);
        item->setData(0, Qt::UserRole, n);
        // Without ItemIsUserCheckable, Qt draws the box but does not toggle it; clicks reach the
        // model through tvFilesMouseDown instead.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(0, checkState(node.Image));
        // Folders holding refused files get the warning mark and a hint with the count.
        if (node.Refused > 0) {
            item->setIcon(0, refusedIcon());
            item->setToolTip(0, FModel.NodeHint(n));
        }
        FItems[n] = item;
    }
    for (const int top : FModel.TopNodes())
        FItems[top]->setExpanded(true);
    // The model selects its first top node after a build, and that node becomes current.
    if (QTreeWidgetItem* first = ItemOf(FModel.SelectedNode()))
        tv->setCurrentItem(first);
    tv->setUpdatesEnabled(true);
    FBuilding = false;
    // Called after FBuilding is cleared, because the selection change during the build was
    // ignored.
    ShowFolderFiles();
}

void TZipView::ShowNodeMarks()
{
    // Assumes FItems matches the model's nodes one to one, which holds after BuildFolderTree for
    // the same tree.
    for (int n = 0; n < static_cast<int>(FItems.size()); ++n)
        FItems[n]->setCheckState(0, checkState(FModel.Node(n).Image));
}

void TZipView::tvFilesSelectionChanged()
{
    if (FBuilding)
        return;
    // The model takes the new folder, then the list shows its files.
    FModel.SetSelectedNode(NodeOf(FForm.tvFiles->currentItem()));
    ShowFolderFiles();
}

void TZipView::ShowFolderFiles()
{
    // The model restores the unsorted order and clears Reverse, so the indicator goes back to name
    // ascending.
    FModel.ShowFolderFiles();
    FRows->Reset();
    FForm.lvFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
}

void TZipView::ShowSelectCount()
{
    FModel.CountSelected();
    FForm.lbCount->setText(FModel.SelectCountText());
}

void TZipView::SelectAllZipFiles(bool Value)
{
    // The model first, then tree marks, list rows and the count, all read back from it.
    FModel.SelectAllZipFiles(Value);
    ShowNodeMarks();
    FRows->Reset();
    ShowSelectCount();
}

void TZipView::ToggleTreeNode()
{
    // The model refuses when folders are too many for counts and the node has children. Even then
    // its folder entries were marked, so the marks are still repainted.
    if (!FModel.ToggleTreeNode(FModel.SelectedNode()))
        InfoDialog(Tr("Since there are too many subdirectories") + QStringLiteral("\r\n")
            + Tr("only selection of the lowest branch is possible!"));
    ShowNodeMarks();
    ShowFolderFiles();
    ShowSelectCount();
}

void TZipView::ToggleListItem(int Row)
{
    // The model is changed first. The count, the list check boxes and the tree marks, including
    // every ancestor UpdateNodeState changed, then read it.
    FModel.ToggleListItem(Row);
    ShowSelectCount();
    FRows->MarksChanged();
    ShowNodeMarks();
}

void TZipView::bbExpandClick()
{
    FForm.tvFiles->expandAll();
}

void TZipView::bbCollapsClick()
{
    FForm.tvFiles->collapseAll();
    // After collapsing, the root stays open. With no root entry RootNode is -1, ItemOf gives
    // nullptr and nothing is expanded.
    if (QTreeWidgetItem* root = ItemOf(FModel.RootNode()))
        root->setExpanded(true);
}

bool TZipView::InMarkZone(QTreeWidgetItem* Item, const QPoint& Pos) const
{
    QTreeWidget* tv = FForm.tvFiles;
    QStyleOptionViewItem opt;
    // The option is built like the item's own, so the style returns the same check rect it draws.
    opt.initFrom(tv);
    opt.rect = tv->visualItemRect(Item);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.checkState = Item->checkState(0);
    opt.text = Item->text(0);
    const QRect zone = tv->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tv);
    // The rect is grown by 2 pixels on each side, so a click just beside the box still counts.
    return zone.adjusted(-2, -2, 2, 2).contains(Pos);
}

bool TZipView::tvFilesMouseDown(QMouseEvent* Event)
{
    // Other buttons are not handled here and go on to the tree.
    if (Event->button() != Qt::LeftButton)
        return false;
    QTreeWidgetItem* item = FForm.tvFiles->itemAt(Event->position().toPoint());
    if (!item || !InMarkZone(item, Event->position().toPoint()))
        return false;
    // Making the item current runs tvFilesSelectionChanged at once, so ToggleTreeNode acts on the
    // clicked node. Returning true keeps Qt from handling the same press.
    FForm.tvFiles->setCurrentItem(item);
    ToggleTreeNode();
    return true;
}

bool TZipView::tvFilesKeyDown(QKeyEvent* Event)
{
    // Space toggles the current folder. F11 tells its mark and is consumed even when no node is
    // selected.
    if (Event->key() == Qt::Key_Space && Event->modifiers() == Qt::NoModifier) {
        ToggleTreeNode();
        return true;
    }
    if (Event->key() == Qt::Key_F11 && Event->modifiers() == Qt::NoModifier) {
        const int node = FModel.SelectedNode();
        if (node >= 0)
            MessageDialog(Tr("Subdirectory") + QStringLiteral(": ") + FModel.Node(node).Text
                    + QStringLiteral(" - ")
                    + (FModel.Node(node).Image != nsNone ? Tr("All files selected!")
                                                         : Tr("No files selected!")),
                mdtCustom);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- file list

int TZipView::CurrentRow() const
{
    const QModelIndex i = FForm.lvFiles->currentIndex();
    // -1 when the list has no current row.
    return i.isValid() ? i.row() : -1;
}

bool TZipView::lvFilesMouseDown(QMouseEvent* Event)
{
    // The mark and the kind image lie in the first 34 pixels of a row.
    if (Event->button() == Qt::LeftButton && Event->position().x() <= 34) {
        const QModelIndex i = FForm.lvFiles->indexAt(Event->position().toPoint());
        // A press beside any row passes -1. The model then toggles nothing but still recomputes
        // the folder state. The press is not consumed, so the row is also selected.
        ToggleListItem(i.isValid() ? i.row() : -1);
    }
    return false;
}

bool TZipView::lvFilesKeyDown(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Space && Event->modifiers() == Qt::NoModifier) {
        // Space toggles the current row, which -1 leaves untouched; F11 tells the row's mark.
        ToggleListItem(CurrentRow());
        return true;
    }
    if (Event->key() == Qt::Key_F11 && Event->modifiers() == Qt::NoModifier) {
        const int row = CurrentRow();
        if (row >= 0)
            MessageDialog(Tr("File") + QStringLiteral(": ") + FModel.RowCaption(row) + QStringLiteral(" - ")
                    + (FModel.RowMarked(row) ? Tr("Selected!") : Tr("Not selected!")),
                mdtCustom);
        return true;
    }
    return false;
}

void TZipView::lvFilesMouseMove(QMouseEvent* Event)
{
    QTreeView* lv = FForm.lvFiles;
    const QModelIndex i = lv->indexAt(Event->position().toPoint());
    QString text;
    // The model returns false on the first move over a row, only remembering it, so the hint
    // appears on the next move within the same row. Error rows and plain files give text; other
    // rows hide the tip.
    if (!FModel.HintForRow(i.isValid() ? i.row() : -1, FForm.cbTarget->currentText(), text)) {
        QToolTip::hideText();
        return;
    }
    // The same text already showing is not shown again, which would make it flicker.
    if (QToolTip::isVisible() && QToolTip::text() == text)
        return;
    const QRect r = lv->visualRect(i);
    // The tip is placed at the row's bottom, half the text's width right of its left edge, and is
    // pushed a row further down in the lower half of the screen.
    QPoint p = lv->viewport()->mapToGlobal(
        QPoint(r.left() + lv->fontMetrics().horizontalAdvance(text) / 2, r.bottom()));
    const QScreen* screen = lv->screen();
    if (screen && p.y() > screen->geometry().height() / 2)
        p.ry() += r.height();
    QToolTip::showText(p, text, lv);
}

void TZipView::lvFilesColumnClick(int Column)
{
    // With no rows the model refuses, and the indicator returns to the model's current column,
    // shown ascending.
    if (!FModel.ColumnClick(Column)) {
        FForm.lvFiles->header()->setSortIndicator(FModel.Column(), Qt::AscendingOrder);
        return;
    }
    // The same column clicked again flips the order; a new column starts ascending.
    FForm.lvFiles->header()->setSortIndicator(
        Column, FModel.Reverse() ? Qt::DescendingOrder : Qt::AscendingOrder);
    FRows->Reset();
}

void TZipView::btZipOpenClick()
{
    // Opening shares the run's password, which a running restore uses.
    if (FForm.Busy())
        return;
    // The current row is turned into a list position; no row or a position outside the list opens
    // nothing.
    const int p = FModel.RowPosition(CurrentRow());
    if (p < 0 || p >= FForm.ZipFileList().Count())
        return;
    TMainForm::TBusyScope busy(FForm);
    QString file;
    // A failed extraction may mean an archive changed, and then the list is reloaded.
    if (!FArchives.ExtractEntryToTemp(p, FForm.LvTempDir(), file)) {
        ReloadWhenChanged();
        return;
    }
    if (FileExistsXL(file)) {
        // The extracted temp file is handed to the desktop's association; a false result is shown
        // as a missing association.
        if (!DesktopLauncher::Current().Open(file))
            ErrorDialog(Tr("File name association not found or invalid!"));
    } else {
        ErrorDialog(
            Tr("File") + QStringLiteral("\r\n\"") + file + QStringLiteral("\"\r\n") + Tr("not found!"));
    }
}

bool TZipView::eventFilter(QObject* Watched, QEvent* Event)
{
    // An exception from any handler is shown and the event consumed, so it never crosses Qt's
    // event dispatch.
    try {
        switch (Event->type()) {
        // Watched objects are told apart only by comparing pointers, never by reading them.
        case QEvent::MouseButtonPress:
            if (Watched == FTvPort)
                return tvFilesMouseDown(static_cast<QMouseEvent*>(Event));
            if (Watched == FLvPort)
                return lvFilesMouseDown(static_cast<QMouseEvent*>(Event));
            break;
        case QEvent::MouseMove:
            if (Watched == FLvPort)
                lvFilesMouseMove(static_cast<QMouseEvent*>(Event));
            break;
        case QEvent::Leave:
            if (Watched == FLvPort)
                QToolTip::hideText();
            break;
        case QEvent::KeyPress:
            if (Watched == FTv)
                return tvFilesKeyDown(static_cast<QKeyEvent*>(Event));
            if (Watched == FLv)
                return lvFilesKeyDown(static_cast<QKeyEvent*>(Event));
            break;
        default:
            break;
        }
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
        return true;
    }
    // Events not consumed above go on to their normal handling.
    return QObject::eventFilter(Watched, Event);
}
