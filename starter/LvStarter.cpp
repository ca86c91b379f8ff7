// LvStarter: runs backup groups under their accounts, unattended when a
// scheduled task or a shortcut names them with -force, else edits them.
#include "DesktopWindows.h"
#include "InitProg.h"
#include "ProgramMain.h"
#include "StarterMain.h"
#include "StarterStart.h"
#include "StyleUtils.h"

namespace {

TCheckResult runUnattended(const QStringList& Params, bool Batch)
{
    IStarterHost host;
    TStarterStart start(host);
    return start.RunUnattended(PrgName, Params, Batch, [Batch](bool Dark) {
        // The end-action prompt and the messages of a run with a person.
        if (!Batch)
            ApplyProgramStyle(Dark);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // -term ends the programs of the session's windows.
    SetWindowLister(DesktopWindows::List);
    return RunProgramMain<TMainForm>(
        argc, argv, QStringLiteral("LvStarter"), runUnattended, &TMainForm::CheckForce);
}
