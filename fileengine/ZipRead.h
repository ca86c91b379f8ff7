#pragma once
// Reading zip archives: the central directory as a list of TPkHeader
// entries, and extraction or comparison of single entries in worker threads
// while the calling thread keeps its event loop running (see WaitForWorker).
// Entries of split archives that continue over several disks are first
// assembled in memory (up to 50 MiB) or in "zip.tmp". Failures are raised as
// EZipError, whose ZipError is an engine error code with the action 0x4000.
#include "RestoreThreads.h"
#include "ZipUtils.h"

#include <functional>
#include <optional>
#include <sys/stat.h>

// The callback of ReadDirectory: index and name of each entry as it is read.
using TDirStat = std::function<void(int n, const QString& s)>;

// Extracts one entry (from its data on, or from its local header with
// RdLocalHeader) into a file or a stream.
class TZipReadThread : public TUnZipThread {
public:
    // Into the file AFileName (written safely, committed when complete).
    TZipReadThread(TStream& ZStream, const QString& AFileName, TEncryption* AEncryption,
        const TZipFileInfo& AZipInfo, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
        const TFileProgressEvent& AOnProgress);
    // Into ADest, which stays the caller's.
    TZipReadThread(TStream& ZStream, TStream& ADest, TEncryption* AEncryption, const TZipFileInfo& AZipInfo,
        bool ASpeedLimit, int ABufSize, TThreadPriority APriority, const TFileProgressEvent& AOnProgress);
    // Into ADest, reading the local header at ZStream's position first; no
    // encryption object, so encrypted entries end with 0x10B.
    TZipReadThread(TStream& ZStream, TStream& ADest, bool ASpeedLimit, int ABufSize,
        TThreadPriority APriority, const TFileProgressEvent& AOnProgress);
    ~TZipReadThread() override;

protected:
    void Execute() override;
    int ExtractToDest();
    int ExtractEntry(const TZipFileInfo& Info, TStream* Dest);
    // The local header at the source's position into FZipInfo (0x104 when
    // it cannot be read).
    int ReadHeader();

    TZipFileInfo FZipInfo;
    bool RdLocalHeader = false;
    bool FSpeedLimit;
};

// Compares one entry with a reference stream (ADest of the constructor).
class TZipCompareThread : public TZipReadThread {
public:
    using TZipReadThread::TZipReadThread;
    ~TZipCompareThread() override;

protected:
    void Execute() override;
    int CompareToDest();
};

class TZipRead : public TZip {
public:
    // Raises EZipError 0x4102 when the archive cannot be opened.
    TZipRead(const QString& ZipName, const QByteArray& Password, int AKeyMode, int ABufSize);
    // The archive Name of a backup folder, opened as every file of a backup
    // is (SafeTree::OpenFileIn): never through a link, with Seen only the
    // file seen; its other disks likewise beside it. The same EZipError.
    TZipRead(SafeTree::TFolderRef Folder, const QString& Name, const SafeTree::TFolderId* Seen,
        const QByteArray& Password, int AKeyMode, int ABufSize);
    // The archive ZipName of a backup, in its folder as named: the archive
    // itself as above.
    TZipRead(const QString& ZipName, const SafeTree::TFolderId* Seen, const QByteArray& Password,
        int AKeyMode, int ABufSize);
    ~TZipRead() override;

    void ClearFileList();
    // Fills Directory from the central directory. Raises EZipError: 0x4120
    // (no end record, a wrong signature), 0x4104 (read error), 0x4124 (a
    // disk is missing), 0x410B (the names are encrypted and the password is
    // wrong). Entries read before an error stay in the list. Entries that
    // cannot be extracted are listed with their TPkHeader::ErrCode: a name
    // that leaves the destination (listed as stored), an encryption other
    // than AES, a method that is not read (errFormat), data that overlap
    // another entry or the directory (errOverlap: many names for the same
    // data, the trick of archives that unpack to far more than they hold,
    // or a size beyond what follows), a file whose path is another entry's
    // folder or the other way round (the later of the two).
    void ReadDirectory(const TDirStat& Callback = {});
    // A directory read, taken from its reader with what identifies the
    // archive file it was read from.
    struct TKeptDirectory {
        TZipDirectory List;
        std::int64_t DirOffset = 0;
        int NumSeg = 0;
        int CurSeg = 0;
        bool SameNames = true;
        // The archive file as Identify saw it, before its directory was read:
        // a change while it is read, or after, shows as another file.
        struct stat File { };
        bool Identified = false;
        // Takes the identity of Zip's open archive file now; false when the
        // file cannot be looked at.
        bool Identify(const TZipRead& Zip);
    };
    // Gives the directory read away into Identified (the reader is left
    // without one), so that a later reader of the same archive need not read
    // it again: a directory of many entries costs as much as a good part of
    // their restore. Identified must have been taken by Identify before the
    // directory was read. Null for a split archive or an archive not
    // identified.
    std::unique_ptr<TKeptDirectory> KeepDirectory(std::unique_ptr<TKeptDirectory> Identified);
    // Takes Kept as this reader's directory, as ReadDirectory would read it,
    // when it was read from this reader's archive and the file is unchanged
    // since (device, inode, size and times, on a file system that keeps its
    // change time below the second); false otherwise (the directory is then
    // to be read). Kept is used up either way.
    bool AdoptDirectory(std::unique_ptr<TKeptDirectory> Kept);
    QString Filename(int Index) const;
    bool IsEncrypted(int Index) const;
    // Extracts one entry into DestFilename (created or replaced only when
    // the entry was extracted and checked), then sets its time and
    // attributes (a Unix mode less the umask where the archive has one). A
    // symbolic link entry is made as a link with the target it stores
    // (ExtractToFile of any kind). Raises EZipError (0x41xx, or the warnings 0x420F and
    // 0x4206 when the file is complete).
    void ExtractToFile(const TPkHeader& pkHeader, const QString& DestFilename, bool ResetArchiveBit);
    void ExtractToFile(int Index, const QString& DestFilename, bool ResetArchiveBit);
    // The same into the file Name of Folder (reached below a destination
    // with SafeTree): the file is made, given its time and attributes and
    // renamed relative to the folder's descriptor.
    void ExtractToFile(const TPkHeader& pkHeader, const SafeTree::TFolder& Folder, const QString& Name,
        bool ResetArchiveBit);
    // The same, keeping Folder for the file's life instead of a descriptor
    // of its own (a folder that takes many entries costs no descriptor per
    // entry). Without Overwrite an existing target is never replaced: the
    // entry ends with errCreate. Seen is what the caller found at Name
    // (looked at without following a link), which Overwrite lets it
    // replace: it is replaced at once, and only while it is still that
    // (SafeFile::TSafeFile::ReplaceOnly, MakeLinkAt). Overwrite without Seen
    // replaces whatever is there.
    void ExtractToFile(const TPkHeader& pkHeader, SafeTree::TFolderRef Folder, const QString& Name,
        bool ResetArchiveBit, bool Overwrite = true, const struct stat* Seen = nullptr);
    // The next file extracted goes, once complete, to Batch, which names it
    // later and tells Done (SafeFile::TCommitBatch).
    void SetCommitBatch(SafeFile::TCommitBatch* Batch, SafeFile::TCommitBatch::TDone Done)
    {
        FCommitBatch = Batch;
        FCommitDone = std::move(Done);
    }
    // The last file extracted went to the batch.
    bool Batched() const { return FBatched; }
    // The next file extracted takes this owner and group before its
    // permissions (a run as root: those of the folder it lands in, as the
    // archive stores none; see KeptMode).
    void SetOwner(uid_t Uid, gid_t Gid)
    {
        FOwner = { Uid, Gid };
        FHasOwner = true;
    }
    // Extracts the entry of that name (letter case ignored) into sDest,
    // which is at position 0 afterwards; false when no entry has the name.
    bool ExtractToStream(const QString& Filename, TStream& sDest);
    // Compares one entry with a file; raises EZipError (0x4115, 0x411E,
    // 0x410E, ...) when they differ or cannot be compared.
    void CompareToFile(const TPkHeader& pkHeader, const QString& RefFilename);
    void CompareToFile(int Index, const QString& DestFilename);
    // Cancels the running extraction or comparison (0x4180).
    void Cancel();
    // Extractions and comparisons run on Runner's thread (which must outlive
    // this object), extractions of entries that hold and unpack to at most
    // WorkerInlineLimit bytes on the calling thread; without a runner each
    // has a thread of its own.
    void SetRunner(TWorkerRunner* Runner) { FRunner = Runner; }

    // The time of an entry (its DOS time, local time) as UTC, as the files
    // extracted get it; false when it is no valid date. Entries of one
    // archive mostly share their times: a time converted is reused for the
    // next entry of the same time, as each conversion looks at the system's
    // time zone anew.
    bool EntryTime(std::uint32_t DosTime, TFileTime& Utc);
    // The modification time of an entry as UTC: that of its extended
    // timestamp or NTFS field where it has one (exact, in UTC), else its
    // DOS time as above; false when there is no valid time.
    bool EntryTime(const TPkHeader& Header, TFileTime& Utc);

    const TZipDirectory& Directory() const { return FileList; }
    // False when the directory read holds no two file entries of one name
    // that may be restored (ReadDirectory finds out as it checks the names).
    bool MayHaveSameNames() const { return FSameNames; }
    std::int64_t DirectoryOffset() const { return bod; }
    TGetNumStrProc OnReadDirStatus;

private:
    // Extracts the entry into the file MakeDest makes, gives it its time and
    // attributes and commits it; Shown names it in messages.
    void ExtractToDestFile(const TPkHeader& pkHeader, const std::function<QString()>& Shown,
        bool ResetArchiveBit, const std::function<std::unique_ptr<TWriteFileStream>()>& MakeDest,
        std::optional<FileTimes::TKeeping> Keeping = std::nullopt);
    // Makes the symbolic link entry pkHeader as Name in Folder, its target
    // as stored; replaces what is there only with Overwrite, and then only
    // Seen (what is there now without it).
    void ExtractLink(const TPkHeader& pkHeader, const SafeTree::TFolder& Folder, const QString& Name,
        bool Overwrite, const struct stat* Seen);
    int ReadLocalHeader(TStream& Stream, const TPkHeader& pkHeader, TZipFileInfo& Info);
    // The local header at Stream's position: 0, errRead, errHeader (it differs from the directory's entry) or
    // errOverlap (the data pass the entry's Limit).
    int ParseLocalHeader(TStream& Stream, const TPkHeader& pkHeader, TZipFileInfo& Info);
    // The reason of what ParseLocalHeader returned.
    static QString LocalHeaderText(int Code);
    // Reads a small entry's local header and data with one call into
    // FSmall: false when the entry is not small, the read failed or the data
    // do not lie whole in it (the entry is then read from the stream).
    // DataStart: where the data begin in FSmall.
    bool ReadSmallEntry(const TPkHeader& pkHeader, TZipFileInfo& Info, std::int64_t& DataStart);
    int ExtractEntry(TStream& Source, TStream& Dest, const TZipFileInfo& Info, QString& SysErrMsg);
    int ExtractFromZip(const TPkHeader& pkHeader, TStream& Dest, QString& SysErrMsg);
    // Extracts a small entry whose data (Info.CSize bytes at Data) were read
    // whole, on the calling thread with the reader's own buffers: the
    // engine's error index, SysErrMsg its reason.
    int ExtractInMemory(
        const TZipFileInfo& Info, const std::uint8_t* Data, TStream& Dest, QString& SysErrMsg);
    int ExtractFromSegments(const TPkHeader& pkHeader, TStream& Dest, QString& SysErrMsg);
    int CompareEntry(TStream& Source, TStream& Ref, const TZipFileInfo& Info, QString& SysErrMsg);
    int CompareFromZip(const TPkHeader& pkHeader, TStream& Ref, QString& SysErrMsg);
    int CompareFromSegments(const TPkHeader& pkHeader, TStream& Ref, QString& SysErrMsg);
    // The entry's data of a split archive as one stream: a disk itself or the
    // pieces assembled; then Run on it.
    int WithEntryData(const TPkHeader& pkHeader, QString& SysErrMsg,
        const std::function<int(TStream& Source, const TZipFileInfo& Info)>& Run);
    // Size: the compressed bytes of the entry (-1 when unknown).
    int RunThread(TZipReadThread& Thread, QString& SysErrMsg, std::int64_t Size = -1);
    // Marks the entries whose data overlap another entry or the directory
    // (errOverlap), and gives each its Limit.
    void MarkOverlaps(const TZipEndInfo& End);
    QString ErrorText(const char* Pattern) const;

    TZipReadThread* ZipThread = nullptr;
    TWorkerRunner* FRunner = nullptr;
    std::int64_t bod = 0;
    QByteArray FSmall;
    QByteArray FSmallOut;
    std::unique_ptr<TRawInflater> FInflater;
    bool FSameNames = true;
    // The last entry time converted (EntryTime).
    bool FTimeKnown = false;
    std::uint32_t FLastDosTime = 0;
    bool FLastTimeValid = false;
    TFileTime FLastUtc = 0;
    SafeFile::TCommitBatch* FCommitBatch = nullptr;
    SafeFile::TCommitBatch::TDone FCommitDone;
    bool FBatched = false;
    std::pair<uid_t, gid_t> FOwner { 0, 0 };
    bool FHasOwner = false;
};
