#pragma once
// The restore workers: one backed-up file per worker.
// - TDecryptThread: an encrypted single file (".enc") with an encryption
//   object; without one, a plain copy.
// - TGUnZipThread: a gzip or encrypted gzip file (".gz", ".gze").
// - TUnZipThread: the entry of a single zipped file (a one-entry zip).
// Each file restored keeps the backup file's permissions, and run as root
// its owner and group (RestoresBackup; KeptMode says how).
// The encryption object belongs to the caller, who keeps it for the next
// file; the worker borrows it (key mode, pause event, progress) and gives it
// back when it is destroyed.
#include "CopyThreads.h"

#include <QByteArray>

#include <sys/stat.h>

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

// A symbolic link restored as a link: Name in the folder Dir, leading to
// Target as the backup stores it (what it leads to is never looked at or
// read), dated Utc when given (the link's own time only). Seen is what the
// caller found at the name (looked at without following a link), null for
// a name found free: a free name is taken only while it is free (EEXIST,
// what came meanwhile stays); a file seen is replaced at once, complete,
// through a hidden name, and only while it is the file seen (EEXIST). A
// link there that leads to Target is this link: nothing is done (0). Any
// other link there stays (ELOOP), as does a folder (EISDIR). 0 or an errno
// value (EINVAL: no target a link can have); TimeRc receives the result of
// its time (see SetLinkUtcTimeAt).
int MakeLinkAt(int Dir, const QByteArray& Name, const QByteArray& Target, const TFileTime* Utc,
    const struct stat* Seen, int& TimeRc);
// The target of the symbolic link Name in the folder Dir, read without
// following anything; 0 or an errno value (EINVAL: Name is no link).
int ReadLinkAt(int Dir, const QByteArray& Name, QByteArray& Target);
// The reason MakeLinkAt's Rc gives, as every restore of a link says it: a
// destination that holds no links (FAT, exFAT) says so in words.
QString LinkErrorText(int Rc);
