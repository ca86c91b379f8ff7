/*
 * Builds and runs the modal dialog that edits a text of several lines. A caption sits on top, a
 * plain text editor takes the spare height, and OK and Cancel sit at the bottom. Execute fills the
 * editor either with the text as given or, with UseCommaText, with the entries of a comma text one
 * per line. It then widens the dialog toward the widest line and, on OK, writes the edited text
 * back, rebuilding a comma text from the editor's lines. RunMemoDialog creates one dialog per call
 * and frees it when Execute returns.
 */
#include "MemoDlg.h"

#include "DialogService.h"
#include "SelectFromListDlg.h"
#include "WinUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The memo's lines as the class library counts them: no lines for an empty
// text, and a final line break opens no further line.
QStringList memoLines(const QString& Text)
{
    if (Text.isEmpty())
        return {};
    QStringList lines = Text.split(u'\n');
    // A final line break leaves an empty last piece, which is dropped: "a\nb\n" splits into a, b
    // and an empty string and yields a and b, while "\n" yields one empty line.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TMemoDialog::TMemoDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("MemoDialog"));
    // Sizeable, without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DlgTr("Dialog"));
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    paTop = new QWidget(this);
    paTop->setObjectName(QStringLiteral("paTop"));
    paTop->setFixedHeight(21);
    Descriptor = new QLabel(paTop);
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    Descriptor->setTextFormat(Qt::PlainText);
    Descriptor->setFocusPolicy(Qt::StrongFocus);
    Descriptor->move(5, 5);
    layout->addWidget(paTop);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setTabChangesFocus(true);
    layout->addWidget(Memo, 1);

    paBottom = new QWidget(this);
    paBottom->setObjectName(QStringLiteral("paBottom"));
    paBottom->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(paBottom);
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->addStretch(1);
    OKBtn = NewButton(paBottom, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    OKBtn->setFixedSize(std::max(76, ButtonCaptionWidth(OKBtn)), 31);
    CancelBtn = NewButton(paBottom, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelBtn->setFixedSize(std::max(96, ButtonCaptionWidth(CancelBtn)), 31);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addWidget(paBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    resize(301, 146);
}

bool TMemoDialog::Execute(
    const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText, bool UseCommaText)
{
    SetFormPosition(this, APos, false);
    setWindowTitle(Titel);
    Descriptor->setText(Desc);
    Descriptor->adjustSize();

    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QStringList lines = UseCommaText ? CommaTextToLines(AText) : memoLines(AText);
    Memo->setPlainText(UseCommaText ? lines.join(u'\n') : AText);
    // The widest line plus a tenth, so a widest line of 200 pixels asks for 220.
    const int needed = MaxStringsWidthForFont(lines, Memo->font()) * 110 / 100;
    Memo->setToolTip(Desc);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QTextCursor c = Memo->textCursor();
    // characterCount also counts a closing paragraph separator, so one less is the end of the
    // text; the minimum keeps the caret inside when a comma text is shown with a length other than
    // AText's.
    c.setPosition(std::min<int>(AText.size(), Memo->document()->characterCount() - 1));
    Memo->setTextCursor(c);

    if (width() < needed) {
        QScreen* s = ScreenNearest(frameGeometry().topLeft());
        // At most half the available width of the screen nearest the dialog; without a screen the
        // full need is used.
        const int limit = s ? s->availableGeometry().width() / 2 : needed;
        resize(std::min(needed, limit), height());
        // Placed again because the wider frame changes where the dialog fits.
        SetFormPosition(this, APos, false);
    }

    Memo->setFocus();
    if (ShowModal() != mrOk)
        return false;
    // The comma text is rebuilt from the memo's lines, so a final line break adds no empty entry.
    AText = UseCommaText ? LinesToCommaText(memoLines(Memo->toPlainText())) : Memo->toPlainText();
    return true;
}

bool RunMemoDialog(
    const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText, bool UseCommaText)
{
    // Owned for this call only: the dialog is destroyed when Execute returns.
    auto dlg = std::make_unique<TMemoDialog>();
    return dlg->Execute(APos, Titel, Desc, AText, UseCommaText);
}
