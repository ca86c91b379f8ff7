/*
 * Builds one message box whose buttons, icon, caption and size are set again on every Execute
 * call. The constructor makes the labels, the three buttons and a single-shot timer at design
 * geometry. Execute then picks captions, glyphs and results for the message type through
 * setButton, sizes the form to the text and runs it modally. Each setFixedSize call runs
 * resizeEvent, which pins the buttons to the bottom right from right to left and stretches the
 * text. showEvent starts the timer only for self-closing messages, and a timeout or a key then
 * ends the dialog with mrCancel.
 */
#include "ShowMessageDlg.h"

#include "DialogService.h"
#include "WinUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Design geometry at 96 dpi.
constexpr int InfoLeft = 45;
constexpr int InfoTop = 15;
constexpr int InfoRightGap = 9;
constexpr int IconSize = 32;
constexpr int CloseWidth = 112;
constexpr int SideWidth = 87;
constexpr int ButtonHeight = 32;
constexpr int ButtonGap = 3;
constexpr int EdgeGap = 4;

// Maps the icon index chosen in Execute to a caption. 0 and 1 match the warning and error icons
// and 3 the question icon; 2 or any other index gives Information.
QString captionText(int Index)
{
    switch (Index) {
    case 0:
        return DlgTr("Warning");
    case 1:
        return DlgTr("Error");
    case 3:
        return DlgTr("Confirm");
    default:
        return DlgTr("Information");
    }
}

} // namespace

TShowMsgDialog::TShowMsgDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ShowMsgDialog"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    ilIcons = MessageTypeIcons(this, IconSize);
    QStyle* st = style();
    // The order of this list gives the Glyph indices that setButton receives: 0 close, 1 cancel, 2
    // yes, 3 no, 4 retry.
    ilGlyphs << st->standardIcon(QStyle::SP_DialogCloseButton)
             << st->standardIcon(QStyle::SP_DialogCancelButton)
             // A tick and a cross, as the desktop's theme draws them where
             // it has them, not the style's coloured dots.
             << QIcon::fromTheme(QStringLiteral("dialog-ok"), st->standardIcon(QStyle::SP_DialogOkButton))
             << QIcon::fromTheme(QStringLiteral("dialog-cancel"), st->standardIcon(QStyle::SP_DialogCancelButton))
             << st->standardIcon(QStyle::SP_BrowserReload);

    stInfo = new QLabel(this);
    stInfo->setObjectName(QStringLiteral("stInfo"));
    stInfo->setTextFormat(Qt::PlainText);
    stInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets Execute put the focus on the text rather than on a button.
    stInfo->setFocusPolicy(Qt::StrongFocus);
    // Read-only: the text can be selected and copied, but shows no caret.
    stInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stInfo->setGeometry(InfoLeft, InfoTop, 491, 66);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(5, InfoTop, IconSize, IconSize);

    btLeft = NewButton(this, QStringLiteral("btLeft"), DlgTr("&No"), mrOk);
    btLeft->resize(SideWidth, ButtonHeight);
    btCenter = NewButton(this, QStringLiteral("btCenter"), DlgTr("&Yes"), mrOk);
    btCenter->resize(SideWidth, ButtonHeight);
    btClose = NewButton(this, QStringLiteral("btClose"), DlgTr("&Close"), mrCancel);
    btClose->resize(CloseWidth, ButtonHeight);
    SetCancelButton(btClose);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setSingleShot(true);
    // Execute replaces this interval with the result of TimerInterval before any self-closing run.
    Timer->setInterval(5000);
    connect(Timer, &QTimer::timeout, this, &TShowMsgDialog::TimerTimer);

    setFixedSize(545, 127);
}

int TShowMsgDialog::TimerInterval(const QString& AHint, int Delay)
{
    // A nonzero Delay counts in seconds. Zero gives 2 s plus 120 ms per character, so a
    // 50-character hint stays 2000 + 6000 = 8000 ms.
    return Delay != 0 ? Delay * 1000 : 2000 + 120 * static_cast<int>(AHint.size());
}

void TShowMsgDialog::setButton(
    QPushButton* Button, const QString& Caption, int Glyph, TModalResult Result, bool Default)
{
    Button->setText(Caption);
    // QList::value yields an empty icon for an index outside the five glyphs.
    Button->setIcon(ilGlyphs.value(Glyph));
    // The design's width, or what a translated caption needs.
    Button->resize(
        std::max(Button == btClose ? CloseWidth : SideWidth, ButtonCaptionWidth(Button)), ButtonHeight);
    Button->setDefault(Default);
    SetButtonResult(Button, Result);
    Button->setVisible(true);
}

TModalResult TShowMsgDialog::Execute(const QPoint& APos, const QString& AHint, int Delay,
    TMsgDialogType DlgType, TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    if (AHint.isEmpty())
        return mrNone;
    FDefaultMonitor = AMonitor;

    // Resets to the notice layout with a single Close button first, so a dialog reused for another
    // message keeps no captions, results or default from the one before.
    btLeft->setVisible(false);
    btCenter->setVisible(false);
    SetDefaultButton(nullptr);
    setButton(btClose, DlgTr("&Close"), 0, mrCancel, false);
    stInfo->setFocus();

    int icon = 2;
    switch (DlgType) {
    case mdtInformation:
    case mdtWarning:
    case mdtError:
        // The icon index follows ilIcons: warning 0, error 1, information 2.
        icon = DlgType == mdtWarning ? 0 : DlgType == mdtError ? 1 : 2;
        btClose->setDefault(true);
        break;
    case mdtConfirm:
        icon = 3;
        // btClose turns into the No button, so No sits rightmost. btLeft stays hidden for every
        // type but mdtConfirmYesNo.
        setButton(btCenter, DlgTr("&Yes"), 2, mrYes, DefaultButton == mbYes);
        setButton(btClose, DlgTr("&No"), 3, mrNo, DefaultButton == mbNo);
        break;
    case mdtConfirmError:
        icon = 1;
        // Yes here answers mrOk rather than mrYes, so callers of this type test for mrOk.
        setButton(btCenter, DlgTr("&Yes"), 2, mrOk, DefaultButton == mbYes);
        setButton(btClose, DlgTr("Cancel"), 1, mrCancel, false);
        break;
    case mdtConfirmRetry:
        icon = 1;
        setButton(btCenter, DlgTr("&Retry"), 4, mrRetry, DefaultButton == mbRetry);
        setButton(btClose, DlgTr("Cancel"), 1, mrCancel, false);
        break;
    case mdtConfirmCancel:
        icon = 3;
        setButton(btCenter, DlgTr("&Yes"), 2, mrYes, DefaultButton == mbYes);
        setButton(btClose, DlgTr("Cancel"), 1, mrCancel, false);
        break;
    case mdtConfirmYesNo:
        icon = 3;
        setButton(btLeft, DlgTr("&Yes"), 2, mrYes, DefaultButton == mbYes);
        setButton(btCenter, DlgTr("&No"), 3, mrNo, DefaultButton == mbNo);
        setButton(btClose, DlgTr("Cancel"), 1, mrCancel, false);
        break;
    case mdtCustom:
        // A custom message is a bare hint with no button and no icon; it ends by the timer, a key
        // or the close box.
        btClose->setVisible(false);
        break;
    }

    if (DlgType == mdtCustom) {
        imgIcon->setVisible(false);
    } else {
        imgIcon->setPixmap(ilIcons.value(icon));
        imgIcon->resize(ilIcons.value(icon).deviceIndependentSize().toSize());
        imgIcon->setVisible(true);
    }

    // A custom hint always closes itself, even with Delay 0, when its interval comes from the hint
    // length. A notice or question closes itself only for a positive Delay.
    RunTimer = DlgType == mdtCustom || Delay > 0;
    if (RunTimer) {
        setWindowTitle(DlgTr("Information"));
        Timer->setInterval(TimerInterval(AHint, Delay));
    } else {
        setWindowTitle(captionText(icon));
    }

    const int g = ScaleToForm(10, this);
    // The width the buttons need; btCenter counts even while hidden.
    int w = btCenter->width() + btClose->width();
    if (DlgType == mdtConfirmYesNo)
        w += btLeft->width();
    // The minimum height. For a custom hint it is twice the top margin; otherwise it is the text's
    // top plus the icon height, 15 + 32 = 47 for a 32-pixel icon.
    int h = DlgType == mdtCustom ? 2 * stInfo->y() : stInfo->y() + imgIcon->height();
    const QSize text = TextExtentForFont(AHint, stInfo->font());
    w = std::max(w, text.width());
    h = std::max(h, text.height());
    stInfo->setText(TextLines(AHint).join(u'\n'));
    stInfo->resize(stInfo->width(), h);
    // The width is twice the top margin, plus the left margin, plus w. With offsets 45 and 15,
    // buttons of 87 + 112 = 199 and text 300 wide, w is 300 and the form is 30 + 45 + 300 = 375
    // wide; the resize then triggers resizeEvent, which places the buttons.
    setFixedSize(2 * stInfo->y() + stInfo->x() + w, h + 3 * g + btClose->height());

    SetFormPosition(this, APos, false);
    const TModalResult r = ShowModal();
    // Stops a timer still pending when a button ended the dialog, so its timeout cannot close a
    // later run.
    Timer->stop();
    return r;
}

void TShowMsgDialog::resizeEvent(QResizeEvent* Event)
{
    // Buttons stay at the bottom right, the text stretches with the form.
    const int bottom = height() - EdgeGap - ButtonHeight;
    // Each button is placed left of the one to its right, so btLeft's spot is computed from
    // btCenter even while either is hidden.
    btClose->move(width() - EdgeGap - btClose->width(), bottom);
    btCenter->move(btClose->x() - ButtonGap - btCenter->width(), bottom);
    btLeft->move(btCenter->x() - ButtonGap - btLeft->width(), bottom);
    stInfo->resize(width() - InfoLeft - InfoRightGap, stInfo->height());
    TLvDialog::resizeEvent(Event);
}

void TShowMsgDialog::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    // Starting the timer here rather than in Execute counts the delay from the moment the form
    // appears.
    if (RunTimer)
        Timer->start();
}

void TShowMsgDialog::TimerTimer()
{
    SetModalResult(mrCancel);
}

bool TShowMsgDialog::FormKeyDown(QKeyEvent* Event)
{
    // While a self-closing hint shows, any key ends it; F11 ends any message. Both give mrCancel.
    if (RunTimer || Event->key() == Qt::Key_F11) {
        SetModalResult(mrCancel);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- wrappers

TModalResult RunMessageDialog(const QPoint& APos, const QString& AHint, int Delay, TMsgDialogType DlgType,
    TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    // A fresh dialog without a parent for each message, deleted when this returns.
    auto dlg = std::make_unique<TShowMsgDialog>();
    return dlg->Execute(APos, AHint, Delay, DlgType, DefaultButton, AMonitor);
}
