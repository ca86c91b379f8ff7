#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "LangUtils.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

int ShowDeviceWindow(TDeviceCore& Core)
{
    // Until the main form is there, the program says so and stays as its
    // window would, until it is closed: a termination signal ends it with
    // its settings written.
    std::fprintf(stderr, "LvDevices: %s\n",
        qPrintable(
            Tr("The window of this program is not available; start it with a task and -force -close.")));
    StopSignals::Install();
    QSocketNotifier stop(StopSignals::NotifyFd(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [] {
        StopSignals::Acknowledge();
        QCoreApplication::exit(StopSignals::ExitCode());
    });
    const int result = QCoreApplication::exec();
    Core.FormClose();
    return result;
}
