// lvbench_window: a zip archive or a backup folder restored through
// LvRestore's own window, as a user restores it: the form opens the archive
// on its zip page (a folder as "whole directory"), the destination is typed
// in, the restore button is clicked, and the run ends with its summary
// message. Prints the time from the click to that message.
//
//   lvbench_window [--replace] ARCHIVE|FOLDER DESTDIR
//
// --replace chooses "Overwrite all files" (otherwise the window's first-start
// rule applies). Run it offscreen (QT_QPA_PLATFORM=offscreen) with a HOME of
// its own: the window reads and writes its settings and its log there. A
// run with errors ends with the window of its error lines, which is taken
// as the summary and closed: the lines go to stderr and the status is 1.
// SIGINT, SIGTERM and SIGHUP stop the run as its Stop button does; the
// window closes as the program's does and the status is 128 + the signal.
#include "DetailInfoDlg.h"
#include "DialogService.h"
#include "FileLimit.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MainFormUtils.h"
#include "RestoreMain.h"
#include "StopSignals.h"
#include "StringUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// CPU seconds of the process so far: user, system.
std::pair<double, double> cpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return { secs(u.ru_utime), secs(u.ru_stime) };
}

// Takes the detail window of a run with errors (shown modally, not
// through the dialog service) as its summary, and closes it.
class TDetailAnswer : public QObject {
public:
    std::function<void(const QString& Info, const QStringList& Lines)> OnShown;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        auto* dlg = qobject_cast<TDetailInfoDialog*>(Watched);
        if (Event->type() == QEvent::Show && dlg) {
            QStringList lines;
            for (int i = 0; i < dlg->lbDetails->count(); ++i)
                lines << dlg->lbDetails->item(i)->text();
            if (OnShown)
                OnShown(dlg->laInfo->text(), lines);
            QTimer::singleShot(0, dlg, [guard = QPointer<TDetailInfoDialog>(dlg)] {
                if (guard)
                    guard->OKBtn->click();
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    bool replace = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--replace"))
            replace = true;
        else
            args << a;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: lvbench_window [--replace] ARCHIVE|FOLDER DESTDIR\n");
        return 2;
    }
    // A stop signal cancels the run instead of ending the process where it
    // stands (which would leave the program's private folder behind).
    StopSignals::Install();
    FileLimit::RaiseToHard();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LvRestore"));
    PrgName = QStringLiteral("LvRestore");

    // The summary is the end of the run; every other question is answered
    // as nobody is there.
    qint64 endNs = -1;
    std::pair<double, double> endCpu;
    QString summary;
    QElapsedTimer clock;
    TUnattendedDialogService dialogs;
    dialogs.OnMessage = [&](const TMessageRequest& Request) {
        if (endNs < 0 && clock.isValid()) {
            endNs = clock.nsecsElapsed();
            endCpu = cpuSeconds();
        }
        summary = Request.Hint;
    };
    TScopedDialogService scope(&dialogs);
    QStringList errors;
    TDetailAnswer details;
    details.OnShown = [&](const QString& Info, const QStringList& Lines) {
        if (endNs < 0 && clock.isValid()) {
            endNs = clock.nsecsElapsed();
            endCpu = cpuSeconds();
        }
        summary = Info;
        errors = Lines;
    };
    app.installEventFilter(&details);

    QElapsedTimer opening;
    opening.start();
    const bool folder = IsDirName(args[0]);
    TMainForm form(folder ? QStringList { QStringLiteral("-dir"), QStringLiteral("-path:") + args[0] }
                          : QStringList { args[0] });
    // As the program: a signal stops the run as its Stop button does.
    TStopSignalCloser closer(
        &form, [&form] { return form.Busy(); }, [&form] { form.Run().RequestStop(); });
    const auto stopped = [&form] {
        form.close();
        std::fprintf(stderr, "lvbench_window: stopped by signal %d\n", StopSignals::Received());
        return StopSignals::ExitCode();
    };
    form.show();
    QApplication::processEvents();
    if (StopSignals::Received())
        return stopped();
    if (folder ? !form.rbDirs->isChecked() : form.pcMain->currentWidget() != form.tsZipArchive) {
        std::fprintf(stderr, "lvbench_window: the source was not opened as it is restored\n");
        return 1;
    }
    const qint64 openNs = opening.nsecsElapsed();
    form.cbTarget->setCurrentText(args[1]);
    if (replace)
        form.rbOverwriteAll->setChecked(true);
    const std::pair<double, double> startCpu = cpuSeconds();
    clock.start();
    form.btRestore->click();
    if (endNs < 0) {
        endNs = clock.nsecsElapsed();
        endCpu = cpuSeconds();
    }
    QApplication::processEvents();
    if (StopSignals::Received())
        return stopped();
    std::printf("%s: %.3f s from the click to the summary (%.3f s user, %.3f s system); the window opened "
                "the source in %.3f s\n",
        qPrintable(summary), double(endNs) / 1e9, endCpu.first - startCpu.first,
        endCpu.second - startCpu.second, double(openNs) / 1e9);
    for (const QString& line : std::as_const(errors))
        SayOnStderr(line);
    form.close();
    return errors.isEmpty() ? 0 : 1;
}
