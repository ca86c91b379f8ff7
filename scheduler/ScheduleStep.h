#pragma once
// One step of an alternating schedule: choose the mode and the run folder
// of today's backup, start the main backup program for it without waiting,
// report what happened and record the schedule's new state in the settings
// file. The step decides; its host gives the date and shows the messages,
// so the step runs the same headless, unattended and under test.
//
// Reports are quiet (event-log entries, see ScheduleEventLog) when the
// schedule is silent or the run is a batch run, messages of the host
// otherwise.
//
// Two steps on one settings file (a scheduled task and a shortcut) never
// overlap: a step holds the file's lock from reading the schedule's state
// through its decision and its start until its new state is written, so a
// second step sees the first one's start. It lets the lock go for anything
// that waits (a question, a message, the week's full backup) and reads the
// state again afterwards, so other schedules' steps and the editor's close
// never wait for a backup.
//
// The state says a backup started only when it did: the day's backup is
// started held and let go once the state that says so is written. A step
// killed in between (SIGKILL, the OOM killer) leaves it to the file: the
// held backup runs when its state was written, and not otherwise, so the
// next step neither loses it nor starts it a second time.
//
// A new week normally begins on the schedule's first weekday with that
// day's own full backup. Only when the first day was missed does the step
// first run the week's full backup and wait for it, so that the week's
// differential or incremental backups have their full one. That backup
// counts as done only when it ended with success: after a failure the
// day's backup still starts, and the next step runs the full one again.
// While it runs, the file holds the step's claim with its owners, the step
// and the backup; a step that finds both gone (killed, a power cut) runs
// the full one again, one that finds either running does not. A backup
// whose step was killed gets SIGTERM.
// A stop signal while it runs stops it, leaves the schedule's state as it
// was, says so and starts nothing more.
#include "FileLock.h"
#include "Schedules.h"
#include "WinExecute.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>

class IScheduleHost {
public:
    virtual ~IScheduleHost() = default;
    // The current local date.
    virtual QDate Today();
    // An information message that closes itself after Delay seconds (0:
    // stays until closed).
    virtual void ShowInfo(const QString& Text, int Delay);
    virtual void ShowError(const QString& Text);
    // A yes/no question (Yes the default); true for Yes.
    virtual bool Confirm(const QString& Question);
};

class TScheduleStep {
public:
    TScheduleStep(IScheduleHost& Host, TSchedules& Schedules);

    // The main backup program ('' when it was not found).
    QString LvPath;
    // The settings file the schedules were read from.
    QString IniName;
    // Seconds after which information messages close.
    int Wait = 5;
    // A step already done today may be repeated after a question.
    bool IntAct = false;
    bool IsBatch = false;
    // How long the settings file's lock is waited for, in milliseconds.
    int LockWaitMs = TFileLock::DefaultWaitMs;
    // After the step: ExitStatus::BadInput when the schedule's task is not
    // given with its full path; ExitStatus::RunFailed when the main backup program
    // could not be started or its waited-for run failed, or when the step
    // could not be performed or its state not written; else 0.
    int Status = 0;

    // One step of the schedule Schedules[AIndex]; AOptions go on to the main
    // backup program after the step's own arguments. The schedule in memory
    // follows the step, also when its state could not be written.
    void RunScheduleStep(int AIndex, const QStringList& AOptions);

private:
    void readState(int AIndex, TSchedTask& S) const;
    // "NextCycle", "LastFull" and "LastDay" of S into the file; the write
    // error's message, '' when written.
    QString writeState(int AIndex, const TSchedTask& S) const;
    // The week's full backup that this step claimed (Claim, LastFull set to
    // Claimed) has ended: the claim goes from the file, and unless Done its
    // LastFull becomes LastFull again, unless another step changed it.
    void settleFullClaim(
        int AIndex, const QString& Name, const QString& Claim, int Claimed, int LastFull, bool Done) const;
    // The same on S; true when S changed.
    static bool dropOwnClaim(TSchedTask& S, const QString& Claim, int Claimed, int LastFull, bool Done);
    // Reports a schedule that no step can work with.
    void reportInvalid(const TSchedTask& S);
    void reportWriteError(const QString& Error, const TSchedTask& S);
    // Reports a start (Result 0), an exit code or a failed start.
    void reportRun(std::uint32_t Result, const TSchedTask& S, const QString& ModeText);
    void reportError(const QString& Reason, const TSchedTask& S);

    IScheduleHost& FHost;
    TSchedules& FSchedules;
    bool FQuiet = false;
};

// Starts Path with Args (no shell; standard input and output on /dev/null)
// and, with WaitForEnd, waits for it while the windows stay alive; a stop
// signal (StopSignals) meanwhile is passed on to it (see StopProcess).
// Without WaitForEnd the program runs in a session of its own, so that
// nothing that stops the caller stops it.
// 0: started (and, when waited for, ended with exit code 0); the exit code
// OR ExitCodeFlag when a waited-for run ended otherwise (128 + the signal
// for one ended by a signal); any other value is the errno of the failed
// start.
std::uint32_t RunMainProgram(const QString& Path, const QStringList& Args, bool WaitForEnd);
// The waited-for run in two parts, so that the caller can name the started
// program (Process) before it waits: started in our process group, it gets
// SIGTERM should this program die without a word (a kill), since nobody
// would wait for it then. KeepFd is a lock it holds on (see OwnerLock). 0
// or the errno of the failed start.
std::uint32_t StartMainProgram(
    const QString& Path, const QStringList& Args, TProcessHandle& Process, int KeepFd = -1);
// Waits as RunMainProgram does; its results.
std::uint32_t WaitForMainProgram(TProcessHandle& Process);
// The start without waiting in two parts, so that the caller can record it
// in the settings file IniName (open as IniFd, -1: none) before the program
// runs: started held (see StartProcessHeld), in a session of its own, and
// let go by LetMainProgramGo. 0 or the errno of the failed start.
std::uint32_t StartMainProgramHeld(
    const QString& Path, const QStringList& Args, const QString& IniName, int IniFd, THeldProcess& Held);
std::uint32_t LetMainProgramGo(THeldProcess& Held);

// The reason of a step not performed because another program kept the lock
// on the settings file IniName beyond the wait's deadline.
QString LockTimeoutText(const QString& IniName);
