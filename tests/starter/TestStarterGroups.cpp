#include "StarterGroups.h"

#include "IniFileUtils.h"
#include "StarterTestSupport.h"

#include <QScopeGuard>

namespace {

TStarterSettings readBack(const QString& Ini, const QString& Keep = QString())
{
    TStarterSettings s;
    ReadStarterSettings(*TUnicodeIniFile::CreateForRead(Ini), Keep, s);
    return s;
}

} // namespace

class StarterGroupsTest : public StarterTest {
protected:
    QString Ini() const { return Settings + QStringLiteral("/LvStarter.ini"); }
};

TEST_F(StarterGroupsTest, GroupsRoundTripThroughTheSettingsFile)
{
    TStarterSettings s;
    s.Top = 20;
    s.Left = 30;
    s.LastTask = QStringLiteral("Nightly");
    s.LastDir = Tasks;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral("OFFICE\\backup");
    g.Pwd = QStringLiteral("S3cret pass");
    g.PwdPrompt = false;
    g.AltLogDir = QStringLiteral("/var/log/my backups");
    g.NoSplash = true;
    g.ParProc = true;
    g.RunAs = true;
    g.Delay = 9;
    g.StartDelay = 30;
    g.Status = 3;
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    g.AddTask(Task(QStringLiteral("b c.buj")), false);
    s.Groups << g << TTaskProperties(QStringLiteral("Weekly"));
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini(), false);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }

    const QByteArray bytes = ReadFileBytes(Ini());
    // The password is never in the file in the clear.
    EXPECT_FALSE(bytes.contains(Utf16LeBytes(QStringLiteral("S3cret")).mid(2)));
    EXPECT_TRUE(bytes.contains(Utf16LeBytes(QStringLiteral("TaskFile01=#")).mid(2)));

    const TStarterSettings r = readBack(Ini());
    EXPECT_EQ(r.Top, 20);
    EXPECT_EQ(r.Left, 30);
    EXPECT_EQ(r.LastTask, QStringLiteral("Nightly"));
    EXPECT_EQ(r.LastDir, Tasks);
    ASSERT_EQ(r.Groups.size(), 2);
    const TTaskProperties& a = r.Groups[0];
    EXPECT_EQ(a.Desc, g.Desc);
    EXPECT_EQ(a.User, g.User);
    EXPECT_EQ(a.Pwd, g.Pwd);
    EXPECT_EQ(a.PwdPrompt, false);
    EXPECT_EQ(a.AltLogDir, g.AltLogDir);
    EXPECT_TRUE(a.NoSplash && a.ParProc && a.RunAs);
    EXPECT_FALSE(a.PlaySound);
    EXPECT_EQ(a.Delay, 9);
    EXPECT_EQ(a.StartDelay, 30);
    EXPECT_EQ(a.Status, 3);
    ASSERT_EQ(a.Tasks.size(), 2);
    EXPECT_EQ(a.Tasks[0].FileName, Task(QStringLiteral("a.buj")));
    EXPECT_TRUE(a.IsChecked(0));
    EXPECT_EQ(a.Tasks[1].FileName, Task(QStringLiteral("b c.buj")));
    EXPECT_FALSE(a.IsChecked(1));
    EXPECT_EQ(r.Groups[1].Index, 1);
    // A group made in the program is silent; the file says so.
    EXPECT_FALSE(r.Groups[1].PlaySound);

    // A group named on the command line wins over the last one.
    EXPECT_EQ(readBack(Ini(), QStringLiteral("Weekly")).LastTask, QStringLiteral("Weekly"));
    EXPECT_EQ(FindGroup(r.Groups, QStringLiteral("WEEKLY")), 1);
    EXPECT_EQ(FindGroup(r.Groups, QStringLiteral("Monthly")), -1);
}

TEST_F(StarterGroupsTest, DefaultsMissingFilesAndHandEditedSections)
{
    const QString kept = Task(QStringLiteral("kept.buj"));
    const QString text = QStringLiteral("[Config]\r\nTaskCount=3\r\n"
                                        "[Task00]\r\nDescription=\r\nCount=4\r\nTaskFile00=")
        + kept + QStringLiteral("\r\nTaskFile01=/no/such/task.buj\r\nTaskFile02=\r\nTaskFile03=#") + kept
        + QStringLiteral("\r\n[Task01]\r\nDescription=Old\r\n");
    ASSERT_TRUE(WriteFileBytes(Ini(), Utf16LeBytes(text)));
    const TStarterSettings r = readBack(Ini());
    // The groups end with the sections: a count beyond them makes no groups
    // of nothing.
    ASSERT_EQ(r.Groups.size(), 2);
    // An empty name reads as empty; only writing gives it the section name.
    // A missing task file keeps its place (its drive may be unplugged).
    const TTaskProperties& g = r.Groups[0];
    ASSERT_EQ(g.Tasks.size(), 3);
    EXPECT_TRUE(g.IsChecked(0));
    EXPECT_EQ(g.Tasks[1].FileName, QStringLiteral("/no/such/task.buj"));
    EXPECT_TRUE(g.IsChecked(1));
    EXPECT_FALSE(g.IsChecked(2));
    // A group written without the key played its sound.
    EXPECT_TRUE(r.Groups[1].PlaySound);
    EXPECT_TRUE(r.Groups[1].PwdPrompt);
    EXPECT_EQ(r.Groups[1].Status, 1);
    EXPECT_EQ(r.Groups[1].Delay, 5);
}

// A relative entry is found in the current folder but the run starts in the
// account's home; and "-x.buj" given to the backup program would be an
// option. Both become the absolute name of the file that was found.
TEST_F(StarterGroupsTest, RelativeTaskEntriesBecomeAbsolute)
{
    const QString folder = Settings + QStringLiteral("/cwd");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/-end.buj"), "task"));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/sub/t.buj"), "task"));
    const QString text = QStringLiteral("[Config]\r\nTaskCount=1\r\n[Task00]\r\nDescription=G\r\nCount=3\r\n"
                                        "TaskFile00=-end.buj\r\nTaskFile01=#sub/../sub/t.buj\r\n"
                                        "TaskFile02=missing.buj\r\n");
    ASSERT_TRUE(WriteFileBytes(Ini(), Utf16LeBytes(text)));
    const QString before = QDir::currentPath();
    TStarterSettings r;
    {
        // Back where it was whatever happens: the suite's next test runs
        // in this process.
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        ASSERT_TRUE(QDir::setCurrent(folder));
        r = readBack(Ini());
    }
    ASSERT_EQ(r.Groups.size(), 1);
    // The missing entry stays in its group, to be reported by a run.
    ASSERT_EQ(r.Groups[0].Tasks.size(), 3);
    EXPECT_EQ(r.Groups[0].Tasks[0].FileName, folder + QStringLiteral("/-end.buj"));
    EXPECT_EQ(r.Groups[0].Tasks[1].FileName, folder + QStringLiteral("/sub/t.buj"));
    EXPECT_TRUE(r.Groups[0].Tasks[2].FileName.endsWith(QStringLiteral("missing.buj")));
    EXPECT_FALSE(r.Groups[0].Tasks[1].Checked);

    // Stored so, it is found from any folder.
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini(), true);
        WriteStarterSettings(*ini, r);
    }
    EXPECT_EQ(readBack(Ini()).Groups[0].Tasks.size(), 3);
}

TEST_F(StarterGroupsTest, WritingKeepsOtherSectionsAndOldGroupSections)
{
    const QString text = QStringLiteral("[Global]\r\nx=1\r\n[Applications]\r\nApp0=/usr/bin/thunar\r\n");
    ASSERT_TRUE(WriteFileBytes(Ini(), Utf16LeBytes(text)));
    TStarterSettings s;
    for (int i = 0; i < 5; ++i)
        s.Groups << TTaskProperties(QStringLiteral("G%1").arg(i));
    s.Groups[3].Desc.clear();
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini(), false);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }
    // The unnamed group takes its section's name, in memory too.
    EXPECT_EQ(s.Groups[3].Desc, QStringLiteral("Task03"));
    // Two groups deleted: their sections stay, unread.
    s.Groups.remove(1, 2);
    {
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini(), false);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }
    const auto ini = TUnicodeIniFile::CreateForRead(Ini());
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("Config"), QStringLiteral("TaskCount"), 0), 3);
    EXPECT_TRUE(ini->SectionExists(QStringLiteral("Task04")));
    EXPECT_FALSE(ini->SectionExists(QStringLiteral("Global")));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Applications"), QStringLiteral("App0"), QString()),
        QStringLiteral("/usr/bin/thunar"));
    EXPECT_EQ(readBack(Ini()).Groups.size(), 3);
    EXPECT_EQ(readBack(Ini()).Groups[1].Desc, QStringLiteral("Task03"));
}

TEST(StarterGroupNames, NamesAnUnattendedRunCanFindAgain)
{
    struct Case {
        QStringList names;
        const char* fault; // '' for none
    } cases[] = {
        { { "Daily", "Weekly full" }, "" },
        { { "Daily", "  " }, "Please enter a name for the group!" },
        { { "Daily, weekly" }, "The group name \"Daily, weekly\" must not contain a comma!" },
        { { " -force" }, "The group name \"-force\" must not start with \"-\"!" },
        { { "Daily", "x-ray", "DAILY " }, "Group \"DAILY\" already exists!" },
        { {}, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupListFault(c.names), QString::fromUtf8(c.fault)) << c.names.join(u'|').toStdString();
        if (c.names.size() == 1) {
            EXPECT_EQ(GroupNameFault(c.names[0]), QString::fromUtf8(c.fault));
        }
    }
}

// Counts in a hostile file ask for two thousand million groups and tasks,
// in a file padded with lines that are no entries: reading stops at the
// groups and tasks the file holds instead of exhausting the memory. Task
// entries with a gap between them are all read.
TEST_F(StarterGroupsTest, HugeCountsAreBoundByWhatTheirSectionsHold)
{
    const QString kept = Task(QStringLiteral("kept.buj"));
    const QString later = Task(QStringLiteral("later.buj"));
    QString padding;
    for (int i = 0; i < 200000; ++i)
        padding += QStringLiteral("a\r\n");
    const QString text = QStringLiteral("[Config]\r\nTaskCount=2147483647\r\n") + padding
        + QStringLiteral("[Task00]\r\nDescription=Only\r\nCount=2147483647\r\nTaskFile00=") + kept
        + QStringLiteral("\r\nTaskFile1000000=") + later + QStringLiteral("\r\n") + padding
        + QStringLiteral("[Task02]\r\nDescription=After a gap\r\n");
    ASSERT_TRUE(WriteFileBytes(Ini(), Utf16LeBytes(text)));
    const TStarterSettings r = readBack(Ini());
    ASSERT_EQ(r.Groups.size(), 1);
    EXPECT_EQ(r.Groups[0].Desc, QStringLiteral("Only"));
    ASSERT_EQ(r.Groups[0].Tasks.size(), 2);
    EXPECT_EQ(r.Groups[0].Tasks[0].FileName, kept);
    EXPECT_EQ(r.Groups[0].Tasks[1].FileName, later);
}
