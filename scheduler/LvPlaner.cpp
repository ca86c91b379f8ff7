// LvPlaner: performs one step of an alternating backup schedule when a
// scheduled task or a shortcut names the schedule, else edits the
// schedules.
#include "InitProg.h"
#include "PlanerMain.h"
#include "PlanerStart.h"
#include "ProgramMain.h"
#include "StyleUtils.h"

namespace {

TCheckResult runUnattended(const QStringList& Params, bool Batch)
{
    // A stop signal that comes while a message of the step shows (the step
    // takes them once its backup has started) ends the message (the dialog
    // service): the step then says its line where an unattended run says
    // it, and the program ends with the signal's status.
    IScheduleHost host;
    TPlanerStart start(host);
    return start.RunUnattended(PrgName, Params, Batch, [Batch](bool Dark) {
        if (!Batch)
            ApplyProgramStyle(Dark);
    });
}

} // namespace

int main(int argc, char** argv)
{
    return RunProgramMain<THauptForm>(
        argc, argv, QStringLiteral("LvPlaner"), runUnattended, &THauptForm::CheckSchedule);
}
