// The scheduled-task list on a task store of its own, driven headless by its
// controls; runs go through the real task runner with the probe program.
#include "SelSchedTaskDlg.h"

#include "DialogTestSupport.h"
#include "ResultCodes.h"
#include "SchedTaskList.h"
#include "ShowMemo.h"
#include "TaskDefinition.h"
#include "TaskStore.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

// Program path that the saved planner tasks start; the list filters on its file name, LvPlaner.
const QString Planer = QStringLiteral("/opt/lv/LvPlaner");

// Helper programs such as lvtaskprobe and lvtaskrunner are looked up next to the test executable.
QString program(const char* Name)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(Name);
}

// Gives the texts of one column in the list's present row order, which follows the active sort.
QStringList column(QTreeWidget* List, int Column)
{
    QStringList r;
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        r << List->topLevelItem(i)->text(Column);
    return r;
}

// Finds a row by its name column. A missing row is reported as a test failure and gives nullptr,
// so callers that go on check the result first.
QTreeWidgetItem* row(QTreeWidget* List, const QString& Name)
{
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        if (List->topLevelItem(i)->text(stcName) == Name)
            return List->topLevelItem(i);
    ADD_FAILURE() << "no row " << Name.toStdString();
    return nullptr;
}

// QIcon has no equality, so both icons are rendered at 16 pixels and their images compared.
bool sameIcon(const QIcon& A, QStyle::StandardPixmap B)
{
    return A.pixmap(16).toImage() == QApplication::style()->standardIcon(B).pixmap(16).toImage();
}

// Each test gets its own task home and store, a fixed user and host, and a scripted dialog service
// that answers and records message boxes. Members are built in order: Use installs Service, so
// Service must be declared first and outlive it. Scheduler stays empty until connectScheduler,
// which each test calls after saving its tasks.
class TaskList : public testing::Test {
protected:
    TaskHome Home;
    // These fixed names show up in the details as the creator tester and the account host\tester.
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    TScriptedDialogService Service;
    TScopedDialogService Use { &Service };
    std::unique_ptr<TWinTaskScheduler> Scheduler;

    // The store is prepared before any task is saved; a nonzero result stops the test.
    void SetUp() override { ASSERT_EQ(TaskStore::Prepare(), 0); }

    // Saves a task that runs Program with Args under the given trigger kinds. Enabled is stored as
    // a variant flag in the task settings. The stored record is returned so that tests can update
    // its run state by key.
    TaskStore::TStoredTask save(const QString& Name, const QString& Program, const QString& Args,
        std::initializer_list<int> Triggers = { tkDaily }, bool Enabled = true)
    {
        TTaskDefinition d = TestTaskDefinition(Program, Args, Triggers);
        d.Settings->Enabled = Enabled ? VariantTrue : VariantFalse;
        return SaveTestTask(Name, d);
    }

    void connectScheduler() { ASSERT_EQ(InitWinTaskScheduler(Scheduler), 0); }

    // Runs the dialog with Driver acting on it while it shows.
    int execute(
        const QString& Filter, std::function<void(TSelectSchedTaskDialog*)> Driver, int& Task, int& Trigger)
    {
        TSelectSchedTaskDialog dlg;
        // WhenModal runs the driver once the dialog is modal. If the driver left it open, Cancel
        // closes it, so Execute returns instead of blocking the test.
        WhenModal([&](QWidget* w) {
            EXPECT_EQ(w, &dlg);
            Driver(&dlg);
            if (dlg.isVisible())
                dlg.btbCancel->click();
        });
        // Task and Trigger are passed in and out: Execute writes the choice into them or leaves
        // them as they are, depending on how the dialog ends.
        return dlg.Execute(QStringLiteral("Alternating schedule"), Scheduler.get(), Filter, Task, Trigger);
    }
};

TEST_F(TaskList, NoTaskOfTheProgramGivesItsResultWithoutAWindow)
{
    save(
        QStringLiteral("Starter-Daily"), QStringLiteral("/opt/lv/LvStarter"), QStringLiteral("Daily -force"));
    connectScheduler();
    // Any window that showed would be closed and counted.
    bool shown = false;
    // A 5 ms timer closes any modal window that appears and records that it showed, so a dialog
    // shown by mistake cannot hang the test.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = true;
            w->close();
        }
    });
    guard.start(5);
    // The value 42 marks values that Execute must leave untouched.
    int task = 42, trigger = 42;
    TSelectSchedTaskDialog dlg;
    // The only task starts a different program, so no task of LvPlaner exists and Execute returns
    // 7 at once.
    EXPECT_EQ(dlg.Execute(QStringLiteral("Alternating schedule"), Scheduler.get(), QStringLiteral("LvPlaner"),
                  task, trigger),
        7);
    EXPECT_FALSE(shown);
    EXPECT_EQ(task, 42);
    EXPECT_EQ(trigger, 42);
}

TEST_F(TaskList, RowsDetailsAndTheChoiceToEdit)
{
    save(QStringLiteral("Schedule-Weekly"), Planer, QStringLiteral("Weekly -hide"), { tkDaily, tkIdle });
    save(
        QStringLiteral("Starter-Daily"), QStringLiteral("/opt/lv/LvStarter"), QStringLiteral("Daily -force"));
    // The event, logon and empty trigger sets give these rows their different Next Run texts.
    save(QStringLiteral("Schedule-Wake"), Planer, QStringLiteral("Wake"), { tkEvent });
    save(QStringLiteral("Schedule-Logon"), Planer, QStringLiteral("Logon"), { tkLogon });
    save(QStringLiteral("Schedule-None"), Planer, QStringLiteral("None"), {});
    connectScheduler();
    int task = -5, trigger = -5;
    const int r = execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Select Scheduled Task (Alternating schedule)"));
            // Only the tasks that start the program, sorted by name.
            EXPECT_EQ(column(d->lvTasks, stcName),
                QStringList({ QStringLiteral("Schedule-Logon"), QStringLiteral("Schedule-None"),
                    QStringLiteral("Schedule-Wake"), QStringLiteral("Schedule-Weekly") }));
            EXPECT_EQ(column(d->lvTasks, stcStatus), QStringList(4, QStringLiteral("Ready")));
            EXPECT_EQ(column(d->lvTasks, stcLastRun), QStringList(4, QStringLiteral("Not yet run")));
            EXPECT_EQ(row(d->lvTasks, QStringLiteral("Schedule-Wake"))->text(stcNextRun),
                QStringLiteral("on wake up"));
            EXPECT_EQ(row(d->lvTasks, QStringLiteral("Schedule-Logon"))->text(stcNextRun),
                QStringLiteral("on logon"));
            EXPECT_TRUE(row(d->lvTasks, QStringLiteral("Schedule-None"))->text(stcNextRun).isEmpty());
            EXPECT_FALSE(row(d->lvTasks, QStringLiteral("Schedule-Weekly"))->text(stcNextRun).isEmpty());
            // A task that has not run has no error, and says so.
            QTreeWidgetItem* weekly = row(d->lvTasks, QStringLiteral("Schedule-Weekly"));
            EXPECT_TRUE(weekly->icon(stcName).isNull());
            EXPECT_EQ(weekly->toolTip(stcName), QStringLiteral("The task has not run yet."));
            // The ticker of this home is not set up, and the list says so.
            EXPECT_FALSE(d->laTicker->isHidden());
            EXPECT_FALSE(d->laTicker->text().isEmpty());
            EXPECT_TRUE(IconButtonFaults(d).isEmpty()) << IconButtonFaults(d).join(u'\n').toStdString();

            // Selecting a row fills the details group from that task.
            d->lvTasks->setCurrentItem(weekly);
            EXPECT_EQ(d->gbDetails->title(), QStringLiteral("Properties of task: Schedule-Weekly"));
            EXPECT_EQ(d->edApplication->text(), Planer);
            EXPECT_EQ(d->edParameters->text(), QStringLiteral("Weekly -hide"));
            EXPECT_EQ(d->edWorkDir->text(), QStringLiteral("/srv"));
            EXPECT_EQ(d->edCreator->text(), QStringLiteral("tester"));
            EXPECT_EQ(d->edUserAccount->text(), QStringLiteral("host\\tester"));
            EXPECT_TRUE(d->tsStatus->isChecked());
            EXPECT_TRUE(d->tsStatus->isEnabled());
            EXPECT_TRUE(d->btbRun->isEnabled());
            EXPECT_EQ(d->btbRun->toolTip(), QStringLiteral("Run task"));
            ASSERT_EQ(d->lbTriggers->count(), 2);
            // Triggers are numbered from 1 in the list, but the row index chosen, 1 here, is what
            // Execute hands back.
            EXPECT_EQ(d->lbTriggers->item(0)->text(), QStringLiteral("1: At 08:00 every day"));
            EXPECT_EQ(d->lbTriggers->item(1)->text(),
                QStringLiteral("2: When computer is idle (never starts the task on this computer)"));
            d->lbTriggers->setCurrentRow(1);
            // Edit ends the dialog with result 1, the task's index in the scheduler's folder and
            // the selected trigger row.
            d->btbEdit->click();
        },
        task, trigger);
    EXPECT_EQ(r, 1);
    ASSERT_GE(task, 0);
    // task is an index into TaskFolder()->Tasks(), so the name is read back through the scheduler.
    EXPECT_EQ(Scheduler->TaskFolder()->Tasks(task)->TaskName(), QStringLiteral("Schedule-Weekly"));
    EXPECT_EQ(trigger, 1);

    // A task without triggers is edited with a new one; a double click
    // chooses too.
    const int again = execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            QTreeWidgetItem* none = row(d->lvTasks, QStringLiteral("Schedule-None"));
            d->lvTasks->setCurrentItem(none);
            emit d->lvTasks->itemDoubleClicked(none, 0);
        },
        task, trigger);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(Scheduler->TaskFolder()->Tasks(task)->TaskName(), QStringLiteral("Schedule-None"));
    // The value -1 means no trigger, because Schedule-None has none to select.
    EXPECT_EQ(trigger, -1);

    // Closing gives 2 and the selected task, the trigger left alone.
    trigger = 9;
    // A driver that does nothing leaves the dialog to the Cancel in execute, which gives 2. task
    // then names the first row in name order, Schedule-Logon, and trigger keeps 9.
    EXPECT_EQ(execute(
                  QStringLiteral("LvPlaner"), [](TSelectSchedTaskDialog*) {}, task, trigger),
        2);
    EXPECT_EQ(Scheduler->TaskFolder()->Tasks(task)->TaskName(), QStringLiteral("Schedule-Logon"));
    EXPECT_EQ(trigger, 9);
}

TEST_F(TaskList, SwitchingOnAndOffAndSorting)
{
    save(QStringLiteral("Alpha"), Planer, QStringLiteral("A"));
    // beta is saved disabled and in lower case, to test both the switch and a name sort that
    // ignores case: a case-sensitive sort would put Gamma before beta.
    save(QStringLiteral("beta"), Planer, QStringLiteral("B"), { tkDaily }, false);
    const TaskStore::TStoredTask gamma = save(QStringLiteral("Gamma"), Planer, QStringLiteral("G"));
    // Gamma's last run failed to start its program.
    TaskStore::UpdateState(gamma.Key, [](TaskStore::TRunState& s) {
        s.LastRun = 1709280000;
        s.LastResult = HResultFromErrno(ENOENT);
    });
    connectScheduler();
    int task = 0, trigger = 0;
    execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            QTreeWidgetItem* g = row(d->lvTasks, QStringLiteral("Gamma"));
            EXPECT_TRUE(sameIcon(g->icon(stcName), QStyle::SP_MessageBoxCritical));
            EXPECT_EQ(g->toolTip(stcName), QStringLiteral("No such file or directory (0x80070002)"));
            EXPECT_NE(g->text(stcLastRun), QStringLiteral("Not yet run"));

            // A disabled task cannot run; its switch is off and red.
            d->lvTasks->setCurrentItem(row(d->lvTasks, QStringLiteral("beta")));
            EXPECT_EQ(row(d->lvTasks, QStringLiteral("beta"))->text(stcStatus), QStringLiteral("Disabled"));
            EXPECT_FALSE(d->btbRun->isEnabled());
            EXPECT_FALSE(d->tsStatus->isChecked());
            EXPECT_EQ(d->tsStatus->text(), QStringLiteral("No"));
            EXPECT_EQ(d->tsStatus->property("ThumbColor").toString(), QStringLiteral("red"));

            // Sorting: Status descending, then ascending.
            d->lvTasks->header()->sectionClicked(stcStatus);
            EXPECT_EQ(d->lvTasks->topLevelItem(2)->text(stcName), QStringLiteral("beta"));
            EXPECT_EQ(d->lvTasks->header()->sortIndicatorOrder(), Qt::DescendingOrder);
            d->lvTasks->header()->sectionClicked(stcStatus);
            EXPECT_EQ(d->lvTasks->topLevelItem(0)->text(stcName), QStringLiteral("beta"));
            EXPECT_EQ(d->lvTasks->header()->sortIndicatorOrder(), Qt::AscendingOrder);
            // After another column, Name starts ascending, then descends.
            d->lvTasks->header()->sectionClicked(stcName);
            EXPECT_EQ(column(d->lvTasks, stcName),
                QStringList({ QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma") }));
            d->lvTasks->header()->sectionClicked(stcName);
            EXPECT_EQ(column(d->lvTasks, stcName),
                QStringList({ QStringLiteral("Gamma"), QStringLiteral("beta"), QStringLiteral("Alpha") }));
            // The last run column reads dates: the one that ran is the latest.
            d->lvTasks->header()->sectionClicked(stcLastRun);
            EXPECT_EQ(d->lvTasks->topLevelItem(0)->text(stcName), QStringLiteral("Gamma"));

            // Switching beta on enables it, in the store and in the list.
            EXPECT_EQ(d->lvTasks->currentItem()->text(stcName), QStringLiteral("beta"));
            d->tsStatus->click();
            EXPECT_TRUE(d->tsStatus->isChecked());
            EXPECT_EQ(d->tsStatus->property("ThumbColor").toString(), QStringLiteral("green"));
            EXPECT_EQ(row(d->lvTasks, QStringLiteral("beta"))->text(stcStatus), QStringLiteral("Ready"));
            EXPECT_TRUE(d->btbRun->isEnabled());
        },
        task, trigger);
    TaskStore::TStoredTask beta;
    // The change is checked in the store itself: beta is found in the root folder, loaded as XML
    // and parsed.
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("beta"), beta), 0);
    QString xml;
    ASSERT_EQ(TaskStore::Load(beta, xml), 0);
    TTaskDefinition def;
    ASSERT_TRUE(TaskXml::Read(xml, def));
    EXPECT_EQ(def.Settings->Enabled, VariantTrue);
}

TEST_F(TaskList, LastResultsShowAsSuccessOnlyForZero)
{
    // SP_CustomBase is not one of the icons the cases expect, so it marks a row that must have no
    // icon.
    constexpr QStyle::StandardPixmap NoMark = QStyle::SP_CustomBase;
    const struct {
        const char* name;
        std::int32_t result;
        QStyle::StandardPixmap icon;
        const char* hint; // '' for none
    } cases[] = {
        { "Ok", 0, QStyle::SP_DialogApplyButton, "" },
        { "Exit1", 1, QStyle::SP_MessageBoxCritical, "Exit status 1" },
        { "Exit255", 255, QStyle::SP_MessageBoxCritical, "Exit status 255" },
        { "Killed", 128 + 9, QStyle::SP_MessageBoxCritical, "Ended by signal 9 (Killed)" },
        { "Termed", 143, QStyle::SP_MessageBoxCritical, "Ended by signal 15 (Terminated)" },
        { "Limit", TaskStore::ResultTerminated, QStyle::SP_MessageBoxCritical,
            "The task was ended before it finished." },
        // No mark: there is no result yet.
        { "Never", TaskStore::ResultHasNotRun, NoMark, "The task has not run yet." },
        { "Missing", HResultFromErrno(ENOENT), QStyle::SP_MessageBoxCritical,
            "No such file or directory (0x80070002)" },
    };
    // Each case gets its own task with a fixed run time and the result under test. Exit statuses
    // above 128 are expected as signals: 137 - 128 = 9 and 143 - 128 = 15. Only 0 earns the
    // success mark, and ResultHasNotRun gets neither a mark nor an error.
    for (const auto& c : cases) {
        const TaskStore::TStoredTask t = save(QString::fromLatin1(c.name), Planer, QString());
        TaskStore::UpdateState(t.Key, [&](TaskStore::TRunState& s) {
            s.LastRun = 1709280000;
            s.LastResult = c.result;
        });
    }
    connectScheduler();
    int task = 0, trigger = 0;
    execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            for (const auto& c : cases) {
                QTreeWidgetItem* r = row(d->lvTasks, QString::fromLatin1(c.name));
                ASSERT_TRUE(r) << c.name;
                EXPECT_TRUE(c.icon == NoMark ? r->icon(stcName).isNull() : sameIcon(r->icon(stcName), c.icon))
                    << c.name;
                EXPECT_EQ(r->toolTip(stcName), QString::fromLatin1(c.hint)) << c.name;
            }
        },
        task, trigger);
    // ResultRunning has a text of its own and is not counted as a failure.
    EXPECT_EQ(TaskResultText(0), QStringLiteral("The task ended successfully."));
    EXPECT_EQ(TaskResultText(TaskStore::ResultRunning), QStringLiteral("The task is running."));
    EXPECT_FALSE(TaskResultIsFailure(TaskStore::ResultRunning));
}

// A run whose record is not whole is marked in its row, saying what was
// lost: what it printed (a full disk), or its end (its runner was killed
// with its guard).
TEST_F(TaskList, ARunNotRecordedWholeIsNoticed)
{
    const struct {
        const char* name;
        std::int32_t result;
        std::int32_t recordError;
        const char* status;
        const char* notice; // '' for none
    } cases[] = {
        { "Whole", 3, 0, "Ready", "" },
        { "OutputLost", 3, ENOSPC, "Ready - output not kept",
            "What the last run printed could not be kept: No space left on device" },
        // Recorded as running while nothing runs: its end was never written.
        { "ResultLost", TaskStore::ResultRunning, 0, "Ready - result not recorded",
            "The end of the last run was not recorded: its runner was killed before it could record it" },
    };
    // RecordError holds the errno of what the run could not record; 0 means nothing was lost.
    for (const auto& c : cases) {
        const TaskStore::TStoredTask t = save(QString::fromLatin1(c.name), Planer, QString());
        ASSERT_EQ(TaskStore::UpdateState(t.Key,
                      [&](TaskStore::TRunState& s) {
                          s.LastRun = 1709280000;
                          s.LastResult = c.result;
                          s.RecordError = c.recordError;
                      }),
            0);
    }
    connectScheduler();
    int task = 0, trigger = 0;
    execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                QTreeWidgetItem* r = row(d->lvTasks, QString::fromLatin1(c.name));
                ASSERT_TRUE(r);
                EXPECT_EQ(r->text(stcStatus), QString::fromLatin1(c.status));
                // Whole has no notice, so only its status text is checked.
                if (*c.notice == 0)
                    continue;
                EXPECT_TRUE(sameIcon(r->icon(stcName), QStyle::SP_MessageBoxWarning));
                // simplified() joins the tooltip's lines, so the notice is matched as one line at
                // its start.
                EXPECT_TRUE(r->toolTip(stcLastRun).simplified().startsWith(QString::fromLatin1(c.notice)))
                    << r->toolTip(stcLastRun).toStdString();
            }
        },
        task, trigger);
}

TEST_F(TaskList, DeletingTasks)
{
    save(QStringLiteral("Schedule-A"), Planer, QStringLiteral("A"));
    save(QStringLiteral("Schedule-B"), Planer, QStringLiteral("B"));
    connectScheduler();
    int task = 0, trigger = 0;
    // No to the question keeps the task; Yes deletes it; the list changed.
    Service.MessageAnswers = { mrNo, mrYes };
    // After a deletion Execute returns 6 even though Cancel closed the dialog, and task names the
    // task still selected.
    EXPECT_EQ(execute(
                  QStringLiteral("LvPlaner"),
                  [&](TSelectSchedTaskDialog* d) {
                      d->btnDelete->click();
                      EXPECT_EQ(d->lvTasks->topLevelItemCount(), 2);
                      d->btnDelete->click();
                      EXPECT_EQ(column(d->lvTasks, stcName), QStringList { QStringLiteral("Schedule-B") });
                      // After the delete the remaining task is selected and its details shown.
                      EXPECT_EQ(d->edParameters->text(), QStringLiteral("B"));
                  },
                  task, trigger),
        6);
    ASSERT_EQ(Service.Messages.size(), 2u);
    EXPECT_EQ(Service.Messages[0].Hint, QStringLiteral("Delete selected task?"));
    EXPECT_EQ(Scheduler->TaskFolder()->Tasks(task)->TaskName(), QStringLiteral("Schedule-B"));

    // Deleting the last one closes the list with its result.
    Service.MessageAnswers = { mrYes };
    EXPECT_EQ(execute(
                  QStringLiteral("LvPlaner"), [&](TSelectSchedTaskDialog* d) { d->btnDelete->click(); }, task,
                  trigger),
        6);
    // With no task left, task is set to -1.
    EXPECT_EQ(task, -1);
    EXPECT_TRUE(TaskStore::IsEmpty());
}

TEST_F(TaskList, RunsShowAsTheyHappen)
{
    const QString started = Home.file(QStringLiteral("started"));
    const QString release = Home.file(QStringLiteral("release"));
    const QString probe = program("lvtaskprobe");
    // The probe writes the started file when it runs and then waits until the release file exists,
    // so the test decides when the run ends.
    save(QStringLiteral("Long"), probe,
        QStringLiteral("--started \"%1\" --wait \"%2\"").arg(started, release));
    connectScheduler();
    int task = 0, trigger = 0;
    const auto status
        = [](TSelectSchedTaskDialog* d) { return d->lvTasks->topLevelItem(0)->text(stcStatus); };
    execute(
        QStringLiteral("lvtaskprobe"),
        [&](TSelectSchedTaskDialog* d) {
            EXPECT_EQ(status(d), QStringLiteral("Ready"));
            // Started by the runner elsewhere: the list's poll sees it.
            QProcess runner;
            // --start returns with status 0 while the probe keeps running; only the dialog's own
            // polling can then show Running.
            runner.start(program("lvtaskrunner"), { QStringLiteral("--start"), QStringLiteral("\\Long") });
            ASSERT_TRUE(runner.waitForFinished(30000));
            ASSERT_EQ(runner.exitCode(), 0);
            ASSERT_TRUE(WaitUntil([&] { return status(d) == QStringLiteral("Running"); }, 5000));
            EXPECT_EQ(d->btbRun->toolTip(), QStringLiteral("Stop task"));
            // While the task runs its switch is locked, and the run button offers to stop it.
            EXPECT_FALSE(d->tsStatus->isEnabled());
            // Creating the release file lets the probe end.
            ASSERT_TRUE(WriteFileBytes(release, ""));
            ASSERT_TRUE(WaitUntil([&] { return status(d) == QStringLiteral("Ready"); }, 10000));
            EXPECT_NE(d->lvTasks->topLevelItem(0)->text(stcLastRun), QStringLiteral("Not yet run"));
            EXPECT_TRUE(d->lvTasks->topLevelItem(0)->toolTip(stcName).isEmpty());

            // Run and stop from the list.
            QFile::remove(started);
            QFile::remove(release);
            Service.MessageAnswers = { mrYes };
            // Each click asks first; the scripted Yes confirms the run and later the stop.
            d->btbRun->click();
            ASSERT_TRUE(WaitUntil([&] { return QFile::exists(started); }, 10000));
            ASSERT_TRUE(WaitUntil([&] { return status(d) == QStringLiteral("Running"); }, 5000));
            Service.MessageAnswers = { mrYes };
            d->btbRun->click();
            ASSERT_TRUE(WaitUntil([&] { return status(d) == QStringLiteral("Ready"); }, 10000));
            // A stopped run gets the same text as ResultTerminated in the result table.
            EXPECT_EQ(d->lvTasks->topLevelItem(0)->toolTip(stcName),
                QStringLiteral("The task was ended before it finished."));
        },
        task, trigger);
    // The service records each question in order, the run before the stop.
    ASSERT_GE(Service.Messages.size(), 2u);
    EXPECT_EQ(Service.Messages[0].Hint, QStringLiteral("Run selected task?"));
    EXPECT_EQ(Service.Messages[1].Hint, QStringLiteral("Stop selected task?"));
}

// A run shorter than the poll (started from the list or elsewhere) shows
// with its time and result once it ended, and the button offers to run the
// task again.
TEST_F(TaskList, ShortRunsShowWhenTheyEnd)
{
    const QString probe = program("lvtaskprobe");
    const TaskStore::TStoredTask quick = save(QStringLiteral("Quick"), probe, QStringLiteral("--exit 3"));
    const TaskStore::TStoredTask again = save(QStringLiteral("Again"), probe, QStringLiteral("--exit 0"));
    connectScheduler();
    // A run has ended when its state reads back with a run time and the task is no longer running.
    const auto ended = [](const TaskStore::TStoredTask& Task) {
        TaskStore::TRunState s;
        return TaskStore::ReadState(Task.Key, s) == 0 && s.LastRun > 0 && !TaskStore::IsRunning(Task.Key);
    };
    int task = 0, trigger = 0;
    execute(
        QStringLiteral("lvtaskprobe"),
        [&](TSelectSchedTaskDialog* d) {
            const auto cells = [d](const QString& Name) {
                QTreeWidgetItem* r = row(d->lvTasks, Name);
                return r ? QStringList { r->text(stcStatus), r->text(stcLastRun), r->toolTip(stcName) }
                         : QStringList();
            };
            const QStringList never { QStringLiteral("Ready"), QStringLiteral("Not yet run"),
                QStringLiteral("The task has not run yet.") };
            ASSERT_EQ(cells(QStringLiteral("Quick")), never);

            // Started and ended elsewhere between two polls.
            QProcess runner;
            runner.start(program("lvtaskrunner"), { QStringLiteral("--run"), QStringLiteral("\\Quick") });
            ASSERT_TRUE(runner.waitForFinished(30000));
            // ended() is waited on first, so the next wait only measures how soon the list catches
            // up.
            ASSERT_TRUE(WaitUntil([&] { return ended(quick); }, 10000));
            EXPECT_TRUE(
                WaitUntil([&] { return cells(QStringLiteral("Quick")).value(2) == u"Exit status 3"; }, 5000))
                << cells(QStringLiteral("Quick")).join(u'|').toStdString();
            EXPECT_NE(cells(QStringLiteral("Quick")).value(1), QStringLiteral("Not yet run"));

            // Run from the list: the row and the button follow it to its end.
            d->lvTasks->setCurrentItem(row(d->lvTasks, QStringLiteral("Again")));
            ASSERT_EQ(cells(QStringLiteral("Again")), never);
            Service.MessageAnswers = { mrYes };
            d->btbRun->click();
            ASSERT_TRUE(WaitUntil([&] { return ended(again); }, 15000));
            // A successful run leaves the name tooltip empty, and the button's tooltip goes back
            // to Run task once the run is over.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const QStringList c = cells(QStringLiteral("Again"));
                    return c.value(0) == u"Ready" && c.value(1) != u"Not yet run" && c.value(2).isEmpty()
                        && d->btbRun->toolTip() == u"Run task";
                },
                5000))
                << cells(QStringLiteral("Again")).join(u'|').toStdString() << " / "
                << d->btbRun->toolTip().toStdString();
        },
        task, trigger);
}

TEST_F(TaskList, WhatAFailedRunPrintedIsShownFromTheList)
{
    const QString probe = program("lvtaskprobe");
    save(QStringLiteral("Mail"), probe,
        QStringLiteral("--say \"Destination: No directory specified!\" --exit 1"));
    connectScheduler();
    int task = 0, trigger = 0;
    execute(
        QStringLiteral("lvtaskprobe"),
        [&](TSelectSchedTaskDialog* d) {
            // Nothing has run: nothing to show.
            EXPECT_FALSE(d->btnOutput->isEnabled());
            QProcess runner;
            runner.start(program("lvtaskrunner"), { QStringLiteral("--run"), QStringLiteral("\\Mail") });
            ASSERT_TRUE(runner.waitForFinished(30000));
            // The output button turns on once the list sees the finished run.
            ASSERT_TRUE(WaitUntil([&] { return d->btnOutput->isEnabled(); }, 10000));
            QString shown;
            // The viewer is modal, so its handler is set before the click that opens it; the
            // handler copies the text and closes the viewer.
            WhenModalOf<TShowTextDialog>([&](TShowTextDialog* v) {
                shown = v->Memo->toPlainText();
                // The title names the file, for a look without the list.
                EXPECT_EQ(v->windowTitle(),
                    QStringLiteral("Output of task: Mail [") + TaskStore::StateFolder()
                        + QStringLiteral("/Mail.log]"));
                v->close();
            });
            d->btnOutput->click();
            EXPECT_TRUE(shown.contains(QStringLiteral("Destination: No directory specified!")))
                << shown.toStdString();
            // The log shown holds the program's own line and an added line ending in the exit
            // code.
            EXPECT_TRUE(shown.contains(QStringLiteral(" - exit code 1"))) << shown.toStdString();
        },
        task, trigger);
}

TEST_F(TaskList, ColumnsAndPropertiesShowTheirWholeText)
{
    save(QStringLiteral("Schedule-Weekly alternating backup of the photos"),
        QStringLiteral("/opt/lorvan/programs/LvPlaner"), QStringLiteral("Weekly -hide -prompt:quiet"),
        { tkDaily, tkIdle });
    connectScheduler();
    int task = -1, trigger = -1;
    execute(
        QStringLiteral("LvPlaner"),
        [&](TSelectSchedTaskDialog* d) {
            // Events are processed first so that column widths and the layout are settled before
            // they are measured.
            QApplication::processEvents();
            QTreeWidget* list = d->lvTasks;
            // Each column must be at least as wide as both its widest cell and its header.
            for (int c = 0; c < list->columnCount(); ++c)
                EXPECT_GE(list->columnWidth(c),
                    std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c),
                        list->header()->sectionSizeHint(c)))
                    << "column " << c;
            // The details fit their fields at the dialog's own size.
            EXPECT_EQ(d->edApplication->text(), QStringLiteral("/opt/lorvan/programs/LvPlaner"));
            EXPECT_TRUE(d->edApplication->toolTip().isEmpty());
            EXPECT_EQ(d->edParameters->text(), QStringLiteral("Weekly -hide -prompt:quiet"));

            // Narrower, a path is shortened and whole in its tooltip; wider
            // again it is whole.
            const QSize size = d->size();
            d->resize(d->minimumSizeHint().width(), size.height());
            QApplication::processEvents();
            // Shortening is checked only when the path does not fit the field's width less 8
            // pixels; if it fits at the minimum size, nothing is asserted.
            if (d->fontMetrics().horizontalAdvance(QStringLiteral("/opt/lorvan/programs/LvPlaner"))
                > d->edApplication->width() - 8) {
                EXPECT_NE(d->edApplication->text(), QStringLiteral("/opt/lorvan/programs/LvPlaner"));
                EXPECT_EQ(d->edApplication->toolTip(), QStringLiteral("/opt/lorvan/programs/LvPlaner"));
            }
            d->resize(size);
            QApplication::processEvents();
            // Going back to the first size shows the whole path again.
            EXPECT_EQ(d->edApplication->text(), QStringLiteral("/opt/lorvan/programs/LvPlaner"));
        },
        task, trigger);
}

} // namespace
