#include "RestoreProgram.h"

#include "AccessKeys.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "ProgramMain.h"
#include "RestoreMain.h"
#include "StopSignals.h"

#include <QApplication>

int RunRestoreProgram(int argc, char** argv, const TRestoreFormMaker& MakeForm,
    const std::function<void(TMainForm& Form)>& Shown)
{
    ProgramMain::SetUpProcess();
    // Without a display the toolkit would abort; say why instead, also when
    // a display is named that cannot be reached.
    const QString name = QStringLiteral("LvRestore");
    // The command line is the program's alone: the toolkit never sees it.
    const QStringList params = ProgramMain::ProgramArgs(argc, argv);
    ProgramMain::CheckDisplay(name);
    if (!ProgramMain::CanShowWindows())
        return ProgramMain::NoDisplay(name);
    StopSignals::Install();
    ProgramMain::TToolkitArgs toolkit(argv);
    ProgramMain::TDisplayGuard guard(name);
    QApplication app(toolkit.Argc(), toolkit.Argv());
    guard.Done();
    QApplication::setApplicationName(name);
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    guard.PrepareEndTexts();
    AccessKeys::Install();
    const std::unique_ptr<TMainForm> form = MakeForm(params);

    // A termination signal cancels the running restore or open (its worker
    // removes the half-written file); the window then closes as the user
    // would close it (settings written, the temporary folder emptied).
    TStopSignalCloser closer(
        form.get(), [&form] { return form->Busy(); }, [&form] { form->Run().RequestStop(); });

    form->show();
    if (Shown)
        Shown(*form);
    return app.exec();
}
