#pragma once
// Moving a profile's mail folder without ever losing or mixing mail. The
// whole folder goes or nothing does: within one file system it is renamed;
// across file systems it is copied, every file read back and compared, and
// only when the copy is complete and Thunderbird has been pointed at it is
// the old folder removed. Any failure before that point leaves the old
// folder as it was, Thunderbird's files as they were and no partial copy.
#include <QString>
#include <QStringList>

#include "ProcessIdentity.h"

#include <functional>

struct TMoveOutcome {
    // 0, or the errno of the failed move (nothing changed).
    int Error = 0;
    // Why Commit failed; the move was undone.
    QString CommitError;
    // The data were moved back after a failed Commit but the empty target
    // folder could not be made again: nothing is lost.
    bool TargetGone = false;
    // Undoing the move after a failed Commit failed too: the data are
    // complete in the target, Thunderbird's files still name the source.
    int UndoError = 0;
    // The move succeeded but the old folder could not be removed entirely
    // (the data are complete in the target).
    bool SourceLeft = false;

    bool Moved() const { return Error == 0 && CommitError.isEmpty(); }
};

// Moves the content of the folder Source into the existing, empty folder
// Target (Target then is what Source was). Commit runs once the data are
// complete in Target, before anything of Source is removed; it returns ''
// or why it failed, and a failure undoes the move. Source must be a folder
// (not a link to one) and Target must not lie inside it (EINVAL); a Target
// with content is refused (ENOTEMPTY).
// A folder's identity: its device and inode.
struct TFolderId {
    quint64 Dev = 0;
    quint64 Ino = 0;
    bool Valid() const { return Ino != 0; }
    bool operator==(const TFolderId& O) const { return Valid() && Dev == O.Dev && Ino == O.Ino; }
};
// The folder at Path; with FollowLink a link at Path leads to its folder,
// without it a link is not a folder. Invalid for anything else.
TFolderId FolderIdOf(const QString& Path, bool FollowLink);
// Whether A and B are the same folder however they are spelled ("//", "/./",
// "..", links on the way): the same identity when either exists (a folder
// is never one that is not there), else the same path once the parts of
// it that exist are resolved.
bool SameFolder(const QString& A, const QString& B);
// Whether the folder Inner is Outer or lies below it, compared by identity
// along Inner's resolved path; false when either does not exist.
bool FolderWithin(const QString& Inner, const QString& Outer);

TMoveOutcome MoveMailFolder(
    const QString& Source, const QString& Target, const std::function<QString()>& Commit);

// A move is recorded before it starts and the record removed when it has
// ended either way, so that the next start can tell what a move that broke
// off (a kill, a power cut) left. The record names its owner as LvPlaner's
// claim does: a start that finds the owner running leaves the move and its
// record alone. It is read as outside data: it only names folders, which
// are checked against profiles.ini and the disk, by identity, before
// anything is done.
struct TMoveRecord {
    QString Profile; // the profile's name in profiles.ini
    QString Source;
    QString Target;
    QString OldPath; // the profile's path as profiles.ini wrote it before
    // The program that moves.
    ProcessIdentity::TOwner Owner;
    // The source folder as it was when the move began (device and inode): a
    // move within one disk renames it, so the folder at Target is this one.
    TFolderId Folder;
    // The owner holds the move's lock (see TMailSafeCore::MoveLockName) for
    // as long as it runs: the lock, not the process number, tells whether it
    // does. A record without (an older version's) is judged by Owner.
    bool Locked = false;
};
// Whether the record's move still runs: its lock is held by another (Lock
// is the lock file, taken and let go here unless held already by the
// caller, HeldByUs), or, for a record without a lock, its owner runs.
bool MoveOwnerRuns(const TMoveRecord& Record, const QString& Lock, bool HeldByUs);
// Writes the record safely (complete and, with its name, on the disk before
// it returns, or not at all); 0 or the errno value.
int WriteMoveRecord(const QString& FileName, const TMoveRecord& Record);
// False for a missing or unusable record (every field given, the folders
// as absolute paths). A record without owner or folder (an older version's)
// reads with those empty: its owner counts as gone, its folder as unknown.
// An older version's record has Profile, Source, Target and OldPath alone.
bool ReadMoveRecord(const QString& FileName, TMoveRecord& Record);
