// Programs under other accounts, through the real logon layer (PAM with the
// suite's service, which falls back to the system's "other" stack). CI runs
// as root and nobody knows root's password there, so the tests that need a
// password make a throwaway account with one they set, and always remove
// it again.
#include "StarterGroups.h"
#include "StarterRun.h"
#include "StarterStart.h"

#include "IniFileUtils.h"
#include "StarterTestSupport.h"
#include "UserInfo.h"
#include "UserLogon.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the process's umask for a scope.
class TScopedUmask {
public:
    explicit TScopedUmask(mode_t Mask)
        : FOld(::umask(Mask))
    {
    }
    ~TScopedUmask() { ::umask(FOld); }

private:
    mode_t FOld;
};

// A descriptor of ours that is not closed on exec: a child must not get it.
class TOpenDescriptor {
public:
    TOpenDescriptor()
        : Fd(::open("/dev/null", O_RDONLY))
    {
    }
    ~TOpenDescriptor() { ::close(Fd); }
    int Fd;
};

// A host that counts the logons it is asked for and lets the real layer
// (PAM) answer them.
class TCountingHost : public IStarterHost {
public:
    int Starts = 0;
    TProcessHandle StartAsUser(const QString& User, const QString& Domain, const QString& Password,
        const QStringList& Args, bool OwnSession) override
    {
        ++Starts;
        return IStarterHost::StartAsUser(User, Domain, Password, Args, OwnSession);
    }
};

} // namespace

class UserLogonTest : public ::testing::Test {
protected:
    // The account reaches the stand-in and its home only when every folder
    // above them lets it through: the system's temporary folder does, a
    // private one of the tests may not.
    ScopedEnv Tmp { "TMPDIR", QStringLiteral("/tmp") };
    TempHome Home;
    TLorvanSafeStandIn StandIn;

    // A task file that exists.
    QString Task(const QString& Name)
    {
        const QString f = Home.file(QStringLiteral("tasks/") + Name);
        EXPECT_TRUE(WriteFileBytes(f, "[Global]\r\n"));
        return f;
    }
};

TEST_F(UserLogonTest, AnotherAccountGetsACleanStartAndNothingOfOurs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start programs under another account";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    ScopedEnv ours("LV_SECRET_OF_OURS", QStringLiteral("leak"));
    TOpenDescriptor open;

    TProcessHandle h = StartProcessAsUser(account.Name, QString(), account.Password,
        { StandIn.Path(), QStringLiteral("-x"), QStringLiteral("a b") }, QString());
    EXPECT_EQ(WaitForProcess(h, 0, false), 0u);
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const TStandInCall c = StandIn.Calls()[0];
    EXPECT_EQ(c.Uid, static_cast<qint64>(account.Account.Uid));
    EXPECT_EQ(c.Program, StandIn.Path());
    EXPECT_EQ(c.Args, (QStringList { "-x", "a b" }));
    EXPECT_EQ(c.WorkDir, account.Home);
    EXPECT_EQ(c.Env.value(QStringLiteral("HOME")), account.Home);
    EXPECT_EQ(c.Env.value(QStringLiteral("USER")), account.Name);
    EXPECT_EQ(c.Env.value(QStringLiteral("LOGNAME")), account.Name);
    EXPECT_EQ(c.Env.value(QStringLiteral("SHELL")), QStringLiteral("/bin/sh"));
    EXPECT_EQ(c.Env.value(QStringLiteral("PATH")), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    // Nothing of our environment, only what the logon session may add.
    for (auto it = c.Env.begin(); it != c.Env.end(); ++it) {
        EXPECT_FALSE(it.value().contains(account.Password)) << it.key().toStdString();
        EXPECT_TRUE(QStringList({ "HOME", "USER", "LOGNAME", "SHELL", "PATH" }).contains(it.key())
            || it.key().startsWith(QStringLiteral("XDG_")) || it.key() == QStringLiteral("MAIL")
            || it.key() == QStringLiteral("LANG"))
            << it.key().toStdString();
    }
    EXPECT_EQ(c.Fds, (QList<int> { 0, 1, 2 }));
    EXPECT_FALSE(c.Args.join(u' ').contains(account.Password));

    // A wrong password starts nothing.
    StandIn.ClearCalls();
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    try {
        StartProcessAsUser(account.Name, QString(), account.Password + u'x', { StandIn.Path() }, QString());
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
        EXPECT_TRUE(ExceptionMessage(e).startsWith(QStringLiteral("The logon of \"") + account.Name))
            << ExceptionMessage(e).toStdString();
    }
    EXPECT_TRUE(StandIn.Calls().isEmpty());

    // A whole group run under the account, in parallel, through the real host.
    IStarterHost host;
    TStarterRun run(host);
    run.LvPath = StandIn.Path();
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = QStringLiteral(".\\") + account.Name;
    g.Pwd = account.Password;
    g.PwdPrompt = false;
    g.ParProc = true;
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    g.AddTask(Task(QStringLiteral("b.buj")), true);
    StandIn.SetExitCode(3);
    EXPECT_TRUE(run.RunGroup(g, false));
    ASSERT_EQ(StandIn.Calls().size(), 2);
    for (const TStandInCall& call : StandIn.Calls())
        EXPECT_EQ(call.Uid, static_cast<qint64>(account.Account.Uid));
    EXPECT_EQ(run.ErrCount, 2);
    EXPECT_EQ(
        run.LogList
            .filter(QStringLiteral("  *** Error reported by Lorvan Safekeep: Source directory not found!"))
            .size(),
        2);
}

// The other half, run as the throwaway account in a child of the test
// above's kind: the account's own password through PAM without root, and
// the refusal to become anyone else.
// Our umask is ours: the account starts with its own, as a logon gives it.
TEST_F(UserLogonTest, AnotherAccountStartsWithItsOwnUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start programs under another account";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    {
        TScopedUmask open(0);
        TProcessHandle h
            = StartProcessAsUser(account.Name, QString(), account.Password, { StandIn.Path() }, QString());
        EXPECT_EQ(WaitForProcess(h, 0, false), 0u);
        // Ours again after the session was opened.
        const mode_t now = ::umask(0);
        EXPECT_EQ(now, 0u);
    }
    ASSERT_EQ(StandIn.Calls().size(), 1);
    // A session module may give a private group its owner's bits; what
    // others may do comes from the account's defaults.
    EXPECT_EQ(StandIn.Calls()[0].Umask & 0707, UserLogon::DefaultUmask() & 0707);
}

// Passwords longer than the 64 bytes the settings once kept, of one and of
// three bytes a character, go through the settings file and log on.
TEST_F(UserLogonTest, LongPasswordsFromTheSettingsLogOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make accounts and start programs under them";
    const QString passwords[] = { QStringLiteral("Long-").repeated(14) + u'!', QString(25, QChar(0x5BC6)) };
    for (const QString& pwd : passwords) {
        SCOPED_TRACE(pwd.size());
        TThrowawayAccount account(false, pwd);
        ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
        StandIn.ClearCalls();
        ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
        TStarterSettings s;
        TTaskProperties g(QStringLiteral("Nightly"));
        g.User = account.Name;
        g.Pwd = account.Password;
        g.PwdPrompt = false;
        g.AddTask(Task(QStringLiteral("a.buj")), true);
        s.Groups << g;
        const QString ini = Home.file(QStringLiteral("LvStarter.ini"));
        {
            const auto w = TUnicodeIniFile::CreateForWrite(ini, false);
            WriteStarterSettings(*w, s);
            w->UpdateFile();
        }
        TStarterSettings r;
        ReadStarterSettings(*TUnicodeIniFile::CreateForRead(ini), QString(), r);
        ASSERT_EQ(r.Groups.size(), 1);
        EXPECT_EQ(r.Groups[0].Pwd, pwd);

        IStarterHost host;
        TStarterRun run(host);
        run.LvPath = StandIn.Path();
        EXPECT_TRUE(run.RunGroup(r.Groups[0], false));
        EXPECT_EQ(run.ErrCount, 0) << run.LogList.join(u'\n').toStdString();
        ASSERT_EQ(StandIn.Calls().size(), 1);
        EXPECT_EQ(StandIn.Calls()[0].Uid, static_cast<qint64>(account.Account.Uid));
    }
}

// A program the account may not run is named with its reason; the logon
// itself went through and is not called refused.
TEST_F(UserLogonTest, AProgramTheAccountCannotRunIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start programs under another account";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    // Our copy of the program, in a folder only we may enter.
    QTemporaryDir dir(QStringLiteral("/tmp/lv-private-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    const QString program = dir.filePath(QStringLiteral("lvsafe"));
    ASSERT_TRUE(QFile::copy(StandIn.Path(), program));
    try {
        StartProcessAsUser(account.Name, QString(), account.Password, { program }, QString());
        ADD_FAILURE() << "the account ran a program it cannot reach";
    } catch (const EProcessError& e) {
        const QString text = ExceptionMessage(e);
        EXPECT_EQ(e.ErrorCode(), EACCES);
        EXPECT_FALSE(e.LogonRefused());
        EXPECT_FALSE(text.contains(QStringLiteral("logon"))) << text.toStdString();
        EXPECT_EQ(text,
            QStringLiteral("The program \"") + program
                + QStringLiteral("\" cannot be started under the account \"") + account.Name
                + QStringLiteral("\": ") + QString::fromLocal8Bit(strerror(EACCES)));
    }

    IStarterHost host;
    TStarterRun run(host);
    run.LvPath = program;
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = account.Name;
    g.Pwd = account.Password;
    g.PwdPrompt = false;
    g.AddTask(Task(QStringLiteral("a.buj")), true);
    EXPECT_TRUE(run.RunGroup(g, false));
    EXPECT_EQ(run.ErrCount, 1);
    EXPECT_EQ(run.LogList.filter(QStringLiteral("cannot be started under the account")).size(), 1)
        << run.LogList.join(u'\n').toStdString();
}

// A wrong password is tried once per run, however many tasks run under the
// account: each task is reported by its own name.
TEST_F(UserLogonTest, AWrongPasswordIsTriedOncePerRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make an account to log on to";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    TCountingHost host;
    TStarterRun run(host);
    run.LvPath = StandIn.Path();
    TTaskProperties g(QStringLiteral("Nightly"));
    g.User = account.Name;
    g.Pwd = account.Password + u'x';
    g.PwdPrompt = false;
    g.ParProc = true;
    const QStringList names { QStringLiteral("a.buj"), QStringLiteral("b.buj"), QStringLiteral("c.buj") };
    for (const QString& n : names)
        g.AddTask(Task(n), true);
    EXPECT_TRUE(run.RunGroup(g, false));
    EXPECT_EQ(host.Starts, 1);
    EXPECT_EQ(run.ErrCount, 3);
    const QStringList errors = run.LogList.filter(QStringLiteral("  *** "));
    ASSERT_EQ(errors.size(), 3) << run.LogList.join(u'\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(errors[i].contains(QStringLiteral("The logon of \"") + account.Name))
            << errors[i].toStdString();
        EXPECT_TRUE(errors[i].endsWith(
            QStringLiteral(" - Backup task: ") + Home.file(QStringLiteral("tasks/")) + names[i]))
            << errors[i].toStdString();
    }
    // A second group of the same account in the same run tries no more.
    EXPECT_TRUE(run.RunGroup(g, false));
    EXPECT_EQ(host.Starts, 1);
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

// root's id under another name is another account all the same.
TEST_F(UserLogonTest, ASecondRootAccountGetsACleanStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make an account with root's id";
    TThrowawayAccount account(true);
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_EQ(account.Account.Uid, 0u);
    ScopedEnv ours("LV_SECRET_OF_OURS", QStringLiteral("leak"));
    TProcessHandle h = StartProcessAsUser(
        account.Name, QString(), account.Password, { StandIn.Path(), QStringLiteral("-x") }, QString());
    EXPECT_EQ(WaitForProcess(h, 0, false), 0u);
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const TStandInCall c = StandIn.Calls()[0];
    EXPECT_EQ(c.Uid, 0);
    EXPECT_EQ(c.WorkDir, account.Home);
    EXPECT_EQ(c.Env.value(QStringLiteral("HOME")), account.Home);
    EXPECT_EQ(c.Env.value(QStringLiteral("USER")), account.Name);
    EXPECT_FALSE(c.Env.contains(QStringLiteral("LV_SECRET_OF_OURS")));
    EXPECT_EQ(c.Fds, (QList<int> { 0, 1, 2 }));
}

TEST(UserLogonUmask, DefaultFromLoginDefs)
{
    QTemporaryDir dir;
    const QString defs = dir.filePath(QStringLiteral("login.defs"));
    const struct {
        const char* text;
        mode_t mask;
    } cases[] = {
        { "# UMASK 077\nUMASK\t\t027\nUSERGROUPS_ENAB yes\n", 027 },
        { "  UMASK 0077 # private\n", 077 },
        { "UMASK_X 007\nUMASK\n", 022 },
        { "UMASK 999\n", 022 },
        { "", 022 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(defs, QByteArray(c.text)));
        EXPECT_EQ(UserLogon::DefaultUmask(defs), c.mask) << c.text;
    }
    EXPECT_EQ(UserLogon::DefaultUmask(dir.filePath(QStringLiteral("missing"))), 022u);
}

TEST_F(UserLogonTest, CurrentUserIsCheckedAndOthersAreNotPermitted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the password of the user running the tests is unknown; the refusal is tested by "
                        "NotPermittedWithoutRoot";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    // The password reaches the child in a file only the account can read.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    const QString pwFile = dir.filePath(QStringLiteral("pw"));
    ASSERT_TRUE(WriteFileBytes(pwFile, account.Password.toUtf8()));
    ASSERT_EQ(::chown(QFile::encodeName(pwFile).constData(), account.Account.Uid, account.Account.Gid), 0);
    ::chmod(QFile::encodeName(pwFile).constData(), 0600);
    ScopedEnv child("LV_USERLOGON_CHILD", pwFile);
    ScopedEnv tmp("TMPDIR", QStringLiteral("/tmp"));
    // The account runs a copy of this program: the build folder may lie
    // where it cannot go.
    const QString self = dir.filePath(QStringLiteral("test_lvstarter"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), self));
    ASSERT_EQ(::chmod(QFile::encodeName(self).constData(), 0755), 0);

    QByteArray out;
    const int code = RunTool(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=%1").arg(account.Account.Uid),
            QStringLiteral("--regid=%1").arg(account.Account.Gid), QStringLiteral("--init-groups"), self,
            QStringLiteral("--gtest_also_run_disabled_tests"),
            QStringLiteral("--gtest_filter=UserLogonChild.*") },
        QString(), &out);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    // The right password started the program directly, as the account.
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Uid, static_cast<qint64>(account.Account.Uid));
    EXPECT_EQ(StandIn.Calls()[0].Args, QStringList { QStringLiteral("-child") });
}

TEST(UserLogonChild, DISABLED_OwnPasswordAndNoOtherAccount)
{
    const QByteArray pwFile = qgetenv("LV_USERLOGON_CHILD");
    ASSERT_FALSE(pwFile.isEmpty())
        << "runs only as the child of CurrentUserIsCheckedAndOthersAreNotPermitted";
    const QString password = QString::fromUtf8(ReadFileBytes(QString::fromLocal8Bit(pwFile)));
    ASSERT_FALSE(password.isEmpty());
    const QString self = UserInfo::UserName();
    const QString program = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS")).section(u'/', 0, -2)
        + QStringLiteral("/bin/LorvanSafe");

    TProcessHandle h
        = StartProcessAsUser(self, QString(), password, { program, QStringLiteral("-child") }, QString());
    EXPECT_EQ(WaitForProcess(h, 0, false), 0u);

    try {
        StartProcessAsUser(
            self, QString(), password + u'!', { program, QStringLiteral("-wrong") }, QString());
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), EACCES) << ExceptionMessage(e).toStdString();
    }
    try {
        StartProcessAsUser(
            QStringLiteral("root"), QString(), password, { program, QStringLiteral("-root") }, QString());
        ADD_FAILURE() << "became root";
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), EPERM);
        EXPECT_TRUE(ExceptionMessage(e).contains(QStringLiteral("is not permitted")))
            << ExceptionMessage(e).toStdString();
    }
}

TEST(UserLogonNotRoot, NotPermittedWithoutRoot)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may; the refusal is tested as the throwaway account by "
                        "CurrentUserIsCheckedAndOthersAreNotPermitted";
    const QString other
        = UserInfo::UserName() == QStringLiteral("root") ? QStringLiteral("nobody") : QStringLiteral("root");
    try {
        StartProcessAsUser(other, QString(), QStringLiteral("x"), { QStringLiteral("/bin/true") }, QString());
        ADD_FAILURE() << "started as " << other.toStdString();
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), EPERM);
        EXPECT_EQ(ExceptionMessage(e),
            "Starting a program as \"" + other
                + "\" is not permitted: only the administrator (root) can start programs under another "
                  "account");
    }
}

// A refused logon holds for the run it came in, for the account however it
// is written: a locked account is refused, and once unlocked the next
// start (as the window's Start button starts) logs on.
TEST_F(UserLogonTest, ARefusedLogonHoldsForOneRunAndOneAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make, lock and unlock an account";
    TThrowawayAccount account;
    ASSERT_TRUE(account.Ready()) << "useradd or chpasswd failed";
    ASSERT_TRUE(StandIn.AllowUser(account.Account.Uid, account.Account.Gid));
    TCountingHost host;
    TStarterStart start(host);
    start.Run.LvPath = StandIn.Path();
    // One account in three spellings, the password right.
    for (const QString& user :
        { account.Name, QStringLiteral(".\\") + account.Name, UserInfo::HostName() + u'\\' + account.Name }) {
        TTaskProperties g(user);
        g.User = user;
        g.Pwd = account.Password;
        g.PwdPrompt = false;
        g.AddTask(Task(QStringLiteral("a.buj")), true);
        start.Settings.Groups << g;
    }

    ASSERT_EQ(RunTool(QStringLiteral("usermod"), { QStringLiteral("-L"), account.Name }), 0);
    start.Run.LogList.clear();
    start.Run.ErrCount = 0;
    start.Run.NewRun();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(start.Run.RunGroup(start.Settings.Groups[i], false));
    // One logon for the three spellings.
    EXPECT_EQ(host.Starts, 1);
    EXPECT_EQ(start.Run.ErrCount, 3) << start.Run.LogList.join(u'\n').toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());

    ASSERT_EQ(RunTool(QStringLiteral("usermod"), { QStringLiteral("-U"), account.Name }), 0);
    start.Run.LogList.clear();
    start.Run.ErrCount = 0;
    EXPECT_TRUE(start.RunGroup(1, false));
    EXPECT_EQ(host.Starts, 2);
    EXPECT_EQ(start.Run.ErrCount, 0) << start.Run.LogList.join(u'\n').toStdString();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Uid, static_cast<qint64>(account.Account.Uid));
}
