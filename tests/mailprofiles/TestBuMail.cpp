// The notification mail of a profile backup: its section in the task file,
// the settings dialog, the test mail received by a real SMTP server on the
// loopback, and the dialog that shows the test's outcome.
#include "BuMailDlg.h"
#include "Crypt.h"
#include "DialogTestSupport.h"
#include "HListBox.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "MailSafeTestSupport.h"
#include "MailTestDlg.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BuMailDlg;

namespace {

// Every field the tests look at is filled. The login backup/secret12 matches TestMailTest::Login,
// and the three recipients carry no marker, "#" and "*", which the marker test reads as always, on
// errors and never.
TMailData filled()
{
    TMailData d = ResetMailData();
    d.SMTP = QStringLiteral("127.0.0.1");
    d.Username = QStringLiteral("backup");
    d.Password = QStringLiteral("secret12");
    d.Sender = QStringLiteral("backup@example.org");
    d.ReplyTo = QStringLiteral("admin@example.org");
    d.Recipients = QStringLiteral("a@example.org,#b@example.org,*c@example.org");
    d.Subject = QStringLiteral("Backup %result%");
    return d;
}

// Each case writes a [Mail] section holding only its stored keys, as UTF-16LE text with CRLF
// endings, and reads it over filled(). SMTP and Password come back empty every time, so keys
// absent from the section reset the fields instead of keeping what the data held.
TEST(BuMailData, SectionReadAndWritten)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("t.buj"));
    struct Case {
        const char* name;
        const char* stored;
        TMailMode logMode;
        TZipMode zipMode;
        int port;
        TSecTransfer tls;
    } cases[] = {
        { "defaults", "", mmNone, zmNo, 25, stNone },
        { "an encrypted zip without its password is a plain zip", "AsZip=2\r\nEncrypt=\r\nAttachLog=2\r\n",
            mmError, zmYes, 25, stNone },
        { "the older SendLog means always", "SendLog=1\r\nPort=587\r\nUseTLS=2\r\n", mmAlways, zmNo, 587,
            stRequired },
        { "SendLog does not override AttachLog", "SendLog=1\r\nAttachLog=2\r\n", mmError, zmNo, 25, stNone },
        { "modes out of range count as the first", "AttachLog=7\r\nAsZip=-1\r\nUseTLS=9\r\n", mmNone, zmNo,
            25, stNone },
    };
    // Example from the last case: AttachLog=7, AsZip=-1 and UseTLS=9 are all out of range, so they
    // read as mmNone, zmNo and stNone. Port stays 25 because no Port key is given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(file,
            Utf16LeBytes(
                QStringLiteral("[Mail]\r\n") + QString::fromLatin1(c.stored) + QStringLiteral("\r\n")));
        // CreateForRead hands back an owning pointer, hence the dereference when it is passed to
        // ReadMailData.
        const auto ini = TUnicodeIniFile::CreateForRead(file);
        TMailData d = filled();
        ReadMailData(*ini, QStringLiteral("Mail"), d);
        EXPECT_EQ(d.LogMode, c.logMode);
        EXPECT_EQ(d.ZipMode, c.zipMode);
        EXPECT_EQ(d.Port, c.port);
        EXPECT_EQ(d.SecureMode, c.tls);
        EXPECT_TRUE(d.SMTP.isEmpty() && d.Password.isEmpty());
    }

    // Written: passwords enciphered, SendLog gone, the section in its place.
    WriteFileBytes(file,
        Utf16LeBytes(QStringLiteral(
            "[Global]\r\nA=1\r\n\r\n[Mail]\r\nSendLog=1\r\nOld=x\r\n\r\n[Dir000]\r\nB=2\r\n\r\n")));
    // The file now holds Global, a Mail section with the stale keys SendLog and Old, and Dir000.
    // Writing replaces the Mail section as a whole but keeps its place before Dir000 and leaves
    // Global alone.
    TMailData d = filled();
    d.ZipMode = zmEncrypt;
    d.LogMode = mmAlways;
    d.CryptKey = QStringLiteral("zip pass");
    // Names holding a blank or a comma are quoted inside the comma list. On writing, each entry
    // gets a numbered key of its own with its quotes kept, as the text check below shows.
    d.Attachments = QStringLiteral("/a.txt,\"/b c.txt\",\"/d,e.txt\"");
    {
        // The block ends the writer's lifetime before the file is read back below.
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
        WriteMailData(ini, QStringLiteral("Mail"), d);
    }
    const QString text = Utf16Text(ReadFileBytes(file));
    EXPECT_LT(text.indexOf(QStringLiteral("[Mail]")), text.indexOf(QStringLiteral("[Dir000]")));
    EXPECT_FALSE(text.contains(QStringLiteral("SendLog")));
    EXPECT_FALSE(text.contains(QStringLiteral("Old=")));
    // Neither the SMTP password nor the zip password appears as plain text. The read-back below
    // restores both, so ReadMailData reverses what WriteMailData enciphers.
    EXPECT_FALSE(text.contains(QStringLiteral("secret12")));
    EXPECT_FALSE(text.contains(QStringLiteral("zip pass")));
    EXPECT_TRUE(text.contains(QStringLiteral("Attachment1=\"/b c.txt\"\r\nAttachment2=\"/d,e.txt\"\r\n")));
    const auto ini = TUnicodeIniFile::CreateForRead(file);
    TMailData back = ResetMailData();
    ReadMailData(*ini, QStringLiteral("Mail"), back);
    EXPECT_EQ(back.Password, d.Password);
    EXPECT_EQ(back.CryptKey, d.CryptKey);
    EXPECT_EQ(back.Recipients, d.Recipients);
    EXPECT_EQ(back.Attachments, d.Attachments);
    EXPECT_EQ(back.ZipMode, zmEncrypt);
    EXPECT_EQ(ini->ReadString(QStringLiteral("Global"), QStringLiteral("A"), QString()), QStringLiteral("1"));
}

// Blanks around entries are trimmed, the empty entries from ",," are dropped, and the markers move
// into State. JoinRecipients puts the markers back and writes no blanks.
TEST(BuMailData, RecipientMarkersAndTheCheck)
{
    const QList<TRecipient> r = SplitRecipients(QStringLiteral("a@x, #b@x ,*c@x,,"));
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].State, rsAlways);
    EXPECT_EQ(r[1].State, rsOnErrors);
    EXPECT_EQ(r[1].Address, QStringLiteral("b@x"));
    EXPECT_EQ(r[2].State, rsNever);
    EXPECT_EQ(JoinRecipients(r), QStringLiteral("a@x,#b@x,*c@x"));

    // Each case changes one field of filled(). CheckSettings must return the expected fault and
    // must fill the message exactly when that fault is not sfNone.
    struct Case {
        void (*change)(TMailData&);
        TSettingsFault fault;
    } cases[] = {
        { [](TMailData&) {}, sfNone },
        { [](TMailData& d) { d.SMTP = QStringLiteral("  "); }, sfNoServer },
        // No user name: a server without login.
        { [](TMailData& d) { d.Username.clear(); }, sfNone },
        { [](TMailData& d) { d.Recipients = QStringLiteral(",#"); }, sfNoRecipient },
        // A sender without "@" needs a reply address with one.
        { [](TMailData& d) { d.Sender = QStringLiteral("Backup"); }, sfNone },
        { [](TMailData& d) {
             // The sender has no "@" and neither does the reply address, so there is no usable
             // address to send from: sfNoReplyAddress.
             d.Sender = QStringLiteral("Backup");
             d.ReplyTo = QStringLiteral("admin");
         },
            sfNoReplyAddress },
    };
    for (const Case& c : cases) {
        TMailData d = filled();
        c.change(d);
        QString message;
        EXPECT_EQ(CheckSettings(d, &message), c.fault);
        EXPECT_EQ(message.isEmpty(), c.fault == sfNone);
    }
}

// SetUp sets the program's name and version, and the test mail shows them in its User-Agent header
// and its body text.
class TestMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgVersInfo.InternalName = QStringLiteral("LvMailSafe");
        ProgVersInfo.Version = QStringLiteral("4.6.0.0");
    }

public:
    // The server the settings of filled() log in to.
    static TSmtpServerOptions Login()
    {
        // The login uses CRAM-MD5 with the same user and password that filled() holds, so filled()
        // logs in unchanged.
        TSmtpServerOptions o;
        o.Auth = QStringLiteral("CRAM-MD5");
        o.User = QStringLiteral("backup");
        o.Password = QStringLiteral("secret12");
        return o;
    }

protected:
    TempHome Home;
    TSmtpTestServer Server;
    TmMailer Mailer;
    // LogFile is initialised from Home, which works only because Home is declared earlier and so
    // is constructed first.
    QString LogFile = Home.file(QStringLiteral("LvSmtp.log"));
};

TEST_F(TestMailTest, ReachesEveryListedAddress)
{
    ASSERT_TRUE(Server.Start(Login())) << Server.Error().toStdString();
    TMailData d = filled();
    // The server's port is known only after Start, so it replaces the port from filled().
    d.Port = Server.Port();
    // Without "@" the sender is a display name; the reply address sends.
    d.Sender = QStringLiteral("Backup Server");
    QString result;
    ASSERT_TRUE(SendTestMail(Mailer, d, LogFile, result)) << result.toStdString();
    EXPECT_EQ(result,
        QStringLiteral("Mail notifications were sent to:\r\na@example.org, b@example.org, c@example.org"));
    ASSERT_EQ(Server.Mails().size(), 1);
    const TReceivedMail m = Server.Mails().first();
    // All three addresses get the test mail, including "#b" and "*c", so the markers do not narrow
    // who receives it.
    EXPECT_EQ(m.RcptTos(),
        (QStringList { QStringLiteral("a@example.org"), QStringLiteral("b@example.org"),
            QStringLiteral("c@example.org") }));
    // Because the sender has no "@", the envelope sender is the reply address, and the From header
    // joins the display name with that address.
    EXPECT_EQ(m.MailFrom(), QStringLiteral("admin@example.org"));
    EXPECT_EQ(m.Helo(), QStringLiteral("LorvanSafekeep"));
    EXPECT_EQ(m.Login(), QStringLiteral("backup"));
    EXPECT_EQ(m.Header(QStringLiteral("From")).value(0), QStringLiteral("Backup Server <admin@example.org>"));
    EXPECT_EQ(m.Header(QStringLiteral("Sender")).value(0), QStringLiteral("admin@example.org"));
    EXPECT_EQ(m.Header(QStringLiteral("Reply-To")).value(0), QStringLiteral("admin@example.org"));
    EXPECT_TRUE(m.Header(QStringLiteral("User-Agent")).value(0).startsWith(QStringLiteral("LvMailSafe - ")));
    EXPECT_TRUE(m.Header(QStringLiteral("Subject"))
                    .value(0)
                    .startsWith(QStringLiteral("Lorvan Safekeep: Mail delivery test on ")));
    EXPECT_TRUE(m.Raw.contains("This is a test mail from LvMailSafe (4.6.0.0)"));
    // The protocol log was written and holds no password.
    const QByteArray log = ReadFileBytes(LogFile);
    EXPECT_TRUE(log.contains("MAIL FROM"));
    EXPECT_FALSE(log.contains("secret12"));
}

// A protocol log refused (a FIFO or a link at its name) never stops the
// test mail, but the result says so.
TEST_F(TestMailTest, RefusedProtocolLogIsNamedInTheResult)
{
    ASSERT_TRUE(Server.Start(Login())) << Server.Error().toStdString();
    TMailData d = filled();
    d.Port = Server.Port();
    // A FIFO at the log's name makes opening the protocol log fail while the mail itself still
    // goes out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(LogFile).constData(), 0600), 0);
    QString result;
    EXPECT_TRUE(SendTestMail(Mailer, d, LogFile, result)) << result.toStdString();
    EXPECT_TRUE(result.startsWith(QStringLiteral("Mail notifications were sent to:")))
        << result.toStdString();
    EXPECT_TRUE(result.endsWith(
        QStringLiteral("\r\nThe log file \"%1\" cannot be opened: it is not a regular file").arg(LogFile)))
        << result.toStdString();
    EXPECT_EQ(Server.Mails().size(), 1);
}

TEST_F(TestMailTest, RefusedRecipientIsNamed)
{
    TSmtpServerOptions o = Login();
    o.Refuse = QStringList { QStringLiteral("b@example.org") };
    ASSERT_TRUE(Server.Start(o)) << Server.Error().toStdString();
    TMailData d = filled();
    d.Port = Server.Port();
    QString result;
    EXPECT_FALSE(SendTestMail(Mailer, d, LogFile, result));
    // The refused address has a line of its own with the server's reply;
    // the others still get the mail.
    EXPECT_EQ(result,
        QStringLiteral("Error during mail delivery (SMTP: 127.0.0.1:%1)\r\n - Could not deliver mail to "
                       "b@example.org! 550 5.1.1 <b@example.org>: Recipient address rejected")
            .arg(Server.Port()));
    ASSERT_EQ(Server.Mails().size(), 1);
    EXPECT_EQ(Server.Mails()[0].RcptTos(),
        (QStringList { QStringLiteral("a@example.org"), QStringLiteral("c@example.org") }));
}

// A refusal at any other step is named with the step and the server's
// reply in the result.
TEST_F(TestMailTest, TheServersRefusalIsInTheResult)
{
    // The scripted server answers the step named "mail" with this reply. With the user name and
    // password cleared no login happens, so MAIL FROM is the first step refused, and the result
    // names that command.
    TScriptedSmtpOptions o;
    o.Refuse = { { QStringLiteral("mail"), QStringLiteral("550 5.7.1 Relaying denied for you") } };
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    TMailData d = filled();
    d.Port = server.Port();
    d.Username.clear();
    d.Password.clear();
    QString result;
    EXPECT_FALSE(SendTestMail(Mailer, d, LogFile, result));
    EXPECT_EQ(result,
        QStringLiteral(
            "Error during mail delivery (SMTP: 127.0.0.1:%1)\r\n - The mail server refused the mail "
            "(MAIL FROM: 550 5.7.1 Relaying denied for you)")
            .arg(server.Port()));
}

// The fixture's Run registers the driver for when the dialog turns modal, then runs Execute, which
// returns only after the driver has closed the dialog. Data and Mode are handed in and read
// afterwards, so Run's result and these members carry the outcome.
class MailDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgVersInfo.InternalName = QStringLiteral("LvMailSafe");
        ProgVersInfo.Version = QStringLiteral("4.6.0.0");
    }
    bool Run(std::function<void(TMailDialog*)> Driver)
    {
        // The driver is captured by value because the lambda runs later, once the dialog is modal.
        WhenModal([Driver](QWidget* w) { Driver(static_cast<TMailDialog*>(w)); });
        return Dlg.Execute(&Mailer, Task, Data, Mode);
    }

    TempHome Home;
    TScriptedDialogService Svc;
    TScopedDialogService Use { &Svc };
    TmMailer Mailer;
    TMailDialog Dlg;
    TMailData Data = filled();
    TMailMode Mode = mmError;
    QString Task = QStringLiteral("Backup mail data: Default user");
};

TEST_F(MailDialogTest, ShowsTheSettingsAndTakesThemBack)
{
    // One server and one address are written to the history file first. Init reads them back into
    // the dialog's drop-down lists.
    const QString histories = Home.file(QStringLiteral("LorvanSafe.ini"));
    {
        TUnicodeIniFile ini(histories, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("SmtpServer"), QStringLiteral("History0"), QStringLiteral("mail.example.org"));
        ini.WriteString(
            QStringLiteral("MailTo"), QStringLiteral("Address0"), QStringLiteral("old@example.org"));
    }
    {
        TMailDialog dlg;
        dlg.Init(histories);
        WhenModal([](QWidget* w) {
            auto* d = static_cast<TMailDialog*>(w);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("E-Mail configuration"));
            EXPECT_EQ(d->lbTask->text(), QStringLiteral("Backup mail data: Default user"));
            EXPECT_TRUE(d->lbTask->font().bold());
            EXPECT_EQ(d->edServer->itemText(0), QStringLiteral("mail.example.org"));
            EXPECT_EQ(d->edServer->currentText(), QStringLiteral("127.0.0.1"));
            // The field shows eight U+025CF bullets, as many as "secret12" has characters, instead
            // of the password itself.
            EXPECT_EQ(d->edtSmtpPwd->text(), QString(8, QChar(0x25CF)));
            // The sender list is filled from the MailTo address history.
            EXPECT_EQ(d->edSender->itemText(0), QStringLiteral("old@example.org"));
            // Checked, greyed, unchecked.
            ASSERT_EQ(d->lbRecipients->count(), 3);
            EXPECT_EQ(d->lbRecipients->item(0)->checkState(), Qt::Checked);
            EXPECT_EQ(d->lbRecipients->item(1)->checkState(), Qt::PartiallyChecked);
            EXPECT_EQ(d->lbRecipients->item(2)->checkState(), Qt::Unchecked);
            EXPECT_EQ(d->lbRecipients->item(1)->text(), QStringLiteral("b@example.org"));
            EXPECT_TRUE(d->rbError->isChecked());
            EXPECT_TRUE(d->rbLogNever->isChecked());
            EXPECT_FALSE(d->rgZip->isEnabled());

            // "Always (implicit)" takes port 465, anything else 25 again.
            d->cbSecure->setCurrentIndex(stImplicit);
            // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so
            // the signal is emitted by hand to run the port handler.
            emit d->cbSecure->activated(stImplicit);
            EXPECT_EQ(d->edPort->Value(), 465);
            d->cbSecure->setCurrentIndex(stRequired);
            emit d->cbSecure->activated(stRequired);
            EXPECT_EQ(d->edPort->Value(), 25);
            d->rbLogAlways->click();
            EXPECT_TRUE(d->rgZip->isEnabled());
            // Partially checked means "on errors". This turns the third recipient into "#c", as
            // the Recipients check below expects.
            d->lbRecipients->item(2)->setCheckState(Qt::PartiallyChecked);
            d->edReply->setEditText(QStringLiteral("new@example.org"));
            d->rbAlways->click();
            d->OKBtn->click();
        });
        TMailData data = filled();
        TMailMode mode = mmError;
        ASSERT_TRUE(dlg.Execute(&Mailer, Task, data, mode));
        EXPECT_EQ(mode, mmAlways);
        // The check states map to markers as follows: checked gives none, partially checked gives
        // "#", unchecked gives "*".
        EXPECT_EQ(data.Recipients, QStringLiteral("a@example.org,#b@example.org,#c@example.org"));
        EXPECT_EQ(data.SecureMode, stRequired);
        EXPECT_EQ(data.Port, 25);
        EXPECT_EQ(data.LogMode, mmAlways);
        // The password is unchanged, even though the field showed bullets.
        EXPECT_EQ(data.Password, QStringLiteral("secret12"));
        EXPECT_EQ(data.ReplyTo, QStringLiteral("new@example.org"));
    }
    // The address history went back, newest first.
    const auto ini = TUnicodeIniFile::CreateForRead(histories);
    // The reply address entered now heads the MailTo history, and the old address has moved down
    // to Address2.
    EXPECT_EQ(ini->ReadString(QStringLiteral("MailTo"), QStringLiteral("Address0"), QString()),
        QStringLiteral("new@example.org"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("MailTo"), QStringLiteral("Address2"), QString()),
        QStringLiteral("old@example.org"));
}

// Clicking OK without a server shows one message and leaves the dialog open. Cancel then makes
// Execute return false and leaves Data and Mode as they were.
TEST_F(MailDialogTest, OkWaitsForCompleteSettingsAndCancelChangesNothing)
{
    Data.SMTP.clear();
    // The missing server keeps the dialog open with one message.
    EXPECT_FALSE(Run([this](TMailDialog* d) {
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(Svc.Messages.size(), 1u);
        d->CancelBtn->click();
    }));
    ASSERT_EQ(Svc.Messages.size(), 1u);
    EXPECT_EQ(Svc.Messages[0].Hint, QStringLiteral("Please specify an SMTP server!"));
    EXPECT_EQ(Data.SMTP, QString());
    EXPECT_EQ(Mode, mmError);
}

TEST_F(MailDialogTest, WithoutAUserNameTheServerNeedsNoLogin)
{
    TSmtpTestServer server;
    // The server is started without options and the user name is cleared in the dialog. The test
    // mail must then reach the server without any login.
    ASSERT_TRUE(server.Start(TSmtpServerOptions())) << server.Error().toStdString();
    Data.Port = server.Port();
    QString shown;
    ASSERT_TRUE(Run([&](TMailDialog* d) {
        d->edUsername->setEditText(QString());
        // The handler for the result dialog is set up before Test is clicked, because that click
        // waits inside the modal result dialog.
        WhenModalOf<TMailTestDialog>([&](TMailTestDialog* r) {
            shown = r->stInfo->text();
            r->btbOK->click();
        });
        d->btnTest->click();
        d->OKBtn->click();
    }));
    EXPECT_TRUE(Svc.Messages.empty());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Mail notifications were sent to:"))) << shown.toStdString();
    ASSERT_EQ(server.Mails().size(), 1);
    EXPECT_TRUE(server.Mails()[0].Login().isEmpty());
    EXPECT_TRUE(Data.Username.isEmpty());
}

TEST_F(MailDialogTest, TestIsNotStartedTwiceWhileAMailIsBeingSent)
{
    // A server that takes the connection and never greets: the mail waits
    // until the listener goes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Data.Port = ntohs(addr.sin_port);
    Data.Username.clear();

    // Every outcome shown is recorded and closed.
    QStringList outcomes;
    // A 5 ms timer polls the active modal widget. Every result dialog is recorded and closed
    // whenever it appears, so a second outcome would be counted too.
    QTimer results;
    results.setInterval(5);
    QObject::connect(&results, &QTimer::timeout, [&] {
        if (auto* r = qobject_cast<TMailTestDialog*>(QApplication::activeModalWidget());
            r && r->isVisible()) {
            outcomes << r->stInfo->text();
            r->btbOK->click();
        }
    });
    results.start();
    // The descriptor is copied so the lambda can close it and mark it with -1. The cleanup after
    // Run closes it only if it is still open, so it is closed exactly once.
    int listenerFd = listener;
    ASSERT_FALSE(Run([&](TMailDialog* d) {
        // After 300 ms the first mail is still waiting, and Test is disabled. Neither the click
        // nor the direct btnTestClick call may start another mail. Closing the listener then makes
        // the waiting mail fail.
        QTimer::singleShot(300, [&, d] {
            // The first mail is on its way: a second one is not started.
            EXPECT_FALSE(d->btnTest->isEnabled());
            d->btnTest->click();
            d->btnTestClick();
            ::close(listenerFd);
            listenerFd = -1;
        });
        d->btnTest->click();
        // Once the first test has ended, the button is enabled again.
        EXPECT_TRUE(d->btnTest->isEnabled());
        d->CancelBtn->click();
    }));
    results.stop();
    if (listenerFd >= 0)
        ::close(listenerFd);
    // One outcome, the first mail's, with its reason.
    ASSERT_EQ(outcomes.size(), 1) << outcomes.join(u'|').toStdString();
    EXPECT_TRUE(outcomes[0].startsWith(QStringLiteral("Error during mail delivery (SMTP: 127.0.0.1:")));
    EXPECT_TRUE(outcomes[0].contains(QStringLiteral("\r\n - "))) << outcomes[0].toStdString();
}

// Going from zmYes back to zmEncrypt opens the new-password prompt. Cancelling it must keep
// encryption selected and keep the old key.
TEST_F(MailDialogTest, ZipPasswordPromptCancelKeepsTheOldOne)
{
    Data.LogMode = mmAlways;
    Data.ZipMode = zmEncrypt;
    Data.CryptKey = QStringLiteral("old zip");
    ASSERT_TRUE(Run([](TMailDialog* d) {
        EXPECT_TRUE(d->rgZipItems[zmEncrypt]->isChecked());
        d->rgZipItems[zmYes]->click();
        // The handler is registered after the zmYes click, so it catches only the prompt that
        // choosing encryption opens.
        WhenModal([](QWidget* w) { static_cast<TNewPwdDialog*>(w)->CancelBtn->click(); });
        d->rgZipItems[zmEncrypt]->click();
        EXPECT_TRUE(d->rgZipItems[zmEncrypt]->isChecked());
        d->OKBtn->click();
    }));
    EXPECT_EQ(Data.ZipMode, zmEncrypt);
    EXPECT_EQ(Data.CryptKey, QStringLiteral("old zip"));
}

TEST_F(MailDialogTest, TestButtonShowsTheOutcome)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start(TestMailTest::Login())) << server.Error().toStdString();
    Data.Port = server.Port();
    QString shown;
    bool iconShown = false;
    int textHeight = 0;
    // Run returns false because the dialog is left with Cancel once the outcome has been shown.
    ASSERT_FALSE(Run([&](TMailDialog* d) {
        WhenModalOf<TMailTestDialog>([&](TMailTestDialog* r) {
            shown = r->stInfo->text();
            iconShown = r->imgIcon->isVisible();
            textHeight = r->stInfo->height();
            EXPECT_EQ(r->windowTitle(), QStringLiteral("Mail delivery status"));
            r->btbOK->click();
        });
        d->btnTest->click();
        d->CancelBtn->click();
    }));
    EXPECT_EQ(shown,
        QStringLiteral("Mail notifications were sent to:\r\na@example.org, b@example.org, c@example.org"));
    EXPECT_TRUE(iconShown);
    // Two lines of text, two lines high.
    EXPECT_EQ(textHeight, 2 * QFontMetrics(QFont()).height());
    EXPECT_EQ(server.Mails().size(), 1);
}

// The message answer mrYes lets the first delete click remove the log. The second click finds no
// file and asks nothing, so exactly one question is recorded.
TEST(MailTestDlg, SizedToTheTextAndDeletesItsLog)
{
    TempHome home;
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    const QString log = home.file(QStringLiteral("LvSmtp.log"));
    WriteFileBytes(log, "Stat 2024-01-01 10:00:00.000: Connected.\r\n");
    const QString text
        = QStringLiteral("Error during mail delivery (SMTP: mail.example.org:25)\r\n - refused");
    svc.MessageAnswers = { mrYes };
    WhenModal([&](QWidget* w) {
        auto* d = static_cast<TMailTestDialog*>(w);
        const QSize extent = TextExtentForFont(text, d->stInfo->font());
        EXPECT_EQ(d->stInfo->height(), extent.height());
        // The width holds a 10% margin: for example, text 400 pixels wide needs a dialog at least
        // 440 wide.
        EXPECT_GE(d->width(), extent.width() * 110 / 100);
        d->btbDelLog->click();
        EXPECT_FALSE(QFile::exists(log));
        // Deleting what is gone asks nothing.
        d->btbDelLog->click();
        d->btbOK->click();
    });
    ShowMailTestResult(text, log, mtError);
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Delete log file \"%1\"?").arg(log));
}

// Remove and Edit are enabled only while a recipient is selected. They start off with an empty
// list, turn on after an address is added through the scripted input, and go off again once it is
// removed with the answer Yes.
TEST_F(MailDialogTest, RemoveAndEditWaitForARecipient)
{
    const auto buttons = [](TMailDialog* d) {
        return QList<bool> { d->btnRemRec->isEnabled(), d->btnEditRec->isEnabled() };
    };
    const QList<bool> off { false, false };
    const QList<bool> on { true, true };
    Data.Recipients.clear();
    EXPECT_FALSE(Run([&](TMailDialog* d) {
        EXPECT_EQ(buttons(d), off);
        Svc.InputAnswers.push_back({ true, QStringLiteral("a@example.org") });
        d->btnAddRec->click();
        EXPECT_EQ(buttons(d), on);
        Svc.MessageAnswers.push_back(mrYes);
        d->btnRemRec->click();
        EXPECT_EQ(d->lbRecipients->count(), 0);
        EXPECT_EQ(buttons(d), off);
        d->CancelBtn->click();
    }));
    Data = filled();
    EXPECT_FALSE(Run([&](TMailDialog* d) {
        // With filled()'s recipients the first row is selected from the start, so both buttons are
        // already enabled.
        EXPECT_EQ(d->lbRecipients->currentRow(), 0);
        EXPECT_EQ(buttons(d), on);
        d->CancelBtn->click();
    }));
}

} // namespace
