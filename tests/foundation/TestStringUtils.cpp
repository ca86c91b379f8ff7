/*
 * Tests the small string helpers for command-line options, delimited and quoted lists, integer
 * parsing, quoting, case changes, plural messages, conversion to and from an 8-bit code page, and
 * escaping for logs. The Read functions take the string by reference and remove what they return,
 * so repeated calls walk through a list. Most tests are tables that stream the failing row into
 * the message.
 */
#include "StringUtils.h"

#include "FileNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(StringUtils, MatchOptionAcceptsPrefixesInAnyCase)
{
    struct Case {
        const char* param;
        const char* word;
        bool match;
    } cases[] = {
        { "", "lang", true },
        { "LANG", "lang", true },
        { "langs", "lang", false },
        { "p", "portable", true },
        { "Port", "portable", true },
        { "portables", "portable", false },
        { "portable:x", "portable", false },
        { "x", "lang", false },
    };
    // The parameter must be a prefix of the word in any case, and an empty parameter matches. A
    // longer one, or one with a ":value" part, does not.
    for (const auto& c : cases)
        EXPECT_EQ(MatchOption(QString::fromUtf8(c.param), QString::fromUtf8(c.word)), c.match) << c.param;
}

TEST(StringUtils, ReadOptionValueTakesTextAfterFirstColon)
{
    QString p = QStringLiteral("ini:/x/y:z.ini");
    // The text before the first colon must match the option as in MatchOption. On success the
    // parameter becomes everything after that colon, later colons included.
    EXPECT_TRUE(ReadOptionValue(p, QStringLiteral("ini")));
    EXPECT_EQ(p, QStringLiteral("/x/y:z.ini"));

    p = QStringLiteral("ini");
    // Without a colon the call fails and leaves the parameter unchanged.
    EXPECT_FALSE(ReadOptionValue(p, QStringLiteral("ini")));
    EXPECT_EQ(p, QStringLiteral("ini"));

    p = QStringLiteral(":fr");
    EXPECT_TRUE(ReadOptionValue(p, QStringLiteral("lang")));
    EXPECT_EQ(p, QStringLiteral("fr"));

    p = QStringLiteral("l:");
    EXPECT_TRUE(ReadOptionValue(p, QStringLiteral("lang")));
    EXPECT_EQ(p, QString());

    // "lx" is no prefix of "lang", so the call fails.
    p = QStringLiteral("lx:de");
    EXPECT_FALSE(ReadOptionValue(p, QStringLiteral("lang")));
}

TEST(StringUtils, ReadNextItemConsumesUpToDelimiter)
{
    QString s = QStringLiteral("a;b;;c");
    // Each call returns the text before the delimiter and removes it together with the delimiter,
    // so the doubled ";" yields one empty item.
    EXPECT_EQ(ReadNextItem(s, u';'), QStringLiteral("a"));
    EXPECT_EQ(ReadNextItem(s, u';'), QStringLiteral("b"));
    EXPECT_EQ(ReadNextItem(s, u';'), QString());
    EXPECT_EQ(ReadNextItem(s, u';'), QStringLiteral("c"));
    EXPECT_TRUE(s.isEmpty());
    // An exhausted string keeps returning empty text.
    EXPECT_EQ(ReadNextItem(s, u';'), QString());

    QString whole = QStringLiteral("no delimiter");
    // Text without a delimiter is returned whole and the string is emptied.
    EXPECT_EQ(ReadNextItem(whole, u';'), QStringLiteral("no delimiter"));
    EXPECT_TRUE(whole.isEmpty());
    EXPECT_EQ(FirstItem(QStringLiteral("x,y"), u','), QStringLiteral("x"));
}

TEST(StringUtils, ReadNextQuotedItem)
{
    struct Case {
        const char* in;
        const char* item;
        const char* rest;
    } cases[] = {
        { "\"a,b\",c", "a,b", "c" },
        { "\"\",x", "", "x" },
        { "  plain , next", "plain ", " next" },
        { "\"say \"\"hi\"\"\"  ,z", "say \"hi\"", "z" },
        { "\"open,end", "\"open,end", "" },
        { "\"ab\"", "ab", "" },
        { "\"a\",b", "a", "b" },
        { "   ", "", "" },
    };
    // A quoted item loses its quotes and has doubled quotes collapsed, and blanks between the
    // closing quote and the delimiter are skipped. An unquoted item loses leading blanks but keeps
    // trailing ones. The rest keeps its own leading blanks. An unclosed quote returns the raw text
    // with its quote and empties the string.
    for (const auto& c : cases) {
        QString s = QString::fromUtf8(c.in);
        EXPECT_EQ(ReadNextQuotedItem(s, u',', u'"'), QString::fromUtf8(c.item)) << c.in;
        EXPECT_EQ(s, QString::fromUtf8(c.rest)) << c.in;
    }
}

TEST(StringUtils, QuotedListToLinesCountsItems)
{
    int count = -1;
    // Items are joined with CRLF and the count receives their number.
    EXPECT_EQ(QuotedListToLines(QStringLiteral("\"a b\",c,\"d,e\""), u',', u'"', count),
        QStringLiteral("a b\r\nc\r\nd,e"));
    EXPECT_EQ(count, 3);
    // The two lines count as 1 here, the leading empty item being left out of the count.
    EXPECT_EQ(QuotedListToLines(QStringLiteral(",x"), u',', u'"', count), QStringLiteral("\r\nx"));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(QuotedListToLines(QString(), u',', u'"', count), QString());
    EXPECT_EQ(count, 0);
}

TEST(StringUtils, ReadNextInt64)
{
    QString s = QStringLiteral("10;x;30");
    // A field that is no number gives the default but is still removed, and an exhausted string
    // also gives the default.
    EXPECT_EQ(ReadNextInt64(s, ';', -1), 10);
    EXPECT_EQ(ReadNextInt64(s, ';', -1), -1);
    EXPECT_EQ(ReadNextInt64(s, ';', -1), 30);
    EXPECT_EQ(ReadNextInt64(s, ';', -1), -1);

    QString h = QStringLiteral(" $FF,-9223372036854775808,9223372036854775808,+7");
    // A leading blank, a "$" hex prefix and a "+" sign are accepted, and the int64 minimum reads
    // in full.
    EXPECT_EQ(ReadNextInt64(h, ',', 0), 255);
    EXPECT_EQ(ReadNextInt64(h, ',', 0), INT64_MIN);
    EXPECT_EQ(ReadNextInt64(h, ',', 0), 0); // overflow gives the default
    EXPECT_EQ(ReadNextInt64(h, ',', 0), 7);
}

TEST(StringUtils, FindQuotedText)
{
    int start = 1;
    const QString s = QStringLiteral("a 'b' 'c d' 'e");
    // The match is returned with its quotes, and start moves past it so the next call finds the
    // next pair.
    EXPECT_EQ(FindQuotedText(s, u'\'', start), QStringLiteral("'b'"));
    EXPECT_EQ(start, 6);
    EXPECT_EQ(FindQuotedText(s, u'\'', start), QStringLiteral("'c d'"));
    const int before = start;
    // An unclosed quote gives empty text and leaves start where it was.
    EXPECT_EQ(FindQuotedText(s, u'\'', start), QString());
    EXPECT_EQ(start, before);
}

TEST(StringUtils, QuoteIfContains)
{
    // An empty character set quotes any non-empty text, while empty text stays empty.
    EXPECT_EQ(QuoteIfContains(QString(), QString()), QString());
    EXPECT_EQ(QuoteIfContains(QStringLiteral("abc"), QString()), QStringLiteral("\"abc\""));
    EXPECT_EQ(QuoteIfContains(QStringLiteral("abc"), QStringLiteral(" ")), QStringLiteral("abc"));
    // Quotes inside the text are doubled when it is wrapped.
    EXPECT_EQ(
        QuoteIfContains(QStringLiteral("a \"b\""), QStringLiteral(" ")), QStringLiteral("\"a \"\"b\"\"\""));
}

TEST(StringUtils, SmallConveniences)
{
    // TextPos ignores case, also for non-ASCII letters, returns a 1-based position and returns 0
    // when there is no match; TextPosEx starts its search at the given position.
    EXPECT_EQ(TextPos(QStringLiteral("ÄB"), QStringLiteral("xxäb")), 3);
    EXPECT_EQ(TextPos(QStringLiteral("q"), QStringLiteral("abc")), 0);
    EXPECT_EQ(TextPosEx(QStringLiteral("a"), QStringLiteral("abca"), 2), 4);
    EXPECT_EQ(ChangeCase(QStringLiteral("aB"), tcUpper), QStringLiteral("AB"));
    EXPECT_EQ(ChangeCase(QStringLiteral("aB"), tcLower), QStringLiteral("ab"));
    EXPECT_EQ(ChangeCase(QStringLiteral("aB"), tcNone), QStringLiteral("aB"));
    EXPECT_EQ(RemoveChars(QStringLiteral("a-b_c"), QStringLiteral("-_")), QStringLiteral("abc"));
    EXPECT_EQ(RemoveBlanks(QStringLiteral(" a b ")), QStringLiteral("ab"));
    EXPECT_EQ(RepeatChar(u'x', 0), QString());
    EXPECT_EQ(RepeatChar(u'x', 255).size(), 255);
    // Blanks are not empty.
    EXPECT_FALSE(IsEmptyStr(QStringLiteral("  ")));
    EXPECT_EQ(ReplaceChar(QStringLiteral("a.b.c"), u'.', u'/'), QStringLiteral("a/b/c"));
    // Every repeat of the character at that end is removed.
    EXPECT_EQ(TrimLeadingChar(QStringLiteral("//a/"), u'/'), QStringLiteral("a/"));
    EXPECT_EQ(TrimTrailingChar(QStringLiteral("//a//"), u'/'), QStringLiteral("//a"));
}

TEST(StringUtils, PluralText)
{
    const QString zero = QStringLiteral("No files"), one = QStringLiteral("1 file"),
                  many = QStringLiteral("%u files");
    EXPECT_EQ(PluralText(zero, one, many, 1, true), one);
    EXPECT_EQ(PluralText(zero, one, many, 0, true), zero);
    // An empty zero text falls back to the many text with 0.
    EXPECT_EQ(PluralText(QString(), one, many, 0, true), QStringLiteral("0 files"));
    // The number replaces "%u". With grouping on, a separator appears from five digits, so 9999
    // stays ungrouped while 12345 becomes "12,345".
    EXPECT_EQ(PluralText(zero, one, many, 9999, true), QStringLiteral("9999 files"));
    EXPECT_EQ(PluralText(zero, one, many, 12345, true), QStringLiteral("12,345 files"));
    EXPECT_EQ(PluralText(zero, one, many, 12345, false), QStringLiteral("12345 files"));
    // A format other than "%u" yields the text with a "Format error: " prefix.
    EXPECT_EQ(PluralText(zero, one, QStringLiteral("%s files"), 5, false),
        QStringLiteral("Format error: %s files"));
}

TEST(StringUtils, TryStrToInt64)
{
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        { "12", true, 12 },
        { " 12", true, 12 },
        { "12 ", false, 0 },
        { "$ff", true, 255 },
        { "0x10", true, 16 },
        { "-$10", true, -16 },
        { "", false, 0 },
        { "+", false, 0 },
        { "$", false, 0 },
        { "1e3", false, 0 },
        { "9223372036854775807", true, INT64_MAX },
        { "9223372036854775808", false, 0 },
    };
    for (const Case& c : cases) {
        std::int64_t v = -99;
        EXPECT_EQ(TryStrToInt64(QString::fromLatin1(c.text), v), c.ok) << c.text;
        // Unlike the hex reader, a failed parse leaves the value untouched, so it stays at -99.
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

TEST(StringUtils, AnsiCodePageConversions)
{
    // Code page 1252 is the default.
    EXPECT_EQ(AnsiCodePage(), 1252);
    // Undefined bytes of the code page keep their value.
    EXPECT_EQ(AnsiToString(QByteArray("M\xFCller \x80\x81")), QStringLiteral("Müller €\u0081"));
    bool lossless = false;
    EXPECT_EQ(StringToAnsi(QStringLiteral("Müller €"), &lossless), QByteArray("M\xFCller \x80"));
    EXPECT_TRUE(lossless);
    // The flag turns false once any character becomes "?". A character outside the basic plane
    // gives a single "?".
    EXPECT_EQ(StringToAnsi(QStringLiteral("日€😀x"), &lossless), QByteArray("?\x80?x"));
    EXPECT_FALSE(lossless);

    // An unknown code page is refused and the current one is kept.
    EXPECT_FALSE(SetAnsiCodePage(99999));
    EXPECT_EQ(AnsiCodePage(), 1252);
    ASSERT_TRUE(SetAnsiCodePage(437));
    EXPECT_EQ(AnsiToString(QByteArray("\x81\xE1")), QStringLiteral("üß"));
    // Switched back, since the code page is shared by later tests.
    ASSERT_TRUE(SetAnsiCodePage(1252));
}

TEST(StringUtils, LogSafeTextShowsBytesAndControlsOnOneLine)
{
    // Bytes that do not decode show as \xHH, and line breaks and tabs are escaped the same way, so
    // each entry stays on one line.
    EXPECT_EQ(LogSafeText(DecodeFileName("bad\xff\xfename")), QStringLiteral("bad\\xFF\\xFEname"));
    EXPECT_EQ(LogSafeText(QStringLiteral("a\nb\rc\td")), QStringLiteral("a\\x0Ab\\x0Dc\\x09d"));
    EXPECT_EQ(LogSafeText(QString(QChar(0x2028))), QStringLiteral("\\u2028"));
    const QString emoji = DecodeFileName("\xf0\x9f\x98\x80");
    // Characters outside the basic plane stay as they are.
    EXPECT_EQ(LogSafeText(emoji), emoji);
}

// Bytes from a server: valid UTF-8 is text, C1 controls show as controls
// whether they come as characters or raw bytes, and no byte of a broken or
// overlong sequence turns into a character it only spells.
TEST(StringUtils, LogSafeBytesReadsOnlyValidUtf8AsText)
{
    struct Case {
        QByteArray Bytes;
        QString Shown;
    } cases[] = {
        { "250 ok \xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80",
            QStringLiteral("250 ok ü € ") + QString::fromUtf8("\xF0\x9F\x98\x80") },
        { "\x1B[2J\x07\x7F", QStringLiteral("\\x1B[2J\\x07\\x7F") },
        { "\xC2\x9B"
          "31m \x9B"
          "32m",
            QStringLiteral("\\x9B31m \\x9B32m") },
        // Overlong forms of ESC, "/" and NUL.
        { "\xC1\x9B \xE0\x80\xAF \xF0\x80\x80\x80",
            QStringLiteral("\\xC1\\x9B \\xE0\\x80\\xAF \\xF0\\x80\\x80\\x80") },
        // A surrogate, a code point beyond U+10FFFF, sequences cut short.
        { "\xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82 \xC3",
            QStringLiteral("\\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xE2\\x82 \\xC3") },
        { "a\r\nb", QStringLiteral("a\\x0D\\x0Ab") },
    };
    // The failure message shows the input bytes as hex, since they may not print.
    for (const Case& c : cases)
        EXPECT_EQ(LogSafeBytes(c.Bytes), c.Shown) << c.Bytes.toHex().constData();
}
