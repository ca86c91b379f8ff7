#pragma once
// The "Mail settings" dialog of the starter: server, port, login, sender,
// recipients, subject, TLS mode, protocol log and whether the error mail is
// sent at all. One dialog serves the whole program run; it keeps the server,
// user and address histories of the main backup program's settings file and
// writes them back when it is destroyed.
#include "DialogBase.h"
#include "MailData.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TRangeEdit;

namespace MailDlg {

class TMailDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TMailDialog(QWidget* Parent = nullptr);
    // Writes the histories back when LoadFromIni named a file.
    ~TMailDialog() override;

    // Takes the histories from AIniName (the main backup program's settings
    // file); only the first call with a name acts.
    void LoadFromIni(const QString& AIniName);
    // True, and AMailDat updated, when closed with OK. Prompt is the caption
    // of the "Enable mail delivery" box, which is hidden without one;
    // ShowPwd offers the box that shows the password.
    bool Execute(const QString& Prompt, bool ShowPwd, TMailData& AMailDat);

    QComboBox* cbServer;
    TRangeEdit* edPort;
    QComboBox* cbUser;
    QLineEdit* edSmtpPwd;
    QPushButton* bbPassword;
    QCheckBox* cbShowPwd;
    QComboBox* cbSender;
    QComboBox* cbReply;
    QListWidget* lbRecipients;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QPushButton* btnEdit;
    QLineEdit* edSubject;
    QCheckBox* cbMailLog;
    QGroupBox* gbSecure;
    QComboBox* cbSecure;
    QCheckBox* cbMail;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

public slots:
    // Keeps the dialog open on OK while the server or the recipients are
    // missing.
    void done(int Result) override;

private:
    void bbPasswordClick();
    void cbShowPwdClick();
    void cbSecureCloseUp(int Index);
    void btnAddClick();
    void btnRemoveClick();
    void btnEditClick();
    void showPassword();

    QString FIniName;
    // The password being edited.
    QString MailPwd;
    // The address history: sender and reply combos, recipient prompts.
    QStringList hl;
    TSecTransfer fSecureMode = stNone;
};

} // namespace MailDlg
