// LvRestore: restores files from the suite's backups.
#include "DialogService.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "RestoreMain.h"
#include "StopSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

bool haveDisplay()
{
    for (const char* v : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        if (const char* s = std::getenv(v); s && *s)
            return true;
    return false;
}

// Closes the dialog that waits for an answer, as its Cancel would.
void cancelModalDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
}

} // namespace

int main(int argc, char** argv)
{
    // Without a display the toolkit would abort; say why instead.
    if (!haveDisplay()) {
        std::fprintf(stderr, "LvRestore: no display (DISPLAY and WAYLAND_DISPLAY are empty).\n");
        return 1;
    }
    StopSignals::Install();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LvRestore"));
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    TMainForm form(params);

    // SIGINT, SIGTERM and SIGHUP are the user's Stop: the running restore
    // or open is cancelled (its worker removes the half-written file),
    // questions are answered with Cancel and nothing waits for a person any
    // more; once the form is idle it closes as the user would close it
    // (settings written, the temporary folder emptied) and the program ends
    // with 128 + the signal's number.
    TUnattendedDialogService unattended;
    QTimer closer;
    closer.setInterval(20);
    QSocketNotifier stop(StopSignals::NotifyFd(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        StopSignals::Acknowledge();
        SetDialogService(&unattended);
        form.Run().RequestStop();
        cancelModalDialog();
        closer.start();
    });
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form.Busy() || QApplication::activeModalWidget()) {
            form.Run().RequestStop();
            cancelModalDialog();
            return;
        }
        closer.stop();
        form.close();
        QCoreApplication::exit(StopSignals::ExitCode());
    });

    form.show();
    const int rc = app.exec();
    SetDialogService(nullptr);
    return rc;
}
