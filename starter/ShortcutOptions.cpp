/*
 * Turns TShortcutOptions into the argument words of an unattended run and reads such a line back
 * into them. ShortcutOptionArgs is the one place the options are produced; BuildShortcutOptions
 * joins it alone and BuildShortcutCommandLine puts the groups in front through NamesAndOptions.
 * ParseShortcutCommandLine splits the line, matches names against the full group list, lets later
 * options overwrite earlier ones, and trims what the dialog cannot show only after the whole line
 * is read.
 */
#include "ShortcutOptions.h"

#include "CommandLine.h"
#include "EndActions.h"
#include "LvUtils.h"
#include "StringUtils.h"

bool TermApplies(int Action)
{
    // The range test depends on the enum order: an action added between saStandby and saRestart
    // would count as leaving the session.
    return Action >= saStandby && Action <= saRestart;
}

QStringList ShortcutOptionArgs(const TShortcutOptions& Options)
{
    QStringList a { OptionArg(QStringLiteral("force")) };
    if (!Options.IniPath.isEmpty())
        a << OptionValueArg(QStringLiteral("ini"), Options.IniPath);
    if (Options.WriteLog)
        a << OptionValueArg(QStringLiteral("logmode"), QStringLiteral("1"));
    if (Options.LockScreen)
        a << OptionArg(QStringLiteral("lockscreen"));
    // saNone, and any value outside the enum, falls to default and writes no action word.
    switch (Options.Action) {
    case saPrompt:
        a << OptionArg(QStringLiteral("prompt"));
        break;
    case saStandby:
        a << OptionValueArg(QStringLiteral("suspend"), SuspendModeWord(smStandby));
        break;
    case saHibernate:
        a << OptionValueArg(QStringLiteral("suspend"), SuspendModeWord(smHibernate));
        break;
    case saLogoff:
        a << OptionValueArg(QStringLiteral("end"), EndModeWord(dmLogOff));
        break;
    case saShutdown:
        a << OptionValueArg(QStringLiteral("end"), EndModeWord(dmShutdown));
        break;
    case saRestart:
        a << OptionValueArg(QStringLiteral("end"), EndModeWord(dmRestart));
        break;
    default:
        break;
    }
    // A Term flag left set with saNone or saPrompt is not written, so the built line never carries
    // a termination the dialog would drop on reading.
    if (Options.Term && TermApplies(Options.Action))
        a << OptionArg(QStringLiteral("term"));
    // Zero and negative values leave the option out.
    if (Options.ActErr > 0)
        a << OptionValueArg(QStringLiteral("erractions"), QString::number(Options.ActErr));
    return a;
}

QString BuildShortcutOptions(const TShortcutOptions& Options)
{
    return JoinCommandLine(ShortcutOptionArgs(Options));
}

QString BuildShortcutCommandLine(const TShortcutOptions& Options)
{
    return JoinCommandLine(NamesAndOptions(Options.Groups, ShortcutOptionArgs(Options)));
}

TShortcutOptions ParseShortcutCommandLine(const QString& CmdLine, const QStringList& Groups, bool ShowLock)
{
    TShortcutOptions o;
    // Selection is kept per entry of Groups, not in line order, so the result follows the group
    // list and a name given twice is taken once.
    QList<bool> selected(Groups.size(), false);
    for (const auto& [item, option] : ReadProgramArgs(SplitCommandLine(CmdLine))) {
        if (item.isEmpty())
            continue;
        if (!option) {
            // An unknown name selects nothing, and every entry equal to it ignoring letter case is
            // selected.
            for (qsizetype i = 0; i < Groups.size(); ++i)
                if (Groups[i].compare(item, Qt::CaseInsensitive) == 0)
                    selected[i] = true;
            continue;
        }
        // One or two leading dashes are stripped, so "-ini" and "--ini" are read alike.
        const QString word = item.mid(item.startsWith(QStringLiteral("--")) ? 2 : 1);
        QString v;
        // Each test starts with v holding the whole word; after a match, v holds what
        // ReadOptionValue left there and is used as the value.
        const auto value = [&](const char* Word) {
            v = word;
            return ReadOptionValue(v, QLatin1String(Word));
        };
        // With prefixes allowed, a prefix that two words share goes to the earlier test in this
        // chain, so "end" is tried before "erractions" and "lockscreen" before "logmode".
        if (MatchOption(word, QStringLiteral("prompt"))) {
            o.Action = saPrompt;
        } else if (value("suspend")) {
            TSuspendMode mode = smNone;
            // An unreadable mode leaves Action as it was; any mode other than smStandby becomes
            // saHibernate.
            if (ReadSuspendMode(v, mode))
                o.Action = mode == smStandby ? saStandby : saHibernate;
        } else if (value("end")) {
            // The starter's own reading: "lockdown" is a shutdown that locks
            // the screen first.
            TDownMode mode = dmNone;
            bool lock = false;
            if (ReadEndMode(v, mode, lock)) {
                // Every end mode other than log off and restart becomes saShutdown.
                o.Action = mode == dmLogOff ? saLogoff : mode == dmRestart ? saRestart : saShutdown;
                // The lock of the end word only adds the screen lock; it never clears an earlier
                // "-lockscreen".
                o.LockScreen = o.LockScreen || lock;
            }
        } else if (value("erractions")) {
            o.ActErr = static_cast<std::int32_t>(ReadNextInt64(v, ' ', 0));
        } else if (MatchOption(word, QStringLiteral("term"))) {
            o.Term = true;
        } else if (MatchOption(word, QStringLiteral("lockscreen"))) {
            o.LockScreen = true;
        } else if (value("ini")) {
            o.IniPath = v;
        } else if (value("logmode")) {
            // "-logmode:0" clears the log; 1 is the fallback passed when no number follows.
            o.WriteLog = ReadNextInt64(v, ' ', 1) != 0;
        }
    }
    for (qsizetype i = 0; i < Groups.size(); ++i)
        if (selected[i])
            o.Groups << Groups[i];
    // These run after the loop so option order does not matter: "-term -prompt" drops the
    // termination, while "-term -end:restart" keeps it because the last action read counts.
    o.LockScreen = o.LockScreen && ShowLock;
    o.Term = o.Term && TermApplies(o.Action);
    return o;
}
