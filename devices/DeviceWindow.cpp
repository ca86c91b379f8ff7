#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "DeviceMain.h"
#include "MainFormUtils.h"
#include "StopSignals.h"

#include <QApplication>

int ShowDeviceWindow(TDeviceCore& Core)
{
    TMainForm form(Core);
    // A termination signal stops a running backup as a cancel would (the
    // core watches for it; the file being written keeps its old copy), then
    // the window closes as Quit closes it, with its settings written.
    TStopSignalCloser closer(&form, [&form] { return form.Busy(); });
    // A stop (a lost display too) that came meanwhile shows no window.
    if (StopSignals::Received() != 0)
        return StopSignals::ExitCode();
    form.show();
    return QApplication::exec();
}
