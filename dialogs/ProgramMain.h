#pragma once
// The main block of the programs that can run unattended: translation, the
// main form, and the form's check whether it has already done the work
// (an unattended run), after which the program ends without a window;
// otherwise the form shows until it is closed. No program sets an exit code
// of its own.
#include "DialogService.h"
#include "EventLog.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ShowMessageDlg.h"

#include <QApplication>
#include <QStringList>

#include <cstdlib>

template <class TForm> int RunProgramMain(int argc, char** argv, const QString& Name, bool (TForm::*Check)())
{
    // Decided before the toolkit starts, which would give up without a
    // display: a batch run has nobody to show a window or a message to.
    const bool batch = IsBatchRun();
    if (!HaveDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(Name);
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);

    // No question waits in a batch run; what would have been shown is left
    // on the standard error, which the task runner keeps.
    const TBatchRunDialogs batchDialogs(batch, Name);

    try {
        TForm form(params);
        if ((form.*Check)())
            return 0;
        form.show();
        app.exec();
    } catch (const std::exception& e) {
        ErrorDialog(ExceptionMessage(e));
    }
    return 0;
}
