#pragma once
// What a run wrote below its destination, so that it can tell its own files
// from the user's.
//
// On a destination that folds the case of names (a FAT or exFAT stick, a
// casefold folder) "img1.jpg" finds the file a run wrote as "IMG1.JPG" a
// moment earlier. That file is never an older version of the second: the
// second is a collision, to be refused, not a replacement. Device and inode
// numbers cannot tell (on FAT and exFAT through FUSE they follow the
// directory entry and the spelling it was looked up by), so the run keeps
// the relative paths it wrote and asks the file system, through the folder
// listings, whether two spellings name one entry.
#include "SafeTree.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace SafeTree {

// True when the relative paths A and B below Root, which differ in case
// alone, lead to one entry: in each component where they differ, both names
// are found (SafeFile::StatAt) but the folder lists at most one of them
// exactly, so the file system folded at least one onto another entry.
// Links are not followed; false when either is missing.
bool SameEntry(const TFolder& Root, const QByteArray& A, const QByteArray& B);

class TWrittenFiles {
public:
    void Clear();
    // The run wrote (or kept) the file Rel (relative to the destination).
    // Folder, when given (>= 0), is the folder it lies in: a folder found to
    // tell case apart keeps no names, so a run of millions of files into one
    // costs no memory. The file system says so where it can (ext4, f2fs,
    // tmpfs fold only in folders marked to, btrfs never); elsewhere the name
    // with its ASCII letters turned is looked up, as every medium that folds
    // case folds those (its table may pair other letters or not). A path
    // without a letter or anything else that has case has no other spelling
    // and is not kept either.
    void Add(const QByteArray& Rel, int Folder = -1);
    // True when Rel, a name that exists below Root, is a file this run wrote
    // under another spelling; Other, when given, receives that spelling.
    // Costs a look at the disk only when the run wrote a name that differs
    // from Rel in case alone.
    bool IsOtherSpelling(const TFolder& Root, const QByteArray& Rel, QByteArray* Other = nullptr) const;
    // The number of spellings kept.
    qsizetype Count() const { return FCount; }
    // True when the folder of Rel was found to tell case apart: nothing
    // written there is kept, so its further files need not be offered.
    bool TellsCaseApart(const QByteArray& Rel) const;

    enum TFolderCase { fcUndecided, fcFolds, fcTellsApart };

private:
    // The spellings written, by their case-folded form.
    QHash<QString, QList<QByteArray>> FByFolded;
    qsizetype FCount = 0;
    // Folders (relative) whose file system was asked; what is known of them.
    QHash<QByteArray, TFolderCase> FFolders;
};

} // namespace SafeTree
