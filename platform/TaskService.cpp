#include "TaskService.h"

#include "FileNames.h"
#include "ResultCodes.h"
#include "TaskCalendar.h"
#include "TaskProcess.h"
#include "TaskStore.h"
#include "TaskTicker.h"
#include "UserInfo.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace TaskResult {

void Raise(int Error)
{
    char buf[256];
    const char* text = strerror_r(Error, buf, sizeof buf);
    throw ETaskError(
        static_cast<std::uint32_t>(HResultFromErrno(Error)), QString::fromLocal8Bit(text ? text : ""));
}

} // namespace TaskResult

namespace {

void check(int Error)
{
    if (Error != 0)
        TaskResult::Raise(Error);
}

// Lingering that the suite turned on for tasks that run without a login
// goes when no stored task runs so any more. A task that cannot be read
// runs neither way.
void releaseUnneededLinger()
{
    if (!NameExists(TaskTicker::LingerMarkFile()))
        return;
    QList<TaskStore::TStoredTask> tasks;
    if (TaskStore::ListAll(tasks) != 0)
        return;
    for (const TaskStore::TStoredTask& t : tasks) {
        QString xml;
        TTaskDefinition def;
        if (TaskStore::Load(t, xml) == 0 && TaskXml::Read(xml, def)
            && RunsWithoutLogon(def.Principal->LogonType))
            return;
    }
    TaskTicker::ReleaseLinger();
}

QString childPath(const QString& Folder, const QString& Name)
{
    return (Folder.endsWith(u'\\') ? Folder : Folder + u'\\') + Name;
}

} // namespace

std::shared_ptr<TTaskTrigger> TTaskTriggerCollection::Create(int Type)
{
    if (Type < tkEvent || Type > tkSessionStateChange || Type == 10)
        throw ETaskError(TaskResult::InvalidArg, QStringLiteral("The trigger type is not supported."));
    auto t = std::make_shared<TTaskTrigger>();
    t->Type = Type;
    FItems.append(t);
    return t;
}

std::shared_ptr<TTaskAction> TTaskActionCollection::Create(int Type)
{
    if (Type != akExec && Type != akComHandler && Type != akSendEmail && Type != akShowMessage)
        throw ETaskError(TaskResult::InvalidArg, QStringLiteral("The action type is not supported."));
    auto a = std::make_shared<TTaskAction>();
    a->Type = Type;
    FItems.append(a);
    return a;
}

void PutDefinitionXml(TTaskDefinition& Def, const QString& Xml)
{
    QString error;
    if (!TaskXml::Read(Xml, Def, &error))
        throw ETaskError(TaskResult::MalformedXml, QStringLiteral("The task XML is malformed: ") + error);
}

bool IsStoreAccount(const QString& UserId)
{
    const QString user = UserInfo::UserName();
    if (UserId.isEmpty())
        return true;
    const qsizetype slash = UserId.lastIndexOf(u'\\');
    const QString name = slash >= 0 ? UserId.mid(slash + 1) : UserId;
    const QString domain = slash >= 0 ? UserId.left(slash) : QString();
    if (name.compare(user, Qt::CaseInsensitive) != 0)
        return false;
    return slash < 0 || domain == u"." || domain.compare(UserInfo::HostName(), Qt::CaseInsensitive) == 0;
}

// ---- Service ---------------------------------------------------------------

void TTaskService::Connect()
{
    check(TaskStore::Prepare());
    FConnected = true;
}

std::shared_ptr<TTaskFolderObject> TTaskService::GetFolder(const QString& Path)
{
    if (!FConnected)
        throw ETaskError(TaskResult::ServiceNotRunning, QStringLiteral("The task store is not connected."));
    QStringList names;
    check(TaskStore::SplitFolderPath(Path, names));
    // Each level found ignoring case, in the spelling it was made with.
    QString path = QStringLiteral("\\");
    for (const QString& n : names) {
        QList<TaskStore::TStoredTask> tasks;
        QStringList subs;
        check(TaskStore::List(path, tasks, &subs));
        qsizetype i = 0;
        while (i < subs.size() && subs[i].compare(n, Qt::CaseInsensitive) != 0)
            ++i;
        if (i == subs.size())
            TaskResult::Raise(ENOENT);
        path = childPath(path, subs[i]);
    }
    return std::make_shared<TTaskFolderObject>(path);
}

std::shared_ptr<TTaskDefinition> TTaskService::NewTask(int)
{
    return std::make_shared<TTaskDefinition>();
}

// ---- Folder ----------------------------------------------------------------

QString TTaskFolderObject::Name() const
{
    if (FPath == u"\\")
        return FPath;
    return FPath.mid(FPath.lastIndexOf(u'\\') + 1);
}

QList<std::shared_ptr<TRegisteredTaskObject>> TTaskFolderObject::GetTasks(int Flags)
{
    QList<TaskStore::TStoredTask> tasks;
    check(TaskStore::List(FPath, tasks));
    QList<std::shared_ptr<TRegisteredTaskObject>> r;
    for (const auto& t : tasks) {
        auto task = std::make_shared<TRegisteredTaskObject>(t.Folder, t.Name, t.File, t.Key);
        if ((Flags & TaskEnumHidden) == 0 && task->Definition()->Settings->Hidden == VariantTrue)
            continue;
        r << task;
    }
    return r;
}

QList<std::shared_ptr<TTaskFolderObject>> TTaskFolderObject::GetFolders(int)
{
    QList<TaskStore::TStoredTask> tasks;
    QStringList subs;
    check(TaskStore::List(FPath, tasks, &subs));
    QList<std::shared_ptr<TTaskFolderObject>> r;
    for (const QString& s : subs)
        r << std::make_shared<TTaskFolderObject>(childPath(FPath, s));
    return r;
}

std::shared_ptr<TTaskFolderObject> TTaskFolderObject::CreateFolder(const QString& Name, const QString&)
{
    check(TaskStore::CreateFolder(FPath, Name));
    return std::make_shared<TTaskFolderObject>(childPath(FPath, Name));
}

void TTaskFolderObject::DeleteFolder(const QString& Name, int)
{
    check(TaskStore::RemoveFolder(FPath, Name));
}

void TTaskFolderObject::DeleteTask(const QString& Name, int)
{
    check(TaskStore::Remove(FPath, Name));
    // No task left: nothing for the ticker to start.
    if (TaskStore::IsEmpty())
        TaskTicker::Remove();
    releaseUnneededLinger();
}

std::shared_ptr<TRegisteredTaskObject> TTaskFolderObject::RegisterTaskDefinition(const QString& Name,
    const TTaskDefinition& Definition, int Flags, const QString& UserId, const QString&, int LogonType,
    const QString&)
{
    // The password is not wanted: tasks run as the owner of the store.
    if (!IsStoreAccount(UserId))
        TaskResult::Raise(EACCES);
    check(TaskStore::CheckName(Name));
    if (Definition.Actions.isEmpty())
        throw ETaskError(TaskResult::InvalidArg, QStringLiteral("The task has no action."));
    if (const QString fault = TaskXml::DurationFault(Definition); !fault.isEmpty())
        throw ETaskError(static_cast<std::uint32_t>(HResultFromErrno(EINVAL)), fault);
    // Logon triggers start from the autostart entry, which must be able to
    // name the runner.
    const QString runner = TaskTicker::RunnerProgram();
    if (TaskTicker::AutostartText(runner).isEmpty()
        && std::any_of(Definition.Triggers.begin(), Definition.Triggers.end(),
            [](const auto& T) { return T->Type == tkLogon && T->Enabled; }))
        throw ETaskError(static_cast<std::uint32_t>(HResultFromErrno(EILSEQ)),
            QStringLiteral("A logon trigger is started by the autostart entry, and a desktop entry holds "
                           "UTF-8 text only: it cannot name the task runner \"%1\", whose path holds a byte "
                           "that is not UTF-8. Move the programs to a folder whose name is UTF-8.")
                .arg(EscapedText(runner, false)));
    TaskStore::TStoredTask existing;
    const bool exists = TaskStore::Find(FPath, Name, existing) == 0;
    if (exists && !(Flags & TaskUpdate))
        TaskResult::Raise(EEXIST);
    if (!exists && !(Flags & TaskCreate))
        TaskResult::Raise(ENOENT);
    TTaskDefinition stored = Definition;
    stored.Principal = std::make_shared<TTaskPrincipal>(*Definition.Principal);
    stored.Principal->LogonType = LogonType;
    TaskStore::TStoredTask saved;
    check(TaskStore::Save(FPath, Name, TaskXml::Write(stored), &saved));
    // A ticker that cannot be set up leaves the task stored; the dialogs
    // warn that it will not start until one runs. A registration from
    // another copy of the programs (a new install beside the old one)
    // points the ticker and the autostart entry at its own runner: the
    // task's command names this copy, and the old one may be removed.
    if (TaskTicker::State() != TaskTicker::tsActive || !TaskTicker::NamesRunner(runner))
        TaskTicker::Install();
    // A task that runs whether its user is logged on or not needs a user
    // timer that outlives the login. Where logind refuses, the task stays
    // stored and the dialogs say that it runs only during a login.
    if (RunsWithoutLogon(LogonType) && TaskTicker::OnSystemd())
        TaskTicker::EnableLinger();
    else if (exists)
        releaseUnneededLinger();
    return std::make_shared<TRegisteredTaskObject>(saved.Folder, saved.Name, saved.File, saved.Key);
}

// ---- Registered task -------------------------------------------------------

TRegisteredTaskObject::TRegisteredTaskObject(
    const QString& Folder, const QString& Name, const QString& File, const QString& Key)
    : FFolder(Folder)
    , FName(Name)
    , FFile(File)
    , FKey(Key)
    , FDefinition(std::make_shared<TTaskDefinition>())
{
    QString xml;
    // A damaged file is listed with an empty definition, so it can be seen
    // and deleted; the runner passes it by.
    FReadable
        = TaskStore::Load({ FName, FFolder, FFile, FKey }, xml) == 0 && TaskXml::Read(xml, *FDefinition);
}

QString TRegisteredTaskObject::Path() const
{
    return childPath(FFolder, FName);
}

int TRegisteredTaskObject::State() const
{
    if (TaskStore::IsRunning(FKey))
        return TaskStateRunning;
    QString xml;
    TTaskDefinition def;
    if (TaskStore::Load({ FName, FFolder, FFile, FKey }, xml) != 0 || !TaskXml::Read(xml, def))
        return TaskStateUnknown;
    return def.Settings->Enabled ? TaskStateReady : TaskStateDisabled;
}

TVariantBool TRegisteredTaskObject::Enabled() const
{
    QString xml;
    TTaskDefinition def;
    check(TaskStore::Load({ FName, FFolder, FFile, FKey }, xml));
    PutDefinitionXml(def, xml);
    return def.Settings->Enabled ? VariantTrue : VariantFalse;
}

void TRegisteredTaskObject::SetEnabled(TVariantBool Value)
{
    QString xml;
    TTaskDefinition def;
    check(TaskStore::Load({ FName, FFolder, FFile, FKey }, xml));
    PutDefinitionXml(def, xml);
    def.Settings->Enabled = Value ? VariantTrue : VariantFalse;
    check(TaskStore::Save(FFolder, FName, TaskXml::Write(def)));
}

void TRegisteredTaskObject::Run(int)
{
    QString xml;
    TTaskDefinition def;
    check(TaskStore::Load({ FName, FFolder, FFile, FKey }, xml));
    PutDefinitionXml(def, xml);
    if (!def.Settings->AllowDemandStart)
        TaskResult::Raise(EPERM);
    // The runner checks and forks its watcher, then returns at once.
    TaskProcess::TChild child;
    check(child.Start({ TaskTicker::RunnerProgram(), QStringLiteral("--start"), Path() }, QString(), {}));
    int code = 0;
    if (!child.Wait(30000, code)) {
        child.SignalGroup(SIGKILL);
        child.Wait(-1, code);
        TaskResult::Raise(ETIMEDOUT);
    }
    check(code);
}

void TRegisteredTaskObject::Stop(int)
{
    if (!TaskStore::IsRunning(FKey))
        return;
    TaskStore::TRunState s;
    check(TaskStore::ReadState(FKey, s));
    // The runner ends the program's group and records the stop; numbers
    // are only trusted while the process they name is the one recorded.
    // Every instance that runs is stopped.
    QList<TaskStore::TRunInstance> instances = s.Instances;
    if (instances.isEmpty())
        instances << TaskStore::TRunInstance { s.Runner, s.RunnerStart, s.Pid, s.PidStart };
    for (const TaskStore::TRunInstance& i : instances) {
        if (i.Runner > 0 && TaskProcess::StartTime(static_cast<pid_t>(i.Runner)) == i.RunnerStart)
            ::kill(static_cast<pid_t>(i.Runner), SIGTERM);
        else if (i.Pid > 0 && TaskProcess::StartTime(static_cast<pid_t>(i.Pid)) == i.PidStart)
            ::kill(-static_cast<pid_t>(i.Pid), SIGTERM);
    }
}

TDateTime TRegisteredTaskObject::LastRunTime() const
{
    TaskStore::TRunState s;
    TaskStore::ReadState(FKey, s);
    return s.LastRun > 0 ? DateTimeFromTime(static_cast<std::time_t>(s.LastRun)) : 0;
}

namespace {

// The state shows a run that no runner watches and that holds no lock: its
// end was never written. A run whose watcher lives has not died: it shows
// as running a moment after it recorded its start.
bool endLost(const QString& Key, const TaskStore::TRunState& S)
{
    return S.LastResult == TaskStore::ResultRunning && !TaskStore::IsRunning(Key)
        && !(S.Runner > 0 && TaskProcess::StartTime(static_cast<pid_t>(S.Runner)) == S.RunnerStart);
}

} // namespace

std::int32_t TRegisteredTaskObject::LastTaskResult() const
{
    TaskStore::TRunState s;
    TaskStore::ReadState(FKey, s);
    return endLost(FKey, s) ? TaskStore::ResultTerminated : s.LastResult;
}

std::int32_t TRegisteredTaskObject::NumberOfMissedRuns() const
{
    TaskStore::TRunState s;
    TaskStore::ReadState(FKey, s);
    return s.MissedRuns;
}

TDateTime TRegisteredTaskObject::NextRunTime() const
{
    QString xml;
    TTaskDefinition def;
    if (TaskStore::Load({ FName, FFolder, FFile, FKey }, xml) != 0 || !TaskXml::Read(xml, def)
        || !def.Settings->Enabled)
        return 0;
    const std::time_t now = std::time(nullptr);
    std::time_t best = 0;
    for (const auto& t : def.Triggers) {
        TaskCalendar::TRun run;
        if (TaskCalendar::NextRun(*t, now, run, FKey) && (best == 0 || run.Start < best))
            best = run.Start;
    }
    return best ? DateTimeFromTime(best) : 0;
}

QString TRegisteredTaskObject::Xml() const
{
    QString xml;
    check(TaskStore::Load({ FName, FFolder, FFile, FKey }, xml));
    return xml;
}

QString TRegisteredTaskObject::OutputFile() const
{
    return TaskStore::OutputFile(FKey);
}

std::int32_t TRegisteredTaskObject::RecordError() const
{
    TaskStore::TRunState s;
    TaskStore::ReadState(FKey, s);
    return endLost(FKey, s) ? -1 : s.RecordError;
}

bool RunsWithoutLogon(int LogonType)
{
    return LogonType == ltkPassword || LogonType == ltkS4U || LogonType == ltkServiceAccount
        || LogonType == ltkTokenOrPassword;
}
