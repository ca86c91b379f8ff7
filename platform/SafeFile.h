#pragma once
// Files written safely: the data go to a new file with a hidden, unique name
// beside the target, which is renamed over the target only when it is
// complete. A failure, a full disk or a cancel leave the old target as it was
// and no temporary file behind. Results are 0 or an errno value.
//
// The temporary file is readable by its owner alone (mode 0600) while it is
// written, so a decrypted file is never open to other users half-way; it
// gets its final permissions when it is committed (or earlier with
// ApplyMode, when attributes are to be set on it).
//
// The file can be placed by a folder descriptor (OpenAt): it is then made,
// renamed and flushed relative to that descriptor, so a folder that is
// swapped for a symbolic link after it was opened changes nothing.
//
// The data are flushed to the disk before the file gets its name, new or
// replacing, so a crash (the machine going down too) cannot leave an empty
// or half-written file under a real name. Commit first tries a rename that
// never replaces: a new target is then not looked at again, and only a
// target that turns out to exist costs the replacing rename (at once where
// the caller knows it exists, sfReplaceExisting).
//
// A caller that decided to replace the file it saw at the target's name
// (ReplaceOnly) replaces that file alone: a file that took its place or
// changed since stays, and Commit fails with EEXIST. Where the file system
// keeps stable inode numbers, the new file is exchanged with the target
// (RENAME_EXCHANGE) and the file swapped out is checked to be the one seen,
// else swapped back; a crash between the exchange and the removal of the old
// file leaves that under a hidden name. Elsewhere (FAT and exFAT, every FUSE
// driver, SMB shares) the target is compared right before the rename: a file
// put there while the rename call itself runs is not covered.
//
// A run of many files hands its finished files to a TCommitBatch instead:
// one flush of the file system serves all the files that came while the
// flush before was in flight, where a flush per file would wait for the
// disk once per file.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace SafeFile {

enum TSafeFileFlag : unsigned {
    // Commit never replaces an existing target (EEXIST).
    sfNoReplace = 0x1,
    // The target is updated as a settings file is: a symbolic link stays and
    // the file it leads to is replaced, and an existing file keeps its
    // permissions.
    sfUpdate = 0x2,
    // The data go to the disk as they are written (O_DSYNC).
    sfWriteThrough = 0x4,
    // The new file and its name are on the disk when Commit returns (the
    // file and its folder are flushed); settings files (sfUpdate) always are.
    sfDurable = 0x8,
    // Commit never replaces a symbolic link (ELOOP): a link that someone put
    // where the file goes stays, and nothing is written through it.
    sfKeepLinks = 0x10,
    // A symbolic link at the target's name is never followed nor replaced:
    // Open and Commit fail with ELOOP (a link planted where a settings file
    // goes must not redirect the write).
    sfNoLinks = 0x20,
    // The file is readable by its owner alone (at most mode 0600), and an
    // existing file kept by sfUpdate loses what it grants others: it holds
    // secrets.
    sfPrivate = 0x40,
    // The file has no name at all while it is written (O_TMPFILE): Commit
    // links it to the target, so nothing of it shows before it is complete
    // and no rename is needed. TempPath is then empty. Where the file system
    // or the process cannot give a file without a name (or link one), the
    // hidden temporary name is used as without the flag.
    sfUnnamed = 0x80,
    // With sfUnnamed: new files in the folder get the mode asked for less
    // the umask (it has no default access list). A file without a name is
    // then made with its final mode at once, where that lets its owner
    // write it, and ApplyMode to that mode costs nothing.
    sfExactMode = 0x100,
    // The caller found a file at the target's name a moment ago (and may
    // replace it): Commit replaces it at once, without first trying a name
    // that never replaces, which would fail. A target gone meanwhile is
    // made all the same. Without sfNoReplace only.
    sfReplaceExisting = 0x200,
};

// How files without a name are made and linked. Tests force the fallbacks:
// ulRefused makes the file system refuse them (the hidden name is used),
// ulProcFd links through /proc/self/fd as a process without the right to
// link a descriptor directly does. ulProbe finds out by itself (before the
// first such file of the process, an empty one is linked to a hidden name
// to see how, and removed at once). Only an answer that shows linking
// cannot work turns them off; a full disk or quota fails that file alone.
enum TUnnamedLink { ulProbe, ulRefused, ulProcFd };
void SetUnnamedLink(TUnnamedLink Value);
// Tests: the next link of a file without a name fails with Errno (0: none),
// as a full disk (ENOSPC) or a process without a way to link them (ENOENT)
// answers.
void FailNextUnnamedLink(int Errno);
// Tests: the commit layer behaves as on a file system that keeps no
// permissions (a FAT stick through fusefat): ApplyMode fails with ENOSYS.
void SimulateNoPermissions(bool On);
// Tests: the commit layer behaves as on a file system that folds the case
// of names (a FAT stick): it offers neither the no-replace rename nor hard
// links, a name finds an entry that differs from it only in case (in
// commits, in StatAt and in the walk below a destination, SafeTree), and
// the number StatAt gives a file follows the entry and the spelling it was
// looked up by, as on FAT and exFAT through FUSE (it changes when the file
// is renamed). Files without a name are refused separately (SetUnnamedLink).
void SimulateCaseFolding(bool On);
bool CaseFoldingSimulated();
// fstatat of Name in the folder Dir as the commit layer sees names (see
// SimulateCaseFolding); a reservation a pulled stick left at the name
// (see RenameNoReplace) shows dated 1980-01-02. 0 or an errno value.
int StatAt(int Dir, const QByteArray& Name, struct stat& St, int Flags);
// The entry of the folder Dir that Name finds as the commit layer sees
// names: one that differs from it only in case under SimulateCaseFolding,
// else Name itself.
QByteArray FoldedName(int Dir, const QByteArray& Name);
// Tests: called by a commit that has neither the kernel's no-replace rename
// nor hard links (see RenameNoReplaceAt) with the target's folder and name
// once the name was found free, before the file takes it: another program
// may act there. Also called by a replacing commit held to the file seen
// (TSafeFile::ReplaceOnly) once the target was found to be that file, before
// the new file takes its place. An empty function ends it.
void SetCommitProbe(std::function<void(int Dir, const QByteArray& Name)> Probe);

// How a batch makes its files durable. Tests force one: fmSyncFs flushes
// the file system once (what a local disk is given), fmEachFile each file
// and then each folder (what a FUSE stick or a share is given). fmAuto
// decides by the type of the file system the files lie on.
enum TFlushMethod { fmAuto, fmSyncFs, fmEachFile };
void SetFlushMethod(TFlushMethod Value);
// Tests: the next flush of a batch's data fails with Errno (0: none), as a
// disk that fails a write answers.
void FailNextFlush(int Errno);
// Tests: called on a batch's flusher thread each time it has taken the
// waiting files, before it flushes them. An empty function ends it.
void SetFlushProbe(std::function<void()> Probe);
// Tests: called on a batch's flusher thread before it takes the waiting
// files, so that files added meanwhile share one flush. An empty function
// ends it.
void SetTakeProbe(std::function<void()> Probe);
// Tests: the next flush of a folder by a batch fails with Errno (0: none).
void FailNextFolderFlush(int Errno);
// Tests: the next taking back of a name (TCommitBatch, a medium that failed
// after the file got it) cannot reach the medium: its first call fails with
// Errno, as on a stick pulled out (0: none).
void FailNextTakeBack(int Errno);
// Tests: each flush and each naming of a batch takes Ms milliseconds more,
// as on a slow share (0: none).
void SetFlushDelay(int Ms);
// The method fmAuto chooses for the file system the descriptor Fd lies on
// (looked at once per flush of it).
TFlushMethod FlushMethodOf(int Fd);
// True when the file system the descriptor Fd lies on is known to date a
// link itself, never what it leads to; false where that is not known.
bool DatesLinksItself(int Fd);
// True when the file system the descriptor Fd lies on is taken to date what
// a link leads to when the link is dated (FUSE drivers, network shares):
// their links keep the time they have.
bool PassesLinkTimesOn(int Fd);

// A hidden name (".lvtmp-" and 12 random hex digits) for a file in the
// making, which a crash may leave behind and a later run recognises.
QByteArray HiddenName();

class TCommitBatch;

// The temporary file of one target; destroyed without a successful Commit,
// it is removed.
class TSafeFile {
public:
    TSafeFile() = default;
    ~TSafeFile();
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;
    // Takes the open file of Other, which is left without one.
    TSafeFile(TSafeFile&& Other) noexcept;
    TSafeFile& operator=(TSafeFile&& Other) noexcept;

    // Creates the temporary file for Target (exclusively, close-on-exec);
    // the file gets the permissions Mode less the umask at Commit. Flags are
    // TSafeFileFlag values. The folder of Target is opened as the path
    // names it (links followed). A disk or inode table found full (ENOSPC,
    // EDQUOT) first has the process's batches name the files that wait
    // (each holds a new inode and its blocks until its name frees the old
    // file's), and the file is tried again.
    int Open(const QString& Target, mode_t Mode = 0666, unsigned Flags = 0);
    // The same for a path given as bytes (names that are no valid UTF-8).
    int Open(const QByteArray& Target, mode_t Mode = 0666, unsigned Flags = 0);
    // The same for the file Name (one component) in the folder open as
    // DirFd (the descriptor is duplicated); DirPath only names the folder in
    // TempPath and TargetPath. sfUpdate follows no link here.
    int OpenAt(
        int DirFd, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode = 0666, unsigned Flags = 0);
    // The same, borrowing DirFd instead of duplicating it: the descriptor
    // must stay open until the file is committed or discarded (a folder that
    // takes many files then costs no descriptor per file).
    int OpenIn(
        int DirFd, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode = 0666, unsigned Flags = 0);

    // The open descriptor of the temporary file; -1 when none is open.
    int Handle() const { return FFd; }
    // The temporary file: times, permissions and attributes may be set on it
    // (preferably on Handle) before Commit. Empty for a file without a name.
    const QByteArray& TempPath() const { return FTemp; }
    // True while the open file has no name (sfUnnamed).
    bool Unnamed() const { return FUnnamed; }
    QString TempName() const;
    // The file that Commit replaces (the end of a followed link).
    const QByteArray& TargetPath() const { return FTarget; }
    // True when the target exists now (a file, a link or anything else).
    bool TargetExists() const;
    // The file the caller saw at the target's name (looked at without
    // following a link, StatAt) when it decided to replace it: Commit
    // replaces it only while it is that file as it was then (the same type,
    // size and modification time; where the file system keeps them stable,
    // the same device, inode and change time), else fails with EEXIST and
    // leaves it. A name found free is taken only while free. Call it after
    // Open.
    void ReplaceOnly(const struct stat& Seen);

    // Writes all Size bytes.
    int Write(const void* Data, std::size_t Size);
    int Write(const QByteArray& Data);
    // Gives the file its final permissions now instead of at Commit; a
    // read-only attribute set afterwards then stays.
    int ApplyMode();
    // Gives the file the permissions Mode as they are (no umask), now: a
    // copy keeps the permissions of what it copies.
    int ApplyMode(mode_t Mode);
    // The permissions the file gets (or got from ApplyMode).
    mode_t Mode() const { return FMode; }
    // Gives the file its permissions, flushes it to the disk, closes it and
    // renames it to the target; a durable one's folder is flushed
    // afterwards. The file keeps the times it was given, also where a
    // rename changes them. After a failure the temporary file is gone;
    // without an open file the result is EBADF.
    int Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

private:
    friend class TCommitBatch;
    void Take(TSafeFile& Other) noexcept;
    // Names the flushed file (link or rename, the replacing one where
    // allowed), closes it and keeps its times; no flush. Durable: the folder
    // is flushed afterwards. After a failure the temporary file is gone.
    int Place(int Rc, bool Durable);
    int Start(int DirFd, bool Borrowed, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode,
        unsigned Flags);
    int StartOnce(int DirFd, bool Borrowed, const QByteArray& DirPath, const QByteArray& Name, mode_t Mode,
        unsigned Flags);
    // Renames the closed file over an existing target.
    int Replace();
    // Gives the committed file the times it had before its rename (Made),
    // where the rename changed them (fusefat gives the current time).
    void KeepTimes(const struct stat& Made);
    // Commit of a file without a name: linked to the target, or over an
    // existing one through a hidden name.
    int LinkUnnamed(int Rc, bool Durable);
    int ReplaceUnnamed();
    // Renames the hidden name over the target, within what ReplaceOnly
    // allows.
    int RenameOver();
    // With sfKeepLinks or sfNoLinks: a link stands at the name.
    bool linkAtName() const;
    // The caller knows the target exists and lets it be replaced.
    bool ReplacesExisting() const
    {
        return (FFlags & (sfReplaceExisting | sfNoReplace)) == sfReplaceExisting;
    }
    // Opens the file without a name: 0, -1 when it is to get a hidden name,
    // or the errno value that fails this file.
    int OpenUnnamed(int OpenFlags, mode_t Mode);
    void CloseDir();

    int FFd = -1;
    int FDir = -1;
    bool FDirBorrowed = false;
    unsigned FFlags = 0;
    mode_t FMode = 0;
    bool FModeApplied = false;
    bool FUnnamed = false;
    // The file was made with the permissions FMode had then.
    bool FMadeExact = false;
    mode_t FMadeMode = 0;
    QByteArray FTempName;
    QByteArray FName;
    QByteArray FTemp;
    QByteArray FTarget;
    // What ReplaceOnly allows to be replaced.
    bool FHasSeen = false;
    struct stat FSeen { };
    // Whether the folder's file system keeps a file's identity from one
    // look to the next, as the batch found once for its flush; -1 when
    // not known.
    int FStableDir = -1;
    // The flush errors of sticks and shares seen by the process when the
    // file was made: one seen since may have been for its data.
    std::uint64_t FErrorMark = 0;
};

// Finished files that wait for their names, to be made durable together:
// a restore or a copy of many files hands each complete file (written,
// its permissions, times and attributes set) to the batch, which takes it
// over. A thread of the batch (the flusher) flushes the files that wait
// without being asked: all at once (one syncfs per file system on a local
// disk; on FUSE sticks and shares, where syncfs reaches nothing, each
// file), names them in the order they came (linked, or renamed over what
// they replace), makes those names durable (with the next syncfs on a local
// disk; on sticks and shares by flushing their folders, once each, and
// then waiting for the next flush to report no late error) and only then
// hands each file's result to its owner (Done, called on the owner's
// thread by Advance or Commit). A crash before that leaves the
// names as they were: the waiting files have none (where the file system
// cannot give such a file, they keep their hidden names, see TSafeFile).
//
// Each file is told its own result: 0 once it has its name and the name is
// on the disk, else an errno value; a file told an error never keeps the
// backup's data under its name unseen: it has no name, or, where the
// medium failed only after it got one, a new file is taken away again and a
// file that replaced one is dated 1980-01-02 (older than anything a backup
// restores, so the next run replaces it). Where the medium can no longer
// be reached for that (a stick pulled out), the name stays as it was, and
// the file is told so (NameMayStay): it may be complete under its name.
// - A file is named only once every error its medium may have given for
//   its data was seen: on a local disk its own pages are checked through
//   its own descriptor (opened before they were written), and the syncfs
//   tells the disk's; on sticks and shares, where the driver may report a
//   file's write error to another file's flush, an error of any file of a
//   flush fails all the files of that flush on that medium, and every
//   file of that medium made before the error was seen. Errors are kept
//   per medium (device): a failing stick fails its own files alone, with
//   its own error, and another medium of the run goes on.
// - A named file on a stick or a share is counted only at the next flush
//   of its medium: an error that flush reports (its driver may report a
//   write error late) takes the name back as above, also where its own
//   folder's flush succeeded.
// - "Not supported" (EOPNOTSUPP, EINVAL, ENOSYS) from a flush is a medium
//   without one, as the usual tools take it: the files succeed.
// - A folder's flush error is told to the files named in that folder only.
//
// The flushes overlap the work as a group commit does: while one is in
// flight the next files keep coming, and the next flush takes all that came
// meanwhile, up to Limit(): what the medium flushed in about BacklogMs
// (measured at the last flush), within the open files the process has
// left. As many may wait besides; Add waits beyond that, and also while the
// descriptors the batch holds (each file's data, its own folder or the one
// Keep holds, from Add until its owner may be told) would pass what the
// open-file limit leaves beside the rest of the process, as last counted:
// however slowly the flusher runs, a file then waits and never fails to
// open. A medium that slows down (a stick whose cache filled) makes that
// more than two seconds of its work, so a stop is bounded in time instead:
// after Stop, or a termination signal the process received, the files not
// named within StopMs are not named at all (removed, told ECANCELED and
// Stopped: left out as the files the run did not begin, no failure). A
// dropped share or a pulled stick leaves at most the files that waited or
// were in flight under hidden names (".lvtmp-" and 12 hex digits), many of
// them complete. A file that finds the disk or its inode table full has every
// batch of the process name what waits first (TSafeFile::Open).
//
// The flusher's states and invariants (checked on each transition in debug
// builds):
//   Idle      nothing handed to it; it holds no descriptor of its own.
//   Flushing  one step on Round (files taken from Waiting) and Pending
//             (names given by the step before, made durable, or shown to
//             hold, by this step's flush). A step ends with every file of
//             Round told (Results) or Pending, and every Pending file of
//             before told. With nothing waiting (for GroupMs at most) the
//             flusher makes the last names durable and goes Idle: nothing
//             of the destination stays open while the run waits or after.
// Each file of the batch is in at most one of Waiting, Round, Pending,
// Results; in none while its owner is told (taken from Results, counted by
// Count() until its Done returned), nor once Discard took it from Waiting
// (removed, told ECANCELED). Waiting and Round files hold their data's
// descriptor (a Round file gives it up as it is named or fails), Waiting,
// Round and Pending files their folder; a Results file holds nothing.
// Pending is empty unless Flushing. Waiting never holds more than MaxFiles
// files. The names held (Holds) are those of all four lists, each file's
// own: a file's name is released as its owner's telling begins, before its
// Done runs. Count() is the four lists and the files being told.
//
// Add may be called from worker threads, Stop from any thread; Advance,
// Commit, Discard and the Done functions run on the owner's thread.
class TCommitBatch {
public:
    // What a file's owner is told.
    struct TResult {
        // 0 once the file has its name and the name is on the disk, else
        // the errno value of the flush or the naming (the file is then gone
        // and the target as it was, unless NameMayStay).
        int Rc = 0;
        // Not named because the run stopped (Stop, a termination signal,
        // Discard; Rc is ECANCELED): nothing failed, the file was left out.
        bool Stopped = false;
        // The medium failed after the file got its name, and taking the
        // name back could not reach it (a stick pulled out): the file may
        // be complete under its name.
        bool NameMayStay = false;
    };
    using TDone = std::function<void(const TResult& Result)>;
    // The most files a flush takes, and that wait besides (each waiting
    // file keeps its descriptor until it has its name). On media flushed
    // file by file (sticks, shares) at most 8, so a stop after the medium
    // slowed down removes little.
    static constexpr int MaxFiles = 512;
    // The fewest, however slow the medium or few the open files left.
    static constexpr int MinFiles = 4;
    // A flush takes what the medium flushed in about this time.
    static constexpr int BacklogMs = 1000;
    // A flush that would carry little more than the names given by the
    // one before waits up to GroupMs for files to come with it, unless
    // GroupFiles (or Limit()) wait already or the owner waits for it:
    // fewer flushes, each of more files.
    static constexpr int GroupMs = 20;
    static constexpr int GroupFiles = 128;
    // A file of this size or more takes long enough to write that the
    // files that wait get their names before it starts.
    static constexpr std::int64_t LargeFile = 8 * 1024 * 1024;
    // After a stop (Stop, or a termination signal the process received
    // since the batch was made), the files not named within this time are
    // not named at all: what a medium that slowed down still holds in
    // flight or waiting, sized at its old speed, cannot hold the end back.
    static constexpr int StopMs = 1000;

    TCommitBatch();
    // Files still waiting are committed (without telling their owners).
    ~TCommitBatch();
    TCommitBatch(const TCommitBatch&) = delete;
    TCommitBatch& operator=(const TCommitBatch&) = delete;

    // Takes over the open file File (which is left without one): it gets
    // its permissions now, and its name once flushed. Keep is held until
    // then (the folder a borrowed descriptor belongs to). Waits while
    // Limit() files wait already. 0, or the errno value of the permissions
    // (File is then discarded and Done never called); EBADF without an open
    // file.
    int Add(TSafeFile& File, TDone Done = {}, std::shared_ptr<const void> Keep = {});
    // The number of files whose owners were not told yet.
    int Count() const;
    // The number of files that wait for a flush to take them.
    int Waiting() const;
    // How many files a flush takes now, and may wait besides.
    int Limit() const;
    // Owners wait to be told: time to Advance.
    bool Due() const;
    // A file waits for the name Name (case ignored as SameFoldedName
    // ignores it) in the folder open at Folder. Any folder where Folder is
    // -1, or where its file system keeps no stable identity of a folder
    // (FAT, exFAT, FUSE drivers, shares: "A" and "a" may look like two).
    bool Holds(int Folder, const QByteArray& Name) const;
    // Makes all waiting files durable and names them; the first error told,
    // or 0. Every waiting file's Done is called, in order.
    int Commit();
    // Tells the owners of the files that are done (in order), at once. The
    // first error told, or 0.
    int Advance();
    // Removes the files that wait for a flush, each Done called with
    // ECANCELED (Stopped) after the files already being flushed were told.
    void Discard();
    // The run stops: files not named StopMs from now are removed, their
    // Done called with ECANCELED (Stopped; what Commit then waits for is
    // bounded in time). May be called from any thread.
    void Stop();
    // A new run of the same owner: the stop asked of the last one no longer
    // holds. A termination signal still does: the program is ending.
    void ClearStop();

private:
    // Which name in which folder a file waits for (Holds).
    struct THeld {
        // The name as SameFoldedName compares it.
        QByteArray Key;
        // The folder, once looked at.
        bool Known = false;
        dev_t Dev = 0;
        ino_t Ino = 0;
        // The folder's descriptor as the file was taken by the flusher,
        // for Holds to look at until the flusher has (the lock held).
        int Taken = -1;
    };
    enum TState { stWaiting, stRound, stPending, stResult };
    struct TItem {
        TSafeFile File;
        TDone Done;
        std::shared_ptr<const void> Keep;
        mutable THeld Held;
        TState State = stWaiting;
        int Rc = 0;
        // Kept by the flusher from the naming on (the file's folder, and
        // whether the batch closes it), to flush the folder and to take a
        // failed name back.
        int Dir = -1;
        bool DirOwned = false;
        // The file as it was named, and whether it replaced one.
        bool Named = false;
        bool Replaced = false;
        struct stat Made { };
        // The errors of sticks and shares seen when it was named.
        std::uint64_t ErrorMark = 0;
        // What its owner is told besides Rc (TResult).
        bool Stopped = false;
        bool NameMayStay = false;
        // The descriptors it holds, as counted in FFds: those it came with,
        // those left once it waits for its name's flush (Pending); and the
        // folder Keep holds, counted once for all its files (FKeeps).
        int Fds = 0;
        const void* KeepKey = nullptr;
    };
    using TItems = std::vector<std::unique_ptr<TItem>>;
    struct TFsStep;

    void Run();
    // One step of the flusher on FRound and FPending (the lock not held).
    void Step(std::vector<TFsStep>& Kept);
    // Asks for everything waiting to be flushed and waits until it was
    // (the lock held).
    void Drain(std::unique_lock<std::mutex>& Lock);
    void StartFlusher();
    int Tell();
    void Release(const QByteArray& Key);
    // The descriptors the batch's files hold now (the lock held), and
    // those of one file; Counted adds a file's to FFds (Sign 1) or takes
    // them off (-1).
    int HeldFds() const;
    void Counted(const TItem& Item, int Sign);
    static int OpenFds(const TItem& Item);
    // The invariants above; debug builds only (the lock held).
    void Check() const;
    // Files whose flush is over: they give up what they hold.
    static void Finish(TItem& Item);
    // A name given that the medium failed after: taken back. Where the
    // medium cannot be reached for that, the item's NameMayStay is set.
    static void TakeBack(TItem& Item);

    // The stop is due: past StopMs after Stop or a termination signal.
    bool StopDue();
    // The disk is full: every batch of the process names the files that
    // wait (their owners are told later, as usual). False when none waited.
    static bool NameAllWaiting();
    friend class TSafeFile;

    mutable std::mutex FLock;
    // Wakes the flusher; and whoever waits for the flusher.
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::thread FThread;
    bool FBusy = false;
    bool FStop = false;
    // Owners waiting for everything to be flushed (Drain), or for room (Add).
    int FDrainers = 0;
    int FAdders = 0;
    int FLimit = 16;
    // The descriptors the files of Waiting, Round and Pending hold (counted
    // as they were when the step began until it ends), and the most they
    // may be (the flusher counts the process's others).
    int FFds = 0;
    int FFdRoom = 1 << 30;
    // The files of those lists that keep each folder (TItem::Keep).
    QHash<const void*, int> FKeeps;
    TItems FWaiting;
    TItems FRound;
    TItems FPending;
    TItems FResults;
    // Taken from Results whose owners are being told.
    int FTelling = 0;
    // How many files of the four lists hold each key: most names are held
    // by none, which one look tells.
    QHash<QByteArray, int> FHeldKeys;
    // The termination signals the process had received when the batch was
    // made; Stop asked; the moment (steady clock, ns) the stop is due, 0
    // before a stop.
    int FSignals = 0;
    std::atomic<bool> FStopAsked { false };
    std::atomic<std::int64_t> FStopDue { 0 };
};

// True when the file names A and B are one name on a file system that folds
// case (FAT, exFAT, a casefold folder): equal under Unicode simple case
// folding ("\u00c4"/"\u00e4", "\u03a3"/"\u03c3"/"\u03c2"), not only in ASCII.
bool SameFoldedName(const QByteArray& A, const QByteArray& B);

// Replaces (or with sfNoReplace creates) Target with Data through a
// TSafeFile.
int WriteFileSafely(const QString& Target, const QByteArray& Data, mode_t Mode = 0666, unsigned Flags = 0);

// Writes all Size bytes to the descriptor Fd, again after an interruption;
// Written, when given, receives the number of bytes written.
int WriteAll(int Fd, const void* Data, std::size_t Size, std::size_t* Written = nullptr);

// Renames From to To unless To exists (EEXIST). Atomic where the kernel has
// the no-replace rename, or hard links for files. Elsewhere (FAT and exFAT
// through FUSE) the name is first taken by an exclusive create (mkdir for a
// folder), which the kernel makes atomic against every process, and From
// replaces only that empty reservation, while it is still the one made: a
// file another program put there before, or that replaced or wrote into the
// reservation meanwhile, stays (EEXIST). Not covered there: such a change
// within the final rename call itself; and a crash between the two steps
// can leave the empty reservation under the name, dated 1980-01-02 (the
// date goes to the medium at once). One a pulled stick left before even
// that (an empty file without permissions, of one link) is shown by StatAt
// dated so, and a commit held to what StatAt showed replaces it: the next
// run's "only older" rule takes it over. A medium that fails meanwhile
// fails the rename with its own error, never EEXIST.
int RenameNoReplace(const QByteArray& From, const QByteArray& To);
// An empty file found at a copy's name (Target, looked at without following
// a link) is no copy of a source with bytes (SourceHasBytes: one that has
// them, or any packed one), whatever its date: it is what a run killed or
// a stick pulled between the two steps above leaves (dated 1980-01-02, or
// with the time of the crash where the medium keeps no permissions).
bool EmptyLeftover(const struct stat& Target, bool SourceHasBytes);
// The same for names relative to folder descriptors.
int RenameNoReplaceAt(int FromDir, const QByteArray& From, int ToDir, const QByteArray& To);

// Renames From over Name (both in the folder Dir) only while Name is still
// the file, link or other entry Seen describes (looked at without following
// a link), as TSafeFile::ReplaceOnly does for its file: something else at
// the name stays and the result is EEXIST; a name found free is taken only
// while it is free. Lost, when given, tells that From now holds another
// program's file (put back failed): the caller must not remove it.
int RenameOverSeenAt(
    int Dir, const QByteArray& From, const QByteArray& Name, const struct stat& Seen, bool* Lost = nullptr);

// The process's umask (read once; the suite never changes it).
mode_t ProcessUmask();

// Opens Path for appending, made with mode 0600 (less the umask) when
// missing, without following a symbolic link at its name and without
// blocking on a FIFO: only a regular file is accepted. The descriptor
// (close-on-exec, blocking) or -1 with errno set: ELOOP for a link, EINVAL
// for anything that is no regular file.
int OpenForAppend(const QByteArray& Path);

// Makes Path and its missing parents as folders only their owner may enter
// (mode 0700); existing folders are left as they are. 0 or an errno value.
int MakePrivatePath(const QByteArray& Path);

} // namespace SafeFile
