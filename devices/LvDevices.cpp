// LvDevices: copies folders of portable devices into a folder; with a task
// file, -force and -close (or in a batch run) it backs the device up
// unattended, writes its run log and ends without a window.
#include "AccessKeys.h"
#include "DeviceCore.h"
#include "DeviceWindow.h"
#include "DialogService.h"
#include "EventLog.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ShowMessageDlg.h"
#include "StopSignals.h"

#include <QApplication>
#include <QStringList>

#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv)
{
    // Decided before the toolkit starts, which would give up without a
    // display: a batch run has nobody to show a window or a message to.
    const bool batch = IsBatchRun();
    // Without TZ the C library looks at /etc/localtime again for every
    // conversion, several times for each file of a run.
    if (qEnvironmentVariableIsEmpty("TZ"))
        setenv("TZ", ":/etc/localtime", 1);
    // Each file's compression takes and gives back the same few hundred
    // KiB; the heap keeps them instead of returning them to the system and
    // faulting them in again for the next file.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (!HaveDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    const QString name = QStringLiteral("LvDevices");
    QApplication::setApplicationName(name);
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    AccessKeys::Install();
    const TBatchRunDialogs batchDialogs(batch, name);

    try {
        IDeviceHost host;
        TDeviceCore core(host);
        core.Init(name, params);
        core.IsBatch = batch;
        if (!core.UnattendedOnly())
            return ShowDeviceWindow(core);
        // A termination signal stops the run as a cancel would: the file
        // being written keeps its old copy, and the log still tells.
        StopSignals::Install();
        // A task that did not load keeps the window open, as after an
        // interactive start; a batch run has nobody to show it to.
        if (!core.StartTimer() && !core.IsBatch)
            return ShowDeviceWindow(core);
        core.FormClose();
        if (StopSignals::Received() != 0)
            return StopSignals::ExitCode();
    } catch (const std::exception& e) {
        ErrorDialog(ExceptionMessage(e));
    }
    return 0;
}
