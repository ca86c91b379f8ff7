/*
 * Text helpers for option matching, list reading, integer parsing, case handling and byte
 * conversion. The item readers take the rest of the list by reference and remove what they
 * consume, so repeated calls walk a list. TextPos, TextPosEx and FindQuotedText count positions
 * from 1 and use 0 for none. One atomic code page, 1252 until SetAnsiCodePage changes it, governs
 * every ANSI conversion. Password conversion builds on it so that AnsiToPassword undoes
 * PasswordToAnsi. Log and stderr output pass through the escaping of LogSafeText.
 */
#include "StringUtils.h"

#include "CodePages.h"
#include "ExtSysUtils.h"
#include "FileNames.h"

#include <algorithm>
#include <atomic>

#include <poll.h>
#include <unistd.h>

namespace {

bool isBlankOrControl(QChar c)
{
    // Space and every code unit below it, all the C0 controls, count as blank for trimming.
    return c.unicode() <= 32;
}

QString trimLeft(const QString& s)
{
    int i = 0;
    while (i < s.size() && isBlankOrControl(s[i]))
        ++i;
    return s.mid(i);
}

QString trimRight(const QString& s)
{
    int n = s.size();
    while (n > 0 && isBlankOrControl(s[n - 1]))
        --n;
    return s.left(n);
}

// Delphi's dequoting: only a text that starts and ends with Quote changes.
QString dequote(const QString& s, QChar quote)
{
    if (s.size() < 2 || s.front() != quote || s.back() != quote)
        return s;
    QString inner = s.mid(1, s.size() - 2);
    // Doubled quotes inside collapse to one, so "a""b" becomes a"b.
    inner.replace(QString(2, quote), QString(quote));
    return inner;
}

// Accepts leading spaces, a sign, a '$' or '0x' hex prefix, then only digits to the end. Trailing
// text, an empty digit part or an out-of-range value gives false and leaves value untouched.
bool parseInt64(const QString& text, std::int64_t& value)
{
    int i = 0;
    const int n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    std::uint64_t mag = 0;
    // A negative number may reach one more than INT64_MAX, so INT64_MIN parses.
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (; i < n; ++i) {
        const int d = text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - '0'
            : (base == 16 && text[i].toLower() >= u'a' && text[i].toLower() <= u'f')
            ? text[i].toLower().unicode() - 'a' + 10
            : -1;
        if (d < 0)
            return false;
        // Example: "9223372036854775808" stops at its last digit, because 922337203685477580
        // exceeds (INT64_MAX - 8) / 10 = 922337203685477579. With a '-' the limit is one higher
        // and the value is accepted.
        if (mag > (limit - d) / base)
            return false;
        mag = mag * base + d;
    }
    // 0 - mag wraps in unsigned arithmetic, and the cast then gives the negative value.
    value = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
}

} // namespace

bool MatchOption(const QString& Param, const QString& Word)
{
    // Param may be any abbreviation of Word: lowered, it must equal Word's prefix of the same
    // length, so only a lower-case Word can match. An empty Param matches every Word.
    return Param.size() <= Word.size() && Param.toLower() == Word.left(Param.size());
}

bool ReadOptionValue(QString& Param, const QString& Word)
{
    // Example: "ver:3" against "verbose" matches and leaves Param as "3".
    const int colon = Param.indexOf(u':');
    if (colon < 0 || !MatchOption(Param.left(colon), Word))
        return false;
    Param = Param.mid(colon + 1);
    return true;
}

// Returns the index of the first word the abbreviation matches, so an ambiguous prefix picks the
// earlier word and an empty Value gives 0.
int MatchOptionWord(const QString& Value, std::initializer_list<const char*> Words)
{
    int i = 0;
    for (const char* w : Words) {
        if (MatchOption(Value, QLatin1String(w)))
            return i;
        ++i;
    }
    return -1;
}

QString ReadNextItem(QString& S, QChar Delim)
{
    // Without a delimiter the whole rest is returned and S is cleared. A trailing delimiter also
    // leaves S empty, so reading loops end.
    const int p = S.indexOf(Delim);
    QString item;
    if (p < 0) {
        item = S;
        S.clear();
    } else {
        item = S.left(p);
        S.remove(0, p + 1);
    }
    return item;
}

QString FirstItem(const QString& S, QChar Delim)
{
    const int p = S.indexOf(Delim);
    return p < 0 ? S : S.left(p);
}

QString ReadNextQuotedItem(QString& S, QChar Delim, QChar Quote)
{
    S = trimLeft(S);
    if (S.isEmpty())
        return QString();
    // Example: with ',' and '"', the text "a,b" ,c (a quoted a,b then a space) gives the item a,b
    // and leaves c.
    if (S[0] != Quote)
        return ReadNextItem(S, Delim);
    bool inside = true;
    int k = S.size() + 1; // 1-based position of the ending delimiter
    // The quote toggles the inside state, so a delimiter counts only outside quotes. An unclosed
    // quote takes the rest of the text.
    for (int i = 1; i < S.size(); ++i) {
        if (S[i] == Quote)
            inside = !inside;
        else if (S[i] == Delim && !inside) {
            k = i + 1;
            break;
        }
    }
    QString item;
    // An item with content needs at least three characters before the delimiter. An empty quoted
    // item such as "" therefore gives ''.
    if (k > 3)
        item = dequote(trimRight(S.left(k - 1)), Quote);
    // This also removes the delimiter. When none was found, k lies past the end and the remove
    // empties S.
    S.remove(0, k);
    return item;
}

QString QuotedListToLines(QString S, QChar Delim, QChar Quote, int& Count)
{
    Count = 0;
    QString result = ReadNextQuotedItem(S, Delim, Quote);
    // Count starts at 1 only for a non-empty first item, but every later item counts even when
    // empty.
    if (!result.isEmpty())
        Count = 1;
    while (!S.isEmpty()) {
        result += QStringLiteral("\r\n") + ReadNextQuotedItem(S, Delim, Quote);
        ++Count;
    }
    return result;
}

std::int64_t ReadNextInt64(QString& S, char Delim, std::int64_t Default)
{
    S = trimLeft(S);
    // A blank rest returns Default and consumes nothing.
    if (S.isEmpty())
        return Default;
    // The item is consumed even when it fails to parse and Default is returned.
    const QString item = ReadNextItem(S, QChar::fromLatin1(Delim));
    std::int64_t v = 0;
    return parseInt64(item, v) ? v : Default;
}

bool TryStrToInt64(const QString& S, std::int64_t& Value)
{
    return parseInt64(S, Value);
}

QString FindQuotedText(const QString& S, QChar Quote, int& Start)
{
    // A Start below 1 is treated as 1. When no pair is found, Start is left unchanged.
    const int first = S.indexOf(Quote, qMax(Start, 1) - 1);
    if (first < 0)
        return QString();
    const int second = S.indexOf(Quote, first + 1);
    if (second < 0)
        return QString();
    // Start becomes the 1-based position right after the closing quote.
    Start = second + 2;
    return S.mid(first, second - first + 1);
}

QString QuoteIfContains(const QString& S, const QString& Chars)
{
    if (S.isEmpty())
        return QString();
    // An empty Chars quotes every non-empty S.
    bool quote = Chars.isEmpty();
    for (QChar c : Chars)
        if (S.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return S;
    QString inner = S;
    // Inner quotes are doubled, the inverse of dequote.
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

int TextPos(const QString& Sub, const QString& S)
{
    return TextPosEx(Sub, S, 1);
}

int TextPosEx(const QString& Sub, const QString& S, int Offset)
{
    // Returns 0 for an empty Sub or an Offset outside 1 to the size of S.
    if (Sub.isEmpty() || Offset < 1 || Offset > S.size())
        return 0;
    // The + 1 turns indexOf's -1 into 0 and a 0-based hit into a 1-based position.
    return S.toUpper().indexOf(Sub.toUpper(), Offset - 1) + 1;
}

QString ChangeCase(const QString& S, TTextChange Mode)
{
    switch (Mode) {
    case tcLower:
        return S.toLower();
    case tcUpper:
        return S.toUpper();
    default:
        return S;
    }
}

// Only ASCII A to Z are folded, so other letters compare by code unit. On an equal prefix the
// shorter text sorts first.
int CompareAsciiNoCase(const QString& A, const QString& B)
{
    const qsizetype n = std::min(A.size(), B.size());
    const QChar* a = A.constData();
    const QChar* b = B.constData();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

QString RemoveChars(const QString& S, const QString& Chars)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S)
        if (!Chars.contains(c))
            r += c;
    return r;
}

QString RemoveBlanks(const QString& S)
{
    return RemoveChars(S, QStringLiteral(" "));
}

QString RepeatChar(QChar Ch, std::uint8_t Count)
{
    return QString(Count, Ch);
}

bool IsEmptyStr(const QString& S)
{
    return S.isEmpty();
}

QString ReplaceChar(const QString& S, QChar Old, QChar New)
{
    QString r = S;
    r.replace(Old, New);
    return r;
}

QString TrimLeadingChar(const QString& S, QChar Ch)
{
    int i = 0;
    while (i < S.size() && S[i] == Ch)
        ++i;
    return S.mid(i);
}

QString TrimTrailingChar(const QString& S, QChar Ch)
{
    int n = S.size();
    while (n > 0 && S[n - 1] == Ch)
        --n;
    return S.left(n);
}

QString PluralText(
    const QString& ZeroText, const QString& OneText, const QString& ManyFmt, std::int32_t N, bool Grouped)
{
    if (N == 1)
        return OneText;
    if (N == 0 && !ZeroText.isEmpty())
        return ZeroText;
    // Counts of 10000 and more swap "%u" for "%.0n" and pass N as a double.
    if (Grouped && N >= 10000) {
        QString pattern = ManyFmt;
        pattern.replace(QStringLiteral("%u"), QStringLiteral("%.0n"));
        return TryFormat(pattern, { static_cast<double>(N) });
    }
    return TryFormat(ManyFmt, { N });
}

namespace {

// Atomic, so any thread can read the code page without a lock.
std::atomic<int> ansiCodePage { 1252 };

} // namespace

int AnsiCodePage()
{
    return ansiCodePage.load();
}

bool SetAnsiCodePage(int CodePage)
{
    if (CodePage <= 0 || !CodePageSupported(CodePage))
        return false;
    ansiCodePage.store(CodePage);
    return true;
}

QString AnsiToString(const QByteArray& Bytes)
{
    QString text;
    // Latin-1 maps each byte to one character, so a failed decode still yields text of the same
    // length.
    if (!DecodeCodePage(Bytes, AnsiCodePage(), text))
        return QString::fromLatin1(Bytes);
    return text;
}

QByteArray StringToAnsi(const QString& S, bool* Lossless)
{
    QByteArray bytes;
    if (EncodeCodePage(S, AnsiCodePage(), bytes, Lossless))
        return bytes;
    bytes = S.toLatin1();
    // Lossless holds when the Latin-1 bytes read back as the same text.
    if (Lossless)
        *Lossless = QString::fromLatin1(bytes) == S;
    return bytes;
}

QString LogSafeBytes(const QByteArray& Bytes)
{
    // Read as a file name is: each byte outside valid UTF-8 becomes the
    // escape LogSafeText shows as that byte.
    return LogSafeText(DecodeFileName(Bytes));
}

QByteArray PasswordToAnsi(const QString& Password)
{
    // Under code page 65001 the bytes are the UTF-8 encoding.
    if (AnsiCodePage() == 65001)
        return Password.toUtf8();
    bool lossless = false;
    const QByteArray ansi = StringToAnsi(Password, &lossless);
    // A password the code page cannot hold exactly falls back to UTF-8.
    return lossless ? ansi : Password.toUtf8();
}

QString AnsiToPassword(const QByteArray& Bytes)
{
    const QString asUtf8 = QString::fromUtf8(Bytes);
    // The UTF-8 reading is taken only when it round-trips and PasswordToAnsi would give these same
    // bytes. Example: one byte from a Latin code page is not valid UTF-8 alone, so it is decoded
    // with the code page.
    if (asUtf8.toUtf8() == Bytes && PasswordToAnsi(asUtf8) == Bytes)
        return asUtf8;
    return AnsiToString(Bytes);
}

bool PasswordFitsRecord(const QString& Password)
{
    // The limit counts the bytes PasswordToAnsi produces, not characters.
    return PasswordToAnsi(Password).size() <= MaxStoredPasswordBytes;
}

QString LogSafeText(const QString& Text)
{
    return EscapedText(Text, false);
}

QString ShownText(const QString& Text)
{
    return EscapedText(Text, true);
}

void SayOnStderr(const QString& Line)
{
    // One write, so that lines of parallel runs on one pipe stay whole; not
    // through stdio, whose lock a held main thread may keep, and never for
    // long: the thread that ends a held program writes here too.
    const QByteArray bytes = LogSafeText(Line).toUtf8() + '\n';
    // Waits at most 2000 ms for stderr to accept data, and drops the line otherwise.
    pollfd p { STDERR_FILENO, POLLOUT, 0 };
    if (::poll(&p, 1, 2000) != 1 || (p.revents & POLLOUT) == 0)
        return;
    // The number of bytes written is not used.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}
