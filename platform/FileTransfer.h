#pragma once
// Copying, moving and deleting files and folder trees without a desktop
// shell. Every result is 0 or an errno value.
//
// What a caller can rely on:
// - A copied file appears under its name only when it is complete: it is
//   written to a hidden temporary name beside the target and renamed over it.
//   A new folder tree is built under a temporary name and renamed likewise.
// - A move within one file system is a rename. Across file systems the item
//   is copied, the copy is read back and compared with the source's
//   checksum, and only then is the source removed; any failure leaves the
//   source whole and no partial target behind.
// - Symbolic links are copied and removed as links, never followed, so a
//   folder delete never reaches outside the folder.
// - Without Overwrite an existing target is never replaced (EEXIST). With
//   it, a file replaces the target file and a folder is merged into the
//   target folder.
#include <QString>

namespace FileTransfer {

// Copies Source (file, link or folder tree) to the full path Dest.
int Copy(const QString& Source, const QString& Dest, bool Overwrite);
// Copy, with every copied file read back from the disk and compared with
// what was read (as a move across file systems checks its copy).
int CopyVerified(const QString& Source, const QString& Dest, bool Overwrite);
// Renames Source to the full path Dest within one file system; a folder may
// replace an empty folder Dest, nothing else is replaced (EEXIST, or
// ENOTEMPTY for a folder with content). EXDEV across file systems, and
// always while a ScopedForceCrossDevice lives, so the caller copies.
int Rename(const QString& Source, const QString& Dest);
// Moves Source to the full path Dest.
int Move(const QString& Source, const QString& Dest, bool Overwrite);
// Removes a file, a link or a whole folder tree.
int Remove(const QString& Path);

// While the object lives every move is done as across file systems (tests
// that have only one file system at hand).
class ScopedForceCrossDevice {
public:
    ScopedForceCrossDevice();
    ~ScopedForceCrossDevice();
    ScopedForceCrossDevice(const ScopedForceCrossDevice&) = delete;
    ScopedForceCrossDevice& operator=(const ScopedForceCrossDevice&) = delete;
};

} // namespace FileTransfer
