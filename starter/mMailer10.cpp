#include "mMailer10.h"

#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "WinUtils.h"
#include "XdgDirs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// libcurl's handles, owned. Not in the unnamed namespace: the send session,
// a class with linkage (the mailer's friend), holds them.
namespace MailerCurl {

struct TCurlFree {
    void operator()(CURL* P) const { curl_easy_cleanup(P); }
    void operator()(CURLU* P) const { curl_url_cleanup(P); }
    void operator()(curl_mime* P) const { curl_mime_free(P); }
    void operator()(curl_slist* P) const { curl_slist_free_all(P); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlFree>;
using TCurlUrl = std::unique_ptr<CURLU, TCurlFree>;
using TCurlMime = std::unique_ptr<curl_mime, TCurlFree>;

// A string list for libcurl; it owns its items.
class TCurlList {
public:
    void Append(const QByteArray& Item)
    {
        curl_slist* head = curl_slist_append(FHead.get(), Item.constData());
        if (!head)
            throw std::bad_alloc();
        FHead.release();
        FHead.reset(head);
    }
    curl_slist* Get() const { return FHead.get(); }

private:
    std::unique_ptr<curl_slist, TCurlFree> FHead;
};

} // namespace MailerCurl

namespace {

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle driven by a multi handle, so that the caller's event loop
// can run between the steps of the transfer.
class TCurlMulti {
public:
    explicit TCurlMulti(CURL* Easy)
        : FMulti(curl_multi_init())
        , FEasy(Easy)
    {
        if (!FMulti || curl_multi_add_handle(FMulti, FEasy) != CURLM_OK) {
            if (FMulti)
                curl_multi_cleanup(FMulti);
            throw std::bad_alloc();
        }
    }
    ~TCurlMulti()
    {
        curl_multi_remove_handle(FMulti, FEasy);
        curl_multi_cleanup(FMulti);
    }
    TCurlMulti(const TCurlMulti&) = delete;
    TCurlMulti& operator=(const TCurlMulti&) = delete;
    CURLM* Get() const { return FMulti; }

private:
    CURLM* FMulti;
    CURL* FEasy;
};

// What goes into the error list as it stands.
struct TSendFailure {
    TSendErrorType Type;
    QString Message;
};

constexpr int ConnectTimeoutMs = 30000;
// The step of the transfer loop: how long the event loop may wait for
// libcurl at most.
constexpr int PollMs = 25;
// Bytes of text per RFC 2047 word, so that a word stays within 75 characters.
constexpr int EncodedWordBytes = 45;
// The longest line SMTP carries, without its CR LF.
constexpr int MaxLineBytes = 998;

QString unknownErrorText()
{
    return Tr(
        "Unknown or other error: Can not determine owner, other error, or the error can not be revealed.");
}

bool isControl(QChar C)
{
    return C.unicode() < 32 || C.unicode() == 127;
}

// An enhanced status code ("5.7.8"): class, subject and detail.
bool isStatusCode(const QByteArray& Word)
{
    const QList<QByteArray> parts = Word.split('.');
    if (parts.size() != 3 || Word.size() < 5 || !(Word[0] == '2' || Word[0] == '4' || Word[0] == '5')
        || parts[0].size() != 1)
        return false;
    for (const QByteArray& p : parts)
        if (p.isEmpty() || p.size() > 3
            || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    return true;
}

// A name lookup of our own, which the mail can leave behind: libcurl joins
// its resolver thread when a transfer ends early, so a name server that
// never answers would hold the mail beyond its deadline and a stop. The
// thread owns its half of the state and ends when the system's resolver
// gives up; nobody waits for it.
struct TLookup {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
    // "1.2.3.4" or "[::1]", as CURLOPT_RESOLVE takes them.
    std::vector<std::string> Addresses;
};

void lookUp(const std::shared_ptr<TLookup>& State, const std::string& Host, const std::string& Port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Host.c_str(), Port.c_str(), &hints, &found);
    std::vector<std::string> list;
    for (const addrinfo* a = rc == 0 ? found : nullptr; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        std::string address;
        if (a->ai_family == AF_INET
            && ::inet_ntop(
                AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
            address = text;
        else if (a->ai_family == AF_INET6
            && ::inet_ntop(
                AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text))
            address = '[' + std::string(text) + ']';
        if (!address.empty() && std::find(list.begin(), list.end(), address) == list.end())
            list.push_back(address);
    }
    if (found)
        ::freeaddrinfo(found);
    const std::lock_guard<std::mutex> guard(State->Lock);
    State->Error = rc != 0 ? rc : list.empty() ? EAI_NONAME : 0;
    State->Addresses = std::move(list);
    State->Finished = true;
    State->Done.notify_all();
}

// A server reply as the log shows it during the login: each line keeps its
// reply code ("535 ", "334-") and its line end, its text becomes "xxxxxx".
// A hostile server may repeat the client's answers there.
QByteArray maskedReply(const QByteArray& Block)
{
    QByteArray out;
    qsizetype from = 0;
    while (from < Block.size()) {
        qsizetype end = Block.indexOf('\n', from);
        end = end < 0 ? Block.size() : end + 1;
        QByteArray line = Block.mid(from, end - from);
        from = end;
        qsizetype body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r'))
            --body;
        const QByteArray lineEnd = line.mid(body);
        const bool coded = body >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
            && std::isdigit(static_cast<unsigned char>(line[1]))
            && std::isdigit(static_cast<unsigned char>(line[2]))
            && (body == 3 || line[3] == ' ' || line[3] == '-');
        out += (coded ? line.left(std::min<qsizetype>(body, 4)) : QByteArray()) + "xxxxxx" + lineEnd;
    }
    return out;
}

// Text that goes into one header line: runs of control characters (line
// breaks above all, which would start a header of their own) become one
// blank.
QString oneLine(const QString& S)
{
    QString out;
    out.reserve(S.size());
    bool gap = false;
    for (QChar c : S) {
        if (isControl(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out += u' ';
        gap = false;
        out += c;
    }
    return out.trimmed();
}

// An address for a header or an SMTP command: control characters dropped,
// so that no line break can add a command or a header.
QString cleanAddress(const QString& S)
{
    QString out;
    for (QChar c : S)
        if (!isControl(c))
            out += c;
    return out.trimmed();
}

// A character of a mail address beyond ASCII (internationalised mail):
// printable, no blank of any kind.
bool isWideAddressChar(char32_t C)
{
    return C > 127 && QChar::isPrint(C) && !QChar::isSpace(C);
}

bool isAtext(char32_t C)
{
    static const QByteArray specials = "!#$%&'*+-/=?^_`{|}~";
    return (C < 128
               && (std::isalnum(static_cast<unsigned char>(C)) || specials.contains(static_cast<char>(C))))
        || isWideAddressChar(C);
}

bool validLocalPart(const std::u32string& L)
{
    if (L.empty())
        return false;
    if (L.front() == U'"') {
        if (L.size() < 2 || L.back() != U'"')
            return false;
        for (std::size_t i = 1; i + 1 < L.size(); ++i) {
            char32_t c = L[i];
            if (c == U'\\') {
                if (++i + 1 >= L.size())
                    return false;
                c = L[i];
                if (c < 32 || c == 127)
                    return false;
            } else if (c == U'"' || (c < 32 || c == 127) || (c > 127 && !isWideAddressChar(c))) {
                return false;
            }
        }
        return true;
    }
    bool atomStart = true;
    for (char32_t c : L) {
        if (c == U'.') {
            if (atomStart)
                return false;
            atomStart = true;
        } else if (isAtext(c)) {
            atomStart = false;
        } else {
            return false;
        }
    }
    return !atomStart;
}

bool validDomain(const std::u32string& D)
{
    if (D.empty())
        return false;
    if (D.front() == U'[') {
        if (D.size() < 3 || D.back() != U']')
            return false;
        for (std::size_t i = 1; i + 1 < D.size(); ++i)
            if (D[i] < 33 || D[i] > 126 || D[i] == U'[' || D[i] == U']' || D[i] == U'\\')
                return false;
        return true;
    }
    std::size_t label = 0;
    char32_t last = U'.';
    for (char32_t c : D) {
        if (c == U'.') {
            if (label == 0 || last == U'-')
                return false;
            label = 0;
        } else if ((c < 128 && std::isalnum(static_cast<unsigned char>(c))) || isWideAddressChar(c)
            || (c == U'-' && label > 0)) {
            if (++label > 63)
                return false;
        } else {
            return false;
        }
        last = c;
    }
    return label > 0 && last != U'-';
}

// A mailbox as SMTP carries it, local-part@domain: nothing that could end
// the address in a command or add parameters to it (">", blanks, control
// characters) gets through.
bool validMailbox(const QString& Address)
{
    const qsizetype at = Address.lastIndexOf(u'@');
    if (at <= 0 || Address.size() > 254)
        return false;
    const QString local = Address.left(at);
    const QString domain = Address.mid(at + 1);
    return local.toUtf8().size() <= 64 && domain.toUtf8().size() <= 255
        && validLocalPart(local.toStdU32String()) && validDomain(domain.toStdU32String());
}

// An address as an error message shows it: control characters as "?".
QString shownAddress(const QString& Address)
{
    QString out = Address;
    for (QChar& c : out)
        if (c.unicode() < 32 || (c.unicode() >= 127 && c.unicode() < 160))
            c = u'?';
    return out;
}

bool isPlainAscii(const QString& S)
{
    for (QChar c : S)
        if (c.unicode() < 32 || c.unicode() > 126)
            return false;
    return true;
}

// RFC 2047 words of the UTF-8 text, folded onto lines of their own.
QByteArray encodedWords(const QString& Text)
{
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < Text.size();) {
        const qsizetype n = Text[i].isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
        const QByteArray ch = Text.mid(i, n).toUtf8();
        if (chunk.size() + ch.size() > EncodedWordBytes)
            flush();
        chunk += ch;
        i += n;
    }
    flush();
    return out;
}

// An unstructured header value (subject, extra headers).
QByteArray headerText(const QString& Text)
{
    const QString t = oneLine(Text);
    if (isPlainAscii(t) && t.size() <= MaxLineBytes - 100)
        return t.toLatin1();
    return encodedWords(t);
}

QByteArray displayName(const QString& Name)
{
    const QString n = oneLine(Name);
    if (!isPlainAscii(n))
        return encodedWords(n);
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    bool quote = false;
    for (QChar c : n)
        quote = quote || specials.contains(c);
    if (!quote)
        return n.toLatin1();
    QByteArray q = "\"";
    for (QChar c : n) {
        if (c == u'"' || c == u'\\')
            q += '\\';
        q += static_cast<char>(c.unicode());
    }
    return q + '"';
}

QByteArray mailbox(const TEmailAddressItem& Item)
{
    const QByteArray address = cleanAddress(Item.Address).toUtf8();
    const QByteArray name = displayName(Item.Name);
    if (name.isEmpty())
        return address;
    return name + " <" + address + '>';
}

// "Name: a, b, ..." folded before a line grows too long.
QByteArray addressHeader(const char* Name, const TEmailAddressList& List)
{
    QByteArray line = QByteArray(Name) + ": ";
    qsizetype column = line.size();
    bool first = true;
    for (const TEmailAddressItem& item : List.Items()) {
        if (!validMailbox(item.Address.trimmed()))
            continue;
        const QByteArray box = mailbox(item);
        if (box.isEmpty())
            continue;
        if (!first) {
            if (column + box.size() + 2 > 76) {
                line += ",\r\n ";
                column = 1;
            } else {
                line += ", ";
                column += 2;
            }
        }
        first = false;
        line += box;
        const qsizetype fold = box.lastIndexOf("\r\n");
        column = fold < 0 ? column + box.size() : box.size() - fold - 2;
    }
    return first ? QByteArray() : line;
}

bool validHeaderName(const QString& Name)
{
    if (Name.isEmpty())
        return false;
    for (QChar c : Name)
        if (c.unicode() < 33 || c.unicode() > 126 || c == u':')
            return false;
    return true;
}

// The lines of a body, each ended by CR LF (line breaks inside a line become
// CR LF too).
QByteArray bodyBytes(const QStringList& Lines, bool Utf8)
{
    QString text;
    for (const QString& line : Lines) {
        QString l = line;
        l.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        // Every body passes here: what a line quotes from outside (a
        // window's title) shows its control characters, not their effect.
        l = ShownText(l);
        text += l.replace(QStringLiteral("\n"), QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    }
    return Utf8 ? text.toUtf8() : text.toLatin1();
}

// "7bit" for plain ASCII text in lines SMTP carries; quoted-printable for
// anything else (bytes above 127, NUL bytes, lone CR or LF, long lines):
// 8-bit data need BODY=8BITMIME, which the transfer library cannot send, and
// a server without 8BITMIME may refuse or alter them.
const char* transferEncoding(const QByteArray& Data)
{
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < Data.size(); ++i) {
        const char c = Data[i];
        if (c == '\0' || static_cast<unsigned char>(c) > 127)
            return "quoted-printable";
        if (c == '\r') {
            if (i + 1 >= Data.size() || Data[i + 1] != '\n')
                return "quoted-printable";
            if (i - lineStart > MaxLineBytes)
                return "quoted-printable";
            ++i;
            lineStart = i + 1;
        } else if (c == '\n') {
            return "quoted-printable";
        }
    }
    return Data.size() - lineStart > MaxLineBytes ? "quoted-printable" : "7bit";
}

// The whole content of an attachment. Only regular files: a FIFO or a device
// would keep the mail from ever being sent.
QByteArray readAttachment(const QString& Path)
{
    auto fail = [&](const QString& Reason) {
        return TSendFailure { seSmtp,
            SafeFormat(Tr("Cannot read the attachment \"%s\": %s"), { Path, Reason }) };
    };
    const int fd = ::open(EncodeFileName(Path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw fail(SystemErrorMessage(errno));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st { };
    if (fstat(fd, &st) != 0)
        throw fail(SystemErrorMessage(errno));
    if (!S_ISREG(st.st_mode))
        throw fail(Tr("not a regular file"));
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(SystemErrorMessage(errno));
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

QString fileNameForHeader(const QString& Path)
{
    QString name = QFileInfo(Path).fileName();
    for (QChar& c : name)
        if (isControl(c))
            c = u'_';
    return name;
}

QByteArray dateHeader()
{
    return "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1();
}

QByteArray messageIdHeader(const QString& From)
{
    QString domain = From.section(u'@', -1);
    bool plain = From.contains(u'@') && !domain.isEmpty();
    for (QChar c : domain)
        plain = plain && ((c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-');
    if (!plain)
        domain = QStringLiteral("localhost.localdomain");
    const quint64 r = QRandomGenerator::system()->generate64();
    return "Message-ID: <" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.'
        + QByteArray::number(r, 36) + '@' + domain.toLatin1() + '>';
}

QByteArray priorityHeader(TIdMessagePriority Priority)
{
    switch (Priority) {
    case mpHighest:
        return "X-Priority: 1 (Highest)";
    case mpHigh:
        return "X-Priority: 2 (High)";
    case mpLow:
        return "X-Priority: 4 (Low)";
    case mpLowest:
        return "X-Priority: 5 (Lowest)";
    default:
        return QByteArray();
    }
}

// Splits an address list at the commas outside quotes and angle brackets.
QStringList splitAddressList(const QString& Text)
{
    QStringList items;
    QString item;
    bool quoted = false;
    bool angle = false;
    for (QChar c : Text) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'<')
            angle = true;
        else if (!quoted && c == u'>')
            angle = false;
        if (c == u',' && !quoted && !angle) {
            items << item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    items << item.trimmed();
    items.removeAll(QString());
    return items;
}

TEmailAddressItem parseAddress(const QString& Item, bool Unquoted)
{
    // A comma text quotes a whole entry that holds a blank.
    if (!Unquoted && Item.size() >= 2 && Item.startsWith(u'"') && Item.endsWith(u'"')) {
        QString inner = Item.mid(1, Item.size() - 2);
        return parseAddress(inner.replace(QStringLiteral("\"\""), QStringLiteral("\"")).trimmed(), true);
    }
    const qsizetype lt = Item.lastIndexOf(u'<');
    const qsizetype gt = Item.lastIndexOf(u'>');
    if (lt < 0 || gt < lt)
        return { QString(), Item.trimmed() };
    QString name = Item.left(lt).trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        name = name.mid(1, name.size() - 2);
        name.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return { name, Item.mid(lt + 1, gt - lt - 1).trimmed() };
}

} // namespace

// One conversation with the server: builds the message, runs libcurl and
// turns what passes the connection into log lines, refused recipients and
// events of the mailer.
class TSendSession {
public:
    explicit TSendSession(TmMailer& Mailer)
        : M(Mailer)
        , Log(Mailer.fLog)
    {
    }
    void Run();

private:
    static int debugCallback(CURL*, curl_infotype Type, char* Data, size_t Size, void* User);
    static int progressCallback(void* User, curl_off_t, curl_off_t, curl_off_t UlTotal, curl_off_t UlNow);
    static int closeSocketCallback(void* User, curl_socket_t Socket);
    static curl_socket_t openSocketCallback(void* User, curlsocktype Purpose, curl_sockaddr* Address);

    // The steps of the conversation a failure is named by.
    enum TStep {
        spLookup,
        spConnect,
        // With TLS from the first byte: the handshake, the certificate's
        // check included, before the server can greet.
        spTls,
        spGreeting,
        spEhlo,
        spStartTls,
        spAuth,
        spMail,
        spRcpt,
        spData,
        spEndOfData,
        spQuit
    };
    QString stepName() const;
    // Ends the connection where it stands: whatever libcurl waits for on it
    // (a reply, the QUIT's answer) fails at once.
    void cutConnection();
    // The same with FSocketLock held.
    void cutLocked();
    bool stopRequested() const { return M.StopRequested && M.StopRequested(); }
    // Cuts the connection at the deadline or a stop, also while libcurl
    // blocks inside a call (the QUIT after a transfer).
    void watch();

    void prepareEnvelope();
    // Looks Host up within the deadline and a stop; the addresses go to
    // libcurl, which then resolves nothing itself.
    void resolve(const QByteArray& Host);
    CURLcode converse(CURLU* Url, TSecTransfer Mode);
    [[noreturn]] void fail(CURLcode Result);
    void setOptions(CURL* Easy, CURLU* Url, TSecTransfer Mode);
    void buildMessage(CURL* Easy, MailerCurl::TCurlMime& Mime, MailerCurl::TCurlList& Headers);
    void received(const QByteArray& Block);
    void sentCommand(const QByteArray& Block);
    void connected();
    void disconnected();

    TmMailer& M;
    TSmtpLog& Log;
    QDeadlineTimer FDeadline;
    MailerCurl::TCurlList FRecipients;
    MailerCurl::TCurlList FResolve;
    QByteArray FFrom;
    QByteArray FUser;
    QByteArray FPassword;
    QByteArray FKeyPass;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
    bool FConnected = false;
    bool FDisconnected = false;
    bool FEncrypted = false;
    // The server listed STARTTLS in its EHLO reply.
    bool FStartTlsOffered = false;
    bool FStartTlsSent = false;
    bool FStartTlsRefused = false;
    bool FEhloSent = false;
    bool FEhloRefused = false;
    // No encryption in "TLS if available": only a login that keeps the
    // password secret.
    bool FClearOnly = false;
    // From AUTH to the server's final answer, everything the client sends
    // belongs to the login.
    bool FInAuth = false;
    bool FAuthSent = false;
    bool FDataSent = false;
    bool FTimedOut = false;
    // libcurl's bound on the connection's set-up (up to the login) is what
    // is left of the deadline.
    bool FConnectByDeadline = false;
    bool FBegun = false;
    bool FRcptPending = false;
    QString FRcpt;

    TStep FStep = spLookup;
    bool FResolved = false;
    // The server took the message (its reply to the end of data).
    bool FAccepted = false;
    // The lines of the reply being received, and the latest refusal of the
    // conversation ("STEP: code text").
    QByteArray FReply;
    QString FRefusal;
    QByteArray FAuthOffered;
    bool FStopped = false;
    bool FQuitSent = false;
    bool FReplyTooLarge = false;
    std::mutex FSocketLock;
    std::vector<curl_socket_t> FSockets;
    std::condition_variable FWake;
    bool FDone = false;
    std::atomic<bool> FCut { false };
};

void TSendSession::Run()
{
    initCurl();
    FDeadline = QDeadlineTimer(std::max(M.fDeadlineMs, 1));
    MailerCurl::TCurlUrl url(curl_url());
    if (!url)
        throw std::bad_alloc();

    const TSecTransfer mode = M.fSecureTransfer;
    QString host = M.fHost.trimmed();
    // A name beyond ASCII is looked up, and given to libcurl, in the form
    // the name servers know.
    if (const QByteArray ace = QUrl::toAce(host); !ace.isEmpty() && !host.contains(u':'))
        host = QString::fromLatin1(ace);
    const QByteArray lookupName = host.toUtf8();
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    const QByteArray helo = oneLine(M.fHeloName).toUtf8();
    CURLUcode uc = curl_url_set(url.get(), CURLUPART_SCHEME, mode == stImplicit ? "smtps" : "smtp", 0);
    if (uc == CURLUE_OK)
        uc = curl_url_set(url.get(), CURLUPART_HOST, host.toUtf8().constData(), 0);
    if (uc == CURLUE_OK)
        uc = curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(M.fPort).constData(), 0);
    // The path of an SMTP URL is the name the client gives in EHLO.
    if (uc == CURLUE_OK)
        uc = curl_url_set(url.get(), CURLUPART_PATH, ("/" + helo).constData(), CURLU_URLENCODE);
    if (uc != CURLUE_OK)
        throw TSendFailure {
            seSmtp,
            QStringLiteral("%1 (%2:%3)").arg(QString::fromUtf8(curl_url_strerror(uc)), M.fHost).arg(M.fPort)
        };
    prepareEnvelope();
    resolve(lookupName);

    std::thread watcher([this] { watch(); });
    const auto stopWatch = qScopeGuard([&] {
        {
            std::lock_guard<std::mutex> guard(FSocketLock);
            FDone = true;
        }
        FWake.notify_all();
        watcher.join();
    });

    // "If available" first insists on STARTTLS: libcurl's own fallback would
    // go on without encryption after the server refused it, and would log in
    // with any mechanism the server names.
    CURLcode result = converse(url.get(), mode == stExplicit ? stRequired : mode);
    // A server that knows no EHLO (and so no STARTTLS) is refused by
    // libcurl in this mode as well.
    const bool noTls = (result == CURLE_USE_SSL_FAILED && !FStartTlsOffered && !FStartTlsRefused)
        || (result == CURLE_REMOTE_ACCESS_DENIED && FEhloRefused);
    if (mode == stExplicit && noTls && !FTimedOut && !FStopped) {
        Log.Status(Tr("The server offers no encryption; the mail goes without it"));
        FClearOnly = true;
        result = converse(url.get(), stNone);
    }
    if (result != CURLE_OK)
        fail(result);
}

void TSendSession::resolve(const QByteArray& Host)
{
    // An address needs no lookup; libcurl takes it as it stands.
    in_addr v4 {};
    in6_addr v6 {};
    const QByteArray bare = Host.startsWith('[') && Host.endsWith(']') ? Host.mid(1, Host.size() - 2) : Host;
    if (bare.isEmpty() || ::inet_pton(AF_INET, bare.constData(), &v4) == 1
        || ::inet_pton(AF_INET6, bare.constData(), &v6) == 1)
        return;
    FStep = spLookup;
    const std::string port = std::to_string(M.fPort);
    auto state = std::make_shared<TLookup>();
    std::thread(lookUp, state, bare.toStdString(), port).detach();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state->Lock);
            state->Done.wait_for(lock,
                std::chrono::milliseconds(std::clamp<qint64>(FDeadline.remainingTime(), 1, PollMs)),
                [&] { return state->Finished; });
            if (state->Finished)
                break;
        }
        if (FDeadline.hasExpired()) {
            FTimedOut = true;
            fail(CURLE_OPERATION_TIMEDOUT);
        }
        if (stopRequested()) {
            FStopped = true;
            fail(CURLE_ABORTED_BY_CALLBACK);
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    if (state->Error != 0) {
        Log.Status(QStringLiteral("%1: %2").arg(
            QString::fromUtf8(bare), QString::fromUtf8(::gai_strerror(state->Error))));
        fail(CURLE_COULDNT_RESOLVE_HOST);
    }
    QByteArray entry = bare + ':' + QByteArray::fromStdString(port) + ':';
    for (size_t i = 0; i < state->Addresses.size(); ++i)
        entry += (i > 0 ? "," : "") + QByteArray::fromStdString(state->Addresses[i]);
    FResolve.Append(entry);
}

CURLcode TSendSession::converse(CURLU* Url, TSecTransfer Mode)
{
    FConnected = FDisconnected = FStartTlsOffered = FStartTlsSent = FStartTlsRefused = false;
    FInAuth = FAuthSent = FDataSent = FBegun = FRcptPending = false;
    FEhloSent = FEhloRefused = false;
    FStep = spLookup;
    FResolved = FAccepted = FQuitSent = FReplyTooLarge = false;
    FCut = false;
    FReply.clear();
    FRefusal.clear();
    FAuthOffered.clear();
    FErrorBuffer[0] = '\0';
    MailerCurl::TCurlMime mime;
    MailerCurl::TCurlList headers;
    MailerCurl::TCurlEasy easy(curl_easy_init());
    if (!easy)
        throw std::bad_alloc();
    buildMessage(easy.get(), mime, headers);
    setOptions(easy.get(), Url, Mode);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, mime.get());

    CURLcode result = CURLE_OK;
    {
        TCurlMulti multi(easy.get());
        int running = 1;
        while (running) {
            const CURLMcode mc = curl_multi_perform(multi.Get(), &running);
            if (mc != CURLM_OK)
                throw TSendFailure { seSmtp, QString::fromUtf8(curl_multi_strerror(mc)) };
            if (!running)
                break;
            // The deadline holds whatever the server does: a reply every few
            // seconds keeps libcurl's own time-outs from ever firing.
            if (FDeadline.hasExpired()) {
                FTimedOut = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            if (stopRequested()) {
                FStopped = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi.Get(), nullptr, 0,
                static_cast<int>(std::min<qint64>(PollMs, std::max<qint64>(FDeadline.remainingTime(), 1))),
                nullptr);
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.Get(), &left))
            if (msg->msg == CURLMSG_DONE)
                result = msg->data.result;
        // A conversation that failed or was broken off needs no goodbye: the
        // QUIT that libcurl sends as the handle goes would wait for a server
        // that may never answer.
        if (result != CURLE_OK)
            cutConnection();
    }
    // The connection closes with the handle, which ends the conversation.
    easy.reset();
    if (FBegun && M.OnEndSend)
        M.OnEndSend(&M, wmWrite);
    if (result == CURLE_OPERATION_TIMEDOUT && FDeadline.hasExpired())
        FTimedOut = true;
    // Up to the login, libcurl's own clock may end the set-up bound by the
    // deadline a moment before ours says it passed.
    if (result == CURLE_OPERATION_TIMEDOUT && FConnectByDeadline && FStep <= spAuth
        && FDeadline.remainingTime() <= 200)
        FTimedOut = true;
    if (result == CURLE_ABORTED_BY_CALLBACK && stopRequested())
        FStopped = true;
    // The watch cut the connection: what libcurl reports is the cut's
    // consequence, the stop or the deadline is the reason.
    if (FCut && result != CURLE_OK && stopRequested())
        FStopped = true;
    if (FCut && result != CURLE_OK && FDeadline.hasExpired())
        FTimedOut = true;
    return result;
}

bool IsValidMailbox(const QString& Address)
{
    return validMailbox(Address.trimmed());
}

QString CurlResultText(int Result)
{
    switch (Result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Tr("the server name is not known");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Tr("the proxy name is not known");
    case CURLE_COULDNT_CONNECT:
        return Tr("the server cannot be reached or refuses the connection");
    case CURLE_OPERATION_TIMEDOUT:
        return Tr("the server did not answer in time");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return Tr("the connection broke off");
    case CURLE_WEIRD_SERVER_REPLY:
        return Tr("the server's answer was not understood");
    case CURLE_SSL_CONNECT_ERROR:
        return Tr("the encrypted connection could not be set up");
    case CURLE_PEER_FAILED_VERIFICATION:
        return Tr("the server's certificate could not be verified");
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return Tr("a certificate file could not be used");
    case CURLE_USE_SSL_FAILED:
        return Tr("the server does not offer encryption");
    case CURLE_LOGIN_DENIED:
        return Tr("Authentication Failed");
    case CURLE_REMOTE_ACCESS_DENIED:
        return Tr("the server refused the mail");
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_ABORTED_BY_CALLBACK:
        return Tr("sending was stopped");
    case CURLE_OUT_OF_MEMORY:
        return Tr("not enough memory");
    default:
        return SafeFormat(Tr("the mail could not be sent (error %u)"), { static_cast<unsigned>(Result) });
    }
}

void TSendSession::fail(CURLcode Result)
{
    // The transfer library's own words go to the protocol; the user reads
    // the reason in the language of the program, with the step it failed at
    // and the server's reply.
    const QString raw
        = FErrorBuffer[0] ? QString::fromUtf8(FErrorBuffer) : QString::fromUtf8(curl_easy_strerror(Result));
    Log.Status(raw);
    const QString step = stepName();
    const QString detail = CurlResultText(Result);
    auto withStep = [&](const QString& Text, const QString& More) {
        return Text + QStringLiteral(" (") + step + (More.isEmpty() ? QString() : QStringLiteral(": ") + More)
            + u')';
    };
    if (FStopped)
        throw TSendFailure { seSmtp, withStep(Tr("Sending the mail was stopped"), QString()) };
    if (FTimedOut)
        throw TSendFailure { seSmtp,
            withStep(SafeFormat(Tr("The mail could not be sent within %u seconds"),
                         { static_cast<unsigned>((std::max(M.fDeadlineMs, 1) + 999) / 1000) }),
                QString()) };
    // The server said no: its reply is the reason, whatever libcurl made of it.
    if (!FRefusal.isEmpty()) {
        if (Result == CURLE_LOGIN_DENIED || FStep == spAuth)
            throw TSendFailure { seSmtp,
                Tr("Authentication Failed") + QStringLiteral(" (") + FRefusal + u')' };
        if (Result == CURLE_USE_SSL_FAILED && FStartTlsRefused)
            throw TSendFailure { seNoSecure,
                Tr("The server offered encryption and then refused it") + QStringLiteral(" (") + FRefusal
                    + u')' };
        throw TSendFailure { seSmtp,
            Tr("The mail server refused the mail") + QStringLiteral(" (") + FRefusal + u')' };
    }
    if (FReplyTooLarge)
        throw TSendFailure { seSmtp, withStep(Tr("The mail server's reply was too large"), QString()) };
    switch (Result) {
    case CURLE_USE_SSL_FAILED:
        if (FStartTlsRefused)
            throw TSendFailure { seNoSecure, Tr("The server offered encryption and then refused it") };
        break;
    case CURLE_LOGIN_DENIED:
        if (FClearOnly && !FAuthSent)
            throw TSendFailure { seSmtp,
                Tr("The server offers no encryption and no login that keeps the password secret "
                   "(CRAM-MD5)") };
        if (!FAuthSent)
            throw TSendFailure { seSmtp,
                SafeFormat(Tr("The mail server offers no login the mailer can use (AUTH: %s)"),
                    { FAuthOffered.isEmpty() ? Tr("none") : LogSafeBytes(FAuthOffered) }) };
        throw TSendFailure { seSmtp, withStep(Tr("Authentication Failed"), QString()) };
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        throw TSendFailure { seSmtp,
            withStep(SafeFormat(Tr("Cannot connect to the mail server %s:%u"),
                         { M.fHost.trimmed(), static_cast<unsigned>(M.fPort) }),
                detail) };
    case CURLE_OPERATION_TIMEDOUT:
        if (FStep == spLookup || FStep == spConnect)
            throw TSendFailure { seSmtp,
                withStep(SafeFormat(Tr("Cannot connect to the mail server %s:%u"),
                             { M.fHost.trimmed(), static_cast<unsigned>(M.fPort) }),
                    detail) };
        throw TSendFailure { seSmtp,
            withStep(SafeFormat(Tr("The mail server did not answer within %u seconds"),
                         { static_cast<unsigned>((M.fReplyTimeoutMs + 999) / 1000) }),
                QString()) };
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
        if (FDataSent)
            throw TSendFailure { seSmtp,
                withStep(Tr("The mail server closed the connection before it accepted the mail"), detail) };
        if (FConnected && Result != CURLE_WEIRD_SERVER_REPLY)
            throw TSendFailure { seSmtp, withStep(Tr("The mail server closed the connection"), detail) };
        break;
    default:
        break;
    }
    throw TSendFailure { seSmtp,
        withStep(SafeFormat(Tr("Sending the mail failed: %s"), { detail }), QString()) };
}

QString TSendSession::stepName() const
{
    switch (FStep) {
    case spLookup:
        return Tr("name lookup");
    case spConnect:
        return Tr("connect");
    case spTls:
        return QStringLiteral("TLS");
    case spGreeting:
        return Tr("greeting");
    case spEhlo:
        return QStringLiteral("EHLO");
    case spStartTls:
        return QStringLiteral("STARTTLS");
    case spAuth:
        return QStringLiteral("AUTH");
    case spMail:
        return QStringLiteral("MAIL FROM");
    case spRcpt:
        return QStringLiteral("RCPT TO");
    case spData:
        return QStringLiteral("DATA");
    case spEndOfData:
        return Tr("end of data");
    case spQuit:
        return QStringLiteral("QUIT");
    }
    return QString();
}

void TSendSession::cutConnection()
{
    std::lock_guard<std::mutex> guard(FSocketLock);
    cutLocked();
}

void TSendSession::cutLocked()
{
    // Only the descriptors libcurl still holds: it closes them through us,
    // under FSocketLock.
    for (curl_socket_t fd : FSockets)
        ::shutdown(fd, SHUT_RDWR);
    FCut = true;
}

void TSendSession::watch()
{
    std::unique_lock<std::mutex> lock(FSocketLock);
    while (!FDone) {
        if (FDeadline.hasExpired() || stopRequested())
            cutLocked();
        FWake.wait_for(
            lock, std::chrono::milliseconds(std::clamp<qint64>(FDeadline.remainingTime(), 1, PollMs)));
    }
}

void TSendSession::prepareEnvelope()
{
    const QString from = M.fFrom.Address.trimmed();
    if (!from.isEmpty() && !validMailbox(from))
        throw TSendFailure { seSmtp,
            SafeFormat(Tr("Invalid sender address \"%s\""), { shownAddress(from) }) };
    FFrom = from.toUtf8();
    for (const TEmailAddressList* list : { &M.fRecipients, &M.fCC, &M.fBCC })
        for (const TEmailAddressItem& item : list->Items()) {
            const QString a = item.Address.trimmed();
            if (a.isEmpty())
                continue;
            if (validMailbox(a))
                FRecipients.Append(a.toUtf8());
            else
                M.addError(
                    seSmtp, SafeFormat(Tr("Invalid mail address \"%s\" dropped"), { shownAddress(a) }));
        }
    if (!FRecipients.Get())
        throw TSendFailure { seSmtp, Tr("No recipients") };
}

void TSendSession::setOptions(CURL* Easy, CURLU* Url, TSecTransfer Mode)
{
    const long replySeconds = std::max<long>((M.fReplyTimeoutMs + 999) / 1000, 1);
    curl_easy_setopt(Easy, CURLOPT_CURLU, Url);
    curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    const qint64 connectMs = std::clamp<qint64>(FDeadline.remainingTime(), 1, ConnectTimeoutMs);
    FConnectByDeadline = connectMs < ConnectTimeoutMs;
    curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    // A server that stays silent, or a connection that stops moving, ends
    // the conversation after the reply time-out.
    curl_easy_setopt(Easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, replySeconds);
    // One connection per mail: it closes (after QUIT) when the mail is done.
    curl_easy_setopt(Easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(Easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(Easy, CURLOPT_DEBUGFUNCTION, &TSendSession::debugCallback);
    curl_easy_setopt(Easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &TSendSession::progressCallback);
    curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(Easy, CURLOPT_CLOSESOCKETFUNCTION, &TSendSession::closeSocketCallback);
    curl_easy_setopt(Easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(Easy, CURLOPT_OPENSOCKETFUNCTION, &TSendSession::openSocketCallback);
    curl_easy_setopt(Easy, CURLOPT_OPENSOCKETDATA, this);
    if (FResolve.Get())
        curl_easy_setopt(Easy, CURLOPT_RESOLVE, FResolve.Get());

    FEncrypted = Mode == stImplicit;
    if (Mode == stNone) {
        curl_easy_setopt(Easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    } else {
        curl_easy_setopt(Easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(Easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!M.fRootFile.isEmpty()) {
            // The root file joins the system's store rather than replacing it.
            curl_easy_setopt(Easy, CURLOPT_CAINFO, EncodeFileName(M.fRootFile).constData());
            const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
            if (v && v->capath)
                curl_easy_setopt(Easy, CURLOPT_CAPATH, v->capath);
        }
        if (!M.fCertFile.isEmpty()) {
            curl_easy_setopt(Easy, CURLOPT_SSLCERT, EncodeFileName(M.fCertFile).constData());
            if (!M.fKeyFile.isEmpty())
                curl_easy_setopt(Easy, CURLOPT_SSLKEY, EncodeFileName(M.fKeyFile).constData());
            QString pass = M.fCertPwd;
            if (M.OnSSLPassword)
                M.OnSSLPassword(pass);
            FKeyPass = pass.toUtf8();
            curl_easy_setopt(Easy, CURLOPT_KEYPASSWD, FKeyPass.constData());
        }
    }

    if (!M.fUserId.isEmpty() && !M.fPassword.isEmpty()) {
        FUser = M.fUserId.toUtf8();
        FPassword = M.fPassword.toUtf8();
        curl_easy_setopt(Easy, CURLOPT_USERNAME, FUser.constData());
        curl_easy_setopt(Easy, CURLOPT_PASSWORD, FPassword.constData());
        curl_easy_setopt(Easy, CURLOPT_LOGIN_OPTIONS,
            FClearOnly ? "AUTH=CRAM-MD5" : "AUTH=LOGIN;AUTH=PLAIN;AUTH=CRAM-MD5");
    }

    if (!FFrom.isEmpty())
        curl_easy_setopt(Easy, CURLOPT_MAIL_FROM, ('<' + FFrom + '>').constData());
    curl_easy_setopt(Easy, CURLOPT_MAIL_RCPT, FRecipients.Get());
    curl_easy_setopt(Easy, CURLOPT_MAIL_RCPT_ALLLOWFAILS, M.fContinueOnFailedRecipient ? 1L : 0L);
}

void TSendSession::buildMessage(CURL* Easy, MailerCurl::TCurlMime& Mime, MailerCurl::TCurlList& Headers)
{
    Mime.reset(curl_mime_init(Easy));
    if (!Mime)
        throw std::bad_alloc();
    auto addText = [](curl_mime* Into, const QByteArray& Data, const char* Type) {
        curl_mimepart* part = curl_mime_addpart(Into);
        if (!part)
            throw std::bad_alloc();
        curl_mime_data(part, Data.constData(), static_cast<size_t>(Data.size()));
        curl_mime_type(part, Type);
        curl_mime_encoder(part, transferEncoding(Data));
    };

    static const char* const latin1Text = "text/plain; charset=iso-8859-1";
    static const char* const latin1Html = "text/html; charset=iso-8859-1";
    switch (M.fContentType) {
    case ctUtf8:
        addText(Mime.get(), bodyBytes(M.fBody, true), "text/plain; charset=utf-8");
        break;
    case ctHtml:
        if (M.fBody.isEmpty()) {
            addText(Mime.get(), bodyBytes(M.fHTMLBody, false), latin1Html);
        } else {
            MailerCurl::TCurlMime alternative(curl_mime_init(Easy));
            curl_mimepart* part = curl_mime_addpart(Mime.get());
            if (!alternative || !part)
                throw std::bad_alloc();
            addText(alternative.get(), bodyBytes(M.fBody, false), latin1Text);
            addText(alternative.get(), bodyBytes(M.fHTMLBody, false), latin1Html);
            if (curl_mime_subparts(part, alternative.get()) != CURLE_OK)
                throw std::bad_alloc();
            alternative.release();
            curl_mime_type(part, "multipart/alternative");
        }
        break;
    default:
        addText(Mime.get(), bodyBytes(M.fBody, false), latin1Text);
    }

    static const QMimeDatabase mimeTypes;
    for (const QString& entry : M.fAttachments.AttachedFiles()) {
        const qsizetype bar = entry.indexOf(u'|');
        const QString path = bar < 0 ? entry : entry.left(bar);
        const QString given = bar < 0 ? QString() : cleanAddress(entry.mid(bar + 1));
        const QString type = given.isEmpty()
            ? mimeTypes.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension).name()
            : given.contains(u'/') ? given
                                   : QStringLiteral("application/") + given;
        const QByteArray data = readAttachment(path);
        curl_mimepart* part = curl_mime_addpart(Mime.get());
        if (!part)
            throw std::bad_alloc();
        curl_mime_data(part, data.constData(), static_cast<size_t>(data.size()));
        curl_mime_filename(part, fileNameForHeader(path).toUtf8().constData());
        curl_mime_type(part, type.toUtf8().constData());
        curl_mime_encoder(part,
            type.startsWith(QStringLiteral("text/plain"), Qt::CaseInsensitive) ? transferEncoding(data)
                                                                               : "base64");
    }

    Headers.Append(dateHeader());
    Headers.Append("From: " + mailbox(M.fFrom));
    for (const auto& [name, list] : { std::pair { "To", &M.fRecipients }, std::pair { "Cc", &M.fCC } })
        if (const QByteArray h = addressHeader(name, *list); !h.isEmpty())
            Headers.Append(h);
    Headers.Append("Subject: " + headerText(M.fSubject));
    Headers.Append(messageIdHeader(cleanAddress(M.fFrom.Address)));
    if (const QByteArray p = priorityHeader(M.fPriority); !p.isEmpty())
        Headers.Append(p);
    for (const auto& [name, value] : M.fExtraHeaders)
        if (validHeaderName(name))
            Headers.Append(name.toLatin1() + ": " + headerText(value));
}

int TSendSession::debugCallback(CURL*, curl_infotype Type, char* Data, size_t Size, void* User)
{
    auto* s = static_cast<TSendSession*>(User);
    try {
        const QByteArray block(Data, static_cast<qsizetype>(Size));
        switch (Type) {
        case CURLINFO_HEADER_IN:
            s->received(block);
            break;
        case CURLINFO_HEADER_OUT:
            s->sentCommand(block);
            break;
        case CURLINFO_DATA_OUT:
            s->Log.Sent(block);
            break;
        case CURLINFO_TEXT:
            // libcurl tries an address once the name is resolved.
            if (block.startsWith("  Trying ") || block.startsWith("Trying ")) {
                s->FResolved = true;
                if (s->FStep == spLookup)
                    s->FStep = spConnect;
            } else if (block.startsWith("Too large response headers")) {
                // libcurl's cap on what one reply may hold ends the
                // connection: that is no server that went away.
                s->FReplyTooLarge = true;
            } else if (block.startsWith("Connected to ") && s->FStep <= spConnect) {
                // Connected: what comes now is the server's greeting, after
                // the handshake where TLS starts at once.
                s->FStep = s->FEncrypted ? spTls : spGreeting;
            } else if (s->FStep == spTls && block.trimmed().startsWith("SSL certificate verify ok")) {
                // The handshake is over once the server's name has passed
                // too; libcurl checks it after the keys are agreed.
                s->FStep = spGreeting;
            }
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing may leave a callback of the library.
    }
    return 0;
}

int TSendSession::progressCallback(void* User, curl_off_t, curl_off_t, curl_off_t UlTotal, curl_off_t UlNow)
{
    auto* s = static_cast<TSendSession*>(User);
    try {
        if (!s->FBegun && UlTotal > 0) {
            s->FBegun = true;
            if (s->M.OnBeginSend)
                s->M.OnBeginSend(&s->M, wmWrite, UlTotal);
        }
        if (s->FBegun && s->M.OnSending)
            s->M.OnSending(&s->M, wmWrite, UlNow);
        if (s->stopRequested()) {
            s->FStopped = true;
            return 1;
        }
    } catch (...) {
    }
    return 0;
}

curl_socket_t TSendSession::openSocketCallback(void* User, curlsocktype, curl_sockaddr* Address)
{
    auto* s = static_cast<TSendSession*>(User);
    std::lock_guard<std::mutex> guard(s->FSocketLock);
    const int fd = ::socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    try {
        s->FSockets.push_back(fd);
    } catch (...) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    if (s->FCut)
        ::shutdown(fd, SHUT_RDWR);
    return fd;
}

int TSendSession::closeSocketCallback(void* User, curl_socket_t Socket)
{
    auto* s = static_cast<TSendSession*>(User);
    int rc;
    {
        // Closed under the lock, so the watch never shuts down a number
        // that meanwhile names another file.
        std::lock_guard<std::mutex> guard(s->FSocketLock);
        s->FSockets.erase(std::remove(s->FSockets.begin(), s->FSockets.end(), Socket), s->FSockets.end());
        rc = ::close(Socket);
    }
    try {
        s->disconnected();
    } catch (...) {
    }
    return rc;
}

void TSendSession::connected()
{
    if (FConnected)
        return;
    FConnected = true;
    FResolved = true;
    if (FStep <= spTls)
        FStep = spGreeting;
    Log.Status(Tr("Connected."));
    if (M.OnConnected)
        M.OnConnected(&M);
}

void TSendSession::disconnected()
{
    if (!FConnected || FDisconnected)
        return;
    FDisconnected = true;
    Log.Status(Tr("Disconnected."));
    if (M.OnDisconnected)
        M.OnDisconnected(&M);
}

void TSendSession::received(const QByteArray& Block)
{
    connected();
    // From AUTH to the server's final answer the replies are masked as the
    // client's answers are: a server may echo those.
    Log.Received(FInAuth ? maskedReply(Block) : Block);
    // A block may hold several lines of a reply; only its last line ("250
    // ..." after "250-...") can end the reply.
    QByteArray last;
    for (const QByteArray& l : Block.split('\n')) {
        const QByteArray line = l.trimmed();
        if (line.isEmpty())
            continue;
        last = line;
        if (line.startsWith("250") && line.mid(4).trimmed().toUpper() == "STARTTLS")
            FStartTlsOffered = true;
        if (line.startsWith("250") && line.mid(4, 5).toUpper() == "AUTH ")
            FAuthOffered = line.mid(9).trimmed().left(200);
        // The reply's text for a refusal: during the login only its codes,
        // as a hostile server may repeat the client's answers. A first word
        // is kept only when it is a status code and nothing of the password.
        if (FReply.size() < 512) {
            QByteArray text = line;
            if (FInAuth) {
                const QByteArray first = line.mid(4).split(' ').value(0);
                text = line.left(3);
                if (isStatusCode(first)
                    && (FPassword.isEmpty() || (!FPassword.contains(first) && !first.contains(FPassword))))
                    text += ' ' + first;
            } else if (!FReply.isEmpty()) {
                text = line.mid(4);
            }
            if (!FReply.isEmpty())
                FReply += ' ';
            FReply += text;
        }
    }
    if (last.size() >= 4 && last[3] != ' ')
        return;
    const int code = last.left(3).toInt();
    QByteArray reply;
    reply.swap(FReply);
    // The answer to QUIT changes nothing of what the mail came to.
    if (FQuitSent)
        return;
    if (code >= 400 && FStep != spQuit) {
        FRefusal = stepName() + QStringLiteral(": ") + LogSafeBytes(reply).left(300);
    } else if (code < 400) {
        // Refused and then answered on (HELO after EHLO): no longer the reason.
        FRefusal.clear();
    }
    if (FStep == spData && code == 354)
        FStep = spEndOfData;
    else if (FStep == spEndOfData && code / 100 == 2)
        FAccepted = true;
    if (FEhloSent) {
        FEhloSent = false;
        FEhloRefused = code / 100 != 2;
    }
    if (FStartTlsSent) {
        FStartTlsSent = false;
        FEncrypted = FEncrypted || code == 220;
        FStartTlsRefused = code != 220;
    }
    // A challenge keeps the login going; any other final reply ends it.
    if (code != 334)
        FInAuth = false;
    if (FRcptPending) {
        FRcptPending = false;
        if (code >= 400) {
            const QString text = LogSafeBytes(reply).left(300);
            M.addError(seFailedRecipient, FRcpt.isEmpty() ? text : FRcpt);
            M.fErrorList.last().Reply = text;
        }
    }
}

void TSendSession::sentCommand(const QByteArray& Block)
{
    connected();
    // The answers to a server's challenges carry the credentials.
    if (FInAuth) {
        Log.Sent("xxxxxx");
        return;
    }
    if (Block.startsWith("AUTH ")) {
        FStep = spAuth;
        FInAuth = FAuthSent = true;
        const QList<QByteArray> words = Block.trimmed().split(' ');
        const QByteArray mechanism = words.value(1);
        if (!FEncrypted && (mechanism == "LOGIN" || mechanism == "PLAIN"))
            Log.Status(SafeFormat(Tr("Warning: AUTH %s sends the password without encryption"),
                { QString::fromLatin1(mechanism) }));
        if (words.size() > 2) {
            Log.Sent("AUTH " + mechanism + " xxxxxx");
            return;
        }
    } else if (Block.startsWith("EHLO ")) {
        FStep = spEhlo;
        FEhloSent = true;
    } else if (Block.startsWith("HELO ")) {
        FStep = spEhlo;
    } else if (Block.startsWith("STARTTLS")) {
        FStep = spStartTls;
        FStartTlsSent = true;
    } else if (Block.startsWith("MAIL FROM:")) {
        FStep = spMail;
    } else if (Block.startsWith("DATA")) {
        FStep = spData;
        FDataSent = true;
    } else if (Block.startsWith("QUIT")) {
        FQuitSent = true;
        Log.Sent(Block);
        // After a failure nothing more is to be learnt from the server: the
        // goodbye is said, its answer not awaited, and the failure keeps
        // the step it happened at.
        if (!FAccepted)
            cutConnection();
        else
            FStep = spQuit;
        return;
    } else if (Block.startsWith("RCPT TO:")) {
        FStep = spRcpt;
        FRcptPending = true;
        const qsizetype lt = Block.indexOf('<');
        const qsizetype gt = Block.lastIndexOf('>');
        FRcpt = lt >= 0 && gt > lt ? QString::fromUtf8(Block.mid(lt + 1, gt - lt - 1)) : QString();
    }
    Log.Sent(Block);
}

void TEmailAddressList::SetEMailAddresses(const QString& Text)
{
    FItems.clear();
    for (const QString& item : splitAddressList(Text))
        if (TEmailAddressItem a = parseAddress(item, false); !a.Address.isEmpty() || !a.Name.isEmpty())
            FItems.append(a);
}

QString TEmailAddressList::EMailAddresses() const
{
    QStringList out;
    for (const TEmailAddressItem& a : FItems) {
        if (a.Name.isEmpty()) {
            out << a.Address;
            continue;
        }
        QString name = a.Name;
        if (name.contains(u',') || name.contains(u'"') || name.contains(u'<'))
            name = u'"' + name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""))
                + u'"';
        out << name + QStringLiteral(" <") + a.Address + u'>';
    }
    return out.join(QStringLiteral(", "));
}

TmMailer::TmMailer(QObject* AOwner, const QString& Path, const QString& Root, const QString& Cert,
    const QString& Key, const QString& Pwd)
    : QObject(AOwner)
    , fCertPwd(Pwd)
{
    initCurl();
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    fAbout = QStringLiteral("mMailer 10 (libcurl %1)").arg(QString::fromLatin1(v ? v->version : "?"));
    fTLSAvail = v && (v->features & CURL_VERSION_SSL);
    auto locate = [&](const QString& Name, QString& File) {
        if (Name.isEmpty())
            return;
        File = QDir::isAbsolutePath(Name) ? Name : AddPath(Path, Name);
        if (!IsFileName(File) || ::access(EncodeFileName(File).constData(), R_OK) != 0) {
            fTLSAvail = false;
            fTLSProblems << File;
        }
    };
    locate(Root, fRootFile);
    locate(Cert, fCertFile);
    locate(Key, fKeyFile);
}

TmMailer::TmMailer(QObject* AOwner)
    : TmMailer(AOwner, QString(), QString(), QString(), QString(), QString())
{
}

TmMailer::~TmMailer() = default;

void TmMailer::AddExtraHeader(const QString& fId, const QString& fContents)
{
    for (qsizetype i = fExtraHeaders.size() - 1; i >= 0; --i)
        if (fExtraHeaders[i].first.compare(fId, Qt::CaseInsensitive) == 0)
            fExtraHeaders.removeAt(i);
    if (!fContents.isEmpty())
        fExtraHeaders.append({ fId, fContents });
}

QString TmMailer::Logname() const
{
    if (!fLogname.isEmpty())
        return fLogname;
    const QString temp = XdgDirs::PrivateTempDir();
    return temp.isEmpty() ? QString() : AddPath(temp, QStringLiteral("SmtpLog.txt"));
}

void TmMailer::SetLogname(const QString& Value)
{
    if (fLog.IsOpen())
        throw Exception(Tr("Unable to set Filename while log file is open."));
    fLogname = Value;
}

bool TmMailer::SetWriteLogFile(bool Value)
{
    if (!Value) {
        fLog.Close();
        return false;
    }
    return fLog.IsOpen() || fLog.Open(Logname());
}

QString TmMailer::FailureReason() const
{
    QStringList texts;
    for (const TSendError& e : fErrorList)
        texts << (e.ErrType == seFailedRecipient
                ? SafeFormat(Tr("The server refused the recipient %s"), { e.ErrMsg })
                    + (e.Reply.isEmpty() ? QString() : QStringLiteral(" (") + e.Reply + u')')
                : e.ErrMsg);
    return texts.join(QStringLiteral("; "));
}

QString TmMailer::LogOpenError() const
{
    return fLog.OpenError();
}

void TmMailer::addError(TSendErrorType Type, const QString& Message)
{
    fErrorList.append({ Type, Message, QString() });
}

bool TmMailer::Send()
{
    // A handler that runs while the mail goes out must not start another.
    if (fSending)
        return false;
    fSending = true;
    const auto done = qScopeGuard([this] { fSending = false; });
    fErrorList.clear();

    if (fSecureTransfer != stNone && !fTLSAvail) {
        const QString text = Tr("Error creating SSL session.");
        addError(seNoSecure, text);
        if (fLog.IsOpen()) {
            fLog.Status(Tr("Error ")
                    + QDateTime::currentDateTime().toString(
                        QtDateTimeFormat(DateFormat + QStringLiteral(" ") + LongTimeFormat)),
                text);
            for (const QString& file : fTLSProblems)
                fLog.Error(SafeFormat(Tr("Cannot read the file \"%s\""), { file }));
        }
        return false;
    }

    try {
        TSendSession session(*this);
        session.Run();
    } catch (const TSendFailure& e) {
        addError(e.Type, e.Message);
    } catch (...) {
        addError(seUnknown, unknownErrorText());
    }
    // Unattended callers only have the log to tell why a mail did not go out.
    for (const TSendError& e : fErrorList)
        if (e.ErrType != seFailedRecipient)
            fLog.Error(e.ErrMsg);
    return fErrorList.isEmpty();
}
