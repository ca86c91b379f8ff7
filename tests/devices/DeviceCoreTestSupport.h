#pragma once
// What the tests of LvDevices' core share: a temporary home, a folder of
// devices made at test time, a host that records what the form would show
// and answers the core's questions from a script, and a core started in
// that home with a fixed clock.
#include "DeviceCore.h"
#include "DeviceTestSupport.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TTestDeviceHost : public IDeviceHost {
public:
    std::vector<int> SelectedNodes;
    std::vector<QString> Questions;
    // Answers to Confirm, in order; No when none is left. A function runs
    // first (a test plugs the device in there).
    std::deque<std::pair<bool, std::function<void()>>> Answers;
    std::vector<QString> Errors;
    std::deque<std::pair<bool, QString>> TaskFiles;
    int ReadControlsCalls = 0;

    void SelectFolderNode(int Index) override { SelectedNodes.push_back(Index); }
    void ReadControls() override { ++ReadControlsCalls; }
    // Runs whenever the core lets the windows be served (before each file).
    std::function<void()> OnMessages;
    void ProcessMessages() override
    {
        if (OnMessages)
            OnMessages();
    }
    bool Confirm(const QString& Question, TDialogAnchor) override
    {
        Questions.push_back(Question);
        if (Answers.empty())
            return false;
        auto a = Answers.front();
        Answers.pop_front();
        if (a.second)
            a.second();
        return a.first;
    }
    // Answers to AskYesNoCancel, in order; Cancel when none is left.
    std::deque<TModalResult> YesNoCancel;
    TModalResult AskYesNoCancel(const QString& Question, TDialogAnchor) override
    {
        Questions.push_back(Question);
        if (YesNoCancel.empty())
            return mrCancel;
        const TModalResult r = YesNoCancel.front();
        YesNoCancel.pop_front();
        return r;
    }
    void ShowError(const QString& Text) override { Errors.push_back(Text); }
    bool ChooseTaskFile(bool, const QString&, const QString&, QString& FileName) override
    {
        if (TaskFiles.empty())
            return false;
        const auto a = TaskFiles.front();
        TaskFiles.pop_front();
        if (a.first)
            FileName = a.second;
        return a.first;
    }
};

// 2026-12-11 (a Friday) 10:00 local time.
inline QDateTime FixedNow()
{
    return QDateTime(QDate(2026, 12, 11), QTime(10, 0));
}

// 2026-11-20 08:00:00 UTC and later file times of the devices.
constexpr qint64 kDeviceTime = 1795161600;

class DeviceCoreTest : public ::testing::Test {
protected:
    TempHome Home;
    TDeviceFolder Devices;
    TTestDeviceHost Host;
    std::unique_ptr<TDeviceCore> Core;

    // The device "Phone": its storage "Internal storage" holds DCIM with
    // the subfolder Camera, and Music; the storage "SD card" holds Notes.
    void MakePhone()
    {
        Devices.put(QStringLiteral("Phone/Internal storage/DCIM/Camera/img1.jpg"), "jpeg data", kDeviceTime);
        Devices.put(QStringLiteral("Phone/Internal storage/DCIM/Camera/clip.txt"), "some text", kDeviceTime);
        Devices.put(QStringLiteral("Phone/Internal storage/DCIM/top.txt"), "top file", kDeviceTime + 60);
        Devices.put(QStringLiteral("Phone/Internal storage/Music/song.mp3"), "mp3", kDeviceTime);
        Devices.put(QStringLiteral("Phone/SD card/Notes/n.txt"), "note", kDeviceTime);
    }

    // A core started in the temporary home with the fixed clock.
    TDeviceCore& Start(const QStringList& Params = {})
    {
        Core = std::make_unique<TDeviceCore>(Host);
        Core->Now = [] { return FixedNow(); };
        Core->StopRequested = [] { return false; };
        Core->Init(QStringLiteral("LvDevices"), Params);
        Core->IsBatch = false;
        return *Core;
    }

    // Opens the device of that name and selects the folders by device path.
    void SelectFolders(const QString& Device, const QStringList& Paths)
    {
        const QStringList names = Core->DeviceNames();
        ASSERT_TRUE(names.contains(Device)) << names.join(u',').toStdString();
        Core->SelectDevice(names.indexOf(Device), false);
        for (const QString& p : Paths) {
            const int index = Core->Device->Content()->GetObjectIndexByPath(p);
            ASSERT_GE(index, 0) << p.toStdString();
            Core->SelectedFolders.push_back(index);
        }
    }

    QString Dest() const { return Home.file(QStringLiteral("backup")); }

    // The memo lines from the first one that starts with From (after
    // trimming), as many as Count.
    QStringList MemoFrom(const QString& From, int Count) const
    {
        for (int i = 0; i < Core->Memo.size(); ++i)
            if (Core->Memo[i].trimmed().startsWith(From))
                return Core->Memo.mid(i, Count);
        return {};
    }
};
