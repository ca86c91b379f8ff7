/*
 * Rates a password in three steps: AnalysePassword counts its features into a TPasswordAnalysis,
 * StrengthScore weighs them into a raw score, and GetPasswordStrength maps that score onto a
 * percentage. The counts cover the text as RemoveBlanks returns it. Bonuses come from length,
 * mixed classes, digits and symbols. Deductions come from single-class texts, repeated characters,
 * neighbours of one class and alphabet sequences.
 */
#include "PasswordStrength.h"

#include "StringUtils.h"

#include <algorithm>
#include <cmath>

namespace {

enum CharClass { ccUpper, ccLower, ccDigit, ccSymbol };

// Only ASCII letters and digits have their own class; every other character, accented letters
// included, counts as a symbol.
CharClass classOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return ccUpper;
    if (u >= u'a' && u <= u'z')
        return ccLower;
    if (u >= u'0' && u <= u'9')
        return ccDigit;
    return ccSymbol;
}

// Runs of three of an alphabet found in S, forwards or backwards, each run
// counted once.
int countRuns(const QString& s, const QString& alphabet)
{
    int n = 0;
    // Each window of three alphabet characters counts once, however often it occurs. "abcd" holds
    // "abc" and "bcd", giving 2, and "cba" counts as well.
    for (int i = 0; i + 3 <= alphabet.size(); ++i) {
        const QString run = alphabet.mid(i, 3);
        if (s.contains(run) || s.contains(ReverseText(run)))
            ++n;
    }
    return n;
}

} // namespace

QString ReverseText(const QString& S)
{
    QString r = S;
    std::reverse(r.begin(), r.end());
    return r;
}

TPasswordAnalysis AnalysePassword(const QString& Password)
{
    TPasswordAnalysis a;
    const QString s = RemoveBlanks(Password);
    a.Len = static_cast<int>(s.size());
    int consec[4] = { 0, 0, 0, 0 };
    int counts[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < a.Len; ++i) {
        const CharClass cls = classOf(s[i]);
        ++counts[cls];
        // Digits and symbols count as middle only when they are neither the first nor the last
        // character.
        if ((cls == ccDigit || cls == ccSymbol) && i > 0 && i < a.Len - 1)
            ++a.Middle;
        // Counts adjacent pairs of one class: "ABC" gives ConsecUpper 2.
        if (i > 0 && classOf(s[i - 1]) == cls)
            ++consec[cls];
        bool repeated = false;
        // Compares each character with every other one. For each equal character, the increment
        // grows by Len over their distance. At each repeated character the increment is then
        // divided by the count of unique characters so far and rounded up.
        for (int j = 0; j < a.Len; ++j) {
            if (j != i && s[j] == s[i]) {
                repeated = true;
                a.RepeatIncrement += static_cast<double>(a.Len) / std::abs(j - i);
            }
        }
        if (repeated) {
            ++a.RepeatChars;
            // unique reaches 0 when every character repeats; the increment is then only rounded
            // up.
            const int unique = a.Len - a.RepeatChars;
            a.RepeatIncrement
                = unique != 0 ? std::ceil(a.RepeatIncrement / unique) : std::ceil(a.RepeatIncrement);
        }
    }
    a.Upper = counts[ccUpper];
    a.Lower = counts[ccLower];
    a.Digits = counts[ccDigit];
    a.Symbols = counts[ccSymbol];
    a.ConsecUpper = consec[ccUpper];
    a.ConsecLower = consec[ccLower];
    a.ConsecDigits = consec[ccDigit];
    a.ConsecSymbols = consec[ccSymbol];

    const QString lower = s.toLower();
    a.SeqLetters = countRuns(lower, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    a.SeqDigits = countRuns(lower, QStringLiteral("0123456789"));
    a.SeqSymbols = countRuns(lower, QStringLiteral("!@#$%^&+-/*=?()[]{}~"));

    const int letters = a.Upper + a.Lower;
    if (letters > 0 && a.Digits == 0 && a.Symbols == 0)
        a.LettersOnly = a.Len;
    if (a.Digits > 0 && a.Digits == a.Len)
        a.DigitsOnly = a.Len;
    // Each bool adds 0 or 1, so Requirements lies in 0..5.
    a.Requirements = (a.Len >= 8) + (a.Upper > 0) + (a.Lower > 0) + (a.Digits > 0) + (a.Symbols > 0);
    return a;
}

int StrengthScore(const TPasswordAnalysis& A)
{
    long long t = 4LL * A.Len;
    if (A.Upper > 0 && A.Upper < A.Len)
        t += 2LL * (A.Len - A.Upper);
    if (A.Lower > 0 && A.Lower < A.Len)
        t += 2LL * (A.Len - A.Lower);
    if (A.Digits > 0 && A.Digits < A.Len)
        t += 4LL * A.Digits;
    t += 6LL * A.Symbols;
    if (A.DigitsOnly == 0)
        t += 2LL * A.Middle;
    if (A.Requirements > 3)
        t += 2LL * A.Requirements;
    t -= A.LettersOnly + A.DigitsOnly;
    // The increment is capped before the cast, so a huge value still fits in long long.
    t -= static_cast<long long>(std::trunc(std::min(A.RepeatIncrement, 1e15)));
    t -= 2LL * (A.ConsecUpper + A.ConsecLower + A.ConsecDigits);
    t -= 3LL * (A.SeqLetters + A.SeqDigits + A.SeqSymbols);
    return static_cast<int>(std::clamp<long long>(t, 0, 500));
}

int GetPasswordStrength(const QString& Password)
{
    // The curve 1 - e^(-t/100)/0.993 maps the score: t 0 gives about -0.7, which rounds to -1, and
    // t 500 gives about 99.3, which rounds to 99.
    const int t = StrengthScore(AnalysePassword(Password));
    // nearbyint rounds halves to the even number.
    return static_cast<int>(std::nearbyint((1.0 - std::exp(-t / 100.0) / 0.993) * 100.0));
}
