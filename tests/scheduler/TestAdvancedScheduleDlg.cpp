// The advanced schedule settings dialog, driven headless by its controls.
#include "AdvancedScheduleDlg.h"

#include "DialogTestSupport.h"
#include "NumberEd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace {

TDateTime at(int y, int m, int d, int h, int n, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, v));
    return v;
}

TAdvancedSettings edited()
{
    TAdvancedSettings s;
    s.UseEndDate = true;
    // The wizard's end: the last second of the day.
    s.EndDate = at(2030, 5, 17, 23, 59, 59);
    s.RepeatTask = true;
    s.MinutesInterval = 90;
    s.MinutesDuration = 120;
    s.StopEndDuration = true;
    s.UseLimit = true;
    s.MinutesLimit = 1500;
    s.ReRun = true;
    s.WakeUp = true;
    s.NetworkOnly = true;
    return s;
}

} // namespace

TEST(AdvancedScheduleDlg, OpensTheRecordAndWritesItBack)
{
    TAdvancedScheduleDialog dlg;
    TAdvancedSettings s = edited();
    WhenModal([&](QWidget*) {
        EXPECT_TRUE(dlg.cbExpire->isChecked());
        EXPECT_TRUE(dlg.dpExpire->isEnabled());
        EXPECT_EQ(dlg.dpExpire->date(), QDate(2030, 5, 17));
        EXPECT_EQ(dlg.dtExpire->time(), QTime(23, 59, 59));
        // 90 minutes stay minutes, 120 become 2 hours.
        EXPECT_EQ(dlg.cbRepUnit->currentIndex(), ruMinutes);
        EXPECT_EQ(dlg.edInterval->Value(), 90);
        EXPECT_EQ(dlg.edInterval->toolTip(), QStringLiteral("Number of minute(s)"));
        EXPECT_EQ(dlg.cbDurUnit->currentIndex(), ruHours);
        EXPECT_EQ(dlg.edDuration->Value(), 2);
        EXPECT_TRUE(dlg.edInterval->isEnabled());
        EXPECT_TRUE(dlg.cbStopAtEnd->isChecked());
        // 1500 minutes: 25 hours.
        EXPECT_EQ(dlg.cbLimitUnit->currentIndex(), luHours);
        EXPECT_EQ(dlg.edLimit->Value(), 25);
        EXPECT_TRUE(dlg.edLimit->isEnabled());
        EXPECT_TRUE(dlg.cbOnBatteries->isEnabled());
        EXPECT_TRUE(dlg.cbOnBatteries->isChecked());
        // Waking the computer is kept, but marked as not done here.
        EXPECT_TRUE(dlg.cbWakeUp->isChecked());
        EXPECT_FALSE(dlg.laWakeUp->isHidden());
        EXPECT_FALSE(dlg.cbWakeUp->toolTip().isEmpty());
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(s));
    TAdvancedSettings expected = edited();
    // OK keeps the end to the minute.
    expected.EndDate = at(2030, 5, 17, 23, 59);
    EXPECT_EQ(s.EndDate, expected.EndDate);
    EXPECT_EQ(s, expected);
}

TEST(AdvancedScheduleDlg, CancelChangesNothing)
{
    TAdvancedScheduleDialog dlg;
    TAdvancedSettings s = edited();
    WhenModal([&](QWidget*) {
        dlg.cbExpire->click();
        dlg.cbRepeat->click();
        dlg.cbLimit->click();
        dlg.cbPower->click();
        dlg.cbNetwork->click();
        dlg.CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(s));
    EXPECT_EQ(s, edited());
}

TEST(AdvancedScheduleDlg, UnitsSwitchesAndTheProposedEnd)
{
    TAdvancedScheduleDialog dlg;
    TAdvancedSettings s; // the wizard's defaults: no end, no repetition
    s.EndDate = at(2001, 1, 1, 8, 0);
    WhenModal([&](QWidget*) {
        // No end: noon a year from today, pickers disabled.
        EXPECT_FALSE(dlg.cbExpire->isChecked());
        EXPECT_FALSE(dlg.dpExpire->isEnabled());
        EXPECT_EQ(dlg.dpExpire->date(), QDate::currentDate().addYears(1));
        EXPECT_EQ(dlg.dtExpire->time(), QTime(12, 0));
        // The repetition panel follows its box; 60 and 480 minutes open in
        // hours; 4320 minutes of limit as 3 days with at most 365.
        EXPECT_FALSE(dlg.edInterval->isEnabled());
        EXPECT_FALSE(dlg.cbStopAtEnd->isEnabled());
        EXPECT_EQ(dlg.edInterval->Value(), 1);
        EXPECT_EQ(dlg.edDuration->Value(), 8);
        EXPECT_FALSE(dlg.edLimit->isEnabled());
        EXPECT_EQ(dlg.cbLimitUnit->currentIndex(), luDays);
        EXPECT_EQ(dlg.edLimit->Value(), 3);
        EXPECT_EQ(dlg.edLimit->MaxValue(), 365);
        dlg.cbRepeat->click();
        EXPECT_TRUE(dlg.edInterval->isEnabled());
        EXPECT_TRUE(dlg.cbStopAtEnd->isEnabled());
        dlg.cbLimit->click();
        EXPECT_TRUE(dlg.edLimit->isEnabled());
        EXPECT_TRUE(dlg.cbLimit->isEnabled());

        // Choosing a unit proposes its amount and range.
        dlg.cbRepUnit->setCurrentIndex(ruMinutes);
        emit dlg.cbRepUnit->activated(ruMinutes);
        EXPECT_EQ(dlg.edInterval->Value(), 30);
        EXPECT_EQ(dlg.edInterval->MaxValue(), 1439);
        dlg.edInterval->SetValue(5000);
        EXPECT_EQ(dlg.edInterval->Value(), 1439);
        dlg.edInterval->SetValue(45);
        dlg.cbLimitUnit->setCurrentIndex(luDays);
        emit dlg.cbLimitUnit->activated(luDays);
        EXPECT_EQ(dlg.edLimit->MaxValue(), 3650);
        dlg.cbLimitUnit->setCurrentIndex(luMinutes);
        emit dlg.cbLimitUnit->activated(luMinutes);
        EXPECT_EQ(dlg.edLimit->Value(), 30);
        EXPECT_EQ(dlg.edLimit->toolTip(), QStringLiteral("Number of minute(s)"));

        // Without "AC power" the battery box is cleared and disabled.
        dlg.cbPower->click();
        EXPECT_FALSE(dlg.cbOnBatteries->isEnabled());
        EXPECT_FALSE(dlg.cbOnBatteries->isChecked());
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(s));
    EXPECT_FALSE(s.UseEndDate);
    // The end stays as it was when "Expire:" is off.
    EXPECT_EQ(s.EndDate, at(2001, 1, 1, 8, 0));
    EXPECT_TRUE(s.RepeatTask);
    EXPECT_EQ(s.MinutesInterval, 45);
    EXPECT_EQ(s.MinutesDuration, 480);
    EXPECT_TRUE(s.UseLimit);
    EXPECT_EQ(s.MinutesLimit, 30);
    EXPECT_FALSE(s.PowerOnly);
    EXPECT_FALSE(s.StopBattery);

    // Switching AC power back on checks the battery box again.
    WhenModal([&](QWidget*) {
        EXPECT_FALSE(dlg.cbOnBatteries->isEnabled());
        dlg.cbPower->click();
        EXPECT_TRUE(dlg.cbOnBatteries->isEnabled());
        EXPECT_TRUE(dlg.cbOnBatteries->isChecked());
        dlg.cbExpire->click();
        dlg.dpExpire->setDate(QDate(2031, 2, 3));
        dlg.dtExpire->setTime(QTime(7, 45, 30));
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(s));
    EXPECT_TRUE(s.PowerOnly);
    EXPECT_TRUE(s.StopBattery);
    EXPECT_TRUE(s.UseEndDate);
    EXPECT_EQ(s.EndDate, at(2031, 2, 3, 7, 45));
}
