#include "GzUtils.h"

#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "XlFileUtils.h"

#include <QByteArray>

#include <climits>
#include <limits>
#include <memory>

namespace {

// Reads the header through a small buffer (names are read up to their zero
// byte) and puts the stream back on the first byte after what was used.
class HeaderReader {
public:
    explicit HeaderReader(TStream& s)
        : FStream(s)
        , FStart(s.Position())
    {
    }
    // The next byte; false at the end of the data.
    bool Byte(std::uint8_t& b)
    {
        if (FPos == FBuf.size() && !Fill())
            return false;
        b = static_cast<std::uint8_t>(FBuf.at(FPos++));
        ++FUsed;
        return true;
    }
    // Count bytes little-endian into a number; false when the data end first.
    bool Number(int count, std::uint64_t& v)
    {
        v = 0;
        for (int i = 0; i < count; ++i) {
            std::uint8_t b;
            if (!Byte(b))
                return false;
            v |= std::uint64_t(b) << (8 * i);
        }
        return true;
    }
    bool Skip(std::int64_t count)
    {
        std::uint8_t b;
        for (std::int64_t i = 0; i < count; ++i)
            if (!Byte(b))
                return false;
        return true;
    }
    // The bytes up to a zero byte (which is consumed); false when the data
    // end before it or more than MaxLength bytes come first. Without Out
    // the bytes are only passed over.
    bool ZeroTerminated(QByteArray* out, std::int64_t MaxLength)
    {
        if (out)
            out->clear();
        std::uint8_t b;
        for (std::int64_t n = 0; Byte(b); ++n) {
            if (b == 0)
                return true;
            if (n >= MaxLength)
                return false;
            if (out)
                out->append(static_cast<char>(b));
        }
        return false;
    }
    void Finish() { FStream.SetPosition(FStart + FUsed); }

private:
    bool Fill()
    {
        FBuf.resize(4096);
        const std::int64_t n = FStream.Read(FBuf.data(), FBuf.size());
        FBuf.resize(n > 0 ? n : 0);
        FPos = 0;
        return n > 0;
    }
    TStream& FStream;
    std::int64_t FStart;
    std::int64_t FUsed = 0;
    QByteArray FBuf;
    qsizetype FPos = 0;
};

int readHeader(TStream& Stream, QString& Filename, std::uint32_t& UnixTime, int& EncMode, std::int64_t& CSize,
    std::int64_t& USize, bool& USizeKnown)
{
    Filename.clear();
    UnixTime = 0;
    USizeKnown = false;
    HeaderReader r(Stream);
    std::uint8_t fixed[10];
    for (std::uint8_t& b : fixed)
        if (!r.Byte(b))
            return errHeader;
    if (fixed[0] != 0x1F || fixed[1] != 0x8B)
        return errHeader;
    const std::uint8_t flg = fixed[3];
    const std::uint8_t os = fixed[9];
    UnixTime = std::uint32_t(fixed[4]) | std::uint32_t(fixed[5]) << 8 | std::uint32_t(fixed[6]) << 16
        | std::uint32_t(fixed[7]) << 24;
    CSize = 0;
    USize = 0;
    int keyMode = 0;
    bool complete = true;
    if (flg & 0x04) {
        std::uint64_t xlen = 0;
        complete = r.Number(2, xlen);
        std::int64_t remaining = static_cast<std::int64_t>(xlen);
        while (complete && remaining > 2) {
            std::uint64_t id = 0, len = 0;
            complete = r.Number(2, id) && r.Number(2, len);
            remaining -= 4;
            if (!complete)
                break;
            if (id == 1) {
                // The known subfields are read with their fixed lengths.
                std::uint64_t c = 0, u = 0;
                complete = r.Number(8, c) && r.Number(8, u);
                CSize = static_cast<std::int64_t>(c);
                USize = static_cast<std::int64_t>(u);
                // A size of 2^63 or more is none (as a CSize of 0 is none).
                USizeKnown = USize > 0;
                remaining -= 16;
            } else if (id == ('Q' | 'X' << 8)) {
                std::uint64_t m = 0;
                complete = r.Number(2, m);
                keyMode = static_cast<int>(m);
                remaining -= 2;
            } else {
                complete = r.Skip(static_cast<std::int64_t>(len));
                remaining -= static_cast<std::int64_t>(len);
            }
        }
        if (complete && remaining > 0)
            complete = r.Skip(remaining);
    }
    // A stored name longer than a file system allows a name to be is damage,
    // not a reason to hold gigabytes; a comment is passed over unread.
    QByteArray name;
    if (complete && (flg & 0x08))
        complete = r.ZeroTerminated(&name, NAME_MAX);
    if (complete && (flg & 0x10))
        complete = r.ZeroTerminated(nullptr, std::numeric_limits<std::int64_t>::max());
    if (complete && (flg & 0x02))
        complete = r.Skip(2);
    // A header that runs past the end of the file leaves no data to restore.
    if (!complete)
        return errHeader;
    r.Finish();
    EncMode = (flg & 0x20) ? keyMode : -1;
    Filename = SafeFileName(os == 0 ? AnsiToString(name) : QString::fromUtf8(name));
    const std::int64_t dataStart = Stream.Position();
    if (CSize <= 0)
        CSize = Stream.Size() - dataStart - 8;
    if (USize <= 0) {
        std::uint8_t isize[4] = {};
        if (Stream.Size() >= 4) {
            Stream.Seek(-4, soEnd);
            Stream.ReadBuffer(isize, 4);
        }
        USize = std::int64_t(isize[0]) | std::int64_t(isize[1]) << 8 | std::int64_t(isize[2]) << 16
            | std::int64_t(isize[3]) << 24;
        Stream.SetPosition(dataStart);
    }
    return 0;
}

} // namespace

int ReadGzHeaderEx(TStream& Stream, QString& Filename, std::uint32_t& UnixTime, int& EncMode,
    std::int64_t& CSize, std::int64_t& USize, bool& USizeKnown)
{
    try {
        return readHeader(Stream, Filename, UnixTime, EncMode, CSize, USize, USizeKnown);
    } catch (const std::exception&) {
        return errRead;
    }
}

int ReadGzHeader(TStream& Stream, QString& Filename, std::uint32_t& UnixTime, int& EncMode,
    std::int64_t& CSize, std::int64_t& USize)
{
    bool known = false;
    return ReadGzHeaderEx(Stream, Filename, UnixTime, EncMode, CSize, USize, known);
}

namespace {

// The header of the open file Stream, named FileName.
bool gzInfoOf(TExtFileStream& Stream, const QString& FileName, TGzFileInfo& Info)
{
    Info.Count = 1;
    Info.Attr = 0xFFFF;
    if (ReadGzHeader(Stream, Info.Filename, Info.UnixTime, Info.EncMode, Info.CSize, Info.USize) != 0)
        return false;
    Info.Encrypted = Info.EncMode >= 0;
    const int attr = FileAttributes::GetFd(Stream.Handle());
    Info.Attr = attr >= 0 ? static_cast<std::uint16_t>(attr) : 0xFFFF;
    if (Info.Filename.isEmpty())
        Info.Filename = SafeFileName(DelExt(FileName.mid(FileName.lastIndexOf(u'/') + 1)));
    return true;
}

} // namespace

bool GetGzFileInfo(const QString& FileName, TGzFileInfo& Info)
{
    TExtFileStream stream(ExtendedPath(FileName), fmOpenRead | fmShareDenyNone);
    return gzInfoOf(stream, FileName, Info);
}

bool GetGzFileInfo(
    const SafeTree::TFolder& Folder, const QString& Name, TGzFileInfo& Info, const SafeTree::TFolderId* Seen)
{
    TExtFileStream stream(Folder, Name, Seen);
    return gzInfoOf(stream, Name, Info);
}

bool IsGzFile(const QString& FileName)
{
    return HasExt(FileName, QLatin1StringView("gz"));
}

bool IsGzeFile(const QString& FileName)
{
    return HasExt(FileName, QLatin1StringView("gze"));
}

bool GzTrailerMatches(std::uint32_t StoredCrc, std::uint32_t StoredISize, std::uint32_t Crc,
    std::int64_t Written, std::int64_t USize, bool USizeKnown)
{
    if (StoredCrc != Crc)
        return false;
    if (StoredISize != static_cast<std::uint32_t>(Written))
        return false;
    return !USizeKnown || USize == Written;
}

QString SafeFileName(const QString& Name)
{
    const int slash = std::max(Name.lastIndexOf(u'/'), Name.lastIndexOf(u'\\'));
    QString r = Name.mid(slash + 1);
    for (QChar& c : r)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    if (r == QLatin1String(".") || r == QLatin1String(".."))
        r.clear();
    return r;
}
