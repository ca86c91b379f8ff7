/*
 * Stores the starter's mail settings as the keys of one ini section and reads them back.
 * ReadMailData starts from DefaultValues and overrides each field from its key. It then limits the
 * TLS mode to the known range and turns the mail off when there is no server or recipient.
 * WriteMailData erases the section before it writes, and the password passes through the suite's
 * cipher in both directions.
 */
#include "MailData.h"

#include "Crypt.h"
#include "IniFileUtils.h"
#include "LangUtils.h"

namespace MailDlg {

const char* const MailSection = "Mail";

namespace {

// Built once from MailSection, so both functions and the exported constant name the same section.
const QString section = QString::fromLatin1(MailSection);

QString key(const char* Name)
{
    return QString::fromLatin1(Name);
}

} // namespace

TMailData DefaultValues()
{
    return TMailData();
}

TMailData ReadMailData(const TMemIniFile& IniFile)
{
    TMailData d = DefaultValues();
    d.SMTP = IniFile.ReadString(section, key("SMTP"), QString());
    d.Port = IniFile.ReadInteger(section, key("Port"), 25);
    d.Username = IniFile.ReadString(section, key("Username"), QString());
    d.Password = DecryptedPasswordText(IniFile.ReadString(section, key("Password"), QString()));
    d.Sender = IniFile.ReadString(section, key("Sender"), QStringLiteral("LvStarter"));
    d.ReplyTo = IniFile.ReadString(section, key("ReplyTo"), QString());
    d.Recipients = IniFile.ReadString(section, key("Recipients"), QString());
    d.Subject = IniFile.ReadString(section, key("Subject"), Tr("LvStarter error report"));
    const int tls = IniFile.ReadInteger(section, key("UseTLS"), stNone);
    // A stored number outside stNone..stImplicit, such as -1, reads as stNone rather than being
    // cast to an undefined enum value.
    d.SecureMode = tls >= stNone && tls <= stImplicit ? static_cast<TSecTransfer>(tls) : stNone;
    d.WriteLog = IniFile.ReadBool(section, key("WriteLog"), false);
    // A file with Enabled=true but an empty Recipients key reads as off; WriteMailData still
    // writes the flag as given.
    d.Enabled
        = IniFile.ReadBool(section, key("Enabled"), false) && !d.SMTP.isEmpty() && !d.Recipients.isEmpty();
    return d;
}

void WriteMailData(TMemIniFile& IniFile, const TMailData& Data)
{
    IniFile.SetPrivate();
    // Erasing first drops any key not written below, so afterwards the section holds exactly these
    // eleven keys.
    IniFile.EraseSection(section);
    IniFile.WriteString(section, key("SMTP"), Data.SMTP);
    IniFile.WriteInteger(section, key("Port"), Data.Port);
    IniFile.WriteString(section, key("Username"), Data.Username);
    IniFile.WriteString(section, key("Password"), EncryptedPasswordText(Data.Password));
    IniFile.WriteString(section, key("Sender"), Data.Sender);
    IniFile.WriteString(section, key("ReplyTo"), Data.ReplyTo);
    IniFile.WriteString(section, key("Recipients"), Data.Recipients);
    IniFile.WriteString(section, key("Subject"), Data.Subject);
    // Written as the enum's integer; ReadMailData range-checks it on the way back.
    IniFile.WriteInteger(section, key("UseTLS"), Data.SecureMode);
    IniFile.WriteBool(section, key("WriteLog"), Data.WriteLog);
    IniFile.WriteBool(section, key("Enabled"), Data.Enabled);
}

} // namespace MailDlg
