/*
 * Checks the shell helpers against folders the test makes itself. It covers special-folder lookup
 * from the user-dirs file and the program's install prefix, and desktop-entry shortcuts written
 * and read back. It also covers item and classic file moves, copies, renames and deletes with
 * their error results, and opening a file through a launcher that the test swaps for a recording
 * one. The item operations report failures as HResultFromErrno values, while the classic delete
 * and operation calls return plain errno values, so the expectations differ between the two
 * groups.
 */
#include "WinShell.h"

#include "DesktopLauncher.h"
#include "InitProg.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop launcher: it keeps each target in call order and always reports
// success, so the test can see what ShellOpenFile handed on without starting any program.
class RecordingLauncher : public IDesktopLauncher {
public:
    bool Open(const QString& Target) override
    {
        Opened << Target;
        return true;
    }
    QStringList Opened;
};

} // namespace

TEST(WinShell, SpecialFolders)
{
    TempHome home;
    const QString h = home.path();
    // The desktop entry keeps a trailing slash and a non-ASCII name; the expectations show $HOME
    // replaced by the temporary home and that slash dropped.
    WriteFileBytes(home.file(QStringLiteral(".config/user-dirs.dirs")),
        "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The prefix is the folder above PrgPath once its last character is chopped; for example
    // "/opt/lv/bin/" gives "/opt/lv/bin", whose path() is "/opt/lv".
    const QString prefix = QFileInfo(PrgPath.chopped(1)).path();
    struct Case {
        int csidl;
        QString expected;
    } cases[] = {
        { CSIDL_DESKTOP, h + QString::fromUtf8("/Arbeitsfläche") },
        { CSIDL_DESKTOPDIRECTORY, h + QString::fromUtf8("/Arbeitsfläche") },
        { CSIDL_PERSONAL, h + QStringLiteral("/Dokumente") },
        { CSIDL_APPDATA, h + QStringLiteral("/.config") },
        { CSIDL_LOCAL_APPDATA, h + QStringLiteral("/.local/share") },
        { CSIDL_PROFILE, h },
        { CSIDL_PROGRAM_FILES, prefix },
        { CSIDL_PROGRAM_FILES_COMMON, prefix + QStringLiteral("/share") },
        { CSIDL_FAVORITES, QString() },
        { 9999, QString() },
    };
    // CSIDL_FAVORITES and an unknown number such as 9999 both give an empty path rather than a
    // guess.
    for (const auto& c : cases)
        EXPECT_EQ(GetShellFolder(c.csidl), c.expected) << c.csidl;

    EXPECT_EQ(GetProgramFilesPath(0), prefix);
    EXPECT_EQ(GetProgramFilesPath(1), prefix + QStringLiteral("/share"));
    // An unknown selector such as 77 falls back to the prefix, like 0.
    EXPECT_EQ(GetProgramFilesPath(77), prefix);
    ScopedEnv x86("ProgramFiles(x86)", QStringLiteral("/opt/x86"));
    // Selector 2 is taken from the ProgramFiles(x86) variable, so it is checked only while that
    // variable is set.
    EXPECT_EQ(GetProgramFilesPath(2), QStringLiteral("/opt/x86"));
    EXPECT_EQ(GetProgramFilesPath(3), prefix + QStringLiteral("/share"));
}

TEST(WinShell, ShortcutsRoundTrip)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("Daily backup.desktop"));
    // The arguments hold a quoted path with a space, doubled quotes inside a quoted argument and a
    // percent sign, and all of these must come back unchanged.
    const QString args
        = QStringLiteral("\"/home/a/My Tasks/daily.buj\" -f \"-ini:/x/say \"\"hi\"\".ini\" 50%");
    ASSERT_EQ(CreateShortcut(link, QStringLiteral("/opt/lv/bin/LvStarter"), args,
                  QStringLiteral("/home/a/My Tasks"), QStringLiteral("Device backup: Daily"), true),
        0);
    // The written entry is made executable.
    EXPECT_TRUE(QFileInfo(link).isExecutable());
    QString target, arguments, workDir, description;
    bool admin = false;
    // The true passed at creation comes back here as admin.
    ASSERT_EQ(ReadShortcutEx(link, target, arguments, workDir, description, admin), 0);
    EXPECT_EQ(target, QStringLiteral("/opt/lv/bin/LvStarter"));
    EXPECT_EQ(arguments, args);
    EXPECT_EQ(workDir, QStringLiteral("/home/a/My Tasks"));
    EXPECT_EQ(description, QStringLiteral("Device backup: Daily"));
    EXPECT_TRUE(admin);
    // The Name key is the file name without its .desktop suffix.
    EXPECT_TRUE(ReadFileBytes(link).contains("\nName=Daily backup\n"));
    // The icon the suite installs for the program, by its name.
    EXPECT_TRUE(ReadFileBytes(link).contains("\nIcon=lorvansafe-lvstarter\n"));
    EXPECT_EQ(DesktopFileComplaints(link), QString());

    // Written again: replaced whole.
    ASSERT_EQ(CreateShortcutEx(link, QStringLiteral("/bin/true"), QStringLiteral("/usr/share/icons/x.png"),
                  QString(), QString(), QString(), 4, false),
        0);
    // ReadShortcut reports success as a bool, where ReadShortcutEx returns 0.
    ASSERT_TRUE(ReadShortcut(link, target, arguments, workDir, description));
    EXPECT_EQ(target, QStringLiteral("/bin/true"));
    EXPECT_EQ(arguments, QString());
    EXPECT_EQ(workDir, QString());
    EXPECT_EQ(DesktopFileComplaints(link), QString());
    // Any other program is its own icon.
    ASSERT_EQ(
        CreateShortcut(link, QStringLiteral("/usr/bin/gzip"), QString(), QString(), QString(), false), 0);
    EXPECT_TRUE(ReadFileBytes(link).contains("\nIcon=/usr/bin/gzip\n"));

    // The outputs are filled first so the test can see that a failed read clears every one of
    // them.
    target = arguments = workDir = description = QStringLiteral("stale");
    EXPECT_FALSE(ReadShortcut(
        dir.filePath(QStringLiteral("missing.desktop")), target, arguments, workDir, description));
    EXPECT_EQ(target + arguments + workDir + description, QString());
    // The same missing file gives 2 from ReadShortcutEx where ReadShortcut gives false.
    EXPECT_EQ(ReadShortcutEx(dir.filePath(QStringLiteral("missing.desktop")), target, arguments, workDir,
                  description, admin),
        2);
    // A folder that does not exist: a negative result for the caller's message.
    EXPECT_LT(CreateShortcut(dir.filePath(QStringLiteral("no/such/x.desktop")), QStringLiteral("/bin/true"),
                  QString(), QString(), QString(), false),
        0);
}

TEST(WinShell, ItemOperations)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("work/a.txt"));
    WriteFileBytes(src, "a");
    QDir().mkpath(home.file(QStringLiteral("other")));
    // Another folder and another name in one step.
    ASSERT_EQ(ShellItemMove(nullptr, src, home.file(QStringLiteral("other/b.txt")), true), 0);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("other/b.txt"))), QByteArray("a"));

    // Silent operations replace; the others never do.
    WriteFileBytes(src, "new");
    // Without the silent flag an existing target is kept, and the result is the negative
    // HResultFromErrno(EEXIST).
    const int exists = ShellItemMove(nullptr, src, home.file(QStringLiteral("other/b.txt")), false);
    EXPECT_EQ(exists, HResultFromErrno(EEXIST));
    EXPECT_LT(exists, 0);
    EXPECT_EQ(ShellItemMove(nullptr, src, home.file(QStringLiteral("other/b.txt")), true), 0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("other/b.txt"))), QByteArray("new"));
    // A missing target folder is not made here, unlike ShellFileMove below, so the result is
    // HResultFromErrno(ENOENT).
    EXPECT_EQ(ShellItemMove(nullptr, home.file(QStringLiteral("other/b.txt")),
                  home.file(QStringLiteral("nodir/c")), true),
        HResultFromErrno(ENOENT));
    EXPECT_EQ(ShellItemOperation(nullptr, home.file(QStringLiteral("other/b.txt")),
                  home.file(QStringLiteral("work/c.txt")), 2, FOF_NOCONFIRMATION),
        0);
    // The source is still in place after this operation.
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("other/b.txt"))));

    // Deleting with undo puts the folder into the trash.
    const QString folder = home.file(QStringLiteral("old"));
    WriteFileBytes(folder + QStringLiteral("/f"), "f");
    // With undo set, the folder goes to the trash under the temporary home, keeping its contents.
    ASSERT_EQ(ShellItemDeleteDir(nullptr, folder, true, false), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(
        ReadFileBytes(home.path() + QStringLiteral("/.local/share/Trash/files/old/f")), QByteArray("f"));
    WriteFileBytes(folder + QStringLiteral("/f"), "f");
    // With the other flag set, the folder is removed without going to the trash.
    ASSERT_EQ(ShellItemDeleteDir(nullptr, folder, false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Deleting a folder that is already gone reports ENOENT in HResult form.
    EXPECT_EQ(ShellItemDeleteDir(nullptr, folder, false, true), HResultFromErrno(ENOENT));
}

TEST(WinShell, ClassicFileOperations)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("profile"));
    WriteFileBytes(src + QStringLiteral("/prefs.js"), "p");
    // The suite's moves name the full target; missing folders are made.
    ASSERT_EQ(ShellFileMove(nullptr, src, home.file(QStringLiteral("new place/profile2")),
                  QStringLiteral("Moving"), true),
        0);
    // The folder is moved with its contents, and the missing "new place" parent is made first.
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("new place/profile2/prefs.js"))), QByteArray("p"));
    EXPECT_FALSE(QFileInfo::exists(src));

    // Without the multiple-destinations flag an existing folder receives it.
    WriteFileBytes(home.file(QStringLiteral("f.txt")), "f");
    ASSERT_EQ(ShellFileOperation(nullptr, home.file(QStringLiteral("f.txt")),
                  home.file(QStringLiteral("new place")), QString(), FO_COPY, FOF_SILENT),
        0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("new place/f.txt"))), QByteArray("f"));
    // A bare new name for FO_RENAME keeps the item in its own folder, so g.txt appears next to
    // f.txt's old place.
    ASSERT_EQ(ShellFileOperation(nullptr, home.file(QStringLiteral("f.txt")), QStringLiteral("g.txt"),
                  QString(), FO_RENAME, 0),
        0);
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("g.txt"))));

    // A trailing slash on the folder is accepted.
    ASSERT_EQ(
        ShellFileDeleteDir(nullptr, home.file(QStringLiteral("new place/")), QString(), false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("new place"))));
    // This delete reports a plain ENOENT, not an HResult.
    EXPECT_EQ(
        ShellFileDeleteDir(nullptr, home.file(QStringLiteral("new place")), QString(), false, true), ENOENT);
    // An operation code outside the known FO_ values gives EINVAL.
    EXPECT_EQ(
        ShellFileOperation(nullptr, home.file(QStringLiteral("g.txt")), QString(), QString(), 99, 0), EINVAL);
}

TEST(WinShell, OpenThroughTheDesktopLauncher)
{
    RecordingLauncher fake;
    // The launcher is reset to nullptr before the checks, so none of the later code can reach the
    // local fake after it goes away.
    DesktopLauncher::SetCurrent(&fake);
    EXPECT_TRUE(ShellOpenFile(QStringLiteral("/data/restored.pdf")));
    // An empty path returns false and, as Opened shows, never reaches the launcher.
    EXPECT_FALSE(ShellOpenFile(QString()));
    DesktopLauncher::SetCurrent(nullptr);
    EXPECT_EQ(fake.Opened, QStringList { QStringLiteral("/data/restored.pdf") });
    EXPECT_EQ(HResultFromErrno(0), 0);
    // The errno goes into the low word under 0x8007, so 2 becomes 0x80070002, while 0 stays 0.
    EXPECT_EQ(static_cast<unsigned>(HResultFromErrno(2)), 0x80070002u);
}
