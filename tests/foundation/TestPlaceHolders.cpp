/*
 * Tests placeholder expansion, where %name% tokens in text are replaced by date and time parts,
 * counters, user and host names, user folders, the destination's drive and volume, and environment
 * variables. The PlaceHolders fixture fixes the user and host through UserInfo::ScopedOverride and
 * sets the default locale to US English, restoring it afterwards, so names of days and months are
 * stable. Dates come from the at helper. Some tests also fake the home folder, environment
 * variables or mounts for their own scope.
 */
#include "PlaceHolders.h"

#include "BuConsts.h"
#include "FakeMounts.h"
#include "InitProg.h"
#include "TestSupport.h"
#include "UserInfo.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The default time 09:05:07 gives %time% and %hour% leading zeros to check.
QDateTime at(int y, int m, int d, int hh = 9, int mm = 5, int ss = 7)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss));
}

// A fixed user, host and locale for every test of this file.
class PlaceHolders : public ::testing::Test {
protected:
    PlaceHolders()
        : FNames(QStringLiteral("alice"), QStringLiteral("pc1"))
        , FOldLocale(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~PlaceHolders() override { QLocale::setDefault(FOldLocale); }

    // Stays active for each test's whole lifetime.
    UserInfo::ScopedOverride FNames;
    QLocale FOldLocale;
};

TEST_F(PlaceHolders, TablesHaveTheirEntries)
{
    EXPECT_EQ(DatePlaceholders.size() + TimePlaceholders.size() + PathPlaceholders.size()
            + EnvPlaceholders.size() + MailPlaceholders.size() + DevicePlaceholders.size(),
        67);
    EXPECT_EQ(DestinationPlaceholders.size(), 10);
    EXPECT_EQ(ProgramCallPlaceholders.size(), 10);
    // The device table is one extra entry followed by the first 12 date placeholders.
    EXPECT_EQ(DevicePlaceholders.mid(1), DatePlaceholders.mid(0, 12));
}

TEST_F(PlaceHolders, DateAndTimeValues)
{
    const QDateTime now = at(2024, 3, 14); // a Thursday in ISO week 11
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        { "%date%", "2024-03-14" },
        { "%DATE%|%Date%", "2024-03-14|2024-03-14" },
        { "%yaw%", "2024-11" },
        { "%dow% %ldow% %dnw%", "Thu Thursday 4" },
        { "%day%/%week%/%dom%/%wom%", "074/11/14/2" },
        { "%month% %lmonth% %year%", "03 March 2024" },
        { "%user%@%computer%", "alice@pc1" },
        { "%username%@%computername%", "alice@pc1" },
        { "%time% %hour%:%minute%", "090507 09:05" },
        { "a%mode%b%volume%c", "abc" },
        { "%date%_%date%", "2024-03-14_2024-03-14" },
        { "%unknown% 100%", "%unknown% 100%" },
    };
    // Names match in any case, %day% is the three-digit day of the year, and %mode% and %volume%
    // vanish in date expansion. Unknown tokens and a lone "%" stay as they are.
    for (const auto& c : cases)
        EXPECT_EQ(
            ReplaceDateTimePlaceholders(QString::fromUtf8(c.text), 0, now), QString::fromUtf8(c.expected))
            << c.text;
}

TEST_F(PlaceHolders, WeekYearAndWeekOfMonthAtTheEdges)
{
    struct Case {
        QDate date;
        const char* yaw;
        int wom;
    } cases[] = {
        { QDate(2024, 12, 30), "2025-01", 1 }, // Monday of week 1 of the next year
        { QDate(2021, 1, 2), "2020-53", 5 }, // Saturday in the last week of 2020
        { QDate(2024, 3, 1), "2024-09", 5 }, // Friday: the week belongs to February
        { QDate(2024, 3, 4), "2024-10", 1 }, // first Monday of March
        { QDate(2024, 9, 30), "2024-40", 1 }, // month ends on a Monday: October's week
        { QDate(2024, 9, 29), "2024-39", 4 },
    };
    for (const auto& c : cases) {
        const QDateTime now(c.date, QTime(12, 0));
        // %yaw% uses the ISO week-year, so days around the new year can belong to the year before
        // or after.
        EXPECT_EQ(ReplaceDateTimePlaceholders(QStringLiteral("%yaw%"), 0, now), QString::fromUtf8(c.yaw))
            << c.date.toString().toStdString();
        EXPECT_EQ(ReplaceDateTimePlaceholders(QStringLiteral("%wom%"), 0, now), QString::number(c.wom))
            << c.date.toString().toStdString();
    }
}

// A counter token is replaced only when the counter is nonzero. A counter of 5 in a cycle of 3
// gives 2. The result is padded to the digit count of the cycle, so a cycle of 10 gives "05" and
// one of 200 gives "005". Only the first counter in the text is replaced.
TEST_F(PlaceHolders, Counters)
{
    const QDateTime now = at(2024, 3, 14);
    struct Case {
        const char* text;
        int counter;
        const char* expected;
    } cases[] = {
        { "x%v#3%y", 0, "x%v#3%y" }, // no counter: left alone
        { "%v#3%", 5, "2" }, { "%v#10%", 5, "05" }, { "%v#200%", 5, "005" }, { "%V#3%", 5, "2" },
        { "a%d#x%b", 5, "ab" }, // no number: removed
        { "a%d#%b", 5, "ab" }, // no cycle: removed
        { "%d#0%", 5, "" }, // a cycle of 0 is no cycle
        { "%v#3%-%v#4%", 5, "2-%v#4%" }, { "%m#5%", 1, "3" }, { "%w#4%", 1, "3" }, // ISO week 11
        { "%d#?%", 0, "" }, // the table's form of a counter vanishes
        { "%v#3", 5, "%v#3" }, // no closing sign
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceDateTimePlaceholders(QString::fromUtf8(c.text), c.counter, now),
            QString::fromUtf8(c.expected))
            << c.text << " " << c.counter;

    // Days 1, 7 and 8 in a cycle of 7 give 1, 7 and 1, so the count runs from 1 to the cycle
    // length rather than from 0.
    for (const auto& [day, value] : { std::pair { 1, "1" }, { 7, "7" }, { 8, "1" } })
        EXPECT_EQ(
            ReplaceDateTimePlaceholders(QStringLiteral("%d#7%"), 1, at(2024, 1, day)), QLatin1String(value));
}

TEST_F(PlaceHolders, PathAndEnvironmentFolders)
{
    // TempHome redirects the home folder; the user-dirs file gives a localized desktop and a
    // public folder.
    TempHome home;
    const QString h = home.path();
    WriteFileBytes(home.file(QStringLiteral(".config/user-dirs.dirs")),
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n");
    // The first entry of XDG_DATA_DIRS serves %allusersprofile% and %programdata%.
    ScopedEnv dataDirs("XDG_DATA_DIRS", QStringLiteral("/opt/shared:/usr/share"));
    // Its trailing slash is not doubled before "/app".
    ScopedEnv program("ProgramW6432", QStringLiteral("/opt/programs/"));

    struct Case {
        const char* text;
        QString expected;
    } cases[] = {
        { "%perspath%/x", h + QStringLiteral("/Documents/x") },
        { "%APPPATH%|%appdata%", h + QStringLiteral("/.config|") + h + QStringLiteral("/.config") },
        { "%profile%|%userprofile%", h + u'|' + h },
        { "%desktop%", h + QStringLiteral("/Schreibtisch") },
        { "%localappdata%", h + QStringLiteral("/.local/share") },
        { "%favorites%/x", QStringLiteral("/x") },
        { "%progpath%/x", PrgPath + u'x' },
        { "%username%-%computername%", QStringLiteral("alice-pc1") },
        { "%user%%computer%", QString() },
        { "%public%", h + QStringLiteral("/Public") },
        { "%allusersprofile%|%programdata%", QStringLiteral("/opt/shared|/opt/shared") },
        { "%programfiles%/app", QStringLiteral("/opt/programs/app") },
        { "%unknown%", QStringLiteral("%unknown%") },
    };
    // An unknown folder such as %favorites% becomes empty, leaving "/x". The slash after
    // %progpath% is absorbed, giving PrgPath followed directly by x. %user% and %computer% become
    // empty here, unlike %username% and %computername%.
    for (const auto& c : cases)
        EXPECT_EQ(ReplacePathPlaceholders(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(ReplacePathPlaceholders(QString()), QString());

    // The user is a date placeholder but no path one.
    EXPECT_EQ(
        ReplaceDateTimePlaceholders(QStringLiteral("%user%"), 0, at(2024, 1, 1)), QStringLiteral("alice"));
}

// The result is the path up to the last slash before the first "%". A path without "%" comes back
// whole, one with "%" in its first component gives empty, and any "%" counts, not only whole
// placeholders.
TEST_F(PlaceHolders, PathBeforePlaceholder)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        { "/data/backup", "/data/backup" },
        { "/data/%date%/x", "/data/" },
        { "/data/sub/day_%dow%", "/data/sub/" },
        { "%perspath%/x", "" },
        { "rel/a%b/c", "rel/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathBeforePlaceholder(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
}

TEST_F(PlaceHolders, DestinationsWithVolumes)
{
    // The expected results depend on the mounts FakeMounts sets up: /media/usb carries the label
    // BACKUP 1, /net/share is a network mount.
    FakeMounts fake;
    const QDateTime now = at(2024, 3, 14);
    struct Case {
        const char* text;
        const char* dest;
        const char* expected;
    } cases[] = {
        { "%dest%/log_%date%_%time%.txt", "/media/usb/backup",
            "/media/usb/backup/log_2024-03-14_090507.txt" },
        { "%yam%|%yaw%|%year%", "/x", "2024-03|2024-11|2024" },
        { "%username%@%computername%", "/x", "alice@pc1" },
        { "%drive%", "/media/usb/backup", "/media/usb" },
        { "%drive%", "/net/share/x", "/net/share" },
        { "%drive%", ":BACKUP 1:/x", "" },
        { "%volume%", "/media/usb/backup", "BACKUP 1" },
        { "%volume%", "/run/media/alice/CARD/x", "CARD" },
        { "%volume%", ":BACKUP 1:/weekly", "BACKUP 1" },
        { "%volume%", ":backup 1:", "backup 1" },
        { "%volume%", ":MISSING:/x", "" },
        { "%volume%", "/net/share/x", "" }, // network drives give no label
        { "%volume%", "/mnt/my disk/x", "" },
        { "%volume%", "", "" },
        { "[%VOLUME%]", "/media/usb", "[BACKUP 1]" },
    };
    // %drive% is the mount point and is empty for the ":LABEL:" form. %volume% gives the label of
    // a mount or the text of the ":LABEL:" form, keeping its case. An unknown label, a network
    // mount, an unlabeled folder or an empty destination each give empty text.
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceDestinationPlaceholders(QString::fromUtf8(c.text), QString::fromUtf8(c.dest), now),
            QString::fromUtf8(c.expected))
            << c.text << " " << c.dest;
}

TEST_F(PlaceHolders, TaskPathsWithEnvironmentVariables)
{
    // Sets LVTEST_X for this scope only.
    ScopedEnv x("LVTEST_X", QStringLiteral("abc"));
    const QDateTime now = at(2024, 3, 14);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        { "/b/%volume%/%evar(LVTEST_X)%/%date%", "/b/DATA/abc/2024-03-14" },
        { "%EVAR(LVTEST_X)%-%evar(LVTEST_X)%", "abc-abc" },
        { "/b/%evar(LVTEST_UNSET_VAR)%", "/b/%evar(LVTEST_UNSET_VAR)%" },
        // Scanning goes on behind a closing sign: the middle name is skipped.
        { "%x%evar(LVTEST_X)%", "%x%evar(LVTEST_X)%" },
        { "/b/%v#3%", "/b/2" },
    };
    // The volume and counter are passed in directly as "DATA" and 5. %evar(NAME)% matches in any
    // case, and an unset variable leaves the token as it is.
    for (const auto& c : cases)
        EXPECT_EQ(ExpandTaskPathPlaceholders(QString::fromUtf8(c.text), QStringLiteral("DATA"), 5, now),
            QString::fromUtf8(c.expected))
            << c.text;

    // The argument is the token without its percent signs, and both parentheses are required.
    EXPECT_EQ(EnvVarPlaceholderValue(QStringLiteral("evar(LVTEST_X)")), QStringLiteral("abc"));
    EXPECT_EQ(EnvVarPlaceholderValue(QStringLiteral("evar(LVTEST_X")), QString());
    EXPECT_EQ(EnvVarPlaceholderValue(QStringLiteral("evarLVTEST_X)")), QString());
    EXPECT_EQ(RemoveDots(QStringLiteral("Mo.")), QStringLiteral("Mo"));
}

} // namespace
