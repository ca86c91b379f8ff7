/*
 * Maps file names between the bytes Linux stores and QString without loss, and builds name
 * queries, folder listings, opening and reading on that mapping. DecodeFileName keeps valid UTF-8
 * as text and turns each other byte into the single unit 0xDC00 plus the byte; EncodeFileName
 * turns such units back into their bytes, so a name read from disk opens the same file again.
 * Functions that call the system encode their names first and decode the names they return.
 * EscapedText makes such names and other text printable on one line.
 */
#include "FileNames.h"

#include "OwnedFd.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes 0x80 to 0xFF that are not UTF-8 become 0xDC80 to 0xDCFF; bytes below 0x80 are always valid
// and never escaped.
constexpr char16_t escapeBase = 0xDC00;

bool isEscape(char16_t C)
{
    return C >= escapeBase + 0x80 && C <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at P (at most End - P bytes), 0
// when the bytes there are none: overlong forms, surrogates and values above
// U+10FFFF are not valid.
int validSequence(const unsigned char* P, const unsigned char* End, char32_t& Code)
{
    const unsigned char b = P[0];
    int len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        Code = b;
        return 1;
    }
    // Leads 0x80 to 0xC1 (continuation bytes, overlong two-byte forms) and 0xF5 and above fail at
    // the else. For E2 82 AC the code grows 0x2, 0x82, 0x20AC and len is 3.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        Code = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        Code = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        Code = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (End - P < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((P[i] & 0xC0) != 0x80)
            return 0;
        Code = (Code << 6) | (P[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below min 0x800, and is refused as overlong; ED A0 80 gives 0xD800
    // and is refused as a surrogate.
    if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

QString CurrentDirName()
{
    char* dir = ::getcwd(nullptr, 0);
    const QString name = dir ? DecodeFileName(dir) : QString();
    std::free(dir);
    return name;
}

QString AbsoluteName(const QString& Name)
{
    // cleanPath removes . and .. and doubled slashes without asking the disk, so links stay
    // unresolved.
    if (Name.isEmpty() || Name.startsWith(u'/'))
        return QDir::cleanPath(Name);
    return QDir::cleanPath(CurrentDirName() + u'/' + Name);
}

bool MakeDirPath(const QString& Path)
{
    const QByteArray p = EncodeFileName(Path);
    if (p.isEmpty())
        return false;
    // Each missing level from the top; an existing one is fine.
    for (qsizetype slash = p.indexOf('/', 1); slash > 0; slash = p.indexOf('/', slash + 1))
        ::mkdir(p.left(slash).constData(), 0777);
    ::mkdir(p.constData(), 0777);
    struct stat st { };
    // Errors of each mkdir are ignored; only this stat decides, so an existing folder succeeds and
    // a level blocked by a file fails. For /a/b/c the calls are /a, /a/b, /a/b/c.
    return ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool statName(const QString& Name, struct stat& St)
{
    // stat follows links, so these queries report the target and are false for a dangling link.
    return !Name.isEmpty() && ::stat(EncodeFileName(Name).constData(), &St) == 0;
}

} // namespace

bool NameExists(const QString& Name)
{
    struct stat st { };
    return statName(Name, st);
}

bool IsDirName(const QString& Name)
{
    struct stat st { };
    return statName(Name, st) && S_ISDIR(st.st_mode);
}

bool IsFileName(const QString& Name)
{
    struct stat st { };
    return statName(Name, st) && S_ISREG(st.st_mode);
}

QString FileDialogFolder(const QString& Folder)
{
    // Cuts at the last slash before the first raw-byte unit: /srv/a/b U+DCE9 c/d gives /srv/a, /x
    // U+DCE9 gives /, and no slash before it gives an empty string.
    const char16_t* s = reinterpret_cast<const char16_t*>(Folder.constData());
    for (qsizetype i = 0; i < Folder.size(); ++i) {
        if (!isEscape(s[i]) || (i > 0 && QChar::isHighSurrogate(s[i - 1])))
            continue;
        const qsizetype slash = Folder.lastIndexOf(u'/', i);
        return slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : Folder.left(slash);
    }
    return Folder;
}

QString CanonicalName(const QString& Name)
{
    if (Name.isEmpty())
        return QString();
    char* real = ::realpath(EncodeFileName(Name).constData(), nullptr);
    const QString name = real ? DecodeFileName(real) : QString();
    std::free(real);
    return name;
}

bool EntryExists(const QString& Name)
{
    struct stat st { };
    // lstat: true for a link whose target is gone, unlike NameExists.
    return !Name.isEmpty() && ::lstat(EncodeFileName(Name).constData(), &st) == 0;
}

bool IsLinkName(const QString& Name)
{
    struct stat st { };
    return !Name.isEmpty() && ::lstat(EncodeFileName(Name).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

QDateTime modifiedAt(const struct stat& St)
{
    // Nanoseconds are cut to whole milliseconds, not rounded.
    return QDateTime::fromMSecsSinceEpoch(qint64(St.st_mtim.tv_sec) * 1000 + St.st_mtim.tv_nsec / 1000000);
}

} // namespace

qint64 FileNameSize(const QString& Name)
{
    struct stat st { };
    return statName(Name, st) ? qint64(st.st_size) : -1;
}

QDateTime FileNameTime(const QString& Name)
{
    struct stat st { };
    return statName(Name, st) ? modifiedAt(st) : QDateTime();
}

int RemoveName(const QString& Name)
{
    if (Name.isEmpty())
        return ENOENT;
    return ::unlink(EncodeFileName(Name).constData()) == 0 ? 0 : errno;
}

int RemoveDirName(const QString& Name)
{
    if (Name.isEmpty())
        return ENOENT;
    return ::rmdir(EncodeFileName(Name).constData()) == 0 ? 0 : errno;
}

QList<TDirEntry> DirEntries(const QString& Dir, bool IgnoreCase, int* Error)
{
    QList<TDirEntry> entries;
    int error = 0;
    DIR* dir = Dir.isEmpty() ? nullptr : ::opendir(EncodeFileName(Dir).constData());
    if (!dir) {
        error = Dir.isEmpty() ? ENOENT : errno;
    } else {
        const int fd = ::dirfd(dir);
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call; fstatat may set it, hence the reset at the loop's
        // end.
        errno = 0;
        while (const dirent* d = ::readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            TDirEntry e;
            e.Name = DecodeFileName(QByteArray(n));
            struct stat st { };
            // An entry whose lstat fails is still listed, with the fields a TDirEntry starts with.
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e.Link = S_ISLNK(st.st_mode);
                // A dangling link is told as the link itself.
                if (e.Link)
                    ::fstatat(fd, n, &st, 0);
                // For a link that resolves, type, size and time are the target's; Link stays true.
                e.Dir = S_ISDIR(st.st_mode);
                e.File = S_ISREG(st.st_mode);
                e.Size = qint64(st.st_size);
                e.Modified = modifiedAt(st);
            }
            entries << e;
            errno = 0;
        }
        // A read error still returns the entries read so far, sorted, with the error in Error.
        error = errno;
        ::closedir(dir);
    }
    const Qt::CaseSensitivity cs = IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Names equal but for case fall back to a case-sensitive compare, so their order is fixed: A
    // before a.
    std::sort(entries.begin(), entries.end(), [cs](const TDirEntry& A, const TDirEntry& B) {
        const int c = A.Name.compare(B.Name, cs);
        return c != 0 ? c < 0 : A.Name < B.Name;
    });
    if (Error)
        *Error = error;
    return entries;
}

QStringList DirNames(const QString& Dir)
{
    QStringList names;
    for (const TDirEntry& e : DirEntries(Dir))
        names << e.Name;
    return names;
}

int OpenFileName(QFile& File, const QString& Name, QIODevice::OpenMode Mode, int Flags)
{
    if (Name.isEmpty())
        return ENOENT;
    const bool read = Mode & QIODevice::ReadOnly;
    const bool write = Mode & (QIODevice::WriteOnly | QIODevice::Append);
    int flags = Flags | O_CLOEXEC | O_NOCTTY;
    // WriteOnly gives O_WRONLY, O_CREAT, O_TRUNC; ReadWrite gives O_RDWR, O_CREAT without
    // truncation; Append gives O_WRONLY, O_CREAT, O_APPEND.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (write && !(Mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (Mode & QIODevice::NewOnly)
        flags |= O_CREAT | O_EXCL;
    if (Mode & QIODevice::Append)
        flags |= O_APPEND;
    // As QFile: writing alone without Append or ReadWrite replaces the data.
    if ((Mode & QIODevice::Truncate) || (write && !read && !(Mode & QIODevice::Append)))
        flags |= O_TRUNC;
    TOwnedFd fd(::open(EncodeFileName(Name).constData(), flags, 0666));
    if (fd.get() < 0)
        return errno;
    // The flags that act only at open are taken out, as the descriptor already carries their
    // effect; a refused descriptor gives EIO.
    if (!File.open(fd.get(), Mode & ~(QIODevice::Truncate | QIODevice::NewOnly | QIODevice::ExistingOnly),
            QFileDevice::AutoCloseHandle))
        return EIO;
    fd.release();
    return 0;
}

int ReadFileName(const QString& Name, QByteArray& Data, qint64 Limit, int Flags)
{
    Data.clear();
    // O_NONBLOCK: a FIFO without a writer does not hold the open; fstat
    // refuses it then.
    const TOwnedFd fd(
        ::open(EncodeFileName(Name).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | Flags));
    if (fd.get() < 0)
        return errno;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_size > Limit)
        return EFBIG;
    // The size is only a hint: a file that grows while it is read still
    // stops at the limit.
    QByteArray buf;
    // One byte beyond the limit or the expected size, so a full buffer shows more is there. Limit
    // 100, size 10: the buffer is 11, ten bytes leave it short and the loop ends.
    buf.resize(qsizetype(std::min<qint64>(Limit, st.st_size)) + 1);
    qint64 got = 0;
    for (;;) {
        if (got == buf.size()) {
            if (got > Limit)
                return EFBIG;
            // Had the file grown to 200 bytes, 11 bytes fill it, it grows to min(101, 4118) = 101,
            // the next fill reaches 101 and EFBIG follows.
            buf.resize(qsizetype(std::min<qint64>(Limit + 1, got * 2 + 4096)));
        }
        std::size_t n = 0;
        if (const int e = ReadAll(fd.get(), buf.data() + got, std::size_t(buf.size() - got), n))
            return e;
        got += qint64(n);
        if (got < buf.size())
            break; // the end of the file
    }
    if (got > Limit)
        return EFBIG;
    buf.truncate(qsizetype(got));
    Data = buf;
    return 0;
}

QString DecodeFileName(const QByteArray& Name)
{
    const auto* p = reinterpret_cast<const unsigned char*>(Name.constData());
    const auto* end = p + Name.size();
    bool ascii = true;
    for (const auto* q = p; q < end && ascii; ++q)
        ascii = *q < 0x80;
    if (ascii)
        return QString::fromLatin1(Name);
    QString r;
    // Each byte yields at most one unit (four bytes yield two), so the byte count is room enough.
    r.reserve(Name.size());
    while (p < end) {
        char32_t code = 0;
        const int len = validSequence(p, end, code);
        if (len == 0) {
            // A byte that starts no valid sequence becomes one unit and decoding resumes at the
            // next byte: a lone E9 becomes U+DCE9.
            r += QChar(char16_t(escapeBase + *p));
            ++p;
            continue;
        }
        // The low half of a pair may fall in DC80 to DCFF, which is why escapes are checked
        // against a preceding high surrogate.
        if (code >= 0x10000) {
            r += QChar(QChar::highSurrogate(code));
            r += QChar(QChar::lowSurrogate(code));
        } else {
            r += QChar(char16_t(code));
        }
        p += len;
    }
    return r;
}

bool IsNameByteAt(const QString& Name, qsizetype At)
{
    return At >= 0 && At < Name.size() && isEscape(Name[At].unicode())
        && !(At > 0 && Name[At - 1].isHighSurrogate());
}

bool HoldsNameBytes(const QString& Name)
{
    for (qsizetype i = 0; i < Name.size(); ++i)
        if (IsNameByteAt(Name, i))
            return true;
    return false;
}

QByteArray EncodeFileName(const QString& Name)
{
    const char16_t* s = reinterpret_cast<const char16_t*>(Name.constData());
    const qsizetype n = Name.size();
    bool escaped = false;
    for (qsizetype i = 0; i < n && !escaped; ++i)
        escaped = isEscape(s[i]) && !(i > 0 && QChar::isHighSurrogate(s[i - 1]));
    if (!escaped)
        return Name.toUtf8();
    QByteArray r;
    r.reserve(n + 8);
    qsizetype run = 0; // start of the text not yet encoded
    for (qsizetype i = 0; i < n; ++i) {
        // Text between escapes goes out as UTF-8 and each escape as its one byte: caf U+DCE9
        // becomes caf and the byte E9.
        if (!isEscape(s[i]) || (i > 0 && QChar::isHighSurrogate(s[i - 1])))
            continue;
        r += QStringView(s + run, i - run).toUtf8();
        r += char(s[i] - escapeBase);
        run = i + 1;
    }
    r += QStringView(s + run, n - run).toUtf8();
    return r;
}

namespace {

bool escapedInText(char16_t U)
{
    // C0 and C1 controls, DEL, the line and paragraph separators, the bidi
    // embeddings, overrides and isolates (they reorder what follows on the
    // line), and the bytes of a file name that were not UTF-8.
    return U < 0x20 || (U >= 0x7F && U < 0xA0) || U == 0x2028 || U == 0x2029 || (U >= 0x202A && U <= 0x202E)
        || (U >= 0x2066 && U <= 0x2069) || (U >= 0xDC80 && U <= 0xDCFF);
}

} // namespace

// Text is returned as it is when nothing needs escaping; in the first test, c - 0x20 < 0x5F in
// unsigned arithmetic accepts only 0x20 to 0x7E, as smaller values wrap to large ones.
QString EscapedText(const QString& Text, bool KeepBreaks)
{
    // Most lines are printable ASCII: a run log writes one per file.
    if (std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() - 0x20u < 0x5Fu; })
        || std::none_of(Text.begin(), Text.end(), [](QChar c) { return escapedInText(c.unicode()); }))
        return Text;
    QString out;
    out.reserve(Text.size() + 8);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t u = Text[i].unicode();
        // The low half of a character beyond the first plane is no escape.
        const bool paired = u >= 0xDC00 && i > 0 && Text[i - 1].isHighSurrogate();
        // A CR not followed by LF is still escaped.
        const bool kept = KeepBreaks
            && (u == u'\n' || u == u'\t' || (u == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n'));
        if (!escapedInText(u) || paired || kept)
            out += Text[i];
        else if (u >= 0xDC80)
            out += QStringLiteral("\\x") + QString::number(u - 0xDC00, 16).toUpper();
        else if (u < 0x100)
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else
            out += QStringLiteral("\\u") + QString::number(u, 16).toUpper();
    }
    return out;
}
