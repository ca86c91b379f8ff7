#include "DeviceSettings.h"

#include "BuConsts.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "MemoDlg.h"

#include <QTime>

#include <algorithm>
#include <cmath>

const QStringList DefaultNoCompTypes { QStringLiteral("7z"), QStringLiteral("ace"), QStringLiteral("arc"),
    QStringLiteral("arj"), QStringLiteral("bz2"), QStringLiteral("cab"), QStringLiteral("docx"),
    QStringLiteral("epub"), QStringLiteral("gif"), QStringLiteral("gz"), QStringLiteral("gze"),
    QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("lha"), QStringLiteral("lzh"),
    QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("mpg"), QStringLiteral("odg"),
    QStringLiteral("odp"), QStringLiteral("ods"), QStringLiteral("odt"), QStringLiteral("otp"),
    QStringLiteral("ots"), QStringLiteral("ott"), QStringLiteral("pdf"), QStringLiteral("png"),
    QStringLiteral("pptx"), QStringLiteral("rar"), QStringLiteral("webm"), QStringLiteral("webp"),
    QStringLiteral("xlsm"), QStringLiteral("xlsx"), QStringLiteral("xpi"), QStringLiteral("zip"),
    QStringLiteral("zipx") };

const QString EmptyListMarker = QStringLiteral("#");

namespace {

const QString keyRegular = QStringLiteral("Regular");
const QString keyFilterMode = QStringLiteral("FilterMode");
const QString keyFilter = QStringLiteral("Filter");
const QString keyTimeMode = QStringLiteral("TimeMode");
const QString keyDays = QStringLiteral("Days");
const QString keyDayTime = QStringLiteral("DayTime");
const QString keyDateFrom = QStringLiteral("DateFrom");
const QString keyDateTo = QStringLiteral("DateTo");

// The stored forms of the slot's dates and time: the same text under every
// language and locale, so a task made on one desktop keeps its slot in a
// run under another.
const QString storedDateFormat = QStringLiteral("yyyy-MM-dd");
const QString storedTimeFormat = QStringLiteral("HH:mm:ss");

bool lessNoCase(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) < 0;
}

} // namespace

void SetNoCompTypes(QStringList& List, const QStringList& Types)
{
    List.clear();
    for (const QString& t : Types) {
        const auto at = std::lower_bound(List.begin(), List.end(), t, lessNoCase);
        if (at == List.end() || at->compare(t, Qt::CaseInsensitive) != 0)
            List.insert(at, t);
    }
}

void ReadNoCompTypes(const QString& Value, QStringList& List)
{
    if (Value == EmptyListMarker)
        List.clear();
    else if (!Value.isEmpty())
        SetNoCompTypes(List, CommaTextToLines(Value));
}

QString NoCompTypesText(const QStringList& List)
{
    return List.isEmpty() ? EmptyListMarker : LinesToCommaText(List);
}

QString NoExtensionType()
{
    return Tr("<none>");
}

bool IsNoCompType(const QStringList& List, const QString& Ext)
{
    if (Ext.isEmpty()) {
        // The entry for names without an extension, as this language and
        // the Windows program (in German) write it.
        for (const QString& none : { NoExtensionType(), QStringLiteral("<ohne>"), QStringLiteral("<none>") })
            if (std::binary_search(List.begin(), List.end(), none, lessNoCase))
                return true;
        return false;
    }
    return std::binary_search(List.begin(), List.end(), Ext, lessNoCase);
}

void ReadFilterSettings(const TMemIniFile& Ini, const QString& Section, TTextFilter& Filter)
{
    Filter.SetRegular(Ini.ReadBool(Section, keyRegular, false));
    const int mode = Ini.ReadInteger(Section, keyFilterMode, fmOff);
    Filter.SetMode(mode == fmInclude || mode == fmExclude ? static_cast<TFilterMode>(mode) : fmOff);
    QString text = Ini.ReadString(Section, keyFilter, Filter.MatchAll());
    if (text == QLatin1String("*.*"))
        text = Filter.MatchAll();
    try {
        Filter.SetFilter(text);
    } catch (const EFilterError&) {
        // The setter has left a filter that lets everything through.
    }
    // A file filter keeps "*" as "*.*"; either lets every name through.
    if (!Filter.Regular()
        && (Filter.Filter() == QLatin1String("*") || Filter.Filter() == QLatin1String("*.*")))
        Filter.SetMode(fmOff);
}

void WriteFilterSettings(TMemIniFile& Ini, const QString& Section, const TTextFilter& Filter)
{
    Ini.WriteBool(Section, keyRegular, Filter.Regular());
    Ini.WriteInteger(Section, keyFilterMode, Filter.Mode());
    Ini.WriteString(Section, keyFilter, Filter.Filter());
}

TTimePeriod DefaultTimePeriod(const QDate& Today)
{
    TTimePeriod p;
    p.Mode = tmAll;
    p.TmRef = trModify;
    p.Days = 7;
    p.DayTime = 0.25;
    p.Dat2 = Today;
    // QDate clamps the day to the month's length.
    p.Dat1 = Today.addMonths(-12);
    return p;
}

QString DayTimeText(double DayTime)
{
    const int seconds = static_cast<int>(std::lround(DayTime * 86400.0)) % 86400;
    return QTime(0, 0).addSecs(seconds).toString(storedTimeFormat);
}

bool ReadDayTime(const QString& Text, double& DayTime)
{
    const QString t = Text.trimmed();
    // The stored form, the forms this locale wrote before, and the 24- and
    // 12-hour forms any other locale wrote: none of them can be misread.
    for (const QString& f :
        { storedTimeFormat, QtDateTimeFormat(LongTimeFormat), QtDateTimeFormat(ShortTimeFormat),
            QStringLiteral("HH:mm"), QStringLiteral("hh:mm:ss AP"), QStringLiteral("hh:mm AP") }) {
        const QTime time = QTime::fromString(t, f);
        if (time.isValid()) {
            DayTime = time.msecsSinceStartOfDay() / 86400000.0;
            return true;
        }
    }
    return false;
}

QString DateText(const QDate& Date)
{
    return Date.toString(storedDateFormat);
}

bool ReadDate(const QString& Text, QDate& Date)
{
    const QString t = Text.trimmed();
    // The stored form, this locale's short form as earlier versions wrote
    // it, then day.month.year, which they wrote under every day-first
    // locale. Month/day/year is read only under a locale that writes it:
    // elsewhere it cannot be told from day/month/year.
    for (const QString& f :
        { storedDateFormat, QtDateTimeFormat(DateFormat), QStringLiteral("dd.MM.yyyy") }) {
        const QDate d = QDate::fromString(t, f);
        if (d.isValid()) {
            Date = d;
            return true;
        }
    }
    return false;
}

bool ReadTimeSlotSettings(
    const TMemIniFile& Ini, const QString& Section, TTimePeriod& Period, QString* Unreadable)
{
    Period.Days = Ini.ReadInteger(Section, keyDays, Period.Days);
    const int mode = Ini.ReadInteger(Section, keyTimeMode, Period.Mode);
    Period.Mode = mode >= tmAll && mode <= tmPrevDays ? static_cast<TTimeMode>(mode) : tmAll;
    // Only a value the mode compares makes the slot unreadable: a run of
    // the last days needs no date.
    const bool needsFrom = Period.Mode == tmNewer || Period.Mode == tmSpan;
    const bool needsTo = Period.Mode == tmOlder || Period.Mode == tmSpan;
    QStringList failed;
    const auto read = [&](const QString& Key, bool Needed, const auto& Convert) {
        const QString text = Ini.ReadString(Section, Key, QString());
        if (!text.isEmpty() && !Convert(text) && Needed)
            failed << Key + QStringLiteral("=") + text;
    };
    read(
        keyDayTime, Period.Mode == tmToday, [&](const QString& T) { return ReadDayTime(T, Period.DayTime); });
    read(keyDateFrom, needsFrom, [&](const QString& T) { return ReadDate(T, Period.Dat1); });
    read(keyDateTo, needsTo, [&](const QString& T) { return ReadDate(T, Period.Dat2); });
    if (Unreadable)
        *Unreadable = failed.join(QStringLiteral(", "));
    if (failed.isEmpty())
        return true;
    Period.Mode = tmAll;
    return false;
}

void WriteTimeSlotSettings(TMemIniFile& Ini, const QString& Section, const TTimePeriod& Period)
{
    Ini.WriteInteger(Section, keyTimeMode, Period.Mode);
    Ini.WriteInteger(Section, keyDays, Period.Days);
    Ini.WriteString(Section, keyDayTime, DayTimeText(Period.DayTime));
    Ini.WriteString(Section, keyDateFrom, DateText(Period.Dat1));
    Ini.WriteString(Section, keyDateTo, DateText(Period.Dat2));
}
