#include "DeviceWindow.h"

#include "DeviceCore.h"
#include "DeviceMain.h"
#include "DialogService.h"
#include "StopSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

int ShowDeviceWindow(TDeviceCore& Core)
{
    TMainForm form(Core);

    // SIGINT, SIGTERM and SIGHUP are the user's Stop: a running backup stops
    // as a cancel would (the core watches for the signal, the file being
    // written keeps its old copy), questions are answered for nobody, and
    // once the window is idle it closes as Quit closes it (settings written);
    // the program ends with 128 + the signal's number.
    StopSignals::Install();
    TUnattendedDialogService unattended;
    QTimer closer;
    closer.setInterval(20);
    QSocketNotifier stop(StopSignals::NotifyFd(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        StopSignals::Acknowledge();
        SetDialogService(&unattended);
        closer.start();
    });
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
            return;
        }
        if (form.Busy())
            return;
        closer.stop();
        form.close();
        QCoreApplication::exit(StopSignals::ExitCode());
    });

    form.show();
    const int rc = QApplication::exec();
    SetDialogService(nullptr);
    return rc;
}
