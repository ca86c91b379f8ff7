// Files beyond 4 GiB, from sources made on the fly (nothing that large is
// ever on the disk: zeros with a mark in every MiB deflate to a few MiB).
#include "DeviceCopyThreads.h"

#include "GzUtils.h"
#include "TestSupport.h"
#include "WriterTestSupport.h"
#include "ZipRead.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

constexpr std::int64_t kSize = (4LL << 30) + (3 << 20) + 5;
constexpr std::int64_t kTime = 1600000000;

// Counts and checksums what is written to it.
class TCheckSink : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        Crc = UpdateCrc(Crc, Buffer, Count);
        Size += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        if (Origin == soBeginning && Offset == 0) {
            Crc = 0;
            Size = 0;
        }
        return Size;
    }
    std::uint32_t Crc = 0;
    std::int64_t Size = 0;
};

// The CRC-32 of the source's bytes, computed apart from the worker.
std::uint32_t sourceCrc(const TTestSource& Source, std::int64_t Size)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t crc = 0;
    for (std::int64_t pos = 0; pos < Size; pos += block.size()) {
        const std::int64_t n = std::min<std::int64_t>(block.size(), Size - pos);
        Source.Fill(block.data(), pos, n);
        crc = UpdateCrc(crc, block.constData(), n);
    }
    return crc;
}

std::uint64_t u64(const QByteArray& B, qsizetype At)
{
    return Le64(reinterpret_cast<const std::uint8_t*>(B.constData() + At));
}

// Python's zipfile reads the whole entry and prints its size and CRC-32.
QByteArray pythonSizeAndCrc(const QString& File)
{
    const QString script = QStringLiteral("import sys, zipfile, zlib\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "f = z.open(z.infolist()[0])\n"
                                          "n, crc = 0, 0\n"
                                          "while True:\n"
                                          "    b = f.read(1 << 22)\n"
                                          "    if not b: break\n"
                                          "    n += len(b); crc = zlib.crc32(b, crc)\n"
                                          "print(n, crc)\n");
    QByteArray out;
    EXPECT_EQ(RunSystemPython(script, { File }, &out), 0) << out.data();
    return out.trimmed();
}

// Writes the source of kSize bytes, "big.bin" of a device, to Dest; Crc
// receives the CRC-32 of its bytes as computed apart from the worker.
void writeBig(const QString& Dest, TCopyOptions Options, std::uint32_t& Crc)
{
    auto source = std::make_shared<TTestSource>(kSize);
    Crc = sourceCrc(*source, kSize);
    TWinCopyThread worker(
        DeviceRecord(source, QStringLiteral("big.bin"), kSize, kTime, 1 << 20), Dest, Options, tpNormal);
    ASSERT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
    EXPECT_EQ(worker.Crc(), Crc);
}

} // namespace

TEST(DeviceCopyWorkerSlow, Zip64EntryBeyondFourGiB)
{
    TempHome home;
    const QString dest = home.file(QStringLiteral("big.bin.zip"));
    std::uint32_t crc = 0;
    ASSERT_NO_FATAL_FAILURE(writeBig(dest, { coZipCompress, coCompress, coOverwrite, coTimeStamp }, crc));

    const QByteArray f = ReadFileBytes(dest);
    ASSERT_GT(f.size(), 30 + 7 + 20 + 46 + 7 + 12 + 22);
    EXPECT_EQ(Le16(reinterpret_cast<const std::uint8_t*>(f.constData()) + 4), 45);
    EXPECT_EQ(f.mid(18, 8), QByteArray(8, '\xFF'));
    const std::int64_t csize = static_cast<std::int64_t>(u64(f, 30 + 7 + 12));
    EXPECT_EQ(u64(f, 30 + 7 + 4), static_cast<std::uint64_t>(kSize));
    EXPECT_EQ(f.size(), 30 + 7 + 20 + csize + 46 + 7 + 12 + 22);

    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), { QStringLiteral("-t"), dest }, QString(), &out), 0)
        << out.data();
    EXPECT_TRUE(out.contains("No errors detected")) << out.data();
    EXPECT_EQ(RunTool(QStringLiteral("7z"), { QStringLiteral("t"), dest }, QString(), &out), 0) << out.data();
    EXPECT_TRUE(out.contains("Everything is Ok")) << out.data();
    EXPECT_EQ(pythonSizeAndCrc(dest), QByteArray::number(kSize) + ' ' + QByteArray::number(crc));

    // The suite's own reader: the directory, then the entry from its local
    // header into a sink.
    TZipRead zip(dest, QByteArray(), 0, 0x80000);
    zip.ReadDirectory();
    ASSERT_EQ(zip.Directory().size(), 1u);
    const TPkHeader& h = *zip.Directory()[0].second;
    EXPECT_EQ(h.USize, kSize);
    EXPECT_EQ(h.CSize, csize);
    EXPECT_EQ(h.GpFlag, 0x0082);
    TExtFileStream archive(dest, fmOpenRead);
    TCheckSink sink;
    TZipReadThread reader(archive, sink, false, 0x80000, tpNormal, {});
    EXPECT_EQ(RunWorker(reader), 0) << reader.SysErrorMsg().toStdString();
    EXPECT_EQ(sink.Size, kSize);
    EXPECT_EQ(sink.Crc, crc);
}

TEST(DeviceCopyWorkerSlow, GzipMemberBeyondFourGiB)
{
    TempHome home;
    const QString dest = home.file(QStringLiteral("big.bin.gz"));
    std::uint32_t crc = 0;
    ASSERT_NO_FATAL_FAILURE(writeBig(dest, { coCompress, coOverwrite, coTimeStamp }, crc));

    // The full sizes in the subfield, the size modulo 2^32 in ISIZE.
    const QByteArray f = ReadFileBytes(dest);
    const qsizetype header = 32 + 8;
    EXPECT_EQ(u64(f, 16), static_cast<std::uint64_t>(f.size() - 8 - header));
    EXPECT_EQ(u64(f, 24), static_cast<std::uint64_t>(kSize));
    EXPECT_EQ(Le32(reinterpret_cast<const std::uint8_t*>(f.constData() + f.size() - 8)), crc);
    EXPECT_EQ(Le32(reinterpret_cast<const std::uint8_t*>(f.constData() + f.size() - 4)),
        static_cast<std::uint32_t>(kSize & 0xFFFFFFFF));

    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-t"), dest }, QString(), &out), 0)
        << out.data();

    // The suite's reader: the header's sizes, the data inflated into a sink
    // and the trailer test the restore makes.
    TMemoryStream head(f);
    QString name;
    std::uint32_t time = 0;
    int encMode = 0;
    std::int64_t csize = 0, usize = 0;
    bool known = false;
    ASSERT_EQ(ReadGzHeaderEx(head, name, time, encMode, csize, usize, known), 0);
    EXPECT_EQ(name, QStringLiteral("big.bin"));
    EXPECT_EQ(time, kTime);
    EXPECT_TRUE(known);
    EXPECT_EQ(usize, kSize);
    EXPECT_EQ(csize, f.size() - 8 - header);
    TZDecompressionStream z(head, csize, -15);
    TCheckSink sink;
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (std::int64_t n; (n = z.Read(buf.data(), buf.size())) > 0;)
        sink.Write(buf.constData(), n);
    EXPECT_EQ(sink.Size, kSize);
    EXPECT_TRUE(GzTrailerMatches(Le32(reinterpret_cast<const std::uint8_t*>(f.constData() + f.size() - 8)),
        Le32(reinterpret_cast<const std::uint8_t*>(f.constData() + f.size() - 4)), sink.Crc, sink.Size, usize,
        known));
}
