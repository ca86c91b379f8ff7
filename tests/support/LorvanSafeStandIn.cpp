#include "LorvanSafeStandIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString recordFile(const QTemporaryDir& Dir)
{
    return Dir.filePath(QStringLiteral("calls.jsonl"));
}

} // namespace

// FDir is declared before FConfigDirs and FRecord, so it is built first and its path exists when
// they set their variables.
TLorvanSafeStandIn::TLorvanSafeStandIn()
    : FConfigDirs("XDG_CONFIG_DIRS", FDir.filePath(QStringLiteral("etc")))
    , FRecord("LV_STANDIN_RECORD", recordFile(FDir))
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/lvsafestandin");
    EXPECT_TRUE(QFile::exists(program)) << "the stand-in is not built";
    QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
    EXPECT_TRUE(QFile::link(program, Path()));
    // The machine's stored values: [Software\LorvanSafekeep6] Program=...
    EXPECT_TRUE(WriteFileBytes(FDir.filePath(QStringLiteral("etc/lorvansafe-registry.ini")),
        "[Software\\LorvanSafekeep6]\nProgram=" + QFile::encodeName(Path()) + '\n'));
    // Writes the defaults (exit 0, no delay, SIGTERM not ignored), so a start with a clean
    // environment finds every value.
    writeConf();
}

void TLorvanSafeStandIn::writeConf()
{
    EXPECT_TRUE(WriteFileBytes(FDir.filePath(QStringLiteral("bin/standin.conf")),
        "LV_STANDIN_RECORD=" + QFile::encodeName(recordFile(FDir)) + "\nLV_STANDIN_EXIT="
            + QByteArray::number(FExitCode) + "\nLV_STANDIN_DELAY_MS=" + QByteArray::number(FDelayMs)
            + "\nLV_STANDIN_IGNORE_TERM=" + (FIgnoreTerm ? "1" : "0") + '\n'));
}

bool TLorvanSafeStandIn::AllowUser(uint Uid, uint Gid)
{
    const QByteArray dir = QFile::encodeName(FDir.path());
    const QByteArray record = QFile::encodeName(recordFile(FDir));
    // 0711 lets other accounts pass through the folder to bin and the record without listing it.
    if (::chmod(dir.constData(), 0711) != 0)
        return false;
    // The build folder may lie where the account cannot go (a checkout in a
    // home or a mktemp folder): it gets a copy of the program of its own.
    const QString program = QFileInfo(Path()).symLinkTarget();
    // An empty target means Path() is no longer a link (an earlier AllowUser already copied it),
    // so nothing is replaced.
    if (!program.isEmpty()) {
        if (!QFile::remove(Path()) || !QFile::copy(program, Path()))
            return false;
        if (::chmod(QFile::encodeName(Path()).constData(), 0755) != 0)
            return false;
    }
    const int fd = ::open(record.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool owned = ::fchown(fd, Uid, Gid) == 0;
    ::close(fd);
    return owned;
}

TLorvanSafeStandIn::~TLorvanSafeStandIn() = default;

QString TLorvanSafeStandIn::Path() const
{
    return FDir.filePath(QStringLiteral("bin/LorvanSafe"));
}

void TLorvanSafeStandIn::SetExitCode(int Code)
{
    FExitCode = Code;
    writeConf();
    // The old scope goes before the new one is made, so its destructor cannot run after the new
    // value is set.
    FExit.reset();
    FExit = std::make_unique<ScopedEnv>("LV_STANDIN_EXIT", QString::number(Code));
}

void TLorvanSafeStandIn::SetDelay(int Ms)
{
    FDelayMs = Ms;
    writeConf();
    FDelay.reset();
    FDelay = std::make_unique<ScopedEnv>("LV_STANDIN_DELAY_MS", QString::number(Ms));
}

void TLorvanSafeStandIn::SetIgnoreTerm(bool Ignore)
{
    FIgnoreTerm = Ignore;
    writeConf();
    FIgnore.reset();
    FIgnore = std::make_unique<ScopedEnv>("LV_STANDIN_IGNORE_TERM", QString::fromLatin1(Ignore ? "1" : "0"));
}

QList<TStandInCall> TLorvanSafeStandIn::Calls() const
{
    QList<TStandInCall> calls;
    // A start that is still writing its record has not ended its line yet.
    QList<QByteArray> lines = ReadFileBytes(recordFile(FDir)).split('\n');
    // After the split, the last piece is either empty (the text ended with a newline) or a line
    // still being written; dropping it keeps half-written JSON out, and an empty record yields no
    // calls.
    lines.removeLast();
    for (const QByteArray& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        TStandInCall c;
        const QJsonArray argv = o.value(QStringLiteral("argv")).toArray();
        for (const QJsonValue& a : argv)
            c.Args << a.toString();
        if (!c.Args.isEmpty())
            c.Program = c.Args.takeFirst();
        for (const QJsonValue& a : o.value(QStringLiteral("argvBytes")).toArray())
            c.ArgBytes << QByteArray::fromHex(a.toString().toLatin1());
        if (!c.ArgBytes.isEmpty())
            c.ArgBytes.removeFirst();
        for (const QJsonValue& e : o.value(QStringLiteral("envBytes")).toArray()) {
            const QByteArray entry = QByteArray::fromHex(e.toString().toLatin1());
            // Splits at the first '=': "A=b=c" gives key "A" and value "b=c".
            c.EnvBytes.insert(entry.left(entry.indexOf('=')), entry.mid(entry.indexOf('=') + 1));
        }
        c.WorkDir = o.value(QStringLiteral("cwd")).toString();
        const QJsonObject env = o.value(QStringLiteral("env")).toObject();
        for (auto it = env.begin(); it != env.end(); ++it)
            c.Env.insert(it.key(), it.value().toString());
        // Fields the line lacks read as -1.
        c.Uid = o.value(QStringLiteral("uid")).toInteger(-1);
        c.Pid = o.value(QStringLiteral("pid")).toInteger(-1);
        c.Sid = o.value(QStringLiteral("sid")).toInteger(-1);
        c.Umask = o.value(QStringLiteral("umask")).toInteger(-1);
        for (const QJsonValue& fd : o.value(QStringLiteral("fds")).toArray())
            c.Fds << fd.toInt();
        calls << c;
    }
    return calls;
}

QList<qint64> TLorvanSafeStandIn::Ended() const
{
    QList<qint64> pids;
    for (const QByteArray& line : ReadFileBytes(recordFile(FDir) + QStringLiteral(".ends")).split('\n'))
        if (!line.isEmpty())
            pids << line.toLongLong();
    return pids;
}

bool TLorvanSafeStandIn::WaitForCalls(int N, int TimeoutMs) const
{
    QElapsedTimer t;
    t.start();
    // Calls() rereads the whole file on each pass, and processEvents lets the code under test run
    // its queued events between the 5 ms pauses.
    while (Calls().size() < N) {
        if (t.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

void TLorvanSafeStandIn::ClearCalls()
{
    QFile::remove(recordFile(FDir));
    QFile::remove(recordFile(FDir) + QStringLiteral(".ends"));
}
