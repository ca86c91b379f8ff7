#pragma once
// Stored values that the Windows suite kept in the registry live in INI
// files: the current user's in $XDG_CONFIG_HOME, the machine's in the first
// folder of $XDG_CONFIG_DIRS (default /etc/xdg) that holds one, both named
// "lorvansafe-registry.ini". The key path is the section name
// ("[Software\LorvanSafekeep6]"). The suite only reads them; the files may be
// UTF-8 or UTF-16 with a byte-order mark. Sections and names compare without
// regard to case.
#include <QString>
#include <QStringList>

namespace RegistryIni {

enum TRoot { rkCurrentUser, rkLocalMachine };

extern const char* const FileName;

// The file that stands for Root: for the machine the first folder's that
// exists, else the first folder's ('' when there is no such folder).
QString RootFile(TRoot Root);
// The files that may stand for Root, in order: for the machine the file of
// every folder of $XDG_CONFIG_DIRS where one exists (a value that one of
// them names but cannot serve may be found in the next).
QStringList RootFiles(TRoot Root);
// The value Name of Key; '' when the file, the key or the value is missing.
QString ReadString(TRoot Root, const QString& Key, const QString& Name);
// The value Name of Key in File; '' when it is missing. Error, when given,
// gets 0 or why the file was not read (an errno value: not a regular
// file, too large, not readable).
QString ReadFileString(const QString& File, const QString& Key, const QString& Name, int* Error = nullptr);

} // namespace RegistryIni
