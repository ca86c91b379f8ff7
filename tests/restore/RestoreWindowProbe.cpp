// lvrestorewindowprobe: LvRestore's window as the program shows it, with a
// display, its files from the command line; once shown it restores them
// into $LV_PROBE_TARGET as a press of Restore does. At the run's first
// progress it says "probe restoring" on the standard error and holds the
// run, the window still at work, until a stop signal came or the file
// $LV_PROBE_GO is there.
#include "RestoreMain.h"
#include "RestoreProgram.h"
#include "StopSignals.h"

#include <QComboBox>
#include <QCoreApplication>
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
    return RunRestoreProgram(
        argc, argv, [](const QStringList& Params) { return std::make_unique<TProbeForm>(Params); },
        [](TMainForm& Form) {
            QTimer::singleShot(200, &Form, [&Form] {
                Form.cbTarget->setCurrentText(qEnvironmentVariable("LV_PROBE_TARGET"));
                Form.btRestore->click();
            });
        });
}
