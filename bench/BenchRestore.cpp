// lvbench restore SOURCE DESTDIR: restores one backed-up file the way the
// restore program does (with unpacking of gz/gze and zip switched on)
// through the same workers, and times it.
#include "BenchCommands.h"

#include "AesLib.h"
#include "EncUtils.h"
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreRun.h"
#include "RestoreThreads.h"
#include "SafeTree.h"
#include "StopSignals.h"
#include "WrittenFiles.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kBufSize = 0x80000;

QByteArray passwordFromEnvironment()
{
    const char* pw = std::getenv("LV_PASSWORD");
    return pw && *pw ? PasswordToAnsi(QString::fromLocal8Bit(pw)) : QByteArray();
}

// A termination signal cancels the worker as the restore program's Stop
// does; the worker then removes its temporary file itself.
bool stopRequested()
{
    return StopSignals::Received() != 0;
}

// Runs one worker to its end: 0, or 1 with the engine's error text printed.
int runWorker(TCopyThread& Worker, const QString& Source, const QString& Dest, bool Progress)
{
    Worker.Overwrite = true;
    Worker.DirectProgress = true;
    if (Progress)
        Worker.SetOnProgress([](TFileAction, std::int64_t Count, bool) { PrintProgress(Count); });
    Worker.Start();
    WaitForWorker(Worker, [&Worker] {
        if (stopRequested())
            Worker.CancelThread();
        return false;
    });
    const int code = Worker.ErrorCode();
    if (code == 0)
        return 0;
    PrintError(GetFileErrorText(code, TRestoreRun::FaultName(code, Source, Dest), Worker.SysErrorMsg()));
    // A warning leaves a complete file.
    return (code & 0xF00) == ekWarning ? 0 : 1;
}

// The text of a target that could not be put into place.
QString placeError(int Error, const QString& Name)
{
    const int index = Error == EEXIST ? errFileExists : DestErrorIndex(Error, errRename);
    return GetFileErrorText(eaZip | ekError | index, Name, SystemErrorMessage(Error));
}

// Says what RecoverStages removed of what runs of ours that died in the
// destination had left there.
void reportRecovered(const QList<SafeTree::TRecovered>& Recovered)
{
    for (const SafeTree::TRecovered& r : Recovered)
        PrintError(
            QStringLiteral("An unfinished restore into \"%1\" was cleaned up: %2 of its temporary files "
                           "removed. It may have been partly applied: each file it touched is whole, "
                           "either as it was or as restored.")
                .arg(QFile::decodeName(r.Destination))
                .arg(r.Removed));
}

// The same for the files a failed run could not put back.
void reportKept(const SafeTree::TStage& Stage)
{
    for (const auto& [name, rel] : Stage.Kept())
        PrintError(QStringLiteral("The earlier \"%1\" is kept as \"%2\": another file has its name now.")
                       .arg(QFile::decodeName(rel), QFile::decodeName(Stage.Folder()->PathOf(name))));
}

// The entries placed straight at new targets and the folders made for them:
// removed again unless the whole archive was restored (Keep), each only
// while it is still what this run made (a file another program saved over
// one meanwhile stays). A run that dies leaves them: each is a whole file.
class TPlaced {
public:
    explicit TPlaced(SafeTree::TFolderRef Root)
        : FRoot(std::move(Root))
    {
    }
    ~TPlaced()
    {
        if (FKept)
            return;
        for (auto it = FFiles.rbegin(); it != FFiles.rend(); ++it)
            if (SafeTree::RemoveFileIfSame(*it->Folder, it->Name, it->Id) == EEXIST)
                PrintError(QStringLiteral("\"%1\" stays: it changed since it was restored.")
                               .arg(QFile::decodeName(it->Folder->PathOf(it->Name))));
        for (auto it = FMade.crbegin(); it != FMade.crend(); ++it)
            SafeTree::RemoveFolderIfSame(*FRoot, it->first, it->second);
    }
    TPlaced(const TPlaced&) = delete;
    TPlaced& operator=(const TPlaced&) = delete;

    // The folder of Rel (made when missing) and the name in it; false when
    // it cannot be opened (the batch then tells why).
    bool TargetFolder(const QByteArray& Rel, SafeTree::TFolderRef& Folder, QByteArray& Name)
    {
        QByteArray dir;
        SafeTree::SplitRelative(Rel, dir, Name);
        if (const auto it = FFolders.constFind(dir); it != FFolders.constEnd()) {
            Folder = *it;
            return true;
        }
        QList<QByteArray> made;
        const int rc = SafeTree::OpenBeneath(*FRoot, dir, true, Folder, &made);
        // Each folder made is looked at at once: only it is removed again.
        for (const QByteArray& m : std::as_const(made))
            FMade.emplace_back(m, SafeTree::LookAtBeneath(*FRoot, m));
        if (rc != 0)
            return false;
        FFolders.insert(dir, Folder);
        return true;
    }
    static bool Exists(const SafeTree::TFolderRef& Folder, const QByteArray& Name)
    {
        struct stat st;
        return ::fstatat(Folder->Fd(), Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // The entry Rel was restored to Name in Folder with Size bytes and the
    // modification time MTime (Unix seconds; -1 when it could not be set):
    // looked at now. Only a file that is what the entry made is this run's;
    // one that another program saved there the moment after is not.
    void Placed(
        const SafeTree::TFolderRef& Folder, const QByteArray& Name, std::int64_t Size, std::int64_t MTime)
    {
        const SafeTree::TIdentity id = SafeTree::LookAt(Folder->Fd(), Name);
        if (id.Type != S_IFREG || id.Size != Size
            || (MTime >= 0 && (id.MTime.tv_sec != MTime || id.MTime.tv_nsec != 0)))
            return;
        FFiles.push_back({ Folder, Name, id });
    }
    void Keep() { FKept = true; }

private:
    struct TFile {
        SafeTree::TFolderRef Folder;
        QByteArray Name;
        SafeTree::TIdentity Id;
    };
    SafeTree::TFolderRef FRoot;
    QHash<QByteArray, SafeTree::TFolderRef> FFolders;
    std::vector<std::pair<QByteArray, SafeTree::TIdentity>> FMade;
    std::vector<TFile> FFiles;
    bool FKept = false;
};

// A zip archive with several entries: every entry below DestDir with its
// path, all of them or none. Every target is checked before an entry is
// extracted, the entries go to a private folder in DestDir first (a
// SafeTree::TStage), and they are moved into place only when all of them
// were restored; files they replace are kept in that folder until the last
// one is in place, and a failure or a signal puts them back
// (SafeTree::TBatch). Entries whose targets are new are placed at once and
// removed again after a failure. Names that differ in case alone and meet
// on a destination that folds case are the exception: the first is
// restored, the second is an error line, and the run goes on and ends with
// 1, as the restore program's runs do.
int restoreArchive(const QString& Source, const QString& DestDir, bool Progress, std::int64_t& Bytes)
{
    SafeTree::TFolderRef root;
    if (const int rc = SafeTree::OpenFolder(QFile::encodeName(DestDir), root)) {
        PrintError(GetFileErrorText(eaZip | ekError | errCreateDir, DestDir, SystemErrorMessage(rc)));
        return 1;
    }
    SafeTree::TStage stage(root);
    // The entry being restored ('' before and after them).
    QString current;
    // One thread for the large entries of the whole archive, as the restore
    // program has; small ones are extracted here, with no handover at all.
    TWorkerRunner runner;
    try {
        TZipRead zip(Source, passwordFromEnvironment(), 0, kBufSize);
        zip.SetRunner(&runner);
        zip.OnTimeout = stopRequested;
        if (Progress)
            zip.SetOnProgress([](TFileAction, std::int64_t Count, bool) { PrintProgress(Count); });
        zip.ReadDirectory();
        if (const int rc = stage.Make()) {
            PrintError(GetFileErrorText(eaZip | ekError | errCreateDir, DestDir, SystemErrorMessage(rc)));
            return 1;
        }
        // Every name and every target is checked before anything is written.
        SafeTree::TBatch batch(root);
        std::vector<QByteArray> stageNames(zip.Directory().size());
        for (size_t i = 0; i < zip.Directory().size(); ++i) {
            const auto& [name, header] = zip.Directory()[i];
            if (header->ErrCode != 0) {
                PrintError(GetFileErrorText(static_cast<int>(header->ErrCode) | eaZip, Source, name));
                return 1;
            }
            if (header->IsDir) {
                batch.AddFolder(QFile::encodeName(name));
            } else {
                stageNames[i] = QByteArray::number(qulonglong(i));
                batch.AddFile(stage.Folder(), stageNames[i], QFile::encodeName(name));
            }
        }
        QByteArray failed;
        if (const int rc = batch.Check(&failed)) {
            PrintError(placeError(rc, QFile::decodeName(failed)));
            return 1;
        }
        // An entry whose target is new goes straight to its name, linked in
        // when complete and never over anything; one that replaces a file
        // (it is there, or the link finds it there) waits in the stage until
        // all of them are restored. A failure removes what this run placed.
        TPlaced placed(root);
        SafeTree::TBatch replacing(root);
        // What this run placed or will put in place: on a destination that
        // folds case, "x.txt" finds the "X.TXT" of this archive, which is no
        // file to replace. The second of such names is an error line; the
        // first keeps its name and the others are restored.
        SafeTree::TWrittenFiles taken;
        bool twins = false;
        bool timeLost = false;
        for (const auto& [name, header] : zip.Directory())
            if (header->IsDir)
                replacing.AddFolder(QFile::encodeName(name));
        for (size_t i = 0; i < zip.Directory().size(); ++i) {
            const auto& [name, header] = zip.Directory()[i];
            if (header->IsDir)
                continue;
            if (stopRequested())
                throw EZipError(QString(), errUserBreak);
            current = name;
            const QByteArray rel = QFile::encodeName(name);
            SafeTree::TFolderRef folder;
            QByteArray file;
            // A target that is there already is not extracted twice: one
            // look costs less than an entry unpacked in vain.
            bool fresh = placed.TargetFolder(rel, folder, file) && !placed.Exists(folder, file);
            bool timeSet = true;
            try {
                try {
                    if (fresh) {
                        zip.ExtractToFile(*header, folder, QFile::decodeName(file), false, false);
                    }
                } catch (const EZipError& e) {
                    // A target that is there is replaced with the others
                    // (its entry is extracted once more, into the stage).
                    if ((e.ZipError & 0xF00) == ekWarning || stopRequested() || !placed.Exists(folder, file))
                        throw;
                    fresh = false;
                }
                if (!fresh) {
                    QByteArray other;
                    if (taken.IsOtherSpelling(*root, rel, &other)) {
                        PrintError(GetFileErrorText(eaZip | ekError | errFileExists, name,
                            TryFormat(Tr("the destination takes it for \"%s\", a file of this run"),
                                { QFile::decodeName(other) })));
                        twins = true;
                        continue;
                    }
                    replacing.AddFile(stage.Folder(), stageNames[i], rel);
                    zip.ExtractToFile(*header, stage.Folder(), QFile::decodeName(stageNames[i]), false);
                }
            } catch (const EZipError& e) {
                if ((e.ZipError & 0xF00) != ekWarning)
                    throw;
                timeSet = (e.ZipError & 0xFF) != errSetTime;
                timeLost = timeLost || !timeSet;
                PrintError(GetFileErrorText(e.ZipError, name, e.SysErrorMsg));
            }
            // Only a file this run put there is ever removed again.
            if (fresh)
                placed.Placed(
                    folder, file, header->USize, timeSet ? DosTimeToUnixTime(header->TimeStamp) : -1);
            taken.Add(rel, folder ? folder->Fd() : -1);
            Bytes += header->USize;
        }
        current.clear();
        if (stopRequested())
            throw EZipError(QString(), errUserBreak);
        // A signal during the moves puts everything back, as a failure does.
        if (const int rc = replacing.Commit(&failed, &stage, stopRequested)) {
            reportKept(stage);
            if (rc == ECANCELED)
                throw EZipError(QString(), errUserBreak);
            PrintError(placeError(rc, QFile::decodeName(failed)));
            return 1;
        }
        placed.Keep();
        if (twins || timeLost)
            return 1;
    } catch (const EZipError& e) {
        // A name the medium refuses is the entry's fault, not the archive's.
        PrintError(
            GetFileErrorText(e.ZipError, TRestoreRun::FaultName(e.ZipError, Source, current), e.SysErrorMsg));
        return 1;
    }
    return 0;
}

} // namespace

void RecoverDestination(const QString& DestDir)
{
    if (SafeTree::TFolderRef root; SafeTree::OpenFolder(QFile::encodeName(DestDir), root) == 0)
        reportRecovered(SafeTree::RecoverStages(root));
}

int RunRestore(const QStringList& Args)
{
    QStringList paths = Args;
    const bool progress = paths.removeAll(QStringLiteral("--progress")) > 0;
    if (paths.size() != 2) {
        PrintError(QStringLiteral("usage: lvbench restore [--progress] SOURCE DESTDIR"));
        return 2;
    }
    const QString source = paths.at(0);
    const QString destDir = paths.at(1);
    if (!DirectoryExistsXL(destDir)) {
        PrintError(GetFileErrorText(ekError | errNotFound, destDir));
        return 1;
    }
    // What a run of ours that died in the destination left goes first.
    SafeTree::TFolderRef root;
    if (SafeTree::OpenFolder(QFile::encodeName(destDir), root) == 0)
        reportRecovered(SafeTree::RecoverStages(root));
    if (!FileExistsXL(source)) {
        PrintError(GetFileErrorText(eaCopy | ekError | errNotFound, source));
        return 1;
    }
    const QByteArray password = passwordFromEnvironment();
    std::unique_ptr<TEncryption> decryption;
    if (!password.isEmpty())
        decryption = std::make_unique<TEncryption>(password, PasswordKeyMode(password), kBufSize);

    // The choice of the restore program: unpack gz/gze and single zipped
    // files under their stored names, decrypt ".enc", copy anything else.
    const QString name = source.mid(source.lastIndexOf(u'/') + 1);
    std::unique_ptr<TCopyThread> worker;
    QString dest;
    bool archive = false;
    try {
        TGzFileInfo info;
        if ((IsGzFile(source) || IsGzeFile(source)) && GetGzFileInfo(source, info)) {
            dest = SetDirName(destDir) + info.Filename;
            worker = std::make_unique<TGUnZipThread>(source, dest, decryption.get(), kBufSize, tpNormal);
        } else if (IsZipFile(source)) {
            const int kind = GetZipFileInfo(source, info);
            if (kind == 0) {
                dest = SetDirName(destDir) + info.Filename;
                worker = std::make_unique<TUnZipThread>(source, dest, decryption.get(), kBufSize, tpNormal);
            }
            // A split archive cannot show its first entry on its last disk.
            archive = kind == 1 || (kind == 2 && ZipLastDisk(source) > 0);
        }
    } catch (const std::exception& e) {
        PrintError(GetFileErrorText(ekError | errOpen, source, QString::fromLocal8Bit(e.what())));
        return 1;
    }
    if (!worker && !archive) {
        const bool encrypted = IsEncFile(source);
        dest = SetDirName(destDir) + (encrypted ? DelExt(name) : name);
        if (encrypted && !decryption) {
            PrintError(GetFileErrorText(eaDecrypt | ekError | errDecrypt, source, Tr("No password given")));
            return 1;
        }
        worker = std::make_unique<TDecryptThread>(
            source, dest, encrypted ? decryption.get() : nullptr, kBufSize, tpNormal);
    }

    const auto start = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    int rc = 0;
    if (archive) {
        rc = restoreArchive(source, destDir, progress, bytes);
    } else {
        // The worker's temporary file is recorded where the file system
        // needs one with a name.
        SafeTree::TStage record(root);
        if (const int made = root ? record.Make(false) : ENOENT) {
            PrintError(GetFileErrorText(ekError | errCreateDir, destDir, SystemErrorMessage(made)));
            return 1;
        }
        rc = runWorker(*worker, source, dest, progress);
        if (rc == 0)
            bytes = GetFileSizeByName(dest);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0)
        return 1;
    PrintThroughput(bytes, seconds);
    // A signal that came once nothing could be undone any more does not make
    // a complete restore look cancelled.
    if (stopRequested())
        PrintError(QStringLiteral("The restore was complete when the signal came."));
    return 0;
}
