/*
 * Wraps the task store's definitions, triggers, actions, settings, registered tasks and folders in
 * objects whose properties read and write the stored fields directly. Times and durations are
 * turned from the store's ISO texts into date-times and seconds (hours or minutes for some
 * settings), and its variant booleans into bool. A TWinTaskScheduler connects to the service and
 * opens one folder; the folder lists its registered tasks and subfolders, and each registered task
 * wraps its definition as a TWinTask. A TWinTask's action and trigger lists hold one wrapper per
 * item of the definition's collections, which count from 1 while the wrapper lists count from 0.
 * Adding or removing changes the store's collection first and the wrapper list second, so both
 * keep the same order. Folder operations catch the store's errors, keep their message and code,
 * and re-read the folder after each change that succeeds.
 */
#include "WinTask.h"

#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "ResultCodes.h"
#include "TaskStore.h"
#include "TaskTicker.h"
#include "WinApiUtils.h"
#include "WinUtils.h"

#include <QDate>
#include <QLocale>
#include <QStringList>

#include <cerrno>

namespace {

// The platform's error for a member the object does not have.
constexpr std::uint32_t NoInterface = 0x80004002;

// Any nonzero variant counts as true, not only VariantTrue.
bool vb(TVariantBool V)
{
    return V != 0;
}

TVariantBool toVb(bool V)
{
    return V ? VariantTrue : VariantFalse;
}

// Only the session-state and custom kinds have platform numbers of their own; every other kind is
// passed on by its enum value, which must match the platform's number.
int triggerTypeToPlatform(TWinTaskTriggerType T)
{
    if (T == ttSessionStateChange)
        return tkSessionStateChange;
    if (T == ttCustom)
        return tkCustom;
    return static_cast<int>(T);
}

TWinTaskTriggerType triggerTypeFromPlatform(int V)
{
    // Values 0 to 9 map straight onto the enum; any other number that is not the session-state
    // kind reads as ttCustom, so an unknown trigger still gets a kind.
    if (V >= 0 && V <= 9)
        return static_cast<TWinTaskTriggerType>(V);
    return V == tkSessionStateChange ? ttSessionStateChange : ttCustom;
}

int actionTypeToPlatform(TWinTaskActionType T)
{
    // Indexed by the enum's position, so the table must stay in the order of TWinTaskActionType.
    static const int values[] = { akExec, akComHandler, akSendEmail, akShowMessage };
    return values[T];
}

TWinTaskActionType actionTypeFromPlatform(int V)
{
    // Any platform number not listed here, the exec kind included, reads as taExec.
    switch (V) {
    case akComHandler:
        return taCom;
    case akSendEmail:
        return taMail;
    case akShowMessage:
        return taMessage;
    }
    return taExec;
}

QString timeSeparator()
{
    // The separator is the first non-letter of the long time format: "hh:nn:ss" gives ":",
    // "hh.nn.ss" gives "."; a format of letters only falls back to a colon.
    for (const QChar c : LongTimeFormat)
        if (!c.isLetter())
            return QString(c);
    return QStringLiteral(":");
}

QString shortDate(TDateTime Value)
{
    // Only the date part of the decoded value is used; the time fields are decoded and ignored.
    int y, m, d, h, n, s;
    DecodeDateTime(Value, y, m, d, h, n, s);
    return QDate(y, m, d).toString(QtDateTimeFormat(DateFormat));
}

} // namespace

// ---- Texts -----------------------------------------------------------------

QString TaskTimeToStr(TDateTime Value)
{
    // Times before 1 January 2000 read as empty text, so a task that never ran or has no next run
    // shows nothing instead of an old date.
    TDateTime y2k = 0;
    TryEncodeDateTime(2000, 1, 1, 0, 0, 0, y2k);
    if (Value < y2k)
        return QString();
    int y, m, d, h, n, s;
    DecodeDateTime(Value, y, m, d, h, n, s);
    QString r = shortDate(Value);
    // The time is added only when it is not midnight: 5 March 2024 at 00:00:00 shows the date
    // alone, at 14:30:00 the date and "14:30:00" in the long time format.
    if (h != 0 || n != 0 || s != 0)
        r += u' ' + QTime(h, n, s).toString(QtDateTimeFormat(LongTimeFormat));
    return r;
}

TWinTaskCompatibility CurrentCompatibility()
{
    // Every Linux desktop the suite runs on offers what the newest level did.
    return tcWin10;
}

// ---- Actions ---------------------------------------------------------------

TTaskAction& TWinTaskAction::exec() const
{
    // Path, arguments and working directory exist only on program-start actions; any other kind
    // throws here, which is why IndexOfApp skips non-exec actions before calling Path.
    if (pAction->Type != akExec)
        throw ETaskError(NoInterface, QStringLiteral("No such interface supported"));
    return *pAction;
}

TWinTaskActionType TWinTaskAction::ActionType() const
{
    return actionTypeFromPlatform(pAction->Type);
}

QString TWinTaskAction::ActionTypeAsString() const
{
    return ActionTypeName(ActionType());
}

QString TWinTaskAction::Id() const
{
    return pAction->Id;
}

void TWinTaskAction::SetId(const QString& Value)
{
    pAction->Id = Value;
}

QString TWinTaskAction::Path() const
{
    // The stored path goes through TaskActionProgram before it is returned, so the value read need
    // not equal the text last written by SetPath.
    return TaskActionProgram(exec().Path);
}

void TWinTaskAction::SetPath(const QString& Value)
{
    exec().Path = Value;
}

QString TWinTaskAction::Arguments() const
{
    return exec().Arguments;
}

void TWinTaskAction::SetArguments(const QString& Value)
{
    exec().Arguments = Value;
}

QString TWinTaskAction::WorkingDirectory() const
{
    return exec().WorkingDirectory;
}

void TWinTaskAction::SetWorkingDirectory(const QString& Value)
{
    exec().WorkingDirectory = Value;
}

TWinTaskAction* TWinTaskActions::New(TWinTaskActionType AActionType)
{
    // The platform item first: when it refuses, no wrapper is left behind.
    auto a = TTaskActionCollection(FTask->Definition()->Actions).Create(actionTypeToPlatform(AActionType));
    return Add(std::move(a));
}

TWinTaskAction* TWinTaskActions::Add(std::shared_ptr<TTaskAction> AAction)
{
    // Wraps an item that already exists in the store; used by New for a fresh item and by
    // TWinTask::Refresh for each existing one.
    auto item = std::make_unique<TWinTaskAction>();
    item->SetTaskAction(std::move(AAction));
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TWinTaskActions::ClearAll()
{
    // Empties the store's collection and then the wrappers, so no wrapper outlives its item.
    TTaskActionCollection(FTask->Definition()->Actions).Clear();
    FItems.clear();
}

void TWinTaskActions::Remove(int AIndex)
{
    // The store's collection counts from 1, hence AIndex + 1. If the store throws, the wrapper
    // list is left unchanged and still matches the collection.
    TTaskActionCollection(FTask->Definition()->Actions).Remove(AIndex + 1);
    FItems.erase(FItems.begin() + AIndex);
}

// ---- Triggers --------------------------------------------------------------

void TWinTaskTrigger::SetTaskTrigger(std::shared_ptr<TTaskTrigger> Value)
{
    // The kind is cached here and used by every kind check in is(); the zone flag is taken from
    // the start boundary, so later writes of start and end keep the zone form the trigger was read
    // with.
    pTrigger = std::move(Value);
    FTriggerType = triggerTypeFromPlatform(pTrigger->Type);
    FTimeZone = ParseIsoDateTime(pTrigger->StartBoundary).HasZone;
}

void TWinTaskTrigger::SetToDefault(const QString& AUserId)
{
    // Sets the start to now and, for a logon trigger only, the user; for every other kind
    // SetLogonUserId changes nothing.
    SetStartTime(NowDateTime());
    SetLogonUserId(AUserId);
}

// Checks the kind cached by SetTaskTrigger, not the store's current type, so a trigger whose type
// changes in the store must be wrapped again.
bool TWinTaskTrigger::is(std::initializer_list<TWinTaskTriggerType> Types) const
{
    for (const TWinTaskTriggerType t : Types)
        if (t == FTriggerType)
            return true;
    return false;
}

TWinTaskTriggerType TWinTaskTrigger::TriggerType() const
{
    // Reads the store's type afresh each time, unlike is(), which uses the cached kind.
    return triggerTypeFromPlatform(pTrigger->Type);
}

QString TWinTaskTrigger::TriggerTypeAsString() const
{
    return TriggerTypeName(TriggerType());
}

QString TWinTaskTrigger::Id() const
{
    return pTrigger->Id;
}

void TWinTaskTrigger::SetId(const QString& Value)
{
    pTrigger->Id = Value;
}

bool TWinTaskTrigger::Enabled() const
{
    return vb(pTrigger->Enabled);
}

void TWinTaskTrigger::SetEnabled(bool Value)
{
    pTrigger->Enabled = toVb(Value);
}

TDateTime TWinTaskTrigger::StartTime() const
{
    return IsoToDateTime(pTrigger->StartBoundary);
}

void TWinTaskTrigger::SetStartTime(TDateTime Value)
{
    // Written in the zone form found by SetTaskTrigger: a trigger read with a zone keeps one, one
    // read without stays without.
    pTrigger->StartBoundary = DateTimeToIso(Value, FTimeZone);
}

TDateTime TWinTaskTrigger::EndTime() const
{
    return IsoToDateTime(pTrigger->EndBoundary);
}

void TWinTaskTrigger::SetEndTime(TDateTime Value)
{
    pTrigger->EndBoundary = DateTimeToIso(Value, FTimeZone);
}

std::uint32_t TWinTaskTrigger::ExecutionTimeLimit() const
{
    return IsoDurationToSeconds(pTrigger->ExecutionTimeLimit);
}

void TWinTaskTrigger::SetExecutionTimeLimit(std::uint32_t Value)
{
    pTrigger->ExecutionTimeLimit = SecondsToIsoDuration(Value);
}

std::uint32_t TWinTaskTrigger::Interval() const
{
    return IsoDurationToSeconds(pTrigger->Repetition.Interval);
}

void TWinTaskTrigger::SetInterval(std::uint32_t Value)
{
    pTrigger->Repetition.Interval = SecondsToIsoDuration(Value);
}

std::uint32_t TWinTaskTrigger::Duration() const
{
    return IsoDurationToSeconds(pTrigger->Repetition.Duration);
}

void TWinTaskTrigger::SetDuration(std::uint32_t Value)
{
    pTrigger->Repetition.Duration = SecondsToIsoDuration(Value);
}

bool TWinTaskTrigger::StopAtDurationEnd() const
{
    return vb(pTrigger->Repetition.StopAtDurationEnd);
}

void TWinTaskTrigger::SetStopAtDurationEnd(bool Value)
{
    pTrigger->Repetition.StopAtDurationEnd = toVb(Value);
}

std::uint32_t TWinTaskTrigger::Delay() const
{
    // A start delay exists only for event, boot and logon triggers; other kinds read 0 and
    // SetDelay ignores them.
    return is({ ttEvent, ttBoot, ttLogon }) ? IsoDurationToSeconds(pTrigger->Delay) : 0;
}

void TWinTaskTrigger::SetDelay(std::uint32_t Value)
{
    if (is({ ttEvent, ttBoot, ttLogon }))
        pTrigger->Delay = SecondsToIsoDuration(Value);
}

std::uint32_t TWinTaskTrigger::RandomDelay() const
{
    // A random delay exists only for time-based triggers; event, boot, logon and other kinds read
    // 0 and SetRandomDelay leaves them unchanged.
    return is({ ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow })
        ? IsoDurationToSeconds(pTrigger->RandomDelay)
        : 0;
}

void TWinTaskTrigger::SetRandomDelay(std::uint32_t Value)
{
    if (is({ ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow }))
        pTrigger->RandomDelay = SecondsToIsoDuration(Value);
}

std::int16_t TWinTaskTrigger::DaysInterval() const
{
    return is({ ttDaily }) ? pTrigger->DaysInterval : 0;
}

void TWinTaskTrigger::SetDaysInterval(std::int16_t Value)
{
    // Zero or a negative interval is ignored, so the stored interval stays at least whatever it
    // was.
    if (is({ ttDaily }) && Value > 0)
        pTrigger->DaysInterval = Value;
}

std::int32_t TWinTaskTrigger::DaysOfWeek() const
{
    return is({ ttWeekly, ttMonthlyDow }) ? pTrigger->DaysOfWeek : 0;
}

void TWinTaskTrigger::SetDaysOfWeek(std::int32_t Value)
{
    // The mask keeps seven weekday bits, so 0 and values from 128 on are ignored.
    if (is({ ttWeekly, ttMonthlyDow }) && Value >= 1 && Value <= 127)
        pTrigger->DaysOfWeek = static_cast<short>(Value);
}

std::int32_t TWinTaskTrigger::WeeksInterval() const
{
    return is({ ttWeekly }) ? pTrigger->WeeksInterval : 0;
}

void TWinTaskTrigger::SetWeeksInterval(std::int32_t Value)
{
    if (is({ ttWeekly }) && Value > 0)
        pTrigger->WeeksInterval = static_cast<short>(Value);
}

std::int32_t TWinTaskTrigger::WeeksOfMonth() const
{
    if (!is({ ttMonthlyDow }))
        return 0;
    // Bit 4 (16) stands for the last week: stored weeks 2 (second) with the last-week flag read as
    // 18.
    return pTrigger->WeeksOfMonth | (pTrigger->RunOnLastWeekOfMonth ? 16 : 0);
}

void TWinTaskTrigger::SetWeeksOfMonth(std::int32_t Value)
{
    // Only masks of the five week bits (1 to 31) are taken; a mask of 18 stores week mask 2 and
    // sets the last-week flag.
    if (!is({ ttMonthlyDow }) || Value < 1 || Value > 31)
        return;
    // The scheduler keeps the last week as a flag of its own.
    pTrigger->WeeksOfMonth = static_cast<short>(Value & 15);
    pTrigger->RunOnLastWeekOfMonth = toVb(Value & 16);
}

std::int32_t TWinTaskTrigger::DaysOfMonth() const
{
    return is({ ttMonthly }) ? static_cast<std::int32_t>(pTrigger->DaysOfMonth) : 0;
}

void TWinTaskTrigger::SetDaysOfMonth(std::int32_t Value)
{
    // Any day counts, "last day" (the sign bit) included.
    if (is({ ttMonthly }) && Value != 0)
        pTrigger->DaysOfMonth = static_cast<unsigned>(Value);
}

std::int32_t TWinTaskTrigger::MonthsOfYear() const
{
    return is({ ttMonthly, ttMonthlyDow }) ? pTrigger->MonthsOfYear : 0;
}

void TWinTaskTrigger::SetMonthsOfYear(std::int32_t Value)
{
    // Only masks of the twelve month bits (1 to 4095) are taken; 0 or larger values are ignored.
    if (is({ ttMonthly, ttMonthlyDow }) && Value >= 1 && Value <= 4095)
        pTrigger->MonthsOfYear = static_cast<short>(Value);
}

bool TWinTaskTrigger::RunOnLastDayOfMonth() const
{
    // Reads only bit 31 of the day mask; the day bits themselves are not touched.
    return is({ ttMonthly }) && (pTrigger->DaysOfMonth & LastDayOfMonthBit);
}

void TWinTaskTrigger::SetRunOnLastDayOfMonth(bool Value)
{
    if (!is({ ttMonthly }))
        return;
    // Changes only bit 31, so the chosen days 1 to 31 stay as they are.
    if (Value)
        pTrigger->DaysOfMonth |= LastDayOfMonthBit;
    else
        pTrigger->DaysOfMonth &= ~LastDayOfMonthBit;
}

bool TWinTaskTrigger::RunOnLastWeekOfMonth() const
{
    return is({ ttMonthlyDow }) && vb(pTrigger->RunOnLastWeekOfMonth);
}

void TWinTaskTrigger::SetRunOnLastWeekOfMonth(bool Value)
{
    if (is({ ttMonthlyDow }))
        pTrigger->RunOnLastWeekOfMonth = toVb(Value);
}

QString TWinTaskTrigger::LogonUserId() const
{
    // Triggers of any other kind read an empty user, the same as a logon trigger for any user.
    return is({ ttLogon }) ? pTrigger->UserId : QString();
}

void TWinTaskTrigger::SetLogonUserId(const QString& Value)
{
    if (is({ ttLogon }))
        pTrigger->UserId = Value;
}

QString TWinTaskTrigger::Subscription() const
{
    return is({ ttEvent }) ? pTrigger->Subscription : QString();
}

void TWinTaskTrigger::SetSubscription(const QString& Value)
{
    if (is({ ttEvent }))
        pTrigger->Subscription = Value;
}

QString TWinTaskTrigger::DaysOfWeekText(std::int32_t Mask)
{
    QStringList days;
    // Bit 0 is Sunday, which QLocale numbers 7; bits 1 to 6 map to its Monday 1 to Saturday 6. A
    // mask of 65 lists Sunday and Saturday, in that order.
    for (int i = 0; i < 7; ++i)
        if (Mask & (1 << i))
            days << QLocale().dayName(i == 0 ? 7 : i, QLocale::LongFormat);
    return days.join(QStringLiteral(", "));
}

QString TWinTaskTrigger::WeeksOfMonthText(std::int32_t Mask)
{
    QStringList weeks;
    // Bits 0 to 3 are the first to fourth week and bit 4 the last, as WeeksOfMonth combines them.
    for (int i = 0; i < 5; ++i)
        if (Mask & (1 << i))
            weeks << WeekOfMonthName(i);
    return weeks.join(QStringLiteral(", "));
}

QString TWinTaskTrigger::DaysOfMonthText(std::int32_t Mask)
{
    QStringList days;
    // Bits 0 to 30 are days 1 to 31; bit 31 is tested after the loop on the unsigned value and
    // adds the last-day text at the end. A mask of 0x80000005 reads "1, 3" followed by that text.
    for (int i = 0; i < 31; ++i)
        if (Mask & (1 << i))
            days << QString::number(i + 1);
    if (static_cast<std::uint32_t>(Mask) & LastDayOfMonthBit)
        days << rsLastDay();
    return days.join(QStringLiteral(", "));
}

QString TWinTaskTrigger::MonthsText(std::int32_t Mask)
{
    QStringList months;
    // Bit 0 is January, up to bit 11 for December; higher bits are not listed.
    for (int i = 0; i < 12; ++i)
        if (Mask & (1 << i))
            months << QLocale().monthName(i + 1, QLocale::LongFormat);
    return months.join(QStringLiteral(", "));
}

QString TWinTaskTrigger::TriggerString() const
{
    const TDateTime start = IsoToDateTime(pTrigger->StartBoundary);
    int y, mo, d, h, mi, s;
    DecodeDateTime(start, y, mo, d, h, mi, s);
    // A start below 1.0 has no date part, so the date text and the "starts at" suffix stay empty
    // and only the time is shown.
    const QString dateText = start >= 1.0 ? shortDate(start) : QString();
    // Hours and minutes always take two digits: 9:05 shows as "09" + separator + "05"; seconds are
    // not shown.
    const QString timeText = QString::asprintf("%02d", h) + timeSeparator() + QString::asprintf("%02d", mi);
    const auto startSuffix = [&]() {
        return start >= 1.0 ? TryFormat(rsTrgStartAt(), { timeText, dateText }) : QString();
    };
    QString r;
    switch (pTrigger->Type) {
    case tkEvent:
        r = rsTrgEvent() + startSuffix();
        break;
    case tkTime:
        r = TryFormat(rsTrgOneTime(), { timeText, dateText });
        break;
    case tkDaily: {
        const int n = pTrigger->DaysInterval;
        // An interval of 0 or 1 reads as "daily"; only 2 and more name the number of days.
        r = n <= 1 ? TryFormat(rsTrgDaily(), { timeText })
                   : TryFormat(rsTrgDays(), { timeText, unsigned(n) });
        break;
    }
    case tkWeekly: {
        const int w = pTrigger->WeeksInterval;
        // As for days, a week interval of 0 or 1 uses the plain weekly text and only larger ones
        // give the count.
        r = w <= 1 ? TryFormat(rsTrgWeekly(), { timeText, DaysOfWeekText(pTrigger->DaysOfWeek), dateText })
                   : TryFormat(rsTrgWeeks(),
                       { timeText, DaysOfWeekText(pTrigger->DaysOfWeek), unsigned(w), dateText });
        break;
    }
    case tkMonthly:
        r = TryFormat(rsTrgMonthly(),
            { timeText, DaysOfMonthText(static_cast<std::int32_t>(pTrigger->DaysOfMonth)),
                MonthsText(pTrigger->MonthsOfYear), dateText });
        break;
    case tkMonthlyDow:
        // The last-week flag is folded back in as bit 4, as WeeksOfMonth does, so WeeksOfMonthText
        // can name it.
        r = TryFormat(rsTrgMonthlyDow(),
            { WeeksOfMonthText(pTrigger->WeeksOfMonth | (pTrigger->RunOnLastWeekOfMonth ? 16 : 0)),
                DaysOfWeekText(pTrigger->DaysOfWeek), MonthsText(pTrigger->MonthsOfYear), dateText });
        break;
    case tkIdle:
        r = rsTrgIdle();
        break;
    case tkRegistration:
        r = rsTrgRegistration();
        break;
    case tkBoot:
        r = rsTrgBoot() + startSuffix();
        break;
    case tkLogon:
        // A logon trigger without a user reads as a logon of any user.
        r = (pTrigger->UserId.isEmpty() ? rsTrgLogonAny() : TryFormat(rsTrgLogonUser(), { pTrigger->UserId }))
            + startSuffix();
        break;
    default:
        // Unknown kinds return at once, so no repetition text is added to them.
        return rsTrgUnknown();
    }
    // Any trigger can repeat, and the runner repeats it: the text says so
    // for every kind, as the wizard shows it.
    if (Interval() > 0)
        r += TryFormat(rsTrgRepeat(), { TimeAmountText(Interval()), TimeAmountText(Duration()) });
    return r;
}

TWinTaskTrigger* TWinTaskTriggers::New(TWinTaskTriggerType ATriggerType)
{
    // As with actions, the store's item is made first and only then wrapped.
    auto t
        = TTaskTriggerCollection(FTask->Definition()->Triggers).Create(triggerTypeToPlatform(ATriggerType));
    return Add(std::move(t));
}

TWinTaskTrigger* TWinTaskTriggers::Add(std::shared_ptr<TTaskTrigger> ATrigger)
{
    auto item = std::make_unique<TWinTaskTrigger>();
    item->SetTaskTrigger(std::move(ATrigger));
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TWinTaskTriggers::ClearAll()
{
    TTaskTriggerCollection(FTask->Definition()->Triggers).Clear();
    FItems.clear();
}

void TWinTaskTriggers::Remove(int AIndex)
{
    // The store's collection counts from 1; if it throws, the wrapper list keeps the item and
    // still matches the store.
    TTaskTriggerCollection(FTask->Definition()->Triggers).Remove(AIndex + 1);
    FItems.erase(FItems.begin() + AIndex);
}

// ---- Settings --------------------------------------------------------------

std::uint32_t TWinTaskIdleSettings::IdleDuration() const
{
    return IsoDurationToSeconds(pIdleSettings->IdleDuration);
}

void TWinTaskIdleSettings::SetIdleDuration(std::uint32_t Value)
{
    pIdleSettings->IdleDuration = SecondsToIsoDuration(Value);
}

std::uint32_t TWinTaskIdleSettings::WaitTimeout() const
{
    return IsoDurationToSeconds(pIdleSettings->WaitTimeout);
}

void TWinTaskIdleSettings::SetWaitTimeout(std::uint32_t Value)
{
    pIdleSettings->WaitTimeout = SecondsToIsoDuration(Value);
}

bool TWinTaskIdleSettings::RestartOnIdle() const
{
    return vb(pIdleSettings->RestartOnIdle);
}

void TWinTaskIdleSettings::SetRestartOnIdle(bool Value)
{
    pIdleSettings->RestartOnIdle = toVb(Value);
}

bool TWinTaskIdleSettings::StopOnIdleEnd() const
{
    return vb(pIdleSettings->StopOnIdleEnd);
}

void TWinTaskIdleSettings::SetStopOnIdleEnd(bool Value)
{
    pIdleSettings->StopOnIdleEnd = toVb(Value);
}

TWinTaskSettings::TWinTaskSettings(std::shared_ptr<TTaskSettings> Settings)
    : pSettings(std::move(Settings))
    , FIdleSettings(std::make_unique<TWinTaskIdleSettings>(pSettings->IdleSettings))
{
}

bool TWinTaskSettings::AllowDemandStart() const
{
    return vb(pSettings->AllowDemandStart);
}

void TWinTaskSettings::SetAllowDemandStart(bool Value)
{
    pSettings->AllowDemandStart = toVb(Value);
}

bool TWinTaskSettings::AllowHardTerminate() const
{
    return vb(pSettings->AllowHardTerminate);
}

void TWinTaskSettings::SetAllowHardTerminate(bool Value)
{
    pSettings->AllowHardTerminate = toVb(Value);
}

TWinTaskCompatibility TWinTaskSettings::Compatibility() const
{
    // Levels outside 0 to 3 read as the newest level.
    const int v = pSettings->Compatibility;
    return v >= 0 && v <= 3 ? static_cast<TWinTaskCompatibility>(v) : tcWin10;
}

void TWinTaskSettings::SetCompatibility(TWinTaskCompatibility Value)
{
    pSettings->Compatibility = static_cast<int>(Value);
}

std::int32_t TWinTaskSettings::DeleteExpiredTaskAfter() const
{
    // An empty value means the task is never deleted after it expires and reads as -1; any stored
    // duration reads in whole hours, so 5400 seconds read as 1.
    if (pSettings->DeleteExpiredTaskAfter.isEmpty())
        return -1;
    return static_cast<std::int32_t>(IsoDurationToSeconds(pSettings->DeleteExpiredTaskAfter) / 3600);
}

void TWinTaskSettings::SetDeleteExpiredTaskAfter(std::int32_t Value)
{
    // Negative clears the value (never delete), 0 stores a zero duration (delete at once), and 2
    // stores 7200 seconds.
    if (Value < 0)
        pSettings->DeleteExpiredTaskAfter.clear();
    else if (Value == 0)
        pSettings->DeleteExpiredTaskAfter = QStringLiteral("PT0S");
    else
        pSettings->DeleteExpiredTaskAfter = SecondsToIsoDuration(static_cast<std::uint32_t>(Value) * 3600);
}

bool TWinTaskSettings::DisallowOnBatteries() const
{
    return vb(pSettings->DisallowStartIfOnBatteries);
}

void TWinTaskSettings::SetDisallowOnBatteries(bool Value)
{
    pSettings->DisallowStartIfOnBatteries = toVb(Value);
}

std::uint32_t TWinTaskSettings::ExecutionTimeLimit() const
{
    // Stored in seconds, read and written in hours: a limit of 5400 seconds reads as 1 hour.
    return IsoDurationToSeconds(pSettings->ExecutionTimeLimit) / 3600;
}

void TWinTaskSettings::SetExecutionTimeLimit(std::uint32_t Value)
{
    pSettings->ExecutionTimeLimit = SecondsToIsoDuration(Value * 3600);
}

bool TWinTaskSettings::Hidden() const
{
    return vb(pSettings->Hidden);
}

void TWinTaskSettings::SetHidden(bool Value)
{
    pSettings->Hidden = toVb(Value);
}

TMultipleInstances TWinTaskSettings::MultipleInstances() const
{
    const int v = pSettings->MultipleInstances;
    // Stored values outside 1 to 3, 0 included, read as miParallel.
    return v >= 1 && v <= 3 ? static_cast<TMultipleInstances>(v) : miParallel;
}

void TWinTaskSettings::SetMultipleInstances(TMultipleInstances Value)
{
    pSettings->MultipleInstances = static_cast<int>(Value);
}

TThreadPriority TWinTaskSettings::Priority() const
{
    // Several platform priorities share one level: 2 and 3 read as higher, 7 and 8 as lower, and
    // any value not listed, 4 to 6 included, as normal.
    switch (pSettings->Priority) {
    case 0:
        return tpTimeCritical;
    case 1:
        return tpHighest;
    case 2:
    case 3:
        return tpHigher;
    case 7:
    case 8:
        return tpLower;
    case 9:
        return tpLowest;
    case 10:
        return tpIdle;
    }
    return tpNormal;
}

void TWinTaskSettings::SetPriority(TThreadPriority Value)
{
    // Indexed by the enum's position. Each value written reads back through Priority as the same
    // level: 10 idle, 9 lowest, 7 lower, 5 normal by the default branch, 3 higher, 1 highest, 0
    // time critical.
    static const int values[] = { 10, 9, 7, 5, 3, 1, 0 };
    pSettings->Priority = values[Value];
}

std::uint32_t TWinTaskSettings::RestartCount() const
{
    return static_cast<std::uint32_t>(pSettings->RestartCount);
}

void TWinTaskSettings::SetRestartCount(std::uint32_t Value)
{
    pSettings->RestartCount = static_cast<int>(Value);
}

std::uint32_t TWinTaskSettings::RestartInterval() const
{
    // Stored in seconds, read and written in minutes: 90 seconds read as 1.
    return IsoDurationToSeconds(pSettings->RestartInterval) / 60;
}

void TWinTaskSettings::SetRestartInterval(std::uint32_t Value)
{
    pSettings->RestartInterval = SecondsToIsoDuration(Value * 60);
}

bool TWinTaskSettings::RunIfMissed() const
{
    return vb(pSettings->StartWhenAvailable);
}

void TWinTaskSettings::SetRunIfMissed(bool Value)
{
    pSettings->StartWhenAvailable = toVb(Value);
}

bool TWinTaskSettings::RunOnlyIfIdle() const
{
    return vb(pSettings->RunOnlyIfIdle);
}

void TWinTaskSettings::SetRunOnlyIfIdle(bool Value)
{
    pSettings->RunOnlyIfIdle = toVb(Value);
}

bool TWinTaskSettings::RunOnlyIfNetwork() const
{
    return vb(pSettings->RunOnlyIfNetworkAvailable);
}

void TWinTaskSettings::SetRunOnlyIfNetwork(bool Value)
{
    pSettings->RunOnlyIfNetworkAvailable = toVb(Value);
}

bool TWinTaskSettings::StopOnBatteries() const
{
    return vb(pSettings->StopIfGoingOnBatteries);
}

void TWinTaskSettings::SetStopOnBatteries(bool Value)
{
    pSettings->StopIfGoingOnBatteries = toVb(Value);
}

bool TWinTaskSettings::WakeToRun() const
{
    return vb(pSettings->WakeToRun);
}

void TWinTaskSettings::SetWakeToRun(bool Value)
{
    pSettings->WakeToRun = toVb(Value);
}

// ---- Task definition -------------------------------------------------------

TWinTask::TWinTask(std::shared_ptr<TTaskDefinition> ADefinition)
    : pDefinition(std::move(ADefinition))
    , FActions(std::make_unique<TWinTaskActions>(this))
    , FTriggers(std::make_unique<TWinTaskTriggers>(this))
    , FSettings(std::make_unique<TWinTaskSettings>(pDefinition->Settings))
{
}

TWinTask::~TWinTask()
{
    // The wrappers are released one by one, settings first and actions last, before the other
    // members are destroyed.
    FSettings.reset();
    FTriggers.reset();
    FActions.reset();
}

void TWinTask::Refresh()
{
    // Add only appends, so without emptying the lists first each item would be wrapped twice.
    FTriggers->ClearItems();
    FActions->ClearItems();
    TTaskTriggerCollection triggers(pDefinition->Triggers);
    // The store's collections count from 1, the wrapper lists from 0: item i becomes wrapper i -
    // 1.
    for (int i = 1; i <= triggers.Count(); ++i)
        FTriggers->Add(triggers.Item(i));
    TTaskActionCollection actions(pDefinition->Actions);
    for (int i = 1; i <= actions.Count(); ++i)
        FActions->Add(actions.Item(i));
}

TWinTaskAction* TWinTask::NewAction(TWinTaskActionType AActionType)
{
    TWinTaskAction* a = FActions->New(AActionType);
    // The new action is appended, so its index is the last one; it becomes the selected action.
    FSelectedAction = FActions->Count() - 1;
    return a;
}

bool TWinTask::DeleteAction(int AIndex)
{
    // An index out of range deletes nothing and still returns true; only an error of the store
    // gives false.
    if (AIndex < 0 || AIndex >= FActions->Count())
        return true;
    try {
        FActions->Remove(AIndex);
    } catch (...) {
        return false;
    }
    return true;
}

TWinTaskTrigger* TWinTask::NewTrigger(TWinTaskTriggerType ATriggerType)
{
    TWinTaskTrigger* t = FTriggers->New(ATriggerType);
    // The trigger starts now and, for a logon trigger, belongs to the task's own user.
    t->SetToDefault(UserId());
    return t;
}

bool TWinTask::DeleteTrigger(int AIndex)
{
    if (AIndex < 0 || AIndex >= FTriggers->Count())
        return true;
    try {
        FTriggers->Remove(AIndex);
    } catch (...) {
        return false;
    }
    return true;
}

int TWinTask::IndexOfApp(const QString& AppFilter)
{
    // The selection is cleared first, so a search without a match leaves -1 both as the result and
    // as the selected action.
    FSelectedAction = -1;
    if (AppFilter.isEmpty())
        return -1;
    // The program itself, or a path ending in it as its last name: a
    // "MyLvPlaner" must not pass for "LvPlaner".
    const QString tail = AppFilter.startsWith(u'/') ? AppFilter : u'/' + AppFilter;
    for (int i = 0; i < FActions->Count(); ++i) {
        TWinTaskAction* a = FActions->Items(i);
        if (a->ActionType() != taExec)
            continue;
        const QString path = a->Path();
        if (path.compare(AppFilter, Qt::CaseInsensitive) == 0 || path.endsWith(tail, Qt::CaseInsensitive)) {
            FSelectedAction = i;
            break;
        }
    }
    return FSelectedAction;
}

int TWinTask::IndexOfNextExecAction(int FromIndex)
{
    FSelectedAction = -1;
    // A negative FromIndex starts at the first action; the index found also becomes the selected
    // action, and none found leaves -1.
    for (int i = std::max(0, FromIndex); i < FActions->Count(); ++i)
        if (FActions->Items(i)->ActionType() == taExec) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

QString TWinTask::Author() const
{
    return pDefinition->RegistrationInfo->Author;
}

void TWinTask::SetAuthor(const QString& Value)
{
    pDefinition->RegistrationInfo->Author = Value;
}

TDateTime TWinTask::Date() const
{
    return IsoToDateTime(pDefinition->RegistrationInfo->Date);
}

void TWinTask::SetDate(TDateTime Value)
{
    // The registration date is always written without a zone, whatever the triggers use.
    pDefinition->RegistrationInfo->Date = DateTimeToIso(Value, false);
}

QString TWinTask::DateAsString() const
{
    return TaskTimeToStr(Date());
}

QString TWinTask::Description() const
{
    return pDefinition->RegistrationInfo->Description;
}

void TWinTask::SetDescription(const QString& Value)
{
    pDefinition->RegistrationInfo->Description = Value;
}

QString TWinTask::Documentation() const
{
    return pDefinition->RegistrationInfo->Documentation;
}

void TWinTask::SetDocumentation(const QString& Value)
{
    pDefinition->RegistrationInfo->Documentation = Value;
}

QString TWinTask::DisplayName() const
{
    return pDefinition->Principal->DisplayName;
}

void TWinTask::SetDisplayName(const QString& Value)
{
    pDefinition->Principal->DisplayName = Value;
}

QString TWinTask::GroupId() const
{
    return pDefinition->Principal->GroupId;
}

void TWinTask::SetGroupId(const QString& Value)
{
    pDefinition->Principal->GroupId = Value;
}

QString TWinTask::Id() const
{
    return pDefinition->Principal->Id;
}

void TWinTask::SetId(const QString& Value)
{
    pDefinition->Principal->Id = Value;
}

QString TWinTask::UserId() const
{
    return pDefinition->Principal->UserId;
}

void TWinTask::SetUserId(const QString& Value)
{
    pDefinition->Principal->UserId = Value;
}

TLogonType TWinTask::LogonType() const
{
    const int v = pDefinition->Principal->LogonType;
    return v >= 1 && v <= 6 ? static_cast<TLogonType>(v) : ltNone;
}

void TWinTask::SetLogonType(TLogonType Value)
{
    pDefinition->Principal->LogonType = static_cast<int>(Value);
}

bool TWinTask::HighestRunLevel() const
{
    // Only run level 1 reads as highest; any other value reads as false.
    return pDefinition->Principal->RunLevel == 1;
}

void TWinTask::SetHighestRunLevel(bool Value)
{
    pDefinition->Principal->RunLevel = Value ? 1 : 0;
}

QString TWinTask::UserData() const
{
    return pDefinition->Data;
}

void TWinTask::SetUserData(const QString& Value)
{
    pDefinition->Data = Value;
}

QString TWinTask::XmlText() const
{
    return TaskXml::Write(*pDefinition);
}

void TWinTask::SetXmlText(const QString& Value)
{
    // The wrappers still point at the items of the old definition, so they are rebuilt from the
    // new text.
    PutDefinitionXml(*pDefinition, Value);
    Refresh();
}

QString TWinTask::CompatibilityAsString() const
{
    return CompatibilityName(FSettings->Compatibility());
}

// ---- Registered tasks ------------------------------------------------------

TWinRegisteredTask::TWinRegisteredTask(std::shared_ptr<TRegisteredTaskObject> ATask)
    : pRegisteredTask(std::move(ATask))
    , FTaskName(pRegisteredTask->Name())
    , FTask(std::make_unique<TWinTask>(pRegisteredTask->Definition()))
{
    // Wraps the definition's triggers and actions at once, so the lists are filled as soon as the
    // object exists.
    FTask->Refresh();
}

bool TWinRegisteredTask::Enabled() const
{
    return vb(pRegisteredTask->Enabled());
}

void TWinRegisteredTask::SetEnabled(bool Value)
{
    pRegisteredTask->SetEnabled(toVb(Value));
}

std::int32_t TWinRegisteredTask::LastResult() const
{
    return pRegisteredTask->LastTaskResult();
}

TDateTime TWinRegisteredTask::LastRunTime() const
{
    return pRegisteredTask->LastRunTime();
}

TDateTime TWinRegisteredTask::NextRunTime() const
{
    return pRegisteredTask->NextRunTime();
}

QString TWinRegisteredTask::LastRunTimeAsString() const
{
    return TaskTimeToStr(LastRunTime());
}

QString TWinRegisteredTask::NextRunTimeAsString() const
{
    return TaskTimeToStr(NextRunTime());
}

std::int32_t TWinRegisteredTask::NumberOfMissedRuns() const
{
    return pRegisteredTask->NumberOfMissedRuns();
}

QString TWinRegisteredTask::Path() const
{
    return DequoteTaskText(pRegisteredTask->Path());
}

TWinTaskStatus TWinRegisteredTask::Status() const
{
    // States not listed here read as tsUnknown.
    switch (pRegisteredTask->State()) {
    case TaskStateDisabled:
        return tsDisabled;
    case TaskStateQueued:
        return tsQueued;
    case TaskStateReady:
        return tsReady;
    case TaskStateRunning:
        return tsRunning;
    }
    return tsUnknown;
}

QString TWinRegisteredTask::StatusAsString() const
{
    return TaskStatusName(Status());
}

QString TWinRegisteredTask::Xml() const
{
    return pRegisteredTask->Xml();
}

QString TWinRegisteredTask::OutputFile() const
{
    return pRegisteredTask->OutputFile();
}

std::int32_t TWinRegisteredTask::RecordError() const
{
    return pRegisteredTask->RecordError();
}

void TWinRegisteredTask::Refresh()
{
    FTask->Refresh();
}

void TWinRegisteredTask::Run()
{
    pRegisteredTask->Run(0);
}

void TWinRegisteredTask::Stop()
{
    pRegisteredTask->Stop(0);
}

int TWinRegisteredTask::IndexOfApp(const QString& AppFilter)
{
    return FTask->IndexOfApp(AppFilter);
}

// ---- Folder ----------------------------------------------------------------

void TWinTaskFolder::recordError(const ETaskError& E)
{
    FErrMsg = E.Message();
    FErrorCode = E.ErrorCode();
}

std::uint32_t TWinTaskFolder::Refresh()
{
    try {
        // Tasks and subfolders are read from the store again and replace the lists; each task gets
        // its position in FTasks, which IndexOfTask returns as well.
        pTaskCollection = pRootFolder->GetTasks(0);
        TTaskCollection<TRegisteredTaskObject> tasks(pTaskCollection);
        FNumTasks = tasks.Count();
        FTasks.clear();
        for (int i = 1; i <= FNumTasks; ++i) {
            auto task = std::make_unique<TWinRegisteredTask>(tasks.Item(i));
            task->Refresh();
            FTasks.push_back(std::move(task));
            FTasks.back()->SetTaskIndex(static_cast<int>(FTasks.size()) - 1);
        }
        pTaskFolderCollection = pRootFolder->GetFolders(0);
        TTaskCollection<TTaskFolderObject> folders(pTaskFolderCollection);
        FNumFolders = folders.Count();
        FFolders.clear();
        for (int i = 1; i <= FNumFolders; ++i)
            FFolders.push_back(std::make_unique<TWinTaskSubFolder>(folders.Item(i)));
    } catch (const ETaskError& e) {
        // The store's error is kept as the folder's message and code; the code is also returned,
        // so callers can test the result as a signed value.
        recordError(e);
        return FErrorCode;
    }
    FErrorCode = 0;
    return 0;
}

int TWinTaskFolder::IndexOfTask(const QString& TaskName) const
{
    // Names are compared without case, so the first task matching in any case is found.
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (FTasks[i]->TaskName().compare(TaskName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int TWinTaskFolder::IndexOfFolder(const QString& FolderName) const
{
    for (size_t i = 0; i < FFolders.size(); ++i)
        if (FFolders[i]->Name().compare(FolderName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

bool TWinTaskFolder::DeleteTask(const QString& TaskName)
{
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        pRootFolder->DeleteTask(TaskName, 0);
    } catch (const ETaskError& e) {
        recordError(e);
        return false;
    }
    // A failed re-read returns a code with its high bit set, which is negative as a signed value,
    // so the deletion counts as failed then.
    return static_cast<std::int32_t>(Refresh()) >= 0;
}

int TWinTaskFolder::RegisterTask(
    const QString& TaskName, TWinTask* ATask, const QString& Username, const QString& Password)
{
    FErrMsg.clear();
    FErrorCode = 0;
    QString user = Username;
    QString password = Password;
    const TLogonType logon = ATask->LogonType();
    // A token logon sends neither user nor password, a service logon the user only; other logon
    // types pass both as given.
    if (logon == ltToken) {
        user.clear();
        password.clear();
    } else if (logon == ltService)
        password.clear();
    try {
        pRootFolder->RegisterTaskDefinition(
            TaskName, *ATask->Definition(), TaskCreateOrUpdate, user, password, static_cast<int>(logon));
        Refresh();
        // The index in the re-read list, or -1 when the name is not found there; any error of the
        // store also gives -1, with its message and code kept.
        return IndexOfTask(TaskName);
    } catch (const ETaskError& e) {
        recordError(e);
        return -1;
    }
}

int TWinTaskFolder::CreateFolder(const QString& AName)
{
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        pRootFolder->CreateFolder(AName, QString());
    } catch (const ETaskError& e) {
        recordError(e);
        return -1;
    }
    if (static_cast<std::int32_t>(Refresh()) < 0)
        return -1;
    // The index of the new folder in the re-read list; -1 when creating or re-reading failed or
    // the name is not found.
    return IndexOfFolder(AName);
}

bool TWinTaskFolder::DeleteFolder(const QString& AName)
{
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        pRootFolder->DeleteFolder(AName, 0);
    } catch (const ETaskError& e) {
        recordError(e);
        return false;
    }
    return static_cast<std::int32_t>(Refresh()) >= 0;
}

QString TWinTaskFolder::FolderName() const
{
    const QString name = pRootFolder->Name();
    // The root folder is named "\\" and reads as an empty name.
    return name == u"\\" ? QString() : name;
}

// ---- Scheduler -------------------------------------------------------------

TWinTaskScheduler::TWinTaskScheduler()
    : pService(CoTaskScheduler_::Create())
{
}

TWinTaskScheduler::~TWinTaskScheduler()
{
    FTaskFolder.reset();
    pService.reset();
}

int TWinTaskScheduler::Init()
{
    // A negative earlier result is returned as it is, without connecting again.
    if (FResult < 0)
        return FResult;
    pService->Connect();
    return Refresh();
}

bool TWinTaskScheduler::IsRunning()
{
    return TaskStore::Prepare() == 0;
}

int TWinTaskScheduler::Refresh()
{
    // The old folder is dropped first, so after a failure no folder is left and the store's error
    // code is returned instead.
    FTaskFolder.reset();
    try {
        auto folder = pService->GetFolder(FFolder);
        FTaskFolder = std::make_unique<TWinTaskFolder>(folder);
        // The folder's own re-read result is passed on: 0 on success, else the store's error code.
        return static_cast<int>(FTaskFolder->Refresh());
    } catch (const ETaskError& e) {
        FTaskFolder.reset();
        return static_cast<int>(e.ErrorCode());
    }
}

std::unique_ptr<TWinTask> TWinTaskScheduler::NewTask()
{
    auto task = std::make_unique<TWinTask>(pService->NewTask(0));
    // A new task starts at the level every supported desktop offers.
    task->Settings()->SetCompatibility(CurrentCompatibility());
    return task;
}

void TWinTaskScheduler::SetPath(const QString& Value)
{
    FFolder = Value;
    // The new folder is opened at once; its result is not returned, and after a failure no folder
    // is open.
    Refresh();
}

QString TWinTaskScheduler::TickerWarning() const
{
    // Only an active ticker gives no warning; any state not listed gets the text for a ticker that
    // is not installed.
    switch (TaskTicker::State()) {
    case TaskTicker::tsActive:
        return QString();
    case TaskTicker::tsInactive:
        return rsTickerInactive();
    case TaskTicker::tsRunnerMissing:
        return rsTickerRunnerMissing();
    case TaskTicker::tsUnavailable:
        return rsTickerUnavailable();
    case TaskTicker::tsCronStopped:
        return rsTickerCronStopped();
    case TaskTicker::tsNoUserManager:
        return SafeFormat(rsTickerNoUserManager(), { GetCurrentUserName() });
    default:
        return rsTickerNotInstalled();
    }
}

QString TWinTaskScheduler::LogonWarning(TLogonType Logon) const
{
    // Warns only when the logon type runs without a logged-on user, the system runs systemd and
    // lingering is not on for the user; every other case gives no text.
    if (!RunsWithoutLogon(static_cast<int>(Logon)) || !TaskTicker::OnSystemd()
        || TaskTicker::Lingering() == TaskTicker::lsOn)
        return QString();
    return SafeFormat(rsRunsOnlyLoggedOn(), { GetCurrentUserName() });
}

int InitWinTaskScheduler(std::unique_ptr<TWinTaskScheduler>& Scheduler)
{
    // The only reason not to work: the store cannot be used. Its reason is
    // the answer, so the message can tell it.
    if (!TWinTaskScheduler::IsRunning())
        return HResultFromErrno(TaskStore::Prepare());
    auto scheduler = std::make_unique<TWinTaskScheduler>();
    TWinTaskScheduler* s = scheduler.get();
    // The caller owns the scheduler before Init runs, so it is kept even when Init returns an
    // error code.
    Scheduler = std::move(scheduler);
    return s->Init();
}
