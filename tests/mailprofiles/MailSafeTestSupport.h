#pragma once
// What LvMailSafe's tests share: a temporary home with a Thunderbird folder
// made at test time, a host whose folder and profile choices the test
// scripts, the scripted dialog service, the stand-in for the main backup
// program and a recording session for the end actions.
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "LorvanSafeStandIn.h"
#include "MailSafeCore.h"
#include "Session.h"
#include "SystemSleep.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

// The folder and profile choices of a test; everything else goes through
// the scripted dialog service.
class TTestHost : public IMailSafeHost {
public:
    // The folder dialog: false = cancelled, else OK with the folder given.
    std::deque<std::pair<bool, QString>> Directories;
    std::vector<QString> DirectoryTitles;
    std::deque<std::pair<bool, QString>> Profiles;

    bool SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir) override
    {
        DirectoryTitles.push_back(Title);
        if (Directories.empty())
            return false;
        const auto a = Directories.front();
        Directories.pop_front();
        if (a.first)
            Dir = a.second;
        return a.first;
    }
    bool SelectProfile(TProfileList& List, QString& Profile) override
    {
        if (Profiles.empty())
            return false;
        const auto a = Profiles.front();
        Profiles.pop_front();
        if (a.first)
            Profile = a.second;
        return a.first;
    }
};

// Records what would have been asked of logind.
class TRecordingSession : public ISessionControl {
public:
    std::vector<std::pair<TSessionAction, bool>> Calls;
    bool Accept = true;
    bool Request(TSessionAction Action, bool Force) override
    {
        Calls.emplace_back(Action, Force);
        return Accept;
    }
};

// A settings or task file as text (UTF-16LE with byte-order mark decoded).
inline QString Utf16Text(const QByteArray& Bytes)
{
    if (!Bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf8(Bytes);
    auto decode = QStringDecoder(QStringDecoder::Utf16LE);
    return decode(Bytes.mid(2));
}

class MailSafeTest : public ::testing::Test {
protected:
    MailSafeTest()
        : ScopedDialogs(&Dialogs)
    {
        Session::SetCurrent(&Sessions);
        // The log folder the main program's settings gave an earlier test
        // would lead this one's logs elsewhere.
        ::Settings.Directories.LogDir.clear();
        TbApp = Home.path() + QStringLiteral("/.thunderbird/");
        QDir().mkpath(TbApp);
    }
    ~MailSafeTest() override { Session::SetCurrent(nullptr); }

    // A profile folder below Thunderbird's folder (Rel relative to it), with
    // a prefs.js so that it looks like one.
    QString MakeProfile(const QString& Rel)
    {
        const QString dir = QDir::cleanPath(TbApp + Rel);
        WriteFileBytes(dir + QStringLiteral("/prefs.js"), "user_pref(\"mail.ok\", true);\n");
        return dir;
    }
    void WriteProfilesIni(const QByteArray& Text)
    {
        WriteFileBytes(TbApp + QStringLiteral("profiles.ini"), Text);
    }
    void WriteInstallsIni(const QByteArray& Text)
    {
        WriteFileBytes(TbApp + QStringLiteral("installs.ini"), Text);
    }
    QByteArray ProfilesIni() const { return ReadFileBytes(TbApp + QStringLiteral("profiles.ini")); }
    QByteArray InstallsIni() const { return ReadFileBytes(TbApp + QStringLiteral("installs.ini")); }

    // Two profiles as Thunderbird writes them: "default-release" (the
    // installation's default) and "work" with its folder outside.
    void WriteTwoProfiles()
    {
        MakeProfile(QStringLiteral("abcd1234.default-release"));
        WorkDir = Home.path() + QStringLiteral("/work-mail");
        WriteFileBytes(WorkDir + QStringLiteral("/prefs.js"), "user_pref(\"work\", true);\n");
        WriteProfilesIni("[Profile1]\n"
                         "Name=work\n"
                         "IsRelative=0\n"
                         "Path="
            + WorkDir.toUtf8()
            + "\n\n"
              "[Profile0]\n"
              "Name=default-release\n"
              "IsRelative=1\n"
              "Path=abcd1234.default-release\n"
              "Default=1\n\n"
              "[General]\n"
              "StartWithLastProfile=1\n"
              "Version=2\n\n"
              "[InstallFEDCBA9876543210]\n"
              "Default=abcd1234.default-release\n"
              "Locked=1\n");
        WriteInstallsIni("[FEDCBA9876543210]\n"
                         "Default=abcd1234.default-release\n"
                         "Locked=1\n");
    }

    // The core as the program makes it, in the temporary home.
    void Init(const QStringList& Params) { Core.Init(QStringLiteral("LvMailSafe"), Params); }

    // The texts of the messages shown so far.
    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const TMessageRequest& m : Dialogs.Messages)
            texts << m.Hint;
        return texts;
    }

    TempHome Home;
    TLorvanSafeStandIn StandIn;
    TScriptedDialogService Dialogs;
    TScopedDialogService ScopedDialogs;
    TRecordingSession Sessions;
    // Suspend requests, recorded as "program args".
    QStringList Sleeps;
    int SleepExitCode = 0;
    SystemSleep::ScopedRunner SleepRunner { [this](const QString& Program, const QStringList& Args) {
        Sleeps << Program + u' ' + Args.join(u' ');
        return SleepExitCode;
    } };
    TTestHost Host;
    TMailSafeCore Core { Host };
    QString TbApp;
    QString WorkDir;
};
