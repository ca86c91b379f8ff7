/*
 * Checks the password scorer in two stages. AnalysePassword counts character classes and runs into
 * a TPasswordAnalysis, StrengthScore turns those counts into a raw score, and GetPasswordStrength
 * maps a password onto a rating. The table shows -1 for empty, repeated-only or plain digit-run
 * input. Both example passwords of twelve characters, with four of each class, reach the same 134
 * and 74.
 */
#include "PasswordStrength.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(PasswordStrength, ScoresAndRatings)
{
    struct Case {
        QString pwd;
        int score;
        int rating;
    };
    const Case cases[] = {
        { QString(), 0, -1 },
        { QStringLiteral("aaaa"), 0, -1 },
        { QStringLiteral("12345678"), 0, -1 },
        { QStringLiteral("a"), 3, 2 },
        { QStringLiteral("abc"), 2, 1 },
        { QStringLiteral("password"), 8, 7 },
        { QStringLiteral("Password1"), 54, 41 },
        { QStringLiteral("Aa1!Bb2@Cc3#"), 134, 74 },
        { QStringLiteral("Xk7%Qm3&Rv9*"), 134, 74 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrengthScore(AnalysePassword(c.pwd)), c.score) << c.pwd.toStdString();
        EXPECT_EQ(GetPasswordStrength(c.pwd), c.rating) << c.pwd.toStdString();
    }
}

TEST(PasswordStrength, RatingCurve)
{
    // T = 100 gives 63 and the top of the scale 99, not 100.
    TPasswordAnalysis a;
    // Only these fields are set; the rest keep their defaults, so the score comes from the length
    // alone.
    a.Len = 25;
    a.LettersOnly = 0;
    a.Symbols = 0;
    EXPECT_EQ(StrengthScore(a), 100);
    const QString strong = QStringLiteral("Zq8!Wr4$Lp6^Tn2&Hs9*Kv3(Mx7)By5+Fd1?Gj0~Ce.Ao,Ui:Ey;Ob<");
    EXPECT_EQ(StrengthScore(AnalysePassword(strong)), 500);
    EXPECT_EQ(GetPasswordStrength(strong), 99);
}

TEST(PasswordStrength, BlanksAndBackwardRuns)
{
    // Blanks do not change the rating.
    EXPECT_EQ(GetPasswordStrength(QStringLiteral("horse battery")),
        GetPasswordStrength(QStringLiteral("horsebattery")));
    const TPasswordAnalysis fwd = AnalysePassword(QStringLiteral("xabcx"));
    const TPasswordAnalysis back = AnalysePassword(QStringLiteral("xcbax"));
    // A run of three letters counts once, in either direction.
    EXPECT_EQ(fwd.SeqLetters, 1);
    EXPECT_EQ(back.SeqLetters, 1);
    // Three symbols in a row count as one symbol run.
    EXPECT_EQ(AnalysePassword(QStringLiteral("a!@#b")).SeqSymbols, 1);
    // A run of four digits counts twice, one more than a run of three.
    EXPECT_EQ(AnalysePassword(QStringLiteral("9876")).SeqDigits, 2);
    // Letters outside A to Z are symbols.
    const TPasswordAnalysis accented = AnalysePassword(QStringLiteral("\u00e9A"));
    // Counted as a symbol because it lies outside A to Z; the uppercase A is still counted as
    // Upper.
    EXPECT_EQ(accented.Symbols, 1);
    EXPECT_EQ(accented.Upper, 1);
    EXPECT_EQ(ReverseText(QStringLiteral("abc")), QStringLiteral("cba"));
}
