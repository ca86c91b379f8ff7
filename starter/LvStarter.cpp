// LvStarter: runs backup groups under their accounts, unattended when a
// scheduled task or a shortcut names them with -force, else edits them.
#include "ProgramMain.h"
#include "StarterMain.h"

int main(int argc, char** argv)
{
    return RunProgramMain<TMainForm>(argc, argv, QStringLiteral("LvStarter"), &TMainForm::CheckForce);
}
