/*
 * Runs the Python SMTP test scripts as child processes and reads back what they leave in each
 * server's temporary folder. Certificates are made once per test program with openssl. The CA and
 * an untrusted certificate are self-signed, three leaf certificates are issued by that CA, and the
 * client key gets an encrypted copy. Start turns the options into command-line arguments, and
 * startServer waits for a "READY <port>" line on the script's standard output. The destructors
 * close the script's input and kill it only if it has not ended within five seconds. Mails are
 * read from files numbered from 1, and connections are counted from the lines of a "connections"
 * file.
 */
#include "SmtpTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

namespace {

// Debian's Python has aiosmtpd; an interpreter of its own earlier on PATH
// may not.
const QString Python = QStringLiteral("/usr/bin/python3");

// Returns '' on success, else a message; with merged channels the message includes openssl's
// standard output and standard error.
QString runOpenssl(const QString& Dir, const QStringList& Args)
{
    QProcess p;
    p.setWorkingDirectory(Dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), Args);
    if (!p.waitForStarted(10000))
        return QStringLiteral("openssl cannot be started: ") + p.errorString();
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("openssl ") + Args.join(u' ') + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(p.readAll());
    return QString();
}

// Arguments for a new unencrypted P-256 key, shared by the self-signed certificates and the leaf
// requests.
const QStringList ecKey = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };

QString serial()
{
    // A random 64-bit value shifted right once, so it fits in 63 bits, written as hex such as
    // "0x1a2b…"; each certificate gets a fresh one.
    return QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 0, 16);
}

// A key and a certificate for Name issued by the CA in Dir.
QString issue(const QString& Dir, const QString& Name, const QString& AltNames, const QString& Usage)
{
    // Makes Name.key and Name.csr in Dir with subject CN=Name; the CN is just the file name, so
    // host matching rests on subjectAltName.
    QString e = runOpenssl(Dir,
        QStringList { QStringLiteral("req"), QStringLiteral("-new") } + ecKey
            + QStringList { QStringLiteral("-keyout"), Name + QStringLiteral(".key"), QStringLiteral("-out"),
                Name + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + Name });
    if (!e.isEmpty())
        return e;
    // For "otherhost" the file reads "basicConstraints=CA:FALSE", "keyUsage=digitalSignature",
    // "extendedKeyUsage=serverAuth", "subjectAltName=DNS:mail.invalid"; with empty AltNames, as
    // for the client, the subjectAltName line is left out.
    QFile ext(Dir + u'/' + Name + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + ext.fileName();
    ext.write(
        QStringLiteral("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=%1\n%2")
            .arg(Usage, AltNames.isEmpty() ? QString() : QStringLiteral("subjectAltName=") + AltNames + u'\n')
            .toUtf8());
    ext.close();
    // Signs the request with ca.pem and ca.key in Dir, so the CA must exist before any leaf; each
    // leaf is valid for two days.
    return runOpenssl(Dir,
        { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            Name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-set_serial"), serial(),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
            Name + QStringLiteral(".ext"), QStringLiteral("-out"), Name + QStringLiteral(".pem") });
}

QString makeCertificates(const QString& Dir)
{
    const QString selfSigned[][3] = {
        { QStringLiteral("ca"), QStringLiteral("/CN=Lv Test CA"),
            QStringLiteral("basicConstraints=critical,CA:TRUE") },
        { QStringLiteral("untrusted"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1") },
    };
    for (const auto& s : selfSigned) {
        QString e = runOpenssl(Dir,
            QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ecKey
                + QStringList { QStringLiteral("-keyout"), s[0] + QStringLiteral(".key"),
                    QStringLiteral("-out"), s[0] + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-set_serial"), serial(), QStringLiteral("-subj"),
                    s[1], QStringLiteral("-addext"), s[2] });
        if (!e.isEmpty())
            return e;
    }
    // "otherhost" chains to the trusted CA but names another host; "client" has no alternative
    // names and is usable only for client authentication.
    const QString leaves[][3] = {
        { QStringLiteral("server"), QStringLiteral("DNS:localhost,IP:127.0.0.1"),
            QStringLiteral("serverAuth") },
        { QStringLiteral("otherhost"), QStringLiteral("DNS:mail.invalid"), QStringLiteral("serverAuth") },
        { QStringLiteral("client"), QString(), QStringLiteral("clientAuth") },
    };
    for (const auto& l : leaves)
        if (QString e = issue(Dir, l[0], l[1], l[2]); !e.isEmpty())
            return e;
    // Writes an AES-256 encrypted copy of client.key under the same passphrase that Get stores in
    // ClientKeyPass.
    return runOpenssl(Dir,
        { QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("client.key"),
            QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:client key pass"),
            QStringLiteral("-out"), QStringLiteral("client-enc.key") });
}

// Gives an empty array for a missing or unreadable file, which callers count as no lines or no
// bytes.
QByteArray readAll(const QString& Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts Script with Python and reads the port from its "READY <port>" line.
bool startServer(const QTemporaryDir& Dir, const QString& Script, const QStringList& Args,
    std::unique_ptr<QProcess>& Process, int& Port, QString& Error)
{
    // Standard error goes to a file in the server's folder, to be appended to the error text if
    // the server does not come up.
    const QString errFile = Dir.filePath(QStringLiteral("server.err"));
    Process = std::make_unique<QProcess>();
    Process->setStandardErrorFile(errFile);
    Process->start(Python, QStringList { Script } + Args);
    if (!Process->waitForStarted(10000)) {
        Error = Python + QStringLiteral(" cannot be started: ") + Process->errorString();
        return false;
    }
    QByteArray out;
    // One 30-second deadline covers all reads; output is accumulated because the first line may
    // arrive in pieces, and the loop also ends if the script exits.
    const QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && Process->state() == QProcess::Running && !deadline.hasExpired()) {
        Process->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += Process->readAllStandardOutput();
    }
    // Only the first line counts; without a newline, left(-1) keeps all of out. "READY 2525\n"
    // gives port 2525, and any other line leaves Port unchanged.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (line.startsWith("READY "))
        Port = line.mid(6).toInt();
    if (Port <= 0) {
        // Gives a failing script up to a second to end before its error file is read.
        Process->waitForFinished(1000);
        Error = QStringLiteral("the SMTP test server did not come up: ") + QString::fromUtf8(out)
            + QString::fromUtf8(readAll(errFile));
        return false;
    }
    return true;
}

// The server ends when its input closes; kill it only when it does not.
void stopServer(std::unique_ptr<QProcess>& Process)
{
    if (!Process)
        return;
    // Closing the script's input is what asks it to end; kill is the fallback after five seconds.
    Process->closeWriteChannel();
    if (!Process->waitForFinished(5000)) {
        Process->kill();
        Process->waitForFinished(5000);
    }
}

// A value that is not an array gives an empty list, and a non-string element becomes ''.
QStringList strings(const QJsonValue& V)
{
    QStringList out;
    for (const QJsonValue& s : V.toArray())
        out << s.toString();
    return out;
}

} // namespace

const TTestCertificates& TTestCertificates::Get()
{
    // A function-local static is built on the first call only, and its FDir keeps the files until
    // the program ends; the paths are set even when Error is not empty.
    static TTestCertificates certs = [] {
        TTestCertificates c;
        const QString d = c.FDir.path();
        // Without a valid folder openssl is not run at all.
        c.Error = c.FDir.isValid() ? makeCertificates(d) : QStringLiteral("no temporary folder");
        c.CaFile = d + QStringLiteral("/ca.pem");
        c.ServerCert = d + QStringLiteral("/server.pem");
        c.ServerKey = d + QStringLiteral("/server.key");
        c.OtherHostCert = d + QStringLiteral("/otherhost.pem");
        c.OtherHostKey = d + QStringLiteral("/otherhost.key");
        c.UntrustedCert = d + QStringLiteral("/untrusted.pem");
        c.UntrustedKey = d + QStringLiteral("/untrusted.key");
        c.ClientCert = d + QStringLiteral("/client.pem");
        // The encrypted copy, not client.key, is what clients are given.
        c.ClientKey = d + QStringLiteral("/client-enc.key");
        c.ClientKeyPass = QStringLiteral("client key pass");
        return c;
    }();
    return certs;
}

QString TReceivedMail::MailFrom() const
{
    return Info.value(QStringLiteral("mail_from")).toString();
}

QStringList TReceivedMail::RcptTos() const
{
    return strings(Info.value(QStringLiteral("rcpt_tos")));
}

QString TReceivedMail::Login() const
{
    return Info.value(QStringLiteral("login")).toString();
}

QString TReceivedMail::Helo() const
{
    return Info.value(QStringLiteral("helo")).toString();
}

bool TReceivedMail::Tls() const
{
    return Info.value(QStringLiteral("tls")).toBool();
}

QStringList TReceivedMail::Header(const QString& Name) const
{
    // The JSON keys are lower case, so a header is found whatever the case of Name; a missing
    // header gives an empty list.
    return strings(Info.value(QStringLiteral("headers")).toObject().value(Name.toLower()));
}

QStringList TReceivedMail::RawHeader(const QString& Name) const
{
    return strings(Info.value(QStringLiteral("raw_headers")).toObject().value(Name.toLower()));
}

QJsonArray TReceivedMail::Parts() const
{
    return Info.value(QStringLiteral("parts")).toArray();
}

QByteArray TReceivedMail::Payload(int Index) const
{
    // The payload is stored as base64 text; a part without one, such as a container, decodes to an
    // empty array.
    return QByteArray::fromBase64(
        Parts().at(Index).toObject().value(QStringLiteral("payload")).toString().toLatin1());
}

TSmtpTestServer::TSmtpTestServer() = default;

TSmtpTestServer::~TSmtpTestServer()
{
    stopServer(FProcess);
}

bool TSmtpTestServer::Start(const TSmtpServerOptions& Options)
{
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder for the SMTP server");
        return false;
    }
    QStringList args { QStringLiteral("--out"), FDir.path() };
    // Certificates are made only when TLS is asked for, so plain servers never need openssl.
    if (Options.Tls != TSmtpTls::Plain) {
        const TTestCertificates& c = TTestCertificates::Get();
        if (!c.Error.isEmpty()) {
            FError = c.Error;
            return false;
        }
        const bool untrusted = Options.Cert == TSmtpCert::Untrusted;
        const bool other = Options.Cert == TSmtpCert::OtherHost;
        // Untrusted selects the self-signed pair, OtherHost the otherhost pair, and anything else
        // the trusted server pair.
        args << QStringLiteral("--mode")
             << (Options.Tls == TSmtpTls::StartTls ? QStringLiteral("starttls") : QStringLiteral("implicit"))
             << QStringLiteral("--cert")
             << (untrusted      ? c.UntrustedCert
                        : other ? c.OtherHostCert
                                : c.ServerCert)
             << QStringLiteral("--key")
             << (untrusted      ? c.UntrustedKey
                        : other ? c.OtherHostKey
                                : c.ServerKey);
        // Only passed with TLS; RequireClientCert has no effect on a plain server.
        if (Options.RequireClientCert)
            args << QStringLiteral("--client-ca") << c.CaFile;
    }
    if (!Options.Auth.isEmpty())
        args << QStringLiteral("--auth") << Options.Auth;
    // User and password are always passed, even when empty.
    args << QStringLiteral("--user") << Options.User << QStringLiteral("--password") << Options.Password;
    for (const QString& r : Options.Refuse)
        args << QStringLiteral("--refuse") << r;

    return startServer(FDir, QStringLiteral(LV_SMTP_TEST_SERVER), args, FProcess, FPort, FError);
}

QList<TReceivedMail> TSmtpTestServer::Mails() const
{
    QList<TReceivedMail> mails;
    // Numbering starts at 1 and stops at the first missing .json; a missing .eml only leaves Raw
    // empty.
    for (int i = 1;; ++i) {
        const QString base = FDir.filePath(QString::number(i));
        if (!QFile::exists(base + QStringLiteral(".json")))
            break;
        TReceivedMail m;
        m.Raw = readAll(base + QStringLiteral(".eml"));
        m.Info = QJsonDocument::fromJson(readAll(base + QStringLiteral(".json"))).object();
        mails << m;
    }
    return mails;
}

int TSmtpTestServer::Connections() const
{
    // One line per connection; a missing file gives 0.
    return static_cast<int>(readAll(FDir.filePath(QStringLiteral("connections"))).count('\n'));
}

TScriptedSmtpServer::TScriptedSmtpServer() = default;

TScriptedSmtpServer::~TScriptedSmtpServer()
{
    stopServer(FProcess);
}

bool TScriptedSmtpServer::Start(const TScriptedSmtpOptions& Options)
{
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder for the SMTP server");
        return false;
    }
    // Auth, user, password and delay are always passed; Delay 0.5 becomes "0.5".
    QStringList args { QStringLiteral("--out"), FDir.path(), QStringLiteral("--auth"), Options.Auth,
        QStringLiteral("--user"), Options.User, QStringLiteral("--password"), Options.Password,
        QStringLiteral("--delay"), QString::number(Options.Delay) };
    if (Options.RefuseStartTls)
        args << QStringLiteral("--starttls") << QStringLiteral("refuse");
    if (Options.MultiLineChallenge)
        args << QStringLiteral("--multiline-334");
    if (Options.DropInData)
        args << QStringLiteral("--drop-in-data");
    if (Options.NoEhlo)
        args << QStringLiteral("--no-ehlo");
    if (Options.EchoAuth)
        args << QStringLiteral("--echo-auth");
    // Each pair becomes a single argument, so {"rcpt", "550 no"} gives "--refuse" followed by
    // "rcpt=550 no".
    for (const auto& [step, reply] : Options.Refuse)
        args << QStringLiteral("--refuse") << step + u'=' + reply;
    if (Options.EodDelay > 0)
        args << QStringLiteral("--eod-delay") << QString::number(Options.EodDelay);
    if (Options.No8BitMime)
        args << QStringLiteral("--no-8bitmime");
    // Each line is one argument in the "--ehlo-line=VALUE" form.
    for (const QString& line : Options.EhloLines)
        args << QStringLiteral("--ehlo-line=") + line;
    if (Options.EhloFill > 0)
        args << QStringLiteral("--ehlo-fill") << QString::number(Options.EhloFill);
    return startServer(FDir, QStringLiteral(LV_SCRIPTED_SMTP_SERVER), args, FProcess, FPort, FError);
}

QByteArray TScriptedSmtpServer::Transcript() const
{
    return readAll(FDir.filePath(QStringLiteral("transcript")));
}

QByteArray TScriptedSmtpServer::LastMessage() const
{
    // The last message is the highest-numbered .eml file, found by counting; Mails() runs twice
    // here.
    return Mails() > 0 ? readAll(FDir.filePath(QString::number(Mails()) + QStringLiteral(".eml")))
                       : QByteArray();
}

int TScriptedSmtpServer::Mails() const
{
    int n = 0;
    // Counts .eml files from 1 until the first gap, unlike TSmtpTestServer::Mails, which looks for
    // .json files.
    while (QFile::exists(FDir.filePath(QString::number(n + 1) + QStringLiteral(".eml"))))
        ++n;
    return n;
}

int TScriptedSmtpServer::Connections() const
{
    return static_cast<int>(readAll(FDir.filePath(QStringLiteral("connections"))).count('\n'));
}
