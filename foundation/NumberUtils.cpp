/*
 * Formats integers and byte counts as text, and reads prefixed hexadecimal, octal and binary texts
 * back into 64-bit values. The writers start from QString::number, then pad with PadLeftChar or
 * ZeroPadInt and insert blanks with GroupText. The readers share digitValue and applySign: they
 * accumulate in unsigned 64-bit arithmetic and negate only at the end. The raising readers wrap
 * the Try forms and throw EConvertError with a translated message.
 */
#include "NumberUtils.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"

#include <QLocale>

#include <cmath>

namespace {

std::uint64_t magnitude(std::int64_t v)
{
    // Also right for the smallest Int64, whose negation does not fit.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Hex letters are read in either case. A digit not below base, or any other character, gives -1:
// '8' with base 8 gives -1.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (u >= 'a' && u <= 'f')
        d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        d = u - 'A' + 10;
    return d < base ? d : -1;
}

// Negation in unsigned arithmetic wraps, so the cast gives the two's-complement value: 1 with
// negative gives -1.
std::int64_t applySign(std::uint64_t v, bool negative)
{
    return static_cast<std::int64_t>(negative ? 0 - v : v);
}

// The octal and binary readers: digits of the base in 64-bit arithmetic
// that wraps, as the stored values were written.
bool readBase(const QString& S, QChar prefix, int base, std::int64_t& V)
{
    V = 0;
    if (S.isEmpty())
        return false;
    QString s = S;
    const bool negative = s.startsWith(u'-');
    if (negative)
        s.remove(0, 1);
    if (s.startsWith(prefix))
        s.remove(0, 1);
    // Blanks after the sign and the prefix are dropped. A text of only "-" or only the prefix
    // leaves no digits and reads as 0.
    s.remove(u' ');
    std::uint64_t acc = 0;
    for (const QChar c : s) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        acc = acc * std::uint64_t(base) + std::uint64_t(d);
    }
    V = applySign(acc, negative);
    return true;
}

[[noreturn]] void raiseConvert(const char* msg, const QString& s)
{
    throw EConvertError(TryFormat(Tr(msg), { s }));
}

} // namespace

QString ZeroPadInt(std::int64_t Value, int N)
{
    if (N < 0)
        return QString();
    // Padding the unsigned magnitude keeps the zeros behind the sign, and the smallest Int64 still
    // formats.
    const QString digits = QString::number(magnitude(Value)).rightJustified(N, u'0');
    return Value < 0 ? u'-' + digits : digits;
}

QString IntToStrWidth(std::int64_t Value, int Width)
{
    QString s = QString::number(Value);
    if (Width == 0)
        return s;
    s = s.rightJustified(std::abs(Width), u' ');
    if (Width > 0)
        return s;
    const QString sep = QLocale().groupSeparator();
    // Inserts the separator before every third character from the right. 1234567 with Width -7: n
    // goes 7 to 4 and inserts at 4, then 4 to 1 and inserts at 1, giving "1,234,567".
    for (int n = s.size(); n > 3;) {
        n -= 3;
        s.insert(n, sep);
    }
    return s;
}

QString PadLeftChar(const QString& S, QChar Ch, int Count)
{
    // A Count at or below the length of S returns S unchanged.
    return S.size() >= Count ? S : QString(Count - S.size(), Ch) + S;
}

QString GroupText(const QString& S, int Group, QChar Ch)
{
    if (Group <= 0)
        return S;
    QString r = S;
    // Positions come from the length of S and go right to left, so each insert never shifts the
    // places still to come. "ABCDEF" with Group 2 inserts at 4, then at 2: "AB CD EF".
    for (int i = S.size() - Group; i > 0; i -= Group)
        r.insert(i, Ch);
    return r;
}

QString IntToHexGrouped(std::uint32_t Value, int Digits, int Group)
{
    return GroupText(PadLeftChar(QString::number(Value, 16).toUpper(), u'0', Digits), Group, u' ');
}

QString IntToStrGrouped(std::int64_t Value, int Digits, int Group, bool ZeroFill)
{
    // Without ZeroFill, Digits is the Width of IntToStrWidth, so a negative Digits also brings in
    // locale separators.
    const QString s = ZeroFill ? ZeroPadInt(Value, Digits) : IntToStrWidth(Value, Digits);
    return GroupText(s, Group, u' ');
}

QString IntToOctGrouped(std::uint32_t Value, int Digits, int Group)
{
    return GroupText(PadLeftChar(QString::number(Value, 8), u'0', Digits), Group, u' ');
}

QString IntToBinGrouped(std::uint32_t Value, int Digits, int Group)
{
    return GroupText(PadLeftChar(QString::number(Value, 2), u'0', Digits), Group, u' ');
}

QString SizeToStr(std::int64_t Size, bool Decimal, bool Trim, QChar DecSep)
{
    const double f = Decimal ? 1000.0 : 1024.0;
    // Below one unit the plain count is shown: 999 B in decimal, 1023 B in binary.
    if (Size < std::int64_t(f))
        return QString::number(Size) + QStringLiteral(" B");
    static const char* const units[2][3] = { { "KiB", "MiB", "GiB" }, { "kB", "MB", "GB" } };
    const auto decimalsFor = [](double x) { return x < 10 ? 2 : (x < 100 ? 1 : 0); };
    double x = double(Size) / f;
    int unit = 0;
    int d = 0;
    // Each division moves one unit up; a thousand giga or more stays in giga. 1536 in binary gives
    // x 1.5, kilo, two decimals: "1.50 KiB".
    if (x < f) {
        d = decimalsFor(x);
    } else {
        x /= f;
        if (x < f) {
            unit = 1;
            d = decimalsFor(x);
        } else {
            x /= f;
            unit = 2;
            d = 2;
        }
    }
    // 2048 with Trim gives x 2.0, which lies within 0.01 of a whole number, so the result is "2
    // KiB".
    if (Trim && NearlyWhole(x, d))
        d = 0;
    QString text = QString::number(x, 'f', d);
    // QString::number always writes '.', so the separator is swapped in afterwards.
    const QString sep = DecSep.isNull() ? QLocale().decimalPoint() : QString(DecSep);
    text.replace(u'.', sep);
    return text + u' ' + QLatin1String(units[Decimal ? 1 : 0][unit]);
}

bool TryHexStrToInt64(const QString& S, std::int64_t& V)
{
    V = 0;
    if (S.isEmpty())
        return false;
    QString s = S;
    const bool negative = s.startsWith(u'-');
    if (negative)
        s.remove(0, 1);
    // The prefix is tested before the blanks go, so " $1F" does not read.
    if (!s.isEmpty() && !s.startsWith(u'$'))
        s.prepend(u'$');
    s.remove(u' ');
    // A "-" alone, or a lone "$", fails here.
    if (s.size() < 2 || !s.startsWith(u'$'))
        return false;
    int i = 1;
    // Leading zeros are skipped, but the last digit is kept, so the 16-digit limit counts only
    // significant digits: "$000000000000000000FF" reads as 255.
    while (i < s.size() - 1 && s.at(i) == u'0')
        ++i;
    // Exactly 16 digits may set the sign bit: "$FFFFFFFFFFFFFFFF" reads as -1.
    if (s.size() - i > 16)
        return false;
    std::uint64_t acc = 0;
    for (; i < s.size(); ++i) {
        const int d = digitValue(s.at(i), 16);
        if (d < 0)
            return false;
        acc = acc * 16 + std::uint64_t(d);
    }
    V = applySign(acc, negative);
    return true;
}

std::int64_t HexStrToInt64(const QString& S)
{
    std::int64_t v = 0;
    if (!TryHexStrToInt64(S, v))
        raiseConvert("%s is not a valid hex value", S);
    return v;
}

bool TryOctStrToInt64(const QString& S, std::int64_t& V)
{
    return readBase(S, u'%', 8, V);
}

std::int64_t OctStrToInt64(const QString& S)
{
    std::int64_t v = 0;
    if (!TryOctStrToInt64(S, v))
        raiseConvert("%s is not a valid octal value", S);
    return v;
}

bool TryBinStrToInt64(const QString& S, std::int64_t& V)
{
    return readBase(S, u'!', 2, V);
}

std::int64_t BinStrToInt64(const QString& S)
{
    std::int64_t v = 0;
    if (!TryBinStrToInt64(S, v))
        raiseConvert("%s is not a valid binary value", S);
    return v;
}

bool NearlyWhole(double V, int Decimals)
{
    if (Decimals < 1)
        return true;
    if (Decimals > 2)
        return false;
    // 2.996 with two decimals lies 0.004 from 3, so the result is true. 2.95 with one decimal lies
    // 0.05 from 3, also true.
    return std::fabs(V - std::round(V)) < (Decimals == 1 ? 0.1 : 0.01);
}
