#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "DeviceMain.h"
#include "MainFormUtils.h"

#include <QApplication>

int ShowDeviceWindow(TDeviceCore& Core)
{
    TMainForm form(Core);
    // A termination signal stops a running backup as a cancel would (the
    // core watches for it; the file being written keeps its old copy), then
    // the window closes as Quit closes it, with its settings written.
    TStopSignalCloser closer(&form, [&form] { return form.Busy(); });
    form.show();
    return QApplication::exec();
}
