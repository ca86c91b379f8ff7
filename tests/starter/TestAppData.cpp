// The application dialog's data: which programs count as there, and the
// start under an account through the run-as layer of a test host.
#include "AppData.h"

#include "StarterTestSupport.h"

#include <QFile>

TEST(AppData, ProgramsThatCanBeStarted)
{
    TempHome home;
    const QString tool = home.file(QStringLiteral("my tools/fm"));
    ASSERT_TRUE(WriteFileBytes(tool, "#!/bin/sh\n"));
    const struct {
        QString line;
        bool exists;
    } rows[] = {
        { u'"' + tool + QStringLiteral("\" --new-window"), true },
        // Unquoted, the path ends at the blank.
        { tool, false },
        { QStringLiteral("sh -c true"), true },
        { QStringLiteral("no-such-program-here"), false },
        { home.file(QStringLiteral("my tools")), false },
        { QString(), false },
    };
    for (const auto& r : rows)
        EXPECT_EQ(ProgramExists(r.line), r.exists) << r.line.toStdString();
    EXPECT_EQ(ProgramOfCommandLine(u'"' + tool + QStringLiteral("\" -x")), tool);
}

TEST(AppData, StartsUnderTheAccountOrSaysWhyNot)
{
    TTestStarterHost host;
    TempHome home;
    const QString done = home.file(QStringLiteral("done"));
    // It notes its process and session numbers.
    const QString script = QStringLiteral("set -- $(cat /proc/$$/stat); echo $1 $6 > '") + done + u'\'';
    EXPECT_TRUE(StartApplication(
        host, QStringLiteral("OFFICE\\bob"), QStringLiteral("pw"), QStringLiteral("sh -c \"") + script + u'"')
                    .isEmpty());
    ASSERT_EQ(host.Starts.size(), 1u);
    EXPECT_EQ(host.Starts[0].User, QStringLiteral("bob"));
    EXPECT_EQ(host.Starts[0].Domain, QStringLiteral("OFFICE"));
    EXPECT_EQ(host.Starts[0].Password, QStringLiteral("pw"));
    EXPECT_EQ(host.Starts[0].Args, (QStringList { QStringLiteral("sh"), QStringLiteral("-c"), script }));
    // Not waited for, but it runs, in a session of its own: the end of
    // LvStarter (Ctrl+C in its terminal) is not its end.
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(done).endsWith('\n'); }, 10000));
    const QList<QByteArray> ids = ReadFileBytes(done).trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], ids[1]);

    // The layer's refusal reaches the user as it is.
    host.Fail = [](int) { return true; };
    EXPECT_EQ(StartApplication(host, QStringLiteral("alice"), QString(), QStringLiteral("true")),
        QStringLiteral("Error starting application: refused for the test"));
    EXPECT_TRUE(host.Starts.back().Domain.isEmpty());
    EXPECT_EQ(host.Starts.back().User, QStringLiteral("alice"));
}
