#include "ProfileRuns.h"

#include "ExtSysUtils.h"
#include "FileNames.h"
#include "FileUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "ProfileMove.h"
#include "StopSignals.h"
#include "StringUtils.h"
#include "WinDevUtils.h"
#include "WinExecute.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

namespace {

QString couldNotCreate(const QString& Folder)
{
    return TryFormat(Tr("Could not create directory:\r\n\"%s\""), { Folder });
}

// Path as its folder really is: links resolved where the path exists.
QString realPath(const QString& Path)
{
    const QString c = CanonicalName(Path);
    return c.isEmpty() ? QDir::cleanPath(Path) : c;
}

// True when one folder is the other or lies inside it.
bool overlapping(const QString& A, const QString& B)
{
    const QString a = realPath(A);
    const QString b = realPath(B);
    return IsPathBelow(a, b) || IsPathBelow(b, a);
}

// Only an absolute path is made: a volume-label path whose volume is not
// there (":LABEL:/x") must never become a folder below the current one.
bool makeDir(const QString& Dir)
{
    return Dir.startsWith(u'/') && MakeDirPath(Dir);
}

} // namespace

int GetBackupKind(const QString& Folder)
{
    const QString base = SetDirName(Folder) + QStringLiteral("prefs.js");
    const struct {
        const char* Suffix;
        int Kind;
    } kinds[] = { { ".zip", 3 }, { ".gz", 1 }, { ".gze", 1 }, { "", 0 } };
    for (const auto& k : kinds)
        if (IsFileName(base + QString::fromLatin1(k.Suffix)))
            return k.Kind;
    return -1;
}

TProfileRuns::TProfileRuns(TMailSafeCore& Core)
    : FCore(Core)
{
}

// ---- backup -------------------------------------------------------------

QStringList TProfileRuns::StatusArgs(bool Unattended) const
{
    const int mode = Unattended ? FCore.StatusPrompt : FCore.StatusWindow;
    const int seconds = Unattended ? FCore.WaitDelay : FCore.WaitTime;
    static const char* const words[] = { "wait", "delay", "quiet", "error", "silent" };
    const bool known = mode >= spWait && mode <= spSilent;
    QStringList args { OptionValueArg(
        QStringLiteral("prompt"), QString::fromLatin1(known ? words[mode] : words[spDelay])) };
    if (mode == spDelay || mode == spError)
        args << OptionValueArg(QStringLiteral("wait"), QString::number(seconds));
    args << OptionValueArg(
        QStringLiteral("status"), FCore.StatusOnTop ? QStringLiteral("ontop") : QStringLiteral("normal"));
    args << OptionArg(QStringLiteral("hide")) << OptionArg(QStringLiteral("force"));
    return args;
}

QString TProfileRuns::GetStatusOptions(bool Unattended) const
{
    QString text;
    for (const QString& a : StatusArgs(Unattended))
        text += u' ' + QuoteIfContains(a, QStringLiteral(" "));
    return text;
}

int TProfileRuns::RunBackupProgram(const QStringList& Args)
{
    // From here on a stop signal (Ctrl+C, a kill, the task runner's stop, a
    // closed terminal or a lost display) no longer ends the program where
    // it stands: the program it waits for is stopped, and this program
    // then ends with 128 + the signal's number. One that came before starts
    // nothing.
    StopSignals::Install();
    if (StopSignals::Received() != 0) {
        FCore.ReportError(TryFormat(Tr("The run was stopped by signal %d before Lorvan Safekeep was started"),
            { StopSignals::Received() }));
        return rbStopped;
    }
    std::uint32_t result = 0;
    try {
        TProcessHandle process = StartProcess(QStringList(FCore.LvPath) + Args, QString());
        result = WaitForProcessStoppable(process);
    } catch (const EProcessError& e) {
        FCore.ReportError(TryFormat(Tr("Error on starting Lorvan Safekeep: %s"), { e.Message() }));
        return rbStartFailed;
    }
    if (StopSignals::Received() != 0) {
        FCore.ReportError(TryFormat(Tr("The run was stopped by signal %d: Lorvan Safekeep was stopped"),
            { StopSignals::Received() }));
        return rbStopped;
    }
    if (result == 0)
        return 0;
    if (result & ExitCodeFlag) {
        const int code = static_cast<int>(result & 0xFF);
        FCore.ReportError(TryFormat(Tr("Error reported by Lorvan Safekeep: %s"), { TaskExitText(code) }));
        return code;
    }
    FCore.ReportError(TryFormat(
        Tr("Error on executing Lorvan Safekeep: %s"), { SystemErrorMessage(static_cast<int>(result)) }));
    return rbWaitFailed;
}

QString TProfileRuns::MakeBackupFolder(const QString& Dir)
{
    const QString folder = ReplaceDateTimePlaceholders(Dir, FCore.Task.BackupCount);
    if (folder.isEmpty()) {
        FCore.ReportError(Tr("Destination") + QStringLiteral(": ") + Tr("No directory specified!"));
        return QString();
    }
    // A volume that is not there leaves its label path unresolved: that is
    // no folder to back up into, and never one below the current folder.
    if (!makeDir(folder)) {
        FCore.ReportError(couldNotCreate(folder));
        return QString();
    }
    return folder;
}

void TProfileRuns::StartBackup(const QString& TaskFile, bool Unattended)
{
    const QString folder = MakeBackupFolder(
        Unattended && !FCore.BuDir.isEmpty() ? ExpandVolumePath(FCore.BuDir, true) : FCore.RealDir);
    if (folder.isEmpty())
        return;
    if (ThunderbirdRunning(FCore.MailDir)) {
        const QString note = Tr("Thunderbird is running: mails that change during the backup may be missing "
                                "from it.");
        if (Unattended)
            FCore.Host().ShowInfo(note, FCore.WaitDelay);
        else if (!FCore.Host().Confirm(note + QStringLiteral("\r\n") + Tr("Start the backup anyway?")))
            return;
    }
    if (!FCore.SaveTask(TaskFile, Unattended))
        return;
    FCore.WriteProfileInfo(folder);
    RunBackupProgram(
        QStringList { TaskFile, OptionValueArg(QStringLiteral("startapp"), QStringLiteral("lvmailsafe")) }
        + StatusArgs(Unattended));
}

// ---- restore ------------------------------------------------------------

bool TProfileRuns::thunderbirdClosed(const QString& Action, const QString& Refusal)
{
    if (!ThunderbirdRunning(FCore.MailDir))
        return true;
    TSelectRequest r;
    r.Title = Tr("Backup and restore Thunderbird mail data");
    r.Caption
        = Tr("Please close the running Thunderbird application\r\nand then click \"Continue\" ") + Action;
    r.DlgType = mtInformation;
    r.Buttons = QStringList { Tr("Continue") };
    r.PreSelection = -1;
    if (FCore.Host().Select(r) < 0)
        return false;
    if (!ThunderbirdRunning(FCore.MailDir))
        return true;
    FCore.ReportError(Tr("Thunderbird is still running - ") + Refusal);
    return false;
}

bool TProfileRuns::SelectRestoreSource(QString& Folder)
{
    for (;;) {
        if (!FCore.Host().SelectDirectory(Tr("Select directory from which to restore files"), Folder, Folder))
            return false;
        if (GetBackupKind(Folder) >= 0)
            return true;
        FCore.ReportError(TryFormat(Tr("No Thunderbird data found in \"%s\"!"), { Folder }));
    }
}

void TProfileRuns::Restore()
{
    if (!FCore.RefreshProfile())
        return;
    IMailSafeHost& host = FCore.Host();
    const QString dir = ReplaceDateTimePlaceholders(FCore.RealDir, FCore.Task.BackupCount);
    const QString info = SetDirName(dir) + QString::fromLatin1(ProfileInfoName);
    QString target = FCore.MailDir;
    const QString profileText = FCore.ProfileList.GetProfileName(FCore.MailProfile);

    QString source;
    bool byHand = false;
    if (IsFileName(info)) {
        const QString stored = ReadProfileInfo(info, FCore.MailProfile);
        if (!SamePath(stored, target)
            && !host.Confirm(
                TryFormat(Tr("Thunderbird configuration was changed since last backup!\r\nRestore "
                             "data of profile \"%s\" anyway?"),
                    { profileText })))
            return;
        // The main backup program keeps a folder below the drive-id folder
        // of its drive, by its path below the drive's mount point.
        const QString drive = ExtractDrive(target);
        source = SetDirName(dir) + DriveSubDirName(FCore.Task.DriveId, target)
            + TrimLeadingChar(MakeRelativePath(drive, target), u'/');
        source = ExcludeTrailingDelimiter(source);
        if (!IsDirName(source)) {
            if (!host.Confirm(TryFormat(
                    Tr("Could not find backup directory \"%s\"!\r\nRestore from another directory?"),
                    { source })))
                return;
            byHand = true;
        }
    } else {
        if (!host.Confirm(Tr("Could not find backup information for selected profile!\r\nSelect backup "
                             "directory manually?")))
            return;
        source = info;
        byHand = true;
    }
    if (byHand) {
        source = NearestExistingDir(source, PathBeforePlaceholder(FCore.RealDir));
        if (!SelectRestoreSource(source))
            return;
    }
    int kind = GetBackupKind(source);
    // A folder found through the information file may hold no Thunderbird
    // data (removed, or never finished): the user picks one that does.
    if (kind < 0) {
        FCore.ReportError(TryFormat(Tr("No Thunderbird data found in \"%s\"!"), { source }));
        if (!SelectRestoreSource(source))
            return;
        kind = GetBackupKind(source);
    }
    if (!IsDirName(target) && !makeDir(target)) {
        FCore.ReportError(couldNotCreate(target));
        return;
    }

    // Clearing the target first is never preselected: it empties the
    // profile before anything is restored.
    const QString title = Tr("Restore mail data from: ") + dir;
    TSelectRequest choice;
    choice.Title = title;
    choice.Caption
        = TryFormat(Tr("Restoring mail data to \"%s\" will overwrite all existing mails of profile \"%s\"!"),
            { target, profileText });
    choice.DlgType = mtConfirmation;
    choice.Buttons = QStringList { Tr("Other directory"), Tr("Continue") };
    choice.Option = Tr("Clear mail profile completely prior to restoring");
    choice.PreSelection = 1;
    int answer = host.Select(choice);
    if (answer < 0)
        return;
    bool clear = answer & 256;
    bool ownFolder = (answer & 0xFF) == 1;
    while (!ownFolder) {
        if (!host.SelectDirectory(Tr("Select directory to which to restore files"), FCore.UserPath, target))
            return;
        target = ExcludeTrailingDelimiter(target);
        if (overlapping(target, source)) {
            FCore.ReportError(TryFormat(Tr("The backup cannot be restored into \"%s\": the folder and the "
                                           "backup lie inside each other."),
                { target }));
            continue;
        }
        if (DirectoryIsEmpty(target))
            break;
        TSelectRequest second = choice;
        second.Caption = TryFormat(Tr("The selected directory \"%s\" is not empty!"), { target });
        second.Option = Tr("Clear directory completely prior to restoring?");
        second.PreSelection = 0;
        answer = host.Select(second);
        if (answer < 0)
            return;
        if ((answer & 0xFF) == 1) {
            clear = answer & 256;
            break;
        }
    }
    if (ownFolder && overlapping(target, source)) {
        FCore.ReportError(TryFormat(
            Tr("The backup cannot be restored into \"%s\": the folder and the backup lie inside each other."),
            { target }));
        return;
    }

    if (!FCore.SaveRestoreTask(source, target, kind, clear))
        return;
    if (!thunderbirdClosed(Tr("to start the restore!"), Tr("restore aborted!")))
        return;
    const int result = RunBackupProgram(QStringList { FCore.ReTaskName, OptionArg(QStringLiteral("hide")),
        OptionValueArg(QStringLiteral("prompt"), QStringLiteral("wait")),
        OptionArg(QStringLiteral("restore")) });
    // Thunderbird follows the profile to its new folder only when the data
    // are there: a run that reports success but left no profile there would
    // point Thunderbird at an empty folder.
    if (ownFolder || result != 0)
        return;
    if (!IsFileName(SetDirName(target) + QStringLiteral("prefs.js"))) {
        FCore.ReportError(TryFormat(Tr("No Thunderbird profile was restored to \"%s\"!\r\nThunderbird keeps "
                                       "using \"%s\"."),
            { target, FCore.MailDir }));
        return;
    }
    const QString error = FCore.UpdateProfilesIni(target);
    if (!error.isEmpty()) {
        FCore.ReportError(error);
        return;
    }
    FCore.MailDir = target;
    FCore.Changed = true;
}

// ---- move ---------------------------------------------------------------

void TProfileRuns::Move()
{
    IMailSafeHost& host = FCore.Host();
    if (!host.Confirm(Tr("Move mail data of the selected profile to a different location?")))
        return;
    if (!thunderbirdClosed(Tr("to move mail data!"), Tr("cannot move mail data!")))
        return;

    QString proposal = FCore.UserPath + QStringLiteral("Mail");
    if (SamePath(proposal, FCore.MailDir))
        proposal = FCore.UserPath;
    const bool existed = IsDirName(proposal);
    if (!existed && !makeDir(proposal))
        proposal = FCore.UserPath;
    // A proposal folder made only for the dialog goes again unless chosen
    // (rmdir removes only an empty folder).
    const auto dropProposal = [&](const QString& Chosen) {
        if (!existed && !SamePath(Chosen, proposal))
            RemoveDirName(proposal);
    };
    QString chosen = proposal;
    if (!host.SelectDirectory(
            Tr("Select new mail folder"), FCore.TbApp + QStringLiteral("Profiles"), chosen)) {
        dropProposal(QString());
        return;
    }
    dropProposal(chosen);
    if (!makeDir(chosen)) {
        FCore.ReportError(couldNotCreate(chosen));
        return;
    }
    const QString newDir = ExcludeTrailingDelimiter(chosen);
    const QString oldDir = FCore.MailDir;
    if (SamePath(newDir, oldDir) || realPath(newDir) == realPath(oldDir)) {
        FCore.ReportError(Tr("The source directory is the same as the destination directory")
            + QStringLiteral(":") + QStringLiteral("\r\n") + newDir);
        return;
    }
    // Mail is never mixed with other files, never moved into itself, and a
    // link to the folder is not the folder: moving it would leave the mail
    // where it is.
    QString refusal;
    if (IsLinkName(oldDir))
        refusal
            = TryFormat(Tr("The mail folder \"%s\" is a symbolic link; move the folder it leads to instead."),
                { oldDir });
    else if (IsPathBelow(realPath(oldDir), realPath(newDir)))
        refusal = TryFormat(Tr("The new mail folder \"%s\" lies inside the mail folder."), { newDir });
    else if (!DirectoryIsEmpty(newDir))
        refusal = TryFormat(Tr("The new mail folder \"%s\" is not empty."), { newDir });
    if (!refusal.isEmpty()) {
        FCore.ReportError(refusal);
        return;
    }

    // One move at a time. The move's lock is taken before the record is
    // looked at and held until the move and its record are done: a move
    // that runs holds it in whatever pid namespace, and of two starts that
    // look at once only one moves.
    const QString record = FCore.MoveRecordName();
    const int locked = FCore.MoveLock.TryLock(FCore.MoveLockName());
    const auto letGo = qScopeGuard([this] { FCore.MoveLock.Release(); });
    TMoveRecord running;
    const bool recorded = ReadMoveRecord(record, running);
    if (const QString other = FCore.OtherMoveText(locked, recorded, running); !other.isEmpty()) {
        FCore.ReportError(other);
        return;
    }
    // A record whose move broke off after this start looked: it is settled
    // first, and the user decides again on what it left.
    if (EntryExists(record)) {
        if (const QString settled = FCore.SettleBrokenMove(); !settled.isEmpty())
            FCore.ReportError(settled);
        FCore.ProfFound = FCore.ReadProfiles();
        return;
    }
    // Recorded first: a move that breaks off (a kill, a power cut) is found
    // and settled by the next start, unless this program still runs.
    const TMailProfile* profile = FCore.ProfileList.Find(FCore.MailProfile);
    TMoveRecord moving { profile ? profile->IniName : QString(), oldDir, newDir,
        profile ? profile->IniPath : QString(), ProcessIdentity::TOwner::Self(), FolderIdOf(oldDir, false) };
    moving.Locked = locked == 0;
    if (const int e = profile ? WriteMoveRecord(record, moving) : ENOENT; e != 0) {
        FCore.ReportError(TryFormat(Tr("Error moving mail data from \"%s\"\r\nto \"%s\""), { oldDir, newDir })
            + QStringLiteral("\r\n")
            + TryFormat(Tr("Could not write \"%s\":\r\n%s"), { record, SystemErrorMessage(e) }));
        return;
    }
    const TMoveOutcome out = MoveMailFolder(oldDir, newDir, [&] { return FCore.UpdateProfilesIni(newDir); });
    RemoveName(record);
    // The move is over: no message that waits for the user holds it.
    FCore.MoveLock.Release();
    if (!out.Moved()) {
        QString text = TryFormat(Tr("Error moving mail data from \"%s\"\r\nto \"%s\""), { oldDir, newDir })
            + QStringLiteral("\r\n");
        text += out.CommitError.isEmpty() ? SystemErrorMessage(out.Error) : out.CommitError;
        if (out.UndoError != 0)
            text += QStringLiteral("\r\n")
                + TryFormat(
                    Tr("The mail data are complete in \"%s\"; Thunderbird still looks for them in \"%s\"."),
                    { newDir, oldDir });
        FCore.ReportError(text);
        return;
    }
    FCore.MailDir = newDir;
    FCore.Changed = true;
    QString done = TryFormat(Tr("Mail data successfully moved to:\r\n\"%s\""),
        { FCore.ProfileList.GetPathName(FCore.MailProfile) });
    if (out.SourceLeft)
        done += QStringLiteral("\r\n")
            + TryFormat(Tr("The old folder \"%s\" could not be removed completely."), { oldDir });
    host.ShowInfo(done, 0);
}
