/*
 * Keeps a settings file in memory as ordered sections of lines and writes it back whole. Load
 * reads the bytes through SettingsFiles, picks the encoding from a byte-order mark or from the
 * content, and Parse splits the text into TIniSection lines. Each section and key is indexed by
 * its case-folded name to its position, and every mutator must keep these indexes in step with the
 * lists. FileContent first refuses entries that a reread would not return unchanged, then
 * serialises with CRLF line ends and falls back to UTF-16LE when the chosen encoding would lose
 * characters; WriteBytes hands the bytes to SafeFile. TUnicodeIniFile forces UTF-16LE, records a
 * marker in a [Unicode] section, and saves on destruction unless it was opened for reading or is
 * being unwound.
 */
#include "IniFileUtils.h"

#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "SafeFile.h"
#include "SettingsFile.h"
#include "StringUtils.h"
#include "UnitConsts.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include <sys/stat.h>

namespace {

// Section and key of the marker that TUnicodeIniFile writes to record the file's encoding.
const QString unicodeSection = QStringLiteral("Unicode");
const QString encodingKey = QStringLiteral("Encoding");

// Trims every code unit up to 32 at both ends, so C0 controls go as well as spaces; an all-blank
// string gives an empty one.
QString trimBlanks(const QString& s)
{
    int b = 0;
    int e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// Sections and keys compare without regard to case: they are found by the
// case-folded name, so a lookup does not grow with the file.
QString indexKey(const QString& Name)
{
    return Name.toCaseFolded();
}

// EINVAL and EFBIG get their own wording; any other errno is shown with strerror's text. MaxSize
// >> 20 turns bytes into whole megabytes.
QString loadErrorText(const QString& FileName, int Error)
{
    const QString name = u'"' + FileName + u'"';
    switch (Error) {
    case EINVAL:
        return Tr("The settings file %1 is not a regular file.").arg(name);
    case EFBIG:
        return Tr("The settings file %1 is larger than %2 MB.").arg(name).arg(SettingsFiles::MaxSize >> 20);
    default:
        return Tr("The settings file %1 cannot be read: %2")
            .arg(name, QString::fromLocal8Bit(std::strerror(Error)));
    }
}

// Pure 7-bit data reads the same as the code page and as UTF-8, so such a file is taken as Ansi
// without trying UTF-8.
bool isPlainAscii(const QByteArray& data)
{
    for (char c : data)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QString decodeWith(QStringConverter::Encoding encoding, const QByteArray& data, bool* failed = nullptr)
{
    // A fresh decoder per call means hasError reflects only this data.
    QStringDecoder decoder(encoding);
    const QString text = decoder(data);
    if (failed)
        *failed = decoder.hasError();
    return text;
}

// Writes a byte-order mark and then each UTF-16 code unit in the requested byte order. Surrogate
// pairs pass through as two units.
QByteArray utf16Bytes(const QString& text, bool bigEndian)
{
    QByteArray out;
    out.resize(2 + text.size() * 2);
    char* p = out.data();
    if (bigEndian) {
        p[0] = char(0xFE);
        p[1] = char(0xFF);
    } else {
        p[0] = char(0xFF);
        p[1] = char(0xFE);
    }
    p += 2;
    for (QChar c : text) {
        if (bigEndian)
            qToBigEndian<quint16>(c.unicode(), p);
        else
            qToLittleEndian<quint16>(c.unicode(), p);
        p += 2;
    }
    return out;
}

} // namespace

// ---- TMemIniFile ----------------------------------------------------------

TMemIniFile::TMemIniFile(const QString& FileName)
    : FFileName(FileName)
{
    // Loading in the constructor means the encoding and FLoadError are set before any caller reads
    // or writes.
    Load();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Load()
{
    // An empty name gives an empty, unread file; writing it later is refused in WriteBytes.
    if (FFileName.isEmpty())
        return;
    QByteArray data;
    if (const int e = SettingsFiles::Read(FFileName, data)) {
        // Missing, also when a folder on the way is a file: empty.
        if (e == ENOENT || e == ENOTDIR)
            return;
        FLoadError = loadErrorText(FFileName, e);
        // Never written over in this run, not even by a caller that drops
        // what was read or by one that reads the name again later.
        SettingsFiles::NoteRefused(FFileName, e);
        return;
    }
    QString text;
    // A byte-order mark decides first and is stripped before decoding. The encoding is remembered
    // so FileContent writes back in the same form.
    if (data.startsWith("\xFF\xFE")) {
        FEncoding = TIniEncoding::Utf16LE;
        text = decodeWith(QStringConverter::Utf16LE, data.mid(2));
    } else if (data.startsWith("\xFE\xFF")) {
        FEncoding = TIniEncoding::Utf16BE;
        text = decodeWith(QStringConverter::Utf16BE, data.mid(2));
    } else if (data.startsWith("\xEF\xBB\xBF")) {
        FEncoding = TIniEncoding::Utf8Bom;
        text = decodeWith(QStringConverter::Utf8, data.mid(3));
    } else if (isPlainAscii(data)) {
        FEncoding = TIniEncoding::Ansi;
        text = QString::fromLatin1(data);
    } else {
        bool failed = false;
        text = decodeWith(QStringConverter::Utf8, data, &failed);
        FEncoding = TIniEncoding::Utf8;
        // Bytes that are not valid UTF-8 are reread through AnsiToString, and the file will later
        // be saved as Ansi.
        if (failed) {
            FEncoding = TIniEncoding::Ansi;
            text = AnsiToString(data);
        }
    }
    Parse(text);
}

void TMemIniFile::Parse(const QString& Text)
{
    TIniSection* current = nullptr;
    int start = 0;
    const int n = Text.size();
    // The loop uses <= n so the text after the last line break is also taken as a line; an empty
    // text yields one empty line, which is skipped.
    while (start <= n) {
        int end = start;
        while (end < n && Text[end] != u'\r' && Text[end] != u'\n')
            ++end;
        const QString line = trimBlanks(Text.mid(start, end - start));
        // CR LF counts as one break, and a lone CR or LF also ends a line, so "a\r\rb" holds an
        // empty line between a and b.
        if (end < n && Text[end] == u'\r' && end + 1 < n && Text[end + 1] == u'\n')
            ++end;
        start = end + 1;
        // Blank lines and ';' comments are dropped, so they are not written back.
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = trimBlanks(line.mid(1, line.size() - 2));
            // A repeated header reopens the existing section (case-insensitively), so its lines
            // are appended to the first one.
            current = &AddSection(name);
            continue;
        }
        // Lines before the first header belong to no section and are discarded.
        if (current == nullptr)
            continue;
        TIniLine entry;
        const int eq = line.indexOf(u'=');
        // A line without '=' is kept verbatim as a raw line: it is written back but never found by
        // key.
        if (eq < 0) {
            entry.Key = line;
            entry.Raw = true;
        } else {
            // Only the first '=' splits the line, so "a=b=c" gives key a and value b=c.
            entry.Key = trimBlanks(line.left(eq));
            entry.Value = trimBlanks(line.mid(eq + 1));
        }
        current->Append(entry);
    }
}

TMemIniFile::TIniSection* TMemIniFile::FindSection(const QString& Section)
{
    const auto it = FSectionIndex.constFind(indexKey(Section));
    // Index values are positions in FSections and stay valid only because every removal rebuilds
    // the index.
    return it == FSectionIndex.cend() ? nullptr : &FSections[*it];
}

const TMemIniFile::TIniSection* TMemIniFile::FindSection(const QString& Section) const
{
    const auto it = FSectionIndex.constFind(indexKey(Section));
    return it == FSectionIndex.cend() ? nullptr : &FSections[*it];
}

TMemIniFile::TIniSection& TMemIniFile::AddSection(const QString& Section)
{
    if (TIniSection* s = FindSection(Section))
        return *s;
    // The index entry gets the position the new section is about to take. The name keeps the case
    // it was first given.
    FSectionIndex.insert(indexKey(Section), int(FSections.size()));
    FSections.append(TIniSection { Section, {}, {} });
    return FSections.last();
}

// Needed after a section is removed, because every later section moves down one place.
void TMemIniFile::RebuildSectionIndex()
{
    FSectionIndex.clear();
    for (int i = 0; i < FSections.size(); ++i)
        FSectionIndex.insert(indexKey(FSections[i].Name), i);
}

int TMemIniFile::TIniSection::Find(const QString& Ident) const
{
    const auto it = KeyIndex.constFind(indexKey(Ident));
    return it == KeyIndex.cend() ? -1 : *it;
}

void TMemIniFile::TIniSection::Append(const TIniLine& Line)
{
    // The first of equal keys is the one read, as it always was.
    if (!Line.Raw) {
        const QString k = indexKey(Line.Key);
        // Keeping the earliest position means a later duplicate never shadows the first.
        if (!KeyIndex.contains(k))
            KeyIndex.insert(k, int(Lines.size()));
    }
    Lines.append(Line);
}

void TMemIniFile::TIniSection::RebuildIndex()
{
    KeyIndex.clear();
    // Walking backwards makes the earliest of equal keys the last insert, which matches Append's
    // first-wins rule.
    for (int i = Lines.size() - 1; i >= 0; --i)
        if (!Lines[i].Raw)
            KeyIndex.insert(indexKey(Lines[i].Key), i);
}

QString TMemIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    if (const TIniSection* s = FindSection(Section))
        if (const int i = s->Find(Ident); i >= 0)
            return s->Lines[i].Value;
    return Default;
}

void TMemIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    TIniSection& s = AddSection(Section);
    // An existing key is rewritten in place, so its position and the order of the file stay the
    // same. The stored key takes the caller's spelling of case.
    if (const int i = s.Find(Ident); i >= 0) {
        TIniLine& l = s.Lines[i];
        s.KeyIndex.remove(indexKey(l.Key));
        l.Key = Ident;
        l.Value = Value;
        s.KeyIndex.insert(indexKey(Ident), i);
        return;
    }
    s.Append(TIniLine { Ident, Value, false });
}

int TMemIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const
{
    QString s = ReadString(Section, Ident, QString());
    // A C-style "0x1F" is rewritten with a '$' prefix before parsing. A value outside int range,
    // such as 3000000000, gives Default even though it parses as int64.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        s = u'$' + s.mid(2);
    std::int64_t v = 0;
    if (!TryStrToInt64(s, v) || v < INT_MIN || v > INT_MAX)
        return Default;
    return static_cast<int>(v);
}

void TMemIniFile::WriteInteger(const QString& Section, const QString& Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TMemIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    // Any nonzero integer reads as true, for example "2" or "-1"; the default passes through as 1
    // or 0.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::SectionExists(const QString& Section) const
{
    const TIniSection* s = FindSection(Section);
    // A section that exists but holds no lines counts as absent.
    return s != nullptr && !s->Lines.isEmpty();
}

bool TMemIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    const TIniSection* s = FindSection(Section);
    return s != nullptr && s->Find(Ident) >= 0;
}

void TMemIniFile::EraseSection(const QString& Section)
{
    const auto it = FSectionIndex.constFind(indexKey(Section));
    if (it == FSectionIndex.cend())
        return;
    // Removal shifts the positions of later sections, so the whole index is rebuilt.
    FSections.removeAt(*it);
    RebuildSectionIndex();
}

void TMemIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    if (TIniSection* s = FindSection(Section))
        if (const int i = s->Find(Ident); i >= 0) {
            // Only the first of equal keys is removed; after the rebuild, a later duplicate
            // becomes the one that is found.
            s->Lines.removeAt(i);
            s->RebuildIndex();
        }
}

// Duplicate keys appear once per line, and raw lines are left out.
QStringList TMemIniFile::ReadSection(const QString& Section) const
{
    QStringList keys;
    if (const TIniSection* s = FindSection(Section))
        for (const TIniLine& l : s->Lines)
            if (!l.Raw)
                keys << l.Key;
    return keys;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const TIniSection& s : FSections)
        names << s.Name;
    return names;
}

int TMemIniFile::EntryCount() const
{
    // Each section counts once for its header plus once per line, and the total is clamped to
    // INT_MAX.
    qsizetype n = FSections.size();
    for (const TIniSection& s : FSections)
        n += s.Lines.size();
    return int(std::min<qsizetype>(n, INT_MAX));
}

QStringList TMemIniFile::ReadSectionValues(const QString& Section) const
{
    QStringList lines;
    if (const TIniSection* s = FindSection(Section))
        for (const TIniLine& l : s->Lines)
            lines << (l.Raw ? l.Key : l.Key + u'=' + l.Value);
    return lines;
}

void TMemIniFile::WriteSectionValues(const QString& Section, const QStringList& Lines)
{
    TIniSection& s = AddSection(Section);
    // Replaces the section's lines wholesale; a section that did not exist is appended at the end.
    // Nothing is trimmed here, so blanks at the edges of a key make RefuseUnkeptEntries refuse the
    // save.
    s.Lines.clear();
    s.KeyIndex.clear();
    // The lines were split at their first "=" and trimmed when read: split
    // again, they are the same key and value.
    for (const QString& line : Lines) {
        const int eq = line.indexOf(u'=');
        s.Append(eq < 0 ? TIniLine { line, QString(), true }
                        : TIniLine { line.left(eq), line.mid(eq + 1), false });
    }
}

void TMemIniFile::Clear()
{
    // All sections go, [Unicode] included. The load error is kept, so a file that failed to read
    // still cannot be written.
    FSections.clear();
    FSectionIndex.clear();
}

void TMemIniFile::ClearSection(const QString& Section)
{
    // Unlike EraseSection, the emptied section keeps its place and header, though SectionExists
    // then reports false.
    if (TIniSection* s = FindSection(Section)) {
        s->Lines.clear();
        s->KeyIndex.clear();
    }
}

void TMemIniFile::RefuseUnkeptEntries(const QString& Target) const
{
    // A line break inside a name, key or value would split the entry into separate lines on the
    // next read.
    const auto broken = [](const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); };
    // Reading trims blanks and controls at both ends (trimBlanks). Values
    // the programs write may begin with a blank by design (the version
    // " - Vers. 3.10"), and nothing needs that back; at the end it would cut
    // a name ("Backup ").
    const auto trimmed = [](const QString& s) { return trimBlanks(s).size() != s.size(); };
    const auto cutAtEnd = [](const QString& s) { return !s.isEmpty() && s.back().unicode() <= 32; };
    // Each refusal throws, so only the first unkept entry is reported. The entry is passed as the
    // %s argument, so a '%' inside it is not read as a specifier.
    const auto refuse = [&](const QString& Entry, const QString& Why) {
        throw EWriteError(
            rsWriteError() + u'"' + Target + QStringLiteral("\": ") + TryFormat(Why, { Entry }));
    };
    for (const TIniSection& s : FSections) {
        if (broken(s.Name))
            refuse(u'[' + s.Name + u']', Tr("%s holds a line break, which a settings file cannot keep"));
        for (const TIniLine& l : s.Lines)
            if (broken(l.Key) || broken(l.Value))
                refuse(u'[' + s.Name + QStringLiteral("] ") + l.Key,
                    Tr("%s holds a line break, which a settings file cannot keep"));
        const QString blankWhy = Tr("%s begins or ends with a blank or a control character, which a settings "
                                    "file cannot keep");
        if (trimmed(s.Name))
            refuse(EscapedText(u'[' + s.Name + u']', false), blankWhy);
        // A value is named for what to mend, unless the file keeps secrets.
        for (const TIniLine& l : s.Lines)
            if (trimmed(l.Key) || cutAtEnd(l.Value))
                refuse(EscapedText(u'[' + s.Name + QStringLiteral("] ") + l.Key
                               + (FPrivate || !cutAtEnd(l.Value) ? QString()
                                                                 : QStringLiteral(" = \"") + l.Value + u'"'),
                           false),
                    blankWhy);
    }
}

QByteArray TMemIniFile::FileContent() const
{
    // The check runs before any bytes are produced, so a refused entry leaves the file on disk
    // untouched.
    RefuseUnkeptEntries(FFileName);
    QString text;
    for (const TIniSection& s : FSections) {
        // Every section, even an empty one, is written with its header, CRLF line ends and a blank
        // line after it.
        text += u'[' + s.Name + QStringLiteral("]\r\n");
        for (const TIniLine& l : s.Lines)
            text += (l.Raw ? l.Key : l.Key + u'=' + l.Value) + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    switch (FEncoding) {
    case TIniEncoding::Utf16LE:
        return utf16Bytes(text, false);
    case TIniEncoding::Utf16BE:
        return utf16Bytes(text, true);
    case TIniEncoding::Utf8Bom:
    case TIniEncoding::Utf8: {
        // A byte of a name that is not UTF-8 (see FileNames.h) would become
        // '?': UTF-16 keeps it, as it keeps what the code page cannot hold.
        const QByteArray utf8 = text.toUtf8();
        // The fallback writes a byte-order mark, so Load will read the file as UTF-16LE next time
        // and keep that encoding.
        if (QString::fromUtf8(utf8) != text)
            return utf16Bytes(text, false);
        return FEncoding == TIniEncoding::Utf8Bom ? QByteArray("\xEF\xBB\xBF") + utf8 : utf8;
    }
    case TIniEncoding::Ansi:
        break;
    }
    // Ansi also falls back to UTF-16LE when the code page cannot hold every character.
    bool lossless = true;
    const QByteArray ansi = StringToAnsi(text, &lossless);
    return lossless ? ansi : utf16Bytes(text, false);
}

void TMemIniFile::WriteBytes(const QByteArray& Data)
{
    // A crash or a full disk leaves either the old or the new file, never a
    // part of one. A link at the name is refused: in a folder that others
    // may write to it could send the data anywhere.
    struct stat st { };
    // lstat does not follow the link, so a link at the name is seen even when its target is
    // missing.
    const bool link = !FFileName.isEmpty() && ::lstat(EncodeFileName(FFileName).constData(), &st) == 0
        && S_ISLNK(st.st_mode);
    if (FFileName.isEmpty())
        throw EWriteError(rsWriteError() + QStringLiteral("\"\""));
    // A link is reported as such even when the file was also refused.
    if (!link && (LoadFailed() || SettingsFiles::RefusedError(FFileName) != 0))
        throw EWriteError(RefusedWriteText(FFileName));
    const unsigned flags
        = SafeFile::sfUpdate | SafeFile::sfNoLinks | (FPrivate ? unsigned(SafeFile::sfPrivate) : 0u);
    const int err = link ? ELOOP : SafeFile::WriteFileSafely(FFileName, Data, FPrivate ? 0600 : 0666, flags);
    // An ELOOP from the write is reported in the same link wording as a link found by lstat.
    if (err == ELOOP)
        throw EWriteError(rsWriteError() + u'"' + FFileName + QStringLiteral("\": ")
            + Tr("a symbolic link stands at its name"));
    if (err != 0)
        throw EWriteError(WriteErrorText(FFileName, err));
}

void TMemIniFile::UpdateFile()
{
    WriteBytes(FileContent());
}

// ---- TUnicodeIniFile ------------------------------------------------------

TUnicodeIniFile::TUnicodeIniFile(const QString& FileName, TAccess Access, bool ClearEntries)
    : TMemIniFile(FileName)
    , FReadOnly(Access == ForRead)
    , FUncaught(std::uncaught_exceptions())
{
    // A read-only file is neither cleared nor marked. A writable one is always saved as UTF-16LE,
    // whatever encoding was read, and gets the marker when it lacks one or when its entries were
    // cleared.
    if (FReadOnly)
        return;
    // A file that could not be read stays refused: dropping its entries
    // does not make writing over it right.
    if (ClearEntries)
        Clear();
    SetEncoding(TIniEncoding::Utf16LE);
    if (ClearEntries || !SectionExists(unicodeSection) || !ValueExists(unicodeSection, encodingKey))
        WriteString(unicodeSection, encodingKey, QStringLiteral("UTF-16LE"));
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForRead(const QString& FileName)
{
    return std::make_unique<TUnicodeIniFile>(FileName, ForRead);
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForWrite(const QString& FileName, bool ClearEntries)
{
    return std::make_unique<TUnicodeIniFile>(FileName, ForWrite, ClearEntries);
}

TUnicodeIniFile::~TUnicodeIniFile()
{
    // Saving is skipped while more exceptions are in flight than at construction, so a scope left
    // by an exception does not write half-made settings; FUncaught was counted in the constructor
    // for this.
    if (FReadOnly || std::uncaught_exceptions() > FUncaught)
        return;
    try {
        TMemIniFile::UpdateFile();
    } catch (...) {
        // Reported by UpdateFile to callers that asked; see the header.
    }
}

void TUnicodeIniFile::UpdateFile()
{
    // For a read-only file this does nothing and reports nothing.
    if (!FReadOnly)
        TMemIniFile::UpdateFile();
}

void TUnicodeIniFile::WriteProgramInfo(const QString& Ident, const QString& Value)
{
    WriteString(unicodeSection, Ident, Value);
}

std::int64_t TUnicodeIniFile::ReadInt64(
    const QString& Section, const QString& Ident, std::int64_t Default) const
{
    QString s = ReadString(Section, Ident, QString());
    // Same '0x' handling as ReadInteger, with the full int64 range accepted.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        s = u'$' + s.mid(2);
    std::int64_t v = 0;
    return TryStrToInt64(s, v) ? v : Default;
}

void TUnicodeIniFile::WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TUnicodeIniFile::EraseSectionValues(const QString& Section)
{
    // The section keeps its header and place; only its lines go.
    ClearSection(Section);
}

// ---- Free functions -------------------------------------------------------

QString RefusedWriteText(const QString& FileName)
{
    return rsWriteError() + u'"' + FileName + QStringLiteral("\": ")
        + Tr("the file could not be read, so it is left as it is");
}

QString WriteErrorText(const QString& FileName, int Error)
{
    return rsWriteError() + u'"' + FileName + QStringLiteral("\": ") + SystemErrorMessage(Error);
}

bool ReadIniBool(const QString& FileName, const QString& Section, const QString& Ident, bool Default)
{
    // Loads the whole file into a temporary for one value; nothing is written back.
    return TMemIniFile(FileName).ReadBool(Section, Ident, Default);
}

QList<int> HeldIndexes(int Count, const QStringList& Names, const QString& Prefix)
{
    QList<int> held;
    for (const QString& n : Names) {
        // A name must be the prefix (in any case) followed by at least one digit and nothing else:
        // with prefix "Item", "item12" gives 12, while "Item" and "Item1a" are skipped.
        if (n.size() <= Prefix.size() || !n.startsWith(Prefix, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(n).mid(Prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        // toInt fails on digit runs beyond int range, and those names are skipped, as are values
        // at or above Count.
        const int i = digits.toInt(&ok);
        if (ok && i < Count)
            held << i;
    }
    // Sorting and deduplicating means "Item01" and "Item1" give a single 1.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

int SectionsHeld(const TMemIniFile& Ini, int Count, const std::function<QString(int)>& Section)
{
    // Names are case-folded to match the file's case-insensitive lookup.
    QSet<QString> names;
    for (const QString& s : Ini.ReadSections())
        names.insert(s.toCaseFolded());
    int n = 0;
    // Counts only the unbroken run from index 0: with sections 0, 1 and 3 present, it returns 2.
    while (n < Count && names.contains(Section(n).toCaseFolded()))
        ++n;
    return n;
}
