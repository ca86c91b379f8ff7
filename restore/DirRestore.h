#pragma once
// The restore of a whole directory: every file below a folder, or below a
// folder inside a zip archive, goes into the destination with its relative
// path, unpacked and decrypted as single files are, filtered by name, and
// with a chosen treatment of the security copies that the backup program
// leaves beside a file it replaces ("report.txt.bak-3" for the suffix
// pattern "bak-#"). Folders left empty can be removed afterwards.
//
// The rules that pick the candidates of one folder (TBakRules with
// TFileCopyList) serve the selection preview as well.
#include "LvFileList.h"
#include "RestoreRun.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TCopyPool;
class TPkHeader;
class TTextFilter;
class TZipRead;

// One candidate version of a file: where it lies and how it is restored.
class TFileCopyInfo {
public:
    TFileCopyInfo(const QString& ASource, TDateTime ATmSt, bool AComp, bool AZip, bool AEnc);
    // A file known only by its time and size (the schedule run and the
    // preview); the three flags stay false.
    TFileCopyInfo(const QString& ASource, TDateTime ATmSt, std::int64_t ASize);

    QString Source; // file name in its source folder
    bool Compressed = false; // unpacked (gzip or zip)
    bool ZipCompressed = false; // a single zipped file
    bool Encrypted = false;
    TDateTime FTimeStamp = 0; // last write, local time
    std::int64_t FSize = 0;
    // The last write of what is restored (a link's own), Unix seconds: what
    // the overwrite rule compares.
    std::int64_t SourceTime = 0;
    // The source is a symbolic link (restored as a link).
    bool Link = false;
    // Which file the scan found: only that one is read.
    std::optional<SafeTree::TFolderId> Seen;
};

// The candidates of one folder under the names they are restored to, in the
// order they were found. Names compare case-sensitively, as the file system
// does: "A.txt" and "a.txt" are two files.
class TFileCopyList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    const QString& Name(int Index) const { return FItems[Index].Name; }
    TFileCopyInfo& Info(int Index) const { return *FItems[Index].Info; }
    // The first candidate of that name; -1 when there is none.
    int IndexOf(const QString& Name) const { return FIndex.value(Name, -1); }
    int Add(const QString& Name, std::unique_ptr<TFileCopyInfo> Info);
    void Clear();

private:
    struct TItem {
        QString Name;
        std::unique_ptr<TFileCopyInfo> Info;
    };
    std::vector<TItem> FItems;
    QHash<QString, int> FIndex;
};

// Treatment of security copies (setting "BakCopies").
enum TBakMode { bmIgnore = 0, bmExclude = 1, bmInclude = 2 };

// The mask of security copies for a suffix pattern: "*." + the text before
// the first "#" + "*" when the pattern holds "#" ("bak-#" gives "*.bak-*"),
// else the pattern itself.
QString BakFileMask(const QString& Suffix);
// Masks match without regard to case; a mask that cannot match anything
// (an unclosed set) matches nothing.
bool MatchesBakMask(const QString& Name, const QString& Mask);

// The security-copy rules of a run.
struct TBakRules {
    TBakRules() = default;
    TBakRules(int AMode, const QString& ASuffix, const QDate& ADate);

    int Mode = bmIgnore;
    QString Suffix = QStringLiteral("bak-#");
    QString Mask = QStringLiteral("*.bak-*");
    // Mode 2: the midnight after the chosen day (local time).
    TDateTime Limit = 0;

    // Offers a file under the name it restores to. Mode 0 takes it; mode 1
    // takes it unless the name matches the mask; mode 2 takes files dated
    // before Limit under the name without the suffix, keeping the newest
    // version of each name (a strictly later one replaces the source, time,
    // size and flags; an equal time does not). False when the file was left
    // out.
    bool Offer(TFileCopyList& List, const QString& Name, std::unique_ptr<TFileCopyInfo> Info) const;
};

// The options of the directory page.
struct TDirRestoreOptions {
    int BakMode = bmIgnore;
    QString BakSuffix = QStringLiteral("bak-#");
    QDate BakDate = QDate::currentDate();
    bool SubDirs = true; // "Include subdirectories"
    bool EmptyDirs = false; // "Restore empty subdirectories"
    // Threads that copy plain files (up to PoolFileLimit) of a folder the
    // run made, beside the run's own: -1 chooses by the CPUs the process may
    // use, 0 uses none.
    int CopyWorkers = -1;
};

// The largest plain file the copy threads take; a larger one goes to the
// run's worker, whose progress the window shows.
constexpr std::int64_t PoolFileLimit = 16 << 20;
// The most one kernel copy of the copy threads moves: a stop cancels a
// larger file between two such steps.
constexpr std::int64_t PoolCopyStep = 1 << 20;

// Tests: a look into the copy threads of a directory run. OnBegin runs as a
// thread takes a file (under the pool's lock, so a stop or pause given
// before is seen); OnBlock on the thread after each step of a file's data
// (it may wait there, as a slow source would).
struct TCopyPoolProbe {
    std::function<void(const QString& Source)> OnBegin;
    std::function<void(const QString& Source, std::int64_t Done)> OnBlock;
};
// Null ends the look.
void SetCopyPoolProbe(TCopyPoolProbe* Probe);

// One directory run on a restore run (its host, options, destination, log,
// error list, password and counters).
class TDirRestore {
public:
    // Filter may be null: every name passes.
    TDirRestore(TRestoreRun& Run, const TDirRestoreOptions& Options, TTextFilter* Filter);
    ~TDirRestore();
    TDirRestore(const TDirRestore&) = delete;
    TDirRestore& operator=(const TDirRestore&) = delete;

    // The run: Folder is the text of the folder box, a folder or a path into
    // a zip archive. The destination is the run's Target.
    void RestoreDirectory(const QString& Folder);

    // Removes the folders below Root + SubDir (that folder too) that this
    // run made and that stayed empty; a folder the run did not make stays,
    // empty or not. True when that folder is gone. A stopped run removes
    // nothing more.
    bool DeleteEmptyDirs(const QString& Root, const QString& SubDir);

    // Extracts one entry of Zip to DestName with the run's password,
    // asking for it (ShownName in the prompt; Skip offered with WithSkip)
    // and again after a wrong one. The folder of DestName is made once the
    // password is known, reached from the destination without links. 0,
    // an engine error code (SysMsg then holds the system's message, if
    // any), rrCancelled or rrSkipped.
    // The entry takes its name as Seen (TRestoreRun::CheckDestination) says.
    static int ExtractZipEntry(TRestoreRun& Run, TZipRead& Zip, const TPkHeader& Header,
        const QString& DestName, const QString& ShownName, bool WithSkip, QString& SysMsg,
        const TTargetSeen& Seen);

    // The file entries of Zip whose name an earlier file entry has (two
    // entries of one name, old DOS names that read alike), each mapped to
    // the index of the first entry of that name, which maps to itself.
    // Entries of other names are not listed: distinct names cost nothing.
    static QHash<int, int> EntriesOfOneName(const TZipRead& Zip);
    // Gives the folder Dir, made for the folder entry Header (named Entry)
    // of the archive Zip, the entry's time and attributes as its fix-up
    // (what KeptMode gives an entry: for an archive made on Unix its
    // permissions less the umask; run as root, the owner of the folder it
    // lands in), the one without the other when only one can be set; what
    // cannot be set is a warning line of Run's log, a time not set also an
    // error of the run, as for a file.
    static void FinishZipFolder(TRestoreRun& Run, TZipRead& Zip, const TPkHeader& Header,
        const SafeTree::TFolder& Folder, const QString& Dir, const QString& Entry);
    // Orders folders (archive index and path) so that every folder comes
    // before the folders that hold it, in their order otherwise.
    static void DeepestFirst(std::vector<std::pair<int, QString>>& Folders);

private:
    enum TFolderResult { frDone, frCancelled };
    // Src is the source folder SrcRoot + SubDir, open; it is let go before
    // the folders below it are restored.
    TFolderResult RestoreFolder(
        const QString& SrcRoot, const QString& DestRoot, const QString& SubDir, SafeTree::TFolderRef Src);
    void RestoreZipFolder(const QString& ZipName, const QString& Inner, const QString& DestRoot);
    // Restores one candidate of the folder SrcFolder; 0, an engine error
    // code, rrCancelled, rrSkipped or rrNotOverwritten.
    // Fresh: the target cannot be there yet (see CheckDestination). Why
    // receives the error text of a refused target, when it has one.
    int RestoreCandidate(const SafeTree::TFolderRef& SrcFolder, const QString& Source, QString& Destination,
        TFileCopyInfo& Info, bool Fresh, QString& Why);
    // What the run knows of the destination folders it made (relative
    // paths), so that finding the empty ones needs no second look at them.
    // The outcome of one candidate in the log and the counts (Destination:
    // where it went; SysMsg: the system's reason; Why: the error text, when
    // the result has one of its own); true when the run was cancelled.
    bool ReportCandidate(int Result, const QString& Source, const QString& Destination, const QString& SysMsg,
        const QString& SubDir, const QString& Why = QString());
    // Whether the candidate is a plain copy of a small file into a folder
    // the run made (Fresh): one that a pool thread may copy.
    bool InFastLane(const TFileCopyInfo& Info, bool Fresh) const;
    // Reports the pool's copies in the order they were handed over, waiting
    // for each, until fewer than Keep are in flight (0: all of them). The
    // host's events are served while it waits; a paused run waits there
    // once every file begun is reported.
    void TakePoolResults(const QString& SubDir, int Keep);
    // Folder: the folder made, as it was made (its identity is kept).
    void NoteMadeFolder(const QString& SubDir, const SafeTree::TFolder& Folder);
    // A source folder that cannot be read (Error: errno): an error line,
    // counted.
    void FolderError(const QString& Folder, int Error);
    void NoteRestoredFile(const QString& SubDir);
    bool Passes(const QString& Name);
    void LogError(const QString& What, const QString& Name, int Code, const QString& Detail = QString());

    TRestoreRun& FRun;
    TDirRestoreOptions FOptions;
    TTextFilter* FFilter;
    TBakRules FRules;
    struct TMadeFolder {
        int Files = 0;
        QStringList Folders;
        // What was made: only that folder is ever removed again, not one
        // made since under its name that got its inode.
        SafeTree::TFolderId Id;
    };
    // Removes the folder SubDir ('' the destination) that this run made, if
    // it is empty: through the folder above it, reached from the destination
    // without links, and only when the entry there is still the folder made.
    // 0 or an errno value (EEXIST: not the folder made).
    int RemoveMadeFolder(const QString& SubDir, const TMadeFolder& Made);
    // The folders this run made ('' the destination itself), and those of
    // them whose parent it did not make.
    QHash<QString, TMadeFolder> FMade;
    QStringList FTopMade;
    // The folders that got their source's time, which folder each was and
    // that time: removing an empty folder in one changes it, so it is set
    // again once the empty folders are gone.
    struct TFolderTime {
        SafeTree::TFolderId Id;
        timespec Time {};
    };
    QHash<QString, TFolderTime> FFolderTimes;
    QSet<QString> FRetime;
    // Sets the times of the folders in FRetime again (below DestRoot).
    void RetimeFolders(const QString& DestRoot);
    // The copy pool of the run, made at its second small plain file (the
    // first runs here, so the process's one-time look at the file system is
    // done before threads share it) and ended with the run.
    std::unique_ptr<TCopyPool> FPool;
    bool FFastLaneUsed = false;
    int FPoolWidth = -1; // -1: not chosen yet
};
