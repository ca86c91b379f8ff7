/*
 * Builds the program page of the task wizard and keeps its controls in step with one
 * TProgramOptions value. Options reads every control into that value and SetOptions writes one
 * back, so ParseOptions can merge a task's arguments over the current values, and BuildOptions or
 * BuildArguments turn the controls back into text. Each change of an option that the option line
 * shows calls OptionsClick, which rebuilds that read-only line and the error-action button. The
 * wizard has to set FPath and call SetActionTexts before ParseOptions, BuildArguments or the file
 * dialog rely on the action and the task folder.
 */
#include "TaskProgramPage.h"

#include "BuConsts.h"
#include "ErrorActionDlg.h"
#include "FileNames.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "NumberEd.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ShellDirDlg.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives a new widget its object name and hands it back, so a control can be made, named and stored
// in one expression.
template <class T> T* named(T* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

// A named combo box that already holds its items; the item order is the index that Options and
// SetOptions store.
QComboBox* list(QWidget* Parent, const char* Name, const QStringList& Items)
{
    auto* c = named(new QComboBox(Parent), Name);
    c->addItems(Items);
    return c;
}

// A named label whose buddy is the given control, so the label's access key moves the focus to
// that control.
QLabel* label(QWidget* Parent, const char* Name, const QString& Text, QWidget* Buddy)
{
    auto* l = named(new QLabel(Text, Parent), Name);
    l->setBuddy(Buddy);
    return l;
}

} // namespace

// The grid has four columns: captions span all four, and a field that has a button takes three
// columns with its button in the fourth.
TTaskProgramPage::TTaskProgramPage(QWidget* Parent)
    : QWidget(Parent)
{
    setObjectName(QStringLiteral("tsProgram"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);

    edTasks = named(new QLineEdit(this), "edTasks");
    laTasks = label(this, "laTasks", QString(), edTasks);
    btnTask = NewIconButton(this, "btnTask", "document-open", Tr("Add backup task"));
    grid->addWidget(laTasks, 0, 0, 1, 4);
    grid->addWidget(edTasks, 1, 0, 1, 3);
    grid->addWidget(btnTask, 1, 3);

    edWorkDir = named(new QLineEdit(this), "edWorkDir");
    btWorkDir = NewIconButton(this, "btWorkDir", "folder-open", Tr("Select backup directory"));
    grid->addWidget(label(this, "laWorkDir", Tr("Start in (optional):"), edWorkDir), 2, 0, 1, 4);
    grid->addWidget(edWorkDir, 3, 0, 1, 3);
    grid->addWidget(btWorkDir, 3, 3);

    cbHide = named(new QCheckBox(Tr("No splash screen"), this), "cbHide");
    cbParallel = named(new QCheckBox(Tr("Parallel processing of tasks"), this), "cbParallel");
    grid->addWidget(cbHide, 4, 0, 1, 2);
    grid->addWidget(cbParallel, 4, 2, 1, 2);

    // The five status-window choices; their index is TProgramOptions::StatusWindow, and
    // WaitApplies decides which of them enable the close-after controls.
    cbxPrompt = list(this, "cbxPrompt",
        { Tr("Wait for prompt"), Tr("Close automatically"), Tr("Not visible"), Tr("Wait only on errors"),
            Tr("Not visible except on errors") });
    laStatus = label(this, "laStatus", Tr("Status window"), cbxPrompt);
    grid->addWidget(laStatus, 5, 0);
    grid->addWidget(cbxPrompt, 5, 1);
    auto* wait = new QHBoxLayout;
    // The close-after amount is held between MinWait and MaxWait, and udWait steps the same edit.
    reWait = named(new TRangeEdit(this), "reWait");
    reWait->SetMinValue(MinWait);
    reWait->SetMaxValue(MaxWait);
    reWait->setToolTip(Tr("Number of seconds"));
    reWait->setFixedWidth(50);
    udWait = named(new TNumUpDown(this), "udWait");
    udWait->SetAssociate(reWait);
    laWait = label(this, "laWait", Tr("Close after:"), reWait);
    laSecond = named(new QLabel(Tr("seconds"), this), "laSecond");
    wait->addWidget(laWait);
    wait->addWidget(reWait);
    wait->addSpacing(18);
    wait->addWidget(laSecond);
    wait->addStretch(1);
    grid->addLayout(wait, 5, 2, 1, 2);

    cbxPriority = list(this, "cbxPriority", { Tr("Normal"), Tr("Low"), Tr("High") });
    cbxPriority->setToolTip(Tr("Process priority for automatic backup"));
    Label7 = label(this, "Label7", Tr("Process priority"), cbxPriority);
    grid->addWidget(Label7, 6, 0);
    grid->addWidget(cbxPriority, 6, 1);
    cbLog = list(this, "cbLog", { Tr("As in task"), Tr("Short"), Tr("Long"), Tr("Verbose") });
    Label1 = label(this, "Label1", Tr("Log mode"), cbLog);
    grid->addWidget(Label1, 7, 0);
    grid->addWidget(cbLog, 7, 1);
    edIniFile = named(new QLineEdit(this), "edIniFile");
    grid->addWidget(label(this, "laIniFile", Tr("Ini file:"), edIniFile), 8, 0);
    grid->addWidget(edIniFile, 8, 1, 1, 3);

    auto* end = new QHBoxLayout;
    // Index 0 is "None"; OptionsClick and bbErrorActionClick compare the index with eaNone to tell
    // whether an action follows the run.
    rgEnd = named(
        new TPhRadioGroup(Tr("Subsequent action"),
            { Tr("None"), Tr("Standby"), Tr("Hibernate"), Tr("Logoff"), Tr("Shutdown"), Tr("Restart") },
            this),
        "rgEnd");
    bbErrorAction = named(new QPushButton(Tr("Error handling"), this), "bbErrorAction");
    bbErrorAction->setAutoDefault(false);
    end->addWidget(rgEnd);
    end->addWidget(bbErrorAction, 0, Qt::AlignBottom);
    end->addStretch(1);
    layout->addLayout(end);

    // Read-only: it shows what BuildOptions makes of the controls, while edUserOptions below holds
    // free text that Options passes on trimmed.
    edOptions = named(new QLineEdit(this), "edOptions");
    edOptions->setReadOnly(true);
    edOptions->setToolTip(Tr("Fixed parameters"));
    layout->addWidget(label(this, "laOptions", Tr("Command line parameters:"), edOptions));
    layout->addWidget(edOptions);
    edUserOptions = named(new QLineEdit(this), "edUserOptions");
    edUserOptions->setToolTip(Tr("User defined parameters"));
    layout->addWidget(edUserOptions);
    layout->addStretch(1);

    connect(cbHide, &QCheckBox::clicked, this, &TTaskProgramPage::OptionsClick);
    // The display follows every option it shows.
    connect(cbParallel, &QCheckBox::clicked, this, &TTaskProgramPage::OptionsClick);
    connect(rgEnd, &TPhRadioGroup::ItemClicked, this, &TTaskProgramPage::OptionsClick);
    connect(reWait, &QLineEdit::textChanged, this, &TTaskProgramPage::OptionsClick);
    connect(cbLog, &QComboBox::activated, this, &TTaskProgramPage::OptionsClick);
    connect(cbxPriority, &QComboBox::activated, this, &TTaskProgramPage::OptionsClick);
    // The prompt list also switches the close-after controls on or off, so it has its own handler
    // instead of OptionsClick.
    connect(cbxPrompt, &QComboBox::activated, this, &TTaskProgramPage::cbxPromptCloseUp);
    connect(btnTask, &QToolButton::clicked, this, &TTaskProgramPage::btnTaskClick);
    connect(btWorkDir, &QToolButton::clicked, this, &TTaskProgramPage::btWorkDirClick);
    connect(bbErrorAction, &QPushButton::clicked, this, &TTaskProgramPage::bbErrorActionClick);

    // SetDefaults comes last because its OptionsClick needs every control and connection made
    // above.
    SetStaticTextTabStops(this, ScreenReaderActive);
    SetDefaults();
}

QString TTaskProgramPage::SetActionTexts(TLvAction AAction)
{
    // The action is stored first, since OptionsClick, the file filter and BuildOptions all read
    // LvAction.
    LvAction = AAction;
    laTasks->setText(TasksLabel(AAction));
    // Only these four actions take task files, so only they get the file button; for any other
    // action the field cannot be typed in.
    const bool files
        = AAction == paBackup || AAction == paRestore || AAction == paCleanup || AAction == paVerify;
    btnTask->setVisible(files);
    edTasks->setReadOnly(!files);
    bbErrorAction->setVisible(AAction == paBackup);
    OptionsClick();
    return ActionText(AAction);
}

void TTaskProgramPage::SetDefaults()
{
    SetOptions(TProgramOptions());
}

TProgramOptions TTaskProgramPage::Options() const
{
    TProgramOptions o;
    o.Tasks = edTasks->text();
    o.Hide = cbHide->isChecked();
    o.Parallel = cbParallel->isChecked();
    o.StatusWindow = cbxPrompt->currentIndex();
    o.Wait = static_cast<int>(reWait->Value());
    o.Priority = cbxPriority->currentIndex();
    o.LogMode = cbLog->currentIndex();
    o.IniFile = edIniFile->text();
    o.EndAction = rgEnd->ItemIndex();
    o.ActErr = ActErr;
    // Surrounding blanks of the user's own parameters are dropped here, so the built arguments
    // never carry them.
    o.UserOptions = edUserOptions->text().trimmed();
    return o;
}

void TTaskProgramPage::SetOptions(const TProgramOptions& AOptions)
{
    edTasks->setText(AOptions.Tasks);
    cbHide->setChecked(AOptions.Hide);
    cbParallel->setChecked(AOptions.Parallel);
    cbxPrompt->setCurrentIndex(AOptions.StatusWindow);
    reWait->SetValue(AOptions.Wait);
    cbxPriority->setCurrentIndex(AOptions.Priority);
    cbLog->setCurrentIndex(AOptions.LogMode);
    edIniFile->setText(AOptions.IniFile);
    rgEnd->SetItemIndex(AOptions.EndAction);
    ActErr = AOptions.ActErr;
    edUserOptions->setText(AOptions.UserOptions);
    // The dependent controls are brought up to date only after every value is set, so the wait
    // controls and the option line see the whole new state.
    EnableWaitControls();
    OptionsClick();
}

void TTaskProgramPage::ParseOptions(const QString& Args)
{
    // Starts from the values already on the page, so anything the arguments do not name keeps its
    // current value; LvAction is handed over with them, and the wizard reads it back afterwards.
    TProgramOptions o = Options();
    ::ParseOptions(Args, FPath, LvAction, o);
    SetOptions(o);
}

QString TTaskProgramPage::BuildOptions(bool WithIni) const
{
    return ::BuildOptions(LvAction, Options(), WithIni);
}

QString TTaskProgramPage::BuildArguments() const
{
    return BuildTaskArguments(LvAction, FPath, Options());
}

bool TTaskProgramPage::CheckPage()
{
    // An empty text from CheckTaskFiles means the tasks field is acceptable for this action and
    // folder.
    const QString error = CheckTaskFiles(LvAction, FPath, edTasks->text());
    if (error.isEmpty())
        return true;
    ErrorDialog(error);
    edTasks->setFocus();
    return false;
}

void TTaskProgramPage::EnableWaitControls()
{
    // WaitApplies maps the status-window index to whether a close-after time has any meaning; the
    // edit, its up-down and both labels follow together.
    const bool on = WaitApplies(cbxPrompt->currentIndex());
    for (QWidget* w : std::initializer_list<QWidget*> { reWait, udWait, laWait, laSecond })
        w->setEnabled(on);
}

void TTaskProgramPage::OptionsClick()
{
    // The option line leaves out the ini file, and its leading blanks are cut so it starts with
    // its first option.
    edOptions->setText(TrimLeadingChar(BuildOptions(false), u' '));
    const int end = rgEnd->ItemIndex();
    // The error-handling button is only enabled when a subsequent action is chosen, and its
    // tooltip names that action, e.g. "Disable Shutdown on errors" for index 4.
    const bool any = end > eaNone;
    bbErrorAction->setEnabled(any);
    bbErrorAction->setToolTip(
        any ? TryFormat(Tr("Disable %s on errors"), { rgEnd->Button(end)->text() }) : QString());
}

void TTaskProgramPage::cbxPromptCloseUp()
{
    EnableWaitControls();
    OptionsClick();
}

QFileDialog* TTaskProgramPage::OpenDialog()
{
    // Made on first use with this page as its parent and kept, so every later click reuses the
    // same dialog object.
    if (!FOpenDialog) {
        FOpenDialog = named(new QFileDialog(this), "OpenDialog");
        FOpenDialog->setFileMode(QFileDialog::ExistingFiles);
        FOpenDialog->setWindowTitle(Tr("Select tasks to be executed"));
    }
    return FOpenDialog;
}

void TTaskProgramPage::btnTaskClick()
{
    // Only the first comma-separated, double-quoted item decides where the dialog opens: its
    // folder when it holds a full path, else the task folder FPath.
    QString first = edTasks->text();
    first = ReadNextQuotedItem(first, u',', u'"');
    OpenDialog()->setDirectory(FileDialogFolder(ContainsFullPath(first) ? ParentDir(first) : FPath));
    OpenDialog()->selectFile(QString());
    OpenDialog()->setNameFilter(TaskFileFilter(LvAction));
    if (OpenDialog()->exec() != QDialog::Accepted)
        return;
    QString tasks = edTasks->text();
    // Picked files are appended to what the field already holds, each made relative to FPath and
    // quoted, with commas between; with one item present, picking two files gives three items.
    for (const QString& f : OpenDialog()->selectedFiles()) {
        if (!tasks.isEmpty())
            tasks += u',';
        tasks += QuoteArgument(MakeRelativePath(FPath, f));
    }
    edTasks->setText(tasks);
}

void TTaskProgramPage::btWorkDirClick()
{
    // An empty field starts the folder dialog at the program folder PrgPath.
    QString dir = edWorkDir->text().isEmpty() ? PrgPath : edWorkDir->text();
    if (!ShowDirDialog(Tr("Select backup directory"), true, true, PrgPath, dir))
        return;
    edWorkDir->setText(dir);
    // The tooltip shows the whole path, which the field itself may cut off.
    edWorkDir->setToolTip(dir);
}

void TTaskProgramPage::bbErrorActionClick()
{
    const int end = rgEnd->ItemIndex();
    // Without a subsequent action there is nothing to disable on errors.
    if (end <= eaNone)
        return;
    // ActErr is changed in place by the editor, and the option line is rebuilt only when the
    // editor reports a change.
    if (EditErrorActions(BottomRightPos(bbErrorAction), rgEnd->Button(end)->text(), ActErr))
        OptionsClick();
}
