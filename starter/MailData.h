#pragma once
// The settings of the starter's error mail and their section "Mail" in the
// starter's settings file. The password is kept with the suite's password
// cipher, never in the clear; the protocol-log switch is stored with the
// rest, so that unattended runs write the log the user asked for.
#include "mMailer10.h"

#include <QString>

class TMemIniFile;

namespace MailDlg {

struct TMailData {
    QString SMTP;
    QString Username;
    // In the clear in memory only.
    QString Password;
    // A display name, or the sender's address when it holds "@".
    QString Sender;
    QString ReplyTo;
    // The recipients as comma text.
    QString Recipients;
    QString Subject;
    int Port = 25;
    TSecTransfer SecureMode = stNone;
    bool WriteLog = false;
    // Mail after a run with errors.
    bool Enabled = false;
};

// All texts empty, port 25, no TLS, no log, mail off.
TMailData DefaultValues();

// The section of the settings file that holds the mail settings.
extern const char* const MailSection; // "Mail"

// The mail settings of a settings file; missing keys take their defaults
// (sender "LvStarter", the translated subject "LvStarter error report"). The
// mail counts as off without a server or a recipient, whatever "Enabled"
// says; an unknown TLS mode counts as none; a password that cannot be
// deciphered reads as empty.
TMailData ReadMailData(const TMemIniFile& IniFile);
// Replaces the section with Data (the password enciphered).
void WriteMailData(TMemIniFile& IniFile, const TMailData& Data);

} // namespace MailDlg
