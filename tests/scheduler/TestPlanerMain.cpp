// LvPlaner's schedule editor, driven headless by its controls in a
// temporary home: the checks of the inputs, Add, Replace and Remove, the
// settings written on close, the scheduled tasks through the wizard on a
// task store of the test's, and a desktop shortcut launched by the
// desktop's own launcher, after which LvPlaner starts the stand-in for the
// main backup program.
#include "PlanerMain.h"

#include "AdvancedScheduleDlg.h"
#include "BuConsts.h"
#include "CommandLine.h"
#include "DesktopEntry.h"
#include "DesktopIconDlg.h"
#include "ErrorActionDlg.h"
#include "FileLock.h"
#include "InitProg.h"
#include "LanguageTestSupport.h"
#include "MainFormUtils.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "PlanerTestSupport.h"
#include "SelSchedTaskDlg.h"
#include "SyslogReceiver.h"
#include "TaskProgramPage.h"
#include "TaskSchedDlg.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"
#include "WinShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

QString self()
{
    return QCoreApplication::applicationFilePath();
}

class PlanerForm : public testing::Test {
protected:
    void SetUp() override
    {
        PrgName = QStringLiteral("LvPlaner");
        Ini = Home.file(QStringLiteral(".config/LorvanSafe6/LvPlaner.ini"));
        Jobs = Home.file(QStringLiteral("Documents/LorvanSafe"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Ini).absolutePath()));
        ASSERT_TRUE(QDir().mkpath(Jobs));
    }
    void TearDown() override
    {
        Form.reset();
        PrgName = FOldName;
    }

    QString taskFile(const QString& Name)
    {
        const QString path = Jobs + u'/' + Name + QStringLiteral(".buj");
        EXPECT_TRUE(WriteFileBytes(path, "[Task]\n"));
        return path;
    }

    TSchedTask schedule(const QString& Name, int Cycles, int Steps, bool Diff = false, int FirstDay = 0)
    {
        TSchedTask s = MakeSchedule(Name, Cycles, Steps, Diff, FirstDay);
        s.Task = taskFile(Name);
        return s;
    }

    void writeSchedules(const TSchedules& Schedules)
    {
        TPlanerSettings s;
        s.Top = s.Left = 10;
        s.JobDir = Jobs + u'/';
        s.Schedules = Schedules;
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini, true);
        WritePlanerSettings(*ini, s, QStringLiteral("LvPlaner"), QStringLiteral("3.10.0.0"));
        ini->UpdateFile();
    }

    TSchedules onDisk() const
    {
        TPlanerSettings s;
        ReadPlanerSettings(*TUnicodeIniFile::CreateForRead(Ini), QString(), s);
        return s.Schedules;
    }

    THauptForm& open()
    {
        Form = std::make_unique<THauptForm>(QStringList {});
        Form->show();
        QApplication::processEvents();
        return *Form;
    }

    // The rows as "name|task|active|cycles|steps|start|type".
    QStringList rows() const
    {
        QStringList r;
        for (int i = 0; i < Form->lvSchedules->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < 7; ++c)
                cells << Form->lvSchedules->topLevelItem(i)->text(c);
            r << cells.join(u'|');
        }
        return r;
    }

    int selectedRow() const
    {
        const auto s = Form->lvSchedules->selectedItems();
        return s.isEmpty() ? -1 : Form->lvSchedules->indexOfTopLevelItem(s.first());
    }

    // Selects a row as the user does: click it, or move there and press Enter.
    void choose(int Row)
    {
        Form->lvSchedules->setCurrentItem(Form->lvSchedules->topLevelItem(Row));
        Form->lvSchedules->setFocus();
        PressKey(Form.get(), Qt::Key_Return, Qt::NoModifier, Form->lvSchedules);
    }

    void fill(const QString& Name, const QString& Task, int Cycles, int Steps)
    {
        Form->leName->setText(Name);
        Form->leTask->setText(Task);
        Form->edCycles->setText(QString::number(Cycles));
        Form->edSteps->setText(QString::number(Steps));
    }

    QStringList messages() const { return Dialogs.MessageTexts(); }

    TaskHome Home;
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    TLorvanSafeStandIn StandIn;
    TScriptedDialogService Dialogs;
    TScopedDialogService Use { &Dialogs };
    QString Ini;
    QString Jobs;
    std::unique_ptr<THauptForm> Form;

private:
    QString FOldName = PrgName;
};

TEST(ScheduleEdit, InputChecks)
{
    TempHome home;
    const QString task = home.file(QStringLiteral("Daily.buj"));
    ASSERT_TRUE(WriteFileBytes(task, "[Task]\n"));
    TSchedules schedules { MakeSchedule(QStringLiteral("Daily"), 2, 7),
        MakeSchedule(QStringLiteral("Other"), 2, 4) };
    const struct {
        const char* name;
        QString task;
        int cycles, steps, own;
        int result;
        const char* message;
    } rows[] = {
        { "", task, 2, 7, -1, icName, "Please specify a name for this schedule!" },
        { "  ", task, 2, 7, -1, icName, "Please specify a name for this schedule!" },
        // LvPlaner would read it as an option and never find the schedule.
        { "-ini:x", task, 2, 7, -1, icName, "The name of a schedule must not begin with \"-\"!" },
        { "DAILY", task, 2, 7, -1, icName, "Please select a unique name for this schedule!" },
        { "daily", task, 2, 7, 1, icName, "Please select a unique name for this schedule!" },
        // Blanks around a name are no part of it.
        { "Daily ", task, 2, 7, -1, icName, "Please select a unique name for this schedule!" },
        { " other\t", task, 2, 7, -1, icName, "Please select a unique name for this schedule!" },
        { " -ini:x", task, 2, 7, -1, icName, "The name of a schedule must not begin with \"-\"!" },
        // Its own row may keep its name in another case.
        { "DAILY", task, 2, 7, 0, icValid, "" },
        { "New", home.file(QStringLiteral("missing.buj")), 2, 7, -1, icTask,
            "Please select a valid backup task!" },
        { "New", home.path(), 2, 7, -1, icTask, "Please select a valid backup task!" },
        { "New", task, 100, 7, -1, icWeeklyTotal, "The total number of steps exceeds the maximum of 693!" },
        { "New", task, 99, 7, -1, icValid, "" },
        { "New", task, 125, 8, -1, icTotal, "The total number of steps exceeds the maximum of 999!" },
        { "New", task, 111, 9, -1, icValid, "" },
    };
    for (const auto& r : rows) {
        TScheduleInputs in;
        in.Name = QString::fromUtf8(r.name);
        in.Task = r.task;
        in.Cycles = r.cycles;
        in.Steps = r.steps;
        QString message;
        EXPECT_EQ(CheckScheduleInputs(schedules, in, r.own, message), r.result) << r.name << r.cycles;
        EXPECT_EQ(message, QString::fromUtf8(r.message)) << r.name << r.cycles;
    }

    // The settings file keeps 99 schedules, so the 100th is refused.
    QString message;
    schedules.resize(MaxSchedules - 1);
    EXPECT_TRUE(CanAddSchedule(schedules, message));
    schedules.append(MakeSchedule(QStringLiteral("Last"), 2, 7));
    EXPECT_FALSE(CanAddSchedule(schedules, message));
    EXPECT_EQ(message, QStringLiteral("No more than 99 backup schedules can be kept!"));
}

TEST(ScheduleEdit, ShortcutProposalsAndActiveNames)
{
    EXPECT_EQ(ScheduleShortcutName(QStringLiteral("Daily.Backup")), QStringLiteral("LvSched-Daily"));
    EXPECT_EQ(ScheduleShortcutBase(QStringLiteral("Daily.Backup")), QStringLiteral("Daily"));
    EXPECT_EQ(ScheduleShortcutName(QStringLiteral("../x/Weekly")), QStringLiteral("LvSched-Weekly"));
    EXPECT_EQ(
        ScheduleShortcutArgs(QStringLiteral("Mon, \"Wed\""), QStringLiteral("-hide \"-ini:/a b/c.ini\"")),
        (QStringList { QStringLiteral("Mon, \"Wed\""), QStringLiteral("-hide"),
            QStringLiteral("-ini:/a b/c.ini"), QStringLiteral("-interactive") }));
    // A schedule from an older file named like an option follows the end of options.
    EXPECT_EQ(ScheduleShortcutArgs(QStringLiteral("-dark"), QStringLiteral("-hide")),
        (QStringList { QStringLiteral("-hide"), QStringLiteral("-interactive"), QStringLiteral("--"),
            QStringLiteral("-dark") }));
    EXPECT_EQ(ActiveScheduleNames({ QStringLiteral("Schedule-Daily"), QStringLiteral("Old Schedule-Weekly"),
                  QStringLiteral("Backup") }),
        (QStringList { QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Backup") }));
}

TEST_F(PlanerForm, TheListAndThePanelShowTheSchedules)
{
    writeSchedules(
        { schedule(QStringLiteral("Daily"), 2, 4), schedule(QStringLiteral("Weekly"), 3, 7, true, 5) });
    // A task of this program for "weekly" marks the schedule; a task of
    // another program with such a name does not.
    SaveTestTask(
        QStringLiteral("Schedule-weekly"), TestTaskDefinition(self(), QStringLiteral("weekly"), { tkDaily }));
    SaveTestTask(QStringLiteral("Schedule-Daily"),
        TestTaskDefinition(QStringLiteral("/usr/bin/other"), QStringLiteral("Daily"), { tkDaily }));
    THauptForm& f = open();
    EXPECT_TRUE(f.btnCreateTask->isEnabled());
    EXPECT_TRUE(f.btnShowTasks->isEnabled());
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Daily|Daily.buj| |2|4||Incr"),
            QStringLiteral("Weekly|Weekly.buj|A|3|7|Fri|Diff") }));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(f.leName->text(), QStringLiteral("Daily"));
    EXPECT_EQ(f.leTask->text(), Jobs + QStringLiteral("/Daily.buj"));
    EXPECT_EQ(f.edCycles->Value(), 2);
    EXPECT_EQ(f.edSteps->Value(), 4);
    EXPECT_FALSE(f.cbWeekDay->isEnabled());
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 0);
    EXPECT_EQ(f.rgMode->ItemIndex(), 1);
    EXPECT_EQ(f.focusWidget(), f.leName);
    EXPECT_TRUE(IconButtonFaults(&f).isEmpty()) << IconButtonFaults(&f).join(u'\n').toStdString();

    choose(1);
    EXPECT_EQ(f.leName->text(), QStringLiteral("Weekly"));
    EXPECT_TRUE(f.cbWeekDay->isEnabled());
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 5);
    EXPECT_EQ(f.rgMode->ItemIndex(), 0);

    // The weekday box only for seven steps; back at seven it shows the
    // weekday of the schedule shown last, never the blank.
    f.cbWeekDay->setCurrentIndex(2);
    f.edSteps->setText(QStringLiteral("6"));
    EXPECT_FALSE(f.cbWeekDay->isEnabled());
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 0);
    f.edSteps->setText(QStringLiteral("7"));
    EXPECT_TRUE(f.cbWeekDay->isEnabled());
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 5);
    // The blank entry cannot be chosen.
    f.cbWeekDay->setCurrentIndex(0);
    emit f.cbWeekDay->activated(0);
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 1);

    // "New" empties the panel; the weekday is Monday then.
    f.btnReset->click();
    EXPECT_TRUE(f.leName->text().isEmpty());
    EXPECT_TRUE(f.leTask->text().isEmpty());
    EXPECT_EQ(f.edCycles->Value(), 2);
    EXPECT_EQ(f.edSteps->Value(), 7);
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 1);
    EXPECT_EQ(f.rgMode->ItemIndex(), 1);
    EXPECT_FALSE(f.cbSilent->isChecked());
    f.edSteps->setText(QStringLiteral("6"));
    f.edSteps->setText(QStringLiteral("7"));
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 1);

    // F11 tells a labelled edit's label.
    f.leName->setFocus();
    PressKey(&f, Qt::Key_F11, Qt::NoModifier, f.leName);
    EXPECT_EQ(messages(), QStringList { QStringLiteral("Name:") });

    // The edit button opens the schedule's task in the main backup program,
    // without waiting for it: in a session of its own, it outlives the
    // editor (Ctrl+C in its terminal).
    choose(1);
    f.bbEdit->click();
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { Jobs + QStringLiteral("/Weekly.buj"), QStringLiteral("-startapp:lvplaner"),
            QStringLiteral("-edit") }));
    EXPECT_EQ(StandIn.Calls()[0].Sid, StandIn.Calls()[0].Pid);
}

TEST_F(PlanerForm, TheFirstStartShowsTheEmptyEditorWithoutAnError)
{
    ASSERT_FALSE(QFileInfo::exists(Ini));
    Form = std::make_unique<THauptForm>(QStringList {});
    Form->Start().IsBatch = false;
    EXPECT_FALSE(Form->CheckSchedule());
    Form->show();
    QApplication::processEvents();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    EXPECT_EQ(Form->lvSchedules->topLevelItemCount(), 0);
    EXPECT_TRUE(Form->leName->text().isEmpty());

    // The first schedule is the file's first.
    fill(QStringLiteral("First"), taskFile(QStringLiteral("First")), 2, 4);
    Form->btnAdd->click();
    Form->close();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    EXPECT_EQ(onDisk().value(0).SName, QStringLiteral("First"));
}

// A settings file too large to read (two schedules and 18 MB of comments)
// is named when the editor starts and left whole when it closes: the
// editor never read it, so writing would empty it.
TEST_F(PlanerForm, ASettingsFileItCouldNotReadIsNeverEmptied)
{
    writeSchedules({ schedule(QStringLiteral("Daily"), 2, 4), schedule(QStringLiteral("Weekly"), 3, 7) });
    QByteArray padding;
    const QByteArray line = Utf16LeBytes(u';' + QString(98, u'x') + QStringLiteral("\r\n")).mid(2);
    while (padding.size() < (18 << 20))
        padding += line;
    {
        QFile f(Ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(padding), padding.size());
    }
    const QByteArray before = ReadFileBytes(Ini);
    Form = std::make_unique<THauptForm>(QStringList {});
    Form->Start().IsBatch = false;
    Form->CheckSchedule();
    Form->show();
    QApplication::processEvents();
    EXPECT_TRUE(messages().join(u'\n').contains(u'"' + Ini + u'"')) << messages().join(u'\n').toStdString();
    Dialogs.Messages.clear();
    Form->close();
    EXPECT_TRUE(ReadFileBytes(Ini) == before) << "the settings file was written";
    // The close says why nothing was kept.
    EXPECT_TRUE(messages().join(u'\n').contains(u'"' + Ini + u'"')) << messages().join(u'\n').toStdString();
}

TEST_F(PlanerForm, TheFieldsFollowTheRowMovedToWithTheKeys)
{
    writeSchedules({ schedule(QStringLiteral("Alpha"), 2, 4), schedule(QStringLiteral("Beta"), 3, 5, true),
        schedule(QStringLiteral("Gamma"), 2, 7, false, 3) });
    THauptForm& f = open();
    f.lvSchedules->setFocus();
    PressKey(&f, Qt::Key_Down, Qt::NoModifier, f.lvSchedules);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(f.leName->text(), QStringLiteral("Beta"));
    EXPECT_EQ(f.leTask->text(), Jobs + QStringLiteral("/Beta.buj"));
    EXPECT_EQ(f.edCycles->text(), QStringLiteral("3"));
    EXPECT_EQ(f.edSteps->text(), QStringLiteral("5"));
    // The keys stay with the list.
    EXPECT_EQ(f.focusWidget(), f.lvSchedules);
    PressKey(&f, Qt::Key_Down, Qt::NoModifier, f.lvSchedules);
    EXPECT_EQ(f.leName->text(), QStringLiteral("Gamma"));
    EXPECT_EQ(f.cbWeekDay->currentIndex(), 3);
    PressKey(&f, Qt::Key_Up, Qt::NoModifier, f.lvSchedules);
    EXPECT_EQ(f.leName->text(), QStringLiteral("Beta"));

    // A typed name that Add refuses is no schedule: the shortcut is the
    // selected one's.
    f.leName->setText(QStringLiteral("Delta"));
    f.leTask->setText(Jobs + QStringLiteral("/missing.buj"));
    WhenModal([](QWidget* w) { w->close(); }); // the task file choice
    f.btnAdd->click();
    ASSERT_EQ(f.Schedules().size(), 3);
    QString offered;
    WhenModalOf<TDesktopIconDialog>([&](TDesktopIconDialog* d) {
        offered = d->edShortcut->text();
        d->close();
    });
    f.btnShortcut->click();
    EXPECT_EQ(offered, QStringLiteral("LvSched-Beta"));

    // Remove asks about the schedule that is selected.
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrNo };
    f.btnRemove->click();
    EXPECT_EQ(
        messages(), QStringList { QStringLiteral("Remove selected backup schedule \"Beta\" from list?") });
}

TEST_F(PlanerForm, InvalidInputsAreRefusedWithTheirFocus)
{
    writeSchedules({ schedule(QStringLiteral("Daily"), 2, 4) });
    THauptForm& f = open();
    // The file dialog is made when it is first needed.
    EXPECT_EQ(f.findChild<QFileDialog*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    const QString task = taskFile(QStringLiteral("New"));
    const struct {
        const char* name;
        int cycles, steps;
        QWidget* focus;
        const char* message;
    } rows[] = {
        { "", 2, 7, f.leName, "Please specify a name for this schedule!" },
        { "DAILY", 2, 7, f.leName, "Please select a unique name for this schedule!" },
        { "New", 100, 7, f.edCycles, "The total number of steps exceeds the maximum of 693!" },
        { "New", 125, 8, f.edSteps, "The total number of steps exceeds the maximum of 999!" },
    };
    for (const auto& r : rows) {
        Dialogs.Messages.clear();
        fill(QString::fromUtf8(r.name), task, r.cycles, r.steps);
        f.btnAdd->click();
        EXPECT_EQ(messages(), QStringList { QString::fromUtf8(r.message) }) << r.name << r.cycles;
        EXPECT_EQ(f.focusWidget(), r.focus) << r.name << r.cycles;
        EXPECT_EQ(f.Schedules().size(), 1);
    }

    // A missing task file opens the chooser at once.
    Dialogs.Messages.clear();
    fill(QStringLiteral("New"), Jobs + QStringLiteral("/missing.buj"), 2, 7);
    const QString chosen = taskFile(QStringLiteral("Chosen"));
    WhenModalOf<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Select backup task"));
        EXPECT_EQ(d->nameFilters().value(0), QStringLiteral("Backup tasks (*.buj)"));
        EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(Jobs).canonicalPath());
        // The file dialog takes a name only while its name field has no
        // focus.
        if (QWidget* focus = d->focusWidget())
            focus->clearFocus();
        d->selectFile(chosen);
        static_cast<QDialog*>(d)->accept();
    });
    f.btnAdd->click();
    EXPECT_EQ(messages(), QStringList { QStringLiteral("Please select a valid backup task!") });
    EXPECT_EQ(f.leTask->text(), chosen);

    // The limits themselves pass.
    for (const auto& [cycles, steps] : { std::pair { 99, 7 }, std::pair { 111, 9 } }) {
        Dialogs.Messages.clear();
        fill(QStringLiteral("New") + QString::number(steps), chosen, cycles, steps);
        f.btnAdd->click();
        EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    }
    EXPECT_EQ(f.Schedules().size(), 3);
    EXPECT_EQ(f.Schedules()[2].Cycles, 111);
    EXPECT_EQ(f.Schedules()[2].FirstDay, 0);
}

TEST_F(PlanerForm, AddReplaceAndRemoveResetTheState)
{
    TSchedTask daily = schedule(QStringLiteral("Daily"), 2, 4);
    daily.NextCyc = 3;
    daily.LastDay = 45000;
    writeSchedules({ daily });
    THauptForm& f = open();

    f.btnReset->click();
    fill(QStringLiteral("Weekly"), taskFile(QStringLiteral("Weekly")), 3, 7);
    f.cbWeekDay->setCurrentIndex(3);
    f.rgMode->Button(0)->click();
    f.cbSilent->click();
    f.btnAdd->click();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    ASSERT_EQ(f.Schedules().size(), 2);
    const TSchedTask& w = f.Schedules()[1];
    EXPECT_EQ(w.SName, QStringLiteral("Weekly"));
    EXPECT_EQ(w.Task, Jobs + QStringLiteral("/Weekly.buj"));
    EXPECT_EQ((QList<int> { w.Cycles, w.Steps, w.FirstDay, w.NextCyc, w.LastFull, w.LastDay }),
        (QList<int> { 3, 7, 3, 0, 0, 0 }));
    EXPECT_TRUE(w.Diff);
    EXPECT_TRUE(w.Silent);
    EXPECT_EQ(rows().value(1), QStringLiteral("Weekly|Weekly.buj| |3|7|Wed|Diff"));
    EXPECT_EQ(selectedRow(), 1);

    // Replace asks first; its own row may change the name's case.
    choose(0);
    f.leName->setText(QStringLiteral("DAILY"));
    f.edCycles->setText(QStringLiteral("5"));
    Dialogs.MessageAnswers = { mrNo };
    f.btnReplace->click();
    EXPECT_EQ(
        messages(), QStringList { QStringLiteral("Replace and reset selected backup schedule \"Daily\"?") });
    EXPECT_EQ(f.Schedules()[0].NextCyc, 3);
    Dialogs.MessageAnswers = { mrYes };
    f.btnReplace->click();
    const TSchedTask& d = f.Schedules()[0];
    EXPECT_EQ(d.SName, QStringLiteral("DAILY"));
    EXPECT_EQ(
        (QList<int> { d.Cycles, d.Steps, d.NextCyc, d.LastFull, d.LastDay }), (QList<int> { 5, 4, 0, 0, 0 }));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(rows().value(0), QStringLiteral("DAILY|Daily.buj| |5|4||Incr"));

    // Closing writes what the editor holds.
    f.close();
    const TSchedules disk = onDisk();
    ASSERT_EQ(disk.size(), 2);
    EXPECT_EQ(disk[0].SName, QStringLiteral("DAILY"));
    EXPECT_EQ((QList<int> { disk[0].Cycles, disk[0].NextCyc, disk[0].LastDay }), (QList<int> { 5, 0, 0 }));
    EXPECT_EQ(disk[1].SName, QStringLiteral("Weekly"));
    EXPECT_EQ(disk[1].FirstDay, 3);

    // Remove asks first and shows the next row; the last one leaves the
    // panel empty. Without a selection nothing happens.
    open();
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrYes, mrYes };
    Form->btnRemove->click();
    EXPECT_EQ(
        messages(), QStringList { QStringLiteral("Remove selected backup schedule \"DAILY\" from list?") });
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(Form->leName->text(), QStringLiteral("Weekly"));
    Form->btnRemove->click();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(Form->leName->text().isEmpty());
    EXPECT_EQ(Form->cbWeekDay->currentIndex(), 1);
    Dialogs.Messages.clear();
    Form->btnRemove->click();
    Form->btnReplace->click();
    EXPECT_TRUE(messages().isEmpty());
    Form->close();
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(PlanerForm, AddIsRefusedAtTheLimitThatTheFileKeeps)
{
    TSchedules many;
    const TSchedTask one = schedule(QStringLiteral("S"), 2, 7, false, 1);
    for (int i = 0; i < MaxSchedules; ++i) {
        TSchedTask s = one;
        s.SName = QStringLiteral("S%1").arg(i);
        many << s;
    }
    writeSchedules(many);
    THauptForm& f = open();
    fill(QStringLiteral("Extra"), one.Task, 2, 7);
    f.btnAdd->click();
    EXPECT_EQ(messages(), QStringList { QStringLiteral("No more than 99 backup schedules can be kept!") });
    EXPECT_EQ(f.Schedules().size(), MaxSchedules);

    Dialogs.MessageAnswers = { mrYes };
    f.btnRemove->click();
    fill(QStringLiteral("Extra"), one.Task, 2, 7);
    f.btnAdd->click();
    EXPECT_EQ(f.Schedules().size(), MaxSchedules);
    f.close();
    const TSchedules disk = onDisk();
    ASSERT_EQ(disk.size(), MaxSchedules);
    EXPECT_EQ(disk.last().SName, QStringLiteral("Extra"));
}

TEST_F(PlanerForm, ClosingKeepsTheStepsThatRanMeanwhile)
{
    writeSchedules({ schedule(QStringLiteral("A"), 2, 4), schedule(QStringLiteral("B"), 2, 4) });
    THauptForm& f = open();
    // Steps of both schedules run while the editor is open.
    {
        TSchedTask ran;
        ran.NextCyc = 3;
        ran.LastDay = 45000;
        const auto ini = TUnicodeIniFile::CreateForWrite(Ini, false);
        WriteScheduleState(*ini, 0, ran);
        WriteScheduleState(*ini, 1, ran);
        ini->UpdateFile();
    }
    // B is replaced, so it starts again.
    choose(1);
    f.edCycles->setText(QStringLiteral("3"));
    Dialogs.MessageAnswers = { mrYes };
    f.btnReplace->click();
    f.close();
    const TSchedules disk = onDisk();
    ASSERT_EQ(disk.size(), 2);
    EXPECT_EQ((QList<int> { disk[0].NextCyc, disk[0].LastDay }), (QList<int> { 3, 45000 }));
    EXPECT_EQ((QList<int> { disk[1].Cycles, disk[1].NextCyc, disk[1].LastDay }), (QList<int> { 3, 0, 0 }));
}

TEST_F(PlanerForm, ASettingsFileKeptLockedIsNotWritten)
{
    writeSchedules({ schedule(QStringLiteral("A"), 2, 4) });
    THauptForm& f = open();
    f.Start().LockWaitMs = 200;
    fill(QStringLiteral("B"), taskFile(QStringLiteral("B")), 2, 4);
    f.btnAdd->click();
    const QByteArray before = ReadFileBytes(Ini);
    TFileLock held;
    ASSERT_EQ(held.Lock(Ini), 0);
    // The close does not write beside the holder, and says so.
    f.btnQuit->click();
    EXPECT_EQ(ReadFileBytes(Ini), before);
    EXPECT_EQ(messages(),
        QStringList { QStringLiteral("The settings file \"") + Ini
            + QStringLiteral(
                "\" is locked by another program, which did not let it go within 10 seconds; the "
                "schedules were not saved.") });
}

TEST_F(PlanerForm, AWaitingStepHoldsNeitherOtherStepsNorTheEditor)
{
    TSyslogReceiver syslog;
    // W's first day was missed in its second week: its step waits for the
    // week's full backup, which takes as long as the test lets it.
    const QDate today = QDate::currentDate();
    TSchedTask w = schedule(QStringLiteral("W"), 2, 7, true, today.dayOfWeek() % 7 + 1);
    w.NextCyc = 8;
    w.LastFull = 1;
    w.LastDay = DateToDayNumber(today) - 1;
    const TSchedTask nightly = schedule(QStringLiteral("Nightly"), 2, 4);
    writeSchedules({ w, nightly });
    THauptForm& f = open();
    StandIn.SetDelay(120000);

    ScopedEnv noX("DISPLAY", QString());
    ScopedEnv noWayland("WAYLAND_DISPLAY", QString());
    const auto launch = [](const QString& Name) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"), { Name });
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    };
    auto first = launch(QStringLiteral("W"));
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    const qint64 fullRun = StandIn.Calls()[0].Pid;
    EXPECT_EQ(StandIn.Calls()[0].Args.value(3),
        QStringLiteral("-backupdir:Bu") + WeekdayAbbreviation(w.FirstDay) + QStringLiteral("2F"));
    const auto fullRunGoesOn = [&] { return ::kill(pid_t(fullRun), 0) == 0; };

    // Another schedule's step ends while the full backup still runs.
    auto second = launch(QStringLiteral("Nightly"));
    EXPECT_TRUE(second->waitForFinished(30000));
    EXPECT_TRUE(fullRunGoesOn());
    ASSERT_TRUE(StandIn.WaitForCalls(2));
    EXPECT_EQ(StandIn.Calls()[1].Args.value(0), nightly.Task);

    // So does closing the editor, and it keeps what both steps wrote.
    f.close();
    EXPECT_TRUE(fullRunGoesOn());
    TSchedules disk = onDisk();
    ASSERT_EQ(disk.size(), 2);
    EXPECT_EQ((QList<int> { disk[0].NextCyc, disk[0].LastFull }), (QList<int> { 8, 8 }));
    EXPECT_EQ((QList<int> { disk[1].NextCyc, disk[1].LastDay }), (QList<int> { 2, DateToDayNumber(today) }));

    // When the full backup ends, W's own step follows. Ended by a signal of
    // its own, the full backup does not count as the week's: its claim is
    // taken back.
    ::kill(pid_t(fullRun), SIGTERM);
    EXPECT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(StandIn.WaitForCalls(3));
    EXPECT_EQ(StandIn.Calls()[2].Args.value(0), w.Task);
    disk = onDisk();
    EXPECT_EQ((QList<int> { disk[0].NextCyc, disk[0].LastFull, disk[0].LastDay }),
        (QList<int> { 9, 1, DateToDayNumber(today) }));
    for (const TStandInCall& c : StandIn.Calls())
        ::kill(pid_t(c.Pid), SIGKILL);
}

TEST_F(PlanerForm, TheShortcutPerformsTheStepWhenLaunched)
{
    TSyslogReceiver syslog;
    const QString desktop = Home.file(QStringLiteral("Desktop"));
    ASSERT_TRUE(QDir().mkpath(desktop));
    const TSchedTask s = schedule(QStringLiteral("Daily Backup.v2"), 2, 4);
    writeSchedules({ s });
    THauptForm& f = open();

    WhenModalOf<TDesktopIconDialog>([](TDesktopIconDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create desktop shortcut for alternating backup"));
        EXPECT_EQ(d->edShortcut->text(), QStringLiteral("LvSched-Daily Backup"));
        EXPECT_EQ(d->edDescription->text(), QStringLiteral("Daily Backup"));
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Daily Backup.v2"));
        EXPECT_TRUE(d->cbParallel->isHidden());
        d->OKBtn->click();
    });
    f.btnShortcut->click();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    const QString link = desktop + QStringLiteral("/LvSched-Daily Backup.desktop");
    QString target, arguments, workDir, description;
    bool admin = true;
    ASSERT_EQ(ReadShortcutEx(link, target, arguments, workDir, description, admin), 0);
    EXPECT_EQ(target, QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"));
    const QStringList args { QStringLiteral("Daily Backup.v2"), QStringLiteral("-prompt:delay"),
        QStringLiteral("-hide"), QStringLiteral("-logmode:1"), QStringLiteral("-interactive") };
    EXPECT_EQ(SplitCommandLine(arguments), args);
    EXPECT_EQ(workDir, Jobs + u'/');
    EXPECT_EQ(description, QStringLiteral("Daily Backup"));
    EXPECT_FALSE(admin);
    EXPECT_TRUE(QFileInfo(link).isExecutable());
    EXPECT_EQ(DesktopFileComplaints(link), QString());
    // The desktop shows the entry's name.
    DesktopEntry::Entry entry;
    ASSERT_EQ(DesktopEntry::Read(link, entry), 0);
    EXPECT_EQ(entry.Name, QStringLiteral("LvSched-Daily Backup"));

    // An existing shortcut is replaced only after a Yes.
    const QByteArray before = ReadFileBytes(link);
    WhenModalOf<TDesktopIconDialog>([](TDesktopIconDialog* d) {
        d->rgStatus->Button(0)->click(); // "Not visible"
        d->OKBtn->click();
    });
    Dialogs.MessageAnswers = { mrNo };
    f.btnShortcut->click();
    EXPECT_EQ(messages(),
        QStringList { QStringLiteral("Replace existing desktop shortcut: LvSched-Daily Backup?") });
    EXPECT_EQ(ReadFileBytes(link), before);
    f.close();

    // The desktop's launcher starts LvPlaner, which performs the step (with
    // nobody to ask, as a run without a display), and the step starts the
    // main backup program in the shortcut's working folder.
    ScopedEnv noX("DISPLAY", QString());
    ScopedEnv noWayland("WAYLAND_DISPLAY", QString());
    // The launched program outlives gio: its output goes nowhere rather
    // than into a pipe that closes with gio.
    QProcess gio;
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), link });
    ASSERT_TRUE(gio.waitForStarted(10000)) << "gio is required";
    ASSERT_TRUE(gio.waitForFinished(30000));
    ASSERT_EQ(gio.exitCode(), 0);
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    const TStandInCall call = StandIn.Calls()[0];
    EXPECT_EQ(call.Args,
        (QStringList { s.Task, QStringLiteral("-startapp:lvplaner"), QStringLiteral("-mode:full"),
            QStringLiteral("-backupdir:Bu01F"), QStringLiteral("-force"), QStringLiteral("-prompt:delay"),
            QStringLiteral("-hide"), QStringLiteral("-logmode:1") }));
    EXPECT_EQ(QDir(call.WorkDir).canonicalPath(), QDir(Jobs).canonicalPath());
    EXPECT_TRUE(WaitUntil([&] { return onDisk().value(0).NextCyc == 2; }));
    const QList<TSyslogMessage> log = syslog.Messages(1, 10000);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log[0].Text.contains(QStringLiteral("(event 0x40000017"))) << log[0].Text.toStdString();
}

TEST_F(PlanerForm, ShortcutsWorkOnAFreshAccount)
{
    // Neither the desktop folder the user's XDG folders name nor the task
    // folder exists yet.
    ASSERT_TRUE(WriteFileBytes(
        Home.file(QStringLiteral(".config/user-dirs.dirs")), "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    TSchedTask s = MakeSchedule(QStringLiteral("Nightly"), 2, 4, false, 0);
    s.Task = Home.file(QStringLiteral("Nightly.buj"));
    ASSERT_TRUE(WriteFileBytes(s.Task, "[Task]\n"));
    writeSchedules({ s });
    ASSERT_TRUE(QDir(Jobs).removeRecursively());
    THauptForm& f = open();

    WhenModalOf<TDesktopIconDialog>([](TDesktopIconDialog* d) { d->OKBtn->click(); });
    f.btnShortcut->click();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    const QString link = Home.file(QStringLiteral("Schreibtisch/LvSched-Nightly.desktop"));
    ASSERT_TRUE(QFileInfo(link).isFile());
    EXPECT_EQ(DesktopFileComplaints(link), QString());
    DesktopEntry::Entry entry;
    ASSERT_EQ(DesktopEntry::Read(link, entry), 0);
    // It starts in a folder that is there, and shows the suite's icon.
    EXPECT_TRUE(entry.Path.isEmpty() || QFileInfo(entry.Path).isDir()) << entry.Path.toStdString();
    EXPECT_EQ(entry.Icon, QStringLiteral("lorvansafe-lvplaner"));
}

TEST_F(PlanerForm, ScheduledTasksAreMadeAndEditedThroughTheWizard)
{
    writeSchedules({ schedule(QStringLiteral("Weekly"), 2, 7, false, 1) });
    THauptForm& f = open();
    EXPECT_EQ(rows().value(0).section(u'|', 2, 2), QStringLiteral(" "));

    f.leName->setText(QStringLiteral("a/b"));
    f.btnCreateTask->click();
    EXPECT_EQ(messages(),
        QStringList { QStringLiteral("\"a/b\" contains invalid characters (* ? < > : \" / \\ |)!") });
    // A name LvPlaner would take for an option gets no task.
    Dialogs.Messages.clear();
    f.leName->setText(QStringLiteral("-hide"));
    f.btnCreateTask->click();
    EXPECT_EQ(
        messages(), QStringList { QStringLiteral("The name of a schedule must not begin with \"-\"!") });

    // A new task for the schedule.
    f.leName->setText(QStringLiteral("Weekly"));
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* d) {
        EXPECT_EQ(d->edJobName->text(), QStringLiteral("Schedule-Weekly"));
        EXPECT_EQ(d->tsProgram->edTasks->text(), QStringLiteral("Weekly"));
        EXPECT_TRUE(d->tsProgram->edOptions->text().contains(QStringLiteral("-hide")));
        EXPECT_TRUE(d->tsProgram->edOptions->text().contains(QStringLiteral("-logmode:1")));
        for (int i = 0; i < 4 && d->isVisible(); ++i)
            d->btnNext->click();
        EXPECT_FALSE(d->isVisible());
    });
    f.btnCreateTask->click();
    TaskStore::TStoredTask stored;
    QString xml;
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Schedule-Weekly"), stored), 0);
    ASSERT_EQ(TaskStore::Load(stored, xml), 0);
    TTaskDefinition def;
    ASSERT_TRUE(TaskXml::Read(xml, def));
    ASSERT_EQ(def.Actions.size(), 1);
    EXPECT_EQ(def.Actions[0]->Path, self());
    EXPECT_EQ(SplitCommandLine(def.Actions[0]->Arguments).value(0), QStringLiteral("Weekly"));

    // The existing task, chosen from the program's tasks, opens in the
    // wizard.
    bool edited = false;
    WhenModalOf<TSelectSchedTaskDialog>([&](TSelectSchedTaskDialog* list) {
        ASSERT_EQ(list->lvTasks->topLevelItemCount(), 1);
        list->lvTasks->setCurrentItem(list->lvTasks->topLevelItem(0));
        WhenModalOf<TTaskScheduleDialog>([&](TTaskScheduleDialog* d) {
            EXPECT_EQ(d->edJobName->text(), QStringLiteral("Schedule-Weekly"));
            edited = true;
            d->btnCancel->click();
        });
        list->btbEdit->click();
    });
    f.btnShowTasks->click();
    EXPECT_TRUE(edited);

    // The next start of the editor marks the schedule.
    open();
    EXPECT_EQ(rows().value(0).section(u'|', 2, 2), QStringLiteral("A"));
}

TEST_F(PlanerForm, ATaskMadeWhileTheEditorIsOpenRunsAtOnce)
{
    // A fresh account: no settings file yet. The schedule is added and its
    // task made without closing the editor; the runner's start of the task
    // finds the schedule on disk.
    THauptForm& f = open();
    fill(QStringLiteral("Weekly"), taskFile(QStringLiteral("Weekly")), 2, 4);
    f.btnAdd->click();
    ASSERT_EQ(f.Schedules().size(), 1);
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* d) {
        for (int i = 0; i < 4 && d->isVisible(); ++i)
            d->btnNext->click();
    });
    f.btnCreateTask->click();
    ASSERT_TRUE(f.isVisible());
    EXPECT_EQ(RunStoredTask(QStringLiteral("Schedule-Weekly"),
                  QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner")),
        0);
    // LvPlaner hands the backup over and does not wait for it.
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_EQ(StandIn.Calls()[0].Args.value(0), Jobs + QStringLiteral("/Weekly.buj"));

    // A task whose schedule is gone fails, and says why where the task's
    // output is kept.
    TTaskDefinition goneDef
        = TestTaskDefinition(QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner"),
            QStringLiteral("Gone"), { tkDaily });
    goneDef.Actions[0]->WorkingDirectory.clear();
    const auto gone = SaveTestTask(QStringLiteral("Schedule-Gone"), goneDef);
    EXPECT_EQ(RunStoredTask(QStringLiteral("Schedule-Gone")), 2);
    QByteArray output;
    ASSERT_EQ(TaskStore::ReadOutput(gone.Key, output), 0);
    EXPECT_TRUE(output.contains("LvPlaner: ") && output.contains("Gone")) << output.toStdString();
    EXPECT_TRUE(output.contains("exit status 2")) << output.toStdString();
}

TEST_F(PlanerForm, AStepOfAScheduleAddedInTheOpenEditorOutlivesItsClose)
{
    // The README's nightly backup with the window left open: a schedule
    // added, its task made and run at once by the task runner, then Quit.
    TSyslogReceiver syslog;
    const int today = DateToDayNumber(QDate::currentDate());
    THauptForm& f = open();
    fill(QStringLiteral("Nightly"), taskFile(QStringLiteral("Nightly")), 2, 4);
    f.btnAdd->click();
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* d) {
        for (int i = 0; i < 4 && d->isVisible(); ++i)
            d->btnNext->click();
    });
    f.btnCreateTask->click();
    const QString planer = QCoreApplication::applicationDirPath() + QStringLiteral("/LvPlaner");
    EXPECT_EQ(RunStoredTask(QStringLiteral("Schedule-Nightly"), planer), 0);
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_EQ(StandIn.Calls()[0].Args.mid(2, 2),
        (QStringList { QStringLiteral("-mode:full"), QStringLiteral("-backupdir:Bu01F") }));
    ASSERT_TRUE(WaitUntil([&] { return onDisk().value(0).LastDay == today; }));

    f.btnQuit->click();
    ASSERT_FALSE(f.isVisible());
    const TSchedules disk = onDisk();
    ASSERT_EQ(disk.size(), 1);
    EXPECT_EQ(
        (QList<int> { disk[0].NextCyc, disk[0].LastFull, disk[0].LastDay }), (QList<int> { 2, 0, today }));

    // The next step of the day knows it is done: nothing is started.
    EXPECT_EQ(RunStoredTask(QStringLiteral("Schedule-Nightly")), 0);
    const QList<TSyslogMessage> log = syslog.Messages(2, 10000);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].Text.contains(QStringLiteral("(event 0x40000018"))) << log[1].Text.toStdString();
    EXPECT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(onDisk().value(0).NextCyc, 2);
}

TEST_F(PlanerForm, TheActiveColumnFollowsTheTasksMadeAndDeleted)
{
    writeSchedules({ schedule(QStringLiteral("Weekly"), 2, 7, false, 1),
        schedule(QStringLiteral("Hidden"), 2, 4), schedule(QStringLiteral("Daily"), 2, 4) });
    // A hidden task is not listed, so it marks no schedule.
    TTaskDefinition hidden = TestTaskDefinition(self(), QStringLiteral("Hidden"), { tkDaily });
    hidden.Settings->Hidden = VariantTrue;
    SaveTestTask(QStringLiteral("Schedule-Hidden"), hidden);
    THauptForm& f = open();
    const auto marks = [&] {
        QString m;
        for (const QString& r : rows())
            m += r.section(u'|', 2, 2);
        return m;
    };
    EXPECT_EQ(marks(), QStringLiteral("   "));

    // Made in the wizard: the row is marked when the wizard closes, and the
    // selection stays.
    choose(0);
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* d) {
        for (int i = 0; i < 4 && d->isVisible(); ++i)
            d->btnNext->click();
    });
    f.btnCreateTask->click();
    EXPECT_EQ(marks(), QStringLiteral("A  "));
    EXPECT_EQ(selectedRow(), 0);

    // Deleted from the task list: the mark goes when the list closes.
    WhenModalOf<TSelectSchedTaskDialog>([&](TSelectSchedTaskDialog* list) {
        ASSERT_EQ(list->lvTasks->topLevelItemCount(), 1);
        list->lvTasks->setCurrentItem(list->lvTasks->topLevelItem(0));
        list->btnDelete->click();
    });
    Dialogs.MessageAnswers = { mrYes };
    f.btnShowTasks->click();
    EXPECT_EQ(marks(), QStringLiteral("   "));
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(PlanerForm, NamesAreKeptWithoutTheirBlanks)
{
    writeSchedules({ schedule(QStringLiteral("Weekly"), 2, 7, false, 1) });
    THauptForm& f = open();
    // "Weekly " is the schedule there already.
    fill(QStringLiteral("Weekly "), taskFile(QStringLiteral("Other")), 2, 4);
    f.btnAdd->click();
    EXPECT_EQ(messages(), QStringList { QStringLiteral("Please select a unique name for this schedule!") });
    EXPECT_EQ(f.Schedules().size(), 1);
    // A new name is kept as it reads.
    Dialogs.Messages.clear();
    fill(QStringLiteral("  Daily "), taskFile(QStringLiteral("Other")), 2, 4);
    f.btnAdd->click();
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    ASSERT_EQ(f.Schedules().size(), 2);
    EXPECT_EQ(f.Schedules()[1].SName, QStringLiteral("Daily"));
    EXPECT_EQ(rows().value(1).section(u'|', 0, 0), QStringLiteral("Daily"));
}

TEST_F(PlanerForm, WithoutTheTaskStoreTheEditorSaysSoAndCloses)
{
    writeSchedules({ schedule(QStringLiteral("Daily"), 2, 4) });
    const QString blocker = Home.file(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(WriteFileBytes(blocker, "x"));
    ScopedEnv data("XDG_DATA_HOME", blocker);
    THauptForm& f = open();
    ASSERT_LT(f.Start().TaskSchedStatus, 0);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].endsWith(
        QStringLiteral(")\r\n") + TTaskScheduleDialog::TaskSchedulerErrorMessage(f.Start().TaskSchedStatus)))
        << messages()[0].toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !f.isVisible(); }));
    EXPECT_EQ(onDisk().size(), 1);
}

TEST_F(PlanerForm, TheWindowFitsASmallScreen)
{
    // 1024x700: the window opens inside it, shrunk where its minimum allows.
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    QWidget& form = open();
    SetPlacementWorkArea(QRect());
    const QRect r = form.frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(PlanerForm, ReplaceRemoveAndEditWaitForASelectedRow)
{
    const auto buttons = [this] {
        return QList<bool> { Form->btnReplace->isEnabled(), Form->btnRemove->isEnabled(),
            Form->bbEdit->isEnabled() };
    };
    const QList<bool> off { false, false, false };
    const QList<bool> on { true, true, true };

    // An empty list: nothing to replace, remove or edit.
    THauptForm& f = open();
    EXPECT_EQ(buttons(), off);
    EXPECT_TRUE(f.btnAdd->isEnabled());
    fill(QStringLiteral("First"), taskFile(QStringLiteral("First")), 2, 4);
    f.btnAdd->click();
    EXPECT_EQ(buttons(), on);
    f.lvSchedules->clearSelection();
    EXPECT_EQ(buttons(), off);
    choose(0);
    EXPECT_EQ(buttons(), on);
    Dialogs.MessageAnswers = { mrYes };
    f.btnRemove->click();
    EXPECT_EQ(f.lvSchedules->topLevelItemCount(), 0);
    EXPECT_EQ(buttons(), off);
    f.close();

    // Opened on a stored list, the first row is selected.
    writeSchedules({ schedule(QStringLiteral("Daily"), 2, 4) });
    open();
    EXPECT_EQ(buttons(), on);
}

TEST_F(PlanerForm, TheColumnsAreAsWideAsTheirCells)
{
    writeSchedules({ schedule(QStringLiteral("A schedule with a rather long name"), 12, 365, false, 3),
        schedule(QStringLiteral("Short"), 2, 7, true, 7) });
    THauptForm& f = open();
    QTreeWidget* list = f.lvSchedules;
    const QFontMetrics fm(list->font());
    for (int c = 0; c < list->columnCount(); ++c) {
        int widest = list->header()->sectionSizeHint(c);
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            widest = std::max(widest, fm.horizontalAdvance(list->topLevelItem(r)->text(c)));
        EXPECT_GE(list->columnWidth(c), widest) << "column " << c;
    }
    // A schedule added later widens its column too.
    const QString name = QStringLiteral("An even longer name of a schedule added later");
    fill(name, taskFile(QStringLiteral("Later")), 2, 4);
    f.btnAdd->click();
    EXPECT_GE(list->columnWidth(0), fm.horizontalAdvance(name));
}

TEST_F(PlanerForm, TheWindowAndItsDialogsFitASmallScreen)
{
    THauptForm& f = open();
    EXPECT_TRUE(TooLargeWindows({ &f }).isEmpty()) << TooLargeWindows({ &f }).join(u'\n').toStdString();
    const QStringList faults = TooLargeDialogs<TTaskScheduleDialog, TSelectSchedTaskDialog,
        TAdvancedScheduleDialog, TDesktopIconDialog, TErrorActionDialog>();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// The edit button stands beside the task field it opens, not beside the
// name; every column of the list has a heading, in both languages.
TEST_F(PlanerForm, TheEditButtonSitsByTheTaskAndEveryColumnHasAHeading)
{
    writeSchedules({ schedule(QStringLiteral("Weekly"), 3, 7, true, 5) });
    for (const QString& lang : { QStringLiteral("en"), QStringLiteral("de") }) {
        SCOPED_TRACE(lang.toStdString());
        const TTestLanguage language(QStringLiteral("LvPlaner"), lang);
        THauptForm& f = open();
        const auto rect = [&f](QWidget* W) { return QRect(W->mapTo(&f, QPoint(0, 0)), W->size()); };
        const QRect edit = rect(f.bbEdit), task = rect(f.leTask), name = rect(f.leName);
        const QRect select = rect(f.btnSelTask);
        // On the task field's row, right of it, not on the name's.
        EXPECT_GE(edit.center().y(), task.top());
        EXPECT_LE(edit.center().y(), task.bottom());
        EXPECT_GT(edit.center().y(), name.bottom());
        EXPECT_GE(edit.left(), task.right());
        EXPECT_FALSE(edit.intersects(select));
        // The name field is as wide as the task field with its buttons.
        EXPECT_EQ(name.right(), std::max(edit.right(), select.right()));

        QTreeWidgetItem* header = f.lvSchedules->headerItem();
        for (int c = 0; c < f.lvSchedules->columnCount(); ++c) {
            EXPECT_FALSE(header->text(c).trimmed().isEmpty()) << "column " << c;
            EXPECT_GE(f.lvSchedules->columnWidth(c), f.lvSchedules->header()->sectionSizeHint(c)) << c;
        }
        Form.reset();
    }
}

} // namespace
