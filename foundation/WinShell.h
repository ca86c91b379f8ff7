#pragma once
// The desktop services the suite uses: special folders, program folders,
// shortcuts (desktop entry files), file operations and opening files with
// their associated program.
//
// Results follow the suite's two conventions: the "item" and shortcut
// operations return an HRESULT-like code (0 on success, a negative
// HResultFromErrno value on failure), the classic file operations the plain
// errno value (0 on success). File operations run without a desktop shell
// and show no progress or confirmation dialogs: a caller that wants to ask
// the user asks before. Nothing here raises.
#include "ResultCodes.h"

#include <QString>

class QWidget;

// Special-folder numbers the suite asks for.
enum : int {
    CSIDL_DESKTOP = 0,
    CSIDL_PERSONAL = 5,
    CSIDL_FAVORITES = 6,
    CSIDL_DESKTOPDIRECTORY = 16,
    CSIDL_APPDATA = 26,
    CSIDL_LOCAL_APPDATA = 28,
    CSIDL_PROGRAM_FILES = 38,
    CSIDL_PROFILE = 40,
    CSIDL_PROGRAM_FILES_COMMON = 43
};

// Shell operation flags.
enum : unsigned {
    FOF_MULTIDESTFILES = 0x0001,
    FOF_SILENT = 0x0004,
    FOF_NOCONFIRMATION = 0x0010,
    FOF_ALLOWUNDO = 0x0040,
    FOF_FILESONLY = 0x0080,
    FOF_SIMPLEPROGRESS = 0x0100,
    FOF_NOCONFIRMMKDIR = 0x0200,
    FOF_NOERRORUI = 0x0400,
    FOF_NO_CONNECTED_ELEMENTS = 0x2000,
    FOFX_EARLYFAILURE = 0x100000
};

// Classic file-operation functions.
enum : int { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };

// The folder of a special-folder number, without trailing '/'; '' for a
// number the desktop has no folder for (CSIDL_FAVORITES among them):
// desktop = XDG DESKTOP, personal = XDG DOCUMENTS, appdata =
// $XDG_CONFIG_HOME, local appdata = $XDG_DATA_HOME, profile = $HOME,
// program files = the folder above the program's own folder (the install
// prefix), common program files = its "share" folder.
QString GetShellFolder(int Csidl);
// Kind 0: program files; 1: common files; 2 to 5: the environment variables
// ProgramFiles(x86), CommonProgramFiles(x86), ProgramW6432 and
// CommonProgramW6432 when set, else the folder of kind 0 or 1.
QString GetProgramFilesPath(int Kind);
// Desktops watch their folder for new launchers; nothing needs telling.
void RefreshDesktop();
// The launcher file a desktop shortcut named Name is kept in: the desktop
// folder + Name + ".desktop".
QString DesktopShortcutFile(const QString& Name);

// Writes a launcher (a desktop entry file) at LinkName: Target and the
// arguments of the command line Arguments (split by the suite's quoting
// rule) form its Exec, IconFile its icon (IconIndex has no meaning for
// Linux icons), WorkDir its Path, Description its Comment; the file's base
// name is the shown name. An existing file is replaced. RunAsAdmin is
// recorded so it reads back, but a launcher cannot elevate a program.
int CreateShortcutEx(const QString& LinkName, const QString& Target, const QString& IconFile,
    const QString& Arguments, const QString& WorkDir, const QString& Description, int IconIndex,
    bool RunAsAdmin);
// The icon a launcher of Target shows: the name the suite installs its
// programs' icons under ("lorvansafe-lvplaner") for one of them, Target
// itself for any other program.
QString ProgramIconName(const QString& Target);
// CreateShortcutEx with the icon of Target (ProgramIconName).
int CreateShortcut(const QString& LinkName, const QString& Target, const QString& Arguments,
    const QString& WorkDir, const QString& Description, bool RunAsAdmin);
// Reads a launcher back: Arguments is the argument list joined as a command
// line (arguments with blanks or quotes in double quotes, inner quotes
// doubled). 2 (ENOENT) for a missing file with all values cleared.
int ReadShortcutEx(const QString& LinkName, QString& Target, QString& Arguments, QString& WorkDir,
    QString& Description, bool& RunAsAdmin);
bool ReadShortcut(
    const QString& LinkName, QString& Target, QString& Arguments, QString& WorkDir, QString& Description);

// One item operation: Mode 1 moves and 2 copies Source to the full path Dest
// (whose folder must exist), 3 deletes Source (to the trash with
// FOF_ALLOWUNDO). With FOF_NOCONFIRMATION an existing target is replaced
// (folders merged); without it the operation ends with EEXIST.
int ShellItemOperation(QWidget* Owner, const QString& Source, const QString& Dest, int Mode, unsigned Flags);
int ShellItemMove(QWidget* Owner, const QString& Source, const QString& Dest, bool Silent);
int ShellItemDeleteDir(QWidget* Owner, const QString& Dir, bool AllowUndo, bool Silent);

// The classic operation: FO_MOVE, FO_COPY, FO_DELETE or FO_RENAME of one
// item. With FOF_MULTIDESTFILES Dest is the target's full path; without it
// an existing folder Dest receives the item under its own name. Missing
// folders above the target are made. Title names no progress window here.
int ShellFileOperation(QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title,
    int Func, unsigned Flags);
int ShellFileMove(
    QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title, bool Silent);
int ShellFileDeleteDir(QWidget* Owner, const QString& Dir, const QString& Title, bool AllowUndo, bool Silent);

// Opens a file or URL with its associated program (xdg-open, see
// platform/DesktopLauncher); true when the opener started.
bool ShellOpenFile(const QString& FileName);
