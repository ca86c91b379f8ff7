#include "TaskTime.h"

#include "TestSupport.h"

#include <QDate>

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

namespace {

TDateTime dt(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, v));
    return v;
}

} // namespace

TEST(TaskTime, ReadsIsoDateTimes)
{
    struct Case {
        const char* text;
        TDateTime value;
        bool zone;
    };
    const Case cases[] = {
        { "2024-03-01T08:30:00", dt(2024, 3, 1, 8, 30), false },
        { "2024-03-01T08:30:00+02:00", dt(2024, 3, 1, 8, 30), true },
        { "2024-03-01T08:30:00Z", dt(2024, 3, 1, 8, 30), true },
        { "2024-03-01T08:30:00.5", dt(2024, 3, 1, 8, 30), true },
        { "2024-02-29T23:59:59", dt(2024, 2, 29, 23, 59, 59), false },
        { "2024-03-01", dt(2024, 3, 1), false },
        { "2024-13-01T08:30:00", 0, false },
        { "2023-02-29T08:00:00", 0, false },
        { "2024-03-01T24:00:00", 0, false },
        { "abc", 0, false },
        { "", 0, false },
        // Numbers keep their low 16 bits: 67560 is 2024.
        { "67560-03-01T08:30:00", dt(2024, 3, 1, 8, 30), false },
    };
    for (const Case& c : cases) {
        const TIsoDateTime r = ParseIsoDateTime(QString::fromLatin1(c.text));
        EXPECT_DOUBLE_EQ(r.DateTime, c.value) << c.text;
        EXPECT_EQ(r.HasZone, c.zone) << c.text;
        EXPECT_DOUBLE_EQ(IsoToDateTime(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

TEST(TaskTime, WritesIsoDateTimesWithTheCurrentOffset)
{
    EXPECT_EQ(DateTimeToIso(0.5, false), QString());
    EXPECT_EQ(DateTimeToIso(dt(2000, 1, 1, 6, 5, 4), false), QStringLiteral("2000-01-01T06:05:04"));
    {
        // The offset is the one in force when writing, whatever the date.
        ScopedEnv tz("TZ", QStringLiteral("Etc/GMT-1"));
        tzset();
        EXPECT_EQ(DateTimeToIso(dt(2000, 1, 1, 6, 5, 4), true), QStringLiteral("2000-01-01T06:05:04+01:00"));
    }
    {
        ScopedEnv tz("TZ", QStringLiteral("UTC"));
        tzset();
        EXPECT_EQ(DateTimeToIso(dt(2000, 7, 1, 6, 5, 4), true), QStringLiteral("2000-07-01T06:05:04Z"));
    }
    {
        ScopedEnv tz("TZ", QStringLiteral("Asia/Kolkata"));
        tzset();
        EXPECT_TRUE(DateTimeToIso(dt(2000, 1, 1), true).endsWith(QStringLiteral("+05:30")));
    }
    tzset();
}

TEST(TaskTime, ZonedTimesCarryTheOffsetOfTheirOwnDate)
{
    // Each case under its own zone; the text must name the instant the
    // local clock shows at that time, whatever today's offset is, and read
    // back to the same clock time.
    struct Case {
        const char* zone;
        int y, m, d, h, n;
        const char* text;
        int backH, backN; // the clock time the text reads back to
    };
    const Case cases[] = {
        { "Europe/Berlin", 2026, 7, 1, 10, 0, "2026-07-01T10:00:00+02:00", 10, 0 },
        { "Europe/Berlin", 2026, 12, 1, 10, 0, "2026-12-01T10:00:00+01:00", 10, 0 },
        // 02:30 on 29 March 2026 is skipped: it counts as 03:30, as the
        // local reading of the suite gives it.
        { "Europe/Berlin", 2026, 3, 29, 2, 30, "2026-03-29T02:30:00+01:00", 3, 30 },
        // 02:30 on 25 October 2026 occurs twice: the first, in summer time.
        { "Europe/Berlin", 2026, 10, 25, 2, 30, "2026-10-25T02:30:00+02:00", 2, 30 },
        { "Asia/Kolkata", 2026, 7, 1, 10, 0, "2026-07-01T10:00:00+05:30", 10, 0 },
        { "Asia/Kathmandu", 2026, 1, 15, 23, 59, "2026-01-15T23:59:00+05:45", 23, 59 },
        { "Australia/Adelaide", 2026, 1, 10, 3, 0, "2026-01-10T03:00:00+10:30", 3, 0 },
        { "Australia/Adelaide", 2026, 7, 10, 3, 0, "2026-07-10T03:00:00+09:30", 3, 0 },
        { "America/New_York", 2026, 7, 4, 21, 15, "2026-07-04T21:15:00-04:00", 21, 15 },
        { "America/New_York", 2026, 1, 4, 21, 15, "2026-01-04T21:15:00-05:00", 21, 15 },
        { "America/St_Johns", 2026, 7, 1, 0, 30, "2026-07-01T00:30:00-02:30", 0, 30 },
        { "America/St_Johns", 2026, 12, 31, 0, 30, "2026-12-31T00:30:00-03:30", 0, 30 },
        { "UTC", 2026, 7, 1, 10, 0, "2026-07-01T10:00:00Z", 10, 0 },
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", QString::fromLatin1(c.zone));
        tzset();
        const QString text = DateTimeToIso(dt(c.y, c.m, c.d, c.h, c.n), true);
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.zone;
        std::time_t instant = 0;
        ASSERT_TRUE(IsoToInstant(text, instant)) << c.zone;
        EXPECT_DOUBLE_EQ(DateTimeFromTime(instant), dt(c.y, c.m, c.d, c.backH, c.backN))
            << c.zone << ' ' << text.toStdString();
        EXPECT_EQ(instant, LocalInstant(c.y, c.m, c.d, c.h, c.n, 0)) << c.zone << ' ' << text.toStdString();
        // Read as clock time the text is what was written.
        EXPECT_DOUBLE_EQ(IsoToDateTime(text), dt(c.y, c.m, c.d, c.h, c.n)) << c.zone;
    }
    tzset();
}

TEST(TaskTime, ReadsAndWritesDurations)
{
    const std::pair<const char*, std::uint32_t> reads[] = { { "PT1H30M", 5400 }, { "pt15m", 900 },
        { "P2D", 172800 }, { "", 0 }, { "15M", 0 }, { "PT59S", 59 }, { "P1DT2H", 93600 }, { "P1W", 0 },
        { "P1M", 0 }, { "PT72H", 259200 }, { "PT0S", 0 }, { "PTxyz", 0 }, { "p1dt1h", 90000 },
        { "P1DT30M", 88200 }, { "PT25H", 90000 }, { "P1Y", 0 },
        // Each count is read whole: none is cut to 16 bits.
        { "PT100000S", 100000 }, { "PT65537S", 65537 }, { "PT65536H", 235929600 }, { "PT70000M", 4200000 },
        { "P49710D", 49710u * 86400u }, { "P1DT65536S", 86400 + 65536 }, { "PT4294967295S", UINT32_MAX },
        { "P49710DT6H28M14S", UINT32_MAX - 1 },
        // A count that does not fit stops at the largest limit, never wraps.
        { "P60000DT60000H", UINT32_MAX }, { "PT4294967296S", UINT32_MAX }, { "P49710DT6H28M16S", UINT32_MAX },
        { "PT99999999999999999999999999S", UINT32_MAX }, { "P65536D", UINT32_MAX },
        { "PT4294967295H4294967295H4294967295H", UINT32_MAX } };
    for (const auto& [text, seconds] : reads)
        EXPECT_EQ(IsoDurationToSeconds(QString::fromLatin1(text)), seconds) << text;

    const std::pair<std::uint32_t, const char*> writes[] = { { 0, "" }, { 60, "PT1M" }, { 3661, "PT1H1M1S" },
        { 86400, "P1D" }, { 5400, "PT1H30M" }, { 59, "PT59S" }, { 90000, "P1DT1H" }, { 108000, "P1DT6H" },
        { 129600, "P1DT12H" }, { 88200, "P1DT30M" }, { 172799, "P1DT23H59M59S" }, { 172800, "P2D" },
        { 86401, "P1DT1S" }, { UINT32_MAX, "P49710DT6H28M15S" } };
    for (const auto& [seconds, text] : writes) {
        EXPECT_EQ(SecondsToIsoDuration(seconds), QString::fromLatin1(text)) << seconds;
        // What is written reads back as it was.
        EXPECT_EQ(IsoDurationToSeconds(SecondsToIsoDuration(seconds)), seconds) << seconds;
        if (seconds != 0) {
            EXPECT_TRUE(IsIsoDuration(SecondsToIsoDuration(seconds))) << seconds;
        }
    }
}

// Only what the reader counts as it is meant is a duration: the reader
// skips a sign and reads "PT1.5S" as 5 seconds, "P1M" as none.
TEST(TaskTime, TellsDurationsFromWhatOnlyLooksLikeThem)
{
    for (const char* text : { "PT0S", "P1D", "pt15m", "P1DT12H", "PT1H30M", "PT25H", "P49710DT6H28M16S",
             "PT99999999999999999999999999S" })
        EXPECT_TRUE(IsIsoDuration(QString::fromLatin1(text))) << text;
    for (const char* text : { "", "P", "PT", "P1DT", "PT-60S", "-PT60S", "PT1.5S", "PT1,5S", "P1W", "P1M",
             "P1Y", "PT1D", "P1H", "PT30M1H", "PT1H1H", "PT 1H", "PT1H ", "1H", "PTxyz", "three days" })
        EXPECT_FALSE(IsIsoDuration(QString::fromLatin1(text))) << text;
    // A letter that only shares its low byte with a unit's.
    EXPECT_FALSE(IsIsoDuration(QStringLiteral("P1\u0244")));
}

TEST(TaskTime, LocalClockAcrossDaylightSavingChanges)
{
    // Berlin (the tests' zone): 31 March 2024 02:00 becomes 03:00; 27 October
    // 2024 03:00 becomes 02:00 again.
    const std::time_t skipped = LocalInstant(2024, 3, 31, 2, 30, 0);
    EXPECT_EQ(skipped, LocalInstant(2024, 3, 31, 3, 30, 0));
    EXPECT_EQ(skipped - LocalInstant(2024, 3, 31, 1, 30, 0), 3600);

    const std::time_t twice = LocalInstant(2024, 10, 27, 2, 30, 0);
    // The first occurrence, still in summer time.
    EXPECT_EQ(LocalInstant(2024, 10, 27, 3, 0, 0) - twice, 3600 + 1800);
    EXPECT_EQ(twice - LocalInstant(2024, 10, 27, 1, 30, 0), 3600);

    const TDateTime v = dt(2024, 7, 1, 12, 0, 0);
    EXPECT_DOUBLE_EQ(DateTimeFromTime(TimeFromDateTime(v)), v);
}

TEST(TaskTime, ZonesNameInstants)
{
    std::time_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(IsoToInstant(QStringLiteral("2024-03-01T08:00:00+01:00"), a));
    ASSERT_TRUE(IsoToInstant(QStringLiteral("2024-03-01T07:00:00Z"), b));
    ASSERT_TRUE(IsoToInstant(QStringLiteral("2024-03-01T08:00:00"), c));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c); // Berlin is +01:00 in March
    ASSERT_TRUE(IsoToInstant(QStringLiteral("2024-03-01T01:30:00-05:30"), b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(IsoToInstant(QStringLiteral("never"), a));
}

TEST(TaskTime, ZoneCacheGivesTheSameInstantsAsMktime)
{
    // Every half hour of a year with its changes, read once through the
    // cache and once through mktime. Southern summers, a zone without
    // daylight saving, one that gave it up, half-hour and negative changes
    // and a day that was skipped.
    struct Zone {
        const char* name;
        int year;
    };
    const Zone zones[] = { { "Europe/Berlin", 2024 }, { "Australia/Sydney", 2024 }, { "Asia/Tokyo", 2024 },
        { "America/Sao_Paulo", 2019 }, { "Australia/Lord_Howe", 2024 }, { "Europe/Dublin", 2024 },
        { "Pacific/Apia", 2011 } };
    struct Parts {
        int y, m, d, h, n, s;
    };
    for (const Zone& z : zones) {
        std::vector<Parts> asked;
        for (QDate d(z.year, 1, 1); d.year() == z.year; d = d.addDays(1))
            for (int minute = 0; minute < 24 * 60; minute += 30)
                asked.push_back({ d.year(), d.month(), d.day(), minute / 60, minute % 60, 0 });
        // Parts that mktime normalises: the calendar's, not the zone's.
        for (const Parts& p : std::initializer_list<Parts> { { z.year, 1, 32, 8, 0, 0 },
                 { z.year, 13, 1, 0, 0, 0 }, { z.year, 3, 0, 12, 0, 0 }, { z.year, 2, 30, 23, 59, 59 },
                 { z.year, 6, 30, 24, 0, 0 }, { z.year, 10, 1, 7, 60, 60 } })
            asked.push_back(p);

        ScopedEnv tz("TZ", QString::fromLatin1(z.name));
        std::vector<std::time_t> cached;
        {
            // Made after the zone changed, the cache reads the new one.
            TLocalZoneCache cache;
            for (const Parts& p : asked)
                cached.push_back(LocalInstant(p.y, p.m, p.d, p.h, p.n, p.s));
        }
        int wrong = 0;
        for (size_t i = 0; i < asked.size(); ++i) {
            const Parts& p = asked[i];
            const std::time_t expected = LocalInstant(p.y, p.m, p.d, p.h, p.n, p.s);
            if (cached[i] != expected && ++wrong <= 5)
                ADD_FAILURE() << z.name << ' ' << p.y << '-' << p.m << '-' << p.d << ' ' << p.h << ':' << p.n
                              << ':' << p.s << ": " << cached[i] << " instead of " << expected;
        }
        EXPECT_EQ(wrong, 0) << z.name;
    }
    tzset();
}
