#pragma once
// "E-Mail configuration": the notification mail of a profile backup
// (server, login, TLS, sender, recipients with their markers, subject,
// attachments, when to mail) and its test mail. The server, user name and
// subject histories and the address history live in the main backup
// program's settings file; they are read by Init and written back when the
// dialog goes.
#include "BuMailData.h"
#include "DialogBase.h"

#include <QStringList>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class THistoryCombo;
class TRangeEdit;

namespace BuMailDlg {

class TMailDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TMailDialog(QWidget* Parent = nullptr);
    // Writes the address history back when Init named a file (the other
    // histories are written by their combos).
    ~TMailDialog() override;

    // Loads the histories from AIniName (the main backup program's settings
    // file); only the first call with a name acts.
    void Init(const QString& AIniName);
    // True, with AMailDat and AMode updated, when closed with OK. ATask is
    // shown at the top; the part before its first ':' names the action for
    // the placeholders. AMailer sends the test mail.
    bool Execute(TmMailer* AMailer, const QString& ATask, TMailData& AMailDat, TMailMode& AMode);

    // The settings as the controls show them.
    TMailData Settings() const;
    // Sends the test mail with the settings shown and shows its outcome.
    void btnTestClick();

    QLabel* lbTask;
    THistoryCombo* edServer;
    TRangeEdit* edPort;
    THistoryCombo* edUsername;
    QLineEdit* edtSmtpPwd;
    QPushButton* bbPassword;
    QGroupBox* gbSecure;
    QComboBox* cbSecure;
    QComboBox* edSender;
    QComboBox* edReply;
    QListWidget* lbRecipients;
    QPushButton* btnAddRec;
    QPushButton* btnRemRec;
    QPushButton* btnEditRec;
    THistoryCombo* edSubject;
    QPushButton* btnPhSubject;
    QGroupBox* gbLog;
    QRadioButton* rbLogNever;
    QRadioButton* rbLogAlways;
    QRadioButton* rbLogError;
    QGroupBox* rgZip;
    QList<QRadioButton*> rgZipItems;
    QListWidget* lbAttach;
    QPushButton* btnAddAtt;
    QPushButton* btnRemAtt;
    QPushButton* btnEditAtt;
    QGroupBox* gbAction;
    QRadioButton* rbNever;
    QRadioButton* rbError;
    QRadioButton* rbAlways;
    QPushButton* btnTest;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

public slots:
    // Keeps the dialog open on OK while the settings are incomplete.
    void done(int Result) override;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;

private:
    // The check; its message is shown and the control in question gets
    // the focus. True when nothing is missing.
    bool checkSettings();
    int zipIndex() const;
    void setZipIndex(int Index);
    void bbPasswordClick();
    void cbSecureCloseUp(int Index);
    void logModeClick();
    void zipClick(int Index);
    void btnAddRecClick();
    void btnRemRecClick();
    void btnEditRecClick();
    void btnPhSubjectClick();
    void btnAddAttClick();
    void btnRemAttClick();
    void btnEditAttClick();
    void historyMenu(QComboBox* Combo, const QPoint& Pos);
    void showPassword();

    QString FIniName;
    // The part of the task caption before the first ':'.
    QString Action;
    QString CryptPwd;
    QString MailPwd;
    // The address history: sender and reply combos, recipient prompts.
    QStringList hl;
    TSecTransfer fSecureMode = stNone;
    TmMailer* fMailer = nullptr;
    bool FZipPrompt = true;
};

// Runs the dialog once: its histories come from the main backup program's
// settings file in the settings folder.
bool EditMailSettings(TmMailer* AMailer, const QString& ATask, TMailData& AMailDat, TMailMode& AMode);

} // namespace BuMailDlg
