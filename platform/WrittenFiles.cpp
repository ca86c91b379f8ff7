#include "WrittenFiles.h"

#include "FileNames.h"
#include "SafeFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    FCaseSensitive.clear();
    FFolding.clear();
}

void TWrittenFiles::Add(const QByteArray& Rel, int Folder)
{
    QByteArray folder, name;
    SplitRelative(Rel, folder, name);
    if (FCaseSensitive.contains(folder))
        return;
    if (Folder >= 0 && !FFolding.contains(folder)) {
        // The name with its letters' case turned: found only where the
        // folder folds case. A name without letters tells nothing yet.
        QString turned = DecodeFileName(name);
        for (QChar& c : turned)
            c = c.isUpper() ? c.toLower() : c.toUpper();
        const QByteArray other = EncodeFileName(turned);
        if (other != name) {
            struct stat st { };
            if (SafeFile::StatAt(Folder, other, st, AT_SYMLINK_NOFOLLOW) == ENOENT) {
                FCaseSensitive.insert(folder);
                return;
            }
            FFolding.insert(folder);
        }
    }
    QList<QByteArray>& spellings = FByFolded[foldedKey(Rel)];
    if (!spellings.contains(Rel))
        spellings << Rel;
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
