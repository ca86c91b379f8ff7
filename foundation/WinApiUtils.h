#pragma once
// Wrappers of system services the suite shares.
#include <QString>

// ---- Version information of a program file -------------------------------
// A program's version data is compiled into its executable (see
// lv_set_version_info in cmake/LvHelpers.cmake) and registered at start-up;
// Linux files carry no version resource of their own.

struct TFileVersionInfo {
    QString Company; // "CompanyName"
    QString Description; // "FileDescription"
    QString Version; // "FileVersion"
    QString InternalName; // "InternalName"
    QString Copyright; // "LegalCopyright"
    QString Comments; // "Comments"
};

// Clears Info, then fills it from FileName's version data. Only the running
// executable can have such data (when it was built with version data); any
// other file, and an executable built without it, gives false with all six
// fields empty. Trailing blanks and control characters are removed.
bool ReadFileVersionInfo(const QString& FileName, TFileVersionInfo& Info);

// The file's "FileVersion" without its last dot-separated part (4.6.2.17
// gives 4.6.2; a version without a dot stays whole); Default when the file
// has no version data.
QString FileVersionWithoutBuild(const QString& FileName, const QString& Default);

// Called once by the generated source of an executable that has version
// data, before main runs. Returns true so it can initialise a static.
bool RegisterProgramVersionInfo(const char* Company, const char* Description, const char* Version,
    const char* InternalName, const char* Copyright, const char* Comments);
// ---- End of version information ------------------------------------------

// ---- User, computer, system and processes --------------------------------
// Linux answers for the Windows questions of the suite. Nothing here raises;
// failures come back as '' or false.
class QWidget;

// Suspends (Hibernate false) or hibernates the computer through logind;
// true when logind accepted. ForceCritical ignores the inhibitor locks of
// other programs; DisableWakeEvent has no counterpart and is ignored.
bool SystemSuspend(bool Hibernate, bool ForceCritical, bool DisableWakeEvent);
// A window cannot hold back a Linux shutdown, so there is never a reason to
// clear: false, as for a system without the function.
bool ClearShutdownBlockReason(QWidget* Wnd);
// The login name of the effective user (passwd entry).
QString GetCurrentUserName();
// Format 2 (the SAM-compatible form) gives true and the computer name, "\"
// and the user name; every other format gives false.
bool GetUserNameExText(int Format, QString& Name);
// The user as computer\user, else GetCurrentUserName.
QString GetDomainUserName();
// The host name up to its first '.'.
QString GetComputerNameText();
// The machine-wide data folder shared by all users: $ALLUSERSPROFILE when
// set, else the first folder of $XDG_DATA_DIRS.
QString GetAllUsersProfileFolder();
// The user's public-share folder (xdg-user-dir PUBLICSHARE); '' when none.
QString GetPublicFolder();
// Every supported Linux desktop is a modern system: all true.
bool IsWinNT4OrLater();
bool IsWin2000OrLater();
bool IsWinVistaOrLater();
// True on a 64-bit kernel.
bool IsWindows64();
// True when this process is 64-bit and runs on a 64-bit kernel.
bool IsNative64Process();
// The full path of a process's executable ('' when it cannot be read, for
// example a process of another user).
QString GetProcessImagePath(unsigned ProcessId);
// True when a running process matches Name: with FullPath its executable's
// full path (case-sensitive, as paths are), else its program name ignoring
// case; the program name is the executable's file name or the kernel's
// command name (which is the script's name for scripts). With OwnOnly only
// the processes of this program's user count.
bool IsProcessRunning(const QString& Name, bool FullPath, bool OwnOnly = false);
// ---- End of user, computer, system and processes -------------------------
