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
// all: every target is checked before the first one is moved, a replaced
// file is swapped with its prepared one (or, where the file system cannot
// swap two names, copied into the stage first), so that no name is ever
// empty, and a failure puts everything back.
//
// A clean-up never goes by name alone: what a run made is looked at when it
// is made (TIdentity) and removed or moved again only while it is still the
// same file or folder, reached from the destination without links. What
// another program put at the name since stays.
//
// TStage is a run's record in the user's private state folder and its
// private folder in the destination, where prepared files wait and replaced
// ones are kept; a run that dies (killed, a crash) leaves both, and the next
// one into that destination removes what it left (RecoverStages). Nothing in
// the destination alone is ever trusted for that.
//
// Results are 0 or errno values.
#include "FileTimes.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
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
    // What the folder's file system does with the times it is given;
    // looked at once.
    FileTimes::TKeeping TimeKeeping() const;

private:
    int FFd;
    QByteArray FPath;
    mutable std::atomic<int> FDefaultAcl { -1 };
    mutable std::atomic<int> FTimeKeeping { -1 };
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

// A run's record and stage. The record is a file in the user's private
// state folder ($XDG_STATE_HOME/lorvansafe/runs, a folder of this user only
// others may not enter), locked (flock) for the run's life and published
// under its name only once locked, so a record nobody holds is one of a run
// that ended without cleaning up. It names the destination (its path,
// device and inode), the stage's name there and a random token that the
// stage's file "token" holds too; and, before they are made, the temporary
// files and reservations of names that the run's commits make in the
// destination (SafeFile::SetLeftoverNote; nothing where the file system
// needs neither). The stage (".lvrestore-" and a random part) holds the
// prepared files and the replaced ones until every one is in place.
class TStage {
public:
    explicit TStage(TFolderRef Root);
    // A destination that may not be there yet (it is made by the run): it
    // is opened when the first leftover is noted.
    explicit TStage(const QByteArray& RootPath);
    // Removes the stage with what is in it but the files kept back (Keep),
    // which stay in it, and the record.
    ~TStage();
    TStage(const TStage&) = delete;
    TStage& operator=(const TStage&) = delete;

    // Publishes the record and, with WithFolder, makes the stage; from now
    // on the commits of this process note their leftovers in the record.
    // 0 or the errno value.
    int Make(bool WithFolder = true);
    const TFolderRef& Folder() const { return FFolder; }
    const QByteArray& Name() const { return FName; }
    // The file Name of the stage (a replaced file that could not go back)
    // stays in the stage; Rel is where it came from. Such a stage is no
    // longer recorded: no recovery ever removes it.
    void Keep(const QByteArray& Name, const QByteArray& Rel);
    // The files kept back, as (name in the stage, where it came from).
    const QList<std::pair<QByteArray, QByteArray>>& Kept() const { return FKept; }

    // The folder of the records (made when missing); '' when none can be had.
    static QByteArray RecordFolder();

private:
    void NoteLeftover(int Kind, int Dir, const QByteArray& Name);
    bool OpenRoot();
    // The line that gives the destination's numbers, once they are known.
    QByteArray MediumLine();

    TFolderRef FRoot;
    QByteArray FRootPath;
    QByteArray FRootReal;
    TFolderRef FFolder;
    QByteArray FName;
    int FRecordDir = -1;
    int FRecord = -1;
    QByteArray FRecordName;
    bool FMediumNoted = false;
    QList<std::pair<QByteArray, QByteArray>> FKept;
    std::mutex FLock;
};

// What RecoverStages did with the record of a run into Root that ended
// without cleaning up: the destination and the stage it names ('' for a run
// without one), and how many files and folders it had left were removed.
struct TRecovered {
    QByteArray Destination;
    QByteArray Stage;
    int Removed = 0;
};

// Reads the records of dead runs (those nobody holds locked) into Root and
// removes what they name: the stage, when its name and token are the
// record's, with what is in it; the temporary files; the reservations that
// are still empty; then the record. Records of other destinations stay, and
// so does anything in Root that no record names.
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
    // Check, then the moves. A prepared file that replaces one is flushed
    // and swapped with it (renameat2 RENAME_EXCHANGE), the old file going to
    // the prepared one's name in the stage; where names cannot be swapped
    // (FAT and exFAT through FUSE) the old file is copied into the stage and
    // the prepared one renamed over it, keeping its times. A new target is
    // taken without replacing anything. Every name holds the old or the new
    // file at every moment. After a failure the moved files go back to the
    // stage, the replaced ones to their names, and the folders made are
    // removed, each only while it is still what the batch made or moved
    // there; Stage, when given, keeps what cannot go back. Cancel, asked
    // before each move, stops the commit: everything goes back and the
    // result is ECANCELED. The replaced files go once all are in place.
    int Commit(
        QByteArray* Failed = nullptr, TStage* Stage = nullptr, const std::function<bool()>& Cancel = {});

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
        // A copy of the replaced file in the stage ('' when none).
        QByteArray Aside;
        // Swapped: the replaced file has the prepared file's name.
        bool Exchanged = false;
        // The replaced file as it was (times given back after a rename).
        struct stat Old { };
        const TItem* Item;
        TIdentity Placed;
    };
    struct TMadeFolder {
        QByteArray Rel;
        TIdentity Id;
    };
    void RollBack(std::vector<TMoved>& Moved, const std::vector<TMadeFolder>& Made, TStage* Stage);

    TFolderRef FRoot;
    std::vector<TItem> FItems;
};

} // namespace SafeTree
