// lvrestorewindowprobe: LvRestore's window as the program shows it, with a
// display, its files from the command line; once shown it restores them
// into $LV_PROBE_TARGET as a press of Restore does. At the run's first
// progress it says "probe restoring" on the standard error and holds the
// run, the window still at work, until a stop signal came or the file
// $LV_PROBE_GO is there.
#include "AccessKeys.h"
#include "FileLimit.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "ProgramMain.h"
#include "RestoreMain.h"
#include "StopSignals.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

class TProbeForm : public TMainForm {
public:
    using TMainForm::TMainForm;

    void ShowPosition(int Percent) override
    {
        TMainForm::ShowPosition(Percent);
        if (FHeld)
            return;
        FHeld = true;
        std::fputs("probe restoring\n", stderr);
        std::fflush(stderr);
        const QString go = qEnvironmentVariable("LV_PROBE_GO");
        while (StopSignals::Received() == 0 && !QFileInfo::exists(go)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
    }

private:
    bool FHeld = false;
};

} // namespace

int main(int argc, char** argv)
{
    FileLimit::RaiseToHard();
    const QString name = QStringLiteral("LvRestore");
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
    TProbeForm form(params);
    TStopSignalCloser closer(
        &form, [&form] { return form.Busy(); }, [&form] { form.Run().RequestStop(); });
    form.show();
    QTimer::singleShot(200, &form, [&form] {
        form.cbTarget->setCurrentText(qEnvironmentVariable("LV_PROBE_TARGET"));
        form.btRestore->click();
    });
    return app.exec();
}
