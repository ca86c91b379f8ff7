/*
 * Builds and runs the dialog for a schedule's advanced settings: end date and time, repetition,
 * run-time limit, catch-up of missed starts, and power, wake and network conditions. Execute loads
 * a TAdvancedSettings into the controls and runs the dialog modally. Only on OK does it write the
 * controls back. Minute counts become unit amounts through the AdvancedSchedule helpers and
 * ShowUnitAmount, and back again through RepeatMinutes and LimitMinutes. Check boxes enable their
 * dependent controls through slots wired in the constructor. Choosing another unit resets the
 * amount to that unit's default instead of converting it.
 */
#include "AdvancedScheduleDlg.h"

#include "BuConsts.h"
#include "LangUtils.h"
#include "NumberEd.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QCheckBox* newCheck(QWidget* Parent, const char* Name, const QString& Caption)
{
    auto* c = new QCheckBox(Caption, Parent);
    c->setObjectName(QLatin1String(Name));
    return c;
}

QComboBox* newUnits(QWidget* Parent, const char* Name, const QStringList& Items)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(QLatin1String(Name));
    c->addItems(Items);
    return c;
}

// Amount fields never go below 1; their upper bound and step are set later by ShowUnitAmount for
// the unit shown.
TRangeEdit* newAmount(QWidget* Parent, const char* Name)
{
    auto* e = new TRangeEdit(Parent);
    e->setObjectName(QLatin1String(Name));
    e->SetMinValue(1);
    e->setFixedWidth(60);
    return e;
}

// The up-down steps the given field; its increment comes from ShowUnitAmount.
TNumUpDown* newUpDown(QWidget* Parent, const char* Name, TRangeEdit* Edit)
{
    auto* u = new TNumUpDown(Parent);
    u->setObjectName(QLatin1String(Name));
    u->SetAssociate(Edit);
    return u;
}

int amount(const TRangeEdit* Edit)
{
    return static_cast<int>(Edit->Value());
}

} // namespace

TAdvancedScheduleDialog::TAdvancedScheduleDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("AdvancedScheduleDialog"));
    setWindowTitle(Tr("Advanced Schedule Options"));
    auto* layout = new QVBoxLayout(this);
    // Both repetition lists share these items in TRepeatUnit order, so a list's currentIndex is a
    // TRepeatUnit value.
    const QStringList repeatUnits { Tr("hour(s)"), Tr("minute(s)") };

    pnEnd = new QWidget(this);
    pnEnd->setObjectName(QStringLiteral("pnEnd"));
    auto* end = new QHBoxLayout(pnEnd);
    end->setContentsMargins(0, 0, 0, 0);
    cbExpire = newCheck(pnEnd, "cbExpire", Tr("Expire:"));
    dpExpire = new QDateEdit(pnEnd);
    dpExpire->setObjectName(QStringLiteral("dpExpire"));
    dpExpire->setCalendarPopup(true);
    dpExpire->setDisplayFormat(DateFieldFormat());
    // Execute always replaces this date and the time below with values from the settings.
    dpExpire->setDate(QDate::currentDate());
    dtExpire = new QTimeEdit(pnEnd);
    dtExpire->setObjectName(QStringLiteral("dtExpire"));
    dtExpire->setDisplayFormat(TimeFieldFormat());
    dtExpire->setTime(QTime(12, 0));
    end->addWidget(cbExpire);
    end->addWidget(dpExpire);
    end->addWidget(dtExpire);
    end->addStretch(1);
    layout->addWidget(pnEnd);

    cbRepeat = newCheck(this, "cbRepeat", Tr("Repeat task:"));
    layout->addWidget(cbRepeat);
    pnRepeat = new QWidget(this);
    pnRepeat->setObjectName(QStringLiteral("pnRepeat"));
    auto* repeat = new QGridLayout(pnRepeat);
    // The left margin indents the repetition controls under the Repeat check box, which sits
    // outside this panel.
    repeat->setContentsMargins(20, 0, 0, 0);
    edInterval = newAmount(pnRepeat, "edInterval");
    udInterval = newUpDown(pnRepeat, "udInterval", edInterval);
    cbRepUnit = newUnits(pnRepeat, "cbRepUnit", repeatUnits);
    auto* laInterval = new QLabel(Tr("Every:"), pnRepeat);
    laInterval->setBuddy(edInterval);
    repeat->addWidget(laInterval, 0, 0);
    repeat->addWidget(edInterval, 0, 1);
    // Room for the up-down buttons that sit beside the number field.
    repeat->setColumnMinimumWidth(2, 18);
    repeat->addWidget(cbRepUnit, 0, 3);
    edDuration = newAmount(pnRepeat, "edDuration");
    udDuration = newUpDown(pnRepeat, "udDuration", edDuration);
    cbDurUnit = newUnits(pnRepeat, "cbDurUnit", repeatUnits);
    auto* laDuration = new QLabel(Tr("for a duration of:"), pnRepeat);
    laDuration->setBuddy(edDuration);
    repeat->addWidget(laDuration, 1, 0);
    repeat->addWidget(edDuration, 1, 1);
    repeat->addWidget(cbDurUnit, 1, 3);
    cbStopAtEnd
        = newCheck(pnRepeat, "cbStopAtEnd", Tr("Stop all running tasks at end of repetition duration"));
    // The stop check spans all five columns under the two amount rows.
    repeat->addWidget(cbStopAtEnd, 2, 0, 1, 5);
    // Only the last column stretches, so the fields and lists stay packed to the left.
    repeat->setColumnStretch(4, 1);
    layout->addWidget(pnRepeat);

    pnLimit = new QWidget(this);
    pnLimit->setObjectName(QStringLiteral("pnLimit"));
    auto* limit = new QHBoxLayout(pnLimit);
    limit->setContentsMargins(0, 0, 0, 0);
    cbLimit = newCheck(pnLimit, "cbLimit", Tr("Stop task if it runs longer than:"));
    edLimit = newAmount(pnLimit, "edLimit");
    udLimit = newUpDown(pnLimit, "udLimit", edLimit);
    // These items are in TLimitUnit order, so currentIndex is a TLimitUnit value.
    cbLimitUnit = newUnits(pnLimit, "cbLimitUnit", { Tr("day(s)"), Tr("hour(s)"), Tr("minute(s)") });
    limit->addWidget(cbLimit);
    limit->addWidget(edLimit);
    limit->addSpacing(18);
    limit->addWidget(cbLimitUnit);
    limit->addStretch(1);
    layout->addWidget(pnLimit);

    cbReRun = newCheck(this, "cbReRun", Tr("Run task as soon as possible after a scheduled start is missed"));
    layout->addWidget(cbReRun);

    pnPower = new QWidget(this);
    pnPower->setObjectName(QStringLiteral("pnPower"));
    auto* power = new QGridLayout(pnPower);
    power->setContentsMargins(0, 0, 0, 0);
    cbPower = newCheck(pnPower, "cbPower", Tr("Start the task only if the computer is on AC power"));
    cbOnBatteries = newCheck(pnPower, "cbOnBatteries", Tr("Stop if the computer switches to battery power"));
    cbWakeUp = newCheck(pnPower, "cbWakeUp", Tr("Wake the computer to run this task"));
    // The task runner cannot wake a sleeping computer; the setting is kept
    // for the task, but the dialog does not pretend it works.
    laWakeUp = new QLabel(Tr("(not supported on this computer)"), pnPower);
    laWakeUp->setObjectName(QStringLiteral("laWakeUp"));
    // The disabled label is shown greyed beside the wake check box.
    laWakeUp->setEnabled(false);
    const QString wakeHint = Tr("The computer is not woken for the task. A start missed while it sleeps is "
                                "made up after it wakes when missed starts are to be run.");
    cbWakeUp->setToolTip(wakeHint);
    laWakeUp->setToolTip(wakeHint);
    power->addWidget(cbPower, 0, 0, 1, 2);
    power->addWidget(cbOnBatteries, 1, 0, 1, 2);
    power->setColumnMinimumWidth(0, 0);
    power->addWidget(cbWakeUp, 2, 0);
    power->addWidget(laWakeUp, 2, 1);
    power->setColumnStretch(1, 1);
    layout->addWidget(pnPower);

    cbNetwork = newCheck(this, "cbNetwork", Tr("Start the task only if a network connection is available"));
    layout->addWidget(cbNetwork);

    layout->addLayout(NewOkCancelRow(this, OKBtn, CancelBtn));
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Starting amounts until Execute loads settings: the interval and the duration at 1 hour, the
    // limit at 3 days.
    ShowUnitAmount(RepeatUnitDefault(ruHours), edInterval, udInterval, cbRepUnit);
    ShowUnitAmount(RepeatUnitDefault(ruHours), edDuration, udDuration, cbDurUnit);
    ShowUnitAmount(LimitUnitDefault(luDays), edLimit, udLimit, cbLimitUnit);

    connect(cbExpire, &QCheckBox::toggled, this, &TAdvancedScheduleDialog::cbExpireClick);
    connect(cbRepeat, &QCheckBox::toggled, this, &TAdvancedScheduleDialog::EnableRepeatControls);
    // EnableRepeatControls ignores the toggled value and reads cbRepeat, so toggling cbStopAtEnd
    // only reapplies the same enabling.
    connect(cbStopAtEnd, &QCheckBox::toggled, this, &TAdvancedScheduleDialog::EnableRepeatControls);
    connect(cbLimit, &QCheckBox::toggled, this, &TAdvancedScheduleDialog::EnableLimitControls);
    // activated fires only on a user's choice, not on the setCurrentIndex calls in ShowUnitAmount,
    // so loading settings never resets an amount to a unit default.
    connect(cbRepUnit, &QComboBox::activated, this, &TAdvancedScheduleDialog::cbRepUnitCloseUp);
    connect(cbDurUnit, &QComboBox::activated, this, &TAdvancedScheduleDialog::cbDurUnitCloseUp);
    connect(cbLimitUnit, &QComboBox::activated, this, &TAdvancedScheduleDialog::cbLimitUnitCloseUp);
    // clicked, not toggled: only the user's click couples the battery box, while Execute sets both
    // boxes itself.
    connect(cbPower, &QCheckBox::clicked, this, &TAdvancedScheduleDialog::cbPowerClick);

    SetStaticTextTabStops(this, ScreenReaderActive);
}

void TAdvancedScheduleDialog::cbExpireClick()
{
    dpExpire->setEnabled(cbExpire->isChecked());
    dtExpire->setEnabled(cbExpire->isChecked());
}

void TAdvancedScheduleDialog::EnableRepeatControls()
{
    const bool on = cbRepeat->isChecked();
    // Every direct child of pnRepeat, cbStopAtEnd included, follows cbRepeat; cbRepeat lies
    // outside the panel and stays usable.
    for (QWidget* w : pnRepeat->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setEnabled(on);
}

void TAdvancedScheduleDialog::EnableLimitControls(bool AEnabled)
{
    // cbLimit sits inside pnLimit, so it is skipped; disabling it would leave no way to switch the
    // limit back on.
    for (QWidget* w : pnLimit->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != cbLimit)
            w->setEnabled(AEnabled);
}

void TAdvancedScheduleDialog::cbRepUnitCloseUp()
{
    // The amount is replaced, not converted: choosing minutes gives 30 with step 10, and choosing
    // hours gives 1.
    ShowUnitAmount(RepeatUnitDefault(cbRepUnit->currentIndex()), edInterval, udInterval, cbRepUnit);
}

void TAdvancedScheduleDialog::cbDurUnitCloseUp()
{
    ShowUnitAmount(RepeatUnitDefault(cbDurUnit->currentIndex()), edDuration, udDuration, cbDurUnit);
}

void TAdvancedScheduleDialog::cbLimitUnitCloseUp()
{
    // Choosing days gives 3, hours gives 6 and minutes gives 30 with step 10.
    ShowUnitAmount(LimitUnitDefault(cbLimitUnit->currentIndex()), edLimit, udLimit, cbLimitUnit);
}

void TAdvancedScheduleDialog::cbPowerClick()
{
    // Unticking AC-only greys out and unticks the battery stop; ticking AC-only ticks it again.
    cbOnBatteries->setEnabled(cbPower->isChecked());
    cbOnBatteries->setChecked(cbPower->isChecked());
}

bool TAdvancedScheduleDialog::Execute(TAdvancedSettings& AdvSet)
{
    cbExpire->setChecked(AdvSet.UseEndDate);
    // Without an end date the fields show the proposal, noon a year from today, which is stored
    // only if the user ticks Expire.
    const TDateTime end = AdvSet.UseEndDate ? AdvSet.EndDate : DefaultEndDate(QDate::currentDate());
    // The whole part is the day number and the fraction the time of day: a fraction of 0.5 gives
    // 43200 seconds, shown as 12:00.
    const double days = std::floor(end);
    // An end at the last second of a day shows that day's 23:59.
    const int seconds = std::min(static_cast<int>(std::lround((end - days) * 86400)), 86399);
    dpExpire->setDate(DayNumberToDate(static_cast<int>(days)));
    dtExpire->setTime(QTime(0, 0).addSecs(seconds));
    // Called directly because setChecked emits toggled only when the state changes, so the
    // enabling would otherwise be skipped.
    cbExpireClick();

    cbRepeat->setChecked(AdvSet.RepeatTask);
    ShowUnitAmount(RepeatAmount(AdvSet.MinutesInterval), edInterval, udInterval, cbRepUnit);
    ShowUnitAmount(RepeatAmount(AdvSet.MinutesDuration), edDuration, udDuration, cbDurUnit);
    cbStopAtEnd->setChecked(AdvSet.StopEndDuration);
    EnableRepeatControls();

    cbLimit->setChecked(AdvSet.UseLimit);
    cbReRun->setChecked(AdvSet.ReRun);
    cbPower->setChecked(AdvSet.PowerOnly);
    cbOnBatteries->setEnabled(AdvSet.PowerOnly);
    // The battery stop is shown ticked only when AC-only is on as well.
    cbOnBatteries->setChecked(AdvSet.PowerOnly && AdvSet.StopBattery);
    cbWakeUp->setChecked(AdvSet.WakeUp);
    cbNetwork->setChecked(AdvSet.NetworkOnly);
    EnableLimitControls(AdvSet.UseLimit);
    ShowUnitAmount(LimitAmount(AdvSet.MinutesLimit), edLimit, udLimit, cbLimitUnit);

    // On Cancel, AdvSet is left untouched.
    if (ShowModal() != mrOk)
        return false;
    AdvSet.UseEndDate = cbExpire->isChecked();
    // When Expire is off, EndDate keeps its old value; a new end keeps only hour and minute,
    // dropping seconds.
    if (AdvSet.UseEndDate)
        AdvSet.EndDate = EndDateValue(dpExpire->date(), dtExpire->time().hour(), dtExpire->time().minute());
    // Amounts are written back even when repetition or the limit is off, so the values are kept
    // for the next time.
    AdvSet.MinutesInterval = RepeatMinutes(cbRepUnit->currentIndex(), amount(edInterval));
    AdvSet.RepeatTask = cbRepeat->isChecked();
    AdvSet.MinutesDuration = RepeatMinutes(cbDurUnit->currentIndex(), amount(edDuration));
    AdvSet.StopEndDuration = cbStopAtEnd->isChecked();
    AdvSet.MinutesLimit = LimitMinutes(cbLimitUnit->currentIndex(), amount(edLimit));
    AdvSet.UseLimit = cbLimit->isChecked();
    AdvSet.ReRun = cbReRun->isChecked();
    AdvSet.PowerOnly = cbPower->isChecked();
    // cbOnBatteries is unticked whenever cbPower is off (by Execute or by cbPowerClick, and it is
    // disabled then), so StopBattery is false without PowerOnly.
    AdvSet.StopBattery = cbOnBatteries->isChecked();
    AdvSet.WakeUp = cbWakeUp->isChecked();
    AdvSet.NetworkOnly = cbNetwork->isChecked();
    return true;
}

void ShowUnitAmount(const TUnitAmount& A, TRangeEdit* Edit, TNumUpDown* UpDown, QComboBox* Units)
{
    // The unit is set first so that currentText below names it, e.g. the tooltip reads "Number of
    // minute(s)".
    Units->setCurrentIndex(A.Unit);
    Edit->SetMaxValue(A.Max);
    Edit->SetValue(A.Position);
    UpDown->SetIncrement(A.Step);
    Edit->setToolTip(Tr("Number of ") + Units->currentText());
}

bool EditAdvancedSchedule(TAdvancedSettings& AdvSet)
{
    // The dialog is a local object and is destroyed when Execute returns.
    TAdvancedScheduleDialog dlg;
    return dlg.Execute(AdvSet);
}
