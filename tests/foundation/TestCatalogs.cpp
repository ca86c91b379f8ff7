/*
 * Reads gettext .po catalogs with a small line parser and compares each translation with its
 * original. A translation must keep the same format specifiers, leading and trailing blanks, line
 * breaks and accelerator marks, and translationFault reports the first of these that differs. The
 * tests check that rule and the parser on made-up input, then run both over every catalog in the
 * source tree's locale folder. The last test switches the restore program to German and checks
 * lookups through its own text domain and the added ones.
 */
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The catalogs as they lie in the source tree; the build compiles them.
#ifndef LV_LOCALE_SOURCE_DIR
#error "LV_LOCALE_SOURCE_DIR must name the source tree's locale folder"
#endif

namespace {

// Line is the 1-based line of the msgid. Fuzzy is taken from a "#," comment before it. MsgStr
// holds one text per plural index, in index order.
struct PoEntry {
    int Line = 0;
    bool Fuzzy = false;
    QString MsgId;
    QString MsgIdPlural;
    QStringList MsgStr; // msgstr, or msgstr[0], msgstr[1], ...
};

// The text of one quoted .po string ("..." with C escapes); false when the
// line is not one.
bool unquote(const QString& Quoted, QString& Text)
{
    // Blanks around the quotes are allowed, and both quotes must be present; a lone quote
    // character (size 1) fails.
    const QString q = Quoted.trimmed();
    if (q.size() < 2 || !q.startsWith(u'"') || !q.endsWith(u'"'))
        return false;
    for (int i = 1; i < q.size() - 1; ++i) {
        QChar c = q[i];
        // An unescaped quote inside ends the string early, so a text such as "a"b" is rejected.
        if (c == u'"')
            return false;
        if (c == u'\\') {
            // A backslash just before the closing quote would escape that quote, so the string has
            // no end and is rejected.
            if (++i >= q.size() - 1)
                return false;
            switch (q[i].unicode()) {
            case 'n':
                c = u'\n';
                break;
            case 'r':
                c = u'\r';
                break;
            case 't':
                c = u'\t';
                break;
            case '"':
            case '\\':
                c = q[i];
                break;
            default:
                return false;
            }
        }
        Text += c;
    }
    return true;
}

// The entries of a catalog without its header and obsolete entries; Error
// names the first line that could not be read.
QList<PoEntry> readPo(const QString& Path, QString& Error)
{
    QList<PoEntry> entries;
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly)) {
        Error = Path + QStringLiteral(": cannot open");
        return entries;
    }
    // Splitting on LF leaves any CR at line ends; the trimmed() call below removes it.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    PoEntry cur;
    // field is the string that continuation lines extend. It is null until a keyword opens one, so
    // a quoted line at the start of an entry is an error.
    QString* field = nullptr;
    bool fuzzy = false;
    bool haveStr = false;
    QString context;
    // An entry is kept only with at least one msgstr and a non-empty msgid, so the header (msgid
    // "") never appears in the result.
    const auto finish = [&] {
        if (haveStr && !cur.MsgId.isEmpty())
            entries << cur;
        cur = PoEntry();
        field = nullptr;
        haveStr = false;
    };
    // Captures the keyword, the plural index of msgstr[n] if given, and the quoted rest of the
    // line.
    static const QRegularExpression keyword(
        QStringLiteral(R"(^(msgctxt|msgid|msgid_plural|msgstr(?:\[(\d+)\])?)\s+(".*)$)"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Builds "path:line: text" with a 1-based line, e.g. ":2: msgstr \"b\\q\"" in the reader
        // test.
        const auto fail = [&] { Error = Path + u':' + QString::number(i + 1) + QStringLiteral(": ") + line; };
        if (line.isEmpty()) {
            // A blank line closes the entry and clears the fuzzy flag, which otherwise lasts until
            // then.
            finish();
            fuzzy = false;
            continue;
        }
        // Obsolete entries, with their msgid and msgstr lines, are skipped and never reach keyword
        // parsing.
        if (line.startsWith(QLatin1String("#~")))
            continue;
        if (line.startsWith(u'#')) {
            if (line.startsWith(QLatin1String("#,")) && line.contains(QLatin1String("fuzzy")))
                fuzzy = true;
            continue;
        }
        if (line.startsWith(u'"')) {
            QString more;
            // Any read error returns an empty list, so a broken catalog yields no entries rather
            // than a partial set.
            if (field == nullptr || !unquote(line, more)) {
                fail();
                return {};
            }
            *field += more;
            continue;
        }
        const QRegularExpressionMatch m = keyword.match(line);
        QString text;
        if (!m.hasMatch() || !unquote(m.captured(3), text)) {
            fail();
            return {};
        }
        const QString kw = m.captured(1);
        // A msgctxt, or a msgid that follows a msgstr, starts a new entry even without a blank
        // line between them.
        if (kw == QLatin1String("msgctxt") || (kw == QLatin1String("msgid") && haveStr))
            finish();
        if (kw == QLatin1String("msgctxt")) {
            context = text; // read past, continuation lines included
            field = &context;
            continue;
        }
        if (kw == QLatin1String("msgid")) {
            cur.Line = i + 1;
            // The fuzzy flag is fixed when the msgid is read.
            cur.Fuzzy = fuzzy;
            cur.MsgId = text;
            field = &cur.MsgId;
        } else if (kw == QLatin1String("msgid_plural")) {
            cur.MsgIdPlural = text;
            field = &cur.MsgIdPlural;
        } else {
            // A bare msgstr counts as index 0, and each index must be the next one: msgstr[1]
            // before msgstr[0], or a second bare msgstr, is an error.
            const int index = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
            if (index != cur.MsgStr.size()) {
                fail();
                return {};
            }
            cur.MsgStr << text;
            // Set after the append, so continuation lines extend this plural form.
            field = &cur.MsgStr.last();
            haveStr = true;
        }
    }
    // Keeps the last entry when the file does not end with a blank line.
    finish();
    return entries;
}

// Every '%' of a text with what TryFormat reads after it, in order: "%s",
// "%0:s", "%.8x", "%%", or a stray "%" with the next character.
QStringList formatTokens(const QString& Text)
{
    // Matches "%%", or "%" with optional index, colon, "-", width and precision (digits or "*"),
    // then any one character including a line break. A "%" at the very end yields just "%". For
    // example, "10 % frei" gives the token "% ", which an original without "%" lacks.
    static const QRegularExpression spec(
        QStringLiteral(R"(%(?:%|(?:\d+|\*)?:?-?(?:\d+|\*)?(?:\.(?:\d+|\*)?)?[\s\S]?))"));
    QStringList tokens;
    for (const QRegularExpressionMatch& m : spec.globalMatch(Text))
        tokens << m.captured();
    return tokens;
}

QString leadingBlanks(const QString& s)
{
    // Returns the run of whitespace at the start, which is empty when the text begins with a
    // non-blank.
    int i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    return s.left(i);
}

QString trailingBlanks(const QString& s)
{
    // The trailing run of whitespace; for an all-blank text this is the whole text.
    int i = s.size();
    while (i > 0 && s[i - 1].isSpace())
        --i;
    return s.mid(i);
}

// Accelerator marks: '&' before a character, "&&" being a literal '&'.
int accelerators(const QString& s)
{
    // "Save && close" counts 0 and "Fi&nd" counts 1; a single '&' at the end also counts 1.
    int n = 0;
    for (int i = 0; i < s.size(); ++i)
        if (s[i] == u'&') {
            if (i + 1 < s.size() && s[i + 1] == u'&')
                ++i;
            else
                ++n;
        }
    return n;
}

// What a translation breaks compared with its original; '' when nothing.
// The format specifiers matter most: the texts go through TryFormat, also
// as parts of longer patterns, and a lost or added '%' turns the whole
// message into a format error.
QString translationFault(const QString& Id, const QString& Str)
{
    // The checks run in order and the first difference is returned. Tokens are compared as ordered
    // lists, so "%u of %s" against "%s von %u" differs.
    if (formatTokens(Id) != formatTokens(Str))
        return QStringLiteral("format specifiers [") + formatTokens(Id).join(u' ')
            + QStringLiteral("] became [") + formatTokens(Str).join(u' ') + u']';
    if (leadingBlanks(Id) != leadingBlanks(Str) || trailingBlanks(Id) != trailingBlanks(Str))
        return QStringLiteral("leading or trailing blanks differ");
    // LF and CR are counted separately: "Line\none" against "Zeile\r\neins" has one LF on each
    // side but a different CR count.
    if (Id.count(u'\n') != Str.count(u'\n') || Id.count(u'\r') != Str.count(u'\r'))
        return QStringLiteral("line breaks differ");
    if (accelerators(Id) != accelerators(Str))
        return QStringLiteral("accelerator marks differ");
    return QString();
}

// Sets the program name (and so the default text domain) while it lives.
class ProgramNameGuard {
public:
    // Keeps the old name and puts it back in the destructor, also when an ASSERT ends the test
    // early.
    explicit ProgramNameGuard(const QString& Name)
        : FOld(PrgName)
    {
        PrgName = Name;
    }
    ~ProgramNameGuard() { PrgName = FOld; }

private:
    QString FOld;
};

} // namespace

TEST(Catalogs, TranslationFaultsAreFound)
{
    struct Case {
        const char* id;
        const char* str;
        bool fault;
    } cases[] = {
        { "%u of %u files restored", "%u von %u Dateien wiederhergestellt", false },
        { "Unknown error code ($%.8x)", "Unbekannter Fehlercode ($%.8x)", false },
        { "%0:s and %1:s", "%0:s und %1:s", false },
        { "Delete \"%s\"", "\"%s\" löschen", false },
        { "Fi&nd what:", "Suchen &nach:", false },
        { "File\r\n\"%s\"\r\nnot found!", "Datei\r\n\"%s\"\r\nnicht gefunden!", false },
        { "Save && close", "Speichern && schließen", false },
        { "%s found", "gefunden", true },
        { "%u files", "%s Dateien", true },
        { "%u of %s", "%s von %u", true },
        { "%0:s", "%s", true },
        { "Low disk space", "Weniger als 10 % frei", true },
        { "Directory not found:", "Ordner nicht gefunden: 100%", true },
        { "100%% done", "100% fertig", true },
        { " to ", "nach ", true },
        { "Error writing to ", "Fehler beim Schreiben in", true },
        { "File\r\n\"%s\"\r\nnot found!", "Datei \"%s\" nicht gefunden!", true },
        { "Line\none", "Zeile\r\neins", true },
        { "&Yes", "Ja", true },
        { "Yes", "&Ja", true },
    };
    // Each case only checks whether some difference is reported, not which one.
    for (const Case& c : cases)
        EXPECT_EQ(!translationFault(QString::fromUtf8(c.id), QString::fromUtf8(c.str)).isEmpty(), c.fault)
            << c.id << " -> " << c.str;
}

TEST(Catalogs, ReaderReadsContinuedPluralAndBrokenEntries)
{
    QTemporaryDir dir;
    const QString po = dir.filePath(QStringLiteral("x.po"));
    // The file holds the header, a msgid continued over two lines, a fuzzy entry, a plural entry
    // and an obsolete entry. Only the middle three may come back.
    ASSERT_TRUE(WriteFileBytes(po,
        "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "#: a.cpp\n#, c-format\nmsgid \"\"\n\"Line %s\\r\\n\"\n\"two\"\nmsgstr \"Zeile %s\\r\\nzwei\"\n\n"
        "#, fuzzy\nmsgid \"Old\"\nmsgstr \"Alt\"\n\n"
        "msgid \"%u file\"\nmsgid_plural \"%u files\"\nmsgstr[0] \"%u Datei\"\nmsgstr[1] \"%u Dateien\"\n\n"
        "#~ msgid \"Gone\"\n#~ msgstr \"Weg\"\n"));
    QString error;
    const QList<PoEntry> entries = readPo(po, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].MsgId, QStringLiteral("Line %s\r\ntwo"));
    EXPECT_EQ(entries[0].MsgStr, QStringList { QStringLiteral("Zeile %s\r\nzwei") });
    // A "#," comment without "fuzzy", here c-format, leaves the flag unset.
    EXPECT_FALSE(entries[0].Fuzzy);
    EXPECT_TRUE(entries[1].Fuzzy);
    EXPECT_EQ(entries[2].MsgIdPlural, QStringLiteral("%u files"));
    EXPECT_EQ(entries[2].MsgStr.size(), 2);

    ASSERT_TRUE(WriteFileBytes(po, "msgid \"a\"\nmsgstr \"b\\q\"\n"));
    readPo(po, error);
    EXPECT_TRUE(error.endsWith(QStringLiteral(":2: msgstr \"b\\q\""))) << error.toStdString();
}

// Every translation of every catalog keeps what the code relies on, above
// all the format specifiers, so no translated text can make TryFormat fail.
TEST(Catalogs, TranslationsKeepFormatSpecifiers)
{
    // The catalogs as they lie in the source tree, not the compiled ones.
    const QString root = QStringLiteral(LV_LOCALE_SOURCE_DIR);
    QStringList catalogs;
    QDirIterator it(root, { QStringLiteral("*.po") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        catalogs << QDir(root).relativeFilePath(it.next());
    catalogs.sort();
    // These three must be found, so an empty or wrong folder cannot pass with nothing checked.
    for (const char* name :
        { "de/LC_MESSAGES/Units.po", "de/LC_MESSAGES/dialogs.po", "de/LC_MESSAGES/LvRestore.po" })
        EXPECT_TRUE(catalogs.contains(QString::fromLatin1(name))) << name;

    for (const QString& rel : catalogs) {
        QString error;
        const QList<PoEntry> entries = readPo(root + u'/' + rel, error);
        // Stops at the first catalog that cannot be read, since its entries would be empty anyway.
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_FALSE(entries.isEmpty()) << rel.toStdString();
        for (const PoEntry& e : entries)
            for (int i = 0; i < e.MsgStr.size(); ++i) {
                const QString& str = e.MsgStr[i];
                if (str.isEmpty())
                    continue; // untranslated: the original is used
                // msgstr[0] is compared with msgid; msgstr[1] and later forms are compared with
                // msgid_plural when there is one.
                const QString& id = i > 0 && !e.MsgIdPlural.isEmpty() ? e.MsgIdPlural : e.MsgId;
                const QString fault = translationFault(id, str);
                EXPECT_TRUE(fault.isEmpty())
                    << rel.toStdString() << ':' << e.Line << ": " << fault.toStdString()
                    << "\n  msgid:  " << id.toStdString() << "\n  msgstr: " << str.toStdString();
            }
    }
}

TEST(Catalogs, RestoreProgramSwitchesToGerman)
{
    // Fixes LC_ALL and LANGUAGE for the test, so that only UseLanguage chooses the catalog
    // language.
    const ScopedEnv all("LC_ALL", QStringLiteral("C.UTF-8"));
    const ScopedEnv language("LANGUAGE", QString());
    const ProgramNameGuard name(QStringLiteral("LvRestore"));
    // Adds these domains to the ones Tr searches after the program's own.
    AddTextDomain(QStringLiteral("Units"));
    AddTextDomain(QStringLiteral("dialogs"));

    UseLanguage(QStringLiteral("de"));
    // The program's own domain, then the shared units, then the dialog kit.
    EXPECT_EQ(Tr("Restore files from backup"), QStringLiteral("Dateien aus Sicherung wiederherstellen"));
    EXPECT_EQ(Tr("Decryption failed"), QStringLiteral("Entschlüsselung fehlgeschlagen"));
    EXPECT_EQ(Tr("Insert placeholder"), QStringLiteral("Platzhalter einfügen"));
    // DTr looks only in the named domain.
    EXPECT_EQ(DTr("dialogs", "&Yes"), QStringLiteral("&Ja"));
    // The German text keeps both %u, so TryFormat fills them instead of returning a format error.
    EXPECT_EQ(TryFormat(Tr("%u of %u files restored"), { 3u, 5u }),
        QStringLiteral("3 von 5 Dateien wiederhergestellt"));
    EXPECT_EQ(TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { QStringLiteral("a.gz") }),
        QStringLiteral("Datei\r\n\"a.gz\"\r\nnicht gefunden!"));

    // An empty language gives back the untranslated originals, both through Tr and through DTr.
    UseLanguage(QString());
    EXPECT_EQ(Tr("Restore files from backup"), QStringLiteral("Restore files from backup"));
    EXPECT_EQ(DTr("dialogs", "&Yes"), QStringLiteral("&Yes"));
}
