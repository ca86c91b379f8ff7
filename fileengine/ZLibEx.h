#pragma once
// zlib's inflate as a read-only stream over compressed data that may lie
// inside a larger file: the stream reads no more compressed bytes than its
// limit allows and, at the end of the deflate data, gives the unused input
// back, so the source stands right behind the compressed data. Raw deflate
// data are inflated by ISA-L where the build has it (about twice as fast),
// everything else by zlib.
//
// zlib's deflate as a write-only stream over a destination: compressed
// output is collected in a 64 KiB buffer and goes to the destination block
// by block (to the descriptor of a file stream directly, at the position the
// stream keeps itself). Every failed write raises, the last one too: Finish
// writes the end of the data and reports what went wrong, so a short file
// is never taken for a good one.
#include "Streams.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <zlib.h>

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

class EZLibError : public Exception {
public:
    using Exception::Exception;
};
class EZCompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

namespace ZLibEx {

// A failed write of compressed data. The message is the system's text for
// the code with " (0x%.8x)"; unlike the engine's EWriteFileStreamError it
// has no "System error: " in front.
class EWriteFileStreamError : public Exception {
public:
    explicit EWriteFileStreamError(int ECode);
    int ErrorCode() const { return FCode; }

private:
    int FCode;
};

} // namespace ZLibEx

class TCustomZStream;
using TZProgressEvent = std::function<void(TCustomZStream& Sender)>;

class TCustomZStream : public TStream {
public:
    // Called after each refill of the input buffer (inflate) or each block
    // written to the destination (deflate).
    TZProgressEvent OnProgress;

protected:
    explicit TCustomZStream(TStream& Stream);
    virtual void DoProgress();

    TStream& FStream;
    std::int64_t FStreamStartPos;
    std::int64_t FStreamPos;
    z_stream FZStream;
    QByteArray FBuffer;
};

class TZDecompressionStream : public TCustomZStream {
public:
    // ALength > 0 limits the compressed bytes read from Source; otherwise
    // the stream may read to the end of Source. The engine passes
    // WindowBits -15 (raw deflate). Raises EZDecompressionError.
    explicit TZDecompressionStream(TStream& Source, std::int64_t ALength = 0, int WindowBits = 15);
    ~TZDecompressionStream() override;

    // Uncompressed bytes: Count or fewer at the end of the data (also when
    // the compressed data end early). Damaged data raise EZDecompressionError.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Always raises: the stream is read-only.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Skips forward by reading; 0 from the beginning starts over (with the
    // length limit of the start). Returns the uncompressed bytes delivered so far.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // Unknown without inflating everything: raises.
    std::int64_t Size() override;
    // The compressed data came to their end (else they were cut short).
    bool Ended() const { return FStreamEnd; }

    std::int64_t SLength;

private:
    struct TIsal;
    void Skip(std::int64_t Distance);
    // The next input from the source into FBuffer; false at its end.
    bool Refill(const std::uint8_t*& Next, std::uint32_t& Avail);
    std::int64_t ReadIsal(std::uint8_t* Out, std::int64_t Count);
    std::int64_t FInitialLength;
    std::int64_t FDelivered = 0;
    bool FStreamEnd = false;
    std::unique_ptr<TIsal> FIsal;
};

// True when raw deflate data are inflated (and CRC-32 computed) by ISA-L.
bool InflateUsesIsal();

// Inflates raw deflate data held whole in memory into a buffer. Its states
// are kept from one call to the next: a small zip entry costs neither an
// allocation nor a set-up of its own. Small outputs go through zlib, whose
// fixed tables are shared, larger ones through ISA-L where the build has it
// (its set-up copies its tables for every block of fixed codes).
class TRawInflater {
public:
    TRawInflater();
    ~TRawInflater();
    TRawInflater(const TRawInflater&) = delete;
    TRawInflater& operator=(const TRawInflater&) = delete;

    // Inflates the InSize bytes at In into Out, at most OutSize bytes;
    // Produced receives how many came. True when the data read as deflate
    // data, also when they end early or would give more than OutSize (the
    // caller compares the size it expects); false for damaged data, Error
    // then holding the reason as TZDecompressionStream gives it.
    bool Inflate(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::size_t OutSize,
        std::size_t& Produced, QString& Error);

private:
    struct TIsal;
    z_stream FZ;
    bool FZReady = false;
    std::unique_ptr<TIsal> FIsal;
};

class THandleStream;

class TZCompressionStream : public TCustomZStream {
public:
    // Deflates into Dest from its current position. The writers pass
    // WindowBits -15 (raw deflate without zlib header and trailer); zlib's
    // memory level (8 by default), default strategy. Raises
    // EZCompressionError.
    explicit TZCompressionStream(
        TStream& Dest, TZCompressionLevel Level = zcDefault, int WindowBits = 15, int MemLevel = 8);
    // Finishes the data when Finish was not called; a failure is lost then.
    ~TZCompressionStream() override;

    // Feeds Count bytes to zlib; full output blocks are written. Returns
    // Count. Raises ZLibEx::EWriteFileStreamError (destination on a
    // descriptor), the destination's own write error, or EZCompressionError.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const QByteArray& Buffer, std::int64_t Offset, std::int64_t Count);
    // Ends the deflate data and writes what is left; raises as Write does.
    // Nothing can be written afterwards.
    void Finish();
    // Always raises: the stream is write-only.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Only 0 from the current position: the number of input bytes taken.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    // (1 - output / input) x 100; 0 before any input.
    float CompressionRate() const;
    // Input that deflate would hardly shrink (photos, videos, archives) is
    // written as stored blocks: each span of StoreDecisionSpan input bytes
    // is judged by its start (a byte histogram, then a trial at the fastest
    // level), and one that would save less than 1/32 is stored. The data
    // stay one valid deflate stream; data that compress give the same bytes
    // as without. Set before the first Write; no effect at level zcNone.
    void SetStoreIncompressible(bool Value) { FStoreIncompressible = Value; }
    static constexpr std::int64_t StoreDecisionSpan = 0x40000;

    using TStream::WriteBuffer;

protected:
    // Writes the first Count bytes of Buffer to the destination.
    void WriteBuffer(const QByteArray& Buffer, int Count);

private:
    // Writes what the buffer holds and empties it.
    void writeOut();
    void deflateChunk(const Bytef* In, uInt Count);
    // True when the Count bytes at Data, the start of a span, are to be stored.
    bool looksIncompressible(const Bytef* Data, std::int64_t Count);
    void switchLevel(int Level);
    THandleStream* FHandleStream;
    bool FFinished = false;
    bool FStoreIncompressible = false;
    int FLevel;
    int FCurrentLevel;
    std::int64_t FSpanLeft = 0;
    bool FTrialReady = false;
    z_stream FTrial;
    QByteArray FTrialOut;
};
