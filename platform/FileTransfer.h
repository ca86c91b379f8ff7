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
