/*
 * Shared helpers of the dialog kit and TLvDialog, the base of its dialogs. Buttons made by
 * NewButton carry their modal result in a "ModalResult" property, and buttonClicked reads it and
 * ends the run through SetModalResult. While a dialog is visible it filters the keys of the whole
 * application, so FormKeyDown sees those of its own window before the focused control does.
 * showEvent installs that filter, and hideEvent and the destructor remove it. setVisible records
 * whether the caller moved the dialog, which showEvent uses to decide whether to centre it.
 */
#include "DialogBase.h"

#include "AccessKeys.h"
#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "NumberUtils.h"
#include "ShowMessageDlg.h"
#include "WinUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

QString DlgTr(const char* MsgId)
{
    return DTr("dialogs", MsgId);
}

QString FileSizeText(std::int64_t Size)
{
    // Larger sizes as every size of the suite shows.
    if (Size < 0 || Size >= 1024)
        return SizeToStr(Size);
    return TryFormat(DTrN("dialogs", "%s byte", "%s bytes", static_cast<unsigned long>(Size)),
        { QLocale().toString(static_cast<qlonglong>(Size)) });
}

int ButtonCaptionWidth(const QPushButton* Button)
{
    const QFontMetrics fm = Button->fontMetrics();
    // TextShowMnemonic measures the caption without its "&" access-key marker.
    int content = fm.size(Qt::TextShowMnemonic, Button->text()).width();
    if (!Button->icon().isNull())
        content += Button->iconSize().width() + 4;
    QStyleOptionButton opt;
    opt.initFrom(Button);
    opt.text = Button->text();
    opt.icon = Button->icon();
    opt.iconSize = Button->iconSize();
    // The margins, asked of a wide content, so that the style's least width
    // does not count.
    const QSize wide(1000, fm.height());
    const int margins
        = Button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, wide, Button).width() - wide.width();
    return content + margins;
}

QList<QPixmap> MessageTypeIcons(const QWidget* Form, int Size)
{
    const QStyle* st = Form->style();
    QList<QPixmap> icons;
    for (const QStyle::StandardPixmap p : { QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
             QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion })
        icons << st->standardIcon(p).pixmap(Size, Size);
    // The pixmaps are taken at Size, then scaled from the reference density to the form's.
    ScaleImageList(icons, ReferencePPI, FormPPI(Form));
    return icons;
}

TLvDialog::TLvDialog(QWidget* Parent)
    : QDialog(Parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

TLvDialog::~TLvDialog()
{
    if (FFiltering)
        qApp->removeEventFilter(this);
}

TModalResult TLvDialog::ShowModal()
{
    // The result is reset so that a dialog shown again does not keep the last run's result. The
    // value returned is exec's, which is the value done received.
    FModalResult = mrNone;
    const int r = exec();
    return static_cast<TModalResult>(r);
}

void TLvDialog::SetModalResult(TModalResult Result)
{
    FModalResult = Result;
    // done hides the dialog and makes exec in ShowModal return Result.
    done(Result);
}

void TLvDialog::SetDefaultButton(QPushButton* Button)
{
    // Every push button below the dialog, nested ones included, loses the default state except
    // Button.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setDefault(b == Button);
}

void TLvDialog::SetButtonResult(QAbstractButton* Button, TModalResult Result)
{
    Button->setProperty("ModalResult", static_cast<int>(Result));
}

TModalResult TLvDialog::ButtonResult(const QAbstractButton* Button)
{
    // A button without the property reads as 0, which is mrNone, so its click does not end the
    // dialog.
    return static_cast<TModalResult>(Button->property("ModalResult").toInt());
}

QPushButton* TLvDialog::NewButton(
    QWidget* Parent, const QString& Name, const QString& Caption, TModalResult Result)
{
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(Name);
    // Without auto-default, focus never makes a button the default one; keyPressEvent handles
    // Enter.
    b->setAutoDefault(false);
    SetButtonResult(b, Result);
    connect(b, &QPushButton::clicked, this, &TLvDialog::buttonClicked);
    return b;
}

QHBoxLayout* TLvDialog::NewOkCancelRow(QWidget* Parent, QPushButton*& OkButton, QPushButton*& CancelButton)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    OkButton = NewButton(Parent, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OkButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelButton = NewButton(Parent, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    SetDefaultButton(OkButton);
    SetCancelButton(CancelButton);
    return row;
}

void TLvDialog::buttonClicked()
{
    auto* b = qobject_cast<QAbstractButton*>(sender());
    // This does nothing unless a button's signal made the call.
    if (!b)
        return;
    const TModalResult r = ButtonResult(b);
    if (r != mrNone)
        SetModalResult(r);
}

QString LabelledHint(const QWidget* Control)
{
    if (!Control)
        return QString();
    if (!Control->toolTip().isEmpty())
        return Control->toolTip();
    // The first label in the window whose buddy is Control wins, and its text is returned without
    // the access-key marker.
    for (const QLabel* l : Control->window()->findChildren<QLabel*>())
        if (l->buddy() == Control)
            return AccessKeys::PlainCaption(l->text());
    return QString();
}

QString TLvDialog::HintText(QWidget* Control) const
{
    // The base hint is the tooltip alone; LabelledHint is a separate free function.
    return Control ? Control->toolTip() : QString();
}

bool TLvDialog::ShowFocusedHint()
{
    const QString hint = HintText(focusWidget());
    if (hint.isEmpty())
        return false;
    MessageDialog(hint, mdtCustom);
    return true;
}

bool TLvDialog::FormKeyDown(QKeyEvent* Event)
{
    // Only a bare F11 shows the hint. Returning false lets the key go on to the focused control.
    if (FHintKey && Event->key() == Qt::Key_F11 && Event->modifiers() == Qt::NoModifier)
        return ShowFocusedHint();
    return false;
}

bool TLvDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::KeyPress && Watched->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(Watched);
        // The filter sits on the application and sees every window's keys; only those of this
        // dialog's window are handled, and only while it is visible.
        if (w->window() == this && isVisible())
            try {
                if (FormKeyDown(static_cast<QKeyEvent*>(Event)))
                    return true;
            } catch (const std::exception& e) {
                // An exception from FormKeyDown is shown as an error and the key is consumed, so
                // the exception never reaches Qt's event loop.
                ErrorDialog(QString::fromUtf8(e.what()));
                return true;
            }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TLvDialog::keyPressEvent(QKeyEvent* Event)
{
    // The keypad modifier counts as plain, so the keypad's Enter works too.
    const bool plain = Event->modifiers() == Qt::NoModifier || Event->modifiers() == Qt::KeypadModifier;
    if (plain && Event->key() == Qt::Key_Escape) {
        if (FCancelButton && FCancelButton->isVisible() && FCancelButton->isEnabled())
            FCancelButton->click();
        // The return keeps Esc from QDialog's own handling even when no cancel button can be
        // clicked, so Esc then does nothing.
        return;
    }
    if (plain && (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused->isVisible() && focused->isEnabled()) {
            focused->click();
            return;
        }
        for (QPushButton* b : findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisible()) {
                // The first visible default button takes Enter. A disabled one still swallows the
                // key.
                if (b->isEnabled())
                    b->click();
                return;
            }
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TLvDialog::showEvent(QShowEvent* Event)
{
    // Button glyphs drawn for 96 dpi grow with the monitor, once.
    if (!FGlyphsScaled) {
        ScaleGlyphs(this, ReferencePPI, FormPPI(this));
        FGlyphsScaled = true;
    }
    // A dialog that no one placed opens over the window it belongs to, not
    // where the platform puts a new window (a corner of the screen).
    if (property("CentreOnShow").toBool() || (!property("CentreOnShow").isValid() && !FPlacedByCaller)) {
        // Centred with the size it shows at, after its layout has settled.
        if (layout())
            layout()->activate();
        CentreOnMainForm(this);
    }
    // The flag keeps repeated shows from installing the filter twice.
    if (!FFiltering) {
        qApp->installEventFilter(this);
        FFiltering = true;
    }
    QDialog::showEvent(Event);
}

void TLvDialog::setVisible(bool Visible)
{
    // Asked before QDialog places a dialog by itself, which marks it as
    // moved too.
    if (Visible && !isVisible())
        FPlacedByCaller = testAttribute(Qt::WA_Moved);
    QDialog::setVisible(Visible);
}

void TLvDialog::hideEvent(QHideEvent* Event)
{
    if (FFiltering) {
        qApp->removeEventFilter(this);
        FFiltering = false;
    }
    QDialog::hideEvent(Event);
}

void TLvDialog::reject()
{
    // The close box and every other way of dismissing end with Cancel.
    SetModalResult(mrCancel);
}
