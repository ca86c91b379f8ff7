/*
 * Tests the swappable dialog service. TScopedDialogService installs a service for its scope and
 * restores the previous one on leaving it, also when nested. The scripted service replays queued
 * answers and records each request. The unattended service answers at once with no, cancel or -1,
 * leaves in-out strings unchanged and hands messages to OnMessage. With no service installed, the
 * real dialogs appear and are driven through WhenModal.
 */
#include "DialogTestSupport.h"
#include "ShowMessageDlg.h"
#include "WinUtils.h"

#include <QPushButton>

TEST(DialogService, ScopedServiceIsRestored)
{
    IDialogService* before = &DialogService();
    {
        TScriptedDialogService svc;
        TScopedDialogService use(&svc);
        EXPECT_EQ(&DialogService(), &svc);
        {
            TUnattendedDialogService inner;
            TScopedDialogService use2(&inner);
            EXPECT_EQ(&DialogService(), &inner);
        }
        EXPECT_EQ(&DialogService(), &svc);
    }
    EXPECT_EQ(&DialogService(), before);
}

TEST(DialogService, ShutdownQuestionFollowsTheService)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // Answers are used in order: the first confirm gets true and the second false. Each question
    // text is recorded in Confirms.
    svc.ConfirmAnswers = { true, false };
    EXPECT_TRUE(SystemConfirm(QStringLiteral("Shut down now?")));
    EXPECT_FALSE(SystemConfirm(QStringLiteral("Again?")));
    EXPECT_EQ(
        svc.Confirms, (std::vector<QString> { QStringLiteral("Shut down now?"), QStringLiteral("Again?") }));
}

TEST(DialogService, UnattendedRunsNeverWait)
{
    TUnattendedDialogService svc;
    std::vector<QString> logged;
    svc.OnMessage = [&](const TMessageRequest& r) { logged.push_back(r.Hint); };
    TScopedDialogService use(&svc);
    EXPECT_FALSE(ConfirmDialog(QStringLiteral("Overwrite?")));
    EXPECT_EQ(MessageDialog(QStringLiteral("Overwrite?"), mdtConfirm), mrNo);
    EXPECT_EQ(ConfirmYesNoDialogPos(DefaultDialogPos, QStringLiteral("Which?")), mrCancel);
    EXPECT_EQ(ErrorDialog(QStringLiteral("Disk full")), mrCancel);
    // An empty error text gives mrNone rather than mrCancel.
    EXPECT_EQ(ErrorDialog(QString()), mrNone);
    EXPECT_EQ(svc.Select({}), -1);
    QString text = QStringLiteral("t"), pwd = QStringLiteral("p");
    int mode = 0;
    EXPECT_FALSE(svc.Input({}, text));
    EXPECT_EQ(svc.Password({}, pwd, mode), mrCancel);
    EXPECT_EQ(text, QStringLiteral("t"));
    EXPECT_EQ(pwd, QStringLiteral("p"));
    EXPECT_FALSE(SystemConfirm(QStringLiteral("Power off?")));
    // Four messages reach OnMessage and the last is "Disk full". So the empty error and the
    // selection, input, password and shutdown calls log nothing after it.
    EXPECT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged.back(), QStringLiteral("Disk full"));
}

// The forms bring their dialogs along: a program that links them shows the
// real ones unless a service is installed.
TEST(DialogService, ProgramsWithFormsShowTheRealDialogs)
{
    QString shown;
    WhenModal([&](QWidget* Dialog) {
        shown = QString::fromLatin1(Dialog->metaObject()->className());
        // Clicking the button named btCenter closes the message dialog with the answer that
        // ConfirmDialog turns into true.
        Child<QPushButton>(Dialog, "btCenter")->click();
    });
    EXPECT_TRUE(ConfirmDialog(QStringLiteral("Overwrite?")));
    EXPECT_EQ(shown, QStringLiteral("TShowMsgDialog"));
}
