#pragma once
// The restore workers: one backed-up file per worker.
// - TDecryptThread: an encrypted single file (".enc") with an encryption
//   object; without one, a plain copy.
// - TGUnZipThread: a gzip or encrypted gzip file (".gz", ".gze").
// - TUnZipThread: the entry of a single zipped file (a one-entry zip).
// The encryption object belongs to the caller, who keeps it for the next
// file; the worker borrows it (key mode, pause event, progress) and gives it
// back when it is destroyed.
#include "CopyThreads.h"

class TDecryptThread : public TCopyThread {
public:
    TDecryptThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption,
        int ABufSize, TThreadPriority APriority);

protected:
    void Execute() override;
};

class TGUnZipThread : public TCopyThread {
public:
    TGUnZipThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption,
        int ABufSize, TThreadPriority APriority);

protected:
    void Execute() override;
    int GUnzipFile();
    // Reads CRC32 and ISIZE of a member and checks them against what was
    // written (see GzTrailerMatches).
    int CheckTrailer(TStream& Stream, std::int64_t USize, bool USizeKnown, std::uint32_t MemberCrc,
        std::int64_t MemberSize);

private:
    int InflateMembers(std::int64_t USize, bool USizeKnown);
};

class TUnZipThread : public TCopyThread {
public:
    TUnZipThread(const QString& ASourceName, const QString& ADestName, TEncryption* AEncryption, int ABufSize,
        TThreadPriority APriority);

protected:
    void Execute() override;
    int UnzipFile();
};
