/*
 * Tests how ReadMailData and WriteMailData carry a TMailData through the Mail section of a
 * TUnicodeIniFile in a temporary home. A fixed sample is written, then read back field by field.
 * The raw stored values are checked too: the key order, the numeric forms of the mode and flags,
 * and that the password never appears as clear text. Other cases cover a missing section, a
 * blanked server or recipient list, and values that cannot be read, each of which falls back to a
 * default.
 */
#include "IniFileUtils.h"
#include "MailData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace MailDlg;

namespace {

// Section name used by every read and write below.
const QString mail = QStringLiteral("Mail");

// Every field differs from its default, the password holds a non-ASCII letter, and the recipient
// list has a quoted entry with a display name, so a round trip that dropped or mangled any of them
// would show.
TMailData sample()
{
    TMailData d;
    d.SMTP = QStringLiteral("smtp.example.org");
    d.Port = 587;
    d.Username = QStringLiteral("backup");
    d.Password = QStringLiteral("Pässwort-1");
    d.Sender = QStringLiteral("Backup Server");
    d.ReplyTo = QStringLiteral("admin@example.org");
    d.Recipients = QStringLiteral("\"Hans Meier <hans@example.org>\",ops@example.org");
    d.Subject = QStringLiteral("Fehler beim Lauf");
    d.SecureMode = stRequired;
    d.WriteLog = true;
    d.Enabled = true;
    return d;
}

TEST(MailData, FileWithoutSectionGivesTheDefaults)
{
    // A fresh temporary home, so the ini file has no Mail section and every field must come from
    // the defaults.
    TempHome home;
    TUnicodeIniFile ini(home.file(QStringLiteral("LvStarter.ini")), TUnicodeIniFile::ForRead);
    const TMailData d = ReadMailData(ini);
    EXPECT_EQ(d.SMTP, QString());
    EXPECT_EQ(d.Port, 25);
    EXPECT_EQ(d.Password, QString());
    EXPECT_EQ(d.Sender, QStringLiteral("LvStarter"));
    EXPECT_EQ(d.ReplyTo, QString());
    EXPECT_EQ(d.Recipients, QString());
    EXPECT_EQ(d.Subject, QStringLiteral("LvStarter error report"));
    EXPECT_EQ(d.SecureMode, stNone);
    EXPECT_FALSE(d.WriteLog);
    EXPECT_FALSE(d.Enabled);
}

TEST(MailData, SectionIsWrittenAndReadBackWithThePasswordEnciphered)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("LvStarter.ini"));
    {
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
        // A stray key is put in the section first. The expected key list below lacks it, so
        // writing replaces the whole section and uses a fixed key order.
        ini.WriteString(mail, QStringLiteral("Obsolete"), QStringLiteral("1"));
        WriteMailData(ini, sample());
    }
    TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadSection(mail),
        QStringList({ QStringLiteral("SMTP"), QStringLiteral("Port"), QStringLiteral("Username"),
            QStringLiteral("Password"), QStringLiteral("Sender"), QStringLiteral("ReplyTo"),
            QStringLiteral("Recipients"), QStringLiteral("Subject"), QStringLiteral("UseTLS"),
            QStringLiteral("WriteLog"), QStringLiteral("Enabled") }));
    const QString stored = ini.ReadString(mail, QStringLiteral("Password"), QString());
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("Pässwort")));
    // The raw file bytes are searched as well, so the clear password cannot sit anywhere else in
    // the file in its UTF-16LE form.
    EXPECT_FALSE(ReadFileBytes(file).contains(Utf16LeBytes(QStringLiteral("Pässwort")).mid(2)));
    // The secure mode is stored as its number, with stRequired giving 2, and the flags are stored
    // as 1 or 0.
    EXPECT_EQ(ini.ReadString(mail, QStringLiteral("UseTLS"), QString()), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(mail, QStringLiteral("Enabled"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(mail, QStringLiteral("WriteLog"), QString()), QStringLiteral("1"));

    const TMailData d = ReadMailData(ini);
    const TMailData s = sample();
    EXPECT_EQ(d.SMTP, s.SMTP);
    EXPECT_EQ(d.Port, s.Port);
    EXPECT_EQ(d.Username, s.Username);
    EXPECT_EQ(d.Password, s.Password);
    EXPECT_EQ(d.Sender, s.Sender);
    EXPECT_EQ(d.ReplyTo, s.ReplyTo);
    EXPECT_EQ(d.Recipients, s.Recipients);
    EXPECT_EQ(d.Subject, s.Subject);
    EXPECT_EQ(d.SecureMode, s.SecureMode);
    EXPECT_TRUE(d.Enabled);
    EXPECT_TRUE(d.WriteLog);

    // Switched off, it stays off.
    TMailData off = sample();
    off.WriteLog = false;
    WriteMailData(ini, off);
    EXPECT_EQ(ini.ReadString(mail, QStringLiteral("WriteLog"), QString()), QStringLiteral("0"));
    EXPECT_FALSE(ReadMailData(ini).WriteLog);
}

TEST(MailData, MailWithoutServerOrRecipientIsOff)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("LvStarter.ini"));
    // Each pass blanks one of the two keys after a full write. Reading must then turn Enabled off,
    // and writing the result back must store that as 0.
    for (const char* missing : { "SMTP", "Recipients" }) {
        SCOPED_TRACE(missing);
        {
            TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
            WriteMailData(ini, sample());
            ini.WriteString(mail, QString::fromLatin1(missing), QString());
        }
        // Opened for writing, so the same object can read the data and write it back.
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
        const TMailData d = ReadMailData(ini);
        EXPECT_FALSE(d.Enabled);
        WriteMailData(ini, d);
        EXPECT_EQ(ini.ReadString(mail, QStringLiteral("Enabled"), QString()), QStringLiteral("0"));
    }
}

TEST(MailData, UnreadableValuesTakeTheirDefaults)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("LvStarter.ini"));
    // An out-of-range number, a negative one and a non-number all read as stNone, and a Password
    // value that is not in stored form reads as empty.
    for (const char* tls : { "4", "-1", "x" }) {
        SCOPED_TRACE(tls);
        {
            TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
            ini.WriteString(mail, QStringLiteral("UseTLS"), QString::fromLatin1(tls));
            ini.WriteString(mail, QStringLiteral("Password"), QStringLiteral("not a stored password"));
        }
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
        const TMailData d = ReadMailData(ini);
        EXPECT_EQ(d.SecureMode, stNone);
        EXPECT_EQ(d.Password, QString());
    }
}

} // namespace
