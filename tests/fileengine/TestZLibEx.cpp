#include "TestSupport.h"
#include "ZLibEx.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Plain data and its raw deflate form made by Python's zlib.
struct DeflateFixture {
    QTemporaryDir dir;
    QByteArray plain;
    QByteArray deflated;

    DeflateFixture()
    {
        const QString script
            = QStringLiteral("import random, sys, zlib\n"
                             "random.seed(1)\n"
                             "data = bytes(random.choice(b'abcdefghijklmnop ') for _ in range(1700))\n"
                             "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                             "open(sys.argv[1] + '/plain', 'wb').write(data)\n"
                             "open(sys.argv[1] + '/raw', 'wb').write(c.compress(data) + c.flush())\n");
        QByteArray out;
        EXPECT_EQ(
            RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, dir.path() }, QString(), &out),
            0)
            << out.toStdString();
        plain = ReadFileBytes(dir.filePath(QStringLiteral("plain")));
        deflated = ReadFileBytes(dir.filePath(QStringLiteral("raw")));
    }
};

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
    ASSERT_GT(f.deflated.size(), 900);
    // Data inside a larger stream: a prefix before, a trailer after.
    const QByteArray prefix("head");
    for (std::int64_t limit : { static_cast<std::int64_t>(f.deflated.size()), std::int64_t(0) }) {
        TMemoryStream src(prefix + f.deflated + kTrailer);
        src.SetPosition(prefix.size());
        TZDecompressionStream z(src, limit, -15);
        EXPECT_EQ(readAll(z), f.plain) << "limit " << limit;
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
    TZDecompressionStream z(src, 600, -15);
    const QByteArray got = readAll(z);
    EXPECT_GT(got.size(), 0);
    EXPECT_LT(got.size(), f.plain.size());
    EXPECT_TRUE(f.plain.startsWith(got));
    EXPECT_LE(src.Position(), 600);
    char b[4];
    EXPECT_EQ(z.Read(b, sizeof b), 0);
}

TEST(ZLibEx, AnotherUserOfTheSourceDoesNotDisturbIt)
{
    DeflateFixture f;
    TMemoryStream src(f.deflated + kTrailer);
    TZDecompressionStream z(src, f.deflated.size(), -15);
    QByteArray first(100, 0);
    ASSERT_EQ(z.Read(first.data(), 100), 100);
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
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-n"), QStringLiteral("-9"), file }), 0);
    gz = ReadFileBytes(file + QStringLiteral(".gz"));
    ASSERT_GT(gz.size(), 18);
    ASSERT_EQ(static_cast<quint8>(gz[3]), 0); // no optional header fields with -n
    // Header of 10 bytes, deflate data, CRC-32 and size.
    TMemoryStream src(gz);
    src.SetPosition(10);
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
    TZDecompressionStream z(src);
    EXPECT_EQ(readAll(z), f.plain);
}

TEST(ZLibEx, DamagedDataRaiseDataError)
{
    // First block header with the reserved block type 3.
    TMemoryStream src(QByteArray("\x07\x00\x00\x00", 4));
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
    const auto invalid = [&](auto&& op) {
        try {
            op();
            ADD_FAILURE() << "no exception";
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid ZStream operation!"));
        }
    };
    invalid([&] { z.Write("x", 1); });
    invalid([&] { z.Seek(-1, soCurrent); });
    invalid([&] { z.Seek(5, soEnd); });

    QByteArray b(100, 0);
    ASSERT_EQ(z.Read(b.data(), 100), 100);
    EXPECT_EQ(z.Seek(10, soBeginning), 100); // backwards: does not move
    EXPECT_EQ(z.Seek(50, soCurrent), 150);
    EXPECT_EQ(z.Seek(200, soBeginning), 200);
    ASSERT_EQ(z.Read(b.data(), 10), 10);
    EXPECT_EQ(b.left(10), f.plain.mid(200, 10));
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
    z.OnProgress = [&](TCustomZStream&) { ++refills; };
    EXPECT_EQ(readAll(z, 1 << 20), plain);
    EXPECT_EQ(refills, (packed.size() + 0xFFFF) / 0x10000);
}
