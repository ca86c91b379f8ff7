#pragma once
// What LvPlaner's tests share: a temporary home with the suite's settings
// folder, the stand-in for the main backup program, a recording event log
// and a scripted dialog service, and a clock the test sets.
#include "DialogTestSupport.h"
#include "EventLog.h"
#include "IniFileUtils.h"
#include "LorvanSafeStandIn.h"
#include "ScheduleEventLog.h"
#include "ScheduleStep.h"
#include "Schedules.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

// The step's host with a clock of the test's.
class TClockHost : public IScheduleHost {
public:
    QDate Day = QDate(2024, 1, 1);
    QDate Today() override { return Day; }
};

inline TSchedTask MakeSchedule(
    const QString& Name, int Cycles, int Steps, bool Diff = true, int FirstDay = 1, bool Silent = false)
{
    TSchedTask s;
    s.SName = Name;
    s.Task = QStringLiteral("/backups/tasks/") + Name + QStringLiteral(".buj");
    s.Cycles = Cycles;
    s.Steps = Steps;
    s.Diff = Diff;
    s.FirstDay = FirstDay;
    s.Silent = Silent;
    return s;
}

// An event as "ID|string|string...", ID in hexadecimal: easy to compare.
inline QString EventText(const TEventEntry& E)
{
    return (QStringList { QString::number(E.EventId, 16).toUpper() } + E.Strings).join(u'|');
}

class PlanerTest : public ::testing::Test {
protected:
    PlanerTest()
        : ScopedDialogs(&Dialogs)
    {
        Ini = QDir(Home.path()).filePath(QStringLiteral(".config/LorvanSafe6/LvPlaner.ini"));
        QDir().mkpath(QFileInfo(Ini).absolutePath());
        EventLog::SetCurrent(&Log);
        EventLogAvailable = true;
    }
    ~PlanerTest() override
    {
        EventLog::SetCurrent(nullptr);
        EventLogAvailable = false;
    }

    // Writes the settings file as the main form does.
    void WriteSchedules(const TSchedules& Schedules)
    {
        TPlanerSettings s;
        s.Top = s.Left = 10;
        s.JobDir = Home.path() + QStringLiteral("/Documents/LorvanSafe/");
        s.Schedules = Schedules;
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini, true);
        WritePlanerSettings(*ini, s, QStringLiteral("LvPlaner"), QStringLiteral("3.10.0.0"));
        ini->UpdateFile();
    }

    // NextCycle, LastFull and LastDay of a schedule as the file holds them.
    QList<int> FileState(int Index = 0) const
    {
        const TSchedTask s = ReadSchedule(*TUnicodeIniFile::CreateForRead(Ini), Index);
        return { s.NextCyc, s.LastFull, s.LastDay };
    }

    QStringList Events() const
    {
        QStringList e;
        for (const TEventEntry& entry : Log.Entries)
            e << EventText(entry);
        return e;
    }

    // The arguments of the stand-in's starts as "mode folder", checking that
    // everything else of the command line is as it must be.
    QStringList Runs(const TSchedTask& S, const QStringList& Options) const
    {
        QStringList runs;
        for (const TStandInCall& c : StandIn.Calls()) {
            EXPECT_EQ(c.Program, StandIn.Path());
            EXPECT_EQ(c.Args.size(), 5 + Options.size()) << c.Args.join(u' ').toStdString();
            if (c.Args.size() < 5)
                continue;
            EXPECT_EQ(c.Args[0], S.Task);
            EXPECT_EQ(c.Args[1], QStringLiteral("-startapp:lvplaner"));
            EXPECT_EQ(c.Args[4], QStringLiteral("-force"));
            EXPECT_EQ(c.Args.mid(5), Options);
            runs << c.Args[2].mid(6) + u' ' + c.Args[3].mid(11);
        }
        return runs;
    }

    TempHome Home;
    TLorvanSafeStandIn StandIn;
    TRecordingEventLog Log;
    TScriptedDialogService Dialogs;
    TScopedDialogService ScopedDialogs;
    QString Ini;
};
