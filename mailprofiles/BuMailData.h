#pragma once
// The notification mail of a profile backup: the settings the main backup
// program mails with after a backup, their section "Mail" in the backup
// task file, and the test mail that tries them out. Passwords are stored
// with the suite's password cipher, never in the clear.
#include "mMailer10.h"

#include <QList>
#include <QString>

class TMemIniFile;
class TUnicodeIniFile;

namespace BuMailDlg {

// When the main backup program mails after a backup; the same type says
// when the log file is attached.
enum TMailMode { mmNone, mmAlways, mmError };
// How an attached log is packed.
enum TZipMode { zmNo, zmYes, zmEncrypt };

struct TMailData {
    QString SMTP;
    QString Username;
    // In the clear in memory only.
    QString Password;
    // A display name, or the sender's address when it holds "@".
    QString Sender;
    QString ReplyTo;
    // Comma-separated: "#" before an address mails it only after errors,
    // "*" keeps it in the list without mailing it.
    QString Recipients;
    QString Subject;
    // Further files to attach, as comma text.
    QString Attachments;
    // The password of an encrypted zip attachment.
    QString CryptKey;
    int Port = 25;
    TSecTransfer SecureMode = stNone;
    TMailMode LogMode = mmNone;
    TZipMode ZipMode = zmNo;
};

// All texts empty, port 25, no TLS, no log attached, not zipped.
TMailData ResetMailData();

// At most this many further attachments are stored.
constexpr int MaxAttachments = 10;

// The section of a task file into Data; missing keys take the defaults of
// ResetMailData, out-of-range modes count as the first one, passwords that
// cannot be deciphered read as empty. The older key SendLog=1 without
// AttachLog means mmAlways; an encrypted zip without its password is a
// plain zip.
void ReadMailData(const TMemIniFile& IniFile, const QString& Section, TMailData& Data);
// Replaces the section's keys with Data (it keeps its place in the file);
// passwords enciphered, SendLog removed.
void WriteMailData(TUnicodeIniFile& IniFile, const QString& Section, const TMailData& Data);

// One entry of the recipient list.
enum TRecipientState { rsAlways, rsOnErrors, rsNever };
struct TRecipient {
    QString Address;
    TRecipientState State = rsAlways;
};
// The entries of a recipient list, markers taken off; empty entries are
// left out.
QList<TRecipient> SplitRecipients(const QString& Recipients);
QString JoinRecipients(const QList<TRecipient>& Recipients);

// The failure CheckSettings found.
enum TSettingsFault { sfNone, sfNoServer, sfNoRecipient, sfNoReplyAddress };
// What a mail needs before it is worth sending: a server, a recipient, and
// an address to answer to (the sender's when it holds "@", else the reply
// address). An empty user name means a server without login. Message, when
// given, gets the text to show.
TSettingsFault CheckSettings(const TMailData& Data, QString* Message = nullptr);

// The test mail: sent with Mailer to every address of the list, whatever
// its marker, with the protocol log in LogFile. True when it went out;
// Result is the text to show either way.
bool SendTestMail(TmMailer& Mailer, const TMailData& Data, const QString& LogFile, QString& Result);

} // namespace BuMailDlg
