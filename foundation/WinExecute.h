#pragma once
// Starting a program and waiting for it while the windows stay responsive.
#include "CommandLine.h"
#include "ExtSysUtils.h"
#include "ProcessSpawn.h"
#include "UserLogon.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

// A program could not be started; the message is the system's error text
// and ErrorCode its errno value (0 when none is known).
class EProcessError : public Exception {
public:
    explicit EProcessError(const QString& Message, int ErrorCode = 0, bool LogonRefused = false)
        : Exception(Message)
        , FErrorCode(ErrorCode)
        , FLogonRefused(LogonRefused)
    {
    }
    int ErrorCode() const { return FErrorCode; }
    // The account's password (or account check) was refused: trying again
    // with the same password only counts another failed logon.
    bool LogonRefused() const { return FLogonRefused; }

private:
    int FErrorCode;
    bool FLogonRefused;
};

// Set in a wait result that carries a non-zero exit code.
constexpr std::uint32_t ExitCodeFlag = 0x20000000;
// A wait with a time limit ran out (the process is still running).
constexpr std::uint32_t WaitTimeoutResult = 258;
// The exit code of a process that has not ended yet.
constexpr std::uint32_t StillActiveCode = 259;

// A started process that the caller owns. Dropping it without a finished
// wait does not stop the process; it is reaped in the background when it
// ends, so no zombie stays behind.
class TProcessHandle {
public:
    TProcessHandle() = default;
    ~TProcessHandle();
    TProcessHandle(TProcessHandle&& Other) noexcept;
    TProcessHandle& operator=(TProcessHandle&& Other) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;

    bool IsValid() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Asks the process to end (SIGTERM unless another signal is given); the
    // handle stays valid, so a wait can collect the result.
    bool Terminate(int Signal = SIGTERM);
    // Lets the process go on alone (see the class comment); the handle is
    // empty afterwards.
    void Release();

private:
    friend TProcessHandle StartProcess(const QStringList&, const QString&, bool, int, int);
    friend TProcessHandle StartProcessAsUser(
        const QString&, const QString&, const QString&, const QStringList&, const QString&, bool);
    friend std::uint32_t WaitForProcess(TProcessHandle&, std::uint32_t, bool);
    friend class THeldProcess;
    TProcessHandle(pid_t Pid, int PidFd);
    void Forget();

    pid_t FPid = 0;
    int FPidFd = -1;
    // The logon session of a process started under another account; closed
    // once the process has ended.
    std::unique_ptr<UserLogon::TLogon> FSession;
};

// Starts Args[0] with the arguments Args[1..] (no shell is involved) in
// WorkDir (the caller's current folder when empty). A program name without
// "/" is looked up in PATH; a relative path counts from the caller's current
// folder. The program gets the caller's environment and /dev/null as
// standard input, output and error, and no other open file of the caller.
// With OwnSession it leads a session (and process group) of its own, as a
// program must that is started and not waited for: what stops the caller
// (Ctrl+C in its terminal, the task runner ending the caller's run) then
// does not reach it. Raises EProcessError with the system's error text
// when it cannot start. A ParentDeathSignal other than 0 reaches the
// program when the calling thread ends (the caller killed), see
// ProcessSpawn::TSpawnOptions; so does KeepFd, a descriptor the program
// keeps (a lock it holds on for as long as it runs).
TProcessHandle StartProcess(const QStringList& Args, const QString& WorkDir, bool OwnSession = false,
    int ParentDeathSignal = 0, int KeepFd = -1);

// A program started by StartProcessHeld: it waits before it runs for the
// caller's word (see ProcessSpawn::StartHeld). Dropped without Release, it
// never runs.
class THeldProcess {
public:
    bool IsHeld() const { return FHeld.Held(); }
    // Lets the program run and hands it over; raises EProcessError as
    // StartProcess does when it cannot run.
    TProcessHandle Release();

private:
    friend THeldProcess StartProcessHeld(const QStringList&, const QString&, bool, const QString&, int);
    ProcessSpawn::THeldStart FHeld;
};

// Starts Args as StartProcess does (no ParentDeathSignal, no KeepFd), but
// held until Release: the caller records the start first by replacing the
// file RecordPath, open as RecordFd (-1: opened here). A caller that ends
// before Release leaves the decision to that record: the program runs only
// when the start was recorded (see ProcessSpawn::StartHeld). Raises
// EProcessError when the program cannot be started held.
THeldProcess StartProcessHeld(const QStringList& Args, const QString& WorkDir, bool OwnSession,
    const QString& RecordPath, int RecordFd = -1);

// Starts Args like StartProcess, under the account User (Domain: empty, "."
// or this computer's name for a local account; any other domain is part of
// the account name as DOMAIN\user) after its Password was checked. The
// account we run as gets the program as StartProcess starts it (OwnSession
// as there). Another account is possible only for root: the program then
// runs with a clean environment of that account in its home folder
// (WorkDir when given), in a session of its own, and keeps nothing of
// ours; for anyone else that is refused. Raises
// EProcessError with a message for the user: unknown account, password
// refused, not permitted, or the start's system error. The password is
// never passed on to the program, its arguments or its environment.
TProcessHandle StartProcessAsUser(const QString& User, const QString& Domain, const QString& Password,
    const QStringList& Args, const QString& WorkDir, bool OwnSession = false);
// The account StartProcessAsUser logs on to for User and Domain: User
// alone for no domain, "." or this computer's name, else "DOMAIN\\User".
QString LogonAccountName(const QString& User, const QString& Domain);

// Waits for the process. TimeOut 0 waits without limit in steps of 100 ms
// and lets the application process its pending events after each step;
// otherwise one wait of at most TimeOut ms.
// Result: 0 when the process ended with exit code 0; the exit code OR
// ExitCodeFlag otherwise (a process ended by a signal reports 128 + the
// signal number, as shells do); WaitTimeoutResult after a time-out unless
// ReadExitCode is set, and the handle stays valid; with ReadExitCode set
// after a time-out, StillActiveCode OR ExitCodeFlag while it still runs. Any
// other value without the flag is an errno value: the result could not be
// read (ECHILD for an empty handle). Except after a time-out without
// ReadExitCode, the handle is empty afterwards.
std::uint32_t WaitForProcess(TProcessHandle& Handle, std::uint32_t TimeOut = 0, bool ReadExitCode = false);

// How long a program we wait for gets to end after a stop was passed on to
// it before it is killed: well within the time a stop signal gives the
// caller (StopSignals::EndMs) and the task runner's grace.
constexpr int StopGraceMs = 3000;

// Passes a stop on to the programs of Handles that we wait for: Signal to
// each (to its process group when it leads one of its own, as a program in
// a session of its own or under another account does, so its helpers end
// too), then up to GraceMs for their ends, then SIGKILL. The wait results
// as WaitForProcess gives them (ECHILD for an empty handle), in the order
// of Handles; the handles are empty afterwards.
std::vector<std::uint32_t> StopProcesses(
    const std::vector<TProcessHandle*>& Handles, int Signal, int GraceMs = StopGraceMs);
// The same for one program.
std::uint32_t StopProcess(TProcessHandle& Handle, int Signal, int GraceMs = StopGraceMs);
// Waits for the program as WaitForProcess(Handle) does, calling Messages
// every 100 ms; once Stop gives a signal number the stop is passed on to it
// (StopProcess), which reaches it also when only we were signalled, not
// our process group, or when it runs in a session of its own.
std::uint32_t WaitForProcessStoppable(
    TProcessHandle& Handle, const std::function<int()>& Stop, const std::function<void()>& Messages);
// The same with the stop signal this program received (StopSignals) as the
// stop, the application's events processed meanwhile.
std::uint32_t WaitForProcessStoppable(TProcessHandle& Handle);
