/*
 * Shared helpers for where settings, logs and help live, for paths that name a volume by label,
 * for command-line option tokens and for display texts. InitSettingsDir picks the settings folder
 * from a stored path, the default folder and, optionally, the program folder, and sets SettingsDir
 * and SettingsFile, which GetLogDir and the log-name functions then use. Settings files from the
 * default folder or a previous-version folder are copied only over a missing target. A path that
 * starts with ':' names a volume by label and becomes a mount path once a drive with that label is
 * found. The backup program is looked for beside this program first, then through the Program
 * entries of the root files.
 */
#include "LvUtils.h"

#include "BuConsts.h"
#include "DesktopLauncher.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "RegistryIni.h"
#include "SafeFile.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "WinApiUtils.h"
#include "WinDevUtils.h"
#include "WinUtils.h"
#include "XdgDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

// The section under which the stored settings path (IniPath) and the backup program's path
// (Program) are read.
const char* const SuiteRegistryKey = "Software\\LorvanSafekeep6";
// Also names the settings file: SettingsFile is this name plus ".ini".
const char* const BackupProgramName = "LorvanSafe";
const char* const HelpFolderName = "help";

namespace {

QString latin(const char* s)
{
    return QString::fromLatin1(s);
}

QString fileNamePart(const QString& Path)
{
    return QFileInfo(Path).fileName();
}

// Copies Source over a missing Target: written under a temporary name and
// renamed when complete, with the source's permissions and modification
// time. Any failure leaves no target behind and is reported as false.
bool copySettingsFile(const QString& Source, const QString& Target)
{
    QFile in;
    // Any return value other than 0 from OpenFileName ends the copy before the target is touched.
    if (OpenFileName(in, Source, QIODevice::ReadOnly) != 0)
        return false;
    SafeFile::TSafeFile out;
    // A link planted at the name (dangling, so the target counts as missing)
    // is not written through.
    if (out.Open(Target, 0666, SafeFile::sfUpdate | SafeFile::sfNoLinks) != 0)
        return false;
    // Copies in blocks of 0x40000 bytes (256 KiB); an empty read counts as a failure only when the
    // file reports an error.
    while (!in.atEnd()) {
        const QByteArray block = in.read(0x40000);
        if (block.isEmpty() && in.error() != QFile::NoError)
            return false;
        if (out.Write(block) != 0)
            return false;
    }
    struct stat st { };
    // Only the permission bits (0777) are taken, so setuid, setgid and sticky bits are not copied;
    // the return value depends on Commit alone, not on fchmod or futimens.
    if (out.ApplyMode() == 0 && ::fstat(in.handle(), &st) == 0) {
        ::fchmod(out.Handle(), st.st_mode & 0777);
        // Both times, as cp -a sets them: FUSE drivers ignore a change of
        // the modification time alone.
        const timespec times[2] = { st.st_atim, st.st_mtim };
        ::futimens(out.Handle(), times);
    }
    return out.Commit() == 0;
}

// The drive id of a mount point: its path without the leading '/', the
// other '/' as '_'; "root" for the root file system.
QString driveId(const QString& MountPoint)
{
    // Example: "/media/usb/" becomes "media_usb"; "/" ends up empty and gives "root".
    QString id = MountPoint;
    while (id.endsWith(u'/'))
        id.chop(1);
    while (id.startsWith(u'/'))
        id.remove(0, 1);
    if (id.isEmpty())
        return QStringLiteral("root");
    return id.replace(u'/', u'_');
}

} // namespace

// ---------------------------------------------------------------- locations

QString GetIniPath(const QString& Default)
{
    // An empty or missing IniPath value means Default.
    const QString v = RegistryIni::ReadString(
        RegistryIni::rkCurrentUser, latin(SuiteRegistryKey), QStringLiteral("IniPath"));
    return v.isEmpty() ? Default : v;
}

void GetDefaultFolders(QString& AppDataDir, QString& PersonalDir, QString& ProgFilesDir)
{
    AppDataDir = DefaultSettingsFolder();
    PersonalDir = SetDirName(GetDocumentsFolder());
    ProgFilesDir = SetDirName(GetProgramFilesFolder());
}

void InitSettingsDir(bool LocalOnUsb)
{
    QString appData, personal, progFiles;
    GetDefaultFolders(appData, personal, progFiles);
    QString dir = GetIniPath(appData);
    // A relative stored path is taken to be under the application data folder.
    if (!dir.startsWith(u'/'))
        dir = AddPath(GetAppDataFolder(), dir);
    // With LocalOnUsb, the program folder wins when there is no default folder or the program runs
    // from a USB drive.
    if (LocalOnUsb && (appData.isEmpty() || IsUsbDrive(PrgPath)))
        dir = PrgPath;
    dir = SetDirName(dir);
    // The folder holds files with passwords: a new one is the owner's alone.
    if (SafeFile::MakePrivatePath(EncodeFileName(dir)) != 0)
        dir = appData;
    // Either the chosen folder, made private, or the default folder when that step failed.
    SettingsDir = dir;
    SettingsFile = dir + latin(BackupProgramName) + QStringLiteral(".ini");
}

namespace {

// Why File does not name the program ('' when it does); Program gets the
// value read.
QString programEntryFault(const QString& File, QString& Program)
{
    int error = 0;
    Program = RegistryIni::ReadFileString(File, latin(SuiteRegistryKey), QStringLiteral("Program"), &error);
    // The checks run in order and the first one that fails is the one reported.
    if (error != 0)
        return TryFormat(Tr("%s cannot be read: %s"), { File, SystemErrorMessage(error) });
    if (Program.isEmpty())
        return TryFormat(Tr("%s names no program"), { File });
    // A relative value would be looked up in the current folder.
    if (!Program.startsWith(u'/'))
        return TryFormat(Tr("%s names \"%s\", which is no full path"), { File, Program });
    if (!IsFileName(Program))
        return TryFormat(Tr("%s names \"%s\", which is no file"), { File, Program });
    return QString();
}

} // namespace

QString GetBackupProgramPath()
{
    // A program file of that name next to this program comes before any entry in the root files.
    const QString beside = PrgPath + latin(BackupProgramName);
    if (IsFileName(beside))
        return beside;
    // A file early in the search that names a program that is gone does not
    // hide a good one in a later folder.
    for (const QString& file : RegistryIni::RootFiles(RegistryIni::rkLocalMachine)) {
        QString program;
        // The first root file whose entry passes every check supplies the path, in the order
        // RootFiles gives.
        if (programEntryFault(file, program).isEmpty())
            return program;
    }
    return QString();
}

QString BackupProgramMissingText()
{
    QString text = TryFormat(Tr("\"%s\" not found on this system!"), { latin(BackupProgramName) });
    QStringList faults;
    // Collects the fault of every root file, not only the first, so the message covers each place
    // that was looked at.
    for (const QString& file : RegistryIni::RootFiles(RegistryIni::rkLocalMachine)) {
        QString program;
        if (const QString fault = programEntryFault(file, program); !fault.isEmpty())
            faults << fault;
    }
    // When no root file gave a fault, the text names the file that was looked for and the
    // configuration folders, joined by ':'.
    if (faults.isEmpty())
        faults << TryFormat(Tr("No %s in %s names it"),
            { QString::fromLatin1(RegistryIni::FileName), XdgDirs::ConfigDirs().join(u':') });
    // Example: two faults give the heading, CR LF, "fault1; fault2" and a closing period.
    return text + QStringLiteral("\r\n") + faults.join(QStringLiteral("; ")) + u'.';
}

bool ImportAppDataFile(const QString& FileName)
{
    // The source is the file of the same name in the default settings folder.
    const QString a = DefaultSettingsFolder() + fileNamePart(FileName);
    // The target already is the default file: there is nothing to import, and the result is true.
    if (AbsoluteName(a) == AbsoluteName(FileName))
        return true;
    // Only a missing target with an existing source is copied; the result says whether a copy was
    // attempted, not whether it worked.
    const bool take = !NameExists(FileName) && NameExists(a);
    if (take)
        copySettingsFile(a, FileName); // a failed copy leaves the defaults
    return take;
}

void ImportOldVersionFile(const QString& BaseDir, const QString& FileName)
{
    const QString o = AddPath(BaseDir, latin(PreviousVersionFolder)) + fileNamePart(FileName);
    // Fills only a missing target; an existing file is never overwritten.
    if (!NameExists(FileName) && NameExists(o))
        copySettingsFile(o, FileName);
}

QString GetLogDir()
{
    // Order: a configured log folder, then the settings folder, then the application data folder.
    if (!Settings.Directories.LogDir.isEmpty())
        return SetDirName(Settings.Directories.LogDir);
    if (!SettingsDir.isEmpty())
        return SetDirName(SettingsDir);
    return SetDirName(GetAppDataFolder());
}

QString GetTaskLogFileName(const QString& TaskFile)
{
    return GetTaskLogFileName(TaskFile, QString(), QString());
}

QString GetTaskLogFileName(const QString& TaskFile, const QString& DefaultName, const QString& LogDir)
{
    // No task file, no log name.
    if (TaskFile.isEmpty() || !NameExists(TaskFile))
        return QString();
    const TMemIniFile task(TaskFile);
    const QString global = QStringLiteral("Global");
    QString n = task.ReadString(global, QStringLiteral("LogName"), QString());
    // DefaultName stands in when the task sets no LogName; with neither there is no log.
    if (n.isEmpty())
        n = DefaultName;
    if (n.isEmpty())
        return QString();
    // %taskname% is the task file's name without its extension, matched ignoring case.
    n.replace(QStringLiteral("%taskname%"), DelExt(fileNamePart(TaskFile)), Qt::CaseInsensitive);
    QString d = task.ReadString(global, QStringLiteral("Destination"), QString());
    const QString destTag = QStringLiteral("%dest%");
    // Only a name that starts with %dest% and has an available destination gets the destination
    // expanded, with volume and backup-count placeholders; otherwise d stays as read.
    if (n.startsWith(destTag, Qt::CaseInsensitive) && VolumePathAvailable(d)) {
        const int c = task.ReadInteger(global, QStringLiteral("BackupCount"), 1);
        const QString v = task.ReadString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QString());
        d = ExpandVolumePath(d, false);
        d = ExpandTaskPathPlaceholders(d, v, c);
    }
    n = ReplaceDestinationPlaceholders(n, d);
    // A full path, or a name that still starts with %dest%, is returned as it is; any other name
    // goes into LogDir or, if that is empty, GetLogDir.
    if (ContainsFullPath(n) || n.startsWith(destTag, Qt::CaseInsensitive))
        return n;
    return AddPath(LogDir.isEmpty() ? GetLogDir() : LogDir, n);
}

// ---------------------------------------------------------------- volumes

QString DefaultDriveId()
{
    // The '?' is where DriveSubDirName puts the drive id.
    return LangCode.compare(QStringLiteral("de"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Lw?")
                                                                            : QStringLiteral("Drv?");
}

QString DriveSubDirName(const QString& Pattern, const QString& Path)
{
    QString name;
    // A relative path is used as the name unchanged.
    if (!Path.startsWith(u'/')) {
        name = Path;
    } else {
        const QString id = driveId(ExtractDrive(Path));
        name = Pattern;
        // Example: the pattern "Drv?" and the mount point "/media/usb" give "Drvmedia_usb" before
        // SetDirName; a pattern without '?' gets the id appended.
        if (name.contains(u'?'))
            name.replace(u'?', id);
        else
            name += id;
    }
    return SetDirName(name);
}

// Returns 0 for a path without a label (left unchanged), 1 when the label was found and Path now
// starts at that drive's root, and 2 for an empty path, a label not found or a declined retry;
// Label is set only for 1.
int ResolveVolumePath(QString& Path, QString& Label, bool Prompt)
{
    Label.clear();
    if (Path.isEmpty())
        return 2;
    if (!Path.startsWith(u':'))
        return 0;
    QString rest = Path;
    // rest keeps what follows the label and is appended to the drive's root.
    const QString label = ReadNextQuotedItem(rest, u'/', u':');
    // With Prompt, asks again until the drive turns up or the user declines.
    for (;;) {
        const QString root = FindDriveByLabel(label);
        if (!root.isEmpty()) {
            Path = SetDirName(root) + rest;
            Label = label;
            return 1;
        }
        if (!Prompt)
            return 2;
        const QString text = Tr("Volume %s not found!") + u'\n' + Tr("Please insert medium!");
        if (!ConfirmRetryDialog(TryFormat(text, { u'"' + label + u'"' })))
            return 2;
    }
}

QString ExpandVolumePath(const QString& Path, bool Prompt)
{
    QString p = Path, label;
    // When the path cannot be resolved it comes back unchanged, label included.
    return ResolveVolumePath(p, label, Prompt) == 2 ? Path : p;
}

bool VolumePathAvailable(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    // A path without a label counts as available without a check that it exists.
    if (!Path.startsWith(u':'))
        return true;
    QString rest = Path;
    return !FindDriveByLabel(ReadNextQuotedItem(rest, u'/', u':')).isEmpty();
}

// ---------------------------------------------------------------- tokens

QString OptionText(const QString& Option)
{
    return u' ' + OptionArg(Option);
}

// The whole -Option:Value token goes through QuoteIfContains when it contains a space, so a value
// with spaces stays one argument.
QString OptionValueText(const QString& Option, const QString& Value)
{
    return u' ' + QuoteIfContains(OptionValueArg(Option, Value), QStringLiteral(" "));
}

QString OptionIntText(const QString& Option, int N)
{
    return OptionValueText(Option, QString::number(N));
}

QString OptionArg(const QString& Option)
{
    return u'-' + Option;
}

QString OptionValueArg(const QString& Option, const QString& Value)
{
    return u'-' + Option + u':' + Value;
}

// Codes 1 to 6 have their own texts; any other code, 0 included, reads as an unexpected error, and
// every text ends with '!'.
QString TaskExitText(int Code)
{
    QString t;
    switch (Code) {
    case 1:
        t = Tr("Task not found");
        break;
    case 2:
        t = Tr("Destination path not found");
        break;
    case 3:
        t = Tr("Source directory not found");
        break;
    case 4:
        t = Tr("Errors during backup");
        break;
    case 5:
        t = Tr("The backup was aborted by the user or due to an error");
        break;
    case 6:
        t = Tr("Invalid task configuration");
        break;
    default:
        t = Tr("Unexpected error");
        break;
    }
    return t + u'!';
}

// ---------------------------------------------------------------- texts, help

QString GetHelpFileName()
{
    // A help folder under the translated name comes first; otherwise the untranslated name is
    // returned, whether or not that folder exists.
    const QString translated = ProgramDataFolder(Tr("help"));
    if (IsDirName(translated))
        return translated;
    return ProgramDataFolder(latin(HelpFolderName));
}

void ShowHelp(const QString& Topic)
{
    const QString page = Topic.isEmpty() ? QStringLiteral("index.html") : Topic;
    // Splits off an anchor: "page.html#sec" opens page.html with the fragment "sec", and only the
    // file part is checked for existence.
    const qsizetype hash = page.indexOf(u'#');
    const QString file = GetHelpFileName() + u'/' + (hash < 0 ? page : page.left(hash));
    bool shown = false;
    if (IsFileName(file)) {
        QUrl url = QUrl::fromLocalFile(file);
        if (hash >= 0)
            url.setFragment(page.mid(hash + 1));
        // No browser, no handler, an opener that fails: said as plainly as
        // a missing help folder, when the opener ends.
        shown = DesktopLauncher::Current().OpenChecked(url.toString(QUrl::FullyEncoded),
            []() { ErrorDialog(Tr("Help is not available on this system!")); });
    }
    // Reached when the file is missing or OpenChecked returns false; the callback covers a failure
    // found later.
    if (!shown)
        ErrorDialog(Tr("Help is not available on this system!"));
}

QString OrdinalText(int N)
{
    // 0 to 3 have their own texts, with 0 as "no ".
    switch (N) {
    case 0:
        return Tr("no ");
    case 1:
        return Tr("1st ");
    case 2:
        return Tr("2nd ");
    case 3:
        return Tr("3rd ");
    default:
        break;
    }
    // 21st, 22nd, 23rd, but 11th to 13th (and 111th to 113th).
    if (N % 100 < 11 || N % 100 > 13)
        switch (N % 10) {
        case 1:
            return QString::number(N) + Tr("st ");
        case 2:
            return QString::number(N) + Tr("nd ");
        case 3:
            return QString::number(N) + Tr("rd ");
        default:
            break;
        }
    // Example: 12 gives "12th ", 22 gives "22nd ", and 111 gives "111th ".
    return QString::number(N) + Tr("th ");
}

int CompareDateStrings(const QString& A, const QString& B)
{
    // Tries the date format with the long time, then with the short time, then the date alone; the
    // first valid parse wins.
    const auto read = [](const QString& s) {
        const QString date = QtDateTimeFormat(DateFormat);
        const QString t = s.trimmed();
        for (const QString& f : { date + u' ' + QtDateTimeFormat(LongTimeFormat),
                 date + u' ' + QtDateTimeFormat(ShortTimeFormat), date }) {
            const QDateTime d = QDateTime::fromString(t, f);
            if (d.isValid())
                return d;
        }
        // Every string that cannot be parsed reads as this same fixed moment, so two such strings
        // compare equal.
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    };
    const QDateTime a = read(A), b = read(B);
    return a < b ? -1 : a > b ? 1 : 0;
}

QString MakeCaption(const QString& Text, const QString& FileName)
{
    // The program name, then " - Text" and " [file]", each only when given.
    QString s = ProgVersInfo.InternalName;
    if (!Text.isEmpty())
        s += QStringLiteral(" - ") + Text;
    if (!FileName.isEmpty())
        s += QStringLiteral(" [") + fileNamePart(FileName) + u']';
    return s;
}

QString UserNameText()
{
    return Tr("User name: ") + CurrentUser;
}

QString BitnessText()
{
    return IsNative64 ? QStringLiteral(" - 64-bit") : QStringLiteral(" - 32-bit");
}

QString ProgramVersionLine(int Parts)
{
    QString s = ProgVersInfo.InternalName + BitnessText();
    // A Parts value above 0 adds the version in parentheses.
    if (Parts > 0)
        s += QStringLiteral(" (") + ProgramVersionText(Parts, QStringLiteral("0.0.0.0")) + u')';
    return s;
}

QString CopyrightText()
{
    return QStringLiteral("\u00A9 ") + CopyrightYears.trimmed() + QStringLiteral(" Lorvan Software");
}

QString CopyrightAddressText()
{
    return CopyrightText() + u'\n' + Tr("Lorvan Software, 1 Example Street, 00000 Exampletown");
}

QString AboutText(const QString& ProgFile, const QString& BuildDate, int Parts)
{
    QString s = ProgVersInfo.InternalName + BitnessText() + QStringLiteral(" (") + Tr("Version") + u' '
        + ProgVersInfo.Version + QStringLiteral(") - ") + BuildDate;
    s += u'\n' + CopyrightAddressText();
    TFileVersionInfo info;
    // The package lines are added only when the version info of ProgFile can be read.
    if (ReadFileVersionInfo(ProgFile, info)) {
        QString t = info.InternalName + BitnessText();
        if (Parts > 0)
            t += QStringLiteral(" (") + FormatVersionText(info.Version, Parts) + u')';
        if (!t.isEmpty())
            s += u'\n' + Tr("Part of program package:") + u'\n' + t;
    }
    return s;
}
