// LvStarter's window, headless, driven by its controls: groups edited and
// written to LvStarter.ini, a group started with the stand-in for the main
// backup program, scheduled tasks through the wizard and the shortcut
// dialog on a temporary task store, desktop shortcuts, the logs, the
// password, the mail settings and the application start.
#include "StarterMain.h"

#include "AppDlg.h"
#include "DesktopEntry.h"
#include "EditHistListDlg.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LvUtils.h"
#include "MailDlg.h"
#include "MainFormUtils.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "ResultCodes.h"
#include "SelSchedTaskDlg.h"
#include "ShortcutDlg.h"
#include "ShowMemo.h"
#include "StarterTestSupport.h"
#include "StopSignals.h"
#include "TaskSchedDlg.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"
#include "WinShell.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include <csignal>

#include <sys/stat.h>

namespace {

// The program's name while the object lives: the form names its settings
// and log files after it.
class TScopedProgramName {
public:
    // Keeps the current PrgName in FOld before replacing it, so the destructor can put it back.
    // The fixture declares its Name member before Form, so each window is built and destroyed
    // while the name is LvStarter.
    explicit TScopedProgramName(const QString& Name)
        : FOld(PrgName)
    {
        PrgName = Name;
    }
    // Restores the saved name, so code that runs after this object sees whatever name was set
    // before it.
    ~TScopedProgramName() { PrgName = FOld; }

private:
    QString FOld;
};

// Chooses File in the next file dialog (or cancels it with an empty File).
void chooseFile(const QString& File, const QString& Title = QString())
{
    // File and Title are captured by value because the handler runs later, when the click that
    // follows this call opens the dialog, after this function has returned.
    WhenModalOf<QFileDialog>([File, Title](QFileDialog* d) {
        if (!Title.isEmpty()) {
            // Checked only when a title is given, so callers that do not care about the caption
            // can leave it out.
            EXPECT_EQ(d->windowTitle(), Title);
        }
        if (File.isEmpty()) {
            // With an empty File the dialog is rejected and nothing is selected.
            static_cast<QDialog*>(d)->reject();
            return;
        }
        // The file dialog takes a name only while its name field has no
        // focus.
        if (QWidget* f = d->focusWidget())
            f->clearFocus();
        // selectFile fills in the name that the accept below takes.
        d->selectFile(File);
        // Accepted through the QDialog base, where accept is a public slot. QFileDialog overrides
        // it as protected, and the virtual call still runs that override with the selected file.
        static_cast<QDialog*>(d)->accept();
    });
}

// Clicks Next until the wizard hides, at most four times, so a wizard that stays open cannot hold
// the test in a loop. The expectation then reports a wizard that never closed.
void finishWizard(TTaskScheduleDialog* D)
{
    for (int i = 0; i < 4 && D->isVisible(); ++i)
        D->btnNext->click();
    EXPECT_FALSE(D->isVisible());
}

// Each test gets a temporary home, a fixed user and host, the program name LvStarter, scripted
// dialogs, and a recording launcher and host. Members are built in declaration order, so Home
// exists before the constructor body derives Tasks from it, and Dialogs exists before UseDialogs
// takes its address.
class StarterForm : public testing::Test {
protected:
    StarterForm()
    {
        // Settings is used as a prefix that file names are appended to directly (see IniName), so
        // it has to end with a separator; the desktop test sets it to a folder plus a slash for
        // the same reason.
        Settings = DefaultSettingsFolder();
        QDir().mkpath(Settings);
        // Tasks has no trailing separator. Task() and the expectations add the slash themselves,
        // and the form saves the folder as LastDir with one, as the first test checks.
        Tasks = Home.file(QStringLiteral("tasks"));
        QDir().mkpath(Tasks);
    }
    ~StarterForm() override
    {
        // The window goes first, while the host, the scripted dialogs and StandIn it uses still
        // exist. Members are destroyed only after this body, in reverse order.
        Form.reset();
        FreeTextViewer();
    }

    QString IniName() const { return Settings + QStringLiteral("LvStarter.ini"); }

    // A task file that exists (groups drop missing ones).
    QString Task(const QString& Name, const QByteArray& Content = "[Global]\r\n")
    {
        // A failed write is reported, but the path is still returned so the caller can add it to
        // its group.
        const QString f = Tasks + u'/' + Name;
        EXPECT_TRUE(WriteFileBytes(f, Content));
        return f;
    }

    // Each named task file is created under Tasks and added ticked. The group's account is backup,
    // which several tests check on screen and in the started process.
    TTaskProperties Group(const QString& Name, const QStringList& TaskFiles = {})
    {
        TTaskProperties g(Name);
        g.User = QStringLiteral("backup");
        for (const QString& t : TaskFiles)
            g.AddTask(Task(t), true);
        return g;
    }

    // A group with a fixed password, which a scheduled task can run.
    static TTaskProperties Unattended(TTaskProperties G)
    {
        G.Pwd = QStringLiteral("pw");
        G.PwdPrompt = false;
        return G;
    }

    // Only the groups are set; every other setting keeps its TStarterSettings default. UpdateFile
    // puts the ini on disk, where the window reads it when it is opened.
    void WriteGroups(const TTaskList& Groups)
    {
        TStarterSettings s;
        s.Groups = Groups;
        const auto ini = TUnicodeIniFile::CreateForWrite(IniName(), true);
        WriteStarterSettings(*ini, s);
        ini->UpdateFile();
    }

    // Reads the ini as the window last wrote it, so tests check what was stored rather than what
    // the controls show.
    TStarterSettings Saved() const
    {
        TStarterSettings s;
        ReadStarterSettings(TMemIniFile(IniName()), QString(), s);
        return s;
    }

    // make_unique builds the new window before the assignment destroys the old one. Tests that
    // reopen a window close the previous one first, so its settings are on disk for the new one to
    // read.
    TMainForm& Open(const QStringList& Params = {})
    {
        Form = std::make_unique<TMainForm>(Params, Host);
        Form->show();
        return *Form;
    }

    // The hints of every message box shown so far, in order, so a whole sequence can be compared
    // in one expectation.
    QStringList MessageTexts() const
    {
        QStringList r;
        for (const auto& m : Dialogs.Messages)
            r << m.Hint;
        return r;
    }

    // Rows show whole paths, and only the file names are compared, so expectations need not repeat
    // the temporary folder.
    QStringList TaskNames(TMainForm& F) const
    {
        QStringList r;
        for (int i = 0; i < F.lbTasks->count(); ++i)
            r << QFileInfo(F.lbTasks->item(i)->text()).fileName();
        return r;
    }

    TaskHome Home;
    UserInfo::ScopedOverride Who { QStringLiteral("tester"), QStringLiteral("host") };
    TScopedProgramName Name { QStringLiteral("LvStarter") };
    TLorvanSafeStandIn StandIn;
    TScriptedDialogService Dialogs;
    // Lets the form's message and input boxes be answered from Dialogs for as long as the fixture
    // lives. It needs Dialogs to be declared above it.
    TScopedDialogService UseDialogs { &Dialogs };
    TRecordingLauncher Launcher;
    TTestStarterHost Host;
    QString Settings;
    QString Tasks;
    // As the last member it would be destroyed first anyway; the destructor resets it even
    // earlier.
    std::unique_ptr<TMainForm> Form;
};

TEST_F(StarterForm, GroupsAreAddedEditedReorderedRemovedAndWritten)
{
    WriteGroups(
        { Group(QStringLiteral("Daily"), { "a.buj", "b.buj", "c.buj" }), Group(QStringLiteral("Weekly")) });
    TMainForm& f = Open();
    ASSERT_EQ(f.cbTasks->count(), 2);
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("Daily"));
    EXPECT_EQ(f.edAccount->text(), QStringLiteral("backup"));
    EXPECT_EQ(TaskNames(f), (QStringList { "a.buj", "b.buj", "c.buj" }));

    // Edits of the shown group, not yet stored.
    f.edAccount->setText(QStringLiteral("ops\\backup"));
    // Status 3 shows paStat and status 2 hides it again. Daily is saved with status 2.
    f.rgStatus->Button(3)->click();
    EXPECT_FALSE(f.paStat->isHidden());
    f.rgStatus->Button(2)->click();
    EXPECT_TRUE(f.paStat->isHidden());
    // The delay box stays disabled until parallel runs are ticked, and ticking the delay fills in
    // 20 seconds.
    EXPECT_FALSE(f.cbDelay->isEnabled());
    f.cbParallel->click();
    EXPECT_TRUE(f.cbDelay->isEnabled());
    f.cbDelay->click();
    EXPECT_EQ(f.reDelay->Value(), 20);
    // Removing the last of three rows selects the new last row, index 1.
    f.lbTasks->setCurrentRow(2);
    f.bbRemTask->click();
    EXPECT_EQ(f.lbTasks->currentRow(), 1);
    // With b.buj selected, the first Up gives b.buj, a.buj and row 0. The second Up has nothing
    // above it and changes nothing.
    f.UpBtn->click();
    f.UpBtn->click(); // nothing above the top
    EXPECT_EQ(TaskNames(f), (QStringList { "b.buj", "a.buj" }));
    EXPECT_EQ(f.lbTasks->currentRow(), 0);
    // Unticks a.buj; the saved group at the end keeps it unchecked.
    f.lbTasks->item(1)->setCheckState(Qt::Unchecked);

    // A new group: the shown one keeps its edits.
    Dialogs.InputAnswers = { { true, QStringLiteral("Monthly") } };
    // InputAnswers was set before the click, so the scripted input box returns Monthly at once.
    // The new group starts with no account and no tasks.
    f.bbNewGroup->click();
    ASSERT_EQ(Dialogs.Inputs.size(), 1u);
    EXPECT_EQ(Dialogs.Inputs[0].Title, QStringLiteral("Add new group"));
    EXPECT_EQ(Dialogs.Inputs[0].Desc, QStringLiteral("Name:"));
    EXPECT_EQ(f.cbTasks->count(), 3);
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("Monthly"));
    EXPECT_TRUE(f.edAccount->text().isEmpty());
    EXPECT_EQ(f.lbTasks->count(), 0);
    // Each click opens one file dialog, so chooseFile is queued anew before every click.
    for (const char* t : { "m1.buj", "m2.buj" }) {
        chooseFile(Task(QLatin1String(t)), QStringLiteral("Select backup task"));
        f.bbAddTask->click();
    }
    EXPECT_EQ(TaskNames(f), (QStringList { "m1.buj", "m2.buj" }));
    // Added tasks start ticked.
    EXPECT_EQ(f.lbTasks->item(1)->checkState(), Qt::Checked);
    f.edAccount->setText(QStringLiteral("monthly"));

    // An existing name (letter case aside) offers that group.
    Dialogs.InputAnswers = { { true, QStringLiteral("daily") } };
    // "daily" matches Daily despite the letter case. Yes shows Daily with the edits made above
    // (account, status 2, task order), which were kept in memory without being written.
    Dialogs.MessageAnswers = { mrYes };
    f.bbNewGroup->click();
    EXPECT_EQ(MessageTexts(), QStringList { QStringLiteral("Group \"daily\" already exists - Edit?") });
    EXPECT_EQ(f.cbTasks->count(), 3);
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("Daily"));
    EXPECT_EQ(f.edAccount->text(), QStringLiteral("ops\\backup"));
    EXPECT_EQ(f.rgStatus->ItemIndex(), 2);
    EXPECT_EQ(TaskNames(f), (QStringList { "b.buj", "a.buj" }));

    // The list editor: Weekly removed, Monthly moved to the top, Daily
    // renamed.
    WhenModalOf<TEditHistListDialog>([&](TEditHistListDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit group list"));
        EXPECT_EQ(d->lbDesc->text(), QStringLiteral("Backup groups"));
        ASSERT_EQ(d->lbxStringList->count(), 3);
        // The rows are Daily, Weekly, Monthly. Deleting row 1 leaves Daily, Monthly; Up on row 1
        // gives Monthly, Daily. Row 1, Daily, is then renamed to Daily full through the scripted
        // input box.
        d->lbxStringList->setCurrentRow(1);
        d->btnDelete->click();
        d->lbxStringList->setCurrentRow(1);
        d->UpBtn->click();
        d->lbxStringList->setCurrentRow(1);
        Dialogs.InputAnswers = { { true, QStringLiteral("Daily full") } };
        d->btnEdit->click();
        d->OKBtn->click();
    });
    // The renamed group stays shown and keeps Daily's settings.
    f.bbEditGroups->click();
    ASSERT_EQ(f.cbTasks->count(), 2);
    EXPECT_EQ(f.cbTasks->itemText(0), QStringLiteral("Monthly"));
    EXPECT_EQ(f.cbTasks->itemText(1), QStringLiteral("Daily full"));
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("Daily full"));

    // Choosing a group in the list stores the shown one first.
    f.cbRunAs->click();
    // cbRunAs was ticked on Daily full just above. After switching away, it is saved only if the
    // switch stores the shown group.
    f.cbTasks->setCurrentIndex(0);
    // QComboBox::setCurrentIndex does not emit activated, which Qt sends for user choices only, so
    // the test emits it itself to run the form's handler.
    emit f.cbTasks->activated(0);
    EXPECT_EQ(f.edAccount->text(), QStringLiteral("monthly"));

    // close returns true when the window accepts closing. The settings checked below are the ones
    // it wrote then.
    EXPECT_TRUE(f.close());
    const TStarterSettings s = Saved();
    // LastTask is the group shown at close, and LastDir is the folder the file dialog last chose
    // from, with a trailing slash.
    EXPECT_EQ(s.LastTask, QStringLiteral("Monthly"));
    EXPECT_EQ(s.LastDir, Tasks + u'/');
    ASSERT_EQ(s.Groups.size(), 2);
    const TTaskProperties& m = s.Groups[0];
    EXPECT_EQ(m.Desc, QStringLiteral("Monthly"));
    EXPECT_EQ(m.User, QStringLiteral("monthly"));
    ASSERT_EQ(m.Tasks.size(), 2);
    EXPECT_EQ(m.Tasks[0].FileName, Tasks + QStringLiteral("/m1.buj"));
    const TTaskProperties& d = s.Groups[1];
    EXPECT_EQ(d.Desc, QStringLiteral("Daily full"));
    EXPECT_EQ(d.User, QStringLiteral("ops\\backup"));
    EXPECT_EQ(d.Status, 2);
    EXPECT_TRUE(d.ParProc);
    EXPECT_TRUE(d.RunAs);
    EXPECT_EQ(d.StartDelay, 20);
    ASSERT_EQ(d.Tasks.size(), 2);
    EXPECT_EQ(d.Tasks[0].FileName, Tasks + QStringLiteral("/b.buj"));
    EXPECT_TRUE(d.Tasks[0].Checked);
    EXPECT_EQ(d.Tasks[1].FileName, Tasks + QStringLiteral("/a.buj"));
    EXPECT_FALSE(d.Tasks[1].Checked);
    const TMemIniFile ini(IniName());
    // Two groups are written, although the earlier file had three.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Config"), QStringLiteral("TaskCount"), 0), 2);
    // The third group's section of the earlier file was never written.
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Task02")));
}

TEST_F(StarterForm, AMissingTaskStaysInItsGroup)
{
    TTaskProperties g = Group(QStringLiteral("Usb"), { "here.buj" });
    g.Pwd = QStringLiteral("pw");
    g.PwdPrompt = false;
    // Neither unplugged file is created, so both are missing when the window opens.
    const QString gone = Tasks + QStringLiteral("/unplugged.buj");
    g.AddTask(gone, true);
    g.AddTask(Tasks + QStringLiteral("/unplugged-off.buj"), false);
    WriteGroups({ g });
    TMainForm& f = Open();
    ASSERT_EQ(TaskNames(f), (QStringList { "here.buj", "unplugged.buj", "unplugged-off.buj" }));
    // Shown as missing, with the tick it has.
    EXPECT_EQ(f.lbTasks->item(0)->toolTip(), Tasks + QStringLiteral("/here.buj"));
    // A missing task's tooltip adds a second line to the path, and its row is italic. Its tick
    // stays as stored.
    EXPECT_EQ(f.lbTasks->item(1)->toolTip(), gone + QStringLiteral("\nTask file not found"));
    EXPECT_TRUE(f.lbTasks->item(1)->font().italic());
    EXPECT_EQ(f.lbTasks->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(f.lbTasks->item(2)->checkState(), Qt::Unchecked);

    // Closing writes it back as it was.
    EXPECT_TRUE(f.close());
    const TStarterSettings s = Saved();
    ASSERT_EQ(s.Groups.size(), 1);
    ASSERT_EQ(s.Groups[0].Tasks.size(), 3);
    EXPECT_EQ(s.Groups[0].Tasks[1].FileName, gone);
    EXPECT_TRUE(s.Groups[0].Tasks[1].Checked);
    EXPECT_FALSE(s.Groups[0].Tasks[2].Checked);

    // A run reports it and runs the others.
    TMainForm& h = Open();
    // A second window reads what the first one wrote. All found tasks go to one call of the main
    // program; the missing one is left out of its arguments and reported in a message.
    h.bbStart->click();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_FALSE(StandIn.Calls()[0].Args.contains(gone));
    // contains rather than equality, so other messages from the run do not matter. The stream adds
    // all hints to the failure output.
    EXPECT_TRUE(MessageTexts().contains("Task not found! - Backup task: " + gone))
        << MessageTexts().join(u'|').toStdString();
}

// A stop signal while the window runs a group (Ctrl+C in the terminal it was
// started from, a kill): the run's backups are stopped, nothing of them is
// reported as an error, and the window closes as the user would close it
// (its settings written), the program ending with 128 + the signal.
TEST_F(StarterForm, AStopDuringTheWindowsRunStopsItsBackupsAndClosesTheWindow)
{
    // The threadsafe style runs the test binary again for the child and reruns this test up to the
    // EXPECT_EXIT. The child therefore has its own fixture, window and StandIn.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Parallel runs start both tasks at once, which the poll below waits for as two recorded
    // calls.
    TTaskProperties g = Unattended(Group(QStringLiteral("Nightly"), { "a.buj", "b.buj" }));
    g.ParProc = true;
    WriteGroups({ g });
    // Held while they run: they would end by themselves only long after
    // the test.
    StandIn.SetDelay(120000);
    // In the child, Host.Stop asks StopSignals whether a signal came in. A 10 ms timer raises
    // SIGTERM once two backups are recorded, and exec returns the window's exit code. The child
    // then collects failed checks: a backup whose /proc entry still exists, a call count other
    // than two, any message box, or a window still visible or not saved. It writes the verdict
    // straight to the stderr descriptor and leaves with _exit, which skips destructors and stdio
    // flushing. The exit code is the window's on success and 99 on failure.
    EXPECT_EXIT(
        {
            Host.Stop = [] { return StopSignals::Received(); };
            TMainForm& f = Open();
            // The signal comes once both backups run.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // The timer is stopped first, so the signal is raised only once, even if more
                // timer events arrive before the window quits.
                if (StandIn.Calls().size() == 2) {
                    poll.stop();
                    ::raise(SIGTERM);
                }
            });
            poll.start(10);
            f.bbStart->click();
            const int code = QApplication::exec();
            QStringList faults;
            for (const TStandInCall& c : StandIn.Calls())
                if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(c.Pid)))
                    faults << QStringLiteral("backup %1 runs on").arg(c.Pid);
            if (StandIn.Calls().size() != 2)
                faults << QStringLiteral("%1 backups started").arg(StandIn.Calls().size());
            if (!MessageTexts().isEmpty())
                faults << MessageTexts();
            if (f.isVisible() || Saved().Groups.value(0).Desc != g.Desc)
                faults << QStringLiteral("the window did not close as the user closes it");
            const QString text = faults.isEmpty() ? QStringLiteral("stop checks: ok") : faults.join(u'\n');
            const QByteArray said = text.toLocal8Bit() + '\n';
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said.constData(), size_t(said.size()));
            ::_exit(faults.isEmpty() ? code : 99);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "stop checks: ok");
}

TEST_F(StarterForm, LongTaskPathsKeepTheirFileNameInSight)
{
    // Deep enough to be wider than the list at any size the window takes.
    QString deep = QStringLiteral("backups");
    // Eight segments of 28 characters each, slash included, plus backups, make 231 characters of
    // folders.
    for (int i = 0; i < 8; ++i)
        deep += QStringLiteral("/a rather long folder name %1").arg(i);
    // Made relative to Tasks, so the folders lie under the temporary home.
    ASSERT_TRUE(QDir(Tasks).mkpath(deep));
    TTaskProperties g = Group(QStringLiteral("Deep"), { "short.buj" });
    const QString path = Task(deep + QStringLiteral("/weekly-photos.buj"));
    g.AddTask(path, true);
    // This file is never created, so its row is italic with a longer tooltip, and it must fit all
    // the same.
    g.AddTask(Tasks + u'/' + deep + QStringLiteral("/missing.buj"), true);
    WriteGroups({ g });
    TMainForm& f = Open();
    // Lets the shown window lay itself out, so the geometry read below has settled.
    QApplication::processEvents();
    QListWidget* list = f.lbTasks;
    ASSERT_EQ(list->count(), 3);
    // ElideMiddle drops characters from the middle of a row that is too wide, keeping the start of
    // the path and the file name at its end.
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    const QFontMetrics fm(list->font());
    for (int r = 0; r < list->count(); ++r) {
        QListWidgetItem* item = list->item(r);
        // The whole path stays the row's data and is its tooltip.
        EXPECT_TRUE(item->toolTip().startsWith(item->text())) << r;
        // Each row ends inside the viewport, so its elided text, file name included, is drawn in
        // view.
        EXPECT_LE(list->visualItemRect(item).right(), list->viewport()->width()) << r;
    }
    // Checks the test itself: if the path fitted, the checks above would pass without any eliding.
    ASSERT_GT(fm.horizontalAdvance(path), list->viewport()->width());
    // Eliding happens only when painting; the item's text stays the full path.
    EXPECT_EQ(list->item(1)->text(), path);

    // Made narrower, the rows follow the list.
    f.resize(f.minimumSizeHint());
    QApplication::processEvents();
    EXPECT_LE(list->visualItemRect(list->item(1)).right(), list->viewport()->width());
    EXPECT_TRUE(f.close());
    // The full path, not an elided text, is what gets saved.
    EXPECT_EQ(Saved().Groups.value(0).Tasks.value(1).FileName, path);
}

TEST_F(StarterForm, WithoutGroupsThereIsAlwaysANewOne)
{
    TMainForm& f = Open();
    // With no ini file, one group named New group is made. It prompts for its password and has
    // status 1, which shows paStat.
    ASSERT_EQ(f.cbTasks->count(), 1);
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("New group"));
    EXPECT_TRUE(f.rbPwdPrompt->isChecked());
    EXPECT_EQ(f.rgStatus->ItemIndex(), 1);
    EXPECT_FALSE(f.paStat->isHidden());

    // Removing every group leaves a new one; a cancelled editor changes
    // nothing.
    Dialogs.InputAnswers = { { true, QStringLiteral("Second") } };
    f.bbNewGroup->click();
    WhenModalOf<TEditHistListDialog>([](TEditHistListDialog* d) { d->CancelBtn->click(); });
    // The editor was cancelled, so both groups remain.
    f.bbEditGroups->click();
    EXPECT_EQ(f.cbTasks->count(), 2);
    WhenModalOf<TEditHistListDialog>([](TEditHistListDialog* d) {
        while (d->lbxStringList->count() > 0) {
            d->lbxStringList->setCurrentRow(0);
            d->btnDelete->click();
        }
        d->OKBtn->click();
    });
    // Deleting row 0 until the list is empty removes every group, and OK leaves a single New
    // group.
    f.bbEditGroups->click();
    ASSERT_EQ(f.cbTasks->count(), 1);
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("New group"));

    // An empty name makes no group.
    Dialogs.InputAnswers = { { true, QStringLiteral("  ") } };
    // A name of blanks is trimmed to nothing, so no group is added.
    f.bbNewGroup->click();
    EXPECT_EQ(f.cbTasks->count(), 1);
}

TEST_F(StarterForm, GroupNamesAreCheckedWhenMadeOrRenamed)
{
    WriteGroups({ Group(QStringLiteral("Daily")), Group(QStringLiteral("Weekly")) });
    TMainForm& f = Open();

    // New groups whose names a command line could not give.
    for (const char* name : { "Daily, weekly", "-force" }) {
        Dialogs.Messages.clear();
        Dialogs.InputAnswers = { { true, QString::fromUtf8(name) } };
        f.bbNewGroup->click();
        // Each name is refused with exactly one message, and the count stays at two.
        ASSERT_EQ(Dialogs.Messages.size(), 1u) << name;
        EXPECT_EQ(f.cbTasks->count(), 2);
    }
    // Blanks around a name go.
    Dialogs.InputAnswers = { { true, QStringLiteral(" Monthly ") } };
    // Trimmed to Monthly, which is added last and shown.
    f.bbNewGroup->click();
    EXPECT_EQ(f.cbTasks->currentText(), QStringLiteral("Monthly"));

    // Renamed to a name with a comma: refused, and the editor opens again
    // with the edits made so far.
    Dialogs.Messages.clear();
    // The rows are Daily, Weekly, Monthly. Up on row 2 gives Daily, Monthly, Weekly, and row 2,
    // Weekly, is renamed to a name with a comma. The nested handler is queued before OK, so it
    // answers the editor that opens again after the refusal.
    WhenModalOf<TEditHistListDialog>([&](TEditHistListDialog* d) {
        d->lbxStringList->setCurrentRow(2);
        d->UpBtn->click();
        d->lbxStringList->setCurrentRow(2);
        Dialogs.InputAnswers = { { true, QStringLiteral("Weekly, full") } };
        d->btnEdit->click();
        WhenModalOf<TEditHistListDialog>([&](TEditHistListDialog* again) {
            ASSERT_EQ(again->lbxStringList->count(), 3);
            EXPECT_EQ(again->lbxStringList->item(1)->text(), QStringLiteral("Monthly"));
            EXPECT_EQ(again->lbxStringList->item(2)->text(), QStringLiteral("Weekly, full"));
            again->lbxStringList->setCurrentRow(2);
            Dialogs.InputAnswers = { { true, QStringLiteral("Weekly full") } };
            again->btnEdit->click();
            again->OKBtn->click();
        });
        d->OKBtn->click();
    });
    f.bbEditGroups->click();
    // One message for the refused name; the second rename has no comma and goes through.
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("The group name \"Weekly, full\" must not contain a comma!") });
    ASSERT_EQ(f.cbTasks->count(), 3);
    EXPECT_EQ(f.cbTasks->itemText(0), QStringLiteral("Daily"));
    EXPECT_EQ(f.cbTasks->itemText(1), QStringLiteral("Monthly"));
    EXPECT_EQ(f.cbTasks->itemText(2), QStringLiteral("Weekly full"));
    // The renamed group is the one that was Weekly.
    f.cbTasks->setCurrentIndex(2);
    emit f.cbTasks->activated(2);
    // Weekly full has the account backup from Group, and Monthly has none, which tells the two
    // apart.
    EXPECT_EQ(f.edAccount->text(), QStringLiteral("backup"));
    f.cbTasks->setCurrentIndex(1);
    emit f.cbTasks->activated(1);
    EXPECT_TRUE(f.edAccount->text().isEmpty());
}

TEST_F(StarterForm, DelayBoxAndAmountAlwaysAgree)
{
    TTaskProperties g = Group(QStringLiteral("Daily"));
    g.ParProc = true;
    // A delay of 30 with parallel runs: the box is ticked and the amount is enabled.
    g.StartDelay = 30;
    WriteGroups({ g });
    TMainForm& f = Open();
    EXPECT_TRUE(f.cbDelay->isChecked());
    EXPECT_TRUE(f.reDelay->isEnabled());
    // Cleared, there is no delay any more; ticked again, a default one.
    f.cbDelay->click();
    EXPECT_EQ(f.reDelay->Value(), 0);
    // StoreGroup copies the controls into Start().Settings, where the cleared delay shows up as 0.
    f.StoreGroup();
    EXPECT_EQ(f.Start().Settings.Groups[0].StartDelay, 0);
    f.cbDelay->click();
    EXPECT_EQ(f.reDelay->Value(), 20);
    // Without parallel runs there is nothing to delay.
    f.cbParallel->click();
    // Unticking parallel runs disables both the box and the amount.
    EXPECT_FALSE(f.cbDelay->isEnabled());
    EXPECT_FALSE(f.reDelay->isEnabled());
}

TEST_F(StarterForm, AStatusModeWithoutAButtonIsKept)
{
    TTaskProperties g = Group(QStringLiteral("Daily"));
    // rgStatus has no button for status 5.
    g.Status = 5;
    WriteGroups({ g });
    TMainForm& f = Open();
    // ItemIndex -1 means no button is checked, yet the stored 5 is written back unchanged.
    EXPECT_EQ(f.rgStatus->ItemIndex(), -1);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(Saved().Groups[0].Status, 5);
}

TEST_F(StarterForm, PasswordIsAskedTwiceAndStoredEnciphered)
{
    TTaskProperties kept = Group(QStringLiteral("Kept"));
    kept.Pwd = QStringLiteral("old");
    kept.PwdPrompt = true;
    WriteGroups({ Group(QStringLiteral("Daily")), kept });
    TMainForm& f = Open();
    // Queues an answer for the next password dialog: both fields get Pwd, then OK or Cancel is
    // clicked.
    const auto enter = [](const QString& Pwd, bool Ok) {
        WhenModalOf<TNewPwdDialog>([Pwd, Ok](TNewPwdDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Password for user: backup"));
            // Both fields whole, the bar beside the buttons, not under them.
            EXPECT_TRUE(LayoutFaults(d).isEmpty()) << LayoutFaults(d).join(u'\n').toStdString();
            // Never shown: the fields start empty.
            EXPECT_TRUE(d->edtPwd->text().isEmpty());
            EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Password);
            d->edtPwd->setText(Pwd);
            d->edtRepPwd->setText(Pwd);
            (Ok ? d->OKBtn : d->CancelBtn)->click();
        });
    };

    enter(QStringLiteral("s3cret!"), true);
    f.btnUserPwd->click();
    EXPECT_TRUE(f.rbPwdFixed->isChecked());
    // UserPwd gives the password as plain text while the window holds it.
    EXPECT_EQ(f.UserPwd(), QStringLiteral("s3cret!"));
    // An empty password prompts at every run.
    enter(QString(), true);
    f.btnUserPwd->click();
    EXPECT_TRUE(f.rbPwdPrompt->isChecked());
    EXPECT_TRUE(f.UserPwd().isEmpty());
    // A fixed password chosen without one asks; cancelled, it prompts.
    enter(QStringLiteral("x"), false);
    // Choosing rbPwdFixed without a password opens the dialog; Cancel leaves prompting selected.
    f.rbPwdFixed->click();
    EXPECT_TRUE(f.rbPwdPrompt->isChecked());
    enter(QStringLiteral("s3cret!"), true);
    // Clicked again, this time with a password given, fixed stays selected.
    f.rbPwdFixed->click();
    EXPECT_TRUE(f.rbPwdFixed->isChecked());

    // A group that prompts keeps its stored password for the editor.
    f.cbTasks->setCurrentIndex(1);
    // Kept prompts but has a stored password, which UserPwd still returns.
    emit f.cbTasks->activated(1);
    EXPECT_TRUE(f.rbPwdPrompt->isChecked());
    EXPECT_EQ(f.UserPwd(), QStringLiteral("old"));

    ASSERT_TRUE(f.close());
    const QByteArray raw = ReadFileBytes(IniName());
    ASSERT_FALSE(raw.isEmpty());
    // The ini is read as UTF-16 code units, two bytes each, and the plain password is not in it.
    // Saved still reads it back, so it is enciphered on writing and deciphered on reading.
    EXPECT_FALSE(QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2)
                     .contains(QStringLiteral("s3cret!")));
    const TStarterSettings s = Saved();
    EXPECT_EQ(s.Groups[0].Pwd, QStringLiteral("s3cret!"));
    EXPECT_FALSE(s.Groups[0].PwdPrompt);
    // Kept's stored password survives alongside prompting.
    EXPECT_EQ(s.Groups[1].Pwd, QStringLiteral("old"));
    EXPECT_TRUE(s.Groups[1].PwdPrompt);

    // Choosing to be prompted forgets the password.
    TMainForm& g = Open();
    // A new window reads what the first one wrote, in which Daily has a fixed password.
    g.cbTasks->setCurrentIndex(0);
    emit g.cbTasks->activated(0);
    EXPECT_TRUE(g.rbPwdFixed->isChecked());
    // After choosing prompting and closing, the saved password is empty.
    g.rbPwdPrompt->click();
    ASSERT_TRUE(g.close());
    EXPECT_TRUE(Saved().Groups[0].Pwd.isEmpty());
}

TEST_F(StarterForm, AGroupRunsOnceAtATimeAndTheWindowStaysWhileItRuns)
{
    TTaskProperties g = Group(QStringLiteral("Daily"), { "a.buj", "b b.buj" });
    g.Pwd = QStringLiteral("pw");
    g.PwdPrompt = false;
    WriteGroups({ g });
    TMainForm& f = Open();
    // Clicking the splash box sets NoSplash, which is checked on disk while the run goes on.
    f.cbSplash->click();
    // Each call of the main program lasts 1500 ms, which keeps the window busy while the checks
    // run.
    StandIn.SetDelay(1500);

    EXPECT_TRUE(CheckWhileWaiting([&] { f.bbStart->click(); }, [&] { return !StandIn.Calls().isEmpty(); },
        [&] {
            EXPECT_TRUE(f.Busy());
            // bbStart is disabled, which is why the second start below calls bbStartClick
            // directly: a click on a disabled button does nothing in Qt.
            EXPECT_FALSE(f.bbStart->isEnabled());
            EXPECT_FALSE(f.bbEditGroups->isEnabled());
            EXPECT_FALSE(f.lbTasks->isEnabled());
            EXPECT_TRUE(f.bbShowLog->isEnabled());
            // Neither a second start nor a close while the first one runs.
            f.bbStartClick();
            f.bbEdit->click();
            // close returns false while the window is busy, and the window stays open.
            EXPECT_FALSE(f.close());
            EXPECT_TRUE(f.isVisible());
            // The edits were written before the start.
            EXPECT_TRUE(Saved().Groups[0].NoSplash);
        }));
    EXPECT_FALSE(f.Busy());
    EXPECT_TRUE(f.bbStart->isEnabled());
    EXPECT_TRUE(f.lbTasks->isEnabled());

    // One call only, because the second start was refused.
    const QList<TStandInCall> calls = StandIn.Calls();
    ASSERT_EQ(calls.size(), 1);
    // Options come first, then each task path as its own argument, with the path that has a blank
    // kept whole.
    EXPECT_EQ(calls[0].Args,
        (QStringList { "-startapp:lvstarter", "-prompt:delay", "-hide", "-nosound", "-wait:5", "-force",
            "-noaction", Tasks + "/a.buj", Tasks + "/b b.buj" }));
    // The host is asked once, with the group's account and password.
    ASSERT_EQ(Host.Starts.size(), 1u);
    EXPECT_EQ(Host.Starts[0].User, QStringLiteral("backup"));
    EXPECT_EQ(Host.Starts[0].Password, QStringLiteral("pw"));
    EXPECT_TRUE(Dialogs.Messages.empty());

    // The main program's error is shown in the window; a task opens in its
    // editor with the stored password.
    StandIn.SetDelay(0);
    // Exit code 2 is shown as the message below; the runs no longer wait.
    StandIn.SetExitCode(2);
    f.bbStart->click();
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("Error reported by Lorvan Safekeep: Destination path not found!") });
    StandIn.SetExitCode(0);
    f.lbTasks->setCurrentRow(1);
    f.bbEdit->click();
    // Three calls: the first run, the failing one and the editor.
    ASSERT_EQ(StandIn.Calls().size(), 3);
    // For editing, the task path comes after -startapp and before -edit.
    EXPECT_EQ(StandIn.Calls()[2].Args, (QStringList { "-startapp:lvstarter", Tasks + "/b b.buj", "-edit" }));
    EXPECT_TRUE(f.close());
}

TEST_F(StarterForm, ScheduledTasksThroughTheShortcutDialogAndTheWizard)
{
    WriteGroups({ Unattended(Group(QStringLiteral("Daily"), { "a.buj" })),
        Unattended(Group(QStringLiteral("Weekly full"))) });
    TMainForm& f = Open();
    ASSERT_TRUE(f.TaskScheduleDialog()->IsAvailable());

    // None yet: the wizard says so and the window offers a new one.
    f.bbEditWinTask->click();
    // Editing with no tasks gives two messages, the second of which offers to create one.
    EXPECT_EQ(MessageTexts(),
        (QStringList { QStringLiteral("No scheduled tasks using LvStarter found!"),
            QStringLiteral("No scheduled tasks using LvStarter found!\r\nCreate new task?") }));

    // A new one: the groups and options from the shortcut dialog, the
    // schedule from the wizard.
    WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
        // The wizard's handler is queued inside this one, before OK, because the wizard opens from
        // the shortcut dialog's Next.
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create scheduled task"));
        EXPECT_EQ(d->laName->text(), QStringLiteral("Name of task:"));
        EXPECT_EQ(d->OKBtn->text(), QStringLiteral("Next"));
        // cbLockScreen is hidden for a scheduled task and shown for a desktop shortcut (see the
        // desktop test).
        EXPECT_TRUE(d->cbLockScreen->isHidden());
        EXPECT_TRUE(d->cbWritelog->isChecked());
        EXPECT_EQ(d->edName->text(), QStringLiteral("Daily"));
        ASSERT_EQ(d->lbConfigs->count(), 2);
        EXPECT_EQ(d->lbConfigs->item(1)->text(), QStringLiteral("Weekly full"));
        // The shown group is ticked, as its name is proposed.
        EXPECT_TRUE(d->lbConfigs->item(0)->isSelected());
        EXPECT_FALSE(d->lbConfigs->item(1)->isSelected());
        // Both groups are selected, and their names form the start of the task's argument line, in
        // list order.
        d->lbConfigs->item(0)->setSelected(true);
        d->lbConfigs->item(1)->setSelected(true);
        WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* w) {
            // The job name is Starter- followed by the name field, here Daily.
            EXPECT_EQ(w->edJobName->text(), QStringLiteral("Starter-Daily"));
            finishWizard(w);
        });
        d->OKBtn->click();
    });
    f.bbNewWinTask->click();
    TaskStore::TStoredTask stored;
    QString xml;
    // "\\" is the store's root folder, and 0 means the task was found.
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Starter-Daily"), stored), 0);
    ASSERT_EQ(TaskStore::Load(stored, xml), 0);
    TTaskDefinition def;
    ASSERT_TRUE(TaskXml::Read(xml, def));
    // Daily, then "Weekly full" in quotes because of its blank, then -force and -logmode:1.
    EXPECT_EQ(def.Actions[0]->Arguments, QStringLiteral("Daily \"Weekly full\" -force -logmode:1"));

    // Edited from the list: the shortcut dialog reads the line back.
    WhenModalOf<TSelectSchedTaskDialog>([&](TSelectSchedTaskDialog* list) {
        // The list holds the one task just made. Edit opens the shortcut dialog with that task's
        // groups selected again.
        ASSERT_EQ(list->lvTasks->topLevelItemCount(), 1);
        list->lvTasks->setCurrentItem(list->lvTasks->topLevelItem(0));
        WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit scheduled task"));
            EXPECT_TRUE(d->lbConfigs->item(0)->isSelected());
            EXPECT_TRUE(d->lbConfigs->item(1)->isSelected());
            d->lbConfigs->item(0)->setSelected(false);
            // Action button 5 adds -end:shutdown, and only Weekly full stays selected.
            d->rgAction->Button(5)->click();
            WhenModalOf<TTaskScheduleDialog>(finishWizard);
            d->OKBtn->click();
        });
        list->btbEdit->click();
    });
    f.bbEditWinTask->click();
    ASSERT_EQ(TaskStore::Load(stored, xml), 0);
    ASSERT_TRUE(TaskXml::Read(xml, def));
    // Loading the same stored task again shows the new line.
    EXPECT_EQ(def.Actions[0]->Arguments, QStringLiteral("\"Weekly full\" -force -logmode:1 -end:shutdown"));
    // Still only the two messages from the start, so editing showed none.
    EXPECT_EQ(MessageTexts().size(), 2);
}

TEST_F(StarterForm, ATaskMadeWhileTheWindowIsOpenRunsAtOnce)
{
    // A fresh account: no settings file. The group the window proposes is
    // filled in and its task made without closing the window; the task's
    // start finds the group on disk. Only root can make the account whose
    // stored password the run logs on with; elsewhere the run gets as far
    // as the group and its logon.
    const bool root = ::geteuid() == 0;
    std::unique_ptr<TThrowawayAccount> account;
    if (root) {
        // The throwaway account must be ready, and StandIn is allowed to run as its uid and gid.
        account = std::make_unique<TThrowawayAccount>();
        ASSERT_TRUE(account->Ready()) << "useradd or chpasswd failed";
        ASSERT_TRUE(StandIn.AllowUser(account->Account.Uid, account->Account.Gid));
    }
    TMainForm& f = Open();
    ASSERT_EQ(f.cbTasks->count(), 1);
    const QString group = f.cbTasks->currentText();
    // Without root the account is tester, with a password that does not log on.
    f.edAccount->setText(root ? account->Name : QStringLiteral("tester"));
    // The scripted password dialog gives the group a fixed password.
    WhenModalOf<TNewPwdDialog>([&](TNewPwdDialog* d) {
        const QString pwd = root ? account->Password : QStringLiteral("not-the-password");
        d->edtPwd->setText(pwd);
        d->edtRepPwd->setText(pwd);
        d->OKBtn->click();
    });
    f.btnUserPwd->click();
    ASSERT_TRUE(f.rbPwdFixed->isChecked());
    const QString task = Task(QStringLiteral("nightly.buj"));
    // 0711 lets other users pass through the home folder without listing it, so the new account
    // can reach the task file.
    if (root)
        ::chmod(QFile::encodeName(Home.path()).constData(), 0711);
    chooseFile(task, QStringLiteral("Select backup task"));
    f.bbAddTask->click();
    // The shortcut dialog and wizard keep their defaults, so the task is named Starter- plus the
    // proposed group name.
    WhenModalOf<TShortcutDialog>([](TShortcutDialog* d) {
        WhenModalOf<TTaskScheduleDialog>(finishWizard);
        d->OKBtn->click();
    });
    f.bbNewWinTask->click();
    ASSERT_TRUE(f.isVisible());

    // The second argument is the LvStarter program beside the test binary; the run's log is read
    // from Settings.
    const std::int32_t result = RunStoredTask(
        QStringLiteral("Starter-") + group, QCoreApplication::applicationDirPath() + QStringLiteral("/LvStarter"));
    const QString log = QString::fromUtf8(ReadFileBytes(Settings + QStringLiteral("LvStarter.log")));
    // For root and non-root alike, the log names the group and never reports it as unknown.
    EXPECT_TRUE(log.contains(QStringLiteral("Backup group: ") + group)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Unknown group"))) << log.toStdString();
    if (!root)
        return;
    // As root, the run logs on as the new account: one call, with the task last in its arguments,
    // under the account's uid.
    EXPECT_EQ(result, 0) << log.toStdString();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    EXPECT_EQ(StandIn.Calls()[0].Args.last(), task);
    EXPECT_EQ(StandIn.Calls()[0].Uid, qint64(account->Account.Uid));
}

TEST_F(StarterForm, ATaskForAGroupThatPromptsSaysItCannotRunUnattended)
{
    // The group a fresh account starts with prompts for its password: its
    // task could never run. The wizard says so at Done; No keeps it open.
    TMainForm& f = Open();
    const QString group = f.cbTasks->currentText();
    ASSERT_TRUE(f.rbPwdPrompt->isChecked());
    // keptOpen records the wizard's state after No, so it can be checked once the dialogs are
    // gone.
    bool keptOpen = false;
    WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
        WhenModalOf<TTaskScheduleDialog>([&](TTaskScheduleDialog* w) {
            // No answers the warning shown when Done is reached after two Next clicks.
            Dialogs.MessageAnswers = { mrNo };
            for (int i = 0; i < 2; ++i)
                w->btnNext->click();
            // Still visible with Back enabled means No returned to the wizard.
            keptOpen = w->isVisible() && w->btnBack->isEnabled();
            w->btnBack->click();
            Dialogs.MessageAnswers = { mrYes };
            // Yes lets Done finish, and the loop stops as soon as the wizard hides.
            for (int i = 0; i < 3 && w->isVisible(); ++i)
                w->btnNext->click();
            EXPECT_FALSE(w->isVisible());
        });
        d->OKBtn->click();
    });
    f.bbNewWinTask->click();
    EXPECT_TRUE(keptOpen);
    // A fresh group has an empty account, hence the empty quotes. The text appears twice, once for
    // each Done.
    const QString why = QStringLiteral("Group \"") + group
        + QStringLiteral("\": the password for user \"\" must be entered, which a batch run cannot do.\r\n"
                         "The scheduled task will fail at every start until the group uses a fixed "
                         "password.\r\nCreate the task anyway?");
    EXPECT_EQ(MessageTexts(), (QStringList { why, why }));
    TaskStore::TStoredTask stored;
    // Yes created the task despite the warning.
    EXPECT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Starter-") + group, stored), 0);

    // A fixed password: nothing to say.
    Dialogs.Messages.clear();
    // Gives the shown group a fixed password.
    WhenModalOf<TNewPwdDialog>([](TNewPwdDialog* d) {
        d->edtPwd->setText(QStringLiteral("pw"));
        d->edtRepPwd->setText(QStringLiteral("pw"));
        d->OKBtn->click();
    });
    f.btnUserPwd->click();
    Dialogs.MessageAnswers = { mrYes };
    WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
        // A different name, so this task is a second one beside Starter- plus the group name.
        d->edName->setText(QStringLiteral("Fixed"));
        WhenModalOf<TTaskScheduleDialog>(finishWizard);
        d->OKBtn->click();
    });
    f.bbNewWinTask->click();
    // With a fixed password there is no warning at all.
    EXPECT_TRUE(MessageTexts().isEmpty()) << MessageTexts().join(u'|').toStdString();
}

TEST_F(StarterForm, TheShownGroupIsTickedInTheShortcutDialog)
{
    WriteGroups({ Unattended(Group(QStringLiteral("Daily"))), Unattended(Group(QStringLiteral("Weekly full"))) });
    TMainForm& f = Open();
    // Shows Weekly full and runs the handler as for a user's choice.
    f.cbTasks->setCurrentIndex(1);
    emit f.cbTasks->activated(1);
    // Next at once: the shown group is the task's.
    WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
        // The name field proposes the shown group.
        EXPECT_EQ(d->edName->text(), QStringLiteral("Weekly full"));
        WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* w) {
            EXPECT_EQ(w->edJobName->text(), QStringLiteral("Starter-Weekly full"));
            finishWizard(w);
        });
        d->OKBtn->click();
    });
    f.bbNewWinTask->click();
    EXPECT_TRUE(Dialogs.Messages.empty()) << MessageTexts().join(u'|').toStdString();
    TaskStore::TStoredTask stored;
    QString xml;
    ASSERT_EQ(TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Starter-Weekly full"), stored), 0);
    ASSERT_EQ(TaskStore::Load(stored, xml), 0);
    TTaskDefinition def;
    ASSERT_TRUE(TaskXml::Read(xml, def));
    EXPECT_EQ(def.Actions[0]->Arguments, QStringLiteral("\"Weekly full\" -force -logmode:1"));

    // The same for a desktop shortcut.
    WhenModalOf<TShortcutDialog>([&](TShortcutDialog* d) {
        // For the desktop shortcut too, only the shown group is selected.
        ASSERT_EQ(d->lbConfigs->selectedItems().size(), 1);
        EXPECT_EQ(d->lbConfigs->selectedItems()[0]->text(), QStringLiteral("Weekly full"));
        d->OKBtn->click();
    });
    f.bbDesktop->click();
    DesktopEntry::Entry e;
    ASSERT_EQ(DesktopEntry::Read(
                  GetShellFolder(CSIDL_DESKTOPDIRECTORY) + QStringLiteral("/Weekly full.desktop"), e),
        0);
    // Exec[0] is the program, and the group and -force follow it.
    EXPECT_EQ(e.Exec.mid(1, 2), (QStringList { "Weekly full", "-force" }));
    EXPECT_TRUE(Dialogs.Messages.empty()) << MessageTexts().join(u'|').toStdString();
}

TEST_F(StarterForm, WithoutTheTaskStoreTheButtonsSayWhy)
{
    WriteGroups({ Group(QStringLiteral("Daily")) });
    // Built without Open so that TaskSchedStatus can be set before the window is shown.
    Form = std::make_unique<TMainForm>(QStringList(), Host);
    // EACCES as the store's status makes the task dialog unavailable.
    Form->Start().TaskSchedStatus = HResultFromErrno(EACCES);
    Form->show();
    EXPECT_FALSE(Form->TaskScheduleDialog()->IsAvailable());
    Form->bbNewWinTask->click();
    Form->bbEditWinTask->click();
    // Both buttons show the wizard's own message for that status.
    const QString why = TTaskScheduleDialog::TaskSchedulerErrorMessage(HResultFromErrno(EACCES));
    EXPECT_EQ(MessageTexts(), (QStringList { why, why }));
}

TEST_F(StarterForm, DesktopShortcutsAreLaunchersInTheDesktopFolder)
{
    const QString cfg = Home.file(QStringLiteral("cfg"));
    QDir().mkpath(cfg);
    // Settings points at cfg, so WriteGroups and Saved use the ini that the -ini: option names.
    // IniName needs the trailing slash.
    Settings = cfg + u'/';
    WriteGroups({ Group(QStringLiteral("Daily")), Group(QStringLiteral("Weekly")) });
    TMainForm& f = Open({ QStringLiteral("-ini:") + cfg });
    ASSERT_EQ(f.cbTasks->count(), 2);
    // Each call queues one shortcut dialog: Weekly instead of the preselected Daily, screen lock
    // on, then the given name.
    const auto make = [&](const QString& Name) {
        WhenModalOf<TShortcutDialog>([Name](TShortcutDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Create Desktop shortcut"));
            EXPECT_EQ(d->laName->text(), QStringLiteral("Name of shortcut:"));
            EXPECT_EQ(d->OKBtn->text(), QStringLiteral("OK"));
            EXPECT_FALSE(d->cbLockScreen->isHidden());
            EXPECT_TRUE(d->lbConfigs->item(0)->isSelected());
            d->lbConfigs->item(0)->setSelected(false);
            d->lbConfigs->item(1)->setSelected(true);
            d->cbLockScreen->setChecked(true);
            d->edName->setText(Name);
            d->OKBtn->click();
        });
        f.bbDesktop->click();
    };
    make(QStringLiteral("Nightly backup"));
    const QString link = GetShellFolder(CSIDL_DESKTOPDIRECTORY) + QStringLiteral("/Nightly backup.desktop");
    DesktopEntry::Entry e;
    // Exec holds the program path, the group, -force, the ini folder with its slash, -logmode:1,
    // and -lockscreen from the box.
    ASSERT_EQ(DesktopEntry::Read(link, e), 0);
    EXPECT_EQ(e.Name, QStringLiteral("Nightly backup"));
    EXPECT_EQ(e.Exec,
        (QStringList {
            PrgPath + "LvStarter", "Weekly", "-force", "-ini:" + cfg + "/", "-logmode:1", "-lockscreen" }));
    EXPECT_EQ(e.Path, PrgPath);
    EXPECT_EQ(e.Icon, QStringLiteral("lorvansafe-lvstarter"));
    EXPECT_EQ(DesktopFileComplaints(link), QString());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &st), 0);
    // The launcher file has its owner's execute bit set.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(Dialogs.Messages.empty());

    // An existing one is replaced only when the user says so.
    ASSERT_TRUE(WriteFileBytes(link, "[Desktop Entry]\nType=Application\nName=mine\nExec=true\n"));
    // No must leave the hand-written file's bytes as they were.
    Dialogs.MessageAnswers = { mrNo };
    make(QStringLiteral("Nightly backup"));
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("Replace existing desktop shortcut \"Nightly backup\"?") });
    EXPECT_EQ(ReadFileBytes(link), QByteArray("[Desktop Entry]\nType=Application\nName=mine\nExec=true\n"));
    Dialogs.MessageAnswers = { mrYes };
    make(QStringLiteral("Nightly backup"));
    ASSERT_EQ(DesktopEntry::Read(link, e), 0);
    EXPECT_EQ(e.Name, QStringLiteral("Nightly backup"));

    // A desktop folder that cannot be written to is reported.
    const QString blocked = Home.file(QStringLiteral("file"));
    // A plain file named file, with the desktop folder set beneath it in user-dirs.dirs, so that
    // folder cannot be created.
    ASSERT_TRUE(WriteFileBytes(blocked, "x"));
    ASSERT_TRUE(WriteFileBytes(
        Home.file(QStringLiteral(".config/user-dirs.dirs")), "XDG_DESKTOP_DIR=\"$HOME/file/Desktop\"\n"));
    Dialogs.Messages.clear();
    make(QStringLiteral("Other"));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    // Only the message's fixed first line is compared.
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("Error creating desktop shortcut!\r\n")))
        << Dialogs.Messages[0].Hint.toStdString();
}

TEST_F(StarterForm, LogViewers)
{
    const QString logs = Home.file(QStringLiteral("logs"));
    QDir().mkpath(logs);
    TTaskProperties g = Group(QStringLiteral("Daily"));
    g.AltLogDir = logs;
    // %taskname% in LogName gives named.log, which is looked for in the group's AltLogDir.
    g.AddTask(Task(QStringLiteral("named.buj"), "[Global]\r\nLogName=%taskname%.log\r\n"), true);
    g.AddTask(Task(QStringLiteral("gone.buj"), "[Global]\r\nLogName=gone.log\r\n"), true);
    g.AddTask(Task(QStringLiteral("removed.buj")), true);
    WriteGroups({ g });
    // Only named.log exists; gone.log is never created.
    ASSERT_TRUE(WriteFileBytes(logs + QStringLiteral("/named.log"), "Lorvan Safekeep - run\n  *** error\n"));
    TMainForm& f = Open();
    ASSERT_EQ(f.lbTasks->count(), 3);

    // The main program's log of a task, in the modal viewer.
    f.lbTasks->setCurrentRow(0);
    QString shown;
    // The modal viewer shows named.log and is closed from the handler so the click returns.
    WhenModalOf<TShowTextDialog>([&](TShowTextDialog* v) {
        shown = v->TextName;
        EXPECT_TRUE(v->windowTitle().startsWith(f.Start().ProgVersName));
        v->close();
    });
    f.bbShowPbLog->click();
    EXPECT_EQ(shown, logs + QStringLiteral("/named.log"));

    // A log that is not there: the user may look for it.
    f.lbTasks->setCurrentRow(1);
    QString dir;
    // When the log is missing, a file dialog opens in the log folder; rejecting it opens nothing.
    WhenModalOf<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Select log file"));
        dir = d->directory().absolutePath();
        static_cast<QDialog*>(d)->reject();
    });
    f.bbShowPbLog->click();
    EXPECT_EQ(dir, logs);

    // A task file that went away names no log.
    QFile::remove(Tasks + QStringLiteral("/removed.buj"));
    // The file was deleted after the window opened, so the row is still there but its file names
    // no log.
    f.lbTasks->setCurrentRow(2);
    f.bbShowPbLog->click();
    EXPECT_EQ(MessageTexts(), QStringList { QStringLiteral("Log not available") });

    // A log folder that is not there leaves nothing to look in; the default
    // one (none set) is looked in.
    f.edLogDir->setText(Home.file(QStringLiteral("missing")));
    // A missing folder disables the button. Once the folder is cleared, the default one is used
    // and the button is enabled again.
    EXPECT_FALSE(f.bbShowPbLog->isEnabled());
    f.edLogDir->clear();
    EXPECT_TRUE(f.bbShowPbLog->isEnabled());

    // The starter's own log, in the kept viewer.
    Dialogs.Messages.clear();
    // Without the starter's own log file, a message names it.
    f.bbShowLog->click();
    EXPECT_EQ(MessageTexts(), QStringList { QStringLiteral("Log file not found: ") + f.Start().LogName });
    ASSERT_TRUE(WriteFileBytes(f.Start().LogName, "LvStarter - 64-bit\r\n  ==> Start\r\n"));
    // Once written, the log opens in the non-modal viewer that TextViewer returns.
    f.bbShowLog->click();
    ASSERT_NE(TextViewer(), nullptr);
    EXPECT_TRUE(TextViewer()->isVisible());
    EXPECT_TRUE(TextViewer()->windowTitle().startsWith(f.windowTitle()));
    EXPECT_EQ(TextViewer()->TextName, f.Start().LogName);
    TextViewer()->close();
}

TEST_F(StarterForm, DialogsAreMadeWhenFirstOpenedAndKept)
{
    WriteGroups({ Group(QStringLiteral("Daily")) });
    TMainForm& f = Open();
    // No QDialog children exist before any button is clicked, so dialogs are made on demand.
    EXPECT_TRUE(f.findChildren<QDialog*>().isEmpty());
    MailDlg::TMailDialog* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        WhenModalOf<MailDlg::TMailDialog>([&](MailDlg::TMailDialog* d) {
            if (!first)
                first = d;
            // The same dialog object is shown both times.
            EXPECT_EQ(d, first);
            d->CancelBtn->click();
        });
        f.MailBtn->click();
    }
    EXPECT_NE(first, nullptr);
    // One dialog child remains after two openings.
    EXPECT_EQ(f.findChildren<QDialog*>().size(), 1);
}

TEST_F(StarterForm, MailSettingsFromTheBoxAndTheButton)
{
    WriteGroups({ Group(QStringLiteral("Daily")) });
    TMainForm& f = Open();
    EXPECT_FALSE(f.cbMail->isChecked());
    // Ticked without settings: the dialog; cancelled, the box is cleared.
    WhenModalOf<MailDlg::TMailDialog>([](MailDlg::TMailDialog* d) {
        EXPECT_EQ(d->cbMail->text(), QStringLiteral("Send mail on errors"));
        EXPECT_TRUE(d->cbShowPwd->isHidden());
        d->CancelBtn->click();
    });
    // Ticking the box without mail settings opens the dialog, and Cancel unticks the box again.
    f.cbMail->click();
    EXPECT_FALSE(f.cbMail->isChecked());

    WhenModalOf<MailDlg::TMailDialog>([](MailDlg::TMailDialog* d) {
        // Server, recipient, reply address and enabled, then OK ticks the form's box.
        d->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        d->lbRecipients->addItem(QStringLiteral("admin@example.org"));
        d->cbReply->setEditText(QStringLiteral("backup@example.org"));
        d->cbMail->setChecked(true);
        d->OKBtn->click();
    });
    f.MailBtn->click();
    EXPECT_TRUE(f.cbMail->isChecked());
    // Cleared, the mail is off; ticked again, the dialog shows the settings
    // kept.
    f.cbMail->click();
    // Unticking turns mail off in Start().Settings at once, without a dialog.
    EXPECT_FALSE(f.Start().Settings.MailData.Enabled);
    WhenModalOf<MailDlg::TMailDialog>([](MailDlg::TMailDialog* d) {
        // Ticking again shows the kept server, with the dialog's enable box cleared.
        EXPECT_EQ(d->cbServer->currentText(), QStringLiteral("smtp.example.org"));
        EXPECT_FALSE(d->cbMail->isChecked());
        d->cbMail->setChecked(true);
        d->OKBtn->click();
    });
    f.cbMail->click();
    EXPECT_TRUE(f.cbMail->isChecked());
    ASSERT_TRUE(f.close());
    const TStarterSettings s = Saved();
    EXPECT_TRUE(s.MailData.Enabled);
    EXPECT_EQ(s.MailData.SMTP, QStringLiteral("smtp.example.org"));
    // Recipients is stored as the text of the single list entry.
    EXPECT_EQ(s.MailData.Recipients, QStringLiteral("admin@example.org"));
}

TEST_F(StarterForm, ApplicationStartsUnderTheGroupsAccount)
{
    TTaskProperties g = Group(QStringLiteral("Daily"));
    // In office\backup, the part before the backslash goes to Domain and the rest to User.
    g.User = QStringLiteral("office\\backup");
    g.Pwd = QStringLiteral("pw");
    g.PwdPrompt = false;
    WriteGroups({ g });
    TMainForm& f = Open();
    WhenModalOf<TAppDialog>([&](TAppDialog* d) {
        EXPECT_EQ(d->edAccount->text(), QStringLiteral("office\\backup"));
        // The program path and its arguments are given as one text, and the start splits off -x.
        d->cbApp->setCurrentText(StandIn.Path() + QStringLiteral(" -x"));
        d->bbStartApp->click();
    });
    f.bbStartApp->click();
    // Waits, because the call may not be recorded yet when the click returns.
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_EQ(StandIn.Calls()[0].Args, QStringList { QStringLiteral("-x") });
    ASSERT_EQ(Host.Starts.size(), 1u);
    EXPECT_EQ(Host.Starts[0].Domain, QStringLiteral("office"));
    EXPECT_EQ(Host.Starts[0].User, QStringLiteral("backup"));
    EXPECT_EQ(Host.Starts[0].Password, QStringLiteral("pw"));
    // The password typed for the group never shows up as a question.
    EXPECT_TRUE(Dialogs.Passwords.empty());

    // A start that fails says why.
    Host.Fail = [](int) { return true; };
    // The host now fails every start it is asked for, whatever its argument.
    WhenModalOf<TAppDialog>([](TAppDialog* d) { d->bbStartApp->click(); });
    f.bbStartApp->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    // Only the start of the message is fixed.
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("Error starting application: ")));
}

TEST_F(StarterForm, KeysHelpAndAbout)
{
    WriteGroups({ Group(QStringLiteral("Daily")) });
    TMainForm& f = Open();
    // Activated so that focus and key presses reach this window.
    f.activateWindow();
    struct Case {
        QWidget* control;
        QString hint;
    } cases[] = {
        { f.edAccount, QStringLiteral("User account:") },
        { f.edLogDir, QStringLiteral("Directory for log files:") },
        { f.reWait, QStringLiteral("Number of seconds") },
        { f.rgStatus->Button(0), QStringLiteral("Status window") },
        { f.bbStart, QStringLiteral("Start backup group immediately") },
    };
    for (const Case& c : cases) {
        Dialogs.Messages.clear();
        c.control->setFocus();
        // F11 on the focused control shows that control's hint in a custom message box.
        PressKey(&f, Qt::Key_F11);
        ASSERT_EQ(Dialogs.Messages.size(), 1u) << c.hint.toStdString();
        EXPECT_EQ(Dialogs.Messages[0].Hint, c.hint);
        EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtCustom);
    }

    // F1 and the help button open the same page through Launcher.
    PressKey(&f, Qt::Key_F1);
    f.bbHelp->click();
    ASSERT_EQ(Launcher.Opened.size(), 2);
    EXPECT_TRUE(Launcher.Opened[0].endsWith(QStringLiteral("/help/lv-starter.html")))
        << Launcher.Opened[0].toStdString();
    EXPECT_EQ(Launcher.Opened[1], Launcher.Opened[0]);

    Dialogs.Messages.clear();
    f.bbInfo->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("LvStarter")));
    // laVersion shows ProgramVersionLine(3).
    EXPECT_EQ(f.laVersion->text(), ProgramVersionLine(3));
    EXPECT_TRUE(IconButtonFaults(&f).isEmpty()) << IconButtonFaults(&f).join(u'\n').toStdString();

    // Quit closes the window.
    f.bbQuit->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(QFileInfo::exists(IniName()));
}

TEST_F(StarterForm, TheWindowFitsASmallScreen)
{
    // 1024x700: the window opens inside it, shrunk where its minimum allows.
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    QWidget& form = Open();
    // Cleared right after opening, so only the first placement uses the small area.
    SetPlacementWorkArea(QRect());
    // frameGeometry includes the window frame, so the whole window, title bar too, must lie inside
    // the area.
    const QRect r = form.frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(StarterForm, TheWindowAndItsDialogsFitASmallScreen)
{
    TMainForm& f = Open();
    // The main window and each listed dialog type are checked, and the streamed text names any
    // that are too large.
    EXPECT_TRUE(TooLargeWindows({ &f }).isEmpty()) << TooLargeWindows({ &f }).join(u'\n').toStdString();
    const QStringList faults = TooLargeDialogs<TAppDialog, MailDlg::TMailDialog, TShortcutDialog,
        TNewPwdDialog, TTaskScheduleDialog>();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace
