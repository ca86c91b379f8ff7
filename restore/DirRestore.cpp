#include "DirRestore.h"

#include "AesLib.h"
#include "EncUtils.h"
#include "ExtSysUtils.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "HistorySuffix.h"
#include "KeptMode.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreThreads.h"
#include "StringUtils.h"
#include "TextFilter.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString logZipEntry = QStringLiteral("  ->  ");
const QString logSkipped = QStringLiteral("   => ");
const QString logError = QStringLiteral("  *** ");
const QString detailIndent = QStringLiteral("   ");

bool hasExt(const QString& Name, const char* Ext)
{
    return HasExt(Name, QLatin1StringView(Ext));
}

// The folder below an archive as a prefix of entry names: '' for the whole
// archive, else the folder path with one trailing '/'.
QString innerPrefix(const QString& Inner)
{
    QString s = Inner;
    s.replace(u'\\', u'/');
    while (s.startsWith(u'/'))
        s.remove(0, 1);
    while (s.endsWith(u'/'))
        s.chop(1);
    return s.isEmpty() ? s : s + u'/';
}

// A log line of three parts, made with one allocation (one per file).
QString logLine(const QString& A, const QString& B, const QString& C)
{
    QString line;
    line.reserve(A.size() + B.size() + C.size());
    line += A;
    line += B;
    line += C;
    return line;
}

QString fileNameOf(const QString& Path)
{
    QString s = Path;
    while (s.endsWith(u'/'))
        s.chop(1);
    return s.mid(s.lastIndexOf(u'/') + 1);
}

QString folderOf(const QString& Path)
{
    const int p = Path.lastIndexOf(u'/');
    return p < 0 ? QString() : Path.left(p);
}

// An entry of a source folder as one look at it saw it.
struct TSourceEntry {
    QString Name;
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    std::int64_t Size = 0;
    TFileTime WriteTime = 0;
    timespec WriteTimeExact {};
    dev_t Dev = 0; // which entry it was when listed
    ino_t Ino = 0;
    int StatError = 0; // the entry could not be looked at
    bool Ascii = false; // the name is ASCII
};

// A source folder below an open one, opened to be listed, never through a
// link; errno in Error when it cannot be.
SafeTree::TFolderRef openSourceFolder(const SafeTree::TFolder& Parent, const QString& Name, int& Error)
{
    const QByteArray n = EncodeFileName(Name);
    const int fd = ::openat(Parent.Fd(), n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Error = fd < 0 ? errno : 0;
    if (fd < 0)
        return nullptr;
    return std::make_shared<const SafeTree::TFolder>(fd, Parent.PathOf(n));
}

// The entries of an open folder (not "." and ".."), each looked at once
// through the folder's descriptor without following a link, sorted as the
// engine's search sorts them (letter case ignored first), so the order of a
// run and its log does not depend on the file system. 0, or the errno value
// when the folder cannot be listed (completely). An entry that cannot be
// looked at keeps its error in StatError.
int ReadSourceFolder(int Fd, std::vector<TSourceEntry>& Entries)
{
    Entries.clear();
    const int dup = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return errno;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        const int err = errno;
        ::close(dup);
        return err;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            result = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        TSourceEntry entry;
        entry.Name = DecodeFileName(e->d_name);
        entry.Ascii = std::all_of(e->d_name, e->d_name + std::strlen(e->d_name),
            [](char c) { return static_cast<signed char>(c) >= 0; });
        struct stat st;
        if (::fstatat(Fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing to restore.
            if (errno == ENOENT)
                continue;
            entry.StatError = errno;
        } else {
            entry.Mode = st.st_mode;
            entry.Dev = st.st_dev;
            entry.Ino = st.st_ino;
            entry.Owner = st.st_uid;
            entry.Group = st.st_gid;
            entry.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
            entry.WriteTime = FileSearch::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            entry.WriteTimeExact = st.st_mtim;
        }
        Entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(Entries.begin(), Entries.end(), [](const TSourceEntry& a, const TSourceEntry& b) {
        const int c = a.Ascii && b.Ascii ? CompareAsciiNoCase(a.Name, b.Name)
                                         : a.Name.compare(b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return result;
}

// True when the open folder Fd is the folder Other or lies below it, found
// by walking up through ".." and comparing device and inode, so that links,
// bind mounts and spellings of a path do not hide it.
bool folderWithin(int Fd, const struct stat& Other)
{
    int fd = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    bool within = false;
    while (fd >= 0) {
        struct stat here;
        if (::fstat(fd, &here) != 0)
            break;
        if (here.st_dev == Other.st_dev && here.st_ino == Other.st_ino) {
            within = true;
            break;
        }
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        const bool top = up < 0 || ::fstat(up, &above) != 0
            || (above.st_dev == here.st_dev && above.st_ino == here.st_ino);
        ::close(fd);
        fd = up;
        if (top)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return within;
}

// The nearest folder of Path that exists, opened as a path.
int openNearestFolder(const QString& Path)
{
    QString p = ExcludeTrailingDelimiter(Path);
    for (;;) {
        const int fd = ::open(EncodeFileName(p.isEmpty() ? QStringLiteral("/") : p).constData(),
            O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || p.isEmpty() || p == QLatin1String("/") || (errno != ENOENT && errno != ENOTDIR))
            return fd;
        const int slash = p.lastIndexOf(u'/');
        if (slash < 0)
            return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        p = p.left(slash);
    }
}

// Why Source (a folder) and Target cannot be restored one into the other,
// '' when they can: the destination (as far as it exists) must not be the
// source or lie in it, and the source must not lie in the destination.
QString sourceOverlap(const QString& Source, const QString& Target)
{
    const int src = ::open(
        EncodeFileName(ExcludeTrailingDelimiter(Source)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (src < 0)
        return QString();
    QString result;
    struct stat srcStat;
    const int dst = openNearestFolder(Target);
    struct stat dstStat;
    if (dst >= 0 && ::fstat(src, &srcStat) == 0 && ::fstat(dst, &dstStat) == 0) {
        if (folderWithin(dst, srcStat))
            result = Tr("The destination directory lies inside the source directory!");
        else if (DirectoryExistsXL(Target) && folderWithin(src, dstStat))
            result = Tr("The source directory lies inside the destination directory!");
    }
    if (dst >= 0)
        ::close(dst);
    ::close(src);
    return result;
}

} // namespace

// ---------------------------------------------------------------- copy pool

// One plain copy handed to the pool: the worker with its options set,
// and what the run's thread logs for it once it is done.
struct TPoolJob {
    QString Line; // "Restore: SRC to T"
    QString Source;
    QString Destination;
    std::int64_t Size = 0;
    std::unique_ptr<TCopyThread> Worker;
    // Where its lines begin once logged; whether its name failed.
    std::shared_ptr<TRestoreRun::TLogHold> Hold;
    bool Started = false; // guarded by the pool's lock
    bool Done = false; // guarded by the pool's lock
};

namespace {

std::atomic<TCopyPoolProbe*> poolProbe { nullptr };

} // namespace

void SetCopyPoolProbe(TCopyPoolProbe* Probe)
{
    poolProbe.store(Probe);
}

// A few threads that run plain copies while the run's thread scans, logs and
// counts. Jobs are taken back in the order they were given, so the log reads
// as that of a run without the pool. Only the owner's thread calls Submit,
// TakeOldest, SetHeld and Stop; the workers touch nothing but their job.
class TCopyPool {
public:
    explicit TCopyPool(int Width)
    {
        for (int i = 0; i < Width; ++i)
            FThreads.emplace_back([this] { Loop(); });
    }
    // Jobs not started yet are dropped unstarted; running ones end first.
    ~TCopyPool()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FQuit = true;
            FQueue.clear();
        }
        FWork.notify_all();
        for (std::thread& t : FThreads)
            t.join();
    }
    TCopyPool(const TCopyPool&) = delete;
    TCopyPool& operator=(const TCopyPool&) = delete;

    int Width() const { return static_cast<int>(FThreads.size()); }
    int InFlight() const { return static_cast<int>(FJobs.size()); }

    void Submit(std::unique_ptr<TPoolJob> Job)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // A stopped pool begins nothing more.
            if (FStopped)
                return;
            FQueue.push_back(Job.get());
        }
        FJobs.push_back(std::move(Job));
        FWork.notify_one();
    }

    // A paused run: the jobs not begun wait (Held) or go on.
    void SetHeld(bool Held)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FHeld = Held;
        }
        if (!Held)
            FWork.notify_all();
    }

    // A stopped run: the jobs not begun are dropped, and the copies of files
    // above WorkerInlineLimit are cancelled at their next step (they leave
    // nothing); smaller ones, which the run's thread would not cancel
    // either, end.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopped = true;
        FQueue.clear();
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            TPoolJob& job = **it;
            if (!job.Started) {
                it = FJobs.erase(it);
                continue;
            }
            if (!job.Done && job.Size > WorkerInlineLimit)
                job.Worker->CancelThread();
            ++it;
        }
    }

    // True when the oldest job has not begun (a held pool keeps it).
    bool OldestWaiting()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return !FJobs.empty() && !FJobs.front()->Started;
    }

    // The oldest job once it is done, waiting at most Ms for it; null when
    // it is not done by then or none is in flight.
    std::unique_ptr<TPoolJob> TakeOldest(int Ms)
    {
        if (FJobs.empty())
            return nullptr;
        TPoolJob* job = FJobs.front().get();
        {
            std::unique_lock<std::mutex> lock(FLock);
            if (!FFinished.wait_for(lock, std::chrono::milliseconds(Ms), [job] { return job->Done; }))
                return nullptr;
        }
        std::unique_ptr<TPoolJob> result = std::move(FJobs.front());
        FJobs.pop_front();
        return result;
    }

private:
    void Loop()
    {
        for (;;) {
            TPoolJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FWork.wait(lock, [this] { return FQuit || (!FHeld && !FQueue.empty()); });
                if (FQuit)
                    return;
                job = FQueue.front();
                FQueue.pop_front();
                job->Started = true;
                if (TCopyPoolProbe* probe = poolProbe.load(); probe && probe->OnBegin)
                    probe->OnBegin(job->Source);
            }
            // The worker runs on this thread: no progress and no pause; a
            // stop cancels it between two blocks.
            job->Worker->RunHere();
            {
                std::lock_guard<std::mutex> lock(FLock);
                job->Done = true;
            }
            FFinished.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable FFinished;
    std::deque<TPoolJob*> FQueue; // not started yet
    bool FQuit = false;
    bool FHeld = false;
    bool FStopped = false;
    // Every job handed over and not taken back, oldest first (owner only;
    // Stop removes the ones not begun under the lock).
    std::deque<std::unique_ptr<TPoolJob>> FJobs;
    std::vector<std::thread> FThreads;
};

namespace {

// Pool threads beside the run's own: one less than the CPUs this process may
// use, at most three; none on a single CPU, where they would only take turns
// with the run.
int automaticPoolWidth()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return std::clamp(CPU_COUNT(&set) - 1, 0, 3);
}

} // namespace

// ---------------------------------------------------------------- candidates

TFileCopyInfo::TFileCopyInfo(const QString& ASource, TDateTime ATmSt, bool AComp, bool AZip, bool AEnc)
    : Source(ASource)
    , Compressed(AComp)
    , ZipCompressed(AZip)
    , Encrypted(AEnc)
    , FTimeStamp(ATmSt)
{
}

TFileCopyInfo::TFileCopyInfo(const QString& ASource, TDateTime ATmSt, std::int64_t ASize)
    : Source(ASource)
    , FTimeStamp(ATmSt)
    , FSize(ASize)
{
}

int TFileCopyList::Add(const QString& Name, std::unique_ptr<TFileCopyInfo> Info)
{
    const int index = Count();
    FItems.push_back({ Name, std::move(Info) });
    if (!FIndex.contains(Name))
        FIndex.insert(Name, index);
    return index;
}

void TFileCopyList::Clear()
{
    FItems.clear();
    FIndex.clear();
}

QString BakFileMask(const QString& Suffix)
{
    const int p = Suffix.indexOf(u'#');
    return p < 0 ? Suffix : QStringLiteral("*.") + Suffix.left(p) + u'*';
}

bool MatchesBakMask(const QString& Name, const QString& Mask)
{
    if (Mask.isEmpty())
        return false;
    try {
        return MatchesFileMask(Name, Mask);
    } catch (const Exception&) {
        return false;
    }
}

TBakRules::TBakRules(int AMode, const QString& ASuffix, const QDate& ADate)
    : Mode(AMode)
    , Suffix(ASuffix)
    , Mask(BakFileMask(ASuffix))
    , Limit(ADate.isValid() ? QDate(1899, 12, 30).daysTo(ADate) + 1.0 : 0.0)
{
}

bool TBakRules::Offer(TFileCopyList& List, const QString& Name, std::unique_ptr<TFileCopyInfo> Info) const
{
    switch (Mode) {
    case bmIgnore:
        break;
    case bmExclude:
        if (MatchesBakMask(Name, Mask))
            return false;
        break;
    default: {
        if (std::floor(Info->FTimeStamp) >= Limit)
            return false;
        const QString name = MatchesBakMask(Name, Mask) ? RemoveSuffix(Name, Suffix) : Name;
        const int i = List.IndexOf(name);
        if (i < 0) {
            List.Add(name, std::move(Info));
        } else if (Info->FTimeStamp > List.Info(i).FTimeStamp) {
            List.Info(i) = *Info;
        }
        return true;
    }
    }
    // Modes 0 and 1 take every file; two that restore to one name (a.txt
    // and a.txt.gz) are restored one after the other.
    List.Add(Name, std::move(Info));
    return true;
}

// ---------------------------------------------------------------- run

TDirRestore::TDirRestore(TRestoreRun& Run, const TDirRestoreOptions& Options, TTextFilter* Filter)
    : FRun(Run)
    , FOptions(Options)
    , FFilter(Filter)
    , FRules(Options.BakMode, Options.BakSuffix, Options.BakDate)
{
}

TDirRestore::~TDirRestore()
{
    FRun.FOnStopOrPause = nullptr;
}

bool TDirRestore::Passes(const QString& Name)
{
    return !FFilter || FFilter->MatchesFilter(Name);
}

void TDirRestore::LogError(const QString& What, const QString& Name, int Code, const QString& Detail)
{
    // Without a detail of its own, the failure's message names the cause.
    const QString text = Detail.isEmpty() ? FailureLine(Code, Name, TFailReason::InMessage()) : Detail;
    FRun.Log(logError + text);
    ++FRun.FErrors;
    FRun.ErrorList << What + Name;
    FRun.ErrorList << detailIndent + text;
}

void TDirRestore::RestoreDirectory(const QString& Folder)
{
    IRestoreHost& host = FRun.FHost;
    QString source = Folder;
    QString inner;
    const bool inZip = SplitZipPath(source, inner);
    if (inZip ? !FileExistsXL(source) : !DirectoryExistsXL(source)) {
        host.ShowError(inZip ? TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { source })
                             : TryFormat(Tr("Directory \"%s\" not found!"), { source }));
        FRun.ClearPassword();
        return;
    }
    const QString target = FRun.Target;
    // A destination inside the source would be read as source while it is
    // written (out/out/out/... until the disk is full); a source inside the
    // destination would be written while it is read.
    if (!inZip) {
        if (const QString overlap = sourceOverlap(source, target); !overlap.isEmpty()) {
            host.ShowError(overlap);
            FRun.ClearPassword();
            return;
        }
    }
    // The backup folder is opened once, as the user named it (it may be a
    // link to the folder, as "cp -a LINK/." takes it), before any question,
    // and must be the folder listed; every folder below it is then entered
    // from its parent without following a link. An archive is read from the
    // folder that holds it (RestoreZipFolder).
    const QString root = ExcludeTrailingDelimiter(source);
    {
        const QString folder = inZip ? TRestoreRun::HoldingFolder(root) : root;
        FRun.FErrors = 0;
        FRun.ErrorList.clear();
        if (FRun.OpenSourceRoot(folder) != 0) {
            FRun.FRestored = 0;
            FRun.FProcessed = 0;
            FRun.LogSummary();
            host.ShowDetails(TryFormat(Tr("%u files copied") + QStringLiteral(" - ") + Tr("%u errors"),
                                 { FRun.FRestored, FRun.FErrors }),
                FRun.ErrorList);
            FRun.ClearPassword();
            return;
        }
    }
    // A question declined lets the folder go.
    const auto rootHold = qScopeGuard([this] {
        if (!FRun.FRestoring)
            FRun.ReleaseSourceRoot();
    });
    // The destination is opened, or made, once, and held for the run.
    bool targetMade = false;
    if (!FRun.ConfirmTarget(true, &targetMade))
        return;
    const SafeTree::TFolderId madeTarget
        = targetMade ? SafeTree::FolderId(FRun.FDestRoot->Fd()) : SafeTree::TFolderId();

    FRun.SetRestoring(true);
    FRun.FRestored = 0;
    FRun.FProcessed = 0;
    FRun.FErrors = 0;
    FRun.FBytes = 0;
    FRun.ErrorList.clear();
    // The count line is this run's from its start.
    FRun.ShowRestoreCount(0, 0);
    FMade.clear();
    FTopMade.clear();
    FFolderTimes.clear();
    FRetime.clear();
    // Only what this run made may be removed as empty: the destination
    // itself when the run made it.
    if (targetMade) {
        TMadeFolder top;
        top.Id = madeTarget;
        FMade.insert(QString(), top);
    }
    if (inZip) {
        RestoreZipFolder(source, inner, target);
    } else {
        FRules = TBakRules(FOptions.BakMode, FOptions.BakSuffix, FOptions.BakDate);
        const SafeTree::TFolderRef top = FRun.FSourceRoot;
        RestoreFolder(root, ExcludeTrailingDelimiter(target), QString(), top);
    }
    // The pool's threads end with the run.
    FRun.FOnStopOrPause = nullptr;
    FPool.reset();
    FFastLaneUsed = false;
    FPoolWidth = -1;
    // The files that wait get their names before a folder is found empty:
    // one that holds only files without a name would look so.
    FRun.CommitBatch();
    if (!FOptions.EmptyDirs) {
        DeleteEmptyDirs(ExcludeTrailingDelimiter(target), QString());
        // A folder's time is its source's after the last change in it.
        RetimeFolders(ExcludeTrailingDelimiter(target));
    }
    FMade.clear();
    FTopMade.clear();
    FFolderTimes.clear();
    FRetime.clear();

    // The log is complete before the end message: a stop while it shows
    // comes after the run.
    FRun.LogSummary();
    if (FRun.FErrors == 0)
        host.ShowInfo(TryFormat(Tr("%u of %u files restored"), { FRun.FRestored, FRun.FProcessed }));
    else
        host.ShowDetails(TryFormat(Tr("%u files copied") + QStringLiteral(" - ") + Tr("%u errors"),
                             { FRun.FRestored, FRun.FErrors }),
            FRun.ErrorList);
    FRun.ClearPassword();
    host.ShowFileName(QString());
}

TDirRestore::TFolderResult TDirRestore::RestoreFolder(
    const QString& SrcRoot, const QString& DestRoot, const QString& SubDir, SafeTree::TFolderRef Src)
{
    const QString s = AddPath(SrcRoot, SubDir);
    const QString d = AddPath(DestRoot, SubDir);
    // The folder is reached from the destination without links: one that
    // leads elsewhere is refused with its files and sub-folders.
    SafeTree::TFolderRef folder;
    bool made = false;
    if (const int r = FRun.OpenDestDir(d, true, eaCopy, folder, &made)) {
        // Its files are still counted, each an error that names the folder
        // and the reason; its sub-folders are tried in their turn.
        FRun.Log(Tr("Restore: ") + s + Tr(" to ") + FRun.Target);
        LogError(Tr("Error restoring directory: "), s, r,
            GetFileErrorText(r, ExcludeTrailingDelimiter(d), FRun.FLastSysMsg));
        folder.reset();
        made = false;
    }
    if (made && !SubDir.isEmpty())
        NoteMadeFolder(SubDir, *folder);

    // All versions of the folder's files first, so that the newest of each
    // name is known before anything is copied. Each entry is looked at once,
    // through the folder's descriptor; what the scan saw goes with the
    // candidate.
    TFileCopyList candidates;
    std::vector<TSourceEntry> folders;
    std::vector<TSourceEntry> entries;
    if (const int err = ReadSourceFolder(Src->Fd(), entries)) {
        // What was listed before a failure is restored; the folder is an
        // error all the same.
        FolderError(s, err);
    }
    const TRestoreOptions& o = FRun.Options;
    for (TSourceEntry& e : entries) {
        if (!FRun.FRestoring)
            break;
        FRun.WaitWhilePaused();
        const QString& n = e.Name;
        if (e.StatError != 0) {
            ++FRun.FProcessed;
            const QString source = AddPath(s, n);
            FRun.Log(Tr("Restore: ") + MakeRelativePath(FRun.Target, source) + Tr(" to ") + FRun.Target);
            const int code = eaCopy | ekError | errOpen;
            LogError(Tr("Error restoring file: "), source, code,
                FailureLine(code, source, TFailReason(e.StatError)));
            continue;
        }
        if (S_ISDIR(e.Mode)) {
            folders.push_back(std::move(e));
            continue;
        }
        // A link, to a file or a folder, is restored as a link with its own
        // time and name: what it leads to is never read (it may lie outside
        // the backup, where its owner may not read).
        const bool link = S_ISLNK(e.Mode);
        const std::int64_t sourceTime = e.WriteTime;
        bool compressed = false;
        bool zip = false;
        bool encrypted = false;
        QString name;
        if (link) {
            name = n;
        } else if (o.GzUnpack && (IsGzFile(n) || IsGzeFile(n))) {
            name = DelExt(n);
            compressed = true;
            encrypted = IsGzeFile(n);
        } else if (o.ZipUnpack && hasExt(n, "zip")) {
            name = DelExt(n);
            compressed = true;
            zip = true;
        } else {
            encrypted = IsEncFile(n);
            name = encrypted ? DelExt(n) : n;
        }
        if (name.isEmpty())
            name = n;
        if (Passes(name)) {
            ++FRun.FProcessed;
            // The local time only decides between the versions of a name.
            TDateTime time = 0;
            if (FRules.Mode == bmInclude)
                FileTimeToLocalDateTime(e.WriteTime, time);
            auto info = std::make_unique<TFileCopyInfo>(n, time, compressed, zip, encrypted);
            info->FSize = e.Size;
            info->SourceTime = FileTimeToUnixTime(sourceTime);
            info->Link = link;
            SafeTree::TFolderId seen;
            seen.Dev = e.Dev;
            seen.Ino = e.Ino;
            info->Seen = seen;
            FRules.Offer(candidates, name, std::move(info));
        }
        FRun.Breathe();
    }

    bool cancelled = false;
    // The names of the folder's candidates with their case folded: on a
    // destination that folds case, "p00.txt" is the file "P00.txt" became.
    QSet<QString> folded;
    const QString restoreText = Tr("Restore: ");
    const QString toText = Tr(" to ") + FRun.Target;
    for (int i = 0; i < candidates.Count() && FRun.FRestoring && !cancelled; ++i) {
        // A paused run's log shows every file it started, complete.
        if (FRun.FPaused && FPool && FPool->InFlight() > 0) {
            TakePoolResults(SubDir, 0);
            FRun.FlushLog(true);
        }
        FRun.WaitWhilePaused();
        if (!FRun.FRestoring)
            break;
        TFileCopyInfo& info = candidates.Info(i);
        const QString source = AddPath(s, info.Source);
        QString destination = AddPath(d, candidates.Name(i));
        // In a folder this run made, the first file of a name finds no
        // target: it is not looked for.
        bool fresh = made && candidates.IndexOf(candidates.Name(i)) == i;
        // A name that differs from an earlier one only in case is committed
        // after it, as a run without the threads would (the first keeps the
        // name), and looked for: on a destination that folds case it finds
        // the first, and the error says so.
        bool caseTwin = false;
        if (fresh) {
            const QString f = candidates.Name(i).toCaseFolded();
            caseTwin = folded.contains(f);
            folded.insert(f);
            fresh = !caseTwin;
        }
        if (!caseTwin && InFastLane(info, fresh)) {
            if (!FPool && FFastLaneUsed) {
                // Chosen once per run: a run without helpers asks no more.
                if (FPoolWidth < 0)
                    FPoolWidth = FOptions.CopyWorkers < 0 ? automaticPoolWidth() : FOptions.CopyWorkers;
                if (FPoolWidth > 0) {
                    FPool = std::make_unique<TCopyPool>(FPoolWidth);
                    // A stop or pause reaches the threads as it is given,
                    // while the run's thread serves the windows.
                    FRun.FOnStopOrPause = [this] {
                        if (!FRun.FRestoring)
                            FPool->Stop();
                        else
                            FPool->SetHeld(FRun.FPaused);
                    };
                }
            }
            FFastLaneUsed = true;
            if (FPool) {
                // Set up as RestoreCandidate and RunCopyThread set up a plain
                // copy to a target known to be new.
                auto job = std::make_unique<TPoolJob>();
                job->Line = logLine(restoreText, MakeRelativePath(FRun.Target, source), toText);
                job->Source = source;
                job->Destination = destination;
                job->Size = info.FSize;
                job->Worker = std::make_unique<TDecryptThread>(
                    source, destination, nullptr, RestoreBufferSize, tpNormal);
                TCopyThread& t = *job->Worker;
                // A stop acts between steps of this size within a file.
                t.KernelCopyStep = PoolCopyStep;
                if (TCopyPoolProbe* probe = poolProbe.load(); probe && probe->OnBlock)
                    t.SetOnProgress([probe, source](TFileAction, std::int64_t Count, bool) {
                        if (Count >= 0)
                            probe->OnBlock(source, Count);
                    });
                t.SetDestFolder(folder);
                t.SetSourceFolder(Src);
                if (info.Seen)
                    t.SetSourceSeen(*info.Seen);
                FRun.CommitBeforeLarge(info.FSize);
                t.SetCommitBatch(FRun.Batch(), FRun.WhenNamed(source, destination, eaCopy, &job->Hold, true));
                t.CopyCreationTime = o.CreationTime;
                t.Overwrite = false;
                t.UnnamedDest = true;
                t.ResetArchiveBit = o.ResetArchive;
                FPool->Submit(std::move(job));
                // A few jobs wait ahead, so no pool thread idles while this
                // one logs.
                TakePoolResults(SubDir, 2 * FPool->Width());
                continue;
            }
        }
        // Anything else runs here, after the copies handed over before it;
        // a pause or stop that came while they were logged holds it back.
        if (FPool && FPool->InFlight() > 0) {
            TakePoolResults(SubDir, 0);
            if (FRun.FPaused)
                FRun.FlushLog(true);
            FRun.WaitWhilePaused();
            if (!FRun.FRestoring)
                break;
        }
        FRun.LogFileLine(logLine(restoreText, MakeRelativePath(FRun.Target, source), toText));
        QString why;
        const int r = RestoreCandidate(Src, source, destination, info, fresh, why);
        cancelled = ReportCandidate(r, source, destination, FRun.FLastSysMsg, SubDir, why);
    }
    // A stopped run takes back the copies it started: small ones complete,
    // larger ones cancelled within the file.
    TakePoolResults(SubDir, 0);
    candidates.Clear();
    if (cancelled || !FRun.FRestoring)
        return cancelled ? frCancelled : frDone;

    if (FOptions.SubDirs) {
        // No folder stays open while the ones below it are restored: a deep
        // tree would run out of descriptors. Each is reached anew from the
        // backup folder, without links, and must be the folder listed.
        Src.reset();
        folder.reset();
        for (const TSourceEntry& f : folders) {
            if (!FRun.FRestoring)
                break;
            const QString sub = AddPath(SubDir, f.Name);
            int openError = 0;
            SafeTree::TFolderRef subFolder;
            if (!FRun.FSourceRoot) {
                openError = ENOENT;
            } else {
                // The folder above it is passed through; the folder itself is
                // opened to be read, so one that may not be read says so.
                SafeTree::TFolderRef parent;
                openError = SafeTree::OpenBeneath(*FRun.FSourceRoot, EncodeFileName(SubDir), false, parent);
                if (openError == 0)
                    subFolder = openSourceFolder(*parent, f.Name, openError);
                struct stat st { };
                if (openError == 0
                    && (::fstat(subFolder->Fd(), &st) != 0 || st.st_dev != f.Dev || st.st_ino != f.Ino)) {
                    openError = TRestoreRun::SourceSwapped;
                    subFolder.reset();
                }
            }
            if (!subFolder) {
                // Gone since the scan, or replaced by a link or a file: not
                // entered, and its files are lost to the run: an error.
                FolderError(AddPath(s, f.Name), openError);
                continue;
            }
            const int attr = static_cast<int>(FileAttributes::GetFd(subFolder->Fd(), f.Mode, true));
            RestoreFolder(SrcRoot, DestRoot, sub, std::move(subFolder));
            // Set once the folder's files have their names: a name given
            // afterwards would change its time, and a read-only folder
            // would take none. Nothing waits open: a run of many folders
            // would run out of descriptors. Also after a stop: a folder made
            // closed gets its backup's permissions, never others.
            FRun.AfterBatch([this, f, attr, DestRoot, sub] {
                const QString dir = AddPath(DestRoot, sub);
                SafeTree::TFolderRef madeFolder;
                QString why;
                // Only a folder this run made, reached anew without links;
                // one that was there, or another folder at the name since,
                // keeps what it has.
                if (FRun.OpenMadeDir(dir, eaCopy, madeFolder, why) != 0 || !madeFolder)
                    return;
                const SafeTree::TFolderId id = SafeTree::FolderId(madeFolder->Fd());
                // Time and attributes of the source folder, then its
                // permissions (last: a folder that becomes read-only takes
                // no attributes).
                TSearchRec rec;
                rec.Name = f.Name;
                rec.Attr = attr;
                rec.LastWriteTime = f.WriteTime;
                int t = SetFileTimeAndAttrFd(madeFolder->Fd(), rec);
                // The time as exact as the source keeps it, below the tick too.
                if (t == 0 && f.WriteTimeExact.tv_nsec % 100 != 0)
                    t = SetFileWriteTimeExactFd(madeFolder->Fd(), f.WriteTimeExact);
                if (t == 0)
                    FFolderTimes.insert(sub, TFolderTime { id, f.WriteTimeExact });
                if (const int m = FRun.FixUpFolder(
                        dir, madeFolder->Fd(), CopiedMode(f.Mode, f.Owner), true, f.Owner, f.Group);
                    t == 0 && m != 0)
                    t = -m;
                // The folder is there: what could not be set is a warning, as it
                // is for a file.
                if (t != 0)
                    FRun.Log(logError
                        + FailureLine(eaCopy | ekWarning | (t > 0 ? errSetTime : errSetAttr), dir,
                            TFailReason(t > 0 ? t : -t)));
            });
        }
    }
    return frDone;
}

bool TDirRestore::ReportCandidate(int Result, const QString& Source, const QString& Destination,
    const QString& SysMsg, const QString& SubDir, const QString& Why)
{
    const int r = Result;
    if (r == rrNotOverwritten) {
        FRun.Log(logSkipped + Tr("An existing file was not overwritten"));
    } else if (r == 0 || RestoredWithWarning(r)) {
        // A file whose attributes or times could not be set is there,
        // complete: restored, with what was not set said.
        if (r != 0)
            FRun.LogWarning(r, Source, Destination, SysMsg);
        ++FRun.FRestored;
        FRun.ShowRestoreCount(FRun.FRestored, 0);
    } else if (r > 0) {
        LogError(Tr("Error restoring file: "), Source, r,
            Why.isEmpty() ? TRestoreRun::ResultText(r, Source, Destination, SysMsg) : Why);
    }
    // A file that is there (also one whose time or attributes failed)
    // keeps its folder.
    if (r == 0 || (r > 0 && (r & 0xF00) == ekWarning))
        NoteRestoredFile(SubDir);
    FRun.Breathe();
    return r == rrCancelled;
}

bool TDirRestore::InFastLane(const TFileCopyInfo& Info, bool Fresh) const
{
    return Fresh && !Info.Compressed && !Info.ZipCompressed && !Info.Encrypted && !Info.Link
        && Info.FSize >= 0 && Info.FSize <= PoolFileLimit && FOptions.CopyWorkers != 0;
}

void TDirRestore::TakePoolResults(const QString& SubDir, int Keep)
{
    if (!FPool)
        return;
    while (FPool->InFlight() > 0 && (Keep <= 0 || FPool->InFlight() >= Keep)) {
        const std::unique_ptr<TPoolJob> job = FPool->TakeOldest(10);
        if (!job) {
            // The copies go on while the run's windows are served; a stop or
            // pause given there reaches the pool at once (FOnStopOrPause).
            FRun.FHost.ProcessMessages();
            if (FRun.FPaused && FRun.FRestoring && FPool->OldestWaiting()) {
                // Every file begun is complete and logged while the run waits.
                FRun.FlushLog(true);
                FRun.WaitWhilePaused();
            }
            continue;
        }
        // Logged as RestoreCandidate and RunCopyThread log a file of this
        // run's thread, in the order the files were handed over; the file's
        // lines are held from here until it has its name, no longer from
        // the last line of the run's own thread.
        if (job->Hold && !job->Hold->Told)
            job->Hold->At = FRun.FLog.Position();
        FRun.Log(job->Line);
        FRun.FHost.ShowFileName(job->Destination);
        const int r = job->Worker->ErrorCode();
        if (r == 0 || RestoredWithWarning(r))
            FRun.CountBytes(job->Hold, job->Worker->BytesWritten());
        if ((r == 0 || (r & 0xF00) == ekWarning) && !job->Worker->Batched())
            FRun.NoteWritten(job->Destination);
        ReportCandidate(r, job->Source, job->Destination, job->Worker->SysErrorMsg(), SubDir);
    }
}

int TDirRestore::RestoreCandidate(const SafeTree::TFolderRef& SrcFolder, const QString& Source,
    QString& Destination, TFileCopyInfo& Info, bool Fresh, QString& Why)
{
    if (Info.Link)
        return FRun.RestoreLink(
            SrcFolder->Fd(), EncodeFileName(Info.Source), Destination, false, Fresh, &Why);
    IRestoreHost& host = FRun.FHost;
    bool compressed = Info.Compressed;
    bool zip = Info.ZipCompressed;
    bool encrypted = Info.Encrypted;
    if (zip) {
        TGzFileInfo zi;
        int r = 2;
        try {
            r = GetZipFileInfo(*SrcFolder, Info.Source, zi, Info.Seen ? &*Info.Seen : nullptr);
        } catch (const Exception&) {
        }
        if (r == 0) {
            encrypted = zi.Encrypted;
        } else {
            // Any other archive is restored as it is, under its own name.
            Destination = AddPath(folderOf(Destination), Info.Source);
            compressed = false;
            zip = false;
            Fresh = false;
        }
    }
    // The scan looked at the source already.
    const std::int64_t sourceTime = Info.SourceTime;
    SafeTree::TFolderRef folder;
    TTargetSeen seen;
    if (const int r = FRun.CheckDestination(Destination, sourceTime, false,
            compressed      ? (zip ? eaUnzip : eaGunzip)
                : encrypted ? eaDecrypt
                            : eaCopy,
            folder, Fresh, &seen, &Why, Info.FSize > 0))
        return r;
    host.ShowFileName(Destination);

    QString prompt;
    if (encrypted)
        prompt = Tr("To restore encrypted file:\r\n%s\r\nrequires a password!");
    int result = 0;
    for (;;) {
        QString dest = Destination;
        TEncryption* crypt = nullptr;
        if (encrypted) {
            if (FRun.FCryptPwd.isEmpty()) {
                const TPasswordAnswer a = FRun.AskForPassword(prompt, Source, true);
                if (a == paCancel)
                    return rrCancelled;
                if (a == paSkip)
                    return rrSkipped;
            }
            if (FRun.FCryptPwd.isEmpty()) {
                // An empty password keeps the file as it is, under a name of
                // its own, which the overwrite rule protects too.
                dest += QStringLiteral(".enc");
                if (const int r = FRun.CheckDestination(dest, sourceTime, false,
                        compressed ? (zip ? eaUnzip : eaGunzip) : eaCopy, folder, false, &seen, &Why))
                    return r;
            } else
                crypt = FRun.FDecryption && FRun.FDecryptionPwd == FRun.FCryptPwd ? FRun.FDecryption.get()
                                                                                  : FRun.CreateDecryption();
        }
        if (!folder) {
            if (const int r = FRun.OpenDestFolder(dest, true, eaCopy, folder))
                return r;
        }
        if (!compressed)
            FRun.FCopyThread
                = std::make_unique<TDecryptThread>(Source, dest, crypt, RestoreBufferSize, tpNormal);
        else if (zip)
            FRun.FCopyThread
                = std::make_unique<TUnZipThread>(Source, dest, crypt, RestoreBufferSize, tpNormal);
        else
            FRun.FCopyThread
                = std::make_unique<TGUnZipThread>(Source, dest, crypt, RestoreBufferSize, tpNormal);
        FRun.FCopyThread->SetDestFolder(folder);
        FRun.FCopyThread->SetSourceFolder(SrcFolder);
        if (Info.Seen)
            FRun.FCopyThread->SetSourceSeen(*Info.Seen);
        // Only a file that was there when it was looked at is replaced: one
        // that came since the look (or into a folder the run made) stays, and
        // the restore reports it.
        result = FRun.RunCopyThread(true, Info.FSize, seen, Source);
        Destination = dest;
        if (crypt && (result & 0xFF) == errDecrypt) {
            FRun.ClearPassword();
            prompt = Tr("The password entered for\r\n%s\r\nis invalid! Please try again!");
            continue;
        }
        break;
    }
    return result;
}

int TDirRestore::ExtractZipEntry(TRestoreRun& Run, TZipRead& Zip, const TPkHeader& Header,
    const QString& DestName, const QString& ShownName, bool WithSkip, QString& SysMsg,
    const TTargetSeen& Seen)
{
    // Looked up only for an encrypted entry: most entries ask for nothing.
    QString prompt;
    SafeTree::TFolderRef folder;
    for (;;) {
        SysMsg.clear();
        if (Header.GpFlag & 1) {
            if (Run.FCryptPwd.isEmpty()) {
                if (prompt.isEmpty())
                    prompt = Tr("To restore encrypted file:\r\n%s\r\nrequires a password!");
                const TPasswordAnswer a = Run.AskForPassword(prompt, ShownName, WithSkip);
                if (a == paCancel)
                    return rrCancelled;
                if (a == paSkip)
                    return rrSkipped;
            }
            Zip.InitEncryption(Run.FCryptPwd, Header.EncMode);
        }
        // The folder is made only now: a cancelled prompt makes nothing.
        if (!folder) {
            if (const int r = Run.OpenDestFolder(DestName, true, eaZip, folder)) {
                SysMsg = Run.FLastSysMsg;
                return r;
            }
        }
        int result = 0;
        std::shared_ptr<TRestoreRun::TLogHold> hold;
        if (SafeFile::TCommitBatch* batch = Run.Batch()) {
            Run.CommitBeforeLarge(Header.USize);
            Zip.SetCommitBatch(batch, Run.WhenNamed(ShownName, DestName, eaZip, &hold));
        }
        Run.OwnEntry(Zip, folder, DestName);
        try {
            Zip.ExtractToFile(Header, folder, fileNameOf(DestName), Run.Options.ResetArchive,
                Seen.MayReplace(), Seen.Replaced());
        } catch (const EZipError& e) {
            result = e.ZipError;
            SysMsg = e.SysErrorMsg;
        }
        if ((Header.GpFlag & 1) && (result & 0xFF) == errDecrypt) {
            Run.ClearPassword();
            prompt = Tr("The password entered for\r\n%s\r\nis invalid! Please try again!");
            continue;
        }
        if (result == 0 || RestoredWithWarning(result)) {
            Run.CountBytes(hold, Header.USize);
            // An entry in AES is counted without the encryption's header
            // and code: an entry done shows as done.
            Run.FHost.ShowPosition(100);
        }
        if ((result == 0 || (result & 0xF00) == ekWarning) && !Zip.Batched())
            Run.NoteWritten(DestName);
        return result;
    }
}

QHash<int, int> TDirRestore::EntriesOfOneName(const TZipRead& Zip)
{
    // The reading of the directory found none: no second look at every name.
    if (!Zip.MayHaveSameNames())
        return {};
    QHash<QString, int> first;
    QHash<int, int> groups;
    const int n = static_cast<int>(Zip.Directory().size());
    first.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto& [name, header] = Zip.Directory()[i];
        if (header->IsDir || header->ErrCode != 0)
            continue;
        // The names are read already confined (no empty or "." parts), as
        // the restore joins them to the destination.
        const auto it = first.constFind(name);
        if (it == first.constEnd()) {
            first.insert(name, i);
        } else {
            groups.insert(*it, *it);
            groups.insert(i, *it);
        }
    }
    return groups;
}

void TDirRestore::RestoreZipFolder(const QString& ZipName, const QString& Inner, const QString& DestRoot)
{
    IRestoreHost& host = FRun.FHost;
    const QString prefix = innerPrefix(Inner);
    const QString root = ExcludeTrailingDelimiter(DestRoot);
    FRun.Log(Tr("Restore files from zip archive") + QStringLiteral(": ") + ZipName);
    try {
        // The archive listed, in the backup folder the run holds, never
        // through a link.
        FRun.FZip = std::make_unique<TZipRead>(FRun.FSourceRoot, fileNameOf(ZipName), FRun.ListedId(ZipName),
            QByteArray(), 0, RestoreBufferSize);
        FRun.FZip->SetRunner(&FRun.Runner());
        if (!FRun.FCryptPwd.isEmpty())
            FRun.FZip->InitEncryption(FRun.FCryptPwd, 0);
        FRun.FZip->ReadDirectory();
    } catch (const Exception& e) {
        FRun.Log(logError + e.Message());
        ++FRun.FErrors;
        FRun.ErrorList << Tr("Error restoring file: ") + ZipName << detailIndent + e.Message();
        FRun.FZip.reset();
        return;
    }
    TZipRead& zip = *FRun.FZip;
    const int count = static_cast<int>(zip.Directory().size());
    // A later entry of a name an earlier one was restored under is an
    // error line, never a replacement of the run's own file.
    const QHash<int, int> sameName = EntriesOfOneName(zip);
    QHash<int, int> restoredOfName;
    for (int i = 0; i < count && FRun.FRestoring; ++i) {
        FRun.WaitWhilePaused();
        if (!FRun.FRestoring)
            break;
        const TPkHeader& header = *zip.Directory()[i].second;
        const QString name = zip.Filename(i);
        if (header.IsDir || !Passes(fileNameOf(name)) || !name.startsWith(prefix))
            continue;
        ++FRun.FProcessed;
        host.ShowFileName(name);
        FRun.LogFileLine(logZipEntry + Tr("Restore: ") + name + Tr(" to ") + FRun.Target);
        const QString entry = ZipName + u':' + name;
        // A name that would leave the destination is refused before any
        // folder is made for it.
        if (header.ErrCode != 0) {
            LogError(Tr("Error restoring file: "), entry, eaZip | static_cast<int>(header.ErrCode));
            continue;
        }
        const QString destination = AddPath(root, name);
        const auto group = sameName.constFind(i);
        if (group != sameName.constEnd() && restoredOfName.contains(*group)) {
            const QString sysMsg
                = TryFormat(Tr("an earlier entry of the archive, \"%s\", was restored under this name"),
                    { zip.Filename(restoredOfName.value(*group)) });
            LogError(Tr("Error restoring file: "), entry, eaZip | ekError | errFileExists,
                TRestoreRun::ResultText(eaZip | ekError | errFileExists, entry, destination, sysMsg));
            continue;
        }
        SafeTree::TFolderRef folder;
        TTargetSeen seen;
        QString why;
        int r = FRun.CheckDestination(destination, FRun.ZipEntryTime(zip, header), false, eaZip, folder,
            false, &seen, &why, header.USize > 0);
        if (r == rrNotOverwritten) {
            FRun.Log(logSkipped + Tr("An existing file was not overwritten"));
            continue;
        }
        // The check's reason (a folder that could not be made), else the
        // extraction's.
        QString sysMsg = r > 0 ? FRun.FLastSysMsg : QString();
        if (r == 0)
            r = ExtractZipEntry(FRun, zip, header, destination, name, true, sysMsg, seen);
        if (r == rrCancelled)
            break;
        if (r == 0 || RestoredWithWarning(r)) {
            if (r != 0)
                FRun.LogWarning(r, entry, destination, sysMsg);
            if (group != sameName.constEnd())
                restoredOfName.insert(*group, i);
            ++FRun.FRestored;
            FRun.ShowRestoreCount(FRun.FRestored, 0);
        } else if (r > 0) {
            LogError(Tr("Error restoring file: "), entry, r,
                why.isEmpty() ? TRestoreRun::ResultText(r, entry, destination, sysMsg) : why);
        }
        FRun.Breathe();
    }

    // The folders' times are set once their files have their names; after
    // a stop too, as the folders made are closed until then.
    FRun.CommitBatch();
    std::vector<std::pair<int, QString>> folders;
    for (int i = 0; i < count; ++i) {
        const TPkHeader& header = *zip.Directory()[i].second;
        QString name = zip.Filename(i);
        if (!header.IsDir || !SetDirName(name).startsWith(prefix))
            continue;
        if (header.ErrCode != 0) {
            if (FRun.FRestoring)
                LogError(Tr("Error restoring directory: "), ZipName + u':' + name,
                    eaZip | static_cast<int>(header.ErrCode));
            continue;
        }
        folders.emplace_back(i, AddPath(root, ExcludeTrailingDelimiter(name)));
    }
    // A folder's own mode may shut the folders below it.
    DeepestFirst(folders);
    for (const auto& [i, dir] : folders) {
        const TPkHeader& header = *zip.Directory()[i].second;
        const QString entry = ZipName + u':' + zip.Filename(i);
        SafeTree::TFolderRef folder;
        FRun.FLastSysMsg.clear();
        // A stopped run makes no more folders.
        if (const int code = FRun.OpenDestDir(dir, FRun.FRestoring, eaZip, folder)) {
            LogError(Tr("Error restoring directory: "), entry, code,
                FailureLine(code, dir, TFailReason(FRun.FLastSysMsg)));
            continue;
        }
        // Only a folder this run made takes the entry's mode and time.
        QString why;
        if (const int code = FRun.OpenMadeDir(dir, eaZip, folder, why))
            LogError(
                Tr("Error restoring directory: "), entry, code, FailureLine(code, dir, TFailReason(why)));
        else if (folder)
            FinishZipFolder(FRun, zip, header, *folder, dir, entry);
    }
    FRun.FZip.reset();
}

void TDirRestore::FinishZipFolder(TRestoreRun& Run, TZipRead& Zip, const TPkHeader& Header,
    const SafeTree::TFolder& Folder, const QString& Dir, const QString& Entry)
{
    // The folder is there: what could not be set is a warning, as it is
    // for a file, and the mode does not wait for the time.
    TFileTime utc = 0;
    const int timeErr = Zip.EntryTime(Header, utc) ? SetFileUtcTimeFd(Folder.Fd(), utc) : EINVAL;
    if (timeErr != 0) {
        // A time not kept counts as it does for a file.
        const QString text = FailureLine(eaZip | ekWarning | errSetTime, Dir, TFailReason(timeErr));
        Run.Log(logError + text);
        ++Run.FErrors;
        Run.ErrorList << Tr("Error restoring directory: ") + Entry << detailIndent + text;
    }
    // A folder of an archive made on Unix gets its permissions as its files
    // do, else the attributes on the mode of a folder made (KeptMode); run
    // as root, the owner of the folder it lands in.
    mode_t mode = 0;
    const std::uint32_t attr = (Header.Attr & 0x37) | FileAttributes::faDirectory;
    int err = Header.UnixMode(mode) ? 0 : FileAttributes::SetStoredFd(Folder.Fd(), attr, 0);
    const int modeErr = Run.FixUpFolder(Dir, Folder.Fd(),
        Header.UnixMode(mode) ? EntryMode(mode) : FileAttributes::ModeFor(MadeFolderMode(), attr));
    if (err == 0)
        err = modeErr;
    if (err != 0)
        Run.Log(logError + FailureLine(eaZip | ekWarning | errSetAttr, Dir, TFailReason(err)));
}

void TDirRestore::DeepestFirst(std::vector<std::pair<int, QString>>& Folders)
{
    std::stable_sort(Folders.begin(), Folders.end(),
        [](const auto& A, const auto& B) { return A.second.count(u'/') > B.second.count(u'/'); });
}

void TDirRestore::NoteMadeFolder(const QString& SubDir, const SafeTree::TFolder& Folder)
{
    TMadeFolder made;
    made.Id = SafeTree::FolderId(Folder.Fd());
    FMade.insert(SubDir, made);
    const int slash = SubDir.lastIndexOf(u'/');
    const auto parent = FMade.find(slash < 0 ? QString() : SubDir.left(slash));
    if (parent != FMade.end())
        parent->Folders << SubDir;
    else
        FTopMade << SubDir;
}

void TDirRestore::FolderError(const QString& Folder, int Error)
{
    // Its files are not restored: the run says so and counts it.
    FRun.Log(Tr("Restore: ") + MakeRelativePath(FRun.Target, Folder) + Tr(" to ") + FRun.Target);
    FRun.LogFailure(Tr("Error restoring directory: "), eaCopy | ekError | errReadDir, Folder,
        TFailReason(TRestoreRun::SourceFolderReason(Error)));
}

void TDirRestore::NoteRestoredFile(const QString& SubDir)
{
    const auto it = FMade.find(SubDir);
    if (it != FMade.end())
        ++it->Files;
}

bool TDirRestore::DeleteEmptyDirs(const QString& Root, const QString& SubDir)
{
    const auto made = FMade.constFind(SubDir);
    if (made == FMade.constEnd()) {
        // A folder the run did not make stays, empty or not (it may be the
        // user's); the folders the run made below it are looked at.
        FRun.FHost.ShowFileName(Tr("Delete empty directories"));
        const QString prefix = SubDir.isEmpty() ? QString() : SubDir + u'/';
        for (const QString& top : std::as_const(FTopMade)) {
            if (!FRun.FRestoring)
                break;
            if (top.startsWith(prefix))
                DeleteEmptyDirs(Root, top);
        }
        return false;
    }
    // A folder this run made holds what the run put there: it is not read
    // again. Removing it fails safely should anything else be in it.
    int count = made->Files;
    for (const QString& sub : made->Folders)
        if (!DeleteEmptyDirs(Root, sub))
            ++count;
    if (!FRun.FRestoring)
        return false;
    if (count != 0 || RemoveMadeFolder(SubDir, *made) != 0)
        return false;
    const int slash = SubDir.lastIndexOf(u'/');
    if (slash > 0)
        FRetime.insert(SubDir.left(slash));
    return true;
}

void TDirRestore::RetimeFolders(const QString& DestRoot)
{
    for (const QString& sub : std::as_const(FRetime)) {
        const auto time = FFolderTimes.constFind(sub);
        if (time == FFolderTimes.constEnd())
            continue;
        const QString dir = AddPath(DestRoot, sub);
        SafeTree::TFolderRef folder;
        // Reached anew without links; another folder at the name keeps
        // what it has.
        if (FRun.OpenDestDir(dir, false, eaCopy, folder) != 0 || !folder
            || !(SafeTree::FolderId(folder->Fd()) == time->Id))
            continue;
        if (const int t = SetFileWriteTimeExactFd(folder->Fd(), time->Time))
            FRun.Log(logError + FailureLine(eaCopy | ekWarning | errSetTime, dir, TFailReason(t)));
    }
}

int TDirRestore::RemoveMadeFolder(const QString& SubDir, const TMadeFolder& Made)
{
    // Never by its path: a folder above it swapped for a link would lead
    // the removal out of the destination. The folder's own mode is left as
    // it is (removing an empty folder needs none).
    SafeTree::TFolderRef parent;
    QByteArray name;
    int rc = 0;
    if (SubDir.isEmpty()) {
        // The destination itself, in the folder the user named it in.
        rc = SafeTree::OpenParent(EncodeFileName(ExcludeTrailingDelimiter(FRun.Target)), parent, name);
    } else {
        rc = FRun.OpenDestRoot();
        QByteArray above;
        SafeTree::SplitRelative(EncodeFileName(SubDir), above, name);
        if (rc == 0)
            rc = SafeTree::OpenBeneath(*FRun.FDestRoot, above, false, parent);
    }
    if (rc != 0)
        return rc;
    // Looked at through a descriptor of its own: a link or a file there is
    // not the folder made.
    const int fd = ::openat(parent->Fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;
    const bool same = SafeTree::FolderId(fd) == Made.Id;
    ::close(fd);
    if (!same)
        return EEXIST;
    return ::unlinkat(parent->Fd(), name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}
