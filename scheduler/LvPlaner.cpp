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
