#pragma once
// A real SMTP server on the loopback for the mail tests: SmtpTestServer.py
// (aiosmtpd, run with /usr/bin/python3) at a free port of 127.0.0.1, plain,
// with STARTTLS or with TLS from the first byte, offering one authentication
// mechanism at a time, refusing chosen recipients and saving every message
// it accepts for the test to read. Its certificates are made with openssl
// at test time. A server that cannot start is an error for the test to
// fail on, never a reason to skip.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A test CA and the certificates the tests need, made once per test program.
struct TTestCertificates {
    // Made on first use; when openssl failed, Error says why.
    static const TTestCertificates& Get();

    QString Error;
    // The CA that issued the trusted server certificate and the client
    // certificate: what a client is told to trust.
    QString CaFile;
    // For localhost and 127.0.0.1, issued by the CA.
    QString ServerCert, ServerKey;
    // For another host name only, issued by the CA.
    QString OtherHostCert, OtherHostKey;
    // For 127.0.0.1, but self-signed: no client trusts it.
    QString UntrustedCert, UntrustedKey;
    // A client certificate issued by the CA; its key is encrypted with
    // ClientKeyPass.
    QString ClientCert, ClientKey, ClientKeyPass;

private:
    QTemporaryDir FDir;
};

enum class TSmtpTls { Plain, StartTls, Implicit };
enum class TSmtpCert { Trusted, OtherHost, Untrusted };

struct TSmtpServerOptions {
    TSmtpTls Tls = TSmtpTls::Plain;
    TSmtpCert Cert = TSmtpCert::Trusted;
    // The TLS handshake fails without a client certificate of the test CA.
    bool RequireClientCert = false;
    // The one mechanism offered ("LOGIN", "PLAIN", "CRAM-MD5"); '' for none.
    QString Auth;
    QString User;
    QString Password;
    // Recipients answered with 550.
    QStringList Refuse;
};

// One message the server accepted.
struct TReceivedMail {
    // The bytes after DATA.
    QByteArray Raw;
    // Envelope and message as Python's mail parser read them.
    QJsonObject Info;

    QString MailFrom() const;
    QStringList RcptTos() const;
    // The user that authenticated; '' without authentication.
    QString Login() const;
    // The name the client gave in EHLO.
    QString Helo() const;
    // The message came over TLS.
    bool Tls() const;
    // The values of a header, decoded (RFC 2047 words read) or as they stand.
    QStringList Header(const QString& Name) const;
    QStringList RawHeader(const QString& Name) const;
    // Every MIME part in order, the containers included: content_type,
    // charset, cte, disposition, filename, multipart and (for leaves) the
    // decoded payload in base64.
    QJsonArray Parts() const;
    // The decoded payload of part Index.
    QByteArray Payload(int Index) const;
};

class TSmtpTestServer {
public:
    TSmtpTestServer();
    // Stops the server.
    ~TSmtpTestServer();
    TSmtpTestServer(const TSmtpTestServer&) = delete;
    TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

    // Starts the server; false, with Error() telling why, when it did not
    // come up.
    bool Start(const TSmtpServerOptions& Options = {});
    QString Error() const { return FError; }
    int Port() const { return FPort; }
    // The messages accepted so far, in order.
    QList<TReceivedMail> Mails() const;
    // The connections made so far.
    int Connections() const;

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
    QString FError;
};

// A scripted SMTP server for the dialogues a real server would not hold
// (ScriptedSmtpServer.py): STARTTLS offered and then refused, AUTH
// challenges as multi-line 334 replies, a delay before every reply, the
// connection closed in the middle of the message, the client's login
// answers echoed in the server's reply. It records every byte
// the client sends.
struct TScriptedSmtpOptions {
    // STARTTLS is offered, and the command answered with 454.
    bool RefuseStartTls = false;
    // The mechanisms offered, blank separated; '' for none.
    QString Auth;
    QString User;
    QString Password;
    // Every challenge comes as "334-" lines before the final "334 " line.
    bool MultiLineChallenge = false;
    // Seconds before every reply.
    double Delay = 0;
    // EHLO is answered with 502 (HELO works).
    bool NoEhlo = false;
    // The connection closes once the client has begun the message.
    bool DropInData = false;
    // The final reply to AUTH repeats what the client sent during the
    // login, as a hostile server could.
    bool EchoAuth = false;
    // Steps answered with a reply of the test's choice: "greeting", "ehlo",
    // "auth", "mail", "rcpt", "data", "eod" (the end of the message) or
    // "rcpt:ADDRESS" for one recipient, each with its full reply line.
    QList<QPair<QString, QString>> Refuse;
    // Seconds before the reply to the end of the message.
    double EodDelay = 0;
    // 8BITMIME is left out of the EHLO reply.
    bool No8BitMime = false;
    // Lines added to the EHLO reply (each after "250-"); in these and in
    // the replies of Refuse, "\\xHH" is sent as the byte HH.
    QStringList EhloLines;
    // So many lines of 64 bytes added to the EHLO reply.
    int EhloFill = 0;
};

class TScriptedSmtpServer {
public:
    TScriptedSmtpServer();
    ~TScriptedSmtpServer();
    TScriptedSmtpServer(const TScriptedSmtpServer&) = delete;
    TScriptedSmtpServer& operator=(const TScriptedSmtpServer&) = delete;

    bool Start(const TScriptedSmtpOptions& Options);
    QString Error() const { return FError; }
    int Port() const { return FPort; }
    // Everything the clients sent, in order.
    QByteArray Transcript() const;
    // The bytes of the message as the client sent them after DATA (dots
    // doubled), of the last accepted message ('' when none was).
    QByteArray LastMessage() const;
    // The messages accepted so far.
    int Mails() const;
    int Connections() const;

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
    QString FError;
};
