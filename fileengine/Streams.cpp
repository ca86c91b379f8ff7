/*
 * Implements the engine's byte streams. TStream's helpers (exact reads and writes, copying, and a
 * Size found by seeking) use only the virtual Read, Write and Seek, so each subclass supplies
 * those three and inherits the rest. THandleStream loops over read and write on a descriptor it
 * owns, retries on EINTR, and turns system failures into EStreamError subclasses that carry errno.
 * TMemoryStream keeps a byte array and a position that may lie past the end; a write there grows
 * the array.
 */
#include "Streams.h"

#include "LangUtils.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::int64_t TStream::Size()
{
    // Size finds the end by seeking there and then restores the old position, so the call leaves
    // the stream where it was. A stream that cannot seek raises here.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    // Only a short count raises. A Count of 0 or less reads nothing and checks nothing.
    if (Count > 0 && Read(Buffer, Count) != Count)
        throw EStreamReadError(Tr("Stream read error"), 0);
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count)
{
    if (Count > 0 && Write(Buffer, Count) != Count)
        throw EStreamWriteError(Tr("Stream write error"), 0);
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count)
{
    constexpr std::int64_t bufSize = 0x10000;
    QByteArray buf(bufSize, Qt::Uninitialized);
    std::int64_t done = 0;
    // With Count of 0 or less, copying runs until Source reads 0 bytes. With a positive Count,
    // exactly that many bytes are required, and a source that ends first raises after the part
    // already read has been written.
    const bool all = Count <= 0;
    while (all || done < Count) {
        // For example, Count 150000 is copied in chunks of 65536, 65536 and 18928 bytes.
        const std::int64_t want = all ? bufSize : std::min(bufSize, Count - done);
        const std::int64_t n = Source.Read(buf.data(), want);
        if (n <= 0) {
            if (!all)
                throw EStreamReadError(Tr("Stream read error"), 0);
            break;
        }
        WriteBuffer(buf.constData(), n);
        done += n;
    }
    return done;
}

THandleStream::~THandleStream()
{
    CloseHandle();
}

int THandleStream::CloseHandle()
{
    // A negative handle means there is nothing to close, so a second call, or a stream that never
    // had a descriptor, returns 0.
    if (FHandle < 0)
        return 0;
    const int rc = ::close(FHandle);
    // The handle is cleared even when close fails, so the destructor never closes the same number
    // twice.
    FHandle = -1;
    return rc == 0 ? 0 : errno;
}

std::int64_t THandleStream::Read(void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    // Pipes and slow devices may deliver less than asked; only the end of
    // the data makes a read come short.
    while (done < Count) {
        const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw EStreamReadError(
                Tr("Stream read error") + QStringLiteral(": ") + SystemErrorMessage(err), err);
        }
        // A read of 0 bytes is the end of the data and ends the loop with a short count.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Write(const void* Buffer, std::int64_t Count)
{
    const auto* p = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw EStreamWriteError(
                Tr("Stream write error") + QStringLiteral(": ") + SystemErrorMessage(err), err);
        }
        // A write that accepts 0 bytes would repeat forever, so it is reported as ENOSPC instead.
        if (n == 0)
            throw EStreamWriteError(Tr("Stream write error"), ENOSPC);
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(FHandle, Offset, whence);
    if (pos < 0) {
        const int err = errno;
        throw EStreamError(Tr("Stream seek error") + QStringLiteral(": ") + SystemErrorMessage(err), err);
    }
    return pos;
}

std::int64_t THandleStream::Size()
{
    struct stat st;
    // Only a regular file's size comes from fstat. Pipes and devices fall back to the seek-based
    // size, which raises when the descriptor cannot seek.
    if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_size;
    return TStream::Size();
}

void THandleStream::SetSize(std::int64_t NewSize)
{
    if (::ftruncate(FHandle, NewSize) != 0) {
        const int err = errno;
        throw EStreamWriteError(
            Tr("Stream write error") + QStringLiteral(": ") + SystemErrorMessage(err), err);
    }
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    // A position at or past the end yields 0 bytes, never a negative count. For example, FPos 10
    // over 4 bytes gives min(Count, -6), which max turns into 0.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, FData.size() - FPos));
    if (n > 0)
        std::memcpy(Buffer, FData.constData() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    // The array grows so that it ends exactly at the last byte written, even when FPos lay beyond
    // the old end.
    if (FPos + Count > FData.size())
        FData.resize(FPos + Count);
    std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FData.size();
    const std::int64_t pos = base + Offset;
    // Only a negative position is refused. A position past the end is kept, and a later Write
    // fills up to it.
    if (pos < 0)
        throw EStreamError(Tr("Stream seek error"), EINVAL);
    FPos = pos;
    return FPos;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPos = 0;
}
