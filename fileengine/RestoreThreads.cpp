#include "RestoreThreads.h"

#include "FileErrors.h"
#include "GzUtils.h"
#include "LangUtils.h"
#include "SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Why unpacked data are damaged when their length is not the one stored.
QString sizeMismatch(std::int64_t Unpacked, std::int64_t Stored)
{
    return TryFormat(Tr("Size mismatch: %d bytes read, %d bytes expected"),
        { static_cast<long long>(Unpacked), static_cast<long long>(Stored) });
}

} // namespace

// --- TDecryptThread -------------------------------------------------------

TDecryptThread::TDecryptThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption,
    int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ABufSize, APriority)
{
    RestoresBackup = true;
    SetCrypting(AEncryption);
    if (AEncryption)
        FErrFlag = eaDecrypt;
}

void TDecryptThread::Execute()
{
    TerminateWithError(FCrypting ? DecryptFile() : CopyFile());
}

// --- TGUnZipThread --------------------------------------------------------

TGUnZipThread::TGUnZipThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption,
    int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ABufSize, APriority)
{
    RestoresBackup = true;
    SetCrypting(AEncryption);
    FErrFlag = eaGunzip;
}

void TGUnZipThread::Execute()
{
    TerminateWithError(GUnzipFile());
}

int TGUnZipThread::CheckTrailer(
    TStream& Stream, std::int64_t USize, bool USizeKnown, std::uint32_t MemberCrc, std::int64_t MemberSize)
{
    std::uint8_t t[8];
    try {
        Stream.ReadBuffer(t, sizeof t);
    } catch (const std::exception& e) {
        FSysErrMsg = ExceptionMessage(e);
        return ekError | errRead;
    }
    const std::uint32_t crc = std::uint32_t(t[0]) | std::uint32_t(t[1]) << 8 | std::uint32_t(t[2]) << 16
        | std::uint32_t(t[3]) << 24;
    const std::uint32_t isize = std::uint32_t(t[4]) | std::uint32_t(t[5]) << 8 | std::uint32_t(t[6]) << 16
        | std::uint32_t(t[7]) << 24;
    if (!GzTrailerMatches(crc, isize, MemberCrc, MemberSize, USize, USizeKnown)) {
        FSysErrMsg = crc != MemberCrc ? Tr("CRC error") : sizeMismatch(MemberSize, isize);
        return ekError | errCorrupt;
    }
    return 0;
}

int TGUnZipThread::InflateMembers(std::int64_t USize, bool USizeKnown)
{
    // A gzip file may hold several members one after the other (files that
    // were concatenated); their data follow each other in the restored file.
    const std::int64_t start = sSource->Position();
    std::uint32_t crcAll = 0;
    for (;;) {
        FCrc = 0;
        const std::int64_t before = UTotal;
        int r = InflateGzipData(*sSource, sDest, true);
        if (r != 0)
            return r;
        if (USizeKnown && UTotal > USize) {
            FSysErrMsg = sizeMismatch(UTotal, USize);
            return ekError | errCorrupt;
        }
        // Data that end before their last block: the file was cut short.
        if (!FInflateEnded) {
            FSysErrMsg = Tr("Unexpected end of file");
            return ekError | errCorrupt;
        }
        const std::int64_t memberSize = UTotal - before;
        r = CheckTrailer(*sSource, 0, false, FCrc, memberSize);
        if (r != 0)
            return r;
        crcAll = before == 0 ? FCrc : static_cast<std::uint32_t>(crc32_combine(crcAll, FCrc, memberSize));
        std::int64_t pos = 0, size = 0;
        try {
            pos = sSource->Position();
            size = sSource->Size();
            CTotal = pos - start;
            if (pos >= size)
                break;
            std::uint8_t sig[2] = {};
            if (sSource->Read(sig, 2) == 2 && sig[0] == 0x1F && sig[1] == 0x8B) {
                sSource->SetPosition(pos);
                QString name;
                std::uint32_t time = 0;
                int encMode = -1;
                std::int64_t cs = 0, us = 0;
                bool known = false;
                if (ReadGzHeaderEx(*sSource, name, time, encMode, cs, us, known) != 0 || encMode >= 0) {
                    FSysErrMsg = Tr("the next part of the file has no valid gzip header");
                    return ekError | errCorrupt;
                }
                continue;
            }
            // Zero bytes after the last member (padding) are ignored, as
            // gunzip does; anything else is damage.
            sSource->SetPosition(pos);
            std::vector<char> buf(0x10000);
            std::int64_t n = 0;
            while ((n = sSource->Read(buf.data(), static_cast<std::int64_t>(buf.size()))) > 0)
                for (std::int64_t i = 0; i < n; ++i)
                    if (buf[static_cast<size_t>(i)] != 0) {
                        FSysErrMsg = Tr("other data follow the compressed data");
                        return ekError | errCorrupt;
                    }
            break;
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            return ekError | errRead;
        }
    }
    FCrc = crcAll;
    if (USizeKnown && UTotal != USize) {
        FSysErrMsg = sizeMismatch(UTotal, USize);
        return ekError | errCorrupt;
    }
    return 0;
}

int TGUnZipThread::GUnzipFile()
{
    int r = OpenSource();
    if (r != 0)
        return r;
    if (DestName.isEmpty())
        return ekError | errCreate;
    QString name;
    std::uint32_t unixTime = 0;
    int encMode = -1;
    std::int64_t cSize = 0, uSize = 0;
    bool known = false;
    r = ReadGzHeaderEx(*sSource, name, unixTime, encMode, cSize, uSize, known);
    if (r == 0)
        r = CreateDest();
    if (r == 0 && encMode >= 0 && !FCrypting)
        r = ekError | errDecrypt;
    if (known)
        FMaxOutput = uSize;
    if (r == 0 && encMode < 0) {
        DoProgress(acUnCompress, -uSize, false);
        r = InflateMembers(uSize, known);
    } else if (r == 0) {
        DoProgress(acDecrypt, -SourceFileData.FileSize, false);
        FCrypting->SetKeyMode(encMode);
        std::int64_t length = 0;
        try {
            length = sSource->Size() - sSource->Position() - 8;
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            r = ekError | errRead;
        }
        if (r == 0)
            r = DecryptInto(*sSource, length, [&](TStream& plain) {
                DoProgress(acUnCompress, -length, false);
                return InflateData(plain, sDest, plain.Size(), false);
            });
        // The trailer of the encrypted form holds no CRC; the authentication
        // code checked the data, the size subfield checks the inflated length.
        if (r == 0 && known && UTotal != uSize) {
            FSysErrMsg = sizeMismatch(UTotal, uSize);
            r = ekError | errCorrupt;
        }
    }
    if (r != 0) {
        ReleaseStreams();
        return r;
    }
    TFileTimestamps ts = SourceFileData.TimeStamps;
    // The stored time is the file's time to the second: the nanoseconds of
    // the gzip file are no part of it.
    if (unixTime != 0) {
        ts.LastWriteTime = UnixTimeToFileTime(unixTime);
        ts.LastWriteNs = 0;
    }
    return FinishCopy(
        false, false, CopyPermissions, ts, static_cast<std::uint16_t>(SourceFileData.FileAttr & 0xFFFF));
}

// --- TUnZipThread ---------------------------------------------------------

TUnZipThread::TUnZipThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption,
    int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ABufSize, APriority)
{
    RestoresBackup = true;
    SetCrypting(AEncryption);
    FErrFlag = eaGunzip;
}

void TUnZipThread::Execute()
{
    TerminateWithError(UnzipFile());
}

int TUnZipThread::UnzipFile()
{
    int r = OpenFiles();
    if (r == 0) {
        try {
            sSource->SetPosition(0);
        } catch (const std::exception& e) {
            FSysErrMsg = ExceptionMessage(e);
            r = ekError | errRead;
        }
    }
    if (r == 0)
        r = UnzipEntry(*sSource, sDest);
    if (r != 0) {
        ReleaseStreams();
        return r;
    }
    return FinishFileCopy(false, false, CopyPermissions);
}

// --- links ----------------------------------------------------------------

int MakeLinkAt(int Dir, const QByteArray& Name, const QByteArray& Target, const TFileTime* Utc,
    const struct stat* Seen, int& TimeRc)
{
    TimeRc = 0;
    // The target is a path: a longer one is no link any system makes.
    if (Target.isEmpty() || Target.size() > 4095 || Target.contains('\0'))
        return EINVAL;
    const auto dated = [&](const QByteArray& At) { TimeRc = Utc ? SetLinkUtcTimeAt(Dir, At, *Utc) : EINVAL; };
    if (!Seen) {
        // A name found free: what came there meanwhile is never replaced.
        if (::symlinkat(Target.constData(), Dir, Name.constData()) != 0)
            return errno;
        dated(Name);
        return 0;
    }
    // A link someone put there stays, as it does for a file, and so does a
    // folder; a link that leads where this one does is this one.
    if (S_ISDIR(Seen->st_mode))
        return EISDIR;
    if (S_ISLNK(Seen->st_mode)) {
        QByteArray there;
        struct stat now { };
        if (ReadLinkAt(Dir, Name, there) != 0 || there != Target
            || ::fstatat(Dir, Name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(now.st_mode))
            return ELOOP;
        return 0;
    }
    const QByteArray hidden = SafeFile::HiddenName();
    if (::symlinkat(Target.constData(), Dir, hidden.constData()) != 0)
        return errno;
    dated(hidden);
    // Only the file looked at is replaced: one put there since stays.
    bool lost = false;
    if (const int rc = SafeFile::RenameOverSeenAt(Dir, hidden, Name, *Seen, &lost)) {
        if (!lost)
            ::unlinkat(Dir, hidden.constData(), 0);
        return rc;
    }
    return 0;
}

QString LinkErrorText(int Rc)
{
    // symlinkat's answer of a file system without links.
    if (Rc == EPERM || Rc == ENOSYS || Rc == EOPNOTSUPP)
        return TryFormat(Tr("System error: %s"), { Tr("the destination holds no symbolic links") });
    return FormatSystemError(Rc);
}

int ReadLinkAt(int Dir, const QByteArray& Name, QByteArray& Target)
{
    Target.clear();
    char buf[4096];
    const ssize_t n = ::readlinkat(Dir, Name.constData(), buf, sizeof buf);
    if (n < 0)
        return errno;
    // A target that fills the buffer may be cut: no link is made of it.
    if (n >= static_cast<ssize_t>(sizeof buf))
        return ENAMETOOLONG;
    Target = QByteArray(buf, n);
    return 0;
}
