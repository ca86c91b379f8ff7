#pragma once
// The time slot of a backup: which files, by their modification or creation
// time, a run takes. The device program keeps it in its settings and task
// files, where the mode is stored as its number, so the order of the modes
// never changes.
#include <QDate>

#include <cstdint>

enum TTimeMode : std::uint8_t {
    tmAll,
    tmNewer,
    tmOlder,
    tmSpan,
    tmToday,
    tmLastDays,
    tmPrevDays,
    tmUpdate,
    tmOff,
    tmError,
    tmPrompt
};

// The file time the slot compares.
enum TTimeRef : std::uint8_t { trModify, trCreate, trBoth };

struct TTimePeriod {
    TTimeMode Mode = tmAll;
    TTimeRef TmRef = trModify;
    // The days of tmLastDays and tmPrevDays.
    std::int32_t Days = 0;
    // The time of day of tmToday as a fraction of a day.
    double DayTime = 0;
    // The dates of tmNewer, tmOlder and tmSpan.
    QDate Dat1;
    QDate Dat2;
};
