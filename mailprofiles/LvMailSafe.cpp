// LvMailSafe: backs up, restores and moves Thunderbird profiles through the
// main backup program; with -force it backs a profile up unattended and
// ends without a window.
#include "ProgramMain.h"
#include "TbMain.h"

int main(int argc, char** argv)
{
    return RunProgramMain<TMainForm>(argc, argv, QStringLiteral("LvMailSafe"), &TMainForm::CheckForce);
}
