#include "TaskTicker.h"

#include "DesktopEntry.h"
#include "SafeFile.h"
#include "XdgDirs.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace TaskTicker {

const char* const UnitName = "lorvansafe-tasks";

namespace {

const QString BlockBegin
    = QStringLiteral("# BEGIN lorvansafe-tasks: scheduled tasks of the LorvanSafe suite");
const QString BlockEnd = QStringLiteral("# END lorvansafe-tasks");

int runProcess(const QString& Program, const QStringList& Args, const QByteArray& Input, QByteArray* Output,
    QByteArray* Errors)
{
    QProcess p;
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
// the unit syntax and its specifiers and variables left inert.
QString unitWord(const QString& Path)
{
    QString r = QStringLiteral("\"");
    for (const QChar c : Path) {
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

int readCrontab(QString& Text)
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
    Text = QString::fromUtf8(out);
    return 0;
}

int writeCrontab(const QString& Text)
{
    const int rc = run(QStringLiteral("crontab"), { QStringLiteral("-") }, Text.toUtf8());
    return rc == 0 ? 0 : rc == -1 ? ENOENT : EIO;
}

int writeFile(const QString& File, const QString& Text, mode_t Mode)
{
    const QString dir = QFileInfo(File).path();
    const QByteArray d = QFile::encodeName(dir);
    for (qsizetype i = 1; i <= d.size(); ++i)
        if (i == d.size() || d[i] == '/')
            ::mkdir(d.left(i).constData(), 0700);
    return SafeFile::WriteFileSafely(File, Text.toUtf8(), Mode, SafeFile::sfUpdate);
}

void removeFile(const QString& File)
{
    ::unlink(QFile::encodeName(File).constData());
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
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).path() + QStringLiteral("/lvtaskrunner");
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
    return BlockBegin + QStringLiteral("\n* * * * * ") + cronWord(Runner) + QStringLiteral(" --tick\n")
        + BlockEnd + u'\n';
}

QString AutostartText(const QString& Runner)
{
    if (!validPath(Runner))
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

QString WithoutBlock(const QString& Crontab)
{
    QStringList kept;
    bool inBlock = false;
    const QStringList lines = Crontab.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!inBlock && line.startsWith(QStringLiteral("# BEGIN lorvansafe-tasks")))
            inBlock = true;
        else if (inBlock && line == BlockEnd)
            inBlock = false;
        else if (!inBlock && !(i == lines.size() - 1 && line.isEmpty()))
            kept << line;
    }
    return kept.isEmpty() ? QString() : kept.join(u'\n') + u'\n';
}

QString WithBlock(const QString& Crontab, const QString& Runner)
{
    return WithoutBlock(Crontab) + CrontabBlock(Runner);
}

bool SystemdAvailable()
{
    return systemctl({ QStringLiteral("show-environment") }) == 0;
}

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
        QString crontab;
        if (rc == 0 && readCrontab(crontab) == 0 && WithoutBlock(crontab) != crontab)
            writeCrontab(WithoutBlock(crontab));
    } else {
        QString crontab;
        rc = readCrontab(crontab);
        if (rc == 0 && WithBlock(crontab, runner) != crontab)
            rc = writeCrontab(WithBlock(crontab, runner));
    }
    const int autostart = writeFile(AutostartFile(), AutostartText(runner), 0644);
    return rc != 0 ? rc : autostart;
}

int Remove()
{
    int rc = 0;
    if (QFile::exists(TimerFile()) || QFile::exists(ServiceFile())) {
        if (SystemdAvailable())
            systemctl({ QStringLiteral("disable"), QStringLiteral("--now"), timerName() });
        removeFile(TimerFile());
        removeFile(ServiceFile());
        if (SystemdAvailable())
            systemctl({ QStringLiteral("daemon-reload") });
    }
    QString crontab;
    if (readCrontab(crontab) == 0 && WithoutBlock(crontab) != crontab)
        rc = writeCrontab(WithoutBlock(crontab));
    removeFile(AutostartFile());
    return rc;
}

TTickerState State()
{
    if (QFile::exists(TimerFile()))
        return systemctl({ QStringLiteral("is-active"), QStringLiteral("--quiet"), timerName() }) == 0
            ? tsActive
            : tsInactive;
    QString crontab;
    if (readCrontab(crontab) != 0)
        return tsNotInstalled;
    return WithoutBlock(crontab) != crontab ? tsActive : tsNotInstalled;
}

} // namespace TaskTicker
