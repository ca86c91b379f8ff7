// LvDevices: copies folders of portable devices into a folder; with a task
// file and -force it backs the device up (with -close, or in a batch run,
// it writes its run log and ends; a batch run shows no window). The exit
// status tells the caller how it went (ExitStatus).
#include "AccessKeys.h"
#include "DeviceBackupRun.h"
#include "DeviceCore.h"
#include "DeviceWindow.h"
#include "DialogService.h"
#include "EventLog.h"
#include "ExitStatus.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PortableDevices.h"
#include "ProgramMain.h"
#include "ShowMessageDlg.h"
#include "StopSignals.h"
#include "StringUtils.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line for whoever reads the standard error (a terminal, a file, the
// task runner's pipe); nothing when it is not open.
void sayOnStderr(const QString& Text)
{
    struct stat st { };
    if (::fstat(STDERR_FILENO, &st) != 0)
        return;
    SayOnStderr(QStringLiteral("LvDevices: ") + Text);
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: a termination signal that comes while the program
    // starts stops the run as a cancel would (the log and the line below
    // still tell), instead of ending the program without a word.
    StopSignals::Install();
    ProgramMain::SetUpProcess();
    const QString name = QStringLiteral("LvDevices");
    // The command line is the program's alone: the toolkit never sees it.
    const QStringList params = ProgramMain::ProgramArgs(argc, argv);
    // Decided before the toolkit starts, which would give up without a
    // display or wait for one that does not answer: a batch run has nobody
    // to show a window or a message to and never uses the display.
    const bool batch = ProgramMain::PrepareDisplay(name);
    PrepareDeviceRunProcess();

    // Phones that no desktop mount holds are read through libmtp.
    PortableDevices::SetMtpBackendFactory(PortableDevices::NewMtpBackend);

    ProgramMain::TToolkitArgs toolkit(argv);
    ProgramMain::TDisplayGuard guard(name);
    QApplication app(toolkit.Argc(), toolkit.Argv());
    guard.Done();
    QApplication::setApplicationName(name);
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    guard.PrepareEndTexts();
    AccessKeys::Install();
    const TBatchRunDialogs batchDialogs(batch, name);

    // Every end of a run that failed says its status in a line, as the
    // other programs do.
    const auto finish = [&name](int Status) {
        ProgramMain::ReportStatus(name, Status);
        return Status;
    };
    try {
        IDeviceHost host;
        TDeviceCore core(host);
        core.Init(name, params);
        core.IsBatch = batch;
        if (core.IsBatch && !core.ForceTask) {
            // The window would wait for a person who cannot be there.
            sayOnStderr(Tr("No display: a backup task and -force are needed to run without a window"));
            return finish(ExitStatus::RunFailed);
        }
        int status = ExitStatus::Ok;
        if (core.IsBatch) {
            // A termination signal stops the run as a cancel would: the
            // file being written keeps its old copy, and the log still tells.
            core.StartTimer();
            core.FormClose();
            status = core.StartStatus();
        } else {
            // With a display the window shows the run, also with -close,
            // which closes it at the end.
            status = ShowDeviceWindow(core);
            if (core.ForceTask && status == ExitStatus::Ok)
                status = core.StartStatus();
        }
        if (!core.RunLogNote().isEmpty())
            sayOnStderr(core.RunLogNote());
        if (StopSignals::Received() != 0) {
            sayOnStderr(TryFormat(Tr("Stopped by signal %d"), { StopSignals::Received() }));
            return finish(StopSignals::ExitCode());
        }
        if (status != ExitStatus::Ok && !core.StartFailure().isEmpty())
            sayOnStderr(core.StartFailure());
        else if (status == ExitStatus::Ok && !core.RunSummary().isEmpty())
            sayOnStderr(core.RunSummary());
        return finish(status);
    } catch (const std::exception& e) {
        sayOnStderr(ExceptionMessage(e));
        if (!batch)
            ErrorDialog(ExceptionMessage(e));
        return finish(ExitStatus::InternalError);
    }
}
