/*
 * Builds and runs a modal dialog that asks for a new password, optionally typed twice, and rates
 * it on a drawn bar. Execute stores the confirmation flag, the minimum length and the show flag,
 * then fills or clears both fields. It sizes the dialog to the panels shown and runs it modally,
 * and done checks the password before letting OK close the dialog. Each change of the first field
 * redraws the rating through edtPwdExit and ShowStrength, which put an image from DrawStrengthBar
 * into a label. InputNewPassword creates one dialog per call and frees it on return.
 */
#include "NewPwdDlg.h"

#include "PasswordStrength.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Design geometry at 96 dpi.
constexpr int ClientWidth = 470;
constexpr int Margin = 10;
constexpr int BarWidth = 236;
constexpr int BarHeight = 21;

// Blends A toward B channel by channel, T from 0 (A) to 1 (B), rounded to the nearest value: red
// to yellow at 0.5 gives (255, 128, 0).
QColor mix(const QColor& A, const QColor& B, double T)
{
    const auto ch = [T](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * T)); };
    return QColor(ch(A.red(), B.red()), ch(A.green(), B.green()), ch(A.blue(), B.blue()));
}

} // namespace

TNewPwdDialog::TNewPwdDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("NewPwdDialog"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DlgTr("Dialog"));

    // Laid out by the font in use, so that every field shows whole whatever
    // the language and the desktop's font size.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With a fixed size constraint the dialog takes the size its contents ask for, so hiding the
    // confirmation panel shrinks it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    paPwd = new QWidget(this);
    paPwd->setObjectName(QStringLiteral("paPwd"));
    // Gives the dialog its least width; a longer caption or larger font can still widen it.
    paPwd->setMinimumWidth(ClientWidth);
    auto* pwdLayout = new QVBoxLayout(paPwd);
    pwdLayout->setContentsMargins(Margin, Margin, Margin, 4);
    pwdLayout->setSpacing(2);
    edtPwdLabel = new QLabel(DlgTr("Enter password:"), paPwd);
    edtPwdLabel->setObjectName(QStringLiteral("edtPwdLabel"));
    edtPwd = new QLineEdit(paPwd);
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    edtPwd->setEchoMode(QLineEdit::Password);
    // No limit of characters: a password is stored as bytes, and what does
    // not fit is refused on OK with a message, never cut (Qt's own limit of
    // 32767 characters is far beyond what fits).
    edtPwd->setPlaceholderText(DlgTr("Password"));
    edtPwdLabel->setBuddy(edtPwd);
    // Both signals redraw the rating, so it follows each keystroke and is refreshed again when the
    // field is left.
    connect(edtPwd, &QLineEdit::textChanged, this, &TNewPwdDialog::edtPwdExit);
    connect(edtPwd, &QLineEdit::editingFinished, this, &TNewPwdDialog::edtPwdExit);
    btnShow = new QToolButton(paPwd);
    btnShow->setObjectName(QStringLiteral("btnShow"));
    btnShow->setCheckable(true);
    btnShow->setToolTip(DlgTr("Show password"));
    btnShow->setIcon(SuiteIcon(QStringLiteral("view-visible")));
    connect(btnShow, &QToolButton::toggled, this, &TNewPwdDialog::btnShowClick);
    auto* pwdRow = new QHBoxLayout;
    pwdRow->setSpacing(4);
    pwdRow->addWidget(edtPwd, 1);
    pwdRow->addWidget(btnShow);
    pwdLayout->addWidget(edtPwdLabel);
    pwdLayout->addLayout(pwdRow);
    layout->addWidget(paPwd);

    paConfirm = new QWidget(this);
    paConfirm->setObjectName(QStringLiteral("paConfirm"));
    auto* confirmLayout = new QVBoxLayout(paConfirm);
    confirmLayout->setContentsMargins(Margin, 4, Margin, 4);
    confirmLayout->setSpacing(2);
    edtRepPwdLabel = new QLabel(DlgTr("Repeat password:"), paConfirm);
    edtRepPwdLabel->setObjectName(QStringLiteral("edtRepPwdLabel"));
    edtRepPwd = new QLineEdit(paConfirm);
    edtRepPwd->setObjectName(QStringLiteral("edtRepPwd"));
    edtRepPwd->setEchoMode(QLineEdit::Password);
    edtRepPwd->setPlaceholderText(DlgTr("Confirm password"));
    edtRepPwdLabel->setBuddy(edtRepPwd);
    confirmLayout->addWidget(edtRepPwdLabel);
    confirmLayout->addWidget(edtRepPwd);
    layout->addWidget(paConfirm);

    paBottom = new QWidget(this);
    paBottom->setObjectName(QStringLiteral("paBottom"));
    auto* bottomLayout = new QHBoxLayout(paBottom);
    bottomLayout->setContentsMargins(Margin, 8, Margin, Margin);
    bottomLayout->setSpacing(6);
    Label1 = new QLabel(DlgTr("Quality:"), paBottom);
    Label1->setObjectName(QStringLiteral("Label1"));
    imgBar = new QLabel(paBottom);
    imgBar->setObjectName(QStringLiteral("imgBar"));
    imgBar->setFixedSize(BarWidth, BarHeight);
    OKBtn = NewButton(paBottom, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(paBottom, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    bottomLayout->addWidget(Label1);
    bottomLayout->addWidget(imgBar);
    bottomLayout->addStretch(1);
    bottomLayout->addSpacing(12);
    bottomLayout->addWidget(OKBtn);
    bottomLayout->addWidget(CancelBtn);
    layout->addWidget(paBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);
}

QString TNewPwdDialog::HintText(QWidget* Control) const
{
    // An edit with a placeholder shows that placeholder as its hint; other controls fall back to
    // the base class.
    if (auto* e = qobject_cast<QLineEdit*>(Control))
        if (!e->placeholderText().isEmpty())
            return e->placeholderText();
    return TLvDialog::HintText(Control);
}

bool TNewPwdDialog::Execute(
    const QPoint& APos, const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen)
{
    SetFormPosition(this, APos, false);
    setWindowTitle(Title);
    // The flags are stored first. done reads FConf and FMinLen, and ShowStrength rates with
    // FMinLen; ShowStrength is reached below and also through textChanged when the fields are
    // filled.
    FConf = Confirm;
    FMinLen = MinLen;
    FShow = Show;
    // Unchecking fires toggled only when a previous run left the button checked, and btnShowClick
    // then masks both fields again.
    btnShow->setChecked(false);
    if (Show) {
        edtPwd->setText(Pwd);
        edtRepPwd->setText(Pwd);
    } else {
        edtPwd->clear();
        edtRepPwd->clear();
    }
    // The bar rates the password given, also while the fields start empty.
    ShowStrength(Pwd);
    btnShow->setVisible(Show);

    paConfirm->setVisible(Confirm);
    // Without a confirmation the hidden field also takes no focus.
    edtRepPwd->setFocusPolicy(Confirm ? Qt::StrongFocus : Qt::NoFocus);
    // The height follows the panels shown: the second field only with a
    // confirmation.
    layout()->activate();
    edtPwd->setFocus();
    // Placed a second time because activating the layout may have changed the size that the first
    // call placed.
    SetFormPosition(this, APos, false);

    if (ShowModal() != mrOk)
        return false;
    // Only the first field is returned; the second field serves only the check in done.
    Pwd = edtPwd->text();
    return true;
}

bool TNewPwdDialog::Execute(const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen)
{
    return Execute(DefaultDialogPos, Title, Pwd, Confirm, Show, MinLen);
}

void TNewPwdDialog::done(int Result)
{
    // The byte check runs on each OK while the dialog is shown, with or without confirmation. A
    // refused password keeps the dialog open with the focus in the first field.
    if (Result == mrOk && isVisible() && !PasswordFitsRecord(edtPwd->text())) {
        ErrorDialog(
            SafeFormat(DlgTr("The password is too long: it takes %u bytes, and at most %u bytes can be "
                             "stored."),
                { unsigned(PasswordToAnsi(edtPwd->text()).size()), unsigned(MaxStoredPasswordBytes) }));
        edtPwd->setFocus();
        return;
    }
    // Without Confirm neither matching nor MinLen is checked here, and MinLen only zeroes the
    // rating. An empty password skips the length rule but must still match.
    if (Result == mrOk && FConf && isVisible()) {
        const QString pwd = edtPwd->text();
        if (pwd != edtRepPwd->text() || (!pwd.isEmpty() && pwd.length() < FMinLen)) {
            // A first field shorter than MinLen is reported before a mismatch.
            if (pwd.length() < FMinLen) {
                ErrorDialog(
                    SafeFormat(DlgTr("Minimum length of password is %u characters"), { unsigned(FMinLen) }));
                edtPwd->setFocus();
            } else {
                ErrorDialog(DlgTr("Passwords do not match!"));
                edtRepPwd->setFocus();
            }
            return;
        }
    }
    TLvDialog::done(Result);
}

void TNewPwdDialog::edtPwdExit()
{
    ShowStrength(edtPwd->text());
}

void TNewPwdDialog::btnShowClick(bool Down)
{
    const QLineEdit::EchoMode m = Down ? QLineEdit::Normal : QLineEdit::Password;
    edtPwd->setEchoMode(m);
    edtRepPwd->setEchoMode(m);
}

void TNewPwdDialog::ShowStrength(const QString& Text)
{
    // A text shorter than the minimum rates 0, so with MinLen 8 "abc" shows 0%. The image takes
    // the label's size and is drawn over the dialog's window colour.
    FStrength = Text.length() < FMinLen ? 0 : GetPasswordStrength(Text);
    imgBar->setPixmap(QPixmap::fromImage(
        DrawStrengthBar(imgBar->size(), FStrength, palette().color(QPalette::Window), imgBar->font())));
}

QImage TNewPwdDialog::DrawStrengthBar(const QSize& Size, int P, const QColor& Background, const QFont& Font)
{
    const int w = Size.width();
    const int h = Size.height();
    QImage img(Size, QImage::Format_RGB32);
    img.fill(Background);
    // An image with no area cannot be painted, so it is returned just filled.
    if (w <= 0 || h <= 0)
        return img;
    QPainter p(&img);
    // Columns up to the middle run from red to yellow, the rest from yellow to green. With a width
    // of 236, half is 118, column 59 is halfway to yellow and column 235 is 117/118 of the way to
    // green.
    const int half = w / 2;
    const QColor red(255, 0, 0), yellow(255, 255, 0), green(0, 128, 0);
    for (int x = 0; x < w; ++x) {
        // The half ? guard covers a width of 1: half is then 0, the single column is drawn yellow
        // and the second branch is never reached.
        const QColor c = x <= half ? mix(red, yellow, half ? double(x) / half : 1.0)
                                   : mix(yellow, green, double(x - half) / half);
        p.fillRect(x, 0, 1, h, c);
    }
    // Only the left P percent of the gradient stays.
    const int covered = MulDiv(w, P, 100);
    if (covered < w)
        p.fillRect(QRect(QPoint(std::max(covered, 0), 0), QPoint(w - 1, h - 1)), Background);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
    p.setFont(Font);
    const QString text = QString::number(P) + u'%';
    const int tw = p.fontMetrics().horizontalAdvance(text);
    // The percentage is centred on the middle column, whatever part of the gradient stays.
    p.drawText(QRect(half - tw / 2, 0, tw + 1, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    return img;
}

bool InputNewPassword(
    const QPoint& APos, const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen)
{
    // The dialog lives only for this call.
    auto dlg = std::make_unique<TNewPwdDialog>();
    return dlg->Execute(APos, Title, Pwd, Confirm, Show, MinLen);
}

bool InputNewPasswordNoConfirm(const QPoint& APos, const QString& Title, QString& Pwd)
{
    // With no confirmation and no show button, the minimum of 8 only rates shorter passwords at
    // 0%; OK still accepts them.
    return InputNewPassword(APos, Title, Pwd, false, false, 8);
}
