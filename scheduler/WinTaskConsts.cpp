/*
 * Maps task values to display names and hands out the message patterns of the task classes, each
 * passed through Tr. Every name function indexes a fixed table through pick, so a value outside
 * its table gives an empty string instead of a read past the end. The pattern functions return
 * fixed texts whose numbered placeholders the caller fills in, in the order of their numbers.
 * TimeAmountText is the only one that formats a value itself: it chooses the largest unit that
 * divides the seconds evenly and the singular or plural pattern for the count.
 */
#include "WinTaskConsts.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"

#include <iterator>

namespace {

// Shared bounds check of the name tables: Count comes from std::size at each caller, so a table
// can grow without changing this test.
QString pick(const char* const* Names, int Count, int Index)
{
    // Negative values also fall on the empty side, and Tr is reached only for a valid index.
    return Index >= 0 && Index < Count ? Tr(Names[Index]) : QString();
}

} // namespace

QString TaskStatusName(int Status)
{
    // Indexed by the status value: 0 reads Unknown and 4 reads Disabled, while 5 or -1 give an
    // empty string.
    static const char* const names[] = { "Unknown", "Ready", "Queued", "Running", "Disabled" };
    return pick(names, int(std::size(names)), Status);
}

QString ActionTypeName(int ActionType)
{
    static const char* const names[]
        = { "Start a program", "File handler", "Send an email", "Display a message" };
    return pick(names, int(std::size(names)), ActionType);
}

QString TriggerTypeName(int TriggerType)
{
    // Twelve entries, so trigger types 0 to 11 have a name and 12 and above read empty.
    static const char* const names[] = { "On an event", "One time", "Daily", "Weekly", "Monthly", "Monthly",
        "On idle", "On task creation/modification", "At startup", "At log on", "On session state change",
        "Custom trigger" };
    return pick(names, int(std::size(names)), TriggerType);
}

QString WeekOfMonthName(int Week)
{
    static const char* const names[] = { "First", "Second", "Third", "Fourth", "Last" };
    return pick(names, int(std::size(names)), Week);
}

QString CompatibilityName(int Compatibility)
{
    static const char* const names[]
        = { "deprecated", "Windows XP", "Windows Vista", "Windows 7", "Windows 10" };
    return pick(names, int(std::size(names)), Compatibility);
}

QString rsTrgOneTime()
{
    return Tr("At %0:s on %1:s");
}

QString rsTrgDaily()
{
    // Unlike its neighbours, the time here is a plain %s, so this pattern takes a single argument.
    return Tr("At %s every day");
}

QString rsTrgDays()
{
    return Tr("At %0:s every %1:u days");
}

QString rsTrgRepeat()
{
    return Tr(" - After triggered, repeat every %0:s for a duration of %1:s");
}

QString rsTrgWeekly()
{
    return Tr("At %0:s every %1:s of every week, starting %2:s");
}

QString rsTrgWeeks()
{
    return Tr("At %0:s every %1:s of every %2:u weeks, starting %3:s");
}

QString rsTrgMonthly()
{
    return Tr("At %0:s on %1:s of %2:s, starting %3:s");
}

QString rsTrgMonthlyDow()
{
    return Tr("Runs on the %0:s %1:s, each %2:s starting %3:s");
}

QString rsTrgLogonAny()
{
    return Tr("At logon of any user");
}

QString rsTrgLogonUser()
{
    return Tr("At logon of %s");
}

QString rsTrgBoot()
{
    return Tr("At system startup");
}

QString rsTrgIdle()
{
    return Tr("When computer is idle");
}

QString rsTrgEvent()
{
    return Tr("On an event");
}

QString rsTrgStartAt()
{
    return Tr(", starting at %0:s on %1:s");
}

QString rsTrgRegistration()
{
    return Tr("When task is created or modified");
}

QString rsTrgUnknown()
{
    return Tr("Unknown");
}

QString rsLastDay()
{
    return Tr("Last");
}

QString TimeAmountText(std::uint32_t Seconds)
{
    static const std::uint32_t sizes[] = { 86400, 3600, 60, 1 };
    static const char* const oneNames[] = { "%u day", "%u hour", "%u minute", "%u second" };
    static const char* const manyNames[] = { "%u days", "%u hours", "%u minutes", "%u seconds" };
    // The largest unit that holds the amount exactly, so 25 hours never
    // reads as one day; a repetition without end reads as zero seconds.
    size_t u = 0;
    // Steps down while the amount is below the unit or leaves a remainder, and seconds (index 3)
    // always stops the loop. For example, 90000 skips days because of the remainder of 3600 and
    // stops at hours, while 0 runs through to seconds.
    while (u + 1 < std::size(sizes) && (Seconds < sizes[u] || Seconds % sizes[u] != 0))
        ++u;
    // Exact by construction: 90000 / 3600 gives 25.
    const unsigned n = Seconds / sizes[u];
    // Only a count of exactly one takes the singular: 3600 reads with "%u hour", 7200 with "%u
    // hours" and 0 with "%u seconds".
    return TryFormat(Tr(n == 1 ? oneNames[u] : manyNames[u]), { n });
}

QString rsTickerNotInstalled()
{
    return Tr("The task runner is not set up: scheduled tasks are stored but will not start until it runs.");
}

QString rsTickerRunnerMissing()
{
    return Tr("The task runner named by the ticker is missing or not executable (was the suite moved or "
              "removed?): scheduled tasks will not start until it is set up again.");
}

QString rsTickerInactive()
{
    return Tr("The task runner's timer is not active: scheduled tasks are stored but will not start until "
              "it runs. Start it with \"systemctl --user enable --now lorvansafe-tasks.timer\", or save a "
              "task again.");
}

QString rsTickerCronStopped()
{
    return Tr("Scheduled tasks will not start: the task runner is in your crontab, but the cron service is "
              "not running. Start it and let it start with the computer (\"sudo systemctl enable --now "
              "cron\"; where there is no systemd, as in a container or WSL: \"sudo service cron start\").");
}

QString rsTickerNoUserManager()
{
    // Holds one %s for the caller to fill; among the ticker texts, only this one and
    // rsRunsOnlyLoggedOn take an argument.
    return Tr("Scheduled tasks will not start: the task runner's timer needs your systemd user manager, "
              "which is not running. Log on to a desktop session, or let the manager run without a login "
              "(\"loginctl enable-linger %s\"); without systemd, install the package \"cron\", start its "
              "service and save a task again.");
}

QString rsTickerUnavailable()
{
    return Tr("Scheduled tasks cannot start on this computer: nothing is there to start the task runner. "
              "Install the package \"cron\" and enable its service, or log on to a session with a systemd "
              "user manager; the task runner is set up when a task is saved.");
}

QString rsRunsOnlyLoggedOn()
{
    // Also takes one %s, which is used in the command it suggests.
    return Tr("The task runs only while you are logged on: this system does not let the task runner keep "
              "running after you log off. An administrator can allow it with \"loginctl enable-linger %s\".");
}
