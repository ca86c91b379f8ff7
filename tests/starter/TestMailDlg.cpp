/*
 * Drives TMailDialog through its modal Execute, using a scripted dialog service that records every
 * message and input prompt and hands out queued answers. Each test registers a driver with
 * WhenModal, which runs once the dialog is shown. The driver checks and changes widgets, and it
 * must close the dialog with OK or Cancel for Execute to return. The outcome is then read from
 * Execute's result and from the TMailData passed in. Histories of servers, users and addresses
 * come from an ini file through LoadFromIni and are written back when the dialog is destroyed.
 */
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "MailDlg.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace MailDlg;

namespace {

// Default prompt for run; a non-empty prompt shows the cbMail check box with this text.
const QString prompt = QStringLiteral("Send mail on errors");

// Entry texts in list order, so whole lists can be compared in one check.
QStringList items(const QComboBox* C)
{
    QStringList out;
    for (int i = 0; i < C->count(); ++i)
        out << C->itemText(i);
    return out;
}

QStringList items(const QListWidget* L)
{
    QStringList out;
    for (int i = 0; i < L->count(); ++i)
        out << L->item(i)->text();
    return out;
}

// Chooses entry Index of the TLS list as a user closing the list on it.
void chooseSecure(TMailDialog* D, int Index)
{
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the signal is
    // emitted by hand to get the dialog's reaction to a choice.
    D->cbSecure->setCurrentIndex(Index);
    emit D->cbSecure->activated(Index);
}

// Queues Driver for the next modal widget, then blocks in Execute until the driver closes the
// dialog. An empty Prompt hides cbMail, and ShowPwd shows the cbShowPwd box, as the tests below
// check.
bool run(TMailDialog& Dlg, TMailData& Data, std::function<void(TMailDialog*)> Driver,
    const QString& Prompt = prompt, bool ShowPwd = false)
{
    // The first widget to go modal is taken to be the mail dialog itself.
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TMailDialog*>(w)); });
    return Dlg.Execute(Prompt, ShowPwd, Data);
}

// Port stays at its default of 25 and the password has eight characters, which the tests read back
// as 25 and as eight bullets.
TMailData filled()
{
    TMailData d = DefaultValues();
    d.SMTP = QStringLiteral("smtp.example.org");
    d.Username = QStringLiteral("backup");
    d.Password = QStringLiteral("secret12");
    d.Sender = QStringLiteral("Backup Server");
    d.ReplyTo = QStringLiteral("admin@example.org");
    d.Recipients = QStringLiteral("\"Hans Meier <hans@example.org>\",ops@example.org");
    d.Subject = QStringLiteral("Backup errors");
    d.Enabled = true;
    return d;
}

// A dialog with a scripted dialog service and filled settings.
class MailDlgTest : public testing::Test {
protected:
    TScriptedDialogService svc;
    // use points at svc, which is declared just above, so it is built after svc and torn down
    // before it.
    TScopedDialogService use { &svc };
    TMailDialog dlg;
    TMailData data = filled();
};

TEST_F(MailDlgTest, ShowsTheSettingsAndTakesThemBack)
{
    TempHome home;
    const QString iniName = home.file(QStringLiteral("LorvanSafe.ini"));
    {
        TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("SmtpServer"), QStringLiteral("History0"), QStringLiteral("smtp.example.org"));
        ini.WriteString(
            QStringLiteral("SmtpServer"), QStringLiteral("History1"), QStringLiteral("mail.example.org"));
        ini.WriteString(QStringLiteral("MailUser"), QStringLiteral("History0"), QStringLiteral("backup"));
        ini.WriteString(
            QStringLiteral("MailTo"), QStringLiteral("Address0"), QStringLiteral("old@example.org"));
        // An unrelated section, there to show that the write-back leaves other keys alone.
        ini.WriteString(QStringLiteral("Other"), QStringLiteral("Key"), QStringLiteral("kept"));
    }
    {
        // A dialog of its own: it writes the histories back when it goes.
        TMailDialog dlg;
        dlg.LoadFromIni(iniName);
        dlg.LoadFromIni(home.file(QStringLiteral("other.ini"))); // only the first call acts
        const bool ok = run(dlg, data, [&](TMailDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Mail settings"));
            EXPECT_EQ(items(d->cbServer),
                QStringList({ QStringLiteral("smtp.example.org"), QStringLiteral("mail.example.org") }));
            EXPECT_EQ(d->cbServer->currentText(), QStringLiteral("smtp.example.org"));
            EXPECT_EQ(d->cbUser->currentText(), QStringLiteral("backup"));
            EXPECT_EQ(d->edPort->Value(), 25);
            // The password shows as one bullet per character, 8 for secret12, in a read-only
            // field. With ShowPwd false there is no box to reveal it.
            EXPECT_EQ(d->edSmtpPwd->text(), QString(8, QChar(0x25CF)));
            EXPECT_TRUE(d->edSmtpPwd->isReadOnly());
            EXPECT_FALSE(d->cbShowPwd->isVisible());
            // The sender list is filled from the MailTo address history, while the edit text is
            // the sender taken from the data.
            EXPECT_EQ(items(d->cbSender), QStringList { QStringLiteral("old@example.org") });
            EXPECT_EQ(d->cbSender->currentText(), QStringLiteral("Backup Server"));
            EXPECT_EQ(d->cbReply->currentText(), QStringLiteral("admin@example.org"));
            EXPECT_EQ(items(d->lbRecipients),
                QStringList(
                    { QStringLiteral("Hans Meier <hans@example.org>"), QStringLiteral("ops@example.org") }));
            // The combo entries follow the order of the mode values, so an index can be compared
            // with a mode.
            EXPECT_EQ(d->cbSecure->currentIndex(), stNone);
            EXPECT_EQ(d->edSubject->text(), QStringLiteral("Backup errors"));
            EXPECT_FALSE(d->cbMailLog->isChecked());
            EXPECT_TRUE(d->cbMail->isVisible());
            EXPECT_EQ(d->cbMail->text(), prompt);
            EXPECT_TRUE(d->cbMail->isChecked());

            d->cbServer->setEditText(QStringLiteral("mail.example.org"));
            // Choosing implicit TLS also moves the port from 25 to 465, as the data shows after
            // OK.
            chooseSecure(d, stImplicit);
            d->cbSender->setEditText(QStringLiteral("backup@example.org"));
            d->cbMailLog->setChecked(true);
            d->edSubject->setText(QStringLiteral("New subject"));
            d->OKBtn->click();
        });
        ASSERT_TRUE(ok);
        // Valid settings pass OK without any message.
        EXPECT_TRUE(svc.Messages.empty());
    }
    EXPECT_EQ(data.SMTP, QStringLiteral("mail.example.org"));
    EXPECT_EQ(data.Port, 465);
    EXPECT_EQ(data.SecureMode, stImplicit);
    EXPECT_EQ(data.Password, QStringLiteral("secret12"));
    EXPECT_EQ(data.Sender, QStringLiteral("backup@example.org"));
    EXPECT_EQ(data.Recipients, QStringLiteral("\"Hans Meier <hans@example.org>\",ops@example.org"));
    EXPECT_EQ(data.Subject, QStringLiteral("New subject"));
    EXPECT_TRUE(data.WriteLog);
    EXPECT_TRUE(data.Enabled);

    // The dialog wrote its histories back when it went: typed servers stay
    // out, sender and reply address head the address history.
    TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("SmtpServer")),
        QStringList(
            { QStringLiteral("History0=smtp.example.org"), QStringLiteral("History1=mail.example.org") }));
    EXPECT_EQ(
        ini.ReadSectionValues(QStringLiteral("MailUser")), QStringList { QStringLiteral("History0=backup") });
    // The reply address ends up ahead of the sender, and the older entry moves to the end.
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("MailTo")),
        QStringList({ QStringLiteral("Address0=admin@example.org"),
            QStringLiteral("Address1=backup@example.org"), QStringLiteral("Address2=old@example.org") }));
    EXPECT_EQ(
        ini.ReadString(QStringLiteral("Other"), QStringLiteral("Key"), QString()), QStringLiteral("kept"));
}

TEST_F(MailDlgTest, PortFollowsTheSecureMode)
{
    // A port of the user's own, not one that any mode would set.
    data.Port = 2525;
    const bool ok = run(dlg, data, [](TMailDialog* d) {
        // Choosing the entry already shown keeps a port of the user's own.
        chooseSecure(d, stNone);
        EXPECT_EQ(d->edPort->Value(), 2525);
        // Each change sets the mode's port: 465 only for implicit TLS and 25 for the others.
        // Leaving implicit TLS therefore goes back to 25, and moving from required to explicit
        // stays at 25.
        const std::pair<int, int> steps[] = { { stImplicit, 465 }, { stNone, 25 }, { stImplicit, 465 },
            { stRequired, 25 }, { stExplicit, 25 } };
        for (const auto& [mode, port] : steps) {
            chooseSecure(d, mode);
            EXPECT_EQ(d->edPort->Value(), port) << mode;
        }
        // Every TCP port can be entered.
        d->edPort->SetValue(65535);
        EXPECT_EQ(d->edPort->Value(), 65535);
        d->OKBtn->click();
    });
    ASSERT_TRUE(ok);
    // A port typed after the last mode choice is kept as typed, alongside that mode.
    EXPECT_EQ(data.Port, 65535);
    EXPECT_EQ(data.SecureMode, stExplicit);
}

TEST_F(MailDlgTest, SecureModeHintsSayWhatHappensToThePassword)
{
    run(dlg, data, [](TMailDialog* d) {
        // Each mode's hint is the tooltip data of its entry, looked up with the mode value as the
        // index.
        auto hint = [d](int Mode) { return d->cbSecure->itemData(Mode, Qt::ToolTipRole).toString(); };
        EXPECT_TRUE(hint(stNone).contains(QStringLiteral("can be read on the way")))
            << hint(stNone).toStdString();
        EXPECT_TRUE(hint(stExplicit).contains(QStringLiteral("CRAM-MD5")));
        EXPECT_TRUE(hint(stExplicit).contains(QStringLiteral("refuses it gets nothing")));
        EXPECT_FALSE(hint(stRequired).isEmpty());
        EXPECT_FALSE(hint(stImplicit).isEmpty());
        // The result of run is not needed here, so Cancel just ends the dialog.
        d->CancelBtn->click();
    });
}

TEST_F(MailDlgTest, OkNeedsAServerAndARecipient)
{
    // Queued before the dialog opens, as the answer to the prompt that the missing-recipient
    // refusal brings up; the surrounding blanks are trimmed away.
    svc.InputAnswers.push_back({ true, QStringLiteral(" first@example.org ") });
    // The defaults leave server and recipients empty, so the first OK must fail on the server.
    data = DefaultValues();
    const bool ok = run(dlg, data, [&](TMailDialog* d) {
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(svc.Messages.size(), 1u);
        EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Please specify an SMTP server!"));
        EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
        // A refused OK keeps the dialog open and puts focus on the field at fault.
        EXPECT_EQ(d->focusWidget(), d->cbServer);

        d->cbServer->setEditText(QStringLiteral("smtp.example.org"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(svc.Messages.size(), 2u);
        EXPECT_EQ(svc.Messages[1].Hint, QStringLiteral("Please specify at least one recipient!"));
        // The new address is asked for at once.
        ASSERT_EQ(svc.Inputs.size(), 1u);
        EXPECT_EQ(svc.Inputs[0].Title, QStringLiteral("New mail recipient"));
        EXPECT_EQ(svc.Inputs[0].Desc, QStringLiteral("Address:"));
        EXPECT_EQ(items(d->lbRecipients), QStringList { QStringLiteral("first@example.org") });

        // Both are present now, so this OK closes the dialog.
        d->OKBtn->click();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.SMTP, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(data.Recipients, QStringLiteral("first@example.org"));
}

TEST_F(MailDlgTest, RecipientsAreAddedEditedAndRemoved)
{
    data.Recipients = QStringLiteral("a@example.org,b@example.org,c@example.org");
    const bool ok = run(dlg, data, [&](TMailDialog* d) {
        // An address already listed (letter case aside) is only selected.
        svc.InputAnswers.push_back({ true, QStringLiteral("B@example.org") });
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 3);
        EXPECT_EQ(d->lbRecipients->currentRow(), 1);
        svc.InputAnswers.push_back({ true, QStringLiteral("Neu Mann <neu@example.org>") });
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 4);
        // A new address goes to the end of the list and becomes current.
        EXPECT_EQ(d->lbRecipients->currentRow(), 3);
        // A cancelled prompt adds nothing.
        svc.InputAnswers.push_back({ false, QString() });
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 4);
        // What the mailer would drop is refused as it is entered, with the
        // reason, and asked for again.
        const size_t shown = svc.Messages.size();
        svc.InputAnswers.push_back({ true, QStringLiteral("foo bar") });
        svc.InputAnswers.push_back({ true, QStringLiteral("no-domain@") });
        // Two refused entries, each followed by a new prompt, then a cancel: this gives two error
        // messages and no new row.
        svc.InputAnswers.push_back({ false, QString() });
        d->btnAdd->click();
        EXPECT_EQ(d->lbRecipients->count(), 4);
        ASSERT_EQ(svc.Messages.size(), shown + 2);
        EXPECT_EQ(svc.Messages[shown].Hint,
            QStringLiteral("\"foo bar\" is not a mail address: it takes the form name@domain, without blanks"));
        EXPECT_EQ(svc.Messages[shown].DlgType, mdtError);

        d->lbRecipients->setCurrentRow(0);
        svc.InputAnswers.push_back({ true, QStringLiteral("x@example.org") });
        // Edit replaces the current row in place with the answer.
        d->btnEdit->click();
        EXPECT_EQ(svc.Inputs.back().Title, QStringLiteral("Edit mail recipient"));
        EXPECT_EQ(d->lbRecipients->item(0)->text(), QStringLiteral("x@example.org"));

        // The list is now x, b, c and Neu Mann, so row 1 is b.
        d->lbRecipients->setCurrentRow(1);
        // Answering No leaves the list as it was.
        svc.MessageAnswers.push_back(mrNo);
        d->btnRemove->click();
        EXPECT_EQ(
            svc.Messages.back().Hint, QStringLiteral("Remove recipient:\r\nb@example.org\r\nfrom list?"));
        EXPECT_EQ(d->lbRecipients->count(), 4);
        svc.MessageAnswers.push_back(mrYes);
        d->btnRemove->click();
        EXPECT_EQ(d->lbRecipients->count(), 3);
        EXPECT_EQ(d->lbRecipients->currentRow(), 1); // the entry that took its place
        // After b is removed the list is x, c and Neu Mann. Removing the last row moves the
        // current row back to c.
        d->lbRecipients->setCurrentRow(2);
        svc.MessageAnswers.push_back(mrYes);
        d->btnRemove->click();
        EXPECT_EQ(d->lbRecipients->currentRow(), 1); // the new last one
        d->OKBtn->click();
    });
    ASSERT_TRUE(ok);
    // Only x and c are left, joined by commas in list order.
    EXPECT_EQ(data.Recipients, QStringLiteral("x@example.org,c@example.org"));
}

// A sender that is an address must be one; a sender that is a name sends
// from the reply address, which must then be there; OK says so.
TEST_F(MailDlgTest, OkChecksTheSenderAndReplyAddresses)
{
    struct Case {
        const char* sender;
        const char* reply;
        bool ok;
    } cases[] = {
        { "LvStarter", "backup@example.org", true },
        { "backup@example.org", "", true },
        { "LvStarter", "", false },
        { "back up@example.org", "", false },
        { "LvStarter", "reply at example", false },
    };
    // The same dialog runs once per case. Server and one recipient are always set, so only the
    // sender and reply rules decide the outcome.
    for (const Case& c : cases) {
        data.Sender = QString::fromUtf8(c.sender);
        data.ReplyTo = QString::fromUtf8(c.reply);
        data.Recipients = QStringLiteral("a@example.org");
        data.SMTP = QStringLiteral("smtp.example.org");
        const size_t shown = svc.Messages.size();
        const bool ok = run(dlg, data, [&](TMailDialog* d) {
            d->OKBtn->click();
            // A refused OK leaves the dialog open, so Cancel closes it and Execute returns false.
            if (d->isVisible())
                d->CancelBtn->click();
        });
        EXPECT_EQ(ok, c.ok) << c.sender << " / " << c.reply;
        // A message appears exactly for the refused cases.
        EXPECT_EQ(svc.Messages.size() > shown, !c.ok) << c.sender << " / " << c.reply;
    }
}

TEST_F(MailDlgTest, PasswordIsSetWithTheButtonAndShownOnRequest)
{
    const bool ok = run(
        dlg, data,
        [](TMailDialog* d) {
            EXPECT_TRUE(d->cbShowPwd->isVisible());
            // Registered before the button is clicked, so it drives the password dialog that the
            // click opens; that dialog carries the mail dialog's title.
            WhenModal([](QWidget* w) {
                auto* p = static_cast<TNewPwdDialog*>(w);
                EXPECT_EQ(p->windowTitle(), QStringLiteral("Mail settings"));
                p->edtPwd->setText(QStringLiteral("new-password"));
                p->OKBtn->click();
            });
            d->bbPassword->click();
            // Twelve bullets, one for each character of new-password.
            EXPECT_EQ(d->edSmtpPwd->text(), QString(12, QChar(0x25CF)));
            // Each click on the box toggles between the clear text and the bullets.
            d->cbShowPwd->click();
            EXPECT_EQ(d->edSmtpPwd->text(), QStringLiteral("new-password"));
            d->cbShowPwd->click();
            EXPECT_EQ(d->edSmtpPwd->text(), QString(12, QChar(0x25CF)));
            d->OKBtn->click();
        },
        QString(), true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.Password, QStringLiteral("new-password"));
}

TEST_F(MailDlgTest, CancelKeepsTheSettings)
{
    const bool ok = run(
        dlg, data,
        [](TMailDialog* d) {
            EXPECT_FALSE(d->cbMail->isVisible()); // no prompt, no box
            d->cbServer->setEditText(QStringLiteral("changed.example.org"));
            chooseSecure(d, stImplicit);
            d->CancelBtn->click();
        },
        QString());
    EXPECT_FALSE(ok);
    // Cancel leaves the data untouched, including the port that choosing implicit TLS changed in
    // the dialog.
    EXPECT_EQ(data.SMTP, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(data.Port, 25);
    EXPECT_EQ(data.SecureMode, stNone);
}

TEST_F(MailDlgTest, RemoveAndEditWaitForARecipient)
{
    // Enabled states of Remove and Edit, returned as a pair so both can be compared at once.
    const auto buttons = [](TMailDialog* d) {
        return QList<bool> { d->btnRemove->isEnabled(), d->btnEdit->isEnabled() };
    };
    const QList<bool> off { false, false };
    const QList<bool> on { true, true };
    data.Recipients.clear();
    // With no recipients only Add is usable; Remove and Edit follow whether the list has an entry.
    ASSERT_TRUE(run(dlg, data, [&](TMailDialog* d) {
        EXPECT_EQ(buttons(d), off);
        EXPECT_TRUE(d->btnAdd->isEnabled());
        svc.InputAnswers.push_back({ true, QStringLiteral("a@example.org") });
        d->btnAdd->click();
        EXPECT_EQ(buttons(d), on);
        svc.MessageAnswers.push_back(mrYes);
        d->btnRemove->click();
        // Removing the only entry disables both buttons again.
        EXPECT_EQ(d->lbRecipients->count(), 0);
        EXPECT_EQ(buttons(d), off);
        svc.InputAnswers.push_back({ true, QStringLiteral("b@example.org") });
        d->btnAdd->click();
        d->OKBtn->click();
    }));
    // Shown again with addresses, the first one is ready to be edited.
    ASSERT_TRUE(run(dlg, data, [&](TMailDialog* d) {
        EXPECT_EQ(d->lbRecipients->currentRow(), 0);
        EXPECT_EQ(buttons(d), on);
        d->OKBtn->click();
    }));
}

} // namespace
