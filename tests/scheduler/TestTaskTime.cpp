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

TEST(TaskTime, ReadsAndWritesDurations)
{
    const std::pair<const char*, std::uint32_t> reads[] = { { "PT1H30M", 5400 }, { "pt15m", 900 },
        { "P2D", 172800 }, { "", 0 }, { "15M", 0 }, { "PT59S", 59 }, { "P1DT2H", 93600 }, { "P1W", 0 },
        { "P1M", 0 }, { "PT72H", 259200 }, { "PT0S", 0 }, { "PTxyz", 0 }, { "p1dt1h", 90000 },
        { "P1DT30M", 88200 }, { "PT25H", 90000 }, { "P1Y", 0 },
        // A count that does not fit stops at the largest limit, never wraps.
        { "P60000DT60000H", UINT32_MAX } };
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
    }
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
