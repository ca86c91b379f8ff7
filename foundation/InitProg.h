#pragma once
// Program identity: where the running executable lies, what it is called,
// its version data and the user's special folders.
#include "WinApiUtils.h"

#include <QString>

// Folder of the running executable, with a trailing "/".
extern QString PrgPath;
// File name of the running executable without folder and extension.
extern QString PrgName;
// Identity of the running program; filled by InitProgramIdentity.
extern TFileVersionInfo ProgVersInfo;

// The user's application-data folder ($XDG_CONFIG_HOME, else ~/.config),
// without trailing "/"; '' when there is none.
QString GetAppDataFolder();
// GetAppDataFolder() + "/" + Sub; PrgPath when there is no application-data
// folder, and also when Create is set and the folder cannot be made (all
// missing levels are made).
QString AppDataSubFolder(const QString& Sub, bool Create);
// The suite's folders below the user's application-data folder.
extern const char* const CurrentVersionFolder; // "LorvanSafe6/"
extern const char* const PreviousVersionFolder; // "LorvanSafe5/"
// The suite's default settings folder: CurrentVersionFolder below the
// application-data folder, or the program folder when there is none; with a
// trailing "/".
QString DefaultSettingsFolder();
// The user's documents folder (XDG user folder DOCUMENTS) without trailing
// "/"; '' when there is none.
QString GetDocumentsFolder();
// The folder programs are installed in: the folder above the program folder
// (for /opt/lorvan/bin/ that is /opt/lorvan, for /usr/bin/ it is /usr),
// without trailing "/"; '' when the program folder is the root.
QString GetProgramFilesFolder();
// The folder Name of the suite's data (catalogs "locale", help pages
// "help"): beside the program when it is there (the build tree, a copy
// carried around), else in the installed data folder found from the program
// folder (bin/../share/lorvansafe/Name), so an installed suite works under
// any prefix. No trailing "/".
QString ProgramDataFolder(const QString& Name);

// The translated "Version", a blank and Version cut to its first Parts
// dot-separated parts (at least one part stays).
QString FormatVersionText(const QString& Version, int Parts);
// FormatVersionText of the program's version: ProgVersInfo.Version, else the
// executable's version data without the build part, else Default.
QString ProgramVersionText(int Parts, const QString& Default);
// Fills ProgVersInfo from the executable's version data (Name, Version and
// Copyright stand in when it has none), sets its Comments to the version text
// and returns the title: name + " (" + version text + ")". BuildDate gets
// the executable's last-write date as LocaleDateText shows it. Reserved has
// no effect.
QString InitProgramIdentity(const QString& Name, const QString& Version, const QString& Copyright,
    int Reserved, int Parts, QString& BuildDate);
