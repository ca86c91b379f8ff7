#pragma once
// LvMailSafe's main form: the Thunderbird profile and the backup folder,
// the settings of the profile's backup task, and the buttons that back the
// profile up, restore it, move its mail folder, list its files, make a
// desktop shortcut or a scheduled task for an unattended backup and show
// the task's log.
//
// Its creation performs the program's start (see TMailSafeCore); CheckForce
// decides whether it is ever shown. The form owns the controls and turns
// events into calls of the core and its runs; its host answers the core's
// questions with the program's dialogs.
//
// A backup or restore waits for the main backup program with the event
// loop running: meanwhile the form starts nothing else, changes nothing of
// the task and does not close.
#include "MailSafeCore.h"
#include "MainFormUtils.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;
class TCheckGroupBox;
class TMainForm;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;
class TTaskScheduleDialog;

// The core's questions through the program's own dialogs, placed at the
// form while it is shown.
class TMainFormHost : public IMailSafeHost {
public:
    explicit TMainFormHost(TMainForm& Form);
    bool FormShown() override;
    QPoint DialogPos() override;
    bool SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir) override;
    bool SelectProfile(TProfileList& List, QString& Profile) override;

private:
    TMainForm& FForm;
};

class TMainForm : public TLvMainForm {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The exit status when the program has done its work (the unattended
    // run) and ends without showing the form; see TMailSafeCore::CheckForce.
    std::optional<int> CheckForce();

    TMailSafeCore& Core() { return FCore; }

    // The task settings of the core on the controls, and back.
    void ShowTask();
    void StoreTask();

    // Handlers.
    void bbQuitClick();
    void btDestClick();
    void btnVolumeClick();
    void btnPlaceholderClick();
    void leBackupDirChange();
    void bbProfileClick();
    void bbShowFilesClick();
    void cbMailClick();
    void MailBtnClick();
    void gbEncryptClick();
    void cbFixPwdClick();
    void btnCryptPasswordClick();
    void cbSyncClick();
    void SetChanged();
    void cbxStatusCloseUp();
    void bbEditFilesClick();
    void bbEditTypesClick();
    void bbBackupClick();
    void bbBackupShortcutClick();
    void bbWinTaskClick();
    void bbRestoreClick();
    void bbMoveClick();
    void bbShowLogClick();
    void bbHelpClick();
    void bbInfoClick();
    // The list editor on a comma-separated List; true after OK.
    bool EditFilterList(const QString& Title, QString& List);

    QLineEdit* leProfile;
    QLineEdit* leMailDir;
    QToolButton* bbShowFiles;
    QToolButton* bbProfile;
    QLineEdit* leBackupDir;
    QToolButton* btnVolume;
    QToolButton* btnPlaceholder;
    QToolButton* btDest;
    QGroupBox* gbBackup;
    QTabWidget* pcOptions;
    TCheckGroupBox* gbEncrypt;
    QCheckBox* cbFixPwd;
    QToolButton* btnCryptPassword;
    TPhRadioGroup* rgLog;
    QCheckBox* cbSync;
    QCheckBox* cbSyncRecycle;
    QCheckBox* cbMail;
    QPushButton* MailBtn;
    QCheckBox* cbNoComp;
    QComboBox* cbxStatus;
    QWidget* paWait;
    TRangeEdit* reWait;
    TNumUpDown* udWait;
    QCheckBox* cbStatusOnTop;
    QListWidget* lbExcludedFiles;
    QToolButton* bbEditFiles;
    QListWidget* lbExcludedTypes;
    QToolButton* bbEditTypes;
    QPushButton* bbBackup;
    QToolButton* bbWinTask;
    QToolButton* bbBackupShortcut;
    QToolButton* bbShowLog;
    QCheckBox* cbCalendar;
    QGroupBox* gbRestore;
    QPushButton* bbRestore;
    QGroupBox* gbTools;
    QPushButton* bbMove;
    QLabel* laProg;
    QToolButton* bbHelp;
    QToolButton* bbInfo;
    QToolButton* bbQuit;

    // The scheduled-task wizard, made when it is first needed and kept.
    TTaskScheduleDialog* TaskScheduleDialog();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TTaskScheduleDialog* FTaskScheduleDialog = nullptr;

    void CreateControls();
    void FormCreate(const QStringList& Params);
    // False when the program ends without its window.
    bool FormShow();
    // The first start's question for the backup folder; false when cancelled.
    bool AskBackupDir();
    // The backup folder shown, the profile chosen and shown; false when the
    // program is to end.
    bool ShowFirstProfile();
    void EndWithoutWindow();
    void FormClose() override;
    // Writes the settings file as closing the form does; false (the reason
    // shown) when it could not be written.
    bool SaveSettings();
    void HelpClick() override;
    // The selected profile's fields and task after a profile was chosen.
    void ShowProfile();
    void ShowFilterLists();
    // The core's setting of the backup folder from Dir.
    void SetBackupDir(const QString& Dir);
    // The fixed-password prompt; true after OK with the password in Pwd.
    bool AskCryptPassword(QString& Pwd);
    QList<QWidget*> LockedControls() const override;

    TMainFormHost FHost;
    TMailSafeCore FCore;
    // The next tick of "Use fixed password" asks for the password.
    bool FPwdPrompt = false;
    bool FShown = false;
    std::unique_ptr<TStopSignalCloser> FStopCloser;
};
