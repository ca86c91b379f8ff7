#pragma once
// The restore layer of LvRestore: everything that decides what is written
// (which worker restores a file, under which name, whether an existing file
// is overwritten, the run log and the error list) without any widget. The
// main form drives it and answers its questions through IRestoreHost; tests
// and the benchmark drive it directly.
#include "CBFunctions.h"
#include "FileErrors.h"
#include "RunLogFile.h"
#include "SafeFile.h"
#include "SafeTree.h"
#include "WrittenFiles.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

class QTimer;
class TCopyThread;
class TEncryption;
class TWorkerRunner;
class TPkHeader;
class TZipRead;

// The answers of a password prompt that offers Skip.
enum TPasswordAnswer { paOk, paCancel, paSkip };

// What the layer needs from its owner: questions, messages, progress and a
// chance to keep the windows alive. Every default does nothing and answers
// no, which is what a run without a person needs.
class IRestoreHost {
public:
    virtual ~IRestoreHost() = default;
    // Yes/no question (the missing destination folder).
    virtual bool Confirm(const QString& Question);
    virtual void ShowError(const QString& Text);
    // The summary of a run without errors.
    virtual void ShowInfo(const QString& Text);
    // The summary of a run with errors and its error lines.
    virtual void ShowDetails(const QString& Info, const QStringList& Details);
    // Asks for a password; false when the user cancelled.
    virtual bool AskPassword(const QString& Prompt, QString& Pwd);
    // The same with a Skip button (the directory and archive runs); by
    // default there is no Skip and AskPassword answers.
    virtual TPasswordAnswer AskPasswordOrSkip(const QString& Prompt, QString& Pwd);
    // The run started (true) or ended (false).
    virtual void RestoringChanged(bool Restoring);
    // The file that is restored now ('' when none).
    virtual void ShowFileName(const QString& Name);
    // The count text ("2 of 5 files restored").
    virtual void ShowCount(const QString& Text);
    // The progress of the current file in percent.
    virtual void ShowPosition(int Percent);
    // Called between files and while a paused run waits.
    virtual void ProcessMessages();
};

enum TOverwriteMode { omAlways, omNever, omOlder };

// The options of a run, as the controls of the main form set them.
struct TRestoreOptions {
    bool GzUnpack = false; // "gz/gze"
    bool ZipUnpack = false; // "zip files"
    bool CreationTime = false; // "Restore creation time"
    bool ResetArchive = false; // "Reset archive bit"
    bool OverwriteProtected = true; // "Overwrite write-protected files"
    TOverwriteMode Overwrite = omNever;
    int DeltaTime = 2; // tolerance of "Only older" in seconds
    bool DstIgnore = false; // a difference of one hour counts as equal
};

// Results of the one-file operations besides 0 (restored) and engine error
// codes (> 0).
constexpr int rrCancelled = -2; // the password prompt was cancelled
constexpr int rrNotOverwritten = -3; // the overwrite rule kept the existing file
constexpr int rrSkipped = -4; // Skip in the password prompt

// What the target rule found at a name when it let a file or link go there.
struct TTargetSeen {
    // Free: nothing was there, and the name is taken only while it is free
    // (what comes meanwhile stays: "File exists"). Held: St was there (looked
    // at without following a link), and only that is replaced, while it is
    // still as it was. Any: the name was not looked at (the program's own
    // temporary folder): whatever is there is replaced.
    enum TKind { Free, Held, Any };
    TKind Kind = Free;
    struct stat St { };
    bool MayReplace() const { return Kind != Free; }
    // What alone may be replaced; null where nothing was seen.
    const struct stat* Replaced() const { return Kind == Held ? &St : nullptr; }
};

// Block size of the restore workers.
constexpr int RestoreBufferSize = 0x80000;

// True for the engine code of a file that was restored but whose
// attributes, times or permissions could not be set (a warning): the file
// is there, complete, and counts as restored; the log says what was not set.
bool RestoredWithWarning(int Result);
// The restored file did not get the time its backup stores: the run's
// errors count it, as it is not the file that was backed up.
bool TimeNotSet(int Result);

class TRestoreRun {
public:
    explicit TRestoreRun(IRestoreHost& Host);
    ~TRestoreRun();
    TRestoreRun(const TRestoreRun&) = delete;
    TRestoreRun& operator=(const TRestoreRun&) = delete;

    TRestoreOptions Options;
    // Destination folder of the run (a trailing '/' is added by SetTarget).
    QString Target;
    // The run log file ("LvRestore.log" in the settings folder).
    QString LogName;
    // The latest lines of the log (at most 2 * LogViewLimit; a run of any
    // length keeps its memory flat). The file holds every line.
    QStringList LogList;
    QStringList ErrorList;
    static constexpr int LogViewLimit = 5000;

    void SetTarget(const QString& Dir);

    // The start of every run: a new log with its header and start lines.
    // With LogName set, the file is replaced by the new log now and the
    // lines go to it as the run adds them (a crash or a paused run leaves
    // a log that shows how far it came).
    void StartLog();
    // Adds one line to the log.
    void Log(const QString& Line);
    // Adds the line that begins what the log says of one file ("Restore:
    // ..."). A file the batch takes holds the file's lines back from there
    // on until it has its name: after a crash the log never names a file
    // that is not there.
    void LogFileLine(const QString& Line);
    // Writes the lines not written yet to the log file (UTF-8; it stays
    // open for the lines of a run that winds down); false when the log
    // could not be written. Without a log started on LogName, LogList is
    // written to LogName, replacing it.
    bool SaveLog();
    // The stop request: the running worker or archive is cancelled and the
    // run ends after the current file (also when it is paused).
    void RequestStop();

    bool Restoring() const { return FRestoring; }
    void SetRestoring(bool Value);
    bool Paused() const { return FPaused; }
    void SetPaused(bool Value);

    // The run over selected files. Folder is the source folder as typed,
    // TreePath the folder shown in the list (a path into a zip archive shows
    // its inside); Selected holds the full paths of the selected items in
    // list order. The backup folder (for an archive: the folder that holds
    // it, and the archive in it) is opened before any question; one that is
    // gone or is not the one listed is refused.
    void RestoreSelectedFiles(const QString& Folder, const QString& TreePath, const QStringList& Selected);

    // The door of every run to its destination: Target is opened once, as
    // the user named it but following only links that root or the running
    // account owns (SafeTree::OpenDestination), and held for the run; a
    // missing one is made after the question, by the run itself, and held
    // as it was made, never opened again by its name. With AskWhenNotEmpty
    // a destination that holds anything asks whether to start. True when
    // the run may go on; a destination that cannot be opened or made is
    // reported. Made tells whether it was made now, Declined whether a
    // question was answered no.
    bool ConfirmTarget(bool AskWhenNotEmpty = false, bool* Made = nullptr, bool* Declined = nullptr);

    // Restores one backed-up file into DestDir; DestName is the full name
    // written. NoCheck skips the overwrite rule. SourceRoot, when given, is
    // the backup folder the file lies in (SourceFolderOf). 0, an engine
    // error code, rrCancelled or rrNotOverwritten.
    int RestoreFile(const QString& SourceName, const QString& DestDir, QString& DestName, bool NoCheck,
        const QString& SourceRoot = QString());
    // Restores the symbolic link SrcName of the source folder SrcDir (open;
    // Source names it in the log) as a link to DestName, with the target it
    // has: what it leads to is never read. The link's own time is the
    // source time of the overwrite rule; NoCheck skips the rule, Fresh as
    // for CheckDestination. A destination that holds no links refuses it:
    // an error. 0, an engine error code (eaCopy) or rrNotOverwritten.
    int RestoreLink(int SrcDir, const QByteArray& SrcName, const QString& DestName, bool NoCheck,
        bool Fresh = false, QString* Why = nullptr);
    // The folder that holds the backed-up file Path, and its file is then
    // opened in it without following a link. Root ('' for a file opened on
    // its own) is the backup folder the run holds (OpenSourceRoot), never
    // opened again by its name; every folder below it on the way to Path
    // is entered without following a link, so a folder swapped for a link
    // never leads a restore out of the backup. Null with the errno value in
    // Error (ELOOP for a link on the way, EXDEV for a Path outside Root,
    // ENOENT for a Root the run does not hold).
    SafeTree::TFolderRef SourceFolderOf(const QString& Root, const QString& Path, int& Error);
    // The window listed Folder (a path into a zip archive: the folder that
    // holds the archive), or a scan found it: which folder it was is noted,
    // and so is each file, archive and folder it lists. A run that reads
    // from it (or from a folder above it) checks it still is that one, and
    // reads a file or archive of it only while it is the one listed.
    void NoteSourceSeen(const QString& Folder);
    // Opens the backup folder Root once for the run, as named (a link to the
    // folder is followed), and checks it against the folder noted by
    // NoteSourceSeen: a folder swapped since the look is refused, and nothing
    // is read from it. Seen, when given, is which folder Root was when it
    // was looked at (the schedule's scan), in place of the note. 0 or an
    // errno value (SourceSwapped for a swap); the failure line that names
    // Root is logged.
    int OpenSourceRoot(const QString& Root, const SafeTree::TFolderId* Seen = nullptr);
    // Which folder Path is now (opened as named); false when it cannot be
    // opened.
    static bool SourceFolderId(const QString& Path, SafeTree::TFolderId& Id);
    // The error of a backup folder that is not the one listed or scanned.
    static constexpr int SourceSwapped = -1000;
    // The engine code of a source folder SourceFolderOf could not open
    // (Error), its reason in FLastSysMsg.
    int SourceFolderError(int Error);
    // Why a folder of the backup could not be entered (Error: errno): a
    // link (or a file) in its place says so in words.
    static QString SourceFolderReason(int Error);
    // Restores entry Index of the open archive to DestName; EntryName is
    // shown in the password prompt.
    int RestoreZipEntry(int Index, const QString& EntryName, const QString& DestName, bool NoCheck);
    // True when DestName may be written by a source of SourceTime (Unix
    // seconds). A read-only destination stays read-only: the new file
    // replaces it by its rename. SourceHasBytes: what is restored there has
    // bytes, or may have (a packed file): an empty file there is no copy of
    // it (SafeFile::EmptyLeftover).
    bool CheckOverwrite(const QString& DestName, std::int64_t SourceTime, bool SourceHasBytes = true);

    // The folder Dir, a folder below Target or Target itself, reached from
    // the destination without following a link (SafeTree); a folder outside
    // Target (the program's own temporary folder) is opened as named. With
    // Create missing folders are made; without, a missing folder gives 0
    // and a null Folder. 0, or an engine error code with the action Action:
    // errLinkInPath for a link on the way, errUnsafeName for a path that
    // leaves the destination, errCreateDir otherwise. Made, when given,
    // tells whether the folder was made now. A folder made is closed
    // (ClosedFolderMode) until the fix-up gives it what it keeps
    // (FixUpFolder, FixUpMadeFolders).
    int OpenDestDir(
        const QString& Dir, bool Create, int Action, SafeTree::TFolderRef& Folder, bool* Made = nullptr);
    // The folder Dir as this run made it, for its mode and time: Folder is
    // null for a folder the run did not make (the destination itself, one
    // that was there before), which keeps what it has. An engine error
    // code with the action Action, and the system's reason in SysMsg, when
    // the folder made is gone, was replaced or cannot be reached.
    int OpenMadeDir(const QString& Dir, int Action, SafeTree::TFolderRef& Folder, QString& SysMsg);
    // The same for the folder that holds the file DestName.
    int OpenDestFolder(const QString& DestName, bool Create, int Action, SafeTree::TFolderRef& Folder);
    // Everything that is checked before a file is written to DestName: its
    // folder (OpenDestFolder without Create), then, unless NoCheck, the
    // target: a name that lands on a file this run wrote or kept under
    // another spelling (a destination that folds case) is refused with
    // errFileExists whatever the rule (Why then receives the error text that
    // names the other file); then the overwrite rule and the write
    // protection. 0 to go on, rrNotOverwritten, or an engine error code with
    // the action Action. Seen, when given, receives what was found at the
    // name: every file and link is then put in place as it says (a name
    // found free is taken only while free, a file found there is replaced
    // only while it is that file; NoCheck lets anything there be replaced).
    // Fresh says the target cannot exist yet (its folder was made by this
    // run, and nothing of that name restored into it): it is not looked at.
    // SourceHasBytes as for CheckOverwrite.
    int CheckDestination(const QString& DestName, std::int64_t SourceTime, bool NoCheck, int Action,
        SafeTree::TFolderRef& Folder, bool Fresh = false, TTargetSeen* Seen = nullptr, QString* Why = nullptr,
        bool SourceHasBytes = true);
    // The file DestName was restored by this run, or kept by the overwrite
    // rule: another spelling of it is a collision (CheckDestination).
    void NoteWritten(const QString& DestName);
    // The name a backed-up file is restored under.
    QString RestoredFileName(const QString& Name) const;
    // The time of the entry Header of Zip (its exact time where it has one,
    // else its DOS time) as CheckDestination takes it: only the rule "only
    // older" compares times, and each conversion of a DOS time looks at the
    // system's time zone anew, so under the others it is 0. Converted as the
    // file extracted gets it, through the reader, which converts a time once
    // for the entries that share it.
    std::int64_t ZipEntryTime(TZipRead& Zip, const TPkHeader& Header) const;

    // Counts of the current or last run.
    int RestoredCount() const { return FRestored; }
    int ProcessedCount() const { return FProcessed; }
    int ErrorCount() const { return FErrors; }
    // Bytes written by the files restored in this run.
    std::int64_t RestoredBytes() const { return FBytes; }

    // The open archive of a run inside a zip archive (null otherwise).
    TZipRead* Zip() const { return FZip.get(); }

    // A file handed to the batch keeps the log from At on in memory until
    // it is told its result; one never handed over lets go once its Done
    // is gone. A copy of the pool logs its line once it is done: its hold
    // holds nothing until then (At INT64_MAX), and then from that line.
    // Bytes: what the file added to the run's bytes, taken back should its
    // name fail (Failed).
    struct TLogHold {
        std::int64_t At = 0;
        bool Told = false;
        bool Failed = false;
        std::int64_t Bytes = 0;
    };

    // The file the engine code Result concerns: Source when reading it
    // failed (or the run was stopped), else Dest (Source when Dest is '').
    static QString FaultName(int Result, const QString& Source, const QString& Dest);

private:
    // The whole-directory run and the zip archives' loading and restore
    // (DirRestore, ZipArchives) share this run's password, worker, archive,
    // log and counters.
    friend class TDirRestore;
    friend class TZipArchives;
    // The schedule run and the opening of a backed-up file (SchedRestore,
    // MainCommands) as well.
    friend class TSchedRestore;
    friend class TMainCommands;

    // What one look at a restore target shows (lstat: a link is dated by
    // its own time, never by what it leads to).
    struct TTarget {
        bool Exists = false; // anything but a folder
        bool Folder = false;
        // A regular file without the owner's write bit: with "Overwrite
        // write-protected files" off it is kept and the run reports it (the
        // workers would replace it).
        bool ReadOnly = false;
        bool Regular = false;
        mode_t Mode = 0;
        std::int64_t Time = 0; // last write, Unix seconds
        struct stat Seen { }; // the look itself
    };
    TTarget LookAtTarget(const SafeTree::TFolderRef& Folder, const QString& DestName) const;
    // Opens Target through the destination's door (ConfirmTarget) unless
    // the run holds it already; with Create a missing one is made. 0 or an
    // errno value, its reason in FLastSysMsg.
    int OpenDestRoot(bool Create = false, bool* Made = nullptr);
    // Opens the backup folder Root as OpenSourceRoot does, without a log
    // line: 0 or an errno value (SourceSwapped).
    int HoldSourceRoot(const QString& Root, const SafeTree::TFolderId* Seen = nullptr);
    // Lets the backup folder of the run go.
    void ReleaseSourceRoot();
    // Which file (archive, link) Path was when the window listed its folder
    // (NoteSourceSeen); null when it did not list it.
    const SafeTree::TFolderId* ListedId(const QString& Path) const;
    // The folder that holds the file or archive Path, which a run holds
    // and reads it from ("." for a bare name).
    static QString HoldingFolder(const QString& Path);
    // DestName relative to Target as OpenDestDir walks it; '' outside it.
    QByteArray RelativeDestName(const QString& DestName) const;
    // The fix-up of the folder Dir that this run made, open at Fd, once its
    // content is done: run as root, the owner Owner and group Group (for
    // OfBackup false: those of the folder it lands in), then the permissions
    // Mode. The end of the run leaves it be. 0 or the errno value of the
    // permissions.
    int FixUpFolder(
        const QString& Dir, int Fd, mode_t Mode, bool OfBackup = false, uid_t Owner = 0, gid_t Group = 0);
    // The end of the run's work: every folder it made that had no fix-up
    // yet (one of an archive's names, one whose fix-up a stop or a question
    // declined left out) gets 0777 less the umask and, run as root, the
    // owner of the folder it lands in, the folders inside first. A folder
    // gone or replaced since keeps what it has.
    void FixUpMadeFolders();
    // Run as root, the next entry Zip extracts to DestName in Folder takes
    // the owner of the folder it lands in (KeptMode).
    void OwnEntry(TZipRead& Zip, const SafeTree::TFolderRef& Folder, const QString& DestName);
    // The overwrite rule on a target already looked at (CheckOverwrite).
    bool OverwriteAllowed(const SafeTree::TFolderRef& Folder, const QString& DestName, const TTarget& T,
        std::int64_t SourceTime, bool SourceHasBytes);

    TEncryption* CreateDecryption();
    // Runs the prepared worker on the run's long-lived thread; its bytes
    // written go to FBytes when it succeeds.
    // The thread that runs the workers of the run's files and archives.
    TWorkerRunner& Runner();
    // A file of at most WorkerInlineLimit bytes (SourceSize, -1 when
    // unknown) is restored on the run's own thread: handing it over would
    // take longer.
    // The file takes its name as Seen (CheckDestination) says. A file
    // restored (also with a warning) counts as written by the run.
    // Source names the file in the run's errors (the destination when
    // empty). In a run (Restoring) the file goes to the batch.
    int RunCopyThread(bool WithProgress, std::int64_t SourceSize, const TTargetSeen& Seen,
        const QString& Source = QString());
    void ShowProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit);
    // The count text ("3 of 5 files restored"): a run's first at once, the
    // others when the host next serves its windows (Breathe, a pause), the
    // only time they can be seen, and the last at the run's end
    // (ShowPendingCount): a text per file would cost more than a small file.
    // Files that wait in the batch are not counted in the text yet.
    void ShowRestoreCount(int Count, int Total);
    // Commits the batch, then shows the count: a pause and the end of a run
    // (a stopped one too) name every file that was complete.
    void ShowPendingCount();
    void ShowCountText();
    // The files of a run wait in FBatch for their names (SafeFile): the run
    // hands them to it while it restores (Restoring) and commits it when it
    // is due (Breathe), before a file of a name that waits (CheckDestination)
    // and at a pause and the end (ShowPendingCount). Null outside a run:
    // a file restored to be opened has its name at once.
    SafeFile::TCommitBatch* Batch() { return FRestoring ? &FBatch : nullptr; }
    // What the batch tells once the file Dest, restored from Source (the
    // engine's action Action), has its name: a file that could not take it
    // was counted as restored and becomes an error of the run.
    // Hold, when given, receives the file's hold; Later: its line is
    // logged later (the pool), which sets At.
    SafeFile::TCommitBatch::TDone WhenNamed(const QString& Source, const QString& Dest, int Action,
        std::shared_ptr<TLogHold>* Hold = nullptr, bool Later = false);
    // Adds the bytes of a file restored to the run's, unless its name
    // failed already (Hold may be null: a file not batched).
    void CountBytes(const std::shared_ptr<TLogHold>& Hold, std::int64_t Bytes);
    void CommitBatch();
    // Advance of the batch when it is due (the names given now reach the
    // disk with the next batch's data).
    void AdvanceBatch();
    // A question or message is about to wait for a person: the files that
    // wait get their names first, and the log says so.
    void BeforeAsking();
    // A file of Size bytes is about to be restored: from
    // TCommitBatch::LargeFile bytes on, the files that wait get their names
    // first; so do they when as many wait as the open-file limit leaves
    // room for (each holds its file and its folder open).
    void CommitBeforeLarge(std::int64_t Size);
    // Action runs once the files that wait now have their names: at once
    // when none waits, else right after the batch's commit (a folder's time
    // and permissions, set after its files).
    void AfterBatch(std::function<void()> Action);
    // Handles one result of a one-file operation (Dest: where it went);
    // false ends the loop.
    bool HandleResult(int Result, const QString& Path, const QString& Dest, int Selected);
    // The log text of the engine code Result of one file: with the file it
    // concerns (the source when reading it failed, else the destination)
    // and the system's reason SysMsg, when there is one.
    static QString ResultText(int Result, const QString& Source, const QString& Dest, const QString& SysMsg);
    void WaitWhilePaused();
    // Lets the host process its messages, at most every 20 ms: between
    // small files the windows need it no more often.
    void Breathe();
    void ClearPassword();
    // Asks for the password of Name (shortened in Prompt) and keeps it for
    // the run; WithSkip lets the user pass the file over.
    TPasswordAnswer AskForPassword(const QString& Prompt, const QString& Name, bool WithSkip = false);
    QString SummaryText() const;
    // The summary line of the log, and after it, when the run was stopped,
    // a line saying so: a stopped run never reads as complete.
    void LogSummary();
    // The one way every restore path tells a failure: the failure line
    // (FailureLine: the folder or file Path that failed and the Reason) in
    // the log, Heading + Path and the line in the error list, counted as an
    // error of the run.
    void LogFailure(const QString& Heading, int Code, const QString& Path, const TFailReason& Reason);
    // Logs what a file restored with the warning Result did not get; one
    // without its time is an error of the run as well.
    void LogWarning(int Result, const QString& Source, const QString& Dest, const QString& SysMsg);
    // Writes the buffered log lines to the log file; without Force only
    // when enough of them waited long enough.
    void FlushLog(bool Force);
    // The log's timer: lines held for files that wait while the run waits
    // too get their files' names first.
    void OnLogTimer();
    void CloseLog();
    // Where the log's lines are held back from (bytes since the start of
    // the run's log): the first line of the earliest file that waits for
    // its name; INT64_MAX when none waits.
    std::int64_t HeldFrom();

    // The host as the run's code sees it: every question and message goes
    // through BeforeAsking to the owner's host.
    class TAskingHost;
    std::unique_ptr<IRestoreHost> FAskingHost;
    IRestoreHost& FHost;
    // The open run log and the lines not written to it yet.
    // Lines that wait are written a quarter of a second later at most, also
    // when no further line comes to write them (a large file restored for
    // minutes): a timer does it while the run serves its events.
    TRunLogFile FLog;
    bool FLogStarted = false;
    // Where the latest file's first line begins in the log.
    std::int64_t FFileLineAt = 0;
    // The latest file is still being restored: its lines wait from
    // FFileLineAt on until its outcome is known (Breathe, the next file,
    // a pause, the run's end).
    bool FFileLineHeld = false;
    // The holds of the files in the batch, in the order they came, so At
    // never decreases.
    std::deque<std::weak_ptr<TLogHold>> FLogHolds;
    // The destination folder of the run, opened once per run; Confirmed:
    // opened by ConfirmTarget for the run to come.
    SafeTree::TFolderRef FDestRoot;
    bool FDestRootConfirmed = false;
    // The backup folder of the run, opened once per run, and its path.
    SafeTree::TFolderRef FSourceRoot;
    QString FSourceRootPath;
    // The folder the window listed or the scan found, which it was, and
    // which file each of its names was.
    QString FSeenPath;
    SafeTree::TFolderId FSeenId;
    QHash<QByteArray, SafeTree::TFolderId> FSeenEntries;
    // The folder of the backup the last SourceFolderOf could not enter.
    QString FFailedSourceFolder;
    // The folders this run made below it (as OpenBeneath walks them): which
    // folder each was, whether it had its fix-up, and, run as root, the
    // owner of the folder it lands in (the nearest one above it that the
    // run did not make).
    struct TMadeDir {
        SafeTree::TFolderId Id;
        bool FixedUp = false;
        bool LandsKnown = false;
        uid_t LandsOwner = 0;
        gid_t LandsGroup = 0;
    };
    QHash<QByteArray, TMadeDir> FMadeDirs;
    // Run as root: the owner of the folder Rel below the destination, as
    // what lands in it takes it; false when it cannot be looked at.
    bool LandsIn(const QByteArray& Rel, const SafeTree::TFolder* Folder, uid_t& Owner, gid_t& Group);
    // The last folder whose owner an entry took.
    SafeTree::TFolderRef FOwnerFolder;
    uid_t FOwnerFolderUid = 0;
    gid_t FOwnerFolderGid = 0;
    // The files this run restored or kept below the destination.
    SafeTree::TWrittenFiles FWritten;
    bool FRestoring = false;
    bool FPaused = false;
    // RequestStop ended the run (until the next one starts).
    bool FStopRequested = false;
    QByteArray FCryptPwd;
    QByteArray FDecryptionPwd;
    std::unique_ptr<TEncryption> FDecryption;
    // One thread runs the workers of every file; it lives with the run
    // object and goes after its workers.
    std::unique_ptr<TWorkerRunner> FRunner;
    std::unique_ptr<TCopyThread> FCopyThread;
    // The system's reason for the result of the last file restored here
    // (the worker's or the archive's), '' when there is none.
    QString FLastSysMsg;
    // Told at once of a stop request and of a pause or resume (the copy
    // threads of a directory run begin no file after them).
    std::function<void()> FOnStopOrPause;
    std::unique_ptr<TZipRead> FZip;
    // The last folder below the destination that was opened: the files of
    // one folder follow each other.
    QString FLastDestDir;
    SafeTree::TFolderRef FLastDestFolder;
    // The last folder found to tell case apart (NoteWritten).
    SafeTree::TFolderRef FCaseApartFolder;
    std::int64_t FSize = 0;
    int FRestored = 0;
    int FProcessed = 0;
    int FErrors = 0;
    std::int64_t FBytes = 0;
    std::int64_t FLastBreath = 0;
    QStringList FCountTexts;
    SafeFile::TCommitBatch FBatch;
    std::vector<std::function<void()>> FAfterBatch;
    // The batch is telling its files' owners: a question asked from there
    // commits nothing more.
    bool FTelling = false;
    bool FCountPending = false;
    int FCount = 0;
    int FCountTotal = 0;
};

// Paths that may lead into a zip archive ('/' separated, ".zip" in any case).
// True when Path or one of its ancestors is a name ending in ".zip".
bool IsZipPath(const QString& Path);
// True when Path or an ancestor names a ".zip" file: Path becomes that
// archive's path and Inner the rest behind it; false leaves Path and
// clears Inner.
bool SplitZipPath(QString& Path, QString& Inner);
// True when Path names a ".zip" file (Inner '') or holds ".zip/": Path
// becomes the part up to ".zip", Inner the part behind ".zip/".
bool ExtractZipPath(QString& Path, QString& Inner);

// A relative path from inside an archive that stays below the destination:
// '' when it holds a ".." component; empty and "." components (a leading
// '/' too) are dropped, '\' counts as a delimiter and control characters
// become '_'.
QString ConfinedArchivePath(const QString& Name);
