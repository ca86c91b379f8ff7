#pragma once
// Starting a program under an account: the account's password checked
// through PAM (service "lorvansafe"; without a file of that name PAM uses
// the system's "other" stack), and for another account a PAM session and a
// child that takes the account's groups, group and user before it runs the
// program.
//
// Only root can become another account; for anyone else that is refused
// with EPERM before any password is asked. For the account the program runs
// under, the password is checked and the caller starts the program itself.
//
// The child keeps nothing of ours: no descriptor (standard input, output and
// error are /dev/null), no privilege (each id change is checked, and a
// child that could become root again never runs the program), no variable
// of our environment: it gets HOME, USER, LOGNAME, SHELL and PATH of the
// account and what the PAM session sets, and starts in the account's home
// folder with the account's umask (the session's, else login.defs'), never
// ours. A second account with root's id is such another account for root. Passwords travel in memory only and
// are wiped after use.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

namespace UserLogon {

// The PAM service name of the suite.
extern const char* const ServiceName; // "lorvansafe"

struct TAccount {
    QString Name;
    uid_t Uid = 0;
    gid_t Gid = 0;
    QString Home;
    QString Shell;
};

// The passwd entry of Name; false when there is none.
bool FindAccount(const QString& Name, TAccount& Account);

// One PAM transaction for an account. The destructor closes an open session,
// deletes the credentials and ends the transaction.
class TLogon {
public:
    explicit TLogon(const QString& Service = QString::fromLatin1(ServiceName));
    ~TLogon();
    TLogon(const TLogon&) = delete;
    TLogon& operator=(const TLogon&) = delete;

    // Authentication and account check; false with ErrorText when refused.
    bool Authenticate(const QString& User, const QByteArray& Password);
    // Credentials and session of the authenticated account (root only).
    bool OpenSession();
    // The variables the PAM modules set for the session ("NAME=value").
    QStringList Environment() const;
    QString ErrorText() const { return FError; }

private:
    struct TState;
    std::unique_ptr<TState> F;
    QString FError;
};

// A program started under another account.
struct TStarted {
    pid_t Pid = 0;
    // A pidfd of the child (close-on-exec), -1 where the kernel has none.
    int PidFd = -1;
    // Lives until the child has ended; dropping it closes the PAM session.
    std::unique_ptr<TLogon> Session;
};

// The outcome of a start request: Error 0 and Started filled, or an errno
// value (EPERM not root, ESRCH no such account, EACCES password refused,
// others from the system) with a message for the user.
struct TStartResult {
    int Error = 0;
    QString Message;
    // True when Account is the user we run as and its password was right:
    // the caller starts the program itself, as it starts any program.
    bool SameUser = false;
    // True when the logon was accepted but the program did not start under
    // the account (Error then is the child's errno: not executable, a folder
    // it may not enter, ...), which is no refused logon.
    bool ProgramFailed = false;
    TStarted Started;
};

// Checks Password for Account and, for another account (root only), starts
// Args[0] with Args[1..] under it with a clean environment, in its home
// folder (WorkDir instead when given). Args[0] must be an absolute path:
// the account's PATH is not ours.
TStartResult StartAs(
    const QString& Account, const QByteArray& Password, const QStringList& Args, const QString& WorkDir);

// The umask of an account whose session sets none: UMASK of LoginDefs
// (octal), else 022.
mode_t DefaultUmask(const QString& LoginDefs = QStringLiteral("/etc/login.defs"));

// The environment a child under Account starts with (besides what the PAM
// session adds).
QStringList CleanEnvironment(const TAccount& Account);

} // namespace UserLogon
