#pragma once
// LvPlaner's main form, the editor of the alternating schedules: the list
// of schedules with an editing panel, and buttons that register a scheduled
// task for a schedule, edit the program's scheduled tasks, make a desktop
// shortcut for a schedule, open the main backup program on a schedule's
// task file, and show help and the program information.
//
// Its creation performs the program's start (see PlanerStart), and
// CheckSchedule decides whether it is ever shown. Edits change the
// schedules in memory; closing the form writes the settings file. What the
// inputs must be and what a schedule or a shortcut becomes lies in
// ScheduleEdit; the form shows it.
#include "MainFormUtils.h"
#include "PlanerStart.h"
#include "ScheduleEdit.h"
#include "ScheduleStep.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;
class TTaskScheduleDialog;

class THauptForm : public QWidget {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit THauptForm(const QStringList& Params, QWidget* Parent = nullptr);
    ~THauptForm() override;

    // The exit status when the program has done its work and ends without
    // showing the form; see TPlanerStart::CheckSchedule.
    std::optional<int> CheckSchedule();
    void RunScheduleStep(int AIndex, const QStringList& AOptions);

    TPlanerStart& Start() { return FStart; }
    TSchedules& Schedules() { return FStart.Schedules; }
    // The program's scheduled-task wizard, made with the form.
    TTaskScheduleDialog* TaskScheduleDialog() const { return FTaskDialog; }

    QLabel* Label1;
    QTreeWidget* lvSchedules;
    QGroupBox* gbSched;
    QLineEdit* leName;
    QToolButton* bbEdit;
    QToolButton* btnSelTask;
    QLineEdit* leTask;
    QLabel* laCycles;
    TRangeEdit* edCycles;
    TNumUpDown* upCycles;
    QLabel* laSteps;
    TRangeEdit* edSteps;
    TNumUpDown* udSteps;
    QLabel* laStart;
    QComboBox* cbWeekDay;
    TPhRadioGroup* rgMode;
    QCheckBox* cbSilent;
    QPushButton* btnReset;
    QPushButton* btnAdd;
    QPushButton* btnReplace;
    QPushButton* btnRemove;
    QPushButton* btnCreateTask;
    QPushButton* btnShowTasks;
    QPushButton* btnShortcut;
    QPushButton* bbHelp;
    QPushButton* btInfo;
    QPushButton* btnQuit;
    // The task file dialog, made when it is first needed.
    QFileDialog* OpenDialog();

    // The weekday the weekday box shows again when the steps become 7.
    int LastWd = 1;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateControls();
    void FormCreate(const QStringList& Params);
    void FormShow();
    void FormClose();
    // Writes the settings file as closing the form does; false (the reason
    // shown) when it could not be written.
    bool SaveSettings();
    bool FormKeyDown(QKeyEvent* Event);

    // ActiveTasks and the schedules' Active marks from the task store.
    void readActiveTasks();
    // The same, shown in the list's "A" column.
    void RefreshActiveTasks();

    void ResetInputs();
    void SizeColumns();
    void UpdateEditButtons();
    int AddScheduleItem(int Index);
    void ShowSchedule(int Index);
    void FillScheduleList(int Index);
    // The inputs as they stand; the amounts within their ranges, as leaving
    // their edits makes them.
    TScheduleInputs Inputs() const;
    // CheckScheduleInputs with its message, the focus moved to the input in
    // question; true when valid.
    bool CheckInputs(int OwnIndex);
    // The row selected; -1 for none.
    int selectedRow() const;
    QString defOptionsText() const;

    void lvSchedulesClick();
    void lvSchedulesDblClick();
    void edStepsChange();
    void cbWeekDayCloseUp(int Index);
    void btnAddClick();
    void btnReplaceClick();
    void btnRemoveClick();
    void btnSelTaskClick();
    void btnShortcutClick();
    void btnCreateTaskClick();
    void btnShowTasksClick();
    void btInfoClick();
    void bbHelpClick();

    IScheduleHost FHost;
    TPlanerStart FStart;
    TTaskScheduleDialog* FTaskDialog = nullptr;
    QFileDialog* FOpenDialog = nullptr;
    bool FShown = false;
    bool FClosed = false;
    std::unique_ptr<TStopSignalCloser> FStopCloser;
};
