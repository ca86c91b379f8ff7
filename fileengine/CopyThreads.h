#pragma once
// The file engine's worker threads. Every long file operation runs in a
// worker so the program's windows stay alive: the owner creates a worker,
// sets its options and progress handler, calls Start, waits for it with
// WaitForWorker, reads ErrorCode and destroys it.
//
// Progress: OnProgress runs on the owner's thread (the thread that created
// the worker). The worker queues its steps and goes on; WaitForWorker hands
// them to the handler (see TWorkerThread for the one step a worker waits
// on). An owner without an event loop (a command-line tool without
// QCoreApplication, or one that sets DirectProgress) gets OnProgress called
// directly on the worker's thread instead, a count of a phase at most every
// 40 ms; totals (negative counts) always, and the last count of a phase
// before the next phase starts or the worker ends.
//
// Many workers in a row (a restore of many files) run on one TWorkerRunner
// instead of a thread each.
//
// Pause waits on an event before each block; CancelThread sets a flag that
// each block loop tests (and also releases a pause, so a paused worker that
// is cancelled ends). No exception leaves the thread.
//
// Destinations are written safely: into a temporary file in the destination
// folder that is renamed over the target only when all data are written and
// checked. A wrong password, damaged data, a full disk or a cancel leave the
// old target as it was and no temporary file behind.
#include "AesLib.h"
#include "CBFunctions.h"
#include "ExtFileUtils.h"
#include "FileUtils.h"
#include "Streams.h"
#include "SyncObjs.h"
#include "ZLibEx.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TEncHeader;
struct TZipFileInfo;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Shell copy modes, combined as a set of bits.
enum TShellCopyMode : unsigned { scmCopy = 0x1, scmQuiet = 0x2 };
using TShellCopyModes = unsigned;

// "System error: " and the text of a system error code. Code is an errno
// value, or one wrapped with the facility 7 in bits 16-26 (0x7xxxx or
// 0x8007xxxx, as CheckSysError and HResultFromErrno store them).
QString FormatSystemError(int Code);
// FormatSystemError for the result of setting a file's time: ERANGE says
// the file has the nearest time its file system keeps.
QString FormatTimeError(int Code);
// FormatSystemError of the calling thread's errno.
QString FormatLastError();
// zlib's crc32 continued over Len bytes.
std::uint32_t UpdateCrc(std::uint32_t Crc, const void* Buffer, std::int64_t Len);
// True for the errno values that mean the disk (or the allowed file size)
// is full: ENOSPC, EDQUOT, EFBIG.
bool IsDiskFullError(int Error);
// The message index of a destination file or folder that could not be made
// or opened: a symbolic link on the way (ELOOP) gives errLinkInPath, a path
// that leaves the destination (EXDEV) errUnsafeName, anything else Default.
int DestErrorIndex(int Error, int Default);
// The message index of a destination file that could not be put in place:
// errDiskFull for a full disk, DestErrorIndex with errCreate for a target
// that may not be replaced (a link, a folder, a file that exists without
// Overwrite), errWrite for anything else.
int CommitErrorIndex(int Error);

class EWriteFileStreamError : public Exception {
public:
    explicit EWriteFileStreamError(int ECode);
    int ErrorCode() const { return FCode; }

private:
    int FCode;
};

// The destination of a restore: a safe file stream (a new file with a hidden
// temporary name in the target's folder, readable by its owner alone until
// Commit gives it mode 0666 less the umask and renames it over the target).
// Without Overwrite Commit never replaces an existing target (EEXIST). A
// target that is a folder (EISDIR) or a symbolic link (ELOOP) is refused
// when the file is committed: a restore never removes a link that someone
// put there. Destroyed without a successful Commit, the temporary file is
// removed.
class TWriteFileStream : public TSafeFileStream {
public:
    // WriteMode: 0x80000000 (write-through) opens the file with O_DSYNC.
    // ShareMode has no meaning on Linux. The folder of AFileName is opened
    // as the path names it. Raises EWriteFileStreamError.
    // Flags: more SafeFile flags (sfUnnamed, sfExactMode); Mode: the
    // permissions asked for at the start.
    TWriteFileStream(const QString& AFileName, bool Overwrite, std::uint32_t WriteMode,
        std::uint16_t ShareMode, unsigned Flags = 0, mode_t Mode = 0666);
    // The file Name in Folder (reached with SafeTree), made and renamed
    // relative to the folder's descriptor.
    TWriteFileStream(const SafeTree::TFolder& Folder, const QString& Name, bool Overwrite,
        std::uint32_t WriteMode, unsigned Flags = 0, mode_t Mode = 0666);
    // The same, keeping Folder for the stream's life instead of a descriptor
    // of its own.
    TWriteFileStream(SafeTree::TFolderRef Folder, const QString& Name, bool Overwrite,
        std::uint32_t WriteMode, unsigned Flags = 0, mode_t Mode = 0666);

    // Writes all Count bytes; raises EWriteFileStreamError.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    using TExtFileStream::Write;
    // Count bytes were written to the descriptor directly (copy_file_range).
    void Written(std::int64_t Count);
    std::int64_t BytesWritten() const { return FWritten; }

private:
    void StartWriteBack();
    std::int64_t FWritten = 0;
    std::int64_t FFlushed = 0;
    std::int64_t FPrevStart = 0;
    std::int64_t FPrevEnd = 0;
    bool FWriteBack = true;
};

// A temporary file of the engine ("zip.tmp", "gzip.tmp") in a
// folder of the caller: created new with O_EXCL and mode 0600 (a file of
// that name that is already there is left alone and another name is taken),
// removed when the object goes.
class TTempFile {
public:
    // Raises EExtFileStreamError.
    TTempFile(const QString& Dir, const QString& Name);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    TExtFileStream& Stream() { return *FStream; }
    const QString& FileName() const { return FName; }

private:
    QString FName;
    std::unique_ptr<TExtFileStream> FStream;
};

class TWorkerThread;

// Owners that hand many files to a TWorkerRunner run a worker on at most
// this many bytes on their own thread (RunHere): it takes less time than
// handing it over.
constexpr std::int64_t WorkerInlineLimit = 0x80000;

// Tests: Hook (owned by the caller) runs on the copying thread within each
// step of a file's data (CopyFileData) with the bytes the step moves; it
// may wait there, as a slow source would, and the wait counts as the
// step's time. Null ends it.
void SetCopyStepHook(const std::function<void(std::int64_t Bytes)>* Hook);

// Waits for Worker without blocking the calling thread's event loop: the
// worker's progress steps are handed to their handlers and the loop runs
// (so the owner's windows are served) every 10 ms, until the work has
// ended, or until OnTimeout, asked every 10 ms, returns true. True when the
// work has ended (and a thread of its own is joined). Without a
// QCoreApplication it waits on the worker directly.
bool WaitForWorker(TWorkerThread& Worker, const TTimeOutEvent& OnTimeout = {});

// A long-lived thread that runs workers one after the other, for an owner
// that starts many (a restore run of many files): a worker given to it is
// started without a thread of its own, and its end costs no join. The
// workers of one runner share its block buffer. The runner goes after its
// workers (each waits for its own work when it is destroyed); destroying it
// joins the thread.
class TWorkerRunner {
public:
    TWorkerRunner();
    ~TWorkerRunner();
    TWorkerRunner(const TWorkerRunner&) = delete;
    TWorkerRunner& operator=(const TWorkerRunner&) = delete;

    // A buffer of at least Size bytes for the running worker, kept for the
    // next one; its content is undefined.
    char* Buffer(std::size_t Size);

private:
    friend class TWorkerThread;
    void Run(TWorkerThread* Worker);
    void Loop();

    std::mutex FLock;
    std::condition_variable FCond;
    std::deque<TWorkerThread*> FJobs;
    bool FQuit = false;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FBufferSize = 0;
    std::thread FThread;
};

// What every worker shares: the thread, the pause event, the cancel flag and
// the progress path to its owner.
//
// The thread is joined, not merely waited for: when Wait (or WaitForWorker)
// reports the end, the thread is gone together with its thread-local data
// (libcrypto keeps some), so nothing of it still runs while the program's
// exit handlers free what it used. A worker on a TWorkerRunner ends with its
// work; the runner's thread is joined when the runner goes.
//
// Progress steps are queued for the owner's thread, where WaitForWorker (or,
// for an owner that waits otherwise, its event loop) hands them to the
// handler; the worker goes on meanwhile. Counts of one phase that the owner
// has not taken yet are merged into the latest. Only the first count of a
// phase that has more to come waits until the owner has taken it, so a
// pause or stop given at the first sign of a long phase takes effect before
// the phase goes on; a short file never waits for its owner.
class TWorkerThread : public QObject {
    Q_OBJECT
public:
    ~TWorkerThread() override;

    // Runs the worker on Runner's thread instead of one of its own; set it
    // before Start. The runner must outlive the worker.
    void SetRunner(TWorkerRunner* Runner) { FRunner = Runner; }
    // Starts the work with the priority given at creation (once).
    void Start();
    // Runs the work on the calling thread and returns when it has ended:
    // for work shorter than handing it to another thread would take (a
    // small file). Its progress goes straight to the handler; a pause asked
    // for meanwhile waits for the next worker.
    void RunHere();
    // True once the worker has finished its work; the results are final then.
    bool Done() const { return FDone.load(); }
    bool Paused() const { return FPaused.load(); }
    // Ignored once the worker is done or when the value does not change.
    void SetPaused(bool Value);
    // Call OnProgress on the worker's own thread instead of the owner's.
    bool DirectProgress = false;
    // True after Start until the work has ended.
    bool IsRunning() const;
    // The work has ended (its own thread may not be joined yet).
    bool Ended() const;
    // Waits until the work has ended and joins the worker's own thread; with
    // Ms >= 0 at most that long. True when it has ended (or never started).
    bool Wait(int Ms = -1);
    // True when called on the thread that runs the work.
    bool IsCurrentThread() const;
    // Hands the queued progress steps to their handlers; call it on the
    // owner's thread.
    void DeliverProgress();

signals:
    // Emitted on the worker's thread as the work ends.
    void Finished();

protected:
    explicit TWorkerThread(TThreadPriority APriority);
    // The work; runs on the worker thread.
    virtual void Execute() = 0;
    // An exception escaped Execute: end with an error.
    virtual void EndWithException(const QString& Message) = 0;
    // Runs Fn on the owner's thread and waits for it.
    void Synchronize(const std::function<void()>& Fn);
    // Passes one progress step to Handler on the owner's thread (see the
    // class comment); with Wait, returns when the owner has taken it.
    void PostProgress(const TFileProgressEvent& Handler, TFileAction AAction, std::int64_t ACount,
        bool ASpeedLimit, bool Wait);
    void WaitIfPaused() { FEvent.WaitFor(); }
    // Progress goes to the handler on the calling thread (DirectProgress, no
    // event loop, or work on the owner's own thread).
    bool ProgressIsDirect() const;
    void SetDone() { FDone.store(true); }
    // Cancels a running worker and waits until its work has ended; every
    // class whose fields the work uses calls it in its destructor.
    void StopAndWait();
    // The block buffer of the running work: the runner's shared one, or the
    // worker's own (made at the first call); its content is undefined.
    char* BlockBuffer(std::size_t Size);

    TEvent FEvent { true };
    std::atomic<bool> FUserBreak { false };
    TThreadPriority FPriority;

private:
    friend class TWorkerRunner;
    friend bool WaitForWorker(TWorkerThread& Worker, const TTimeOutEvent& OnTimeout);
    struct TStep {
        TFileProgressEvent Handler;
        std::function<void()> Call;
        TFileAction Action = acNone;
        std::int64_t Count = 0;
        bool SpeedLimit = false;
    };
    void Run();
    // Queues a step; with Wait, returns when the owner has taken it.
    void Post(TStep Step, bool Wait);
    // Waits up to Ms for the end or for a step the worker waits on; true
    // when the work has ended.
    bool WaitForOwnerWork(int Ms);

    TWorkerRunner* FRunner = nullptr;
    bool FInline = false;
    std::thread FThread;
    std::thread::id FThreadId;
    // State, the progress queue and both sides' waiting share one lock.
    mutable std::mutex FStateLock;
    std::condition_variable FStateCond;
    bool FStarted = false;
    bool FEnded = false;
    std::atomic<bool> FDone { false };
    std::atomic<bool> FPaused { false };
    std::vector<TStep> FSteps;
    std::uint64_t FPosted = 0;
    std::uint64_t FTaken = 0;
    std::uint64_t FWaitedFor = 0;
    bool FOwnerWaiting = false;
    bool FDeliveryPosted = false;
    bool FAbandoned = false;
    std::unique_ptr<char[]> FOwnBuffer;
    std::size_t FOwnBufferSize = 0;
};

// Copies a number of bytes from one stream to another in a worker (the zip
// reader assembles entries of split archives with it). It cannot be
// cancelled. ErrorCode is 0 or 0x1000 + message index (no kind bits).
class TCopyStreamThread : public TWorkerThread {
public:
    TCopyStreamThread(TStream& ASource, TStream& ADest, std::int64_t ALength, bool ASpeedLimit, int ABufSize,
        TThreadPriority APriority);
    ~TCopyStreamThread() override;

    TFileProgressEvent OnProgress;
    int ErrorCode() const { return FError; }
    const QString& SysErrorMsg() const { return FSysErrMsg; }

protected:
    void Execute() override;
    void EndWithException(const QString& Message) override;
    int CopyData();
    void TerminateWithError(int AError);

private:
    TStream& sSource;
    TStream& sDest;
    std::int64_t FLength;
    std::int64_t FTotal = 0;
    bool FSpeedLimit;
    int FError = 0;
    QString FSysErrMsg;
    std::size_t FBufSize;
};

// The base of the copy, decrypt and unpack workers.
class TCopyThread : public TWorkerThread {
public:
    // ABufSize: the block size (at least 1; the restore program uses 0x80000).
    TCopyThread(
        const QString& ASourceName, const QString& ADestName, int ABufSize, TThreadPriority APriority);
    // The source is a record: its stream (StreamData.FileStream, read in
    // blocks of StreamData.BufferSize, a default size for 0) or, without
    // one, the regular file FullPath. Such a worker runs the record steps
    // below.
    TCopyThread(const TFileData& ASource, const QString& ADestName, TThreadPriority APriority);
    ~TCopyThread() override;

    // Options; set them before Start.
    bool CheckTime = true; // times more than a day ahead become now
    TShellCopyModes ShellCopy = 0;
    std::uint32_t VerifyDelay = 5; // kept for descendants
    bool CopyTimeStamp = true;
    bool CopyAttr = true;
    bool ResetArchiveBit = false;
    bool CopyCreationTime = false; // set access and write time, not only the write time
    bool CopyStorage = false; // document summary (FilePropUtils)
    bool CopyAltStreams = false;
    bool CopyPermissions = false;
    // The worker restores a file of a backup (the restore workers set it):
    // whatever the step (a copy, unpacking, decryption), the destination
    // keeps the backup file's permissions and, run as root, its owner and
    // group (KeptMode).
    bool RestoresBackup = false;
    bool Overwrite = false;
    // The caller found a file at the destination's name, which Overwrite
    // lets the copy replace: it is replaced at once
    // (SafeFile::sfReplaceExisting).
    bool TargetExists = false;
    // The file the caller saw at the destination's name when it decided to
    // replace it: only that file, as it was then, is replaced; one that
    // took its place or changed since stays and the copy fails with EEXIST
    // (SafeFile::TSafeFile::ReplaceOnly). Set it before Start.
    void SetReplaceOnly(const struct stat& Seen)
    {
        FSeen = Seen;
        FHasSeen = true;
    }
    // The destination has no name at all until it is complete, where the
    // file system allows it (SafeFile::sfUnnamed): a run of many small files
    // saves the rename and the hidden name of each.
    bool UnnamedDest = false;
    // The most one copy in the kernel moves; pause and stop act between two
    // steps. Steps follow the pace of the source and destination (learnt
    // per pair of devices): up to this size on a fast disk, what a tenth of
    // a second moves on a slow stick or share, which is then also read no
    // further ahead than the step, so a stop acts within about that time.
    std::int64_t KernelCopyStep = 0x4000000;

    // The folder the destination is written in, reached below the run's
    // destination without links (SafeTree); the file is the last component
    // of DestName. Without it the folder of DestName is opened as the path
    // names it. Set it before Start.
    void SetDestFolder(SafeTree::TFolderRef Folder) { FDestFolder = std::move(Folder); }
    // The folder the source lies in (the last component of SourceName is
    // opened in it, never through a link); without it SourceName is opened
    // as it names the file.
    void SetSourceFolder(SafeTree::TFolderRef Folder) { FSourceFolder = std::move(Folder); }
    // The file the caller looked at or listed there: only that file is
    // read (SafeTree::OpenFileIn), another one put under its name since is
    // refused. Set it before Start.
    void SetSourceSeen(const SafeTree::TFolderId& Seen)
    {
        FSourceSeen = Seen;
        FHasSourceSeen = true;
    }
    // The finished destination goes to Batch, which names it later and then
    // tells Done (SafeFile::TCommitBatch); without one it is committed at
    // once. Not with CopyStorage, which needs the name. Set it before Start.
    void SetCommitBatch(SafeFile::TCommitBatch* Batch, SafeFile::TCommitBatch::TDone Done)
    {
        FCommitBatch = Batch;
        FCommitDone = std::move(Done);
    }
    // The destination went to the batch and has no name yet (final once
    // Done).
    bool Batched() const { return FBatched; }
    // Runs on the finished destination's descriptor once its times and
    // attributes are set, before it is committed or handed to the batch:
    // what is set there is on the file before it has its name.
    void SetBeforeCommit(std::function<void(int Fd)> Action) { FBeforeCommit = std::move(Action); }
    void SetOnProgress(const TFileProgressEvent& Value);
    const TFileProgressEvent& OnProgress() const { return FOnProgress; }
    // An existing folder (with a trailing '/' added); otherwise the private
    // temporary folder (GetTempDir).
    void SetTempDir(const QString& Value);
    QString TempDir() const;
    void SetNoWriteCache(bool Value);

    // Results, final once Done.
    int ErrorCode() const { return FError; }
    int ErrorType() const { return FErrFlag; }
    const QString& SysErrorMsg() const { return FSysErrMsg; }
    int Ratio() const { return FRatio; }
    std::uint32_t Crc() const { return FCrc; }
    // The bytes the destination file received.
    std::int64_t BytesWritten() const { return FBytesWritten; }
    // The file written.
    const QString& Destination() const { return DestName; }

    virtual void CancelThread();

protected:
    void Execute() override;
    void EndWithException(const QString& Message) override;
    virtual void TerminateWithError(int AError);
    virtual void DoProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit);

    // Steps; each returns 0 or kind + message index.
    bool CheckSysError(std::uint32_t Code);
    int OpenFiles();
    // Opens the source for reading into sSource and fills SourceFileData
    // from the open file: 0x10E when it is missing, 0x102 when it cannot be
    // opened, errNotRegular for what is no regular file.
    int OpenSource();
    // Creates the destination file into sDest (0x101 on failure).
    int CreateDest();
    int CopyBlocks(TStream& Source, TStream* Dest, std::int64_t Length, bool SpeedLimit);
    // The data of the open source into the destination file, in the kernel
    // where it can (copy_file_range, in steps of at most KernelCopyStep),
    // block by block through the buffer where it cannot.
    int CopyFileData(std::int64_t Length);
    int CompareStreams(TStream& S1, TStream& S2, bool SpeedLimit);
    int InflateData(TStream& Source, TStream* Dest, std::int64_t ALength, bool SpeedLimit);
    int InflateGzipData(TStream& Source, TStream* Dest, bool SpeedLimit);
    int FinishCopy(bool CopyStorage, bool CopyAltStreams, bool CopyAcl, const TFileTimestamps& TimeStamps,
        std::uint16_t Attr);
    int FinishFileCopy(bool CopyStorage, bool CopyAltStreams, bool CopyAcl);
    int CopySummaryProperties();
    int CopyFile();
    int CopyWithShell();
    int ReadEncryptionHeader(TStream& Stream, TEncHeader& Header);
    int DecryptFile();
    int UnzipEntry(TStream& Source, TStream* Dest, std::uint32_t& UnixTime);
    int UnzipEntry(TStream& Source, TStream* Dest);
    // UnzipEntry from its local header on: the entry's data at the position of
    // Source, described by Info.
    int ExtractZipData(TStream& Source, TStream* Dest, const TZipFileInfo& Info, bool SpeedLimit);
    // Decrypts the AES stream of CSize bytes at Source's position straight
    // into Then, which reads the plain data from the stream it is given (to
    // inflate or copy them), then checks the authentication code: 0x10B for
    // a wrong password or damaged data, also when Then failed on data that
    // the code does not confirm.
    int DecryptInto(TStream& Source, std::int64_t CSize, const std::function<int(TStream&)>& Then);
    // Decrypts Length bytes of Source into Dest with the borrowed encryption
    // object: 0, 128 (cancelled), 0x10B (wrong password, damaged data) or
    // the code of a failed write (a full disk is no wrong password).
    int DecryptData(TStream& Source, TStream& Dest, std::int64_t Length, bool SpeedLimit);
    // The permissions CommitDest gives the destination, as far as the open
    // source tells them; OwnerKept: the destination has the source's owner.
    mode_t FinalMode(bool Acl, const std::uint16_t* Attr, bool OwnerKept = false) const;
    // Gives the destination file its permissions, attributes and times on
    // its descriptor, then commits it (rename over the target). A plain
    // copy keeps what a copy keeps: the source's permissions, its user.*
    // extended attributes and its access list; with RestoresBackup every
    // step keeps the permissions (and the owner, see KeptMode); AltStreams
    // and Acl copy the attributes, and the access list with the
    // permissions, for other steps.
    // A failure of the commit is an error; Warning receives the first
    // attribute or time that could not be set (the file is complete then).
    int CommitDest(const TFileTimestamps* TimeStamps, const std::uint16_t* Attr, bool AltStreams, bool Acl,
        int& Warning);
    // The same with the permissions alone.
    int CommitDest();
    void ReleaseStreams();
    // The borrowed encryption object of the decrypting workers.
    void SetCrypting(TEncryption* AEncryption);

    // The code of a failed write: 0x107 for a full disk, else 0x105; the
    // message goes to SysErrorMsg.
    int WriteErrorCode(const std::exception& E);

    // The block buffer (BlockBuffer of FBufSize bytes).
    char* Buf() { return BlockBuffer(FBufSize); }

    // Steps of a worker made from a record; OpenFiles, and so CopyFile,
    // run them for such a worker. OpenStreamFiles sets SrcSize (and the
    // record's FileSize) to the record's size for a stream, to the opened
    // file's size for a local file (0x10E missing, 0x102 not readable, no
    // regular file refused), and creates the destination (0x101).
    // ReadSource reads up to Count bytes into Buf() (0x104 on failure;
    // fewer bytes only at the end of the data). CompressBlocks deflates the
    // source into Dest (raw deflate, level FCompLevel, memory level 9;
    // spans that would hardly shrink stored) until the data end (a device's
    // size can be wrong); 0x105 for a failed write, 0x107 when nothing was
    // written.
    int OpenStreamFiles();
    int ReadSource(std::int64_t Count, std::int64_t& NRead);
    int CompressBlocks(TStream& Dest, bool SpeedLimit);

    TFileProgressEvent FOnProgress;
    bool FCompress = false;
    std::uint32_t FSysError = 0;
    int FError = 0;
    int FErrFlag = 0x1000;
    QString FSysErrMsg;
    QString SourceName, DestName;
    SafeFile::TCommitBatch* FCommitBatch = nullptr;
    SafeFile::TCommitBatch::TDone FCommitDone;
    std::function<void(int Fd)> FBeforeCommit;
    bool FBatched = false;
    QString SourceNameXL, DestNameXL;
    QString fTmpDir;
    TFileData SourceFileData;
    TStream* sSource = nullptr;
    TStream* sDest = nullptr;
    std::unique_ptr<TStream> FOwnedSource;
    std::unique_ptr<TStream> FOwnedDest;
    TWriteFileStream* FDestFile = nullptr;
    bool FHasSeen = false;
    struct stat FSeen { };
    SafeTree::TFolderRef FDestFolder;
    SafeTree::TFolderRef FSourceFolder;
    SafeTree::TFolderId FSourceSeen;
    bool FHasSourceSeen = false;
    // The open source as fstat saw it, and the names of its extended
    // attributes.
    mode_t FSourceMode = 0;
    uid_t FSourceOwner = 0;
    gid_t FSourceGroup = 0;
    // Its device and blocks as OpenSource saw them (Looked): the copy needs
    // not look again.
    bool FSourceLooked = false;
    dev_t FSourceDev = 0;
    std::int64_t FSourceBlocks = 0;
    QList<QByteArray> FSourceXattrs;
    // The step is a plain copy (CopyFile): the copy keeps the source's mode,
    // extended attributes and access list.
    bool FPlainCopy = false;
    // InflateData and CopyBlocks report no counts of their own: the
    // decryption that feeds them reports them.
    bool FQuietCounts = false;
    std::int64_t FBytesWritten = 0;
    std::uint32_t FWriteMode = 0x08000000;
    std::uint32_t FBufSize;
    bool FVerify = false;
    TZCompressionLevel FCompLevel = zcDefault;
    std::uint32_t FCrc = 0;
    std::int64_t UTotal = 0;
    std::int64_t CTotal = 0;
    int FRatio = -1;
    TEncryption* FCrypting = nullptr;
    // The uncompressed size the data declare (-1: unknown). InflateData
    // stops once more came out; the caller's size check then fails.
    std::int64_t FMaxOutput = -1;
    // The last InflateData came to the end of the compressed data (else
    // they were cut short).
    bool FInflateEnded = false;
    // A worker made from a record; with a stream, the stream (held until
    // the worker goes) and the size it is expected to hold.
    bool FRecordSource = false;
    bool FIStreamSource = false;
    std::shared_ptr<TStream> iSource;
    std::int64_t SrcSize = 0;

private:
    void DeliverProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit, bool Wait);
    void FlushProgress();
    // Copies the extended attributes a copy keeps from the source to the
    // destination file; a failure becomes Warning.
    int CopyKeptAttributes(int Fd, bool AltStreams, bool Acl, int& Warning);
    // The phase of the last total and whether its first count is still to come.
    TFileAction FPhase = acNone;
    std::int64_t FPhaseTotal = 0;
    bool FPhaseFirst = false;
    // Counts of a phase go out at most every 100 ms, on whichever thread
    // the handler runs.
    bool FPending = false;
    TFileAction FAction = acNone;
    std::int64_t FCount = 0;
    bool FEnableSpLimit = false;
    std::int64_t FLastReport = -1;
};
