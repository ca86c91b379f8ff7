#pragma once
// The device program's copy worker: one file, read from the stream of a
// portable device (or from a local file), written to a file on disk
//  - as a plain copy,
//  - as one gzip member of the suite's format: the header carries a size
//    subfield (compressed and original size as 64-bit numbers), filled in
//    after the data,
//  - or as a zip archive that holds just this file, deflated or stored,
//    marked as a single zipped file (flag bit 7), in zip64 form when the
//    file is expected to come near 4 GiB,
// and then gives it the source's times and attributes. Spans of the data
// that deflate would hardly shrink (photos, videos) are written as stored
// blocks of the same deflate stream. The restore program and the common
// tools (gzip, unzip, 7z, Python's zipfile) read what it writes.
//
// The file has no name while it is written (where the file system cannot
// give such a file, a hidden temporary name beside the target) and takes the
// target's place only when it is complete (the headers are filled in
// before); a failure, a cancel or a full disk leave the old target and no
// temporary file, and so does a killed process where the file system gives
// files without a name. Without coOverwrite an existing target is never
// replaced. Names stored in headers are the device's name made fit for one
// file name (SafeDeviceFileName).
//
// The worker never encrypts. The owner creates it, starts it (Start), waits
// until Done and reads ErrorCode (0, or the action flag 0x1000 plain,
// 0x2000 gzip, 0x4000 zip with the engine's kind and message) and
// SysErrorMsg.
#include "CopyThreads.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>

enum TCopyOption {
    coCompress,
    coZipCompress,
    coVerify,
    coOverwrite,
    coStorage,
    coAltStreams,
    coPermissions,
    coAttributes,
    coTimeStamp,
    coCreationTime,
    coCheckTime,
    coNoCache,
    coResetArchive
};

class TCopyOptions {
public:
    constexpr TCopyOptions() = default;
    constexpr TCopyOptions(std::initializer_list<TCopyOption> Options)
    {
        for (const TCopyOption o : Options)
            FBits |= bit(o);
    }
    constexpr bool Contains(TCopyOption O) const { return FBits & bit(O); }
    constexpr TCopyOptions& operator+=(TCopyOption O)
    {
        FBits |= bit(O);
        return *this;
    }
    constexpr TCopyOptions& operator-=(TCopyOption O)
    {
        FBits &= ~bit(O);
        return *this;
    }
    constexpr TCopyOptions operator+(TCopyOption O) const { return TCopyOptions(*this) += O; }
    constexpr TCopyOptions operator-(TCopyOption O) const { return TCopyOptions(*this) -= O; }
    constexpr bool operator==(const TCopyOptions&) const = default;

private:
    static constexpr std::uint32_t bit(TCopyOption O) { return 1u << static_cast<unsigned>(O); }
    std::uint32_t FBits = 0;
};

// --- what the writers put into the headers ----------------------------------

// Above this expected size the zip archive is written in zip64 form (16 MiB
// below 4 GiB, so even data that deflate makes larger fit the plain form).
constexpr std::int64_t Zip64Threshold = 0xFF000000;

// A name as stored in a header: its bytes and whether they are UTF-8.
struct TStoredName {
    QByteArray Bytes;
    bool Utf8 = false;
};

// Every character below U+0100.
bool HasOnly8BitChars(const QString& S);
// Every character below U+0100, and each from U+0080 up one that code page
// 437 holds (the suite's table).
bool CanStoreAsOem(const QString& S);
// ANSI bytes (code page 1252) as code page 437 bytes by the suite's table;
// bytes without an OEM form become 0x20.
QByteArray AnsiToOemName(const QByteArray& Ansi);
// The name of a gzip header: in the ANSI code page when every character is
// below U+0100 and the code page holds them all, else UTF-8. Empty stays
// empty.
TStoredName GzStoredName(const QString& Name);
// The name of a zip entry: code page 437 when CanStoreAsOem (and the ANSI
// code page holds every character), else UTF-8.
TStoredName ZipStoredName(const QString& Name);

// The gzip header up to the end of the name: FLG 0x04 (+ 0x08 with a name),
// MTime, OS 0 (ANSI name) or 11 (UTF-8), the size subfield with both sizes
// 0 (filled in at offsets 16 and 24 after the data).
QByteArray GzHeader(const TStoredName& Name, std::uint32_t MTime);
constexpr int GzSizeFieldOffset = 16;

// The one entry of a single-entry zip archive.
struct TZipEntry {
    TStoredName Name;
    bool Zip64 = false;
    std::uint16_t Method = 0; // 0 stored, 8 deflated
    std::uint32_t DosTime = 0xFFFFFFFF;
    std::uint32_t Crc = 0;
    std::int64_t CSize = 0;
    std::int64_t USize = 0;
    std::uint32_t ExtAttr = 0; // the low 16 bits are kept
    // 45 in zip64 form, else 20.
    std::uint16_t Version() const { return Zip64 ? 45 : 20; }
    // 0x0080 always, 0x0800 for a UTF-8 name, 0x0002 when deflated.
    std::uint16_t Flags() const;
};
// The local header with its name and, in zip64 form, the 20-byte zip64
// extra field (the sizes there, 0xFFFFFFFF in the header's own fields).
QByteArray ZipLocalHeader(const TZipEntry& E);
// The central directory header for a local header at offset 0; in zip64
// form a size of 2^32 or more is 0xFFFFFFFF and follows in the zip64 extra
// field (uncompressed first), which is 4 bytes long when none does.
QByteArray ZipCentralHeader(const TZipEntry& E);
// The end records behind a central directory of DirSize bytes at DirOffset:
// the end record alone while it ends below 4 GiB, else the zip64 end
// record, its locator and an end record that points to them.
QByteArray ZipEndRecords(std::int64_t DirOffset, std::int64_t DirSize);

// --- the workers -----------------------------------------------------------

// Writes its source as one gzip member.
class TGZipThread : public TCopyThread {
public:
    TGZipThread(const TFileData& ASource, const QString& ADestName, TThreadPriority APriority);
    ~TGZipThread() override;

    // zcDefault (zlib's default level) unless changed before Start.
    TZCompressionLevel CompressionLevel() const { return FCompLevel; }
    void SetCompressionLevel(TZCompressionLevel Value) { FCompLevel = Value; }
    // The name stored in the header: the record's FileName unless changed.
    const QString& Filename() const { return FName; }
    void SetFilename(const QString& Value) { FName = Value; }

protected:
    void Execute() override;
    int GZipFile();
    // The header up to the end of the name; HeaderEnd receives its length.
    int WriteGzHeader(std::int64_t& HeaderEnd);
    // CRC and ISIZE at the end, then both sizes into the subfield.
    int WriteGzTrailer();
    // The whole archive around the data of the destination opened before.
    int ZipFile(bool ACompress);
    // The data of the zip entry (or of the gzip member): deflated, or the
    // bytes as read; DataStart is where they begin. CTotal receives their
    // length; 0x104 when the source held fewer than SrcSize bytes. The
    // whole source is taken: devices give wrong sizes.
    int WriteZipData(bool ACompress, std::int64_t DataStart);
    // The source as it is, to its end, into the destination; FCrc follows
    // the data with WithCrc.
    int CopyStream(bool WithCrc);
    // Moves both descriptors (source and copy at the same offset) past a
    // hole of the source that starts at its offset: 1 for a hole skipped,
    // -1 when the hole ends the source (the copy then has its size), 0 for
    // data or a file system that cannot tell. DataLength is cut to the data
    // before the next hole.
    int SkipSourceHole(int In, int Out, std::int64_t& DataLength);
    int CheckSourceSize();

    QString FName;
};

// The device run's worker: the options choose a zip archive
// (coZipCompress, deflated with coCompress, else stored), a gzip member
// (coCompress alone) or a plain copy; coOverwrite, coTimeStamp,
// coCreationTime, coCheckTime and coNoCache are read, the others have no
// meaning for it.
class TWinCopyThread : public TGZipThread {
public:
    TWinCopyThread(
        const TFileData& ASource, const QString& ADestName, TCopyOptions AOptions, TThreadPriority APriority);
    ~TWinCopyThread() override;
    // The permission bits of the device's file: the copy gets them less the
    // umask and the set-id and sticky bits (else 0666 less the umask).
    void SetSourceMode(unsigned Mode);

protected:
    void Execute() override;

    bool FZipCompress = false;
};
