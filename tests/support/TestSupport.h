#pragma once
// Small fixtures shared by the tests.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include <sys/resource.h>

struct xcb_connection_t;

// Readable QString values in failure messages.
void PrintTo(const QString& s, std::ostream* os);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray FName;
    std::optional<QByteArray> FOld;
};

// A temporary folder that also serves as XDG config, data, cache and state home
// while the object lives, so nothing a test does reaches the real home.
class TempHome {
public:
    TempHome();
    QString path() const { return FDir.path(); }
    QString file(const QString& relative) const { return FDir.filePath(relative); }

private:
    QTemporaryDir FDir;
    ScopedEnv FHome, FConfig, FData, FCache, FState;
};

// Writes Data to Path, creating missing folders; returns false on failure.
// These three ask for Path by the bytes of its name (EncodeFileName), so a
// test reaches a file whose name holds a byte that is not UTF-8.
bool WriteFileBytes(const QString& Path, const QByteArray& Data);
// The whole content of Path; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& Path);
// Every entry of Dir, hidden ones included, without "." and "..", sorted by
// name (decoded by DecodeFileName): what a "nothing left behind" check
// looks at.
QStringList AllEntries(const QString& Dir);

// The bytes of Text as UTF-16LE with a byte-order mark (FF FE), as the
// settings files hold it.
QByteArray Utf16LeBytes(const QString& Text);

// Lets writes beyond Bytes fail with EFBIG in this process while the object
// lives, as on a full disk (RLIMIT_FSIZE with SIGXFSZ ignored).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t Bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit FOld {};
    void (*FOldHandler)(int) = nullptr;
};

// While the object lives, permissions bind the calling thread even when it
// runs as root: it lacks CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (taken
// from its effective set only, and given back at the end). So a folder of
// mode 0300 or 0000 cannot be listed, as for any user; threads the calling
// thread starts meanwhile inherit that. Nothing changes for other users.
class ScopedPermissionsBindRoot {
public:
    ScopedPermissionsBindRoot();
    ~ScopedPermissionsBindRoot();
    ScopedPermissionsBindRoot(const ScopedPermissionsBindRoot&) = delete;
    ScopedPermissionsBindRoot& operator=(const ScopedPermissionsBindRoot&) = delete;
    // False when root keeps its way past permissions (the system refused).
    bool Active() const { return FActive; }

private:
    bool FDropped = false;
    bool FActive = true;
    unsigned FOldEffective[2] = { 0, 0 };
};

// Waits, letting events flow, until Condition holds; false when that takes
// longer than TimeoutMs.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 20000);

// Runs Start, which waits with the event loop running (a run that waits
// for a program), and Check once from inside that wait as soon as Started
// holds; true when Check ran.
bool CheckWhileWaiting(const std::function<void()>& Start, const std::function<bool()>& Started,
    const std::function<void()>& Check);

// The number of processes or threads waiting for an flock on the file Path
// (from /proc/locks): what a test waits for before it lets a holder go.
int FlockWaiters(const QString& Path);

// The process Pid is gone, or has ended and waits only to be collected.
bool ProcessEnded(qint64 Pid);
// The first child of the process Pid (a program that strace runs); 0 when
// it has none.
qint64 ChildProcess(qint64 Pid);
// Sends the signal Sig to the process Pid (-Pid: to its process group) and
// waits until the process has taken it: it waits in none of its threads any
// more (or the process is gone). False when it could not be sent or was not
// taken.
bool SendSignalTaken(qint64 Pid, int Sig);

// Which files of the folder Folder anything opens or reads (any process,
// told by the kernel as it happens) while the object lives: what a "nothing
// of it was read" check looks at.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& Folder);
    ~TOpenWatch();
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;
    bool Watching() const { return FFd >= 0; }
    // The names of the files opened or read since the last call.
    QStringList Opened();

private:
    int FFd;
};

// Why strace cannot hold or stop a process at a system call here (its
// fault injection, with -f); '' when it can.
QString StraceMissing();
// Why a program cannot be started in a pid namespace of its own with its
// own /proc here (unshare -p -f --mount-proc needs root); '' when it can.
QString PidNamespaceMissing();
// The command line that starts Program so.
QStringList InOwnPidNamespace(const QString& Program, const QStringList& Args = {});
// Lets a process go that strace holds at a system call (an injected delay
// long enough never to run out, so that the test and not the load decides
// when the moment ends): its tracer is killed, which detaches every process
// it traces, and the held call goes on at once. False when Pid is traced by
// nobody (or by a process this one may not kill).
bool ReleaseFromTracer(qint64 Pid);
// ASAN_OPTIONS for a process that strace traces: LeakSanitizer cannot work
// there (the same runs are checked untraced).
QString WithoutLeakCheck();

// Runs a program from an argument vector and returns its exit code
// (-1 when it could not start); the test fails when a required tool is missing.
int RunTool(const QString& Program, const QStringList& Args, const QString& WorkDir = QString(),
    QByteArray* Output = nullptr);

// The same with the program (looked up in PATH) and its arguments as bytes,
// which QProcess would re-encode: a path with a byte that is not UTF-8
// reaches the tool byte for byte. Output receives standard output and error.
int RunToolBytes(const QList<QByteArray>& Argv, QByteArray* Output = nullptr);

// Flips the bits Mask of the byte At bytes into the stored data of Entry
// (past its local header) in the zip file Zip; python3's exit code.
int FlipZipEntryDataByte(const QString& Zip, const QString& Entry, int At, int Mask);

// What the installed desktop-file-validate says about the desktop entry
// File: '' when it accepts it without a remark, else its status and words.
QString DesktopFileComplaints(const QString& File);

// The test's environment as a scheduled task's start sees it: no display,
// not from the task runner; then the changes Changes ('' removes a variable).
// A child given a display runs without the sanitizer's leak check.
QProcessEnvironment EnvironmentWithoutDisplay(const QMap<QString, QString>& Changes = {});

// Runs the suite's program Name (built beside the test program) with Params
// as a scheduled task runs it: without a display, not from the task runner.
// Its exit code; -1 when it did not start, crashed, or did not end by itself
// within a minute (it is killed then). StdErr receives what it wrote there.
int RunProgramWithoutDisplay(const QString& Name, const QStringList& Params, QByteArray* StdErr = nullptr);
// The same with arguments and environment changes (NAME=VALUE) as bytes: a
// path with a byte that is not UTF-8 reaches the program byte for byte,
// where QProcess would re-encode it. Ends it after a minute as well.
int RunProgramBytesWithoutDisplay(const QString& Name, const QList<QByteArray>& Params,
    const QList<QByteArray>& Env = {}, QByteArray* StdErr = nullptr);

// A pipe whose reader is gone, for a program's standard error (a closed
// terminal's "| tee", a killed task runner): a child process modifier
// makes WriteFd the program's standard error with dup2.
class TReaderlessPipe {
public:
    TReaderlessPipe();
    ~TReaderlessPipe();
    TReaderlessPipe(const TReaderlessPipe&) = delete;
    TReaderlessPipe& operator=(const TReaderlessPipe&) = delete;
    int WriteFd() const { return FWrite; }

private:
    int FWrite = -1;
};

// A unix socket that takes connections and never answers them, as a display
// server does that is stopped (SIGSTOP) or hung. Path: a file name, or with
// a leading '@' an abstract name (where X clients look first).
class TSilentServer {
public:
    explicit TSilentServer(const QString& Path);
    ~TSilentServer();
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    bool Listening() const { return FFd >= 0; }

private:
    int FFd = -1;
    QString FPath;
};

// The number of an X display for which no server listens (no socket in
// /tmp/.X11-unix, none in the abstract namespace); -1 when none is free.
int FreeX11DisplayNumber();

// An X display (":N") whose server takes connections and never answers.
class TFrozenX11Display {
public:
    TFrozenX11Display();
    QString Display() const { return FDisplay; }
    bool Listening() const { return FServer && FServer->Listening(); }

private:
    QString FDisplay;
    std::unique_ptr<TSilentServer> FServer;
};

// A display server on the unix socket Path ('@' first: abstract) that takes
// each client's first bytes and then, as Mode says, answers with Reply and
// keeps the connection; closes the connection; sends the first byte of
// Reply and then one more byte (0) every TrickleMs, as a server does that
// began to answer and then hung; or answers the first client with Reply
// and no other, as a server that hung after its first answer.
class TScriptedDisplay {
public:
    enum TMode { Replies, Closes, Trickles, AnswersOnce };
    TScriptedDisplay(
        const QString& Path, TMode Mode, const QByteArray& Reply = QByteArray(1, '\1'), int TrickleMs = 300);
    ~TScriptedDisplay();
    TScriptedDisplay(const TScriptedDisplay&) = delete;
    TScriptedDisplay& operator=(const TScriptedDisplay&) = delete;
    bool Listening() const { return FFd >= 0; }

private:
    int FFd = -1;
    QString FPath;
    std::atomic<bool> FStop { false };
    std::thread FThread;
};

// A real X server (Xvfb) on a free display. With a cookie (hex), clients
// must present it (its -auth file, written with xauth).
class TXvfb {
public:
    explicit TXvfb(const QByteArray& CookieHex = QByteArray());
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    // ":N"; '' when the server did not start.
    QString Display() const { return FDisplay; }
    // The server's socket in the file system.
    QString Socket() const;
    qint64 Pid() const { return FProcess.processId(); }
    // SIGSTOP and SIGCONT: a server that hangs, and the same going on.
    void Freeze();
    void Thaw();
    // SIGKILL: a server that is gone.
    void Kill();
    // A top-level window is mapped on it (no window manager runs: a
    // program's window is a child of the root).
    bool ShowsAWindow() const;

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QString FDisplay;
    mutable xcb_connection_t* FLook = nullptr;
};

// A real Wayland compositor (weston without a screen) on a socket in a
// private folder of its own, as a desktop session's compositor.
class TWeston {
public:
    TWeston();
    ~TWeston();
    TWeston(const TWeston&) = delete;
    TWeston& operator=(const TWeston&) = delete;
    // The path of its socket, as WAYLAND_DISPLAY may name it; '' when the
    // compositor did not start (Error says why).
    QString Display() const { return FDisplay; }
    // SIGKILL: a compositor that is gone, as at the end of a session.
    void Kill();
    QString Error;

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QString FDisplay;
};

// The display of a desktop session, for a program that a test starts as a
// person's session would: an X server (Xvfb) or a Wayland compositor
// (weston), and its end at a logout.
class TSessionDisplay {
public:
    enum TKind { X11, Wayland };
    explicit TSessionDisplay(TKind Kind);
    TSessionDisplay(const TSessionDisplay&) = delete;
    TSessionDisplay& operator=(const TSessionDisplay&) = delete;
    // Why the display is not there; '' when it is.
    QString Missing() const;
    // True when the display is there for the case Case of a test. An X
    // server that did not start fails the test; a compositor that did not
    // is noted in Skipped with its reason.
    bool Ready(const QString& Case, QStringList& Skipped) const;
    // The program's environment changes (EnvironmentWithoutDisplay): the
    // display's variable and the toolkit's platform for it.
    QMap<QString, QString> Environment() const;
    // The server ends, as at a logout.
    void Kill();
    // "X server" or "Wayland compositor".
    QString Name() const;

private:
    TKind FKind;
    std::unique_ptr<TXvfb> FX11;
    std::unique_ptr<TWeston> FWayland;
};

// How a session's display ends under a program at a logout: the X server
// or the Wayland compositor gone, or a SIGTERM (Signal) sent to the program
// just before the compositor goes.
struct TDisplayEnd {
    const char* Name;
    TSessionDisplay::TKind Display;
    int Signal;
};
const QList<TDisplayEnd>& DisplayEnds();

// An X display that passes each client's connection on to the X server
// behind the socket Target (a path), until Swallow: from then on the
// connections made so far get nothing through either way (what is sent is
// taken and dropped), as from a relay that lost its way, while new clients
// still reach the server and get its answers.
// With CutAfterSetup each connection is cut as soon as the server's first
// answer (the connection's setup) has passed: the client is connected, and
// its server is gone the moment after, as at the end of a session.
class TX11Relay {
public:
    explicit TX11Relay(const QString& Target, bool CutAfterSetup = false);
    ~TX11Relay();
    TX11Relay(const TX11Relay&) = delete;
    TX11Relay& operator=(const TX11Relay&) = delete;
    // ":N"; '' when it does not listen.
    QString Display() const { return FDisplay; }
    // The clients that connected so far.
    int Connections() const { return FConnections; }
    void Swallow() { FSwallow = true; }

private:
    int FFd = -1;
    QString FDisplay;
    std::atomic<bool> FStop { false };
    std::atomic<bool> FSwallow { false };
    std::atomic<int> FConnections { 0 };
    std::thread FThread;
};

// Adds the cookie (hex) for Display (as xauth names it: "unix:N",
// "host/unix:N", ...) to the X authority file Path with xauth, as sshd does
// for the display it forwards; '' on success, else what went wrong.
QString AddXAuthority(const QString& Path, const QString& Display, const QByteArray& CookieHex);

// A display that ssh forwards (X11CookieForwarder.py, run with
// /usr/bin/python3): clients connect to a unix socket Listen, or to a free
// TCP port of 127.0.0.1 when Listen is empty, and must present the cookie
// FakeHex; they reach the X server behind the socket Target with RealHex in
// its place. Others are refused by closing their connection.
class TX11Forwarder {
public:
    TX11Forwarder(
        const QString& Listen, const QString& Target, const QByteArray& FakeHex, const QByteArray& RealHex);
    ~TX11Forwarder();
    TX11Forwarder(const TX11Forwarder&) = delete;
    TX11Forwarder& operator=(const TX11Forwarder&) = delete;
    // The DISPLAY of the forwarded display ("localhost:N" or the socket's
    // path); '' when the forwarder did not start (Error says why).
    QString Display() const { return FDisplay; }
    // "accepted" or "rejected", one for each client so far.
    QStringList Verdicts() const;
    QString Error;

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    QString FDisplay;
};
