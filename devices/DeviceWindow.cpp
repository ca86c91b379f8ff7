#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "LangUtils.h"

#include <cstdio>

int ShowDeviceWindow(TDeviceCore& Core)
{
    // Until the main form is there, only the window-less starts work.
    std::fprintf(stderr, "LvDevices: %s\n",
        qPrintable(
            Tr("The window of this program is not available; start it with a task and -force -close.")));
    return 0;
}
