#pragma once
// What two commands of LvRestore's main form do besides asking and
// showing: a backed-up file is restored into the program's temporary folder
// so that the desktop can open it, and the program registers itself as the
// handler of gzip, encrypted gzip and encrypted files.
#include "MimeAssoc.h"
#include "RestoreRun.h"

#include <QString>

// RestoreForOpening: the archive does not hold exactly one file (the
// engine's code 14 in this place).
constexpr int orNoSingleFile = 14;
// RestoreForOpening: the path names no entry of the archive.
constexpr int orEntryMissing = -6;

class TMainCommands {
public:
    // Restores Path (a file, a ".zip" archive, or a path into one) into
    // TempDir without the overwrite rule, replacing a file of the same name
    // there; the run's unpack options apply, its destination does not. An
    // archive itself opens when it holds exactly one file (under that
    // file's base name). 0 with Restored naming the file; orNoSingleFile
    // with Count the archive's number of files; orEntryMissing; an engine
    // error code; rrCancelled (password prompt). The password is forgotten
    // afterwards.
    static int RestoreForOpening(
        TRestoreRun& Run, const QString& Path, const QString& TempDir, QString& Restored, int& Count);

    // The association of ".gz", ".gze" and ".enc" with Program.
    static MimeAssoc::TFileAssociation Association(const QString& Program);
};
