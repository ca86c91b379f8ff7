/*
 * Checks the planner's schedule helpers and its settings-file reader and writer. ScheduleRunFolder
 * and MainProgramCommandLine are checked against fixed tables, and ScheduleIsValid against edge
 * values. Settings are read from hand-written UTF-16LE files, written back through TUnicodeIniFile
 * and compared byte for byte. A write needs CreateForWrite, then WritePlanerSettings, then
 * UpdateFile, in that order, before the file is read again.
 */
#include "IniFileUtils.h"
#include "Schedules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a schedule from Cycles, Steps and Diff; every other field keeps whatever TSchedTask
// starts with unless a test sets it.
TSchedTask schedule(int Cycles, int Steps, bool Diff = true)
{
    TSchedTask s;
    s.SName = QStringLiteral("S");
    s.Task = QStringLiteral("/t/S.buj");
    s.Cycles = Cycles;
    s.Steps = Steps;
    s.Diff = Diff;
    return s;
}

} // namespace

TEST(Schedules, RunFolders)
{
    // With 7 steps the folder names the weekday and the cycle, (step - 1) / 7 + 1: step 8 gives
    // cycle 2, and step 64 gives 63 / 7 + 1 = 10. Other step counts name the step itself,
    // zero-padded to the digits of Cycles * Steps: 3 * 4 = 12 gives Bu01F, 33 * 3 = 99 gives Bu99D
    // and 25 * 4 = 100 gives Bu001F. The last letter follows the mode: F, D or I.
    struct Case {
        TSchedTask s;
        int step;
        int weekday;
        TRunMode mode;
        const char* folder;
    } cases[] = {
        { schedule(2, 7), 1, 1, rmFull, "BuMo1F" },
        { schedule(2, 7), 7, 7, rmDifferential, "BuSu1D" },
        { schedule(2, 7), 8, 1, rmFull, "BuMo2F" },
        { schedule(10, 7), 64, 4, rmDifferential, "BuTh10D" },
        { schedule(10, 7), 63, 4, rmIncremental, "BuTh9I" },
        { schedule(3, 4), 1, 3, rmFull, "Bu01F" },
        { schedule(3, 4), 12, 3, rmIncremental, "Bu12I" },
        { schedule(33, 3), 99, 1, rmDifferential, "Bu99D" },
        { schedule(25, 4), 1, 1, rmFull, "Bu001F" },
        { schedule(3, 50), 101, 1, rmDifferential, "Bu101D" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduleRunFolder(c.s, c.step, c.weekday, c.mode), QString::fromLatin1(c.folder))
            << c.folder;
}

TEST(Schedules, MainProgramCommandLineIsAnArgumentVector)
{
    // Spaces in the task and ini paths stay inside single arguments because the result is a list,
    // not a quoted string. The task comes first, then the start, mode, folder and -force
    // arguments, then the extra ones in their order.
    EXPECT_EQ(MainProgramCommandLine(QStringLiteral("/home/a b/My Task.buj"), rmDifferential,
                  QStringLiteral("BuTu1D"), { QStringLiteral("-hide"), QStringLiteral("-ini:/x y/z.ini") }),
        (QStringList { QStringLiteral("/home/a b/My Task.buj"), QStringLiteral("-startapp:lvplaner"),
            QStringLiteral("-mode:differential"), QStringLiteral("-backupdir:BuTu1D"),
            QStringLiteral("-force"), QStringLiteral("-hide"), QStringLiteral("-ini:/x y/z.ini") }));
    // mid(1, 2) keeps only the start and mode arguments, to check how the incremental mode is
    // spelled.
    EXPECT_EQ(
        MainProgramCommandLine(QStringLiteral("t.buj"), rmIncremental, QStringLiteral("Bu02I"), {}).mid(1, 2),
        (QStringList { QStringLiteral("-startapp:lvplaner"), QStringLiteral("-mode:incremental") }));
}

TEST(Schedules, OnlyMeaningfulSchedulesAreStepped)
{
    // The cases expect Cycles and Steps above zero. With 7 steps FirstDay must be a weekday from 1
    // to 7, while the valid 1-step and 4-step cases use 0. NextCyc runs from 0 up to Cycles *
    // Steps: 14 passes and 15 fails for 2 x 7. In the last case 2^20 x 2^12 = 2^32 does not fit in
    // an int and must be refused.
    struct Case {
        int cycles, steps, firstDay, nextCyc;
        bool valid;
    } cases[] = {
        { 2, 7, 1, 0, true },
        { 2, 7, 7, 14, true },
        { 1, 1, 0, 1, true },
        { 3, 4, 0, 12, true },
        { 2, 0, 1, 0, false },
        { 0, 7, 1, 0, false },
        { -1, 4, 1, 0, false },
        { 2, -7, 1, 0, false },
        { 2, 7, 0, 0, false },
        { 2, 7, 8, 3, false },
        { 2, 7, 1, 15, false },
        { 3, 4, 1, -1, false },
        { 1 << 20, 1 << 12, 1, 0, false },
    };
    for (const Case& c : cases) {
        TSchedTask s = schedule(c.cycles, c.steps);
        s.FirstDay = c.firstDay;
        s.NextCyc = c.nextCyc;
        EXPECT_EQ(ScheduleIsValid(s), c.valid)
            << c.cycles << "x" << c.steps << " " << c.firstDay << " " << c.nextCyc;
    }
}

TEST(Schedules, SettingsFileRoundTrip)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("LvPlaner.ini"));
    // A hand-written file: missing keys take their defaults, a schedule
    // without a name is called after its section.
    ASSERT_TRUE(WriteFileBytes(name,
        Utf16LeBytes(
            QStringLiteral("[Config]\r\nTop=12\r\nCount=2\r\n[Sched00]\r\nName=Daily\r\nTask=/t/d.buj\r\n"
                           "Cycles=3\r\nSteps=4\r\nDifferential=0\r\nNextCycle=5\r\nLastDay=45000\r\n"
                           "Silent=1\r\n[Sched01]\r\n"))));
    // Keys the file lacks come out as Cycles 2, Steps 7, FirstDay 1, Diff on, Silent off and the
    // other numbers 0. Left stays empty, and the JobDir argument fills the missing JobDir.
    TPlanerSettings s;
    ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(name), QStringLiteral("/docs/LorvanSafe/"), s);
    EXPECT_EQ(s.Top, 12);
    EXPECT_FALSE(s.Left.has_value());
    EXPECT_EQ(s.JobDir, QStringLiteral("/docs/LorvanSafe/"));
    ASSERT_EQ(s.Schedules.size(), 2);
    const TSchedTask& d = s.Schedules[0];
    EXPECT_EQ(d.SName, QStringLiteral("Daily"));
    EXPECT_EQ(d.Task, QStringLiteral("/t/d.buj"));
    EXPECT_EQ((QList<int> { d.Cycles, d.Steps, d.FirstDay, d.NextCyc, d.LastFull, d.LastDay }),
        (QList<int> { 3, 4, 1, 5, 0, 45000 }));
    EXPECT_FALSE(d.Diff);
    EXPECT_TRUE(d.Silent);
    const TSchedTask& e = s.Schedules[1];
    EXPECT_EQ(e.SName, QStringLiteral("Sched01"));
    EXPECT_EQ((QList<int> { e.Cycles, e.Steps, e.FirstDay, e.NextCyc, e.LastFull, e.LastDay }),
        (QList<int> { 2, 7, 1, 0, 0, 0 }));
    EXPECT_TRUE(e.Diff);
    EXPECT_FALSE(e.Silent);

    // Left is set so that the written file holds a key the read left empty.
    s.Left = 30;
    {
        const auto out = TUnicodeIniFile::CreateForWrite(name, true);
        WritePlanerSettings(*out, s, QStringLiteral("LvPlaner"), QStringLiteral("3.10.0.0"));
        out->UpdateFile();
    }
    // The writer adds a [Unicode] section naming the program and version. It writes every key,
    // defaults included, in a fixed order and ends each section with a blank line. The schedule
    // read without a name gets Name=Sched01 and an empty Task.
    EXPECT_EQ(ReadFileBytes(name),
        Utf16LeBytes(QStringLiteral(
            "[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=LvPlaner\r\nVersion=3.10.0.0\r\n\r\n"
            "[Config]\r\nTop=12\r\nLeft=30\r\nJobDir=/docs/LorvanSafe/\r\nCount=2\r\n\r\n"
            "[Sched00]\r\nName=Daily\r\nTask=/t/"
            "d.buj\r\nCycles=3\r\nSteps=4\r\nFirstDay=1\r\nDifferential=0\r\n"
            "NextCycle=5\r\nLastFull=0\r\nLastDay=45000\r\nSilent=1\r\n\r\n"
            "[Sched01]\r\nName=Sched01\r\nTask=\r\nCycles=2\r\nSteps=7\r\nFirstDay=1\r\nDifferential=1\r\n"
            "NextCycle=0\r\nLastFull=0\r\nLastDay=0\r\nSilent=0\r\n\r\n")));
}

TEST(Schedules, CountIsOpenWhenReadAndLimitedWhenWritten)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("LvPlaner.ini"));
    // This makes 120 schedules, more than the 99 the writer keeps, each named after its index.
    QString text = QStringLiteral("[Config]\r\nCount=120\r\n");
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("[%1]\r\nName=N%2\r\n").arg(ScheduleSection(i)).arg(i);
    ASSERT_TRUE(WriteFileBytes(name, Utf16LeBytes(text)));
    TPlanerSettings s;
    ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(name), QString(), s);
    // Reading takes Count as it stands, so all 120 are loaded, and ScheduleSection keeps adding
    // digits past 99.
    ASSERT_EQ(s.Schedules.size(), 120);
    EXPECT_EQ(s.Schedules[119].SName, QStringLiteral("N119"));
    EXPECT_EQ(ScheduleSection(119), QStringLiteral("Sched119"));
    {
        const auto out = TUnicodeIniFile::CreateForWrite(name, true);
        WritePlanerSettings(*out, s, QStringLiteral("LvPlaner"), QStringLiteral("1"));
        out->UpdateFile();
    }
    const auto back = TUnicodeIniFile::CreateForRead(name);
    // Writing caps Count at 99, so Sched00 to Sched98 are written and Sched99 is not.
    EXPECT_EQ(back->ReadInteger(QStringLiteral("Config"), QStringLiteral("Count"), 0), 99);
    EXPECT_TRUE(back->SectionExists(QStringLiteral("Sched98")));
    EXPECT_FALSE(back->SectionExists(QStringLiteral("Sched99")));

    ASSERT_TRUE(WriteFileBytes(
        name, Utf16LeBytes(QStringLiteral("[Config]\r\nCount=-3\r\n[Sched00]\r\nName=X\r\n"))));
    // A negative Count reads as no schedules even with Sched00 present. s is reused, so this read
    // also replaces the 120 loaded before.
    ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(name), QString(), s);
    EXPECT_TRUE(s.Schedules.isEmpty());
}

// A hostile count in a file padded with lines that are no entries: the
// schedules end at the first section that is not there, so the step's
// index always names its own section.
TEST(Schedules, HugeCountIsBoundByTheSectionsHeld)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("LvPlaner.ini"));
    QString padding;
    for (int i = 0; i < 200000; ++i)
        padding += QStringLiteral("a\r\n");
    ASSERT_TRUE(WriteFileBytes(name,
        Utf16LeBytes(QStringLiteral("[Config]\r\nCount=2147483647\r\n") + padding
            + QStringLiteral("[Sched00]\r\nName=Daily\r\n") + padding
            + QStringLiteral("[Sched02]\r\nName=After a gap\r\n"))));
    TPlanerSettings s;
    ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(name), QString(), s);
    // Sched01 is missing, so reading stops there and the Sched02 entry is never taken.
    ASSERT_EQ(s.Schedules.size(), 1);
    EXPECT_EQ(s.Schedules[0].SName, QStringLiteral("Daily"));
}
