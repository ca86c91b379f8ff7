#pragma once
// Fixtures of the copy worker tests: sources that a test steers (data made
// on the fly, read failures, hooks on the worker's thread), records as the
// device model fills them, and the peers that must read what the worker
// writes: gzip, unzip, 7z, Python's zipfile and the suite's own restore
// workers.
#include "DeviceCopyThreads.h"
#include "Streams.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

// A source of Size bytes: Data repeated, or zeros with the number of each
// MiB in the first 8 bytes of that MiB when Data is empty (so large sources
// cost no memory yet no two MiB are alike).
class TTestSource : public TStream {
public:
    explicit TTestSource(const QByteArray& Data);
    TTestSource(std::int64_t Size, const QByteArray& Data = QByteArray());

    // Called on the worker's thread before each read, with the position.
    std::function<void(std::int64_t Pos)> OnRead;
    // Reads at or beyond this position fail with EIO (-1: never).
    std::int64_t FailAt = -1;
    // Bytes delivered so far.
    std::atomic<std::int64_t> Delivered { 0 };

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // The bytes from Pos on, as Read gives them.
    void Fill(char* Buffer, std::int64_t Pos, std::int64_t Count) const;

private:
    QByteArray FData;
    std::int64_t FSize;
    std::int64_t FPos = 0;
};

constexpr std::int64_t kEndless = std::numeric_limits<std::int64_t>::max();

// Unix seconds as a UTC file time.
TFileTime UnixFileTime(std::int64_t Seconds);

// A record as the device model fills it: the stream, the reported size,
// attributes 128 and the last-write time.
TFileData DeviceRecord(const std::shared_ptr<TStream>& Stream, const QString& Name, std::int64_t Size,
    std::int64_t MTime, std::uint32_t BlockSize = 0x10000);

// Starts the worker and waits for it; its ErrorCode.
int RunWorker(TCopyThread& Worker);

// The last-write time of a file in Unix seconds; -1 when it cannot be read.
std::int64_t FileMTime(const QString& Path);

// What the peers must find in a written file.
enum class TWritten { Plain, Gzip, ZipStored, ZipDeflated };

// gzip -t and -dc, or unzip -t and -p, 7z t and Python's zipfile (one entry
// named Name with the suite's mark, stored or deflated as Kind says); each
// must read Data back. Failures are test failures.
void ExpectPeersRead(const QString& File, TWritten Kind, const QByteArray& Data, const QString& Name);

// Restores File through the suite's restore worker into Folder under its
// stored name; the restored bytes, and Name and MTime receive the stored
// name and the restored file's time. Empty with a test failure when the
// restore fails.
QByteArray RestoreWithSuite(const QString& File, const QString& Folder, QString& Name, std::int64_t& MTime);

// Runs /usr/bin/python3 -c Script Args; the exit code.
int RunSystemPython(const QString& Script, const QStringList& Args, QByteArray* Output = nullptr);
