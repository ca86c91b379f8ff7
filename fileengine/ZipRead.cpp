#include "ZipRead.h"

#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileSearch.h"
#include "KeptMode.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "XlFileUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace {

constexpr std::int64_t kAssemblyLimit = 0x3200000; // split entries assembled in memory up to 50 MiB
constexpr std::int64_t kCompareLimit = 0x100000; // compared in memory up to 1 MiB
constexpr std::int64_t kSmallEntry = 0x10000; // entries read whole up to 64 KiB
// Small entries that unpack to at most this many bytes are inflated in
// memory on the calling thread: a worker of their own would cost more than
// their data.
constexpr std::int64_t kInMemoryOutput = 0x40000;
// Entries are written without a name until they are complete where the file
// system allows it: a new target is then linked in, with no hidden name to
// rename; the file is made with its final mode where nothing changes it.
constexpr unsigned destFlags = SafeFile::sfUnnamed | SafeFile::sfExactMode;

// The permissions a file of the entry is made with (less the umask): those
// of an archive made on Unix, where it has them; the default otherwise.
mode_t permissionsOf(const TPkHeader& Header)
{
    mode_t mode = 0;
    return Header.UnixMode(mode) ? EntryMode(mode) : 0666;
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads the central directory through a buffer, going on with the next disk
// where one ends.
class DirReader {
public:
    DirReader(TZip& Zip, TSegmentStream& Seg, std::uint16_t SegNo)
        : FZip(Zip)
        , FSeg(Seg)
        , FSegNo(SegNo)
    {
    }
    // 0, errRead or errNextSegment.
    int Read(void* Buffer, std::int64_t Count)
    {
        auto* out = static_cast<char*>(Buffer);
        while (Count > 0) {
            if (FPos == FBuf.size()) {
                FBuf.resize(0x10000);
                std::int64_t n = 0;
                try {
                    n = FSeg.Stream->Read(FBuf.data(), FBuf.size());
                } catch (const std::exception&) {
                    return errRead;
                }
                FBuf.resize(n);
                FPos = 0;
                if (n == 0) {
                    // The directory goes on at the start of the next disk.
                    if (const int r = FZip.NextSegment(FSegNo, FSeg); r != 0)
                        return r;
                    continue;
                }
            }
            const std::int64_t n = std::min<std::int64_t>(Count, FBuf.size() - FPos);
            std::memcpy(out, FBuf.constData() + FPos, static_cast<size_t>(n));
            FPos += n;
            out += n;
            Count -= n;
        }
        return 0;
    }

private:
    TZip& FZip;
    TSegmentStream& FSeg;
    std::uint16_t FSegNo;
    QByteArray FBuf;
    qsizetype FPos = 0;
};

// Marks the entries whose names cannot all be restored because one is a
// file and another a folder of the same path ("x" and "x/y"): the later one
// in the archive's order, the one a restore of the entries one after the
// other would fail on. So a restore refuses it before anything is written,
// and the list shows why.
// Returns true when two file entries that may be restored have one name.
bool markNameClashes(TZipDirectory& List)
{
    bool sameNames = false;
    bool emptyFile = false;
    QSet<QString> files;
    QSet<QString> folders;
    files.reserve(static_cast<qsizetype>(List.size()));
    // The folder of the last entry taken: its parents were checked and noted
    // then, and none of them can become a file since (a file of a noted
    // folder's path clashes). The entries of a folder mostly follow each
    // other, so most entries look at no parent.
    QString lastFolder;
    bool haveLast = false;
    for (auto& [name, header] : List) {
        if (header->ErrCode != 0)
            continue;
        QString path = name;
        while (path.endsWith(u'/'))
            path.chop(1);
        if (path.isEmpty()) {
            sameNames = sameNames || (!header->IsDir && std::exchange(emptyFile, true));
            continue;
        }
        const qsizetype last = path.lastIndexOf(u'/');
        const QStringView folder = last < 0 ? QStringView() : QStringView(path).left(last);
        const bool sameFolder = haveLast && folder == lastFolder;
        bool clash = header->IsDir ? files.contains(path) : folders.contains(path);
        if (!sameFolder)
            for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && !clash;
                 slash = path.indexOf(u'/', slash + 1))
                clash = files.contains(path.left(slash));
        if (clash) {
            header->ErrCode = ekError | errNameClash;
            continue;
        }
        if (!sameFolder) {
            for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
                folders.insert(path.left(slash));
            lastFolder = folder.toString();
            haveLast = true;
        }
        if (header->IsDir) {
            folders.insert(path);
        } else {
            const qsizetype before = files.size();
            files.insert(path);
            sameNames = sameNames || files.size() == before;
        }
    }
    return sameNames;
}

} // namespace

// --- TZipReadThread -------------------------------------------------------

TZipReadThread::TZipReadThread(TStream& ZStream, const QString& AFileName, TEncryption* AEncryption,
    const TZipFileInfo& AZipInfo, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
    const TFileProgressEvent& AOnProgress)
    : TUnZipThread(QString(), AFileName, AEncryption, ABufSize, APriority)
    , FZipInfo(AZipInfo)
    , FSpeedLimit(ASpeedLimit)
{
    SetOnProgress(AOnProgress);
    sSource = &ZStream;
    FErrFlag = eaZip;
}

TZipReadThread::TZipReadThread(TStream& ZStream, TStream& ADest, TEncryption* AEncryption,
    const TZipFileInfo& AZipInfo, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
    const TFileProgressEvent& AOnProgress)
    : TZipReadThread(ZStream, QString(), AEncryption, AZipInfo, ASpeedLimit, ABufSize, APriority, AOnProgress)
{
    sDest = &ADest;
}

TZipReadThread::TZipReadThread(TStream& ZStream, TStream& ADest, bool ASpeedLimit, int ABufSize,
    TThreadPriority APriority, const TFileProgressEvent& AOnProgress)
    : TZipReadThread(ZStream, ADest, nullptr, TZipFileInfo(), ASpeedLimit, ABufSize, APriority, AOnProgress)
{
    RdLocalHeader = true;
}

TZipReadThread::~TZipReadThread()
{
    StopAndWait();
}

void TZipReadThread::Execute()
{
    TerminateWithError(ExtractToDest());
}

int TZipReadThread::ReadHeader()
{
    std::int64_t start = 0;
    try {
        start = sSource->Position();
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    if (!ReadZipLocalHeader(*sSource, FZipInfo))
        return ekError | errRead;
    if ((FZipInfo.Flag & 0x0008) && !ZipCentralInfo(*sSource, start, FZipInfo))
        return ekError | errRead;
    return 0;
}

int TZipReadThread::ExtractToDest()
{
    int r = 0;
    if (!DestName.isEmpty()) {
        Overwrite = true;
        r = CreateDest();
    } else if (!sDest) {
        return ekError | errNoStream;
    }
    if (r == 0 && RdLocalHeader)
        r = ReadHeader();
    if (r == 0)
        r = ExtractEntry(FZipInfo, sDest);
    // A destination made here is committed or discarded here; one handed in
    // stays the caller's.
    if (r == 0)
        r = CommitDest();
    sSource = nullptr;
    sDest = nullptr;
    ReleaseStreams();
    return r;
}

int TZipReadThread::ExtractEntry(const TZipFileInfo& Info, TStream* Dest)
{
    return ExtractZipData(*sSource, Dest, Info, FSpeedLimit);
}

TZipCompareThread::~TZipCompareThread()
{
    StopAndWait();
}

void TZipCompareThread::Execute()
{
    TerminateWithError(CompareToDest());
}

int TZipCompareThread::CompareToDest()
{
    if (!sDest)
        return ekError | errNoStream;
    int r = RdLocalHeader ? ReadHeader() : 0;
    if (r != 0)
        return r;
    TStream* reference = sDest;
    TMemoryStream memory;
    std::unique_ptr<TTempFile> file;
    TStream* extracted = &memory;
    if (std::max(FZipInfo.CSize, FZipInfo.USize) > kCompareLimit) {
        try {
            file = std::make_unique<TTempFile>(fTmpDir, QStringLiteral("gzip.tmp"));
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errCreate;
        }
        extracted = &file->Stream();
    }
    r = ExtractEntry(FZipInfo, extracted);
    if (r == 0)
        r = CompareStreams(*reference, *extracted, false);
    sSource = nullptr;
    sDest = nullptr;
    return r;
}

// --- TZipRead -------------------------------------------------------------

TZipRead::TZipRead(const QString& ZipName, const QByteArray& Password, int AKeyMode, int ABufSize)
try : TZip(ZipName, Password, AKeyMode, ABufSize, 0) {
} catch (const EExtFileStreamError& e) {
    const int code = dynamic_cast<const ENotRegularFileError*>(&e) ? errNotRegular : errOpen;
    throw EZipError(TryFormat(Tr("Error opening \"%s\""), { ZipName }), ekError | code, e.Message());
}

TZipRead::TZipRead(SafeTree::TFolderRef Folder, const QString& Name, const SafeTree::TFolderId* Seen,
    const QByteArray& Password, int AKeyMode, int ABufSize)
try : TZip(Folder, Name, Seen, Password, AKeyMode, ABufSize) {
} catch (const EExtFileStreamError& e) {
    const int code = dynamic_cast<const ENotRegularFileError*>(&e) ? errNotRegular : errOpen;
    throw EZipError(
        TryFormat(Tr("Error opening \"%s\""), { DecodeFileName(Folder->PathOf(EncodeFileName(Name))) }),
        ekError | code, e.Message());
}

namespace {

// The folder of the archive ZipName, opened as named.
SafeTree::TFolderRef archiveFolder(const QString& ZipName)
{
    SafeTree::TFolderRef folder;
    QByteArray name;
    if (const int rc = SafeTree::OpenParent(EncodeFileName(ExtendedPath(ZipName)), folder, name))
        throw EZipError(TryFormat(Tr("Error opening \"%s\""), { ZipName }), ekError | errOpen,
            TryFormat(Tr("Cannot open file \"%s\". %s"), { ZipName, SystemErrorMessage(rc) }));
    return folder;
}

} // namespace

TZipRead::TZipRead(const QString& ZipName, const SafeTree::TFolderId* Seen, const QByteArray& Password,
    int AKeyMode, int ABufSize)
    : TZipRead(archiveFolder(ZipName), ZipName.mid(ZipName.lastIndexOf(u'/') + 1), Seen, Password, AKeyMode,
        ABufSize)
{
}

TZipRead::~TZipRead()
{
    Cancel();
    ClearFileList();
}

QString TZipRead::ErrorText(const char* Pattern) const
{
    return TryFormat(Tr(Pattern), { ZName });
}

void TZipRead::ClearFileList()
{
    FileList.clear();
}

namespace {

bool sameFile(const struct stat& A, const struct stat& B)
{
    // A file system that keeps its times to the second at best (FAT and
    // exFAT through FUSE: the change time is the modification time, which
    // any writer may set back) cannot tell a rewrite of the same size from
    // the file it was: only a change time below the second is trusted.
    if (A.st_ctim.tv_nsec == 0)
        return false;
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size
        && A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec
        && A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

} // namespace

bool TZipRead::TKeptDirectory::Identify(const TZipRead& Zip)
{
    Identified = Zip.FStream && ::fstat(Zip.FStream->Handle(), &File) == 0;
    return Identified;
}

std::unique_ptr<TZipRead::TKeptDirectory> TZipRead::KeepDirectory(std::unique_ptr<TKeptDirectory> Identified)
{
    if (!Identified || !Identified->Identified || FNumSeg > 0)
        return nullptr;
    Identified->List = std::move(FileList);
    FileList.clear();
    Identified->DirOffset = bod;
    Identified->SameNames = FSameNames;
    Identified->NumSeg = FNumSeg;
    Identified->CurSeg = FCurSeg;
    return Identified;
}

bool TZipRead::AdoptDirectory(std::unique_ptr<TKeptDirectory> Kept)
{
    struct stat now { };
    if (!Kept || !Kept->Identified || !FStream || ::fstat(FStream->Handle(), &now) != 0
        || !sameFile(Kept->File, now))
        return false;
    FileList = std::move(Kept->List);
    bod = Kept->DirOffset;
    FSameNames = Kept->SameNames;
    FNumSeg = Kept->NumSeg;
    FCurSeg = Kept->CurSeg;
    return true;
}

void TZipRead::ReadDirectory(const TDirStat& Callback)
{
    const QString readError = ErrorText("Error reading from \"%s\"");
    TZipEndInfo end;
    bool ok = false;
    try {
        ok = ReadZipEndInfo(*FStream, end);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        throw EZipError(readError, ekError | errZipSignature);
    FNumSeg = static_cast<int>(end.Disk);
    FCurSeg = FNumSeg;
    ClearFileList();

    TSegmentStream seg;
    std::uint16_t segNo = static_cast<std::uint16_t>(end.DirDisk);
    int error = OpenSegment(segNo, seg);
    if (error == 0) {
        try {
            seg.Stream->SetPosition(end.DirOffset);
        } catch (const std::exception&) {
            error = errRead;
        }
    }
    bod = end.DirOffset;
    bool nameDecryptFailed = false;
    const bool processEvents
        = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    std::int64_t lastEvents = nowMs();
    DirReader reader(*this, seg, segNo);
    for (std::int64_t i = 0; error == 0 && i < end.Entries; ++i) {
        if (processEvents && nowMs() - lastEvents >= 50) {
            QCoreApplication::processEvents();
            lastEvents = nowMs();
        }
        std::uint8_t h[46];
        if ((error = reader.Read(h, sizeof h)) != 0)
            break;
        if (Le32(h) != ZipCentralSignature) {
            error = errZipSignature;
            break;
        }
        const std::uint16_t madeBy = Le16(h + 4);
        const std::uint16_t version = Le16(h + 6);
        const std::uint16_t flag = Le16(h + 8);
        const std::uint16_t method = Le16(h + 10);
        const std::uint32_t time = Le32(h + 12);
        const std::uint32_t crc = Le32(h + 16);
        std::int64_t csize = Le32(h + 20);
        std::int64_t usize = Le32(h + 24);
        const int nameLen = Le16(h + 28);
        const int extraLen = Le16(h + 30);
        const int commentLen = Le16(h + 32);
        std::uint16_t disk = Le16(h + 34);
        const std::uint32_t extAttr = Le32(h + 38);
        const std::uint16_t attr = static_cast<std::uint16_t>(extAttr & 0xFFFF);
        std::int64_t offset = Le32(h + 42);
        QByteArray rest(nameLen + extraLen + commentLen, Qt::Uninitialized);
        // The comment is read too, so the next entry starts where it should.
        if ((error = reader.Read(rest.data(), rest.size())) != 0)
            break;
        QByteArray nameBytes = rest.left(nameLen);
        const auto* x = reinterpret_cast<const std::uint8_t*>(rest.constData()) + nameLen;
        std::uint16_t encVers = 0, encMode = 0, encMeth = 0;
        QString unicodeName;
        // The exact modification time: the extended timestamp's first, else
        // the NTFS field's.
        bool haveUt = false, haveNtfs = false;
        TFileTime utTime = 0, ntfsTime = 0;
        for (int left = extraLen; left >= 4;) {
            const std::uint16_t id = Le16(x);
            const int len = Le16(x + 2);
            if (len > left - 4)
                break;
            const std::uint8_t* d = x + 4;
            if (id == 0x0001) {
                int off = 0;
                if (usize == 0xFFFFFFFF && off + 8 <= len)
                    usize = static_cast<std::int64_t>(Le64(d + off)), off += 8;
                if (csize == 0xFFFFFFFF && off + 8 <= len)
                    csize = static_cast<std::int64_t>(Le64(d + off)), off += 8;
                if (offset == 0xFFFFFFFF && off + 8 <= len)
                    offset = static_cast<std::int64_t>(Le64(d + off)), off += 8;
                if (disk == 0xFFFF && off + 4 <= len)
                    disk = static_cast<std::uint16_t>(Le32(d + off));
            } else if (id == 0x9901 && len >= 7) {
                encVers = Le16(d);
                encMode = d[4];
                encMeth = Le16(d + 5);
            } else if (id == 0x9909 && FEncrypt && (flag & 0x0100)) {
                QByteArray real;
                const bool decrypted = DecryptName(QByteArray(reinterpret_cast<const char*>(d), len), real);
                if (decrypted)
                    nameBytes = real;
                nameDecryptFailed = !decrypted;
            } else if (id == 0x5455 && len >= 5 && (d[0] & 1)) {
                // Seconds since 1970, read unsigned as most readers do: times
                // past 2038 rather than before 1970.
                utTime = FileSearch::UnixToFileTime(Le32(d + 1), 0);
                haveUt = true;
            } else if (id == 0x000a && len >= 4) {
                for (int at = 4; at + 4 <= len;) {
                    const int tag = Le16(d + at), size = Le16(d + at + 2);
                    if (size > len - at - 4)
                        break;
                    if (tag == 1 && size >= 24) {
                        const auto t = static_cast<std::int64_t>(Le64(d + at + 4));
                        haveNtfs = t > 0;
                        ntfsTime = t;
                        break;
                    }
                    at += 4 + size;
                }
            } else if (id == 0x7075 && len >= 5 && d[0] == 1
                && Le32(d + 1) == crc32(0, reinterpret_cast<const Bytef*>(nameBytes.constData()), nameLen)) {
                // The UTF-8 form of the name that Info-ZIP adds.
                unicodeName = QString::fromUtf8(reinterpret_cast<const char*>(d + 5), len - 5);
            }
            x += 4 + len;
            left -= 4 + len;
        }
        const int host = madeBy >> 8;
        QString name = !unicodeName.isEmpty() && !(flag & 0x0800)
            ? unicodeName.replace(u'\\', u'/')
            : ZipNameToText(nameBytes, flag, host == 3 || host == 19);
        const QString stored = name;
        std::uint32_t errCode = 0;
        const bool folder = nameBytes.endsWith('/') || nameBytes.endsWith('\\') || (attr & 0x10);
        // A file whose name is nothing once made safe (".", "") would take
        // the destination folder's own name.
        if (CheckZipEntryName(name) != 0 || (name.isEmpty() && !folder)) {
            // A refused name is listed and reported as the archive has it,
            // only without control characters.
            errCode = ekError | errUnsafeName;
            name = stored;
            for (QChar& c : name)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                    c = u'_';
        }
        // Only AES is read: entries in the old zip encryption or the strong
        // encryption are refused up front, not asked a password for.
        if (errCode == 0 && (flag & 0x0001) && (method != 99 || (flag & 0x0040)))
            errCode = ekError | errCryptMethod;
        // An entry packed in a method that is not read (bzip2, LZMA,
        // Deflate64, ...) is one entry that cannot be restored.
        const std::uint16_t packed = method == 99 ? encMeth : method;
        if (errCode == 0 && !folder && ((method == 99 && !(flag & 0x0001)) || (packed != 0 && packed != 8)))
            errCode = ekError | errFormat;
        // An offset near 2^63 with bytes in front would wrap: such an entry
        // lies in no file.
        if (__builtin_add_overflow(offset, end.Prefix, &offset)) {
            offset = std::numeric_limits<std::int64_t>::max();
            if (errCode == 0)
                errCode = ekError | errHeader;
        }
        if (OnReadDirStatus)
            OnReadDirStatus(static_cast<int>(i), name);
        if (Callback)
            Callback(static_cast<int>(i), name);
        FileList.emplace_back(name,
            std::make_unique<TPkHeader>(nameBytes, QByteArray(), errCode,
                static_cast<std::uint32_t>(46 + nameLen + extraLen), time, crc, attr, version, flag, method,
                encVers, encMode, encMeth, disk, offset, csize, usize));
        TPkHeader& added = *FileList.back().second;
        added.Host = static_cast<std::uint8_t>(host);
        added.ExtAttr = extAttr;
        added.HasExactTime = haveUt || haveNtfs;
        added.ExactTime = haveUt ? utTime : ntfsTime;
    }
    seg.Reset();
    MarkOverlaps(end);
    FSameNames = markNameClashes(FileList);
    if (error == 0 && nameDecryptFailed)
        error = errDecrypt;
    if (error != 0)
        throw EZipError(readError, ekError | error);
}

void TZipRead::MarkOverlaps(const TZipEndInfo& End)
{
    // Every entry takes at least its 30-byte local header and its data, one
    // after the other on its disk; the directory follows them. An entry
    // whose data, as declared, reach into the next entry (or the directory)
    // cannot be restored: many names for the same data are the trick of
    // archives that unpack to far more than they hold, and a declared size
    // beyond what follows is a lie. The entries around it stay.
    struct TSpan {
        std::uint16_t Disk;
        std::int64_t Start;
        std::int64_t End;
        TPkHeader* Header;
    };
    std::vector<TSpan> spans;
    spans.reserve(FileList.size());
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    for (const auto& entry : FileList) {
        TPkHeader& h = *entry.second;
        const std::int64_t start = std::max<std::int64_t>(h.Offset, 0);
        const std::int64_t size = std::max<std::int64_t>(h.CSize, 0);
        const std::int64_t end = size > most - start - 30 ? most : start + 30 + size;
        spans.push_back({ h.Segment, start, end, &h });
    }
    std::stable_sort(spans.begin(), spans.end(), [](const TSpan& a, const TSpan& b) {
        return a.Disk != b.Disk ? a.Disk < b.Disk : a.Start < b.Start;
    });
    const std::int64_t dirStart = End.DirOffset;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TSpan& s = spans[i];
        std::int64_t limit = most;
        if (i + 1 < spans.size() && spans[i + 1].Disk == s.Disk)
            limit = spans[i + 1].Start;
        if (s.Disk == End.DirDisk && End.DirSize > 0 && s.Start < dirStart)
            limit = std::min(limit, dirStart);
        s.Header->Limit = limit;
        const bool overlaps = s.End > limit
            || (s.Disk == End.DirDisk && End.DirSize > 0 && s.Start >= dirStart
                && s.Start < dirStart + std::min(End.DirSize, most - dirStart));
        if (overlaps && s.Header->ErrCode == 0)
            s.Header->ErrCode = ekError | errOverlap;
    }
}

QString TZipRead::Filename(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FileList.size()))
        return QString();
    return FileList[static_cast<size_t>(Index)].first;
}

bool TZipRead::IsEncrypted(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FileList.size()))
        return false;
    return (FileList[static_cast<size_t>(Index)].second->GpFlag & 0x0001) != 0;
}

int TZipRead::ReadLocalHeader(TStream& Stream, const TPkHeader& pkHeader, TZipFileInfo& Info)
{
    try {
        Stream.SetPosition(pkHeader.Offset);
    } catch (const std::exception&) {
        return errRead;
    }
    return ParseLocalHeader(Stream, pkHeader, Info);
}

int TZipRead::ParseLocalHeader(TStream& Stream, const TPkHeader& pkHeader, TZipFileInfo& Info)
{
    // The entry's name is the central directory's; the local header must
    // say the same of it (a real name kept encrypted aside).
    const bool nameKnown = !(pkHeader.GpFlag & 0x0100);
    if (!ReadZipLocalHeader(Stream, Info, false, nameKnown ? &pkHeader.FName : nullptr))
        return errRead;
    if (FEncryption)
        FEncryption->SetKeyMode(Info.KeyMode);
    // An archive that says one thing in its directory and another in the
    // local header is not restored from either: a small directory over
    // large data would get by the check of overlapping entries. Sizes
    // behind the data, or left to a zip64 field the local header lacks, are
    // the directory's.
    bool differs = Info.NameDiffers || Info.Method != pkHeader.CompMethod
        || (Info.Flag & 0x0001) != (pkHeader.GpFlag & 0x0001);
    if (!(Info.Flag & 0x0008))
        differs = differs || Info.Crc != pkHeader.CRC
            || (Info.CSize != 0xFFFFFFFF && Info.CSize != pkHeader.CSize)
            || (Info.USize != 0xFFFFFFFF && Info.USize != pkHeader.USize);
    if (differs)
        return errHeader;
    Info.Crc = pkHeader.CRC;
    Info.CSize = pkHeader.CSize;
    Info.USize = pkHeader.USize;
    // What is read ends before the next entry, its header's length counted.
    const std::int64_t room = pkHeader.Limit - std::max<std::int64_t>(pkHeader.Offset, 0) - Info.HeaderSize;
    if (Info.CSize < 0 || Info.CSize > room)
        return errOverlap;
    return 0;
}

QString TZipRead::LocalHeaderText(int Code)
{
    if (Code == errHeader)
        return Tr("the local header of the entry differs from the archive's directory");
    if (Code == errOverlap)
        return Tr("the data of the entry reach into the next entry");
    return FormatLastError();
}

int TZipRead::RunThread(TZipReadThread& Thread, QString& SysErrMsg, std::int64_t Size)
{
    ZipThread = &Thread;
    if (FRunner && Size >= 0 && Size <= WorkerInlineLimit) {
        Thread.RunHere();
        ZipThread = nullptr;
        SysErrMsg = Thread.SysErrorMsg();
        return Thread.ErrorCode() & 0xFF;
    }
    Thread.SetRunner(FRunner);
    Thread.Start();
    if (!WaitForWorker(Thread, OnTimeout)) {
        // Given up: stop the worker, still serving its progress calls.
        Thread.CancelThread();
        WaitForWorker(Thread);
    }
    ZipThread = nullptr;
    SysErrMsg = Thread.SysErrorMsg();
    return Thread.ErrorCode() & 0xFF;
}

int TZipRead::ExtractEntry(TStream& Source, TStream& Dest, const TZipFileInfo& Info, QString& SysErrMsg)
{
    TZipReadThread thread(
        Source, Dest, FEncryption.get(), Info, !FIsTemp, FBufferSize, ThreadPriority, FOnProgress);
    // Inflating stops at the declared size, so the larger of both bounds the
    // work done on the calling thread: a small entry that unpacks to much
    // goes to the runner, where a stop ends it.
    return RunThread(thread, SysErrMsg, std::max(Info.CSize, Info.USize));
}

int TZipRead::CompareEntry(TStream& Source, TStream& Ref, const TZipFileInfo& Info, QString& SysErrMsg)
{
    TZipCompareThread thread(
        Source, Ref, FEncryption.get(), Info, !FIsTemp, FBufferSize, ThreadPriority, FOnProgress);
    return RunThread(thread, SysErrMsg);
}

bool TZipRead::ReadSmallEntry(const TPkHeader& pkHeader, TZipFileInfo& Info, std::int64_t& DataStart)
{
    // The local header usually has the central one's extra fields; what is
    // read beyond that leaves room for a few more.
    if (pkHeader.CSize < 0 || pkHeader.CSize > kSmallEntry || pkHeader.Offset < 0)
        return false;
    const std::int64_t central = std::max<std::int64_t>(std::int64_t(pkHeader.DirLength) - 46, 0);
    const std::int64_t want = 30 + central + 256 + pkHeader.CSize;
    if (want > kSmallEntry)
        return false;
    if (FSmall.size() < kSmallEntry)
        FSmall.resize(kSmallEntry);
    ssize_t got;
    do
        got = ::pread(FStream->Handle(), FSmall.data(), static_cast<size_t>(want), pkHeader.Offset);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    TMemoryStream header(QByteArray::fromRawData(FSmall.constData(), got));
    if (ParseLocalHeader(header, pkHeader, Info) != 0)
        return false;
    DataStart = header.Position();
    // Data that do not lie whole in what was read are read from the file.
    return Info.CSize >= 0 && Info.CSize <= got - DataStart;
}

int TZipRead::ExtractInMemory(
    const TZipFileInfo& Info, const std::uint8_t* Data, TStream& Dest, QString& SysErrMsg)
{
    // Checked, counted and reported as the worker's ExtractZipData does.
    if (Info.CSize < 0 || Info.USize < 0)
        return errHeader;
    if (FOnProgress)
        FOnProgress(acUnCompress, -Info.USize, false);
    const std::uint8_t* out = Data;
    std::size_t produced = static_cast<std::size_t>(Info.CSize);
    if (Info.Method == 8) {
        // One byte more than declared shows data that unpack to more.
        const qsizetype room = static_cast<qsizetype>(Info.USize) + 1;
        if (FSmallOut.size() < room)
            FSmallOut.resize(room);
        if (!FInflater)
            FInflater = std::make_unique<TRawInflater>();
        auto* buffer = reinterpret_cast<std::uint8_t*>(FSmallOut.data());
        if (!FInflater->Inflate(
                Data, static_cast<std::size_t>(Info.CSize), buffer, std::size_t(room), produced, SysErrMsg))
            return errRead;
        out = buffer;
    }
    const std::uint32_t crc = UpdateCrc(0, out, static_cast<std::int64_t>(produced));
    if (produced > 0) {
        try {
            Dest.WriteBuffer(out, static_cast<std::int64_t>(produced));
        } catch (const EWriteFileStreamError& e) {
            SysErrMsg = e.Message();
            return IsDiskFullError(e.ErrorCode()) ? errDiskFull : errWrite;
        } catch (const std::exception& e) {
            SysErrMsg = ExceptionMessage(e);
            return errWrite;
        }
    }
    if (FOnProgress)
        FOnProgress(acUnCompress, static_cast<std::int64_t>(produced), false);
    if (crc != Info.Crc || static_cast<std::int64_t>(produced) != Info.USize) {
        SysErrMsg = Tr("CRC error");
        return errRead;
    }
    return 0;
}

int TZipRead::ExtractFromZip(const TPkHeader& pkHeader, TStream& Dest, QString& SysErrMsg)
{
    TZipFileInfo info;
    // A small entry is read with one call instead of a seek and a read for
    // each part: most of the time of an archive of many small entries.
    std::int64_t dataStart = 0;
    if (ReadSmallEntry(pkHeader, info, dataStart)) {
        if (!(info.Flag & 0x0001) && (info.Method == 0 || info.Method == 8) && info.USize >= 0
            && info.USize <= kInMemoryOutput)
            return ExtractInMemory(
                info, reinterpret_cast<const std::uint8_t*>(FSmall.constData()) + dataStart, Dest, SysErrMsg);
        TMemoryStream source(QByteArray::fromRawData(FSmall.constData(), dataStart + info.CSize));
        source.SetPosition(dataStart);
        return ExtractEntry(source, Dest, info, SysErrMsg);
    }
    if (const int r = ReadLocalHeader(*FStream, pkHeader, info); r != 0) {
        SysErrMsg = LocalHeaderText(r);
        return r;
    }
    return ExtractEntry(*FStream, Dest, info, SysErrMsg);
}

int TZipRead::CompareFromZip(const TPkHeader& pkHeader, TStream& Ref, QString& SysErrMsg)
{
    TZipFileInfo info;
    if (const int r = ReadLocalHeader(*FStream, pkHeader, info); r != 0) {
        SysErrMsg = LocalHeaderText(r);
        return r;
    }
    return CompareEntry(*FStream, Ref, info, SysErrMsg);
}

int TZipRead::WithEntryData(const TPkHeader& pkHeader, QString& SysErrMsg,
    const std::function<int(TStream& Source, const TZipFileInfo& Info)>& Run)
{
    TSegmentStream seg;
    std::uint16_t segNo = pkHeader.Segment;
    int r = OpenSegment(segNo, seg);
    if (r != 0)
        return r;
    TZipFileInfo info;
    if (const int rc = ReadLocalHeader(*seg.Stream, pkHeader, info); rc != 0) {
        SysErrMsg = LocalHeaderText(rc);
        return rc;
    }
    std::int64_t dataStart = 0, diskSize = 0;
    try {
        dataStart = seg.Stream->Position();
        diskSize = seg.Stream->Size();
    } catch (const std::exception& e) {
        SysErrMsg = ExceptionMessage(e);
        return errRead;
    }
    // (Compared without a sum: a lying size must not overflow.)
    if (info.CSize <= diskSize - dataStart)
        return Run(*seg.Stream, info);
    // The data go on over the next disks: put the pieces together first.
    TMemoryStream memory;
    std::unique_ptr<TTempFile> file;
    TStream* assembly = &memory;
    if (pkHeader.USize > kAssemblyLimit) {
        try {
            file = std::make_unique<TTempFile>(fZipTmpDir, QStringLiteral("zip.tmp"));
        } catch (const std::exception& e) {
            SysErrMsg = ExceptionMessage(e);
            return errCreate;
        }
        assembly = &file->Stream();
    }
    std::int64_t assembled = diskSize - dataStart;
    r = CopyStream(*seg.Stream, *assembly, assembled, !FIsTemp, SysErrMsg);
    while (r == 0 && assembled < info.CSize) {
        r = NextSegment(segNo, seg);
        if (r != 0)
            break;
        std::int64_t n = 0;
        try {
            n = std::min(info.CSize - assembled, seg.Stream->Size());
        } catch (const std::exception& e) {
            SysErrMsg = ExceptionMessage(e);
            r = errRead;
            break;
        }
        if (n <= 0) {
            r = errRead;
            break;
        }
        r = CopyStream(*seg.Stream, *assembly, n, !FIsTemp, SysErrMsg);
        assembled += n;
    }
    if (r != 0)
        return r;
    try {
        assembly->SetPosition(0);
    } catch (const std::exception& e) {
        SysErrMsg = ExceptionMessage(e);
        return errRead;
    }
    return Run(*assembly, info);
}

int TZipRead::ExtractFromSegments(const TPkHeader& pkHeader, TStream& Dest, QString& SysErrMsg)
{
    if (pkHeader.Segment == FCurSeg)
        return ExtractFromZip(pkHeader, Dest, SysErrMsg);
    return WithEntryData(pkHeader, SysErrMsg, [&](TStream& Source, const TZipFileInfo& Info) {
        return ExtractEntry(Source, Dest, Info, SysErrMsg);
    });
}

int TZipRead::CompareFromSegments(const TPkHeader& pkHeader, TStream& Ref, QString& SysErrMsg)
{
    if (pkHeader.Segment == FCurSeg)
        return CompareFromZip(pkHeader, Ref, SysErrMsg);
    return WithEntryData(pkHeader, SysErrMsg, [&](TStream& Source, const TZipFileInfo& Info) {
        return CompareEntry(Source, Ref, Info, SysErrMsg);
    });
}

void TZipRead::ExtractToFile(const TPkHeader& pkHeader, const QString& DestFilename, bool ResetArchiveBit)
{
    if (pkHeader.ErrCode != 0)
        throw EZipError(ErrorText("Error reading from \"%s\""), static_cast<int>(pkHeader.ErrCode));
    SafeTree::TFolderRef folder;
    QByteArray name;
    if (const int rc = SafeTree::OpenParent(EncodeFileName(ExtendedPath(DestFilename)), folder, name))
        throw EZipError(ErrorText("Error reading from \"%s\""), ekError | errCreate, FormatSystemError(rc));
    ExtractToFile(pkHeader, std::move(folder), DecodeFileName(name), ResetArchiveBit);
}

void TZipRead::ExtractToFile(
    const TPkHeader& pkHeader, const SafeTree::TFolder& Folder, const QString& Name, bool ResetArchiveBit)
{
    if (pkHeader.IsSymlink()) {
        ExtractLink(pkHeader, Folder, Name, true, nullptr);
        return;
    }
    ExtractToDestFile(
        pkHeader, [&] { return DecodeFileName(Folder.PathOf(EncodeFileName(Name))); }, ResetArchiveBit,
        [&] {
            return std::make_unique<TWriteFileStream>(
                Folder, Name, true, 0x08000000, destFlags, permissionsOf(pkHeader));
        });
}

void TZipRead::ExtractToFile(const TPkHeader& pkHeader, SafeTree::TFolderRef Folder, const QString& Name,
    bool ResetArchiveBit, bool Overwrite, const struct stat* Seen)
{
    if (pkHeader.IsSymlink()) {
        ExtractLink(pkHeader, *Folder, Name, Overwrite, Seen);
        return;
    }
    const unsigned flags = destFlags | (Overwrite && Seen ? SafeFile::sfReplaceExisting : 0u);
    // Folder stays held here: messages name the file after the stream went.
    const SafeTree::TFolder& folder = *Folder;
    const FileTimes::TKeeping keeping = TimeKeepingOf(Folder);
    ExtractToDestFile(
        pkHeader, [&] { return DecodeFileName(folder.PathOf(EncodeFileName(Name))); }, ResetArchiveBit,
        [&] {
            auto dest = std::make_unique<TWriteFileStream>(
                Folder, Name, Overwrite, 0x08000000, flags, permissionsOf(pkHeader));
            if (Overwrite && Seen)
                dest->ReplaceOnly(*Seen);
            return dest;
        },
        keeping);
}

void TZipRead::ExtractLink(const TPkHeader& pkHeader, const SafeTree::TFolder& Folder, const QString& Name,
    bool Overwrite, const struct stat* Seen)
{
    // A link is made at once and goes to no batch: the batch and its
    // report given for it end here, and the entry before it no longer
    // counts as batched.
    FBatched = false;
    FCommitBatch = nullptr;
    FCommitDone = nullptr;
    FHasOwner = false;
    const auto readError = [this] { return ErrorText("Error reading from \"%s\""); };
    if (pkHeader.ErrCode != 0)
        throw EZipError(readError(), static_cast<int>(pkHeader.ErrCode));
    // The target is a path: a longer one is no link any system makes.
    constexpr std::int64_t longest = 4095;
    if (pkHeader.USize <= 0 || pkHeader.USize > longest || pkHeader.CSize > 2 * longest + 64)
        throw EZipError(readError(), ekError | errHeader, Tr("no valid target of a symbolic link"));
    TMemoryStream data;
    QString sysErrMsg;
    int r = NumberOfSegments() > 0 ? ExtractFromSegments(pkHeader, data, sysErrMsg)
                                   : ExtractFromZip(pkHeader, data, sysErrMsg);
    const QByteArray target = data.Data().left(static_cast<qsizetype>(data.Size()));
    if (r == 0 && (target.isEmpty() || target.contains('\0'))) {
        r = errHeader;
        sysErrMsg = Tr("no valid target of a symbolic link");
    }
    if (r != 0)
        throw EZipError(readError(), ekError | r, sysErrMsg);
    // The link is made as it is stored, whatever it points to: it is only
    // a link. Nothing is written through it, now or by a later entry (the
    // way to a file never follows a link in the destination).
    const QByteArray name = EncodeFileName(Name);
    TFileTime utc = 0;
    const bool timed = EntryTime(pkHeader, utc);
    int timeRc = 0;
    // Overwrite without a look replaces what is there now, and only that.
    struct stat there { };
    const struct stat* seen = Overwrite ? Seen : nullptr;
    if (Overwrite && !Seen && ::fstatat(Folder.Fd(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        seen = &there;
    const int rc = MakeLinkAt(Folder.Fd(), name, target, timed ? &utc : nullptr, seen, timeRc);
    if (rc != 0)
        throw EZipError(readError(), ekError | CommitErrorIndex(rc), LinkErrorText(rc));
    if (timeRc != 0)
        throw EZipError(
            TryFormat(Tr("Error setting timestamps of \"%s\""), { DecodeFileName(Folder.PathOf(name)) }),
            ekWarning | errSetTime, FormatTimeError(timeRc));
}

void TZipRead::ExtractToDestFile(const TPkHeader& pkHeader, const std::function<QString()>& Shown,
    bool ResetArchiveBit, const std::function<std::unique_ptr<TWriteFileStream>()>& MakeDest,
    std::optional<FileTimes::TKeeping> Keeping)
{
    // A batch and an owner serve this entry alone.
    FBatched = false;
    SafeFile::TCommitBatch* batch = std::exchange(FCommitBatch, nullptr);
    SafeFile::TCommitBatch::TDone done = std::exchange(FCommitDone, nullptr);
    const bool owned = std::exchange(FHasOwner, false);
    // Messages are made only when they are needed: an archive of many small
    // entries would spend a good part of its time on them.
    const auto readError = [this] { return ErrorText("Error reading from \"%s\""); };
    if (pkHeader.ErrCode != 0)
        throw EZipError(readError(), static_cast<int>(pkHeader.ErrCode));
    std::unique_ptr<TWriteFileStream> dest;
    try {
        dest = MakeDest();
        dest->SetBatch(batch, std::move(done));
    } catch (const EWriteFileStreamError& e) {
        throw EZipError(readError(), ekError | DestErrorIndex(e.ErrorCode(), errCreate), ExceptionMessage(e));
    } catch (const std::exception& e) {
        throw EZipError(readError(), ekError | errCreate, ExceptionMessage(e));
    }
    QString sysErrMsg;
    int r = NumberOfSegments() > 0 ? ExtractFromSegments(pkHeader, *dest, sysErrMsg)
                                   : ExtractFromZip(pkHeader, *dest, sysErrMsg);
    // Time and attributes go on the new file's descriptor before it takes
    // the target's name; failing to set them leaves a complete file.
    int timeRc = 0;
    int attrRc = 0;
    if (r == 0) {
        std::uint32_t attr = pkHeader.Attr;
        if (ResetArchiveBit)
            attr &= ~0x20u;
        // The new file has no stored bits; its owner comes first (a change
        // of owner takes set-id bits away), its mode last, as a read-only
        // file takes no attributes. An archive made on Unix gives its
        // permissions (KeptMode).
        if (owned)
            GiveOwner(dest->Handle(), FOwner.first, FOwner.second);
        attrRc = FileAttributes::SetStoredFd(dest->Handle(), attr, 0);
        mode_t unixMode = 0;
        const int modeRc = dest->ApplyMode(
            pkHeader.UnixMode(unixMode) ? EntryMode(unixMode) : FileAttributes::ModeFor(dest->Mode(), attr));
        if (attrRc == 0)
            attrRc = modeRc;
        TFileTime utc = 0;
        timeRc = EntryTime(pkHeader, utc) ? SetFileUtcTimeFd(dest->Handle(), utc, Keeping) : EINVAL;
        const int rc = dest->Commit();
        FBatched = rc == 0 && dest->Batched();
        if (rc != 0) {
            r = CommitErrorIndex(rc);
            sysErrMsg = FormatSystemError(rc);
        }
    }
    dest.reset();
    if (r != 0) {
        FErrorFlag = r == errWrite || r == errDiskFull;
        throw EZipError(readError(), ekError | r, sysErrMsg);
    }
    if (timeRc != 0)
        throw EZipError(TryFormat(Tr("Error setting timestamps of \"%s\""), { Shown() }),
            ekWarning | errSetTime, FormatTimeError(timeRc));
    if (attrRc != 0)
        throw EZipError(TryFormat(Tr("Error setting attributes of \"%s\""), { Shown() }),
            ekWarning | errSetAttr, FormatSystemError(attrRc));
}

bool TZipRead::EntryTime(std::uint32_t DosTime, TFileTime& Utc)
{
    if (!FTimeKnown || DosTime != FLastDosTime) {
        // A date of zeros (month and day 0, as writers store "no time") is
        // the first day of 1980, as the other tools read it.
        std::uint32_t dos = DosTime;
        if (((dos >> 21) & 0xF) == 0)
            dos |= 1u << 21;
        if (((dos >> 16) & 0x1F) == 0)
            dos |= 1u << 16;
        FLastTimeValid = DosTimeToUtc(dos, FLastUtc);
        FLastDosTime = DosTime;
        FTimeKnown = true;
    }
    Utc = FLastUtc;
    return FLastTimeValid;
}

bool TZipRead::EntryTime(const TPkHeader& Header, TFileTime& Utc)
{
    if (Header.HasExactTime) {
        Utc = Header.ExactTime;
        return true;
    }
    return EntryTime(Header.TimeStamp, Utc);
}

void TZipRead::ExtractToFile(int Index, const QString& DestFilename, bool ResetArchiveBit)
{
    const QString readError = ErrorText("Error reading from \"%s\"");
    if (Index < 0 || Index >= static_cast<int>(FileList.size()))
        throw EZipError(readError, ekError | errRead);
    const TPkHeader& h = *FileList[static_cast<size_t>(Index)].second;
    if (h.ErrCode != 0)
        throw EZipError(readError, static_cast<int>(h.ErrCode));
    if ((h.GpFlag & 0x0001) && !FEncrypt)
        throw EZipError(readError, ekError | errDecrypt);
    ExtractToFile(h, DestFilename, ResetArchiveBit);
}

bool TZipRead::ExtractToStream(const QString& Filename, TStream& sDest)
{
    const TPkHeader* header = nullptr;
    for (const auto& entry : FileList)
        if (entry.first.compare(Filename, Qt::CaseInsensitive) == 0) {
            header = entry.second.get();
            break;
        }
    if (!header)
        return false;
    try {
        FStream->SetPosition(header->Offset);
    } catch (const std::exception& e) {
        throw EZipError(ErrorText("Error extracting from \"%s\""), ekError | errRead, ExceptionMessage(e));
    }
    TZipReadThread thread(*FStream, sDest, !FIsTemp, FBufferSize, ThreadPriority, FOnProgress);
    QString sysErrMsg;
    const int r = RunThread(thread, sysErrMsg);
    try {
        sDest.SetPosition(0);
    } catch (const std::exception&) {
    }
    if (r != 0)
        throw EZipError(ErrorText("Error extracting from \"%s\""), ekError | r, sysErrMsg);
    return true;
}

void TZipRead::CompareToFile(const TPkHeader& pkHeader, const QString& RefFilename)
{
    const QString path = ExtendedPath(RefFilename);
    const QString text = TryFormat(Tr("Error comparing file from \"%s\" to \"%s\""),
        { ZName, RefFilename.mid(RefFilename.lastIndexOf(u'/') + 1) });
    int r = 0;
    QString sysErrMsg;
    std::unique_ptr<TExtFileStream> ref;
    if (!FileExistsXL(path)) {
        r = errNotFound;
    } else {
        try {
            ref = std::make_unique<TExtFileStream>(path, fmOpenRead | fmShareDenyNone);
        } catch (const std::exception& e) {
            r = errCreate;
            sysErrMsg = ExceptionMessage(e);
        }
    }
    if (r == 0)
        r = NumberOfSegments() > 0 ? CompareFromSegments(pkHeader, *ref, sysErrMsg)
                                   : CompareFromZip(pkHeader, *ref, sysErrMsg);
    ref.reset();
    if (r != 0) {
        FErrorFlag = r == errVerify;
        throw EZipError(text, ekError | (r & 0xFF), sysErrMsg);
    }
}

void TZipRead::CompareToFile(int Index, const QString& DestFilename)
{
    if (Index < 0 || Index >= static_cast<int>(FileList.size()))
        return;
    const TPkHeader& h = *FileList[static_cast<size_t>(Index)].second;
    if ((h.GpFlag & 0x0001) && !FEncrypt)
        throw EZipError(ErrorText("Error reading from \"%s\""), ekError | errDecrypt);
    CompareToFile(h, DestFilename);
}

void TZipRead::Cancel()
{
    if (ZipThread && !ZipThread->Done())
        ZipThread->CancelThread();
}
