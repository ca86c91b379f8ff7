/*
 * Converts a profile's mail settings between TMailData and an ini section: reading applies
 * defaults and range checks, and writing rebuilds the whole section with both passwords
 * enciphered. Recipient lists are parsed from, and rebuilt into, their marker form, which both
 * CheckSettings and SendTestMail rely on. SendTestMail fills a mailer from the settings, sends one
 * test mail with a protocol log, and turns the outcome, including failures per recipient, into
 * display text.
 */
#include "BuMailData.h"

#include "BuConsts.h"
#include "Crypt.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "MemoDlg.h"
#include "WinUtils.h"

#include <QDateTime>

namespace BuMailDlg {

namespace {

QString key(const char* Name)
{
    return QString::fromLatin1(Name);
}

template <class T> T ordinal(int Value, T Last, T Default)
{
    // Example: AsZip=3 with Last zmEncrypt (2) gives zmNo; a negative value also falls back to the
    // default.
    return Value >= 0 && Value <= static_cast<int>(Last) ? static_cast<T>(Value) : Default;
}

} // namespace

TMailData ResetMailData()
{
    return TMailData();
}

void ReadMailData(const TMemIniFile& IniFile, const QString& Section, TMailData& Data)
{
    Data.SMTP = IniFile.ReadString(Section, key("SMTP"), QString());
    Data.Port = IniFile.ReadInteger(Section, key("Port"), 25);
    Data.Username = IniFile.ReadString(Section, key("Username"), QString());
    Data.Password = DecryptedPasswordText(IniFile.ReadString(Section, key("Password"), QString()));
    Data.Sender = IniFile.ReadString(Section, key("Sender"), QString());
    Data.ReplyTo = IniFile.ReadString(Section, key("ReplyTo"), QString());
    Data.Recipients = IniFile.ReadString(Section, key("Recipients"), QString());
    Data.Subject = IniFile.ReadString(Section, key("Subject"), QString());
    Data.SecureMode = ordinal(IniFile.ReadInteger(Section, key("UseTLS"), 0), stImplicit, stNone);
    Data.LogMode = ordinal(IniFile.ReadInteger(Section, key("AttachLog"), 0), mmError, mmNone);
    Data.ZipMode = ordinal(IniFile.ReadInteger(Section, key("AsZip"), 0), zmEncrypt, zmNo);
    // SendLog is consulted only when AttachLog gave mmNone, so an explicit AttachLog=0 together
    // with SendLog=1 still yields mmAlways.
    if (Data.LogMode == mmNone && IniFile.ReadBool(Section, key("SendLog"), false))
        Data.LogMode = mmAlways;
    Data.CryptKey = DecryptedPasswordText(IniFile.ReadString(Section, key("Encrypt"), QString()));
    if (Data.CryptKey.isEmpty() && Data.ZipMode == zmEncrypt)
        Data.ZipMode = zmYes;
    QStringList attachments;
    // Every index below MaxAttachments is tried, so gaps are skipped: Attachment0 and Attachment3
    // give a two-item list. Each value is stored as comma text, so joining with commas yields one
    // comma-text list.
    for (int i = 0; i < MaxAttachments; ++i) {
        const QString a = IniFile.ReadString(Section, key("Attachment") + QString::number(i), QString());
        if (!a.isEmpty())
            attachments << a;
    }
    Data.Attachments = attachments.join(u',');
}

void WriteMailData(TUnicodeIniFile& IniFile, const QString& Section, const TMailData& Data)
{
    IniFile.SetPrivate();
    // Erasing first drops keys that are no longer written, such as Attachment5 left over from a
    // longer earlier list.
    IniFile.EraseSectionValues(Section);
    IniFile.WriteString(Section, key("SMTP"), Data.SMTP);
    IniFile.WriteInteger(Section, key("Port"), Data.Port);
    IniFile.WriteString(Section, key("Username"), Data.Username);
    IniFile.WriteString(Section, key("Password"), EncryptedPasswordText(Data.Password));
    IniFile.WriteString(Section, key("Sender"), Data.Sender);
    IniFile.WriteString(Section, key("ReplyTo"), Data.ReplyTo);
    IniFile.WriteString(Section, key("Recipients"), Data.Recipients);
    IniFile.WriteString(Section, key("Subject"), Data.Subject);
    IniFile.WriteInteger(Section, key("UseTLS"), Data.SecureMode);
    IniFile.WriteInteger(Section, key("AttachLog"), Data.LogMode);
    IniFile.DeleteKey(Section, key("SendLog"));
    IniFile.WriteInteger(Section, key("AsZip"), Data.ZipMode);
    IniFile.WriteString(Section, key("Encrypt"), EncryptedPasswordText(Data.CryptKey));
    // Each file in its comma-text form, so a name with a blank or a comma
    // reads back as the one file it is.
    int i = 0;
    // i counts only the entries written, so empty names leave no gap in the numbering, and names
    // beyond MaxAttachments are dropped.
    for (const QString& a : CommaTextToLines(Data.Attachments))
        if (!a.isEmpty() && i < MaxAttachments)
            IniFile.WriteString(Section, key("Attachment") + QString::number(i++), LinesToCommaText({ a }));
}

QList<TRecipient> SplitRecipients(const QString& Recipients)
{
    QList<TRecipient> list;
    // Example: " #a@x, *b@x,,c@x " gives a@x on errors, b@x never and c@x always; the empty entry
    // is dropped.
    for (QString entry : Recipients.split(u',')) {
        entry = entry.trimmed();
        TRecipient r;
        // Only one marker is removed: "#*a@x" gives rsOnErrors with the address "*a@x".
        if (entry.startsWith(u'#')) {
            r.State = rsOnErrors;
            entry.remove(0, 1);
        } else if (entry.startsWith(u'*')) {
            r.State = rsNever;
            entry.remove(0, 1);
        }
        // Trimmed again so that blanks between marker and address are removed: "# a@x" gives
        // "a@x".
        r.Address = entry.trimmed();
        if (!r.Address.isEmpty())
            list << r;
    }
    return list;
}

QString JoinRecipients(const QList<TRecipient>& Recipients)
{
    QStringList entries;
    for (const TRecipient& r : Recipients)
        entries << (r.State == rsOnErrors       ? QStringLiteral("#")
                           : r.State == rsNever ? QStringLiteral("*")
                                                : QString())
                + r.Address;
    return entries.join(u',');
}

TSettingsFault CheckSettings(const TMailData& Data, QString* Message)
{
    TSettingsFault fault = sfNone;
    QString text;
    // The checks run in this order and only the first fault is reported; Message becomes empty
    // when there is no fault.
    if (Data.SMTP.trimmed().isEmpty()) {
        fault = sfNoServer;
        text = Tr("Please specify an SMTP server!");
    } else if (SplitRecipients(Data.Recipients).isEmpty()) {
        fault = sfNoRecipient;
        text = Tr("Please specify at least one recipient!");
    } else if (!Data.Sender.contains(u'@') && !Data.ReplyTo.contains(u'@')) {
        fault = sfNoReplyAddress;
        text = Tr("Please specify a valid reply address!");
    }
    if (Message)
        *Message = text;
    return fault;
}

bool SendTestMail(TmMailer& Mailer, const TMailData& Data, const QString& LogFile, QString& Result)
{
    const QString now = QDateTime::currentDateTime().toString(
        QtDateTimeFormat(DateFormat + QStringLiteral(" ") + LongTimeFormat));
    Mailer.ClearBody();
    Mailer.SetSubject(QStringLiteral("Lorvan Safekeep: ") + Tr("Mail delivery test on ") + now);
    Mailer.AddToBody(Tr("This is a test mail from ") + ProgVersInfo.InternalName + QStringLiteral(" (")
        + ProgVersInfo.Version + u')');
    QStringList addresses;
    for (const TRecipient& r : SplitRecipients(Data.Recipients))
        addresses << r.Address;
    // Every address is mailed whatever its marker, joined with ", ".
    Mailer.Recipients().SetEMailAddresses(addresses.join(QStringLiteral(", ")));
    Mailer.SetHost(Data.SMTP.trimmed());
    Mailer.SetPort(Data.Port);
    Mailer.SetUserId(Data.Username);
    Mailer.SetPassword(Data.Password);
    Mailer.SetSecureTransfer(Data.SecureMode);
    Mailer.SetHeloName(QStringLiteral("LorvanSafekeep"));
    // A log that cannot be written never stops the test; the result says
    // why it is missing.
    QString logError;
    try {
        // Logging is switched off before the log name is set and switched on after it. If
        // switching on fails, the reason is kept and the mail is still sent.
        Mailer.SetWriteLogFile(false);
        Mailer.SetLogname(LogFile);
        if (!Mailer.SetWriteLogFile(true))
            logError = Mailer.LogOpenError();
    } catch (const std::exception& e) {
        logError = ExceptionMessage(e);
    }
    QString address;
    // A sender holding "@" becomes the from address under a fixed display name. Otherwise Sender
    // is the display name and ReplyTo the address, and that address also goes into the Sender
    // header.
    if (Data.Sender.contains(u'@')) {
        Mailer.From() = { QStringLiteral("Lorvan Safekeep"), Data.Sender };
        address = Data.Sender;
    } else {
        Mailer.From() = { Data.Sender, Data.ReplyTo };
        address = Data.ReplyTo;
    }
    Mailer.Attachments().Clear();
    Mailer.ClearExtraHeaders();
    Mailer.AddExtraHeader(QStringLiteral("User-Agent"), ProgramVersionLine(3));
    Mailer.AddExtraHeader(QStringLiteral("Sender"), address);
    Mailer.AddExtraHeader(QStringLiteral("Reply-To"), Data.ReplyTo);

    // With this setting, Send() can return true while some recipients failed, so success below
    // also requires an empty error list.
    Mailer.SetContinueOnFailedRecipient(true);
    const bool sent = Mailer.Send();
    // Logging is switched off again right after the send, whatever its outcome.
    Mailer.SetWriteLogFile(false);
    // The password is not kept in the mailer beyond the mail.
    Mailer.SetPassword(QString());
    if (sent && Mailer.ErrorList().isEmpty()) {
        Result
            = TryFormat(Tr("Mail notifications were sent to: %s"), { Mailer.Recipients().EMailAddresses() });
        // Moves the recipient list onto its own line after the colon.
        Result.replace(QStringLiteral(": "), QStringLiteral(":\r\n"));
        if (!logError.isEmpty())
            Result += QStringLiteral("\r\n") + logError;
        return true;
    }
    Result = TryFormat(Tr("Error during mail delivery (SMTP: %s:%u)"),
        { Data.SMTP.trimmed(), static_cast<unsigned>(Data.Port) });
    for (const TSendError& e : Mailer.ErrorList()) {
        Result += QStringLiteral("\r\n - ");
        // A failed recipient is shown through the translated text with ErrMsg inserted, plus the
        // server's reply when there is one. Any other error shows its message unchanged.
        Result += e.ErrType == seFailedRecipient
            ? TryFormat(Tr("Could not deliver mail to %s!"), { e.ErrMsg })
                + (e.Reply.isEmpty() ? QString() : u' ' + e.Reply)
            : e.ErrMsg;
    }
    // The log error comes last on both the success and the failure path.
    if (!logError.isEmpty())
        Result += QStringLiteral("\r\n") + logError;
    return false;
}

} // namespace BuMailDlg
