// LvMailSafe's window, headless, driven by its controls, with a Thunderbird
// folder made at test time: the profile chosen, a backup started with the
// stand-in for the main backup program (one at a time, the window kept
// while it runs), the move refused while Thunderbird holds the profile, the
// mail settings with a test mail to a real SMTP server on the loopback,
// the task settings saved when they changed, the desktop shortcut, the
// scheduled task through the wizard on a temporary store, the keys, help
// and log.
#include "BuMailDlg.h"
#include "CheckBoxes.h"
#include "DesktopEntry.h"
#include "DesktopIconDlg.h"
#include "HListBox.h"
#include "LvUtils.h"
#include "MailSafeTestSupport.h"
#include "MailTestDlg.h"
#include "MainFormUtils.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "SelectProfileDlg.h"
#include "ShellDirDlg.h"
#include "ShowFilesDlg.h"
#include "ShowMemo.h"
#include "SmtpTestServer.h"
#include "TaskDefinition.h"
#include "TaskSchedDlg.h"
#include "TaskStore.h"
#include "TaskTestSupport.h"
#include "TaskTicker.h"
#include "TbMain.h"
#include "TbTasks.h"
#include "WinShell.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// Registers the answer for the next profile selection dialog, so each use here comes before the
// Open or button click that brings that dialog up. The name must match one list entry exactly,
// including a suffix such as " (default)".
void chooseProfile(const QString& Shown)
{
    WhenModalOf<TSelectProfileDialog>([Shown](TSelectProfileDialog* d) {
        const auto items = d->lbProfiles->findItems(Shown, Qt::MatchExactly);
        // An ASSERT inside the lambda only leaves the lambda, so when the name is missing or
        // appears twice the test fails and OK is never clicked.
        ASSERT_EQ(items.size(), 1) << Shown.toStdString();
        d->lbProfiles->setCurrentItem(items[0]);
        d->OKBtn->click();
    });
}

// Fixture: each test starts with two profiles written, the path of the default-release profile
// folder, a backup folder path and a settings file path. The task ticker's commands are answered
// in memory, and launched documents are recorded instead of opened. At most one window lives at a
// time, owned by Form.
class MailSafeForm : public MailSafeTest {
protected:
    MailSafeForm()
    {
        WriteTwoProfiles();
        // Profile holds the folder of the default-release profile, not its name; WriteSettings
        // takes the name instead.
        Profile = TbApp + QStringLiteral("abcd1234.default-release");
        // The backup folder is not created here: tests that need it existing make it themselves,
        // and others check that the program creates it.
        Backup = Home.path() + QStringLiteral("/bu");
        Settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
        // Only the settings folder is made; the ini file itself comes from WriteSettings or from
        // the window when it closes.
        QDir().mkpath(QFileInfo(Settings).path());
    }
    ~MailSafeForm() override
    {
        // The window is destroyed in the body, so it goes while Launcher, Ticker and the other
        // members it may still use are alive; members are destroyed only after the body.
        Form.reset();
        FreeTextViewer();
    }

    void WriteSettings(const QString& Profile)
    {
        // The parameter hides the member Profile: here it is a profile name such as
        // "default-release". An empty name leaves MailProfile unwritten, so the window asks for a
        // profile when it opens.
        TUnicodeIniFile ini(Settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Backup);
        if (!Profile.isEmpty())
            ini.WriteString(QStringLiteral("Config"), QStringLiteral("MailProfile"), Profile);
    }

    TMainForm& Open(const QStringList& Params = {})
    {
        // The new window is built before the old one is released, and any reference returned by an
        // earlier Open dangles from here on.
        Form = std::make_unique<TMainForm>(Params);
        Form->show();
        return *Form;
    }

    QString SettingsValue(const char* Key) const
    {
        return TUnicodeIniFile::CreateForRead(Settings)->ReadString(
            QStringLiteral("Config"), QString::fromLatin1(Key), QStringLiteral("<none>"));
    }

    QString TaskValue(const QString& Section, const char* Key) const
    {
        return TUnicodeIniFile::CreateForRead(Form->Core().BuTaskName)
            ->ReadString(Section, QString::fromLatin1(Key), QStringLiteral("<none>"));
    }

    // Thunderbird's lock as a running Thunderbird leaves it: a link naming
    // a process that lives (this one).
    void HoldProfile()
    {
        ASSERT_TRUE(
            QFile::link(QStringLiteral("127.0.1.1:+%1").arg(getpid()), Profile + QStringLiteral("/lock")));
    }

    // The ticker's commands are answered here: no test touches the
    // machine's crontab or user manager.
    TaskTicker::ScopedRunner Ticker { [](const QString& Program, const QStringList&, const QByteArray&,
                                          QByteArray*,
                                          QByteArray*) { return Program == u"crontab" ? 1 : 0; } };
    // Records what the window asks to open, such as the help page, and lets the keys test count
    // and check those requests.
    TRecordingLauncher Launcher;
    QString Profile;
    QString Backup;
    QString Settings;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MailSafeForm, ProfileIsChosenAndBackedUpOnceAtATime)
{
    // No MailProfile key, so the window starts with the profile selection dialog answered just
    // above.
    WriteSettings(QString());
    // No profile stored: the choice comes first.
    chooseProfile(QStringLiteral("work"));
    TMainForm& f = Open();
    ASSERT_TRUE(f.isVisible());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Backup and restore Thunderbird mail data"));
    EXPECT_EQ(f.leProfile->text(), QStringLiteral("work"));
    // The mail folder field shows WorkDir as the support writes it for "work", while the default
    // profile below is shown as a path relative to the mail client folder.
    EXPECT_EQ(f.leMailDir->text(), WorkDir);
    EXPECT_EQ(f.leBackupDir->text(), Backup);
    EXPECT_EQ(f.pcOptions->currentIndex(), 0);
    // Five file types are excluded by default on a fresh task.
    EXPECT_EQ(f.lbExcludedTypes->count(), 5);

    // Another profile through the button.
    chooseProfile(QStringLiteral("default-release (default)"));
    f.bbProfile->click();
    EXPECT_EQ(f.Core().MailProfile, QStringLiteral("default-release"));
    EXPECT_EQ(f.leProfile->text(), QStringLiteral("default-release (default)"));
    // The shown folder uses a placeholder prefix, while Core().MailDir keeps the full path to the
    // same folder.
    EXPECT_EQ(f.leMailDir->text(), QStringLiteral("<Thunderbird>/abcd1234.default-release"));
    EXPECT_EQ(f.Core().MailDir, Profile);
    // The task file name is derived from the profile name: "default-release" gives
    // "tb-default-release.buj".
    EXPECT_TRUE(f.Core().BuTaskName.endsWith(QStringLiteral("/tb-default-release.buj")));

    // The delay keeps the first run going, so the callback's checks below see the window in its
    // busy state.
    StandIn.SetDelay(1500);
    EXPECT_TRUE(CheckWhileWaiting([&] { f.bbBackup->click(); }, [&] { return !StandIn.Calls().isEmpty(); },
        [&] {
            EXPECT_TRUE(f.Busy());
            EXPECT_FALSE(f.bbBackup->isEnabled());
            EXPECT_FALSE(f.bbRestore->isEnabled());
            EXPECT_FALSE(f.bbProfile->isEnabled());
            EXPECT_TRUE(f.bbShowLog->isEnabled());
            // Neither a second run nor a close while the first one goes on.
            f.bbBackupClick();
            f.bbMove->click();
            // close() returns false while a run is in progress and the window stays shown.
            EXPECT_FALSE(f.close());
            EXPECT_TRUE(f.isVisible());
            // The task was written before the start.
            EXPECT_TRUE(QFileInfo::exists(f.Core().BuTaskName));
        }));
    EXPECT_FALSE(f.Busy());
    EXPECT_TRUE(f.bbBackup->isEnabled());

    ASSERT_EQ(StandIn.Calls().size(), 1);
    // Exact arguments of the first run: the task path, then the prompt, wait and status defaults,
    // with "-wait:5" present only because the prompt is "delay".
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { f.Core().BuTaskName, "-startapp:lvmailsafe", "-prompt:delay", "-wait:5",
            "-status:normal", "-hide", "-force" }));
    // A run also writes bu-profiles.ini in the backup folder, recording the profile's folder under
    // its name.
    EXPECT_EQ(ReadProfileInfo(Backup + QStringLiteral("/bu-profiles.ini"), QStringLiteral("default-release")),
        Profile);
    EXPECT_TRUE(Dialogs.Messages.empty());

    // The status page's choices reach the next run.
    f.pcOptions->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand to run the window's handler.
    f.cbxStatus->setCurrentIndex(spQuiet);
    emit f.cbxStatus->activated(spQuiet);
    // With the quiet prompt the wait panel hides, and the second run below carries no "-wait"
    // argument.
    EXPECT_TRUE(f.paWait->isHidden());
    f.cbStatusOnTop->click();
    StandIn.SetDelay(0);
    f.bbBackup->click();
    ASSERT_EQ(StandIn.Calls().size(), 2);
    // mid(1) skips the task path, which the earlier check already covered.
    EXPECT_EQ(StandIn.Calls()[1].Args.mid(1),
        (QStringList { "-startapp:lvmailsafe", "-prompt:quiet", "-status:ontop", "-hide", "-force" }));

    // Closing an idle window succeeds and writes the profile, status choice and backup folder to
    // the settings file.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(SettingsValue("MailProfile"), QStringLiteral("default-release"));
    EXPECT_EQ(SettingsValue("StatusWindow"), QStringLiteral("2"));
    EXPECT_EQ(SettingsValue("BackupDirectory"), Backup);
}

TEST_F(MailSafeForm, WithoutABackupFolderTheWindowAsksForItOnceShown)
{
    // The question comes with the window on the screen behind it and says
    // what the folder is for. Cancelled, the program ends and writes nothing.
    bool asked = false;
    // The folder dialog is answered by Cancel; the checks inside prove the window is already on
    // screen when the question appears.
    WhenModalOf<TShellDirDialog>([&](TShellDirDialog* d) {
        asked = true;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Select the backup folder for the mail profiles"));
        EXPECT_TRUE(Form->isVisible());
        ASSERT_TRUE(Form->windowHandle());
        EXPECT_TRUE(Form->windowHandle()->isVisible());
        d->btbCancel->click();
    });
    TMainForm& f = Open({ QStringLiteral("work") });
    // Right after Open the question has not come yet: it is asked after the window is shown, so
    // the test has to wait for it.
    EXPECT_FALSE(asked);
    // Cancelling the folder choice hides the window; WaitUntil spins until both have happened.
    EXPECT_TRUE(WaitUntil([&] { return asked && !f.isVisible(); }));
    EXPECT_EQ(SettingsValue("BackupDirectory"), QStringLiteral("<none>"));
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    // The first window goes before the second opens, so only one of them reacts to the next
    // dialog.
    Form.reset();

    // A folder chosen: the profile named on the command line is shown and
    // the folder kept.
    ASSERT_TRUE(QDir().mkpath(Backup));
    WhenModalOf<TShellDirDialog>([&](TShellDirDialog* d) {
        // Selecting all the text first lets the committed string replace the combo's text, as
        // typing would.
        d->cbxSelectedDir->lineEdit()->selectAll();
        // An input method commit puts the whole path into the line edit in one event.
        QInputMethodEvent e;
        e.setCommitString(Backup + u'/');
        QApplication::sendEvent(d->cbxSelectedDir->lineEdit(), &e);
        d->btbOK->click();
    });
    TMainForm& g = Open({ QStringLiteral("work") });
    EXPECT_TRUE(WaitUntil([&] { return g.leProfile->text() == QStringLiteral("work"); }));
    EXPECT_TRUE(g.isVisible());
    // The trailing slash is kept as typed, both in the field and, below, in the settings file.
    EXPECT_EQ(g.leBackupDir->text(), Backup + u'/');
    EXPECT_TRUE(g.close());
    EXPECT_EQ(SettingsValue("BackupDirectory"), Backup + u'/');
}

TEST_F(MailSafeForm, TheToolButtonsShowIcons)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // Only these two buttons are checked for a non-null icon; the name in the message tells which
    // one failed.
    for (QPushButton* b : { f.bbRestore, f.bbMove })
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
}

TEST_F(MailSafeForm, MoveIsRefusedWhileThunderbirdHoldsTheProfile)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    ASSERT_EQ(f.Core().MailDir, Profile);
    // The lock is made after Open, so the window loads the profile normally and finds the lock
    // only when the move starts.
    HoldProfile();
    const QByteArray ini = ProfilesIni();
    // Yes to the move, "Continue" while Thunderbird still runs.
    Dialogs.MessageAnswers = { mrYes };
    // Select answer 0 picks the first choice of the "close the mail client" question; with the
    // lock still there, the move is refused.
    Dialogs.SelectAnswers = { 0 };
    f.bbMove->click();
    ASSERT_EQ(Dialogs.Selects.size(), 1u);
    EXPECT_TRUE(Dialogs.Selects[0].Caption.startsWith(
        QStringLiteral("Please close the running Thunderbird application")));
    // After the refusal, the profile's files, profiles.ini, MailDir and the idle state are all
    // shown to be left as they were.
    EXPECT_EQ(MessageTexts().last(), QStringLiteral("Thunderbird is still running - cannot move mail data!"));
    EXPECT_TRUE(QFileInfo(Profile + QStringLiteral("/prefs.js")).isFile());
    EXPECT_EQ(ProfilesIni(), ini);
    EXPECT_EQ(f.Core().MailDir, Profile);
    EXPECT_FALSE(f.Busy());

    // The profile's files are listed, but no name changes under Thunderbird.
    WhenModalOf<TShowFilesDialog>([&](TShowFilesDialog* d) {
        // The dialog opened while the profile is locked shows the profile's folder with a model
        // and view that allow no renaming.
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Mail profile: default-release (default)"));
        EXPECT_EQ(d->pnTop->text(), Profile);
        EXPECT_EQ(d->lvFiles->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(static_cast<QFileSystemModel*>(d->lvFiles->model())->isReadOnly());
        d->OKBtn->click();
    });
    f.bbShowFiles->click();
}

TEST_F(MailSafeForm, FileListRenamesWhileThunderbirdIsClosed)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // Without the lock the model is writable, and renaming through it changes the name on disk.
    WhenModalOf<TShowFilesDialog>([&](TShowFilesDialog* d) {
        auto* m = static_cast<QFileSystemModel*>(d->lvFiles->model());
        EXPECT_FALSE(m->isReadOnly());
        // QFileSystemModel fills its rows in the background, so the test waits until the profile
        // folder's single entry has appeared.
        ASSERT_TRUE(WaitUntil([&] { return m->rowCount(d->lvFiles->rootIndex()) == 1; }));
        const QModelIndex prefs = m->index(0, 0, d->lvFiles->rootIndex());
        // setData on a writable file system model renames the file; the checks after the dialog
        // confirm the new and old names.
        EXPECT_TRUE(m->setData(prefs, QStringLiteral("prefs-old.js")));
        d->OKBtn->click();
    });
    f.bbShowFiles->click();
    EXPECT_TRUE(QFileInfo::exists(Profile + QStringLiteral("/prefs-old.js")));
    EXPECT_FALSE(QFileInfo::exists(Profile + QStringLiteral("/prefs.js")));
}

TEST_F(MailSafeForm, MailSettingsAndATestMailToALocalServer)
{
    TSmtpTestServer server;
    // The server listens on the loopback; its error text is printed if it cannot start.
    ASSERT_TRUE(server.Start(TSmtpServerOptions())) << server.Error().toStdString();
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    EXPECT_FALSE(f.cbMail->isChecked());
    // Mail settings are put straight into the window's task before the box is ticked, so the
    // dialog shows them and the test mail uses them.
    BuMailDlg::TMailData& mail = f.Core().Task.MailData;
    mail.SMTP = QStringLiteral("127.0.0.1");
    mail.Port = server.Port();
    mail.Username = QStringLiteral("backup");
    mail.Sender = QStringLiteral("backup@example.org");
    mail.Recipients = QStringLiteral("admin@example.org");

    // Ticked on its page: the dialog; its test mail reaches the server.
    f.pcOptions->setCurrentIndex(1);
    QString outcome;
    WhenModalOf<BuMailDlg::TMailDialog>([&](BuMailDlg::TMailDialog* d) {
        EXPECT_EQ(d->lbTask->text(), QStringLiteral("Backup mail data"));
        EXPECT_EQ(d->edServer->currentText(), QStringLiteral("127.0.0.1"));
        // Registered inside the mail dialog's handler, before btnTest is clicked, so the result
        // dialog that opens is answered and its text kept.
        WhenModalOf<TMailTestDialog>([&](TMailTestDialog* r) {
            outcome = r->stInfo->text();
            r->btbOK->click();
        });
        d->btnTest->click();
        d->OKBtn->click();
    });
    // Ticking the box opens the mail dialog; OK leaves it ticked and sets the mode to mmAlways.
    f.cbMail->click();
    // The result text separates its lines with "\r\n" and lists each recipient; the server
    // recorded exactly one mail.
    EXPECT_EQ(outcome, QStringLiteral("Mail notifications were sent to:\r\nadmin@example.org"));
    ASSERT_EQ(server.Mails().size(), 1);
    EXPECT_EQ(server.Mails()[0].RcptTos(), QStringList { QStringLiteral("admin@example.org") });
    EXPECT_TRUE(f.cbMail->isChecked());
    EXPECT_EQ(f.Core().Task.MailMode, BuMailDlg::mmAlways);

    // Unticked, no mail; ticked again and cancelled, still none.
    f.cbMail->click();
    // Unticking sets the mode to mmNone without a dialog; ticking again and cancelling leaves the
    // box unticked and the mode unchanged.
    EXPECT_EQ(f.Core().Task.MailMode, BuMailDlg::mmNone);
    WhenModalOf<BuMailDlg::TMailDialog>([](BuMailDlg::TMailDialog* d) { d->CancelBtn->click(); });
    f.cbMail->click();
    EXPECT_FALSE(f.cbMail->isChecked());
    EXPECT_EQ(f.Core().Task.MailMode, BuMailDlg::mmNone);

    // The button on an unticked box ticks it, which opens the dialog.
    WhenModalOf<BuMailDlg::TMailDialog>([](BuMailDlg::TMailDialog* d) { d->OKBtn->click(); });
    // The button does not open the dialog itself on an unticked box: it ticks the box, and ticking
    // opens the dialog.
    f.MailBtn->click();
    EXPECT_TRUE(f.cbMail->isChecked());
    // Quit saves the changed task with its mail section.
    f.bbQuit->click();
    EXPECT_FALSE(f.isVisible());
    // The saved task file carries a Mail section whose SMTP entry is the server address set above.
    EXPECT_EQ(TaskValue(QStringLiteral("Mail"), "SMTP"), QStringLiteral("127.0.0.1"));
}

TEST_F(MailSafeForm, TaskIsSavedOnQuitOnlyWhenItChanged)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // The task path stays the same for each window below, since every one opens the same profile.
    const QString task = f.Core().BuTaskName;
    // Nothing changed: Quit writes no task.
    f.bbQuit->click();
    // The task file is written only when something changed, so a Quit right after Open leaves it
    // absent.
    EXPECT_FALSE(QFileInfo::exists(task));

    // Each setting of the window is a change Quit saves.
    const auto saved = [&](const std::function<void(TMainForm&)>& Edit) {
        // Removing the file first means a file found afterwards can only come from this window's
        // Quit.
        QFile::remove(task);
        // Opens a fresh window, which also destroys the previous one, so f no longer refers to a
        // live window.
        TMainForm& e = Open();
        Edit(e);
        EXPECT_TRUE(e.Core().Changed);
        e.bbQuit->click();
        EXPECT_FALSE(e.isVisible());
        // ResetTask gives default values, so only fields that LoadTask reads from the file differ
        // from the defaults.
        TProfileTask t = ResetTask();
        EXPECT_TRUE(LoadTask(task, t));
        return t;
    };
    // Page 1 holds the compression option; the box only works after its page is shown.
    EXPECT_TRUE(saved([](TMainForm& e) {
        e.pcOptions->setCurrentIndex(1);
        e.cbNoComp->click();
    }).NoCompression);
    // Log button 1 is saved as LogKind 1.
    EXPECT_EQ(saved([](TMainForm& e) { e.rgLog->Button(1)->click(); }).LogKind, 1);
    saved([](TMainForm& e) { e.cbCalendar->click(); });
    // The default of true means a missing entry fails this check; only an explicit false in Dir001
    // passes.
    EXPECT_FALSE(TUnicodeIniFile::CreateForRead(task)->ReadBool(
        QStringLiteral("Dir001"), QStringLiteral("Enabled"), true));
    saved([&](TMainForm& e) {
        e.leBackupDir->setText(Backup + QStringLiteral("/other"));
        // setText does not emit textEdited, so the signal is sent by hand as typing would send it.
        emit e.leBackupDir->textEdited(e.leBackupDir->text());
    });
    // The edited folder is saved as the task's Destination in its Global section.
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(task)->ReadString(
                  QStringLiteral("Global"), QStringLiteral("Destination"), QString()),
        Backup + QStringLiteral("/other"));
    QFile::remove(task);
    // The settings are written again so the next window starts from the original profile and
    // backup folder.
    WriteSettings(QStringLiteral("default-release"));

    // A fixed password: asked twice when the box is ticked, kept enciphered.
    TMainForm& g = Open();
    // Answers the next password dialog with the same text in both fields, then OK or Cancel as Ok
    // asks.
    const auto enter = [](const QString& Pwd, bool Ok) {
        WhenModalOf<TNewPwdDialog>([Pwd, Ok](TNewPwdDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("File encryption"));
            d->edtPwd->setText(Pwd);
            d->edtRepPwd->setText(Pwd);
            (Ok ? d->OKBtn : d->CancelBtn)->click();
        });
    };
    // The fixed password box stays disabled until encryption is switched on, and its button stays
    // disabled until a password is set.
    EXPECT_FALSE(g.cbFixPwd->isEnabled());
    g.gbEncrypt->SetChecked(true);
    EXPECT_TRUE(g.cbFixPwd->isEnabled());
    EXPECT_FALSE(g.btnCryptPassword->isEnabled());
    // A cancelled entry leaves the box unticked and no password set.
    enter(QStringLiteral("x"), false);
    g.cbFixPwd->click();
    EXPECT_FALSE(g.cbFixPwd->isChecked());
    enter(QStringLiteral("long secret 1"), true);
    g.cbFixPwd->click();
    EXPECT_TRUE(g.cbFixPwd->isChecked());
    EXPECT_TRUE(g.btnCryptPassword->isEnabled());
    EXPECT_EQ(g.Core().Task.CryptPwd, QStringLiteral("long secret 1"));
    g.bbQuit->click();
    ASSERT_TRUE(QFileInfo::exists(task));
    // The file is read as UTF-16 text, and the password must not appear in it as entered; LoadTask
    // still recovers it.
    EXPECT_FALSE(Utf16Text(ReadFileBytes(task)).contains(QStringLiteral("long secret 1")));
    TProfileTask loaded = ResetTask();
    ASSERT_TRUE(LoadTask(task, loaded));
    EXPECT_TRUE(loaded.Encrypt);
    EXPECT_TRUE(loaded.FixPassword);
    EXPECT_EQ(loaded.CryptPwd, QStringLiteral("long secret 1"));

    // Loaded again; unticked, the password goes.
    TMainForm& h = Open();
    // A new window reads the saved task back: encryption on and the fixed password box ticked.
    EXPECT_TRUE(h.gbEncrypt->Checked());
    EXPECT_TRUE(h.cbFixPwd->isChecked());
    // Unticking disables the button and drops the password, which the saved task shows as empty.
    h.cbFixPwd->click();
    EXPECT_FALSE(h.btnCryptPassword->isEnabled());
    h.bbQuit->click();
    loaded = ResetTask();
    ASSERT_TRUE(LoadTask(task, loaded));
    EXPECT_TRUE(loaded.CryptPwd.isEmpty());
}

TEST_F(MailSafeForm, EditsStayWithTheProfileTheyWereMadeFor)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    const QString defaultTask = f.Core().BuTaskName;
    f.pcOptions->setCurrentIndex(1);
    // An unsaved edit on default-release, made before switching profiles.
    f.cbNoComp->click();

    // To "work": its edits are saved for default-release when the user
    // says so; work has no task yet and shows the defaults.
    Dialogs.MessageAnswers = { mrYes };
    // Answering yes to the save question writes the edits into default-release's task before
    // "work" is loaded.
    chooseProfile(QStringLiteral("work"));
    f.bbProfile->click();
    // The question names the profile the edits belong to, as it is shown in the selection list.
    EXPECT_EQ(MessageTexts(),
        QStringList {
            QStringLiteral("Save the changed settings of profile \"default-release (default)\"?") });
    EXPECT_EQ(f.Core().MailProfile, QStringLiteral("work"));
    TProfileTask t = ResetTask();
    ASSERT_TRUE(LoadTask(defaultTask, t));
    EXPECT_TRUE(t.NoCompression);
    // "work" has no task file, so the window shows default values and counts as unchanged.
    EXPECT_FALSE(f.cbNoComp->isChecked());
    EXPECT_FALSE(f.Core().Changed);
    const QString workTask = f.Core().BuTaskName;
    EXPECT_FALSE(QFileInfo::exists(workTask));

    // Back, answering No: work's edit is dropped, not carried along.
    f.cbSync->click();
    Dialogs.Messages.clear();
    // Answering No drops the sync edit made on "work"; no task file is written for it.
    Dialogs.MessageAnswers = { mrNo };
    chooseProfile(QStringLiteral("default-release (default)"));
    f.bbProfile->click();
    // The question is asked once, for "work"'s edit.
    EXPECT_EQ(MessageTexts().size(), 1);
    EXPECT_EQ(f.Core().MailProfile, QStringLiteral("default-release"));
    EXPECT_FALSE(QFileInfo::exists(workTask));
    // Back on default-release, the compression choice saved earlier is loaded again.
    EXPECT_TRUE(f.cbNoComp->isChecked());
    EXPECT_FALSE(f.cbSync->isChecked());
    f.bbQuit->click();
    // Quit saves default-release, whose task keeps sync mode 0, because the edit made on "work"
    // was dropped.
    ASSERT_TRUE(LoadTask(defaultTask, t));
    EXPECT_EQ(t.SyncMode, 0);
    EXPECT_FALSE(QFileInfo::exists(workTask));
}

TEST_F(MailSafeForm, QuitKeepsTheWindowWhenTheTaskCannotBeSaved)
{
    WriteSettings(QStringLiteral("default-release"));
    // A directory made at the task file's path makes writing the task fail.
    TMainForm& f = Open();
    // A folder where the task file belongs: the save fails.
    ASSERT_TRUE(QDir().mkpath(f.Core().BuTaskName));
    f.pcOptions->setCurrentIndex(1);
    f.cbSync->click();
    // Quit reports the failed save and keeps the window open instead of closing.
    f.bbQuit->click();
    ASSERT_EQ(MessageTexts().size(), 1);
    EXPECT_TRUE(MessageTexts()[0].startsWith(QStringLiteral("Error saving task")))
        << MessageTexts()[0].toStdString();
    // The edits are still there to be saved another way.
    EXPECT_TRUE(f.isVisible());
    // The edits stay marked as changed, so they are not lost; close() still succeeds.
    EXPECT_TRUE(f.Core().Changed);
    EXPECT_TRUE(f.close());
}

TEST_F(MailSafeForm, DesktopShortcutBacksTheProfileUpUnattended)
{
    MakeProfile(QStringLiteral("xyz.My Profile"));
    // A profile whose name contains a space is added to profiles.ini, so the shortcut's name,
    // arguments and task name must carry that space.
    WriteProfilesIni(ProfilesIni() + "\n[Profile2]\nName=My Profile\nIsRelative=1\nPath=xyz.My Profile\n");
    WriteSettings(QStringLiteral("My Profile"));
    TMainForm& f = Open();
    ASSERT_EQ(f.Core().MailProfile, QStringLiteral("My Profile"));
    // Cancelled, nothing is written.
    WhenModalOf<TDesktopIconDialog>([](TDesktopIconDialog* d) { d->CancelBtn->click(); });
    // Cancelling the shortcut dialog writes no task file.
    f.bbBackupShortcut->click();
    EXPECT_FALSE(QFileInfo::exists(f.Core().BuTaskName));
    // The proposals, taken as they are.
    const auto accept = [] {
        // The dialog proposes a name, description and task list built from the profile name, and
        // hides the run-as choice.
        WhenModalOf<TDesktopIconDialog>([](TDesktopIconDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Backup mail data"));
            EXPECT_EQ(d->edShortcut->text(), QStringLiteral("Backup tb-My Profile"));
            EXPECT_EQ(d->edDescription->text(), QStringLiteral("Thunderbird mail backup: My Profile"));
            EXPECT_EQ(d->edTasks->text(), QStringLiteral("My Profile"));
            EXPECT_TRUE(d->cbRunAs->isHidden());
            d->OKBtn->click();
        });
    };
    accept();
    f.bbBackupShortcut->click();
    // Path of the desktop file created for that shortcut name.
    const QString link = DesktopShortcutFile(QStringLiteral("Backup tb-My Profile"));
    DesktopEntry::Entry e;
    // Read returns 0 on success; any window messages are printed to explain a failure.
    ASSERT_EQ(DesktopEntry::Read(link, e), 0) << MessageTexts().join(u'\n').toStdString();
    // mid(1) skips the program path; the profile name comes first, then the same options the
    // backup button passes, in another order.
    EXPECT_EQ(e.Exec.mid(1),
        (QStringList { "My Profile", "-prompt:delay", "-hide", "-wait:5", "-status:normal", "-force" }));
    EXPECT_EQ(e.Comment, QStringLiteral("Thunderbird mail backup: My Profile"));
    EXPECT_TRUE(QFileInfo(e.Path).isDir()) << e.Path.toStdString();
    EXPECT_EQ(DesktopFileComplaints(link), QString());
    // Accepting the shortcut writes the task file and creates the backup folder.
    EXPECT_TRUE(QFileInfo::exists(f.Core().BuTaskName));
    EXPECT_TRUE(QFileInfo(Backup).isDir());

    // An existing one stays unless the user agrees; no task is written then.
    ASSERT_TRUE(WriteFileBytes(link, "[Desktop Entry]\nType=Application\nName=mine\nExec=true\n"));
    // The task is removed so the check below can show that refusing the replacement writes no
    // task.
    QFile::remove(f.Core().BuTaskName);
    Dialogs.MessageAnswers = { mrNo };
    accept();
    // Answered No to replacing the existing file: its contents stay byte for byte, and the
    // question comes before any task is written.
    f.bbBackupShortcut->click();
    EXPECT_EQ(MessageTexts(),
        QStringList { QStringLiteral("Replace existing desktop shortcut \"Backup tb-My Profile\"?") });
    EXPECT_EQ(ReadFileBytes(link), QByteArray("[Desktop Entry]\nType=Application\nName=mine\nExec=true\n"));
    EXPECT_FALSE(QFileInfo::exists(f.Core().BuTaskName));

    // Without a backup folder there is nothing to back up into.
    Dialogs.Messages.clear();
    f.leBackupDir->clear();
    // Cleared and signalled as typed, so the window's backup folder becomes empty.
    emit f.leBackupDir->textEdited(QString());
    f.bbBackupShortcut->click();
    f.bbWinTask->click();
    // Both the shortcut and the scheduled task refuse with the same message while no folder is
    // set.
    EXPECT_EQ(MessageTexts(),
        (QStringList { QStringLiteral("Destination: No directory specified!"),
            QStringLiteral("Destination: No directory specified!") }));
}

TEST_F(MailSafeForm, ScheduledTaskThroughTheWizard)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // The wizard is made when it is first needed.
    EXPECT_TRUE(f.findChildren<QDialog*>().isEmpty());
    // TaskScheduleDialog() builds the wizard on first call; no dialog child exists before it.
    ASSERT_TRUE(f.TaskScheduleDialog()->IsAvailable());
    // The wizard proposes the task's name, which the user keeps.
    Dialogs.InputAnswers = { { true, QStringLiteral("Quillmark Keeper-default-release") } };
    // Clicks Next up to four times, stopping once the wizard has closed, and expects it closed at
    // the end.
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* w) {
        EXPECT_EQ(w->edJobName->text(), QStringLiteral("Quillmark Keeper-default-release"));
        for (int i = 0; i < 4 && w->isVisible(); ++i)
            w->btnNext->click();
        EXPECT_FALSE(w->isVisible());
    });
    f.bbWinTask->click();
    // The task name is asked once, through an input dialog.
    ASSERT_EQ(Dialogs.Inputs.size(), 1u);
    EXPECT_EQ(Dialogs.Inputs[0].Desc, QStringLiteral("Name of new scheduled task:"));
    EXPECT_TRUE(QFileInfo::exists(f.Core().BuTaskName));
    TaskStore::TStoredTask stored;
    // The task is looked up in the root folder of the temporary store; Find returns 0 when it
    // exists.
    ASSERT_EQ(
        TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Quillmark Keeper-default-release"), stored), 0);

    QString xml;
    ASSERT_EQ(TaskStore::Load(stored, xml), 0);
    TTaskDefinition def;
    ASSERT_TRUE(TaskXml::Read(xml, def));
    // The stored action passes the profile name, then the options the backup button uses, as one
    // argument string.
    EXPECT_EQ(def.Actions[0]->Arguments,
        QStringLiteral("default-release -prompt:delay -wait:5 -status:normal -hide -force"));

    // One exists: run, edit or remove it; removed here.
    Dialogs.SelectAnswers = { 2 };
    // With the task already there, the window offers a choice; answer 2 picks the third button,
    // "Remove".
    f.bbWinTask->click();
    ASSERT_EQ(Dialogs.Selects.size(), 1u);
    EXPECT_EQ(Dialogs.Selects[0].Title, QStringLiteral("Scheduled task for mail profile: default-release"));
    EXPECT_EQ(Dialogs.Selects[0].Buttons, (QStringList { "Run", "Edit", "Remove" }));
    // After removal, Find no longer returns 0.
    EXPECT_NE(
        TaskStore::Find(QStringLiteral("\\"), QStringLiteral("Quillmark Keeper-default-release"), stored), 0);
}

TEST_F(MailSafeForm, ATaskMadeWhileTheWindowIsOpenRunsAtOnce)
{
    // A fresh account: the backup folder is chosen when the window first
    // shows, and the task is made without closing it; the task's start
    // finds the folder in the settings file.
    ASSERT_TRUE(QDir().mkpath(Backup));
    WhenModalOf<TShellDirDialog>([&](TShellDirDialog* d) {
        d->cbxSelectedDir->lineEdit()->selectAll();
        QInputMethodEvent e;
        e.setCommitString(Backup + u'/');
        QApplication::sendEvent(d->cbxSelectedDir->lineEdit(), &e);
        d->btbOK->click();
    });
    // The backup folder is chosen when the window first shows, as in the earlier test, and the
    // profile name is taken from the arguments.
    TMainForm& f = Open({ QStringLiteral("work") });
    ASSERT_TRUE(WaitUntil([&] { return f.leProfile->text() == QStringLiteral("work"); }));
    Dialogs.InputAnswers = { { true, QStringLiteral("Quillmark Keeper-work") } };
    WhenModalOf<TTaskScheduleDialog>([](TTaskScheduleDialog* w) {
        for (int i = 0; i < 4 && w->isVisible(); ++i)
            w->btnNext->click();
    });
    // The task is made while the window stays open, so the start below must find the backup folder
    // in the settings file.
    f.bbWinTask->click();
    ASSERT_TRUE(f.isVisible());
    // Runs the stored task with the program next to the test binary; 0 means the start was
    // accepted.
    EXPECT_EQ(RunStoredTask(QStringLiteral("Quillmark Keeper-work"),
                  QCoreApplication::applicationDirPath() + QStringLiteral("/LvMailSafe")),
        0);
    // The run happens in another process, so the test waits for the call to be recorded.
    ASSERT_TRUE(StandIn.WaitForCalls(1));
    EXPECT_TRUE(StandIn.Calls()[0].Args.contains(f.Core().BuTaskName))
        << StandIn.Calls()[0].Args.join(u' ').toStdString();
}

TEST_F(MailSafeForm, KeysHelpAboutAndLog)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // The window is activated so the key presses below reach the control that has focus.
    f.activateWindow();
    // Each case names a control, the options page to show first (-1 keeps the current page) and
    // the hint F11 is expected to show for it.
    struct Case {
        QWidget* control;
        int page;
        QString hint;
    } cases[] = {
        { f.leBackupDir, -1, QStringLiteral("Backup directory") },
        { f.leProfile, -1, QStringLiteral("Mail profile") },
        { f.rgLog->Button(1), 0, QStringLiteral("Log file") },
        { f.reWait, 2, QStringLiteral("Number of seconds") },
        { f.bbBackupShortcut, -1, QStringLiteral("Create Desktop shortcut to start backup") },
    };
    for (const Case& c : cases) {
        if (c.page >= 0)
            f.pcOptions->setCurrentIndex(c.page);
        Dialogs.Messages.clear();
        c.control->setFocus();
        // F11 shows one custom message with the focused control's hint.
        PressKey(&f, Qt::Key_F11);
        ASSERT_EQ(Dialogs.Messages.size(), 1u) << c.hint.toStdString();
        EXPECT_EQ(Dialogs.Messages[0].Hint, c.hint);
        EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtCustom);
    }

    PressKey(&f, Qt::Key_F1);
    f.bbHelp->click();
    // F1 and the help button each open one document, so exactly two are recorded, the first one
    // the help page.
    ASSERT_EQ(Launcher.Opened.size(), 2);
    EXPECT_TRUE(Launcher.Opened[0].endsWith(QStringLiteral("/help/lv-mlsf.html")))
        << Launcher.Opened[0].toStdString();

    Dialogs.Messages.clear();
    f.bbInfo->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(QStringLiteral("LvMailSafe")));
    // Each icon button is checked for faults; any found are printed.
    EXPECT_TRUE(IconButtonFaults(&f).isEmpty()) << IconButtonFaults(&f).join(u'\n').toStdString();

    // No log yet, not even a task: the message names the log the task's
    // first backup writes.
    Dialogs.Messages.clear();
    const QString task = f.Core().BuTaskName;
    ASSERT_FALSE(QFileInfo::exists(task));
    f.bbShowLog->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    const QString prefix = QStringLiteral("Log file not found: ");
    ASSERT_TRUE(Dialogs.Messages[0].Hint.startsWith(prefix)) << Dialogs.Messages[0].Hint.toStdString();
    // The path after the prefix is the log name used when no task exists; it ends in the task's
    // complete base name with ".log".
    const QString log = Dialogs.Messages[0].Hint.mid(prefix.size());
    EXPECT_TRUE(log.endsWith(u'/' + QFileInfo(task).completeBaseName() + QStringLiteral(".log")))
        << log.toStdString();
    // Once the task is written, GetTaskLogFileName must name the same log, so the message is
    // unchanged.
    ASSERT_TRUE(f.Core().SaveTask(task, false));
    EXPECT_EQ(GetTaskLogFileName(task), log);
    // With the task written the log is named as the task names it.
    Dialogs.Messages.clear();
    f.bbShowLog->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, prefix + log);
    // With the log file present, the text viewer opens instead of a message, and the file it shows
    // is the log.
    ASSERT_TRUE(WriteFileBytes(log, "Lorvan Safekeep - backup\n"));
    Dialogs.Messages.clear();
    QString shown;
    WhenModalOf<TShowTextDialog>([&shown](TShowTextDialog* d) {
        shown = d->TextName;
        d->close();
    });
    f.bbShowLog->click();
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(shown, log);
}

TEST_F(MailSafeForm, TheWindowFitsASmallScreen)
{
    // 1024x700: the window opens inside it, shrunk where its minimum allows.
    WriteSettings(QStringLiteral("default-release"));
    // The work area is set only while the window is placed and cleared right after, so later
    // windows use the real screen.
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    QWidget& form = Open();
    SetPlacementWorkArea(QRect());
    const QRect r = form.frameGeometry();
    // The whole frame, borders included, must lie within the 1024x700 area; the numbers are
    // printed when it does not.
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(MailSafeForm, TheWindowAndItsDialogsFitASmallScreen)
{
    WriteSettings(QStringLiteral("default-release"));
    TMainForm& f = Open();
    // TooLargeWindows lists each window larger than the check allows; an empty list passes.
    EXPECT_TRUE(TooLargeWindows({ &f }).isEmpty()) << TooLargeWindows({ &f }).join(u'\n').toStdString();
    // Each dialog type in the list is checked the same way, and each fault found is printed.
    const QStringList faults = TooLargeDialogs<BuMailDlg::TMailDialog, TMailTestDialog, TSelectProfileDialog,
        TShowFilesDialog, TTaskScheduleDialog, TDesktopIconDialog>();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace
