#pragma once
// Asks for an existing password: a prompt of any number of lines above a
// masked field with a paste button, and OK, Cancel and an optional Skip.
//
// The dialog returns the text typed. Callers that need the key bytes of the
// encryption turn it into them with the file engine's PasswordToAnsi, the
// one place that knows the code page of the suite's passwords.
#include "DialogBase.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

class TPasswordDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget* Parent = nullptr);

    // mrOk (Pwd := the text typed; with Enc, EncMode := 0 automatic, 1 for
    // 128 bit, 3 for 256 bit), mrCancel, or mrYes for Skip; Pwd and EncMode
    // stay unchanged unless the result is mrOk. The field starts empty.
    TModalResult Execute(const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip, bool Enc,
        QString& Pwd, int& EncMode);
    TModalResult Execute(const QPoint& APos, const QString& Title, const QString& Prompt, QString& Pwd);
    TModalResult Execute(const QString& Title, const QString& Prompt, QString& Pwd);

    QWidget* pnTop;
    QLabel* lblPrompt;
    QWidget* pnInput;
    QLabel* Label1;
    QLineEdit* edtPwd;
    QToolButton* bbPaste;
    QGroupBox* gbEncrypt;
    QRadioButton* rbEncAuto;
    QRadioButton* rbEnc128;
    QRadioButton* rbEnc256;
    QWidget* pnBottom;
    QPushButton* btnSkip;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    // An edit shows its text hint when it has one.
    QString HintText(QWidget* Control) const override;

private:
    void bbPasteClick();

    int Hgt;
};

// Go through the dialog service.
TModalResult InputPasswordEnc(const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip,
    bool Enc, QString& Pwd, int& EncMode);
TModalResult InputPasswordPos(
    const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip, QString& Pwd);
TModalResult InputPassword(const QString& Title, const QString& Prompt, bool Skip, QString& Pwd);
// Shows the real dialog.
TModalResult RunPasswordDialog(const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip,
    bool Enc, QString& Pwd, int& EncMode);
