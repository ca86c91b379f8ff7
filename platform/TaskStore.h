#pragma once
// The per-user store of scheduled tasks: one file per task in
// $XDG_DATA_HOME/lorvansafe/tasks/ holding the task's XML definition, sub-
// folders as folders below it, and the run state of each task (last run,
// last result, missed runs, the running process) kept apart in
// $XDG_STATE_HOME/lorvansafe/tasks/. Folders are private (0700), files 0600;
// changes are atomic (a new file renamed into place) and made under a lock on
// the store, so the runner never reads half a definition.
//
// Task and folder names compare without regard to case. A name becomes a
// file name by escaping what could leave the folder or hide the file ('/',
// '%', control characters, a leading '.'), so no name reaches outside the
// store; a backslash separates folders and is never part of a name.
// Results are 0 or errno values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace TaskStore {

// Last result of a task that has not run yet, of one that is running, and
// of a run that was ended by a stop or its time limit.
constexpr std::int32_t ResultHasNotRun = 0x00041303;
constexpr std::int32_t ResultRunning = 0x00041301;
constexpr std::int32_t ResultTerminated = 0x00041306;

QString TasksFolder();
QString StateFolder();
// Makes both folders where missing and checks that they are private folders
// of this user; what InitWinTaskScheduler needs to succeed.
int Prepare();

// A folder path ("\" the root, "\Sub") split into its names; EINVAL for a
// path with an empty or invalid name.
int SplitFolderPath(const QString& Path, QStringList& Names);
// EINVAL for an empty name or one with a backslash, ENAMETOOLONG for one
// that makes too long a file name.
int CheckName(const QString& Name);
// The file name part of a task or folder name, and back.
QString EncodeName(const QString& Name);
QString DecodeName(const QString& FileName);

struct TStoredTask {
    QString Name; // as registered
    QString Folder; // "\" or "\Sub"
    QString File; // the definition file
    QString Key; // the name of its run state and lock
    QString Path() const;
};

// The tasks and subfolders of a folder, sorted by name ignoring case.
int List(const QString& Folder, QList<TStoredTask>& Tasks, QStringList* SubFolders = nullptr);
// An entry of the store that is never read: a symbolic link (ELOOP), to a
// definition or a folder, or a definition that is no regular file (EINVAL).
struct TRefusedEntry {
    QString File;
    int Error = 0;
};
// The tasks of every folder; Refused, when given, gets the entries passed
// by on the way.
int ListAll(QList<TStoredTask>& Tasks, QList<TRefusedEntry>* Refused = nullptr);
// The task of that name (ignoring case); ENOENT when there is none.
int Find(const QString& Folder, const QString& Name, TStoredTask& Task);
// The definition text of a task; EINVAL for a file that is not a regular
// file of sensible size.
int Load(const TStoredTask& Task, QString& Xml);
// While one lives on a thread, Load keeps the folder it walked to and
// checked open for the next definition of the same folder: a tick reads
// every definition, and each would otherwise walk to its folder again. The
// file itself is still opened and checked each time.
class TLoadScope {
public:
    TLoadScope();
    ~TLoadScope();
    TLoadScope(const TLoadScope&) = delete;
    TLoadScope& operator=(const TLoadScope&) = delete;

private:
    bool FOwner = false; // the outermost scope of its thread
};
// A definition file the user chose to import: a regular file (a link to
// one is followed) no larger than a stored definition may be, read without
// waiting on a FIFO and decoded by its byte-order mark or declaration;
// EINVAL for anything else.
int ReadImportFile(const QString& File, QString& Xml);
// Writes the definition under Name, replacing a task of that name (whose
// spelling stays); Task receives the stored task.
int Save(const QString& Folder, const QString& Name, const QString& Xml, TStoredTask* Task = nullptr);
// Removes a task and its run state (its lock stays while it runs).
int Remove(const QString& Folder, const QString& Name);
int CreateFolder(const QString& Folder, const QString& Name);
// ENOTEMPTY while the folder holds tasks or folders.
int RemoveFolder(const QString& Folder, const QString& Name);
// True when the store holds no task.
bool IsEmpty();
// The stamp of the store's folder, which every change of a task or folder
// renews ("seconds.nanoseconds" of its time); empty when it is missing.
QByteArray Stamp();

// A running instance: its watcher, and the program's group it runs now.
struct TRunInstance {
    std::int64_t Runner = 0;
    std::int64_t RunnerStart = 0;
    std::int64_t Pid = 0;
    std::int64_t PidStart = 0;
};
// The most instances a state lists; instances beyond run unlisted.
constexpr int MaxListedInstances = 64;

struct TRunState {
    std::int64_t LastRun = 0; // instant of the last start; 0: never
    std::int32_t LastResult = ResultHasNotRun;
    std::int32_t MissedRuns = 0;
    std::int64_t Pid = 0; // process group of the running instance
    std::int64_t PidStart = 0; // its start time, against a reused number
    std::int64_t Runner = 0; // the runner that watches it
    std::int64_t RunnerStart = 0;
    // Why the last run's record is not whole (an errno value: its output
    // could not be kept, or its result was not written); 0 when it is.
    std::int32_t RecordError = 0;
    // Every instance that runs, the newest last: instances may run side by
    // side, and a stop goes to each. Pid and Runner above name the newest
    // (0 when none runs).
    QList<TRunInstance> Instances;
    // Given by the first run recorded in this state: a run writes its end
    // only into the state it began in, never into that of a task made anew
    // under the same name after this one was deleted.
    std::int64_t Id = 0;

    // Adds Instance, or updates the one of the same watcher.
    void SetInstance(const TRunInstance& Instance);
    // Drops the instance of watcher Runner.
    void DropInstance(std::int64_t Runner);
    // Drops the instances whose watcher is gone (killed with no one left to
    // record its end).
    void DropDeadInstances();
};

int ReadState(const QString& Key, TRunState& State);
// Reads, changes and writes a task's run state under the state lock. On a
// full disk, where no new copy fits, the state is written over the old one.
template <class F> int UpdateState(const QString& Key, F Change);
int WriteStateLocked(const QString& Key, const TRunState& State);
// UpdateState for a run that began in the state of id Id: ENOENT, and
// nothing written, once the task was deleted (its state is gone or was made
// anew). Id 0 is UpdateState.
template <class F> int UpdateRunState(const QString& Key, std::int64_t Id, F Change);
// A new state id, never 0.
std::int64_t NewStateId();

// What the task's program printed (standard output and error together) in
// its last runs, kept beside its run state: one record per run, the newest
// last, each a line "=== Run HEADER [N bytes]" and then exactly the N bytes
// the run printed (a line end added when its last line had none). Records
// are found by those sizes alone, so whatever a task prints, "=== Run "
// lines included, stays inside its own record. The file keeps the last
// MaxOutputRuns runs and at most MaxOutputBytes; a run's own output is cut
// to its last MaxRunOutputBytes before it is added.
constexpr int MaxOutputRuns = 10;
constexpr qint64 MaxOutputBytes = 256 * 1024;
constexpr qint64 MaxRunOutputBytes = 64 * 1024;
QString OutputFile(const QString& Key);
// Adds the record of a run (its first line Header, then Output) and drops
// the oldest records beyond the limits; written anew (0600) under the state
// lock, never through a link.
// With Id, only while the state is the one of that id (else ENOENT).
int AppendOutput(const QString& Key, const QByteArray& Header, const QByteArray& Output, std::int64_t Id = 0);
// The kept output; ENOENT before the first run with a record.
int ReadOutput(const QString& Key, QByteArray& Text);
// One record: Header made one line, then Output.
QByteArray OutputRecord(const QByteArray& Header, const QByteArray& Output);
// The records of a kept log, oldest first. What is not framed so (a log of
// an earlier version, whose headers had no size, or a damaged tail) becomes
// one record of its own holding that text as it was.
QList<QByteArray> SplitOutputRecords(const QByteArray& Text);

// A lock on the state folder (state changes) or the store (definitions),
// released when the object dies.
class TFolderLock {
public:
    explicit TFolderLock(const QString& Folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    int Error() const { return FError; }

private:
    int FFd = -1;
    int FError = 0;
};

// The lock a running instance of a task holds. Shared for tasks that may run
// side by side, exclusive for the others.
class TRunLock {
public:
    TRunLock() = default;
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;
    // 0, EWOULDBLOCK when another instance holds it and Wait is false.
    // A wait ends early, with ECANCELED and the lock not taken, as soon as
    // CancelFd (when given) becomes readable: a stop while the run waits
    // for the instance before it.
    // The lock alone does not show the run (IsRunning): Show does, once
    // the run's record names whom a stop is sent to.
    int Acquire(const QString& Key, bool Shared, bool Wait, int CancelFd = -1);
    void Show();
    void Release();
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// True while an instance of the task runs.
bool IsRunning(const QString& Key);

template <class F> int UpdateState(const QString& Key, F Change)
{
    return UpdateRunState(Key, 0, Change);
}

template <class F> int UpdateRunState(const QString& Key, std::int64_t Id, F Change)
{
    TFolderLock lock(StateFolder());
    if (lock.Error())
        return lock.Error();
    TRunState s;
    const int e = ReadState(Key, s);
    if (e != 0 && (Id != 0 || e != ENOENT))
        return e;
    if (Id != 0 && s.Id != Id)
        return ENOENT;
    Change(s);
    return WriteStateLocked(Key, s);
}

} // namespace TaskStore
