// LvPlaner: performs one step of an alternating backup schedule when a
// scheduled task or a shortcut names the schedule, else edits the
// schedules.
#include "PlanerMain.h"
#include "ProgramMain.h"

int main(int argc, char** argv)
{
    return RunProgramMain<THauptForm>(argc, argv, QStringLiteral("LvPlaner"), &THauptForm::CheckSchedule);
}
