/*
 * Maps the special-folder numbers onto XDG user folders and the folder above PrgPath, writes and
 * reads launchers as desktop entry files, and carries out single-item move, copy, rename and
 * delete through FileTransfer and Trash. Paths lose their trailing slashes before any existence
 * check. The item and shortcut functions wrap their errno through HResultFromErrno, while
 * ShellFileOperation and its wrappers return the plain errno.
 */
#include "WinShell.h"

#include "DesktopEntry.h"
#include "DesktopLauncher.h"
#include "FileNames.h"
#include "FileTransfer.h"
#include "InitProg.h"
#include "PathUtils.h"
#include "Trash.h"
#include "WinExecute.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFileInfo>

#include <errno.h>

namespace {

// Strips every trailing '/' but keeps a lone root: "/opt/x//" becomes "/opt/x", and "/" and "//"
// become "/".
QString withoutTrailingSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// The parent of the folder named by PrgPath: "/usr/bin/" gives "/usr" and "/bin" gives "/"; a
// root, or a name with no '/', gives an empty string, which GetShellFolder passes on as no folder.
QString programFilesFolder()
{
    const QString program = withoutTrailingSlash(PrgPath);
    const int slash = program.lastIndexOf(u'/');
    if (slash < 0 || program == QStringLiteral("/"))
        return QString();
    return slash == 0 ? QStringLiteral("/") : program.left(slash);
}

QString envOr(const char* name, int csidl)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? GetShellFolder(csidl) : v;
}

QString pathNoSlash(const QString& p)
{
    return p.size() > 1 && p.endsWith(u'/') ? withoutTrailingSlash(p) : p;
}

// Returns a plain errno: ENOENT when no entry exists at the path without its trailing slash, else
// the result of moving that entry to the trash or removing it.
int deleteItem(const QString& path, bool toTrash)
{
    const QString p = pathNoSlash(path);
    if (!EntryExists(p))
        return ENOENT;
    return toTrash ? Trash::MoveToTrash(p) : FileTransfer::Remove(p);
}

} // namespace

QString GetShellFolder(int Csidl)
{
    QString folder;
    switch (Csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        folder = XdgDirs::UserDir(QStringLiteral("DESKTOP"));
        break;
    case CSIDL_PERSONAL:
        folder = XdgDirs::UserDir(QStringLiteral("DOCUMENTS"));
        break;
    case CSIDL_APPDATA:
        folder = XdgDirs::ConfigHome();
        break;
    case CSIDL_LOCAL_APPDATA:
        folder = XdgDirs::DataHome();
        break;
    case CSIDL_PROFILE:
        folder = XdgDirs::Home();
        break;
    case CSIDL_PROGRAM_FILES:
        folder = programFilesFolder();
        break;
    // "/usr" gives "/usr/share"; a prefix of "/" gives "/share" rather than "//share", and no
    // prefix leaves the folder empty.
    case CSIDL_PROGRAM_FILES_COMMON: {
        const QString p = programFilesFolder();
        if (!p.isEmpty())
            folder = p == QStringLiteral("/") ? QStringLiteral("/share") : p + QStringLiteral("/share");
        break;
    }
    default:
        break;
    }
    return withoutTrailingSlash(folder);
}

QString GetProgramFilesPath(int Kind)
{
    // Kind 0 and any value outside 1 to 5 fall to the default, the program files folder; only
    // kinds 2 to 5 look at the environment.
    switch (Kind) {
    case 1:
        return GetShellFolder(CSIDL_PROGRAM_FILES_COMMON);
    case 2:
        return envOr("ProgramFiles(x86)", CSIDL_PROGRAM_FILES);
    case 3:
        return envOr("CommonProgramFiles(x86)", CSIDL_PROGRAM_FILES_COMMON);
    case 4:
        return envOr("ProgramW6432", CSIDL_PROGRAM_FILES);
    case 5:
        return envOr("CommonProgramW6432", CSIDL_PROGRAM_FILES_COMMON);
    default:
        return GetShellFolder(CSIDL_PROGRAM_FILES);
    }
}

void RefreshDesktop()
{
}

QString DesktopShortcutFile(const QString& Name)
{
    return SetDirName(GetShellFolder(CSIDL_DESKTOPDIRECTORY)) + Name + QStringLiteral(".desktop");
}

int CreateShortcutEx(const QString& LinkName, const QString& Target, const QString& IconFile,
    const QString& Arguments, const QString& WorkDir, const QString& Description, int IconIndex,
    bool RunAsAdmin)
{
    (void)IconIndex;
    if (LinkName.isEmpty() || Target.isEmpty())
        return HResultFromErrno(EINVAL);
    DesktopEntry::Entry e;
    // The shown name is the file's base name without a ".desktop" suffix in any case:
    // "/home/u/Desktop/Backup.DESKTOP" gives "Backup", since chop(8) removes exactly that suffix's
    // length.
    QString name = QFileInfo(LinkName).fileName();
    if (name.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
        name.chop(8);
    e.Name = name;
    e.Comment = Description;
    e.Exec = QStringList { Target } + SplitCommandLine(Arguments);
    e.Path = WorkDir;
    e.Icon = IconFile;
    e.RunAsAdmin = RunAsAdmin;
    return HResultFromErrno(DesktopEntry::Write(LinkName, e));
}

QString ProgramIconName(const QString& Target)
{
    // An executable is no icon; the suite's programs have theirs installed
    // by name (desktop/CMakeLists.txt).
    const QString name = QFileInfo(Target).fileName();
    // Only the bare file name is compared, case-sensitively: "/opt/x/LvPlaner" matches, while
    // "lvplaner" does not and is returned unchanged as the icon.
    for (const char* program : { "LvRestore", "LvDevices", "LvPlaner", "LvStarter", "LvMailSafe" })
        if (name == QLatin1String(program))
            return QStringLiteral("lorvansafe-") + name.toLower();
    return Target;
}

int CreateShortcut(const QString& LinkName, const QString& Target, const QString& Arguments,
    const QString& WorkDir, const QString& Description, bool RunAsAdmin)
{
    return CreateShortcutEx(
        LinkName, Target, ProgramIconName(Target), Arguments, WorkDir, Description, 0, RunAsAdmin);
}

int ReadShortcutEx(const QString& LinkName, QString& Target, QString& Arguments, QString& WorkDir,
    QString& Description, bool& RunAsAdmin)
{
    // Outputs are cleared first, so on every failure the caller sees empty values and RunAsAdmin
    // false.
    Target.clear();
    Arguments.clear();
    WorkDir.clear();
    Description.clear();
    RunAsAdmin = false;
    // A missing file returns the plain ENOENT, while a failed read returns its errno through
    // HResultFromErrno.
    if (!NameExists(LinkName))
        return ENOENT;
    DesktopEntry::Entry e;
    if (const int r = DesktopEntry::Read(LinkName, e))
        return HResultFromErrno(r);
    RunAsAdmin = e.RunAsAdmin;
    // An entry without Exec still succeeds, with RunAsAdmin read but Target, WorkDir and
    // Description left empty.
    if (e.Exec.isEmpty())
        return 0;
    Target = e.Exec.first();
    Arguments = JoinCommandLine(e.Exec.mid(1));
    WorkDir = e.Path;
    Description = e.Comment;
    return 0;
}

bool ReadShortcut(
    const QString& LinkName, QString& Target, QString& Arguments, QString& WorkDir, QString& Description)
{
    bool admin = false;
    return ReadShortcutEx(LinkName, Target, Arguments, WorkDir, Description, admin) == 0;
}

int ShellItemOperation(QWidget* Owner, const QString& Source, const QString& Dest, int Mode, unsigned Flags)
{
    (void)Owner;
    if (Source.isEmpty())
        return HResultFromErrno(EINVAL);
    const bool replace = Flags & FOF_NOCONFIRMATION;
    switch (Mode) {
    case 1:
    case 2: {
        const QString dest = pathNoSlash(Dest);
        if (dest.isEmpty())
            return HResultFromErrno(EINVAL);
        // Unlike ShellFileOperation no folder is made here: Dest "/a/b/" becomes "/a/b", and "/a"
        // must already be a folder or the result is the HRESULT of ENOENT.
        if (!IsDirName(QFileInfo(dest).path()))
            return HResultFromErrno(ENOENT);
        const QString source = pathNoSlash(Source);
        const int r = Mode == 1 ? FileTransfer::Move(source, dest, replace)
                                : FileTransfer::Copy(source, dest, replace);
        return HResultFromErrno(r);
    }
    case 3:
        // Dest is not used for a delete; FOF_ALLOWUNDO alone chooses between the trash and
        // removal.
        return HResultFromErrno(deleteItem(Source, Flags & FOF_ALLOWUNDO));
    default:
        return HResultFromErrno(EINVAL);
    }
}

int ShellItemMove(QWidget* Owner, const QString& Source, const QString& Dest, bool Silent)
{
    // The silent flags include FOF_NOCONFIRMATION, so an existing target is replaced; the other
    // set lacks it, so the move ends with EEXIST instead.
    return ShellItemOperation(Owner, Source, Dest, 1, Silent ? 0x102614 : 0x2080);
}

int ShellItemDeleteDir(QWidget* Owner, const QString& Dir, bool AllowUndo, bool Silent)
{
    unsigned flags = Silent ? 0x102614 : 0x2000;
    if (AllowUndo)
        flags |= FOF_ALLOWUNDO;
    // The folder itself, never what a link of that name points to.
    return ShellItemOperation(Owner, pathNoSlash(Dir), QString(), 3, flags);
}

int ShellFileOperation(QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title,
    int Func, unsigned Flags)
{
    (void)Owner;
    (void)Title;
    const QString source = pathNoSlash(Source);
    if (source.isEmpty())
        return EINVAL;
    if (Func == FO_DELETE)
        return deleteItem(source, Flags & FOF_ALLOWUNDO);
    if (Func != FO_MOVE && Func != FO_COPY && Func != FO_RENAME)
        return EINVAL;
    QString dest = pathNoSlash(Dest);
    if (dest.isEmpty())
        return EINVAL;
    if (Func == FO_RENAME) {
        // A rename stays in the source's folder.
        if (!dest.contains(u'/'))
            dest = QFileInfo(source).path() + u'/' + dest;
        // Always moves without replace: source "/a/b.txt" with Dest "c.txt" becomes "/a/c.txt",
        // while a Dest containing '/' is taken as the full path.
        return FileTransfer::Move(source, dest, false);
    }
    // Source "/a/b.txt" with Dest "/backup", an existing folder, becomes "/backup/b.txt"; with
    // FOF_MULTIDESTFILES Dest is the target as given.
    if (!(Flags & FOF_MULTIDESTFILES) && IsDirName(dest))
        dest = dest + u'/' + QFileInfo(source).fileName();
    const QString folder = QFileInfo(dest).path();
    // errno is cleared so that a MakeDirPath failure which sets none is still reported, as EACCES.
    errno = 0;
    if (!MakeDirPath(folder))
        return errno ? errno : EACCES;
    const bool replace = Flags & FOF_NOCONFIRMATION;
    return Func == FO_MOVE ? FileTransfer::Move(source, dest, replace)
                           : FileTransfer::Copy(source, dest, replace);
}

int ShellFileMove(
    QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title, bool Silent)
{
    // Both flag sets include FOF_MULTIDESTFILES, so Dest is always the full target path; only the
    // silent set adds FOF_NOCONFIRMATION and so replaces an existing target.
    return ShellFileOperation(Owner, Source, Dest, Title, FO_MOVE, Silent ? 0x2695 : 0x2081);
}

int ShellFileDeleteDir(QWidget* Owner, const QString& Dir, const QString& Title, bool AllowUndo, bool Silent)
{
    unsigned flags = Silent ? 0x2615 : 0x2011;
    if (AllowUndo)
        flags |= FOF_ALLOWUNDO;
    return ShellFileOperation(Owner, Dir, QString(), Title, FO_DELETE, flags);
}

bool ShellOpenFile(const QString& FileName)
{
    return !FileName.isEmpty() && DesktopLauncher::Current().Open(FileName);
}
