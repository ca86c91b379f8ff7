/*
 * Reads the structures of zip archives from streams and works on their entry names. ReadZipEndInfo
 * finds the end record, follows it to the zip64 record when a field is full, and moves every
 * offset when the archive sits behind other data. Local headers and central entries are parsed
 * together with their zip64 and 0x9901 extra fields. Entry names are decoded from UTF-8, Unix
 * bytes or code page 437, then made relative and free of control characters. TZip owns the open
 * archive stream, an optional TEncryption and a temp folder, and opens the other disks of a split
 * archive beside it (relative to its folder when it was opened through SafeTree).
 */
#include "ZipUtils.h"

#include "EngineUtils.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "XlFileUtils.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Views the array's data as unsigned bytes for Le16/Le32/Le64. The pointer is valid only while the
// array lives unchanged.
const std::uint8_t* bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// Reads exactly Count bytes at Pos; false when the data end first.
bool readAt(TStream& s, std::int64_t Pos, void* Buffer, std::int64_t Count)
{
    // A position below zero is refused before any seek: EndPos - 20 is negative when the end
    // record lies near the file's start. A short read also gives false.
    if (Pos < 0)
        return false;
    s.SetPosition(Pos);
    return s.Read(Buffer, Count) == Count;
}

// The length of a drive ("C:") or network share ("//srv/share") in front of
// a name written on Windows (its '\\' already turned into '/'); 0 without
// one. "//srv" alone or with an empty share is none: it stays absolute.
int windowsPrefixLength(const QString& Name)
{
    // For an empty name c is 0, so the drive test fails. Examples: "C:/x" gives 2; "//srv/share/a"
    // gives 11 (server = 5, share = 11, leaving "/a"); "//srv/share" gives 11, the whole name;
    // "//srv" and "//srv/" give 0.
    const char16_t c = Name.isEmpty() ? 0 : Name.at(0).unicode();
    if (Name.size() >= 2 && Name.at(1) == u':' && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
        return 2;
    if (!Name.startsWith(QLatin1String("//")))
        return 0;
    const int server = static_cast<int>(Name.indexOf(u'/', 2));
    // A server position of 2 or less means "///…" or no second '/'. A '/' right after the server
    // means an empty share.
    if (server <= 2 || server + 1 >= Name.size() || Name.at(server + 1) == u'/')
        return 0;
    const int share = static_cast<int>(Name.indexOf(u'/', server + 1));
    return share < 0 ? static_cast<int>(Name.size()) : share;
}

// A central directory entry starts at Pos.
bool centralAt(TStream& s, std::int64_t Pos)
{
    std::uint8_t sig[4];
    return readAt(s, Pos, sig, sizeof sig) && Le32(sig) == ZipCentralSignature;
}

} // namespace

// e is reset first, so a failed read leaves no values from an earlier archive. The offsets below
// are fields of the 22-byte end record: 4 this disk, 6 the directory's disk, 10 entry count, 12
// directory size, 16 directory offset, 20 comment length.
bool ReadZipEndInfo(TStream& s, TZipEndInfo& e)
{
    e = TZipEndInfo();
    e.EndPos = FindZipEndRecord(s);
    if (e.EndPos < 0)
        return false;
    std::uint8_t end[22];
    if (!readAt(s, e.EndPos, end, sizeof end))
        return false;
    e.Disk = Le16(end + 4);
    e.DirDisk = Le16(end + 6);
    e.Entries = Le16(end + 10);
    e.DirSize = Le32(end + 12);
    e.DirOffset = Le32(end + 16);
    // Where the directory ends: right before the end record, or before the
    // zip64 end record.
    std::int64_t dirEnd = e.EndPos;
    // Any saturated field (0xFFFFFFFF for the offset or size, 0xFFFF for the count) means the true
    // values are in the zip64 end record.
    if (Le32(end + 16) == 0xFFFFFFFF || Le32(end + 12) == 0xFFFFFFFF || Le16(end + 10) == 0xFFFF) {
        e.Zip64 = true;
        std::uint8_t loc[20];
        // The 20-byte locator lies right before the end record. It holds the zip64 record's offset
        // at 8 and the total number of disks at 16.
        if (!readAt(s, e.EndPos - 20, loc, sizeof loc) || Le32(loc) != Zip64LocatorSignature)
            return false;
        e.LocatorDisks = Le32(loc + 16);
        std::uint8_t rec[56];
        // An offset of 2^63 or more becomes negative here, and readAt refuses it, so the fallback
        // below is tried.
        std::int64_t recPos = static_cast<std::int64_t>(Le64(loc + 8));
        // Data in front of the archive move the zip64 end record too: it is
        // then found right before its locator.
        if (!readAt(s, recPos, rec, sizeof rec) || Le32(rec) != Zip64EndSignature) {
            // 56 is the fixed part of the zip64 end record, found right before its locator.
            recPos = e.EndPos - 20 - 56;
            if (!readAt(s, recPos, rec, sizeof rec) || Le32(rec) != Zip64EndSignature)
                return false;
        }
        dirEnd = recPos;
        e.Disk = Le32(rec + 16);
        // The directory's disk is kept to 16 bits and the entry count to the low 32 bits of its
        // 64-bit field.
        e.DirDisk = Le32(rec + 20) & 0xFFFF;
        e.Entries = static_cast<std::int64_t>(Le64(rec + 32) & 0xFFFFFFFF);
        e.DirSize = static_cast<std::int64_t>(Le64(rec + 40));
        e.DirOffset = static_cast<std::int64_t>(Le64(rec + 48));
        // Sizes and offsets of 2^63 and more are no archive's: the record
        // is damaged, and nothing may be computed from them.
        if (e.DirSize < 0 || e.DirOffset < 0)
            return false;
    }
    // An archive behind other data (a self-extractor whose offsets were not
    // adjusted) states its offsets from its own start: the directory is
    // found where it ends, and every offset is moved by as much.
    const std::int64_t found = dirEnd - e.DirSize;
    // Applies only to a single-disk archive with entries. The stated offset is tried first, so an
    // archive whose directory lies where it says is left alone.
    if (e.Disk == 0 && e.Entries > 0 && found >= 0 && found != e.DirOffset && !centralAt(s, e.DirOffset)
        && centralAt(s, found)) {
        // Example: a 100-byte directory ending at 1100 but stated at 500. found = 1000, Prefix =
        // 500, DirOffset = 1000. Every local offset read later gets +500.
        e.Prefix = found - e.DirOffset;
        e.DirOffset = found;
    }
    return true;
}

namespace {

// Code page 437 bytes 0x80-0xFF as ANSI bytes; 0xD7 where the table has none.
const std::uint8_t kOemTable[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5, // 80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0xD7, 0xD7, // 90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xD7, 0xD7, 0xBF, 0xD7, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB, // A0
    0xD7, 0xD7, 0xD7, 0xA6, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, // B0
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, // C0
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, // D0
    0xD7, 0xDF, 0xD7, 0xD7, 0xD7, 0xD7, 0xB5, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, // E0
    0xD7, 0xB1, 0xD7, 0xD7, 0xB6, 0xA7, 0xF7, 0xD7, 0xB0, 0xD7, 0xB7, 0xD7, 0xD7, 0xB2, 0xD7, 0xA0, // F0
};

// Read only, and others may open the file in any mode meanwhile.
std::unique_ptr<TStream> openRead(const QString& path)
{
    return std::make_unique<TExtFileStream>(ExtendedPath(path), fmOpenRead | fmShareDenyNone);
}

// A look at an archive of a backup: in its folder as named, the archive
// itself never through a link (SafeTree::OpenFileIn).
std::unique_ptr<TStream> openBackupRead(const QString& path)
{
    // OpenParent splits the path into an open folder and its last name. A nonzero code is a system
    // error and is raised with its message.
    SafeTree::TFolderRef folder;
    QByteArray name;
    if (const int rc = SafeTree::OpenParent(EncodeFileName(ExtendedPath(path)), folder, name))
        throw EExtFileStreamError(SystemErrorMessage(rc), rc);
    return std::make_unique<TExtFileStream>(*folder, DecodeFileName(name));
}

} // namespace

// --- TPkHeader ------------------------------------------------------------

TPkHeader::TPkHeader(const QByteArray& Fn, const QByteArray& Eb, std::uint32_t Ec, std::uint32_t Al,
    std::uint32_t Ts, std::uint32_t Chk, std::uint16_t AA, std::uint16_t AV, std::uint16_t AF,
    std::uint16_t AM, std::uint16_t EV, std::uint16_t ED, std::uint16_t EM, std::uint16_t SM,
    std::int64_t Ofs, std::int64_t CSz, std::int64_t USz)
    : FName(Fn)
    , EBuffer(Eb)
    , ErrCode(Ec)
    , TimeStamp(Ts)
    , CRC(Chk)
    , PkVersion(AV)
    , GpFlag(AF)
    , Attr(AA)
    , CompMethod(AM)
    , Tag(0)
    , DirLength(Al)
    , Segment(SM)
    , EncMode(ED)
    , EncVers(EV)
    , EncMeth(EM)
    , Offset(Ofs)
    , CSize(CSz)
    , USize(USz)
{
    // A trailing '/' or '\\', or the 0x10 attribute bit, makes the entry a directory.
    IsDir = Fn.endsWith('/') || Fn.endsWith('\\') || (AA & 0x10);
    // Zip64 marks an entry whose offset or either size does not fit 32 bits.
    Zip64 = Ofs > 0xFFFFFFFFLL || CSz > 0xFFFFFFFFLL || USz > 0xFFFFFFFFLL;
}

// Copies an entry for a new offset. The extra field buffer and the AE-2 mark are dropped, and
// Zip64 is worked out again after Offset is set, since the new offset alone may pass 32 bits.
TPkHeader::TPkHeader(const TPkHeader& APkHeader, std::int64_t Ofs)
    : TPkHeader(APkHeader)
{
    EBuffer.clear();
    IsAE2 = false;
    Offset = Ofs;
    Zip64 = Offset > 0xFFFFFFFFLL || CSize > 0xFFFFFFFFLL || USize > 0xFFFFFFFFLL;
}

bool TPkHeader::UnixMode(mode_t& Mode) const
{
    // Only hosts 3 and 19 with a nonzero high half of ExtAttr give a mode. Otherwise Mode is left
    // untouched.
    if ((Host != 3 && Host != 19) || (ExtAttr >> 16) == 0)
        return false;
    Mode = static_cast<mode_t>(ExtAttr >> 16);
    // A mode without type bits gets one from IsDir, so that S_ISLNK and the like give sound
    // answers. Example: ExtAttr 0x01A40000 gives 0644, made S_IFREG | 0644 for a file.
    if ((Mode & S_IFMT) == 0)
        Mode |= IsDir ? S_IFDIR : S_IFREG;
    return true;
}

bool TPkHeader::IsSymlink() const
{
    mode_t mode = 0;
    // A directory entry never counts as a link, whatever its mode says.
    return !IsDir && UnixMode(mode) && S_ISLNK(mode);
}

// --- EZipError, TZipStream ------------------------------------------------

EZipError::EZipError(const QString& ErrString, int ErrCode, const QString& ASysErrMsg)
    : Exception(ErrString)
    , ZipError(ErrCode | eaZip)
    , SysErrorMsg(ASysErrMsg)
{
}

TZipStream::TZipStream(const QString& FileName, std::uint16_t Mode)
    : TExtFileStream(FileName, Mode)
{
}

TZipStream::TZipStream(const SafeTree::TFolder& Folder, const QString& Name, const SafeTree::TFolderId* Seen)
    : TExtFileStream(Folder, Name, Seen)
{
}

// Any stream error from the handle write becomes EWriteFileStreamError, with EIO when the error
// carries no code, so callers always see a write failure that has a number.
std::int64_t TZipStream::Write(const void* Buffer, std::int64_t Count)
{
    try {
        return THandleStream::Write(Buffer, Count);
    } catch (const EStreamError& e) {
        throw EWriteFileStreamError(e.ErrorCode ? e.ErrorCode : EIO);
    }
}

// --- TZip -----------------------------------------------------------------

TZip::TZip(const QString& ZipName, const QByteArray& Password, int AKeyMode, int ABufSize, int AMode)
    : FBufferSize(ABufSize > 0 ? ABufSize : 0x80000)
    , ZName(ZipName)
{
    // AMode is narrowed to the 16-bit open mode of the stream.
    FStream = std::make_unique<TZipStream>(ExtendedPath(ZipName), static_cast<std::uint16_t>(AMode));
    // InitEncryption sizes its buffers by FBufferSize, which the initializer has already set
    // (0x80000 when ABufSize is zero or less).
    InitEncryption(Password, AKeyMode);
    fZipTmpDir = GetTempDir();
}

// ZName is the full path, rebuilt from the folder, for messages and disk names. FFolder is kept so
// that openSegment opens the other disks in that same folder.
TZip::TZip(SafeTree::TFolderRef Folder, const QString& Name, const SafeTree::TFolderId* Seen,
    const QByteArray& Password, int AKeyMode, int ABufSize)
    : FBufferSize(ABufSize > 0 ? ABufSize : 0x80000)
    , ZName(DecodeFileName(Folder->PathOf(EncodeFileName(Name))))
    , FFolder(std::move(Folder))
{
    FStream = std::make_unique<TZipStream>(*FFolder, Name, Seen);
    InitEncryption(Password, AKeyMode);
    fZipTmpDir = GetTempDir();
}

// The entries and the encryption go first. Closing the stream is kept inside try, so an error
// while closing never leaves the destructor.
TZip::~TZip()
{
    FileList.clear();
    FEncryption.reset();
    try {
        FStream.reset();
    } catch (...) {
    }
}

// An empty password leaves FEncryption null. DecryptName then returns false, and nothing is
// decrypted.
void TZip::InitEncryption(const QByteArray& Password, int AKeyMode)
{
    FEncryption.reset();
    FEncrypt = !Password.isEmpty();
    if (FEncrypt) {
        FEncryption = std::make_unique<TEncryption>(Password, AKeyMode, FBufferSize);
        // The key mode TEncryption settled on is recorded in PkExtraCrypt.Mode.
        PkExtraCrypt.Mode = static_cast<std::uint8_t>(FEncryption->KeyMode());
        // This takes the callback set so far. SetOnProgress passes later changes on.
        FEncryption->OnProgress = FOnProgress;
    }
}

void TZip::SetOnProgress(const TFileProgressEvent& Value)
{
    FOnProgress = Value;
    if (FEncrypt && FEncryption)
        FEncryption->OnProgress = Value;
}

// Copies SLength bytes from this stream's position into AZip's stream, with the speed limit unless
// this archive is a temporary one.
void TZip::CopyToZip(TZip& AZip, std::int64_t SLength)
{
    QString msg;
    CopyStream(*FStream, *AZip.FStream, SLength, !FIsTemp, msg);
}

// Falls back to the system's temp folder when Dir is empty or does not exist.
void TZip::SetTempDir(const QString& Dir)
{
    fZipTmpDir = !Dir.isEmpty() && DirectoryExistsXL(Dir) ? SetDirName(Dir) : GetTempDir();
}

// The copy runs in a worker thread, and WaitForWorker keeps the caller's event loop going until it
// ends. Only the low byte, the engine's error index, is returned; the message goes to SysErrMsg.
int TZip::CopyStream(TStream& Source, TStream& Dest, std::int64_t Length, bool SpeedLimit, QString& SysErrMsg)
{
    TCopyStreamThread thread(Source, Dest, Length, SpeedLimit, FBufferSize, ThreadPriority);
    thread.OnProgress = FOnProgress;
    thread.Start();
    WaitForWorker(thread);
    SysErrMsg = thread.SysErrorMsg();
    return thread.ErrorCode() & 0xFF;
}

// Example: ZName "/b/set.zip" with Seg 0 gives "/b/set.z01". Through a folder only "set.z01" is
// used, relative to that folder.
std::unique_ptr<TStream> TZip::openSegment(std::uint16_t Seg) const
{
    const QString name = ZipSegmentName(ZName, Seg);
    if (!FFolder)
        return openRead(name);
    // Beside the archive, as the archive was opened.
    return std::make_unique<TExtFileStream>(*FFolder, name.mid(name.lastIndexOf(u'/') + 1));
}

// Seg is advanced before use. The disk already open as FStream is shared, not owned, and rewound
// to 0 so its data are read from the start. Any other disk is a newly owned stream. Other failures
// to open give errNextSegment.
int TZip::NextSegment(std::uint16_t& Seg, TSegmentStream& Stream)
{
    Stream.Reset();
    ++Seg;
    if (Seg == FCurSeg) {
        Stream.Share(FStream.get());
        FStream->SetPosition(0);
        return 0;
    }
    try {
        Stream.Own(openSegment(Seg));
    } catch (const ENotRegularFileError&) {
        // A disk that is a FIFO or a device is refused, never waited for.
        return errNotRegular;
    } catch (const std::exception&) {
        return errNextSegment;
    }
    return 0;
}

// Unlike NextSegment, the shared current disk keeps its position; the caller seeks.
int TZip::OpenSegment(std::uint16_t Seg, TSegmentStream& Stream)
{
    if (Seg == FCurSeg) {
        Stream.Share(FStream.get());
        return 0;
    }
    Stream.Reset();
    try {
        Stream.Own(openSegment(Seg));
    } catch (const ENotRegularFileError&) {
        // A disk that is a FIFO or a device is refused, never waited for.
        return errNotRegular;
    } catch (const std::exception&) {
        return errNextSegment;
    }
    return 0;
}

// The plain text starts with a 16-bit little-endian length, then the name. Example: bytes 03 00
// 'a' 'b' 'c' … give "abc". A length beyond the data gives only what is there, and fewer than 2
// bytes give false.
bool TZip::DecryptName(const QByteArray& Buffer, QByteArray& Name)
{
    if (!FEncryption)
        return false;
    TMemoryStream src(Buffer);
    TMemoryStream dst;
    if (!FEncryption->DecryptStream(src, &dst, Buffer.size(), false))
        return false;
    const QByteArray& plain = dst.Data();
    if (plain.size() < 2)
        return false;
    const int len = Le16(bytes(plain));
    Name = plain.mid(2, len);
    return true;
}

// --- free functions -------------------------------------------------------

QByteArray OemToAnsiName(const QByteArray& Name)
{
    // Bytes 0x80 and above go through kOemTable, and the two control bytes 0x14 and 0x15 have
    // replacements of their own. All other bytes stay as they are.
    QByteArray r = Name;
    for (char& c : r) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x80)
            c = static_cast<char>(kOemTable[b - 0x80]);
        else if (b == 0x14)
            c = static_cast<char>(0xB6);
        else if (b == 0x15)
            c = static_cast<char>(0xA7);
    }
    return r;
}

// The choice is made in order: pure ASCII (a signed char of 0 or more) is read as Latin-1, which
// is the same as UTF-8 for it; then the UTF-8 flag 0x0800; then Unix bytes; then code page 437 by
// way of ANSI. Every result has '\\' turned into '/'.
QString ZipNameToText(const QByteArray& Name, std::uint16_t Flag, bool UnixHost)
{
    QString r;
    const bool utf8 = (Flag & 0x0800) || UnixHost;
    // Most names are ASCII, which reads the same as UTF-8 and needs no check.
    if (utf8
        && std::all_of(Name.cbegin(), Name.cend(), [](char c) { return static_cast<signed char>(c) >= 0; }))
        r = QString::fromLatin1(Name);
    else if (Flag & 0x0800)
        r = QString::fromUtf8(Name);
    else if (UnixHost)
        // File names on Unix are bytes: valid UTF-8 reads as such, any other
        // byte is kept (and made again) as it is.
        r = DecodeFileName(Name);
    else
        r = AnsiToString(OemToAnsiName(Name));
    r.replace(u'\\', u'/');
    return r;
}

namespace {

// True when Name needs no change: no drive, no leading '/', no empty, "."
// or ".." component (a trailing '/' aside) and no control character. Nearly
// every name is so, and a directory of many entries is read twice a restore.
bool plainEntryName(const QString& Name)
{
    // The loop runs one step past the end with a virtual '/', so the last component is checked
    // too. Examples: "a//b" and "/a" fail on an empty component, "a/" passes, "x/../y" fails,
    // "..." passes.
    const qsizetype n = Name.size();
    const QChar* s = Name.constData();
    if (n >= 2 && s[1] == u':')
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        const char16_t c = i < n ? s[i].unicode() : u'/';
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c != u'/')
            continue;
        const qsizetype len = i - start;
        if (len == 0 && i < n)
            return false;
        if (s[start] == u'.' && (len == 1 || (len == 2 && s[start + 1] == u'.')))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

// Name is rewritten in place: the drive or share is dropped, empty and "." components are removed,
// and control characters become '_'. ".." stays but gives errUnsafeName. Examples: "C:/d/./a\x01b"
// becomes "d/a_b" with 0; "/etc/x" becomes "etc/x" with errUnsafeName; "C:/" becomes "" with 0.
int CheckZipEntryName(QString& Name)
{
    if (plainEntryName(Name))
        return 0;
    // Archives made on Windows may name a drive or a share first; what
    // follows it is the path that was backed up, relative to it.
    const int prefix = windowsPrefixLength(Name);
    const bool absolute = prefix == 0 && Name.startsWith(u'/');
    const bool folder = Name.endsWith(u'/');
    int result = 0;
    QStringList parts;
    for (QString part : Name.mid(prefix).split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            result = errUnsafeName;
        for (QChar& c : part)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = u'_';
        parts << part;
    }
    Name = parts.join(u'/');
    // A file named by nothing but its drive or share has no place to go.
    if (absolute || (prefix > 0 && Name.isEmpty() && !folder))
        result = errUnsafeName;
    if (folder && !Name.isEmpty())
        Name += u'/';
    return result;
}

// The stream is left right after the name and extra field, where the data begin, and HeaderSize
// counts those bytes. Fixed fields of the 30-byte header: 6 flags, 8 method, 10 time, 14 CRC, 18
// and 22 sizes, 26 and 28 lengths. Any exception gives false.
bool ReadZipLocalHeader(TStream& Stream, TZipFileInfo& Info, bool WithName, const QByteArray* Expected)
{
    try {
        std::uint8_t h[30];
        if (Stream.Read(h, sizeof h) != sizeof h || Le32(h) != ZipLocalSignature)
            return false;
        Info.Flag = Le16(h + 6);
        Info.Method = Le16(h + 8);
        Info.TimeStamp = Le32(h + 10);
        Info.Crc = Le32(h + 14);
        Info.CSize = Le32(h + 18);
        Info.USize = Le32(h + 22);
        Info.KeyMode = 0;
        Info.EncMethod = 0;
        const int nameLen = Le16(h + 26);
        const int extraLen = Le16(h + 28);
        QByteArray rest(nameLen + extraLen, Qt::Uninitialized);
        if (Stream.Read(rest.data(), rest.size()) != rest.size())
            return false;
        Info.HeaderSize = 30 + nameLen + extraLen;
        // Compares raw bytes with the directory's name, before any decoding, and only when
        // Expected is given.
        Info.NameDiffers = Expected
            && (Expected->size() != nameLen
                || std::memcmp(Expected->constData(), rest.constData(), nameLen) != 0);
        if (WithName)
            Info.Filename = ZipNameToText(rest.left(nameLen), Info.Flag);
        else
            Info.Filename.clear();
        const std::uint8_t* x = bytes(rest) + nameLen;
        int left = extraLen;
        // Each field is a 2-byte id and a 2-byte length. A length beyond what remains stops the
        // parse and keeps what was read.
        while (left >= 4) {
            const std::uint16_t id = Le16(x);
            const int len = Le16(x + 2);
            x += 4;
            left -= 4;
            if (len > left)
                break;
            // The zip64 field holds only the sizes whose 32-bit field in the header is 0xFFFFFFFF,
            // the uncompressed size first. With only the uncompressed size full, its 8 bytes are
            // all there is.
            if (id == 0x0001) {
                int off = 0;
                if (Le32(h + 22) == 0xFFFFFFFF && off + 8 <= len) {
                    Info.USize = static_cast<std::int64_t>(Le64(x + off));
                    off += 8;
                }
                if (Le32(h + 18) == 0xFFFFFFFF && off + 8 <= len)
                    Info.CSize = static_cast<std::int64_t>(Le64(x + off));
            } else if (id == 0x9901 && len >= 7) {
                Info.KeyMode = x[4];
                Info.EncMethod = Le16(x + 5);
            }
            x += len;
            left -= len;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::int64_t FindZipEndRecord(TStream& Stream)
{
    // The end record, followed by an archive comment of up to 65535 bytes
    // whose length it gives.
    const std::int64_t size = Stream.Size();
    if (size < 22)
        return -1;
    // The record (22 bytes) plus a comment of at most 65535 bytes must lie in the file's last tail
    // bytes.
    const std::int64_t tail = std::min<std::int64_t>(size, 22 + 0xFFFF);
    QByteArray buf(tail, Qt::Uninitialized);
    if (!readAt(Stream, size - tail, buf.data(), tail))
        return -1;
    const std::uint8_t* b = bytes(buf);
    // Scans backward, so the last record whose comment ends exactly at the file's end wins. The
    // 0x50 test rejects most positions before the 32-bit read. Example: a 1000-byte file without a
    // comment gives 978, as 978 + 22 + 0 = 1000.
    for (std::int64_t i = tail - 22; i >= 0; --i) {
        if (b[i] == 0x50 && Le32(b + i) == ZipEndSignature && i + 22 + Le16(b + i + 20) == tail)
            return size - tail + i;
    }
    // Bytes after the record (padding to a block, something appended): the
    // last record whose comment fits before the file's end.
    for (std::int64_t i = tail - 22; i >= 0; --i) {
        if (b[i] == 0x50 && Le32(b + i) == ZipEndSignature && i + 22 + Le16(b + i + 20) <= tail)
            return size - tail + i;
    }
    return -1;
}

// Returns the entry count, or -1. The stream is rewound to 0 after the read, whether or not the
// end record was found.
std::int64_t ZipEntryCount(TStream& Stream)
{
    try {
        TZipEndInfo e;
        const bool ok = ReadZipEndInfo(Stream, e);
        Stream.SetPosition(0);
        return ok ? e.Entries : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// Gives the index of the last disk: 0 for a single file, and 0 too when nothing can be read. A
// zip64 archive gives its locator's disk count less one, never below 0. Otherwise it gives the end
// record's own disk, which is the last.
int ZipLastDisk(const QString& FileName)
{
    try {
        auto s = openBackupRead(FileName);
        const std::int64_t pos = FindZipEndRecord(*s);
        if (pos < 0)
            return 0;
        std::uint8_t end[22];
        if (!readAt(*s, pos, end, sizeof end))
            return 0;
        if (Le32(end + 16) == 0xFFFFFFFF || Le32(end + 12) == 0xFFFFFFFF || Le16(end + 10) == 0xFFFF) {
            std::uint8_t loc[20];
            if (!readAt(*s, pos - 20, loc, sizeof loc) || Le32(loc) != Zip64LocatorSignature)
                return 0;
            return std::max<int>(0, static_cast<int>(Le32(loc + 16)) - 1);
        }
        return Le16(end + 4);
    } catch (const std::exception&) {
        return 0;
    }
}

// Example: "set.zip" with n = 0 gives "set.z01", and n = 9 gives "set.z10". The number is padded
// to two digits, never cut, so n = 99 gives "set.z100".
QString ZipSegmentName(const QString& ZipName, int n)
{
    return ExtendedPath(
        DelExt(ZipName) + QStringLiteral(".z") + QString::number(n + 1).rightJustified(2, u'0'));
}

// Finds the directory entry whose local offset, moved by Prefix, is LocalOffset, and copies its
// CRC and sizes. This serves entries that carry them after their data (flag 0x0008). Only
// single-disk archives are looked at, and the stream's position is restored.
bool ZipCentralInfo(TStream& Stream, std::int64_t LocalOffset, TZipFileInfo& Info)
{
    bool found = false;
    std::int64_t keep = 0;
    try {
        keep = Stream.Position();
        TZipEndInfo e;
        // A directory larger than the file around it is a lie, not a reason
        // to hold a gigabyte.
        if (ReadZipEndInfo(Stream, e) && e.Disk == 0 && e.DirSize > 0 && e.DirOffset >= 0
            && e.DirSize <= Stream.Size() - e.DirOffset) {
            QByteArray dir(e.DirSize, Qt::Uninitialized);
            if (readAt(Stream, e.DirOffset, dir.data(), e.DirSize)) {
                const std::uint8_t* p = bytes(dir);
                std::int64_t pos = 0;
                // The scan stops at the first entry without the central signature, or one whose
                // name and extra field pass the directory's end.
                while (!found && pos + 46 <= e.DirSize && Le32(p + pos) == ZipCentralSignature) {
                    const std::uint8_t* h = p + pos;
                    const int nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
                    if (pos + 46 + nameLen + extraLen > e.DirSize)
                        break;
                    // Fixed fields of the 46-byte entry: CRC 16, sizes 20 (compressed) and 24
                    // (uncompressed), lengths 28/30/32, local offset 42. A zip64 field replaces
                    // the full ones in the order uncompressed size, compressed size, offset.
                    std::int64_t usize = Le32(h + 24), csize = Le32(h + 20), offset = Le32(h + 42);
                    const std::uint8_t* x = h + 46 + nameLen;
                    for (int left = extraLen; left >= 4;) {
                        const int len = Le16(x + 2);
                        if (len > left - 4)
                            break;
                        if (Le16(x) == 0x0001) {
                            int off = 0;
                            if (usize == 0xFFFFFFFF && off + 8 <= len)
                                usize = static_cast<std::int64_t>(Le64(x + 4 + off)), off += 8;
                            if (csize == 0xFFFFFFFF && off + 8 <= len)
                                csize = static_cast<std::int64_t>(Le64(x + 4 + off)), off += 8;
                            if (offset == 0xFFFFFFFF && off + 8 <= len)
                                offset = static_cast<std::int64_t>(Le64(x + 4 + off));
                        }
                        x += 4 + len;
                        left -= 4 + len;
                    }
                    std::int64_t at = 0;
                    // An offset so large that adding Prefix overflows matches nothing, rather than
                    // wrapping onto another entry.
                    if (!__builtin_add_overflow(offset, e.Prefix, &at) && at == LocalOffset) {
                        Info.Crc = Le32(h + 16);
                        Info.CSize = csize;
                        Info.USize = usize;
                        found = true;
                    }
                    pos += 46 + nameLen + extraLen + commentLen;
                }
            }
        }
        Stream.SetPosition(keep);
    } catch (const std::exception&) {
        return false;
    }
    return found;
}

namespace {

// The single zipped file of the open archive S, named FileName.
int zipInfoOf(TExtFileStream& S, const QString& FileName, TGzFileInfo& Info)
{
    // Result 2: nothing read (no end record, no entries, an unreadable header). 1: the first entry
    // read. 0: the only entry, with flag 0x0080. Count is -1 without an end record.
    int result = 2;
    TExtFileStream* s = &S;
    TZipEndInfo end;
    try {
        Info.Count = ReadZipEndInfo(*s, end) ? end.Entries : -1;
    } catch (const std::exception&) {
        Info.Count = -1;
    }
    TZipFileInfo local;
    if (Info.Count > 0) {
        // The first entry, where the directory says it is (behind data in
        // front of the archive too).
        std::int64_t first = 0;
        // When the directory is on another disk, cannot be read, or states a zip64 offset, the
        // first entry is looked for at the file's start.
        try {
            std::uint8_t h[46];
            if (end.Disk == 0 && readAt(*s, end.DirOffset, h, sizeof h) && Le32(h) == ZipCentralSignature
                && Le32(h + 42) != 0xFFFFFFFF)
                first = Le32(h + 42) + end.Prefix;
            s->SetPosition(first);
        } catch (const std::exception&) {
            return 2;
        }
        if (ReadZipLocalHeader(*s, local)) {
            // Sizes carried after the data are taken from the directory instead.
            if (local.Flag & 0x0008)
                ZipCentralInfo(*s, first, local);
            Info.Filename = SafeFileName(local.Filename);
            // A name that SafeFileName leaves empty is replaced by the archive's own name without
            // its extension.
            if (Info.Filename.isEmpty())
                Info.Filename = SafeFileName(DelExt(FileName.mid(FileName.lastIndexOf(u'/') + 1)));
            Info.UnixTime = static_cast<std::uint32_t>(DosTimeToUnixTime(local.TimeStamp));
            Info.Encrypted = (local.Flag & 0x0001) != 0;
            Info.CSize = local.CSize;
            Info.USize = local.USize;
            Info.EncMode = local.KeyMode;
            result = Info.Count == 1 && (local.Flag & 0x0080) ? 0 : 1;
        }
    }
    if (result != 2) {
        // Attributes are read from the open handle, so they belong to the same file as the data;
        // 0xFFFF when they cannot be read.
        const int attr = FileAttributes::GetFd(S.Handle());
        Info.Attr = attr >= 0 ? static_cast<std::uint16_t>(attr) : 0xFFFF;
    }
    return result;
}

} // namespace

int GetZipFileInfo(const QString& FileName, TGzFileInfo& Info)
{
    const QString path = ExtendedPath(FileName);
    // A path with no file gives 2 before anything is opened.
    if (!FileExistsXL(path))
        return 2;
    TExtFileStream s(path, fmOpenRead | fmShareDenyNone);
    return zipInfoOf(s, FileName, Info);
}

int GetZipFileInfo(
    const SafeTree::TFolder& Folder, const QString& Name, TGzFileInfo& Info, const SafeTree::TFolderId* Seen)
{
    TExtFileStream s(Folder, Name, Seen);
    return zipInfoOf(s, Name, Info);
}

// KeyMode is -1 when nothing could be read, else the first local header's key mode (0 without a
// 0x9901 field). A split archive is looked at on its first disk, past the span signature when it
// starts with one.
bool ZipHasEncryptedNames(const QString& FileName, int& KeyMode)
{
    KeyMode = -1;
    try {
        auto s = openBackupRead(ZipLastDisk(FileName) > 0 ? ZipSegmentName(FileName, 0) : FileName);
        std::uint8_t sig[4];
        if (s->Read(sig, 4) != 4 || Le32(sig) != ZipSpanSignature)
            s->SetPosition(0);
        TZipFileInfo info;
        if (!ReadZipLocalHeader(*s, info))
            return false;
        KeyMode = info.KeyMode;
        // The names count as encrypted when flag 0x0100 is set in the first entry's local header.
        return (info.Flag & 0x0100) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Goes by the extension of the last path component only, in any letter case ("a.ZIP" is one); the
// content is never read.
bool IsZipFile(const QString& FileName)
{
    return GetExt(FileName.mid(FileName.lastIndexOf(u'/') + 1)).toLower() == QLatin1String("zip");
}
