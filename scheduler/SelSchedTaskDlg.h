#pragma once
// "Select Scheduled Task": the scheduled tasks of the root folder that start
// a given program, with the details of the selected one. The user switches
// a task on or off, runs or stops it, deletes it, reads what it printed in
// its last runs, or chooses it for editing.
// The status column follows the tasks once a second while the dialog shows;
// that poll reads states without waiting, so a task that runs (and holds
// its lock) never stalls the window.
#include "DialogBase.h"
#include "SchedTaskList.h"
#include "WinTask.h"

#include <QList>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TSelectSchedTaskDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TSelectSchedTaskDialog(QWidget* Parent = nullptr);

    // Results: 1 edit the task ATaskIndex (ATrgIndex: -1 for a task
    // without triggers, else the selected trigger, 0 when none is), 2
    // closed, 6 the list changed (a task was deleted) or no task was
    // selected, 7 no task starts AFilter (nothing was shown). ATaskIndex is
    // the folder index of the selected task whenever the dialog was shown.
    int Execute(const QString& ATitle, TWinTaskScheduler* ATaskSchedule, const QString& AFilter,
        int& ATaskIndex, int& ATrgIndex);

    QTreeWidget* lvTasks;
    // Why stored tasks may not start on this computer; hidden when they do.
    QLabel* laTicker;
    QGroupBox* gbDetails;
    QLineEdit* edApplication;
    QLineEdit* edParameters;
    QLineEdit* edWorkDir;
    QLineEdit* edComment;
    QLineEdit* edCreator;
    QLineEdit* edStatus;
    QLineEdit* edUserAccount;
    QLabel* laEnabled;
    QCheckBox* tsStatus;
    QLabel* laSchedule;
    QListWidget* lbTriggers;
    QPushButton* btbEdit;
    QPushButton* btnDelete;
    QPushButton* btbRun;
    // What the selected task printed in its last runs, in the text viewer.
    QPushButton* btnOutput;
    QPushButton* btbCancel;
    QTimer* tmUpdate;

    int SelectedTaskIndex = -1;
    bool Changed = false;

public slots:
    // Closing with OK while no task is selected asks first.
    void done(int Result) override;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Status and run times as wide as their texts; the name takes the rest,
    // at least its own width.
    void SizeColumns();
    int FillTaskList(bool Refresh);
    void ShowTaskDetails(QTreeWidgetItem* Item);
    void SetDetailText(QLineEdit* Edit, const QString& Text);
    void ShowEnabledState(TWinTaskStatus Status);
    void ShowRunState(TWinTaskStatus Status);
    void UpdateThumbColor();
    TWinRegisteredTask* selectedTask() const;
    void tsStatusClick();
    void btbRunClick();
    void btnDeleteClick();
    void btnOutputClick();
    void lvTasksColumnClick(int Column);
    void tmUpdateTimer();
    void sortRows();

    QString FFilter;
    TWinTaskScheduler* FWinTask = nullptr;
    QList<TSchedTaskState> LastStatus;
    // The sort column in the low four bits, 0x10 for descending.
    int FSortTag = 0;
};

// Runs a dialog of its own (see Execute).
int SelectSchedTask(const QString& ATitle, TWinTaskScheduler* ATaskSchedule, const QString& AFilter,
    int& ATaskIndex, int& ATrgIndex);
