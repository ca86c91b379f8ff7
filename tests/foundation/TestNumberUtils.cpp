/*
 * Pins down the conversions between numbers and text: zero and blank padding, locale digit
 * grouping, fixed-size grouping in hex, octal, binary and decimal, byte sizes in binary or decimal
 * units, and reading hex, octal and binary text with their prefixes. Cases that depend on the
 * locale run inside a ScopedDefaultLocale, which swaps Qt's default locale for one scope and puts
 * the old one back in its destructor. Each table loop streams its row after the assertion, so a
 * failure names the case.
 */
#include "NumberUtils.h"

#include "ExtSysUtils.h"
#include "TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Formats that follow the locale are tested with a locale of known
// separators.
class ScopedDefaultLocale {
public:
    explicit ScopedDefaultLocale(const QLocale& l)
        : FOld(QLocale())
    {
        QLocale::setDefault(l);
    }
    ~ScopedDefaultLocale() { QLocale::setDefault(FOld); }

private:
    // Default locale seen at construction, put back by the destructor.
    QLocale FOld;
};

// ZeroPadInt pads the digits after the sign, so -5 with 3 gives "-005". A negative count gives
// empty text, and the int64 minimum is written in full.
TEST(NumberUtils, WritingDecimal)
{
    struct Case {
        std::int64_t v;
        int n;
        const char* expected;
    } pads[] = {
        { 7, 0, "7" },
        { 7, 2, "07" },
        { 1234, 2, "1234" },
        { -5, 3, "-005" },
        { 0, 3, "000" },
        { 7, -1, "" },
        { std::numeric_limits<std::int64_t>::min(), 0, "-9223372036854775808" },
    };
    for (const auto& c : pads)
        EXPECT_EQ(ZeroPadInt(c.v, c.n), QString::fromUtf8(c.expected)) << c.v << " " << c.n;

    // A positive width pads with blanks on the left and never cuts a longer number, as 123456 in
    // width 3 shows.
    EXPECT_EQ(IntToStrWidth(42, 0), QStringLiteral("42"));
    EXPECT_EQ(IntToStrWidth(42, 5), QStringLiteral("   42"));
    EXPECT_EQ(IntToStrWidth(123456, 3), QStringLiteral("123456"));
    {
        ScopedDefaultLocale en(QLocale(QLocale::English, QLocale::UnitedStates));
        // Negative widths group the padded text, blanks and sign included.
        EXPECT_EQ(IntToStrWidth(1234, -4), QStringLiteral("1,234"));
        EXPECT_EQ(IntToStrWidth(1234567, -7), QStringLiteral("1,234,567"));
        // 1234 right-aligned in 6 is "  1234"; grouping by three from the right gives "  1" and
        // "234", hence "  1,234".
        EXPECT_EQ(IntToStrWidth(1234, -6), QStringLiteral("  1,234"));
        // "-1234" fills width 5 exactly, and the sign groups with the 1 as "-1,234".
        EXPECT_EQ(IntToStrWidth(-1234, -5), QStringLiteral("-1,234"));
        EXPECT_EQ(IntToStrWidth(12, -3), QStringLiteral(" 12"));
    }

    // Text already longer than the length comes back unchanged.
    EXPECT_EQ(PadLeftChar(QStringLiteral("ab"), u'0', 5), QStringLiteral("000ab"));
    EXPECT_EQ(PadLeftChar(QStringLiteral("abcdef"), u'0', 5), QStringLiteral("abcdef"));
}

TEST(NumberUtils, GroupedTexts)
{
    // Groups are counted from the right, so a short group is always the first one: 1234567 by 3
    // gives "1 234 567". A group size of zero or less, or empty text, leaves the text as it is.
    EXPECT_EQ(GroupText(QStringLiteral("12345678"), 4, u' '), QStringLiteral("1234 5678"));
    EXPECT_EQ(GroupText(QStringLiteral("123456"), 3, u'.'), QStringLiteral("123.456"));
    EXPECT_EQ(GroupText(QStringLiteral("1234567"), 3, u' '), QStringLiteral("1 234 567"));
    EXPECT_EQ(GroupText(QStringLiteral("123"), 0, u' '), QStringLiteral("123"));
    EXPECT_EQ(GroupText(QStringLiteral("123"), -2, u' '), QStringLiteral("123"));
    EXPECT_EQ(GroupText(QString(), 3, u' '), QString());

    // Arguments are the value, the digit count to pad to and the group size; a group size of 0
    // means no separators.
    EXPECT_EQ(IntToHexGrouped(0xFFFFFFFFu, 8, 4), QStringLiteral("FFFF FFFF"));
    EXPECT_EQ(IntToHexGrouped(0xABu, 4, 0), QStringLiteral("00AB"));
    // A digit count of 0 still writes one digit for zero.
    EXPECT_EQ(IntToOctGrouped(0, 0, 3), QStringLiteral("0"));
    // 8 is octal 10, padded to "0010" and split in twos as "00 10".
    EXPECT_EQ(IntToOctGrouped(8, 4, 2), QStringLiteral("00 10"));
    EXPECT_EQ(IntToBinGrouped(5, 8, 4), QStringLiteral("0000 0101"));
    EXPECT_EQ(IntToBinGrouped(0, 0, 0), QStringLiteral("0"));
    // With no padding the sign counts as a character: "-123456" splits from the right into "-",
    // "123" and "456".
    EXPECT_EQ(IntToStrGrouped(-123456, 0, 3, false), QStringLiteral("- 123 456"));
    // The flag chooses zeros over blanks for padding: 42 becomes "000042", then "000 042".
    EXPECT_EQ(IntToStrGrouped(42, 6, 3, true), QStringLiteral("000 042"));
    // Blank padding is grouped like zero padding, with the separator after the third character of
    // "    42".
    EXPECT_EQ(IntToStrGrouped(42, 6, 3, false), QStringLiteral("    42").insert(3, u' '));
}

// Below 1024 bytes the size is a plain count. From a unit up, 1 to 999 of that unit keep three
// significant digits (1.00, 10.0, 100). 1500 GiB stays in GiB with two decimals. Trimming drops
// only an all-zero fraction: "10.0" becomes "10", while "2.50" keeps both decimals. Decimal mode
// steps by 1000 and uses kB, MB and GB.
TEST(NumberUtils, SizeTexts)
{
    const std::int64_t KiB = 1024;
    const std::int64_t GiB = KiB * KiB * KiB;
    struct Case {
        std::int64_t size;
        bool decimal;
        bool trim;
        const char* expected;
    } cases[] = {
        { 0, false, false, "0 B" },
        { 1023, false, false, "1023 B" },
        { 1024, false, false, "1.00 KiB" },
        { 1536, false, false, "1.50 KiB" },
        { 10 * KiB, false, false, "10.0 KiB" },
        { 10 * KiB, false, true, "10 KiB" },
        { 100 * KiB, false, false, "100 KiB" },
        { 5 * KiB * KiB, false, false, "5.00 MiB" },
        { 1500 * GiB, false, false, "1500.00 GiB" },
        { 2 * GiB, false, true, "2 GiB" },
        { 2 * GiB + GiB / 2, false, true, "2.50 GiB" },
        { 999, true, false, "999 B" },
        { 1000, true, false, "1.00 kB" },
        { 2500000, true, false, "2.50 MB" },
        { 3000000000LL, true, true, "3 GB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeToStr(c.size, c.decimal, c.trim, u'.'), QString::fromUtf8(c.expected)) << c.size;

    // The last argument is the decimal separator.
    EXPECT_EQ(SizeToStr(1536, false, false, u','), QStringLiteral("1,50 KiB"));
    ScopedDefaultLocale de(QLocale(QLocale::German, QLocale::Germany));
    // Without an explicit separator, the one of the default locale is used, here the German comma.
    EXPECT_EQ(SizeToStr(1536), QStringLiteral("1,50 KiB"));
}

// Hex text takes an optional "$" after an optional minus. Blanks between digits are skipped, but a
// leading blank fails. Sixteen F digits wrap to -1 in 64 bits, and leading zeros beyond sixteen
// digits are allowed. A seventeenth significant digit fails.
TEST(NumberUtils, ReadingHexOctalBinary)
{
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    } hex[] = {
        { "-$1F", true, -31 },
        { "-1f", true, -31 },
        { "1 F", true, 31 },
        { "$ff ff", true, 0xFFFF },
        { "FFFFFFFFFFFFFFFF", true, -1 },
        { "0000FFFFFFFFFFFFFFFF", true, -1 },
        { "1FFFFFFFFFFFFFFFF", false, 0 },
        { " $1F", false, 0 },
        { "", false, 0 },
        { "-", false, 0 },
        { "$", false, 0 },
        { "1G", false, 0 },
    };
    for (const auto& c : hex) {
        // Preset to 99 so the checks show that every call writes v, with 0 on failure.
        std::int64_t v = 99;
        EXPECT_EQ(TryHexStrToInt64(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }

    struct BaseCase {
        const char* text;
        bool ok;
        std::int64_t value;
    } oct[] = { { "%17", true, 15 }, { "-17", true, -15 }, { "1 7", true, 15 }, { "%", true, 0 },
        { "8", false, 0 }, { "", false, 0 } },
      bin[] = { { "!1010", true, 10 }, { "-!11", true, -3 }, { "!", true, 0 }, { "!1012", false, 0 } };
    for (const auto& c : oct) {
        std::int64_t v = 99;
        EXPECT_EQ(TryOctStrToInt64(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    for (const auto& c : bin) {
        std::int64_t v = 99;
        EXPECT_EQ(TryBinStrToInt64(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }

    // The throwing forms return the same values as the Try forms on success.
    EXPECT_EQ(HexStrToInt64(QStringLiteral("-$1F")), -31);
    EXPECT_EQ(OctStrToInt64(QStringLiteral("%17")), 15);
    EXPECT_EQ(BinStrToInt64(QStringLiteral("!1010")), 10);
    try {
        HexStrToInt64(QString());
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message is the input followed by fixed text, so empty input leaves a leading blank.
        EXPECT_EQ(e.Message(), QStringLiteral(" is not a valid hex value"));
    }
    try {
        OctStrToInt64(QStringLiteral("8"));
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("8 is not a valid octal value"));
    }
    EXPECT_THROW(BinStrToInt64(QStringLiteral("!1012")), EConvertError);
}

TEST(NumberUtils, NearlyWhole)
{
    // True when rounding to n decimals shows a whole number although x has a fraction: 3.7 at 0
    // places shows 4 and 2.95 at 1 place shows 3.0. 2.85 shows 2.9, and 3.0, already whole, gives
    // false.
    EXPECT_TRUE(NearlyWhole(3.7, 0));
    EXPECT_FALSE(NearlyWhole(3.0, 3));
    EXPECT_TRUE(NearlyWhole(2.95, 1));
    EXPECT_FALSE(NearlyWhole(2.85, 1));
    EXPECT_TRUE(NearlyWhole(2.005, 2));
    EXPECT_FALSE(NearlyWhole(2.05, 2));
}

} // namespace
