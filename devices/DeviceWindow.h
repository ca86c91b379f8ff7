#pragma once
// The window of LvDevices for starts that need one (without -force and
// -close): shows the main form on Core and runs the event loop until it
// closes. The window-less starts never come here.
class TDeviceCore;

// The program's result.
int ShowDeviceWindow(TDeviceCore& Core);
