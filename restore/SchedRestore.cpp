#include "SchedRestore.h"

#include "AesLib.h"
#include "EncUtils.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileSearch.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreThreads.h"
#include "TextFilter.h"
#include "XlFileUtils.h"
#include "ZipUtils.h"

#include <QThread>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString logSkipped = QStringLiteral("   => ");
const QString logError = QStringLiteral("  *** ");

bool hasExt(const QString& Name, const char* Ext)
{
    return HasExt(Name, QLatin1StringView(Ext));
}

std::int64_t msOf(TDateTime Time)
{
    return std::llround(Time * 86400000.0);
}

bool isDot(const QString& Name)
{
    return Name == QLatin1String(".") || Name == QLatin1String("..");
}

bool isFolder(const TSearchRec& Rec)
{
    return (Rec.Attr & FileAttributes::faDirectory) && !(Rec.Attr & FileAttributes::faReparsePoint);
}

// The names a search of Pattern finds (without "." and ".."), so that no
// search stays open while the scan goes deeper or processes messages.
// Error: the errno value when the folder could not be read (not when
// nothing matched).
QList<TSearchRec> findAll(const QString& Pattern, int Attr, int& Error)
{
    QList<TSearchRec> found;
    TSearchRec rec;
    int r = FindFirstXL(Pattern, Attr, rec);
    Error = r == ENOENT ? 0 : r;
    for (; r == 0; r = FileSearch::FindNext(rec))
        if (!isDot(rec.Name)) {
            TSearchRec copy = rec;
            copy.FindHandle.reset();
            found << copy;
        }
    FileSearch::FindClose(rec);
    return found;
}

} // namespace

TSchedRestore::TSchedRestore(
    TRestoreRun& Run, const TSchedOptions& Options, TTextFilter* Filter, IScanStatus& Status)
    : FRun(Run)
    , FOptions(Options)
    , FFilter(Filter)
    , FStatus(Status)
{
}

TDateTime TSchedRestore::DayLimit(const QDate& Date)
{
    return QDate(1899, 12, 30).daysTo(Date) + 1.0;
}

// ---------------------------------------------------------------- scan

bool TSchedRestore::GoOn()
{
    while (FRun.Paused() && !FStatus.Stopped()) {
        FStatus.ProcessMessages();
        QThread::msleep(100);
    }
    return !FStatus.Stopped();
}

bool TSchedRestore::Scan(const QString& Source)
{
    FCandidates.Clear();
    FRoot = ExcludeTrailingDelimiter(Source);
    // The run restores from the folder scanned, or from nothing.
    FRootSeen = TRestoreRun::SourceFolderId(FRoot, FRootId);
    FLimit = DayLimit(FOptions.RestoreDate);
    FScanErrors.clear();
    const QString source = SetDirName(Source);
    // The search with the folder attribute finds files too; they hold no
    // run and add nothing.
    int error = 0;
    const QList<TSearchRec> runs = findAll(source + FOptions.DirFilter, FileAttributes::faDirectory, error);
    if (error != 0)
        ScanError(Source, error);
    for (const TSearchRec& run : runs) {
        if (!GoOn())
            break;
        if (!isFolder(run))
            continue;
        FStatus.SetStatus(TryFormat(Tr("Scan for files in \"%s\""), { source + run.Name }));
        if (FOptions.DriveId.isEmpty())
            ScanRunFolder(source + run.Name, QString());
        else
            ScanDriveFolders(source + run.Name, FOptions.DriveId);
    }
    return !FStatus.Stopped();
}

void TSchedRestore::ScanDriveFolders(const QString& RunFolder, const QString& DriveId)
{
    const QString run = SetDirName(RunFolder);
    int error = 0;
    const QList<TSearchRec> drives = findAll(
        run + (DriveId.isEmpty() ? QStringLiteral("*.*") : DriveId), FileAttributes::faDirectory, error);
    if (error != 0)
        ScanError(RunFolder, error);
    for (const TSearchRec& drive : drives) {
        if (!GoOn())
            break;
        if (isFolder(drive))
            ScanRunFolder(run + drive.Name, QString());
    }
}

void TSchedRestore::ScanRunFolder(const QString& Root, const QString& Sub)
{
    const QString folder = SetDirName(Root) + (Sub.isEmpty() ? QString() : SetDirName(Sub));
    // Links to folders are never entered, at any depth.
    if (IsReparsePointXL(ExcludeTrailingDelimiter(folder)))
        return;
    FStatus.SetInfo(Tr("Found: ") + TryFormat(Tr("%u files"), { FCandidates.Count() }));
    const std::int64_t limit = msOf(FLimit);
    QStringList folders;
    TSearchRec rec;
    int r = FindFirstXL(folder + QStringLiteral("*.*"), FileAttributes::faAnyFile, rec);
    if (r != 0 && r != ENOENT)
        ScanError(ExcludeTrailingDelimiter(folder), r);
    for (; r == 0 && !FStatus.Stopped(); r = FileSearch::FindNext(rec)) {
        const QString name = rec.Name;
        if (isDot(name))
            continue;
        if (rec.Attr & FileAttributes::faDirectory) {
            if (isFolder(rec))
                folders << name;
            continue;
        }
        FStatus.ProcessMessages();
        if (FFilter && !FFilter->MatchesFilter(name))
            continue;
        TDateTime time = 0;
        FileTimeToLocalDateTime(rec.LastWriteTime, time);
        if (msOf(time) >= limit)
            continue;
        const QString key = (Sub.isEmpty() ? QString() : SetDirName(Sub)) + name;
        const int i = FCandidates.IndexOf(key);
        // A link (to a file or a folder) is a candidate of its own time,
        // restored as a link.
        const bool link = (rec.Attr & FileAttributes::faReparsePoint) != 0;
        if (i < 0) {
            auto info = std::make_unique<TFileCopyInfo>(folder + name, time, rec.Size);
            info->Link = link;
            FCandidates.Add(key, std::move(info));
        } else if (msOf(time) > msOf(FCandidates.Info(i).FTimeStamp)) {
            // A later version from another run; an equal time keeps the first.
            TFileCopyInfo& info = FCandidates.Info(i);
            info.Source = folder + name;
            info.FTimeStamp = time;
            info.FSize = rec.Size;
            info.Link = link;
        }
    }
    FileSearch::FindClose(rec);
    for (const QString& name : std::as_const(folders)) {
        if (FStatus.Stopped())
            break;
        ScanRunFolder(Root, (Sub.isEmpty() ? QString() : SetDirName(Sub)) + name);
    }
}

void TSchedRestore::ScanError(const QString& Folder, int Error)
{
    FScanErrors << qMakePair(Folder, Error);
}

std::int64_t TSchedRestore::TotalSize() const
{
    std::int64_t total = 0;
    for (int i = 0; i < FCandidates.Count(); ++i)
        total += FCandidates.Info(i).FSize;
    return total;
}

TPreviewLines TSchedRestore::PreviewLines() const
{
    TPreviewLines lines;
    int header = -1;
    QString previous;
    for (int i = 0; i < FCandidates.Count(); ++i) {
        const QString& key = FCandidates.Name(i);
        const int p = key.lastIndexOf(u'/');
        const QString folder = key.left(p + 1);
        // One folder can get several headers when runs were found between
        // its files.
        if (header < 0 || folder != previous) {
            header = static_cast<int>(lines.size());
            lines << TPreviewLine { PreviewHeaderLine(folder), 0 };
            previous = folder;
        }
        const TFileCopyInfo& info = FCandidates.Info(i);
        lines << TPreviewLine { PreviewFileLine(
            key.mid(p + 1), LocalDateTimeOf(info.FTimeStamp), info.FSize) };
        ++lines[header].Count;
    }
    return lines;
}

// ---------------------------------------------------------------- restore

void TSchedRestore::RestoreCandidates()
{
    IRestoreHost& host = FRun.FHost;
    FRun.ErrorList.clear();
    FRun.SetRestoring(true);
    FRun.FRestored = 0;
    FRun.FProcessed = 0;
    FRun.FErrors = 0;
    FRun.FBytes = 0;
    std::int64_t total = 0;
    std::int64_t restored = 0;
    const int count = FCandidates.Count();
    // The backup folder is opened once, and must be the one scanned.
    if (FRun.OpenSourceRoot(FRoot, FRootSeen ? &FRootId : nullptr) != 0) {
        FRun.FProcessed = count;
        FRun.LogSummary();
        host.ShowDetails(TryFormat(Tr("%u of %u files restored") + QStringLiteral(" - ") + Tr("%u errors"),
                             { FRun.FRestored, count, FRun.FErrors }),
            FRun.ErrorList);
        return;
    }
    // The folders the scan could not read lost their files: errors of the
    // run.
    for (const auto& [folder, error] : std::as_const(FScanErrors))
        FRun.LogFailure(
            Tr("Error restoring directory: "), eaCopy | ekError | errReadDir, folder, TFailReason(error));
    // The count line is this run's from its start.
    FRun.ShowRestoreCount(0, count);
    for (int i = 0; i < count && FRun.FRestoring; ++i) {
        ++FRun.FProcessed;
        std::int64_t size = 0;
        QString destination;
        const int r = RestoreCandidate(i, size, destination);
        total += size;
        if (r == rrCancelled)
            break;
        if (r == 0 || RestoredWithWarning(r)) {
            // A file whose attributes or times could not be set is there,
            // complete: restored, with what was not set said.
            if (r != 0)
                FRun.LogWarning(r, FCandidates.Info(i).Source, destination, FRun.FLastSysMsg);
            ++FRun.FRestored;
            restored += size;
            FRun.ShowRestoreCount(FRun.FRestored, count);
        } else if (r == rrNotOverwritten) {
            FRun.Log(logSkipped + Tr("An existing file was not overwritten"));
        }
        FRun.WaitWhilePaused();
        if (r > 0 && !RestoredWithWarning(r) && !FRun.FFailedSourceFolder.isEmpty()) {
            // The folder of the backup that could not be entered is named.
            FRun.LogFailure(Tr("Error restoring directory: "), r,
                std::exchange(FRun.FFailedSourceFolder, QString()), TFailReason(FRun.FLastSysMsg));
        } else if (r > 0 && !RestoredWithWarning(r)) {
            const QString text
                = TRestoreRun::ResultText(r, FCandidates.Info(i).Source, destination, FRun.FLastSysMsg);
            FRun.Log(logError + text);
            ++FRun.FErrors;
            FRun.ErrorList << Tr("Error restoring file: ") + FCandidates.Info(i).Source;
            FRun.ErrorList << QStringLiteral("   ") + text;
        }
        FRun.Breathe();
    }
    // The bytes are counted as each file is handed over, and taken back
    // where its name fails at the end. The log ends as every run's does:
    // the summary, and the line of a stopped run.
    FRun.LogSummary();
    host.ShowPosition(100);
    if (FRun.FErrors == 0)
        host.ShowInfo(TryFormat(Tr("%u of %u files restored (%s of %s)"),
            { FRun.FRestored, count, FormatFileSize(restored, true), FormatFileSize(total, true) }));
    else
        host.ShowDetails(TryFormat(Tr("%u of %u files restored") + QStringLiteral(" - ") + Tr("%u errors"),
                             { FRun.FRestored, count, FRun.FErrors }),
            FRun.ErrorList);
}

int TSchedRestore::RestoreCandidate(int Index, std::int64_t& Size, QString& Destination)
{
    enum TKind { kCopy, kGunzip, kUnzip };
    FRun.FLastSysMsg.clear();
    IRestoreHost& host = FRun.FHost;
    const TRestoreOptions& o = FRun.Options;
    const TFileCopyInfo& info = FCandidates.Info(Index);
    const QString source = info.Source;
    QString name = FCandidates.Name(Index);
    host.ShowFileName(name);
    FRun.LogFileLine(Tr("Restore: ") + name + Tr(" to ") + FRun.Target);
    // The source is looked at and opened in its folder, never through a
    // link: a link is restored as one.
    int folderError = 0;
    const SafeTree::TFolderRef sourceFolder = FRun.SourceFolderOf(FRoot, source, folderError);
    if (!sourceFolder)
        return FRun.SourceFolderError(folderError);
    if (info.Link) {
        Size = 0;
        Destination = FRun.Target + name;
        return FRun.RestoreLink(
            sourceFolder->Fd(), EncodeFileName(source.mid(source.lastIndexOf(u'/') + 1)), Destination, false);
    }

    // The file is looked at once in its folder; its header and its data
    // come from that very file, never through a link put in its place.
    const QString own = source.mid(source.lastIndexOf(u'/') + 1);
    struct stat sourceStat;
    if (::fstatat(sourceFolder->Fd(), EncodeFileName(own).constData(), &sourceStat, AT_SYMLINK_NOFOLLOW) != 0
        || S_ISDIR(sourceStat.st_mode))
        return eaCopy | ekError | errNotFound;
    if (S_ISLNK(sourceStat.st_mode)) {
        FRun.FLastSysMsg = SourceFileReason(ELOOP);
        return eaCopy | ekError | errOpen;
    }
    const SafeTree::TFolderId sourceId = SafeTree::IdOf(sourceStat);
    // A file that cannot be opened says why; one whose header is not one
    // is a header error.
    const auto openFailed = [this](const EExtFileStreamError& e) {
        FRun.FLastSysMsg = SourceFileReason(e.ErrorCode);
        return eaCopy | ekError | errOpen;
    };

    TKind kind = kCopy;
    bool encrypted = false;
    bool headerError = false;
    Size = info.FSize;
    TGzFileInfo header;
    if (o.GzUnpack && (IsGzFile(source) || IsGzeFile(source))) {
        bool ok = false;
        try {
            ok = GetGzFileInfo(*sourceFolder, own, header, &sourceId);
        } catch (const EExtFileStreamError& e) {
            return openFailed(e);
        } catch (const Exception&) {
        }
        if (ok) {
            kind = kGunzip;
            name = DelExt(name);
            Size = header.USize;
            encrypted = header.Encrypted;
        } else {
            FRun.ErrorList << Tr("Error reading gz-header: ") + source;
            headerError = true;
        }
    } else if (o.ZipUnpack && hasExt(source, "zip")) {
        int r = 2;
        try {
            r = GetZipFileInfo(*sourceFolder, own, header, &sourceId);
        } catch (const EExtFileStreamError& e) {
            return openFailed(e);
        } catch (const Exception&) {
        }
        if (r == 0) {
            kind = kUnzip;
            name = DelExt(name);
            Size = header.USize;
            encrypted = header.Encrypted;
        } else if (r != 1) {
            // Another readable archive is copied as it is.
            FRun.ErrorList << Tr("Error reading zip-header: ") + source;
            headerError = true;
        }
    }
    if (kind == kCopy && !headerError && hasExt(name, "enc")) {
        encrypted = true;
        name = DelExt(name);
        Size = std::max<std::int64_t>(info.FSize - 30, 0);
    }
    if (headerError)
        return errHeader;

    const QString destination = FRun.Target + name;
    // A folder of it that cannot be made is named by the error.
    Destination = destination;
    const std::int64_t sourceTime = FileTimeToUnixTime(
        FileSearch::UnixToFileTime(sourceStat.st_mtim.tv_sec, sourceStat.st_mtim.tv_nsec));
    SafeTree::TFolderRef folder;
    TTargetSeen seen;
    if (const int r = FRun.CheckDestination(destination, sourceTime, false,
            kind == kUnzip        ? eaUnzip
                : kind == kGunzip ? eaGunzip
                : encrypted       ? eaDecrypt
                                  : eaCopy,
            folder, false, &seen, nullptr, info.FSize > 0))
        return r;
    const int count = FCandidates.Count();
    host.ShowPosition(std::max(0, static_cast<int>(std::lrint(100.0 * Index / count - 1))));

    QString prompt = Tr("To restore encrypted file:\r\n%s\r\nrequires a password!");
    for (;;) {
        QString dest = destination;
        TEncryption* crypt = nullptr;
        bool unchanged = false;
        if (encrypted) {
            if (FRun.FCryptPwd.isEmpty()) {
                const TPasswordAnswer a = FRun.AskForPassword(prompt, source, true);
                if (a == paCancel)
                    return rrCancelled;
                if (a == paSkip)
                    return rrSkipped;
            }
            if (FRun.FCryptPwd.isEmpty()) {
                // An empty password restores the file as it is, still
                // encrypted, under a name the overwrite rule protects too.
                dest += QStringLiteral(".enc");
                unchanged = true;
                if (const int r
                    = FRun.CheckDestination(dest, sourceTime, false, eaCopy, folder, false, &seen))
                    return r;
            } else {
                crypt = FRun.FDecryption && FRun.FDecryptionPwd == FRun.FCryptPwd ? FRun.FDecryption.get()
                                                                                  : FRun.CreateDecryption();
            }
        }
        if (!folder) {
            if (const int r = FRun.OpenDestFolder(dest, true, eaCopy, folder))
                return r;
        }
        if (kind == kCopy || unchanged)
            FRun.FCopyThread
                = std::make_unique<TDecryptThread>(source, dest, crypt, RestoreBufferSize, tpNormal);
        else if (kind == kUnzip)
            FRun.FCopyThread
                = std::make_unique<TUnZipThread>(source, dest, crypt, RestoreBufferSize, tpNormal);
        else
            FRun.FCopyThread
                = std::make_unique<TGUnZipThread>(source, dest, crypt, RestoreBufferSize, tpNormal);
        FRun.FCopyThread->SetDestFolder(folder);
        FRun.FCopyThread->SetSourceFolder(sourceFolder);
        FRun.FCopyThread->SetSourceSeen(sourceId);
        // The bar shows the run's progress over the files, not the file's.
        Destination = dest;
        // Only what the look found is replaced: a file made at the name
        // since stays, and the restore reports it.
        const int result = FRun.RunCopyThread(false, info.FSize, seen, source);
        if (crypt && (result & 0xFF) == errDecrypt) {
            FRun.ClearPassword();
            prompt = Tr("The password entered for\r\n%s\r\nis invalid! Please try again!");
            continue;
        }
        return result;
    }
}
