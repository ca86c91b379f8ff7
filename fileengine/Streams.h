#pragma once
// Byte streams of the file engine: the abstract stream that readers, writers
// and the AES and zlib layers work on, a stream over a file descriptor and
// one over memory.
#include "ExtSysUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// File modes of the engine's file streams: the high byte 0xFF creates (or
// replaces) the file; otherwise the low two bits choose read, write or both.
// The sharing bits are accepted for the callers' sake; Linux has no sharing
// modes and ignores them.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A stream operation that failed; ErrorCode is the errno value (0 when the
// failure was no system error, such as the data ending early).
class EStreamError : public Exception {
public:
    EStreamError(const QString& Msg, int Code)
        : Exception(Msg)
        , ErrorCode(Code)
    {
    }
    int ErrorCode;
};
class EStreamReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EStreamWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Up to Count bytes; fewer only at the end of the data. System failures raise.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    // Writes Count bytes; a failure raises EStreamWriteError.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // The new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size();

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }
    // Exactly Count bytes or EStreamReadError.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // Copies Count bytes from Source (all from its current position to its
    // end when Count is 0 or less); the number of bytes copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A stream over an open file descriptor; the descriptor is owned and closed.
class THandleStream : public TStream {
public:
    explicit THandleStream(int Handle)
        : FHandle(Handle)
    {
    }
    ~THandleStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    // Truncates or extends the file; raises EStreamWriteError.
    void SetSize(std::int64_t NewSize);
    int Handle() const { return FHandle; }

protected:
    // Closes the descriptor now; 0 or the errno value of close.
    int CloseHandle();
    int FHandle;
};

// A stream over a byte array that grows as it is written.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(const QByteArray& Data)
        : FData(Data)
    {
    }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FData.size(); }
    const QByteArray& Data() const { return FData; }
    void Clear();

private:
    QByteArray FData;
    std::int64_t FPos = 0;
};
