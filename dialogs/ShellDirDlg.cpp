/*
 * Implements a folder picker. It has a tree of folders limited to the chosen root places, a strip
 * of root buttons, an editable path box with history, an optional file list, and a context menu
 * that creates, deletes or refreshes folders. The tree and the list read from file-system models
 * that createModels rebuilds on refresh or when the hidden-files choice changes. The path box and
 * the tree follow each other, and FTyping keeps the tree from rewriting text that is being typed.
 * The history, position and panel widths live in an ini section, loaded once when the single
 * shared dialog is made and saved each time it closes.
 */
#include "ShellDirDlg.h"

#include "BuConsts.h"
#include "FileNames.h"
#include "HListBox.h"
#include "IniFileUtils.h"
#include "InputString.h"
#include "ListUtils.h"
#include "MountTable.h"
#include "NumberUtils.h"
#include "PathUtils.h"
#include "SelectDlg.h"
#include "ShowMessageDlg.h"
#include "SuiteIcons.h"
#include "WinShell.h"
#include "WinUtils.h"
#include "XdgDirs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Caps the history both in the ini file and in the drop-down.
constexpr int HistoryMax = 15;
constexpr int RootStripWidth = 96;
// Design sizes before scaling; the tree panel alone is 801 - 390 = 411 wide.
constexpr int DesignWidth = 801;
constexpr int DesignHeight = 406;
constexpr int RightPanelWidth = 390;

// Keys are History0, History1 and so on.
const QString historyKey = QStringLiteral("History");

// For example "/a/b//" becomes "/a/b"; "/" itself stays, because at least one character is kept.
QString noSlash(const QString& Path)
{
    QString p = Path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

bool isDir(const QString& Path)
{
    return !Path.isEmpty() && IsDirName(Path);
}

// Path is Root or lies below it.
bool isWithin(const QString& Root, const QString& Path)
{
    // Comparing against the root with its separator appended keeps "/home/ab" from counting as
    // inside "/home/a".
    return Root == QStringLiteral("/") || Path == Root || Path.startsWith(SetDirName(Root));
}

// ---------------------------------------------------------------- deleting

struct TDeleteCounts {
    int& Dirs;
    int& Files;
    int& Errors;
};

// Declared ahead because emptyFolder and removeFolder call each other.
void removeFolder(int ParentFd, const char* Name, bool Remove, TDeleteCounts& C);

// Deletes what the open folder Fd holds: subfolders first, then the files;
// true when every file went.
bool emptyFolder(int Fd, TDeleteCounts& C)
{
    // fdopendir takes over the descriptor and closedir closes it. The duplicate keeps Fd open for
    // fstatat, unlinkat and the caller.
    const int listFd = dup(Fd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0)
            close(listFd);
        ++C.Errors;
        return false;
    }
    // All names are collected and the stream is closed before anything is removed, so removals
    // cannot disturb the listing.
    std::vector<std::string> folders, files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // Without following links, a link to a folder is classed as a file and unlinked, never
        // entered; entries that vanish meanwhile are skipped.
        if (fstatat(Fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        (S_ISDIR(st.st_mode) ? folders : files).push_back(name);
    }
    closedir(d);
    // A subfolder's own errors go into C but not into the return value; anything it leaves behind
    // makes the later removal of this folder fail and count an error.
    for (const std::string& f : folders)
        removeFolder(Fd, f.c_str(), true, C);
    bool all = true;
    for (const std::string& f : files) {
        // A link goes as a link; what it points to stays.
        if (unlinkat(Fd, f.c_str(), 0) == 0) {
            ++C.Files;
        } else {
            ++C.Errors;
            all = false;
        }
    }
    return all;
}

void removeFolder(int ParentFd, const char* Name, bool Remove, TDeleteCounts& C)
{
    // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
    const int fd = openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ++C.Errors;
        return;
    }
    // A read-only folder (no write right) is ours to empty, as a read-only
    // folder is cleared before it is removed on other systems.
    struct stat st;
    // Only when the owner lacks read, write or search: the missing bits are added and the rest is
    // kept, for example 0555 becomes 0755. Deleting entries needs write and search rights on the
    // folder.
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    const bool allFiles = emptyFolder(fd, C);
    close(fd);
    // With Remove false the folder itself stays, emptied.
    if (!allFiles || !Remove)
        return;
    // AT_REMOVEDIR succeeds only on an empty folder, so a leftover subfolder ends here as an
    // error.
    if (unlinkat(ParentFd, Name, AT_REMOVEDIR) == 0)
        ++C.Dirs;
    else
        ++C.Errors;
}

// ---------------------------------------------------------------- tree filter

} // namespace

// Shows the chosen root folders as the tree's top: the folders on the way
// down to them and everything below them pass, their siblings do not.
class TDirTreeFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // invalidateFilter runs filterAcceptsRow again for rows already loaded.
    void setRoots(const QStringList& Roots)
    {
        FRoots = Roots;
        invalidateFilter();
    }

protected:
    // For example, with the root "/home/u": "/home" passes because the root starts with "/home/",
    // "/home/u/x" passes as lying within it, and "/home/v" is hidden.
    bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override
    {
        auto* fs = static_cast<QFileSystemModel*>(sourceModel());
        const QString path = fs->filePath(fs->index(Row, 0, Parent));
        for (const QString& r : FRoots)
            if (isWithin(r, path) || r.startsWith(SetDirName(path)))
                return true;
        return false;
    }

private:
    // The file system's root accepts every row until setRoots is called.
    QStringList FRoots { QStringLiteral("/") };
};

namespace {

// The folder the tree hangs the roots from: the nearest folder above all of
// them ('' when the file system's root is one of them).
QString topFolder(const QStringList& Roots)
{
    // For example, the roots "/mnt/a" and "/mnt/b/c" give "/mnt", and a single root "/home/u"
    // gives "/home". Roots must not be empty: showRoots returns before calling this with none.
    if (Roots.contains(QStringLiteral("/")))
        return QString();
    QString top = ParentDir(Roots.first());
    for (const QString& r : Roots)
        while (top != QStringLiteral("/") && !r.startsWith(SetDirName(top)))
            top = ParentDir(top);
    return top;
}

// A folder on which a file system is mounted: what a drive's root folder is.
bool isMountPoint(const QString& Path)
{
    MountTable::Entry m;
    // Both the cleaned and the canonical path are compared, so a path through a link to a mount
    // point also counts.
    return MountTable::FindMount(Path, m)
        && (m.MountPoint == QDir::cleanPath(Path) || m.MountPoint == CanonicalName(Path));
}

} // namespace

QStringList RootFolderPaths(TRootFolder Root)
{
    // Documents falls back to the home folder when the shell folder does not exist. Network may
    // return an empty list. Computer, like any other value, gives "/".
    switch (Root) {
    case rfDesktop:
        return { noSlash(XdgDirs::Home()) };
    case rfPersonal: {
        const QString docs = GetShellFolder(CSIDL_PERSONAL);
        return { isDir(docs) ? noSlash(docs) : noSlash(XdgDirs::Home()) };
    }
    case rfMyComputer:
        break;
    case rfNetwork:
        return MountTable::NetworkPlaces();
    }
    return { QStringLiteral("/") };
}

void DeleteDirTree(
    const QString& Folder, const QString& RelPath, bool RemoveFolder, int& Dirs, int& Files, int& Errors)
{
    TDeleteCounts c { Dirs, Files, Errors };
    // For example, Folder "/tmp/x" with RelPath "" gives "/tmp/x"; trailing slashes are dropped so
    // that the last component can be split off below.
    const QString d = noSlash(RelPath.isEmpty() ? Folder : SetDirName(Folder) + RelPath);
    // A subfolder named by RelPath is always removed; Folder itself is removed only with
    // RemoveFolder, otherwise it is just emptied.
    const bool remove = !RelPath.isEmpty() || RemoveFolder;
    const QByteArray path = EncodeFileName(d);
    struct stat st;
    // lstat, so a link is seen as a link and not as its target.
    if (d.isEmpty() || lstat(path.constData(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        // A chosen folder that is a link: the link goes, its target stays.
        if (!remove)
            return;
        // A removed link is counted as a file.
        if (unlink(path.constData()) == 0)
            ++Files;
        else
            ++Errors;
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    // The file system's root has no parent to open it from, so it counts as an error.
    if (d == QStringLiteral("/")) {
        ++Errors;
        return;
    }
    const QByteArray parent = EncodeFileName(ParentDir(d));
    const QByteArray name = EncodeFileName(d.mid(d.lastIndexOf(u'/') + 1));
    // The parent is opened first; removeFolder then opens the folder relative to it without
    // following links.
    const int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        ++Errors;
        return;
    }
    removeFolder(parentFd, name.constData(), remove, c);
    close(parentFd);
}

// ---------------------------------------------------------------- the dialog

TShellDirDialog::TShellDirDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ShellDirDialog"));
    setWindowTitle(DlgTr("Select directory"));
    // A maximise button, as the tree and the file list can use the whole screen.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    QStyle* st = style();

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);

    PanelLeft = new QWidget(Splitter);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));

    panRoot = new QWidget(PanelLeft);
    panRoot->setObjectName(QStringLiteral("panRoot"));
    // The root buttons are 6 pixels narrower than the strip, for the 3-pixel margins on each side.
    panRoot->setFixedWidth(ScaleToForm(RootStripWidth, this));
    panRoot->setAutoFillBackground(true);
    panRoot->setBackgroundRole(QPalette::Mid);
    auto rootButton
        = [&](const char* Name, const char* Caption, QStyle::StandardPixmap Icon, TRootFolder Root) {
              auto* b = new QToolButton(panRoot);
              b->setObjectName(QString::fromLatin1(Name));
              b->setText(DlgTr(Caption));
              b->setIcon(st->standardIcon(Icon));
              b->setIconSize(QSize(32, 32));
              b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
              b->setAutoRaise(true);
              b->setCheckable(true);
              // Checking one root button unchecks the others; setRoot checks the right one when
              // the root changes in code.
              b->setAutoExclusive(true);
              b->setFixedWidth(ScaleToForm(RootStripWidth - 6, this));
              // Each button captures its own root for rootButtonClick.
              connect(b, &QToolButton::clicked, this, [this, Root] { rootButtonClick(Root); });
              return b;
          };
    spbDesktop = rootButton("spbDesktop", "Home", QStyle::SP_DirHomeIcon, rfDesktop);
    spbMyFiles = rootButton("spbMyFiles", "Documents", QStyle::SP_DirIcon, rfPersonal);
    spbComputer = rootButton("spbComputer", "Computer", QStyle::SP_ComputerIcon, rfMyComputer);
    spbNetwork = rootButton("spbNetwork", "Network", QStyle::SP_DriveNetIcon, rfNetwork);
    spbComputer->setChecked(true);
    auto* rootLayout = new QVBoxLayout(panRoot);
    rootLayout->setContentsMargins(3, 3, 3, 3);
    for (QToolButton* b : { spbDesktop, spbMyFiles, spbComputer, spbNetwork })
        rootLayout->addWidget(b);
    rootLayout->addStretch(1);

    ShellTreeView = new QTreeView(PanelLeft);
    ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
    ShellTreeView->setHeaderHidden(true);
    ShellTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ShellTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    ShellTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellTreeView->setSortingEnabled(true);
    ShellTreeView->sortByColumn(0, Qt::AscendingOrder);

    Panel1 = new QWidget(PanelLeft);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label1 = new QLabel(DlgTr("Directory:"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbxFiles = new QCheckBox(DlgTr("Show files"), Panel1);
    cbxFiles->setObjectName(QStringLiteral("cbxFiles"));
    auto toolButton = [&](const char* Name, const char* Hint, const char* Icon) {
        auto* b = new QToolButton(Panel1);
        b->setObjectName(QString::fromLatin1(Name));
        b->setToolTip(DlgTr(Hint));
        b->setIcon(SuiteIcon(QLatin1String(Icon)));
        b->setAutoRaise(true);
        return b;
    };
    spbHome = toolButton("spbHome", "Go to default folder", "go-home");
    spbUp = toolButton("spbUp", "One folder up", "go-up");
    spbNew = toolButton("spbNew", "Create new folder", "folder-new");
    cbxSelectedDir = new QComboBox(Panel1);
    cbxSelectedDir->setObjectName(QStringLiteral("cbxSelectedDir"));
    cbxSelectedDir->setEditable(true);
    cbxSelectedDir->setInsertPolicy(QComboBox::NoInsert);
    // Folder names differ by letter case: no item may replace the typed text.
    cbxSelectedDir->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // The drop-down shows the whole history without scrolling, since it never holds more than
    // HistoryMax entries.
    cbxSelectedDir->setMaxVisibleItems(HistoryMax);
    cbxSelectedDir->setToolTip(DlgTr("Directory"));
    cbxSelectedDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Label1->setBuddy(cbxSelectedDir);
    btbOK = NewButton(Panel1, QStringLiteral("btbOK"), DlgTr("OK"), mrOk);
    btbOK->setIcon(st->standardIcon(QStyle::SP_DialogOkButton));
    btbCancel = NewButton(Panel1, QStringLiteral("btbCancel"), DlgTr("Cancel"), mrCancel);
    btbCancel->setIcon(st->standardIcon(QStyle::SP_DialogCancelButton));
    SetDefaultButton(btbOK);
    SetCancelButton(btbCancel);
    laVolHint = new QLabel(Panel1);
    laVolHint->setObjectName(QStringLiteral("laVolHint"));
    // Tab focus lets the free-space text be reached by keyboard.
    laVolHint->setFocusPolicy(Qt::TabFocus);

    auto* bottom = new QGridLayout(Panel1);
    auto* topRow = new QHBoxLayout;
    topRow->addWidget(Label1);
    topRow->addStretch(1);
    topRow->addWidget(cbxFiles);
    topRow->addWidget(spbHome);
    topRow->addWidget(spbUp);
    topRow->addWidget(spbNew);
    // Row 0 holds the label and tools, row 1 the path box, and row 2 the free-space hint beside OK
    // and Cancel; column 0 takes the spare width.
    bottom->addLayout(topRow, 0, 0, 1, 3);
    bottom->addWidget(cbxSelectedDir, 1, 0, 1, 3);
    bottom->addWidget(laVolHint, 2, 0);
    bottom->addWidget(btbOK, 2, 1);
    bottom->addWidget(btbCancel, 2, 2);
    bottom->setColumnStretch(0, 1);

    auto* leftLayout = new QGridLayout(PanelLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    // The root strip spans both rows, beside the tree and the bottom panel.
    leftLayout->addWidget(panRoot, 0, 0, 2, 1);
    leftLayout->addWidget(ShellTreeView, 0, 1);
    leftLayout->addWidget(Panel1, 1, 1);
    leftLayout->setRowStretch(0, 1);

    PanelRight = new QWidget(Splitter);
    PanelRight->setObjectName(QStringLiteral("PanelRight"));
    ShellListView = new QTreeView(PanelRight);
    ShellListView->setObjectName(QStringLiteral("ShellListView"));
    ShellListView->setRootIsDecorated(false);
    ShellListView->setItemsExpandable(false);
    ShellListView->setSortingEnabled(true);
    ShellListView->sortByColumn(0, Qt::AscendingOrder);
    ShellListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Renaming in the file list starts with the edit key or a click on a selected entry; the list
    // model is writable, so renames go to disk.
    ShellListView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    auto* rightLayout = new QVBoxLayout(PanelRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(ShellListView);

    Splitter->addWidget(PanelLeft);
    Splitter->addWidget(PanelRight);
    // Extra width goes to the tree side; the file list keeps its size.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    itmCreate = PopupMenu->addAction(DlgTr("Create folder"));
    itmCreate->setObjectName(QStringLiteral("itmCreate"));
    itmDelete = PopupMenu->addAction(DlgTr("Delete folder"));
    itmDelete->setObjectName(QStringLiteral("itmDelete"));
    PopupMenu->addSeparator();
    itmUpdate = PopupMenu->addAction(DlgTr("Update"));
    itmUpdate->setObjectName(QStringLiteral("itmUpdate"));
    // cancel1 has no connection, so choosing it just closes the menu.
    cancel1 = PopupMenu->addAction(DlgTr("Cancel"));
    cancel1->setObjectName(QStringLiteral("cancel1"));

    // FDirWidth is the whole dialog width while the file list is hidden; FFileWidth is added when
    // it shows.
    FDirWidth = ScaleToForm(DesignWidth - RightPanelWidth, this);
    FFileWidth = ScaleToForm(RightPanelWidth, this);
    // Runs after both views exist, as it sets their models.
    createModels();

    connect(spbUp, &QToolButton::clicked, this, &TShellDirDialog::spbUpClick);
    connect(spbHome, &QToolButton::clicked, this, &TShellDirDialog::spbHomeClick);
    connect(spbNew, &QToolButton::clicked, this, &TShellDirDialog::spbNewClick);
    connect(itmCreate, &QAction::triggered, this, &TShellDirDialog::spbNewClick);
    connect(itmDelete, &QAction::triggered, this, &TShellDirDialog::itmDeleteClick);
    connect(itmUpdate, &QAction::triggered, this, &TShellDirDialog::refreshTree);
    connect(cbxFiles, &QCheckBox::clicked, this, &TShellDirDialog::cbxFilesClick);
    connect(cbxSelectedDir->lineEdit(), &QLineEdit::textEdited, this, &TShellDirDialog::cbxSelectedDirEdited);
    connect(cbxSelectedDir, &QComboBox::activated, this, &TShellDirDialog::cbxSelectedDirActivated);
    connect(ShellTreeView, &QTreeView::customContextMenuRequested, this, &TShellDirDialog::treeContextMenu);
    // Widths are remembered only while the file list is visible, as the splitter then holds both
    // panels.
    connect(Splitter, &QSplitter::splitterMoved, this, [this] {
        if (PanelRight->isVisible()) {
            FDirWidth = Splitter->sizes().value(0);
            FFileWidth = Splitter->sizes().value(1);
        }
        setColWidths();
    });

    // The file list stays hidden until showFileList shows it, so the dialog starts at the tree's
    // width.
    PanelRight->setVisible(false);
    resize(FDirWidth, ScaleToForm(DesignHeight, this));
    // Centred on the primary screen until LoadFromIni or a later move places it.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

QVariant TFileSystemModel::data(const QModelIndex& Index, int Role) const
{
    // In QFileSystemModel's column order, column 1 is the size and column 3 the modification date;
    // folders keep the base text for size.
    if (Role == Qt::DisplayRole && Index.column() == 1 && !isDir(Index))
        return FileSizeText(size(Index));
    // Dates as everywhere else in the suite.
    if (Role == Qt::DisplayRole && Index.column() == 3)
        return LocaleDateTimeText(lastModified(Index));
    return QFileSystemModel::data(Index, Role);
}

void TShellDirDialog::createModels()
{
    // The models are made anew for a refresh: the file-system model has no
    // other way to read a folder again.
    const QString path = TreePath();
    // The filter goes before the model it wraps.
    delete FTreeFilter;
    delete FTreeModel;
    delete FListModel;

    FTreeModel = new QFileSystemModel(this);
    // Hidden folders appear only when FHidden is set.
    FTreeModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | (FHidden ? QDir::Hidden : QDir::Filters()));
    FTreeModel->setReadOnly(true);
    FTreeFilter = new TDirTreeFilter(this);
    FTreeFilter->setSourceModel(FTreeModel);
    FTreeFilter->setSortCaseSensitivity(Qt::CaseInsensitive);
    FTreeFilter->setSortLocaleAware(true);
    ShellTreeView->setModel(FTreeFilter);
    // The tree shows the name column only.
    for (int c = 1; c < FTreeModel->columnCount(); ++c)
        ShellTreeView->hideColumn(c);
    // setModel gives the view a new selection model, so the connection is made again with each
    // rebuild.
    connect(ShellTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &TShellDirDialog::treeSelectionChanged);

    FListModel = new TFileSystemModel(this);
    // With FHidden, the file list also shows hidden and system files.
    FListModel->setFilter(
        QDir::Files | QDir::NoDotAndDotDot | (FHidden ? QDir::Hidden | QDir::System : QDir::Filters()));
    FListModel->setReadOnly(false);
    ShellListView->setModel(FListModel);

    // A single folder chosen through Home stays the tree's top after a rebuild; otherwise the
    // current root button's places are shown again.
    if (FFolderRoot)
        showRoots(FRootPaths);
    else
        setRoot(FRoot);
    if (!path.isEmpty())
        goToFolder(path);
}

QString TShellDirDialog::TreePath() const
{
    const QModelIndex i = ShellTreeView->currentIndex();
    if (!i.isValid())
        return QString();
    return noSlash(FTreeModel->filePath(FTreeFilter->mapToSource(i)));
}

void TShellDirDialog::setRoot(TRootFolder Root)
{
    FRoot = Root;
    // Indexed by Root, so the order of these buttons must follow the values of TRootFolder.
    QToolButton* buttons[] = { spbDesktop, spbMyFiles, spbComputer, spbNetwork };
    buttons[Root]->setChecked(true);
    // Leaves the single-folder mode that spbHomeClick turns on.
    FFolderRoot = false;
    showRoots(RootFolderPaths(Root));
}

void TShellDirDialog::showRoots(QStringList Paths)
{
    FRootPaths.clear();
    for (const QString& p : Paths)
        FRootPaths << noSlash(p);
    FTreeFilter->setRoots(FRootPaths);
    // Nothing is selected while the root changes; the caller selects a folder afterwards.
    ShellTreeView->setCurrentIndex(QModelIndex());
    if (FRootPaths.isEmpty()) {
        // No network place: an empty tree.
        ShellTreeView->setRootIndex(QModelIndex());
        return;
    }
    const QString top = topFolder(FRootPaths);
    // The model watches the single root, or the common top folder when there are several. When "/"
    // is among the roots, it watches the first root.
    FTreeModel->setRootPath(FRootPaths.size() == 1 || top.isEmpty() ? FRootPaths.first() : top);
    // The model reads folders on demand: these make the way down to each root.
    for (const QString& p : std::as_const(FRootPaths))
        FTreeModel->index(p);
    ShellTreeView->setRootIndex(
        top.isEmpty() ? QModelIndex() : FTreeFilter->mapFromSource(FTreeModel->index(top)));
    ShellTreeView->setCurrentIndex(QModelIndex());
}

bool TShellDirDialog::withinRoots(const QString& Path) const
{
    for (const QString& r : FRootPaths)
        if (isWithin(r, Path))
            return true;
    return false;
}

// Paths under a network place belong to the network root; anything else to the whole computer,
// whose root "/" holds every path.
TRootFolder TShellDirDialog::rootFor(const QString& Path) const
{
    return MountTable::NetworkPlaceOf(Path).isEmpty() ? rfMyComputer : rfNetwork;
}

bool TShellDirDialog::goToFolder(const QString& Path)
{
    const QString p = noSlash(Path);
    // False when the path is no folder or lies outside the current roots; the caller switches
    // roots first when needed.
    if (!isDir(p) || !withinRoots(p))
        return false;
    const QModelIndex i = FTreeFilter->mapFromSource(FTreeModel->index(p));
    if (!i.isValid())
        return false;
    ShellTreeView->setCurrentIndex(i);
    ShellTreeView->scrollTo(i);
    // Expanding makes the model read the folder's subfolders at once.
    ShellTreeView->expand(i);
    return true;
}

// Fallbacks in order: an empty path takes the default folder, and without one the home root is
// shown with nothing selected. A path that is not a folder takes the documents folder, then the
// program's current folder.
void TShellDirDialog::navigateTo(QString S)
{
    if (S.isEmpty())
        S = FDefaultDir;
    if (S.isEmpty()) {
        setRoot(rfDesktop);
        ShellTreeView->setCurrentIndex(QModelIndex());
        return;
    }
    if (!isDir(S)) {
        S = GetShellFolder(CSIDL_PERSONAL);
        if (!isDir(S))
            S = QDir::currentPath();
    }
    setRoot(rootFor(S));
    goToFolder(S);
}

void TShellDirDialog::treeSelectionChanged()
{
    const QString path = TreePath();
    // While typing, the path box is left alone; while the dialog is hidden, Execute and showEvent
    // set the box themselves. The file list follows the tree in every case.
    if (isVisible() && !FTyping) {
        if (path.isEmpty()) {
            laVolHint->clear();
        } else {
            btbOK->setEnabled(true);
            cbxSelectedDir->setEditText(path);
            showVolHint(path);
        }
    }
    if (PanelRight->isVisible() && !path.isEmpty())
        ShellListView->setRootIndex(FListModel->setRootPath(path));
}

void TShellDirDialog::showVolHint(const QString& Path)
{
    struct statvfs st;
    const QByteArray p = EncodeFileName(SetDirName(Path));
    if (Path.isEmpty() || statvfs(p.constData(), &st) != 0) {
        laVolHint->clear();
        return;
    }
    // f_bavail counts the blocks free to unprivileged users. Both counts are multiplied in 64
    // bits; for example, 1000 blocks of 4096 bytes are 4096000 bytes.
    const auto unit = static_cast<std::int64_t>(st.f_frsize);
    laVolHint->setText(SizeToStr(static_cast<std::int64_t>(st.f_bavail) * unit) + DlgTr(" free of ")
        + SizeToStr(static_cast<std::int64_t>(st.f_blocks) * unit));
}

void TShellDirDialog::showFileList(bool Show)
{
    int width;
    if (Show) {
        PanelRight->setVisible(true);
        const QString path = TreePath();
        if (!path.isEmpty())
            ShellListView->setRootIndex(FListModel->setRootPath(path));
        // The dialog width is the tree width plus the splitter handle plus the file width.
        width = FDirWidth + Splitter->handleWidth() + FFileWidth;
        Splitter->setSizes({ FDirWidth, FFileWidth });
        if (isDir(cbxSelectedDir->currentText()))
            goToFolder(cbxSelectedDir->currentText());
    } else {
        // The current widths are saved from the splitter before the panel disappears.
        if (PanelRight->isVisible()) {
            FDirWidth = Splitter->sizes().value(0);
            FFileWidth = Splitter->sizes().value(1);
        }
        width = FDirWidth;
        PanelRight->setVisible(false);
    }
    resize(width, height());
    // The sizes are set again after the resize, which may have redistributed the splitter.
    if (Show)
        Splitter->setSizes({ FDirWidth, FFileWidth });
    const QString path = TreePath();
    // The path box takes the tree's folder, but keeps a valid folder it already holds when the
    // tree has none selected.
    if (!path.isEmpty() || !isDir(cbxSelectedDir->currentText()))
        cbxSelectedDir->setEditText(path);
    showVolHint(cbxSelectedDir->currentText());
    btbOK->setEnabled(isDir(cbxSelectedDir->currentText()));
    setColWidths();
}

void TShellDirDialog::setColWidths()
{
    if (!PanelRight->isVisible())
        return;
    // Widths in characters of the form's font: name, size, type, date.
    const int cw = std::max(1, fontMetrics().averageCharWidth());
    // For example, an 800-pixel viewport at 8 pixels per character is 100 characters: name 52,
    // size 12, type 15 and date 17 characters. The name column never drops below 10.
    const int chars = ShellListView->viewport()->width() / cw;
    const int widths[] = { std::max(10, chars - 48), 12, 15, 17 };
    for (int c = 0; c < 4; ++c)
        ShellListView->setColumnWidth(c, widths[c] * cw);
}

void TShellDirDialog::resizeEvent(QResizeEvent* Event)
{
    TLvDialog::resizeEvent(Event);
    setColWidths();
}

void TShellDirDialog::updateHistoryItems()
{
    // The text is kept because clear() empties the edit field too; the blocker keeps the rebuild
    // from firing the box's signals.
    const QString text = cbxSelectedDir->currentText();
    const QSignalBlocker block(cbxSelectedDir);
    cbxSelectedDir->clear();
    cbxSelectedDir->addItems(DirList);
    cbxSelectedDir->setCurrentIndex(-1);
    cbxSelectedDir->setEditText(text);
    // No drop-down button while there is no history.
    cbxSelectedDir->setStyleSheet(DirList.isEmpty() ? ComboWithoutButtonStyle() : QString());
}

void TShellDirDialog::addHistory(const QString& Text)
{
    if (Text.isEmpty())
        return;
    // Folder names differ by letter case, so the history compares exactly.
    AddToHistory(DirList, Text, HistoryMax, Qt::CaseSensitive);
    updateHistoryItems();
}

void TShellDirDialog::LoadFromIni(const QString& IniName, const QString& Section)
{
    // Kept even when the file is missing, so saveToIni can create it later.
    FIniName = IniName;
    FIniSection = Section;
    if (Section.isEmpty() || !NameExists(IniName))
        return;
    const TMemIniFile ini(IniName);
    DirList.clear();
    for (int i = 0; i < HistoryMax; ++i) {
        const QString s = ini.ReadString(Section, historyKey + QString::number(i), QString());
        // Empty values are skipped, so gaps in the keys do not make empty history entries.
        if (!s.isEmpty())
            DirList << s;
    }
    // A Top of 0, which is also the value when the key is missing, means the dialog is centred.
    const int top = ini.ReadInteger(Section, QStringLiteral("Top"), 0);
    const int left = ini.ReadInteger(Section, QStringLiteral("Left"), x());
    const int h = ini.ReadInteger(Section, QStringLiteral("Height"), height());
    // A damaged value must not make a panel vanish.
    const int minWidth = ScaleToForm(RootStripWidth + 100, this);
    // The minimum is the root strip plus 100 pixels, scaled; the file width may go down to half of
    // that, and the height no lower than 200 scaled.
    FDirWidth = std::max(minWidth, ini.ReadInteger(Section, QStringLiteral("DirWidth"), FDirWidth));
    FFileWidth = std::max(minWidth / 2, ini.ReadInteger(Section, QStringLiteral("FileWidth"), FFileWidth));
    cbxFiles->setChecked(ini.ReadBool(Section, QStringLiteral("Fileview"), false));
    resize(PanelRight->isVisible() ? FDirWidth + Splitter->handleWidth() + FFileWidth : FDirWidth,
        std::max(h, ScaleToForm(200, this)));
    Splitter->setSizes({ FDirWidth, FFileWidth });
    if (top == 0) {
        if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    } else {
        move(left, top);
    }
    updateHistoryItems();
}

void TShellDirDialog::saveToIni()
{
    if (FIniName.isEmpty() || FIniSection.isEmpty())
        return;
    if (PanelRight->isVisible()) {
        // With the file list hidden, the dialog width is the tree width.
        FDirWidth = Splitter->sizes().value(0);
        FFileWidth = Splitter->sizes().value(1);
    } else {
        FDirWidth = width();
    }
    try {
        const std::unique_ptr<TMemIniFile> ini = OpenIniForUpdate(FIniName);
        // The section is erased first, so history keys beyond the current count do not survive.
        ini->EraseSection(FIniSection);
        for (int i = 0; i < DirList.size(); ++i)
            ini->WriteString(FIniSection, historyKey + QString::number(i), DirList[i]);
        ini->WriteInteger(FIniSection, QStringLiteral("Top"), y());
        ini->WriteInteger(FIniSection, QStringLiteral("Left"), x());
        ini->WriteInteger(FIniSection, QStringLiteral("Height"), height());
        ini->WriteInteger(FIniSection, QStringLiteral("DirWidth"), FDirWidth);
        ini->WriteInteger(FIniSection, QStringLiteral("FileWidth"), FFileWidth);
        ini->WriteBool(FIniSection, QStringLiteral("Fileview"), cbxFiles->isChecked());
        ini->UpdateFile();
    } catch (...) {
        // The dialog's layout is not worth an error message.
    }
}

bool TShellDirDialog::Execute(
    const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString& HomeDir, QString& Dir)
{
    setWindowTitle(ATitle);
    FDefaultDir = HomeDir;
    // The models are rebuilt only when the hidden-files choice differs from the last call.
    if (Hidden != FHidden) {
        FHidden = Hidden;
        createModels();
    }
    navigateTo(Dir);
    cbxSelectedDir->setEditText(TreePath());
    showVolHint(TreePath());
    cbxFiles->setVisible(FileView);
    // The file list shows only when the caller allows it and the check box, restored from the ini
    // file, is ticked.
    showFileList(FileView && cbxFiles->isChecked());
    if (ShowModal() != mrOk)
        return false;
    // On Cancel, Dir stays as passed; on OK it takes the path box's text with a separator
    // appended.
    Dir = SetDirName(cbxSelectedDir->currentText());
    return true;
}

void TShellDirDialog::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    FitFormIntoWorkArea(this);
    // The Home button shows only when a default folder was given.
    spbHome->setVisible(!FDefaultDir.isEmpty());
    spbHome->setToolTip(DlgTr("Default: ") + FDefaultDir);
    updateHistoryItems();
    if (isDir(cbxSelectedDir->currentText()))
        goToFolder(cbxSelectedDir->currentText());
    btbOK->setEnabled(isDir(cbxSelectedDir->currentText()));
    focusTree();
}

void TShellDirDialog::focusTree()
{
    if (ShellTreeView->currentIndex().isValid())
        ShellTreeView->scrollTo(ShellTreeView->currentIndex());
    ShellTreeView->setFocus();
}

void TShellDirDialog::done(int Result)
{
    // Only an accepted folder enters the history; the layout is saved on every close.
    if (Result == mrOk)
        addHistory(cbxSelectedDir->currentText());
    saveToIni();
    TLvDialog::done(Result);
}

void TShellDirDialog::ResetPosition()
{
    move(50, 50);
}

void TShellDirDialog::rootButtonClick(TRootFolder Root)
{
    setRoot(Root);
    // The first place of the new root is selected; an empty network root leaves nothing selected.
    if (!FRootPaths.isEmpty())
        goToFolder(FRootPaths.first());
    focusTree();
}

void TShellDirDialog::spbUpClick()
{
    const QString path = TreePath();
    if (!path.isEmpty() && path != QStringLiteral("/")) {
        const QString parent = ParentDir(path);
        // When the parent lies outside the current roots, the tree first switches to the whole
        // computer so that the parent can be shown. At "/" nothing moves.
        if (!withinRoots(parent))
            setRoot(rfMyComputer);
        goToFolder(parent);
    } else if (path.isEmpty() && FRoot != rfMyComputer) {
        setRoot(rfMyComputer);
    }
    focusTree();
}

void TShellDirDialog::spbHomeClick()
{
    // The program's current folder stays as it is: only the tree moves.
    if (!isDir(FDefaultDir)) {
        ErrorDialog(SafeFormat(DlgTr("Directory not found:") + QStringLiteral("\n%s!"), { FDefaultDir }));
        // A default folder that is missing also leaves the history, and the first remaining entry
        // is chosen.
        DirList.removeAll(noSlash(FDefaultDir));
        updateHistoryItems();
        if (cbxSelectedDir->count() > 0)
            cbxSelectedDir->setCurrentIndex(0);
    } else if (FRoot == rfNetwork || isMountPoint(FDefaultDir)) {
        // Under the network root, and for a drive's root folder, the tree
        // shows the default folder alone, as its top.
        showRoots({ FDefaultDir });
        // Set after showRoots, which leaves the flag alone; createModels reads it to keep this
        // single-folder top after a refresh.
        FFolderRoot = true;
        goToFolder(FDefaultDir);
    } else {
        setRoot(rfMyComputer);
        goToFolder(FDefaultDir);
    }
    focusTree();
}

void TShellDirDialog::spbNewClick()
{
    const QString base = TreePath();
    QString name;
    // Without a selected folder there is no parent to create in, so nothing is asked.
    if (base.isEmpty() || !InputStringText(DefaultDialogPos, base, DlgTr("New subdirectory:"), name)
        || name.isEmpty()) {
        focusTree();
        return;
    }
    // cleanPath folds any "." or ".." the user typed into the name.
    const QString path = QDir::cleanPath(SetDirName(base) + name);
    if (MakeDirPath(path)) {
        // The whole computer contains every path, so the new folder can always be selected.
        setRoot(rfMyComputer);
        goToFolder(path);
    } else {
        ErrorDialog(SafeFormat(DlgTr("Could not create directory:") + QStringLiteral("\n%s!"), { path }));
    }
    focusTree();
}

void TShellDirDialog::itmDeleteClick()
{
    const QString path = TreePath();
    if (path.isEmpty())
        return;
    // Answer 0 is Definitely and 1 is To recycle bin; -1 means the dialog was closed. PreSelection
    // -1 puts the focus on the closing button.
    const int answer = ShowSelectDialog(DlgTr("Delete directory"),
        SafeFormat(DlgTr("Delete \"%s\""), { path }), mtConfirmation, fsBold,
        { DlgTr("Definitely"), DlgTr("To recycle bin") }, QString(), 0, -1, QString());
    if (answer < 0)
        return;
    // The tree moves to the parent first, so the selected folder is not the one being removed.
    spbUpClick();
    bool ok;
    // The mask drops the option bit of the answer.
    if ((answer & 0xFF) == 1) {
        ok = ShellItemDeleteDir(this, SetDirName(path), true, false) == 0;
        if (ok)
            InfoDialog(SafeFormat(DlgTr("%s moved to Recycle Bin!"), { path }));
    } else {
        int dirs = 0, files = 0, errors = 0;
        // An empty RelPath with RemoveFolder set removes the folder itself along with its
        // contents.
        DeleteDirTree(path, QString(), true, dirs, files, errors);
        ok = errors == 0;
        if (ok)
            InfoDialog(SafeFormat(DlgTr("%u directories with %u files deleted!"),
                { static_cast<unsigned>(dirs), static_cast<unsigned>(files) }));
    }
    if (!ok)
        ErrorDialog(SafeFormat(DlgTr("Error deleting directory:") + QStringLiteral("\n%s!"), { path }));
    // The models are rebuilt so that the tree no longer lists the deleted folder.
    refreshTree();
}

void TShellDirDialog::refreshTree()
{
    createModels();
    focusTree();
}

void TShellDirDialog::cbxFilesClick()
{
    // Ignored before the dialog is shown; Execute calls showFileList itself.
    if (isVisible())
        showFileList(cbxFiles->isChecked());
}

void TShellDirDialog::cbxSelectedDirEdited(const QString& Text)
{
    // Typing follows the tree without the tree rewriting the text.
    FTyping = true;
    if (isDir(Text)) {
        setRoot(rootFor(Text));
        goToFolder(Text);
    }
    FTyping = false;
    // OK follows the typed text, whether or not the tree could show it.
    btbOK->setEnabled(isDir(Text));
}

void TShellDirDialog::cbxSelectedDirActivated(int Index)
{
    // The path box then shows where the tree landed, which differs from the history entry when
    // navigateTo fell back to another folder.
    navigateTo(cbxSelectedDir->itemText(Index));
    const QString path = TreePath();
    cbxSelectedDir->setEditText(path);
    showVolHint(path);
    btbOK->setEnabled(isDir(path));
}

void TShellDirDialog::treeContextMenu(const QPoint& Pos)
{
    const QModelIndex i = ShellTreeView->indexAt(Pos);
    // A right-click on a row makes that row current, so the menu acts on it; on empty space the
    // current folder stays.
    if (i.isValid())
        ShellTreeView->setCurrentIndex(i);
    PopupMenu->popup(ShellTreeView->viewport()->mapToGlobal(Pos));
}

bool TShellDirDialog::FormKeyDown(QKeyEvent* Event)
{
    // The keypad modifier is ignored, so keypad keys count like the main ones.
    const Qt::KeyboardModifiers mods = Event->modifiers() & ~Qt::KeypadModifier;
    // F5 is consumed even when nothing is selected and nothing is refreshed.
    if (Event->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        if (ShellTreeView->currentIndex().isValid())
            refreshTree();
        return true;
    }
    if (mods == Qt::ControlModifier) {
        QToolButton* button = nullptr;
        switch (Event->key()) {
        case Qt::Key_C:
            button = spbComputer;
            break;
        case Qt::Key_D:
            button = spbMyFiles;
            break;
        case Qt::Key_H:
            button = spbHome;
            break;
        case Qt::Key_N:
            button = spbNew;
            break;
        case Qt::Key_T:
            button = spbDesktop;
            break;
        case Qt::Key_U:
            button = spbUp;
            break;
        case Qt::Key_W:
            button = spbNetwork;
            break;
        default:
            break;
        }
        // A hidden or disabled button still consumes its shortcut.
        if (button) {
            if (!button->isHidden() && button->isEnabled())
                ClickSpeedButton(button);
            return true;
        }
    }
    return TLvDialog::FormKeyDown(Event);
}

// ---------------------------------------------------------------- unit state

namespace {

QString shellDirIniName;
QString shellDirIniSection;
// One dialog is shared by every call; QPointer becomes null once the dialog is deleted.
QPointer<TShellDirDialog> shellDirDialog;

} // namespace

// Used only when the dialog is next created; a dialog that already exists keeps the ini it loaded.
void SetShellDirIni(const QString& IniName, const QString& Section)
{
    shellDirIniName = IniName;
    shellDirIniSection = Section;
}

bool ShowShellDirDialog(
    const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString& HomeDir, QString& Dir)
{
    if (!shellDirDialog) {
        shellDirDialog = new TShellDirDialog;
        shellDirDialog->LoadFromIni(shellDirIniName, shellDirIniSection);
        // The quit hook is connected once per process, even when the dialog is created again after
        // FreeShellDirDialog.
        static bool freedAtQuit = false;
        if (!freedAtQuit && qApp) {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { FreeShellDirDialog(); });
            freedAtQuit = true;
        }
    }
    return shellDirDialog->Execute(ATitle, Hidden, FileView, ZipAsFiles, HomeDir, Dir);
}

bool ShowDirDialog(const QString& ATitle, bool Hidden, bool FileView, const QString& HomeDir, QString& Dir)
{
    // ZipAsFiles is always passed as true.
    return ShowShellDirDialog(ATitle, Hidden, FileView, true, HomeDir, Dir);
}

void FreeShellDirDialog()
{
    // Deleting a null pointer does nothing. The ini names are cleared, so the next dialog reads no
    // ini unless SetShellDirIni is called again.
    delete shellDirDialog;
    shellDirIniName.clear();
    shellDirIniSection.clear();
}
