#include "TaskTicker.h"

#include "FileNames.h"
#include "TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TaskTicker;

namespace {

const QString RunnerPath = QStringLiteral("/opt/lorvan safe/bin/lvtaskrunner");

// An executable stand-in for the runner at Relative below the home.
QString makeRunner(const TaskHome& Home, const QString& Relative, mode_t Mode = 0755)
{
    const QString path = Home.file(Relative);
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(WriteFileBytes(path, "#!/bin/sh\n"));
    ::chmod(QFile::encodeName(path).constData(), Mode);
    return path;
}

// A crontab kept as bytes, as the crontab program keeps it.
class ByteCrontab {
public:
    explicit ByteCrontab(const QByteArray& Text)
        : Text(Text)
        , FRunner([this](const QString& Program, const QStringList& Args, const QByteArray& Input,
                      QByteArray* Output, QByteArray*) {
            if (Program != u"crontab")
                return 1; // no systemd
            if (Args == QStringList { QStringLiteral("-l") }) {
                if (Output)
                    *Output = this->Text;
                return 0;
            }
            ++Writes;
            this->Text = Input;
            return 0;
        })
    {
    }
    QByteArray Text;
    int Writes = 0;

private:
    ScopedRunner FRunner;
};

const QByteArray Begin = "# BEGIN lorvansafe-tasks: scheduled tasks of the LorvanSafe suite";
const QByteArray End = "# END lorvansafe-tasks";

} // namespace

TEST(TaskTicker, WritesTheSystemdUnitsAndAutostartEntry)
{
    TaskHome home;
    ScopedRunnerProgram program(RunnerPath);
    ASSERT_EQ(Install(), 0);
    // The runner named is not there: the ticker would start nothing.
    EXPECT_EQ(State(), tsRunnerMissing);
    const QString runner = makeRunner(home, QStringLiteral("lorvan safe/bin/lvtaskrunner"));
    ScopedRunnerProgram installed(runner);
    home.Commands.clear();
    ASSERT_EQ(Install(), 0);

    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/systemd/user/lorvansafe-tasks.timer")))),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Timer]\n"
                       "OnCalendar=minutely\n"
                       "AccuracySec=1s\n"
                       "Persistent=true\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=timers.target\n"));
    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/systemd/user/lorvansafe-tasks.service")))),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Service]\n"
                       "Type=oneshot\n"
                       "ExecStart=\"")
            + runner
            + QStringLiteral("\" --tick\n"
                             "KillMode=process\n"));
    EXPECT_EQ(QString::fromUtf8(
                  ReadFileBytes(home.file(QStringLiteral(".config/autostart/lorvansafe-tasks.desktop")))),
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=LorvanSafe scheduled tasks\n"
                       "Comment=Starts the scheduled tasks that wait for the logon\n"
                       "Exec=\"")
            + runner
            + QStringLiteral("\" --logon\n"
                             "NoDisplay=true\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(home.CommandLines(),
        QStringList({ QStringLiteral("systemctl --user show-environment"),
            QStringLiteral("systemctl --user daemon-reload"),
            QStringLiteral("systemctl --user enable --now lorvansafe-tasks.timer"),
            QStringLiteral("crontab -l") }));
    EXPECT_EQ(State(), tsActive);
    home.TimerActive = false;
    EXPECT_EQ(State(), tsInactive);

    home.Commands.clear();
    ASSERT_EQ(Remove(), 0);
    EXPECT_FALSE(QFile::exists(TimerFile()));
    EXPECT_FALSE(QFile::exists(ServiceFile()));
    EXPECT_FALSE(QFile::exists(AutostartFile()));
    EXPECT_TRUE(home.CommandLines().contains(
        QStringLiteral("systemctl --user disable --now lorvansafe-tasks.timer")));
    EXPECT_EQ(State(), tsNotInstalled);
}

// A config folder whose name holds a byte that is not UTF-8: the units are
// written there, found there (the ticker is on systemd) and removed from
// there, where a look for them through the toolkit's files found nothing and
// left them ticking.
TEST(TaskTicker, KeepsItsUnitsInAConfigFolderThatIsNotUtf8)
{
    TaskHome home;
    const QByteArray odd = QFile::encodeName(home.path()) + "/caf\xE9 config";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    const ScopedEnv config("XDG_CONFIG_HOME", DecodeFileName(odd));
    const QString runner = makeRunner(home, QStringLiteral("bin/lvtaskrunner"));
    ScopedRunnerProgram installed(runner);
    const auto exists = [](const QByteArray& Path) {
        struct stat st { };
        return ::lstat(Path.constData(), &st) == 0;
    };
    ASSERT_EQ(Install(), 0);
    EXPECT_TRUE(exists(odd + "/systemd/user/lorvansafe-tasks.timer"));
    EXPECT_TRUE(exists(odd + "/systemd/user/lorvansafe-tasks.service"));
    EXPECT_TRUE(exists(odd + "/autostart/lorvansafe-tasks.desktop"));
    EXPECT_TRUE(OnSystemd());
    EXPECT_EQ(State(), tsActive);

    home.Commands.clear();
    ASSERT_EQ(Remove(), 0);
    EXPECT_FALSE(exists(odd + "/systemd/user/lorvansafe-tasks.timer"));
    EXPECT_FALSE(exists(odd + "/systemd/user/lorvansafe-tasks.service"));
    EXPECT_FALSE(exists(odd + "/autostart/lorvansafe-tasks.desktop"));
    EXPECT_TRUE(home.CommandLines().contains(
        QStringLiteral("systemctl --user disable --now lorvansafe-tasks.timer")));
    EXPECT_EQ(State(), tsNotInstalled);
    ::rename(odd.constData(), (QFile::encodeName(home.path()) + "/odd-config").constData());
}

TEST(TaskTicker, UsesAMarkedCrontabBlockWithoutSystemd)
{
    TaskHome home;
    home.SystemdRuns = false;
    home.HasCrontab = true;
    home.Crontab = QStringLiteral("MAILTO=\"\"\n0 3 * * * /usr/bin/backup-other --quiet\n");
    const QString runner = makeRunner(home, QStringLiteral("it's 100%/lvtaskrunner"));
    ScopedRunnerProgram program(runner);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(home.Crontab,
        QStringLiteral("MAILTO=\"\"\n"
                       "0 3 * * * /usr/bin/backup-other --quiet\n"
                       "# BEGIN lorvansafe-tasks: scheduled tasks of the LorvanSafe suite\n"
                       "* * * * * '")
            + home.path()
            + QStringLiteral("/it'\\''s 100\\%/lvtaskrunner' --tick\n"
                             "# END lorvansafe-tasks\n"));
    EXPECT_FALSE(QFile::exists(TimerFile()));
    EXPECT_EQ(State(), tsActive);

    // Installing again changes nothing; removing keeps the other lines.
    const QString once = home.Crontab;
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(home.Crontab, once);
    ASSERT_EQ(Remove(), 0);
    EXPECT_EQ(home.Crontab, QStringLiteral("MAILTO=\"\"\n0 3 * * * /usr/bin/backup-other --quiet\n"));
    EXPECT_EQ(State(), tsNotInstalled);
}

TEST(TaskTicker, NeverWritesACrontabItCouldNotRead)
{
    TaskHome home;
    home.SystemdRuns = false;
    TaskTicker::ScopedRunner failing([&home](const QString& Program, const QStringList& Args,
                                         const QByteArray& Input, QByteArray*, QByteArray* Errors) {
        home.Commands.append({ Program, Args, Input });
        if (Errors)
            *Errors = "crontab: cannot open spool file: permission denied\n";
        return 1;
    });
    ScopedRunnerProgram program(RunnerPath);
    EXPECT_NE(Install(), 0);
    for (const auto& c : home.Commands)
        EXPECT_NE(c.Args, QStringList { QStringLiteral("-") });
}

TEST(TaskTicker, RefusesPathsNoUnitCanHold)
{
    EXPECT_EQ(ServiceText(QStringLiteral("/opt/a\nExecStartPost=/bin/evil")), QString());
    EXPECT_EQ(CrontabBlock(QStringLiteral("relative/lvtaskrunner")), QString());
    EXPECT_EQ(ServiceText(QStringLiteral("/opt/$HOME/%h/a\"b\\c")),
        QStringLiteral("[Unit]\n"
                       "Description=Start due scheduled tasks of the LorvanSafe suite\n"
                       "\n"
                       "[Service]\n"
                       "Type=oneshot\n"
                       "ExecStart=\"/opt/$$HOME/%%h/a\\\"b\\\\c\" --tick\n"
                       "KillMode=process\n"));
    TaskHome home;
    ScopedRunnerProgram program(QStringLiteral("/opt/a\nb"));
    EXPECT_EQ(Install(), EINVAL);
    EXPECT_TRUE(home.Commands.isEmpty());
}

// The user's own lines come back byte for byte, whatever their encoding or
// line ends; only our block, opened and closed by our markers, changes; a
// crontab with a marker we cannot pair is left alone with an error.
TEST(TaskTicker, CrontabKeepsTheUsersLinesByteForByte)
{
    TaskHome home;
    const QString runner = makeRunner(home, QStringLiteral("bin/lvtaskrunner"));
    ScopedRunnerProgram program(runner);
    const QByteArray block = Begin + "\n* * * * * '" + QFile::encodeName(runner) + "' --tick\n" + End + "\n";
    const QByteArray latin1 = "0 3 * * * /srv/b\xe4"
                              "ckup --quiet\n";
    const QByteArray old = Begin + "\r\n* * * * * '/old/lvtaskrunner' --tick\r\n" + End + "\r\n";

    const struct {
        const char* What;
        QByteArray Before;
        QByteArray Installed; // empty: refused and left alone
        QByteArray Removed;
    } cases[] = {
        { "not UTF-8", latin1, latin1 + block, latin1 },
        { "CR LF with an old block in the middle", "A=1\r\n" + old + "B=2\r\n", "A=1\r\nB=2\r\n" + block,
            "A=1\r\nB=2\r\n" },
        // The block needs a line of its own: the last line gets its end.
        { "no line end at the end", "0 1 * * * /bin/true", "0 1 * * * /bin/true\n" + block,
            "0 1 * * * /bin/true\n" },
        { "markers that are not on lines of their own",
            "0 1 * * * echo '" + Begin + "'\n# BEGIN lorvansafe-tasks-old\n",
            "0 1 * * * echo '" + Begin + "'\n# BEGIN lorvansafe-tasks-old\n" + block,
            "0 1 * * * echo '" + Begin + "'\n# BEGIN lorvansafe-tasks-old\n" },
        { "stray begin marker", "A=1\n" + Begin + "\nB=2\n", {}, {} },
        { "stray end marker", "A=1\n" + End + "\nB=2\n", {}, {} },
        { "nested blocks", Begin + "\n" + Begin + "\n" + End + "\n" + End + "\n", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ByteCrontab crontab(c.Before);
        if (c.Installed.isEmpty()) {
            EXPECT_EQ(Install(), EBADMSG);
            EXPECT_EQ(Remove(), EBADMSG);
            EXPECT_EQ(crontab.Writes, 0);
            EXPECT_EQ(crontab.Text, c.Before);
            EXPECT_EQ(State(), tsNotInstalled);
            continue;
        }
        ASSERT_EQ(Install(), 0);
        EXPECT_EQ(crontab.Text, c.Installed);
        EXPECT_EQ(State(), tsActive);
        ASSERT_EQ(Remove(), 0);
        EXPECT_EQ(crontab.Text, c.Removed);
    }
}

// The programs in a folder whose name holds a byte that is not UTF-8 (E9,
// a Latin-1 "é") and a '%': the user timer's unit escapes the
// byte as systemd reads it, the crontab line holds it as it is (and the
// shell cron starts really runs the runner), and both are found again. No
// desktop entry can name the runner: there is none, not even an older
// copy's, and Install says so.
TEST(TaskTicker, NamesARunnerInAFolderThatIsNotUtf8ByItsBytes)
{
    TaskHome home;
    const QByteArray dir = EncodeFileName(home.path()) + "/caf\xE9 100%";
    const QByteArray ran = EncodeFileName(home.path()) + "/ran";
    ASSERT_EQ(::mkdir(dir.constData(), 0700), 0);
    // Under a name the temporary folder's removal can reach.
    const auto away = qScopeGuard(
        [&] { ::rename(dir.constData(), (EncodeFileName(home.path()) + "/odd-programs").constData()); });
    const QString runner = DecodeFileName(dir + "/lvtaskrunner");
    ASSERT_TRUE(WriteFileBytes(runner, "#!/bin/sh\necho \"$@\" > '" + ran + "'\n"));
    ASSERT_EQ(::chmod(EncodeFileName(runner).constData(), 0755), 0);
    ScopedRunnerProgram program(runner);
    const auto exists = [](const QString& File) { return EntryExists(File); };

    // A user timer.
    ASSERT_TRUE(WriteFileBytes(AutostartFile(), AutostartText(RunnerPath).toUtf8()));
    EXPECT_EQ(Install(), EILSEQ);
    EXPECT_FALSE(exists(AutostartFile()));
    const QByteArray unit = ReadFileBytes(ServiceFile());
    EXPECT_TRUE(unit.contains(
        "\nExecStart=\"" + EncodeFileName(home.path()) + "/caf\\xe9 100%%/lvtaskrunner\" --tick\n"))
        << unit.toStdString();
    EXPECT_EQ(State(), tsActive);
    EXPECT_TRUE(NamesRunner(runner));
    // systemd itself finds the runner the unit names, where it is installed.
    if (QByteArray said; RunToolBytes({ "systemd-analyze", "--version" }) == 0) {
        EXPECT_EQ(
            RunToolBytes({ "systemd-analyze", "verify", "--man=no", EncodeFileName(ServiceFile()) }, &said),
            0)
            << said.toStdString();
    }
    ASSERT_EQ(Remove(), 0);

    // A crontab.
    ByteCrontab crontab("MAILTO=\"\"\n");
    EXPECT_EQ(Install(), EILSEQ);
    EXPECT_FALSE(exists(AutostartFile()));
    const QByteArray line
        = "* * * * * '" + EncodeFileName(home.path()) + "/caf\xE9 100\\%/lvtaskrunner' --tick";
    EXPECT_EQ(crontab.Text, "MAILTO=\"\"\n" + Begin + '\n' + line + '\n' + End + '\n');
    EXPECT_EQ(State(), tsActive);
    EXPECT_TRUE(NamesRunner(runner));
    // The line as cron hands it to the shell (cron turns "\%" into "%").
    QByteArray command = line.mid(10);
    command.replace("\\%", "%");
    ASSERT_EQ(RunToolBytes({ "sh", "-c", command }), 0);
    EXPECT_EQ(ReadFileBytes(DecodeFileName(ran)), "--tick\n");
}

// A ticker that names a runner which is gone or cannot run is reported, so
// the dialogs warn; installing again names the runner of this installation.
TEST(TaskTicker, WarnsWhenTheRunnerNamedIsGone)
{
    TaskHome home;
    const QString moved = makeRunner(home, QStringLiteral("old place/lvtaskrunner"));
    const QString current = makeRunner(home, QStringLiteral("new place/lvtaskrunner"));
    const QString plain = makeRunner(home, QStringLiteral("plain/lvtaskrunner"), 0644);

    for (const bool systemd : { true, false }) {
        SCOPED_TRACE(systemd ? "systemd" : "crontab");
        home.SystemdRuns = systemd;
        {
            ScopedRunnerProgram old(moved);
            ASSERT_EQ(Install(), 0);
        }
        EXPECT_EQ(State(), tsActive);
        QFile::remove(moved);
        EXPECT_EQ(State(), tsRunnerMissing);
        {
            ScopedRunnerProgram notExecutable(plain);
            ASSERT_EQ(Install(), 0);
        }
        EXPECT_EQ(State(), tsRunnerMissing);
        ScopedRunnerProgram program(current);
        ASSERT_EQ(Install(), 0);
        EXPECT_EQ(State(), tsActive);
        ASSERT_EQ(Remove(), 0);
        makeRunner(home, QStringLiteral("old place/lvtaskrunner"));
    }
}

// Lingering is asked for only where it is off, for oneself and without a
// password question; a refusal and a missing logind are told apart.
TEST(TaskTicker, TurnsLingeringOnOnlyWhereItIsOff)
{
    const QString show = QStringLiteral("loginctl show-user %1 --property=Linger --value").arg(::getuid());
    const QString enable = QStringLiteral("loginctl --no-ask-password enable-linger");
    struct Case {
        const char* What;
        bool Logind, Lingering, Allowed;
        int Result;
        TLingerState After;
        QStringList Commands;
    };
    const Case cases[] = {
        { "already on", true, true, true, 0, lsOn, { show } },
        { "accepted", true, false, true, 0, lsOn, { show, enable } },
        { "refused", true, false, false, EPERM, lsOff, { show, enable } },
        { "no logind", false, false, true, ENOENT, lsUnknown, { show, enable } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TaskHome home;
        home.LogindRuns = c.Logind;
        home.Lingering = c.Lingering;
        home.LingerAllowed = c.Allowed;
        EXPECT_EQ(EnableLinger(), c.Result);
        EXPECT_EQ(home.CommandLines(), c.Commands);
        EXPECT_EQ(Lingering(), c.After);
    }
}

// Neither a user manager nor a crontab program: nothing can start the
// runner, which is not the same as a ticker not set up yet.
TEST(TaskTicker, NoTickerAtAllIsToldApartFromOneNotSetUp)
{
    TaskHome home;
    home.SystemdRuns = false;
    EXPECT_EQ(State(), tsNotInstalled);
    home.CronInstalled = false;
    EXPECT_EQ(State(), tsUnavailable);
    ScopedRunnerProgram program(RunnerPath);
    EXPECT_EQ(Install(), ENOENT);
    EXPECT_EQ(State(), tsUnavailable);
    home.SystemdRuns = true;
    EXPECT_EQ(State(), tsNotInstalled);
}

// A crontab block fires only with a cron daemon, a user timer only in a
// user manager that runs; where the manager is gone, a block written since
// does the work.
TEST(TaskTicker, SaysWhetherSomethingWillFireIt)
{
    TaskHome home;
    const QString runner = makeRunner(home, QStringLiteral("bin/lvtaskrunner"));
    ScopedRunnerProgram program(runner);

    home.SystemdRuns = false;
    ASSERT_EQ(Install(), 0);
    ASSERT_TRUE(home.Crontab.contains(QStringLiteral("--tick")));
    EXPECT_EQ(State(), tsActive);
    home.SetCronDaemon(false);
    EXPECT_EQ(State(), tsCronStopped);
    // Installing again cannot start the daemon; the state stays said.
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(State(), tsCronStopped);
    ASSERT_EQ(Remove(), 0);
    EXPECT_EQ(State(), tsNotInstalled);

    home.SystemdRuns = true;
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(State(), tsActive);
    home.SystemdRuns = false;
    EXPECT_EQ(State(), tsNoUserManager);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(State(), tsCronStopped);
    home.SetCronDaemon(true);
    EXPECT_EQ(State(), tsActive);
}

// The daemon is found by its name and state in the process table; where the
// table hides it, by the pid file it left, if that names a process that
// lives and is not known to be another program.
TEST(TaskTicker, FindsTheCronDaemon)
{
    TempHome root;
    ScopedSystemRoot system(root.path());
    const auto process = [&](int Pid, const QByteArray& Stat, const QByteArray& Cmdline = QByteArray()) {
        const QString dir = root.file(QStringLiteral("proc/%1").arg(Pid));
        QDir().mkpath(dir);
        EXPECT_TRUE(
            WriteFileBytes(dir + QStringLiteral("/stat"), QByteArray::number(Pid) + ' ' + Stat + '\n'));
        if (!Cmdline.isEmpty()) {
            EXPECT_TRUE(WriteFileBytes(dir + QStringLiteral("/cmdline"), Cmdline));
        }
    };
    const auto reset = [&] {
        QDir(root.file(QStringLiteral("proc"))).removeRecursively();
        QDir(root.file(QStringLiteral("run"))).removeRecursively();
        QDir(root.file(QStringLiteral("var"))).removeRecursively();
        // Processes that are no cron daemon are always there.
        process(1, "(systemd) S 0 1 1");
        process(310, "(anacron) S 1 310 310");
        process(311, "(my (cron)) S 1 311 311");
    };
    const pid_t dead = [] {
        const pid_t p = ::fork();
        if (p == 0)
            ::_exit(0);
        ::waitpid(p, nullptr, 0);
        return p;
    }();
    const QByteArray self = QByteArray::number(::getpid());

    const struct {
        const char* What;
        std::function<void()> Make;
        bool Runs;
    } cases[] = {
        { "nothing", [] {}, false },
        { "cron", [&] { process(400, "(cron) S 1 400 400"); }, true },
        { "crond", [&] { process(400, "(crond) Ss 1 400 400"); }, true },
        { "fcron", [&] { process(400, "(fcron) S 1 400 400"); }, true },
        { "a cron that died", [&] { process(400, "(cron) Z 1 400 400"); }, false },
        { "busybox crond",
            [&] { process(400, "(busybox) S 1 400 400", QByteArray("busybox\0crond\0-f\0", 17)); }, true },
        { "busybox sh", [&] { process(400, "(busybox) S 1 400 400", QByteArray("busybox\0sh\0", 11)); },
            false },
        { "a hidden daemon's pid file",
            [&] { EXPECT_TRUE(WriteFileBytes(root.file(QStringLiteral("run/crond.pid")), self + '\n')); },
            true },
        { "a stale pid file",
            [&] {
                EXPECT_TRUE(WriteFileBytes(
                    root.file(QStringLiteral("var/run/crond.pid")), QByteArray::number(dead) + '\n'));
            },
            false },
        { "a pid file whose number another program has now",
            [&] {
                EXPECT_TRUE(WriteFileBytes(root.file(QStringLiteral("run/crond.pid")), self + '\n'));
                process(::getpid(), "(bash) S 1 2 3");
            },
            false },
        { "a pid file that holds no number",
            [&] { EXPECT_TRUE(WriteFileBytes(root.file(QStringLiteral("run/crond.pid")), "cron\n")); },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        reset();
        c.Make();
        EXPECT_EQ(CronDaemonRuns(), c.Runs);
    }
}
