/*
 * Helpers for tests. Some objects change the environment, the file size limit or the thread's
 * capabilities, and their destructors restore them. Other functions run tools and the suite's own
 * programs, with or without a display, and collect their output. Some read /proc for locks,
 * pending signals, tracers and children. The rest are display servers a test starts, points a
 * program at through the environment, and stops when the object leaves scope: silent sockets,
 * scripted replies, a relaying proxy, Xvfb, weston and a Python forwarder. The worker threads of
 * TScriptedDisplay and TX11Relay see FStop. Their destructors set it and join before closing the
 * listening socket.
 */
#include "TestSupport.h"

#include "DisplayProbe.h"
#include "FileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

// Lets googletest show a QString in assertion messages, quoted, as UTF-8.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : FName(name)
{
    // FOld tells an unset variable from one set to an empty value, so the destructor sets an empty
    // old value again instead of removing it.
    if (const char* old = getenv(name))
        FOld = QByteArray(old);
    // By the bytes of a name: a home may hold a byte that is not UTF-8.
    setenv(name, EncodeFileName(value).constData(), 1);
}

// Puts back the old bytes, or removes the variable if it did not exist before.
ScopedEnv::~ScopedEnv()
{
    if (FOld)
        setenv(FName.constData(), FOld->constData(), 1);
    else
        unsetenv(FName.constData());
}

// Each ScopedEnv member restores its own variable when the TempHome goes away. Only .config is
// created here; the data, cache and state folders are left for whoever needs them.
TempHome::TempHome()
    : FHome("HOME", FDir.path())
    , FConfig("XDG_CONFIG_HOME", FDir.path() + QStringLiteral("/.config"))
    , FData("XDG_DATA_HOME", FDir.path() + QStringLiteral("/.local/share"))
    , FCache("XDG_CACHE_HOME", FDir.path() + QStringLiteral("/.cache"))
    , FState("XDG_STATE_HOME", FDir.path() + QStringLiteral("/.local/state"))
{
    QDir(FDir.path()).mkpath(QStringLiteral(".config"));
}

bool WriteFileBytes(const QString& Path, const QByteArray& Data)
{
    // Missing parent folders are created first. The result is true only if the file opened
    // (OpenFileName gives 0) and every byte was written.
    MakeDirPath(QFileInfo(Path).absolutePath());
    QFile f;
    return OpenFileName(f, Path, QIODevice::WriteOnly | QIODevice::Truncate) == 0
        && f.write(Data) == Data.size();
}

QByteArray ReadFileBytes(const QString& Path)
{
    QFile f;
    // Returns an empty array both for a file that cannot be opened and for an empty file.
    return OpenFileName(f, Path, QIODevice::ReadOnly) == 0 ? f.readAll() : QByteArray();
}

QStringList AllEntries(const QString& Dir)
{
    return DirNames(Dir);
}

// UTF-16LE with the FF FE byte order mark, one QChar (a UTF-16 unit) at a time, low byte first.
// For example, "A" (0x0041) gives FF FE 41 00, and a character outside the basic plane comes out
// as its two surrogate units.
QByteArray Utf16LeBytes(const QString& Text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : Text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Only the soft limit is lowered; the hard limit stays, so the destructor can raise it again.
// SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of ending the test
// process.
ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t Bytes)
{
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = FOld;
    l.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &l);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    // The limit is restored before the old handler, so no write passes the lowered limit while the
    // signal's default action is back.
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

namespace {

// Version 3 of capget takes two data words, capabilities 0-31 and 32-63; pid 0 in the header means
// the calling thread.
bool capsOfThread(__user_cap_data_struct (&Data)[2])
{
    __user_cap_header_struct head { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capget, &head, Data) == 0;
}

bool setCapsOfThread(__user_cap_data_struct (&Data)[2])
{
    __user_cap_header_struct head { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(SYS_capset, &head, Data) == 0;
}

} // namespace

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's effective set only, so
// a root test meets the file permission checks an ordinary account meets. Both bits are below 32,
// so only data[0] changes. The permitted set is untouched, so the destructor can raise them again;
// it must run on the same thread. If neither bit is effective or capset fails, nothing changed and
// FDropped and FActive stay false.
ScopedPermissionsBindRoot::ScopedPermissionsBindRoot()
{
    __user_cap_data_struct data[2] {};
    if (!capsOfThread(data))
        return;
    const unsigned dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    FOldEffective[0] = data[0].effective;
    FOldEffective[1] = data[1].effective;
    if (!(data[0].effective & dac))
        return;
    data[0].effective &= ~dac;
    FDropped = setCapsOfThread(data);
    FActive = FDropped;
}

ScopedPermissionsBindRoot::~ScopedPermissionsBindRoot()
{
    // Nothing was dropped, so nothing is raised again.
    if (!FDropped)
        return;
    __user_cap_data_struct data[2] {};
    if (!capsOfThread(data))
        return;
    data[0].effective = FOldEffective[0];
    data[1].effective = FOldEffective[1];
    setCapsOfThread(data);
}

// Standard output and error come back merged in Output. The result is -1 when the program does not
// start within 10 s or does not end normally. Otherwise it is the exit code, after waiting at most
// 300 s.
int RunTool(const QString& Program, const QStringList& Args, const QString& WorkDir, QByteArray* Output)
{
    QProcess p;
    if (!WorkDir.isEmpty())
        p.setWorkingDirectory(WorkDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program, Args);
    if (!p.waitForStarted(10000))
        return -1;
    p.waitForFinished(300000);
    if (Output)
        *Output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Passes every argument as raw bytes through execvp, so names that are not UTF-8 reach the program
// unchanged. The args copy owns the storage that argv points into.
int RunToolBytes(const QList<QByteArray>& Argv, QByteArray* Output)
{
    std::vector<QByteArray> args(Argv.begin(), Argv.end());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // An empty Argv returns -1 before any fork.
    if (args.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    // The pipe is close-on-exec, but the dup2 copies on descriptors 1 and 2 are not, so only they
    // survive exec. A failed exec ends the child with 127.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[4096];
    ssize_t n;
    // Reads until end of file, that is until the child and anything that inherited the pipe have
    // closed it. A read cut short by a signal is retried.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, n);
    ::close(fds[0]);
    int ws = 0;
    // If fork failed, closing the write end above made the read loop end at once, and -1 comes
    // back here.
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid)
        return -1;
    if (Output)
        *Output = out;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

int FlipZipEntryDataByte(const QString& Zip, const QString& Entry, int At, int Mask)
{
    // The script finds the entry's local header. Its name and extra-field lengths at offsets 26
    // and 28 follow a fixed 30-byte header and give the start of the stored data. It then XORs
    // byte At of that data with Mask. For example, header offset 0, an 8-byte name, no extra field
    // and At 3 flip byte 41 of the file.
    const QString script = QStringLiteral("import sys, zipfile, struct\n"
                                          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                          "    i = z.getinfo(sys.argv[2])\n"
                                          "with open(sys.argv[1], 'r+b') as f:\n"
                                          "    f.seek(i.header_offset + 26)\n"
                                          "    n, e = struct.unpack('<HH', f.read(4))\n"
                                          "    at = i.header_offset + 30 + n + e + int(sys.argv[3])\n"
                                          "    f.seek(at)\n"
                                          "    b = f.read(1)\n"
                                          "    f.seek(at)\n"
                                          "    f.write(bytes([b[0] ^ int(sys.argv[4])]))\n");
    return RunTool(QStringLiteral("python3"),
        { QStringLiteral("-c"), script, Zip, Entry, QString::number(At), QString::number(Mask) });
}

// Empty means the file passed: status 0 and no output at all, so warnings count as complaints too.
QString DesktopFileComplaints(const QString& File)
{
    QByteArray output;
    const int status = RunTool(QStringLiteral("desktop-file-validate"), { File }, QString(), &output);
    if (status == 0 && output.trimmed().isEmpty())
        return QString();
    return QStringLiteral("desktop-file-validate %1: status %2: %3")
        .arg(File)
        .arg(status)
        .arg(QString::fromUtf8(output));
}

// The 10 ms timer fires only while Start runs an event loop, for example a blocking call that
// processes events. Check runs at most once, on the first tick where Started() is true. The result
// tells whether it ran; if Start never processes events, it is false.
bool CheckWhileWaiting(const std::function<void()>& Start, const std::function<bool()>& Started,
    const std::function<void()>& Check)
{
    bool checked = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (checked || !Started())
            return;
        checked = true;
        Check();
    });
    probe.start(10);
    Start();
    return checked;
}

// Begins from the test process's environment without its display variables and LV_TASK_LOGON. A
// change with an empty value removes its variable and any other sets it, so Changes can give a
// display back.
QProcessEnvironment EnvironmentWithoutDisplay(const QMap<QString, QString>& Changes)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LV_TASK_LOGON" })
        env.remove(QString::fromLatin1(v));
    for (auto it = Changes.begin(); it != Changes.end(); ++it)
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    // The toolkit's display libraries keep memory until the process ends,
    // more so when the display is lost under them: not ours, and the leak
    // check would change the status a test looks at.
    const bool onADisplay = !env.value(QStringLiteral("DISPLAY")).isEmpty()
        || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    // A leak check setting already in ASAN_OPTIONS is kept; otherwise detect_leaks=0 is appended
    // to the test process's own options.
    if (onADisplay && !env.value(QStringLiteral("ASAN_OPTIONS")).contains(QLatin1String("detect_leaks=")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
    return env;
}

// Runs a program from the test binary's folder. After 60 s it is killed and -1 is returned. Only
// its standard error is collected.
int RunProgramWithoutDisplay(const QString& Name, const QStringList& Params, QByteArray* StdErr)
{
    QProcess p;
    p.setProcessEnvironment(EnvironmentWithoutDisplay());
    p.start(QCoreApplication::applicationDirPath() + u'/' + Name, Params);
    if (!p.waitForStarted(10000))
        return -1;
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    if (StdErr)
        *StdErr = p.readAllStandardError();
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Arguments and Env entries ("NAME=value") go through fork and execv as bytes, so neither needs to
// be valid UTF-8. Env is applied in the child after the display variables are removed, so an entry
// may set one again.
int RunProgramBytesWithoutDisplay(
    const QString& Name, const QList<QByteArray>& Params, const QList<QByteArray>& Env, QByteArray* StdErr)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + u'/' + Name);
    std::vector<QByteArray> args { program };
    args.insert(args.end(), Params.begin(), Params.end());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        for (const char* v : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LV_TASK_LOGON" })
            ::unsetenv(v);
        for (const QByteArray& e : Env) {
            const qsizetype eq = e.indexOf('=');
            ::setenv(e.left(eq).constData(), e.mid(eq + 1).constData(), 1);
        }
        ::dup2(fds[1], STDERR_FILENO);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray err;
    QElapsedTimer t;
    t.start();
    for (;;) {
        pollfd p { fds[0], POLLIN, 0 };
        // The deadline counts from the start, so a child that keeps writing cannot stretch the run
        // past 60 s. A timeout or a failed poll kills it with SIGKILL.
        const qint64 left = 60000 - t.elapsed();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file (every holder closed standard error) or a read error ends the collection.
        if (n <= 0)
            break;
        err.append(buf, n);
    }
    ::close(fds[0]);
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child is always reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (StdErr)
        *StdErr = err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The condition is checked first, so a true one returns at once. Between checks, pending events
// are processed, so queued signals, timers and process output are handled, and then it sleeps
// about 5 ms. The result is false once more than TimeoutMs has passed.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!Condition()) {
        if (t.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

QString PidNamespaceMissing()
{
    // The result is empty when a private pid namespace works, and otherwise a reason.
    if (::geteuid() != 0)
        return QStringLiteral("a pid namespace of its own needs root");
    QProcess p;
    // The program sees itself as process 1, and its /proc holds no other.
    p.start(QStringLiteral("unshare"),
        InOwnPidNamespace(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("echo $$; ls /proc | grep -c '^[0-9]'") })
            .mid(1));
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("unshare -p -f --mount-proc does not work here: ") + p.errorString() + u' '
            + QString::fromLocal8Bit(p.readAllStandardError());
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    if (out.value(0).trimmed() != "1")
        return QStringLiteral("unshare gave no pid namespace of its own");
    return QString();
}

// -f forks, so Program becomes the first process of the new namespace, and --mount-proc gives it a
// /proc of that namespace.
QStringList InOwnPidNamespace(const QString& Program, const QStringList& Args)
{
    return QStringList { QStringLiteral("unshare"), QStringLiteral("-p"), QStringLiteral("-f"),
        QStringLiteral("--mount-proc"), Program }
    + Args;
}

QString StraceMissing()
{
    // Traces true with a delayed getppid and a failing getpid. An exit status of 0 shows that
    // strace can follow and inject here, and then the result is empty.
    QProcess p;
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
            QStringLiteral("inject=getppid:delay_exit=1000"), QStringLiteral("-e"),
            QStringLiteral("inject=getpid:error=EPERM"), QStringLiteral("true") });
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("strace cannot trace or inject here: ") + p.errorString() + u' '
            + QString::fromLocal8Bit(p.readAll());
    return QString();
}

bool ReleaseFromTracer(qint64 Pid)
{
    // The line reads "\nTracerPid:" followed by a pid, 11 characters before the number. For
    // example, "\nTracerPid:\t4321\n" yields 4321, and that tracer gets SIGKILL. The result is
    // false when the line is missing, the tracer is 0 (not traced) or the kill fails.
    const QByteArray status = ReadFileBytes(QStringLiteral("/proc/%1/status").arg(Pid));
    const qsizetype at = status.indexOf("\nTracerPid:");
    if (at < 0)
        return false;
    const qsizetype end = status.indexOf('\n', at + 1);
    const pid_t tracer = pid_t(status.mid(at + 11, end - at - 11).trimmed().toLong());
    return tracer > 0 && ::kill(tracer, SIGKILL) == 0;
}

QString WithoutLeakCheck()
{
    const QString old = qEnvironmentVariable("ASAN_OPTIONS");
    // Keeps the current options and adds detect_leaks=0 after a colon, or alone when there are
    // none.
    return old.isEmpty() ? QStringLiteral("detect_leaks=0") : old + QStringLiteral(":detect_leaks=0");
}

int FlockWaiters(const QString& Path)
{
    struct stat st { };
    // A file that cannot be stat'ed has no waiters.
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0)
        return 0;
    // "1: -> FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF": a blocked
    // waiter. Only the inode is compared: some file systems show another
    // device number there than stat gives.
    const QString id = u':' + QString::number(st.st_ino);
    int n = 0;
    for (const QByteArray& line : ReadFileBytes(QStringLiteral("/proc/locks")).split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(u' ');
        // Counts only blocked flock requests ("->" in the second field) whose sixth field ends in
        // this inode.
        if (f.size() > 6 && f[1] == QStringLiteral("->") && f[2] == QStringLiteral("FLOCK")
            && f[6].endsWith(id))
            ++n;
    }
    return n;
}

bool ProcessEnded(qint64 Pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
    // A /proc entry that cannot be opened means the process was reaped or never existed.
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    // The state letter follows the last ')', because the command name in parentheses may itself
    // hold ')' or spaces; +2 skips ") ". Z, a zombie, counts as ended.
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

TOpenWatch::TOpenWatch(const QString& Folder)
    : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    // On any failure FFd is -1, and Opened then returns nothing.
    if (FFd >= 0 && ::inotify_add_watch(FFd, EncodeFileName(Folder).constData(), IN_OPEN | IN_ACCESS) < 0) {
        ::close(FFd);
        FFd = -1;
    }
}

TOpenWatch::~TOpenWatch()
{
    if (FFd >= 0)
        ::close(FFd);
}

QStringList TOpenWatch::Opened()
{
    QStringList names;
    alignas(inotify_event) char buf[4096];
    // The descriptor does not block, so the loop ends once read finds nothing queued. Each call
    // consumes the events, so a later call shows only newer opens.
    for (ssize_t n; FFd >= 0 && (n = ::read(FFd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // The folder itself is listed by whoever looks into it.
            if (!(e->mask & IN_ISDIR) && e->len > 0)
                names << DecodeFileName(QByteArray(e->name));
            p += sizeof(inotify_event) + e->len;
        }
    }
    names.removeDuplicates();
    return names;
}

TReaderlessPipe::TReaderlessPipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    ::close(fds[0]);
    FWrite = fds[1];
}

TReaderlessPipe::~TReaderlessPipe()
{
    if (FWrite >= 0)
        ::close(FWrite);
}

qint64 ChildProcess(qint64 Pid)
{
    // Lists only the children of the main thread. The first pid is returned, or 0 when there are
    // none or the file cannot be read.
    const QByteArray children = ReadFileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(Pid));
    return children.simplified().split(' ').value(0).toLongLong();
}

namespace {

bool signalTaken(qint64 Pid, int Sig)
{
    // Signal n is bit n-1 of the hexadecimal pending masks. For example, SIGTERM (15) is 0x4000.
    const quint64 bit = quint64(1) << (Sig - 1);
    const QString task = QStringLiteral("/proc/%1/task").arg(Pid);
    // A process that is gone has nothing waiting.
    QStringList statuses { QStringLiteral("/proc/%1/status").arg(Pid) };
    for (const QString& t : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        statuses << task + u'/' + t + QStringLiteral("/status");
    // The signal counts as taken when neither the per-thread mask (SigPnd) nor the shared mask
    // (ShdPnd) of the process or of any of its threads still holds it.
    for (const QString& status : statuses)
        for (const QByteArray& line : ReadFileBytes(status).split('\n'))
            if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
                && (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit) != 0)
                return false;
    return true;
}

} // namespace

bool SendSignalTaken(qint64 Pid, int Sig)
{
    // A group's number: its leader takes it.
    return ::kill(pid_t(Pid), Sig) == 0 && WaitUntil([&] { return signalTaken(Pid < 0 ? -Pid : Pid, Sig); });
}

namespace {

// Binds a unix stream socket to Path ('@' first: abstract); -1 on failure.
int bindUnix(const QString& Path)
{
    // An abstract name gets the zero byte already at sun_path[0] as its prefix and no terminator.
    // Its length counts exactly its bytes, while a path's length includes its terminating zero.
    // For example, "@/tmp/.X11-unix/X150" gives 2 + 1 + 19 = 22.
    const bool abstract = Path.startsWith(u'@');
    const QByteArray name = QFile::encodeName(abstract ? Path.mid(1) : Path);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    // The name plus its prefix or terminator byte must fit in sun_path.
    if (name.size() + offset >= qsizetype(sizeof a.sun_path))
        return -1;
    std::memcpy(a.sun_path + offset, name.constData(), size_t(name.size()));
    const socklen_t size
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TSilentServer::TSilentServer(const QString& Path)
    : FPath(Path)
{
    FFd = bindUnix(Path);
    // It listens but never accepts. Connections complete into the backlog and their clients wait
    // for an answer that never comes.
    if (FFd >= 0 && ::listen(FFd, 64) != 0) {
        ::close(FFd);
        FFd = -1;
    }
}

TSilentServer::~TSilentServer()
{
    if (FFd < 0)
        return;
    ::close(FFd);
    // Socket files of path names are removed; abstract names vanish with the socket.
    if (!FPath.startsWith(u'@'))
        QFile::remove(FPath);
}

int FreeX11DisplayNumber()
{
    // Far above the displays a desktop uses; spread by process so that
    // tests running side by side seldom meet.
    const int start = 150 + int(::getpid() % 500);
    for (int i = 0; i < 500; ++i) {
        const int n = start + i;
        const QString path = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFileInfo::exists(path))
            continue;
        // A number counts as free when no socket file exists and its abstract name can be bound.
        // The probe closes at once, so another process can still take the number before the caller
        // binds it.
        const int fd = bindUnix(u'@' + path);
        if (fd < 0)
            continue;
        ::close(fd);
        return n;
    }
    return -1;
}

TFrozenX11Display::TFrozenX11Display()
{
    // Up to ten tries, each with a fresh number, because a number can be taken between the probe
    // and this bind. X clients pointed at FDisplay connect and then wait with no reply.
    for (int tries = 0; tries < 10 && !Listening(); ++tries) {
        const int n = FreeX11DisplayNumber();
        if (n < 0)
            break;
        FServer = std::make_unique<TSilentServer>(QStringLiteral("@/tmp/.X11-unix/X%1").arg(n));
        FDisplay = u':' + QString::number(n);
    }
}

TScriptedDisplay::TScriptedDisplay(const QString& Path, TMode Mode, const QByteArray& Reply, int TrickleMs)
    : FPath(Path)
{
    FFd = bindUnix(Path);
    if (FFd >= 0 && ::listen(FFd, 64) != 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FFd < 0)
        return;
    // Modes: Closes drops each client after its first bytes. AnswersOnce sends Reply only to the
    // first client that speaks. Trickles sends Reply's first byte and then a zero byte every
    // TrickleMs. Any other mode sends Reply once to each client that speaks.
    FThread = std::thread([this, Mode, Reply, TrickleMs] {
        struct TClient {
            int Fd;
            bool Asked = false;
            QElapsedTimer LastByte;
        };
        std::vector<TClient> clients;
        int answered = 0;
        while (!FStop) {
            std::vector<pollfd> fds { { FFd, POLLIN, 0 } };
            for (const TClient& c : clients)
                fds.push_back({ c.Fd, POLLIN, 0 });
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    clients.push_back({ c, false, {} });
            }
            for (size_t i = 0; i < clients.size(); ++i) {
                TClient& c = clients[i];
                bool gone = false;
                // A client accepted in this round has no entry in fds yet.
                if (i + 1 < fds.size() && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buf[4096];
                    const ssize_t n = ::recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                        gone = true;
                    else if (n > 0 && !c.Asked) {
                        c.Asked = true;
                        if (Mode == Closes)
                            gone = true;
                        else if (Mode != AnswersOnce || answered++ == 0) {
                            const QByteArray first = Mode == Trickles ? Reply.left(1) : Reply;
                            (void)::send(c.Fd, first.constData(), size_t(first.size()), MSG_NOSIGNAL);
                            c.LastByte.start();
                        }
                    }
                }
                // Keeps a trickling client busy with single zero bytes, never a complete answer.
                if (!gone && c.Asked && Mode == Trickles && c.LastByte.elapsed() >= TrickleMs) {
                    (void)::send(c.Fd, "", 1, MSG_NOSIGNAL);
                    c.LastByte.start();
                }
                if (gone) {
                    ::close(c.Fd);
                    c.Fd = -1;
                }
            }
            // Closed clients are removed only after the loop, so the indices into fds stay right
            // while it runs.
            clients.erase(
                std::remove_if(clients.begin(), clients.end(), [](const TClient& c) { return c.Fd < 0; }),
                clients.end());
        }
        for (const TClient& c : clients)
            ::close(c.Fd);
    });
}

TScriptedDisplay::~TScriptedDisplay()
{
    // The thread is stopped and joined before FFd is closed, so it never polls a closed or reused
    // descriptor.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FFd < 0)
        return;
    ::close(FFd);
    if (!FPath.startsWith(u'@'))
        QFile::remove(FPath);
}

TX11Relay::TX11Relay(const QString& Target, bool CutAfterSetup)
{
    // Binds the abstract X socket of a free display number, retrying with fresh numbers. Each
    // accepted client gets its own connection to Target, and bytes are copied both ways. A client
    // whose target connection fails is closed at once, and FConnections counts only relayed pairs.
    for (int tries = 0; tries < 10 && FFd < 0; ++tries) {
        const int n = FreeX11DisplayNumber();
        if (n < 0)
            return;
        FFd = bindUnix(QStringLiteral("@/tmp/.X11-unix/X%1").arg(n));
        if (FFd >= 0 && ::listen(FFd, 64) != 0) {
            ::close(FFd);
            FFd = -1;
        }
        if (FFd >= 0)
            FDisplay = u':' + QString::number(n);
    }
    if (FFd < 0)
        return;
    const QByteArray target = QFile::encodeName(Target);
    FThread = std::thread([this, target, CutAfterSetup] {
        struct TPair {
            int Client;
            int Server;
            bool Held = false;
            // The server's first answer as far as it came.
            QByteArray Setup;
        };
        std::vector<TPair> pairs;
        const auto connectTarget = [&target] {
            sockaddr_un a {};
            a.sun_family = AF_UNIX;
            // Target is a path name that must fit with its terminating zero; the rest of the
            // zero-filled address supplies it.
            if (size_t(target.size()) >= sizeof a.sun_path)
                return -1;
            std::memcpy(a.sun_path, target.constData(), size_t(target.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        while (!FStop) {
            // Setting FSwallow holds every pair that exists now: their data is read and dropped in
            // both directions while the connections stay open. Pairs accepted later are not held.
            if (FSwallow.exchange(false))
                for (TPair& p : pairs)
                    p.Held = true;
            std::vector<pollfd> fds { { FFd, POLLIN, 0 } };
            for (const TPair& p : pairs) {
                fds.push_back({ p.Client, POLLIN, 0 });
                fds.push_back({ p.Server, POLLIN, 0 });
            }
            ::poll(fds.data(), fds.size(), 20);
            // A pair accepted this round has no fds entries yet. Pair i uses fds[1 + 2i] for its
            // client and fds[2 + 2i] for its server.
            const size_t known = pairs.size();
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    const int s = connectTarget();
                    if (s < 0)
                        ::close(c);
                    else {
                        pairs.push_back({ c, s, false });
                        ++FConnections;
                    }
                }
            }
            for (size_t i = 0; i < known; ++i) {
                TPair& p = pairs[i];
                bool gone = false;
                for (int side = 0; side < 2 && !gone; ++side) {
                    if (!(fds[1 + 2 * i + size_t(side)].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const int from = side == 0 ? p.Client : p.Server;
                    const int to = side == 0 ? p.Server : p.Client;
                    char buf[65536];
                    const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                        gone = true;
                    else if (n > 0 && !p.Held) {
                        // Sends all n bytes, going on after short writes and interruptions. Any
                        // other error ends the pair. The sockets block, so a peer that stops
                        // reading stalls the whole relay.
                        for (ssize_t sent = 0; sent < n && !gone;) {
                            const ssize_t m = ::send(to, buf + sent, size_t(n - sent), MSG_NOSIGNAL);
                            if (m > 0)
                                sent += m;
                            else if (m < 0 && errno != EINTR)
                                gone = true;
                        }
                        // For example, bytes 6 and 7 of 0x10 and 0x00 (low byte first) make 8 + 4
                        // * 16 = 72 bytes. Once that much of the server's reply has been
                        // forwarded, the pair closes.
                        if (CutAfterSetup && side == 1) {
                            // Eight bytes, then as many units of four as
                            // its sixth and seventh say.
                            p.Setup.append(buf, n);
                            gone = gone
                                || (p.Setup.size() >= 8
                                    && p.Setup.size()
                                        >= 8 + 4 * (quint8(p.Setup[6]) | quint8(p.Setup[7]) << 8));
                        }
                    }
                }
                // A pair is closed from both ends and marked by Client -1 for removal after the
                // loop.
                if (gone) {
                    ::close(p.Client);
                    ::close(p.Server);
                    p.Client = -1;
                }
            }
            pairs.erase(
                std::remove_if(pairs.begin(), pairs.end(), [](const TPair& p) { return p.Client < 0; }),
                pairs.end());
        }
        for (const TPair& p : pairs) {
            ::close(p.Client);
            ::close(p.Server);
        }
    });
}

TX11Relay::~TX11Relay()
{
    // The thread is stopped and joined first, then the listening socket is closed.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FFd >= 0)
        ::close(FFd);
}

QString AddXAuthority(const QString& Path, const QString& Display, const QByteArray& CookieHex)
{
    QByteArray output;
    // Writes an MIT-MAGIC-COOKIE-1 entry for Display into the file Path. The result is empty on
    // success, and otherwise holds the status and xauth's output.
    const int status = RunTool(QStringLiteral("xauth"),
        { QStringLiteral("-f"), Path, QStringLiteral("add"), Display, QStringLiteral("MIT-MAGIC-COOKIE-1"),
            QString::fromLatin1(CookieHex) },
        QString(), &output);
    if (status == 0)
        return QString();
    return QStringLiteral("xauth add %1: status %2: %3")
        .arg(Display)
        .arg(status)
        .arg(QString::fromUtf8(output));
}

TXvfb::TXvfb(const QByteArray& CookieHex)
{
    // -noreset: a session's server has other clients (a window manager), so
    // the program's own look at the display, its only client leaving, never
    // resets the server under the connection the toolkit makes next.
    QStringList args { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
        QStringLiteral("640x480x24") };
    if (!CookieHex.isEmpty()) {
        // The server takes every cookie of its file, whatever display it names.
        const QString auth = FDir.filePath(QStringLiteral("server.auth"));
        // If the cookie file cannot be written, Xvfb is not started and FDisplay stays empty.
        if (!AddXAuthority(auth, QStringLiteral("unix:0"), CookieHex).isEmpty())
            return;
        args << QStringLiteral("-auth") << auth;
    }
    // -displayfd picks a free display and tells it on our pipe.
    FProcess.start(QStringLiteral("Xvfb"), args);
    if (!FProcess.waitForStarted(10000))
        return;
    // WaitUntil processes events, which lets QProcess take in Xvfb's output. If Xvfb exits or 20 s
    // pass first, the line is empty and FDisplay stays empty.
    WaitUntil([this] { return FProcess.canReadLine() || FProcess.state() != QProcess::Running; }, 20000);
    const QByteArray line = FProcess.readLine().trimmed();
    if (!line.isEmpty())
        FDisplay = u':' + QString::fromLatin1(line);
}

TXvfb::~TXvfb()
{
    // The look connection is closed before the server stops.
    if (FLook)
        xcb_disconnect(FLook);
    if (FProcess.state() == QProcess::NotRunning)
        return;
    // A stopped server would not act on SIGTERM until continued, so it is thawed first. It is
    // killed if it has not ended 5 s later.
    Thaw();
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000))
        FProcess.kill();
    FProcess.waitForFinished(5000);
}

QString TXvfb::Socket() const
{
    // ":N" becomes "/tmp/.X11-unix/XN".
    return QStringLiteral("/tmp/.X11-unix/X") + FDisplay.mid(1);
}

void TXvfb::Freeze()
{
    // SIGSTOP keeps the server's sockets open but stops its answers, so its clients block until
    // Thaw.
    if (FProcess.processId() > 0)
        ::kill(pid_t(FProcess.processId()), SIGSTOP);
}

void TXvfb::Kill()
{
    if (FProcess.processId() > 0) {
        // SIGKILL, then a wait of up to 5 s for the process to end.
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

bool TXvfb::ShowsAWindow() const
{
    // One connection for every look: a client that came and went every few
    // milliseconds would crowd out the program's own.
    if (!FLook)
        FLook = xcb_connect(FDisplay.toLatin1().constData(), nullptr);
    xcb_connection_t* c = FLook;
    if (xcb_connection_has_error(c) != 0)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    // True when any top-level child of the first screen's root is viewable. A failed tree query
    // gives no children and so false.
    const int n = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    bool shown = false;
    for (int i = 0; i < n && !shown; ++i) {
        xcb_get_window_attributes_reply_t* a
            = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
    }
    std::free(tree);
    return shown;
}

void TXvfb::Thaw()
{
    // SIGCONT resumes a server stopped by Freeze.
    if (FProcess.processId() > 0)
        ::kill(pid_t(FProcess.processId()), SIGCONT);
}

TWeston::TWeston()
{
    // Its socket and lock go into a runtime folder that only we may enter,
    // as the compositor asks.
    if (!FDir.isValid()
        || !QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        Error = QStringLiteral("no private folder for the compositor");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    FProcess.setProcessEnvironment(env);
    FProcess.setStandardOutputFile(FDir.filePath(QStringLiteral("weston.log")));
    // Standard output and error both go into weston.log, with error appended.
    FProcess.setStandardErrorFile(FDir.filePath(QStringLiteral("weston.log")), QIODevice::Append);
    // The kiosk shell starts no helper clients of its own.
    FProcess.start(QStringLiteral("weston"),
        { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--shell=kiosk-shell.so"),
            QStringLiteral("--socket=wayland-test"), QStringLiteral("--idle-time=0"),
            QStringLiteral("--no-config") });
    if (!FProcess.waitForStarted(10000)) {
        Error = QStringLiteral("weston cannot be started: ") + FProcess.errorString();
        return;
    }
    const QString socket = FDir.filePath(QStringLiteral("wayland-test"));
    // Each look gives the compositor up to 1000 ms to answer. The check after this uses the
    // probe's own wait; on failure Error carries the last 2000 characters of the log.
    WaitUntil([&] {
        return FProcess.state() != QProcess::Running
            || (QFileInfo::exists(socket) && DisplayProbe::WaylandAnswers(socket.toUtf8(), 1000));
    });
    if (FProcess.state() != QProcess::Running || !DisplayProbe::WaylandAnswers(socket.toUtf8())) {
        Error = QStringLiteral("weston did not come up: ")
            + QString::fromUtf8(ReadFileBytes(FDir.filePath(QStringLiteral("weston.log")))).right(2000);
        return;
    }
    FDisplay = socket;
}

TWeston::~TWeston()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    // Terminated first, then killed if it is still running after 5 s.
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000))
        FProcess.kill();
    FProcess.waitForFinished(5000);
}

void TWeston::Kill()
{
    if (FProcess.processId() > 0) {
        // SIGKILL, then a wait of up to 5 s.
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

TSessionDisplay::TSessionDisplay(TKind Kind)
    : FKind(Kind)
{
    // Exactly one of FX11 and FWayland exists, and the other methods choose by which one it is.
    if (Kind == X11)
        FX11 = std::make_unique<TXvfb>();
    else
        FWayland = std::make_unique<TWeston>();
}

QString TSessionDisplay::Missing() const
{
    if (FX11)
        return FX11->Display().isEmpty() ? QStringLiteral("Xvfb did not start") : QString();
    return FWayland->Display().isEmpty() ? FWayland->Error : QString();
}

bool TSessionDisplay::Ready(const QString& Case, QStringList& Skipped) const
{
    const QString missing = Missing();
    if (missing.isEmpty())
        return true;
    // A missing X server fails the test, while a missing compositor only adds Case and the reason
    // to Skipped.
    if (FKind == X11)
        ADD_FAILURE() << Case.toStdString() << ": " << missing.toStdString();
    else
        Skipped << Case + QStringLiteral(": ") + missing;
    return false;
}

const QList<TDisplayEnd>& DisplayEnds()
{
    // Built once on the first call; the returned reference stays valid for the whole process.
    static const QList<TDisplayEnd> ends {
        { "X server gone", TSessionDisplay::X11, 0 },
        { "Wayland compositor gone", TSessionDisplay::Wayland, 0 },
        { "SIGTERM, then the compositor gone", TSessionDisplay::Wayland, SIGTERM },
    };
    return ends;
}

QMap<QString, QString> TSessionDisplay::Environment() const
{
    // The empty value removes the other kind's display variable when this map goes to
    // EnvironmentWithoutDisplay.
    if (FX11)
        return { { QStringLiteral("DISPLAY"), FX11->Display() },
            { QStringLiteral("WAYLAND_DISPLAY"), QString() },
            { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") } };
    return { { QStringLiteral("WAYLAND_DISPLAY"), FWayland->Display() },
        { QStringLiteral("DISPLAY"), QString() },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland") } };
}

void TSessionDisplay::Kill()
{
    if (FX11)
        FX11->Kill();
    else
        FWayland->Kill();
}

QString TSessionDisplay::Name() const
{
    return FKind == X11 ? QStringLiteral("X server") : QStringLiteral("Wayland compositor");
}

TX11Forwarder::TX11Forwarder(
    const QString& Listen, const QString& Target, const QByteArray& FakeHex, const QByteArray& RealHex)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    // With Listen empty the forwarder gets "0" and --tcp. It also receives the target, both
    // cookies and the path of the verdicts file.
    QStringList args { QStringLiteral(LV_X11_FORWARDER), Listen.isEmpty() ? QStringLiteral("0") : Listen,
        Target, QString::fromLatin1(FakeHex), QString::fromLatin1(RealHex),
        FDir.filePath(QStringLiteral("verdicts")) };
    if (Listen.isEmpty())
        args << QStringLiteral("--tcp");
    FProcess = std::make_unique<QProcess>();
    FProcess->setStandardErrorFile(FDir.filePath(QStringLiteral("forwarder.err")));
    FProcess->start(python, args);
    if (!FProcess->waitForStarted(10000)) {
        Error = python + QStringLiteral(" cannot be started: ") + FProcess->errorString();
        return;
    }
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Waits at most 30 s for a first full line from the forwarder, and less if it exits.
    while (!out.contains('\n') && FProcess->state() == QProcess::Running && waited.elapsed() < 30000) {
        FProcess->waitForReadyRead(1000);
        out += FProcess->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("READY ")) {
        Error = QStringLiteral("the forwarder did not come up: ") + QString::fromUtf8(out)
            + QString::fromUtf8(ReadFileBytes(FDir.filePath(QStringLiteral("forwarder.err"))));
        return;
    }
    const int port = line.mid(6).toInt();
    // In TCP mode the port maps to an X display number by the usual offset of 6000. For example,
    // "READY 6010" gives localhost:10.
    FDisplay = Listen.isEmpty() ? QStringLiteral("localhost:%1").arg(port - 6000) : Listen;
}

TX11Forwarder::~TX11Forwarder()
{
    if (!FProcess)
        return;
    // Closing the forwarder's standard input comes first; it is killed if it has not ended within
    // 5 s.
    FProcess->closeWriteChannel();
    if (!FProcess->waitForFinished(5000)) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

QStringList TX11Forwarder::Verdicts() const
{
    // One verdict per line, with empty lines skipped. A missing file gives an empty list.
    return QString::fromLatin1(ReadFileBytes(FDir.filePath(QStringLiteral("verdicts"))))
        .split(u'\n', Qt::SkipEmptyParts);
}
