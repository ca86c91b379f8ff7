#pragma once
// The suite's mail sender: one message (a text or HTML body, Cc and Bcc,
// extra headers, attachments) composed and sent to one SMTP server, plain,
// with STARTTLS (tried or required) or over TLS from the first byte, and
// authenticated (LOGIN, PLAIN or CRAM-MD5) when a user and a password are
// set. libcurl speaks SMTP and TLS and builds the MIME message.
//
// Send never raises: everything that went wrong is in ErrorList, so a mail
// that did not go out is never mistaken for one that did. Send blocks its
// caller until the conversation ends, but the caller's windows stay alive:
// the event loop runs while libcurl works (the caller disables what must not
// be started twice). TLS always checks the server's certificate chain and
// host name, against the system's store and the root file the mailer is
// given. The protocol log never holds a password or an authentication
// answer.
//
// "TLS if available" (stExplicit) never gives a password away: a server that
// offers STARTTLS and then refuses it gets nothing, and over a connection
// without encryption only CRAM-MD5 (which does not reveal the password) or
// no login is used. Only stNone sends a password readable on the way.
//
// Every mail ends within Deadline, delivered or failed, the closing of the
// connection included; addresses that are no valid mailbox are dropped with
// an error before anything is sent. A failure names the step it happened at
// (name lookup, connect, greeting, EHLO, STARTTLS, AUTH, MAIL FROM, RCPT TO,
// DATA, end of data) and the server's reply where there was one. 8-bit text
// goes quoted-printable: the transfer library cannot declare BODY=8BITMIME,
// and undeclared 8-bit data may be refused or altered on the way.
#include "SmtpLog.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// How the body is encoded.
enum TContentType { ctAscii, ctHtml, ctUtf8 };
// The TLS mode the caller asks for; stored as its ordinal.
enum TSecTransfer { stNone, stExplicit, stRequired, stImplicit };
enum TSendErrorType { seUnknown, seSmtp, seFailedRecipient, seNoSecure };

struct TSendError {
    TSendErrorType ErrType = seUnknown;
    QString ErrMsg;
    // For a refused recipient: the server's reply (code and text).
    QString Reply;
};
using TSendErrors = QList<TSendError>;

enum TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TWorkMode { wmRead, wmWrite };

// Supplies the pass phrase of the client key.
using TGetPassword = std::function<void(QString& APassword)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TWorkBeginEvent = std::function<void(QObject* Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(QObject* Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(QObject* Sender, TWorkMode AWorkMode)>;

// One mail address with its display name.
struct TEmailAddressItem {
    QString Name;
    QString Address;
};

// A list of mail addresses. As text, addresses are separated by commas; an
// entry may be "Name <address>" (the name quoted when it holds a comma), and
// an entry quoted as a whole, as comma texts quote entries with blanks, is
// read as if it stood without the quotes.
// Whether Address is a mailbox the sender can use (local-part@domain with
// nothing that could end it in an SMTP command): the rule by which Send
// drops a recipient, for the forms to check addresses as they are entered.
bool IsValidMailbox(const QString& Address);
// A result code of the transfer library as the user reads it, in the
// language of the program (the library's own words go to the protocol).
QString CurlResultText(int Result);

class TEmailAddressList {
public:
    const QList<TEmailAddressItem>& Items() const { return FItems; }
    int Count() const { return static_cast<int>(FItems.size()); }
    const TEmailAddressItem& operator[](int Index) const { return FItems[Index]; }
    void Add(const QString& Name, const QString& Address) { FItems.append({ Name, Address }); }
    void Clear() { FItems.clear(); }

    // Replaces the list with the addresses of Text.
    void SetEMailAddresses(const QString& Text);
    // The addresses as text: "Name <address>" or the address alone,
    // separated by ", ".
    QString EMailAddresses() const;

private:
    QList<TEmailAddressItem> FItems;
};

// The attachment list of a mailer: file paths, each optionally followed by
// "|" and a content type ("text/plain", or "octet-stream" for
// "application/octet-stream"; without one the type follows the file name).
class TAttachement {
public:
    QStringList& AttachedFiles() { return fAttachedFiles; }
    const QStringList& AttachedFiles() const { return fAttachedFiles; }
    void SetAttachedFiles(const QStringList& Value) { fAttachedFiles = Value; }
    void Clear() { fAttachedFiles.clear(); }

private:
    QStringList fAttachedFiles;
};

class TmMailer : public QObject {
    Q_OBJECT
public:
    // Path is the folder Root, Cert and Key are relative to (absolute names
    // are taken as they stand). Root adds a CA to the system's store; Cert
    // and Key (with its pass phrase Pwd) are a client certificate. Any of
    // them may be empty. A named file that is missing or unreadable leaves
    // the mailer without TLS.
    TmMailer(QObject* AOwner, const QString& Path, const QString& Root, const QString& Cert,
        const QString& Key, const QString& Pwd);
    // No root file, no client certificate: TLS with the system's store.
    explicit TmMailer(QObject* AOwner = nullptr);
    ~TmMailer() override;

    QString About() const { return fAbout; }

    QStringList& Body() { return fBody; }
    void SetBody(const QStringList& Value) { fBody = Value; }
    void ClearBody() { fBody.clear(); }
    void AddToBody(const QString& AText) { fBody.append(AText); }
    QStringList& HTMLBody() { return fHTMLBody; }
    void SetHTMLBody(const QStringList& Value) { fHTMLBody = Value; }

    TAttachement& Attachments() { return fAttachments; }

    QString Host() const { return fHost; }
    void SetHost(const QString& Value) { fHost = Value; }
    int Port() const { return fPort; }
    void SetPort(int Value) { fPort = Value; }
    QString UserId() const { return fUserId; }
    void SetUserId(const QString& Value) { fUserId = Value; }
    QString Password() const { return fPassword; }
    void SetPassword(const QString& Value) { fPassword = Value; }
    QString HeloName() const { return fHeloName; }
    void SetHeloName(const QString& Value) { fHeloName = Value; }
    TIdMessagePriority Priority() const { return fPriority; }
    void SetPriority(TIdMessagePriority Value) { fPriority = Value; }

    TEmailAddressItem& From() { return fFrom; }
    TEmailAddressList& Recipients() { return fRecipients; }
    TEmailAddressList& CCList() { return fCC; }
    TEmailAddressList& BCCList() { return fBCC; }
    QString Subject() const { return fSubject; }
    void SetSubject(const QString& Value) { fSubject = Value; }
    TContentType ContentType() const { return fContentType; }
    void SetContentType(TContentType Value) { fContentType = Value; }
    void SetSecureTransfer(TSecTransfer Value) { fSecureTransfer = Value; }
    bool ContinueOnFailedRecipient() const { return fContinueOnFailedRecipient; }
    void SetContinueOnFailedRecipient(bool Value) { fContinueOnFailedRecipient = Value; }

    // Header Id gets the value Contents, replacing an earlier one of the same
    // name (letter case ignored); an empty Contents removes it.
    void ClearExtraHeaders() { fExtraHeaders.clear(); }
    void AddExtraHeader(const QString& fId, const QString& fContents);

    // The failures of the last Send.
    const TSendErrors& ErrorList() const { return fErrorList; }
    // Why the last Send failed, as one line for a log: the texts of
    // ErrorList joined by "; " (refused recipients by their address and the
    // server's reply); ''
    // after a mail that went out without errors.
    QString FailureReason() const;

    // Asked while the mail goes out, also from a thread of the mailer's own
    // (so it must be safe to call from any thread): true ends the mail at
    // once as stopped.
    std::function<bool()> StopRequested;

    // The longest a whole mail may take, connecting included (ms).
    int Deadline() const { return fDeadlineMs; }
    void SetDeadline(int Ms) { fDeadlineMs = Ms; }
    // The longest the server may take for one reply (ms; libcurl counts
    // whole seconds, rounded up).
    int ReplyTimeout() const { return fReplyTimeoutMs; }
    void SetReplyTimeout(int Ms) { fReplyTimeoutMs = Ms; }

    // The protocol log: by default "SmtpLog.txt" in the private temporary
    // folder. Changing the name while the log is open raises Exception.
    QString Logname() const;
    void SetLogname(const QString& Value);
    // True opens the log for appending, false closes it. A log that cannot
    // be opened stays closed (the result is false) and never stops a mail.
    bool SetWriteLogFile(bool Value);
    // Why the log could not be opened ('' when it could).
    QString LogOpenError() const;

    // Sends the message; true when it went out and ErrorList is empty.
    bool Send();

    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TWorkEvent OnSending;
    TWorkBeginEvent OnBeginSend;
    TWorkEndEvent OnEndSend;
    TGetPassword OnSSLPassword;

private:
    friend class TSendSession;
    void addError(TSendErrorType Type, const QString& Message);

    QString fAbout;
    QString fHost;
    int fPort = 25;
    QString fUserId;
    TEmailAddressItem fFrom;
    TEmailAddressList fRecipients;
    TEmailAddressList fCC;
    TEmailAddressList fBCC;
    QStringList fBody;
    QStringList fHTMLBody;
    QString fSubject;
    QList<QPair<QString, QString>> fExtraHeaders;
    TSmtpLog fLog;
    QString fLogname;
    QString fCertPwd;
    QString fPassword;
    QString fHeloName = QStringLiteral("Test");
    bool fTLSAvail = false;
    // Why TLS is unavailable: the TLS files that could not be read.
    QStringList fTLSProblems;
    QString fRootFile;
    QString fCertFile;
    QString fKeyFile;
    TContentType fContentType = ctAscii;
    TIdMessagePriority fPriority = mpNormal;
    TAttachement fAttachments;
    TSecTransfer fSecureTransfer = stNone;
    bool fContinueOnFailedRecipient = false;
    TSendErrors fErrorList;
    int fDeadlineMs = 120000;
    int fReplyTimeoutMs = 30000;
    bool fSending = false;
};
