#pragma once
// LvMailSafe without its windows: the state of the main form, the program's
// start (folders, settings files, command line, the mail sender), the
// Thunderbird profile being worked on, its task files, and the unattended
// run CheckForce with its end action. The backup, restore and move runs are
// TProfileRuns'. The core decides; its host asks and tells the user, so the
// same code runs in the window, unattended and under test.
//
// Command line: a parameter that starts with '-' (or "--") is an option;
// its word may be cut to any prefix, a value follows a ':'. The options are
// tested in this order, the first that fits wins:
//   -force           the unattended backup
//   -ini:FILE        the program's settings file
//   -taskdir:DIR     the folder of the task files
//   -backupdir:DIR   the backup folder of the unattended run
//   -logmode:N       the log kind of the unattended run
//   -logdir:DIR      the log folder of every task written
//   -dark            the dark style
//   -exclude:MASKS   further folder masks for every backup task
//   -end:WORD        shutdown, lockdown, logoff, restart or poweroff after
//                    the unattended run
//   -suspend:WORD    standby or hibernate after the unattended run
//   -wait:N          seconds the main backup program's status stays
//   -prompt:WORD     wait, quiet, error, silent (anything else: delay)
// A bare "-" is -force. Unknown options are left alone (-lang and
// -portable belong to the start-up). Any other parameter (also one that
// starts with '/', which is a path) is the profile; only the first counts.
#include "BuConsts.h"
#include "DialogService.h"
#include "OwnerLock.h"
#include "ShowMemo.h"
#include "TbProfiles.h"
#include "TbTasks.h"
#include "WinApiUtils.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct TMoveRecord;

class TWinTaskScheduler;
class TmMailer;

// What the core needs from its owner. Every default goes through the
// dialog service in force (scripted in tests, answering at once in a batch
// run); choosing a folder or a profile needs the windows and answers
// "cancelled" by default.
class IMailSafeHost {
public:
    virtual ~IMailSafeHost() = default;
    // True while the main form is shown.
    virtual bool FormShown();
    // Where the program's dialogs open while the form is shown.
    virtual QPoint DialogPos();
    virtual void ShowError(const QString& Text);
    // An information message; with Delay it closes itself after so many
    // seconds.
    virtual void ShowInfo(const QString& Text, int Delay);
    // A yes/no question, Yes the default; true for Yes.
    virtual bool Confirm(const QString& Question);
    // The choice dialog: the answer's index (+256 with its box ticked), -1
    // when it was closed.
    virtual int Select(const TSelectRequest& Request);
    // The folder dialog; false when cancelled.
    virtual bool SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir);
    // The profile dialog among several profiles; false when cancelled.
    virtual bool SelectProfile(TProfileList& List, QString& Profile);
};

// The status-window modes of the main backup program, in the order of the
// main form's list "Wait for prompt", "Close automatically", "Not
// visible", "Wait only on error", "Not visible except on errors"
// (-prompt: wait, delay, quiet, error, silent).
enum TStatusMode { spWait, spDelay, spQuiet, spError, spSilent };

class TMailSafeCore {
public:
    explicit TMailSafeCore(IMailSafeHost& Host);
    ~TMailSafeCore();
    TMailSafeCore(const TMailSafeCore&) = delete;
    TMailSafeCore& operator=(const TMailSafeCore&) = delete;

    IMailSafeHost& Host() const { return FHost; }

    // The creation of the main form but for its windows: folders, program
    // identity, the main backup program, the profiles, the command line
    // Params, the task folder, the settings, the mail sender, the
    // scheduled-task store. ProgramName names the settings file.
    void Init(const QString& ProgramName, const QStringList& Params);
    void ReadCommandLine(const QStringList& Params);
    // The settings file an -ini value names (see the top of the file).
    QString SettleIniName(const QString& Value) const;
    // Reads the settings of IniName.
    void ReadSettings();
    // Writes them into IniName, keeping its other sections and keys;
    // raises EWriteError.
    void WriteSettings();

    // The start of a program that shows no window unless a person is to
    // use it: with -force, or in a batch run (Batch), Init and CheckForce;
    // Style gets the -dark choice before the run can show a message. A
    // batch run without -force reports missing profiles, main program or
    // task folder, or a named profile that is not there, as the window
    // would. The exit status when the program is done; no value, with
    // nothing shown and nothing read but Params, when the main form is to
    // show.
    std::optional<int> RunUnattended(const QString& ProgramName, const QStringList& Params, bool Batch,
        const std::function<void(bool Dark)>& Style = {});
    // The unattended run when -force was given: the default or the named
    // profile is backed up with its task, then the end action follows.
    // Returns Force: true when the program is done. Status then tells how.
    bool CheckForce();
    // Profiles found, the main backup program found, the task folder usable;
    // the first failure is reported.
    bool CheckPrerequisites();
    // The program's one way of reporting an error: at the form while it is
    // shown, else with the program's name in front.
    void ReportError(const QString& Text);

    // Profiles.
    bool ReadProfiles();
    // The record of a profile move while it runs (see TMoveRecord).
    QString MoveRecordName() const;
    // Looks at what a move that broke off left (its record is there), takes
    // the one safe step and says what it found; '' when no move broke off.
    // Called at the start; CheckPrerequisites reports it.
    QString SettleBrokenMove();
    QString BrokenMove;
    // Another start's move runs (its lock is held): BrokenMove says so, and
    // no run of this start goes on meanwhile.
    bool MoveRuns = false;
    // The lock a move holds for as long as it runs (see TOwnerLock); the
    // file stays beside the record.
    QString MoveLockName() const;
    // What this start says when another start's move runs: its lock is held
    // (Locked, what this start's TryLock of it gave), or the record (Read:
    // whether it could be read) names an owner that runs. '' when none runs.
    QString OtherMoveText(int Locked, bool Read, const TMoveRecord& Record) const;
    // Held by the move of this start, and while a broken move is settled.
    TOwnerLock MoveLock;
    // Settles the profile to work on: the one given (else the default) when
    // it is the only one, else the user's choice. True and the list's
    // spelling in AProfile when one was chosen.
    bool ChooseProfile(QString& AProfile);
    // The profile the window starts with: the one named on the command line
    // (or kept in the settings), else the user's choice as ChooseProfile
    // makes it. A named profile that is not listed is reported as not found
    // and gives false with Status BadInput.
    bool StartProfile(QString& AProfile);
    // Reads the profiles again and checks that the selected one is still
    // there; MailDir follows it.
    bool RefreshProfile();
    // Makes a listed profile the selected one: MailProfile, MailDir and the
    // task file names follow.
    void SelectProfile(const QString& AProfile);
    // Points the selected profile at NewDir in Thunderbird's files; '' or
    // the failure's message.
    QString UpdateProfilesIni(const QString& NewDir);

    // Task files of the selected profile.
    bool LoadTask(const QString& FileName);
    // Writes the backup task; a failure is reported and gives false.
    bool SaveTask(const QString& FileName, bool Unattended);
    bool SaveRestoreTask(const QString& Source, const QString& DestDir, int UnCompress, bool ClearDest);
    // Shortcuts and scheduled tasks back the selected profile up with its
    // task: a backup folder must be set and made, and the task saved first.
    // Failures are reported; false then.
    bool PrepareUnattendedBackup();
    // The arguments that start this program for an unattended backup of the
    // selected profile with Options, as one line by the suite's quoting rule
    // (SplitCommandLine gives them back): the profile and the options, the
    // options and the end of options first when the profile begins with '-'.
    QString UnattendedArguments(const QString& Options) const;
    // The log of the profile's backups: as the task file names it, or, while
    // there is no task file yet, the one its first backup will write.
    QString BackupLogName() const;
    // What a new desktop shortcut is called and says: "Backup " + the task
    // file's base name, and "Thunderbird mail backup: " + the profile.
    QString ShortcutName() const;
    QString ShortcutDescription() const;
    // The desktop shortcut Name that backs the profile up with Options; an
    // existing one is replaced only when the user agrees. The task is
    // prepared first. True when it was written.
    bool CreateBackupShortcut(const QString& Name, const QString& Description, const QString& Options);

    // Records the selected profile in the backup folder Folder; a failure is
    // reported (and counted as an error of the run) and the caller goes on.
    void WriteProfileInfo(const QString& Folder);

    // The program and its folders.
    QString ProgramName;
    QString ProgVersDate;
    QString UserPath; // documents, trailing '/'
    QString AppPath; // the suite's application-data folder, trailing '/'
    QString ProgPath;
    QString IniName;
    QString JobDir; // the task folder, trailing '/'
    QString LvPath; // the main backup program; '' when not found
    TFileVersionInfo LvVers;
    // Thunderbird's folder (trailing '/') and its profiles.ini.
    QString TbApp;
    QString TbProf;

    // The profile and the backup.
    QString MailProfile;
    QString MailDir;
    QString DestDir; // the backup folder as entered
    QString RealDir; // with a volume-label path resolved
    QString BuTaskName;
    QString ReTaskName;
    TProfileList ProfileList;
    bool ProfFound = false;
    TProfileTask Task;
    // The task settings differ from the task file.
    bool Changed = false;

    // Program settings.
    std::optional<int> Top;
    std::optional<int> Left;
    QString ExcludedFiles;
    QString ExcludedTypes;
    // The status page: its mode list, display time and "Show always on top".
    int StatusWindow = spDelay;
    int WaitTime = 5;
    bool StatusOnTop = false;
    // The log viewer's printer, from the main backup program's settings.
    TPrinterSettings PrinterSettings;

    // The command line.
    bool Force = false;
    // The exit status of CheckForce's run (ExitStatus.h): BadInput for a
    // profile that is not there or a settings file that was refused; RunFailed when an error was reported
    // during the run (no profiles, no main backup program, a backup that
    // failed) or the end action failed.
    int Status = 0;
    // The errors reported since the last CheckForce began.
    int ErrCount = 0;
    bool UseDarkMode = false;
    bool FLockScreen = false;
    // The value of -ini as given ('' without it); see SettleIniName.
    QString IniOption;
    // Why the settings file was not read (it names the file; a FIFO, a
    // folder, a file too large), '' when it was read or is missing. An
    // unattended run then ends with BadInput; the window says it once.
    QString SettingsError;
    QString LogDir; // '' or with a trailing '/'
    QString BuDir;
    QString ExcludedDirs;
    int LogMode = -1;
    TDownMode LogOffMode = dmNone;
    TSuspendMode SuspendMode = smNone;
    int StatusPrompt = spDelay;
    int WaitDelay = 5;

    // The test mail's sender.
    std::unique_ptr<TmMailer> mMailer;
    // The scheduled-task store and the result of connecting to it (0:
    // connected; the store is there only then).
    std::unique_ptr<TWinTaskScheduler> TaskScheduler;
    int TaskSchedStatus = 0;

private:
    IMailSafeHost& FHost;

    // A profile named on the command line where Thunderbird has none: the
    // name is what is wrong (status 2), as for any profile not there.
    bool namedProfileMissing() const;
};
