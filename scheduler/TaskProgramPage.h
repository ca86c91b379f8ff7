#pragma once
// The task wizard's program page ("Settings"): which task files or which
// alternating schedule a scheduled task starts, and with which options of
// the main backup program's command line. The wizard places the page in
// its page control and hands it the run's action and task folder; the page
// reads a task's arguments into its controls and builds them back. What
// the arguments are lies in TaskSchedOptions; the page only shows it.
#include "TaskSchedOptions.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;

class TTaskProgramPage : public QWidget {
    Q_OBJECT
public:
    explicit TTaskProgramPage(QWidget* Parent = nullptr);

    // The action of the wizard's run (a task's arguments may change it
    // between backup, restore, cleanup and verify) and the folder of the
    // task files, with a trailing '/'.
    TLvAction LvAction = paBackup;
    QString FPath;

    // Sets the page up for an action: the tasks label, the task-file button
    // (and whether the tasks field can be typed in) and the error-action
    // button. Returns the action's text for the wizard's caption.
    QString SetActionTexts(TLvAction AAction);
    // The values of every wizard run before a task is read.
    void SetDefaults();
    TProgramOptions Options() const;
    void SetOptions(const TProgramOptions& AOptions);
    // Reads a task's arguments into the page (against FPath).
    void ParseOptions(const QString& Args);
    QString BuildOptions(bool WithIni) const;
    // The arguments of the task's program-start action.
    QString BuildArguments() const;
    // The check on "Next": false, after the message, when the page is not
    // complete.
    bool CheckPage();
    // The close-after controls serve two status-window choices only.
    void EnableWaitControls();
    // Shows the option string and sets up the error-action button.
    void OptionsClick();

    QLabel* laTasks;
    QLineEdit* edTasks;
    QToolButton* btnTask;
    QLineEdit* edWorkDir;
    QToolButton* btWorkDir;
    QCheckBox* cbHide;
    QCheckBox* cbParallel;
    QLabel* laStatus;
    QComboBox* cbxPrompt;
    QLabel* laWait;
    TRangeEdit* reWait;
    TNumUpDown* udWait;
    QLabel* laSecond;
    QLabel* Label7;
    QComboBox* cbxPriority;
    QLabel* Label1;
    QComboBox* cbLog;
    QLineEdit* edIniFile;
    TPhRadioGroup* rgEnd;
    QPushButton* bbErrorAction;
    QLineEdit* edOptions;
    QLineEdit* edUserOptions;
    // The open dialog of btnTask, made when it is first needed and kept.
    QFileDialog* OpenDialog();

private:
    QFileDialog* FOpenDialog = nullptr;

    void btnTaskClick();
    void btWorkDirClick();
    void bbErrorActionClick();
    void cbxPromptCloseUp();

    std::int32_t ActErr = 0;
};
