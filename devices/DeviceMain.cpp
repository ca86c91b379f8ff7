#include "DeviceMain.h"

#include "DeviceFormUtils.h"
#include "ExtSysUtils.h"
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
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

using namespace PortableDevices;

namespace {

constexpr int DesignWidth = 900;
constexpr int DesignHeight = 700;
// The data role of tree nodes and file items: the object's content index.
constexpr int IndexRole = Qt::UserRole;
// A placeholder node, which lets a folder show its expand button before its
// subfolders are read.
constexpr int NoObject = -1;

template <class W> W* named(W* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

QToolButton* iconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint)
{
    auto* b = named(new QToolButton(Parent), Name);
    b->setIcon(SuiteIcon(QLatin1String(Icon)));
    b->setToolTip(Hint);
    b->setAutoRaise(true);
    return b;
}

QLabel* caption(QWidget* Parent, const QString& Text, QWidget* Buddy)
{
    auto* l = new QLabel(Text, Parent);
    l->setBuddy(Buddy);
    return l;
}

// The file list's pictures by ContentTypeImage (3 to 17).
QIcon contentIcon(int Image)
{
    static const char* const names[] = { "x-office-document", "mail-message", "text-x-generic",
        "application-certificate", "x-office-address-book", "image-x-generic", "audio-x-generic",
        "video-x-generic", "video-television", "audio-x-mpegurl", "mail-message", "application-x-executable",
        "text-x-generic", "x-office-calendar", "applications-multimedia" };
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
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        return CompareFileColumns(c, text(c), Other.text(c)) < 0;
    }
};

// Every node below Node (Node itself too with Self).
void collectNodes(QTreeWidgetItem* Node, bool Self, QList<QTreeWidgetItem*>& Nodes)
{
    if (Self)
        Nodes << Node;
    for (int i = 0; i < Node->childCount(); ++i)
        collectNodes(Node->child(i), true, Nodes);
}

// The hourglass while the object lives.
class TWaitCursor {
public:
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
    return T.msecsSinceStartOfDay() / 86400000.0;
}

// Until the program core lands.
QString DefaultNoCompTypes()
{
    return QStringLiteral(
        "7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,"
        "odt,otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx");
}
QStringList SortedNoCompList(QStringList L)
{
    std::sort(L.begin(), L.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    L.erase(std::unique(L.begin(), L.end(),
                [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
        L.end());
    return L;
}
TTimePeriod DefaultTimePeriod()
{
    TTimePeriod p;
    p.Days = 7;
    p.DayTime = 0.25;
    p.Dat2 = QDate::currentDate();
    p.Dat1 = p.Dat2.addMonths(-12);
    return p;
}

QTime timeOfFraction(double F)
{
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::clamp(F, 0.0, 1.0) * 86400000.0) % 86400000);
}

} // namespace

// ---- Creation -------------------------------------------------------------

TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
{
    (void)Params;
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    CreateControls();
    DevManager = std::make_unique<TPortableDeviceManager>();
    LvPath = GetBackupProgramPath();
    InitDateTimeFormats();
    TmPeriod = DefaultTimePeriod();
    AktNoComp = DefaultNoCompTypes().split(u',');
    setWindowTitle(MakeCaption(Tr("Backup files from a portable device"), TaskName));
    imgWarning->hide();
    ShowNoCompList();
    InstallKeyPreview(this, [this](QKeyEvent* Event) { return FormKeyDown(Event); });
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls()
{
    auto* layout = new QVBoxLayout(this);

    // Devices, folders and files side by side.
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* devices = new QWidget(split);
    auto* devLayout = new QVBoxLayout(devices);
    devLayout->setContentsMargins(0, 0, 0, 0);
    lbDevices = named(new QListWidget(devices), "lbDevices");
    bbRefresh = iconButton(devices, "bbRefresh", "view-refresh", Tr("Reload device list"));
    auto* devHead = new QHBoxLayout;
    devHead->addWidget(caption(devices, Tr("Connected devices"), lbDevices), 1);
    devHead->addWidget(bbRefresh);
    devLayout->addLayout(devHead);
    devLayout->addWidget(lbDevices, 1);
    gbDevice = named(new QGroupBox(devices), "gbDevice");
    auto* info = new QGridLayout(gbDevice);
    const auto infoRow = [&](int Row, const char* Name, const QString& Caption) {
        auto* value = named(new QLabel(gbDevice), Name);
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
    tvObjects = named(new QTreeWidget(folders), "tvObjects");
    tvObjects->setHeaderHidden(true);
    tvObjects->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvObjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvObjects->setRootIsDecorated(false);
    tvObjects->setToolTip(Tr("Select the directories to be backed up"));
    imgWarning = named(new QLabel(folders), "imgWarning");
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
    lvFiles = named(new QTreeWidget(files), "lvFiles");
    lvFiles->setColumnCount(3);
    lvFiles->setHeaderLabels({ Tr("Filename"), Tr("Date"), Tr("Size") });
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSortIndicatorShown(true);
    lvFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
    lvFiles->headerItem()->setTextAlignment(2, Qt::AlignRight);
    fileLayout->addWidget(caption(files, Tr("Files"), lvFiles));
    fileLayout->addWidget(lvFiles, 1);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 4);
    layout->addWidget(split, 3);

    // Destination.
    auto* dest = new QHBoxLayout;
    edDestDir = named(new QComboBox(this), "edDestDir");
    edDestDir->setEditable(true);
    edDestDir->setMaxVisibleItems(15);
    edDestDir->setInsertPolicy(QComboBox::NoInsert);
    edDestDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SetComboHistoryCase(edDestDir, Qt::CaseSensitive);
    edDestDir->lineEdit()->installEventFilter(this);
    bbPhDir = iconButton(this, "bbPhDir", "edit-paste", Tr("Insert placeholder"));
    bbDestDir = iconButton(this, "bbDestDir", "folder-open", Tr("Select backup directory"));
    dest->addWidget(caption(this, Tr("Destination directory:"), edDestDir));
    dest->addWidget(edDestDir, 1);
    dest->addWidget(bbPhDir);
    dest->addWidget(bbDestDir);
    layout->addLayout(dest);

    // Settings.
    auto* settings = new QHBoxLayout;
    paFileProc = named(new QGroupBox(Tr("File processing"), this), "paFileProc");
    auto* proc = new QGridLayout(paFileProc);
    cbComp = named(new QCheckBox(Tr("Compress files"), paFileProc), "cbComp");
    cbZipComp = named(new QCheckBox(Tr("as zip"), paFileProc), "cbZipComp");
    lbComp = named(new QLabel(Tr("No compression for these types:"), paFileProc), "lbComp");
    NoCompList = named(new QListWidget(paFileProc), "NoCompList");
    NoCompList->setFlow(QListView::TopToBottom);
    NoCompList->setWrapping(true);
    NoCompList->setResizeMode(QListView::Adjust);
    NoCompList->setSelectionMode(QAbstractItemView::NoSelection);
    NoCompList->setFixedHeight(70);
    bbNoComp = iconButton(
        paFileProc, "bbNoComp", "document-properties", Tr("Select file types not to be compressed"));
    proc->addWidget(cbComp, 0, 0);
    proc->addWidget(cbZipComp, 0, 1);
    proc->addWidget(lbComp, 1, 0, 1, 2);
    proc->addWidget(bbNoComp, 1, 2);
    proc->addWidget(NoCompList, 2, 0, 1, 3);
    proc->setRowStretch(3, 1);
    settings->addWidget(paFileProc, 3);

    auto* copying = new QVBoxLayout;
    cbArchive = named(new QCheckBox(Tr("Set archive bit"), this), "cbArchive");
    rgOverwrite = named(
        new TPhRadioGroup(Tr("Overwrite"),
            { Tr("existing files when older"), Tr("all existing files"), Tr("no existing files") }, this),
        "rgOverwrite");
    rgOverwrite->SetItemIndex(0);
    copying->addWidget(cbArchive);
    copying->addWidget(rgOverwrite);
    copying->addStretch(1);
    settings->addLayout(copying, 2);

    gbFilter = named(new QGroupBox(Tr("Filter"), this), "gbFilter");
    auto* filter = new QGridLayout(gbFilter);
    edFilterMask = named(new QLineEdit(gbFilter), "edFilterMask");
    edFilterMask->setReadOnly(true);
    lbRegular = named(new QLabel(Tr("As regular expression"), gbFilter), "lbRegular");
    FilterBtn = named(new QToolButton(gbFilter), "FilterBtn");
    FilterBtn->setText(Tr("Settings"));
    FilterBtn->setToolTip(Tr("Edit filename filter"));
    filter->addWidget(edFilterMask, 0, 0, 1, 2);
    filter->addWidget(lbRegular, 1, 0);
    filter->addWidget(FilterBtn, 1, 1);
    filter->setRowStretch(2, 1);
    settings->addWidget(gbFilter, 2);

    gbTimeSlot = named(new QGroupBox(Tr("Time slot"), this), "gbTimeSlot");
    auto* slot = new QGridLayout(gbTimeSlot);
    cbTimeSlot = named(new QComboBox(gbTimeSlot), "cbTimeSlot");
    cbTimeSlot->addItems({ Tr("All"), Tr("All since"), Tr("All before"), Tr("Time period"), Tr("Today from"),
        Tr("Not older than"), Tr("Older than") });
    FromDate = named(new QDateTimeEdit(gbTimeSlot), "FromDate");
    ToDate = named(new QDateTimeEdit(gbTimeSlot), "ToDate");
    for (QDateTimeEdit* d : { FromDate, ToDate }) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QtPickerFormat(PickerDateFormat));
    }
    reDays = named(new TRangeEdit(gbTimeSlot), "reDays");
    reDays->SetMinValue(1);
    reDays->SetMaxValue(9999);
    reDays->SetValue(7);
    reDays->setFixedWidth(60);
    udDays = named(new TNumUpDown(gbTimeSlot), "udDays");
    udDays->SetAssociate(reDays);
    udDays->SetIncrement(1);
    lbFrom = named(new QLabel(Tr("from:"), gbTimeSlot), "lbFrom");
    lbTo = named(new QLabel(Tr("to:"), gbTimeSlot), "lbTo");
    lbDays = named(new QLabel(Tr("days"), gbTimeSlot), "lbDays");
    lbSince = named(new QLabel(gbTimeSlot), "lbSince");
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
    bbOpen = iconButton(this, "bbOpen", "document-open", Tr("Open backup task"));
    bbSave = iconButton(this, "bbSave", "document-properties", Tr("Save configuration as task"));
    bbSaveAs = iconButton(this, "bbSaveAs", "document-edit", Tr("Save as new task"));
    bbShortcut = iconButton(this, "bbShortcut", "user-desktop", Tr("Create Desktop shortcut"));
    bbReset = iconButton(this, "bbReset", "document-revert", Tr("Reset to default configuration"));
    bbHelp = iconButton(this, "bbHelp", "help-contents", Tr("Program help"));
    bbInfo = iconButton(this, "bbInfo", "help-about", Tr("Version info"));
    bbQuit = iconButton(this, "bbQuit", "application-exit", Tr("Quit program and save settings"));
    bbStart
        = named(new QPushButton(SuiteIcon(QStringLiteral("media-playback-start")), Tr("Start backup"), this),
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
    edLastDir = named(new QLineEdit(this), "edLastDir");
    edLastDir->setReadOnly(true);
    layout->addWidget(edLastDir);
    meProgress = named(new QPlainTextEdit(this), "meProgress");
    meProgress->setReadOnly(true);
    meProgress->setLineWrapMode(QPlainTextEdit::NoWrap);
    bbCopy = iconButton(this, "bbCopy", "edit-select-all", Tr("Copy to clipboard"));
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
    connect(tvObjects, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> now = tvObjects->selectedItems();
        FSelOrder.erase(std::remove_if(FSelOrder.begin(), FSelOrder.end(),
                            [&now](QTreeWidgetItem* n) { return !now.contains(n); }),
            FSelOrder.end());
        for (QTreeWidgetItem* n : now)
            if (!FSelOrder.contains(n))
                FSelOrder << n;
    });
    tvObjects->installEventFilter(this);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this,
        [this](int Column) { RunGuarded([this, Column] { lvFilesColumnClick(Column); }); });
    connect(rgOverwrite, &TPhRadioGroup::ItemClicked, this, [this] { ConfigChange(); });
    connect(reDays, &QLineEdit::textEdited, this, [this] { ConfigChange(); });
    connect(udDays, &TNumUpDown::UpClick, this, [this] { ConfigChange(); });
    connect(udDays, &TNumUpDown::DownClick, this, [this] { ConfigChange(); });
    connect(edDestDir, &QComboBox::editTextChanged, this, [this] { ConfigChange(); });
    OnClick(cbComp, &TMainForm::cbCompClick);
    OnClick(cbZipComp, &TMainForm::cbCompClick);
    OnClick(bbNoComp, &TMainForm::bbNoCompClick);
    OnClick(FilterBtn, &TMainForm::FilterBtnClick);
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
    OnClick(bbInfo, &TMainForm::bbInfoClick, false);
    OnClick(bbHelp, &TMainForm::bbHelpClick, false);
    OnClick(bbQuit, &TMainForm::bbQuitClick);
    OnClick(bbCopy, &TMainForm::bbCopyClick, false);
}

// ---- Events ---------------------------------------------------------------

void TMainForm::OnClick(QAbstractButton* Button, void (TMainForm::*Handler)(), bool Locked)
{
    connect(Button, &QAbstractButton::clicked, this, [this, Handler, Locked] {
        if (Locked && Busy()) {
            QApplication::beep();
            return;
        }
        RunGuarded([this, Handler] { (this->*Handler)(); });
    });
}

QList<QWidget*> TMainForm::LockedControls() const
{
    return { lbDevices, bbRefresh, tvObjects, edDestDir, bbPhDir, bbDestDir, paFileProc, cbArchive,
        rgOverwrite, gbFilter, gbTimeSlot, bbOpen, bbSave, bbSaveAs, bbShortcut, bbReset, bbQuit, bbStart };
}

template <class F> void TMainForm::WhileBusy(F&& Work)
{
    // One run at a time, whichever way its handler was reached.
    if (Busy()) {
        QApplication::beep();
        return;
    }
    ++FBusy;
    for (QWidget* w : LockedControls())
        if (w->isEnabled()) {
            w->setEnabled(false);
            FLocked << w;
        }
    struct TUnlock {
        TMainForm& Form;
        ~TUnlock()
        {
            --Form.FBusy;
            for (const QPointer<QWidget>& w : Form.FLocked)
                if (w)
                    w->setEnabled(true);
            Form.FLocked.clear();
        }
    } unlock { *this };
    Work();
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (FShown)
        return;
    FShown = true;
    RunGuarded([this] {
        if (edDestDir->count() > 0)
            edDestDir->setCurrentIndex(0);
        ShowTimeSlot();
        ShowFilterText();
        ShowCompressionControls();
        bbSave->setEnabled(false);
        bbShortcut->setEnabled(false);
        EditStatus = esNew;
    });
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
    if (!FClosed)
        FClosed = true;
    Event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    const int date = ScaleToFormDpi(120, this);
    const int size = ScaleToFormDpi(70, this);
    lvFiles->setColumnWidth(fcDate, date);
    lvFiles->setColumnWidth(fcSize, size);
    lvFiles->setColumnWidth(
        fcName, std::max(lvFiles->width() - ScaleToFormDpi(215, this), ScaleToFormDpi(80, this)));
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
            if (FDestCaret == 0)
                FDestCaret = edDestDir->lineEdit()->cursorPosition();
            break;
        case QEvent::KeyRelease:
            FDestCaret = edDestDir->lineEdit()->cursorPosition();
            break;
        default:
            break;
        }
    } else if (Watched == tvObjects && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            RunGuarded([this] { ShowFileList(CurrentFolder()); });
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TMainForm::FormKeyDown(QKeyEvent* Event)
{
    if (Event->modifiers() != Qt::NoModifier)
        return false;
    if (Event->key() == Qt::Key_F1) {
        bbHelpClick();
        return true;
    }
    if (Event->key() == Qt::Key_F11) {
        const QString hint = FocusedHint();
        if (!hint.isEmpty())
            MessageDialog(hint, mdtCustom);
        return true;
    }
    return false;
}

QString TMainForm::FocusedHint() const
{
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

void TMainForm::AddLogLine(const QString& Text, int Indent)
{
    meProgress->appendPlainText(QString(Indent, u' ') + Text);
}

void TMainForm::ReplaceLastLine(const QString& Text)
{
    QTextCursor c(meProgress->document()->lastBlock());
    c.select(QTextCursor::BlockUnderCursor);
    // The first block has no line break in front to select with it.
    if (meProgress->document()->blockCount() > 1) {
        c.removeSelectedText();
        c.insertBlock();
    } else {
        c.removeSelectedText();
    }
    c.insertText(Text);
}

QStringList TMainForm::LogLines() const
{
    QStringList lines = meProgress->toPlainText().split(u'\n');
    if (lines.size() == 1 && lines.first().isEmpty())
        lines.clear();
    return lines;
}

int TMainForm::LoadDeviceList(const QString& Header)
{
    imgWarning->hide();
    meProgress->clear();
    if (!Header.isEmpty())
        AddLogLine(Header, 0);
    AddLogLine(Tr("Loading device list"), 2);
    lbDevices->clear();
    DevManager->Refresh();
    for (const auto& d : DevManager->DeviceList())
        lbDevices->addItem(d.second->FriendlyName);
    const int n = static_cast<int>(DevManager->DeviceCount());
    AddLogLine(PluralText(Tr("No portable device found"), Tr("1 portable device found"),
                   Tr("%u portable devices found"), n, true),
        4);
    return n;
}

void TMainForm::SelectDevice(int Index, bool SelectAll)
{
    lbDevices->setCurrentRow(Index);
    Device = DevManager->GetDevice(Index);
    ShowDeviceInfo();
    imgWarning->hide();
    if (!Device)
        return;
    AddLogLine(Tr("Selected: ") + Device->DeviceName(), 2);
    ShowFolderTree(true);
    if (SelectAll && tvObjects->topLevelItemCount() > 0) {
        QTreeWidgetItem* top = tvObjects->topLevelItem(0);
        for (int i = 0; i < top->childCount(); ++i)
            top->child(i)->setSelected(true);
    }
}

void TMainForm::ShowDeviceInfo()
{
    if (!Device)
        return;
    gbDevice->setTitle(Device->DeviceName());
    laManu->setText(Device->Manufacturer());
    laType->setText(Device->DeviceTypeAsString());
    laDesc->setText(Device->Description());
    laPower->setText(Device->PowerSourceAsString() + QStringLiteral(" (")
        + QString::number(Device->PowerLevel()) + QStringLiteral("%)"));
    laFirmware->setText(Device->Firmware());
}

void TMainForm::ShowFolderTree(bool Read)
{
    const TWaitCursor wait;
    FSelOrder.clear();
    tvObjects->clear();
    lvFiles->clear();
    const TNoUpdates frozen(tvObjects);
    if (!Device)
        return;
    TPortableDeviceContent* content = Device->Content();
    if (Read) {
        AddLogLine(Tr("Reading the directory structure"), 2);
        ShowObjectCount(0, true);
        content->Refresh([this](int Index, const QString& ObjectID) { ReadProgress(Index, ObjectID); });
        ShowObjectCount(content->ObjectCount(), false);
        AddLogLine(TryFormat(Tr("%u directories found"), { content->FolderCount() }), 4);
        const TErrorList& errors = content->ErrorObjects();
        if (errors.Count() > 0) {
            imgWarning->show();
            AddLogLine(QStringLiteral("* ") + Tr("Errors occurred when reading the directory structure") + u':', 0);
            for (int i = 0; i < errors.Count(); ++i) {
                const TPortableDeviceObject* o = content->GetObjectByID(errors.Strings(i));
                AddLogLine(TryFormat(Tr("Object \"%s\" (%s): %s"),
                               { errors.Strings(i), o ? o->DisplayName() : QString(),
                                   SystemErrorMessage(static_cast<int>(errors.GetErrorCode(i))) }),
                    4);
            }
        }
    }
    if (TPortableDeviceObject* device = content->DeviceObject()) {
        auto* node = new QTreeWidgetItem(tvObjects, { device->DisplayName() });
        node->setData(0, IndexRole, device->Index());
        AddFolderNodes(node, device->Index());
        node->setExpanded(true);
    }
}

void TMainForm::ShowObjectCount(int Count, bool NewLine)
{
    const QString line = QStringLiteral("    ") + TryFormat(Tr("%u objects found"), { Count });
    if (NewLine)
        AddLogLine(line, 0);
    else
        ReplaceLastLine(line);
}

void TMainForm::ReadProgress(int Index, const QString& ObjectID)
{
    (void)ObjectID;
    if (Index % 10 == 0)
        ShowObjectCount(Index, false);
}

void TMainForm::AddFolderNodes(QTreeWidgetItem* Node, int Object)
{
    if (!Device)
        return;
    const TPortableDeviceObject* parent = Device->Content()->GetObject(Object);
    if (!parent)
        return;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        const TPortableDeviceObject* child = parent->GetChild(i);
        if (!child)
            continue;
        const TObjectType type = child->ObjectType();
        if (type != otRoot && type != otFolder)
            continue;
        QString name = child->DisplayName();
        if (name.isEmpty())
            name = child->ObjectID().section(u'/', -1);
        auto* node = new QTreeWidgetItem(Node, { name });
        node->setData(0, IndexRole, child->Index());
        auto* placeholder = new QTreeWidgetItem(node);
        placeholder->setData(0, IndexRole, NoObject);
    }
}

void TMainForm::tvObjectsExpanding(QTreeWidgetItem* Node)
{
    const int index = Node->data(0, IndexRole).toInt();
    if (index == NoObject)
        return;
    const TNoUpdates frozen(tvObjects);
    QList<QTreeWidgetItem*> gone;
    collectNodes(Node, false, gone);
    for (QTreeWidgetItem* n : gone)
        FSelOrder.removeAll(n);
    qDeleteAll(Node->takeChildren());
    AddFolderNodes(Node, index);
    Node->sortChildren(0, Qt::AscendingOrder);
}

QTreeWidgetItem* TMainForm::FindNode(int Index) const
{
    for (QTreeWidgetItemIterator it(tvObjects); *it; ++it)
        if ((*it)->data(0, IndexRole).toInt() == Index)
            return *it;
    return nullptr;
}

void TMainForm::SelectFolderNode(int Index)
{
    if (QTreeWidgetItem* node = FindNode(Index))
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
    return n ? n->data(0, IndexRole).toInt() : NoObject;
}

void TMainForm::ShowFileList(int Index)
{
    const TWaitCursor wait;
    lvFiles->clear();
    if (!Device || Index < 0)
        return;
    const TNoUpdates frozen(lvFiles);
    const TPortableDeviceObject* folder = Device->Content()->GetObject(Index);
    if (!folder)
        return;
    for (int i = 0; i < folder->ChildCount(); ++i) {
        const TPortableDeviceObject* file = folder->GetChild(i);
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
    const int column = FSortState & SortColumnMask;
    const Qt::SortOrder order = (FSortState & SortDescending) ? Qt::DescendingOrder : Qt::AscendingOrder;
    lvFiles->header()->setSortIndicator(column, order);
    lvFiles->sortItems(column, order);
}

void TMainForm::lbDevicesClick()
{
    SelectDevice(lbDevices->currentRow(), true);
}

void TMainForm::bbRefreshClick()
{
    LoadDeviceList(QString());
}

void TMainForm::tvObjectsClick()
{
    ShowFileList(CurrentFolder());
}

void TMainForm::lvFilesColumnClick(int Column)
{
    FSortState = NextSortState(FSortState, Column);
    SortFileList();
}

// ---- Settings -------------------------------------------------------------

void TMainForm::SetEditStatus(TEditStatus Status)
{
    if (TaskName.isEmpty())
        return;
    EditStatus = Status;
    bbSave->setEnabled(Status == esChanged);
}

void TMainForm::ConfigChange()
{
    SetEditStatus(esChanged);
}

void TMainForm::ShowNoCompList()
{
    NoCompList->clear();
    NoCompList->addItems(AktNoComp);
}

void TMainForm::ShowCompressionControls()
{
    const bool comp = cbComp->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> { NoCompList, bbNoComp, lbComp, cbZipComp })
        w->setVisible(comp);
    if (!comp)
        cbZipComp->setChecked(false);
}

void TMainForm::cbCompClick()
{
    ShowCompressionControls();
    SetEditStatus(esChanged);
}

void TMainForm::bbNoCompClick()
{
    QStringList list = AktNoComp;
    QString text;
    if (SelectFromList(TopRightPosOfs(bbNoComp, QPoint(20, 0)), Tr("File types not to compress"), Tr("Type"),
            QString(), soEdit | soOrder | soMulti | soNoConfirm, 2, tcLower, DefaultNoCompTypes(), list,
            text)) {
        if (list.removeAll(QString()) > 0)
            list << QStringLiteral("<ohne>");
        AktNoComp = SortedNoCompList(list);
        ShowNoCompList();
    }
    SetEditStatus(esChanged);
}

void TMainForm::ShowFilterText()
{
    lbRegular->setVisible(FFilter.Regular());
    switch (FFilter.Mode()) {
    case fmInclude:
        edFilterMask->setText(TryFormat(Tr("only %s"), { FFilter.Filter() }));
        break;
    case fmExclude:
        edFilterMask->setText(TryFormat(Tr("all except %s"), { FFilter.Filter() }));
        break;
    default:
        edFilterMask->setText(Tr("All files"));
        break;
    }
}

void TMainForm::FilterBtnClick()
{
    if (ShowFilterDialog(Tr("Filter for filenames"), Tr("Backup files"), true, true, FFilter)) {
        ShowFilterText();
        SetEditStatus(esChanged);
    }
}

// ---- Time slot --------------------------------------------------------------

void TMainForm::cbTimeSlotCloseUp()
{
    const int i = cbTimeSlot->currentIndex();
    const TTimeMode mode = i >= tmAll && i <= tmPrevDays ? static_cast<TTimeMode>(i) : tmAll;
    if (mode != TmPeriod.Mode) {
        TmPeriod.Mode = mode;
        ReadTimeSlot();
        ArrangeTimeSlotControls();
    }
    SetEditStatus(esChanged);
}

void TMainForm::ArrangeTimeSlotControls()
{
    for (QWidget* w :
        std::initializer_list<QWidget*> { lbDays, reDays, udDays, lbFrom, lbTo, lbSince, FromDate, ToDate })
        w->hide();
    auto* grid = static_cast<QGridLayout*>(gbTimeSlot->layout());
    const QSignalBlocker block(FromDate);
    FromDate->setDisplayFormat(QtPickerFormat(PickerDateFormat));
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
        FromDate->setCalendarPopup(false);
        FromDate->setDisplayFormat(QtPickerFormat(PickerTimeFormat));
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
}

void TMainForm::ShowTimeSlot()
{
    const QSignalBlocker blockFrom(FromDate);
    const QSignalBlocker blockTo(ToDate);
    FromDate->setDateTime(QDateTime(TmPeriod.Dat1, timeOfFraction(TmPeriod.DayTime)));
    ToDate->setDate(TmPeriod.Dat2);
    reDays->SetValue(TmPeriod.Days);
    cbTimeSlot->setCurrentIndex(TmPeriod.Mode <= tmPrevDays ? TmPeriod.Mode : tmAll);
    ArrangeTimeSlotControls();
}

void TMainForm::ReadTimeSlot()
{
    TmPeriod.Dat1 = FromDate->date();
    TmPeriod.Dat2 = ToDate->date();
    TmPeriod.DayTime = dayFraction(FromDate->time());
    TmPeriod.Days = static_cast<std::int32_t>(reDays->Value());
}

void TMainForm::FromDateChange()
{
    if (cbTimeSlot->currentIndex() == tmToday) {
        const QTime t = FromDate->time();
        TmPeriod.DayTime = (t.hour() * 60 + t.minute()) / 1440.0;
    } else if (FromDate->date() > ToDate->date()) {
        const QSignalBlocker block(ToDate);
        ToDate->setDate(FromDate->date().addDays(1));
    }
    SetEditStatus(esChanged);
}

void TMainForm::ToDateChange()
{
    if (FromDate->date() > ToDate->date()) {
        const QSignalBlocker block(FromDate);
        FromDate->setDate(ToDate->date());
    }
    SetEditStatus(esChanged);
}

// ---- Destination ------------------------------------------------------------

void TMainForm::bbPhDirClick()
{
    const int caret = FDestCaret;
    const QString ph = SelectPlaceholder(BottomRightPos(bbPhDir), ptPortable, QString());
    if (ph.isEmpty())
        return;
    edDestDir->setEditText(InsertAtCaret(edDestDir->currentText(), ph, caret));
    FDestCaret = 0;
    edDestDir->setFocus();
    SetEditStatus(esChanged);
}

void TMainForm::bbDestDirClick()
{
    QString dir = NearestExistingDir(PathBeforePlaceholder(edDestDir->currentText()), QString());
    if (!ShowDirDialog(Tr("Select destination directory"), true, true, QString(), dir))
        return;
    AddComboHistoryItem(edDestDir, SetDirName(dir));
    SetEditStatus(esChanged);
}

// ---- Tasks and run ----------------------------------------------------------

void TMainForm::bbStartClick()
{
    meProgress->clear();
}

void TMainForm::bbOpenClick()
{
}

void TMainForm::bbSaveClick()
{
}

void TMainForm::bbSaveAsClick()
{
}

void TMainForm::bbShortcutClick()
{
    if (TaskName.isEmpty())
        return;
    const QString link = DeviceShortcutName(TaskName);
    const QString name = QFileInfo(TaskName).completeBaseName();
    const QFileInfo old(link);
    const QString head = Tr("Backup files from a portable device") + QStringLiteral("\r\n");
    const bool ok = old.exists() || old.isSymLink()
        ? ConfirmDialogPos(TopLeftPos(bbShortcut),
            head
                + TryFormat(
                    Tr("Replace existing desktop shortcut \"%s\"?"), { QStringLiteral("Lv-WpdSv-") + name }))
        : ConfirmDialogPos(
            BottomLeftPos(bbShortcut), head + TryFormat(Tr("Create desktop shortcut for \"%s\"?"), { name }));
    if (!ok)
        return;
    const int r = CreateDeviceShortcut(link, TaskName);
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
    rgOverwrite->SetItemIndex(0);
    cbComp->setChecked(false);
    cbZipComp->setChecked(false);
    FFilter.SetMode(fmOff);
    TmPeriod = DefaultTimePeriod();
    ShowFilterText();
    ShowTimeSlot();
    ShowCompressionControls();
    QTreeWidgetItem* current = tvObjects->currentItem();
    tvObjects->clearSelection();
    if (current)
        current->setSelected(true);
    ShowFileList(CurrentFolder());
}

// ---- About, help and quit ---------------------------------------------------

void TMainForm::bbInfoClick()
{
    InfoDialog(AboutText(LvPath, ProgVersDate, 3));
}

void TMainForm::bbHelpClick()
{
    ShowHelp(QStringLiteral("lv-device.html"));
}

void TMainForm::bbQuitClick()
{
    close();
}

void TMainForm::bbCopyClick()
{
    QTextCursor c = meProgress->textCursor();
    QApplication::clipboard()->setText(
        c.hasSelection() ? c.selection().toPlainText() : meProgress->toPlainText());
    c.clearSelection();
    meProgress->setTextCursor(c);
}
