/*
 * Checks the texts built from the engine's error codes. As the rows show, the top nibble picks an
 * operation suffix, the next nibble a kind prefix, and the low byte the message. GetFileErrorText
 * joins these with an optional quoted name and detail. FailureLine adds a path and a reason taken
 * from an errno or from given words.
 */
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(FileErrors, TextOfEachPart)
{
    const QString sys0 = SystemErrorMessage(0);
    struct Case {
        int code;
        QString expected;
    };
    // Example: 0x610B splits into 6 (suffix Decrypt), 1 (prefix Error) and 0x0B (Decryption
    // failed). An unknown message index prints the whole code as eight hex digits. Rows 0x8004 and
    // 0x0404 show that some operation and kind values add nothing, and 128 is the user-termination
    // message.
    const Case cases[] = {
        { 0, sys0 },
        { 0x0100, sys0 }, // index 0 drops the kind prefix
        { 0x3100, sys0 + QStringLiteral(" (-> gunzip)") },
        { 128, QStringLiteral("Terminated by user") },
        { 0x3080, QStringLiteral("Terminated by user (-> gunzip)") },
        { 0x3004, QStringLiteral("Could not read from file (-> gunzip)") },
        { 0x610B, QStringLiteral("Error - Decryption failed (-> Decrypt)") },
        { 0x4209, QStringLiteral("Warning - Corrupt file (-> Zip)") },
        { 0x7326, QStringLiteral("Error(2) - Error deleting file (-> Unzip)") },
        { 0x1030, QStringLiteral("Unknown error code ($00001030) (-> Copy)") },
        { 0x00FF, QStringLiteral("Unknown error code ($000000FF)") },
        { 0x8004, QStringLiteral("Could not read from file") },
        { 0x0404, QStringLiteral("Could not read from file") },
        { 0x5124, QStringLiteral("Error - Error reading next zip segment (-> Encrypt)") },
        { 0x5123, QStringLiteral("Error - Could not rename temporary file (-> Encrypt)") },
        { 0x2107, QStringLiteral("Error - Low disk space (-> gzip)") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFileErrorText(c.code), c.expected) << std::hex << c.code;
}

TEST(FileErrors, NameAndDetail)
{
    // A name is quoted after a colon, and a detail goes in parentheses after it. Both come before
    // the operation suffix.
    const QString a = QStringLiteral("a.txt"), x = QStringLiteral("x");
    EXPECT_EQ(
        GetFileErrorText(0x2105, a), QStringLiteral("Error - Could not write to file: \"a.txt\" (-> gzip)"));
    EXPECT_EQ(GetFileErrorText(0x2105, a, x),
        QStringLiteral("Error - Could not write to file: \"a.txt\" (x) (-> gzip)"));
    EXPECT_EQ(GetFileErrorText(0x0105, a), QStringLiteral("Error - Could not write to file: \"a.txt\""));
    EXPECT_EQ(
        GetFileErrorText(0x0105, a, x), QStringLiteral("Error - Could not write to file: \"a.txt\" (x)"));
    // A detail without a name is not shown.
    EXPECT_EQ(GetFileErrorText(0x0105, QString(), x), QStringLiteral("Error - Could not write to file"));
    // Names with format characters are arguments, not pattern.
    EXPECT_EQ(GetFileErrorText(0x0102, QStringLiteral("100%.txt")),
        QStringLiteral("Error - Could not open file: \"100%.txt\""));
}

TEST(FileErrors, FailureLineAlwaysNamesWhatAndWhy)
{
    const QString dir = QStringLiteral("/dest/d000");
    // A numeric reason is turned into text by SystemErrorMessage, and a text reason is used as
    // given. An empty reason of either kind becomes "unknown reason", and an empty path is shown
    // as ?.
    struct Case {
        int code;
        QString path;
        TFailReason reason;
        QString expected;
    };
    const Case cases[] = {
        { 0x4117, dir, TFailReason(ENOTDIR),
            QStringLiteral("Error - Could not create directory: \"/dest/d000\" (%1) (-> Zip)")
                .arg(SystemErrorMessage(ENOTDIR)) },
        { 0x1117, dir, TFailReason(QStringLiteral("own words")),
            QStringLiteral("Error - Could not create directory: \"/dest/d000\" (own words) (-> Copy)") },
        // A reason that says nothing still says so; so does a missing path.
        { 0x0117, dir, TFailReason(0),
            QStringLiteral("Error - Could not create directory: \"/dest/d000\" (unknown reason)") },
        { 0x0117, QString(), TFailReason(QString()),
            QStringLiteral("Error - Could not create directory: \"?\" (unknown reason)") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureLine(c.code, c.path, c.reason), c.expected) << std::hex << c.code;
}
