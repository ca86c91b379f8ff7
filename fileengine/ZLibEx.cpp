/*
 * Implements the inflate and deflate streams and a reusable in-memory raw inflater over zlib, with
 * ISA-L taking raw deflate input when LV_HAVE_ISAL is defined. TZDecompressionStream pulls
 * compressed bytes through Refill into the 64 KiB FBuffer, bounded by SLength, and inflates them
 * into the caller's buffer. When it reaches the end of the deflate data, it seeks the source back
 * by the input it did not use. TZCompressionStream feeds input to deflate and writes each full
 * buffer through writeOut and WriteBuffer, either to the TStream or with pwrite to a
 * THandleStream's descriptor. It can switch a span to level 0 when a trial says that span would
 * barely shrink. Both streams keep FStreamPos as their own position in the underlying stream.
 */
#include "ZLibEx.h"

#include "LangUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

#ifdef LV_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Size of FBuffer: the most input one Refill reads and the output block one writeOut writes.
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

// zcDefault and any value not listed map to Z_DEFAULT_COMPRESSION, which zlib treats as level 6.
int zlibLevel(TZCompressionLevel Level)
{
    switch (Level) {
    case zcNone:
        return 0;
    case zcFastest:
        return 1;
    case zcMax:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

// zlib counts in uInt: at most 1 GiB per call.
constexpr std::int64_t kMaxChunk = 0x40000000;

} // namespace

#ifdef LV_HAVE_ISAL
// Kept behind a pointer so the header needs no ISA-L include; the type is empty in builds without
// ISA-L.
struct TZDecompressionStream::TIsal {
    inflate_state State;
};
#else
struct TZDecompressionStream::TIsal { };
#endif

bool InflateUsesIsal()
{
#ifdef LV_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

namespace {

// Outputs up to this size are inflated by zlib: below it ISA-L's set-up costs
// more than its faster decoding saves.
constexpr std::size_t kZlibOutputLimit = 0x1000;

} // namespace

#ifdef LV_HAVE_ISAL
struct TRawInflater::TIsal {
    inflate_state State;
};
#else
struct TRawInflater::TIsal { };
#endif

TRawInflater::TRawInflater()
{
    // Zeroing leaves zalloc, zfree and opaque null, so inflateInit2 uses zlib's default allocator.
    std::memset(&FZ, 0, sizeof FZ);
}

TRawInflater::~TRawInflater()
{
    // Only a zlib state that inflateInit2 set up is ended; the ISA-L state is freed with its
    // unique_ptr.
    if (FZReady)
        inflateEnd(&FZ);
}

bool TRawInflater::Inflate(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::size_t OutSize,
    std::size_t& Produced, QString& Error)
{
    Produced = 0;
    // Counts in 32 bits: larger data go through TZDecompressionStream.
    if (InSize > 0x40000000 || OutSize > 0x40000000) {
        // Both sizes are cast to 32-bit counts below; the 1 GiB limit keeps those casts exact.
        Error = zlibText(Z_BUF_ERROR);
        return false;
    }
#ifdef LV_HAVE_ISAL
    // Up to 4096 bytes of output go to zlib; 4097 goes to ISA-L.
    if (OutSize > kZlibOutputLimit) {
        if (!FIsal)
            FIsal = std::make_unique<TIsal>();
        inflate_state& st = FIsal->State;
        // The state is re-initialised on every call, so nothing from an earlier entry carries
        // over. ISAL_DEFLATE selects raw deflate without header or check, and hist_bits 15 is the
        // 32 KiB window that zlib's -15 also uses.
        isal_inflate_init(&st);
        st.crc_flag = ISAL_DEFLATE;
        st.hist_bits = 15;
        st.next_in = const_cast<std::uint8_t*>(In);
        st.avail_in = static_cast<std::uint32_t>(InSize);
        st.next_out = Out;
        st.avail_out = static_cast<std::uint32_t>(OutSize);
        const int rc = isal_inflate(&st);
        // Produced is set before the result is checked, so the caller also learns how much came
        // before a failure.
        Produced = OutSize - st.avail_out;
        // Any ISA-L failure is reported with zlib's data-error text, so messages match the zlib
        // path.
        if (rc != ISAL_DECOMP_OK) {
            Error = zlibText(Z_DATA_ERROR);
            return false;
        }
        return true;
    }
#endif
    if (!FZReady) {
        // -15 selects raw deflate with a 32 KiB window. The state is created on first use and
        // reset on later calls instead of being rebuilt.
        if (const int rc = inflateInit2(&FZ, -15); rc != Z_OK) {
            Error = zlibText(rc);
            return false;
        }
        FZReady = true;
    } else {
        inflateReset(&FZ);
    }
    FZ.next_in = const_cast<Bytef*>(In);
    FZ.avail_in = static_cast<uInt>(InSize);
    FZ.next_out = Out;
    FZ.avail_out = static_cast<uInt>(OutSize);
    // Z_FINISH in one call, since all input and the whole output buffer are handed over at once.
    const int rc = inflate(&FZ, Z_FINISH);
    Produced = OutSize - FZ.avail_out;
    // Data that end early or go on beyond OutSize are the caller's to judge
    // by their size, as the stream's reader leaves them.
    if (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR)
        return true;
    // Z_NEED_DICT is reported with the data-error text, as the stream reader does.
    Error = zlibText(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
    return false;
}

ZLibEx::EWriteFileStreamError::EWriteFileStreamError(int ECode)
    : Exception(SystemErrorMessage(ECode))
    , FCode(ECode)
{
}

// The position at construction is where a rewind of the decompressor starts again; FStreamPos then
// tracks where the next read or write belongs.
TCustomZStream::TCustomZStream(TStream& Stream)
    : FStream(Stream)
    , FStreamStartPos(Stream.Position())
    , FStreamPos(FStreamStartPos)
    , FBuffer(kBufferSize, Qt::Uninitialized)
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
    // An ALength of 0 or less takes Source.Size() as the limit. FInitialLength keeps the limit so
    // a Seek to 0 can restore it.
    SLength = ALength > 0 ? ALength : Source.Size();
    FInitialLength = SLength;
#ifdef LV_HAVE_ISAL
    // Raw deflate with a window of 256 bytes to 32 KiB.
    if (WindowBits <= -8 && WindowBits >= -15) {
        // Not zeroed: isal_inflate_init sets what the inflater reads.
        FIsal.reset(new TIsal);
        isal_inflate_init(&FIsal->State);
        FIsal->State.crc_flag = ISAL_DEFLATE;
        // WindowBits -15 gives hist_bits 15, a 32 KiB window; -8 gives 256 bytes.
        FIsal->State.hist_bits = static_cast<std::uint32_t>(-WindowBits);
        // zlib is never initialised on this path, which is why the destructor checks FIsal before
        // calling inflateEnd.
        return;
    }
#endif
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    // Every WindowBits that ISA-L did not take comes here: 15 expects a zlib header, and -15 means
    // raw data in a build without ISA-L.
    const int rc = inflateInit2(&FZStream, WindowBits);
    if (rc != Z_OK)
        throw EZDecompressionError(zlibText(rc));
}

TZDecompressionStream::~TZDecompressionStream()
{
    if (!FIsal)
        inflateEnd(&FZStream);
}

bool TZDecompressionStream::Refill(const std::uint8_t*& Next, std::uint32_t& Avail)
{
    // At most 64 KiB per call, and never more than the compressed bytes left. With SLength 70000,
    // the first call reads 65536, the second 4464, and the third returns false.
    const std::int64_t n = std::min<std::int64_t>(kBufferSize, SLength);
    SLength -= n;
    const std::int64_t got = n > 0 ? FStream.Read(FBuffer.data(), n) : 0;
    if (got <= 0)
        return false;
    Next = reinterpret_cast<const std::uint8_t*>(FBuffer.constData());
    Avail = static_cast<std::uint32_t>(got);
    // Read starts at FStreamPos: the stream stands got bytes further now.
    FStreamPos += got;
    DoProgress();
    return true;
}

// Reached only when FIsal is set, which happens only in ISA-L builds; the fallback body returns 0.
std::int64_t TZDecompressionStream::ReadIsal(std::uint8_t* Out, std::int64_t Count)
{
#ifdef LV_HAVE_ISAL
    inflate_state& st = FIsal->State;
    std::int64_t left = Count;
    bool inputEnded = false;
    while (left > 0 && !FStreamEnd) {
        // ISA-L takes input ahead into its own state: with the source at its
        // end it may still have output to give.
        if (st.avail_in == 0 && !inputEnded) {
            const std::uint8_t* next = nullptr;
            // Refill writes the byte count straight into st.avail_in; next_in changes only when
            // input came.
            if (Refill(next, st.avail_in))
                st.next_in = const_cast<std::uint8_t*>(next);
            else
                inputEnded = true;
        }
        // avail_out is 32-bit, so each call is given at most 1 GiB of output room.
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 0x40000000));
        // Saved to tell afterwards whether this call consumed any input.
        const std::uint32_t availIn = st.avail_in;
        st.next_out = Out;
        st.avail_out = chunk;
        const int rc = isal_inflate(&st);
        const std::uint32_t produced = chunk - st.avail_out;
        Out += produced;
        left -= produced;
        FDelivered += produced;
        if (rc != ISAL_DECOMP_OK)
            throw EZDecompressionError(zlibText(Z_DATA_ERROR));
        // ISAL_BLOCK_FINISH marks the end of the final deflate block, so nothing more is read.
        if (st.block_state == ISAL_BLOCK_FINISH) {
            FStreamEnd = true;
        } else if (produced == 0) {
            // The data end early: what came is all there is.
            if (inputEnded)
                break;
            // Input that neither moves on nor gives output is no deflate data.
            if (st.avail_in == availIn && availIn > 0)
                throw EZDecompressionError(zlibText(Z_DATA_ERROR));
        }
    }
    if (FStreamEnd) {
        // The whole bytes still buffered as bits belong behind the data.
        const std::int64_t unused = st.avail_in + st.read_in_length / 8;
        // The state's input is emptied before the source is moved back by the unused bytes, so the
        // source stands right behind the deflate data.
        st.avail_in = 0;
        st.read_in_length = 0;
        st.read_in = 0;
        if (unused > 0)
            FStreamPos = FStream.Seek(-unused, soCurrent);
    }
    return Count - left;
#else
    (void)Out;
    (void)Count;
    return 0;
#endif
}

std::int64_t TZDecompressionStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    // Another user of the source may have moved it between calls; reading resumes where the last
    // Refill left off.
    if (FStream.Position() != FStreamPos)
        FStream.SetPosition(FStreamPos);
    if (FIsal)
        return ReadIsal(static_cast<std::uint8_t*>(Buffer), Count);
    auto* out = static_cast<Bytef*>(Buffer);
    std::int64_t left = Count;
    while (left > 0 && !FStreamEnd) {
        if (FZStream.avail_in == 0) {
            const std::uint8_t* next = nullptr;
            std::uint32_t avail = 0;
            // The source ran out before the deflate data ended: the partial count is returned and
            // FStreamEnd stays false, so Ended reports the cut.
            if (!Refill(next, avail))
                return Count - left;
            FZStream.next_in = const_cast<Bytef*>(next);
            FZStream.avail_in = avail;
        }
        // zlib counts output in uInt: hand it at most 1 GiB at a time.
        const uInt chunk = static_cast<uInt>(std::min<std::int64_t>(left, 0x40000000));
        FZStream.next_out = out;
        FZStream.avail_out = chunk;
        // Z_NO_FLUSH lets zlib return as soon as either the input or the output runs out.
        const int rc = inflate(&FZStream, Z_NO_FLUSH);
        const uInt produced = chunk - FZStream.avail_out;
        out += produced;
        left -= produced;
        FDelivered += produced;
        // A Z_BUF_ERROR only means no progress was possible this round and is not raised; the loop
        // refills the input.
        if (rc == Z_STREAM_END)
            FStreamEnd = true;
        else if (rc == Z_NEED_DICT)
            // A preset dictionary never comes: stop instead of asking forever.
            throw EZDecompressionError(zlibText(Z_DATA_ERROR));
        else if (rc < 0 && rc != Z_BUF_ERROR)
            throw EZDecompressionError(zlibText(rc));
    }
    // zlib keeps no input beyond avail_in, so exactly those bytes are handed back to the source.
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
    // Skipping inflates and discards output in 8 KiB pieces: 20000 bytes are read as 8192, 8192
    // and 3616.
    QByteArray scratch(kSkipSize, Qt::Uninitialized);
    while (Distance > 0) {
        const std::int64_t n = std::min(Distance, kSkipSize);
        ReadBuffer(scratch.data(), n);
        Distance -= n;
    }
}

std::int64_t TZDecompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const auto delivered = [this] { return FDelivered; };
    // Only a rewind to 0 resets the inflater; any other backward move is not performed below.
    if (Offset == 0 && Origin == soBeginning) {
#ifdef LV_HAVE_ISAL
        if (FIsal) {
            // hist_bits is saved and put back around isal_inflate_init, so the window chosen in
            // the constructor survives the reset.
            const std::uint32_t hist = FIsal->State.hist_bits;
            isal_inflate_init(&FIsal->State);
            FIsal->State.crc_flag = ISAL_DEFLATE;
            FIsal->State.hist_bits = hist;
        }
#endif
        if (!FIsal) {
            const int rc = inflateReset(&FZStream);
            if (rc != Z_OK)
                throw EZDecompressionError(zlibText(rc));
            // Pointers into FBuffer are dropped so the next Read starts with a fresh Refill from
            // the start position.
            FZStream.avail_in = 0;
            FZStream.next_in = nullptr;
        }
        FDelivered = 0;
        FStreamEnd = false;
        SLength = FInitialLength;
        FStream.SetPosition(FStreamStartPos);
        FStreamPos = FStreamStartPos;
        return 0;
    }
    // Forward moves from the current position are done by inflating and discarding.
    if (Origin == soCurrent && Offset >= 0) {
        Skip(Offset);
    } else if (Origin == soBeginning) {
        // The target minus the bytes delivered so far. With 1000 delivered, Seek(400) gives
        // Skip(-600), which does nothing, and 1000 is returned.
        Skip(Offset - delivered());
    } else if (Origin == soEnd && Offset == 0) {
        // Inflates to the end, so the return value is the total uncompressed size.
        QByteArray scratch(kSkipSize, Qt::Uninitialized);
        while (Read(scratch.data(), kSkipSize) > 0) { }
    } else {
        throw EZDecompressionError(invalidOperation());
    }
    return delivered();
}

// --- TZCompressionStream --------------------------------------------------

namespace {

// The start of a span that decides how it is written.
constexpr std::int64_t kTrialSize = 8192;
// Smaller starts keep the level that is set: too little to judge by.
constexpr std::int64_t kTrialMin = 512;

// All Count bytes at Offset of Fd, again after an interruption; 0 or errno.
int pwriteAll(int Fd, const char* Data, std::size_t Count, std::int64_t Offset)
{
    while (Count > 0) {
        const ssize_t n = ::pwrite(Fd, Data, Count, static_cast<off_t>(Offset));
        if (n < 0) {
            // An interrupted call is repeated with the same arguments.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that stores nothing counts as a full disk, so the loop cannot spin.
        if (n == 0)
            return ENOSPC;
        Data += n;
        Count -= static_cast<std::size_t>(n);
        Offset += n;
    }
    return 0;
}

// Order-0 entropy of the bytes in bits per byte, times 256 (8 x 256 for
// bytes spread evenly).
int entropy256(const Bytef* Data, std::int64_t Count)
{
    // Histogram of the bytes; Count is never 0 here because Write samples at least kTrialMin
    // bytes.
    std::uint32_t counts[256] = {};
    for (std::int64_t i = 0; i < Count; ++i)
        ++counts[Data[i]];
    double bits = 0;
    for (const std::uint32_t c : counts)
        if (c != 0) {
            const double p = static_cast<double>(c) / static_cast<double>(Count);
            bits -= p * std::log2(p);
        }
    // All 256 values equally often give 8 bits, so 2048; a run of one value gives 0.
    return static_cast<int>(bits * 256);
}

} // namespace

// FHandleStream is null for destinations that are not THandleStream, and WriteBuffer then writes
// through the TStream.
TZCompressionStream::TZCompressionStream(
    TStream& Dest, TZCompressionLevel Level, int WindowBits, int MemLevel)
    : TCustomZStream(Dest)
    , FHandleStream(dynamic_cast<THandleStream*>(&Dest))
    , FLevel(zlibLevel(Level))
    , FCurrentLevel(FLevel)
{
    const int rc = deflateInit2(&FZStream, FLevel, Z_DEFLATED, WindowBits, MemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        throw EZCompressionError(zlibText(rc));
    // deflate writes straight into FBuffer; writeOut empties it each time it fills.
    FZStream.next_out = reinterpret_cast<Bytef*>(FBuffer.data());
    FZStream.avail_out = static_cast<uInt>(FBuffer.size());
}

TZCompressionStream::~TZCompressionStream()
{
    // FFinished is set at the start of Finish, so a Finish that threw is not retried here.
    if (!FFinished) {
        try {
            Finish();
        } catch (...) {
            // a destructor cannot report it; callers that care call Finish
        }
    }
    deflateEnd(&FZStream);
    if (FTrialReady)
        deflateEnd(&FTrial);
}

void TZCompressionStream::WriteBuffer(const QByteArray& Buffer, int Count)
{
    if (Count <= 0)
        return;
    // The ordinary path writes through the TStream and restores its position first.
    if (!FHandleStream) {
        // Another user of the destination may have moved it.
        if (FStream.Position() != FStreamPos)
            FStream.SetPosition(FStreamPos);
        FStream.WriteBuffer(Buffer.constData(), Count);
        FStreamPos += Count;
        return;
    }
    // At the position kept here: no seek per block. All of it: a write that
    // comes short on a full disk must not leave a hole in the data
    // unnoticed.
    if (const int rc = pwriteAll(FHandleStream->Handle(), Buffer.constData(), std::size_t(Count), FStreamPos))
        throw ZLibEx::EWriteFileStreamError(rc);
    // pwrite leaves the descriptor's own offset where it was, so only FStreamPos advances; Finish
    // moves the stream there at the end.
    FStreamPos += Count;
}

void TZCompressionStream::writeOut()
{
    // A full buffer has avail_out 0 and gives 65536; an empty one gives 0, and WriteBuffer then
    // returns at once.
    const int used = FBuffer.size() - static_cast<int>(FZStream.avail_out);
    WriteBuffer(FBuffer, used);
    FZStream.next_out = reinterpret_cast<Bytef*>(FBuffer.data());
    FZStream.avail_out = static_cast<uInt>(FBuffer.size());
    if (used > 0)
        DoProgress();
}

// The threshold 7 x 256 + 192 = 1984 means 7.75 bits per byte. Below it the span keeps the
// configured level without a trial.
bool TZCompressionStream::looksIncompressible(const Bytef* Data, std::int64_t Count)
{
    // Most compressible data give themselves away by their byte histogram
    // alone; only what looks random is tried.
    if (entropy256(Data, Count) < 7 * 256 + 192)
        return false;
    if (!FTrialReady) {
        std::memset(&FTrial, 0, sizeof FTrial);
        // A separate level-1 raw state, so trials never disturb the main stream.
        if (deflateInit2(&FTrial, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        FTrialReady = true;
        // Sized by deflateBound for 8192 bytes, the largest sample, so Z_FINISH completes in one
        // call.
        FTrialOut.resize(static_cast<qsizetype>(deflateBound(&FTrial, kTrialSize)));
    }
    deflateReset(&FTrial);
    FTrial.next_in = const_cast<Bytef*>(Data);
    FTrial.avail_in = static_cast<uInt>(Count);
    FTrial.next_out = reinterpret_cast<Bytef*>(FTrialOut.data());
    FTrial.avail_out = static_cast<uInt>(FTrialOut.size());
    if (deflate(&FTrial, Z_FINISH) != Z_STREAM_END)
        return false;
    // Stored when the trial output is at least 31/32 of the input: 8192 bytes are stored if level
    // 1 gives 7936 or more, a saving under 256 bytes.
    return static_cast<std::int64_t>(FTrial.total_out) * 32 >= Count * 31;
}

void TZCompressionStream::switchLevel(int Level)
{
    if (Level == FCurrentLevel)
        return;
    // With no input, deflateParams only closes the current block under the old level.
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    // The data so far end their block first; that needs room in the buffer.
    for (int tries = 0;; ++tries) {
        const int rc = deflateParams(&FZStream, Level, Z_DEFAULT_STRATEGY);
        if (rc == Z_OK)
            break;
        // Z_BUF_ERROR means the closing output did not fit. The buffer is written and the call
        // retried, except when the buffer was already empty or after 65 tries.
        if (rc != Z_BUF_ERROR || tries > 64 || FZStream.avail_out == static_cast<uInt>(FBuffer.size()))
            throw EZCompressionError(zlibText(rc));
        writeOut();
    }
    FCurrentLevel = Level;
}

void TZCompressionStream::deflateChunk(const Bytef* In, uInt Count)
{
    FZStream.next_in = const_cast<Bytef*>(In);
    FZStream.avail_in = Count;
    // Loops until zlib has taken all input, writing the buffer each time it fills.
    while (FZStream.avail_in > 0) {
        const int rc = deflate(&FZStream, Z_NO_FLUSH);
        if (rc < 0 && rc != Z_BUF_ERROR)
            throw EZCompressionError(zlibText(rc));
        if (FZStream.avail_out == 0)
            writeOut();
    }
}

std::int64_t TZCompressionStream::Write(const void* Buffer, std::int64_t Count)
{
    if (FFinished)
        throw EZCompressionError(invalidOperation());
    if (Count <= 0)
        return 0;
    const auto* in = static_cast<const Bytef*>(Buffer);
    // No decisions are made at level 0 or with the option off.
    const bool decide = FStoreIncompressible && FLevel != 0;
    std::int64_t left = Count;
    while (left > 0) {
        std::int64_t chunk = std::min(left, kMaxChunk);
        if (decide) {
            // A new span begins. A sample under 512 bytes keeps whatever level is current,
            // including level 0 left from the span before.
            if (FSpanLeft == 0) {
                const std::int64_t sample = std::min(left, kTrialSize);
                if (sample >= kTrialMin)
                    switchLevel(looksIncompressible(in, sample) ? 0 : FLevel);
                FSpanLeft = StoreDecisionSpan;
            }
            // FSpanLeft carries over between Write calls, so each decision covers exactly
            // StoreDecisionSpan input bytes.
            chunk = std::min(chunk, FSpanLeft);
            FSpanLeft -= chunk;
        }
        // chunk is at most kMaxChunk, so the cast to uInt is exact.
        deflateChunk(in, static_cast<uInt>(chunk));
        in += chunk;
        left -= chunk;
    }
    return Count;
}

std::int64_t TZCompressionStream::Write(const QByteArray& Buffer, std::int64_t Offset, std::int64_t Count)
{
    if (Offset < 0 || Count < 0 || Offset + Count > Buffer.size())
        throw EZCompressionError(invalidOperation());
    return Write(Buffer.constData() + Offset, Count);
}

void TZCompressionStream::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    for (;;) {
        // Z_FINISH is repeated while zlib has more output, emptying the buffer each time it fills.
        const int rc = deflate(&FZStream, Z_FINISH);
        if (rc == Z_STREAM_END || rc == Z_BUF_ERROR)
            break;
        if (rc < 0)
            throw EZCompressionError(zlibText(rc));
        if (FZStream.avail_out == 0)
            writeOut();
    }
    // Writes the last, partly filled buffer.
    writeOut();
    // The destination's own position follows the data once, at the end.
    if (FHandleStream)
        FStream.SetPosition(FStreamPos);
}

std::int64_t TZCompressionStream::Read(void*, std::int64_t)
{
    throw EZCompressionError(invalidOperation());
}

std::int64_t TZCompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // total_in counts input bytes taken, not output written.
    if (Offset == 0 && Origin == soCurrent)
        return static_cast<std::int64_t>(FZStream.total_in);
    throw EZCompressionError(invalidOperation());
}

std::int64_t TZCompressionStream::Size()
{
    throw EZCompressionError(invalidOperation());
}

float TZCompressionStream::CompressionRate() const
{
    if (FZStream.total_in == 0)
        return 0;
    // 1000 bytes in and 250 out give 75.
    return (1.0f - static_cast<float>(FZStream.total_out) / static_cast<float>(FZStream.total_in)) * 100.0f;
}
