#pragma once
// LvStarter's start and its unattended run, without its window: the
// command line, the folders and the settings file, the groups, and
// CheckForce, which runs the groups named on the command line, writes and
// mails the run log and performs the end action.
//
// Command line: a parameter that starts with '-' (or "--") is an option;
// its word may be cut to any prefix, a value follows a ':'. The options are
// tested in this order, the first that fits wins:
//   -force          run the named groups unattended, without a window
//   -term           ask the programs of the session to end before the run
//   -logmode:N      write the log file (N not 0; no number counts as 1)
//   -prompt         ask for the end action before the run
//   -lockscreen     lock the screen before the run
//   -dark           the dark style
//   -end:WORD       shutdown, lockdown, logoff, restart, poweroff (see
//                   ReadEndMode)
//   -suspend:WORD   standby, hibernate
//   -ini:PATH       the settings file or its folder
// Without a ':' an option is never one with a value, so "-l" is
// -lockscreen and a lone "-" is -force; an option that fits none is
// ignored. Any other parameter names a group; groups are run in the order
// given.
#include "BuConsts.h"
#include "OwnerLock.h"
#include "StarterGroups.h"
#include "StarterRun.h"
#include "WinTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class TmMailer;
struct TPrinterSettings;

class TStarterStart {
public:
    explicit TStarterStart(IStarterHost& Host);
    ~TStarterStart();
    TStarterStart(const TStarterStart&) = delete;
    TStarterStart& operator=(const TStarterStart&) = delete;

    // The start-up work of the main form, but for the window: identity and
    // folders, the main backup program, the command line Params, the
    // settings folder and file (taken over from older places when missing),
    // the settings, the mailer, the log file and the scheduled-task store.
    // ProgramName names the settings and log files.
    void Init(const QString& ProgramName, const QStringList& Params);
    void ReadCommandLine(const QStringList& Params);
    // IniName, AIniPath and the settings folder from the command line.
    void ChooseSettingsFile(const QString& ProgramName);
    void LoadSettings();
    // Writes the settings into IniName; a write error is shown, the
    // program goes on, and the result is false.
    bool SaveSettings();

    // The start of a program that shows no window unless a person is to
    // use it: with -force, or in a batch run (Batch), Init and CheckForce;
    // Style gets the -dark choice before the run can show a message. The
    // exit status when the program is done; no value, with nothing shown
    // and nothing read but Params, when the main form is to show.
    std::optional<int> RunUnattended(const QString& ProgramName, const QStringList& Params, bool Batch,
        const std::function<void(bool Dark)>& Style = {});
    // The unattended run when -force was given; returns Force. Without the
    // main backup program it only says so. Status then tells how it went.
    bool CheckForce();
    // Runs group AIndex (a copy: the list may change while the run waits)
    // as a run of its own (see TStarterRun::NewRun); false when its
    // password prompt was cancelled.
    bool RunGroup(int AIndex, bool Interactive);
    // Mails the run log (MailData must be enabled); true when it went out.
    // LogError gets why the protocol log asked for could not be opened.
    bool SendErrorMail(QString* LogError = nullptr);
    // Why the last error mail did not go out, in one line.
    QString MailFailure() const;
    // The end action of the command line or the prompt ('' or the error
    // message, which has been shown).
    QString ExecuteEndAction();

    // The main form's caption.
    static QString Caption();

    // The options a new shortcut or scheduled task starts with: the settings
    // folder of -ini (when one was given) and the log file.
    QString ShortcutOptionText() const;
    // The log file of the main backup program for TaskFile, as the form
    // shows it: a task that names none writes the program's own log; a
    // relative name lies in LogDir, the group's log folder, when that folder
    // exists, else in the suite's log folder. '' for a missing task file.
    static QString GetTaskLogName(const QString& TaskFile, const QString& LogDir);
    // The desktop shortcut called Name: a launcher in the desktop folder.
    static QString DesktopShortcutName(const QString& Name);
    // Writes the launcher Link that starts this program with the argument
    // line Args in the program folder (the desktop folder is made when
    // missing); 0 or a negative result code.
    static int CreateDesktopShortcut(const QString& Link, const QString& Name, const QString& Args);
    // The printer and window settings of the log viewers (the main backup
    // program's settings file).
    const TPrinterSettings& PrinterSettings() const { return *FPrinterSettings; }

    QString ProgVersName;
    QString ProgVersDate;
    QString AppPath; // the suite's application-data folder
    QString UserPath; // the documents folder
    QString ProgPath; // where programs are installed
    QString JobDir; // where the task-file choice starts
    QString IniName;
    QString LastTask;
    QString LastDir;
    // Why LoadSettings read no settings (the file named); empty when it did.
    QString SettingsError;
    QString LvPath; // the main backup program; '' when not found
    QString ConfigList; // the group names of the command line, joined by ','
    QString AIniPath; // the settings folder of -ini, '' without
    QString LogName;
    int TaskIndex = -1;
    bool WriteLog = false;
    bool ActPrompt = false;
    bool Force = false;
    bool TermProgs = false;
    bool UseDarkMode = false;
    bool FLockScreen = false;
    // The exit status of CheckForce's run (ExitStatus.h): BadInput for a
    // group that is not in the settings; RunFailed for a missing main
    // backup program, errors of a group, a cancelled run, a log or error
    // mail that could not be written or sent, or a failed end action.
    int Status = 0;
    TDownMode LogOffMode = dmNone;
    TSuspendMode SuspendMode = smNone;
    // The scheduled-task store and the result of connecting to it (0:
    // connected); an unattended run does not need it.
    std::unique_ptr<TWinTaskScheduler> TaskScheduler;
    int TaskSchedStatus = 0;
    // Milliseconds between the two attempts to open the log file.
    int LogRetryDelay = 2000;
    TStarterSettings Settings;
    TStarterRun Run;

    TmMailer& Mailer() { return *FMailer; }

    // What the unattended run did, as CheckForce leaves it on the standard
    // error (where the task runner keeps it with the task): one line for
    // each error of the run log with the group it belongs to, or one line
    // that the groups ran without errors.
    QStringList RunOutcome() const;

private:
    IStarterHost& FHost;
    // The lines of the run log each group's run wrote: [first, end).
    QList<std::pair<qsizetype, qsizetype>> FGroupLines;
    // The missing main program was said on the standard error already.
    bool FMissingShown = false;
    std::unique_ptr<TmMailer> FMailer;
    std::unique_ptr<TPrinterSettings> FPrinterSettings;
    // The run log, appended to LogName as the run goes.
    TRunLogFile FRunLog;
    // The lock of the run's mark in the log (see TakeRunLogMark).
    TOwnerLock FRunMark;
};
