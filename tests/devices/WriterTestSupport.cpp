/*
 * Copy-worker fixtures: TTestSource makes bytes on demand for any position, with OnRead and FailAt
 * letting a test steer each read; DeviceRecord wraps such a stream in a TFileData, and RunWorker,
 * FileMTime, ExpectPeersRead and RestoreWithSuite run a worker and check what it wrote, with
 * outside tools or with the suite's own restore workers. A TTestSource has one read position,
 * which only Read moves, since Seek can only report it.
 */
#include "WriterTestSupport.h"

#include "GzUtils.h"
#include "PathUtils.h"
#include "RestoreThreads.h"
#include "TestSupport.h"
#include "ZipUtils.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// The Unix epoch in file-time ticks of 100 ns.
constexpr TFileTime kUnixEpochTicks = 116444736000000000LL;

} // namespace

TTestSource::TTestSource(const QByteArray& Data)
    : FData(Data)
    , FSize(Data.size())
{
}

// Size may exceed Data's length; Fill repeats Data to cover it.
TTestSource::TTestSource(std::int64_t Size, const QByteArray& Data)
    : FData(Data)
    , FSize(Size)
{
}

void TTestSource::Fill(char* Buffer, std::int64_t Pos, std::int64_t Count) const
{
    if (!FData.isEmpty()) {
        for (std::int64_t done = 0; done < Count;) {
            // Offset in the repeated pattern; e.g. 3-byte Data, Pos 7, Count 4: at = 1 copies 2
            // bytes, then at = 0 copies the other 2.
            const std::int64_t at = (Pos + done) % FData.size();
            const std::int64_t n = std::min<std::int64_t>(Count - done, FData.size() - at);
            std::memcpy(Buffer + done, FData.constData() + at, static_cast<size_t>(n));
            done += n;
        }
        return;
    }
    std::memset(Buffer, 0, static_cast<size_t>(Count));
    // The number of each MiB in its first 8 bytes, also where a read cuts it.
    for (std::int64_t mib = Pos / kMiB; mib * kMiB < Pos + Count; ++mib) {
        char mark[8];
        qToLittleEndian(static_cast<std::uint64_t>(mib), mark);
        for (int i = 0; i < 8; ++i) {
            // Offset of mark byte i in Buffer; bytes outside the buffer are skipped, so a read
            // from kMiB + 3 gets only bytes 3 to 7 of mark 1.
            const std::int64_t at = mib * kMiB + i - Pos;
            if (at >= 0 && at < Count)
                Buffer[at] = mark[i];
        }
    }
}

std::int64_t TTestSource::Read(void* Buffer, std::int64_t Count)
{
    // The hook runs before the fail check and sees the position before the read.
    if (OnRead)
        OnRead(FPos);
    // The check uses the start position, so a read starting before FailAt succeeds in full even
    // when it reaches past FailAt.
    if (FailAt >= 0 && FPos >= FailAt)
        throw EStreamReadError(QStringLiteral("read error"), EIO);
    // Clamped at 0, so reads at or past the end return 0 and leave FPos unchanged.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(Count, FSize - FPos));
    Fill(static_cast<char*>(Buffer), FPos, n);
    FPos += n;
    // Atomic, so a test can read it while the worker's thread is reading.
    Delivered += n;
    return n;
}

std::int64_t TTestSource::Write(const void*, std::int64_t)
{
    throw EStreamWriteError(QStringLiteral("read-only"), EBADF);
}

// Only Seek(0, soCurrent), a query of the position, is answered; any other seek throws ESPIPE, as
// on a stream that cannot seek.
std::int64_t TTestSource::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Origin == soCurrent && Offset == 0)
        return FPos;
    throw EStreamError(QStringLiteral("no seek"), ESPIPE);
}

TFileTime UnixFileTime(std::int64_t Seconds)
{
    // Ten million ticks per second; e.g. 1 second gives kUnixEpochTicks + 10000000.
    return kUnixEpochTicks + Seconds * 10000000;
}

TFileData DeviceRecord(const std::shared_ptr<TStream>& Stream, const QString& Name, std::int64_t Size,
    std::int64_t MTime, std::uint32_t BlockSize)
{
    TFileData d;
    d.FileName = Name;
    d.FileSize = Size;
    d.FileAttr = 0x80;
    d.StreamData.FileStream = Stream;
    d.StreamData.BufferSize = BlockSize;
    // Creation, access and write times all get the same value.
    d.TimeStamps.Valid = true;
    d.TimeStamps.CreationTime = d.TimeStamps.LastAccessTime = d.TimeStamps.LastWriteTime
        = UnixFileTime(MTime);
    return d;
}

// A worker that does not finish or is not done is a test failure, but its error code is still
// returned.
int RunWorker(TCopyThread& Worker)
{
    Worker.Start();
    EXPECT_TRUE(WaitForWorker(Worker));
    EXPECT_TRUE(Worker.Done());
    return Worker.ErrorCode();
}

std::int64_t FileMTime(const QString& Path)
{
    struct stat st;
    // A failed stat gives -1, the documented value for an unreadable time.
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0)
        return -1;
    return st.st_mtime;
}

int RunSystemPython(const QString& Script, const QStringList& Args, QByteArray* Output)
{
    return RunTool(QStringLiteral("/usr/bin/python3"), QStringList { QStringLiteral("-c"), Script } + Args,
        QString(), Output);
}

// Plain files compare byte for byte; gzip and zip files are checked by each outside tool in turn.
void ExpectPeersRead(const QString& File, TWritten Kind, const QByteArray& Data, const QString& Name)
{
    QByteArray out;
    if (Kind == TWritten::Plain) {
        EXPECT_EQ(ReadFileBytes(File), Data);
        return;
    }
    if (Kind == TWritten::Gzip) {
        EXPECT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-t"), File }, QString(), &out), 0)
            << out.data();
        QProcess p;
        // The decompressed stream must equal Data; the wait ends after 120 s.
        p.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), File });
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.readAllStandardOutput(), Data) << "gzip -dc " << File.toStdString();
        return;
    }
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), { QStringLiteral("-t"), File }, QString(), &out), 0)
        << out.data();
    // unzip's exit code alone is not enough: its summary must also say it found no errors.
    EXPECT_TRUE(out.contains("No errors detected")) << out.data();
    QProcess p;
    p.start(QStringLiteral("unzip"), { QStringLiteral("-p"), File });
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), Data) << "unzip -p " << File.toStdString();
    // 7z must also test the archive and report "Everything is Ok".
    EXPECT_EQ(RunTool(QStringLiteral("7z"), { QStringLiteral("t"), File }, QString(), &out), 0) << out.data();
    EXPECT_TRUE(out.contains("Everything is Ok")) << out.data();

    // One entry, its name, the suite's mark, the method and the data.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "[i] = z.infolist()\n"
        "d = z.read(i)\n"
        "sys.stdout.buffer.write(('%s|%d|%d|%d|' % (i.filename, i.flag_bits & 0x80, i.compress_type, "
        "i.file_size)).encode('utf-8') + d)\n");
    ASSERT_EQ(RunSystemPython(script, { File }, &out), 0) << out.data();
    // Expected prefix: the entry name, the mark bit printed as 128, method 8 for deflated or 0 for
    // stored, and the size.
    const QByteArray expected = Name.toUtf8() + "|128|" + (Kind == TWritten::ZipDeflated ? "8" : "0") + "|"
        + QByteArray::number(Data.size()) + "|";
    // Prefix and data are compared apart, so a failure shows which part differs.
    EXPECT_EQ(out.left(expected.size()), expected) << File.toStdString();
    EXPECT_EQ(out.mid(expected.size()), Data) << "zipfile " << File.toStdString();
}

QByteArray RestoreWithSuite(const QString& File, const QString& Folder, QString& Name, std::int64_t& MTime)
{
    TGzFileInfo info;
    std::unique_ptr<TCopyThread> worker;
    constexpr int kBuf = 0x80000;
    // A gzip file is tried first; anything else must be a single-entry zip.
    if (IsGzFile(File)) {
        if (!GetGzFileInfo(File, info)) {
            ADD_FAILURE() << "no gzip header: " << File.toStdString();
            return {};
        }
        // The stored name from the header becomes the restored file's name and is reported through
        // Name.
        Name = info.Filename;
        worker = std::make_unique<TGUnZipThread>(File, SetDirName(Folder) + Name, nullptr, kBuf, tpNormal);
    } else {
        if (GetZipFileInfo(File, info) != 0) {
            ADD_FAILURE() << "no single zipped file: " << File.toStdString();
            return {};
        }
        Name = info.Filename;
        worker = std::make_unique<TUnZipThread>(File, SetDirName(Folder) + Name, nullptr, kBuf, tpNormal);
    }
    // A file of the same name left from an earlier restore is replaced instead of failing the
    // worker.
    worker->Overwrite = true;
    const int rc = RunWorker(*worker);
    EXPECT_EQ(rc, 0) << worker->SysErrorMsg().toStdString();
    if (rc != 0)
        return {};
    // The time is read from the restored file, so it shows what the restore worker set.
    MTime = FileMTime(SetDirName(Folder) + Name);
    return ReadFileBytes(SetDirName(Folder) + Name);
}
