/*
 * Gives the engine Windows-style file status and first-match folder search on Linux. StatFile
 * takes type, size and times from statx and the attribute bits from FileAttributes::Get. FindFirst
 * splits Path into folder and mask: a mask without wildcards stats that one name, any other reads
 * the folder, keeps the names MatchesMask accepts, sorts them and stores them in a TSearchState
 * shared through F.FindHandle. FindNext walks that sorted list, passing over entries that can no
 * longer be stated or carry excluded attributes, and FindClose drops the state. The order of calls
 * is FindFirst, then FindNext until ENOENT, then FindClose.
 */
#include "FileSearch.h"

#include "FileAttributes.h"
#include "FileNames.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace FileSearch {

// Folder ends in '/' or is empty, so Folder + name is the path of an entry.
struct TSearchState {
    QString Folder;
    QString Mask;
    // The attribute bits the caller did not ask for; an entry holding any of them is passed over.
    int ExcludeAttr = 0;
    // The matching names, sorted; Next is the one FindNext looks at.
    QStringList Names;
    qsizetype Next = 0;
};

namespace {

// The count of 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

std::int64_t toFileTime(const struct statx_timestamp& t)
{
    return UnixToFileTime(t.tv_sec, t.tv_nsec);
}

bool hasWildcards(const QString& s)
{
    return s.contains(u'*') || s.contains(u'?');
}

// Glob match of '*' and '?' over UTF-16 units.
bool globMatch(const QChar* n, const QChar* nEnd, const QChar* m, const QChar* mEnd)
{
    // Backtracking match: star remembers the last '*' seen and starName the name position it was
    // tried from. On a mismatch the star takes one more unit. For "ab.txt" against "*.txt", '.'
    // fails at 'a' and at 'b', then matches at index 2, and the rest follows.
    const QChar* star = nullptr;
    const QChar* starName = nullptr;
    while (n < nEnd) {
        if (m < mEnd && (*m == u'?' || *m == *n)) {
            ++n;
            ++m;
        } else if (m < mEnd && *m == u'*') {
            star = m++;
            starName = n;
        } else if (star) {
            m = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end of the mask match the empty rest.
    while (m < mEnd && *m == u'*')
        ++m;
    return m == mEnd;
}

// Fills F from the entry Name of the search; false when it is to be passed over.
bool fillRecord(TSearchState& s, const QString& name, TSearchRec& F)
{
    TFileStatus st;
    // Links are stated as themselves, and a name that has gone since the folder was read is passed
    // over.
    if (StatFile(s.Folder + name, false, st) != 0)
        return false;
    if (static_cast<int>(st.Attr) & s.ExcludeAttr)
        return false;
    F.Name = name;
    F.Size = st.Size;
    F.Attr = static_cast<int>(st.Attr);
    F.CreationTime = st.CreationTime;
    F.LastAccessTime = st.LastAccessTime;
    F.LastWriteTime = st.LastWriteTime;
    return true;
}

} // namespace

std::int64_t UnixToFileTime(std::int64_t Seconds, std::int64_t Nanoseconds)
{
    // Seconds 1 with Nanoseconds 250 gives 10000000 + 2 + kUnixEpochTicks; the nanoseconds below
    // 100 are dropped.
    return Seconds * 10000000LL + Nanoseconds / 100 + kUnixEpochTicks;
}

int StatFile(const QString& Path, bool FollowLink, TFileStatus& Status)
{
    Status = TFileStatus();
    const QByteArray p = EncodeFileName(Path);
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;
    // The first statx never follows, so IsLink tells of the path itself; only with FollowLink does
    // the second call replace sx with the target's data.
    if (statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
        return errno;
    Status.IsLink = S_ISLNK(sx.stx_mode);
    if (Status.IsLink && FollowLink && statx(AT_FDCWD, p.constData(), 0, mask, &sx) != 0)
        return errno;
    const int attr = FileAttributes::Get(Path, FollowLink);
    if (attr < 0)
        return ENOENT;
    Status.Attr = static_cast<std::uint32_t>(attr);
    Status.IsDir = S_ISDIR(sx.stx_mode);
    Status.Size = S_ISREG(sx.stx_mode) ? static_cast<std::int64_t>(sx.stx_size) : 0;
    // Without a birth time from the file system, CreationTime stays 0.
    if (sx.stx_mask & STATX_BTIME)
        Status.CreationTime = toFileTime(sx.stx_btime);
    Status.LastAccessTime = toFileTime(sx.stx_atime);
    Status.LastWriteTime = toFileTime(sx.stx_mtime);
    return 0;
}

bool MatchesMask(const QString& Name, const QString& Mask)
{
    if (Mask == QStringLiteral("*.*") || Mask == QStringLiteral("*"))
        return true;
    // A mask ending in ".*" also matches the name without any dot, as on Windows.
    if (Mask.endsWith(QStringLiteral(".*")) && !Name.contains(u'.')
        && globMatch(Name.constData(), Name.constData() + Name.size(), Mask.constData(),
            Mask.constData() + Mask.size() - 2))
        return true;
    return globMatch(
        Name.constData(), Name.constData() + Name.size(), Mask.constData(), Mask.constData() + Mask.size());
}

int FindFirst(const QString& Path, int Attr, TSearchRec& F)
{
    FindClose(F);
    const int slash = Path.lastIndexOf(u'/');
    auto s = std::make_shared<TSearchState>();
    s->Folder = slash >= 0 ? Path.left(slash + 1) : QString();
    s->Mask = Path.mid(slash + 1);
    // Only these four bits can exclude: with faDirectory in Attr folders are listed, and without
    // it they are passed over.
    s->ExcludeAttr = ~Attr
        & static_cast<int>(
            FileAttributes::faHidden | FileAttributes::faSysFile | FileAttributes::faDirectory | 0x8);
    if (!hasWildcards(s->Mask)) {
        // One name: no need to read the whole folder.
        if (s->Mask.isEmpty())
            return ENOENT;
        TFileStatus st;
        // A missing or unreadable name returns its own errno. FindHandle stays empty, so a
        // following FindNext gives ENOENT.
        const int rc = StatFile(Path, false, st);
        if (rc != 0)
            return rc;
        return fillRecord(*s, s->Mask, F) ? 0 : ENOENT;
    }
    const QByteArray folder = EncodeFileName(s->Folder.isEmpty() ? QStringLiteral(".") : s->Folder);
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return errno;
    // The names come sorted, as the suite's backups were always read: the
    // order of a run and its log then does not depend on the file system.
    int rc = 0;
    for (;;) {
        // Cleared so that a null readdir with errno still 0 means the end, and any other value is
        // a read error.
        errno = 0;
        const dirent* e = readdir(dir);
        if (!e) {
            rc = errno;
            break;
        }
        // "." and ".." are not dropped here; the attribute check in fillRecord decides on them.
        const QString name = DecodeFileName(e->d_name);
        if (MatchesMask(name, s->Mask))
            s->Names << name;
    }
    closedir(dir);
    if (rc != 0)
        return rc;
    // Case-insensitive order, with ties broken case-sensitively so the order is fixed: "b", "a",
    // "A" become "A", "a", "b".
    std::sort(s->Names.begin(), s->Names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    // The state is set before FindNext so the first match fills F; with none, FindClose clears the
    // handle again.
    F.FindHandle = s;
    rc = FindNext(F);
    if (rc != 0)
        FindClose(F);
    return rc;
}

int FindNext(TSearchRec& F)
{
    TSearchState* s = F.FindHandle.get();
    if (!s)
        return ENOENT;
    while (s->Next < s->Names.size()) {
        // Next moves on before the check, so a passed-over name is never looked at again.
        if (fillRecord(*s, s->Names[s->Next++], F))
            return 0;
    }
    return ENOENT;
}

void FindClose(TSearchRec& F)
{
    F.FindHandle.reset();
}

} // namespace FileSearch
