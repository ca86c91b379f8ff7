#include "FileNames.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(FileNames, EveryByteStringComesBackAsItWent)
{
    const QByteArray names[] = {
        "plain.txt",
        "gr\xc3\xbc\xc3\x9f"
        "e",
        "bad\xff\xfename", "\x80", "cut\xe2\x82", "overlong\xc0\xaf", "surrogate\xed\xa0\x80",
        "beyond\xf4\x90\x80\x80", "emoji\xf0\x9f\x98\x80\xff",
        "\xed\xb2\x80", // what an escaped byte would look like in UTF-8
    };
    for (const QByteArray& n : names) {
        const QString s = DecodeFileName(n);
        EXPECT_EQ(EncodeFileName(s), n) << n.toHex().toStdString();
        // Valid UTF-8 reads as QFile reads it.
        if (QString::fromUtf8(n).toUtf8() == n) {
            EXPECT_EQ(s, QFile::decodeName(n));
        }
    }
    // Two names that differ only in a byte that is not UTF-8 stay two names.
    EXPECT_NE(DecodeFileName("a\xff"), DecodeFileName("a\xfe"));
}
