/*
 * A modal one-line text dialog with a plain edit field, laid out like the combo-box input but
 * without entries or a character table. The constructor places the label, field and OK and Cancel
 * in a 311 by 106 dialog, and resizeEvent stretches the label and field and keeps the buttons at
 * the right. Execute fills in the title, description and text, widens the dialog for long text and
 * runs it modally. RunInputStringDialog shows the dialog directly, while InputStringText passes a
 * request to the dialog service.
 */
#include "InputString.h"

#include "DialogService.h"
#include "WinUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <memory>

namespace {

constexpr int Margin = 10;
constexpr int ButtonTop = 65;
constexpr int ButtonHeight = 31;

} // namespace

TInputStringDialog::TInputStringDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("InputStringDialog"));
    setWindowTitle(DlgTr("Edit text"));

    Descriptor = new QLabel(this);
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    Descriptor->setTextFormat(Qt::PlainText);
    Descriptor->move(Margin, Margin);

    TextFeld = new QLineEdit(this);
    TextFeld->setObjectName(QStringLiteral("TextFeld"));
    TextFeld->move(Margin, 30);
    Descriptor->setBuddy(TextFeld);

    OKBtn = NewButton(this, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    OKBtn->resize(std::max(66, ButtonCaptionWidth(OKBtn)), ButtonHeight);
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelBtn->resize(std::max(96, ButtonCaptionWidth(CancelBtn)), ButtonHeight);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    // A fixed floor; only Execute widens the dialog beyond it, and only for long text.
    defWidth = 311;
    setFixedSize(defWidth, 106);
}

void TInputStringDialog::resizeEvent(QResizeEvent* Event)
{
    const int w = width();
    // The label and field span the width minus both margins; Cancel sits at the right margin and
    // OK 5 pixels to its left.
    Descriptor->resize(w - 2 * Margin, Descriptor->sizeHint().height());
    TextFeld->resize(w - 2 * Margin, TextFeld->sizeHint().height());
    CancelBtn->move(w - Margin - CancelBtn->width(), ButtonTop);
    OKBtn->move(CancelBtn->x() - 5 - OKBtn->width(), ButtonTop);
    TLvDialog::resizeEvent(Event);
}

bool TInputStringDialog::Execute(
    const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText)
{
    // Placed now and again once the width is set, so the dialog is positioned at its final size.
    SetFormPosition(this, APos, false);
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    Descriptor->setText(Desc);
    TextFeld->setFocus();
    TextFeld->setText(AText);
    TextFeld->setToolTip(Desc);
    // Example: text that measures 400 pixels, with 20 scaling to 20, makes the dialog 420 wide;
    // shorter text keeps it at 311.
    setFixedWidth(std::max(defWidth, TextWidthForFont(AText, TextFeld->font()) + ScaleToForm(20, this)));
    SetFormPosition(this, APos, false);
    if (ShowModal() != mrOk)
        return false;
    // Read only after OK; after Cancel, AText stays as it was passed in.
    AText = TextFeld->text();
    return true;
}

bool TInputStringDialog::FormKeyDown(QKeyEvent* Event)
{
    // The field ends the dialog itself: Enter with OK, Esc with Cancel.
    const int k = Event->key();
    // Applies only with focus on the edit field itself and no modifier held; otherwise the base
    // handler decides.
    if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape)
        && Event->modifiers() == Qt::NoModifier && focusWidget() == TextFeld) {
        SetModalResult(k == Qt::Key_Escape ? mrCancel : mrOk);
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

bool RunInputStringDialog(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText)
{
    // Freed when the function returns.
    auto dlg = std::make_unique<TInputStringDialog>();
    return dlg->Execute(APos, Titel, Desc, AText);
}

bool InputStringText(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText)
{
    // Only the fields this kind of request uses are set; the rest keep their defaults.
    TInputRequest r;
    r.Kind = ikString;
    r.Pos = APos;
    r.Title = Titel;
    r.Desc = Desc;
    return DialogService().Input(r, AText);
}
