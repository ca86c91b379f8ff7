#pragma once
// The file engine's worker threads. Every long file operation runs in a
// worker so the program's windows stay alive: the owner creates a worker,
// sets its options and progress handler, calls Start, waits for it with
// WaitForWorker, reads ErrorCode and destroys it.
//
// Progress: OnProgress runs on the owner's thread (the thread that created
// the worker) through one synchronised call: the worker posts the call to
// the owner's event loop and waits until it has run. WaitForWorker runs that
// event loop, so an owner that waits with it never blocks a worker. An owner
// without an event loop (a command-line tool without QCoreApplication, or
// one that sets DirectProgress) gets OnProgress called directly on the
// worker's thread instead. Progress of one phase is passed on at most every
// 40 ms; totals (negative counts) always, and the last count of a phase
// before the next phase starts or the worker ends.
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

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
// Without Overwrite an existing target makes the constructor fail (EEXIST)
// and Commit never replaces one. A target that is a folder (EISDIR) or a
// symbolic link (ELOOP) is refused: a restore never removes a link that
// someone put there. Destroyed without a successful Commit, the temporary
// file is removed.
class TWriteFileStream : public TSafeFileStream {
public:
    // WriteMode: 0x80000000 (write-through) opens the file with O_DSYNC.
    // ShareMode has no meaning on Linux. The folder of AFileName is opened
    // as the path names it. Raises EWriteFileStreamError.
    TWriteFileStream(
        const QString& AFileName, bool Overwrite, std::uint32_t WriteMode, std::uint16_t ShareMode);
    // The file Name in Folder (reached with SafeTree), made and renamed
    // relative to the folder's descriptor.
    TWriteFileStream(
        const SafeTree::TFolder& Folder, const QString& Name, bool Overwrite, std::uint32_t WriteMode);

    // Writes all Count bytes; raises EWriteFileStreamError.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    using TExtFileStream::Write;

private:
    void StartWriteBack();
    std::int64_t FWritten = 0;
    std::int64_t FFlushed = 0;
    std::int64_t FPrevStart = 0;
    std::int64_t FPrevEnd = 0;
};

// A temporary file of the engine ("encrypt.tmp", "zip.tmp", "gzip.tmp") in a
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

// What every worker shares: the thread, the pause event, the cancel flag and
// the synchronised progress call.
//
// The thread is joined, not merely waited for: when Wait (or WaitForWorker)
// reports the end, the thread is gone together with its thread-local data
// (libcrypto keeps some), so nothing of it still runs while the program's
// exit handlers free what it used.
class TWorkerRunner;

class TWorkerThread : public QObject {
    Q_OBJECT
public:
    ~TWorkerThread() override;

    // Starts the thread with the priority given at creation (once).
    void Start();
    // Runs the work on Runner's thread instead of a thread of its own (once;
    // the priority is not applied there).
    void Start(TWorkerRunner& Runner);
    // True once the worker has finished its work; the results are final then.
    bool Done() const { return FDone.load(); }
    bool Paused() const { return FPaused.load(); }
    // Ignored once the worker is done or when the value does not change.
    void SetPaused(bool Value);
    // Call OnProgress on the worker's own thread instead of the owner's.
    bool DirectProgress = false;
    // True after Start until the thread has ended.
    bool IsRunning() const;
    // The thread has ended (it may not be joined yet).
    bool Ended() const;
    // Waits until the thread has ended and joins it; with Ms >= 0 at most
    // that long. True when it has ended (or never started).
    bool Wait(int Ms = -1);
    // True when called on the worker's own thread.
    bool IsCurrentThread() const;

signals:
    // Emitted on the worker's thread as the work ends.
    void Finished();

protected:
    explicit TWorkerThread(TThreadPriority APriority);
    // The work; runs on the worker thread.
    virtual void Execute() = 0;
    // An exception escaped Execute: end with an error.
    virtual void EndWithException(const QString& Message) = 0;
    // Runs Fn on the owner's thread and waits for it (see the unit comment).
    void Synchronize(const std::function<void()>& Fn);
    void WaitIfPaused() { FEvent.WaitFor(); }
    void SetDone() { FDone.store(true); }
    // Cancels a running worker and waits until its thread has ended; every
    // class whose fields the thread uses calls it in its destructor.
    void StopAndWait();

    TEvent FEvent { true };
    std::atomic<bool> FUserBreak { false };
    TThreadPriority FPriority;

private:
    void Run();
    bool FOwnThread = true;
    // A worker on a runner: Run has returned.
    bool FReleased = false;
    std::thread FThread;
    std::thread::id FThreadId;
    mutable std::mutex FStateLock;
    std::condition_variable FStateCond;
    bool FStarted = false;
    bool FEnded = false;
    std::atomic<bool> FDone { false };
    std::atomic<bool> FPaused { false };
    std::mutex FSyncLock;
    std::condition_variable FSyncCond;
    std::uint64_t FSyncPosted = 0;
    std::uint64_t FSyncDone = 0;
    bool FSyncAbandoned = false;
};

// One long-lived thread that runs the workers started on it one after the
// other: for owners that start a worker per small file, where making a
// thread costs more than writing the file. The destructor runs what was
// started and joins the thread, so a worker's Wait always ends.
class TWorkerRunner {
public:
    TWorkerRunner();
    ~TWorkerRunner();
    TWorkerRunner(const TWorkerRunner&) = delete;
    TWorkerRunner& operator=(const TWorkerRunner&) = delete;

    std::thread::id ThreadId() const { return FThread.get_id(); }
    void Post(std::function<void()> Work);

private:
    void Loop();
    std::mutex FLock;
    std::condition_variable FCond;
    std::vector<std::function<void()>> FQueue;
    bool FStop = false;
    std::thread FThread;
};

// Waits for Worker without blocking the calling thread's event loop: the
// loop runs (so synchronised progress calls and the owner's windows are
// served) until the worker's thread has ended, or until OnTimeout, asked
// every 10 ms, returns true. True when the worker has ended (and its thread
// is joined). Without a QCoreApplication it waits on the thread directly.
bool WaitForWorker(TWorkerThread& Worker, const TTimeOutEvent& OnTimeout = {});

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
    std::vector<char> FBuffer;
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
    bool Overwrite = false;

    // The folder the destination is written in, reached below the run's
    // destination without links (SafeTree); the file is the last component
    // of DestName. Without it the folder of DestName is opened as the path
    // names it. Set it before Start.
    void SetDestFolder(SafeTree::TFolderRef Folder) { FDestFolder = std::move(Folder); }
    void SetOnProgress(const TFileProgressEvent& Value);
    const TFileProgressEvent& OnProgress() const { return FOnProgress; }
    // An existing folder (with a trailing '/' added); otherwise the private
    // temporary folder (GetTempDir).
    void SetTempDir(const QString& Value);
    const QString& TempDir() const { return fTmpDir; }
    void SetNoWriteCache(bool Value);

    // Results, final once Done.
    int ErrorCode() const { return FError; }
    int ErrorType() const { return FErrFlag; }
    const QString& SysErrorMsg() const { return FSysErrMsg; }
    int Ratio() const { return FRatio; }
    std::uint32_t Crc() const { return FCrc; }

    virtual void CancelThread();

protected:
    void Execute() override;
    void EndWithException(const QString& Message) override;
    virtual void TerminateWithError(int AError);
    virtual void DoProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit);

    // Steps; each returns 0 or kind + message index.
    bool CheckSysError(std::uint32_t Code);
    int OpenFiles();
    // Opens the source for reading into sSource (0x102 on failure).
    int OpenSource();
    // Creates the destination file into sDest (0x101 on failure).
    int CreateDest();
    int CopyBlocks(TStream& Source, TStream* Dest, std::int64_t Length, bool SpeedLimit);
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
    // Decrypts CSize bytes of Source into memory (up to 1 MiB) or into
    // "encrypt.tmp", then hands the plain data to Then.
    int DecryptToTemp(
        TStream& Source, std::int64_t CSize, bool InMemory, const std::function<int(TStream&)>& Then);
    // Decrypts Length bytes of Source into Dest with the borrowed encryption
    // object: 0, 128 (cancelled), 0x10B (wrong password, damaged data) or
    // the code of a failed write (a full disk is no wrong password).
    int DecryptData(TStream& Source, TStream& Dest, std::int64_t Length, bool SpeedLimit);
    // Gives the destination file its permissions, attributes and times on
    // its descriptor, then commits it (rename over the target). A failure
    // of the commit is an error; Warning receives the first attribute or
    // time that could not be set (the file is complete then).
    int CommitDest(const TFileTimestamps* TimeStamps, const std::uint16_t* Attr, int& Warning);
    // The same with the permissions alone.
    int CommitDest();
    void ReleaseStreams();
    // The borrowed encryption object of the decrypting workers.
    void SetCrypting(TEncryption* AEncryption);

    // The code of a failed write: 0x107 for a full disk, else 0x105; the
    // message goes to SysErrorMsg.
    int WriteErrorCode(const std::exception& E);

    // Steps of a worker made from a record; OpenFiles, and so CopyFile,
    // run them for such a worker. OpenStreamFiles sets SrcSize (and the
    // record's FileSize) to the record's size for a stream, to the opened
    // file's size for a local file (0x10E missing, 0x102 not readable, no
    // regular file refused), and creates the destination (0x101).
    // ReadSource reads up to Count bytes into FBuffer (0x104 on failure;
    // fewer bytes only at the end of the data). CompressBlocks deflates the
    // source into Dest (raw deflate, level FCompLevel) until the data end,
    // or until more than SrcSize bytes came (the caller's size check then
    // fails); 0x105 for a failed write, 0x107 when nothing was written.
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
    QString SourceNameXL, DestNameXL;
    QString fTmpDir;
    TFileData SourceFileData;
    std::vector<char> FBuffer;
    TStream* sSource = nullptr;
    TStream* sDest = nullptr;
    std::unique_ptr<TStream> FOwnedSource;
    std::unique_ptr<TStream> FOwnedDest;
    TWriteFileStream* FDestFile = nullptr;
    SafeTree::TFolderRef FDestFolder;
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
    // A worker made from a record; with a stream, the stream (held until
    // the worker goes) and the size it is expected to hold.
    bool FRecordSource = false;
    bool FIStreamSource = false;
    std::shared_ptr<TStream> iSource;
    std::int64_t SrcSize = 0;

private:
    void DeliverProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit);
    void FlushProgress();
    // Throttling of progress counts.
    bool FPending = false;
    TFileAction FAction = acNone;
    std::int64_t FCount = 0;
    bool FEnableSpLimit = false;
    std::int64_t FLastReport = -1;
};
