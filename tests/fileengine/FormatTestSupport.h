#pragma once
// Fixtures of the backup-format and worker tests: generated data, a small
// full disk, and a look at what a folder holds (temporary files included).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/resource.h>
#include <thread>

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

// POSIX access lists (libacl): sets the list Text (acl(5) short form, such as
// "u::rw-,u:12345:r--,g::r--,m::r--,o::---") on Path; 0 or the errno value,
// ENOTSUP where the file system keeps none.
int SetAccessAcl(const QString& Path, const char* Text);
// The access list of Path as text; empty when the mode says it all.
QString AccessAclText(const QString& Path);

// A FIFO where a backup file should be. Something that waited to open it
// would wait forever; after a few seconds a guard opens it for writing,
// which lets such a reader go on, and remembers that it had to.
class TFifo {
public:
    explicit TFifo(const QString& Path);
    ~TFifo();
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;
    bool Made() const { return FMade; }
    // True when a reader hung on the FIFO and the guard had to release it.
    bool Released() const { return FReleased.load(); }

private:
    QString FPath;
    bool FMade = false;
    std::atomic<bool> FReleased { false };
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone = false;
    std::thread FGuard;
};
