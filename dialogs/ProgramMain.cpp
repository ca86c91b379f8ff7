#include "ProgramMain.h"

#include "DialogBase.h"
#include "DisplayProbe.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name the display guard reports under; set while a guard is active.
QByteArray guardedName;
QtMessageHandler previousHandler = nullptr;

void writeLine(const QString& Line)
{
    const QByteArray bytes = Line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString noDisplayText(const QString& Name)
{
    // Not translated: without a display the catalogs may not be loaded yet.
    return Name + QStringLiteral(": no display (DISPLAY and WAYLAND_DISPLAY name none that can be reached).");
}

void guardHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    if (Type != QtFatalMsg) {
        if (previousHandler)
            previousHandler(Type, Context, Message);
        else
            writeLine(Message);
        return;
    }
    // The toolkit would abort: a failed run, not a crash. Its own words
    // still say which platform failed.
    writeLine(Message);
    writeLine(noDisplayText(QString::fromLocal8Bit(guardedName)));
    std::_Exit(ExitStatus::RunFailed);
}

// True when the toolkit is told to use a platform that draws without a
// display ("offscreen:fontengine=freetype;xcb" lists platforms with their
// options; Offscreen: only the first counts, the one the toolkit tries
// first).
bool displayFreePlatform(bool FirstOnly)
{
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        const QString name = entry.section(u':', 0, 0).trimmed();
        if (name.compare(QLatin1String("offscreen"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("minimal"), Qt::CaseInsensitive) == 0)
            return true;
        if (FirstOnly)
            return false;
    }
    return false;
}

} // namespace

QStringList ProgramMain::ProgramArgs(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

ProgramMain::TToolkitArgs::TToolkitArgs(char** argv)
{
    FArgv[0] = argv[0];
}

void ProgramMain::CheckDisplay(const QString& Name)
{
    if (IsTaskRunnerRun() || displayFreePlatform(true))
        return;
    // Not translated: the catalogs are not loaded yet.
    const auto drop = [&Name](const char* Variable) {
        writeLine(Name + QStringLiteral(": the display \"%1\" (%2) does not answer; the run goes on without it.")
                             .arg(qEnvironmentVariable(Variable), QLatin1String(Variable)));
        unsetenv(Variable);
    };
    const QByteArray x11 = qgetenv("DISPLAY");
    // A socket handed over by the compositor needs no asking.
    const QByteArray wayland
        = qEnvironmentVariableIsEmpty("WAYLAND_SOCKET") ? qgetenv("WAYLAND_DISPLAY") : QByteArray();
    if (x11.isEmpty() && wayland.isEmpty())
        return;
    // Both at once: two displays that do not answer cost one wait.
    const DisplayProbe::TAnswers answers = DisplayProbe::Ask(x11, wayland);
    if (!x11.isEmpty() && !answers.X11)
        drop("DISPLAY");
    if (!wayland.isEmpty() && !answers.Wayland)
        drop("WAYLAND_DISPLAY");
}

bool ProgramMain::PrepareDisplay(const QString& Name)
{
    CheckDisplay(Name);
    const bool batch = IsBatchRun();
    if (batch)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return batch;
}

bool ProgramMain::CanShowWindows()
{
    return HaveDisplay() || displayFreePlatform(false);
}

int ProgramMain::NoDisplay(const QString& Name)
{
    writeLine(noDisplayText(Name));
    return ExitStatus::RunFailed;
}

int ProgramMain::NobodyThere(const QString& Name)
{
    writeLine(Name + QStringLiteral(": ")
        + DlgTr("Nobody can use the window of this run (no display, or a run of the task runner); "
                "nothing was done."));
    return ExitStatus::RunFailed;
}

QString ProgramMain::StatusText(int Status)
{
    switch (Status) {
    case ExitStatus::Ok:
        return DlgTr("the run did what was asked");
    case ExitStatus::RunFailed:
        return DlgTr("errors during the run");
    case ExitStatus::BadInput:
        return DlgTr("unusable command line or settings");
    case ExitStatus::InternalError:
        return DlgTr("internal error");
    default:
        break;
    }
    if (Status > ExitStatus::SignalBase)
        return DlgTr("ended by signal %1").arg(Status - ExitStatus::SignalBase);
    return DlgTr("errors during the run");
}

void ProgramMain::ReportStatus(const QString& Name, int Status)
{
    if (Status == ExitStatus::Ok)
        return;
    // A closed standard error may have been reused for a file of ours.
    struct stat st { };
    if (::fstat(STDERR_FILENO, &st) != 0
        || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return;
    writeLine(Name + QStringLiteral(": ") + DlgTr("exit status %1: %2").arg(Status).arg(StatusText(Status)));
}

ProgramMain::TDisplayGuard::TDisplayGuard(const QString& Name)
{
    guardedName = Name.toLocal8Bit();
    previousHandler = qInstallMessageHandler(guardHandler);
    FActive = true;
}

ProgramMain::TDisplayGuard::~TDisplayGuard()
{
    Done();
}

void ProgramMain::TDisplayGuard::Done()
{
    if (!FActive)
        return;
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    FActive = false;
    // A platform without a screen (a frame buffer that is not there) gives
    // up only when the first window is made, with an abort.
    if (QGuiApplication::instance() != nullptr && QGuiApplication::primaryScreen() == nullptr) {
        writeLine(noDisplayText(QString::fromLocal8Bit(guardedName)));
        std::_Exit(ExitStatus::RunFailed);
    }
}
