#include "DeviceBackupRun.h"

#include "DeviceCore.h"
#include "DeviceSettings.h"
#include "FileAttributes.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileSearch.h"
#include "LangUtils.h"
#include "OwnedFd.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "PortableDeviceUtils.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "XlFileUtils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Times compared to the millisecond: a stamp read back from the disk may
// differ from the device's time in the last bits of the fraction.
std::int64_t milliseconds(TDateTime T)
{
    return std::llround(T * 86400000.0);
}

// True when a copy of the time Copy (milliseconds) is older than the
// device's file of the time Device. A file system keeps a time only to its
// precision (FAT two seconds, exFAT a hundredth, some drivers whole
// seconds): the device's time cut to one of them is that time, not an
// older one, or every run would copy the file again.
bool copyIsOlder(std::int64_t Copy, std::int64_t Device)
{
    if (Copy >= Device)
        return false;
    for (const std::int64_t step : { 10, 1000, 2000 }) {
        const std::int64_t rest = ((Device % step) + step) % step;
        if (Copy == Device - rest)
            return false;
    }
    return true;
}

// True when the copy of the time Copy (milliseconds), newer than the
// device's file of the time Device, is that time moved by whole quarter
// hours, up to the 26 hours between the farthest zones. A medium that keeps
// local time (FAT) shows a copy in the zone of whoever mounted it, or an
// hour off across a change to or from summer time: such a copy's age is
// not known. FAT's two seconds count either way: a copy of an odd second
// may have been cut down or, by a driver correcting its own shift, moved
// up.
bool zoneShifted(std::int64_t Copy, std::int64_t Device)
{
    constexpr std::int64_t quarter = 15 * 60 * 1000;
    for (std::int64_t k = 1; k <= 26 * 4 && Copy - k * quarter > Device - 2000; ++k) {
        const std::int64_t back = Copy - k * quarter;
        if (back < Device + 2000)
            return true;
    }
    return false;
}

// The archive mark on a copy just put in place, opened in its folder
// without following a link (a FIFO put there meanwhile neither blocks nor
// is touched). The worker has dated it already.
void resetArchive(int Fd)
{
    FileAttributes::SetFd(Fd, FileAttributes::faArchive);
}

// The longest name every medium holds: 255 bytes (ext4, XFS, btrfs; FAT
// and exFAT hold 255 UTF-16 units, never fewer than as many bytes).
constexpr qsizetype maxNameBytes = 255;

// The mark of a device's name: the start of the SHA-256 of its bytes.
QString nameMark(const QString& Name)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(EncodeFileName(Name), QCryptographicHash::Sha256).left(4).toHex());
}

// Name with " (Mark)" before its extension, its stem cut at a character
// where the whole and Reserve bytes more (a packed copy's suffix) would be
// longer than a medium holds. The mark stands for the whole name, so names
// cut alike still differ.
QString markedName(const QString& Name, const QString& Mark, qsizetype Reserve = 0)
{
    const int dot = Name.lastIndexOf(u'.');
    const QString suffix = QStringLiteral(" (") + Mark + u')';
    QString stem = dot > 0 ? Name.left(dot) : Name;
    QString ext = dot > 0 ? Name.mid(dot) : QString();
    // An "extension" that leaves no room for a stem is cut as part of it.
    if (EncodeFileName(ext).size() > maxNameBytes / 4) {
        stem = Name;
        ext.clear();
    }
    const qsizetype room = maxNameBytes - Reserve - EncodeFileName(suffix + ext).size();
    while (!stem.isEmpty() && EncodeFileName(stem).size() > room)
        stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() && stem[stem.size() - 2].isHighSurrogate()
                ? 2
                : 1);
    return stem + suffix + ext;
}

// True when Message is that of a medium that takes no attributes at all
// (the worker keeps the errno value as 0x7xxxx).
bool attributesUnsupported(const QString& Message)
{
    for (const int e : { ENOSYS, EOPNOTSUPP })
        if (Message == FormatSystemError(0x70000 | e))
            return true;
    return false;
}

// Why a name found in a folder that cannot be listed is not taken for the
// copy of the file (or folder) of that name.
QString unlistedWhy(int Error)
{
    return TryFormat(Tr("its folder cannot be listed (%s), so it is not known whether the entry of this name "
                        "there is this one's copy or that of another spelling"),
        { FormatSystemError(Error) });
}

} // namespace

QString LocalDeviceName(const QString& Name, qsizetype Reserve)
{
    const QString safe = SafeDeviceFileName(Name);
    if (safe == Name && EncodeFileName(Name).size() + Reserve <= maxNameBytes)
        return Name;
    return markedName(safe, nameMark(Name), Reserve);
}

QHash<int, QString> LocalChildNames(const TPortableDeviceObject& Folder)
{
    QList<const TPortableDeviceObject*> children;
    for (int i = 0; i < Folder.ChildCount(); ++i)
        if (const TPortableDeviceObject* c = Folder.GetChild(i);
            c && (c->ObjectType() == otFolder || c->ObjectType() == otFile))
            children << c;
    QHash<int, QString> names;
    QSet<QString> taken;
    // A name that is safe as it stands keeps it; a name made safe yields.
    for (const TPortableDeviceObject* c : children) {
        const QString name = c->DisplayName();
        if (LocalDeviceName(name) == name && !taken.contains(name)) {
            names.insert(c->Index(), name);
            taken.insert(name);
        }
    }
    // A name made safe carries a mark of its own bytes: the same name gets
    // the same copy in every run, whatever else the folder holds.
    for (const TPortableDeviceObject* c : children) {
        const QString display = c->DisplayName();
        const QString name = LocalDeviceName(display);
        if (names.contains(c->Index()) || name == display)
            continue;
        if (taken.contains(name))
            continue;
        names.insert(c->Index(), name);
        taken.insert(name);
    }
    return names;
}

void PrepareDeviceRunProcess()
{
    if (qEnvironmentVariableIsEmpty("TZ"))
        setenv("TZ", ":/etc/localtime", 1);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

QString ReplaceDevicePlaceholders(const QString& Text, const QString& DeviceName, const QDate& Today)
{
    QString r = Text;
    for (const QString& name : DevicePlaceholders) {
        if (!r.contains(name, Qt::CaseInsensitive))
            continue;
        const QString value = name == QLatin1String("%device%") ? SafeDeviceFileName(DeviceName)
                                                                : DatePlaceholderValue(name, Today);
        r.replace(name, value, Qt::CaseInsensitive);
    }
    return r;
}

bool InTimeSlot(const TTimePeriod& Period, TDateTime FileTime, const QDate& Today)
{
    const double today = DateToDayNumber(Today);
    const double day = std::floor(FileTime);
    switch (Period.Mode) {
    case tmAll:
        return true;
    case tmNewer:
        return FileTime >= DateToDayNumber(Period.Dat1);
    case tmOlder:
        return FileTime < DateToDayNumber(Period.Dat2);
    case tmSpan:
        return FileTime >= DateToDayNumber(Period.Dat1) && FileTime < DateToDayNumber(Period.Dat2) + 1;
    case tmToday:
        return FileTime >= today + Period.DayTime;
    case tmLastDays:
        return day >= today - Period.Days;
    case tmPrevDays:
        return day < today - Period.Days;
    default:
        return false;
    }
}

TDateTime DeviceTimeToUtc(TDateTime DeviceTime)
{
    TDateTime utc = DeviceTime;
    FileTimeToDateTime(LocalDateTimeToFileTime(DeviceTime), utc);
    return utc;
}

QString LocalDevicePath(const QString& Root, const TPortableDeviceContent& Content, int Index)
{
    QStringList parts;
    // Parents lie before their children in the content list, so the walk
    // ends even when a device names its parents in a loop.
    int last = Index + 1;
    for (const TPortableDeviceObject* obj = Content.GetObject(Index);
         obj && obj->Index() < last && obj->ObjectType() != otDevice;
         obj = Content.GetObject(obj->ParentIndex())) {
        parts.prepend(LocalDeviceName(obj->DisplayName()));
        last = obj->Index();
    }
    QString path = Root;
    for (const QString& p : parts)
        path = AddPath(path, p);
    return path;
}

TDeviceBackupRun::TDeviceBackupRun(TDeviceCore& Core)
    : FCore(Core)
    , FRunner(std::make_unique<TWorkerRunner>())
{
}

TDeviceBackupRun::~TDeviceBackupRun() = default;

void TDeviceBackupRun::RunBackup()
{
    TPortableDeviceContent* content = FCore.Device ? FCore.Device->Content() : nullptr;
    if (!content || FCore.SelectedFolders.empty()) {
        FCore.AddLogLine(Tr("No directory selected"), 0);
        return;
    }
    FToday = FCore.Now().date();
    const QString dest = ReplaceDevicePlaceholders(FCore.DestDir, FCore.Device->DeviceName(), FToday);
    // A destination that names no folder would land wherever the program
    // happens to be started.
    if (!ContainsFullPath(dest)) {
        FCore.AddErrorLine(TryFormat(Tr("Destination directory \"%s\" is not a full path!"), { dest }));
        return;
    }
    OpenDestination(dest);
    FAttributesUnsupportedSaid = false;
    FFolderFailed.clear();
    // A folder chosen together with a folder above it (or twice) is copied
    // with that one: a second time every file would meet its own copy.
    const QSet<int> selected(FCore.SelectedFolders.begin(), FCore.SelectedFolders.end());
    QSet<int> done;
    const auto copiedWithAnother = [&](int Index) {
        if (done.contains(Index))
            return true;
        // A folder's copy takes in its subfolders, not the storages of a
        // device. Parents lie before their children in the content list.
        for (const TPortableDeviceObject* obj = content->GetObject(Index);
             obj && obj->ObjectType() == otFolder;) {
            const int parent = obj->ParentIndex();
            if (parent < 0 || parent >= obj->Index())
                break;
            if (selected.contains(parent))
                return true;
            obj = content->GetObject(parent);
        }
        return false;
    };
    for (const int index : FCore.SelectedFolders) {
        const TPortableDeviceObject* folder = content->GetObject(index);
        if (!folder || copiedWithAnother(index))
            continue;
        done.insert(index);
        FListed.clear();
        FCore.FileCount = 0;
        // A copy replaces only what the rule saw (CopyFile): never a file
        // that appears at its name while it is written.
        FCore.CopyOptions = { coTimeStamp };
        if (FCore.Compress && FCore.CompressAsZip)
            FCore.CopyOptions += coZipCompress;
        const QString root = LocalDevicePath(dest, *content, index);
        FCore.AddLogLine(Tr("Destination directory") + QStringLiteral(": ") + root, 2);
        CopyFolder(index, root, QString());
        // Every copy that is complete gets its name, also in a stopped run.
        FBatch.Commit();
        FCore.AddLogLine(PluralText(Tr("No files copied"), Tr("1 file copied"), Tr("%u files copied"),
                             FCore.FileCount, true),
            2);
        if (FCore.StopRequested()) {
            // Said in the log, which is all an unattended run leaves.
            FCore.AddErrorLine(GetFileErrorText(errUserBreak));
            break;
        }
    }
}

void TDeviceBackupRun::OpenDestination(const QString& Dest)
{
    FDest = Dest;
    FDestRoot.reset();
    ForceDirectoriesXL(Dest);
    const QString path = ExcludeTrailingDelimiter(Dest);
    FDestError = SafeTree::OpenFolder(EncodeFileName(path.isEmpty() ? Dest : path), FDestRoot);
}

int TDeviceBackupRun::OpenDestDir(const QString& Dir, SafeTree::TFolderRef& Folder, QString& Why)
{
    Folder.reset();
    Why.clear();
    if (FDestError != 0)
        return FDestError;
    if (!Dir.startsWith(FDest))
        return EXDEV;
    QStringList parts;
    for (const QString& part : Dir.mid(FDest.size()).split(u'/', Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    const QByteArray rel = EncodeFileName(parts.join(u'/'));
    QList<QByteArray> made;
    if (const int rc = SafeTree::OpenBeneath(*FDestRoot, rel, true, Folder, &made))
        return rc;
    // A folder found under another spelling ("dcim" for "DCIM") holds the
    // copies of another device folder: nothing of this one goes in there.
    QByteArray parent;
    for (const QByteArray& part : rel.isEmpty() ? QList<QByteArray>() : rel.split('/')) {
        const QByteArray here = parent.isEmpty() ? part : parent + '/' + part;
        if (!made.contains(here)) {
            if (const int rc = ListedAsIs(parent, -1, part); rc != 0) {
                Folder.reset();
                Why = rc == EEXIST ? Tr("the destination has a folder of this name in other letter case")
                                   : unlistedWhy(rc);
                return EEXIST;
            }
        }
        parent = here;
    }
    return 0;
}

int TDeviceBackupRun::ListedAsIs(const QByteArray& FolderRel, int Dir, const QByteArray& Name)
{
    if (const auto known = FListed.constFind(FolderRel); known != FListed.constEnd()) {
        if (known->Error == 0 && known->Names.contains(Name))
            return 0;
        // A twin listed already is what the look-up found: a folder of
        // thousands of them is not read again for each.
        if (known->Error == 0 && known->Folded.contains(DecodeFileName(Name).toCaseFolded()))
            return EEXIST;
        if (known->Error != 0)
            return foldsAt(Dir, FolderRel, Name) ? known->Error : 0;
    }
    SafeTree::TFolderRef opened;
    if (Dir < 0) {
        if (!FDestRoot)
            return 0;
        if (const int rc = SafeTree::OpenBeneath(*FDestRoot, FolderRel, false, opened); rc != 0)
            return rc;
        Dir = opened->Fd();
    }
    TListing listing;
    errno = 0;
    if (!SafeTree::ListNames(Dir, listing.Names)) {
        // A folder that may be passed but not listed (a stick mounted with
        // dmask=0444, a share with traverse rights only) cannot tell which
        // spelling a found name has: where the medium folds case, the name
        // is no proof of this file's copy.
        listing.Error = errno != 0 ? errno : EIO;
        listing.Names.clear();
        const int error = listing.Error;
        FListed.insert(FolderRel, std::move(listing));
        return foldsAt(Dir, FolderRel, Name) ? error : 0;
    }
    for (const QByteArray& n : std::as_const(listing.Names))
        listing.Folded.insert(DecodeFileName(n).toCaseFolded());
    const bool listed = listing.Names.contains(Name);
    FListed.insert(FolderRel, std::move(listing));
    return listed ? 0 : EEXIST;
}

bool TDeviceBackupRun::foldsAt(int Dir, const QByteArray& FolderRel, const QByteArray& Name)
{
    SafeTree::TFolderRef opened;
    if (Dir < 0) {
        if (!FDestRoot || SafeTree::OpenBeneath(*FDestRoot, FolderRel, false, opened) != 0)
            return true;
        Dir = opened->Fd();
    }
    // The name in other letter case: found as well, the folder either folds
    // case or holds both spellings; only a listing would tell which.
    const QString name = DecodeFileName(Name);
    const QString upper = name.toUpper();
    const QString other = upper != name ? upper : name.toLower();
    if (other == name)
        return false;
    struct stat st { };
    return SafeFile::StatAt(Dir, EncodeFileName(other), st, AT_SYMLINK_NOFOLLOW) != ENOENT;
}

void TDeviceBackupRun::CopyFolder(int Index, const QString& Root, const QString& SubPath)
{
    const QString dir = AddPath(Root, SubPath);
    if (!FDestRoot && FDestError == 0)
        OpenDestination(Root);
    SafeTree::TFolderRef target;
    QString dirWhy;
    const int dirError = OpenDestDir(dir, target, dirWhy);
    FToday = FCore.Now().date();
    TPortableDeviceContent* content = FCore.Device ? FCore.Device->Content() : nullptr;
    const TPortableDeviceObject* folder = content ? content->GetObject(Index) : nullptr;
    if (!folder)
        return;
    const QHash<int, QString> names = LocalChildNames(*folder);
    // A name that would meet another's copy is refused, never numbered by
    // its place (which shifts when a file is added).
    const auto nameTaken = [&](const TPortableDeviceObject& Child) {
        if (names.contains(Child.Index()))
            return false;
        FCore.AddErrorLine(FailureLine(eaCopy | ekError | errFileExists,
            AddPath(dir, LocalDeviceName(Child.DisplayName())), TFailReason(Child.DisplayName())));
        return true;
    };
    for (int i = 0; i < folder->ChildCount() && !FCore.StopRequested(); ++i) {
        const TPortableDeviceObject* child = folder->GetChild(i);
        if (child && child->ObjectType() == otFolder && !nameTaken(*child))
            CopyFolder(child->Index(), Root, AddPath(SubPath, names.value(child->Index())));
    }
    const QString path = folder->Path();
    FCore.AddLogLine(Tr("Subdirectory") + QStringLiteral(": ") + path, 2);
    FCore.Host().ShowLastDir(path);
    // A folder the device would not list (or that lies too deep) holds
    // files the run cannot copy.
    const TErrorList& errors = content->ErrorObjects();
    if (const int e = errors.IndexOf(folder->ObjectID()); e >= 0)
        FCore.AddErrorLine(Tr("Errors occurred when reading the directory structure") + QStringLiteral(": ")
            + path + QStringLiteral(" (") + SystemErrorMessage(static_cast<int>(errors.GetErrorCode(e)))
            + u')');
    for (int i = 0; i < folder->ChildCount() && !FCore.StopRequested(); ++i) {
        const TPortableDeviceObject* child = folder->GetChild(i);
        if (!child || child->ObjectType() == otFolder)
            continue;
        const QString name = child->DisplayName();
        // What the device lists but will not let be looked at (a folder
        // without search right, an I/O error) is a file not copied: said
        // with its reason, never passed over.
        TPropertyValue type;
        if (const int hr = child->GetProperty(PortableDevices::dpContentType, type); hr != 0) {
            if (FCore.FFilter->MatchesFilter(name))
                FCore.AddErrorLine(
                    FailureLine(eaCopy | ekError | errOpen, AddPath(path, name), TFailReason(hr)));
            continue;
        }
        if (child->ObjectType() == otFile) {
            if (!nameTaken(*child))
                CopyFile(*child, names.value(child->Index()), dir, target, dirError, dirWhy);
        } else if (child->ObjectType() == otUnknown && FCore.FFilter->MatchesFilter(name)) {
            // Links, FIFOs and the like are never followed or opened.
            FCore.AddLogLine(QStringLiteral("- ") + Tr("Skipped") + QStringLiteral(": ") + name
                    + QStringLiteral(" (") + Tr("neither a file nor a folder") + u')',
                4);
        }
    }
    // The folder's copies are logged under its line.
    FBatch.Commit();
}

bool TDeviceBackupRun::MatchesFileFilter(const QString& Name, TDateTime FileTime)
{
    return FCore.FFilter->MatchesFilter(Name) && InTimeSlot(FCore.TmPeriod, FileTime, FToday);
}

void TDeviceBackupRun::CopyFile(const TPortableDeviceObject& File, const QString& LocalName,
    const QString& Dir, const SafeTree::TFolderRef& Folder, int FolderError, const QString& FolderWhy)
{
    const QString name = File.DisplayName();
    QString localName = LocalName.isEmpty() ? LocalDeviceName(name) : LocalName;
    // The device's own UTC time where it has one: local time and back is
    // an hour off in the hour a clock turns back.
    TFileTime exactTime = 0;
    int exactNs = 0;
    bool deviceLocalTime = false;
    TDateTime fileTime = 0;
    if (!File.LastWriteFileTime(exactTime, exactNs, &deviceLocalTime)
        || !FileTimeToDateTime(exactTime, fileTime))
        fileTime = DeviceTimeToUtc(File.LastWriteTime());
    if (!MatchesFileFilter(name, fileTime))
        return;

    const bool compress = FCore.Compress && !IsNoCompType(FCore.AktNoComp, GetExt(localName));
    const QString packed = FCore.Compress && FCore.CompressAsZip ? QStringLiteral(".zip")
        : compress                                               ? QStringLiteral(".gz")
                                                                 : QString();
    // A packed copy's suffix may take a name past what a medium holds: it
    // is then cut and marked as a changed name is, the same in every run.
    if (EncodeFileName(localName + packed).size() > maxNameBytes)
        localName = LocalDeviceName(name, packed.size());
    const QString target = AddPath(Dir, localName) + packed;
    if (compress)
        FCore.CopyOptions += coCompress;
    else
        FCore.CopyOptions -= coCompress;

    const int action = FCore.CopyOptions.Contains(coZipCompress) ? eaZip : compress ? eaGzip : eaCopy;
    if (FolderError == EEXIST) {
        FCore.AddErrorLine(
            FailureLine(action | ekError | errFileExists, AddPath(Dir, localName), TFailReason(FolderWhy)));
        return;
    }
    if (FolderError != 0) {
        // A link on the way (or a name that leaves the destination) refuses
        // each file behind it; a folder that could not be made is named
        // itself, once.
        const int index = DestErrorIndex(FolderError, errCreateDir);
        if (index != errCreateDir)
            FCore.AddErrorLine(
                FailureLine(action | ekError | index, AddPath(Dir, localName), TFailReason(FolderError)));
        else if (FFolderFailed != Dir)
            FCore.AddErrorLine(FailureLine(action | ekError | index, Dir, TFailReason(FolderError)));
        FFolderFailed = Dir;
        return;
    }
    // "a.txt" packed and a device's own "a.txt.gz" would meet in one copy.
    if (FTargets.contains(target)) {
        FCore.AddErrorLine(FailureLine(action | ekError | errFileExists, target, TFailReason(name)));
        return;
    }
    FTargets.insert(target);
    const QByteArray targetName = EncodeFileName(target.mid(target.lastIndexOf(u'/') + 1));
    const QByteArray rel = RelativeTarget(target);
    // A copy of this name (or of another spelling of it) that waits for it in
    // this folder gets it first: this one then finds it as without the batch.
    if (FBatch.Count() > 0 && FBatch.Holds(Folder->Fd(), targetName))
        FBatch.Commit();
    // The entry itself, which a replacing copy may replace alone, and for
    // the rule the file a link there leads to.
    struct stat seen { };
    const bool present = SafeFile::StatAt(Folder->Fd(), targetName, seen, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISDIR(seen.st_mode);
    struct stat st = seen;
    const bool exists = present
        && (!S_ISLNK(seen.st_mode)
            || (SafeFile::StatAt(Folder->Fd(), targetName, st, 0) == 0 && !S_ISDIR(st.st_mode)));
    // A destination that folds names shows the copy of another device file
    // under this name ("IMG.txt" for "img.txt"), of this run or an earlier
    // one: this file is refused as a name that meets another, never written
    // over the other's copy nor skipped as if it had one, whatever the
    // overwrite rule.
    if (present) {
        QByteArray folderRel, entry;
        SafeTree::SplitRelative(rel, folderRel, entry);
        if (const int rc = ListedAsIs(folderRel, Folder->Fd(), targetName); rc != 0) {
            FCore.AddErrorLine(FailureLine(action | ekError | errFileExists, target,
                TFailReason(rc == EEXIST ? name : unlistedWhy(rc))));
            return;
        }
    }
    // A FIFO, a link or a device at the name is no copy of the file, under
    // the rules that would keep it. "Always" replaces what is there (a
    // link never: the commit keeps links).
    if (present && !S_ISREG(seen.st_mode) && FCore.Overwrite != owAll) {
        FCore.AddErrorLine(FailureLine(
            action | ekError | errFileExists, target, TFailReason(Tr("neither a file nor a folder"))));
        return;
    }
    if (present && S_ISLNK(seen.st_mode)) {
        FCore.AddErrorLine(FailureLine(action | ekError | errFileExists, target,
            TFailReason(Tr("a symbolic link, which is never replaced"))));
        return;
    }
    TDateTime copyTime = 0;
    if (exists)
        FileTimeToDateTime(FileSearch::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), copyTime);
    // An empty file where the device's file has bytes (or any copy packed)
    // is no copy of it, whatever its time.
    const bool emptyLeftover = exists && SafeFile::EmptyLeftover(st, File.Size() > 0 || action != eaCopy);
    bool copy = true;
    switch (FCore.Overwrite) {
    case owOlder: {
        const std::int64_t copyMs = milliseconds(copyTime);
        const std::int64_t deviceMs = milliseconds(fileTime);
        copy = !exists || emptyLeftover || copyIsOlder(copyMs, deviceMs);
        // Where either medium keeps local time (the copy's or the
        // device's), a copy's time does not tell alone: one of another size
        // (a plain copy) or shifted by whole quarter hours is copied again,
        // never skipped as newer.
        if (!copy && (deviceLocalTime || Folder->TimeKeeping() == FileTimes::TKeeping::Dos))
            copy = (action == eaCopy && std::int64_t(st.st_size) != File.Size())
                || zoneShifted(copyMs, deviceMs);
        break;
    }
    case owAll:
        break;
    default:
        copy = !exists;
        // Not replaced under this rule, and not passed for a copy either.
        if (emptyLeftover) {
            FCore.AddErrorLine(FailureLine(action | ekError | errFileExists, target,
                TFailReason(Tr("an empty file, no copy of the device's file"))));
            return;
        }
    }
    // The memo names the device's file, and its copy when that is named
    // otherwise.
    const QString shown
        = localName == SafeDeviceFileName(name) ? name : name + QStringLiteral(" -> ") + localName;
    if (!copy) {
        FCore.AddLogLine(QStringLiteral("- ") + Tr("Skipped") + QStringLiteral(": ") + shown, 4);
        return;
    }
    FCore.Host().ProcessMessages();

    TFileData data;
    if (const int hr = File.GetFileData(data, true); hr != 0) {
        // Said in the log: a file the device would not give must not pass
        // for copied.
        FCore.AddErrorLine(FailureLine(action | ekError | errOpen, File.Path(), TFailReason(hr)));
        return;
    }
    int error = 0;
    QString message;
    bool batched = false;
    // What the copy's name tells, set once the worker ended.
    auto whenNamed = std::make_shared<SafeFile::TCommitBatch::TDone>();
    if (data.FileSize >= SafeFile::TCommitBatch::LargeFile)
        FBatch.Commit();
    {
        // The worker dates the copy with the device's time (data) before it
        // has its name: a copy under its name is never dated otherwise. Only
        // the file the rule looked at is replaced, and only as it was then:
        // one that another program puts there meanwhile (or changes) stays,
        // and the copy is an error line.
        TWinCopyThread worker(data, target,
            present ? FCore.CopyOptions + coOverwrite : FCore.CopyOptions - coOverwrite, tpNormal);
        if (present) {
            worker.TargetExists = true;
            worker.SetReplaceOnly(seen);
        }
        if (FCore.ArchBit)
            worker.SetBeforeCommit(resetArchive);
        // A private file stays private.
        if (const std::optional<unsigned> mode = File.Permissions())
            worker.SetSourceMode(*mode);
        worker.SetCommitBatch(&FBatch, [whenNamed](const SafeFile::TCommitBatch::TResult& R) {
            if (*whenNamed)
                (*whenNamed)(R);
        });
        // A small file is written sooner than it is handed to another
        // thread; a larger one goes to the run's thread while the windows
        // are served. On the run's runner either way: its block buffer
        // serves them all.
        worker.SetRunner(FRunner.get());
        worker.SetDestFolder(Folder);
        if (data.FileSize >= 0 && data.FileSize <= WorkerInlineLimit) {
            worker.RunHere();
        } else {
            worker.Start();
            WaitForWorker(worker, [&worker, this] {
                // A termination signal cancels the file as a cancel does:
                // the old copy stays and nothing half written is left.
                if (FCore.StopRequested())
                    worker.CancelThread();
                return false;
            });
        }
        error = worker.ErrorCode();
        message = worker.SysErrorMsg();
        batched = worker.Batched();
    }
    // A copy whose attributes or times could not be set is complete: it
    // counts, and what was not set is said.
    const bool warning = (error & 0xF00) == ekWarning;
    if (error != 0 && !warning) {
        // What went wrong reading names the device's file; the rest its
        // copy, as it is named.
        const int index = error & 0xFF;
        FCore.AddErrorLine(FailureLine(
            error, index == errRead || index == errNoStream ? File.Path() : target, TFailReason(message)));
        return;
    }
    // A medium that takes no attributes at all (fusefat) says so for every
    // copy: said for the first copy of the run only.
    const bool unsupported = warning && (error & 0xFF) == errSetAttr && attributesUnsupported(message);
    const bool sayWarning = warning && !(unsupported && FAttributesUnsupportedSaid);
    if (unsupported)
        FAttributesUnsupportedSaid = true;
    *whenNamed = [this, exists, shown, warning = sayWarning, error, message, action, shownPath = target](
                     const SafeFile::TCommitBatch::TResult& R) {
        // Left out by the stop, as the files not begun: not copied, and no
        // error (the stop is said once, at its end).
        if (R.Stopped)
            return;
        if (R.Rc != 0) {
            FCore.AddErrorLine(FailureLine(action | ekError | CommitErrorIndex(R.Rc), shownPath,
                TFailReason(R.Rc).NameMayStay(R.NameMayStay)));
            return;
        }
        // Only a complete copy that has its name is logged as one.
        FCore.AddLogLine(
            QStringLiteral("+ ") + (exists ? Tr("Updated") : Tr("Copied")) + QStringLiteral(": ") + shown, 4);
        // A copy that does not keep the device's time would be taken for a
        // newer one by the next run's "older" rule: said once, and not
        // passed over.
        if (warning && (error & 0xFF) == errSetTime)
            FCore.AddErrorLine(FailureLine(error, shownPath, TFailReason(message)));
        else if (warning)
            FCore.AddLogLine(
                QStringLiteral("  *** ") + FailureLine(error, shownPath, TFailReason(message)), 0);
        ++FCore.FileCount;
    };
    if (!batched)
        (*whenNamed)({});
    else if (FBatch.Due())
        FBatch.Advance();
}

QByteArray TDeviceBackupRun::RelativeTarget(const QString& Target) const
{
    if (!Target.startsWith(FDest))
        return QByteArray();
    QStringList parts;
    for (const QString& part : Target.mid(FDest.size()).split(u'/', Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    return EncodeFileName(parts.join(u'/'));
}
