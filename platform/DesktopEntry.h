#pragma once
// Desktop entry (.desktop) files: the Linux form of a program shortcut.
// The Exec value is built from an argument vector and read back into one,
// quoted and escaped by the freedesktop rules for Exec keys.
#include <QString>
#include <QStringList>

namespace DesktopEntry {

struct Entry {
    QString Name; // shown under the icon
    QString Comment; // the tooltip
    QStringList Exec; // program and arguments
    QString Path; // working folder
    QString Icon; // icon file or theme name
    bool RunAsAdmin = false; // recorded only: a desktop entry cannot elevate
};

// One argument as it stands in Exec: quoted when it holds a reserved
// character (or is empty), with ", `, $ and \ escaped inside the quotes, and
// every % doubled.
QString QuoteExecArg(const QString& Arg);
// The Exec value of an argument vector (before the file's string escaping).
QString BuildExec(const QStringList& Args);
// The argument vector of an Exec value (after the file's string escaping
// was undone); field codes such as %f are dropped, %% becomes %. False for an
// unterminated quote.
bool ParseExec(const QString& Exec, QStringList& Args);

// The string escapes of a value: \s, \n, \t, \r and \\.
QString EscapeValue(const QString& Value);
QString UnescapeValue(const QString& Value);

// Writes FileName (replacing it whole, never leaving a half-written file)
// and marks it executable, as desktops require for launchers; 0 or errno.
// EILSEQ, and nothing written, for a text with a byte of a name that is not
// UTF-8 (see FileNames.h): the file holds UTF-8 text only.
// A symbolic link named FileName is replaced itself, its target stays.
int Write(const QString& FileName, const Entry& E);
// Reads the [Desktop Entry] group; 0, ENOENT for a missing file, EINVAL for
// a file that is no application entry, or another errno value.
int Read(const QString& FileName, Entry& E);

} // namespace DesktopEntry
