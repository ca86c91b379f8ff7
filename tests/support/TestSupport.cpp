#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : FName(name)
{
    if (const char* old = getenv(name))
        FOld = QByteArray(old);
    setenv(name, value.toLocal8Bit().constData(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (FOld)
        setenv(FName.constData(), FOld->constData(), 1);
    else
        unsetenv(FName.constData());
}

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
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

QByteArray ReadFileBytes(const QString& Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList AllEntries(const QString& Dir)
{
    return QDir(Dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Utf16LeBytes(const QString& Text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : Text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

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
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

namespace {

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
    if (!FDropped)
        return;
    __user_cap_data_struct data[2] {};
    if (!capsOfThread(data))
        return;
    data[0].effective = FOldEffective[0];
    data[1].effective = FOldEffective[1];
    setCapsOfThread(data);
}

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
    return env;
}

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

int FlockWaiters(const QString& Path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0)
        return 0;
    // "1: -> FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF": a blocked
    // waiter. Only the inode is compared: some file systems show another
    // device number there than stat gives.
    const QString id = u':' + QString::number(st.st_ino);
    int n = 0;
    for (const QByteArray& line : ReadFileBytes(QStringLiteral("/proc/locks")).split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(u' ');
        if (f.size() > 6 && f[1] == QStringLiteral("->") && f[2] == QStringLiteral("FLOCK")
            && f[6].endsWith(id))
            ++n;
    }
    return n;
}

namespace {

// Binds a unix stream socket to Path ('@' first: abstract); -1 on failure.
int bindUnix(const QString& Path)
{
    const bool abstract = Path.startsWith(u'@');
    const QByteArray name = QFile::encodeName(abstract ? Path.mid(1) : Path);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    if (name.size() + offset >= qsizetype(sizeof a.sun_path))
        return -1;
    std::memcpy(a.sun_path + offset, name.constData(), size_t(name.size()));
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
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
    for (int tries = 0; tries < 10 && !Listening(); ++tries) {
        const int n = FreeX11DisplayNumber();
        if (n < 0)
            break;
        FServer = std::make_unique<TSilentServer>(QStringLiteral("@/tmp/.X11-unix/X%1").arg(n));
        FDisplay = u':' + QString::number(n);
    }
}
