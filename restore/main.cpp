// LvRestore: restores files from the suite's backups.
#include "LangUtils.h"
#include "LvUtils.h"
#include "RestoreMain.h"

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LvRestore"));
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    TMainForm form(params);
    form.show();
    return app.exec();
}
