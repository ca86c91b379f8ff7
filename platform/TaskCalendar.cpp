/*
 * Computes when a time-based trigger starts its task, with no shared state. makePlan turns a
 * trigger into a TPlan of parsed instants and seconds. forEachSeries walks local days from a
 * lookback before the window, and hands each day's delayed start and the end of its repetition
 * series to a visitor. seriesRuns then counts the repetitions of one series inside the window.
 * FirstRunIn and CountRunsIn fold over these series, and NextRun tries year-long windows with
 * FirstRunIn.
 */
#include "TaskCalendar.h"

#include "TaskTime.h"

#include <QDate>

#include <algorithm>
#include <limits>

namespace TaskCalendar {

namespace {

// Marks "no end" and "nothing found"; being the largest time_t, it loses every std::min.
constexpr std::time_t Never = std::numeric_limits<std::time_t>::max();

struct TPlan {
    const TTaskTrigger* T = nullptr;
    QDate StartDate;
    int Hour = 0, Minute = 0, Second = 0;
    std::time_t StartInstant = 0;
    std::time_t End = Never;
    std::uint32_t Interval = 0;
    std::uint32_t Duration = 0;
    std::uint32_t RandomDelay = 0;
};

// False for a disabled or non-time trigger or a start that does not parse; an end boundary that
// does not parse is dropped and leaves End at Never.
bool makePlan(const TTaskTrigger& T, TPlan& P)
{
    if (!T.Enabled || !IsTimeBased(T))
        return false;
    P.T = &T;
    // A start written with a zone is an instant; the days repeat on the
    // local clock from there.
    if (!IsoToInstant(T.StartBoundary, P.StartInstant))
        return false;
    std::tm lt {};
    localtime_r(&P.StartInstant, &lt);
    P.StartDate = QDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    P.Hour = lt.tm_hour;
    P.Minute = lt.tm_min;
    P.Second = lt.tm_sec;
    std::time_t end = 0;
    if (!T.EndBoundary.isEmpty() && IsoToInstant(T.EndBoundary, end))
        P.End = end;
    P.Interval = IsoDurationToSeconds(T.Repetition.Interval);
    P.Duration = P.Interval ? IsoDurationToSeconds(T.Repetition.Duration) : 0;
    P.RandomDelay = IsoDurationToSeconds(T.RandomDelay);
    return true;
}

bool dayMatches(const TPlan& P, const QDate& D)
{
    const TTaskTrigger& T = *P.T;
    if (D < P.StartDate)
        return false;
    // QDate numbers Monday 1 to Sunday 7, so the remainder puts Sunday at 0, as the DaysOfWeek
    // bits do.
    const int weekday = D.dayOfWeek() % 7; // Sunday 0
    const auto monthOk = [&] { return T.MonthsOfYear == 0 || (T.MonthsOfYear & (1 << (D.month() - 1))); };
    switch (T.Type) {
    case tkTime:
        return D == P.StartDate;
    case tkDaily:
        // An interval below 1 counts as 1. Example: start on a Monday with DaysInterval 3; the
        // Thursday, 3 days on, matches and the Wednesday does not.
        return P.StartDate.daysTo(D) % std::max<int>(1, T.DaysInterval) == 0;
    case tkWeekly: {
        if (!(T.DaysOfWeek & (1 << weekday)))
            return false;
        // Weeks are counted between the Sundays that begin them. Example: start on a Wednesday
        // with WeeksInterval 2. A Monday twelve days later lies in a week whose Sunday is 14 days
        // after w0, so it matches when its bit is set.
        const QDate w0 = P.StartDate.addDays(-(P.StartDate.dayOfWeek() % 7));
        const QDate w = D.addDays(-weekday);
        return (w0.daysTo(w) / 7) % std::max<int>(1, T.WeeksInterval) == 0;
    }
    case tkMonthly:
        if (!monthOk())
            return false;
        return (T.DaysOfMonth & (1u << (D.day() - 1)))
            || ((T.DaysOfMonth & LastDayOfMonthBit) && D.day() == D.daysInMonth());
    case tkMonthlyDow: {
        if (!monthOk() || !(T.DaysOfWeek & (1 << weekday)))
            return false;
        // Days 1 to 7 are week 0 and days 22 to 28 week 3. Days 29 to 31 are week 4, which only
        // the last-week flag reaches; that flag covers the last seven days of the month (24 to 30
        // in a 30-day month).
        const int week = (D.day() - 1) / 7;
        return (week < 4 && (T.WeeksOfMonth & (1 << week)))
            || (T.RunOnLastWeekOfMonth && D.day() > D.daysInMonth() - 7);
    }
    }
    return false;
}

std::uint32_t delayFor(const TPlan& P, std::time_t Base, const QString& Seed)
{
    if (P.RandomDelay == 0)
        return 0;
    // FNV-1a over the seed and the start: the same start always gets the
    // same delay, so every tick agrees on when it is due.
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (const QChar c : Seed)
        mix(c.unicode());
    // The delay is repeatable and lies in [0, RandomDelay]; RandomDelay 600 gives 0 to 600
    // seconds. The bytes of the undelayed start are mixed in, so another day gets another delay.
    for (int i = 0; i < 8; ++i)
        mix(static_cast<std::uint64_t>(Base) >> (8 * i) & 0xFF);
    return static_cast<std::uint32_t>(h % (std::uint64_t(P.RandomDelay) + 1));
}

// Calls Visit(start, seriesEnd) for every repetition series whose runs may
// fall in (From, To], in the order of their starts; Visit returns false to
// stop. A series without a duration lasts until the next one begins.
template <class F>
void forEachSeries(const TPlan& P, std::time_t From, std::time_t To, const QString& Seed, F Visit)
{
    // Series that began before From may still run in the window.
    std::time_t lookback = 86400 + P.RandomDelay;
    // Example: with no repetition and no random delay the lookback is one day. A 15-minute
    // interval without a duration adds 400 days, because such a series lasts until the next start.
    if (P.Interval)
        lookback += P.Duration ? P.Duration : 400 * 86400;
    const std::time_t first = From > lookback ? From - lookback : 0;
    std::tm lt {};
    localtime_r(&first, &lt);
    QDate day(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    if (day < P.StartDate || P.T->Type == tkTime)
        day = P.StartDate;

    bool havePrev = false;
    std::time_t prev = 0;
    // A series ends at its duration, or at the next start when it repeats without one. It never
    // ends later than one second past End, so seriesRuns' t < End still takes a run at End itself.
    const auto close = [&](std::time_t start, std::time_t next) {
        std::time_t end = Never;
        if (P.Duration)
            end = start + P.Duration;
        else if (P.Interval && next != Never)
            end = next;
        return Visit(start, std::min(end, P.End == Never ? Never : P.End + 1));
    };
    for (;; day = day.addDays(1)) {
        if (!dayMatches(P, day)) {
            if (P.T->Type == tkTime && day > P.StartDate)
                break;
            // Far enough past the window that no later day can matter.
            if (LocalInstant(day.year(), day.month(), day.day(), 0, 0, 0) > To + 86400)
                break;
            continue;
        }
        const std::time_t base = P.T->Type == tkTime
            ? P.StartInstant
            : LocalInstant(day.year(), day.month(), day.day(), P.Hour, P.Minute, P.Second);
        if (base < P.StartInstant)
            continue;
        const std::time_t start = base + delayFor(P, base, Seed);
        // A series is visited only once the next start is known, because that start may be its
        // end; Visit returning false stops the walk.
        if (havePrev && !close(prev, start))
            return;
        // The previous series was just visited, so clearing havePrev keeps it from being visited
        // twice; a start past To or End opens no series.
        if (start > To || start > P.End) {
            havePrev = false;
            break;
        }
        havePrev = true;
        prev = start;
        if (P.T->Type == tkTime)
            break;
    }
    if (havePrev)
        close(prev, Never);
}

// Runs of one series in (From, To]: the first and how many (up to Limit).
void seriesRuns(const TPlan& P, std::time_t Start, std::time_t End, std::time_t From, std::time_t To,
    std::time_t& FirstRun, int& Count, int Limit)
{
    FirstRun = Never;
    const std::time_t last = std::min(To, P.End);
    if (!P.Interval) {
        if (Start > From && Start <= last) {
            FirstRun = Start;
            ++Count;
        }
        return;
    }
    std::time_t k = 0;
    // k is the first repetition after From. Example: Start 08:00, Interval 900 s, From 08:20 gives
    // k = 1200 / 900 + 1 = 2, so the first run is 08:30.
    if (From >= Start)
        k = (From - Start) / P.Interval + 1;
    // The t == Start case keeps the first run of a series whose end equals its start. Count adds
    // to the caller's running total and stops at Limit.
    for (std::time_t t = Start + k * P.Interval; t <= last && (t < End || t == Start) && Count < Limit;
         t += P.Interval) {
        if (FirstRun == Never)
            FirstRun = t;
        ++Count;
    }
}

} // namespace

bool IsTimeBased(const TTaskTrigger& T)
{
    return T.Type == tkTime || T.Type == tkDaily || T.Type == tkWeekly || T.Type == tkMonthly
        || T.Type == tkMonthlyDow;
}

bool FirstRunIn(const TTaskTrigger& T, std::time_t From, std::time_t To, TRun& Run, const QString& Seed)
{
    TPlan P;
    if (!makePlan(T, P) || To <= From)
        return false;
    std::time_t best = Never;
    std::time_t bestEnd = 0;
    forEachSeries(P, From, To, Seed, [&](std::time_t start, std::time_t end) {
        // Series arrive in start order and no run comes before its series' start, so once a start
        // passes the best run found, no later series can beat it.
        if (start > best)
            return false;
        std::time_t first;
        int count = 0;
        seriesRuns(P, start, end, From, std::min(To, best), first, count, 1);
        if (first < best) {
            best = first;
            bestEnd = P.Interval && end != Never ? end : 0;
        }
        return true;
    });
    if (best == Never)
        return false;
    Run.Start = best;
    Run.SeriesEnd = bestEnd;
    return true;
}

int CountRunsIn(const TTaskTrigger& T, std::time_t From, std::time_t To, int Limit, const QString& Seed)
{
    TPlan P;
    if (!makePlan(T, P) || To <= From)
        return 0;
    int count = 0;
    forEachSeries(P, From, To, Seed, [&](std::time_t start, std::time_t end) {
        std::time_t first;
        seriesRuns(P, start, end, From, To, first, count, Limit);
        return count < Limit;
    });
    return count;
}

bool NextRun(const TTaskTrigger& T, std::time_t After, TRun& Run, const QString& Seed)
{
    // A year at a time, so a trigger that starts soon is found without
    // walking the days of ten years.
    for (int year = 0; year < 10; ++year) {
        // The windows (from, from + 366 days] abut, so no instant of the ten years is skipped.
        const std::time_t from = After + std::time_t(year) * 366 * 86400;
        if (FirstRunIn(T, from, from + 366 * 86400, Run, Seed))
            return true;
    }
    return false;
}

} // namespace TaskCalendar
