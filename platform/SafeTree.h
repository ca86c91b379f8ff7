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
// Results are 0 or errno values.
#include "FileTimes.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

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

// Which folder (or file) a descriptor or a name stood for: a folder removed
// and another made under its name is not the same, also where the file system
// gives the new one the number of the one removed at once (ext4 does): its
// birth time and the generation of its number tell them apart, where the
// file system keeps them (0 where it does not; both sides must know one for
// it to count).
struct TFolderId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::int64_t BirthNs = 0;
    std::uint32_t Generation = 0;
    bool HasGeneration = false;
    bool operator==(const TFolderId& Other) const
    {
        return Dev == Other.Dev && Ino == Other.Ino
            && (BirthNs == 0 || Other.BirthNs == 0 || BirthNs == Other.BirthNs)
            && (!HasGeneration || !Other.HasGeneration || Generation == Other.Generation);
    }
};
// The folder open at Fd; a zero id when it cannot be looked at.
TFolderId FolderId(int Fd);
// The file or folder a look (fstat, fstatat) saw: its device and number.
TFolderId IdOf(const struct stat& St);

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
// link. With Create missing folders are made (with MakeMode, less the
// umask); Made, when given, receives the relative paths of the folders made,
// parents first, and MadeIds, when given, the folder each of them was as it
// was opened.
int OpenBeneath(const TFolder& Root, const QByteArray& Rel, bool Create, TFolderRef& Folder,
    QList<QByteArray>* Made = nullptr, QList<TFolderId>* MadeIds = nullptr, mode_t MakeMode = 0777);

// Splits a relative path into its folder part ('' at the top) and its last
// component.
void SplitRelative(const QByteArray& Rel, QByteArray& Folder, QByteArray& Name);

// The names the folder Dir lists, spelled as it lists them (on a medium that
// folds case a look-up finds an entry by any spelling; only the listing
// tells which one it has). False when the folder cannot be read.
bool ListNames(int Dir, QSet<QByteArray>& Names);

// Walks one component at a time even where openat2 exists (the fallback
// that older kernels get; tests run both).
void SetComponentWalk(bool Value);

// The one way a file of a backup is opened, for any look at it (its data,
// its header, a disk of a split archive): the file Name of Folder, to be
// read, never through a link and without blocking (a FIFO is never waited
// for), and only a regular file. ELOOP for a link, EISDIR for a folder,
// EINVAL for anything else that is no regular file, ESTALE when Seen is
// given and the file is another one than the one seen (removed and another
// put under its name, or renamed there). Fd receives the descriptor
// (close-on-exec), which the caller owns; Look, when given, the look at it
// (its basic fields and birth), so a caller need not look again.
int OpenFileIn(const TFolder& Folder, const QByteArray& Name, int& Fd, const TFolderId* Seen = nullptr,
    struct statx* Look = nullptr);

// Opens the destination Path as the user named it, as root's copy tools
// should: a symbolic link on the way (the last component too) is followed
// only when root or the account that runs the program owns it. Another
// account's link is refused (ELOOP; Refused receives the link's path), so
// whoever owns a folder on the way cannot choose where the run writes. With
// Create, missing folders are made (0777 less the umask), and each is
// entered as it was made, never through a link put at its name since
// (ELOOP). Made tells whether the last one was made now.
int OpenDestination(const QByteArray& Path, bool Create, TFolderRef& Folder, bool* Made = nullptr,
    QByteArray* Refused = nullptr);

} // namespace SafeTree
