/*
 * Builds the starter's main window in code and binds it to the group settings held in FStart. The
 * combo box picks a group: ShowGroup copies that group's fields into the controls, and StoreGroup
 * writes the controls back into it. Every action that reads or saves settings therefore calls
 * StoreGroup first. Sub-dialogs are created on first use and kept for the life of the window.
 * Running a group and editing a task go through WhileBusy. Settings are saved on close, and also
 * before a run or a scheduled task needs them on disk.
 */
#include "StarterMain.h"

#include "AppData.h"
#include "AppDlg.h"
#include "CommandLine.h"
#include "EditHistListDlg.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "InitProg.h"
#include "InpText.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MailDlg.h"
#include "MainFormUtils.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ShellDirDlg.h"
#include "ShortcutDlg.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "TaskSchedDlg.h"
#include "WinShell.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The window's starting size, applied once in the constructor before the controls are laid out.
constexpr int DesignWidth = 720;
constexpr int DesignHeight = 520;

// An edit for a number of seconds, limited to Min..Max, starting at Value and kept 55 px wide so
// each amount row stays compact.
TRangeEdit* rangeEdit(QWidget* Parent, const char* Name, int Min, int Max, int Value)
{
    auto* e = Named(new TRangeEdit(Parent), Name);
    e->SetMinValue(Min);
    e->SetMaxValue(Max);
    e->SetValue(Value);
    e->setToolTip(Tr("Number of seconds"));
    e->setFixedWidth(55);
    return e;
}

// The up-down steps its associated edit by Step; the delay, for example, moves in steps of 5
// seconds.
TNumUpDown* upDown(QWidget* Parent, const char* Name, TRangeEdit* Edit, int Step)
{
    auto* u = Named(new TNumUpDown(Parent), Name);
    u->SetAssociate(Edit);
    u->SetIncrement(Step);
    return u;
}

// A row of an amount: the leading control, the edit, room for its up-down
// and the unit.
QHBoxLayout* amountRow(QWidget* Lead, TRangeEdit* Edit, QWidget* Unit)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Lead);
    row->addWidget(Edit);
    row->addSpacing(18);
    row->addWidget(Unit);
    row->addStretch(1);
    return row;
}

// The filter used when a log file has to be picked by hand in the log viewer.
QString logFilter()
{
    return FileDialogFilter(TryFormat(Tr("Log files|*.%s|all|*.*"), { QStringLiteral("log") }));
}

// Rows no wider than the list: a long path is shortened in its middle (the
// view's elide mode), so the file name at its end stays in sight.
class TFitRowDelegate final : public QStyledItemDelegate {
public:
    explicit TFitRowDelegate(QAbstractItemView* View)
        : QStyledItemDelegate(View)
        , FView(View)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(Option, Index);
        // The width is capped at the viewport so a row never asks for more room than the list
        // shows. With the horizontal scroll bar off, a 900 px path in a 400 px list gets a 400 px
        // row and is elided in its middle.
        size.setWidth(std::min(size.width(), FView->viewport()->width()));
        return size;
    }

private:
    // The view this delegate serves; it is also the delegate's Qt parent.
    QAbstractItemView* FView;
};

// A task of the list, its whole path the tooltip; one whose file is missing
// (its drive unplugged) keeps its place and its tick and is shown as missing.
QListWidgetItem* taskItem(QListWidget* List, const QString& FileName, bool Checked)
{
    auto* item = new QListWidgetItem(FileName, List);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(FileName);
    // The item is checkable whether or not its file exists. A missing file changes only how it
    // looks (italic, disabled text colour) and adds a line to its tooltip.
    if (!IsFileName(FileName)) {
        QFont font = item->font();
        font.setItalic(true);
        item->setFont(font);
        item->setForeground(List->palette().brush(QPalette::Disabled, QPalette::Text));
        item->setToolTip(FileName + u'\n' + Tr("Task file not found"));
    }
    return item;
}

} // namespace

// ---- Creation -------------------------------------------------------------

TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : TMainForm(Params, FOwnHost, Parent)
{
}

// FStart is built from FHost, so FHost must be declared before FStart for it to be initialised
// first. The controls are created before FormCreate because FormCreate fills them.
TMainForm::TMainForm(const QStringList& Params, IStarterHost& Host, QWidget* Parent)
    : TLvMainForm(Parent)
    , FHost(Host)
    , FStart(FHost)
{
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    CreateControls();
    FormCreate(Params);
}

TMainForm::~TMainForm()
{
    // The wizard outlives the scheduler it was handed by a moment.
    if (FTaskScheduleDialog)
        FTaskScheduleDialog->InitTaskScheduler(nullptr);
}

// A single file dialog serves both bbAddTaskClick and SelectFile. Each caller therefore sets the
// title, file mode, suffix, filter and folder anew before using it.
QFileDialog* TMainForm::OpenDialog()
{
    if (!FOpenDialog)
        FOpenDialog = Named(new QFileDialog(this), "OpenDialog");
    return FOpenDialog;
}

TNewPwdDialog* TMainForm::NewPwdDialog()
{
    if (!FNewPwdDialog)
        FNewPwdDialog = new TNewPwdDialog(this);
    return FNewPwdDialog;
}

TShortcutDialog* TMainForm::ShortcutDialog()
{
    if (!FShortcutDialog)
        FShortcutDialog = new TShortcutDialog(this);
    return FShortcutDialog;
}

TAppDialog* TMainForm::AppDialog()
{
    if (!FAppDialog) {
        FAppDialog = new TAppDialog(this);
        // The application list is read from the "Applications" section of IniName only when the
        // dialog is first created.
        FAppDialog->LoadFromIni(FStart.IniName, QStringLiteral("Applications"));
    }
    return FAppDialog;
}

TTaskScheduleDialog* TMainForm::TaskScheduleDialog()
{
    if (!FTaskScheduleDialog) {
        FTaskScheduleDialog = new TTaskScheduleDialog(this);
        // The wizard gets two callbacks into this form: the shortcut dialog for naming the task,
        // and BatchRunProblem for checking its command line. The scheduler is handed over only
        // when TaskSchedStatus is not negative and a scheduler exists.
        FTaskScheduleDialog->InitStarterDialog(
            [this](const QString& Title, const QString& Caption, bool ShowLock, const QString& Groups,
                QString& Name, QString& CmdLine, const QString& Prompt) {
                return ShortcutDialog()->Execute(Title, Caption, ShowLock, Groups, Name, CmdLine, Prompt);
            });
        FTaskScheduleDialog->InitTaskCheck([this](const QString& CmdLine) { return BatchRunProblem(CmdLine); });
        if (FStart.TaskSchedStatus >= 0 && FStart.TaskScheduler)
            FTaskScheduleDialog->InitTaskScheduler(FStart.TaskScheduler.get());
    }
    return FTaskScheduleDialog;
}

MailDlg::TMailDialog* TMainForm::MailDialog()
{
    if (!FMailDialog) {
        FMailDialog = new MailDlg::TMailDialog(this);
        // The mail dialog reads its own settings from SettingsFile once, on first use.
        FMailDialog->LoadFromIni(SettingsFile);
    }
    return FMailDialog;
}

void TMainForm::CreateControls()
{
    // Builds, from top to bottom, the group row, the body (settings on the left, task list on the
    // right), the action buttons and the version/help row. The signal connections are made at the
    // end, once every control exists.
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    cbTasks = Named(new QComboBox(this), "cbTasks");
    cbTasks->setPlaceholderText(Tr("Group name"));
    cbTasks->setMaxVisibleItems(15);
    Label1 = BuddyLabel(this, "Label1", Tr("Group name:"), cbTasks);
    bbNewGroup = IconButton(this, "bbNewGroup", "list-add", Tr("Add new group"));
    bbEditGroups = IconButton(this, "bbEditGroups", "document-properties", Tr("Edit group list"));
    top->addWidget(Label1);
    top->addWidget(cbTasks, 1);
    top->addWidget(bbNewGroup);
    top->addWidget(bbEditGroups);
    layout->addLayout(top);

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    edAccount = Named(new QLineEdit(this), "edAccount");
    edAccount->setPlaceholderText(Tr("User account"));
    btnUserPwd
        = IconButton(this, "btnUserPwd", "dialog-password", Tr("Enter fixed password for user account"));
    left->addWidget(BuddyLabel(this, "laAccount", Tr("User account:"), edAccount));
    auto* account = new QHBoxLayout;
    account->addWidget(edAccount, 1);
    account->addWidget(btnUserPwd);
    left->addLayout(account);

    gbPassword = Named(new QGroupBox(Tr("Password"), this), "gbPassword");
    auto* pwd = new QHBoxLayout(gbPassword);
    rbPwdPrompt = Named(new QRadioButton(Tr("Prompt for password"), gbPassword), "rbPwdPrompt");
    rbPwdFixed = Named(new QRadioButton(Tr("Use fixed password"), gbPassword), "rbPwdFixed");
    rbPwdPrompt->setChecked(true);
    pwd->addWidget(rbPwdPrompt);
    pwd->addWidget(rbPwdFixed);
    left->addWidget(gbPassword);

    rgStatus = Named(new TPhRadioGroup(Tr("Status window"),
                         { Tr("None"), Tr("Close automatically"), Tr("Always wait for prompt"),
                             Tr("Wait for prompt only on errors"), Tr("Show only on errors") },
                         this),
        "rgStatus");
    // Item 1 ("Close automatically") is preselected until a group is shown and sets its own
    // status.
    rgStatus->SetItemIndex(1);
    left->addWidget(rgStatus);

    paStat = Named(new QWidget(this), "paStat");
    // The status display time runs from 1 to 99 s with a default of 2; the delay between tasks
    // runs from 0 to 3600 s with a default of 10.
    reWait = rangeEdit(paStat, "reWait", 1, 99, 2);
    udWait = upDown(paStat, "udWait", reWait, 1);
    laWait = BuddyLabel(paStat, "laWait", Tr("Status display time:"), reWait);
    laSecond = Named(new QLabel(Tr("s"), paStat), "laSecond");
    paStat->setLayout(amountRow(laWait, reWait, laSecond));
    left->addWidget(paStat);

    paSettings = Named(new QWidget(this), "paSettings");
    auto* settings = new QVBoxLayout(paSettings);
    settings->setContentsMargins(0, 0, 0, 0);
    cbSplash = Named(new QCheckBox(Tr("No splash screen"), paSettings), "cbSplash");
    cbSound = Named(new QCheckBox(Tr("Play sound"), paSettings), "cbSound");
    cbParallel = Named(new QCheckBox(Tr("Parallel processing of tasks"), paSettings), "cbParallel");
    cbDelay = Named(new QCheckBox(Tr("Delay between tasks"), paSettings), "cbDelay");
    reDelay = rangeEdit(paSettings, "reDelay", 0, 3600, 10);
    udDelay = upDown(paSettings, "udDelay", reDelay, 5);
    Label4 = Named(new QLabel(Tr("s"), paSettings), "Label4");
    settings->addWidget(cbSplash);
    settings->addWidget(cbSound);
    settings->addWidget(cbParallel);
    settings->addLayout(amountRow(cbDelay, reDelay, Label4));
    left->addWidget(paSettings);

    cbRunAs = Named(new QCheckBox(Tr("Run as administrator"), this), "cbRunAs");
    left->addWidget(cbRunAs);

    edLogDir = Named(new QLineEdit(this), "edLogDir");
    bbLogDir = IconButton(this, "bbLogDir", "folder-open", Tr("Select log directory"));
    left->addWidget(BuddyLabel(this, "laLogDir", Tr("Directory for log files:"), edLogDir));
    auto* logDir = new QHBoxLayout;
    logDir->addWidget(edLogDir, 1);
    logDir->addWidget(bbLogDir);
    left->addLayout(logDir);
    left->addStretch(1);
    body->addLayout(left, 2);

    auto* right = new QGridLayout;
    lbTasks = Named(new QListWidget(this), "lbTasks");
    lbTasks->setToolTip(Tr("Selected backup tasks"));
    // Middle elision, no horizontal scroll bar and the Adjust resize mode work together with
    // TFitRowDelegate. Together they shorten long paths to the list's current width, even after a
    // resize.
    lbTasks->setTextElideMode(Qt::ElideMiddle);
    lbTasks->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbTasks->setResizeMode(QListView::Adjust);
    lbTasks->setItemDelegate(new TFitRowDelegate(lbTasks));
    // Selected tasks stand out in the same colours in every style.
    QPalette pal = lbTasks->palette();
    // Both the Active and the Inactive colour groups are set, so the selection looks the same when
    // the list loses focus.
    for (const auto group : { QPalette::Active, QPalette::Inactive }) {
        pal.setColor(group, QPalette::Highlight, QColor(0xA6, 0xCA, 0xF0));
        pal.setColor(group, QPalette::HighlightedText, QColor(0x00, 0x00, 0x80));
    }
    lbTasks->setPalette(pal);
    Label2 = BuddyLabel(this, "Label2", Tr("Backup tasks:"), lbTasks);
    bbAddTask = IconButton(this, "bbAddTask", "list-add", Tr("Add backup task to list"));
    bbRemTask = IconButton(this, "bbRemTask", "list-remove", Tr("Remove backup task from list"));
    UpBtn = IconButton(this, "UpBtn", "go-up", Tr("Move backup task one up"));
    DownBtn = IconButton(this, "DownBtn", "go-down", Tr("Move backup task one down"));
    bbEdit = IconButton(this, "bbEdit", "document-edit", Tr("Edit backup task"));
    bbShowPbLog = IconButton(this, "bbShowPbLog", "text-x-generic", Tr("Show backup log file"));
    auto* taskButtons = new QVBoxLayout;
    for (QToolButton* b : { bbAddTask, bbRemTask, UpBtn, DownBtn, bbEdit, bbShowPbLog })
        taskButtons->addWidget(b);
    taskButtons->addStretch(1);
    right->addWidget(Label2, 0, 0);
    right->addWidget(lbTasks, 1, 0);
    right->addLayout(taskButtons, 1, 1);
    body->addLayout(right, 3);
    layout->addLayout(body, 1);

    auto* actions = new QHBoxLayout;
    bbStart
        = Named(new QPushButton(SuiteIcon(QStringLiteral("media-playback-start")), Tr("Start backup"), this),
            "bbStart");
    bbStart->setToolTip(Tr("Start backup group immediately"));
    bbNewWinTask = IconButton(this, "bbNewWinTask", "appointment-new", Tr("Create scheduled task"));
    bbEditWinTask
        = IconButton(this, "bbEditWinTask", "preferences-system-time", Tr("Edit scheduled task"));
    bbDesktop = IconButton(this, "bbDesktop", "user-desktop", Tr("Create Desktop shortcut to start backups"));
    bbShowLog = IconButton(this, "bbShowLog", "text-x-log", Tr("Show LvStarter log file"));
    bbStartApp = IconButton(
        this, "bbStartApp", "user-identity", Tr("Start an application under different user account"));
    cbMail = Named(new QCheckBox(Tr("Send mail on errors"), this), "cbMail");
    MailBtn
        = IconButton(this, "MailBtn", "mail-send", Tr("Settings for automatic E-Mail delivery after backup"));
    actions->addWidget(bbStart);
    actions->addSpacing(12);
    for (QToolButton* b : { bbNewWinTask, bbEditWinTask, bbDesktop, bbShowLog, bbStartApp })
        actions->addWidget(b);
    actions->addSpacing(12);
    actions->addWidget(cbMail);
    actions->addWidget(MailBtn);
    actions->addStretch(1);
    layout->addLayout(actions);

    auto* bottom = new QHBoxLayout;
    laVersion = Named(new QLabel(this), "laVersion");
    bbInfo = IconButton(this, "bbInfo", "help-about", Tr("Info about the program"));
    bbHelp = IconButton(this, "bbHelp", "help-contents", Tr("Program help"));
    bbQuit = IconButton(this, "bbQuit", "application-exit", Tr("Quit program and save settings"));
    bottom->addWidget(laVersion, 1);
    bottom->addWidget(bbInfo);
    bottom->addWidget(bbHelp);
    bottom->addWidget(bbQuit);
    layout->addLayout(bottom);

    // activated fires only on a choice the user makes. It is ignored while the window is busy, and
    // cbTasksCloseUp stores the old group before showing the new one.
    connect(cbTasks, &QComboBox::activated, this, [this] {
        if (!Busy())
            RunGuarded([this] { cbTasksCloseUp(); });
    });
    OnClick(bbNewGroup, &TMainForm::bbNewGroupClick);
    OnClick(bbEditGroups, &TMainForm::bbEditGroupsClick);
    OnClick(btnUserPwd, &TMainForm::btnUserPwdClick);
    OnClick(rbPwdFixed, &TMainForm::rbPwdFixedClick);
    OnClick(rbPwdPrompt, &TMainForm::rbPwdPromptClick);
    connect(rgStatus, &TPhRadioGroup::ItemClicked, this, [this] { RunGuarded([this] { rgStatusClick(); }); });
    OnClick(cbParallel, &TMainForm::cbParallelClick);
    OnClick(cbDelay, &TMainForm::cbDelayClick);
    // A delay typed in ticks the box as a stored one does.
    connect(
        reDelay, &QLineEdit::editingFinished, this, [this] { cbDelay->setChecked(reDelay->Value() > 0); });
    connect(edLogDir, &QLineEdit::textChanged, this, [this] { UpdateLogButton(); });
    OnClick(bbLogDir, &TMainForm::bbLogDirClick);
    OnClick(bbAddTask, &TMainForm::bbAddTaskClick);
    OnClick(bbRemTask, &TMainForm::bbRemTaskClick);
    OnClick(UpBtn, &TMainForm::UpBtnClick);
    OnClick(DownBtn, &TMainForm::DownBtnClick);
    // The edit button and a double click on a task both lead to lbTasksDblClick.
    OnClick(bbEdit, &TMainForm::lbTasksDblClick);
    connect(lbTasks, &QListWidget::itemDoubleClicked, this, [this] {
        if (!Busy())
            RunGuarded([this] { lbTasksDblClick(); });
    });
    // The four handlers given false here belong to the only buttons left out of LockedControls:
    // the two log viewers, info and help.
    OnClick(bbShowPbLog, &TMainForm::bbShowPbLogClick, false);
    OnClick(bbShowLog, &TMainForm::bbShowLogClick, false);
    OnClick(bbStart, &TMainForm::bbStartClick);
    OnClick(bbStartApp, &TMainForm::bbStartAppClick);
    OnClick(bbNewWinTask, &TMainForm::bbNewWinTaskClick);
    OnClick(bbEditWinTask, &TMainForm::bbEditWinTaskClick);
    OnClick(bbDesktop, &TMainForm::bbDesktopClick);
    OnClick(cbMail, &TMainForm::cbMailClick);
    OnClick(MailBtn, &TMainForm::MailBtnClick);
    OnClick(bbInfo, &TMainForm::bbInfoClick, false);
    OnClick(bbHelp, &TMainForm::bbHelpClick, false);
    OnClick(bbQuit, &TMainForm::bbQuitClick);
}

void TMainForm::FormCreate(const QStringList& Params)
{
    // FStart.Init must run first, because the title, the position, the mail box and the group list
    // all come from it. The stored position is applied only when both Top and Left were saved.
    SetStaticTextTabStops(this, ScreenReaderActive);
    FStart.Init(PrgName, Params);
    setWindowTitle(TStarterStart::Caption());
    if (FStart.Settings.Top && FStart.Settings.Left)
        move(*FStart.Settings.Left, *FStart.Settings.Top);
    PlaceInWorkArea(this);
    FUserPwd.clear();
    cbMail->setChecked(FStart.Settings.MailData.Enabled);
    FillGroupList();

    ApplyProgramStyle(FStart.UseDarkMode);
}

std::optional<int> TMainForm::CheckForce()
{
    // Returns nothing when FStart.CheckForce declines, otherwise FStart.Status as it stands after
    // that check.
    if (!FStart.CheckForce())
        return std::nullopt;
    return FStart.Status;
}

void TMainForm::FormShow()
{
    laVersion->setText(ProgramVersionLine(3));
    TTaskList& groups = FStart.Settings.Groups;
    // An empty group list gets one new group, so the form always has a group to show; the combo
    // box is refilled to include it.
    if (groups.isEmpty()) {
        FStart.TaskIndex = AddGroup(groups, NewGroupName());
        FillGroupList();
    }
    UpdateDelayControls();
    ShowGroup(FStart.TaskIndex);
}

void TMainForm::FormClose()
{
    // The shown group is stored first so its edits in the controls reach the settings before they
    // are written.
    StoreGroup();
    SaveSettings();
}

bool TMainForm::SaveSettings()
{
    TStarterSettings& s = FStart.Settings;
    // The window's position and size go into the settings; the return value is
    // FStart.SaveSettings' own result.
    s.Top = y();
    s.Left = x();
    s.Height = height();
    s.Width = width();
    return FStart.SaveSettings();
}

// ---- Events ---------------------------------------------------------------

QList<QWidget*> TMainForm::LockedControls() const
{
    return { cbTasks, bbNewGroup, bbEditGroups, edAccount, btnUserPwd, gbPassword, rgStatus, paStat,
        paSettings, cbRunAs, edLogDir, bbLogDir, lbTasks, bbAddTask, bbRemTask, UpBtn, DownBtn, bbEdit,
        bbStart, bbNewWinTask, bbEditWinTask, bbDesktop, bbStartApp, cbMail, MailBtn, bbQuit };
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // showEvent fires on every show, so the stop-signal closer and FormShow run only the first
    // time.
    if (FShown)
        return;
    FShown = true;
    // The run itself sees the signal and stops its backups (IStarterHost::
    // StopSignal); the window closes once it is over.
    FStopCloser = std::make_unique<TStopSignalCloser>(this, [this] { return Busy(); });
    RunGuarded([this] { FormShow(); });
}

void TMainForm::HelpClick()
{
    bbHelpClick();
}

// ---- The shown group ------------------------------------------------------

void TMainForm::FillGroupList()
{
    // Signals are blocked while the combo box is cleared and refilled, so the refill does not emit
    // index-change notifications.
    const QSignalBlocker block(cbTasks);
    cbTasks->clear();
    for (const TTaskProperties& g : FStart.Settings.Groups)
        cbTasks->addItem(g.Desc);
    cbTasks->setCurrentIndex(FStart.TaskIndex);
}

void TMainForm::ShowGroup(int I)
{
    TTaskList& groups = FStart.Settings.Groups;
    // An index outside the group list changes nothing, not even TaskIndex.
    if (I < 0 || I >= groups.size())
        return;
    TTaskProperties& g = groups[I];
    FStart.TaskIndex = I;
    FStart.LastTask = g.Desc;
    cbTasks->setCurrentIndex(I);
    edLogDir->setText(g.AltLogDir);
    UpdateLogButton();
    edAccount->setText(g.User);
    FUserPwd = g.Pwd;
    // An empty password forces prompt mode in the stored group itself, not only in the radio
    // buttons.
    if (g.Pwd.isEmpty())
        g.PwdPrompt = true;
    (g.PwdPrompt ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
    rgStatus->SetItemIndex(g.Status);
    cbSplash->setChecked(g.NoSplash);
    cbSound->setChecked(g.PlaySound);
    cbParallel->setChecked(g.ParProc);
    cbRunAs->setChecked(g.RunAs);
    reDelay->SetValue(g.StartDelay);
    reWait->SetValue(g.Delay);
    lbTasks->clear();
    for (const TTaskEntry& t : g.Tasks)
        taskItem(lbTasks, t.FileName, t.Checked);
    // The first task is selected, so remove, move and edit have a current row to act on.
    if (lbTasks->count() > 0)
        lbTasks->setCurrentRow(0);
    // The wait-time panel belongs only to status 1 ("Close automatically") and status 3 ("Wait for
    // prompt only on errors"); rgStatusClick uses the same rule.
    paStat->setVisible(g.Status == 1 || g.Status == 3);
    UpdateDelayControls();
}

void TMainForm::StoreGroup()
{
    TTaskList& groups = FStart.Settings.Groups;
    // With no valid group shown there is nothing to store into.
    if (FStart.TaskIndex < 0 || FStart.TaskIndex >= groups.size())
        return;
    TTaskProperties& g = groups[FStart.TaskIndex];
    FStart.LastTask = g.Desc;
    g.AltLogDir = edLogDir->text();
    g.User = edAccount->text();
    g.Pwd = FUserPwd;
    // An empty password is always stored as prompt mode, even when the fixed-password button is
    // selected.
    g.PwdPrompt = rbPwdPrompt->isChecked() || g.Pwd.isEmpty();
    // A mode the form has no button for (written into the file by hand)
    // stays as it is.
    if (rgStatus->ItemIndex() >= 0)
        g.Status = rgStatus->ItemIndex();
    g.NoSplash = cbSplash->isChecked();
    g.PlaySound = cbSound->isChecked();
    g.ParProc = cbParallel->isChecked();
    g.RunAs = cbRunAs->isChecked();
    g.StartDelay = static_cast<int>(reDelay->Value());
    g.Delay = static_cast<int>(reWait->Value());
    // The task list is rebuilt from the list widget's rows in their shown order, each with its
    // tick.
    g.ClearTasks();
    for (int i = 0; i < lbTasks->count(); ++i)
        g.AddTask(lbTasks->item(i)->text(), lbTasks->item(i)->checkState() == Qt::Checked);
}

void TMainForm::UpdateDelayControls()
{
    // The delay can be edited only with parallel processing on. The box's tick still follows the
    // amount: a delay of 10 s leaves it ticked even while disabled.
    cbDelay->setEnabled(cbParallel->isChecked());
    reDelay->setEnabled(cbDelay->isEnabled());
    udDelay->setEnabled(cbDelay->isEnabled());
    cbDelay->setChecked(reDelay->Value() > 0);
}

void TMainForm::UpdateLogButton()
{
    const QString dir = edLogDir->text();
    // The backup-log button is enabled when no separate log folder is set, or when the folder
    // typed in exists.
    bbShowPbLog->setEnabled(dir.isEmpty() || IsDirName(dir));
}

void TMainForm::cbTasksCloseUp()
{
    // The old group is stored before the combo box's new index is shown, so edits in the controls
    // are not lost.
    StoreGroup();
    ShowGroup(cbTasks->currentIndex());
}

void TMainForm::rgStatusClick()
{
    const int i = rgStatus->ItemIndex();
    paStat->setVisible(i == 1 || i == 3);
}

void TMainForm::cbParallelClick()
{
    UpdateDelayControls();
}

void TMainForm::cbDelayClick()
{
    // The box and the amount say the same: ticked, there is a delay (20
    // seconds unless one was set); cleared, there is none.
    if (cbDelay->isChecked()) {
        if (reDelay->Value() == 0)
            reDelay->SetValue(20);
    } else {
        reDelay->SetValue(0);
    }
}

// ---- Groups ---------------------------------------------------------------

void TMainForm::bbNewGroupClick()
{
    StoreGroup();
    QString name;
    // A cancelled dialog or a blank name ends the action. The current group has still been stored
    // by then.
    if (!InputText(TopLeftPos(bbNewGroup), Tr("Add new group"), Tr("Name:"), false, name)
        || name.trimmed().isEmpty())
        return;
    // A name an unattended run could not find again is refused.
    name = name.trimmed();
    if (const QString fault = GroupNameFault(name); !fault.isEmpty()) {
        ErrorDialogPos(TopLeftPos(bbNewGroup), fault);
        return;
    }
    TTaskList& groups = FStart.Settings.Groups;
    // An existing name is not added twice; instead the user is offered that group to edit.
    const int i = FindGroup(groups, name);
    if (i < 0) {
        FStart.TaskIndex = AddGroup(groups, name);
        FillGroupList();
        ShowGroup(FStart.TaskIndex);
    } else if (ConfirmDialogPos(
                   TopLeftPos(bbNewGroup), TryFormat(Tr("Group \"%s\" already exists - Edit?"), { name }))) {
        ShowGroup(i);
    }
}

void TMainForm::bbEditGroupsClick()
{
    StoreGroup();
    TTaskList& groups = FStart.Settings.Groups;
    QStringList names;
    for (const TTaskProperties& g : groups)
        names << g.Desc;
    // index goes into the editor and comes back as the entry selected there.
    int index = FStart.TaskIndex;
    // Each entry's index in the group list, through repeated edits.
    QList<int> origin;
    for (int i = 0; i < groups.size(); ++i)
        origin << i;
    QStringList texts;
    for (;;) {
        QList<int> order;
        if (!RunEditHistoryList(BottomRightPos(bbEditGroups), Tr("Edit group list"), Tr("Backup groups"),
                names, true, true, index, order, texts))
            return;
        // Each round's order names entries of the previous round's list, so origin is composed
        // across rounds. For groups A, B, C, a first order [2,0] gives origin [2,0]. If that is
        // refused, a second order [1,0] gives [0,2]: A and C, in that order.
        QList<int> kept;
        for (const int k : order)
            kept << origin.value(k);
        origin = kept;
        for (QString& t : texts)
            t = t.trimmed();
        // A duplicate, a comma or a leading '-' is mended in the editor,
        // with the edits made so far.
        const QString fault = GroupListFault(texts);
        if (fault.isEmpty())
            break;
        ErrorDialogPos(BottomRightPos(bbEditGroups), fault);
        // The editor reopens with the user's edits rather than the original names.
        names = texts;
    }
    // ApplyGroupList rebuilds the groups from the surviving original indexes, the edited names and
    // the selected index.
    ApplyGroupList(groups, origin, texts, index);
    FStart.TaskIndex = index;
    FillGroupList();
    ShowGroup(index);
}

// ---- Password -------------------------------------------------------------

bool TMainForm::EditPassword()
{
    QString pwd = FUserPwd;
    // The title names what is asked for, and whose password it is when the
    // account is known.
    const QString account = edAccount->text().trimmed();
    const QString title = account.isEmpty() ? Tr("Enter fixed password for user account")
                                            : Tr("Password for user: ") + account;
    if (!NewPwdDialog()->Execute(BottomRightPos(btnUserPwd), title, pwd, true, false, 2))
        return false;
    FUserPwd = pwd;
    (pwd.isEmpty() ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
    return true;
}

void TMainForm::btnUserPwdClick()
{
    EditPassword();
}

void TMainForm::rbPwdFixedClick()
{
    // Choosing fixed mode with no password opens the password editor. Cancelling it returns the
    // form to prompt mode.
    if (FUserPwd.isEmpty() && !EditPassword())
        rbPwdPrompt->setChecked(true);
}

void TMainForm::rbPwdPromptClick()
{
    // Prompt mode discards the password held by the form; StoreGroup then writes an empty one.
    FUserPwd.clear();
}

// ---- Task list ------------------------------------------------------------

void TMainForm::bbAddTaskClick()
{
    OpenDialog()->setWindowTitle(Tr("Select backup task"));
    OpenDialog()->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog()->setDefaultSuffix(QStringLiteral("buj"));
    OpenDialog()->setNameFilter(
        FileDialogFilter(TryFormat(Tr("Backup tasks|*.%s|all|*.*"), { QStringLiteral("buj") })));
    // The dialog starts in the last folder used, or in the job folder if none has been used yet.
    OpenDialog()->setDirectory(FileDialogFolder(FStart.LastDir.isEmpty() ? FStart.JobDir : FStart.LastDir));
    OpenDialog()->selectFile(QString());
    if (OpenDialog()->exec() != QDialog::Accepted)
        return;
    for (const QString& f : OpenDialog()->selectedFiles()) {
        taskItem(lbTasks, f, true);
        // Each selected file is added ticked, and LastDir becomes the folder of the last file in
        // the selection.
        FStart.LastDir = SetDirName(QFileInfo(f).path());
    }
}

void TMainForm::bbRemTaskClick()
{
    const int r = lbTasks->currentRow();
    if (r < 0)
        return;
    // takeItem hands the item over to the caller; the unique_ptr deletes it.
    std::unique_ptr<QListWidgetItem> gone(lbTasks->takeItem(r));
    // The selection stays on the same row, or moves to the new last row. An empty list gives row
    // -1, which clears the selection.
    lbTasks->setCurrentRow(std::min(r, lbTasks->count() - 1));
}

void TMainForm::UpBtnClick()
{
    const int r = lbTasks->currentRow();
    if (r <= 0)
        return;
    // The taken item is inserted one row higher and stays selected; row 0 cannot move up.
    lbTasks->insertItem(r - 1, lbTasks->takeItem(r));
    lbTasks->setCurrentRow(r - 1);
}

void TMainForm::DownBtnClick()
{
    const int r = lbTasks->currentRow();
    // Nothing to do with no selection, or when the last row is selected.
    if (r < 0 || r >= lbTasks->count() - 1)
        return;
    lbTasks->insertItem(r + 1, lbTasks->takeItem(r));
    lbTasks->setCurrentRow(r + 1);
}

void TMainForm::lbTasksDblClick()
{
    // The group is stored first and then copied, so the edit works on a snapshot of the current
    // controls. The task row is -1 when none is selected.
    StoreGroup();
    const int i = FStart.TaskIndex;
    if (i < 0 || i >= FStart.Settings.Groups.size())
        return;
    const TTaskProperties group = FStart.Settings.Groups[i];
    const int task = lbTasks->currentRow();
    WhileBusy([&] { FStart.Run.EditTask(group, task); });
}

// ---- Logs -----------------------------------------------------------------

void TMainForm::bbLogDirClick()
{
    // The folder dialog starts at the nearest existing folder of the typed path, or at SettingsDir
    // when there is none.
    QString dir = NearestExistingDir(edLogDir->text(), SettingsDir);
    if (ShowDirDialog(Tr("Select log directory"), true, true, SettingsDir, dir))
        edLogDir->setText(dir);
}

QString TMainForm::SelectFile(
    const QString& Title, const QString& Dir, const QString& Ext, const QString& Filter)
{
    OpenDialog()->setWindowTitle(Title);
    OpenDialog()->setFileMode(QFileDialog::ExistingFile);
    OpenDialog()->setDefaultSuffix(Ext);
    OpenDialog()->setNameFilter(Filter);
    OpenDialog()->setDirectory(FileDialogFolder(Dir));
    OpenDialog()->selectFile(QString());
    // A cancel, or an accept with no file selected, gives an empty string.
    if (OpenDialog()->exec() != QDialog::Accepted || OpenDialog()->selectedFiles().isEmpty())
        return QString();
    return OpenDialog()->selectedFiles().first();
}

void TMainForm::bbShowPbLogClick()
{
    QListWidgetItem* task = lbTasks->currentItem();
    if (!task)
        return;
    // The task's log name is worked out from the task file and the group's separate log folder; an
    // empty result means there is no log to show.
    QString log = TStarterStart::GetTaskLogName(task->text(), edLogDir->text());
    if (log.isEmpty()) {
        ErrorDialogPos(TopLeftPos(bbShowPbLog), Tr("Log not available"));
        return;
    }
    // Only a regular file is shown: a log name may lead anywhere.
    if (!IsFileName(log)) {
        const QString dir = QFileInfo(log).path();
        log = SelectFile(
            Tr("Select log file"), IsDirName(dir) ? dir : FStart.AppPath, QStringLiteral("log"), logFilter());
        if (log.isEmpty())
            return;
    }
    ShowTextViewer(FStart.ProgVersName, log, Tr("Previous section"), Tr("Next section"),
        QStringLiteral("Lorvan Safekeep -"), Tr("Previous error"), Tr("Next error"),
        QString::fromLatin1(LogError), TryFormat(Tr("Log files|*.%s|all|*.*"), { QStringLiteral("log") }),
        DefaultDialogPos, 0, stModal, { sbOpen, sbPrint, sbSearch, sbSection, sbError, sbFont, sbCodepage },
        FStart.PrinterSettings(), 0);
}

void TMainForm::bbShowLogClick()
{
    // The starter's own log is shown only if it exists as a file.
    if (!IsFileName(FStart.LogName)) {
        ErrorDialogPos(TopLeftPos(paSettings), Tr("Log file not found: ") + FStart.LogName);
        return;
    }
    ShowTextViewer(windowTitle(), FStart.LogName, Tr("Previous section"), Tr("Next section"),
        QStringLiteral("LvStarter"), Tr("Previous error"), Tr("Next error"), QString::fromLatin1(LogError),
        TryFormat(Tr("Log files|*.%s|all|*.*"), { QStringLiteral("log") }), DefaultDialogPos, 0, stShow,
        { sbOpen, sbPrint, sbSearch, sbSection, sbError, sbCodepage }, FStart.PrinterSettings(), 0);
}

// ---- Starting ---------------------------------------------------------------

void TMainForm::bbStartClick()
{
    // Storing, saving and running all happen inside WhileBusy, so the run reads the settings
    // exactly as shown in the form.
    WhileBusy([this] {
        StoreGroup();
        SaveSettings();
        FStart.RunGroup(FStart.TaskIndex, true);
    });
}

void TMainForm::bbStartAppClick()
{
    QString user = edAccount->text();
    QString pwd = FUserPwd;
    QString app;
    if (!AppDialog()->Execute(user, pwd, app))
        return;
    // The password copy is cleared as soon as the application has been started. An error text is
    // shown next to the task buttons.
    const QString error = StartApplication(FHost, user, pwd, app);
    pwd.clear();
    if (!error.isEmpty())
        ErrorDialogPos(TopLeftPos(bbEdit), error);
}

// ---- Scheduled task and desktop shortcut ------------------------------------

bool TMainForm::EditShortcut(const QString& Title, const QString& Caption, bool ShowLock,
    const QString& Prompt, QString& Name, QString& Args)
{
    // Any edits are stored before the proposal is built. The shown group's name fills an empty
    // Name, and Args starts with that name, quoted as a command line, followed by the shortcut
    // options: the group "Daily" becomes Daily plus the options text.
    StoreGroup();
    const TTaskList& groups = FStart.Settings.Groups;
    const bool shown = FStart.TaskIndex >= 0 && FStart.TaskIndex < groups.size();
    if (Name.isEmpty() && shown)
        Name = groups[FStart.TaskIndex].Desc;
    // The shown group is the one proposed: ticked, as its name is.
    Args = (shown ? JoinCommandLine({ groups[FStart.TaskIndex].Desc }) : QString())
        + FStart.ShortcutOptionText();
    return ShortcutDialog()->Execute(Title, Caption, ShowLock, GroupListText(groups), Name, Args, Prompt);
}

QString TMainForm::BatchRunProblem(const QString& CmdLine) const
{
    // The groups the command line names (the words that are no option); a
    // group that prompts for its password, or has none stored, cannot run
    // where nobody can type one.
    QStringList problems;
    bool options = true;
    // Words before "--" that start with "-" are options and are skipped. After "--", every word is
    // treated as a group name: in "-x Daily -- -y", both Daily and "-y" are looked up. Names not
    // found in the group list are passed over.
    for (const QString& word : SplitCommandLine(CmdLine)) {
        if (options && word == u"--") {
            options = false;
            continue;
        }
        if (options && word.startsWith(u'-'))
            continue;
        const int i = FindGroup(FStart.Settings.Groups, word);
        if (i < 0)
            continue;
        const TTaskProperties& g = FStart.Settings.Groups[i];
        if (g.PwdPrompt || g.Pwd.isEmpty())
            problems << TryFormat(Tr("Group \"%s\": the password for user \"%s\" must be entered, which a "
                                     "batch run cannot do."),
                { g.Desc, g.User });
    }
    if (problems.isEmpty())
        return QString();
    // One line per group is joined with CR LF and followed by a closing sentence; without problems
    // the result is empty.
    return problems.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")
        + Tr("The scheduled task will fail at every start until the group uses a fixed password.");
}

void TMainForm::bbNewWinTaskClick()
{
    // Without a scheduler the user gets the status message and nothing else happens.
    if (!TaskScheduleDialog()->IsAvailable()) {
        ErrorDialog(TTaskScheduleDialog::TaskSchedulerErrorMessage(FStart.TaskSchedStatus));
        return;
    }
    QString name, args;
    if (!EditShortcut(
            Tr("Create scheduled task"), Tr("Name of task:"), false, Tr("Next"), name, args))
        return;
    // The task may start as soon as it is registered: the groups it names
    // must be on disk by then, not only when the window closes.
    if (!SaveSettings())
        return;
    // 4: the registration was refused for the logon; the wizard asks again.
    while (TaskScheduleDialog()->Execute(-1, paStarter, FStart.JobDir, name, args, false) == 4) { }
}

void TMainForm::bbEditWinTaskClick()
{
    if (!TaskScheduleDialog()->IsAvailable()) {
        ErrorDialog(TTaskScheduleDialog::TaskSchedulerErrorMessage(FStart.TaskSchedStatus));
        return;
    }
    // The scheduler editor gets the current group list, so the form is stored and saved before it
    // opens; a failed save ends the action.
    StoreGroup();
    if (!SaveSettings())
        return;
    const int r = TaskScheduleDialog()->Execute(
        0, paStarter, FStart.JobDir, QString(), GroupListText(FStart.Settings.Groups), false);
    // Result 7 means no task using the starter was found; the user may then create one.
    if (r == 7
        && ConfirmDialog(TryFormat(
            Tr("No scheduled tasks using %s found!\r\nCreate new task?"), { QStringLiteral("LvStarter") })))
        bbNewWinTaskClick();
}

void TMainForm::bbDesktopClick()
{
    QString name, args;
    if (!EditShortcut(Tr("Create Desktop shortcut"), Tr("Name of shortcut:"), true, QString(), name, args))
        return;
    const QString link = TStarterStart::DesktopShortcutName(name);
    // An existing shortcut is replaced only after the user confirms.
    if (EntryExists(link)
        && !ConfirmDialog(TryFormat(Tr("Replace existing desktop shortcut \"%s\"?"), { name })))
        return;
    const int r = TStarterStart::CreateDesktopShortcut(link, name, args);
    // A negative result is shown with the system's text for that code; otherwise the desktop is
    // refreshed so the new shortcut appears.
    if (r < 0)
        ErrorDialog(Tr("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(r));
    else
        RefreshDesktop();
}

// ---- Mail -------------------------------------------------------------------

void TMainForm::cbMailClick()
{
    MailDlg::TMailData& mail = FStart.Settings.MailData;
    // Ticking the box while mail is off opens the settings dialog, and the box stays ticked only
    // if that dialog is accepted with mail enabled. Any other click copies the box's state into
    // Enabled.
    if (cbMail->isChecked() && !mail.Enabled)
        cbMail->setChecked(MailDialog()->Execute(Tr("Send mail on errors"), false, mail) && mail.Enabled);
    else
        mail.Enabled = cbMail->isChecked();
}

void TMainForm::MailBtnClick()
{
    MailDlg::TMailData& mail = FStart.Settings.MailData;
    // After an accepted dialog the box follows whatever Enabled now says.
    if (MailDialog()->Execute(Tr("Send mail on errors"), false, mail))
        cbMail->setChecked(mail.Enabled);
}

// ---- About, help and quit ---------------------------------------------------

void TMainForm::bbInfoClick()
{
    InfoDialogPos(TopLeftPos(paSettings), AboutText(FStart.LvPath, FStart.ProgVersDate, 3));
}

void TMainForm::bbHelpClick()
{
    ShowHelp(QStringLiteral("lv-starter.html"));
}

void TMainForm::bbQuitClick()
{
    close();
}
