#pragma once
// The data of the starter's application dialog: what it keeps in its section
// of the starter's settings file ("Applications"): the dialog's place and
// size, the file manager, the other program and the history of programs,
// newest first; whether a chosen program exists; and the start of the
// program under the chosen account. The settings file is the suite's: written
// through its class, it stays UTF-16 and keeps every other section.
#include <QString>
#include <QStringList>

#include <optional>

class IStarterHost;

struct TAppSettings {
    std::optional<int> Top;
    std::optional<int> Left;
    std::optional<int> Height;
    std::optional<int> Width;
    QString FileManager;
    QString Application;
    // Keys "App0", "App1", ...; empty values are skipped when read.
    QStringList History;

    bool operator==(const TAppSettings&) const = default;
};

// Reads the section; a missing file or key leaves the value unset or empty.
TAppSettings LoadAppSettings(const QString& IniName, const QString& Section);
// Writes the section into the file and the file at once; raises
// EWriteError. The history replaces the stored one; other keys of the
// section and other sections stay.
void SaveAppSettings(const QString& IniName, const QString& Section, const TAppSettings& Settings);

// The program a command line starts: its first argument (the suite's
// quoting rule: up to the first blank, or a double-quoted path).
QString ProgramOfCommandLine(const QString& CommandLine);
// True when that program can be started: an existing file, or a name
// without a folder that the search path finds (as the start looks for it).
bool ProgramExists(const QString& CommandLine);

// Starts the command line App (split by the suite's quoting rule) under the
// account User ("DOMAIN\\user" or "user") through the host's run-as layer,
// without waiting for it. '' when it started, else the message for the user:
// "Error starting application: " and why the layer refused (unknown
// account, password refused, not permitted, the system's error).
QString StartApplication(
    IStarterHost& Host, const QString& User, const QString& Password, const QString& App);
