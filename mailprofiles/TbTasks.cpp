/*
 * Builds, reads and locates the ini-style task files that a separate backup program runs for each
 * profile, plus a per-folder record of where each profile's mail folder was. Every read goes
 * through openTask, which opens a regular file of at most MaxTaskFileSize bytes and records
 * refused files with SettingsFiles. Writers go through readPathOf and TTaskIniFile: the existing
 * file is loaded, the caller overwrites only its own keys, and Save refuses a file that failed to
 * load or was recorded as refused before replacing it as a whole. FindTaskFile picks a file by
 * reading each candidate's [Dir000] Source, while LoadTask and SaveTask map TProfileTask to and
 * from the [Global], [Mail] and directory sections.
 */
#include "TbTasks.h"

#include "Crypt.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "SafeFile.h"
#include "SafeRead.h"
#include "SettingsFile.h"
#include "UnitConsts.h"

#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

// SaveTask puts these before the user's extra masks in [DirFilter] and in Dir000's DirFilter;
// calendar-data is among them because Dir001 backs that folder up on its own.
const char* const DefaultDirMasks = "*cache*,log*,crash*,calendar-data,backup,datareporting";
// WriteProfileInfo creates it inside the backup folder, while ReadProfileInfo is given the full
// path.
const char* const ProfileInfoName = "bu-profiles.ini";

namespace {

// Task files are a few kilobytes; the main backup program's own editor
// never makes one near this.
constexpr qint64 MaxTaskFileSize = 4 << 20;

// Section names shared by LoadTask and the savers, so a key is read from the same section it was
// written to.
const QString secUnicode = QStringLiteral("Unicode");
const QString secGlobal = QStringLiteral("Global");
const QString secMail = QStringLiteral("Mail");
const QString secDirFilter = QStringLiteral("DirFilter");
const QString secRestore = QStringLiteral("Restore");

// Written unchanged as [Global] NoCompTypes on every save: comma-separated extensions without
// dots.
const QString noCompTypes
    = QStringLiteral("7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,"
                     "mpg,odg,odp,ods,odt,otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,"
                     "xpi,zip,zipx");

// A task file read through a checked descriptor and written as a whole to
// its real name: UTF-16LE with byte-order mark, replaced atomically.
class TTaskIniFile : public TUnicodeIniFile {
public:
    // ReadPath is the descriptor path from readPathOf, or empty when there is nothing to load;
    // Target is the real name that Save replaces.
    TTaskIniFile(const QString& ReadPath, const QString& Target)
        : TUnicodeIniFile(ReadPath, ForRead)
        , FTarget(Target)
    {
        // Whatever encoding the file was read in, it is written back as UTF-16LE.
        SetEncoding(TIniEncoding::Utf16LE);
        // A new file starts with it, as the suite's settings files do.
        if (!ValueExists(secUnicode, QStringLiteral("Encoding")))
            WriteString(secUnicode, QStringLiteral("Encoding"), QStringLiteral("UTF-16LE"));
    }

    // A file that exists but could not be read is never overwritten: what
    // it held would be lost.
    void Save(mode_t Mode)
    {
        RefuseUnkeptEntries(FTarget);
        const QByteArray data = FileContent();
        // The checks follow building the content. LoadFailed covers a load that failed, and
        // RefusedError covers a target that openTask recorded as refused in this run, so such a
        // file is kept rather than replaced by a rewrite that holds only this program's keys.
        if (LoadFailed() || SettingsFiles::RefusedError(FTarget) != 0)
            throw EWriteError(RefusedWriteText(FTarget));
        // WriteFileSafely with sfDurable writes the target as a whole with the given mode; any
        // nonzero result becomes an EWriteError naming the file.
        if (const int err = SafeFile::WriteFileSafely(FTarget, data, Mode, SafeFile::sfDurable); err != 0)
            throw EWriteError(WriteErrorText(FTarget, err));
    }

private:
    // The real file name; the path the content was read through may differ from it.
    QString FTarget;
};

// Opens a task file for reading; one that is there but refused is never
// written by this run.
int openTask(TRegularFile& File, const QString& FileName, qint64 MaxSize, bool FollowLink)
{
    const int e = File.Open(FileName, MaxSize, FollowLink);
    // ENOENT and ENOTDIR mean the file or a folder above it is missing, and ELOOP without
    // following means a link sits in its place. None of these is recorded, so a later save may
    // create or replace the file. Any other error is noted, and Save then refuses that target.
    if (e != 0 && e != ENOENT && e != ENOTDIR && !(e == ELOOP && !FollowLink))
        SettingsFiles::NoteRefused(FileName, e);
    return e;
}

// Opens FileName for a TTaskIniFile. A missing file reads as empty; one
// that is there but no regular file of sensible size cannot be updated.
QString readPathOf(TRegularFile& File, const QString& FileName, bool FollowLink)
{
    const int e = openTask(File, FileName, MaxTaskFileSize, FollowLink);
    if (e == 0)
        return File.ReadPath();
    // A missing file or a refused link gives an empty read path, so the ini starts empty and Save
    // writes a fresh file. ENOTDIR is not accepted here and throws, as does every other error.
    if (e == ENOENT || (e == ELOOP && !FollowLink))
        return QString();
    throw EWriteError(RefusedWriteText(FileName));
}

// Flags are stored as the strings 1 and 0 rather than through WriteInteger.
QString boolText(bool Value)
{
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

// Both savers stamp [Unicode] with the program name and the caller's version on each save.
void writeProgram(TUnicodeIniFile& Ini, const QString& Version)
{
    Ini.WriteString(secUnicode, QStringLiteral("Program"), QStringLiteral("Lorvan Safekeep"));
    Ini.WriteString(secUnicode, QStringLiteral("Version"), Version);
}

QString logName(const QString& LogDir)
{
    // The %taskname% placeholder is stored literally. An empty LogDir gives "%taskname%.log", and
    // "/logs/" gives "/logs/%taskname%.log".
    return LogDir + QStringLiteral("%taskname%") + QStringLiteral(".") + QStringLiteral("log");
}

} // namespace

TProfileTask ResetTask()
{
    // Starts from TProfileTask's member defaults, then takes reset mail data and the default drive
    // id; LoadTask layers a file's values over such a task.
    TProfileTask t;
    t.MailData = BuMailDlg::ResetMailData();
    t.DriveId = DefaultDriveId();
    return t;
}

QString GetTaskFileName(const QString& JobDir, const QString& Profile)
{
    // SetDirName makes JobDir end in a delimiter, and characters invalid in a file name become
    // '_'.
    return SetDirName(JobDir) + QStringLiteral("tb-") + ReplaceInvalidChars(Profile, u'_')
        + QStringLiteral(".buj");
}

QString ReadTaskSource(const QString& FileName)
{
    TRegularFile file;
    // Links are followed here, unlike in ReadProfileInfo; any open error, a missing file included,
    // yields an empty source.
    if (openTask(file, FileName, MaxTaskFileSize, true) != 0)
        return QString();
    const TUnicodeIniFile ini(file.ReadPath(), TUnicodeIniFile::ForRead);
    return ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), QString());
}

QString FindTaskFile(
    const QString& JobDir, const QString& Profile, const QString& MailDir, const QStringList& OtherDirs)
{
    const QString own = GetTaskFileName(JobDir, Profile);
    // Drops ".buj" so numbered names share the own name's stem.
    const QString base = own.chopped(4);
    // Enough for any number of profiles whose names become the same file
    // name; beyond them the own name is used as before.
    constexpr int maxNumbered = 99;
    // Numbers 2 to 99, which is 98 extra names, e.g. ".../tb-x-2.buj".
    QStringList numbered;
    for (int i = 2; i <= maxNumbered; ++i)
        numbered << base + u'-' + QString::number(i) + QStringLiteral(".buj");
    // cut differs from own only when NewExt changes base. It is searched only as the profile's own
    // task and is never handed out as a free name.
    const QString cut = NewExt(base, QStringLiteral("buj"));

    // Each candidate's source is read at most once, even though both passes and both predicates
    // ask for it.
    QHash<QString, QString> sources;
    const auto source = [&](const QString& File) {
        auto it = sources.find(File);
        if (it == sources.end())
            it = sources.insert(File, ReadTaskSource(File));
        return *it;
    };
    const auto isOwn = [&](const QString& File) {
        const QString s = source(File);
        // A match needs a non-empty source and a non-empty MailDir; a file naming no source is
        // never the own one.
        return !s.isEmpty() && !MailDir.isEmpty() && SamePath(s, MailDir);
    };
    const auto isOthers = [&](const QString& File) {
        const QString s = source(File);
        // A file that matches MailDir is never counted as another profile's, even when MailDir
        // also appears in OtherDirs.
        if (s.isEmpty() || isOwn(File))
            return false;
        for (const QString& d : OtherDirs)
            if (!d.isEmpty() && SamePath(s, d))
                return true;
        return false;
    };

    QStringList ownFirst { own };
    if (cut != own)
        ownFirst << cut;
    // First pass: the first existing file among own, cut and numbered whose source is MailDir,
    // wherever it lies in the order.
    for (const QString& f : ownFirst + numbered)
        if (NameExists(f) && isOwn(f))
            return f;
    // Second pass: the first name that is free or not tied to a listed folder. For example, if own
    // backs up another profile's folder and tb-x-2.buj is missing, tb-x-2.buj is returned. A file
    // with an unknown or unlisted source is taken over.
    for (const QString& f : QStringList { own } + numbered)
        if (!NameExists(f) || !isOthers(f))
            return f;
    // Reached only when own and all 98 numbered files exist and each backs up another listed
    // folder.
    return own;
}

QString GetRestoreTaskName(const QString& BackupTask)
{
    // NewExt gives the rsj name paired with the backup task.
    return NewExt(BackupTask, QStringLiteral("rsj"));
}

bool LoadTask(const QString& FileName, TProfileTask& Task)
{
    TRegularFile file;
    if (openTask(file, FileName, MaxTaskFileSize, true) != 0)
        return false;
    const TUnicodeIniFile ini(file.ReadPath(), TUnicodeIniFile::ForRead);
    // Works on a copy that starts from Task, so fields the file does not hold, such as
    // IncludeCalendar, keep the caller's values.
    TProfileTask t = Task;
    t.TaskNote = ini.ReadString(secGlobal, QStringLiteral("Note"), QString());
    // Notes are stored with '#' in place of double quotes; see SaveTask.
    t.TaskNote.replace(u'#', u'"');
    t.DriveId = ini.ReadString(secGlobal, QStringLiteral("DriveId"), DefaultDriveId());
    t.BackupCount = ini.ReadInteger(secGlobal, QStringLiteral("BackupCount"), 1);
    // The file stores whether to compress, so the flag is negated; a missing key means compress.
    t.NoCompression = !ini.ReadBool(secGlobal, QStringLiteral("Compress"), true);
    BuMailDlg::ReadMailData(ini, secMail, t.MailData);
    const int sendMail = ini.ReadInteger(secGlobal, QStringLiteral("SendMail"), 0);
    // Mail is sent only when both SMTP and recipients are set and the stored value lies between 0
    // and mmError; anything else becomes mmNone.
    t.MailMode = t.MailData.SMTP.isEmpty() || t.MailData.Recipients.isEmpty() || sendMail < 0
            || sendMail > BuMailDlg::mmError
        ? BuMailDlg::mmNone
        : static_cast<BuMailDlg::TMailMode>(sendMail);
    t.CryptMode = ini.ReadInteger(secGlobal, QStringLiteral("Encrypt"), 0);
    // Any positive Encrypt value turns encryption on and is kept as CryptMode for the next save.
    t.Encrypt = t.CryptMode > 0;
    // A fixed password counts only while encryption is on.
    t.FixPassword = t.Encrypt && ini.ReadBool(secGlobal, QStringLiteral("FixPassword"), false);
    // The file holds the password enciphered; only the decrypted text is kept in memory.
    t.CryptPwd = DecryptedPasswordText(ini.ReadString(secGlobal, QStringLiteral("Password"), QString()));
    // The file counts from 1. LogFile 1 gives 0 and 2 gives 1, while 0, 3 or a missing key give 0.
    t.LogKind = ini.ReadInteger(secGlobal, QStringLiteral("LogFile"), 1) - 1;
    if (t.LogKind < 0 || t.LogKind >= 2)
        t.LogKind = 0;
    // Any nonzero SyncMode is normalised to 1, and the recycler applies only while synchronising.
    t.SyncMode = ini.ReadInteger(secGlobal, QStringLiteral("SyncMode"), 0) != 0 ? 1 : 0;
    t.UseRecycler = t.SyncMode != 0 && ini.ReadBool(secGlobal, QStringLiteral("UseRecycler"), false);
    Task = t;
    return true;
}

void SaveTask(const QString& FileName, TProfileTask& Task, const TBackupTaskValues& Values)
{
    TRegularFile file;
    // Links are followed, so the file a link points to is loaded and Target is rewritten.
    TTaskIniFile ini(readPathOf(file, FileName, true), FileName);
    writeProgram(ini, Values.Version);
    ini.WriteInteger(secGlobal, QStringLiteral("FtpBackup"), 0);
    ini.WriteString(secGlobal, QStringLiteral("Destination"), Values.Destination);
    // Task is changed too, so the caller sees the default note that was saved.
    if (Task.TaskNote.isEmpty())
        Task.TaskNote = u'"' + Tr("Thunderbird mail backup") + u'"';
    // Only the copy written to the file has its quotes turned into '#'.
    QString note = Task.TaskNote;
    ini.WriteString(secGlobal, QStringLiteral("Note"), note.replace(u'"', u'#'));
    ini.WriteString(secGlobal, QStringLiteral("DriveId"), Task.DriveId);
    // MailMode goes out as its integer value, which LoadTask checks against mmError on reading.
    ini.WriteInteger(secGlobal, QStringLiteral("SendMail"), Task.MailMode);
    BuMailDlg::WriteMailData(ini, secMail, Task.MailData);
    ini.WriteInteger(secGlobal, QStringLiteral("DeleteFile"), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("DeleteDirs"), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("Verify"), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("UseVss"), 0);
    ini.WriteString(secGlobal, QStringLiteral("Compress"), boolText(!Task.NoCompression));
    ini.WriteInteger(secGlobal, QStringLiteral("CompressAsZip"), 1);
    ini.WriteString(secGlobal, QStringLiteral("NoCompTypes"), noCompTypes);
    // A CryptMode left over from an earlier load is stored only while Encrypt is set.
    ini.WriteInteger(secGlobal, QStringLiteral("Encrypt"), Task.Encrypt ? Task.CryptMode : 0);
    ini.WriteString(secGlobal, QStringLiteral("FixPassword"), boolText(Task.FixPassword));
    ini.WriteString(secGlobal, QStringLiteral("Password"), EncryptedPasswordText(Task.CryptPwd));
    ini.WriteInteger(secGlobal, QStringLiteral("LogFile"), Values.LogFile);
    ini.WriteString(secGlobal, QStringLiteral("LogName"), logName(Values.LogDir));
    ini.WriteInteger(secGlobal, QStringLiteral("Timespan"), 2);
    ini.WriteInteger(secGlobal, QStringLiteral("IgnoreDst"), 1);
    // Backup program options this program never offers, all written as 0.
    for (const char* k : { "AllowJunctions", "FollowJunctions", "ScanDirectories", "NoWriteCache",
             "TimestampFile", "SkipUnavailDir", "DestMode" })
        ini.WriteInteger(secGlobal, QString::fromLatin1(k), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("SyncMode"), Task.SyncMode);
    ini.WriteString(secGlobal, QStringLiteral("UseRecycler"), boolText(Task.UseRecycler));
    ini.WriteInteger(secGlobal, QStringLiteral("CopySummary"), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("CopyPermissions"), 0);
    ini.WriteInteger(secGlobal, QStringLiteral("CreationTime"), 1);
    ini.WriteInteger(secGlobal, QStringLiteral("EmptyDirs"), 1);
    for (const char* k : { "ClearDest", "ArchBit", "UseArch", "OnlyArch" })
        ini.WriteInteger(secGlobal, QString::fromLatin1(k), 0);

    QString masks = QString::fromLatin1(DefaultDirMasks);
    // For example, ExcludedDirs "tmp, ,old" appends two masks; the blank piece is dropped below
    // after trimming.
    if (!Values.ExcludedDirs.isEmpty())
        masks += u',' + Values.ExcludedDirs;
    QStringList maskList;
    for (const QString& m : masks.split(u','))
        if (!m.trimmed().isEmpty())
            maskList << m.trimmed();
    for (int i = 0; i < maskList.size(); ++i)
        ini.WriteString(secDirFilter, QStringLiteral("Mask%1").arg(i, 3, 10, QChar(u'0')), maskList[i]);
    ini.WriteInteger(secDirFilter, QStringLiteral("Count"), static_cast<int>(maskList.size()));
    // Matches the two Dir sections written below.
    ini.WriteInteger(secGlobal, QStringLiteral("DirCount"), 2);

    // The delimiter is dropped for Dir000's source and added back by SetDirName for the calendar
    // path.
    const QString mailDir = ExcludeTrailingDelimiter(Values.MailDir);
    struct TDirValues {
        QString Section;
        bool Enabled;
        QString Source;
        int FilterMode;
        QString Filter; // written only for the mail folder
        QString Exclude;
        QString DirFilter;
    };
    // A mutable copy, because replace works in place: "a.txt,b.dat" becomes "a.txt|b.dat" for
    // Dir000's Filter.
    QString filter = Values.ExcludedFiles;
    const TDirValues dirs[] = {
        { QStringLiteral("Dir000"), true, mailDir, 2, filter.replace(u',', u'|'), Values.ExcludedTypes,
            maskList.join(u',') },
        { QStringLiteral("Dir001"), Task.IncludeCalendar,
            SetDirName(mailDir) + QStringLiteral("calendar-data"), 0, QString(), QString(),
            QStringLiteral("backup") },
    };
    // Each section gets the same set of keys; only the values in dirs differ.
    for (const TDirValues& d : dirs) {
        ini.WriteString(d.Section, QStringLiteral("Enabled"), boolText(d.Enabled));
        ini.WriteString(d.Section, QStringLiteral("Source"), d.Source);
        ini.WriteString(d.Section, QStringLiteral("Volume"), QString());
        ini.WriteInteger(d.Section, QStringLiteral("Regular"), 0);
        ini.WriteInteger(d.Section, QStringLiteral("FilterMode"), d.FilterMode);
        // Dir001 has FilterMode 0, so only the mail folder gets a Filter key.
        if (d.FilterMode == 2)
            ini.WriteString(d.Section, QStringLiteral("Filter"), d.Filter);
        ini.WriteInteger(d.Section, QStringLiteral("ExtRegular"), 0);
        ini.WriteInteger(d.Section, QStringLiteral("ExtFilterMode"), 0);
        ini.WriteString(d.Section, QStringLiteral("ExtFilter"), QStringLiteral("*"));
        ini.WriteInteger(d.Section, QStringLiteral("Attributes"), 0);
        ini.WriteInteger(d.Section, QStringLiteral("SyncCount"), 0);
        ini.WriteInteger(d.Section, QStringLiteral("BackupMode"), 1);
        ini.WriteString(d.Section, QStringLiteral("Exclude"), d.Exclude);
        ini.WriteString(d.Section, QStringLiteral("DirFilter"), d.DirFilter);
        ini.WriteInteger(d.Section, QStringLiteral("IncludeDirs"), 0);
        ini.WriteInteger(d.Section, QStringLiteral("SubCount"), 0);
    }
    // Owner-only mode, because the file holds the enciphered password.
    ini.Save(0600);
}

void SaveRestoreTask(const QString& FileName, const TRestoreTaskValues& Values)
{
    // Checked before the file is opened, so nothing is written for a backup of unknown kind.
    if (Values.UnCompress < 0)
        throw EWriteError(TryFormat(Tr("No Thunderbird data found in \"%s\"!"), { Values.Source }));
    TRegularFile file;
    TTaskIniFile ini(readPathOf(file, FileName, true), FileName);
    // Restore settings live in [Restore]; removing [Global] keeps backup keys out of a restore
    // task.
    ini.EraseSection(secGlobal);
    writeProgram(ini, Values.Version);
    ini.WriteString(secRestore, QStringLiteral("Source"), Values.Source);
    ini.WriteString(secRestore, QStringLiteral("DestDir"), Values.DestDir);
    ini.WriteInteger(secRestore, QStringLiteral("Origin"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("Overwrite"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("RestoreMode"), 0);
    ini.WriteString(secRestore, QStringLiteral("ClearDest"), boolText(Values.ClearDest));
    ini.WriteInteger(secRestore, QStringLiteral("LogFile"), Values.LogFile);
    ini.WriteString(secRestore, QStringLiteral("LogName"), logName(Values.LogDir));
    ini.WriteInteger(secRestore, QStringLiteral("CreationTime"), 1);
    ini.WriteInteger(secRestore, QStringLiteral("CopyPermissions"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("AllowJunctions"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("CopySummary"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("EmptyDirs"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("UnCompress"), Values.UnCompress);
    ini.WriteInteger(secRestore, QStringLiteral("NoDecrypt"), 0);
    // The password is always written empty, and DirPrefix is removed rather than set.
    ini.WriteString(secRestore, QStringLiteral("Password"), QString());
    ini.WriteInteger(secRestore, QStringLiteral("SecurityCopies"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("BakSecMode"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("BakDirs"), 1);
    ini.WriteInteger(secRestore, QStringLiteral("BakFiles"), 1);
    ini.WriteString(secRestore, QStringLiteral("BakPrefix"), QStringLiteral("~"));
    ini.WriteString(secRestore, QStringLiteral("BakSuffix"), QStringLiteral("bak"));
    ini.WriteInteger(secRestore, QStringLiteral("SyncSecMode"), 0);
    ini.WriteInteger(secRestore, QStringLiteral("SyncDirs"), 1);
    ini.WriteInteger(secRestore, QStringLiteral("SyncFiles"), 1);
    ini.WriteString(secRestore, QStringLiteral("SyncPrefix"), QStringLiteral("_"));
    ini.WriteString(secRestore, QStringLiteral("SyncSuffix"), QStringLiteral("sync"));
    ini.DeleteKey(secRestore, QStringLiteral("DirPrefix"));
    ini.WriteString(secRestore, QStringLiteral("DriveId"), Values.DriveId);
    ini.WriteInteger(secRestore, QStringLiteral("Timespan"), 2);
    ini.WriteInteger(secRestore, QStringLiteral("IgnoreDst"), 1);
    ini.WriteInteger(secRestore, QStringLiteral("FtpBackup"), 0);
    ini.Save(0600);
}

void WriteProfileInfo(const QString& Folder, const QString& Profile, const QString& MailDir)
{
    // The backup medium is not ours: a link in the file's place is neither
    // read (it could lead to any file of the user) nor followed.
    const QString name = SetDirName(Folder) + QString::fromLatin1(ProfileInfoName);
    TRegularFile file;
    // A link in the file's place reads as missing, so Save replaces the link with a regular file.
    TTaskIniFile ini(readPathOf(file, name, false), name);
    // One section per profile; sections of other profiles in the same file are kept.
    ini.WriteString(Profile, QStringLiteral("Path"), ExcludeTrailingDelimiter(MailDir));
    // A wider mode than the task files, since this file holds no password.
    ini.Save(0666);
}

QString ReadProfileInfo(const QString& FileName, const QString& Profile)
{
    TRegularFile file;
    // Links are not followed here either, so a link in the file's place yields an empty path.
    if (openTask(file, FileName, MaxTaskFileSize, false) != 0)
        return QString();
    const TUnicodeIniFile ini(file.ReadPath(), TUnicodeIniFile::ForRead);
    return ini.ReadString(Profile, QStringLiteral("Path"), QString());
}
