#pragma once
// A small writer of the suite's own backup formats for the tests: the gzip
// form with the size subfield, the encrypted gzip form (".gze"), the
// encrypted single file (".enc") and the single-entry zip with the suite's
// mark (flag bit 7), optionally AES-encrypted. Written from the formats'
// definitions; the AES part is the engine's TEncryption, cross-checked
// against 7-Zip by the tests.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace SuiteWriter {

// Little-endian fields appended to B, as the formats store their numbers.
void Put16(QByteArray& B, std::uint32_t V);
void Put32(QByteArray& B, std::uint32_t V);
void Put64(QByteArray& B, std::uint64_t V);

// Raw deflate data (no zlib header, window 32 KiB).
QByteArray Deflate(const QByteArray& Data, int Level = 6);
// zlib's CRC-32.
std::uint32_t Crc32(const QByteArray& Data);

// The plain gzip form: FLG 0x04 (+ 0x08 with a name), the size subfield,
// the name (in the ANSI code page with OS 0, or UTF-8 with OS 11).
QByteArray Gz(
    const QByteArray& Data, const QByteArray& StoredName, std::uint32_t MTime, bool Utf8Name = false);
// The encrypted form: FLG 0x2C, the size and "QX" subfields, one AES stream
// of the deflate data, CRC32 0. KeyMode 1..3.
QByteArray Gze(const QByteArray& Data, const QByteArray& StoredName, std::uint32_t MTime,
    const QByteArray& Password, int KeyMode);
// One AES stream of Data.
QByteArray AesStream(const QByteArray& Data, const QByteArray& Password, int KeyMode);

enum class EncForm { Long, Short, Old };
// An encrypted single file.
QByteArray Enc(const QByteArray& Data, const QByteArray& Password, int KeyMode, std::uint32_t Time,
    std::uint16_t Attr, EncForm Form = EncForm::Long);

// A single-entry zip as the suite writes it (flag bit 7, local header at
// offset 0, one central header). With a password the entry is AES-encrypted
// (method 99, AE-2 below 20 bytes, else AE-1).
QByteArray SingleZip(const QByteArray& Data, const QByteArray& Name, std::uint32_t DosTime,
    std::uint16_t Attr, bool Deflated, const QByteArray& Password = QByteArray(), int KeyMode = 3);

} // namespace SuiteWriter
