#include "TaskTicker.h"

#include "DesktopEntry.h"
#include "FileNames.h"
#include "ProcessSpawn.h"
#include "ProgramFile.h"
#include "SafeFile.h"
#include "SettingsFile.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace TaskTicker {

const char* const UnitName = "lorvansafe-tasks";

namespace {

const QByteArray BlockBegin = "# BEGIN lorvansafe-tasks: scheduled tasks of the LorvanSafe suite";
const QByteArray BlockEnd = "# END lorvansafe-tasks";

int runProcess(const QString& Program, const QStringList& Args, const QByteArray& Input, QByteArray* Output,
    QByteArray* Errors)
{
    ProcessSpawn::TProcess p;
    p.start(Program, Args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(Input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (Output)
        *Output = p.readAllStandardOutput();
    if (Errors)
        *Errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

Runner& currentRunner()
{
    static Runner r = runProcess;
    return r;
}

QString& runnerOverride()
{
    static QString path;
    return path;
}

int run(const QString& Program, const QStringList& Args, const QByteArray& Input = QByteArray(),
    QByteArray* Output = nullptr, QByteArray* Errors = nullptr)
{
    return currentRunner()(Program, Args, Input, Output, Errors);
}

int systemctl(const QStringList& Args)
{
    return run(QStringLiteral("systemctl"), QStringList { QStringLiteral("--user") } + Args);
}

QString timerName()
{
    return QString::fromLatin1(UnitName) + QStringLiteral(".timer");
}

bool validPath(const QString& Runner)
{
    return Runner.startsWith(u'/') && !Runner.contains(u'\n') && !Runner.contains(u'\r');
}

// A path as one word of a unit's command line: quoted, with the escapes of
// the unit syntax and its specifiers and variables left inert. A byte that
// is not UTF-8 stands as \xNN, which systemd turns back into the byte.
QString unitWord(const QString& Path)
{
    QString r = QStringLiteral("\"");
    for (qsizetype i = 0; i < Path.size(); ++i) {
        const QChar c = Path[i];
        if (IsNameByteAt(Path, i)) {
            r += QStringLiteral("\\x") + QString::number(c.unicode() & 0xFF, 16);
            continue;
        }
        if (c == u'\\' || c == u'"')
            r += u'\\';
        else if (c == u'%' || c == u'$')
            r += c;
        r += c;
    }
    return r + u'"';
}

// A path as one word of the shell line cron runs: single-quoted, and '%',
// which cron turns into a line break, escaped for cron.
QString cronWord(const QString& Path)
{
    QString r = QStringLiteral("'");
    for (const QChar c : Path) {
        if (c == u'\'')
            r += QStringLiteral("'\\''");
        else if (c == u'%')
            r += QStringLiteral("\\%");
        else
            r += c;
    }
    return r + u'\'';
}

int readCrontab(QByteArray& Text)
{
    QByteArray out;
    QByteArray err;
    const int rc = run(QStringLiteral("crontab"), { QStringLiteral("-l") }, QByteArray(), &out, &err);
    if (rc == -1)
        return ENOENT;
    if (rc != 0) {
        // Only "no crontab" is an empty one; any other failure must not
        // make us write over lines we could not read.
        if (!err.contains("no crontab"))
            return EIO;
        out.clear();
    }
    Text = out;
    return 0;
}

int writeCrontab(const QByteArray& Text)
{
    const int rc = run(QStringLiteral("crontab"), { QStringLiteral("-") }, Text);
    return rc == 0 ? 0 : rc == -1 ? ENOENT : EIO;
}

int writeFile(const QString& File, const QString& Text, mode_t Mode)
{
    const QString dir = QFileInfo(File).path();
    const QByteArray d = EncodeFileName(dir);
    for (qsizetype i = 1; i <= d.size(); ++i)
        if (i == d.size() || d[i] == '/')
            ::mkdir(d.left(i).constData(), 0700);
    return SafeFile::WriteFileSafely(File, Text.toUtf8(), Mode, SafeFile::sfUpdate);
}

void removeFile(const QString& File)
{
    ::unlink(EncodeFileName(File).constData());
}

} // namespace

ScopedRunner::ScopedRunner(Runner R)
    : FOld(currentRunner())
{
    currentRunner() = std::move(R);
}

ScopedRunner::~ScopedRunner()
{
    currentRunner() = FOld;
}

QString RunnerProgram()
{
    if (!runnerOverride().isEmpty())
        return runnerOverride();
    return QFileInfo(ProgramFile::Path()).path() + QStringLiteral("/lvtaskrunner");
}

ScopedRunnerProgram::ScopedRunnerProgram(const QString& Path)
    : FOld(runnerOverride())
{
    runnerOverride() = Path;
}

ScopedRunnerProgram::~ScopedRunnerProgram()
{
    runnerOverride() = FOld;
}

QString TimerFile()
{
    return XdgDirs::ConfigHome() + QStringLiteral("/systemd/user/") + timerName();
}

QString ServiceFile()
{
    return XdgDirs::ConfigHome() + QStringLiteral("/systemd/user/") + QString::fromLatin1(UnitName)
        + QStringLiteral(".service");
}

QString AutostartFile()
{
    return XdgDirs::ConfigHome() + QStringLiteral("/autostart/") + QString::fromLatin1(UnitName)
        + QStringLiteral(".desktop");
}

QString TimerText()
{
    return QStringLiteral("[Unit]\n"
                          "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=minutely\n"
                          "AccuracySec=1s\n"
                          "Persistent=true\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n");
}

QString ServiceText(const QString& Runner)
{
    if (!validPath(Runner))
        return QString();
    return QStringLiteral("[Unit]\n"
                          "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=%1 --tick\n"
                          "KillMode=process\n")
        .arg(unitWord(Runner));
}

QString CrontabBlock(const QString& Runner)
{
    if (!validPath(Runner))
        return QString();
    return QString::fromLatin1(BlockBegin) + QStringLiteral("\n* * * * * ") + cronWord(Runner)
        + QStringLiteral(" --tick\n") + QString::fromLatin1(BlockEnd) + u'\n';
}

QString AutostartText(const QString& Runner)
{
    // A desktop entry is UTF-8 text: a byte that is not cannot be named.
    if (!validPath(Runner) || HoldsNameBytes(Runner))
        return QString();
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=LorvanSafe scheduled tasks\n"
                          "Comment=Starts the scheduled tasks that wait for the logon\n"
                          "Exec=%1\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(DesktopEntry::EscapeValue(DesktopEntry::BuildExec({ Runner, QStringLiteral("--logon") })));
}

namespace {

// A line's text without its end (LF, and the CR of a CR LF file).
QByteArrayView lineText(QByteArrayView Line)
{
    if (Line.endsWith('\n'))
        Line.chop(1);
    if (Line.endsWith('\r'))
        Line.chop(1);
    return Line;
}

bool isBegin(QByteArrayView Line)
{
    const QByteArrayView t = lineText(Line);
    return t == BlockBegin || t == QByteArrayView("# BEGIN lorvansafe-tasks");
}

bool isEnd(QByteArrayView Line)
{
    return lineText(Line) == BlockEnd;
}

} // namespace

int WithoutBlock(const QByteArray& Crontab, QByteArray& Result)
{
    // Lines are kept as bytes with their own ends: a crontab need not be
    // UTF-8 and may use CR LF. Only a block opened and closed by our markers
    // on lines of their own goes; a marker without its partner means a text
    // we do not understand, which is left as it is.
    QByteArray kept;
    bool inBlock = false;
    qsizetype at = 0;
    while (at < Crontab.size()) {
        const qsizetype nl = Crontab.indexOf('\n', at);
        const qsizetype next = nl < 0 ? Crontab.size() : nl + 1;
        const QByteArrayView line = QByteArrayView(Crontab).sliced(at, next - at);
        at = next;
        if (isBegin(line)) {
            if (inBlock)
                return EBADMSG;
            inBlock = true;
        } else if (isEnd(line)) {
            if (!inBlock)
                return EBADMSG;
            inBlock = false;
        } else if (!inBlock)
            kept += line;
    }
    if (inBlock)
        return EBADMSG;
    Result = kept;
    return 0;
}

int WithBlock(const QByteArray& Crontab, const QString& Runner, QByteArray& Result)
{
    QByteArray kept;
    if (const int e = WithoutBlock(Crontab, kept))
        return e;
    // The block must start on a line of its own.
    if (!kept.isEmpty() && !kept.endsWith('\n'))
        kept += '\n';
    // Cron hands the line to the shell as bytes: the path is the path.
    Result = kept + EncodeFileName(CrontabBlock(Runner));
    return 0;
}

bool SystemdAvailable()
{
    return systemctl({ QStringLiteral("show-environment") }) == 0;
}

namespace {

QString& systemRoot()
{
    static QString root;
    return root;
}

// A path of the running system ("/proc", "/run/crond.pid"), below the
// tests' root when one is set.
QString systemPath(const QString& Path)
{
    return systemRoot() + Path;
}

bool isCronName(QByteArrayView Name)
{
    return Name == "cron" || Name == "crond" || Name == "fcron";
}

enum TProcessKind { pkCron, pkOther, pkUnreadable };

// What the process table says of the process whose folder is Dir: its name
// and state from "stat" ("PID (NAME) STATE ..."; the name may hold blanks
// and parentheses, the state follows the last ')').
TProcessKind processKind(const QString& Dir)
{
    QFile stat(Dir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return pkUnreadable;
    const QByteArray text = stat.read(4096);
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= text.size())
        return pkUnreadable;
    // A daemon that died but was not reaped yet starts nothing.
    const char state = text[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return pkOther;
    const QByteArrayView name = QByteArrayView(text).sliced(open + 1, close - open - 1);
    if (isCronName(name))
        return pkCron;
    if (name != "busybox")
        return pkOther;
    // busybox's crond started as "busybox crond".
    QFile cmdline(Dir + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return pkOther;
    const QList<QByteArray> args = cmdline.read(4096).split('\0');
    return args.size() > 1 && args[1] == "crond" ? pkCron : pkOther;
}

// A pid file's process: it lives (a process of another user answers EPERM)
// and, where the process table shows it, is a cron daemon.
bool pidFileNamesCron(const QString& File)
{
    QByteArray text;
    if (SettingsFiles::Read(File, text, 64) != 0)
        return false;
    bool ok = false;
    const qlonglong pid = text.trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    return processKind(systemPath(QStringLiteral("/proc/")) + QString::number(pid)) != pkOther;
}

} // namespace

bool CronDaemonRuns()
{
    const QDir proc(systemPath(QStringLiteral("/proc")));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (number && processKind(proc.filePath(entry)) == pkCron)
            return true;
    }
    // A table that hides other users' processes (hidepid) does not show a
    // daemon that runs as root; the pid file it left does.
    for (const char* file :
        { "/run/crond.pid", "/var/run/crond.pid", "/run/cron.pid", "/run/fcron.pid", "/var/run/fcron.pid" })
        if (pidFileNamesCron(systemPath(QLatin1String(file))))
            return true;
    return false;
}

ScopedSystemRoot::ScopedSystemRoot(const QString& Root)
    : FOld(systemRoot())
{
    systemRoot() = Root;
}

ScopedSystemRoot::~ScopedSystemRoot()
{
    systemRoot() = FOld;
}

namespace {

// The runner named by the block's line "* * * * * 'PATH' --tick" (cronWord
// undone); empty when the block holds no such line.
QString blockRunner(const QByteArray& Crontab)
{
    bool inBlock = false;
    for (const QByteArray& raw : Crontab.split('\n')) {
        const QByteArrayView line = lineText(raw);
        if (isBegin(line)) {
            inBlock = true;
            continue;
        }
        if (isEnd(line))
            inBlock = false;
        if (!inBlock || !line.startsWith("* * * * * '") || !line.endsWith("' --tick"))
            continue;
        const QByteArrayView word = line.sliced(10, line.size() - 10 - 7);
        QByteArray path;
        for (qsizetype i = 1; i + 1 < word.size(); ++i) {
            if (word.sliced(i).startsWith("'\\''")) {
                path += '\'';
                i += 3;
            } else if (word.sliced(i).startsWith("\\%")) {
                path += '%';
                ++i;
            } else
                path += word[i];
        }
        return DecodeFileName(path);
    }
    return QString();
}

// The runner named by the service's ExecStart="PATH" --tick (unitWord
// undone); empty when there is none.
QString serviceRunner()
{
    QByteArray text;
    SettingsFiles::Read(ServiceFile(), text, 65536);
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("ExecStart=\"") || !line.endsWith("\" --tick"))
            continue;
        const QString word = QString::fromUtf8(line.mid(11, line.size() - 11 - 8));
        QString path;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word[i];
            bool hex = false;
            if (c == u'\\' && i + 3 < word.size() && word[i + 1] == u'x') {
                const uint b = QStringView(word).mid(i + 2, 2).toUInt(&hex, 16);
                if (hex && b >= 0x80) {
                    path += QChar(char16_t(0xDC00 + b));
                    i += 3;
                    continue;
                }
            }
            if ((c == u'\\' || c == u'%' || c == u'$') && i + 1 < word.size()
                && (c == u'\\' || word[i + 1] == c))
                ++i;
            path += word[i];
        }
        return path;
    }
    return QString();
}

bool runnerUsable(const QString& Runner)
{
    if (!validPath(Runner))
        return false;
    const QByteArray path = EncodeFileName(Runner);
    struct stat st { };
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), X_OK) == 0;
}

} // namespace

int Install()
{
    const QString runner = RunnerProgram();
    if (!validPath(runner))
        return EINVAL;
    int rc = 0;
    if (SystemdAvailable()) {
        rc = writeFile(TimerFile(), TimerText(), 0644);
        if (rc == 0)
            rc = writeFile(ServiceFile(), ServiceText(runner), 0644);
        if (rc == 0 && systemctl({ QStringLiteral("daemon-reload") }) != 0)
            rc = EIO;
        if (rc == 0 && systemctl({ QStringLiteral("enable"), QStringLiteral("--now"), timerName() }) != 0)
            rc = EIO;
        // One ticker only: a block left from a time without systemd goes.
        QByteArray crontab;
        QByteArray without;
        if (rc == 0 && readCrontab(crontab) == 0 && WithoutBlock(crontab, without) == 0 && without != crontab)
            writeCrontab(without);
    } else {
        QByteArray crontab;
        QByteArray with;
        rc = readCrontab(crontab);
        if (rc == 0)
            rc = WithBlock(crontab, runner, with);
        if (rc == 0 && with != crontab)
            rc = writeCrontab(with);
    }
    // Where no desktop entry can name the runner, none names another one
    // (an older copy of the programs): logon triggers are refused when
    // such a task is registered.
    const QString autostartText = AutostartText(runner);
    if (autostartText.isEmpty())
        removeFile(AutostartFile());
    const int autostart = autostartText.isEmpty() ? EILSEQ : writeFile(AutostartFile(), autostartText, 0644);
    return rc != 0 ? rc : autostart;
}

int Remove()
{
    int rc = 0;
    if (NameExists(TimerFile()) || NameExists(ServiceFile())) {
        if (SystemdAvailable())
            systemctl({ QStringLiteral("disable"), QStringLiteral("--now"), timerName() });
        removeFile(TimerFile());
        removeFile(ServiceFile());
        if (SystemdAvailable())
            systemctl({ QStringLiteral("daemon-reload") });
    }
    QByteArray crontab;
    QByteArray without;
    if (readCrontab(crontab) == 0) {
        if (const int e = WithoutBlock(crontab, without))
            rc = e;
        else if (without != crontab)
            rc = writeCrontab(without);
    }
    removeFile(AutostartFile());
    return rc;
}

TTickerState State()
{
    // A ticker counts when something will fire it: the user timer only in
    // a user manager that runs, the crontab block only with a cron daemon
    // that runs. Where no manager runs, a block written since (installing
    // then chooses cron) may do the work in the timer's place.
    const bool timer = OnSystemd();
    if (timer && SystemdAvailable()) {
        if (systemctl({ QStringLiteral("is-active"), QStringLiteral("--quiet"), timerName() }) != 0)
            return tsInactive;
        return runnerUsable(serviceRunner()) ? tsActive : tsRunnerMissing;
    }
    QByteArray crontab;
    QByteArray without;
    const int read = readCrontab(crontab);
    if (read == 0 && WithoutBlock(crontab, without) == 0 && without != crontab) {
        if (!CronDaemonRuns())
            return tsCronStopped;
        return runnerUsable(blockRunner(crontab)) ? tsActive : tsRunnerMissing;
    }
    if (timer)
        return tsNoUserManager;
    if (read == ENOENT && !SystemdAvailable())
        return tsUnavailable;
    return tsNotInstalled;
}

bool NamesRunner(const QString& Runner)
{
    QString ticker;
    if (OnSystemd())
        ticker = serviceRunner();
    else if (QByteArray crontab; readCrontab(crontab) == 0)
        ticker = blockRunner(crontab);
    QByteArray autostart;
    SettingsFiles::Read(AutostartFile(), autostart, 65536);
    return !ticker.isEmpty() && ticker == Runner && QString::fromUtf8(autostart) == AutostartText(Runner);
}

bool OnSystemd()
{
    return NameExists(TimerFile());
}

namespace {

int loginctl(const QStringList& Args, QByteArray* Output = nullptr)
{
    return run(QStringLiteral("loginctl"), Args, QByteArray(), Output);
}

} // namespace

TLingerState Lingering()
{
    QByteArray out;
    if (loginctl({ QStringLiteral("show-user"), QString::number(::getuid()),
                     QStringLiteral("--property=Linger"), QStringLiteral("--value") },
            &out)
        != 0)
        return lsUnknown;
    const QByteArray value = out.trimmed();
    return value == "yes" ? lsOn : value == "no" ? lsOff : lsUnknown;
}

int EnableLinger()
{
    const TLingerState before = Lingering();
    if (before == lsOn)
        return 0;
    // Without the password question: a registration in the background must
    // not wait for a prompt that nobody sees.
    const int rc = loginctl({ QStringLiteral("--no-ask-password"), QStringLiteral("enable-linger") });
    if (rc == -1)
        return ENOENT;
    if (rc != 0)
        return before == lsUnknown ? ENOENT : EPERM;
    // Ours to turn off again when the last task that needs it goes. Without
    // the mark it stays on, as it did before there was one.
    writeFile(LingerMarkFile(),
        QStringLiteral("Lingering was turned on for the scheduled tasks of the LorvanSafe suite.\n"), 0600);
    return 0;
}

QString LingerMarkFile()
{
    return XdgDirs::StateHome() + QStringLiteral("/lorvansafe/linger-enabled");
}

int ReleaseLinger()
{
    const QString mark = LingerMarkFile();
    if (!NameExists(mark))
        return 0;
    const TLingerState now = Lingering();
    if (now == lsUnknown)
        return ENOENT;
    if (now == lsOn) {
        const int rc = loginctl({ QStringLiteral("--no-ask-password"), QStringLiteral("disable-linger") });
        if (rc == -1)
            return ENOENT;
        if (rc != 0)
            return EPERM;
    }
    removeFile(mark);
    return 0;
}

} // namespace TaskTicker
