#pragma once
// Command lines held as one string, as the suite's builders write them; the
// programs and the task runner split them into argument vectors, never
// handing them to a shell.
#include <QString>
#include <QStringList>

// Splits a command line held as one string into its arguments by the
// quoting rule of the suite's command-line builders: arguments are separated
// by blanks (and tabs) outside double quotes; a double quote starts or ends
// a quoted part, which may hold blanks and may stand anywhere in an
// argument; inside a quoted part a doubled double quote stands for one.
// Backslashes have no special meaning, so paths pass unchanged, and a pair of
// quotes alone gives an empty argument. So -dir:"a b" and "-dir:a b" both
// give -dir:a b, and "say ""hi""" gives say "hi".
QStringList SplitCommandLine(const QString& CommandLine);
// The arguments as one line that SplitCommandLine splits back into the same
// arguments: an argument that is empty or holds a blank, a tab or a double
// quote is put in double quotes with inner ones doubled. For shortcuts,
// display and logs; programs are started from the arguments themselves.
QString JoinCommandLine(const QStringList& Args);

// The end of options: every argument after it is a name, even one that
// begins with '-'.
inline constexpr char16_t EndOfOptions[] = u"--";

// One argument of a program's command line as the suite's programs read
// it: an option begins with '-' ("-force", "--force") and stands before the
// end of options; every other argument is a name (a group, a schedule, a
// profile, a file). The end of options itself is no argument.
struct TProgramArg {
    QString Text;
    bool Option = false;
};
QList<TProgramArg> ReadProgramArgs(const QStringList& Params);

// Names and options as the suite writes them on a command line: the names,
// then the options; when a name begins with '-' the options come first, then
// the end of options and the names, so that no name is read as an option.
QStringList NamesAndOptions(const QStringList& Names, const QStringList& Options);
