/*
 * Exercises shared helper routines: command-line option tokens, exit-code texts and task log file
 * names. It also covers stored values in per-user and machine registry INI files, the search for
 * the backup program and the choice of settings folder. Further tests cover copying settings files
 * into place, drive and volume-label paths, opening help pages, assorted texts and switching tool
 * tips. Many routines read process-wide variables such as SettingsDir, PrgPath or Settings, so the
 * tests change them through Keep and point the home folder, XDG config folders, mounts and PATH at
 * temporary places. Message dialogs and the desktop opener are replaced by scripted recorders, and
 * the tests check what those recorded.
 */
#include "../foundation/FakeMounts.h"
#include "BuConsts.h"
#include "DesktopLauncher.h"
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MountTable.h"
#include "RegistryIni.h"
#include "WinExecute.h"

#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps a process-wide variable and puts it back.
template <class T> class Keep {
public:
    // Copies the current value at construction and writes it back in the destructor. A failing
    // assertion that leaves the test early therefore still restores the variable.
    explicit Keep(T& v)
        : FRef(v)
        , FOld(v)
    {
    }
    ~Keep() { FRef = FOld; }

private:
    T& FRef;
    // The copy taken at construction, so T must be copyable and assignable.
    T FOld;
};

// Stands in for the desktop opener: it records each target and reports success without opening
// anything.
class RecordingLauncher : public IDesktopLauncher {
public:
    QStringList Opened;
    bool Open(const QString& Target) override
    {
        Opened << Target;
        return true;
    }
};

// Writes a registry file in Folder containing a comment line, the section and a single Name =
// Value line, replacing any earlier content. An ASSERT inside a void helper only returns from this
// helper, not from the test.
void writeRegistry(const QString& Folder, const QString& Name, const QString& Value)
{
    const QString text
        = QStringLiteral("; stored values\n[Software\\LorvanSafekeep6]\n%1 = %2\n").arg(Name, Value);
    ASSERT_TRUE(WriteFileBytes(Folder + QStringLiteral("/lorvansafe-registry.ini"), text.toUtf8()));
}

// Writes a minimal task file with the log name and destination in [Global], a backup count and one
// source volume "SRC". The %volume% row in the log-name test relies on that volume.
void writeTask(const QString& File, const QString& LogName, const QString& Dest)
{
    auto ini = TUnicodeIniFile::CreateForWrite(File, true);
    ini->WriteString(QStringLiteral("Global"), QStringLiteral("LogName"), LogName);
    ini->WriteString(QStringLiteral("Global"), QStringLiteral("Destination"), Dest);
    ini->WriteInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 3);
    ini->WriteString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QStringLiteral("SRC"));
    ini->UpdateFile();
}

} // namespace

TEST(LvUtils, OptionTokensAndTheirQuoting)
{
    struct Row {
        QString token, expected;
    };
    // OptionText never quotes. OptionValueText quotes the whole -name:value token only when the
    // value holds a space, and it doubles inner quotes in that case. A quote without any space is
    // left bare, and an empty value still gets its colon.
    const Row rows[] = {
        { OptionText(QStringLiteral("force")), QStringLiteral(" -force") },
        { OptionText(QStringLiteral("a b")), QStringLiteral(" -a b") }, // never quoted
        { OptionValueText(QStringLiteral("backupdir"), QStringLiteral("/backups")),
            QStringLiteral(" -backupdir:/backups") },
        { OptionValueText(QStringLiteral("backupdir"), QStringLiteral("/my backups")),
            QStringLiteral(" \"-backupdir:/my backups\"") },
        { OptionValueText(QStringLiteral("title"), QStringLiteral("say \"hi\" now")),
            QStringLiteral(" \"-title:say \"\"hi\"\" now\"") },
        { OptionValueText(QStringLiteral("title"), QStringLiteral("a\"b")), QStringLiteral(" -title:a\"b") },
        { OptionValueText(QStringLiteral("ini"), QString()), QStringLiteral(" -ini:") },
        { OptionIntText(QStringLiteral("wait"), 30), QStringLiteral(" -wait:30") },
        { OptionIntText(QStringLiteral("wait"), -5), QStringLiteral(" -wait:-5") },
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.token, r.expected);

    // A line built from the tokens splits back into the same arguments.
    const QString line = QStringLiteral("LorvanSafe") + OptionText(QStringLiteral("force"))
        + OptionValueText(QStringLiteral("backupdir"), QStringLiteral("/my backups"))
        + OptionValueText(QStringLiteral("title"), QStringLiteral("say \"hi\" now"))
        + OptionIntText(QStringLiteral("wait"), 30);
    // This is a round trip: SplitCommandLine undoes the quoting, so each token comes back equal to
    // the unquoted argument form built by OptionArg and OptionValueArg.
    EXPECT_EQ(SplitCommandLine(line),
        (QStringList { QStringLiteral("LorvanSafe"), OptionArg(QStringLiteral("force")),
            OptionValueArg(QStringLiteral("backupdir"), QStringLiteral("/my backups")),
            OptionValueArg(QStringLiteral("title"), QStringLiteral("say \"hi\" now")),
            QStringLiteral("-wait:30") }));
}

TEST(LvUtils, ExitTexts)
{
    // Codes 1 to 6 have their own texts. Code 0, code 7 and negative codes fall back to the
    // unexpected-error text.
    const std::pair<int, const char*> rows[] = {
        { 0, "Unexpected error!" },
        { 1, "Task not found!" },
        { 2, "Destination path not found!" },
        { 3, "Source directory not found!" },
        { 4, "Errors during backup!" },
        { 5, "The backup was aborted by the user or due to an error!" },
        { 6, "Invalid task configuration!" },
        { 7, "Unexpected error!" },
        { -1, "Unexpected error!" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(TaskExitText(r.first), QString::fromUtf8(r.second)) << r.first;
    EXPECT_TRUE(
        BackupProgramMissingText().startsWith(QStringLiteral("\"LorvanSafe\" not found on this system!")));
}

TEST(LvUtils, TaskLogNames)
{
    TempHome home;
    FakeMounts mounts;
    Keep<QString> keepDir(SettingsDir);
    Keep<QString> keepLog(Settings.Directories.LogDir);
    // With LogDir empty, a log name without a folder lands in SettingsDir.
    SettingsDir = home.file(QStringLiteral("settings"));
    Settings.Directories.LogDir.clear();
    const QString tasks = home.file(QStringLiteral("tasks/"));
    QDir().mkpath(tasks);

    struct Row {
        QString logName, dest, expected;
    };
    // %taskname%, in either case, becomes the task file's base name, Daily. A name with no folder
    // goes to the log folder, %dest% takes the destination, and an absolute name is used as given.
    const Row rows[] = {
        { QStringLiteral("%taskname%.log"), QStringLiteral("/backup"),
            SettingsDir + QStringLiteral("/Daily.log") },
        { QStringLiteral("%TASKNAME%-%taskname%.txt"), QString(),
            SettingsDir + QStringLiteral("/Daily-Daily.txt") },
        { QStringLiteral("%dest%/run.log"), QStringLiteral("/backup"), QStringLiteral("/backup/run.log") },
        { QStringLiteral("/var/log/lv/%taskname%.log"), QString(), QStringLiteral("/var/log/lv/Daily.log") },
        // A volume-label destination is expanded while its volume is there...
        { QStringLiteral("%dest%/run.log"), QStringLiteral(":BACKUP 1:/Data/%volume%"),
            QStringLiteral("/media/usb/Data/SRC/run.log") },
        // ...and used as it is while it is not: the name then stays unresolved.
        { QStringLiteral("%dest%/run.log"), QStringLiteral(":GONE:/Data"),
            QStringLiteral(":GONE:/Data/run.log") },
    };
    // Each row rewrites the same Daily.buj, so the task name stays Daily.
    for (const Row& r : rows) {
        const QString task = tasks + QStringLiteral("Daily.buj");
        writeTask(task, r.logName, r.dest);
        EXPECT_EQ(GetTaskLogFileName(task), r.expected) << r.logName.toStdString();
    }

    // An empty log name, a missing task file and an empty task path all give an empty result.
    writeTask(tasks + QStringLiteral("None.buj"), QString(), QStringLiteral("/backup"));
    EXPECT_EQ(GetTaskLogFileName(tasks + QStringLiteral("None.buj")), QString());
    EXPECT_EQ(GetTaskLogFileName(tasks + QStringLiteral("Missing.buj")), QString());
    EXPECT_EQ(GetTaskLogFileName(QString()), QString());

    // The main program's log folder comes first.
    Settings.Directories.LogDir = QStringLiteral("/srv/logs");
    // GetLogDir looks first at the main settings' LogDir, then at SettingsDir, then at the
    // application data folder, and each result gets one trailing slash.
    EXPECT_EQ(GetLogDir(), QStringLiteral("/srv/logs/"));
    Settings.Directories.LogDir.clear();
    EXPECT_EQ(GetLogDir(), SettingsDir + u'/');
    SettingsDir.clear();
    EXPECT_EQ(GetLogDir(), GetAppDataFolder() + u'/');
}

TEST(LvUtils, StoredValuesAndTheBackupProgram)
{
    TempHome home;
    QTemporaryDir machine;
    // Points the machine-wide search at an empty temporary folder, so no system file takes part.
    ScopedEnv dirs("XDG_CONFIG_DIRS", machine.path());
    Keep<QString> keepPrg(PrgPath);
    QTemporaryDir prog;
    // PrgPath is the program folder; it starts empty in this test.
    PrgPath = prog.path() + u'/';

    // With no stored IniPath, GetIniPath returns its argument. A non-empty stored value replaces
    // the argument, and an empty stored value counts as none.
    EXPECT_EQ(GetIniPath(QStringLiteral("LorvanSafe6/")), QStringLiteral("LorvanSafe6/"));
    writeRegistry(
        home.file(QStringLiteral(".config")), QStringLiteral("IniPath"), QStringLiteral("/data/lv"));
    EXPECT_EQ(GetIniPath(QStringLiteral("LorvanSafe6/")), QStringLiteral("/data/lv"));
    writeRegistry(home.file(QStringLiteral(".config")), QStringLiteral("IniPath"), QString());
    EXPECT_EQ(GetIniPath(QStringLiteral("x")), QStringLiteral("x"));

    // Nothing installed; a file planted in the current folder is not taken.
    QTemporaryDir cwd;
    // A program file in the working folder is not found, so the search does not look there.
    WriteFileBytes(cwd.filePath(QStringLiteral("LorvanSafe")), "#!/bin/sh\n");
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    EXPECT_EQ(GetBackupProgramPath(), QString());

    // The stored machine value, only when it is absolute and names a file.
    const QString installed = machine.filePath(QStringLiteral("opt/LorvanSafe"));
    WriteFileBytes(installed, "#!/bin/sh\n");
    // Each writeRegistry call replaces the whole file, so only the latest key is present. A bare
    // name and a path to a missing file both give an empty result.
    writeRegistry(machine.path(), QStringLiteral("program"), installed);
    EXPECT_EQ(GetBackupProgramPath(), installed);
    writeRegistry(machine.path(), QStringLiteral("Program"), QStringLiteral("LorvanSafe"));
    EXPECT_EQ(GetBackupProgramPath(), QString());
    writeRegistry(machine.path(), QStringLiteral("Program"), machine.filePath(QStringLiteral("gone")));
    EXPECT_EQ(GetBackupProgramPath(), QString());

    // The program folder wins over the stored value.
    writeRegistry(machine.path(), QStringLiteral("Program"), installed);
    // Once a program file exists in PrgPath it wins, even when the stored value is valid.
    WriteFileBytes(PrgPath + QStringLiteral("LorvanSafe"), "#!/bin/sh\n");
    EXPECT_EQ(GetBackupProgramPath(), PrgPath + QStringLiteral("LorvanSafe"));
    QDir::setCurrent(oldCwd);
}

TEST(LvUtils, MachineValuesAreSearchedInEveryConfigFolder)
{
    // A desktop session's own folder first, the suite's file in the last
    // one: found there, and a folder before it that holds the file wins.
    TempHome home;
    QTemporaryDir machine;
    Keep<QString> keepPrg(PrgPath);
    PrgPath = machine.filePath(QStringLiteral("prog/"));
    const QString session = machine.filePath(QStringLiteral("xdg-session"));
    const QString vendor = machine.filePath(QStringLiteral("xdg-vendor"));
    const QString system = machine.filePath(QStringLiteral("xdg"));
    QDir().mkpath(session);
    // XDG_CONFIG_DIRS lists a nonexistent folder, then session, vendor and system, and the search
    // walks them in that order.
    ScopedEnv dirs("XDG_CONFIG_DIRS",
        machine.filePath(QStringLiteral("missing")) + u':' + session + u':' + vendor + u':' + system);

    const QString installed = machine.filePath(QStringLiteral("opt/LorvanSafe"));
    const QString other = machine.filePath(QStringLiteral("opt/other/LorvanSafe"));
    WriteFileBytes(installed, "#!/bin/sh\n");
    WriteFileBytes(other, "#!/bin/sh\n");
    EXPECT_EQ(GetBackupProgramPath(), QString());
    writeRegistry(system, QStringLiteral("Program"), installed);
    // RootFile for the machine key reports the file actually found, here the one in the last
    // folder.
    EXPECT_EQ(RegistryIni::RootFile(RegistryIni::rkLocalMachine),
        system + u'/' + QString::fromLatin1(RegistryIni::FileName));
    EXPECT_EQ(GetBackupProgramPath(), installed);
    // A file in an earlier folder takes precedence over the system one.
    writeRegistry(vendor, QStringLiteral("Program"), other);
    EXPECT_EQ(GetBackupProgramPath(), other);

    // A file that names a program that is gone (or none, or one it cannot
    // say where) hides no good one in a later folder; when none serves, the
    // message names each file and why.
    const QString sessionFile = session + QStringLiteral("/lorvansafe-registry.ini");
    const QString vendorFile = vendor + QStringLiteral("/lorvansafe-registry.ini");
    const QString gone = machine.filePath(QStringLiteral("opt/gone/LorvanSafe"));
    // The session file names a missing program, so the search moves on to the vendor file's
    // program.
    writeRegistry(session, QStringLiteral("Program"), gone);
    EXPECT_EQ(GetBackupProgramPath(), other);
    ASSERT_TRUE(QFile::remove(vendorFile));
    // Replacing the vendor file with a FIFO makes it unreadable, and the expected message reports
    // EINVAL for it. The search then passes on to the system file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(vendorFile).constData(), 0600), 0);
    EXPECT_EQ(GetBackupProgramPath(), installed);
    // A relative path in the last file fails as well, so nothing is found. The message lists each
    // file with its reason, joined by "; ".
    writeRegistry(system, QStringLiteral("Program"), QStringLiteral("opt/LorvanSafe"));
    EXPECT_EQ(GetBackupProgramPath(), QString());
    const QString text = BackupProgramMissingText();
    EXPECT_EQ(text,
        QStringLiteral(
            "\"LorvanSafe\" not found on this system!\r\n%1 names \"%2\", which is no file; %3 cannot be "
            "read: %4; %5 names \"opt/LorvanSafe\", which is no full path.")
            .arg(sessionFile, gone, vendorFile, SystemErrorMessage(EINVAL),
                system + QStringLiteral("/lorvansafe-registry.ini")));
    // No file at all: the folders searched are named.
    for (const QString& f : { sessionFile, vendorFile, system + QStringLiteral("/lorvansafe-registry.ini") })
        QFile::remove(f);
    // With no files at all, the message ends by naming every searched folder joined by ':',
    // including the missing one.
    EXPECT_TRUE(BackupProgramMissingText().endsWith(
        QStringLiteral("\r\nNo lorvansafe-registry.ini in %1:%2:%3:%4 names it.")
            .arg(machine.filePath(QStringLiteral("missing")), session, vendor, system)))
        << BackupProgramMissingText().toStdString();
}

TEST(LvUtils, SettingsFolderRule)
{
    TempHome home;
    Keep<QString> keepDir(SettingsDir);
    Keep<QString> keepFile(SettingsFile);
    Keep<QString> keepPrg(PrgPath);
    // The default settings folder inside the temporary home's .config.
    const QString appData = home.file(QStringLiteral(".config/LorvanSafe6/"));

    // A USB stick mounted inside the temporary folder, as the mount table and
    // /sys tell it.
    const QString t = home.path();
    // In this sysfs layout the device number 8:17 links to partition sdb1 below a usb2 device
    // path, and the disk's removable flag reads 0.
    const QString part = t + QStringLiteral("/sys/devices/pci0000:00/usb2/2-1/block/sdb/sdb1");
    QDir().mkpath(part);
    QDir().mkpath(t + QStringLiteral("/sys/dev/block"));
    QFile::link(part, t + QStringLiteral("/sys/dev/block/8:17"));
    WriteFileBytes(t + QStringLiteral("/sys/devices/pci0000:00/usb2/2-1/block/sdb/removable"), "0");
    // The mount table has the root on 8:1 and the vfat partition 8:17 mounted at <temp>/stick.
    WriteFileBytes(t + QStringLiteral("/mountinfo"),
        QStringLiteral("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                       "30 20 8:17 / %1/stick rw - vfat %1/dev/sdb1 rw\n")
            .arg(t)
            .toUtf8());
    MountTable::Roots roots;
    roots.MountInfo = t + QStringLiteral("/mountinfo");
    roots.ByLabel = t + QStringLiteral("/by-label");
    roots.Sys = t + QStringLiteral("/sys");
    // Points the mount table's reads of mountinfo, by-label and sys at these files.
    MountTable::ScopedRoots useRoots(roots);
    PrgPath = t + QStringLiteral("/prog/");
    QDir().mkpath(PrgPath);

    // With the program on the root disk and no stored IniPath, the default folder is created and
    // the settings file is placed inside it.
    InitSettingsDir(true);
    EXPECT_EQ(SettingsDir, appData);
    EXPECT_TRUE(QFileInfo(appData).isDir());
    EXPECT_EQ(SettingsFile, appData + QStringLiteral("LorvanSafe.ini"));

    // A stored folder wins; a relative one lies below the application data.
    writeRegistry(
        home.file(QStringLiteral(".config")), QStringLiteral("IniPath"), home.file(QStringLiteral("mine")));
    // InitSettingsDir(false) takes the stored IniPath; an absolute path is used as given, with a
    // trailing slash added.
    InitSettingsDir(false);
    EXPECT_EQ(SettingsDir, home.file(QStringLiteral("mine/")));
    // Made for files with passwords: the owner's alone.
    EXPECT_EQ(QFileInfo(SettingsDir).permissions() & 0x0077, 0) << SettingsDir.toStdString();
    // "Other/" resolves to .config/Other/, beside the default folder rather than inside it.
    writeRegistry(home.file(QStringLiteral(".config")), QStringLiteral("IniPath"), QStringLiteral("Other/"));
    InitSettingsDir(false);
    EXPECT_EQ(SettingsDir, home.file(QStringLiteral(".config/Other/")));

    // A program on the USB stick keeps its settings beside itself.
    PrgPath = t + QStringLiteral("/stick/Suite/");
    QDir().mkpath(PrgPath);
    // In the same state, true keeps the settings in PrgPath on the stick and false applies the
    // stored IniPath again, so the flag decides whether the program-beside rule is tried.
    InitSettingsDir(true);
    EXPECT_EQ(SettingsDir, PrgPath);
    EXPECT_EQ(SettingsFile, PrgPath + QStringLiteral("LorvanSafe.ini"));
    InitSettingsDir(false);
    EXPECT_EQ(SettingsDir, home.file(QStringLiteral(".config/Other/")));

    // A folder that cannot be made falls back to the default one.
    WriteFileBytes(home.file(QStringLiteral("blocker")), "file, not a folder");
    // "blocker" is a file, so "blocker/sub" cannot be created and the default folder is taken
    // instead.
    writeRegistry(home.file(QStringLiteral(".config")), QStringLiteral("IniPath"),
        home.file(QStringLiteral("blocker/sub")));
    InitSettingsDir(false);
    EXPECT_EQ(SettingsDir, appData);
}

TEST(LvUtils, SettingsFilesAreTakenOver)
{
    TempHome home;
    const QString appData = home.file(QStringLiteral(".config/LorvanSafe6/"));
    QDir().mkpath(appData);
    WriteFileBytes(appData + QStringLiteral("LvRestore.ini"), "current");
    const QString other = home.file(QStringLiteral("elsewhere/"));
    QDir().mkpath(other);

    QString a, p, f;
    // The first output of GetDefaultFolders is the application data folder.
    GetDefaultFolders(a, p, f);
    EXPECT_EQ(a, appData);

    // The default folder itself: nothing to take over.
    EXPECT_TRUE(ImportAppDataFile(appData + QStringLiteral("LvRestore.ini")));
    // A missing file elsewhere gets a copy.
    EXPECT_TRUE(ImportAppDataFile(other + QStringLiteral("LvRestore.ini")));
    EXPECT_EQ(ReadFileBytes(other + QStringLiteral("LvRestore.ini")), QByteArray("current"));
    // An existing one is left alone.
    WriteFileBytes(other + QStringLiteral("LvRestore.ini"), "mine");
    EXPECT_FALSE(ImportAppDataFile(other + QStringLiteral("LvRestore.ini")));
    EXPECT_EQ(ReadFileBytes(other + QStringLiteral("LvRestore.ini")), QByteArray("mine"));
    // A dangling link at the name is not written through.
    const QString planted = home.file(QStringLiteral("planted.ini"));
    // The link points to a path that does not exist. The import's result is not checked here; the
    // test checks only that the link's target is never created and the link stays in place.
    ASSERT_TRUE(QFile::link(planted, other + QStringLiteral("LvStarter.ini")));
    WriteFileBytes(appData + QStringLiteral("LvStarter.ini"), "secrets");
    ImportAppDataFile(other + QStringLiteral("LvStarter.ini"));
    EXPECT_FALSE(QFileInfo::exists(planted));
    EXPECT_TRUE(QFileInfo(other + QStringLiteral("LvStarter.ini")).isSymLink());
    // Nothing to copy from.
    EXPECT_FALSE(ImportAppDataFile(other + QStringLiteral("LvDevices.ini")));
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("LvDevices.ini")));

    // From the previous version's folder.
    const QString base = home.file(QStringLiteral(".config"));
    // The file from the previous version's folder under .config is copied once. A later change
    // there does not overwrite a file that was already imported.
    WriteFileBytes(base + QStringLiteral("/LorvanSafe5/LvPlaner.ini"), "old");
    ImportOldVersionFile(base, other + QStringLiteral("LvPlaner.ini"));
    EXPECT_EQ(ReadFileBytes(other + QStringLiteral("LvPlaner.ini")), QByteArray("old"));
    WriteFileBytes(base + QStringLiteral("/LorvanSafe5/LvPlaner.ini"), "older");
    ImportOldVersionFile(base, other + QStringLiteral("LvPlaner.ini"));
    EXPECT_EQ(ReadFileBytes(other + QStringLiteral("LvPlaner.ini")), QByteArray("old"));
    // A folder that cannot be written leaves no file and raises nothing.
    ImportOldVersionFile(base, home.file(QStringLiteral("no/such/dir/LvPlaner.ini")));
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("no/such/dir/LvPlaner.ini"))));
}

TEST(LvUtils, DriveIdsAndSubFolders)
{
    FakeMounts mounts;
    Keep<QString> keepLang(LangCode);
    // The default drive id depends on LangCode: "DE" gives "Lw?" and "en" gives "Drv?".
    LangCode = QStringLiteral("DE");
    EXPECT_EQ(DefaultDriveId(), QStringLiteral("Lw?"));
    LangCode = QStringLiteral("en");
    EXPECT_EQ(DefaultDriveId(), QStringLiteral("Drv?"));

    struct Row {
        const char* pattern;
        QString path, expected;
    };
    // A trailing '?' in the pattern is replaced by the mount point with its slashes turned into
    // underscores, so /media/usb gives "Drvmedia_usb/". A path on the root mount gives "root". A
    // pattern without '?' is kept whole and the name is appended. A relative path only gains a
    // slash, and an empty path stays empty.
    const Row rows[] = {
        { "Drv?", QStringLiteral("/media/usb/photos"), QStringLiteral("Drvmedia_usb/") },
        { "Lw?", QStringLiteral("/home/alice"), QStringLiteral("Lwroot/") },
        { "Drive", QStringLiteral("/run/media/alice/CARD/x"), QStringLiteral("Driverun_media_alice_CARD/") },
        { "Drv?", QStringLiteral("/net/share/docs"), QStringLiteral("Drvnet_share/") },
        { "Drv?", QStringLiteral("relative/dir"), QStringLiteral("relative/dir/") },
        { "Drv?", QString(), QString() },
    };
    for (const Row& r : rows)
        EXPECT_EQ(DriveSubDirName(QString::fromLatin1(r.pattern), r.path), r.expected)
            << r.path.toStdString();
}

TEST(LvUtils, VolumeLabelPaths)
{
    FakeMounts mounts;
    // A leading :label: is replaced by that volume's mount point, and the label match ignores
    // case, so ":card:" finds CARD. An unknown label or a plain path comes back unchanged.
    EXPECT_EQ(ExpandVolumePath(QStringLiteral(":BACKUP 1:/Data"), false), QStringLiteral("/media/usb/Data"));
    EXPECT_EQ(ExpandVolumePath(QStringLiteral(":card:"), false), QStringLiteral("/run/media/alice/CARD/"));
    EXPECT_EQ(ExpandVolumePath(QStringLiteral(":GONE:/Data"), false), QStringLiteral(":GONE:/Data"));
    EXPECT_EQ(ExpandVolumePath(QStringLiteral("/media/usb/Data"), false), QStringLiteral("/media/usb/Data"));

    QString path = QStringLiteral(":CARD:/a/b"), label;
    // ResolveVolumePath returns 1 after replacing a label and hands back the label. It returns 0
    // for a plain path with the label cleared, and 2 for an empty path.
    EXPECT_EQ(ResolveVolumePath(path, label, false), 1);
    EXPECT_EQ(path, QStringLiteral("/run/media/alice/CARD/a/b"));
    EXPECT_EQ(label, QStringLiteral("CARD"));
    path = QStringLiteral("/plain");
    EXPECT_EQ(ResolveVolumePath(path, label, false), 0);
    EXPECT_EQ(label, QString());
    path.clear();
    EXPECT_EQ(ResolveVolumePath(path, label, false), 2);

    // An empty path is unavailable and a relative one is available. A label that is mounted is
    // available, and an unknown label is not.
    EXPECT_FALSE(VolumePathAvailable(QString()));
    EXPECT_TRUE(VolumePathAvailable(QStringLiteral("relative")));
    EXPECT_TRUE(VolumePathAvailable(QStringLiteral(":DVD_2024:/x")));
    EXPECT_FALSE(VolumePathAvailable(QStringLiteral(":GONE:/x")));
}

TEST(LvUtils, VolumePromptRetriesUntilCancelled)
{
    FakeMounts mounts;
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // With prompting on, a missing volume is asked for again after each Retry. The third answer,
    // Cancel, ends the loop with code 2 and the path unchanged, after three messages.
    svc.MessageAnswers = { mrRetry, mrRetry, mrCancel };
    QString path = QStringLiteral(":GONE:/x"), label;
    EXPECT_EQ(ResolveVolumePath(path, label, true), 2);
    EXPECT_EQ(path, QStringLiteral(":GONE:/x"));
    ASSERT_EQ(svc.Messages.size(), 3u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtConfirmRetry);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Volume \"GONE\" not found!\nPlease insert medium!"));
}

TEST(LvUtils, ToggleVolumePath)
{
    FakeMounts mounts;
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // ToggleVolumePath converts a mount path to its :label: form and back. A path on the root
    // mount gets the :system: label.
    EXPECT_EQ(ToggleVolumePath(QStringLiteral("/media/usb/Data")), QStringLiteral(":BACKUP 1:/Data"));
    EXPECT_EQ(ToggleVolumePath(QStringLiteral(":BACKUP 1:/Data")), QStringLiteral("/media/usb/Data"));
    EXPECT_EQ(ToggleVolumePath(QStringLiteral("/home/alice")), QStringLiteral(":system:/home/alice"));
    EXPECT_TRUE(svc.Messages.empty());

    // A network share has no volume name: a message and no result.
    EXPECT_EQ(ToggleVolumePath(QStringLiteral("/net/share/docs")), QString());
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("No volume name available for /net/share"));
    // An empty path or a missing volume the user gave up on: no further message.
    svc.MessageAnswers = { mrCancel };
    // The Cancel answer ends the missing-volume prompt after one retry message, and the empty path
    // adds no message, leaving two in total.
    EXPECT_EQ(ToggleVolumePath(QStringLiteral(":GONE:/x")), QString());
    EXPECT_EQ(svc.Messages.back().DlgType, mdtConfirmRetry);
    EXPECT_EQ(ToggleVolumePath(QString()), QString());
    EXPECT_EQ(svc.Messages.size(), 2u);
}

TEST(LvUtils, HelpOpensThePageInTheBrowser)
{
    Keep<QString> keepPrg(PrgPath);
    QTemporaryDir prog;
    PrgPath = prog.path() + u'/';
    WriteFileBytes(PrgPath + QStringLiteral("help/lv-restore.html"), "<html></html>");
    WriteFileBytes(PrgPath + QStringLiteral("help/index.html"), "<html></html>");
    RecordingLauncher launcher;
    // The recorder replaces the desktop opener, so opened targets can be checked.
    DesktopLauncher::SetCurrent(&launcher);
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);

    // The help folder is PrgPath plus "help", without a trailing slash.
    EXPECT_EQ(GetHelpFileName(), PrgPath + QStringLiteral("help"));
    ShowHelp(QStringLiteral("lv-restore.html#zip"));
    ShowHelp(QString());
    ASSERT_EQ(launcher.Opened.size(), 2);
    EXPECT_EQ(
        launcher.Opened[0], QStringLiteral("file://") + PrgPath + QStringLiteral("help/lv-restore.html#zip"));
    EXPECT_EQ(launcher.Opened[1], QStringLiteral("file://") + PrgPath + QStringLiteral("help/index.html"));
    EXPECT_TRUE(svc.Messages.empty());

    // A page missing from the help folder is not opened; an error message says help is unavailable
    // instead.
    ShowHelp(QStringLiteral("lv-planer.html"));
    EXPECT_EQ(launcher.Opened.size(), 2);
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Help is not available on this system!"));
    DesktopLauncher::SetCurrent(nullptr);
}

TEST(LvUtils, HelpSaysSoWhenThePageCannotBeOpened)
{
    // The real opener, found in PATH: one that opens, one that finds no
    // program for the page (as xdg-open without a browser), none at all.
    Keep<QString> keepPrg(PrgPath);
    QTemporaryDir prog;
    PrgPath = prog.path() + u'/';
    WriteFileBytes(PrgPath + QStringLiteral("help/lv-device.html"), "<html></html>");
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened"));
    // Writes a script named xdg-open that appends its argument to the record file, prints an error
    // line and exits with the given code. It is then made executable by its owner.
    const auto writeOpener = [&](const QByteArray& Exit) {
        const QString opener = bin.filePath(QStringLiteral("xdg-open"));
        WriteFileBytes(opener,
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.toUtf8() + "'\n"
                + "echo 'xdg-open: no method available' >&2\nexit " + Exit + "\n");
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // PATH holds only the script's folder.
    ScopedEnv path("PATH", bin.path());
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // Flushes posted deletions, then reports whether no socket notifiers remain as direct children
    // of the application. The test uses this as its sign that the started opener has finished.
    const auto openersDone = []() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return qApp->findChildren<QSocketNotifier*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
    };
    const QByteArray page = "file://" + QFile::encodeName(PrgPath) + "help/lv-device.html#tasks\n";

    // On exit 0 the page URL reaches the script, and no message is shown even though the script
    // writes to stderr.
    writeOpener("0");
    ShowHelp(QStringLiteral("lv-device.html#tasks"));
    ASSERT_TRUE(WaitUntil(openersDone));
    EXPECT_EQ(ReadFileBytes(record), page);
    EXPECT_TRUE(svc.Messages.empty());

    // On exit 3 the message arrives only after the process ends, so the test waits for it; the
    // record now holds the URL twice.
    writeOpener("3");
    ShowHelp(QStringLiteral("lv-device.html#tasks"));
    ASSERT_TRUE(WaitUntil([&]() { return !svc.Messages.empty(); }));
    EXPECT_EQ(ReadFileBytes(record), page + page);
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Help is not available on this system!"));
    ASSERT_TRUE(WaitUntil(openersDone));

    // With no opener in PATH the message is already there right after the call, without waiting.
    QFile::remove(bin.filePath(QStringLiteral("xdg-open")));
    ShowHelp(QStringLiteral("lv-device.html"));
    ASSERT_EQ(svc.Messages.size(), 2u);
    EXPECT_EQ(svc.Messages[1].Hint, QStringLiteral("Help is not available on this system!"));
}

TEST(LvUtils, HelpPagesLieBesideThePrograms)
{
    // The build copies one page per topic the programs open.
    for (const char* page : { "index.html", "lv-mlsf.html", "lv-options.html", "lv-sched.html",
             "lv-dlink.html", "lv-starter.html", "lv-restore.html", "lv-planer.html", "lv-device.html" })
        EXPECT_TRUE(QFile::exists(GetHelpFileName() + u'/' + QLatin1String(page))) << page;
    // The fragments used by the help links must exist as ids in the pages.
    const QByteArray restore = ReadFileBytes(GetHelpFileName() + QStringLiteral("/lv-restore.html"));
    EXPECT_TRUE(restore.contains("id=\"zip\"") && restore.contains("id=\"lvrest\""));
    EXPECT_TRUE(
        ReadFileBytes(GetHelpFileName() + QStringLiteral("/lv-options.html")).contains("id=\"mail\""));
    EXPECT_TRUE(ReadFileBytes(GetHelpFileName() + QStringLiteral("/lv-sched.html")).contains("id=\"tasks\""));
}

TEST(LvUtils, Texts)
{
    // Suffixes follow the last two digits: 11 to 13 take "th", and other numbers ending in 1, 2 or
    // 3 take "st", "nd" or "rd". Zero gives "no ".
    const std::pair<int, const char*> ordinals[] = { { 0, "no " }, { 1, "1st " }, { 2, "2nd " },
        { 3, "3rd " }, { 4, "4th " }, { 11, "11th " }, { 12, "12th " }, { 13, "13th " }, { 21, "21st " },
        { 22, "22nd " }, { 23, "23rd " }, { 24, "24th " }, { 101, "101st " }, { 102, "102nd " },
        { 111, "111th " }, { 112, "112th " }, { 113, "113th " }, { 121, "121st " } };
    for (const auto& o : ordinals)
        EXPECT_EQ(OrdinalText(o.first), QString::fromLatin1(o.second));

    Keep<QString> keepDate(DateFormat);
    Keep<QString> keepTime(LongTimeFormat);
    // CompareDateStrings parses with DateFormat and LongTimeFormat. Two unparseable strings
    // compare equal, an unparseable one sorts before a valid date, and a date alone equals that
    // day at midnight.
    DateFormat = QStringLiteral("yyyy-mm-dd");
    LongTimeFormat = QStringLiteral("hh:nn:ss");
    EXPECT_EQ(CompareDateStrings(QStringLiteral("no date"), QStringLiteral("nor this")), 0);
    EXPECT_EQ(CompareDateStrings(QStringLiteral("2024-03-01"), QStringLiteral("2024-03-02")), -1);
    EXPECT_EQ(
        CompareDateStrings(QStringLiteral("2024-03-02 10:00:01"), QStringLiteral("2024-03-02 10:00:00")), 1);
    EXPECT_EQ(CompareDateStrings(QStringLiteral("2024-03-02 00:00:00"), QStringLiteral("2024-03-02")), 0);
    EXPECT_EQ(CompareDateStrings(QStringLiteral("junk"), QStringLiteral("1900-01-01")), -1);

    Keep<TFileVersionInfo> keepInfo(ProgVersInfo);
    ProgVersInfo.InternalName = QStringLiteral("LvRestore");
    ProgVersInfo.Version = QStringLiteral("6.1.2.40");
    // The caption is the internal name and the title, followed by the task file name in brackets;
    // with neither, only the name remains.
    EXPECT_EQ(MakeCaption(QStringLiteral("Restore"), QStringLiteral("/tasks/Daily.buj")),
        QStringLiteral("LvRestore - Restore [Daily.buj]"));
    EXPECT_EQ(MakeCaption(QString(), QString()), QStringLiteral("LvRestore"));
    EXPECT_EQ(BitnessText(), QStringLiteral(" - 64-bit"));
    EXPECT_EQ(ProgramVersionLine(0), QStringLiteral("LvRestore - 64-bit"));
    EXPECT_EQ(ProgramVersionLine(3), QStringLiteral("LvRestore - 64-bit (Version 6.1.2)"));

    Keep<QString> keepUser(CurrentUser);
    CurrentUser = QStringLiteral("alice");
    EXPECT_EQ(UserNameText(), QStringLiteral("User name: alice"));

    const QStringList about
        = AboutText(QStringLiteral("/opt/LorvanSafe"), QStringLiteral("2024-05-01"), 3).split(u'\n');
    ASSERT_EQ(about.size(), 3);
    EXPECT_EQ(about[0], QStringLiteral("LvRestore - 64-bit (Version 6.1.2.40) - 2024-05-01"));
    EXPECT_TRUE(about[1].startsWith(QStringLiteral("\u00A9 2008-")));
    EXPECT_EQ(about[1], CopyrightText());
}

TEST(LvUtils, ShowHintsSwitchesToolTips)
{
    // Counts the tool-tip requests that reach the control.
    class ProbeLabel : public QLabel {
    public:
        using QLabel::QLabel;
        int Tips = 0;
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::ToolTip)
                ++Tips;
            return QLabel::event(e);
        }
    };
    QWidget form;
    auto* panel = new QWidget(&form);
    auto* label = new ProbeLabel(QStringLiteral("text"), panel);
    label->setToolTip(QStringLiteral("tip"));
    // Sends a tool-tip help event straight to the label, as hovering would.
    const auto hover = [&] {
        QHelpEvent ev(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QApplication::sendEvent(label, &ev);
    };
    hover();
    EXPECT_EQ(label->Tips, 1);
    // SetShowHints on the form reaches a label two levels down. With false the request no longer
    // gets through, and with true it gets through again.
    SetShowHints(&form, false);
    hover();
    EXPECT_EQ(label->Tips, 1);
    EXPECT_FALSE(form.property("ShowHint").isValid()); // the control itself is not changed
    SetShowHints(&form, true);
    hover();
    EXPECT_EQ(label->Tips, 2);
    // Hides any tip the last request showed, so it does not outlive the test.
    QToolTip::hideText();
}
