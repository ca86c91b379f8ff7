#include "SafeTree.h"

#include "SafeFile.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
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

} // namespace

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

int TBatch::Commit(QByteArray* Failed)
{
    if (const int rc = Check(Failed))
        return rc;
    std::vector<TMoved> moved;
    QList<QByteArray> made;
    QHash<QByteArray, TFolderRef> opened;
    auto folderOf = [&](const QByteArray& Rel, TFolderRef& Folder) {
        if (const auto it = opened.constFind(Rel); it != opened.constEnd()) {
            Folder = *it;
            return 0;
        }
        const int rc = OpenBeneath(*FRoot, Rel, true, Folder, &made);
        if (rc == 0)
            opened.insert(Rel, Folder);
        return rc;
    };
    for (const TItem& item : FItems) {
        QByteArray folder, name;
        SplitRelative(item.Rel, folder, name);
        TFolderRef f;
        int rc = folderOf(item.IsFolder ? stripSlash(item.Rel) : folder, f);
        if (rc == 0 && !item.IsFolder) {
            TMoved m { f, name, QByteArray(), &item };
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
                    m.Aside = randomName(".lvold-");
                    rc = SafeFile::RenameNoReplaceAt(f->Fd(), name, f->Fd(), m.Aside);
                    if (rc != 0)
                        m.Aside.clear();
                }
            }
            if (rc == 0)
                rc = SafeFile::RenameNoReplaceAt(item.Stage->Fd(), item.StageName, f->Fd(), name);
            if (rc == 0) {
                moved.push_back(m);
            } else if (!m.Aside.isEmpty()) {
                ::renameat(f->Fd(), m.Aside.constData(), f->Fd(), name.constData());
            }
        }
        if (rc != 0) {
            RollBack(moved, made);
            if (Failed)
                *Failed = item.Rel;
            return rc;
        }
    }
    for (const TMoved& m : moved)
        if (!m.Aside.isEmpty())
            ::unlinkat(m.Folder->Fd(), m.Aside.constData(), 0);
    return 0;
}

void TBatch::RollBack(std::vector<TMoved>& Moved, const QList<QByteArray>& Made)
{
    for (auto it = Moved.rbegin(); it != Moved.rend(); ++it) {
        const int fd = it->Folder->Fd();
        ::renameat(fd, it->Name.constData(), it->Item->Stage->Fd(), it->Item->StageName.constData());
        if (!it->Aside.isEmpty())
            ::renameat(fd, it->Aside.constData(), fd, it->Name.constData());
    }
    Moved.clear();
    for (auto it = Made.crbegin(); it != Made.crend(); ++it) {
        QByteArray parent, name;
        SplitRelative(*it, parent, name);
        TFolderRef p;
        if (OpenBeneath(*FRoot, parent, false, p) == 0)
            ::unlinkat(p->Fd(), name.constData(), AT_REMOVEDIR);
    }
}

} // namespace SafeTree
