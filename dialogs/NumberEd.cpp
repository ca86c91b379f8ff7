/*
 * Provides numeric line edits and an up-down button for them. TCustomNumEdit refuses typed and
 * input-method characters that its virtual IsValidChar rejects. TNumberEdit keeps an integer in
 * FValue and formats it in decimal, hex, octal or binary, with an optional prefix character, digit
 * grouping and one group per byte. It parses the text back in GetValue after each key release and
 * when the focus leaves. TRangeEdit clamps to FMinValue..FMaxValue and, with range checking,
 * throws EUserRangeError from Exit; focusOutEvent catches it, exitFailed later returns the focus
 * and shows the message, and TClickBlocker eats the click that moved away. TNumUpDown attaches to
 * an edit of the same parent, follows its geometry and steps it through IncrementValue.
 */
#include "NumberEd.h"

#include "DialogBase.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <cmath>

namespace {

// Digits of one byte group per mode.
int byteDigits(TNumMode Mode)
{
    // A byte's largest value needs 2 hex digits, 8 binary digits, or 3 octal or decimal digits
    // (377 and 255).
    switch (Mode) {
    case nmHex:
        return 2;
    case nmBin:
        return 8;
    default:
        return 3;
    }
}

// Each mode accepts its own digits and the prefix character that selects it; decimal accepts
// blanks and signs instead of a prefix.
bool acceptedChar(TNumMode Mode, QChar Ch)
{
    const char16_t c = Ch.unicode();
    switch (Mode) {
    case nmHex:
        return c == u'$' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    case nmOctal:
        return c == u'%' || (c >= u'0' && c <= u'7');
    case nmBin:
        return c == u'!' || c == u'0' || c == u'1';
    default:
        return c == u' ' || c == u'+' || c == u'-' || (c >= u'0' && c <= u'9');
    }
}

// Maps a leading prefix character to its mode; any other character means decimal.
TNumMode modeOfPrefix(QChar C)
{
    if (C == u'$')
        return nmHex;
    if (C == u'%')
        return nmOctal;
    if (C == u'!')
        return nmBin;
    return nmDecimal;
}

// Control characters (backspace, delete, return ...) are keys, not input.
bool isControl(QChar Ch)
{
    return Ch.category() == QChar::Other_Control;
}

// Swallows the next mouse press in the window of an edit whose leaving was
// refused, so that the click that moved the focus away does not go on to
// press a button (the edit keeps the focus, as if the click had not been).
class TClickBlocker : public QObject {
public:
    explicit TClickBlocker(QWidget* Edit)
        : QObject(Edit)
        , FEdit(Edit)
    {
        // An application-wide filter sees presses before the widget under the mouse does. The
        // blocker is a child of the edit, so it goes with the edit if it never fires.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        const QEvent::Type t = Event->type();
        // Only the first press on another widget of the edit's window is swallowed, after which
        // the blocker removes itself. Presses on the edit itself or in other windows pass through.
        if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) && Watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(Watched);
            if (w != FEdit && w->window() == FEdit->window()) {
                deleteLater();
                qApp->removeEventFilter(this);
                return true;
            }
        }
        return false;
    }

private:
    QWidget* FEdit;
};

} // namespace

EUserRangeError::EUserRangeError(int Min, int Max, TNumMode NumMode)
    : Exception([&] {
        QString range;
        switch (NumMode) {
        case nmHex:
            range = u'$' + QString::number(static_cast<std::uint32_t>(Min), 16).toUpper()
                + QStringLiteral(" .. $") + QString::number(static_cast<std::uint32_t>(Max), 16).toUpper();
            break;
        case nmOctal:
            range = u'%' + IntToOctGrouped(static_cast<std::uint32_t>(Min), 1, 0) + QStringLiteral(" .. %")
                + IntToOctGrouped(static_cast<std::uint32_t>(Max), 1, 0);
            break;
        case nmBin:
            range = u'!' + IntToBinGrouped(static_cast<std::uint32_t>(Min), 1, 0) + QStringLiteral(" .. !")
                + IntToBinGrouped(static_cast<std::uint32_t>(Max), 1, 0);
            break;
        default:
            range = QString::number(Min) + QStringLiteral(" .. ") + QString::number(Max);
        }
        return DlgTr("Range check error") + QStringLiteral(" (") + range + u')';
    }())
{
}

// ---------------------------------------------------------------------------

TCustomNumEdit::TCustomNumEdit(QWidget* Parent)
    : QLineEdit(Parent)
{
}

void TCustomNumEdit::SetAlignment(TAlignment Value)
{
    if (Value == FAlignment)
        return;
    FAlignment = Value;
    switch (Value) {
    case taRightJustify:
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case taCenter:
        setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        break;
    default:
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// The base edit accepts every character; subclasses narrow this.
bool TCustomNumEdit::IsValidChar(QChar)
{
    return true;
}

// The base edit has no value to step; TNumberEdit overrides this.
void TCustomNumEdit::IncrementValue(int)
{
}

void TCustomNumEdit::keyPressEvent(QKeyEvent* Event)
{
    // Shortcuts (copy, paste, select all ...) are no typed characters.
    if (!(Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        for (const QChar ch : Event->text())
            if (!isControl(ch) && !IsValidChar(ch)) {
                // One refused character drops the whole key event. Accepting the event stops it
                // from being passed on as unhandled.
                QApplication::beep();
                Event->accept();
                return;
            }
    QLineEdit::keyPressEvent(Event);
}

void TCustomNumEdit::inputMethodEvent(QInputMethodEvent* Event)
{
    for (const QChar ch : Event->commitString())
        if (!isControl(ch) && !IsValidChar(ch)) {
            QApplication::beep();
            // The committed text is dropped, but the preedit and attributes are passed on so an
            // ongoing composition stays in step.
            QInputMethodEvent dropped(Event->preeditString(), Event->attributes());
            QLineEdit::inputMethodEvent(&dropped);
            return;
        }
    QLineEdit::inputMethodEvent(Event);
}

// ---------------------------------------------------------------------------

TNumberEdit::TNumberEdit(QWidget* Parent)
    : TCustomNumEdit(Parent)
{
    setText(QStringLiteral("0"));
}

int TNumberEdit::AutoDigits(int Bits, TNumMode Mode)
{
    // Digits for a width of Bits: for 32 bits, hex gives 8, octal 11, binary 32 and decimal
    // round(9.63 + 0.5) = 10; decimal 8 bits gives round(2.41 + 0.5) = 3.
    int perDigit = 0;
    switch (Mode) {
    case nmHex:
        perDigit = 4;
        break;
    case nmOctal:
        perDigit = 3;
        break;
    case nmBin:
        perDigit = 1;
        break;
    default:
        // Bits x log10(2) is never a whole number, so no tie can occur.
        return static_cast<int>(std::nearbyint(Bits * std::log10(2.0) + 0.5));
    }
    // Bits / perDigit + 0.5, halves to the even neighbour, in exact integers.
    if (Bits % perDigit != 0)
        return Bits / perDigit + 1;
    const int n = Bits / perDigit;
    // An exact fit gives n + 0.5, rounded to the even neighbour: hex 12 bits is n = 3 and gives 4,
    // while hex 16 bits is n = 4 and stays 4.
    return n + n % 2;
}

QString TNumberEdit::formatNumber(std::int64_t X, int Digits, TNumMode Mode) const
{
    // Non-decimal modes show only the low 32 bits; decimal keeps the full 64-bit value.
    const auto u = static_cast<std::uint32_t>(X);
    switch (Mode) {
    case nmHex:
        return (FPrefix ? QStringLiteral("$") : QString()) + IntToHexGrouped(u, Digits, FGroupDigits);
    case nmOctal:
        return (FPrefix ? QStringLiteral("%") : QString()) + IntToOctGrouped(u, Digits, FGroupDigits);
    case nmBin:
        return (FPrefix ? QStringLiteral("!") : QString()) + IntToBinGrouped(u, Digits, FGroupDigits);
    default:
        return IntToStrGrouped(X, Digits, FGroupDigits, Mode == nmZeroDec);
    }
}

void TNumberEdit::SetValue(std::int64_t V)
{
    const bool changed = V != FValue;
    FValue = V;
    // Digits 0 in any mode other than nmDecimal means the width from AutoDigits for FBits.
    int d = FDigits;
    if (FNumMode != nmDecimal && FDigits == 0)
        d = AutoDigits(FBits, FNumMode);
    QString s;
    if (!FBytes)
        s = formatNumber(V, d, FNumMode);
    else {
        // The least significant byte comes last.
        const int groups = (FBits - 1) / 8 + 1;
        std::int64_t x = V;
        for (int i = 0; i < groups; ++i) {
            const QString g = formatNumber(x & 255, byteDigits(FNumMode), FNumMode);
            s = i == 0 ? g : g + u'_' + s;
            x /= 256;
        }
    }
    setText(s);
    // setText clears QLineEdit's modified flag, so the flag is set again when the value changed.
    // Reformatting the same value leaves it cleared.
    if (changed)
        setModified(true);
}

std::int64_t TNumberEdit::GetValue() const
{
    QString t = text().trimmed();
    // A lone sign reads as 0.
    if (t == QStringLiteral("+") || t == QStringLiteral("-"))
        t.clear();
    if (t.isEmpty())
        return 0;
    TNumMode mode = FInpNumMd;
    // With a prefix the first character picks the mode; without one the last input mode is used.
    if (FPrefix)
        mode = modeOfPrefix(t.at(0));
    FConvertError = false;
    std::uint64_t result = 0;
    // Each '_' group is one byte, folded most significant first, so "$12_$34" gives 0x12 * 256 +
    // 0x34 = 0x1234. A text without '_' is one group holding the whole value.
    while (!t.isEmpty()) {
        const int p = t.indexOf(u'_');
        const QString group = p < 0 ? t : t.left(p);
        t = p < 0 ? QString() : t.mid(p + 1);
        std::int64_t v = 0;
        bool ok = false;
        switch (mode) {
        case nmHex:
            ok = TryHexStrToInt64(group, v);
            break;
        case nmOctal:
            ok = TryOctStrToInt64(group, v);
            break;
        case nmBin:
            ok = TryBinStrToInt64(group, v);
            break;
        default:
            v = RemoveBlanks(group).toInt(&ok, 10);
        }
        // A group that does not parse counts as 0, beeps and sets FConvertError; the remaining
        // groups are still read.
        if (!ok) {
            v = 0;
            QApplication::beep();
            FConvertError = true;
        }
        result = result * 256 + static_cast<std::uint64_t>(v);
    }
    return static_cast<std::int64_t>(result);
}

void TNumberEdit::SetBits(int Value)
{
    // A value of 0 stands for 32 bits.
    if (Value == 0)
        Value = 32;
    if (Value == FBits)
        return;
    FBits = Value;
    SetValue(FValue);
}

void TNumberEdit::SetDigits(int Value)
{
    if (Value == FDigits)
        return;
    FDigits = Value;
    SetValue(FValue);
}

void TNumberEdit::SetGroupDigits(int Value)
{
    if (Value == FGroupDigits)
        return;
    FGroupDigits = Value;
    SetValue(FValue);
}

void TNumberEdit::SetPrefix(bool Value)
{
    if (Value == FPrefix)
        return;
    FPrefix = Value;
    SetValue(FValue);
}

void TNumberEdit::SetBytes(bool Value)
{
    if (Value == FBytes)
        return;
    FBytes = Value;
    SetValue(FValue);
}

void TNumberEdit::SetNumMode(TNumMode Value)
{
    if (Value != FNumMode) {
        FNumMode = Value;
        SetValue(FValue);
    }
    // Set even when the mode is unchanged, so this resets the input mode that typing a prefix may
    // have switched.
    FInpNumMd = Value;
}

bool TNumberEdit::IsValidChar(QChar Ch)
{
    // The first character of the text decides the mode unless the typed
    // character replaces the whole text.
    const QString t = text().trimmed();
    // Typing over a full selection replaces the text, so the typed character decides the mode;
    // otherwise the first character of the current text decides. With "$1F" shown, 'a' is checked
    // as hex.
    const bool replacesAll = selectedText().length() == text().length();
    QChar c = Ch;
    if (!t.isEmpty() && !replacesAll)
        c = t.at(0);
    if (FPrefix)
        FInpNumMd = modeOfPrefix(c);
    // Blanks and control codes up to 32 pass in every mode.
    return Ch.unicode() <= 32 || acceptedChar(FInpNumMd, Ch);
}

void TNumberEdit::IncrementValue(int Delta)
{
    SetValue(FValue + Delta);
}

void TNumberEdit::Exit()
{
    // Reading the text and writing it back turns what was typed into its formatted form.
    SetValue(GetValue());
}

void TNumberEdit::focusInEvent(QFocusEvent* Event)
{
    TCustomNumEdit::focusInEvent(Event);
    const Qt::FocusReason r = Event->reason();
    // Focus gained by window activation or a popup does not select, nor does a click whose button
    // is still held, so the click can place the caret.
    if (FAutoSelect && r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason
        && !(QApplication::mouseButtons() & Qt::LeftButton))
        selectAll();
}

void TNumberEdit::focusOutEvent(QFocusEvent* Event)
{
    TCustomNumEdit::focusOutEvent(Event);
    // Switching windows or opening a popup does not leave the edit.
    const Qt::FocusReason r = Event->reason();
    if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason)
        return;
    // FInFocusOut tells TakeFocusBack not to set the focus while the focus is still moving;
    // exitFailed restores it later.
    FInFocusOut = true;
    try {
        Exit();
    } catch (const Exception& e) {
        exitFailed(e.Message(), r);
    }
    FInFocusOut = false;
}

void TNumberEdit::keyReleaseEvent(QKeyEvent* Event)
{
    TCustomNumEdit::keyReleaseEvent(Event);
    // The buttons step from what was typed.
    FValue = GetValue();
}

void TNumberEdit::TakeFocusBack()
{
    // Inside the focus change the focus comes back once it has settled.
    if (!FInFocusOut)
        setFocus();
}

void TNumberEdit::exitFailed(const QString& Message, Qt::FocusReason Reason)
{
    // Only a mouse click that moved the focus away gets a blocker, so the clicked button is not
    // pressed; at most one blocker exists at a time.
    if (Reason == Qt::MouseFocusReason && !FClickBlocker)
        FClickBlocker = new TClickBlocker(this);
    // Deferred until the focus change has ended, since setFocus or a message box inside
    // focusOutEvent would interfere with it. Nothing is shown if the edit was hidden in between.
    QTimer::singleShot(0, this, [this, Message] {
        delete FClickBlocker;
        if (!isVisible())
            return;
        setFocus();
        ErrorDialog(Message);
    });
}

// ---------------------------------------------------------------------------

TRangeEdit::TRangeEdit(QWidget* Parent)
    : TNumberEdit(Parent)
{
}

void TRangeEdit::SetMinValue(std::int64_t Value)
{
    FMinValue = Value;
    // Changing a bound clamps the current value into the new range at once.
    SetValue(FValue);
}

void TRangeEdit::SetMaxValue(std::int64_t Value)
{
    FMaxValue = Value;
    SetValue(FValue);
}

void TRangeEdit::SetValue(std::int64_t V)
{
    // Equal bounds mean no range. With bounds 1 and 10, 15 becomes 10 and -3 becomes 1.
    if (FMaxValue != FMinValue) {
        if (V < FMinValue)
            V = FMinValue;
        else if (V > FMaxValue)
            V = FMaxValue;
    }
    TNumberEdit::SetValue(V);
}

void TRangeEdit::Exit()
{
    FValue = GetValue();
    // With range checking, an out-of-range value is refused before the text is rewritten; without
    // it, SetValue clamps the value silently.
    if (FRangeCheck) {
        FRangeError = FMinValue != FMaxValue && (FValue < FMinValue || FValue > FMaxValue);
        if (FRangeError) {
            QApplication::beep();
            TakeFocusBack();
            // Thrown to the caller of Exit; focusOutEvent catches it and reports it through
            // exitFailed. The bounds are cut to int for the message.
            throw EUserRangeError(static_cast<int>(FMinValue), static_cast<int>(FMaxValue), NumMode());
        }
    }
    SetValue(FValue);
    TNumberEdit::Exit();
}

TRangeEdit* NewRangeEdit(QWidget* Parent, const char* Name, int Min, int Max, int Value)
{
    auto* e = new TRangeEdit(Parent);
    e->setObjectName(QLatin1String(Name));
    e->SetMinValue(Min);
    e->SetMaxValue(Max);
    e->SetValue(Value);
    e->setFixedWidth(55);
    return e;
}

// ---------------------------------------------------------------------------

TNumUpDown::TNumUpDown(QWidget* Parent)
    : QWidget(Parent)
{
    resize(16, 21);
    // Reachable by Tab, so the + and - keys can step the edit from the keyboard.
    setFocusPolicy(Qt::TabFocus);
}

TNumUpDown::~TNumUpDown()
{
    if (FAssociate)
        FAssociate->removeEventFilter(this);
}

void TNumUpDown::SetAssociate(QWidget* Value)
{
    QWidget* parent = parentWidget();
    // Each edit of the parent takes at most one up-down. The check runs before the old association
    // is dropped, so a throw leaves this up-down's association unchanged.
    if (Value && parent)
        for (TNumUpDown* other : parent->findChildren<TNumUpDown*>(Qt::FindDirectChildrenOnly))
            if (other != this && other->FAssociate == Value)
                throw Exception(TryFormat(
                    DlgTr("%s is already associated with %s"), { Value->objectName(), other->objectName() }));
    if (FAssociate)
        FAssociate->removeEventFilter(this);
    FAssociate = nullptr;
    // Only a TCustomNumEdit with the same parent is taken; any other value, null included, leaves
    // the up-down without an edit.
    auto* edit = qobject_cast<TCustomNumEdit*>(Value);
    if (edit && edit->parentWidget() == parent) {
        FAssociate = edit;
        edit->installEventFilter(this);
        placeButtons();
        update();
    }
}

void TNumUpDown::SetAlignButton(TUDAlignButton Value)
{
    if (Value == FAlignButton)
        return;
    FAlignButton = Value;
    placeButtons();
}

void TNumUpDown::placeButtons()
{
    if (!FAssociate)
        return;
    const QRect e = FAssociate->geometry();
    // The buttons are 16 pixels wide and as tall as the edit, placed right or left of it.
    const int x = FAlignButton == udRight ? e.x() + e.width() : e.x() - 16;
    setGeometry(x, e.y(), 16, e.height());
}

bool TNumUpDown::eventFilter(QObject* Watched, QEvent* Event)
{
    // Layouts settle the edit's place late; the buttons stay beside it.
    if (Watched == FAssociate && (Event->type() == QEvent::Move || Event->type() == QEvent::Resize))
        placeButtons();
    return QWidget::eventFilter(Watched, Event);
}

QRect TNumUpDown::UpRect() const
{
    // With a height of 21 the upper half spans rows 0 to 10 and the lower half rows 10 to 20. The
    // shared row 10 goes to the upper half, which is tested first.
    return QRect(0, 0, width(), height() / 2 + 1);
}

QRect TNumUpDown::DownRect() const
{
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

void TNumUpDown::StepUp()
{
    // Steps the edit by FIncrement, then emits the signal; listeners are told even when there is
    // no edit.
    if (FAssociate)
        associateEdit()->IncrementValue(FIncrement);
    emit UpClick();
}

void TNumUpDown::StepDown()
{
    if (FAssociate)
        associateEdit()->IncrementValue(-FIncrement);
    emit DownClick();
}

void TNumUpDown::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton && isEnabled()) {
        const QPoint p = Event->position().toPoint();
        if (UpRect().contains(p))
            FUpState = bsDown;
        else if (DownRect().contains(p))
            FDownState = bsDown;
        update();
    }
    QWidget::mousePressEvent(Event);
}

void TNumUpDown::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) {
        const QPoint p = Event->position().toPoint();
        // A half steps only when it was pressed and released; a press that
        // ends elsewhere leaves both halves up, so it cannot step later.
        const bool up = FUpState == bsDown;
        const bool down = FDownState == bsDown;
        FUpState = bsUp;
        FDownState = bsUp;
        if (UpRect().contains(p)) {
            if (up)
                StepUp();
        } else if (DownRect().contains(p)) {
            if (down)
                StepDown();
        }
        update();
    }
    QWidget::mouseReleaseEvent(Event);
}

void TNumUpDown::keyPressEvent(QKeyEvent* Event)
{
    // The + and - keys step while the up-down has the focus, and the key is still passed on to
    // QWidget.
    if (Event->key() == Qt::Key_Plus)
        StepUp();
    else if (Event->key() == Qt::Key_Minus)
        StepDown();
    QWidget::keyPressEvent(Event);
}

void TNumUpDown::focusInEvent(QFocusEvent* Event)
{
    update();
    QWidget::focusInEvent(Event);
}

void TNumUpDown::focusOutEvent(QFocusEvent* Event)
{
    update();
    QWidget::focusOutEvent(Event);
}

void TNumUpDown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto half = [&](const QRect& r, bool held, QStyle::PrimitiveElement arrow) {
        QStyleOption opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(-1, -1, 1, 1);
        // The halves are drawn without the focus state, so a single focus frame is drawn over the
        // whole widget below.
        opt.state &= ~QStyle::State_HasFocus;
        opt.state |= held ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, this);
        opt.rect = r.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(arrow, &opt, &p, this);
        // The outline is lighter while the up-down is disabled.
        p.setPen(isEnabled() ? palette().color(QPalette::Mid) : palette().color(QPalette::Midlight));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    };
    half(UpRect(), FUpState == bsDown, QStyle::PE_IndicatorArrowUp);
    half(DownRect(), FDownState == bsDown, QStyle::PE_IndicatorArrowDown);
    if (hasFocus()) {
        QStyleOptionFocusRect f;
        f.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, &p, this);
    }
}

TNumUpDown* NewUpDown(QWidget* Parent, const char* Name, TCustomNumEdit* Edit)
{
    auto* u = new TNumUpDown(Parent);
    u->setObjectName(QLatin1String(Name));
    // SetAssociate places the buttons beside Edit and throws when Edit already has an up-down
    // under the same parent.
    u->SetAssociate(Edit);
    return u;
}
