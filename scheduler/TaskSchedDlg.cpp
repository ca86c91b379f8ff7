/*
 * Runs the scheduled task wizard: an optional program page, then a schedule page whose step pages
 * hold one trigger's settings, followed by the account page. Execute finds, selects or creates the
 * task definition, loads it into the controls through LoadSchedulePages and the program page,
 * shows the dialog modally, then writes the controls back with WriteSchedulePages and
 * SetProgramAction and registers the task in the folder. Pages and SetPages move the schedule
 * controls to and from one TSchedulePages value, and the five start pickers are kept equal so that
 * the chosen trigger's page can be read. InitTaskScheduler must come before Execute; GetStatus,
 * RunTask, DeleteTask and DeleteTrigger use the same folder with 1-based indexes.
 */
#include "TaskSchedDlg.h"

#include "AccessKeys.h"
#include "AdvancedScheduleDlg.h"
#include "BuConsts.h"
#include "CheckBoxes.h"
#include "ExtSysUtils.h"
#include "InpText.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MemoDlg.h"
#include "NumberEd.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ProgramFile.h"
#include "PwdDlg.h"
#include "ResultCodes.h"
#include "SelSchedTaskDlg.h"
#include "ShowMessageDlg.h"
#include "SuiteIcons.h"
#include "TaskProgramPage.h"
#include "TaskStore.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sets the object name and hands the widget back, so creating and naming a control fit in one
// expression.
template <class T> T* named(T* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

// A named label; the buddy is set only when one is given, so plain captions get none.
QLabel* label(QWidget* Parent, const char* Name, const QString& Text, QWidget* Buddy = nullptr)
{
    auto* l = named(new QLabel(Text, Parent), Name);
    if (Buddy)
        l->setBuddy(Buddy);
    return l;
}

// Every start picker uses the same time format from TimeFieldFormat.
QTimeEdit* timePicker(QWidget* Parent, const char* Name)
{
    auto* t = named(new QTimeEdit(Parent), Name);
    t->setDisplayFormat(TimeFieldFormat());
    return t;
}

// Dates are picked from a popup calendar and shown in DateFieldFormat.
QDateEdit* datePicker(QWidget* Parent, const char* Name)
{
    auto* d = named(new QDateEdit(Parent), Name);
    d->setCalendarPopup(true);
    d->setDisplayFormat(DateFieldFormat());
    return d;
}

// A leading control, an amount with its up-down, and what follows it.
QHBoxLayout* amountRow(QWidget* Lead, TRangeEdit* Edit, QWidget* Trail)
{
    auto* row = new QHBoxLayout;
    row->addWidget(Lead);
    row->addWidget(Edit);
    row->addSpacing(18);
    row->addWidget(Trail);
    row->addStretch(1);
    return row;
}

// The start pickers in one row.
QHBoxLayout* startRow(QTimeEdit* Time, QDateEdit* Date)
{
    auto* row = new QHBoxLayout;
    row->addWidget(Time);
    row->addWidget(Date);
    row->addStretch(1);
    return row;
}

// A step page of pcSteps with its heading and, when asked for, its start
// pickers.
QWidget* stepPage(QStackedWidget* Steps, const char* Name, const QString& Caption, QVBoxLayout*& Layout)
{
    // The caption is also the page's window title; an empty caption adds no heading, as for the
    // event and account pages.
    auto* page = named(new QWidget(Steps), Name);
    page->setWindowTitle(Caption);
    Layout = new QVBoxLayout(page);
    if (!Caption.isEmpty())
        Layout->addWidget(new QLabel(Caption, page));
    Steps->addWidget(page);
    return page;
}

// Adds the start time and date row right under the heading and hands both pickers back through the
// references.
QWidget* stepPage(QStackedWidget* Steps, const char* Name, const QString& Caption, const char* TimeName,
    const char* DateName, QTimeEdit*& Time, QDateEdit*& Date, QVBoxLayout*& Layout)
{
    QWidget* page = stepPage(Steps, Name, Caption, Layout);
    Time = timePicker(page, TimeName);
    Date = datePicker(page, DateName);
    Layout->addLayout(startRow(Time, Date));
    return page;
}

// The "Advanced settings ..." button at the bottom right of a step page.
QPushButton* advancedButton(QWidget* Page, QVBoxLayout* Layout, const char* Name)
{
    // The stretch added first pushes the button to the bottom of its page.
    auto* b = named(new QPushButton(Tr("Advanced settings ..."), Page), Name);
    b->setAutoDefault(false);
    b->setToolTip(b->text());
    Layout->addStretch(1);
    Layout->addWidget(b, 0, Qt::AlignRight);
    return b;
}

// A check box with an amount and its unit list, in a panel of their own.
struct TDelayControls {
    QWidget* Panel;
    QCheckBox* Box;
    TRangeEdit* Edit;
    TNumUpDown* UpDown;
    QComboBox* Units;
};

// The amount starts at 30 within 1 to 3599; the unit list runs hours, minutes, seconds, and its
// index is the unit kept in TUnitAmount.
TDelayControls delayPanel(QWidget* Parent, const char* Name, const QString& Caption, const char* BoxName,
    const char* EditName, const char* UpDownName, const char* UnitsName)
{
    TDelayControls c;
    c.Panel = named(new QWidget(Parent), Name);
    c.Box = named(new QCheckBox(Caption, c.Panel), BoxName);
    c.Edit = NewRangeEdit(c.Panel, EditName, 1, 3599, 30);
    c.UpDown = NewUpDown(c.Panel, UpDownName, c.Edit);
    c.Units = named(new QComboBox(c.Panel), UnitsName);
    c.Units->addItems({ Tr("hour(s)"), Tr("minute(s)"), Tr("seconds(s)") });
    auto* row = amountRow(c.Box, c.Edit, c.Units);
    // No margins, so the panel lines up with the other rows of its page.
    row->setContentsMargins(0, 0, 0, 0);
    c.Panel->setLayout(row);
    return c;
}

// Ticks or clears Box and enables the rest of its panel with it.
void enablePanel(QWidget* Panel, QCheckBox* Box, bool On)
{
    Box->setChecked(On);
    // Only the panel's direct children other than the box follow On; the box itself stays enabled
    // so it can be ticked again.
    for (QWidget* w : Panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != Box)
            w->setEnabled(On);
}

TUnitAmount shownAmount(const TRangeEdit* Edit, const TNumUpDown* UpDown, const QComboBox* Units)
{
    // The amount as shown: unit index, the edit's maximum and value, and the up-down's step.
    return { Units->currentIndex(), static_cast<int>(Edit->MaxValue()), static_cast<int>(Edit->Value()),
        UpDown->Increment() };
}

TDateTime pickedDateTime(const QDateEdit* Date, const QTimeEdit* Time)
{
    // Day number plus the time as a fraction of a day: 12:00 adds 43200000 / 86400000 = 0.5.
    return DateToDayNumber(Date->date()) + Time->time().msecsSinceStartOfDay() / 86400000.0;
}

void showDateTime(TDateTime Value, QDateEdit* Date, QTimeEdit* Time)
{
    // Splits the day number from the fraction: 45000.75 gives day 45000 and lround(0.75 * 86400) =
    // 64800 seconds, which is 18:00.
    const double days = std::floor(Value);
    // The clamp keeps a fraction that rounds up to 86400 on 23:59:59; QTime::addSecs would
    // otherwise wrap it to 00:00 of the same date.
    const int seconds = std::min(static_cast<int>(std::lround((Value - days) * 86400)), 86399);
    Date->setDate(DayNumberToDate(static_cast<int>(days)));
    Time->setTime(QTime(0, 0).addSecs(seconds));
}

// The platform's weekday bit of the day boxes, Monday first.
int dayBit(int Box)
{
    // Box 0 (Monday) gives 1 << 1 = 2, box 5 (Saturday) 1 << 6 = 64, and box 6 (Sunday) wraps to 1
    // << 0 = 1.
    return 1 << ((Box + 1) % 7);
}

// The full path of the running program; its tasks start it.
QString programFile()
{
    return ProgramFile::Path();
}

QString newTaskQuestionName(TLvAction Action)
{
    // The program named in Execute's question when no matching task exists yet.
    switch (Action) {
    case paSchedule:
        return QStringLiteral("LvPlaner");
    case paLvMailSafe:
        return QStringLiteral("LvMailSafe");
    default:
        return QStringLiteral("Lorvan Safekeep");
    }
}

// Clears the password field however a run ends.
class TPasswordGuard {
public:
    explicit TPasswordGuard(QLineEdit* Edit)
        : FEdit(Edit)
    {
    }
    ~TPasswordGuard() { FEdit->clear(); }
    // Not copyable, so exactly one guard clears its field.
    TPasswordGuard(const TPasswordGuard&) = delete;
    TPasswordGuard& operator=(const TPasswordGuard&) = delete;

private:
    QLineEdit* FEdit;
};

} // namespace

// wut starts as the default wake-up event query, the same one btEventResetClick returns to.
TTaskScheduleDialog::TTaskScheduleDialog(QWidget* Parent)
    : TLvDialog(Parent)
    , wut(DefaultWakeQuery())
{
    setObjectName(QStringLiteral("TaskScheduleDialog"));
    setWindowTitle(Tr("Scheduled Task Wizard"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    edJobName = named(new QLineEdit(this), "edJobName");
    edJobName->setReadOnly(true);
    edJobName->setMinimumWidth(360);
    top->addWidget(label(this, "laJobName", Tr("Name of scheduled task:"), edJobName));
    top->addWidget(edJobName, 1);
    layout->addLayout(top);

    // pcMain holds the program page and the schedule page; Execute decides which one the run opens
    // on.
    pcMain = named(new QStackedWidget(this), "pcMain");
    tsProgram = new TTaskProgramPage(pcMain);
    tsProgram->setWindowTitle(Tr("Settings"));
    pcMain->addWidget(tsProgram);
    tsSchedule = named(new QWidget(pcMain), "tsSchedule");
    tsSchedule->setWindowTitle(Tr("Schedule"));
    pcMain->addWidget(tsSchedule);
    layout->addWidget(pcMain, 1);

    // ---- Schedule page
    auto* sched = new QHBoxLayout(tsSchedule);
    auto* left = new QVBoxLayout;
    // The item index is what Pages stores as Choice and what ShowSchedulePage maps to a step page.
    rgCycle = named(new TPhRadioGroup(Tr("Perform this task:"),
                        { Tr("Daily"), Tr("Weekly"), Tr("Monthly"), Tr("One time only"), Tr("On logon"),
                            Tr("On waking up the computer") },
                        tsSchedule),
        "rgCycle");
    left->addWidget(rgCycle);
    cbEnabled = named(new QCheckBox(Tr("Schedule enabled"), tsSchedule), "cbEnabled");
    left->addWidget(cbEnabled);
    left->addStretch(1);
    sched->addLayout(left);
    auto* right = new QVBoxLayout;
    laTrigger = label(tsSchedule, "laTrigger", QString());
    QFont bold = laTrigger->font();
    bold.setBold(true);
    laTrigger->setFont(bold);
    right->addWidget(laTrigger);
    pcSteps = named(new QStackedWidget(tsSchedule), "pcSteps");
    right->addWidget(pcSteps, 1);
    // Hidden until Execute sets a warning text from the scheduler.
    laTicker = label(tsSchedule, "laTicker", QString());
    laTicker->setWordWrap(true);
    laTicker->hide();
    right->addWidget(laTicker);
    sched->addLayout(right, 1);

    // stepPage hands each new page's layout back through this pointer, and the following rows are
    // added to it.
    QVBoxLayout* page = nullptr;

    // Daily
    tsDaily = stepPage(pcSteps, "tsDaily", Tr("Settings for daily schedule:"), "tpStartDaily", "dpStartDaily",
        tpStartDaily, dpStartDaily, page);
    rbEveryDay = named(new QRadioButton(Tr("Every day"), tsDaily), "rbEveryDay");
    page->addWidget(rbEveryDay);
    rbSkipDays = named(new QRadioButton(Tr("Every"), tsDaily), "rbSkipDays");
    // Skipping days starts at every 2nd day and allows up to 99.
    reDays = NewRangeEdit(tsDaily, "reDays", 2, 99, 2);
    udDays = NewUpDown(tsDaily, "udDays", reDays);
    laDays = label(tsDaily, "laDays", Tr("days"), reDays);
    page->addLayout(amountRow(rbSkipDays, reDays, laDays));
    btAdvDaily = advancedButton(tsDaily, page, "btAdvDaily");

    // Weekly
    tsWeekly = stepPage(pcSteps, "tsWeekly", Tr("Settings for weekly schedule:"), "tpStartWeekly",
        "dpStartWeekly", tpStartWeekly, dpStartWeekly, page);
    reWeeks = NewRangeEdit(tsWeekly, "reWeeks", 1, 99, 1);
    udWeeks = NewUpDown(tsWeekly, "udWeeks", reWeeks);
    page->addLayout(amountRow(label(tsWeekly, "laEveryWeek", Tr("Every"), reWeeks), reWeeks,
        label(tsWeekly, "laWeeks", Tr("weeks"))));
    page->addWidget(label(tsWeekly, "laWeekDays", Tr("On the following days of the week")));
    auto* days = new QGridLayout;
    static const char* const dayNames[]
        = { "cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday" };
    const QStringList dayCaptions { Tr("Monday"), Tr("Tuesday"), Tr("Wednesday"), Tr("Thursday"),
        Tr("Friday"), Tr("Saturday"), Tr("Sunday") };
    // Days fill a four-column grid, Monday to Thursday in the first row and Friday to Sunday in
    // the second; every box shares one handler that keeps at least one day ticked.
    for (int i = 0; i < 7; ++i) {
        cbDays[i] = named(new QCheckBox(dayCaptions[i], tsWeekly), dayNames[i]);
        days->addWidget(cbDays[i], i / 4, i % 4);
        connect(cbDays[i], &QCheckBox::clicked, this, &TTaskScheduleDialog::cbMondayClick);
    }
    cbMonday = cbDays[0];
    cbSunday = cbDays[6];
    page->addLayout(days);
    btExtWeek = advancedButton(tsWeekly, page, "btExtWeek");

    // Monthly
    tsMonthly = stepPage(pcSteps, "tsMonthly", Tr("Settings for monthly schedule:"), "tpStartMonthly",
        "dpStartMonthly", tpStartMonthly, dpStartMonthly, page);
    auto* monthly = new QGridLayout;
    rbDayOfMonth = named(new QRadioButton(Tr("Days:"), tsMonthly), "rbDayOfMonth");
    // Items 1 to 31 plus Last make 32 items; Selected and SetSelected pass the chosen ones to and
    // from the pages.
    ccMonthDays = named(new TCheckComboBox(tsMonthly), "ccMonthDays");
    QStringList monthDays;
    for (int d = 1; d <= 31; ++d)
        monthDays << QString::number(d);
    monthDays << Tr("Last");
    ccMonthDays->SetItems(monthDays);
    ccMonthDays->setMaxVisibleItems(15);
    ccMonthDays->SetDefaultIndex(0);
    rbSpecialday = named(new QRadioButton(Tr("On:"), tsMonthly), "rbSpecialday");
    ccMonthStart = named(new TCheckComboBox(tsMonthly), "ccMonthStart");
    ccMonthStart->SetItems(
        { Tr("First|1st"), Tr("Second|2nd"), Tr("Third|3rd"), Tr("Fourth|4th"), Tr("Last") });
    ccMonthStart->SetDefaultIndex(0);
    ccWeekdays = named(new TCheckComboBox(tsMonthly), "ccWeekdays");
    ccWeekdays->SetItems({ Tr("Monday|Mo"), Tr("Tuesday|Tu"), Tr("Wednesday|We"), Tr("Thursday|Th"),
        Tr("Friday|Fr"), Tr("Saturday|Sa"), Tr("Sunday|Su") });
    ccWeekdays->SetDefaultIndex(0);
    monthly->addWidget(rbDayOfMonth, 0, 0);
    monthly->addWidget(ccMonthDays, 0, 1, 1, 2);
    monthly->addWidget(rbSpecialday, 1, 0);
    monthly->addWidget(ccMonthStart, 1, 1);
    monthly->addWidget(ccWeekdays, 1, 2);
    page->addLayout(monthly);
    page->addWidget(label(tsMonthly, "laMonths", Tr("of the following months:")));
    auto* months = new QGridLayout;
    static const char* const monthNames[] = { "cbJan", "cbFeb", "cbMar", "cbApr", "cbMay", "cbJun", "cbJul",
        "cbAug", "cbSep", "cbOct", "cbNov", "cbDec" };
    const QStringList monthCaptions { Tr("Jan"), Tr("Feb"), Tr("Mar"), Tr("Apr"), Tr("May"), Tr("Jun"),
        Tr("Jul"), Tr("Aug"), Tr("Sep"), Tr("Oct"), Tr("Nov"), Tr("Dec") };
    // Months fill two rows of six; bit i of TSchedulePages::Months is month i, January the lowest
    // bit.
    for (int i = 0; i < 12; ++i) {
        cbMonths[i] = named(new QCheckBox(monthCaptions[i], tsMonthly), monthNames[i]);
        months->addWidget(cbMonths[i], i / 6, i % 6);
        connect(cbMonths[i], &QCheckBox::clicked, this, &TTaskScheduleDialog::cbJanClick);
    }
    cbJan = cbMonths[0];
    page->addLayout(months);
    btExtMon = advancedButton(tsMonthly, page, "btExtMon");

    // One time
    tsOneTime = stepPage(pcSteps, "tsOneTime", Tr("Settings for one time trigger:"), "tpOneTime", "dpOneTime",
        tpOneTime, dpOneTime, page);
    // Only the one-time trigger offers a random delay; the event page below has its own fixed
    // delay panel.
    const TDelayControls random = delayPanel(tsOneTime, "paRandom",
        Tr("Delay task for up to (random delay):"), "cbRandom", "reRandom", "udRandom", "cbRndUnit");
    paRandom = random.Panel;
    cbRandom = random.Box;
    reRandom = random.Edit;
    udRandom = random.UpDown;
    cbRndUnit = random.Units;
    page->addWidget(paRandom);
    btAdvOneTime = advancedButton(tsOneTime, page, "btAdvOneTime");

    // Logon and waking up
    tsEvent = stepPage(pcSteps, "tsEvent", QString(), page);
    auto* eventTop = new QHBoxLayout;
    laEvent = label(tsEvent, "laEvent", Tr("On logon of:"));
    laUser = label(tsEvent, "laUser", QString());
    btEventEdit = named(new QToolButton(tsEvent), "btEventEdit");
    btEventEdit->setIcon(SuiteIcon(QStringLiteral("text-x-generic")));
    btEventEdit->setToolTip(Tr("User defined event"));
    btEventReset = named(new QToolButton(tsEvent), "btEventReset");
    btEventReset->setIcon(SuiteIcon(QStringLiteral("document-revert")));
    btEventReset->setToolTip(Tr("Reset to default event"));
    eventTop->addWidget(laEvent);
    eventTop->addWidget(laUser);
    eventTop->addStretch(1);
    eventTop->addWidget(btEventEdit);
    eventTop->addWidget(btEventReset);
    page->addLayout(eventTop);
    auto* activate = new QHBoxLayout;
    cbActivate = named(new QCheckBox(Tr("Activate:"), tsEvent), "cbActivate");
    dpEventTime = datePicker(tsEvent, "dpEventTime");
    tpEventTime = timePicker(tsEvent, "tpEventTime");
    activate->addWidget(cbActivate);
    activate->addWidget(dpEventTime);
    activate->addWidget(tpEventTime);
    activate->addStretch(1);
    page->addLayout(activate);
    const TDelayControls delay
        = delayPanel(tsEvent, "paDelay", Tr("Delay task for:"), "cbDelay", "reDelay", "udDelay", "cbDelUnit");
    paDelay = delay.Panel;
    cbDelay = delay.Box;
    reDelay = delay.Edit;
    udDelay = delay.UpDown;
    cbDelUnit = delay.Units;
    page->addWidget(paDelay);
    // The task runner fires every event trigger after a resume; what the
    // query asks for is not looked at, and the page says so.
    laEventNote = label(tsEvent, "laEventNote",
        Tr("The task starts at the first check after the computer has woken up. The event query is kept "
           "with the task but not evaluated on this computer."));
    laEventNote->setWordWrap(true);
    laEventNote->setEnabled(false);
    page->addWidget(laEventNote);
    btEvAdv = advancedButton(tsEvent, page, "btEvAdv");

    // Account
    tsUser = stepPage(pcSteps, "tsUser", QString(), page);
    leDesc = named(new QLineEdit(tsUser), "leDesc");
    page->addWidget(label(tsUser, "laDesc", Tr("Description:"), leDesc));
    page->addWidget(leDesc);
    auto* security = named(new QGroupBox(Tr("Start this task:"), tsUser), "gbSecurity");
    auto* sec = new QGridLayout(security);
    rbLoggedUser = named(new QRadioButton(Tr("As logged-on user"), security), "rbLoggedUser");
    rbAnyUser = named(new QRadioButton(Tr("As any user with password"), security), "rbAnyUser");
    edUser = named(new QLineEdit(security), "edUser");
    edPwd = named(new QLineEdit(security), "edPwd");
    edPwd->setEchoMode(QLineEdit::Password);
    cbRunLevel = named(new QCheckBox(Tr("Run with highest privileges"), security), "cbRunLevel");
    sec->addWidget(rbLoggedUser, 0, 0, 1, 2);
    sec->addWidget(rbAnyUser, 1, 0, 1, 2);
    sec->addWidget(label(security, "laUserName", Tr("User name:"), edUser), 2, 0);
    sec->addWidget(edUser, 2, 1);
    // Tasks run as the user who owns them: nothing checks the password, and
    // the fields say so instead of pretending.
    edPwd->setToolTip(Tr("Scheduled tasks run under your own account; the password this choice asks for is "
                         "not checked and never stored."));
    cbRunLevel->setToolTip(Tr("Kept with the task; the task runner does not raise its privileges."));
    // Stays disabled as a plain note next to the run-level box, with the same tooltip.
    laRunLevel = named(new QLabel(Tr("(not available on this system)"), security), "laRunLevel");
    laRunLevel->setEnabled(false);
    laRunLevel->setToolTip(cbRunLevel->toolTip());
    laPwd = label(security, "laPwd", Tr("Password:"), edPwd);
    sec->addWidget(laPwd, 3, 0);
    sec->addWidget(edPwd, 3, 1);
    auto* runLevel = new QHBoxLayout;
    runLevel->addWidget(cbRunLevel);
    runLevel->addWidget(laRunLevel, 1);
    sec->addLayout(runLevel, 4, 0, 1, 2);
    page->addWidget(security);
    page->addStretch(1);

    // ---- Buttons
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnBack = NewButton(this, QStringLiteral("btnBack"), Tr("Back"));
    btnBack->setIcon(SuiteIcon(QStringLiteral("go-previous")));
    btnNext = NewButton(this, QStringLiteral("btnNext"), Tr("Next"));
    btnCancel = NewButton(this, QStringLiteral("btnCancel"), Tr("Cancel"), mrCancel);
    btnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    SetDefaultButton(btnNext);
    SetCancelButton(btnCancel);
    ShowNextCaption(false);

    // All five advanced buttons edit the same AdvSet, whichever step page they sit on.
    for (QPushButton* b : { btAdvDaily, btExtWeek, btExtMon, btAdvOneTime, btEvAdv })
        connect(b, &QPushButton::clicked, this, &TTaskScheduleDialog::btAdvDailyClick);
    connect(rgCycle, &TPhRadioGroup::ItemClicked, this, &TTaskScheduleDialog::rgCycleClick);
    connect(btnNext, &QPushButton::clicked, this, &TTaskScheduleDialog::btnNextClick);
    connect(btnBack, &QPushButton::clicked, this, &TTaskScheduleDialog::btnBackClick);
    connect(btEventEdit, &QToolButton::clicked, this, &TTaskScheduleDialog::btEventEditClick);
    connect(btEventReset, &QToolButton::clicked, this, &TTaskScheduleDialog::btEventResetClick);
    connect(cbRandom, &QCheckBox::clicked, this, &TTaskScheduleDialog::EnableRandomDelay);
    connect(cbDelay, &QCheckBox::clicked, this, &TTaskScheduleDialog::EnableDelay);
    connect(cbActivate, &QCheckBox::clicked, this, &TTaskScheduleDialog::EnableEventStart);
    connect(cbRndUnit, &QComboBox::activated, this, &TTaskScheduleDialog::cbRndUnitCloseUp);
    connect(cbDelUnit, &QComboBox::activated, this, &TTaskScheduleDialog::cbDelUnitCloseUp);
    // A date or time changed on any page is copied to all five pickers by SyncDates and SyncTimes.
    for (QDateEdit* d : { dpStartDaily, dpStartWeekly, dpStartMonthly, dpOneTime, dpEventTime })
        connect(d, &QDateEdit::dateChanged, this, &TTaskScheduleDialog::SyncDates);
    for (QTimeEdit* t : { tpStartDaily, tpStartWeekly, tpStartMonthly, tpOneTime, tpEventTime })
        connect(t, &QTimeEdit::timeChanged, this, &TTaskScheduleDialog::SyncTimes);
    connect(rbEveryDay, &QRadioButton::clicked, this, &TTaskScheduleDialog::rbEveryDayClick);
    connect(rbSkipDays, &QRadioButton::clicked, this, &TTaskScheduleDialog::rbEveryDayClick);
    connect(rbDayOfMonth, &QRadioButton::clicked, this, &TTaskScheduleDialog::rbDayOfMonthClick);
    connect(rbSpecialday, &QRadioButton::clicked, this, &TTaskScheduleDialog::rbDayOfMonthClick);
    connect(rbLoggedUser, &QRadioButton::clicked, this, &TTaskScheduleDialog::UpdateAccountControls);
    connect(rbAnyUser, &QRadioButton::clicked, this, &TTaskScheduleDialog::UpdateAccountControls);

    SetStaticTextTabStops(this, ScreenReaderActive);
    TSchedulePages p;
    TAdvancedSettings a;
    // The controls start from pages reset to the current time, and the advanced settings from the
    // same reset.
    ResetSchedulePages(p, a, NowDateTime());
    SetPages(p);
    AdvSet = a;
}

// ---- Pages ------------------------------------------------------------------

TSchedulePages TTaskScheduleDialog::Pages()
{
    TSchedulePages p;
    p.Choice = rgCycle->ItemIndex();
    p.Enabled = cbEnabled->isChecked();
    // The pickers of the chosen trigger's page; they all show the same.
    switch (p.Choice) {
    case scWeekly:
        p.Start = pickedDateTime(dpStartWeekly, tpStartWeekly);
        break;
    case scMonthly:
        p.Start = pickedDateTime(dpStartMonthly, tpStartMonthly);
        break;
    case scOneTime:
        p.Start = pickedDateTime(dpOneTime, tpOneTime);
        break;
    case scLogon:
    case scWakeUp:
        p.Start = pickedDateTime(dpEventTime, tpEventTime);
        break;
    default:
        p.Start = pickedDateTime(dpStartDaily, tpStartDaily);
        break;
    }
    p.EveryDay = rbEveryDay->isChecked();
    p.Days = static_cast<int>(reDays->Value());
    p.Weeks = static_cast<int>(reWeeks->Value());
    // Day bits are ORed from zero: Monday and Sunday give 2 | 1 = 3.
    p.DaysOfWeek = 0;
    for (int i = 0; i < 7; ++i)
        if (cbDays[i]->isChecked())
            p.DaysOfWeek |= dayBit(i);
    p.DayOfMonth = rbDayOfMonth->isChecked();
    p.MonthDays = ccMonthDays->Selected();
    p.MonthWeeks = ccMonthStart->Selected();
    p.MonthWeekdays = ccWeekdays->Selected();
    // January is bit 0 and December bit 11: January and March give 1 | 4 = 5.
    p.Months = 0;
    for (int i = 0; i < 12; ++i)
        if (cbMonths[i]->isChecked())
            p.Months |= 1 << i;
    p.UseRandomDelay = cbRandom->isChecked();
    p.RandomDelay = shownAmount(reRandom, udRandom, cbRndUnit);
    p.EventStart = cbActivate->isChecked();
    p.UseDelay = cbDelay->isChecked();
    p.Delay = shownAmount(reDelay, udDelay, cbDelUnit);
    // The event query lives in wut, not in a control.
    p.Query = wut;
    // LogonUser comes from the label, which UpdateAccountControls and btnNextClick fill with the
    // user name.
    p.LogonUser = laUser->text();
    p.Description = leDesc->text();
    p.LoggedUser = rbLoggedUser->isChecked();
    p.User = edUser->text();
    p.HighestRunLevel = cbRunLevel->isChecked();
    return p;
}

void TTaskScheduleDialog::SetPages(const TSchedulePages& APages)
{
    rgCycle->SetItemIndex(APages.Choice);
    cbEnabled->setChecked(APages.Enabled);
    // The start goes to the daily pickers only; the explicit sync copies it to the others even
    // when the daily value did not change and so sent no signal.
    showDateTime(APages.Start, dpStartDaily, tpStartDaily);
    SyncDates(dpStartDaily->date());
    SyncTimes(tpStartDaily->time());
    rbEveryDay->setChecked(APages.EveryDay);
    rbSkipDays->setChecked(!APages.EveryDay);
    reDays->SetValue(APages.Days);
    // Setting the radio buttons emits no clicked signal, so the handler is called directly to set
    // the enabled state of the day count.
    rbEveryDayClick();
    reWeeks->SetValue(APages.Weeks);
    for (int i = 0; i < 7; ++i)
        cbDays[i]->setChecked(APages.DaysOfWeek & dayBit(i));
    rbDayOfMonth->setChecked(APages.DayOfMonth);
    rbSpecialday->setChecked(!APages.DayOfMonth);
    ccMonthDays->SetSelected(APages.MonthDays);
    ccMonthStart->SetSelected(APages.MonthWeeks);
    ccWeekdays->SetSelected(APages.MonthWeekdays);
    // The same for the monthly choice: the handler enables either the day list or the weekday
    // lists.
    rbDayOfMonthClick();
    for (int i = 0; i < 12; ++i)
        cbMonths[i]->setChecked(APages.Months & (1 << i));
    ShowUnitAmount(APages.RandomDelay, reRandom, udRandom, cbRndUnit);
    // EnableRandomDelay also ticks or clears the box, so the flag needs no separate setChecked.
    EnableRandomDelay(APages.UseRandomDelay);
    ShowUnitAmount(APages.Delay, reDelay, udDelay, cbDelUnit);
    EnableDelay(APages.UseDelay);
    EnableEventStart(APages.EventStart);
    wut = APages.Query;
    leDesc->setText(APages.Description);
    rbLoggedUser->setChecked(APages.LoggedUser);
    rbAnyUser->setChecked(!APages.LoggedUser);
    edUser->setText(APages.User);
    // The user field and the password follow the logged-on choice as in UpdateAccountControls, but
    // the stored user name is kept instead of the current one.
    edUser->setEnabled(!APages.LoggedUser);
    edPwd->setVisible(!APages.LoggedUser);
    laPwd->setVisible(!APages.LoggedUser);
    laUser->setText(APages.LogonUser);
    cbRunLevel->setChecked(APages.HighestRunLevel);
}

void TTaskScheduleDialog::ShowSchedulePage()
{
    // The clamp keeps an out-of-range choice on a valid entry of ScheduleStepPages, which maps
    // each choice to its step page.
    const int choice = std::clamp(rgCycle->ItemIndex(), 0, 5);
    pcSteps->setCurrentIndex(ScheduleStepPages[choice]);
    // Logon and wake-up share the event page; only wake-up lets its event query be edited, other
    // choices leave the buttons as they were.
    if (choice == scLogon) {
        laEvent->setText(Tr("On logon of:"));
        btEventEdit->setVisible(false);
    } else if (choice == scWakeUp) {
        laEvent->setText(Tr("On waking up the computer:"));
        btEventEdit->setVisible(true);
    }
    // isVisibleTo is measured against tsEvent, so the reset button follows the edit button even
    // before the page is on screen.
    btEventReset->setVisible(btEventEdit->isVisibleTo(tsEvent));
    laEventNote->setVisible(choice == scWakeUp);
    // The page title is the label text without its access-key marker.
    tsEvent->setWindowTitle(AccessKeys::PlainCaption(laEvent->text()));
    laUser->setVisible(choice == scLogon);
    // Every step page has Next; Done appears only on the account page.
    ShowNextCaption(false);
}

void TTaskScheduleDialog::ShowNextCaption(bool ADone)
{
    if (ADone) {
        btnNext->setText(Tr("Done"));
        btnNext->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        // Back to left to right, since the Next caption puts its icon on the right.
        btnNext->setLayoutDirection(Qt::LeftToRight);
    } else {
        btnNext->setText(Tr("Next"));
        btnNext->setIcon(SuiteIcon(QStringLiteral("go-next")));
        // The arrow stands right of the caption.
        btnNext->setLayoutDirection(Qt::RightToLeft);
    }
}

// ---- Handlers -----------------------------------------------------------------

void TTaskScheduleDialog::rgCycleClick()
{
    // On the program page there is no step page to switch; ShowSchedulePage runs when Next opens
    // the schedule page.
    if (pcMain->currentWidget() == tsSchedule)
        ShowSchedulePage();
}

void TTaskScheduleDialog::btnNextClick()
{
    // Three stops: program page to step page, step page to account page, and account page to
    // closing with OK.
    if (pcMain->currentWidget() == tsProgram) {
        if (!tsProgram->CheckPage())
            return;
        pcMain->setCurrentWidget(tsSchedule);
        ShowSchedulePage();
    } else if (pcSteps->currentIndex() != AccountPage) {
        pcSteps->setCurrentIndex(AccountPage);
        ShowNextCaption(true);
        // The password field gets the focus only when the any-user choice shows it.
        if (edPwd->isVisibleTo(tsUser))
            edPwd->setFocus();
    } else {
        // The choice that runs the task without a login asks for the
        // account's password; none at all is a slip, not a choice.
        if (rbAnyUser->isChecked() && edPwd->text().isEmpty()) {
            ErrorDialog(SafeFormat(Tr("Please enter the password of the user account \"%s\" for a task that "
                                      "runs whether you are logged on or not!"),
                { edUser->text() }));
            edPwd->setFocus();
            return;
        }
        // A task that can never start unattended is said so now, not at
        // its first failed run; the user may go back and mend it.
        if (!ShowProgPage && FTaskCheck)
            if (const QString why = FTaskCheck(FCmdLine); !why.isEmpty()
                && !ConfirmDialog(why + QStringLiteral("\r\n") + Tr("Create the task anyway?")))
                return;
        // laUser takes the final user name, which Pages then returns as LogonUser.
        laUser->setText(edUser->text());
        SetModalResult(mrOk);
        return;
    }
    // Reached only after the first two stops; the account page returns before this line.
    btnBack->setEnabled(true);
}

void TTaskScheduleDialog::btnBackClick()
{
    // From a step page, Back returns to the program page when the run has one, and Back is
    // disabled there.
    if (ShowProgPage && pcMain->currentWidget() == tsSchedule && pcSteps->currentIndex() != AccountPage) {
        btnBack->setEnabled(false);
        pcMain->setCurrentWidget(tsProgram);
        return;
    }
    // From the account page, Back returns to the choice's step page and stays usable only when a
    // program page lies further back.
    btnBack->setEnabled(ShowProgPage);
    pcSteps->setCurrentIndex(ScheduleStepPages[std::clamp(rgCycle->ItemIndex(), 0, 5)]);
    ShowNextCaption(false);
}

void TTaskScheduleDialog::btAdvDailyClick()
{
    // The advanced settings are changed in place; Pages and WriteSchedulePages take them from
    // AdvSet.
    EditAdvancedSchedule(AdvSet);
}

void TTaskScheduleDialog::btEventEditClick()
{
    QString query = wut;
    // The query is shown one element per line for editing: "<a><b>" becomes "<a>" and "<b>" on two
    // lines; all line breaks are removed again before it is kept.
    query.replace(QStringLiteral("><"), QStringLiteral(">\n<"));
    if (!InputMemoText(BottomLeftPos(btEvAdv), AccessKeys::PlainCaption(laEvent->text()),
            Tr("Query string to select the event:"), query))
        return;
    query.remove(u'\r');
    query.remove(u'\n');
    wut = query;
}

void TTaskScheduleDialog::btEventResetClick()
{
    // Only the stored query changes; no control shows it.
    wut = DefaultWakeQuery();
}

void TTaskScheduleDialog::EnableRandomDelay(bool AEnabled)
{
    enablePanel(paRandom, cbRandom, AEnabled);
}

void TTaskScheduleDialog::EnableDelay(bool AEnabled)
{
    enablePanel(paDelay, cbDelay, AEnabled);
}

void TTaskScheduleDialog::EnableEventStart(bool AEnabled)
{
    // Ticks or clears the box as well, so SetPages and the box's own click share this path.
    cbActivate->setChecked(AEnabled);
    dpEventTime->setEnabled(AEnabled);
    tpEventTime->setEnabled(AEnabled);
}

void TTaskScheduleDialog::cbRndUnitCloseUp()
{
    // A new unit replaces the amount, range and step with that unit's defaults from
    // DelayUnitDefault, so a number meant as seconds is not kept as hours.
    ShowUnitAmount(DelayUnitDefault(cbRndUnit->currentIndex()), reRandom, udRandom, cbRndUnit);
}

void TTaskScheduleDialog::cbDelUnitCloseUp()
{
    ShowUnitAmount(DelayUnitDefault(cbDelUnit->currentIndex()), reDelay, udDelay, cbDelUnit);
}

void TTaskScheduleDialog::SyncDates(const QDate& ADate)
{
    // setDate on each picker emits dateChanged again; the flag turns those nested calls away and
    // also blocks SyncTimes meanwhile.
    if (FSyncing)
        return;
    FSyncing = true;
    for (QDateEdit* d : { dpStartDaily, dpStartWeekly, dpStartMonthly, dpOneTime, dpEventTime })
        d->setDate(ADate);
    FSyncing = false;
}

void TTaskScheduleDialog::SyncTimes(const QTime& ATime)
{
    // The same guard as in SyncDates, shared between both handlers.
    if (FSyncing)
        return;
    FSyncing = true;
    for (QTimeEdit* t : { tpStartDaily, tpStartWeekly, tpStartMonthly, tpOneTime, tpEventTime })
        t->setTime(ATime);
    FSyncing = false;
}

void TTaskScheduleDialog::cbMondayClick()
{
    // Only while the dialog shows: clearing the last ticked day ticks Monday again, so a weekly
    // schedule keeps a day.
    if (!isVisible())
        return;
    for (QCheckBox* c : cbDays)
        if (c->isChecked())
            return;
    cbMonday->setChecked(true);
}

void TTaskScheduleDialog::cbJanClick()
{
    // The same for months: clearing the last ticked month ticks January again.
    for (QCheckBox* c : cbMonths)
        if (c->isChecked())
            return;
    cbJan->setChecked(true);
}

void TTaskScheduleDialog::rbEveryDayClick()
{
    // The day count and its up-down serve only the "Every n days" choice.
    const bool skip = rbSkipDays->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> { reDays, udDays, laDays })
        w->setEnabled(skip);
}

void TTaskScheduleDialog::rbDayOfMonthClick()
{
    // Day numbers and the nth-weekday lists are used in turn, never together.
    const bool days = rbDayOfMonth->isChecked();
    ccMonthDays->setEnabled(days);
    ccMonthStart->setEnabled(!days);
    ccWeekdays->setEnabled(!days);
}

void TTaskScheduleDialog::UpdateAccountControls()
{
    const bool logged = rbLoggedUser->isChecked();
    // The logged-on choice takes the current domain user name; the other choice keeps what is
    // typed.
    if (logged)
        edUser->setText(GetDomainUserName());
    edUser->setEnabled(!logged);
    edPwd->setVisible(!logged);
    laPwd->setVisible(!logged);
    // laUser shows the same name on the logon page.
    laUser->setText(edUser->text());
}

bool TTaskScheduleDialog::FormKeyDown(QKeyEvent* Event)
{
    // F1 without modifiers opens the scheduler help page; every other key goes to the base dialog.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        ShowHelp(QStringLiteral("lv-sched.html"));
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

QString TTaskScheduleDialog::HintText(QWidget* Control) const
{
    if (!Control)
        return QString();
    // A radio button is described by the title of the nearest group box above it, up to the
    // dialog, else by its own tooltip.
    if (qobject_cast<QRadioButton*>(Control)) {
        for (QWidget* p = Control->parentWidget(); p && p != this; p = p->parentWidget())
            if (auto* g = qobject_cast<QGroupBox*>(p))
                return g->title();
        return Control->toolTip();
    }
    // A line edit is described by its tooltip, then its placeholder, then the text of a label
    // whose buddy it is; the text is empty when none applies.
    if (auto* e = qobject_cast<QLineEdit*>(Control)) {
        if (!e->toolTip().isEmpty())
            return e->toolTip();
        if (!e->placeholderText().isEmpty())
            return e->placeholderText();
        for (QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == e)
                return l->text();
        return QString();
    }
    return TLvDialog::HintText(Control);
}

void TTaskScheduleDialog::showEvent(QShowEvent* Event)
{
    // The check combos are set up on each show, after SetPages has given them their selection.
    for (TCheckComboBox* c : { ccMonthDays, ccMonthStart, ccWeekdays })
        c->Init();
    // Unless the dialog reopens on the account page, the button reads Next.
    if (pcSteps->currentIndex() != AccountPage)
        ShowNextCaption(false);
    TLvDialog::showEvent(Event);
}

// ---- Services -----------------------------------------------------------------

void TTaskScheduleDialog::InitTaskScheduler(TWinTaskScheduler* ATaskSchedule)
{
    // Every task query below goes through this scheduler's folder and returns nothing while it is
    // unset.
    TaskSchedule = ATaskSchedule;
}

void TTaskScheduleDialog::InitStarterDialog(TStarterTaskEditor AEditor)
{
    // Used by Execute on a paStarter run to edit a task chosen from the list before the wizard
    // opens.
    FStarterEditor = std::move(AEditor);
}

void TTaskScheduleDialog::InitTaskCheck(TTaskCommandCheck ACheck)
{
    // Asked before closing with OK when the run has no program page; a non-empty answer needs the
    // user's consent.
    FTaskCheck = std::move(ACheck);
}

QString TTaskScheduleDialog::TaskSchedulerErrorMessage(int ACode)
{
    // SchedulerTooOld gets its own message; any other code is described by the system's error
    // text.
    if (ACode == SchedulerTooOld)
        return Tr("Windows Task Scheduler 2.0 is not available on Windows XP");
    return SafeFormat(Tr("Error on opening the scheduled tasks:\r\n%s"), { SystemErrorMessage(ACode) });
}

int TTaskScheduleDialog::GetActiveTasks(
    const QString& AFilter, QStringList& AList, QList<int>* AIndexes) const
{
    // Both outputs are cleared first, so a missing folder leaves them empty; AIndexes gets the
    // 0-based folder indexes of the tasks whose applications match AFilter, and the return value
    // is 0 in every case.
    AList.clear();
    if (AIndexes)
        AIndexes->clear();
    TWinTaskFolder* folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder)
        return 0;
    for (int i = 0; i < folder->TaskCount(); ++i) {
        TWinRegisteredTask* t = folder->Tasks(i);
        if (t->IndexOfApp(AFilter) < 0)
            continue;
        AList << t->TaskName();
        if (AIndexes)
            *AIndexes << i;
    }
    return 0;
}

int TTaskScheduleDialog::GetUserTask(TLvAction ALvAction, const QString& UserId) const
{
    TWinTaskFolder* folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder)
        return 0;
    // Tasks are matched by their user data, compared case-folded and locale-aware; the result is
    // the 1-based index of the first match, 0 for none or no folder.
    const QString wanted = TaskUserData(ALvAction, UserId);
    for (int i = 0; i < folder->TaskCount(); ++i)
        if (QString::localeAwareCompare(
                folder->Tasks(i)->Definition()->UserData().toCaseFolded(), wanted.toCaseFolded())
            == 0)
            return i + 1;
    return 0;
}

QString TTaskScheduleDialog::GetStatus(int AIndex) const
{
    TWinTaskFolder* folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    // AIndex counts from 1; when it is out of range or there is no folder, the text is empty.
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return QString();
    const TWinRegisteredTask* t = folder->Tasks(AIndex - 1);
    // Three lines joined by CR LF: status, last run time and next run time.
    return Tr("Status") + QStringLiteral(": ") + t->StatusAsString() + QStringLiteral("\r\n")
        + Tr("Last run time") + QStringLiteral(": ") + t->LastRunTimeAsString() + QStringLiteral("\r\n")
        + Tr("Next run time") + QStringLiteral(": ") + t->NextRunTimeAsString();
}

void TTaskScheduleDialog::RunTask(int AIndex)
{
    TWinTaskFolder* folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    // AIndex counts from 1; an index out of range starts nothing and says nothing.
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return;
    try {
        folder->Tasks(AIndex - 1)->Run();
    } catch (const ETaskError& e) {
        // A start that did not happen must not look like one that did.
        ErrorDialog(SystemErrorMessage(static_cast<int>(e.ErrorCode())) + QStringLiteral(" - \"")
            + e.Message() + u'"');
    }
}

void TTaskScheduleDialog::DeleteTask(int AIndex)
{
    TWinTaskFolder* folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return;
    // The task is deleted by its name, so the index only picks which one.
    if (!folder->DeleteTask(folder->Tasks(AIndex - 1)->TaskName()))
        ErrorDialog(folder->ErrorMessage());
}

int TTaskScheduleDialog::DeleteTrigger(int AIndex, int ATrgIndex)
{
    // Results: 1 registered, 4 a logon failure, and 2 for no scheduler, an index out of range, a
    // trigger not removed, a cancelled password or any other failure.
    if (!IsAvailable())
        return 2;
    TWinTaskFolder* folder = TaskSchedule->TaskFolder();
    if (!folder || AIndex < 1 || AIndex > folder->TaskCount())
        return 2;
    TWinRegisteredTask* task = folder->Tasks(AIndex - 1);
    const QString name = task->TaskName();
    TWinTask* def = task->Definition();
    // The trigger is removed from the definition in memory first; nothing is stored until
    // RegisterTask.
    if (!def->DeleteTrigger(ATrgIndex)) {
        ErrorDialog(SafeFormat(Tr("Error deleting schedule %u"), { unsigned(ATrgIndex + 1) }));
        return 2;
    }
    const QString user = def->UserId();
    QString pwd;
    // Only a logon type other than ltToken needs the account password to store the task again;
    // cancelling refreshes the folder instead of keeping the changed definition.
    if (def->LogonType() != ltToken
        && InputPassword(name, Tr("To change this scheduled task requires a password!"), false, pwd)
            != mrOk) {
        folder->Refresh();
        return 2;
    }
    // The task object is rebuilt by the registration; nothing of it is used
    // afterwards.
    const int r = folder->RegisterTask(name, def, user, pwd);
    // The password copy is cleared right after use.
    pwd.clear();
    if (r >= 0)
        return 1;
    const std::uint32_t code = folder->ErrorCode();
    int result = 2;
    // A logon failure gets the general message and result 4; other errors show the folder's own
    // message with result 2.
    if (IsLogonFailure(code)) {
        ErrorDialog(SystemErrorMessage(static_cast<int>(code)) + QStringLiteral("\r\n")
            + Tr("Could not create or modify scheduled task!"));
        result = 4;
    } else {
        ErrorDialog(SystemErrorMessage(static_cast<int>(code)) + QStringLiteral(" - \"")
            + folder->ErrorMessage() + u'"');
    }
    folder->Refresh();
    return result;
}

QString TTaskScheduleDialog::DayName(int ADay, bool ALong)
{
    // The locale counts from Monday (1) to Sunday (7).
    const int day = ADay % 7 == 0 ? 7 : ADay % 7;
    // Any ADay is wrapped: 0, 7 and 14 give 7, Sunday; 1 and 8 give Monday.
    return QLocale().dayName(day, ALong ? QLocale::LongFormat : QLocale::ShortFormat);
}

// ---- The wizard ---------------------------------------------------------------

int TTaskScheduleDialog::Execute(int AIndex, TLvAction ALvAction, const QString& APath, const QString& ATask,
    const QString& AOptions, int& ATaskNr, int& ATrgNr, bool Retry)
{
    // A task given by index is edited at trigger 0.
    return Execute(AIndex, 0, ALvAction, APath, ATask, AOptions, ATaskNr, ATrgNr, Retry);
}

int TTaskScheduleDialog::Execute(int AIndex, TLvAction ALvAction, const QString& APath, const QString& ATask,
    const QString& AOptions, bool Retry)
{
    // The task and trigger numbers of the run are not handed back to the caller.
    int task = 0, trigger = 0;
    return Execute(AIndex, 0, ALvAction, APath, ATask, AOptions, task, trigger, Retry);
}

TWinTask* TTaskScheduleDialog::takeTask(int AIndex, QString& AName, int& ATrgIndex)
{
    // AIndex is 0-based and must be in range; the trigger index becomes -1 for a task without
    // triggers and is kept otherwise.
    TWinRegisteredTask* t = TaskSchedule->TaskFolder()->Tasks(AIndex);
    AName = t->TaskName();
    if (t->Definition()->TriggerCount() == 0)
        ATrgIndex = -1;
    return t->Definition();
}

int TTaskScheduleDialog::Execute(int AIndex, int ATrgIndex, TLvAction ALvAction, const QString& APath,
    const QString& ATask, const QString& AOptions, int& ATaskNr, int& ATrgNr, bool Retry)
{
    // Declared before any return, so even the first error path leaves the password field empty.
    TPasswordGuard clearPassword(edPwd);
    // ATaskNr reads 0 unless a path below sets it.
    ATaskNr = 0;
    // Results: 1 registered, 2 cancelled or failed, 6 the list changed during selection, 7 no
    // paStarter task found, otherwise what RegistrationFailureResult makes of the error code.
    if (!IsAvailable() || !TaskSchedule->TaskFolder()) {
        ErrorDialog(Tr("Scheduled tasks are not available on this computer!"));
        return 2;
    }

    // Preparation
    FPath = SetDirName(APath);
    btnBack->setEnabled(false);
    pcSteps->setCurrentIndex(0);
    LvAction = ALvAction;
    FCmdLine.clear();
    // Actions with a program page open on it; the others open on the schedule page with Back
    // disabled.
    ShowProgPage = HasProgramPage(ALvAction);
    pcMain->setCurrentWidget(ShowProgPage ? static_cast<QWidget*>(tsProgram) : tsSchedule);
    tsProgram->FPath = FPath;
    ActionText = tsProgram->SetActionTexts(ALvAction);
    setWindowTitle(Tr("Scheduled task wizard") + QStringLiteral(" (") + ActionText + u')');
    // AIndex: above 0 an existing task counted from 1, 0 a task picked from the list, below 0 a
    // new task, and -2 a task imported from the file ATask.
    bool isNew = AIndex < 0;

    // Finding the task
    QString regName;
    TWinTask* def = nullptr;
    std::unique_ptr<TWinTask> newDef;
    int taskIndex = -1;
    int trgIndex = ATrgIndex;
    if (AIndex > 0) {
        // An index past the folder's count ends the run with 2 and no message.
        if (AIndex > TaskSchedule->TaskFolder()->TaskCount())
            return 2;
        taskIndex = AIndex - 1;
        def = takeTask(taskIndex, regName, trgIndex);
    } else if (AIndex == 0) {
        int selected = -1;
        int selTrigger = 0;
        // The list shows the tasks whose application matches the running program's file name.
        const int r = SelectSchedTask(
            ActionText, TaskSchedule, QFileInfo(programFile()).fileName(), selected, selTrigger);
        switch (r) {
        case 1: {
            taskIndex = selected;
            trgIndex = selTrigger;
            def = takeTask(taskIndex, regName, trgIndex);
            // For paStarter runs the starter editor may change the name and the arguments of the
            // first program action before the wizard opens; cancelling it reports the chosen task
            // with trigger 0 and result 2.
            const int exec = def->IndexOfNextExecAction(0);
            if (ALvAction == paStarter && exec >= 0 && FStarterEditor) {
                QString args = def->Actions(exec)->Arguments();
                QString name = regName;
                if (!FStarterEditor(Tr("Edit scheduled task"), Tr("Name of task:"), false, AOptions, name,
                        args, Tr("Next"))) {
                    ATaskNr = taskIndex;
                    ATrgNr = 0;
                    return 2;
                }
                def->Actions(exec)->SetArguments(args);
                regName = name;
            }
            break;
        }
        // No matching task: for paStarter runs that is an error with result 7; otherwise the user
        // may switch to making a new task.
        case 7:
            if (ALvAction == paStarter) {
                ErrorDialog(
                    SafeFormat(Tr("No scheduled tasks using %s found!"), { QStringLiteral("LvStarter") }));
                return 7;
            }
            if (!ConfirmDialog(SafeFormat(Tr("No scheduled tasks using %s found!\r\nCreate new task?"),
                    { newTaskQuestionName(ALvAction) })))
                return 2;
            isNew = true;
            break;
        case 6:
            return 6;
        // Closing the list, or any other result, returns 2 with the selected task's number.
        default:
            ATaskNr = selected;
            ATrgNr = 0;
            return 2;
        }
    }

    if (isNew) {
        // The proposal gives the name and the command line; the folder is refreshed first so the
        // name check sees the current tasks.
        const TNewTaskProposal proposal = ProposeNewTask(ALvAction, FPath, ATask, AOptions);
        FCmdLine = proposal.CommandLine;
        TaskSchedule->Refresh();
        TWinTaskFolder* folder = TaskSchedule->TaskFolder();
        if (!folder) {
            ErrorDialog(Tr("Scheduled tasks are not available on this computer!"));
            return 2;
        }
        regName = proposal.Name;
        int found = folder->IndexOfTask(regName);
        // Starter and planner runs take the proposed name as it is; the others ask for a name
        // until it is a valid, non-blank file name or the input is cancelled.
        if (found < 0 && ALvAction != paStarter && ALvAction != paSchedule) {
            for (;;) {
                if (!InputText(
                        DefaultDialogPos, ActionText, Tr("Name of new scheduled task:"), false, regName))
                    return 2;
                if (IsValidFileName(regName) && !regName.trimmed().isEmpty())
                    break;
                ErrorDialog(Tr("Task Scheduler") + QStringLiteral("\r\n")
                    + SafeFormat(Tr("\"%s\" contains invalid characters (%s)!"),
                        { regName, QStringLiteral("* ? < > : \" / \\ |") }));
            }
            // A name typed over the proposal may be another task's: it is
            // offered for editing like the proposal, never overwritten.
            found = folder->IndexOfTask(regName);
        }
        if (found < 0) {
            // Anything that throws a std::exception while the definition is made ends the run with
            // an error message and 2.
            try {
                newDef = TaskSchedule->NewTask();
                // -2 imports the task's XML from the file ATask; a read error becomes an
                // ETaskError with the errno turned into an HRESULT.
                if (AIndex == -2) {
                    QString xml;
                    if (const int e = TaskStore::ReadImportFile(ATask, xml))
                        throw ETaskError(static_cast<std::uint32_t>(HResultFromErrno(e)),
                            SystemErrorMessage(HResultFromErrno(e)));
                    try {
                        newDef->SetXmlText(xml);
                    } catch (const ETaskError& e) {
                        // Which file was refused matters when many are imported.
                        throw ETaskError(e.ErrorCode(), u'"' + ATask + QStringLiteral("\": ") + e.Message());
                    }
                    // An imported task is edited at its first trigger; a new one has no trigger
                    // yet, hence -1.
                    trgIndex = 0;
                } else {
                    FillNewTask(*newDef, programFile(), FCmdLine, NowDateTime());
                    trgIndex = -1;
                }
            } catch (const std::exception& e) {
                ErrorDialog(Tr("Error creating new scheduled task!") + QStringLiteral("\r\n- ")
                    + QString::fromUtf8(e.what()));
                return 2;
            }
            // newDef keeps ownership; def only points at it for the rest of the run.
            def = newDef.get();
        } else {
            // An existing task of that name is only edited after the user agrees, and then at its
            // first trigger.
            if (!ConfirmDialog(SafeFormat(Tr("Task \"%s\" already exists - edit?"), { regName })))
                return 2;
            taskIndex = found;
            trgIndex = 0;
            def = takeTask(taskIndex, regName, trgIndex);
            isNew = false;
        }
        // A new or replaced definition always loads its pages, whatever Retry says.
        Retry = false;
    }

    // Loading the pages
    if (!Retry) {
        // With Retry the controls keep what the previous run of the dialog left in them; otherwise
        // they are reset and loaded from def.
        tsProgram->SetDefaults();
        const TDateTime now = NowDateTime();
        TSchedulePages p = Pages();
        ResetSchedulePages(p, AdvSet, now);
        edJobName->setText(regName);
        // A definition without a program action gets one, so the selected action read below
        // exists.
        if (def->IndexOfNextExecAction(0) < 0)
            def->NewAction(taExec);
        TWinTaskAction* action = def->Actions(def->SelectedAction());
        const QString workDir = DequoteTaskText(action->WorkingDirectory());
        tsProgram->edWorkDir->setText(workDir);
        tsProgram->edWorkDir->setToolTip(workDir);
        if (ShowProgPage) {
            // The arguments may change the action, and the write-back uses the page's action from
            // here on.
            tsProgram->ParseOptions(action->Arguments());
            LvAction = tsProgram->LvAction;
        } else if (FCmdLine.isEmpty()) {
            FCmdLine = action->Arguments();
        }
        // FLoaded keeps the caption, whether the trigger type can be edited, its type name and the
        // old type for the write-back.
        FLoaded = LoadSchedulePages(*def, trgIndex, now, p, AdvSet);
        laTrigger->setText(FLoaded.Caption);
        SetPages(p);
    }
    ATaskNr = taskIndex;
    // Until the dialog closes with OK the caller gets back the trigger index it passed in.
    ATrgNr = ATrgIndex;
    // An unsupported trigger type stops the run here, after the task number has been set.
    if (!FLoaded.Supported) {
        ErrorDialog(
            SafeFormat(Tr("The trigger mode \"%s\" is not supported by Lorvan Safekeep.\r\nIt cannot be "
                          "edited here!"),
                { FLoaded.TypeName }));
        return 2;
    }
    const QString ticker = TaskSchedule->TickerWarning();
    laTicker->setText(ticker);
    laTicker->setVisible(!ticker.isEmpty());
    if (!ShowProgPage)
        ShowSchedulePage();

    // Anything but OK leaves the task untouched and returns 2.
    if (ShowModal() != mrOk)
        return 2;

    // Writing back
    const TSchedulePages p = Pages();
    // The user data ties the task to the action and ATask, which GetUserTask matches later.
    def->SetUserData(TaskUserData(LvAction, ATask));
    bool deleteFailed = false;
    // The trigger is written at trgIndex and the returned number goes to the caller; a failed
    // removal of the old trigger is reported but does not stop the save.
    ATrgNr = WriteSchedulePages(*def, trgIndex, FLoaded.OldType, p, AdvSet, &deleteFailed);
    if (deleteFailed)
        ErrorDialog(
            SafeFormat(Tr("Could not delete trigger (%u)\r\nTask: "), { unsigned(trgIndex) }) + regName);
    // The page may have lost its program action since loading, so one is added again if needed
    // before it is set.
    if (def->IndexOfNextExecAction(0) < 0)
        def->NewAction(taExec);
    // Starter and LvMailSafe tasks keep their own command line; every other action's arguments are
    // rebuilt from the program page.
    const bool ownCommandLine = LvAction == paStarter || LvAction == paLvMailSafe;
    SetProgramAction(*def->Actions(def->SelectedAction()), programFile(), tsProgram->edWorkDir->text(),
        ownCommandLine ? FCmdLine : tsProgram->BuildArguments());

    TWinTaskFolder* folder = TaskSchedule->TaskFolder();
    // The password is taken out of the field before registering, and its copy is cleared right
    // after.
    QString pwd = edPwd->text();
    edPwd->clear();
    // The logon type is read now, since def is not used after the registration.
    const TLogonType logon = def->LogonType();
    // The registration rebuilds the folder's tasks: def is not used after it.
    const int registered = folder->RegisterTask(regName, def, edUser->text(), pwd);
    pwd.clear();
    if (registered >= 0) {
        // On success the caller gets the number that RegisterTask returned.
        ATaskNr = registered;
        // Stored and working while the user is logged on; what the system
        // would not allow beyond that is said now, not by a missed night.
        if (const QString why = TaskSchedule->LogonWarning(logon); !why.isEmpty())
            MessageDialog(why, mdtWarning);
        return 1;
    }
    const std::uint32_t code = folder->ErrorCode();
    ErrorDialog(Tr("Could not create or modify scheduled task!") + QStringLiteral("\r\n")
        + SystemErrorMessage(static_cast<int>(code)) + QStringLiteral(" - ") + folder->ErrorMessage());
    // After a failure an existing task is refreshed in the folder; a new definition is freed with
    // newDef on return.
    if (!isNew)
        folder->Refresh();
    return RegistrationFailureResult(code);
}
