/*
 * Asks a question with any number of answer buttons plus one closing button. It returns the chosen
 * answer's index, or -1 for the closing button or a closed window, with 256 added when the
 * optional box is ticked on an answer. The constructor makes only the icon, the caption and the
 * check box. Execute builds the buttons for each call: their width comes from the widest caption,
 * and they sit right-aligned in a three-column grid. It then sets tab order and focus from
 * PreSelection, shows the dialog modally and deletes the buttons again.
 */
#include "SelectDlg.h"

#include "DialogService.h"
#include "WinUtils.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

constexpr int CaptionTop = 15;
constexpr int IconSize = 32;

// The font's height in pixels, the unit for the line and button heights in Execute.
int fontHeight(const QFont& Font)
{
    return QFontInfo(Font).pixelSize();
}

// A copy of Font with each of the four styles switched on or off as Styles says.
QFont styledFont(QFont Font, TFontStyles Styles)
{
    Font.setBold(Styles & fsBold);
    Font.setItalic(Styles & fsItalic);
    Font.setUnderline(Styles & fsUnderline);
    Font.setStrikeOut(Styles & fsStrikeOut);
    return Font;
}

} // namespace

TSelectDialog::TSelectDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("SelectDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowCloseButtonHint);
    setWindowTitle(DlgTr("Dialog"));
    SetHintKey(false);

    // One 32-pixel icon per message type, looked up by DlgType in Execute.
    ilIcons = MessageTypeIcons(this, IconSize);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(5, CaptionTop, IconSize, IconSize);

    stCaption = new QLabel(this);
    stCaption->setObjectName(QStringLiteral("stCaption"));
    stCaption->setTextFormat(Qt::PlainText);
    stCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stCaption->move(50, CaptionTop);

    cbOption = new QCheckBox(this);
    cbOption->setObjectName(QStringLiteral("cbOption"));
    cbOption->setVisible(false);

    // Read once at construction; a screen reader that starts later does not change this dialog's
    // focus rules.
    ActiveScreenReader = QAccessible::isActive();
    resize(385, 145);
}

int TSelectDialog::Execute(const QPoint& APos, const QString& ATitle, const QString& ACaption,
    TMsgDlgType DlgType, TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption,
    int ButtonWidth, int PreSelection, const QString& DefaultButton)
{
    setWindowTitle(ATitle);
    // 0 asks for the default width of 105, scaled to the form.
    int bw = ScaleToForm(ButtonWidth == 0 ? 105 : ButtonWidth, this);
    // Wider where a caption (a translated one) needs it with its margins.
    {
        // A probe button measures every caption, the closing one included, and widens bw to the
        // largest.
        QPushButton probe;
        probe.setFont(font());
        for (const QString& text :
            AButtons + QStringList { DefaultButton.isEmpty() ? DlgTr("Cancel") : DefaultButton }) {
            probe.setText(text);
            bw = std::max(bw, ButtonCaptionWidth(&probe));
        }
    }
    // Three columns plus margins: a width of 105 gives 3 × 105 + 70 = 385 before scaling.
    int w = 3 * bw + ScaleToForm(70, this);
    const int l = ScaleToForm(50, this);
    const int g = ScaleToForm(10, this);

    int tw = MaxTextWidth(ACaption, fontMetrics());
    // Bold text is measured with the regular metrics, so a quarter is added: 200 becomes 250.
    if (ACaptionFormat & fsBold)
        tw = tw * 5 / 4;

    stCaption->setFont(styledFont(font(), ACaptionFormat));
    stCaption->setText(TextLines(ACaption).join(u'\n'));
    const int fh = fontHeight(stCaption->font());
    // Lines are 1.2 font heights apart: a font 10 high and three lines give 3 × 12 + g.
    const int captionHeight = TextLineCount(ACaption) * MulDiv(fh, 12, 10) + g;
    // Either the caption fills the width the buttons set, or the dialog widens to the caption plus
    // its margins.
    if (tw < w - l - g)
        tw = w - l - g;
    else
        w = tw + l + g;
    stCaption->setGeometry(l, CaptionTop, tw, captionHeight);

    int y = stCaption->y() + stCaption->height() + g;
    const int bh = MulDiv(fh, 24, 10);
    stCaption->setFocusPolicy(ActiveScreenReader ? Qt::StrongFocus : Qt::NoFocus);

    cbOption->setChecked(false);
    if (!AOption.isEmpty()) {
        cbOption->setText(AOption);
        cbOption->setGeometry(l, y - 5, w - l - 10, cbOption->sizeHint().height());
        y += cbOption->height();
        // Only a positive PreSelection with bit 256 set ticks the option.
        cbOption->setChecked(PreSelection > 0 && (PreSelection & 256));
        cbOption->setVisible(true);
    } else {
        cbOption->setVisible(false);
    }

    // mtCustom shows no icon.
    if (DlgType == mtCustom) {
        imgIcon->setVisible(false);
    } else {
        imgIcon->setPixmap(ilIcons.value(DlgType));
        imgIcon->resize(ilIcons.value(DlgType).deviceIndependentSize().toSize());
        imgIcon->setVisible(true);
    }

    // A grid of three columns; the last row holds the rest and the closing
    // button in its rightmost columns.
    const int answers = static_cast<int>(AButtons.size());
    const int count = answers + 1;
    // The three columns sit flush right: the width less three buttons with their 5-pixel gaps and
    // a 5-pixel margin.
    const int x0 = w - 3 * (bw + 5) - 5;
    const int rowStep = MulDiv(bh, 30, 26);
    const int fullRows = answers / 3;
    // The last row's first column, so the rest and the closing button end at the right: 4 answers
    // give fullRows 1 and start 1, so answer 3 sits in column 1 and Cancel in column 2; 3 answers
    // leave Cancel alone in column 2.
    const int lastRowStart = 3 - (answers % 3 + 1);
    int lastTop = y;
    Buttons.clear();
    for (int k = 0; k < count; ++k) {
        int row, col;
        if (k < 3 * fullRows) {
            row = k / 3;
            col = k % 3;
        } else {
            row = fullRows;
            col = lastRowStart + (k - 3 * fullRows);
        }
        const bool closing = k == count - 1;
        const QString text
            = closing ? (DefaultButton.isEmpty() ? DlgTr("Cancel") : DefaultButton) : AButtons.at(k);
        QPushButton* b = NewButton(this, QStringLiteral("Buttons%1").arg(k), text);
        // The tag is the answer's index, -1 for the closing button.
        b->setProperty("Tag", closing ? -1 : k);
        b->setGeometry(x0 + col * (bw + 5), y + row * rowStep, bw, bh);
        connect(b, &QPushButton::clicked, this, [this, b] {
            Selection = b->property("Tag").toInt();
            // A click stores the button's tag, then ends the modal run.
            SetModalResult(mrOk);
        });
        b->show();
        lastTop = b->y();
        Buttons << b;
    }
    SetCancelButton(Buttons.last());
    // The height reaches one row step below the last row's top.
    setFixedSize(w, lastTop + rowStep + 5);

    Selection = -1;
    // The low 8 bits of a positive PreSelection name the focused button: 258 focuses answer 2 and
    // ticks the option. 0 to answers picks that button, answers itself the closing one; a negative
    // value or one past answers focuses the closing button.
    int p = PreSelection;
    if (p > 0)
        p &= 255;
    if (p > answers)
        p = -1;
    // Tab order: the question (only with a screen reader), the option first
    // with a screen reader, else after the buttons.
    QList<QWidget*> chain;
    if (ActiveScreenReader) {
        chain << stCaption;
        if (cbOption->isVisibleTo(this))
            chain << cbOption;
    }
    for (QPushButton* b : Buttons)
        chain << b;
    if (!ActiveScreenReader && cbOption->isVisibleTo(this))
        chain << cbOption;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    // With a screen reader, focus is left where the tab order begins.
    if (!ActiveScreenReader)
        (p < 0 ? Buttons.last() : Buttons.at(p))->setFocus();

    SetFormPosition(this, APos, false);
    ShowModal();

    int result = Selection;
    if (result >= 0 && cbOption->isChecked())
        result += 256;
    // The buttons are deleted so the next call builds its own; the cancel button is reset because
    // it pointed to one of them.
    for (QPushButton* b : Buttons)
        delete b;
    Buttons.clear();
    SetCancelButton(nullptr);
    return result;
}

int RunSelectDialog(const QPoint& APos, const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
    TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption, int ButtonWidth,
    int PreSelection, const QString& DefaultButton)
{
    // A new dialog per question, deleted when dlg goes out of scope.
    auto dlg = std::make_unique<TSelectDialog>();
    return dlg->Execute(APos, ATitle, ACaption, DlgType, ACaptionFormat, AButtons, AOption, ButtonWidth,
        PreSelection, DefaultButton);
}
