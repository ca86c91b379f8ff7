#pragma once
// LvStarter's main form: one backup group at a time, its account, password
// handling, status window and run options, its task files, and the buttons
// that start it, open a task in the main backup program's editor, show the
// logs, make scheduled tasks and desktop shortcuts that run groups
// unattended, start a program under the group's account and set up the
// error mail.
//
// Its creation performs the program's start (see StarterStart); CheckForce
// decides whether it is ever shown. The form owns the controls and the
// program's dialogs and turns events into calls of the start (groups,
// settings, runs); questions go through the dialog service.
//
// A run waits for the main backup program with the event loop running:
// meanwhile the form starts nothing else, changes no group and does not
// close. A stop signal (SIGINT, SIGTERM, SIGHUP) while the form shows acts
// as a Stop: the backups the run waits for are stopped, and the window
// then closes as the user would close it, the program ending with 128 +
// the signal's number.
#include "MainFormUtils.h"
#include "StarterStart.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;
class TAppDialog;
class TNewPwdDialog;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;
class TShortcutDialog;
class TTaskScheduleDialog;
namespace MailDlg {
class TMailDialog;
}

class TMainForm : public TLvMainForm {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);
    // The same with the host that asks for passwords and starts the
    // processes of the runs.
    TMainForm(const QStringList& Params, IStarterHost& Host, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The exit status when the program has done its work and ends without
    // showing the form; see TStarterStart::CheckForce.
    std::optional<int> CheckForce();

    TStarterStart& Start() { return FStart; }
    // The password of the shown group as the form holds it.
    const QString& UserPwd() const { return FUserPwd; }

    // The group at I becomes the shown one (nothing for an index outside
    // the list); StoreGroup copies the controls back into it.
    void ShowGroup(int I);
    void StoreGroup();
    void UpdateDelayControls();
    // Writes the settings file with the form's place and size.
    bool SaveSettings();
    // Why a scheduled task with CmdLine cannot run unattended ('' when it
    // can): a group it names that prompts for its password.
    QString BatchRunProblem(const QString& CmdLine) const;

    // Handlers.
    void cbTasksCloseUp();
    void bbNewGroupClick();
    void bbEditGroupsClick();
    void btnUserPwdClick();
    void rbPwdFixedClick();
    void rbPwdPromptClick();
    void rgStatusClick();
    void cbParallelClick();
    void cbDelayClick();
    void bbAddTaskClick();
    void bbRemTaskClick();
    void UpBtnClick();
    void DownBtnClick();
    void lbTasksDblClick();
    void bbLogDirClick();
    void bbShowPbLogClick();
    void bbShowLogClick();
    void bbStartClick();
    void bbStartAppClick();
    void bbNewWinTaskClick();
    void bbEditWinTaskClick();
    void bbDesktopClick();
    void cbMailClick();
    void MailBtnClick();
    void bbInfoClick();
    void bbHelpClick();
    void bbQuitClick();

    QLabel* Label1;
    QComboBox* cbTasks;
    QToolButton* bbNewGroup;
    QToolButton* bbEditGroups;
    QLineEdit* edAccount;
    QToolButton* btnUserPwd;
    QGroupBox* gbPassword;
    QRadioButton* rbPwdPrompt;
    QRadioButton* rbPwdFixed;
    TPhRadioGroup* rgStatus;
    QWidget* paStat;
    QLabel* laWait;
    TRangeEdit* reWait;
    TNumUpDown* udWait;
    QLabel* laSecond;
    QWidget* paSettings;
    QCheckBox* cbSplash;
    QCheckBox* cbSound;
    QCheckBox* cbParallel;
    QCheckBox* cbDelay;
    TRangeEdit* reDelay;
    TNumUpDown* udDelay;
    QLabel* Label4;
    QCheckBox* cbRunAs;
    QLineEdit* edLogDir;
    QToolButton* bbLogDir;
    QLabel* Label2;
    QListWidget* lbTasks;
    QToolButton* bbAddTask;
    QToolButton* bbRemTask;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QToolButton* bbEdit;
    QToolButton* bbShowPbLog;
    QPushButton* bbStart;
    QToolButton* bbNewWinTask;
    QToolButton* bbEditWinTask;
    QToolButton* bbDesktop;
    QToolButton* bbShowLog;
    QToolButton* bbStartApp;
    QCheckBox* cbMail;
    QToolButton* MailBtn;
    QToolButton* bbInfo;
    QToolButton* bbHelp;
    QToolButton* bbQuit;
    QLabel* laVersion;

    // The program's dialogs, each made when it is first needed and then
    // kept: a start that only runs or only shows the form pays for none.
    QFileDialog* OpenDialog();
    TNewPwdDialog* NewPwdDialog();
    TShortcutDialog* ShortcutDialog();
    TAppDialog* AppDialog();
    TTaskScheduleDialog* TaskScheduleDialog();
    MailDlg::TMailDialog* MailDialog();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void CreateControls();
    void FormCreate(const QStringList& Params);
    void FormShow();
    void FormClose() override;
    void HelpClick() override;
    // The group names into cbTasks, the shown one selected.
    void FillGroupList();
    // A task's log can be looked for while the group's log folder is the
    // default one or exists.
    void UpdateLogButton();
    // The new-password dialog on UserPwd; true on OK.
    bool EditPassword();
    // The shortcut dialog for a new shortcut or scheduled task, proposing
    // the shown group's name and the starter's options.
    bool EditShortcut(const QString& Title, const QString& Caption, bool ShowLock, const QString& Prompt,
        QString& Name, QString& Args);
    // The file dialog for a single file; '' when cancelled.
    QString SelectFile(const QString& Title, const QString& Dir, const QString& Ext, const QString& Filter);

    QList<QWidget*> LockedControls() const override;

    QFileDialog* FOpenDialog = nullptr;
    TNewPwdDialog* FNewPwdDialog = nullptr;
    TShortcutDialog* FShortcutDialog = nullptr;
    TAppDialog* FAppDialog = nullptr;
    TTaskScheduleDialog* FTaskScheduleDialog = nullptr;
    MailDlg::TMailDialog* FMailDialog = nullptr;

    IStarterHost FOwnHost;
    IStarterHost& FHost;
    TStarterStart FStart;
    QString FUserPwd;
    bool FShown = false;
    std::unique_ptr<TStopSignalCloser> FStopCloser;
};
