#include "ZipArchives.h"

#include "AesLib.h"
#include "DirRestore.h"
#include "ExtSysUtils.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileSearch.h"
#include "FileUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <optional>
#include <sys/stat.h>

namespace {

const QString here = QStringLiteral("./");
const QString logZipEntry = QStringLiteral("  ->  ");
const QString logSkipped = QStringLiteral("   => ");
const QString logError = QStringLiteral("  *** ");
const QString detailIndent = QStringLiteral("   ");

QString fileNameOf(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(u'/') + 1);
}

// The folder part of an entry name with its trailing '/', '' at the top.
QString folderPart(const QString& Name)
{
    return Name.left(Name.lastIndexOf(u'/') + 1);
}

void wipe(QString& Text)
{
    Text.fill(QChar(0));
    Text.clear();
}

TDateTime localTime(std::int64_t FileTime)
{
    TDateTime t = 0;
    FileTimeToLocalDateTime(FileTime, t);
    return t;
}

// The folders of an archive ('' the top, else ending in '/') that hold a
// file whose name may be restored, found in one pass over the directory: a
// search of it for each folder of the list would cost folders x entries.
class TRestorableFolders {
public:
    explicit TRestorableFolders(const TZipRead& Zip)
        : FZip(Zip)
    {
        for (const auto& [name, header] : Zip.Directory()) {
            if (header->ErrCode != 0 || header->IsDir)
                continue;
            // A folder found holds its parents too.
            if (FFolders.contains(folderPart(name)))
                continue;
            FFolders.insert(QString());
            for (qsizetype p = name.indexOf(u'/'); p >= 0; p = name.indexOf(u'/', p + 1))
                FFolders.insert(name.left(p + 1));
        }
    }

    // True when the archive holds such a file below Folder.
    bool Holds(const QString& Folder) const
    {
        if (Folder.isEmpty() || Folder.endsWith(u'/'))
            return FFolders.contains(Folder);
        for (const auto& [name, header] : FZip.Directory())
            if (header->ErrCode == 0 && !header->IsDir && name.startsWith(Folder))
                return true;
        return false;
    }

private:
    const TZipRead& FZip;
    QSet<QString> FFolders;
};

// Adds one file entry of an archive's directory; its list position.
int addEntry(TFileTransferList& List, const TPkHeader& H, const QString& Name, const QString& Dest, int Index)
{
    const int i = List.AddItem(fileNameOf(Name), ftZipFile, Name, Dest, FileDateToDateTimeDef(H.TimeStamp),
        H.Attr, Index, H.USize, H.CSize, H.CompMethod != 0, false, H.GpFlag & 1, true);
    // The view shows why an entry will not be restored before a run is tried.
    if (H.ErrCode != 0)
        List.FileTransferInfo(i)->ErrCode = eaZip | static_cast<int>(H.ErrCode);
    return i;
}

} // namespace

void IZipLoadStatus::SetStatus(const QString&)
{
}
void IZipLoadStatus::SetInfo(const QString&)
{
}
bool IZipLoadStatus::Stopped()
{
    return false;
}

TZipArchives::TZipArchives(TRestoreRun& Run, TFileTransferList& List)
    : FRun(Run)
    , FList(List)
{
}

TZipArchives::~TZipArchives() = default;

bool TZipArchives::AskPassword(const QString& Prompt, const QString& Name)
{
    QString pwd;
    if (!FRun.FHost.AskPassword(TryFormat(Prompt, { Name }), pwd))
        return false;
    FRun.FCryptPwd = PasswordToAnsi(pwd);
    wipe(pwd);
    return true;
}

TZipPasswordCheck TZipArchives::CheckZipPassword(const QString& Dir, const QString& Name)
{
    KeyMode = 0;
    TSearchRec rec;
    const int rc
        = FindFirstXL(AddPath(Dir, Name), FileAttributes::faAnyFile & ~FileAttributes::faDirectory, rec);
    const QString found = rc == 0 ? AddPath(Dir, rec.Name) : QString();
    FileSearch::FindClose(rec);
    if (found.isEmpty())
        return zpNotFound;
    if (!ZipHasEncryptedNames(found, KeyMode) || !FRun.FCryptPwd.isEmpty())
        return zpGoOn;
    return AskPassword(Tr("The zip archive ") + u'"' + QStringLiteral("%s") + QStringLiteral("\" \r\n")
                   + Tr("has encrypted filenames and") + QStringLiteral("\r\n")
                   + Tr("requires a password to read the directory!"),
               Name)
        ? zpGoOn
        : zpCancelled;
}

std::unique_ptr<TZipRead> TZipArchives::ReadArchive(const QString& Path, const QString& Name,
    IZipLoadStatus& Status, std::unique_ptr<TZipRead::TKeptDirectory>* Identity)
{
    std::unique_ptr<TZipRead> zip;
    int code = 0;
    QString reason;
    try {
        // Never through a link at the archive's name.
        zip = std::make_unique<TZipRead>(Path, nullptr, FRun.FCryptPwd, KeyMode, BufferSize);
    } catch (const Exception& e) {
        FLoadErrors << Path + QStringLiteral(": ") + e.Message();
        return nullptr;
    }
    // Taken before the directory is read: a change while it is read, or
    // after, is a change of the archive the list was made from.
    if (Identity) {
        *Identity = std::make_unique<TZipRead::TKeptDirectory>();
        if (!(*Identity)->Identify(*zip))
            Identity->reset();
    }
    zip->OnReadDirStatus = [&Status](int, const QString& s) { Status.SetInfo(s); };
    for (;;) {
        code = 0;
        try {
            zip->ClearFileList();
            zip->ReadDirectory();
        } catch (const EZipError& e) {
            code = e.ZipError;
            reason = e.Message();
        }
        if ((code & 0xFF) != errDecrypt)
            break;
        FRun.ClearPassword();
        if (!AskPassword(Tr("The password entered for") + QStringLiteral("\r\n%s\r\n")
                    + Tr("is invalid! Please try again!"),
                Name)) {
            // A refused password is the user's answer, not an error.
            zip->OnReadDirStatus = nullptr;
            return nullptr;
        }
        zip->InitEncryption(FRun.FCryptPwd, KeyMode);
    }
    zip->OnReadDirStatus = nullptr;
    if (code != 0) {
        FLoadErrors << Path + QStringLiteral(": ") + GetFileErrorText(code);
        return nullptr;
    }
    return zip;
}

TZipLoadResult TZipArchives::Load(const QString& FileName, bool PerDir, IZipLoadStatus& Status)
{
    const QString dir = ExcludeTrailingDelimiter(FileName.left(FileName.lastIndexOf(u'/') + 1));
    const QString name = fileNameOf(FileName);
    FRun.ClearPassword();
    FList.Clear();
    FLoadErrors.clear();
    FKept.reset();
    FKeptPath.clear();
    FListed.clear();
    FArchiveIds.clear();
    FChanged = false;
    FPerDir = PerDir;
    int count = 0;
    switch (CheckZipPassword(dir, name)) {
    case zpNotFound:
        FRun.FHost.ShowError(Tr("No matching zip archive found in") + QStringLiteral("\r\n")
            + TryFormat(QStringLiteral("%s"), { dir }));
        return zlNotFound;
    case zpCancelled:
        return zlCancelled;
    default:
        break;
    }
    if (PerDir) {
        LoadArchivesPerDir(dir, name, QString(), count, Status);
        SelectNewestCopies(FList);
    } else {
        LoadSingleArchive(dir, name, count, Status);
    }
    if (Status.Stopped()) {
        FRun.FHost.ShowError(Tr("Canceled by user"));
        return zlStopped;
    }
    if (!FLoadErrors.isEmpty())
        FRun.FHost.ShowError(FLoadErrors.join(QStringLiteral("\r\n")));
    return zlLoaded;
}

void TZipArchives::LoadSingleArchive(
    const QString& Dir, const QString& Name, int& Count, IZipLoadStatus& Status)
{
    if (Status.Stopped())
        return;
    Status.SetStatus(Tr("File") + QStringLiteral(": ") + Name);
    const QString path = AddPath(Dir, Name);
    FList.AddItem(Name, ftRoot, Dir, QString(), 0, 0);
    FileSearch::TFileStatus st;
    FileSearch::StatFile(path, true, st);
    const int archive = FList.AddItem(
        here, ftZipName, path, QString(), localTime(st.LastWriteTime), static_cast<int>(st.Attr));
    std::unique_ptr<TZipRead::TKeptDirectory> identity;
    std::unique_ptr<TZipRead> zip = ReadArchive(path, Name, Status, &identity);
    if (!zip)
        return;
    NoteArchive(archive, *zip);
    QString previous;
    bool first = true;
    int folder = -1;
    const int n = static_cast<int>(zip->Directory().size());
    for (int i = 0; i < n; ++i) {
        const TPkHeader& h = *zip->Directory()[i].second;
        const QString entry = zip->Filename(i);
        // A folder entry gives its folder an entry of its own, which makes
        // the folder with its time also when it holds no file; one whose
        // name is refused makes nothing and is not shown.
        if (h.IsDir && h.ErrCode != 0)
            continue;
        const QString p = h.IsDir ? SetDirName(entry) : folderPart(entry);
        // Folders compare as file names do here: case-sensitively.
        if (first || p != previous) {
            folder = FList.AddAndSelectItem(here + p, ftDir, p, p, 0, 0);
            previous = p;
            first = false;
        }
        if (h.IsDir) {
            TFileTransferInfo& f = *FList.FileTransferInfo(folder);
            f.DirIndex = i;
            f.FTimeStamp = FileDateToDateTimeDef(h.TimeStamp);
            f.FAttr = h.Attr;
            NoteListed(folder, h);
            continue;
        }
        NoteListed(addEntry(FList, h, entry, entry, i), h);
        ++Count;
        FRun.Breathe();
    }
    Status.SetInfo(Tr("Found: ") + PluralText(Tr("No files"), Tr("1 file"), Tr("%u files"), Count, true));
    FKept = zip->KeepDirectory(std::move(identity));
    FKeptPath = path;
    FRun.FHost.ProcessMessages();
}

void TZipArchives::LoadArchivesPerDir(
    const QString& Dir, const QString& Name, const QString& Sub, int& Count, IZipLoadStatus& Status)
{
    const QString f = SetDirName(AddPath(Dir, Sub));
    if (Status.Stopped() || IsReparsePointXL(ExcludeTrailingDelimiter(f)))
        return;
    TDateTime folderTime = 0;
    GetDirLocalTime(ExcludeTrailingDelimiter(f), folderTime, true);
    const int folderAttr = std::max(FileGetAttrXL(ExcludeTrailingDelimiter(f)), 0);
    int folder = -1;
    if (Sub.isEmpty()) {
        FList.AddItem(ShortenPath(SetDirName(Dir), 50), ftRoot, Dir, QString(), 0, 0);
        FList.AddAndSelectItem(here, ftDir, f, QString(), folderTime, folderAttr);
    } else {
        if (Count == 0)
            FList.AddItem(ShortenPath(AddPath(Dir, Sub), 50), ftSubRoot, AddPath(Dir, Sub), Sub, 0, 0);
        folder = FList.AddAndSelectItem(here + SetDirName(Sub), ftDir, f, Sub, folderTime, folderAttr);
    }
    int lastContainer = folder;
    const int folderEntry = FList.Count() - 1;
    const int countBefore = Count;
    Status.SetStatus(Tr("Directory") + QStringLiteral(": ") + ShortenPath(f, 75));
    FRun.FHost.ProcessMessages();

    TSearchRec rec;
    int rc = FindFirstXL(f + NewExt(Name, QStringLiteral("zip")), FileAttributes::faAnyFile, rec);
    while (rc == 0 && !Status.Stopped()) {
        const QString n = rec.Name;
        if (!(rec.Attr & FileAttributes::faDirectory) && n != QLatin1String(".") && n != QLatin1String("..")
            && n.compare(QLatin1String("$TimeStamp.lvu"), Qt::CaseInsensitive) != 0) {
            const QString archive = f + n;
            const int a = FList.AddItem(
                archive, ftZipName, archive, Sub, localTime(rec.LastWriteTime), rec.Attr & 0xFFFF);
            lastContainer = a;
            std::unique_ptr<TZipRead> zip = ReadArchive(archive, n, Status);
            if (!zip) {
                // The folder's further archives and its sub-folders are
                // not loaded.
                FileSearch::FindClose(rec);
                return;
            }
            NoteArchive(a, *zip);
            const int before = Count;
            const int entries = static_cast<int>(zip->Directory().size());
            for (int i = 0; i < entries; ++i) {
                const TPkHeader& h = *zip->Directory()[i].second;
                const QString entry = zip->Filename(i);
                if (h.IsDir || h.CSize <= 0 || entry.contains(u'/'))
                    continue;
                NoteListed(addEntry(FList, h, entry, AddPath(Sub, entry), i), h);
                ++Count;
                FRun.Breathe();
            }
            if (Count == before) {
                FList.SetFileType(a, ftEmpty);
                if (!IsFileType(FList.FileType(a - 1)))
                    FList.SetFileType(a - 1, ftEmpty);
            }
        }
        rc = FileSearch::FindNext(rec);
    }
    FileSearch::FindClose(rec);
    // An empty archive before one with files leaves the folder a folder.
    if (Count > countBefore && FList.FileType(folderEntry) == ftEmpty)
        FList.SetFileType(folderEntry, ftDir);
    if (lastContainer >= 0 && lastContainer == FList.Count() - 1)
        FList.SetFileType(lastContainer, ftEmpty);
    Status.SetInfo(Tr("Found: ") + PluralText(Tr("No files"), Tr("1 file"), Tr("%u files"), Count, true));

    QStringList folders;
    rc = FindFirstXL(f + QStringLiteral("*.*"), FileAttributes::faAnyFile, rec);
    while (rc == 0) {
        if ((rec.Attr & FileAttributes::faDirectory) && rec.Name != QLatin1String(".")
            && rec.Name != QLatin1String(".."))
            folders << rec.Name;
        rc = FileSearch::FindNext(rec);
    }
    FileSearch::FindClose(rec);
    for (const QString& d : std::as_const(folders)) {
        LoadArchivesPerDir(Dir, Name, AddPath(Sub, d), Count, Status);
        FRun.FHost.ProcessMessages();
    }
}

void TZipArchives::SelectNewestCopies(TFileTransferList& List)
{
    auto closeGroup = [&List](int First, int End) {
        // Per name the copy with the latest time; the first of equal ones.
        QHash<QString, int> newest;
        for (int i = First; i < End; ++i) {
            if (!IsFileType(List.FileType(i)))
                continue;
            List.SetSelected(i, false);
            const QString name = List.Strings(i);
            const auto it = newest.constFind(name);
            if (it == newest.constEnd())
                newest.insert(name, i);
            else if (List.FileTransferInfo(i)->FTimeStamp > List.FileTransferInfo(*it)->FTimeStamp)
                newest.insert(name, i);
        }
        for (const int i : std::as_const(newest))
            List.SetSelected(i, true);
    };
    int start = -1;
    for (int i = 0; i < List.Count(); ++i) {
        if (List.FileType(i) != ftDir)
            continue;
        if (start >= 0)
            closeGroup(start, i);
        start = i + 1;
    }
    if (start >= 0)
        closeGroup(start, List.Count());
}

void TZipArchives::NoteListed(int Position, const TPkHeader& H)
{
    if (Position < 0)
        return;
    if (FListed.size() <= static_cast<size_t>(Position))
        FListed.resize(static_cast<size_t>(Position) + 1);
    TListedEntry& l = FListed[static_cast<size_t>(Position)];
    l.Entry = true;
    l.IsDir = H.IsDir;
    l.Method = H.CompMethod;
    l.Flags = H.GpFlag;
    l.Crc = H.CRC;
    l.Offset = H.Offset;
    l.CSize = H.CSize;
    l.USize = H.USize;
}

bool TZipArchives::IsListedEntry(int Position, const TZipRead& Zip) const
{
    const TFileTransferInfo* e = FList.FileTransferInfo(Position);
    const bool noted = Position >= 0 && static_cast<size_t>(Position) < FListed.size()
        && FListed[static_cast<size_t>(Position)].Entry;
    if (!noted)
        return !IsFileType(e->FType);
    const TListedEntry& l = FListed[static_cast<size_t>(Position)];
    if (e->DirIndex < 0 || e->DirIndex >= static_cast<int>(Zip.Directory().size()))
        return false;
    const auto& [name, h] = Zip.Directory()[static_cast<size_t>(e->DirIndex)];
    if (h->IsDir != l.IsDir || h->Offset != l.Offset || h->CSize != l.CSize || h->USize != l.USize
        || h->CRC != l.Crc || h->CompMethod != l.Method || h->GpFlag != l.Flags)
        return false;
    return l.IsDir ? SetDirName(name) == e->FSource : name == e->FSource;
}

void TZipArchives::NoteArchive(int Archive, const TZipRead& Zip)
{
    struct stat st;
    if (Archive >= 0 && ::fstat(Zip.Handle(), &st) == 0)
        FArchiveIds.insert(Archive, SafeTree::IdOf(st));
}

bool TZipArchives::SameArchiveFile(int Archive, const TZipRead& Zip) const
{
    // Another file put under the archive's name since is not the archive
    // listed, whatever it holds.
    struct stat st;
    const auto id = FArchiveIds.constFind(Archive);
    return id != FArchiveIds.constEnd() && ::fstat(Zip.Handle(), &st) == 0 && SafeTree::IdOf(st) == *id;
}

bool TZipArchives::ArchiveUnchanged(int Archive, const TZipRead& Zip) const
{
    if (!SameArchiveFile(Archive, Zip))
        return false;
    for (int i = Archive + 1; i < FList.Count(); ++i) {
        const TFileType t = FList.FileType(i);
        if (t == ftZipName || t == ftRoot)
            break;
        if (FList.Selected(i) && !IsListedEntry(i, Zip))
            return false;
    }
    return true;
}

void TZipArchives::LogError(const QString& Heading, const QString& Text)
{
    FRun.Log(logError + Text);
    ++FRun.FErrors;
    FRun.ErrorList << Heading << detailIndent + Text;
}

QString TZipArchives::ChangedText(const QString& Archive) const
{
    return TryFormat(
        Tr("The zip archive \"%s\" has changed since it was loaded: nothing was taken from it"), { Archive });
}

void TZipArchives::FinishFolders()
{
    // A name given to a file later would change its folder's time, and a
    // read-only folder would refuse it.
    FRun.CommitBatch();
    if (FRun.FZip) {
        TDirRestore::DeepestFirst(FMadeFolders);
        for (const auto& [index, dir] : FMadeFolders) {
            const QString entry = FRun.FZip->Filename(index);
            SafeTree::TFolderRef folder;
            QString why;
            if (const int code = FRun.OpenMadeDir(dir, eaZip, folder, why))
                LogError(Tr("Error restoring directory: ") + entry, FailureLine(code, dir, TFailReason(why)));
            else if (folder)
                TDirRestore::FinishZipFolder(
                    FRun, *FRun.FZip, *FRun.FZip->Directory()[index].second, *folder, dir, entry);
        }
    }
    FMadeFolders.clear();
}

void TZipArchives::RestoreFromArchives()
{
    IRestoreHost& host = FRun.FHost;
    // Entries are placed below the destination: without one they would land
    // in whatever folder the program was started from.
    if (!FRun.ConfirmTarget())
        return;
    FRun.FZip.reset();
    FRun.SetRestoring(true);
    FRun.FErrors = 0;
    FRun.FRestored = 0;
    FRun.FProcessed = 0;
    FRun.FBytes = 0;
    // Each run reports its own errors only, and its own count.
    FRun.ErrorList.clear();
    FRun.ShowRestoreCount(0, 0);
    FChanged = false;
    FMadeFolders.clear();
    bool readable = false;
    // The open archive changed since it was loaded: none of its entries is
    // used.
    bool passOver = false;
    QString archive;
    // Entries of the open archive that land on the name of an earlier one
    // (two entries of one name, or old DOS names that decode alike): the
    // index of the group's first entry. Such a group restores one entry at
    // most; the others are error lines, never a replacement of the run's
    // own file. A group's index maps to the entry restored.
    QHash<int, int> sameName;
    QHash<int, int> restoredOfName;
    std::optional<TRestorableFolders> restorable;
    // Every entry logs a line: its fixed parts are looked up once.
    const QString restoreText = logZipEntry + Tr("Restore: ");
    const QString toText = Tr(" to ") + FRun.Target;
    for (int i = 0; i < FList.Count() && FRun.FRestoring; ++i) {
        FRun.WaitWhilePaused();
        if (!FRun.FRestoring)
            break;
        TFileTransferInfo& e = *FList.FileTransferInfo(i);
        const QString d = AddPath(FRun.Target, e.FDest);
        if (e.FType == ftZipName) {
            FinishFolders();
            FRun.FZip.reset();
            restorable.reset();
            readable = false;
            passOver = false;
            archive = e.FSource;
            FRun.Log(Tr("Restore files from zip archive") + QStringLiteral(": ") + e.FSource);
            try {
                FRun.FZip
                    = std::make_unique<TZipRead>(e.FSource, nullptr, FRun.FCryptPwd, KeyMode, BufferSize);
                FRun.FZip->SetRunner(&FRun.Runner());
                FRun.FZip->SetOnProgress(
                    [this](TFileAction a, std::int64_t n, bool s) { FRun.ShowProgress(a, n, s); });
                // The directory the list was loaded from, while the archive
                // is unchanged; read again otherwise.
                if (!FKept || FKeptPath != e.FSource || !FRun.FZip->AdoptDirectory(std::move(FKept)))
                    FRun.FZip->ReadDirectory();
                FKept.reset();
                // Only the entries the user saw are taken, at the indexes
                // the list has: an archive replaced or rewritten since has
                // other entries there.
                if (!ArchiveUnchanged(i, *FRun.FZip)) {
                    LogError(Tr("Error restoring file: ") + e.FSource, ChangedText(e.FSource));
                    FRun.FZip.reset();
                    FChanged = true;
                    passOver = true;
                    continue;
                }
                readable = true;
                sameName = TDirRestore::EntriesOfOneName(*FRun.FZip);
                restoredOfName.clear();
            } catch (const Exception& x) {
                // The archive's entries are passed over; the run goes on.
                LogError(Tr("Error restoring file: ") + e.FSource, x.Message());
                FRun.FZip.reset();
            }
        } else if (e.IsSelected && (e.FType == ftDir || e.FType == ftEmpty)) {
            // The folders of a changed archive's names are not made.
            if (passOver && e.FSource == e.FDest)
                continue;
            SafeTree::TFolderRef folder;
            // A folder entry of the archive makes its folder, which gets its
            // time once the archive's files are in.
            if (readable && static_cast<size_t>(i) < FListed.size()
                && FListed[static_cast<size_t>(i)].Entry) {
                FRun.FLastSysMsg.clear();
                if (const int code = FRun.OpenDestDir(d, true, eaZip, folder))
                    LogError(Tr("Error restoring directory: ") + e.FSource,
                        FailureLine(code, ExcludeTrailingDelimiter(d), TFailReason(FRun.FLastSysMsg)));
                else
                    FMadeFolders.emplace_back(e.DirIndex, d);
                continue;
            }
            // A folder of an archive's names is made only for names that may
            // be restored: a refused name makes nothing anywhere. Folders
            // are reached from the destination without links; a refused one
            // shows in the errors of its files.
            bool refused = false;
            if (readable && e.FSource == e.FDest) {
                if (!restorable)
                    restorable.emplace(*FRun.FZip);
                refused = !restorable->Holds(e.FDest);
            }
            if (!refused)
                FRun.OpenDestDir(d, true, eaZip, folder);
        } else if (e.IsSelected && e.FType == ftFile && readable && !passOver) {
            host.ShowFileName(e.FSource);
            QString line;
            line.reserve(restoreText.size() + e.FSource.size() + toText.size());
            line += restoreText;
            line += e.FSource;
            line += toText;
            FRun.LogFileLine(line);
            ++FRun.FProcessed;
            TZipRead& zip = *FRun.FZip;
            const bool known = e.DirIndex >= 0 && e.DirIndex < static_cast<int>(zip.Directory().size());
            const TPkHeader* h = known ? zip.Directory()[e.DirIndex].second.get() : nullptr;
            int r;
            QString sysMsg;
            // The whole error text, when the check gave one.
            QString why;
            if (!h) {
                r = eaZip | ekError | errNotFound;
            } else if (h->ErrCode != 0) {
                // Entries whose names leave the destination are refused.
                r = eaZip | static_cast<int>(h->ErrCode);
            } else if (const auto group = sameName.constFind(e.DirIndex);
                       group != sameName.constEnd() && restoredOfName.contains(*group)) {
                r = eaZip | ekError | errFileExists;
                sysMsg
                    = TryFormat(Tr("an earlier entry of the archive, \"%s\", was restored under this name"),
                        { zip.Filename(restoredOfName.value(*group)) });
            } else {
                SafeTree::TFolderRef folder;
                TTargetSeen seen;
                FRun.FLastSysMsg.clear();
                r = FRun.CheckDestination(
                    d, FRun.ZipEntryTime(zip, *h), false, eaZip, folder, false, &seen, &why, h->USize > 0);
                // The folder that could not be made gives its reason.
                if (r > 0)
                    sysMsg = FRun.FLastSysMsg;
                if (r == rrNotOverwritten) {
                    FRun.Log(logSkipped + Tr("An existing file was not overwritten"));
                    continue;
                }
                if (r == 0)
                    r = TDirRestore::ExtractZipEntry(FRun, zip, *h, d, e.FSource, true, sysMsg, seen);
                if ((r == 0 || RestoredWithWarning(r)) && group != sameName.constEnd())
                    restoredOfName.insert(*group, e.DirIndex);
            }
            if (r == rrCancelled || !FRun.FRestoring)
                break;
            if (RestoredWithWarning(r)) {
                // The file is there, complete: restored, with what was not
                // set said.
                FRun.LogWarning(r, e.FSource, d, sysMsg);
                ++FRun.FRestored;
                FRun.ShowRestoreCount(FRun.FRestored, 0);
            } else if (r > 0) {
                // Entries of one base name in different folders (or
                // archives) are told apart by their path in the archive.
                const QString entry = FPerDir ? archive + u':' + e.FSource : e.FSource;
                LogError(Tr("Error restoring file: ") + entry,
                    why.isEmpty() ? TRestoreRun::ResultText(r, e.FSource, d, sysMsg) : why);
            } else if (r == 0) {
                ++FRun.FRestored;
                FRun.ShowRestoreCount(FRun.FRestored, 0);
            }
            FRun.Breathe();
        }
    }
    FinishFolders();
    // The log is complete before the end message: a stop while it shows
    // comes after the run.
    FRun.LogSummary();
    if (FRun.FErrors == 0)
        host.ShowInfo(PluralText(
            Tr("No files copied"), Tr("1 file copied"), Tr("%u files copied"), FRun.FRestored, true));
    else
        host.ShowDetails(TryFormat(Tr("%u files copied") + QStringLiteral(" - ") + Tr("%u errors"),
                             { FRun.FRestored, FRun.FErrors }),
            FRun.ErrorList);
    FRun.FZip.reset();
}

bool TZipArchives::ExtractEntryToTemp(int Index, const QString& TempDir, QString& FileName)
{
    int archive = -1;
    for (int i = std::min(Index, FList.Count() - 1); i >= 0; --i)
        if (FList.FileType(i) == ftZipName) {
            archive = i;
            break;
        }
    if (archive < 0 || Index < 0 || Index >= FList.Count())
        return false;
    const TFileTransferInfo& e = *FList.FileTransferInfo(Index);
    // An entry that cannot be extracted asks for no password.
    if (e.ErrCode != 0) {
        FRun.FHost.ShowError(FailureLine(e.ErrCode, e.FSource, TFailReason::InMessage()));
        return false;
    }
    if (e.Encrypted) {
        if (FRun.FCryptPwd.isEmpty()
            && !AskPassword(
                Tr("To view encrypted file:") + QStringLiteral("\r\n%s\r\n") + Tr("requires a password!"),
                ShortenPath(e.FSource, 50)))
            return false;
    } else {
        FRun.ClearPassword();
    }
    FileName = AddPath(TempDir, fileNameOf(e.FSource));
    // A failed extraction leaves what was there: a file of the same name
    // opened before would be taken for this one.
    if (FileExistsXL(FileName, false))
        RemoveName(FileName);
    int code = 0;
    QString reason;
    try {
        TZipRead zip(
            FList.FileTransferInfo(archive)->FSource, nullptr, FRun.FCryptPwd, KeyMode, RestoreBufferSize);
        zip.ReadDirectory();
        // Only the entry the user saw is opened, from the archive file it
        // was listed from.
        if (!SameArchiveFile(archive, zip) || !IsListedEntry(Index, zip)) {
            FChanged = true;
            FRun.FHost.ShowError(ChangedText(FList.FileTransferInfo(archive)->FSource));
            return false;
        }
        try {
            zip.ExtractToFile(e.DirIndex, FileName, false);
        } catch (const EZipError& x) {
            code = x.ZipError;
            reason = x.SysErrorMsg;
        }
    } catch (const Exception& x) {
        FRun.FHost.ShowError(x.Message());
        return false;
    }
    if ((code & 0xFF) == errDecrypt) {
        FRun.FHost.ShowError(Tr("The password entered for file:") + QStringLiteral("\r\n")
            + TryFormat(QStringLiteral("%s"), { e.FSource }) + QStringLiteral("\r\n") + Tr("is invalid!"));
        FRun.ClearPassword();
        return false;
    }
    if (code != 0) {
        FRun.FHost.ShowError(TRestoreRun::ResultText(code, e.FSource, FileName, reason));
        return false;
    }
    return true;
}
