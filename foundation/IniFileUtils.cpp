#include "IniFileUtils.h"

#include "LangUtils.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "UnitConsts.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace {

const QString unicodeSection = QStringLiteral("Unicode");
const QString encodingKey = QStringLiteral("Encoding");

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

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isPlainAscii(const QByteArray& data)
{
    for (char c : data)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QString decodeWith(QStringConverter::Encoding encoding, const QByteArray& data, bool* failed = nullptr)
{
    QStringDecoder decoder(encoding);
    const QString text = decoder(data);
    if (failed)
        *failed = decoder.hasError();
    return text;
}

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
    Load();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Load()
{
    if (FFileName.isEmpty())
        return;
    QFile file(FFileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        FLoadError = file.errorString();
        return;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        FLoadError = file.errorString();
        return;
    }
    QString text;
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
    while (start <= n) {
        int end = start;
        while (end < n && Text[end] != u'\r' && Text[end] != u'\n')
            ++end;
        const QString line = trimBlanks(Text.mid(start, end - start));
        if (end < n && Text[end] == u'\r' && end + 1 < n && Text[end + 1] == u'\n')
            ++end;
        start = end + 1;
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = trimBlanks(line.mid(1, line.size() - 2));
            current = &AddSection(name);
            continue;
        }
        if (current == nullptr)
            continue;
        TIniLine entry;
        const int eq = line.indexOf(u'=');
        if (eq < 0) {
            entry.Key = line;
            entry.Raw = true;
        } else {
            entry.Key = trimBlanks(line.left(eq));
            entry.Value = trimBlanks(line.mid(eq + 1));
        }
        current->Lines.append(entry);
    }
}

TMemIniFile::TIniSection* TMemIniFile::FindSection(const QString& Section)
{
    for (TIniSection& s : FSections)
        if (sameName(s.Name, Section))
            return &s;
    return nullptr;
}

const TMemIniFile::TIniSection* TMemIniFile::FindSection(const QString& Section) const
{
    for (const TIniSection& s : FSections)
        if (sameName(s.Name, Section))
            return &s;
    return nullptr;
}

TMemIniFile::TIniSection& TMemIniFile::AddSection(const QString& Section)
{
    if (TIniSection* s = FindSection(Section))
        return *s;
    FSections.append(TIniSection { Section, {} });
    return FSections.last();
}

QString TMemIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    if (const TIniSection* s = FindSection(Section))
        for (const TIniLine& l : s->Lines)
            if (!l.Raw && sameName(l.Key, Ident))
                return l.Value;
    return Default;
}

void TMemIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    TIniSection& s = AddSection(Section);
    for (TIniLine& l : s.Lines)
        if (!l.Raw && sameName(l.Key, Ident)) {
            l.Key = Ident;
            l.Value = Value;
            return;
        }
    s.Lines.append(TIniLine { Ident, Value, false });
}

int TMemIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const
{
    QString s = ReadString(Section, Ident, QString());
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
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::SectionExists(const QString& Section) const
{
    const TIniSection* s = FindSection(Section);
    return s != nullptr && !s->Lines.isEmpty();
}

bool TMemIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    if (const TIniSection* s = FindSection(Section))
        for (const TIniLine& l : s->Lines)
            if (!l.Raw && sameName(l.Key, Ident))
                return true;
    return false;
}

void TMemIniFile::EraseSection(const QString& Section)
{
    for (int i = 0; i < FSections.size(); ++i)
        if (sameName(FSections[i].Name, Section)) {
            FSections.removeAt(i);
            return;
        }
}

void TMemIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    if (TIniSection* s = FindSection(Section))
        for (int i = 0; i < s->Lines.size(); ++i)
            if (!s->Lines[i].Raw && sameName(s->Lines[i].Key, Ident)) {
                s->Lines.removeAt(i);
                return;
            }
}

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

QStringList TMemIniFile::ReadSectionValues(const QString& Section) const
{
    QStringList lines;
    if (const TIniSection* s = FindSection(Section))
        for (const TIniLine& l : s->Lines)
            lines << (l.Raw ? l.Key : l.Key + u'=' + l.Value);
    return lines;
}

void TMemIniFile::Clear()
{
    FSections.clear();
}

void TMemIniFile::ClearSection(const QString& Section)
{
    if (TIniSection* s = FindSection(Section))
        s->Lines.clear();
}

QByteArray TMemIniFile::FileContent() const
{
    QString text;
    for (const TIniSection& s : FSections) {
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
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TIniEncoding::Utf8:
        return text.toUtf8();
    case TIniEncoding::Ansi:
        break;
    }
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
    const bool link = !FFileName.isEmpty() && ::lstat(QFile::encodeName(FFileName).constData(), &st) == 0
        && S_ISLNK(st.st_mode);
    if (!link && (LoadFailed() || FFileName.isEmpty()))
        throw EWriteError(rsWriteError() + u'"' + FFileName + u'"');
    const unsigned flags
        = SafeFile::sfUpdate | SafeFile::sfNoLinks | (FPrivate ? unsigned(SafeFile::sfPrivate) : 0u);
    const int err = link ? ELOOP : SafeFile::WriteFileSafely(FFileName, Data, FPrivate ? 0600 : 0666, flags);
    if (err == ELOOP)
        throw EWriteError(rsWriteError() + u'"' + FFileName + QStringLiteral("\": ")
            + Tr("a symbolic link stands at its name"));
    if (err != 0)
        throw EWriteError(rsWriteError() + u'"' + FFileName + u'"');
}

void TMemIniFile::UpdateFile()
{
    WriteBytes(FileContent());
}

void TMemIniFile::ForgetLoadError()
{
    FLoadError.clear();
}

// ---- TUnicodeIniFile ------------------------------------------------------

TUnicodeIniFile::TUnicodeIniFile(const QString& FileName, TAccess Access, bool ClearEntries)
    : TMemIniFile(FileName)
    , FReadOnly(Access == ForRead)
{
    if (FReadOnly)
        return;
    if (ClearEntries) {
        Clear();
        ForgetLoadError();
    }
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
    if (FReadOnly)
        return;
    try {
        TMemIniFile::UpdateFile();
    } catch (...) {
        // Reported by UpdateFile to callers that asked; see the header.
    }
}

void TUnicodeIniFile::UpdateFile()
{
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
    ClearSection(Section);
}

// ---- Free functions -------------------------------------------------------

bool ReadIniBool(const QString& FileName, const QString& Section, const QString& Ident, bool Default)
{
    return TMemIniFile(FileName).ReadBool(Section, Ident, Default);
}
