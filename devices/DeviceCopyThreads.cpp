#include "DeviceCopyThreads.h"

#include "ExtSysUtils.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "LangUtils.h"
#include "PortableDeviceUtils.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "ZipUtils.h"

#include <QtEndian>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Code page 437 codes of the code page 1252 bytes 0x80-0xFF; an entry below
// 0x21 means the character has no OEM form.
const std::uint8_t kAnsiToOem[128] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // 80
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // 90
    0x20, 0xAD, 0x9B, 0x9C, 0x20, 0x9D, 0x20, 0x15, 0x20, 0x20, 0x20, 0xAE, 0xAA, 0x20, 0x20, 0x20, // A0
    0xF8, 0xF1, 0xFD, 0x20, 0x20, 0xE6, 0x14, 0x20, 0x20, 0x20, 0x20, 0xAF, 0xAC, 0xAB, 0x20, 0xA8, // B0
    0x20, 0x20, 0x20, 0x20, 0x8E, 0x8F, 0x92, 0x80, 0x20, 0x90, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // C0
    0x20, 0xA5, 0x20, 0x20, 0x20, 0x20, 0x99, 0x20, 0x20, 0x20, 0x20, 0x20, 0x9A, 0x20, 0x20, 0xE1, // D0
    0x85, 0x20, 0x83, 0x20, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B, // E0
    0x20, 0xA4, 0x95, 0xA2, 0x93, 0x20, 0x94, 0xF6, 0x20, 0x97, 0xA3, 0x96, 0x81, 0x20, 0x20, 0x98, // F0
};

bool hasOemForm(std::uint32_t Code)
{
    return Code < 0x80 || (Code < 0x100 && kAnsiToOem[Code - 0x80] >= 0x21);
}

void put16(QByteArray& B, std::uint32_t V)
{
    char b[2];
    qToLittleEndian(static_cast<std::uint16_t>(V), b);
    B.append(b, 2);
}

void put32(QByteArray& B, std::uint64_t V)
{
    char b[4];
    qToLittleEndian(static_cast<std::uint32_t>(V), b);
    B.append(b, 4);
}

void put64(QByteArray& B, std::int64_t V)
{
    char b[8];
    qToLittleEndian(static_cast<std::uint64_t>(V), b);
    B.append(b, 8);
}

// The name a header stores: one file name, never a path.
QString headerName(const QString& Name)
{
    return Name.isEmpty() ? Name : SafeDeviceFileName(Name);
}

// The source's last-write time as gzip's MTIME: Unix seconds, 0 (no time)
// for a time that 32 bits do not hold.
std::uint32_t gzipTime(const TFileTimestamps& Times)
{
    const std::int64_t t = FileTimeToUnixTime(Times.LastWriteTime);
    return t > 0 && t <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(t) : 0;
}

} // namespace

// --- names and records -------------------------------------------------------

bool HasOnly8BitChars(const QString& S)
{
    for (const QChar c : S)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

bool CanStoreAsOem(const QString& S)
{
    for (const QChar c : S)
        if (!hasOemForm(c.unicode()))
            return false;
    return true;
}

QByteArray AnsiToOemName(const QByteArray& Ansi)
{
    QByteArray r = Ansi;
    for (char& c : r) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x80)
            c = static_cast<char>(kAnsiToOem[b - 0x80]);
    }
    return r;
}

TStoredName GzStoredName(const QString& Name)
{
    if (HasOnly8BitChars(Name)) {
        bool lossless = true;
        const QByteArray ansi = StringToAnsi(Name, &lossless);
        // A character the code page lacks would come back as another one.
        if (lossless)
            return { ansi, false };
    }
    return { Name.toUtf8(), true };
}

TStoredName ZipStoredName(const QString& Name)
{
    if (CanStoreAsOem(Name)) {
        bool lossless = true;
        const QByteArray ansi = StringToAnsi(Name, &lossless);
        bool oem = lossless;
        for (const char c : ansi)
            oem = oem && hasOemForm(static_cast<std::uint8_t>(c));
        if (oem)
            return { AnsiToOemName(ansi), false };
    }
    return { Name.toUtf8(), true };
}

QByteArray GzHeader(const TStoredName& Name, std::uint32_t MTime)
{
    QByteArray h;
    h.append('\x1F').append('\x8B').append('\x08');
    h.append(static_cast<char>(Name.Bytes.isEmpty() ? 0x04 : 0x0C));
    put32(h, MTime);
    h.append('\0'); // XFL
    h.append(static_cast<char>(Name.Utf8 ? 11 : 0));
    put16(h, 20); // XLEN
    h.append('\x01').append('\0');
    put16(h, 16);
    put64(h, 0); // compressed size, filled in later
    put64(h, 0); // original size, filled in later
    if (!Name.Bytes.isEmpty())
        h.append(Name.Bytes).append('\0');
    return h;
}

std::uint16_t TZipEntry::Flags() const
{
    return static_cast<std::uint16_t>(0x0080 | (Name.Utf8 ? 0x0800 : 0) | (Method == 8 ? 0x0002 : 0));
}

QByteArray ZipLocalHeader(const TZipEntry& E)
{
    QByteArray h;
    put32(h, ZipLocalSignature);
    put16(h, E.Version());
    put16(h, E.Flags());
    put16(h, E.Method);
    put32(h, E.DosTime);
    put32(h, E.Crc);
    put32(h, E.Zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(E.CSize));
    put32(h, E.Zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(E.USize));
    put16(h, static_cast<std::uint32_t>(E.Name.Bytes.size()));
    put16(h, E.Zip64 ? 20 : 0);
    h.append(E.Name.Bytes);
    if (E.Zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, E.USize);
        put64(h, E.CSize);
    }
    return h;
}

QByteArray ZipCentralHeader(const TZipEntry& E)
{
    const bool uBig = E.Zip64 && E.USize >= 0x100000000LL;
    const bool cBig = E.Zip64 && E.CSize >= 0x100000000LL;
    const int k = (uBig ? 1 : 0) + (cBig ? 1 : 0);
    QByteArray h;
    put32(h, ZipCentralSignature);
    put16(h, E.Version()); // made by: host 0
    put16(h, E.Version());
    put16(h, E.Flags());
    put16(h, E.Method);
    put32(h, E.DosTime);
    put32(h, E.Crc);
    put32(h, cBig ? 0xFFFFFFFFu : static_cast<std::uint32_t>(E.CSize));
    put32(h, uBig ? 0xFFFFFFFFu : static_cast<std::uint32_t>(E.USize));
    put16(h, static_cast<std::uint32_t>(E.Name.Bytes.size()));
    put16(h, E.Zip64 ? 4 + 8 * k : 0);
    put16(h, 0); // comment
    put16(h, 0); // disk
    put16(h, 0); // internal attributes
    put32(h, E.ExtAttr & 0xFFFF);
    put32(h, 0); // the local header's offset
    h.append(E.Name.Bytes);
    if (E.Zip64) {
        put16(h, 0x0001);
        put16(h, 8 * k);
        if (uBig)
            put64(h, E.USize);
        if (cBig)
            put64(h, E.CSize);
    }
    return h;
}

QByteArray ZipEndRecords(std::int64_t DirOffset, std::int64_t DirSize)
{
    const std::int64_t end = DirOffset + DirSize;
    const bool zip64 = end >= 0x100000000LL;
    QByteArray r;
    if (zip64) {
        put32(r, Zip64EndSignature);
        put64(r, 44);
        put16(r, 45);
        put16(r, 45);
        put32(r, 0);
        put32(r, 0);
        put64(r, 1);
        put64(r, 1);
        put64(r, DirSize);
        put64(r, DirOffset);
        put32(r, Zip64LocatorSignature);
        put32(r, 0);
        put64(r, end);
        put32(r, 1);
    }
    put32(r, ZipEndSignature);
    put16(r, 0);
    put16(r, 0);
    put16(r, 1);
    put16(r, 1);
    put32(r, zip64 && DirSize >= 0x100000000LL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(DirSize));
    put32(r, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(DirOffset));
    put16(r, 0);
    return r;
}

// --- TGZipThread ----------------------------------------------------------------

TGZipThread::TGZipThread(const TFileData& ASource, const QString& ADestName, TThreadPriority APriority)
    : TCopyThread(ASource, ADestName, APriority)
    , FName(ASource.FileName.isEmpty() ? ASource.FullPath.mid(ASource.FullPath.lastIndexOf(u'/') + 1)
                                       : ASource.FileName)
{
    FCompress = true;
    FErrFlag = eaGzip;
    // The file has no name until it is complete, so a killed run leaves
    // nothing behind (a hidden name only where the file system cannot).
    UnnamedDest = true;
}

TGZipThread::~TGZipThread()
{
    StopAndWait();
}

void TGZipThread::Execute()
{
    TerminateWithError(GZipFile());
}

int TGZipThread::CheckSourceSize()
{
    // More than the device said is the file as it is (MTP sizes stop at
    // 4 GiB); less is a stream that ended early.
    if (UTotal >= SrcSize)
        return 0;
    FSysErrMsg = TryFormat(Tr("Size mismatch: %d bytes read, %d bytes expected"),
        { static_cast<long long>(UTotal), static_cast<long long>(SrcSize) });
    return ekError | errRead;
}

int TGZipThread::GZipFile()
{
    int r = OpenFiles();
    std::int64_t headerEnd = 0;
    if (r == 0)
        r = WriteGzHeader(headerEnd);
    // The member's data are deflated as a zip entry's are.
    if (r == 0)
        r = WriteZipData(true, headerEnd);
    if (r == 0)
        r = WriteGzTrailer();
    if (r != 0) {
        ReleaseStreams();
        return r;
    }
    return FinishFileCopy(false, false, CopyPermissions);
}

int TGZipThread::WriteGzHeader(std::int64_t& HeaderEnd)
{
    const QByteArray header = GzHeader(GzStoredName(headerName(FName)), gzipTime(SourceFileData.TimeStamps));
    try {
        sDest->WriteBuffer(header.constData(), header.size());
    } catch (const std::exception& e) {
        return WriteErrorCode(e);
    }
    HeaderEnd = header.size();
    return 0;
}

int TGZipThread::WriteGzTrailer()
{
    QByteArray trailer;
    put32(trailer, FCrc);
    put32(trailer, static_cast<std::uint64_t>(UTotal)); // ISIZE: modulo 2^32
    QByteArray sizes;
    put64(sizes, CTotal);
    put64(sizes, UTotal);
    try {
        sDest->WriteBuffer(trailer.constData(), trailer.size());
        sDest->SetPosition(GzSizeFieldOffset);
        sDest->WriteBuffer(sizes.constData(), sizes.size());
    } catch (const std::exception& e) {
        return WriteErrorCode(e);
    }
    return 0;
}

int TGZipThread::WriteZipData(bool ACompress, std::int64_t DataStart)
{
    int r = 0;
    if (ACompress) {
        DoProgress(acCompress, -SrcSize, false);
        r = CompressBlocks(*sDest, true);
    } else {
        DoProgress(acCopy, -SrcSize, false);
        // Data behind a header (a stored zip entry) need their CRC; a plain
        // copy starts at 0 and has no field for one.
        r = CopyStream(DataStart > 0);
    }
    if (r == 0)
        r = CheckSourceSize();
    if (r == 0) {
        try {
            CTotal = sDest->Position() - DataStart;
        } catch (const std::exception& e) {
            r = WriteErrorCode(e);
        }
    }
    return r;
}

int TGZipThread::SkipSourceHole(int In, int Out, std::int64_t& DataLength)
{
    const off_t pos = ::lseek(In, 0, SEEK_CUR);
    if (pos < 0)
        return 0;
    const off_t data = ::lseek(In, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
        // No data up to the end: the rest is a hole, if anything.
        const off_t end = ::lseek(In, 0, SEEK_END);
        if (end <= pos || ::ftruncate(Out, end) != 0 || ::lseek(Out, end, SEEK_SET) != end) {
            ::lseek(In, pos, SEEK_SET);
            return 0;
        }
        UTotal += end - pos;
        return -1;
    }
    // Where the file system cannot tell, everything is data.
    if (data < pos || (data > pos && ::lseek(Out, data, SEEK_SET) != data)) {
        ::lseek(In, pos, SEEK_SET);
        ::lseek(Out, pos, SEEK_SET);
        return 0;
    }
    // The data run ends at the next hole (the end of the file at the
    // latest): a copy of more would fill the hole.
    const off_t hole = ::lseek(In, data, SEEK_HOLE);
    ::lseek(In, data, SEEK_SET);
    if (hole > data)
        DataLength = std::min<std::int64_t>(DataLength, hole - data);
    if (data == pos)
        return 0;
    UTotal += data - pos;
    return 1;
}

int TGZipThread::CopyStream(bool WithCrc)
{
    // A file the kernel can read is copied there, to its end whatever size
    // the device gave; where the kernel cannot, the blocks below go on from
    // where it stopped and tell a failed read from a failed write.
    const int in = !WithCrc && FDestFile && iSource ? DeviceStreamHandle(*iSource) : -1;
    const std::int64_t step = std::clamp<std::int64_t>(KernelCopyStep, 1, 0x7FFFF000);
    while (in >= 0) {
        WaitIfPaused();
        // A hole of the source stays one: both files skip it (the copy
        // starts at the same offset as its source), and one that ends the
        // file is the copy's size.
        std::int64_t run = step;
        if (const int hole = SkipSourceHole(in, FDestFile->Handle(), run); hole < 0) {
            CTotal = UTotal;
            return 0;
        } else if (hole > 0) {
            DoProgress(acCopy, UTotal, true);
        }
        const ssize_t got = ::copy_file_range(
            in, nullptr, FDestFile->Handle(), nullptr, std::size_t(std::min(step, run)), 0);
        if (got < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (IsDiskFullError(err)) {
                FSysErrMsg = FormatSystemError(err);
                return ekError | errDiskFull;
            }
            break;
        }
        if (got == 0) {
            CTotal = UTotal;
            return 0;
        }
        UTotal += got;
        FDestFile->Written(got);
        DoProgress(acCopy, UTotal, true);
        if (FUserBreak.load())
            return errUserBreak;
    }
    const std::int64_t bufSize = FBufSize;
    for (;;) {
        WaitIfPaused();
        std::int64_t n = 0;
        if (const int r = ReadSource(bufSize, n); r != 0)
            return r;
        if (n <= 0)
            break;
        UTotal += n;
        DoProgress(acCopy, UTotal, true);
        if (WithCrc)
            FCrc = UpdateCrc(FCrc, Buf(), n);
        try {
            sDest->WriteBuffer(Buf(), n);
        } catch (const std::exception& e) {
            return WriteErrorCode(e);
        }
        if (FUserBreak.load())
            return errUserBreak;
    }
    CTotal = UTotal;
    return 0;
}

int TGZipThread::ZipFile(bool ACompress)
{
    TZipEntry entry;
    entry.Name = ZipStoredName(SafeDeviceFileName(FName));
    entry.Zip64 = SrcSize > Zip64Threshold;
    entry.Method = ACompress && SrcSize > 0 ? 8 : 0;
    const std::int32_t dos = FileTimeToLocalDosDateTime(SourceFileData.TimeStamps.LastWriteTime);
    entry.DosTime = dos == -1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dos);
    entry.ExtAttr = SourceFileData.FileAttr & 0xFFFF;

    // A failed record write ends with the bare message index, as the zip
    // code of the engine reports it.
    const auto recordError = [this](const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return errWrite;
    };
    QByteArray local = ZipLocalHeader(entry);
    try {
        sDest->WriteBuffer(local.constData(), local.size());
    } catch (const std::exception& e) {
        return recordError(e);
    }
    if (const int r = WriteZipData(entry.Method == 8, local.size()); r != 0)
        return r;
    // A stream far longer than the device said does not fit the header
    // written for the plain form.
    if (!entry.Zip64 && (UTotal >= 0xFFFFFFFFLL || CTotal >= 0xFFFFFFFFLL)) {
        FSysErrMsg = TryFormat(Tr("Size mismatch: %d bytes read, %d bytes expected"),
            { static_cast<long long>(UTotal), static_cast<long long>(SrcSize) });
        return ekError | errSizeMismatch;
    }

    entry.Crc = FCrc;
    entry.CSize = CTotal;
    entry.USize = UTotal;
    local = ZipLocalHeader(entry);
    const QByteArray central = ZipCentralHeader(entry);
    try {
        const std::int64_t dirOffset = sDest->Position();
        sDest->SetPosition(0);
        sDest->WriteBuffer(local.constData(), local.size());
        sDest->SetPosition(dirOffset);
        const QByteArray tail = central + ZipEndRecords(dirOffset, central.size());
        sDest->WriteBuffer(tail.constData(), tail.size());
    } catch (const std::exception& e) {
        return recordError(e);
    }
    return 0;
}

// --- TWinCopyThread -------------------------------------------------------------

TWinCopyThread::TWinCopyThread(
    const TFileData& ASource, const QString& ADestName, TCopyOptions AOptions, TThreadPriority APriority)
    : TGZipThread(ASource, ADestName, APriority)
{
    FCompress = AOptions.Contains(coCompress);
    FZipCompress = AOptions.Contains(coZipCompress);
    Overwrite = AOptions.Contains(coOverwrite);
    CopyTimeStamp = AOptions.Contains(coTimeStamp);
    CopyCreationTime = AOptions.Contains(coCreationTime);
    CheckTime = AOptions.Contains(coCheckTime);
    SetNoWriteCache(AOptions.Contains(coNoCache));
    FErrFlag = FZipCompress ? eaZip : FCompress ? eaGzip : eaCopy;
}

TWinCopyThread::~TWinCopyThread()
{
    StopAndWait();
}

void TWinCopyThread::SetSourceMode(unsigned Mode)
{
    CopyPermissions = true;
    FSourceMode = static_cast<mode_t>(Mode & 0777 & ~SafeFile::ProcessUmask());
    FSourceOwner = ::geteuid();
    // Read-only is the absence of the owner's write right: the attributes
    // then keep the bits as they are.
    if (Mode & S_IWUSR)
        SourceFileData.FileAttr &= ~FileAttributes::faReadOnly;
    else
        SourceFileData.FileAttr |= FileAttributes::faReadOnly;
}

void TWinCopyThread::Execute()
{
    int r = 0;
    if (FZipCompress) {
        r = OpenFiles();
        if (r == 0)
            r = ZipFile(FCompress);
        if (r == 0)
            r = FinishFileCopy(false, false, CopyPermissions);
        else
            ReleaseStreams();
    } else if (FCompress) {
        r = GZipFile();
    } else if (FIStreamSource) {
        // The whole stream, whatever size the device gave.
        r = OpenFiles();
        if (r == 0)
            r = WriteZipData(false, 0);
        if (r == 0)
            r = FinishFileCopy(CopyStorage, CopyAltStreams, CopyPermissions);
        else
            ReleaseStreams();
    } else {
        r = CopyFile();
    }
    TerminateWithError(r);
}
