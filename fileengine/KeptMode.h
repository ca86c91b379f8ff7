#pragma once
// What a restored file or folder keeps: its permissions, owner and group
// and set-id bits are decided here, once, for every format (a copy, gzip,
// the encrypted forms, a single zipped file, the entries of a zip archive)
// and every restore path, as cp -a keeps them.
//
// - A file or folder of the backup folder, and a file unpacked or
//   decrypted from one, takes the permissions of that file or folder as
//   they are, without the umask (cp -a, gunzip -k).
// - An entry of a zip archive takes the permissions the archive stores
//   (one made on Unix) less the umask, never setuid, setgid or sticky;
//   else 0666 (a folder 0777) less the umask, with the read-only attribute.
// - Owner and group are given only by a run as root, which alone can give
//   them: those of the backup's file or folder; an entry that stores none
//   (a zip entry, a folder made for one) takes those of the folder it lands
//   in, the nearest folder above it that the run did not make. The owner is
//   given first: a change of owner takes set-id bits away. A run of another
//   user gives a folder of the backup its group where the user is a member
//   of it (a shared folder passes it on to what is made in it); files keep
//   the user's own (no call more per file).
// - Setuid and setgid stay on a file only where the copy has the backup
//   file's owner (the restoring user's own file, or one a run as root gave
//   its owner); a folder keeps setgid always (it grants nothing, it passes
//   the group on to what is made in it).
// - A folder the run makes is made closed (ClosedFolderMode) and gets what
//   it keeps once its content is done (TRestoreRun's fix-up); a run killed
//   before leaves it closed.
#include <sys/types.h>

// The mode a folder of a restore is made with: its maker's alone.
constexpr mode_t ClosedFolderMode = 0700;

// True for a run as root: files and folders get owners.
bool GivesOwners();

// The permissions a copy of a file or folder of Mode (with its type bits)
// owned by Owner gets: all of them; setuid and setgid of a file only when
// Owner is the restoring user or the copy has that owner (OwnerKept); a
// folder's setgid always.
mode_t CopiedMode(mode_t Mode, uid_t Owner, bool OwnerKept = false);

// The permissions of an archive entry whose archive stores Stored: those
// less the umask, never setuid, setgid or sticky.
mode_t EntryMode(mode_t Stored);

// The permissions of a folder made with nothing stored for it: 0777 less
// the umask, as mkdir gives them.
mode_t MadeFolderMode();

// Gives the open file or folder Fd the owner and group: true when it has
// them.
bool GiveOwner(int Fd, uid_t Uid, gid_t Gid);
