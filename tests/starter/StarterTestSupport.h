#pragma once
// What LvStarter's tests share: a temporary home with the suite's settings
// folder, the stand-in for the main backup program, a scripted dialog
// service, recording session and sleep layers (no test may end the session
// or put the machine to sleep), and a host that starts the stand-in as the
// user we run as without asking PAM, whose password a test cannot know.
#include "DialogTestSupport.h"
#include "FileNames.h"
#include "LorvanSafeStandIn.h"
#include "Session.h"
#include "StarterRun.h"
#include "SystemSleep.h"
#include "TestSupport.h"
#include "UserLogon.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class TRecordingSession : public ISessionControl {
public:
    std::vector<TSessionAction> Actions;
    std::vector<bool> Forced;
    bool Accept = true;
    bool Request(TSessionAction Action, bool Force) override
    {
        Actions.push_back(Action);
        Forced.push_back(Force);
        return Accept;
    }
};

// Installs a recording session control and sleep runner while it lives.
class TEndActionRecorder {
public:
    TEndActionRecorder()
        : FSleep([this](const QString& Program, const QStringList& Args) {
            SleepCalls << (QStringList(Program) + Args).join(u' ');
            return SleepAccepted ? 0 : 1;
        })
    {
        Session::SetCurrent(&Session);
    }
    ~TEndActionRecorder() { Session::SetCurrent(nullptr); }

    TRecordingSession Session;
    QStringList SleepCalls;
    bool SleepAccepted = true;

private:
    SystemSleep::ScopedRunner FSleep;
};

// Starts every program as the user we run as, recording who it was meant
// for; Fail makes a start fail as the layer below would.
class TTestStarterHost : public IStarterHost {
public:
    struct TStart {
        QString User, Domain, Password;
        QStringList Args;
        bool OwnSession = false;
    };
    std::vector<TStart> Starts;
    std::function<bool(int StartIndex)> Fail;
    QList<TDesktopWindow> Windows;
    int WindowError = 0;
    QDateTime Clock = QDateTime(QDate(2024, 3, 5), QTime(22, 30, 0));

    TProcessHandle StartAsUser(const QString& User, const QString& Domain, const QString& Password,
        const QStringList& Args, bool OwnSession) override
    {
        Starts.push_back({ User, Domain, Password, Args, OwnSession });
        if (Fail && Fail(static_cast<int>(Starts.size()) - 1))
            throw EProcessError(QStringLiteral("refused for the test"), EACCES);
        return StartProcess(Args, QString(), OwnSession);
    }
    int ListWindows(QList<TDesktopWindow>& W) override
    {
        W = Windows;
        return WindowError;
    }
    QDateTime Now() override { return Clock; }
    // The stop signal the run sees; none unless the test gives one.
    std::function<int()> Stop;
    int StopSignal() override { return Stop ? Stop() : 0; }
};

class StarterTest : public ::testing::Test {
protected:
    StarterTest()
        : ScopedDialogs(&Dialogs)
    {
        Settings = QDir(Home.path()).filePath(QStringLiteral(".config/LorvanSafe6"));
        QDir().mkpath(Settings);
        Tasks = QDir(Home.path()).filePath(QStringLiteral("tasks"));
        QDir().mkpath(Tasks);
    }

    // A task file that exists (groups drop missing ones).
    QString Task(const QString& Name)
    {
        const QString f = Tasks + u'/' + Name;
        EXPECT_TRUE(WriteFileBytes(f, "[Global]\r\n"));
        return f;
    }

    TempHome Home;
    TLorvanSafeStandIn StandIn;
    TScriptedDialogService Dialogs;
    TScopedDialogService ScopedDialogs;
    TEndActionRecorder End;
    QString Settings;
    QString Tasks;
};

// A local account with a password, made with useradd and chpasswd and
// removed with userdel when the object goes, whatever the test did. Root
// only.
class TThrowawayAccount {
public:
    // RootId: an account with root's user and group id besides root. Pwd:
    // the password to give it ('' for a random one). HomeName: the name of
    // its home folder as bytes (one that is not UTF-8 is passed on as it is).
    explicit TThrowawayAccount(
        bool RootId = false, const QString& Pwd = QString(), const QByteArray& HomeName = "home")
    {
        const quint32 r = QRandomGenerator::system()->generate();
        Name = QStringLiteral("lvt%1x%2").arg(::getpid()).arg(r, 8, 16, QLatin1Char('0'));
        Password = !Pwd.isEmpty()
            ? Pwd
            : QStringLiteral("Pw-%1-%2").arg(QRandomGenerator::system()->generate(), 0, 36).arg(r, 0, 36);
        // The account must reach its home through our private folder.
        ::chmod(QFile::encodeName(FDir.path()).constData(), 0711);
        const QByteArray home = EncodeFileName(FDir.path()) + '/' + HomeName;
        Home = DecodeFileName(home);
        QList<QByteArray> args { "useradd", "-m", "-d", home, "-s", "/bin/sh" };
        args << (RootId ? QList<QByteArray> { "-o", "-u", "0", "-g", "0" } : QList<QByteArray> { "-U" })
             << Name.toUtf8();
        if (RunToolBytes(args) != 0)
            return;
        FMade = true;
        QProcess p;
        p.start(QStringLiteral("chpasswd"), {});
        p.write((Name + u':' + Password + u'\n').toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(20000);
        FReady = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
            && UserLogon::FindAccount(Name, Account);
    }
    ~TThrowawayAccount()
    {
        if (FMade)
            RunTool(QStringLiteral("userdel"), { QStringLiteral("-f"), QStringLiteral("-r"), Name });
    }
    bool Ready() const { return FReady; }

    QString Name;
    QString Password;
    QString Home;
    UserLogon::TAccount Account;

private:
    QTemporaryDir FDir;
    bool FMade = false;
    bool FReady = false;
};
