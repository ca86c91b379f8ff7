/*
 * Converts the restore program's settings between an in-memory ini file and TRestoreSettings,
 * turns the stored splitter text into a pixel width and back, and reads the command line into
 * TRestoreCommandLine. Reading keeps a field's default when its key is missing, and the optional
 * values stay unset when a key is missing or unreadable. Writing stores every field, with fixed
 * values for unset optionals. The command-line reader first collects options and file names, then
 * resolves the names against -path or the current folder.
 */
#include "RestoreSettings.h"

#include "BuConsts.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString secConfig = QStringLiteral("Config");
// The per mille sign "‰", which SplitToWidth looks for and WidthToSplit appends.
const QChar perMille(0x2030);

// Unset both when the key is absent and when its trimmed text is not an integer, so "abc" gives no
// value rather than 0.
std::optional<int> readOptional(const TMemIniFile& Ini, const QString& Key)
{
    if (!Ini.ValueExists(secConfig, Key))
        return std::nullopt;
    bool ok = false;
    const int v = Ini.ReadString(secConfig, Key, QString()).trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Dates are stored as day numbers; a missing key and a number that gives an invalid date both
// yield today.
QDate readDate(const TMemIniFile& Ini, const QString& Key)
{
    const int today = DateToDayNumber(QDate::currentDate());
    const QDate d = DayNumberToDate(Ini.ReadInteger(secConfig, Key, today));
    return d.isValid() ? d : QDate::currentDate();
}

bool isZipName(const QString& Name)
{
    return GetExt(Name).compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/", and a name without a slash gives an empty string.
QString folderOf(const QString& Path)
{
    const int p = Path.lastIndexOf(u'/');
    if (p < 0)
        return QString();
    return p == 0 ? QStringLiteral("/") : Path.left(p);
}

// Without a slash lastIndexOf returns -1, so mid(0) returns the whole string.
QString fileNameOf(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(u'/') + 1);
}

// Full paths and an empty base come back unchanged; otherwise cleanPath collapses "." and ".."
// segments of the joined path.
QString absoluteAgainst(const QString& Base, const QString& Path)
{
    if (ContainsFullPath(Path) || Base.isEmpty())
        return Path;
    return QDir::cleanPath(SetDirName(Base) + Path);
}

} // namespace

void ReadRestoreSettings(const TMemIniFile& Ini, const QString& UserPath, TRestoreSettings& S)
{
    S.Top = readOptional(Ini, QStringLiteral("Top"));
    S.Left = readOptional(Ini, QStringLiteral("Left"));
    S.Height = readOptional(Ini, QStringLiteral("Height"));
    S.Width = readOptional(Ini, QStringLiteral("Width"));
    S.PixelsPerInch = readOptional(Ini, QStringLiteral("PixelsPerInch"));
    S.Split = Ini.ReadString(secConfig, QStringLiteral("Split"), QString());
    S.Source = Ini.ReadString(secConfig, QStringLiteral("Source"), QString());
    S.Target = Ini.ReadString(secConfig, QStringLiteral("Target"), UserPath);
    S.Mode = Ini.ReadInteger(secConfig, QStringLiteral("Mode"), rmDirectory);
    S.ReadProtected = Ini.ReadBool(secConfig, QStringLiteral("ReadProtected"), true);
    S.ArchiveBit = Ini.ReadBool(secConfig, QStringLiteral("ArchiveBit"), false);
    S.Unpack = Ini.ReadInteger(secConfig, QStringLiteral("Unpack"), 0);
    S.SubDirs = Ini.ReadBool(secConfig, QStringLiteral("SubDirs"), true);
    S.EmptyDirs = Ini.ReadBool(secConfig, QStringLiteral("EmptyDirs"), false);
    S.Timespan = Ini.ReadInteger(secConfig, QStringLiteral("Timespan"), 2);
    S.IgnoreDst = Ini.ReadBool(secConfig, QStringLiteral("IgnoreDst"), false);
    S.BakCopies = Ini.ReadInteger(secConfig, QStringLiteral("BakCopies"), 0);
    S.BakSuffix = Ini.ReadString(secConfig, QStringLiteral("BakSuffix"), QStringLiteral("bak-#"));
    S.BakDate = readDate(Ini, QStringLiteral("BakDate"));
    S.RestoreDate = readDate(Ini, QStringLiteral("RestoreDate"));
    S.SubDirMask = Ini.ReadString(secConfig, QStringLiteral("SubDirMask"), QStringLiteral("*.*"));
    S.DriveID = Ini.ReadString(secConfig, QStringLiteral("DriveID"), QString());
    S.FilterMode = Ini.ReadInteger(secConfig, QStringLiteral("FilterMode"), 0);
    // An absent key leaves Filter unset while a present empty one sets it to an empty string; the
    // writer stores an unset Filter as empty, so after a write it reads back set.
    if (Ini.ValueExists(secConfig, QStringLiteral("Filter")))
        S.Filter = Ini.ReadString(secConfig, QStringLiteral("Filter"), QString());
    else
        S.Filter.reset();
    S.ZipDir = Ini.ReadBool(secConfig, QStringLiteral("ZipDir"), false);
    S.LastZipArchive = Ini.ReadString(secConfig, QStringLiteral("LastZipArchive"), QString());
}

void WriteRestoreSettings(
    TMemIniFile& Ini, const TRestoreSettings& S, const QString& ProgramName, const QString& Version)
{
    const QString uni = QStringLiteral("Unicode");
    Ini.WriteString(uni, QStringLiteral("Program"), ProgramName);
    Ini.WriteString(uni, QStringLiteral("Version"), Version);
    Ini.WriteInteger(secConfig, QStringLiteral("Top"), S.Top.value_or(0));
    Ini.WriteInteger(secConfig, QStringLiteral("Left"), S.Left.value_or(0));
    Ini.WriteInteger(secConfig, QStringLiteral("Height"), S.Height.value_or(0));
    Ini.WriteInteger(secConfig, QStringLiteral("Width"), S.Width.value_or(0));
    // Unset geometry is written as 0 and an unset PixelsPerInch as 96, so these read back as set
    // values.
    Ini.WriteInteger(secConfig, QStringLiteral("PixelsPerInch"), S.PixelsPerInch.value_or(96));
    Ini.WriteString(secConfig, QStringLiteral("Split"), S.Split);
    Ini.WriteString(secConfig, QStringLiteral("Source"), S.Source);
    Ini.WriteString(secConfig, QStringLiteral("Target"), S.Target);
    Ini.WriteInteger(secConfig, QStringLiteral("Mode"), S.Mode);
    Ini.WriteBool(secConfig, QStringLiteral("ReadProtected"), S.ReadProtected);
    Ini.WriteBool(secConfig, QStringLiteral("ArchiveBit"), S.ArchiveBit);
    Ini.WriteInteger(secConfig, QStringLiteral("Unpack"), S.Unpack);
    Ini.WriteBool(secConfig, QStringLiteral("SubDirs"), S.SubDirs);
    Ini.WriteBool(secConfig, QStringLiteral("EmptyDirs"), S.EmptyDirs);
    Ini.WriteInteger(secConfig, QStringLiteral("Timespan"), S.Timespan);
    Ini.WriteBool(secConfig, QStringLiteral("IgnoreDst"), S.IgnoreDst);
    Ini.WriteInteger(secConfig, QStringLiteral("BakCopies"), S.BakCopies);
    Ini.WriteString(secConfig, QStringLiteral("BakSuffix"), S.BakSuffix);
    Ini.WriteInteger(secConfig, QStringLiteral("BakDate"), DateToDayNumber(S.BakDate));
    Ini.WriteInteger(secConfig, QStringLiteral("RestoreDate"), DateToDayNumber(S.RestoreDate));
    Ini.WriteString(secConfig, QStringLiteral("SubDirMask"), S.SubDirMask);
    Ini.WriteString(secConfig, QStringLiteral("DriveID"), S.DriveID);
    Ini.WriteInteger(secConfig, QStringLiteral("FilterMode"), S.FilterMode);
    Ini.WriteString(secConfig, QStringLiteral("Filter"), S.Filter.value_or(QString()));
    Ini.WriteBool(secConfig, QStringLiteral("ZipDir"), S.ZipDir);
    Ini.WriteString(secConfig, QStringLiteral("LastZipArchive"), S.LastZipArchive);
}

// "650‰" with W 1000 gives 650, inside 500..800 and kept; "900‰" exceeds 800 and becomes 800. An
// empty text gives 800, which for W 600 is above 480 and becomes 480.
int SplitToWidth(const QString& Split, int W)
{
    int v = -1;
    bool ok = false;
    if (Split.isEmpty()) {
        v = 800;
    } else if (const int p = Split.indexOf(perMille); p >= 0) {
        const int n = Split.left(p).trimmed().toInt(&ok);
        if (ok)
            v = MulDiv(n, W, 1000);
    } else {
        const int n = Split.trimmed().toInt(&ok);
        if (ok)
            v = n;
    }
    // Text that fails to parse leaves v at -1, below W/2, so it also falls back to 80 % of W.
    if (v < W / 2 || v > MulDiv(W, 4, 5))
        v = MulDiv(W, 800, 1000);
    return v;
}

QString WidthToSplit(int ListWidth, int PanelWidth)
{
    // ListWidth 480 in PanelWidth 600 gives "800‰"; a panel width of zero or less gives 800
    // instead of dividing by it.
    const int n = PanelWidth > 0 ? MulDiv(ListWidth, 1000, PanelWidth) : 800;
    return QString::number(n) + perMille;
}

TRestoreCommandLine ReadRestoreCommandLine(const QStringList& Params, const QString& CurrentDir)
{
    TRestoreCommandLine r;
    // No parameters leave RMode unset, so the stored mode is kept; any parameter sets RMode,
    // rmFiles unless -dir or -sched is given.
    if (Params.isEmpty())
        return r;
    int mode = rmFiles;
    QString path;
    QStringList names;
    bool zip = false;
    for (QString p : Params) {
        if (p.isEmpty())
            continue;
        if (p.startsWith(u'-')) {
            // One or two leading dashes are removed; unrecognised options are dropped without an
            // error.
            p.remove(0, p.startsWith(QLatin1String("--")) ? 2 : 1);
            if (MatchOption(p, QStringLiteral("dir")))
                mode = rmDirectory;
            else if (MatchOption(p, QStringLiteral("sched")))
                mode = rmSchedule;
            else if (MatchOption(p, QStringLiteral("zip")))
                zip = true;
            else if (ReadOptionValue(p, QStringLiteral("path")))
                path = p;
            else if (MatchOption(p, QStringLiteral("dark")))
                r.UseDarkMode = true;
            continue;
        }
        // Only the first name keeps its folder; later ones keep just their file name, so every
        // file is taken from the first one's folder.
        names.append(names.isEmpty() ? p : fileNameOf(p));
    }
    // A relative value of -path means the same as in a shell.
    if (!path.isEmpty())
        path = absoluteAgainst(CurrentDir, path);
    r.RMode = mode;
    if (!names.isEmpty()) {
        QString first = names.first();
        // The first name's extension decides zip mode and overrides -zip.
        zip = isZipName(first);
        first = absoluteAgainst(path.isEmpty() ? CurrentDir : path, first);
        if (zip) {
            r.ZipArchive = first;
        } else {
            r.Source = folderOf(first);
            // The file list is filled only in rmFiles mode, without empty names or duplicates.
            if (mode == rmFiles) {
                for (const QString& n : names) {
                    const QString name = fileNameOf(n);
                    if (!name.isEmpty() && !r.FileList.contains(name))
                        r.FileList.append(name);
                }
            }
        }
    } else if (!path.isEmpty() && IsDirName(path)) {
        if (zip)
            r.ZipArchive = AddPath(path, QStringLiteral("*.zip"));
        else
            r.Source = path;
    }
    r.ZipMode = zip;
    return r;
}
