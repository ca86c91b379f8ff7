#include "SafeTree.h"

#include "FileTimes.h"
#include "SafeFile.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <cerrno>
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
const char kJournalName[] = "run";
const QByteArray kJournalHead("lvrestore journal 1");
const char kAsidePrefix[] = ".lvold-";
// A journal larger than this is none of a run's.
constexpr qint64 kJournalLimit = 256 << 20;

QByteArray identityText(const TIdentity& Id)
{
    QByteArray t;
    for (const qlonglong v : { qlonglong(Id.Dev), qlonglong(Id.Ino), qlonglong(Id.Type), qlonglong(Id.Size),
             qlonglong(Id.MTime.tv_sec), qlonglong(Id.MTime.tv_nsec), qlonglong(Id.CTime.tv_sec),
             qlonglong(Id.CTime.tv_nsec) })
        t += ' ' + QByteArray::number(v);
    return t;
}

// The identity in the fields From.. of a journal record.
TIdentity identityFrom(const QList<QByteArray>& Fields, int From)
{
    TIdentity id;
    if (Fields.size() < From + 8)
        return id;
    bool ok = true;
    qlonglong v[8];
    for (int i = 0; i < 8 && ok; ++i)
        v[i] = Fields[From + i].toLongLong(&ok);
    if (!ok)
        return id;
    id.Known = true;
    id.Dev = static_cast<dev_t>(v[0]);
    id.Ino = static_cast<ino_t>(v[1]);
    id.Type = static_cast<mode_t>(v[2]);
    id.Size = static_cast<off_t>(v[3]);
    id.MTime = { static_cast<time_t>(v[4]), static_cast<long>(v[5]) };
    id.CTime = { static_cast<time_t>(v[6]), static_cast<long>(v[7]) };
    return id;
}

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
    return Made.Size == Now.Size && FileTimes::Same(Made.MTime, Now.MTime) && FileTimes::Same(Made.CTime, Now.CTime);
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

TStage::TStage(TFolderRef Root)
    : FRoot(std::move(Root))
{
}

TStage::~TStage()
{
    if (!FFolder)
        return;
    const int fd = FFolder->Fd();
    for (const QByteArray& name : std::as_const(FTracked)) {
        bool kept = false;
        for (const auto& k : std::as_const(FKept))
            kept = kept || k.first == name;
        if (!kept)
            ::unlinkat(fd, name.constData(), 0);
    }
    // A stage that keeps a replaced file keeps the journal that says where
    // it belongs; the next run finds it again.
    if (FKept.isEmpty())
        ::unlinkat(fd, kJournalName, 0);
    if (FJournal >= 0)
        ::close(FJournal);
    FFolder.reset();
    if (FKept.isEmpty())
        ::unlinkat(FRoot->Fd(), FName.constData(), AT_REMOVEDIR);
}

int TStage::Make()
{
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && (rc == EEXIST || rc == ENOENT); ++attempt) {
        FName = kStagePrefix
            + QByteArray::number(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFull, 16);
        if (::mkdirat(FRoot->Fd(), FName.constData(), 0700) != 0) {
            rc = errno;
            continue;
        }
        TFolderRef f;
        rc = OpenBeneath(*FRoot, FName, false, f);
        // Its owner's alone; a file system that keeps no permissions (a FAT
        // stick through FUSE) has the ones it shows for every folder.
        if (rc == 0 && ::fchmod(f->Fd(), 0700) != 0 && errno != ENOSYS && errno != EPERM && errno != ENOTSUP)
            rc = errno;
        int journal = -1;
        if (rc == 0) {
            journal = ::openat(
                f->Fd(), kJournalName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
            rc = journal < 0 ? errno : 0;
        }
        if (rc == 0) {
            // Held for the run's life. A recovery that looks at the stage at
            // this moment finds no journal yet and lets go at once; where
            // locks are not to be had, no recovery ever takes the stage.
            ::flock(journal, LOCK_EX);
            rc = SafeFile::WriteAll(
                journal, (kJournalHead + '\n').constData(), std::size_t(kJournalHead.size() + 1));
        }
        if (rc == 0) {
            FFolder = f;
            FJournal = journal;
            return 0;
        }
        if (journal >= 0) {
            ::unlinkat(f->Fd(), kJournalName, 0);
            ::close(journal);
        }
        f.reset();
        ::unlinkat(FRoot->Fd(), FName.constData(), AT_REMOVEDIR);
        // ENOENT: the new folder went meanwhile (another run took it for a
        // dead one's): another name.
    }
    FName.clear();
    return rc;
}

void TStage::Track(const QByteArray& Name)
{
    FTracked << Name;
}

void TStage::Keep(const QByteArray& Name, const QByteArray& Rel)
{
    FKept.append({ Name, Rel });
}

void TStage::Note(const QByteArray& Record)
{
    if (FJournal >= 0)
        SafeFile::WriteAll(FJournal, (Record + '\n').constData(), std::size_t(Record.size() + 1));
}

void TStage::NoteMadeFolder(const QByteArray& Rel, const TIdentity& Id)
{
    Note("D " + Rel.toHex() + identityText(Id));
}

void TStage::NotePlacing(const QByteArray& Rel)
{
    Note("n " + Rel.toHex());
}

void TStage::NotePlaced(const QByteArray& Rel, const TIdentity& Id)
{
    Note("N " + Rel.toHex() + identityText(Id));
}

void TStage::NoteAside(const QByteArray& Aside, const QByteArray& Rel)
{
    Note("A " + Aside + ' ' + Rel.toHex());
}

void TStage::NoteMoving(const QByteArray& Rel, const TIdentity& Id)
{
    Note("M " + Rel.toHex() + identityText(Id));
}

void TStage::NoteReplaced(const QByteArray& Rel, const TIdentity& Id)
{
    Note("R " + Rel.toHex() + identityText(Id));
}

void TStage::NoteComplete()
{
    Note("C");
}

// ---------------------------------------------------------------- recovery

namespace {

// Undoes (or, for a run that was complete, only clears) the stage Stage of
// Root whose journal Journal holds, and removes it unless it keeps a file.
TRecovered recoverStage(const TFolder& Root, const TFolder& Stage, const QByteArray& Journal)
{
    TRecovered r;
    r.Stage = Stage.Path();
    QList<QList<QByteArray>> records;
    bool complete = false;
    for (const QByteArray& line : Journal.split('\n').mid(1)) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "C")
            complete = true;
        else if (!line.isEmpty())
            records << f;
    }
    const int stageFd = Stage.Fd();
    QList<QByteArray> kept;
    int gone = 0;
    // Targets whose move the journal confirms (seen going backwards).
    QSet<QByteArray> moved;
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        const QList<QByteArray>& f = *it;
        const QByteArray kind = f.value(0);
        if (kind == "N" || kind == "R")
            moved.insert(f.value(1));
        if (kind == "n") {
            // The run died while it linked this file in, or before: what is
            // there now cannot be told from another program's, and stays.
            // (Any later record means the file was placed, or not at all.)
            const QByteArray rel = QByteArray::fromHex(f.value(1));
            if (!complete && it == records.crbegin() && CheckRelative(rel) == 0
                && LookAtBeneath(Root, rel).Known)
                r.Unsure << rel;
            continue;
        }
        if (kind == "A") {
            const QByteArray aside = f.value(1);
            const QByteArray rel = QByteArray::fromHex(f.value(2));
            if (!isComponent(aside) || !aside.startsWith(kAsidePrefix)
                || LookAt(stageFd, aside).Type != S_IFREG)
                continue;
            if (complete) {
                // The run was through: the file it replaced may go.
                ::unlinkat(stageFd, aside.constData(), 0);
                continue;
            }
            QByteArray name;
            const TFolderRef folder = parentOf(Root, rel, name);
            if (folder && !LookAt(folder->Fd(), name).Known
                && SafeFile::RenameNoReplaceAt(stageFd, aside, folder->Fd(), name) == 0) {
                ++r.Undone;
            } else {
                kept << aside;
                r.Kept.append({ aside, rel });
            }
            continue;
        }
        if (complete)
            continue;
        const QByteArray rel = QByteArray::fromHex(f.value(1));
        const TIdentity id = identityFrom(f, 2);
        if (kind == "D") {
            if (CheckRelative(rel) == 0 && RemoveFolderIfSame(Root, rel, id) == 0)
                ++r.Undone;
            continue;
        }
        QByteArray name;
        const TFolderRef folder = parentOf(Root, rel, name);
        if (!folder)
            continue;
        // A move the run died in: the file there is the one it moved only
        // while all but its change time are the same.
        const TIdentity now = LookAt(folder->Fd(), name);
        const bool unconfirmed = kind == "M" && !moved.contains(f.value(1));
        const bool same = unconfirmed ? now.Known && now.Type == S_IFREG && id.Dev == now.Dev
                && id.Ino == now.Ino && id.Size == now.Size && FileTimes::Same(id.MTime, now.MTime)
                                      : now.Type == S_IFREG && SameObject(id, now);
        if (!same || !(kind == "N" || kind == "R" || unconfirmed))
            continue;
        // A new file goes; one that replaced a file leaves the name for it
        // (taken back into the stage, where it goes with the rest).
        if (SafeFile::RenameNoReplaceAt(folder->Fd(), name, stageFd, ".lvgone-" + QByteArray::number(++gone))
            == 0)
            ++r.Undone;
    }
    // What is left in the stage is the run's own: prepared files and the
    // new files taken back. A replaced file the journal does not name (a
    // power failure can lose the end of it) is kept.
    for (const QByteArray& name : entriesOf(stageFd)) {
        if (name == kJournalName || kept.contains(name) || LookAt(stageFd, name).Type != S_IFREG)
            continue;
        if (name.startsWith(kAsidePrefix))
            r.Kept.append({ name, QByteArray() });
        else
            ::unlinkat(stageFd, name.constData(), 0);
    }
    return r;
}

} // namespace

QList<TRecovered> RecoverStages(const TFolderRef& Root)
{
    QList<TRecovered> result;
    if (!Root)
        return result;
    for (const QByteArray& name : entriesOf(Root->Fd())) {
        if (!name.startsWith(kStagePrefix))
            continue;
        const int fd
            = ::openat(Root->Fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const TFolder stage(fd, Root->PathOf(name));
        struct stat st;
        // Ours, and nobody else's to write in.
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & 022) != 0)
            continue;
        const int journal = ::openat(fd, kJournalName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (journal < 0) {
            // A run that died before it had a journal left an empty folder.
            if (errno == ENOENT && entriesOf(fd).isEmpty()
                && ::unlinkat(Root->Fd(), name.constData(), AT_REMOVEDIR) == 0) {
                TRecovered r;
                r.Stage = stage.Path();
                result << r;
            }
            continue;
        }
        QByteArray text;
        bool ours = false;
        if (::fstat(journal, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && st.st_size <= kJournalLimit && ::flock(journal, LOCK_EX | LOCK_NB) == 0) {
            ours = true;
            text.resize(st.st_size);
            std::size_t done = 0;
            while (done < std::size_t(text.size())) {
                const ssize_t n
                    = ::pread(journal, text.data() + done, std::size_t(text.size()) - done, off_t(done));
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
            text.truncate(qsizetype(done));
        }
        // The journal is closed before its folder goes: a file system in
        // user space keeps a file that is still open under a hidden name.
        if (text.startsWith(kJournalHead + '\n')) {
            TRecovered r = recoverStage(*Root, stage, text);
            if (r.Kept.isEmpty())
                ::unlinkat(fd, kJournalName, 0);
            ::close(journal);
            if (r.Kept.isEmpty())
                ::unlinkat(Root->Fd(), name.constData(), AT_REMOVEDIR);
            result << r;
        } else if (ours && text.isEmpty() && entriesOf(fd) == QList<QByteArray> { kJournalName }) {
            // A run that died before it wrote its journal changed nothing.
            ::unlinkat(fd, kJournalName, 0);
            ::close(journal);
            if (::unlinkat(Root->Fd(), name.constData(), AT_REMOVEDIR) == 0) {
                TRecovered r;
                r.Stage = stage.Path();
                result << r;
            }
        } else {
            ::close(journal);
        }
    }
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

int TBatch::Commit(QByteArray* Failed, TStage* Journal, const std::function<bool()>& Cancel)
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
        for (const QByteArray& m : std::as_const(madeNow)) {
            const TMadeFolder f { m, LookAtBeneath(*FRoot, m) };
            made.push_back(f);
            if (Journal)
                Journal->NoteMadeFolder(f.Rel, f.Id);
        }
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
            // Replaced files wait in the stage, never beside their names: a
            // run that dies leaves nothing in the user's folders.
            const int asideFd = Journal ? Journal->Folder()->Fd() : item.Stage->Fd();
            TMoved m { f, name, QByteArray(), &item, TIdentity() };
            struct stat st;
            if (::fstatat(f->Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                rc = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : 0;
                // The new data reach the disk before they take an old
                // file's place.
                if (rc == 0) {
                    const int fd = ::openat(
                        item.Stage->Fd(), item.StageName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                    rc = fd < 0 ? errno : ::fsync(fd) == 0 ? 0 : errno;
                    if (fd >= 0)
                        ::close(fd);
                }
                if (rc == 0) {
                    m.Aside = randomName(kAsidePrefix);
                    if (Journal)
                        Journal->NoteAside(m.Aside, item.Rel);
                    rc = SafeFile::RenameNoReplaceAt(f->Fd(), name, asideFd, m.Aside);
                    if (rc != 0)
                        m.Aside.clear();
                }
            }
            if (rc == 0 && Journal)
                Journal->NoteMoving(item.Rel, LookAt(item.Stage->Fd(), item.StageName));
            if (rc == 0)
                rc = SafeFile::RenameNoReplaceAt(item.Stage->Fd(), item.StageName, f->Fd(), name);
            if (rc == 0) {
                m.Placed = LookAt(f->Fd(), name);
                if (Journal)
                    m.Aside.isEmpty() ? Journal->NotePlaced(item.Rel, m.Placed)
                                      : Journal->NoteReplaced(item.Rel, m.Placed);
                moved.push_back(m);
            } else if (!m.Aside.isEmpty() && SafeFile::RenameNoReplaceAt(asideFd, m.Aside, f->Fd(), name) != 0
                && Journal) {
                Journal->Keep(m.Aside, item.Rel);
            }
        }
        if (rc != 0) {
            RollBack(moved, made, Journal);
            if (Failed)
                *Failed = item.Rel;
            return rc;
        }
    }
    // Every file is in place: what they replaced may go.
    if (Journal)
        Journal->NoteComplete();
    for (const TMoved& m : moved)
        if (!m.Aside.isEmpty())
            ::unlinkat(Journal ? Journal->Folder()->Fd() : m.Item->Stage->Fd(), m.Aside.constData(), 0);
    return 0;
}

void TBatch::RollBack(std::vector<TMoved>& Moved, const std::vector<TMadeFolder>& Made, TStage* Journal)
{
    for (auto it = Moved.rbegin(); it != Moved.rend(); ++it) {
        const int fd = it->Folder->Fd();
        const int asideFd = Journal ? Journal->Folder()->Fd() : it->Item->Stage->Fd();
        // Only the file this batch put there goes back to the stage; one
        // that another program wrote at the name since stays.
        if (SameObject(it->Placed, LookAt(fd, it->Name)))
            SafeFile::RenameNoReplaceAt(fd, it->Name, it->Item->Stage->Fd(), it->Item->StageName);
        if (it->Aside.isEmpty())
            continue;
        // The replaced file comes back unless its name is taken.
        const bool free = !LookAt(fd, it->Name).Known;
        if ((!free || SafeFile::RenameNoReplaceAt(asideFd, it->Aside, fd, it->Name) != 0) && Journal)
            Journal->Keep(it->Aside, it->Item->Rel);
    }
    Moved.clear();
    for (auto it = Made.crbegin(); it != Made.crend(); ++it)
        RemoveFolderIfSame(*FRoot, it->Rel, it->Id);
}

} // namespace SafeTree
