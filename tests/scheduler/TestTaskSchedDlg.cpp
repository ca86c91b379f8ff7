// The scheduled-task wizard and its services on a task store of their own,
// driven headless by the controls; starter tasks are edited through the
// starter's real shortcut dialog, runs go through the real task runner.
#include "TaskSchedDlg.h"

#include "AccessKeyTestSupport.h"
#include "AdvancedScheduleDlg.h"
#include "BuConsts.h"
#include "CheckBoxes.h"
#include "CommandLine.h"
#include "DialogTestSupport.h"
#include "ExtSysUtils.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "SelSchedTaskDlg.h"
#include "ShortcutDlg.h"
#include "TaskDefinition.h"
#include "TaskProgramPage.h"
#include "TaskStore.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"
#include "WinTaskConsts.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>

namespace {

// Path of a helper program built next to the test binary, such as the probe that writes a log file
// once a task starts it.
QString program(const char* Name)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(Name);
}

// Path of the running test binary. The wizard registers this path as the action's program, so
// tasks saved with it count as tasks of the program being scheduled.
QString self()
{
    return QCoreApplication::applicationFilePath();
}

// Each test gets a fresh task store under Home and a fixed account, user "tester" on host "host",
// which is why account texts read "host\tester". It also gets a scripted dialog service that
// records every message, input and password prompt and answers them from lists the test fills in
// beforehand.
class TaskWizard : public testing::Test {
protected:
    TaskHome Home;
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    // Records messages, inputs and password prompts; its answers come from MessageAnswers,
    // InputAnswers and PasswordAnswers, in the order the test lists them.
    TScriptedDialogService Service;
    // Installs Service for the fixture's lifetime; declared after Service, it is destroyed before
    // the service it points at.
    TScopedDialogService Use { &Service };
    // Created in SetUp. Dlg is handed its raw pointer and, declared later, is destroyed first.
    std::unique_ptr<TWinTaskScheduler> Scheduler;
    TTaskScheduleDialog Dlg;
    // Folder for job files under Home, passed to every Execute call as the jobs folder.
    QString Jobs;

    void SetUp() override
    {
        // Zero is success; every later step in the fixture needs a working scheduler, so a failure
        // stops the test here.
        ASSERT_EQ(InitWinTaskScheduler(Scheduler), 0);
        Dlg.InitTaskScheduler(Scheduler.get());
        Jobs = Home.file(QStringLiteral("jobs"));
        ASSERT_TRUE(QDir().mkpath(Jobs));
    }

    // A task as another program (or an earlier version) left it.
    TaskStore::TStoredTask save(const QString& Name, const QString& Program, const QString& Args,
        std::initializer_list<int> Triggers = { tkDaily }, const QString& Data = QString(),
        int LogonType = ltkInteractiveToken)
    {
        TTaskDefinition d = TestTaskDefinition(Program, Args, Triggers);
        d.Data = Data;
        // The logon type decides whether a later change asks for a password, as
        // DeletingATriggerRegistersTheTaskAgain shows.
        d.Principal->LogonType = LogonType;
        const TaskStore::TStoredTask stored = SaveTestTask(Name, d);
        // Refresh makes the scheduler's folder list the task just written, so indexOf and
        // index-based calls see it.
        Scheduler->Refresh();
        return stored;
    }

    // The definition stored under Name; false when there is none.
    bool stored(const QString& Name, TTaskDefinition& Def, QString* Xml = nullptr)
    {
        TaskStore::TStoredTask t;
        QString xml;
        // Tasks are looked up in the root folder "\"; a failed find and a failed load both read as
        // no task.
        if (TaskStore::Find(QStringLiteral("\\"), Name, t) != 0 || TaskStore::Load(t, xml) != 0)
            return false;
        if (Xml)
            *Xml = xml;
        // The parse result is passed through, so a stored definition that cannot be read also
        // yields false.
        return TaskXml::Read(xml, Def);
    }

    // Zero-based position in the scheduler's folder, or -1 when absent. Execute and the services
    // take this plus one, and Execute reports Nr back zero-based.
    int indexOf(const QString& Name) { return Scheduler->TaskFolder()->IndexOfTask(Name); }

    // Runs the wizard with Driver acting on it once it shows.
    int run(std::function<void(TTaskScheduleDialog*)> Driver, int Index, TLvAction Action,
        const QString& Task, const QString& Options, int& Nr, int& Trg, int TrgIndex = 0)
    {
        // The hook must be set before Execute, because Execute blocks in the dialog's modal loop
        // until the dialog closes.
        WhenModal([this, Driver](QWidget* w) {
            EXPECT_EQ(w, &Dlg);
            Driver(&Dlg);
            // A driver that stops without finishing leaves the wizard open; Cancel closes it so
            // Execute returns, normally with 2.
            if (Dlg.isVisible())
                Dlg.btnCancel->click();
        });
        // Index -1 makes a new task, -2 imports a definition file, 0 goes through the list of the
        // program's tasks, and a positive index edits that one-based task at trigger TrgIndex. On
        // return Nr holds the task's zero-based index and Trg the edited trigger's position.
        return Dlg.Execute(Index, TrgIndex, Action, Jobs, Task, Options, Nr, Trg, false);
    }
    int run(std::function<void(TTaskScheduleDialog*)> Driver, int Index, TLvAction Action,
        const QString& Task, const QString& Options)
    {
        // Outputs discarded by tests that only check the result and the store.
        int nr = 0, trg = 0;
        return run(Driver, Index, Action, Task, Options, nr, trg);
    }

    // Runs Call while any window that shows is closed and counted.
    int withoutWindow(const std::function<int()>& Call)
    {
        int shown = 0;
        QTimer guard;
        // Counts and closes any modal window, so a call that would wait for a user returns
        // instead, and the count exposes it.
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ++shown;
                w->close();
            }
        });
        // Polls every 5 ms while Call runs its event loops.
        guard.start(5);
        const int r = Call();
        // Every message is expected to go through the scripted service; a real window showing at
        // all fails the test.
        EXPECT_EQ(shown, 0);
        return r;
    }

    QStringList messages() const { return Service.MessageTexts(); }
};

// Next until the wizard closes (program page, step page, account page).
void finish(TTaskScheduleDialog* D)
{
    // Program page, schedule step and account step take three clicks; the fourth is spare. The
    // loop stops as soon as Done has closed the wizard, which also covers wizards that open on the
    // schedule page.
    for (int i = 0; i < 4 && D->isVisible(); ++i)
        D->btnNext->click();
    EXPECT_FALSE(D->isVisible());
}

void toAccountPage(TTaskScheduleDialog* D)
{
    // Wizards for mail backups and starters open on the schedule page, so the first click is
    // skipped there.
    if (D->pcMain->currentWidget() == D->tsProgram)
        D->btnNext->click();
    D->btnNext->click();
    // ASSERT in a void helper returns only from the helper, so the calling driver goes on.
    ASSERT_EQ(D->pcSteps->currentWidget(), D->tsUser);
}

// The wizard and its advanced settings show dates as every window of the
// suite does, in the program's language, also in a program that never set
// the suite's format variables.
TEST(TaskWizardDates, OneDateFormatInTheProgramsLanguage)
{
    // Local override, since this test has no fixture.
    UserInfo::ScopedOverride who { QStringLiteral("tester"), QStringLiteral("host") };
    // As a program leaves them that never set them.
    const QString pickerDate = std::exchange(PickerDateFormat, QStringLiteral("yyyy-MM-dd"));
    // The old format values are restored at the end. Only EXPECTs come between, so the restore is
    // always reached.
    const QString pickerTime = std::exchange(PickerTimeFormat, QStringLiteral("HH:mm"));
    // German program language, so the field reads "13.12.2026" and month 12 is "Dezember",
    // whatever the picker formats set above say.
    const TAccessKeyLanguage language(QStringLiteral("LvPlaner"), QStringLiteral("de"));
    TTaskScheduleDialog wizard;
    TAdvancedScheduleDialog advanced;
    // Both start dates of the wizard and the expiry date of the advanced dialog.
    for (QDateEdit* field : { wizard.dpStartDaily, wizard.dpStartMonthly, advanced.dpExpire }) {
        field->setDate(QDate(2026, 12, 13));
        EXPECT_EQ(field->text().toStdString(), "13.12.2026") << field->objectName().toStdString();
        EXPECT_EQ(field->calendarWidget()->locale().monthName(12).toStdString(), "Dezember");
    }
    wizard.tpStartDaily->setTime(QTime(18, 5));
    EXPECT_EQ(wizard.tpStartDaily->text().toStdString(), "18:05");
    PickerDateFormat = pickerDate;
    PickerTimeFormat = pickerTime;
}

TEST_F(TaskWizard, ANewScheduleTaskIsRegisteredForTheCurrentUser)
{
    // Start and end of the run, cut to minutes, bracket the stored start boundary. The 1e-9 margin
    // allows for floating-point rounding in the comparison.
    const TDateTime before = CutToMinutes(NowDateTime());
    // Values of -9 prove that both outputs are written.
    int nr = -9, trg = -9;
    const int r = run(
        [](TTaskScheduleDialog* d) {
            EXPECT_EQ(
                d->windowTitle(), QStringLiteral("Scheduled task wizard (Alternating schedule)"));
            // The proposed name is "Schedule-" plus the task argument, and it cannot be changed.
            EXPECT_EQ(d->edJobName->text(), QStringLiteral("Schedule-Weekly"));
            EXPECT_TRUE(d->edJobName->isReadOnly());
            EXPECT_EQ(d->pcMain->currentWidget(), d->tsProgram);
            EXPECT_FALSE(d->btnBack->isEnabled());
            EXPECT_EQ(d->btnNext->text(), QStringLiteral("Next"));
            // The program page already adds "-prompt:delay -wait:3" after "-hide" to the options
            // passed in.
            EXPECT_EQ(d->tsProgram->edTasks->text(), QStringLiteral("Weekly"));
            EXPECT_EQ(
                d->tsProgram->edOptions->text(), QStringLiteral("-hide -prompt:delay -wait:3 -logmode:1"));
            d->btnNext->click();
            EXPECT_EQ(d->pcMain->currentWidget(), d->tsSchedule);
            EXPECT_EQ(d->pcSteps->currentWidget(), d->tsDaily);
            EXPECT_EQ(d->laTrigger->text(), QStringLiteral("New schedule"));
            EXPECT_TRUE(d->rbEveryDay->isChecked());
            EXPECT_TRUE(d->btnBack->isEnabled());
            // This home has no ticker yet, and the page says what that means.
            EXPECT_FALSE(d->laTicker->isHidden());
            EXPECT_FALSE(d->laTicker->text().isEmpty());
            d->btnNext->click();
            EXPECT_EQ(d->pcSteps->currentWidget(), d->tsUser);
            EXPECT_EQ(d->btnNext->text(), QStringLiteral("Done"));
            EXPECT_TRUE(d->rbLoggedUser->isChecked());
            EXPECT_EQ(d->edUser->text(), QStringLiteral("host\\tester"));
            EXPECT_FALSE(d->edUser->isEnabled());
            EXPECT_TRUE(d->edPwd->isHidden());
            EXPECT_EQ(d->leDesc->text(), QStringLiteral("This task was created by Lorvan Safekeep"));
            EXPECT_TRUE(IconButtonFaults(d).isEmpty()) << IconButtonFaults(d).join(u'\n').toStdString();
            d->btnNext->click();
        },
        -1, paSchedule, QStringLiteral("Weekly"), QStringLiteral("-hide -logmode:1"), nr, trg);
    const TDateTime after = CutToMinutes(NowDateTime());
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    // Nr is the new task's zero-based folder index; Trg 0 is its only trigger.
    EXPECT_EQ(nr, indexOf(QStringLiteral("Schedule-Weekly")));
    EXPECT_EQ(trg, 0);

    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
    // Data holds the task name, which GetUserTask later matches for schedule tasks.
    EXPECT_EQ(d.Data, QStringLiteral("Schedule-Weekly"));
    EXPECT_EQ(d.RegistrationInfo->Author, QStringLiteral("tester"));
    EXPECT_EQ(d.RegistrationInfo->Description, QStringLiteral("This task was created by Lorvan Safekeep"));
    EXPECT_EQ(d.Principal->UserId, QStringLiteral("host\\tester"));
    EXPECT_EQ(d.Principal->LogonType, ltkInteractiveToken);
    EXPECT_EQ(d.Settings->DisallowStartIfOnBatteries, VariantTrue);
    EXPECT_EQ(d.Settings->StopIfGoingOnBatteries, VariantTrue);
    ASSERT_EQ(d.Actions.size(), 1);
    EXPECT_EQ(d.Actions[0]->Path, self());
    EXPECT_TRUE(d.Actions[0]->WorkingDirectory.isEmpty());
    // The stored arguments are the schedule name, two spaces, then the options as the program page
    // showed them.
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("Weekly  -hide -prompt:delay -wait:3 -logmode:1"));
    ASSERT_EQ(d.Triggers.size(), 1);
    EXPECT_EQ(d.Triggers[0]->Type, tkDaily);
    EXPECT_EQ(d.Triggers[0]->DaysInterval, 1);
    EXPECT_EQ(d.Triggers[0]->Enabled, VariantTrue);
    // The start boundary is taken from the time the wizard ran.
    const TDateTime start = IsoToDateTime(d.Triggers[0]->StartBoundary);
    EXPECT_GE(start, before - 1e-9);
    EXPECT_LE(start, after + 1e-9);
    EXPECT_TRUE(d.Triggers[0]->EndBoundary.isEmpty());
}

TEST_F(TaskWizard, AProposedNameThatExistsIsOfferedForEditing)
{
    // The weekly trigger comes first, so opening the task shows trigger 0 on the weekly page.
    save(QStringLiteral("Schedule-Weekly"), self(), QStringLiteral("Weekly -hide"), { tkWeekly, tkDaily });
    // Answering No to "edit?" ends without any window and returns 2.
    Service.MessageAnswers = { mrNo };
    EXPECT_EQ(withoutWindow([&] {
        int nr = 0, trg = 0;
        return Dlg.Execute(-1, 0, paSchedule, Jobs, QStringLiteral("Weekly"), QString(), nr, trg, false);
    }),
        2);
    EXPECT_EQ(messages(), QStringList { QStringLiteral("Task \"Schedule-Weekly\" already exists - edit?") });

    Service.MessageAnswers = { mrYes };
    int nr = 0, trg = 0;
    // The driver finishes nothing, so run cancels and returns 2, yet the existing task was opened.
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      EXPECT_EQ(d->edJobName->text(), QStringLiteral("Schedule-Weekly"));
                      // Its first trigger.
                      EXPECT_EQ(d->laTrigger->text(), QStringLiteral("1st Schedule"));
                      EXPECT_EQ(d->rgCycle->ItemIndex(), scWeekly);
                      EXPECT_EQ(d->tsProgram->edTasks->text(), QStringLiteral("Weekly"));
                  },
                  -1, paSchedule, QStringLiteral("Weekly"), QString(), nr, trg),
        2);
    // Nr points at the existing task even though the edit was cancelled.
    EXPECT_EQ(nr, indexOf(QStringLiteral("Schedule-Weekly")));
}

TEST_F(TaskWizard, TriggersWithoutAPageAreNotEdited)
{
    save(QStringLiteral("Schedule-Idle"), self(), QStringLiteral("Idle"), { tkIdle });
    save(QStringLiteral("Schedule-Logon"), self(), QStringLiteral("Logon"), { tkLogon });
    const QString message = QStringLiteral("The trigger mode \"%1\" is not supported by Lorvan "
                                           "Safekeep.\r\nIt cannot be edited here!");
    // Both kinds are refused before the wizard shows, and the message names the trigger type.
    for (const auto& [name, kind] : { std::pair { QStringLiteral("Schedule-Idle"), ttIdle },
             std::pair { QStringLiteral("Schedule-Logon"), ttLogon } }) {
        Service.Messages.clear();
        int nr = 0, trg = 0;
        // One-based, as Execute expects.
        const int index = indexOf(name) + 1;
        EXPECT_EQ(withoutWindow([&] {
            return Dlg.Execute(index, 0, paSchedule, Jobs, QString(), QString(), nr, trg, false);
        }),
            2);
        EXPECT_EQ(messages(), QStringList { message.arg(TriggerTypeName(kind)) });
        // Nr still reports the task, zero-based.
        EXPECT_EQ(nr, index - 1);
    }
}

TEST_F(TaskWizard, AnotherKindReplacesTheEditedTrigger)
{
    // Trigger 0 is daily, trigger 1 a one-time trigger.
    save(QStringLiteral("Schedule-Two"), self(), QStringLiteral("Two"), { tkDaily, tkTime });
    int nr = 0, trg = 0;
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      d->btnNext->click();
                      // Editing trigger 0 and changing its kind to weekly.
                      d->rgCycle->Button(scWeekly)->click();
                      EXPECT_EQ(d->pcSteps->currentWidget(), d->tsWeekly);
                      finish(d);
                  },
                  indexOf(QStringLiteral("Schedule-Two")) + 1, paSchedule, QStringLiteral("Two"), QString(),
                  nr, trg, 0),
        1);
    // Changing the kind removes the edited trigger and appends a new one. The untouched trigger
    // moves to position 0, and Trg reports the new trigger at 1.
    EXPECT_EQ(trg, 1);
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Two"), d));
    ASSERT_EQ(d.Triggers.size(), 2);
    EXPECT_EQ(d.Triggers[0]->Type, tkTime);
    EXPECT_EQ(d.Triggers[1]->Type, tkWeekly);
    // The weekly page's default day selection is stored as 2.
    EXPECT_EQ(d.Triggers[1]->DaysOfWeek, 2);
    // Data keeps the task name through the edit.
    EXPECT_EQ(d.Data, QStringLiteral("Schedule-Two"));
}

TEST_F(TaskWizard, SundayOnTheMonthlyPageSurvives)
{
    int nr = 0, trg = 0;
    ASSERT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      d->btnNext->click();
                      d->rgCycle->Button(scMonthly)->click();
                      EXPECT_EQ(d->pcSteps->currentWidget(), d->tsMonthly);
                      d->rbSpecialday->click();
                      EXPECT_FALSE(d->ccMonthDays->isEnabled());
                      EXPECT_TRUE(d->ccWeekdays->isEnabled());
                      // Selection 64 on the weekday boxes and 16 on the month-start boxes.
                      d->ccWeekdays->SetSelected(64);
                      d->ccMonthStart->SetSelected(16);
                      finish(d);
                  },
                  -1, paSchedule, QStringLiteral("Monthly"), QString(), nr, trg),
        1);
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Monthly"), d));
    ASSERT_EQ(d.Triggers.size(), 1);
    // These are stored as a day-of-week monthly trigger with DaysOfWeek 1 and the last-week flag.
    // The second run reads 64 and 16 back, so the mapping holds both ways.
    EXPECT_EQ(d.Triggers[0]->Type, tkMonthlyDow);
    EXPECT_EQ(d.Triggers[0]->DaysOfWeek, 1);
    EXPECT_EQ(d.Triggers[0]->RunOnLastWeekOfMonth, VariantTrue);

    // Nr + 1 opens the task just made; the driver only checks, so run cancels with 2.
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      EXPECT_EQ(d->rgCycle->ItemIndex(), scMonthly);
                      EXPECT_TRUE(d->rbSpecialday->isChecked());
                      EXPECT_EQ(d->ccWeekdays->Selected(), 64u);
                      EXPECT_EQ(d->ccMonthStart->Selected(), 16u);
                  },
                  nr + 1, paSchedule, QStringLiteral("Monthly"), QString(), nr, trg),
        2);
}

TEST_F(TaskWizard, AScheduleNameWithACommaRoundTrips)
{
    int nr = 0, trg = 0;
    // A name holding a comma and a space.
    ASSERT_EQ(run(finish, -1, paSchedule, QStringLiteral("Mon, Wed"), QStringLiteral("-hide"), nr, trg), 1);
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Mon, Wed"), d));
    EXPECT_EQ(d.Data, QStringLiteral("Schedule-Mon, Wed"));
    const QString args = d.Actions[0]->Arguments;
    // Splitting the stored arguments yields the name, comma and space included, as a single
    // argument.
    EXPECT_EQ(SplitCommandLine(args).value(0), QStringLiteral("Mon, Wed"));

    // Edited again, the task keeps its argument.
    ASSERT_EQ(run(finish, nr + 1, paSchedule, QStringLiteral("Mon, Wed"), QString(), nr, trg), 1);
    // Edited with empty options, the arguments are taken from the stored task and written back
    // unchanged.
    TTaskDefinition again;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Mon, Wed"), again));
    EXPECT_EQ(again.Actions[0]->Arguments, args);
}

TEST_F(TaskWizard, AnotherAccountIsRefusedAndNoPasswordIsKept)
{
    // Makes drivers that choose "any user", type an account and a password, and press Done.
    const auto anyUser = [](const QString& User) {
        return [User](TTaskScheduleDialog* d) {
            toAccountPage(d);
            d->rbAnyUser->click();
            EXPECT_TRUE(d->edUser->isEnabled());
            EXPECT_FALSE(d->edPwd->isHidden());
            d->edUser->setText(User);
            d->edPwd->setText(QStringLiteral("s3cret-pw"));
            d->btnNext->click();
        };
    };
    // Another user's account is refused by the store when registering.
    EXPECT_EQ(
        run(anyUser(QStringLiteral("host\\bob")), -1, paSchedule, QStringLiteral("Weekly"), QString()), 2);
    ASSERT_EQ(Service.Messages.size(), 1u);
    EXPECT_TRUE(Service.Messages[0].Hint.startsWith(
        QStringLiteral("Could not create or modify scheduled task!\r\n")));
    // The refusal carries the system's text for that error code.
    EXPECT_TRUE(Service.Messages[0].Hint.contains(SystemErrorMessage(static_cast<int>(0x8007000D))));
    // The password field is emptied even after a failed registration.
    EXPECT_TRUE(Dlg.edPwd->text().isEmpty());
    TTaskDefinition d;
    EXPECT_FALSE(stored(QStringLiteral("Schedule-Weekly"), d));

    // The own account with a password: registered, the password dropped.
    Service.Messages.clear();
    EXPECT_EQ(
        run(anyUser(QStringLiteral("host\\tester")), -1, paSchedule, QStringLiteral("Weekly"), QString()), 1);
    EXPECT_TRUE(messages().isEmpty());
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
    // The own account with a password is registered with the password logon type.
    EXPECT_EQ(d.Principal->LogonType, ltkPassword);
    EXPECT_TRUE(Dlg.edPwd->text().isEmpty());

    // Cancelled on the account page: nothing stored, the field cleared.
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      toAccountPage(d);
                      d->rbAnyUser->click();
                      d->edPwd->setText(QStringLiteral("s3cret-pw"));
                      d->btnCancel->click();
                  },
                  -1, paSchedule, QStringLiteral("Daily"), QString()),
        2);
    EXPECT_FALSE(stored(QStringLiteral("Schedule-Daily"), d));
    EXPECT_TRUE(Dlg.edPwd->text().isEmpty());

    // The password typed in all three runs appears neither in any message nor in any file under
    // Home, hidden files and subfolders included.
    for (const QString& m : messages())
        EXPECT_FALSE(m.contains(QStringLiteral("s3cret"))) << m.toStdString();
    QDirIterator it(Home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(ReadFileBytes(f).contains("s3cret")) << f.toStdString();
    }
}

// "As any user with password" without one is refused on the account page,
// which stays for the password to be typed.
TEST_F(TaskWizard, AnEmptyPasswordIsRefusedOnTheAccountPage)
{
    // Captured inside the driver while the wizard is still open, and checked once Execute has
    // returned.
    bool stayed = false;
    EXPECT_EQ(run(
                  [&](TTaskScheduleDialog* d) {
                      toAccountPage(d);
                      d->rbAnyUser->click();
                      d->btnNext->click();
                      // focusWidget: whether the window is active is up to
                      // the platform, the focus within it is the wizard's.
                      stayed = d->isVisible() && d->pcSteps->currentWidget() == d->tsUser
                          && d->focusWidget() == d->edPwd;
                      // With a password typed, Done registers the task.
                      d->edPwd->setText(QStringLiteral("pw"));
                      d->btnNext->click();
                  },
                  -1, paSchedule, QStringLiteral("Weekly"), QString()),
        1);
    EXPECT_TRUE(stayed);
    // The one message names the account whose password is missing.
    EXPECT_EQ(messages(),
        QStringList {
            QStringLiteral("Please enter the password of the user account \"host\\tester\" for a task "
                           "that runs whether you are logged on or not!") });
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
    EXPECT_EQ(d.Principal->LogonType, ltkPassword);
}

// Cron is installed and the task runner's block is in the crontab, but no
// cron daemon runs: the wizard and the task list say that nothing will
// start the task, and what to do.
TEST_F(TaskWizard, ACrontabWithoutACronDaemonIsSaid)
{
    // Without systemd the ticker is set up through cron.
    Home.SystemdRuns = false;
    // Points the ticker at the real task runner beside the test binary; its path goes into the
    // crontab.
    TaskTicker::ScopedRunnerProgram runner { QCoreApplication::applicationDirPath()
        + QStringLiteral("/lvtaskrunner") };
    ASSERT_EQ(run(finish, -1, paSchedule, QStringLiteral("Weekly"), QString()), 1);
    // Registering the first task installs the runner's tick line in the crontab.
    ASSERT_TRUE(Home.Crontab.contains(QStringLiteral("--tick")));
    // With the cron daemon running there is nothing to warn about.
    EXPECT_TRUE(Scheduler->TickerWarning().isEmpty()) << Scheduler->TickerWarning().toStdString();

    // Cron stays installed, but its daemon is now reported stopped.
    Home.SetCronDaemon(false);
    // The warning shows on the schedule page before anything is saved; the driver ends there, so
    // run cancels with 2.
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      EXPECT_FALSE(d->laTicker->isHidden());
                      EXPECT_EQ(d->laTicker->text(), rsTickerCronStopped());
                      EXPECT_TRUE(
                          d->laTicker->text().contains(QStringLiteral("systemctl enable --now cron")));
                  },
                  -1, paSchedule, QStringLiteral("Daily"), QString()),
        2);
    int task = -1, trigger = 0;
    QString listed;
    // The task list dialog must show the same warning. Its text is captured before Cancel, or left
    // empty if the label is hidden.
    WhenModalOf<TSelectSchedTaskDialog>([&](TSelectSchedTaskDialog* list) {
        listed = list->laTicker->isHidden() ? QString() : list->laTicker->text();
        list->btbCancel->click();
    });
    // Cancel makes SelectSchedTask return 2.
    EXPECT_EQ(SelectSchedTask(QStringLiteral("Alternating schedule"), Scheduler.get(),
                  QFileInfo(QCoreApplication::applicationFilePath()).fileName(), task, trigger),
        2);
    EXPECT_EQ(listed, rsTickerCronStopped());
}

// "As any user with password" asks logind to keep the ticker running after
// logout; where it refuses, the wizard says the task runs only while the user
// is logged on. "As logged-on user" asks nothing and says nothing.
TEST_F(TaskWizard, ATaskForAnyLoginKeepsTheTickerRunningOrSaysItCannot)
{
    const auto account = [](bool AnyUser) {
        return [AnyUser](TTaskScheduleDialog* d) {
            toAccountPage(d);
            (AnyUser ? d->rbAnyUser : d->rbLoggedUser)->click();
            if (AnyUser)
                d->edPwd->setText(QStringLiteral("pw"));
            d->btnNext->click();
        };
    };
    // Counts the commands run through Home that contain "enable-linger", the request that keeps
    // the user's services running after logout.
    const auto lingerCalls
        = [this] { return Home.CommandLines().filter(QStringLiteral("enable-linger")).size(); };
    // Per row: the account choice, Home's linger state, whether lingering is allowed, whether
    // logind runs, the expected number of linger requests and whether a warning comes.
    struct Case {
        const char* What;
        bool AnyUser, Lingering, Allowed, Logind;
        qsizetype Calls;
        bool Warned;
    };
    // The logged-on account asks nothing. An allowed request is one call and silent, and lingering
    // already on needs no call. A refused request, or no logind even where lingering is allowed,
    // gives one call and the warning.
    const Case cases[] = {
        { "logged-on user", false, false, false, true, 0, false },
        { "accepted", true, false, true, true, 1, false },
        { "already on", true, true, false, true, 0, false },
        { "refused", true, false, false, true, 1, true },
        { "no logind", true, false, true, false, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Commands and messages are cleared so each row counts only its own run.
        Home.Commands.clear();
        Service.Messages.clear();
        Home.Lingering = c.Lingering;
        Home.LingerAllowed = c.Allowed;
        Home.LogindRuns = c.Logind;
        // Each row's label is also its task name, so every row registers a new task.
        const QString name = QString::fromLatin1(c.What);
        ASSERT_EQ(run(account(c.AnyUser), -1, paSchedule, name, QString()), 1);
        TTaskDefinition d;
        ASSERT_TRUE(stored(QStringLiteral("Schedule-") + name, d));
        EXPECT_EQ(d.Principal->LogonType, c.AnyUser ? ltkPassword : ltkInteractiveToken);
        EXPECT_EQ(lingerCalls(), c.Calls);
        // A warning, where one is expected, is the only message.
        if (!c.Warned) {
            EXPECT_TRUE(messages().isEmpty()) << messages().join(u'|').toStdString();
            continue;
        }
        ASSERT_EQ(Service.Messages.size(), 1u);
        EXPECT_EQ(Service.Messages[0].DlgType, mdtWarning);
        EXPECT_EQ(Service.Messages[0].Hint,
            QStringLiteral("The task runs only while you are logged on: this system does not let the task "
                           "runner keep running after you log off. An administrator can allow it with "
                           "\"loginctl enable-linger tester\"."));
    }
}

// Without a user manager and without cron the schedule page says what to
// install or where to log on, not only that the runner is not set up.
TEST_F(TaskWizard, NoTickerAtAllIsSaidInWordsAUserCanActOn)
{
    // Neither a systemd user manager nor cron is there to run the ticker.
    Home.SystemdRuns = false;
    Home.CronInstalled = false;
    ASSERT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      EXPECT_FALSE(d->laTicker->isHidden());
                      // The text names what to install, not only that the runner is missing.
                      EXPECT_EQ(d->laTicker->text(), rsTickerUnavailable());
                      EXPECT_TRUE(d->laTicker->text().contains(QStringLiteral("\"cron\"")));
                      EXPECT_TRUE(d->laTicker->text().contains(QStringLiteral("systemd user manager")));
                      finish(d);
                  },
                  -1, paSchedule, QStringLiteral("Weekly"), QString()),
        1);
    // The task is kept for the time a ticker runs.
    TTaskDefinition d;
    EXPECT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
}

TEST_F(TaskWizard, WithoutSchedulerNothingIsShown)
{
    // Never given a scheduler, unlike Dlg.
    TTaskScheduleDialog none;
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_TRUE(Dlg.IsAvailable());
    // The six-argument Execute has no trigger index and no outputs.
    EXPECT_EQ(withoutWindow([&] {
        return none.Execute(-1, paSchedule, Jobs, QStringLiteral("Weekly"), QString(), false);
    }),
        2);
    EXPECT_EQ(
        messages(), QStringList { QStringLiteral("Scheduled tasks are not available on this computer!") });
    // Deleting a trigger without a scheduler also returns 2.
    EXPECT_EQ(none.DeleteTrigger(1, 0), 2);
}

TEST_F(TaskWizard, PagesFollowTheChoices)
{
    // Answer for the query editor opened by btEventEdit below.
    Service.InputAnswers = { { true, QStringLiteral("<QueryList>\n<Query Id=\"1\"/>\n</QueryList>") } };
    // The result is not checked: the driver leaves the wizard open, so run cancels.
    run(
        [this](TTaskScheduleDialog* d) {
            d->btnNext->click();
            // tsEvent appears twice because two cycle choices share the event page and differ only
            // in the labels and buttons checked below.
            const QWidget* pages[]
                = { d->tsDaily, d->tsWeekly, d->tsMonthly, d->tsOneTime, d->tsEvent, d->tsEvent };
            for (int i = 0; i < 6; ++i) {
                d->rgCycle->Button(i)->click();
                EXPECT_EQ(d->pcSteps->currentWidget(), pages[i]) << i;
            }
            // Wake-up: the query can be edited, and the page says what the
            // runner makes of it.
            EXPECT_EQ(d->laEvent->text(), QStringLiteral("On waking up the computer:"));
            EXPECT_FALSE(d->btEventEdit->isHidden());
            EXPECT_FALSE(d->btEventReset->isHidden());
            EXPECT_FALSE(d->laEventNote->isHidden());
            EXPECT_TRUE(d->laUser->isHidden());
            d->btEventEdit->click();
            ASSERT_EQ(Service.Inputs.size(), 1u);
            EXPECT_EQ(Service.Inputs[0].Kind, ikMemo);
            EXPECT_EQ(Service.Inputs[0].Desc, QStringLiteral("Query string to select the event:"));
            // Line breaks in the typed query are removed: "<QueryList>\n<Query
            // Id=\"1\"/>\n</QueryList>" is kept as one line.
            EXPECT_EQ(d->wut, QStringLiteral("<QueryList><Query Id=\"1\"/></QueryList>"));
            d->btEventReset->click();
            // Reset brings back the default wake-up query.
            EXPECT_EQ(d->wut, DefaultWakeQuery());
            d->rgCycle->Button(scLogon)->click();
            EXPECT_EQ(d->laEvent->text(), QStringLiteral("On logon of:"));
            EXPECT_TRUE(d->btEventEdit->isHidden());
            EXPECT_TRUE(d->btEventReset->isHidden());
            EXPECT_TRUE(d->laEventNote->isHidden());
            EXPECT_FALSE(d->laUser->isHidden());
            // The logon variant names the current account.
            EXPECT_EQ(d->laUser->text(), QStringLiteral("host\\tester"));

            // The last weekday and the last month cannot be cleared.
            d->rgCycle->Button(scWeekly)->click();
            // The weekly page opens with Monday alone checked, so a click on it leaves it checked.
            // Once Sunday is checked as well, Monday can be cleared.
            EXPECT_TRUE(d->cbMonday->isChecked());
            d->cbMonday->click();
            EXPECT_TRUE(d->cbMonday->isChecked());
            d->cbSunday->click();
            d->cbMonday->click();
            EXPECT_FALSE(d->cbMonday->isChecked());
            // February to December are cleared directly, leaving January as the only month; a
            // click on it then keeps it checked.
            for (int i = 1; i < 12; ++i)
                d->cbMonths[i]->setChecked(false);
            d->cbJan->click();
            EXPECT_TRUE(d->cbJan->isChecked());

            // One start for all pages.
            d->dpOneTime->setDate(QDate(2030, 1, 2));
            // A date set on the one-time page and a time set on the event page reach every other
            // page's fields.
            d->tpEventTime->setTime(QTime(6, 45));
            for (QDateEdit* e : { d->dpStartDaily, d->dpStartWeekly, d->dpStartMonthly, d->dpEventTime })
                EXPECT_EQ(e->date(), QDate(2030, 1, 2));
            for (QTimeEdit* e : { d->tpStartDaily, d->tpStartWeekly, d->tpStartMonthly, d->tpOneTime })
                EXPECT_EQ(e->time(), QTime(6, 45));

            // Delays: a unit brings its range; the check box opens the panel.
            EXPECT_FALSE(d->reRandom->isEnabled());
            // The random delay field is enabled only while its check box is on.
            d->cbRandom->click();
            EXPECT_TRUE(d->reRandom->isEnabled());
            // Setting the index from code does not emit activated, which Qt sends only for a
            // user's choice, so the test raises the signal itself.
            d->cbRndUnit->setCurrentIndex(duHours);
            emit d->cbRndUnit->activated(duHours);
            // Hours bring a value of 1 and an upper limit of 24.
            EXPECT_EQ(d->reRandom->Value(), 1);
            EXPECT_EQ(d->reRandom->MaxValue(), 24);
            EXPECT_EQ(d->reRandom->toolTip(), QStringLiteral("Number of hour(s)"));
            // The days field follows the "skip days" choice on and off.
            d->rbSkipDays->click();
            EXPECT_TRUE(d->reDays->isEnabled());
            d->rbEveryDay->click();
            EXPECT_FALSE(d->reDays->isEnabled());

            // Back and Next between the pages.
            d->btnBack->click();
            // Back on the program page there is no earlier page, so Back is disabled.
            EXPECT_EQ(d->pcMain->currentWidget(), d->tsProgram);
            EXPECT_FALSE(d->btnBack->isEnabled());
            toAccountPage(d);
            EXPECT_EQ(d->btnNext->text(), QStringLiteral("Done"));
            EXPECT_TRUE(d->laPwd->isHidden());
            // F11 tells what the focused control is for.
            d->activateWindow();
            // The window is activated and the focus set so the key presses reach the focused
            // control. Each F11 records one message whose hint is that control's label.
            d->rbLoggedUser->setFocus();
            PressKey(d, Qt::Key_F11);
            d->leDesc->setFocus();
            PressKey(d, Qt::Key_F11);
            ASSERT_EQ(Service.Messages.size(), 2u);
            EXPECT_EQ(Service.Messages[0].Hint, QStringLiteral("Start this task:"));
            EXPECT_EQ(Service.Messages[1].Hint, QStringLiteral("Description:"));
            // Back from the account step returns to the weekly step chosen last, and the Next
            // button reads "Next" again.
            d->btnBack->click();
            EXPECT_EQ(d->pcSteps->currentWidget(), d->tsWeekly);
            EXPECT_EQ(d->btnNext->text(), QStringLiteral("Next"));
            EXPECT_TRUE(d->btnBack->isEnabled());
        },
        -1, paSchedule, QStringLiteral("Weekly"), QString());
}

TEST_F(TaskWizard, NewTaskNamesAreAskedForAndCheckedFirst)
{
    // The existing task that the second typed name will collide with.
    save(QStringLiteral("Schedule-Weekly"), self(), QStringLiteral("Weekly"));
    // A job file; the backup wizard proposes the task name from it.
    const QString job = Jobs + QStringLiteral("/daily.buj");
    ASSERT_TRUE(WriteFileBytes(job, "[Global]\n"));
    // The first answer has a forbidden character; the second differs from the existing task's name
    // only in case.
    Service.InputAnswers
        = { { true, QStringLiteral("bad:name") }, { true, QStringLiteral("schedule-weekly") } };
    // Ok dismisses the invalid-name message; No declines editing the existing task.
    Service.MessageAnswers = { mrOk, mrNo };
    EXPECT_EQ(withoutWindow([&] {
        // For a new backup task, the name is asked for before the wizard shows.
        return Dlg.Execute(
            -1, paBackup, Jobs, job, QStringLiteral("-force -startapp:scheduler -hide"), false);
    }),
        2);
    ASSERT_EQ(Service.Inputs.size(), 2u);
    EXPECT_EQ(Service.Inputs[0].Title, QStringLiteral("Backup"));
    EXPECT_EQ(Service.Inputs[0].Desc, QStringLiteral("Name of new scheduled task:"));
    // A name typed over the proposal that another task has is not
    // overwritten: it is offered for editing like the proposal.
    EXPECT_EQ(messages(),
        (QStringList {
            QStringLiteral("Task Scheduler\r\n\"bad:name\" contains invalid characters (* ? < > : \" / "
                           "\\ |)!"),
            QStringLiteral("Task \"schedule-weekly\" already exists - edit?") }));
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
    // The existing task's arguments are untouched.
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("Weekly"));

    // Cancelling the name prompt also returns 2 without any window.
    Service.InputAnswers = { { false, QString() } };
    EXPECT_EQ(withoutWindow([&] { return Dlg.Execute(-1, paBackup, Jobs, job, QString(), false); }), 2);

    // The proposal taken: the task files travel with full paths.
    Service.InputAnswers = { { true, QStringLiteral("Backup-daily") } };
    EXPECT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      // The program page shows only the file name, while the arguments keep the
                      // full path.
                      EXPECT_EQ(d->tsProgram->edTasks->text(), QStringLiteral("daily.buj"));
                      EXPECT_FALSE(d->tsProgram->btnTask->isHidden());
                      finish(d);
                  },
                  -1, paBackup, job, QStringLiteral("-force -startapp:scheduler -hide")),
        1);
    ASSERT_TRUE(stored(QStringLiteral("Backup-daily"), d));
    // For backup tasks Data holds the program kind, not the task name.
    EXPECT_EQ(d.Data, QStringLiteral("Backup"));
    // The full job path, two spaces, then the given options with "-prompt:delay -wait:3" inserted
    // after "-hide", here the last option.
    EXPECT_EQ(d.Actions[0]->Arguments,
        job + QStringLiteral("  -force -startapp:scheduler -hide -prompt:delay -wait:3"));
}

TEST_F(TaskWizard, MailBackupTasksKeepTheirCommandLine)
{
    // Answer for the name prompt.
    Service.InputAnswers = { { true, QStringLiteral("Quillmark Keeper-default") } };
    int nr = 0, trg = 0;
    ASSERT_EQ(
        run(
            [](TTaskScheduleDialog* d) {
                // Mail backup tasks open on the schedule page with Back disabled, as they have no
                // program page.
                EXPECT_EQ(d->pcMain->currentWidget(), d->tsSchedule);
                EXPECT_FALSE(d->btnBack->isEnabled());
                finish(d);
            },
            -1, paLvMailSafe, QStringLiteral("default"), QStringLiteral("default -force -hide"), nr, trg),
        1);
    ASSERT_EQ(Service.Inputs.size(), 1u);
    EXPECT_EQ(Service.Inputs[0].Title, QStringLiteral("Thunderbird mail backup"));
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Quillmark Keeper-default"), d));
    // Data is "Lv-MlSafe-" plus the profile name.
    EXPECT_EQ(d.Data, QStringLiteral("Lv-MlSafe-default"));
    // The options are stored exactly as given, with nothing added in front or after.
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("default -force -hide"));
    // The profile lookup ignores case and returns the task's one-based index.
    const int index = Dlg.GetUserTask(paLvMailSafe, QStringLiteral("DEFAULT"));
    EXPECT_EQ(index, nr + 1);

    // Edited, the command line read from the task is written back as it was.
    ASSERT_EQ(run(finish, index, paLvMailSafe, QStringLiteral("default"), QStringLiteral("default -other"),
                  nr, trg),
        1);
    ASSERT_TRUE(stored(QStringLiteral("Quillmark Keeper-default"), d));
    // Different options passed in are ignored; the stored command line is written back.
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("default -force -hide"));
}

TEST_F(TaskWizard, StarterTasksAreEditedThroughTheShortcutDialog)
{
    // The real shortcut dialog, which the wizard calls through the starter callback.
    TShortcutDialog shortcut;
    Dlg.InitStarterDialog([&](const QString& Title, const QString& Caption, bool ShowLock,
                              const QString& Groups, QString& Name, QString& CmdLine, const QString& Prompt) {
        return shortcut.Execute(Title, Caption, ShowLock, Groups, Name, CmdLine, Prompt);
    });
    // None yet: said, and 7 for the caller's question.
    EXPECT_EQ(withoutWindow([&] {
        return Dlg.Execute(0, paStarter, Jobs, QString(), QStringLiteral("Daily,Weekly"), false);
    }),
        7);
    EXPECT_EQ(messages(), QStringList { QStringLiteral("No scheduled tasks using LvStarter found!") });

    // A new one: named after the starter's name, no name prompt, no program
    // page, the command line as the starter built it.
    ASSERT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      // A new starter task is named "Starter-" plus the task argument.
                      EXPECT_EQ(d->edJobName->text(), QStringLiteral("Starter-Daily"));
                      EXPECT_EQ(d->pcMain->currentWidget(), d->tsSchedule);
                      finish(d);
                  },
                  -1, paStarter, QStringLiteral("Daily"), QStringLiteral("Daily -force -logmode:1")),
        1);
    // No name prompt was recorded.
    EXPECT_TRUE(Service.Inputs.empty());
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Starter-Daily"), d));
    EXPECT_EQ(d.Data, QStringLiteral("Starter-Daily"));
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("Daily -force -logmode:1"));

    // Chosen from the list and renamed in the shortcut dialog: registered
    // under the new name, the old task stays.
    WhenModal([&](QWidget* w) {
        // Three nested hooks, each set before the click that opens the next modal window: the task
        // list, then the shortcut dialog, then the wizard under the new name.
        auto* list = qobject_cast<TSelectSchedTaskDialog*>(w);
        ASSERT_NE(list, nullptr);
        // Only the starter task made above exists so far.
        ASSERT_EQ(list->lvTasks->topLevelItemCount(), 1);
        list->lvTasks->setCurrentItem(list->lvTasks->topLevelItem(0));
        WhenModal([&](QWidget* w2) {
            ASSERT_EQ(w2, &shortcut);
            EXPECT_EQ(shortcut.windowTitle(), QStringLiteral("Edit scheduled task"));
            EXPECT_EQ(shortcut.laName->text(), QStringLiteral("Name of task:"));
            EXPECT_EQ(shortcut.OKBtn->text(), QStringLiteral("Next"));
            EXPECT_TRUE(shortcut.cbLockScreen->isHidden());
            EXPECT_EQ(shortcut.edName->text(), QStringLiteral("Starter-Daily"));
            ASSERT_EQ(shortcut.lbConfigs->count(), 2);
            // The task's current configuration is preselected; selecting the second one adds
            // Weekly to the command line.
            EXPECT_TRUE(shortcut.lbConfigs->item(0)->isSelected());
            shortcut.lbConfigs->item(1)->setSelected(true);
            shortcut.edName->setText(QStringLiteral("Starter-Both"));
            WhenModal([&](QWidget* w3) {
                ASSERT_EQ(w3, &Dlg);
                EXPECT_EQ(Dlg.edJobName->text(), QStringLiteral("Starter-Both"));
                finish(&Dlg);
            });
            // Here the OK button reads "Next" and leads on to the wizard.
            shortcut.OKBtn->click();
        });
        // Edit on the list opens the shortcut dialog for the selected task.
        list->btbEdit->click();
    });
    int nr = 0, trg = 0;
    // Index 0 goes through the list again, which now has a task.
    EXPECT_EQ(
        Dlg.Execute(0, 0, paStarter, Jobs, QString(), QStringLiteral("Daily,Weekly"), nr, trg, false), 1);
    // Nr reports the newly registered task, not the one chosen.
    EXPECT_EQ(nr, indexOf(QStringLiteral("Starter-Both")));
    ASSERT_TRUE(stored(QStringLiteral("Starter-Both"), d));
    // The arguments hold both configurations and the starter's option; their order is not checked.
    const QStringList args = SplitCommandLine(d.Actions[0]->Arguments);
    EXPECT_TRUE(args.contains(QStringLiteral("Daily")));
    EXPECT_TRUE(args.contains(QStringLiteral("Weekly")));
    EXPECT_TRUE(args.contains(QStringLiteral("-force")));
    // The renamed edit leaves the old task and its command line as they were.
    ASSERT_TRUE(stored(QStringLiteral("Starter-Daily"), d));
    EXPECT_EQ(d.Actions[0]->Arguments, QStringLiteral("Daily -force -logmode:1"));
}

TEST_F(TaskWizard, NoTaskOfTheProgramOffersANewOne)
{
    // Declining creation of a new task.
    Service.MessageAnswers = { mrNo };
    EXPECT_EQ(withoutWindow([&] {
        // Index 0 with no task of this program asks whether to create one.
        return Dlg.Execute(0, paSchedule, Jobs, QStringLiteral("Weekly"), QString(), false);
    }),
        2);
    EXPECT_EQ(messages(),
        QStringList { QStringLiteral("No scheduled tasks using LvPlaner found!\r\nCreate new task?") });
    Service.MessageAnswers = { mrYes };
    // Answering Yes opens the wizard for a new task.
    EXPECT_EQ(run(finish, 0, paSchedule, QStringLiteral("Weekly"), QStringLiteral("-hide")), 1);
    TTaskDefinition d;
    EXPECT_TRUE(stored(QStringLiteral("Schedule-Weekly"), d));
}

TEST_F(TaskWizard, DefinitionsAreImportedFromRegularFilesOnly)
{
    const QString job = Jobs + QStringLiteral("/daily.buj");
    ASSERT_TRUE(WriteFileBytes(job, "[Global]\n"));
    TTaskDefinition def;
    // A definition as an export file holds it: a program in another folder, no logon type, and a
    // trigger every second week.
    def.RegistrationInfo->Description = QStringLiteral("Imported");
    def.Principal->UserId = QStringLiteral("host\\tester");
    auto a = std::make_shared<TTaskAction>();
    a->Path = QStringLiteral("/elsewhere/LvPlaner");
    a->Arguments = job + QStringLiteral(" -force -startapp:scheduler -hide");
    def.Actions << a;
    auto t = std::make_shared<TTaskTrigger>();
    t->Type = tkWeekly;
    t->StartBoundary = QStringLiteral("2024-03-01T07:30:00");
    t->DaysOfWeek = 1;
    t->WeeksInterval = 2;
    def.Triggers << t;
    const QString file = Home.file(QStringLiteral("import.xml"));
    ASSERT_TRUE(WriteFileBytes(file, TaskXml::Write(def).toUtf8()));

    // Answer for the name prompt that an import asks first.
    Service.InputAnswers = { { true, QStringLiteral("Backup-import") } };
    // Index -2 imports the definition from the file passed as the task.
    ASSERT_EQ(run(
                  [](TTaskScheduleDialog* d) {
                      EXPECT_EQ(d->tsProgram->edTasks->text(), QStringLiteral("daily.buj"));
                      // DaysOfWeek 1 shows as the Sunday box, and WeeksInterval 2 as an interval
                      // of two weeks.
                      EXPECT_EQ(d->rgCycle->ItemIndex(), scWeekly);
                      EXPECT_TRUE(d->cbSunday->isChecked());
                      EXPECT_EQ(d->reWeeks->Value(), 2);
                      EXPECT_EQ(d->leDesc->text(), QStringLiteral("Imported"));
                      EXPECT_EQ(d->laTrigger->text(), QStringLiteral("1st Schedule"));
                      // Without a logon type of its own it runs without a
                      // login, which asks for the password.
                      EXPECT_TRUE(d->rbAnyUser->isChecked());
                      d->edPwd->setText(QStringLiteral("pw"));
                      finish(d);
                  },
                  -2, paBackup, file, QString()),
        1);
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Backup-import"), d));
    ASSERT_EQ(d.Triggers.size(), 1);
    EXPECT_EQ(d.Triggers[0]->DaysOfWeek, 1);
    // The start boundary passes through unchanged.
    EXPECT_EQ(d.Triggers[0]->StartBoundary, QStringLiteral("2024-03-01T07:30:00"));
    // The program is this program's folder's.
    EXPECT_EQ(d.Actions[0]->Path, QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"));

    // A FIFO, and text that is no definition: said, nothing registered.
    const QString fifo = Home.file(QStringLiteral("fifo.xml"));
    // A named pipe with mode 0600, which is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString junk = Home.file(QStringLiteral("junk.xml"));
    ASSERT_TRUE(WriteFileBytes(junk, "no task here"));
    // Both are refused with the error message, and nothing is stored.
    for (const QString& f : { fifo, junk }) {
        Service.Messages.clear();
        Service.InputAnswers = { { true, QStringLiteral("Backup-bad") } };
        EXPECT_EQ(withoutWindow([&] { return Dlg.Execute(-2, paBackup, Jobs, f, QString(), false); }), 2);
        ASSERT_EQ(Service.Messages.size(), 1u) << f.toStdString();
        EXPECT_TRUE(
            Service.Messages[0].Hint.startsWith(QStringLiteral("Error creating new scheduled task!\r\n- ")));
        EXPECT_FALSE(stored(QStringLiteral("Backup-bad"), d));
    }
    // A definition nested far deeper than any is refused, naming the file.
    const QString deep = Home.file(QStringLiteral("deep.xml"));
    // The 240000 'x' bytes become 80000 "<a>" tags, none of them closed, inside <Task>.
    ASSERT_TRUE(
        WriteFileBytes(deep, "<Task>" + QByteArray(80000 * 3, 'x').replace("xxx", "<a>") + "</Task>"));
    Service.Messages.clear();
    Service.InputAnswers = { { true, QStringLiteral("Backup-deep") } };
    EXPECT_EQ(withoutWindow([&] { return Dlg.Execute(-2, paBackup, Jobs, deep, QString(), false); }), 2);
    ASSERT_EQ(Service.Messages.size(), 1u);
    // The message quotes the file path, followed by ": ".
    EXPECT_TRUE(Service.Messages[0].Hint.contains(u'"' + deep + QStringLiteral("\": ")))
        << Service.Messages[0].Hint.toStdString();
    EXPECT_FALSE(stored(QStringLiteral("Backup-deep"), d));

    // A name that exists: offered for editing, the file never read.
    Service.Messages.clear();
    // No name answer is scripted for this call.
    Service.InputAnswers.clear();
    Service.MessageAnswers = { mrNo };
    EXPECT_EQ(withoutWindow([&] {
        // The path does not exist. The proposed name "Backup-Import" matches "Backup-import" apart
        // from case, and the exists question being the only message shows that the name is checked
        // before the file.
        return Dlg.Execute(
            -2, paBackup, Jobs, Home.file(QStringLiteral("import.xml.gone/Import.xml")), QString(), false);
    }),
        2);
    EXPECT_EQ(messages(), QStringList { QStringLiteral("Task \"Backup-Import\" already exists - edit?") });
}

TEST_F(TaskWizard, ServicesFindAndDescribeTasks)
{
    // Data "Lv-MlSafe" without a profile does not count for the profile "default".
    save(QStringLiteral("A-Mail"), self(), QStringLiteral("default"), { tkDaily },
        QStringLiteral("Lv-MlSafe"));
    EXPECT_EQ(Dlg.GetUserTask(paLvMailSafe, QStringLiteral("default")), 0);
    save(QStringLiteral("B-Mail"), self(), QStringLiteral("default"), { tkDaily },
        QStringLiteral("Lv-MlSafe-Default"));
    save(QStringLiteral("C-Plan"), QStringLiteral("/opt/lv/LvPlaner"), QStringLiteral("Weekly"), { tkDaily },
        QStringLiteral("Schedule-Weekly"));
    save(QStringLiteral("D-Other"), QStringLiteral("/opt/lv/MyLvPlaner"), QStringLiteral("Weekly"));
    // B-Mail, zero-based 1, is found and returned one-based as 2.
    EXPECT_EQ(Dlg.GetUserTask(paLvMailSafe, QStringLiteral("default")), 2);
    EXPECT_EQ(Dlg.GetUserTask(paLvMailSafe, QStringLiteral("Other")), 0);
    // C-Plan matches by Data "Schedule-Weekly" regardless of case, and is returned one-based as 3.
    EXPECT_EQ(Dlg.GetUserTask(paSchedule, QStringLiteral("WEEKLY")), 3);

    QStringList names;
    QList<int> indexes;
    // The program file name is matched regardless of case and as a whole name. MyLvPlaner and the
    // tasks of the test binary are left out, and the indexes come back zero-based.
    EXPECT_EQ(Dlg.GetActiveTasks(QStringLiteral("lvplaner"), names, &indexes), 0);
    EXPECT_EQ(names, QStringList { QStringLiteral("C-Plan") });
    EXPECT_EQ(indexes, QList<int> { 2 });

    // GetStatus is one-based: 0, and 5 beyond the four tasks, give empty text.
    EXPECT_TRUE(Dlg.GetStatus(0).isEmpty());
    EXPECT_TRUE(Dlg.GetStatus(5).isEmpty());
    const TWinRegisteredTask* t = Scheduler->TaskFolder()->Tasks(1);
    // Index 2 describes Tasks(1): status, last run and next run, separated by CR LF.
    EXPECT_EQ(Dlg.GetStatus(2),
        QStringLiteral("Status: ") + t->StatusAsString() + QStringLiteral("\r\nLast run time: ")
            + t->LastRunTimeAsString() + QStringLiteral("\r\nNext run time: ") + t->NextRunTimeAsString());
    EXPECT_TRUE(Dlg.GetStatus(2).startsWith(QStringLiteral("Status: Ready\r\n")));

    EXPECT_EQ(TTaskScheduleDialog::DayName(0, true), QStringLiteral("Sunday"));
    // Day 7 wraps around to the same day as 0.
    EXPECT_EQ(TTaskScheduleDialog::DayName(7, true), TTaskScheduleDialog::DayName(0, true));
    EXPECT_EQ(TTaskScheduleDialog::DayName(1, true), QStringLiteral("Monday"));
    EXPECT_EQ(TTaskScheduleDialog::DayName(6, false), QStringLiteral("Sat"));
    // SchedulerTooOld has a fixed text of its own; other codes get a heading followed by the
    // system's text.
    EXPECT_EQ(TTaskScheduleDialog::TaskSchedulerErrorMessage(SchedulerTooOld),
        QStringLiteral("Windows Task Scheduler 2.0 is not available on Windows XP"));
    const int code = static_cast<int>(0x8007000D);
    EXPECT_EQ(TTaskScheduleDialog::TaskSchedulerErrorMessage(code),
        QStringLiteral("Error on opening the scheduled tasks:\r\n") + SystemErrorMessage(code));
}

TEST_F(TaskWizard, ServicesRunAndDeleteByIndex)
{
    const QString log = Home.file(QStringLiteral("probe.log"));
    // The probe writes the log file named after --log once it starts.
    save(QStringLiteral("Probe"), program("lvtaskprobe"), QStringLiteral("--log ") + log);
    // A task that may not be started on demand.
    TTaskDefinition locked;
    // Stored directly through TaskStore, without the wizard.
    locked.Settings->AllowDemandStart = VariantFalse;
    auto a = std::make_shared<TTaskAction>();
    a->Path = program("lvtaskprobe");
    locked.Actions << a;
    ASSERT_EQ(TaskStore::Save(QStringLiteral("\\"), QStringLiteral("Quiet"), TaskXml::Write(locked)), 0);
    Scheduler->Refresh();
    ASSERT_EQ(Scheduler->TaskFolder()->TaskCount(), 2);

    // Indexes 0 and 3 lie outside the two tasks; all four calls do nothing and show nothing.
    withoutWindow([&] {
        Dlg.RunTask(0);
        Dlg.RunTask(3);
        Dlg.DeleteTask(0);
        Dlg.DeleteTask(3);
        return 0;
    });
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(Scheduler->TaskFolder()->TaskCount(), 2);

    Dlg.RunTask(indexOf(QStringLiteral("Probe")) + 1);
    // The task runs apart from this call, so the test polls until the log file appears.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(log); }));
    // A start that is refused is said, not passed over.
    Dlg.RunTask(indexOf(QStringLiteral("Quiet")) + 1);
    ASSERT_EQ(Service.Messages.size(), 1u);
    // The message starts with the system's text for that error code.
    EXPECT_TRUE(Service.Messages[0].Hint.startsWith(SystemErrorMessage(static_cast<int>(0x80070001))));

    // Deleting by one-based index removes the task from the store and from the folder.
    Dlg.DeleteTask(indexOf(QStringLiteral("Quiet")) + 1);
    EXPECT_EQ(Scheduler->TaskFolder()->TaskCount(), 1);
    EXPECT_EQ(indexOf(QStringLiteral("Quiet")), -1);
}

TEST_F(TaskWizard, DeletingATriggerRegistersTheTaskAgain)
{
    // Trigger 0 is daily and trigger 1 weekly, in both tasks.
    save(QStringLiteral("Token"), self(), QStringLiteral("T"), { tkDaily, tkWeekly });
    save(QStringLiteral("Password"), self(), QStringLiteral("P"), { tkDaily, tkWeekly }, QString(),
        ltkPassword);
    // A task with the interactive-token logon type is registered again at once, without a password
    // prompt, and keeps only the weekly trigger.
    EXPECT_EQ(Dlg.DeleteTrigger(indexOf(QStringLiteral("Token")) + 1, 0), 1);
    EXPECT_TRUE(Service.Passwords.empty());
    TTaskDefinition d;
    ASSERT_TRUE(stored(QStringLiteral("Token"), d));
    ASSERT_EQ(d.Triggers.size(), 1);
    EXPECT_EQ(d.Triggers[0]->Type, tkWeekly);

    // A task registered with a password asks for it; Cancel saves nothing.
    EXPECT_EQ(Dlg.DeleteTrigger(indexOf(QStringLiteral("Password")) + 1, 1), 2);
    // With no scripted answer the prompt is cancelled, and the task keeps both triggers.
    ASSERT_EQ(Service.Passwords.size(), 1u);
    EXPECT_EQ(Service.Passwords[0].Title, QStringLiteral("Password"));
    EXPECT_EQ(
        Service.Passwords[0].Prompt, QStringLiteral("To change this scheduled task requires a password!"));
    ASSERT_TRUE(stored(QStringLiteral("Password"), d));
    EXPECT_EQ(d.Triggers.size(), 2);
    // Ok with a password lets the task be registered again without trigger 1.
    Service.PasswordAnswers = { { mrOk, QStringLiteral("s3cret-pw") } };
    EXPECT_EQ(Dlg.DeleteTrigger(indexOf(QStringLiteral("Password")) + 1, 1), 1);
    QString xml;
    ASSERT_TRUE(stored(QStringLiteral("Password"), d, &xml));
    EXPECT_EQ(d.Triggers.size(), 1);
    // The password is used for registering but is not written into the stored definition.
    EXPECT_FALSE(xml.contains(QStringLiteral("s3cret")));
}

} // namespace
