#include "TaskRunner.h"

#include "CommandLine.h"
#include "FileNames.h"
#include "OwnedFd.h"
#include "ProcessIdentity.h"
#include "ProcessSpawn.h"
#include "ResultCodes.h"
#include "SafeFile.h"
#include "StopSignals.h"
#include "TaskCalendar.h"
#include "TaskDefinition.h"
#include "TaskProcess.h"
#include "TaskStore.h"
#include "TaskTime.h"
#include "TickEnvironment.h"
#include "UserInfo.h"
#include "XdgDirs.h"
#include "ZoneStamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace TaskRunner {

namespace {

// How long a stopped program gets to end before it is killed: never less
// than the bound it gives itself after a signal, within which it stops its
// own backups and mails its report.
constexpr int StopGraceMs = StopSignals::OutsideStopMs;
static_assert(StopGraceMs > StopSignals::EndMs);
// How often a running task looks at the power supply.
constexpr int PowerCheckMs = 30000;

QByteArray readLine(const QString& File)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readLine(256).trimmed();
}

// One start the tick or the logon decided on.
struct TFire {
    TaskStore::TStoredTask Task;
    TTaskDefinition Def;
    std::shared_ptr<TTaskTrigger> Trigger; // none for a start on request
    std::time_t Start = 0;
    std::time_t SeriesEnd = 0;
    std::uint32_t Delay = 0;
    // A person waits for this start (--run): what the task prints and how
    // it ended go to the standard error as well.
    bool Tell = false;
};

// A line on the standard error; the runner's output goes to the journal, to
// cron's mail or to the person who started a task.
// Every line passes the escape: task names and paths are the user's, but
// what a program or the system said of them is not.
QByteArray sayLine(const QString& Text)
{
    return "lvtaskrunner: " + EscapedText(Text, false).toUtf8() + '\n';
}

// What the runner wrote on its standard error itself: a reader of --run
// that took its lines has taken part of the run's output.
qint64 saidBytes = 0;

void say(const QString& Text)
{
    const QByteArray line = sayLine(Text);
    if (const ssize_t n = ::write(STDERR_FILENO, line.constData(), size_t(line.size())); n > 0)
        saidBytes += n;
}

QString errorText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// The runner's exit status for a task's last result: its exit code, the
// error number of a start that failed, 128 + SIGTERM for a stopped run.
int statusOf(std::int32_t Result)
{
    if (Result >= 0 && Result < 256)
        return Result;
    if (Result == TaskStore::ResultTerminated)
        return 128 + SIGTERM;
    if ((quint32(Result) & 0xFFFF0000u) == 0x80070000u && (Result & 0xFFFF) < 256)
        return Result & 0xFFFF;
    return 1;
}

// A definition that cannot be used is passed by, and said so where the
// runner's output goes (the journal or cron's mail). 0, EACCES for one
// that others could have planted or changed, EINVAL for any other.
int loadTask(const TaskStore::TStoredTask& Task, TTaskDefinition& Def)
{
    QString xml;
    QString error;
    int status = EINVAL;
    if (const int e = TaskStore::Load(Task, xml)) {
        if (e == EPERM) {
            status = EACCES;
            error = QStringLiteral(
                "another account owns it, or group or others may write it or a folder on its "
                "way; only a definition that you alone can change is run");
        } else
            error = QString::fromLocal8Bit(std::strerror(e));
    } else if (!TaskXml::Read(xml, Def, &error) && error.isEmpty())
        error = QStringLiteral("no task definition");
    if (error.isEmpty())
        return 0;
    say(Task.File + QStringLiteral(": refused: ") + error);
    return status;
}

// The tasks of the store; what it passed by (a link planted at a
// definition's or a folder's name) is named where the runner's output goes.
int listTasks(QList<TaskStore::TStoredTask>& Tasks)
{
    QList<TaskStore::TRefusedEntry> refused;
    const int e = TaskStore::ListAll(Tasks, &refused);
    for (const TaskStore::TRefusedEntry& r : refused)
        say(r.File + QStringLiteral(": refused: ")
            + (r.Error == ELOOP ? QStringLiteral("a symbolic link is not followed")
                                : QStringLiteral("not a regular file")));
    return e;
}

bool withinBoundaries(const TTaskTrigger& T, std::time_t Now)
{
    std::time_t b = 0;
    if (!T.StartBoundary.isEmpty() && IsoToInstant(T.StartBoundary, b) && Now < b)
        return false;
    if (!T.EndBoundary.isEmpty() && IsoToInstant(T.EndBoundary, b) && Now > b)
        return false;
    return true;
}

// The logon user of a trigger is this user (as user or computer\user).
bool isThisUser(const QString& UserId)
{
    if (UserId.isEmpty())
        return true;
    const QString name = UserId.mid(UserId.lastIndexOf(u'\\') + 1);
    return name.compare(UserInfo::UserName(), Qt::CaseInsensitive) == 0;
}

// Writes to a descriptor on which a write may wait for its reader (a
// terminal shared with others, which cannot be made non-blocking for this
// process alone) on a thread of its own: whoever hands it data never waits.
class TEchoWriter {
public:
    explicit TEchoWriter(int Fd)
        : S(std::make_shared<TShared>())
    {
        S->Fd = Fd;
        if (::pipe2(S->Wake, O_CLOEXEC | O_NONBLOCK) != 0)
            S->Wake[0] = S->Wake[1] = -1;
        try {
            std::thread(loop, S).detach();
        } catch (const std::system_error&) {
            // No thread: no echo, rather than a watcher that may block.
            S->Failed = true;
        }
    }
    // Its end of the wake pipe stays with the thread, which may outlive this.
    ~TEchoWriter()
    {
        if (S->Wake[0] >= 0)
            ::close(S->Wake[0]);
    }
    TEchoWriter(const TEchoWriter&) = delete;
    TEchoWriter& operator=(const TEchoWriter&) = delete;
    void Push(const QByteArray& Data)
    {
        const std::lock_guard<std::mutex> l(S->M);
        if (S->Failed)
            return;
        S->Queue += Data;
        S->Cv.notify_one();
    }
    qsizetype Waiting() const
    {
        const std::lock_guard<std::mutex> l(S->M);
        return S->Queue.size();
    }
    qint64 Written() const
    {
        const std::lock_guard<std::mutex> l(S->M);
        return S->Written;
    }
    bool Failed() const
    {
        const std::lock_guard<std::mutex> l(S->M);
        return S->Failed;
    }
    // Readable after each write the thread made.
    int WakeFd() const { return S->Wake[0]; }
    void Drain() const
    {
        char buf[64];
        while (::read(S->Wake[0], buf, sizeof buf) > 0) { }
    }

private:
    struct TShared {
        std::mutex M;
        std::condition_variable Cv;
        QByteArray Queue;
        qint64 Written = 0;
        bool Failed = false;
        int Fd = -1;
        int Wake[2] = { -1, -1 };
    };
    std::shared_ptr<TShared> S;

    static void loop(std::shared_ptr<TShared> S)
    {
        char buf[PIPE_BUF];
        std::unique_lock<std::mutex> l(S->M);
        while (!S->Failed) {
            S->Cv.wait(l, [&] { return !S->Queue.isEmpty(); });
            const qsizetype size = std::min<qsizetype>(S->Queue.size(), sizeof buf);
            std::memcpy(buf, S->Queue.constData(), size_t(size));
            l.unlock();
            const ssize_t n = ::write(S->Fd, buf, size_t(size));
            const int error = errno;
            l.lock();
            if (n > 0) {
                S->Queue.remove(0, n);
                S->Written += n;
            } else if (n == 0 || error != EINTR) {
                S->Failed = true;
                S->Queue.clear();
            }
            if (S->Wake[1] >= 0) [[maybe_unused]]
                const ssize_t w = ::write(S->Wake[1], "", 1);
        }
        ::close(S->Wake[1]);
        S->Wake[1] = -1;
    }
};

// What a task prints, shown to the person who waits for it (--run) on the
// runner's standard error. The reader may stop reading (a pager not
// scrolled, a terminal on hold): the echo is written only where it cannot
// block, its backlog is bounded, and what does not fit is dropped and
// counted where it was dropped, its last lines kept. The watch of the run
// never waits for it.
class TEcho {
public:
    ~TEcho()
    {
        if (Own)
            ::close(Fd);
    }
    void Open()
    {
        struct stat st { };
        if (::fstat(STDERR_FILENO, &st) != 0)
            return;
        Fd = STDERR_FILENO;
        Queue = S_ISFIFO(st.st_mode) ? qPipe : S_ISSOCK(st.st_mode) ? qSocket : qShown;
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // A description of our own, so that O_NONBLOCK reaches nobody
            // else who shares the pipe or the terminal.
            const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                Fd = fd;
                Own = true;
                How = mNonBlocking;
                return;
            }
            // A pipe takes PIPE_BUF bytes without a wait once poll says
            // there is room; a terminal may not (it takes what fits and
            // waits for the rest): its echo goes through a writer thread.
            How = S_ISCHR(st.st_mode) ? mThread : mGated;
        } else if (S_ISSOCK(st.st_mode))
            How = mSocket;
        else
            How = mPlain;
    }
    // The descriptor to wait on for room, while something waits to go.
    int PollFd() const { return Fd >= 0 && !Failed && !Pending.isEmpty() && How != mThread ? Fd : -1; }
    void Add(const char* Data, qsizetype Size)
    {
        if (Fd < 0 || Failed || Size <= 0)
            return;
        if (Pending.size() + (Writer ? Writer->Waiting() : 0) + Tail.size() + Size > MaxBacklog) {
            // The latest of what does not fit is kept: a report's last
            // lines say how it ended.
            Tail.append(Data, Size);
            if (const qsizetype over = Tail.size() - MaxTail; over > 0) {
                Dropped += over;
                TailCut = Tail.at(over - 1) != '\n';
                Tail.remove(0, over);
            }
            return;
        }
        noteDropped();
        Pending.append(Data, Size);
        Flush(false);
    }
    // A line of the runner's own, past the bound: its few bytes are what
    // the person waits for.
    void AddLine(const QByteArray& Line)
    {
        if (Fd < 0 || Failed)
            return;
        noteDropped();
        Pending += Line;
        Flush(false);
    }
    // Writes what can go now; Writable: poll said there is room.
    void Flush(bool Writable)
    {
        if (How == mThread) {
            if (Fd < 0 || Failed)
                return;
            if (Writer && Writer->Failed()) {
                Failed = true;
                Pending.clear();
                return;
            }
            if (!Pending.isEmpty()) {
                if (!Writer)
                    Writer = std::make_unique<TEchoWriter>(Fd);
                Writer->Push(Pending);
                Pending.clear();
            }
            return;
        }
        while (Fd >= 0 && !Failed && !Pending.isEmpty()) {
            ssize_t n = -1;
            switch (How) {
            case mGated:
                // Room for PIPE_BUF bytes at least when poll says so.
                if (!Writable)
                    return;
                n = ::write(Fd, Pending.constData(), size_t(std::min<qsizetype>(Pending.size(), PIPE_BUF)));
                Writable = false;
                break;
            case mSocket:
                n = ::send(Fd, Pending.constData(), size_t(Pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            default:
                n = ::write(Fd, Pending.constData(), size_t(Pending.size()));
                break;
            }
            if (n > 0) {
                Pending.remove(0, n);
                Written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            Failed = true;
            Pending.clear();
        }
    }
    // The run is over: the rest goes as the reader takes it, the mark of
    // what was dropped and the runner's own last lines included. A reader
    // that has taken anything of the echo is waited for as long as it is
    // there (a pager not scrolled, a terminal on hold); one that never took
    // anything (a pipe nobody reads) is given up after IdleMs without
    // room. A stop signal ends the wait.
    void Finish(int SignalFd)
    {
        noteDropped();
        Flush(false);
        while (Writer && !Writer->Failed() && Writer->Waiting() > 0) {
            // Without a wake pipe the writer is looked at in short steps.
            pollfd p[2] = { { Writer->WakeFd(), POLLIN, 0 }, { SignalFd, POLLIN, 0 } };
            const int n = ::poll(p, 2, Writer->WakeFd() < 0 ? 100 : readerTook() ? -1 : IdleMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (p[1].revents & POLLIN))
                return;
            if (n == 0 && !readerTook())
                return;
            Writer->Drain();
        }
        while (PollFd() >= 0) {
            pollfd p[2] = { { Fd, POLLOUT, 0 }, { SignalFd, POLLIN, 0 } };
            const int n = ::poll(p, 2, readerTook() ? -1 : IdleMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (p[1].revents & POLLIN))
                return;
            if (n == 0) {
                if (!readerTook())
                    return;
                continue;
            }
            Flush(true);
        }
    }

private:
    static constexpr qsizetype MaxBacklog = 1024 * 1024;
    static constexpr qsizetype MaxTail = 64 * 1024;
    static constexpr int IdleMs = 2000;
    enum TMode { mPlain, mNonBlocking, mGated, mSocket, mThread };
    // Where what was written waits for the reader: a pipe's or a socket's
    // buffer, which tells how much of it is still unread, or a terminal
    // (or a file), which shows what it takes.
    enum TQueue { qShown, qPipe, qSocket };
    int Fd = -1;
    bool Own = false;
    TMode How = mPlain;
    TQueue Queue = qShown;
    bool Failed = false;
    QByteArray Pending;
    qint64 Dropped = 0;
    // The end of what did not fit, shown after the mark; TailCut: it
    // begins within a line.
    QByteArray Tail;
    bool TailCut = false;
    qint64 Written = 0;
    bool Took = false;
    std::unique_ptr<TEchoWriter> Writer;

    // True once the reader has taken anything the echo wrote.
    bool readerTook()
    {
        if (Writer)
            Written = Writer->Written();
        if (Took || Written == 0)
            return Took;
        int unread = 0;
        if (Queue == qShown)
            Took = true;
        else if (::ioctl(Fd, Queue == qPipe ? FIONREAD : SIOCOUTQ, &unread) == 0)
            Took = unread < Written + saidBytes;
        return Took;
    }

    void noteDropped()
    {
        if (TailCut) {
            // The tail from its first whole line.
            if (const qsizetype line = Tail.indexOf('\n'); line >= 0 && line + 1 < Tail.size()) {
                Dropped += line + 1;
                Tail.remove(0, line + 1);
            }
            TailCut = false;
        }
        if (Dropped > 0)
            Pending += "\n[... " + QByteArray::number(Dropped) + " bytes of output not shown]\n";
        Pending += Tail;
        Dropped = 0;
        Tail.clear();
    }
};

// ---- The guard of a run ----------------------------------------------------

// What the guard must know to end a run whose watcher died.
struct TGuardNote {
    std::int64_t StateId = 0;
    std::int64_t Pid = 0;
    std::int64_t PidStart = 0;
    std::int32_t HardTerminate = 0;
};

// Where the guard of a --run tells the waiting runner what it did (-1: no
// one waits).
int guardReportFd = -1;

// A watcher killed outright (the OOM killer, kill -9) can neither stop its
// task nor record the run's end, and its lock would go with it while the
// program runs on: a new instance would start beside it. So each run has a
// guard, a small process forked once the lock is held, which shares the
// lock (flock belongs to the open file, which the fork shares) and waits for
// the watcher's end. A watcher that ends in order ends its guard first. One
// that died leaves the guard to stop the program's group as a stop does,
// record the run as stopped, and only then let the lock go: the task ends
// with its watcher, and until it has, new starts find it running.
class TGuard {
public:
    TGuard() = default;
    ~TGuard() { Dismiss(); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

    void Start(const QString& Key, pid_t Watcher, std::int64_t WatcherStart)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            guard(fds[0], Key, Watcher, WatcherStart);
        }
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            return;
        }
        FPid = pid;
        FNotes = fds[1];
        ::fcntl(FNotes, F_SETFL, O_NONBLOCK);
    }
    void Tell(const TGuardNote& Note)
    {
        if (FNotes >= 0) [[maybe_unused]]
            const ssize_t n = ::write(FNotes, &Note, sizeof Note);
    }
    // The run ended in order: the guard goes without a word.
    void Dismiss()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) { }
        }
        if (FNotes >= 0)
            ::close(FNotes);
        FPid = 0;
        FNotes = -1;
    }

private:
    pid_t FPid = 0;
    int FNotes = -1;

    [[noreturn]] static void guard(int Notes, const QString& Key, pid_t Watcher, std::int64_t WatcherStart);
};

// Waits until the process that Pid and Start name has ended, at most Ms
// milliseconds (-1: without limit); true when it has.
bool awaitEnd(pid_t Pid, std::int64_t Start, int Ms)
{
    const int pidFd = ProcessSpawn::OpenPidFd(Pid);
    timespec t0 {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool gone = false;
    while (!(gone = ProcessIdentity::HasEnded(Pid, Start))) {
        timespec t1 {};
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const std::int64_t spent = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        if (Ms >= 0 && spent >= Ms)
            break;
        // Without a process descriptor the end is looked for in short steps.
        pollfd p { pidFd, POLLIN, 0 };
        const std::int64_t left = Ms < 0 ? 100 : std::min<std::int64_t>(100, Ms - spent);
        if (::poll(&p, 1, int(pidFd >= 0 && Ms < 0 ? -1 : left)) > 0) {
            gone = true;
            break;
        }
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return gone;
}

void TGuard::guard(int Notes, const QString& Key, pid_t Watcher, std::int64_t WatcherStart)
{
    ::prctl(PR_SET_NAME, "lvtask-guard");
    // Nothing of the person's terminal or pipe is kept open by the guard.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        ::dup2(null, fd);
    // The watcher's notes until it closes its end: in order (it ends the
    // guard first) or by its death.
    TGuardNote note;
    TGuardNote next;
    while (true) {
        const ssize_t n = ::read(Notes, &next, sizeof next);
        if (n == ssize_t(sizeof next))
            note = next;
        else if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    const pid_t self = ::getpid();
    const std::int64_t selfStart = TaskProcess::StartTime(self);
    const auto update = [&](auto Change) {
        return note.StateId != 0 ? TaskStore::UpdateRunState(Key, note.StateId, Change) : ENOENT;
    };
    // Stops from now on reach the guard (which is stopping the run anyway)
    // and a new instance waits for it.
    update([&](TaskStore::TRunState& s) {
        for (TaskStore::TRunInstance i : s.Instances)
            if (i.Runner == Watcher && i.RunnerStart == WatcherStart) {
                s.DropInstance(Watcher);
                i.Runner = self;
                i.RunnerStart = selfStart;
                s.SetInstance(i);
                break;
            }
    });
    QByteArray said = "the run was recorded as stopped";
    const pid_t program = pid_t(note.Pid);
    if (program > 0 && TaskProcess::StartTime(program) == note.PidStart) {
        // The program's group number is not reused while the program lives.
        ::kill(-program, SIGTERM);
        if (!awaitEnd(program, note.PidStart, StopGraceMs)) {
            if (note.HardTerminate && TaskProcess::StartTime(program) == note.PidStart)
                ::kill(-program, SIGKILL);
            awaitEnd(program, note.PidStart, -1);
        }
        said = "its program was stopped and the run recorded as stopped";
    }
    // Headed by the run's start, as the watcher's own records are.
    TaskStore::TRunState began;
    TaskStore::ReadState(Key, began);
    const QByteArray header = QDateTime::fromSecsSinceEpoch(began.LastRun)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  .toUtf8()
        + ": stopped (its watcher ended unexpectedly; what the run printed is lost)";
    if (note.StateId == 0 || TaskStore::AppendOutput(Key, header, QByteArray(), note.StateId) == ENOENT)
        said = program > 0 ? "its program was stopped; the task was deleted, nothing was recorded"
                           : "nothing was recorded";
    update([&](TaskStore::TRunState& s) {
        s.LastResult = TaskStore::ResultTerminated;
        s.RecordError = 0;
        s.DropInstance(self);
    });
    if (guardReportFd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(guardReportFd, said.constData(), size_t(said.size()));
    ::_exit(0);
}

// ---- The watcher of one start ---------------------------------------------

class TWatcher {
public:
    TWatcher(const TFire& F, const TRunnerEnvironment& Env)
        : Fire(F)
        , Env(Env)
        , Def(F.Def)
    {
    }
    ~TWatcher()
    {
        if (SignalFd >= 0)
            ::close(SignalFd);
    }
    TWatcher(const TWatcher&) = delete;
    TWatcher& operator=(const TWatcher&) = delete;
    int Run();

private:
    const TFire& Fire;
    const TRunnerEnvironment& Env;
    // The definition as the store holds it when the run begins.
    TTaskDefinition Def;
    int SignalFd = -1;
    pid_t Self = 0;
    std::int64_t SelfStart = 0;
    // The id of the state the run began in (0: its start was not recorded).
    std::int64_t RunId = 0;
    TGuard Guard;
    // What the run's programs printed: the last MaxRunOutputBytes of it.
    QByteArray Output;
    // What the run prints, shown on the standard error (Fire.Tell).
    TEcho Echo;
    // The programs of the run as they were started, for the run's record.
    QStringList Started;

    void keepOutput(const char* Data, qsizetype Size);
    // Reads what the pipe holds now; false at its end.
    bool readOutput(int Fd);
    std::int64_t limitMs() const;
    int runAction(const TTaskAction& A, std::int64_t& LeftMs, bool& Ended);
    void endGroup(TaskProcess::TChild& Child, int& Code);
    // A stop signal waits to be taken.
    bool stopPending() const;
    int replaceHolders(TaskStore::TRunLock& Lock);
    // Changes the run's state, unless the task was deleted (ENOENT).
    template <class F> int updateRun(F Change)
    {
        return TaskStore::UpdateRunState(Fire.Task.Key, RunId, Change);
    }
};

void TWatcher::keepOutput(const char* Data, qsizetype Size)
{
    Echo.Add(Data, Size);
    Output.append(Data, Size);
    if (Output.size() > TaskStore::MaxRunOutputBytes)
        Output.remove(0, Output.size() - TaskStore::MaxRunOutputBytes);
}

bool TWatcher::readOutput(int Fd)
{
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(Fd, buf, sizeof buf);
        if (n > 0) {
            keepOutput(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

std::int64_t TWatcher::limitMs() const
{
    // The tightest of the task's limit, the trigger's own and the end of the
    // repetition when it stops what still runs.
    std::int64_t limit = 0;
    const auto tighter = [&limit](std::int64_t ms) {
        if (ms > 0 && (limit == 0 || ms < limit))
            limit = ms;
    };
    tighter(std::int64_t(IsoDurationToSeconds(Def.Settings->ExecutionTimeLimit)) * 1000);
    if (Fire.Trigger) {
        tighter(std::int64_t(IsoDurationToSeconds(Fire.Trigger->ExecutionTimeLimit)) * 1000);
        if (Fire.Trigger->Repetition.StopAtDurationEnd && Fire.SeriesEnd > 0)
            tighter(std::max<std::int64_t>(1, (Fire.SeriesEnd - Fire.Start) * 1000));
    }
    return limit;
}

void TWatcher::endGroup(TaskProcess::TChild& Child, int& Code)
{
    Child.SignalGroup(SIGTERM);
    // Not reaped yet: the group keeps its number, so what the program left
    // in it (a helper that ignores the stop) ends with it, and a program
    // past its grace is killed.
    Child.AwaitEnd(StopGraceMs);
    if (Def.Settings->AllowHardTerminate)
        Child.SignalGroup(SIGKILL);
    Child.Wait(-1, Code);
}

int TWatcher::runAction(const TTaskAction& A, std::int64_t& LeftMs, bool& Ended)
{
    const QString startIn = DequoteTaskText(A.WorkingDirectory);
    const QString dir = startIn.isEmpty() ? XdgDirs::Home() : startIn;
    QString program = TaskActionProgram(A.Path);
    // A relative path means the task's start-in folder, never the runner's
    // own working folder; without an absolute one the task cannot run. A
    // bare name is looked for on PATH.
    if (program.contains(u'/') && QDir::isRelativePath(program)) {
        if (startIn.isEmpty() || QDir::isRelativePath(startIn))
            return HResultFromErrno(ENOENT);
        program = QDir(startIn).absoluteFilePath(program);
    }
    QStringList args { program };
    args += SplitCommandLine(A.Arguments);
    Started << JoinCommandLine(args);
    // What the program prints is kept with the task's state: a run that
    // fails says why where the user looks for it. A pipe, not a file, so a
    // program that prints without end costs no disk: only the tail is kept.
    int pipeFds[2] = { -1, -1 };
    TOwnedFd out;
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
        out.reset(pipeFds[0]);
        ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
    }
    // The programs' toolkit wants the user's runtime folder and says so on
    // the output where the reason of a failed run belongs: a runner
    // without one (cron never has it) hands on the user's own.
    QStringList env { QStringLiteral("LV_TASK_LOGON=batch") };
    if (XdgDirs::RuntimeDir().isEmpty())
        if (const QString runtime = UserRuntimeFolder(Env.RuntimeBase); !runtime.isEmpty())
            env << QStringLiteral("XDG_RUNTIME_DIR=") + runtime;
    TaskProcess::TChild child;
    const int started = child.Start(args, dir, env, pipeFds[1]);
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (started != 0) {
        const QByteArray why = "lvtaskrunner: " + EncodeFileName(program)
            + ": could not be started: " + std::strerror(started) + '\n';
        keepOutput(why.constData(), why.size());
        return HResultFromErrno(started);
    }
    const std::int64_t childStart = TaskProcess::StartTime(child.Pid());
    Guard.Tell({ RunId, child.Pid(), childStart, Def.Settings->AllowHardTerminate ? 1 : 0 });
    updateRun([&](TaskStore::TRunState& s) { s.SetInstance({ Self, SelfStart, child.Pid(), childStart }); });

    const bool watchPower = Def.Settings->StopIfGoingOnBatteries;
    const bool limited = LeftMs > 0;
    std::int64_t sincePowerCheck = 0;
    int code = 0;
    int outPoll = out.get();
    // What is left in the pipe when the program is over; a program it left
    // running may hold the pipe's other end, so its end is not waited for.
    const auto drained = [&](int Code) {
        if (out.get() >= 0)
            readOutput(out.get());
        return Code;
    };
    while (true) {
        std::int64_t slice = limited ? LeftMs : -1;
        if (watchPower)
            slice = slice < 0 ? PowerCheckMs : std::min<std::int64_t>(slice, PowerCheckMs);
        // Without a process descriptor the end is looked for in short steps.
        if (child.PidFd() < 0)
            slice = slice < 0 ? 100 : std::min<std::int64_t>(slice, 100);
        pollfd p[4] = { { child.PidFd(), POLLIN, 0 }, { SignalFd, POLLIN, 0 }, { outPoll, POLLIN, 0 },
            { Echo.PollFd(), POLLOUT, 0 } };
        timespec t0 {};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const int n = ::poll(p, 4, slice < 0 ? -1 : int(std::min<std::int64_t>(slice, 1 << 30)));
        if (n > 0 && (p[3].revents & (POLLOUT | POLLHUP | POLLERR)))
            Echo.Flush(true);
        if (n > 0 && outPoll >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR)) && !readOutput(outPoll))
            outPoll = -1;
        if (child.Wait(0, code))
            return drained(code);
        timespec t1 {};
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const std::int64_t elapsed = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        bool stop = false;
        if (limited) {
            LeftMs -= elapsed;
            stop = LeftMs <= 0;
        }
        if (n > 0 && (p[1].revents & POLLIN)) {
            signalfd_siginfo si {};
            [[maybe_unused]] const ssize_t r = ::read(SignalFd, &si, sizeof si);
            stop = true;
        }
        sincePowerCheck += elapsed;
        if (watchPower && sincePowerCheck >= PowerCheckMs) {
            sincePowerCheck = 0;
            stop = stop || !OnAcPower(Env.PowerSupplyFolder);
        }
        if (stop) {
            endGroup(child, code);
            Ended = true;
            return drained(TaskStore::ResultTerminated);
        }
    }
}

int TWatcher::Run()
{
    const QString task = Fire.Task.Path();
    // Nobody may read the standard error any more (the person pressed
    // Ctrl+C, the terminal closed): the run goes on all the same.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    SignalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (Fire.Tell)
        Echo.Open();

    if (Fire.Delay > 0) {
        pollfd p { SignalFd, POLLIN, 0 };
        if (::poll(&p, 1, int(std::min<std::uint32_t>(Fire.Delay, 86400)) * 1000) > 0)
            return 0;
    }
    const TTaskSettings& S = *Fire.Def.Settings;
    const auto notStarted = [&](const QString& Why, int Status = NotStartedStatus) {
        if (Fire.Tell)
            say(task + QStringLiteral(": not started: ") + Why);
        return Status;
    };
    // A stop before the task started: nothing was started or recorded.
    const auto stoppedBefore = [&](const QString& When) { return notStarted(When, 128 + SIGTERM); };
    if (S.DisallowStartIfOnBatteries && !OnAcPower(Env.PowerSupplyFolder))
        return notStarted(
            QStringLiteral("the computer runs on batteries, and the task starts only on mains power"));
    if (S.RunOnlyIfNetworkAvailable && !NetworkAvailable(Env.NetFolder))
        return notStarted(QStringLiteral("no network connection is up, and the task needs one"));

    TaskStore::TRunLock lock;
    const QString& key = Fire.Task.Key;
    // The state's id tells the task this start is for from one made anew
    // under its name while it waited.
    TaskStore::TRunState before;
    const std::int64_t startedFor = TaskStore::ReadState(key, before) == 0 ? before.Id : 0;
    // A wait for the instance before (which may take hours) ends with a
    // stop signal.
    int waited = 0;
    switch (S.MultipleInstances) {
    case ipParallel:
        waited = lock.Acquire(key, true, true, SignalFd);
        break;
    case ipQueue:
        waited = lock.Acquire(key, false, true, SignalFd);
        break;
    case ipStopExisting:
        waited = replaceHolders(lock);
        break;
    default:
        // A new instance while one runs is ignored.
        if (const int e = lock.Acquire(key, false, false); e == EWOULDBLOCK)
            return notStarted(QStringLiteral("an instance of the task is running"));
        else if (e != 0)
            return notStarted(QStringLiteral("its lock could not be taken: ") + errorText(e), e);
        break;
    }
    if (waited == ECANCELED)
        return stoppedBefore(QStringLiteral("stopped while it waited for the instance that runs"));
    // Only a start that holds the lock runs.
    if (waited != 0)
        return notStarted(QStringLiteral("its wait for the instance that runs ended without the lock: ")
                + errorText(waited),
            waited);
    if (stopPending())
        return stoppedBefore(QStringLiteral("stopped before its start"));

    Self = ::getpid();
    SelfStart = TaskProcess::StartTime(Self);
    Guard.Start(key, Self, SelfStart);
    const std::time_t started = Env.Now + std::time_t(Fire.Delay);
    {
        // The wait may have lasted hours: the run is what the store holds
        // now, and a task deleted meanwhile runs no more. Read under the
        // store's lock, and the start recorded before it goes, so a task
        // deleted in the same moment gets no new state.
        TaskStore::TFolderLock storeLock(TaskStore::TasksFolder());
        TaskStore::TStoredTask now;
        int found
            = storeLock.Error() ? storeLock.Error() : TaskStore::Find(Fire.Task.Folder, Fire.Task.Name, now);
        TaskStore::TRunState current;
        if (found == 0
            && (now.Key != key
                || (startedFor != 0
                    && (TaskStore::ReadState(key, current) != 0 || current.Id != startedFor))))
            found = ENOENT;
        if (found == ENOENT)
            return notStarted(QStringLiteral("the task was deleted"), ENOENT);
        if (found != 0)
            return notStarted(QStringLiteral("the task could not be read: ") + errorText(found), found);
        if (const int e = loadTask(now, Def))
            return notStarted(QStringLiteral("its definition was refused"), e);
        // The run shows as running from the moment the lock is held: a stop
        // from then on (the task list's, a new instance's) must find whom to
        // stop before the program has started.
        if (const int e = TaskStore::UpdateState(key, [&](TaskStore::TRunState& s) {
                s.LastRun = started;
                s.LastResult = TaskStore::ResultRunning;
                s.RecordError = 0;
                if (s.Id == 0)
                    s.Id = TaskStore::NewStateId();
                RunId = s.Id;
                s.DropDeadInstances();
                s.SetInstance({ Self, SelfStart, 0, 0 });
            })) {
            RunId = 0;
            say(task + QStringLiteral(": its start was not recorded: ") + errorText(e));
        }
    }
    Guard.Tell({ RunId, 0, 0, 0 });
    lock.Show();
    // After the run the standard error may be a full pipe: what a person
    // waits for goes behind the run's echo, never blocking the runner.
    const auto tell = [this](const QString& Text) {
        if (Fire.Tell)
            Echo.AddLine(sayLine(Text));
        else
            say(Text);
    };
    std::int64_t left = limitMs();
    int result = 0;
    bool ended = false;
    bool any = false;
    for (const auto& a : Def.Actions) {
        if (a->Type != akExec)
            continue;
        any = true;
        // A stop that came since the run was recorded starts nothing more.
        if (stopPending()) {
            ended = true;
            result = TaskStore::ResultTerminated;
            break;
        }
        result = runAction(*a, left, ended);
        if (ended || result < 0)
            break;
    }
    if (!any)
        result = HResultFromErrno(ENOENT);
    const bool startFailed = (quint32(result) & 0xFFFF0000u) == 0x80070000u;
    const QString outcome = ended     ? QStringLiteral("stopped (a stop, its time limit or battery power)")
        : result >= 0 && result < 256 ? QStringLiteral("exit code %1").arg(result)
        : startFailed ? QStringLiteral("its program could not be started: %1").arg(errorText(result & 0xFFFF))
                      : QStringLiteral("result 0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
    const QString header
        = QDateTime::fromSecsSinceEpoch(started).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(": ") + Started.join(QStringLiteral("; ")) + QStringLiteral(" - ") + outcome;
    // What is not recorded is said wherever the runner's output goes, and
    // the state keeps why for the task list. A task deleted while it ran
    // gets nothing written again: its state, its log and a new task of its
    // name are left as they are.
    int outputError = TaskStore::AppendOutput(key, header.toUtf8(), Output, RunId);
    const bool deleted = RunId != 0 && outputError == ENOENT;
    if (outputError != 0 && !deleted)
        tell(task + QStringLiteral(": what the run printed was not kept: ") + errorText(outputError));
    int stateError = deleted ? ENOENT : updateRun([&](TaskStore::TRunState& s) {
        s.LastResult = result;
        s.RecordError = outputError;
        // The other instances that run side by side stay listed.
        s.DropInstance(Self);
    });
    if (RunId != 0 && stateError == ENOENT) {
        tell(task
            + QStringLiteral(": the task was deleted while it ran; its result (%1) is not kept")
                  .arg(outcome));
        stateError = 0;
    } else if (stateError != 0)
        tell(task + QStringLiteral(": its result (%1) was not recorded: ").arg(outcome)
            + errorText(stateError));
    // The run is recorded: its guard has nothing left to do.
    Guard.Dismiss();
    if (Fire.Tell) {
        tell(task + QStringLiteral(": ") + outcome);
        // The run is over: the next instance need not wait for a reader
        // that takes its time.
        lock.Release();
        Echo.Finish(SignalFd);
    }
    return stateError != 0 ? stateError : statusOf(result);
}

// "Stop the existing instance": the holder of the lock is stopped and its
// end waited for, and so is each that takes the lock meanwhile (another
// start in the same moment, which stopped the same instance): the lock goes
// to the last start, never to one that then runs out its whole run while
// this one waits. 0 once the lock is held, ECANCELED on a stop, else an
// errno value.
int TWatcher::replaceHolders(TaskStore::TRunLock& Lock)
{
    const QString& key = Fire.Task.Key;
    pid_t stopped = 0;
    std::int64_t stoppedStart = 0;
    pollfd stop { SignalFd, POLLIN, 0 };
    while (true) {
        if (const int e = Lock.Acquire(key, false, false); e != EWOULDBLOCK)
            return e;
        int pidFd = -1;
        // The holder names its watcher before it shows as running: a look
        // before then would find the run before it, or no one.
        if (TaskStore::IsRunning(key)) {
            TaskStore::TRunState s;
            TaskStore::ReadState(key, s);
            const pid_t holder = pid_t(s.Runner);
            if (holder > 0 && TaskProcess::StartTime(holder) == s.RunnerStart) {
                if (holder != stopped || s.RunnerStart != stoppedStart) {
                    ::kill(holder, SIGTERM);
                    stopped = holder;
                    stoppedStart = s.RunnerStart;
                }
                pidFd = ProcessSpawn::OpenPidFd(holder);
            }
        }
        // The lock goes a moment before the holder ends (it may wait for a
        // reader of its echo): it is tried again in short steps.
        pollfd p[2] = { stop, { pidFd, POLLIN, 0 } };
        const int n = ::poll(p, 2, pidFd >= 0 ? 100 : 10);
        if (pidFd >= 0)
            ::close(pidFd);
        if (n > 0 && (p[0].revents & POLLIN))
            return ECANCELED;
    }
}

bool TWatcher::stopPending() const
{
    pollfd p { SignalFd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The watcher a person's --run waits for: a stop signal to the runner
// stops the run (Ctrl+C and a closed terminal end the wait only). A stop
// that comes before the watcher exists is handed to it once it does.
volatile pid_t waitedWatcher = 0;
volatile sig_atomic_t stopAsked = 0;

void passStop(int)
{
    stopAsked = 1;
    if (waitedWatcher > 0)
        ::kill(waitedWatcher, SIGTERM);
}

// From now on a stop signal to this runner stops the run it waits for.
void passStopsOn()
{
    struct sigaction stop { };
    stop.sa_handler = passStop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &stop, nullptr);
}

// Starts a watcher for each start. Without Wait it returns at once;
// with it, it waits for the one start's watcher and returns its status.
int launch(const QList<TFire>& Fires, const TRunnerEnvironment& Env, bool Wait = false)
{
    int status = 0;
    for (const TFire& f : Fires) {
        if (Env.Foreground) {
            status = TWatcher(f, Env).Run();
            continue;
        }
        // Held back from the fork until the watcher takes them from its
        // signal descriptor and the runner knows whom to pass them to: a
        // stop in between would end the watcher with nothing said, or the
        // runner with the task going on.
        sigset_t stops;
        sigset_t old;
        sigemptyset(&stops);
        for (const int sig : { SIGTERM, SIGINT, SIGHUP })
            sigaddset(&stops, sig);
        ::sigprocmask(SIG_BLOCK, &stops, &old);
        // A watcher killed outright leaves the word of its guard here.
        int report[2] = { -1, -1 };
        if (Wait && ::pipe2(report, O_CLOEXEC) != 0)
            report[0] = report[1] = -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The watcher leaves the tick's session, so nothing that ends
            // the tick ends it: a person who waits and gives up (Ctrl+C)
            // ends the wait, not the run.
            ::setsid();
            if (report[0] >= 0)
                ::close(report[0]);
            guardReportFd = report[1];
            const int rc = TWatcher(f, Env).Run();
            ::_exit(rc);
        }
        const int forkError = errno;
        if (report[1] >= 0)
            ::close(report[1]);
        const TOwnedFd reportIn(report[0]);
        if (pid > 0 && Wait) {
            waitedWatcher = pid;
            if (stopAsked)
                ::kill(pid, SIGTERM);
        }
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) {
            status = forkError;
            say(f.Task.Path() + QStringLiteral(": not started: ") + errorText(status));
            continue;
        }
        if (!Wait)
            continue;
        int ws = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &ws, 0)) < 0 && errno == EINTR) { }
        status = r == pid && WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
        if (r == pid && WIFSIGNALED(ws)) {
            // Its guard stops the program and records the run; its word
            // comes when it is done.
            QByteArray word;
            char buf[256];
            ssize_t n;
            while (reportIn.get() >= 0
                && ((n = ::read(reportIn.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
                if (n > 0)
                    word.append(buf, n);
            const char* sig = ::strsignal(WTERMSIG(ws));
            say(f.Task.Path()
                + QStringLiteral(": its watcher was killed (%1); ")
                      .arg(QString::fromLocal8Bit(sig ? sig : "?"))
                + (word.isEmpty() ? QStringLiteral("whether its program still runs is not known")
                                  : QString::fromUtf8(word)));
            status = word.isEmpty() ? 128 + WTERMSIG(ws) : 128 + SIGTERM;
        }
    }
    return status;
}

// The tick's own state: the instant of the last tick is the file's time,
// its text the boot and suspended time it saw.
class TTickState {
public:
    int Fd = -1;
    bool Existed = false;
    std::time_t LastTick = 0;
    QByteArray BootId;
    std::int64_t Suspended = 0;
    QByteArray Text;

    ~TTickState()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Open()
    {
        const QByteArray path = EncodeFileName(TaskStore::StateFolder() + QStringLiteral("/.ticker"));
        Fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (Fd < 0)
            return errno;
        while (::flock(Fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return errno;
        struct stat st { };
        if (::fstat(Fd, &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        Existed = st.st_size > 0;
        LastTick = st.st_mtim.tv_sec;
        char buf[512];
        const ssize_t n = ::pread(Fd, buf, sizeof buf - 1, 0);
        Text = QByteArray(buf, n > 0 ? n : 0);
        for (const QByteArray& line : Text.split('\n')) {
            if (line.startsWith("BootId="))
                BootId = line.mid(7);
            else if (line.startsWith("Suspended="))
                Suspended = line.mid(10).toLongLong();
        }
        return 0;
    }
    // What lvtaskrunner needs to answer the next minutes alone: the boot and
    // suspended time seen, when the next start falls due and the stamps of
    // the store and the zone this was worked out from.
    void Save(const TRunnerEnvironment& Env, std::time_t NextDue, const QByteArray& StoreStamp,
        const QByteArray& ZoneStamp)
    {
        const QByteArray text = "BootId=" + Env.BootId.toUtf8() + "\nSuspended="
            + QByteArray::number(qint64(Env.Suspended)) + "\nNextDue=" + QByteArray::number(qint64(NextDue))
            + "\nStore=" + StoreStamp + "\nZone=" + ZoneStamp + "\n";
        if (text != Text) {
            // A few bytes, not worth a flush: lost, they cost one full tick.
            if (::ftruncate(Fd, 0) == 0 && ::pwrite(Fd, text.constData(), size_t(text.size()), 0) < 0)
                ::ftruncate(Fd, 0);
        }
        const timespec times[2] = { { Env.Now, 0 }, { Env.Now, 0 } };
        ::futimens(Fd, times);
    }
};

} // namespace

namespace {

// The environment the ticker gives its ticks (cron's few variables, the
// user manager's), kept beside the task store's state by the first tick
// that has it (see TickEnvironment.h): a person's --run starts the task
// with it, so the run checked is the run the night gets.
QString tickEnvironmentFile()
{
    return TaskStore::StateFolder() + QStringLiteral("/tick.environ");
}

QList<QByteArray> ownEnvironment()
{
    QList<QByteArray> entries = QByteArray::fromStdString(TaskEnvironment::Recorded()).split('\0');
    entries.removeLast();
    return entries;
}

// Written when it changed only: a tick comes every minute, and one whose
// environment differs from the record is never answered as a quiet minute.
void recordTickEnvironment()
{
    const QByteArray data = QByteArray::fromStdString(TaskEnvironment::Recorded());
    const QString file = tickEnvironmentFile();
    QByteArray was;
    if (ReadFileName(file, was, data.size()) == 0 && was == data)
        return;
    SafeFile::WriteFileSafely(file, data, 0600);
}

// The names whose values differ between the two environments, sorted.
QStringList differingNames(const QList<QByteArray>& A, const QList<QByteArray>& B)
{
    const auto byName = [](const QList<QByteArray>& L) {
        QMap<QByteArray, QByteArray> m;
        for (const QByteArray& e : L)
            m.insert(e.left(e.indexOf('=')), e.mid(e.indexOf('=') + 1));
        return m;
    };
    const QMap<QByteArray, QByteArray> a = byName(A);
    const QMap<QByteArray, QByteArray> b = byName(B);
    QStringList names;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value())
            names << QString::fromLocal8Bit(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            names << QString::fromLocal8Bit(it.key());
    names.sort();
    return names;
}

// A person's --run takes the environment of the ticked runs in place of
// its own and says which variables differ (their names: values may be
// private); before any tick recorded one it says that the run gets the
// caller's, which a ticked run may not have.
void takeTickEnvironment()
{
    const QString file = tickEnvironmentFile();
    QByteArray data;
    // Not through a link: the record is the runner's own file.
    if (ReadFileName(file, data, 4 << 20, O_NOFOLLOW) != 0) {
        say(QStringLiteral(
            "no ticked run has recorded its environment yet; the task runs with yours, which a "
            "ticked run may not have."));
        return;
    }
    QList<QByteArray> ticked;
    for (const QByteArray& e : data.split('\0'))
        if (e.indexOf('=') > 0 && !TaskEnvironment::RunnerSetting(e.constData()))
            ticked << e;
    // An empty record tells nothing (and an empty environment would leave
    // no table at all).
    if (ticked.isEmpty()) {
        say(QStringLiteral(
            "no ticked run has recorded its environment yet; the task runs with yours, which a "
            "ticked run may not have."));
        return;
    }
    const QStringList names = differingNames(ownEnvironment(), ticked);
    if (!names.isEmpty())
        say(QStringLiteral("the task runs with the environment of the ticked runs, not yours; these differ: ")
            + names.join(QStringLiteral(", ")));
    QList<QByteArray> keep;
    for (char** e = environ; *e; ++e)
        if (TaskEnvironment::RunnerSetting(*e))
            keep << QByteArray(*e);
    ::clearenv();
    for (const QByteArray& e : ticked + keep) {
        const qsizetype eq = e.indexOf('=');
        ::setenv(e.left(eq).constData(), e.mid(eq + 1).constData(), 1);
    }
}

} // namespace

TRunnerEnvironment SystemEnvironment()
{
    TRunnerEnvironment e;
    e.Now = std::time(nullptr);
    timespec boot {};
    timespec mono {};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    e.Suspended = boot.tv_sec - mono.tv_sec;
    e.BootId = QString::fromStdString(ProcessIdentity::BootId());
    const auto env = [](const char* name) { return qEnvironmentVariable(name); };
    if (const QString v = env("LV_TASK_TEST_NOW"); !v.isEmpty())
        e.Now = static_cast<std::time_t>(v.toLongLong());
    if (const QString v = env("LV_TASK_TEST_SUSPENDED"); !v.isEmpty())
        e.Suspended = v.toLongLong();
    if (const QString v = env("LV_TASK_TEST_BOOT_ID"); !v.isEmpty())
        e.BootId = v;
    if (const QString v = env("LV_TASK_TEST_POWER"); !v.isEmpty())
        e.PowerSupplyFolder = v;
    if (const QString v = env("LV_TASK_TEST_NET"); !v.isEmpty())
        e.NetFolder = v;
    if (const QString v = env("LV_TASK_TEST_RUNTIME_BASE"); !v.isEmpty())
        e.RuntimeBase = v;
    e.Foreground = env("LV_TASK_TEST_FOREGROUND") == u"1";
    return e;
}

bool OnAcPower(const QString& PowerSupplyFolder)
{
    const QStringList supplies = QDir(PowerSupplyFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool mainsSeen = false;
    bool discharging = false;
    for (const QString& s : supplies) {
        const QString dir = PowerSupplyFolder + u'/' + s;
        const QByteArray type = readLine(dir + QStringLiteral("/type"));
        if (type == "Mains") {
            mainsSeen = true;
            if (readLine(dir + QStringLiteral("/online")) == "1")
                return true;
        } else if (type == "Battery" && readLine(dir + QStringLiteral("/status")) == "Discharging")
            discharging = true;
    }
    // No mains supply known and no battery running down: a desktop.
    return !mainsSeen && !discharging;
}

bool NetworkAvailable(const QString& NetFolder)
{
    const QStringList links = QDir(NetFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& l : links) {
        if (l == u"lo")
            continue;
        const QByteArray state = readLine(NetFolder + u'/' + l + QStringLiteral("/operstate"));
        if (state == "up")
            return true;
    }
    return false;
}

QString UserRuntimeFolder(const QString& RuntimeBase)
{
    const QString folder = RuntimeBase + u'/' + QString::number(::geteuid());
    struct stat st { };
    if (::lstat(EncodeFileName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return QString();
    return folder;
}

int Tick(const TRunnerEnvironment& Env)
{
    if (const int e = TaskStore::Prepare())
        return e;
    recordTickEnvironment();
    QList<TFire> fires;
    {
        TTickState state;
        if (const int e = state.Open())
            return e;
        // The first tick looks at the minute that just passed.
        const std::time_t from = state.Existed ? state.LastTick : Env.Now - 60;
        const bool booted = state.Existed && !Env.BootId.isEmpty() && state.BootId != Env.BootId.toUtf8();
        const bool resumed = state.Existed && !booted && Env.Suspended > state.Suspended + 1;

        // Taken before the store is read: a change while this tick runs makes
        // the next one a full tick again.
        const QByteArray stamp = TaskStore::Stamp();
        const QByteArray zone = QByteArray::fromStdString(TaskZone::ZoneStamp());
        // Every trigger of every task converts clock times many times over;
        // the zone is read once for all of them. The tick is a process of
        // its own, so a zone changed since the last one is read anew.
        TLocalZoneCache zoneCache;
        // Each definition read without walking to its folder again.
        TaskStore::TLoadScope loadScope;
        std::time_t nextDue = std::numeric_limits<std::time_t>::max();
        QList<TaskStore::TStoredTask> tasks;
        listTasks(tasks);
        for (const auto& task : tasks) {
            TFire fire;
            if (loadTask(task, fire.Def) != 0 || !fire.Def.Settings->Enabled)
                continue;
            fire.Task = task;
            for (const auto& t : fire.Def.Triggers) {
                TaskCalendar::TRun next;
                if (TaskCalendar::NextRun(*t, Env.Now, next, task.Key))
                    nextDue = std::min(nextDue, next.Start);
            }
            std::int64_t missed = 0;
            bool catchUp = false;
            for (const auto& t : fire.Def.Triggers) {
                if (!t->Enabled)
                    continue;
                if (TaskCalendar::IsTimeBased(*t)) {
                    if (Env.Now <= from)
                        continue;
                    TaskCalendar::TRun run;
                    const std::time_t onTimeFrom = std::max(from, Env.Now - OnTimeSlack);
                    if (!fire.Trigger && TaskCalendar::FirstRunIn(*t, onTimeFrom, Env.Now, run, task.Key)) {
                        fire.Trigger = t;
                        fire.Start = run.Start;
                        fire.SeriesEnd = run.SeriesEnd;
                    }
                    if (onTimeFrom > from) {
                        const int n = TaskCalendar::CountRunsIn(*t, from, onTimeFrom, 100000, task.Key);
                        missed += n;
                        if (n > 0 && fire.Def.Settings->StartWhenAvailable && !catchUp) {
                            catchUp = true;
                            if (!fire.Trigger) {
                                fire.Trigger = t;
                                fire.Start = Env.Now;
                            }
                        }
                    }
                } else if (((t->Type == tkEvent && resumed) || (t->Type == tkBoot && booted)) && !fire.Trigger
                    && withinBoundaries(*t, Env.Now)) {
                    fire.Trigger = t;
                    fire.Start = Env.Now;
                    fire.Delay = IsoDurationToSeconds(t->Delay);
                }
            }
            if (missed > 0 && !catchUp)
                TaskStore::UpdateState(task.Key, [missed](TaskStore::TRunState& s) {
                    // Counted, not summed into a negative number.
                    s.MissedRuns = std::int32_t(std::min<std::int64_t>(
                        std::int64_t(s.MissedRuns) + missed, std::numeric_limits<std::int32_t>::max()));
                });
            if (fire.Trigger)
                fires << fire;
        }
        // A start beyond the calendar's horizon is not known to be absent:
        // with the clock far behind (no hardware clock before time sync) it
        // is years away. The next full tick comes within a day at the most.
        if (Env.Now < std::numeric_limits<std::time_t>::max() - MaxQuietSpan)
            nextDue = std::min(nextDue, Env.Now + MaxQuietSpan);
        state.Save(Env, nextDue, stamp, zone);
    }
    launch(fires, Env);
    return 0;
}

int Logon(const TRunnerEnvironment& Env)
{
    if (const int e = TaskStore::Prepare())
        return e;
    QList<TaskStore::TStoredTask> tasks;
    if (const int e = listTasks(tasks))
        return e;
    QList<TFire> fires;
    for (const auto& task : tasks) {
        TFire fire;
        if (loadTask(task, fire.Def) != 0 || !fire.Def.Settings->Enabled)
            continue;
        fire.Task = task;
        for (const auto& t : fire.Def.Triggers)
            if (t->Type == tkLogon && t->Enabled && isThisUser(t->UserId) && withinBoundaries(*t, Env.Now)) {
                fire.Trigger = t;
                fire.Start = Env.Now;
                fire.Delay = IsoDurationToSeconds(t->Delay);
                fires << fire;
                break;
            }
    }
    launch(fires, Env);
    return 0;
}

int RunNow(const QString& TaskPath, const TRunnerEnvironment& Env, bool Wait)
{
    // A stop at any moment, also before the run began, ends it and is
    // said: the watcher takes it over.
    if (Wait && !Env.Foreground)
        passStopsOn();
    const auto failed = [&TaskPath](int Error, const QString& Why = QString()) {
        say(TaskPath + QStringLiteral(": ") + errorText(Error) + (Why.isEmpty() ? QString() : u' ' + Why));
        return Error;
    };
    // The start's lock and run state live in the state folder, which a
    // start on request before the first tick finds missing.
    if (const int e = TaskStore::Prepare()) {
        say(TaskStore::StateFolder() + QStringLiteral(": ") + errorText(e));
        return e;
    }
    const qsizetype slash = TaskPath.lastIndexOf(u'\\');
    if (slash < 0)
        return failed(EINVAL, QStringLiteral("(a task is named with its folder: '\\%1')").arg(TaskPath));
    const QString folder = slash == 0 ? QStringLiteral("\\") : TaskPath.left(slash);
    TFire fire;
    if (const int e = TaskStore::Find(folder, TaskPath.mid(slash + 1), fire.Task))
        return failed(e, e == ENOENT ? QStringLiteral("(no such task)") : QString());
    // The definition names itself where it was refused.
    if (const int e = loadTask(fire.Task, fire.Def))
        return e;
    if (!fire.Def.Settings->AllowDemandStart)
        return failed(EPERM, QStringLiteral("(the task may not be started on demand)"));
    fire.Start = Env.Now;
    fire.Tell = Wait;
    if (Wait)
        takeTickEnvironment();
    return launch({ fire }, Env, Wait);
}

} // namespace TaskRunner
