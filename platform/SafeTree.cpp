#include "SafeTree.h"

#include "FileTimes.h"
#include "SafeFile.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace SafeTree {

namespace {

std::atomic<bool> componentWalk { false };

QByteArray stripSlash(const QByteArray& Rel)
{
    return Rel.endsWith('/') ? Rel.left(Rel.size() - 1) : Rel;
}

QByteArray joined(const QByteArray& Folder, const QByteArray& Name)
{
    if (Folder.isEmpty())
        return Name;
    if (Name.isEmpty())
        return Folder;
    return Folder.endsWith('/') ? Folder + Name : Folder + '/' + Name;
}

// One component as a folder, never through a link. A folder the user may
// only pass through is opened as a path.
int openComponent(int Dir, const QByteArray& Name)
{
    int fd = ::openat(Dir, Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(Dir, Name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// Why a component that exists could not be opened as a folder: a link
// (ELOOP) or something else (ENOTDIR). O_NOFOLLOW with O_DIRECTORY reports
// a link as ENOTDIR.
int whyNotFolder(int Dir, const QByteArray& Name, int Error)
{
    if (Error != ENOTDIR && Error != ELOOP)
        return Error;
    struct stat st;
    if (::fstatat(Dir, Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return ENOTDIR;
}

// The kernel's own walk: no link anywhere, nothing above the root.
int openat2Beneath(int Root, const QByteArray& Rel, int& Fd)
{
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Fd = static_cast<int>(::syscall(SYS_openat2, Root, Rel.constData(), &how, sizeof how));
    return Fd >= 0 ? 0 : errno;
}

int componentsBeneath(int Root, const QByteArray& Rel, bool Create, int& Fd, QList<QByteArray>* Made)
{
    int cur = ::fcntl(Root, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return errno;
    QByteArray done;
    for (const QByteArray& part : Rel.split('/')) {
        done = joined(done, part);
        // A simulated case-folding file system finds "D" as "d".
        int next = openComponent(cur, SafeFile::FoldedName(cur, part));
        int err = next < 0 ? errno : 0;
        if (err == ENOENT && Create) {
            if (::mkdirat(cur, part.constData(), 0777) == 0) {
                if (Made)
                    Made->append(done);
            } else if (errno != EEXIST) {
                err = errno;
                ::close(cur);
                return err;
            }
            next = openComponent(cur, part);
            err = next < 0 ? errno : 0;
        }
        if (err != 0)
            err = whyNotFolder(cur, part, err);
        ::close(cur);
        if (err != 0)
            return err;
        cur = next;
    }
    Fd = cur;
    return 0;
}

QByteArray randomName(const char* Prefix)
{
    const quint64 rnd = QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull;
    return QByteArray(Prefix) + QByteArray::number(rnd, 16).rightJustified(12, '0');
}

const char kStagePrefix[] = ".lvrestore-";
const char kTokenName[] = "token";
const char kAsidePrefix[] = ".lvold-";
const QByteArray kRecordHead("lvrestore run 1");
const char kRecordSuffix[] = ".run";
const char kRecordTempPrefix[] = ".new-";
// A record larger than this is none of a run's.
constexpr qint64 kRecordLimit = 64 << 20;

// One component that names an entry of a folder.
bool isComponent(const QByteArray& Name)
{
    return !Name.isEmpty() && !Name.contains('/') && !Name.contains('\0') && Name != "." && Name != "..";
}

// The names in the open folder Fd (not "." and "..").
QList<QByteArray> entriesOf(int Fd)
{
    QList<QByteArray> names;
    // A descriptor of its own: a duplicate would share the position of the
    // folder's, and a second listing would find nothing.
    const int dup = ::openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!d) {
        if (dup >= 0)
            ::close(dup);
        return names;
    }
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    ::closedir(d);
    return names;
}

// The folder of Rel below Root and Rel's last component; null when the
// folder is not there or cannot be reached without a link.
TFolderRef parentOf(const TFolder& Root, const QByteArray& Rel, QByteArray& Name)
{
    QByteArray parent;
    SplitRelative(Rel, parent, Name);
    TFolderRef f;
    if (CheckRelative(Rel) != 0 || !isComponent(Name) || OpenBeneath(Root, parent, false, f) != 0)
        return nullptr;
    return f;
}

} // namespace

// ---------------------------------------------------------------- identity

TIdentity IdentityOf(const struct stat& St)
{
    TIdentity id;
    id.Known = true;
    id.Dev = St.st_dev;
    id.Ino = St.st_ino;
    id.Type = St.st_mode & S_IFMT;
    id.Size = St.st_size;
    id.MTime = St.st_mtim;
    id.CTime = St.st_ctim;
    return id;
}

TIdentity LookAt(int Dir, const QByteArray& Name)
{
    struct stat st;
    if (::fstatat(Dir, Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TIdentity();
    return IdentityOf(st);
}

TIdentity LookAtBeneath(const TFolder& Root, const QByteArray& Rel)
{
    QByteArray name;
    const TFolderRef parent = parentOf(Root, Rel, name);
    return parent ? LookAt(parent->Fd(), name) : TIdentity();
}

bool SameObject(const TIdentity& Made, const TIdentity& Now)
{
    if (!Made.Known || !Now.Known || Made.Dev != Now.Dev || Made.Ino != Now.Ino || Made.Type != Now.Type)
        return false;
    if (Made.Type == S_IFDIR)
        return true;
    return Made.Size == Now.Size && FileTimes::Same(Made.MTime, Now.MTime)
        && FileTimes::Same(Made.CTime, Now.CTime);
}

int RemoveFileIfSame(const TFolder& Folder, const QByteArray& Name, const TIdentity& Made)
{
    const TIdentity now = LookAt(Folder.Fd(), Name);
    if (!now.Known)
        return ENOENT;
    if (now.Type != S_IFREG || !SameObject(Made, now))
        return EEXIST;
    return ::unlinkat(Folder.Fd(), Name.constData(), 0) == 0 ? 0 : errno;
}

int RemoveFolderIfSame(const TFolder& Root, const QByteArray& Rel, const TIdentity& Made)
{
    QByteArray name;
    const TFolderRef parent = parentOf(Root, Rel, name);
    if (!parent)
        return ENOENT;
    const TIdentity now = LookAt(parent->Fd(), name);
    if (!now.Known)
        return ENOENT;
    if (now.Type != S_IFDIR || !SameObject(Made, now))
        return EEXIST;
    // Only an empty folder goes.
    return ::unlinkat(parent->Fd(), name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------- stage

namespace {

// The real path of the open folder Fd ('' when it cannot be told).
QByteArray realPathOf(int Fd)
{
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/')
        return QByteArray();
    return QByteArray(buf, int(n));
}

// Rel of the folder Real below Root ('' for Root itself); false when it is
// not below it.
bool relativeTo(const QByteArray& Root, const QByteArray& Real, QByteArray& Rel)
{
    if (Root.isEmpty() || Real.isEmpty())
        return false;
    if (Real == Root) {
        Rel.clear();
        return true;
    }
    const QByteArray prefix = Root.endsWith('/') ? Root : Root + '/';
    if (!Real.startsWith(prefix))
        return false;
    Rel = Real.mid(prefix.size());
    return true;
}

// Links the file without a name Fd as Name in the folder Dir.
int linkUnnamed(int Fd, int Dir, const QByteArray& Name)
{
    if (::linkat(Fd, "", Dir, Name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
    return ::linkat(AT_FDCWD, path, Dir, Name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The records' folder, open, when it is a real folder of this user that
// nobody else may enter; -1 otherwise.
int openRecordFolder(bool Create)
{
    const QByteArray path = TStage::RecordFolder();
    if (path.isEmpty())
        return -1;
    if (Create && SafeFile::MakePrivatePath(path) != 0)
        return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0
        && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QByteArray TStage::RecordFolder()
{
    const QString state = XdgDirs::StateHome();
    return state.isEmpty() ? QByteArray() : QFile::encodeName(state + QStringLiteral("/lorvansafe/runs"));
}

TStage::TStage(TFolderRef Root)
    : FRoot(std::move(Root))
{
    if (FRoot)
        FRootPath = FRoot->Path();
}

TStage::TStage(const QByteArray& RootPath)
    : FRootPath(RootPath)
{
}

TStage::~TStage()
{
    if (FRecord >= 0)
        SafeFile::SetLeftoverNote({});
    if (FFolder) {
        const int fd = FFolder->Fd();
        for (const QByteArray& name : entriesOf(fd)) {
            bool kept = false;
            for (const auto& k : std::as_const(FKept))
                kept = kept || k.first == name;
            if (!kept)
                ::unlinkat(fd, name.constData(), 0);
        }
        FFolder.reset();
        if (FKept.isEmpty())
            ::unlinkat(FRoot->Fd(), FName.constData(), AT_REMOVEDIR);
    }
    if (FRecord >= 0) {
        ::unlinkat(FRecordDir, FRecordName.constData(), 0);
        ::close(FRecord);
    }
    if (FRecordDir >= 0)
        ::close(FRecordDir);
}

bool TStage::OpenRoot()
{
    if (!FRoot && OpenFolder(FRootPath, FRoot) != 0)
        return false;
    if (FRootReal.isEmpty())
        FRootReal = realPathOf(FRoot->Fd());
    return !FRootReal.isEmpty();
}

int TStage::Make(bool WithFolder)
{
    if (WithFolder && !FRoot)
        return ENOENT;
    FRecordDir = openRecordFolder(true);
    if (FRecordDir < 0)
        return EACCES;
    const QByteArray rootLine = "root "
        + (OpenRoot() ? FRootReal
                      : QFile::encodeName(
                          QDir::cleanPath(QFileInfo(QFile::decodeName(FRootPath)).absoluteFilePath())))
              .toHex()
        + '\n' + MediumLine();
    QByteArray token;
    if (WithFolder) {
        FName = randomName(kStagePrefix);
        token = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    }
    const QByteArray text
        = kRecordHead + '\n' + rootLine + (WithFolder ? "stage " + FName + ' ' + token + '\n' : QByteArray());
    // Locked before it has its name: a recovery never finds the record of a
    // live run unlocked.
    int fd = ::openat(FRecordDir, ".", O_RDWR | O_APPEND | O_TMPFILE | O_CLOEXEC, 0600);
    QByteArray temp;
    if (fd < 0) {
        temp = randomName(kRecordTempPrefix);
        fd = ::openat(FRecordDir, temp.constData(),
            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return errno;
    int rc = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
    if (rc == 0)
        rc = SafeFile::WriteAll(fd, text.constData(), std::size_t(text.size()));
    FRecordName = randomName("") + kRecordSuffix;
    if (rc == 0)
        rc = temp.isEmpty() ? linkUnnamed(fd, FRecordDir, FRecordName)
            : ::renameat(FRecordDir, temp.constData(), FRecordDir, FRecordName.constData()) == 0 ? 0
                                                                                                 : errno;
    if (rc != 0) {
        if (!temp.isEmpty())
            ::unlinkat(FRecordDir, temp.constData(), 0);
        ::close(fd);
        FName.clear();
        return rc;
    }
    FRecord = fd;
    SafeFile::SetLeftoverNote([this](SafeFile::TLeftoverKind Kind, int Dir, const QByteArray& Name) {
        NoteLeftover(int(Kind), Dir, Name);
    });
    if (!WithFolder)
        return 0;
    // The stage: a folder of the run's own, its token written before any
    // prepared file goes in.
    if (::mkdirat(FRoot->Fd(), FName.constData(), 0700) != 0) {
        rc = errno;
        FName.clear();
        return rc;
    }
    TFolderRef f;
    rc = OpenBeneath(*FRoot, FName, false, f);
    int tokenFd = -1;
    if (rc == 0) {
        tokenFd = ::openat(f->Fd(), kTokenName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        rc = tokenFd < 0 ? errno : SafeFile::WriteAll(tokenFd, token.constData(), std::size_t(token.size()));
        if (tokenFd >= 0 && ::close(tokenFd) != 0 && rc == 0)
            rc = errno;
    }
    if (rc != 0) {
        if (f)
            ::unlinkat(f->Fd(), kTokenName, 0);
        ::unlinkat(FRoot->Fd(), FName.constData(), AT_REMOVEDIR);
        FName.clear();
        return rc;
    }
    FFolder = f;
    return 0;
}

void TStage::Keep(const QByteArray& Name, const QByteArray& Rel)
{
    FKept.append({ Name, Rel });
    // No recovery may remove it now: the token goes, and with it the
    // stage's tie to the record.
    if (FFolder)
        ::unlinkat(FFolder->Fd(), kTokenName, 0);
}

QByteArray TStage::MediumLine()
{
    struct stat st;
    if (FMediumNoted || !OpenRoot() || ::fstat(FRoot->Fd(), &st) != 0)
        return QByteArray();
    FMediumNoted = true;
    return "medium " + QByteArray::number(qulonglong(st.st_dev)) + ' '
        + QByteArray::number(qulonglong(st.st_ino)) + '\n';
}

void TStage::NoteLeftover(int Kind, int Dir, const QByteArray& Name)
{
    const std::lock_guard<std::mutex> lock(FLock);
    QByteArray rel;
    if (FRecord < 0 || !OpenRoot() || !relativeTo(FRootReal, realPathOf(Dir), rel))
        return;
    const char kind = Kind == SafeFile::lkTemp ? 'T' : Kind == SafeFile::lkReservation ? 'R' : 'r';
    const QByteArray line = MediumLine() + QByteArray(1, kind) + ' '
        + (rel.isEmpty() ? QByteArray("-") : rel.toHex()) + ' ' + Name.toHex() + '\n';
    SafeFile::WriteAll(FRecord, line.constData(), std::size_t(line.size()));
}

// ---------------------------------------------------------------- recovery

namespace {

// The content of the open record Fd (at most a limit's worth).
QByteArray readRecord(int Fd)
{
    QByteArray text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(Fd, buf, sizeof buf);
        if (n <= 0 || text.size() + n > kRecordLimit)
            break;
        text.append(buf, n);
    }
    return text;
}

// Removes what the record Text of a dead run into Root left there.
TRecovered recoverRun(const TFolder& Root, const struct stat& RootSt, const QList<QByteArray>& Lines)
{
    TRecovered r;
    r.Destination = Root.Path();
    bool sameMedium = false;
    for (const QByteArray& line : Lines) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "medium" && f.size() == 3)
            sameMedium = f[1].toULongLong() == qulonglong(RootSt.st_dev)
                && f[2].toULongLong() == qulonglong(RootSt.st_ino);
        if (f.value(0) != "stage" || f.size() != 3 || !f[1].startsWith(kStagePrefix) || !isComponent(f[1]))
            continue;
        // Only the stage that holds the record's token is the run's.
        const int fd = ::openat(Root.Fd(), f[1].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const int tokenFd = ::openat(fd, kTokenName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        QByteArray token;
        off_t tokenSize = -1;
        if (tokenFd >= 0 && ::fstat(tokenFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 256) {
            tokenSize = st.st_size;
            token.resize(256);
            const ssize_t n = ::read(tokenFd, token.data(), 256);
            token.truncate(n > 0 ? n : 0);
        }
        if (tokenFd >= 0)
            ::close(tokenFd);
        if (token.isEmpty() || token != f[2]) {
            // A run that died while it made its stage left it empty, or
            // with an empty token file: nothing of anybody's is in it.
            const QList<QByteArray> names = entriesOf(fd);
            if (token.isEmpty()
                && (names.isEmpty() || (names == QList<QByteArray> { kTokenName } && tokenSize == 0))
                && (names.isEmpty() || ::unlinkat(fd, kTokenName, 0) == 0)
                && ::unlinkat(Root.Fd(), f[1].constData(), AT_REMOVEDIR) == 0)
                r.Stage = Root.PathOf(f[1]);
            ::close(fd);
            continue;
        }
        sameMedium = true;
        r.Stage = Root.PathOf(f[1]);
        // Files only: the run put nothing else there.
        for (const QByteArray& name : entriesOf(fd))
            if (name != kTokenName && LookAt(fd, name).Type == S_IFREG
                && ::unlinkat(fd, name.constData(), 0) == 0)
                ++r.Removed;
        ::unlinkat(fd, kTokenName, 0);
        ::close(fd);
        ::unlinkat(Root.Fd(), f[1].constData(), AT_REMOVEDIR);
    }
    // Reservations the run released again stay.
    QSet<QByteArray> released;
    for (const QByteArray& line : Lines)
        if (line.startsWith("r "))
            released.insert(line.mid(2));
    for (const QByteArray& line : Lines) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3 || (f[0] != "T" && f[0] != "R"))
            continue;
        const QByteArray folderRel = f[1] == "-" ? QByteArray() : QByteArray::fromHex(f[1]);
        const QByteArray name = QByteArray::fromHex(f[2]);
        if (!isComponent(name) || (!folderRel.isEmpty() && CheckRelative(folderRel) != 0))
            continue;
        TFolderRef folder;
        if (OpenBeneath(Root, folderRel, false, folder) != 0)
            continue;
        struct stat st;
        if (::fstatat(folder->Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (f[0] == "T") {
            // A hidden name of the run's own making, random: its file.
            if (S_ISREG(st.st_mode) && name.startsWith(".lvtmp-")
                && ::unlinkat(folder->Fd(), name.constData(), 0) == 0)
                ++r.Removed;
            continue;
        }
        // A reservation that still holds nothing is where a new file was to
        // go: the name goes back to being free. One the run gave up on
        // (the name was taken) is somebody else's.
        if (!sameMedium || released.contains(line.mid(2)))
            continue;
        if (S_ISREG(st.st_mode) && st.st_size == 0 && ::unlinkat(folder->Fd(), name.constData(), 0) == 0)
            ++r.Removed;
        else if (S_ISDIR(st.st_mode) && ::unlinkat(folder->Fd(), name.constData(), AT_REMOVEDIR) == 0)
            ++r.Removed;
    }
    return r;
}

} // namespace

QList<TRecovered> RecoverStages(const TFolderRef& Root)
{
    QList<TRecovered> result;
    struct stat rootSt;
    if (!Root || ::fstat(Root->Fd(), &rootSt) != 0)
        return result;
    const QByteArray rootReal = realPathOf(Root->Fd());
    const int dir = openRecordFolder(false);
    if (dir < 0)
        return result;
    for (const QByteArray& name : entriesOf(dir)) {
        const bool published = name.endsWith(kRecordSuffix);
        if (!published && !name.startsWith(kRecordTempPrefix))
            continue;
        const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Held by a live run, or already gone with a recovery just finished.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        if (!published) {
            // A run that died while it wrote its record had made nothing.
            ::unlinkat(dir, name.constData(), 0);
            ::close(fd);
            continue;
        }
        const QList<QByteArray> lines = readRecord(fd).split('\n');
        bool ours = lines.value(0) == kRecordHead;
        if (ours) {
            // Its destination: by its path, or by the numbers of a medium
            // mounted elsewhere now.
            const QList<QByteArray> root = lines.value(1).split(' ');
            QList<QByteArray> medium;
            for (const QByteArray& line : lines)
                if (line.startsWith("medium "))
                    medium = line.split(' ');
            ours = root.value(0) == "root"
                && ((!rootReal.isEmpty() && QByteArray::fromHex(root.value(1)) == rootReal)
                    || (medium.value(0) == "medium" && medium.size() == 3
                        && medium[1].toULongLong() == qulonglong(rootSt.st_dev)
                        && medium[2].toULongLong() == qulonglong(rootSt.st_ino)));
        }
        if (ours) {
            result << recoverRun(*Root, rootSt, lines);
            ::unlinkat(dir, name.constData(), 0);
        }
        ::close(fd);
    }
    ::close(dir);
    return result;
}

TFolder::TFolder(int Fd, const QByteArray& Path)
    : FFd(Fd)
    , FPath(Path)
{
}

TFolder::~TFolder()
{
    if (FFd >= 0)
        ::close(FFd);
}

QByteArray TFolder::PathOf(const QByteArray& Name) const
{
    return joined(FPath, Name);
}

bool TFolder::HasDefaultAcl() const
{
    int known = FDefaultAcl.load();
    if (known < 0) {
        const bool none = ::fgetxattr(FFd, "system.posix_acl_default", nullptr, 0) < 0
            && (errno == ENODATA || errno == ENOTSUP);
        known = none ? 0 : 1;
        FDefaultAcl.store(known);
    }
    return known != 0;
}

FileTimes::TKeeping TFolder::TimeKeeping() const
{
    int known = FTimeKeeping.load();
    if (known < 0) {
        known = static_cast<int>(FileTimes::KeepingOf(FFd));
        FTimeKeeping.store(known);
    }
    return static_cast<FileTimes::TKeeping>(known);
}

int OpenFolder(const QByteArray& Path, TFolderRef& Folder)
{
    Folder.reset();
    if (Path.isEmpty())
        return ENOENT;
    int fd = ::open(Path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(Path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    Folder = std::make_shared<const TFolder>(fd, stripSlash(Path));
    return 0;
}

int OpenParent(const QByteArray& Path, TFolderRef& Folder, QByteArray& Name)
{
    const int slash = Path.lastIndexOf('/');
    Name = Path.mid(slash + 1);
    return OpenFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : Path.left(slash), Folder);
}

int CheckRelative(const QByteArray& Rel)
{
    if (Rel.startsWith('/') || Rel.contains('\0'))
        return EXDEV;
    const QByteArray r = stripSlash(Rel);
    if (r.isEmpty())
        return 0;
    for (const QByteArray& part : r.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return EXDEV;
    return 0;
}

void SplitRelative(const QByteArray& Rel, QByteArray& Folder, QByteArray& Name)
{
    const QByteArray r = stripSlash(Rel);
    const int slash = r.lastIndexOf('/');
    Folder = slash < 0 ? QByteArray() : r.left(slash);
    Name = r.mid(slash + 1);
}

void SetComponentWalk(bool Value)
{
    componentWalk = Value;
}

int OpenBeneath(
    const TFolder& Root, const QByteArray& Rel, bool Create, TFolderRef& Folder, QList<QByteArray>* Made)
{
    Folder.reset();
    if (const int rc = CheckRelative(Rel))
        return rc;
    const QByteArray rel = stripSlash(Rel);
    int fd = -1;
    if (rel.isEmpty()) {
        fd = ::fcntl(Root.Fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        Folder = std::make_shared<const TFolder>(fd, Root.Path());
        return 0;
    }
    int rc = ENOSYS;
    if (!componentWalk && !SafeFile::CaseFoldingSimulated()) {
        rc = openat2Beneath(Root.Fd(), rel, fd);
        // A link or a file on the way, or a missing folder that may not be
        // made, is the answer; anything else (no openat2, a rename racing
        // the walk, a folder that can only be passed) is left to the walk.
        if (rc == ELOOP || rc == ENOTDIR || (rc == ENOENT && !Create))
            return rc;
    }
    if (rc != 0)
        rc = componentsBeneath(Root.Fd(), rel, Create, fd, Made);
    if (rc != 0)
        return rc;
    Folder = std::make_shared<const TFolder>(fd, Root.PathOf(rel));
    return 0;
}

// ---------------------------------------------------------------- batch

TBatch::TBatch(TFolderRef Root)
    : FRoot(std::move(Root))
{
}

TBatch::~TBatch() = default;

void TBatch::AddFile(TFolderRef Stage, const QByteArray& StageName, const QByteArray& Rel)
{
    FItems.push_back({ std::move(Stage), StageName, Rel, false });
}

void TBatch::AddFolder(const QByteArray& Rel)
{
    FItems.push_back({ nullptr, QByteArray(), Rel, true });
}

int TBatch::Check(QByteArray* Failed) const
{
    auto fail = [Failed](const TItem& Item, int Error) {
        if (Failed)
            *Failed = Item.Rel;
        return Error;
    };
    if (!FRoot)
        return EBADF;
    // Names among themselves first.
    QSet<QByteArray> files;
    QSet<QByteArray> folders;
    for (const TItem& item : FItems) {
        if (const int rc = CheckRelative(item.Rel))
            return fail(item, rc);
        const QByteArray rel = stripSlash(item.Rel);
        if (rel.isEmpty() && !item.IsFolder)
            return fail(item, EISDIR);
        if (files.contains(rel) || (!item.IsFolder && folders.contains(rel)))
            return fail(item, EEXIST);
        (item.IsFolder ? folders : files).insert(rel);
    }
    for (const TItem& item : FItems) {
        QByteArray parent = stripSlash(item.Rel);
        for (int slash = parent.lastIndexOf('/'); slash > 0; slash = parent.lastIndexOf('/')) {
            parent.truncate(slash);
            if (files.contains(parent))
                return fail(item, ENOTDIR);
        }
    }
    // Then what is on the disk.
    QHash<QByteArray, TFolderRef> opened;
    for (const TItem& item : FItems) {
        QByteArray folder, name;
        SplitRelative(item.Rel, folder, name);
        if (name.isEmpty())
            continue;
        TFolderRef f;
        if (const auto it = opened.constFind(folder); it != opened.constEnd()) {
            f = *it;
        } else {
            const int rc = OpenBeneath(*FRoot, folder, false, f);
            if (rc != 0 && rc != ENOENT)
                return fail(item, rc);
            opened.insert(folder, f);
        }
        if (!f)
            continue;
        struct stat st;
        if (::fstatat(f->Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            return fail(item, ELOOP);
        if (bool(S_ISDIR(st.st_mode)) != item.IsFolder)
            return fail(item, item.IsFolder ? ENOTDIR : EISDIR);
    }
    return 0;
}

namespace {

// File systems (by device) found unable to swap two names: their commits
// copy a replaced file instead of trying again, each a failing round trip
// to a FUSE driver.
std::mutex noExchangeLock;
std::vector<dev_t> noExchangeDevices;

bool canExchange(int Dir)
{
    if (SafeFile::CaseFoldingSimulated())
        return false;
    struct stat st;
    if (::fstat(Dir, &st) != 0)
        return true;
    const std::lock_guard<std::mutex> lock(noExchangeLock);
    return std::find(noExchangeDevices.begin(), noExchangeDevices.end(), st.st_dev)
        == noExchangeDevices.end();
}

void noteNoExchange(int Dir)
{
    struct stat st;
    if (::fstat(Dir, &st) != 0)
        return;
    const std::lock_guard<std::mutex> lock(noExchangeLock);
    if (std::find(noExchangeDevices.begin(), noExchangeDevices.end(), st.st_dev) == noExchangeDevices.end())
        noExchangeDevices.push_back(st.st_dev);
}

// Copies the regular file Name of Dir, with its permissions and times, to
// the new file To of the folder ToDir, flushed; Old receives what it was.
int copyAside(int Dir, const QByteArray& Name, int ToDir, const QByteArray& To, struct stat& Old)
{
    const int in = ::openat(Dir, Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    int rc = ::fstat(in, &Old) != 0 ? errno : S_ISREG(Old.st_mode) ? 0 : EINVAL;
    const int out = rc == 0
        ? ::openat(ToDir, To.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
        : -1;
    if (rc == 0 && out < 0)
        rc = errno;
    std::vector<char> buf(rc == 0 ? 1 << 18 : 0);
    while (rc == 0) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = n < 0 ? errno : 0;
            break;
        }
        rc = SafeFile::WriteAll(out, buf.data(), std::size_t(n));
    }
    if (rc == 0) {
        ::fchmod(out, Old.st_mode & 07777);
        const timespec times[2] = { Old.st_atim, Old.st_mtim };
        ::futimens(out, times);
        rc = ::fsync(out) == 0 ? 0 : errno;
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && rc == 0)
        rc = errno;
    if (rc != 0 && out >= 0)
        ::unlinkat(ToDir, To.constData(), 0);
    return rc;
}

} // namespace

int TBatch::Commit(QByteArray* Failed, TStage* Stage, const std::function<bool()>& Cancel)
{
    if (const int rc = Check(Failed))
        return rc;
    std::vector<TMoved> moved;
    std::vector<TMadeFolder> made;
    QHash<QByteArray, TFolderRef> opened;
    auto folderOf = [&](const QByteArray& Rel, TFolderRef& Folder) {
        if (const auto it = opened.constFind(Rel); it != opened.constEnd()) {
            Folder = *it;
            return 0;
        }
        QList<QByteArray> madeNow;
        const int rc = OpenBeneath(*FRoot, Rel, true, Folder, &madeNow);
        // Each folder made is looked at at once: only it is removed again.
        for (const QByteArray& m : std::as_const(madeNow))
            made.push_back({ m, LookAtBeneath(*FRoot, m) });
        if (rc == 0)
            opened.insert(Rel, Folder);
        return rc;
    };
    for (const TItem& item : FItems) {
        int rc = Cancel && Cancel() ? ECANCELED : 0;
        QByteArray folder, name;
        SplitRelative(item.Rel, folder, name);
        TFolderRef f;
        if (rc == 0)
            rc = folderOf(item.IsFolder ? stripSlash(item.Rel) : folder, f);
        if (rc == 0 && !item.IsFolder) {
            const int stageFd = item.Stage->Fd();
            TMoved m { f, name, QByteArray(), false, {}, &item, TIdentity() };
            struct stat st;
            struct stat prepared { };
            if (::fstatat(f->Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                rc = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : 0;
                // The new data reach the disk before they take an old
                // file's place.
                if (rc == 0) {
                    const int fd
                        = ::openat(stageFd, item.StageName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                    rc = fd < 0 ? errno : ::fsync(fd) == 0 && ::fstat(fd, &prepared) == 0 ? 0 : errno;
                    if (fd >= 0)
                        ::close(fd);
                }
                // Swapped in one step: the old file takes the prepared
                // one's name in the stage.
                if (rc == 0 && canExchange(f->Fd())) {
                    if (::renameat2(
                            stageFd, item.StageName.constData(), f->Fd(), name.constData(), RENAME_EXCHANGE)
                        == 0) {
                        m.Exchanged = true;
                    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
                        noteNoExchange(f->Fd());
                    } else {
                        rc = errno;
                    }
                }
                // Elsewhere a copy of the old file waits in the stage while
                // the prepared one is renamed over it.
                if (rc == 0 && !m.Exchanged) {
                    m.Aside = randomName(kAsidePrefix);
                    rc = copyAside(f->Fd(), name, stageFd, m.Aside, m.Old);
                    if (rc == 0
                        && ::renameat(stageFd, item.StageName.constData(), f->Fd(), name.constData()) != 0)
                        rc = errno;
                    if (rc == 0)
                        SafeFile::KeepTimesAt(f->Fd(), name, prepared);
                    else
                        ::unlinkat(stageFd, m.Aside.constData(), 0);
                }
            } else {
                rc = SafeFile::RenameNoReplaceAt(stageFd, item.StageName, f->Fd(), name);
            }
            if (rc == 0) {
                m.Placed = LookAt(f->Fd(), name);
                moved.push_back(m);
            }
        }
        if (rc != 0) {
            RollBack(moved, made, Stage);
            if (Failed)
                *Failed = item.Rel;
            return rc;
        }
    }
    // Every file is in place: what they replaced goes.
    for (const TMoved& m : moved) {
        if (m.Exchanged)
            ::unlinkat(m.Item->Stage->Fd(), m.Item->StageName.constData(), 0);
        else if (!m.Aside.isEmpty())
            ::unlinkat(m.Item->Stage->Fd(), m.Aside.constData(), 0);
    }
    return 0;
}

void TBatch::RollBack(std::vector<TMoved>& Moved, const std::vector<TMadeFolder>& Made, TStage* Stage)
{
    for (auto it = Moved.rbegin(); it != Moved.rend(); ++it) {
        const int fd = it->Folder->Fd();
        const int stageFd = it->Item->Stage->Fd();
        // Only the file this batch put there is taken back; one that
        // another program wrote at the name since stays, and the replaced
        // file with it in the stage.
        const bool ours = SameObject(it->Placed, LookAt(fd, it->Name));
        if (it->Exchanged) {
            if (!ours
                || ::renameat2(
                       stageFd, it->Item->StageName.constData(), fd, it->Name.constData(), RENAME_EXCHANGE)
                    != 0) {
                if (Stage)
                    Stage->Keep(it->Item->StageName, it->Item->Rel);
            }
        } else if (!it->Aside.isEmpty()) {
            if (ours && ::renameat(stageFd, it->Aside.constData(), fd, it->Name.constData()) == 0)
                SafeFile::KeepTimesAt(fd, it->Name, it->Old);
            else if (Stage)
                Stage->Keep(it->Aside, it->Item->Rel);
        } else if (ours) {
            SafeFile::RenameNoReplaceAt(fd, it->Name, stageFd, it->Item->StageName);
        }
    }
    Moved.clear();
    for (auto it = Made.crbegin(); it != Made.crend(); ++it)
        RemoveFolderIfSame(*FRoot, it->Rel, it->Id);
}

} // namespace SafeTree
