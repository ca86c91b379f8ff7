#include "UserLogon.h"

#include "FileNames.h"
#include "ProcessSpawn.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UserLogon {

const char* const ServiceName = "lorvansafe";

// A copy of the password that is wiped when it goes. Not in the unnamed
// namespace: TLogon's state, a class with linkage, holds one.
class TSecret {
public:
    explicit TSecret(const QByteArray& Bytes)
        : FBytes(Bytes.constData(), Bytes.size())
    {
    }
    ~TSecret() { explicit_bzero(FBytes.data(), static_cast<size_t>(FBytes.size())); }
    const char* Data() const { return FBytes.constData(); }

private:
    QByteArray FBytes;
};

namespace {

// Answers PAM's hidden prompts with the password; other prompts have no
// answer, so no module can ask a question that nobody sees.
int converse(int Count, const pam_message** Msg, pam_response** Resp, void* AppData)
{
    if (Count <= 0 || Count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(Count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    const auto* secret = static_cast<const TSecret*>(AppData);
    for (int i = 0; i < Count; ++i) {
        switch (Msg[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            replies[i].resp = strdup(secret->Data());
            if (!replies[i].resp) {
                for (int j = 0; j < i; ++j)
                    if (replies[j].resp) {
                        explicit_bzero(replies[j].resp, strlen(replies[j].resp));
                        free(replies[j].resp);
                    }
                free(replies);
                return PAM_BUF_ERR;
            }
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            for (int j = 0; j < i; ++j)
                if (replies[j].resp) {
                    explicit_bzero(replies[j].resp, strlen(replies[j].resp));
                    free(replies[j].resp);
                }
            free(replies);
            return PAM_CONV_ERR;
        }
    }
    *Resp = replies;
    return PAM_SUCCESS;
}

QByteArray nameBytes(const QString& S)
{
    return S.toLocal8Bit();
}

QString defaultPath(uid_t Uid)
{
    return Uid == 0 ? QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
                    : QStringLiteral("/usr/local/bin:/usr/bin:/bin");
}

// What the child reports through its pipe when it cannot run the program.
struct TChildFailure {
    int Stage;
    int Errno;
};

enum { csGroups = 1, csGid, csUid, csRegain, csDir, csExec };

// Between fork and exec only async-signal-safe calls: everything the child
// needs was prepared before the fork.
// The name of the account we run as.
QString ownName()
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

[[noreturn]] void runChild(int ReportFd, int NullFd, const TAccount& A, const std::vector<gid_t>& Groups,
    mode_t Umask, const char* Dir, char* const* Argv, char* const* Envp)
{
    // A caller without standard descriptors may have got the pipe as one.
    if (ReportFd < 3)
        ReportFd = ::fcntl(ReportFd, F_DUPFD_CLOEXEC, 3);
    if (NullFd < 3)
        NullFd = ::fcntl(NullFd, F_DUPFD_CLOEXEC, 3);
    auto fail = [&ReportFd](int Stage) {
        const TChildFailure f { Stage, errno };
        [[maybe_unused]] const ssize_t n = ::write(ReportFd, &f, sizeof f);
        ::_exit(127);
    };
    ProcessSpawn::ChildSignals(true);
    ::dup2(NullFd, 0);
    ::dup2(NullFd, 1);
    ::dup2(NullFd, 2);
    // Every other descriptor but the report pipe, which closes on exec.
    for (int fd = 3; fd < ReportFd; ++fd)
        ::close(fd);
    ::close_range(static_cast<unsigned>(ReportFd) + 1, ~0u, 0);

    if (::setgroups(Groups.size(), Groups.data()) != 0)
        fail(csGroups);
    if (::setgid(A.Gid) != 0 || ::getgid() != A.Gid || ::getegid() != A.Gid)
        fail(csGid);
    if (::setuid(A.Uid) != 0 || ::getuid() != A.Uid || ::geteuid() != A.Uid)
        fail(csUid);
    // A child that could still return to root must not run anything.
    if (A.Uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
        errno = EPERM;
        fail(csRegain);
    }
    ::umask(Umask);
    if (::chdir(Dir) != 0 && ::chdir("/") != 0)
        fail(csDir);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(Argv[0], Argv, Envp);
    fail(csExec);
    ::_exit(127);
}

} // namespace

// ---- Accounts -------------------------------------------------------------

bool FindAccount(const QString& Name, TAccount& Account)
{
    if (Name.isEmpty())
        return false;
    const QByteArray n = nameBytes(Name);
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    int r;
    while ((r = getpwnam_r(n.constData(), &pw, buf.data(), buf.size(), &found)) == ERANGE
        && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (r != 0 || !found)
        return false;
    Account.Name = QString::fromLocal8Bit(pw.pw_name);
    Account.Uid = pw.pw_uid;
    Account.Gid = pw.pw_gid;
    Account.Home = DecodeFileName(pw.pw_dir);
    Account.Shell = DecodeFileName(pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh");
    return true;
}

QStringList CleanEnvironment(const TAccount& Account)
{
    return { QStringLiteral("HOME=") + Account.Home, QStringLiteral("USER=") + Account.Name,
        QStringLiteral("LOGNAME=") + Account.Name, QStringLiteral("SHELL=") + Account.Shell,
        QStringLiteral("PATH=") + defaultPath(Account.Uid) };
}

// ---- TLogon ---------------------------------------------------------------

struct TLogon::TState {
    QByteArray Service;
    pam_handle_t* Handle = nullptr;
    std::unique_ptr<TSecret> Secret;
    pam_conv Conv {};
    int LastStatus = PAM_SUCCESS;
    bool Credentials = false;
    bool Session = false;
};

TLogon::TLogon(const QString& Service)
    : F(std::make_unique<TState>())
{
    F->Service = Service.toLatin1();
}

TLogon::~TLogon()
{
    if (!F->Handle)
        return;
    if (F->Session)
        F->LastStatus = pam_close_session(F->Handle, 0);
    if (F->Credentials)
        F->LastStatus = pam_setcred(F->Handle, PAM_DELETE_CRED);
    pam_end(F->Handle, F->LastStatus);
}

bool TLogon::Authenticate(const QString& User, const QByteArray& Password)
{
    if (F->Handle) {
        FError = QStringLiteral("PAM transaction already started");
        return false;
    }
    F->Secret = std::make_unique<TSecret>(Password);
    F->Conv.conv = converse;
    F->Conv.appdata_ptr = F->Secret.get();
    const QByteArray user = nameBytes(User);
    int r = pam_start(F->Service.constData(), user.constData(), &F->Conv, &F->Handle);
    if (r != PAM_SUCCESS) {
        FError = QString::fromLocal8Bit(pam_strerror(F->Handle, r));
        if (F->Handle)
            pam_end(F->Handle, r);
        F->Handle = nullptr;
        return false;
    }
    r = pam_authenticate(F->Handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (r == PAM_SUCCESS)
        r = pam_acct_mgmt(F->Handle, PAM_DISALLOW_NULL_AUTHTOK);
    // The password is not needed after this point.
    F->Secret.reset();
    F->Conv.appdata_ptr = nullptr;
    F->LastStatus = r;
    if (r != PAM_SUCCESS) {
        FError = QString::fromLocal8Bit(pam_strerror(F->Handle, r));
        return false;
    }
    return true;
}

bool TLogon::OpenSession()
{
    if (!F->Handle)
        return false;
    int r = pam_setcred(F->Handle, PAM_ESTABLISH_CRED);
    if (r == PAM_SUCCESS) {
        F->Credentials = true;
        r = pam_open_session(F->Handle, 0);
        F->Session = r == PAM_SUCCESS;
    }
    F->LastStatus = r;
    if (r != PAM_SUCCESS) {
        FError = QString::fromLocal8Bit(pam_strerror(F->Handle, r));
        return false;
    }
    return true;
}

QStringList TLogon::Environment() const
{
    QStringList env;
    if (!F->Handle)
        return env;
    char** list = pam_getenvlist(F->Handle);
    if (!list)
        return env;
    // A module's value (a folder) is kept as its bytes.
    for (char** p = list; *p; ++p) {
        env << DecodeFileName(*p);
        free(*p);
    }
    free(list);
    return env;
}

mode_t DefaultUmask(const QString& LoginDefs)
{
    QFile f(LoginDefs);
    if (f.open(QIODevice::ReadOnly)) {
        // A small text file; a huge one is no login.defs.
        const QList<QByteArray> lines = f.read(1 << 20).split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2 || words[0] != "UMASK")
                continue;
            bool ok = false;
            const uint v = words[1].toUInt(&ok, 8);
            if (ok && v <= 0777)
                return static_cast<mode_t>(v);
        }
    }
    return 022;
}

// ---- StartAs --------------------------------------------------------------

TStartResult StartAs(
    const QString& Account, const QByteArray& Password, const QStringList& Args, const QString& WorkDir)
{
    TStartResult res;
    TAccount a;
    if (!FindAccount(Account, a)) {
        res.Error = ESRCH;
        return res;
    }
    // A second account with root's id is another account for root: it gets
    // its session and a clean start, not our environment and folder.
    const bool same = a.Uid == ::geteuid() && (a.Uid != 0 || a.Name == ownName());
    // Only root may become someone else; nobody else is even asked for a
    // password, which could only be refused later.
    if (!same && ::geteuid() != 0) {
        res.Error = EPERM;
        return res;
    }
    auto logon = std::make_unique<TLogon>();
    if (!logon->Authenticate(a.Name, Password)) {
        res.Error = EACCES;
        res.Message = logon->ErrorText();
        return res;
    }
    if (same) {
        res.SameUser = true;
        return res;
    }
    if (Args.isEmpty() || !Args.first().startsWith(u'/')) {
        res.Error = ENOENT;
        return res;
    }
    // A session module may set the umask (in this process): the account's
    // start takes it, and we keep ours.
    const mode_t ours = ::umask(022);
    ::umask(ours);
    const bool opened = logon->OpenSession();
    const mode_t sessionMask = ::umask(ours);
    if (!opened) {
        res.Error = EACCES;
        res.Message = logon->ErrorText();
        return res;
    }
    const mode_t childMask = sessionMask != ours ? sessionMask : DefaultUmask();

    // Everything the child needs, made before the fork.
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    const QByteArray name = nameBytes(a.Name);
    while (getgrouplist(name.constData(), a.Gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536) {
            res.Error = EINVAL;
            return res;
        }
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));

    // Paths reach the account's program byte for byte, as they reach ours.
    std::vector<QByteArray> argBytes = ProcessSpawn::ChildBytes(Args);
    const std::vector<char*> argv = ProcessSpawn::ExecPointers(argBytes);

    QStringList env = CleanEnvironment(a);
    for (const QString& e : logon->Environment()) {
        const QString key = e.section(u'=', 0, 0) + u'=';
        env.erase(std::remove_if(env.begin(), env.end(), [&](const QString& v) { return v.startsWith(key); }),
            env.end());
        env << e;
    }
    std::vector<QByteArray> envBytes = ProcessSpawn::ChildBytes(env);
    const std::vector<char*> envp = ProcessSpawn::ExecPointers(envBytes);

    const QByteArray dir = EncodeFileName(WorkDir.isEmpty() ? a.Home : WorkDir);

    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        res.Error = errno;
        return res;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        res.Error = errno;
        ::close(nullFd);
        return res;
    }
    const pid_t pid = ProcessSpawn::ForkBlocked();
    if (pid == 0)
        runChild(report[1], nullFd, a, groups, childMask, dir.constData(), argv.data(), envp.data());
    const int forkErr = errno;
    ::close(report[1]);
    ::close(nullFd);
    if (pid < 0) {
        ::close(report[0]);
        res.Error = forkErr;
        return res;
    }
    TChildFailure f {};
    ssize_t n;
    do {
        n = ::read(report[0], &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof f)) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
        res.Error = f.Errno != 0 ? f.Errno : EPERM;
        res.ProgramFailed = true;
        return res;
    }
    res.Started.Pid = pid;
    res.Started.PidFd = ProcessSpawn::OpenPidFd(pid);
    res.Started.Session = std::move(logon);
    return res;
}

} // namespace UserLogon
