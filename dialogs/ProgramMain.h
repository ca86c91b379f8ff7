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
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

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

// What every program does first, before it writes a line: the open-file
// limit raised (FileLimit), and a closed standard error made harmless
// (StopSignals::IgnoreBrokenPipes), so that neither changes how a run ends.
void SetUpProcess();

// The program's arguments without the program itself, as the system handed
// them over: read before the toolkit starts, which would take its own
// options (-platform, -reverse, -style, -qwindowtitle, ...) out of them,
// names after "--" included.
QStringList ProgramArgs(int argc, char** argv);

// The command line the toolkit gets: the program alone. The toolkit takes
// its settings from its environment variables instead (QT_QPA_PLATFORM,
// QT_STYLE_OVERRIDE, QT_SCALE_FACTOR, ...). Lives as long as the
// application object.
class TToolkitArgs {
public:
    explicit TToolkitArgs(char** argv);
    TToolkitArgs(const TToolkitArgs&) = delete;
    TToolkitArgs& operator=(const TToolkitArgs&) = delete;
    int& Argc() { return FArgc; }
    char** Argv() { return FArgv; }

private:
    int FArgc = 1;
    char* FArgv[2] = { nullptr, nullptr };
};

// Before the toolkit starts, which would wait for ever for a display that
// does not answer: a display named by DISPLAY or WAYLAND_DISPLAY that does
// not answer a new client within DisplayProbe::AnswerMs (gone, stopped,
// hung) is dropped from the environment with a line on the standard error,
// so the run goes on as one without a display: an unattended run without
// its windows, a start that needs one with "no display". Nothing is asked
// in a run of the task runner, which never uses the display, or when the
// toolkit's platform draws without one.
void CheckDisplay(const QString& Name);
// CheckDisplay, then a batch run gets the platform that needs no display
// (offscreen). True for a batch run.
bool PrepareDisplay(const QString& Name);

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

// While the object lives the toolkit connects to its display. When it
// gives up (a fatal message, which would abort the program), when it does
// not finish within DisplayProbe::ConnectMs (a display that stopped
// answering after the probe), or when the platform gave no screen at all
// (Done), the program starts again in its own process without the
// display, with a line that says why: an unattended run does its work
// without a window, a start that needs one ends with "no display" and
// ExitStatus::RunFailed. The toolkit's messages meanwhile are held and
// passed on once it is connected. Made just before the application
// object, ended (Done) just after it, and kept as long as the program
// uses the display: when its events stop for DisplayProbe::ConnectMs and
// the display does not answer either, the program is held by a display
// that hangs and ends with a line that says so and ExitStatus::RunFailed,
// or, once its run is over (Finished), quietly with the run's status, or
// with an outcome decided before its messages (RunOutcome), said as a run
// without windows says it. From its start a stop signal ends the program
// within StopSignals::EndMs, whatever its main thread waits for, until the
// guard ends: kept last in main, so that a program that ends by itself,
// even just before the bound, ends with its own status. None of these ends
// leaves the private temporary folder behind.
class TDisplayGuard {
public:
    explicit TDisplayGuard(const QString& Name);
    ~TDisplayGuard();
    TDisplayGuard(const TDisplayGuard&) = delete;
    TDisplayGuard& operator=(const TDisplayGuard&) = delete;
    void Done();
    // The lines a stop signal's bound writes when it ends the program, in
    // the language now in force: made when the guard starts and again once
    // the translation is set up.
    void PrepareEndTexts();
    // The run is over and its Status said: a display that hangs the
    // toolkit's teardown from now on changes nothing of the outcome.
    void Finished(int Status) { FFinished = Status; }

private:
    void watch();

    bool FActive = false;
    bool FNoSharedMemory = false;
    std::thread FWatch;
    std::mutex FWatchMutex;
    std::condition_variable FWatchChange;
    bool FEnd = false;
    bool FConnected = false;
    // The display the toolkit uses (DISPLAY or WAYLAND_DISPLAY); empty
    // when it uses none, which is then not watched.
    QByteArray FWatched;
    bool FWatchedWayland = false;
    // When the main thread last ran its events (steady clock, ms).
    std::atomic<qint64> FBeat { 0 };
    std::atomic<int> FFinished { -1 };
};

} // namespace ProgramMain

template <class TForm>
int RunProgramMain(
    int argc, char** argv, const QString& Name, TUnattendedRun Unattended, TCheckResult (TForm::*Check)())
{
    ProgramMain::SetUpProcess();
    // The command line is the program's alone: the toolkit never sees it.
    const QStringList params = ProgramMain::ProgramArgs(argc, argv);
    // Decided before the toolkit starts, which would give up without a
    // display or wait for one that does not answer: a batch run has nobody
    // to show a window or a message to, so it never needs the display,
    // which may be gone while DISPLAY still names it (a user manager that
    // outlived the session).
    const bool batch = ProgramMain::PrepareDisplay(Name);

    ProgramMain::TToolkitArgs toolkit(argv);
    ProgramMain::TDisplayGuard guard(Name);
    QApplication app(toolkit.Argc(), toolkit.Argv());
    guard.Done();
    QApplication::setApplicationName(Name);
    InitTranslation(GetIniPath(QLatin1String(CurrentVersionFolder)), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units"), QStringLiteral("dialogs") }, params);
    guard.PrepareEndTexts();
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
                status = HaveDisplay() ? ProgramMain::NobodyThere(Name) : ProgramMain::NoDisplay(Name);
            else {
                TForm form(params);
                if (const TCheckResult checked = (form.*Check)())
                    status = *checked;
                // A stop (a lost display too) that came while the check
                // asked or told something shows no window any more.
                else if (StopSignals::Received() == 0) {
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
    guard.Finished(status);
    return status;
}
