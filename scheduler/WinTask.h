#pragma once
// The object model of scheduled tasks: the connection to the task scheduler,
// its folder with the registered tasks and subfolders, the task definitions
// with their actions, triggers and settings, and the texts the dialogs show
// of them (ISO-8601 times, durations, names and trigger descriptions).
//
// Ownership runs in one tree: the program owns its TWinTaskScheduler, which
// owns its folder, which owns its registered tasks and subfolders, each task
// its definition. A refresh frees and rebuilds what lies below, so callers
// keep indexes or names across one, never objects. Nothing here shows a
// message: results come back as result codes, Booleans and indexes, the
// folder keeps the last error, and the scheduler's other failures travel as
// ETaskError.
#include "TaskSchedApi.h"
#include "TaskTime.h"
#include "WinTaskConsts.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

enum TWinTaskStatus { tsUnknown, tsReady, tsQueued, tsRunning, tsDisabled };
enum TWinTaskActionType { taExec, taCom, taMail, taMessage };
enum TWinTaskTriggerType {
    ttEvent,
    ttTime,
    ttDaily,
    ttWeekly,
    ttMonthly,
    ttMonthlyDow,
    ttIdle,
    ttRegistration,
    ttBoot,
    ttLogon,
    ttSessionStateChange,
    ttCustom
};
enum TLogonType { ltNone, ltPassword, ltS4U, ltToken, ltGroup, ltService, ltTokenPassword };
enum TWinTaskCompatibility { tcAT, tcXP, tcVista, tcWin7, tcWin10 };
enum TMultipleInstances { miParallel, miQueue, miIgnoreNew, miStopExisting };
// The thread priority levels a task's priority is told in.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The code of a system without the task scheduler's second version.
constexpr int SchedulerTooOld = static_cast<int>(0xA0001322);

// ---- Texts, times and durations ---------------------------------------------

// Run times and registration dates for display: the short date, and unless
// the time is midnight the long time; empty before 1 January 2000.
QString TaskTimeToStr(TDateTime Value);
// The compatibility level of the running system.
TWinTaskCompatibility CurrentCompatibility();

// ---- Definitions ------------------------------------------------------------

class TWinTask;

class TWinTaskAction {
public:
    std::shared_ptr<TTaskAction> TaskAction() const { return pAction; }
    void SetTaskAction(std::shared_ptr<TTaskAction> Value) { pAction = std::move(Value); }

    TWinTaskActionType ActionType() const;
    QString ActionTypeAsString() const;
    QString Id() const;
    void SetId(const QString& Value);
    // The program-start members raise for an action of another kind.
    QString Path() const;
    void SetPath(const QString& Value);
    QString Arguments() const;
    void SetArguments(const QString& Value);
    QString WorkingDirectory() const;
    void SetWorkingDirectory(const QString& Value);

private:
    TTaskAction& exec() const;
    std::shared_ptr<TTaskAction> pAction;
};

class TWinTaskActions {
public:
    explicit TWinTaskActions(TWinTask* ATask)
        : FTask(ATask)
    {
    }
    TWinTaskAction* New(TWinTaskActionType AActionType);
    TWinTaskAction* Add(std::shared_ptr<TTaskAction> AAction);
    void ClearAll();
    void Remove(int AIndex);
    // Drops the wrappers without touching the definition (Refresh).
    void ClearItems() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TWinTaskAction* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }

private:
    TWinTask* FTask;
    std::vector<std::unique_ptr<TWinTaskAction>> FItems;
};

class TWinTaskTrigger {
public:
    std::shared_ptr<TTaskTrigger> TaskTrigger() const { return pTrigger; }
    // Attaches the trigger; keeps its kind and whether its start carries a
    // zone.
    void SetTaskTrigger(std::shared_ptr<TTaskTrigger> Value);
    void SetToDefault(const QString& AUserId);

    TWinTaskTriggerType TriggerType() const;
    QString TriggerTypeAsString() const;
    // The one-line description the task list shows, with the repetition of
    // any kind of trigger that repeats.
    QString TriggerString() const;
    QString Id() const;
    void SetId(const QString& Value);
    bool Enabled() const;
    void SetEnabled(bool Value);
    TDateTime StartTime() const;
    void SetStartTime(TDateTime Value);
    TDateTime EndTime() const;
    void SetEndTime(TDateTime Value);
    std::uint32_t ExecutionTimeLimit() const;
    void SetExecutionTimeLimit(std::uint32_t Value);
    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t Value);
    std::uint32_t Duration() const;
    void SetDuration(std::uint32_t Value);
    bool StopAtDurationEnd() const;
    void SetStopAtDurationEnd(bool Value);
    std::uint32_t Delay() const;
    void SetDelay(std::uint32_t Value);
    std::uint32_t RandomDelay() const;
    void SetRandomDelay(std::uint32_t Value);
    std::int16_t DaysInterval() const;
    void SetDaysInterval(std::int16_t Value);
    std::int32_t DaysOfWeek() const;
    void SetDaysOfWeek(std::int32_t Value);
    std::int32_t WeeksInterval() const;
    void SetWeeksInterval(std::int32_t Value);
    std::int32_t WeeksOfMonth() const;
    void SetWeeksOfMonth(std::int32_t Value);
    std::int32_t DaysOfMonth() const;
    void SetDaysOfMonth(std::int32_t Value);
    std::int32_t MonthsOfYear() const;
    void SetMonthsOfYear(std::int32_t Value);
    bool RunOnLastDayOfMonth() const;
    void SetRunOnLastDayOfMonth(bool Value);
    bool RunOnLastWeekOfMonth() const;
    void SetRunOnLastWeekOfMonth(bool Value);
    QString LogonUserId() const;
    void SetLogonUserId(const QString& Value);
    QString Subscription() const;
    void SetSubscription(const QString& Value);
    bool UseTimeZone() const { return FTimeZone; }
    void SetUseTimeZone(bool Value) { FTimeZone = Value; }

    // The lists of the description: day names, weeks, days of the month
    // ("Last" for the top bit) and month names, joined by ", ".
    static QString DaysOfWeekText(std::int32_t Mask);
    static QString WeeksOfMonthText(std::int32_t Mask);
    static QString DaysOfMonthText(std::int32_t Mask);
    static QString MonthsText(std::int32_t Mask);

private:
    bool is(std::initializer_list<TWinTaskTriggerType> Types) const;
    std::shared_ptr<TTaskTrigger> pTrigger;
    TWinTaskTriggerType FTriggerType = ttTime;
    bool FTimeZone = false;
};

class TWinTaskTriggers {
public:
    explicit TWinTaskTriggers(TWinTask* ATask)
        : FTask(ATask)
    {
    }
    TWinTaskTrigger* New(TWinTaskTriggerType ATriggerType);
    TWinTaskTrigger* Add(std::shared_ptr<TTaskTrigger> ATrigger);
    void ClearAll();
    void Remove(int AIndex);
    void ClearItems() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TWinTaskTrigger* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }

private:
    TWinTask* FTask;
    std::vector<std::unique_ptr<TWinTaskTrigger>> FItems;
};

class TWinTaskIdleSettings {
public:
    explicit TWinTaskIdleSettings(std::shared_ptr<TTaskIdleSettings> Idle)
        : pIdleSettings(std::move(Idle))
    {
    }
    std::uint32_t IdleDuration() const;
    void SetIdleDuration(std::uint32_t Value);
    std::uint32_t WaitTimeout() const;
    void SetWaitTimeout(std::uint32_t Value);
    bool RestartOnIdle() const;
    void SetRestartOnIdle(bool Value);
    bool StopOnIdleEnd() const;
    void SetStopOnIdleEnd(bool Value);

private:
    std::shared_ptr<TTaskIdleSettings> pIdleSettings;
};

class TWinTaskSettings {
public:
    explicit TWinTaskSettings(std::shared_ptr<TTaskSettings> Settings);
    TWinTaskIdleSettings* IdleSettings() const { return FIdleSettings.get(); }

    bool AllowDemandStart() const;
    void SetAllowDemandStart(bool Value);
    bool AllowHardTerminate() const;
    void SetAllowHardTerminate(bool Value);
    TWinTaskCompatibility Compatibility() const;
    void SetCompatibility(TWinTaskCompatibility Value);
    // Hours; -1 for a task that is never deleted.
    std::int32_t DeleteExpiredTaskAfter() const;
    void SetDeleteExpiredTaskAfter(std::int32_t Value);
    bool DisallowOnBatteries() const;
    void SetDisallowOnBatteries(bool Value);
    // Whole hours.
    std::uint32_t ExecutionTimeLimit() const;
    void SetExecutionTimeLimit(std::uint32_t Value);
    bool Hidden() const;
    void SetHidden(bool Value);
    TMultipleInstances MultipleInstances() const;
    void SetMultipleInstances(TMultipleInstances Value);
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority Value);
    std::uint32_t RestartCount() const;
    void SetRestartCount(std::uint32_t Value);
    // Whole minutes.
    std::uint32_t RestartInterval() const;
    void SetRestartInterval(std::uint32_t Value);
    bool RunIfMissed() const;
    void SetRunIfMissed(bool Value);
    bool RunOnlyIfIdle() const;
    void SetRunOnlyIfIdle(bool Value);
    bool RunOnlyIfNetwork() const;
    void SetRunOnlyIfNetwork(bool Value);
    bool StopOnBatteries() const;
    void SetStopOnBatteries(bool Value);
    bool WakeToRun() const;
    void SetWakeToRun(bool Value);

private:
    std::shared_ptr<TTaskSettings> pSettings;
    std::unique_ptr<TWinTaskIdleSettings> FIdleSettings;
};

class TWinTask {
public:
    explicit TWinTask(std::shared_ptr<TTaskDefinition> ADefinition);
    ~TWinTask();
    TWinTask(const TWinTask&) = delete;
    TWinTask& operator=(const TWinTask&) = delete;

    std::shared_ptr<TTaskDefinition> Definition() const { return pDefinition; }
    // Rebuilds the trigger and action wrappers from the definition.
    void Refresh();
    TWinTaskAction* NewAction(TWinTaskActionType AActionType);
    bool DeleteAction(int AIndex);
    TWinTaskTrigger* NewTrigger(TWinTaskTriggerType ATriggerType);
    bool DeleteTrigger(int AIndex);
    // The first program-start action whose program is AppFilter: the path
    // itself or a path ending in "/" + AppFilter, ignoring case; -1 when
    // none. Also the selected action.
    int IndexOfApp(const QString& AppFilter);
    int IndexOfNextExecAction(int FromIndex);

    QString Author() const;
    void SetAuthor(const QString& Value);
    TDateTime Date() const;
    void SetDate(TDateTime Value);
    QString DateAsString() const;
    QString Description() const;
    void SetDescription(const QString& Value);
    QString Documentation() const;
    void SetDocumentation(const QString& Value);
    QString DisplayName() const;
    void SetDisplayName(const QString& Value);
    QString GroupId() const;
    void SetGroupId(const QString& Value);
    QString Id() const;
    void SetId(const QString& Value);
    QString UserId() const;
    void SetUserId(const QString& Value);
    TLogonType LogonType() const;
    void SetLogonType(TLogonType Value);
    bool HighestRunLevel() const;
    void SetHighestRunLevel(bool Value);
    QString UserData() const;
    void SetUserData(const QString& Value);
    QString XmlText() const;
    // Replaces the whole definition (raising for text that is none).
    void SetXmlText(const QString& Value);
    TWinTaskSettings* Settings() const { return FSettings.get(); }
    QString CompatibilityAsString() const;
    int ActionCount() const { return FActions->Count(); }
    int TriggerCount() const { return FTriggers->Count(); }
    TWinTaskAction* Actions(int Index) const { return FActions->Items(Index); }
    TWinTaskTrigger* Triggers(int Index) const { return FTriggers->Items(Index); }
    int SelectedAction() const { return FSelectedAction; }

private:
    std::shared_ptr<TTaskDefinition> pDefinition;
    std::unique_ptr<TWinTaskActions> FActions;
    int FSelectedAction = -1;
    std::unique_ptr<TWinTaskTriggers> FTriggers;
    std::unique_ptr<TWinTaskSettings> FSettings;
};

// ---- Connection, folders and registered tasks -------------------------------

class TWinRegisteredTask {
public:
    explicit TWinRegisteredTask(std::shared_ptr<TRegisteredTaskObject> ATask);

    TWinTask* Definition() const { return FTask.get(); }
    bool Enabled() const;
    void SetEnabled(bool Value);
    std::int32_t LastResult() const;
    TDateTime LastRunTime() const;
    TDateTime NextRunTime() const;
    QString LastRunTimeAsString() const;
    QString NextRunTimeAsString() const;
    std::int32_t NumberOfMissedRuns() const;
    QString Path() const;
    TWinTaskStatus Status() const;
    QString StatusAsString() const;
    int TaskIndex() const { return FIndex; }
    void SetTaskIndex(int Value) { FIndex = Value; }
    QString TaskName() const { return FTaskName; }
    QString Xml() const;
    // What the task printed in its last runs, kept beside its state.
    QString OutputFile() const;
    // Why the last run's record is not whole (TRegisteredTaskObject).
    std::int32_t RecordError() const;

    void Refresh();
    void Run();
    void Stop();
    int IndexOfApp(const QString& AppFilter);

private:
    std::shared_ptr<TRegisteredTaskObject> pRegisteredTask;
    QString FTaskName;
    int FIndex = -1;
    std::unique_ptr<TWinTask> FTask;
};

class TWinTaskSubFolder {
public:
    explicit TWinTaskSubFolder(std::shared_ptr<TTaskFolderObject> AFolder)
        : pTaskFolder(std::move(AFolder))
    {
    }
    QString Name() const { return pTaskFolder->Name(); }
    QString Path() const { return pTaskFolder->Path(); }

private:
    std::shared_ptr<TTaskFolderObject> pTaskFolder;
};

class TWinTaskFolder {
public:
    explicit TWinTaskFolder(std::shared_ptr<TTaskFolderObject> AFolder)
        : pRootFolder(std::move(AFolder))
    {
    }
    std::uint32_t Refresh();
    int IndexOfTask(const QString& TaskName) const;
    bool DeleteTask(const QString& TaskName);
    int RegisterTask(
        const QString& TaskName, TWinTask* ATask, const QString& Username, const QString& Password);
    int IndexOfFolder(const QString& FolderName) const;
    int CreateFolder(const QString& AName);
    bool DeleteFolder(const QString& AName);

    std::uint32_t ErrorCode() const { return FErrorCode; }
    QString ErrorMessage() const { return FErrMsg; }
    QString FolderName() const;
    QString FolderPath() const { return pRootFolder->Path(); }
    int FolderCount() const { return FNumFolders; }
    int NumberOfTasks() const { return FNumTasks; }
    int TaskCount() const { return FNumTasks; }
    TWinRegisteredTask* Tasks(int Index) const { return FTasks.at(static_cast<size_t>(Index)).get(); }
    TWinTaskSubFolder* Folders(int Index) const { return FFolders.at(static_cast<size_t>(Index)).get(); }

private:
    void recordError(const ETaskError& E);
    std::shared_ptr<TTaskFolderObject> pRootFolder;
    QList<std::shared_ptr<TRegisteredTaskObject>> pTaskCollection;
    QList<std::shared_ptr<TTaskFolderObject>> pTaskFolderCollection;
    std::int32_t FNumTasks = 0;
    std::int32_t FNumFolders = 0;
    std::vector<std::unique_ptr<TWinRegisteredTask>> FTasks;
    std::vector<std::unique_ptr<TWinTaskSubFolder>> FFolders;
    QString FErrMsg;
    std::uint32_t FErrorCode = 0;
};

class TWinTaskScheduler {
public:
    TWinTaskScheduler();
    ~TWinTaskScheduler();
    TWinTaskScheduler(const TWinTaskScheduler&) = delete;
    TWinTaskScheduler& operator=(const TWinTaskScheduler&) = delete;

    // Connects and lists the folder; the connection's failure is raised.
    int Init();
    // The scheduler can be used: the task store is there or can be made.
    static bool IsRunning();
    int Refresh();
    // A new definition (owned by the caller) at the current compatibility.
    std::unique_ptr<TWinTask> NewTask();
    QString Path() const { return FFolder; }
    void SetPath(const QString& Value);
    TWinTaskFolder* TaskFolder() const { return FTaskFolder.get(); }
    // Why stored tasks may not start (the ticker is missing or inactive);
    // empty when they will.
    QString TickerWarning() const;
    // Why a task of this logon type, once registered, does not run as its
    // logon type says: one that runs whether its user is logged on or not,
    // on a user timer that stops at logout because logind would not keep it
    // running. Empty when it runs as it says.
    QString LogonWarning(TLogonType Logon) const;

private:
    std::shared_ptr<TTaskService> pService;
    QString FFolder = QStringLiteral("\\");
    std::unique_ptr<TWinTaskFolder> FTaskFolder;
    int FResult = 0;
};

// Makes the program's scheduler: 0 with Scheduler connected and its folder
// listed, else a failure code; Scheduler is set only when the store can be
// used. A ticker that is missing or inactive does not fail it (see
// TickerWarning).
int InitWinTaskScheduler(std::unique_ptr<TWinTaskScheduler>& Scheduler);
