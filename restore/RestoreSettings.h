#pragma once
// The restore program's settings file "LvRestore.ini" (section [Config] and
// the program identity in [Unicode]) and its command line, without the
// controls they end up in.
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

class TMemIniFile;

// Source modes of page 0.
enum TRestoreMode { rmFiles = 0, rmDirectory = 1, rmSchedule = 2 };

// Bits of "Unpack".
constexpr int upGz = 1;
constexpr int upZip = 2;
constexpr int upCreationTime = 4;

// Bits of "FilterMode": the filter mode in bits 0-2, a regular expression in bit 3.
constexpr int fmModeMask = 7;
constexpr int fmRegular = 8;

// The values of [Config]; a missing key leaves the default, the optional
// ones stay empty (the designed position and size, the monitor's PPI).
struct TRestoreSettings {
    std::optional<int> Top;
    std::optional<int> Left;
    std::optional<int> Height;
    std::optional<int> Width;
    std::optional<int> PixelsPerInch;
    QString Split;
    QString Source;
    QString Target;
    int Mode = rmDirectory;
    bool ReadProtected = true;
    bool ArchiveBit = false;
    int Unpack = 0;
    bool SubDirs = true;
    bool EmptyDirs = false;
    int Timespan = 2;
    bool IgnoreDst = false;
    int BakCopies = 0;
    QString BakSuffix = QStringLiteral("bak-#");
    QDate BakDate = QDate::currentDate();
    QDate RestoreDate = QDate::currentDate();
    QString SubDirMask = QStringLiteral("*.*");
    QString DriveID;
    int FilterMode = 0;
    std::optional<QString> Filter;
    bool ZipDir = false;
    QString LastZipArchive;
};

// Reads [Config]; Target defaults to UserPath.
void ReadRestoreSettings(const TMemIniFile& Ini, const QString& UserPath, TRestoreSettings& S);
// Writes [Unicode] "Program" and "Version", then [Config] in the table's
// order. Top, Left, Height, Width and PixelsPerInch must be set.
void WriteRestoreSettings(
    TMemIniFile& Ini, const TRestoreSettings& S, const QString& ProgramName, const QString& Version);

// The width of the zip list from the stored "Split" and the width W of the
// centre panel: per mille with a trailing "‰", pixels without; 800 for an
// empty text; anything below W/2 or above 4/5 W becomes 80 % of W.
int SplitToWidth(const QString& Split, int W);
// The value written back: the list's width per mille of the panel, and "‰".
QString WidthToSplit(int ListWidth, int PanelWidth);

// What the command line asks for. Options start with '-' (or "--"); every
// other parameter is a file name.
struct TRestoreCommandLine {
    // Set whenever a parameter was given: the source mode it asks for.
    std::optional<int> RMode;
    bool ZipMode = false;
    bool UseDarkMode = false;
    // The folder to show on page 0 (empty: keep the stored one).
    std::optional<QString> Source;
    // The archive to put into the archive box of page 1 (rbZipFile checked).
    std::optional<QString> ZipArchive;
    // File names (without folder) to preselect in the file list.
    QStringList FileList;
};

// Reads the program's own options (-dir, -sched, -zip, -path:DIR, -dark;
// -ini, -portable and -lang belong to the start-up and are passed over).
// CurrentDir resolves relative file names when no -path is given.
TRestoreCommandLine ReadRestoreCommandLine(const QStringList& Params, const QString& CurrentDir);
