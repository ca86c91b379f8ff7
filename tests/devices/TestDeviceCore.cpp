// LvDevices' start, settings, task files and the start timer's unattended
// run, driven through the core as the main form drives it.
#include "DeviceCore.h"

#include "BuConsts.h"
#include "DeviceBackupRun.h"
#include "DeviceCoreTestSupport.h"
#include "DeviceSettings.h"
#include "FileNames.h"
#include "IniFileUtils.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The core is expected to keep its settings at this path in the temporary home. The tests write it
// before Start and read it back after FormClose.
QString settingsFile(const TempHome& Home)
{
    return Home.file(QStringLiteral(".config/LorvanSafe6/LvDevices.ini"));
}

} // namespace

// Each parameter list is parsed by a freshly started core. The case list shows the rules: the last
// task name wins, a name not ending in ".wpj" (compared without regard to case) gets ".wpj"
// appended, a relative name lies in JobDir, and "-c"/"-close" and "-f"/"--force" set the flags.
TEST_F(DeviceCoreTest, CommandLineNamesTheTaskAndTheOptions)
{
    struct TCase {
        QStringList Params;
        QString Task; // relative names lie in the task folder
        bool Force, Close, Dark;
    };
    // Examples: "phone.txt" becomes "phone.txt.wpj", while "cam.WPJ" stays as it is. "a.wpj b.wpj"
    // keeps only "b.wpj". The last case has no name at all, so TaskName stays empty and only the
    // dark mode flag is set.
    const QList<TCase> cases {
        { { QStringLiteral("phone"), QStringLiteral("-c"), QStringLiteral("-f") },
            QStringLiteral("phone.wpj"), true, true, false },
        { { QStringLiteral("/tasks/phone"), QStringLiteral("-f") }, QStringLiteral("/tasks/phone.wpj"), true,
            false, false },
        { { QStringLiteral("a.wpj"), QStringLiteral("b.wpj"), QStringLiteral("--force") },
            QStringLiteral("b.wpj"), true, false, false },
        { { QStringLiteral("phone.txt") }, QStringLiteral("phone.txt.wpj"), false, false, false },
        { { QStringLiteral("cam.WPJ") }, QStringLiteral("cam.WPJ"), false, false, false },
        { { QStringLiteral("-close"), QStringLiteral("task") }, QStringLiteral("task.wpj"), false, true,
            false },
        { { QStringLiteral("-d"), QStringLiteral("-lang:de"), QStringLiteral("-portable") }, QString(), false,
            false, true },
    };
    // Start replaces the core on each pass, so no case inherits flags from the one before.
    for (const auto& c : cases) {
        TDeviceCore& core = Start(c.Params);
        // The expected name is JobDir joined without a separator, which relies on JobDir ending in
        // a slash (checked below). Empty and absolute names are compared as written.
        const QString task = c.Task.isEmpty() || c.Task.startsWith(u'/') ? c.Task : core.JobDir + c.Task;
        EXPECT_EQ(core.TaskName, task) << c.Params.join(u' ').toStdString();
        EXPECT_EQ(core.ForceTask, c.Force) << c.Params.join(u' ').toStdString();
        EXPECT_EQ(core.CloseProg, c.Close) << c.Params.join(u' ').toStdString();
        EXPECT_EQ(core.UseDarkMode, c.Dark) << c.Params.join(u' ').toStdString();
        // Unattended only when force and close are both given; of these cases, only the first one
        // qualifies.
        EXPECT_EQ(core.UnattendedOnly(), c.Force && c.Close);
    }
    // Core is the last started core. The trailing slash checked here is what the concatenation
    // above depends on.
    EXPECT_EQ(Core->JobDir, Home.file(QStringLiteral("Documents/LorvanSafe/")));
}

TEST_F(DeviceCoreTest, SettingsFileDefaultsAndWhatIsWrittenBack)
{
    // With no settings file present, every value below is a default.
    TDeviceCore& fresh = Start();
    EXPECT_EQ(fresh.AktNoComp, DefaultNoCompTypes);
    EXPECT_EQ(fresh.AktNoComp.size(), 36);
    EXPECT_EQ(fresh.FFilter->Mode(), fmOff);
    EXPECT_EQ(fresh.TmPeriod.Mode, tmAll);
    EXPECT_EQ(fresh.TmPeriod.Days, 7);
    EXPECT_EQ(fresh.TmPeriod.Dat1, QDate(2025, 12, 11));
    EXPECT_EQ(fresh.IniName, settingsFile(Home));

    {
        // The writer's scope closes before the next Start reads the file.
        TUnicodeIniFile ini(settingsFile(Home), TUnicodeIniFile::ForWrite);
        // "#" stands for an empty list: it reads back as empty and is written back as "#", unlike
        // a missing key.
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("NoCompTypes"), QStringLiteral("#"));
        // CompressAsZip without Compress is dropped on load and written back as "0".
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("CompressAsZip"), QStringLiteral("1"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("Overwrite"), QStringLiteral("2"));
        ini.WriteString(QStringLiteral("FileFilter"), QStringLiteral("Filter"), QStringLiteral("*.*"));
        ini.WriteString(QStringLiteral("FileFilter"), QStringLiteral("FilterMode"), QStringLiteral("1"));
        // The unknown mode 9 falls back to tmAll, while Days keeps the value read.
        ini.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("TimeMode"), QStringLiteral("9"));
        ini.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("Days"), QStringLiteral("30"));
        // History0 becomes the current destination.
        ini.WriteString(
            QStringLiteral("Destination"), QStringLiteral("History0"), QStringLiteral("/b/%device%"));
        ini.WriteString(QStringLiteral("Destination"), QStringLiteral("History1"), QStringLiteral("/old"));
    }
    TDeviceCore& core = Start();
    EXPECT_TRUE(core.AktNoComp.isEmpty());
    EXPECT_FALSE(core.CompressAsZip); // only together with Compress
    EXPECT_EQ(core.Overwrite, owNone);
    EXPECT_EQ(core.FFilter->Mode(), fmOff);
    EXPECT_FALSE(core.FFilter->Regular());
    EXPECT_EQ(core.TmPeriod.Mode, tmAll);
    EXPECT_EQ(core.TmPeriod.Days, 30);
    EXPECT_EQ(core.DestDir, QStringLiteral("/b/%device%"));

    // These changes only reach the file through FormClose.
    core.DestDir = QStringLiteral("/new");
    core.TmPeriod.Mode = tmSpan;
    core.TmPeriod.Dat1 = QDate(2026, 2, 3);
    core.FormClose();
    const auto ini = TUnicodeIniFile::CreateForRead(settingsFile(Home));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("NoCompTypes"), QString()),
        QStringLiteral("#"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("CompressAsZip"), QString()),
        QStringLiteral("0"));
    // tmSpan is stored as "3", and its start date is stored as yyyy-MM-dd.
    EXPECT_EQ(ini->ReadString(QStringLiteral("TimeSlot"), QStringLiteral("TimeMode"), QString()),
        QStringLiteral("3"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("TimeSlot"), QStringLiteral("DateFrom"), QString()),
        QStringLiteral("2026-02-03"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Unicode"), QStringLiteral("Program"), QString()),
        QStringLiteral("LvDevices"));
    // The new destination goes first and the older entries move down one place. Traced: /new, then
    // /b/%device%, then /old.
    EXPECT_EQ(ini->ReadSectionValues(QStringLiteral("Destination")),
        (QStringList { QStringLiteral("History0=/new"), QStringLiteral("History1=/b/%device%"),
            QStringLiteral("History2=/old") }));

    // A date that does not read turns the slot off.
    {
        // The saved mode is tmSpan, so this bad DateTo is what turns the slot back to tmAll.
        TUnicodeIniFile w(settingsFile(Home), TUnicodeIniFile::ForWrite);
        w.WriteString(QStringLiteral("TimeSlot"), QStringLiteral("DateTo"), QStringLiteral("31.02.2026x"));
    }
    EXPECT_EQ(Start().TmPeriod.Mode, tmAll);
}

TEST_F(DeviceCoreTest, TaskFileRoundTripSelectsDeepFolders)
{
    // MakePhone creates the connected device "Phone" that the tree and LoadTask look up.
    MakePhone();
    TDeviceCore& core = Start();
    SelectFolders(QStringLiteral("Phone"),
        { QStringLiteral("Internal storage/DCIM/Camera"), QStringLiteral("SD card/Notes"),
            QStringLiteral("Internal storage/Music") });
    // This copy of the node ids is the reference that the loads below must reproduce.
    const std::vector<int> selected = core.SelectedFolders;
    core.DestDir = QStringLiteral("/backup/%device%/%date%");
    core.Overwrite = owAll;
    core.Compress = core.CompressAsZip = core.ArchBit = true;
    // Mixed case is kept: the list is saved as "jpg,TXT" and loaded back unchanged.
    SetNoCompTypes(core.AktNoComp, { QStringLiteral("jpg"), QStringLiteral("TXT") });
    core.FFilter->SetRegular(true);
    core.FFilter->SetFilter(QStringLiteral("^img\\d"));
    core.FFilter->SetMode(fmExclude);
    core.TmPeriod.Mode = tmSpan;
    core.TmPeriod.Dat1 = QDate(2026, 1, 2);
    core.TmPeriod.Dat2 = QDate(2026, 3, 4);
    core.TmPeriod.DayTime = 0.75;
    const QString task = core.JobDir + QStringLiteral("phone.wpj");
    // The job folder is made first, so the save writes into a folder that exists.
    QDir().mkpath(core.JobDir);
    ASSERT_TRUE(core.SaveTask(task));
    EXPECT_EQ(core.TaskName, task);
    EXPECT_EQ(core.EditStatus, esSaved);

    // Task files start with the UTF-16 little-endian byte order mark.
    EXPECT_TRUE(ReadFileBytes(task).startsWith("\xFF\xFE"));
    {
        const auto ini = TUnicodeIniFile::CreateForRead(task);
        // Keys are two-digit Dir numbers in selection order.
        EXPECT_EQ(ini->ReadSectionValues(QStringLiteral("Directories")),
            (QStringList { QStringLiteral("Dir00=Internal storage/DCIM/Camera"),
                QStringLiteral("Dir01=SD card/Notes"), QStringLiteral("Dir02=Internal storage/Music") }));
        // Within Config, DeviceName comes first and DirCount comes last.
        const QStringList config = ini->ReadSection(QStringLiteral("Config"));
        ASSERT_FALSE(config.isEmpty());
        EXPECT_EQ(config.first(), QStringLiteral("DeviceName"));
        EXPECT_EQ(config.last(), QStringLiteral("DirCount"));
        EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QString()),
            QStringLiteral("Phone"));
        EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("DirCount"), QString()),
            QStringLiteral("3"));
        EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("NoCompTypes"), QString()),
            QStringLiteral("jpg,TXT"));
    }

    // Loaded by a program started afresh: everything back, the deep folder
    // selected through the tree.
    Host.SelectedNodes.clear();
    TDeviceCore& again = Start();
    ASSERT_TRUE(again.LoadTask(task));
    ASSERT_EQ(again.SelectedFolders, selected);
    // Loading also pushes the selection to the host's tree, not just into SelectedFolders.
    EXPECT_EQ(Host.SelectedNodes, selected);
    EXPECT_EQ(again.Device->Content()->GetObject(again.SelectedFolders[0])->Path(),
        QStringLiteral("Internal storage/DCIM/Camera"));
    EXPECT_EQ(again.DestDir, QStringLiteral("/backup/%device%/%date%"));
    EXPECT_EQ(again.Overwrite, owAll);
    EXPECT_TRUE(again.Compress && again.CompressAsZip && again.ArchBit);
    EXPECT_EQ(again.AktNoComp, (QStringList { QStringLiteral("jpg"), QStringLiteral("TXT") }));
    EXPECT_TRUE(again.FFilter->Regular());
    EXPECT_EQ(again.FFilter->Filter(), QStringLiteral("^img\\d"));
    EXPECT_EQ(again.FFilter->Mode(), fmExclude);
    EXPECT_EQ(again.TmPeriod.Mode, tmSpan);
    EXPECT_EQ(again.TmPeriod.Dat1, QDate(2026, 1, 2));
    EXPECT_EQ(again.TmPeriod.Dat2, QDate(2026, 3, 4));
    EXPECT_DOUBLE_EQ(again.TmPeriod.DayTime, 0.75);
    EXPECT_EQ(again.EditStatus, esSaved);
    EXPECT_EQ(again.DeviceIndex, 0);

    // The device's name in another letter case, a folder that is gone, an
    // empty type list (the list stays as it was).
    {
        // Three changes are made: the device name in other letter case, an empty type list, and
        // Dir01 pointing at a folder that does not exist.
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("PHONE"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("NoCompTypes"), QString());
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir01"), QStringLiteral("SD card/Gone"));
    }
    TDeviceCore& third = Start();
    // A list set before loading shows that an empty NoCompTypes leaves the current list alone.
    SetNoCompTypes(third.AktNoComp, { QStringLiteral("abc") });
    ASSERT_TRUE(third.LoadTask(task));
    // The missing folder is skipped, the others keep their order, and the case of the device name
    // does not stop the match.
    EXPECT_EQ(third.SelectedFolders, (std::vector<int> { selected[0], selected[2] }));
    EXPECT_TRUE(third.Memo.contains(QStringLiteral("  *** Directory not found on the device: SD card/Gone")));
    EXPECT_EQ(third.AktNoComp, QStringList { QStringLiteral("abc") });
}

// A task that was not written is not saved: the error names the file and
// why, the file there stays as it was, the current task and its state stay,
// and neither closing nor opening another task goes on as if the edits were
// kept.
TEST_F(DeviceCoreTest, ATaskThatIsNotWrittenStaysUnsaved)
{
    MakePhone();
    TDeviceCore& core = Start();
    SelectFolders(QStringLiteral("Phone"), { QStringLiteral("SD card/Notes") });
    core.DestDir = Dest();
    QDir().mkpath(core.JobDir);
    const QString task = core.JobDir + QStringLiteral("phone.wpj");
    ASSERT_TRUE(core.SaveTask(task));
    const QByteArray saved = ReadFileBytes(task);
    ASSERT_TRUE(saved.startsWith("\xFF\xFE"));
    // Marking unsaved edits lets every failed save below prove that the state stays changed.
    core.SetEditStatus(esChanged);

    const QString fifo = core.JobDir + QStringLiteral("fifo.wpj");
    // A FIFO is used as the save target.
    ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0600), 0);
    const QString plain = Home.file(QStringLiteral("plain"));
    // A plain file stands where a folder is expected, so a path below it fails with ENOTDIR.
    ASSERT_TRUE(WriteFileBytes(plain, "a file, no folder"));
    // Break sets up one fault before the save, and Mend undoes it right after. Why is the text the
    // error must contain.
    struct TCase {
        const char* What;
        QString Target;
        QString Why;
        std::function<void()> Break, Mend;
    };
    // Holds the size limit for the full-disk case; Mend resets it so that later cases write
    // normally.
    std::unique_ptr<ScopedFileSizeLimit> full;
    // A trailing blank in the destination is the entry the writer refuses. The EFBIG case
    // overwrites the real task file itself.
    const QList<TCase> cases {
        { "an entry the writer refuses", task, QStringLiteral("begins or ends with a blank"),
            [&] { core.DestDir += u' '; }, [&] { core.DestDir.chop(1); } },
        { "a full disk", task, SystemErrorMessage(EFBIG),
            [&] { full = std::make_unique<ScopedFileSizeLimit>(64); }, [&] { full.reset(); } },
        { "a FIFO at the name", fifo, QStringLiteral("could not be read"), [] { }, [] { } },
        { "a file where its folder should be", plain + QStringLiteral("/phone.wpj"),
            SystemErrorMessage(ENOTDIR), [] { }, [] { } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Errors is cleared so that each case shows exactly one message.
        Host.Errors.clear();
        c.Break();
        EXPECT_FALSE(core.SaveTask(c.Target));
        // Mend runs before the checks, so the fault is gone even when an assertion stops the loop.
        c.Mend();
        ASSERT_EQ(Host.Errors.size(), 1u);
        EXPECT_TRUE(Host.Errors[0].startsWith(QStringLiteral("Error writing to \"") + c.Target + u'"'))
            << Host.Errors[0].toStdString();
        EXPECT_TRUE(Host.Errors[0].contains(c.Why)) << Host.Errors[0].toStdString();
        // Even when the target is another file, the current task name and its changed state stay
        // as they were.
        EXPECT_EQ(core.TaskName, task);
        EXPECT_EQ(core.EditStatus, esChanged);
        // The failed writes, including the size-limited one on this very file, leave the saved
        // bytes intact.
        EXPECT_EQ(ReadFileBytes(task), saved);
    }

    // Closing or opening another task while the task cannot be written:
    // the answer "Yes" keeps the window and the edits.
    Host.Errors.clear();
    // This is the answer the open dialog would give; it must stay unused.
    Host.TaskFiles = { { true, task } };
    core.DestDir += u' ';
    // One Yes is for CloseQuery's question and one is for OpenTask's; each attempts a save that
    // fails.
    Host.YesNoCancel = { mrYes, mrYes };
    EXPECT_FALSE(core.CloseQuery());
    EXPECT_FALSE(core.OpenTask());
    // Each failed save adds one error message.
    EXPECT_EQ(Host.Errors.size(), 2u);
    EXPECT_EQ(Host.TaskFiles.size(), 1u); // the open dialog never came
    EXPECT_EQ(core.EditStatus, esChanged);
    EXPECT_EQ(ReadFileBytes(task), saved);

    // Once it can be written, "Yes" saves it and lets the window close.
    core.DestDir.chop(1);
    // A single Yes is enough once the save can succeed.
    Host.YesNoCancel = { mrYes };
    EXPECT_TRUE(core.CloseQuery());
    EXPECT_EQ(core.EditStatus, esSaved);
    // No new error is added, and the destination written is the mended one.
    EXPECT_EQ(Host.Errors.size(), 2u);
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(task)->ReadString(
                  QStringLiteral("Config"), QStringLiteral("Destination"), QString()),
        Dest());
}

// A count of two thousand million folders is read as far as the task holds
// folders, not looked up one by one for minutes.
TEST_F(DeviceCoreTest, HugeDirCountIsBoundByTheTask)
{
    MakePhone();
    const QString task = Home.file(QStringLiteral("huge.wpj"));
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("Phone"));
        // The count is 2147483647, the largest 32-bit signed value. Only Dir00 and Dir03 exist.
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DirCount"), QStringLiteral("2147483647"));
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir00"), QStringLiteral("SD card/Notes"));
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir03"), QStringLiteral("Internal storage/Music"));
    }
    TDeviceCore& core = Start();
    ASSERT_TRUE(core.LoadTask(task));
    // Only the entries present are selected. The gap between Dir00 and Dir03 does not stop the
    // reading.
    EXPECT_EQ(core.SelectedFolders.size(), 2u);
}

TEST_F(DeviceCoreTest, DeviceNotConnectedIsAskedForUntilItIsOrTheAnswerIsNo)
{
    // No MakePhone call here, so the device named in the task is absent.
    const QString task = Home.file(QStringLiteral("phone.wpj"));
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("Phone"));
        ini.WriteString(
            QStringLiteral("Config"), QStringLiteral("Destination"), QStringLiteral("/from/task"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DirCount"), QStringLiteral("1"));
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir00"), QStringLiteral("SD card/Notes"));
    }
    // The question's lines are separated by CR LF.
    const QString question
        = QStringLiteral("Portable device \"Phone\" is not ready!\r\nPlease connect it to the "
                         "computer and activate the device!\r\nContinue?");

    // No: nothing of the file is taken over, and the task is not the
    // current one, so nothing can save it back emptied.
    TDeviceCore& core = Start();
    EXPECT_FALSE(core.LoadTask(task));
    EXPECT_EQ(Host.Questions, std::vector<QString> { question });
    // An empty name and esNew mean that no later save can overwrite the file.
    EXPECT_TRUE(core.TaskName.isEmpty());
    EXPECT_EQ(core.EditStatus, esNew);
    EXPECT_EQ(core.Device, nullptr);
    EXPECT_TRUE(core.DestDir.isEmpty());

    // Yes while it is still missing asks again; Yes once it is plugged in
    // loads, and the memo holds the last attempt only.
    Host.Questions.clear();
    // The first Yes does nothing, so the question is asked again. The second Yes connects the
    // phone before the core looks again.
    Host.Answers.push_back({ true, {} });
    Host.Answers.push_back({ true, [this] { MakePhone(); } });
    TDeviceCore& again = Start();
    ASSERT_TRUE(again.LoadTask(task));
    EXPECT_EQ(Host.Questions.size(), 2u);
    EXPECT_EQ(again.DestDir, QStringLiteral("/from/task"));
    ASSERT_EQ(again.SelectedFolders.size(), 1u);
    // The memo starts afresh on each attempt, so the loading line appears once.
    EXPECT_EQ(again.Memo.first(), QStringLiteral("  Loading device list"));
    EXPECT_EQ(again.Memo.count(QStringLiteral("  Loading device list")), 1);
    EXPECT_TRUE(again.Memo.contains(QStringLiteral("  Selected: Phone")));

    // A batch run asks nobody: No at once, and the log says so.
    QDir(Devices.path()).removeRecursively();
    QDir().mkpath(Devices.path());
    Host.Questions.clear();
    TDeviceCore& batch = Start();
    batch.IsBatch = true;
    EXPECT_FALSE(batch.LoadTask(task));
    EXPECT_TRUE(Host.Questions.empty());
    // In the log, the question's line breaks become spaces, followed by the "No" that was taken.
    EXPECT_EQ(batch.Memo.last(),
        QStringLiteral("  *** Portable device \"Phone\" is not ready! Please connect it to the computer and "
                       "activate the device! Continue? - No"));
}

// Runs StartTimer with a controlled clock and a host that stops the clock when the run ends.
class StartTimerTest : public DeviceCoreTest {
protected:
    // The clock stands at Begin until the run ends, then at End.
    void Clock(const QDateTime& Begin, const QDateTime& End)
    {
        // The flag is shared by the Now function and the host, and it is flipped only when the run
        // stops.
        auto ended = std::make_shared<bool>(false);
        // The function captures the flag by value, so it stays valid for as long as the core keeps
        // this function.
        Core->Now = [=] { return *ended ? End : Begin; };
        FEnded = ended;
    }
    // Saves phone.wpj in the job folder, backing up "SD card" to Dest().
    void WriteTask()
    {
        MakePhone();
        TDeviceCore& core = Start();
        core.DestDir = Dest();
        SelectFolders(QStringLiteral("Phone"), { QStringLiteral("SD card") });
        QDir().mkpath(core.JobDir);
        core.SaveTask(core.JobDir + QStringLiteral("phone.wpj"));
    }
    class TEndHost : public TTestDeviceHost {
    public:
        // Points at the fixture's FEnded, which stays null until Clock has made a flag.
        std::shared_ptr<bool>* Ended = nullptr;
        void RunStateChanged(bool Running) override
        {
            // Only the report that the run has stopped moves the clock to End; the start report
            // leaves it at Begin.
            if (!Running && Ended && *Ended)
                **Ended = true;
        }
    };
    std::shared_ptr<bool> FEnded;
};

TEST_F(StartTimerTest, UnattendedRunWritesItsLogAndCloses)
{
    WriteTask();
    struct TCase {
        QDateTime End;
        const char* Elapsed;
    };
    const QDateTime begin(QDate(2026, 12, 11), QTime(10, 0, 0));
    // Traced: 3723 s gives "(01:02:03)" and 90005 s gives "(25:00:05)". Hours count on past 24 and
    // do not wrap.
    const TCase cases[]
        = { { begin.addSecs(3600 + 120 + 3), "(01:02:03)" }, { begin.addSecs(25 * 3600 + 5), "(25:00:05)" } };
    for (const auto& c : cases) {
        TEndHost host;
        // The core is built by hand rather than through Start, so that it reports to this host,
        // which flips the clock.
        Core = std::make_unique<TDeviceCore>(host);
        // No stop request is made, so the run goes to its end.
        Core->StopRequested = [] { return false; };
        Core->Init(QStringLiteral("LvDevices"),
            { QStringLiteral("phone"), QStringLiteral("-c"), QStringLiteral("-f") });
        Core->IsBatch = false;
        // The clock is set before StartTimer reads the start time.
        Clock(begin, c.End);
        host.Ended = &FEnded;
        // Given both force and close, StartTimer runs the task and returns true.
        EXPECT_TRUE(Core->StartTimer());
        // The first three bytes are skipped; they are the UTF-8 byte order mark checked on the
        // next line.
        const QStringList log = QString::fromUtf8(ReadFileBytes(Core->RunLogName()).mid(3)).split(u'\n');
        EXPECT_TRUE(ReadFileBytes(Core->RunLogName()).startsWith("\xEF\xBB\xBF"));
        // The log is named wp-<task>.log and lies in the settings folder.
        EXPECT_EQ(Core->RunLogName(), Home.file(QStringLiteral(".config/LorvanSafe6/wp-phone.log")));
        ASSERT_GE(log.size(), 6);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("LvDevices - 64-bit (Version ")))
            << log[0].toStdString();
        EXPECT_TRUE(log.contains(QString(25, u'=')));
        EXPECT_TRUE(log.contains(QStringLiteral("==> Start: ")
            + begin.toString(QtDateTimeFormat(DateFormat + u' ' + LongTimeFormat))
            + QStringLiteral(" - Backup task: phone.wpj")));
        // Both cases back up into the same destination, so the second case may find the file
        // already there.
        EXPECT_TRUE(log.contains(QStringLiteral("    + Copied: n.txt"))
            || log.contains(QStringLiteral("    - Skipped: n.txt")));
        // The finishing line, with its elapsed time, is next to last. The log ends with a newline,
        // so the last split part is empty.
        EXPECT_TRUE(log[log.size() - 2].startsWith(QStringLiteral("==> Backup finished: ")));
        EXPECT_TRUE(log[log.size() - 2].endsWith(QString::fromLatin1(c.Elapsed)))
            << log[log.size() - 2].toStdString();
        EXPECT_TRUE(log.last().isEmpty());
    }
}

TEST_F(StartTimerTest, WithoutForceNothingRunsAndNoLogIsWritten)
{
    WriteTask();
    // With close but without force, the named task is only loaded.
    TDeviceCore& core = Start({ QStringLiteral("-close"), QStringLiteral("phone") });
    EXPECT_FALSE(core.StartTimer());
    EXPECT_EQ(core.TaskName, core.JobDir + QStringLiteral("phone.wpj"));
    EXPECT_EQ(core.EditStatus, esSaved);
    EXPECT_FALSE(QFileInfo::exists(core.RunLogName()));
    // Neither the log nor the destination folder appears, so no run has taken place.
    EXPECT_FALSE(QFileInfo::exists(Dest()));

    // With force but without close the run happens and the log stays in
    // the window.
    TDeviceCore& shown = Start({ QStringLiteral("phone"), QStringLiteral("-f") });
    // Without close, StartTimer still returns false, although the run happens.
    EXPECT_FALSE(shown.StartTimer());
    EXPECT_TRUE(QFileInfo::exists(Dest() + QStringLiteral("/SD card/Notes/n.txt")));
    // A run with its window shown writes its log to the memo and not to a file.
    EXPECT_FALSE(QFileInfo::exists(shown.RunLogName()));
    EXPECT_TRUE(shown.Memo.first().startsWith(QStringLiteral("  Loading device list")));
}
