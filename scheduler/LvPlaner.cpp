// LvPlaner: performs one step of an alternating backup schedule when a
// scheduled task or a shortcut names the schedule, else edits the
// schedules.
#include "InitProg.h"
#include "PlanerMain.h"
#include "PlanerStart.h"
#include "ProgramMain.h"
#include "StopSignals.h"
#include "StyleUtils.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace {

// The step's messages in a start with a display. A stop signal that comes
// while one shows (the step takes them once its backup has started) ends
// the message: the step then says its line where an unattended run says
// it, and the program ends with the signal's status.
class TStoppableHost : public IScheduleHost {
public:
    void ShowInfo(const QString& Text, int Delay) override
    {
        untilStopped([&] { IScheduleHost::ShowInfo(Text, Delay); });
    }
    void ShowError(const QString& Text) override
    {
        untilStopped([&] { IScheduleHost::ShowError(Text); });
    }

private:
    static void untilStopped(const std::function<void()>& Show)
    {
        std::unique_ptr<QSocketNotifier> stop;
        if (const int fd = StopSignals::NotifyFd(); fd >= 0) {
            stop = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(stop.get(), &QSocketNotifier::activated, [] {
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            });
        }
        Show();
    }
};

TCheckResult runUnattended(const QStringList& Params, bool Batch)
{
    TStoppableHost host;
    TPlanerStart start(host);
    return start.RunUnattended(PrgName, Params, Batch, [Batch](bool Dark) {
        if (!Batch)
            ApplyProgramStyle(Dark);
    });
}

} // namespace

int main(int argc, char** argv)
{
    return RunProgramMain<THauptForm>(
        argc, argv, QStringLiteral("LvPlaner"), runUnattended, &THauptForm::CheckSchedule);
}
