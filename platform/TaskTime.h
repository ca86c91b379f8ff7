#pragma once
// Date-time values and ISO-8601 texts of scheduled tasks. A date-time value
// counts days since 30 December 1899 with the time of day as fraction, on the
// local clock, as the task classes and the wizard calculate with it; the task
// definitions hold ISO-8601 texts. The readers never raise: what they cannot
// read is 0.
#include <QString>

#include <cstdint>
#include <ctime>
#include <unordered_map>

using TDateTime = double;

// A date-time value from its parts; false (and Value untouched) when they
// form no valid date and time.
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, TDateTime& Value);
// The parts of a value (seconds rounded to the nearest whole one).
void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second);

// The local clock time of an instant, and the instant of a local clock time.
// A clock time that a daylight-saving change skips counts as the time it
// moves to (02:30 on the spring day is 03:30); one that occurs twice counts
// as its first occurrence.
TDateTime DateTimeFromTime(std::time_t Instant);
std::time_t TimeFromDateTime(TDateTime Value);
// The instant of a local clock time given by its parts (normalised as
// mktime does: day 32 is the next month's first).
std::time_t LocalInstant(int Year, int Month, int Day, int Hour, int Minute, int Second);
// Now on the local clock.
TDateTime NowDateTime();

// While one lives, LocalInstant in the thread that made it reads the zone's
// offsets as they stood when it was made, kept for each day, instead of
// asking mktime, which looks at the zone file again on every call and, in a
// zone without daylight saving, searches years for a summer time. The answer
// is the same: a day whose surroundings show one offset converts by it, and
// the days around a change of offset still go through mktime. For work that
// converts many times at once (a tick of the task runner); a zone changed
// while it lives is seen by the next one.
class TLocalZoneCache {
public:
    TLocalZoneCache();
    ~TLocalZoneCache();
    TLocalZoneCache(const TLocalZoneCache&) = delete;
    TLocalZoneCache& operator=(const TLocalZoneCache&) = delete;

    // The instant of a clock time given as the seconds timegm makes of it;
    // false near a change of offset, where the caller asks mktime.
    bool Instant(std::time_t Wall, std::time_t& Result);

private:
    // The offset over one UTC day, when every sample of it agrees.
    struct TSpan {
        bool Uniform = false;
        long Offset = 0;
        int IsDst = 0;
    };
    const TSpan& span(long long Day);

    std::unordered_map<long long, TSpan> FSpans;
    long long FLastDay = 0;
    bool FLastKnown = false;
    bool FLastUniform = false;
    long FLastOffset = 0;
    TLocalZoneCache* FOuter;
};

// The reading of an ISO-8601 date-time text.
struct TIsoDateTime {
    TDateTime DateTime = 0; // local clock time as written; 0 when there is none
    bool HasZone = false; // text was left after the seconds
};

// Reads year, month, day, hour, minute and second in this order, skipping
// whatever separates them; no zone conversion is made.
TIsoDateTime ParseIsoDateTime(const QString& Text);
TDateTime IsoToDateTime(const QString& Text);
// yyyy-mm-ddThh:nn:ss, with WithZone the UTC offset the local clock has at
// that time appended ("Z", "+01:00"); empty for values below 1.0 (no date).
QString DateTimeToIso(TDateTime Value, bool WithZone);
// The instant an ISO-8601 date-time text names: a zone designator ("Z",
// "+hh:mm", "-hh:mm") is honoured, any other text is local clock time.
// False for a text without a valid date.
bool IsoToInstant(const QString& Text, std::time_t& Instant);

// Durations, written exactly: "PTnHnMnS" below a day, "PnD" and the rest
// as "TnHnMnS" from a day on (P1DT1H). Both P1DT1H and PT25H read as 25 h.
// Each count is read whole; a total beyond 32 bits reads as UINT32_MAX.
std::uint32_t IsoDurationToSeconds(const QString& Text);
QString SecondsToIsoDuration(std::uint32_t Seconds);
// Whether Text is a duration that IsoDurationToSeconds reads as it means:
// "P", then whole days, then "T" and whole hours, minutes and seconds, in
// this order, at least one of them (letters in either case). A sign, a
// fraction, weeks, months, years or other text are not.
bool IsIsoDuration(const QString& Text);
