/*
 * Tests the engine's AES stream (TCrypt, TEncryption, TDecryptStream) for key modes 1 to 3. It
 * covers header and trailer sizes, round trips in pieces of any size, progress, failures, cancel,
 * pause and password bytes. The layout is checked step by step against the openssl command-line
 * tools. It is also checked against zip entries made by 7-Zip, read through a minimal zip parser
 * in the anonymous namespace. The helpers build repeatable data from a seed and encrypt through
 * EncryptStreamEx, so tests can compare whole streams.
 */
#include "AesLib.h"
#include "StringUtils.h"
#include "SyncObjs.h"
#include "TestSupport.h"
#include "ZLibEx.h"

#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The same seed always gives the same bytes, so failures repeat from run to run; each byte is the
// low 8 bits of one generated 32-bit value.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, 0);
    for (char& c : b)
        c = static_cast<char>(gen.generate() & 0xFF);
    return b;
}

// Encrypts all of plain as one stream and returns header, ciphertext and trailer. A result other
// than orOk is recorded as a test failure, but whatever was written is still returned.
QByteArray encrypt(const QByteArray& pwd, int mode, const QByteArray& plain, int bufSize = 4096)
{
    TEncryption e(pwd, mode, bufSize);
    TMemoryStream src(plain), dst;
    EXPECT_EQ(e.EncryptStreamEx(src, dst, false), orOk);
    return dst.Data();
}

// Hex output of an openssl command ("AB:CD:..." or plain hex) as bytes.
QByteArray opensslHex(const QStringList& args)
{
    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("openssl"), args, QString(), &out), 0) << out.toStdString();
    // Strips the colons and the surrounding whitespace so that both output forms decode; if the
    // run fails, the failure is recorded and the output is still decoded.
    return QByteArray::fromHex(out.trimmed().replace(':', ""));
}

// Holds one AES-encrypted zip entry as read from its central and local headers; strength is the
// key-mode byte of the 0x9901 field, and stays 0 when no such field was found.
struct ZipAesEntry {
    QByteArray data; // the AES stream: salt, verifier, ciphertext, code
    int strength = 0;
    int method = 0; // the compression method inside the encryption
    QByteArray name;
};

// Reads little-endian values at a byte offset; the caller must keep at + 3 (or at + 1 for le16)
// inside b.
quint32 le32(const QByteArray& b, qsizetype at)
{
    return static_cast<quint8>(b[at]) | static_cast<quint8>(b[at + 1]) << 8
        | static_cast<quint8>(b[at + 2]) << 16 | static_cast<quint32>(static_cast<quint8>(b[at + 3])) << 24;
}
quint16 le16(const QByteArray& b, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(b[at]) | static_cast<quint8>(b[at + 1]) << 8);
}

// The first entry of a zip through its central directory, with the AES
// extra field 0x9901; enough of the format for this test.
bool firstZipAesEntry(const QByteArray& zip, ZipAesEntry& e)
{
    // The last end-record signature in the file wins; offset 16 of that record holds the start of
    // the central directory.
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0)
        return false;
    const qsizetype cd = le32(zip, eocd + 16);
    // Accepts only a central header whose method is 99, the AES marker.
    if (le32(zip, cd) != 0x02014b50 || le16(zip, cd + 10) != 99)
        return false;
    const quint32 csize = le32(zip, cd + 20);
    const int nlen = le16(zip, cd + 28), xlen = le16(zip, cd + 30);
    const qsizetype local = le32(zip, cd + 42);
    e.name = zip.mid(cd + 46, nlen);
    // Walks the extra fields of the central header. In the 0x9901 field, the strength byte sits at
    // offset 8 and the inner method at offset 9, after the id, length, vendor version and "AE".
    for (qsizetype x = cd + 46 + nlen; x + 4 <= cd + 46 + nlen + xlen;) {
        const int id = le16(zip, x), len = le16(zip, x + 2);
        if (id == 0x9901) {
            e.strength = static_cast<quint8>(zip[x + 8]);
            e.method = le16(zip, x + 9);
        }
        x += 4 + len;
    }
    // The data starts after the 30 fixed bytes of the local header plus the local header's own
    // name and extra lengths, which may differ from the central ones.
    const qsizetype dataStart = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    e.data = zip.mid(dataStart, csize);
    // Fails when no AES field was seen, or when the archive ends before the compressed size is
    // reached.
    return e.strength != 0 && e.data.size() == static_cast<qsizetype>(csize);
}

} // namespace

TEST(AesLib, KeyModeFromPasswordLength)
{
    struct Case {
        int len;
        int mode;
        int expected;
        bool fixed;
    };
    // Modes outside 1..3 (0, -1 and 4) let the password length decide: 31 bytes give 1, 32 and 47
    // give 2, and 48 gives 3, and after SetKeyMode the key is not fixed. A mode asked for within
    // range is kept, even 1 for 60 bytes. The header is 10, 14 or 18 bytes.
    const Case cases[] = { { 31, 0, 1, false }, { 32, 0, 2, false }, { 47, -1, 2, false },
        { 48, 4, 3, false }, { 5, 2, 2, true }, { 60, 1, 1, true } };
    for (const Case& c : cases) {
        TCrypt t(QByteArray(c.len, 'x'), c.mode, 16);
        EXPECT_EQ(t.KeyMode(), c.expected) << c.len;
        EXPECT_TRUE(t.FixedKey()); // the constructor fixes it in any case
        t.SetKeyMode(c.mode);
        EXPECT_EQ(t.FixedKey(), c.fixed);
        EXPECT_EQ(t.GetHeaderSize(), 6 + 4 * c.expected);
        EXPECT_EQ(t.GetTrailerSize(), 10);
    }
    // PasswordKeyMode follows its own steps: an empty password gives 0, 15 bytes give 1 and 16
    // bytes give 3.
    EXPECT_EQ(PasswordKeyMode(""), 0);
    EXPECT_EQ(PasswordKeyMode(QByteArray(15, 'a')), 1);
    EXPECT_EQ(PasswordKeyMode(QByteArray(16, 'a')), 3);
    // An empty password with mode 0 gets mode 1.
    EXPECT_EQ(TCrypt("", PasswordKeyMode(""), 16).KeyMode(), 1);
}

TEST(AesLib, EmptySourceGivesHeaderAndTrailerOnly)
{
    // With no data the stream is only header plus trailer, 6 + 4 * mode + 10 bytes: 20, 24 or 28.
    for (int mode = 1; mode <= 3; ++mode) {
        const QByteArray s = encrypt("pw", mode, QByteArray());
        ASSERT_EQ(s.size(), 16 + 4 * mode) << mode;
        TEncryption d("pw", mode, 4096);
        TMemoryStream src(s), dst;
        EXPECT_EQ(d.DecryptStreamEx(src, &dst, s.size(), false), orOk);
        EXPECT_TRUE(dst.Data().isEmpty());
    }
}

TEST(AesLib, RoundTripInPiecesOfAnySize)
{
    const QByteArray plain = randomBytes(100000, 7);
    for (int mode = 1; mode <= 3; ++mode) {
        const QByteArray s = encrypt("secret", mode, plain, 4096);
        ASSERT_EQ(s.size(), plain.size() + 16 + 4 * mode);
        // Any piece sizes give the same bytes as one piece.
        for (int piece : { 1, 15, 16, 17, 4096 }) {
            TEncryption d("secret", mode, 4096);
            TMemoryStream src(s);
            ASSERT_TRUE(d.ReadHeader(src));
            QByteArray body = s.mid(d.GetHeaderSize(), plain.size());
            for (qsizetype at = 0; at < body.size(); at += piece)
                d.DecryptBlock(body.data() + at,
                    static_cast<std::uint32_t>(std::min<qsizetype>(piece, body.size() - at)));
            EXPECT_EQ(body, plain) << "mode " << mode << " piece " << piece;
            // The trailer is the last 10 bytes; reading it after all the pieces checks the
            // authentication code over all of them.
            src.SetPosition(s.size() - 10);
            EXPECT_TRUE(d.ReadTrailer(src));
        }
    }
}

TEST(AesLib, TwoEncryptionsUseFreshSalt)
{
    // The same password and data still give different bytes, because each stream draws its own
    // salt.
    EXPECT_NE(encrypt("pw", 3, "same data"), encrypt("pw", 3, "same data"));
}

TEST(AesLib, ProgressCountsTheBytesOfThePhase)
{
    TEncryption e("pw", 1, 4096);
    std::vector<std::int64_t> counts;
    e.OnProgress = [&](TFileAction a, std::int64_t n, bool) {
        EXPECT_EQ(a, acEncrypt);
        counts.push_back(n);
    };
    TMemoryStream src(QByteArray(100000, 'a')), dst;
    ASSERT_EQ(e.EncryptStreamEx(src, dst, false), orOk);
    // 100000 bytes in 4096-byte blocks make 24 full blocks (98304 bytes) and one block of 1696, so
    // there are 25 counts and the last one is the total.
    ASSERT_EQ(counts.size(), 25u);
    for (size_t i = 0; i + 1 < counts.size(); ++i)
        EXPECT_EQ(counts[i], static_cast<std::int64_t>(4096 * (i + 1)));
    EXPECT_EQ(counts.back(), 100000);
}

TEST(AesLib, FailuresAreReportedNotDelivered)
{
    const QByteArray plain = randomBytes(20000, 3);
    const QByteArray s = encrypt("right", 3, plain);

    // Wrong password: refused at the verifier, nothing written.
    {
        TEncryption d("wrong", 3, 4096);
        TMemoryStream src(s), dst;
        EXPECT_EQ(d.DecryptStreamEx(src, &dst, s.size(), false), orError);
        EXPECT_TRUE(dst.Data().isEmpty());
    }
    // A check without destination.
    {
        TEncryption d("right", 3, 4096);
        TMemoryStream src(s);
        EXPECT_EQ(d.DecryptStreamEx(src, nullptr, s.size(), false), orOk);
    }
    // One changed ciphertext byte: data written, then the code fails.
    {
        QByteArray bad = s;
        // Byte 100 lies past the 18-byte header of mode 3, inside the ciphertext.
        bad[100] = static_cast<char>(bad[100] ^ 1);
        TEncryption d("right", 3, 4096);
        TMemoryStream src(bad), dst;
        EXPECT_EQ(d.DecryptStreamEx(src, &dst, bad.size(), false), orError);
        EXPECT_EQ(dst.Data().size(), plain.size());
    }
    // A length beyond the data: the source ends early, no endless loop.
    {
        TEncryption d("right", 3, 4096);
        TMemoryStream src(s), dst;
        // Claims 5000 more bytes than the stream holds; the read runs out early and must fail
        // rather than wait for more data.
        EXPECT_EQ(d.DecryptStreamEx(src, &dst, s.size() + 5000, false), orError);
    }
    // A length that cannot hold header and trailer.
    {
        TEncryption d("right", 3, 4096);
        TMemoryStream src(s);
        // Mode 3 needs 18 header bytes and 10 trailer bytes, 28 in all, so a length of 27 is one
        // short.
        EXPECT_EQ(d.DecryptStreamEx(src, nullptr, 27, false), orError);
    }
    // A truncated trailer.
    {
        TEncryption d("right", 3, 4096);
        // Cutting three bytes off the end leaves 7 of the 10 trailer bytes, while the length still
        // claims all of them.
        TMemoryStream src(s.left(s.size() - 3));
        EXPECT_EQ(d.DecryptStreamEx(src, nullptr, s.size(), false), orError);
    }
}

TEST(AesLib, CancelStopsAfterOneBlockWithoutTrailer)
{
    TEncryption e("pw", 1, 4096);
    TMemoryStream src(QByteArray(50000, 'x')), dst;
    int asked = 0;
    // The cancel callback answers yes on its first call, so the 10-byte header of mode 1 and one
    // 4096-byte block are written, but not the trailer.
    EXPECT_EQ(e.EncryptStreamEx(src, dst, false, [&] { return ++asked > 0; }), orUserBreak);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dst.Data().size(), 10 + 4096);

    const QByteArray s = encrypt("pw", 1, QByteArray(50000, 'x'));
    TEncryption d("pw", 1, 4096);
    TMemoryStream src2(s), out;
    // Decrypting with a cancel that always answers yes delivers one block and leaves the source
    // right after it.
    EXPECT_EQ(d.DecryptStreamEx(src2, &out, s.size(), false, [] { return true; }), orUserBreak);
    EXPECT_EQ(out.Data().size(), 4096);
    EXPECT_EQ(src2.Position(), 10 + 4096); // the trailer was not read
}

TEST(AesLib, PauseEventHoldsBeforeTheNextBlock)
{
    // The event starts unset, so the worker holds before its first read until SetEvent is called.
    TEvent pause(false);
    TEncryption e("pw", 1, 4096);
    e.SetEvent(&pause);
    TMemoryStream src(QByteArray(10000, 'x')), dst;
    std::thread t([&] { e.EncryptStream(src, dst, false); });
    // The header comes after the key derivation, which a sanitizer build
    // makes slow: wait for it, then give a worker that ignored the pause time
    // to write on.
    for (int i = 0; i < 1000 && dst.Data().size() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dst.Data().size(), 10); // header only: waiting before the first read
    pause.SetEvent();
    t.join();
    // The mode 1 header and trailer, 10 bytes each, surround the 10000 data bytes.
    EXPECT_EQ(dst.Data().size(), 10000 + 20);
}

TEST(AesLib, LongPasswordsAreCutTo128Bytes)
{
    const QByteArray pwd = randomBytes(200, 11);
    const QByteArray s = encrypt(pwd, 3, "data");
    // A password cut to its first 128 bytes opens a stream made with all 200, so bytes beyond 128
    // play no part in the key.
    TEncryption d(pwd.left(128), 3, 4096);
    TMemoryStream src(s), dst;
    EXPECT_EQ(d.DecryptStreamEx(src, &dst, s.size(), false), orOk);
    EXPECT_EQ(dst.Data(), QByteArray("data"));
}

// Key derivation, counter mode and authentication checked piece by piece
// against the openssl command line.
TEST(AesLib, StreamMatchesOpenSslPrimitives)
{
    QTemporaryDir dir;
    const QByteArray plain = randomBytes(1000, 5); // 63 blocks minus a bit: a partial last block
    for (int mode = 1; mode <= 3; ++mode) {
        const QByteArray s = encrypt("p\xe4ss word", mode, plain);
        // Modes 1 to 3 use a salt of 8, 12 or 16 bytes and an AES key of 16, 24 or 32 bytes.
        const int saltLen = 4 + 4 * mode, keyLen = 8 + 8 * mode;
        const QByteArray salt = s.left(saltLen);
        // PBKDF2 with SHA-1 and 1000 rounds yields the AES key, then the HMAC key, then the 2-byte
        // verifier that follows the salt in the stream.
        const QByteArray derived
            = opensslHex({ QStringLiteral("kdf"), QStringLiteral("-keylen"), QString::number(2 * keyLen + 2),
                QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA1"), QStringLiteral("-kdfopt"),
                QStringLiteral("hexpass:") + QString::fromLatin1(QByteArray("p\xe4ss word").toHex()),
                QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex()),
                QStringLiteral("-kdfopt"), QStringLiteral("iter:1000"), QStringLiteral("PBKDF2") });
        ASSERT_EQ(derived.size(), 2 * keyLen + 2);
        EXPECT_EQ(s.mid(saltLen, 2), derived.right(2)) << "verifier, mode " << mode;

        // Key stream: AES-ECB over little-endian counters from 1.
        QByteArray counters;
        // 1000 bytes need (1000 + 15) / 16 = 63 counter blocks. The counter fills the first 8
        // bytes of each block little-endian, and the other 8 bytes stay zero.
        for (quint64 c = 1; c <= static_cast<quint64>((plain.size() + 15) / 16); ++c) {
            QByteArray block(16, 0);
            for (int i = 0; i < 8; ++i)
                block[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
            counters += block;
        }
        const QString ctrFile = dir.filePath(QStringLiteral("ctr")),
                      ksFile = dir.filePath(QStringLiteral("ks"));
        ASSERT_TRUE(WriteFileBytes(ctrFile, counters));
        QByteArray out;
        ASSERT_EQ(RunTool(QStringLiteral("openssl"),
                      { QStringLiteral("enc"), QStringLiteral("-aes-%1-ecb").arg(keyLen * 8),
                          QStringLiteral("-nopad"), QStringLiteral("-K"),
                          QString::fromLatin1(derived.left(keyLen).toHex()), QStringLiteral("-in"), ctrFile,
                          QStringLiteral("-out"), ksFile },
                      QString(), &out),
            0)
            << out.toStdString();
        const QByteArray ks = ReadFileBytes(ksFile);
        // The ciphertext lies between the salt plus verifier and the trailer. XOR with the ECB
        // output of the counters must reproduce it; the last block uses only 8 of its 16
        // key-stream bytes.
        const QByteArray cipher = s.mid(saltLen + 2, plain.size());
        QByteArray expected = plain;
        for (qsizetype i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<char>(expected[i] ^ ks[i]);
        EXPECT_EQ(cipher, expected) << "ciphertext, mode " << mode;

        const QString cFile = dir.filePath(QStringLiteral("c"));
        ASSERT_TRUE(WriteFileBytes(cFile, cipher));
        const QByteArray mac = opensslHex({ QStringLiteral("mac"), QStringLiteral("-digest"),
            QStringLiteral("SHA1"), QStringLiteral("-macopt"),
            QStringLiteral("hexkey:") + QString::fromLatin1(derived.mid(keyLen, keyLen).toHex()),
            QStringLiteral("-in"), cFile, QStringLiteral("HMAC") });
        // The trailer is the HMAC-SHA1 of the ciphertext under the second derived key, cut to its
        // first 10 bytes.
        EXPECT_EQ(s.right(10), mac.left(10)) << "authentication code, mode " << mode;
    }
}

// A real peer: zip entries that 7-Zip encrypted with AES-256.
TEST(AesLib, DecryptsSevenZipAesEntries)
{
    QTemporaryDir dir;
    const QByteArray text = QByteArray("The quick brown fox jumps over the lazy dog.\n").repeated(3000);
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("doc.txt")), text));
    struct Case {
        const char* level;
        int method;
    };
    // -mx=0 stores the file (method 0 inside the AES field) and -mx=5 deflates it (method 8).
    for (const Case& c : { Case { "-mx=0", 0 }, Case { "-mx=5", 8 } }) {
        const QString zip = dir.filePath(QStringLiteral("a%1.zip").arg(c.method));
        QByteArray out;
        ASSERT_EQ(RunTool(QStringLiteral("7z"),
                      { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                          QStringLiteral("-pS3cr3t Pw"), QString::fromLatin1(c.level), zip,
                          QStringLiteral("doc.txt") },
                      dir.path(), &out),
            0)
            << out.toStdString();
        ZipAesEntry e;
        ASSERT_TRUE(firstZipAesEntry(ReadFileBytes(zip), e));
        // AES-256 shows up as strength 3, and that value is passed to TEncryption as the key mode.
        EXPECT_EQ(e.strength, 3);
        EXPECT_EQ(e.method, c.method);

        // 7-Zip takes only ASCII passwords for zip AES entries.
        TEncryption d(PasswordToAnsi(QStringLiteral("S3cr3t Pw")), e.strength, 0x80000);
        TMemoryStream src(e.data), plain;
        ASSERT_EQ(d.DecryptStreamEx(src, &plain, e.data.size(), false), orOk);
        if (c.method == 0) {
            EXPECT_EQ(plain.Data(), text);
        } else {
            plain.SetPosition(0);
            // Raw inflate (window bits -15) of the decrypted data; the buffer is 10 bytes larger
            // so that any extra output would show in the count.
            TZDecompressionStream z(plain, 0, -15);
            QByteArray inflated(text.size() + 10, 0);
            EXPECT_EQ(z.Read(inflated.data(), inflated.size()), text.size());
            inflated.truncate(text.size());
            EXPECT_EQ(inflated, text);
        }

        // The password differs only in the case of one letter, and the verifier must refuse it
        // before anything is written.
        TEncryption wrong(QByteArray("S3cr3t pw"), e.strength, 0x80000);
        TMemoryStream src2(e.data), none;
        EXPECT_EQ(wrong.DecryptStreamEx(src2, &none, e.data.size(), false), orError);
        EXPECT_TRUE(none.Data().isEmpty());
    }
}

TEST(AesLib, PasswordBytesInTheAnsiCodePage)
{
    // With code page 1252, a text maps byte for byte only when every one of its characters has a
    // place in it; otherwise the whole text goes as UTF-8. AnsiToPassword turns each byte form
    // back into the same text.
    EXPECT_EQ(AnsiCodePage(), 1252);
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        { QStringLiteral("abc"), "abc" }, { QStringLiteral("S3cr\u00e9t"), "S3cr\xe9t" },
        { QStringLiteral("\u20ac5"),
            "\x80"
            "5" }, // the euro sign has a place in 1252
        { QStringLiteral("\u65e5\u672c"), "\xe6\x97\xa5\xe6\x9c\xac" }, // no place: the UTF-8 bytes
        { QStringLiteral("\u00e9\u65e5"), "\xc3\xa9\xe6\x97\xa5" }, // one outside: the whole text as UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordToAnsi(c.text), c.bytes) << c.text.toStdString();
        EXPECT_EQ(AnsiToPassword(c.bytes), c.text) << c.text.toStdString();
    }
    // Under 1251 the Cyrillic letter gets its own single byte; 1252 is set back afterwards for the
    // tests that follow.
    SetAnsiCodePage(1251);
    EXPECT_EQ(PasswordToAnsi(QStringLiteral("\u0416")), QByteArray("\xc6"));
    SetAnsiCodePage(1252);
}

TEST(AesLib, DecryptStreamReadsStepsBackAndChecksTheCodeAtTheEnd)
{
    const QByteArray plain = randomBytes(300000, 9);
    const QByteArray s = encrypt("secret", 3, plain, 4096);
    const QByteArray prefix("lead");
    auto fill = [&](TStream& z, std::int64_t Count) {
        QByteArray b(static_cast<qsizetype>(Count), 0);
        b.resize(static_cast<qsizetype>(z.Read(b.data(), Count)));
        return b;
    };
    {
        // A small buffer makes many blocks; the reader steps back over the
        // end of the block before, as an inflater gives back what it read
        // beyond its data.
        TEncryption d("secret", 3, 1000);
        // The stream sits between four prefix bytes and a tail. Positions of the decrypt stream
        // count from its own data, while the source moves in absolute terms.
        TMemoryStream src(prefix + s + "tail");
        src.SetPosition(prefix.size());
        TDecryptStream z(d, src, s.size(), false);
        ASSERT_TRUE(z.Start());
        EXPECT_EQ(z.Size(), plain.size());
        // With 1000-byte blocks, 2500 bytes end in the third block; stepping back 700 lands at
        // 1800, inside the block before it, which the stream still holds.
        QByteArray got = fill(z, 2500);
        EXPECT_EQ(z.Seek(-700, soCurrent), 1800);
        got = got.left(1800) + fill(z, 100000);
        // The forward seek skips 101800..150000, and the rest is read from 150000 on; the two
        // comparisons below split the result at that gap.
        EXPECT_EQ(z.Seek(150000, soBeginning), 150000);
        got += fill(z, 1 << 20).right(plain.size() - 150000);
        EXPECT_EQ(got.left(101800), plain.left(101800));
        EXPECT_EQ(got.mid(101800), plain.mid(150000));
        // Seeking back to 0 reaches past the blocks still held, so it throws.
        EXPECT_THROW(z.Seek(0, soBeginning), EStreamError);
        EXPECT_EQ(z.Finish(), orOk);
        // The source stands behind the stream.
        EXPECT_EQ(src.Position(), prefix.size() + s.size());
    }
    {
        // A part read, the rest only authenticated.
        TEncryption d("secret", 3, 4096);
        TMemoryStream src(s);
        TDecryptStream z(d, src, s.size(), false);
        ASSERT_TRUE(z.Start());
        EXPECT_EQ(fill(z, 5000), plain.left(5000));
        EXPECT_EQ(z.Finish(), orOk);
    }
    // Damaged ciphertext reads as data, and the code refuses it; a wrong
    // password fails at the start; a cancel stops the check.
    QByteArray damaged = s;
    // Byte 200000 is inside the ciphertext. The read still returns all plain.size() bytes, and
    // only Finish reports the failed code.
    damaged[200000] = static_cast<char>(damaged[200000] ^ 1);
    {
        TEncryption d("secret", 3, 4096);
        TMemoryStream src(damaged);
        TDecryptStream z(d, src, damaged.size(), false);
        ASSERT_TRUE(z.Start());
        EXPECT_EQ(fill(z, 1 << 20).size(), plain.size());
        EXPECT_EQ(z.Finish(), orError);
    }
    {
        TEncryption d("wrong", 3, 4096);
        TMemoryStream src(s);
        // A wrong password already fails in Start, at the verifier, before any data is read.
        EXPECT_FALSE(TDecryptStream(d, src, s.size(), false).Start());
    }
    {
        TEncryption d("secret", 3, 4096);
        TMemoryStream src(s);
        TDecryptStream z(d, src, s.size(), false);
        ASSERT_TRUE(z.Start());
        EXPECT_EQ(z.Finish([] { return true; }), orUserBreak);
    }
}
