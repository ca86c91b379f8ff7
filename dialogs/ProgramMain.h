#pragma once
// The main block of the programs that can run unattended: translation, the
// program's unattended run on its core, which needs no window, and only when
// that leaves the work to a person the main form with the form's own check
// (messages of an interactive start). When either has done the work the
// program ends with the status it gives (ExitStatus.h); otherwise the form
// shows until it is closed. A batch run never builds the form. A run that
// would need a person where none can be (no display, a batch run of the
// task runner) ends at once with ExitStatus::RunFailed instead of waiting
// for ever behind an invisible window, and an exception that reaches this
// block ends the program with ExitStatus::InternalError.
#include "AccessKeys.h"
#include "DialogService.h"
#include "EventLog.h"
#include "ExitStatus.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ShowMessageDlg.h"
#include "StopSignals.h"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <optional>

// What a main form's check decided: no value shows the form; a value ends
// the program with that exit status.
using TCheckResult = std::optional<int>;

// A program's unattended run on its core, before any window exists: Params
// is the command line without the program, Batch tells that nobody can
// answer. It returns the exit status when the start was an unattended one
// (or a batch run) and is done; no value when a person is to work with the
// main form, having then shown nothing, so that the form's check can.
using TUnattendedRun = TCheckResult (*)(const QStringList& Params, bool Batch);

namespace ProgramMain {

// True when the toolkit can show a window: DISPLAY or WAYLAND_DISPLAY names
// a display, or QT_QPA_PLATFORM chooses a platform that draws without one
// (offscreen, minimal).
bool CanShowWindows();
// Says on the standard error that program Name has no display and returns
// ExitStatus::RunFailed.
int NoDisplay(const QString& Name);
// Says on the standard error that nobody can use the window of this run
// (no display, or a batch run) and returns ExitStatus::RunFailed.
int NobodyThere(const QString& Name);
// The line for a non-zero Status on the standard error when that is a
// terminal, a file or a pipe, so a script, cron or the task runner's record
// tells why the run failed. Nothing for ExitStatus::Ok.
void ReportStatus(const QString& Name, int Status);
// The sentence for Status (translated).
QString StatusText(int Status);

// While the object lives, a toolkit that gives up because it cannot reach
// its display (a fatal message, which would abort the program) ends the
// program with the "no display" message and ExitStatus::RunFailed. Made
// just before the application object, ended (Done) just after it.
class TDisplayGuard {
public:
    explicit TDisplayGuard(const QString& Name);
    ~TDisplayGuard();
    TDisplayGuard(const TDisplayGuard&) = delete;
    TDisplayGuard& operator=(const TDisplayGuard&) = delete;
    void Done();

private:
    bool FActive = false;
};

} // namespace ProgramMain

template <class TForm>
int RunProgramMain(
    int argc, char** argv, const QString& Name, TUnattendedRun Unattended, TCheckResult (TForm::*Check)())
{
    // Decided before the toolkit starts, which would give up without a
    // display: a batch run has nobody to show a window or a message to, so
    // it never needs the display, which may be gone while DISPLAY still
    // names it (a user manager that outlived the session).
    const bool batch = IsBatchRun();
    if (batch)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ProgramMain::TDisplayGuard guard(Name);
    QApplication app(argc, argv);
    guard.Done();
    QApplication::setApplicationName(Name);
    QStringList params = QApplication::arguments();
    params.removeFirst();
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    AccessKeys::Install();

    int status = ExitStatus::Ok;
    {
        // No question waits in a batch run; what would have been shown is
        // left on the standard error, which the task runner keeps with the
        // task (the last runs' output beside its run state).
        const TBatchRunDialogs batchDialogs(batch, Name);
        try {
            // The form, its controls and dialogs cost most of a short run's
            // start; a run that shows nothing does without them.
            if (const TCheckResult done = Unattended(params, batch))
                status = *done;
            else if (batch)
                status = ProgramMain::NobodyThere(Name);
            else {
                TForm form(params);
                if (const TCheckResult checked = (form.*Check)())
                    status = *checked;
                else {
                    form.show();
                    app.exec();
                }
            }
        } catch (const std::exception& e) {
            ErrorDialog(ExceptionMessage(e));
            status = ExitStatus::InternalError;
        } catch (...) {
            ErrorDialog(ProgramMain::StatusText(ExitStatus::InternalError));
            status = ExitStatus::InternalError;
        }
    }
    if (StopSignals::Received() != 0)
        status = StopSignals::ExitCode();
    ProgramMain::ReportStatus(Name, status);
    return status;
}
