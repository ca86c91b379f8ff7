/*
 * Moves a scheduled task's settings and one of its triggers between the platform task objects and
 * the wizard's schedule pages (TSchedulePages, TAdvancedSettings). It also prepares a new task's
 * name, command line and program-start action. ResetSchedulePages gives the pages their defaults.
 * LoadSchedulePages fills them from a trigger and reports whether its kind can be edited.
 * WriteSchedulePages writes them back, replacing the trigger when the chosen kind differs from
 * OldType. Helper conversions bridge the two sides: weekday masks start on different days, delays
 * are seconds on the task but a unit and amount on the page, and times are cut or rounded to whole
 * minutes.
 */
#include "TaskSchedPages.h"

#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "WinApiUtils.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// TDateTime counts days as a double, so a day's fraction times these gives minutes or seconds.
constexpr double MinutesPerDay = 1440;
constexpr double SecondsPerDay = 86400;

bool isEventKind(TWinTaskTriggerType Type)
{
    // The two kinds that fire on an occurrence rather than a calendar; they may have no start
    // boundary.
    return Type == ttEvent || Type == ttLogon;
}

// Mask, or Default when it is empty.
template <class T> T orDefault(T Mask, T Default)
{
    return Mask != 0 ? Mask : Default;
}

void loadDelay(std::uint32_t Seconds, bool& Use, TUnitAmount& Amount)
{
    // Seconds of 0 still yield a displayable amount (1 hour after clamping), but the delay is
    // marked unused.
    Amount = DelayAmount(Seconds);
    Use = Seconds != 0;
}

} // namespace

QString DefaultWakeQuery()
{
    // An XML event query on the System log, used as the wake-up trigger's subscription.
    return QStringLiteral(
        "<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*[System[Provider[@"
        "Name='Microsoft-Windows-Kernel-Power'] and (EventID=107 or "
        "EventID=507)]]</Select></Query></QueryList>");
}

std::int32_t WeekdaysFromTaskMask(std::int32_t Mask)
{
    // Task bit 0 (Sunday) moves to list bit 6, and the rest shift down one. Task mask 0x03 (Sunday
    // and Monday) gives 0x41.
    return ((Mask & 0x7F) >> 1) | ((Mask & 1) << 6);
}

// Reverse of WeekdaysFromTaskMask: list 0x41 gives (0x82 & 0x7E) | 1 = 0x03.
std::int32_t WeekdaysToTaskMask(std::int32_t Mask)
{
    // Sunday, the list's last bit, is the task's first; it must not be
    // shifted past the seven days, where the trigger refuses the mask.
    return ((Mask << 1) & 0x7E) | ((Mask >> 6) & 1);
}

TUnitAmount DelayAmount(std::uint32_t Seconds)
{
    TUnitAmount a;
    // Whole hours, or at least 12 hours, show as hours. Under 30 minutes and not whole minutes
    // shows as seconds. Everything else shows as minutes, truncated. So 30 gives 30 s, 120 gives 2
    // min, 5400 gives 90 min, and 1830 gives 30 min.
    if (Seconds % 3600 == 0 || Seconds >= 43200) {
        a = DelayUnitDefault(duHours);
        a.Position = static_cast<int>(Seconds / 3600);
    } else if (Seconds % 60 != 0 && Seconds < 1800) {
        a = DelayUnitDefault(duSeconds);
        a.Position = static_cast<int>(Seconds);
    } else {
        a = DelayUnitDefault(duMinutes);
        a.Position = static_cast<int>(Seconds / 60);
    }
    // The unit's maximum caps the amount: 100000 s is 27 h and shows as 24. A zero position
    // becomes 1.
    a.Position = std::clamp(a.Position, 1, a.Max);
    return a;
}

TUnitAmount DelayUnitDefault(int Unit)
{
    switch (Unit) {
    case duHours:
        return { duHours, 24, 1, 1 };
    case duMinutes:
        return { duMinutes, 719, 1, 10 };
    default:
        return { duSeconds, 599, 30, 10 };
    }
}

std::uint32_t DelaySeconds(bool Enabled, const TUnitAmount& Amount)
{
    // A disabled or non-positive amount gives no delay. Otherwise the unit scales it: 2 minutes
    // gives 120.
    if (!Enabled || Amount.Position <= 0)
        return 0;
    const auto v = static_cast<std::uint32_t>(Amount.Position);
    switch (Amount.Unit) {
    case duHours:
        return v * 3600;
    case duMinutes:
        return v * 60;
    default:
        return v;
    }
}

TDateTime CutToMinutes(TDateTime Value)
{
    // Drops the seconds: 08:00:59 is 480.98 minutes and becomes 08:00.
    const double days = std::floor(Value);
    // A hair's breadth keeps 08:00 from turning into 07:59 by rounding.
    return days + std::floor((Value - days) * MinutesPerDay + 1e-6) / MinutesPerDay;
}

TDateTime RoundToMinutes(TDateTime Value)
{
    const double days = std::floor(Value);
    // Rounds to the nearest minute, halves up: 08:00:30 becomes 08:01.
    return days + std::round((Value - days) * MinutesPerDay) / MinutesPerDay;
}

TWinTaskTriggerType ChoiceTriggerType(int Choice, bool DayOfMonth)
{
    switch (Choice) {
    case scWeekly:
        return ttWeekly;
    case scMonthly:
        return DayOfMonth ? ttMonthly : ttMonthlyDow;
    case scOneTime:
        return ttTime;
    case scLogon:
        return ttLogon;
    case scWakeUp:
        return ttEvent;
    // Any other choice falls back to a daily trigger.
    default:
        return ttDaily;
    }
}

void ResetSchedulePages(TSchedulePages& Pages, TAdvancedSettings& AdvSet, TDateTime Now)
{
    TSchedulePages p;
    // The pickers show whole minutes; so does the start they write.
    p.Start = CutToMinutes(Now);
    // Both delays start at 30 seconds, which DelayAmount shows as 30 in seconds.
    p.RandomDelay = DelayAmount(30);
    p.Delay = DelayAmount(30);
    // The month days and the event query survive a reset; every other page field takes its
    // default.
    p.MonthDays = Pages.MonthDays;
    p.Query = Pages.Query;
    p.User = GetDomainUserName();
    p.LogonUser = p.User;
    Pages = p;
    AdvSet = TAdvancedSettings();
    AdvSet.EndDate = Now;
}

TLoadedTrigger LoadSchedulePages(
    TWinTask& Task, int TrgIndex, TDateTime Now, TSchedulePages& Pages, TAdvancedSettings& AdvSet)
{
    TLoadedTrigger r;
    Pages.Description = Task.Description();
    // A token logon means the task runs as the logged-on user, so the logon user shown is the
    // current one.
    Pages.LoggedUser = Task.LogonType() == ltToken;
    Pages.User = Task.UserId();
    Pages.LogonUser = Pages.LoggedUser ? GetDomainUserName() : Pages.User;
    Pages.HighestRunLevel = Task.HighestRunLevel();

    TWinTaskSettings* s = Task.Settings();
    AdvSet.ReRun = s->RunIfMissed();
    AdvSet.PowerOnly = s->DisallowOnBatteries();
    AdvSet.StopBattery = s->StopOnBatteries();
    AdvSet.WakeUp = s->WakeToRun();
    AdvSet.NetworkOnly = s->RunOnlyIfNetwork();
    // The compatibility is raised on the task object itself when below tcVista, so a later save
    // writes it raised.
    if (s->Compatibility() < tcVista)
        s->SetCompatibility(CurrentCompatibility());

    // An out-of-range index means a new schedule; the trigger fields of Pages keep their previous
    // values.
    if (TrgIndex < 0 || TrgIndex >= Task.TriggerCount()) {
        r.Caption = Tr("New schedule");
        Pages.Choice = scDaily;
        return r;
    }
    r.Caption = OrdinalText(TrgIndex + 1).trimmed() + u' ' + Tr("Schedule");
    const TWinTaskTrigger* t = Task.Triggers(TrgIndex);
    r.TypeName = t->TriggerTypeAsString();
    r.OldType = t->TriggerType();
    Pages.Enabled = t->Enabled();
    const TDateTime start = t->StartTime();
    // A start before day 1 counts as none, which is how WriteSchedulePages stores an event trigger
    // without "Activate:".
    const bool hasStart = start >= 1.0;
    Pages.Start = hasStart ? start : CutToMinutes(Now);
    Pages.EventStart = true;

    const TDateTime end = t->EndTime();
    // An end already past counts as no end date. A kept end of 10.75 becomes 11 − 1/86400, the
    // last second of day 10.
    AdvSet.UseEndDate = end > Now;
    // The last second of the end's day, or a year after the task was made.
    AdvSet.EndDate
        = AdvSet.UseEndDate ? std::floor(end) + 1 - 1 / SecondsPerDay : Task.Date() + 366 - 1 / SecondsPerDay;
    AdvSet.RepeatTask = t->Interval() != 0;
    if (AdvSet.RepeatTask) {
        // Interval and duration are stored in seconds and shown in whole minutes, so 90 s shows as
        // 1.
        AdvSet.MinutesInterval = static_cast<int>(t->Interval() / 60);
        AdvSet.MinutesDuration = static_cast<int>(t->Duration() / 60);
    }
    AdvSet.StopEndDuration = t->StopAtDurationEnd();
    AdvSet.UseLimit = t->ExecutionTimeLimit() != 0;
    if (AdvSet.UseLimit)
        AdvSet.MinutesLimit = static_cast<int>(t->ExecutionTimeLimit() / 60);

    switch (r.OldType) {
    case ttEvent:
        Pages.Choice = scWakeUp;
        Pages.Query = t->Subscription();
        Pages.EventStart = hasStart;
        loadDelay(t->Delay(), Pages.UseDelay, Pages.Delay);
        break;
    case ttTime:
        Pages.Choice = scOneTime;
        loadDelay(t->RandomDelay(), Pages.UseRandomDelay, Pages.RandomDelay);
        break;
    case ttDaily:
        Pages.Choice = scDaily;
        // An interval of 0 or 1 means every day. Larger ones are capped at the page's 99.
        Pages.EveryDay = t->DaysInterval() <= 1;
        if (!Pages.EveryDay)
            Pages.Days = std::min<int>(t->DaysInterval(), 99);
        break;
    case ttWeekly:
        Pages.Choice = scWeekly;
        Pages.Weeks = std::clamp<int>(t->WeeksInterval(), 1, 99);
        Pages.DaysOfWeek = t->DaysOfWeek() & 0x7F;
        break;
    case ttMonthly:
        Pages.Choice = scMonthly;
        Pages.DayOfMonth = true;
        Pages.MonthDays = static_cast<std::uint32_t>(t->DaysOfMonth());
        Pages.Months = t->MonthsOfYear();
        break;
    case ttMonthlyDow:
        Pages.Choice = scMonthly;
        Pages.DayOfMonth = false;
        Pages.MonthWeeks = static_cast<std::uint32_t>(t->WeeksOfMonth());
        // Weekdays of a monthly-by-weekday trigger are converted to the list's Monday-first order.
        // The weekly page keeps the task's mask.
        Pages.MonthWeekdays = static_cast<std::uint32_t>(WeekdaysFromTaskMask(t->DaysOfWeek()));
        Pages.Months = t->MonthsOfYear();
        break;
    case ttLogon:
        // Only a logon trigger bound to a user is editable. Any other trigger kind is reported as
        // unsupported.
        if (!t->LogonUserId().isEmpty()) {
            Pages.Choice = scLogon;
            Pages.EventStart = hasStart;
            loadDelay(t->Delay(), Pages.UseDelay, Pages.Delay);
            Pages.LogonUser = t->LogonUserId();
            break;
        }
        r.Supported = false;
        break;
    default:
        r.Supported = false;
        break;
    }
    return r;
}

int WriteSchedulePages(TWinTask& Task, int TrgIndex, TWinTaskTriggerType OldType, const TSchedulePages& Pages,
    const TAdvancedSettings& AdvSet, bool* DeleteFailed)
{
    // The flag is cleared first, so the caller reads false unless a deletion below fails.
    if (DeleteFailed)
        *DeleteFailed = false;
    Task.SetDescription(Pages.Description);
    Task.SetLogonType(Pages.LoggedUser ? ltToken : ltPassword);
    Task.SetHighestRunLevel(Pages.HighestRunLevel);
    TWinTaskSettings* s = Task.Settings();
    s->SetRunIfMissed(AdvSet.ReRun);
    s->SetDisallowOnBatteries(AdvSet.PowerOnly);
    s->SetStopOnBatteries(AdvSet.StopBattery);
    s->SetWakeToRun(AdvSet.WakeUp);
    s->SetRunOnlyIfNetwork(AdvSet.NetworkOnly);

    const TWinTaskTriggerType type = ChoiceTriggerType(Pages.Choice, Pages.DayOfMonth);
    TWinTaskTrigger* t = nullptr;
    int index = TrgIndex;
    // A new trigger is appended, so its index is the last one.
    if (TrgIndex < 0 || TrgIndex >= Task.TriggerCount()) {
        t = Task.NewTrigger(type);
        index = Task.TriggerCount() - 1;
    } else if (type != OldType) {
        if (Task.DeleteTrigger(TrgIndex)) {
            t = Task.NewTrigger(type);
            index = Task.TriggerCount() - 1;
        } else {
            if (DeleteFailed)
                *DeleteFailed = true;
            // When deletion fails, the existing trigger is kept and the failure is reported
            // through DeleteFailed.
            t = Task.Triggers(TrgIndex);
        }
    } else {
        t = Task.Triggers(TrgIndex);
    }

    t->SetEnabled(Pages.Enabled);
    const bool eventKind = isEventKind(type);
    // A logon or wake-up trigger without "Activate:" has no start boundary.
    const TDateTime start = eventKind && !Pages.EventStart ? 0 : RoundToMinutes(Pages.Start);
    // An end not after the start becomes one minute past it: start 08:00 with end 07:00 writes
    // 08:01.
    if (AdvSet.UseEndDate)
        // The end is compared with the start being written: a new trigger has
        // no end yet, and the chosen date must not be lost for it.
        t->SetEndTime(AdvSet.EndDate > start ? AdvSet.EndDate : start + 1 / MinutesPerDay);
    else
        t->SetEndTime(0);
    t->SetStopAtDurationEnd(AdvSet.StopEndDuration);
    t->SetDuration(AdvSet.RepeatTask ? static_cast<std::uint32_t>(AdvSet.MinutesDuration) * 60 : 0);
    t->SetInterval(AdvSet.RepeatTask ? static_cast<std::uint32_t>(AdvSet.MinutesInterval) * 60 : 0);
    t->SetExecutionTimeLimit(AdvSet.UseLimit ? static_cast<std::uint32_t>(AdvSet.MinutesLimit) * 60 : 0);

    switch (type) {
    case ttTime:
        t->SetRandomDelay(DelaySeconds(Pages.UseRandomDelay, Pages.RandomDelay));
        break;
    case ttDaily:
        t->SetDaysInterval(static_cast<std::int16_t>(Pages.EveryDay ? 1 : std::clamp(Pages.Days, 2, 99)));
        break;
    case ttWeekly:
        t->SetWeeksInterval(std::clamp(Pages.Weeks, 1, 99));
        // Empty masks get a default. 2 is the task mask's Monday, the bit after Sunday.
        t->SetDaysOfWeek(orDefault(Pages.DaysOfWeek & 0x7F, 2));
        break;
    case ttMonthly:
        // No month day selects the first day. Months keep their twelve bits, and none selects bit
        // 0.
        t->SetDaysOfMonth(static_cast<std::int32_t>(orDefault(Pages.MonthDays, 1u)));
        t->SetMonthsOfYear(orDefault(Pages.Months & 0xFFF, 1));
        break;
    case ttMonthlyDow:
        // Only five week-of-month bits are kept, and none selects the first week.
        t->SetWeeksOfMonth(static_cast<std::int32_t>(orDefault(Pages.MonthWeeks & 0x1Fu, 1u)));
        t->SetDaysOfWeek(orDefault(WeekdaysToTaskMask(static_cast<std::int32_t>(Pages.MonthWeekdays)), 2));
        t->SetMonthsOfYear(orDefault(Pages.Months & 0xFFF, 1));
        break;
    case ttEvent:
        t->SetSubscription(Pages.Query);
        t->SetDelay(DelaySeconds(Pages.UseDelay, Pages.Delay));
        break;
    case ttLogon:
        t->SetLogonUserId(Pages.LogonUser);
        t->SetDelay(DelaySeconds(Pages.UseDelay, Pages.Delay));
        break;
    default:
        break;
    }
    t->SetStartTime(start);
    // The returned index is where the edited trigger now lies.
    return index;
}

QString TaskUserData(TLvAction Action, const QString& Item)
{
    // Tasks with their own item get the item after a hyphen, e.g. "Schedule-Weekend". File tasks
    // get only the prefix.
    if (Action == paSchedule || Action == paStarter || Action == paLvMailSafe)
        return UserDataPrefix(Action) + u'-' + Item;
    return UserDataPrefix(Action);
}

TNewTaskProposal ProposeNewTask(
    TLvAction Action, const QString& Path, const QString& Task, const QString& Options)
{
    TNewTaskProposal p;
    const auto withOptions
        = [&](const QString& Args) { return Options.isEmpty() ? Args : Args + u' ' + Options; };
    switch (Action) {
    case paSchedule:
        p.Name = NewTaskNamePrefix(Action) + Task;
        // A name that looks like an option follows the end of options.
        p.CommandLine = Task.startsWith(u'-')
            ? (Options.isEmpty() ? QString() : Options + u' ') + QStringLiteral("-- ") + QuoteArgument(Task)
            : withOptions(QuoteArgument(Task));
        return p;
    case paStarter:
    case paLvMailSafe:
        p.Name = NewTaskNamePrefix(Action) + Task;
        // The starter's and mail backup's command line is just Options.
        p.CommandLine = Options;
        return p;
    default:
        break;
    }
    QStringList files;
    if (Action == paBackup) {
        // Only a backup takes a comma list of files; other file tasks use Task as one file.
        QString rest = Task;
        while (!rest.trimmed().isEmpty()) {
            const QString f = ReadNextQuotedItem(rest, u',', u'"');
            if (!f.isEmpty())
                files << f;
        }
    } else if (!Task.isEmpty()) {
        files << Task;
    }
    QStringList args;
    for (const QString& f : files)
        args << QuoteArgument(MakeRelativePath(Path, f));
    p.CommandLine = withOptions(args.join(u' '));
    // The name comes from the first file without its extension: C:/Jobs/daily.buj gives
    // "Backup-daily". With no file, files.value(0) is empty and the name is only the prefix.
    p.Name = NewTaskNamePrefix(Action) + DelExt(QFileInfo(files.value(0)).fileName());
    return p;
}

void FillNewTask(TWinTask& Task, const QString& Program, const QString& CommandLine, TDateTime Now)
{
    Task.SetDescription(Tr("This task was created by Lorvan Safekeep"));
    Task.SetAuthor(GetCurrentUserName());
    Task.SetUserId(GetDomainUserName());
    // A new task runs as the logged-on user, as the account page proposes.
    Task.SetLogonType(ltToken);
    Task.SetDate(Now);
    TWinTaskAction* a = Task.NewAction(taExec);
    // The program path is quoted when it has a blank, and the working directory is left empty.
    a->SetPath(QuotedTaskPath(Program));
    a->SetWorkingDirectory(QString());
    a->SetArguments(CommandLine);
}

QString QuotedTaskPath(const QString& Path)
{
    // Unlike QuoteArgument, only a blank triggers quotes here.
    return QuoteIfContains(Path, QStringLiteral(" "));
}

void SetProgramAction(
    TWinTaskAction& Action, const QString& Program, const QString& WorkDir, const QString& Arguments)
{
    // The action keeps its own file name but moves to the program's folder: old C:/A/x.exe with
    // program D:/B/y.exe becomes D:/B/x.exe. An action without a path gets y.exe.
    const QFileInfo self(Program);
    const QFileInfo old(Action.Path());
    // File names compare exactly here: another spelling is another folder.
    if (old.path() != self.path())
        Action.SetPath(QuotedTaskPath(
            self.path() + u'/' + (old.fileName().isEmpty() ? self.fileName() : old.fileName())));
    Action.SetWorkingDirectory(QuotedTaskPath(WorkDir));
    Action.SetArguments(Arguments);
}

bool IsLogonFailure(std::uint32_t Code)
{
    // Only the low 16 bits are compared, so 0x8007052E matches like 1326 (0x52E).
    const std::uint32_t low = Code & 0xFFFF;
    return low >= 1326 && low <= 1332;
}

int RegistrationFailureResult(std::uint32_t Code)
{
    // Logon failures and a low word of 87 give 4, and every other code gives 2.
    return IsLogonFailure(Code) || (Code & 0xFFFF) == 87 ? 4 : 2;
}
