/*
 * Tests for the gzip helpers: ReadGzHeaderEx on files from SuiteWriter, from the gzip tool and
 * built byte by byte, and GetGzFileInfo on files written to a temporary home. The tests also cover
 * extension checks, trailer matching across 4 GiB wraps, and a streamed header whose stored name
 * never ends. readHeader runs the parser over an in-memory stream and records the result code, the
 * parsed fields and where the stream stopped, which must be the start of the compressed data.
 */
#include "GzUtils.h"

#include "FileErrors.h"
#include "FileUtils.h"
#include "FormatTestSupport.h"
#include "SuiteWriter.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Header {
    // rc starts at -1 and encMode at 99, values a successful parse replaces, so a field the parser
    // never wrote shows up as a failed check.
    int rc = -1;
    QString name;
    std::uint32_t time = 0;
    int encMode = 99;
    std::int64_t csize = 0, usize = 0;
    bool known = false;
    std::int64_t pos = 0;
};

// The stream position after parsing is kept so tests can check that the header was consumed
// exactly up to the deflate data.
Header readHeader(const QByteArray& bytes)
{
    TMemoryStream s(bytes);
    Header h;
    h.rc = ReadGzHeaderEx(s, h.name, h.time, h.encMode, h.csize, h.usize, h.known);
    h.pos = s.Position();
    return h;
}

// Each byte goes through uint8_t before widening, so a byte above 0x7F in the signed-char
// QByteArray does not sign-extend into the higher bits.
std::uint32_t le32(const QByteArray& b, int pos)
{
    return std::uint32_t(std::uint8_t(b[pos])) | std::uint32_t(std::uint8_t(b[pos + 1])) << 8
        | std::uint32_t(std::uint8_t(b[pos + 2])) << 16 | std::uint32_t(std::uint8_t(b[pos + 3])) << 24;
}

std::int64_t le64(const QByteArray& b, int pos)
{
    // Joins two little-endian 32-bit words, the low one first.
    return std::int64_t(le32(b, pos)) | std::int64_t(le32(b, pos + 4)) << 32;
}

} // namespace

TEST(GzUtils, SuiteGzipFileOfFiveBytes)
{
    const QByteArray f = SuiteWriter::Gz("hello", "hello.txt", 1700000000);
    // The layout the suite writes.
    EXPECT_EQ(std::uint8_t(f[3]), 0x0C);
    EXPECT_EQ(std::uint8_t(f[9]), 0);
    // The extra field is 20 bytes long, holding among other things the 64-bit compressed size at
    // offset 16 and the uncompressed size at offset 24.
    EXPECT_EQ(std::uint8_t(f[10]) | std::uint8_t(f[11]) << 8, 20);
    const std::int64_t csize = le64(f, 16);
    EXPECT_EQ(le64(f, 24), 5);
    // The compressed size is the file size minus 32 header and extra bytes, 10 bytes of
    // "hello.txt" with its terminator, and the 8-byte trailer.
    EXPECT_EQ(csize, f.size() - 32 - 10 - 8);
    EXPECT_EQ(le32(f, f.size() - 8), SuiteWriter::Crc32("hello"));
    EXPECT_EQ(le32(f, f.size() - 4), 5u);

    const Header h = readHeader(f);
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.name, QStringLiteral("hello.txt"));
    EXPECT_EQ(h.time, 1700000000u);
    EXPECT_EQ(h.encMode, -1);
    EXPECT_EQ(h.csize, csize);
    EXPECT_EQ(h.usize, 5);
    EXPECT_TRUE(h.known);
    // The data starts at 32 + 10 = 42, right after the terminated name; an encMode of -1 and known
    // true show a suite file without encryption whose size subfield was read.
    EXPECT_EQ(h.pos, 42);
}

TEST(GzUtils, EncryptedFormReportsItsKeyMode)
{
    TempHome home;
    // The encrypted form carries 6 more extra bytes than the plain one, a subfield starting at
    // offset 32, and a zero stored CRC.
    const QByteArray f = SuiteWriter::Gze("secret data", "s.txt", 1, "pw", 2);
    EXPECT_EQ(std::uint8_t(f[3]), 0x2C);
    EXPECT_EQ(std::uint8_t(f[10]), 26);
    EXPECT_EQ(f.mid(32, 2), QByteArray("QX"));
    EXPECT_EQ(le32(f, f.size() - 8), 0u);
    const Header h = readHeader(f);
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.encMode, 2);

    const QString path = home.file(QStringLiteral("s.txt.gze"));
    ASSERT_TRUE(WriteFileBytes(path, f));
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(path, info));
    EXPECT_TRUE(info.Encrypted);
    EXPECT_EQ(info.EncMode, 2);
    EXPECT_EQ(info.Count, 1);
    EXPECT_EQ(info.Filename, QStringLiteral("s.txt"));
    // The probe fills in attributes for this file, so Attr is not 0xFFFF.
    EXPECT_NE(info.Attr, 0xFFFF);

    // The flag without a key-mode subfield.
    QByteArray plain = SuiteWriter::Gz("x", "x", 1);
    // Setting only flag 0x20 on a plain suite file gives encMode 0, different from the -1 of an
    // unflagged file.
    plain[3] = static_cast<char>(plain[3] | 0x20);
    EXPECT_EQ(readHeader(plain).encMode, 0);
}

TEST(GzUtils, ForeignGzipFilesFromGnuGzip)
{
    TempHome home;
    const QString longName
        = QString(QStringLiteral("a-rather-long-file-name-")).repeated(8) + QStringLiteral("end.txt");
    const QString src = home.file(longName);
    // 70000 bytes of mixed data compressed by the gzip tool with -N, so the long source name is
    // stored in the header.
    const QByteArray data = MixedData(70000);
    ASSERT_TRUE(WriteFileBytes(src, data));
    QByteArray gz;
    ASSERT_EQ(
        RunTool(QStringLiteral("gzip"), { QStringLiteral("-c"), QStringLiteral("-N"), src }, QString(), &gz),
        0);
    const Header h = readHeader(gz);
    ASSERT_EQ(h.rc, 0);
    EXPECT_EQ(h.name, longName);
    EXPECT_EQ(h.encMode, -1);
    // A foreign file has no size subfield, so known is false and usize comes from the trailer's
    // ISIZE.
    EXPECT_FALSE(h.known);
    EXPECT_EQ(h.usize, data.size());
    EXPECT_EQ(h.csize, gz.size() - h.pos - 8);
    // A plain gzip header is 10 bytes, then the name and its terminator, so the data starts at 10
    // + 200 + 1 for this 200-character name.
    EXPECT_EQ(h.pos, 10 + longName.size() + 1);

    // Without a stored name the probe names the file as gunzip would.
    QByteArray anonymous;
    // The -n option stores no name, so GetGzFileInfo takes the file's own name without ".gz".
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-c"), QStringLiteral("-n"), src }, QString(),
                  &anonymous),
        0);
    const QString path = home.file(QStringLiteral("report.txt.gz"));
    ASSERT_TRUE(WriteFileBytes(path, anonymous));
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(path, info));
    EXPECT_EQ(info.Filename, QStringLiteral("report.txt"));
    EXPECT_FALSE(info.Encrypted);
}

TEST(GzUtils, HeaderFieldsAndTolerances)
{
    const QByteArray deflated = SuiteWriter::Deflate("abc");
    // FNAME and FCOMMENT: the name is read, the comment skipped.
    QByteArray f("\x1F\x8B\x08\x18\x00\x00\x00\x00\x00\x03", 10);
    // The name is stored as UTF-8 bytes and the comment after it is read past, not returned.
    f.append("n\xC3\xA4me.txt").append('\0').append("a comment").append('\0');
    const int dataStart = f.size();
    f.append(deflated).append(QByteArray(8, '\0'));
    Header h = readHeader(f);
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.name, QString::fromUtf8("n\xC3\xA4me.txt")); // OS 3 (Unix): UTF-8
    // The position landing on the deflate data shows that the terminated comment was skipped.
    EXPECT_EQ(h.pos, dataStart);

    // OS 0: the ANSI code page.
    QByteArray ansi("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x00", 10);
    ansi.append("\xE4.txt").append('\0').append(deflated).append(QByteArray(8, '\0'));
    // With OS 0 the single name byte is decoded through the code page, not as UTF-8.
    EXPECT_EQ(readHeader(ansi).name, QString::fromUtf8("\xC3\xA4.txt"));

    // FHCRC is skipped; an unknown subfield too.
    QByteArray extra("\x1F\x8B\x08\x06\x00\x00\x00\x00\x00\x00\x06\x00"
                     "AB\x02\x00xy",
        18);
    // The 18 header and extra bytes, a 6-byte extra field with one unknown subfield, are followed
    // by the two header-CRC bytes, so the data starts at 20.
    extra.append("\x12\x34", 2);
    const int extraStart = extra.size();
    extra.append(deflated).append(QByteArray(8, '\0'));
    EXPECT_EQ(readHeader(extra).pos, extraStart);

    // A size subfield of 5 GiB wins over ISIZE.
    QByteArray big = SuiteWriter::Gz("x", "big", 1);
    const std::int64_t five = 5LL << 30;
    // Overwrites the 8 bytes at offset 24, the uncompressed size in the suite's subfield, with 5
    // GiB in little-endian order.
    for (int i = 0; i < 8; ++i)
        big[24 + i] = static_cast<char>((five >> (8 * i)) & 0xFF);
    EXPECT_EQ(readHeader(big).usize, five);

    // Not a gzip header; too short; a name that runs past the end.
    EXPECT_EQ(readHeader(QByteArray("\x1F\x8C\x08\x00\x00\x00\x00\x00\x00\x00", 10)).rc, errHeader);
    EXPECT_EQ(readHeader(QByteArray("\x1F\x8B\x08", 3)).rc, errHeader);
    // A wrong second magic byte, a 3-byte file and a name with no terminator all give errHeader.
    EXPECT_EQ(readHeader(QByteArray("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x00name", 14)).rc, errHeader);
}

TEST(GzUtils, StoredNamesStayInTheDestinationFolder)
{
    // Every stored name is cut to its last path part under both slash styles, control bytes become
    // "_", and "." or ".." leave an empty name.
    struct Case {
        const char* stored;
        const char* expected;
    } cases[] = {
        { "../../etc/passwd", "passwd" },
        { "/etc/shadow", "shadow" },
        { "C:\\Windows\\win.ini", "win.ini" },
        { "dir\\sub\\a.txt", "a.txt" },
        { "bad\x01name\x1F.txt", "bad_name_.txt" },
        { "..", "" },
        { ".", "" },
    };
    for (const Case& c : cases) {
        const Header h = readHeader(SuiteWriter::Gz("x", c.stored, 1));
        EXPECT_EQ(h.rc, 0);
        EXPECT_EQ(h.name, QString::fromLatin1(c.expected)) << c.stored;
    }
    TempHome home;
    const QString path = home.file(QStringLiteral("data.bin.gz"));
    // When the stored name is empty after cleaning, the probe falls back to the archive's own name
    // without ".gz".
    ASSERT_TRUE(WriteFileBytes(path, SuiteWriter::Gz("x", "..", 1)));
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(path, info));
    EXPECT_EQ(info.Filename, QStringLiteral("data.bin"));
}

TEST(GzUtils, ProbeFailures)
{
    TempHome home;
    const QString bad = home.file(QStringLiteral("bad.gz"));
    ASSERT_TRUE(WriteFileBytes(bad, QByteArray("\x1F\x8C\x08\x00\x00\x00\x00\x00\x00\x00", 10)));
    TGzFileInfo info;
    // Unreadable headers make the probe return false, while a missing file throws
    // EExtFileStreamError instead.
    EXPECT_FALSE(GetGzFileInfo(bad, info));
    const QString tiny = home.file(QStringLiteral("tiny.gz"));
    ASSERT_TRUE(WriteFileBytes(tiny, QByteArray("\x1F\x8B\x08", 3)));
    EXPECT_FALSE(GetGzFileInfo(tiny, info));
    EXPECT_THROW(GetGzFileInfo(home.file(QStringLiteral("missing.gz")), info), EExtFileStreamError);
}

TEST(GzUtils, ExtensionTests)
{
    // The extension checks ignore case, look only at the last path part, and keep ".gz" and ".gze"
    // apart.
    EXPECT_TRUE(IsGzFile(QStringLiteral("/a/A.GZ")));
    EXPECT_FALSE(IsGzFile(QStringLiteral("a.gze")));
    EXPECT_TRUE(IsGzeFile(QStringLiteral("a.GZE")));
    EXPECT_FALSE(IsGzeFile(QStringLiteral("a.gz")));
    EXPECT_FALSE(IsGzFile(QStringLiteral("/dir.gz/file")));
}

TEST(GzUtils, TrailerCheckCountsSizesModulo4GiB)
{
    // A trailer matches when the CRC agrees, ISIZE equals written modulo 2^32 and, only when known
    // is true, usize equals written.
    const std::int64_t fiveGiB = 5LL << 30;
    struct Case {
        std::uint32_t storedCrc, isize, crc;
        std::int64_t written, usize;
        bool known, ok;
    } cases[] = {
        { 7, 5, 7, 5, 5, true, true },
        { 7, 5, 8, 5, 5, true, false }, // CRC differs
        { 7, 4, 7, 5, 5, true, false }, // ISIZE differs
        { 7, 5, 7, 5, 6, true, false }, // size subfield differs
        // A member of 5 GiB: ISIZE holds 1 GiB.
        { 7, 1u << 30, 7, fiveGiB, fiveGiB, true, true },
        { 7, 1u << 30, 7, fiveGiB, 1LL << 30, false, true },
        { 7, 1u << 30, 7, fiveGiB - 1, fiveGiB, true, false },
        { 7, 0, 7, 4LL << 30, 0, false, true },
    };
    // For example, 5 GiB written wraps to an ISIZE of 1 GiB, and exactly 4 GiB wraps to 0; with
    // known false a usize of 1 GiB is ignored.
    for (const Case& c : cases)
        EXPECT_EQ(GzTrailerMatches(c.storedCrc, c.isize, c.crc, c.written, c.usize, c.known), c.ok)
            << c.written << " " << c.isize;
}

namespace {

// A gzip file of Size bytes that is made up as it is read: a header whose
// stored name runs over nearly all of it. Counts what was read.
class TLongNameStream : public TStream {
public:
    explicit TLongNameStream(std::int64_t Size)
        : FSize(Size)
    {
    }
    // Bytes are made up from the position: the 10-byte header first, then 'n' up to the last nine
    // bytes, which are zeros, so the name's terminator sits 9 bytes before the end.
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        static const char head[10] = { '\x1F', '\x8B', 8, 0x08, 0, 0, 0, 0, 0, 3 };
        auto* out = static_cast<char*>(Buffer);
        // Clamped to zero, so a read at or past the end returns 0 rather than a negative count.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(Count, FSize - FPos));
        for (std::int64_t i = 0; i < n; ++i, ++FPos)
            out[i] = FPos < 10 ? head[FPos] : FPos >= FSize - 9 ? '\0' : 'n';
        Consumed += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        // Only moves the position; a later Read works out the bytes for that offset.
        FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize) + Offset;
        return FPos;
    }
    // Counts every byte handed out, so the test can bound how far the parser read.
    std::int64_t Consumed = 0;

private:
    std::int64_t FSize;
    std::int64_t FPos = 0;
};

} // namespace

// The parser must refuse a name once it is longer than a file name may be, instead of buffering
// all 200 MiB of it.
TEST(GzUtils, AStoredNameLongerThanAFileNameIsADamagedHeaderAndIsNotReadOn)
{
    // 200 MiB of stored name: refused after the first few kilobytes.
    TLongNameStream huge(200LL << 20);
    QString name;
    std::uint32_t time = 0;
    int encMode = 0;
    std::int64_t csize = 0, usize = 0;
    EXPECT_EQ(ReadGzHeader(huge, name, time, encMode, csize, usize), errHeader);
    // Fewer than 64 KiB read shows it stopped early, and the name it returns is empty.
    EXPECT_LT(huge.Consumed, 64 * 1024);
    EXPECT_TRUE(name.isEmpty());

    // The longest name a file may have still reads; one byte more does not.
    for (const int length : { 255, 256 }) {
        QByteArray f("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x03", 10);
        f.append(QByteArray(length, 'n'))
            .append('\0')
            .append(SuiteWriter::Deflate("abc"))
            .append(QByteArray(8, '\0'));
        const Header h = readHeader(f);
        // A 255-byte name is accepted whole, and 256 bytes give errHeader with no name at all.
        EXPECT_EQ(h.rc, length == 255 ? 0 : errHeader) << length;
        EXPECT_EQ(h.name.size(), length == 255 ? 255 : 0) << length;
    }
}
