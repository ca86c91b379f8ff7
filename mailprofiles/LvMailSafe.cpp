// LvMailSafe: backs up, restores and moves Thunderbird profiles through the
// main backup program; with -force it backs a profile up unattended and
// ends without a window.
#include "MailSafeCore.h"
#include "ProgramMain.h"
#include "StyleUtils.h"
#include "TbMain.h"

namespace {

TCheckResult runUnattended(const QStringList& Params, bool Batch)
{
    IMailSafeHost host;
    TMailSafeCore core(host);
    return core.RunUnattended(QStringLiteral("LvMailSafe"), Params, Batch, [Batch](bool Dark) {
        if (!Batch)
            ApplyProgramStyle(Dark);
    });
}

} // namespace

int main(int argc, char** argv)
{
    return RunProgramMain<TMainForm>(
        argc, argv, QStringLiteral("LvMailSafe"), runUnattended, &TMainForm::CheckForce);
}
