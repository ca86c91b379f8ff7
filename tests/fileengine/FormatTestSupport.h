#pragma once
// Fixtures of the backup-format and worker tests: generated data, a small
// full disk, and a look at what a folder holds (temporary files included).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <sys/resource.h>

// Data that compresses like real files: text-like runs mixed with noise.
QByteArray MixedData(std::int64_t Size, std::uint32_t Seed = 1);

// Random bytes that do not compress; the same Seed gives the same bytes.
QByteArray RandomData(std::int64_t Size, unsigned Seed);

// Every entry of Dir, hidden ones included, without "." and ".." (and the
// ".config" folder a TempHome makes), sorted.
QStringList FolderEntries(const QString& Dir);

// Runs a Python script (python3 -c) with arguments; the exit code.
int RunPython(const QString& Script, const QStringList& Args, QByteArray* Output = nullptr);

// A folder on a nearly full file system: a small tmpfs when the test may
// mount one; otherwise a plain folder in which a file may not grow beyond
// the limit (RLIMIT_FSIZE with SIGXFSZ ignored, so writes fail with EFBIG).
class SmallDisk {
public:
    explicit SmallDisk(std::int64_t Bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    QString path() const { return FDir.path(); }
    bool IsTmpfs() const { return FMounted; }
    // Writing starts being limited (only needed without tmpfs).
    void Arm();
    void Disarm();

private:
    QTemporaryDir FDir;
    std::int64_t FBytes;
    bool FMounted = false;
    bool FArmed = false;
    rlimit FOld {};
};
