/*
 * Reads an INI file into a list of lines, each keeping its raw bytes with its line end, and writes
 * edits by replacing or inserting whole lines, so Content rebuilds untouched lines exactly. Load
 * comes first: it resets all state and fixes the BOM, the encoding and the line end that encode
 * and WriteString reuse. Lookups search the parsed Section, Key and Value of each line, and Save
 * writes Content through SafeFile.
 */
#include "TbIniFile.h"

#include "SafeFile.h"
#include "SafeRead.h"
#include "StringUtils.h"

#include <QStringDecoder>

#include <cerrno>

bool TTbIniFile::Load(const QString& FileName)
{
    // Every field is reset, so a second Load on the same object starts clean.
    FFileName = FileName;
    FLines.clear();
    FBom.clear();
    FEol = "\n";
    FError = 0;
    FExists = false;
    FUtf8 = true;
    FModified = false;
    QByteArray data;
    const int e = ReadRegularFile(FileName, MaxFileSize, data);
    if (e == ENOENT)
        return true;
    if (e != 0) {
        FError = e;
        return false;
    }
    FExists = true;
    // The BOM is kept apart so the first line's Raw holds no BOM bytes; Content puts it back in
    // front.
    if (data.startsWith("\xEF\xBB\xBF")) {
        FBom = data.left(3);
        data.remove(0, 3);
    }
    // The decoded text is thrown away: the decoder only tests whether the whole file is valid
    // UTF-8, and its answer picks the codec for parse and encode.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString probe = decoder(data);
    FUtf8 = !decoder.hasError();
    (void)probe;
    // Only the first line decides: "a\r\nb\n" gives "\r\n". lf > 0 skips an empty first line,
    // whose '\n' at index 0 has no byte before it.
    const int lf = data.indexOf('\n');
    if (lf > 0 && data.at(lf - 1) == '\r')
        FEol = "\r\n";
    parse(data);
    return true;
}

void TTbIniFile::parse(const QByteArray& Data)
{
    qsizetype pos = 0;
    QString section;
    while (pos < Data.size()) {
        qsizetype end = Data.indexOf('\n', pos);
        // A last line without '\n' runs to the end of the data: "[A]\r\nk=v" gives the lines
        // "[A]\r\n" and "k=v".
        end = end < 0 ? Data.size() : end + 1;
        TLine line;
        line.Raw = Data.mid(pos, end - pos);
        pos = end;
        QByteArray body = line.Raw;
        while (body.endsWith('\n') || body.endsWith('\r'))
            body.chop(1);
        const QString text = (FUtf8 ? QString::fromUtf8(body) : AnsiToString(body)).trimmed();
        // "[ Main ]" gives the section "Main"; key lines up to the next header get it, and key
        // lines before any header get an empty section.
        if (text.startsWith(u'[') && text.endsWith(u']')) {
            section = text.mid(1, text.size() - 2).trimmed();
            line.IsSection = true;
            line.Section = section;
        } else if (!text.isEmpty() && !text.startsWith(u';') && !text.startsWith(u'#')) {
            const qsizetype eq = text.indexOf(u'=');
            // eq > 0 needs text before '=', so "=x" stays a raw-only line; "k=a=b" splits at the
            // first '=' into key k and value "a=b".
            if (eq > 0) {
                line.IsKey = true;
                line.Section = section;
                line.Key = text.left(eq).trimmed();
                line.Value = text.mid(eq + 1).trimmed();
            }
        }
        FLines.append(line);
    }
}

QStringList TTbIniFile::Sections() const
{
    QStringList names;
    for (const TLine& l : FLines)
        if (l.IsSection && !names.contains(l.Section, Qt::CaseInsensitive))
            names << l.Section;
    return names;
}

int TTbIniFile::findSection(const QString& Section) const
{
    for (int i = 0; i < FLines.size(); ++i)
        if (FLines[i].IsSection && FLines[i].Section.compare(Section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TTbIniFile::findKey(const QString& Section, const QString& Key) const
{
    // The first match in the whole file wins, even when a section's name appears in two headers.
    for (int i = 0; i < FLines.size(); ++i) {
        const TLine& l = FLines[i];
        if (l.IsKey && l.Section.compare(Section, Qt::CaseInsensitive) == 0
            && l.Key.compare(Key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TTbIniFile::SectionExists(const QString& Section) const
{
    return findSection(Section) >= 0;
}

bool TTbIniFile::ValueExists(const QString& Section, const QString& Key) const
{
    return findKey(Section, Key) >= 0;
}

QString TTbIniFile::ReadString(const QString& Section, const QString& Key, const QString& Default) const
{
    const int i = findKey(Section, Key);
    return i < 0 ? Default : FLines[i].Value;
}

QByteArray TTbIniFile::encode(const QString& Text) const
{
    return FUtf8 ? Text.toUtf8() : StringToAnsi(Text);
}

void TTbIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value)
{
    TLine line;
    line.IsKey = true;
    line.Key = Key;
    line.Value = Value;
    const int i = findKey(Section, Key);
    if (i >= 0) {
        // Returning here leaves FModified false, so an unchanged value never causes a save.
        if (FLines[i].Value == Value)
            return;
        line.Section = FLines[i].Section;
        line.Key = FLines[i].Key;
        // The line keeps its own line end; a last line that had none gets FEol.
        QByteArray eol = FLines[i].Raw.endsWith("\r\n") ? "\r\n" : FLines[i].Raw.endsWith('\n') ? "\n" : "";
        if (eol.isEmpty())
            eol = FEol;
        // The file's own spelling of the key is kept, but spaces around '=' are not: "Name = 0"
        // becomes "Name=1".
        line.Raw = encode(line.Key + u'=' + Value) + eol;
        FLines[i] = line;
        FModified = true;
        return;
    }
    int s = findSection(Section);
    if (s < 0) {
        // A file without its last line end gets one before the new section.
        if (!FLines.isEmpty() && !FLines.last().Raw.endsWith('\n'))
            FLines.last().Raw += FEol;
        // A new section follows a non-blank line only after one blank line; Raw.trimmed() treats
        // "\r\n" as blank.
        if (!FLines.isEmpty() && !FLines.last().Raw.trimmed().isEmpty()) {
            TLine blank;
            blank.Raw = FEol;
            FLines.append(blank);
        }
        TLine header;
        header.IsSection = true;
        header.Section = Section;
        header.Raw = encode(u'[' + Section + u']') + FEol;
        FLines.append(header);
        s = FLines.size() - 1;
    }
    // Behind the section's last key or other content, before the blank
    // lines that part it from the next section.
    int at = s + 1;
    // For a header at 0, a key at 1, a blank at 2 and the next header at 3, at becomes 2, so the
    // key goes before the blank line.
    for (int j = s + 1; j < FLines.size() && !FLines[j].IsSection; ++j)
        if (!FLines[j].Raw.trimmed().isEmpty())
            at = j + 1;
    if (at > 0 && !FLines[at - 1].Raw.endsWith('\n'))
        FLines[at - 1].Raw += FEol;
    line.Section = FLines[s].Section;
    line.Raw = encode(Key + u'=' + Value) + FEol;
    FLines.insert(at, line);
    FModified = true;
}

QByteArray TTbIniFile::Content() const
{
    QByteArray data = FBom;
    for (const TLine& l : FLines)
        data += l.Raw;
    return data;
}

int TTbIniFile::Save()
{
    if (FFileName.isEmpty())
        return EINVAL;
    const int e = SafeFile::WriteFileSafely(FFileName, Content(), 0666, SafeFile::sfUpdate);
    // A failed write leaves FModified set, so the edits stay marked as unsaved.
    if (e == 0)
        FModified = false;
    return e;
}
