/*
 * Maps each kind of task to its names, file extension and labels, and converts the program page's
 * settings to and from a task's command line. BuildOptions writes the fixed option string.
 * BuildTaskArguments puts the task files or the schedule name before it and the user options after
 * it. ParseOptions reads such a line back into TProgramOptions and the action. Both directions
 * share QuoteArgument and the comma-separated, quote-aware tasks field, so blanks and commas
 * inside entries survive a round trip. CheckTaskFiles validates the tasks field before the wizard
 * moves on.
 */
#include "TaskSchedOptions.h"

#include "CommandLine.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

// Separator and quote of the tasks field. ReadNextQuotedItem reads with the same pair, so a comma
// inside a quoted entry stays part of it.
const QChar Comma = u',';
const QChar Quote = u'"';

// " -word:value" with the value's argument quoted as every argument is.
QString valueText(const QString& Word, const QString& Value)
{
    return u' ' + QuoteArgument(OptionValueArg(Word, Value));
}

// Numeric form: valueText("wait", 3) gives " -wait:3", as in the header's default example.
QString valueText(const QString& Word, std::int64_t Value)
{
    return valueText(Word, QString::number(Value));
}

// The entries of the tasks field, unquoted, empty ones left out.
QStringList taskEntries(QString Tasks)
{
    QStringList entries;
    // Each ReadNextQuotedItem call consumes the next item from the local copy, so the loop ends
    // once it is used up. For `a.buj,,"b c.buj"` the result is a.buj and b c.buj.
    while (!Tasks.isEmpty()) {
        const QString e = ReadNextQuotedItem(Tasks, Comma, Quote);
        if (!e.isEmpty())
            entries << e;
    }
    return entries;
}

int number(QString Value, int Default)
{
    // Reads the leading blank-separated integer through ReadNextInt64, handing Default to it, and
    // narrows the 64-bit result to int.
    return static_cast<int>(ReadNextInt64(Value, ' ', Default));
}

bool isFileTask(TLvAction Action)
{
    // The four actions whose tasks field lists task files. Only these accept the action words
    // during parsing, and only these are checked against files.
    return Action == paBackup || Action == paRestore || Action == paCleanup || Action == paVerify;
}

} // namespace

QString TaskFileExtension(TLvAction Action)
{
    switch (Action) {
    case paBackup:
    // The mail backup shares .buj with file backups.
    case paLvMailSafe:
        return QStringLiteral(".buj");
    case paRestore:
        return QStringLiteral(".rsj");
    case paCleanup:
        return QStringLiteral(".cuj");
    case paVerify:
        return QStringLiteral(".vfj");
    default:
        return QString();
    }
}

QString UserDataPrefix(TLvAction Action)
{
    switch (Action) {
    case paBackup:
        return QStringLiteral("Backup");
    case paRestore:
        return QStringLiteral("Restore");
    case paCleanup:
        return QStringLiteral("Cleanup");
    case paSchedule:
        return QStringLiteral("Schedule");
    case paVerify:
        return QStringLiteral("Verify");
    case paStarter:
        return QStringLiteral("Starter");
    case paLvMailSafe:
        return QStringLiteral("Lv-MlSafe");
    }
    // The switch has no default, so a stored byte outside the enumerators falls through to this
    // empty string.
    return QString();
}

QString NewTaskNamePrefix(TLvAction Action)
{
    return Action == paLvMailSafe ? QStringLiteral("Quillmark Keeper-") : UserDataPrefix(Action) + u'-';
}

QString ActionText(TLvAction Action)
{
    switch (Action) {
    case paBackup:
        return Tr("Backup");
    case paRestore:
        return Tr("Restore");
    case paCleanup:
        return Tr("Cleanup");
    case paSchedule:
        return Tr("Alternating schedule");
    case paVerify:
        return Tr("Verify");
    case paStarter:
        return Tr("Start backups");
    case paLvMailSafe:
        return Tr("Thunderbird mail backup");
    }
    return QString();
}

QString TasksLabel(TLvAction Action)
{
    switch (Action) {
    case paSchedule:
        return Tr("Name of alternating schedule:");
    case paStarter:
        return QString();
    case paLvMailSafe:
        return Tr("Thunderbird mail profile:");
    default:
        // The translated action name fills the translated pattern, giving "Tasks (Verify):" for
        // paVerify.
        return TryFormat(Tr("Tasks (%s):"), { ActionText(Action) });
    }
}

bool HasProgramPage(TLvAction Action)
{
    return Action != paStarter && Action != paLvMailSafe;
}

QString TaskFileFilter(TLvAction Action)
{
    QString name;
    switch (Action) {
    case paRestore:
        name = Tr("Restore tasks");
        break;
    case paCleanup:
        name = Tr("Cleanup tasks");
        break;
    case paVerify:
        name = Tr("Verify tasks");
        break;
    default:
        name = Tr("Backup tasks");
        break;
    }
    // Every action without its own case, schedules included, is listed as backup tasks, e.g.
    // "Restore tasks (*.rsj)" for paRestore.
    return name + QStringLiteral(" (*") + TaskFileExtension(Action) + u')';
}

QString PromptWord(int StatusWindow)
{
    static const char* const words[] = { "wait", "delay", "quiet", "error", "silent" };
    // The table follows the enumerator order, so swNotVisible (2) writes "quiet" and
    // swWaitOnErrors (3) writes "error".
    return StatusWindow >= 0 && StatusWindow < int(std::size(words)) ? QLatin1String(words[StatusWindow])
                                                                     : QString();
}

int ReadPromptWord(const QString& Value)
{
    static const int items[] = { swWaitPrompt, swCloseAuto, swWaitOnErrors, swNotVisible, swSilent };
    // The match list and items are parallel. The matched word's index picks the window, so "err"
    // gives swWaitOnErrors, which undoes PromptWord. A failed match returns -1 before indexing.
    const int m = MatchOptionWord(Value, { "wait", "delay", "error", "quiet", "silent" });
    return m < 0 ? -1 : items[m];
}

bool WaitApplies(int StatusWindow)
{
    return StatusWindow == swCloseAuto || StatusWindow == swWaitOnErrors;
}

QString QuoteArgument(const QString& Arg)
{
    return QuoteIfContains(Arg, QStringLiteral(" \t,\""));
}

QString BuildOptions(TLvAction Action, const TProgramOptions& Options, bool WithIni)
{
    QString s;
    switch (Action) {
    case paRestore:
        s = OptionText(QStringLiteral("restore"));
        break;
    case paCleanup:
        s = OptionText(QStringLiteral("clean"));
        break;
    case paVerify:
        s = OptionText(QStringLiteral("verify"));
        break;
    case paSchedule:
    case paStarter:
        // Schedules and the starter carry no action word, so ParseOptions leaves their action as
        // it is.
        s = QStringLiteral(" ");
        break;
    case paBackup:
    case paLvMailSafe:
        // ParseOptions reads -force back as paBackup for a file task. -startapp is dropped on
        // reading and rebuilt here.
        s = OptionText(QStringLiteral("force"))
            + valueText(QStringLiteral("startapp"), QStringLiteral("scheduler"));
        break;
    }
    if (Options.Hide)
        s += OptionText(QStringLiteral("hide"));
    if (Options.Parallel)
        s += OptionText(QStringLiteral("parallel"));
    // An out-of-table status window writes no -prompt, and parsing then keeps the field's previous
    // value.
    if (const QString prompt = PromptWord(Options.StatusWindow); !prompt.isEmpty())
        s += valueText(QStringLiteral("prompt"), prompt);
    // With the defaults (swCloseAuto, 3) this adds " -wait:3".
    if (WaitApplies(Options.StatusWindow))
        s += valueText(QStringLiteral("wait"), Options.Wait);
    if (Options.ActErr > 0)
        s += valueText(QStringLiteral("erractions"), Options.ActErr);
    if (Options.Priority == ppLow)
        s += valueText(QStringLiteral("speed"), QStringLiteral("slow"));
    else if (Options.Priority == ppHigh)
        s += valueText(QStringLiteral("speed"), QStringLiteral("fast"));
    // An empty INI path is never written.
    if (WithIni && !Options.IniFile.isEmpty())
        s += valueText(QStringLiteral("ini"), Options.IniFile);
    if (Options.LogMode > 0)
        s += valueText(QStringLiteral("logmode"), Options.LogMode);
    // eaNone and unlisted values add nothing. Standby and hibernate go under -suspend, the rest
    // under -end.
    switch (Options.EndAction) {
    case eaStandby:
        s += valueText(QStringLiteral("suspend"), QStringLiteral("standby"));
        break;
    case eaHibernate:
        s += valueText(QStringLiteral("suspend"), QStringLiteral("hibernate"));
        break;
    case eaLogoff:
        s += valueText(QStringLiteral("end"), QStringLiteral("logoff"));
        break;
    case eaShutdown:
        s += valueText(QStringLiteral("end"), QStringLiteral("shutdown"));
        break;
    case eaRestart:
        s += valueText(QStringLiteral("end"), QStringLiteral("restart"));
        break;
    default:
        break;
    }
    return s;
}

void ParseOptions(const QString& Args, const QString& TaskPath, TLvAction& Action, TProgramOptions& Options)
{
    QStringList tasks;
    QString user;
    // Switches are written only when on, so one that is missing is off: a
    // task saved without "hide" keeps it off when it is edited again.
    Options.Hide = false;
    Options.Parallel = false;
    for (const QString& arg : SplitCommandLine(Args)) {
        if (arg.isEmpty())
            continue;
        if (!arg.startsWith(u'-')) {
            // Entries are quoted before the comma join below, so taskEntries can split the field
            // again.
            tasks << QuoteArgument(MakeRelativePath(TaskPath, arg));
            continue;
        }
        // "--word" is taken as "-word".
        const QString opt = arg.mid(arg.startsWith(QStringLiteral("--")) ? 2 : 1);
        // The option "word:value" with any abbreviation of the word; v then
        // holds the value.
        QString v;
        // ReadOptionValue works on v, so each test first resets it to opt. Only after the matching
        // test does v hold the value.
        const auto value = [&](const char* Word) {
            v = opt;
            return ReadOptionValue(v, QLatin1String(Word));
        };
        // The first matching test wins, so an abbreviation that fits two option words is read as
        // the one tested earlier.
        if (value("end")) {
            switch (MatchOptionWord(v, { "logoff", "restart", "poweroff", "shutdown" })) {
            case 0:
                Options.EndAction = eaLogoff;
                break;
            case 1:
                Options.EndAction = eaRestart;
                break;
            case 2:
            // Both "poweroff" and "shutdown" map to eaShutdown, which is written back as
            // -end:shutdown. An unmatched value keeps the old EndAction.
            case 3:
                Options.EndAction = eaShutdown;
                break;
            default:
                break;
            }
        } else if (value("suspend")) {
            const int m = MatchOptionWord(v, { "standby", "hibernate" });
            if (m >= 0)
                Options.EndAction = m == 0 ? eaStandby : eaHibernate;
        } else if (value("erractions")) {
            Options.ActErr = number(v, 0);
        } else if (value("speed")) {
            const int m = MatchOptionWord(v, { "fast", "slow" });
            if (m >= 0)
                Options.Priority = m == 0 ? ppHigh : ppLow;
        } else if (value("ini")) {
            Options.IniFile = v;
        } else if (value("wait")) {
            // Out-of-range values are clamped: -wait:0 gives 1, and -wait:250 gives 99.
            Options.Wait = std::clamp(number(v, 5), MinWait, MaxWait);
        } else if (value("logmode")) {
            const int m = number(v, 0);
            // A level outside 0..3, e.g. -logmode:7, resets the mode to 0.
            Options.LogMode = m >= 0 && m <= 3 ? m : 0;
        } else if (value("prompt")) {
            if (const int m = ReadPromptWord(v); m >= 0)
                Options.StatusWindow = m;
        } else if (MatchOption(opt, QStringLiteral("quiet"))) {
            Options.StatusWindow = swNotVisible;
        } else if (MatchOption(opt, QStringLiteral("hide"))) {
            Options.Hide = true;
        } else if (MatchOption(opt, QStringLiteral("parallel"))) {
            Options.Parallel = true;
        } else if (isFileTask(Action) && MatchOption(opt, QStringLiteral("force"))) {
            Action = paBackup;
        } else if (isFileTask(Action) && MatchOption(opt, QStringLiteral("clean"))) {
            Action = paCleanup;
        } else if (isFileTask(Action) && MatchOption(opt, QStringLiteral("restore"))) {
            Action = paRestore;
        } else if (isFileTask(Action) && MatchOption(opt, QStringLiteral("verify"))) {
            Action = paVerify;
        } else if (Action != paLvMailSafe && MatchOption(opt, QStringLiteral("mode"))) {
            Action = paSchedule;
        } else if (!MatchOption(opt, QStringLiteral("sched")) && !value("startapp")) {
            // Unknown options are stored with a single dash, so "--Foo" is kept as -Foo.
            user += u' ' + QuoteArgument(u'-' + opt);
        }
    }
    Options.Tasks = tasks.join(Comma);
    Options.UserOptions = user.trimmed();
}

QString BuildTaskArguments(TLvAction Action, const QString& TaskPath, const TProgramOptions& Options)
{
    QString s;
    if (isFileTask(Action)) {
        for (const QString& e : taskEntries(Options.Tasks))
            s += QuoteArgument(MakeAbsolutePath(TaskPath, e)) + u' ';
    } else if (Action == paSchedule) {
        // The field holds one schedule name; a comma inside a quoted name
        // belongs to the name.
        QString tasks = Options.Tasks;
        s = QuoteArgument(ReadNextQuotedItem(tasks, Comma, Quote));
    } else {
        return QString();
    }
    // WithIni is true here, so a set INI field always reaches the task's arguments.
    s += BuildOptions(Action, Options, true);
    if (!Options.UserOptions.isEmpty())
        s += u' ' + Options.UserOptions;
    return s;
}

QString CheckTaskFiles(TLvAction Action, const QString& TaskPath, const QString& Tasks)
{
    // A blank-only field fails for every action. A non-file action passes otherwise.
    if (Tasks.trimmed().isEmpty())
        return Tr("No tasks specified!");
    if (!isFileTask(Action))
        return QString();
    for (const QString& e : taskEntries(Tasks)) {
        // A relative entry is looked up in TaskPath with the action's extension: "daily" in a
        // restore task is checked as daily.rsj. The first missing file ends the check.
        const QString file = ContainsFullPath(e) ? e : MakeFileName(TaskPath, e, TaskFileExtension(Action));
        if (!IsFileName(file))
            return Tr("File not found:") + QStringLiteral("\r\n") + file;
    }
    return QString();
}
