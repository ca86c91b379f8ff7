#pragma once
// The strength rating of a password that the new-password dialog shows as a
// coloured bar: a weighted sum of bonuses and deductions over the
// characters, clamped and mapped onto a percentage. A pure function.
#include <QString>

struct TPasswordAnalysis {
    int Len = 0;
    int Upper = 0, Lower = 0, Digits = 0, Symbols = 0;
    int Middle = 0;
    int ConsecUpper = 0, ConsecLower = 0, ConsecDigits = 0, ConsecSymbols = 0;
    int RepeatChars = 0;
    double RepeatIncrement = 0;
    int SeqLetters = 0, SeqDigits = 0, SeqSymbols = 0;
    int LettersOnly = 0, DigitsOnly = 0;
    int Requirements = 0;
};

QString ReverseText(const QString& S);
TPasswordAnalysis AnalysePassword(const QString& Password);
// The raw score T, clamped to 0..500.
int StrengthScore(const TPasswordAnalysis& A);
// -1 (T = 0) to 99 (T = 500).
int GetPasswordStrength(const QString& Password);
