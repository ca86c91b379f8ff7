#include "MailSafeCore.h"

#include "CommandLine.h"
#include "EndActions.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "FileTransfer.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "ProfileMove.h"
#include "ProfileRuns.h"
#include "SafeFile.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StopSignals.h"
#include "StringUtils.h"
#include "WinShell.h"
#include "WinTask.h"
#include "mMailer10.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString secConfig = QStringLiteral("Config");

// The root certificate the mail sender trusts when it lies beside the
// program.
const QString rootFile = QStringLiteral("lorvsaferoot.pem");

// The first blank-separated item of Value as a number; Default when it is
// none.
int firstNumber(const QString& Value, int Default)
{
    bool ok = false;
    const int n = Value.trimmed().section(u' ', 0, 0).toInt(&ok);
    return ok ? n : Default;
}

// The index of the first word Value abbreviates; -1 for none.
int matchWord(const QString& Value, const QStringList& Words)
{
    for (int i = 0; i < Words.size(); ++i)
        if (MatchOption(Value, Words[i]))
            return i;
    return -1;
}

QString existingFile(const QString& Dir, const QString& Name)
{
    return IsFileName(AddPath(Dir, Name)) ? Name : QString();
}

} // namespace

// ---- IMailSafeHost ------------------------------------------------------

bool IMailSafeHost::FormShown()
{
    return false;
}

QPoint IMailSafeHost::DialogPos()
{
    return DefaultDialogPos;
}

void IMailSafeHost::ShowError(const QString& Text)
{
    ErrorDialogPos(FormShown() ? DialogPos() : DefaultDialogPos, Text);
}

void IMailSafeHost::ShowInfo(const QString& Text, int Delay)
{
    MessageDialogPos(
        FormShown() ? DialogPos() : DefaultDialogPos, Text, Delay, mdtInformation, mbOK, dmActiveForm);
}

bool IMailSafeHost::Confirm(const QString& Question)
{
    return ConfirmDialogPos(FormShown() ? DialogPos() : DefaultDialogPos, Question, mbYes);
}

int IMailSafeHost::Select(const TSelectRequest& Request)
{
    TSelectRequest r = Request;
    if (FormShown())
        r.Pos = DialogPos();
    return DialogService().Select(r);
}

bool IMailSafeHost::SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir)
{
    return false;
}

bool IMailSafeHost::SelectProfile(TProfileList& List, QString& Profile)
{
    return false;
}

// ---- TMailSafeCore ------------------------------------------------------

TMailSafeCore::TMailSafeCore(IMailSafeHost& Host)
    : FHost(Host)
{
    Task = ResetTask();
}

TMailSafeCore::~TMailSafeCore() = default;

void TMailSafeCore::Init(const QString& AProgramName, const QStringList& Params)
{
    ProgramName = AProgramName;
    GetDefaultFolders(AppPath, UserPath, ProgPath);
    InitDateTimeFormats();
    InitProgramIdentity(ProgramName, QStringLiteral(" - Vers. 4.6"), CopyrightText(), 4, 3, ProgVersDate);
    // A program started from a USB drive keeps its settings there.
    InitSettingsDir(true);
    JobDir.clear();
    IniOption.clear();
    BuDir.clear();
    LogDir.clear();
    LogMode = -1;
    CurrentUser = GetCurrentUserName();
    WaitDelay = 5;
    StatusPrompt = spDelay;
    ExcludedDirs.clear();

    LvPath = GetBackupProgramPath();
    if (!LvPath.isEmpty())
        ReadFileVersionInfo(LvPath, LvVers);
    TbApp = ThunderbirdFolder();
    TbProf = TbApp + QStringLiteral("profiles.ini");
    ProfFound = ReadProfiles();
    BrokenMove = SettleBrokenMove();

    LogOffMode = dmNone;
    SuspendMode = smNone;
    FLockScreen = Force = false;
    MailProfile.clear();
    MailDir.clear();
    ReadCommandLine(Params);
    if (!LogDir.isEmpty())
        LogDir = ReplacePathPlaceholders(LogDir);

    if (!JobDir.isEmpty())
        JobDir = ExpandPath(SetDirName(ReplacePathPlaceholders(JobDir)));
    if (JobDir.isEmpty() || !IsDirName(JobDir)) {
        JobDir = UserPath + QStringLiteral("LorvanSafe/");
        if (NameExists(SettingsFile)) {
            const auto ini = TUnicodeIniFile::CreateForRead(SettingsFile);
            const QString dir = ini->ReadString(secConfig, QStringLiteral("JobDir"), QString());
            if (!dir.isEmpty() && IsDirName(dir))
                JobDir = SetDirName(dir);
            Settings.Directories.LogDir = ini->ReadString(secConfig, QStringLiteral("ProtDir"), QString());
        }
    }
    JobDir = ExpandPath(JobDir);
    PrinterSettings = LoadPrinterSettings(SettingsFile, QStringLiteral("Printer"));

    IniName = SettleIniName(IniOption);
    if (IniOption.isEmpty() && !ImportAppDataFile(IniName))
        ImportOldVersionFile(GetAppDataFolder(), IniName);
    // The task's defaults first: the settings file holds some of its values.
    Task = ResetTask();
    ReadSettings();

    // TLS checks the server against the system's store and a root file
    // installed beside the program; no client key is shipped, so there is no
    // key file and no pass phrase.
    mMailer = std::make_unique<TmMailer>(
        nullptr, PrgPath, existingFile(PrgPath, rootFile), QString(), QString(), QString());
    mMailer->SetContentType(ctUtf8);

    Changed = false;
    TaskSchedStatus = InitWinTaskScheduler(TaskScheduler);
}

void TMailSafeCore::ReadCommandLine(const QStringList& Params)
{
    bool profileTaken = false;
    for (const auto& [p, option] : ReadProgramArgs(Params)) {
        if (!option) {
            if (!profileTaken) {
                MailProfile = p;
                profileTaken = true;
            }
            continue;
        }
        const QString word = p.mid(p.startsWith(QLatin1String("--")) ? 2 : 1);
        QString v = word;
        if (MatchOption(word, QStringLiteral("force")))
            Force = true;
        else if (v = word; ReadOptionValue(v, QStringLiteral("ini")))
            IniOption = v;
        else if (v = word; ReadOptionValue(v, QStringLiteral("taskdir")))
            JobDir = v;
        else if (v = word; ReadOptionValue(v, QStringLiteral("backupdir")))
            BuDir = v;
        else if (v = word; ReadOptionValue(v, QStringLiteral("logmode")))
            LogMode = firstNumber(v, 0);
        else if (v = word; ReadOptionValue(v, QStringLiteral("logdir")))
            LogDir = SetDirName(v);
        else if (MatchOption(word, QStringLiteral("dark")))
            UseDarkMode = true;
        else if (v = word; ReadOptionValue(v, QStringLiteral("exclude")))
            ExcludedDirs = v;
        else if (v = word; ReadOptionValue(v, QStringLiteral("end")))
            ReadEndMode(v, LogOffMode, FLockScreen);
        else if (v = word; ReadOptionValue(v, QStringLiteral("suspend")))
            ReadSuspendMode(v, SuspendMode);
        else if (v = word; ReadOptionValue(v, QStringLiteral("wait")))
            WaitDelay = firstNumber(v, 5);
        else if (v = word; ReadOptionValue(v, QStringLiteral("prompt"))) {
            const int i = matchWord(v,
                { QStringLiteral("wait"), QStringLiteral("quiet"), QStringLiteral("error"),
                    QStringLiteral("silent") });
            StatusPrompt = i < 0 ? spDelay : i == 0 ? spWait : i + 1;
        }
    }
}

QString TMailSafeCore::SettleIniName(const QString& Value) const
{
    const QString ext = QStringLiteral("ini");
    if (Value.isEmpty())
        return SetDirName(SettingsDir) + ProgramName + u'.' + ext;
    const QString v = ReplacePathPlaceholders(Value);
    if (v.startsWith(u'/')) {
        if (v.endsWith(u'/') || GetExt(v).isEmpty())
            return SetDirName(v) + ProgramName + u'.' + ext;
        return v;
    }
    if (!v.contains(u'/'))
        return MakeFileName(SettingsDir, v, ext);
    return ExpandPath(AddExt(v, ext, 0));
}

void TMailSafeCore::ReadSettings()
{
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    SettingsError = ini->LoadError();
    Top.reset();
    Left.reset();
    if (ini->ValueExists(secConfig, QStringLiteral("Top")))
        Top = ini->ReadInteger(secConfig, QStringLiteral("Top"), 0);
    if (ini->ValueExists(secConfig, QStringLiteral("Left")))
        Left = ini->ReadInteger(secConfig, QStringLiteral("Left"), 0);
    DestDir = ini->ReadString(secConfig, QStringLiteral("BackupDirectory"), QString());
    RealDir = ExpandVolumePath(DestDir, true);
    const QString profile = ini->ReadString(secConfig, QStringLiteral("MailProfile"), QString());
    if (MailProfile.isEmpty() && !Force && ProfileList.IsInList(profile))
        MailProfile = profile;
    Task.IncludeCalendar = ini->ReadBool(secConfig, QStringLiteral("BackupCalendar"), true);
    WaitTime = std::clamp(ini->ReadInteger(secConfig, QStringLiteral("WaitTime"), 5), 1, 99);
    StatusWindow = ini->ReadInteger(secConfig, QStringLiteral("StatusWindow"), spDelay);
    if (StatusWindow < spWait || StatusWindow > spSilent)
        StatusWindow = spDelay;
    ExcludedFiles = ini->ReadString(
        secConfig, QStringLiteral("ExcludedFiles"), QStringLiteral("parent.lock,global-messages-db.sqlite"));
    ExcludedTypes = ini->ReadString(
        secConfig, QStringLiteral("ExcludedTypes"), QStringLiteral("SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK"));
}

void TMailSafeCore::WriteSettings()
{
    const auto ini = TUnicodeIniFile::CreateForWrite(IniName, false);
    // Its folder holds the task files with the mail and backup passwords.
    ini->SetPrivate();
    ini->WriteProgramInfo(QStringLiteral("Program"), ProgVersInfo.InternalName);
    ini->WriteProgramInfo(QStringLiteral("Version"), ProgVersInfo.Version);
    if (Top)
        ini->WriteInteger(secConfig, QStringLiteral("Top"), *Top);
    if (Left)
        ini->WriteInteger(secConfig, QStringLiteral("Left"), *Left);
    ini->WriteString(secConfig, QStringLiteral("BackupDirectory"), DestDir);
    ini->WriteString(secConfig, QStringLiteral("MailProfile"), MailProfile);
    ini->WriteBool(secConfig, QStringLiteral("BackupCalendar"), Task.IncludeCalendar);
    ini->WriteInteger(secConfig, QStringLiteral("WaitTime"), WaitTime);
    ini->WriteInteger(secConfig, QStringLiteral("StatusWindow"), StatusWindow);
    ini->WriteString(secConfig, QStringLiteral("ExcludedFiles"), ExcludedFiles);
    ini->WriteString(secConfig, QStringLiteral("ExcludedTypes"), ExcludedTypes);
    ini->UpdateFile();
}

std::optional<int> TMailSafeCore::RunUnattended(const QString& ProgramName, const QStringList& Params,
    bool Batch, const std::function<void(bool Dark)>& Style)
{
    Force = false;
    ReadCommandLine(Params);
    if (!Force && !Batch)
        return std::nullopt;
    // The mail sender's texts are the starter's: its catalog is searched
    // after the program's own.
    AddTextDomain(QStringLiteral("LvStarter"));
    Init(ProgramName, Params);
    if (Style)
        Style(UseDarkMode);
    if (CheckForce())
        return Status;
    // A batch run without -force has nobody for the window, but what the
    // window would have said first still tells the log what is wrong.
    if (!SettingsError.isEmpty()) {
        ReportError(SettingsError);
        return ExitStatus::BadInput;
    }
    if (!CheckPrerequisites())
        return namedProfileMissing() ? ExitStatus::BadInput : ExitStatus::RunFailed;
    if (!MailProfile.isEmpty() && ProfileList.NotInList(MailProfile)) {
        ReportError(TryFormat(Tr("Profile \"%s\" not found!"), { MailProfile }));
        return ExitStatus::BadInput;
    }
    return std::nullopt;
}

bool TMailSafeCore::CheckForce()
{
    if (!Force)
        return false;
    Status = ExitStatus::Ok;
    ErrCount = 0;
    // A refused settings file (a FIFO, a folder, too large) is named; the
    // run does not go on from the defaults in its place.
    if (!SettingsError.isEmpty()) {
        ReportError(SettingsError);
        Status = ExitStatus::BadInput;
        return true;
    }
    if (CheckPrerequisites()) {
        // Without a name the default profile is backed up, never the one
        // the window last worked on.
        if (MailProfile.isEmpty())
            MailProfile = ProfileList.DefaultProfile();
        if (ProfileList.NotInList(MailProfile)) {
            ReportError(
                TryFormat(Tr("Profile \"%s\" not found!"), { ProfileList.GetProfileName(MailProfile) }));
            Status = ExitStatus::BadInput;
            return true;
        }
        SelectProfile(MailProfile);
        LoadTask(BuTaskName);
        TProfileRuns(*this).StartBackup(BuTaskName, true);
    }
    ClearShutdownBlockReason(nullptr);
    // A stop is no moment to shut the machine down or to suspend it.
    if (StopSignals::Received() != 0) {
        LogOffMode = dmNone;
        SuspendMode = smNone;
    }
    QString failure;
    if (LogOffMode != dmNone)
        failure = ExecuteShutdown(LogOffMode);
    else if (SuspendMode != smNone)
        failure = ExecuteSuspend(SuspendMode);
    if (!failure.isEmpty())
        FHost.ShowError(failure);
    if (namedProfileMissing())
        Status = ExitStatus::BadInput;
    else if (StopSignals::Received() != 0)
        Status = StopSignals::ExitCode();
    else if (ErrCount > 0 || !failure.isEmpty())
        Status = ExitStatus::RunFailed;
    else {
        // What a good run did is said as well, where the task runner keeps
        // the run's output; failures were said as they came.
        SayOnStderr(ProgramName + QStringLiteral(": ")
            + TryFormat(Tr("Profile \"%s\" was backed up with the task %s."),
                { ProfileList.GetProfileName(MailProfile), BuTaskName }));
    }
    return true;
}

bool TMailSafeCore::namedProfileMissing() const
{
    // Only the command line names a profile before the list has one. During
    // another start's move it may be just that move's.
    return !MoveRuns && !ProfFound && !MailProfile.isEmpty();
}

bool TMailSafeCore::CheckPrerequisites()
{
    if (!BrokenMove.isEmpty()) {
        ReportError(BrokenMove);
        BrokenMove.clear();
    }
    // A profile being moved is neither backed up nor missing: the move that
    // runs was said, and nothing goes on meanwhile.
    if (MoveRuns)
        return false;
    if (!ProfFound) {
        ReportError(Tr("No Thunderbird profiles found!"));
        return false;
    }
    if (LvPath.isEmpty()) {
        ReportError(BackupProgramMissingText());
        return false;
    }
    // Task files hold passwords: a folder made for them is private.
    if (SafeFile::MakePrivatePath(EncodeFileName(JobDir)) != 0) {
        ReportError(TryFormat(Tr("Error accessing directory: \"%s\""), { JobDir }));
        return false;
    }
    return true;
}

void TMailSafeCore::ReportError(const QString& Text)
{
    ++ErrCount;
    FHost.ShowError(FHost.FormShown() ? Text : ProgramName + QStringLiteral("\r\n") + Text);
}

// ---- profiles -----------------------------------------------------------

bool TMailSafeCore::ReadProfiles()
{
    return ::ReadProfiles(TbApp, ProfileList);
}

QString TMailSafeCore::MoveRecordName() const
{
    return SetDirName(SettingsDir) + ProgramName + QStringLiteral(".move");
}

namespace {

// The hidden folders a copy to Target is built in ("." + its name + ".lvtmp-"
// + six characters, beside it), never through a link.
QStringList hiddenCopiesOf(const QString& Target)
{
    const QFileInfo target(ExcludeTrailingDelimiter(Target));
    const QString prefix = u'.' + target.fileName().left(100) + QStringLiteral(".lvtmp-");
    QStringList copies;
    const QString parent = target.absolutePath();
    for (const TDirEntry& e : DirEntries(parent))
        if (e.Dir && !e.Link && e.Name.startsWith(prefix) && e.Name.size() == prefix.size() + 6)
            copies << parent + u'/' + e.Name;
    return copies;
}

} // namespace

QString TMailSafeCore::MoveLockName() const
{
    return MoveRecordName() + QStringLiteral(".lock");
}

QString TMailSafeCore::OtherMoveText(int Locked, bool Read, const TMoveRecord& Record) const
{
    if (Locked != EWOULDBLOCK && !(Read && MoveOwnerRuns(Record, MoveLockName(), Locked == 0)))
        return QString();
    if (!Read)
        return Tr("Mail data are being moved by another start of LvMailSafe; nothing was changed.");
    return TryFormat(Tr("Mail data are being moved from \"%s\" to \"%s\" by another start of LvMailSafe; "
                        "nothing was changed."),
        { Record.Source, Record.Target });
}

QString TMailSafeCore::SettleBrokenMove()
{
    MoveRuns = false;
    const QString name = MoveRecordName();
    if (!EntryExists(name))
        return QString();
    // The move's lock is taken before the record is looked at and held
    // while it is settled: a move that runs holds it, in whatever pid
    // namespace, and two starts never settle one move both.
    const bool ours = MoveLock.Held();
    int locked = 0;
    if (!ours)
        locked = MoveLock.TryLock(MoveLockName());
    const auto letGo = qScopeGuard([&] {
        if (!ours)
            MoveLock.Release();
    });
    TMoveRecord r;
    const bool read = ReadMoveRecord(name, r);
    // A move whose program still runs (another window, a scheduled start
    // meanwhile) has not broken off: it and its record are left alone.
    if (QString other = OtherMoveText(locked, read, r); !other.isEmpty()) {
        MoveRuns = true;
        return other;
    }
    // Said once; whatever it names is checked below before anything is done.
    RemoveName(name);
    if (!read)
        return TryFormat(Tr("The record \"%s\" of a move of mail data could not be read; nothing was changed."),
            { name });
    const QString broke = TryFormat(Tr("A move of mail data from \"%s\" to \"%s\" broke off."), { r.Source, r.Target })
        + QStringLiteral("\r\n");
    const auto isDir = [](const QString& Path) { return FolderIdOf(Path, false).Valid(); };
    // A folder that is another profile's, or holds or lies in one, is never
    // moved, nor is installs.ini pointed away from it. Compared by identity
    // and by resolved path, however the record spells it.
    const auto anotherProfiles = [&](const QString& Path) {
        for (int i = 0; i < ProfileList.Count(); ++i) {
            const TMailProfile* p = ProfileList.Profile(i);
            if (p->IniName == r.Profile)
                continue;
            if (SameFolder(p->FullPath, Path) || FolderWithin(Path, p->FullPath)
                || FolderWithin(p->FullPath, Path))
                return true;
        }
        return false;
    };
    QString full;
    QString iniPath;
    if (!FindProfileFolder(TbApp, r.Profile, full, iniPath)
        || (!SameFolder(full, r.Source) && !SameFolder(full, r.Target)))
        return broke + Tr("Thunderbird's settings name neither folder for its profile; nothing was changed.");
    if (SameFolder(full, r.Source)) {
        if (isDir(r.Source)) {
            // A move across disks builds its copy under a hidden name beside
            // the target, which gives way to it at the end: one killed in
            // between leaves the copy under that name, and no target.
            const QStringList copies = hiddenCopiesOf(r.Target);
            if (!copies.isEmpty())
                return broke
                    + TryFormat(
                        Tr("The mail data are in \"%s\", where Thunderbird looks for them. A copy of "
                           "them, which may be incomplete, was left in \"%s\"; remove it once you have "
                           "checked the mail in \"%s\"."),
                        { r.Source, copies.join(QStringLiteral("\", \"")), r.Source })
                    + (isDir(r.Target) ? QString()
                                       : QStringLiteral("\r\n")
                                + TryFormat(Tr("The new mail folder \"%s\" is not there."), { r.Target }));
            return broke
                + TryFormat(Tr("The mail data are in \"%s\", where Thunderbird looks for them; \"%s\" was "
                               "left as it is."),
                    { r.Source, r.Target });
        }
        // Moved within one disk, the settings not yet written: the folder
        // goes back to where Thunderbird looks, by a rename that copies
        // nothing and removes nothing. Only the very folder the move
        // renamed (its identity recorded), holding a profile, and never
        // another profile's folder.
        // A record of the previous release names no folder and no owner: it
        // is settled as that release did, by the folder's place alone.
        const bool olderRecord = !r.Folder.Valid() && !r.Owner.Valid();
        const bool ours
            = (olderRecord ? IsDirName(r.Target) : r.Folder.Valid() && FolderIdOf(r.Target, false) == r.Folder)
            && IsFileName(r.Target + QStringLiteral("/prefs.js"));
        if (ours && !anotherProfiles(r.Target) && !FolderWithin(r.Target, r.Source)) {
            if (const int e = FileTransfer::Rename(r.Target, r.Source); e != 0)
                return broke
                    + TryFormat(Tr("The mail data are in \"%s\"; Thunderbird still looks for them in \"%s\"."),
                        { r.Target, r.Source })
                    + QStringLiteral("\r\n") + SystemErrorMessage(e);
            ProfFound = ReadProfiles();
            return broke
                + TryFormat(Tr("The mail data were moved back to \"%s\", where Thunderbird looks for them."),
                    { r.Source });
        }
        return broke
            + TryFormat(Tr("Thunderbird looks for the mail data in \"%s\", which is not there; nothing was "
                           "changed."),
                { r.Source });
    }
    if (!isDir(r.Target))
        return broke
            + TryFormat(Tr("Thunderbird looks for the mail data in \"%s\", which is not there."), { r.Target });
    // The settings name the new folder. installs.ini repeats them, and only
    // where it still names the old path of this very profile: never one that
    // is another profile's folder or path.
    QString text = broke + TryFormat(Tr("The mail data were moved to \"%s\"."), { r.Target });
    const QString oldFull
        = QDir::cleanPath(r.OldPath.startsWith(u'/') ? r.OldPath : QDir::cleanPath(TbApp) + u'/' + r.OldPath);
    bool othersPath = anotherProfiles(r.Source) || anotherProfiles(oldFull);
    for (int i = 0; i < ProfileList.Count(); ++i)
        othersPath = othersPath
            || (ProfileList.Profile(i)->IniName != r.Profile && ProfileList.Profile(i)->IniPath == r.OldPath);
    if (othersPath)
        return text + QStringLiteral("\r\n")
            + TryFormat(Tr("\"%s\" belongs to another profile; it and installs.ini were left as they are."),
                { r.Source });
    if (SameFolder(oldFull, r.Source))
        if (const QString e = RepointInstalls(TbApp, r.OldPath, iniPath); !e.isEmpty())
            text += QStringLiteral("\r\n") + e;
    if (isDir(r.Source))
        text += QStringLiteral("\r\n")
            + TryFormat(Tr("The old folder \"%s\" is still there; remove it once you have checked the mail "
                           "in \"%s\"."),
                { r.Source, r.Target });
    return text;
}

bool TMailSafeCore::ChooseProfile(QString& AProfile)
{
    if (ProfileList.Count() == 0)
        return false;
    QString name = AProfile.isEmpty() ? ProfileList.DefaultProfile() : AProfile;
    if (ProfileList.Count() == 1)
        FHost.ShowInfo(
            TryFormat(Tr("Single Thunderbird profile \"%s\" found!"), { ProfileList.GetProfileName(name) }),
            0);
    else if (!FHost.SelectProfile(ProfileList, name))
        return false;
    const int i = ProfileList.IndexOf(name);
    if (i < 0)
        return false;
    AProfile = ProfileList.Name(i);
    return true;
}

bool TMailSafeCore::StartProfile(QString& AProfile)
{
    if (!MailProfile.isEmpty() && ProfileList.NotInList(MailProfile)) {
        ReportError(TryFormat(Tr("Profile \"%s\" not found!"), { MailProfile }));
        Status = ExitStatus::BadInput;
        return false;
    }
    AProfile = MailProfile;
    return !AProfile.isEmpty() || ChooseProfile(AProfile);
}

bool TMailSafeCore::RefreshProfile()
{
    if (!ReadProfiles()) {
        ReportError(Tr("No Thunderbird profiles found!"));
        return false;
    }
    if (ProfileList.NotInList(MailProfile)) {
        ReportError(TryFormat(Tr("Profile \"%s\" not found!"), { ProfileList.GetProfileName(MailProfile) }));
        return false;
    }
    MailDir = ProfileList.GetFullPath(MailProfile);
    return true;
}

void TMailSafeCore::SelectProfile(const QString& AProfile)
{
    const int i = ProfileList.IndexOf(AProfile);
    MailProfile = i < 0 ? AProfile : ProfileList.Name(i);
    MailDir = ProfileList.GetFullPath(MailProfile);
    QStringList others;
    for (int k = 0; k < ProfileList.Count(); ++k)
        if (k != i)
            others << ProfileList.Profile(k)->FullPath;
    BuTaskName = FindTaskFile(JobDir, MailProfile, MailDir, others);
    ReTaskName = GetRestoreTaskName(BuTaskName);
}

QString TMailSafeCore::UpdateProfilesIni(const QString& NewDir)
{
    TMailProfile* p = ProfileList.Find(MailProfile);
    if (!p)
        return TryFormat(Tr("Profile \"%s\" not found!"), { MailProfile });
    return ::UpdateProfilesIni(TbApp, *p, NewDir);
}

// ---- task files ---------------------------------------------------------

bool TMailSafeCore::LoadTask(const QString& FileName)
{
    if (!::LoadTask(FileName, Task))
        return false;
    Changed = false;
    return true;
}

bool TMailSafeCore::SaveTask(const QString& FileName, bool Unattended)
{
    TBackupTaskValues v;
    v.Destination = Unattended && !BuDir.isEmpty() ? BuDir : DestDir;
    v.MailDir = MailDir;
    v.LogDir = LogDir;
    v.ExcludedFiles = ExcludedFiles;
    v.ExcludedTypes = ExcludedTypes;
    v.ExcludedDirs = ExcludedDirs;
    v.LogFile = Unattended && LogMode >= 0 ? LogMode : Task.LogKind + 1;
    v.Version = ProgVersInfo.Version;
    try {
        ::SaveTask(FileName, Task, v);
    } catch (const std::exception& e) {
        // Why, too: a password that cannot be stored is the user's to mend.
        ReportError(TryFormat(Tr("Error saving task \"%s\"!"), { FileName }) + QStringLiteral("\r\n")
            + ExceptionMessage(e));
        return false;
    }
    Changed = false;
    return true;
}

bool TMailSafeCore::SaveRestoreTask(
    const QString& Source, const QString& DestDir, int UnCompress, bool ClearDest)
{
    TRestoreTaskValues v;
    v.Source = Source;
    v.DestDir = DestDir;
    v.UnCompress = UnCompress;
    v.ClearDest = ClearDest;
    v.LogDir = LogDir;
    v.LogFile = Task.LogKind + 1;
    v.DriveId = Task.DriveId;
    v.Version = ProgVersInfo.Version;
    try {
        ::SaveRestoreTask(ReTaskName, v);
    } catch (const std::exception&) {
        FHost.ShowError(TryFormat(Tr("Error saving task \"%s\"!"), { ReTaskName }));
        return false;
    }
    return true;
}

bool TMailSafeCore::PrepareUnattendedBackup()
{
    if (RealDir.isEmpty()) {
        ReportError(Tr("Destination") + QStringLiteral(": ") + Tr("No directory specified!"));
        return false;
    }
    return !TProfileRuns(*this).MakeBackupFolder(RealDir).isEmpty() && SaveTask(BuTaskName, false);
}

QString TMailSafeCore::UnattendedArguments(const QString& Options) const
{
    // One line that the task runner and the desktop split back into the
    // same arguments: the profile whole, whatever quotes or blanks it holds,
    // and after the end of options when it looks like one.
    const QStringList names = MailProfile.isEmpty() ? QStringList() : QStringList { MailProfile };
    return JoinCommandLine(NamesAndOptions(names, SplitCommandLine(Options)));
}

QString TMailSafeCore::BackupLogName() const
{
    const QString log = GetTaskLogFileName(BuTaskName);
    if (!log.isEmpty() || BuTaskName.isEmpty())
        return log;
    // The task's log name is the log folder and the task's name (TbTasks).
    return AddPath(LogDir.isEmpty() ? GetLogDir() : LogDir, DelExt(QFileInfo(BuTaskName).fileName()))
        + QStringLiteral(".log");
}

QString TMailSafeCore::ShortcutName() const
{
    return QStringLiteral("Backup ") + QFileInfo(BuTaskName).completeBaseName();
}

QString TMailSafeCore::ShortcutDescription() const
{
    return Tr("Thunderbird mail backup") + QStringLiteral(": ") + ProfileList.GetProfileName(MailProfile);
}

bool TMailSafeCore::CreateBackupShortcut(
    const QString& Name, const QString& Description, const QString& Options)
{
    const QString link = DesktopShortcutFile(Name);
    const QFileInfo old(link);
    if (EntryExists(link)
        && !FHost.Confirm(TryFormat(Tr("Replace existing desktop shortcut \"%s\"?"), { Name })))
        return false;
    if (!PrepareUnattendedBackup())
        return false;
    // A desktop without its folder yet gets it, as the desktop would make
    // it; when that fails, the write says why.
    MakeDirPath(old.path());
    const int r
        = CreateShortcut(link, PrgPath + PrgName, UnattendedArguments(Options), JobDir, Description, false);
    if (r < 0) {
        ReportError(Tr("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(r));
        return false;
    }
    RefreshDesktop();
    return true;
}

void TMailSafeCore::WriteProfileInfo(const QString& Folder)
{
    try {
        ::WriteProfileInfo(Folder, MailProfile, MailDir);
    } catch (const std::exception& e) {
        // The backup still runs, but the record a restore looks for is
        // missing: the run has failed.
        ReportError(ExceptionMessage(e));
    }
}
