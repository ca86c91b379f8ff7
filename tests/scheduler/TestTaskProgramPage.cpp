// The wizard's program page, driven headless by its controls.
#include "TaskProgramPage.h"

#include "DialogTestSupport.h"
#include "NumberEd.h"
#include "PhDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Sets the index and then emits activated by hand, because setCurrentIndex alone only emits
// currentIndexChanged, and activated is the signal a user's pick sends, which the page's handlers
// react to.
void choose(QComboBox* Box, int Index)
{
    Box->setCurrentIndex(Index);
    emit Box->activated(Index);
}

} // namespace

TEST(TaskProgramPage, ActionsAndDefaults)
{
    TTaskProgramPage page;
    EXPECT_EQ(page.objectName(), QStringLiteral("tsProgram"));
    // SetActionTexts returns the action's display name and relabels the task field with it, as the
    // next check shows.
    EXPECT_EQ(page.SetActionTexts(paBackup), QStringLiteral("Backup"));
    EXPECT_EQ(page.laTasks->text(), QStringLiteral("Tasks (Backup):"));
    EXPECT_FALSE(page.btnTask->isHidden());
    EXPECT_FALSE(page.edTasks->isReadOnly());
    EXPECT_FALSE(page.bbErrorAction->isHidden());
    EXPECT_TRUE(IconButtonFaults(&page).isEmpty()) << IconButtonFaults(&page).join(u'\n').toStdString();

    // The values of every run.
    EXPECT_TRUE(page.cbHide->isChecked());
    EXPECT_FALSE(page.cbParallel->isChecked());
    EXPECT_EQ(page.cbxPrompt->currentText(), QStringLiteral("Close automatically"));
    EXPECT_EQ(page.reWait->Value(), 3);
    EXPECT_EQ(page.cbxPriority->currentText(), QStringLiteral("Normal"));
    EXPECT_EQ(page.cbLog->currentText(), QStringLiteral("As in task"));
    EXPECT_EQ(page.rgEnd->ItemIndex(), eaNone);
    EXPECT_FALSE(page.bbErrorAction->isEnabled());
    // For a backup the options start with -force -startapp:scheduler, then -hide and -prompt:delay
    // from the defaults, and -wait:3 from the close-after time.
    EXPECT_EQ(
        page.edOptions->text(), QStringLiteral("-force -startapp:scheduler -hide -prompt:delay -wait:3"));
    EXPECT_TRUE(page.edOptions->isReadOnly());

    // Switching to a schedule hides the browse and error buttons, makes the name read-only and
    // drops the -force -startapp:scheduler prefix seen above.
    EXPECT_EQ(page.SetActionTexts(paSchedule), QStringLiteral("Alternating schedule"));
    EXPECT_EQ(page.laTasks->text(), QStringLiteral("Name of alternating schedule:"));
    EXPECT_TRUE(page.btnTask->isHidden());
    EXPECT_TRUE(page.edTasks->isReadOnly());
    EXPECT_TRUE(page.bbErrorAction->isHidden());
    EXPECT_EQ(page.edOptions->text(), QStringLiteral("-hide -prompt:delay -wait:3"));
}

TEST(TaskProgramPage, OptionDisplayWaitAndErrorActions)
{
    TTaskProgramPage page;
    page.SetActionTexts(paBackup);
    // The close-after time only for "Close automatically" and "Wait only on
    // errors", in the controls and in the options.
    for (int i = swWaitPrompt; i <= swSilent; ++i) {
        choose(page.cbxPrompt, i);
        // Only these two prompt modes use the close-after time; every other index must disable
        // both controls and leave -wait: out of the options.
        const bool applies = i == swCloseAuto || i == swWaitOnErrors;
        EXPECT_EQ(page.reWait->isEnabled(), applies) << i;
        EXPECT_EQ(page.laSecond->isEnabled(), applies) << i;
        EXPECT_EQ(page.edOptions->text().contains(QStringLiteral("-wait:")), applies) << i;
    }
    choose(page.cbxPrompt, swCloseAuto);
    page.reWait->SetValue(12);
    page.cbParallel->click();
    choose(page.cbLog, 2);
    choose(page.cbxPriority, ppLow);
    // The options keep a fixed order whatever order the controls were set in: hide, parallel,
    // prompt, wait, speed, logmode. Here Low priority reads -speed:slow and log index 2 reads
    // -logmode:2.
    EXPECT_EQ(page.edOptions->text(),
        QStringLiteral(
            "-force -startapp:scheduler -hide -parallel -prompt:delay -wait:12 -speed:slow -logmode:2"));

    // A subsequent action enables the error handling, which adds its mask.
    page.rgEnd->Button(eaShutdown)->click();
    // Any end action other than none enables the error button, and its tooltip names the chosen
    // action.
    EXPECT_TRUE(page.bbErrorAction->isEnabled());
    EXPECT_EQ(page.bbErrorAction->toolTip(), QStringLiteral("Disable Shutdown on errors"));
    EXPECT_TRUE(page.edOptions->text().endsWith(QStringLiteral("-logmode:2 -end:shutdown")));
    // Set before the click that opens the error dialog; the handler checks the box's title, ticks
    // the second error box and confirms with OK.
    WhenModal([](QWidget* w) {
        EXPECT_EQ(Child<QWidget>(w, "gbSettings")->property("title").toString(),
            QStringLiteral("No Shutdown on these errors"));
        Child<QCheckBox>(w, "cbErr2")->click();
        Child<QPushButton>(w, "OKBtn")->click();
    });
    page.bbErrorAction->click();
    // Ticking cbErr2 gives the mask 2, which appears as -erractions:2 right after -wait and before
    // -speed.
    EXPECT_EQ(page.Options().ActErr, 2);
    EXPECT_TRUE(page.edOptions->text().contains(QStringLiteral("-wait:12 -erractions:2 -speed:slow")));

    // Going back to no end action disables the error button again and clears its tooltip.
    page.rgEnd->Button(eaNone)->click();
    EXPECT_FALSE(page.bbErrorAction->isEnabled());
    EXPECT_TRUE(page.bbErrorAction->toolTip().isEmpty());
}

TEST(TaskProgramPage, ReadsATaskAndBuildsItBack)
{
    TTaskProgramPage page;
    page.FPath = QStringLiteral("/data/tasks/");
    page.SetActionTexts(paBackup);
    page.SetDefaults();
    // Both task paths lie under FPath, so they come back relative to it; the one with a space
    // stays quoted.
    page.ParseOptions(
        QStringLiteral("\"/data/tasks/a b.buj\" /data/tasks/c.buj -restore -prompt:error -wait:7 "
                       "-logmode:3 -end:restart -ini:/x.ini -custom"));
    EXPECT_EQ(page.LvAction, paRestore);
    EXPECT_EQ(page.edTasks->text(), QStringLiteral("\"a b.buj\",c.buj"));
    EXPECT_FALSE(page.cbHide->isChecked());
    EXPECT_EQ(page.cbxPrompt->currentIndex(), swWaitOnErrors);
    EXPECT_TRUE(page.reWait->isEnabled());
    EXPECT_EQ(page.reWait->Value(), 7);
    EXPECT_EQ(page.cbLog->currentText(), QStringLiteral("Verbose"));
    EXPECT_EQ(page.rgEnd->ItemIndex(), eaRestart);
    EXPECT_EQ(page.edIniFile->text(), QStringLiteral("/x.ini"));
    EXPECT_EQ(page.edUserOptions->text(), QStringLiteral("-custom"));
    // BuildArguments puts the full paths back and adds -ini after -wait, with the user options
    // last.
    EXPECT_EQ(page.BuildArguments(),
        QStringLiteral(
            "\"/data/tasks/a b.buj\" /data/tasks/c.buj  -restore -prompt:error -wait:7 -ini:/x.ini "
            "-logmode:3 -end:restart -custom"));
    // The page shows the options without the INI file.
    EXPECT_EQ(
        page.edOptions->text(), QStringLiteral("-restore -prompt:error -wait:7 -logmode:3 -end:restart"));
}

TEST(TaskProgramPage, NextCheckAndTaskFileChoice)
{
    TempHome home;
    const QString dir = home.path() + u'/';
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("a.buj"), "[Task]\n"));
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("x,y.buj"), "[Task]\n"));
    // While the scoped service is in use, each message the page shows is collected in
    // service.Messages, so the counts below tell how many checks failed.
    TScriptedDialogService service;
    TScopedDialogService use(&service);
    TTaskProgramPage page;
    page.FPath = dir;
    page.SetActionTexts(paBackup);

    // An empty task list fails with one message.
    EXPECT_FALSE(page.CheckPage());
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("No tasks specified!"));
    // "a" is found as a.buj, but "missing" is reported with the task folder and .buj added.
    page.edTasks->setText(QStringLiteral("a,missing"));
    EXPECT_FALSE(page.CheckPage());
    ASSERT_EQ(service.Messages.size(), 2u);
    EXPECT_EQ(service.Messages[1].Hint,
        QStringLiteral("File not found:\r\n") + dir + QStringLiteral("missing.buj"));

    // Chosen files join the list relative to the task folder, quoted where
    // a comma would split them.
    page.edTasks->setText(QStringLiteral("a.buj"));
    WhenModal([&](QWidget* w) {
        auto* open = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->windowTitle(), QStringLiteral("Select tasks to be executed"));
        EXPECT_EQ(open->nameFilters(), QStringList { QStringLiteral("Backup tasks (*.buj)") });
        // The file dialog takes a name only while its name field has no
        // focus.
        if (QWidget* focus = open->focusWidget())
            focus->clearFocus();
        // The comma in this name is why it must come back quoted.
        open->selectFile(dir + QStringLiteral("x,y.buj"));
        static_cast<QDialog*>(open)->accept();
    });
    page.btnTask->click();
    // The chosen file is added after the existing entry, relative to the folder, and quoted so the
    // comma does not split it.
    EXPECT_EQ(page.edTasks->text(), QStringLiteral("a.buj,\"x,y.buj\""));
    EXPECT_TRUE(page.CheckPage());
    // The count is still 2, so the passing check showed no message.
    EXPECT_EQ(service.Messages.size(), 2u);
}
