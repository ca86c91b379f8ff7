/*
 * Expands the placeholders declared in the header. Each public function copies its text and walks
 * one or more name tables. It tests each name without regard to case and replaces every occurrence
 * with a value from the helpers in the anonymous namespace: dateValue for dates, pathValue for
 * folders, volumeValue for labels and replaceCounter for the counter forms. Names are replaced in
 * place in table order, so text inserted for an earlier name is searched by later names of the
 * same call. The overloads without Now read the clock once and pass it on, so all values of one
 * call share one instant.
 */
#include "PlaceHolders.h"

#include "BuConsts.h"
#include "InitProg.h"
#include "NumberUtils.h"
#include "StringUtils.h"
#include "WinApiUtils.h"
#include "WinDevUtils.h"
#include "WinShell.h"

#include <QLocale>

// ReplaceDateTimePlaceholders walks this table before the counters and before TimePlaceholders.
const QStringList DatePlaceholders { QStringLiteral("%date%"), QStringLiteral("%yaw%"),
    QStringLiteral("%dow%"), QStringLiteral("%ldow%"), QStringLiteral("%dnw%"), QStringLiteral("%day%"),
    QStringLiteral("%week%"), QStringLiteral("%dom%"), QStringLiteral("%wom%"), QStringLiteral("%month%"),
    QStringLiteral("%lmonth%"), QStringLiteral("%year%"), QStringLiteral("%user%"),
    QStringLiteral("%computer%") };

// The "#?" entries and "%volume%" and "%mode%" get no branch in the time loop of
// ReplaceDateTimePlaceholders, so their value stays '' and they are removed.
const QStringList TimePlaceholders { QStringLiteral("%time%"), QStringLiteral("%hour%"),
    QStringLiteral("%minute%"), QStringLiteral("%d#?%"), QStringLiteral("%w#?%"), QStringLiteral("%m#?%"),
    QStringLiteral("%v#?%"), QStringLiteral("%username%"), QStringLiteral("%computername%"),
    QStringLiteral("%volume%"), QStringLiteral("%mode%") };

// ReplacePathPlaceholders expands this table before EnvPlaceholders, and pathValue resolves every
// name.
const QStringList PathPlaceholders { QStringLiteral("%perspath%"), QStringLiteral("%apppath%"),
    QStringLiteral("%profile%"), QStringLiteral("%desktop%"), QStringLiteral("%favorites%"),
    QStringLiteral("%progfiles%"), QStringLiteral("%progpath%"), QStringLiteral("%username%"),
    QStringLiteral("%computername%"), QStringLiteral("%user%"), QStringLiteral("%computer%") };

// Four of these names read an environment variable first, through envFolder, before asking for the
// shell folder.
const QStringList EnvPlaceholders { QStringLiteral("%appdata%"), QStringLiteral("%localappdata%"),
    QStringLiteral("%allusersprofile%"), QStringLiteral("%public%"), QStringLiteral("%programfiles%"),
    QStringLiteral("%commonprogramfiles%"), QStringLiteral("%programfiles(x86)%"),
    QStringLiteral("%commonprogramfiles(x86)%"), QStringLiteral("%programdata%"),
    QStringLiteral("%userprofile%") };

const QStringList MailPlaceholders { QStringLiteral("%taskname%"), QStringLiteral("%username%"),
    QStringLiteral("%computername%"), QStringLiteral("%start%"), QStringLiteral("%end%"),
    QStringLiteral("%duration%"), QStringLiteral("%status%"), QStringLiteral("%computer%") };

const QStringList DevicePlaceholders { QStringLiteral("%device%"), QStringLiteral("%date%"),
    QStringLiteral("%yaw%"), QStringLiteral("%dow%"), QStringLiteral("%ldow%"), QStringLiteral("%dnw%"),
    QStringLiteral("%day%"), QStringLiteral("%week%"), QStringLiteral("%dom%"), QStringLiteral("%wom%"),
    QStringLiteral("%month%"), QStringLiteral("%lmonth%"), QStringLiteral("%year%") };

namespace {

// Each name is tested before it is replaced, so a value that needs a system query is only computed
// when its name occurs.
bool holds(const QString& s, const QString& name)
{
    return s.contains(name, Qt::CaseInsensitive);
}

void replaceAll(QString& s, const QString& name, const QString& value)
{
    s.replace(name, value, Qt::CaseInsensitive);
}

// The ISO 8601 week-numbering year: a January day in the previous year's
// last week belongs to that year, a December day in week 1 to the next.
QString yearAndWeek(const QDate& d)
{
    // Example: a first of January that falls on a Friday is in ISO week 53, which is above 25, so
    // the previous year is shown; a 31st of December in week 1 shows the next year.
    const int week = d.weekNumber();
    int year = d.year();
    if (d.month() == 1 && week > 25)
        --year;
    else if (d.month() == 12 && week == 1)
        ++year;
    return ZeroPadInt(year, 4) + u'-' + ZeroPadInt(week, 2);
}

// Weeks run Monday to Sunday and belong to the month of their Thursday.
int weekOfMonth(const QDate& d)
{
    // Example: a Wednesday the 1st has its Thursday on the 2nd, and (2 - 1) / 7 + 1 gives 1. A
    // Saturday the 1st has its Thursday two days earlier, on the 29th or later of the month
    // before, which gives 5.
    const QDate thursday = d.addDays(4 - d.dayOfWeek());
    return (thursday.day() - 1) / 7 + 1;
}

QString dateValue(const QString& name, const QDate& d)
{
    // The default locale supplies the day and month names, and RemoveDots strips abbreviation dots
    // from them.
    const QLocale locale;
    if (name == QStringLiteral("%date%"))
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    if (name == QStringLiteral("%yaw%"))
        return yearAndWeek(d);
    if (name == QStringLiteral("%dow%"))
        return RemoveDots(locale.standaloneDayName(d.dayOfWeek(), QLocale::ShortFormat));
    if (name == QStringLiteral("%ldow%"))
        return RemoveDots(locale.standaloneDayName(d.dayOfWeek(), QLocale::LongFormat));
    if (name == QStringLiteral("%dnw%"))
        return QString::number(d.dayOfWeek());
    // The day of the year reaches 366, so it is padded to three digits.
    if (name == QStringLiteral("%day%"))
        return ZeroPadInt(d.dayOfYear(), 3);
    if (name == QStringLiteral("%week%"))
        return ZeroPadInt(d.weekNumber(), 2);
    if (name == QStringLiteral("%dom%"))
        return ZeroPadInt(d.day(), 2);
    if (name == QStringLiteral("%wom%"))
        return QString::number(weekOfMonth(d));
    if (name == QStringLiteral("%month%"))
        return ZeroPadInt(d.month(), 2);
    if (name == QStringLiteral("%lmonth%"))
        return RemoveDots(locale.standaloneMonthName(d.month(), QLocale::LongFormat));
    if (name == QStringLiteral("%year%"))
        return ZeroPadInt(d.year(), 4);
    if (name == QStringLiteral("%user%"))
        return GetCurrentUserName();
    if (name == QStringLiteral("%computer%"))
        return GetComputerNameText();
    return QString();
}

// The first counter of one kind ("%d#", "%w#", "%m#", "%v#"): its cycle N
// stands between the key and the next "%"; the value is (X - 1) mod N + 1
// with 1 to 3 digits as N needs. A cycle that is no number, or 0, gives ''.
void replaceCounter(QString& s, const QString& key, int x)
{
    const int p = s.indexOf(key, 0, Qt::CaseInsensitive);
    if (p < 0)
        return;
    // Searching from p + 1 skips the '%' that opens the key. p + 3 is the first character after
    // the three-character key.
    const int q = s.indexOf(u'%', p + 1);
    if (q < 0)
        return;
    QString value;
    // When q equals p + 3 the cycle is empty, as in "%d#%". The value stays '' and the placeholder
    // is still cut out.
    if (q > p + 3) {
        bool ok = false;
        const int n = s.mid(p + 3, q - p - 3).toInt(&ok, 10);
        if (ok && n != 0) {
            const int digits = n > 99 ? 3 : (n > 9 ? 2 : 1);
            // Example: "%d#7%" on day 40 gives (39 % 7) + 1 = 5 with one digit; "%d#30%" gives (39
            // % 30) + 1 = 10 with two digits.
            value = ZeroPadInt((x - 1) % n + 1, digits);
        }
    }
    // Only this one occurrence is replaced, from the key's '%' through the closing '%'.
    s.replace(p, q - p + 1, value);
}

QString folder(const QString& path)
{
    // Every trailing '/' is stripped, so the root "/" becomes ''.
    QString p = path;
    while (p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString envFolder(const char* variable, int csidl)
{
    // The shell folder is used when the variable is unset or empty.
    const QString v = qEnvironmentVariable(variable);
    return folder(v.isEmpty() ? GetShellFolder(csidl) : v);
}

QString pathValue(const QString& name)
{
    // The name is compared exactly, so callers pass the spelling in the table, not the spelling
    // found in the text.
    if (name == QStringLiteral("%perspath%"))
        return folder(GetShellFolder(CSIDL_PERSONAL));
    if (name == QStringLiteral("%apppath%") || name == QStringLiteral("%appdata%"))
        return folder(GetShellFolder(CSIDL_APPDATA));
    if (name == QStringLiteral("%profile%") || name == QStringLiteral("%userprofile%"))
        return folder(GetShellFolder(CSIDL_PROFILE));
    if (name == QStringLiteral("%desktop%"))
        return folder(GetShellFolder(CSIDL_DESKTOP));
    if (name == QStringLiteral("%favorites%"))
        return folder(GetShellFolder(CSIDL_FAVORITES));
    if (name == QStringLiteral("%progfiles%"))
        return folder(GetShellFolder(CSIDL_PROGRAM_FILES));
    if (name == QStringLiteral("%progpath%"))
        return folder(PrgPath);
    if (name == QStringLiteral("%username%"))
        return GetCurrentUserName();
    if (name == QStringLiteral("%computername%"))
        return GetComputerNameText();
    if (name == QStringLiteral("%localappdata%"))
        return folder(GetShellFolder(CSIDL_LOCAL_APPDATA));
    if (name == QStringLiteral("%allusersprofile%") || name == QStringLiteral("%programdata%"))
        return folder(GetAllUsersProfileFolder());
    if (name == QStringLiteral("%public%"))
        return folder(GetPublicFolder());
    if (name == QStringLiteral("%programfiles%"))
        return envFolder("ProgramW6432", CSIDL_PROGRAM_FILES);
    if (name == QStringLiteral("%commonprogramfiles%"))
        return envFolder("CommonProgramW6432", CSIDL_PROGRAM_FILES_COMMON);
    if (name == QStringLiteral("%programfiles(x86)%"))
        return envFolder("ProgramFiles(x86)", CSIDL_PROGRAM_FILES);
    if (name == QStringLiteral("%commonprogramfiles(x86)%"))
        return envFolder("CommonProgramFiles(x86)", CSIDL_PROGRAM_FILES_COMMON);
    return QString(); // "%user%" and "%computer%" are removed from paths
}

// The label of a destination: for ":LABEL:/rest" the label when a mounted
// volume carries it, else the label of the local drive that holds Dest.
QString volumeValue(const QString& dest)
{
    if (dest.isEmpty())
        return QString();
    if (dest.startsWith(u':')) {
        QString rest = dest;
        // Using ':' as the quote reads ":LABEL:" up to the '/' as a quoted item and strips the
        // colons, giving LABEL.
        const QString label = ReadNextQuotedItem(rest, u'/', u':');
        // The label is returned only when FindDriveByLabel finds a drive carrying it.
        return !label.isEmpty() && !FindDriveByLabel(label, 0).isEmpty() ? label : QString();
    }
    QString label;
    if (IsLocalPath(dest) && GetVolumeLabel(dest, label))
        return label;
    return QString();
}

} // namespace

QString RemoveDots(const QString& S)
{
    QString r = S;
    r.remove(u'.');
    return r;
}

QString ReplaceDateTimePlaceholders(const QString& S, int Counter)
{
    return ReplaceDateTimePlaceholders(S, Counter, QDateTime::currentDateTime());
}

QString ReplaceDateTimePlaceholders(const QString& S, int Counter, const QDateTime& Now)
{
    QString s = S;
    const QDate d = Now.date();
    for (const QString& name : DatePlaceholders)
        if (holds(s, name))
            replaceAll(s, name, dateValue(name, d));
    // When Counter is 0 or less, counter texts other than the exact "#?" forms stay in the text
    // unchanged.
    if (Counter > 0) {
        // "%d#", "%w#" and "%m#" cycle the day of the year, the ISO week and the month. Only "%v#"
        // uses Counter itself.
        replaceCounter(s, QStringLiteral("%d#"), d.dayOfYear());
        replaceCounter(s, QStringLiteral("%w#"), d.weekNumber());
        replaceCounter(s, QStringLiteral("%m#"), d.month());
        replaceCounter(s, QStringLiteral("%v#"), Counter);
    }
    const QTime t = Now.time();
    for (const QString& name : TimePlaceholders) {
        if (!holds(s, name))
            continue;
        // A name with no branch below keeps the value '' and is removed.
        QString value;
        if (name == QStringLiteral("%time%"))
            value = t.toString(QStringLiteral("HHmmss"));
        else if (name == QStringLiteral("%hour%"))
            value = ZeroPadInt(t.hour(), 2);
        else if (name == QStringLiteral("%minute%"))
            value = ZeroPadInt(t.minute(), 2);
        else if (name == QStringLiteral("%username%"))
            value = GetCurrentUserName();
        else if (name == QStringLiteral("%computername%"))
            value = GetComputerNameText();
        replaceAll(s, name, value);
    }
    return s;
}

QString DatePlaceholderValue(const QString& Name, const QDate& Date)
{
    return dateValue(Name, Date);
}

QString ReplacePathPlaceholders(const QString& S)
{
    if (S.isEmpty())
        return QString();
    QString s = S;
    // The folder names are expanded before the environment names. "%appdata%" and "%apppath%"
    // share one value, and so do the profile and all-users names.
    for (const QStringList* table : { &PathPlaceholders, &EnvPlaceholders })
        for (const QString& name : *table)
            if (holds(s, name))
                replaceAll(s, name, pathValue(name));
    return s;
}

QString PathBeforePlaceholder(const QString& Path)
{
    // A path without '%' comes back as given; any other result ends in '/'.
    if (!Path.contains(u'%'))
        return Path;
    QString rest = Path;
    QString result;
    // Example: "/data/%date%/x" yields the items "", "data" and "%date%", so the result is
    // "/data/".
    while (!rest.isEmpty()) {
        const QString item = ReadNextItem(rest, u'/');
        if (item.contains(u'%'))
            break;
        result += item + u'/';
    }
    return result;
}

QString ReplaceDestinationPlaceholders(const QString& S, const QString& Dest)
{
    return ReplaceDestinationPlaceholders(S, Dest, QDateTime::currentDateTime());
}

QString ReplaceDestinationPlaceholders(const QString& S, const QString& Dest, const QDateTime& Now)
{
    QString s = S;
    const QDate d = Now.date();
    // Names without a branch below, and "%drive%" or "%volume%" for an empty Dest, get '' and
    // vanish.
    for (const QString& name : DestinationPlaceholders) {
        if (!holds(s, name))
            continue;
        QString value;
        if (name == QStringLiteral("%date%"))
            value = d.toString(QStringLiteral("yyyy-MM-dd"));
        else if (name == QStringLiteral("%time%"))
            value = Now.time().toString(QStringLiteral("HHmmss"));
        else if (name == QStringLiteral("%yaw%"))
            value = yearAndWeek(d);
        else if (name == QStringLiteral("%yam%"))
            value = ZeroPadInt(d.year(), 4) + u'-' + ZeroPadInt(d.month(), 2);
        else if (name == QStringLiteral("%year%"))
            value = ZeroPadInt(d.year(), 4);
        else if (name == QStringLiteral("%username%"))
            value = GetCurrentUserName();
        else if (name == QStringLiteral("%computername%"))
            value = GetComputerNameText();
        else if (name == QStringLiteral("%dest%"))
            value = Dest;
        else if (name == QStringLiteral("%drive%"))
            value = ExtractDrive(Dest);
        else if (name == QStringLiteral("%volume%"))
            value = volumeValue(Dest);
        replaceAll(s, name, value);
    }
    return s;
}

QString ExpandTaskPathPlaceholders(const QString& S, const QString& Volume, int Counter)
{
    return ExpandTaskPathPlaceholders(S, Volume, Counter, QDateTime::currentDateTime());
}

QString ExpandTaskPathPlaceholders(const QString& S, const QString& Volume, int Counter, const QDateTime& Now)
{
    QString r = S;
    // "%volume%" is replaced first because the date-time pass at the end removes it.
    replaceAll(r, QStringLiteral("%volume%"), Volume);
    QString result = r;
    // FindQuotedText counts from 1 and moves start past each closing '%', so each '%' belongs to
    // at most one pair.
    int start = 1;
    for (;;) {
        // Pairs are searched in r while replacements go into result, so the positions in r stay
        // valid across iterations.
        const QString t = FindQuotedText(r, u'%', start);
        if (t.isEmpty())
            break;
        // Only pairs starting with "%evar" are expanded here, in any case. Other pairs wait for
        // the date-time pass.
        if (!t.startsWith(QStringLiteral("%evar"), Qt::CaseInsensitive))
            continue;
        // The two '%' signs are cut off, so "%evar(HOME)%" becomes "evar(HOME)".
        const QString v = EnvVarPlaceholderValue(t.mid(1, t.size() - 2));
        // An unset or empty variable leaves its placeholder text in place.
        if (!v.isEmpty())
            replaceAll(result, t, v);
    }
    return ReplaceDateTimePlaceholders(result, Counter, Now);
}

QString EnvVarPlaceholderValue(const QString& T)
{
    // Only the parentheses are looked at; the "evar" prefix is not checked here.
    const int open = T.indexOf(u'(');
    if (open < 0)
        return QString();
    const int close = T.indexOf(u')', open + 1);
    if (close < 0)
        return QString();
    const QString name = T.mid(open + 1, close - open - 1);
    // The name is converted to the local 8-bit encoding for the lookup.
    return name.isEmpty() ? QString() : qEnvironmentVariable(name.toLocal8Bit().constData());
}
