/*
 * Builds byte-exact test inputs in memory, in the suite's gzip, encrypted gzip, encrypted
 * single-file and single-entry zip layouts. Every builder appends its numbers little-endian
 * through Put16, Put32 and Put64 and compresses with Deflate. The encrypted layouts wrap their
 * payload with AesStream, which calls the engine's TEncryption to write a header, then one
 * encrypted block, then a trailer. Gz and Gze share gzHeader, so they differ only in the flag
 * byte, the key-mode subfield and the trailer CRC.
 */
#include "SuiteWriter.h"

#include "AesLib.h"
#include "Streams.h"

#include <zlib.h>

namespace SuiteWriter {

// Writes only the low 16 bits of V, low byte first, and drops any higher bits, so callers may pass
// wider values such as sizes without a cast.
void Put16(QByteArray& B, std::uint32_t V)
{
    B.append(static_cast<char>(V & 0xFF));
    B.append(static_cast<char>((V >> 8) & 0xFF));
}

// Writes two 16-bit halves, low half first: 0x04034B50 becomes the bytes 50 4B 03 04.
void Put32(QByteArray& B, std::uint32_t V)
{
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}

void Put64(QByteArray& B, std::uint64_t V)
{
    Put32(B, static_cast<std::uint32_t>(V));
    Put32(B, static_cast<std::uint32_t>(V >> 32));
}

namespace {

// Writes the gzip member header: the magic bytes, the deflate method, FLG, MTIME, an XFL of 0 and
// OS, then the extra field, then the zero-terminated name if there is one. The caller's flg must
// carry the name bit exactly when name is not empty.
QByteArray gzHeader(std::uint8_t flg, std::uint32_t mtime, std::uint8_t os, std::int64_t csize,
    std::int64_t usize, int keyMode, const QByteArray& name)
{
    QByteArray h;
    h.append('\x1F').append('\x8B').append('\x08').append(static_cast<char>(flg));
    Put32(h, mtime);
    h.append('\0').append(static_cast<char>(os));
    // XLEN is 4 + 16 = 20 for the size subfield alone, plus 4 + 2 = 6 for the "QX" subfield, which
    // gives 26.
    Put16(h, keyMode > 0 ? 26 : 20);
    // The subfield id is written as the 16-bit value 1, followed by its length of 16, which covers
    // the two 64-bit sizes after it.
    Put16(h, 1);
    Put16(h, 16);
    Put64(h, static_cast<std::uint64_t>(csize));
    Put64(h, static_cast<std::uint64_t>(usize));
    if (keyMode > 0) {
        h.append("QX", 2);
        Put16(h, 2);
        Put16(h, static_cast<std::uint32_t>(keyMode));
    }
    // The name goes in with a terminating zero only when it is present; Gz and Gze set flag 0x08
    // from the same emptiness test, so header and flag agree.
    if (!name.isEmpty())
        h.append(name).append('\0');
    return h;
}

} // namespace

// Compresses all of Data in one deflate call with Z_FINISH. deflateBound sizes the output so that
// a single call is enough, and the buffer is then cut down to total_out. Window bits of -15 give
// raw deflate, with no zlib header or checksum, which is how gzip and zip members hold it.
QByteArray Deflate(const QByteArray& Data, int Level)
{
    z_stream z {};
    deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(
        static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(Data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.constData()));
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Computes the CRC-32 over the whole of Data, starting from zlib's initial value 0; an empty array
// gives 0.
std::uint32_t Crc32(const QByteArray& Data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(Data.constData()), static_cast<uInt>(Data.size())));
}

// Writes the header, then the raw deflate data, then the usual gzip trailer: the CRC-32 and the
// plain size truncated to 32 bits. The size subfield repeats both sizes in 64 bits. OS 11 marks a
// UTF-8 name and OS 0 an ANSI one.
QByteArray Gz(const QByteArray& Data, const QByteArray& StoredName, std::uint32_t MTime, bool Utf8Name)
{
    const QByteArray deflated = Deflate(Data);
    QByteArray f = gzHeader(static_cast<std::uint8_t>(0x04 | (StoredName.isEmpty() ? 0 : 0x08)), MTime,
        Utf8Name ? 11 : 0, deflated.size(), Data.size(), 0, StoredName);
    f.append(deflated);
    Put32(f, Crc32(Data));
    Put32(f, static_cast<std::uint32_t>(Data.size()));
    return f;
}

// Writes exactly what TEncryption writes for one stream: the header, then a copy of Data encrypted
// in a single EncryptBlock call, then the trailer. Data itself is left unchanged.
QByteArray AesStream(const QByteArray& Data, const QByteArray& Password, int KeyMode)
{
    TEncryption e(Password, KeyMode, 0x10000);
    TMemoryStream out;
    e.WriteHeader(out);
    QByteArray copy = Data;
    e.EncryptBlock(copy.data(), static_cast<std::uint32_t>(copy.size()));
    out.WriteBuffer(copy.constData(), copy.size());
    e.WriteTrailer(out);
    return out.Data();
}

// Deflates first and then encrypts the deflate data. The "compressed" size in the subfield is
// therefore the size of the whole AES stream, header and trailer included. The trailer CRC is 0,
// while its size field still holds the plain length.
QByteArray Gze(const QByteArray& Data, const QByteArray& StoredName, std::uint32_t MTime,
    const QByteArray& Password, int KeyMode)
{
    const QByteArray stream = AesStream(Deflate(Data), Password, KeyMode);
    QByteArray f = gzHeader(static_cast<std::uint8_t>(0x24 | (StoredName.isEmpty() ? 0 : 0x08)), MTime, 0,
        stream.size(), Data.size(), KeyMode, StoredName);
    f.append(stream);
    Put32(f, 0);
    Put32(f, static_cast<std::uint32_t>(Data.size()));
    return f;
}

// Old writes the AES stream alone; Short and Long put "QXE" and one form byte in front of it, and
// Long also adds Time and Attr. The form byte is 0x42, plus 1 for Long, plus KeyMode times 8; for
// example, Long with KeyMode 3 gives 0x42 + 1 + 24 = 0x5B.
QByteArray Enc(const QByteArray& Data, const QByteArray& Password, int KeyMode, std::uint32_t Time,
    std::uint16_t Attr, EncForm Form)
{
    QByteArray f;
    if (Form != EncForm::Old) {
        f.append("QXE", 3);
        f.append(static_cast<char>(0x42 + (Form == EncForm::Long ? 1 : 0) + KeyMode * 8));
        if (Form == EncForm::Long) {
            Put32(f, Time);
            Put16(f, Attr);
        }
    }
    f.append(AesStream(Data, Password, KeyMode));
    return f;
}

// Writes the local header, name, extra field and payload, then one central header, then the end
// record, with the local header at offset 0. For example, a name "a.txt" with 3 stored bytes and
// no password gives a local part of 30 + 5 + 3 = 38 bytes, so cdOffset is 38 and cdSize is 46 + 5
// = 51.
QByteArray SingleZip(const QByteArray& Data, const QByteArray& Name, std::uint32_t DosTime,
    std::uint16_t Attr, bool Deflated, const QByteArray& Password, int KeyMode)
{
    const bool encrypted = !Password.isEmpty();
    QByteArray payload = Deflated ? Deflate(Data) : Data;
    std::uint32_t crc = Crc32(Data);
    QByteArray extra;
    std::uint16_t method = Deflated ? 8 : 0;
    std::uint16_t flag = 0x80 | (Deflated ? 0x02 : 0);
    if (encrypted) {
        // An entry below 20 bytes is written as AE-2, whose CRC field is 0; larger entries are
        // AE-1 and keep the real CRC of the plain data.
        const bool ae2 = Data.size() < 20;
        payload = AesStream(payload, Password, KeyMode);
        // Writes the AES extra field: id 0x9901, then 7 data bytes holding the vendor version,
        // "AE", the key strength and the real compression method. The header's own method field
        // becomes 99.
        Put16(extra, 0x9901);
        Put16(extra, 7);
        Put16(extra, ae2 ? 2 : 1);
        extra.append("AE", 2);
        extra.append(static_cast<char>(KeyMode));
        Put16(extra, method);
        if (ae2)
            crc = 0;
        method = 99;
        flag |= 0x01;
    }
    // Any byte of Name at or above 0x80 sets bit 11, the zip mark for a UTF-8 name.
    bool ascii = true;
    for (char c : Name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii)
        flag |= 0x800;
    const std::uint16_t version = encrypted ? 51 : 20;
    // The fields from "version needed" to the extra length, alike in the
    // local and the central header.
    auto common = [&](QByteArray& b) {
        // The lambda captures by reference, so both headers see the payload size, CRC, flag and
        // method as the encryption step above left them.
        Put16(b, version);
        Put16(b, flag);
        Put16(b, method);
        Put32(b, DosTime);
        Put32(b, crc);
        Put32(b, static_cast<std::uint32_t>(payload.size()));
        Put32(b, static_cast<std::uint32_t>(Data.size()));
        Put16(b, static_cast<std::uint32_t>(Name.size()));
        Put16(b, static_cast<std::uint32_t>(extra.size()));
    };
    QByteArray z;
    Put32(z, 0x04034B50);
    common(z);
    z.append(Name).append(extra).append(payload);
    // The central directory starts right after the single local entry, which is why the entry's
    // local-header offset field stays 0.
    const std::uint32_t cdOffset = static_cast<std::uint32_t>(z.size());
    Put32(z, 0x02014B50);
    Put16(z, version); // made by
    common(z);
    // Comment length, disk number start and internal attributes are all 0; Attr follows as the
    // external attributes, then a local-header offset of 0.
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, Attr);
    Put32(z, 0);
    z.append(Name).append(extra);
    const std::uint32_t cdSize = static_cast<std::uint32_t>(z.size()) - cdOffset;
    // The end record holds disk 0 for both this disk and the directory's disk, one entry on the
    // disk and one in total, the directory's size and offset, and no comment.
    Put32(z, 0x06054B50);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 1);
    Put16(z, 1);
    Put32(z, cdSize);
    Put32(z, cdOffset);
    Put16(z, 0);
    return z;
}

} // namespace SuiteWriter
