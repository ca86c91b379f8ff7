#pragma once
// LvPlaner's start, without its window: the folders and files it uses, its
// command line and CheckSchedule, which performs the step of the schedule
// that the command line names and tells whether the main form may show.
//
// Command line: a parameter that starts with '-' (or "--") is an option;
// its word may be cut to any prefix, a value follows a ':'. The options are
// tested in this order, the first that fits wins:
//   -ini:FILE     the settings file; path placeholders are expanded, a
//                 relative name lies in the suite's application-data
//                 folder, ".ini" is added to a name without extension
//   -delay:N      seconds after which information messages close (0: they
//                 stay; 5 when N is no number)
//   -interactive  a step already done today may run again after a question
//   -dark         the dark style
// Without a ':' an option is never -ini or -delay, so "-i" is
// -interactive, "-d" -dark and a bare "-" -interactive. Every other option
// goes on to the main backup program as it stood. Any other parameter is
// the schedule name; the last one counts.
#include "ScheduleStep.h"
#include "Schedules.h"
#include "WinTask.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TPlanerStart {
public:
    explicit TPlanerStart(IScheduleHost& Host);

    // The start-up work of the main form, but for the window: folders,
    // program identity, batch run and event log, the main backup program,
    // the settings folder and file (taken over from older places when
    // missing), the command line Params, the settings, the options for the
    // main backup program and the scheduled-task store. ProgramName names
    // the settings file.
    void Init(const QString& ProgramName, const QStringList& Params);
    void ReadCommandLine(const QStringList& Params);
    // Reads the settings file IniName.
    void LoadSettings();
    // The start of a program that shows no window unless a person is to
    // use it: in a batch run (Batch), or when the command line names a
    // schedule that is there, Init and CheckSchedule; Style gets the -dark
    // choice before the step can show a message. The exit status when the
    // program is done; no value, having shown nothing, when the main form is
    // to show (its own check then says what was wrong).
    std::optional<int> RunUnattended(const QString& ProgramName, const QStringList& Params, bool Batch,
        const std::function<void(bool Dark)>& Style = {});
    // True when the program has done its work and ends without showing the
    // main form: a schedule of that name was found and its step performed,
    // or, in a batch run, there was nothing to do. Status then tells how.
    bool CheckSchedule();
    // True when CheckSchedule would perform a step: the settings file
    // exists and holds the schedule the command line names.
    bool NamesSchedule() const;
    // One step of Schedules[AIndex] with AOptions for the main program.
    void RunScheduleStep(int AIndex, const QStringList& AOptions);
    // The main form's caption.
    QString Caption() const;

    QString AppPath; // the suite's application-data folder
    QString UserPath; // the documents folder
    QString JobDir; // where the task-file choice starts
    QString LvPath; // the main backup program; '' when not found
    QString IniName;
    QString SchedName;
    // Options for the main backup program: those of the command line that
    // LvPlaner does not know, else DefOptions.
    QStringList OtherOptions;
    // -hide -logmode:1, and -ini:FILE when the settings file was given.
    QStringList DefOptions;
    int Wait = 5;
    // How long the settings file's lock is waited for, in milliseconds.
    int LockWaitMs = TFileLock::DefaultWaitMs;
    bool UseAltIni = false;
    bool UseDarkMode = false;
    bool IntAct = false;
    bool IsBatch = false;
    // The exit status of the work CheckSchedule did (ExitStatus.h): a
    // schedule file, name or schedule that is missing is BadInput; a main
    // backup program that is missing, could not be started or failed, or a
    // step that could not be performed, RunFailed.
    int Status = 0;
    // The result of connecting to the scheduled-task store (0: connected)
    // and the connection; a schedule's step needs neither.
    int TaskSchedStatus = 0;
    std::unique_ptr<TWinTaskScheduler> TaskScheduler;
    QStringList ActiveTasks;
    TSchedules Schedules;
    // Why LoadSettings read no settings (the file named); empty when it did.
    QString SettingsError;
    std::optional<int> Top;
    std::optional<int> Left;
    QString ProgVersName;
    QString ProgVersDate;

private:
    IScheduleHost& FHost;
};
