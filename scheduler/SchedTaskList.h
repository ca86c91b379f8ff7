#pragma once
// What the scheduled-task list shows of a task folder: one row for each
// task whose program action starts a given program, the lines of a task's
// triggers, the text of a task's last result, and the order of the rows.
// The list follows the tasks' states by comparing them with those of its
// last fill; a state is read without waiting (a running task's lock is only
// tried), so a poll never blocks on a task that runs.
#include "WinTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The list's columns.
enum TSchedTaskColumn { stcName, stcStatus, stcLastRun, stcNextRun };

struct TSchedTaskRow {
    QString Name;
    int TaskIndex = -1; // in the folder
    TWinTaskStatus Status = tsUnknown;
    QString StatusText;
    std::int32_t LastResult = 0;
    QString LastRun; // "Not yet run" for a task that never ran
    QString NextRun; // for a task started by an event its trigger's kind
    // What the list must say about the last run's record ('' when it is
    // whole): its result or its output was not recorded.
    std::int32_t RecordError = 0;
    QString Notice;
};

// What the list follows of a task: its state, its last run and its result.
// A run shorter than the poll leaves the state as it was, but not the rest.
struct TSchedTaskState {
    TWinTaskStatus Status = tsUnknown;
    TDateTime LastRun = 0;
    std::int32_t LastResult = 0;
    bool operator==(const TSchedTaskState&) const = default;
};
TSchedTaskState SchedTaskState(const TWinRegisteredTask& Task);

// The rows of the tasks of Folder whose program action starts Filter, in
// folder order; States receives what the rows show of every task of the
// folder.
QList<TSchedTaskRow> ListSchedTasks(
    TWinTaskFolder& Folder, const QString& Filter, QList<TSchedTaskState>& States);
// True when a task's state, last run or result differs from States, as the
// last fill saw them.
bool SchedTaskStatusChanged(const TWinTaskFolder& Folder, const QList<TSchedTaskState>& States);
// -1, 0 or 1 as row A comes before, with or after B in Column, ascending:
// names and states as texts ignoring case, run times as date-times (a text
// that is none counts as the earliest).
int CompareSchedTaskRows(const TSchedTaskRow& A, const TSchedTaskRow& B, int Column);
// The lines of the task's triggers ("1: At 08:00 every day"); a trigger the
// suite's task runner never fires is marked as such.
QStringList TriggerLines(const TWinTask& Task);
// What a task's last result means: success for 0, the task store's own codes
// by their names, "Exit status N", "Ended by signal N (name)" for 128 + N,
// and a failed start (a wrapped error number) as the system's error text.
QString TaskResultText(std::int32_t Result);
// The notice for a task whose last run was not recorded whole
// (TWinRegisteredTask::RecordError); '' for 0.
QString TaskRecordNotice(std::int32_t RecordError);
// Whether the last result is a failure: anything but 0, a task that has not
// run yet and one that runs.
bool TaskResultIsFailure(std::int32_t Result);
