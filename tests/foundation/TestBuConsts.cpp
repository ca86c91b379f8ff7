#include "BuConsts.h"

#include <QDate>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// The formats are process-wide: every test puts the defaults back.
struct RestoreFormats {
    ~RestoreFormats()
    {
        // DateFormat and the two time formats use the program's own spelling ("nn" for minutes,
        // "mm" for the month unless it follows an hour). The picker formats use Qt's spelling, so
        // the same defaults are written twice.
        DateFormat = QStringLiteral("yyyy-mm-dd");
        LongTimeFormat = QStringLiteral("hh:nn:ss");
        ShortTimeFormat = QStringLiteral("hh:nn");
        PickerDateFormat = QStringLiteral("yyyy-MM-dd");
        PickerTimeFormat = QStringLiteral("HH:mm");
    }
};

} // namespace

TEST(BuConsts, FormatsFollowTheLocale)
{
    // Declared before the cases so that its destructor resets the globals when the test leaves,
    // whichever case failed.
    RestoreFormats restore;
    struct Case {
        QLocale locale;
        const char* date;
        const char* longTime;
        const char* shortTime;
        const char* pickerTime;
    } cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), "MM/dd/yyyy", "hh:nn:ss am/pm", "hh:nn am/pm",
            "hh:mm tt" },
        { QLocale(QLocale::German, QLocale::Germany), "dd.MM.yyyy", "hh:nn:ss", "hh:nn", "HH:mm" },
        { QLocale(QLocale::English, QLocale::UnitedKingdom), "dd.MM.yyyy", "hh:nn:ss", "hh:nn", "HH:mm" },
        { QLocale(QLocale::Japanese, QLocale::Japan), "yyyy-MM-dd", "hh:nn:ss", "hh:nn", "HH:mm" },
        { QLocale(QLocale::English, QLocale::Australia), "dd.MM.yyyy", "hh:nn:ss am/pm", "hh:nn am/pm",
            "hh:mm tt" },
    };
    // Each case passes its locale explicitly. The expectations show that twelve-hour locales (the
    // US and Australia) get "am/pm" in the program's time formats and "tt" in the picker time
    // format, and that the UK and Australia share Germany's "dd.MM.yyyy".
    for (const auto& c : cases) {
        InitDateTimeFormats(c.locale);
        EXPECT_EQ(PickerDateFormat, QLatin1String(c.date)) << c.locale.name().toStdString();
        // Every expected date format spells the month "MM" and the day "dd", so the program's date
        // format and the picker's are the same string.
        EXPECT_EQ(DateFormat, PickerDateFormat);
        EXPECT_EQ(LongTimeFormat, QLatin1String(c.longTime)) << c.locale.name().toStdString();
        EXPECT_EQ(ShortTimeFormat, QLatin1String(c.shortTime));
        EXPECT_EQ(PickerTimeFormat, QLatin1String(c.pickerTime));
    }
}

// Lists, fields, logs and about boxes show a date and a time one way, the
// locale's, whether or not the program set the format variables, and the
// same as those; a date and time always with its seconds.
TEST(BuConsts, DatesAndTimesShowInTheLocalesFormatEverywhere)
{
    RestoreFormats restore;
    // The default locale in force before the test, restored at the end because setDefault below
    // changes it for the whole process.
    const QLocale before;
    const QDateTime t(QDate(2026, 12, 13), QTime(12, 46, 51));
    const QDateTime morning(QDate(2026, 1, 2), QTime(9, 5, 0));
    struct Case {
        QLocale locale;
        const char* full;
        const char* morning;
        const char* date;
        const char* field; // a date field's text
        const char* timeField;
    } cases[] = {
        { QLocale(QLocale::German, QLocale::Germany), "13.12.2026 12:46:51", "02.01.2026 09:05:00",
            "13.12.2026", "13.12.2026", "12:46" },
        { QLocale(QLocale::English, QLocale::UnitedStates), "12/13/2026 12:46:51 pm",
            "01/02/2026 09:05:00 am", "12/13/2026", "12/13/2026", "12:46 pm" },
        { QLocale(QLocale::Japanese, QLocale::Japan), "2026-12-13 12:46:51", "2026-01-02 09:05:00",
            "2026-12-13", "2026-12-13", "12:46" },
        // The C locale of a bare environment: its own short date would be
        // "13 Dec 2026".
        { QLocale::c(), "13.12.2026 12:46:51", "02.01.2026 09:05:00", "13.12.2026", "13.12.2026", "12:46" },
    };
    for (const Case& c : cases) {
        // LocaleDateTimeText, LocaleDateText and QLocale() all follow this default. In the C
        // locale the expected texts show the dd.MM.yyyy form, not the locale's own short date.
        QLocale::setDefault(c.locale);
        const std::string where = c.locale.name().toStdString();
        EXPECT_EQ(LocaleDateTimeText(t), QString::fromUtf8(c.full)) << where;
        EXPECT_EQ(LocaleDateTimeText(morning), QString::fromUtf8(c.morning)) << where;
        EXPECT_EQ(LocaleDateText(t.date()), QString::fromUtf8(c.date)) << where;
        // DateFieldFormat and TimeFieldFormat are Qt format strings, so they are passed straight
        // to QLocale::toString.
        EXPECT_EQ(QLocale().toString(t.date(), DateFieldFormat()), QString::fromUtf8(c.field)) << where;
        EXPECT_EQ(QLocale().toString(t.time(), TimeFieldFormat()), QString::fromUtf8(c.timeField)) << where;
        // The program's formats, set from the locale in use, agree.
        InitDateTimeFormats();
        // Formatting through the converted DateFormat must give the same text as LocaleDateText,
        // so the variable path and the locale path cannot drift apart.
        EXPECT_EQ(t.toString(QtDateTimeFormat(DateFormat)), LocaleDateText(t.date())) << where;
        EXPECT_EQ(QtPickerFormat(PickerDateFormat), DateFieldFormat()) << where;
    }
    QLocale::setDefault(before);
}

// Uses the C locale so that day and month names come out in English whatever the default locale
// is. The cases show that "mm" becomes minutes only after an hour ("d/m/yy" gives "4/3/24"), that
// "am/pm" and "AM/PM" keep their letter case in the result, and that double-quoted text stays
// literal.
TEST(BuConsts, FormatsAsQtFormats)
{
    const QDateTime t(QDate(2024, 3, 4), QTime(15, 7, 9));
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        { "yyyy-mm-dd", "2024-03-04" },
        { "hh:nn:ss", "15:07:09" },
        { "hh:mm", "15:07" }, // m after an hour is minutes
        { "hh:nn:ss am/pm", "03:07:09 pm" },
        { "hh:nn AM/PM", "03:07 PM" },
        { "dd.MM.yyyy", "04.03.2024" },
        { "d/m/yy", "4/3/24" },
        { "yyyy\"T\"hh", "2024T15" },
        { "dddd mmmm", "Monday March" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QLocale::c().toString(t, QtDateTimeFormat(QLatin1String(c.format))), QLatin1String(c.text))
            << c.format << " -> " << QtDateTimeFormat(QLatin1String(c.format)).toStdString();
    // In picker notation "tt" becomes the AM/PM marker, which comes out upper-case here.
    EXPECT_EQ(
        QLocale::c().toString(t, QtPickerFormat(QStringLiteral("hh:mm tt"))), QStringLiteral("03:07 PM"));
    EXPECT_EQ(
        QLocale::c().toString(t, QtPickerFormat(QStringLiteral("MM/dd/yyyy"))), QStringLiteral("03/04/2024"));
}

TEST(BuConsts, FlagsAndYears)
{
    EXPECT_TRUE(IsWin10 && IsWin8 && IsWin7 && IsWinVista && IsWin2000);
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(IsWin64 && IsNative64);
    }
    EXPECT_EQ(CopyrightYears, QStringLiteral("2008-%1 ").arg(QDate::currentDate().year()));
    TLvSettings s;
    EXPECT_EQ(s.ShutdownSettings.DownMode, dmNone);
    EXPECT_EQ(s.Directories.IniLoc, ilNormal);
}

TEST(BuConsts, DatesAreDayNumbers)
{
    // Day 0 is 1899-12-30, so 1970-01-01 is day 25569 and day 45292 is 2024-01-01.
    EXPECT_EQ(DateToDayNumber(QDate(1899, 12, 30)), 0);
    EXPECT_EQ(DateToDayNumber(QDate(1970, 1, 1)), 25569);
    EXPECT_EQ(DayNumberToDate(45292), QDate(2024, 1, 1));
}
