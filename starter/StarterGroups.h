#pragma once
// The starter's backup groups and its settings file: a group names the
// task files of the main backup program, the account they run under and how
// the program behaves; the settings file holds the groups, the window
// position, the last group and folder, and the mail settings.
//
// Settings file (the suite's UTF-16 settings file):
//   [Config]  Top, Left, Height, Width, LastTask, LastDir, TaskCount
//   [Mail]    see MailData
//   [TaskNN]  Description, LogDirectory, Username, Password (enciphered),
//             PasswordPrompt, NoSplash, PlaySound, Parallel, RunAs,
//             StartDelay, WaitTime, StatusWindow, Count, TaskFileNN ("#" in
//             front of an unchecked task)
// NN counts from 00. Sections of groups beyond TaskCount stay in the file
// unread; other sections ([Applications]) are kept as they are.
#include "MailData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TMemIniFile;
class TUnicodeIniFile;

// One task file of a group; unchecked tasks stay in the list but do not run.
struct TTaskEntry {
    QString FileName;
    bool Checked = true;
};

class TTaskProperties {
public:
    explicit TTaskProperties(const QString& ADesc = QString());

    QString Desc; // the group's name
    QString User; // the account: user, or DOMAIN\user
    QString Pwd; // the stored password, in the clear in memory only
    QString AltLogDir; // the main program's log folder for this group
    bool PwdPrompt = true; // ask for the password at every run
    bool NoSplash = false;
    bool PlaySound = false;
    bool ParProc = false; // one process per task, in parallel
    bool RunAs = false; // the main program elevates itself
    int Index = 0; // position when the group was added
    int Delay = 5; // seconds the status window stays
    int StartDelay = 0; // seconds between parallel starts
    int Status = 1; // status window mode 0..4
    QList<TTaskEntry> Tasks;

    // Defaults for all but Desc and Index.
    void Reset();
    void ClearTasks() { Tasks.clear(); }
    // Appends a task; its index. A relative name is made absolute against
    // the current folder, where it was found: the run starts in another
    // folder, and the backup program must never take a name for an option.
    int AddTask(const QString& AFilename, bool AEnabled);
    bool IsChecked(int AIndex) const;
    void RemoveTask(int AIndex);
};

using TTaskList = QList<TTaskProperties>;

// The index of the group named Name (letter case ignored); -1 for none.
int FindGroup(const TTaskList& Groups, const QString& Name);
// Why Name cannot be a group's name: empty, with a comma (a command line
// lists groups separated by commas) or starting with '-' (it would be read
// as an option); '' when it can. Names are taken trimmed.
QString GroupNameFault(const QString& Name);
// The same for every name of a group list, and two names that differ in
// letter case only (groups are looked up ignoring it).
QString GroupListFault(const QStringList& Names);
// The name of the group made when there is none: the translated "New group".
QString NewGroupName();
// Appends a group called Name with the defaults; its index.
int AddGroup(TTaskList& Groups, const QString& Name);
// The groups as the list editor left them: Order holds, for each remaining
// group in its new place, its index before, Names its (perhaps edited)
// name. Index, the editor's current entry, becomes 0 when it is negative;
// when no group remains, a new one is made and is the current one.
void ApplyGroupList(TTaskList& Groups, const QList<int>& Order, const QStringList& Names, int& Index);
// The group names as comma text (a name with a blank, a comma or a quote in
// double quotes), as the shortcut dialog and the task wizard take them.
QString GroupListText(const TTaskList& Groups);

// Everything the settings file holds for the program.
struct TStarterSettings {
    std::optional<int> Top;
    std::optional<int> Left;
    int Height = 0; // client height and width, written only
    int Width = 0;
    QString LastTask;
    QString LastDir;
    TTaskList Groups;
    MailDlg::TMailData MailData = MailDlg::DefaultValues();
};

// Reads the settings. LastTask is taken from the file only when KeepLastTask
// is empty (a group named on the command line wins). A task file that does
// not exist stays in its group (a run reports it).
void ReadStarterSettings(const TMemIniFile& Ini, const QString& KeepLastTask, TStarterSettings& Settings);
// Writes the settings into Ini (its other sections stay); a group without a
// name takes its section name, in the file and in Settings.
void WriteStarterSettings(TUnicodeIniFile& Ini, TStarterSettings& Settings);
// The section of group I: "Task" and I with at least two digits.
QString GroupSection(int I);
