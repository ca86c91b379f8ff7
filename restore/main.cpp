// LvRestore: restores files from the suite's backups.
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "RestoreMain.h"
#include "StopSignals.h"

#include <QApplication>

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

    // A termination signal cancels the running restore or open (its worker
    // removes the half-written file); the window then closes as the user
    // would close it (settings written, the temporary folder emptied).
    TStopSignalCloser closer(
        &form, [&form] { return form.Busy(); }, [&form] { form.Run().RequestStop(); });

    form.show();
    return app.exec();
}
