/*
 * Answers the restore layer without a person, cancels an archive's loading on a stop signal, and
 * wraps one timed restore. A stop signal reaches the run two ways: between files through
 * ProcessMessages, and while a file is restored through a socket notifier on the signal
 * descriptor. Both paths end in StopOnSignal, which requests the run's stop only while it is
 * restoring. Start comes before the run and Finish after it.
 */
#include "BenchHost.h"

#include "BenchCommands.h"

#include "ExtSysUtils.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>

// Details alternate name and reason, so ["a","CRC error","b"] gives one entry and an unpaired last
// name is dropped.
void TBenchHost::ShowDetails(const QString&, const QStringList& Details)
{
    // One line per failed file: its name, then the reason.
    for (int i = 1; i < Details.size(); i += 2)
        Errors << Details.at(i - 1) + u'\n' + Details.at(i);
}

bool TBenchHost::AskPassword(const QString&, QString& Pwd)
{
    const char* pw = std::getenv("LV_PASSWORD");
    // A second question means the first password was refused; an unset or empty LV_PASSWORD is
    // refused at once.
    if (FAsked || !pw || !*pw) {
        PasswordRefused = true;
        return false;
    }
    FAsked = true;
    Pwd = QString::fromLocal8Bit(pw);
    return true;
}

void TBenchHost::ShowPosition(int Percent)
{
    if (Progress)
        PrintProgress(Percent);
}

void TBenchHost::ProcessMessages()
{
    StopOnSignal();
}

bool TBenchHost::StopOnSignal()
{
    if (!StopSignals::Received())
        return false;
    // A signal outside restoring still returns true, so a load in progress is cancelled by
    // TBenchLoadStatus.
    if (Run && Run->Restoring()) {
        Stopped = true;
        Run->RequestStop();
    }
    return true;
}

bool TBenchLoadStatus::Stopped()
{
    if (!FHost.StopOnSignal())
        return false;
    // A cancelled load counts as stopped, so Finish returns the signal's exit code.
    FHost.Stopped = true;
    return true;
}

TBenchRestore::TBenchRestore(const QString& Dest, bool Progress, const QString& LogName)
    : FApp(MakeCoreApplication())
{
    FHost.Run = &FRun;
    FHost.Progress = Progress;
    if (StopSignals::NotifyFd() >= 0) {
        FStop = std::make_unique<QSocketNotifier>(StopSignals::NotifyFd(), QSocketNotifier::Read);
        // This fires while a file's worker runs, so the stop does not wait for the next file.
        QObject::connect(FStop.get(), &QSocketNotifier::activated, [this] {
            StopSignals::Acknowledge();
            FHost.StopOnSignal();
        });
    }
    FRun.Options.GzUnpack = true;
    FRun.Options.ZipUnpack = true;
    FRun.Options.Overwrite = omOlder;
    FRun.SetTarget(Dest);
    // The run log costs what it costs the program.
    FRun.LogName = LogName.isEmpty() ? FLogDir.filePath(QStringLiteral("LvRestore.log")) : LogName;
}

TBenchRestore::~TBenchRestore() = default;

void TBenchRestore::Start()
{
    FStart = std::chrono::steady_clock::now();
    FRun.StartLog();
}

int TBenchRestore::Finish()
{
    // The log save and leaving the restoring state fall inside the timed span.
    const bool logged = FRun.SaveLog();
    FRun.SetRestoring(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    for (const QString& e : std::as_const(FHost.Errors))
        PrintError(e);
    if (FHost.PasswordRefused)
        PrintError(QStringLiteral("A password is needed: set LV_PASSWORD to the right one."));
    if (!logged)
        PrintError(TryFormat(QStringLiteral("The log \"%s\" could not be written."), { FRun.LogName }));
    std::printf("%d of %d files, %lld bytes in %.3f s\n", FRun.RestoredCount(), FRun.ProcessedCount(),
        static_cast<long long>(FRun.RestoredBytes()), seconds);
    // A stopped run returns 128 + N before any success check.
    if (FHost.Stopped)
        return StopSignals::ExitCode();
    const bool ok = FHost.Errors.isEmpty() && !FHost.PasswordRefused && logged && FRun.ErrorCount() == 0;
    // A signal that came once the last file was done stops nothing.
    if (ok && StopSignals::Received())
        PrintError(QStringLiteral("The restore was complete when the signal came."));
    return ok ? 0 : 1;
}
