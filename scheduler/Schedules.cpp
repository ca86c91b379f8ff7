/*
 * Reads and writes the planner's settings file: the window position, the job folder and one
 * numbered section per schedule, holding its fixed settings and its changing state (next cycle,
 * last full backup, last day and a claim). The claim is the text a step leaves while it runs a
 * week's full backup; it names the step's process and the backup's, and the functions here build
 * it, parse it and decide from a lock file or those processes whether it is dead and can be
 * released. The rest derives a schedule's length, validity, run folder and the main backup
 * program's command line.
 */
#include "Schedules.h"

#include "FileNames.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "NumberUtils.h"
#include "OwnerLock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

const QString secUnicode = QStringLiteral("Unicode");
const QString secConfig = QStringLiteral("Config");

} // namespace

QString ScheduleSection(int Index)
{
    // The index is padded by ZeroPadInt to two places, so a schedule's position in the list and a
    // step's index name the same section.
    return QStringLiteral("Sched") + ZeroPadInt(Index, 2);
}

TSchedTask ReadSchedule(const TMemIniFile& Ini, int Index)
{
    const QString sec = ScheduleSection(Index);
    TSchedTask s;
    // A schedule without a name is called after its own section.
    s.SName = Ini.ReadString(sec, QStringLiteral("Name"), sec);
    s.Task = Ini.ReadString(sec, QStringLiteral("Task"), QString());
    s.Cycles = Ini.ReadInteger(sec, QStringLiteral("Cycles"), 2);
    s.Steps = Ini.ReadInteger(sec, QStringLiteral("Steps"), WeeklySteps);
    s.FirstDay = Ini.ReadInteger(sec, QStringLiteral("FirstDay"), 1);
    s.Diff = Ini.ReadBool(sec, QStringLiteral("Differential"), true);
    // NextCycle, LastFull, LastDay and FullClaim are the state that WriteScheduleState writes
    // back; a missing number reads as 0, a missing claim as empty.
    s.NextCyc = Ini.ReadInteger(sec, QStringLiteral("NextCycle"), 0);
    s.LastFull = Ini.ReadInteger(sec, QStringLiteral("LastFull"), 0);
    s.LastDay = Ini.ReadInteger(sec, QStringLiteral("LastDay"), 0);
    s.FullClaim = Ini.ReadString(sec, QStringLiteral("FullClaim"), QString());
    s.Silent = Ini.ReadBool(sec, QStringLiteral("Silent"), false);
    return s;
}

void ReadPlanerSettings(const TMemIniFile& Ini, const QString& DefJobDir, TPlanerSettings& S)
{
    // Reset first so that Top and Left stay unset when the file lacks them and no schedules of an
    // earlier read remain.
    S = TPlanerSettings();
    if (Ini.ValueExists(secConfig, QStringLiteral("Top")))
        S.Top = Ini.ReadInteger(secConfig, QStringLiteral("Top"), 0);
    if (Ini.ValueExists(secConfig, QStringLiteral("Left")))
        S.Left = Ini.ReadInteger(secConfig, QStringLiteral("Left"), 0);
    S.JobDir = Ini.ReadString(secConfig, QStringLiteral("JobDir"), DefJobDir);
    // The schedules end at the first section that is not there: a step
    // writes a schedule's state into the section of its index, so a list
    // with a gap would put it into the wrong one, and a count that promises
    // more than the file holds makes no schedules of nothing.
    const int count
        = SectionsHeld(Ini, Ini.ReadInteger(secConfig, QStringLiteral("Count"), 0), ScheduleSection);
    for (int i = 0; i < count; ++i)
        S.Schedules.append(ReadSchedule(Ini, i));
}

void WritePlanerSettings(
    TMemIniFile& Ini, const TPlanerSettings& S, const QString& ProgramName, const QString& Version)
{
    Ini.WriteString(secUnicode, QStringLiteral("Program"), ProgramName);
    Ini.WriteString(secUnicode, QStringLiteral("Version"), Version);
    Ini.WriteInteger(secConfig, QStringLiteral("Top"), S.Top.value_or(0));
    Ini.WriteInteger(secConfig, QStringLiteral("Left"), S.Left.value_or(0));
    Ini.WriteString(secConfig, QStringLiteral("JobDir"), S.JobDir);
    // At most MaxSchedules sections are written, and Count says how many, so a reader stops where
    // the writer stopped.
    const int count = static_cast<int>(std::min<qsizetype>(S.Schedules.size(), MaxSchedules));
    Ini.WriteInteger(secConfig, QStringLiteral("Count"), count);
    for (int i = 0; i < count; ++i) {
        const TSchedTask& t = S.Schedules[i];
        const QString sec = ScheduleSection(i);
        Ini.WriteString(sec, QStringLiteral("Name"), t.SName);
        Ini.WriteString(sec, QStringLiteral("Task"), t.Task);
        Ini.WriteInteger(sec, QStringLiteral("Cycles"), t.Cycles);
        Ini.WriteInteger(sec, QStringLiteral("Steps"), t.Steps);
        Ini.WriteInteger(sec, QStringLiteral("FirstDay"), t.FirstDay);
        Ini.WriteBool(sec, QStringLiteral("Differential"), t.Diff);
        // The state goes through the same function a step uses for its own write, so both produce
        // the same keys.
        WriteScheduleState(Ini, i, t);
        Ini.WriteBool(sec, QStringLiteral("Silent"), t.Silent);
    }
}

void WriteScheduleState(TMemIniFile& Ini, int Index, const TSchedTask& S)
{
    const QString sec = ScheduleSection(Index);
    Ini.WriteInteger(sec, QStringLiteral("NextCycle"), S.NextCyc);
    Ini.WriteInteger(sec, QStringLiteral("LastFull"), S.LastFull);
    Ini.WriteInteger(sec, QStringLiteral("LastDay"), S.LastDay);
    // An empty claim removes the key instead of writing an empty value, so a later read gives back
    // an empty claim.
    if (S.FullClaim.isEmpty())
        Ini.DeleteKey(sec, QStringLiteral("FullClaim"));
    else
        Ini.WriteString(sec, QStringLiteral("FullClaim"), S.FullClaim);
}

// Seven space-separated fields: the claimed step, the LastFull it replaced, this process's pid,
// start time and boot id, then the backup's pid and start time. The backup has no boot field of
// its own; ParseFullClaim gives it the owner's.
QString FullClaimText(int Step, int Previous, pid_t BackupPid)
{
    const ProcessIdentity::TOwner self = ProcessIdentity::TOwner::Self();
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(Step)
        .arg(Previous)
        .arg(self.Pid)
        .arg(self.Start)
        .arg(QString::fromStdString(self.Boot))
        .arg(BackupPid)
        .arg(ProcessIdentity::StartTime(BackupPid));
}

bool ParseFullClaim(const QString& Text, TFullClaim& Claim)
{
    // Older versions wrote the first five fields only.
    const QStringList parts = Text.split(u' ');
    // Five fields (no backup) or seven are accepted; any other count is no claim.
    if (parts.size() != 5 && parts.size() != 7)
        return false;
    // ok[4] and ok[5] start true so that a five-field claim passes the final check without backup
    // fields.
    bool ok[6] = { true, true, true, true, true, true };
    Claim.Step = parts[0].toInt(&ok[0]);
    Claim.Previous = parts[1].toInt(&ok[1]);
    Claim.Owner.Pid = parts[2].toLongLong(&ok[2]);
    Claim.Owner.Start = parts[3].toLongLong(&ok[3]);
    Claim.Owner.Boot = parts[4].toStdString();
    Claim.Backup = ProcessIdentity::TOwner();
    if (parts.size() == 7) {
        Claim.Backup.Pid = parts[5].toLongLong(&ok[4]);
        Claim.Backup.Start = parts[6].toLongLong(&ok[5]);
        Claim.Backup.Boot = Claim.Owner.Boot;
        // A backup that could not be started is named with 0 0.
        ok[4]
            = ok[4] && ok[5] && (Claim.Backup.Valid() || (Claim.Backup.Pid == 0 && Claim.Backup.Start == 0));
    }
    // Step is a LastFull value and so counts from 1; Previous may be 0, a schedule that had no
    // full backup yet.
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && Claim.Step > 0 && Claim.Previous >= 0
        && Claim.Owner.Valid();
}

QString FullClaimLockName(const QString& IniName, const TFullClaim& Claim)
{
    const QFileInfo ini(AbsoluteName(IniName));
    // A hidden file next to the settings file, e.g. "/x/planer.ini" with owner pid 1200 and start
    // 555 gives "/x/.planer.ini.claim-1200-555".
    return ini.path() + QStringLiteral("/.") + ini.fileName()
        + QStringLiteral(".claim-%1-%2").arg(Claim.Owner.Pid).arg(Claim.Owner.Start);
}

bool FullClaimOwnerRuns(const TFullClaim& Claim, const QString& IniName)
{
    if (!IniName.isEmpty()) {
        // Taken and let go at once: only a running owner keeps it.
        TOwnerLock probe;
        const int e = probe.TryLock(FullClaimLockName(IniName, Claim), false);
        if (e == EWOULDBLOCK)
            return true;
        if (e == 0)
            return false;
        // No lock file (an older version's claim), or a file system
        // without locks: the process numbers tell.
    }
    // Either the step or its backup still running keeps the claim.
    return Claim.Owner.Runs() || Claim.Backup.Runs();
}

bool ReleaseDeadFullClaim(TSchedTask& S, const QString& IniName)
{
    if (S.FullClaim.isEmpty())
        return false;
    TFullClaim c;
    if (!ParseFullClaim(S.FullClaim, c)) {
        // Neither whose claim it is nor whether its backup ended can be
        // told: the week it names gets its full backup again.
        if (S.LastFull > 0 && S.Steps > 0 && S.Cycles > 1 && ScheduleLength(S) <= INT_MAX) {
            const std::int64_t week = (S.LastFull - 1) / S.Steps;
            S.LastFull = static_cast<int>(((week + S.Cycles - 1) % S.Cycles) * S.Steps + 1);
        }
    } else if (FullClaimOwnerRuns(c, IniName))
        return false;
    else {
        // LastFull goes back only while it still holds the claimed step; a value another step
        // wrote since is kept.
        if (S.LastFull == c.Step)
            S.LastFull = c.Previous;
        if (!IniName.isEmpty())
            RemoveName(FullClaimLockName(IniName, c));
    }
    // Every path that reaches here drops the claim; true tells the caller that S changed and
    // should be written.
    S.FullClaim.clear();
    return true;
}

bool IsWeekly(const TSchedTask& S)
{
    return S.Steps == WeeklySteps;
}

std::int64_t ScheduleLength(const TSchedTask& S)
{
    return static_cast<std::int64_t>(S.Cycles) * S.Steps;
}

bool ScheduleIsValid(const TSchedTask& S)
{
    // Cycles and Steps must be at least 1 and their product must fit an int; a weekly schedule
    // also needs FirstDay 1 to 7, and NextCyc may range from 0 up to the length itself.
    if (S.Cycles < 1 || S.Steps < 1 || ScheduleLength(S) > INT_MAX)
        return false;
    if (IsWeekly(S) && (S.FirstDay < 1 || S.FirstDay > 7))
        return false;
    return S.NextCyc >= 0 && S.NextCyc <= ScheduleLength(S);
}

QString WeekdayAbbreviation(int Weekday)
{
    static const char* const names[] = { "Mo", "Tu", "We", "Th", "Fr", "Sa", "Su" };
    // A weekday outside 1 to 7 gives an empty abbreviation.
    return Weekday >= 1 && Weekday <= 7 ? QString::fromLatin1(names[Weekday - 1]) : QString();
}

QString RunModeName(TRunMode Mode)
{
    // The switch has no default: any value other than full or differential ends as incremental, as
    // do the two functions below.
    switch (Mode) {
    case rmFull:
        return QStringLiteral("full");
    case rmDifferential:
        return QStringLiteral("differential");
    case rmIncremental:
        break;
    }
    return QStringLiteral("incremental");
}

QString RunModeLetter(TRunMode Mode)
{
    switch (Mode) {
    case rmFull:
        return QStringLiteral("F");
    case rmDifferential:
        return QStringLiteral("D");
    case rmIncremental:
        break;
    }
    return QStringLiteral("I");
}

QString RunModeText(TRunMode Mode)
{
    switch (Mode) {
    case rmFull:
        return Tr("Full");
    case rmDifferential:
        return Tr("Differential");
    case rmIncremental:
        break;
    }
    return Tr("Incremental");
}

QString ScheduleRunFolder(const TSchedTask& S, int Step, int Weekday, TRunMode Mode)
{
    QString folder = QStringLiteral("Bu");
    if (IsWeekly(S))
        folder += WeekdayAbbreviation(Weekday) + QString::number((Step - 1) / S.Steps + 1);
    else
        folder += ZeroPadInt(Step, ScheduleLength(S) > 99 ? 3 : 2);
    return folder + RunModeLetter(Mode);
}

QStringList MainProgramCommandLine(
    const QString& Task, TRunMode Mode, const QString& RunFolder, const QStringList& Options)
{
    // The task comes first, then the step's own options, and the caller's Options last.
    return QStringList { Task, OptionValueArg(QStringLiteral("startapp"), QStringLiteral("lvplaner")),
        OptionValueArg(QStringLiteral("mode"), RunModeName(Mode)),
        OptionValueArg(QStringLiteral("backupdir"), RunFolder), OptionArg(QStringLiteral("force")) }
    + Options;
}
