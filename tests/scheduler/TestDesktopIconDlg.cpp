// The desktop shortcut dialog: the option string it reads and writes, and
// the dialog driven headless by its controls.
#include "DesktopIconDlg.h"

#include "DialogTestSupport.h"
#include "ErrorActionDlg.h"
#include "PhDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Holds the in-out arguments of TDesktopIconDialog::Execute, so that a test can check afterwards
// which of them the dialog wrote back. AutoTask starts at -7, a value none of the tests expect
// back, so a field left untouched stays recognisable.
struct TCall {
    QString Tasks = QStringLiteral("Daily");
    QString AutoTasks;
    QString Shortcut = QStringLiteral("LvSched-Daily");
    QString Description = QStringLiteral("Daily");
    QString Options = QStringLiteral("-hide -logmode:1");
    int RunAsStat = 0;
    int AutoTask = -7;
};

// Runs the dialog on Call with Driver acting on it once it shows.
bool run(TCall& Call, std::function<void(TDesktopIconDialog*)> Driver)
{
    TDesktopIconDialog dlg;
    // After Driver has acted, a dialog that is still shown is cancelled, so a driver that leaves
    // it open cannot keep Execute from returning.
    WhenModal([&](QWidget* w) {
        // The modal window must be this dialog and not a message box raised by it.
        EXPECT_EQ(w, &dlg);
        Driver(&dlg);
        if (dlg.isVisible())
            dlg.CancelBtn->click();
    });
    // Execute's result is run's result: true after OK, false after Cancel in the tests below.
    return dlg.Execute(QStringLiteral("Create desktop shortcut"), Call.Tasks, Call.AutoTasks, Call.Shortcut,
        Call.Description, Call.Options, Call.RunAsStat, Call.AutoTask);
}

// Driver that accepts the dialog as it opened, used to check that reopening writes the options
// back unchanged.
void ok(TDesktopIconDialog* D)
{
    D->OKBtn->click();
}

} // namespace

// Each row is parsed and rebuilt. Known switches come out in one order (prompt, parallel, hide,
// noaction, end or suspend, erractions), a missing prompt becomes -prompt:delay, and -noaction is
// not written when -parallel is present. "$10" reads as 16, and "-end:hy" after "--suspend:h"
// leaves only the last end action.
TEST(DesktopIconOptions, OptionsAreReadAndWrittenOnce)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        { "-hide -logmode:1", "-prompt:delay -hide -logmode:1" },
        { "-prompt:silent -hide", "-prompt:silent -hide" },
        // A word the option does not know selects nothing and goes.
        { "-end:reboot -hide", "-prompt:delay -hide" },
        { "-prompt:never -erractions:many", "-prompt:delay" },
        // Words and values cut short; "l" is log off, "d" delay.
        { "-p:q -h -end:l", "-prompt:quiet -hide -end:logoff" },
        { "--prompt:d --suspend:h -end:hy", "-prompt:delay -end:hybrid" },
        // The switches the dialog writes are read back, also when repeated,
        // and the last value wins.
        { "-parallel -noaction -hide -parallel -erractions:3 -erractions:5 -prompt:wait -prompt:error",
            "-prompt:error -parallel -hide -erractions:5" },
        { "-noaction -end:lockdown -erractions:2", "-prompt:delay -noaction -end:lockdown -erractions:2" },
        { "-suspend:standby -erractions:$10", "-prompt:delay -suspend:standby -erractions:16" },
        // What is no option goes; other options stay as they stood, a value
        // with a blank whole.
        { "Daily -hide \"-ini:/home/a b/LvPlaner.ini\" --portable",
            "-prompt:delay -hide \"-ini:/home/a b/LvPlaner.ini\" --portable" },
        { "", "-prompt:delay" },
    };
    for (const auto& r : rows) {
        const QString out = BuildDesktopIconOptions(ParseDesktopIconOptions(QString::fromUtf8(r.in)));
        EXPECT_EQ(out, QString::fromUtf8(r.out)) << r.in;
        // Building from the rebuilt line must give that line again, so a shortcut edited
        // repeatedly does not drift.
        EXPECT_EQ(BuildDesktopIconOptions(ParseDesktopIconOptions(out)), out) << r.in;
    }
}

TEST(DesktopIconOptions, EveryLineWrittenReadsBackAsItWas)
{
    int lines = 0;
    // Every status, action, switch mix and error mask is built, parsed and built again; the count
    // of 640 pins the status range to 5 values and the action range to 8.
    for (int status = swWaitPrompt; status <= swSilent; ++status)
        for (int action = diaNone; action <= diaHybridDown; ++action)
            for (int switches = 0; switches < 8; ++switches)
                for (std::int32_t actErr : { 0, 21 }) {
                    TDesktopIconOptions o;
                    o.Status = status;
                    o.Action = action;
                    // Bit 0 of switches sets Hide, bit 1 Parallel, bit 2 ActionChangeable;
                    // switches 6, for example, gives Parallel with the action changeable.
                    o.Hide = switches & 1;
                    o.Parallel = switches & 2;
                    o.ActionChangeable = switches & 4;
                    o.ActErr = actErr;
                    o.Other = { QStringLiteral("-logmode:1") };
                    const QString line = BuildDesktopIconOptions(o);
                    const TDesktopIconOptions back = ParseDesktopIconOptions(line);
                    // The lock of the action is not offered with parallel
                    // processing, so it is not written then.
                    TDesktopIconOptions expected = o;
                    // With Parallel set -noaction is never written, so the record reads back
                    // changeable: switches 2 (Parallel, locked action) comes back with
                    // ActionChangeable true.
                    expected.ActionChangeable = o.ActionChangeable || o.Parallel;
                    EXPECT_EQ(back, expected) << line.toStdString();
                    EXPECT_EQ(BuildDesktopIconOptions(back), line);
                    ++lines;
                }
    EXPECT_EQ(lines, 5 * 8 * 8 * 2);
}

TEST(DesktopIconDlg, ProposalsShowAndComeBackWithTheStatusWord)
{
    // The scripted service, installed for this test's scope, records the messages the dialog
    // raises in service.Messages instead of showing them.
    TScriptedDialogService service;
    TScopedDialogService use(&service);
    TCall call;
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create desktop shortcut"));
        EXPECT_EQ(d->edShortcut->text(), QStringLiteral("LvSched-Daily"));
        EXPECT_EQ(d->edDescription->text(), QStringLiteral("Daily"));
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Daily"));
        EXPECT_TRUE(d->edTasks->isReadOnly());
        // Options "-hide -logmode:1" open with the splash box checked, which stands for -hide, and
        // with no prompt switch at status item 1, which is written as -prompt:delay.
        EXPECT_TRUE(d->cbSplash->isChecked());
        EXPECT_EQ(d->rgStatus->Button(1)->text(), QStringLiteral("Close automatically"));
        EXPECT_EQ(d->rgStatus->ItemIndex(), 1);
        EXPECT_TRUE(d->rbNone->isChecked());
        EXPECT_FALSE(d->bbErrorAction->isEnabled());
        EXPECT_TRUE(d->cbAction->isChecked());
        EXPECT_FALSE(d->cbAction->isHidden());
        // One task, no automatic backups offered, no elevation on Linux.
        EXPECT_TRUE(d->cbParallel->isHidden());
        EXPECT_TRUE(d->btAutoTask->isHidden());
        EXPECT_TRUE(d->cbRunAs->isHidden());
        EXPECT_TRUE(IconButtonFaults(d).isEmpty()) << IconButtonFaults(d).join(u'\n').toStdString();
        // F11 on an edit without a hint tells its label.
        d->edShortcut->setFocus();
        // F11 here raises the one recorded message: an mdtCustom message whose hint is the edit's
        // label.
        PressKey(d, Qt::Key_F11);
        d->rgStatus->Button(4)->click(); // "Show only on errors"
        d->edShortcut->setText(QStringLiteral("Daily backup"));
        d->OKBtn->click();
    }));
    // Status item 4 writes -prompt:silent; -logmode:1, unknown to the dialog, is kept at the end.
    // AutoTask comes back -1 because no automatic backup was chosen.
    EXPECT_EQ(call.Options, QStringLiteral("-prompt:silent -hide -logmode:1"));
    EXPECT_EQ(call.Shortcut, QStringLiteral("Daily backup"));
    EXPECT_EQ(call.Description, QStringLiteral("Daily"));
    EXPECT_EQ(call.RunAsStat, 0);
    EXPECT_EQ(call.AutoTask, -1);
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Name of desktop shortcut:"));
    EXPECT_EQ(service.Messages[0].DlgType, mdtCustom);
}

TEST(DesktopIconDlg, ActionAndErrorHandlingSurviveEditingAgain)
{
    TCall call;
    call.Options = QStringLiteral("-prompt:error -noaction -end:shutdown -erractions:5 -hide -logmode:1");
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        EXPECT_EQ(d->rgStatus->ItemIndex(), 3); // "Wait for prompt only on errors"
        EXPECT_TRUE(d->rbShutdown->isChecked());
        EXPECT_FALSE(d->cbAction->isChecked());
        EXPECT_TRUE(d->bbErrorAction->isEnabled());
        // The errors' button is enabled only with an end action, and its hint names that action.
        EXPECT_EQ(d->bbErrorAction->toolTip(), QStringLiteral("Disable Shutdown on errors"));
        // ActErr 5 is bits 1 and 4, so boxes 1 and 4 open checked; clicking box 2 adds bit 2,
        // giving 7.
        EXPECT_EQ(d->ActErr, 5);
        // The handler is registered before the click that opens the error dialog modally.
        WhenModalOf<TErrorActionDialog>([](TErrorActionDialog* e) {
            EXPECT_TRUE(e->cbErr1->isChecked());
            EXPECT_FALSE(e->cbErr2->isChecked());
            EXPECT_TRUE(e->cbErr4->isChecked());
            e->cbErr2->click();
            e->OKBtn->click();
        });
        d->bbErrorAction->click();
        EXPECT_EQ(d->ActErr, 7);
        d->OKBtn->click();
    }));
    const QString written
        = QStringLiteral("-prompt:error -hide -noaction -end:shutdown -erractions:7 -logmode:1");
    EXPECT_EQ(call.Options, written);

    // Edited again without a change, the shortcut keeps its options as they
    // were: nothing doubled, nothing lost.
    ASSERT_TRUE(run(call, ok));
    EXPECT_EQ(call.Options, written);

    // A sleep action clicked in: its caption names the errors' button; back
    // to none, the button is off and the action leaves the line.
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        // Clearing the splash box drops -hide and choosing none drops -end:shutdown, while
        // -noaction and -erractions:7 stay in the line although the errors' button is disabled.
        d->rbStandby->click();
        EXPECT_EQ(d->bbErrorAction->toolTip(), QStringLiteral("Disable Sleep on errors"));
        d->cbSplash->click();
        d->rbNone->click();
        EXPECT_FALSE(d->bbErrorAction->isEnabled());
        d->OKBtn->click();
    }));
    EXPECT_EQ(call.Options, QStringLiteral("-prompt:error -noaction -erractions:7 -logmode:1"));
    // The splash screen stays shown when the shortcut is edited again.
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        // Without -hide in the options the splash box opens unchecked.
        EXPECT_FALSE(d->cbSplash->isChecked());
        d->OKBtn->click();
    }));
    EXPECT_EQ(call.Options, QStringLiteral("-prompt:error -noaction -erractions:7 -logmode:1"));
}

TEST(DesktopIconDlg, SeveralTasksOfferParallelProcessing)
{
    TCall call;
    // Quotes keep "Weekly full" one task name, so two tasks are selected.
    call.Tasks = QStringLiteral("Daily \"Weekly full\"");
    call.AutoTasks = QStringLiteral("1: Daily");
    call.Options = QStringLiteral("-hide -noaction");
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        // Several tasks show as a count; their names go to the hint, one per CRLF-separated line.
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("2 selected tasks"));
        EXPECT_EQ(d->edTasks->toolTip(), QStringLiteral("Daily\r\nWeekly full"));
        EXPECT_FALSE(d->cbParallel->isHidden());
        EXPECT_TRUE(d->btAutoTask->isHidden());
        EXPECT_FALSE(d->cbAction->isChecked());
        // Checking parallel processing hides the action lock, so -noaction leaves the line and
        // -parallel enters it.
        d->cbParallel->click();
        EXPECT_TRUE(d->cbAction->isHidden());
        d->OKBtn->click();
    }));
    // In parallel the action cannot be locked.
    EXPECT_EQ(call.Options, QStringLiteral("-prompt:delay -parallel -hide"));

    // With one task parallel processing is meaningless and dropped.
    call.Tasks = QStringLiteral("\"Weekly full\"");
    // With one task the parallel box is hidden and -parallel is not written back.
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Weekly full"));
        EXPECT_TRUE(d->edTasks->toolTip().isEmpty());
        EXPECT_TRUE(d->cbParallel->isHidden());
        EXPECT_FALSE(d->cbAction->isHidden());
        d->OKBtn->click();
    }));
    EXPECT_EQ(call.Options, QStringLiteral("-prompt:delay -hide"));
}

TEST(DesktopIconDlg, AnAutomaticBackupTakesThePlaceOfTheTask)
{
    TCall call;
    call.AutoTasks = QStringLiteral("1: Daily,2: Weekly");
    // The list holds a heading, entry 0 for all "By request" backups, the given AutoTasks split at
    // commas, and "None"; item 3 gives AutoTaskNr 2, item 4 ("None") gives -1, item 1 gives 0.
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        EXPECT_FALSE(d->btAutoTask->isHidden());
        QStringList items;
        for (int i = 0; i < d->cbAutoTask->count(); ++i)
            items << d->cbAutoTask->itemText(i);
        EXPECT_EQ(items,
            (QStringList { QStringLiteral("Automatic backups:"), QStringLiteral("0: All \"By request\""),
                QStringLiteral("1: Daily"), QStringLiteral("2: Weekly"), QStringLiteral("None") }));
        EXPECT_LE(d->cbAutoTask->width(), 201);
        emit d->cbAutoTask->activated(3);
        EXPECT_EQ(d->AutoTaskNr, 2);
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Automatic backup 2: Weekly"));
        EXPECT_EQ(d->edDescription->text(), QStringLiteral("Automatic backup 2: Weekly"));
        EXPECT_TRUE(d->cbAction->isHidden());
        // "None" brings the task and its description back.
        emit d->cbAutoTask->activated(4);
        EXPECT_EQ(d->AutoTaskNr, -1);
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Daily"));
        EXPECT_EQ(d->edDescription->text(), QStringLiteral("Daily"));
        EXPECT_FALSE(d->cbAction->isHidden());
        emit d->cbAutoTask->activated(1);
        EXPECT_EQ(d->edTasks->text(), QStringLiteral("Automatic backups: All \"By request\""));
        d->OKBtn->click();
    }));
    // The chosen automatic backup's number and its text replace AutoTask and Description.
    EXPECT_EQ(call.AutoTask, 0);
    EXPECT_EQ(call.Description, QStringLiteral("Automatic backups: All \"By request\""));
}

TEST(DesktopIconDlg, CancelChangesNothingAndTheNameIsChecked)
{
    TScriptedDialogService service;
    TScopedDialogService use(&service);
    TCall call;
    call.RunAsStat = -1;
    // Cancel must leave every field as a fresh TCall has it, and RunAsStat at -1.
    EXPECT_FALSE(run(call, [](TDesktopIconDialog* d) {
        d->edShortcut->setText(QStringLiteral("Other"));
        d->rbRestart->click();
        d->CancelBtn->click();
    }));
    const TCall unchanged;
    EXPECT_EQ(call.Shortcut, unchanged.Shortcut);
    EXPECT_EQ(call.Description, unchanged.Description);
    EXPECT_EQ(call.Options, unchanged.Options);
    EXPECT_EQ(call.RunAsStat, -1);
    EXPECT_EQ(call.AutoTask, unchanged.AutoTask);

    // The name becomes a file in the desktop folder.
    ASSERT_TRUE(run(call, [](TDesktopIconDialog* d) {
        // A blank name and one holding a slash are each refused with one message and the dialog
        // stays shown; only the third name is accepted.
        d->edShortcut->setText(QStringLiteral("  "));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        d->edShortcut->setText(QStringLiteral("../Daily"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        d->edShortcut->setText(QStringLiteral("Daily"));
        d->OKBtn->click();
    }));
    EXPECT_EQ(call.Shortcut, QStringLiteral("Daily"));
    EXPECT_EQ(call.RunAsStat, -1);
    ASSERT_EQ(service.Messages.size(), 2u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Please specify a name for the desktop shortcut!"));
    EXPECT_EQ(service.Messages[1].Hint,
        QStringLiteral("\"../Daily\" contains invalid characters (* ? < > : \" / \\ |)!"));

    // The short form without automatic backups hands the run-as flag back.
    bool runAs = true;
    QString shortcut = QStringLiteral("S"), description = QStringLiteral("D"), options;
    // The handler accepts the next TDesktopIconDialog, which EditDesktopShortcut opens; with empty
    // options it writes only -prompt:delay and hands runAs back false.
    WhenModalOf<TDesktopIconDialog>(ok);
    ASSERT_TRUE(EditDesktopShortcut(
        QStringLiteral("Caption"), QStringLiteral("Daily"), shortcut, description, options, runAs));
    EXPECT_FALSE(runAs);
    EXPECT_EQ(options, QStringLiteral("-prompt:delay"));
}
