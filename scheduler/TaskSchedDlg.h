#pragma once
// The scheduled-task wizard through which LvPlaner, LvStarter and LvMailSafe
// create and edit the tasks that start them unattended, and the services
// they reach the task scheduler with: whether it can be used, the tasks of
// a program or of one of its items, a task's state, and running and
// deleting a task.
//
// Each program makes one wizard at start-up and hands it the program's
// scheduler, which stays the program's: the wizard never frees it. A run
// finds or creates the task, shows its program, schedule and account pages
// and registers it as the current user (another account is refused by the
// scheduler as "access denied"; a password typed into the account page is
// cleared when the run ends and never kept). What the pages mean for the
// task lies in TaskSchedPages; the form only shows it.
//
// Results of Execute: 1 registered, 2 cancelled, not available or failed,
// 4 a logon failure on registration (the caller may ask again), 6 the task
// list reported a change or no selection, 7 no task starts LvStarter.
#include "AdvancedSchedule.h"
#include "DialogBase.h"
#include "TaskSchedPages.h"
#include "WinTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class QToolButton;
class QWidget;
class TCheckComboBox;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;
class TTaskProgramPage;

// Edits the name and command line of a task that starts LvStarter: the
// starter's shortcut dialog, with the arguments of its Execute.
using TStarterTaskEditor = std::function<bool(const QString& ATitle, const QString& ACaption, bool AShowLock,
    const QString& ConfigList, QString& AName, QString& CmdLine, const QString& APrompt)>;

// Why a task with this command line can never run unattended (empty when
// it can): the program's own knowledge of what its command line names.
using TTaskCommandCheck = std::function<QString(const QString& CmdLine)>;

class TTaskScheduleDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TTaskScheduleDialog(QWidget* Parent = nullptr);

    // ---- Services -----------------------------------------------------------

    // The program's scheduler (not owned). A program whose connection failed
    // does not call it, and the wizard stays unavailable.
    void InitTaskScheduler(TWinTaskScheduler* ATaskSchedule);
    // LvStarter's shortcut dialog, through which starter tasks are edited.
    void InitStarterDialog(TStarterTaskEditor AEditor);
    // The check of starter and mail-backup command lines: what it finds is
    // said when the task is made, and the user may go back and mend it.
    void InitTaskCheck(TTaskCommandCheck ACheck);
    bool IsAvailable() const { return TaskSchedule != nullptr; }
    // The message for a failed connection with its result code.
    static QString TaskSchedulerErrorMessage(int ACode);
    // The tasks of the folder whose program-start action runs a program
    // called AFilter, in folder order, with their 0-based folder indexes.
    // Always 0.
    int GetActiveTasks(const QString& AFilter, QStringList& AList, QList<int>* AIndexes = nullptr) const;
    // The 1-based index of the first task whose marker is the action's
    // prefix, "-" and UserId (letter case ignored); 0 when there is none.
    int GetUserTask(TLvAction ALvAction, const QString& UserId) const;
    // Status, last and next run of the task AIndex (1-based); empty for an
    // index outside the folder.
    QString GetStatus(int AIndex) const;
    // Starts the task AIndex (1-based) now; a start that fails is reported.
    void RunTask(int AIndex);
    // Deletes the task AIndex (1-based); a failure is reported.
    void DeleteTask(int AIndex);
    // Deletes trigger ATrgIndex of task AIndex (1-based, within the folder)
    // and registers the task again: 1 done, 2 failed or cancelled, 4 a logon
    // failure.
    int DeleteTrigger(int AIndex, int ATrgIndex);
    // The locale's long or short name of day ADay mod 7, counted from Sunday.
    static QString DayName(int ADay, bool ALong);

    // ---- The wizard -----------------------------------------------------------

    // AIndex: -1 a new task, -2 a new task read from the definition file
    // ATask, 0 one of the tasks that start this program chosen from the list,
    // n > 0 the task n of the folder (1-based) with its trigger ATrgIndex.
    // APath: the folder of the task files; ATask: the task files, the schedule,
    // starter or profile name; AOptions: the options or command line of a new
    // task, or the starter's group list for editing. ATaskNr and ATrgNr: the
    // task's 0-based folder index and the trigger written. Retry keeps the
    // pages of the last run for an existing task.
    int Execute(int AIndex, int ATrgIndex, TLvAction ALvAction, const QString& APath, const QString& ATask,
        const QString& AOptions, int& ATaskNr, int& ATrgNr, bool Retry);
    int Execute(int AIndex, TLvAction ALvAction, const QString& APath, const QString& ATask,
        const QString& AOptions, int& ATaskNr, int& ATrgNr, bool Retry);
    int Execute(int AIndex, TLvAction ALvAction, const QString& APath, const QString& ATask,
        const QString& AOptions, bool Retry);

    // The schedule and account pages as values, and back.
    TSchedulePages Pages();
    void SetPages(const TSchedulePages& APages);
    // The step page of the trigger choice, with the texts that go with it.
    void ShowSchedulePage();

    TLvAction LvAction = paBackup;
    QString FPath;
    QString ActionText;
    TAdvancedSettings AdvSet;
    // The event query of a wake-up trigger; kept from run to run.
    QString wut;
    TWinTaskScheduler* TaskSchedule = nullptr;
    bool ShowProgPage = true;

    QLineEdit* edJobName;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    QStackedWidget* pcMain;
    TTaskProgramPage* tsProgram;
    QWidget* tsSchedule;
    TPhRadioGroup* rgCycle;
    QCheckBox* cbEnabled;
    QLabel* laTrigger;
    // Why stored tasks may not start on this computer; hidden when they do.
    QLabel* laTicker;
    QStackedWidget* pcSteps;

    QWidget* tsDaily;
    QTimeEdit* tpStartDaily;
    QDateEdit* dpStartDaily;
    QRadioButton* rbEveryDay;
    QRadioButton* rbSkipDays;
    TRangeEdit* reDays;
    TNumUpDown* udDays;
    QLabel* laDays;
    QPushButton* btAdvDaily;

    QWidget* tsWeekly;
    QTimeEdit* tpStartWeekly;
    QDateEdit* dpStartWeekly;
    TRangeEdit* reWeeks;
    TNumUpDown* udWeeks;
    // Monday .. Sunday.
    QCheckBox* cbDays[7];
    QCheckBox* cbMonday;
    QCheckBox* cbSunday;
    QPushButton* btExtWeek;

    QWidget* tsMonthly;
    QTimeEdit* tpStartMonthly;
    QDateEdit* dpStartMonthly;
    QRadioButton* rbDayOfMonth;
    TCheckComboBox* ccMonthDays;
    QRadioButton* rbSpecialday;
    TCheckComboBox* ccMonthStart;
    TCheckComboBox* ccWeekdays;
    // January .. December.
    QCheckBox* cbMonths[12];
    QCheckBox* cbJan;
    QPushButton* btExtMon;

    QWidget* tsOneTime;
    QTimeEdit* tpOneTime;
    QDateEdit* dpOneTime;
    QWidget* paRandom;
    QCheckBox* cbRandom;
    TRangeEdit* reRandom;
    TNumUpDown* udRandom;
    QComboBox* cbRndUnit;
    QPushButton* btAdvOneTime;

    QWidget* tsEvent;
    QLabel* laEvent;
    QCheckBox* cbActivate;
    QDateEdit* dpEventTime;
    QTimeEdit* tpEventTime;
    QWidget* paDelay;
    QCheckBox* cbDelay;
    TRangeEdit* reDelay;
    TNumUpDown* udDelay;
    QComboBox* cbDelUnit;
    QLabel* laUser;
    QToolButton* btEventEdit;
    QToolButton* btEventReset;
    // What the task runner makes of a wake-up trigger.
    QLabel* laEventNote;
    QPushButton* btEvAdv;

    QWidget* tsUser;
    QLineEdit* leDesc;
    QRadioButton* rbLoggedUser;
    QRadioButton* rbAnyUser;
    QLineEdit* edUser;
    QLineEdit* edPwd;
    QLabel* laPwd;
    QCheckBox* cbRunLevel;
    QLabel* laRunLevel;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    QString HintText(QWidget* Control) const override;
    void showEvent(QShowEvent* Event) override;

private:
    void rgCycleClick();
    void btnNextClick();
    void btnBackClick();
    void btAdvDailyClick();
    void btEventEditClick();
    void btEventResetClick();
    void EnableRandomDelay(bool AEnabled);
    void EnableDelay(bool AEnabled);
    void EnableEventStart(bool AEnabled);
    void cbRndUnitCloseUp();
    void cbDelUnitCloseUp();
    void SyncDates(const QDate& ADate);
    void SyncTimes(const QTime& ATime);
    void cbMondayClick();
    void cbJanClick();
    void rbEveryDayClick();
    void rbDayOfMonthClick();
    void UpdateAccountControls();
    void ShowNextCaption(bool ADone);

    // The task in question while a run lasts.
    TWinTask* takeTask(int AIndex, QString& AName, int& ATrgIndex);

    TStarterTaskEditor FStarterEditor;
    TTaskCommandCheck FTaskCheck;
    // The command line of starter and mail-backup tasks.
    QString FCmdLine;
    // What the last reading of a task gave (kept for Retry).
    TLoadedTrigger FLoaded;
    bool FSyncing = false;
};
