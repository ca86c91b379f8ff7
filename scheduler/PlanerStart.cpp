#include "PlanerStart.h"

#include "BuConsts.h"
#include "CommandLine.h"
#include "EventLog.h"
#include "ExitStatus.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "ScheduleEventLog.h"
#include "StringUtils.h"
#include "WinApiUtils.h"
#include "WinShell.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

TPlanerStart::TPlanerStart(IScheduleHost& Host)
    : FHost(Host)
{
}

void TPlanerStart::Init(const QString& ProgramName, const QStringList& Params)
{
    QString progFiles;
    GetDefaultFolders(AppPath, UserPath, progFiles);
    InitDateTimeFormats();
    ProgVersName = InitProgramIdentity(
        ProgramName, QStringLiteral(" - Vers. 3.10"), CopyrightText(), 4, 3, ProgVersDate);
    JobDir = UserPath + QStringLiteral("LorvanSafe/");
    UseAltIni = UseDarkMode = IntAct = false;
    IsBatch = IsBatchLogon(GetCurrentUserName());
    EventLogAvailable = IsEventSourceRegistered(QString::fromLatin1(ScheduleEventSource));
    LvPath = GetBackupProgramPath();

    // The scheduler keeps its settings in the suite's folder, also when it
    // runs from a removable drive.
    InitSettingsDir(false);
    IniName = MakeFileName(SettingsDir, ProgramName, QStringLiteral("ini"));
    if (!ImportAppDataFile(IniName))
        ImportOldVersionFile(GetAppDataFolder(), IniName);

    SchedName.clear();
    OtherOptions.clear();
    Wait = 5;
    ActiveTasks.clear();
    ReadCommandLine(Params);
    LoadSettings();

    DefOptions = QStringList { OptionArg(QStringLiteral("hide")),
        OptionValueArg(QStringLiteral("logmode"), QStringLiteral("1")) };
    if (UseAltIni)
        DefOptions << OptionValueArg(QStringLiteral("ini"), IniName);
    TaskSchedStatus = InitWinTaskScheduler(TaskScheduler);
}

void TPlanerStart::ReadCommandLine(const QStringList& Params)
{
    for (const auto& [p, option] : ReadProgramArgs(Params)) {
        if (!option) {
            SchedName = p;
            continue;
        }
        const QString word = p.mid(p.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value = word;
        if (ReadOptionValue(value, QStringLiteral("ini"))) {
            IniName = MakeFileName(AppPath, ReplacePathPlaceholders(value), QStringLiteral("ini"));
            UseAltIni = true;
        } else if (value = word; ReadOptionValue(value, QStringLiteral("delay"))) {
            bool ok = false;
            const int n = value.trimmed().toInt(&ok);
            Wait = ok ? n : 5;
        } else if (MatchOption(word, QStringLiteral("interactive")))
            IntAct = true;
        else if (MatchOption(word, QStringLiteral("dark")))
            UseDarkMode = true;
        else
            OtherOptions << p;
    }
}

void TPlanerStart::LoadSettings()
{
    TPlanerSettings s;
    {
        const auto ini = TUnicodeIniFile::CreateForRead(IniName);
        ReadPlanerSettings(*ini, JobDir, s);
        SettingsError = ini->LoadError();
    }
    Top = s.Top;
    Left = s.Left;
    JobDir = s.JobDir;
    Schedules = s.Schedules;
}

std::optional<int> TPlanerStart::RunUnattended(const QString& ProgramName, const QStringList& Params,
    bool Batch, const std::function<void(bool Dark)>& Style)
{
    // The editor's start, the most common one, reads nothing twice.
    SchedName.clear();
    ReadCommandLine(Params);
    // Without a schedule name the editor starts, which needs a display:
    // without one it says so (the main block). Only a run of the task
    // runner, which has nobody at its display, reports the missing name.
    if (SchedName.isEmpty() && !(Batch && HaveDisplay()))
        return std::nullopt;
    Init(ProgramName, Params);
    if (!IsBatch && !NamesSchedule())
        return std::nullopt;
    if (Style)
        Style(UseDarkMode);
    if (!CheckSchedule())
        return std::nullopt;
    return Status;
}

bool TPlanerStart::CheckSchedule()
{
    Status = ExitStatus::Ok;
    if (LvPath.isEmpty()) {
        Status = ExitStatus::RunFailed;
        if (IsBatch)
            WriteScheduleEvent(evProgramMissing, {});
        else
            FHost.ShowError(BackupProgramMissingText());
    }
    // A settings file that was refused (a FIFO, a device, too large) is
    // reported with its name; a step cannot run from the defaults.
    if (!SettingsError.isEmpty()) {
        if (IsBatch)
            WriteScheduleEvent(evSettingsRefused, { SettingsError, SchedName, IniName });
        else
            FHost.ShowError(SettingsError);
        if (!SchedName.isEmpty()) {
            Status = ExitStatus::BadInput;
            return IsBatch;
        }
    }
    const bool haveIni = NameExists(IniName);
    // Without a schedule name a missing file is the editor's first start.
    if (!IsBatch && !haveIni && !SchedName.isEmpty())
        FHost.ShowError(QStringLiteral("Lorvan Safekeep\r\n")
            + TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { IniName }));
    if (!haveIni || SchedName.isEmpty()) {
        Status = ExitStatus::BadInput;
        if (IsBatch)
            WriteScheduleEvent(evScheduleMissing, { SchedName, IniName });
        return IsBatch;
    }
    for (int i = 0; i < Schedules.size(); ++i)
        if (Schedules[i].SName.compare(SchedName, Qt::CaseInsensitive) == 0) {
            // Without the main program the step has one outcome, said
            // above: nothing can be started, whatever the schedule's state
            // would have decided.
            if (!LvPath.isEmpty())
                RunScheduleStep(i, OtherOptions.isEmpty() ? DefOptions : OtherOptions);
            return true;
        }
    Status = ExitStatus::BadInput;
    if (IsBatch)
        WriteScheduleEvent(evScheduleMissing, { SchedName, IniName });
    else
        FHost.ShowError(TryFormat(Tr("Schedule \"%s\" not found!"), { SchedName }));
    return IsBatch;
}

bool TPlanerStart::NamesSchedule() const
{
    if (SchedName.isEmpty() || !NameExists(IniName))
        return false;
    return std::any_of(Schedules.begin(), Schedules.end(),
        [this](const TSchedTask& S) { return S.SName.compare(SchedName, Qt::CaseInsensitive) == 0; });
}

void TPlanerStart::RunScheduleStep(int AIndex, const QStringList& AOptions)
{
    TScheduleStep step(FHost, Schedules);
    step.LvPath = LvPath;
    step.IniName = IniName;
    step.Wait = Wait;
    step.LockWaitMs = LockWaitMs;
    step.IntAct = IntAct;
    step.IsBatch = IsBatch;
    step.RunScheduleStep(AIndex, AOptions);
    Status = std::max(Status, step.Status);
}

QString TPlanerStart::Caption() const
{
    return Tr("Configure backup schedules") + BitnessText() + QStringLiteral(" (")
        + ProgramVersionText(3, QStringLiteral("0.0.0.0")) + u')';
}
