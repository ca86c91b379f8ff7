/*
 * Builds and runs the restore program's main window. It has a directories page with a folder tree,
 * a file list and three source modes (selected files, whole directory, schedule). It has a zip
 * page whose work TZipView does, and a control panel with the target, overwrite options and a
 * status line. The form is also the host of FRun: the run calls back into Confirm, ShowError,
 * AskPassword and the Show... status methods. Settings and histories are read from the ini file in
 * FormCreate and written back in FormClose. FBusy, raised by TBusyScope, and FRun->Restoring()
 * keep restores, opens, previews and closing from overlapping.
 */
#include "RestoreMain.h"

#include "BuConsts.h"
#include "DesktopLauncher.h"
#include "DetailInfoDlg.h"
#include "DirRestore.h"
#include "EngineUtils.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileUtils.h"
#include "FilterDlg.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "LvUtils.h"
#include "MainCommands.h"
#include "MainFormUtils.h"
#include "PathUtils.h"
#include "PreviewDlg.h"
#include "Prgrss.h"
#include "PwdDlg.h"
#include "SchedRestore.h"
#include "ShellDirDlg.h"
#include "ShellViews.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StringUtils.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "TextFilter.h"
#include "TimeCompareDlg.h"
#include "WinUtils.h"
#include "XlFileUtils.h"
#include "ZipView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The form's starting size. ReadSettings falls back to it when no stored size fits the current
// pixel density.
constexpr int DesignWidth = 841;
constexpr int DesignHeight = 531;
// How many entries the folder, archive and target histories show when dropped down.
constexpr int HistoryItems = 20;
// A run of many small files reports each of them; drawing each would cost
// more than restoring it.
constexpr int StatusInterval = 40;

// Bits of FStatusPending. Each marks a status part changed since the last DrawStatus, which
// redraws only the marked parts.
enum TStatusPart : unsigned { spName = 1, spCount = 2, spPosition = 4 };

// The ini sections of the three combo histories, loaded in FormCreate and saved in FormClose.
const QString secSource = QStringLiteral("Source");
const QString secZipArchives = QStringLiteral("ZipArchives");
const QString secDestination = QStringLiteral("Destination");

// A flat, auto-raised tool button with an icon and a hint; the hint may be empty.
QToolButton* newToolButton(QWidget* Parent, const char* Name, const QIcon& Icon, const QString& Hint)
{
    auto* b = new QToolButton(Parent);
    b->setObjectName(QLatin1String(Name));
    b->setIcon(Icon);
    b->setToolTip(Hint);
    b->setAutoRaise(true);
    return b;
}

// Sets the object name and returns the widget, so creating and naming fit in one assignment.
template <class W> W* named(W* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

// FormKeyDown asks this so that Ctrl+A keeps selecting text in an editable control rather than
// selecting all files.
bool IsTextInput(const QWidget* W)
{
    // An editable combo box is the focus proxy of its line edit.
    if (const auto* c = qobject_cast<const QComboBox*>(W))
        return c->isEditable();
    return qobject_cast<const QLineEdit*>(W) || qobject_cast<const QAbstractSpinBox*>(W)
        || qobject_cast<const QTextEdit*>(W) || qobject_cast<const QPlainTextEdit*>(W);
}

} // namespace

// Every handler connected to a control is passed to RunGuarded through here.
template <class F> void TMainForm::Guarded(F&& Handler)
{
    RunGuarded(std::forward<F>(Handler));
}

// FRun is made first, with the form as host. The controls are then built, and FormCreate fills
// them with the stored settings. The key preview hands key events to FormKeyDown; a true result
// from it marks a key as handled.
TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
    , FRun(std::make_unique<TRestoreRun>(*this))
    , FParams(Params)
{
    setObjectName(QStringLiteral("MainForm"));
    // imgPause holds the pause picture at 0 and the continue picture at 1, as btPauseClick picks
    // them. imgRestore holds the Restore picture at 0 and the Stop picture at 1.
    imgPause << SuiteIcon(QStringLiteral("media-playback-pause"))
             << SuiteIcon(QStringLiteral("media-playback-start"));
    imgRestore << SuiteIcon(QStringLiteral("document-revert")) << SuiteIcon(QStringLiteral("process-stop"));
    CreateControls();
    FStatusTimer = new QTimer(this);
    // Single shot: StatusChanged starts it for a deferred draw, and DrawStatus stops it when it
    // draws early.
    FStatusTimer->setSingleShot(true);
    FStatusTimer->setInterval(StatusInterval);
    connect(FStatusTimer, &QTimer::timeout, this, [this] { DrawStatus(); });
    FZipView = new TZipView(*this);
    CreateCommands();
    FormCreate();
    InstallKeyPreview(this, [this](QKeyEvent* Event) { return FormKeyDown(Event); });
}

TMainForm::~TMainForm()
{
    // Removes the form as the application's event filter, so no event reaches it while its members
    // are destroyed.
    qApp->removeEventFilter(this);
    // The zip list's rows come from ZipFileList, which goes before the
    // child widgets: a view hidden or laid out while they go must not read it.
    lvFiles->setModel(nullptr);
    FreeShellDirDialog();
    // These dialogs are children of this form and are destroyed with it, so their global pointers
    // are reset. A dialog with another parent keeps its pointer.
    if (ShowFilePreview && ShowFilePreview->parent() == this)
        ShowFilePreview = nullptr;
    if (TimeCompareDialog && TimeCompareDialog->parent() == this)
        TimeCompareDialog = nullptr;
    if (DetailInfoDialog && DetailInfoDialog->parent() == this)
        DetailInfoDialog = nullptr;
}

// ---------------------------------------------------------------- controls

void TMainForm::CreateControls()
{
    setWindowTitle(Tr("Restore files from backup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // pcMain switches between the directories page and the zip page. UpdateCaption, AdjustColumns,
    // FormKeyDown and several handlers test which page is current.
    pcMain = named(new QStackedWidget(this), "pcMain");
    tsDirectories = CreateDirectoriesPage();
    tsZipArchive = CreateZipPage();
    pcMain->addWidget(tsDirectories);
    pcMain->addWidget(tsZipArchive);
    layout->addWidget(pcMain, 1);
    pnControl = CreateControlPanel();
    layout->addWidget(pnControl);
    resize(DesignWidth, DesignHeight);
}

QWidget* TMainForm::CreateDirectoriesPage()
{
    auto* page = named(new QWidget, "tsDirectories");
    auto* split = new QSplitter(Qt::Horizontal, page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(split);

    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    laDirectories = named(new QLabel(Tr("Directories:"), left), "laDirectories");
    fShellTreeView = named(new TShellTreeView(left), "fShellTreeView");
    laDirectories->setBuddy(fShellTreeView);
    leftLayout->addWidget(laDirectories);
    leftLayout->addWidget(fShellTreeView, 1);

    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QGridLayout;
    laRestoreFrom = named(new QLabel(Tr("Restore from"), right), "laRestoreFrom");
    rbFiles = named(new QRadioButton(Tr("selected files"), right), "rbFiles");
    rbDirs = named(new QRadioButton(Tr("whole directory"), right), "rbDirs");
    rbSched = named(new QRadioButton(Tr("files from schedule"), right), "rbSched");
    auto* modes = new QHBoxLayout;
    modes->addWidget(laRestoreFrom);
    modes->addWidget(rbFiles);
    modes->addWidget(rbDirs);
    modes->addWidget(rbSched);
    modes->addStretch(1);
    top->addLayout(modes, 0, 0, 1, 2);
    // NoInsert keeps typed text out of the history. Entries are added only through
    // AddComboHistoryItem, when a restore starts.
    edFolder = named(new QComboBox(right), "edFolder");
    edFolder->setEditable(true);
    edFolder->setMaxVisibleItems(HistoryItems);
    edFolder->setInsertPolicy(QComboBox::NoInsert);
    edFolder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SetComboHistoryCase(edFolder, Qt::CaseSensitive);
    bbZipMode = newToolButton(
        right, "bbZipMode", SuiteIcon(QStringLiteral("package-x-generic")), Tr("Switch to zip mode"));
    top->addWidget(edFolder, 1, 0);
    top->addWidget(bbZipMode, 1, 1);
    top->setColumnStretch(0, 1);
    rightLayout->addLayout(top);

    // Holds the three source pages, one per mode radio button; ShowSourcePage switches between
    // them.
    pcSource = named(new QStackedWidget(right), "pcSource");
    tsFiles = named(new QWidget, "tsFiles");
    auto* filesLayout = new QVBoxLayout(tsFiles);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    fShellListView = named(new TShellListView(tsFiles), "fShellListView");
    filesLayout->addWidget(fShellListView);
    pcSource->addWidget(tsFiles);

    // Whole directory.
    tsDir = named(new QWidget, "tsDir");
    auto* dirLayout = new QGridLayout(tsDir);
    auto* dirTitle = new QLabel(Tr("Restore all files from the selected directory"), tsDir);
    QFont bold = dirTitle->font();
    bold.setBold(true);
    dirTitle->setFont(bold);
    dirLayout->addWidget(dirTitle, 0, 0, 1, 3);
    auto* laDFilter = new QLabel(Tr("File filter"), tsDir);
    edDFileFilter = named(new QLineEdit(tsDir), "edDFileFilter");
    // Read-only: ShowFilterInfo writes the text, and the filter changes only through the filter
    // dialog.
    edDFileFilter->setReadOnly(true);
    laDFilter->setBuddy(edDFileFilter);
    bbDFilter = named(new QPushButton(Tr("Settings"), tsDir), "bbDFilter");
    // ShowFilterInfo shows this only when the filter is a regular expression.
    lbDRegular = named(new QLabel(Tr("As regular expression"), tsDir), "lbDRegular");
    dirLayout->addWidget(laDFilter, 1, 0);
    dirLayout->addWidget(edDFileFilter, 1, 1);
    dirLayout->addWidget(bbDFilter, 1, 2);
    dirLayout->addWidget(lbDRegular, 2, 1);
    // Hidden whenever the folder box holds a zip path. The security-copy group follows its
    // visibility.
    cbSubdirs = named(new QCheckBox(Tr("Include subdirectories"), tsDir), "cbSubdirs");
    cbEmptyDirs = named(new QCheckBox(Tr("Restore empty subdirectories"), tsDir), "cbEmptyDirs");
    bbPreviewDir = named(new QPushButton(Tr("Preview"), tsDir), "bbPreviewDir");
    bbPreviewDir->setToolTip(Tr("Show selected files"));
    dirLayout->addWidget(cbSubdirs, 3, 0, 1, 2);
    dirLayout->addWidget(cbEmptyDirs, 4, 0, 1, 2);
    dirLayout->addWidget(bbPreviewDir, 4, 2);
    gbBakFiles = named(new QGroupBox(Tr("Security copies created on backup"), tsDir), "gbBakFiles");
    auto* bak = new QGridLayout(gbBakFiles);
    rbBakIgnore = named(new QRadioButton(Tr("Ignore"), gbBakFiles), "rbBakIgnore");
    // A starting state only; FormCreate's SetBakMode applies the stored mode.
    rbBakIgnore->setChecked(true);
    rbBakExclude = named(new QRadioButton(Tr("Exclude"), gbBakFiles), "rbBakExclude");
    rbBakUse = named(new QRadioButton(Tr("Include"), gbBakFiles), "rbBakUse");
    bak->addWidget(rbBakIgnore, 0, 0);
    bak->addWidget(rbBakExclude, 0, 1);
    bak->addWidget(rbBakUse, 0, 2);
    auto* laSuffix = new QLabel(Tr("Filename suffix"), gbBakFiles);
    edtBakSuffix = named(new QLineEdit(gbBakFiles), "edtBakSuffix");
    laSuffix->setBuddy(edtBakSuffix);
    // Resets the suffix to the default pattern bak-#.
    bbResetSuffix = newToolButton(
        gbBakFiles, "bbResetSuffix", SuiteIcon(QStringLiteral("edit-undo")), Tr("Use default placeholder"));
    bak->addWidget(laSuffix, 1, 0);
    bak->addWidget(edtBakSuffix, 1, 1);
    bak->addWidget(bbResetSuffix, 1, 2);
    bak->addWidget(
        new QLabel(Tr("Restore the latest version of each file relative to a given date"), gbBakFiles), 2, 0,
        1, 3);
    // SetBakMode enables this only in mode 2 (Include).
    dtpBakDate = named(new QDateEdit(gbBakFiles), "dtpBakDate");
    dtpBakDate->setCalendarPopup(true);
    dtpBakDate->setDisplayFormat(DateFieldFormat());
    dtpBakDate->setToolTip(Tr("Select date"));
    bbBakToday = newToolButton(
        gbBakFiles, "bbBakToday", SuiteIcon(QStringLiteral("go-jump-today")), Tr("Set to today"));
    bak->addWidget(dtpBakDate, 3, 1);
    bak->addWidget(bbBakToday, 3, 2);
    dirLayout->addWidget(gbBakFiles, 5, 0, 1, 3);
    dirLayout->setRowStretch(6, 1);
    dirLayout->setColumnStretch(1, 1);
    pcSource->addWidget(tsDir);

    // Files from schedule.
    tsSched = named(new QWidget, "tsSched");
    auto* sched = new QGridLayout(tsSched);
    auto* laDirFilter = new QLabel(Tr("Scan only matching subdirectories:"), tsSched);
    // A default mask; ReadSettings replaces it with the stored SubDirMask.
    edDirFilter = named(new QLineEdit(QStringLiteral("*.*"), tsSched), "edDirFilter");
    laDirFilter->setBuddy(edDirFilter);
    sched->addWidget(laDirFilter, 0, 0);
    sched->addWidget(edDirFilter, 0, 1);
    // The backslash keeps the two question marks from starting a trigraph in older language modes;
    // the label shows both marks.
    sched->addWidget(new QLabel(Tr("(e.g. BD* or ?\?)"), tsSched), 0, 2);
    auto* laDriveId = new QLabel(Tr("Only for this drive identifier:"), tsSched);
    edDriveId = named(new QLineEdit(tsSched), "edDriveId");
    laDriveId->setBuddy(edDriveId);
    sched->addWidget(laDriveId, 1, 0);
    sched->addWidget(edDriveId, 1, 1);
    sched->addWidget(new QLabel(Tr("(e.g. DrvE)"), tsSched), 1, 2);
    auto* laSFilter = new QLabel(Tr("File filter"), tsSched);
    edSFileFilter = named(new QLineEdit(tsSched), "edSFileFilter");
    edSFileFilter->setReadOnly(true);
    laSFilter->setBuddy(edSFileFilter);
    bbSFilter = named(new QPushButton(Tr("Settings"), tsSched), "bbSFilter");
    lbSRegular = named(new QLabel(Tr("As regular expression"), tsSched), "lbSRegular");
    sched->addWidget(laSFilter, 2, 0);
    sched->addWidget(edSFileFilter, 2, 1);
    sched->addWidget(bbSFilter, 2, 2);
    sched->addWidget(lbSRegular, 3, 1);
    sched->addWidget(
        new QLabel(Tr("Restore the latest version of each file relative to a given date"), tsSched), 4, 0, 1,
        3);
    auto* laDate = new QLabel(Tr("Date:"), tsSched);
    dtpRest = named(new QDateEdit(tsSched), "dtpRest");
    dtpRest->setCalendarPopup(true);
    dtpRest->setDisplayFormat(DateFieldFormat());
    laDate->setBuddy(dtpRest);
    bbToday
        = newToolButton(tsSched, "bbToday", SuiteIcon(QStringLiteral("go-jump-today")), Tr("Set to today"));
    sched->addWidget(laDate, 5, 0);
    sched->addWidget(dtpRest, 5, 1);
    sched->addWidget(bbToday, 5, 2);
    bbPreviewSched = named(new QPushButton(Tr("Preview"), tsSched), "bbPreviewSched");
    bbPreviewSched->setToolTip(Tr("Show selected files"));
    sched->addWidget(bbPreviewSched, 6, 2);
    sched->setRowStretch(7, 1);
    sched->setColumnStretch(1, 1);
    pcSource->addWidget(tsSched);
    rightLayout->addWidget(pcSource, 1);

    // Unpack options and the list buttons.
    auto* bottom = new QHBoxLayout;
    // Hidden for a zip source on the files and whole-directory pages; the schedule page always
    // shows it.
    paUnpack = named(new QWidget(right), "paUnpack");
    auto* unpack = new QHBoxLayout(paUnpack);
    unpack->setContentsMargins(0, 0, 0, 0);
    laUncompress = named(new QLabel(Tr("Uncompress:"), paUnpack), "laUncompress");
    GzUnPackCB = named(new QCheckBox(Tr("gz/gze"), paUnpack), "GzUnPackCB");
    ZipUnpackCB = named(new QCheckBox(Tr("zip files"), paUnpack), "ZipUnpackCB");
    unpack->addWidget(laUncompress);
    unpack->addWidget(GzUnPackCB);
    unpack->addWidget(ZipUnpackCB);
    bottom->addWidget(paUnpack);
    bottom->addStretch(1);
    btOptions = newToolButton(
        right, "btOptions", SuiteIcon(QStringLiteral("preferences-system")), Tr("Set file associations"));
    btOpen = newToolButton(
        right, "btOpen", SuiteIcon(QStringLiteral("document-open")), Tr("Open selected file"));
    btAllFiles
        = newToolButton(right, "btAllFiles", SuiteIcon(QStringLiteral("edit-select-all")), Tr("Select all"));
    btNoFiles = newToolButton(
        right, "btNoFiles", SuiteIcon(QStringLiteral("edit-select-none")), Tr("Deselect all"));
    // Open and the two selection buttons are visible only on the files page.
    for (QToolButton* b : { btOptions, btOpen, btAllFiles, btNoFiles })
        bottom->addWidget(b);
    rightLayout->addLayout(bottom);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    // Starting widths of the tree side and the file side; stretch factors 1 and 3 share out extra
    // width.
    split->setSizes({ 230, 600 });

    // A folder clicked in the tree refreshes the folder box and the file list.
    connect(fShellTreeView, &TShellTreeView::FolderClicked, this,
        [this] { Guarded([this] { fShellTreeViewClick(); }); });
    connect(rbFiles, &QRadioButton::clicked, this, [this] { Guarded([this] { rbFilesClick(); }); });
    connect(rbDirs, &QRadioButton::clicked, this, [this] { Guarded([this] { rbDirsClick(); }); });
    connect(rbSched, &QRadioButton::clicked, this, [this] { Guarded([this] { rbSchedClick(); }); });
    connect(ZipUnpackCB, &QCheckBox::clicked, this, [this] { Guarded([this] { ZipUnpackCBClick(); }); });
    connect(btAllFiles, &QToolButton::clicked, this, [this] { SelectAllFiles(true); });
    connect(btNoFiles, &QToolButton::clicked, this, [this] { SelectAllFiles(false); });
    connect(bbZipMode, &QToolButton::clicked, this, [this] { Guarded([this] { bbZipModeClick(); }); });
    // A folder typed or taken from the history is shown in the tree.
    auto showTyped = [this] {
        Guarded([this] { ShowSourceFolder(edFolder->currentText(), !ZipUnpackCB->isChecked(), false); });
    };
    // Picks a history entry. On the schedule page, a zip path switches to whole-directory mode,
    // because rbSchedClick refuses zip paths.
    connect(edFolder, &QComboBox::activated, this, [this, showTyped] {
        // A path inside an archive has no schedule runs.
        if (pcSource->currentWidget() == tsSched && IsZipPath(edFolder->currentText())) {
            rbDirs->setChecked(true);
            Guarded([this] { rbDirsClick(); });
        } else {
            showTyped();
        }
    });
    // isVisibleTo(tsDir) reads cbSubdirs' visibility relative to its own page, so the group
    // follows it even while that page is not shown.
    connect(edFolder, &QComboBox::editTextChanged, this, [this](const QString& Text) {
        cbSubdirs->setVisible(!IsZipPath(Text));
        gbBakFiles->setVisible(cbSubdirs->isVisibleTo(tsDir));
    });
    // Pressing Enter in the box shows the typed folder, the same as choosing it.
    connect(edFolder->lineEdit(), &QLineEdit::returnPressed, this, showTyped);
    // The three buttons map to modes 0 Ignore, 1 Exclude and 2 Include, the values SetBakMode and
    // BakModeOfControls use.
    connect(rbBakIgnore, &QRadioButton::clicked, this, [this] { SetBakMode(0); });
    connect(rbBakExclude, &QRadioButton::clicked, this, [this] { SetBakMode(1); });
    connect(rbBakUse, &QRadioButton::clicked, this, [this] { SetBakMode(2); });
    connect(bbResetSuffix, &QToolButton::clicked, this,
        [this] { edtBakSuffix->setText(QStringLiteral("bak-#")); });
    connect(bbBakToday, &QToolButton::clicked, this, [this] { dtpBakDate->setDate(QDate::currentDate()); });
    connect(bbToday, &QToolButton::clicked, this, [this] { dtpRest->setDate(QDate::currentDate()); });
    return page;
}

QWidget* TMainForm::CreateZipPage()
{
    auto* page = named(new QWidget, "tsZipArchive");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    paZipTop = named(new QWidget(page), "paZipTop");
    auto* top = new QGridLayout(paZipTop);
    top->setContentsMargins(0, 0, 0, 0);
    auto* modes = new QHBoxLayout;
    modes->addWidget(new QLabel(Tr("Restore from"), paZipTop));
    rbZipFile = named(new QRadioButton(Tr("Single zip archive"), paZipTop), "rbZipFile");
    // A default only; ReadSettings and the command line choose the archive mode.
    rbZipFile->setChecked(true);
    rbZipDir = named(new QRadioButton(Tr("Zip archives per directory"), paZipTop), "rbZipDir");
    modes->addWidget(rbZipFile);
    modes->addWidget(rbZipDir);
    modes->addStretch(1);
    top->addLayout(modes, 0, 0, 1, 4);
    auto* laArchive = new QLabel(Tr("Archive"), paZipTop);
    edZipArchive = named(new QComboBox(paZipTop), "edZipArchive");
    edZipArchive->setEditable(true);
    edZipArchive->setMaxVisibleItems(HistoryItems);
    edZipArchive->setInsertPolicy(QComboBox::NoInsert);
    edZipArchive->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SetComboHistoryCase(edZipArchive, Qt::CaseSensitive);
    laArchive->setBuddy(edZipArchive);
    bbArchive = newToolButton(paZipTop, "bbArchive", SuiteIcon(QStringLiteral("document-open")), QString());
    bbDirMode = newToolButton(
        paZipTop, "bbDirMode", SuiteIcon(QStringLiteral("folder")), Tr("Switch to directory mode"));
    top->addWidget(laArchive, 1, 0);
    top->addWidget(edZipArchive, 1, 1);
    top->addWidget(bbArchive, 1, 2);
    top->addWidget(bbDirMode, 1, 3);
    top->setColumnStretch(1, 1);
    layout->addWidget(paZipTop);

    pnZipCenter = named(new QWidget(page), "pnZipCenter");
    auto* center = new QVBoxLayout(pnZipCenter);
    center->setContentsMargins(0, 0, 0, 0);
    VSplitter = named(new QSplitter(Qt::Horizontal, pnZipCenter), "VSplitter");
    // tvFiles and lvFiles are the zip page's tree and list. The destructor detaches lvFiles'
    // model.
    tvFiles = named(new QTreeWidget(VSplitter), "tvFiles");
    tvFiles->setHeaderHidden(true);
    lvFiles = named(new QTreeView(VSplitter), "lvFiles");
    center->addWidget(VSplitter);
    layout->addWidget(pnZipCenter, 1);

    pnZipBottom = named(new QWidget(page), "pnZipBottom");
    auto* bottom = new QHBoxLayout(pnZipBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bbCollaps = newToolButton(pnZipBottom, "bbCollaps", SuiteIcon(QStringLiteral("collapse-all")), QString());
    bbExpand = newToolButton(pnZipBottom, "bbExpand", SuiteIcon(QStringLiteral("expand-all")), QString());
    btReload = newToolButton(pnZipBottom, "btReload", SuiteIcon(QStringLiteral("view-refresh")), QString());
    btSelAll
        = newToolButton(pnZipBottom, "btSelAll", SuiteIcon(QStringLiteral("edit-select-all")), QString());
    btSelNone
        = newToolButton(pnZipBottom, "btSelNone", SuiteIcon(QStringLiteral("edit-select-none")), QString());
    btZipOpen
        = newToolButton(pnZipBottom, "btZipOpen", SuiteIcon(QStringLiteral("document-open")), QString());
    lbCount = named(new QLabel(pnZipBottom), "lbCount");
    for (QToolButton* b : { bbCollaps, bbExpand, btSelNone, btSelAll, btReload, btZipOpen })
        bottom->addWidget(b);
    bottom->addWidget(lbCount, 1);
    layout->addWidget(pnZipBottom);

    // Accepts only existing files; a typed name without an extension gets .zip.
    OpenDialog = named(new QFileDialog(this), "OpenDialog");
    OpenDialog->setDefaultSuffix(QStringLiteral("zip"));
    OpenDialog->setNameFilters(
        { Tr("Zip archives") + QStringLiteral(" (*.zip)"), Tr("all") + QStringLiteral(" (*)") });
    OpenDialog->setFileMode(QFileDialog::ExistingFile);

    connect(bbDirMode, &QToolButton::clicked, this, [this] { Guarded([this] { bbDirModeClick(); }); });
    return page;
}

QWidget* TMainForm::CreateControlPanel()
{
    auto* panel = named(new QWidget(this), "pnControl");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 4, 0, 0);

    btRestore = named(new QPushButton(Tr("Restore"), panel), "btRestore");
    // imgRestore 0 is the idle picture; btRestoreClick switches to 1 while a run lasts.
    btRestore->setIcon(imgRestore.value(0));
    btRestore->setMinimumHeight(40);
    // Spans both panel rows: the target row and the options row.
    grid->addWidget(btRestore, 0, 0, 2, 1);

    laTarget = named(new QLabel(Tr("Restore to:"), panel), "laTarget");
    cbTarget = named(new QComboBox(panel), "cbTarget");
    cbTarget->setEditable(true);
    cbTarget->setMaxVisibleItems(HistoryItems);
    cbTarget->setInsertPolicy(QComboBox::NoInsert);
    cbTarget->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SetComboHistoryCase(cbTarget, Qt::CaseSensitive);
    laTarget->setBuddy(cbTarget);
    btDest = newToolButton(
        panel, "btDest", SuiteIcon(QStringLiteral("folder-open")), Tr("Select where to restore files"));
    auto* target = new QHBoxLayout;
    target->addWidget(laTarget);
    target->addWidget(cbTarget, 1);
    target->addWidget(btDest);
    grid->addLayout(target, 0, 1);

    auto* options = new QHBoxLayout;
    gbOverwrite = named(new QGroupBox(Tr("Overwrite existing files"), panel), "gbOverwrite");
    auto* ow = new QHBoxLayout(gbOverwrite);
    rbOverwriteAll = named(new QRadioButton(Tr("Always"), gbOverwrite), "rbOverwriteAll");
    rbOverwriteNone = named(new QRadioButton(Tr("Never"), gbOverwrite), "rbOverwriteNone");
    // Never is the starting mode. CurrentOptions maps these three buttons to omAlways, omOlder or
    // omNever.
    rbOverwriteNone->setChecked(true);
    rbOverwriteOlder = named(new QRadioButton(Tr("Only older"), gbOverwrite), "rbOverwriteOlder");
    btnTimeSettings
        = newToolButton(gbOverwrite, "btnTimeSettings", SuiteIcon(QStringLiteral("preferences-system-time")),
            Tr("Settings for file comparison by timestamp"));
    ow->addWidget(rbOverwriteAll);
    ow->addWidget(rbOverwriteNone);
    ow->addWidget(rbOverwriteOlder);
    ow->addWidget(btnTimeSettings);
    options->addWidget(gbOverwrite);
    auto* checks = new QVBoxLayout;
    cbProtected = named(new QCheckBox(Tr("Overwrite write-protected files"), panel), "cbProtected");
    cbResArchive = named(new QCheckBox(Tr("Reset archive bit"), panel), "cbResArchive");
    cbCreationTime = named(new QCheckBox(Tr("Restore creation time"), panel), "cbCreationTime");
    // The box keeps its stored setting, but the kernel offers no call that
    // sets a file's creation time.
    cbCreationTime->setEnabled(false);
    cbCreationTime->setToolTip(Tr("Linux cannot set the creation time of a file"));
    checks->addWidget(cbProtected);
    checks->addWidget(cbResArchive);
    checks->addWidget(cbCreationTime);
    options->addLayout(checks);
    options->addStretch(1);
    grid->addLayout(options, 1, 1);

    auto* buttons = new QHBoxLayout;
    btLog
        = newToolButton(panel, "btLog", SuiteIcon(QStringLiteral("text-x-generic")), Tr("View Restore log"));
    bbHelp = newToolButton(panel, "bbHelp", SuiteIcon(QStringLiteral("help-contents")), Tr("Program help"));
    bbInfo = newToolButton(
        panel, "bbInfo", SuiteIcon(QStringLiteral("help-about")), Tr("Info about the program"));
    bbQuit = newToolButton(
        panel, "bbQuit", SuiteIcon(QStringLiteral("application-exit")), Tr("Quit program and save settings"));
    for (QToolButton* b : { btLog, bbHelp, bbInfo, bbQuit })
        buttons->addWidget(b);
    grid->addLayout(buttons, 0, 2);

    pnStatus = named(new QWidget(panel), "pnStatus");
    auto* status = new QHBoxLayout(pnStatus);
    status->setContentsMargins(0, 0, 0, 0);
    laFile = named(new QLabel(pnStatus), "laFile");
    laFile->setTextFormat(Qt::PlainText);
    laCount = named(new QLabel(pnStatus), "laCount");
    laCount->setTextFormat(Qt::PlainText);
    // Disabled until RestoringChanged enables it for a running restore.
    btPause = newToolButton(pnStatus, "btPause", imgPause.value(0), Tr("Pause"));
    ProgressBar = named(new TNewProgressBar(pnStatus), "ProgressBar");
    ProgressBar->SetBarWidth(50);
    ProgressBar->SetInterval(10);
    ProgressBar->setMinimumWidth(200);
    ProgressBar->setFixedHeight(18);
    status->addWidget(laFile, 1);
    status->addWidget(laCount);
    status->addWidget(btPause);
    status->addWidget(ProgressBar);
    // The status line spans all three columns below the options.
    grid->addWidget(pnStatus, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    connect(btRestore, &QPushButton::clicked, this, [this] { Guarded([this] { btRestoreClick(); }); });
    connect(btPause, &QToolButton::clicked, this, [this] { Guarded([this] { btPauseClick(); }); });
    connect(btnTimeSettings, &QToolButton::clicked, this,
        [this] { Guarded([this] { btnTimeSettingsClick(); }); });
    connect(btDest, &QToolButton::clicked, this, [this] { Guarded([this] { btDestClick(); }); });
    // Quit only closes the window. closeEvent refuses while busy and saves the settings otherwise.
    connect(bbQuit, &QToolButton::clicked, this, &QWidget::close);
    return panel;
}

// ---------------------------------------------------------------- life

void TMainForm::FormCreate()
{
    // The desktop shows it with the program's windows and in its switcher.
    QGuiApplication::setApplicationDisplayName(Tr("Restore Lorvan Safekeep files"));
    SetStaticTextTabStops(this, ScreenReaderActive);
    FDefWidth = DesignWidth;
    FDefHeight = DesignHeight;
    // Fills FAppPath and FUserPath. ShowSourceFolder and ReadRestoreSettings use FUserPath.
    GetDefaultFolders(FAppPath, FUserPath);
    FProgVersName = InitProgramIdentity(
        QStringLiteral("LvRestore"), QStringLiteral(" - Vers. 5.10"), CopyrightText(), 4, 3, FProgVersDate);
    FFileFilter = std::make_unique<TTextFilter>(true, true);
    FLvPath = GetBackupProgramPath();

    // The settings stay beside the program when it runs from a USB drive.
    InitSettingsDir(true);
    // The ini file lies in SettingsDir and takes the program name.
    FIniName = MakeFileName(SettingsDir, PrgName, QStringLiteral("ini"));
    // When ImportAppDataFile returns false, a file of an older version from the app-data folder is
    // imported instead.
    if (!ImportAppDataFile(FIniName))
        ImportOldVersionFile(GetAppDataFolder(), FIniName);
    // Runs before the histories load and before ReadCommandLine, so command-line values override
    // stored ones.
    ReadSettings();

    // Histories; the archive box keeps the text of its setting.
    const QString lastZip = edZipArchive->currentText();
    LoadComboHistory(FIniName, secSource, edFolder, -1, false);
    LoadComboHistory(FIniName, secZipArchives, edZipArchive, -1, false);
    LoadComboHistory(FIniName, secDestination, cbTarget, -1, false);
    edZipArchive->setCurrentText(lastZip);

    PlaceInWorkArea(this);

    // Files restored for opening go into this folder. If it cannot be made, FTempDirMade stays
    // false and Open stays disabled.
    FLvTempDir = GetTempDir() + QStringLiteral("LvRest");
    FTempDirMade = ForceDirectoriesXL(FLvTempDir);
    btOpen->setEnabled(FTempDirMade);
    // The log lies beside the ini file, under the program name. The run writes it and btLogClick
    // shows it.
    FLogName = MakeFileName(QFileInfo(AbsoluteName(FIniName)).path(), PrgName, QStringLiteral("log"));
    FRun->LogName = FLogName;
    // Reset here because ReadCommandLine is the only code that sets them.
    FZipMode = false;
    FUseDarkMode = false;
    ReadCommandLine();

    UpdateCaption();
    // Applies the stored mode to the radio buttons and to the suffix and date fields.
    SetBakMode(FBakMode);
    laFile->clear();
    laCount->clear();
    btPause->setIcon(imgPause.value(0));
    btRestore->setIcon(imgRestore.value(0));
    // Pause only works during a restore; RestoringChanged enables it.
    btPause->setEnabled(false);

    FPrinterSettings
        = std::make_unique<TPrinterSettings>(LoadPrinterSettings(SettingsFile, QStringLiteral("Printer")));
    // The copy buffer size in bytes, 0x400000 (4 MiB) when the file gives none.
    Settings.CopySettings.BufferSize
        = ReadIniInteger(SettingsFile, QStringLiteral("Config"), QStringLiteral("BufferSize"), 0x400000);
    Settings.ViewSettings.DarkMode
        = ReadIniBool(CfgFile, QStringLiteral("Config"), QStringLiteral("DarkMode"), false);
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    // Dark mode from the command line takes precedence. Without it, the stored DarkMode setting
    // leads to ApplyWindowsColorMode; with neither, nothing changes.
    if (FUseDarkMode)
        ApplyDarkMode(true);
    else if (Settings.ViewSettings.DarkMode)
        ApplyWindowsColorMode();

    // The program's dialogs live as long as the form.
    if (!TimeCompareDialog)
        TimeCompareDialog = new TTimeCompareDialog(this);
    if (!DetailInfoDialog)
        DetailInfoDialog = new TDetailInfoDialog(this);
    // The form owns the filter dialog; FormShow loads its state.
    FFilterDialog = new TFilterDialog(this);
}

void TMainForm::ReadSettings()
{
    TRestoreSettings s;
    {
        // The reader lives only in this block; ReadRestoreSettings fills s from it.
        const auto ini = TUnicodeIniFile::CreateForRead(FIniName);
        ReadRestoreSettings(*ini, FUserPath, s);
    }
    // The position applies only when both coordinates were stored.
    if (s.Top && s.Left)
        move(*s.Left, *s.Top);
    // A stored size applies only if it was written at the current pixel density and both sides are
    // positive. For example, a size stored at 96 PPI is dropped when the form now reports 144, and
    // the design size is used.
    if (s.PixelsPerInch && *s.PixelsPerInch == FormPPI(this) && s.Width && s.Height && *s.Width > 0
        && *s.Height > 0)
        resize(*s.Width, *s.Height);
    else
        resize(FDefWidth, FDefHeight);
    // FSplit is kept until ShowZipPage, which needs the real panel width.
    FSplit = s.Split;
    FSource = s.Source;
    FTarget = s.Target;
    FRMode = s.Mode;
    cbProtected->setChecked(s.ReadProtected);
    cbResArchive->setChecked(s.ArchiveBit);
    // s.Unpack is a bit set: upGz, upZip and upCreationTime each tick one box. FormClose rebuilds
    // it the same way.
    GzUnPackCB->setChecked(s.Unpack & upGz);
    ZipUnpackCB->setChecked(s.Unpack & upZip);
    cbCreationTime->setChecked(s.Unpack & upCreationTime);
    cbSubdirs->setChecked(s.SubDirs);
    cbEmptyDirs->setChecked(s.EmptyDirs);
    FDeltaTime = s.Timespan;
    FDstIgnore = s.IgnoreDst;
    // Only stored here; FormCreate later passes it to SetBakMode.
    FBakMode = s.BakCopies;
    edtBakSuffix->setText(s.BakSuffix);
    dtpBakDate->setDate(s.BakDate);
    dtpRest->setDate(s.RestoreDate);
    edDirFilter->setText(s.SubDirMask);
    edDriveId->setText(s.DriveID);
    ApplyFilterSettings(s.FilterMode, s.Filter);
    FZipDirMode = s.ZipDir;
    // The archive mode goes to the form and to the zip view; the form passes the view's ZipDirMode
    // to ChooseZipArchive.
    FZipView->ZipDirMode = s.ZipDir;
    (FZipDirMode ? rbZipDir : rbZipFile)->setChecked(true);
    // Sets the last archive after the radio buttons. FormCreate keeps this text across loading the
    // histories.
    edZipArchive->setCurrentText(s.LastZipArchive);
}

void TMainForm::ApplyFilterSettings(int FilterMode, const std::optional<QString>& Filter)
{
    TTextFilter& f = *FFileFilter;
    f.Reset();
    // The bits under fmModeMask hold the mode, and fmRegular is a separate flag. A mode outside
    // fmOff to fmExclude becomes fmOff.
    const int mode = FilterMode & fmModeMask;
    f.SetMode(mode >= fmOff && mode <= fmExclude ? static_cast<TFilterMode>(mode) : fmOff);
    f.SetRegular(FilterMode & fmRegular);
    // A missing filter, an empty one or "*.*" all become the filter's match-all pattern.
    QString expr = Filter.value_or(f.MatchAll());
    if (expr.isEmpty() || expr == QLatin1String("*.*"))
        expr = f.MatchAll();
    try {
        f.SetFilter(expr);
    } catch (const Exception&) {
        // An invalid stored filter is passed over; the filter lets all through.
    }
    // A file filter stores "*" as "*.*"; either lets every name through.
    if (!f.Regular() && (f.Filter() == QLatin1String("*") || f.Filter() == QLatin1String("*.*")))
        f.SetMode(fmOff);
}

// Overrides stored values with the command line's: the mode, the source, zip mode and dark mode. A
// named archive also selects single-archive mode, and FFileList keeps the names that FormShow
// preselects.
void TMainForm::ReadCommandLine()
{
    const TRestoreCommandLine c = ReadRestoreCommandLine(FParams, CurrentDirName());
    if (c.RMode)
        FRMode = *c.RMode;
    FZipMode = c.ZipMode;
    FUseDarkMode = c.UseDarkMode;
    if (c.ZipArchive) {
        rbZipFile->setChecked(true);
        edZipArchive->setCurrentText(*c.ZipArchive);
    }
    if (c.Source)
        FSource = *c.Source;
    FFileList = c.FileList;
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // FormShow runs only once, on the first show; later show events skip it.
    if (!FShown) {
        FShown = true;
        Guarded([this] { FormShow(); });
    }
}

void TMainForm::FormShow()
{
    // The filter dialog's own state comes from the FileFilter section. ShowFilterInfo then
    // displays the form's filter, which ReadSettings set.
    FFilterDialog->LoadFromIni(FIniName, QStringLiteral("FileFilter"));
    ShowFilterInfo();
    // The stored target enters the history without its trailing delimiter, the same form that
    // btRestoreClick and btDestClick add.
    AddComboHistoryItem(cbTarget, ExcludeTrailingDelimiter(FTarget));
    // The directory dialog is made at its first use, with this section.
    SetShellDirIni(FIniName, QStringLiteral("DirDialog"));

    // A stored schedule mode falls back to whole directory for a zip source, because schedule
    // restores refuse archives.
    switch (FRMode) {
    case rmDirectory:
        rbDirs->setChecked(true);
        break;
    case rmSchedule:
        (IsZipPath(FSource) ? rbDirs : rbSched)->setChecked(true);
        break;
    default:
        rbFiles->setChecked(true);
    }
    // Source mode handlers without showing the folder yet; the tree follows.
    if (rbFiles->isChecked())
        ShowSourcePage(tsFiles);
    else if (rbDirs->isChecked())
        ShowSourcePage(tsDir);
    else
        ShowSourcePage(tsSched);

    // With zip unpacking ticked, the list shows archives as files; with it unticked, the tree
    // shows them as folders.
    fShellTreeView->SetShowZip(!ZipUnpackCB->isChecked());
    fShellListView->SetZipAsFiles(ZipUnpackCB->isChecked());
    fShellTreeView->Refresh(true);
    // FSource is applied only if it is still an existing folder or a zip path; otherwise the tree
    // keeps its own selection.
    if (!FSource.isEmpty() && (IsDirName(FSource) || IsZipPath(FSource)))
        fShellTreeView->SetPath(FSource);
    fShellTreeView->ScrollToSelected();
    // Called directly to fill the folder box and the file list for the tree's path.
    fShellTreeViewClick();

    // Files named on the command line are preselected: each by exactly its
    // name, as "cp" takes it ("Report.txt.gz" is another file).
    QTreeWidgetItem* last = nullptr;
    // The last preselected file becomes current and is scrolled to. NoUpdate keeps the selection
    // that SelectItem made.
    for (int i = 0; i < fShellListView->Count(); ++i) {
        if (FFileList.contains(fShellListView->ItemName(i))) {
            fShellListView->SelectItem(i, true);
            last = fShellListView->topLevelItem(i);
        }
    }
    if (last) {
        fShellListView->setCurrentItem(last, 0, QItemSelectionModel::NoUpdate);
        fShellListView->scrollToItem(last);
    }

    // In zip mode from the command line, the archive in the box is loaded. The chooser opens when
    // the file is missing or does not load.
    if (FZipMode) {
        ShowZipPage();
        const QString archive = edZipArchive->currentText();
        if (!FileExistsXL(archive) || !LoadZipArchives(archive))
            ChooseZipArchive(FZipView->ZipDirMode);
        // Creation time is not offered on the zip page.
        cbCreationTime->setVisible(false);
    } else {
        pcMain->setCurrentWidget(tsDirectories);
        // On the directories page, the creation-time box follows the unpack panel.
        cbCreationTime->setVisible(paUnpack->isVisibleTo(this));
    }
    UpdateCaption();
    AdjustColumns();
    raise();
    activateWindow();
}

// True while any TBusyScope is alive or while the run reports that it is restoring.
bool TMainForm::Busy() const
{
    return FBusy > 0 || FRun->Restoring();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // A running restore is stopped first; closing never cuts it off, nor an
    // open, a load or a scan: the end of the event loop would leave their
    // worker waiting for it, and the temporary folder is emptied here.
    if (Busy()) {
        QApplication::beep();
        Event->ignore();
        return;
    }
    // FormClose saves the settings and empties the temporary folder only once, even if a second
    // close event arrives.
    if (!FClosed) {
        FClosed = true;
        FormClose();
    }
    Event->accept();
}

void TMainForm::FormClose()
{
    TRestoreSettings s;
    s.Top = y();
    s.Left = x();
    s.Height = height();
    s.Width = width();
    s.PixelsPerInch = FormPPI(this);
    // On a zip page that has been shown, the split comes from the list's real width. Otherwise the
    // stored FSplit goes through SplitToWidth and WidthToSplit at a nominal width of 1000.
    s.Split = FZipPageShown ? WidthToSplit(lvFiles->width(), pnZipCenter->width())
                            : WidthToSplit(SplitToWidth(FSplit, 1000), 1000);
    // An empty tree path keeps the source that was read at start.
    s.Source = fShellTreeView->Path().isEmpty() ? FSource : fShellTreeView->Path();
    s.Target = cbTarget->currentText();
    // The radio buttons map to rmFiles, rmDirectory or rmSchedule; FormShow reads the value back.
    s.Mode = rbFiles->isChecked() ? rmFiles : rbDirs->isChecked() ? rmDirectory : rmSchedule;
    s.ReadProtected = cbProtected->isChecked();
    s.ArchiveBit = cbResArchive->isChecked();
    s.Unpack = (GzUnPackCB->isChecked() ? upGz : 0) | (ZipUnpackCB->isChecked() ? upZip : 0)
        | (cbCreationTime->isChecked() ? upCreationTime : 0);
    s.SubDirs = cbSubdirs->isChecked();
    s.EmptyDirs = cbEmptyDirs->isChecked();
    s.Timespan = FDeltaTime;
    s.IgnoreDst = FDstIgnore;
    // Read from the radio buttons, the same value a run gets.
    s.BakCopies = BakModeOfControls();
    s.BakSuffix = edtBakSuffix->text();
    s.BakDate = dtpBakDate->date();
    s.RestoreDate = dtpRest->date();
    s.SubDirMask = edDirFilter->text();
    s.DriveID = edDriveId->text();
    // The mode plus the fmRegular flag; ApplyFilterSettings separates them again with fmModeMask.
    s.FilterMode = FFileFilter->Mode() + (FFileFilter->Regular() ? fmRegular : 0);
    s.Filter = FFileFilter->Filter();
    s.ZipDir = rbZipDir->isChecked();
    s.LastZipArchive = edZipArchive->currentText();
    // Each write has its own handler, so a failed settings write is reported and the histories are
    // still saved.
    try {
        auto ini = TUnicodeIniFile::CreateForWrite(FIniName, false);
        WriteRestoreSettings(*ini, s, ProgVersInfo.InternalName, ProgVersInfo.Version);
        ini->UpdateFile();
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
    }
    try {
        SaveComboHistory(FIniName, secSource, true, edFolder, -1, false);
        SaveComboHistory(FIniName, secZipArchives, true, edZipArchive, -1, false);
        SaveComboHistory(FIniName, secDestination, true, cbTarget, -1, false);
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
    }
    // Files opened from backups go with the program; the folder stays.
    if (!FLvTempDir.isEmpty())
        DeleteDirectory(FLvTempDir, false);
}

void TMainForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // The column widths depend on the list width, so every resize recomputes them.
    AdjustColumns();
}

// Returns true for keys it handles and false to let a key go on. A Ctrl combination with A or N
// counts even with extra modifiers; other Ctrl keys pass.
bool TMainForm::FormKeyDown(QKeyEvent* Event)
{
    if (Event->modifiers() & Qt::ControlModifier) {
        // In a box the user types into, Ctrl+A selects its text.
        if (Event->key() == Qt::Key_A && IsTextInput(focusWidget()))
            return false;
        // Ctrl+A selects and Ctrl+N deselects all files of the current page through
        // SelectAllFiles.
        if (Event->key() == Qt::Key_A) {
            SelectAllFiles(true);
            return true;
        }
        if (Event->key() == Qt::Key_N) {
            SelectAllFiles(false);
            return true;
        }
        return false;
    }
    // F5 reloads what the current page shows: the folder, with a tree reset, or the archive.
    if (Event->key() == Qt::Key_F5 && Event->modifiers() == Qt::NoModifier) {
        if (pcMain->currentWidget() == tsDirectories)
            ShowSourceFolder(edFolder->currentText(), !ZipUnpackCB->isChecked(), true);
        else
            LoadZipArchives(edZipArchive->currentText());
        return true;
    }
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        bbHelpClick();
        return true;
    }
    // F11 shows the focused control's hint in a message. The hint is its tooltip or, failing that,
    // the text of a label whose buddy it is; if several such labels exist, the last one found
    // counts.
    if (Event->key() == Qt::Key_F11 && Event->modifiers() == Qt::NoModifier) {
        QWidget* w = focusWidget();
        // The zip tree and list tell the mark of their current item.
        if (w == tvFiles || w == lvFiles)
            return false;
        QString hint = w ? w->toolTip() : QString();
        if (hint.isEmpty() && w)
            for (QLabel* l : findChildren<QLabel*>())
                if (l->buddy() == w)
                    hint = l->text();
        if (!hint.isEmpty())
            MessageDialog(hint, mdtCustom);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- shared methods

void TMainForm::UpdateCaption()
{
    // The title names the current page; BitnessText and ProgramVersionText in parentheses follow
    // it.
    const QString title = pcMain->currentWidget() == tsZipArchive ? Tr("Restore files from zip archive")
                                                                  : Tr("Restore files from backup");
    setWindowTitle(title + BitnessText() + QStringLiteral(" (")
        + ProgramVersionText(3, QStringLiteral("0.0.0.0")) + u')');
}

void TMainForm::AdjustColumns()
{
    if (pcMain->currentWidget() == tsDirectories) {
        // The file list shares out its viewport width less 48 pixels; the other three values go to
        // SetColWidths as they stand.
        fShellListView->SetColWidths(fShellListView->viewport()->width() - 48, 12, 15, 17);
    } else {
        // The date column holds the locale's short date and long time whole.
        QStringList dates;
        for (const QDateTime& t : SampleDateTimes())
            dates << PreviewTimeText(t);
        // The zip list follows the same column rule as the preview dialog: the date column is at
        // least 120 scaled pixels or the widest sample date text.
        const int c1 = std::max(ScaleToForm(120, this), TextColumnWidth(lvFiles, dates));
        const int c2 = ScaleToForm(70, this);
        lvFiles->setColumnWidth(1, c1);
        lvFiles->setColumnWidth(2, c2);
        // At scale 1, a 700-pixel list with a 140-pixel date column leaves 700 - 140 - 70 - 25 =
        // 465 for names, and never less than 50.
        lvFiles->setColumnWidth(0, std::max(lvFiles->width() - c1 - c2 - ScaleToForm(25, this), 50));
    }
}

// On the directories page, only a visible file list (the files page) changes. On the zip page, the
// zip view does the work.
void TMainForm::SelectAllFiles(bool Select)
{
    if (pcMain->currentWidget() == tsDirectories) {
        if (fShellListView->isVisible())
            fShellListView->SelectAll(Select);
    } else {
        FZipView->SelectAllZipFiles(Select);
    }
}

bool TMainForm::LoadZipArchives(const QString& FileName)
{
    return FZipView->LoadZipArchives(FileName);
}

void TMainForm::ChooseZipArchive(bool ARootMode)
{
    FZipView->ChooseZipArchive(ARootMode);
}

// Points the tree, the folder box and the file list at Path, and tells the run which source is now
// listed. ShowZip decides whether the tree offers archives as folders; the list shows archives as
// files exactly when the tree does not.
void TMainForm::ShowSourceFolder(const QString& Path, bool ShowZip, bool Reset)
{
    const bool known = IsDirName(Path) || IsZipPath(Path);
    // A path that is neither an existing folder nor a zip path forces a tree refresh.
    Reset = Reset || !known;
    fShellTreeView->SetShowZip(ShowZip);
    fShellTreeView->Refresh(Reset);
    // A zip path is used as given; a folder path goes through NearestExistingDir with FUserPath.
    const QString path = IsZipPath(Path) ? Path : NearestExistingDir(Path, FUserPath);
    fShellTreeView->SetPath(ExcludeTrailingDelimiter(path));
    fShellTreeView->ScrollToSelected();
    // The box takes the tree's path back, so the box and the tree show the same folder.
    edFolder->setCurrentText(fShellTreeView->Path());
    fShellListView->SetZipAsFiles(!ShowZip);
    fShellListView->SetFolder(fShellTreeView->Path());
    // A run restores from the folder (or archive) listed, or from nothing.
    FRun->NoteSourceSeen(fShellTreeView->Path());
}

// Mode 0 is Ignore, 1 Exclude and 2 Include. The suffix is enabled from mode 1 on, the date only
// for mode 2. setChecked emits no clicked signal, so the radio handlers that call this are not
// re-entered.
void TMainForm::SetBakMode(int Mode)
{
    FBakMode = Mode;
    (Mode == 1 ? rbBakExclude : Mode == 2 ? rbBakUse : rbBakIgnore)->setChecked(true);
    edtBakSuffix->setEnabled(Mode > 0);
    dtpBakDate->setEnabled(Mode == 2);
    bbBakToday->setEnabled(Mode == 2);
}

// Reads the radio buttons rather than FBakMode, so runs and saved settings use what is shown.
int TMainForm::BakModeOfControls() const
{
    return rbBakExclude->isChecked() ? 1 : rbBakUse->isChecked() ? 2 : 0;
}

// The whole-directory and schedule boxes show the same filter text; a filter that is off shows All
// files.
void TMainForm::ShowFilterInfo()
{
    const TTextFilter& f = *FFileFilter;
    QString text;
    if (f.Mode() == fmInclude)
        text = TryFormat(Tr("only %s"), { f.Filter() });
    else if (f.Mode() == fmExclude)
        text = TryFormat(Tr("all except %s"), { f.Filter() });
    else
        text = Tr("All files");
    edSFileFilter->setText(text);
    edDFileFilter->setText(text);
    lbSRegular->setVisible(f.Regular());
    lbDRegular->setVisible(f.Regular());
}

// ---------------------------------------------------------------- handlers

void TMainForm::ShowSourcePage(QWidget* Page)
{
    // Shows the page with its own controls: Open and the selection buttons only for selected
    // files. The unpack options always show for schedule and otherwise only for a source that is
    // not a zip path.
    pcSource->setCurrentWidget(Page);
    const bool files = Page == tsFiles;
    btOpen->setVisible(files);
    btAllFiles->setVisible(files);
    btNoFiles->setVisible(files);
    const bool unpack = Page == tsSched || !IsZipPath(edFolder->currentText());
    paUnpack->setVisible(unpack);
    cbCreationTime->setVisible(unpack);
}

void TMainForm::fShellTreeViewClick()
{
    const QString path = fShellTreeView->Path();
    // An empty tree path, with nothing selected, changes nothing.
    if (path.isEmpty())
        return;
    edFolder->setCurrentText(path);
    const bool unpack = !IsZipPath(path);
    paUnpack->setVisible(unpack);
    // gz/gze unpacking is set on each folder click: ticked when the folder holds files of those
    // types, unticked otherwise. This replaces the user's earlier tick.
    GzUnPackCB->setChecked(unpack
        && (FileTypeExists(path, QStringLiteral("gz")) || FileTypeExists(path, QStringLiteral("gze"))));
    cbCreationTime->setVisible(unpack);
    const bool files = pcSource->currentWidget() == tsFiles;
    btOpen->setVisible(files);
    btAllFiles->setVisible(files);
    btNoFiles->setVisible(files);
    // The list shows archives as files whenever the tree does not show them as folders.
    fShellListView->SetZipAsFiles(!fShellTreeView->ShowZip());
    fShellListView->SetFolder(path);
    FRun->NoteSourceSeen(path);
}

void TMainForm::rbFilesClick()
{
    // In files mode, the tree shows archives as folders unless zip unpacking is ticked.
    ShowSourcePage(tsFiles);
    ShowSourceFolder(edFolder->currentText(), !ZipUnpackCB->isChecked(), false);
}

void TMainForm::rbDirsClick()
{
    ShowSourcePage(tsDir);
    // In whole-directory mode, the tree always shows archives as folders, so an archive or a path
    // inside one can be picked; PreviewDirectory handles both.
    ShowSourceFolder(edFolder->currentText(), true, false);
}

void TMainForm::rbSchedClick()
{
    // Schedule mode refuses a zip path and falls back to whole directory; otherwise the tree hides
    // archives.
    if (IsZipPath(edFolder->currentText())) {
        ErrorDialog(Tr("Zip archives are not supported to restore files from schedule!"));
        rbDirs->setChecked(true);
        rbDirsClick();
        return;
    }
    ShowSourcePage(tsSched);
    ShowSourceFolder(edFolder->currentText(), false, false);
}

void TMainForm::ZipUnpackCBClick()
{
    // Only the files page shows archives according to this box; the other modes set it themselves.
    if (pcSource->currentWidget() == tsFiles)
        ShowSourceFolder(edFolder->currentText(), !ZipUnpackCB->isChecked(), false);
}

void TMainForm::bbDirModeClick()
{
    pcMain->setCurrentWidget(tsDirectories);
    UpdateCaption();
    AdjustColumns();
    // The creation-time box reappears with the unpack panel after the zip page hid it.
    cbCreationTime->setVisible(paUnpack->isVisibleTo(this));
}

void TMainForm::bbZipModeClick()
{
    ShowZipPage();
    UpdateCaption();
    AdjustColumns();
    // The archive of the zip page is loaded, or chosen when there is none.
    const QString archive = edZipArchive->currentText();
    // In single-archive mode with no existing file, the chooser opens at once. Otherwise the
    // archive is loaded, and the chooser opens when loading fails.
    if (rbZipFile->isChecked() && !FileExistsXL(archive))
        ChooseZipArchive(FZipView->ZipDirMode);
    else if (!LoadZipArchives(archive))
        ChooseZipArchive(FZipView->ZipDirMode);
    cbCreationTime->setVisible(false);
}

void TMainForm::ShowZipPage()
{
    pcMain->setCurrentWidget(tsZipArchive);
    // The split is laid out only once, on first showing. layout()->activate() first gives the
    // panel its real width.
    if (FZipPageShown)
        return;
    // The stored width of the list needs the panel's real width.
    FZipPageShown = true;
    tsZipArchive->layout()->activate();
    const int w = pnZipCenter->width();
    const int list = SplitToWidth(FSplit, w);
    // An 800-pixel panel, a stored split giving a 300-pixel list and a 5-pixel handle leave 800 -
    // 300 - 5 = 495 for the tree.
    VSplitter->setSizes({ w - list - VSplitter->handleWidth(), list });
}

void TMainForm::btPauseClick()
{
    // Toggles the run's pause; the picture and the hint then offer the opposite action.
    const bool paused = !FRun->Paused();
    FRun->SetPaused(paused);
    btPause->setIcon(imgPause.value(paused ? 1 : 0));
    btPause->setToolTip(paused ? Tr("Continue") : Tr("Pause"));
}

void TMainForm::btDestClick()
{
    QString target = cbTarget->currentText();
    // A cancelled dialog leaves the box unchanged. A chosen folder goes into the box and the
    // history without its trailing delimiter.
    if (!ShowShellDirDialog(Tr("Select destination directory"), true, true, false, QString(), target))
        return;
    cbTarget->setCurrentText(ExcludeTrailingDelimiter(target));
    AddComboHistoryItem(cbTarget, ExcludeTrailingDelimiter(target));
}

void TMainForm::btnTimeSettingsClick()
{
    // The dialog is made here if the global is unset; it receives FDeltaTime and FDstIgnore.
    if (!TimeCompareDialog)
        TimeCompareDialog = new TTimeCompareDialog(this);
    TimeCompareDialog->Execute(TopRightPos(btnTimeSettings), FDeltaTime, FDstIgnore);
}

// Collects the unpack, overwrite and time-comparison options from the controls, for a run, a
// preview or an open.
TRestoreOptions TMainForm::CurrentOptions() const
{
    TRestoreOptions o;
    o.GzUnpack = GzUnPackCB->isChecked();
    o.ZipUnpack = ZipUnpackCB->isChecked();
    // A disabled creation-time box counts as unticked, whatever it holds.
    o.CreationTime = cbCreationTime->isEnabled() && cbCreationTime->isChecked();
    o.ResetArchive = cbResArchive->isChecked();
    o.OverwriteProtected = cbProtected->isChecked();
    // Always maps to omAlways and Only older to omOlder; anything else is omNever.
    o.Overwrite = rbOverwriteAll->isChecked() ? omAlways : rbOverwriteOlder->isChecked() ? omOlder : omNever;
    o.DeltaTime = FDeltaTime;
    o.DstIgnore = FDstIgnore;
    return o;
}

void TMainForm::btRestoreClick()
{
    // The same button starts and stops. During a restore, a click asks the run to stop and resets
    // the buttons.
    if (FRun->Restoring()) {
        FRun->RequestStop();
        FinishRun();
        return;
    }
    // A stopped run still waiting for its worker, an open, a load or a scan:
    // a run started inside it would replace its worker.
    if (FBusy > 0) {
        QApplication::beep();
        return;
    }
    // Busy for the whole run, so opens, previews and closing are refused until it ends.
    TBusyScope busy(*this);
    FRun->StartLog();
    btRestore->setText(Tr("Stop"));
    btRestore->setIcon(imgRestore.value(1));
    // SetTarget fills FRun->Target from the box, and the history takes that value.
    FRun->SetTarget(cbTarget->currentText());
    // One history entry per folder: without the trailing delimiter.
    AddComboHistoryItem(cbTarget, ExcludeTrailingDelimiter(FRun->Target));
    FRun->Options = CurrentOptions();
    try {
        // The current page decides the kind of run. Its mode-switch button stays disabled until
        // FinishRun.
        if (pcMain->currentWidget() == tsDirectories) {
            AddComboHistoryItem(edFolder, edFolder->currentText());
            bbZipMode->setEnabled(false);
            if (rbFiles->isChecked())
                RestoreSelectedFiles();
            else if (rbDirs->isChecked())
                RestoreDirectory();
            else
                RestoreFromSchedule(false);
        } else {
            AddComboHistoryItem(edZipArchive, edZipArchive->currentText());
            bbDirMode->setEnabled(false);
            FZipView->RestoreFromArchives();
            btPause->setEnabled(false);
        }
    } catch (...) {
        // Buttons and status are reset even when a run throws; the exception then goes on to the
        // guard.
        FinishRun();
        throw;
    }
    FinishRun();
}

void TMainForm::RestoreSelectedFiles()
{
    // Passes the box text, the tree path and the list's selected paths to the run. Pause is
    // disabled once it returns.
    FRun->RestoreSelectedFiles(
        edFolder->currentText(), fShellTreeView->Path(), fShellListView->SelectedPaths());
    btPause->setEnabled(false);
}

void TMainForm::RestoreDirectory()
{
    // The security-copy and subfolder options come from the controls as shown.
    TDirRestoreOptions o;
    o.BakMode = BakModeOfControls();
    o.BakSuffix = edtBakSuffix->text();
    o.BakDate = dtpBakDate->date();
    o.SubDirs = cbSubdirs->isChecked();
    o.EmptyDirs = cbEmptyDirs->isChecked();
    TDirRestore(*FRun, o, FFileFilter.get()).RestoreDirectory(edFolder->currentText());
    btPause->setEnabled(false);
}

void TMainForm::FinishRun()
{
    // Saves the log, resets the button and the status line, and marks the run as no longer
    // restoring last.
    FRun->SaveLog();
    btRestore->setText(Tr("Restore"));
    btRestore->setIcon(imgRestore.value(0));
    // The run's last count stays.
    ShowFileName(QString());
    ShowPosition(0);
    // Draws at once rather than waiting for the timer.
    DrawStatus();
    bbZipMode->setEnabled(true);
    bbDirMode->setEnabled(true);
    FRun->SetRestoring(false);
}

// ---------------------------------------------------------------- host

QPoint TMainForm::MessagePos() const
{
    // Below the zip list on the zip page; laUncompress is not shown there.
    return BottomLeftPos(
        pcMain->currentWidget() == tsZipArchive ? static_cast<QWidget*>(lvFiles) : laUncompress);
}

bool TMainForm::Confirm(const QString& Question)
{
    // Each host call draws the pending status first, so the window is current while a modal dialog
    // waits.
    DrawStatus();
    return ConfirmDialogPos(MessagePos(), Question, mbYes, dmActiveForm);
}

void TMainForm::ShowError(const QString& Text)
{
    DrawStatus();
    ErrorDialog(Text);
}

void TMainForm::ShowInfo(const QString& Text)
{
    DrawStatus();
    InfoDialogPos(MessagePos(), Text, dmActiveForm);
}

void TMainForm::ShowDetails(const QString& Info, const QStringList& Details)
{
    DrawStatus();
    ShowDetailInfo(MessagePos(), windowTitle(), Info, iiError, Details);
}

bool TMainForm::AskPassword(const QString& Prompt, QString& Pwd)
{
    DrawStatus();
    return InputPassword(windowTitle(), Prompt, false, Pwd) == mrOk;
}

TPasswordAnswer TMainForm::AskPasswordOrSkip(const QString& Prompt, QString& Pwd)
{
    DrawStatus();
    // mrOk means Ok and mrYes means skip; anything else, closing included, is Cancel.
    switch (InputPassword(windowTitle(), Prompt, true, Pwd)) {
    case mrOk:
        return paOk;
    case mrYes:
        return paSkip;
    default:
        return paCancel;
    }
}

void TMainForm::RestoringChanged(bool Restoring)
{
    DrawStatus();
    // A new run state always starts unpaused. Open is unavailable during a restore and when there
    // is no temporary folder.
    btPause->setIcon(imgPause.value(0));
    btPause->setToolTip(Tr("Pause"));
    btPause->setEnabled(Restoring);
    btOpen->setEnabled(!Restoring && FTempDirMade);
}

void TMainForm::ShowFileName(const QString& Name)
{
    // Stores the value and marks its part; StatusChanged decides when to draw.
    FStatusName = Name;
    FStatusPending |= spName;
    StatusChanged();
}

void TMainForm::ShowCount(const QString& Text)
{
    FStatusCount = Text;
    FStatusPending |= spCount;
    StatusChanged();
}

void TMainForm::ShowPosition(int Percent)
{
    FStatusPosition = Percent;
    FStatusPending |= spPosition;
    StatusChanged();
}

void TMainForm::StatusChanged()
{
    // Draws at once when nothing has been drawn yet or 40 ms have passed since the last draw;
    // otherwise starts the timer if it is not running. Example: a change 10 ms after a draw starts
    // the timer, and the draw follows 40 ms later, 50 ms after the previous one. Changes in
    // between only set bits.
    if (!FStatusDrawn.isValid() || FStatusDrawn.elapsed() >= StatusInterval)
        DrawStatus();
    else if (!FStatusTimer->isActive())
        FStatusTimer->start();
}

void TMainForm::DrawStatus()
{
    FStatusTimer->stop();
    // Takes the pending bits and clears them. With none pending, it returns without restarting
    // FStatusDrawn.
    const unsigned pending = std::exchange(FStatusPending, 0u);
    if (pending == 0)
        return;
    // The name is shortened to fit the progress bar's width, at least 100 pixels, measured in the
    // file list's font.
    if (pending & spName)
        laFile->setText(FStatusName.isEmpty() ? QString()
                                              : MinimizeName(FStatusName, fShellListView->fontMetrics(),
                                                  std::max(ProgressBar->width(), 100)));
    if (pending & spCount)
        laCount->setText(FStatusCount);
    if (pending & spPosition)
        ProgressBar->SetPosition(FStatusPosition);
    FStatusDrawn.start();
}

void TMainForm::ProcessMessages()
{
    // Handles pending events when the run asks for it between steps.
    QApplication::processEvents();
}

// ---------------------------------------------------------------- commands

void TMainForm::CreateCommands()
{
    connect(btOpen, &QToolButton::clicked, this, [this] { Guarded([this] { btOpenClick(); }); });
    // Opening an item in the file list does the same as the Open button.
    connect(
        fShellListView, &TShellListView::ItemOpened, this, [this] { Guarded([this] { btOpenClick(); }); });
    connect(btOptions, &QToolButton::clicked, this, [this] { Guarded([this] { btOptionsClick(); }); });
    connect(bbInfo, &QToolButton::clicked, this, [this] { Guarded([this] { btInfoClick(); }); });
    connect(btLog, &QToolButton::clicked, this, [this] { Guarded([this] { btLogClick(); }); });
    connect(bbHelp, &QToolButton::clicked, this, [this] { Guarded([this] { bbHelpClick(); }); });
    connect(bbDFilter, &QPushButton::clicked, this, [this] { Guarded([this] { bbFilterClick(); }); });
    connect(bbSFilter, &QPushButton::clicked, this, [this] { Guarded([this] { bbFilterClick(); }); });
    connect(bbPreviewDir, &QPushButton::clicked, this, [this] { Guarded([this] { bbPreviewDirClick(); }); });
    connect(
        bbPreviewSched, &QPushButton::clicked, this, [this] { Guarded([this] { bbPreviewSchedClick(); }); });
    // The preview dialog is made only once, with this form as parent.
    if (!ShowFilePreview)
        ShowFilePreview = new TShowFilePreview(this);
}

void TMainForm::btOpenClick()
{
    // A run in progress, or an open that is still restoring, leaves it.
    if (!btOpen->isEnabled() || Busy())
        return;
    QString path;
    // Uses the current item when it is selected, otherwise the first selected path; with nothing
    // selected there is nothing to open.
    const int current = fShellListView->indexOfTopLevelItem(fShellListView->currentItem());
    if (current >= 0 && fShellListView->IsItemSelected(current))
        path = fShellListView->ItemPath(current);
    else if (fShellListView->SelectedCount() > 0)
        path = fShellListView->SelectedPaths().constFirst();
    if (path.isEmpty())
        return;

    // Only the unpack options count: the file goes to the temporary folder,
    // never to the destination.
    FRun->Options = CurrentOptions();
    QString restored;
    int count = 0;
    int result = 0;
    // Busy while restoring for opening. Open is disabled meanwhile and re-enabled on both the
    // normal and the exception path.
    TBusyScope busy(*this);
    btOpen->setEnabled(false);
    try {
        result = TMainCommands::RestoreForOpening(*FRun, path, FLvTempDir, restored, count);
    } catch (...) {
        btOpen->setEnabled(!FRun->Restoring() && FTempDirMade);
        throw;
    }
    btOpen->setEnabled(!FRun->Restoring() && FTempDirMade);
    ShowPosition(0);
    DrawStatus();

    // orNoSingleFile reports the archive's file count, and 0 opens the restored file on the
    // desktop. A positive code shows its error text; negative results such as orEntryMissing show
    // nothing here.
    if (result == orNoSingleFile) {
        InfoDialog(path + QStringLiteral(": ")
            + PluralText(Tr("No files"), Tr("1 file"), Tr("%u files"), count, true));
    } else if (result == 0) {
        if (!FileExistsXL(restored))
            ErrorDialog(TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { restored }));
        else if (!DesktopLauncher::Current().Open(restored))
            ErrorDialog(Tr("File name association not found or invalid!"));
    } else if (result > 0) {
        ErrorDialog(GetFileErrorText(result));
    }
}

void TMainForm::btOptionsClick()
{
    // No is the default. Yes registers the association, No removes it, and any other answer does
    // neither.
    const TModalResult answer = ConfirmYesNoDialogPos(BottomLeftPos(btOptions),
        Tr("Associate this program with the gz, gze and enc file extensions\r\nto open packed "
           "and encrypted files created by Lorvan Safekeep by double-click?"),
        mbNo, dmActiveForm);
    if (answer != mrYes && answer != mrNo)
        return;
    const MimeAssoc::TFileAssociation a = TMainCommands::Association(QCoreApplication::applicationFilePath());
    QStringList errors;
    if (answer == mrYes)
        MimeAssoc::Register(a, errors);
    else
        MimeAssoc::Unregister(a, errors);
    // Register and Unregister collect their errors and go on; all errors are shown together.
    if (!errors.isEmpty())
        ErrorDialog(Tr("The file association could not be changed completely:") + QStringLiteral("\r\n")
            + errors.join(QStringLiteral("\r\n")));
}

void TMainForm::btInfoClick()
{
    InfoDialogPos(TopLeftPosOfs(bbInfo, QPoint(30, 0)), AboutText(FLvPath, FProgVersDate, 3), dmActiveForm);
}

void TMainForm::btLogClick()
{
    if (!NameExists(FLogName)) {
        // Every restore writes it: before the first one there is none, which
        // is no error.
        InfoDialogPos(TopLeftPos(btLog),
            TryFormat(Tr("There is no log yet.\r\nThe next restore writes it to:\r\n%s"), { FLogName }),
            dmActiveForm);
        return;
    }
    ShowTextViewer(windowTitle(), FLogName, Tr("Previous section"), Tr("Next section"),
        QStringLiteral("LvRestore"), Tr("Previous error"), Tr("Next error"), QStringLiteral("  *** "),
        TryFormat(Tr("Log files|*.%s|all|*.*"), { QStringLiteral("log") }), DefaultDialogPos, 0, stShow,
        { sbOpen, sbPrint, sbSearch, sbSection, sbError, sbCodepage }, *FPrinterSettings, 0);
}

void TMainForm::bbHelpClick()
{
    // The help anchor follows the current page.
    ShowHelp(pcMain->currentWidget() == tsZipArchive ? QStringLiteral("lv-restore.html#zip")
                                                     : QStringLiteral("lv-restore.html#lvrest"));
}

void TMainForm::bbFilterClick()
{
    // The filter text boxes change only when the dialog is confirmed.
    if (FFilterDialog->Execute(
            DefaultDialogPos, Tr("Filter for filenames"), Tr("Restore files"), true, true, *FFileFilter))
        ShowFilterInfo();
}

void TMainForm::bbPreviewDirClick()
{
    // The preview shares the run's options and password.
    if (Busy()) {
        QApplication::beep();
        return;
    }
    TBusyScope busy(*this);
    PreviewDirectory();
}

void TMainForm::bbPreviewSchedClick()
{
    // Refused while busy, like the directory preview. A scan with Preview set only shows the
    // files.
    if (Busy()) {
        QApplication::beep();
        return;
    }
    TBusyScope busy(*this);
    RestoreFromSchedule(true);
}

// Scans a folder, or a path inside an archive, with the current filter and security-copy rules,
// and shows the result in the preview dialog. Nothing is restored.
void TMainForm::PreviewDirectory()
{
    const QString path = edFolder->currentText();
    QString archive = path;
    QString inner;
    // For a path into an archive, SplitZipPath leaves the archive file in archive and the rest in
    // inner.
    const bool inZip = SplitZipPath(archive, inner);
    if (inZip ? !FileExistsXL(archive) : !DirectoryExistsXL(path)) {
        ErrorDialog(inZip ? TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { archive })
                          : TryFormat(Tr("Directory \"%s\" not found!"), { path }));
        return;
    }
    // The names the files restore to follow the unpack options.
    FRun->Options = CurrentOptions();
    const int mode = BakModeOfControls();
    // The status window lives until the method returns and is hidden before any dialog.
    TStatusWindow status(this);
    status.ShowStatus(DefaultDialogPos, Tr("Scanning directories"), QString(), true, 10);
    TStatusWindowScan scan(status);
    TDirPreview preview(*FRun, FFileFilter.get(), TBakRules(mode, edtBakSuffix->text(), dtpBakDate->date()),
        cbSubdirs->isChecked(), scan);
    try {
        if (inZip)
            preview.PreviewZip(archive, inner);
        else
            preview.PreviewFolder(path, QString());
    } catch (const Exception& e) {
        // A failed scan ends with its message and no preview.
        status.hide();
        ErrorDialog(e.Message());
        return;
    }
    QString hint = PreviewCountText(preview.FileCount, preview.TotalSize);
    // In Include mode, the hint also shows the date that the versions are chosen against.
    if (mode == bmInclude)
        hint += QStringLiteral(" (") + QChar(0x2264) + u' ' + LocaleDateText(dtpBakDate->date()) + u')';
    status.hide();
    // Without Restore empty subdirectories, the preview starts with only non-empty folders.
    ShowFilePreview->Execute(Tr("Files selected for restore"), path, hint,
        cbEmptyDirs->isChecked() ? TPreviewOptions() : TPreviewOptions { poNotEmpty }, preview.Lines);
}

// Scans the source with the schedule options, then shows the candidates (Preview) or restores them
// after confirmation. The stored password is cleared at every end except a stopped scan and a
// declined target.
void TMainForm::RestoreFromSchedule(bool Preview)
{
    const QString source = edFolder->currentText();
    TStatusWindow status(this);
    TStatusWindowScan scan(status);
    TSchedOptions options;
    options.DirFilter = edDirFilter->text();
    options.DriveId = edDriveId->text();
    options.RestoreDate = dtpRest->date();
    FRun->Options = CurrentOptions();
    TSchedRestore sched(*FRun, options, FFileFilter.get(), scan);
    if (IsZipPath(source)) {
        ErrorDialog(Tr("Zip archives are not supported to restore files from schedule!"));
        sched.ClearPassword();
        return;
    }
    if (!DirectoryExistsXL(source)) {
        ErrorDialog(TryFormat(Tr("Directory \"%s\" not found!"), { source }));
        sched.ClearPassword();
        return;
    }

    // Restore is disabled during the scan and re-enabled on both the normal and the exception
    // path.
    btRestore->setEnabled(false);
    status.ShowStatus(DefaultDialogPos, Tr("Scanning directories"), QString(), true, 10);
    // Errors of an earlier run are dropped before scanning.
    FRun->ErrorList.clear();
    DrawStatus();
    laFile->setText(Tr("Searching for files"));
    // The bar takes its continuous style for the scan and returns to normal on both paths.
    ProgressBar->SetStyle(npsContinuous);
    btPause->setEnabled(false);
    bool completed = false;
    try {
        completed = sched.Scan(source);
    } catch (...) {
        ProgressBar->SetStyle(npsNormal);
        btRestore->setEnabled(true);
        throw;
    }
    ProgressBar->SetStyle(npsNormal);
    status.hide();
    btRestore->setEnabled(true);
    laFile->clear();
    // A stopped scan ends here; the stored password stays.
    if (!completed)
        return;

    const int count = sched.Candidates().Count();
    // The destination is opened (or made) once, and held for the run.
    bool declined = false;
    // Only a real restore with candidates checks the target. Declining keeps the password; any
    // other failure clears it.
    if (!Preview && count > 0 && !FRun->ConfirmTarget(true, nullptr, &declined)) {
        if (!declined)
            sched.ClearPassword();
        return;
    }
    if (count == 0) {
        ErrorDialog(Tr("No matching files for Restore found!"));
    } else if (Preview) {
        // The lines are a local copy that lives through the modal preview, as Execute requires.
        const TPreviewLines lines = sched.PreviewLines();
        ShowFilePreview->Execute(Tr("Files selected for restore"), SetDirName(source),
            PreviewCountText(count, sched.TotalSize()), TPreviewOptions(), lines);
    } else if (Confirm(Tr("Restore files") + QStringLiteral("\r\n")
                   + TryFormat(Tr("%s found - start restore?"),
                       { PluralText(Tr("No files"), Tr("1 file"), Tr("%u files"), count, true) }))) {
        sched.RestoreCandidates();
    }
    sched.ClearPassword();
}
