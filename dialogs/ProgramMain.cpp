#include "ProgramMain.h"

#include "DialogBase.h"
#include "DisplayProbe.h"
#include "FileLimit.h"
#include "FileNames.h"
#include "ProgramFile.h"
#include "RunOutcome.h"
#include "StringUtils.h"
#include "XdgDirs.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// The name the display guard reports under; set while a guard is active.
QByteArray guardedName;
QtMessageHandler previousHandler = nullptr;

// The toolkit's messages while it connects: passed on once it is
// connected, replaced by the suite's own words when it cannot (its own
// advice to reinstall the application, which would mislead).
struct THeldMessage {
    QtMsgType Type;
    const char* File;
    int Line;
    const char* Function;
    const char* Category;
    QString Text;
};
std::mutex heldMutex;
QList<THeldMessage> heldMessages;

// The program started again without the display: its command line and
// its environment without the display's variables, made before the
// toolkit starts, when no other thread can change them.
std::vector<std::string> againArgs;
std::vector<std::string> againEnv;
std::string againProgram;
// The displays named when the guard began, for the line that drops them.
QString guardedDisplays;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeLine(const QString& Line)
{
    SayOnStderr(Line);
}

QString noDisplayText(const QString& Name)
{
    // Not translated: without a display the catalogs may not be loaded yet.
    return Name + QStringLiteral(": no display (DISPLAY and WAYLAND_DISPLAY name none that can be reached).");
}

bool isDisplayVariable(const char* Entry)
{
    for (const char* name : { "DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=" })
        if (std::strncmp(Entry, name, std::strlen(name)) == 0)
            return true;
    return false;
}

// '"NAME" (VARIABLE)' for each display variable that names one.
QString namedDisplays()
{
    QStringList named;
    for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY" })
        if (const QString value = qEnvironmentVariable(variable); !value.isEmpty())
            named << QStringLiteral("\"%1\" (%2)").arg(value, QLatin1String(variable));
    return named.join(QLatin1String(" and "));
}

void prepareStartWithoutDisplay()
{
    againArgs.clear();
    againEnv.clear();
    againProgram = EncodeFileName(ProgramFile::Path()).toStdString();
    QByteArray cmdline;
    QFile own(QStringLiteral("/proc/self/cmdline"));
    if (own.open(QIODevice::ReadOnly))
        cmdline = own.readAll();
    for (const QByteArray& arg : cmdline.split('\0'))
        againArgs.emplace_back(arg.constData(), size_t(arg.size()));
    // The split leaves an empty piece behind the last terminator.
    if (!againArgs.empty() && againArgs.back().empty() && cmdline.endsWith('\0'))
        againArgs.pop_back();
    for (char** e = environ; e && *e; ++e)
        if (!isDisplayVariable(*e))
            againEnv.emplace_back(*e);
    // The new start finds its soft limit raised already: the one this start
    // was given goes along, for the programs it starts.
    if (std::string given = FileLimit::RestartEntry(); !given.empty())
        againEnv.push_back(std::move(given));
    guardedDisplays = namedDisplays();
}

// The toolkit could not connect to the display (Why says what it did): the
// program starts again in its own process without the display, as a start
// whose display did not answer the probe does. An unattended run then
// does its work without a window; a start that needs one says "no
// display". Never returns.
[[noreturn]] void goOnWithoutDisplay(const QString& Why)
{
    const QString name = QString::fromLocal8Bit(guardedName);
    // Neither the end below nor the start again removes it.
    XdgDirs::RemovePrivateTempDir();
    // A termination signal that came meanwhile ends the program as it
    // would have ended the run.
    if (StopSignals::Received() != 0)
        std::_Exit(StopSignals::ExitCode());
    if (!guardedDisplays.isEmpty() && !againArgs.empty()) {
        writeLine(name + QStringLiteral(": the display ") + guardedDisplays + u' ' + Why
            + QStringLiteral("; the run goes on without it."));
        std::vector<char*> argv;
        for (std::string& a : againArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : againEnv)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The program's file as it was named at the start: an install or
        // a rebuild since then put the new program there. The file that
        // runs now, when no program stands there any more.
        if (!againProgram.empty())
            ::execve(againProgram.c_str(), argv.data(), envp.data());
        ::execve("/proc/self/exe", argv.data(), envp.data());
    }
    writeLine(noDisplayText(name));
    std::_Exit(ExitStatus::RunFailed);
}

QString statusLine(const QString& Name, int Status)
{
    return Name + QStringLiteral(": ")
        + DlgTr("exit status %1: %2").arg(Status).arg(ProgramMain::StatusText(Status));
}

void guardHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    // Without a runtime folder (a cron job, no logind) the toolkit makes a
    // private one of its own and says so first; that notice would stand on
    // the standard error where an unattended run's reason belongs.
    if (Type == QtWarningMsg && Message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (Type != QtFatalMsg) {
        const std::lock_guard<std::mutex> lock(heldMutex);
        heldMessages.append(
            { Type, Context.file, Context.line, Context.function, Context.category, Message });
        return;
    }
    // The toolkit would abort: a failed start, not a crash.
    goOnWithoutDisplay(QStringLiteral("could not be connected to"));
}

// The toolkit is connected to an X display, which the guard watches.
std::atomic<bool> x11Connected { false };
// The toolkit is connected to a Wayland display, which the guard watches.
std::atomic<bool> waylandConnected { false };
// That display was lost while the program ran, and taken as a stop.
std::atomic<bool> displayLost { false };

// The X server is gone (the session ended: a logout) while the program
// runs: a stop as the session's SIGHUP is. The run stops its backups, says
// the stop and writes its log and summary without the display; the
// signal's bound still ends a program that could not. A run whose outcome
// was decided keeps it.
void takeDisplayLoss()
{
    if (displayLost.exchange(true))
        return;
    const QString name = QString::fromLocal8Bit(guardedName);
    if (int decided = 0; RunOutcome::SayDecided(decided)) {
        writeLine(name + QStringLiteral(": the display ") + guardedDisplays
            + QStringLiteral(" was lost while the program showed the run's outcome."));
        ProgramMain::ReportStatus(name, decided);
        XdgDirs::RemovePrivateTempDir();
        std::_Exit(decided);
    }
    StopSignals::Install();
    // A stop under way (a logout sends SIGTERM as it ends the display) keeps
    // its signal: the loss adds nothing to it.
    if (const int stopping = StopSignals::Received(); stopping != 0) {
        writeLine(name + QStringLiteral(": the display ") + guardedDisplays
            + QStringLiteral(" was lost (the session ended) while the run stopped on the signal %1.")
                  .arg(stopping));
        return;
    }
    writeLine(name + QStringLiteral(": the display ") + guardedDisplays
        + QStringLiteral(" was lost (the session ended); the run is stopped as by the signal %1.")
              .arg(SIGHUP));
    ::raise(SIGHUP);
}

} // namespace

// The toolkit's event processing asks the X connection for an error first
// and ends the program (exit(1)) on one, in the middle of the run, when the
// server is gone. Defined here, it answers the toolkit in place of the X
// library (the programs export it): the event processing is told of no
// error once the loss was taken as a stop (takeDisplayLoss), so the
// program goes on to its end without the display; every other caller is
// told the truth, so nothing waits for answers that cannot come.
extern "C" {
struct xcb_connection_t;
__attribute__((visibility("default"))) int xcb_connection_has_error(xcb_connection_t* Connection)
{
    using TReal = int (*)(xcb_connection_t*);
    static const TReal real = [] {
        void* lib = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return lib ? reinterpret_cast<TReal>(::dlsym(lib, "xcb_connection_has_error")) : TReal(nullptr);
    }();
    const int error = real ? real(Connection) : 0;
    if (error == 0 || !x11Connected.load())
        return error;
    Dl_info caller {};
    if (::dladdr(__builtin_return_address(0), &caller) == 0 || caller.dli_sname == nullptr
        || std::strstr(caller.dli_sname, "processXcbEvents") == nullptr)
        return error;
    takeDisplayLoss();
    return 0;
}
}

// The toolkit's Wayland client ends the program (_exit(1)) as soon as a
// call to the Wayland library fails: the compositor is gone. Defined here,
// these answer the toolkit's Wayland library in place of the Wayland
// library (the programs export them); every other caller is told the
// truth. A failure of the connection is taken as a stop (takeDisplayLoss);
// from then on the main thread is told that nothing came and nothing is to
// be read, so it goes on to its end without the display, and the toolkit's
// event threads end where they meet the broken connection, so that nothing
// waits for them when the toolkit is torn down.
struct wl_display;
struct wl_event_queue;

namespace {

// Where the toolkit's Wayland library is loaded, once it is.
struct TCodeRange {
    std::uintptr_t Start = 0;
    std::uintptr_t End = 0;
};
std::atomic<bool> waylandLibraryFound { false };
TCodeRange waylandLibrary;
std::mutex waylandLibraryMutex;

int findWaylandLibrary(dl_phdr_info* Info, size_t, void* Data)
{
    if (Info->dlpi_name == nullptr || std::strstr(Info->dlpi_name, "libQt6WaylandClient.so") == nullptr)
        return 0;
    auto* range = static_cast<TCodeRange*>(Data);
    for (int i = 0; i < Info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = Info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD)
            continue;
        const std::uintptr_t start = Info->dlpi_addr + h.p_vaddr;
        if (range->Start == 0 || start < range->Start)
            range->Start = start;
        range->End = std::max<std::uintptr_t>(range->End, start + h.p_memsz);
    }
    return 1;
}

bool calledByToolkit(const void* Caller)
{
    // Looked for again until it is loaded: another library may call the
    // Wayland library first.
    if (!waylandLibraryFound.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(waylandLibraryMutex);
        if (!waylandLibraryFound.load()) {
            TCodeRange found;
            ::dl_iterate_phdr(findWaylandLibrary, &found);
            if (found.End == 0)
                return false;
            waylandLibrary = found;
            waylandLibraryFound.store(true, std::memory_order_release);
        }
    }
    const auto at = reinterpret_cast<std::uintptr_t>(Caller);
    return at >= waylandLibrary.Start && at < waylandLibrary.End;
}

// The Wayland library's own function Name.
void* waylandFunction(const char* Name)
{
    void* lib = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return lib ? ::dlsym(lib, Name) : nullptr;
}

// The connection broke and the loss was taken.
std::atomic<bool> waylandLost { false };

// After the loss: the main thread goes on as if nothing had come; the
// toolkit's event thread ends here (its wait for events would never end,
// and its end is waited for when the toolkit is torn down).
int afterWaylandLoss()
{
    if (::gettid() != ::getpid())
        ::pthread_exit(nullptr);
    return 0;
}

// Result of a call of the toolkit on Display: a failure of a connection in
// error is the display's loss.
int waylandResult(int Result, wl_display* Display)
{
    using TGetError = int (*)(wl_display*);
    static const auto getError = reinterpret_cast<TGetError>(waylandFunction("wl_display_get_error"));
    if (Result >= 0 || !waylandConnected.load() || getError == nullptr || getError(Display) == 0)
        return Result;
    waylandLost = true;
    takeDisplayLoss();
    return afterWaylandLoss();
}

template <class TFunction> TFunction realWayland(const char* Name)
{
    return reinterpret_cast<TFunction>(waylandFunction(Name));
}

// A call that reads or dispatches events, made by Caller: the toolkit's
// calls meet the loss; every other caller gets what the library says.
template <class TReal, class... TArgs>
int toolkitRead(TReal Real, const void* Caller, wl_display* Display, TArgs... Args)
{
    const bool toolkit = calledByToolkit(Caller);
    if (toolkit && waylandLost.load())
        return afterWaylandLoss();
    const int r = Real ? Real(Display, Args...) : -1;
    return toolkit ? waylandResult(r, Display) : r;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) int wl_display_dispatch_queue_pending(
    wl_display* Display, wl_event_queue* Queue)
{
    static const auto real = realWayland<int (*)(wl_display*, wl_event_queue*)>(__func__);
    return toolkitRead(real, __builtin_return_address(0), Display, Queue);
}

__attribute__((visibility("default"))) int wl_display_dispatch_pending(wl_display* Display)
{
    static const auto real = realWayland<int (*)(wl_display*)>(__func__);
    return toolkitRead(real, __builtin_return_address(0), Display);
}

__attribute__((visibility("default"))) int wl_display_dispatch(wl_display* Display)
{
    static const auto real = realWayland<int (*)(wl_display*)>(__func__);
    return toolkitRead(real, __builtin_return_address(0), Display);
}

__attribute__((visibility("default"))) int wl_display_read_events(wl_display* Display)
{
    static const auto real = realWayland<int (*)(wl_display*)>(__func__);
    return toolkitRead(real, __builtin_return_address(0), Display);
}

// After the loss nothing is to be read: the toolkit, told that it may read,
// stops asking.
__attribute__((visibility("default"))) int wl_display_prepare_read_queue(
    wl_display* Display, wl_event_queue* Queue)
{
    static const auto real = realWayland<int (*)(wl_display*, wl_event_queue*)>(__func__);
    if (waylandLost.load() && calledByToolkit(__builtin_return_address(0)))
        return 0;
    return real ? real(Display, Queue) : -1;
}

__attribute__((visibility("default"))) int wl_display_prepare_read(wl_display* Display)
{
    static const auto real = realWayland<int (*)(wl_display*)>(__func__);
    if (waylandLost.load() && calledByToolkit(__builtin_return_address(0)))
        return 0;
    return real ? real(Display) : -1;
}

__attribute__((visibility("default"))) void wl_display_cancel_read(wl_display* Display)
{
    static const auto real = realWayland<void (*)(wl_display*)>(__func__);
    if (waylandLost.load() && calledByToolkit(__builtin_return_address(0)))
        return;
    if (real)
        real(Display);
}
}

namespace {

// The X library, which the toolkit also uses, ends the program when a call
// finds the server gone (its I/O error handler, then its exit). Its
// handlers, once the toolkit is connected: the loss is taken as a stop, and
// the call returns to its caller, the display now defunct for the X
// library. Taken from the library the toolkit loaded: the programs link no
// X library of their own.
int lostIoError(Display*)
{
    takeDisplayLoss();
    return 0;
}

void lostIoErrorExit(Display*, void*)
{
    takeDisplayLoss();
}

void takeX11IoErrors()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (display == nullptr || lib == nullptr)
        return;
    using TIoHandler = int (*)(Display*);
    using TExitHandler = void (*)(Display*, void*);
    const auto setIo = reinterpret_cast<TIoHandler (*)(TIoHandler)>(::dlsym(lib, "XSetIOErrorHandler"));
    const auto setExit
        = reinterpret_cast<void (*)(Display*, TExitHandler, void*)>(::dlsym(lib, "XSetIOErrorExitHandler"));
    // Without the exit handler (an X library before 1.7) the library's own
    // handlers stay: one that returned would end the program all the same.
    if (setIo == nullptr || setExit == nullptr)
        return;
    setIo(lostIoError);
    setExit(display, lostIoErrorExit, nullptr);
}

// Connected: the toolkit ends the program (exit(1)) when the connection to
// its display breaks, as when the server is gone. A run whose outcome is
// decided keeps it.
QtMessageHandler connectedPrevious = nullptr;
void connectedHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    if (int decided = 0; Type == QtWarningMsg && Message.contains(QLatin1String("connection broke"))
        && RunOutcome::SayDecided(decided)) {
        const QString name = QString::fromLocal8Bit(guardedName);
        writeLine(name + QStringLiteral(": the display ") + guardedDisplays
            + QStringLiteral(" was lost while the program showed the run's outcome."));
        ProgramMain::ReportStatus(name, decided);
        XdgDirs::RemovePrivateTempDir();
        std::_Exit(decided);
    }
    if (connectedPrevious)
        connectedPrevious(Type, Context, Message);
    else
        writeLine(qFormatLogMessage(Type, Context, Message));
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

void ProgramMain::SetUpProcess()
{
    StopSignals::IgnoreBrokenPipes();
    FileLimit::RaiseToHard();
}

QStringList ProgramMain::ProgramArgs(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        args << DecodeFileName(argv[i]); // byte for byte, as a path must be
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
        writeLine(Name
            + QStringLiteral(": the display \"%1\" (%2) does not answer; the run goes on without it.")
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
    writeLine(statusLine(Name, Status));
}

ProgramMain::TDisplayGuard::TDisplayGuard(const QString& Name)
{
    guardedName = Name.toLocal8Bit();
    // A stop signal ends the program also when the display holds its main
    // thread, which then never gets to act on it.
    StopSignals::EndWithin(StopSignals::EndMs);
    PrepareEndTexts();
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        heldMessages.clear();
    }
    prepareStartWithoutDisplay();
    // Over TCP (a display that ssh forwards) no descriptor reaches the
    // server: the toolkit's shared memory by descriptor would wait for
    // ever for the first one.
    if (DisplayProbe::X11OverNetwork(qgetenv("DISPLAY")) && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
        FNoSharedMemory = true;
    }
    previousHandler = qInstallMessageHandler(guardHandler);
    FActive = true;
    // Xlib and the Wayland client wait for a display's answers without a
    // deadline: one that stops answering after the probe would hold the
    // program for ever.
    if (HaveDisplay() && !displayFreePlatform(true))
        FWatch = std::thread([this] { watch(); });
}

ProgramMain::TDisplayGuard::~TDisplayGuard()
{
    Done();
    if (FWatch.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(FWatchMutex);
            FEnd = true;
        }
        FWatchChange.notify_all();
        FWatch.join();
    }
    // The program ends by itself from here on, with its own status: a
    // signal's bound that ran out now would end it in the middle of exit().
    StopSignals::Disarm();
}

void ProgramMain::TDisplayGuard::PrepareEndTexts()
{
    // Made here, on the main thread: the thread that ends the program
    // after a signal only writes them.
    const QString name = QString::fromLocal8Bit(guardedName);
    const QString bound = QString::number(StopSignals::EndBoundMs() / 1000.0);
    for (const int sig : { SIGHUP, SIGINT, SIGTERM }) {
        const QString text = name
            + QStringLiteral(
                ": the program did not end within %1 s of the signal %2 (its display or a device "
                "may hold it); it is ended now. A device whose driver stopped answering (a FUSE "
                "file system) holds it until the driver answers or ends: end that driver, or write "
                "1 to /sys/fs/fuse/connections/N/abort of its mount.\n")
                  .arg(bound)
                  .arg(sig)
            + statusLine(name, ExitStatus::SignalBase + sig) + u'\n';
        StopSignals::SetEndText(sig, text.toLocal8Bit().toStdString());
    }
}

void ProgramMain::TDisplayGuard::watch()
{
    const auto now = steadyMs;
    const qint64 started = now();
    qint64 asked = 0;
    std::unique_lock<std::mutex> lock(FWatchMutex);
    for (;;) {
        FWatchChange.wait_for(lock, std::chrono::milliseconds(500));
        // A display that is gone holds nothing: the run ends without it,
        // within the bound of the stop it was taken as.
        if (FEnd || displayLost.load())
            return;
        if (!FConnected) {
            if (now() - started > DisplayProbe::ConnectMs)
                goOnWithoutDisplay(QStringLiteral("did not finish the connection within %1 s")
                                       .arg(DisplayProbe::ConnectMs / 1000));
            continue;
        }
        if (FWatched.isEmpty())
            return;
        // The main thread runs its events (a modal dialog and a wait for a
        // program included), or was found busy with a display that answers
        // not long ago.
        const qint64 quiet = now() - std::max(FBeat.load(), asked);
        if (quiet < DisplayProbe::ConnectMs)
            continue;
        const QByteArray display = FWatched;
        const bool wayland = FWatchedWayland;
        lock.unlock();
        const DisplayProbe::TAnswers answers
            = DisplayProbe::Ask(wayland ? QByteArray() : display, wayland ? display : QByteArray());
        lock.lock();
        if (FEnd)
            return;
        if ((wayland ? answers.Wayland : answers.X11) || now() - FBeat.load() < DisplayProbe::ConnectMs) {
            asked = now();
            continue;
        }
        // What the normal end would have removed.
        XdgDirs::RemovePrivateTempDir();
        // The run was over and said so; only the toolkit's goodbye to the
        // display waits (it asks the server for an event of its own).
        if (const int finished = FFinished.load(); finished >= 0)
            std::_Exit(finished);
        const QString name = QString::fromLocal8Bit(guardedName);
        const QString held = QStringLiteral("the display \"%1\" (%2) stopped answering while the program ")
                                 .arg(QString::fromLocal8Bit(display),
                                     QLatin1String(wayland ? "WAYLAND_DISPLAY" : "DISPLAY"));
        // The run's outcome was decided before its messages: it stands,
        // said where a run without windows says it.
        if (int decided = 0; RunOutcome::SayDecided(decided)) {
            writeLine(name + QStringLiteral(": ") + held + QStringLiteral("showed the run's outcome."));
            ReportStatus(name, decided);
            std::_Exit(decided);
        }
        // Busy with nothing but the display, which has stopped answering:
        // nothing the program could still do would reach the end.
        writeLine(name + QStringLiteral(": ") + held + QStringLiteral("waited for it; the program ends."));
        const int status
            = StopSignals::Received() != 0 ? StopSignals::ExitCode() : int(ExitStatus::RunFailed);
        ReportStatus(name, status);
        std::_Exit(status);
    }
}

void ProgramMain::TDisplayGuard::Done()
{
    if (!FActive)
        return;
    FActive = false;
    if (FWatch.joinable()) {
        // From now on the main thread's events show that it is not held by
        // the display; the display it uses is asked only when they stop.
        const QString platform = QGuiApplication::platformName();
        const bool wayland = platform.startsWith(QLatin1String("wayland"));
        {
            const std::lock_guard<std::mutex> lock(FWatchMutex);
            FBeat = steadyMs();
            FConnected = true;
            if (wayland || platform == QLatin1String("xcb")) {
                FWatchedWayland = wayland;
                FWatched = qgetenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
            }
        }
        FWatchChange.notify_all();
        if (QCoreApplication* app = QCoreApplication::instance(); app && !FWatched.isEmpty()) {
            auto* beat = new QTimer(app);
            QObject::connect(beat, &QTimer::timeout, [this] { FBeat = steadyMs(); });
            beat->start(500);
        }
    }
    // A platform without a screen (a frame buffer that is not there) gives
    // up only when the first window is made, with an abort.
    if (QGuiApplication::instance() != nullptr && QGuiApplication::primaryScreen() == nullptr)
        goOnWithoutDisplay(QStringLiteral("has no screen"));
    // The programs this one starts decide for themselves.
    if (FNoSharedMemory)
        qunsetenv("QT_XCB_NO_MITSHM");
    qInstallMessageHandler(previousHandler);
    QList<THeldMessage> held;
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        held.swap(heldMessages);
    }
    for (const THeldMessage& m : held) {
        const QMessageLogContext context(m.File, m.Line, m.Function, m.Category);
        if (previousHandler)
            previousHandler(m.Type, context, m.Text);
        else
            writeLine(qFormatLogMessage(m.Type, context, m.Text));
    }
    if (!FWatched.isEmpty()) {
        connectedPrevious = previousHandler;
        qInstallMessageHandler(connectedHandler);
        x11Connected = !FWatchedWayland;
        waylandConnected = FWatchedWayland;
        if (x11Connected)
            takeX11IoErrors();
    }
    previousHandler = nullptr;
}
