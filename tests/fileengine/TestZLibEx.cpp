/*
 * Tests TZDecompressionStream and TZCompressionStream against data made by Python's zlib, the gzip
 * tool and zlib itself, using memory streams and file streams. On the reading side it checks that
 * decompression stops exactly at the end of deflate data inside a larger stream, keeps within a
 * length limit and holds its own source position. It also checks that corrupt data are reported
 * and that only forward seeks work. On the writing side it checks round trips at every level and
 * chunk size, byte equality with zlib's level 6, write-only use, errors from a full file, progress
 * calls and the store-incompressible option. A window-bits value of -15 selects raw deflate
 * throughout, as in zlib.
 */
#include "FileUtils.h"
#include "TestSupport.h"
#include "ZLibEx.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Plain data and its raw deflate form made by Python's zlib.
struct DeflateFixture {
    // The temporary directory lives as long as the fixture, so tests can add files beside plain
    // and raw.
    QTemporaryDir dir;
    QByteArray plain;
    QByteArray deflated;

    DeflateFixture()
    {
        // A fixed seed gives the same 1700 bytes on every run; window bits of -15 make raw deflate
        // without a zlib header, the form the decompressor is told to expect.
        const QString script
            = QStringLiteral("import random, sys, zlib\n"
                             "random.seed(1)\n"
                             "data = bytes(random.choice(b'abcdefghijklmnop ') for _ in range(1700))\n"
                             "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                             "open(sys.argv[1] + '/plain', 'wb').write(data)\n"
                             "open(sys.argv[1] + '/raw', 'wb').write(c.compress(data) + c.flush())\n");
        QByteArray out;
        // The script's output is printed if it fails.
        EXPECT_EQ(
            RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, dir.path() }, QString(), &out),
            0)
            << out.toStdString();
        plain = ReadFileBytes(dir.filePath(QStringLiteral("plain")));
        deflated = ReadFileBytes(dir.filePath(QStringLiteral("raw")));
    }
};

// Reads chunk bytes at a time until Read returns 0, appending only as many bytes as each call
// reports.
QByteArray readAll(TStream& z, int chunk = 333)
{
    QByteArray all, buf(chunk, 0);
    for (std::int64_t n; (n = z.Read(buf.data(), chunk)) > 0;)
        all += buf.left(n);
    return all;
}

const QByteArray kTrailer("TRAILER!", 8);

} // namespace

TEST(ZLibEx, StopsRightBehindTheDeflateData)
{
    DeflateFixture f;
    // More than 900 compressed bytes, so the data span several of the 333-byte reads below.
    ASSERT_GT(f.deflated.size(), 900);
    // Data inside a larger stream: a prefix before, a trailer after.
    const QByteArray prefix("head");
    // The same stop is expected with a limit equal to the deflate size and with a limit of 0,
    // where the end must come from the deflate data itself.
    for (std::int64_t limit : { static_cast<std::int64_t>(f.deflated.size()), std::int64_t(0) }) {
        TMemoryStream src(prefix + f.deflated + kTrailer);
        src.SetPosition(prefix.size());
        TZDecompressionStream z(src, limit, -15);
        EXPECT_EQ(readAll(z), f.plain) << "limit " << limit;
        // The source must stand right after the last deflate byte, although the decompressor reads
        // its source in larger pieces, so the trailer is still there for the next reader.
        EXPECT_EQ(src.Position(), prefix.size() + f.deflated.size()) << "limit " << limit;
        // Another read after the end gives nothing and leaves the source there.
        char b[16];
        EXPECT_EQ(z.Read(b, sizeof b), 0);
        EXPECT_EQ(src.Position(), prefix.size() + f.deflated.size());
        QByteArray t(8, 0);
        src.ReadBuffer(t.data(), 8);
        EXPECT_EQ(t, kTrailer);
    }
}

TEST(ZLibEx, LengthLimitIsNeverExceeded)
{
    DeflateFixture f;
    TMemoryStream src(f.deflated + kTrailer);
    // 600 is below the compressed size, so decoding stops early with a prefix of the plain data
    // and the source never passes byte 600.
    TZDecompressionStream z(src, 600, -15);
    const QByteArray got = readAll(z);
    EXPECT_GT(got.size(), 0);
    EXPECT_LT(got.size(), f.plain.size());
    EXPECT_TRUE(f.plain.startsWith(got));
    EXPECT_LE(src.Position(), 600);
    char b[4];
    // Once the limit is reached, later reads give nothing.
    EXPECT_EQ(z.Read(b, sizeof b), 0);
}

TEST(ZLibEx, AnotherUserOfTheSourceDoesNotDisturbIt)
{
    DeflateFixture f;
    TMemoryStream src(f.deflated + kTrailer);
    TZDecompressionStream z(src, f.deflated.size(), -15);
    QByteArray first(100, 0);
    ASSERT_EQ(z.Read(first.data(), 100), 100);
    // The decompressor must keep its own place in the source; reading from wherever the source
    // stands would take the rest from the wrong offset.
    src.SetPosition(0); // someone else reads the source in between
    const QByteArray rest = readAll(z);
    EXPECT_EQ(first + rest, f.plain);
}

TEST(ZLibEx, GzipMembersMadeByGzip)
{
    QTemporaryDir dir;
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + ' ';
    const QString file = dir.filePath(QStringLiteral("t.txt"));
    ASSERT_TRUE(WriteFileBytes(file, text));
    QByteArray gz;
    // -n leaves the name and time out of the header and -9 picks the strongest level; gzip
    // replaces t.txt by t.txt.gz.
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-n"), QStringLiteral("-9"), file }), 0);
    gz = ReadFileBytes(file + QStringLiteral(".gz"));
    ASSERT_GT(gz.size(), 18);
    // Byte 3 of a gzip header is the flag byte; zero means no optional fields, so the deflate data
    // start right after the fixed 10 bytes.
    ASSERT_EQ(static_cast<quint8>(gz[3]), 0); // no optional header fields with -n
    // Header of 10 bytes, deflate data, CRC-32 and size.
    TMemoryStream src(gz);
    src.SetPosition(10);
    // The limit leaves out the 8 closing bytes of CRC-32 and length, 18 with the header; after
    // decoding the source stands at those 8 bytes.
    TZDecompressionStream z(src, gz.size() - 18, -15);
    EXPECT_EQ(readAll(z, 65536), text);
    EXPECT_EQ(src.Position(), gz.size() - 8);
}

TEST(ZLibEx, ZlibWrappedDataWithDefaultWindowBits)
{
    DeflateFixture f;
    const QString script = QStringLiteral("import sys, zlib\n"
                                          "d = open(sys.argv[1] + '/plain', 'rb').read()\n"
                                          "open(sys.argv[1] + '/z', 'wb').write(zlib.compress(d))\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, f.dir.path() }), 0);
    TMemoryStream src(ReadFileBytes(f.dir.filePath(QStringLiteral("z"))));
    // The default arguments expect the zlib header and trailer that zlib.compress writes.
    TZDecompressionStream z(src);
    EXPECT_EQ(readAll(z), f.plain);
}

TEST(ZLibEx, DamagedDataRaiseDataError)
{
    // First block header with the reserved block type 3.
    TMemoryStream src(QByteArray("\x07\x00\x00\x00", 4));
    // The error comes from the first Read, not from the constructor.
    TZDecompressionStream z(src, 0, -15);
    char b[16];
    try {
        z.Read(b, sizeof b);
        FAIL() << "no exception";
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("data error"));
    }
    // A zlib stream that asks for a preset dictionary cannot go on.
    TMemoryStream dictSrc(QByteArray::fromHex("78bb00000000"));
    TZDecompressionStream zd(dictSrc);
    EXPECT_THROW(zd.Read(b, sizeof b), EZDecompressionError);
}

TEST(ZLibEx, WriteAndBackwardSeeksAreRefusedForwardSeeksSkip)
{
    DeflateFixture f;
    TMemoryStream src(f.deflated);
    TZDecompressionStream z(src, 0, -15);
    // Runs one operation and checks that it raises the decompressor's message for an unsupported
    // operation.
    const auto invalid = [&](auto&& op) {
        try {
            op();
            ADD_FAILURE() << "no exception";
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid ZStream operation!"));
        }
    };
    invalid([&] { z.Write("x", 1); });
    // Backward relative seeks and seeks from the end are refused outright; absolute backward
    // targets are handled below.
    invalid([&] { z.Seek(-1, soCurrent); });
    invalid([&] { z.Seek(5, soEnd); });

    QByteArray b(100, 0);
    ASSERT_EQ(z.Read(b.data(), 100), 100);
    // Seek returns the new position in the plain data. An absolute target behind the current place
    // leaves it at 100, and a forward one decodes and drops the bytes in between.
    EXPECT_EQ(z.Seek(10, soBeginning), 100); // backwards: does not move
    EXPECT_EQ(z.Seek(50, soCurrent), 150);
    EXPECT_EQ(z.Seek(200, soBeginning), 200);
    ASSERT_EQ(z.Read(b.data(), 10), 10);
    EXPECT_EQ(b.left(10), f.plain.mid(200, 10));
    // Seeking to 0 from the end reports the full plain length, 1700 here.
    EXPECT_EQ(z.Seek(0, soEnd), f.plain.size());
    // Starting over.
    EXPECT_EQ(z.Seek(0, soBeginning), 0);
    ASSERT_EQ(z.Read(b.data(), 100), 100);
    EXPECT_EQ(b, f.plain.left(100));
    // Skipping past the end raises the stream's read error.
    EXPECT_THROW(z.Seek(f.plain.size() * 2, soBeginning), EStreamReadError);
}

TEST(ZLibEx, ProgressAfterEachRefill)
{
    QByteArray plain(300000, 0);
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>((i * 2654435761u) >> 24);
    // zlib itself packs the data at level 1 as raw deflate into a buffer sized by deflateBound,
    // which is then cut to the bytes written.
    z_stream zs {};
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray packed(static_cast<int>(deflateBound(&zs, plain.size())), 0);
    zs.next_in = reinterpret_cast<Bytef*>(plain.data());
    zs.avail_in = plain.size();
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = packed.size();
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    packed.truncate(zs.total_out);
    deflateEnd(&zs);

    TMemoryStream src(packed);
    TZDecompressionStream z(src, 0, -15);
    int refills = 0;
    // Counted once for each refill of the decompressor's input.
    z.OnProgress = [&](TCustomZStream&) { ++refills; };
    EXPECT_EQ(readAll(z, 1 << 20), plain);
    // The source is read 65536 bytes at a time, so the count is the packed size rounded up to
    // whole pieces: 70000 packed bytes would give (70000 + 65535) / 65536 = 2 calls.
    EXPECT_EQ(refills, (packed.size() + 0xFFFF) / 0x10000);
}

// --- the compression side -------------------------------------------------

namespace {

// The limit equals the input size, so decoding covers exactly the given bytes.
QByteArray inflateRaw(const QByteArray& Deflated)
{
    TMemoryStream src(Deflated);
    TZDecompressionStream z(src, Deflated.size(), -15);
    return readAll(z, 4096);
}

// Feeds the data in pieces of Chunk bytes and finishes. The inner scope ends before Data() is
// read, so the stream has written everything by then.
QByteArray deflateAll(
    const QByteArray& Plain, TZCompressionLevel Level, int Chunk, bool StoreIncompressible = false)
{
    TMemoryStream dest;
    {
        TZCompressionStream z(dest, Level, -15);
        z.SetStoreIncompressible(StoreIncompressible);
        for (qsizetype at = 0; at < Plain.size(); at += Chunk)
            z.Write(Plain.constData() + at, std::min<qsizetype>(Chunk, Plain.size() - at));
        z.Finish();
    }
    return dest.Data();
}

} // namespace

TEST(ZLibEx, NothingCompressedIsTheEmptyFinalBlock)
{
    TMemoryStream dest;
    {
        // Without Write or Finish, destruction still closes the stream; with no input the rate is
        // 0.
        TZCompressionStream z(dest, zcDefault, -15);
        EXPECT_EQ(z.CompressionRate(), 0.0f);
    }
    // These two bytes are the empty final block of raw deflate, and they inflate to nothing.
    EXPECT_EQ(dest.Data(), QByteArray("\x03\x00", 2));
    EXPECT_EQ(inflateRaw(dest.Data()), QByteArray());
}

TEST(ZLibEx, CompressedDataInflateBackAtEveryLevelAndChunkSize)
{
    DeflateFixture f;
    // 340000 bytes, so level 0, with stored blocks of at most 65535 bytes, needs several blocks.
    const QByteArray plain = f.plain.repeated(200); // several output blocks at level 0
    // Chunks of 1, 4096 and 1 MiB cover byte-by-byte input, pieces smaller than a block and the
    // whole input in one call.
    for (TZCompressionLevel level : { zcNone, zcFastest, zcDefault, zcMax })
        for (int chunk : { 1, 4096, 1 << 20 })
            EXPECT_EQ(inflateRaw(deflateAll(plain, level, chunk)), plain) << level << "/" << chunk;
    // zlib's default level: the bytes Python's zlib makes at level 6.
    QByteArray out;
    const QString script = QStringLiteral("import sys, zlib\n"
                                          "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                                          "d = open(sys.argv[1], 'rb').read()\n"
                                          "sys.stdout.write((c.compress(d) + c.flush()).hex())\n");
    const QString src = f.dir.filePath(QStringLiteral("big"));
    ASSERT_TRUE(WriteFileBytes(src, plain));
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, src }, QString(), &out), 0);
    // Byte equality with Python at level 6 shows that zcDefault gives zlib's level 6 and that 64
    // KiB chunks do not change the output; the hex text is trimmed before comparing.
    EXPECT_EQ(deflateAll(plain, zcDefault, 65536).toHex(), out.trimmed());
}

TEST(ZLibEx, ByteArrayOverloadWritesTheSameBytes)
{
    DeflateFixture f;
    TMemoryStream a, b;
    {
        TZCompressionStream z(a, zcDefault, -15);
        z.Write(f.plain.constData() + 100, 1000);
    }
    {
        TZCompressionStream z(b, zcDefault, -15);
        // The overload takes the array, an offset and a count and returns the count written; the
        // stream's position counts the plain bytes taken in.
        EXPECT_EQ(z.Write(f.plain, 100, 1000), 1000);
        EXPECT_EQ(z.Seek(0, soCurrent), 1000);
        EXPECT_GT(z.CompressionRate(), 0.0f);
    }
    // From a pointer or through the overload, the same 1000 bytes produce the same output.
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_EQ(inflateRaw(b.Data()), f.plain.mid(100, 1000));
}

TEST(ZLibEx, CompressionStreamIsWriteOnlyAndFollowsItsDestination)
{
    TMemoryStream dest;
    dest.WriteBuffer("HEAD", 4);
    // The destination already holds four bytes, and the compressed data must follow them.
    TZCompressionStream z(dest, zcDefault, -15);
    char b[4];
    // Any Read raises, and so does any seek that moves or sets the position, even Seek(0,
    // soBeginning) on a new stream; Seek(0, soCurrent) elsewhere only asks for the position.
    EXPECT_THROW(z.Read(b, 4), EZCompressionError);
    EXPECT_THROW(z.Seek(1, soCurrent), EZCompressionError);
    EXPECT_THROW(z.Seek(0, soBeginning), EZCompressionError);
    z.Write(QByteArray(200000, 'x').constData(), 200000);
    // Someone else moves the destination: the stream goes on where it was.
    dest.SetPosition(0);
    z.Write("tail", 4);
    // After Finish the stream takes no more data, as the last check shows.
    z.Finish();
    EXPECT_EQ(dest.Data().left(4), QByteArray("HEAD"));
    EXPECT_EQ(inflateRaw(dest.Data().mid(4)), QByteArray(200000, 'x') + "tail");
    EXPECT_THROW(z.Write("more", 4), EZCompressionError);
}

TEST(ZLibEx, FailedWritesRaiseWithTheSystemErrorUpToTheLastBlock)
{
    TempHome home;
    QByteArray random(1 << 20, Qt::Uninitialized);
    // The high bytes of a linear congruential sequence, 1 MiB of them, so zcNone output is mostly
    // full stored blocks.
    std::uint32_t x = 7;
    for (char& c : random) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    // A full block written through the descriptor, and the last short block
    // that Finish writes: both report the system error, without the prefix
    // of the engine's own write error.
    const qint64 total = deflateAll(random, zcNone, random.size()).size();
    // The stored output's last partial block must hold more than 10 bytes, so a limit 10 bytes
    // short of the end fails inside that block, which Finish writes.
    ASSERT_GT(total % 65536, 10);
    // 30000 stops the first full block during Write; total - 10 lets every full block through and
    // stops only the last short one in Finish.
    for (const qint64 limit : { qint64(30000), total - 10 }) {
        const QString path = home.file(QStringLiteral("out%1").arg(limit));
        TExtFileStream file(path, fmCreate);
        TZCompressionStream z(file, zcNone, -15);
        int code = 0;
        QString message;
        {
            // The size limit holds only for this scope, so the stream and file are destroyed after
            // it is lifted.
            ScopedFileSizeLimit full(static_cast<rlim_t>(limit));
            try {
                z.Write(random.constData(), random.size());
                z.Finish();
            } catch (const ZLibEx::EWriteFileStreamError& e) {
                code = e.ErrorCode();
                message = e.Message();
            }
        }
        EXPECT_EQ(code, EFBIG) << limit;
        EXPECT_EQ(message, SystemErrorMessage(EFBIG)) << limit;
    }
}

TEST(ZLibEx, ProgressAfterEachBlockWritten)
{
    TMemoryStream dest;
    int calls = 0;
    {
        // zcNone with 3 × 65536 bytes: one progress call per block written during Write, then one
        // more when the destructor finishes the stream.
        TZCompressionStream z(dest, zcNone, -15);
        z.OnProgress = [&](TCustomZStream&) { ++calls; };
        z.Write(QByteArray(3 * 65536, 'a').constData(), 3 * 65536);
        EXPECT_EQ(calls, 3);
    }
    EXPECT_EQ(calls, 4);
}

namespace {

// Bytes that deflate cannot shrink: the high bytes of a linear congruential
// sequence.
QByteArray noise(qsizetype Size, std::uint32_t Seed)
{
    QByteArray r(Size, Qt::Uninitialized);
    for (char& c : r) {
        Seed = Seed * 1103515245 + 12345;
        c = static_cast<char>(Seed >> 24);
    }
    return r;
}

// Text-like lines that deflate shrinks to well under half.
QByteArray lines(qsizetype Size)
{
    QByteArray r;
    for (int i = 0; r.size() < Size; ++i)
        r += "entry " + QByteArray::number(i * 7919 % 100003) + " of the list, value "
            + QByteArray::number(i % 977) + '\n';
    r.truncate(Size);
    return r;
}

} // namespace

TEST(ZLibEx, IncompressibleSpansAreStoredAndCompressibleOnesKeepTheirBytes)
{
    const qint64 span = TZCompressionStream::StoreDecisionSpan;
    // Three spans and 1000 more bytes, so each input holds whole spans and a short tail.
    const QByteArray text = lines(3 * span + 1000);
    const QByteArray random = noise(3 * span + 1000, 11);
    // Text gives exactly the bytes of plain deflate, however it is fed.
    const QByteArray plainText = deflateAll(text, zcDefault, 1 << 20);
    for (int chunk : { 4096, 65536, 1 << 20 })
        EXPECT_EQ(deflateAll(text, zcDefault, chunk, true), plainText) << chunk;

    // Random data come out as stored blocks (5 bytes per block of at most
    // 65,535) instead of a deflate that saves nothing, at every level.
    for (TZCompressionLevel level : { zcFastest, zcDefault, zcMax }) {
        const QByteArray packed = deflateAll(random, level, 65536, true);
        // The plain size plus 5 header bytes per stored block of up to 65535 bytes, with two
        // blocks of slack for a partial and a final block.
        EXPECT_LE(packed.size(), random.size() + 5 * (random.size() / 65535 + 2)) << level;
        EXPECT_EQ(inflateRaw(packed), random) << level;
    }

    // Mixed data: random and text spans around the span boundaries, a text
    // span between random ones, small tails and chunks that cut the spans.
    const QList<QByteArray> mixes {
        random.left(span) + text.left(span),
        text.left(span - 1) + random.left(span + 2) + text.left(5000),
        random.left(span + 700) + text.left(2 * span) + random.left(300),
        random.left(100),
        noise(8191, 3) + text.left(20),
    };
    // Each mix must inflate back and come out no larger than storing everything at level zero with
    // the same chunks.
    for (qsizetype i = 0; i < mixes.size(); ++i)
        for (int chunk : { 1000, 65536, 1 << 20 }) {
            const QByteArray packed = deflateAll(mixes[i], zcDefault, chunk, true);
            EXPECT_EQ(inflateRaw(packed), mixes[i]) << i << "/" << chunk;
            EXPECT_LE(packed.size(), deflateAll(mixes[i], zcNone, chunk).size()) << i << "/" << chunk;
        }
    // The text half of a mix is still deflated.
    EXPECT_LT(deflateAll(mixes[0], zcDefault, 65536, true).size(), span + span / 2);
}

TEST(ZLibEx, FileDestinationIsWrittenWithoutMovingItUntilTheEnd)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("out"));
    const QByteArray data = noise(300000, 5) + lines(300000);
    {
        TExtFileStream file(path, fmCreate);
        // The compressed data must start after the six header bytes the file already holds.
        file.WriteBuffer("HEADER", 6);
        TZCompressionStream z(file, zcDefault, -15);
        z.SetStoreIncompressible(true);
        z.Write(data.constData(), data.size());
        z.Finish();
        // The file's own position stands behind the data for what follows.
        EXPECT_EQ(file.Position(), file.Size());
        file.WriteBuffer("TRAILER", 7);
    }
    const QByteArray written = ReadFileBytes(path);
    ASSERT_GT(written.size(), 13);
    EXPECT_TRUE(written.startsWith("HEADER"));
    EXPECT_TRUE(written.endsWith("TRAILER"));
    // The deflate data lie between the 6-byte header and the 7-byte trailer, so mid(6, size - 13)
    // takes exactly them.
    EXPECT_EQ(inflateRaw(written.mid(6, written.size() - 13)), data);
}
