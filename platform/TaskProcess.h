#pragma once
// Starting and ending the program of a scheduled task. The program runs as
// the leader of a session of its own, so that stopping the task ends what it
// started and still waits for, while what it left running on purpose (a
// backup it started without waiting) is not touched by the end of the run
// that started it. No shell is involved.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <sys/types.h>

namespace TaskProcess {

// A started program; the owner waits for it or ends it.
class TChild {
public:
    TChild() = default;
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return FPid; }
    // The descriptor that becomes readable when the program ends (-1 where
    // the kernel has none; Wait then polls).
    int PidFd() const { return FPidFd; }
    bool Running() const { return FPid > 0; }

    // Starts Args[0] (looked up in PATH when it holds no '/') with Args[1..]
    // in WorkDir, its environment the caller's plus Env ("NAME=value"
    // entries, replacing those of the same name), /dev/null as standard
    // input, and OutputFd (a descriptor above 2) as standard output and
    // error, /dev/null without one. 0 or the errno value of the failure.
    int Start(const QStringList& Args, const QString& WorkDir, const QStringList& Env, int OutputFd = -1);
    // Waits at most Ms milliseconds (-1: without limit); true when the program
    // ended, with ExitCode its code (128 + the signal for one ended by a
    // signal).
    bool Wait(int Ms, int& ExitCode);
    // Waits at most Ms milliseconds (-1: without limit) for the program's
    // end without reaping it: its number, and the number of the group it
    // leads, stay its own until Wait, so what it left in its group can
    // still be signalled. True when it has ended.
    bool AwaitEnd(int Ms);
    // Signals the program's whole process group.
    bool SignalGroup(int Signal);

private:
    pid_t FPid = 0;
    int FPidFd = -1;
};

// The start time of a process (clock ticks after boot), 0 when there is no
// such process: a recorded process number is only trusted while it matches
// (ProcessIdentity::StartTime).
std::int64_t StartTime(pid_t Pid);

} // namespace TaskProcess
