#pragma once
// The suite's shared enumerations, date and time formats, system feature
// flags and the declared shape of the main backup program's settings.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <set>

// End action after an unattended run; dmIdleOff and dmHybrid are read by the
// end-action code of the programs that use them.
enum TDownMode { dmNone, dmPowerOff, dmShutdown, dmLogOff, dmRestart, dmIdleOff, dmHybrid };
enum TSuspendMode { smNone, smStandby, smHibernate };
// Where the settings location comes from.
enum TIniLoc { ilNormal, ilRegistry, ilCommand };
enum TWindowAction { waDefPos, waChangeSize, waToolTips };
// Whether the settings a form shows are those of its task file.
enum TEditStatus { esNew, esChanged, esSaved };
using TWindowActions = std::set<TWindowAction>;

// Date and time formats. DateFormat, LongTimeFormat and ShortTimeFormat use
// the classic codes ("yyyy-mm-dd", "hh:nn:ss", "am/pm"; "nn" is minutes);
// the picker formats use the date-picker codes ("MM" month, "mm" minutes,
// "HH" 24-hour, "tt" the AM/PM marker). QtDateTimeFormat and QtPickerFormat
// turn them into QDateTime formats.
extern QString DateFormat; // "yyyy-mm-dd"
extern QString LongTimeFormat; // "hh:nn:ss"
extern QString ShortTimeFormat; // "hh:nn"
extern QString PickerDateFormat; // "yyyy-MM-dd"
extern QString PickerTimeFormat; // "HH:mm"

// Sets the formats from the user's locale: a 12-hour clock gives "am/pm"
// formats; the short date's order picks month-day-year, day-month-year or
// year-month-day; DateFormat follows PickerDateFormat.
// Without an argument, the locale in use (QLocale()), the one every date
// and time of the suite is shown in.
void InitDateTimeFormats();
void InitDateTimeFormats(const QLocale& Locale);

// A date, a time of day and both as lists, fields, logs and about boxes
// show them: in the formats InitDateTimeFormats derives from the locale in
// use (four-digit years; the locale's 12- or 24-hour clock), whether or not
// the program has called it, so every program and window shows them alike.
// A date and time always shows its seconds.
QString LocaleDateText(const QDate& Date);
QString LocaleTimeText(const QTime& Time, bool Seconds = true);
QString LocaleDateTimeText(const QDateTime& Time);
// The display formats (QDateTime codes) of date and time fields, the same
// as LocaleDateText and LocaleTimeText without seconds show.
QString DateFieldFormat();
QString TimeFieldFormat();

// A format of the classic codes as a QDateTime format: "m" after an hour is
// minutes, elsewhere the month; "am/pm" and "a/p" make the hour 12-hour.
QString QtDateTimeFormat(const QString& Format);
// A date-picker format as a QDateTime format ("tt" becomes "AP").
QString QtPickerFormat(const QString& Format);

// Dates as the settings files store them: the whole number of days since
// 30 December 1899.
int DateToDayNumber(const QDate& Date);
QDate DayNumberToDate(int Days);

// System feature flags, fixed at start. The Windows version questions all
// answer true: every supported Linux desktop has what the newest Windows of
// the list offered.
extern const bool IsWin2000;
extern const bool IsWinVista;
extern const bool IsWin7;
extern const bool IsWin8;
extern const bool IsWin10;
extern const bool IsWin64; // 64-bit kernel
extern const bool IsNative64; // 64-bit process on a 64-bit kernel
// A screen reader was running when the first form asked; forms then make
// read-only texts reachable with the tab key. Asked once, on first use: the
// look at every process would otherwise slow down each start, also of the
// runs that show no window.
struct TScreenReaderFlag {
    operator bool() const;
};
extern const TScreenReaderFlag ScreenReaderActive;

// Placeholders of backup destinations and task log names (expanded by
// ReplaceDestinationPlaceholders) and of the command lines the main backup
// program runs around a backup (expanded by that program).
extern const QStringList DestinationPlaceholders;
extern const QStringList ProgramCallPlaceholders;

// Set by the main forms while they are created.
extern QString SettingsDir; // folder of the main backup program's settings
extern QString SettingsFile; // its settings file in SettingsDir
extern QString CurrentUser; // GetCurrentUserName
// "2008-<current year> ", the years of the about boxes.
extern QString CopyrightYears;

// The main backup program's settings, as other programs of the suite read
// them. The printer settings live with the text viewer that owns them.
struct TLvCopySettings {
    QString NoCompress;
    int CompMode = 0;
    int BufferSize = 0;
    int FTPBufferSize = 0;
};

struct TLvSecCopySettings {
    QString BakPrefix, SyncPrefix, BakSuffix, SyncSuffix;
};

struct TLvViewSettings {
    TWindowActions WindowActions;
    bool SizeProgress = false;
    bool InstantShowTask = false;
    bool StatusOnTop = false;
    bool PlaySound = false;
    bool ShowNotifications = false;
    bool ShowToolTips = false;
    bool DarkMode = false;
    int AutoWaitTime = 0;
    int ComBgCol = 0;
    int ComFgCol = 0;
    QString CustomCols;
};

struct TProxyParams {
    bool UseProxy = false;
    QString Server, Username, Password;
    int Port = 0;
};

struct TLvStartSettings {
    bool NoSplashScreen = false;
    bool FailNotification = false;
    bool ScanOnStart = false;
    bool UpdateChg = false;
    bool CheckUpdates = false;
    TProxyParams ProxySettings;
    int StartupDelay = 0;
};

struct TLvShutdownSettings {
    TDownMode DownMode = dmNone;
    bool LockComputer = false;
    int ShutdownDelay = 0;
};

struct TDateSelection {
    int Mode = 0;
    int Count = 0;
    int Auto = 0;
    QDateTime Date;
};

struct TLvLogSettings {
    int LogMode = 0;
    int LogSize = 0;
    bool DecimalSizes = false;
    QString MailLogPrefix;
    TDateSelection LogDelSettings;
};

struct TLvOtherSettings {
    QString DefaultTask, DefDriveId;
    int MinPwdLength = 0;
    int MaxWaitTime = 0;
    bool ContextMenu = false;
    bool UseWizard = false;
    bool VssLog = false;
    bool SMTPLog = false;
};

struct TLvDirectories {
    QString TaskDir, LogDir, TempDir;
    TIniLoc IniLoc = ilNormal;
    bool UseTaskDir = false;
    bool UseLogDir = false;
    bool UseTempDir = false;
};

struct TLvSettings {
    TLvCopySettings CopySettings;
    TLvSecCopySettings SecCopySettings;
    TLvViewSettings ViewSettings;
    TLvStartSettings StartSettings;
    TLvShutdownSettings ShutdownSettings;
    TLvLogSettings LogSettings;
    TLvOtherSettings OtherSettings;
    TLvDirectories Directories;
};

extern TLvSettings Settings;
