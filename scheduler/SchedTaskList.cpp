/*
 * Turns the task folder into what the scheduled-task list shows and tells when a poll must refill
 * it. ListSchedTasks reads each task's state once, keeps it in States for every task of the
 * folder, and makes a row only for tasks that pass the Filter test. SchedTaskStatusChanged later
 * compares the folder with those states by position, so States must come from the same folder in
 * the same order. The other functions give a result code, a record error or a task's triggers as
 * text, and order two rows by a column.
 */
#include "SchedTaskList.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "TaskStore.h"

#include <csignal>
#include <cstring>

TSchedTaskState SchedTaskState(const TWinRegisteredTask& Task)
{
    TSchedTaskState s;
    s.Status = Task.Status();
    s.LastRun = Task.LastRunTime();
    s.LastResult = Task.LastResult();
    return s;
}

QList<TSchedTaskRow> ListSchedTasks(
    TWinTaskFolder& Folder, const QString& Filter, QList<TSchedTaskState>& States)
{
    QList<TSchedTaskRow> rows;
    // States is cleared and then filled for every task, those the filter skips included, so that
    // its indexes stay those of the folder.
    States.clear();
    for (int i = 0; i < Folder.TaskCount(); ++i) {
        TWinRegisteredTask* t = Folder.Tasks(i);
        // The row shows what the poll compares, read once.
        const TSchedTaskState state = SchedTaskState(*t);
        States << state;
        // A task whose IndexOfApp is negative gets no row, but its state was already kept above,
        // so a change in it still triggers a refill.
        if (t->IndexOfApp(Filter) < 0)
            continue;
        TSchedTaskRow r;
        r.Name = t->TaskName();
        r.TaskIndex = i;
        r.Status = state.Status;
        r.StatusText = TaskStatusName(state.Status);
        r.LastResult = state.LastResult;
        r.LastRun = TaskTimeToStr(state.LastRun);
        // An empty time text is shown as "Not yet run" rather than as a blank cell.
        if (r.LastRun.isEmpty())
            r.LastRun = Tr("Not yet run");
        r.NextRun = t->NextRunTimeAsString();
        r.RecordError = t->RecordError();
        r.Notice = TaskRecordNotice(r.RecordError);
        const TWinTask* def = t->Definition();
        // When no next run time is known, only the first trigger decides the text: an event
        // trigger gives "on wake up", a logon trigger "on logon", and any other kind leaves the
        // cell empty.
        if (r.NextRun.isEmpty() && def->TriggerCount() > 0) {
            const TWinTaskTriggerType type = def->Triggers(0)->TriggerType();
            if (type == ttEvent)
                r.NextRun = Tr("on wake up");
            else if (type == ttLogon)
                r.NextRun = Tr("on logon");
        }
        rows << r;
    }
    return rows;
}

bool SchedTaskStatusChanged(const TWinTaskFolder& Folder, const QList<TSchedTaskState>& States)
{
    // A task that was added or removed counts as a change before any state is read.
    if (Folder.TaskCount() != States.size())
        return true;
    for (int i = 0; i < Folder.TaskCount(); ++i)
        if (!(SchedTaskState(*Folder.Tasks(i)) == States[i]))
            return true;
    return false;
}

int CompareSchedTaskRows(const TSchedTaskRow& A, const TSchedTaskRow& B, int Column)
{
    int c = 0;
    switch (Column) {
    case stcName:
        c = A.Name.compare(B.Name, Qt::CaseInsensitive);
        break;
    case stcStatus:
        c = A.StatusText.compare(B.StatusText, Qt::CaseInsensitive);
        break;
    case stcLastRun:
        c = CompareDateStrings(A.LastRun, B.LastRun);
        break;
    case stcNextRun:
        c = CompareDateStrings(A.NextRun, B.NextRun);
        break;
    default:
        break;
    }
    // Narrows the compare result to -1, 0 or 1; an unknown column gives 0, so the rows count as
    // equal.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

QStringList TriggerLines(const TWinTask& Task)
{
    QStringList lines;
    for (int i = 0; i < Task.TriggerCount(); ++i) {
        const TWinTaskTrigger* t = Task.Triggers(i);
        // Triggers are numbered from 1, so the first one reads "1: " followed by its trigger text.
        QString line = QString::number(i + 1) + QStringLiteral(": ") + t->TriggerString();
        switch (t->TriggerType()) {
        case ttIdle:
        case ttRegistration:
        case ttSessionStateChange:
        case ttCustom:
            line += Tr(" (never starts the task on this computer)");
            break;
        default:
            break;
        }
        lines << line;
    }
    return lines;
}

bool TaskResultIsFailure(std::int32_t Result)
{
    return Result != 0 && Result != TaskStore::ResultHasNotRun && Result != TaskStore::ResultRunning;
}

QString TaskRecordNotice(std::int32_t RecordError)
{
    if (RecordError == 0)
        return QString();
    // A negative value means the end of the run was not recorded; a positive one is an error
    // number explaining why the output was not kept.
    if (RecordError < 0)
        return Tr("The end of the last run was not recorded: its runner was killed before it could record it "
                  "(kill -9, the end of the session, the out-of-memory killer), or the computer went down. "
                  "The run counts as ended before it finished; what it printed is not kept.");
    return Tr("What the last run printed could not be kept: %1").arg(SystemErrorMessage(RecordError));
}

QString TaskResultText(std::int32_t Result)
{
    switch (Result) {
    case 0:
        return Tr("The task ended successfully.");
    case TaskStore::ResultHasNotRun:
        return Tr("The task has not run yet.");
    case TaskStore::ResultRunning:
        return Tr("The task is running.");
    case TaskStore::ResultTerminated:
        return Tr("The task was ended before it finished.");
    default:
        break;
    }
    // The runner records an exit status as it is and a death by signal N as
    // 128 + N, as a shell does; only a failed start is a system error.
    if (Result > 128 && Result < 128 + NSIG) {
        const int sig = Result - 128;
        const char* name = ::strsignal(sig);
        return TryFormat(Tr("Ended by signal %d (%s)"),
            { sig, name ? QString::fromLocal8Bit(name) : QString::number(sig) });
    }
    if (Result > 0 && Result <= 255)
        return TryFormat(Tr("Exit status %d"), { Result });
    // Negative values and values above 255 are taken as error numbers of a failed start.
    return SystemErrorMessage(Result);
}
