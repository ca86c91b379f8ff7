/*
 * Tests the text words that name end actions and the calls that carry those actions out.
 * ReadEndMode and ReadSuspendMode match a word as a case-insensitive prefix against the words in a
 * fixed order and leave their outputs alone when nothing matches. The words written by EndModeWord
 * and SuspendModeWord read back as the same mode. A TEndActionRecorder captures the session
 * actions and sleep commands that ExecuteShutdown, ExecuteSuspend and LockScreen issue, and it can
 * refuse them so that the error text can be checked.
 */
#include "EndActions.h"

#include "StarterTestSupport.h"

TEST(EndActions, EndWordsAreAbbreviationsTestedInOrder)
{
    struct Case {
        const char* value;
        TDownMode mode;
        bool lock;
    } cases[] = {
        { "", dmShutdown, false }, // an empty word matches the first word
        { "s", dmShutdown, false },
        { "SHUT", dmShutdown, false },
        { "l", dmShutdown, true }, // lockdown is tested before logoff
        { "lo", dmShutdown, true },
        { "lockdown", dmShutdown, true },
        { "log", dmLogOff, false },
        { "logoff", dmLogOff, false },
        { "r", dmRestart, false },
        { "p", dmPowerOff, false },
        { "poweroff", dmPowerOff, false },
    };
    for (const Case& c : cases) {
        // Outputs start at dmNone and false, so any value seen afterwards was set by the read.
        TDownMode mode = dmNone;
        bool lock = false;
        EXPECT_TRUE(ReadEndMode(QString::fromLatin1(c.value), mode, lock)) << c.value;
        EXPECT_EQ(mode, c.mode) << c.value;
        EXPECT_EQ(lock, c.lock) << c.value;
    }
    // Another word changes nothing.
    for (const char* other : { "x", "shutdownnow", "3" }) {
        // Output starts at dmRestart so the test can show that a failed read leaves the previous
        // mode in place.
        TDownMode mode = dmRestart;
        bool lock = false;
        EXPECT_FALSE(ReadEndMode(QString::fromLatin1(other), mode, lock)) << other;
        EXPECT_EQ(mode, dmRestart);
        EXPECT_FALSE(lock);
    }

    TSuspendMode s = smNone;
    // An empty word matches the first suspend word, which is standby.
    EXPECT_TRUE(ReadSuspendMode(QString(), s));
    EXPECT_EQ(s, smStandby);
    EXPECT_TRUE(ReadSuspendMode(QStringLiteral("h"), s));
    EXPECT_EQ(s, smHibernate);
    // The failed read keeps hibernate from the call before it.
    EXPECT_FALSE(ReadSuspendMode(QStringLiteral("sleep"), s));
    EXPECT_EQ(s, smHibernate);
}

TEST(EndActions, WrittenWordsReadBackAsTheirMode)
{
    // dmShutdown is tested before its prefixes, and lockdown never comes back from a written word,
    // so lock stays false.
    for (TDownMode m : { dmPowerOff, dmShutdown, dmLogOff, dmRestart }) {
        TDownMode back = dmNone;
        bool lock = false;
        EXPECT_TRUE(ReadEndMode(EndModeWord(m), back, lock)) << EndModeWord(m).toStdString();
        EXPECT_EQ(back, m);
        EXPECT_FALSE(lock);
    }
    for (TSuspendMode m : { smStandby, smHibernate }) {
        TSuspendMode back = smNone;
        EXPECT_TRUE(ReadSuspendMode(SuspendModeWord(m), back));
        EXPECT_EQ(back, m);
    }
    EXPECT_TRUE(EndModeWord(dmNone).isEmpty());
    EXPECT_TRUE(SuspendModeWord(smNone).isEmpty());
}

TEST(EndActions, ActionsGoToTheSessionAndSleepLayers)
{
    TEndActionRecorder rec;
    EXPECT_TRUE(ExecuteShutdown(dmLogOff).isEmpty());
    EXPECT_TRUE(ExecuteShutdown(dmShutdown).isEmpty());
    EXPECT_TRUE(ExecuteShutdown(dmPowerOff).isEmpty());
    EXPECT_TRUE(ExecuteShutdown(dmRestart).isEmpty());
    // Shut down and power off both become saPowerOff, and the recorder keeps one entry per call,
    // in call order.
    EXPECT_EQ(
        rec.Session.Actions, (std::vector<TSessionAction> { saLogOff, saPowerOff, saPowerOff, saReboot }));
    // Logging off leaves other programs their say; a shutdown does not wait for them.
    EXPECT_EQ(rec.Session.Forced, (std::vector<bool> { false, true, true, true }));

    EXPECT_TRUE(ExecuteSuspend(smStandby).isEmpty());
    EXPECT_TRUE(ExecuteSuspend(smHibernate).isEmpty());
    EXPECT_EQ(rec.SleepCalls, (QStringList { "systemctl suspend", "systemctl hibernate" }));

    // The lock goes through the same session layer and is appended after the four shutdown
    // actions.
    EXPECT_TRUE(LockScreen());
    EXPECT_EQ(rec.Session.Actions.back(), saLockScreen);
}

TEST(EndActions, RefusedActionsGiveTheirMessage)
{
    TEndActionRecorder rec;
    // Both the session layer and the sleep layer refuse, so each Execute returns its error text
    // instead of an empty string.
    rec.Session.Accept = false;
    rec.SleepAccepted = false;
    const QString down = ExecuteShutdown(dmRestart);
    EXPECT_TRUE(down.startsWith(QStringLiteral("  *** Error on shutting down or logging off!\r\n")))
        << down.toStdString();
    // The message names the command that was refused, here the one behind a restart.
    EXPECT_TRUE(down.contains(QStringLiteral("systemctl reboot"))) << down.toStdString();
    const QString sleep = ExecuteSuspend(smHibernate);
    EXPECT_TRUE(sleep.startsWith(QStringLiteral("  *** Error on suspending system!\r\n")))
        << sleep.toStdString();
    EXPECT_TRUE(sleep.contains(QStringLiteral("hibernate")));
}
