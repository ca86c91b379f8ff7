#include "TaskStore.h"

#include "FileNames.h"
#include "OwnedFd.h"
#include "ProcessSpawn.h"
#include "SafeFile.h"
#include "TaskDefinition.h"
#include "TaskProcess.h"
#include "XdgDirs.h"

#include <QFile>

#include <algorithm>
#include <limits>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TaskStore {

namespace {

const QString TaskSuffix = QStringLiteral(".xml");
const QString StateSuffix = QStringLiteral(".state");
const QString LockSuffix = QStringLiteral(".lock");
const QString OutputSuffix = QStringLiteral(".log");
const QByteArray RecordStart = "=== Run ";
// Room for the longest suffix in a file name of at most 255 bytes.
constexpr int MaxEncodedBytes = 240;
// Definitions the wizard writes are a few KiB; anything far larger is no
// task of ours.
constexpr qint64 MaxDefinitionSize = 4 << 20;
// A state with every instance listed.
constexpr qint64 MaxStateSize = 8192;

QByteArray enc(const QString& Path)
{
    return EncodeFileName(Path);
}

// flock(Op) on Fd without a deadline; 0 or an errno value.
int waitLock(int Fd, int Op)
{
    while (::flock(Fd, Op) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// flock(Op) on Fd until it is ours or CancelFd becomes readable (ECANCELED).
// A lock belongs to the open file description, which a child shares: the
// child waits in flock (a waiter as any other, in the kernel's queue), this
// process watches both, and once the child got the lock it is ours.
int waitCancellable(int Fd, int Op, int CancelFd)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        // A waiter whose owner is gone has nobody to hand the lock to.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(ECANCELED);
        ::_exit(waitLock(Fd, Op));
    }
    const int pidFd = ProcessSpawn::OpenPidFd(pid);
    int result = 0;
    for (;;) {
        // Without a process descriptor the child's end is looked for in
        // short steps.
        pollfd p[2] = { { CancelFd, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
        const int n = ::poll(p, 2, pidFd >= 0 ? -1 : 100);
        if (n < 0 && errno != EINTR) {
            result = errno;
            break;
        }
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            result = ECANCELED;
            break;
        }
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            if (pidFd >= 0)
                ::close(pidFd);
            // A child killed by someone else got nothing.
            return WIFEXITED(st) ? WEXITSTATUS(st) : EINTR;
        }
    }
    // Given up: the child goes before the caller closes Fd, so a lock it
    // got at the last moment goes with that.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    if (pidFd >= 0)
        ::close(pidFd);
    return result;
}

// Makes Folder (and what leads to it) and checks that it is a private
// folder of this user; one that is open to others is closed.
int ensurePrivateFolder(const QString& Folder)
{
    const QByteArray path = enc(Folder);
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::geteuid())
        return EACCES;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return errno;
    return 0;
}

int toHex(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool sameName(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The folder of the store that Folder names (existing or not).
int folderDir(const QString& Folder, QString& Dir, QStringList* Names = nullptr)
{
    QStringList names;
    if (const int e = SplitFolderPath(Folder, names))
        return e;
    Dir = TasksFolder();
    for (const QString& n : names)
        Dir += u'/' + EncodeName(n);
    if (Names)
        *Names = names;
    return 0;
}

QString stateKey(const QStringList& FolderNames, const QString& Name)
{
    QString key;
    for (const QString& f : FolderNames)
        key += EncodeName(f) + QStringLiteral("%5C");
    return key + EncodeName(Name);
}

struct TEntry {
    QString Name;
    QString File;
    bool Folder;
};

// Something another account could have put there or changed: not ours, or
// writable by group or others.
bool foreign(const struct stat& St)
{
    return St.st_uid != ::geteuid() || (St.st_mode & 022) != 0;
}

// Opens Dir, the store folder itself or one below it, reaching each folder
// below the store from its parent without following a link, so a link
// planted at "Sub" never takes a store operation elsewhere. With Private,
// every folder on the way must be this user's and closed to writing by
// others (EPERM otherwise): what such a folder holds may have been planted.
int openStoreFolder(const QString& Dir, TOwnedFd& Fd, bool Private = false)
{
    const QString root = TasksFolder();
    if (Dir != root && !Dir.startsWith(root + u'/'))
        return EINVAL;
    TOwnedFd fd(::open(enc(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    const QStringList names = Dir.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0;; ++i) {
        struct stat st { };
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        if (Private && foreign(st))
            return EPERM;
        if (i == names.size())
            break;
        const QByteArray name = enc(names[i]);
        if (name == "." || name == "..")
            return EINVAL;
        TOwnedFd next(::openat(fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return errno == ELOOP ? ENOTDIR : errno;
        fd = std::move(next);
    }
    Fd = std::move(fd);
    return 0;
}

// The folder and file name of a path in the store.
void splitFile(const QString& File, QString& Dir, QByteArray& Name)
{
    const qsizetype slash = File.lastIndexOf(u'/');
    Dir = File.left(slash);
    Name = enc(File.mid(slash + 1));
}

// The entries of a store folder that are ours: definition files and
// folders, never hidden files (the temporary files of a write). Links and
// definitions that are no regular file are passed by, and put in Refused
// when it is given.
int scan(const QString& Dir, QList<TEntry>& Entries, QList<TRefusedEntry>* Refused = nullptr)
{
    Entries.clear();
    TOwnedFd dirFd;
    if (const int e = openStoreFolder(Dir, dirFd))
        return e;
    DIR* d = ::fdopendir(dirFd.get());
    if (!d)
        return errno;
    dirFd.release();
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st { };
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString file = DecodeFileName(e->d_name);
        if (S_ISDIR(st.st_mode))
            Entries.append({ DecodeName(file), Dir + u'/' + file, true });
        else if (S_ISREG(st.st_mode) && file.endsWith(TaskSuffix))
            Entries.append({ DecodeName(file.chopped(TaskSuffix.size())), Dir + u'/' + file, false });
        else if (Refused && S_ISLNK(st.st_mode))
            Refused->append({ Dir + u'/' + file, ELOOP });
        else if (Refused && file.endsWith(TaskSuffix))
            Refused->append({ Dir + u'/' + file, EINVAL });
    }
    ::closedir(d);
    std::sort(Entries.begin(), Entries.end(), [](const TEntry& a, const TEntry& b) {
        const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return 0;
}

// A change below a subfolder leaves the store folder's own time alone: the
// runner's quick look at the store needs to see it there.
void touchStore()
{
    ::utimensat(AT_FDCWD, enc(TasksFolder()).constData(), nullptr, 0);
}

// The folder of that name (ignoring case) in Dir; ENOENT when there is none.
int findSubFolder(const QString& Dir, const QString& Name, QString& File)
{
    QList<TEntry> entries;
    if (const int e = scan(Dir, entries))
        return e;
    for (const TEntry& e : entries)
        if (e.Folder && sameName(e.Name, Name)) {
            File = e.File;
            return 0;
        }
    return ENOENT;
}

int readSmallFile(const QString& File, QByteArray& Data, qint64 Limit, bool FollowLinks = false)
{
    // No links (unless the user chose the file), and no waiting on a FIFO
    // someone put in our place.
    const int fd
        = ::open(enc(File).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (FollowLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno == ELOOP ? EINVAL : errno;
    struct stat st { };
    int rc = 0;
    if (::fstat(fd, &st) != 0)
        rc = errno;
    else if (!S_ISREG(st.st_mode) || st.st_size > Limit)
        rc = EINVAL;
    Data.clear();
    char buf[16384];
    while (rc == 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            rc = errno;
        else if (n == 0)
            break;
        else if (Data.size() + n > Limit)
            rc = EINVAL;
        else
            Data.append(buf, n);
    }
    ::close(fd);
    return rc;
}

} // namespace

QString TasksFolder()
{
    return XdgDirs::DataHome() + QStringLiteral("/lorvansafe/tasks");
}

QString StateFolder()
{
    return XdgDirs::StateHome() + QStringLiteral("/lorvansafe/tasks");
}

int Prepare()
{
    if (const int e = ensurePrivateFolder(TasksFolder()))
        return e;
    return ensurePrivateFolder(StateFolder());
}

int SplitFolderPath(const QString& Path, QStringList& Names)
{
    Names.clear();
    if (!Path.startsWith(u'\\'))
        return EINVAL;
    QString rest = Path.mid(1);
    if (rest.endsWith(u'\\'))
        rest.chop(1);
    if (rest.isEmpty())
        return 0;
    for (const QString& n : rest.split(u'\\')) {
        if (const int e = CheckName(n))
            return e;
        Names << n;
    }
    return 0;
}

int CheckName(const QString& Name)
{
    if (Name.isEmpty() || Name.contains(u'\\') || Name.trimmed().isEmpty())
        return EINVAL;
    if (enc(EncodeName(Name)).size() > MaxEncodedBytes)
        return ENAMETOOLONG;
    return 0;
}

QString EncodeName(const QString& Name)
{
    QString r;
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t u = Name[i].unicode();
        if (u == u'%' || u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F || (i == 0 && u == u'.'))
            r += QString::asprintf("%%%02X", unsigned(u));
        else
            r += Name[i];
    }
    return r;
}

QString DecodeName(const QString& FileName)
{
    QString r;
    for (qsizetype i = 0; i < FileName.size(); ++i) {
        if (FileName[i] == u'%' && i + 2 < FileName.size() + 0 && toHex(FileName[i + 1]) >= 0
            && toHex(FileName[i + 2]) >= 0) {
            r += QChar(char16_t(toHex(FileName[i + 1]) * 16 + toHex(FileName[i + 2])));
            i += 2;
        } else
            r += FileName[i];
    }
    return r;
}

QString TStoredTask::Path() const
{
    return (Folder.endsWith(u'\\') ? Folder : Folder + u'\\') + Name;
}

namespace {

int listFolder(
    const QString& Folder, QList<TStoredTask>& Tasks, QStringList* SubFolders, QList<TRefusedEntry>* Refused)
{
    Tasks.clear();
    if (SubFolders)
        SubFolders->clear();
    QString dir;
    QStringList names;
    if (const int e = folderDir(Folder, dir, &names))
        return e;
    QList<TEntry> entries;
    if (const int e = scan(dir, entries, Refused))
        return e;
    const QString folder = names.isEmpty() ? QStringLiteral("\\") : u'\\' + names.join(u'\\');
    for (const TEntry& e : entries) {
        if (e.Folder) {
            if (SubFolders)
                *SubFolders << e.Name;
        } else if (CheckName(e.Name) == 0)
            Tasks.append({ e.Name, folder, e.File, stateKey(names, e.Name) });
    }
    return 0;
}

} // namespace

int List(const QString& Folder, QList<TStoredTask>& Tasks, QStringList* SubFolders)
{
    return listFolder(Folder, Tasks, SubFolders, nullptr);
}

int ListAll(QList<TStoredTask>& Tasks, QList<TRefusedEntry>* Refused)
{
    Tasks.clear();
    if (Refused)
        Refused->clear();
    QStringList pending { QStringLiteral("\\") };
    // Folders nest only as deep as people make them; the bound keeps a
    // runaway tree from stalling the runner.
    for (int n = 0; !pending.isEmpty() && n < 1000; ++n) {
        const QString folder = pending.takeFirst();
        QList<TStoredTask> tasks;
        QStringList subs;
        if (const int e = listFolder(folder, tasks, &subs, Refused)) {
            if (folder == u"\\")
                return e;
            continue;
        }
        Tasks += tasks;
        for (const QString& s : subs)
            pending << (folder == u"\\" ? folder : folder + u'\\') + s;
    }
    return 0;
}

int Find(const QString& Folder, const QString& Name, TStoredTask& Task)
{
    QList<TStoredTask> tasks;
    if (const int e = List(Folder, tasks))
        return e;
    for (const TStoredTask& t : tasks)
        if (sameName(t.Name, Name)) {
            Task = t;
            return 0;
        }
    return ENOENT;
}

namespace {

// The folder a TLoadScope keeps open, on its thread.
struct TLoadFolder {
    QString Dir;
    TOwnedFd Fd;
};
thread_local TLoadFolder* loadScope = nullptr;

} // namespace

TLoadScope::TLoadScope()
{
    if (!loadScope) {
        loadScope = new TLoadFolder;
        FOwner = true;
    }
}

TLoadScope::~TLoadScope()
{
    if (FOwner) {
        delete loadScope;
        loadScope = nullptr;
    }
}

int Load(const TStoredTask& Task, QString& Xml)
{
    // A definition runs as this user: one that another account owns, could
    // have written or could have swapped (a folder open to it) is refused.
    QString dir;
    QByteArray name;
    splitFile(Task.File, dir, name);
    TOwnedFd own;
    TLoadFolder* kept = loadScope;
    int dirFd = kept && kept->Fd.get() >= 0 && kept->Dir == dir ? kept->Fd.get() : -1;
    if (dirFd < 0) {
        if (const int e = openStoreFolder(dir, own, true))
            return e;
        if (kept) {
            kept->Dir = dir;
            kept->Fd = std::move(own);
            dirFd = kept->Fd.get();
        } else
            dirFd = own.get();
    }
    const TOwnedFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0)
        return errno == ELOOP ? EINVAL : errno;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_size > MaxDefinitionSize)
        return EINVAL;
    if (foreign(st))
        return EPERM;
    QByteArray data;
    data.resize(qsizetype(st.st_size) + 1);
    std::size_t got = 0;
    if (const int e = ReadAll(fd.get(), data.data(), std::size_t(data.size()), got))
        return e;
    // Grown while read: not the file that was looked at.
    if (qint64(got) > qint64(st.st_size))
        return EINVAL;
    data.truncate(qsizetype(got));
    Xml = QString::fromUtf8(data);
    return 0;
}

int ReadImportFile(const QString& File, QString& Xml)
{
    QByteArray data;
    if (const int e = readSmallFile(File, data, MaxDefinitionSize, true))
        return e;
    Xml = TaskXml::DecodeFile(data);
    return 0;
}

int Save(const QString& Folder, const QString& Name, const QString& Xml, TStoredTask* Task)
{
    if (const int e = CheckName(Name))
        return e;
    QString dir;
    QStringList names;
    if (const int e = folderDir(Folder, dir, &names))
        return e;
    if (const int e = Prepare())
        return e;
    TFolderLock lock(TasksFolder());
    if (lock.Error())
        return lock.Error();
    TOwnedFd dirFd;
    if (const int e = openStoreFolder(dir, dirFd))
        return e;
    // A task of that name in other letters keeps its spelling.
    TStoredTask stored;
    if (Find(Folder, Name, stored) != 0) {
        stored.Name = Name;
        stored.Folder = names.isEmpty() ? QStringLiteral("\\") : u'\\' + names.join(u'\\');
        stored.File = dir + u'/' + EncodeName(Name) + TaskSuffix;
        stored.Key = stateKey(names, Name);
    }
    QString fileDir;
    QByteArray fileName;
    splitFile(stored.File, fileDir, fileName);
    SafeFile::TSafeFile file;
    if (const int e = file.OpenIn(dirFd.get(), enc(dir), fileName, 0600, SafeFile::sfDurable))
        return e;
    if (const int e = file.Write(Xml.toUtf8()))
        return e;
    if (const int e = file.Commit())
        return e;
    touchStore();
    if (Task)
        *Task = stored;
    return 0;
}

int Remove(const QString& Folder, const QString& Name)
{
    TFolderLock lock(TasksFolder());
    if (lock.Error())
        return lock.Error();
    TStoredTask t;
    if (const int e = Find(Folder, Name, t))
        return e;
    QString dir;
    QByteArray name;
    splitFile(t.File, dir, name);
    TOwnedFd dirFd;
    if (const int e = openStoreFolder(dir, dirFd))
        return e;
    if (::unlinkat(dirFd.get(), name.constData(), 0) != 0)
        return errno;
    touchStore();
    TFolderLock stateLock(StateFolder());
    ::unlink(enc(StateFolder() + u'/' + t.Key + StateSuffix).constData());
    ::unlink(enc(OutputFile(t.Key)).constData());
    // Only a lock nobody holds goes: a run shows a moment after it took it.
    TRunLock unused;
    if (unused.Acquire(t.Key, false, false) == 0)
        ::unlink(enc(StateFolder() + u'/' + t.Key + LockSuffix).constData());
    return 0;
}

int CreateFolder(const QString& Folder, const QString& Name)
{
    if (const int e = CheckName(Name))
        return e;
    QString dir;
    if (const int e = folderDir(Folder, dir))
        return e;
    if (const int e = Prepare())
        return e;
    TFolderLock lock(TasksFolder());
    if (lock.Error())
        return lock.Error();
    QString existing;
    if (const int e = findSubFolder(dir, Name, existing); e != ENOENT)
        return e == 0 ? EEXIST : e;
    TOwnedFd dirFd;
    if (const int e = openStoreFolder(dir, dirFd))
        return e;
    if (::mkdirat(dirFd.get(), enc(EncodeName(Name)).constData(), 0700) != 0)
        return errno;
    touchStore();
    return 0;
}

int RemoveFolder(const QString& Folder, const QString& Name)
{
    QString dir;
    if (const int e = folderDir(Folder, dir))
        return e;
    TFolderLock lock(TasksFolder());
    if (lock.Error())
        return lock.Error();
    QString folder;
    if (const int e = findSubFolder(dir, Name, folder))
        return e;
    TOwnedFd dirFd;
    if (const int e = openStoreFolder(dir, dirFd))
        return e;
    if (::unlinkat(dirFd.get(), enc(folder.mid(folder.lastIndexOf(u'/') + 1)).constData(), AT_REMOVEDIR) != 0)
        return errno;
    touchStore();
    return 0;
}

bool IsEmpty()
{
    QList<TStoredTask> tasks;
    return ListAll(tasks) != 0 || tasks.isEmpty();
}

QByteArray Stamp()
{
    struct stat st { };
    if (::stat(enc(TasksFolder()).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

int ReadState(const QString& Key, TRunState& State)
{
    State = TRunState();
    QByteArray data;
    if (const int e = readSmallFile(StateFolder() + u'/' + Key + StateSuffix, data, MaxStateSize))
        return e;
    for (const QByteArray& line : data.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray k = line.left(eq);
        const qint64 v = line.mid(eq + 1).trimmed().toLongLong();
        if (k == "LastRun")
            State.LastRun = v;
        else if (k == "LastResult")
            State.LastResult = static_cast<std::int32_t>(v);
        else if (k == "MissedRuns")
            State.MissedRuns = static_cast<std::int32_t>(std::clamp<qint64>(v, 0, INT32_MAX));
        else if (k == "Pid")
            State.Pid = v;
        else if (k == "PidStart")
            State.PidStart = v;
        else if (k == "Runner")
            State.Runner = v;
        else if (k == "RunnerStart")
            State.RunnerStart = v;
        else if (k == "RecordError")
            State.RecordError = static_cast<std::int32_t>(std::clamp<qint64>(v, 0, INT32_MAX));
        else if (k == "Id")
            State.Id = v;
        else if (k == "Instance") {
            const QList<QByteArray> f = line.mid(eq + 1).trimmed().split(',');
            if (f.size() == 4 && State.Instances.size() < MaxListedInstances)
                State.Instances << TRunInstance { f[0].toLongLong(), f[1].toLongLong(), f[2].toLongLong(),
                    f[3].toLongLong() };
        }
    }
    return 0;
}

void TRunState::SetInstance(const TRunInstance& Instance)
{
    qsizetype i = 0;
    while (i < Instances.size() && Instances[i].Runner != Instance.Runner)
        ++i;
    if (i < Instances.size())
        Instances[i] = Instance;
    else if (Instances.size() < MaxListedInstances)
        Instances << Instance;
    // The newest is the one a stop reached before instances were listed.
    if (i >= Instances.size() - 1 || Instances.size() >= MaxListedInstances) {
        Runner = Instance.Runner;
        RunnerStart = Instance.RunnerStart;
        Pid = Instance.Pid;
        PidStart = Instance.PidStart;
    }
}

void TRunState::DropInstance(std::int64_t Watcher)
{
    Instances.removeIf([Watcher](const TRunInstance& I) { return I.Runner == Watcher; });
    const TRunInstance newest = Instances.isEmpty() ? TRunInstance() : Instances.last();
    Runner = newest.Runner;
    RunnerStart = newest.RunnerStart;
    Pid = newest.Pid;
    PidStart = newest.PidStart;
}

void TRunState::DropDeadInstances()
{
    Instances.removeIf([](const TRunInstance& I) {
        return I.Runner <= 0 || TaskProcess::StartTime(pid_t(I.Runner)) != I.RunnerStart;
    });
}

std::int64_t NewStateId()
{
    std::int64_t id = 0;
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != ssize_t(sizeof id)) {
            timespec t {};
            clock_gettime(CLOCK_REALTIME, &t);
            id = (std::int64_t(t.tv_sec) << 20) ^ t.tv_nsec ^ (std::int64_t(::getpid()) << 40);
        }
        id &= std::numeric_limits<std::int64_t>::max();
    }
    return id;
}

QString OutputFile(const QString& Key)
{
    return StateFolder() + u'/' + Key + OutputSuffix;
}

int ReadOutput(const QString& Key, QByteArray& Text)
{
    // A little room above the limit: a record is cut at its line ends.
    return readSmallFile(OutputFile(Key), Text, MaxOutputBytes + 4096);
}

int AppendOutput(const QString& Key, const QByteArray& Header, const QByteArray& Output, std::int64_t Id)
{
    TFolderLock lock(StateFolder());
    if (lock.Error())
        return lock.Error();
    if (Id != 0) {
        TRunState s;
        if (const int e = ReadState(Key, s))
            return e;
        if (s.Id != Id)
            return ENOENT;
    }
    QByteArray old;
    // A log that is missing or not ours starts afresh.
    if (ReadOutput(Key, old) != 0)
        old.clear();
    QList<QByteArray> records = SplitOutputRecords(old);
    records << OutputRecord(Header, Output.right(MaxRunOutputBytes));
    qint64 total = 0;
    qsizetype first = records.size();
    while (first > 0 && records.size() - first < MaxOutputRuns
        && total + records[first - 1].size() <= MaxOutputBytes) {
        --first;
        total += records[first].size();
    }
    QByteArray text;
    for (qsizetype i = first; i < records.size(); ++i)
        text += records[i];
    return SafeFile::WriteFileSafely(OutputFile(Key), text, 0600);
}

QByteArray OutputRecord(const QByteArray& Header, const QByteArray& Output)
{
    // The header is one line whatever the command held.
    QByteArray header = Header.left(4096);
    for (char& c : header)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    QByteArray body = Output;
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += '\n';
    return RecordStart + header + " [" + QByteArray::number(body.size()) + " bytes]\n" + body;
}

QList<QByteArray> SplitOutputRecords(const QByteArray& Text)
{
    QList<QByteArray> records;
    qsizetype at = 0;
    while (at < Text.size()) {
        // A header line ends with the size of the output after it; the
        // output is skipped by that size, never looked into.
        const qsizetype eol = Text.indexOf('\n', at);
        qint64 size = -1;
        if (eol > at && Text.mid(at, RecordStart.size()) == RecordStart) {
            const QByteArray header = Text.mid(at, eol - at);
            const qsizetype open = header.lastIndexOf(" [");
            if (open > 0 && header.endsWith(" bytes]")) {
                bool ok = false;
                const QByteArray digits = header.mid(open + 2, header.size() - open - 2 - 7);
                size = digits.toLongLong(&ok);
                if (!ok || digits.isEmpty() || digits[0] < '0' || digits[0] > '9'
                    || size > Text.size() - eol - 1)
                    size = -1;
            }
        }
        if (size < 0) {
            // A log of an earlier version (its headers carry no size) or one
            // damaged: kept as it stands, as one record that ages out like a
            // run's, and whose lines are never taken for headers.
            records << OutputRecord("output of earlier runs, kept as it was", Text.mid(at));
            break;
        }
        records << Text.mid(at, eol + 1 + size - at);
        at = eol + 1 + size;
    }
    return records;
}

int WriteStateLocked(const QString& Key, const TRunState& State)
{
    QByteArray text = QByteArray("LastRun=") + QByteArray::number(State.LastRun)
        + "\nLastResult=" + QByteArray::number(State.LastResult)
        + "\nMissedRuns=" + QByteArray::number(State.MissedRuns) + "\nPid=" + QByteArray::number(State.Pid)
        + "\nPidStart=" + QByteArray::number(State.PidStart) + "\nRunner=" + QByteArray::number(State.Runner)
        + "\nRunnerStart=" + QByteArray::number(State.RunnerStart) + "\n";
    if (State.RecordError != 0)
        text += "RecordError=" + QByteArray::number(State.RecordError) + "\n";
    if (State.Id != 0)
        text += "Id=" + QByteArray::number(State.Id) + "\n";
    for (const TRunInstance& i :
        State.Instances.first(std::min<qsizetype>(State.Instances.size(), MaxListedInstances)))
        text += "Instance=" + QByteArray::number(i.Runner) + ',' + QByteArray::number(i.RunnerStart) + ','
            + QByteArray::number(i.Pid) + ',' + QByteArray::number(i.PidStart) + "\n";
    const QString file = StateFolder() + u'/' + Key + StateSuffix;
    const int rc = SafeFile::WriteFileSafely(file, text, 0600);
    if (rc != ENOSPC && rc != EDQUOT)
        return rc;
    // A full disk has no room for the new copy, but the old file has its
    // block: the state is written over it, so the task's result is not lost
    // while the list shows the run before. Changes hold the state lock; a
    // list that reads in the middle reads it again at its next poll.
    TOwnedFd fd(::open(enc(file).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_size > MaxStateSize)
        return rc;
    // Blank lines up to the old size: no truncation, no new block.
    if (text.size() < st.st_size)
        text.append(QByteArray(st.st_size - text.size(), '\n'));
    if (SafeFile::WriteAll(fd.get(), text.constData(), size_t(text.size())) != 0
        || ::fdatasync(fd.get()) != 0)
        return rc;
    return 0;
}

TFolderLock::TFolderLock(const QString& Folder)
{
    FFd = ::open(enc(Folder + QStringLiteral("/.lock")).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (FFd < 0) {
        FError = errno;
        return;
    }
    while (::flock(FFd, LOCK_EX) != 0)
        if (errno != EINTR) {
            FError = errno;
            break;
        }
}

TFolderLock::~TFolderLock()
{
    if (FFd >= 0)
        ::close(FFd);
}

TRunLock::~TRunLock()
{
    Release();
}

int TRunLock::Acquire(const QString& Key, bool Shared, bool Wait, int CancelFd)
{
    Release();
    const int fd = ::open(enc(StateFolder() + u'/' + Key + LockSuffix).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno;
    const int op = Shared ? LOCK_SH : LOCK_EX;
    int e = 0;
    if (::flock(fd, op | LOCK_NB) != 0) {
        e = errno;
        if (e == EWOULDBLOCK && Wait)
            e = CancelFd >= 0 ? waitCancellable(fd, op, CancelFd) : waitLock(fd, op);
    }
    if (e != 0) {
        ::close(fd);
        return e;
    }
    FFd = fd;
    return 0;
}

void TRunLock::Show()
{
    // A look from outside (IsRunning) tests this mark, never the lock: a
    // test of the lock holds it for a moment, and a start that comes just
    // then is turned away as if an instance ran.
    struct flock mark { };
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_len = 1;
    if (FFd >= 0)
        ::fcntl(FFd, F_OFD_SETLK, &mark);
}

void TRunLock::Release()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

bool IsRunning(const QString& Key)
{
    const int fd = ::open(enc(StateFolder() + u'/' + Key + LockSuffix).constData(),
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Asks who holds the instances' mark without taking anything.
    struct flock probe { };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    const bool busy = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return busy;
}

} // namespace TaskStore
