#pragma once
// What a scheduled task of the suite starts, as the task wizard edits it:
// the kinds of task with their names and task-file types, the options of
// the main backup program's command line that the wizard's program page
// offers, and the task's command line built from them and read back.
//
// Building and reading are pure functions. What they write is split by the
// suite's one quoting rule (SplitCommandLine), which the task runner uses
// too, and they read with it: every argument that needs quotes gets them,
// so a command line read back and built again starts the same program with
// the same arguments. Options are written with '-'; an argument that starts
// with '/' is a path, never an option.
#include <QString>

#include <cstdint>

// The kind of task a wizard run makes (stored as one byte).
enum TLvAction : std::uint8_t {
    paBackup,
    paRestore,
    paCleanup,
    paSchedule,
    paVerify,
    paStarter,
    paLvMailSafe
};

// The task-file extension (".buj"; empty for schedules and the starter).
QString TaskFileExtension(TLvAction Action);
// The marker of the action's tasks ("Backup", "Schedule", ...).
QString UserDataPrefix(TLvAction Action);
// The name a new task gets before its item ("Backup-", "Schedule-", ...).
QString NewTaskNamePrefix(TLvAction Action);
// The action's name as the wizard's caption shows it (translated).
QString ActionText(TLvAction Action);
// The label of the tasks field (translated; empty for the starter).
QString TasksLabel(TLvAction Action);
// The program page is shown for every action but the starter's and the
// mail backup's, whose command lines come from their own programs.
bool HasProgramPage(TLvAction Action);
// The task-file filter of the open dialog, in the file dialog's form
// ("Backup tasks (*.buj)").
QString TaskFileFilter(TLvAction Action);

// Items of the status-window list, in the list's order.
enum TStatusWindowMode { swWaitPrompt, swCloseAuto, swNotVisible, swWaitOnErrors, swSilent };
// The word of "-prompt" for a status window: "wait", "delay", "quiet",
// "error", "silent"; '' for another value.
QString PromptWord(int StatusWindow);
// The status window a "-prompt" value names (any prefix of its word); -1
// for none.
int ReadPromptWord(const QString& Value);
// Items of the priority list and of the subsequent actions.
enum TProcessPriority { ppNormal, ppLow, ppHigh };
enum TEndAction { eaNone, eaStandby, eaHibernate, eaLogoff, eaShutdown, eaRestart };

// The settings of the program page. The defaults are those of every wizard
// run before it reads a task.
struct TProgramOptions {
    // The tasks field: task files relative to the task folder where they lie
    // in it, or the schedule name; a comma list, entries with a blank, a
    // comma or a double quote in double quotes.
    QString Tasks;
    bool Hide = true;
    bool Parallel = false;
    int StatusWindow = swCloseAuto;
    int Wait = 3; // seconds, 1 to 99
    int Priority = ppNormal;
    int LogMode = 0; // 0 "As in task" .. 3 "Verbose"
    QString IniFile;
    int EndAction = eaNone;
    // The errors on which the subsequent action is left out (bits 1..16).
    std::int32_t ActErr = 0;
    // Options the page does not know, as the user typed them.
    QString UserOptions;

    bool operator==(const TProgramOptions&) const = default;
};

constexpr int MinWait = 1;
constexpr int MaxWait = 99;

// The close-after time applies to "Close automatically" and "Wait only on
// errors" only.
bool WaitApplies(int StatusWindow);

// One argument in the form the suite's command lines carry it: in double
// quotes (inner ones doubled) when it holds a blank, a tab, a comma or a
// double quote. The tasks field quotes its entries the same way.
QString QuoteArgument(const QString& Arg);

// The fixed option string of the page: each part begins with a blank; the
// INI option only WithIni. For a backup task with the defaults:
// " -force -startapp:scheduler -hide -prompt:delay -wait:3".
QString BuildOptions(TLvAction Action, const TProgramOptions& Options, bool WithIni);

// Reads a task's arguments into Options: plain arguments become the tasks
// field (made relative to TaskPath), known options set their field, and
// unknown ones land in the user options; an option word may be abbreviated
// to any prefix. The action words choose between backup, restore, cleanup
// and verify tasks; a schedule or mail-backup task keeps its action, and
// such words stay among its user options. The switches "hide" and
// "parallel" are on exactly when given; other fields that the arguments do
// not name keep their values; the tasks field and the user options start
// empty.
void ParseOptions(const QString& Args, const QString& TaskPath, TLvAction& Action, TProgramOptions& Options);

// The arguments of the task's program-start action: the task files (made
// absolute against TaskPath), or the schedule name, then the option string
// with the INI option, then the user options. Empty for the starter's and
// the mail backup's actions, whose command lines are their programs' own.
QString BuildTaskArguments(TLvAction Action, const QString& TaskPath, const TProgramOptions& Options);

// The check of the page on "Next": an empty text when it passes, else the
// message that keeps the user on the page (no tasks; the first task file
// that does not exist, its extension added where it has none).
QString CheckTaskFiles(TLvAction Action, const QString& TaskPath, const QString& Tasks);
