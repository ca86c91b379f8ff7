// LvStarter: runs backup groups under their accounts, unattended when a
// scheduled task or a shortcut names them with -force, else edits them.
#include "DialogService.h"
#include "EventLog.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ShowMessageDlg.h"
#include "StarterMain.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    // Decided before the toolkit starts, which would give up without a
    // display: a batch run has nobody to show a window or a message to.
    const bool batch = IsBatchRun();
    if (!HaveDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LvStarter"));
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);

    // No question waits in a batch run; what would have been shown is left
    // on the standard error, which the task runner keeps.
    TUnattendedDialogService unattended;
    unattended.OnMessage = [](const TMessageRequest& Request) {
        QString text = Request.Hint;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        std::fprintf(stderr, "LvStarter: %s\n", text.toLocal8Bit().constData());
    };
    std::optional<TScopedDialogService> scoped;
    if (batch)
        scoped.emplace(&unattended);

    try {
        TMainForm form(params);
        if (form.CheckForce())
            return 0;
        form.show();
        app.exec();
    } catch (const std::exception& e) {
        ErrorDialog(ExceptionMessage(e));
    }
    return 0;
}
