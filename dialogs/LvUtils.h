#pragma once
// What every program knows about its own product: the suite's settings
// folder, where the main backup program LorvanSafe is installed, taking over
// settings files, log folders and task log names, volume-label paths, help,
// the option tokens of LorvanSafe's command line, its exit codes, and the
// caption, user and about texts.
//
// The unit lives in the dialog kit because three of its operations ask or
// tell the user (the volume prompt, the missing volume name and the missing
// help); the foundation stays free of dialogs. They ask through the dialog
// service, so the unit is widget-free (lvdialogcore) but for the forms'
// helpers at the end and ToggleVolumePath (LvUtilsForms.cpp).
#include "InitProg.h"

#include <QString>
#include <QStringList>

class QWidget;

// The folder names below the user's application-data folder,
// CurrentVersionFolder and PreviousVersionFolder, come from InitProg.

// The key of the stored values and their names.
extern const char* const SuiteRegistryKey; // "Software\\LorvanSafekeep6"
// File name of LorvanSafe's executable.
extern const char* const BackupProgramName; // "LorvanSafe"
// The help folder beside the programs.
extern const char* const HelpFolderName; // "help"

// Locations and files.
// The stored "IniPath" of the current user when it is not empty, else Default.
QString GetIniPath(const QString& Default);
// The default settings folder (application data + "LorvanSafe6/", or the
// program folder when there is none), the documents and the program-files
// folder, each with a trailing '/'.
void GetDefaultFolders(QString& AppDataDir, QString& PersonalDir, QString& ProgFilesDir);
// The settings-folder rule of every main form: the stored "IniPath" (a
// relative value lies below the application-data folder), else the default
// settings folder; with LocalOnUsb the program folder instead when there is
// no application-data folder or the program runs from a USB drive. The
// folder is made when missing (the default one when that fails). Sets
// SettingsDir and SettingsFile (LorvanSafe's settings file in it).
void InitSettingsDir(bool LocalOnUsb);
// LorvanSafe's executable: in the program folder, else the absolute path
// stored as "Program" for the machine, in the first of the machine's files
// (RegistryIni::RootFiles) that names an existing file; '' when none does.
// The current folder is never looked at, so a file planted there is not
// started.
QString GetBackupProgramPath();
// The translated message callers show when GetBackupProgramPath gives '',
// with each file that was read and why it did not serve.
QString BackupProgramMissingText();
// Takes a missing settings file over from the default settings folder
// (true when FileName lies there itself or was missing and is there).
bool ImportAppDataFile(const QString& FileName);
// Takes a missing settings file over from the previous version's folder
// below BaseDir.
void ImportOldVersionFile(const QString& BaseDir, const QString& FileName);
// The log folder with a trailing '/': the main program's log folder, else
// the settings folder, else the application-data folder.
QString GetLogDir();
// The full name of a backup task's log file; '' when the task file is
// missing or names none.
QString GetTaskLogFileName(const QString& TaskFile);
// The same with a name for a task that names no log file ('' gives '') and
// the folder a relative name is placed in (GetLogDir when '').
QString GetTaskLogFileName(const QString& TaskFile, const QString& DefaultName, const QString& LogDir);

// Drives and volume-label paths (":LABEL:/rest" names the mounted volume
// labelled LABEL).
// "Lw?" for German, else "Drv?".
QString DefaultDriveId();
// The drive-id folder of a source path with a trailing '/': "?" in Pattern
// (or its end) takes the drive id of the path's mount point (its path
// without the leading '/', '/' replaced by '_'; "root" for the root file
// system); a relative path stays as it is; '' stays ''.
QString DriveSubDirName(const QString& Pattern, const QString& Path);
// 0: no volume-label path (unchanged); 1: resolved (Path starts with the
// mount point, Label holds the label); 2: empty or label not found (Path
// unchanged). With Prompt the user may insert the medium and retry.
int ResolveVolumePath(QString& Path, QString& Label, bool Prompt);
QString ExpandVolumePath(const QString& Path, bool Prompt);
bool VolumePathAvailable(const QString& Path);
// A path on a labelled local volume in its label form and a label path in
// its mount form; '' (after a message for a volume without a name) when not
// possible.
QString ToggleVolumePath(const QString& Path);

// Command-line tokens for LorvanSafe, each starting with a blank.
QString OptionText(const QString& Option);
// " -option:value"; the whole token in double quotes (inner ones doubled)
// when it holds a blank.
QString OptionValueText(const QString& Option, const QString& Value);
QString OptionIntText(const QString& Option, int N);
// The same tokens as argument-vector entries, for starting LorvanSafe
// without a shell.
QString OptionArg(const QString& Option);
QString OptionValueArg(const QString& Option, const QString& Value);
// The text of one of LorvanSafe's exit codes followed by "!" (callers pass
// the exit code of the process result AND 0xFF).
QString TaskExitText(int Code);

// Texts and help.
// The help folder: the translated folder name when that folder exists, else
// "help"; either found by ProgramDataFolder.
QString GetHelpFileName();
// Opens a help page ("lv-restore.html#zip"; the index when Topic is empty)
// with the desktop's browser; tells the user when there is no help.
void ShowHelp(const QString& Topic);
QString OrdinalText(int N);
// -1, 0 or 1 as the date-time A is earlier than, equal to or later than B,
// read in the program's date and time formats (no date reads as 30 December
// 1899, 00:00).
int CompareDateStrings(const QString& A, const QString& B);
QString MakeCaption(const QString& Text, const QString& FileName);
QString UserNameText();
QString BitnessText();
QString ProgramVersionLine(int Parts);
QString AboutText(const QString& ProgFile, const QString& BuildDate, int Parts);
QString CopyrightText();
QString CopyrightAddressText();

// Control trees and density (the forms' helpers of this kind).
// Tool tips of every descendant of Control shown or suppressed.
void SetShowHints(QWidget* Control, bool Show);
int ScaleToFormDpi(int N, const QWidget* Form);
