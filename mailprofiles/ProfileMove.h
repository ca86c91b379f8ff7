#pragma once
// Moving a profile's mail folder without ever losing or mixing mail. The
// whole folder goes or nothing does: within one file system it is renamed;
// across file systems it is copied, every file read back and compared, and
// only when the copy is complete and Thunderbird has been pointed at it is
// the old folder removed. Any failure before that point leaves the old
// folder as it was, Thunderbird's files as they were and no partial copy.
#include <QString>
#include <QStringList>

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
TMoveOutcome MoveMailFolder(
    const QString& Source, const QString& Target, const std::function<QString()>& Commit);

// A move is recorded before it starts and the record removed when it has
// ended either way, so that the next start can tell what a move that broke
// off (a kill, a power cut) left. The record is read as outside data: it
// only names folders, which are checked against profiles.ini and the disk
// before anything is done.
struct TMoveRecord {
    QString Profile; // the profile's name in profiles.ini
    QString Source;
    QString Target;
    QString OldPath; // the profile's path as profiles.ini wrote it before
};
// Writes the record safely (complete and on the disk, or not at all); 0 or
// the errno value.
int WriteMoveRecord(const QString& FileName, const TMoveRecord& Record);
// False for a missing or unusable record (every field given, the folders
// as absolute paths).
bool ReadMoveRecord(const QString& FileName, TMoveRecord& Record);
