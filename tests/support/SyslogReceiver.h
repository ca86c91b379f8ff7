#pragma once
// A system log socket of the test's own: a datagram socket bound in a
// temporary folder, named in LV_SYSLOG_SOCKET while the object lives, so
// that the suite's event log (and programs the test starts) write to it
// instead of the machine's log.
#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// One message as a syslog daemon reads it.
struct TSyslogMessage {
    int Priority = -1; // facility * 8 + severity
    QString Ident;
    QString Text; // after "ident[pid]: "
    QByteArray Raw;
};

class TSyslogReceiver {
public:
    TSyslogReceiver();
    ~TSyslogReceiver();
    TSyslogReceiver(const TSyslogReceiver&) = delete;
    TSyslogReceiver& operator=(const TSyslogReceiver&) = delete;

    QString Path() const;
    // The messages received so far; waits up to TimeoutMs for at least
    // MinCount of them.
    QList<TSyslogMessage> Messages(int MinCount = 0, int TimeoutMs = 0);

    static TSyslogMessage Parse(const QByteArray& Raw);

private:
    QTemporaryDir FDir;
    int FFd = -1;
    QList<TSyslogMessage> FReceived;
    std::unique_ptr<ScopedEnv> FEnv;
};
