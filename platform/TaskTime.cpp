#include "TaskTime.h"

#include <QDate>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace {

const QDate DateZero(1899, 12, 30);

// The next run of ASCII digits in Text as a number kept to 16 bits (0 when
// there is none or it exceeds 32 bits); Text loses everything up to it.
std::uint16_t readIsoNumber(QString& Text)
{
    qsizetype i = 0;
    const qsizetype n = Text.size();
    while (i < n && !(Text[i] >= u'0' && Text[i] <= u'9'))
        ++i;
    const qsizetype start = i;
    while (i < n && Text[i] >= u'0' && Text[i] <= u'9')
        ++i;
    bool ok = false;
    const int value = start < i ? Text.mid(start, i - start).toInt(&ok) : 0;
    Text.remove(0, i);
    return ok ? static_cast<std::uint16_t>(value & 0xFFFF) : 0;
}

// The next run of ASCII digits in Text read whole, stopping at UINT32_MAX
// (0 when there is none); Text loses everything up to it. For durations,
// where a count cut to 16 bits would be another duration.
std::uint64_t readDurationNumber(QString& Text)
{
    qsizetype i = 0;
    const qsizetype n = Text.size();
    while (i < n && !(Text[i] >= u'0' && Text[i] <= u'9'))
        ++i;
    std::uint64_t value = 0;
    for (; i < n && Text[i] >= u'0' && Text[i] <= u'9'; ++i)
        value = std::min<std::uint64_t>(value * 10 + (Text[i].unicode() - u'0'), UINT32_MAX);
    Text.remove(0, i);
    return value;
}

std::tm clockParts(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    std::tm t {};
    t.tm_year = Year - 1900;
    t.tm_mon = Month - 1;
    t.tm_mday = Day;
    t.tm_hour = Hour;
    t.tm_min = Minute;
    t.tm_sec = Second;
    return t;
}

std::tm localParts(std::time_t Instant)
{
    std::tm t {};
    localtime_r(&Instant, &t);
    return t;
}

constexpr long long SecondsPerDay = 86400;
// No offset in the zone database lasts less than four days (the shortest is
// a wartime one of 96 hours, since 1970 a week): samples three hours apart
// that agree leave no room for a change between them.
constexpr long long SampleStep = 3 * 3600;

long long floorDiv(long long A, long long B)
{
    return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

thread_local TLocalZoneCache* ActiveZoneCache = nullptr;

// Both readings of the clock time, with and without daylight saving. In the
// hour that occurs twice both show the clock time again and the earlier is
// the first occurrence; in the hour that is skipped neither does, and the
// later one is the time the clock moved to.
std::time_t askMktime(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    std::time_t exact = -1;
    std::time_t moved = -1;
    for (const int dst : { 1, 0 }) {
        std::tm t = clockParts(Year, Month, Day, Hour, Minute, Second);
        t.tm_isdst = dst;
        std::tm asked = t;
        const std::time_t r = std::mktime(&t);
        if (r == -1)
            continue;
        // The request normalised by the calendar alone (day 32 is the next
        // month's first), without any zone.
        timegm(&asked);
        const std::tm back = localParts(r);
        if (back.tm_hour == asked.tm_hour && back.tm_min == asked.tm_min && back.tm_mday == asked.tm_mday) {
            if (exact == -1 || r < exact)
                exact = r;
        } else if (moved == -1 || r > moved)
            moved = r;
    }
    return exact != -1 ? exact : moved;
}

} // namespace

TLocalZoneCache::TLocalZoneCache()
    : FOuter(ActiveZoneCache)
{
    // Reads the zone as it is now; later changes wait for the next cache.
    tzset();
    ActiveZoneCache = this;
}

TLocalZoneCache::~TLocalZoneCache()
{
    ActiveZoneCache = FOuter;
}

const TLocalZoneCache::TSpan& TLocalZoneCache::span(long long Day)
{
    const auto found = FSpans.find(Day);
    if (found != FSpans.end())
        return found->second;
    TSpan s;
    bool first = true;
    s.Uniform = true;
    // Both ends included: neighbouring days share their boundary sample.
    for (long long at = Day * SecondsPerDay; at <= (Day + 1) * SecondsPerDay; at += SampleStep) {
        const std::time_t t = static_cast<std::time_t>(at);
        std::tm lt {};
        if (!localtime_r(&t, &lt)) {
            s.Uniform = false;
            break;
        }
        if (first) {
            s.Offset = lt.tm_gmtoff;
            s.IsDst = lt.tm_isdst;
            first = false;
        } else if (lt.tm_gmtoff != s.Offset || lt.tm_isdst != s.IsDst) {
            s.Uniform = false;
            break;
        }
    }
    return FSpans.emplace(Day, s).first->second;
}

bool TLocalZoneCache::Instant(std::time_t Wall, std::time_t& Result)
{
    const long long day = floorDiv(static_cast<long long>(Wall), SecondsPerDay);
    if (!FLastKnown || day != FLastDay) {
        // The clock time's instant lies within a day of it (offsets stay
        // below 16 hours), and so does every other instant that shows the
        // same clock time: with one offset over the day before, the day and
        // the day after, that offset alone names it.
        const TSpan& before = span(day - 1);
        const TSpan& same = span(day);
        const TSpan& after = span(day + 1);
        FLastUniform = before.Uniform && same.Uniform && after.Uniform && before.Offset == same.Offset
            && after.Offset == same.Offset && before.IsDst == same.IsDst && after.IsDst == same.IsDst;
        FLastOffset = same.Offset;
        FLastDay = day;
        FLastKnown = true;
    }
    if (!FLastUniform)
        return false;
    Result = Wall - FLastOffset;
    return true;
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, TDateTime& Value)
{
    const QDate d(Year, Month, Day);
    if (Year < 1 || !d.isValid() || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0
        || Second > 59)
        return false;
    Value = static_cast<double>(DateZero.daysTo(d)) + (Hour * 3600 + Minute * 60 + Second) / 86400.0;
    return true;
}

void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second)
{
    double days = std::floor(Value);
    long long secs = std::llround((Value - days) * 86400.0);
    if (secs >= 86400) {
        days += 1;
        secs -= 86400;
    }
    const QDate d = DateZero.addDays(static_cast<qint64>(days));
    Year = d.year();
    Month = d.month();
    Day = d.day();
    Hour = static_cast<int>(secs / 3600);
    Minute = static_cast<int>(secs / 60 % 60);
    Second = static_cast<int>(secs % 60);
}

TDateTime DateTimeFromTime(std::time_t Instant)
{
    const std::tm t = localParts(Instant);
    TDateTime v = 0;
    TryEncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, v);
    return v;
}

std::time_t LocalInstant(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    if (TLocalZoneCache* cache = ActiveZoneCache) {
        std::tm t = clockParts(Year, Month, Day, Hour, Minute, Second);
        const std::time_t wall = timegm(&t);
        std::time_t r = 0;
        if (wall != -1 && cache->Instant(wall, r))
            return r;
    }
    return askMktime(Year, Month, Day, Hour, Minute, Second);
}

std::time_t TimeFromDateTime(TDateTime Value)
{
    int y, m, d, h, n, s;
    DecodeDateTime(Value, y, m, d, h, n, s);
    return LocalInstant(y, m, d, h, n, s);
}

TDateTime NowDateTime()
{
    return DateTimeFromTime(std::time(nullptr));
}

TIsoDateTime ParseIsoDateTime(const QString& Text)
{
    TIsoDateTime r;
    if (Text.isEmpty())
        return r;
    QString rest = Text;
    int parts[6];
    for (int& p : parts)
        p = readIsoNumber(rest);
    TDateTime v = 0;
    if (!TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], v))
        return r;
    r.DateTime = v;
    r.HasZone = !rest.isEmpty();
    return r;
}

TDateTime IsoToDateTime(const QString& Text)
{
    return ParseIsoDateTime(Text).DateTime;
}

QString DateTimeToIso(TDateTime Value, bool WithZone)
{
    if (Value < 1.0)
        return QString();
    int y, m, d, h, n, s;
    DecodeDateTime(Value, y, m, d, h, n, s);
    QString r = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h, n, s);
    if (WithZone) {
        // The offset the clock has at the instant written (summer time in
        // July even when written in December), so that the text names the
        // instant the local reading gives. A clock time that a change skips
        // is written with the offset before it: 02:30+01:00 is the 03:30 the
        // clock shows then.
        std::tm wall = clockParts(y, m, d, h, n, s);
        const long offset = static_cast<long>(timegm(&wall) - LocalInstant(y, m, d, h, n, s)) / 60;
        if (offset == 0)
            r += u'Z';
        else
            r += QString::asprintf(
                "%c%02ld:%02ld", offset > 0 ? '+' : '-', std::labs(offset) / 60, std::labs(offset) % 60);
    }
    return r;
}

bool IsoToInstant(const QString& Text, std::time_t& Instant)
{
    const TIsoDateTime iso = ParseIsoDateTime(Text);
    if (iso.DateTime < 1.0)
        return false;
    int y, m, d, h, n, s;
    DecodeDateTime(iso.DateTime, y, m, d, h, n, s);
    // The designator follows the seconds (and an optional fraction).
    QString zone = Text.trimmed();
    const qsizetype timePart = zone.indexOf(u'T', 0, Qt::CaseInsensitive);
    zone = timePart >= 0 ? zone.mid(timePart + 1) : QString();
    qsizetype z = zone.indexOf(u'Z', 0, Qt::CaseInsensitive);
    if (z < 0)
        z = zone.indexOf(u'+');
    if (z < 0)
        z = zone.indexOf(u'-');
    if (z < 0) {
        Instant = LocalInstant(y, m, d, h, n, s);
        return true;
    }
    long offset = 0;
    if (zone[z] == u'+' || zone[z] == u'-') {
        const QString hm = zone.mid(z + 1);
        const int hh = hm.left(2).toInt();
        const int mm = hm.size() >= 5 ? hm.mid(3, 2).toInt() : hm.mid(2, 2).toInt();
        offset = (hh * 60L + mm) * 60L * (zone[z] == u'-' ? -1 : 1);
    }
    std::tm t = clockParts(y, m, d, h, n, s);
    Instant = timegm(&t) - offset;
    return true;
}

std::uint32_t IsoDurationToSeconds(const QString& Text)
{
    if (!Text.startsWith(u'P', Qt::CaseInsensitive))
        return 0;
    QString rest = Text.mid(1);
    // Each part adds at most UINT32_MAX * 86400, so a sum held at the limit
    // never wraps, however many parts the text has.
    std::uint64_t seconds = 0;
    const auto add = [&seconds](std::uint64_t Count, std::uint64_t Unit) {
        seconds = std::min<std::uint64_t>(seconds + Count * Unit, UINT32_MAX);
    };
    // Days, then the time after "T": P1DT1H and PT25H are the same 25 hours.
    if (!rest.startsWith(u'T', Qt::CaseInsensitive)) {
        const std::uint64_t v = readDurationNumber(rest);
        if (!rest.startsWith(u'D', Qt::CaseInsensitive))
            return 0;
        add(v, 86400);
        rest.remove(0, 1);
    }
    if (rest.startsWith(u'T', Qt::CaseInsensitive)) {
        while (!rest.isEmpty()) {
            const std::uint64_t v = readDurationNumber(rest);
            if (rest.startsWith(u'H', Qt::CaseInsensitive))
                add(v, 3600);
            else if (rest.startsWith(u'M', Qt::CaseInsensitive))
                add(v, 60);
            else if (rest.startsWith(u'S', Qt::CaseInsensitive))
                add(v, 1);
            if (!rest.isEmpty())
                rest.remove(0, 1);
        }
    }
    return std::uint32_t(seconds);
}

QString SecondsToIsoDuration(std::uint32_t Seconds)
{
    if (Seconds == 0)
        return QString();
    // Exact: a limit of 25 hours cut to one day would stop a run an hour
    // early.
    QString r = QStringLiteral("P");
    if (const std::uint32_t d = Seconds / 86400)
        r += QString::number(d) + u'D';
    if (Seconds % 86400 == 0)
        return r;
    r += u'T';
    if (const std::uint32_t h = Seconds / 3600 % 24)
        r += QString::number(h) + u'H';
    if (const std::uint32_t m = Seconds / 60 % 60)
        r += QString::number(m) + u'M';
    if (const std::uint32_t s = Seconds % 60)
        r += QString::number(s) + u'S';
    return r;
}

bool IsIsoDuration(const QString& Text)
{
    // The parts in order; each a run of digits and its letter.
    static const char units[] = { 'D', 'H', 'M', 'S' };
    if (!Text.startsWith(u'P', Qt::CaseInsensitive))
        return false;
    qsizetype i = 1;
    size_t next = 0;
    bool any = false;
    bool time = false;
    bool timePart = false;
    while (i < Text.size()) {
        if (!time && (Text[i] == u'T' || Text[i] == u't')) {
            time = true;
            next = 1;
            ++i;
            continue;
        }
        const qsizetype digits = i;
        while (i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9')
            ++i;
        if (i == digits || i == Text.size() || Text[i].unicode() > 127)
            return false;
        const char unit = static_cast<char>(Text[i].toUpper().unicode());
        while (next < std::size(units) && units[next] != unit)
            ++next;
        // Days only before "T", the others only after it.
        if (next == std::size(units) || (next == 0) == time)
            return false;
        ++next;
        ++i;
        any = true;
        timePart = timePart || time;
    }
    return any && (!time || timePart);
}
