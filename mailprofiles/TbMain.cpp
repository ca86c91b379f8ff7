/*
 * This is the main window for backing up and restoring Thunderbird mail profiles. It builds its
 * controls, then hands start-up, settings and every backup, restore, move and scheduling job to
 * FCore; FHost lets FCore place dialogs on the form. ShowTask copies FCore.Task into the controls.
 * StoreTask copies them back and runs before anything that saves or uses the task: quitting,
 * backup, restore, shortcut, scheduled task and profile switch. Most handlers set FCore.Changed,
 * and Quit saves the task only then. The constructor runs FormCreate, the first show runs
 * FormShow, and a failed start ends the program through EndWithoutWindow.
 */
#include "TbMain.h"

#include "AccessKeys.h"
#include "BuMailDlg.h"
#include "CheckBoxes.h"
#include "DesktopIconDlg.h"
#include "EngineUtils.h"
#include "FileNames.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "PlaceHolders.h"
#include "ProfileRuns.h"
#include "SelectFromListDlg.h"
#include "SelectProfileDlg.h"
#include "ShellDirDlg.h"
#include "ShowFilesDlg.h"
#include "ShowMemo.h"
#include "StringUtils.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "TaskSchedDlg.h"
#include "WinDevUtils.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The form's size before FormCreate restores the stored position.
constexpr int DesignWidth = 640;
constexpr int DesignHeight = 520;

// A named edit the user can only read; the program fills it (profile name, mail folder).
QLineEdit* readOnlyEdit(QWidget* Parent, const char* Name)
{
    auto* e = Named(new QLineEdit(Parent), Name);
    e->setReadOnly(true);
    return e;
}

// A comma-separated list as list-box lines, and back.
void showCommaText(QListWidget* List, const QString& Text)
{
    // Empty items are skipped and each one is trimmed: "a, b,,c" gives the three lines a, b and c.
    List->clear();
    for (const QString& item : Text.split(u',', Qt::SkipEmptyParts))
        List->addItem(item.trimmed());
}

// Shared by the shortcut and scheduled-task buttons when the backup folder is empty.
QString noDirectory()
{
    return Tr("Destination") + QStringLiteral(": ") + Tr("No directory specified!");
}

} // namespace

// ---- TMainFormHost --------------------------------------------------------

TMainFormHost::TMainFormHost(TMainForm& Form)
    : FForm(Form)
{
}

// FCore learns from this whether the form is on screen; SelectProfile then places its dialog at
// the form or at DefaultDialogPos.
bool TMainFormHost::FormShown()
{
    return FForm.isVisible();
}

QPoint TMainFormHost::DialogPos()
{
    // Below the top of the form, a little to the right.
    return FForm.mapToGlobal(QPoint(20, 60));
}

// The result and Dir come straight from ShowDirDialog, with StartDir as the folder it opens on.
bool TMainFormHost::SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir)
{
    return ShowDirDialog(Title, false, false, StartDir, Dir);
}

bool TMainFormHost::SelectProfile(TProfileList& List, QString& Profile)
{
    // The dialog lives only for this call; unique_ptr frees it on return.
    auto dlg = std::make_unique<TSelectProfileDialog>();
    return dlg->Execute(FormShown() ? DialogPos() : DefaultDialogPos, List, Profile);
}

// ---- Creation -------------------------------------------------------------

TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : TLvMainForm(Parent)
    , FHost(*this)
    , FCore(FHost)
{
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    // The controls must exist before FormCreate, which fills them from FCore's settings.
    CreateControls();
    FormCreate(Params);
}

TMainForm::~TMainForm()
{
    // The wizard outlives the scheduler it was handed by a moment.
    if (FTaskScheduleDialog)
        FTaskScheduleDialog->InitTaskScheduler(nullptr);
}

TTaskScheduleDialog* TMainForm::TaskScheduleDialog()
{
    if (!FTaskScheduleDialog) {
        // Created on first use as a child of the form. It gets the scheduler only when
        // TaskSchedStatus is not negative and a scheduler exists.
        FTaskScheduleDialog = new TTaskScheduleDialog(this);
        if (FCore.TaskSchedStatus >= 0 && FCore.TaskScheduler)
            FTaskScheduleDialog->InitTaskScheduler(FCore.TaskScheduler.get());
    }
    return FTaskScheduleDialog;
}

void TMainForm::CreateControls()
{
    // Top to bottom: the profile and folder grid, the backup group (which takes the stretch), the
    // restore and tools row, and the program line with its buttons.
    auto* layout = new QVBoxLayout(this);

    // The profile and the backup folder.
    auto* top = new QGridLayout;
    leProfile = readOnlyEdit(this, "leProfile");
    leMailDir = readOnlyEdit(this, "leMailDir");
    leBackupDir = Named(new QLineEdit(this), "leBackupDir");
    bbShowFiles = IconButton(this, "bbShowFiles", "document-open", Tr("Show files"));
    bbProfile = IconButton(this, "bbProfile", "user-identity", Tr("Select Thunderbird profile"));
    btnVolume
        = IconButton(this, "btnVolume", "drive-harddisk", Tr("Use volume name instead of drive letter"));
    btnPlaceholder = IconButton(this, "btnPlaceholder", "insert-text", Tr("Insert placeholder"));
    btDest = IconButton(this, "btDest", "folder-open", Tr("Select backup directory"));
    // Column 0 holds each label above its field; column 1 holds the field's button in the same
    // row.
    top->addWidget(BuddyLabel(this, "laProfile", Tr("Mail profile"), leProfile), 0, 0);
    top->addWidget(leProfile, 1, 0);
    top->addWidget(bbProfile, 1, 1);
    top->addWidget(BuddyLabel(this, "laMailDir", Tr("Mail directory"), leMailDir), 2, 0);
    top->addWidget(leMailDir, 3, 0);
    top->addWidget(bbShowFiles, 3, 1);
    top->addWidget(BuddyLabel(this, "laBackupDir", Tr("Backup directory"), leBackupDir), 4, 0);
    auto* dest = new QHBoxLayout;
    dest->addWidget(leBackupDir, 1);
    dest->addWidget(btnVolume);
    dest->addWidget(btnPlaceholder);
    top->addLayout(dest, 5, 0);
    top->addWidget(btDest, 5, 1);
    layout->addLayout(top);

    // The backup and its task settings.
    gbBackup = Named(new QGroupBox(Tr("Backup mail data"), this), "gbBackup");
    auto* backup = new QVBoxLayout(gbBackup);
    pcOptions = Named(new QTabWidget(gbBackup), "pcOptions");

    auto* settings = Named(new QWidget(pcOptions), "tsSettings");
    auto* settingsLayout = new QVBoxLayout(settings);
    gbEncrypt = Named(new TCheckGroupBox(settings), "gbEncrypt");
    gbEncrypt->SetCaption(Tr("Encrypt files"));
    // Unnamed, so the group box leaves the password controls to the form.
    auto* crypt = new QWidget(gbEncrypt);
    auto* cryptLayout = new QHBoxLayout(crypt);
    cbFixPwd = Named(new QCheckBox(Tr("Use fixed password"), crypt), "cbFixPwd");
    btnCryptPassword
        = IconButton(crypt, "btnCryptPassword", "dialog-password", Tr("Enter fixed password for this task"));
    cryptLayout->addWidget(cbFixPwd);
    cryptLayout->addWidget(btnCryptPassword);
    cryptLayout->addStretch(1);
    (new QVBoxLayout(gbEncrypt))->addWidget(crypt);
    // Index 0 is short and 1 is long; StoreTask and ShowTask map these to LogKind.
    rgLog = Named(new TPhRadioGroup(Tr("Log file"), { Tr("Short"), Tr("Long") }, settings), "rgLog");
    rgLog->SetItemIndex(0);
    settingsLayout->addWidget(gbEncrypt);
    settingsLayout->addWidget(rgLog);
    settingsLayout->addStretch(1);
    pcOptions->addTab(settings, Tr("Settings"));

    auto* options = Named(new QWidget(pcOptions), "tsOptions");
    auto* optionsLayout = new QVBoxLayout(options);
    cbSync = Named(new QCheckBox(Tr("Synchronize backup directory"), options), "cbSync");
    cbSyncRecycle = Named(new QCheckBox(Tr("Use Recycle Bin"), options), "cbSyncRecycle");
    cbMail = Named(new QCheckBox(Tr("Send mail after backup"), options), "cbMail");
    MailBtn = Named(new QPushButton(SuiteIcon(QStringLiteral("mail-send")), Tr("Edit"), options), "MailBtn");
    MailBtn->setToolTip(Tr("Settings for automatic E-Mail delivery after backup"));
    cbNoComp = Named(new QCheckBox(Tr("No compression"), options), "cbNoComp");
    optionsLayout->addWidget(cbSync);
    optionsLayout->addWidget(cbSyncRecycle);
    auto* mail = new QHBoxLayout;
    mail->addWidget(cbMail);
    mail->addWidget(MailBtn);
    mail->addStretch(1);
    optionsLayout->addLayout(mail);
    optionsLayout->addWidget(cbNoComp);
    optionsLayout->addStretch(1);
    pcOptions->addTab(options, Tr("Options"));

    auto* status = Named(new QWidget(pcOptions), "tsStatus");
    auto* statusLayout = new QVBoxLayout(status);
    cbxStatus = Named(new QComboBox(status), "cbxStatus");
    cbxStatus->addItems({ Tr("Wait for prompt"), Tr("Close automatically"), Tr("Not visible"),
        Tr("Wait only on error"), Tr("Not visible except on errors") });
    // A default only: FormCreate sets the stored FCore.StatusWindow index, which counts the items
    // in this order.
    cbxStatus->setCurrentIndex(spDelay);
    paWait = Named(new QWidget(status), "paWait");
    auto* wait = new QHBoxLayout(paWait);
    wait->setContentsMargins(0, 0, 0, 0);
    // Seconds from 1 to 99, stepped by udWait; 5 stays until FormCreate loads WaitTime.
    reWait = Named(new TRangeEdit(paWait), "reWait");
    reWait->SetMinValue(1);
    reWait->SetMaxValue(99);
    reWait->SetValue(5);
    reWait->setToolTip(Tr("Number of seconds"));
    reWait->setFixedWidth(55);
    udWait = Named(new TNumUpDown(paWait), "udWait");
    udWait->SetAssociate(reWait);
    wait->addWidget(BuddyLabel(paWait, "laWait", Tr("Status display time:"), reWait));
    wait->addWidget(reWait);
    wait->addSpacing(18);
    wait->addWidget(Named(new QLabel(Tr("s"), paWait), "laSecond"));
    wait->addStretch(1);
    cbStatusOnTop = Named(new QCheckBox(Tr("Show always on top"), status), "cbStatusOnTop");
    statusLayout->addWidget(cbxStatus);
    statusLayout->addWidget(paWait);
    statusLayout->addWidget(cbStatusOnTop);
    statusLayout->addStretch(1);
    pcOptions->addTab(status, Tr("Status window"));

    auto* selections = Named(new QWidget(pcOptions), "tsSelections");
    auto* selectionsLayout = new QGridLayout(selections);
    lbExcludedFiles = Named(new QListWidget(selections), "lbExcludedFiles");
    bbEditFiles
        = IconButton(selections, "bbEditFiles", "document-edit", Tr("Edit list of files to be excluded"));
    lbExcludedTypes = Named(new QListWidget(selections), "lbExcludedTypes");
    bbEditTypes = IconButton(
        selections, "bbEditTypes", "document-edit", Tr("Edit list of file types to be excluded"));
    selectionsLayout->addWidget(
        BuddyLabel(selections, "laExcludedFiles", Tr("Excluded files"), lbExcludedFiles), 0, 0);
    selectionsLayout->addWidget(lbExcludedFiles, 1, 0);
    selectionsLayout->addWidget(bbEditFiles, 1, 1, Qt::AlignTop);
    selectionsLayout->addWidget(
        BuddyLabel(selections, "laExcludedTypes", Tr("Excluded file types"), lbExcludedTypes), 0, 2);
    selectionsLayout->addWidget(lbExcludedTypes, 1, 2);
    selectionsLayout->addWidget(bbEditTypes, 1, 3, Qt::AlignTop);
    pcOptions->addTab(selections, Tr("Selections"));
    // The tab bar's scroll buttons say what they do like every other one.
    for (QToolButton* b : pcOptions->findChildren<QToolButton*>())
        b->setToolTip(
            b->objectName() == QLatin1String("ScrollLeftButton") ? Tr("Scroll left") : Tr("Scroll right"));
    // The tab pages take all the height the group gives.
    backup->addWidget(pcOptions, 1);

    auto* start = new QHBoxLayout;
    bbBackup = Named(
        new QPushButton(SuiteIcon(QStringLiteral("media-playback-start")), Tr("Start backup"), gbBackup),
        "bbBackup");
    bbWinTask = IconButton(gbBackup, "bbWinTask", "appointment-new", Tr("Create scheduled task"));
    bbBackupShortcut = IconButton(
        gbBackup, "bbBackupShortcut", "user-desktop", Tr("Create Desktop shortcut to start backup"));
    bbShowLog = IconButton(gbBackup, "bbShowLog", "text-x-log", Tr("Show backup log file"));
    cbCalendar = Named(new QCheckBox(Tr("Include calendar data"), gbBackup), "cbCalendar");
    // Ticked until FormCreate sets the stored IncludeCalendar.
    cbCalendar->setChecked(true);
    start->addWidget(bbBackup);
    start->addWidget(bbWinTask);
    start->addWidget(bbBackupShortcut);
    start->addWidget(bbShowLog);
    start->addStretch(1);
    start->addWidget(cbCalendar);
    backup->addLayout(start);
    layout->addWidget(gbBackup, 1);

    auto* lower = new QHBoxLayout;
    gbRestore = Named(new QGroupBox(Tr("Restore mail data"), this), "gbRestore");
    bbRestore
        = Named(new QPushButton(SuiteIcon(QStringLiteral("document-revert")), Tr("Start restore"), gbRestore),
            "bbRestore");
    (new QHBoxLayout(gbRestore))->addWidget(bbRestore);
    gbTools = Named(new QGroupBox(Tr("Tools"), this), "gbTools");
    bbMove = Named(
        new QPushButton(SuiteIcon(QStringLiteral("folder-move")), Tr("Move mail data"), gbTools), "bbMove");
    bbMove->setToolTip(Tr("Move mail data to a different location"));
    (new QHBoxLayout(gbTools))->addWidget(bbMove);
    lower->addWidget(gbRestore);
    lower->addWidget(gbTools);
    layout->addLayout(lower);

    auto* bottom = new QHBoxLayout;
    laProg = Named(new QLabel(this), "laProg");
    bbHelp = IconButton(this, "bbHelp", "help-contents", Tr("Program help"));
    bbInfo = IconButton(this, "bbInfo", "help-about", Tr("Info about the program"));
    bbQuit = IconButton(this, "bbQuit", "application-exit", Tr("Quit program and save settings"));
    bottom->addWidget(laProg, 1);
    bottom->addWidget(bbHelp);
    bottom->addWidget(bbInfo);
    bottom->addWidget(bbQuit);
    layout->addLayout(bottom);

    OnClick(bbQuit, &TMainForm::bbQuitClick);
    OnClick(btDest, &TMainForm::btDestClick);
    OnClick(btnVolume, &TMainForm::btnVolumeClick);
    OnClick(btnPlaceholder, &TMainForm::btnPlaceholderClick);
    // textEdited fires only when the user types, never on setText. The buttons that set the text
    // by program call SetBackupDir themselves.
    connect(
        leBackupDir, &QLineEdit::textEdited, this, [this] { RunGuarded([this] { leBackupDirChange(); }); });
    OnClick(bbProfile, &TMainForm::bbProfileClick);
    OnClick(bbShowFiles, &TMainForm::bbShowFilesClick);
    OnClick(cbMail, &TMainForm::cbMailClick);
    OnClick(MailBtn, &TMainForm::MailBtnClick);
    connect(
        gbEncrypt, &TCheckGroupBox::CheckClick, this, [this] { RunGuarded([this] { gbEncryptClick(); }); });
    // A press of the mouse means the user ticks the box: the tick asks for
    // the password (a tick by program does not).
    connect(cbFixPwd, &QCheckBox::pressed, this, [this] { FPwdPrompt = true; });
    OnClick(cbFixPwd, &TMainForm::cbFixPwdClick);
    OnClick(btnCryptPassword, &TMainForm::btnCryptPasswordClick);
    OnClick(cbSync, &TMainForm::cbSyncClick);
    OnClick(cbSyncRecycle, &TMainForm::SetChanged);
    // Every setting that goes into the task file marks it changed, so that
    // Quit saves it.
    OnClick(cbNoComp, &TMainForm::SetChanged);
    OnClick(cbCalendar, &TMainForm::SetChanged);
    connect(rgLog, &TPhRadioGroup::ItemClicked, this, [this] { SetChanged(); });
    // activated fires only on the user's choice, so FormCreate calls cbxStatusCloseUp itself after
    // setting the index.
    connect(cbxStatus, &QComboBox::activated, this, [this] { RunGuarded([this] { cbxStatusCloseUp(); }); });
    OnClick(bbEditFiles, &TMainForm::bbEditFilesClick);
    OnClick(bbEditTypes, &TMainForm::bbEditTypesClick);
    OnClick(bbBackup, &TMainForm::bbBackupClick);
    OnClick(bbWinTask, &TMainForm::bbWinTaskClick);
    OnClick(bbBackupShortcut, &TMainForm::bbBackupShortcutClick);
    OnClick(bbShowLog, &TMainForm::bbShowLogClick, false);
    OnClick(bbRestore, &TMainForm::bbRestoreClick);
    OnClick(bbMove, &TMainForm::bbMoveClick);
    OnClick(bbHelp, &TMainForm::bbHelpClick, false);
    OnClick(bbInfo, &TMainForm::bbInfoClick, false);
}

void TMainForm::FormCreate(const QStringList& Params)
{
    SetStaticTextTabStops(this, ScreenReaderActive);
    // The mail sender's texts are the starter's: its catalog is searched
    // after the program's own.
    AddTextDomain(QStringLiteral("LvStarter"));
    // Loads the settings; everything below reads them from FCore.
    FCore.Init(QStringLiteral("LvMailSafe"), Params);
    setWindowTitle(Tr("Backup and restore Thunderbird mail data"));
    // The stored position is used only when both coordinates were stored.
    if (FCore.Top && FCore.Left)
        move(*FCore.Left, *FCore.Top);
    PlaceInWorkArea(this);
    cbxStatus->setCurrentIndex(FCore.StatusWindow);
    reWait->SetValue(FCore.WaitTime);
    cbCalendar->setChecked(FCore.Task.IncludeCalendar);
    // Shows or hides the wait-time row for the loaded status choice.
    cbxStatusCloseUp();
    ShowTask();

    ApplyProgramStyle(FCore.UseDarkMode);
}

// nullopt when FCore.CheckForce fails, otherwise FCore.Status.
std::optional<int> TMainForm::CheckForce()
{
    if (!FCore.CheckForce())
        return std::nullopt;
    return FCore.Status;
}

// ---- Showing and closing --------------------------------------------------

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Only the first show starts the program; later shows of the window do nothing here.
    if (FShown)
        return;
    FShown = true;
    // A backup or restore under way sees the signal and stops the program it
    // waits for (RunBackupProgram); the window closes once it is over.
    FStopCloser = std::make_unique<TStopSignalCloser>(this, [this] { return Busy(); });
    bool go = false;
    // A failed start leaves no window to keep.
    RunGuarded([&] { go = FormShow(); });
    if (!go)
        EndWithoutWindow();
}

void TMainForm::EndWithoutWindow()
{
    // The program ends without the work of a window to keep.
    FClosed = true;
    // The close waits for the event loop, because this runs inside showEvent or a timer call.
    QTimer::singleShot(0, this, [this] { close(); });
}

bool TMainForm::FormShow()
{
    SetShellDirIni(FCore.IniName, QStringLiteral("Directories"));
    laProg->setText(ProgramVersionLine(3) + u'\n' + UserNameText());
    // The window goes on from the defaults; the file is never written over.
    if (!FCore.SettingsError.isEmpty())
        FCore.ReportError(FCore.SettingsError);
    if (!FCore.CheckPrerequisites())
        return false;
    // An empty backup folder means the first start, with no folder stored yet.
    if (FCore.DestDir.isEmpty()) {
        // The first start asks for the backup folder once the window is on
        // the screen, so the question has its context.
        QTimer::singleShot(0, this, [this] {
            bool go = false;
            RunGuarded([&] { go = AskBackupDir() && ShowFirstProfile(); });
            if (!go)
                EndWithoutWindow();
        });
        return true;
    }
    return ShowFirstProfile();
}

bool TMainForm::AskBackupDir()
{
    QString dir = FCore.UserPath;
    // Cancelling returns false and the program ends. The user's folder is both the start and the
    // default answer.
    if (!FHost.SelectDirectory(Tr("Select the backup folder for the mail profiles"), FCore.UserPath, dir))
        return false;
    // A folder picked in the dialog is stored unexpanded in both fields, as btDestClick does.
    FCore.DestDir = FCore.RealDir = dir;
    return true;
}

bool TMainForm::ShowFirstProfile()
{
    leBackupDir->setText(FCore.DestDir);
    QString profile;
    // Without a start profile the program ends.
    if (!FCore.StartProfile(profile))
        return false;
    FCore.SelectProfile(profile);
    ShowFilterLists();
    // Each start opens on the first tab.
    pcOptions->setCurrentIndex(0);
    ShowProfile();
    return true;
}

void TMainForm::ShowProfile()
{
    // The task is shown again only when LoadTask succeeds; otherwise the controls keep what they
    // show.
    leProfile->setText(FCore.ProfileList.GetProfileName(FCore.MailProfile));
    leMailDir->setText(FCore.ProfileList.GetPathName(FCore.MailProfile));
    if (FCore.LoadTask(FCore.BuTaskName))
        ShowTask();
}

void TMainForm::ShowFilterLists()
{
    showCommaText(lbExcludedFiles, FCore.ExcludedFiles);
    showCommaText(lbExcludedTypes, FCore.ExcludedTypes);
}

void TMainForm::FormClose()
{
    // StoreTask first, so the status window choice, wait time and on-top tick reach FCore before
    // SaveSettings writes them. The task itself is not saved here.
    StoreTask();
    SaveSettings();
    FreeShellDirDialog();
}

bool TMainForm::SaveSettings()
{
    // The current position becomes the one the next start restores.
    FCore.Top = y();
    FCore.Left = x();
    try {
        FCore.WriteSettings();
    } catch (const EWriteError& e) {
        // The error names the file and why it failed.
        ErrorDialog(e.Message());
        return false;
    }
    return true;
}

void TMainForm::bbQuitClick()
{
    // A failed task save returns before close, so the window and its edits stay.
    StoreTask();
    if (FCore.Changed && !FCore.SaveTask(FCore.BuTaskName, false))
        return;
    close();
}

// ---- Events ---------------------------------------------------------------

QList<QWidget*> TMainForm::LockedControls() const
{
    // The log, help and info buttons are not in this list.
    return { bbShowFiles, bbProfile, leBackupDir, btnVolume, btnPlaceholder, btDest, pcOptions, bbBackup,
        bbWinTask, bbBackupShortcut, cbCalendar, bbRestore, bbMove, bbQuit };
}

void TMainForm::HelpClick()
{
    bbHelpClick();
}

// ---- Task settings on the form --------------------------------------------

void TMainForm::ShowTask()
{
    const TProfileTask& t = FCore.Task;
    {
        // Setting the box by program sends no signal to gbEncryptClick, which would mark the task
        // changed and ask for a password.
        const QSignalBlocker block(gbEncrypt);
        gbEncrypt->SetChecked(t.Encrypt);
    }
    cbFixPwd->setChecked(t.FixPassword);
    cbFixPwd->setEnabled(t.Encrypt);
    btnCryptPassword->setEnabled(t.Encrypt && t.FixPassword);
    // Any LogKind but 1 shows as short.
    rgLog->SetItemIndex(t.LogKind == 1 ? 1 : 0);
    cbSync->setChecked(t.SyncMode == 1);
    // The recycle tick shows only with sync on, and it is enabled only then.
    cbSyncRecycle->setChecked(t.SyncMode == 1 && t.UseRecycler);
    cbSyncRecycle->setEnabled(t.SyncMode == 1);
    cbMail->setChecked(t.MailMode != BuMailDlg::mmNone);
    cbNoComp->setChecked(t.NoCompression);
    // Cleared, so that no tick made by program asks for a password.
    FPwdPrompt = false;
}

void TMainForm::StoreTask()
{
    // MailMode, MailData, CryptPwd and CryptMode are not read from the controls; their handlers
    // set them in the task directly.
    TProfileTask& t = FCore.Task;
    t.Encrypt = gbEncrypt->Checked();
    t.FixPassword = cbFixPwd->isChecked();
    t.LogKind = rgLog->ItemIndex() == 1 ? 1 : 0;
    t.SyncMode = cbSync->isChecked() ? 1 : 0;
    t.UseRecycler = cbSyncRecycle->isChecked();
    t.NoCompression = cbNoComp->isChecked();
    t.IncludeCalendar = cbCalendar->isChecked();
    FCore.StatusWindow = cbxStatus->currentIndex();
    FCore.WaitTime = static_cast<int>(reWait->Value());
    FCore.StatusOnTop = cbStatusOnTop->isChecked();
}

void TMainForm::SetChanged()
{
    FCore.Changed = true;
}

void TMainForm::cbMailClick()
{
    // Only the user's tick on its page means a change of the mail.
    if (pcOptions->currentWidget() != cbMail->parentWidget())
        return;
    TProfileTask& t = FCore.Task;
    FCore.Changed = true;
    // Unticking, or a tick while a mail mode is already set, turns mail off. A tick with no mode
    // sets mmAlways and opens the settings.
    if (!cbMail->isChecked() || t.MailMode != BuMailDlg::mmNone) {
        t.MailMode = BuMailDlg::mmNone;
        return;
    }
    t.MailMode = BuMailDlg::mmAlways;
    // A confirmed dialog sets the tick from the mode chosen there; cancelling turns mail off and
    // unticks.
    if (BuMailDlg::EditMailSettings(FCore.mMailer.get(), AccessKeys::PlainCaption(gbBackup->title()), t.MailData, t.MailMode))
        cbMail->setChecked(t.MailMode != BuMailDlg::mmNone);
    else {
        t.MailMode = BuMailDlg::mmNone;
        cbMail->setChecked(false);
    }
}

void TMainForm::MailBtnClick()
{
    TProfileTask& t = FCore.Task;
    // MailBtn sits on the same tab as cbMail, so the click passes cbMailClick's page test and
    // opens the settings from there.
    if (!cbMail->isChecked()) {
        cbMail->click();
        return;
    }
    if (BuMailDlg::EditMailSettings(FCore.mMailer.get(), AccessKeys::PlainCaption(gbBackup->title()), t.MailData, t.MailMode)) {
        cbMail->setChecked(t.MailMode != BuMailDlg::mmNone);
        FCore.Changed = true;
    }
}

void TMainForm::gbEncryptClick()
{
    const bool on = gbEncrypt->Checked();
    cbFixPwd->setEnabled(on);
    // Turning encryption on sets mode 1 when none is set, and the next tick of the fixed password
    // asks for one.
    if (on) {
        if (FCore.Task.CryptMode == 0)
            FCore.Task.CryptMode = 1;
        FPwdPrompt = true;
    }
    // Disabled either way: with encryption on, cbFixPwdClick sees the button off and asks for a
    // new password.
    btnCryptPassword->setEnabled(false);
    FCore.Changed = true;
}

bool TMainForm::AskCryptPassword(QString& Pwd)
{
    return InputNewPassword(FHost.DialogPos(), Tr("File encryption"), Pwd, true, false, 8);
}

void TMainForm::cbFixPwdClick()
{
    QString pwd;
    // Asks only when no password is set in this state (button disabled), the box is ticked and the
    // tick came from a user press or new encryption. Cancelling unticks the box.
    if (!btnCryptPassword->isEnabled() && cbFixPwd->isChecked() && FPwdPrompt) {
        if (!AskCryptPassword(pwd)) {
            cbFixPwd->setChecked(false);
            FPwdPrompt = false;
            return;
        }
    }
    // Unticked, the password goes with the tick.
    FCore.Task.CryptPwd = pwd;
    // The button to change the password is usable only while the fixed password is ticked.
    btnCryptPassword->setEnabled(cbFixPwd->isChecked());
    FPwdPrompt = false;
    FCore.Changed = true;
}

void TMainForm::btnCryptPasswordClick()
{
    QString pwd;
    if (!AskCryptPassword(pwd))
        return;
    FCore.Task.CryptPwd = pwd;
    FCore.Changed = true;
}

void TMainForm::cbSyncClick()
{
    // Turning sync off also clears and disables the recycle tick.
    const bool on = cbSync->isChecked();
    FCore.Task.SyncMode = on ? 1 : 0;
    cbSyncRecycle->setEnabled(on);
    if (!on)
        cbSyncRecycle->setChecked(false);
    FCore.Changed = true;
}

void TMainForm::cbxStatusCloseUp()
{
    const int i = cbxStatus->currentIndex();
    // The wait time matters only for the spDelay and spError choices.
    paWait->setVisible(i == spDelay || i == spError);
}

bool TMainForm::EditFilterList(const QString& Title, QString& List)
{
    // Items are trimmed before editing and joined without spaces: " *.tmp, *.bak" returns as
    // "*.tmp,*.bak". Cancelling leaves List unchanged.
    QStringList items = List.split(u',', Qt::SkipEmptyParts);
    for (QString& i : items)
        i = i.trimmed();
    QString answer;
    if (!SelectFromList(TopRightPos(this), Title, Tr("Filter expressions:"), QString(),
            soEdit | soOrder | soDelAll | soNoConfirm, 0, tcLower, QString(), items, answer))
        return false;
    List = items.join(u',');
    return true;
}

void TMainForm::bbEditFilesClick()
{
    // The list boxes are refilled from the edited text and the task is marked changed only on
    // confirm.
    if (EditFilterList(Tr("Excluded files"), FCore.ExcludedFiles)) {
        ShowFilterLists();
        FCore.Changed = true;
    }
}

void TMainForm::bbEditTypesClick()
{
    if (EditFilterList(Tr("Excluded file types"), FCore.ExcludedTypes)) {
        ShowFilterLists();
        FCore.Changed = true;
    }
}

// ---- Backup folder --------------------------------------------------------

void TMainForm::SetBackupDir(const QString& Dir)
{
    // DestDir keeps the text as typed, with any placeholder or volume name; RealDir holds it
    // expanded.
    FCore.DestDir = Dir;
    FCore.RealDir = ExpandVolumePath(Dir, true);
    // The task names its destination.
    FCore.Changed = true;
}

void TMainForm::leBackupDirChange()
{
    SetBackupDir(leBackupDir->text());
}

void TMainForm::btDestClick()
{
    // A picked folder replaces the whole field, placeholders included, and is stored the same way
    // in both fields.
    QString dir = PathBeforePlaceholder(FCore.RealDir);
    if (!FHost.SelectDirectory(Tr("Select destination directory"), dir, dir))
        return;
    FCore.RealDir = FCore.DestDir = dir;
    leBackupDir->setText(dir);
    FCore.Changed = true;
}

void TMainForm::btnVolumeClick()
{
    // An empty result means nothing to toggle, and the field stays as it is.
    const QString s = ToggleVolumePath(leBackupDir->text());
    if (s.isEmpty())
        return;
    leBackupDir->setText(s);
    SetBackupDir(s);
}

void TMainForm::btnPlaceholderClick()
{
    const QString ph = SelectPlaceholder(BottomRightPos(btnPlaceholder), ptPath, QString());
    if (!ph.isEmpty()) {
        QString label;
        // %volume% is accepted only when GetVolumeLabel succeeds for the mail folder; any other
        // placeholder is appended to the end of the field.
        if (ph.compare(QStringLiteral("%volume%"), Qt::CaseInsensitive) == 0
            && !GetVolumeLabel(FCore.MailDir, label)) {
            FCore.ReportError(Tr("Placeholder for volume name is only available for source directories on "
                                 "same drive!"));
            return;
        }
        leBackupDir->setText(leBackupDir->text() + ph);
        SetBackupDir(leBackupDir->text());
        FCore.Changed = true;
    }
    // The field gets the focus back, also after a cancel or an error.
    leBackupDir->setFocus();
}

// ---- Profile --------------------------------------------------------------

void TMainForm::bbProfileClick()
{
    // No profile found closes the window.
    if (!FCore.ReadProfiles()) {
        FCore.ReportError(Tr("No Thunderbird profiles found!"));
        close();
        return;
    }
    // Stored first, so the Changed test and a save below see the current controls.
    StoreTask();
    QString profile = FCore.MailProfile;
    if (!FCore.ChooseProfile(profile))
        return;
    // The same profile again keeps what is being edited.
    if (profile.compare(FCore.MailProfile, Qt::CaseInsensitive) == 0)
        return;
    // Edits belong to the profile they were made for: saved into its task
    // or dropped, never carried into the next one's.
    if (FCore.Changed
        && FHost.Confirm(TryFormat(Tr("Save the changed settings of profile \"%s\"?"),
            { FCore.ProfileList.GetProfileName(FCore.MailProfile) }))
        && !FCore.SaveTask(FCore.BuTaskName, false))
        return;
    // Only the calendar tick carries over. The rest of the task starts from defaults until
    // ShowProfile loads the new profile's task, and Changed is cleared so unsaved edits are
    // dropped.
    const bool calendar = FCore.Task.IncludeCalendar;
    FCore.Task = ResetTask();
    FCore.Task.IncludeCalendar = calendar;
    FCore.Changed = false;
    FCore.SelectProfile(profile);
    ShowTask();
    ShowProfile();
}

void TMainForm::bbShowFilesClick()
{
    // The check keeps the folder listed. Renames are allowed only while ThunderbirdRunning reports
    // no Thunderbird on it.
    const QString dir = FCore.MailDir;
    ShowFiles(Tr("Mail profile") + QStringLiteral(": ") + leProfile->text(), dir,
        [dir] { return !ThunderbirdRunning(dir); });
}

// ---- Backup, restore, move ------------------------------------------------

void TMainForm::bbBackupClick()
{
    WhileBusy([this] {
        // Stored first, so the backup runs with what the controls show.
        StoreTask();
        TProfileRuns(FCore).StartBackup(FCore.BuTaskName, false);
    });
}

void TMainForm::bbRestoreClick()
{
    WhileBusy([this] {
        StoreTask();
        TProfileRuns(FCore).Restore();
        // The edit is refreshed from the profile list after the restore.
        leMailDir->setText(FCore.ProfileList.GetPathName(FCore.MailProfile));
    });
}

void TMainForm::bbMoveClick()
{
    WhileBusy([this] {
        // Move reads no task settings, so StoreTask is not needed; the edit shows the profile's
        // path afterwards.
        TProfileRuns(FCore).Move();
        leMailDir->setText(FCore.ProfileList.GetPathName(FCore.MailProfile));
    });
}

// ---- Shortcut and scheduled task ------------------------------------------

void TMainForm::bbBackupShortcutClick()
{
    // Without a task name there is nothing to back up, and the click does nothing.
    if (FCore.BuTaskName.isEmpty())
        return;
    if (FCore.RealDir.isEmpty()) {
        FCore.ReportError(noDirectory());
        return;
    }
    StoreTask();
    QString name = FCore.ShortcutName();
    QString description = FCore.ShortcutDescription();
    QString options = TProfileRuns(FCore).GetStatusOptions(false);
    // No run-as box and no automatic backups: the shortcut backs up this
    // profile.
    int runAs = -1;
    // Both are passed by reference and given -1 in place of a choice.
    int autoTask = -1;
    if (!EditDesktopShortcut(AccessKeys::PlainCaption(gbBackup->title()), QuoteIfContains(leProfile->text(), QStringLiteral(" ")),
            QString(), name, description, options, runAs, autoTask))
        return;
    // The shortcut is created only with the name, description and options confirmed in the dialog.
    FCore.CreateBackupShortcut(name, description, options);
}

void TMainForm::bbWinTaskClick()
{
    if (FCore.BuTaskName.isEmpty())
        return;
    if (FCore.RealDir.isEmpty()) {
        FCore.ReportError(noDirectory());
        return;
    }
    // Without a scheduler the message for TaskSchedStatus is reported and nothing is registered.
    if (!TaskScheduleDialog()->IsAvailable()) {
        FCore.ReportError(TTaskScheduleDialog::TaskSchedulerErrorMessage(FCore.TaskSchedStatus));
        return;
    }
    // The task must hold the controls' values before it is written for the scheduler.
    StoreTask();
    // The task may start as soon as it is registered: its backup folder and
    // task file must be on disk by then, not only when the window closes.
    if (!FCore.PrepareUnattendedBackup() || !SaveSettings())
        return;
    const int index = TaskScheduleDialog()->GetUserTask(paLvMailSafe, FCore.MailProfile);
    // An index above 0 is this profile's existing task. Run (0) and Remove (2) act and return;
    // Edit (1) goes on to the wizard with that index, and any other answer returns.
    if (index > 0) {
        TSelectRequest r;
        r.Pos = FHost.DialogPos();
        r.Title = Tr("Scheduled task for mail profile: ") + FCore.MailProfile;
        r.Caption = TaskScheduleDialog()->GetStatus(index);
        r.DlgType = mtConfirmation;
        r.Buttons = QStringList { Tr("Run"), Tr("Edit"), Tr("Remove") };
        const int answer = DialogService().Select(r);
        if (answer == 0)
            TaskScheduleDialog()->RunTask(index);
        else if (answer == 2)
            TaskScheduleDialog()->DeleteTask(index);
        if (answer != 1)
            return;
    }
    // 4: the registration was refused for the logon; the wizard asks again
    // with the options built anew.
    while (TaskScheduleDialog()->Execute(index > 0 ? index : -1, paLvMailSafe, QString(), FCore.MailProfile,
               FCore.UnattendedArguments(TProfileRuns(FCore).GetStatusOptions(false)), false)
        == 4) { }
}

// ---- Log, help, about -----------------------------------------------------

void TMainForm::bbShowLogClick()
{
    // The log named by the current task is shown in the viewer, which opens modally at the form.
    const QString log = FCore.BackupLogName();
    // Only a regular file is shown: a log name in a task may lead anywhere.
    if (log.isEmpty() || !IsFileName(log)) {
        FCore.ReportError(Tr("Log file not found: ") + log);
        return;
    }
    // The two strings given with the navigation buttons are the texts the viewer searches for to
    // jump between sections and between errors.
    ShowTextViewer(MakeCaption(Tr("Show log file"), QString()), log, Tr("Previous section"),
        Tr("Next section"), QStringLiteral("Lorvan Safekeep -"), Tr("Previous error"), Tr("Next error"),
        QStringLiteral("  *** "), TryFormat(Tr("Log files|*.%s|all|*.*"), { QStringLiteral("log") }),
        FHost.DialogPos(), 0, stModal, { sbOpen, sbPrint, sbSearch, sbSection, sbError, sbFont, sbCodepage },
        FCore.PrinterSettings, 0);
}

void TMainForm::bbHelpClick()
{
    // The help page of this program.
    ShowHelp(QStringLiteral("lv-mlsf.html"));
}

void TMainForm::bbInfoClick()
{
    // The about box opens 30 pixels to the right of the info button's top left corner.
    InfoDialogPos(TopLeftPosOfs(bbInfo, QPoint(30, 0)), AboutText(FCore.LvPath, FCore.ProgVersDate, 3));
}
