/*
 * Exercises the numeric edit, its range-checked variant and the up-down button that attaches to
 * one. Helpers send synthetic key and mouse events through QApplication::sendEvent, so the edit's
 * character filter and the up-down's press tracking run as they would for a user. activate shows a
 * window and spins the event loop until it is the active window, since the focus tests need one.
 * The tests fix the digit counts per mode, the formatted text and how it reads back, which typed
 * characters are let through, the range clamp and error, and how an up-down follows, steps and
 * detaches from its edit.
 */
#include "DialogTestSupport.h"
#include "NumberEd.h"

#include <QMouseEvent>
#include <QPushButton>

#include <memory>

namespace {

// Types Text character by character as key presses into Edit.
void typeText(QWidget* Edit, const QString& Text)
{
    // The key code is the code of the upper-case character, which is the Qt key code for a letter,
    // while the event text keeps the character as typed. A press and a release are both sent, as
    // from a keyboard.
    for (const QChar ch : Text) {
        const int key = ch.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Edit, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Edit, &release);
    }
}

void mouse(QWidget* W, QEvent::Type Type, const QPoint& Pos)
{
    // The left button causes the event. The buttons held are the left one on a press and none on a
    // release, as Qt reports a release.
    QMouseEvent e(Type, QPointF(Pos), W->mapToGlobal(QPointF(Pos)), Qt::LeftButton,
        Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W, &e);
}

// A shown, active top-level window so that focus moves as for a user.
bool activate(QWidget* W)
{
    W->show();
    W->activateWindow();
    // Waits at most 200 rounds of up to 10 ms each for the window to become active; the caller
    // asserts the result.
    for (int i = 0; i < 200 && QApplication::activeWindow() != W; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return QApplication::activeWindow() == W;
}

} // namespace

TEST(NumberEd, AutomaticDigitCount)
{
    struct Row {
        int bits;
        TNumMode mode;
        int digits;
    };
    // Outside the whole-quotient cases the digits are the bits divided by the bits per digit,
    // rounded up: 16/3 = 5.33 gives 6 octal digits. For 12 hex, 12/4 = 3 and 3.5 goes to the even
    // 4; for 24 hex, 6.5 goes to 6.
    const Row rows[] = {
        { 8, nmHex, 2 },
        { 16, nmHex, 4 },
        { 32, nmHex, 8 },
        { 8, nmOctal, 3 },
        { 16, nmOctal, 6 },
        { 32, nmOctal, 11 },
        { 8, nmBin, 8 },
        { 16, nmBin, 16 },
        { 32, nmBin, 32 },
        { 8, nmZeroDec, 3 },
        { 16, nmZeroDec, 5 },
        { 32, nmZeroDec, 10 },
        // A whole quotient goes to the even neighbour of quotient + 0.5.
        { 12, nmHex, 4 },
        { 24, nmHex, 6 },
        { 3, nmBin, 4 },
        { 9, nmOctal, 4 },
        { 64, nmZeroDec, 20 },
    };
    for (const Row& r : rows)
        EXPECT_EQ(TNumberEdit::AutoDigits(r.bits, r.mode), r.digits) << r.bits << " bits, mode " << r.mode;
}

TEST(NumberEd, DisplayAndReadBack)
{
    struct Row {
        TNumMode mode;
        int bits, digits, group;
        bool prefix, bytes;
        std::int64_t value;
        const char* text;
    };
    // With Bytes on, each byte is formatted on its own and the bytes are joined by _. 4660 =
    // 0x1234 shows as $12_$34 in hex, and in decimal as 18 and 52, each padded with blanks to
    // three places. Group splits digits from the right: 1234567 becomes 1 234 567.
    const Row rows[] = {
        { nmHex, 32, 0, 0, true, false, 255, "$000000FF" },
        { nmHex, 16, 0, 0, true, true, 4660, "$12_$34" },
        { nmHex, 32, 0, 4, true, false, 0x12345678, "$1234 5678" },
        { nmHex, 8, 0, 0, false, false, 171, "AB" },
        { nmOctal, 16, 0, 0, true, false, 8, "%000010" },
        { nmBin, 8, 0, 4, true, false, 5, "!0000 0101" },
        { nmBin, 16, 0, 0, false, true, 258, "00000001_00000010" },
        { nmZeroDec, 16, 0, 0, true, false, 42, "00042" },
        { nmDecimal, 32, 0, 3, true, false, 1234567, "1 234 567" },
        { nmDecimal, 32, 0, 0, true, false, -17, "-17" },
        { nmDecimal, 16, 0, 0, true, true, 4660, " 18_ 52" },
    };
    for (const Row& r : rows) {
        TNumberEdit e;
        e.SetNumMode(r.mode);
        e.SetBits(r.bits);
        e.SetDigits(r.digits);
        e.SetGroupDigits(r.group);
        e.SetPrefix(r.prefix);
        e.SetBytes(r.bytes);
        e.SetValue(r.value);
        EXPECT_EQ(e.text(), QString::fromLatin1(r.text)) << r.value;
        EXPECT_EQ(e.Value(), r.value) << r.text;
        EXPECT_FALSE(e.CheckError()) << r.text;
        EXPECT_FALSE(e.hasSelectedText());
        // Setting a value leaves no selection and puts the cursor after the last character.
        EXPECT_EQ(e.cursorPosition(), e.text().length());
    }
}

TEST(NumberEd, ChangingTheDisplayShowsTheStoredValueAgain)
{
    TNumberEdit e;
    // A new edit shows 0. Each setter after that reformats the stored 255; it does not read the
    // displayed text again.
    EXPECT_EQ(e.text(), QStringLiteral("0"));
    e.SetValue(255);
    e.SetNumMode(nmHex);
    EXPECT_EQ(e.text(), QStringLiteral("$000000FF"));
    e.SetBits(8);
    EXPECT_EQ(e.text(), QStringLiteral("$FF"));
    e.SetBits(0); // 0 stands for 32
    EXPECT_EQ(e.Bits(), 32);
    e.SetPrefix(false);
    EXPECT_EQ(e.text(), QStringLiteral("000000FF"));
    e.SetNumMode(nmDecimal);
    EXPECT_EQ(e.text(), QStringLiteral("255"));
}

TEST(NumberEd, ReadingTheText)
{
    struct Row {
        const char* text;
        std::int64_t value;
        bool error;
    };
    // Blanks are ignored. _ splits the text into byte groups, each shifted in from the right, so
    // 12_34 = 12*256 + 34 = 3106. A prefix sets the base of its own group only, so $12_$34 =
    // 0x12*256 + 0x34 = 4660, and 1_x gives 1*256 + 0 along with the error.
    const Row rows[] = {
        { "", 0, false },
        { "-", 0, false },
        { "+", 0, false },
        { "  42  ", 42, false },
        { "-42", -42, false },
        { "1 000", 1000, false },
        { "12_34", 3106, false },
        { "$FF", 255, false },
        { "%17", 15, false },
        { "!101", 5, false },
        { "$12_$34", 4660, false },
        // A group outside 32 bits or with foreign characters reads as 0.
        { "3000000000", 0, true },
        { "12x", 0, true },
        { "1_x", 256, true },
        { "$", 0, true },
    };
    for (const Row& r : rows) {
        TNumberEdit e;
        e.setText(QString::fromLatin1(r.text));
        EXPECT_EQ(e.Value(), r.value) << r.text;
        EXPECT_EQ(e.CheckError(), r.error) << r.text;
    }
    // An empty text leaves the flag of the last reading; a good one clears it.
    TNumberEdit e;
    e.setText(QStringLiteral("3000000000"));
    // The flag is set by reading and not by setText, so this Value() call is needed even though
    // its result is thrown away.
    e.Value();
    e.setText(QStringLiteral("-"));
    EXPECT_EQ(e.Value(), 0);
    EXPECT_TRUE(e.CheckError());
    e.setText(QStringLiteral("7"));
    EXPECT_EQ(e.Value(), 7);
    EXPECT_FALSE(e.CheckError());
}

TEST(NumberEd, WithoutPrefixTheModeReadsTheText)
{
    // Without a prefix the text is read in the edit's current mode, so the same characters give
    // different numbers when the mode changes.
    TNumberEdit e;
    e.SetPrefix(false);
    e.SetNumMode(nmHex);
    e.setText(QStringLiteral("ff"));
    EXPECT_EQ(e.Value(), 255);
    e.SetNumMode(nmBin);
    e.setText(QStringLiteral("1010"));
    EXPECT_EQ(e.Value(), 10);
}

TEST(NumberEd, TypedCharactersFollowTheMode)
{
    TNumberEdit e;
    // The default mode is decimal; clear() makes typed characters start from an empty text.
    e.clear();
    typeText(&e, QStringLiteral("A"));
    EXPECT_EQ(e.text(), QString()); // decimal: refused
    typeText(&e, QStringLiteral("$A"));
    EXPECT_EQ(e.text(), QStringLiteral("$A"));
    EXPECT_EQ(e.InputMode(), nmHex);
    // g is no hex digit and is dropped. A blank is taken as a group separator.
    typeText(&e, QStringLiteral("g"));
    EXPECT_EQ(e.text(), QStringLiteral("$A"));
    typeText(&e, QStringLiteral(" "));
    EXPECT_EQ(e.text(), QStringLiteral("$A "));
    PressKey(&e, Qt::Key_Backspace, Qt::NoModifier, &e);
    PressKey(&e, Qt::Key_Backspace, Qt::NoModifier, &e);
    EXPECT_EQ(e.text(), QStringLiteral("$"));

    // A character that replaces the whole text decides the mode itself.
    e.setText(QStringLiteral("12"));
    e.selectAll();
    // With all the text selected, ! replaces it and switches to binary. In the 1021 typed next the
    // 2 is dropped, and !101 reads as 5.
    typeText(&e, QStringLiteral("!"));
    EXPECT_EQ(e.text(), QStringLiteral("!"));
    typeText(&e, QStringLiteral("1021"));
    EXPECT_EQ(e.text(), QStringLiteral("!101"));
    EXPECT_EQ(e.Value(), 5);

    // Decimal takes digits, signs and blanks only.
    e.clear();
    typeText(&e, QStringLiteral("-1 2a.3"));
    // The a and the dot were dropped.
    EXPECT_EQ(e.text(), QStringLiteral("-1 23"));
}

TEST(NumberEd, OctalWithoutPrefixRefusesOtherDigits)
{
    TNumberEdit e;
    e.SetPrefix(false);
    e.SetNumMode(nmOctal);
    e.clear();
    typeText(&e, QStringLiteral("1789$"));
    // Octal without a prefix drops 8 and 9, and the $ that would start hex as well.
    EXPECT_EQ(e.text(), QStringLiteral("17"));
}

TEST(NumberEd, ModifiedOnlyWhenTheValueChanges)
{
    TNumberEdit e;
    // Setting the value already held does not mark the edit modified. A different value does, and
    // setModified(false) resets the mark.
    e.SetValue(0);
    EXPECT_FALSE(e.isModified());
    e.SetValue(5);
    EXPECT_TRUE(e.isModified());
    e.setModified(false);
    e.SetValue(5);
    EXPECT_FALSE(e.isModified());
}

TEST(NumberEd, RangeEditClampsAndChecksOnLeaving)
{
    TRangeEdit e;
    e.SetMinValue(1);
    e.SetMaxValue(99);
    EXPECT_EQ(e.text(), QStringLiteral("1")); // the stored 0 is clamped
    e.SetValue(500);
    // 500 is above the maximum, so 99 is shown.
    EXPECT_EQ(e.text(), QStringLiteral("99"));

    e.setText(QStringLiteral("150"));
    try {
        // Leaving with 150 outside 1 .. 99 throws EUserRangeError with the bounds in its message.
        // It sets RangeError and leaves the text as typed, so it can be corrected.
        e.Exit();
        ADD_FAILURE() << "no range error";
    } catch (const EUserRangeError& x) {
        EXPECT_EQ(x.Message(), QStringLiteral("Range check error (1 .. 99)"));
    }
    EXPECT_TRUE(e.RangeError());
    EXPECT_EQ(e.text(), QStringLiteral("150"));

    // With range checking off, leaving clamps 150 to 99 and throws nothing.
    e.SetRangeCheck(false);
    EXPECT_NO_THROW(e.Exit());
    EXPECT_EQ(e.text(), QStringLiteral("99"));

    e.SetRangeCheck(true);
    // An in-range text with blanks is taken and rewritten without them, and the error flag clears.
    e.setText(QStringLiteral(" 42 "));
    EXPECT_NO_THROW(e.Exit());
    EXPECT_FALSE(e.RangeError());
    EXPECT_EQ(e.text(), QStringLiteral("42"));

    // Equal bounds: no range at all.
    TRangeEdit free;
    // Both bounds are now 0, so neither 123456 nor -7 is clamped.
    free.SetMaxValue(0);
    free.SetValue(123456);
    free.setText(QStringLiteral("-7"));
    EXPECT_NO_THROW(free.Exit());
    EXPECT_EQ(free.text(), QStringLiteral("-7"));
}

TEST(NumberEd, RangeMessageInTheModeOfTheEdit)
{
    struct Row {
        int min, max;
        TNumMode mode;
        const char* range;
    };
    // The bounds are written in the edit's mode with its prefix, so 10 .. 255 in hex reads $A ..
    // $FF. Zero-padded decimal shows -5 .. 5 without padding.
    const Row rows[] = {
        { 1, 99, nmDecimal, "1 .. 99" },
        { -5, 5, nmZeroDec, "-5 .. 5" },
        { 10, 255, nmHex, "$A .. $FF" },
        { 8, 15, nmOctal, "%10 .. %17" },
        { 1, 5, nmBin, "!1 .. !101" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(EUserRangeError(r.min, r.max, r.mode).Message(),
            QStringLiteral("Range check error (") + QString::fromLatin1(r.range) + u')');
}

TEST(NumberEd, LeavingOutOfRangeKeepsTheFocusAndSwallowsTheClick)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QWidget w;
    auto* e = new TRangeEdit(&w);
    e->setObjectName(QStringLiteral("reCycle"));
    e->SetMinValue(1);
    e->SetMaxValue(99);
    auto* other = new TNumberEdit(&w);
    other->move(0, 40);
    auto* ok = new QPushButton(QStringLiteral("OK"), &w);
    ok->move(0, 80);
    int clicks = 0;
    // Counts emitted clicked signals, to show whether the click got through to the button.
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(activate(&w));

    // A click on the button: its press moves the focus first.
    e->setFocus();
    e->setText(QStringLiteral("150"));
    // Moving the focus to the button with MouseFocusReason is what makes the edit run its leaving
    // check. The press and release that follow must then produce no click.
    ok->setFocus(Qt::MouseFocusReason);
    mouse(ok, QEvent::MouseButtonPress, QPoint(5, 5));
    mouse(ok, QEvent::MouseButtonRelease, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(clicks, 0);
    // The error goes to the scripted service as one message. The focus returns to the edit, which
    // keeps the wrong text.
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Range check error (1 .. 99)"));
    EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
    EXPECT_EQ(QApplication::focusWidget(), e);
    EXPECT_EQ(e->text(), QStringLiteral("150"));

    // The next click goes through once the value fits.
    e->setText(QStringLiteral("50"));
    // 50 is in range, so the same steps now give one click and no further message.
    ok->setFocus(Qt::MouseFocusReason);
    mouse(ok, QEvent::MouseButtonPress, QPoint(5, 5));
    mouse(ok, QEvent::MouseButtonRelease, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(svc.Messages.size(), 1u);

    // Tab to another field: the text is shown normalised.
    other->setFocus();
    other->setText(QStringLiteral(" 1 2 "));
    // Leaving the plain TNumberEdit with a tab normalises its text, " 1 2 " becoming 12.
    e->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(other->text(), QStringLiteral("12"));
    EXPECT_EQ(other->Value(), 12);
}

TEST(NumberEd, UpDownStepsWithinTheRange)
{
    QWidget w;
    auto* e = new TRangeEdit(&w);
    e->SetMinValue(1);
    e->SetMaxValue(99);
    e->setGeometry(40, 10, 60, 21);
    auto* ud = new TNumUpDown(&w);
    ud->SetIncrement(5);
    ud->SetAssociate(e);
    // The up-down takes the edit's top and height and is 16 wide. It sits at x 100 = 40 + 60,
    // right of the edit, or at 40 - 16 = 24 once aligned left.
    EXPECT_EQ(ud->geometry(), QRect(100, 10, 16, 21));
    ud->SetAlignButton(udLeft);
    EXPECT_EQ(ud->geometry(), QRect(24, 10, 16, 21));
    w.show(); // a hidden widget reports its moves only when it shows
    e->move(50, 10);
    // After the edit moves to x 50, the left-aligned up-down follows it to 50 - 16 = 34.
    EXPECT_EQ(ud->x(), 34);

    int ups = 0, downs = 0;
    QObject::connect(ud, &TNumUpDown::UpClick, [&] { ++ups; });
    QObject::connect(ud, &TNumUpDown::DownClick, [&] { ++downs; });
    e->SetValue(97);
    // StepUp from 97 by the increment of 5 stops at the maximum 99, and StepDown from 1 stays at
    // 1. Each step still emits its signal once.
    ud->StepUp();
    EXPECT_EQ(e->text(), QStringLiteral("99"));
    e->SetValue(1);
    ud->StepDown();
    EXPECT_EQ(e->text(), QStringLiteral("1"));
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 1);

    // The buttons step from what was typed.
    e->clear();
    typeText(e, QStringLiteral("20"));
    // The step starts from the typed text 20, not from a stored value: 20 + 5 = 25.
    ud->StepUp();
    EXPECT_EQ(e->text(), QStringLiteral("25"));

    // The keyboard's plus and minus keys.
    PressKey(ud, Qt::Key_Plus, Qt::NoModifier, ud);
    EXPECT_EQ(e->text(), QStringLiteral("30"));
    // The minus key sent with KeypadModifier steps down as well.
    PressKey(ud, Qt::Key_Minus, Qt::KeypadModifier, ud);
    EXPECT_EQ(e->text(), QStringLiteral("25"));
}

TEST(NumberEd, UpDownStepsOnlyWhenPressAndReleaseMeet)
{
    QWidget w;
    auto* e = new TNumberEdit(&w);
    e->setGeometry(0, 0, 60, 21);
    auto* ud = new TNumUpDown(&w);
    ud->SetAssociate(e);
    const QPoint top(8, 2), bottom(8, 18);
    // top and bottom fall in the up half and the down half of the 21-pixel-high button.
    EXPECT_TRUE(ud->UpRect().contains(top));
    EXPECT_TRUE(ud->DownRect().contains(bottom));
    EXPECT_EQ(ud->UpRect().bottom(), ud->DownRect().top()); // one shared row

    mouse(ud, QEvent::MouseButtonPress, top);
    EXPECT_EQ(ud->UpState(), bsDown);
    // A press on the up half released over the down half steps nothing, and the up half goes back
    // to bsUp.
    mouse(ud, QEvent::MouseButtonRelease, bottom);
    EXPECT_EQ(e->Value(), 0);
    EXPECT_EQ(ud->UpState(), bsUp);
    // The earlier press cannot step later either.
    mouse(ud, QEvent::MouseButtonPress, bottom);
    mouse(ud, QEvent::MouseButtonRelease, top);
    EXPECT_EQ(e->Value(), 0);

    // A press and a release on the same half step once each way: 0 to 1, then back to 0.
    mouse(ud, QEvent::MouseButtonPress, top);
    mouse(ud, QEvent::MouseButtonRelease, top);
    EXPECT_EQ(e->Value(), 1);
    mouse(ud, QEvent::MouseButtonPress, bottom);
    mouse(ud, QEvent::MouseButtonRelease, bottom);
    EXPECT_EQ(e->Value(), 0);

    // A disabled up-down ignores even a press and release on the same half.
    ud->setEnabled(false);
    mouse(ud, QEvent::MouseButtonPress, top);
    mouse(ud, QEvent::MouseButtonRelease, top);
    EXPECT_EQ(e->Value(), 0);
}

TEST(NumberEd, UpDownOutlivesItsEdit)
{
    // A shown edit sends events through the up-down's filter while it is
    // destroyed (the sanitizer build checks what the filter does with them).
    QWidget w;
    auto* e = new TRangeEdit(&w);
    auto* ud = new TNumUpDown(&w);
    ud->SetAssociate(e);
    w.show();
    e->setFocus();
    // The edit is deleted while shown and focused. Afterwards the up-down must report no associate
    // and still emit UpClick, with no edit left to step.
    delete e;
    EXPECT_EQ(ud->Associate(), nullptr);
    int ups = 0;
    QObject::connect(ud, &TNumUpDown::UpClick, [&] { ++ups; });
    ud->StepUp();
    EXPECT_EQ(ups, 1);
}

TEST(NumberEd, OneEditTakesOneUpDown)
{
    QWidget w;
    auto* e = new TNumberEdit(&w);
    e->setObjectName(QStringLiteral("edPort"));
    auto* ud1 = new TNumUpDown(&w);
    ud1->setObjectName(QStringLiteral("udPort"));
    ud1->SetAssociate(e);
    auto* ud2 = new TNumUpDown(&w);
    try {
        // The edit already belongs to udPort. A second attach throws an Exception that names both
        // objects, and ud2 stays unattached.
        ud2->SetAssociate(e);
        ADD_FAILURE() << "second up-down attached";
    } catch (const Exception& x) {
        EXPECT_EQ(x.Message(), QStringLiteral("edPort is already associated with udPort"));
    }
    EXPECT_EQ(ud2->Associate(), nullptr);

    // Anything but a numeric edit of the same parent leaves it unattached.
    QPushButton b(&w);
    // A push button is no numeric edit, and the edit under elsewhere has another parent. Neither
    // is attached, and no exception reaches the test.
    ud2->SetAssociate(&b);
    EXPECT_EQ(ud2->Associate(), nullptr);
    QWidget elsewhere;
    auto* foreign = new TNumberEdit(&elsewhere);
    ud2->SetAssociate(foreign);
    EXPECT_EQ(ud2->Associate(), nullptr);
    // Detaching ud1 frees the edit, so ud2 can take it without an exception.
    ud1->SetAssociate(nullptr);
    EXPECT_NO_THROW(ud2->SetAssociate(e));
    EXPECT_EQ(ud2->Associate(), e);
}
