#include "NewPwdDlg.h"

#include "PasswordStrength.h"
#include "ShowMessageDlg.h"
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
constexpr int PwdHeight = 51;
constexpr int ConfirmHeight = 44;
constexpr int BottomHeight = 46;
constexpr int BarWidth = 236;
constexpr int BarHeight = 21;

QColor mix(const QColor& A, const QColor& B, double T)
{
    const auto ch = [T](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * T)); };
    return QColor(ch(A.red(), B.red()), ch(A.green(), B.green()), ch(A.blue(), B.blue()));
}

} // namespace

TNewPwdDialog::TNewPwdDialog(QWidget* Parent)
    : TLvDialog(Parent)
    , hgt(ConfirmHeight)
{
    setObjectName(QStringLiteral("NewPwdDialog"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DlgTr("Dialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    paPwd = new QWidget(this);
    paPwd->setObjectName(QStringLiteral("paPwd"));
    paPwd->setFixedHeight(PwdHeight);
    edtPwdLabel = new QLabel(DlgTr("Enter password:"), paPwd);
    edtPwdLabel->setObjectName(QStringLiteral("edtPwdLabel"));
    edtPwdLabel->move(Margin, 4);
    edtPwd = new QLineEdit(paPwd);
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setPlaceholderText(DlgTr("Password"));
    edtPwdLabel->setBuddy(edtPwd);
    connect(edtPwd, &QLineEdit::textChanged, this, &TNewPwdDialog::edtPwdExit);
    connect(edtPwd, &QLineEdit::editingFinished, this, &TNewPwdDialog::edtPwdExit);
    btnShow = new QToolButton(paPwd);
    btnShow->setObjectName(QStringLiteral("btnShow"));
    btnShow->setCheckable(true);
    btnShow->setToolTip(DlgTr("Show password"));
    btnShow->setIcon(SuiteIcon(QStringLiteral("view-visible")));
    connect(btnShow, &QToolButton::toggled, this, &TNewPwdDialog::btnShowClick);
    layout->addWidget(paPwd);

    paConfirm = new QWidget(this);
    paConfirm->setObjectName(QStringLiteral("paConfirm"));
    paConfirm->setFixedHeight(hgt);
    edtRepPwdLabel = new QLabel(DlgTr("Repeat password:"), paConfirm);
    edtRepPwdLabel->setObjectName(QStringLiteral("edtRepPwdLabel"));
    edtRepPwdLabel->move(Margin, 0);
    edtRepPwd = new QLineEdit(paConfirm);
    edtRepPwd->setObjectName(QStringLiteral("edtRepPwd"));
    edtRepPwd->setEchoMode(QLineEdit::Password);
    edtRepPwd->setPlaceholderText(DlgTr("Confirm password"));
    edtRepPwdLabel->setBuddy(edtRepPwd);
    layout->addWidget(paConfirm);

    paBottom = new QWidget(this);
    paBottom->setObjectName(QStringLiteral("paBottom"));
    paBottom->setFixedHeight(BottomHeight);
    Label1 = new QLabel(DlgTr("Quality:"), paBottom);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->adjustSize();
    Label1->move(Margin, (BottomHeight - Label1->height()) / 2);
    imgBar = new QLabel(paBottom);
    imgBar->setObjectName(QStringLiteral("imgBar"));
    imgBar->setGeometry(
        Label1->x() + Label1->width() + 6, (BottomHeight - BarHeight) / 2, BarWidth, BarHeight);
    OKBtn = NewButton(paBottom, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(paBottom, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    layout->addWidget(paBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    resize(ClientWidth, PwdHeight + ConfirmHeight + BottomHeight);
}

void TNewPwdDialog::resizeEvent(QResizeEvent* Event)
{
    layoutFields();
    TLvDialog::resizeEvent(Event);
}

void TNewPwdDialog::layoutFields()
{
    const int w = width();
    const int field = w - 2 * Margin;
    const int eh = edtPwd->sizeHint().height();
    edtRepPwd->setGeometry(Margin, edtRepPwdLabel->height() + 2, field, eh);
    // Room for the show button beside the first field.
    const int narrow = FShow ? MulDiv(btnShow->sizeHint().width(), 12, 10) : 0;
    edtPwd->setGeometry(Margin, PwdHeight - eh - 4, field - narrow, eh);
    btnShow->setGeometry(
        w - Margin - btnShow->sizeHint().width(), edtPwd->y(), btnShow->sizeHint().width(), eh);
    const int bh = std::max(OKBtn->sizeHint().height(), 28);
    const int y = (BottomHeight - bh) / 2;
    const int cw = std::max(CancelBtn->sizeHint().width(), 90);
    const int ow = std::max(OKBtn->sizeHint().width(), 75);
    CancelBtn->setGeometry(w - Margin - cw, y, cw, bh);
    OKBtn->setGeometry(CancelBtn->x() - 5 - ow, y, ow, bh);
}

QString TNewPwdDialog::HintText(QWidget* Control) const
{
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
    FConf = Confirm;
    FMinLen = MinLen;
    FShow = Show;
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
    edtRepPwd->setFocusPolicy(Confirm ? Qt::StrongFocus : Qt::NoFocus);
    setFixedSize(width(), paPwd->height() + paBottom->height() + (Confirm ? hgt : 0));
    layoutFields();
    edtPwd->setFocus();
    SetFormPosition(this, APos, false);

    if (ShowModal() != mrOk)
        return false;
    Pwd = edtPwd->text();
    return true;
}

bool TNewPwdDialog::Execute(const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen)
{
    return Execute(DefaultDialogPos, Title, Pwd, Confirm, Show, MinLen);
}

void TNewPwdDialog::done(int Result)
{
    if (Result == mrOk && FConf && isVisible()) {
        const QString pwd = edtPwd->text();
        if (pwd != edtRepPwd->text() || (!pwd.isEmpty() && pwd.length() < FMinLen)) {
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
    if (w <= 0 || h <= 0)
        return img;
    QPainter p(&img);
    const int half = w / 2;
    const QColor red(255, 0, 0), yellow(255, 255, 0), green(0, 128, 0);
    for (int x = 0; x < w; ++x) {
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
    p.drawText(QRect(half - tw / 2, 0, tw + 1, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    return img;
}

bool InputNewPassword(
    const QPoint& APos, const QString& Title, QString& Pwd, bool Confirm, bool Show, int MinLen)
{
    auto dlg = std::make_unique<TNewPwdDialog>();
    return dlg->Execute(APos, Title, Pwd, Confirm, Show, MinLen);
}

bool InputNewPasswordNoConfirm(const QPoint& APos, const QString& Title, QString& Pwd)
{
    return InputNewPassword(APos, Title, Pwd, false, false, 8);
}
