/*
 * Provides the fixtures of the backup-format tests: repeatable generated data (compressible
 * MixedData, incompressible RandomData), a sorted folder listing and a python3 runner. SmallDisk
 * limits space either with a size-limited tmpfs or, when mounting fails, with RLIMIT_FSIZE between
 * Arm and Disarm. Its destructor disarms before unmounting. libacl wrappers write and read access
 * ACLs, and TFifo's guard thread frees a reader stuck opening the FIFO.
 */
#include "FormatTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <acl/libacl.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray MixedData(std::int64_t Size, std::uint32_t Seed)
{
    static const char* const words[] = { "backup ", "restore ", "archive ", "the ", "file ", "folder ",
        "encrypted ", "data\n", "zip ", "of ", "and ", "2024-05-17 ", "checksum ", "volume " };
    QByteArray out;
    out.reserve(Size);
    // Seed 0 starts at x = 1, so the shift-xor state never starts at zero for it.
    std::uint32_t x = Seed * 2654435761u + 1;
    while (out.size() < Size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // About one step in eight (low three bits zero) emits 16 noise bytes; the rest append a
        // word, so the output is mostly repeated text.
        if ((x & 7) == 0) {
            // a short run of noise
            for (int i = 0; i < 16 && out.size() < Size; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                out.append(static_cast<char>(x & 0xFF));
            }
        } else {
            out.append(words[x % (sizeof words / sizeof *words)]);
        }
    }
    // The last word may overshoot Size, so the result is cut back.
    out.truncate(Size);
    return out;
}

QByteArray RandomData(std::int64_t Size, unsigned Seed)
{
    // A fixed generator seed makes the same Seed give the same bytes.
    std::mt19937 gen(Seed);
    QByteArray b(Size, Qt::Uninitialized);
    for (char& c : b)
        c = static_cast<char>(gen() & 0xFF);
    return b;
}

QStringList FolderEntries(const QString& Dir)
{
    QStringList list
        = QDir(Dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    list.removeAll(QStringLiteral(".config")); // the settings folder of TempHome
    list.sort();
    return list;
}

int RunPython(const QString& Script, const QStringList& Args, QByteArray* Output)
{
    return RunTool(
        QStringLiteral("python3"), QStringList { QStringLiteral("-c"), Script } + Args, QString(), Output);
}

SmallDisk::SmallDisk(std::int64_t Bytes)
    : FBytes(Bytes)
{
    const QByteArray opts = "size=" + QByteArray::number(Bytes) + ",mode=0700";
    // When mount fails, for instance without privilege, FMounted stays false and Arm provides the
    // limit instead.
    FMounted
        = ::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs", 0, opts.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    Disarm();
    if (FMounted)
        ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
}

void SmallDisk::Arm()
{
    // Returns early on a tmpfs or when already armed, so FOld is never overwritten with the
    // lowered limit.
    if (FMounted || FArmed)
        return;
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // Only the soft limit drops to FBytes; the hard limit stays, so Disarm can restore FOld.
    limit.rlim_cur = static_cast<rlim_t>(FBytes);
    setrlimit(RLIMIT_FSIZE, &limit);
    FArmed = true;
}

void SmallDisk::Disarm()
{
    if (!FArmed)
        return;
    setrlimit(RLIMIT_FSIZE, &FOld);
    FArmed = false;
}

int SetAccessAcl(const QString& Path, const char* Text)
{
    acl_t acl = acl_from_text(Text);
    if (!acl)
        return errno;
    // errno is read before acl_free, which could change it.
    const int rc = acl_set_file(QFile::encodeName(Path).constData(), ACL_TYPE_ACCESS, acl) == 0 ? 0 : errno;
    acl_free(acl);
    return rc;
}

QString AccessAclText(const QString& Path)
{
    const QByteArray p = QFile::encodeName(Path);
    // Returns empty unless the file has entries beyond its mode bits.
    if (acl_extended_file(p.constData()) != 1)
        return QString();
    acl_t acl = acl_get_file(p.constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return QString();
    // Comma-separated, abbreviated entries with numeric ids.
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    const QString result = QString::fromLatin1(text);
    acl_free(text);
    acl_free(acl);
    return result;
}

TFifo::TFifo(const QString& Path)
    : FPath(Path)
{
    FMade = ::mkfifo(QFile::encodeName(Path).constData(), 0600) == 0;
    if (!FMade)
        return;
    // Every 5 seconds the guard tries a nonblocking write-open, which succeeds only while a reader
    // has the FIFO open and lets a reader blocked in open go on.
    FGuard = std::thread([this] {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FDone) {
            // Returns early when the destructor sets FDone, so shutdown does not wait out the 5
            // seconds.
            if (FCond.wait_for(lock, std::chrono::seconds(5), [this] { return FDone; }))
                break;
            const int fd = ::open(QFile::encodeName(FPath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                FReleased = true;
                ::close(fd);
            }
        }
    });
}

TFifo::~TFifo()
{
    {
        // FDone is set under the lock, so the guard's predicate check cannot miss the notify.
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
    }
    FCond.notify_all();
    if (FGuard.joinable())
        FGuard.join();
    if (FMade)
        ::unlink(QFile::encodeName(FPath).constData());
}
