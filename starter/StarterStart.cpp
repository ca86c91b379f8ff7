#include "StarterStart.h"

#include "BuConsts.h"
#include "CommandLine.h"
#include "EndActions.h"
#include "EventLog.h"
#include "ExitStatus.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "ShowMemo.h"
#include "StarterLog.h"
#include "StopSignals.h"
#include "StringUtils.h"
#include "WinApiUtils.h"
#include "WinShell.h"
#include "mMailer10.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <unistd.h>

namespace {

QString latin(const char* S)
{
    return QString::fromLatin1(S);
}

// What a stopped run keeps of the end's bound after its mail: time to
// write the mail's fate and end.
constexpr int EndMarginMs = 2000;

QString nowText(const QDateTime& Now)
{
    return Now.toString(QtDateTimeFormat(DateFormat + u' ' + LongTimeFormat));
}

} // namespace

TStarterStart::TStarterStart(IStarterHost& Host)
    : Run(Host)
    , FHost(Host)
    , FPrinterSettings(std::make_unique<TPrinterSettings>())
{
}

TStarterStart::~TStarterStart() = default;

QString TStarterStart::Caption()
{
    return Tr("Start Lorvan Safekeep under different user account");
}

void TStarterStart::Init(const QString& ProgramName, const QStringList& Params)
{
    GetDefaultFolders(AppPath, UserPath, ProgPath);
    InitDateTimeFormats();
    ProgVersName = InitProgramIdentity(
        ProgramName, QStringLiteral(" - Vers. 4.4"), CopyrightText(), 0, 3, ProgVersDate);
    JobDir = SetDirName(UserPath) + QStringLiteral("LorvanSafe/");
    LvPath = GetBackupProgramPath();
    Run.IsBatch = IsBatchRun();

    ReadCommandLine(Params);
    ChooseSettingsFile(ProgramName);
    *FPrinterSettings = LoadPrinterSettings(SettingsFile, QStringLiteral("Printer"));
    LoadSettings();

    // No client key is shipped; a root file beside the program is trusted in
    // addition to the system's store.
    const QString root = QStringLiteral("lorvsaferoot.pem");
    FMailer = std::make_unique<TmMailer>(
        nullptr, PrgPath, NameExists(PrgPath + root) ? root : QString(), QString(), QString(), QString());
    FMailer->SetContentType(ctUtf8);

    LogName = MakeFileName(QFileInfo(AbsoluteName(IniName)).path(), ProgramName, QStringLiteral("log"));
    Run.LogList.clear();
    Run.LvPath = LvPath;
    Run.AIniPath = AIniPath;
    Run.Caption = Caption();

    TaskIndex = LastTask.isEmpty() ? -1 : FindGroup(Settings.Groups, LastTask);
    if (TaskIndex < 0)
        TaskIndex = Settings.Groups.isEmpty() ? -1 : 0;
    TaskSchedStatus = InitWinTaskScheduler(TaskScheduler);
}

void TStarterStart::ReadCommandLine(const QStringList& Params)
{
    LogOffMode = dmNone;
    SuspendMode = smNone;
    WriteLog = ActPrompt = Force = TermProgs = UseDarkMode = FLockScreen = false;
    LastTask.clear();
    ConfigList.clear();
    AIniPath.clear();
    for (const auto& [p, option] : ReadProgramArgs(Params)) {
        if (!option) {
            if (LastTask.isEmpty())
                LastTask = p;
            ConfigList += (ConfigList.isEmpty() ? QString() : QStringLiteral(",")) + p;
            continue;
        }
        const QString word = p.mid(p.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value = word;
        if (MatchOption(word, QStringLiteral("force")))
            Force = true;
        else if (MatchOption(word, QStringLiteral("term")))
            TermProgs = true;
        else if (value = word; ReadOptionValue(value, QStringLiteral("logmode")))
            WriteLog = ReadNextInt64(value, ' ', 1) != 0;
        else if (MatchOption(word, QStringLiteral("prompt")))
            ActPrompt = true;
        else if (MatchOption(word, QStringLiteral("lockscreen")))
            FLockScreen = true;
        else if (MatchOption(word, QStringLiteral("dark")))
            UseDarkMode = true;
        else if (value = word; ReadOptionValue(value, QStringLiteral("end")))
            ReadEndMode(value, LogOffMode, FLockScreen);
        else if (value = word; ReadOptionValue(value, QStringLiteral("suspend")))
            ReadSuspendMode(value, SuspendMode);
        else if (value = word; ReadOptionValue(value, QStringLiteral("ini")))
            AIniPath = value;
    }
}

void TStarterStart::ChooseSettingsFile(const QString& ProgramName)
{
    InitSettingsDir(false);
    if (AIniPath.isEmpty()) {
        IniName = MakeFileName(SettingsDir, ProgramName, QStringLiteral("ini"));
        if (!ImportAppDataFile(IniName))
            ImportOldVersionFile(GetAppDataFolder(), IniName);
    } else {
        QString v = ReplacePathPlaceholders(AIniPath);
        if (ContainsFullPath(v)) {
            const bool folder = v.endsWith(u'/') || GetExt(v).isEmpty();
            v = QDir::cleanPath(v);
            IniName = folder ? MakeFileName(SetDirName(v), ProgramName, QStringLiteral("ini")) : v;
            AIniPath = SetDirName(QFileInfo(IniName).path());
        } else {
            IniName = MakeFileName(AppPath, v, QStringLiteral("ini"));
            AIniPath.clear();
        }
    }
    if (!AIniPath.isEmpty()) {
        SettingsDir = AIniPath;
        SettingsFile = SettingsDir + latin(BackupProgramName) + QStringLiteral(".ini");
    }
}

void TStarterStart::LoadSettings()
{
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    ReadStarterSettings(*ini, LastTask, Settings);
    SettingsError = ini->LoadError();
    LastTask = Settings.LastTask;
    LastDir = Settings.LastDir;
}

bool TStarterStart::SaveSettings()
{
    Settings.LastTask = LastTask;
    Settings.LastDir = LastDir;
    try {
        const auto ini = TUnicodeIniFile::CreateForWrite(IniName, false);
        WriteStarterSettings(*ini, Settings);
        ini->UpdateFile();
    } catch (const EWriteError& e) {
        FHost.ShowError(ExceptionMessage(e));
        return false;
    }
    return true;
}

bool TStarterStart::RunGroup(int AIndex, bool Interactive)
{
    if (AIndex < 0 || AIndex >= Settings.Groups.size())
        return true;
    const TTaskProperties group = Settings.Groups[AIndex];
    // Each start is a run of its own.
    Run.NewRun();
    return Run.RunGroup(group, Interactive);
}

QString TStarterStart::ShortcutOptionText() const
{
    return (AIniPath.isEmpty() ? QString() : OptionValueText(QStringLiteral("ini"), AIniPath))
        + OptionIntText(QStringLiteral("logmode"), 1);
}

QString TStarterStart::GetTaskLogName(const QString& TaskFile, const QString& LogDir)
{
    const QString dir = !LogDir.isEmpty() && IsDirName(LogDir) ? SetDirName(LogDir) : QString();
    return GetTaskLogFileName(TaskFile, latin(BackupProgramName) + QStringLiteral(".log"), dir);
}

QString TStarterStart::DesktopShortcutName(const QString& Name)
{
    return DesktopShortcutFile(Name);
}

int TStarterStart::CreateDesktopShortcut(const QString& Link, const QString& Name, const QString& Args)
{
    // A desktop without its folder yet gets it, as the desktop would make
    // it; when that fails, the write says why.
    MakeDirPath(QFileInfo(Link).path());
    return CreateShortcut(Link, PrgPath + PrgName, Args, PrgPath, Name, false);
}

std::optional<int> TStarterStart::RunUnattended(const QString& ProgramName, const QStringList& Params,
    bool Batch, const std::function<void(bool Dark)>& Style)
{
    ReadCommandLine(Params);
    if (!Force && !Batch)
        return std::nullopt;
    Init(ProgramName, Params);
    if (Style)
        Style(UseDarkMode);
    if (!CheckForce())
        return std::nullopt;
    return Status;
}

bool TStarterStart::CheckForce()
{
    Status = ExitStatus::Ok;
    // A settings file that was refused (a FIFO, a device, too large) is
    // reported with its name; an unattended run has no groups to run.
    if (!SettingsError.isEmpty()) {
        FHost.ShowError(SettingsError);
        if (Force) {
            Status = ExitStatus::BadInput;
            return true;
        }
    }
    const bool programMissing = LvPath.isEmpty();
    if (programMissing) {
        FHost.ShowError(BackupProgramMissingText());
        // A batch run's messages go to the standard error already.
        FMissingShown = Run.IsBatch;
        Status = ExitStatus::RunFailed;
    }
    if (!Force)
        return false;

    QString note;
    if (ActPrompt && Run.IsBatch) {
        // Nobody could choose: the end action of the command line stands.
        note = latin(LogProgress)
            + Tr("The end-action prompt was not shown: no one can answer it in a batch run");
    } else if (ActPrompt) {
        QString groups = ConfigList;
        groups.replace(u',', QStringLiteral(", "));
        const int r = FHost.SelectEndAction(QStringLiteral("Lorvan Safekeep"),
            Tr("Start configurated backups as different user:") + QStringLiteral("\r\n") + groups,
            { Tr("Only backup"), Tr("Backup + Standby"), Tr("Backup + Hibernate"), Tr("Backup + Logoff"),
                Tr("Backup + Restart"), Tr("Backup + Shutdown") },
            Tr("Terminate all running programs before starting backups"));
        if (r < 0) {
            Status = ExitStatus::RunFailed;
            return true;
        }
        TermProgs = (r & 256) != 0;
        switch (r & 0xFF) {
        case 1:
            SuspendMode = smStandby;
            break;
        case 2:
            SuspendMode = smHibernate;
            break;
        case 3:
            LogOffMode = dmLogOff;
            break;
        case 4:
            LogOffMode = dmRestart;
            break;
        case 5:
            LogOffMode = dmShutdown;
            break;
        default:
            break;
        }
    }

    // From here on a stop signal (Ctrl+C, a kill, the task runner's stop or
    // time limit, a closed terminal) no longer ends the program where it
    // stands: the backups it waits for are stopped, also those under
    // another account, which no stop of our process group reaches, and the
    // run is logged and mailed as stopped. The program then ends with
    // 128 + the signal's number.
    StopSignals::Install();

    QStringList& log = Run.LogList;
    log.clear();
    FGroupLines.clear();
    Run.NewRun();
    log << ProgramVersionLine(4);
    log << latin(LogProgress) + Tr("Start: ") + nowText(FHost.Now());
    if (!note.isEmpty())
        log << note;
    Run.ErrCount = 0;
    // The lines reach the file as the run goes: a run that breaks off (a
    // kill, a power cut) leaves a log that ends where it was.
    QString logError;
    if (WriteLog) {
        logError = OpenStarterLog(FRunLog, LogName, LogRetryDelay);
        Run.LogFile = logError.isEmpty() ? &FRunLog : nullptr;
        Run.LogWritten = 0;
        // Another run may write the file at the same time: each line says
        // whose it is.
        Run.LogMark = TakeRunLogMark(FRunMark, LogName);
        Run.WriteLogLines(true);
    }
    // Without the main backup program no group can run (and no program need
    // end for one); the run is logged and reported like any other that
    // failed.
    if (programMissing) {
        log << latin(LogError) + BackupProgramMissingText().simplified();
        ++Run.ErrCount;
    } else {
        if (TermProgs)
            Run.TerminatePrograms();
        if (FLockScreen)
            LockScreen();
    }

    QString list = ConfigList;
    if (!programMissing && FHost.StopSignal() == 0) do {
        const QString name = ReadNextItem(list, u',');
        const int i = FindGroup(Settings.Groups, name);
        if (i < 0) {
            log << latin(LogError) + Tr("Unknown group: ") + LogSafeText(name);
            ++Run.ErrCount;
            Status = ExitStatus::BadInput;
            continue;
        }
        const TTaskProperties& g = Settings.Groups[i];
        const qsizetype from = log.size();
        log << latin(LogGroup) + Tr("Backup group:") + u' ' + LogSafeText(g.Desc) + QStringLiteral(" - ")
                + Tr("User name: ") + LogSafeText(g.User);
        const bool ran = Run.RunGroup(g, false);
        if (!ran)
            log << latin(LogError) + Tr("Canceled by user");
        FGroupLines << std::pair<qsizetype, qsizetype>(from, log.size());
        Run.WriteLogLines(true);
        if (!ran) {
            Status = std::max(Status, int(ExitStatus::RunFailed));
            break;
        }
    } while (!list.isEmpty() && FHost.StopSignal() == 0);

    const int stopped = FHost.StopSignal();
    if (stopped != 0) {
        log << latin(LogError)
                + TryFormat(Tr("The run was stopped by signal %d: the backups it waited for were stopped, "
                               "no further group was started and no end action follows"),
                    { stopped });
        ++Run.ErrCount;
        // A stop is no moment to shut the machine down or to lock it.
        LogOffMode = dmNone;
        SuspendMode = smNone;
    }

    log << latin(LogProgress) + Tr("End") + QStringLiteral(": ") + nowText(FHost.Now());
    QString announce;
    if (LogOffMode == dmShutdown)
        announce = Tr("The system will be shut down!");
    else if (LogOffMode == dmRestart)
        announce = Tr("The system will be restarted!");
    else if (LogOffMode == dmLogOff)
        announce = Tr("The user will be logged off!");
    else if (SuspendMode == smStandby)
        announce = Tr("The system will enter the standby state!");
    else if (SuspendMode == smHibernate)
        announce = Tr("The system will enter the hibernate state!");
    if (!announce.isEmpty())
        log << latin(LogProgress) + announce;

    if (Run.ErrCount > 0)
        Status = std::max(Status, int(ExitStatus::RunFailed));

    if (WriteLog) {
        Run.WriteLogLines(true);
        FRunLog.Add("\r\n");
        FRunLog.Flush(true);
        FRunLog.Close();
        Run.LogFile = nullptr;
        const QString error = logError.isEmpty() ? StarterLogError(FRunLog, LogName) : logError;
        if (!error.isEmpty()) {
            WriteLog = false;
            Status = std::max(Status, int(ExitStatus::RunFailed));
            // Reported, but the mail and the end action still follow.
            FHost.ShowError(error);
        }
    }
    if (Settings.MailData.Enabled && Run.ErrCount > 0) {
        QString protocolError;
        const bool sent = SendErrorMail(&protocolError);
        // The log was written before the mail, so that a mail that hangs
        // cannot cost it; what failed is added to it afterwards.
        QStringList lines;
        if (!protocolError.isEmpty()) {
            lines << latin(LogError) + protocolError;
            FHost.ShowError(protocolError);
        }
        // A stop that came while the mail went out ended the mail: the log
        // says so, and what became of the mail.
        if (const int sig = FHost.StopSignal(); sig != 0 && stopped == 0) {
            lines << latin(LogError)
                    + TryFormat(
                        Tr("The run was stopped by signal %d while the error report was mailed"), { sig });
            LogOffMode = dmNone;
            SuspendMode = smNone;
        }
        if (!sent)
            lines << latin(LogError) + Tr("The error report could not be mailed: ") + MailFailure();
        if (!lines.isEmpty()) {
            log << lines;
            Status = std::max(Status, int(ExitStatus::RunFailed));
            if (WriteLog) {
                const QString error = WriteStarterLog(LogName, lines, LogRetryDelay, Run.LogMark);
                if (!error.isEmpty())
                    FHost.ShowError(error);
            }
        }
    }
    if (!ExecuteEndAction().isEmpty())
        Status = std::max(Status, int(ExitStatus::RunFailed));
    // The reason of a failed run belongs where the user looks first, not
    // only in a log that -logmode may not write or a mail.
    for (const QString& line : RunOutcome())
        SayOnStderr(PrgName + QStringLiteral(": ") + line);
    return true;
}

QStringList TStarterStart::RunOutcome() const
{
    const QString error = latin(LogError);
    const QString group = latin(LogGroup);
    const QString detail = latin(LogTask);
    const QStringList& log = Run.LogList;
    QStringList lines;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (!log[i].startsWith(error))
            continue;
        if (FMissingShown && log[i] == error + BackupProgramMissingText().simplified())
            continue;
        // The group whose lines hold the error, if any.
        QString context;
        for (const auto& [from, to] : FGroupLines)
            if (i > from && i < to)
                context = log[from].mid(group.size()).simplified();
        QString line = log[i].mid(error.size()).simplified();
        // An error's continuation lines say which task it was.
        QStringList about;
        if (!context.isEmpty())
            about << context;
        while (i + 1 < log.size() && log[i + 1].startsWith(detail))
            about << log[++i].simplified();
        if (!about.isEmpty())
            line += QStringLiteral(" (") + about.join(QStringLiteral("; ")) + u')';
        lines << line;
    }
    if (lines.isEmpty() && Status == ExitStatus::Ok) {
        QString groups = ConfigList;
        groups.replace(u',', QStringLiteral(", "));
        lines << TryFormat(Tr("Backup groups run without errors: %s"), { groups });
    }
    return lines;
}

QString TStarterStart::MailFailure() const
{
    // Each failure with its step and the server's reply; a refused
    // recipient by its address and the reply.
    const QString reasons = FMailer->FailureReason().simplified();
    return reasons.isEmpty() ? Tr("unknown error") : reasons;
}

bool TStarterStart::SendErrorMail(QString* LogError)
{
    // After a stop the program ends within StopSignals::EndMs whatever it
    // does: the mail ends before, so that its fate reaches the log.
    const int deadline = FMailer->Deadline();
    if (const int left = StopSignals::EndLeftMs(); left >= 0)
        FMailer->SetDeadline(std::clamp(left - EndMarginMs, 1000, deadline));
    const auto restore = qScopeGuard([&] { FMailer->SetDeadline(deadline); });
    // The report of a stopped run still goes out; a signal that comes while
    // it goes, the first or a later one, ends it.
    return ::SendErrorMail(*FMailer, Settings.MailData, ProgVersName, Run.LogList, Run.ErrCount,
        GetLogDir() + QStringLiteral("LvSmtp.log"), LogError, Run.StopFromNow());
}

QString TStarterStart::ExecuteEndAction()
{
    QString error;
    if (LogOffMode != dmNone)
        error = ExecuteShutdown(LogOffMode);
    else if (SuspendMode != smNone)
        error = ExecuteSuspend(SuspendMode);
    if (!error.isEmpty())
        FHost.ShowError(error);
    return error;
}
