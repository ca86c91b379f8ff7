#include "CopyThreads.h"

#include "EncUtils.h"
#include "EngineUtils.h"
#include "ExtAttrs.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FilePropUtils.h"
#include "KeptMode.h"
#include "LangUtils.h"
#include "OwnedFd.h"
#include "PathUtils.h"
#include "XlFileUtils.h"
#include "ZipUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#ifdef LV_HAVE_ISAL
#include <isa-l/crc.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace {

// Sources from this size on are read with the kernel's sequential hint.
constexpr std::int64_t kSequentialHint = 0x100000;
// ms between two counts of a phase: a bar moves no faster than the eye
// follows, and each count costs the owner a wake-up.
constexpr std::int64_t kProgressInterval = 100;
// Written data beyond this are handed to the disk while the restore goes on,
// so the final flush does not wait for the whole file.
constexpr std::int64_t kWriteBackChunk = 0x2000000;

// The steps of a file's data take about this long at most once the pace of
// its source and destination is known (a stop is acted on after a step);
// they start at kFirstStep and never go below kMinStep.
constexpr std::int64_t kStepTargetNs = 100000000;
constexpr std::int64_t kFirstStep = 0x40000;
constexpr std::int64_t kMinStep = 0x10000;
// Below this many bytes a second a medium is slow: what the kernel reads
// ahead of a step (up to some MiB) would take longer than a step may.
constexpr double kSlowRate = 16e6;

std::atomic<const std::function<void(std::int64_t)>*> copyStepHook { nullptr };

// What each pair of source and destination devices was last seen to do:
// the step it moves in about kStepTargetNs, and whether it is slow. The next
// file between them starts so, and a slow stick is not read in large steps
// or far ahead again at every file.
struct TPace {
    std::int64_t Step = kFirstStep;
    bool Slow = false;
};
std::mutex paceLock;
std::map<std::pair<dev_t, dev_t>, TPace> paces;

TPace knownPace(std::pair<dev_t, dev_t> Devices)
{
    std::lock_guard<std::mutex> lock(paceLock);
    const auto it = paces.find(Devices);
    return it == paces.end() ? TPace() : it->second;
}

void notePace(std::pair<dev_t, dev_t> Devices, const TPace& Pace)
{
    std::lock_guard<std::mutex> lock(paceLock);
    paces[Devices] = Pace;
}

QByteArray enc(const QString& path)
{
    return EncodeFileName(path);
}

int excErrno(const std::exception& e)
{
    if (const auto* w = dynamic_cast<const EWriteFileStreamError*>(&e))
        return w->ErrorCode();
    if (const auto* s = dynamic_cast<const EStreamError*>(&e))
        return s->ErrorCode;
    if (const auto* f = dynamic_cast<const EExtFileStreamError*>(&e))
        return f->ErrorCode;
    return 0;
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString randomSuffix()
{
    unsigned char rnd[6];
    if (RAND_bytes(rnd, sizeof rnd) != 1)
        for (unsigned char& c : rnd)
            c = static_cast<unsigned char>(std::rand());
    return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(rnd), sizeof rnd).toHex());
}

// The folder of a destination path, opened as the path names it.
SafeTree::TFolderRef folderOfPath(const QString& Path)
{
    SafeTree::TFolderRef f;
    QByteArray name;
    if (const int rc = SafeTree::OpenParent(enc(Path), f, name))
        throw EWriteFileStreamError(rc);
    return f;
}

QString lastComponent(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(u'/') + 1);
}

unsigned safeFileFlags(bool Overwrite, std::uint32_t WriteMode, unsigned Flags)
{
    return (Overwrite ? 0u : SafeFile::sfNoReplace) | SafeFile::sfKeepLinks
        | (WriteMode & 0x80000000u ? SafeFile::sfWriteThrough : 0u) | Flags;
}

// A stream over a descriptor opened here.
class TFdStream : public TExtFileStream {
public:
    TFdStream(int Handle, const QString& Name)
        : TExtFileStream(Handle, Name)
    {
    }
};

// Passes writes on and remembers the first failure, so a failed write inside
// the decryption (which reports every failure alike) is told apart from a
// wrong password.
class TWriteWatch : public TStream {
public:
    explicit TWriteWatch(TStream& Dest)
        : FDest(Dest)
    {
    }
    std::int64_t Read(void* Buffer, std::int64_t Count) override { return FDest.Read(Buffer, Count); }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        try {
            return FDest.Write(Buffer, Count);
        } catch (const std::exception& e) {
            if (FMessage.isEmpty()) {
                FMessage = ExceptionMessage(e);
                FErrno = excErrno(e);
                if (FErrno == 0)
                    FErrno = EIO;
            }
            throw;
        }
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return FDest.Seek(Offset, Origin); }
    std::int64_t Size() override { return FDest.Size(); }
    int FErrno = 0;
    QString FMessage;

private:
    TStream& FDest;
};

} // namespace

// --- free functions -------------------------------------------------------

void SetCopyStepHook(const std::function<void(std::int64_t Bytes)>* Hook)
{
    copyStepHook.store(Hook);
}

QString FormatSystemError(int Code)
{
    const unsigned u = static_cast<unsigned>(Code);
    const int err = ((u >> 16) & 0x7FF) == 7 ? static_cast<int>(u & 0xFFFF) : Code;
    return TryFormat(Tr("System error: %s"), { SystemErrorMessage(err) });
}

QString FormatTimeError(int Code)
{
    if (Code == ERANGE)
        return Tr("The file system keeps no time this far from today: the nearest time it keeps was set");
    return FormatSystemError(Code);
}

QString FormatLastError()
{
    return FormatSystemError(errno);
}

#if defined(LV_HAVE_ISAL) && defined(__x86_64__)
namespace {

__attribute__((target("avx"))) void zeroUpperVectorHalves()
{
    _mm256_zeroupper();
}

} // namespace
#endif

std::uint32_t UpdateCrc(std::uint32_t Crc, const void* Buffer, std::int64_t Len)
{
    if (Len <= 0)
        return Crc;
#ifdef LV_HAVE_ISAL
    // The same CRC-32 as zlib's, with the processor's carry-less multiply.
    const std::uint32_t crc
        = crc32_gzip_refl(Crc, static_cast<const unsigned char*>(Buffer), static_cast<std::uint64_t>(Len));
#if defined(__x86_64__)
    // ISA-L leaves the upper halves of the vector registers in use: zlib's
    // SSE code that runs next (deflate's window slide) would pay for that
    // at every instruction, a tenth of the whole deflate.
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        zeroUpperVectorHalves();
#endif
    return crc;
#else
    const auto* p = static_cast<const Bytef*>(Buffer);
    uLong crc = Crc;
    while (Len > 0) {
        const uInt n = static_cast<uInt>(std::min<std::int64_t>(Len, 0x40000000));
        crc = crc32(crc, p, n);
        p += n;
        Len -= n;
    }
    return static_cast<std::uint32_t>(crc);
#endif
}

bool IsDiskFullError(int Error)
{
    return Error == ENOSPC || Error == EDQUOT || Error == EFBIG;
}

int DestErrorIndex(int Error, int Default)
{
    return Error == ELOOP ? errLinkInPath : Error == EXDEV ? errUnsafeName : Default;
}

int CommitErrorIndex(int Error)
{
    if (IsDiskFullError(Error))
        return errDiskFull;
    if (Error == EEXIST || Error == EISDIR || Error == ENOTDIR || Error == ELOOP)
        return DestErrorIndex(Error, errCreate);
    return errWrite;
}

EWriteFileStreamError::EWriteFileStreamError(int ECode)
    : Exception(FormatSystemError(ECode))
    , FCode(ECode)
{
}

// --- TWriteFileStream -----------------------------------------------------

TWriteFileStream::TWriteFileStream(const QString& AFileName, bool Overwrite, std::uint32_t WriteMode,
    std::uint16_t ShareMode, unsigned Flags, mode_t Mode)
    : TWriteFileStream(*folderOfPath(AFileName), lastComponent(AFileName), Overwrite, WriteMode, Flags, Mode)
{
}

TWriteFileStream::TWriteFileStream(const SafeTree::TFolder& Folder, const QString& Name, bool Overwrite,
    std::uint32_t WriteMode, unsigned Flags, mode_t Mode)
try : TSafeFileStream(Folder, Name, Mode, safeFileFlags(Overwrite, WriteMode, Flags)) {
} catch (const EExtFileStreamError& e) {
    // The workers report a target that cannot be made as a system error.
    throw EWriteFileStreamError(e.ErrorCode);
}

TWriteFileStream::TWriteFileStream(SafeTree::TFolderRef Folder, const QString& Name, bool Overwrite,
    std::uint32_t WriteMode, unsigned Flags, mode_t Mode)
try : TSafeFileStream(std::move(Folder), Name, Mode, safeFileFlags(Overwrite, WriteMode, Flags)) {
} catch (const EExtFileStreamError& e) {
    throw EWriteFileStreamError(e.ErrorCode);
}

std::int64_t TWriteFileStream::Write(const void* Buffer, std::int64_t Count)
{
    std::int64_t n = 0;
    try {
        n = THandleStream::Write(Buffer, Count);
    } catch (const EStreamError& e) {
        throw EWriteFileStreamError(e.ErrorCode ? e.ErrorCode : EIO);
    }
    Written(n);
    return n;
}

void TWriteFileStream::Written(std::int64_t Count)
{
    FWritten += Count;
    if (FWriteBack && FWritten - FFlushed >= kWriteBackChunk) {
        // Only a file that will replace one is flushed before its rename;
        // the data of a new one are left to the kernel, as any copy does.
        FWriteBack = TargetExists();
        if (FWriteBack)
            StartWriteBack();
    }
}

void TWriteFileStream::StartWriteBack()
{
    // Hand the part written since the last call to the disk now, and wait for
    // the part handed over the time before (dropping it from the cache): a
    // large restore neither floods the page cache nor leaves the whole file
    // to the flush in Commit.
    if (FHandle < 0 || FWritten <= FFlushed)
        return;
    if (FPrevEnd > FPrevStart) {
        ::sync_file_range(FHandle, FPrevStart, FPrevEnd - FPrevStart,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise(FHandle, FPrevStart, FPrevEnd - FPrevStart, POSIX_FADV_DONTNEED);
    }
    ::sync_file_range(FHandle, FFlushed, FWritten - FFlushed, SYNC_FILE_RANGE_WRITE);
    FPrevStart = FFlushed;
    FPrevEnd = FWritten;
    FFlushed = FWritten;
}

// --- TTempFile ------------------------------------------------------------

TTempFile::TTempFile(const QString& Dir, const QString& Name)
{
    const QString folder = SetDirName(Dir.isEmpty() ? GetTempDir() : Dir);
    int fd = -1;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && err == EEXIST; ++attempt) {
        FName = folder + Name;
        if (attempt > 0)
            FName += u'.' + randomSuffix();
        fd = ::open(enc(FName).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        err = fd < 0 ? errno : 0;
    }
    if (fd < 0)
        throw EExtFileStreamError(
            TryFormat(Tr("Cannot create file \"%s\". %s"), { FName, SystemErrorMessage(err) }), err);
    FStream = std::make_unique<TFdStream>(fd, FName);
}

TTempFile::~TTempFile()
{
    FStream.reset();
    ::unlink(enc(FName).constData());
}

// --- TWorkerRunner --------------------------------------------------------

TWorkerRunner::TWorkerRunner()
    : FThread([this] { Loop(); })
{
}

TWorkerRunner::~TWorkerRunner()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    FCond.notify_all();
    FThread.join();
}

char* TWorkerRunner::Buffer(std::size_t Size)
{
    if (Size > FBufferSize) {
        // Not zeroed: every block is read or inflated into before it is used.
        FBuffer.reset(new char[Size]);
        FBufferSize = Size;
    }
    return FBuffer.get();
}

void TWorkerRunner::Run(TWorkerThread* Worker)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FJobs.push_back(Worker);
    }
    FCond.notify_all();
}

void TWorkerRunner::Loop()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FCond.wait(lock, [this] { return FQuit || !FJobs.empty(); });
        if (FJobs.empty())
            return;
        TWorkerThread* job = FJobs.front();
        FJobs.pop_front();
        lock.unlock();
        // Once it has ended the worker may be gone: it is not touched again.
        job->Run();
        lock.lock();
    }
}

// --- TWorkerThread --------------------------------------------------------

TWorkerThread::TWorkerThread(TThreadPriority APriority)
    : FPriority(APriority)
{
}

TWorkerThread::~TWorkerThread()
{
    StopAndWait();
}

void TWorkerThread::Start()
{
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FStarted)
        return;
    FStarted = true;
    if (FRunner) {
        FThreadId = FRunner->FThread.get_id();
        FRunner->Run(this);
        return;
    }
    // The lock is held until the id is known, so IsCurrentThread on the
    // new thread never reads it half-way.
    FThread = std::thread([this] { Run(); });
    FThreadId = FThread.get_id();
}

void TWorkerThread::RunHere()
{
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        if (FStarted)
            return;
        FStarted = true;
        FThreadId = std::this_thread::get_id();
    }
    FInline = true;
    Run();
}

bool TWorkerThread::IsRunning() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FStarted && !FEnded;
}

bool TWorkerThread::Ended() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FEnded;
}

bool TWorkerThread::Wait(int Ms)
{
    std::unique_lock<std::mutex> lock(FStateLock);
    if (!FStarted)
        return true;
    if (Ms < 0)
        FStateCond.wait(lock, [this] { return FEnded; });
    else if (!FStateCond.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FEnded; }))
        return false;
    // The join also waits for the thread's own clean-up (thread-local data).
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
    return true;
}

bool TWorkerThread::IsCurrentThread() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FStarted && std::this_thread::get_id() == FThreadId;
}

void TWorkerThread::SetPaused(bool Value)
{
    // Work on the owner's own thread could never be resumed.
    if (Done() || Value == FPaused || FInline)
        return;
    FPaused = Value;
    if (Value)
        FEvent.ResetEvent();
    else
        FEvent.SetEvent();
}

void TWorkerThread::StopAndWait()
{
    if (IsRunning()) {
        FUserBreak.store(true);
        FEvent.SetEvent();
        {
            std::lock_guard<std::mutex> lock(FStateLock);
            FAbandoned = true;
        }
        FStateCond.notify_all();
    }
    Wait();
}

char* TWorkerThread::BlockBuffer(std::size_t Size)
{
    if (FRunner)
        return FRunner->Buffer(Size);
    if (Size > FOwnBufferSize) {
        FOwnBuffer.reset(new char[Size]);
        FOwnBufferSize = Size;
    }
    return FOwnBuffer.get();
}

void TWorkerThread::Run()
{
    // Only the idle priority means something to the normal scheduler.
    const bool idle = FPriority == tpIdle;
    if (idle) {
        sched_param sp {};
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &sp);
    }
    try {
        Execute();
    } catch (const std::exception& e) {
        try {
            EndWithException(ExceptionMessage(e));
        } catch (...) {
        }
    } catch (...) {
        try {
            EndWithException(QStringLiteral("Unknown exception"));
        } catch (...) {
        }
    }
    if (idle && FRunner) {
        // The runner's next worker starts at the normal priority again.
        sched_param sp {};
        ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &sp);
    }
    SetDone();
    emit Finished();
    // The last touch of the worker: once the owner sees FEnded it may
    // destroy it, so the notification goes out under the lock.
    std::lock_guard<std::mutex> lock(FStateLock);
    FEnded = true;
    FStateCond.notify_all();
}

bool TWorkerThread::ProgressIsDirect() const
{
    return FInline || DirectProgress || !QCoreApplication::instance() || QThread::currentThread() == thread();
}

void TWorkerThread::Post(TStep Step, bool Wait)
{
    std::unique_lock<std::mutex> lock(FStateLock);
    if (FAbandoned)
        return;
    // A count not taken yet is replaced by the newer one of the same phase.
    if (!Step.Call && Step.Count >= 0 && !FSteps.empty()) {
        TStep& last = FSteps.back();
        if (!last.Call && last.Count >= 0 && last.Action == Step.Action
            && last.Handler.target_type() == Step.Handler.target_type()) {
            last.Count = Step.Count;
            last.SpeedLimit = Step.SpeedLimit;
            Step.Handler = nullptr;
        }
    }
    if (Step.Handler || Step.Call)
        FSteps.push_back(std::move(Step));
    const std::uint64_t serial = ++FPosted;
    if (Wait)
        FWaitedFor = serial;
    // An owner that waits otherwise than in WaitForWorker takes the steps
    // in its event loop.
    const bool post = !FOwnerWaiting && !FDeliveryPosted;
    if (post)
        FDeliveryPosted = true;
    lock.unlock();
    if (Wait)
        FStateCond.notify_all();
    if (post)
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    std::lock_guard<std::mutex> guard(FStateLock);
                    FDeliveryPosted = false;
                }
                DeliverProgress();
            },
            Qt::QueuedConnection);
    if (!Wait)
        return;
    lock.lock();
    FStateCond.wait(lock, [&] { return FTaken >= serial || FAbandoned; });
}

void TWorkerThread::DeliverProgress()
{
    std::vector<TStep> steps;
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        steps.swap(FSteps);
        serial = FPosted;
    }
    for (const TStep& step : steps) {
        try {
            if (step.Call)
                step.Call();
            else
                step.Handler(step.Action, step.Count, step.SpeedLimit);
        } catch (...) {
            // a handler's failure must not reach the event loop
        }
    }
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        release = FWaitedFor > FTaken && FWaitedFor <= serial;
        FTaken = serial;
    }
    if (release)
        FStateCond.notify_all();
}

bool TWorkerThread::WaitForOwnerWork(int Ms)
{
    std::unique_lock<std::mutex> lock(FStateLock);
    FStateCond.wait_for(
        lock, std::chrono::milliseconds(Ms), [this] { return FEnded || FWaitedFor > FTaken; });
    return FEnded;
}

void TWorkerThread::Synchronize(const std::function<void()>& Fn)
{
    if (ProgressIsDirect()) {
        Fn();
        return;
    }
    TStep step;
    step.Call = Fn;
    Post(std::move(step), true);
}

void TWorkerThread::PostProgress(
    const TFileProgressEvent& Handler, TFileAction AAction, std::int64_t ACount, bool ASpeedLimit, bool Wait)
{
    if (!Handler)
        return;
    if (ProgressIsDirect()) {
        Handler(AAction, ACount, ASpeedLimit);
        return;
    }
    TStep step;
    step.Handler = Handler;
    step.Action = AAction;
    step.Count = ACount;
    step.SpeedLimit = ASpeedLimit;
    Post(std::move(step), Wait);
}

bool WaitForWorker(TWorkerThread& Worker, const TTimeOutEvent& OnTimeout)
{
    if (!Worker.IsRunning() && !Worker.Ended())
        return Worker.Done();
    if (!QCoreApplication::instance()) {
        while (!Worker.Wait(10))
            if (OnTimeout && OnTimeout())
                return false;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(Worker.FStateLock);
        Worker.FOwnerWaiting = true;
    }
    bool ended = false;
    bool timedOut = false;
    while (!ended) {
        // A short file ends before the first round: the owner's event loop
        // is not entered for it at all.
        ended = Worker.WaitForOwnerWork(10);
        Worker.DeliverProgress();
        if (ended)
            break;
        QCoreApplication::processEvents();
        if (OnTimeout && OnTimeout()) {
            timedOut = !Worker.Ended();
            if (timedOut)
                break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(Worker.FStateLock);
        Worker.FOwnerWaiting = false;
    }
    if (timedOut)
        return false;
    // The work is over; the join waits only for the thread's own clean-up.
    Worker.Wait();
    Worker.DeliverProgress();
    return true;
}

// --- TCopyStreamThread ----------------------------------------------------

TCopyStreamThread::TCopyStreamThread(TStream& ASource, TStream& ADest, std::int64_t ALength, bool ASpeedLimit,
    int ABufSize, TThreadPriority APriority)
    : TWorkerThread(APriority)
    , sSource(ASource)
    , sDest(ADest)
    , FLength(ALength)
    , FSpeedLimit(ASpeedLimit)
    , FBufSize(static_cast<std::size_t>(std::max(1, ABufSize)))
{
}

TCopyStreamThread::~TCopyStreamThread()
{
    StopAndWait();
}

void TCopyStreamThread::Execute()
{
    TerminateWithError(CopyData());
}

void TCopyStreamThread::EndWithException(const QString& Message)
{
    FSysErrMsg = Message;
    TerminateWithError(errRead);
}

int TCopyStreamThread::CopyData()
{
    int result = 0;
    const std::int64_t bufSize = static_cast<std::int64_t>(FBufSize);
    char* buffer = BlockBuffer(FBufSize);
    while (FLength > 0 && result == 0) {
        const std::int64_t n = std::min(FLength, bufSize);
        WaitIfPaused();
        std::int64_t got = 0;
        try {
            got = sSource.Read(buffer, n);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return errRead;
        }
        if (got < n) {
            FSysErrMsg = Tr("Unexpected end of file");
            result = errRead;
        }
        if (got > 0) {
            FTotal += got;
            PostProgress(OnProgress, acCopy, FTotal, FSpeedLimit, false);
            try {
                sDest.WriteBuffer(buffer, got);
            } catch (const std::exception& e) {
                FSysErrMsg = ExceptionMessage(e);
                return IsDiskFullError(excErrno(e)) ? errDiskFull : errWrite;
            }
        }
        FLength -= got;
    }
    return result;
}

void TCopyStreamThread::TerminateWithError(int AError)
{
    WaitIfPaused();
    if (AError != 0)
        FError = AError | eaCopy;
    SetDone();
}

// --- TCopyThread ----------------------------------------------------------

TCopyThread::TCopyThread(
    const QString& ASourceName, const QString& ADestName, int ABufSize, TThreadPriority APriority)
    : TWorkerThread(APriority)
    , SourceName(ASourceName)
    , DestName(ADestName)
    , SourceNameXL(ExtendedPath(ASourceName))
    , DestNameXL(ExtendedPath(ADestName))
    , FBufSize(static_cast<std::uint32_t>(std::max(1, ABufSize)))
{
}

TCopyThread::~TCopyThread()
{
    StopAndWait();
    if (FCrypting) {
        FCrypting->OnProgress = nullptr;
        FCrypting->SetEvent(nullptr);
    }
    ReleaseStreams();
}

void TCopyThread::SetCrypting(TEncryption* AEncryption)
{
    FCrypting = AEncryption;
    if (FCrypting)
        FCrypting->SetEvent(&FEvent);
}

void TCopyThread::SetOnProgress(const TFileProgressEvent& Value)
{
    FOnProgress = Value;
    if (FCrypting) {
        if (Value)
            FCrypting->OnProgress = [this](TFileAction AAction, std::int64_t ACount, bool ASpeedLimit) {
                DoProgress(AAction, ACount, ASpeedLimit);
            };
        else
            FCrypting->OnProgress = nullptr;
    }
}

void TCopyThread::SetTempDir(const QString& Value)
{
    fTmpDir = !Value.isEmpty() && DirectoryExistsXL(Value) ? SetDirName(Value) : QString();
}

QString TCopyThread::TempDir() const
{
    // The private temporary folder is looked up only when a step needs it.
    return fTmpDir.isEmpty() ? GetTempDir() : fTmpDir;
}

void TCopyThread::SetNoWriteCache(bool Value)
{
    FWriteMode = Value ? 0x88000000u : 0x08000000u;
}

void TCopyThread::CancelThread()
{
    FUserBreak.store(true);
    // A paused worker that is cancelled must be able to end.
    FEvent.SetEvent();
}

void TCopyThread::Execute()
{
    TerminateWithError((ShellCopy & scmCopy) ? CopyWithShell() : CopyFile());
}

void TCopyThread::EndWithException(const QString& Message)
{
    ReleaseStreams();
    FSysErrMsg = Message;
    TerminateWithError(ekError | errRead);
}

void TCopyThread::TerminateWithError(int AError)
{
    WaitIfPaused();
    FlushProgress();
    if (FCompress && UTotal > 0)
        FRatio = static_cast<int>((CTotal * 1000 + UTotal / 2) / UTotal);
    if (FSysError != 0)
        FSysErrMsg = FormatSystemError(static_cast<int>(FSysError));
    if (AError != 0)
        FError = FErrFlag | AError;
    SetDone();
}

void TCopyThread::DeliverProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit, bool Wait)
{
    PostProgress(FOnProgress, AAction, ACount, ASpeedLimit, Wait);
}

void TCopyThread::FlushProgress()
{
    if (!FPending)
        return;
    FPending = false;
    DeliverProgress(FAction, FCount, FEnableSpLimit, false);
}

void TCopyThread::DoProgress(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit)
{
    if (!FOnProgress)
        return;
    bool wait = false;
    if (ACount < 0) {
        FPhase = AAction;
        FPhaseTotal = -ACount;
        FPhaseFirst = true;
    } else if (FPhaseFirst) {
        FPhaseFirst = false;
        wait = ACount < FPhaseTotal;
    }
    // The last count of a phase goes out before anything that follows it,
    // a new total of the same action too.
    if (FPending && (FAction != AAction || ACount < 0))
        FlushProgress();
    // Counts go out by time, not per block; the first of a phase at once
    // (it may wait for the owner, so a pause given there holds).
    const std::int64_t now = nowMs();
    if (ACount >= 0 && !wait && FLastReport >= 0 && now - FLastReport < kProgressInterval) {
        FPending = true;
        FAction = AAction;
        FCount = ACount;
        FEnableSpLimit = ASpeedLimit;
        return;
    }
    FPending = false;
    FAction = AAction;
    // After a total the first count goes out at once.
    FLastReport = ACount >= 0 ? now : -1;
    DeliverProgress(AAction, ACount, ASpeedLimit, wait);
}

bool TCopyThread::CheckSysError(std::uint32_t Code)
{
    if (Code == 0)
        return false;
    if (((Code >> 16) & 0x7FF) == 0)
        FSysError = 0x70000 | (Code & 0xFFFF);
    else
        FSysError = Code;
    return true;
}

int TCopyThread::WriteErrorCode(const std::exception& E)
{
    FSysErrMsg = ExceptionMessage(E);
    return IsDiskFullError(excErrno(E)) ? (ekError | errDiskFull) : (ekError | errWrite);
}

void TCopyThread::ReleaseStreams()
{
    // The destination file of a failed step is discarded here; a finished
    // one was committed before.
    sSource = nullptr;
    sDest = nullptr;
    FDestFile = nullptr;
    try {
        FOwnedSource.reset();
    } catch (...) {
    }
    try {
        FOwnedDest.reset();
    } catch (...) {
    }
}

int TCopyThread::OpenSource()
{
    SourceFileData.Reset();
    SourceFileData.FileName = lastComponent(SourceName);
    FSourceXattrs.clear();
    FSourceLooked = false;
    // Opened once and looked at through the descriptor alone. O_NONBLOCK:
    // a FIFO is refused, never waited for. In its folder, a link is not
    // followed: one put in the file's place since it was looked at would
    // lead the copy anywhere its maker chose; nor is another file read
    // than the one the caller saw there.
    const QByteArray path = enc(FSourceFolder ? SourceFileData.FileName : SourceNameXL);
    const auto openFailed = [this](int Err) {
        FSysErrMsg = TryFormat(Tr("Cannot open file \"%s\". %s"),
            { SourceName, FSourceFolder ? SourceFileReason(Err) : SystemErrorMessage(Err) });
    };
    int fd = -1;
    int err = ENOENT;
    struct statx sx { };
    // The folder's door looks at what it opened; a path is looked at below.
    bool looked = false;
    if (!path.isEmpty() && FSourceFolder) {
        err = SafeTree::OpenFileIn(*FSourceFolder, path, fd, FHasSourceSeen ? &FSourceSeen : nullptr, &sx);
        looked = err == 0;
    } else if (!path.isEmpty()) {
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        err = fd < 0 ? errno : 0;
    }
    if (err == EISDIR || (err == EINVAL && FSourceFolder)) {
        FSysErrMsg = TryFormat(Tr("Cannot open file \"%s\". %s"), { SourceName, Tr("Not a regular file") });
        return ekError | errNotRegular;
    }
    if (err != 0) {
        if (err == ENOENT || err == ENOTDIR)
            return ekError | errNotFound;
        openFailed(err);
        return ekError | errOpen;
    }
    auto stream = std::make_unique<TFdStream>(fd, SourceName);
    if (!looked
        && ::statx(fd, "", AT_EMPTY_PATH,
               STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_BLOCKS | STATX_ATIME
                   | STATX_MTIME | STATX_BTIME,
               &sx)
            != 0) {
        openFailed(errno);
        return ekError | errOpen;
    }
    if (!S_ISREG(sx.stx_mode)) {
        FSysErrMsg = TryFormat(Tr("Cannot open file \"%s\". %s"), { SourceName, Tr("Not a regular file") });
        return ekError | errNotRegular;
    }
    FSourceMode = sx.stx_mode;
    FSourceOwner = sx.stx_uid;
    FSourceGroup = sx.stx_gid;
    FSourceDev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    FSourceBlocks = static_cast<std::int64_t>(sx.stx_blocks);
    FSourceLooked = (sx.stx_mask & STATX_BLOCKS) != 0;
    const auto fileTime
        = [](const struct statx_timestamp& t) { return FileSearch::UnixToFileTime(t.tv_sec, t.tv_nsec); };
    SourceFileData.FileSize = static_cast<std::int64_t>(sx.stx_size);
    SourceFileData.TimeStamps.Valid = true;
    SourceFileData.TimeStamps.CreationTime
        = (sx.stx_mask & STATX_BTIME) ? fileTime(sx.stx_btime) : fileTime(sx.stx_mtime);
    SourceFileData.TimeStamps.LastAccessTime = fileTime(sx.stx_atime);
    SourceFileData.TimeStamps.LastWriteTime = fileTime(sx.stx_mtime);
    SourceFileData.TimeStamps.LastAccessNs = static_cast<int>(sx.stx_atime.tv_nsec % 100);
    SourceFileData.TimeStamps.LastWriteNs = static_cast<int>(sx.stx_mtime.tv_nsec % 100);
    // One look at the names of the extended attributes; most files have none.
    ExtAttrs::ListFd(fd, FSourceXattrs);
    SourceFileData.FileAttr = FileAttributes::GetFd(
        fd, FSourceMode, FSourceXattrs.contains(QByteArray(FileAttributes::AttrXattrName())));
    if (SourceFileData.FileSize >= kSequentialHint)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    sSource = stream.get();
    FOwnedSource = std::move(stream);
    return 0;
}

int TCopyThread::CreateDest()
{
    if (DestName.isEmpty())
        return ekError | errCreate;
    try {
        // A file without a name is made with its final permissions where
        // nothing else changes them before the commit (no attributes to
        // copy, among them an access list).
        const bool exact = UnnamedDest && FSourceXattrs.isEmpty();
        const unsigned flags = (UnnamedDest ? SafeFile::sfUnnamed | (exact ? SafeFile::sfExactMode : 0u) : 0u)
            | (Overwrite && TargetExists ? SafeFile::sfReplaceExisting : 0u);
        const auto attr = static_cast<std::uint16_t>(SourceFileData.FileAttr & 0xFFFF);
        const mode_t mode = exact ? FinalMode(CopyPermissions, &attr) : 0666;
        auto d = FDestFolder
            ? std::make_unique<TWriteFileStream>(
                FDestFolder, lastComponent(DestName), Overwrite, FWriteMode, flags, mode)
            : std::make_unique<TWriteFileStream>(DestNameXL, Overwrite, FWriteMode, 0, flags, mode);
        if (FHasSeen)
            d->ReplaceOnly(FSeen);
        if (FCommitBatch && !CopyStorage)
            d->SetBatch(FCommitBatch, std::move(FCommitDone));
        FDestFile = d.get();
        sDest = d.get();
        FOwnedDest = std::move(d);
    } catch (const EWriteFileStreamError& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | DestErrorIndex(e.ErrorCode(), errCreate);
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errCreate;
    }
    return 0;
}

int TCopyThread::OpenFiles()
{
    if (FRecordSource)
        return OpenStreamFiles();
    int r = OpenSource();
    if (r == 0 && DestName.isEmpty())
        r = ekError | errCreate;
    if (r == 0)
        // An existing read-only target is replaced by the rename at the end,
        // so nothing of it changes before the new data are complete.
        r = CreateDest();
    return r;
}

int TCopyThread::CopyBlocks(TStream& Source, TStream* Dest, std::int64_t Length, bool SpeedLimit)
{
    int result = 0;
    const std::int64_t bufSize = FBufSize;
    do {
        WaitIfPaused();
        const std::int64_t n = std::min(Length, bufSize);
        std::int64_t got = 0;
        try {
            got = Source.Read(Buf(), n);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errRead;
        }
        if (got < n) {
            FSysErrMsg = Tr("Unexpected end of file");
            return ekError | errRead;
        }
        UTotal += got;
        if (!FQuietCounts)
            DoProgress(Dest ? acCopy : acPrepare, UTotal, SpeedLimit);
        FCrc = UpdateCrc(FCrc, Buf(), got);
        if (Dest && got > 0) {
            try {
                Dest->WriteBuffer(Buf(), got);
            } catch (const std::exception& e) {
                return WriteErrorCode(e);
            }
        }
        if (FUserBreak.load())
            result = errUserBreak;
        Length -= got;
    } while (Length > 0 && result == 0);
    CTotal = UTotal;
    return result;
}

int TCopyThread::CopyFileData(std::int64_t Length)
{
    const int in = static_cast<THandleStream*>(sSource)->Handle();
    const int out = FDestFile->Handle();
    const std::int64_t bufSize = FBufSize;
    // The kernel's limit of one call (MAX_RW_COUNT).
    const std::int64_t kernelStep = std::clamp<std::int64_t>(KernelCopyStep, 1, 0x7FFFF000);
    // Steps start at the pace these devices showed last and follow the
    // time each takes: smaller on a slow medium, up to kernelStep on a fast
    // one. A file that one smallest step moves needs no pace.
    struct stat inStat { };
    const bool looked = FSourceLooked || ::fstat(in, &inStat) == 0;
    if (FSourceLooked) {
        inStat.st_dev = FSourceDev;
        inStat.st_size = SourceFileData.FileSize;
        inStat.st_blocks = static_cast<blkcnt_t>(FSourceBlocks);
        inStat.st_mode = FSourceMode;
    }
    const std::int64_t minStep = std::min(kMinStep, kernelStep);
    struct stat outStat { };
    const bool paced = looked && Length > minStep && ::fstat(out, &outStat) == 0;
    const std::pair<dev_t, dev_t> devices { inStat.st_dev, outStat.st_dev };
    TPace pace = paced ? knownPace(devices) : TPace();
    std::int64_t step = std::clamp(pace.Step, minStep, kernelStep);
    // A slow source is read no further ahead than each step asks: what the
    // kernel reads ahead is waited for by a stop too.
    bool readAhead = true;
    const auto slowSource = [&] {
        if (readAhead)
            ::posix_fadvise(in, 0, 0, POSIX_FADV_RANDOM);
        readAhead = false;
    };
    if (pace.Slow)
        slowSource();
    std::int64_t movedBytes = 0;
    std::int64_t movedNs = 0;
    // In the kernel (no copy through this process, reflinks where the file
    // system shares blocks), as much as it takes at once; block by block
    // through the buffer where it cannot, and to tell a failed read from a
    // failed write.
    bool inKernel = true;
    // The holes of a sparse source stay holes: only its data runs are
    // copied (the kernel's copy would write them as zeros on most file
    // systems). A file whose blocks cover its size has none to look for.
    bool sparse = looked && S_ISREG(inStat.st_mode) && inStat.st_blocks * 512 < inStat.st_size;
    off_t pos = sparse ? ::lseek(in, 0, SEEK_CUR) : 0;
    off_t dataEnd = pos; // the end of the data run at pos
    bool endsInHole = false;
    int result = 0;
    while (Length > 0 && result == 0) {
        WaitIfPaused();
        if (sparse && pos >= dataEnd) {
            off_t data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                // No data after pos: a hole to the end, unless the file has
                // become shorter.
                struct stat now { };
                if (::fstat(in, &now) != 0 || now.st_size < pos + Length) {
                    FSysErrMsg = Tr("Unexpected end of file");
                    return ekError | errRead;
                }
                data = pos + Length;
            }
            const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
            if (data < 0 || (hole < 0 && data < pos + Length) || ::lseek(in, pos, SEEK_SET) != pos) {
                // No way to tell holes here: copy everything.
                sparse = false;
                ::lseek(in, pos, SEEK_SET);
                continue;
            }
            const std::int64_t skip = std::min<std::int64_t>(data - pos, Length);
            if (skip > 0) {
                if (::lseek(in, skip, SEEK_CUR) < 0 || ::lseek(out, skip, SEEK_CUR) < 0) {
                    FSysErrMsg = FormatSystemError(errno);
                    return ekError | errWrite;
                }
                pos += skip;
                Length -= skip;
                UTotal += skip;
                FDestFile->Written(skip);
                endsInHole = Length == 0;
                continue;
            }
            dataEnd = hole < 0 ? pos + Length : hole;
        }
        endsInHole = false;
        std::int64_t got = 0;
        const auto started = std::chrono::steady_clock::now();
        if (inKernel) {
            std::int64_t n = std::min(Length, step);
            if (sparse)
                n = std::min<std::int64_t>(n, dataEnd - pos);
            got = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(n), 0);
            if (const auto* hook = copyStepHook.load(); hook && got > 0)
                (*hook)(got);
            if (got < 0) {
                const int err = errno;
                if (err == EINTR)
                    continue;
                if (IsDiskFullError(err)) {
                    FSysErrMsg = FormatSystemError(err);
                    return ekError | errDiskFull;
                }
                inKernel = false;
                continue;
            }
        } else {
            std::int64_t n = std::min({ Length, bufSize, step });
            if (sparse)
                n = std::min<std::int64_t>(n, dataEnd - pos);
            if (const auto* hook = copyStepHook.load())
                (*hook)(n);
            std::size_t read = 0;
            if (const int err = ReadAll(in, Buf(), static_cast<std::size_t>(n), read)) {
                FSysErrMsg = FormatSystemError(err);
                return ekError | errRead;
            }
            if (read > 0) {
                if (const int err = SafeFile::WriteAll(out, Buf(), read)) {
                    FSysErrMsg = FormatSystemError(err);
                    return ekError | (IsDiskFullError(err) ? errDiskFull : errWrite);
                }
            }
            got = static_cast<std::int64_t>(read);
        }
        if (got == 0) {
            // The file is shorter than it was when it was opened.
            FSysErrMsg = Tr("Unexpected end of file");
            return ekError | errRead;
        }
        // The next step moves what the copy's pace so far moves in
        // kStepTargetNs (an average: steps the kernel had read ahead take no
        // time, the others wait for the medium). Until that pace shows, steps
        // grow quickly on a medium not known to be slow.
        movedBytes += got;
        movedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - started)
                       .count();
        const TPace before { step, pace.Slow };
        if (movedNs > kStepTargetNs / 4) {
            const double rate = double(movedBytes) * 1e9 / double(movedNs);
            step = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(rate * 1e-9 * kStepTargetNs), minStep, kernelStep);
            pace.Slow = rate < kSlowRate;
        } else if (!pace.Slow && got >= step) {
            step = std::min(step * 4, kernelStep);
        }
        if (pace.Slow)
            slowSource();
        pace.Step = step;
        if (paced && (step != before.Step || pace.Slow != before.Slow))
            notePace(devices, pace);
        UTotal += got;
        pos += got;
        FDestFile->Written(got);
        DoProgress(acCopy, UTotal, true);
        if (FUserBreak.load())
            result = errUserBreak;
        Length -= got;
    }
    // A hole at the end is the file's size without any data.
    if (result == 0 && endsInHole && ::ftruncate(out, ::lseek(out, 0, SEEK_CUR)) != 0) {
        FSysErrMsg = FormatSystemError(errno);
        return ekError | (IsDiskFullError(errno) ? errDiskFull : errWrite);
    }
    CTotal = UTotal;
    return result;
}

int TCopyThread::CompareStreams(TStream& S1, TStream& S2, bool SpeedLimit)
{
    std::vector<char> second(FBufSize);
    std::int64_t size = 0;
    try {
        size = S1.Size();
        DoProgress(acVerify, -size, false);
        if (S2.Size() != size)
            return ekError | errSizeMismatch;
        S1.SetPosition(0);
        S2.SetPosition(0);
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    std::int64_t done = 0;
    int result = 0;
    do {
        WaitIfPaused();
        const std::int64_t n = std::min<std::int64_t>(size, FBufSize);
        try {
            if (S1.Read(Buf(), n) != n) {
                FSysErrMsg = Tr("Unexpected end of file");
                return ekError | errRead;
            }
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errRead;
        }
        done += n;
        DoProgress(acVerify, done, SpeedLimit);
        try {
            if (S2.Read(second.data(), n) != n) {
                FSysErrMsg = Tr("Unexpected end of file");
                return ekError2 | errRead;
            }
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError2 | errRead;
        }
        if (FUserBreak.load())
            result = errUserBreak;
        size -= n;
        if (result == 0 && std::memcmp(Buf(), second.data(), static_cast<size_t>(n)) != 0)
            result = ekError | errContent;
    } while (size > 0 && result == 0);
    return result;
}

int TCopyThread::InflateData(TStream& Source, TStream* Dest, std::int64_t ALength, bool SpeedLimit)
{
    // No compressed bytes: nothing to inflate (a length of 0 would let the
    // inflater read to the end of the source).
    FInflateEnded = false;
    if (ALength <= 0)
        return 0;
    std::unique_ptr<TZDecompressionStream> z;
    try {
        z = std::make_unique<TZDecompressionStream>(Source, ALength, -15);
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    std::int64_t done = 0;
    const std::int64_t bufSize = FBufSize;
    for (;;) {
        WaitIfPaused();
        std::int64_t n = 0;
        try {
            n = z->Read(Buf(), bufSize);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errRead;
        }
        FCrc = UpdateCrc(FCrc, Buf(), n);
        done += n;
        if (!FQuietCounts)
            DoProgress(acUnCompress, done, SpeedLimit);
        if (Dest && n > 0) {
            try {
                Dest->WriteBuffer(Buf(), n);
            } catch (const std::exception& e) {
                return WriteErrorCode(e);
            }
        }
        UTotal += n;
        if (FUserBreak.load())
            return errUserBreak;
        if (n < bufSize || (FMaxOutput >= 0 && UTotal > FMaxOutput))
            break;
    }
    FInflateEnded = z->Ended();
    return 0;
}

int TCopyThread::InflateGzipData(TStream& Source, TStream* Dest, bool SpeedLimit)
{
    std::int64_t length = 0;
    try {
        length = Source.Size() - Source.Position() - 8;
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    return InflateData(Source, Dest, length, SpeedLimit);
}

int TCopyThread::CopyKeptAttributes(int Fd, bool AltStreams, bool Acl, int& Warning)
{
    // A plain copy keeps the user.* attributes and the access list; a
    // destination whose file system keeps none gets the permissions alone,
    // as with cp.
    const auto* file = dynamic_cast<THandleStream*>(FOwnedSource.get());
    const int source = file ? file->Handle() : -1;
    if (source < 0)
        return 0;
    const bool plain = FPlainCopy;
    const QByteArray acl("system.posix_acl_access");
    for (const QByteArray& name : std::as_const(FSourceXattrs)) {
        const bool stream = name.startsWith("user.") && name != FileAttributes::AttrXattrName();
        const bool isAcl = name == acl;
        if (!((stream && (plain || AltStreams)) || (isAcl && (plain || Acl))))
            continue;
        const int err = ExtAttrs::CopyFd(source, Fd, name);
        if (err == 0 || err == ENODATA || (err == ENOTSUP && (plain || stream)) || (plain && err == EPERM))
            continue;
        if (Warning == 0) {
            CheckSysError(static_cast<std::uint32_t>(err));
            Warning = ekWarning | (isAcl ? errPermissions : errAltStreams);
        }
    }
    return 0;
}

mode_t TCopyThread::FinalMode(bool Acl, const std::uint16_t* Attr, bool OwnerKept) const
{
    // A copy keeps the permissions of what it copies, and so does a file of
    // a backup unpacked or decrypted (KeptMode); anything else gets 0666
    // less the umask.
    const bool kept = FPlainCopy || Acl || (RestoresBackup && S_ISREG(FSourceMode));
    mode_t mode = kept ? CopiedMode(FSourceMode, FSourceOwner, OwnerKept) : 0666 & ~SafeFile::ProcessUmask();
    if (Attr && CopyAttr) {
        std::uint32_t attr = *Attr;
        if (ResetArchiveBit)
            attr &= ~FileAttributes::faArchive;
        mode = FileAttributes::ModeFor(mode, attr);
    }
    return mode;
}

int TCopyThread::CommitDest(
    const TFileTimestamps* TimeStamps, const std::uint16_t* Attr, bool AltStreams, bool Acl, int& Warning)
{
    Warning = 0;
    if (!FDestFile)
        return 0;
    // Attributes, mode and times go on the descriptor of the new file before
    // it takes the target's name: nothing is set through a name that may
    // have changed meanwhile, and the file appears complete. The mode comes
    // last, as a read-only file takes no attributes.
    const int fd = FDestFile->Handle();
    // The owner first: a change of owner takes set-id bits away.
    const bool ownerKept = RestoresBackup && S_ISREG(FSourceMode) && GivesOwners()
        && GiveOwner(fd, FSourceOwner, FSourceGroup);
    CopyKeptAttributes(fd, AltStreams, Acl, Warning);
    const mode_t mode = FinalMode(Acl, Attr, ownerKept);
    int rc = 0;
    if (Attr && CopyAttr) {
        std::uint32_t attr = *Attr;
        if (ResetArchiveBit)
            attr &= ~FileAttributes::faArchive;
        // The new file has no stored bits yet.
        rc = FileAttributes::SetStoredFd(fd, attr, 0);
    }
    const int modeRc = FDestFile->ApplyMode(mode);
    if (rc == 0)
        rc = modeRc;
    if (rc != 0 && Warning == 0) {
        CheckSysError(static_cast<std::uint32_t>(rc));
        Warning = ekWarning | errSetAttr;
    }
    if (TimeStamps && CopyTimeStamp) {
        // Read back only where the medium may drop a time, looked at once
        // per folder.
        rc = FDestFolder
            ? SetFileTimestampsFd(fd, *TimeStamps, CheckTime, CopyCreationTime, TimeKeepingOf(FDestFolder))
            : SetFileTimestampsFd(fd, *TimeStamps, CheckTime, CopyCreationTime);
        // A time not set outweighs attributes not set: the file is not the
        // one backed up (a FAT stick takes no attributes of any file).
        if (rc != 0) {
            CheckSysError(static_cast<std::uint32_t>(rc));
            Warning = ekWarning | errSetTime;
        }
    }
    if (FBeforeCommit)
        FBeforeCommit(fd);
    FBytesWritten = FDestFile->BytesWritten();
    rc = FDestFile->Commit();
    FBatched = rc == 0 && FDestFile->Batched();
    if (rc == 0)
        return 0;
    Warning = 0;
    FSysError = 0;
    FBytesWritten = 0;
    FSysErrMsg = FormatSystemError(rc);
    return ekError | CommitErrorIndex(rc);
}

int TCopyThread::CommitDest()
{
    int warning = 0;
    return CommitDest(nullptr, nullptr, false, false, warning);
}

int TCopyThread::FinishCopy(bool CopyStorage, bool CopyAltStreams, bool CopyAcl,
    const TFileTimestamps& TimeStamps, std::uint16_t Attr)
{
    // The streams and the access list go with the attributes, on the
    // descriptor before the commit.
    int warning = 0;
    int result = CommitDest(&TimeStamps, &Attr, CopyAltStreams, CopyAcl, warning);
    ReleaseStreams();
    if (result != 0)
        return result;
    // From here on the file itself is complete: failures are warnings.
    result = warning;
    if (result == 0 && CopyStorage)
        result = CopySummaryProperties();
    return result;
}

int TCopyThread::FinishFileCopy(bool CopyStorage, bool CopyAltStreams, bool CopyAcl)
{
    return FinishCopy(CopyStorage, CopyAltStreams, CopyAcl, SourceFileData.TimeStamps,
        static_cast<std::uint16_t>(SourceFileData.FileAttr & 0xFFFF));
}

int TCopyThread::CopySummaryProperties()
{
    TFileSummary summary;
    int hr = ReadFileSummary(SourceName, summary);
    if (hr == 0)
        hr = WriteFileSummary(DestName, summary);
    if (hr != 0) {
        CheckSysError(static_cast<std::uint32_t>(hr));
        return ekWarning | errSummary;
    }
    return 0;
}

int TCopyThread::CopyFile()
{
    // A device's stream has no mode or attributes to keep.
    FPlainCopy = !FIStreamSource;
    int r = OpenFiles();
    if (r == 0) {
        DoProgress(acCopy, -SourceFileData.FileSize, false);
        // Nothing reads a checksum of a plain copy.
        r = FIStreamSource ? CopyBlocks(*sSource, sDest, SourceFileData.FileSize, true)
                           : CopyFileData(SourceFileData.FileSize);
    }
    if (r == 0)
        return FinishFileCopy(CopyStorage, CopyAltStreams, CopyPermissions);
    ReleaseStreams();
    return r;
}

int TCopyThread::CopyWithShell()
{
    if (!GetFileData(SourceNameXL, SourceFileData))
        return ekError | errNotFound;
    if (DestName.isEmpty())
        return ekError | errCreate;
    DoProgress(acCopy, -1, false);
    // The shell's copy becomes the engine's own safe copy on Linux.
    const int hr = FileOperationCopy(nullptr, SourceNameXL, DestNameXL, (ShellCopy & scmQuiet) != 0);
    if (hr != 0) {
        CheckSysError(static_cast<std::uint32_t>(hr));
        return ekError | errWrite;
    }
    if (FVerify) {
        UTotal = 0;
        FCrc = 0;
        try {
            TExtFileStream src(SourceNameXL, fmOpenRead | fmShareDenyNone);
            DoProgress(acVerify, -src.Size(), false);
            const std::int64_t bufSize = FBufSize;
            std::int64_t n = 0;
            do {
                WaitIfPaused();
                n = src.Read(Buf(), bufSize);
                UTotal += n;
                DoProgress(acVerify, UTotal, true);
                FCrc = UpdateCrc(FCrc, Buf(), n);
                if (FUserBreak.load())
                    return errUserBreak;
            } while (n == bufSize);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errVerify;
        }
    }
    if (CopyTimeStamp && CopyCreationTime) {
        const int rc = SetFileTimestamps(DestNameXL, SourceFileData.TimeStamps, CheckTime, true, true);
        if (rc != 0) {
            CheckSysError(static_cast<std::uint32_t>(rc));
            return ekWarning | errSetTime;
        }
    }
    return 0;
}

int TCopyThread::ReadEncryptionHeader(TStream& Stream, TEncHeader& Header)
{
    std::uint8_t keyMode = 0;
    if (!ReadEncHeader(Stream, keyMode, Header))
        return errRead;
    if (FCrypting && keyMode >= 1 && keyMode <= 3)
        FCrypting->SetKeyMode(keyMode);
    return 0;
}

int TCopyThread::DecryptData(TStream& Source, TStream& Dest, std::int64_t Length, bool SpeedLimit)
{
    TWriteWatch watch(Dest);
    const TOpResult r = FCrypting->DecryptStreamEx(
        Source, &watch, Length, SpeedLimit, [this] { return FUserBreak.load(); });
    if (r == orUserBreak)
        return errUserBreak;
    if (r == orOk)
        return 0;
    if (watch.FErrno != 0) {
        FSysErrMsg = watch.FMessage;
        return IsDiskFullError(watch.FErrno) ? (ekError | errDiskFull) : (ekError | errWrite);
    }
    return ekError | errDecrypt;
}

int TCopyThread::DecryptFile()
{
    int r = OpenFiles();
    TEncHeader header;
    if (r == 0) {
        DoProgress(acDecrypt, -SourceFileData.FileSize, true);
        r = ReadEncryptionHeader(*sSource, header);
    }
    if (r == 0) {
        std::int64_t length = 0;
        try {
            length = sSource->Size() - sSource->Position();
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            r = ekError | errRead;
        }
        if (r == 0)
            r = DecryptData(*sSource, *sDest, length, true);
    }
    if (r != 0) {
        ReleaseStreams();
        return r;
    }
    TFileTimestamps ts = SourceFileData.TimeStamps;
    // The stored time is the file's time to the second: the nanoseconds of
    // the encrypted file are no part of it.
    if (header.Time != 0) {
        ts.LastWriteTime = UnixTimeToFileTime(header.Time);
        ts.LastWriteNs = 0;
    }
    const std::uint16_t attr
        = header.Attr != 0xFFFF ? header.Attr : static_cast<std::uint16_t>(SourceFileData.FileAttr & 0xFFFF);
    return FinishCopy(false, CopyAltStreams, CopyPermissions, ts, attr);
}

int TCopyThread::DecryptInto(TStream& Source, std::int64_t CSize, const std::function<int(TStream&)>& Then)
{
    if (CSize < FCrypting->GetHeaderSize() + FCrypting->GetTrailerSize())
        return ekError | errDecrypt;
    // The plain data go from the decryption straight on (no copy of them in
    // a temporary file); the decryption reports the progress.
    TDecryptStream plain(*FCrypting, Source, CSize, true);
    if (!plain.Start())
        return ekError | errDecrypt;
    const bool quiet = FQuietCounts;
    FQuietCounts = true;
    int r = Then(plain);
    FQuietCounts = quiet;
    if (r == errUserBreak)
        return r;
    // A write that failed is the answer; the rest of the data need no check.
    const int index = r & 0xFF;
    if (r != 0 && (index == errWrite || index == errDiskFull))
        return r;
    // The password passed its check when the stream started: data the
    // authentication code does not confirm are damaged (also when inflating
    // them failed first), which no other password mends.
    const TOpResult a = plain.Finish([this] { return FUserBreak.load(); });
    if (a == orUserBreak)
        return errUserBreak;
    if (a != orOk) {
        FSysErrMsg = Tr("the data do not pass their authentication code");
        return ekError | errCorrupt;
    }
    return r;
}

int TCopyThread::ExtractZipData(TStream& Source, TStream* Dest, const TZipFileInfo& Info, bool SpeedLimit)
{
    FCrc = 0;
    UTotal = 0;
    // Sizes of 2^63 and more (zip64 fields read as signed numbers) belong to
    // no real entry.
    if (Info.CSize < 0 || Info.USize < 0)
        return ekError | errHeader;
    // Data that inflate to more than the entry declares are damaged: stop
    // there instead of holding or writing all of them.
    FMaxOutput = Info.USize;
    if (Info.Flag & 0x0001) {
        // Only the AES encryption of method 99 is read; the old zip
        // encryption and the strong encryption are refused, not asked for a
        // password again and again.
        if (Info.Method != 99 || (Info.Flag & 0x0040))
            return ekError | errCryptMethod;
        if (Info.EncMethod != 0 && Info.EncMethod != 8)
            return ekError | errFormat;
        if (!FCrypting)
            return ekError | errDecrypt;
        FCrypting->SetKeyMode(Info.KeyMode);
        DoProgress(acDecrypt, -Info.CSize, false);
        const int r = DecryptInto(Source, Info.CSize, [&](TStream& plain) {
            const std::int64_t size = plain.Size();
            DoProgress(acUnCompress, -Info.CSize, false);
            return Info.EncMethod == 0 ? CopyBlocks(plain, Dest, size, false)
                                       : InflateData(plain, Dest, size, false);
        });
        if (r == 0 && UTotal != Info.USize)
            return ekError | errRead;
        return r;
    }
    if (Info.Method != 0 && Info.Method != 8)
        return ekError | errFormat;
    DoProgress(acUnCompress, -Info.USize, false);
    int r = Info.Method == 8 ? InflateData(Source, Dest, Info.CSize, SpeedLimit)
                             : CopyBlocks(Source, Dest, Info.CSize, SpeedLimit);
    if (r == 0 && (FCrc != Info.Crc || UTotal != Info.USize)) {
        FSysErrMsg = Tr("CRC error");
        r = ekError | errRead;
    }
    return r;
}

int TCopyThread::UnzipEntry(TStream& Source, TStream* Dest, std::uint32_t& UnixTime)
{
    TZipFileInfo info;
    std::int64_t start = 0;
    try {
        start = Source.Position();
    } catch (const std::exception&) {
        return errHeader;
    }
    if (!ReadZipLocalHeader(Source, info))
        return errHeader;
    // Sizes and CRC behind the data: the central directory knows them.
    if ((info.Flag & 0x0008) && !ZipCentralInfo(Source, start, info))
        return errHeader;
    UnixTime = static_cast<std::uint32_t>(DosTimeToUnixTime(info.TimeStamp));
    return ExtractZipData(Source, Dest, info, true);
}

int TCopyThread::UnzipEntry(TStream& Source, TStream* Dest)
{
    std::uint32_t time = 0;
    return UnzipEntry(Source, Dest, time);
}

// --- TCopyThread from a record ----------------------------------------------

namespace {

constexpr std::uint32_t kDefaultStreamBlock = 0x40000;
// A device may name any read size, and one buffer of it is allocated.
constexpr std::uint32_t kMaxStreamBlock = 0x1000000;

int streamBlockSize(std::uint32_t Size)
{
    return static_cast<int>(Size == 0 ? kDefaultStreamBlock : std::min(Size, kMaxStreamBlock));
}

// The stream of a record. Read failures carry the engine's text of the
// system error, as the workers report them.
class TSourceReader : public TStream {
public:
    explicit TSourceReader(std::shared_ptr<TStream> Source)
        : FSource(std::move(Source))
    {
    }
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        try {
            return FSource->Read(Buffer, Count);
        } catch (const EStreamError& e) {
            if (e.ErrorCode == 0)
                throw;
            throw EStreamReadError(FormatSystemError(e.ErrorCode), e.ErrorCode);
        }
    }
    std::int64_t Write(const void*, std::int64_t) override
    {
        throw EStreamWriteError(FormatSystemError(EBADF), EBADF);
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        return FSource->Seek(Offset, Origin);
    }

private:
    std::shared_ptr<TStream> FSource;
};

} // namespace

TCopyThread::TCopyThread(const TFileData& ASource, const QString& ADestName, TThreadPriority APriority)
    : TCopyThread(ASource.FullPath, ADestName, streamBlockSize(ASource.StreamData.BufferSize), APriority)
{
    FRecordSource = true;
    FIStreamSource = ASource.StreamData.FileStream != nullptr;
    iSource = ASource.StreamData.FileStream;
    SourceFileData = ASource;
}

int TCopyThread::OpenStreamFiles()
{
    if (DestName.isEmpty())
        return ekError | errCreate;
    if (FIStreamSource) {
        FOwnedSource = std::make_unique<TSourceReader>(iSource);
        sSource = FOwnedSource.get();
        SrcSize = std::max<std::int64_t>(0, SourceFileData.FileSize);
    } else {
        if (const int r = OpenSource(); r != 0)
            return r;
        // The size of what was opened, not of what the name showed before.
        try {
            SrcSize = sSource->Size();
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errRead;
        }
    }
    SourceFileData.FileSize = SrcSize;
    return CreateDest();
}

int TCopyThread::ReadSource(std::int64_t Count, std::int64_t& NRead)
{
    NRead = 0;
    try {
        NRead = sSource->Read(Buf(), std::min<std::int64_t>(Count, FBufSize));
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    return 0;
}

int TCopyThread::CompressBlocks(TStream& Dest, bool SpeedLimit)
{
    std::int64_t start = 0;
    std::unique_ptr<TZCompressionStream> z;
    try {
        start = Dest.Position();
        // zlib's largest hash table: fewer false candidates make the
        // search for matches faster, and the data come out a little smaller.
        z = std::make_unique<TZCompressionStream>(Dest, FCompLevel, -15, 9);
        // Photos and videos cost a copy, not a deflate that saves nothing.
        z->SetStoreIncompressible(true);
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errWrite;
    }
    const std::int64_t bufSize = FBufSize;
    int result = 0;
    for (;;) {
        WaitIfPaused();
        std::int64_t n = 0;
        result = ReadSource(bufSize, n);
        if (result != 0)
            break;
        UTotal += n;
        DoProgress(acCompress, UTotal, SpeedLimit);
        FCrc = UpdateCrc(FCrc, Buf(), n);
        try {
            z->Write(Buf(), n);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            result = ekError | errWrite;
            break;
        }
        if (FUserBreak.load()) {
            result = errUserBreak;
            break;
        }
        // The whole source: a device's size can be wrong (MTP sizes stop
        // at 4 GiB).
        if (n < bufSize)
            break;
    }
    if (result == 0) {
        try {
            z->Finish();
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            result = ekError | errWrite;
        }
    }
    z.reset();
    if (result == 0 && SrcSize > 0) {
        try {
            if (Dest.Position() == start)
                result = ekError | errDiskFull;
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            result = ekError | errWrite;
        }
    }
    return result;
}
