#pragma once
// Writing below a destination folder without ever leaving it.
//
// The destination is opened once, as the user chose it: it may itself be a
// symbolic link to a folder. Every folder below it is then reached from its
// parent's descriptor without following a link (openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, else openat
// with O_NOFOLLOW | O_DIRECTORY one component at a time), and missing
// folders are made with mkdirat. A path below the destination that meets a
// symbolic link is refused (ELOOP), one that meets a file where a folder
// should be too (ENOTDIR): a link the user put there is never followed,
// replaced or removed. A relative path that climbs out ("..") or starts at
// '/' is refused before anything is made (EXDEV), so a refused path creates
// nothing anywhere.
//
// Files are then created, flushed, renamed and given their attributes
// relative to the folder's descriptor (SafeFile::TSafeFile::OpenAt), so a
// folder swapped for a link after the walk changes nothing.
//
// TBatch puts a set of prepared files into place all together or not at
// all: every target is checked before the first one is moved, replaced
// files are kept aside until the last one is in place, and a failure puts
// everything back.
//
// A clean-up never goes by name alone: what a run made is looked at when it
// is made (TIdentity) and removed or moved again only while it is still the
// same file or folder, reached from the destination without links. What
// another program put at the name since stays.
//
// TStage is the private folder of a run in the destination where prepared
// files wait and replaced ones are kept aside, with a journal of what the
// run changed; a run that dies (killed, a crash) leaves it, and the next
// one into that destination undoes what it did (RecoverStages).
//
// Results are 0 or errno values.
#include <QByteArray>
#include <QList>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace SafeTree {

// An open folder: the descriptor (owned, close-on-exec) and the path it was
// reached by, which only names it in messages.
class TFolder {
public:
    TFolder(int Fd, const QByteArray& Path);
    ~TFolder();
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    int Fd() const { return FFd; }
    const QByteArray& Path() const { return FPath; }
    // The path of Name in this folder, for messages.
    QByteArray PathOf(const QByteArray& Name) const;
    // True when new files in the folder take their permissions from a
    // default access list rather than from the mode and the umask (also
    // when that cannot be told); looked at once.
    bool HasDefaultAcl() const;

private:
    int FFd;
    QByteArray FPath;
    mutable std::atomic<int> FDefaultAcl { -1 };
};
using TFolderRef = std::shared_ptr<const TFolder>;

// Opens Path as a folder as its owner named it (links in it are followed):
// the destination the user chose, or a folder of the program's own.
int OpenFolder(const QByteArray& Path, TFolderRef& Folder);

// Opens the folder of the path Path as OpenFolder does and gives the name
// of its last component ("." when Path has no folder part).
int OpenParent(const QByteArray& Path, TFolderRef& Folder, QByteArray& Name);

// 0 when Rel can name something below a folder: components separated by
// '/' (a trailing '/' is allowed), none of them empty, "." or "..", and no
// leading '/'. EXDEV otherwise.
int CheckRelative(const QByteArray& Rel);

// Opens the folder Rel below Root ('' is Root itself) without following a
// link. With Create missing folders are made (0777 less the umask); Made,
// when given, receives the relative paths of the folders made, parents first.
int OpenBeneath(const TFolder& Root, const QByteArray& Rel, bool Create, TFolderRef& Folder,
    QList<QByteArray>* Made = nullptr);

// Splits a relative path into its folder part ('' at the top) and its last
// component.
void SplitRelative(const QByteArray& Rel, QByteArray& Folder, QByteArray& Name);

// Walks one component at a time even where openat2 exists (the fallback
// that older kernels get; tests run both).
void SetComponentWalk(bool Value);

// What identifies a file or folder a run made, looked at right after it was
// made. Device and inode numbers alone do not identify a file on FAT and
// exFAT through FUSE (they follow the directory entry): a file is the same
// only while its size, modification and change times are too. A folder's
// times change as entries come and go: it is the same by its numbers.
struct TIdentity {
    bool Known = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    mode_t Type = 0;
    off_t Size = 0;
    timespec MTime {};
    timespec CTime {};
};
TIdentity IdentityOf(const struct stat& St);
// Name in the folder Dir as it is now, without following a link; an
// identity that is not Known when nothing is there.
TIdentity LookAt(int Dir, const QByteArray& Name);
// The same for the path Rel below Root, reached without links.
TIdentity LookAtBeneath(const TFolder& Root, const QByteArray& Rel);
// True when Now is still the file (or folder) Made.
bool SameObject(const TIdentity& Made, const TIdentity& Now);
// Removes the file Name of Folder when it is still the one Made (0); a
// file that changed, or anything else at the name, stays (EEXIST); ENOENT
// when nothing is there.
int RemoveFileIfSame(const TFolder& Folder, const QByteArray& Name, const TIdentity& Made);
// Removes the folder Rel below Root when it is still the one Made and
// empty; anything else stays.
int RemoveFolderIfSame(const TFolder& Root, const QByteArray& Rel, const TIdentity& Made);

// The private folder of a run in a destination (".lvrestore-" and a random
// part, mode 0700): prepared files wait in it, and files they replace are
// kept in it until every one is in place (TBatch). Its file "run" is the
// run's journal: what the run made and moved in the destination, written as
// it happens (a killed process loses none of it; what a power failure may
// lose is kept, never removed), and locked (flock) for the run's life, so
// a stage nobody holds is one of a run that ended without cleaning up.
class TStage {
public:
    explicit TStage(TFolderRef Root);
    // Removes the files the run put in the stage and the stage itself;
    // files kept back (Keep) stay in it with the journal that names them.
    ~TStage();
    TStage(const TStage&) = delete;
    TStage& operator=(const TStage&) = delete;

    // Makes, opens and locks the folder; 0 or the errno value.
    int Make();
    const TFolderRef& Folder() const { return FFolder; }
    const QByteArray& Name() const { return FName; }
    // The run put the file Name into the stage: it goes with the stage.
    void Track(const QByteArray& Name);
    // The file Name of the stage (a replaced file that could not go back)
    // stays with the stage; Rel is where it came from.
    void Keep(const QByteArray& Name, const QByteArray& Rel);
    // The files kept back, as (name in the stage, where it came from).
    const QList<std::pair<QByteArray, QByteArray>>& Kept() const { return FKept; }

    // The journal. The folder Rel was made, the new file Rel placed at a
    // free name, the file at Rel moved into the stage as Aside (noted
    // before the move), a new file put at Rel in its place; Complete: every
    // file is in place, what was set aside may go.
    // NotePlacing comes before a new file is linked in at Rel: should the
    // run die before NotePlaced, the file there cannot be told from one
    // another program put there later, and stays.
    void NoteMadeFolder(const QByteArray& Rel, const TIdentity& Id);
    void NotePlacing(const QByteArray& Rel);
    void NotePlaced(const QByteArray& Rel, const TIdentity& Id);
    void NoteAside(const QByteArray& Aside, const QByteArray& Rel);
    // NoteMoving comes before a prepared file (Id, as it is in the stage)
    // is moved to Rel: should the run die before NotePlaced or
    // NoteReplaced, the file at Rel is the run's only when its numbers,
    // size and time are Id's still (a rename changes nothing but its change
    // time).
    void NoteMoving(const QByteArray& Rel, const TIdentity& Id);
    void NoteReplaced(const QByteArray& Rel, const TIdentity& Id);
    void NoteComplete();

private:
    void Note(const QByteArray& Record);

    TFolderRef FRoot;
    TFolderRef FFolder;
    QByteArray FName;
    int FJournal = -1;
    QList<QByteArray> FTracked;
    QList<std::pair<QByteArray, QByteArray>> FKept;
};

// What RecoverStages did with the stage of a run that ended without
// cleaning up: its name, the changes undone, the replaced files it could
// not put back (another file has their name now), which stay in the stage
// as (name in the stage, where it came from), and the new file the run may
// have been linking in as it died, which stays where it is (Unsure).
struct TRecovered {
    QByteArray Stage;
    int Undone = 0;
    QList<std::pair<QByteArray, QByteArray>> Kept;
    QList<QByteArray> Unsure;
};

// Finds the stages in Root of runs that ended without cleaning up, only
// those that are certainly a run's: a real folder of this user that nobody
// else may write in, named ".lvrestore-...", whose journal "run" begins as
// a journal does and is held locked by nobody.
// An unfinished run is undone (the new files it placed and the folders it
// made go again, the files it replaced come back), a finished one only
// cleaned up; each step only while the file at the name is still the one
// the journal names. The stage goes unless it keeps a replaced file.
QList<TRecovered> RecoverStages(const TFolderRef& Root);

class TBatch {
public:
    explicit TBatch(TFolderRef Root);
    ~TBatch();
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

    // The file StageName in the folder Stage becomes Rel below the root.
    void AddFile(TFolderRef Stage, const QByteArray& StageName, const QByteArray& Rel);
    // The folder Rel is made when it is missing.
    void AddFolder(const QByteArray& Rel);

    // Checks every target without changing anything: names that occur twice
    // (EEXIST), a name used as a file and as a folder (ENOTDIR), a path that
    // leaves the root (EXDEV), meets a link (ELOOP) or a file (ENOTDIR), a
    // target that is a folder (EISDIR) or a link (ELOOP). Failed, when given,
    // receives the target that was refused.
    int Check(QByteArray* Failed = nullptr) const;
    // Check, then the moves. Replaced files are flushed before they are
    // replaced and kept aside in the item's stage folder until every target
    // is in place; after a failure the moved files go back to the stage, the
    // replaced ones to their names, and the folders made are removed, each
    // only while it is still what the batch made or moved there. Journal,
    // when given, is told every step (and keeps what cannot go back).
    // Cancel, asked before each move, stops the commit: everything goes
    // back and the result is ECANCELED.
    int Commit(
        QByteArray* Failed = nullptr, TStage* Journal = nullptr, const std::function<bool()>& Cancel = {});

private:
    struct TItem {
        TFolderRef Stage;
        QByteArray StageName;
        QByteArray Rel;
        bool IsFolder = false;
    };
    struct TMoved {
        TFolderRef Folder;
        QByteArray Name;
        QByteArray Aside;
        const TItem* Item;
        TIdentity Placed;
    };
    struct TMadeFolder {
        QByteArray Rel;
        TIdentity Id;
    };
    void RollBack(std::vector<TMoved>& Moved, const std::vector<TMadeFolder>& Made, TStage* Journal);

    TFolderRef FRoot;
    std::vector<TItem> FItems;
};

} // namespace SafeTree
