/*
 * Defines the suite-wide values declared in BuConsts.h and turns the classic date and time codes
 * into Qt formats. localeFormats derives all five format strings from a QLocale: the 12-hour
 * question comes from an unquoted 'a' or 'A' in the short time format, and the date order comes
 * from where 'd', 'M' and 'y' first appear in the short date format. InitDateTimeFormats stores
 * these in the globals. LocaleDateText, LocaleTimeText and the field formats derive them again
 * from QLocale() on each call, so they never depend on the globals. QtDateTimeFormat rewrites a
 * classic format in a single left-to-right scan.
 */
#include "BuConsts.h"

#include "SystemInfo.h"
#include "WinApiUtils.h"

#include <QDate>

QString DateFormat = QStringLiteral("yyyy-mm-dd");
QString LongTimeFormat = QStringLiteral("hh:nn:ss");
QString ShortTimeFormat = QStringLiteral("hh:nn");
QString PickerDateFormat = QStringLiteral("yyyy-MM-dd");
QString PickerTimeFormat = QStringLiteral("HH:mm");

const bool IsWin2000 = true;
const bool IsWinVista = true;
const bool IsWin7 = true;
const bool IsWin8 = true;
const bool IsWin10 = true;
const bool IsWin64 = IsWindows64();
const bool IsNative64 = IsNative64Process();
const TScreenReaderFlag ScreenReaderActive;

TScreenReaderFlag::operator bool() const
{
    // A function-local static: IsScreenReaderActive runs on the first conversion only, and C++
    // makes that first initialisation thread-safe.
    static const bool active = IsScreenReaderActive();
    return active;
}

const QStringList DestinationPlaceholders { QStringLiteral("%date%"), QStringLiteral("%time%"),
    QStringLiteral("%yaw%"), QStringLiteral("%yam%"), QStringLiteral("%year%"), QStringLiteral("%username%"),
    QStringLiteral("%computername%"), QStringLiteral("%dest%"), QStringLiteral("%drive%"),
    QStringLiteral("%volume%") };
const QStringList ProgramCallPlaceholders { QStringLiteral("%taskname%"), QStringLiteral("%dest%"),
    QStringLiteral("%zipname%"), QStringLiteral("%sysdir%"), QStringLiteral("%taskdir%"),
    QStringLiteral("%progpath%"), QStringLiteral("%username%"), QStringLiteral("%password%"),
    QStringLiteral("%logfile%"), QStringLiteral("%status%") };

QString SettingsDir;
QString SettingsFile;
QString CurrentUser;
// Built from the year current when the program starts.
QString CopyrightYears = QStringLiteral("2008-%1 ").arg(QDate::currentDate().year());

TLvSettings Settings;

namespace {

// Index of the first of Letters in a Qt format, outside quoted text; -1.
int findUnquoted(const QString& fmt, const QString& letters)
{
    // Each single quote flips the quoted state, so a doubled quote flips it twice and changes
    // nothing. For example, "HH 'at' mm" gives -1 for "aA", because that 'a' is quoted.
    bool quoted = false;
    for (int i = 0; i < fmt.size(); ++i) {
        if (fmt.at(i) == u'\'')
            quoted = !quoted;
        else if (!quoted && letters.contains(fmt.at(i)))
            return i;
    }
    return -1;
}

QString quoteLiteral(const QString& text)
{
    QString t = text;
    // Qt writes a quote inside quoted text as two quotes, so "o'clock" becomes "'o''clock'".
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

} // namespace

namespace {

struct TLocaleFormats {
    QString Date, LongTime, ShortTime, PickerDate, PickerTime;
};

TLocaleFormats localeFormats(const QLocale& Locale)
{
    TLocaleFormats f;
    // Only the short time format is asked; an unquoted 'a' or 'A' there is Qt's AM/PM code.
    const bool twelveHour = findUnquoted(Locale.timeFormat(QLocale::ShortFormat), QStringLiteral("aA")) >= 0;
    if (!twelveHour) {
        f.PickerTime = QStringLiteral("HH:mm");
        f.ShortTime = QStringLiteral("hh:nn");
        f.LongTime = QStringLiteral("hh:nn:ss");
    } else {
        f.PickerTime = QStringLiteral("hh:mm tt");
        f.ShortTime = QStringLiteral("hh:nn am/pm");
        f.LongTime = QStringLiteral("hh:nn:ss am/pm");
    }
    const QString date = Locale.dateFormat(QLocale::ShortFormat);
    const int d = findUnquoted(date, QStringLiteral("d"));
    const int m = findUnquoted(date, QStringLiteral("M"));
    const int y = findUnquoted(date, QStringLiteral("y"));
    // For example, "M/d/yy" gives m=0, d=2, y=4 and so "MM/dd/yyyy", while "dd.MM.yy" gives
    // "dd.MM.yyyy". Any other order, or a missing letter (-1), falls back to "yyyy-MM-dd". The
    // year always has four digits.
    if (m >= 0 && d > m && y > d)
        f.PickerDate = QStringLiteral("MM/dd/yyyy");
    else if (d >= 0 && m > d && y > m)
        f.PickerDate = QStringLiteral("dd.MM.yyyy");
    else
        f.PickerDate = QStringLiteral("yyyy-MM-dd");
    // The picker date uses only d, M and y. QtDateTimeFormat maps these back to the same codes,
    // because "MM" with no hour before it is read as the month.
    f.Date = f.PickerDate;
    return f;
}

} // namespace

void InitDateTimeFormats(const QLocale& Locale)
{
    const TLocaleFormats f = localeFormats(Locale);
    PickerTimeFormat = f.PickerTime;
    ShortTimeFormat = f.ShortTime;
    LongTimeFormat = f.LongTime;
    PickerDateFormat = f.PickerDate;
    DateFormat = f.Date;
}

void InitDateTimeFormats()
{
    InitDateTimeFormats(QLocale());
}

QString LocaleDateText(const QDate& Date)
{
    const QLocale locale;
    // Derived from the current QLocale on each call and never from DateFormat, so a program that
    // never called InitDateTimeFormats shows the same text.
    return locale.toString(Date, QtDateTimeFormat(localeFormats(locale).Date));
}

QString LocaleTimeText(const QTime& Time, bool Seconds)
{
    const QLocale locale;
    const TLocaleFormats f = localeFormats(locale);
    return locale.toString(Time, QtDateTimeFormat(Seconds ? f.LongTime : f.ShortTime));
}

QString LocaleDateTimeText(const QDateTime& Time)
{
    // LocaleTimeText's Seconds defaults to true here.
    return LocaleDateText(Time.date()) + u' ' + LocaleTimeText(Time.time());
}

QString DateFieldFormat()
{
    return QtDateTimeFormat(localeFormats(QLocale()).Date);
}

QString TimeFieldFormat()
{
    return QtDateTimeFormat(localeFormats(QLocale()).ShortTime);
}

QString QtDateTimeFormat(const QString& Format)
{
    const QString lower = Format.toLower();
    // This is decided over the whole text before the scan, so a marker anywhere makes every hour
    // run 12-hour.
    const bool twelveHour = lower.contains(QStringLiteral("am/pm")) || lower.contains(QStringLiteral("a/p"))
        || lower.contains(QStringLiteral("ampm"));
    QString out;
    bool afterHour = false;
    int i = 0;
    const int n = Format.size();
    while (i < n) {
        const QChar c = Format.at(i);
        const QChar lc = c.toLower();
        // A quoted run becomes a Qt literal. With no closing quote, the rest of the text is taken
        // as the literal.
        if (c == u'"' || c == u'\'') {
            const int close = Format.indexOf(c, i + 1);
            const int end = close < 0 ? n : close;
            out += quoteLiteral(Format.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (lower.mid(i, 5) == QStringLiteral("am/pm") || lower.mid(i, 3) == QStringLiteral("a/p")) {
            out += c.isUpper() ? QStringLiteral("AP") : QStringLiteral("ap");
            i += lower.mid(i, 5) == QStringLiteral("am/pm") ? 5 : 3;
            continue;
        }
        if (lower.mid(i, 4) == QStringLiteral("ampm")) {
            out += QStringLiteral("AP");
            i += 4;
            continue;
        }
        // k counts the run of the same letter, ignoring case. For example, "hh:nn:ss am/pm"
        // becomes "hh:mm:ss ap".
        int k = 1;
        while (i + k < n && Format.at(i + k).toLower() == lc)
            ++k;
        switch (lc.unicode()) {
        case 'y':
            out += k <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            afterHour = false;
            break;
        case 'm':
            // afterHour is cleared only by another letter code, so separators and quoted text keep
            // it. In "hh:mm", the "mm" is minutes, while "yyyy-mm-dd" becomes "yyyy-MM-dd".
            if (afterHour && k <= 2)
                out += QString(k, u'm');
            else
                out += QString(qMin(k, 4), u'M');
            afterHour = false;
            break;
        case 'n':
            out += QString(qMin(k, 2), u'm');
            afterHour = false;
            break;
        case 'd':
            out += QString(qMin(k, 4), u'd');
            afterHour = false;
            break;
        case 'h':
            out += QString(qMin(k, 2), twelveHour ? u'h' : u'H');
            afterHour = true;
            break;
        case 's':
            out += QString(qMin(k, 2), u's');
            afterHour = false;
            break;
        case 'z':
            out += k >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
            afterHour = false;
            break;
        default:
            // Letters with no code are quoted so Qt shows them as they are; other characters are
            // copied unchanged.
            out += c.isLetter() ? quoteLiteral(Format.mid(i, k)) : Format.mid(i, k);
            break;
        }
        i += k;
    }
    return out;
}

QString QtPickerFormat(const QString& Format)
{
    QString f = Format;
    // Only "tt" needs changing: "MM", "mm", "HH" and the others already mean the same in Qt, so
    // "hh:mm tt" becomes "hh:mm AP".
    f.replace(QStringLiteral("tt"), QStringLiteral("AP"));
    return f;
}

int DateToDayNumber(const QDate& Date)
{
    // 30 December 1899 is day 0 and the next day is 1; earlier dates give negative numbers.
    // DayNumberToDate is the inverse.
    return static_cast<int>(QDate(1899, 12, 30).daysTo(Date));
}

QDate DayNumberToDate(int Days)
{
    return QDate(1899, 12, 30).addDays(Days);
}
