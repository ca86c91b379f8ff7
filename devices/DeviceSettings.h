#pragma once
// The settings that LvDevices.ini and the device task files share: the
// types that are never compressed, the file-name filter and the time slot,
// read from and written to one section each as both files keep them.
#include "FileUtils.h"
#include "TextFilter.h"
#include "TimeSlotDlg.h"

#include <QDate>
#include <QString>
#include <QStringList>

class TMemIniFile;

// The 36 extensions that are stored as they are, sorted.
extern const QStringList DefaultNoCompTypes;
// "#" stands for an empty list in both files.
extern const QString EmptyListMarker;

// The list kept sorted, without duplicates, letter case ignored.
void SetNoCompTypes(QStringList& List, const QStringList& Types);
// A stored value: "#" empties the list, '' keeps it, anything else is the
// comma text of the new list.
void ReadNoCompTypes(const QString& Value, QStringList& List);
// The comma text of the list; "#" for an empty one.
QString NoCompTypesText(const QStringList& List);
// Ext (without dot) is one of the list's, letter case ignored.
bool IsNoCompType(const QStringList& List, const QString& Ext);
// The list's entry for names without an extension ("<none>" in the user's
// language); an empty Ext matches it.
QString NoExtensionType();

// [Section] Regular, FilterMode, Filter: "*.*" reads as the match-all
// text, an invalid mask or expression leaves what the filter's setter left,
// and a mask filter "*" is off.
void ReadFilterSettings(const TMemIniFile& Ini, const QString& Section, TTextFilter& Filter);
void WriteFilterSettings(TMemIniFile& Ini, const QString& Section, const TTextFilter& Filter);

// The start values of the slot for Today: everything, modification time,
// 7 days, 06:00, a year back to Today.
TTimePeriod DefaultTimePeriod(const QDate& Today);
// [Section] Days, TimeMode (above 6 reads as tmAll), DayTime, DateFrom,
// DateTo; missing or empty values keep what Period holds. The dates and the
// time are read in the stored form (DateText, DayTimeText), else in the
// forms written before under this or another locale. A value the mode
// compares that does not convert turns the slot off (tmAll) and is named in
// Unreadable ("DateFrom=12/01/2026"); false then. A value the mode does not
// compare keeps what Period holds when it does not convert.
bool ReadTimeSlotSettings(
    const TMemIniFile& Ini, const QString& Section, TTimePeriod& Period, QString* Unreadable = nullptr);
void WriteTimeSlotSettings(TMemIniFile& Ini, const QString& Section, const TTimePeriod& Period);
// The texts of a time of day (fraction of a day, "HH:mm:ss") and of a date
// ("yyyy-MM-dd") as the files store them, whatever the locale; false when a
// text does not convert.
QString DayTimeText(double DayTime);
bool ReadDayTime(const QString& Text, double& DayTime);
QString DateText(const QDate& Date);
bool ReadDate(const QString& Text, QDate& Date);
