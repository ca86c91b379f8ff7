// The command line of an unattended starter run, built and read back
// without a window.
#include "ShortcutOptions.h"

#include "CommandLine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const QStringList Groups { QStringLiteral("Daily"), QStringLiteral("Weekly full"),
    QStringLiteral("Say \"hi\""), QStringLiteral("Monthly") };

} // namespace

TEST(ShortcutOptions, OutputOrder)
{
    TShortcutOptions o;
    o.Groups = QStringList { QStringLiteral("Daily"), QStringLiteral("Weekly full") };
    o.WriteLog = true;
    o.Action = saShutdown;
    o.Term = true;
    // The example of the design: groups, -force, then the options in order.
    EXPECT_EQ(BuildShortcutCommandLine(o),
        QStringLiteral("Daily \"Weekly full\" -force -logmode:1 -end:shutdown -term"));

    o.IniPath = QStringLiteral("/home/anna/my settings/");
    o.LockScreen = true;
    o.ActErr = 2;
    EXPECT_EQ(BuildShortcutOptions(o),
        QStringLiteral("-force \"-ini:/home/anna/my settings/\" -logmode:1 -lockscreen -end:shutdown -term "
                       "-erractions:2"));

    const struct {
        int action;
        bool term;
        const char* expected;
    } rows[] = {
        { saNone, true, "-force" },
        { saPrompt, true, "-force -prompt" },
        { saStandby, false, "-force -suspend:standby" },
        { saHibernate, true, "-force -suspend:hibernate -term" },
        { saLogoff, true, "-force -end:logoff -term" },
        { saRestart, false, "-force -end:restart" },
    };
    for (const auto& r : rows) {
        TShortcutOptions p;
        p.Action = r.action;
        p.Term = r.term;
        EXPECT_EQ(BuildShortcutOptions(p), QString::fromUtf8(r.expected)) << r.action;
    }
}

// Groups named like options go after the end of options, so the starter
// runs them instead of locking the screen or powering off.
TEST(ShortcutOptions, GroupsThatLookLikeOptionsFollowTheEndOfOptions)
{
    const QStringList groups { QStringLiteral("Daily"), QStringLiteral("-lock"), QStringLiteral("-e:s") };
    TShortcutOptions o;
    o.Groups = groups;
    o.Action = saRestart;
    const QString line = BuildShortcutCommandLine(o);
    EXPECT_EQ(line, QStringLiteral("-force -end:restart -- Daily -lock -e:s"));
    const TShortcutOptions back = ParseShortcutCommandLine(line, groups, true);
    EXPECT_EQ(back, o);
    EXPECT_FALSE(back.LockScreen);

    QStringList names;
    for (const TProgramArg& a : ReadProgramArgs(SplitCommandLine(line)))
        if (!a.Option)
            names << a.Text;
    EXPECT_EQ(names, groups);

    // Without such a name the line stays as it always was.
    o.Groups = QStringList { QStringLiteral("Daily") };
    EXPECT_EQ(BuildShortcutCommandLine(o), QStringLiteral("Daily -force -end:restart"));
}

TEST(ShortcutOptions, ReadingALine)
{
    const struct {
        const char* line;
        bool showLock;
        std::function<void(TShortcutOptions&)> expect;
    } rows[] = {
        { "daily \"WEEKLY FULL\" Unknown -force", true,
            [](TShortcutOptions& o) {
                o.Groups = QStringList { QStringLiteral("Daily"), QStringLiteral("Weekly full") };
            } },
        // Groups come out in the order of the list.
        { "Monthly Daily", true,
            [](TShortcutOptions& o) {
                o.Groups = QStringList { QStringLiteral("Daily"), QStringLiteral("Monthly") };
            } },
        { "-end:poweroff", true, [](TShortcutOptions& o) { o.Action = saShutdown; } },
        { "-s:hibernate", true, [](TShortcutOptions& o) { o.Action = saHibernate; } },
        { "-e:3", true, [](TShortcutOptions&) {} },
        { "-end:restart -suspend:zzz", true, [](TShortcutOptions& o) { o.Action = saRestart; } },
        // The starter's own reading of "-end": "l" is its lockdown, a
        // shutdown that locks the screen first; the lock shows only where the
        // dialog offers it.
        { "-end:l", true,
            [](TShortcutOptions& o) {
                o.Action = saShutdown;
                o.LockScreen = true;
            } },
        { "-end:l", false, [](TShortcutOptions& o) { o.Action = saShutdown; } },
        { "-end:log", true, [](TShortcutOptions& o) { o.Action = saLogoff; } },
        { "-lockscreen", false, [](TShortcutOptions&) {} },
        // A lone dash is "prompt"; "term" goes only with a leaving action.
        { "- -term", true, [](TShortcutOptions& o) { o.Action = saPrompt; } },
        { "-term", true, [](TShortcutOptions&) {} },
        { "-term -suspend:standby", true,
            [](TShortcutOptions& o) {
                o.Action = saStandby;
                o.Term = true;
            } },
        { "-erractions:2 -logmode:0", true, [](TShortcutOptions& o) { o.ActErr = 2; } },
        { "-erractions:x -logmode:x", true, [](TShortcutOptions& o) { o.WriteLog = true; } },
        { "--ini:/etc/lv/ -l -lo:2", true,
            [](TShortcutOptions& o) {
                o.IniPath = QStringLiteral("/etc/lv/");
                o.LockScreen = true;
                o.WriteLog = true;
            } },
    };
    for (const auto& r : rows) {
        TShortcutOptions expected;
        r.expect(expected);
        EXPECT_EQ(ParseShortcutCommandLine(QString::fromUtf8(r.line), Groups, r.showLock), expected)
            << r.line;
    }
}

TEST(ShortcutOptions, LinesRoundTrip)
{
    TShortcutOptions all;
    all.Groups = Groups;
    all.IniPath = QStringLiteral("/cfg dir/say \"x\".ini");
    all.WriteLog = true;
    all.LockScreen = true;
    all.Action = saRestart;
    all.Term = true;
    all.ActErr = 31;
    for (int action = saNone; action <= saRestart; ++action) {
        TShortcutOptions o = all;
        o.Action = action;
        o.Term = TermApplies(action);
        const QString line = BuildShortcutCommandLine(o);
        EXPECT_EQ(ParseShortcutCommandLine(line, Groups, true), o) << line.toStdString();
        EXPECT_EQ(BuildShortcutCommandLine(ParseShortcutCommandLine(line, Groups, true)), line);
    }
    // The starter's "lockdown" reads back as a shutdown with the screen lock,
    // and so it is written; where the lock is not offered it is a shutdown.
    const TShortcutOptions lockdown
        = ParseShortcutCommandLine(QStringLiteral("Daily -force -end:l"), Groups, true);
    const QString written = BuildShortcutCommandLine(lockdown);
    EXPECT_EQ(written, QStringLiteral("Daily -force -lockscreen -end:shutdown"));
    EXPECT_EQ(ParseShortcutCommandLine(written, Groups, true), lockdown);
    EXPECT_EQ(
        BuildShortcutCommandLine(ParseShortcutCommandLine(QStringLiteral("Daily -end:l"), Groups, false)),
        QStringLiteral("Daily -force -end:shutdown"));

    // The starter reads the same groups off the line.
    EXPECT_EQ(SplitCommandLine(BuildShortcutCommandLine(all)).mid(0, 4), Groups);
}
