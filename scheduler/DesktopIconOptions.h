#pragma once
// The options of the main backup program that the desktop shortcut dialog
// edits: how its status window behaves, the splash screen, parallel
// processing of several tasks, the action after the backup, whether the
// user may change that action, and the errors on which the action is left
// out. Every other option of the string is kept as it stood, in its order.
//
// Reading and building are pure. The string is split by the suite's quoting
// rule (SplitCommandLine) and built by it (JoinCommandLine); options are
// written with '-'. Every option the dialog writes is read back ("-parallel",
// "-noaction" and "-erractions" among them), a switch is on exactly when it
// is given, and a repeated option counts once (the last one wins), so a
// string built here, read back and built again is the same string: editing
// a shortcut never doubles or contradicts its options.
#include "TaskSchedOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The action after the backup, in the dialog's order: none, then the words
// of "-suspend" (standby, hibernate) and of "-end" (logoff, restart,
// shutdown, lockdown, hybrid).
enum TDesktopIconAction {
    diaNone,
    diaStandby,
    diaHibernate,
    diaLogoff,
    diaRestart,
    diaShutdown,
    diaLockDown,
    diaHybridDown
};

struct TDesktopIconOptions {
    // The status window ("-prompt"), a TStatusWindowMode.
    int Status = swCloseAuto;
    // "-hide": no splash screen.
    bool Hide = true;
    bool Parallel = false;
    // Off: "-noaction" (written only without parallel processing, where the
    // choice is offered).
    bool ActionChangeable = true;
    int Action = diaNone;
    // The errors on which the action is left out (the error-action bits).
    std::int32_t ActErr = 0;
    // The options the dialog does not handle, as they stood.
    QStringList Other;

    bool operator==(const TDesktopIconOptions&) const = default;
};

// Reads an option string. Values start from the dialog's defaults, but the
// switches ("-hide", "-parallel", "-noaction") are set exactly as given.
// Option words and the values of "-prompt", "-end" and "-suspend" may be
// cut to any prefix; "--word" counts as "-word". Items that are no option
// are dropped, and so are "-end", "-suspend" and "-prompt" with a word not
// listed and "-erractions" without a number.
TDesktopIconOptions ParseDesktopIconOptions(const QString& Options);
// The arguments, in this order: -prompt:WORD, -parallel, -hide, -noaction,
// the action, -erractions:MASK (when above 0), the other options.
QStringList DesktopIconOptionArgs(const TDesktopIconOptions& Options);
// The same as one string.
QString BuildDesktopIconOptions(const TDesktopIconOptions& Options);
