/*
 * Tests the backup-copy suffix helpers: SuffixStem cuts a suffix pattern at its placeholder, and
 * RemoveSuffix strips a matching suffix from a file name wherever it stands.
 */
#include "HistorySuffix.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(HistorySuffix, StemIsTheTextBeforeThePlaceholder)
{
    EXPECT_EQ(SuffixStem(QStringLiteral("bak-#")), QStringLiteral("bak-"));
    EXPECT_EQ(SuffixStem(QStringLiteral("bak-%date%")), QStringLiteral("bak-"));
    EXPECT_EQ(SuffixStem(QStringLiteral("old#%x%")), QStringLiteral("old#"));
    EXPECT_EQ(SuffixStem(QStringLiteral("copy")), QStringLiteral("copy"));
}

TEST(HistorySuffix, RemovesTheSuffixWhereverItStands)
{
    struct Case {
        const char* Name;
        const char* Suffix;
        const char* Expected;
    } cases[] = {
        { "report.bak-3.docx", "bak-#", "report.docx" },
        { "report.docx.bak-3", "bak-#", "report.docx" },
        { "Report.BAK-12.docx", "bak-#", "Report.docx" },
        { "report.docx", "bak-#", "report.docx" },
        { "a.b.c", "", "a.c" },
        { "x.bak-2024-01-01.txt", "bak-%date%", "x.txt" },
    };
    // The cases cover a suffix in the middle and at the end, upper case, no match, an empty suffix
    // that drops one inner part ("a.b.c" to "a.c"), and a date placeholder.
    for (const Case& c : cases)
        EXPECT_EQ(RemoveSuffix(QString::fromUtf8(c.Name), QString::fromUtf8(c.Suffix)),
            QString::fromUtf8(c.Expected))
            << c.Name;
}
