#pragma once
// The suite's small string routines: the command-line option syntax and the
// readers that take delimited and quoted items off the front of a string.
// Positions count from 1; 0 means not found. Nothing here raises.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>

enum TTextChange { tcNone, tcLower, tcUpper };

// True when the lower-cased Param equals the first Param.size() characters
// of Word: any prefix of an option word, in any case, matches it.
bool MatchOption(const QString& Param, const QString& Word);
// "word:value": when the text before the first ':' matches Word, Param
// becomes the value and the result is true; otherwise Param stays.
bool ReadOptionValue(QString& Param, const QString& Word);
// The index of the first of Words that Value abbreviates (MatchOption); -1
// for none. For option values chosen from a list ("-end:restart").
int MatchOptionWord(const QString& Value, std::initializer_list<const char*> Words);

// The text before the first Delim (all of S without one); it and the Delim
// are removed from S.
QString ReadNextItem(QString& S, QChar Delim);
QString FirstItem(const QString& S, QChar Delim);
// The next item, quoted by Quote or not; doubled quotes inside a quoted item
// stand for one. The item and its delimiter are removed from S.
QString ReadNextQuotedItem(QString& S, QChar Delim, QChar Quote);
// The items of S joined by CR LF; Count is the number of items read (an
// empty first item is not counted).
QString QuotedListToLines(QString S, QChar Delim, QChar Quote, int& Count);
// The next item as a 64-bit integer (decimal or "$" hexadecimal); Default
// when S is empty or the item is not a number (the item is removed anyway).
std::int64_t ReadNextInt64(QString& S, char Delim, std::int64_t Default);
// The standard integer conversion: optional blanks and sign, then decimal
// digits or "$" (or "0x") and hexadecimal digits; false when S is not such a
// number or does not fit 64 bits (Value then stays).
bool TryStrToInt64(const QString& S, std::int64_t& Value);
// The next text enclosed in Quote at or after Start, with both quotes; Start
// moves behind it. '' and Start unchanged when there is no complete pair.
QString FindQuotedText(const QString& S, QChar Quote, int& Start);
// S in double quotes (inner double quotes doubled) when it holds any of
// Chars or Chars is empty; '' for an empty S.
QString QuoteIfContains(const QString& S, const QString& Chars);

int TextPos(const QString& Sub, const QString& S);
int TextPosEx(const QString& Sub, const QString& S, int Offset);
QString ChangeCase(const QString& S, TTextChange Mode);
QString RemoveChars(const QString& S, const QString& Chars);
// <0, 0, >0: A and B compared with the letters A to Z taken as a to z and
// every other character by its UTF-16 code (for ASCII names the order of
// QString::compare with Qt::CaseInsensitive, without its Unicode tables).
int CompareAsciiNoCase(const QString& A, const QString& B);
QString RemoveBlanks(const QString& S);
QString RepeatChar(QChar Ch, std::uint8_t Count);
bool IsEmptyStr(const QString& S);
QString ReplaceChar(const QString& S, QChar Old, QChar New);
QString TrimLeadingChar(const QString& S, QChar Ch);
QString TrimTrailingChar(const QString& S, QChar Ch);

// The count phrase of a message: OneText for 1, ZeroText for 0 when it is
// not empty, else ManyFmt formatted with N; with Grouped and N >= 10000 the
// number carries the locale's thousands separators.
QString PluralText(
    const QString& ZeroText, const QString& OneText, const QString& ManyFmt, std::int32_t N, bool Grouped);

// The ANSI code page (the setting AnsiCodePage, 1252 unless a program sets
// another): the 8-bit encoding of files and fields that the suite's Windows
// programs wrote without a byte-order mark.
int AnsiCodePage();
// A code page the system cannot convert is refused (result false).
bool SetAnsiCodePage(int CodePage);
// Bytes in the ANSI code page as text; a byte the code page leaves undefined
// keeps its value as a character (0x81 gives U+0081), so nothing is lost.
QString AnsiToString(const QByteArray& Bytes);
// Text in the ANSI code page; a character the code page lacks becomes "?"
// and clears Lossless.
QByteArray StringToAnsi(const QString& S, bool* Lossless = nullptr);

// The bytes of a password, as keys and in stored records: the text in the
// ANSI code page when every character exists there; otherwise (or when the
// code page is unknown to iconv) the UTF-8 bytes of the whole text, so no
// character is lost or replaced by '?'.
QByteArray PasswordToAnsi(const QString& Password);
// The reverse: bytes that are valid UTF-8 and hold a character outside the
// code page read as UTF-8, all others are decoded with the code page.
QString AnsiToPassword(const QByteArray& Bytes);
// The longest password a stored record holds whole: its length prefix has
// 13 bits.
constexpr int MaxStoredPasswordBytes = 0x1FFF;
// Whether the bytes of Password (PasswordToAnsi) fit a stored record. The
// fields of passwords that are stored refuse one that does not, whatever
// its count of characters: 8191 bytes are 2730 characters of three bytes
// or 8191 ASCII characters.
bool PasswordFitsRecord(const QString& Password);

// Text from outside (a group, user, device or file name) as a run log shows
// it: control characters, line and paragraph separators and bidi controls
// become "\xHH" (or "\uHHHH"), and a byte of a file name that was not UTF-8 (see
// FileNames.h) "\xHH" of that byte, so a name never starts a line of its
// own and reads as the bytes it is.
QString LogSafeText(const QString& Text);
// Bytes from outside (a server's reply) as LogSafeText shows them: UTF-8
// read as text, every byte that is not part of valid UTF-8 "\xHH", so a
// C1 control sent as a raw byte is as harmless as one sent as a character.
QString LogSafeBytes(const QByteArray& Bytes);
// Text as a message or a mail body shows it: as LogSafeText, but its line
// breaks (LF, CR LF) and tabs stay, for a text of several lines.
QString ShownText(const QString& Text);
// Line, as LogSafeText shows it, and a line break on the standard error in
// one write. Every line a program leaves there goes through it.
void SayOnStderr(const QString& Line);
