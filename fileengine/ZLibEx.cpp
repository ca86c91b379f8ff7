#include "ZLibEx.h"

#include "LangUtils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBufferSize = 0x10000;
constexpr std::int64_t kSkipSize = 8192;

QString invalidOperation()
{
    return QStringLiteral("Invalid ZStream operation!");
}

// zlib's own text for a result code ("data error", ...).
QString zlibText(int code)
{
    return QString::fromLatin1(zError(code));
}

} // namespace

TCustomZStream::TCustomZStream(TStream& Stream)
    : FStream(Stream)
    , FStreamStartPos(Stream.Position())
    , FStreamPos(FStreamStartPos)
    , FBuffer(kBufferSize, 0)
{
    std::memset(&FZStream, 0, sizeof FZStream);
}

void TCustomZStream::DoProgress()
{
    if (OnProgress)
        OnProgress(*this);
}

TZDecompressionStream::TZDecompressionStream(TStream& Source, std::int64_t ALength, int WindowBits)
    : TCustomZStream(Source)
{
    SLength = ALength > 0 ? ALength : Source.Size();
    FInitialLength = SLength;
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    const int rc = inflateInit2(&FZStream, WindowBits);
    if (rc != Z_OK)
        throw EZDecompressionError(zlibText(rc));
}

TZDecompressionStream::~TZDecompressionStream()
{
    inflateEnd(&FZStream);
}

std::int64_t TZDecompressionStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    auto* out = static_cast<Bytef*>(Buffer);
    std::int64_t left = Count;
    if (FStream.Position() != FStreamPos)
        FStream.SetPosition(FStreamPos);
    while (left > 0 && !FStreamEnd) {
        if (FZStream.avail_in == 0) {
            const std::int64_t n = std::min<std::int64_t>(kBufferSize, SLength);
            SLength -= n;
            const std::int64_t got = n > 0 ? FStream.Read(FBuffer.data(), n) : 0;
            if (got <= 0)
                return Count - left;
            FZStream.next_in = reinterpret_cast<Bytef*>(FBuffer.data());
            FZStream.avail_in = static_cast<uInt>(got);
            FStreamPos = FStream.Position();
            DoProgress();
        }
        // zlib counts output in uInt: hand it at most 1 GiB at a time.
        const uInt chunk = static_cast<uInt>(std::min<std::int64_t>(left, 0x40000000));
        FZStream.next_out = out;
        FZStream.avail_out = chunk;
        const int rc = inflate(&FZStream, Z_NO_FLUSH);
        const uInt produced = chunk - FZStream.avail_out;
        out += produced;
        left -= produced;
        if (rc == Z_STREAM_END)
            FStreamEnd = true;
        else if (rc == Z_NEED_DICT)
            // A preset dictionary never comes: stop instead of asking forever.
            throw EZDecompressionError(zlibText(Z_DATA_ERROR));
        else if (rc < 0 && rc != Z_BUF_ERROR)
            throw EZDecompressionError(zlibText(rc));
    }
    if (FStreamEnd && FZStream.avail_in > 0) {
        FStreamPos = FStream.Seek(-static_cast<std::int64_t>(FZStream.avail_in), soCurrent);
        FZStream.avail_in = 0;
    }
    return Count - left;
}

std::int64_t TZDecompressionStream::Write(const void*, std::int64_t)
{
    throw EZDecompressionError(invalidOperation());
}

std::int64_t TZDecompressionStream::Size()
{
    throw EZDecompressionError(invalidOperation());
}

void TZDecompressionStream::Skip(std::int64_t Distance)
{
    if (Distance <= 0)
        return;
    QByteArray scratch(kSkipSize, Qt::Uninitialized);
    while (Distance > 0) {
        const std::int64_t n = std::min(Distance, kSkipSize);
        ReadBuffer(scratch.data(), n);
        Distance -= n;
    }
}

std::int64_t TZDecompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const auto delivered = [this] { return static_cast<std::int64_t>(FZStream.total_out); };
    if (Offset == 0 && Origin == soBeginning) {
        const int rc = inflateReset(&FZStream);
        if (rc != Z_OK)
            throw EZDecompressionError(zlibText(rc));
        FZStream.avail_in = 0;
        FZStream.next_in = nullptr;
        FStreamEnd = false;
        SLength = FInitialLength;
        FStream.SetPosition(FStreamStartPos);
        FStreamPos = FStreamStartPos;
        return 0;
    }
    if (Origin == soCurrent && Offset >= 0) {
        Skip(Offset);
    } else if (Origin == soBeginning) {
        Skip(Offset - delivered());
    } else if (Origin == soEnd && Offset == 0) {
        QByteArray scratch(kSkipSize, Qt::Uninitialized);
        while (Read(scratch.data(), kSkipSize) > 0) { }
    } else {
        throw EZDecompressionError(invalidOperation());
    }
    return delivered();
}
