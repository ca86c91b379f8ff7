#pragma once
// The device backup run: every selected folder of the open device, with its
// subfolders, copied into the destination. Each file passes the name filter
// and the time slot, the overwrite rule decides whether an existing copy is
// replaced, and one copy worker per file writes it as it is, as a gzip file
// or as a single-entry zip file. Progress goes into the memo of the core.
//
// A copy replaces only the file the rule looked at, as it was then: a file
// that another program puts at the name while the copy is written or waits
// in the batch, or an old copy changed meanwhile, stays, and the copy is an
// error line (SafeFile::TSafeFile::ReplaceOnly).
//
// Names from the device never leave the destination: the device name put
// in for %device% and every folder and file name below the destination are
// made safe (SafeDeviceFileName) before they are joined to it; the memo
// keeps the device's own names. The destination is opened once per run as
// the user named it (it may itself be a link); every folder below it is
// made and reached from that descriptor without following a link
// (SafeTree), and each copy is written relative to its folder. A link
// planted below the destination refuses the files behind it with an error
// line; the run goes on with the others.
//
// A file whose worker fails is left as the worker leaves it (the old copy,
// or none) and is neither stamped nor marked: a stamp would make the next
// run's "only newer" rule take the old copy for current.
#include "FileUtils.h"
#include "SafeFile.h"
#include "SafeTree.h"
#include "TimeSlotDlg.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>

class TDeviceCore;
class TWorkerRunner;
class TPortableDeviceContent;
class TPortableDeviceObject;

// Text with the 13 device placeholders replaced (letter case ignored, every
// occurrence) for the date Today; %device% becomes DeviceName made safe for
// a file name.
// Sets the process up for device runs, before any thread starts: TZ read
// once (the C library would look at /etc/localtime again for every
// conversion, several times for each file) and the heap keeping the few
// hundred KiB each file's compression takes and gives back (blocks of 128
// KiB among them), instead of returning them to the system and faulting
// them in again for the next file. LvDevices and the benchmark both call it.
void PrepareDeviceRunProcess();

QString ReplaceDevicePlaceholders(const QString& Text, const QString& DeviceName, const QDate& Today);
// The time-slot test of a file time (UTC date-time) on the day Today.
bool InTimeSlot(const TTimePeriod& Period, TDateTime FileTime, const QDate& Today);
// The device's local time of a file read as local time and turned into UTC.
TDateTime DeviceTimeToUtc(TDateTime DeviceTime);
// The name a device's file or folder gets below the destination, the one
// door every name the run makes there passes: a name that is safe
// (SafeDeviceFileName) and within the 255 bytes a medium holds (less
// Reserve, a packed copy's suffix) keeps it; another is made safe and gets
// " (xxxxxxxx)" before its extension, the start of the SHA-256 of its
// bytes (EncodeFileName), the same in every run, its stem cut where the
// name and Reserve would pass those 255 bytes.
QString LocalDeviceName(const QString& Name, qsizetype Reserve = 0);
// The local path of the object Index of Content below Root: the display names from the
// storage down, each as LocalDeviceName gives it, joined by '/'.
QString LocalDevicePath(const QString& Root, const TPortableDeviceContent& Content, int Index);

// The names the files and subfolders of Folder get below the destination,
// by content index, as LocalDeviceName gives them, the same in every run
// whatever else the folder holds. One that would meet another's (a safe
// name first) has none: it is refused, so no copy overwrites another.
QHash<int, QString> LocalChildNames(const TPortableDeviceObject& Folder);

// The overwrite rules of the radio group.
enum TOverwriteRule { owOlder, owAll, owNone };

class TDeviceBackupRun {
public:
    explicit TDeviceBackupRun(TDeviceCore& Core);
    ~TDeviceBackupRun();

    // All selected folders of the core, in selection order.
    void RunBackup();
    // The folder Index (a content-list index) below Root + SubPath: its
    // subfolders first, then its files; counts into FileCount.
    void CopyFolder(int Index, const QString& Root, const QString& SubPath);
    bool MatchesFileFilter(const QString& Name, TDateTime FileTime);

private:
    // Makes Dest (links followed: the user chose it) and opens it as the
    // root of the run.
    void OpenDestination(const QString& Dest);
    // The folder Dir below the destination, made when missing; 0 or the
    // errno value (ELOOP for a link on the way, EEXIST for a folder that
    // is not known to be this one's copy) and Why, the reason as said.
    int OpenDestDir(const QString& Dir, SafeTree::TFolderRef& Folder, QString& Why);
    // FolderError, FolderWhy: why Dir could not be reached (the file is
    // then refused).
    void CopyFile(const TPortableDeviceObject& File, const QString& LocalName, const QString& Dir,
        const SafeTree::TFolderRef& Folder, int FolderError, const QString& FolderWhy);
    // Target relative to the destination, as OpenDestDir walks it.
    QByteArray RelativeTarget(const QString& Target) const;

    TDeviceCore& FCore;
    QDate FToday;
    QString FDest;
    SafeTree::TFolderRef FDestRoot;
    int FDestError = 0;
    // The copies written or tried in this run: a second file never takes
    // the place of the first.
    QSet<QString> FTargets;
    // 0 when the folder FolderRel of the destination (Dir, or -1 to open
    // it) lists the entry Name under this very spelling; EEXIST when it
    // lists another. On a destination that folds names (a FAT stick, a
    // casefold folder) "img.txt" finds the copy of "IMG.txt" under its own
    // name, written by this run or an earlier one: only the listing tells
    // that it is another file's. Where the folder cannot be listed and
    // folds case (or holds both spellings), the errno value of the listing:
    // the name is then no proof either way.
    int ListedAsIs(const QByteArray& FolderRel, int Dir, const QByteArray& Name);
    // True when Name in other letter case is found as well in that folder.
    bool foldsAt(int Dir, const QByteArray& FolderRel, const QByteArray& Name);
    // The folders' listings read so far, by folder (relative): the names
    // and their case-folded forms, or why it could not be read. Read again
    // only for a name found there that is neither listed nor has a twin
    // listed: a newer entry.
    struct TListing {
        QSet<QByteArray> Names;
        QSet<QString> Folded;
        int Error = 0;
    };
    QHash<QByteArray, TListing> FListed;
    // The run said once that the medium takes no attributes.
    bool FAttributesUnsupportedSaid = false;
    // The last folder of the destination that could not be made, said once.
    QString FFolderFailed;
    // Larger files are written on this one thread, one after another, and
    // small ones on the run's own; its block buffer serves them all.
    std::unique_ptr<TWorkerRunner> FRunner;
    // The finished copies wait here and get their names together
    // (SafeFile::TCommitBatch): when it is due, before a large file, before
    // a copy of a name that waits, and at the end of each selected folder,
    // also a stopped run's. A copy is logged and counted once it has its
    // name.
    SafeFile::TCommitBatch FBatch;
};
