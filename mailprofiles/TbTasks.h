#pragma once
// The task files LvMailSafe hands the main backup program: one backup task
// (".buj") and one restore task (".rsj") per Thunderbird profile in the
// task folder, and "bu-profiles.ini" in every backup target, which records
// where each profile's mail folder was when it was backed up.
//
// The main backup program edits the same files, so a save loads the file
// and writes only its own keys: everything else stays. Task files hold
// enciphered passwords and are private (mode 0600); every file is replaced
// atomically, and a link in its place is replaced, never followed, so a
// link planted on a backup medium cannot send the write elsewhere.
#include "BuMailData.h"

#include <QString>

// The task settings of a profile: what the main form shows of the backup
// task and what the task file keeps of it.
struct TProfileTask {
    QString TaskNote;
    QString DriveId;
    int BackupCount = 0;
    // "No compression".
    bool NoCompression = false;
    // "Encrypt files" with its mode (1 when ticked from none).
    bool Encrypt = false;
    int CryptMode = 0;
    // "Use fixed password" and the password, in the clear in memory only.
    bool FixPassword = false;
    QString CryptPwd;
    // The log kind: 0 short, 1 long.
    int LogKind = 0;
    // "Synchronize backup directory" (1) and "Use Recycle Bin".
    int SyncMode = 0;
    bool UseRecycler = false;
    BuMailDlg::TMailMode MailMode = BuMailDlg::mmNone;
    BuMailDlg::TMailData MailData;
    // "Include calendar data".
    bool IncludeCalendar = true;
};

// The new task state of a program start: mail reset, no encryption, no
// synchronisation, the suite's drive-id pattern, counter 0.
TProfileTask ResetTask();

// What a backup task holds besides the task settings.
struct TBackupTaskValues {
    QString Destination; // the backup folder as entered
    QString MailDir; // the profile's mail folder
    QString LogDir; // '' or the log folder with a trailing '/'
    QString ExcludedFiles; // comma-separated names
    QString ExcludedTypes; // comma-separated extensions
    QString ExcludedDirs; // further folder masks, comma-separated
    int LogFile = 1; // 1 short, 2 long (or the unattended run's log mode)
    QString Version; // this program's version
};

struct TRestoreTaskValues {
    QString Source; // the folder holding the profile's backup
    QString DestDir; // the folder restored into
    int UnCompress = 0; // 0 plain, 1 gzip, 3 zip
    bool ClearDest = false;
    QString LogDir;
    int LogFile = 1;
    QString DriveId;
    QString Version;
};

// The folder masks that never go into a profile's backup; the calendar
// folder is backed up as a folder of its own.
extern const char* const DefaultDirMasks; // "*cache*,log*,crash*,calendar-data,backup,datareporting"

// JobDir + "tb-" + the profile name made a valid file name + ".buj" (the
// whole name: "john.doe" and "john.smith" must not share one file).
QString GetTaskFileName(const QString& JobDir, const QString& Profile);
// The mail folder a backup task backs up ([Dir000] Source); '' when it
// names none or cannot be read.
QString ReadTaskSource(const QString& FileName);
// The backup task of Profile, whose mail folder is MailDir; OtherDirs are
// the mail folders of the other profiles. A task whose source is MailDir is
// the profile's own wherever it lies: GetTaskFileName, the name cut at the
// profile name's last dot (as earlier versions named it) or a numbered
// name. Otherwise the first of GetTaskFileName and the numbered names
// ("tb-NAME-2.buj", ...) that is missing or backs up no other profile: a
// task file that belongs to another profile is never taken over.
QString FindTaskFile(
    const QString& JobDir, const QString& Profile, const QString& MailDir, const QStringList& OtherDirs);
// The restore task beside a backup task.
QString GetRestoreTaskName(const QString& BackupTask);

// Reads the backup task FileName into Task (the keys the form edits);
// false, and Task unchanged, when the file does not exist.
bool LoadTask(const QString& FileName, TProfileTask& Task);
// Writes the backup task; raises EWriteError when it cannot be written.
// An empty note first becomes the quoted, translated "Thunderbird mail
// backup" (double quotes are stored as '#').
void SaveTask(const QString& FileName, TProfileTask& Task, const TBackupTaskValues& Values);
// Writes the restore task (its [Global] removed); raises EWriteError.
// A backup of unknown kind is refused (EWriteError too): a restore that
// may clear the profile first must know what it restores.
void SaveRestoreTask(const QString& FileName, const TRestoreTaskValues& Values);

// The name of the profile information file in a backup folder.
extern const char* const ProfileInfoName; // "bu-profiles.ini"
// Records Folder's backup of Profile, whose mail folder is MailDir;
// raises EWriteError.
void WriteProfileInfo(const QString& Folder, const QString& Profile, const QString& MailDir);
// The mail folder FileName records for Profile; '' when it records none or
// cannot be read (also when it is no regular file of sensible size).
QString ReadProfileInfo(const QString& FileName, const QString& Profile);
