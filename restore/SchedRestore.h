#pragma once
// The restore from the runs of a backup schedule: the source folder holds
// one sub-folder per backup run (a run folder, optionally with drive-id
// folders below it). Of every file path found in the runs, the newest
// version dated before the end of the chosen day is kept; the run order
// does not matter, the time stamps alone decide. The result is previewed or
// restored into the destination with the rules of the other runs.
#include "DirRestore.h"
#include "FilePreview.h"

#include <QDate>
#include <QString>

#include <cstdint>

class TTextFilter;

struct TSchedOptions {
    // Which entries of the source folder are run folders ("*.*" all).
    QString DirFilter = QStringLiteral("*.*");
    // When not empty: the mask of the folders below each run folder that are
    // searched instead of the run folder itself.
    QString DriveId;
    // Files qualify when they are older than the midnight after this day.
    QDate RestoreDate = QDate::currentDate();
};

class TSchedRestore {
public:
    // Filter may be null: every name passes.
    TSchedRestore(TRestoreRun& Run, const TSchedOptions& Options, TTextFilter* Filter, IScanStatus& Status);

    // Searches the run folders of Source (a folder). False when the scan
    // was stopped by the status window's Cancel. Folders that cannot be read
    // are kept (ScanErrors) and count as errors of the restore.
    bool Scan(const QString& Source);

    // The candidates under their relative paths ('/' separated, compared
    // case-sensitively), in the order found; FTimeStamp and FSize are the
    // chosen version's, Source its full path.
    const TFileCopyList& Candidates() const { return FCandidates; }
    std::int64_t TotalSize() const;
    int ScanErrorCount() const { return static_cast<int>(FScanErrors.size()); }
    // The candidates as preview lines: a folder header before every change
    // of the folder part.
    TPreviewLines PreviewLines() const;

    // Restores every candidate into the run's Target (which must exist), with
    // the overwrite rule, passwords, log and error list of the run, then
    // shows the summary. The caller switches the restore state off.
    void RestoreCandidates();
    // Forgets the run's stored password and its key (every end of the
    // operation but a stopped scan and a declined destination question).
    void ClearPassword() { FRun.ClearPassword(); }

    // The midnight after Date as a TDateTime.
    static TDateTime DayLimit(const QDate& Date);

private:
    void ScanRunFolder(const QString& Root, const QString& Sub);
    void ScanDriveFolders(const QString& RunFolder, const QString& DriveId);
    // A folder the scan could not read (Error: errno), kept for the run.
    void ScanError(const QString& Folder, int Error);
    // Waits while the run is paused; false when the scan was stopped.
    bool GoOn();
    // One candidate: 0, an engine error code, rrCancelled, rrSkipped or
    // rrNotOverwritten. Size and the restored name are set, Destination
    // once a worker ran.
    int RestoreCandidate(int Index, std::int64_t& Size, QString& Destination);

    TRestoreRun& FRun;
    TSchedOptions FOptions;
    TTextFilter* FFilter;
    IScanStatus& FStatus;
    TDateTime FLimit = 0;
    TFileCopyList FCandidates;
    // The folder scanned: the restore reads below it without links.
    QString FRoot;
    // Which folder it was when the scan began: the restore reads from that
    // folder or from nothing.
    SafeTree::TFolderId FRootId;
    bool FRootSeen = false;
    QList<QPair<QString, int>> FScanErrors; // folder, errno
};
