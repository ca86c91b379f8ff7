// lvbench restore-dir [OPTIONS] SOURCEDIR DESTDIR: restores a whole backup
// folder (sub-folders included) through the restore program's own directory
// run with its default options (gz/gze and zip unpacked, only older files
// overwritten, empty folders removed) and times it. Options choose the
// treatment of security copies: --bak=ignore|exclude|include,
// --suffix=PATTERN (default "bak-#"), --date=YYYY-MM-DD (include: the
// newest version up to that day; default today), --top-only, --progress
// (each step of a file's progress as "progress PERCENT" on stdout) and
// --log=FILE (the run log, written as the program writes it; by default to
// a temporary file removed at the end).
#include "BenchCommands.h"

#include "DirRestore.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "RestoreRun.h"
#include "SafeTree.h"
#include "StopSignals.h"
#include "XlFileUtils.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Answers the layer without a person: the destination is made, the
// password comes from LV_PASSWORD once (a second question means it was
// wrong, and the run stops), messages are collected for stderr.
class TBenchHost : public IRestoreHost {
public:
    QStringList Errors;
    bool PasswordRefused = false;
    bool Progress = false;
    // The run to stop when a termination signal comes.
    TRestoreRun* Run = nullptr;

    bool Confirm(const QString&) override { return true; }
    void ShowError(const QString& Text) override { Errors << Text; }
    void ShowDetails(const QString&, const QStringList& Details) override
    {
        for (int i = 1; i < Details.size(); i += 2)
            Errors << Details.at(i - 1) + u'\n' + Details.at(i);
    }
    bool AskPassword(const QString&, QString& Pwd) override
    {
        const char* pw = std::getenv("LV_PASSWORD");
        if (FAsked || !pw || !*pw) {
            PasswordRefused = true;
            return false;
        }
        FAsked = true;
        Pwd = QString::fromLocal8Bit(pw);
        return true;
    }

    void ShowPosition(int Percent) override
    {
        if (Progress)
            PrintProgress(Percent);
    }
    // Between files: a signal that came meanwhile stops the run.
    void ProcessMessages() override
    {
        if (Run && StopSignals::Received() && Run->Restoring())
            Run->RequestStop();
    }

private:
    bool FAsked = false;
};

} // namespace

int RunRestoreDir(const QStringList& Args)
{
    TDirRestoreOptions options;
    QStringList paths;
    bool progress = false;
    QString logName;
    for (const QString& a : Args) {
        if (a.startsWith(QLatin1String("--bak="))) {
            const QString m = a.mid(6);
            if (m == QLatin1String("ignore"))
                options.BakMode = bmIgnore;
            else if (m == QLatin1String("exclude"))
                options.BakMode = bmExclude;
            else if (m == QLatin1String("include"))
                options.BakMode = bmInclude;
            else
                paths << QString(); // reported below
        } else if (a.startsWith(QLatin1String("--suffix="))) {
            options.BakSuffix = a.mid(9);
        } else if (a.startsWith(QLatin1String("--date="))) {
            options.BakDate = QDate::fromString(a.mid(7), Qt::ISODate);
            if (!options.BakDate.isValid())
                paths << QString();
        } else if (a == QLatin1String("--top-only")) {
            options.SubDirs = false;
        } else if (a.startsWith(QLatin1String("--log="))) {
            logName = a.mid(6);
            if (logName.isEmpty())
                paths << QString();
        } else if (a == QLatin1String("--progress")) {
            progress = true;
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2 || paths.contains(QString())) {
        PrintError(
            QStringLiteral("usage: lvbench restore-dir [--bak=ignore|exclude|include] [--suffix=PATTERN] "
                           "[--date=YYYY-MM-DD] [--top-only] [--progress] [--log=FILE] SOURCEDIR DESTDIR"));
        return 2;
    }
    const QString source = QDir::cleanPath(QFileInfo(paths.at(0)).absoluteFilePath());
    const QString dest = QDir::cleanPath(QFileInfo(paths.at(1)).absoluteFilePath());
    if (!DirectoryExistsXL(source)) {
        PrintError(TryFormat(QStringLiteral("Directory \"%s\" not found!"), { source }));
        return 1;
    }
    // What a run of ours that died there left goes first; this run's
    // temporary files and reservations are recorded where the destination's
    // file system needs them.
    RecoverDestination(dest);
    SafeTree::TStage record(QFile::encodeName(dest));
    if (const int rc = record.Make(false)) {
        PrintError(TryFormat(QStringLiteral("The run cannot be recorded in \"%s\": %s"),
            { QFile::decodeName(SafeTree::TStage::RecordFolder()), SystemErrorMessage(rc) }));
        return 1;
    }
    // Progress goes through the event loop as in the program.
    const std::unique_ptr<QCoreApplication> app = MakeCoreApplication();

    TBenchHost host;
    TRestoreRun run(host);
    host.Run = &run;
    host.Progress = progress;
    // A signal while a file is restored: the worker is cancelled at once, as
    // the restore program's Stop cancels it.
    QSocketNotifier stop(StopSignals::NotifyFd(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        StopSignals::Acknowledge();
        if (run.Restoring())
            run.RequestStop();
    });
    run.Options.GzUnpack = true;
    run.Options.ZipUnpack = true;
    run.Options.Overwrite = omOlder;
    run.SetTarget(dest);
    // The run log costs what it costs the program.
    QTemporaryDir logDir;
    run.LogName = logName.isEmpty() ? logDir.filePath(QStringLiteral("LvRestore.log")) : logName;
    const auto start = std::chrono::steady_clock::now();
    run.StartLog();
    TDirRestore(run, options, nullptr).RestoreDirectory(source);
    const bool logged = run.SaveLog();
    run.SetRestoring(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const QString& e : std::as_const(host.Errors))
        PrintError(e);
    if (host.PasswordRefused)
        PrintError(QStringLiteral("A password is needed: set LV_PASSWORD to the right one."));
    if (!logged)
        PrintError(TryFormat(QStringLiteral("The log \"%s\" could not be written."), { run.LogName }));
    std::printf("%d of %d files, %lld bytes in %.3f s\n", run.RestoredCount(), run.ProcessedCount(),
        static_cast<long long>(run.RestoredBytes()), seconds);
    // A run a signal stopped ends as the signal would have ended it.
    if (StopSignals::Received() != 0)
        return StopSignals::ExitCode();
    return host.Errors.isEmpty() && !host.PasswordRefused && logged && run.ErrorCount() == 0 ? 0 : 1;
}
