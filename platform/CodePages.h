#pragma once
// Windows code pages on the system's converters (iconv): the suite names an
// encoding by its code-page number (1252, 437, 65001, ...), and files the
// Windows programs wrote are read in that encoding.
#include <QByteArray>
#include <QString>

constexpr int CP_UTF16LE = 1200;
constexpr int CP_UTF16BE = 1201;
constexpr int CP_UTF7 = 65000;
constexpr int CP_UTF8 = 65001;

// The converter name of a code page ("CP1252", "ISO-8859-1", "UTF-8", ...);
// empty for a number below 1.
QByteArray CodePageConverterName(int CodePage);
// True when the system can convert the code page.
bool CodePageSupported(int CodePage);

// Bytes in CodePage as text. A byte the code page leaves undefined (or a
// sequence cut off at the end) keeps its value as a character, so nothing is
// dropped. False, and Text untouched, when the system has no converter for
// the code page.
bool DecodeCodePage(const QByteArray& Bytes, int CodePage, QString& Text);
// Text in CodePage. A character the code page lacks becomes "?" and clears
// Lossless. False, and Bytes untouched, when there is no converter.
bool EncodeCodePage(const QString& Text, int CodePage, QByteArray& Bytes, bool* Lossless = nullptr);

// The byte-order marks a text file may start with.
enum class TByteOrderMark { None, Utf8, Utf16LE, Utf16BE };
TByteOrderMark DetectByteOrderMark(const QByteArray& Bytes);
int ByteOrderMarkLength(TByteOrderMark Bom);
// The code page a byte-order mark stands for (0 for none).
int ByteOrderMarkCodePage(TByteOrderMark Bom);
// The byte-order mark of a code page (None for those that have none).
TByteOrderMark CodePageByteOrderMark(int CodePage);
// The bytes of a byte-order mark.
QByteArray ByteOrderMarkBytes(TByteOrderMark Bom);
