/*
 * Writes and reads desktop entry files in two layers of escaping. On writing, BuildExec quotes
 * each argument of Exec and EscapeValue then applies the file's string escapes. On reading,
 * UnescapeValue undoes the string escapes and ParseExec splits Exec back into arguments, dropping
 * field codes. Write refuses values holding name bytes that are not UTF-8, then writes through a
 * TSafeFile that is marked executable before Commit.
 */
#include "DesktopEntry.h"

#include "FileNames.h"
#include "SafeFile.h"

#include <QFile>

#include <errno.h>
#include <sys/stat.h>

namespace DesktopEntry {

namespace {

// Any one of these characters makes QuoteExecArg put the argument in quotes.
const QString Reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

const QString RunAsAdminKey = QStringLiteral("X-Lv-RunAsAdmin");

// A field code is exactly two characters: '%' and one of the listed letters, so "%f" counts while
// "%%" and "%ff" do not.
bool isFieldCode(const QString& arg)
{
    static const QString codes = QStringLiteral("fFuUdDnNickvm");
    return arg.size() == 2 && arg.at(0) == u'%' && codes.contains(arg.at(1));
}

} // namespace

QString QuoteExecArg(const QString& Arg)
{
    QString a = Arg;
    // Doubling comes first, so an argument "50%" becomes "50%%" and a literal "%f" can never be
    // taken for a field code when read back.
    a.replace(u'%', QStringLiteral("%%"));
    bool quote = a.isEmpty();
    for (const QChar c : a)
        if (Reserved.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return a;
    QString q = QStringLiteral("\"");
    for (const QChar c : a) {
        // Inside the quotes these four characters get a backslash, so a"b becomes "a\"b".
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            q += u'\\';
        q += c;
    }
    return q + u'"';
}

QString BuildExec(const QStringList& Args)
{
    QStringList parts;
    for (const QString& a : Args)
        parts << QuoteExecArg(a);
    return parts.join(u' ');
}

bool ParseExec(const QString& Exec, QStringList& Args)
{
    Args.clear();
    QString cur;
    bool inArg = false;
    bool quotedPart = false;
    // Only an unquoted field code is dropped; a quoted "%f" stays as text. The %% collapse runs
    // after that check, so "%%f" is kept and becomes "%f".
    const auto finish = [&] {
        if (!(isFieldCode(cur) && !quotedPart)) {
            cur.replace(QStringLiteral("%%"), QStringLiteral("%"));
            Args << cur;
        }
        cur.clear();
        inArg = false;
        quotedPart = false;
    };
    const int n = Exec.size();
    for (int i = 0; i < n;) {
        const QChar c = Exec.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArg)
                finish();
            ++i;
            continue;
        }
        inArg = true;
        if (c == u'"') {
            quotedPart = true;
            ++i;
            bool closed = false;
            // Within quotes, a backslash escapes only ", `, $ and \; before any other character it
            // is kept as it is.
            while (i < n) {
                const QChar q = Exec.at(i);
                if (q == u'\\' && i + 1 < n && QStringLiteral("\"`$\\").contains(Exec.at(i + 1))) {
                    cur += Exec.at(i + 1);
                    i += 2;
                } else if (q == u'"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    cur += q;
                    ++i;
                }
            }
            // An unterminated quote fails the whole parse and leaves Args empty.
            if (!closed) {
                Args.clear();
                return false;
            }
            // The argument goes on after the closing quote, so -dir:"a b" stays one argument.
            continue;
        }
        // Outside quotes a backslash takes the next character as it is.
        if (c == u'\\' && i + 1 < n) {
            cur += Exec.at(i + 1);
            i += 2;
            continue;
        }
        cur += c;
        ++i;
    }
    if (inArg)
        finish();
    return true;
}

// A value read back is trimmed, so only a blank in first place needs \s: " a" becomes "\sa".
QString EscapeValue(const QString& Value)
{
    QString r;
    for (int i = 0; i < Value.size(); ++i) {
        const QChar c = Value.at(i);
        if (c == u'\\')
            r += QStringLiteral("\\\\");
        else if (c == u'\n')
            r += QStringLiteral("\\n");
        else if (c == u'\t')
            r += QStringLiteral("\\t");
        else if (c == u'\r')
            r += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            r += QStringLiteral("\\s"); // leading blanks would be trimmed
        else
            r += c;
    }
    return r;
}

QString UnescapeValue(const QString& Value)
{
    QString r;
    for (int i = 0; i < Value.size(); ++i) {
        const QChar c = Value.at(i);
        if (c == u'\\' && i + 1 < Value.size()) {
            const QChar e = Value.at(i + 1);
            // A backslash before any other character is passed through with it. So the Exec text
            // "a\\b" is stored as "a\\\\b", unescaped to "a\\b", and parsed by ParseExec to a\b.
            const int known = QStringLiteral("sntr\\").indexOf(e);
            if (known >= 0) {
                r += QStringLiteral(" \n\t\r\\").at(known);
                ++i;
                continue;
            }
        }
        // Other escapes belong to the value's own syntax (Exec quoting).
        r += c;
    }
    return r;
}

int Write(const QString& FileName, const Entry& E)
{
    // The file is UTF-8 text: a byte of a name that is not UTF-8 cannot be
    // named, and '?' in its place would name another program or folder.
    for (const QString& v : E.Exec + QStringList { E.Name, E.Comment, E.Path, E.Icon })
        if (HoldsNameBytes(v))
            return EILSEQ;
    // Newlines would break a line-based file.
    const auto line = [](const QString& key, const QString& value) {
        return (key + u'=' + EscapeValue(value) + u'\n').toUtf8();
    };
    QByteArray text = QByteArrayLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += line(QStringLiteral("Name"), E.Name);
    // A tooltip that repeats the name says nothing, and validators warn.
    if (!E.Comment.isEmpty() && E.Comment != E.Name)
        text += line(QStringLiteral("Comment"), E.Comment);
    text += line(QStringLiteral("Exec"), BuildExec(E.Exec));
    if (!E.Path.isEmpty())
        text += line(QStringLiteral("Path"), E.Path);
    if (!E.Icon.isEmpty())
        text += line(QStringLiteral("Icon"), E.Icon);
    text += QByteArrayLiteral("Terminal=false\n");
    if (E.RunAsAdmin)
        text += (RunAsAdminKey + QStringLiteral("=true\n")).toUtf8();

    // A link of that name is replaced, never the file it leads to: a
    // launcher is a file of its folder, and writing through a planted link
    // would change a file elsewhere.
    SafeFile::TSafeFile f;
    // Each step returns its nonzero errno at once; nothing takes the old file's place before
    // Commit.
    if (const int e = f.Open(FileName, 0666, SafeFile::sfDurable))
        return e;
    // Launchers run only when marked executable; the mark is on the file
    // before it takes the old one's place.
    struct stat st { };
    // The permission bits are kept and execute is added for owner, group and others, so 0644
    // becomes 0755. If ApplyMode or fstat fails, the mark is skipped.
    if (f.ApplyMode() == 0 && ::fstat(f.Handle(), &st) == 0)
        ::fchmod(f.Handle(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    if (const int e = f.Write(text))
        return e;
    return f.Commit();
}

int Read(const QString& FileName, Entry& E)
{
    // Cleared first, so no field from an earlier entry survives.
    E = Entry();
    QByteArray data;
    if (const int e = ReadFileName(FileName, data))
        return e;
    bool inGroup = false;
    bool sawGroup = false;
    bool hasExec = false;
    QString type;
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray& raw : lines) {
        // Trimming also removes the '\r' of CRLF lines.
        const QString l = QString::fromUtf8(raw).trimmed();
        if (l.isEmpty() || l.startsWith(u'#'))
            continue;
        if (l.startsWith(u'[')) {
            // Keys are taken only while inside a [Desktop Entry] group; a later header of another
            // group stops taking them.
            inGroup = l == QStringLiteral("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const int eq = l.indexOf(u'=');
        // Lines without '=' or with an empty key are skipped.
        if (eq <= 0)
            continue;
        const QString key = l.left(eq).trimmed();
        const QString value = UnescapeValue(l.mid(eq + 1).trimmed());
        // A repeated key overwrites, so the last one wins. ParseExec clears Args first, so this
        // holds for Exec too.
        if (key == QStringLiteral("Name"))
            E.Name = value;
        else if (key == QStringLiteral("Comment"))
            E.Comment = value;
        else if (key == QStringLiteral("Path"))
            E.Path = value;
        else if (key == QStringLiteral("Icon"))
            E.Icon = value;
        else if (key == QStringLiteral("Type"))
            type = value;
        else if (key == RunAsAdminKey)
            E.RunAsAdmin = value == QStringLiteral("true");
        else if (key == QStringLiteral("Exec")) {
            if (!ParseExec(value, E.Exec))
                return EINVAL;
            hasExec = true;
        }
    }
    // A missing Type is accepted, but any other Type than Application is rejected. On rejection
    // the entry is cleared before EINVAL.
    if (!sawGroup || !hasExec || (type != QStringLiteral("Application") && !type.isEmpty())) {
        E = Entry();
        return EINVAL;
    }
    return 0;
}

} // namespace DesktopEntry
