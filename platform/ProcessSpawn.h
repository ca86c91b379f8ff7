#pragma once
// Starting a program from an argument vector, never through a shell, as
// the user we run as (UserLogon starts one under another account). Every
// program the suite starts is started here (Start, StartHeld, TProcess,
// UserLogon through ChildSignals): it gets the open-file limit we were
// given.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace ProcessSpawn {

struct TSpawnOptions {
    QString WorkDir; // the caller's current folder when empty
    // The program leads a session (and group) of its own. A stop signal
    // sent to the caller's process group while the child was still in it
    // (Ctrl+C, the task runner's stop of the caller) is the caller's: the
    // program never gets it.
    bool NewSession = false;
    QStringList Env; // "NAME=value" entries added to (or replacing) the caller's
    QStringList DropEnvPrefixes; // the caller's entries that start so are not passed on
    int OutputFd = -1; // standard output and error go here instead of /dev/null
    // A signal the program gets when the thread that started it ends, above
    // all when the caller is killed: a program the caller waits for must
    // not run on once nobody waits (0: none). A caller gone before the
    // program could be told so starts nothing.
    int ParentDeathSignal = 0;
    // The program is nobody's child of ours (a viewer that outlives us): it
    // is started through a process that ends at once, Pid is 0 and PidFd
    // -1. ParentDeathSignal is then not used.
    bool Detached = false;
    // One descriptor of the caller (above standard error) that the program
    // gets under the same number: a lock the program is to hold on for as
    // long as it runs (see OwnerLock). -1: none.
    int KeepFd = -1;
};

// Starts Args[0] with Args[1..]. A program name without "/" is looked up in
// PATH; a relative path counts from the caller's current folder. Arguments
// and Env entries become bytes as file names do (EncodeFileName), so a path
// handed on is the path itself. Standard
// input is /dev/null, output and error too unless OutputFd names where they
// go; no other descriptor of the caller (but KeepFd)
// is inherited, and the signal mask and handlers start afresh (no handler
// of the caller ever runs in the child). Returns 0 with
// Pid and PidFd (a close-on-exec process descriptor, -1 where the kernel has
// none), or the errno value of the failure.
int Start(const QStringList& Args, const TSpawnOptions& Options, pid_t& Pid, int& PidFd);

// A program started held (StartHeld): forked, in the session and folder it
// is to run in, it waits before its exec for the caller's word, so that the
// caller can record the start before the program runs. Destroyed without
// Release, the program is stopped (SIGKILL, collected) and never runs.
class THeldStart {
public:
    THeldStart() = default;
    ~THeldStart();
    THeldStart(THeldStart&& Other) noexcept;
    THeldStart& operator=(THeldStart&& Other) noexcept;
    THeldStart(const THeldStart&) = delete;
    THeldStart& operator=(const THeldStart&) = delete;

    bool Held() const { return FPid > 0; }
    // Lets the program run: 0 with Pid and PidFd as Start gives them, or
    // the errno value of a program that could not run (ESRCH: it was killed
    // while it waited), then collected. Not held afterwards.
    int Release(pid_t& Pid, int& PidFd);
    // The program never runs.
    void Stop();

private:
    friend int StartHeld(const QStringList&, const TSpawnOptions&, const QString&, int, THeldStart&);
    void closeAll();

    pid_t FPid = 0;
    int FWord = -1; // the caller's end of the word
    int FReport = -1; // the errno of a failed exec
};

// Starts Args as Start does, but held (THeldStart). The caller records the
// start by replacing the file RecordPath (a settings file written safely,
// by a rename); RecordFd is open on the file that stands there now (-1, or
// one that no longer stands there: it is opened here; none there yet counts
// too). Should the caller end before
// its word (killed, a power cut), the program decides by the record: it
// runs when RecordPath no longer stands for that file (the start was
// recorded), and never otherwise. So a program runs at most once for each
// record and never without one. Until it decides it keeps RecordFd, and
// with it a lock the caller holds there (TFileLock): no other run replaces
// the record meanwhile. 0 or an errno value; EINVAL with Detached or
// ParentDeathSignal (a held program must outlive a killed caller to
// decide), or with RecordFd as KeepFd.
int StartHeld(const QStringList& Args, const TSpawnOptions& Options, const QString& RecordPath, int RecordFd,
    THeldStart& Held);

// A QProcess whose program gets what every program we start gets: the
// open-file limit we were given (FileLimit), not the raised one. Every
// program started through QProcess is started through this one. Its
// startDetached would not: Start with Detached is the detached start.
class TProcess : public QProcess {
public:
    explicit TProcess(QObject* Parent = nullptr);
};

// The texts a child is given (its arguments, or "NAME=value" entries of its
// environment) as the bytes it gets, each as EncodeFileName makes a name's,
// so a path handed on is the path itself; and the pointers an exec takes
// (ending in nullptr), valid while Bytes lives unchanged. Start and
// UserLogon's start under another account make theirs so.
std::vector<QByteArray> ChildBytes(const QStringList& Texts);
std::vector<char*> ExecPointers(std::vector<QByteArray>& Bytes);

// fork() with every signal blocked across it: the child starts with all of
// them blocked, so no handler of ours runs there, and unblocks them just
// before its exec, once ChildSignals has run. The caller's mask stays as it
// was; errno tells why a fork failed.
pid_t ForkBlocked();
// In such a child (async-signal-safe): every signal back to its default;
// with NewSession a session of its own, where the stop signals sent to our
// process group before it began (Ctrl+C, the task runner's stop of our
// run) are discarded: they were ours, not the program's.
void ChildSignals(bool NewSession);

// A close-on-exec process descriptor of Pid, which keeps naming that very
// process even after its number passes to another; -1 (errno set) where the
// kernel has none or the process is gone.
int OpenPidFd(pid_t Pid);

} // namespace ProcessSpawn
