#include "ExtSysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

// %u shows an int as 32-bit unsigned (-1 gives 4294967295) and a long long as 64-bit unsigned. %x
// writes upper-case hex. "%1:s-%0:s-%s" gives "b-a-b" because a plain %s continues after the last
// index used. In "%*d" the width comes from the arguments (4, then 7, gives "   7"). %n inserts
// thousands separators and shows two decimals by default.
TEST(ExtSysUtils, FormatSpecifiers)
{
    struct Case {
        QString pattern;
        std::vector<FmtArg> args;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("plain"), {}, QStringLiteral("plain") },
        { QStringLiteral("100%%"), {}, QStringLiteral("100%") },
        { QStringLiteral("%s and %s"), { QStringLiteral("a"), QStringLiteral("b") },
            QStringLiteral("a and b") },
        { QStringLiteral("%d|%5d|%-5d|%.3d"), { -7, 42, 42, 5 }, QStringLiteral("-7|   42|42   |005") },
        { QStringLiteral("%u"), { -1 }, QStringLiteral("4294967295") },
        { QStringLiteral("%u"), { static_cast<long long>(-1) << 40 },
            QStringLiteral("18446742974197923840") },
        { QStringLiteral("%x %.8x"), { 255, 5 }, QStringLiteral("FF 00000005") },
        { QStringLiteral(" (0x%.8x)"), { static_cast<int>(0x80070005u) }, QStringLiteral(" (0x80070005)") },
        { QStringLiteral("%1:s-%0:s-%s"), { QStringLiteral("a"), QStringLiteral("b") },
            QStringLiteral("b-a-b") },
        { QStringLiteral("%*d"), { 4, 7 }, QStringLiteral("   7") },
        { QStringLiteral("%.2f"), { 3.14159 }, QStringLiteral("3.14") },
        { QStringLiteral("%.0n"), { 1234567.0 }, QStringLiteral("1,234,567") },
        { QStringLiteral("%n"), { -1234.5 }, QStringLiteral("-1,234.50") },
        { QStringLiteral("%.2s"), { QStringLiteral("abc") }, QStringLiteral("ab") },
        { QStringLiteral("%S"), { QStringLiteral("x") }, QStringLiteral("x") },
        { QStringLiteral("%s"), { QChar(u'c') }, QStringLiteral("c") },
    };
    for (const Case& c : cases) {
        // initializer_list cannot be built from a vector; go through the pieces.
        QString got;
        // Only patterns with zero to four arguments are dispatched; a case with more would leave
        // got empty.
        switch (c.args.size()) {
        case 0:
            got = TryFormat(c.pattern);
            break;
        case 1:
            got = TryFormat(c.pattern, { c.args[0] });
            break;
        case 2:
            got = TryFormat(c.pattern, { c.args[0], c.args[1] });
            break;
        case 3:
            got = TryFormat(c.pattern, { c.args[0], c.args[1], c.args[2] });
            break;
        case 4:
            got = TryFormat(c.pattern, { c.args[0], c.args[1], c.args[2], c.args[3] });
            break;
        }
        EXPECT_EQ(got, c.expected) << c.pattern.toStdString();
    }
}

// The cases are a wrong argument type, too few arguments, an unknown conversion letter, and a
// trailing lone '%'.
TEST(ExtSysUtils, PatternsThatDoNotFitGiveFormatError)
{
    const QString prefix = QStringLiteral("Format error: ");
    EXPECT_EQ(
        TryFormat(QStringLiteral("%d files"), { QStringLiteral("x") }), prefix + QStringLiteral("%d files"));
    EXPECT_EQ(TryFormat(QStringLiteral("%s"), { 5 }), prefix + QStringLiteral("%s"));
    EXPECT_EQ(
        TryFormat(QStringLiteral("%s %s"), { QStringLiteral("one") }), prefix + QStringLiteral("%s %s"));
    EXPECT_EQ(TryFormat(QStringLiteral("%f"), { 5 }), prefix + QStringLiteral("%f"));
    EXPECT_EQ(TryFormat(QStringLiteral("%q"), { 5 }), prefix + QStringLiteral("%q"));
    EXPECT_EQ(TryFormat(QStringLiteral("50%")), prefix + QStringLiteral("50%"));
    EXPECT_EQ(TryFormat(QStringLiteral("%s"), {}), prefix + QStringLiteral("%s"));
    // Format throws where TryFormat returns the error text.
    EXPECT_THROW(Format(QStringLiteral("%d"), { 1.5 }), EConvertError);
    // Arguments left over are no error.
    EXPECT_EQ(TryFormat(QStringLiteral("%d"), { 1, 2 }), QStringLiteral("1"));
}

TEST(ExtSysUtils, SystemErrorMessageEndsWithTheNumber)
{
    // EACCES is 13 (0x0000000D) and ENOENT is 2. A code with no system text, such as 99999, gives
    // "Error code = 0x0001869F".
    EXPECT_EQ(SystemErrorMessage(EACCES), QStringLiteral("Permission denied (0x0000000D)"));
    EXPECT_EQ(SystemErrorMessage(ENOENT), QStringLiteral("No such file or directory (0x00000002)"));
    EXPECT_EQ(SystemErrorMessage(99999), QStringLiteral("Error code = 0x0001869F"));
    // Negative numbers print their 32-bit pattern.
    EXPECT_EQ(SystemErrorMessage(static_cast<int>(0x80070005u)), QStringLiteral("Input/output error (0x80070005)"));
    EXPECT_EQ(SystemErrorMessage(static_cast<int>(0x80040005u)), QStringLiteral("Error code = 0x80040005"));
    EXPECT_EQ(SystemErrorMessage(-1), QStringLiteral("Error code = 0xFFFFFFFF"));
}
