/*
 * Is the window host of TDeviceCore: it builds the controls, makes itself the core's host (giving
 * the previous host back when it is destroyed) and, on the first show, starts a one-second timer
 * whose handler runs the core's start work once. Values pass between widgets and core in two
 * directions: ShowSettings and the Show* methods copy the core's values into the controls, and
 * ReadControls copies the controls back before the core saves, runs or closes. A counter of busy
 * scopes (TBusy, RunStateChanged) locks the controls that start, load, save or close while a
 * device is read, a task opened or a run goes, and unlocks them only when the outermost scope
 * ends. The folder tree is built level by level through placeholder children, and FSelOrder keeps
 * the order in which folders were selected, which becomes the core's SelectedFolders. The file
 * list sorts by FSortState through NextSortState and the TFileItem comparison.
 */
#include "DeviceMain.h"

#include "AccessKeys.h"
#include "DeviceFormUtils.h"
#include "DeviceSettings.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "FilterDlg.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "NumberEd.h"
#include "NumberUtils.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "PlaceHolders.h"
#include "SelectFromListDlg.h"
#include "ShellDirDlg.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "WinShell.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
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
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

using namespace PortableDevices;

namespace {

// The window's starting size, used before a saved position is applied.
constexpr int DesignWidth = 900;
constexpr int DesignHeight = 700;
// The data role of tree nodes and file items: the object's content index.
constexpr int IndexRole = Qt::UserRole;
// A placeholder node, which lets a folder show its expand button before its
// subfolders are read.
constexpr int NoObject = -1;

// The buddy gives the control its access key and lets FocusedHint use the label's text for a
// control without a tooltip.
QLabel* caption(QWidget* Parent, const QString& Text, QWidget* Buddy)
{
    auto* l = new QLabel(Text, Parent);
    l->setBuddy(Buddy);
    return l;
}

// The file list's pictures by ContentTypeImage (3 to 17).
QIcon contentIcon(int Image)
{
    // One name for each image from 3 to 17, in ContentTypeImage's order: image 8 (ctImage) is
    // names[5], "image-x-generic".
    static const char* const names[] = { "x-office-document", "mail-message", "text-x-generic",
        "application-certificate", "x-office-address-book", "image-x-generic", "audio-x-generic",
        "video-x-generic", "video-television", "audio-x-mpegurl", "mail-message", "application-x-executable",
        "text-x-generic", "x-office-calendar", "applications-multimedia" };
    // Covers -1, the image of a type without a picture, which gets an empty icon.
    if (Image < 3 || Image > 17)
        return QIcon();
    return QIcon::fromTheme(QLatin1String(names[Image - 3]));
}

// Items of the file list order themselves by the column the list sorts by.
class TFileItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& Other) const override
    {
        // An item outside a tree compares by name; Qt builds a descending order from this same
        // ascending comparison.
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        return CompareFileColumns(c, text(c), Other.text(c)) < 0;
    }
};

// The hourglass while the object lives.
class TWaitCursor {
public:
    // The override cursor is given back in the destructor, so an early return or an exception
    // cannot leave the hourglass on.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Updates of Widget suspended while the object lives.
class TNoUpdates {
public:
    explicit TNoUpdates(QWidget* Widget)
        : FWidget(Widget)
    {
        // Painting comes back in the destructor, also when the work in between raises.
        FWidget->setUpdatesEnabled(false);
    }
    ~TNoUpdates() { FWidget->setUpdatesEnabled(true); }
    TNoUpdates(const TNoUpdates&) = delete;
    TNoUpdates& operator=(const TNoUpdates&) = delete;

private:
    QWidget* FWidget;
};

double dayFraction(const QTime& T)
{
    // Example: 18:00 is 64,800,000 ms, so 64,800,000 / 86,400,000 = 0.75.
    return T.msecsSinceStartOfDay() / 86400000.0;
}

QTime timeOfFraction(double F)
{
    // The fraction is clamped to 0..1, and the modulo turns 1.0 (86,400,000 ms) into midnight,
    // since a QTime cannot hold 24:00; 0.5 gives 12:00.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::clamp(F, 0.0, 1.0) * 86400000.0) % 86400000);
}

} // namespace

// ---- Creation -------------------------------------------------------------

TMainForm::TMainForm(TDeviceCore& Core, QWidget* Parent)
    : QWidget(Parent)
    , FCore(Core)
    , FPreviousHost(Core.Host())
{
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    CreateControls();
    // Started only by the first showEvent; its handler runs guarded, so an exception in the start
    // work does not escape the event loop.
    tmStart = Named(new QTimer(this), "tmStart");
    tmStart->setSingleShot(true);
    tmStart->setInterval(1000);
    connect(tmStart, &QTimer::timeout, this, [this] { RunGuarded([this] { tmStartTimer(); }); });

    // The form becomes the core's host only after its controls exist, since each callback of the
    // core touches them; the destructor gives the previous host back, so the core never calls a
    // destroyed form.
    FCore.SetHost(*this);
    SetStaticTextTabStops(this, ScreenReaderActive);
    // A saved position is used only when both of its coordinates were read.
    if (FCore.Top && FCore.Left)
        move(*FCore.Left, *FCore.Top);
    PlaceInWorkArea(this);
    SetFilterDialogIni(FCore.IniName, QStringLiteral("FileFilter"));
    ShowSettings();
    setWindowTitle(FCore.Caption());
    // Shown again by ShowDevice only for a device whose content has unreadable objects.
    imgWarning->hide();
    ApplyProgramStyle(FCore.UseDarkMode);
    InstallKeyPreview(this, [this](QKeyEvent* Event) { return FormKeyDown(Event); });
    // There is no device and no selected folder yet, so this leaves Start disabled.
    UpdateStartButton();
}

TMainForm::~TMainForm()
{
    FCore.SetHost(FPreviousHost);
}

void TMainForm::CreateControls()
{
    auto* layout = new QVBoxLayout(this);

    // Devices, folders and files side by side.
    auto* split = new QSplitter(Qt::Horizontal, this);
    // The device list sits in this pane, and the pane in the splitter: FitDeviceList finds the
    // splitter as the list's grandparent.
    auto* devices = new QWidget(split);
    auto* devLayout = new QVBoxLayout(devices);
    devLayout->setContentsMargins(0, 0, 0, 0);
    lbDevices = Named(new QListWidget(devices), "lbDevices");
    bbRefresh = IconButton(devices, "bbRefresh", "view-refresh", Tr("Reload device list"));
    auto* devHead = new QHBoxLayout;
    devHead->addWidget(caption(devices, Tr("Connected devices"), lbDevices), 1);
    devHead->addWidget(bbRefresh);
    devLayout->addLayout(devHead);
    devLayout->addWidget(lbDevices, 1);
    gbDevice = Named(new QGroupBox(devices), "gbDevice");
    // Titled with the device's own name: data, no access key.
    gbDevice->setProperty(AccessKeys::NoAccessKey, true);
    auto* info = new QGridLayout(gbDevice);
    // Each row puts a caption and a value label that can be selected with the mouse into the
    // device box, and returns the value label.
    const auto infoRow = [&](int Row, const char* Name, const QString& Caption) {
        auto* value = Named(new QLabel(gbDevice), Name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(caption(gbDevice, Caption, value), Row, 0);
        info->addWidget(value, Row, 1);
        return value;
    };
    laManu = infoRow(0, "laManu", Tr("Manufacturer:"));
    laDesc = infoRow(1, "laDesc", Tr("Description:"));
    laType = infoRow(2, "laType", Tr("Type:"));
    laPower = infoRow(3, "laPower", Tr("Power source:"));
    laFirmware = infoRow(4, "laFirmware", Tr("Firmware:"));
    info->setColumnStretch(1, 1);
    devLayout->addWidget(gbDevice);

    auto* folders = new QWidget(split);
    auto* folderLayout = new QVBoxLayout(folders);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    tvObjects = Named(new QTreeWidget(folders), "tvObjects");
    tvObjects->setHeaderHidden(true);
    // Several folders can be selected for one run; FSelOrder records the order in which they were
    // picked.
    tvObjects->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvObjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvObjects->setRootIsDecorated(false);
    tvObjects->setToolTip(Tr("Select the directories to be backed up"));
    imgWarning = Named(new QLabel(folders), "imgWarning");
    imgWarning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    imgWarning->setToolTip(Tr("Errors occurred when reading the directory structure"));
    auto* folderHead = new QHBoxLayout;
    folderHead->addWidget(caption(folders, Tr("Directories"), tvObjects), 1);
    folderHead->addWidget(imgWarning);
    folderLayout->addLayout(folderHead);
    folderLayout->addWidget(tvObjects, 1);

    auto* files = new QWidget(split);
    auto* fileLayout = new QVBoxLayout(files);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    lvFiles = Named(new QTreeWidget(files), "lvFiles");
    lvFiles->setColumnCount(3);
    lvFiles->setHeaderLabels({ Tr("Filename"), Tr("Date"), Tr("Size") });
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The sort runs through sectionClicked and SortFileList rather than the tree's own sorting, so
    // the indicator always shows FSortState.
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSortIndicatorShown(true);
    // Name ascending, which matches the starting FSortState of 0.
    lvFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
    lvFiles->headerItem()->setTextAlignment(2, Qt::AlignRight);
    // Date and size take what they need, the name everything else: names
    // are the long column.
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionResizeMode(fcName, QHeaderView::Stretch);
    lvFiles->header()->setSectionResizeMode(fcDate, QHeaderView::ResizeToContents);
    lvFiles->header()->setSectionResizeMode(fcSize, QHeaderView::ResizeToContents);
    fileLayout->addWidget(caption(files, Tr("Files"), lvFiles));
    fileLayout->addWidget(lvFiles, 1);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 4);
    layout->addWidget(split, 3);

    // Destination.
    auto* dest = new QHBoxLayout;
    edDestDir = Named(new QComboBox(this), "edDestDir");
    edDestDir->setEditable(true);
    edDestDir->setMaxVisibleItems(15);
    // Typing never adds items; the history grows only through AddComboHistoryItem.
    edDestDir->setInsertPolicy(QComboBox::NoInsert);
    edDestDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SetComboHistoryCase(edDestDir, Qt::CaseSensitive);
    // The filter records the caret where a placeholder is put in (eventFilter).
    edDestDir->lineEdit()->installEventFilter(this);
    bbPhDir = IconButton(this, "bbPhDir", "edit-paste", Tr("Insert placeholder"));
    bbDestDir = IconButton(this, "bbDestDir", "folder-open", Tr("Select backup directory"));
    dest->addWidget(caption(this, Tr("Destination directory:"), edDestDir));
    dest->addWidget(edDestDir, 1);
    dest->addWidget(bbPhDir);
    dest->addWidget(bbDestDir);
    layout->addLayout(dest);

    // Settings.
    auto* settings = new QHBoxLayout;
    paFileProc = Named(new QGroupBox(Tr("File processing"), this), "paFileProc");
    auto* proc = new QGridLayout(paFileProc);
    cbComp = Named(new QCheckBox(Tr("Compress files"), paFileProc), "cbComp");
    cbZipComp = Named(new QCheckBox(Tr("as zip"), paFileProc), "cbZipComp");
    lbComp = Named(new QLabel(Tr("No compression for these types:"), paFileProc), "lbComp");
    NoCompList = Named(new QListWidget(paFileProc), "NoCompList");
    NoCompList->setFlow(QListView::TopToBottom);
    NoCompList->setWrapping(true);
    NoCompList->setResizeMode(QListView::Adjust);
    NoCompList->setSelectionMode(QAbstractItemView::NoSelection);
    NoCompList->setFixedHeight(70);
    bbNoComp = IconButton(
        paFileProc, "bbNoComp", "document-properties", Tr("Select file types not to be compressed"));
    proc->addWidget(cbComp, 0, 0);
    proc->addWidget(cbZipComp, 0, 1);
    proc->addWidget(lbComp, 1, 0, 1, 2);
    proc->addWidget(bbNoComp, 1, 2);
    proc->addWidget(NoCompList, 2, 0, 1, 3);
    proc->setRowStretch(3, 1);
    settings->addWidget(paFileProc, 3);

    auto* copying = new QVBoxLayout;
    cbArchive = Named(new QCheckBox(Tr("Set archive bit"), this), "cbArchive");
    rgOverwrite = Named(
        new TPhRadioGroup(Tr("Overwrite"),
            { Tr("existing files when older"), Tr("all existing files"), Tr("no existing files") }, this),
        "rgOverwrite");
    rgOverwrite->SetItemIndex(0);
    copying->addWidget(cbArchive);
    copying->addWidget(rgOverwrite);
    copying->addStretch(1);
    settings->addLayout(copying, 2);

    gbFilter = Named(new QGroupBox(Tr("Filter"), this), "gbFilter");
    auto* filter = new QGridLayout(gbFilter);
    edFilterMask = Named(new QLineEdit(gbFilter), "edFilterMask");
    // The filter text changes only through FilterBtn's dialog, and ShowFilterText writes it.
    edFilterMask->setReadOnly(true);
    lbRegular = Named(new QLabel(Tr("As regular expression"), gbFilter), "lbRegular");
    FilterBtn = Named(new QToolButton(gbFilter), "FilterBtn");
    FilterBtn->setText(Tr("Settings"));
    FilterBtn->setToolTip(Tr("Edit filename filter"));
    filter->addWidget(edFilterMask, 0, 0, 1, 2);
    filter->addWidget(lbRegular, 1, 0);
    filter->addWidget(FilterBtn, 1, 1);
    filter->setRowStretch(2, 1);
    settings->addWidget(gbFilter, 2);

    gbTimeSlot = Named(new QGroupBox(Tr("Time slot"), this), "gbTimeSlot");
    auto* slot = new QGridLayout(gbTimeSlot);
    cbTimeSlot = Named(new QComboBox(gbTimeSlot), "cbTimeSlot");
    // The items stand in TTimeMode order from tmAll to tmPrevDays: cbTimeSlotCloseUp and
    // ShowTimeSlot turn the index and the mode into each other directly.
    cbTimeSlot->addItems({ Tr("All"), Tr("All since"), Tr("All before"), Tr("Time period"), Tr("Today from"),
        Tr("Not older than"), Tr("Older than") });
    FromDate = Named(new QDateTimeEdit(gbTimeSlot), "FromDate");
    ToDate = Named(new QDateTimeEdit(gbTimeSlot), "ToDate");
    for (QDateTimeEdit* d : { FromDate, ToDate }) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(DateFieldFormat());
    }
    reDays = Named(new TRangeEdit(gbTimeSlot), "reDays");
    // A day count of 1 to 9999, 7 at the start.
    reDays->SetMinValue(1);
    reDays->SetMaxValue(9999);
    reDays->SetValue(7);
    reDays->setFixedWidth(60);
    udDays = Named(new TNumUpDown(gbTimeSlot), "udDays");
    udDays->SetAssociate(reDays);
    udDays->SetIncrement(1);
    lbFrom = Named(new QLabel(Tr("from:"), gbTimeSlot), "lbFrom");
    lbTo = Named(new QLabel(Tr("to:"), gbTimeSlot), "lbTo");
    lbDays = Named(new QLabel(Tr("days"), gbTimeSlot), "lbDays");
    lbSince = Named(new QLabel(gbTimeSlot), "lbSince");
    lbFrom->setBuddy(FromDate);
    lbTo->setBuddy(ToDate);
    auto* days = new QHBoxLayout;
    days->addWidget(reDays);
    days->addSpacing(18);
    days->addWidget(lbDays);
    days->addStretch(1);
    slot->addWidget(cbTimeSlot, 0, 0, 1, 2);
    slot->addWidget(lbFrom, 1, 0);
    slot->addWidget(FromDate, 1, 1);
    slot->addLayout(days, 2, 1);
    slot->addWidget(lbTo, 3, 0);
    slot->addWidget(ToDate, 3, 1);
    slot->addWidget(lbSince, 4, 0);
    slot->setRowStretch(5, 1);
    settings->addWidget(gbTimeSlot, 2);
    layout->addLayout(settings);

    // Tasks, shortcut, help and the start.
    auto* actions = new QHBoxLayout;
    bbOpen = IconButton(this, "bbOpen", "document-open", Tr("Open backup task"));
    bbSave = IconButton(this, "bbSave", "document-save-as", Tr("Save configuration as task"));
    bbSaveAs = IconButton(this, "bbSaveAs", "document-edit", Tr("Save as new task"));
    bbShortcut = IconButton(this, "bbShortcut", "user-desktop", Tr("Create Desktop shortcut"));
    bbReset = IconButton(this, "bbReset", "document-revert", Tr("Reset to default configuration"));
    bbHelp = IconButton(this, "bbHelp", "help-contents", Tr("Program help"));
    bbInfo = IconButton(this, "bbInfo", "help-about", Tr("Version info"));
    bbQuit = IconButton(this, "bbQuit", "application-exit", Tr("Quit program and save settings"));
    bbStart
        = Named(new QPushButton(SuiteIcon(QStringLiteral("media-playback-start")), Tr("Start backup"), this),
            "bbStart");
    bbStart->setToolTip(Tr("Copy the selected directories"));
    for (QToolButton* b : { bbOpen, bbSave, bbSaveAs, bbShortcut, bbReset })
        actions->addWidget(b);
    actions->addSpacing(12);
    for (QToolButton* b : { bbHelp, bbInfo, bbQuit })
        actions->addWidget(b);
    actions->addStretch(1);
    actions->addWidget(bbStart);
    layout->addLayout(actions);

    // Progress.
    edLastDir = Named(new QLineEdit(this), "edLastDir");
    edLastDir->setReadOnly(true);
    layout->addWidget(edLastDir);
    meProgress = Named(new QPlainTextEdit(this), "meProgress");
    meProgress->setReadOnly(true);
    meProgress->setLineWrapMode(QPlainTextEdit::NoWrap);
    bbCopy = IconButton(this, "bbCopy", "edit-select-all", Tr("Copy to clipboard"));
    auto* memoHead = new QHBoxLayout;
    memoHead->addWidget(caption(this, Tr("Backup status:"), meProgress), 1);
    memoHead->addWidget(bbCopy);
    layout->addLayout(memoHead);
    layout->addWidget(meProgress, 2);

    // Events.
    connect(lbDevices, &QListWidget::itemClicked, this, [this] {
        if (!Busy())
            RunGuarded([this] { lbDevicesClick(); });
    });
    OnClick(bbRefresh, &TMainForm::bbRefreshClick);
    connect(tvObjects, &QTreeWidget::itemClicked, this, [this] { RunGuarded([this] { tvObjectsClick(); }); });
    connect(tvObjects, &QTreeWidget::itemExpanded, this,
        [this](QTreeWidgetItem* Node) { RunGuarded([this, Node] { tvObjectsExpanding(Node); }); });
    // Items that are no longer selected are dropped, and newly selected ones are added at the end,
    // so the list keeps the order of picking: selecting A, then C with Ctrl, then B gives A, C, B
    // whatever the tree's order.
    connect(tvObjects, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> now = tvObjects->selectedItems();
        FSelOrder.erase(std::remove_if(FSelOrder.begin(), FSelOrder.end(),
                            [&now](QTreeWidgetItem* n) { return !now.contains(n); }),
            FSelOrder.end());
        for (QTreeWidgetItem* n : now)
            if (!FSelOrder.contains(n))
                FSelOrder << n;
        UpdateStartButton();
    });
    tvObjects->installEventFilter(this);
    lbDevices->installEventFilter(this);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this,
        [this](int Column) { RunGuarded([this, Column] { lvFilesColumnClick(Column); }); });
    // Each change of a control that is saved with the task marks the task as changed.
    connect(rgOverwrite, &TPhRadioGroup::ItemClicked, this, [this] { ConfigChange(); });
    // Saved with the task, so a change of it alone is a change.
    connect(cbArchive, &QCheckBox::clicked, this, [this] { ConfigChange(); });
    // The day count is part of the time slot, so editing it drops a time slot that was kept from
    // the task file.
    connect(reDays, &QLineEdit::textEdited, this, [this] { TimeSlotChange(); });
    connect(udDays, &TNumUpDown::UpClick, this, [this] { TimeSlotChange(); });
    connect(udDays, &TNumUpDown::DownClick, this, [this] { TimeSlotChange(); });
    // ShowSettings blocks this signal while it fills the box, so loading values does not count as
    // an edit.
    connect(edDestDir, &QComboBox::editTextChanged, this, [this] { ConfigChange(); });
    OnClick(cbComp, &TMainForm::cbCompClick);
    OnClick(cbZipComp, &TMainForm::cbCompClick);
    OnClick(bbNoComp, &TMainForm::bbNoCompClick);
    OnClick(FilterBtn, &TMainForm::FilterBtnClick);
    // activated also fires when the same item is chosen again, so choosing the shown "All" still
    // counts as a time-slot edit.
    connect(cbTimeSlot, &QComboBox::activated, this, [this] { RunGuarded([this] { cbTimeSlotCloseUp(); }); });
    connect(FromDate, &QDateTimeEdit::dateTimeChanged, this,
        [this] { RunGuarded([this] { FromDateChange(); }); });
    connect(
        ToDate, &QDateTimeEdit::dateTimeChanged, this, [this] { RunGuarded([this] { ToDateChange(); }); });
    OnClick(bbPhDir, &TMainForm::bbPhDirClick);
    OnClick(bbDestDir, &TMainForm::bbDestDirClick);
    OnClick(bbStart, &TMainForm::bbStartClick);
    OnClick(bbOpen, &TMainForm::bbOpenClick);
    OnClick(bbSave, &TMainForm::bbSaveClick);
    OnClick(bbSaveAs, &TMainForm::bbSaveAsClick);
    OnClick(bbShortcut, &TMainForm::bbShortcutClick);
    OnClick(bbReset, &TMainForm::bbResetClick);
    // Info, help and copy pass false: they keep working during a run.
    OnClick(bbInfo, &TMainForm::bbInfoClick, false);
    OnClick(bbHelp, &TMainForm::bbHelpClick, false);
    OnClick(bbQuit, &TMainForm::bbQuitClick);
    OnClick(bbCopy, &TMainForm::bbCopyClick, false);
}

// ---- Events ---------------------------------------------------------------

void TMainForm::OnClick(QAbstractButton* Button, void (TMainForm::*Handler)(), bool Locked)
{
    // A locked button does nothing while the form is busy; an unlocked one always runs its
    // handler.
    OnLockedClick(
        Button, [this, Locked] { return Locked && Busy(); }, [this, Handler] { (this->*Handler)(); });
}

QList<QWidget*> TMainForm::LockedControls() const
{
    // The memo, the file list and the info, help and copy buttons are left out, so the log can be
    // read and copied during a run.
    return { lbDevices, bbRefresh, tvObjects, edDestDir, bbPhDir, bbDestDir, paFileProc, cbArchive,
        rgOverwrite, gbFilter, gbTimeSlot, bbOpen, bbSave, bbSaveAs, bbShortcut, bbReset, bbQuit, bbStart };
}

TMainForm::TBusy::TBusy(TMainForm& Form)
    : FForm(Form)
{
    // RunStateChanged(true) on creation and RunStateChanged(false) on destruction bracket a scope,
    // also when the scope is left by an exception.
    FForm.RunStateChanged(true);
}

TMainForm::TBusy::~TBusy()
{
    FForm.RunStateChanged(false);
}

void TMainForm::RunStateChanged(bool Running)
{
    if (Running) {
        // Only the first of the nested busy scopes locks. Example: a TBusy around OpenTask (count
        // 1) plus a run started inside it (count 2) leaves the controls locked until both have
        // ended.
        if (FBusy++ == 0)
            FLocked.Lock(LockedControls());
        return;
    }
    // A surplus end with the count at 0 is ignored, so the count never goes negative.
    if (FBusy == 0 || --FBusy > 0)
        return;
    FLocked.Unlock();
    // Save, shortcut and Start skipped their updates while busy; TaskStateChanged gives them their
    // real state now.
    TaskStateChanged();
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Later show events, such as restoring a minimized window, do nothing more.
    if (FShown)
        return;
    FShown = true;
    RunGuarded([this] {
        if (edDestDir->count() > 0 && edDestDir->currentText().isEmpty())
            edDestDir->setCurrentIndex(0);
        ShowTimeSlot();
        ShowFilterText();
        ShowCompressionControls();
        // Putting in the destination can emit editTextChanged, which marks the task as changed, so
        // the buttons and the status go back to a new task.
        bbSave->setEnabled(false);
        bbShortcut->setEnabled(false);
        FCore.EditStatus = esNew;
        // The start work begins only after the window is visible.
        tmStart->start();
    });
}

void TMainForm::tmStartTimer()
{
    tmStart->stop();
    // Started keeps the start work to a single run even when the timer fires again.
    if (FCore.Started())
        return;
    bool done = false;
    {
        // The busy scope ends before close(), otherwise closeEvent would see the form busy and
        // refuse to close.
        const TBusy busy(*this);
        done = FCore.StartTimer();
    }
    if (done)
        close();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // The run copies with the event loop running; closing now would end
    // the program under its worker.
    if (Busy()) {
        QApplication::beep();
        Event->ignore();
        return;
    }
    // CloseQuery and FormClose run once; a second close event after an accepted one is simply
    // accepted.
    if (!FClosed) {
        // A question that fails keeps the window and its edits.
        bool leave = false;
        // When the question raises, leave stays false and the window stays open.
        RunGuarded([this, &leave] { leave = FCore.CloseQuery(); });
        if (!leave) {
            Event->ignore();
            return;
        }
        FClosed = true;
        // The settings are written here; a failure is caught by RunGuarded and the window still
        // closes.
        RunGuarded([this] { FCore.FormClose(); });
    }
    Event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* Event)
{
    // The header sizes the columns: date and size to their content, the
    // name to the rest.
    QWidget::resizeEvent(Event);
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == edDestDir->lineEdit()) {
        // The caret of the destination is remembered where a placeholder
        // goes in: entering the box forgets it, leaving keeps it, typing
        // moves it.
        switch (Event->type()) {
        case QEvent::FocusIn:
        case QEvent::Enter:
            FDestCaret = 0;
            break;
        case QEvent::FocusOut:
        case QEvent::Leave:
            // Only a caret of 0 is replaced, so a caret set by typing survives leaving the box:
            // after typing two characters FDestCaret is 2, and that is where bbPhDirClick inserts.
            if (FDestCaret == 0)
                FDestCaret = edDestDir->lineEdit()->cursorPosition();
            break;
        case QEvent::KeyRelease:
            FDestCaret = edDestDir->lineEdit()->cursorPosition();
            break;
        default:
            break;
        }
    } else if (Watched == lbDevices && Event->type() == QEvent::KeyPress) {
        // The keyboard's click: arrows only move, Return or the space bar
        // reads the device.
        auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)
            && key->modifiers() == Qt::NoModifier && lbDevices->currentRow() >= 0) {
            if (!Busy())
                RunGuarded([this] { lbDevicesClick(); });
            // The key is consumed so the list does not act on it as well; arrow keys pass through
            // and only move the row.
            return true;
        }
    } else if (Watched == tvObjects && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            RunGuarded([this] { ShowFileList(CurrentFolder()); });
            // Consumed, so the space bar shows the current folder's files instead of changing the
            // tree's selection.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TMainForm::FormKeyDown(QKeyEvent* Event)
{
    return MainFormHelpKeys(
        Event, [this] { bbHelpClick(); }, [this] { return FocusedHint(); });
}

QString TMainForm::FocusedHint() const
{
    // The hint is chosen in this order: a radio group's title for its buttons, the destination box
    // for its line edit, the text of the buddy label when there is no tooltip, and otherwise the
    // tooltip (which can be empty).
    QWidget* w = focusWidget();
    if (!w)
        return QString();
    if (auto* group = qobject_cast<TPhRadioGroup*>(w->parentWidget()))
        return group->title();
    if (w == edDestDir->lineEdit())
        w = edDestDir;
    if (w->toolTip().isEmpty())
        for (QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == w)
                return l->text();
    return w->toolTip();
}

// ---- Devices --------------------------------------------------------------

void TMainForm::MemoCleared()
{
    meProgress->clear();
}

void TMainForm::MemoLineAdded(const QString& Line)
{
    meProgress->appendPlainText(Line);
}

void TMainForm::MemoLastLineChanged(const QString& Line)
{
    // The cursor selects the whole last block, and insertText replaces that selection with Line.
    QTextCursor c(meProgress->document()->lastBlock());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(Line);
}

void TMainForm::ShowLastDir(const QString& Path)
{
    edLastDir->setText(Path);
}

void TMainForm::ShowDeviceList()
{
    // Rebuilding the list and setting its row send no signals to the handlers.
    const QSignalBlocker block(lbDevices);
    lbDevices->clear();
    lbDevices->addItems(FCore.DeviceNames());
    // A name too long even for the widest pane is still read whole.
    for (int i = 0; i < lbDevices->count(); ++i)
        lbDevices->item(i)->setToolTip(lbDevices->item(i)->text());
    // A DeviceIndex of -1 leaves no row current.
    lbDevices->setCurrentRow(FCore.DeviceIndex);
    imgWarning->hide();
    FitDeviceList();
}

void TMainForm::FitDeviceList()
{
    auto* split = qobject_cast<QSplitter*>(lbDevices->parentWidget()->parentWidget());
    if (!split)
        return;
    QList<int> sizes = split->sizes();
    int total = 0;
    for (const int s : sizes)
        total += s;
    if (sizes.size() < 3 || total <= 0)
        return;
    // The widest name with the list's frame, and room for its scroll bar.
    int need = lbDevices->sizeHintForColumn(0) + 2 * lbDevices->frameWidth();
    if (lbDevices->verticalScrollBar()->isVisible())
        need += lbDevices->verticalScrollBar()->sizeHint().width();
    // The pane's own margins around the list count as well.
    need += lbDevices->parentWidget()->width() - lbDevices->width();
    // The device pane takes at most half of the splitter.
    need = std::min(need, total / 2);
    const int more = need - sizes[0];
    // The pane is only widened, never narrowed.
    if (more <= 0)
        return;
    // Taken from the folders and the files in the share they have.
    const int rest = sizes[1] + sizes[2];
    const int fromFolders = rest > 0 ? more * sizes[1] / rest : 0;
    sizes[0] += more;
    sizes[1] -= fromFolders;
    sizes[2] -= more - fromFolders;
    split->setSizes(sizes);
}

void TMainForm::ShowDevice()
{
    ShowDeviceInfo();
    const TPortableDeviceContent* content = FCore.Device ? FCore.Device->Content() : nullptr;
    imgWarning->setVisible(content && content->ErrorObjects().Count() > 0);
    ShowFolderTree();
    UpdateStartButton();
}

void TMainForm::ShowDeviceInfo()
{
    const TPortableDevice* device = FCore.Device;
    if (!device) {
        // No device read: nothing of one shown before stays.
        gbDevice->setTitle(QString());
        for (QLabel* l : { laManu, laType, laDesc, laPower, laFirmware })
            l->clear();
        return;
    }
    gbDevice->setTitle(device->DeviceName());
    laManu->setText(device->Manufacturer());
    laType->setText(device->DeviceTypeAsString());
    laDesc->setText(device->Description());
    // What the device does not tell is left out, never shown as a value.
    QString power = device->PowerSourceAsString();
    // Example: a source text "Battery" and a level of 80 give "Battery (80%)"; with no source text
    // only "(80%)" is shown.
    if (const auto level = device->PowerLevel())
        power += (power.isEmpty() ? QString() : QStringLiteral(" ")) + u'(' + QString::number(*level)
            + QStringLiteral("%)");
    laPower->setText(power);
    laFirmware->setText(device->Firmware());
}

void TMainForm::ShowFolderTree()
{
    const TWaitCursor wait;
    // FSelOrder holds pointers to tree items, so it is emptied before clear() deletes them.
    FSelOrder.clear();
    tvObjects->clear();
    lvFiles->clear();
    const TNoUpdates frozen(tvObjects);
    const TPortableDeviceContent* content = FCore.Device ? FCore.Device->Content() : nullptr;
    const TPortableDeviceObject* device = content ? content->DeviceObject() : nullptr;
    // A missing device or content leaves the tree and the file list empty.
    if (!device)
        return;
    auto* node = new QTreeWidgetItem(tvObjects, { device->DisplayName() });
    node->setData(0, IndexRole, device->Index());
    AddFolderNodes(node, device->Index());
    node->setExpanded(true);
    // The storages show their folders at once.
    for (int i = 0; i < node->childCount(); ++i)
        node->child(i)->setExpanded(true);
}

void TMainForm::AddFolderNodes(QTreeWidgetItem* Node, int Object)
{
    if (!FCore.Device)
        return;
    const TPortableDeviceObject* parent = FCore.Device->Content()->GetObject(Object);
    // An index that is not in the content adds nothing.
    if (!parent)
        return;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        const TPortableDeviceObject* child = parent->GetChild(i);
        if (!child)
            continue;
        const TObjectType type = child->ObjectType();
        // Only storages and folders become nodes; files appear in the file list.
        if (type != otRoot && type != otFolder)
            continue;
        QString name = child->DisplayName();
        // A nameless object shows the last part of its ID after '/': "a/b/c" shows "c".
        if (name.isEmpty())
            name = child->ObjectID().section(u'/', -1);
        auto* node = new QTreeWidgetItem(Node, { name });
        node->setData(0, IndexRole, child->Index());
        // The whole tree is read: a folder known to hold no folders shows
        // no expand button.
        bool folders = false;
        // The loop stops at the first child that is a folder or a storage; only such a node gets
        // the placeholder that gives it an expand button.
        for (int k = 0; k < child->ChildCount() && !folders; ++k)
            if (const TPortableDeviceObject* c = child->GetChild(k))
                folders = c->ObjectType() == otFolder || c->ObjectType() == otRoot;
        if (!folders)
            continue;
        auto* placeholder = new QTreeWidgetItem(node);
        placeholder->setData(0, IndexRole, NoObject);
    }
}

void TMainForm::tvObjectsExpanding(QTreeWidgetItem* Node)
{
    // A level is read into the tree once, when its placeholder is still
    // there: rebuilding it later would drop the selection of its folders.
    if (Node->data(0, IndexRole).toInt() == NoObject || Node->childCount() != 1
        || Node->child(0)->data(0, IndexRole).toInt() != NoObject)
        return;
    const TNoUpdates frozen(tvObjects);
    // The placeholder is removed and deleted before the real children are added, and the level is
    // then sorted by name ascending.
    delete Node->takeChild(0);
    AddFolderNodes(Node, Node->data(0, IndexRole).toInt());
    Node->sortChildren(0, Qt::AscendingOrder);
}

QTreeWidgetItem* TMainForm::FindNode(int Index) const
{
    // Only levels already read into the tree are searched; the first node with the index is
    // returned.
    for (QTreeWidgetItemIterator it(tvObjects); *it; ++it)
        if ((*it)->data(0, IndexRole).toInt() == Index)
            return *it;
    return nullptr;
}

void TMainForm::SelectFolderNode(int Index)
{
    const TPortableDeviceContent* content = FCore.Device ? FCore.Device->Content() : nullptr;
    if (!content)
        return;
    // The folders above it from the top, each expanded so the next has a
    // node.
    QList<int> path;
    // Walks from the object up to index 0 and prepends each parent, so the top comes first: object
    // 42 under 7 under 0 gives 0, 7, 42. An index already seen ends the walk, so a loop of parents
    // cannot run forever.
    for (const TPortableDeviceObject* o = content->GetObject(Index); o && !path.contains(o->Index());
         o = o->Index() == 0 ? nullptr : content->GetObject(o->ParentIndex()))
        path.prepend(o->Index());
    QTreeWidgetItem* node = nullptr;
    for (const int i : path) {
        // Expanding each node before looking up the next reads the next level into the tree; when
        // a node is missing, nothing is selected.
        if (node)
            node->setExpanded(true);
        node = FindNode(i);
        if (!node)
            return;
    }
    // This adds to the selection; the selection signal appends the node to FSelOrder, so the order
    // of these calls becomes the selection order.
    node->setSelected(true);
}

QList<int> TMainForm::SelectedFolders() const
{
    QList<int> r;
    for (QTreeWidgetItem* n : FSelOrder)
        r << n->data(0, IndexRole).toInt();
    return r;
}

int TMainForm::CurrentFolder() const
{
    QTreeWidgetItem* n = tvObjects->currentItem();
    // Without a current item NoObject comes back, and ShowFileList then only clears the list.
    return n ? n->data(0, IndexRole).toInt() : NoObject;
}

void TMainForm::ShowFileList(int Index)
{
    const TWaitCursor wait;
    lvFiles->clear();
    if (!FCore.Device || Index < 0)
        return;
    const TNoUpdates frozen(lvFiles);
    const TPortableDeviceObject* folder = FCore.Device->Content()->GetObject(Index);
    if (!folder)
        return;
    for (int i = 0; i < folder->ChildCount(); ++i) {
        const TPortableDeviceObject* file = folder->GetChild(i);
        // Only file objects are listed, not the folder's subfolders.
        if (!file || file->ObjectType() != otFile)
            continue;
        auto* item = new TFileItem(
            lvFiles, { file->DisplayName(), DeviceTimeText(file->LastWriteTime()), SizeToStr(file->Size()) });
        item->setIcon(fcName, contentIcon(ContentTypeImage(file->ContentType())));
        item->setTextAlignment(fcSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, IndexRole, file->Index());
    }
    SortFileList();
}

void TMainForm::SortFileList()
{
    // Bits 0-3 give the column and bit 4 the direction: 0x12 sorts sizes descending.
    const int column = FSortState & SortColumnMask;
    const Qt::SortOrder order = (FSortState & SortDescending) ? Qt::DescendingOrder : Qt::AscendingOrder;
    lvFiles->header()->setSortIndicator(column, order);
    lvFiles->sortItems(column, order);
}

void TMainForm::lbDevicesClick()
{
    const TBusy busy(*this);
    // The form stays busy while the device is opened and its content read, so no second device
    // read can start.
    FCore.SelectDevice(lbDevices->currentRow(), true);
}

void TMainForm::bbRefreshClick()
{
    const TBusy busy(*this);
    FCore.LoadDeviceList(QString());
}

void TMainForm::tvObjectsClick()
{
    ShowFileList(CurrentFolder());
}

void TMainForm::lvFilesColumnClick(int Column)
{
    // Example: clicking Date twice from the start goes from 0 to 0x11 (descending) and then to
    // 0x01 (ascending).
    FSortState = NextSortState(FSortState, Column);
    SortFileList();
}

// ---- Settings -------------------------------------------------------------

void TMainForm::ReadControls()
{
    // The time slot comes first, because the picker holds either the slot's day or its time
    // depending on the mode.
    ReadTimeSlot();
    FCore.DestDir = edDestDir->currentText();
    FCore.DestHistory.clear();
    for (int i = 0; i < edDestDir->count(); ++i)
        FCore.DestHistory << edDestDir->itemText(i);
    // With no button chosen, the core keeps its overwrite rule.
    if (rgOverwrite->ItemIndex() >= 0)
        FCore.Overwrite = rgOverwrite->ItemIndex();
    FCore.ArchBit = cbArchive->isChecked();
    FCore.Compress = cbComp->isChecked();
    // Zip counts only together with compression, whatever the hidden box shows.
    FCore.CompressAsZip = cbComp->isChecked() && cbZipComp->isChecked();
    const QList<int> folders = SelectedFolders();
    FCore.SelectedFolders.assign(folders.begin(), folders.end());
    FCore.Top = y();
    FCore.Left = x();
}

void TMainForm::ShowSettings()
{
    {
        // No editTextChanged while the box is filled, so reading settings does not mark the task
        // as changed.
        const QSignalBlocker block(edDestDir);
        edDestDir->clear();
        for (const QString& d : FCore.DestHistory)
            AddComboHistoryItem(edDestDir, d);
        if (edDestDir->count() > 0)
            edDestDir->setCurrentIndex(0);
        // Setting the text after the index puts the core's DestDir in the box even when it is not
        // in the history.
        edDestDir->setEditText(FCore.DestDir);
    }
    rgOverwrite->SetItemIndex(FCore.Overwrite);
    cbArchive->setChecked(FCore.ArchBit);
    cbComp->setChecked(FCore.Compress);
    cbZipComp->setChecked(FCore.Compress && FCore.CompressAsZip);
    ShowNoCompList();
    ShowFilterText();
    ShowTimeSlot();
    ShowCompressionControls();
}

void TMainForm::TaskStateChanged()
{
    setWindowTitle(FCore.Caption());
    // A run keeps them disabled; its end asks again.
    if (Busy())
        return;
    // Save only for an edited task, and the shortcut only for a task that has a file.
    bbSave->setEnabled(FCore.EditStatus == esChanged);
    bbShortcut->setEnabled(!FCore.TaskName.isEmpty());
    UpdateStartButton();
}

void TMainForm::UpdateStartButton()
{
    // A run locks the button and gives it back afterwards.
    if (Busy())
        return;
    // Start needs an open device and at least one selected folder.
    bbStart->setEnabled(FCore.Device && !FSelOrder.isEmpty());
}

QPoint TMainForm::DialogPos(TDialogAnchor Anchor)
{
    switch (Anchor) {
    case daOpenTopRight:
        return TopRightPos(bbOpen);
    case daOpenTopLeft:
        return TopLeftPos(bbOpen);
    default:
        return DefaultDialogPos;
    }
}

bool TMainForm::ChooseTaskFile(bool Save, const QString& Title, const QString& Dir, QString& FileName)
{
    QFileDialog dialog(this, Title, FileDialogFolder(Dir));
    dialog.setObjectName(Save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A name typed without an extension gets ".wpj".
    dialog.setDefaultSuffix(QStringLiteral("wpj"));
    dialog.setNameFilter(FileDialogFilter(
        TryFormat(Tr("Backup tasks|*.%s"), { QStringLiteral("wpj") }) + u'|' + Tr("all|*.*")));
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    // Cancelling, or accepting with no file, leaves FileName as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().first();
    return true;
}

void TMainForm::ConfigChange()
{
    FCore.SetEditStatus(esChanged);
}

void TMainForm::TimeSlotChange()
{
    // TimeSlotEdited comes before the status, so the next save writes TmPeriod instead of the slot
    // kept from the task file.
    FCore.TimeSlotEdited();
    FCore.SetEditStatus(esChanged);
}

void TMainForm::ShowNoCompList()
{
    NoCompList->clear();
    NoCompList->addItems(FCore.AktNoComp);
}

void TMainForm::ShowCompressionControls()
{
    const bool comp = cbComp->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> { NoCompList, bbNoComp, lbComp, cbZipComp })
        w->setVisible(comp);
    // A hidden "as zip" box never stays checked.
    if (!comp)
        cbZipComp->setChecked(false);
}

void TMainForm::cbCompClick()
{
    ShowCompressionControls();
    FCore.SetEditStatus(esChanged);
}

void TMainForm::bbNoCompClick()
{
    // A copy is edited, so AktNoComp changes only when the list is confirmed.
    QStringList list = FCore.AktNoComp;
    QString text;
    if (SelectFromList(TopRightPosOfs(bbNoComp, QPoint(20, 0)), Tr("File types not to compress"), Tr("Type"),
            QString(), soEdit | soOrder | soMulti | soNoConfirm, 2, tcLower, DefaultNoCompTypes.join(u','),
            list, text)) {
        // Every empty entry is removed, and one NoExtensionType entry stands for them: two empty
        // lines give a single entry.
        if (list.removeAll(QString()) > 0)
            list << NoExtensionType();
        // SetNoCompTypes keeps the core's list sorted and without duplicates.
        SetNoCompTypes(FCore.AktNoComp, list);
        ShowNoCompList();
    }
    FCore.SetEditStatus(esChanged);
}

void TMainForm::ShowFilterText()
{
    lbRegular->setVisible(FCore.FFilter->Regular());
    switch (FCore.FFilter->Mode()) {
    case fmInclude:
        edFilterMask->setText(TryFormat(Tr("only %s"), { FCore.FFilter->Filter() }));
        break;
    case fmExclude:
        edFilterMask->setText(TryFormat(Tr("all except %s"), { FCore.FFilter->Filter() }));
        break;
    default:
        edFilterMask->setText(Tr("All files"));
        break;
    }
}

void TMainForm::FilterBtnClick()
{
    // Only a confirmed filter changes the text and the task's status.
    if (ShowFilterDialog(Tr("Filter for filenames"), Tr("Backup files"), true, true, *FCore.FFilter)) {
        ShowFilterText();
        FCore.SetEditStatus(esChanged);
    }
}

// ---- Time slot --------------------------------------------------------------

void TMainForm::cbTimeSlotCloseUp()
{
    const int i = cbTimeSlot->currentIndex();
    // An index outside tmAll..tmPrevDays counts as tmAll.
    const TTimeMode mode = i >= tmAll && i <= tmPrevDays ? static_cast<TTimeMode>(i) : tmAll;
    if (mode != FCore.TmPeriod.Mode) {
        FCore.TmPeriod.Mode = mode;
        // The picker is read before the controls are arranged again, because it still holds its
        // value in the old mode's format; ArrangeTimeSlotControls then fills it again from
        // TmPeriod.
        ReadTimeSlot();
        ArrangeTimeSlotControls();
    }
    // Chosen, also when it is the "All" shown for a slot that could not be
    // read.
    TimeSlotChange();
}

void TMainForm::ArrangeTimeSlotControls()
{
    for (QWidget* w :
        std::initializer_list<QWidget*> { lbDays, reDays, udDays, lbFrom, lbTo, lbSince, FromDate, ToDate })
        w->hide();
    auto* grid = static_cast<QGridLayout*>(gbTimeSlot->layout());
    // Reformatting and refilling the picker send no FromDateChange, so arranging the controls does
    // not count as an edit.
    const QSignalBlocker block(FromDate);
    // A new display format resets what the picker does not show (the time
    // of a date format): its value comes from the slot again afterwards.
    FFromIsTime = false;
    FromDate->setDisplayFormat(DateFieldFormat());
    // A time-only format pins the picker to its day; a date format frees it
    // again.
    FromDate->clearMinimumDate();
    FromDate->clearMaximumDate();
    FromDate->setCalendarPopup(true);
    // ToDate stands in the first row after the mode alone, below FromDate
    // in a period.
    grid->addWidget(ToDate, 3, 1);
    switch (cbTimeSlot->currentIndex()) {
    case tmNewer:
        FromDate->show();
        break;
    case tmOlder:
        grid->addWidget(ToDate, 1, 1);
        ToDate->show();
        break;
    case tmSpan:
        for (QWidget* w : std::initializer_list<QWidget*> { lbFrom, lbTo, FromDate, ToDate })
            w->show();
        break;
    case tmToday:
        // A time of day without a calendar; FFromIsTime makes ReadTimeSlot and the refill below
        // use DayTime.
        FromDate->setCalendarPopup(false);
        FromDate->setDisplayFormat(TimeFieldFormat());
        FFromIsTime = true;
        FromDate->show();
        break;
    case tmLastDays:
    case tmPrevDays:
        for (QWidget* w : std::initializer_list<QWidget*> { reDays, udDays, lbDays })
            w->show();
        break;
    default:
        break;
    }
    // The picker gets the slot's time or day, whichever the new format shows.
    if (FFromIsTime)
        FromDate->setTime(timeOfFraction(FCore.TmPeriod.DayTime));
    else
        FromDate->setDate(FCore.TmPeriod.Dat1);
}

void TMainForm::ShowTimeSlot()
{
    const QSignalBlocker blockFrom(FromDate);
    const QSignalBlocker blockTo(ToDate);
    // The picker gets both the slot's day and its time, so either format shows the right value.
    FromDate->setDateTime(QDateTime(FCore.TmPeriod.Dat1, timeOfFraction(FCore.TmPeriod.DayTime)));
    ToDate->setDate(FCore.TmPeriod.Dat2);
    reDays->SetValue(FCore.TmPeriod.Days);
    // A mode beyond tmPrevDays is shown as "All".
    cbTimeSlot->setCurrentIndex(FCore.TmPeriod.Mode <= tmPrevDays ? FCore.TmPeriod.Mode : tmAll);
    ArrangeTimeSlotControls();
}

void TMainForm::ReadTimeSlot()
{
    // The picker holds either the day or the time of the slot; the other
    // stays as it is.
    if (FFromIsTime)
        FCore.TmPeriod.DayTime = dayFraction(FromDate->time());
    else
        FCore.TmPeriod.Dat1 = FromDate->date();
    FCore.TmPeriod.Dat2 = ToDate->date();
    // The day count is read whatever the mode, so it survives a change to another mode.
    FCore.TmPeriod.Days = static_cast<std::int32_t>(reDays->Value());
}

void TMainForm::FromDateChange()
{
    if (cbTimeSlot->currentIndex() == tmToday) {
        const QTime t = FromDate->time();
        // The time is kept to the minute: 08:30 gives 510 / 1440, about 0.354.
        FCore.TmPeriod.DayTime = (t.hour() * 60 + t.minute()) / 1440.0;
    } else if (FromDate->date() > ToDate->date()) {
        const QSignalBlocker block(ToDate);
        // A start after the end moves the end to the day after the start (start on day 10, end on
        // day 5 gives day 11); blocking stops ToDateChange from running in turn.
        ToDate->setDate(FromDate->date().addDays(1));
    }
    TimeSlotChange();
}

void TMainForm::ToDateChange()
{
    if (FromDate->date() > ToDate->date()) {
        const QSignalBlocker block(FromDate);
        // An end before the start pulls the start to the end's day.
        FromDate->setDate(ToDate->date());
    }
    TimeSlotChange();
}

// ---- Destination ------------------------------------------------------------

void TMainForm::bbPhDirClick()
{
    // The caret is read before the placeholder dialog, whose focus changes pass through the event
    // filter.
    const int caret = FDestCaret;
    const QString ph = SelectPlaceholder(BottomRightPos(bbPhDir), ptPortable, QString());
    // An empty result means the dialog was cancelled.
    if (ph.isEmpty())
        return;
    edDestDir->setEditText(InsertAtCaret(edDestDir->currentText(), ph, caret));
    // The caret is forgotten, so the next insertion needs a fresh caret.
    FDestCaret = 0;
    edDestDir->setFocus();
    FCore.SetEditStatus(esChanged);
}

void TMainForm::bbDestDirClick()
{
    // The folder dialog starts in the nearest existing folder of the text before its first
    // placeholder.
    QString dir = NearestExistingDir(PathBeforePlaceholder(edDestDir->currentText()), QString());
    if (!ShowDirDialog(Tr("Select destination directory"), true, true, QString(), dir))
        return;
    AddComboHistoryItem(edDestDir, SetDirName(dir));
    FCore.SetEditStatus(esChanged);
}

// ---- Tasks and run ----------------------------------------------------------

void TMainForm::bbStartClick()
{
    FCore.ClearMemo();
    // No TBusy here: the run reports its own start and end through RunStateChanged.
    FCore.RunBackup();
}

void TMainForm::bbOpenClick()
{
    const TBusy busy(*this);
    FCore.OpenTask();
}

void TMainForm::bbSaveClick()
{
    FCore.SaveCurrentTask();
}

void TMainForm::bbSaveAsClick()
{
    FCore.SaveTaskAs();
}

void TMainForm::bbShortcutClick()
{
    if (FCore.TaskName.isEmpty())
        return;
    const QString link = DeviceShortcutName(FCore.TaskName);
    const QString name = QFileInfo(FCore.TaskName).completeBaseName();
    const QString head = Tr("Backup files from a portable device") + QStringLiteral("\r\n");
    // An existing launcher is asked about replacing it; otherwise about creating it, with the
    // question placed differently.
    const bool ok = EntryExists(link)
        ? ConfirmDialogPos(TopLeftPos(bbShortcut),
            head
                + TryFormat(
                    Tr("Replace existing desktop shortcut \"%s\"?"), { QStringLiteral("Lv-WpdSv-") + name }))
        : ConfirmDialogPos(
            BottomLeftPos(bbShortcut), head + TryFormat(Tr("Create desktop shortcut for \"%s\"?"), { name }));
    if (!ok)
        return;
    const int r = CreateDeviceShortcut(link, FCore.TaskName);
    // A negative result is shown with its system message; on success the desktop is refreshed.
    if (r < 0)
        ErrorDialogPos(BottomLeftPos(bbShortcut),
            Tr("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(r));
    else
        RefreshDesktop();
}

void TMainForm::bbResetClick()
{
    if (!ConfirmDialogPos(TopRightPos(bbReset), Tr("Reset to default configuration") + u'?'))
        return;
    // Overwrite rule, compression, filter and time slot go back to their defaults; the
    // destination, archive bit and no-compression list stay as they are.
    rgOverwrite->SetItemIndex(0);
    cbComp->setChecked(false);
    cbZipComp->setChecked(false);
    FCore.FFilter->SetMode(fmOff);
    FCore.TmPeriod = DefaultTimePeriod(FCore.Now().date());
    FCore.TimeSlotEdited();
    ShowFilterText();
    ShowTimeSlot();
    ShowCompressionControls();
    QTreeWidgetItem* current = tvObjects->currentItem();
    // The selection shrinks to the current folder, and the selection signal brings FSelOrder down
    // with it.
    tvObjects->clearSelection();
    if (current)
        current->setSelected(true);
    ShowFileList(CurrentFolder());
}

// ---- About, help and quit ---------------------------------------------------

void TMainForm::bbInfoClick()
{
    InfoDialog(AboutText(FCore.LvPath, FCore.ProgVersDate, 3));
}

void TMainForm::bbHelpClick()
{
    ShowHelp(QStringLiteral("lv-device.html"));
}

void TMainForm::bbQuitClick()
{
    // Closing goes through closeEvent: refused while busy, then CloseQuery and FormClose.
    close();
}

void TMainForm::bbCopyClick()
{
    QTextCursor c = meProgress->textCursor();
    QApplication::clipboard()->setText(
        c.hasSelection() ? c.selection().toPlainText() : meProgress->toPlainText());
    // The selection is removed after copying, so it no longer shows as selected.
    c.clearSelection();
    meProgress->setTextCursor(c);
}
