#pragma once
// Integers as decimal, hexadecimal, octal and binary text with fixed widths,
// zero padding and digit groups; the readers of such texts; byte counts as
// short texts with units. The writers and the "Try" readers never raise.
#include <QChar>
#include <QString>

#include <cstdint>

// Display mode of a number; "$", "%" and "!" mark hexadecimal, octal and
// binary in text.
enum TNumMode { nmDecimal, nmHex, nmOctal, nmBin, nmZeroDec };

// Value with at least N digits, zero-padded after the sign (-5, 3 gives
// -005); N = 0 gives the plain number, a negative N ''.
QString ZeroPadInt(std::int64_t Value, int N);
// Width 0: plain; > 0: right-aligned with blanks; < 0: padded to -Width and
// grouped by three with the locale's thousands separator, blanks and sign
// counted like digits.
QString IntToStrWidth(std::int64_t Value, int Width);
// S with Ch put in front up to Count characters.
QString PadLeftChar(const QString& S, QChar Ch, int Count);
// Ch before every Group-th character counted from the right end.
QString GroupText(const QString& S, int Group, QChar Ch);
QString IntToHexGrouped(std::uint32_t Value, int Digits, int Group);
QString IntToStrGrouped(std::int64_t Value, int Digits, int Group, bool ZeroFill);
QString IntToOctGrouped(std::uint32_t Value, int Digits, int Group);
QString IntToBinGrouped(std::uint32_t Value, int Digits, int Group);
// A byte count as "1023 B", "1.50 KiB", "10.0 MB" ...: binary (1024, KiB)
// or decimal (1000, kB) units, two decimals below 10, one below 100, none
// above, always two for giga; Trim drops the decimals of a nearly whole
// number. DecSep QChar() uses the locale's decimal separator.
QString SizeToStr(std::int64_t Size, bool Decimal = false, bool Trim = false, QChar DecSep = QChar());

// Readers: optional "-", optional prefix ("$", "%", "!"), the digits; blanks
// anywhere are ignored (for hexadecimal only behind the "$"). The Try forms
// give false and 0 for a bad text; the others raise EConvertError.
bool TryHexStrToInt64(const QString& S, std::int64_t& V);
std::int64_t HexStrToInt64(const QString& S);
bool TryOctStrToInt64(const QString& S, std::int64_t& V);
std::int64_t OctStrToInt64(const QString& S);
bool TryBinStrToInt64(const QString& S, std::int64_t& V);
std::int64_t BinStrToInt64(const QString& S);

// True when V lies within 0.1 (one decimal) or 0.01 (two) of a whole number;
// true for Decimals < 1, false for Decimals > 2.
bool NearlyWhole(double V, int Decimals);
