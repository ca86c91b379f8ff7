#pragma once
// The zip archives of the zip page: loading one archive, or every archive
// of one name pattern in a folder and the folders below it (one archive per
// backed-up folder), into the flat list of the zip view, and the restore of
// the entries marked there.
//
// Layout of a single archive Name in folder Dir: the root (Name, ftRoot,
// source Dir), the archive ("./", ftZipName, source Dir/Name), then per run
// of entries in one folder P a folder entry ("./" + P, ftDir, source and
// destination P) followed by its files (file name, ftZipFile, source and
// destination the entry's name). Per directory: the root, the top folder
// ("./", ftDir), per folder a sub-root (only while no file was found yet,
// ftSubRoot) and a folder entry ("./" + Sub + "/", ftDir, destination Sub),
// each archive of the folder (its path, ftZipName, destination Sub) with
// the files at its top (ftZipFile, destination Sub/name). Archives and
// folders that turn out to hold nothing become ftEmpty.
#include "LvFileList.h"
#include "RestoreRun.h"
#include "ZipRead.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// The status window of a load: its two lines and its Cancel button.
class IZipLoadStatus {
public:
    virtual ~IZipLoadStatus() = default;
    virtual void SetStatus(const QString& Text);
    virtual void SetInfo(const QString& Text);
    virtual bool Stopped();
};

// Results of CheckZipPassword.
enum TZipPasswordCheck { zpGoOn = 1, zpCancelled = 2, zpNotFound = 3 };

// Results of Load.
enum TZipLoadResult { zlLoaded, zlStopped, zlCancelled, zlNotFound };

class TZipArchives {
public:
    // The archives' password is the run's; the list is the zip view's.
    TZipArchives(TRestoreRun& Run, TFileTransferList& List);
    ~TZipArchives();
    TZipArchives(const TZipArchives&) = delete;
    TZipArchives& operator=(const TZipArchives&) = delete;

    // AES key mode of archives with encrypted names (set by the password check).
    int KeyMode = 0;
    // Block size of the readers.
    int BufferSize = 0x400000;

    // The whole load of FileName: the list is cleared and filled in the
    // single or per-directory layout (the newest copy of each file of a
    // folder marked); errors ("No matching zip archive found in", "Canceled
    // by user", archives that could not be read) go to the host.
    TZipLoadResult Load(const QString& FileName, bool PerDir, IZipLoadStatus& Status);

    // The first file matching Dir/Name is looked for; when its entry names
    // are encrypted and no password is known, the host is asked for one.
    TZipPasswordCheck CheckZipPassword(const QString& Dir, const QString& Name);
    void LoadSingleArchive(const QString& Dir, const QString& Name, int& Count, IZipLoadStatus& Status);
    void LoadArchivesPerDir(
        const QString& Dir, const QString& Name, const QString& Sub, int& Count, IZipLoadStatus& Status);
    // Marks only the newest copy of each file name of a folder.
    static void SelectNewestCopies(TFileTransferList& List);

    // The restore of the marked entries into the run's Target.
    void RestoreFromArchives();
    // Extracts entry Index into TempDir under its file name (FileName);
    // false when it cannot be opened (no archive above it, a refused or
    // wrong password, an archive that cannot be read).
    bool ExtractEntryToTemp(int Index, const QString& TempDir, QString& FileName);

    // Archives that could not be read by the last load ("path: reason").
    const QStringList& LoadErrors() const { return FLoadErrors; }
    // The last restore or open found an archive changed since it was loaded
    // (and took nothing from it): the list is to be loaded again.
    bool ArchiveChanged() const { return FChanged; }

private:
    // What the list took from an archive's directory entry: an entry is
    // used only while the directory read now holds this one at its index.
    struct TListedEntry {
        bool Entry = false;
        bool IsDir = false;
        std::uint16_t Method = 0;
        std::uint16_t Flags = 0;
        std::uint32_t Crc = 0;
        std::int64_t Offset = 0;
        std::int64_t CSize = 0;
        std::int64_t USize = 0;
    };
    void NoteListed(int Position, const TPkHeader& H);
    // True when list position Position is no archive entry, or Zip's
    // directory holds the entry listed there at its index.
    bool IsListedEntry(int Position, const TZipRead& Zip) const;
    // True when every marked entry of the archive at list position Archive
    // is still the one listed (a comparison in memory), in the very file
    // the list was loaded from.
    bool ArchiveUnchanged(int Archive, const TZipRead& Zip) const;
    // Notes which file the archive at list position Archive was loaded
    // from; the open Zip is that file.
    void NoteArchive(int Archive, const TZipRead& Zip);
    bool SameArchiveFile(int Archive, const TZipRead& Zip) const;
    QString ChangedText(const QString& Archive) const;
    // An error of the run: its line in the log, counted, and in the error
    // list under Heading.
    void LogError(const QString& Heading, const QString& Text);
    // Gives the folders of the open archive made by this run their time and
    // attributes (after their files: a file made in a folder changes its time).
    void FinishFolders();

    // Opens Path and reads its directory, asking again after a wrong
    // password; null when that failed (the reason goes to FLoadErrors
    // unless the password prompt was cancelled). Identity, when given,
    // receives the archive file as it was before its directory was read.
    std::unique_ptr<TZipRead> ReadArchive(const QString& Path, const QString& Name, IZipLoadStatus& Status,
        std::unique_ptr<TZipRead::TKeptDirectory>* Identity = nullptr);
    bool AskPassword(const QString& Prompt, const QString& Name);

    TRestoreRun& FRun;
    TFileTransferList& FList;
    // The directory of the single archive loaded: the restore takes it
    // instead of reading it again, while the archive is unchanged.
    std::unique_ptr<TZipRead::TKeptDirectory> FKept;
    QString FKeptPath;
    QStringList FLoadErrors;
    // The list holds the archives of a folder tree, not one archive.
    bool FPerDir = false;
    // By list position.
    std::vector<TListedEntry> FListed;
    // The archive file each archive of the list was loaded from.
    QHash<int, SafeTree::TFolderId> FArchiveIds;
    bool FChanged = false;
    // Folder entries of the open archive made by the run: index in its
    // directory and path.
    std::vector<std::pair<int, QString>> FMadeFolders;
};
