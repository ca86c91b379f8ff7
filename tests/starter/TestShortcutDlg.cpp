// The starter's shortcut dialog, driven headless by its controls.
#include "ShortcutDlg.h"

#include "BuConsts.h"
#include "DialogTestSupport.h"
#include "PhDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

const QString ConfigList = QStringLiteral("Daily,\"Weekly full\",Monthly");

void select(QListWidget* List, const QString& Name, bool On)
{
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->text() == Name)
            List->item(i)->setSelected(On);
}

} // namespace

TEST(ShortcutDlg, BuildsTheLineInItsOrder)
{
    // One dialog object serves this whole test; Execute loads its state from the arguments on each
    // call.
    TShortcutDialog dlg;
    QString name = QStringLiteral("Nightly");
    QString line = QStringLiteral("-ini:/home/anna/lv/ -logmode:1");
    // The lambda drives the dialog while Execute holds it open. Clicking OK inside it ends
    // Execute, and the assertions below then see what was written back.
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Create Desktop shortcut"));
        EXPECT_EQ(dlg.laName->text(), QStringLiteral("Name of shortcut:"));
        EXPECT_EQ(dlg.OKBtn->text(), QStringLiteral("OK"));
        EXPECT_EQ(dlg.lbConfigs->count(), 3);
        // "-logmode:1" in the incoming line ticks the log box, and the "-ini:" path becomes the
        // label's tool tip.
        EXPECT_TRUE(dlg.cbWritelog->isChecked());
        EXPECT_EQ(dlg.lbIniPath->toolTip(), QStringLiteral("/home/anna/lv/"));
        // The true passed third to Execute offers the screen-lock box. The task test passes false
        // and sees it hidden.
        EXPECT_TRUE(dlg.cbLockScreen->isVisible());
        // Termination goes with the actions that leave the session.
        EXPECT_FALSE(dlg.cbTerm->isEnabled());
        // Termination stays disabled for prompt and is enabled only once shutdown, an action that
        // leaves the session, is chosen.
        dlg.rgAction->Button(saPrompt)->click();
        EXPECT_FALSE(dlg.cbTerm->isEnabled());
        dlg.rgAction->Button(saShutdown)->click();
        EXPECT_TRUE(dlg.cbTerm->isEnabled());
        dlg.cbTerm->click();
        // Selected in reverse order on purpose. The built line lists groups in list order, so
        // "Daily" still comes before "\"Weekly full\"".
        select(dlg.lbConfigs, QStringLiteral("Weekly full"), true);
        select(dlg.lbConfigs, QStringLiteral("Daily"), true);
        dlg.OKBtn->click();
    });
    // An empty last argument keeps the OK caption "OK"; the task test passes "Next" and sees that
    // caption instead.
    ASSERT_TRUE(dlg.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"),
        true, ConfigList, name, line, QString()));
    EXPECT_EQ(name, QStringLiteral("Nightly"));
    EXPECT_EQ(line,
        QStringLiteral("Daily \"Weekly full\" -force -ini:/home/anna/lv/ -logmode:1 -end:shutdown -term"));
}

// A group named "-lock" would read back as an option if written first. The line therefore puts
// "--" before the groups, and reading it again restores the group rather than the screen lock.
TEST(ShortcutDlg, AGroupNamedLikeAnOptionStaysAGroup)
{
    TShortcutDialog dlg;
    QString name = QStringLiteral("Lock");
    QString line;
    WhenModal([&](QWidget*) {
        select(dlg.lbConfigs, QStringLiteral("-lock"), true);
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"),
        true, QStringLiteral("Daily,-lock"), name, line, QString()));
    // With a group that looks like an option, every group goes after "--", even "Daily"-like ones,
    // and the options open the line.
    EXPECT_EQ(line, QStringLiteral("-force -- -lock"));
    // Opened again, the line selects the group and nothing else.
    WhenModal([&](QWidget*) {
        // Item 1 is "-lock" in "Daily,-lock"; the screen-lock box stays clear.
        EXPECT_TRUE(dlg.lbConfigs->item(1)->isSelected());
        EXPECT_FALSE(dlg.lbConfigs->item(0)->isSelected());
        EXPECT_FALSE(dlg.cbLockScreen->isChecked());
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(QStringLiteral("Edit"), QStringLiteral("Name of shortcut:"), true,
        QStringLiteral("Daily,-lock"), name, line, QString()));
    EXPECT_EQ(line, QStringLiteral("-force -- -lock"));
}

// Options the dialog has no control for, such as "-erractions:2", pass through to the end of the
// line. The screen lock is dropped because its box is hidden.
TEST(ShortcutDlg, EditingATaskKeepsWhatItCannotShow)
{
    TShortcutDialog dlg;
    QString name = QStringLiteral("Starter-Night");
    // The lowercase "monthly" still selects "Monthly", and "-end:poweroff" shows as the shutdown
    // action.
    QString line = QStringLiteral("monthly -force -lockscreen -erractions:2 -end:poweroff -term");
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.OKBtn->text(), QStringLiteral("Next"));
        EXPECT_FALSE(dlg.cbLockScreen->isVisible());
        EXPECT_EQ(dlg.rgAction->ItemIndex(), saShutdown);
        EXPECT_TRUE(dlg.cbTerm->isChecked());
        ASSERT_EQ(dlg.lbConfigs->selectedItems().size(), 1);
        EXPECT_EQ(dlg.lbConfigs->selectedItems()[0]->text(), QStringLiteral("Monthly"));
        // Without a settings path the starter's own folder is shown.
        EXPECT_EQ(dlg.lbIniPath->toolTip(), SettingsDir);
        dlg.edName->setText(QStringLiteral("Night"));
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(QStringLiteral("Edit scheduled task"), QStringLiteral("Name of task:"),
        false, ConfigList, name, line, QStringLiteral("Next")));
    EXPECT_EQ(name, QStringLiteral("Night"));
    // The hidden lock is dropped, "erractions" carried through.
    EXPECT_EQ(line, QStringLiteral("Monthly -force -end:shutdown -term -erractions:2"));
}

TEST(ShortcutDlg, ChecksBeforeOkAndCancelChangesNothing)
{
    // Messages are collected here instead of shown, so each refused OK can be checked by its text.
    TScriptedDialogService service;
    TScopedDialogService use(&service);
    TShortcutDialog dlg;
    QString name = QString();
    QString line = QStringLiteral("-logmode:1");
    WhenModal([&](QWidget*) {
        // Each OK is refused for one fault at a time, in order: no group selected, then no name,
        // then a forbidden character in "a/b:c".
        dlg.OKBtn->click();
        select(dlg.lbConfigs, QStringLiteral("Daily"), true);
        dlg.OKBtn->click();
        dlg.edName->setText(QStringLiteral("a/b:c"));
        dlg.OKBtn->click();
        EXPECT_TRUE(dlg.isVisible());
        dlg.CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(QStringLiteral("Create scheduled task"), QStringLiteral("Name of task:"),
        false, ConfigList, name, line, QStringLiteral("Next")));
    // Cancel returns false and leaves name and line exactly as passed in.
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(line, QStringLiteral("-logmode:1"));
    ASSERT_EQ(service.Messages.size(), 3u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Please select at least one backup group!"));
    EXPECT_EQ(service.Messages[1].Hint, QStringLiteral("Please specify a name for this task!"));
    EXPECT_EQ(service.Messages[2].Hint,
        QStringLiteral("\"a/b:c\" contains invalid characters (* ? < > : \" / \\ |)!"));

    // Nothing passes from one call to the next but the group list.
    WhenModal([&](QWidget*) {
        // The second call starts clean. There is no selection, logging is off and no action is
        // set, even though the first call had a selection and "-logmode:1".
        EXPECT_TRUE(dlg.lbConfigs->selectedItems().isEmpty());
        EXPECT_FALSE(dlg.cbWritelog->isChecked());
        EXPECT_EQ(dlg.rgAction->ItemIndex(), saNone);
        dlg.CancelBtn->click();
    });
    QString empty;
    EXPECT_FALSE(
        dlg.Execute(QStringLiteral("t"), QStringLiteral("c"), true, ConfigList, name, empty, QString()));
}
