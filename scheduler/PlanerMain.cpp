/*
 * Implements the schedule editor's main window on top of TPlanerStart (FStart), which holds the
 * schedules, paths and settings. The list shows FStart.Schedules, and each row keeps its
 * schedule's index under IndexRole. Moving the current row copies that schedule into the edit
 * fields, while Add, Replace and Remove change FStart.Schedules from those fields and rebuild or
 * extend the list. SaveSettings writes the schedules under a file lock, keeping step states stored
 * meanwhile, when the window closes and before the scheduler dialog opens. After that dialog
 * returns, only the "A" column is refreshed.
 */
#include "PlanerMain.h"

#include "BuConsts.h"
#include "CommandLine.h"
#include "DesktopIconDlg.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileLock.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "NumberEd.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ProgramFile.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "TaskSchedDlg.h"
#include "TaskSchedOptions.h"
#include "WinApiUtils.h"
#include "WinExecute.h"
#include "WinShell.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

namespace {

// Starting window size, applied in the constructor before saved settings can move the window.
constexpr int DesignWidth = 731;
constexpr int DesignHeight = 401;
// Each row stores its index into FStart.Schedules here; every handler goes through it rather than
// through the row number.
constexpr int IndexRole = Qt::UserRole;

template <class W> W* named(W* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

QPushButton* pushButton(QWidget* Parent, const char* Name, const QString& Caption, const QString& Hint,
    const char* Icon = nullptr)
{
    // Buttons of this window are not made auto-default, so a focused button does not take Enter.
    auto* b = named(new QPushButton(Caption, Parent), Name);
    b->setToolTip(Hint);
    b->setAutoDefault(false);
    if (Icon)
        b->setIcon(SuiteIcon(QLatin1String(Icon)));
    return b;
}

// The text of the Active column: "A" or a blank.
QString activeMark(const TSchedTask& S)
{
    return S.Active ? QStringLiteral("A") : QStringLiteral(" ");
}

// The edits do not refuse out-of-range text, so the value is taken into the range here. A cycle
// count above MaxCycles is used as MaxCycles.
int valueInRange(const TRangeEdit* Edit)
{
    return static_cast<int>(std::clamp(Edit->Value(), Edit->MinValue(), Edit->MaxValue()));
}

} // namespace

THauptForm::THauptForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
    , FStart(FHost)
{
    setObjectName(QStringLiteral("HauptForm"));
    CreateControls();
    resize(DesignWidth, DesignHeight);
    // Runs after the controls exist, because it sets the caption, position and style of the
    // finished window.
    FormCreate(Params);
    // Shortcut keys of the whole window pass through FormKeyDown first.
    InstallKeyPreview(this, [this](QKeyEvent* Event) { return FormKeyDown(Event); });
}

THauptForm::~THauptForm() = default;

void THauptForm::CreateControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top, 1);

    auto* left = new QVBoxLayout;
    lvSchedules = named(new QTreeWidget(this), "lvSchedules");
    Label1 = named(new QLabel(Tr("Backup schedules:"), this), "Label1");
    Label1->setBuddy(lvSchedules);
    lvSchedules->setRootIsDecorated(false);
    lvSchedules->setUniformRowHeights(true);
    lvSchedules->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSchedules->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSchedules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSchedules->setAllColumnsShowFocus(true);
    // The third column marks with "A" the schedules a scheduled task runs.
    lvSchedules->setHeaderLabels(
        { Tr("Name"), Tr("Task"), Tr("Active"), Tr("Cycles"), Tr("Steps"), Tr("Start"), Tr("Type") });
    lvSchedules->headerItem()->setToolTip(2, Tr("A: a scheduled task runs this schedule"));
    lvSchedules->header()->setStretchLastSection(true);
    // Sizes the columns to their headings while the list is still empty.
    SizeColumns();
    left->addWidget(Label1);
    left->addWidget(lvSchedules, 1);
    top->addLayout(left, 1);

    gbSched = named(new QGroupBox(Tr("Schedule settings"), this), "gbSched");
    auto* grid = new QGridLayout(gbSched);
    // Each edit with its label above it; the task field with the buttons
    // that act on it beside it: the one that opens the task and the one
    // that chooses it.
    const auto labelled = [&](const char* Name, const QString& Caption, int Row) {
        auto* label = new QLabel(Caption, gbSched);
        auto* edit = named(new QLineEdit(gbSched), Name);
        label->setBuddy(edit);
        grid->addWidget(label, Row, 0, 1, 3);
        return edit;
    };
    leName = labelled("leName", Tr("Name:"), 0);
    grid->addWidget(leName, 1, 0, 1, 3);
    leTask = labelled("leTask", Tr("Backup task:"), 2);
    bbEdit = NewIconButton(gbSched, "bbEdit", "text-x-generic", Tr("Edit backup task"));
    btnSelTask = NewIconButton(gbSched, "btnSelTask", "document-open", Tr("Select backup task"));
    auto* taskRow = new QHBoxLayout;
    taskRow->addWidget(leTask, 1);
    taskRow->addWidget(bbEdit);
    taskRow->addWidget(btnSelTask);
    grid->addLayout(taskRow, 3, 0, 1, 3);

    const auto amount
        = [&](QLabel*& Label, const char* LabelName, const QString& Caption, TRangeEdit* Edit, int Row) {
              Label = named(new QLabel(Caption, gbSched), LabelName);
              Label->setBuddy(Edit);
              auto* row = new QHBoxLayout;
              row->addWidget(Edit);
              row->addSpacing(18);
              row->addStretch(1);
              grid->addWidget(Label, Row, 0);
              grid->addLayout(row, Row, 1, 1, 2);
          };
    // Out of range values are taken to the range, not refused.
    edCycles = NewRangeEdit(gbSched, "edCycles", MinCycles, MaxCycles, 2);
    edCycles->SetRangeCheck(false);
    upCycles = NewUpDown(gbSched, "upCycles", edCycles);
    amount(laCycles, "laCycles", Tr("Number of cycles:"), edCycles, 4);
    edSteps = NewRangeEdit(gbSched, "edSteps", MinSteps, MaxSteps, WeeklySteps);
    edSteps->SetRangeCheck(false);
    udSteps = NewUpDown(gbSched, "udSteps", edSteps);
    amount(laSteps, "laSteps", Tr("Steps per cycle:"), edSteps, 5);

    cbWeekDay = named(new QComboBox(gbSched), "cbWeekDay");
    cbWeekDay->addItems({ QStringLiteral(" "), Tr("Monday"), Tr("Tuesday"), Tr("Wednesday"), Tr("Thursday"),
        Tr("Friday"), Tr("Saturday"), Tr("Sunday") });
    cbWeekDay->setToolTip(Tr("Select day of week"));
    laStart = named(new QLabel(Tr("Start on:"), gbSched), "laStart");
    laStart->setBuddy(cbWeekDay);
    grid->addWidget(laStart, 6, 0);
    grid->addWidget(cbWeekDay, 6, 1, 1, 2, Qt::AlignLeft);

    rgMode
        = named(new TPhRadioGroup(Tr("Full backup and"), { Tr("differential"), Tr("incremental") }, gbSched),
            "rgMode");
    grid->addWidget(rgMode, 7, 0, 1, 3);
    cbSilent = named(new QCheckBox(Tr("Silent operation"), gbSched), "cbSilent");
    grid->addWidget(cbSilent, 8, 0, 1, 3);

    auto* edits = new QHBoxLayout;
    btnReset = pushButton(gbSched, "btnReset", Tr("New"), Tr("Clear settings"));
    btnAdd = pushButton(gbSched, "btnAdd", Tr("Add"), Tr("Add new schedule"));
    btnReplace = pushButton(gbSched, "btnReplace", Tr("Replace"), Tr("Change and restart selected schedule"));
    btnRemove = pushButton(gbSched, "btnRemove", Tr("Remove"), Tr("Remove selected schedule"));
    for (QPushButton* b : { btnReset, btnAdd, btnReplace, btnRemove })
        edits->addWidget(b);
    grid->addLayout(edits, 9, 0, 1, 3);
    grid->setRowStretch(10, 1);
    grid->setColumnStretch(1, 1);
    top->addWidget(gbSched);

    auto* bottom = new QHBoxLayout;
    btnCreateTask = pushButton(this, "btnCreateTask", Tr("Create scheduled task"), QString());
    btnShowTasks = pushButton(this, "btnShowTasks", Tr("Edit scheduled task"), QString());
    btnShortcut = pushButton(
        this, "btnShortcut", QString(), Tr("Create desktop shortcut for alternating backup"), "user-desktop");
    bbHelp = pushButton(this, "bbHelp", QString(), Tr("Program help"), "help-contents");
    btInfo = pushButton(this, "btInfo", QString(), Tr("Info about the program"), "help-about");
    btnQuit = pushButton(this, "btnQuit", Tr("Quit"), Tr("Quit program"), "application-exit");
    bottom->addWidget(btnCreateTask);
    bottom->addWidget(btnShowTasks);
    bottom->addWidget(btnShortcut);
    bottom->addStretch(1);
    bottom->addWidget(bbHelp);
    bottom->addWidget(btInfo);
    bottom->addWidget(btnQuit);
    layout->addLayout(bottom);

    // Created once; FormShow hands it the task scheduler before any button can use it.
    FTaskDialog = new TTaskScheduleDialog(this);

    // Every handler ends an exception in the error dialog.
    const auto guarded = [this](void (THauptForm::*Handler)()) {
        return [this, Handler] { RunGuarded([this, Handler] { (this->*Handler)(); }); };
    };
    connect(lvSchedules, &QTreeWidget::itemClicked, this, guarded(&THauptForm::lvSchedulesClick));
    // The fields follow the current row however it moves (keys, clicks,
    // the program), so the buttons act on the schedule that is shown.
    connect(lvSchedules, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Current) {
        if (Current)
            ShowSchedule(Current->data(0, IndexRole).toInt());
    });
    connect(lvSchedules, &QTreeWidget::itemDoubleClicked, this, guarded(&THauptForm::lvSchedulesDblClick));
    connect(lvSchedules, &QTreeWidget::itemSelectionChanged, this, &THauptForm::UpdateEditButtons);
    // The edit button does exactly what a double-click on the selected row does.
    connect(bbEdit, &QToolButton::clicked, this, guarded(&THauptForm::lvSchedulesDblClick));
    connect(edSteps, &QLineEdit::textChanged, this, &THauptForm::edStepsChange);
    connect(cbWeekDay, &QComboBox::activated, this, &THauptForm::cbWeekDayCloseUp);
    connect(btnReset, &QPushButton::clicked, this, &THauptForm::ResetInputs);
    connect(btnAdd, &QPushButton::clicked, this, guarded(&THauptForm::btnAddClick));
    connect(btnReplace, &QPushButton::clicked, this, guarded(&THauptForm::btnReplaceClick));
    connect(btnRemove, &QPushButton::clicked, this, guarded(&THauptForm::btnRemoveClick));
    connect(btnSelTask, &QToolButton::clicked, this, guarded(&THauptForm::btnSelTaskClick));
    connect(btnShortcut, &QPushButton::clicked, this, guarded(&THauptForm::btnShortcutClick));
    connect(btnCreateTask, &QPushButton::clicked, this, guarded(&THauptForm::btnCreateTaskClick));
    connect(btnShowTasks, &QPushButton::clicked, this, guarded(&THauptForm::btnShowTasksClick));
    connect(btInfo, &QPushButton::clicked, this, guarded(&THauptForm::btInfoClick));
    connect(bbHelp, &QPushButton::clicked, this, guarded(&THauptForm::bbHelpClick));
    // Quitting goes through closeEvent, which saves the settings.
    connect(btnQuit, &QPushButton::clicked, this, &QWidget::close);
    // No row is selected yet, so Replace, Remove and Edit start disabled.
    UpdateEditButtons();
}

// ---------------------------------------------------------------- start and end

QFileDialog* THauptForm::OpenDialog()
{
    // Created on first use; later calls reuse it and only reset its folder and filters.
    if (!FOpenDialog) {
        FOpenDialog = named(new QFileDialog(this), "OpenDialog");
        FOpenDialog->setFileMode(QFileDialog::ExistingFile);
        FOpenDialog->setDirectory(FileDialogFolder(FStart.UserPath));
    }
    return FOpenDialog;
}

void THauptForm::FormCreate(const QStringList& Params)
{
    SetStaticTextTabStops(this, ScreenReaderActive);
    // Init must run first: the caption, position and style below come from it.
    FStart.Init(PrgName, Params);
    setWindowTitle(FStart.Caption());
    // The window is moved only when both coordinates were stored, then kept inside the work area.
    if (FStart.Top && FStart.Left)
        move(*FStart.Left, *FStart.Top);
    PlaceInWorkArea(this);
    ApplyProgramStyle(FStart.UseDarkMode);
}

// nullopt when FStart.CheckSchedule reports false, which opens the editor; otherwise the step's
// status ends the program.
std::optional<int> THauptForm::CheckSchedule()
{
    if (!FStart.CheckSchedule())
        return std::nullopt;
    return FStart.Status;
}

void THauptForm::RunScheduleStep(int AIndex, const QStringList& AOptions)
{
    FStart.RunScheduleStep(AIndex, AOptions);
}

void THauptForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // showEvent can come again after the window is hidden; the setup runs only the first time.
    if (FShown)
        return;
    FShown = true;
    // A stop signal, or a lost display taken as one, closes the editor as
    // its user would close it: it waits for nothing that runs.
    FStopCloser = std::make_unique<TStopSignalCloser>(this, [] { return false; });
    RunGuarded([this] { FormShow(); });
}

void THauptForm::FormShow()
{
    // A negative status means the task scheduler could not be used: the error shows with the
    // program's name and version, and the window closes.
    if (FStart.TaskSchedStatus < 0) {
        ErrorDialog(ProgVersInfo.InternalName + BitnessText() + QStringLiteral(" (")
            + ProgramVersionText(3, QStringLiteral("0.0.0.0")) + QStringLiteral(")\r\n")
            + TTaskScheduleDialog::TaskSchedulerErrorMessage(FStart.TaskSchedStatus));
        // Closing writes the settings, and the program ends with its window.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // IsAvailable is asked only after the scheduler has been handed over.
    FTaskDialog->InitTaskScheduler(FStart.TaskScheduler.get());
    const bool available = FTaskDialog->IsAvailable();
    btnCreateTask->setEnabled(available);
    btnShowTasks->setEnabled(available);
    // Runs before the list is filled, so the first fill already shows the "A" marks.
    readActiveTasks();
    FillScheduleList(0);
}

void THauptForm::readActiveTasks()
{
    // Cleared first, so without a scheduler no schedule counts as active, and MarkActiveSchedules
    // clears every mark.
    FStart.ActiveTasks.clear();
    if (FTaskDialog->IsAvailable()) {
        QStringList tasks;
        FTaskDialog->GetActiveTasks(QFileInfo(ProgramFile::Path()).fileName(), tasks);
        FStart.ActiveTasks = ActiveScheduleNames(tasks);
    }
    MarkActiveSchedules(FStart.Schedules, FStart.ActiveTasks);
}

void THauptForm::RefreshActiveTasks()
{
    // The wizard and the task list make and delete tasks; the rows stay as
    // they are, selection included, and only the "A" column changes.
    readActiveTasks();
    for (int row = 0; row < lvSchedules->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lvSchedules->topLevelItem(row);
        const int index = item->data(0, IndexRole).toInt();
        // Rows are checked against the list size before their schedule is read.
        if (index >= 0 && index < FStart.Schedules.size())
            item->setText(2, activeMark(FStart.Schedules[index]));
    }
    SizeColumns();
}

void THauptForm::closeEvent(QCloseEvent* Event)
{
    // The settings are written only once, even when close is asked for again.
    if (!FClosed) {
        FClosed = true;
        RunGuarded([this] { FormClose(); });
    }
    Event->accept();
}

void THauptForm::FormClose()
{
    SaveSettings();
}

bool THauptForm::SaveSettings()
{
    TPlanerSettings s;
    s.Top = y();
    s.Left = x();
    s.JobDir = FStart.JobDir;
    s.Schedules = FStart.Schedules;
    // A step that runs meanwhile waits: the states it wrote are read under
    // the lock and kept. Only a file that is not there yet (nothing to
    // lock, no step to wait for) is written without it; one that another
    // program keeps locked is not written at all, or a step's state written
    // meanwhile would be lost.
    TFileLock lock;
    // 0 means the file is locked here. ETIMEDOUT means another program kept it, and nothing is
    // written. Any other result writes without reading the disk.
    const int locked = lock.Lock(FStart.IniName, FStart.LockWaitMs);
    if (locked == ETIMEDOUT) {
        ErrorDialog(
            TryFormat(Tr("The settings file \"%s\" is locked by another program, which did not let it "
                         "go within %d seconds; the schedules were not saved."),
                { FStart.IniName, TFileLock::DefaultWaitMs / 1000 }));
        return false;
    }
    if (locked == 0)
        try {
            TPlanerSettings disk;
            ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(FStart.IniName), FStart.JobDir, disk);
            // Takes over the step states found on disk into what is about to be written, so a step
            // that ran meanwhile is not undone.
            TakeStepStates(s.Schedules, disk.Schedules);
        } catch (const Exception&) {
            // A file that cannot be read has no newer states to keep.
        }
    try {
        const auto ini = TUnicodeIniFile::CreateForWrite(FStart.IniName, true);
        WritePlanerSettings(*ini, s, ProgVersInfo.InternalName, ProgVersInfo.Version);
        ini->UpdateFile();
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
        return false;
    }
    // The file now holds what the editor decided: from here on the steps
    // move every schedule on, the ones added or replaced before included.
    for (int i = 0; i < std::min<qsizetype>(FStart.Schedules.size(), MaxSchedules); ++i) {
        TSchedTask& kept = FStart.Schedules[i];
        kept.NextCyc = s.Schedules[i].NextCyc;
        kept.LastFull = s.Schedules[i].LastFull;
        kept.LastDay = s.Schedules[i].LastDay;
        kept.FullClaim = s.Schedules[i].FullClaim;
        kept.Edited = false;
    }
    return true;
}

bool THauptForm::FormKeyDown(QKeyEvent* Event)
{
    // Only unmodified keys (keypad ones included) are handled here; all others go on to the
    // focused control.
    if (Event->modifiers() != Qt::NoModifier && Event->modifiers() != Qt::KeypadModifier)
        return false;
    switch (Event->key()) {
    case Qt::Key_F1:
        bbHelpClick();
        return true;
    case Qt::Key_F11: {
        // F11 shows the help text of the focused control in a message, if it has one.
        const QString hint = LabelledHint(focusWidget());
        if (!hint.isEmpty())
            MessageDialog(hint, mdtCustom);
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the list shows the selected schedule and moves to the name field, as a click
        // does.
        if (focusWidget() == lvSchedules) {
            lvSchedulesClick();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- the list

void THauptForm::ResetInputs()
{
    leName->clear();
    leTask->clear();
    edCycles->SetValue(2);
    // Set before the step count, because edStepsChange reads it to pick the weekday (1 is Monday).
    LastWd = 1;
    edSteps->SetValue(WeeklySteps);
    edStepsChange();
    cbWeekDay->setCurrentIndex(1);
    cbSilent->setChecked(false);
    // Row 1 is incremental.
    rgMode->SetItemIndex(1);
    leName->setFocus();
}

void THauptForm::SizeColumns()
{
    // Each column as wide as its widest cell or its heading; the last one
    // takes what is left.
    for (int c = 0; c < lvSchedules->columnCount() - 1; ++c)
        lvSchedules->resizeColumnToContents(c);
}

// Also connected to itemSelectionChanged, so it runs on every selection change.
void THauptForm::UpdateEditButtons()
{
    // Replace, Remove and Edit act on the selected row only.
    const bool selected = selectedRow() >= 0;
    btnReplace->setEnabled(selected);
    btnRemove->setEnabled(selected);
    bbEdit->setEnabled(selected);
}

int THauptForm::AddScheduleItem(int Index)
{
    const TSchedTask& s = FStart.Schedules[Index];
    auto* item = new QTreeWidgetItem(lvSchedules);
    item->setText(0, s.SName);
    item->setData(0, IndexRole, Index);
    item->setText(1, QFileInfo(s.Task).fileName());
    item->setText(2, activeMark(s));
    item->setText(3, QString::number(s.Cycles));
    item->setText(4, QString::number(s.Steps));
    item->setText(5,
        s.FirstDay >= 1 && s.FirstDay <= 7 ? TTaskScheduleDialog::DayName(s.FirstDay % 7, false) : QString());
    item->setText(6, s.Diff ? Tr("Diff") : Tr("Incr"));
    // The caller uses the row to select the new item.
    return lvSchedules->indexOfTopLevelItem(item);
}

void THauptForm::FillScheduleList(int Index)
{
    // Rebuilds every row from FStart.Schedules, so row i holds schedule i afterwards.
    lvSchedules->clear();
    for (int i = 0; i < FStart.Schedules.size(); ++i)
        AddScheduleItem(i);
    SizeColumns();
    UpdateEditButtons();
    const int rows = lvSchedules->topLevelItemCount();
    // With no rows the fields fall back to the defaults of ResetInputs.
    if (rows == 0) {
        ResetInputs();
        return;
    }
    // The wanted row is taken into range: after removing the last of three rows, row 2 asks for 2
    // and gets 2; after removing the only row, none is left.
    QTreeWidgetItem* item = lvSchedules->topLevelItem(std::clamp(Index, 0, rows - 1));
    lvSchedules->setCurrentItem(item);
    item->setSelected(true);
    ShowSchedule(item->data(0, IndexRole).toInt());
    leName->setFocus();
}

void THauptForm::ShowSchedule(int Index)
{
    // Indexes outside the list, such as those from a stale row, are ignored.
    if (Index < 0 || Index >= FStart.Schedules.size())
        return;
    const TSchedTask& s = FStart.Schedules[Index];
    leName->setText(s.SName);
    leTask->setText(s.Task);
    edCycles->SetValue(s.Cycles);
    rgMode->SetItemIndex(s.Diff ? 0 : 1);
    // The weekday shows while the steps make a week.
    LastWd = s.FirstDay >= 1 && s.FirstDay <= 7 ? s.FirstDay : 1;
    edSteps->SetValue(s.Steps);
    edStepsChange();
    cbSilent->setChecked(s.Silent);
}

int THauptForm::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = lvSchedules->selectedItems();
    // Single selection, so the first selected item is the only one.
    return selected.isEmpty() ? -1 : lvSchedules->indexOfTopLevelItem(selected.first());
}

void THauptForm::lvSchedulesClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    ShowSchedule(lvSchedules->topLevelItem(row)->data(0, IndexRole).toInt());
    leName->setFocus();
}

void THauptForm::lvSchedulesDblClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // Without a known path to the main backup program there is nothing to open the task with.
    if (FStart.LvPath.isEmpty()) {
        ErrorDialog(BackupProgramMissingText());
        return;
    }
    const TSchedTask& s = FStart.Schedules[lvSchedules->topLevelItem(row)->data(0, IndexRole).toInt()];
    // The main backup program opens the task for editing; nobody waits for
    // it, and it outlives this window.
    StartProcess(
        { FStart.LvPath, s.Task, OptionValueArg(QStringLiteral("startapp"), QStringLiteral("lvplaner")),
            OptionArg(QStringLiteral("edit")) },
        QString(), true)
        .Release();
}

// ---------------------------------------------------------------- the inputs

void THauptForm::edStepsChange()
{
    // Only the weekly step count offers a weekday; any other count shows the blank row 0 and
    // disables the list.
    const bool weekly = edSteps->Value() == WeeklySteps;
    cbWeekDay->setEnabled(weekly);
    cbWeekDay->setCurrentIndex(weekly ? LastWd : 0);
}

void THauptForm::cbWeekDayCloseUp(int Index)
{
    // The blank entry stands for "no weekday" and cannot be chosen.
    if (Index <= 0)
        cbWeekDay->setCurrentIndex(1);
}

TScheduleInputs THauptForm::Inputs() const
{
    TScheduleInputs in;
    in.Name = leName->text();
    in.Task = leTask->text();
    in.Cycles = valueInRange(edCycles);
    in.Steps = valueInRange(edSteps);
    // 0 means no weekday; an enabled list that somehow shows row 0 counts as Monday.
    in.FirstDay = cbWeekDay->isEnabled() ? std::max(cbWeekDay->currentIndex(), 1) : 0;
    in.Diff = rgMode->ItemIndex() == 0;
    in.Silent = cbSilent->isChecked();
    return in;
}

bool THauptForm::CheckInputs(int OwnIndex)
{
    QString message;
    const int r = CheckScheduleInputs(FStart.Schedules, Inputs(), OwnIndex, message);
    if (r == icValid)
        return true;
    ErrorDialog(message);
    // The focus moves to the field that caused the refusal. A task problem opens the file dialog
    // through btnSelTask.
    switch (r) {
    case icName:
        leName->setFocus();
        break;
    case icTask:
        btnSelTask->click();
        break;
    case icWeeklyTotal:
        edCycles->setFocus();
        break;
    default:
        edSteps->setFocus();
        break;
    }
    return false;
}

void THauptForm::btnAddClick()
{
    QString message;
    // The list's own limit is checked before the fields, so a full list does not report field
    // errors.
    if (!CanAddSchedule(FStart.Schedules, message)) {
        ErrorDialog(message);
        return;
    }
    // -1: the new schedule has no entry of its own to be compared against.
    if (!CheckInputs(-1))
        return;
    FStart.Schedules.append(ScheduleOfInputs(Inputs()));
    // The new schedule gets its "A" mark from the active tasks read before.
    MarkActiveSchedules(FStart.Schedules, FStart.ActiveTasks);
    const int row = AddScheduleItem(FStart.Schedules.size() - 1);
    SizeColumns();
    // Only the new row stays selected, so the buttons act on it.
    lvSchedules->clearSelection();
    lvSchedules->setCurrentItem(lvSchedules->topLevelItem(row));
    lvSchedules->topLevelItem(row)->setSelected(true);
}

void THauptForm::btnReplaceClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const int index = lvSchedules->topLevelItem(row)->data(0, IndexRole).toInt();
    // Passes the schedule's own index, so it is checked as the entry being replaced.
    if (!CheckInputs(index))
        return;
    if (!ConfirmDialog(TryFormat(Tr("Replace and reset selected backup schedule \"%s\"?"),
            { lvSchedules->topLevelItem(row)->text(0) })))
        return;
    // Replaced by a fresh schedule made from the fields; the confirmation speaks of a reset.
    FStart.Schedules[index] = ScheduleOfInputs(Inputs());
    MarkActiveSchedules(FStart.Schedules, FStart.ActiveTasks);
    // The list is rebuilt and the same row selected again.
    FillScheduleList(row);
}

void THauptForm::btnRemoveClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    if (!ConfirmDialog(TryFormat(Tr("Remove selected backup schedule \"%s\" from list?"),
            { lvSchedules->topLevelItem(row)->text(0) })))
        return;
    // Its scheduled task and its desktop shortcut stay.
    FStart.Schedules.removeAt(lvSchedules->topLevelItem(row)->data(0, IndexRole).toInt());
    // Rebuilds the list and selects the row that took its place, or the last row when the last one
    // was removed.
    FillScheduleList(row);
}

void THauptForm::btnSelTaskClick()
{
    const QString task = leTask->text();
    // Starts in the folder of the current task, or in JobDir when the field is empty.
    OpenDialog()->setDirectory(
        FileDialogFolder(task.isEmpty() ? FStart.JobDir : QFileInfo(AbsoluteName(task)).path()));
    OpenDialog()->selectFile(QString());
    OpenDialog()->setWindowTitle(Tr("Select backup task"));
    OpenDialog()->setDefaultSuffix(QStringLiteral("buj"));
    OpenDialog()->setNameFilters({ TaskFileFilter(paBackup), Tr("all") + QStringLiteral(" (*)") });
    // Cancel or no file leaves the task field as it was.
    if (OpenDialog()->exec() != QDialog::Accepted || OpenDialog()->selectedFiles().isEmpty())
        return;
    leTask->setText(OpenDialog()->selectedFiles().first());
}

// ---------------------------------------------------------------- tasks and shortcut

QString THauptForm::defOptionsText() const
{
    // The default options joined by the same quoting rule that the shortcut and task options are
    // read with.
    return JoinCommandLine(FStart.DefOptions);
}

void THauptForm::btnShortcutClick()
{
    // The shortcut is for a schedule that exists: the selected one, not a
    // name typed into the field and perhaps refused.
    const int row = selectedRow();
    if (row < 0)
        return;
    const int index = lvSchedules->topLevelItem(row)->data(0, IndexRole).toInt();
    if (index < 0 || index >= FStart.Schedules.size())
        return;
    const QString name = FStart.Schedules[index].SName;
    if (name.isEmpty())
        return;
    // A name that could be read as an option is refused with the message given for it.
    if (const QString refused = OptionLikeNameMessage(name); !refused.isEmpty()) {
        ErrorDialog(refused);
        return;
    }
    QString shortcut = ScheduleShortcutName(name);
    QString description = ScheduleShortcutBase(name);
    QString options = defOptionsText();
    bool runAs = false;
    // The task list quotes a name that holds a blank, so that it stays one
    // task.
    if (!EditDesktopShortcut(Tr("Create desktop shortcut for alternating backup"),
            QuoteIfContains(name, QStringLiteral(" ")), shortcut, description, options, runAs))
        return;
    // The shortcut file on the user's desktop, named by what the dialog returned.
    const QString link = DesktopShortcutFile(GetShellFolder(CSIDL_DESKTOPDIRECTORY), shortcut);
    const QFileInfo existing(link);
    // An existing shortcut is replaced only after confirmation.
    if (EntryExists(link)
        && !ConfirmDialog(TryFormat(Tr("Replace existing desktop shortcut: %s?"), { shortcut })))
        return;
    // A fresh account may have neither the desktop folder nor the task
    // folder yet; the launcher starts in the latter and fails without it.
    // When making one fails, the write or the launch says why.
    MakeDirPath(existing.path());
    MakeDirPath(FStart.JobDir);
    // The program is the one running, as its folder and name tell.
    const int r = CreateShortcut(link, PrgPath + PrgName,
        JoinCommandLine(ScheduleShortcutArgs(name, options)), FStart.JobDir, description, runAs);
    if (r < 0)
        ErrorDialog(Tr("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(r));
    else
        RefreshDesktop();
}

void THauptForm::btnCreateTaskClick()
{
    // As the schedule keeps it (see ScheduleOfInputs).
    const QString name = leName->text().trimmed();
    // The task is named after the schedule, so its name has to be a valid file name.
    if (!IsValidFileName(name)) {
        ErrorDialog(TryFormat(
            Tr("\"%s\" contains invalid characters (%s)!"), { name, QStringLiteral("* ? < > : \" / \\ |") }));
        return;
    }
    if (const QString refused = OptionLikeNameMessage(name); !refused.isEmpty()) {
        ErrorDialog(refused);
        return;
    }
    // The task may start as soon as it is registered: the schedule it names
    // must be on disk by then, not only when the editor closes.
    if (!SaveSettings())
        return;
    // -1 as the first argument, against 0 in btnShowTasksClick.
    FTaskDialog->Execute(-1, paSchedule, FStart.JobDir, name, defOptionsText(), false);
    // Only the "A" column changes after the dialog, which may have added a task.
    RefreshActiveTasks();
}

void THauptForm::btnShowTasksClick()
{
    if (!SaveSettings())
        return;
    // The dialog is opened again as long as Execute returns 4; settings are saved once, before the
    // first opening.
    while (FTaskDialog->Execute(0, paSchedule, FStart.JobDir, leName->text(), defOptionsText(), false) == 4) {
    }
    RefreshActiveTasks();
}

void THauptForm::btInfoClick()
{
    // The about text opens at the top left of the mode group.
    InfoDialogPos(TopLeftPos(rgMode), AboutText(FStart.LvPath, FStart.ProgVersDate, 3), dmActiveForm);
}

void THauptForm::bbHelpClick()
{
    // The same help page is opened by F1 through FormKeyDown.
    ShowHelp(QStringLiteral("lv-planer.html"));
}
