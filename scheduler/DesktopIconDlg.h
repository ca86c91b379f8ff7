#pragma once
// The dialog that sets up a desktop shortcut starting a backup unattended:
// the shortcut's name and description, the status window of the main backup
// program, its splash screen, the action after the backup with the errors
// on which it is left out, parallel processing of several tasks, and
// optionally one of the main program's automatic backups instead of the
// given tasks. The dialog only edits values: the option string it reads and
// writes is DesktopIconOptions'; the caller writes the shortcut.
//
// A desktop entry cannot raise a program's rights, so the "Run as
// administrator" box is never offered.
#include "DesktopIconOptions.h"
#include "DialogBase.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TPhRadioGroup;

class TDesktopIconDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TDesktopIconDialog(QWidget* Parent = nullptr);

    // ATasks: the tasks, blank-separated, an item with blanks in double
    // quotes; AAutoTasks: the main program's automatic backups offered as a
    // comma list of "N: name" items ('' for none). True on OK, and only then
    // are Shortcut, Description, Options and AutoTask (the chosen automatic
    // backup, -1 for none) changed; RunAsStat, when not negative, becomes 0.
    bool Execute(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks, QString& Shortcut,
        QString& Description, QString& Options, int& RunAsStat, int& AutoTask);

    // Sets the controls from an option string; what they do not show is
    // kept for BuildOptions.
    void ParseOptions(const QString& S);
    // What the controls say, with the options they do not show.
    TDesktopIconOptions Options() const;
    QString BuildOptions() const;

    int AutoTaskNr = -1;
    // The incoming options the dialog does not handle, in their order.
    QStringList FOpt;
    QString FTask;
    // The caption of the chosen action after the backup.
    QString FAct;
    QString FDesc;
    std::int32_t ActErr = 0;

    QLineEdit* edShortcut;
    QLineEdit* edDescription;
    QLineEdit* edTasks;
    QToolButton* btAutoTask;
    QComboBox* cbAutoTask;
    QGroupBox* gbAction;
    QRadioButton* rbNone;
    QRadioButton* rbStandby;
    QRadioButton* rbHibernate;
    QRadioButton* rbLogoff;
    QRadioButton* rbRestart;
    QRadioButton* rbShutdown;
    QRadioButton* rbLockDown;
    QRadioButton* rbHybridDown;
    QCheckBox* cbAction;
    TPhRadioGroup* rgStatus;
    QPushButton* bbErrorAction;
    QCheckBox* cbSplash;
    QCheckBox* cbRunAs;
    QCheckBox* cbParallel;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

public slots:
    // OK is accepted only with a name that can be a file name.
    void done(int Result) override;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    QString HintText(QWidget* Control) const override;

private:
    void ShowTasks(bool AutoTasks);
    void rbActionClick(QRadioButton* Button);
    void bbErrorActionClick();
    void btAutoTaskClick();
    void cbAutoTaskCloseUp(int Index);
    void cbParallelClick();
    // The action buttons in the order of TDesktopIconAction.
    QList<QRadioButton*> actionButtons() const;
};

// Runs a dialog of its own for one call. RunAsStat < 0 hides the run-as
// box and stays; otherwise it receives 0.
bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks,
    QString& Shortcut, QString& Description, QString& Options, int& RunAsStat, int& AutoTask);
// The same with the run-as choice as a flag, written back only on OK.
bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks,
    QString& Shortcut, QString& Description, QString& Options, bool& RunAs, int& AutoTask);
// Without automatic backups.
bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, QString& Shortcut,
    QString& Description, QString& Options, bool& RunAs);
