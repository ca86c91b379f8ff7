#pragma once
// zlib's inflate as a read-only stream over compressed data that may lie
// inside a larger file: the stream reads no more compressed bytes than its
// limit allows and, at the end of the deflate data, gives the unused input
// back, so the source stands right behind the compressed data. Raw deflate
// data are inflated by ISA-L where the build has it (about twice as fast),
// everything else by zlib.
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
class EZDecompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

class TCustomZStream;
using TZProgressEvent = std::function<void(TCustomZStream& Sender)>;

class TCustomZStream : public TStream {
public:
    // Called after each refill of the input buffer.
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
