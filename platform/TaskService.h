#pragma once
// The suite's task scheduler as the task classes talk to it: a service that
// connects to the per-user task store, its folders, the registered tasks and
// their definitions. Collections count from 1, Booleans are -1/0, dates are
// date-time values and durations ISO-8601 texts, as the classes above expect.
// A failure raises ETaskError with a result code (HResultFromErrno of the
// system error, or one of the scheduler's own codes) and the system's text.
//
// Tasks run as the user who owns the store: registering for another account
// is refused ("access denied"); a password is accepted and dropped, never
// stored or passed on.
#include "TaskDefinition.h"
#include "TaskTime.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

// The scheduler's failure: its result code and the system's message.
class ETaskError : public std::runtime_error {
public:
    ETaskError(std::uint32_t Code, const QString& Message)
        : std::runtime_error(Message.toStdString())
        , FCode(Code)
        , FMessage(Message)
    {
    }
    std::uint32_t ErrorCode() const { return FCode; }
    const QString& Message() const { return FMessage; }

private:
    std::uint32_t FCode;
    QString FMessage;
};

namespace TaskResult {
constexpr std::uint32_t InvalidArg = 0x80070057;
constexpr std::uint32_t MalformedXml = 0x8004131A;
constexpr std::uint32_t ServiceNotRunning = 0x80041315;
// An errno value as a raised failure.
[[noreturn]] void Raise(int Error);
} // namespace TaskResult

// Registration flags and task states by their platform numbers.
enum : int { TaskCreate = 2, TaskUpdate = 4, TaskCreateOrUpdate = 6 };
// GetTasks lists hidden tasks only with this flag.
enum : int { TaskEnumHidden = 1 };
enum : int {
    TaskStateUnknown = 0,
    TaskStateDisabled = 1,
    TaskStateQueued = 2,
    TaskStateReady = 3,
    TaskStateRunning = 4
};

class TTaskFolderObject;
class TRegisteredTaskObject;

// The triggers or actions of a definition, counted from 1.
template <class T> class TTaskCollection {
public:
    explicit TTaskCollection(QList<std::shared_ptr<T>>& Items)
        : FItems(Items)
    {
    }
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<T> Item(int Index) const
    {
        if (Index < 1 || Index > Count())
            throw ETaskError(TaskResult::InvalidArg, QStringLiteral("The index is out of range."));
        return FItems[Index - 1];
    }
    void Remove(int Index)
    {
        Item(Index);
        FItems.removeAt(Index - 1);
    }
    void Clear() { FItems.clear(); }

protected:
    QList<std::shared_ptr<T>>& FItems;
};

class TTaskTriggerCollection : public TTaskCollection<TTaskTrigger> {
public:
    using TTaskCollection::TTaskCollection;
    // A new trigger of a kind the scheduler makes (custom and numbers it
    // does not know are refused).
    std::shared_ptr<TTaskTrigger> Create(int Type);
};

class TTaskActionCollection : public TTaskCollection<TTaskAction> {
public:
    using TTaskCollection::TTaskCollection;
    std::shared_ptr<TTaskAction> Create(int Type);
};

// Writes Xml over Def (raising for text that is no task definition).
void PutDefinitionXml(TTaskDefinition& Def, const QString& Xml);

class TTaskService {
public:
    // Prepares the store; raises when it cannot be used.
    void Connect();
    bool Connected() const { return FConnected; }
    std::shared_ptr<TTaskFolderObject> GetFolder(const QString& Path);
    // A new definition with the platform's defaults.
    std::shared_ptr<TTaskDefinition> NewTask(int Flags = 0);

private:
    bool FConnected = false;
};

class TTaskFolderObject {
public:
    explicit TTaskFolderObject(const QString& Path)
        : FPath(Path)
    {
    }
    QString Name() const;
    QString Path() const { return FPath; }
    // The folder's tasks; hidden ones only with TaskEnumHidden in Flags.
    QList<std::shared_ptr<TRegisteredTaskObject>> GetTasks(int Flags = 0);
    QList<std::shared_ptr<TTaskFolderObject>> GetFolders(int Flags = 0);
    std::shared_ptr<TTaskFolderObject> CreateFolder(const QString& Name, const QString& Sddl = QString());
    void DeleteFolder(const QString& Name, int Flags = 0);
    void DeleteTask(const QString& Name, int Flags = 0);
    std::shared_ptr<TRegisteredTaskObject> RegisterTaskDefinition(const QString& Name,
        const TTaskDefinition& Definition, int Flags, const QString& UserId, const QString& Password,
        int LogonType, const QString& Sddl = QString());

private:
    QString FPath;
};

class TRegisteredTaskObject {
public:
    TRegisteredTaskObject(
        const QString& Folder, const QString& Name, const QString& File, const QString& Key);
    QString Name() const { return FName; }
    QString Path() const;
    int State() const;
    TVariantBool Enabled() const;
    void SetEnabled(TVariantBool Value);
    // Starts the task now through the runner, detached.
    void Run(int Flags = 0);
    // Ends the running instance (and what it still waits for).
    void Stop(int Flags = 0);
    TDateTime LastRunTime() const;
    // The last run's result; a run whose end was never written (RecordError
    // -1) was ended before it finished: TaskStore::ResultTerminated.
    std::int32_t LastTaskResult() const;
    std::int32_t NumberOfMissedRuns() const;
    TDateTime NextRunTime() const;
    // The definition as read when this object was made.
    std::shared_ptr<TTaskDefinition> Definition() const { return FDefinition; }
    // The stored text, read at each access.
    QString Xml() const;
    // The file that keeps what the task printed in its last runs (it may
    // not exist yet).
    QString OutputFile() const;
    // Why the last run's record is not whole: an errno value when what it
    // printed could not be kept (a full disk), -1 when its end was never
    // written (its state shows it running while no runner of it lives: the
    // runner was killed together with its guard, or the computer went
    // down), 0 when it is whole.
    std::int32_t RecordError() const;

private:
    QString FFolder, FName, FFile, FKey;
    std::shared_ptr<TTaskDefinition> FDefinition;
    bool FReadable = false;
};

// True when the account may own tasks of this store: empty, this user, or
// this user written as computer\user or .\user (ignoring case).
bool IsStoreAccount(const QString& UserId);

// True for the logon types of a task that runs whether its user is logged on
// or not (password, S4U, service account, token or password); a task of
// the interactive token or a group runs only during a login.
bool RunsWithoutLogon(int LogonType);
