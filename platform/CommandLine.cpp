/*
 * Splits a one-string command line into arguments, joins arguments back into a line that splits
 * the same way, and sorts a program's arguments into options and names around the end of options.
 */
#include "CommandLine.h"

QStringList SplitCommandLine(const QString& CommandLine)
{
    QStringList args;
    QString current;
    bool inArg = false;
    bool quoted = false;
    const int n = CommandLine.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = CommandLine[i];
        // Inside quotes blanks are kept, a doubled quote gives one quote and a single quote
        // closes, so "say ""hi""" gives say "hi".
        if (quoted) {
            if (c != u'"')
                current += c;
            else if (i + 1 < n && CommandLine[i + 1] == u'"') {
                current += u'"';
                ++i;
            } else
                quoted = false;
        } else if (c == u' ' || c == u'\t') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else {
            // A quote also starts an argument, so a pair of quotes alone still yields an empty
            // argument.
            inArg = true;
            if (c == u'"')
                quoted = true;
            else
                current += c;
        }
    }
    if (inArg)
        args << current;
    return args;
}

QList<TProgramArg> ReadProgramArgs(const QStringList& Params)
{
    QList<TProgramArg> args;
    bool options = true;
    for (const QString& p : Params) {
        // Only the first "--" ends options; a later one is a plain name, so -a -- -- b gives the
        // option -a and the names -- and b.
        if (options && p == QStringView(EndOfOptions)) {
            options = false;
            continue;
        }
        args.append({ p, options && p.startsWith(u'-') });
    }
    return args;
}

QStringList NamesAndOptions(const QStringList& Names, const QStringList& Options)
{
    // One name that begins with '-' is enough to move the options in front of the end of options.
    for (const QString& n : Names)
        if (n.startsWith(u'-'))
            return Options + QStringList { QString::fromUtf16(EndOfOptions) } + Names;
    return Names + Options;
}

QString JoinCommandLine(const QStringList& Args)
{
    QStringList parts;
    for (const QString& a : Args) {
        // An empty argument is quoted as well, since unquoted it would vanish when split again.
        if (a.isEmpty() || a.contains(u' ') || a.contains(u'\t') || a.contains(u'"'))
            parts << u'"' + QString(a).replace(u'"', QStringLiteral("\"\"")) + u'"';
        else
            parts << a;
    }
    return parts.join(u' ');
}
