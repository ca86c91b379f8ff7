#pragma once
// The three runs that touch mail data, for the selected profile of a
// TMailSafeCore: a backup and a restore carried out by the main backup
// program with a task file, and the move of the profile's mail folder.
//
// A person's whole mail history is in that folder, so:
// - a restore never clears the profile to restore nothing: a backup of
//   unknown kind is refused, "clear first" starts unticked, a target that
//   overlaps the backup is refused, and Thunderbird is pointed at another
//   folder only after the main backup program reported success and a
//   profile (its prefs.js) arrived there;
// - a move goes to a new or empty folder outside the profile, and undoes
//   itself on failure (see ProfileMove);
// - a restore and a move refuse while Thunderbird runs; an interactive
//   backup asks, an unattended one goes on and says so.
#include "MailSafeCore.h"

#include <QString>
#include <QStringList>

// Results of RunBackupProgram besides 0 and the program's exit codes.
constexpr int rbWaitFailed = 8;
constexpr int rbStartFailed = 7;
// A stop signal came (StopSignals): the program was not started, or it was
// stopped.
constexpr int rbStopped = 6;

// The kind of the profile backup in Folder, judged by the form of
// Thunderbird's "prefs.js" in it: 3 zip archives, 1 gzip files (also
// encrypted), 0 plain copies, -1 no Thunderbird data.
int GetBackupKind(const QString& Folder);

class TProfileRuns {
public:
    explicit TProfileRuns(TMailSafeCore& Core);

    // One backup of the selected profile with the task file TaskFile; the
    // unattended run takes its backup folder from -backupdir.
    void StartBackup(const QString& TaskFile, bool Unattended);
    // The status options of the main backup program's command line, as
    // argument-vector entries ("-prompt:delay", "-wait:5", "-status:normal",
    // "-hide", "-force") and as the text shortcuts and scheduled tasks
    // carry (each entry after a blank).
    QStringList StatusArgs(bool Unattended) const;
    QString GetStatusOptions(bool Unattended) const;
    // The backup folder Dir with its date and time placeholders replaced,
    // made with its parents; '' when there is none or it cannot be made
    // (reported).
    QString MakeBackupFolder(const QString& Dir);
    // Starts the main backup program with Args and waits for it (the
    // windows stay alive): 0, its exit code (reported), rbWaitFailed or
    // rbStartFailed (reported). A stop signal (also a lost display) stops
    // it and gives rbStopped (reported); after one nothing is started.
    int RunBackupProgram(const QStringList& Args);

    // The restore of the selected profile from the backup folder, into its
    // own folder or another one.
    void Restore();
    // Asks for a folder holding Thunderbird data, starting at Folder; false
    // when the user cancelled.
    bool SelectRestoreSource(QString& Folder);
    // Moves the selected profile's mail folder to a folder the user chooses.
    void Move();

private:
    // False when Thunderbird runs and still runs after the user was asked to
    // close it; Action finishes the request ("to start the restore!").
    bool thunderbirdClosed(const QString& Action, const QString& Refusal);

    TMailSafeCore& FCore;
};
