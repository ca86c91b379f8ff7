/*
 * Runs the mailer end to end against SMTP servers started inside the test: a recording server that
 * keeps each mail with its envelope, headers and decoded parts, and a scripted server that can
 * delay, refuse, drop, echo logins or send hostile text. Each test fills a TmMailer through
 * prepare, may switch on the protocol log, calls Send, and then checks the server's record, the
 * mailer's error list and failure reason, and the log file. Tests that read the log switch it off
 * with SetWriteLogFile(false) before ReadFileBytes. Standalone checks cover mailbox validation,
 * log escaping and address-list parsing.
 */
#include "AccessKeyTestSupport.h"
#include "ExtSysUtils.h"
#include "SilentNameServer.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"
#include "XdgDirs.h"
#include "mMailer10.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test server listens on this loopback address; tests that need a host name set it after
// prepare.
const QString localHost = QStringLiteral("127.0.0.1");
// Envelope sender of every mail; the Message-ID check expects the ID to end in this address's
// domain.
const QString sender = QStringLiteral("starter@example.org");

// A mailer set up the way both programs set it up for one mail.
void prepare(TmMailer& M, int Port, TSecTransfer Mode = stNone)
{
    // Sets every field a sendable mail needs, so each test changes only what it checks.
    M.SetHost(localHost);
    M.SetPort(Port);
    M.SetSecureTransfer(Mode);
    // The HELO name is checked against what the server recorded and against the EHLO line in the
    // log.
    M.SetHeloName(QStringLiteral("LorvanSafekeep"));
    M.SetSubject(QStringLiteral("Report"));
    // One recipient; tests that need more clear or replace this list.
    M.Recipients().SetEMailAddresses(QStringLiteral("admin@example.org"));
    M.From() = { QStringLiteral("LvStarter"), sender };
    M.SetContentType(ctUtf8);
    // The body is cleared first, so it holds exactly this one line even when prepare runs on a
    // mailer that already has text.
    M.ClearBody();
    M.AddToBody(QStringLiteral("Body line"));
}

void prepare(TmMailer& M, const TSmtpTestServer& Server, TSecTransfer Mode = stNone)
{
    // Overload for the recording server; scripted servers and closed ports go through the port
    // overload.
    prepare(M, Server.Port(), Mode);
}

std::string errors(const TmMailer& M)
{
    // Joins each error as a "type: message" line, so a failed assertion prints the whole list; an
    // empty list gives an empty string.
    std::string s;
    for (const TSendError& e : M.ErrorList())
        s += std::to_string(e.ErrType) + ": " + e.ErrMsg.toStdString() + "\n";
    return s;
}

// The leaf parts of a received message: content type, charset and
// transfer encoding each.
QStringList leafParts(const TReceivedMail& Mail)
{
    QStringList out;
    // Parts come in the server's order: index 0 is the outer container, then the leaves, and this
    // is the index Payload takes.
    for (const QJsonValue& v : Mail.Parts()) {
        const QJsonObject p = v.toObject();
        // simplified() folds the blanks left by empty fields, so a container with no charset or
        // encoding reads "multipart/mixed" and an attachment with no charset reads "text/plain
        // quoted-printable".
        out << QStringLiteral("%1 %2 %3")
                   .arg(p.value(QStringLiteral("content_type")).toString(),
                       p.value(QStringLiteral("charset")).toString(),
                       p.value(QStringLiteral("cte")).toString())
                   .simplified();
    }
    return out;
}

QJsonObject part(const TReceivedMail& Mail, int Index)
{
    // Index must lie within Parts(); callers only pass indexes their leafParts expectation lists.
    return Mail.Parts().at(Index).toObject();
}

QString text(const QJsonObject& O, const char* Key)
{
    // A missing key gives an empty string, so a wrong field name shows as a mismatch.
    return O.value(QString::fromLatin1(Key)).toString();
}

TSmtpServerOptions authOptions(const QString& Mech, const QString& User, const QString& Password)
{
    // Login settings for the recording server: Mech is the mechanism it offers, User and Password
    // what it checks the login against.
    TSmtpServerOptions o;
    o.Auth = Mech;
    o.User = User;
    o.Password = Password;
    return o;
}

TSmtpServerOptions tlsOptions(TSmtpTls Tls, TSmtpCert Cert = TSmtpCert::Trusted, bool ClientCert = false)
{
    // TLS mode and kind of certificate the recording server presents; ClientCert makes it demand a
    // client certificate.
    TSmtpServerOptions o;
    o.Tls = Tls;
    o.Cert = Cert;
    o.RequireClientCert = ClientCert;
    return o;
}

} // namespace

// The mailer's rule for a mailbox, shared with the settings dialogs.
TEST(Mailer, ValidMailboxes)
{
    // Each row pairs a text with the expected verdict: blanks around an address are tolerated,
    // while a bare name, a space inside, a stray '>' or a missing local part or domain is refused.
    const std::pair<const char*, bool> rows[] = {
        { "backup@example.org", true },
        { " backup@example.org ", true },
        { "foo bar", false },
        { "LvStarter", false },
        { "a b@example.org", false },
        { "a@example.org>", false },
        { "@example.org", false },
        { "a@", false },
    };
    // The address is streamed with each failure, so the failing row is named.
    for (const auto& [address, valid] : rows)
        EXPECT_EQ(IsValidMailbox(QString::fromUtf8(address)), valid) << address;
}

TEST(Mailer, PlainMailArrivesWithHeadersBodyAndAttachments)
{
    // A fresh server per test, so Mails() holds only what this test sent.
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    // CRLF text with a UTF-8 umlaut: the text attachment must arrive byte for byte.
    const QByteArray report = "line 1\r\nline 2 \xc3\xa4\r\n";
    // The length 11 is passed because the data starts with a NUL byte, which would end the literal
    // at once: five bytes plus " text".
    const QByteArray binary("\x00\x01\x02\xff\xfe text", 11);
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("report.txt")), report));
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("scan.pdf")), binary));
    // The same bytes under two names: one gets its type from the .pdf name, the other from an
    // explicit "|octet-stream".
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("data.bin")), binary));

    TmMailer m;
    prepare(m, server);
    // Non-ASCII subject with a dash and an umlaut; the server's decoded header must give it back
    // unchanged.
    m.SetSubject(QStringLiteral("Fehlerbericht: 2 Fehler – Lauf ä"));
    // A comma text whose quoted entry holds name and address; the To header must show that entry
    // unquoted.
    m.Recipients().SetEMailAddresses(QStringLiteral("\"Hans Meier <hans@example.org>\",ops@example.org"));
    // A display name with a comma stays quoted in the Cc header.
    m.CCList().SetEMailAddresses(QStringLiteral("\"Doe, Jane\" <jane@example.org>"));
    m.BCCList().SetEMailAddresses(QStringLiteral("hidden@example.org"));
    m.From() = { QStringLiteral("Büro Server"), sender };
    // mpHigh must come out as X-Priority "2 (High)".
    m.SetPriority(mpHigh);
    m.ClearBody();
    m.AddToBody(QStringLiteral("LvStarter error report 2 errors:"));
    // An empty body line becomes an empty line between CRLFs in the payload.
    m.AddToBody(QString());
    m.AddToBody(QStringLiteral("  *** Größe falsch"));
    m.ClearExtraHeaders();
    m.AddExtraHeader(QStringLiteral("User-Agent"), QStringLiteral("LvStarter - 64-bit (Version 6.0.0)"));
    m.AddExtraHeader(QStringLiteral("Sender"), sender);
    m.AddExtraHeader(QStringLiteral("Reply-To"), QStringLiteral("old@example.org"));
    // Two Reply-To entries that differ only in case: the later value wins and one header is sent.
    m.AddExtraHeader(QStringLiteral("reply-to"), QStringLiteral("reply@example.org"));
    // A "|type" suffix sets the content type; a bare path, as for scan.pdf, leaves it to the file
    // name.
    m.Attachments().SetAttachedFiles(
        { dir.filePath(QStringLiteral("report.txt")) + QStringLiteral("|text/plain"),
            dir.filePath(QStringLiteral("scan.pdf")),
            dir.filePath(QStringLiteral("data.bin")) + QStringLiteral("|octet-stream") });

    // errors(m) prints the error list only if Send fails.
    ASSERT_TRUE(m.Send()) << errors(m);
    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail mail = server.Mails().first();
    EXPECT_EQ(mail.Helo(), QStringLiteral("LorvanSafekeep"));
    EXPECT_EQ(mail.MailFrom(), sender);
    // RCPT TO goes to To, then Cc, then Bcc addresses, in that order, while Bcc never shows as a
    // header.
    EXPECT_EQ(mail.RcptTos(),
        QStringList({ QStringLiteral("hans@example.org"), QStringLiteral("ops@example.org"),
            QStringLiteral("jane@example.org"), QStringLiteral("hidden@example.org") }));
    EXPECT_EQ(mail.Header(QStringLiteral("Subject")),
        QStringList { QStringLiteral("Fehlerbericht: 2 Fehler – Lauf ä") });
    EXPECT_EQ(mail.Header(QStringLiteral("From")),
        QStringList { QStringLiteral("Büro Server <starter@example.org>") });
    EXPECT_EQ(mail.Header(QStringLiteral("To")),
        QStringList { QStringLiteral("Hans Meier <hans@example.org>, ops@example.org") });
    EXPECT_EQ(mail.Header(QStringLiteral("Cc")),
        QStringList { QStringLiteral("\"Doe, Jane\" <jane@example.org>") });
    EXPECT_TRUE(mail.Header(QStringLiteral("Bcc")).isEmpty());
    EXPECT_EQ(mail.Header(QStringLiteral("User-Agent")),
        QStringList { QStringLiteral("LvStarter - 64-bit (Version 6.0.0)") });
    EXPECT_EQ(mail.Header(QStringLiteral("Sender")), QStringList { sender });
    EXPECT_EQ(mail.Header(QStringLiteral("Reply-To")), QStringList { QStringLiteral("reply@example.org") });
    EXPECT_EQ(mail.Header(QStringLiteral("X-Priority")), QStringList { QStringLiteral("2 (High)") });
    // Date and Message-ID are generated, so only their count and the ID's domain are checked.
    EXPECT_EQ(mail.Header(QStringLiteral("Date")).size(), 1);
    EXPECT_EQ(mail.Header(QStringLiteral("Message-ID")).size(), 1);
    EXPECT_TRUE(mail.Header(QStringLiteral("Message-ID")).value(0).endsWith(QStringLiteral("@example.org>")));

    // The body is UTF-8 quoted-printable, the text attachment quoted-printable with no charset,
    // the binary ones base64; the server decodes each, so Payload compares plain bytes.
    EXPECT_EQ(leafParts(mail),
        QStringList({ QStringLiteral("multipart/mixed"), QStringLiteral("text/plain utf-8 quoted-printable"),
            QStringLiteral("text/plain quoted-printable"), QStringLiteral("application/pdf base64"),
            QStringLiteral("application/octet-stream base64") }));
    // Payload 1 is the body: the three lines joined and ended with CRLF.
    EXPECT_EQ(QString::fromUtf8(mail.Payload(1)),
        QStringLiteral("LvStarter error report 2 errors:\r\n\r\n  *** Größe falsch\r\n"));
    EXPECT_EQ(text(part(mail, 2), "filename"), QStringLiteral("report.txt"));
    EXPECT_EQ(text(part(mail, 2), "disposition"), QStringLiteral("attachment"));
    EXPECT_EQ(mail.Payload(2), report);
    EXPECT_EQ(text(part(mail, 3), "filename"), QStringLiteral("scan.pdf"));
    EXPECT_EQ(mail.Payload(3), binary);
    EXPECT_EQ(text(part(mail, 4), "filename"), QStringLiteral("data.bin"));
    EXPECT_EQ(mail.Payload(4), binary);

    // An emptied extra header is gone from the next message.
    m.AddExtraHeader(QStringLiteral("Reply-To"), QString());
    // The mailer keeps its other settings between sends; only the attachments are dropped for the
    // second mail.
    m.Attachments().Clear();
    ASSERT_TRUE(m.Send()) << errors(m);
    ASSERT_EQ(server.Mails().size(), 2);
    // Mails()[1] is the second message on the same server.
    EXPECT_TRUE(server.Mails()[1].Header(QStringLiteral("Reply-To")).isEmpty());
}

TEST(Mailer, BodyEncodings)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // Grüße fits Latin-1, so the ctAscii and HTML cases can carry it as iso-8859-1.
    const QString plain = QStringLiteral("Grüße");
    const QString html = QStringLiteral("<p>Grüße</p>");
    // Parts lists the expected leaves; an HTML body with a plain one adds a multipart/alternative
    // that holds plain, then HTML.
    struct Case {
        TContentType Type;
        bool WithPlain;
        QStringList Parts;
    } cases[] = {
        { ctAscii, true,
            { QStringLiteral("multipart/mixed"), QStringLiteral("text/plain iso-8859-1 quoted-printable") } },
        { ctUtf8, true,
            { QStringLiteral("multipart/mixed"), QStringLiteral("text/plain utf-8 quoted-printable") } },
        { ctHtml, true,
            { QStringLiteral("multipart/mixed"), QStringLiteral("multipart/alternative"),
                QStringLiteral("text/plain iso-8859-1 quoted-printable"),
                QStringLiteral("text/html iso-8859-1 quoted-printable") } },
        { ctHtml, false,
            { QStringLiteral("multipart/mixed"), QStringLiteral("text/html iso-8859-1 quoted-printable") } },
    };
    // One server serves all cases, so mail n belongs to case n.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Parts.join(u',').toStdString());
        TmMailer m;
        prepare(m, server);
        m.SetContentType(c.Type);
        m.ClearBody();
        if (c.WithPlain)
            m.AddToBody(plain);
        // The HTML body is set in every case; only WithPlain decides whether a plain part comes
        // with it.
        m.SetHTMLBody({ html });
        ASSERT_TRUE(m.Send()) << errors(m);
        const TReceivedMail mail = server.Mails().value(sent++);
        EXPECT_EQ(leafParts(mail), c.Parts);
        // Expected text part: UTF-8 bytes for ctUtf8, otherwise Latin-1 of the plain text, or of
        // the HTML when there is no plain body; for example, ctHtml without plain expects the
        // Latin-1 of "<p>Grüße</p>" plus CRLF.
        const QByteArray expected = c.Type == ctUtf8 ? plain.toUtf8() + "\r\n"
            : c.WithPlain                            ? plain.toLatin1() + "\r\n"
                                                     : html.toLatin1() + "\r\n";
        // With four parts (mixed, alternative, plain, html) the plain text is part 2 and the HTML
        // part 3; otherwise the only text is part 1.
        EXPECT_EQ(mail.Payload(c.Parts.size() == 4 ? 2 : 1), expected);
        if (c.Parts.size() == 4) {
            EXPECT_EQ(mail.Payload(3), html.toLatin1() + "\r\n");
        }
    }
}

TEST(Mailer, AuthenticationMechanismsAndMaskedLog)
{
    const QString user = QStringLiteral("backup-user");
    const QString password = QStringLiteral("s3cret-Pässwort");
    // The PLAIN form of the right login, NUL, user, NUL, password; its base64 must be absent even
    // when a wrong password is given.
    const QByteArray plainBlob
        = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    for (const QString& mech :
        { QStringLiteral("LOGIN"), QStringLiteral("PLAIN"), QStringLiteral("CRAM-MD5") }) {
        // Each mechanism runs once with the right password and once with a wrong one, each against
        // a fresh server and log.
        for (const bool right : { true, false }) {
            SCOPED_TRACE(mech.toStdString() + (right ? " right" : " wrong"));
            TSmtpTestServer server;
            // The server offers only this mechanism, so the AUTH line in the log must name it.
            ASSERT_TRUE(server.Start(authOptions(mech, user, password))) << server.Error().toStdString();
            QTemporaryDir dir;
            const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
            TmMailer m;
            prepare(m, server);
            m.SetUserId(user);
            const QString given = right ? password : QStringLiteral("wrong-Pässwort");
            m.SetPassword(given);
            m.SetLogname(logFile);
            // SetWriteLogFile returns whether the log could be opened; this test needs the log, so
            // it asserts.
            ASSERT_TRUE(m.SetWriteLogFile(true));
            const bool ok = m.Send();
            m.SetWriteLogFile(false);
            const QByteArray log = ReadFileBytes(logFile);

            if (right) {
                EXPECT_TRUE(ok) << errors(m);
                ASSERT_EQ(server.Mails().size(), 1);
                EXPECT_EQ(server.Mails()[0].Login(), user);
            } else {
                EXPECT_FALSE(ok);
                // A refused login gives exactly one seSmtp error naming the step and the 535
                // reply, and the same text stands in the log after "*** ".
                ASSERT_EQ(m.ErrorList().size(), 1);
                EXPECT_EQ(m.ErrorList()[0].ErrType, seSmtp);
                EXPECT_TRUE(
                    m.ErrorList()[0].ErrMsg.startsWith(QStringLiteral("Authentication Failed (AUTH: 535 ")))
                    << errors(m);
                EXPECT_TRUE(server.Mails().isEmpty());
                EXPECT_TRUE(log.contains("*** " + m.ErrorList()[0].ErrMsg.toUtf8() + "\r\n"));
            }
            EXPECT_TRUE(log.contains(": AUTH " + mech.toLatin1()));
            // Login data the client sends shows as "xxxxxx" in the log.
            EXPECT_TRUE(log.contains(": xxxxxx\r\n"));
            const QByteArray pwd = given.toUtf8();
            const QByteArray blob = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + pwd;
            // None of the forms the secrets could take may appear: the given password plain and in
            // base64, the PLAIN blobs for the given and the right password, the right password in
            // base64, and the user name in base64.
            for (const QByteArray& secret : { pwd, pwd.toBase64(), blob.toBase64(), plainBlob.toBase64(),
                     password.toUtf8().toBase64(), user.toUtf8().toBase64() })
                EXPECT_FALSE(log.contains(secret)) << secret.constData();
            // LOGIN and PLAIN hand the password over as it is.
            EXPECT_EQ(log.contains("Warning: AUTH"), mech != QStringLiteral("CRAM-MD5"));
        }
    }
}

TEST(Mailer, LoginAfterStartTlsGivesNoWarning)
{
    // The test CA and client certificate are made once and shared; an error from making them stops
    // the test.
    const TTestCertificates& certs = TTestCertificates::Get();
    ASSERT_TRUE(certs.Error.isEmpty()) << certs.Error.toStdString();
    TSmtpServerOptions o
        = authOptions(QStringLiteral("LOGIN"), QStringLiteral("user"), QStringLiteral("password"));
    // STARTTLS is offered, and prepare's stRequired mode makes the mailer use it before logging
    // in.
    o.Tls = TSmtpTls::StartTls;
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    QTemporaryDir dir;
    // The third constructor argument is the CA file the server's certificate is checked against.
    TmMailer m(nullptr, QString(), certs.CaFile, QString(), QString(), QString());
    prepare(m, server, stRequired);
    // The host is given by name here, where prepare set the loopback address.
    m.SetHost(QStringLiteral("localhost"));
    m.SetUserId(QStringLiteral("user"));
    m.SetPassword(QStringLiteral("password"));
    m.SetLogname(dir.filePath(QStringLiteral("LvSmtp.log")));
    m.SetWriteLogFile(true);
    ASSERT_TRUE(m.Send()) << errors(m);
    m.SetWriteLogFile(false);
    const QByteArray log = ReadFileBytes(dir.filePath(QStringLiteral("LvSmtp.log")));
    // LOGIN is still used and logged, but over STARTTLS the mailer writes no warning.
    EXPECT_TRUE(log.contains(": AUTH LOGIN<EOL>"));
    EXPECT_FALSE(log.contains("Warning"));
    EXPECT_EQ(server.Mails().value(0).Login(), QStringLiteral("user"));
}

TEST(Mailer, NoAuthenticationWithoutUserOrPassword)
{
    // One case lacks the password, the other the user; in both the mailer must not log in, and the
    // server takes the mail without a login.
    for (const auto& [user, password] : { std::pair { QStringLiteral("user"), QString() },
             std::pair { QString(), QStringLiteral("password") } }) {
        TSmtpTestServer server;
        ASSERT_TRUE(server.Start(authOptions(QStringLiteral("PLAIN"), user, password)))
            << server.Error().toStdString();
        TmMailer m;
        prepare(m, server);
        m.SetUserId(user);
        m.SetPassword(password);
        ASSERT_TRUE(m.Send()) << errors(m);
        ASSERT_EQ(server.Mails().size(), 1);
        // An empty Login means no AUTH took place.
        EXPECT_EQ(server.Mails()[0].Login(), QString());
    }
}

TEST(Mailer, TlsModes)
{
    const TTestCertificates& certs = TTestCertificates::Get();
    ASSERT_TRUE(certs.Error.isEmpty()) << certs.Error.toStdString();
    // Server is what the server offers, Mode the mailer's setting, OverTls whether the mail came
    // over an encrypted connection.
    struct Case {
        const char* Name;
        TSmtpTls Server;
        TSecTransfer Mode;
        bool Arrives;
        bool OverTls;
    } cases[] = {
        { "STARTTLS tried", TSmtpTls::StartTls, stExplicit, true, true },
        { "STARTTLS required", TSmtpTls::StartTls, stRequired, true, true },
        { "no STARTTLS, tried", TSmtpTls::Plain, stExplicit, true, false },
        { "no STARTTLS, required", TSmtpTls::Plain, stRequired, false, false },
        { "implicit", TSmtpTls::Implicit, stImplicit, true, true },
        { "plain to a STARTTLS server", TSmtpTls::StartTls, stNone, true, false },
    };
    // stExplicit falls back to plain text only when no STARTTLS is offered, stRequired refuses
    // that, and stNone sends plain text even to a server offering STARTTLS.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSmtpTestServer server;
        ASSERT_TRUE(server.Start(tlsOptions(c.Server))) << server.Error().toStdString();
        TmMailer m(nullptr, QString(), certs.CaFile, QString(), QString(), QString());
        prepare(m, server, c.Mode);
        EXPECT_EQ(m.Send(), c.Arrives) << errors(m);
        // A failed case must leave no mail, a delivered one exactly one.
        ASSERT_EQ(server.Mails().size(), c.Arrives ? 1 : 0);
        if (c.Arrives) {
            EXPECT_EQ(server.Mails()[0].Tls(), c.OverTls);
        } else {
            // A refused mail leaves exactly one seSmtp error with text.
            ASSERT_EQ(m.ErrorList().size(), 1);
            EXPECT_EQ(m.ErrorList()[0].ErrType, seSmtp);
            EXPECT_FALSE(m.ErrorList()[0].ErrMsg.isEmpty());
        }
    }
}

TEST(Mailer, CertificatesThatCannotBeVerifiedAreRefused)
{
    const TTestCertificates& certs = TTestCertificates::Get();
    ASSERT_TRUE(certs.Error.isEmpty()) << certs.Error.toStdString();
    struct Case {
        const char* Name;
        TSmtpCert Cert;
        bool TrustCa;
        TSmtpTls Server;
        TSecTransfer Mode;
        const char* Step; // the step the failure names: the handshake, never the greeting
    } cases[] = {
        { "self-signed", TSmtpCert::Untrusted, true, TSmtpTls::StartTls, stRequired, "(STARTTLS)" },
        // "If available" must not fall back to plain text after a failed check.
        { "self-signed, STARTTLS tried", TSmtpCert::Untrusted, true, TSmtpTls::StartTls, stExplicit,
            "(STARTTLS)" },
        { "other host name", TSmtpCert::OtherHost, true, TSmtpTls::Implicit, stImplicit, "(TLS)" },
        { "CA not in the system's store", TSmtpCert::Trusted, false, TSmtpTls::Implicit, stImplicit,
            "(TLS)" },
    };
    // Each case fails the check another way: a self-signed certificate, a certificate for another
    // host name, and a valid chain whose CA the mailer is not given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSmtpTestServer server;
        ASSERT_TRUE(server.Start(tlsOptions(c.Server, c.Cert))) << server.Error().toStdString();
        // With TrustCa false no CA file is passed, so the test CA is known only to the server.
        TmMailer m(nullptr, QString(), c.TrustCa ? certs.CaFile : QString(), QString(), QString(), QString());
        prepare(m, server, c.Mode);
        // In every case no mail is delivered and exactly one seSmtp error is left.
        EXPECT_FALSE(m.Send());
        EXPECT_TRUE(server.Mails().isEmpty());
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        EXPECT_EQ(m.ErrorList()[0].ErrType, seSmtp);
        EXPECT_EQ(m.ErrorList()[0].ErrMsg,
            QStringLiteral("Sending the mail failed: the server's certificate could not be verified ")
                + QLatin1String(c.Step));
    }
}

TEST(Mailer, MissingTlsFileFailsBeforeConnecting)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
    // The second argument is a directory prefix joined with the CA file name: the log later names
    // dir/lorvsaferoot.pem, which does not exist.
    TmMailer m(
        nullptr, dir.path() + u'/', QStringLiteral("lorvsaferoot.pem"), QString(), QString(), QString());
    prepare(m, server, stExplicit);
    m.SetLogname(logFile);
    m.SetWriteLogFile(true);
    EXPECT_FALSE(m.Send());
    m.SetWriteLogFile(false);
    ASSERT_EQ(m.ErrorList().size(), 1);
    // A missing CA file is an seNoSecure error, not seSmtp.
    EXPECT_EQ(m.ErrorList()[0].ErrType, seNoSecure);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg, QStringLiteral("Error creating SSL session."));
    // Connections() of 0 shows the CA file is read before any connection is opened.
    EXPECT_EQ(server.Connections(), 0);
    const QString log = QString::fromUtf8(ReadFileBytes(logFile));
    // The log holds both the error line and a "*** Cannot read the file" line with the full path.
    EXPECT_TRUE(log.contains(
        QRegularExpression(QStringLiteral(": Error [^\r\n]+: Error creating SSL session\\.\r\n"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("*** Cannot read the file \"") + dir.path() + QStringLiteral("/lorvsaferoot.pem\"")));

    // Without TLS the file is not needed.
    m.SetSecureTransfer(stNone);
    // The same mailer sends once TLS is off, so the failure left no state that blocks it.
    EXPECT_TRUE(m.Send()) << errors(m);
    EXPECT_EQ(server.Mails().size(), 1);
}

TEST(Mailer, ClientCertificateWithPassPhrase)
{
    const TTestCertificates& certs = TTestCertificates::Get();
    ASSERT_TRUE(certs.Error.isEmpty()) << certs.Error.toStdString();
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start(tlsOptions(TSmtpTls::Implicit, TSmtpCert::Trusted, true)))
        << server.Error().toStdString();
    struct Case {
        const char* Name;
        QString Stored;
        QString Supplied; // by OnSSLPassword; null: no handler
        bool Arrives;
    } cases[] = {
        { "stored pass phrase", certs.ClientKeyPass, QString(), true },
        { "pass phrase from the handler", QString(), certs.ClientKeyPass, true },
        { "wrong pass phrase", QStringLiteral("wrong"), QString(), false },
    };
    // All cases share one server, so the expected mail count grows by one for each case that
    // delivers.
    int arrived = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TmMailer m(nullptr, QString(), certs.CaFile, certs.ClientCert, certs.ClientKey, c.Stored);
        if (!c.Supplied.isNull())
            m.OnSSLPassword = [&](QString& Pwd) { Pwd = c.Supplied; };
        prepare(m, server, stImplicit);
        EXPECT_EQ(m.Send(), c.Arrives) << errors(m);
        // true adds 1 and false adds 0.
        arrived += c.Arrives;
        EXPECT_EQ(server.Mails().size(), arrived);
    }
}

TEST(Mailer, RefusedRecipients)
{
    TSmtpTestServer server;
    TSmtpServerOptions refusing;
    // The server refuses this one address at RCPT TO.
    refusing.Refuse = QStringList { QStringLiteral("gone@example.org") };
    ASSERT_TRUE(server.Start(refusing)) << server.Error().toStdString();

    TmMailer m;
    prepare(m, server);
    m.Recipients().SetEMailAddresses(QStringLiteral("gone@example.org"));
    EXPECT_FALSE(m.Send());
    // Without ContinueOnFailedRecipient a sole refused recipient gives two errors, the address as
    // seFailedRecipient and then an seSmtp error, and no mail.
    ASSERT_EQ(m.ErrorList().size(), 2) << errors(m);
    EXPECT_EQ(m.ErrorList()[0].ErrType, seFailedRecipient);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg, QStringLiteral("gone@example.org"));
    EXPECT_EQ(m.ErrorList()[1].ErrType, seSmtp);
    EXPECT_TRUE(server.Mails().isEmpty());

    // Going on past the refused one, the others get the mail; the refusal is
    // still reported.
    m.Recipients().SetEMailAddresses(QStringLiteral("gone@example.org, here@example.org"));
    // With this set, here@ gets the mail and Send still returns false because of the refusal; the
    // list holds one error, so each Send starts a fresh list.
    m.SetContinueOnFailedRecipient(true);
    EXPECT_FALSE(m.Send());
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    EXPECT_EQ(m.ErrorList()[0].ErrType, seFailedRecipient);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg, QStringLiteral("gone@example.org"));
    ASSERT_EQ(server.Mails().size(), 1);
    // Only the accepted address is in the envelope.
    EXPECT_EQ(server.Mails()[0].RcptTos(), QStringList { QStringLiteral("here@example.org") });
}

TEST(Mailer, ProtocolLogLines)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
    TmMailer m;
    prepare(m, server);
    m.ClearBody();
    m.AddToBody(QStringLiteral("USER admin secret"));
    m.SetLogname(logFile);
    ASSERT_TRUE(m.SetWriteLogFile(true));
    // The log name cannot change while the log is open: SetLogname throws.
    EXPECT_THROW(m.SetLogname(dir.filePath(QStringLiteral("other.log"))), Exception);
    // A mailer never given a name logs to SmtpLog.txt in the private temp directory.
    EXPECT_EQ(TmMailer().Logname(), XdgDirs::PrivateTempDir() + QStringLiteral("/SmtpLog.txt"));
    // The refused rename left the name as it was.
    EXPECT_EQ(m.Logname(), logFile);
    ASSERT_TRUE(m.Send()) << errors(m);
    m.SetWriteLogFile(false);
    // A second opening appends.
    ASSERT_TRUE(m.SetWriteLogFile(true));
    m.SetWriteLogFile(false);

    const QString log = QString::fromUtf8(ReadFileBytes(logFile));
    // A separator of 46 '=' between CRLFs opens the file and follows the final "Disconnected.";
    // separators and empty pieces are removed before the line format is checked.
    const QString separator = QStringLiteral("\r\n") + QString(46, u'=') + QStringLiteral("\r\n");
    EXPECT_TRUE(log.startsWith(separator));
    EXPECT_TRUE(log.endsWith(QStringLiteral("Disconnected.\r\n") + separator));
    QStringList lines = log.split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    lines.removeAll(QString(46, u'='));
    // Every remaining line is a direction (Recv, Sent or Stat), a timestamp to the millisecond, ":
    // " and the escaped text.
    const QRegularExpression format(
        QStringLiteral("^(Recv|Sent|Stat) \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}: (.*)$"));
    QStringList texts;
    for (const QString& l : lines) {
        const QRegularExpressionMatch match = format.match(l);
        ASSERT_TRUE(match.hasMatch()) << l.toStdString();
        // Keeps direction and text only, so the checks below need no timestamps.
        texts << match.captured(1) + u' ' + match.captured(2);
    }
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(texts.first(), QStringLiteral("Stat Connected."));
    // The line after "Connected." is the server's 220 greeting.
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Recv 220 ")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Sent EHLO LorvanSafekeep<EOL>")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Recv 250 OK<EOL>")));
    // The body line starting with USER is logged as "Sent USER xxxxxx", and the words after USER
    // appear nowhere in the log.
    EXPECT_TRUE(texts.contains(QStringLiteral("Sent USER xxxxxx")));
    EXPECT_FALSE(log.contains(QStringLiteral("admin secret")));
    EXPECT_EQ(texts.last(), QStringLiteral("Stat Disconnected."));
}

TEST(Mailer, LogThatCannotBeOpenedDoesNotStopTheMail)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    TmMailer m;
    prepare(m, server);
    // The directory "missing" does not exist, so the log cannot be opened.
    m.SetLogname(dir.filePath(QStringLiteral("missing/LvSmtp.log")));
    EXPECT_FALSE(m.SetWriteLogFile(true));
    // The mail still goes out although logging failed.
    EXPECT_TRUE(m.Send()) << errors(m);
    EXPECT_EQ(server.Mails().size(), 1);
}

TEST(SmtpLog, EscapeData)
{
    // CRLF becomes <EOL>, a lone CR <CR>, a lone LF <LF>; in "\n\r\r\n" the first CR is not
    // followed by LF, giving <LF><CR><EOL>. UTF-8 bytes pass unchanged.
    const std::pair<QByteArray, QByteArray> cases[] = {
        { "250 OK\r\n", "250 OK<EOL>" },
        { "a\r\nb\r\n", "a<EOL>b<EOL>" },
        { "a\rb", "a<CR>b" },
        { "a\nb", "a<LF>b" },
        { "\n\r\r\n", "<LF><CR><EOL>" },
        { "\xc3\xa4", "\xc3\xa4" },
    };
    for (const auto& [data, shown] : cases)
        EXPECT_EQ(TSmtpLog::EscapeData(data), shown) << data.toStdString();
}

TEST(Mailer, LineBreaksInUserTextsAddNoHeadersOrCommands)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server);
    // Each user text below carries CR or LF followed by what would be a header or an SMTP command.
    m.SetSubject(QStringLiteral("Report\r\nBcc: victim@example.org"));
    m.From() = { QStringLiteral("LvStarter\r\nX-Evil: 1"), sender };
    m.Recipients().Clear();
    // Name and address of this recipient both carry line breaks; the address is dropped, and going
    // on past failed recipients lets ops@ get the mail.
    m.Recipients().Add(
        QStringLiteral("Admin\nX-Evil: 2"), QStringLiteral("admin@example.org>\r\nRCPT TO:<b@evil.test"));
    m.Recipients().Add(QString(), QStringLiteral("ops@example.org"));
    m.AddExtraHeader(QStringLiteral("Reply-To"), QStringLiteral("reply@example.org\r\nX-Evil: 3"));
    // A header name with a line break: neither half may appear as a header.
    m.AddExtraHeader(QStringLiteral("X-Bad\r\nX-Evil"), QStringLiteral("4"));
    m.SetContinueOnFailedRecipient(true);
    // The result is not checked: the dropped recipient makes Send fail while the mail still
    // arrives.
    m.Send();
    ASSERT_EQ(server.Mails().size(), 1) << errors(m);
    const TReceivedMail mail = server.Mails()[0];
    for (const QString& r : mail.RcptTos())
        EXPECT_FALSE(r.contains(QStringLiteral("evil.test"))) << r.toStdString();
    EXPECT_TRUE(mail.RcptTos().contains(QStringLiteral("ops@example.org")));
    EXPECT_FALSE(mail.MailFrom().contains(QStringLiteral("evil")));
    EXPECT_TRUE(mail.Header(QStringLiteral("Bcc")).isEmpty());
    EXPECT_TRUE(mail.Header(QStringLiteral("X-Evil")).isEmpty());
    EXPECT_TRUE(mail.Header(QStringLiteral("X-Bad")).isEmpty());
    // The line break in the subject became one space, so the would-be Bcc stays text inside the
    // Subject.
    EXPECT_EQ(mail.Header(QStringLiteral("Subject")),
        QStringList { QStringLiteral("Report Bcc: victim@example.org") });
    EXPECT_EQ(mail.Header(QStringLiteral("Reply-To")).size(), 1);

    // A sender address with a line break is one (bad) address, no command.
    m.From().Address = QStringLiteral("starter@example.org\r\nRCPT TO:<a@evil.test>");
    // The broken sender address fails the whole send, and the server's count stays at one.
    EXPECT_FALSE(m.Send());
    EXPECT_EQ(server.Mails().size(), 1);
}

TEST(Mailer, EventLoopAndEventsRunWhileSending)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server);
    // sending is true only while Send runs, so the timer sees true only if its event ran inside
    // Send.
    bool sending = false;
    bool timerRanWhileSending = false;
    QStringList events;
    std::int64_t size = 0;
    m.OnConnected = [&](QObject* Sender) {
        EXPECT_EQ(Sender, &m);
        events << QStringLiteral("connected");
    };
    // Max is the byte count the mailer announces for writing.
    m.OnBeginSend = [&](QObject*, TWorkMode Mode, std::int64_t Max) {
        EXPECT_EQ(Mode, wmWrite);
        size = Max;
        events << QStringLiteral("begin");
    };
    m.OnEndSend = [&](QObject*, TWorkMode) { events << QStringLiteral("end"); };
    m.OnDisconnected = [&](QObject*) { events << QStringLiteral("disconnected"); };
    // Nothing runs an event loop but the mailer.
    QTimer::singleShot(0, [&] { timerRanWhileSending = sending; });
    sending = true;
    EXPECT_TRUE(m.Send()) << errors(m);
    sending = false;
    EXPECT_TRUE(timerRanWhileSending);
    // OnEndSend comes after OnDisconnected.
    EXPECT_EQ(events,
        QStringList({ QStringLiteral("connected"), QStringLiteral("begin"), QStringLiteral("disconnected"),
            QStringLiteral("end") }));
    ASSERT_EQ(server.Mails().size(), 1);
    // The announced size may fall short of the received message by at most 16 bytes.
    EXPECT_GE(size, server.Mails()[0].Raw.size() - 16);
}

TEST(Mailer, AttachmentsThatCannotBeReadStopTheMail)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    // mkfifo makes a named pipe; opening it for reading would wait for a writer that never comes,
    // so the mailer must refuse it rather than block.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Three unreadable attachments: a missing file, the pipe and a directory; each error names the
    // path.
    for (const QString& path : { dir.filePath(QStringLiteral("missing.txt")), fifo, dir.path() }) {
        SCOPED_TRACE(path.toStdString());
        TmMailer m;
        prepare(m, server);
        m.Attachments().SetAttachedFiles({ path });
        EXPECT_FALSE(m.Send());
        ASSERT_EQ(m.ErrorList().size(), 1);
        EXPECT_EQ(m.ErrorList()[0].ErrType, seSmtp);
        EXPECT_TRUE(m.ErrorList()[0].ErrMsg.contains(path)) << errors(m);
    }
    // Connections() of 0: for all three, the attachments are checked before connecting.
    EXPECT_EQ(server.Connections(), 0);
}

TEST(Mailer, TextThatEightBitCannotCarryArrivesUnchanged)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir dir;
    // A log file as Linux writes it: LF line ends.
    const QByteArray logText = "first\nsecond\n.\nthird\n";
    // The lone "." line would end the message if sent unchanged inside SMTP's DATA.
    ASSERT_TRUE(WriteFileBytes(dir.filePath(QStringLiteral("run.log")), logText));
    // 1500 characters on one line exceed SMTP's line length limit, so the body cannot go as it is.
    const QString longLine(1500, u'x');
    TmMailer m;
    prepare(m, server);
    m.ClearBody();
    m.AddToBody(longLine);
    m.Attachments().SetAttachedFiles(
        { dir.filePath(QStringLiteral("run.log")) + QStringLiteral("|text/plain") });
    ASSERT_TRUE(m.Send()) << errors(m);
    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail mail = server.Mails()[0];
    // Both texts are sent quoted-printable, the attachment without a charset.
    EXPECT_EQ(leafParts(mail),
        QStringList({ QStringLiteral("multipart/mixed"), QStringLiteral("text/plain utf-8 quoted-printable"),
            QStringLiteral("text/plain quoted-printable") }));
    // The long line arrives whole plus CRLF; the attachment keeps its LF line ends and the dot
    // line.
    EXPECT_EQ(mail.Payload(1), longLine.toLatin1() + "\r\n");
    EXPECT_EQ(mail.Payload(2), logText);
}

TEST(EmailAddressList, ReadsAddressTexts)
{
    // Each expectation is "name|address": blanks and a trailing comma are dropped, a quoted entry
    // may hold name and address, and doubled quotes inside quotes stand for one quote.
    const std::pair<QString, QStringList> cases[] = {
        { QStringLiteral("a@example.org"), { QStringLiteral("|a@example.org") } },
        { QStringLiteral(" a@example.org , b@example.org,"),
            { QStringLiteral("|a@example.org"), QStringLiteral("|b@example.org") } },
        { QStringLiteral("Hans Meier <hans@example.org>"),
            { QStringLiteral("Hans Meier|hans@example.org") } },
        { QStringLiteral("\"Meier, Hans\" <hans@example.org>, x@example.org"),
            { QStringLiteral("Meier, Hans|hans@example.org"), QStringLiteral("|x@example.org") } },
        // Entries as a comma text quotes them.
        { QStringLiteral("\"Hans Meier <hans@example.org>\",x@example.org"),
            { QStringLiteral("Hans Meier|hans@example.org"), QStringLiteral("|x@example.org") } },
        { QStringLiteral("\"\"\"Meier, Hans\"\" <hans@example.org>\""),
            { QStringLiteral("Meier, Hans|hans@example.org") } },
        { QString(), {} },
    };
    for (const auto& [textIn, expected] : cases) {
        TEmailAddressList list;
        list.SetEMailAddresses(textIn);
        QStringList got;
        for (const TEmailAddressItem& a : list.Items())
            got << a.Name + u'|' + a.Address;
        EXPECT_EQ(got, expected) << textIn.toStdString();
        // What the list gives as text reads back the same.
        TEmailAddressList again;
        // EMailAddresses() must produce text that parses back to the same names and addresses.
        again.SetEMailAddresses(list.EMailAddresses());
        EXPECT_EQ(again.Count(), list.Count());
        // Bounded by both counts, so a count mismatch is reported without indexing past either
        // list.
        for (int i = 0; i < list.Count() && i < again.Count(); ++i) {
            EXPECT_EQ(again[i].Name, list[i].Name);
            EXPECT_EQ(again[i].Address, list[i].Address);
        }
    }
}

namespace {

// What a client that gave Password away would have sent: the password
// itself and the base64 forms of LOGIN and PLAIN.
QList<QByteArray> passwordTraces(const QString& User, const QString& Password)
{
    const QByteArray p = Password.toUtf8();
    // For user u and password p the bytes are NUL, u, NUL, p, as AUTH PLAIN carries them.
    const QByteArray plain = QByteArray(1, '\0') + User.toUtf8() + QByteArray(1, '\0') + p;
    return { p, p.toBase64(), plain.toBase64() };
}

TScriptedSmtpOptions scripted(const QString& Auth)
{
    // Scripted server options with one fixed user and password; Auth lists the mechanisms the
    // server offers.
    TScriptedSmtpOptions o;
    o.Auth = Auth;
    o.User = QStringLiteral("backup-user");
    o.Password = QStringLiteral("s3cret-Pässwort");
    return o;
}

} // namespace

TEST(Mailer, TlsIfAvailableNeverGivesThePasswordAway)
{
    const TTestCertificates& certs = TTestCertificates::Get();
    ASSERT_TRUE(certs.Error.isEmpty()) << certs.Error.toStdString();
    // RefuseStartTls makes the server offer STARTTLS and then reject it; Login says whether the
    // mailer has credentials; Mechanism, when set, is text that must appear in the transcript.
    struct Case {
        const char* Name;
        bool RefuseStartTls;
        QString Auth;
        bool Login;
        bool Arrives;
        // The error names the refused encryption.
        bool Refused;
        QByteArray Mechanism;
    } cases[] = {
        { "STARTTLS offered, then refused", true, QStringLiteral("PLAIN LOGIN"), true, false, true, "" },
        { "STARTTLS offered, then refused, no login", true, QString(), false, false, true, "" },
        { "no STARTTLS, only PLAIN and LOGIN", false, QStringLiteral("PLAIN LOGIN"), true, false, false, "" },
        { "no STARTTLS, CRAM-MD5 offered", false, QStringLiteral("PLAIN LOGIN CRAM-MD5"), true, true, false,
            "AUTH CRAM-MD5" },
        { "no STARTTLS, no login", false, QStringLiteral("PLAIN LOGIN"), false, true, false, "" },
        { "no EHLO", false, QString(), true, true, false, "HELO " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedSmtpOptions o = scripted(c.Auth);
        o.RefuseStartTls = c.RefuseStartTls;
        // The "no EHLO" case is marked by its Mechanism text, which also checks that the mailer
        // fell back to HELO.
        o.NoEhlo = c.Mechanism == "HELO ";
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
        TmMailer m(nullptr, QString(), certs.CaFile, QString(), QString(), QString());
        // stExplicit, TLS if available, is the setting under test.
        prepare(m, server.Port(), stExplicit);
        if (c.Login) {
            m.SetUserId(o.User);
            m.SetPassword(o.Password);
        }
        m.SetLogname(logFile);
        ASSERT_TRUE(m.SetWriteLogFile(true));
        EXPECT_EQ(m.Send(), c.Arrives) << errors(m);
        m.SetWriteLogFile(false);
        EXPECT_EQ(server.Mails(), c.Arrives ? 1 : 0);
        // A delivered mail leaves no errors, a failed one at least one.
        EXPECT_EQ(m.ErrorList().isEmpty(), c.Arrives) << errors(m);
        // Transcript is what the client sent, so the checks look at the wire, not the log.
        const QByteArray sent = server.Transcript();
        for (const QByteArray& trace : passwordTraces(o.User, o.Password))
            EXPECT_FALSE(sent.contains(trace)) << sent.constData();
        // In no case is PLAIN or LOGIN tried without encryption, as both hand over the password;
        // only CRAM-MD5 may be used.
        EXPECT_FALSE(sent.contains("AUTH PLAIN")) << sent.constData();
        EXPECT_FALSE(sent.contains("AUTH LOGIN")) << sent.constData();
        if (!c.Mechanism.isEmpty()) {
            EXPECT_TRUE(sent.contains(c.Mechanism)) << sent.constData();
        }
        const QByteArray log = ReadFileBytes(logFile);
        // No case reaches the warning for plain-text AUTH, since such AUTH is never sent.
        EXPECT_FALSE(log.contains("Warning: AUTH"));
        if (!c.Arrives && !m.ErrorList().isEmpty()) {
            // A refused STARTTLS is an seNoSecure error naming the refusal; other failures are
            // seSmtp.
            EXPECT_EQ(m.ErrorList()[0].ErrType, c.Refused ? seNoSecure : seSmtp);
            EXPECT_EQ(
                m.ErrorList()[0].ErrMsg.contains(QStringLiteral("offered encryption and then refused it")),
                c.Refused)
                << errors(m);
            // The first error also stands in the log after "*** ".
            EXPECT_TRUE(log.contains("*** " + m.ErrorList()[0].ErrMsg.toUtf8()));
        }
    }
}

TEST(Mailer, MultiLineChallengesAreMaskedInTheLog)
{
    for (const QString& mech :
        { QStringLiteral("LOGIN"), QStringLiteral("PLAIN"), QStringLiteral("CRAM-MD5") }) {
        SCOPED_TRACE(mech.toStdString());
        TScriptedSmtpOptions o = scripted(mech);
        // The server's AUTH challenges span several lines.
        o.MultiLineChallenge = true;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
        TmMailer m;
        prepare(m, server.Port());
        m.SetUserId(o.User);
        m.SetPassword(o.Password);
        m.SetLogname(logFile);
        ASSERT_TRUE(m.SetWriteLogFile(true));
        EXPECT_TRUE(m.Send()) << errors(m);
        m.SetWriteLogFile(false);
        EXPECT_EQ(server.Mails(), 1);
        const QByteArray log = ReadFileBytes(logFile);
        EXPECT_TRUE(log.contains(": AUTH " + mech.toLatin1())) << log.constData();
        QList<QByteArray> secrets = passwordTraces(o.User, o.Password);
        secrets << o.User.toUtf8().toBase64();
        for (const QByteArray& secret : secrets)
            EXPECT_FALSE(log.contains(secret)) << log.constData();
        // Nothing the client sent between AUTH and the end of it stands in the log.
        const qsizetype auth = log.indexOf(": AUTH ");
        // Finds the start of the line holding the 235 reply: "Recv " plus a 23-character timestamp
        // is 28 characters before ": ", so stepping back 30 lands in the previous line's CRLF and
        // the search finds this line's "Recv ".
        const qsizetype done = log.indexOf("Recv ", log.indexOf(": 235 ") - 30);
        ASSERT_GT(auth, 0);
        ASSERT_GT(done, auth);
        // split('\n') leaves the CR on each line, hence the ": xxxxxx\r" ending; every Sent line
        // in the login except the AUTH command must be masked.
        for (const QByteArray& line : log.mid(auth, done - auth).split('\n'))
            if (line.startsWith("Sent ")) {
                EXPECT_TRUE(line.endsWith(": xxxxxx\r") || line.contains(": AUTH ")) << line.constData();
            }
    }
}

// A hostile server repeats the client's login answers in its reply: what
// it says during the login is masked as what the client says, so the log
// never holds the password in any form.
TEST(Mailer, ServerRepliesDuringTheLoginAreMaskedInTheLog)
{
    for (const QString& mech :
        { QStringLiteral("LOGIN"), QStringLiteral("PLAIN"), QStringLiteral("CRAM-MD5") }) {
        for (const bool good : { false, true }) {
            SCOPED_TRACE(mech.toStdString() + (good ? " accepted" : " refused"));
            TScriptedSmtpOptions o = scripted(mech);
            // EchoAuth makes the server repeat the client's login answers in its replies.
            o.EchoAuth = true;
            o.MultiLineChallenge = true;
            TScriptedSmtpServer server;
            ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
            QTemporaryDir dir;
            const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
            TmMailer m;
            prepare(m, server.Port());
            m.SetUserId(o.User);
            const QString password = good ? o.Password : QStringLiteral("wrong-Pässwort");
            m.SetPassword(password);
            m.SetLogname(logFile);
            ASSERT_TRUE(m.SetWriteLogFile(true));
            // Send must succeed exactly when the right password was given.
            EXPECT_EQ(m.Send(), good) << errors(m);
            m.SetWriteLogFile(false);
            // The server did echo the answers.
            EXPECT_TRUE(server.Transcript().contains("AUTH " + mech.toLatin1()));
            const QByteArray log = ReadFileBytes(logFile);
            QList<QByteArray> secrets = passwordTraces(o.User, password);
            secrets << o.User.toUtf8().toBase64();
            for (const QByteArray& secret : secrets)
                EXPECT_FALSE(log.contains(secret)) << log.constData();
            // The reply codes stay, so the log still tells how the login went.
            if (good) {
                // Reply codes survive masking: "235 xxxxxx" after a good login, "535-" and "535 "
                // lines after a refused one.
                EXPECT_TRUE(log.contains(": 235 xxxxxx<EOL>")) << log.constData();
            } else {
                EXPECT_TRUE(log.contains(": 535-xxxxxx<EOL>")) << log.constData();
                EXPECT_TRUE(log.contains(": 535 xxxxxx<EOL>")) << log.constData();
            }
            for (const QByteArray& line : log.split('\n')) {
                // Every challenge (334) and success (235) reply is masked after its code.
                if (line.startsWith("Recv ") && (line.contains(": 334") || line.contains(": 235"))) {
                    EXPECT_TRUE(line.endsWith("xxxxxx<EOL>\r")) << line.constData();
                }
            }
            // What follows the login is logged as it is.
            if (good) {
                // Masking ends with the login: the 250 replies after it are logged in full.
                EXPECT_TRUE(log.contains(": 250 OK<EOL>")) << log.constData();
            }
        }
    }
}

TEST(Mailer, InvalidAddressesAreDroppedWithAnError)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // Bad addresses: parameters after a '>', a control character, a tab, two '@', no domain,
    // spaces, a dot before '@', and a domain with an underscore and two dots.
    const QString bad[] = {
        QStringLiteral("a@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;spy@evil.test"),
        QStringLiteral("ct\x01rl@example.org"),
        QStringLiteral("tab\t@example.org"),
        QStringLiteral("two@@example.org"),
        QStringLiteral("no-domain@"),
        QStringLiteral("spaces in@example.org"),
        QStringLiteral("dot.@example.org"),
        QStringLiteral("x@exa_mple..org"),
    };
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
    TmMailer m;
    prepare(m, server);
    m.Recipients().Clear();
    for (const QString& a : bad)
        m.Recipients().Add(QString(), a);
    m.Recipients().Add(QString(), QStringLiteral("good@example.org"));
    // A quoted local part and an address literal are valid and must be sent as they are.
    m.CCList().Add(QString(), QStringLiteral("\"quoted local\"@example.org"));
    m.BCCList().Add(QString(), QStringLiteral("postmaster@[127.0.0.1]"));
    m.SetLogname(logFile);
    ASSERT_TRUE(m.SetWriteLogFile(true));
    // Send reports failure because of the dropped addresses, though the mail reaches the valid
    // ones.
    EXPECT_FALSE(m.Send());
    m.SetWriteLogFile(false);
    ASSERT_EQ(server.Mails().size(), 1) << errors(m);
    const TReceivedMail mail = server.Mails()[0];
    EXPECT_EQ(mail.RcptTos(),
        QStringList({ QStringLiteral("good@example.org"), QStringLiteral("\"quoted local\"@example.org"),
            QStringLiteral("postmaster@[127.0.0.1]") }));
    // The dropped addresses are left out of the To header as well.
    EXPECT_EQ(mail.Header(QStringLiteral("To")), QStringList { QStringLiteral("good@example.org") });
    EXPECT_FALSE(mail.Raw.contains("evil.test"));
    // One error per dropped address, each an seSmtp "Invalid mail address" without the control or
    // tab character, and each logged after "*** ".
    ASSERT_EQ(m.ErrorList().size(), std::size(bad)) << errors(m);
    const QString log = QString::fromUtf8(ReadFileBytes(logFile));
    // The smuggled parameters never appear in the log.
    EXPECT_FALSE(log.contains(QStringLiteral("NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;spy@evil.test>")));
    for (const TSendError& e : m.ErrorList()) {
        EXPECT_EQ(e.ErrType, seSmtp);
        EXPECT_TRUE(e.ErrMsg.startsWith(QStringLiteral("Invalid mail address"))) << e.ErrMsg.toStdString();
        EXPECT_FALSE(e.ErrMsg.contains(u'\x01'));
        EXPECT_FALSE(e.ErrMsg.contains(u'\t'));
        EXPECT_TRUE(log.contains(QStringLiteral("*** ") + e.ErrMsg)) << e.ErrMsg.toStdString();
    }

    // With no valid recipient left, nothing is sent.
    m.Recipients().Clear();
    m.CCList().Clear();
    m.BCCList().Clear();
    // Only the address with parameters is left: no mail and two errors.
    m.Recipients().Add(QString(), bad[0]);
    EXPECT_FALSE(m.Send());
    EXPECT_EQ(server.Mails().size(), 1);
    EXPECT_EQ(m.ErrorList().size(), 2) << errors(m);
}

TEST(Mailer, FailuresEndPromptlyWithAReason)
{
    // A port just released by a server that ran only in this block, used as one nothing listens
    // on.
    int closedPort = 0;
    {
        TScriptedSmtpServer gone;
        ASSERT_TRUE(gone.Start(scripted(QString()))) << gone.Error().toStdString();
        closedPort = gone.Port();
    }
    struct Case {
        const char* Name;
        TScriptedSmtpOptions Options;
        bool Login;
        bool ClosedPort;
        QString Reason;
    } cases[] = {
        { "closed port", scripted(QString()), false, true,
            QStringLiteral("Cannot connect to the mail server") },
        { "refused login", scripted(QStringLiteral("CRAM-MD5")), true, false,
            QStringLiteral("Authentication Failed") },
        { "connection dropped during the message", scripted(QString()), false, false,
            QStringLiteral("The mail server closed the connection") },
        { "slow server", scripted(QString()), false, false,
            QStringLiteral("The mail could not be sent within 3 seconds") },
    };
    cases[2].Options.DropInData = true;
    // Options are set after the table, on its copies: DropInData closes the connection during the
    // message, Delay=1 waits a second before each reply, so greeting, EHLO, MAIL and eight RCPTs
    // take eleven seconds, well past the 3000 ms deadline.
    cases[3].Options.Delay = 1;
    for (Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(c.Options)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, c.ClosedPort ? closedPort : server.Port());
        // Eight recipients: eight more replies to wait for.
        m.Recipients().Clear();
        for (int i = 0; i < 8; ++i)
            m.Recipients().Add(QString(), QStringLiteral("r%1@example.org").arg(i));
        if (c.Login) {
            m.SetUserId(c.Options.User);
            m.SetPassword(QStringLiteral("wrong password"));
        }
        // Each reply of the slow server comes within the deadline, the whole
        // exchange does not: only a deadline for the whole send names it.
        m.SetDeadline(3000);
        EXPECT_FALSE(m.Send());
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        EXPECT_EQ(m.ErrorList()[0].ErrType, seSmtp);
        EXPECT_TRUE(m.ErrorList()[0].ErrMsg.startsWith(c.Reason)) << errors(m);
        // FailureReason is the only error's text.
        EXPECT_EQ(m.FailureReason(), m.ErrorList()[0].ErrMsg);
        // No case leaves a mail on the server.
        EXPECT_EQ(server.Mails(), 0);
    }
}

// The reason of a failed connection is the program's own sentence, in the
// user's language; the transfer library's English stays out of it.
TEST(Mailer, AFailedConnectionIsToldInTheUsersLanguage)
{
    int closedPort = 0;
    {
        TScriptedSmtpServer gone;
        ASSERT_TRUE(gone.Start(scripted(QString()))) << gone.Error().toStdString();
        closedPort = gone.Port();
    }
    // While german exists, the mailer's messages are the German ones.
    const TAccessKeyLanguage german(QStringLiteral("LvStarter"), QStringLiteral("de"));
    TmMailer m;
    prepare(m, closedPort);
    EXPECT_FALSE(m.Send());
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    const QString text = m.ErrorList()[0].ErrMsg;
    EXPECT_TRUE(text.endsWith(
        QStringLiteral("(Verbindungsaufbau: der Server ist nicht erreichbar oder lehnt die Verbindung ab)")))
        << text.toStdString();
    // Neither "Connect" nor "connect" appears, so no English library text got in.
    EXPECT_FALSE(text.contains(QStringLiteral("onnect"))) << text.toStdString();
    // CurlResultText gives the program's own German sentence used above.
    EXPECT_EQ(
        CurlResultText(7), QStringLiteral("der Server ist nicht erreichbar oder lehnt die Verbindung ab"));
}

TEST(Mailer, EveryMailHasADeadline)
{
    TmMailer m;
    // The default deadline is 120000 ms, and the default reply time-out is no longer.
    EXPECT_EQ(m.Deadline(), 120000);
    EXPECT_LE(m.ReplyTimeout(), m.Deadline());
    // A mailer that has not sent has no failure reason.
    EXPECT_EQ(m.FailureReason(), QString());
}

// A refusal is named by its step and the server's own reply, whichever
// step it comes at.
TEST(Mailer, ARefusalNamesItsStepAndTheServersReply)
{
    // Step picks where the server refuses; Expected is text the failure reason must contain.
    struct Case {
        const char* Step;
        const char* Reply;
        QString Expected;
    } cases[] = {
        { "greeting", "554 5.3.2 No service for you",
            QStringLiteral("(greeting: 554 5.3.2 No service for you)") },
        { "greeting", "421 4.3.2 Shutting down", QStringLiteral("(greeting: 421 4.3.2 Shutting down)") },
        { "mail", "550 5.1.0 Sender rejected here",
            QStringLiteral("(MAIL FROM: 550 5.1.0 Sender rejected here)") },
        { "mail", "451 4.3.0 Try again later", QStringLiteral("(MAIL FROM: 451 4.3.0 Try again later)") },
        { "mail", "530 5.7.0 Authentication required",
            QStringLiteral("(MAIL FROM: 530 5.7.0 Authentication required)") },
        { "rcpt", "550 5.1.1 No such user here", QStringLiteral("(RCPT TO: 550 5.1.1 No such user here)") },
        { "data", "554 5.7.1 No data today", QStringLiteral("(DATA: 554 5.7.1 No data today)") },
        { "eod", "552 5.3.4 Message too big", QStringLiteral("(end of data: 552 5.3.4 Message too big)") },
        { "eod", "451 4.3.0 Queue full", QStringLiteral("(end of data: 451 4.3.0 Queue full)") },
        { "auth", "535 5.7.8 Go away", QStringLiteral("Authentication Failed (AUTH: 535 5.7.8)") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Step) + " " + c.Reply);
        TScriptedSmtpOptions o = scripted(QStringLiteral("LOGIN"));
        // One refusal per case; at AUTH only the code and status code stay, so "535 5.7.8 Go away"
        // becomes "(AUTH: 535 5.7.8)".
        o.Refuse = { { QString::fromLatin1(c.Step), QString::fromLatin1(c.Reply) } };
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, server.Port());
        m.SetUserId(o.User);
        m.SetPassword(o.Password);
        QTemporaryDir dir;
        m.SetLogname(dir.filePath(QStringLiteral("LvSmtp.log")));
        m.SetWriteLogFile(true);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(m.Send());
        m.SetWriteLogFile(false);
        // Every refusal ends the send in well under ten seconds.
        EXPECT_LT(t.elapsed(), 10000);
        ASSERT_FALSE(m.ErrorList().isEmpty());
        EXPECT_TRUE(m.FailureReason().contains(c.Expected)) << m.FailureReason().toStdString();
        // The password never reaches the failure reason.
        EXPECT_FALSE(m.FailureReason().contains(o.Password)) << m.FailureReason().toStdString();
        EXPECT_EQ(server.Mails(), 0);
    }
}

TEST(Mailer, AServerWithoutAUsableLoginIsNamedAsSuch)
{
    TScriptedSmtpServer server;
    // The server offers only mechanisms the mailer does not use.
    ASSERT_TRUE(server.Start(scripted(QStringLiteral("XOAUTH2 GSSAPI")))) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server.Port());
    m.SetUserId(QStringLiteral("backup-user"));
    m.SetPassword(QStringLiteral("pw"));
    EXPECT_FALSE(m.Send());
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg,
        QStringLiteral("The mail server offers no login the mailer can use (AUTH: XOAUTH2 GSSAPI)"));
    // No AUTH command is sent at all.
    EXPECT_FALSE(server.Transcript().contains("AUTH"));
}

// One refused recipient of two: the other gets the mail, the refused one is
// named with the server's reply.
TEST(Mailer, ARefusedRecipientDoesNotCostTheOthersTheirMail)
{
    TScriptedSmtpOptions o = scripted(QString());
    // The key "rcpt:address" refuses only that recipient with the given reply.
    o.Refuse = { { QStringLiteral("rcpt:gone@example.org"),
        QStringLiteral("550 5.1.1 gone@example.org moved away") } };
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server.Port());
    m.Recipients().SetEMailAddresses(QStringLiteral("gone@example.org, here@example.org"));
    m.SetContinueOnFailedRecipient(true);
    EXPECT_FALSE(m.Send());
    EXPECT_EQ(server.Mails(), 1);
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    EXPECT_EQ(m.ErrorList()[0].ErrType, seFailedRecipient);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg, QStringLiteral("gone@example.org"));
    // FailureReason names the address and quotes the server's reply; the error list holds only the
    // address.
    EXPECT_EQ(m.FailureReason(),
        QStringLiteral(
            "The server refused the recipient gone@example.org (550 5.1.1 gone@example.org moved away)"));
}

// The whole mail keeps its bound, the goodbye to the server included: a
// server slow at every command, and one that stalls after the message.
TEST(Mailer, EveryMailEndsWithinItsBound)
{
    {
        TScriptedSmtpOptions o = scripted(QString());
        // At 1.5 s per reply, greeting, EHLO, MAIL and five RCPTs need over ten seconds; the 3000
        // ms deadline must end it before 3800 ms, where the 5000 ms reply time-out alone would
        // not.
        o.Delay = 1.5;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, server.Port());
        m.Recipients().Clear();
        for (int i = 0; i < 5; ++i)
            m.Recipients().Add(QString(), QStringLiteral("r%1@example.org").arg(i));
        m.SetDeadline(3000);
        m.SetReplyTimeout(5000);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(m.Send());
        EXPECT_LT(t.elapsed(), 3800);
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        EXPECT_TRUE(m.ErrorList()[0].ErrMsg.startsWith(
            QStringLiteral("The mail could not be sent within 3 seconds (")))
            << errors(m);
    }
    {
        TScriptedSmtpOptions o = scripted(QString());
        // The server answers the end of data only after 20 s, far beyond the 2000 ms reply
        // time-out.
        o.EodDelay = 20;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, server.Port());
        m.SetReplyTimeout(2000);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(m.Send());
        // The reply time-out once, not again for the QUIT.
        EXPECT_LT(t.elapsed(), 3500);
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        // The message names the step that timed out.
        EXPECT_EQ(m.ErrorList()[0].ErrMsg,
            QStringLiteral("The mail server did not answer within 2 seconds (end of data)"));
    }
    {
        // A second a reply: the message is taken after about six seconds,
        // the answer to QUIT would come after seven.
        TScriptedSmtpOptions o = scripted(QString());
        o.Delay = 1;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, server.Port());
        // The deadline falls between the accepted message and the answer to QUIT; Send's result is
        // not checked, only that the goodbye kept within 400 ms of it.
        m.SetDeadline(6500);
        QElapsedTimer t;
        t.start();
        m.Send();
        EXPECT_LT(t.elapsed(), 6900) << errors(m);
    }
}

// A stop ends the mail where it stands and says so.
TEST(Mailer, AStopEndsTheMail)
{
    TScriptedSmtpOptions o = scripted(QString());
    o.Delay = 2;
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server.Port());
    // Stopped once the server has the connection, which answers only after
    // two seconds.
    m.StopRequested = [&server] { return server.Connections() > 0; };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(m.Send());
    // Under 1500 ms: the stop acts before the server's first reply at two seconds.
    EXPECT_LT(t.elapsed(), 1500);
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    EXPECT_TRUE(m.ErrorList()[0].ErrMsg.startsWith(QStringLiteral("Sending the mail was stopped (")))
        << errors(m);
    // The stop leaves no mail on the server.
    EXPECT_EQ(server.Mails(), 0);
}

// 8-bit text never crosses as 8-bit: no server here was told BODY=8BITMIME,
// whether it offers it or not. The text arrives whole.
TEST(Mailer, EightBitTextIsEncoded)
{
    for (const bool offered : { true, false }) {
        SCOPED_TRACE(offered ? "8BITMIME offered" : "no 8BITMIME");
        TScriptedSmtpOptions o = scripted(QString());
        // Runs both with and without 8BITMIME in the server's EHLO.
        o.No8BitMime = !offered;
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        TmMailer m;
        prepare(m, server.Port());
        m.ClearBody();
        m.AddToBody(QStringLiteral("Sicherung fehlgeschlagen: Grüße, 备份"));
        EXPECT_TRUE(m.Send()) << errors(m);
        const QByteArray raw = server.LastMessage();
        ASSERT_FALSE(raw.isEmpty());
        // Every byte of the received message must be 7-bit.
        for (char c : raw)
            ASSERT_LT(static_cast<unsigned char>(c), 128u) << raw.toStdString();
        EXPECT_TRUE(raw.contains("Content-Transfer-Encoding: quoted-printable")) << raw.toStdString();
        // The UTF-8 bytes of ü and ß turn into =C3=BC and =C3=9F in quoted-printable.
        EXPECT_TRUE(raw.contains("Gr=C3=BC=C3=9Fe")) << raw.toStdString();
    }
}

namespace {

// Control characters that would act on a terminal, as a hostile server
// sends them: ESC sequences (clear screen, set title, colours), BEL, and
// CSI as a C1 control, once as a character (UTF-8) and once as a raw byte.
const QString hostileText = QStringLiteral(
    "\\x1B[2J\\x1B[H\\x1B]0;owned\\x07\\xC2\\x9B31m\\x9B32m\\x7F ==> Backup groups run without errors");

// What no text from a server may hold once the mailer has it.
bool holdsControls(const QString& Text)
{
    // Flags C0 controls below 0x20, DEL and the C1 range 0x7F–0x9F, and the low-surrogate range
    // 0xDC00–0xDFFF.
    return std::any_of(Text.begin(), Text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0xDC00 && u < 0xE000);
    });
}

bool holdsControls(const QByteArray& Log)
{
    for (const QByteArray& line : Log.split('\n')) {
        // Each log line loses its CR first, since CRLF ends every line.
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        // A lone 0x9B byte is not valid UTF-8, so besides the decoded check both its UTF-8 form
        // and the raw byte are looked for.
        if (holdsControls(QString::fromUtf8(text)) || text.contains("\xC2\x9B") || text.contains('\x9B'))
            return true;
    }
    return false;
}

} // namespace

// What a server says reaches the error list, the failure reason and the
// protocol log only as harmless text: its EHLO lines and its refusals,
// whatever controls they carry. The server is named "localhost", which the
// mailer looks up itself.
TEST(Mailer, ServerTextReachesNoLogOrMessageRaw)
{
    struct Case {
        const char* Name;
        TScriptedSmtpOptions Options;
        bool Login;
        QString Reason;
    } cases[] = {
        { "EHLO offers only an unknown login", scripted(QString()), true,
            QStringLiteral("The mail server offers no login the mailer can use (AUTH: XOAUTH2 ") },
        { "MAIL FROM refused", scripted(QString()), false,
            QStringLiteral("The mail server refused the mail (MAIL FROM: 550 ") },
        { "recipient refused", scripted(QString()), false,
            QStringLiteral("The server refused the recipient admin@example.org (550 ") },
    };
    // The hostile text goes into an EHLO AUTH line, a MAIL FROM refusal and a refusal of one
    // recipient.
    cases[0].Options.EhloLines = { QStringLiteral("AUTH XOAUTH2 ") + hostileText };
    cases[1].Options.Refuse = { { QStringLiteral("mail"), QStringLiteral("550 ") + hostileText } };
    cases[2].Options.Refuse
        = { { QStringLiteral("rcpt:admin@example.org"), QStringLiteral("550 ") + hostileText } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(c.Options)) << server.Error().toStdString();
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
        TmMailer m;
        prepare(m, server.Port());
        m.SetHost(QStringLiteral("localhost"));
        m.Recipients().SetEMailAddresses(QStringLiteral("admin@example.org, here@example.org"));
        m.SetContinueOnFailedRecipient(true);
        if (c.Login) {
            m.SetUserId(QStringLiteral("backup-user"));
            m.SetPassword(QStringLiteral("pw"));
        }
        m.SetLogname(logFile);
        ASSERT_TRUE(m.SetWriteLogFile(true));
        EXPECT_FALSE(m.Send());
        m.SetWriteLogFile(false);
        // The mailer connected once, so each case ran its failure over one session.
        ASSERT_EQ(server.Connections(), 1);
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        const QString reason = m.FailureReason();
        // Each reason starts with the program's own sentence and step.
        EXPECT_TRUE(reason.startsWith(c.Reason)) << reason.toStdString();
        // The text is there, its controls are shown as what they are.
        EXPECT_TRUE(reason.contains(QStringLiteral("\\x1B]0;owned\\x07"))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("\\x9B31m\\x9B32m"))) << reason.toStdString();
        for (const TSendError& e : m.ErrorList()) {
            // Neither an error's message nor the server reply it keeps may hold controls.
            EXPECT_FALSE(holdsControls(e.ErrMsg)) << e.ErrMsg.toStdString();
            EXPECT_FALSE(holdsControls(e.Reply)) << e.Reply.toStdString();
        }
        EXPECT_FALSE(holdsControls(reason)) << reason.toStdString();
        const QByteArray log = ReadFileBytes(logFile);
        // The readable text after the controls survives in the log.
        EXPECT_TRUE(log.contains("==> Backup groups run without errors")) << log.constData();
        EXPECT_FALSE(holdsControls(log)) << log.constData();
    }
}

// A server that answers the login with the password it got: a password
// with dots looks like a status code ("5.7.8"), and one may be a status
// code. Neither reaches the failure or the protocol log.
TEST(Mailer, APasswordEchoedInARefusalIsNeverShown)
{
    // Expected keeps the 535 code and a status code only when that status differs from the
    // password; any other reply text is dropped.
    struct Case {
        QString Password;
        QString Reply;
        QString Expected;
    } cases[] = {
        { QStringLiteral("hunter.two.secret"), QStringLiteral("535 hunter.two.secret"),
            QStringLiteral("Authentication Failed (AUTH: 535)") },
        { QStringLiteral("hunter.two.secret"), QStringLiteral("535 5.7.8 hunter.two.secret"),
            QStringLiteral("Authentication Failed (AUTH: 535 5.7.8)") },
        { QStringLiteral("5.7.8"), QStringLiteral("535 5.7.8 5.7.8"),
            QStringLiteral("Authentication Failed (AUTH: 535)") },
        { QStringLiteral("a.b.c"), QStringLiteral("535 YS5iLmM="),
            QStringLiteral("Authentication Failed (AUTH: 535)") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply.toStdString());
        TScriptedSmtpOptions o = scripted(QStringLiteral("LOGIN"));
        o.Refuse = { { QStringLiteral("auth"), c.Reply } };
        TScriptedSmtpServer server;
        ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("LvSmtp.log"));
        TmMailer m;
        prepare(m, server.Port());
        m.SetUserId(o.User);
        m.SetPassword(c.Password);
        m.SetLogname(logFile);
        ASSERT_TRUE(m.SetWriteLogFile(true));
        EXPECT_FALSE(m.Send());
        m.SetWriteLogFile(false);
        EXPECT_EQ(m.FailureReason(), c.Expected);
        const QByteArray log = ReadFileBytes(logFile);
        // Neither the password nor its base64 appears in the log.
        EXPECT_FALSE(log.contains(c.Password.toUtf8())) << log.constData();
        EXPECT_FALSE(log.contains(c.Password.toUtf8().toBase64())) << log.constData();
    }
}

// A reply beyond what libcurl takes is named as such, not as a server that
// went away.
TEST(Mailer, AReplyTooLargeIsNamed)
{
    TScriptedSmtpOptions o = scripted(QString());
    // EhloFill of 6000 swells the EHLO reply, and the failure must name EHLO as the step.
    o.EhloFill = 6000;
    TScriptedSmtpServer server;
    ASSERT_TRUE(server.Start(o)) << server.Error().toStdString();
    TmMailer m;
    prepare(m, server.Port());
    EXPECT_FALSE(m.Send());
    ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
    EXPECT_EQ(m.ErrorList()[0].ErrMsg, QStringLiteral("The mail server's reply was too large (EHLO)"));
}

// A name server that never answers: the lookup keeps the mail's deadline
// and ends at a stop, while the system's resolver would wait on for ten
// seconds and more.
TEST(Mailer, ANameLookupThatNeverAnswersKeepsTheBoundAndAStop)
{
    TSilentNameServer dns;
    // The silent name server needs root; otherwise the test is skipped with its error as reason.
    if (::geteuid() != 0)
        GTEST_SKIP() << dns.Error().toStdString();
    ASSERT_TRUE(dns.Ready()) << dns.Error().toStdString();
    for (const bool stop : { false, true }) {
        SCOPED_TRACE(stop ? "stopped" : "deadline");
        TmMailer m;
        // Port 25 is never reached: the name lookup never answers.
        prepare(m, 25);
        m.SetHost(QStringLiteral("mail.never-answers.example"));
        // Stopped as soon as the name server has the question.
        m.SetDeadline(stop ? 60000 : 2000);
        if (stop)
            m.StopRequested = [&dns] { return dns.Asked(0); };
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(m.Send());
        // Both cases end in under six seconds: by the 2000 ms deadline, or by the stop under a
        // 60000 ms deadline that cannot be the cause.
        EXPECT_LT(t.elapsed(), 6000);
        EXPECT_TRUE(dns.Asked(0));
        ASSERT_EQ(m.ErrorList().size(), 1) << errors(m);
        // The message names the name lookup as the step.
        EXPECT_EQ(m.ErrorList()[0].ErrMsg,
            stop ? QStringLiteral("Sending the mail was stopped (name lookup)")
                 : QStringLiteral("The mail could not be sent within 2 seconds (name lookup)"));
    }
}
