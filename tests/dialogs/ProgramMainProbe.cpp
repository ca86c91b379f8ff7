// lvprogrammainprobe: a program built on RunProgramMain. Its unattended run
// does what the first parameter says:
//   status:N   the work is done, the program ends with N
//   throw      an exception of the standard library reaches the main block
//   nomemory   an allocation fails
//   window     the form is to be shown (closes at once when it is shown)
//   painted    the form is to be shown; it closes once it was painted and
//              says "probe form painted" on the standard error
//   message:F  makes its private temporary folder, says "probe waits" on
//              the standard error, waits until the file F is there, then
//              shows a message that closes itself after a second, and ends
//              with 0
//   form:N     the form is built and its check ends the program with N
//   limit:F    writes the soft open-file limit a program it starts gets
//              into F and ends with 0
//   end:F      as message:F, but ends with 3 without showing anything
//   modal      shows a message that waits for a person and says "probe
//              message shows" on the standard error once it shows; ends
//              with 0 when it is closed
//   name:N     says "probe name: NAME in FOLDER" (the program's identity)
//              on the standard error and ends with N
//   stop:R:F   makes its private temporary folder, says "probe waits",
//              waits for a stop signal and ends its run R ms after it (-1:
//              never, it stays held); a static object of the probe then
//              waits at the program's end until the file F is there, as one
//              that waits for its display would, says "probe ending" when
//              it starts to wait and "probe ended by itself" at the end
// With LV_PROBE_HOLD=F the probe says "probe held" and waits until the file
// F is there before it starts. LV_PROBE_END_MS=N bounds the end after a
// stop signal to N ms instead of the programs' 10 s.
// The form says "probe form built" on the standard error when it is made.
#include "InitProg.h"
#include "ProcessSpawn.h"
#include "ProgramMain.h"
#include "StopSignals.h"
#include "XdgDirs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

// A window on a real X server brings up the toolkit's D-Bus connection,
// whose library keeps memory until the process ends: not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

// Made before the main block's own objects, so it goes after them at the
// program's end.
struct TSlowEnd {
    std::string UntilFile;
    ~TSlowEnd()
    {
        if (UntilFile.empty())
            return;
        say("probe ending\n");
        while (::access(UntilFile.c_str(), F_OK) != 0)
            ::usleep(10000);
        say("probe ended by itself\n");
    }
    static void say(std::string_view Text)
    {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, Text.data(), Text.size());
    }
} slowEnd;

TCheckResult runUnattended(const QStringList& Params, bool Batch)
{
    const QString what = Params.value(0);
    if (what.startsWith(QLatin1String("status:")))
        return what.mid(7).toInt();
    if (what.startsWith(QLatin1String("name:"))) {
        std::fprintf(stderr, "probe name: %s in %s\n", PrgName.toLocal8Bit().constData(),
            PrgPath.toLocal8Bit().constData());
        return what.mid(5).toInt();
    }
    if (what.startsWith(QLatin1String("stop:"))) {
        StopSignals::Install();
        XdgDirs::PrivateTempDir();
        std::fputs("probe waits\n", stderr);
        std::fflush(stderr);
        while (StopSignals::Received() == 0)
            QThread::msleep(5);
        const int runMs = what.section(u':', 1, 1).toInt();
        while (runMs < 0)
            QThread::msleep(100);
        QThread::msleep(static_cast<unsigned long>(runMs));
        slowEnd.UntilFile = what.section(u':', 2).toLocal8Bit().toStdString();
        return 3;
    }
    if (what.startsWith(QLatin1String("limit:"))) {
        ProcessSpawn::TProcess child;
        child.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("ulimit -Sn > \"$0\""), what.mid(6) });
        return child.waitForFinished(10000) && child.exitCode() == 0 ? 0 : 2;
    }
    if (what == QLatin1String("modal")) {
        // Runs in the message's own event loop.
        auto* shows = new QTimer(qApp);
        QObject::connect(shows, &QTimer::timeout, [shows] {
            if (QApplication::activeModalWidget() == nullptr)
                return;
            shows->stop();
            std::fputs("probe message shows\n", stderr);
            std::fflush(stderr);
        });
        shows->start(10);
        InfoDialog(QStringLiteral("The probe's message"));
        return 0;
    }
    if (what == QLatin1String("throw"))
        throw std::runtime_error("probe failure");
    if (what == QLatin1String("nomemory"))
        throw std::bad_alloc();
    for (const QLatin1String wait : { QLatin1String("message:"), QLatin1String("end:") }) {
        if (!what.startsWith(wait))
            continue;
        XdgDirs::PrivateTempDir();
        std::fputs("probe waits\n", stderr);
        std::fflush(stderr);
        while (!QFileInfo::exists(what.mid(wait.size()))) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        if (wait == QLatin1String("end:"))
            return 3;
        InfoDialog(QStringLiteral("The probe's message"), 1);
        return 0;
    }
    return std::nullopt;
}

class TProbeForm : public QWidget {
public:
    explicit TProbeForm(const QStringList& Params)
        : FWhat(Params.value(0))
    {
        std::fputs("probe form built\n", stderr);
        std::fflush(stderr);
    }

    std::optional<int> Check()
    {
        if (FWhat.startsWith(QLatin1String("form:")))
            return FWhat.mid(5).toInt();
        if (FWhat != QLatin1String("painted"))
            QTimer::singleShot(0, this, [this] { close(); });
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        QWidget::paintEvent(Event);
        if (FWhat != QLatin1String("painted") || FPainted)
            return;
        FPainted = true;
        std::fputs("probe form painted\n", stderr);
        std::fflush(stderr);
        QTimer::singleShot(0, this, [this] { close(); });
    }

private:
    bool FPainted = false;
    QString FWhat;
};

} // namespace

int main(int argc, char** argv)
{
    if (const char* bound = std::getenv("LV_PROBE_END_MS"))
        StopSignals::EndWithin(std::atoi(bound));
    if (const char* hold = std::getenv("LV_PROBE_HOLD")) {
        std::fputs("probe held\n", stderr);
        std::fflush(stderr);
        for (int n = 0; n < 6000 && ::access(hold, F_OK) != 0; ++n)
            QThread::msleep(10);
    }
    return RunProgramMain<TProbeForm>(
        argc, argv, QStringLiteral("lvprogrammainprobe"), runUnattended, &TProbeForm::Check);
}
