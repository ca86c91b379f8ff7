#pragma once
// Zip archives as the engine reads them: local headers, central directory,
// end record and the zip64 records, AES-encrypted entries (method 99 with
// the extra field 0x9901), split archives (name.z01, name.z02, ... with
// name.zip last), UTF-8 names (flag bit 11) and code page 437 names. The
// suite's own marks: flag bit 7 on the only entry means a single zipped file;
// flag bit 8 with the extra field 0x9909 means the entry's real name is
// stored encrypted.
//
// Entry names use '/' as separator ('\' of names written on Windows is one
// too). A drive or network share in front of a name written on Windows is
// dropped ("C:\data\a.txt" is "data/a.txt", "\\srv\share\a.txt" is
// "a.txt"). Names that would still leave the destination folder (an absolute
// path, a ".." component) and entries in an encryption the engine cannot
// read are listed but marked (TPkHeader::ErrCode), and extracting them fails
// with that code.
#include "AesLib.h"
#include "CBFunctions.h"
#include "CopyThreads.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "ListUtils.h"
#include "Streams.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <limits>
#include <memory>
#include <sys/types.h>

// The little-endian fields of the zip records.
inline std::uint16_t Le16(const std::uint8_t* P)
{
    return qFromLittleEndian<std::uint16_t>(P);
}
inline std::uint32_t Le32(const std::uint8_t* P)
{
    return qFromLittleEndian<std::uint32_t>(P);
}
inline std::uint64_t Le64(const std::uint8_t* P)
{
    return qFromLittleEndian<std::uint64_t>(P);
}

constexpr std::uint32_t ZipLocalSignature = 0x04034B50;
constexpr std::uint32_t ZipCentralSignature = 0x02014B50;
constexpr std::uint32_t ZipEndSignature = 0x06054B50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t Zip64EndSignature = 0x06064B50;
constexpr std::uint32_t ZipSpanSignature = 0x08074B50;

// One local header as read.
struct TZipFileInfo {
    QString Filename;
    std::uint16_t Flag = 0;
    std::uint16_t Method = 0;
    std::uint32_t TimeStamp = 0; // DOS date (high word) and time (low word), local time
    std::uint32_t Crc = 0;
    std::int64_t CSize = 0;
    std::int64_t USize = 0;
    int KeyMode = 0; // the Mode byte of the 0x9901 field, 0 without one
    std::uint16_t EncMethod = 0; // the Method of the 0x9901 field, 0 without one
    int HeaderSize = 0; // the local header's bytes, name and extra fields included
    bool NameDiffers = false; // the name is not the one expected (ReadZipLocalHeader)
};

// The AES extra field.
struct TPKExtraEncField {
    std::uint16_t Tag = 0x9901;
    std::uint16_t ESize = 7;
    std::uint16_t Version = 2;
    std::uint16_t Vendor = 'A' | 'E' << 8;
    std::uint8_t Mode = 0;
    std::uint16_t Method = 8;
};

// One central directory entry.
class TPkHeader {
public:
    TPkHeader(const QByteArray& Fn, const QByteArray& Eb, std::uint32_t Ec, std::uint32_t Al,
        std::uint32_t Ts, std::uint32_t Chk, std::uint16_t AA, std::uint16_t AV, std::uint16_t AF,
        std::uint16_t AM, std::uint16_t EV, std::uint16_t ED, std::uint16_t EM, std::uint16_t SM,
        std::int64_t Ofs, std::int64_t CSz, std::int64_t USz);
    // A copy of APkHeader (without EBuffer and IsAE2) at another offset.
    TPkHeader(const TPkHeader& APkHeader, std::int64_t Ofs);

    QByteArray FName; // the name bytes as stored (or the decrypted real name)
    QByteArray EBuffer;
    // With ekError: errUnsafeName for a name that leaves the destination,
    // errCryptMethod for an encryption other than AES, errNameClash for a
    // file whose path an earlier entry uses as a folder (or the other way
    // round); 0 for an entry that can be extracted.
    std::uint32_t ErrCode = 0;
    std::uint32_t TimeStamp = 0;
    std::uint32_t CRC = 0;
    std::uint16_t PkVersion = 0;
    std::uint16_t GpFlag = 0;
    std::uint16_t Attr = 0;
    std::uint16_t CompMethod = 0;
    std::uint16_t Tag = 0;
    std::uint32_t DirLength = 0;
    std::uint16_t Segment = 0;
    std::uint16_t EncMode = 0;
    std::uint16_t EncVers = 0;
    std::uint16_t EncMeth = 0;
    std::int64_t Offset = 0;
    std::int64_t CSize = 0;
    std::int64_t USize = 0;
    // A folder entry: its name ends with a separator or it has the folder
    // attribute. An empty file is no folder.
    bool IsDir = false;
    bool IsAE2 = false;
    bool Zip64 = false;
    // The host system of the "version made by" field (3: Unix, 19: macOS)
    // and the whole external attributes; Attr is their low word.
    std::uint8_t Host = 0;
    std::uint32_t ExtAttr = 0;
    // The modification time of the extended timestamp (0x5455) or the NTFS
    // field (0x000a) as UTC, where the entry has one (HasExactTime).
    TFileTime ExactTime = 0;
    bool HasExactTime = false;
    // Where the next entry on this disk (or the central directory) starts:
    // the entry's local header and data must end before it.
    std::int64_t Limit = std::numeric_limits<std::int64_t>::max();

    // True when the archive was made on Unix and the high word of the
    // external attributes holds a mode: Mode is then that mode (file type
    // and permission bits; a mode without file type is taken as a file, or
    // a folder for a folder entry).
    bool UnixMode(mode_t& Mode) const;
    // A symbolic link entry (Unix mode of type link): its data are the
    // link's target.
    bool IsSymlink() const;
};

class EZipError : public Exception {
public:
    // ZipError := ErrCode or 0x4000 (eaZip).
    EZipError(const QString& ErrString, int ErrCode, const QString& ASysErrMsg = QString());
    int ZipError;
    int SysError = 0;
    QString SysErrorMsg;
};

// The stream of an open archive; a failed write raises EWriteFileStreamError.
class TZipStream : public TExtFileStream {
public:
    TZipStream(const QString& FileName, std::uint16_t Mode);
    // The archive Name of a backup folder, to be read (TExtFileStream).
    TZipStream(const SafeTree::TFolder& Folder, const QString& Name, const SafeTree::TFolderId* Seen);
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    using TExtFileStream::Write;
};

// A disk of a split archive: the archive's own stream (not owned) or one
// opened for it (owned).
struct TSegmentStream {
    TStream* Stream = nullptr;
    std::unique_ptr<TStream> Owned;
    void Share(TStream* S)
    {
        Owned.reset();
        Stream = S;
    }
    void Own(std::unique_ptr<TStream> S)
    {
        Owned = std::move(S);
        Stream = Owned.get();
    }
    void Reset() { Share(nullptr); }
};

// The entries of an archive: names with their headers, in directory order.
using TZipDirectory = TStringObjectList<std::unique_ptr<TPkHeader>>;

// An open archive; TZipRead reads it.
class TZip {
public:
    // AMode is the open mode of the archive file (0: read-only). ABufSize
    // <= 0 gives 0x80000. Raises EExtFileStreamError when the file cannot be
    // opened.
    TZip(const QString& ZipName, const QByteArray& Password, int AKeyMode, int ABufSize, int AMode);
    // The archive Name of a backup folder, read-only: it is opened as every
    // file of a backup is (SafeTree::OpenFileIn: never through a link, with
    // Seen only the file seen), and so are the other disks of a split
    // archive, in the same folder.
    TZip(SafeTree::TFolderRef Folder, const QString& Name, const SafeTree::TFolderId* Seen,
        const QByteArray& Password, int AKeyMode, int ABufSize);
    virtual ~TZip();
    TZip(const TZip&) = delete;
    TZip& operator=(const TZip&) = delete;

    // A new password (empty: none) for the entries and names to come.
    void InitEncryption(const QByteArray& Password, int AKeyMode);
    void SetOnProgress(const TFileProgressEvent& Value);
    const TFileProgressEvent& OnProgress() const { return FOnProgress; }
    TTimeOutEvent OnTimeout;
    // A temporary archive: its extractions report progress without the
    // speed-limit flag.
    bool IsTemp() const { return FIsTemp; }
    void SetIsTemp(bool Value) { FIsTemp = Value; }
    bool ErrorFlag() const { return FErrorFlag; }
    TThreadPriority ThreadPriority = tpNormal;
    int NumberOfSegments() const { return FNumSeg; }
    bool IsEmpty() const { return FileList.empty(); }
    std::int64_t FilePosition() { return FStream->Position(); }
    void SetFilePosition(std::int64_t Value) { FStream->SetPosition(Value); }
    const QString& ZipName() const { return ZName; }
    TEncryption* Encryption() const { return FEncryption.get(); }

    // Copies SLength bytes from this archive's position to AZip's position.
    void CopyToZip(TZip& AZip, std::int64_t SLength);
    // An existing folder, else the private temporary folder.
    void SetTempDir(const QString& Dir);
    const QString& TempDir() const { return fZipTmpDir; }
    // Copies Length bytes in a TCopyStreamThread and waits for it: 0,
    // errRead, errWrite or errDiskFull.
    int CopyStream(TStream& Source, TStream& Dest, std::int64_t Length, bool SpeedLimit, QString& SysErrMsg);
    // The disk after Seg (its stream at position 0): 0, errNextSegment or
    // errNotRegular (a disk that is no regular file).
    int NextSegment(std::uint16_t& Seg, TSegmentStream& Stream);
    // Disk Seg; the archive's own stream for the last disk. 0,
    // errNextSegment or errNotRegular.
    int OpenSegment(std::uint16_t Seg, TSegmentStream& Stream);
    // The archive file's descriptor (its identity: fstat).
    int Handle() const { return FStream ? FStream->Handle() : -1; }
    // The real name of a name-encrypted entry; false when decryption fails.
    bool DecryptName(const QByteArray& Buffer, QByteArray& Name);

protected:
    // Disk Seg's own file (not the archive's), opened beside the archive.
    std::unique_ptr<TStream> openSegment(std::uint16_t Seg) const;

    int FBufferSize;
    bool FIsTemp = false;
    bool FEncrypt = false;
    bool FEncNames = false;
    bool FErrorFlag = false;
    std::unique_ptr<TEncryption> FEncryption;
    TPKExtraEncField PkExtraCrypt;
    TFileProgressEvent FOnProgress;
    std::unique_ptr<TZipStream> FStream;
    QString fZipTmpDir;
    QString FBaseDir;
    QString ZName;
    // The folder of a backup's archive: its disks are opened there.
    SafeTree::TFolderRef FFolder;
    int FNumSeg = 1;
    int FCurSeg = 0;
    TZipDirectory FileList;
};

// Reads the local header at the stream's position; the stream then stands on
// the first data byte. False for another signature or a short header.
// Without WithName the stored name is passed over (Info.Filename empty): a
// reader that knows the entry from the central directory has its name.
// With Expected, Info.NameDiffers tells whether the stored name's bytes are
// other ones.
bool ReadZipLocalHeader(
    TStream& Stream, TZipFileInfo& Info, bool WithName = true, const QByteArray* Expected = nullptr);
// CRC and sizes of the entry whose local header lies at LocalOffset, from the
// central directory (for entries with flag bit 3); the position is kept.
bool ZipCentralInfo(TStream& Stream, std::int64_t LocalOffset, TZipFileInfo& Info);
// The end record's values, taken from the zip64 end record where the end
// record is saturated.
struct TZipEndInfo {
    std::int64_t EndPos = -1; // where the end record starts
    std::uint32_t Disk = 0; // number of the last disk
    std::uint32_t DirDisk = 0; // disk where the central directory starts
    std::int64_t Entries = 0;
    std::int64_t DirSize = 0;
    std::int64_t DirOffset = 0;
    bool Zip64 = false;
    std::uint32_t LocatorDisks = 0; // total disks from the zip64 locator
    // Bytes in front of the archive that its offsets do not count (a
    // self-extractor whose offsets were not adjusted): DirOffset is already
    // moved by them, the offsets of the entries are to be.
    std::int64_t Prefix = 0;
};
// False when the end record, or a zip64 record it calls for, is missing.
// Raises the stream's exceptions.
bool ReadZipEndInfo(TStream& Stream, TZipEndInfo& Info);
// The position of the end record (an archive comment may follow it, and
// other bytes after that); -1 when there is none in the last 64 KiB.
std::int64_t FindZipEndRecord(TStream& Stream);
// The number of entries (from the zip64 end record when the end record is
// saturated); -1 when a record is missing. The stream is at 0 afterwards.
std::int64_t ZipEntryCount(TStream& Stream);
// The number of the last disk; 0 for an archive in one file or without end
// record, or one that is a link (never followed: SafeTree::OpenFileIn).
int ZipLastDisk(const QString& FileName);
// Disk n of a split archive: the extension becomes "z" and n + 1 with at
// least two digits (arc.z01 for disk 0).
QString ZipSegmentName(const QString& ZipName, int n);
// 0: exactly one entry, with flag bit 7 (a single zipped file); 1: another
// readable zip; 2: missing, not a zip, or its first local header unreadable.
// Info.Filename is the entry's name reduced to a safe file name.
int GetZipFileInfo(const QString& FileName, TGzFileInfo& Info);
// The same for the file Name of a backup folder, opened as every file of a
// backup is (SafeTree::OpenFileIn): never through a link, and with Seen
// only the file seen. Raises EExtFileStreamError when it cannot be opened.
int GetZipFileInfo(const SafeTree::TFolder& Folder, const QString& Name, TGzFileInfo& Info,
    const SafeTree::TFolderId* Seen = nullptr);
// Flag bit 8 of the first local header, and its key strength; false for an
// archive that is a link (never followed).
bool ZipHasEncryptedNames(const QString& FileName, int& KeyMode);
// Code page 437 bytes to the ANSI bytes of the suite's table.
QByteArray OemToAnsiName(const QByteArray& Name);
bool IsZipFile(const QString& FileName);

// The text of a stored name: UTF-8 with flag bit 11; the bytes as a file
// name (DecodeFileName: valid UTF-8 as such, other bytes kept) when
// UnixHost is set, the archive was made on a Unix system; else code page
// 437 read through OemToAnsiName and the ANSI code page. Every '\' becomes
// '/'.
QString ZipNameToText(const QByteArray& Name, std::uint16_t Flag, bool UnixHost = false);
// Makes an entry name safe to place below a destination folder: a leading
// drive ("C:") or network share ("//srv/share") is dropped and the rest
// taken relative to it, "." and empty components are dropped, control
// characters become '_', a trailing '/' stays. 0, or errUnsafeName for an
// absolute name, a ".." component or a file name that is nothing but a
// drive or share (Name is then left cleaned but must not be used).
int CheckZipEntryName(QString& Name);
