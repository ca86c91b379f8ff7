#include "FileUtils.h"

#include "ExtAttrs.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileTimes.h"
#include "LangUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace FileAttributes;

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kTicksPerSecond = 10000000;
// Days from 1601-01-01 to 1899-12-30, and the file time of 1970-01-01.
constexpr std::int64_t kDays1601 = 109205;
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
// 10000-01-01: the first day a date-time cannot hold.
constexpr std::int64_t kMaxDateTime = 2958466;
constexpr std::int64_t kOneDayTicks = kMsPerDay * kTicksPerMs;

QByteArray enc(const QString& path)
{
    return EncodeFileName(path);
}

// Civil dates from day numbers counted from 1970-01-01 and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

// Milliseconds since 1899-12-30 of a date-time; negative date-times keep
// the time of day as a positive fraction behind the negative day.
std::int64_t dateTimeToMs(TDateTime dt)
{
    if (dt >= 0)
        return static_cast<std::int64_t>(std::llround(dt * kMsPerDay));
    const double day = std::trunc(dt);
    const double frac = day - dt;
    return static_cast<std::int64_t>(day) * kMsPerDay
        + static_cast<std::int64_t>(std::llround(frac * kMsPerDay));
}

TDateTime msToDateTime(std::int64_t ms)
{
    const std::int64_t day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const double frac = static_cast<double>(ms - day * kMsPerDay) / kMsPerDay;
    return day >= 0 ? day + frac : day - frac;
}

// A local date-time from the broken-down local moment and its milliseconds.
TDateTime tmToDateTime(const std::tm& t, int ms)
{
    const std::int64_t days = daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                  static_cast<unsigned>(t.tm_mday))
        + 25569;
    const std::int64_t msOfDay = ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * 1000LL + ms;
    return msToDateTime(days * kMsPerDay + msOfDay);
}

// Unix seconds of a local wall-clock moment given as ms since 1899-12-30.
bool localMsToUnix(std::int64_t ms, std::int64_t& unixSeconds, int& msRest)
{
    const std::int64_t day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    std::int64_t msOfDay = ms - day * kMsPerDay;
    int y;
    unsigned m, d;
    civilFromDays(day - 25569, y, m, d);
    std::tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = static_cast<int>(m) - 1;
    t.tm_mday = static_cast<int>(d);
    msRest = static_cast<int>(msOfDay % 1000);
    msOfDay /= 1000;
    t.tm_sec = static_cast<int>(msOfDay % 60);
    t.tm_min = static_cast<int>(msOfDay / 60 % 60);
    t.tm_hour = static_cast<int>(msOfDay / 3600);
    t.tm_isdst = -1;
    errno = 0;
    const time_t v = std::mktime(&t);
    if (v == static_cast<time_t>(-1) && errno != 0)
        return false;
    unixSeconds = v;
    return true;
}

bool fileTimeConverts(TFileTime ft)
{
    return ft >= 0 && ft / kTicksPerMs / kMsPerDay < kMaxDateTime + kDays1601;
}

bool decodeDos(std::uint32_t dos, std::tm& t)
{
    const unsigned date = dos >> 16;
    const unsigned time = dos & 0xFFFF;
    const int year = static_cast<int>(date >> 9) + 1980;
    const unsigned month = (date >> 5) & 0xF;
    const unsigned day = date & 0x1F;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3F;
    const unsigned second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const unsigned mdays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > mdays[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    t = std::tm {};
    t.tm_year = year - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    t.tm_isdst = -1;
    return true;
}

// True when the file system kept the write time Got for Wanted: FAT keeps
// even seconds, exFAT hundredths, some drivers whole seconds.
bool writeTimeKept(const timespec& Got, const timespec& Wanted)
{
    const std::int64_t ns = FileTimes::Difference(Got, Wanted);
    return ns > -2000000000 && ns < 2000000000;
}

std::atomic<std::uint64_t> timeReadBacks { 0 };

// The keeping of the file system that holds Path (relative to Dir; the link
// itself unless FollowLink), or of the open file Fd.
FileTimes::TKeeping keepingOf(int Fd, const QByteArray* Path, bool FollowLink, int Dir = AT_FDCWD)
{
    if (!Path)
        return FileTimes::KeepingOf(Fd);
    const int fd = ::openat(Dir, Path->constData(), O_PATH | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return FileTimes::TKeeping::Unknown;
    const FileTimes::TKeeping keeping = FileTimes::KeepingOf(fd);
    ::close(fd);
    return keeping;
}

// A moment near T that a FAT or exFAT medium holds in any zone its driver
// runs in: 3 January 1980 (the 2nd marks a name held for a file to come) or
// 30 December 2107, UTC.
timespec nearestDosTime(const timespec& T)
{
    return { static_cast<time_t>(T.tv_sec < 315532800 ? 315705600 : 4354646400), 0 };
}

// True when Got is the time a file system that keeps a narrower range than
// Wanted's made of it: the kernel moves such a time to the nearest end of
// the range (ext4 keeps 1901 to 2446, others end in 2038), toward 1970 and
// never past it.
bool clampedByRange(const timespec& Got, const timespec& Wanted)
{
    if (Wanted.tv_sec > INT32_MAX)
        return Got.tv_sec >= INT32_MAX && FileTimes::Difference(Got, Wanted) < 0;
    if (Wanted.tv_sec < INT32_MIN)
        return Got.tv_sec <= INT32_MIN && FileTimes::Difference(Got, Wanted) > 0;
    return false;
}

std::atomic<bool> linkTimesThrough { false };

// The file systems (by device) found to date what a link leads to when the
// link is dated, and those found not to.
std::mutex linkTimesLock;
std::vector<std::pair<dev_t, bool>> linkTimesFound;

// The one call that dates the link Name itself; a simulated medium passes
// it on to what the link leads to, as an SFTP server does.
int linkTimeCall(int Dir, const QByteArray& Name, const timespec Times[2])
{
    const int flags = linkTimesThrough.load() ? 0 : AT_SYMLINK_NOFOLLOW;
    return ::utimensat(Dir, Name.constData(), Times, flags) == 0 ? 0 : errno;
}

// True when dating a link in the folder Dir would date what it leads to.
// The kernel's own disk file systems never do; any other is tried once per
// device on a file and a link of its own, made and removed in Dir. One that
// cannot be tried counts as doing so: its links keep the time they have.
bool linkTimesReachTargets(int Dir)
{
    struct stat dir { };
    if (::fstat(Dir, &dir) != 0)
        return true;
    if (!linkTimesThrough.load() && SafeFile::DatesLinksItself(Dir))
        return false;
    if (SafeFile::PassesLinkTimesOn(Dir))
        return true;
    {
        const std::lock_guard<std::mutex> lock(linkTimesLock);
        for (const auto& [dev, through] : linkTimesFound)
            if (dev == dir.st_dev)
                return through;
    }
    const QByteArray file = SafeFile::HiddenName();
    const QByteArray link = SafeFile::HiddenName();
    const int fd
        = ::openat(Dir, file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    // The file is dated far from now first: whatever the medium keeps of
    // times, a change that the link's time makes shows.
    const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    const timespec probe[2] = { { 1200000000, 0 }, { 1200000000, 0 } };
    struct stat before { };
    bool known = ::futimens(fd, old) == 0 && ::fstat(fd, &before) == 0
        && ::symlinkat(file.constData(), Dir, link.constData()) == 0;
    bool through = true;
    if (known) {
        linkTimeCall(Dir, link, probe);
        // Both sides are looked at: the link must have taken the time, and
        // the file kept its own.
        struct stat after { };
        struct stat own { };
        known = ::fstat(fd, &after) == 0 && ::fstatat(Dir, link.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0;
        through = !known || !FileTimes::Same(after.st_mtim, before.st_mtim)
            || !FileTimes::Same(own.st_mtim, probe[1]);
        ::unlinkat(Dir, link.constData(), 0);
    }
    ::close(fd);
    ::unlinkat(Dir, file.constData(), 0);
    if (known) {
        const std::lock_guard<std::mutex> lock(linkTimesLock);
        linkTimesFound.emplace_back(dir.st_dev, through);
    }
    return through;
}

// Dates the link Name of the folder Dir itself: one call that never follows
// it, neither read back nor tried again (a medium that passes a link's time
// on would give it to the target once more, shifted). Where the medium
// dates what a link leads to, or cannot date links, the link keeps the time
// it has.
int setLinkTimes(int Dir, const QByteArray& Name, const timespec Times[2])
{
    int folder = Dir;
    const qsizetype slash = Name.lastIndexOf('/');
    QByteArray own = Name;
    if (slash >= 0) {
        folder = ::openat(
            Dir, slash == 0 ? "/" : Name.left(slash).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return errno;
        own = Name.mid(slash + 1);
    }
    int rc = 0;
    if (!linkTimesReachTargets(folder)) {
        rc = linkTimeCall(folder, own, Times);
        struct stat link { };
        // A medium that follows the link finds nothing where it leads (a
        // target missing or not made yet): the link keeps its time.
        if (rc == EOPNOTSUPP || rc == ENOSYS
            || ((rc == ENOENT || rc == ENOTDIR)
                && ::fstatat(folder, own.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(link.st_mode)))
            rc = 0;
        // Read back only to say that a time past the file system's range
        // was kept as the nearest it holds, as for a file.
        struct stat st { };
        if (rc == 0 && Times[1].tv_nsec != UTIME_OMIT
            && ::fstatat(folder, own.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && clampedByRange(st.st_mtim, Times[1]))
            rc = ERANGE;
    }
    if (folder != Dir)
        ::close(folder);
    return rc;
}

// Sets Times (an access time of UTIME_OMIT stays as the file has it) on the
// file Name names in the folder Dir, or without a name on the open file Fd.
// Where the file system keeps every time (Keeping), that is all. Elsewhere
// both times are written even where only the last write changes (FUSE
// drivers of exFAT and FAT sticks ignore a change of the modification time
// alone) and the write time is read back: one the file system did not keep
// (a driver that ignored it) or cannot hold (FAT's range, which its drivers
// may show as kept until the stick is mounted again) gives EOPNOTSUPP, so
// the file never passes for stamped when it is not. Such a medium is given
// the nearest moment it holds. A time past the range of a disk's file
// system is left at the nearest end the kernel kept, with ERANGE: never at
// a moment of its own (1901 for 3000) that every later "only older" run
// would find older.
int applyTimesAt(int fd, int dir, const QByteArray* name, timespec times[2], bool followLink,
    std::optional<FileTimes::TKeeping> knownKeeping = std::nullopt)
{
    const int flags = followLink ? 0 : AT_SYMLINK_NOFOLLOW;
    // A link named is dated as a link, never through it.
    if (name && !followLink) {
        struct stat own { };
        if (::fstatat(dir, name->constData(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
            return setLinkTimes(dir, *name, times);
    }
    const auto set = [&](const timespec* Times) {
        return name ? utimensat(dir, name->constData(), Times, flags) : futimens(fd, Times);
    };
    const FileTimes::TKeeping keeping = knownKeeping ? *knownKeeping : keepingOf(fd, name, followLink, dir);
    if (!FileTimes::NeedsReadBack(keeping, times[1]))
        return set(times) == 0 ? 0 : errno;
    const auto look = [&](struct stat& St) {
        timeReadBacks.fetch_add(1, std::memory_order_relaxed);
        return name ? ::fstatat(dir, name->constData(), &St, flags) : ::fstat(fd, &St);
    };
    struct stat st { };
    if (times[0].tv_nsec == UTIME_OMIT) {
        if (look(st) != 0)
            return errno;
        times[0] = st.st_atim;
    }
    const bool inRange = FileTimes::InRange(keeping, times[1]);
    timespec wanted[2] = { times[0], times[1] };
    if (!inRange)
        wanted[1] = nearestDosTime(times[1]);
    if (set(wanted) != 0 || look(st) != 0)
        return errno;
    if (writeTimeKept(st.st_mtim, wanted[1]))
        return inRange ? 0 : EOPNOTSUPP;
    if (inRange && clampedByRange(st.st_mtim, wanted[1]))
        return ERANGE;
    // A driver that shifts every time it is given by one amount (fusefat,
    // by the zone's offset) is given it once more, shifted back; only a time
    // read back as asked counts. FAT keeps even seconds: the time is cut
    // to them first, so the shift is the zone's alone and an odd second
    // never makes the copy a second later than the file.
    timespec base = wanted[1];
    if (keeping == FileTimes::TKeeping::Dos) {
        base.tv_sec -= ((base.tv_sec % 2) + 2) % 2;
        base.tv_nsec = 0;
    }
    const std::int64_t shift = FileTimes::Difference(base, st.st_mtim);
    const timespec again[2] = { FileTimes::Shifted(wanted[0], shift), FileTimes::Shifted(base, shift) };
    if (set(again) != 0 || look(st) != 0)
        return errno;
    return inRange && writeTimeKept(st.st_mtim, wanted[1]) ? 0 : EOPNOTSUPP;
}

int applyTimes(int fd, const QString* path, timespec times[2], bool followLink,
    std::optional<FileTimes::TKeeping> knownKeeping = std::nullopt)
{
    if (!path)
        return applyTimesAt(fd, AT_FDCWD, nullptr, times, followLink, knownKeeping);
    const QByteArray name = enc(*path);
    return applyTimesAt(fd, AT_FDCWD, &name, times, followLink, knownKeeping);
}

// The last-access (when given) and last-write time of the file Path names,
// or without a path of the open file Fd.
// AccessNs and WriteNs: nanoseconds below the tick to add.
int setTimesOf(int fd, const QString* path, const TFileTime* access, TFileTime write, bool followLink,
    int AccessNs = 0, int WriteNs = 0, std::optional<FileTimes::TKeeping> Keeping = std::nullopt)
{
    timespec times[2];
    if (access) {
        times[0] = FileTimeToTimespec(*access);
        times[0].tv_nsec += AccessNs;
    } else {
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
    }
    times[1] = FileTimeToTimespec(write);
    times[1].tv_nsec += WriteNs;
    return applyTimes(fd, path, times, followLink, Keeping);
}

int setTimes(const QString& path, const TFileTime* access, TFileTime write, bool followLink)
{
    return setTimesOf(-1, &path, access, write, followLink);
}

// The moment itself, or now when it does not convert or lies more than a
// day ahead.
TFileTime checkedTime(TFileTime ft, TFileTime now)
{
    return !fileTimeConverts(ft) || ft > now + kOneDayTicks ? now : ft;
}

bool sameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return ::stat(enc(a).constData(), &sa) == 0 && ::stat(enc(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString fullName(const QString& name)
{
    return AbsoluteName(name);
}

std::vector<QByteArray> folderEntries(const QByteArray& folder, bool& ok)
{
    std::vector<QByteArray> names;
    DIR* d = opendir(folder.constData());
    ok = d != nullptr;
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

} // namespace

timespec FileTimeToTimespec(TFileTime Utc)
{
    const std::int64_t rel = Utc - kUnixEpochTicks;
    std::int64_t sec = rel / kTicksPerSecond;
    std::int64_t rest = rel % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// --- stream ---------------------------------------------------------------

TExtFileStream::TExtFileStream(const QString& AFileName, std::uint16_t Mode, unsigned Rights)
    : THandleStream(-1)
    , FFileName(AFileName)
{
    const bool create = (Mode & 0xFF00) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        const int access = Mode & 3;
        flags |= access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    }
    if (!create)
        flags |= O_NONBLOCK | O_NOCTTY;
    FHandle = ::open(enc(AFileName).constData(), flags, Rights ? Rights : 0666);
    if (FHandle < 0) {
        const int err = errno;
        const QString pattern
            = create ? Tr("Cannot create file \"%s\". %s") : Tr("Cannot open file \"%s\". %s");
        throw EExtFileStreamError(TryFormat(pattern, { fullName(AFileName), SystemErrorMessage(err) }), err);
    }
    if (create)
        return;
    struct stat st { };
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        CloseHandle();
        throw ENotRegularFileError(
            TryFormat(Tr("Cannot open file \"%s\". %s"), { fullName(AFileName), Tr("Not a regular file") }),
            err);
    }
    // Opening could not block; reading a regular file never does anyway.
    ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
}

TExtFileStream::TExtFileStream(
    const SafeTree::TFolder& Folder, const QString& Name, const SafeTree::TFolderId* Seen)
    : THandleStream(-1)
    , FFileName(DecodeFileName(Folder.PathOf(EncodeFileName(Name))))
{
    const int err = SafeTree::OpenFileIn(Folder, EncodeFileName(Name), FHandle, Seen);
    if (err == 0)
        return;
    const QString text = TryFormat(Tr("Cannot open file \"%s\". %s"), { FFileName, SourceFileReason(err) });
    if (err == EISDIR || err == EINVAL)
        throw ENotRegularFileError(text, err);
    throw EExtFileStreamError(text, err);
}

int TExtFileStream::Read(void* Buffer, int Count, int& ReadCount)
{
    ReadCount = 0;
    try {
        ReadCount = static_cast<int>(THandleStream::Read(Buffer, Count));
        return 0;
    } catch (const EStreamError& e) {
        return e.ErrorCode ? e.ErrorCode : EIO;
    }
}

int TExtFileStream::Write(const void* Buffer, int Count, int& WriteCount)
{
    std::size_t written = 0;
    const int rc
        = SafeFile::WriteAll(FHandle, Buffer, static_cast<std::size_t>(std::max(Count, 0)), &written);
    WriteCount = static_cast<int>(written);
    return rc;
}

// sfExactMode holds only in a folder without a default access list.
static unsigned exactIn(const SafeTree::TFolder& Folder, unsigned Flags)
{
    return (Flags & SafeFile::sfExactMode) && Folder.HasDefaultAcl() ? Flags & ~SafeFile::sfExactMode : Flags;
}

TSafeFileStream::TSafeFileStream(const QString& Target, mode_t Mode, unsigned Flags)
    : TExtFileStream(-1, QString())
    , FTarget(Target)
{
    // A folder reached by its path is not looked at for a default access list.
    Opened(FFile.Open(Target, Mode, Flags & ~SafeFile::sfExactMode), Target);
}

TSafeFileStream::TSafeFileStream(
    const SafeTree::TFolder& Folder, const QString& Name, mode_t Mode, unsigned Flags)
    : TExtFileStream(-1, QString())
    , FTarget(DecodeFileName(Folder.PathOf(EncodeFileName(Name))))
{
    Opened(FFile.OpenAt(Folder.Fd(), Folder.Path(), EncodeFileName(Name), Mode, exactIn(Folder, Flags)),
        FTarget);
}

TSafeFileStream::TSafeFileStream(
    SafeTree::TFolderRef Folder, const QString& Name, mode_t Mode, unsigned Flags)
    : TExtFileStream(-1, QString())
    , FFolder(std::move(Folder))
{
    // One file of many in its folder: its name is encoded once.
    const QByteArray name = EncodeFileName(Name);
    FTarget = DecodeFileName(FFolder->PathOf(name));
    Opened(FFile.OpenIn(FFolder->Fd(), FFolder->Path(), name, Mode, exactIn(*FFolder, Flags)), FTarget);
}

void TSafeFileStream::Opened(int Err, const QString& Target)
{
    if (Err != 0)
        throw EExtFileStreamError(
            TryFormat(Tr("Cannot create file \"%s\". %s"), { fullName(Target), SystemErrorMessage(Err) }),
            Err);
    FHandle = FFile.Handle();
    // A file without a name goes by its target's in messages.
    FFileName = FFile.Unnamed() ? Target : FFile.TempName();
}

TSafeFileStream::~TSafeFileStream()
{
    Discard();
}

int TSafeFileStream::Commit()
{
    FHandle = -1; // FFile closes it
    FBatched = false;
    if (!FBatch)
        return FFile.Commit();
    // The batch holds the folder a borrowed descriptor belongs to.
    const int rc = FBatch->Add(FFile, std::move(FDone), FFolder);
    FBatched = rc == 0;
    return rc;
}

void TSafeFileStream::Discard()
{
    FHandle = -1;
    FFile.Discard();
}

// --- time conversions -----------------------------------------------------

void TFileTimestamps::Reset()
{
    Valid = false;
    CreationTime = LastAccessTime = LastWriteTime = 0;
    LastAccessNs = LastWriteNs = 0;
}

void TFileTimestamps::SetTimeStamps(TDateTime CTime, TDateTime MTime)
{
    Valid = true;
    CreationTime = LocalDateTimeToFileTime(CTime);
    LastAccessTime = LastWriteTime = LocalDateTimeToFileTime(MTime);
}

static TDateTime nowLocal()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t;
    localtime_r(&ts.tv_sec, &t);
    return tmToDateTime(t, static_cast<int>(ts.tv_nsec / 1000000));
}

TFileTime CurrentFileTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileSearch::UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

bool FileTimeToDateTime(TFileTime FileTime, TDateTime& DateTime)
{
    if (!fileTimeConverts(FileTime)) {
        DateTime = nowLocal();
        return false;
    }
    DateTime = msToDateTime(FileTime / kTicksPerMs - kDays1601 * kMsPerDay);
    return true;
}

bool FileTimeToLocalDateTime(TFileTime FileTime, TDateTime& DateTime)
{
    if (!fileTimeConverts(FileTime))
        return false;
    const std::int64_t ms = (FileTime - kUnixEpochTicks) / kTicksPerMs
        - ((FileTime - kUnixEpochTicks) % kTicksPerMs < 0 ? 1 : 0);
    std::int64_t sec = ms / 1000;
    int msRest = static_cast<int>(ms % 1000);
    if (msRest < 0) {
        msRest += 1000;
        --sec;
    }
    const time_t t = static_cast<time_t>(sec);
    std::tm lt;
    if (!localtime_r(&t, &lt))
        return false;
    DateTime = tmToDateTime(lt, msRest);
    return true;
}

TFileTime DateTimeToFileTime(TDateTime DateTime)
{
    return (dateTimeToMs(DateTime) + kDays1601 * kMsPerDay) * kTicksPerMs;
}

TFileTime LocalDateTimeToFileTime(TDateTime DateTime)
{
    std::int64_t sec = 0;
    int ms = 0;
    if (!localMsToUnix(dateTimeToMs(DateTime), sec, ms))
        return 0;
    return FileSearch::UnixToFileTime(sec, static_cast<std::int64_t>(ms) * 1000000);
}

TDateTime FileDateToDateTimeDef(std::uint32_t FileDate)
{
    std::tm t;
    if (!decodeDos(FileDate, t))
        return 29221; // 1980-01-01
    return tmToDateTime(t, 0);
}

std::int64_t DateTimeToUnixTime(TDateTime DateTime)
{
    return static_cast<std::int64_t>(std::nearbyint((DateTime - 25569) * 86400));
}

TDateTime UnixTimeToDateTime(std::uint32_t UnixTime)
{
    return UnixTime / 86400.0 + 25569;
}

TFileTime UnixTimeToFileTime(std::uint32_t UnixTime)
{
    return FileSearch::UnixToFileTime(UnixTime, 0);
}

std::int64_t FileTimeToUnixTime(TFileTime FileTime)
{
    TDateTime dt;
    FileTimeToDateTime(FileTime, dt);
    return DateTimeToUnixTime(dt);
}

std::int64_t DosTimeToUnixTime(std::uint32_t DosTime)
{
    std::tm t;
    if (!decodeDos(DosTime, t))
        return 0;
    errno = 0;
    const time_t v = std::mktime(&t);
    return v == static_cast<time_t>(-1) && errno != 0 ? 0 : static_cast<std::int64_t>(v);
}

TFileTime ZeroFileTime()
{
    return 0;
}

TDateTime FileTimeToLocalDateTimeDef(TFileTime FileTime)
{
    TDateTime dt = 0;
    return FileTimeToLocalDateTime(FileTime, dt) ? dt : 29221; // 1980-01-01
}

std::int32_t FileTimeToLocalDosDateTime(TFileTime FileTime)
{
    if (!fileTimeConverts(FileTime))
        return -1;
    const std::int64_t ticks = FileTime - kUnixEpochTicks;
    const std::int64_t sec = ticks / kTicksPerSecond - (ticks % kTicksPerSecond < 0 ? 1 : 0);
    const time_t t = static_cast<time_t>(sec);
    std::tm lt;
    if (!localtime_r(&t, &lt) || lt.tm_year < 80 || lt.tm_year > 207)
        return -1;
    const std::uint32_t date
        = static_cast<std::uint32_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    const std::uint32_t time
        = static_cast<std::uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (std::min(lt.tm_sec, 59) / 2));
    return static_cast<std::int32_t>(date << 16 | time);
}

TFileTimestamps MakeFileTimestamps(TDateTime Creation, TDateTime Modification)
{
    TFileTimestamps ts;
    ts.SetTimeStamps(Creation, Modification);
    return ts;
}

TFileTimestamps GetFindDataTimestamps(const TSearchRec& FindData)
{
    TFileTimestamps ts;
    ts.Valid = true;
    ts.CreationTime = FindData.CreationTime;
    ts.LastAccessTime = FindData.LastAccessTime;
    ts.LastWriteTime = FindData.LastWriteTime;
    return ts;
}

// --- queries --------------------------------------------------------------

int GetFileAttributesData(const QString& Path, TWin32FileAttributeData& Data, bool FollowLink)
{
    FileSearch::TFileStatus st;
    const int rc = FileSearch::StatFile(Path, FollowLink, st);
    if (rc != 0)
        return rc;
    Data.dwFileAttributes = st.Attr;
    Data.ftCreationTime = st.CreationTime;
    Data.ftLastAccessTime = st.LastAccessTime;
    Data.ftLastWriteTime = st.LastWriteTime;
    Data.nFileSize = st.Size;
    return 0;
}

TFileTime GetFileLastWriteTime(const QString& Path)
{
    TWin32FileAttributeData d;
    return GetFileAttributesData(Path, d, true) == 0 ? d.ftLastWriteTime : 0;
}

TDateTime GetFileLastWriteDateTime(const QString& Path)
{
    TWin32FileAttributeData d;
    TDateTime dt = 0;
    if (GetFileAttributesData(Path, d, true) != 0 || !FileTimeToDateTime(d.ftLastWriteTime, dt))
        return 0;
    return dt;
}

std::int64_t GetFileSizeByName(const QString& Path)
{
    TWin32FileAttributeData d;
    return GetFileAttributesData(Path, d, true) == 0 ? d.nFileSize : 0;
}

TDateTime GetFileAge(const QString& Path, bool FollowLink)
{
    FileSearch::TFileStatus st;
    if (FileSearch::StatFile(Path, FollowLink, st) != 0 || st.IsDir)
        return 0;
    TDateTime dt = 0;
    return FileTimeToLocalDateTime(st.LastWriteTime, dt) ? dt : 0;
}

bool GetDirLocalTime(const QString& Path, TDateTime& DateTime, bool FollowLink)
{
    FileSearch::TFileStatus st;
    if (FileSearch::StatFile(Path, FollowLink, st) != 0 || !st.IsDir)
        return false;
    return FileTimeToLocalDateTime(st.LastWriteTime, DateTime);
}

TDateTime GetDirDateTime(const QString& Path, bool FollowLink)
{
    TDateTime dt = 0;
    return GetDirLocalTime(Path, dt, FollowLink) ? dt : 0;
}

bool IsReparsePoint(const QString& Path)
{
    struct stat st;
    return ::lstat(enc(Path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryIsEmpty(const QString& Folder)
{
    bool ok = false;
    return folderEntries(enc(Folder), ok).empty();
}

bool FileTypeExists(const QString& Folder, const QString& Ext)
{
    bool ok = false;
    const QString suffix = u'.' + Ext;
    for (const QByteArray& n : folderEntries(enc(Folder), ok))
        if (DecodeFileName(n).endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

bool GetLinkTarget(const QString& Path, QString& Target)
{
    if (!IsReparsePoint(Path))
        return false;
    char* real = ::realpath(enc(Path).constData(), nullptr);
    if (!real)
        return false;
    Target = DecodeFileName(real);
    std::free(real);
    return true;
}

// --- times and attributes -------------------------------------------------

namespace {

int setTimestampsOf(int Fd, const QString* Path, const TFileTimestamps& TS, bool CheckTime, bool SetAll,
    bool FollowLink, std::optional<FileTimes::TKeeping> Keeping = std::nullopt)
{
    const TFileTime now = CurrentFileTime();
    TFileTime access = now;
    TFileTime write = now;
    if (TS.Valid) {
        access = CheckTime ? checkedTime(TS.LastAccessTime, now) : TS.LastAccessTime;
        write = CheckTime ? checkedTime(TS.LastWriteTime, now) : TS.LastWriteTime;
    }
    // The source's own times keep their nanoseconds.
    const auto rest = [&](TFileTime Used, TFileTime Own, int Ns) {
        return TS.Valid && Used == Own && Ns > 0 && Ns < 100 ? Ns : 0;
    };
    return setTimesOf(Fd, Path, SetAll ? &access : nullptr, write, FollowLink,
        rest(access, TS.LastAccessTime, TS.LastAccessNs), rest(write, TS.LastWriteTime, TS.LastWriteNs),
        Keeping);
}

// A local file time as UTC; false when it does not convert.
bool localToUtc(TFileTime LocalFileTime, TFileTime& Utc)
{
    TDateTime local;
    if (!FileTimeToDateTime(LocalFileTime, local))
        return false;
    std::int64_t sec = 0;
    int ms = 0;
    if (!localMsToUnix(dateTimeToMs(local), sec, ms))
        return false;
    Utc = FileSearch::UnixToFileTime(sec, static_cast<std::int64_t>(ms) * 1000000);
    return true;
}

// A DOS date and time (local time) as UTC.
bool dosToUtc(std::uint32_t DosTime, TFileTime& Utc)
{
    std::tm t;
    return decodeDos(DosTime, t) && localToUtc(DateTimeToFileTime(tmToDateTime(t, 0)), Utc);
}

} // namespace

int SetFileTimestamps(
    const QString& Path, const TFileTimestamps& TS, bool CheckTime, bool SetAll, bool FollowLink)
{
    return setTimestampsOf(-1, &Path, TS, CheckTime, SetAll, FollowLink);
}

int SetFileTimestampsFd(int Fd, const TFileTimestamps& TS, bool CheckTime, bool SetAll)
{
    return setTimestampsOf(Fd, nullptr, TS, CheckTime, SetAll, true);
}

int SetFileTimestampsFd(
    int Fd, const TFileTimestamps& TS, bool CheckTime, bool SetAll, FileTimes::TKeeping Keeping)
{
    return setTimestampsOf(Fd, nullptr, TS, CheckTime, SetAll, true, Keeping);
}

int SetFileLastWriteTime(const QString& Path, TDateTime DateTime)
{
    return setTimes(Path, nullptr, DateTimeToFileTime(DateTime), true);
}

int SetFileLastWriteTimeChecked(const QString& Path, TFileTime FileTime, bool CheckFuture)
{
    const TFileTime t = CheckFuture ? checkedTime(FileTime, CurrentFileTime()) : FileTime;
    return setTimes(Path, nullptr, t, true);
}

int SetFileLocalTime(const QString& Path, TFileTime LocalFileTime, bool FollowLink)
{
    TFileTime utc = 0;
    if (!localToUtc(LocalFileTime, utc))
        return EINVAL;
    return setTimes(Path, nullptr, utc, FollowLink);
}

int SetFileDosTime(const QString& Path, std::uint32_t DosTime, bool FollowLink)
{
    TFileTime utc = 0;
    if (!dosToUtc(DosTime, utc))
        return EINVAL;
    return setTimes(Path, nullptr, utc, FollowLink);
}

bool DosTimeToUtc(std::uint32_t DosTime, TFileTime& Utc)
{
    return dosToUtc(DosTime, Utc);
}

int SetFileUtcTimeFd(int Fd, TFileTime Utc, std::optional<FileTimes::TKeeping> Keeping)
{
    return setTimesOf(Fd, nullptr, nullptr, Utc, true, 0, 0, Keeping);
}

int SetFileDosTimeFd(int Fd, std::uint32_t DosTime, std::optional<FileTimes::TKeeping> Keeping)
{
    TFileTime utc = 0;
    if (!dosToUtc(DosTime, utc))
        return EINVAL;
    return setTimesOf(Fd, nullptr, nullptr, utc, true, 0, 0, Keeping);
}

FileTimes::TKeeping TimeKeepingOf(const SafeTree::TFolderRef& Folder)
{
    return Folder ? Folder->TimeKeeping() : FileTimes::TKeeping::Unknown;
}

int SetLinkUtcTimeAt(int Dir, const QByteArray& Name, TFileTime Utc)
{
    const timespec times[2] = { FileTimeToTimespec(Utc), FileTimeToTimespec(Utc) };
    return setLinkTimes(Dir, Name, times);
}

int SetLinkExactTimeAt(int Dir, const QByteArray& Name, const timespec& Time)
{
    const timespec times[2] = { Time, Time };
    return setLinkTimes(Dir, Name, times);
}

void SimulateLinkTimesThrough(bool On)
{
    linkTimesThrough.store(On);
    const std::lock_guard<std::mutex> lock(linkTimesLock);
    linkTimesFound.clear();
}

std::int64_t KeptWriteTime(int Dir, std::int64_t Time)
{
    const timespec wanted { static_cast<time_t>(Time), 0 };
    const FileTimes::TKeeping keeping = FileTimes::KeepingOf(Dir);
    if (!FileTimes::InRange(keeping, wanted))
        return nearestDosTime(wanted).tv_sec;
    if (!FileTimes::NeedsReadBack(keeping, wanted))
        return Time;
    // Asked of a file without a name, which goes with its descriptor: the
    // folder shows nothing of it.
    const int fd = ::openat(Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return Time;
    const timespec times[2] = { wanted, wanted };
    struct stat st { };
    const bool kept = ::futimens(fd, times) == 0 && ::fstat(fd, &st) == 0;
    ::close(fd);
    return kept && clampedByRange(st.st_mtim, wanted) ? st.st_mtim.tv_sec : Time;
}

std::uint64_t TimeReadBackCount()
{
    return timeReadBacks.load(std::memory_order_relaxed);
}

int SetFileTimeAndAttr(const QString& Path, const TSearchRec& SearchRec)
{
    const int rc = setTimes(Path, nullptr, SearchRec.LastWriteTime, true);
    if (rc != 0)
        return rc;
    const int rcAttr = ChangeFileAttr(Path, static_cast<std::uint32_t>(SearchRec.Attr), false, true);
    return rcAttr != 0 ? -rcAttr : 0;
}

int SetFileWriteTimeExactFd(int Fd, const timespec& Write)
{
    timespec times[2] = { { 0, UTIME_OMIT }, Write };
    return applyTimes(Fd, nullptr, times, true);
}

int SetFileTimeAndAttrFd(int Fd, const TSearchRec& SearchRec)
{
    const int rc = setTimesOf(Fd, nullptr, nullptr, SearchRec.LastWriteTime, true);
    if (rc != 0)
        return rc;
    const int old = FileAttributes::GetFd(Fd);
    if (old < 0)
        return -errno;
    const std::uint32_t value = static_cast<std::uint32_t>(old) | static_cast<std::uint32_t>(SearchRec.Attr);
    const int rcAttr = value == static_cast<std::uint32_t>(old) ? 0 : FileAttributes::SetFd(Fd, value);
    return rcAttr != 0 ? -rcAttr : 0;
}

int ChangeFileAttr(const QString& Path, std::uint32_t Attr, bool Clear, bool FollowLink)
{
    const int old = FileAttributes::Get(Path, FollowLink);
    if (old < 0)
        return ENOENT;
    const std::uint32_t value
        = Clear ? (static_cast<std::uint32_t>(old) & ~Attr) : (static_cast<std::uint32_t>(old) | Attr);
    if (value == static_cast<std::uint32_t>(old))
        return 0;
    return FileAttributes::Set(Path, value, FollowLink);
}

// --- copying and deleting -------------------------------------------------

int CopyFileData(const QString& Source, const QString& Dest, int BlockSize)
{
    if (sameFile(Source, Dest))
        return 0;
    const int blockSize = BlockSize > 0 ? BlockSize : 0x10000;
    std::unique_ptr<TExtFileStream> src;
    std::unique_ptr<TSafeFileStream> dst;
    try {
        src = std::make_unique<TExtFileStream>(Source, fmOpenRead | fmShareDenyNone);
        dst = std::make_unique<TSafeFileStream>(Dest);
    } catch (const EExtFileStreamError& e) {
        return e.ErrorCode;
    }
    std::vector<char> buf(static_cast<size_t>(blockSize));
    for (;;) {
        int got = 0;
        int rc = src->Read(buf.data(), blockSize, got);
        if (rc != 0)
            return rc;
        int written = 0;
        rc = dst->Write(buf.data(), got, written);
        if (rc != 0)
            return rc;
        if (written < got)
            return ENOSPC;
        if (got < blockSize)
            break;
    }
    return dst->Commit();
}

void CopyFileWithAttr(const QString& Source, const QString& Dest, int Attr, int BlockSize)
{
    if (sameFile(Source, Dest))
        return;
    FileSearch::TFileStatus st;
    if (Dest.isEmpty() || FileSearch::StatFile(Source, true, st) != 0 || st.IsDir)
        throw ECopyError(TryFormat(Tr("File not found: \"%s\""), { Source }), ENOENT);
    const TFileTime lastWrite = st.LastWriteTime;
    const std::uint32_t attr = Attr >= 0 ? static_cast<std::uint32_t>(Attr) : st.Attr;
    const int blockSize = BlockSize > 0 ? BlockSize : 0x10000;
    struct stat sm;
    const mode_t mode = ::stat(enc(Source).constData(), &sm) == 0 ? (sm.st_mode & 0777) : 0666;

    std::unique_ptr<TExtFileStream> src;
    try {
        src = std::make_unique<TExtFileStream>(Source, fmOpenRead | fmShareDenyNone);
    } catch (const EExtFileStreamError& e) {
        throw ECopyError(TryFormat(Tr("Error opening \"%s\""), { Source }), e.ErrorCode);
    }
    std::unique_ptr<TSafeFileStream> dst;
    try {
        // The owner writes the copy; the attributes below decide read-only.
        dst = std::make_unique<TSafeFileStream>(Dest, mode | S_IWUSR);
    } catch (const EExtFileStreamError& e) {
        throw ECopyError(TryFormat(Tr("Error creating \"%s\""), { Dest }), e.ErrorCode);
    }
    std::vector<char> buf(static_cast<size_t>(blockSize));
    for (;;) {
        int got = 0;
        int rc = src->Read(buf.data(), blockSize, got);
        if (rc != 0)
            throw ECopyError(TryFormat(Tr("Error reading from \"%s\""), { Source }), rc);
        int written = 0;
        rc = dst->Write(buf.data(), got, written);
        if (rc == 0 && written < got)
            rc = ENOSPC;
        if (rc != 0)
            throw ECopyError(TryFormat(Tr("Error writing to \"%s\""), { Dest }), rc);
        if (got < blockSize)
            break;
    }
    src.reset();
    TFileTimestamps times;
    times.Valid = true;
    times.LastWriteTime = lastWrite;
    int rc = SetFileTimestampsFd(dst->Handle(), times, true, false);
    if (rc != 0)
        throw ECopyError(TryFormat(Tr("Error setting timestamps of \"%s\""), { Dest }), rc);
    rc = dst->ApplyMode();
    if (rc == 0)
        rc = FileAttributes::SetFd(dst->Handle(), attr);
    if (rc != 0)
        throw ECopyError(TryFormat(Tr("Error setting attributes of \"%s\""), { Dest }), rc);
    rc = dst->Commit();
    if (rc != 0)
        throw ECopyError(TryFormat(Tr("Error writing to \"%s\""), { Dest }), rc);
}

int CopyFileAcl(const QString& Source, const QString& Dest)
{
    struct stat st;
    if (::stat(enc(Source).constData(), &st) != 0)
        return errno;
    if (::chmod(enc(Dest).constData(), st.st_mode & 07777) != 0)
        return errno;
    QStringList names { QStringLiteral("system.posix_acl_access") };
    if (S_ISDIR(st.st_mode))
        names << QStringLiteral("system.posix_acl_default");
    for (const QString& name : names) {
        QByteArray value;
        int rc = ExtAttrs::Read(Source, name, value);
        if (rc == ENOTSUP)
            continue; // the source's file system keeps no access lists: the mode says it all
        if (rc == ENODATA) {
            rc = ExtAttrs::Remove(Dest, name);
            if (rc != 0 && rc != ENODATA && rc != ENOTSUP)
                return rc;
            continue;
        }
        if (rc == 0)
            rc = ExtAttrs::Write(Dest, name, value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

namespace {

const QString kStreamPrefix = QStringLiteral("user.");

QString streamAttrName(const QString& streamName)
{
    // ":name:$DATA" -> "user.name"
    QString n = streamName;
    if (n.startsWith(u':'))
        n.remove(0, 1);
    if (n.endsWith(QStringLiteral(":$DATA")))
        n.chop(6);
    return kStreamPrefix + n;
}

} // namespace

int TWin32FindStream::FindNext()
{
    if (FindHandle.isEmpty())
        return seEndOfList;
    const QString attr = FindHandle.takeFirst();
    QByteArray value;
    const int rc = ExtAttrs::Read(Path, attr, value);
    if (rc != 0)
        return rc;
    Name = u':' + attr.mid(kStreamPrefix.size()) + QStringLiteral(":$DATA");
    Size = value.size();
    return 0;
}

int FindFirstStream(const QString& Path, TWin32FindStream& Data)
{
    Data = TWin32FindStream();
    FileSearch::TFileStatus st;
    int rc = FileSearch::StatFile(Path, true, st);
    if (rc != 0)
        return rc;
    QStringList names;
    rc = ExtAttrs::List(Path, names);
    if (rc != 0)
        return rc;
    for (const QString& n : names)
        if (n.startsWith(kStreamPrefix) && n != QLatin1String(FileAttributes::AttrXattrName()))
            Data.FindHandle << n;
    Data.Path = Path;
    Data.Name = QStringLiteral("::$DATA");
    Data.Size = st.Size;
    return 0;
}

int CopyAlternateStreams(const QString& Source, const QString& Dest)
{
    TWin32FindStream fs;
    int rc = FindFirstStream(Source, fs);
    if (rc != 0)
        return rc;
    // The first entry is the main stream.
    while ((rc = fs.FindNext()) == 0) {
        const QString name = streamAttrName(fs.Name);
        QByteArray value;
        rc = ExtAttrs::Read(Source, name, value);
        if (rc == 0)
            rc = ExtAttrs::Write(Dest, name, value);
        if (rc != 0)
            return rc;
    }
    return rc == seEndOfList ? 0 : rc;
}

namespace {

struct DeleteCounts {
    int Folders = 0;
    int Files = 0;
    int Failures = 0;
};

void deleteTree(const QByteArray& folder, bool isStart, bool deleteRoot, DeleteCounts& c)
{
    struct stat st;
    if (::lstat(folder.constData(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder: remove the link when asked, never what it points to.
        if (isStart && deleteRoot)
            (::unlink(folder.constData()) == 0 ? c.Files : c.Failures)++;
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    // A folder without owner write permission still gives up its entries, as
    // a read-only folder does on Windows.
    if ((st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
        ::chmod(folder.constData(), (st.st_mode | S_IWUSR | S_IXUSR) & 07777);
    bool ok = false;
    const std::vector<QByteArray> entries = folderEntries(folder, ok);
    if (!ok) {
        ++c.Failures;
        return;
    }
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    std::vector<QByteArray> files;
    for (const QByteArray& n : entries) {
        const QByteArray p = prefix + n;
        struct stat es;
        if (::lstat(p.constData(), &es) == 0 && S_ISDIR(es.st_mode))
            deleteTree(p, false, deleteRoot, c);
        else
            files.push_back(p);
    }
    int failed = 0;
    for (const QByteArray& p : files) {
        if (::unlink(p.constData()) == 0) {
            ++c.Files;
        } else {
            ++failed;
            ++c.Failures;
        }
    }
    if (failed == 0 && (!isStart || deleteRoot))
        (::rmdir(folder.constData()) == 0 ? c.Folders : c.Failures)++;
}

} // namespace

bool DeleteDirectory(const QString& Folder, bool DeleteRoot)
{
    if (Folder.isEmpty())
        return true;
    // Without its trailing '/' a link to a folder is seen as the link it is.
    QString folder = Folder;
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    DeleteCounts c;
    deleteTree(enc(folder), true, DeleteRoot, c);
    return c.Failures == 0;
}
