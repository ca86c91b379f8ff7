/*
 * Implements a printf-like formatter over a list of typed arguments, plus helpers that turn
 * exceptions and errno values into message text. Format walks the pattern once, copying plain
 * characters. At each percent sign it parses an optional index, alignment, width and precision,
 * then consumes one argument whose kind must fit the type letter; the helpers in the unnamed
 * namespace render the numeric kinds. Any misfit throws EConvertError through formatFail, which
 * TryFormat catches to return a fixed prefix plus the raw pattern. SystemErrorMessage itself uses
 * Format to append the hexadecimal code.
 */
#include "ExtSysUtils.h"

#include "UnitConsts.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

[[noreturn]] void formatFail(const QString& pattern)
{
    // Every rejection in Format ends here, so the message quotes the whole pattern rather than the
    // specifier that failed.
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(pattern));
}

// Integers of at most 32 bits show negative values as their 32-bit pattern,
// wider ones as their 64-bit pattern.
unsigned long long unsignedPattern(const FmtArg& a)
{
    if (a.kind() == FmtArg::fkUInt || a.kind() == FmtArg::fkPointer)
        return a.asUInt();
    const long long v = a.asInt();
    // Example: -1 lies in the 32-bit range and becomes 4294967295 (FFFFFFFF under %x), while
    // -5000000000 is below INT32_MIN and falls through to its 64-bit pattern.
    if (v < 0 && v >= INT32_MIN)
        return static_cast<unsigned long long>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    return static_cast<unsigned long long>(v);
}

QString zeroPad(const QString& digits, int precision)
{
    // Precision means the least number of digits: "42" with precision 5 gives "00042". A precision
    // of -1, meaning none was given, never pads.
    return digits.size() < precision ? QString(precision - digits.size(), u'0') + digits : digits;
}

QString groupDigits(const QString& intPart, const QLocale& loc)
{
    const QString sep = loc.groupSeparator();
    QString out;
    const int n = intPart.size();
    for (int i = 0; i < n; ++i) {
        // A separator goes before position i when the digits still to come are a multiple of
        // three. For "1234567" (n = 7) that happens at i = 1 and i = 4, giving 1 sep 234 sep 567.
        if (i > 0 && (n - i) % 3 == 0)
            out += sep;
        out += intPart[i];
    }
    return out;
}

QString fixedText(double v, int precision, bool grouped)
{
    // A default-constructed QLocale follows the application's default locale, so the decimal point
    // and group separator come from it, not from the pattern.
    const QLocale loc;
    if (!std::isfinite(v))
        return std::isnan(v) ? QStringLiteral("NAN")
                             : (v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"));
    // The digits come from the absolute value in C notation, so splitting at '.' is reliable
    // before the locale's decimal point takes its place.
    QString s = QString::number(std::fabs(v), 'f', precision);
    QString intPart = s.section(u'.', 0, 0);
    const QString frac = s.section(u'.', 1);
    if (grouped)
        intPart = groupDigits(intPart, loc);
    QString out = intPart;
    if (!frac.isEmpty())
        out += loc.decimalPoint() + frac;
    // A minus is added only when some nonzero digit survives rounding: -0.001 with precision 2
    // prints "0.00", not "-0.00".
    const bool negative
        = v < 0 && std::any_of(s.begin(), s.end(), [](QChar ch) { return ch >= u'1' && ch <= u'9'; });
    return negative ? u'-' + out : out;
}

QString exponentText(double v, int precision)
{
    // Precision counts significant digits, so the mantissa gets precision - 1 decimals; zero or a
    // negative precision is raised to one digit.
    if (precision < 1)
        precision = 1;
    QString s = QString::number(v, 'E', precision - 1); // d.dddE+dd
    const int e = s.indexOf(u'E');
    QString mant = s.left(e);
    QString exp = s.mid(e + 1);
    const QChar sign = exp[0];
    exp = exp.mid(1);
    // The exponent is widened to at least three digits, so E+05 becomes E+005; a three-digit
    // exponent such as E+300 stays as it is.
    while (exp.size() < 3)
        exp.prepend(u'0');
    mant.replace(u'.', QLocale().decimalPoint());
    return mant + u'E' + sign + exp;
}

QString generalText(double v, int precision)
{
    // An out-of-range precision, including the -1 passed when none was given, falls back to 15
    // significant digits.
    if (precision < 1 || precision > 18)
        precision = 15;
    QString s = QString::number(v, 'G', precision);
    s.replace(u'.', QLocale().decimalPoint());
    return s;
}

} // namespace

QString Format(const QString& Pattern, FmtArgs Args)
{
    const FmtArg* args = Args.begin();
    const int argCount = static_cast<int>(Args.size());
    int next = 0;
    QString out;
    out.reserve(Pattern.size() + 16);
    const int n = Pattern.size();

    // takeArg consumes arguments in order starting at next. An explicit index in the pattern moves
    // next, so later specifiers without an index continue after it.
    auto takeArg = [&]() -> const FmtArg& {
        if (next >= argCount)
            formatFail(Pattern);
        return args[next++];
    };
    // readNumber parses, at i, either '*' (which consumes an integer argument) or a run of decimal
    // digits. It returns false and leaves i untouched when neither is present, and fails once a
    // literal value exceeds 100000.
    auto readNumber = [&](int& i, int& value) -> bool {
        if (i < n && Pattern[i] == u'*') {
            const FmtArg& a = takeArg();
            if (a.kind() != FmtArg::fkInt && a.kind() != FmtArg::fkUInt)
                formatFail(Pattern);
            value = static_cast<int>(
                a.kind() == FmtArg::fkInt ? a.asInt() : static_cast<long long>(a.asUInt()));
            ++i;
            return true;
        }
        if (i >= n || !Pattern[i].isDigit())
            return false;
        value = 0;
        while (i < n && Pattern[i].isDigit()) {
            value = value * 10 + Pattern[i].digitValue();
            if (value > 100000)
                formatFail(Pattern);
            ++i;
        }
        return true;
    };

    int i = 0;
    while (i < n) {
        const QChar c = Pattern[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= n)
            formatFail(Pattern);
        // "%%" emits one percent sign and consumes no argument.
        if (Pattern[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        bool leftAlign = false;
        int width = -1;
        int precision = -1;
        int number = 0;
        // A leading number is an index only when ':' follows it. In "%1:5d" next becomes 1 and 5
        // is the width; in "%5d" the 5 is the width.
        if (readNumber(i, number)) {
            if (i < n && Pattern[i] == u':') {
                next = number;
                ++i;
                if (i < n && Pattern[i] == u'-') {
                    leftAlign = true;
                    ++i;
                }
                if (readNumber(i, number))
                    width = number;
            } else {
                width = number;
            }
        } else {
            if (i < n && Pattern[i] == u':') { // "%:s" is index 0
                next = 0;
                ++i;
            }
            if (i < n && Pattern[i] == u'-') {
                leftAlign = true;
                ++i;
            }
            if (readNumber(i, number))
                width = number;
        }
        // A '.' with no digits after it means precision 0, so "%.s" prints an empty string.
        if (i < n && Pattern[i] == u'.') {
            ++i;
            if (!readNumber(i, number))
                number = 0;
            precision = number;
        }
        if (i >= n)
            formatFail(Pattern);
        // Type letters are accepted in either case.
        const QChar type = Pattern[i].toLower();
        ++i;
        // The value is taken after width and precision are parsed, so any '*' arguments must come
        // before the value they apply to.
        const FmtArg& a = takeArg();
        QString text;
        switch (type.unicode()) {
        case 'd': {
            if (a.kind() == FmtArg::fkInt) {
                const long long v = a.asInt();
                // The magnitude is computed in unsigned arithmetic so that LLONG_MIN negates
                // without overflow. The sign is added after padding, so -7 with %.3d gives "-007".
                const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
                text = zeroPad(QString::number(mag), precision);
                if (v < 0)
                    text.prepend(u'-');
            } else if (a.kind() == FmtArg::fkUInt) {
                text = zeroPad(QString::number(a.asUInt()), precision);
            } else {
                formatFail(Pattern);
            }
            break;
        }
        case 'u':
            if (a.kind() != FmtArg::fkInt && a.kind() != FmtArg::fkUInt)
                formatFail(Pattern);
            text = zeroPad(QString::number(unsignedPattern(a)), precision);
            break;
        case 'x':
            if (a.kind() != FmtArg::fkInt && a.kind() != FmtArg::fkUInt)
                formatFail(Pattern);
            // Hexadecimal digits are upper case; -1 under %x gives FFFFFFFF.
            text = zeroPad(QString::number(unsignedPattern(a), 16).toUpper(), precision);
            break;
        case 'p':
            if (a.kind() != FmtArg::fkPointer)
                formatFail(Pattern);
            // Pointers are always padded to 16 hexadecimal digits, whatever precision was given.
            text = zeroPad(QString::number(a.asUInt(), 16).toUpper(), 16);
            break;
        case 's':
            if (a.kind() != FmtArg::fkString)
                formatFail(Pattern);
            text = a.asString();
            // Precision caps the string length: "abcdef" with %.3s gives "abc".
            if (precision >= 0 && text.size() > precision)
                text.truncate(precision);
            break;
        case 'f':
        case 'n':
        case 'm':
            if (a.kind() != FmtArg::fkFloat)
                formatFail(Pattern);
            // Fixed formats default to two decimals and cap precision at 18. The letters n and m
            // differ from f only by adding digit grouping.
            text = fixedText(a.asFloat(), precision < 0 ? 2 : std::min(precision, 18), type != u'f');
            break;
        case 'e':
            if (a.kind() != FmtArg::fkFloat)
                formatFail(Pattern);
            // Without a precision, %e shows 15 significant digits.
            text = exponentText(a.asFloat(), precision < 0 ? 15 : std::min(precision, 18));
            break;
        case 'g':
            if (a.kind() != FmtArg::fkFloat)
                formatFail(Pattern);
            text = generalText(a.asFloat(), precision);
            break;
        default:
            formatFail(Pattern);
        }
        // Width pads with spaces only and never truncates; '-' moves the padding to the right.
        if (width > text.size()) {
            const QString pad(width - text.size(), u' ');
            text = leftAlign ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

QString TryFormat(const QString& Pattern, FmtArgs Args)
{
    try {
        return Format(Pattern, Args);
    } catch (const Exception&) {
        // Only the suite's Exception family is caught; any other exception thrown by Format passes
        // through.
        return rsFormatError() + Pattern;
    }
}

QString ExceptionMessage(const std::exception& E)
{
    // dynamic_cast keeps the QString message of the suite's own exceptions. Any other
    // std::exception gives what() decoded with the local 8-bit codec.
    if (const auto* ex = dynamic_cast<const Exception*>(&E))
        return ex->Message();
    return QString::fromLocal8Bit(E.what());
}

QString SystemErrorMessage(int Code)
{
    // The code is viewed as unsigned so that the mask and the hexadecimal text both use its 32-bit
    // pattern: -1 prints as 0xFFFFFFFF.
    const unsigned code = static_cast<unsigned>(Code);
    // A system error wrapped as a result code (0x8007nnnn) carries the error
    // number in its low 16 bits; the text is that number's.
    const int errnum = (code & 0xFFFF0000u) == 0x80070000u ? static_cast<int>(code & 0xFFFFu) : Code;
    // Known numbers have a symbolic name; asking for it keeps the test for
    // "no text" independent of the language strerror answers in.
    if (strerrorname_np(errnum) == nullptr)
        return rsErrorCode() + Format(QStringLiteral(" = 0x%.8x"), { code });
    char buf[256];
    // The GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    const QString msg = text ? QString::fromLocal8Bit(text) : QString();
    // An empty text is treated like an unknown number and gets the translated "Error code" form.
    if (msg.isEmpty())
        return rsErrorCode() + Format(QStringLiteral(" = 0x%.8x"), { code });
    return msg + Format(QStringLiteral(" (0x%.8x)"), { code });
}
