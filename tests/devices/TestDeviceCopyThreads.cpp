/*
 * Tests the workers that copy a file from a portable device, or from a local path, into a plain,
 * gzip or zip target, checking the exact bytes the writers lay down. Most tests run once per entry
 * of kModes, drive a TWinCopyThread or TGZipThread through RunWorker or Start with a TTestSource
 * or a simulated device folder, and then check the result code, the file bytes, the time stamp and
 * what remains in the folder. The format tests decode the gzip member and zip records offset by
 * offset, inflate the data with zlib, and hand the file to the peer tools and the restore suite.
 * The failure tests inject read errors, short or endless streams, a file size limit, pauses and
 * cancels. In each of these cases the old target must survive and no temporary file may be left.
 */
#include "DeviceCopyThreads.h"

#include "DeviceTestSupport.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FormatTestSupport.h"
#include "PortableDeviceUtils.h"
#include "SafeFile.h"
#include "SafeFileScopes.h"
#include "StringUtils.h"
#include "WriterTestSupport.h"
#include "ZipUtils.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// 2020-09-13 12:26:40 UTC, 14:26:40 in Berlin: DOS date 0x512D, time 0x7354.
constexpr std::int64_t kTime = 1600000000;
// The DOS time and date packed into the 32-bit field at offset 10 of the zip local header, for
// kTime.
constexpr std::uint32_t kDosTime = 0x512D7354;

// One way of writing the target, shared by the per-mode loops below.
struct TMode {
    const char* Name;
    // The copy options that select this way of writing; the zip modes differ only in whether
    // coCompress is added.
    TCopyOptions Options;
    // What the peers and the restore suite are told to expect when they read the result.
    TWritten Kind;
    // Suffix appended to the target name. Both zip modes use ".zip", so tests that build names
    // from Ext alone write the same file twice.
    const char* Ext;
    // The action flag: the worker reports it from ErrorType, and the tests OR it into every
    // expected error code.
    int Flag;
};

// Every mode carries coOverwrite and coTimeStamp, so each test can rewrite the same target and
// compare its time stamp.
const TMode kModes[] = {
    { "plain", { coOverwrite, coTimeStamp }, TWritten::Plain, "", 0x1000 },
    { "gzip", { coCompress, coOverwrite, coTimeStamp }, TWritten::Gzip, ".gz", 0x2000 },
    { "zip stored", { coZipCompress, coOverwrite, coTimeStamp }, TWritten::ZipStored, ".zip", 0x4000 },
    { "zip deflated", { coZipCompress, coCompress, coOverwrite, coTimeStamp }, TWritten::ZipDeflated, ".zip",
        0x4000 },
};

// Little-endian readers at a byte offset of a record, matching the byte order of the gzip and zip
// fields checked below.
std::uint16_t u16(const QByteArray& B, qsizetype At)
{
    return Le16(reinterpret_cast<const std::uint8_t*>(B.constData() + At));
}
std::uint32_t u32(const QByteArray& B, qsizetype At)
{
    return Le32(reinterpret_cast<const std::uint8_t*>(B.constData() + At));
}
std::uint64_t u64(const QByteArray& B, qsizetype At)
{
    return Le64(reinterpret_cast<const std::uint8_t*>(B.constData() + At));
}

// zlib's CRC-32 seeded with 0, the value stored in the gzip trailer and in the zip headers. It is
// 0 for empty data.
std::uint32_t crcOf(const QByteArray& Data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(Data.constData()), static_cast<uInt>(Data.size())));
}

// A window-bits value of -15 makes the stream raw deflate with no zlib header or checksum, which
// is the form gzip and zip embed.
QByteArray inflateRaw(const QByteArray& Deflated)
{
    TMemoryStream src(Deflated);
    TZDecompressionStream z(src, Deflated.size(), -15);
    QByteArray all, buf(65536, '\0');
    // Reads 64 KiB at a time until Read returns 0 or less, appending only the n bytes that were
    // actually read.
    for (std::int64_t n; (n = z.Read(buf.data(), buf.size())) > 0;)
        all += buf.left(n);
    return all;
}

// Writes Data, as a device stream of Reported bytes, with the options.
struct TWrite {
    // Stays -1 if the worker never ran, so a zero here means success.
    int Code = -1;
    QString Message;
    // The target bytes read after the run. Tests compare these with an earlier read to prove a
    // refused write changed nothing.
    QByteArray File;
};
// Runs the worker to completion at normal priority and captures the code, message and resulting
// file. The file is read even on failure, so an empty array means no target exists.
TWrite writeRecord(const TFileData& Record, const QString& Dest, TCopyOptions Options)
{
    TWinCopyThread worker(Record, Dest, Options, tpNormal);
    TWrite w;
    w.Code = RunWorker(worker);
    w.Message = worker.SysErrorMsg();
    w.File = ReadFileBytes(Dest);
    return w;
}

// Wraps Data in a test source that reports its own size as the device size and kTime as the
// default modification time.
TWrite writeData(const QByteArray& Data, const QString& Name, const QString& Dest, TCopyOptions Options,
    std::int64_t MTime = kTime)
{
    return writeRecord(
        DeviceRecord(std::make_shared<TTestSource>(Data), Name, Data.size(), MTime), Dest, Options);
}

// The only entries of Dir: Names.
void expectOnly(const QString& Dir, const QStringList& Names)
{
    // The stream suffix names the folder, so a failure among several loops shows which one left an
    // extra entry.
    EXPECT_EQ(FolderEntries(Dir), Names) << "in " << Dir.toStdString();
}

// Runs a private event loop for Ms milliseconds. This gives a worker thread time to do wrong work
// before a test checks that it did none.
void spin(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads the mask from /proc/self/status instead of calling umask(), which can only report the mask
// by setting it. Example: "Umask:\t0022" gives mid "\t0022\n…", trimmed then cut to "0022", parsed
// in base 8 as 022.
mode_t currentUmask()
{
    const QByteArray status = ReadFileBytes(QStringLiteral("/proc/self/status"));
    const qsizetype at = status.indexOf("Umask:");
    return static_cast<mode_t>(status.mid(at + 6, 8).trimmed().left(4).toUInt(nullptr, 8));
}

} // namespace

// --- the files the peers read ---------------------------------------------------

TEST(DeviceCopyWorker, EveryFormatFromADeviceIsReadBackByThePeersAndTheRestore)
{
    // All device files are written into one simulated device, "phone", with a 64 KiB block size,
    // and then reached through the first device of the manager.
    TempHome home;
    TDeviceFolder root;
    struct TFile {
        QString Name;
        QByteArray Data;
        std::int64_t MTime;
    };
    // The cases cover a large text, an incompressible photo, an empty file, names needing
    // non-ASCII encodings, and a time before the DOS epoch.
    const std::vector<TFile> files {
        { QStringLiteral("Notes.txt"), MixedData(300000), kTime },
        { QStringLiteral("Photo.jpg"), RandomData(200000, 3), kTime + 2 },
        { QStringLiteral("empty.bin"), QByteArray(), kTime },
        { QStringLiteral("Café.txt"), MixedData(5000, 2), kTime },
        { QStringLiteral("Ωmega €.txt"), MixedData(5000, 4), kTime },
        // Before 1980 the zip entry holds no DOS time; the readers still read it.
        { QStringLiteral("old.txt"), MixedData(1000, 5), 157766400 },
    };
    for (const TFile& f : files)
        ASSERT_TRUE(root.put(QStringLiteral("phone/Internal/") + f.Name, f.Data, f.MTime));
    ASSERT_TRUE(root.settings(QStringLiteral("phone"), "[Device]\nBlockSize=65536\n"));
    TPortableDeviceManager manager;
    TPortableDeviceContent* content = manager.GetDevice(0)->Content();
    // Refresh must run before GetObjectByPath, or the content has no objects to find.
    ASSERT_TRUE(content->Refresh());

    for (const TMode& m : kModes) {
        const QString out = home.file(QString::fromLatin1(m.Name));
        ASSERT_TRUE(QDir().mkpath(out));
        for (const TFile& f : files) {
            SCOPED_TRACE(std::string(m.Name) + " " + f.Name.toStdString());
            const TPortableDeviceObject* obj = content->GetObjectByPath(QStringLiteral("Internal/") + f.Name);
            ASSERT_NE(obj, nullptr);
            TFileData record;
            // The record is filled from the device object, so the name, size and time come from
            // the device listing and not from the test.
            ASSERT_EQ(obj->GetFileData(record, true), 0);
            const QString dest = out + u'/' + f.Name + QString::fromLatin1(m.Ext);
            TWinCopyThread worker(record, dest, m.Options, tpNormal);
            ASSERT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
            EXPECT_EQ(FileMTime(dest), f.MTime);
            // An empty file is never deflated.
            const TWritten kind
                = m.Kind == TWritten::ZipDeflated && f.Data.isEmpty() ? TWritten::ZipStored : m.Kind;
            ExpectPeersRead(dest, kind, f.Data, f.Name);
            if (m.Kind == TWritten::Plain)
                continue;
            // Plain copies were skipped above, so only archives are restored. The restore folder
            // sits next to the outputs and is counted in the final listing.
            const QString back = out + QStringLiteral("/restored");
            ASSERT_TRUE(QDir().mkpath(back));
            QString name;
            std::int64_t mtime = 0;
            EXPECT_EQ(RestoreWithSuite(dest, back, name, mtime), f.Data);
            EXPECT_EQ(name, f.Name);
            // Only times from kTime on are compared, which leaves out old.txt at 157766400, the
            // time the zip entry cannot hold.
            if (f.MTime >= kTime) {
                EXPECT_EQ(mtime, f.MTime);
            }
        }
        QStringList written;
        for (const TFile& f : files)
            written << f.Name + QString::fromLatin1(m.Ext);
        // The restore folder exists only for the archive modes, because plain files skip the
        // restore.
        if (m.Kind != TWritten::Plain)
            written << QStringLiteral("restored");
        written.sort();
        expectOnly(out, written);
    }
}

// --- the gzip member ---------------------------------------------------------------

TEST(GzipWriter, HeaderTrailerAndSizeFieldAsTheFormatSays)
{
    // The 12-character name gives a header of 10 fixed bytes, 2 bytes of extra length, a 20-byte
    // extra field, and 13 name bytes with the NUL: 45 in all.
    TempHome home;
    const QByteArray data = MixedData(300000);
    const QString dest = home.file(QStringLiteral("ABCDEFGH1234.gz"));
    TGZipThread worker(
        DeviceRecord(std::make_shared<TTestSource>(data), QStringLiteral("ABCDEFGH1234"), data.size(), kTime),
        dest, tpNormal);
    std::vector<std::pair<TFileAction, std::int64_t>> progress;
    // Records every progress report so the first and last can be checked; the third argument is
    // ignored.
    worker.SetOnProgress([&](TFileAction A, std::int64_t N, bool) { progress.emplace_back(A, N); });
    ASSERT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
    // The total first, the bytes read last.
    ASSERT_GE(progress.size(), 2u);
    // A negative count announces the total before any data is read; the final report carries the
    // positive count of bytes read.
    EXPECT_EQ(progress.front(), std::make_pair(acCompress, -static_cast<std::int64_t>(data.size())));
    EXPECT_EQ(progress.back(), std::make_pair(acCompress, static_cast<std::int64_t>(data.size())));
    const QByteArray f = ReadFileBytes(dest);
    ASSERT_GT(f.size(), 53);
    EXPECT_EQ(f.left(4), QByteArray("\x1F\x8B\x08\x0C", 4));
    EXPECT_EQ(u32(f, 4), kTime);
    EXPECT_EQ(f.at(8), 0); // XFL
    EXPECT_EQ(f.at(9), 0); // OS: the name is in the ANSI code page
    // Offsets 10 and 11 hold the extra-field length. Its 20 bytes are a 4-byte subfield header
    // followed by two 64-bit sizes at 16 and 24.
    EXPECT_EQ(u16(f, 10), 20);
    EXPECT_EQ(f.mid(12, 4), QByteArray("\x01\x00\x10\x00", 4));
    EXPECT_EQ(f.mid(32, 13), QByteArray("ABCDEFGH1234\0", 13));
    const qsizetype header = 45;
    // The compressed size in the extra field is the whole file minus the 45-byte header and the
    // 8-byte trailer.
    EXPECT_EQ(u64(f, 16), static_cast<std::uint64_t>(f.size() - 8 - header));
    EXPECT_EQ(u64(f, 24), static_cast<std::uint64_t>(data.size()));
    // The trailer holds the CRC-32 and then the size, truncated to 32 bits; 300000 fits without
    // loss.
    EXPECT_EQ(u32(f, f.size() - 8), crcOf(data));
    EXPECT_EQ(u32(f, f.size() - 4), static_cast<std::uint32_t>(data.size()));
    // The deflate body between header and trailer must inflate back to the source on its own.
    EXPECT_EQ(inflateRaw(f.mid(header, f.size() - header - 8)), data);
    EXPECT_EQ(worker.Crc(), crcOf(data));
    // Ratio is compressed per mille of the source, rounded half up. Example: 60000 of 300000 gives
    // (60000000 + 150000) / 300000 = 200.
    EXPECT_EQ(
        worker.Ratio(), static_cast<int>(((f.size() - header - 8) * 1000 + data.size() / 2) / data.size()));
    EXPECT_EQ(worker.CompressionLevel(), zcDefault);
}

// SetFilename overrides the device name that the record carries, and Filename must return the
// override unchanged.
TEST(GzipWriter, StoredNamesInBothEncodings)
{
    TempHome home;
    struct {
        QString Name;
        int Flags;
        int Os;
        QByteArray Stored;
    } const cases[] = {
        { QStringLiteral("ABCDEFGH1234"), 0x0C, 0, "ABCDEFGH1234" },
        { QStringLiteral("Café.txt"), 0x0C, 0, "Caf\xE9.txt" },
        { QStringLiteral("Ωmega.txt"), 0x0C, 11, "\xCE\xA9mega.txt" },
        // One file name: no folder, no control character.
        { QStringLiteral("DCIM/a\tb.jpg"), 0x0C, 0, "DCIM_a_b.jpg" },
        { QString(), 0x04, 0, QByteArray() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // The same target is reused for each case, which is why Overwrite is set on every worker.
        const QString dest = home.file(QStringLiteral("out.gz"));
        const QByteArray data("some data");
        TGZipThread worker(DeviceRecord(std::make_shared<TTestSource>(data), QStringLiteral("device name"),
                               data.size(), kTime),
            dest, tpNormal);
        worker.SetFilename(c.Name);
        worker.Overwrite = true;
        EXPECT_EQ(worker.Filename(), c.Name);
        ASSERT_EQ(RunWorker(worker), 0);
        const QByteArray f = ReadFileBytes(dest);
        EXPECT_EQ(f.at(3), c.Flags);
        EXPECT_EQ(f.at(9), c.Os);
        // A stored name adds its bytes plus a NUL to the 32-byte fixed part. Example:
        // "ABCDEFGH1234" gives 32 + 13 = 45.
        const qsizetype header = 32 + (c.Stored.isEmpty() ? 0 : c.Stored.size() + 1);
        EXPECT_EQ(f.mid(32, header - 32), c.Stored.isEmpty() ? QByteArray() : c.Stored + QByteArray(1, '\0'));
        EXPECT_EQ(u64(f, 16), static_cast<std::uint64_t>(f.size() - 8 - header));
        QByteArray out;
        // gzip -t checks the whole member, including the CRC and the length in the trailer.
        EXPECT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-t"), dest }, QString(), &out), 0)
            << out.data();
    }
}

TEST(GzipWriter, AnEmptySourceIsAValidMember)
{
    TempHome home;
    const QString dest = home.file(QStringLiteral("empty.gz"));
    // coCompress alone selects the gzip writer, as the options test below also shows.
    ASSERT_EQ(writeData(QByteArray(), QStringLiteral("empty"), dest, { coCompress }).Code, 0);
    const QByteArray f = ReadFileBytes(dest);
    // The 32-byte fixed part, "empty" plus NUL, 2 bytes of deflate data, and the 8-byte trailer:
    // 48.
    ASSERT_EQ(f.size(), 32 + 6 + 2 + 8);
    EXPECT_EQ(f.mid(38, 2), QByteArray("\x03\x00", 2)); // the deflate data of nothing
    EXPECT_EQ(u64(f, 16), 2u);
    EXPECT_EQ(u64(f, 24), 0u);
    // The CRC-32 and the length of empty data are both zero, so the trailer is eight zero bytes.
    EXPECT_EQ(f.right(8), QByteArray(8, '\0'));
    // An empty name is passed, so the peers are not told to compare a stored name.
    ExpectPeersRead(dest, TWritten::Gzip, QByteArray(), QString());
}

// --- the zip archive ---------------------------------------------------------------

TEST(ZipWriter, RecordsNamesAndMethodsAsTheFormatSays)
{
    // Each case is a single-entry archive. Its local header, data, central header and end record
    // are checked by offset, using the fixed sizes 30, 46 and 22.
    TempHome home;
    const QByteArray text = MixedData(100000);
    struct {
        QString Name;
        TCopyOptions Options;
        QByteArray Data;
        std::uint16_t Method;
        std::uint16_t Flags;
        QByteArray Stored;
    } const cases[] = {
        { QStringLiteral("Photo.jpg"), { coZipCompress }, RandomData(70000, 1), 0, 0x0080, "Photo.jpg" },
        { QStringLiteral("Notes.txt"), { coZipCompress, coCompress }, text, 8, 0x0082, "Notes.txt" },
        { QStringLiteral("Café.txt"), { coZipCompress }, text, 0, 0x0080, "Caf\x82.txt" },
        { QStringLiteral("Ça ÿ.txt"), { coZipCompress, coCompress }, text, 8, 0x0082, "\x80\x61 \x98.txt" },
        // No OEM form: the middle dot, the euro sign, Greek.
        { QStringLiteral("a·b.txt"), { coZipCompress }, text, 0, 0x0880, "a\xC2\xB7\x62.txt" },
        { QStringLiteral("€.txt"), { coZipCompress }, text, 0, 0x0880, "\xE2\x82\xAC.txt" },
        { QStringLiteral("Ω.txt"), { coZipCompress, coCompress }, text, 8, 0x0882, "\xCE\xA9.txt" },
        // Nothing to deflate: stored.
        { QStringLiteral("empty.txt"), { coZipCompress, coCompress }, QByteArray(), 0, 0x0080, "empty.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString dest = home.file(QStringLiteral("out.zip"));
        // coOverwrite is added because every case writes the same out.zip.
        ASSERT_EQ(writeData(c.Data, c.Name, dest, c.Options + coOverwrite).Code, 0);
        const QByteArray f = ReadFileBytes(dest);
        const qsizetype n = c.Stored.size();
        // The lower bound holds the three fixed records and the name stored twice, so every
        // fixed-offset read below stays inside the file.
        ASSERT_GE(f.size(), 30 + 46 + 22 + 2 * n);
        // Local header at 0.
        EXPECT_EQ(u32(f, 0), ZipLocalSignature);
        EXPECT_EQ(u16(f, 4), 20);
        EXPECT_EQ(u16(f, 6), c.Flags);
        EXPECT_EQ(u16(f, 8), c.Method);
        EXPECT_EQ(u32(f, 10), kDosTime);
        EXPECT_EQ(u32(f, 14), crcOf(c.Data));
        const std::uint32_t csize = u32(f, 18);
        EXPECT_EQ(u32(f, 22), static_cast<std::uint32_t>(c.Data.size()));
        // Only stored entries have a known compressed size; deflated data is checked below by
        // inflating it.
        if (c.Method == 0) {
            EXPECT_EQ(csize, static_cast<std::uint32_t>(c.Data.size()));
        }
        EXPECT_EQ(u16(f, 26), n);
        EXPECT_EQ(u16(f, 28), 0);
        EXPECT_EQ(f.mid(30, n), c.Stored);
        const QByteArray stored = f.mid(30 + n, csize);
        EXPECT_EQ(c.Method == 8 ? inflateRaw(stored) : stored, c.Data);
        // The central header right behind the data, then the end record.
        const qsizetype dir = 30 + n + csize;
        EXPECT_EQ(u32(f, dir), ZipCentralSignature);
        EXPECT_EQ(u16(f, dir + 4), 20); // made by: host 0, version 2.0
        EXPECT_EQ(u16(f, dir + 6), 20);
        // The 20 bytes from the flags to the uncompressed size must be identical in both headers.
        EXPECT_EQ(f.mid(dir + 8, 20), f.mid(6, 20)); // flags to sizes as in the local header
        EXPECT_EQ(u16(f, dir + 28), n);
        EXPECT_EQ(f.mid(dir + 30, 8), QByteArray(8, '\0')); // extra, comment, disk, internal attributes
        EXPECT_EQ(u32(f, dir + 38), 0x80u);
        EXPECT_EQ(u32(f, dir + 42), 0u);
        EXPECT_EQ(f.mid(dir + 46, n), c.Stored);
        const qsizetype end = dir + 46 + n;
        // The file ends exactly after the 22-byte end record, with no zip64 records and no
        // comment.
        ASSERT_EQ(f.size(), end + 22);
        EXPECT_EQ(u32(f, end), ZipEndSignature);
        EXPECT_EQ(f.mid(end + 4, 8), QByteArray("\0\0\0\0\x01\0\x01\0", 8));
        // The end record gives the directory as the one 46 + n byte central header at offset dir.
        EXPECT_EQ(u32(f, end + 12), static_cast<std::uint32_t>(46 + n));
        EXPECT_EQ(u32(f, end + 16), static_cast<std::uint32_t>(dir));
        EXPECT_EQ(u16(f, end + 20), 0);
        ExpectPeersRead(dest, c.Method == 8 ? TWritten::ZipDeflated : TWritten::ZipStored, c.Data, c.Name);
    }
}

TEST(ZipWriter, Zip64RecordsWhereTheSizesNeedThem)
{
    // Builds the zip records directly from a TZipEntry, so sizes over 4 GiB can be checked without
    // writing them.
    TZipEntry e;
    e.Name = ZipStoredName(QStringLiteral("big.bin"));
    e.Method = 0;
    e.DosTime = kDosTime;
    e.Crc = 0x12345678;
    e.ExtAttr = 0x80;
    // The stored length of "big.bin", which every offset after the fixed header depends on.
    const qsizetype n = 7;

    // Below the threshold: the plain form.
    e.CSize = e.USize = Zip64Threshold;
    EXPECT_EQ(u16(ZipLocalHeader(e), 4), 20);

    // Just above it: zip64 form, yet every size fits 32 bits.
    e.Zip64 = true;
    // 4278190081 fits in 32 bits but lies above the threshold. The local header saturates both
    // sizes and adds a 20-byte extra field with tag 1, length 16 and the two 64-bit sizes.
    e.CSize = e.USize = 4278190081LL;
    QByteArray local = ZipLocalHeader(e);
    ASSERT_EQ(local.size(), 30 + n + 20);
    EXPECT_EQ(u16(local, 4), 45);
    EXPECT_EQ(u32(local, 18), 0xFFFFFFFFu);
    EXPECT_EQ(u32(local, 22), 0xFFFFFFFFu);
    EXPECT_EQ(u16(local, 28), 20);
    EXPECT_EQ(u16(local, 30 + n), 1);
    EXPECT_EQ(u16(local, 32 + n), 16);
    EXPECT_EQ(u64(local, 34 + n), 4278190081ULL);
    EXPECT_EQ(u64(local, 42 + n), 4278190081ULL);
    // The central header knows the real sizes, so those fitting in 32 bits are stored directly.
    // Its extra field shrinks to a bare 4-byte tag with length 0, while the version stays 45.
    QByteArray central = ZipCentralHeader(e);
    ASSERT_EQ(central.size(), 46 + n + 4);
    EXPECT_EQ(u16(central, 4), 45);
    EXPECT_EQ(u16(central, 6), 45);
    EXPECT_EQ(u32(central, 20), 4278190081u);
    EXPECT_EQ(u32(central, 24), 4278190081u);
    EXPECT_EQ(u16(central, 30), 4);
    EXPECT_EQ(central.right(4), QByteArray("\x01\0\0\0", 4));
    // dir = 57 + 4278190081 = 4278190138, still below 4 GiB, so ZipEndRecords emits only the
    // 22-byte end record.
    const std::int64_t dir = local.size() + e.CSize;
    QByteArray end = ZipEndRecords(dir, central.size());
    ASSERT_EQ(end.size(), 22);
    EXPECT_EQ(u32(end, 16), static_cast<std::uint32_t>(dir));

    // Deflated 5 GiB of zeros: only the uncompressed size is saturated.
    e.Method = 8;
    // The uncompressed size of 5368709120 needs 64 bits, while the compressed size of 5242880 does
    // not. The extra field is 4 + 8 = 12 bytes and carries only the uncompressed size.
    e.USize = 5LL << 30;
    e.CSize = 5 << 20;
    central = ZipCentralHeader(e);
    ASSERT_EQ(central.size(), 46 + n + 12);
    EXPECT_EQ(u32(central, 20), static_cast<std::uint32_t>(5 << 20));
    EXPECT_EQ(u32(central, 24), 0xFFFFFFFFu);
    EXPECT_EQ(u16(central, 30), 12);
    EXPECT_EQ(u16(central, 46 + n), 1);
    EXPECT_EQ(u16(central, 48 + n), 8);
    EXPECT_EQ(u64(central, 50 + n), 5ULL << 30);

    // Both sizes saturated and the directory beyond 4 GiB: the zip64 end
    // record and its locator before the end record.
    e.Method = 0;
    e.CSize = e.USize = 5LL << 30;
    // With both sizes saturated, the extra field holds both 64-bit values: 4 + 16 = 20 bytes.
    central = ZipCentralHeader(e);
    ASSERT_EQ(central.size(), 46 + n + 20);
    EXPECT_EQ(u32(central, 20), 0xFFFFFFFFu);
    EXPECT_EQ(u32(central, 24), 0xFFFFFFFFu);
    EXPECT_EQ(u16(central, 48 + n), 16);
    EXPECT_EQ(u64(central, 50 + n), 5ULL << 30);
    EXPECT_EQ(u64(central, 58 + n), 5ULL << 30);
    // dir64 is past 4 GiB, so the records are a 56-byte zip64 end record, a 20-byte locator and
    // the 22-byte end record.
    const std::int64_t dir64 = 30 + n + 20 + e.CSize;
    end = ZipEndRecords(dir64, central.size());
    ASSERT_EQ(end.size(), 56 + 20 + 22);
    EXPECT_EQ(u32(end, 0), Zip64EndSignature);
    // The zip64 end record's size field counts the bytes after its first 12: 56 - 12 = 44.
    EXPECT_EQ(u64(end, 4), 44u);
    EXPECT_EQ(u16(end, 12), 45);
    EXPECT_EQ(u16(end, 14), 45);
    EXPECT_EQ(u64(end, 16), 0u); // both disk numbers
    EXPECT_EQ(u64(end, 24), 1u);
    EXPECT_EQ(u64(end, 32), 1u);
    EXPECT_EQ(u64(end, 40), static_cast<std::uint64_t>(central.size()));
    EXPECT_EQ(u64(end, 48), static_cast<std::uint64_t>(dir64));
    EXPECT_EQ(u32(end, 56), Zip64LocatorSignature);
    EXPECT_EQ(u32(end, 60), 0u);
    // The locator points at the zip64 end record, which directly follows the central directory.
    EXPECT_EQ(u64(end, 64), static_cast<std::uint64_t>(dir64 + central.size()));
    EXPECT_EQ(u32(end, 72), 1u);
    EXPECT_EQ(u32(end, 76), ZipEndSignature);
    EXPECT_EQ(u16(end, 84), 1);
    EXPECT_EQ(u16(end, 86), 1);
    EXPECT_EQ(u32(end, 88), static_cast<std::uint32_t>(central.size()));
    // The end record keeps the central-directory size, which fits 32 bits, but saturates the
    // directory offset so readers use the zip64 record.
    EXPECT_EQ(u32(end, 92), 0xFFFFFFFFu);
}

TEST(ZipWriter, NamesOfTheOemCodePage)
{
    // Every character here has an OEM form; each in the loop below lacks one, including the
    // no-break space.
    EXPECT_TRUE(CanStoreAsOem(QStringLiteral("Café ÄÖÜ äöüß ½ ¿ ±.txt")));
    for (const QString& s : { QStringLiteral("a·b"), QStringLiteral("€"), QStringLiteral("§"),
             QStringLiteral("¶"), QStringLiteral("á"), QStringLiteral("\u00A0"), QStringLiteral("Ω") })
        EXPECT_FALSE(CanStoreAsOem(s)) << s.toStdString();
    EXPECT_EQ(AnsiToOemName("Caf\xE9 \xC4\xD6\xDC\xDF"), QByteArray("Caf\x82 \x8E\x99\x9A\xE1"));
    // What is stored in OEM form reads back as the same text.
    const QString name = QStringLiteral("Größe Ñandú ¿½¼ £¥ ÿ.txt");
    const TStoredName stored = ZipStoredName(name);
    EXPECT_FALSE(stored.Utf8);
    // Decoding with flags 0 treats the bytes as OEM, so this checks the round trip of the OEM
    // path.
    EXPECT_EQ(ZipNameToText(stored.Bytes, 0), name);
    // HasOnly8BitChars accepts U+00FF and refuses U+0100, the first code point above 8 bits.
    EXPECT_TRUE(HasOnly8BitChars(QStringLiteral("ÿ")));
    EXPECT_FALSE(HasOnly8BitChars(QStringLiteral("Ā")));

    // Another ANSI code page that lacks a character: UTF-8, never a "?".
    ASSERT_TRUE(SetAnsiCodePage(1250));
    const TStoredName gz = GzStoredName(QStringLiteral("Ñ.txt"));
    const TStoredName zip = ZipStoredName(QStringLiteral("Ñ.txt"));
    // "é" exists in code page 1250, so it keeps a one-byte ANSI name, unlike "Ñ".
    const TStoredName kept = GzStoredName(QStringLiteral("é.txt"));
    ASSERT_TRUE(SetAnsiCodePage(1252));
    EXPECT_TRUE(gz.Utf8);
    EXPECT_EQ(gz.Bytes, QByteArray("\xC3\x91.txt"));
    EXPECT_TRUE(zip.Utf8);
    EXPECT_FALSE(kept.Utf8);
    EXPECT_EQ(kept.Bytes, QByteArray("\xE9.txt"));
}

// --- options, failures and the old target --------------------------------------

TEST(DeviceCopyWorker, IncompressibleDataAreStoredAndEveryPeerReadsThem)
{
    // Photos and videos: spans that deflate would hardly shrink are written
    // as stored blocks, at the span boundaries and next to text that is
    // still deflated.
    TempHome home;
    // The random and text sources are sized in multiples of the store-decision span, so cases can
    // sit exactly on, just under and just over a span boundary.
    const qsizetype span = TZCompressionStream::StoreDecisionSpan;
    const QByteArray random = RandomData(3 * span, 7);
    const QByteArray text = MixedData(2 * span, 3);
    struct {
        const char* Name;
        QByteArray Data;
        qsizetype RandomPart; // bytes that are to come out stored
    } const cases[] = {
        { "photo.jpg", random.left(2 * span + 1000), 2 * span + 1000 },
        { "span.bin", random.left(span), span },
        { "span-1.bin", random.left(span - 1), span - 1 },
        { "span+1.bin", random.left(span + 1), span + 1 },
        { "random-then-text.bin", random.left(span) + text.left(span), span },
        { "text-random-text.bin", text.left(span - 1) + random.mid(5, span + 2) + text.left(5000), span + 2 },
        { "small.jpg", random.left(5000), 5000 },
        { "empty.jpg", QByteArray(), 0 },
    };
    for (const TMode& m : kModes) {
        // Only the deflating modes matter here; plain copies and stored zip never compress.
        if (m.Kind != TWritten::Gzip && m.Kind != TWritten::ZipDeflated)
            continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m.Name) + " " + c.Name);
            const QString name = QString::fromLatin1(c.Name);
            const QString dest = home.file(name + QString::fromLatin1(m.Ext));
            const TWrite w = writeData(c.Data, name, dest, m.Options);
            ASSERT_EQ(w.Code, 0) << w.Message.toStdString();
            // An empty file is expected as a stored zip entry, but gzip keeps its own kind.
            const TWritten kind = c.Data.isEmpty() ? TWritten::ZipStored : m.Kind;
            ExpectPeersRead(dest, m.Kind == TWritten::Gzip ? TWritten::Gzip : kind, c.Data, name);
            const QString back = home.file(QStringLiteral("back"));
            ASSERT_TRUE(QDir().mkpath(back));
            QString restoredName;
            std::int64_t mtime = 0;
            EXPECT_EQ(RestoreWithSuite(dest, back, restoredName, mtime), c.Data);
            // Stored blocks cost 5 bytes per 64 KiB (deflate's own stored
            // blocks cost two to four times that); text is still deflated.
            const qsizetype textPart = c.Data.size() - c.RandomPart;
            // The gzip overhead is the 32-byte fixed header, the name NUL and the 8-byte trailer
            // (41) plus the name. Zip adds three fixed records totalling 98 and stores the name
            // twice.
            const qsizetype headers = m.Kind == TWritten::Gzip ? 41 + name.size() : 98 + 2 * name.size();
            // Random bytes may cost at most their own size plus 5 bytes per stored block, and text
            // must shrink to half. Example: small.jpg as gzip allows 50 + 5000 + 15 = 5065 bytes.
            EXPECT_LE(w.File.size(), headers + c.RandomPart + 5 * (c.RandomPart / 65531 + 3) + textPart / 2);
        }
    }
}

TEST(DeviceCopyWorker, OptionsChooseTheFormatAndTheActionFlag)
{
    TempHome home;
    const QByteArray data = MixedData(50000);
    struct {
        TCopyOptions Options;
        int Flag;
        QByteArray Magic;
    } const cases[] = {
        { {}, 0x1000, data.left(4) },
        { { coCompress }, 0x2000, "\x1F\x8B\x08\x0C" },
        { { coZipCompress }, 0x4000, "PK\x03\x04" },
        { { coCompress, coZipCompress }, 0x4000, "PK\x03\x04" },
        // Meaningless for a stream: a plain copy as without them.
        { { coVerify, coAttributes, coResetArchive, coStorage, coAltStreams, coPermissions }, 0x1000,
            data.left(4) },
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        const QString dest = home.file(QStringLiteral("out%1").arg(i++));
        // A device that names no read size still copies, block by block.
        const TFileData record = DeviceRecord(
            std::make_shared<TTestSource>(data), QStringLiteral("a.txt"), data.size(), kTime, 0);
        TWinCopyThread worker(record, dest, c.Options, tpNormal);
        // The flag is known from the options alone, before the worker runs.
        EXPECT_EQ(worker.ErrorType(), c.Flag);
        ASSERT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
        const QByteArray f = ReadFileBytes(dest);
        EXPECT_EQ(f.left(4), c.Magic);
        // In a zip the method at offset 8 follows coCompress: deflate when it is set, stored
        // otherwise.
        if (c.Flag == 0x4000) {
            EXPECT_EQ(u16(f, 8), c.Options.Contains(coCompress) ? 8 : 0);
        }
        // Again without coOverwrite: the existing file stays.
        const TWrite again = writeRecord(DeviceRecord(std::make_shared<TTestSource>(QByteArray("other")),
                                             QStringLiteral("a.txt"), 5, kTime),
            dest, c.Options);
        // The refused second write reports an existing target, and the message must carry the
        // system text for EEXIST.
        EXPECT_EQ(again.Code, c.Flag | 0x101);
        EXPECT_TRUE(again.Message.contains(SystemErrorMessage(EEXIST))) << again.Message.toStdString();
        EXPECT_EQ(again.File, f);
    }
}

TEST(DeviceCopyWorker, EveryFailureLeavesTheOldTargetAndNoTemporaryFile)
{
    TempHome home;
    const QByteArray data = RandomData(300000, 9);
    const QByteArray old("the old copy");
    enum Fault { ReadFails, EndsEarly, DiskFull, Cancelled, DeviceReadFails };
    TDeviceFolder root;
    ASSERT_TRUE(root.put(QStringLiteral("dev/Internal/broken.bin"), data));
    // The simulated device injects a read fault at 100000 into its one file, used by the
    // DeviceReadFails case.
    ASSERT_TRUE(root.settings(
        QStringLiteral("dev"), "[Device]\nBlockSize=16384\n[Faults]\nInternal/broken.bin = read 100000\n"));
    TPortableDeviceManager manager;
    TPortableDeviceContent* content = manager.GetDevice(0)->Content();
    ASSERT_TRUE(content->Refresh());
    const TPortableDeviceObject* broken = content->GetObjectByPath(QStringLiteral("Internal/broken.bin"));
    ASSERT_NE(broken, nullptr);

    for (const TMode& m : kModes)
        for (const Fault fault : { ReadFails, EndsEarly, DiskFull, Cancelled, DeviceReadFails }) {
            SCOPED_TRACE(std::string(m.Name) + " fault " + std::to_string(fault));
            // The folder name joins the flag, the fault and five letters of the mode name, since
            // both zip modes share one flag.
            const QString dir = home.file(
                QStringLiteral("f%1%2").arg(m.Flag).arg(fault) + QString::fromLatin1(m.Name).left(5));
            const QString dest = dir + QStringLiteral("/target");
            ASSERT_TRUE(WriteFileBytes(dest, old));
            auto source = std::make_shared<TTestSource>(data);
            TFileData record = DeviceRecord(source, QStringLiteral("x.bin"), data.size(), kTime, 16384);
            // The default expectation shared by the read, short-stream and device faults.
            int expected = m.Flag | 0x104;
            if (fault == ReadFails)
                source->FailAt = 100000;
            if (fault == EndsEarly)
                record.FileSize = data.size() + 1;
            if (fault == DeviceReadFails) {
                // The record is replaced by the faulty device file, so the error comes from the
                // device reader and not from the test source.
                ASSERT_EQ(broken->GetFileData(record, true), 0);
            }
            TWinCopyThread worker(record, dest, m.Options, tpNormal);
            if (fault == Cancelled) {
                // The callback captures the worker by reference and cancels it from inside a read
                // once position 100000 is reached.
                source->OnRead = [&](std::int64_t Pos) {
                    if (Pos >= 100000)
                        worker.CancelThread();
                };
                expected = m.Flag | 128;
            }
            int code = 0;
            if (fault == DiskFull) {
                // The limit lives only for this run. 300000 random bytes cannot fit in 150000 even
                // when deflated, so every mode hits it.
                ScopedFileSizeLimit full(150000);
                code = RunWorker(worker);
                // Deflating reports a failed write, copying a full disk.
                expected
                    = m.Flag | (m.Kind == TWritten::Gzip || m.Kind == TWritten::ZipDeflated ? 0x105 : 0x107);
                EXPECT_TRUE(worker.SysErrorMsg().contains(SystemErrorMessage(EFBIG)))
                    << worker.SysErrorMsg().toStdString();
            } else {
                code = RunWorker(worker);
            }
            EXPECT_EQ(code, expected) << worker.SysErrorMsg().toStdString();
            if (fault == ReadFails || fault == DeviceReadFails) {
                EXPECT_EQ(worker.SysErrorMsg(), FormatSystemError(EIO));
            }
            // Every fault must leave the previous target byte for byte, with no temporary file
            // beside it.
            EXPECT_EQ(ReadFileBytes(dest), old);
            expectOnly(dir, { QStringLiteral("target") });
        }
}

TEST(DeviceCopyWorker, SizesThatLieGiveTheWholeStreamOrAnError)
{
    TempHome home;
    const QByteArray data = MixedData(200000);
    const QString dir = home.file(QStringLiteral("lie"));
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const TMode& m : kModes) {
        SCOPED_TRACE(m.Name);
        const QString dest = dir + QStringLiteral("/out") + QString::fromLatin1(m.Ext);
        // More than reported (MTP sizes stop at 4 GiB): every writer takes
        // the whole stream, never a copy cut to the reported size.
        {
            QFile::remove(dest);
            // The source delivers 200000 bytes while the record reports 150000, as a device whose
            // size field is too small would.
            auto source = std::make_shared<TTestSource>(std::int64_t(200000), data);
            TWinCopyThread worker(DeviceRecord(source, QStringLiteral("a.txt"), 150000, kTime, 16384), dest,
                m.Options, tpNormal);
            EXPECT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
            ExpectPeersRead(dest, m.Kind, data, QStringLiteral("a.txt"));
            EXPECT_EQ(source->Delivered, 200000);
        }
        // Less than reported: a stream that ended early is no copy.
        {
            QFile::remove(dest);
            auto source = std::make_shared<TTestSource>(std::int64_t(100000), data);
            TWinCopyThread worker(DeviceRecord(source, QStringLiteral("a.txt"), 150000, kTime, 16384), dest,
                m.Options, tpNormal);
            EXPECT_EQ(RunWorker(worker), m.Flag | 0x104);
            // The target was removed first, so its absence shows that a short stream produces no
            // file at all.
            EXPECT_FALSE(QFile::exists(dest));
            EXPECT_TRUE(worker.SysErrorMsg().contains(QStringLiteral("Size mismatch")))
                << worker.SysErrorMsg().toStdString();
        }
        // A stream that never ends ends at the full disk, with nothing left.
        {
            QFile::remove(dest);
            // kEndless never reaches an end of stream, so only the file size limit stops the run.
            auto source = std::make_shared<TTestSource>(kEndless, data);
            TWinCopyThread worker(DeviceRecord(source, QStringLiteral("a.txt"), 150000, kTime, 16384), dest,
                m.Options, tpNormal);
            int code = 0;
            {
                ScopedFileSizeLimit full(300000);
                code = RunWorker(worker);
            }
            EXPECT_NE(code, 0);
            // Even the failed endless write must leave the folder empty, including the earlier
            // outputs removed at the start of each block.
            expectOnly(dir, {});
        }
    }
}

TEST(DeviceCopyWorker, PausesAndCancelsBetweenBlocks)
{
    TempHome home;
    // 64 blocks of 4096 bytes; the pause is requested inside the ninth read, at position 8 * 4096.
    const QByteArray data = MixedData(64 * 4096);
    for (const TMode& m : kModes) {
        SCOPED_TRACE(m.Name);
        const QString dest = home.file(QStringLiteral("paused") + QString::fromLatin1(m.Ext));
        auto source = std::make_shared<TTestSource>(data);
        TWinCopyThread worker(DeviceRecord(source, QStringLiteral("a.txt"), data.size(), kTime, 4096), dest,
            m.Options, tpNormal);
        source->OnRead = [&](std::int64_t Pos) {
            if (Pos == 8 * 4096)
                worker.SetPaused(true);
        };
        worker.Start();
        // Waiting for nine blocks lets the block that began before the pause complete.
        ASSERT_TRUE(WaitUntil([&] { return source->Delivered >= 9 * 4096; }));
        // Paused after the block it had begun: nothing more is read.
        spin(150);
        EXPECT_EQ(source->Delivered, 9 * 4096);
        EXPECT_TRUE(worker.Paused());
        EXPECT_FALSE(worker.Done());
        worker.SetPaused(false);
        ASSERT_TRUE(WaitForWorker(worker));
        EXPECT_EQ(worker.ErrorCode(), 0);
        ExpectPeersRead(dest, m.Kind, data, QStringLiteral("a.txt"));

        // Cancelled while paused: it ends, and the old file stays.
        const QByteArray before = ReadFileBytes(dest);
        auto again = std::make_shared<TTestSource>(data);
        TWinCopyThread second(DeviceRecord(again, QStringLiteral("a.txt"), data.size(), kTime, 4096), dest,
            m.Options, tpNormal);
        again->OnRead = [&](std::int64_t Pos) {
            if (Pos == 8 * 4096)
                second.SetPaused(true);
        };
        second.Start();
        ASSERT_TRUE(WaitUntil([&] { return again->Delivered >= 9 * 4096; }));
        // Cancelling while paused must wake the worker and make it stop, not leave it waiting
        // forever.
        second.CancelThread();
        ASSERT_TRUE(WaitForWorker(second));
        EXPECT_EQ(second.ErrorCode(), m.Flag | 128);
        EXPECT_EQ(ReadFileBytes(dest), before);
        // At most one block beyond the pause point may be read before the cancel takes effect.
        EXPECT_LE(again->Delivered, 10 * 4096);
    }
    // Both zip modes wrote paused.zip, and the plain mode has no suffix, so three names remain.
    expectOnly(
        home.path(), { QStringLiteral("paused"), QStringLiteral("paused.gz"), QStringLiteral("paused.zip") });
}

// --- the destination ---------------------------------------------------------------

TEST(DeviceCopyWorker, TheFileHasNoNameWhileItGrowsAndThenIsANormalNewFile)
{
    // A run killed while a file grows must leave nothing in the
    // destination: the file has no name until it is complete. Where the file
    // system gives no such file it has a hidden name that only its owner
    // may read.
    TempHome home;
    const QByteArray data = MixedData(100000);
    // Read once before the loop; the final mode of each copy must equal 0666 with these bits
    // removed.
    const mode_t umaskNow = currentUmask();
    // ulProbe lets the file stay nameless until it is complete, while ulRefused forces the
    // fallback to a hidden named temporary file.
    for (const SafeFile::TUnnamedLink link : { SafeFile::ulProbe, SafeFile::ulRefused }) {
        const bool unnamed = link == SafeFile::ulProbe;
        SCOPED_TRACE(unnamed ? "file system with files without a name" : "file system without them");
        const TUnnamedLinkScope scope(link);
        for (const TMode& m : kModes) {
            SCOPED_TRACE(m.Name);
            const QString dir = home.file(QString::fromLatin1(m.Name) + QLatin1String(unnamed ? "-u" : "-n"));
            ASSERT_TRUE(QDir().mkpath(dir));
            auto source = std::make_shared<TTestSource>(data);
            QStringList seen;
            mode_t tempMode = 0;
            bool looked = false;
            // The folder is inspected from inside the read at position 50000, while the target is
            // still being written.
            source->OnRead = [&](std::int64_t Pos) {
                if (Pos != 50000)
                    return;
                looked = true;
                seen = FolderEntries(dir);
                struct stat st;
                // Only the first entry is checked with stat, since exactly one is expected in the
                // named case.
                if (!seen.isEmpty()
                    && ::stat(QFile::encodeName(dir + u'/' + seen.first()).constData(), &st) == 0)
                    tempMode = st.st_mode & 07777;
            };
            const QString dest = dir + QStringLiteral("/a.txt") + QString::fromLatin1(m.Ext);
            // A read size of 50000 makes 50000 a block boundary, so the callback fires with
            // exactly that position.
            ASSERT_EQ(writeRecord(DeviceRecord(source, QStringLiteral("a.txt"), data.size(), kTime, 50000),
                          dest, m.Options)
                          .Code,
                0);
            // Without this check, a callback that never fired would let the empty seen list pass
            // the unnamed case.
            ASSERT_TRUE(looked);
            if (unnamed) {
                EXPECT_EQ(seen, QStringList());
            } else {
                ASSERT_EQ(seen.size(), 1);
                EXPECT_TRUE(seen.first().startsWith(QStringLiteral(".lvtmp-"))) << seen.first().toStdString();
                EXPECT_EQ(tempMode, 0600u);
            }
            EXPECT_EQ(FolderEntries(dir), QStringList { QFileInfo(dest).fileName() });
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~umaskNow);
            // A device file ends as a normal file: writable, no attributes kept.
            EXPECT_EQ(FileAttributes::Get(dest, false), 0);
        }
    }
}

TEST(DeviceCopyWorker, TargetsThatAreLinksFoldersOrReadOnly)
{
    TempHome home;
    const QByteArray data("new data");
    const QString outside = home.file(QStringLiteral("outside.txt"));
    ASSERT_TRUE(WriteFileBytes(outside, "keep me"));
    const QString dir = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString link = dir + QStringLiteral("/link.txt");
    // One link points at a real file outside the output folder, the other at a path that does not
    // exist.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    const QString dangling = dir + QStringLiteral("/dangling.txt");
    ASSERT_EQ(::symlink("nowhere/x", QFile::encodeName(dangling).constData()), 0);

    for (const TMode& m : kModes) {
        SCOPED_TRACE(m.Name);
        TCopyOptions keep = m.Options;
        // keep is the mode without coOverwrite, so an existing target is refused instead of
        // replaced.
        keep -= coOverwrite;
        // A link is an existing target: kept without overwriting, and with
        // it refused as the restores refuse it: never written through,
        // never removed.
        for (const QString& target : { link, dangling }) {
            EXPECT_EQ(writeData(data, QStringLiteral("a.txt"), target, keep).Code, m.Flag | 0x101);
            // With overwrite the link is refused as a link in the path, and neither it nor its
            // target is touched.
            EXPECT_EQ(writeData(data, QStringLiteral("a.txt"), target, m.Options).Code,
                m.Flag | ekError | errLinkInPath);
            EXPECT_TRUE(QFileInfo(target).isSymLink());
        }
        // A folder is never replaced.
        const QString folder = dir + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Even with coOverwrite, a folder at the target path gives the existing-target error and
        // stays a folder.
        EXPECT_EQ(writeData(data, QStringLiteral("a.txt"), folder, m.Options).Code, m.Flag | 0x101);
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // A read-only copy is replaced.
        const QString readOnly = dir + QStringLiteral("/ro") + QString::fromLatin1(m.Ext);
        ASSERT_TRUE(WriteFileBytes(readOnly, "old"));
        // Mode 0444 makes the old copy read-only; with coOverwrite it must still be replaced.
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
        EXPECT_EQ(writeData(data, QStringLiteral("a.txt"), readOnly, m.Options).Code, 0);
        ExpectPeersRead(readOnly, m.Kind, data, QStringLiteral("a.txt"));
        // A target that turns up while the file is written is kept too: the
        // rename never replaces it, and it is refused as one that was there
        // before.
        const QString late = dir + QStringLiteral("/late") + QString::fromLatin1(m.Ext);
        auto source = std::make_shared<TTestSource>(data);
        // Every read creates the target, so it exists by the time the finished file would be
        // renamed into place.
        source->OnRead = [&](std::int64_t) { WriteFileBytes(late, "came first"); };
        const TWrite w
            = writeRecord(DeviceRecord(source, QStringLiteral("a.txt"), data.size(), kTime), late, keep);
        EXPECT_EQ(w.Code, m.Flag | 0x101);
        EXPECT_TRUE(w.Message.contains(SystemErrorMessage(EEXIST))) << w.Message.toStdString();
        EXPECT_EQ(ReadFileBytes(late), QByteArray("came first"));
        QFile::remove(late);
        // A missing folder is an error to create the file.
        EXPECT_EQ(writeData(data, QStringLiteral("a.txt"), dir + QStringLiteral("/none/a"), m.Options).Code,
            m.Flag | 0x101);
    }
    // Writing through the link must not change the file it points at.
    EXPECT_EQ(ReadFileBytes(outside), QByteArray("keep me"));
    // Any dot-prefixed entry would be a hidden temporary file left behind by one of the refused
    // writes.
    for (const QString& name : FolderEntries(dir))
        EXPECT_FALSE(name.startsWith(u'.')) << "left behind: " << name.toStdString();
}

TEST(DeviceCopyWorker, TimeStampsAndTheTimeCheck)
{
    TempHome home;
    const QByteArray data("dated");
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Ten days ahead, far enough that the time check treats the stamp as invalid.
    const std::int64_t future = now + 10 * 86400;
    for (const TMode& m : kModes) {
        SCOPED_TRACE(m.Name);
        const QString dest = home.file(QStringLiteral("a") + QString::fromLatin1(m.Ext));
        ASSERT_EQ(writeData(data, QStringLiteral("a"), dest, m.Options, future).Code, 0);
        EXPECT_EQ(FileMTime(dest), future);
        ASSERT_EQ(writeData(data, QStringLiteral("a"), dest, m.Options + coCheckTime, future).Code, 0);
        // coCheckTime replaces the future stamp with the current time. 120 seconds allows for a
        // slow run.
        EXPECT_NEAR(FileMTime(dest), now, 120);
        TCopyOptions noTime = m.Options;
        noTime -= coTimeStamp;
        // Without coTimeStamp the device time kTime is ignored and the file gets the current time.
        ASSERT_EQ(writeData(data, QStringLiteral("a"), dest, noTime, kTime).Code, 0);
        EXPECT_NEAR(FileMTime(dest), now, 120);
    }
}

TEST(DeviceCopyWorker, LocalFilesAsSources)
{
    TempHome home;
    const QByteArray data = MixedData(120000);
    const QString src = home.file(QStringLiteral("src/Report 2024.txt"));
    ASSERT_TRUE(WriteFileBytes(src, data));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(kTime);
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The file is opened ReadWrite because setting its time needs an open handle.
        ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
    }
    // The read-only attribute is set last, after the writes and the time change it would block.
    ASSERT_EQ(FileAttributes::Set(src, FileAttributes::faReadOnly, true), 0);
    const QString fifo = home.file(QStringLiteral("src/fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    for (const TMode& m : kModes) {
        SCOPED_TRACE(m.Name);
        TFileData record;
        // Only FullPath is set. The name, size and time must come from the local file itself.
        record.FullPath = src;
        const QString dest = home.file(QStringLiteral("out") + QString::fromLatin1(m.Ext));
        TWinCopyThread worker(record, dest, m.Options, tpNormal);
        ASSERT_EQ(RunWorker(worker), 0) << worker.SysErrorMsg().toStdString();
        ExpectPeersRead(dest, m.Kind, data, QStringLiteral("Report 2024.txt"));
        EXPECT_EQ(FileMTime(dest), kTime);
        // A local source, unlike a device file, passes its read-only attribute to the copy.
        EXPECT_EQ(FileAttributes::Get(dest, false) & FileAttributes::faReadOnly, FileAttributes::faReadOnly);
        // The attribute is cleared so the next mode can replace this target.
        ASSERT_EQ(FileAttributes::Set(dest, 0, false), 0);

        // A FIFO is refused at once instead of waiting for a writer.
        record.FullPath = fifo;
        // The FIFO has no writer, so opening it for reading would block; the worker must refuse it
        // first.
        const TWrite w = writeRecord(record, home.file(QStringLiteral("fifo.out")), m.Options);
        EXPECT_EQ(w.Code, m.Flag | ekError | errNotRegular) << w.Message.toStdString();
        record.FullPath = home.file(QStringLiteral("src/missing"));
        // A missing source gives its own code, combined with the mode flag.
        EXPECT_EQ(
            writeRecord(record, home.file(QStringLiteral("missing.out")), m.Options).Code, m.Flag | 0x10E);
    }
    // The refused FIFO copy never created a target.
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("fifo.out"))));
}
