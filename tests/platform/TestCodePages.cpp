/*
 * Checks the code page conversions. Each listed code page must be reported supported, must decode
 * its sample bytes to the expected text, and must encode that text back to the same bytes with no
 * loss. The tests also pin down lossy input: undefined bytes, a cut UTF-8 sequence, and characters
 * the target lacks. Unknown code pages must be refused without touching the output. Detected byte
 * order marks must agree in kind, length and code page with each other.
 */
#include "CodePages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(CodePages, DecodesTheSuitesCodePages)
{
    struct Row {
        int codePage;
        QByteArray bytes;
        QString text;
    };
    // Every row is round-tripped, so the bytes must be the exact encoding of the text. The 28605
    // and 28591 rows share byte 0xA4 yet expect € and ¤. The two UTF-16 rows hold the same text in
    // opposite byte orders (41 00 00 01 against 00 41 01 00).
    const Row rows[] = {
        { 1252, QByteArray("\x80 \xE4\xF6\xFC\xDF"), QStringLiteral("€ äöüß") },
        { 437, QByteArray("\x81\x84\x94\xE1"), QStringLiteral("üäöß") },
        { 850, QByteArray("\x9B\xD5"), QStringLiteral("øı") },
        { 1251, QByteArray("\xCF\xF0\xE8"), QStringLiteral("При") },
        { 28605, QByteArray("\xA4"), QStringLiteral("€") },
        { 28591, QByteArray("\xA4"), QStringLiteral("¤") },
        { 20866, QByteArray("\xF0\xD2\xC9"), QStringLiteral("При") },
        { CP_UTF8, QByteArray("\xC3\xA4\xE2\x82\xAC"), QStringLiteral("ä€") },
        { CP_UTF16LE, QByteArray("A\0\x00\x01", 4), QStringLiteral("A\u0100") },
        { CP_UTF16BE, QByteArray("\0A\x01\x00", 4), QStringLiteral("A\u0100") },
    };
    for (const Row& r : rows) {
        // Tags each failure with its code page, since the expectations below print only values.
        SCOPED_TRACE(r.codePage);
        EXPECT_TRUE(CodePageSupported(r.codePage));
        QString text;
        ASSERT_TRUE(DecodeCodePage(r.bytes, r.codePage, text));
        EXPECT_EQ(text, r.text);
        QByteArray back;
        // Starts false, so only a call that sets it to true passes.
        bool lossless = false;
        ASSERT_TRUE(EncodeCodePage(r.text, r.codePage, back, &lossless));
        EXPECT_TRUE(lossless);
        EXPECT_EQ(back, r.bytes);
    }
}

TEST(CodePages, UndefinedBytesKeepTheirValueAndMissingCharactersAreReported)
{
    // 0x81 is undefined in 1252; a cut UTF-8 sequence at the end.
    QString text;
    // An undefined byte keeps its value as a code point (0x81 becomes U+0081). The cut lead byte
    // 0xC3 at the end becomes U+00C3, and both decodes still succeed.
    ASSERT_TRUE(DecodeCodePage(QByteArray("a\x81z"), 1252, text));
    EXPECT_EQ(text, QStringLiteral("a\u0081z"));
    ASSERT_TRUE(DecodeCodePage(QByteArray("ok\xC3"), CP_UTF8, text));
    EXPECT_EQ(text, QStringLiteral("ok\u00C3"));

    QByteArray bytes;
    // Starts true so the test sees the encoder clear it: € has no byte in 437, so it becomes '?'
    // while the call still returns true.
    bool lossless = true;
    ASSERT_TRUE(EncodeCodePage(QStringLiteral("a€b"), 437, bytes, &lossless));
    EXPECT_FALSE(lossless);
    EXPECT_EQ(bytes, QByteArray("a?b"));
}

TEST(CodePages, UnknownCodePagesAreRefusedAndLeaveTheOutputAlone)
{
    EXPECT_FALSE(CodePageSupported(0));
    EXPECT_FALSE(CodePageSupported(99999));
    QString text = QStringLiteral("unchanged");
    // A refused call writes no partial result, so text keeps its earlier value.
    EXPECT_FALSE(DecodeCodePage(QByteArray("x"), 99999, text));
    EXPECT_EQ(text, QStringLiteral("unchanged"));
    QByteArray bytes("kept");
    EXPECT_FALSE(EncodeCodePage(QStringLiteral("x"), -1, bytes));
    EXPECT_EQ(bytes, QByteArray("kept"));
}

TEST(CodePages, ByteOrderMarks)
{
    struct Row {
        QByteArray bytes;
        TByteOrderMark bom;
        int length;
        int codePage;
    };
    // The two bytes EF BB are a cut UTF-8 mark and count as no mark. Rows with no mark expect
    // length 0 and code page 0.
    const Row rows[] = {
        { QByteArray("\xEF\xBB\xBFx"), TByteOrderMark::Utf8, 3, CP_UTF8 },
        { QByteArray("\xFF\xFEx\0", 4), TByteOrderMark::Utf16LE, 2, CP_UTF16LE },
        { QByteArray("\xFE\xFF\0x", 4), TByteOrderMark::Utf16BE, 2, CP_UTF16BE },
        { QByteArray("\xEF\xBB"), TByteOrderMark::None, 0, 0 },
        { QByteArray(), TByteOrderMark::None, 0, 0 },
        { QByteArray("plain"), TByteOrderMark::None, 0, 0 },
    };
    for (const Row& r : rows) {
        const TByteOrderMark bom = DetectByteOrderMark(r.bytes);
        EXPECT_EQ(bom, r.bom) << r.bytes.toHex().constData();
        EXPECT_EQ(ByteOrderMarkLength(bom), r.length);
        EXPECT_EQ(ByteOrderMarkCodePage(bom), r.codePage);
        // Mapping a code page back to its mark only applies where a mark exists; 1252 below checks
        // a code page without one.
        if (r.codePage != 0) {
            EXPECT_EQ(CodePageByteOrderMark(r.codePage), bom);
            EXPECT_TRUE(r.bytes.startsWith(ByteOrderMarkBytes(bom)));
        }
    }
    EXPECT_EQ(CodePageByteOrderMark(1252), TByteOrderMark::None);
}
