/*
 * Decides what the schedule editor needs without its window. It checks the panel's inputs in a
 * fixed order and makes a schedule from them, marked Edited. It carries step states over from the
 * file for schedules that are not Edited, caps how many schedules there can be, and maps
 * scheduled-task names back to schedule names. It also builds a shortcut's base name, file and
 * arguments. CheckScheduleInputs is meant to pass before ScheduleOfInputs, since the latter checks
 * nothing.
 */
#include "ScheduleEdit.h"

#include "CommandLine.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "PathUtils.h"

#include <QFileInfo>

int CheckScheduleInputs(
    const TSchedules& Schedules, const TScheduleInputs& Inputs, int OwnIndex, QString& Message)
{
    Message.clear();
    // The name is trimmed before every check, exactly as ScheduleOfInputs will store it.
    const QString name = Inputs.Name.trimmed();
    if (name.isEmpty()) {
        Message = Tr("Please specify a name for this schedule!");
        return icName;
    }
    // Blanks around a name are not kept (see ScheduleOfInputs), so "Weekly "
    // is "Weekly".
    Message = OptionLikeNameMessage(name);
    if (!Message.isEmpty())
        return icName;
    for (int i = 0; i < Schedules.size(); ++i)
        if (i != OwnIndex && Schedules[i].SName.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            Message = Tr("Please select a unique name for this schedule!");
            return icName;
        }
    if (Inputs.Task.isEmpty() || !IsFileName(Inputs.Task)) {
        Message = Tr("Please select a valid backup task!");
        return icTask;
    }
    // The product is taken in qint64. For example, 2 cycles × 999 steps = 1998, which is above
    // MaxTotal, so the result is icTotal.
    const qint64 total = qint64(Inputs.Steps) * Inputs.Cycles;
    const bool weekly = Inputs.Steps == WeeklySteps;
    const int limit = weekly ? MaxWeeklyTotal : MaxTotal;
    if (total > limit) {
        Message = TryFormat(Tr("The total number of steps exceeds the maximum of %u!"), { limit });
        return weekly ? icWeeklyTotal : icTotal;
    }
    return icValid;
}

QString OptionLikeNameMessage(const QString& Name)
{
    return Name.startsWith(u'-') ? Tr("The name of a schedule must not begin with \"-\"!") : QString();
}

TSchedTask ScheduleOfInputs(const TScheduleInputs& Inputs)
{
    TSchedTask s;
    // A blank at either end would make a second name that looks the same.
    s.SName = Inputs.Name.trimmed();
    // The step hands the task file to the main backup program as it stands.
    s.Task = AbsoluteName(Inputs.Task);
    s.Cycles = Inputs.Cycles;
    s.Steps = Inputs.Steps;
    // Only a weekly schedule keeps its first day; every other schedule stores 0.
    s.FirstDay = Inputs.Steps == WeeklySteps ? Inputs.FirstDay : 0;
    s.Diff = Inputs.Diff;
    s.Silent = Inputs.Silent;
    // A zero state means the schedule's next step is its first one.
    s.NextCyc = s.LastFull = s.LastDay = 0;
    s.Edited = true;
    return s;
}

void TakeStepStates(TSchedules& Schedules, const TSchedules& OnDisk)
{
    for (TSchedTask& s : Schedules) {
        if (s.Edited)
            continue;
        for (const TSchedTask& d : OnDisk)
            if (d.SName.compare(s.SName, Qt::CaseInsensitive) == 0 && d.Task == s.Task && d.Cycles == s.Cycles
                && d.Steps == s.Steps && d.FirstDay == s.FirstDay) {
                s.NextCyc = d.NextCyc;
                s.LastFull = d.LastFull;
                s.LastDay = d.LastDay;
                s.FullClaim = d.FullClaim;
                break;
            }
    }
}

bool CanAddSchedule(const TSchedules& Schedules, QString& Message)
{
    Message.clear();
    if (Schedules.size() < MaxSchedules)
        return true;
    Message = TryFormat(Tr("No more than %u backup schedules can be kept!"), { MaxSchedules });
    return false;
}

QStringList ActiveScheduleNames(const QStringList& TaskNames)
{
    static const QString marker = QStringLiteral("Schedule-");
    QStringList names;
    for (const QString& t : TaskNames) {
        const qsizetype p = t.indexOf(marker);
        // "x Schedule-Weekly" gives "Weekly"; a task name without the marker is kept whole.
        names << (p < 0 ? t : t.mid(p + marker.size()));
    }
    return names;
}

void MarkActiveSchedules(TSchedules& Schedules, const QStringList& ActiveNames)
{
    for (TSchedTask& s : Schedules)
        s.Active = ActiveNames.contains(s.SName, Qt::CaseInsensitive);
}

QString ScheduleShortcutBase(const QString& SchedName)
{
    // With no '/' present, lastIndexOf gives -1 and mid(0) keeps the whole name before the
    // extension is removed.
    return DelExt(SchedName.mid(SchedName.lastIndexOf(u'/') + 1));
}

QString ScheduleShortcutName(const QString& SchedName)
{
    return QStringLiteral("LvSched-") + ScheduleShortcutBase(SchedName);
}

QString DesktopShortcutFile(const QString& DesktopDir, const QString& ShortcutName)
{
    return SetDirName(DesktopDir) + ShortcutName + QStringLiteral(".desktop");
}

QStringList ScheduleShortcutArgs(const QString& SchedName, const QString& Options)
{
    // -interactive comes last, so a shortcut run on a day already done asks whether to run again.
    return NamesAndOptions(
        { SchedName }, SplitCommandLine(Options) + QStringList { QStringLiteral("-interactive") });
}
