#include "ScheduleStep.h"

#include "BuConsts.h"
#include "ExitStatus.h"
#include "ExtSysUtils.h"
#include "FileLock.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "OwnerLock.h"
#include "RunOutcome.h"
#include "ScheduleEventLog.h"
#include "ShowMessageDlg.h"
#include "StopSignals.h"
#include "WinExecute.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace {

QString programName()
{
    return QString::fromLatin1(BackupProgramName);
}

QString scheduleLines(const TSchedTask& S)
{
    return TryFormat(Tr("Schedule: %s\r\nBackup task: %s"), { S.SName, S.Task });
}

} // namespace

QString LockTimeoutText(const QString& IniName)
{
    return TryFormat(Tr("The settings file \"%s\" is locked by another program, which did not let it go "
                        "within %d seconds; the step was not performed."),
        { IniName, TFileLock::DefaultWaitMs / 1000 });
}

// ---- IScheduleHost ------------------------------------------------------

QDate IScheduleHost::Today()
{
    return QDate::currentDate();
}

void IScheduleHost::ShowInfo(const QString& Text, int Delay)
{
    InfoDialog(Text, Delay);
}

void IScheduleHost::ShowError(const QString& Text)
{
    ErrorDialog(Text);
}

bool IScheduleHost::Confirm(const QString& Question)
{
    return ConfirmDialog(Question);
}

// ---- TScheduleStep ------------------------------------------------------

TScheduleStep::TScheduleStep(IScheduleHost& Host, TSchedules& Schedules)
    : FHost(Host)
    , FSchedules(Schedules)
{
}

void TScheduleStep::readState(int AIndex, TSchedTask& S) const
{
    // Another step may have run since the schedules were loaded. A section
    // that is gone or names another schedule now tells nothing about this
    // one, so the loaded state stays.
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    if (!ini->SectionExists(ScheduleSection(AIndex)))
        return;
    const TSchedTask now = ReadSchedule(*ini, AIndex);
    if (now.SName.compare(S.SName, Qt::CaseInsensitive) != 0)
        return;
    S.NextCyc = now.NextCyc;
    S.LastFull = now.LastFull;
    S.LastDay = now.LastDay;
    S.FullClaim = now.FullClaim;
    // A step killed while it waited for the week's full backup (or a power
    // cut then) left its claim; that backup never counted as done.
    ReleaseDeadFullClaim(S, IniName);
}

void TScheduleStep::reportInvalid(const TSchedTask& S)
{
    // Only a hand-edited file can hold such a schedule; no folder name would
    // mean anything, and the counter would divide by zero.
    reportError(TryFormat(Tr("The schedule's settings are not valid (cycles: %d, steps: %d, first day: "
                             "%d, next step: %d)!"),
                    { S.Cycles, S.Steps, S.FirstDay, S.NextCyc }),
        S);
}

QString TScheduleStep::writeState(int AIndex, const TSchedTask& S) const
{
    try {
        const auto ini = TUnicodeIniFile::CreateForWrite(IniName, false);
        WriteScheduleState(*ini, AIndex, S);
        ini->UpdateFile();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return QString();
}

void TScheduleStep::settleFullClaim(
    int AIndex, const QString& Name, const QString& Claim, int Claimed, int LastFull, bool Done) const
{
    // Briefly: a stop leaves the program little time. A step that ran
    // meanwhile keeps its own state; only the claim goes, and with it the
    // week's full backup when that did not end with success.
    TFileLock lock;
    if (lock.Lock(IniName, std::min(LockWaitMs, 2000)) == ETIMEDOUT)
        return;
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    if (!ini->SectionExists(ScheduleSection(AIndex)))
        return;
    TSchedTask now = ReadSchedule(*ini, AIndex);
    if (now.SName.compare(Name, Qt::CaseInsensitive) != 0)
        return;
    if (dropOwnClaim(now, Claim, Claimed, LastFull, Done))
        writeState(AIndex, now);
}

bool TScheduleStep::dropOwnClaim(TSchedTask& S, const QString& Claim, int Claimed, int LastFull, bool Done)
{
    bool changed = false;
    if (!Claim.isEmpty() && S.FullClaim == Claim) {
        S.FullClaim.clear();
        changed = true;
    }
    // An older version's editor may have written the file without the
    // claim: LastFull still tells.
    if (!Done && S.LastFull == Claimed) {
        S.LastFull = LastFull;
        changed = true;
    }
    return changed;
}

void TScheduleStep::RunScheduleStep(int AIndex, const QStringList& AOptions)
{
    if (AIndex < 0 || AIndex >= FSchedules.size())
        return;
    TSchedTask& S = FSchedules[AIndex];
    FQuiet = S.Silent || IsBatch;
    // The editor keeps a task with its full path. A relative one (edited by
    // hand) would be taken from whatever folder the step runs in, and one
    // that begins with '-' would reach the main program as an option.
    if (!S.Task.startsWith(u'/')) {
        reportError(Tr("The backup task of the schedule is not given with its full path!"), S);
        Status = ExitStatus::BadInput;
        return;
    }

    // The lock is held only while the state is read, decided on and
    // written, never while a question or a backup is waited for: other
    // schedules' steps and the editor's close would wait as long. Without
    // the lock (a file system that has none) the step still runs, as it
    // did before there was one.
    TFileLock lock;
    // Takes the lock and reads the state anew; false (lock let go, the fault
    // reported) when the schedule is no longer valid.
    const auto lockAndRead = [&] {
        // A lock that someone else keeps (anyone who may read the file can
        // hold one) ends the step with a report, never a wait without end.
        if (lock.Lock(IniName, LockWaitMs) == ETIMEDOUT) {
            reportError(LockTimeoutText(IniName), S);
            return false;
        }
        readState(AIndex, S);
        if (ScheduleIsValid(S))
            return true;
        lock.Unlock();
        reportInvalid(S);
        return false;
    };
    if (!lockAndRead())
        return;

    const QDate today = FHost.Today();
    const int todayNumber = DateToDayNumber(today);
    const int wd = today.dayOfWeek();
    const bool weekly = IsWeekly(S);
    // The state as read, to tell whether another step ran while this one
    // waited without the lock.
    TSchedTask read = S;
    const QString doneText = TryFormat(
        Tr("Backup already done for this day!\r\nSchedule: %s\r\nBackup task: %s"), { S.SName, S.Task });

    // 1. Already done today.
    int runAgain = 0;
    if (S.LastDay == todayNumber) {
        runAgain = -1;
        lock.Unlock();
        if (FQuiet)
            WriteScheduleEvent(evAlreadyDone, { S.SName, S.Task });
        else if (IntAct) {
            if (FHost.Confirm(doneText + QStringLiteral("\r\n") + Tr("Run again?"))) {
                runAgain = 1;
                // Another step may have run while the question waited.
                if (!lockAndRead())
                    return;
                read = S;
            }
        } else
            FHost.ShowInfo(doneText, Wait);
        if (runAgain == -1)
            return;
    }

    // 2. The schedule starts: a weekly one on its first day only.
    if (S.NextCyc == 0) {
        if (!weekly || wd == S.FirstDay)
            S.NextCyc = 1;
        runAgain = 0;
    }

    // 3. Waiting for the first day; nothing is written.
    if (S.NextCyc == 0) {
        lock.Unlock();
        const QString day = QLocale().dayName(S.FirstDay, QLocale::LongFormat);
        if (FQuiet)
            WriteScheduleEvent(evWaitForFirstDay, { day, S.SName, S.Task });
        else
            FHost.ShowInfo(
                TryFormat(Tr("First full backup on next \"%s\"!\r\nSchedule: %s\r\nBackup task: %s"),
                    { day, S.SName, S.Task }),
                Wait);
        return;
    }

    // 4. A confirmed repetition does the last step again.
    const int length = static_cast<int>(ScheduleLength(S));
    if (runAgain == 1)
        S.NextCyc = S.NextCyc == 1 ? length : S.NextCyc - 1;

    QString writeError;
    bool recorded = false;
    // The lock of the week's claim, held until the step ends; its file goes
    // with it.
    TOwnerLock claimLock;
    const auto dropClaimLock = qScopeGuard([&claimLock] { claimLock.Release(true); });
    if (weekly) {
        const int week = (S.NextCyc - 1) / S.Steps + 1;
        const int lastFullWeek = S.LastFull > 0 ? (S.LastFull - 1) / S.Steps + 1 : week;
        // A new week whose first day was missed gets its full backup first;
        // on the first day itself that day's own run is the full one.
        if (week != lastFullWeek && wd != S.FirstDay) {
            const int lastFull = S.LastFull;
            S.LastFull = ((S.NextCyc - 1) / S.Steps) * S.Steps + 1;
            const int claimed = S.LastFull;
            // The claim names its owner: should this program end without a
            // word (a kill, a power cut), the next step finds it gone.
            QString claim;
            const QStringList args = MainProgramCommandLine(
                S.Task, rmFull, ScheduleRunFolder(S, S.NextCyc, S.FirstDay, rmFull), AOptions);
            // From here on a stop signal no longer ends the program where it
            // stands: the full backup is stopped and waited for, and the
            // state it claimed is put back. One that came before starts
            // nothing.
            StopSignals::Install();
            if (StopSignals::Received() != 0)
                return;
            // Started and claimed before the lock goes, so that a step that
            // starts meanwhile does not run the week's full backup a second
            // time; it counts as done only once the backup ended with
            // success. The claim names the backup too: should this program
            // be killed, the backup it leaves running still holds it.
            // The claim is written before the backup starts, and its lock
            // taken before that: a step whose state cannot be written
            // starts nothing. The backup holds the lock on with the step.
            if (runAgain != 1) {
                claim = FullClaimText(claimed, lastFull, 0);
                QString error;
                TFullClaim own;
                ParseFullClaim(claim, own);
                const QString lockName = FullClaimLockName(IniName, own);
                // A file system without locks: the process numbers tell, as
                // they did before.
                if (const int e = claimLock.TryLock(lockName);
                    e != 0 && e != ENOLCK && e != EOPNOTSUPP && e != ENOSYS)
                    error
                        = TryFormat(Tr("Could not write \"%s\":\r\n%s"), { lockName, SystemErrorMessage(e) });
                else {
                    S.FullClaim = claim;
                    error = writeState(AIndex, S);
                }
                if (!error.isEmpty()) {
                    claimLock.Release(true);
                    lock.Unlock();
                    S = read;
                    reportWriteError(
                        error + QStringLiteral("\r\n") + Tr("The step's backup was not started."), S);
                    return;
                }
                recorded = true;
            }
            TProcessHandle process;
            std::uint32_t full = StartMainProgram(LvPath, args, process, claimLock.Fd());
            if (full == 0 && recorded) {
                // Named for older versions, which know no lock; a claim
                // without its backup's number holds all the same.
                const QString named = FullClaimText(claimed, lastFull, process.Pid());
                S.FullClaim = named;
                if (writeState(AIndex, S).isEmpty())
                    claim = named;
                else
                    S.FullClaim = claim;
            }
            const TSchedTask decided = S;
            lock.Unlock();
            if (full == 0)
                full = WaitForMainProgram(process);
            const bool fullDone = full == 0;
            if (const int sig = StopSignals::Received(); sig != 0) {
                if (recorded)
                    settleFullClaim(AIndex, S.SName, claim, claimed, lastFull, fullDone);
                // Nobody may be there to read a message any more.
                Status = ExitStatus::RunFailed;
                WriteScheduleEvent(evScheduleError,
                    { fullDone
                            ? TryFormat(Tr("The week's full backup ended, but the step was stopped by signal "
                                           "%d; the day's backup was not started."),
                                { sig })
                            : TryFormat(Tr("The week's full backup was stopped by signal %d; it does not "
                                           "count as done, and the day's backup was not started."),
                                { sig }),
                        S.SName, S.Task });
                if (!writeError.isEmpty())
                    WriteScheduleEvent(evScheduleError, { writeError, S.SName, S.Task });
                return;
            }
            reportRun(full, S, RunModeText(rmFull));

            // Without the lock that another program keeps, the step goes no
            // further: its state would be written beside another's.
            if (!lockAndRead()) {
                if (recorded)
                    settleFullClaim(AIndex, S.SName, claim, claimed, lastFull, fullDone);
                if (!writeError.isEmpty())
                    reportWriteError(writeError, S);
                return;
            }
            // A step that ran while the full backup was waited for has done
            // today's step; otherwise the step goes on as decided.
            if (S.NextCyc != read.NextCyc || S.LastDay != read.LastDay) {
                if (recorded && dropOwnClaim(S, claim, claimed, lastFull, fullDone))
                    writeState(AIndex, S);
                lock.Unlock();
                if (FQuiet)
                    WriteScheduleEvent(evAlreadyDone, { S.SName, S.Task });
                else
                    FHost.ShowInfo(doneText, Wait);
                if (!writeError.isEmpty())
                    reportWriteError(writeError, S);
                return;
            }
            S = decided;
            if (recorded && S.FullClaim == claim)
                S.FullClaim.clear();
            // The week still has no full backup: the next step runs it
            // again. The day's own backup follows all the same.
            if (!fullDone)
                S.LastFull = lastFull;
        }
    }

    TRunMode mode;
    if (weekly) {
        if (wd == S.FirstDay) {
            mode = rmFull;
            S.LastFull = S.NextCyc;
        } else
            mode = S.Diff ? rmDifferential : rmIncremental;
    } else if ((S.NextCyc - 1) % S.Steps == 0)
        mode = rmFull;
    else
        mode = S.Diff ? rmDifferential : rmIncremental;
    const QString folder = ScheduleRunFolder(S, S.NextCyc, wd, mode);

    // Compared before the step: the last step of the longest schedule is the
    // largest int there is.
    S.NextCyc = S.NextCyc >= length ? 1 : S.NextCyc + 1;

    // From the start on, a stop signal no longer ends the program where it
    // stands: the started backup's state is still written and its line
    // said, and the program then ends with the signal's status. One that
    // came before it starts nothing.
    StopSignals::Install();
    if (StopSignals::Received() != 0) {
        if (recorded)
            writeState(AIndex, read);
        return;
    }
    // The backup is started held and let go once the state that says so is
    // written. A step that could not record it would start the same backup
    // again next time, and the schedule would never move on: such a step
    // starts nothing and says why. A step killed in between (SIGKILL, the
    // OOM killer) leaves it to the file: the backup runs when its state was
    // written, and not otherwise. Starting takes no time, so it stays under
    // the lock: a step that comes next sees it, and a failed one leaves the
    // state as it was read.
    S.LastDay = todayNumber;
    THeldProcess held;
    std::uint32_t result = StartMainProgramHeld(
        LvPath, MainProgramCommandLine(S.Task, mode, folder, AOptions), IniName, lock.Fd(), held);
    if (result == 0) {
        if (const QString e = writeState(AIndex, S); !e.isEmpty()) {
            // Stopped where it waits: it never runs.
            held = THeldProcess();
            lock.Unlock();
            reportWriteError(e + QStringLiteral("\r\n") + Tr("The step's backup was not started."), S);
            return;
        }
        result = LetMainProgramGo(held);
    }
    if (result != 0) {
        // The counters stay in memory only: the next run tries this step
        // again, the week's full backup included.
        if (const QString e = writeState(AIndex, read); !e.isEmpty())
            writeError = e;
        lock.Unlock();
        reportRun(result, S, RunModeText(mode));
        if (!writeError.isEmpty())
            reportWriteError(writeError, S);
        return;
    }
    lock.Unlock();

    // The backup runs: the step's status and lines are decided, whatever a
    // display that hangs while they show does.
    if (!writeError.isEmpty())
        Status = ExitStatus::RunFailed;
    const QString modeText = RunModeText(mode);
    const TSchedTask done = S;
    const RunOutcome::TScope decided(Status, [done, modeText, writeError] {
        WriteScheduleEvent(
            evBackupStarted, { done.SName, done.Task, modeText, QString::number(done.NextCyc) });
        if (!writeError.isEmpty())
            WriteScheduleEvent(evScheduleError, { writeError, done.SName, done.Task });
    });
    reportRun(0, S, modeText);
    // A stop during the message may have cut it short: what the start
    // means is said as an unattended run says it.
    if (int stopped = 0; StopSignals::Received() != 0 && !FQuiet)
        RunOutcome::SayDecided(stopped);
    if (!writeError.isEmpty())
        reportWriteError(writeError, S);
}

void TScheduleStep::reportWriteError(const QString& Error, const TSchedTask& S)
{
    Status = ExitStatus::RunFailed;
    if (FQuiet)
        reportError(Error, S);
    else
        FHost.ShowError(Error);
}

void TScheduleStep::reportRun(std::uint32_t Result, const TSchedTask& S, const QString& ModeText)
{
    if (Result == 0) {
        const QString step = QString::number(S.NextCyc);
        if (FQuiet)
            WriteScheduleEvent(evBackupStarted, { S.SName, S.Task, ModeText, step });
        else
            FHost.ShowInfo(
                TryFormat(Tr("Backup started for schedule: %s\r\nBackup task: %s\r\nMode: %s / Step: %s"),
                    { S.SName, S.Task, ModeText, step }),
                Wait);
        return;
    }
    Status = ExitStatus::RunFailed;
    if ((Result & ExitCodeFlag) != 0) {
        const unsigned code = Result & 0xFF;
        if (FQuiet)
            WriteScheduleEvent(
                evBackupFailed, { QStringLiteral("ExitCode = ") + QString::number(code), S.SName, S.Task });
        else
            FHost.ShowError(TryFormat(Tr("\"%s\" returned exit code: %u\r\nSchedule: %s\r\nBackup task: %s"),
                { programName(), code, S.SName, S.Task }));
    } else {
        const QString error = SystemErrorMessage(static_cast<int>(Result));
        if (FQuiet)
            WriteScheduleEvent(evBackupFailed, { error, S.SName, S.Task });
        else
            FHost.ShowError(TryFormat(Tr("Error %s on starting \"%s\"!\r\nSchedule: %s\r\nBackup task: %s"),
                { error, programName(), S.SName, S.Task }));
    }
}

void TScheduleStep::reportError(const QString& Reason, const TSchedTask& S)
{
    Status = ExitStatus::RunFailed;
    if (FQuiet)
        WriteScheduleEvent(evScheduleError, { Reason, S.SName, S.Task });
    else
        FHost.ShowError(Reason + QStringLiteral("\r\n") + scheduleLines(S));
}

// ---- RunMainProgram -----------------------------------------------------

namespace {

std::uint32_t startError(const EProcessError& E)
{
    return static_cast<std::uint32_t>(E.ErrorCode() != 0 ? E.ErrorCode() : ENOEXEC);
}

} // namespace

std::uint32_t StartMainProgram(
    const QString& Path, const QStringList& Args, TProcessHandle& Process, int KeepFd)
{
    try {
        // In our process group, so that a stop of the group reaches it; a
        // kill of this program alone sends it SIGTERM.
        Process = StartProcess(QStringList(Path) + Args, QString(), false, SIGTERM, KeepFd);
        return 0;
    } catch (const EProcessError& e) {
        return startError(e);
    }
}

std::uint32_t StartMainProgramHeld(
    const QString& Path, const QStringList& Args, const QString& IniName, int IniFd, THeldProcess& Held)
{
    try {
        // Not waited for: in a session of its own, as RunMainProgram starts it.
        Held = StartProcessHeld(QStringList(Path) + Args, QString(), true, IniName, IniFd);
        return 0;
    } catch (const EProcessError& e) {
        return startError(e);
    }
}

std::uint32_t LetMainProgramGo(THeldProcess& Held)
{
    try {
        // Not waited for: it runs on alone, collected when it ends.
        Held.Release().Release();
        return 0;
    } catch (const EProcessError& e) {
        return startError(e);
    }
}

std::uint32_t WaitForMainProgram(TProcessHandle& Process)
{
    // A stop of ours stops the program we wait for.
    return WaitForProcessStoppable(
        Process, [] { return StopSignals::Received(); },
        [] {
            if (QCoreApplication::instance() != nullptr)
                QCoreApplication::processEvents();
        });
}

std::uint32_t RunMainProgram(const QString& Path, const QStringList& Args, bool WaitForEnd)
{
    if (WaitForEnd) {
        TProcessHandle process;
        const std::uint32_t started = StartMainProgram(Path, Args, process);
        return started != 0 ? started : WaitForMainProgram(process);
    }
    try {
        // A program that is not waited for runs in a session of its own: a
        // stop of the step (Ctrl+C during its message, the task runner's
        // stop of its run) must not end the backup it started.
        TProcessHandle process = StartProcess(QStringList(Path) + Args, QString(), true);
        return 0;
    } catch (const EProcessError& e) {
        return startError(e);
    }
}
