#include "WrittenFiles.h"

#include "FileNames.h"
#include "SafeFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace SafeTree {

namespace {

QString foldedKey(const QByteArray& Rel)
{
    return DecodeFileName(Rel).toCaseFolded();
}

// Whether the folder Dir lists Name (exactly) and Other; false for both
// when it cannot be read.
void listed(int Dir, const QByteArray& Name, const QByteArray& Other, bool& HasName, bool& HasOther)
{
    HasName = false;
    HasOther = false;
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (Name == e->d_name)
            HasName = true;
        else if (Other == e->d_name)
            HasOther = true;
    }
    ::closedir(d);
}

// Whether the file system of the folder Dir folds case there, where it
// tells without a name to try: ext4, f2fs and tmpfs fold only in folders
// that carry the casefold flag (overlayfs shows its layer's), btrfs never.
// Other file systems (FUSE, network shares, XFS made to ignore case ...)
// are not known by type.
TWrittenFiles::TFolderCase caseOfFileSystem(int Dir)
{
    // The simulated folding lives above the real file system.
    if (SafeFile::CaseFoldingSimulated())
        return TWrittenFiles::fcUndecided;
    struct statfs fs { };
    if (::fstatfs(Dir, &fs) != 0)
        return TWrittenFiles::fcUndecided;
    switch (fs.f_type) {
    case BTRFS_SUPER_MAGIC:
        return TWrittenFiles::fcTellsApart;
    case EXT4_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: {
        int flags = 0;
        if (::ioctl(Dir, FS_IOC_GETFLAGS, &flags) != 0)
            return TWrittenFiles::fcUndecided;
        return (flags & FS_CASEFOLD_FL) ? TWrittenFiles::fcFolds : TWrittenFiles::fcTellsApart;
    }
    default:
        return TWrittenFiles::fcUndecided;
    }
}

// Name with the case of its ASCII letters turned; Name itself when it has
// none.
QByteArray asciiTurned(const QByteArray& Name)
{
    QByteArray turned = Name;
    for (char& c : turned) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return turned;
}

// Whether Rel has a letter or another character with case (circled
// letters, Roman numerals ...): a path without has no other spelling.
bool hasCase(const QByteArray& Rel)
{
    bool ascii = true;
    for (const char c : Rel) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
        ascii = ascii && uchar(c) < 0x80;
    }
    if (ascii)
        return false;
    for (const char32_t c : DecodeFileName(Rel).toUcs4()) {
        if (QChar::isLetter(c) || QChar::toLower(c) != c || QChar::toUpper(c) != c
            || QChar::toCaseFolded(c) != c)
            return true;
    }
    return false;
}

} // namespace

bool SameEntry(const TFolder& Root, const QByteArray& A, const QByteArray& B)
{
    const QList<QByteArray> a = A.split('/');
    const QList<QByteArray> b = B.split('/');
    if (a.size() != b.size() || CheckRelative(A) != 0 || CheckRelative(B) != 0)
        return false;
    int dir = ::fcntl(Root.Fd(), F_DUPFD_CLOEXEC, 0);
    bool same = dir >= 0;
    for (qsizetype i = 0; same && i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // Only names that differ in case alone can be one entry.
            if (foldedKey(a[i]) != foldedKey(b[i])) {
                same = false;
                break;
            }
            struct stat sa { };
            struct stat sb { };
            bool hasA = false;
            bool hasB = false;
            same = SafeFile::StatAt(dir, a[i], sa, AT_SYMLINK_NOFOLLOW) == 0
                && SafeFile::StatAt(dir, b[i], sb, AT_SYMLINK_NOFOLLOW) == 0
                && (S_ISDIR(sa.st_mode) == S_ISDIR(sb.st_mode));
            if (same) {
                listed(dir, a[i], b[i], hasA, hasB);
                same = !(hasA && hasB);
            }
        }
        if (same && i + 1 < a.size()) {
            const QByteArray name = SafeFile::FoldedName(dir, a[i]);
            const int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            dir = next;
            same = dir >= 0;
        }
    }
    if (dir >= 0)
        ::close(dir);
    return same;
}

void TWrittenFiles::Clear()
{
    FByFolded.clear();
    FCount = 0;
    FFolders.clear();
}

void TWrittenFiles::Add(const QByteArray& Rel, int Folder)
{
    QByteArray folder, name;
    SplitRelative(Rel, folder, name);
    const auto known = FFolders.constFind(folder);
    if ((known != FFolders.constEnd() && *known == fcTellsApart) || !hasCase(Rel))
        return;
    if (Folder >= 0 && (known == FFolders.constEnd() || *known == fcUndecided)) {
        TFolderCase found = known == FFolders.constEnd() ? caseOfFileSystem(Folder) : fcUndecided;
        // The other spelling of a name just written is found only where
        // the folder folds case. A name without ASCII letters tells nothing:
        // the medium may not pair its letters as Qt does.
        const QByteArray other = asciiTurned(name);
        if (found == fcUndecided && other != name) {
            struct stat st { };
            const int err = SafeFile::StatAt(Folder, other, st, AT_SYMLINK_NOFOLLOW);
            found = err == 0 ? fcFolds : err == ENOENT ? fcTellsApart : fcUndecided;
        }
        FFolders.insert(folder, found);
        if (found == fcTellsApart)
            return;
    }
    QList<QByteArray>& spellings = FByFolded[foldedKey(Rel)];
    if (!spellings.contains(Rel)) {
        spellings << Rel;
        ++FCount;
    }
}

bool TWrittenFiles::TellsCaseApart(const QByteArray& Rel) const
{
    QByteArray folder, name;
    SplitRelative(Rel, folder, name);
    return FFolders.value(folder, fcUndecided) == fcTellsApart;
}

bool TWrittenFiles::IsOtherSpelling(const TFolder& Root, const QByteArray& Rel, QByteArray* Other) const
{
    const auto it = FByFolded.constFind(foldedKey(Rel));
    if (it == FByFolded.constEnd())
        return false;
    for (const QByteArray& written : *it) {
        if (written != Rel && SameEntry(Root, Rel, written)) {
            if (Other)
                *Other = written;
            return true;
        }
    }
    return false;
}

} // namespace SafeTree
