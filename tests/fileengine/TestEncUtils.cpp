/*
 * Checks how ReadEncHeader reads the start of an encrypted stream, and how IsEncFile judges file
 * names. Each case builds a stream from the three-byte prefix, a flag byte, a time and attribute
 * stored lowest byte first, and filler. It then compares the key mode, the stream position after
 * the header, and the header fields the call reports.
 */
#include "EncUtils.h"

#include <gtest/gtest.h>

TEST(EncUtils, FlagByteGivesFormAndKeyMode)
{
    // Each row gives a flag byte and what the call should report for it. pos 10 means the prefix,
    // flag, four time bytes and two attribute bytes were consumed (3+1+4+2). pos 4 means only the
    // prefix and flag were.
    struct Case {
        std::uint8_t flag;
        int keyMode;
        std::int64_t pos;
        std::uint32_t time;
        std::uint16_t attr;
        bool magic;
    } cases[] = {
        { 0x53, 2, 10, 0x11223344, 0x0021, true }, // long header
        { 0x4B, 1, 10, 0x11223344, 0x0021, true }, { 0x5B, 3, 10, 0x11223344, 0x0021, true },
        { 0x52, 2, 4, 0, 0xFFFF, true }, // short form
        { 0x42, 0, 4, 0, 0xFFFF, true }, // no key mode: the caller's stays
        { 0x4A, 1, 4, 0, 0xFFFF, true },
        { 0x63, 0, 0, 0, 0xFFFF, false }, // bit 5 is part of the magic: old form
    };
    for (const Case& c : cases) {
        QByteArray bytes("QXE", 3);
        bytes.append(static_cast<char>(c.flag));
        // The time 0x11223344 comes lowest byte first, then the attribute 0x0021. The long-header
        // rows must read back exactly these values.
        bytes.append("\x44\x33\x22\x11\x21\x00", 6);
        bytes.append(QByteArray(40, 'z'));
        TMemoryStream s(bytes);
        std::uint8_t keyMode = 99;
        TEncHeader h;
        ASSERT_TRUE(ReadEncHeader(s, keyMode, h));
        EXPECT_EQ(keyMode, c.keyMode) << int(c.flag);
        EXPECT_EQ(s.Position(), c.pos) << int(c.flag);
        EXPECT_EQ(h.Time, c.time) << int(c.flag);
        EXPECT_EQ(h.Attr, c.attr) << int(c.flag);
        EXPECT_EQ(h.Magic != 0, c.magic) << int(c.flag);
    }
}

TEST(EncUtils, OtherBytesAreTheOldForm)
{
    // These starts are too long, too short or empty, and none has the prefix. The position is
    // placed at the stream's end, so ending at 0 shows the reader rewinds for the old form.
    for (const QByteArray& start : { QByteArray("ABCDEFGHIJKLMNOP"), QByteArray("QX"), QByteArray() }) {
        TMemoryStream s(start);
        s.SetPosition(start.size());
        std::uint8_t keyMode = 99;
        TEncHeader h;
        ASSERT_TRUE(ReadEncHeader(s, keyMode, h));
        EXPECT_EQ(keyMode, 0);
        EXPECT_EQ(h.Magic, 0u);
        EXPECT_EQ(s.Position(), 0);
    }
}

TEST(EncUtils, ExtensionTest)
{
    // The extension is matched without case and only as the last suffix, so x.enc.bak is not an
    // encrypted file.
    EXPECT_TRUE(IsEncFile(QStringLiteral("x.ENC")));
    EXPECT_TRUE(IsEncFile(QStringLiteral("/a/x.txt.enc")));
    EXPECT_FALSE(IsEncFile(QStringLiteral("x.enc.bak")));
}
