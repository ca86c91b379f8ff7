#pragma once
// File-system operations of the file engine: a file stream that reports
// errno values, conversions between the time formats that backups carry,
// time stamps and attributes (optionally of a link's target), copying a file
// with its time and attributes, its access list and its alternate data
// streams (user.* extended attributes), a few queries and deleting a tree.
// Most operations return 0 or an errno value; CopyFileWithAttr and the
// stream constructors raise.
#include "FileSearch.h"
#include "FileTimes.h"
#include "SafeFile.h"
#include "SafeTree.h"
#include "Streams.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <sys/types.h>

// Days since 1899-12-30 with the time of day as fraction; 25569 is 1970-01-01.
using TDateTime = double;
// 100-ns ticks since 1601-01-01, UTC unless a name says "local".
using TFileTime = std::int64_t;

using FileSearch::TSearchRec;

struct TFileTimestamps {
    bool Valid = false;
    TFileTime CreationTime = 0;
    TFileTime LastAccessTime = 0;
    TFileTime LastWriteTime = 0;
    // The nanoseconds below the 100-ns tick of the two times (0 to 99), for
    // a copy as exact as its source.
    int LastAccessNs = 0;
    int LastWriteNs = 0;

    void Reset();
    // From local date-times: CTime gives the creation time, MTime the
    // last-access and last-write times.
    void SetTimeStamps(TDateTime CTime, TDateTime MTime);
};

// Attribute data of a file: attributes, times and size.
struct TWin32FileAttributeData {
    std::uint32_t dwFileAttributes = 0;
    TFileTime ftCreationTime = 0;
    TFileTime ftLastAccessTime = 0;
    TFileTime ftLastWriteTime = 0;
    std::int64_t nFileSize = 0;
};

// A file stream failure; ErrorCode is the errno value.
class EExtFileStreamError : public Exception {
public:
    EExtFileStreamError(const QString& Msg, int FError)
        : Exception(Msg)
        , ErrorCode(FError)
    {
    }
    int ErrorCode;
};
class ECopyError : public EExtFileStreamError {
public:
    using EExtFileStreamError::EExtFileStreamError;
};
// A file that was to be read is no regular file (a folder, a FIFO, a
// device, a socket); ErrorCode is EISDIR for a folder, else EINVAL.
class ENotRegularFileError : public EExtFileStreamError {
public:
    using EExtFileStreamError::EExtFileStreamError;
};

class TExtFileStream : public THandleStream {
public:
    // fmCreate in Mode creates or replaces the file with the permissions
    // Rights (0 = 0666, less the umask); otherwise the existing file is
    // opened with the access bits of Mode, which never blocks and accepts
    // only a regular file (a FIFO would wait for a writer forever). Raises
    // EExtFileStreamError (ENotRegularFileError for what is no regular file).
    TExtFileStream(const QString& AFileName, std::uint16_t Mode, unsigned Rights = 0);
    // The file Name of Folder, opened to be read as every file of a backup
    // is (SafeTree::OpenFileIn): never through a link, only a regular file,
    // and with Seen only the file seen. Raises EExtFileStreamError
    // (ENotRegularFileError for what is no regular file).
    TExtFileStream(
        const SafeTree::TFolder& Folder, const QString& Name, const SafeTree::TFolderId* Seen = nullptr);
    const QString& FileName() const { return FFileName; }

    // Operations that never raise: 0 or the errno value.
    int Read(void* Buffer, int Count, int& ReadCount);
    int Write(const void* Buffer, int Count, int& WriteCount);
    using THandleStream::Read;
    using THandleStream::Write;

protected:
    TExtFileStream(int Handle, const QString& AFileName)
        : THandleStream(Handle)
        , FFileName(AFileName)
    {
    }
    QString FFileName;
};

// A file written safely (SafeFile): the data go to a temporary file in the
// target's folder, which Commit renames over the target once everything is
// written. Destroyed without a successful Commit, the temporary file is
// removed and the old target stays as it was.
class TSafeFileStream : public TExtFileStream {
public:
    // Mode: the permissions of the new file; Flags: SafeFile::TSafeFileFlag
    // values. Raises EExtFileStreamError.
    explicit TSafeFileStream(const QString& Target, mode_t Mode = 0666, unsigned Flags = 0);
    // The file Name in Folder (SafeTree), made and renamed relative to the
    // folder's descriptor.
    TSafeFileStream(
        const SafeTree::TFolder& Folder, const QString& Name, mode_t Mode = 0666, unsigned Flags = 0);
    // The same, keeping Folder (and so its descriptor) for the stream's life
    // instead of a descriptor of its own.
    TSafeFileStream(SafeTree::TFolderRef Folder, const QString& Name, mode_t Mode = 0666, unsigned Flags = 0);
    ~TSafeFileStream() override;
    const QString& TargetName() const { return FTarget; }
    // The temporary file; times and attributes may be set on it before Commit.
    // A file without a name (SafeFile::sfUnnamed) gives the target's name.
    const QString& TempName() const { return FFileName; }
    // Flushes, closes and renames the file over the target: 0 or the errno
    // value (the temporary file is gone after a failure). With a batch
    // (SetBatch) the finished file goes to it instead and gets its name when
    // the batch is committed, which tells Done.
    int Commit();
    // Commit hands the file to Batch (which outlives the commit); null
    // commits it at once.
    void SetBatch(SafeFile::TCommitBatch* Batch, SafeFile::TCommitBatch::TDone Done)
    {
        FBatch = Batch;
        FDone = std::move(Done);
    }
    // The last Commit handed the file to a batch.
    bool Batched() const { return FBatched; }
    // Removes the temporary file without touching the target.
    void Discard();
    // Gives the file its final permissions before Commit (SafeFile).
    int ApplyMode() { return FFile.ApplyMode(); }
    // Gives the file the permissions Mode as they are (no umask).
    int ApplyMode(mode_t Mode) { return FFile.ApplyMode(Mode); }
    mode_t Mode() const { return FFile.Mode(); }
    // True when the target exists now.
    bool TargetExists() const { return FFile.TargetExists(); }
    // Commit replaces only the file Seen, as it was (SafeFile::TSafeFile::ReplaceOnly).
    void ReplaceOnly(const struct stat& Seen) { FFile.ReplaceOnly(Seen); }

private:
    void Opened(int Err, const QString& Target);
    // Owns the descriptor that the stream writes to.
    // The folder a borrowed descriptor belongs to; it outlives FFile.
    SafeTree::TFolderRef FFolder;
    SafeFile::TSafeFile FFile;
    QString FTarget;
    SafeFile::TCommitBatch* FBatch = nullptr;
    SafeFile::TCommitBatch::TDone FDone;
    bool FBatched = false;
};

// Time conversions.
bool FileTimeToDateTime(TFileTime FileTime, TDateTime& DateTime);
bool FileTimeToLocalDateTime(TFileTime FileTime, TDateTime& DateTime);
TFileTime DateTimeToFileTime(TDateTime DateTime);
TFileTime LocalDateTimeToFileTime(TDateTime DateTime);
TDateTime FileDateToDateTimeDef(std::uint32_t FileDate);
std::int64_t DateTimeToUnixTime(TDateTime DateTime);
TDateTime UnixTimeToDateTime(std::uint32_t UnixTime);
TFileTime UnixTimeToFileTime(std::uint32_t UnixTime);
std::int64_t FileTimeToUnixTime(TFileTime FileTime);
std::int64_t DosTimeToUnixTime(std::uint32_t DosTime);
// A DOS date and time (local time) as UTC, converted as SetFileDosTimeFd
// converts it; false when it is no valid date.
bool DosTimeToUtc(std::uint32_t DosTime, TFileTime& Utc);
TFileTime ZeroFileTime();
TFileTimestamps GetFindDataTimestamps(const TSearchRec& FindData);
// A UTC file time as a local date-time; 1980-01-01 00:00 when it does not
// convert.
TDateTime FileTimeToLocalDateTimeDef(TFileTime FileTime);
// A UTC file time in local time, packed as DOS date (high word) and time
// (low word, two-second steps, rounded down); -1 when it does not convert or
// lies outside the DOS years 1980 to 2107.
std::int32_t FileTimeToLocalDosDateTime(TFileTime FileTime);
// Valid time stamps from local date-times: Creation gives the creation time,
// Modification the last-access and last-write times.
TFileTimestamps MakeFileTimestamps(TDateTime Creation, TDateTime Modification);
// The current moment as a UTC file time.
TFileTime CurrentFileTime();

// Queries.
int GetFileAttributesData(const QString& Path, TWin32FileAttributeData& Data, bool FollowLink);
TFileTime GetFileLastWriteTime(const QString& Path);
// The last-write time as a UTC date-time (links followed); 0 when it cannot
// be read.
TDateTime GetFileLastWriteDateTime(const QString& Path);
std::int64_t GetFileSizeByName(const QString& Path);
TDateTime GetFileAge(const QString& Path, bool FollowLink);
bool GetDirLocalTime(const QString& Path, TDateTime& DateTime, bool FollowLink);
TDateTime GetDirDateTime(const QString& Path, bool FollowLink);
bool IsReparsePoint(const QString& Path);
bool DirectoryIsEmpty(const QString& Folder);
// True when Folder holds an entry whose extension is Ext (case ignored).
bool FileTypeExists(const QString& Folder, const QString& Ext);
// The full path of a link's final target; false when Path is no link or
// the target does not exist.
bool GetLinkTarget(const QString& Path, QString& Target);

// Times and attributes (0 or the errno value). The creation time cannot be
// set on Linux: SetAll sets the last-access and last-write times. A write
// time the file system did not keep (FUSE drivers that ignore it, a moment
// FAT cannot hold) gives EOPNOTSUPP: it is read back wherever the file
// system may drop it (FileTimes::TKeeping, looked up for the file unless
// given).
int SetFileTimestamps(
    const QString& Path, const TFileTimestamps& TS, bool CheckTime, bool SetAll, bool FollowLink);
// The same on an open file or folder (descriptor Fd).
int SetFileTimestampsFd(int Fd, const TFileTimestamps& TS, bool CheckTime, bool SetAll);
int SetFileTimestampsFd(
    int Fd, const TFileTimestamps& TS, bool CheckTime, bool SetAll, FileTimes::TKeeping Keeping);
int SetFileLastWriteTime(const QString& Path, TDateTime DateTime);
int SetFileLastWriteTimeChecked(const QString& Path, TFileTime FileTime, bool CheckFuture);
int SetFileLocalTime(const QString& Path, TFileTime LocalFileTime, bool FollowLink);
int SetFileDosTime(const QString& Path, std::uint32_t DosTime, bool FollowLink);
int SetFileDosTimeFd(
    int Fd, std::uint32_t DosTime, std::optional<FileTimes::TKeeping> Keeping = std::nullopt);
// The same with the time converted already (DosTimeToUtc).
int SetFileUtcTimeFd(int Fd, TFileTime Utc, std::optional<FileTimes::TKeeping> Keeping = std::nullopt);
// How the file system of Folder keeps times, looked at once per folder.
FileTimes::TKeeping TimeKeepingOf(const SafeTree::TFolderRef& Folder);
// The write time Utc on the symbolic link Name of the folder Dir, never on
// what it leads to: set once, without following the link. Where the medium
// would date the link's target instead (found out once per file system) or
// cannot date links, the link keeps the time it has and the result is 0.
// The time setters above that are told not to follow a link date a link
// they are given this way too.
int SetLinkUtcTimeAt(int Dir, const QByteArray& Name, TFileTime Utc);
// The same with a time to the nanosecond (below the 100 ns of a TFileTime).
int SetLinkExactTimeAt(int Dir, const QByteArray& Name, const timespec& Time);
// Tests: dating a link dates what it leads to instead, as on a network
// share through SFTP, until switched off.
void SimulateLinkTimesThrough(bool On);
// The write time (Unix seconds) a file in the folder Dir comes to have when
// it is given Time: Time itself, or the nearest moment the file system
// holds where Time lies beyond its range (what the time setters above then
// leave on a file, with ERANGE, or EOPNOTSUPP on FAT).
std::int64_t KeptWriteTime(int Dir, std::int64_t Time);
// How many times were read back so far in this process (tests).
std::uint64_t TimeReadBackCount();
// The last-write time Write, to the nanosecond, on the open file Fd.
int SetFileWriteTimeExactFd(int Fd, const timespec& Write);
// A time of the file system's kind as the system's (UTC).
timespec FileTimeToTimespec(TFileTime Utc);
// 0 = both done; > 0 the time failed (attributes untouched); < 0 the
// attributes failed (negated errno value).
int SetFileTimeAndAttr(const QString& Path, const TSearchRec& SearchRec);
int SetFileTimeAndAttrFd(int Fd, const TSearchRec& SearchRec);
int ChangeFileAttr(const QString& Path, std::uint32_t Attr, bool Clear, bool FollowLink);

// Copying and deleting.
int CopyFileData(const QString& Source, const QString& Dest, int BlockSize);
// Copies data, last-write time and attributes (Attr < 0: the source's) through
// a temporary file renamed over Dest. Raises ECopyError; a failure leaves an
// existing Dest as it was.
void CopyFileWithAttr(const QString& Source, const QString& Dest, int Attr, int BlockSize);
// The access list: mode bits and POSIX ACLs.
int CopyFileAcl(const QString& Source, const QString& Dest);
// The alternate data streams: every user.* extended attribute except the
// one that holds the attributes.
int CopyAlternateStreams(const QString& Source, const QString& Dest);

// The data streams of a file: first the unnamed main stream ("::$DATA"),
// then one ":name:$DATA" per user.* extended attribute.
struct TWin32FindStream {
    QStringList FindHandle; // the stream names still to report
    QString Path;
    std::int64_t Size = 0;
    QString Name;
    int FindNext();
};
// The end of the stream list, and a file system without streams.
constexpr int seEndOfList = ENODATA;
constexpr int seNotSupported = ENOTSUP;
int FindFirstStream(const QString& Path, TWin32FindStream& Data);

// Deletes the tree below Folder (and Folder itself with DeleteRoot);
// symbolic links are removed, never followed. True when nothing failed.
bool DeleteDirectory(const QString& Folder, bool DeleteRoot);
