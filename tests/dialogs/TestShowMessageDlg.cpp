/*
 * Drives the real message dialog through RunMessageDialog, with WhenModal handing each opened
 * dialog to a lambda that checks its widgets and then clicks, presses a key, closes it or fires
 * its timer so the modal run returns. The tests cover, per dialog kind, the caption, icon, visible
 * buttons, default button, keys, self-closing timer, size, plain text and placement. The last test
 * swaps in a scripted dialog service and checks that the wrapper functions pass the right kind,
 * position, default and delay and turn its answers into their return values.
 */
#include "AccessKeyTestSupport.h"
#include "DialogTestSupport.h"
#include "ShowMessageDlg.h"
#include "StyleUtils.h"
#include "WinUtils.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Snapshot of one named button, so each of the three buttons can be compared against a row of
// expectations.
struct ButtonState {
    bool visible;
    QString text;
    bool isDefault;
};

// Reads visibility, caption and default flag of the push button that dlg holds under the object
// name given.
ButtonState stateOf(QWidget* dlg, const char* name)
{
    auto* b = Child<QPushButton>(dlg, name);
    return { b->isVisible(), b->text(), b->isDefault() };
}

// Opens the real dialog and runs Driver on it; returns the dialog's result.
TModalResult runReal(TMsgDialogType Type, TMsgDlgBtn Default, std::function<void(QWidget*)> Driver,
    const QString& Text = QStringLiteral("Message text"), int Delay = 0)
{
    // The driver is registered before the run, because RunMessageDialog blocks in the dialog's
    // modal loop until the driver or a timer ends it.
    WhenModal(std::move(Driver));
    return RunMessageDialog(DefaultDialogPos, Text, Delay, Type, Default, dmActiveForm);
}

} // namespace

TEST(ShowMessageDlg, EachKindShowsItsButtonsCaptionAndResults)
{
    // One row per dialog kind: the caption, the text of the left, center and close buttons and the
    // result each button gives when clicked.
    struct Row {
        TMsgDialogType type;
        const char* caption;
        const char* left; // nullptr: hidden
        const char* center; // nullptr: hidden
        const char* right; // nullptr: hidden
        TModalResult leftResult, centerResult, rightResult;
    };
    // mdtConfirmError's Yes button answers mrOk rather than mrYes, and mdtCustom shows no button
    // at all.
    const Row rows[] = {
        { mdtInformation, "Information", nullptr, nullptr, "&Close", mrNone, mrNone, mrCancel },
        { mdtWarning, "Warning", nullptr, nullptr, "&Close", mrNone, mrNone, mrCancel },
        { mdtError, "Error", nullptr, nullptr, "&Close", mrNone, mrNone, mrCancel },
        { mdtConfirm, "Confirm", nullptr, "&Yes", "&No", mrNone, mrYes, mrNo },
        { mdtConfirmError, "Error", nullptr, "&Yes", "Cancel", mrNone, mrOk, mrCancel },
        { mdtConfirmRetry, "Error", nullptr, "&Retry", "Cancel", mrNone, mrRetry, mrCancel },
        { mdtConfirmCancel, "Confirm", nullptr, "&Yes", "Cancel", mrNone, mrYes, mrCancel },
        { mdtConfirmYesNo, "Confirm", "&Yes", "&No", "Cancel", mrYes, mrNo, mrCancel },
        { mdtCustom, "Information", nullptr, nullptr, nullptr, mrNone, mrNone, mrNone },
    };
    for (const Row& row : rows) {
        // Labels every failure inside the nested loops with caption and kind, since the caption
        // Error is shared by three kinds and Confirm by three.
        SCOPED_TRACE(row.caption + std::string(" kind ") + std::to_string(row.type));
        const char* names[] = { "btLeft", "btCenter", "btClose" };
        const char* texts[] = { row.left, row.center, row.right };
        const TModalResult results[] = { row.leftResult, row.centerResult, row.rightResult };
        // The dialog is opened once per visible button and button i is clicked each time; for
        // mdtCustom, which has no buttons, only i == 2 runs, so that kind is still opened once.
        for (int i = 0; i < 3; ++i) {
            // Example: mdtConfirm has texts {nullptr, "&Yes", "&No"}, so only i = 1 and i = 2 run,
            // expecting mrYes and then mrNo.
            if (!texts[i] && !(row.type == mdtCustom && i == 2))
                continue;
            // The default argument stays mbHelp for every run; defaults are tested separately
            // below.
            const TModalResult r = runReal(row.type, mbHelp, [&](QWidget* dlg) {
                EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(row.caption));
                // The icon is hidden for mdtCustom only.
                EXPECT_EQ(Child<QLabel>(dlg, "imgIcon")->isVisible(), row.type != mdtCustom);
                for (int k = 0; k < 3; ++k) {
                    const ButtonState s = stateOf(dlg, names[k]);
                    EXPECT_EQ(s.visible, texts[k] != nullptr) << names[k];
                    if (texts[k]) {
                        EXPECT_EQ(s.text, QString::fromUtf8(texts[k])) << names[k];
                    }
                }
                // A custom dialog has no button to click, so its timer is restarted with a zero
                // interval to end the run on the next event-loop pass.
                if (row.type == mdtCustom)
                    static_cast<TShowMsgDialog*>(dlg)->Timer->start(0); // fire now
                else
                    Child<QPushButton>(dlg, names[i])->click();
            });
            // A custom dialog that closes through its timer reports mrCancel.
            EXPECT_EQ(r, row.type == mdtCustom ? mrCancel : results[i]) << names[i];
        }
    }
}

TEST(ShowMessageDlg, DefaultButtonFollowsTheArgument)
{
    struct Row {
        TMsgDialogType type;
        TMsgDlgBtn def;
        const char* defaultName; // nullptr: no default button
    };
    // The single-button kinds make Close the default whatever is passed; a Yes, No or Retry
    // argument picks the button with that answer; mbCancel, or an argument with no matching button
    // (mdtConfirmRetry with mbYes), leaves no default at all.
    const Row rows[] = {
        { mdtInformation, mbNo, "btClose" },
        { mdtError, mbYes, "btClose" },
        { mdtConfirm, mbYes, "btCenter" },
        { mdtConfirm, mbNo, "btClose" },
        { mdtConfirmError, mbYes, "btCenter" },
        { mdtConfirmError, mbCancel, nullptr },
        { mdtConfirmRetry, mbYes, nullptr },
        { mdtConfirmRetry, mbRetry, "btCenter" },
        { mdtConfirmCancel, mbCancel, nullptr },
        { mdtConfirmYesNo, mbYes, "btLeft" },
        { mdtConfirmYesNo, mbNo, "btCenter" },
    };
    for (const Row& row : rows) {
        runReal(row.type, row.def, [&](QWidget* dlg) {
            // Only the named button may be default; with defaultName nullptr every button must
            // report false.
            for (const char* n : { "btLeft", "btCenter", "btClose" })
                EXPECT_EQ(
                    stateOf(dlg, n).isDefault, row.defaultName && QString::fromLatin1(n) == row.defaultName)
                    << "kind " << row.type << " button " << n;
            // No button has the focus, so Enter reaches the default one.
            EXPECT_EQ(dlg->focusWidget(), Child<QLabel>(dlg, "stInfo"));
            // close() ends the modal run; the result is not needed in this test.
            dlg->close();
        });
    }
}

TEST(ShowMessageDlg, KeysEnterEscAndF11)
{
    struct Row {
        TMsgDialogType type;
        TMsgDlgBtn def;
        int key;
        TModalResult expected;
    };
    // Esc gives the close button's answer (mrNo for mdtConfirm, mrCancel elsewhere), Return or
    // Enter gives the default button's answer, and F11 closes with mrCancel even on a confirm
    // dialog.
    const Row rows[] = {
        { mdtConfirm, mbYes, Qt::Key_Escape, mrNo },
        { mdtConfirm, mbYes, Qt::Key_Return, mrYes },
        { mdtConfirm, mbNo, Qt::Key_Return, mrNo },
        { mdtInformation, mbYes, Qt::Key_Escape, mrCancel },
        { mdtInformation, mbYes, Qt::Key_Enter, mrCancel },
        { mdtConfirmError, mbYes, Qt::Key_Escape, mrCancel },
        { mdtConfirmYesNo, mbYes, Qt::Key_Escape, mrCancel },
        { mdtConfirmYesNo, mbNo, Qt::Key_Return, mrNo },
        { mdtError, mbYes, Qt::Key_F11, mrCancel },
        { mdtConfirm, mbYes, Qt::Key_F11, mrCancel },
    };
    for (const Row& row : rows) {
        // The result comes from whatever button or handler the key triggers.
        const TModalResult r = runReal(row.type, row.def, [&](QWidget* dlg) { PressKey(dlg, row.key); });
        EXPECT_EQ(r, row.expected) << "kind " << row.type << " key " << row.key;
    }
}

TEST(ShowMessageDlg, EnterDoesNothingWithoutDefaultButton)
{
    // ConfirmRetryDialog passes mbYes: no button is the default one.
    bool stillOpen = false;
    // Visibility is sampled after Return and before Esc, so stillOpen proves that Return alone did
    // not end the dialog; Esc then closes it so the run returns.
    const TModalResult r = runReal(mdtConfirmRetry, mbYes, [&](QWidget* dlg) {
        PressKey(dlg, Qt::Key_Return);
        stillOpen = dlg->isVisible();
        PressKey(dlg, Qt::Key_Escape);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(r, mrCancel);
}

TEST(ShowMessageDlg, CloseBoxGivesCancel)
{
    // The close box gives mrCancel even for mdtConfirm, whose Esc key gives mrNo.
    EXPECT_EQ(runReal(mdtConfirm, mbYes, [](QWidget* dlg) { dlg->close(); }), mrCancel);
    EXPECT_EQ(runReal(mdtConfirmYesNo, mbYes, [](QWidget* dlg) { dlg->close(); }), mrCancel);
}

TEST(ShowMessageDlg, SelfClosingIntervalAndCaption)
{
    // With a delay of 0 the interval follows the text length (100 characters give 14000 ms, 50
    // give 8000); a delay of 5 gives 5000 ms whatever the text.
    EXPECT_EQ(TShowMsgDialog::TimerInterval(QString(100, u'x'), 0), 14000);
    EXPECT_EQ(TShowMsgDialog::TimerInterval(QString(50, u'x'), 0), 8000);
    EXPECT_EQ(TShowMsgDialog::TimerInterval(QStringLiteral("abc"), 5), 5000);

    // A custom hint of 100 characters: no button, no icon, its text at the top
    // margin, closing after 14 s (the timer is fired here instead of waited for).
    const TModalResult r = runReal(
        mdtCustom, mbYes,
        [](QWidget* dlg) {
            auto* d = static_cast<TShowMsgDialog*>(dlg);
            EXPECT_TRUE(d->Timer->isActive());
            EXPECT_EQ(d->Timer->interval(), 14000);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Information"));
            EXPECT_FALSE(d->btClose->isVisible());
            EXPECT_FALSE(d->imgIcon->isVisible());
            // With no icon the expected label height is the larger of twice its top offset and one
            // text line.
            EXPECT_EQ(d->stInfo->height(), std::max(2 * d->stInfo->y(), d->stInfo->fontMetrics().height()));
            d->Timer->start(0); // fire now
        },
        QString(100, u'h'));
    // A self-closed custom hint reports mrCancel.
    EXPECT_EQ(r, mrCancel);
}

TEST(ShowMessageDlg, DelayedErrorClosesItselfOrOnAnyKey)
{
    // Error icon and "Close" under the caption "Information"; really closes by itself.
    QElapsedTimer clock;
    // The clock starts before the run, so the check below shows that the dialog waited for its
    // one-second timer instead of closing at once.
    clock.start();
    const TModalResult r = runReal(
        mdtError, mbYes,
        [](QWidget* dlg) {
            EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Information"));
            EXPECT_TRUE(Child<QLabel>(dlg, "imgIcon")->isVisible());
            EXPECT_TRUE(Child<QPushButton>(dlg, "btClose")->isVisible());
            // A delay of 1 gives a 1000 ms interval; the driver does not close the dialog and
            // leaves that to the timer.
            EXPECT_EQ(static_cast<TShowMsgDialog*>(dlg)->Timer->interval(), 1000);
        },
        QStringLiteral("Disk full"), 1);
    EXPECT_EQ(r, mrCancel);
    // 900 rather than 1000 allows some slack in the timer.
    EXPECT_GE(clock.elapsed(), 900);

    // Any key closes it earlier.
    EXPECT_EQ(runReal(
                  mdtError, mbYes, [](QWidget* dlg) { PressKey(dlg, Qt::Key_A); }, QStringLiteral("x"), 5),
        mrCancel);
}

TEST(ShowMessageDlg, SizeFollowsTextAndButtonRow)
{
    // Three lines with the middle one widest, so that line alone sets the text width.
    const QString three
        = QStringLiteral("first\r\nthe widest line of the three of them, long enough\r\nlast");
    runReal(
        mdtInformation, mbYes,
        [&](QWidget* dlg) {
            auto* d = static_cast<TShowMsgDialog*>(dlg);
            const QFontMetrics fm(d->stInfo->font());
            // Three lines of "X" height, but never less than the icon's height.
            EXPECT_EQ(d->stInfo->height(), std::max(15 + 32, 3 * fm.height()));
            EXPECT_EQ(d->stInfo->text().count(u'\n'), 2);
            const int widest
                = fm.horizontalAdvance(QStringLiteral("the widest line of the three of them, long enough"));
            // Width is two margins, the icon column and whichever is wider: the widest text line
            // or the fixed allowance for the button row.
            EXPECT_EQ(d->width(), 2 * 15 + 45 + std::max(widest, 87 + 112));
            d->close();
        },
        three);
    runReal(
        mdtInformation, mbYes,
        [](QWidget* dlg) {
            auto* d = static_cast<TShowMsgDialog*>(dlg);
            // Six newline-separated lines give exactly six line heights.
            EXPECT_EQ(d->stInfo->height(), 6 * QFontMetrics(d->stInfo->font()).height());
            d->close();
        },
        QStringLiteral("1\n2\n3\n4\n5\n6"));
    // A short text never makes the dialog narrower than its buttons; the
    // yes/no/cancel row counts all three.
    runReal(
        mdtConfirmYesNo, mbYes,
        [](QWidget* dlg) {
            auto* d = static_cast<TShowMsgDialog*>(dlg);
            // A one-character text is narrower than the three-button row, so the row alone sets
            // the width.
            EXPECT_EQ(d->width(), 2 * 15 + 45 + 87 + 87 + 112);
            EXPECT_LT(d->btLeft->x(), d->btCenter->x());
            EXPECT_LT(d->btCenter->x(), d->btClose->x());
            // The height here comes from constants alone, independent of the one-line text.
            EXPECT_EQ(d->height(), 15 + 32 + 3 * 10 + 32);
            d->close();
        },
        QStringLiteral("?"));
}

// The buttons of every kind hold their translated captions with the
// margins of the programs' style: a German "Wiederholen" or "Abbrechen"
// does not touch its button's edges.
TEST(ShowMessageDlg, EveryKindHoldsItsGermanCaptions)
{
    // German captions are requested and the program style is applied before any dialog opens, so
    // LayoutFaults measures the translated captions with the real margins.
    const TAccessKeyLanguage language(QStringLiteral("LvRestore"), QStringLiteral("de"));
    ApplyProgramStyle(false);
    // mdtWarning and mdtError show the same Close button as mdtInformation, and mdtCustom shows
    // none, so they add nothing here.
    for (const TMsgDialogType type :
        { mdtInformation, mdtConfirm, mdtConfirmError, mdtConfirmRetry, mdtConfirmCancel, mdtConfirmYesNo }) {
        runReal(type, mbYes, [&](QWidget* dlg) {
            const QStringList faults = LayoutFaults(dlg);
            EXPECT_TRUE(faults.isEmpty())
                << "kind " << type << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
            dlg->close();
        });
    }
}

TEST(ShowMessageDlg, TextIsShownPlain)
{
    runReal(
        mdtInformation, mbYes,
        [](QWidget* dlg) {
            auto* l = Child<QLabel>(dlg, "stInfo");
            // Plain text format makes markup in a file name show literally, as the next check
            // confirms.
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
            EXPECT_EQ(l->text(), QStringLiteral("<b>file</b>.txt"));
            dlg->close();
        },
        QStringLiteral("<b>file</b>.txt"));
}

// The text can be selected and copied, but a read-only message shows no
// caret.
TEST(ShowMessageDlg, TheMessageShowsNoCaret)
{
    runReal(mdtWarning, mbYes, [](QWidget* dlg) {
        auto* l = Child<QLabel>(dlg, "stInfo");
        EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_FALSE(l->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        EXPECT_FALSE(l->textInteractionFlags() & Qt::TextEditable);
        dlg->close();
    });
}

// Without a point, a message centres on the window in front that asked
// (here a dialog over the main window), not on a corner or another window.
TEST(ShowMessageDlg, CentresOnTheWindowThatAsks)
{
    // Main window centre (470, 330) and asking dialog centre (650, 400) are 250 pixels apart in
    // Manhattan distance, so centring on the wrong window fails the 4-pixel check by far.
    QWidget main;
    main.setGeometry(20, 30, 900, 600);
    main.show();
    TLvDialog asking;
    asking.setGeometry(500, 300, 300, 200);
    QPoint centre;
    // The outer driver runs when the asking dialog becomes modal; it registers an inner driver
    // that skips that dialog, so only the message is caught, then opens the message from inside
    // the asking dialog's modal loop.
    WhenModalOf<TLvDialog>([&](TLvDialog* d) {
        WhenModalWhere([d](QWidget* w) { return w != d; },
            [&](QWidget* msg) {
                centre = msg->frameGeometry().center();
                msg->close();
            });
        RunMessageDialog(DefaultDialogPos, QStringLiteral("Over me"), 0, mdtInformation, mbYes, dmActiveForm);
        // Closing the asking dialog lets ShowModal below return.
        d->close();
    });
    asking.ShowModal();
    // Both centres come from frame geometry, window frames included, and may differ by at most 4
    // pixels in total.
    EXPECT_LE((centre - asking.frameGeometry().center()).manhattanLength(), 4)
        << centre.x() << ',' << centre.y();
}

// A dialog that no one placed opens centred over the window it belongs to.
TEST(ShowMessageDlg, AnUnplacedDialogOpensOverItsWindow)
{
    // Inside the test screen (800 pixels wide): over the part of a window
    // beyond the screen no dialog opens (TestPwdDlg).
    QWidget main;
    // Main's centre is (400, 330), inside the 800-pixel-wide test screen.
    main.setGeometry(100, 80, 600, 500);
    main.show();
    // The child has a parent but no position of its own.
    TLvDialog child(&main);
    child.resize(200, 100);
    QPoint centre;
    WhenModal([&](QWidget* d) {
        centre = d->frameGeometry().center();
        d->close();
    });
    child.ShowModal();
    EXPECT_LE((centre - main.frameGeometry().center()).manhattanLength(), 4) << centre.x() << ',' << centre.y();
}

TEST(ShowMessageDlg, EmptyMessageShowsNothing)
{
    // An empty text opens nothing and returns mrNone at once, which ConfirmDialog reads as a no;
    // that is why no driver is registered here.
    EXPECT_EQ(RunMessageDialog(DefaultDialogPos, QString(), 0, mdtError, mbYes, dmActiveForm), mrNone);
    EXPECT_FALSE(ConfirmDialog(QString()));
}

TEST(ShowMessageDlg, PlacedAtAPointInsideTheWorkArea)
{
    WhenModal([](QWidget* dlg) {
        // A point inside the work area becomes the window's top-left position unchanged.
        EXPECT_EQ(dlg->pos(), QPoint(40, 50));
        dlg->close();
    });
    RunMessageDialog(QPoint(40, 50), QStringLiteral("here"), 0, mdtInformation, mbYes, dmActiveForm);
}

TEST(ShowMessageDlg, WrappersAskTheServiceAndReadItsAnswer)
{
    // The six answers go to the six asking calls in order: mrCancel makes ConfirmDialogPos false,
    // mrRetry makes ConfirmRetryDialog true and mrOk makes it false.
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    svc.MessageAnswers = { mrYes, mrNo, mrCancel, mrRetry, mrOk, mrNo };
    EXPECT_TRUE(ConfirmDialog(QStringLiteral("q1")));
    EXPECT_FALSE(ConfirmDialog(QStringLiteral("q2")));
    EXPECT_FALSE(ConfirmDialogPos(QPoint(5, 6), QStringLiteral("q3"), mbNo));
    EXPECT_TRUE(ConfirmRetryDialog(QStringLiteral("q4")));
    EXPECT_FALSE(ConfirmRetryDialog(QStringLiteral("q5")));
    EXPECT_EQ(ConfirmYesNoDialogPos(QPoint(1, 2), QStringLiteral("q6"), mbNo), mrNo);
    ErrorDialogPos(QPoint(7, 8), QStringLiteral("e"));
    InfoDialog(QStringLiteral("i"), 3);

    // Eight messages: ErrorDialogPos and InfoDialog, which return nothing, are recorded as well.
    ASSERT_EQ(svc.Messages.size(), 8u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtConfirm);
    EXPECT_EQ(svc.Messages[0].DefaultButton, mbYes);
    EXPECT_EQ(svc.Messages[0].Pos, DefaultDialogPos);
    EXPECT_EQ(svc.Messages[2].Pos, QPoint(5, 6));
    EXPECT_EQ(svc.Messages[2].DefaultButton, mbNo);
    EXPECT_EQ(svc.Messages[3].DlgType, mdtConfirmRetry);
    EXPECT_EQ(svc.Messages[5].DlgType, mdtConfirmYesNo);
    EXPECT_EQ(svc.Messages[6].DlgType, mdtError);
    // ErrorDialogPos records mbCancel as its default button.
    EXPECT_EQ(svc.Messages[6].DefaultButton, mbCancel);
    EXPECT_EQ(svc.Messages[6].Pos, QPoint(7, 8));
    EXPECT_EQ(svc.Messages[7].DlgType, mdtInformation);
    // InfoDialog's second argument arrives as Delay.
    EXPECT_EQ(svc.Messages[7].Delay, 3);
}
