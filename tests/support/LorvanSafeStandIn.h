#pragma once
// The main backup program LorvanSafe is not part of the suite; tests start a
// stand-in instead (lvsafestandin, built with the tests) that records every
// start and exits with a code the test chooses.
//
// TLorvanSafeStandIn places it as "LorvanSafe" in a folder of its own and
// makes the suite find it there as it finds the real program: through the
// machine's stored "Program" value, in a registry file below a temporary
// XDG_CONFIG_DIRS. The stand-in's settings travel in the environment, which
// started programs inherit, and in a file beside it for starts with a clean
// environment. A test suite using it depends on lvsafestandin.
#include "TestSupport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct TStandInCall {
    QString Program; // argv[0]
    QStringList Args; // the arguments after it
    QString WorkDir;
    QMap<QString, QString> Env;
    // The arguments after argv[0] and the environment's values as the bytes
    // the program got.
    QList<QByteArray> ArgBytes;
    QMap<QByteArray, QByteArray> EnvBytes;
    qint64 Uid = -1;
    qint64 Pid = -1;
    qint64 Sid = -1; // the session it runs in (its own: Pid)
    qint64 Umask = -1;
    QList<int> Fds; // the descriptors it was started with
};

class TLorvanSafeStandIn {
public:
    TLorvanSafeStandIn();
    ~TLorvanSafeStandIn();

    // The placed program.
    QString Path() const;
    // The exit code of the following starts (0 at first).
    void SetExitCode(int Code);
    // Milliseconds each following start waits before it exits.
    void SetDelay(int Ms);
    // Whether the following starts ignore SIGTERM (they do not at first).
    void SetIgnoreTerm(bool Ignore);
    // The starts recorded so far, in order.
    QList<TStandInCall> Calls() const;
    // Waits, letting events flow, until at least N starts are recorded;
    // false when that takes longer than TimeoutMs.
    bool WaitForCalls(int N, int TimeoutMs = 20000) const;
    // The process numbers of the starts that ran to their end (their delay
    // over, not ended by a signal), in the order they ended.
    QList<qint64> Ended() const;
    // Forgets the recorded starts.
    void ClearCalls();
    // Lets the account Uid (group Gid) start the stand-in and record its
    // starts (root only).
    bool AllowUser(uint Uid, uint Gid);

private:
    void writeConf();
    int FExitCode = 0;
    int FDelayMs = 0;
    bool FIgnoreTerm = false;
    QTemporaryDir FDir;
    ScopedEnv FConfigDirs;
    ScopedEnv FRecord;
    std::unique_ptr<ScopedEnv> FExit;
    std::unique_ptr<ScopedEnv> FDelay;
    std::unique_ptr<ScopedEnv> FIgnore;
};
