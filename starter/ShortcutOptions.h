#pragma once
// The command line with which a desktop shortcut or a scheduled task starts
// LvStarter unattended, as its shortcut dialog writes and reads it: the
// groups to run, "-force", and the options of the unattended run.
//
// Building and reading are pure. The line is joined by the suite's quoting
// rule (JoinCommandLine) and read by it (SplitCommandLine), and the words of
// "-end" and "-suspend" are those the starter itself reads (EndActions), so
// a line read back and built again starts the same run.
#include <QString>
#include <QStringList>

#include <cstdint>

// The actions after the backups, in the dialog's order.
enum TShortcutAction { saNone, saPrompt, saStandby, saHibernate, saLogoff, saShutdown, saRestart };

struct TShortcutOptions {
    // The selected groups, in the order of the group list.
    QStringList Groups;
    QString IniPath;
    bool WriteLog = false;
    bool LockScreen = false;
    int Action = saNone;
    // Ask the session's programs to end before the backups.
    bool Term = false;
    // Carried through unchanged: the starter does not read it.
    std::int32_t ActErr = 0;

    bool operator==(const TShortcutOptions&) const = default;
};

// Terminating the programs goes with the actions that leave the session:
// standby, hibernate, log off, shut down and restart.
bool TermApplies(int Action);

// "-force" and the options: ini, logmode, lockscreen, the action, term,
// erractions, in this order.
QStringList ShortcutOptionArgs(const TShortcutOptions& Options);
// The options as the dialog shows and returns them ("-force -logmode:1").
QString BuildShortcutOptions(const TShortcutOptions& Options);
// The whole line: the groups, then the options.
QString BuildShortcutCommandLine(const TShortcutOptions& Options);

// Reads a line into Options, which start from the dialog's reset values: a
// group is selected when Groups (all groups of the list) holds its name
// (letter case ignored) and unknown names are dropped; option words may be
// cut to any prefix; what the dialog cannot show is dropped (the screen lock
// without ShowLock, the termination for an action it does not go with).
TShortcutOptions ParseShortcutCommandLine(const QString& CmdLine, const QStringList& Groups, bool ShowLock);
