#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "DeviceMain.h"

#include <QApplication>

int ShowDeviceWindow(TDeviceCore& Core)
{
    TMainForm form(Core);
    form.show();
    QApplication::exec();
    return 0;
}
