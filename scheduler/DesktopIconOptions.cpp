/*
 * Converts between the desktop shortcut's option string and TDesktopIconOptions. Parsing splits
 * the string, strips one or two leading dashes and matches each option by its word, keeping
 * anything unmatched in Other. Building writes the known fields back in a fixed order, appends
 * Other and joins the arguments into one string. ActionWords gives each action after diaNone its
 * option and value word for building. Parsing maps the words back by their position in the word
 * lists it matches against.
 */
#include "DesktopIconOptions.h"

#include "CommandLine.h"
#include "LvUtils.h"
#include "StringUtils.h"

#include <limits>

namespace {

// The option and its word for each action after diaNone, in their order.
const struct {
    const char* Option;
    const char* Word;
} ActionWords[] = { { "suspend", "standby" }, { "suspend", "hibernate" }, { "end", "logoff" },
    { "end", "restart" }, { "end", "shutdown" }, { "end", "lockdown" }, { "end", "hybrid" } };

} // namespace

TDesktopIconOptions ParseDesktopIconOptions(const QString& Options)
{
    TDesktopIconOptions o;
    // Overrides the struct's default of true, so the splash is hidden only when "-hide" is given.
    o.Hide = false;
    for (const QString& arg : SplitCommandLine(Options)) {
        // Items without a leading dash are dropped, not kept in Other.
        if (!arg.startsWith(u'-'))
            continue;
        const QString opt = arg.mid(arg.startsWith(QStringLiteral("--")) ? 2 : 1);
        QString v;
        // Each test starts from a fresh copy of opt in v, so a failed match leaves nothing behind
        // for the next test.
        const auto value = [&](const char* Word) {
            v = opt;
            return ReadOptionValue(v, QLatin1String(Word));
        };
        if (value("end")) {
            const int m = MatchOptionWord(v, { "logoff", "restart", "shutdown", "lockdown", "hybrid" });
            // The positions follow the enum: "restart" is m = 1, giving diaLogoff + 1 =
            // diaRestart.
            if (m >= 0)
                o.Action = diaLogoff + m;
        } else if (value("suspend")) {
            const int m = MatchOptionWord(v, { "standby", "hibernate" });
            if (m >= 0)
                o.Action = diaStandby + m;
        } else if (value("prompt")) {
            if (const int m = ReadPromptWord(v); m >= 0)
                o.Status = m;
        } else if (MatchOption(opt, QStringLiteral("hide"))) {
            o.Hide = true;
        } else if (MatchOption(opt, QStringLiteral("parallel"))) {
            o.Parallel = true;
        } else if (MatchOption(opt, QStringLiteral("noaction"))) {
            o.ActionChangeable = false;
        } else if (value("erractions")) {
            std::int64_t mask = 0;
            // A mask that is negative or too large for int32 is dropped and the earlier value
            // stays.
            if (TryStrToInt64(v, mask) && mask >= 0 && mask <= std::numeric_limits<std::int32_t>::max())
                o.ActErr = static_cast<std::int32_t>(mask);
        } else {
            // The whole argument is kept, dashes included, so it is written back exactly as read.
            o.Other << arg;
        }
    }
    return o;
}

QStringList DesktopIconOptionArgs(const TDesktopIconOptions& Options)
{
    const QString prompt = PromptWord(Options.Status);
    // A mode with no word of its own is written as the close-automatically word, so "-prompt" is
    // always the first argument.
    QStringList args { OptionValueArg(
        QStringLiteral("prompt"), prompt.isEmpty() ? PromptWord(swCloseAuto) : prompt) };
    if (Options.Parallel)
        args << OptionArg(QStringLiteral("parallel"));
    if (Options.Hide)
        args << OptionArg(QStringLiteral("hide"));
    // With parallel processing the action cannot be locked.
    if (!Options.ActionChangeable && !Options.Parallel)
        args << OptionArg(QStringLiteral("noaction"));
    // Action 1 is ActionWords[0]; values outside 1 to diaHybridDown write no action.
    if (Options.Action > diaNone && Options.Action <= diaHybridDown) {
        const auto& a = ActionWords[Options.Action - 1];
        args << OptionValueArg(QLatin1String(a.Option), QLatin1String(a.Word));
    }
    if (Options.ActErr > 0)
        args << OptionValueArg(QStringLiteral("erractions"), QString::number(Options.ActErr));
    // Unhandled options come last, in the order they were read.
    return args + Options.Other;
}

QString BuildDesktopIconOptions(const TDesktopIconOptions& Options)
{
    return JoinCommandLine(DesktopIconOptionArgs(Options));
}
