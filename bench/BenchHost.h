#pragma once
// What lvbench restore and restore-dir share: the restore program's own run
// (TRestoreRun), answered without a person, with the options lvbench runs
// it with, a stop signal as the Stop button, the run log and the status.
#include "RestoreRun.h"
#include "ZipArchives.h"

#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class QCoreApplication;
class QSocketNotifier;

// Answers the restore layer without a person: the destination is made, the
// password comes from LV_PASSWORD once (a second question means it was
// wrong, and the run stops), messages are collected for stderr.
class TBenchHost : public IRestoreHost {
public:
    QStringList Errors;
    bool PasswordRefused = false;
    bool Progress = false;
    // A stop signal stopped the run, or the loading of an archive before it.
    bool Stopped = false;
    // The run to stop when a stop signal comes.
    TRestoreRun* Run = nullptr;

    bool Confirm(const QString&) override { return true; }
    void ShowError(const QString& Text) override { Errors << Text; }
    void ShowDetails(const QString& Info, const QStringList& Details) override;
    bool AskPassword(const QString& Prompt, QString& Pwd) override;
    void ShowPosition(int Percent) override;
    // Between files: a signal that came meanwhile stops the run.
    void ProcessMessages() override;
    // Stops the run as its Stop button does when a signal came while it
    // restores; true when a signal came at all.
    bool StopOnSignal();

private:
    bool FAsked = false;
};

// The loading of an archive, which a stop signal cancels as the status
// window's Cancel does.
class TBenchLoadStatus : public IZipLoadStatus {
public:
    explicit TBenchLoadStatus(TBenchHost& Host)
        : FHost(Host)
    {
    }
    bool Stopped() override;

private:
    TBenchHost& FHost;
};

// One restore of lvbench from start to status. The options differ from a
// first start of LvRestore in two: gz/gze and zip files are unpacked, and an
// existing file is overwritten when it is older ("Only older", tolerance 2
// seconds) instead of never.
class TBenchRestore {
public:
    // Dest is the destination folder (made when missing); the run log goes
    // to LogName, or to a temporary file removed at the end.
    TBenchRestore(const QString& Dest, bool Progress, const QString& LogName);
    ~TBenchRestore();
    TBenchRestore(const TBenchRestore&) = delete;
    TBenchRestore& operator=(const TBenchRestore&) = delete;

    TBenchHost& Host() { return FHost; }
    TRestoreRun& Run() { return FRun; }

    // Starts the run's log and the clock.
    void Start();
    // Ends the run as the Restore command ends it (the log saved, the
    // restoring state left), prints the run's error lines on stderr and
    // "R of F files, B bytes in S s" on stdout, and gives the exit status:
    // 0 when the run had no error (a time not set is one), 1 otherwise, 128
    // + N when the signal N stopped it.
    int Finish();

private:
    // The event loop of the waits, as in the program; null where the tests
    // have one already.
    std::unique_ptr<QCoreApplication> FApp;
    TBenchHost FHost;
    TRestoreRun FRun { FHost };
    // A signal while a file is restored cancels its worker at once.
    std::unique_ptr<QSocketNotifier> FStop;
    QTemporaryDir FLogDir;
    std::chrono::steady_clock::time_point FStart;
};
