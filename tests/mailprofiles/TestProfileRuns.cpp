// The backup, restore and move runs of a profile against the stand-in for
// the main backup program, in a temporary home with Thunderbird's files.
#include "FileTransfer.h"
#include "IniFileUtils.h"
#include "LvUtils.h"
#include "MailSafeTestSupport.h"
#include "OwnerLock.h"
#include "PathUtils.h"
#include "ProcessIdentity.h"
#include "ProfileMove.h"
#include "ProfileRuns.h"
#include "StickMount.h"
#include "StringUtils.h"
#include "TbTasks.h"
#include "WinDevUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray pattern(int Size)
{
    QByteArray b(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

// Every file below Dir with its content: "name=bytes" sorted.
QStringList treeOf(const QString& Dir)
{
    QStringList out;
    const QDir d(Dir);
    for (const QFileInfo& fi : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (fi.isDir())
            for (const QString& sub : treeOf(fi.filePath()))
                out << fi.fileName() + u'/' + sub;
        else
            out << fi.fileName() + u'=' + QString::number(qHash(ReadFileBytes(fi.filePath())));
    }
    out.sort();
    return out;
}

// An ext4 file system with a journal in an image file, mounted through a
// loop device at Mount (root only). Cut copies the image as the loop device
// holds it (never the file system's cache: what a power cut leaves), and
// Remount puts such a copy where the live one was, its journal replayed as
// at the next boot.
class TExt4Image {
public:
    TExt4Image(const QString& Image, const QString& Mount)
        : FImage(Image)
        , FMount(Mount)
    {
        QFile img(Image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(64) << 20) || !QDir().mkpath(Mount)) {
            FWhy = QStringLiteral("the image could not be made");
            return;
        }
        img.close();
        if (FWhy = sbin(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), Image });
            FWhy.isEmpty())
            FWhy = mount(Image);
    }
    ~TExt4Image() { unmount(); }
    TExt4Image(const TExt4Image&) = delete;
    TExt4Image& operator=(const TExt4Image&) = delete;

    QString Why() const { return FWhy; }
    bool Flush() const
    {
        const int fd = ::open(QFile::encodeName(FMount).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    bool Cut(const QString& Copy) const
    {
        return RunTool(QStringLiteral("cp"), { QStringLiteral("--sparse=always"), FImage, Copy }) == 0;
    }
    QString Remount(const QString& Copy)
    {
        unmount();
        return mount(Copy);
    }

private:
    static QString sbin(const QString& Tool, const QStringList& Args, QByteArray* Output = nullptr)
    {
        const QString path = FindSystemTool(Tool);
        return path.isEmpty() ? Tool + QStringLiteral(" is missing") : RunSystemTool(path, Args, Output);
    }
    QString mount(const QString& Image)
    {
        QByteArray loop;
        if (const QString why
            = sbin(QStringLiteral("losetup"), { QStringLiteral("-f"), QStringLiteral("--show"), Image }, &loop);
            !why.isEmpty())
            return why;
        FLoop = QString::fromLocal8Bit(loop).trimmed();
        return sbin(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("ext4"), FLoop, FMount });
    }
    void unmount()
    {
        if (FLoop.isEmpty())
            return;
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (sbin(QStringLiteral("umount"), { FMount }).isEmpty())
                break;
            QThread::msleep(100);
        }
        sbin(QStringLiteral("losetup"), { QStringLiteral("-d"), FLoop });
        FLoop.clear();
    }

    QString FImage;
    QString FMount;
    QString FLoop;
    QString FWhy;
};

class ProfileRunsTest : public MailSafeTest {
protected:
    ProfileRunsTest()
    {
        WriteTwoProfiles();
        Profile = TbApp + QStringLiteral("abcd1234.default-release");
        WriteFileBytes(
            Profile + QStringLiteral("/Mail/Local Folders/Inbox"), "From a@b\nSubject: hi\n\nmail\n");
        Backup = Home.path() + QStringLiteral("/backup");
        Init({});
        // As the main form does when it shows: the task folder is made.
        EXPECT_TRUE(Core.CheckPrerequisites());
        Core.SelectProfile(QStringLiteral("default-release"));
        Core.DestDir = Core.RealDir = Backup;
    }

    // Where the main backup program keeps the profile's backup.
    QString BackupOf(const QString& Dir) const
    {
        return Backup + u'/' + DriveSubDirName(QStringLiteral("Drv?"), Dir)
            + TrimLeadingChar(MakeRelativePath(ExtractDrive(Dir), Dir), u'/');
    }

    // A finished backup of the profile: its information file and a copy
    // of Thunderbird's settings in the form Kind names.
    QString MakeBackup(const char* PrefsName = "prefs.js.gz")
    {
        QDir().mkpath(Backup);
        WriteProfileInfo(Backup, QStringLiteral("default-release"), Profile);
        const QString source = BackupOf(Profile);
        WriteFileBytes(source + u'/' + QString::fromLatin1(PrefsName), "x");
        return source;
    }

    // A move to Target in a child of the test, held until strace (started
    // with Strace) has it; Meanwhile runs in the test while the child moves.
    // The child's exit code, or 128 + the signal that ended it.
    int TracedMove(
        const QString& Target, const QStringList& Strace, const std::function<void()>& Meanwhile = {})
    {
        Dialogs.MessageAnswers = { mrYes };
        Host.Directories = { { true, Target } };
        int go[2];
        if (::pipe(go) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            char c;
            ::close(go[1]);
            if (::read(go[0], &c, 1) != 1)
                ::_exit(99);
            Runs.Move();
            ::_exit(0);
        }
        ::close(go[0]);
        QProcess strace;
        strace.start(QStringLiteral("strace"),
            QStringList { QStringLiteral("-qq"), QStringLiteral("-p"), QString::number(child) } + Strace);
        const bool held = strace.waitForStarted(10000) && WaitUntil([&] {
            return ReadFileBytes(QStringLiteral("/proc/%1/status").arg(child)).contains("TracerPid:\t0\n")
                == false;
        });
        [[maybe_unused]] const ssize_t n = ::write(go[1], "x", 1);
        ::close(go[1]);
        if (held && Meanwhile)
            Meanwhile();
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        strace.waitForFinished(10000);
        if (!held)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    QString RestoreTaskValue(const char* Key) const
    {
        return TUnicodeIniFile::CreateForRead(Core.ReTaskName)
            ->ReadString(QStringLiteral("Restore"), QString::fromLatin1(Key), QString());
    }

    void HoldProfile()
    {
        ASSERT_TRUE(
            QFile::link(QStringLiteral("127.0.1.1:+%1").arg(getpid()), Profile + QStringLiteral("/lock")));
    }

    QString Profile;
    QString Backup;
    TProfileRuns Runs { Core };
};

// ---- backup -------------------------------------------------------------

TEST_F(ProfileRunsTest, BackupStartsTheMainProgramWithTheTask)
{
    Core.StatusWindow = spError;
    Core.WaitTime = 12;
    Core.StatusOnTop = true;
    EXPECT_EQ(
        Runs.GetStatusOptions(false), QStringLiteral(" -prompt:error -wait:12 -status:ontop -hide -force"));
    Core.StatusWindow = spQuiet;
    EXPECT_EQ(Runs.GetStatusOptions(false), QStringLiteral(" -prompt:quiet -status:ontop -hide -force"));
    Core.StatusWindow = 9;
    EXPECT_EQ(Runs.GetStatusOptions(false), QStringLiteral(" -prompt:delay -status:ontop -hide -force"));

    Core.StatusWindow = spDelay;
    Core.WaitTime = 5;
    Core.StatusOnTop = false;
    // Date placeholders: the information file goes into the expanded folder,
    // the task keeps the placeholders.
    Core.DestDir = Core.RealDir = Backup + QStringLiteral("/%year%");
    Runs.StartBackup(Core.BuTaskName, false);
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { Core.BuTaskName, QStringLiteral("-startapp:lvmailsafe"),
            QStringLiteral("-prompt:delay"), QStringLiteral("-wait:5"), QStringLiteral("-status:normal"),
            QStringLiteral("-hide"), QStringLiteral("-force") }));
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(ReadProfileInfo(Backup + u'/' + year + QStringLiteral("/bu-profiles.ini"),
                  QStringLiteral("default-release")),
        Profile);
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(Core.BuTaskName)
                  ->ReadString(QStringLiteral("Global"), QStringLiteral("Destination"), QString()),
        Backup + QStringLiteral("/%year%"));
    EXPECT_TRUE(MessageTexts().isEmpty());

    // The main program's exit code is reported.
    StandIn.SetExitCode(4);
    Runs.StartBackup(Core.BuTaskName, false);
    EXPECT_EQ(MessageTexts(),
        QStringList {
            QStringLiteral("LvMailSafe\r\nError reported by Lorvan Safekeep: Errors during backup!") });
}

TEST_F(ProfileRunsTest, BackupWithoutAUsableFolderStartsNothing)
{
    struct Case {
        QString dir;
        QString message;
    } cases[] = {
        { QString(), QStringLiteral("LvMailSafe\r\nDestination: No directory specified!") },
        // A volume that is not there: never a folder below the current one.
        { QStringLiteral(":NOSUCHLABEL:/backup"),
            QStringLiteral("LvMailSafe\r\nCould not create directory:\r\n\":NOSUCHLABEL:/backup\"") },
    };
    for (const Case& c : cases) {
        Dialogs.Messages.clear();
        Core.DestDir = Core.RealDir = c.dir;
        Runs.StartBackup(Core.BuTaskName, false);
        EXPECT_EQ(MessageTexts(), QStringList { c.message });
    }
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Core.BuTaskName));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral(":NOSUCHLABEL:")));
}

TEST_F(ProfileRunsTest, InteractiveBackupAsksWhileThunderbirdRuns)
{
    HoldProfile();
    Dialogs.MessageAnswers = { mrNo, mrYes };
    Runs.StartBackup(Core.BuTaskName, false);
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Core.BuTaskName));
    Runs.StartBackup(Core.BuTaskName, false);
    EXPECT_EQ(StandIn.Calls().size(), 1);
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.endsWith(QStringLiteral("Start the backup anyway?")));
}

// ---- restore ------------------------------------------------------------

TEST_F(ProfileRunsTest, RestoreIntoTheProfileNeverClearsUnasked)
{
    const QString source = MakeBackup();
    const QByteArray profiles = ProfilesIni();
    Dialogs.SelectAnswers = { 1 };
    Runs.Restore();
    ASSERT_EQ(Dialogs.Selects.size(), 1u);
    const TSelectRequest& choice = Dialogs.Selects[0];
    EXPECT_EQ(choice.Title, QStringLiteral("Restore mail data from: ") + Backup);
    EXPECT_EQ(
        choice.Buttons, (QStringList { QStringLiteral("Other directory"), QStringLiteral("Continue") }));
    EXPECT_EQ(choice.Option, QStringLiteral("Clear mail profile completely prior to restoring"));
    // "Continue" in focus, the box unticked.
    EXPECT_EQ(choice.PreSelection, 1);

    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { Core.ReTaskName, QStringLiteral("-hide"), QStringLiteral("-prompt:wait"),
            QStringLiteral("-restore") }));
    EXPECT_EQ(RestoreTaskValue("Source"), source);
    EXPECT_EQ(RestoreTaskValue("DestDir"), Profile);
    EXPECT_EQ(RestoreTaskValue("UnCompress"), QStringLiteral("1"));
    EXPECT_EQ(RestoreTaskValue("ClearDest"), QStringLiteral("0"));
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_TRUE(MessageTexts().isEmpty());
}

TEST_F(ProfileRunsTest, RestoreIntoAnotherFolderMovesTheProfileOnlyAfterSuccess)
{
    MakeBackup("prefs.js.zip");
    const QString other = Home.path() + QStringLiteral("/restored");
    QDir().mkpath(other);
    const QByteArray profiles = ProfilesIni();
    const QByteArray installs = InstallsIni();

    // The main program fails: Thunderbird keeps its folder.
    StandIn.SetExitCode(5);
    Dialogs.SelectAnswers = { 0 };
    Host.Directories = { { true, other } };
    Runs.Restore();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(RestoreTaskValue("DestDir"), other);
    EXPECT_EQ(RestoreTaskValue("UnCompress"), QStringLiteral("3"));
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_EQ(InstallsIni(), installs);
    EXPECT_EQ(Core.MailDir, Profile);
    EXPECT_FALSE(Core.Changed);
    EXPECT_EQ(MessageTexts().size(), 1);

    // It reports success but no profile arrived: Thunderbird keeps its
    // folder and the user is told.
    StandIn.SetExitCode(0);
    Dialogs.Messages.clear();
    Dialogs.SelectAnswers = { 0 };
    Host.Directories = { { true, other } };
    Runs.Restore();
    ASSERT_EQ(StandIn.Calls().size(), 2);
    ASSERT_EQ(MessageTexts().size(), 1);
    EXPECT_TRUE(MessageTexts()[0].endsWith(
        QStringLiteral("No Thunderbird profile was restored to \"%1\"!\r\nThunderbird keeps using \"%2\".")
            .arg(other, Profile)))
        << MessageTexts()[0].toStdString();
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_EQ(InstallsIni(), installs);
    EXPECT_EQ(Core.MailDir, Profile);
    EXPECT_FALSE(Core.Changed);

    // It succeeds with the profile there (the folder is not empty now:
    // restored into all the same): profiles.ini and the installation
    // defaults follow.
    WriteFileBytes(other + QStringLiteral("/prefs.js"), "user_pref(\"x\", 1);\n");
    Dialogs.SelectAnswers = { 0, 1 };
    Host.Directories = { { true, other } };
    Runs.Restore();
    EXPECT_EQ(Core.MailDir, other);
    EXPECT_TRUE(Core.Changed);
    EXPECT_TRUE(ProfilesIni().contains("Name=default-release\nIsRelative=0\nPath=" + other.toUtf8() + "\n"));
    EXPECT_TRUE(ProfilesIni().contains("[InstallFEDCBA9876543210]\nDefault=" + other.toUtf8() + "\n"));
    EXPECT_EQ(InstallsIni(), "[FEDCBA9876543210]\nDefault=" + other.toUtf8() + "\nLocked=1\n");
}

TEST_F(ProfileRunsTest, RestoreTargetWithContentOrInsideTheBackup)
{
    const QString source = MakeBackup();
    const QString full = Home.path() + QStringLiteral("/full");
    WriteFileBytes(full + QStringLiteral("/x"), "x");
    // Inside the backup: refused and asked again; then a folder with
    // content: asked, "Clear" unticked at first.
    Dialogs.SelectAnswers = { 0, 1 + 256 };
    Host.Directories = { { true, source + QStringLiteral("/sub") }, { true, full } };
    QDir().mkpath(source + QStringLiteral("/sub"));
    Runs.Restore();
    ASSERT_EQ(Dialogs.Selects.size(), 2u);
    EXPECT_EQ(
        Dialogs.Selects[1].Caption, QStringLiteral("The selected directory \"%1\" is not empty!").arg(full));
    EXPECT_EQ(Dialogs.Selects[1].Option, QStringLiteral("Clear directory completely prior to restoring?"));
    EXPECT_EQ(Dialogs.Selects[1].PreSelection, 0);
    // The stand-in restored no profile there: Thunderbird is not moved.
    ASSERT_EQ(MessageTexts().size(), 2);
    EXPECT_TRUE(MessageTexts()[0].contains(QStringLiteral("lie inside each other")));
    EXPECT_TRUE(MessageTexts()[1].contains(QStringLiteral("No Thunderbird profile was restored")));
    EXPECT_EQ(Core.MailDir, Profile);
    EXPECT_EQ(RestoreTaskValue("DestDir"), full);
    EXPECT_EQ(RestoreTaskValue("ClearDest"), QStringLiteral("1"));
}

TEST_F(ProfileRunsTest, RestoreSourceQuestions)
{
    // No information file: the folder is chosen by hand, and one without
    // Thunderbird data is refused.
    const QString empty = Home.path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    const QString good = Home.path() + QStringLiteral("/good");
    WriteFileBytes(good + QStringLiteral("/prefs.js"), "x");
    Dialogs.MessageAnswers = { mrYes };
    Host.Directories = { { true, empty }, { true, good } };
    Dialogs.SelectAnswers = { -1 };
    Runs.Restore();
    EXPECT_EQ(MessageTexts(),
        (QStringList { QStringLiteral("Could not find backup information for selected profile!\r\nSelect "
                                      "backup directory manually?"),
            QStringLiteral("LvMailSafe\r\nNo Thunderbird data found in \"%1\"!").arg(empty) }));
    EXPECT_EQ(Host.DirectoryTitles.size(), 2u);
    // Closed at the last question: nothing started, no task written.
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Core.ReTaskName));

    // The information file names another folder for the profile: asked.
    QDir().mkpath(Backup);
    WriteProfileInfo(Backup, QStringLiteral("default-release"), QStringLiteral("/elsewhere"));
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrNo };
    Runs.Restore();
    EXPECT_EQ(MessageTexts(),
        QStringList {
            QStringLiteral("Thunderbird configuration was changed since last backup!\r\nRestore data of "
                           "profile \"default-release (default)\" anyway?") });

    // Found through the information file but holding no Thunderbird data
    // (a backup that never finished): the user picks one that has them.
    WriteProfileInfo(Backup, QStringLiteral("default-release"), Profile);
    QDir().mkpath(BackupOf(Profile));
    Dialogs.Messages.clear();
    Dialogs.SelectAnswers = { 1 };
    Host.Directories = { { true, good } };
    Runs.Restore();
    EXPECT_EQ(MessageTexts(),
        QStringList {
            QStringLiteral("LvMailSafe\r\nNo Thunderbird data found in \"%1\"!").arg(BackupOf(Profile)) });
    EXPECT_EQ(RestoreTaskValue("Source"), good);
    EXPECT_EQ(RestoreTaskValue("UnCompress"), QStringLiteral("0"));
}

TEST_F(ProfileRunsTest, RestoreWaitsForThunderbirdToClose)
{
    MakeBackup();
    HoldProfile();
    // The notice closed: nothing happens, nothing is said.
    Dialogs.SelectAnswers = { 1, -1 };
    Runs.Restore();
    ASSERT_EQ(Dialogs.Selects.size(), 2u);
    EXPECT_EQ(Dialogs.Selects[1].Caption,
        QStringLiteral(
            "Please close the running Thunderbird application\r\nand then click \"Continue\" to start the "
            "restore!"));
    EXPECT_EQ(Dialogs.Selects[1].Buttons, QStringList { QStringLiteral("Continue") });
    EXPECT_TRUE(MessageTexts().isEmpty());
    // Still running after "Continue": refused.
    Dialogs.SelectAnswers = { 1, 0 };
    Runs.Restore();
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("LvMailSafe\r\nThunderbird is still running - restore aborted!") });
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

// ---- move ---------------------------------------------------------------

TEST_F(ProfileRunsTest, MoveRenamesAndPointsThunderbirdThere)
{
    const QStringList before = treeOf(Profile);
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    Dialogs.MessageAnswers = { mrYes };
    Host.Directories = { { true, target } };
    Runs.Move();
    EXPECT_EQ(Host.DirectoryTitles, std::vector<QString> { QStringLiteral("Select new mail folder") });
    EXPECT_EQ(treeOf(target), before);
    // The old folder is gone and not made again.
    EXPECT_FALSE(QFileInfo::exists(Profile));
    EXPECT_EQ(Core.MailDir, target);
    EXPECT_TRUE(Core.Changed);
    EXPECT_TRUE(ProfilesIni().contains("IsRelative=0\nPath=" + target.toUtf8() + "\nDefault=1"));
    EXPECT_EQ(InstallsIni(), "[FEDCBA9876543210]\nDefault=" + target.toUtf8() + "\nLocked=1\n");
    EXPECT_EQ(
        MessageTexts().last(), QStringLiteral("Mail data successfully moved to:\r\n\"%1\"").arg(target));
}

// A move on one disk killed at each of its calls (strace's SIGKILL: nothing
// of the program runs after it). The next start finds the profile with its
// mail where Thunderbird looks, installs.ini agreeing with profiles.ini, and
// says what a move that broke off left.
TEST_F(ProfileRunsTest, AMoveKilledAtAnyCallLeavesAProfileTheNextStartFinds)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QByteArray mail = ReadFileBytes(Profile + QStringLiteral("/Mail/Local Folders/Inbox"));
    const QByteArray profiles = ProfilesIni();
    const QByteArray installs = InstallsIni();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QString record = Core.MoveRecordName();
    const auto reset = [&] {
        QDir(target).removeRecursively();
        QDir(Profile).removeRecursively();
        QFile::remove(record);
        WriteFileBytes(Profile + QStringLiteral("/prefs.js"), "user_pref(\"mail.ok\", true);\n");
        WriteFileBytes(Profile + QStringLiteral("/Mail/Local Folders/Inbox"), mail);
        WriteProfilesIni(profiles);
        WriteInstallsIni(installs);
    };
    const auto traced = [&](const QStringList& Strace) { return TracedMove(target, Strace); };

    // The calls of a whole move, counted.
    // Those that change what is on the disk, or make it last.
    const QStringList kinds { QStringLiteral("fsync"), QStringLiteral("syncfs"), QStringLiteral("rename"),
        QStringLiteral("renameat2"), QStringLiteral("unlink"), QStringLiteral("unlinkat"), QStringLiteral("mkdir") };
    const QString log = Home.file(QStringLiteral("trace"));
    reset();
    ASSERT_EQ(traced({ QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=") + kinds.join(u',') }),
        0);
    ASSERT_FALSE(QFileInfo::exists(Profile));
    QMap<QString, int> calls;
    for (const QByteArray& line : ReadFileBytes(log).split('\n'))
        for (const QString& k : kinds)
            if (line.startsWith(k.toLatin1() + '('))
                ++calls[k];
    ASSERT_GT(calls.value(QStringLiteral("rename")) + calls.value(QStringLiteral("renameat2")), 0);

    int kills = 0;
    int said = 0;
    for (auto it = calls.constBegin(); it != calls.constEnd(); ++it)
        for (int n = 1; n <= it.value(); ++n) {
            SCOPED_TRACE(QStringLiteral("%1 #%2").arg(it.key()).arg(n).toStdString());
            reset();
            const int code = traced({ QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                QStringLiteral("trace=") + it.key(), QStringLiteral("-e"),
                QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(it.key()).arg(n) });
            ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
            kills += code != 0;
            const bool recorded = QFileInfo::exists(record);

            // The next start.
            TTestHost host;
            TMailSafeCore next(host);
            next.Init(QStringLiteral("LvMailSafe"), {});
            const TMailProfile* p = next.ProfileList.Find(QStringLiteral("default-release"));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(ReadFileBytes(p->FullPath + QStringLiteral("/Mail/Local Folders/Inbox")), mail);
            EXPECT_TRUE(InstallsIni().contains("\nDefault=" + p->Path.toUtf8() + '\n')) << InstallsIni().toStdString();
            EXPECT_FALSE(QFileInfo::exists(record));
            if (recorded) {
                EXPECT_TRUE(next.BrokenMove.startsWith(
                    QStringLiteral("A move of mail data from \"%1\" to \"%2\" broke off.\r\n").arg(Profile, target)))
                    << next.BrokenMove.toStdString();
                ++said;
            } else
                EXPECT_TRUE(next.BrokenMove.isEmpty()) << next.BrokenMove.toStdString();
        }
    EXPECT_GT(kills, 5);
    EXPECT_GT(said, 0);
}

// The record of a move is outside data to the next start: a forged, stale
// or damaged one never makes it move or change anything it should not. The
// forged ones name the folder's identity as a real record would: only the
// missing profile's own folder is ever moved back, and installs.ini is
// never pointed away from another profile.
TEST_F(ProfileRunsTest, AForgedMoveRecordMovesNothingItShouldNot)
{
    const QString record = Core.MoveRecordName();
    const QString elsewhere = Home.path() + QStringLiteral("/elsewhere");
    WriteFileBytes(elsewhere + QStringLiteral("/x"), "x");
    const QString documents = Home.path() + QStringLiteral("/Documents");
    WriteFileBytes(documents + QStringLiteral("/letter.txt"), "letter");
    ASSERT_TRUE(QDir().mkpath(Home.path() + QStringLiteral("/zz")));
    ASSERT_TRUE(QFile::link(Home.path(), Home.path() + QStringLiteral("/linked")));
    const QString hidden = Home.path() + QStringLiteral("/hidden");
    const QStringList trees[] = { treeOf(Profile), treeOf(WorkDir), treeOf(elsewhere), treeOf(documents) };
    const QByteArray profiles = ProfilesIni();
    const QByteArray installs = InstallsIni();
    // installs.ini with the other profile as the default.
    const QByteArray installsOfWork = "[FEDCBA9876543210]\nDefault=" + WorkDir.toUtf8() + "\nLocked=1\n";
    const auto rec = [](const QString& Profile, const QString& Source, const QString& Target,
                         const QString& OldPath = QStringLiteral("abcd1234.default-release")) {
        struct stat st { };
        const QByteArray folder = ::stat(QFile::encodeName(Target).constData(), &st) == 0 ? "Folder="
                + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + '\n'
                                                                                          : QByteArray();
        return ("[Move]\nProfile=" + Profile + "\nSource=" + Source + "\nTarget=" + Target
                   + "\nOldPath=" + OldPath + "\n")
                   .toUtf8()
            + folder;
    };
    const QString home = Home.path();
    const QString def = QStringLiteral("default-release");
    struct TCase {
        const char* Name;
        QByteArray Text; // '' for a FIFO
        bool HideProfile; // the profile's folder is not where Thunderbird looks
        const char* Said;
        QByteArray Installs; // '' for the fixture's
    } cases[] = {
        { "not a record", "garbage\n", false, "could not be read; nothing was changed.", {} },
        { "a FIFO", QByteArray(), false, "could not be read; nothing was changed.", {} },
        { "an unknown profile", rec(QStringLiteral("nobody"), Profile, elsewhere), false,
            "name neither folder", {} },
        { "folders Thunderbird does not name", rec(def, QStringLiteral("/etc"), elsewhere), false,
            "name neither folder", {} },
        { "the profile in its place", rec(def, Profile, elsewhere), false,
            "where Thunderbird looks for them;", {} },
        // Moving another profile's folder into the missing one's place would
        // take that profile's mail away, however the record spells it.
        { "another profile's folder", rec(def, Profile, WorkDir), true,
            "which is not there; nothing was changed.", {} },
        { "another profile's folder with //", rec(def, Profile, home + QStringLiteral("//work-mail")), true,
            "which is not there; nothing was changed.", {} },
        { "another profile's folder with /./", rec(def, Profile, home + QStringLiteral("/./work-mail")), true,
            "which is not there; nothing was changed.", {} },
        { "another profile's folder with ..", rec(def, Profile, home + QStringLiteral("/zz/../work-mail")),
            true, "which is not there; nothing was changed.", {} },
        { "another profile's folder through a linked parent",
            rec(def, Profile, home + QStringLiteral("/linked/work-mail")), true,
            "which is not there; nothing was changed.", {} },
        { "a folder holding another profile", rec(def, Profile, home), true,
            "which is not there; nothing was changed.", {} },
        { "a folder that is no profile's", rec(def, Profile, documents), true,
            "which is not there; nothing was changed.", {} },
        // The settings name the target: installs.ini is pointed at it only
        // from this profile's old path, never from another profile.
        { "another profile as the old folder", rec(def, WorkDir, Profile, WorkDir), false,
            "belongs to another profile; it and installs.ini were left as they are.", installsOfWork },
        { "another profile as the old folder, spelled otherwise",
            rec(def, home + QStringLiteral("/zz/../work-mail"), Profile, WorkDir), false,
            "belongs to another profile; it and installs.ini were left as they are.", installsOfWork },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(record);
        if (c.Text.isEmpty()) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(WriteFileBytes(record, c.Text));
        }
        const QByteArray installsBefore = c.Installs.isEmpty() ? installs : c.Installs;
        WriteInstallsIni(installsBefore);
        if (c.HideProfile) {
            ASSERT_TRUE(QDir().rename(Profile, hidden));
        }
        TTestHost host;
        TMailSafeCore next(host);
        next.Init(QStringLiteral("LvMailSafe"), {});
        if (c.HideProfile) {
            ASSERT_TRUE(QDir().rename(hidden, Profile));
        }
        EXPECT_TRUE(next.BrokenMove.contains(QString::fromLatin1(c.Said))) << next.BrokenMove.toStdString();
        EXPECT_FALSE(next.BrokenMove.contains(QStringLiteral("remove it"))) << next.BrokenMove.toStdString();
        EXPECT_FALSE(QFileInfo::exists(record) || QFileInfo(record).isSymLink());
        EXPECT_EQ(treeOf(Profile), trees[0]);
        EXPECT_EQ(treeOf(WorkDir), trees[1]);
        EXPECT_EQ(treeOf(elsewhere), trees[2]);
        EXPECT_EQ(treeOf(documents), trees[3]);
        EXPECT_EQ(ProfilesIni(), profiles);
        EXPECT_EQ(InstallsIni(), installsBefore);
    }
}

// A second start (a scheduled "-force", another window) while a move waits
// after its rename, before profiles.ini names the new folder: the record's
// owner runs, so the move is left alone and its record stays. Once the
// owner is gone, the same state is a move that broke off and is settled.
TEST_F(ProfileRunsTest, ASecondStartLeavesARunningMoveAlone)
{
    const QString record = Core.MoveRecordName();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QStringList tree = treeOf(Profile);
    const QByteArray profiles = ProfilesIni();
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    const QByteArray boot = ReadFileBytes(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
    const auto owner = [&](qint64 Pid) {
        QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(Pid));
        const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return QByteArray::number(Pid) + ' ' + (f.size() > 19 ? f[19] : QByteArray("0")) + ' ' + boot;
    };
    struct TCase {
        const char* Name;
        QByteArray Owner;
        bool Settled;
    } cases[] = {
        { "the moving program runs", owner(::getpid()), false },
        { "the moving program ended", QByteArray::number(ended.processId()) + " 1 " + boot, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first start's move, held after its rename.
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QDir().rename(Profile, target));
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        ASSERT_TRUE(WriteFileBytes(record,
            "[Move]\nProfile=default-release\nSource=" + Profile.toUtf8() + "\nTarget=" + target.toUtf8()
                + "\nOldPath=abcd1234.default-release\nOwner=" + c.Owner
                + "\nFolder=" + QByteArray::number(quint64(st.st_dev)) + ' '
                + QByteArray::number(quint64(st.st_ino)) + '\n'));

        TTestHost host;
        TMailSafeCore next(host);
        next.Init(QStringLiteral("LvMailSafe"), {});
        EXPECT_EQ(QFileInfo::exists(record), !c.Settled);
        EXPECT_EQ(ProfilesIni(), profiles);
        if (c.Settled) {
            EXPECT_TRUE(next.BrokenMove.contains(QStringLiteral("moved back")))
                << next.BrokenMove.toStdString();
            EXPECT_EQ(treeOf(Profile), tree);
        } else {
            EXPECT_TRUE(next.BrokenMove.contains(QStringLiteral("are being moved")))
                << next.BrokenMove.toStdString();
            EXPECT_FALSE(QFileInfo::exists(Profile));
            EXPECT_EQ(treeOf(target), tree);
            // A move started meanwhile is refused too.
            Dialogs.MessageAnswers = { mrYes };
            Host.Directories = { { true, Home.path() + QStringLiteral("/other") } };
            Runs.Move();
            EXPECT_TRUE(MessageTexts().last().contains(QStringLiteral("are being moved")))
                << MessageTexts().last().toStdString();
            EXPECT_EQ(treeOf(target), tree);
            // The first move goes on: it ends by itself.
            ASSERT_TRUE(QDir().rename(target, Profile));
            QFile::remove(record);
        }
    }
}

// The same with a real move, held by strace for three seconds right after
// its rename: the second start leaves it alone, and the move ends as it
// would have without it.
TEST_F(ProfileRunsTest, ASecondStartDuringAHeldMoveLeavesItToEnd)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString record = Core.MoveRecordName();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QStringList tree = treeOf(Profile);
    QString said;
    bool recordKept = false;
    bool heldAfterRename = false;
    const int code = TracedMove(target,
        { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), Profile,
            QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
            QStringLiteral("inject=rename,renameat,renameat2:delay_exit=3000000") },
        [&] {
            heldAfterRename = WaitUntil([&] {
                return !QFileInfo::exists(Profile) && QFileInfo::exists(target + QStringLiteral("/prefs.js"));
            });
            TTestHost host;
            TMailSafeCore next(host);
            next.Init(QStringLiteral("LvMailSafe"), {});
            said = next.BrokenMove;
            recordKept = QFileInfo::exists(record);
        });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(heldAfterRename);
    EXPECT_TRUE(said.startsWith(
        QStringLiteral("Mail data are being moved from \"%1\" to \"%2\"").arg(Profile, target)))
        << said.toStdString();
    EXPECT_TRUE(recordKept);
    // The move ended as its own: the folder where profiles.ini points.
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_FALSE(QFileInfo::exists(Profile));
    EXPECT_EQ(treeOf(target), tree);
    EXPECT_TRUE(ProfilesIni().contains("IsRelative=0\nPath=" + target.toUtf8() + "\nDefault=1"));
}

// A move held after its rename (strace delays it) while LvMailSafe starts
// as its scheduled task does ("-force"): in the same pid namespace, and in
// one of its own, where the moving process is not to be seen. Either start
// says that the move runs and ends with status 1, leaves the move alone
// (its lock is held), and the move ends as its own.
TEST_F(ProfileRunsTest, AScheduledStartDuringAHeldMoveSaysSoInAnyPidNamespace)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString namespaceMissing = PidNamespaceMissing();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/LvMailSafe");
    const QStringList params { QStringLiteral("default-release"), QStringLiteral("-force"),
        QStringLiteral("-prompt:quiet") };
    struct TStart {
        const char* Name;
        QStringList Command;
        int Code = -1;
        QString Said;
    } starts[] = {
        { "the same pid namespace", QStringList { program } + params, -1, {} },
        { "a pid namespace of its own", InOwnPidNamespace(program, params), -1, {} },
    };
    const QString record = Core.MoveRecordName();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QStringList tree = treeOf(Profile);
    bool heldAfterRename = false;
    const int code = TracedMove(target,
        { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), Profile,
            QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
            QStringLiteral("inject=rename,renameat,renameat2:delay_exit=6000000") },
        [&] {
            heldAfterRename = WaitUntil([&] {
                return !QFileInfo::exists(Profile) && QFileInfo::exists(target + QStringLiteral("/prefs.js"));
            });
            for (TStart& s : starts) {
                if (s.Command.first() == QStringLiteral("unshare") && !namespaceMissing.isEmpty())
                    continue;
                QProcess p;
                p.setProcessEnvironment(EnvironmentWithoutDisplay());
                p.start(s.Command.first(), s.Command.mid(1));
                if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
                    s.Code = p.exitCode();
                s.Said = QString::fromLocal8Bit(p.readAllStandardError());
            }
        });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(heldAfterRename);
    for (const TStart& s : starts) {
        SCOPED_TRACE(s.Name);
        if (s.Command.first() == QStringLiteral("unshare") && !namespaceMissing.isEmpty()) {
            std::printf("skipped \"%s\": %s\n", s.Name, qPrintable(namespaceMissing));
            continue;
        }
        EXPECT_EQ(s.Code, 1) << s.Said.toStdString();
        EXPECT_TRUE(s.Said.contains(
            QStringLiteral("Mail data are being moved from \"%1\" to \"%2\"").arg(Profile, target)))
            << s.Said.toStdString();
        EXPECT_FALSE(s.Said.contains(QStringLiteral("No Thunderbird profiles found!")))
            << s.Said.toStdString();
    }
    // The move ended as its own: the folder where profiles.ini points.
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_FALSE(QFileInfo::exists(Profile));
    EXPECT_EQ(treeOf(target), tree);
    EXPECT_TRUE(ProfilesIni().contains("IsRelative=0\nPath=" + target.toUtf8() + "\nDefault=1"));
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

// Two starts that look at the move's record at once: the one that holds
// the lock moves, the other does not, whatever the record's process number
// says. And a lock that no one holds is a move that broke off, even where
// the number it names runs again.
TEST_F(ProfileRunsTest, AMoveIsOwnedByItsLockNotByItsProcessNumber)
{
    const QString record = Core.MoveRecordName();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QStringList tree = treeOf(Profile);
    const QByteArray profiles = ProfilesIni();
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    const QByteArray boot = ReadFileBytes(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
    const QByteArray self = QByteArray::number(::getpid()) + ' '
        + QByteArray::number(ProcessIdentity::StartTime(::getpid())) + ' ' + boot;
    const QByteArray gone = QByteArray::number(ended.processId()) + " 1 " + boot;
    struct TCase {
        const char* Name;
        bool Moved; // the first start's folder was renamed, its record written
        QByteArray Owner;
        bool LockHeld;
        bool Settled; // the next start finds a move that broke off
    } cases[] = {
        // The other start has taken the lock and not yet written its record.
        { "a start past the check", false, {}, true, false },
        // Its number names nothing here.
        { "an owner in another pid namespace", true, gone, true, false },
        { "a lock left by a killed owner whose number runs again", true, self, false, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwnerLock other;
        if (c.LockHeld) {
            ASSERT_EQ(other.TryLock(Core.MoveLockName()), 0);
        }
        if (c.Moved) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QDir().rename(Profile, target));
            struct stat st { };
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
            ASSERT_TRUE(WriteFileBytes(record,
                "[Move]\nProfile=default-release\nSource=" + Profile.toUtf8() + "\nTarget=" + target.toUtf8()
                    + "\nOldPath=abcd1234.default-release\nOwner=" + c.Owner
                    + "\nFolder=" + QByteArray::number(quint64(st.st_dev)) + ' '
                    + QByteArray::number(quint64(st.st_ino)) + "\nLocked=1\n"));
        }
        TTestHost host;
        TMailSafeCore next(host);
        next.Init(QStringLiteral("LvMailSafe"), {});
        EXPECT_EQ(next.MoveRuns, c.Moved && !c.Settled);
        if (c.Settled) {
            EXPECT_TRUE(next.BrokenMove.contains(QStringLiteral("moved back")))
                << next.BrokenMove.toStdString();
            EXPECT_FALSE(QFileInfo::exists(record));
            EXPECT_EQ(treeOf(Profile), tree);
            continue;
        }
        if (c.Moved) {
            EXPECT_TRUE(next.BrokenMove.contains(QStringLiteral("are being moved")))
                << next.BrokenMove.toStdString();
            EXPECT_TRUE(QFileInfo::exists(record));
        }
        // A move of this start is refused while the other holds the lock.
        const QString elsewhere = Home.path() + QStringLiteral("/other");
        Dialogs.MessageAnswers = { mrYes };
        Host.Directories = { { true, elsewhere } };
        Runs.Move();
        ASSERT_FALSE(MessageTexts().isEmpty());
        EXPECT_TRUE(MessageTexts().last().contains(QStringLiteral("are being moved")))
            << MessageTexts().last().toStdString();
        EXPECT_TRUE(AllEntries(elsewhere).isEmpty());
        // The other start's move ends by itself.
        if (c.Moved) {
            ASSERT_TRUE(QDir().rename(target, Profile));
            QFile::remove(record);
        }
        EXPECT_EQ(treeOf(Profile), tree);
        EXPECT_EQ(ProfilesIni(), profiles);
    }
}

// The record of the previous release names the profile, both folders and
// the old path, no owner and no folder identity. A move of it that broke
// off within one disk is settled as that release settled it: the folder
// goes back where Thunderbird looks, and the profile is found again.
TEST_F(ProfileRunsTest, APreviousReleasesRecordIsSettledAsThatReleaseDid)
{
    const QString record = Core.MoveRecordName();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QStringList tree = treeOf(Profile);
    const QByteArray profiles = ProfilesIni();
    QDir().mkpath(QFileInfo(target).absolutePath());
    ASSERT_TRUE(QDir().rename(Profile, target));
    ASSERT_TRUE(WriteFileBytes(record,
        "[Move]\nProfile=default-release\nSource=" + Profile.toUtf8() + "\nTarget=" + target.toUtf8()
            + "\nOldPath=abcd1234.default-release\n"));
    TTestHost host;
    TMailSafeCore next(host);
    next.Init(QStringLiteral("LvMailSafe"), {});
    EXPECT_EQ(next.BrokenMove,
        QStringLiteral(
            "A move of mail data from \"%1\" to \"%2\" broke off.\r\nThe mail data were moved back to "
            "\"%1\", where Thunderbird looks for them.")
            .arg(Profile, target));
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(treeOf(Profile), tree);
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_TRUE(next.ProfFound);
    EXPECT_TRUE(next.CheckPrerequisites());
}

// A move across disks builds its copy under a hidden name beside the
// target and gives it the target's name last. Killed just before (strace
// kills it at that rename), the mail is whole where Thunderbird looks, the
// target folder is gone, and the next start names the hidden copy.
TEST_F(ProfileRunsTest, AMoveAcrossDisksKilledBeforeItsCopyTakesItsNameNamesTheCopy)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    FileTransfer::ScopedForceCrossDevice force;
    const QString target = Home.path() + QStringLiteral("/MailStore");
    const QStringList tree = treeOf(Profile);
    const int code = TracedMove(target,
        { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), target,
            QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
            QStringLiteral("inject=rename,renameat,renameat2:signal=SIGKILL:when=1") });
    ASSERT_EQ(code, 128 + SIGKILL);
    ASSERT_FALSE(QFileInfo::exists(target));
    const QStringList hidden = AllEntries(Home.path()).filter(QStringLiteral(".MailStore.lvtmp-"));
    ASSERT_EQ(hidden.size(), 1) << AllEntries(Home.path()).join(u' ').toStdString();
    const QString copy = Home.path() + u'/' + hidden.first();
    EXPECT_EQ(treeOf(copy), tree);

    TTestHost host;
    TMailSafeCore next(host);
    next.Init(QStringLiteral("LvMailSafe"), {});
    EXPECT_EQ(next.BrokenMove,
        QStringLiteral(
            "A move of mail data from \"%1\" to \"%2\" broke off.\r\nThe mail data are in \"%1\", where "
            "Thunderbird looks for them. A copy of them, which may be incomplete, was left in \"%3\"; "
            "remove it once you have checked the mail in \"%1\".\r\nThe new mail folder \"%2\" is not "
            "there.")
            .arg(Profile, target, copy));
    EXPECT_FALSE(next.BrokenMove.contains(QStringLiteral("left as it is")));
    EXPECT_EQ(treeOf(Profile), tree);
    EXPECT_EQ(treeOf(copy), tree);
}

// The record of a move is on the disk, name and all, before the folder is
// renamed: after a power cut during the move the next start finds it.
TEST_F(ProfileRunsTest, TheMoveRecordIsOnTheDiskBeforeTheMove)
{
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString target = Home.path() + QStringLiteral("/Documents/Mail");
    const QString log = Home.file(QStringLiteral("trace"));
    ASSERT_EQ(TracedMove(target,
                  { QStringLiteral("-o"), log, QStringLiteral("-y"), QStringLiteral("-e"),
                      QStringLiteral("trace=fsync,fdatasync,syncfs,rename,renameat,renameat2") }),
        0);
    const QByteArray folder = QFile::encodeName(QFileInfo(Core.MoveRecordName()).absolutePath());
    qsizetype flushed = -1;
    qsizetype renamed = -1;
    const QList<QByteArray> lines = ReadFileBytes(log).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        if (flushed < 0 && (l.startsWith("fsync(") || l.startsWith("fdatasync("))
            && l.contains("<" + folder + ">"))
            flushed = i;
        if (renamed < 0 && l.startsWith("rename") && l.contains('"' + QFile::encodeName(Profile) + '"'))
            renamed = i;
    }
    ASSERT_GE(renamed, 0) << ReadFileBytes(log).toStdString();
    EXPECT_GE(flushed, 0) << ReadFileBytes(log).toStdString();
    EXPECT_LT(flushed, renamed) << ReadFileBytes(log).toStdString();
}

// A move to another disk, and the power goes right after "successfully
// moved": the target's disk as it was at that moment, the home disk with
// everything written (the worst case: profiles.ini and the removal of the
// old folder on it). The next start on the two disks finds the profile with
// its mail in the new folder.
TEST(ProfileMovePowerCut, AMoveToAnotherDiskIsFoundAfterAPowerCutRightAfterItsSuccess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting ext4 images through loop devices needs root";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString h = work.filePath(QStringLiteral("home"));
    const QString t = work.filePath(QStringLiteral("disk"));
    {
        TExt4Image homeDisk(work.filePath(QStringLiteral("home.img")), h);
        TExt4Image targetDisk(work.filePath(QStringLiteral("disk.img")), t);
        if (!homeDisk.Why().isEmpty() || !targetDisk.Why().isEmpty())
            GTEST_SKIP() << "no ext4 image to test on: "
                         << (homeDisk.Why() + u' ' + targetDisk.Why()).toStdString();
        ScopedEnv home("HOME", h);
        ScopedEnv config("XDG_CONFIG_HOME", h + QStringLiteral("/.config"));
        ScopedEnv data("XDG_DATA_HOME", h + QStringLiteral("/.local/share"));
        ScopedEnv cache("XDG_CACHE_HOME", h + QStringLiteral("/.cache"));
        ScopedEnv state("XDG_STATE_HOME", h + QStringLiteral("/.local/state"));
        const QString tb = h + QStringLiteral("/.thunderbird/");
        const QByteArray mail = "From a@b\nSubject: hi\n\nmail\n";
        ASSERT_TRUE(WriteFileBytes(tb + QStringLiteral("p1.default-release/prefs.js"), "user_pref(\"x\", 1);\n"));
        ASSERT_TRUE(WriteFileBytes(tb + QStringLiteral("p1.default-release/Mail/Local Folders/Inbox"), mail));
        ASSERT_TRUE(WriteFileBytes(tb + QStringLiteral("profiles.ini"),
            "[Profile0]\nName=default-release\nIsRelative=1\nPath=p1.default-release\nDefault=1\n\n"
            "[InstallFEDCBA9876543210]\nDefault=p1.default-release\nLocked=1\n"));
        ASSERT_TRUE(WriteFileBytes(tb + QStringLiteral("installs.ini"),
            "[FEDCBA9876543210]\nDefault=p1.default-release\nLocked=1\n"));
        ASSERT_TRUE(homeDisk.Flush() && targetDisk.Flush());

        const QString target = t + QStringLiteral("/NewMail");
        {
            TTestHost host;
            TScriptedDialogService dialogs;
            TScopedDialogService scoped(&dialogs);
            TMailSafeCore core(host);
            core.Init(QStringLiteral("LvMailSafe"), {});
            core.SelectProfile(QStringLiteral("default-release"));
            ASSERT_EQ(core.MailDir, tb + QStringLiteral("p1.default-release"));
            TProfileRuns runs(core);
            dialogs.MessageAnswers = { mrYes };
            host.Directories = { { true, target } };
            runs.Move();
            ASSERT_FALSE(dialogs.Messages.empty());
            ASSERT_TRUE(dialogs.Messages.back().Hint.startsWith(QStringLiteral("Mail data successfully moved")))
                << dialogs.Messages.back().Hint.toStdString();
        }
        // The power goes: the target's disk as it is, then the home disk
        // with all it was given.
        ASSERT_TRUE(targetDisk.Cut(work.filePath(QStringLiteral("disk-cut.img"))));
        ASSERT_TRUE(homeDisk.Flush());
        ASSERT_TRUE(homeDisk.Cut(work.filePath(QStringLiteral("home-cut.img"))));
        ASSERT_EQ(targetDisk.Remount(work.filePath(QStringLiteral("disk-cut.img"))), QString());
        ASSERT_EQ(homeDisk.Remount(work.filePath(QStringLiteral("home-cut.img"))), QString());

        TTestHost host;
        TScriptedDialogService dialogs;
        TScopedDialogService scoped(&dialogs);
        TMailSafeCore next(host);
        next.Init(QStringLiteral("LvMailSafe"), {});
        const TMailProfile* p = next.ProfileList.Find(QStringLiteral("default-release"));
        ASSERT_NE(p, nullptr) << "No Thunderbird profiles found; the disk holds: "
                              << AllEntries(t).join(u' ').toStdString();
        EXPECT_EQ(p->FullPath, target);
        EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Mail/Local Folders/Inbox")), mail);
    }
}

TEST_F(ProfileRunsTest, MoveAcrossFileSystemsCopiesChecksAndRemoves)
{
    FileTransfer::ScopedForceCrossDevice force;
    ::chmod(QFile::encodeName(Profile).constData(), 0700);
    WriteFileBytes(Profile + QStringLiteral("/Mail/big.mbox"), pattern(1 << 20));
    const QStringList before = treeOf(Profile);
    const QString target = Home.path() + QStringLiteral("/new-mail");
    Dialogs.MessageAnswers = { mrYes };
    Host.Directories = { { true, target } };
    Runs.Move();
    EXPECT_EQ(treeOf(target), before);
    EXPECT_FALSE(QFileInfo::exists(Profile));
    EXPECT_EQ(Core.MailDir, target);
    // The copy is as private as the profile was.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ProfileRunsTest, MoveThatFailsInTheMiddleLeavesTheProfileWhole)
{
    FileTransfer::ScopedForceCrossDevice force;
    WriteFileBytes(Profile + QStringLiteral("/Mail/1-small"), "small");
    WriteFileBytes(Profile + QStringLiteral("/Mail/2-big.mbox"), pattern(1 << 20));
    const QStringList before = treeOf(Profile);
    const QByteArray profiles = ProfilesIni();
    const QByteArray installs = InstallsIni();
    const QString target = Home.path() + QStringLiteral("/new-mail");
    Dialogs.MessageAnswers = { mrYes };
    Host.Directories = { { true, target } };
    {
        // The disk is full after 256 KiB of the copy.
        ScopedFileSizeLimit limit(256 * 1024);
        Runs.Move();
    }
    EXPECT_EQ(treeOf(Profile), before);
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_EQ(InstallsIni(), installs);
    EXPECT_EQ(Core.MailDir, Profile);
    EXPECT_FALSE(Core.Changed);
    // The chosen folder is there again, empty, with nothing hidden beside it.
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(AllEntries(target).isEmpty());
    EXPECT_EQ(AllEntries(Home.path()).filter(QStringLiteral("lvtmp")), QStringList());
    ASSERT_FALSE(MessageTexts().isEmpty());
    EXPECT_TRUE(MessageTexts().last().startsWith(
        QStringLiteral("LvMailSafe\r\nError moving mail data from \"%1\"\r\nto \"%2\"\r\n")
            .arg(Profile, target)));
}

TEST_F(ProfileRunsTest, MoveRefusals)
{
    const QStringList before = treeOf(Profile);
    const QByteArray profiles = ProfilesIni();
    const QString full = Home.path() + QStringLiteral("/full");
    WriteFileBytes(full + QStringLiteral("/other.txt"), "not mail");
    struct Case {
        const char* name;
        std::deque<TModalResult> answers;
        std::deque<std::pair<bool, QString>> dirs;
        QString message; // '' for none
    } cases[] = {
        { "not wanted", { mrNo }, {}, QString() },
        { "a folder with other files", { mrYes }, { { true, full } },
            QStringLiteral("LvMailSafe\r\nThe new mail folder \"%1\" is not empty.").arg(full) },
        { "inside the profile", { mrYes }, { { true, Profile + QStringLiteral("/sub") } },
            QStringLiteral("LvMailSafe\r\nThe new mail folder \"%1/sub\" lies inside the mail folder.")
                .arg(Profile) },
        { "the same folder", { mrYes }, { { true, Profile + u'/' } },
            QStringLiteral(
                "LvMailSafe\r\nThe source directory is the same as the destination directory:\r\n%1")
                .arg(Profile) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs.Messages.clear();
        Dialogs.MessageAnswers = c.answers;
        Host.Directories = c.dirs;
        Runs.Move();
        const QStringList texts = MessageTexts();
        EXPECT_EQ(texts.mid(1), c.message.isEmpty() ? QStringList() : QStringList { c.message });
        QDir(Profile + QStringLiteral("/sub")).removeRecursively();
        EXPECT_EQ(treeOf(Profile), before);
        EXPECT_EQ(ProfilesIni(), profiles);
    }
    // Cancelled in the folder dialog: the proposed folder made for it goes.
    Dialogs.MessageAnswers = { mrYes };
    Host.Directories = { { false, QString() } };
    Runs.Move();
    EXPECT_FALSE(QFileInfo::exists(Home.path() + QStringLiteral("/Documents/Mail")));

    // While Thunderbird holds the profile.
    HoldProfile();
    const std::size_t asked = Host.DirectoryTitles.size();
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrYes };
    Dialogs.SelectAnswers = { 0 };
    Runs.Move();
    EXPECT_EQ(MessageTexts().mid(1),
        QStringList {
            QStringLiteral("LvMailSafe\r\nThunderbird is still running - cannot move mail data!") });
    EXPECT_EQ(Host.DirectoryTitles.size(), asked);
}

TEST(ProfileMove, FailedCommitUndoesTheMove)
{
    for (const bool cross : { false, true }) {
        SCOPED_TRACE(cross ? "across file systems" : "within one");
        TempHome home;
        const QString work = home.file(QStringLiteral("work"));
        const QString source = work + QStringLiteral("/profile");
        const QString target = work + QStringLiteral("/target");
        WriteFileBytes(source + QStringLiteral("/Inbox"), pattern(70000));
        QDir().mkpath(target);
        std::unique_ptr<FileTransfer::ScopedForceCrossDevice> force;
        if (cross)
            force = std::make_unique<FileTransfer::ScopedForceCrossDevice>();
        bool committed = false;
        const TMoveOutcome out = MoveMailFolder(source, target, [&] {
            committed = true;
            // The data are complete in the target when Thunderbird is told.
            EXPECT_EQ(ReadFileBytes(target + QStringLiteral("/Inbox")), pattern(70000));
            return QStringLiteral("profiles.ini could not be written");
        });
        EXPECT_TRUE(committed);
        EXPECT_FALSE(out.Moved());
        EXPECT_EQ(out.CommitError, QStringLiteral("profiles.ini could not be written"));
        EXPECT_EQ(out.UndoError, 0);
        EXPECT_EQ(ReadFileBytes(source + QStringLiteral("/Inbox")), pattern(70000));
        EXPECT_TRUE(QFileInfo(target).isDir());
        EXPECT_TRUE(AllEntries(target).isEmpty());
        EXPECT_EQ(AllEntries(work), (QStringList { QStringLiteral("profile"), QStringLiteral("target") }));
    }
}

TEST(ProfileMove, RefusesWhatWouldMixOrLoseMail)
{
    TempHome home;
    const QString source = home.file(QStringLiteral("profile"));
    WriteFileBytes(source + QStringLiteral("/Inbox"), "mail");
    WriteFileBytes(home.file(QStringLiteral("full/x")), "x");
    QDir().mkpath(source + QStringLiteral("/inner"));
    QFile::link(source, home.file(QStringLiteral("link")));
    QDir().mkpath(home.file(QStringLiteral("empty")));
    const auto never = [] {
        ADD_FAILURE() << "committed";
        return QString();
    };
    EXPECT_EQ(MoveMailFolder(source, home.file(QStringLiteral("full")), never).Error, ENOTEMPTY);
    EXPECT_EQ(MoveMailFolder(source, source + QStringLiteral("/inner"), never).Error, EINVAL);
    EXPECT_EQ(
        MoveMailFolder(home.file(QStringLiteral("link")), home.file(QStringLiteral("empty")), never).Error,
        ENOTDIR);
    EXPECT_EQ(MoveMailFolder(source, home.file(QStringLiteral("missing")), never).Error, ENOENT);
    EXPECT_EQ(ReadFileBytes(source + QStringLiteral("/Inbox")), QByteArray("mail"));
}

} // namespace
