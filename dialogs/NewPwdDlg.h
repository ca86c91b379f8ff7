#pragma once
// Sets a new password: a masked field, an optional second field to repeat
// it, an optional button that shows the text, and a bar that rates the
// password while it is typed.
//
// The dialog returns the text typed. Callers that need the key bytes of the
// encryption turn it into them with the file engine's PasswordToAnsi.
#include "DialogBase.h"

#include <QImage>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

class TNewPwdDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TNewPwdDialog(QWidget* Parent = nullptr);

    // True on OK (Pwd := the text of the first field); false on Cancel (Pwd
    // unchanged). With Confirm the password must be typed twice and, unless
    // it is empty, have MinLen characters; with Show both fields start with
    // Pwd and a button shows the text. A password whose bytes do not fit a
    // stored record (PasswordFitsRecord) is refused with a message.
    bool Execute(const QPoint& APos, const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen);
    bool Execute(const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen);

    // Rates Text (0 while it is shorter than the minimum length) and draws
    // the bar.
    void ShowStrength(const QString& Text);
    // The rating last drawn.
    int Strength() const { return FStrength; }
    // The bar for the rating P over an image of Size: the gradient from red
    // over yellow to green up to P percent, the rest in Background, a black
    // frame and P followed by "%" in the middle.
    static QImage DrawStrengthBar(const QSize& Size, int P, const QColor& Background, const QFont& Font);

    QWidget* paPwd;
    QLabel* edtPwdLabel;
    QLineEdit* edtPwd;
    QToolButton* btnShow;
    QWidget* paConfirm;
    QLabel* edtRepPwdLabel;
    QLineEdit* edtRepPwd;
    QWidget* paBottom;
    QLabel* Label1;
    QLabel* imgBar;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

public slots:
    // Refuses OK while a required confirmation does not hold.
    void done(int Result) override;

protected:
    // An edit shows its text hint when it has one.
    QString HintText(QWidget* Control) const override;

private:
    void edtPwdExit();
    void btnShowClick(bool Down);

    bool FConf = false;
    int FMinLen = 0;
    int FStrength = 0;
    bool FShow = false;
};

// Create the dialog, run it and free it.
bool InputNewPassword(
    const QPoint& APos, const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen);
// One field, no show button, at least 8 characters for a rating.
bool InputNewPasswordNoConfirm(const QPoint& APos, const QString& Title, QString& Pwd);
