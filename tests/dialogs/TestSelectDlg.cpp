/*
 * Exercises the select dialog, which shows one button per answer plus a closing button in a grid
 * of three columns and an optional check box, and returns an int. The result is the index of the
 * pressed answer, with 256 added when the box is ticked, and -1 for Esc, the close box or the
 * closing button. The same encoding, given as PreSelection, presets the tick and the focused
 * button. runSelect registers a driver through WhenModal and calls RunSelectDialog; the last test
 * checks that ShowSelectDialog forwards its arguments to a scripted service instead.
 */
#include "DialogTestSupport.h"
#include "SelectDlg.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Runs the dialog titled "Task" with a confirmation type at DefaultDialogPos; an empty Option
// hides the check box and Format sets the caption's font style. Returns whatever RunSelectDialog
// returns.
int runSelect(const QStringList& Answers, const QString& Option, int PreSelection,
    std::function<void(TSelectDialog*)> Driver, const QString& Caption = QStringLiteral("Which one?"),
    TFontStyles Format = 0)
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TSelectDialog*>(w)); });
    return RunSelectDialog(DefaultDialogPos, QStringLiteral("Task"), Caption, mtConfirmation, Format, Answers,
        Option, 0, PreSelection, QString());
}

const QStringList three = { QStringLiteral("Run"), QStringLiteral("Edit"), QStringLiteral("Remove") };

} // namespace

TEST(SelectDlg, ButtonGridOfThreeColumns)
{
    // Three answers: a full first row; the closing button alone at the right
    // of the second row.
    runSelect(three, QString(), 0, [](TSelectDialog* d) {
        ASSERT_EQ(d->Buttons.size(), 4);
        EXPECT_EQ(d->Buttons[0]->objectName(), QStringLiteral("Buttons0"));
        EXPECT_EQ(d->Buttons[0]->y(), d->Buttons[2]->y());
        EXPECT_LT(d->Buttons[0]->x(), d->Buttons[1]->x());
        EXPECT_GT(d->Buttons[3]->y(), d->Buttons[2]->y());
        EXPECT_EQ(d->Buttons[3]->x(), d->Buttons[2]->x());
        EXPECT_EQ(d->Buttons[3]->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Task"));
        EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
        d->Buttons[3]->click();
    });
    // Two answers: one row of three with the closing button on the right.
    runSelect(three.mid(0, 2), QString(), 0, [](TSelectDialog* d) {
        ASSERT_EQ(d->Buttons.size(), 3);
        EXPECT_EQ(d->Buttons[0]->y(), d->Buttons[2]->y());
        EXPECT_LT(d->Buttons[1]->x(), d->Buttons[2]->x());
        // The height is the last row's top plus the button height scaled by 30/26, plus 5; a
        // 26-pixel button at y = 40 gives 40 + 30 + 5 = 75.
        EXPECT_EQ(d->height(), d->Buttons[2]->y() + MulDiv(d->Buttons[2]->height(), 30, 26) + 5);
        d->Buttons[2]->click();
    });
}

TEST(SelectDlg, NoAnswersLeavesOnlyTheClosingButton)
{
    const int r = runSelect({}, QString(), 0, [](TSelectDialog* d) {
        ASSERT_EQ(d->Buttons.size(), 1);
        d->Buttons[0]->click();
    });
    // With no answers, the closing button's -1 is the only result the dialog can give.
    EXPECT_EQ(r, -1);
}

TEST(SelectDlg, PreSelectionTicksAndFocuses)
{
    struct Row {
        int pre;
        bool ticked;
        int focused; // index into Buttons
    };
    // The low part picks the focused answer and 256 ticks the box, so 257 ticks it and focuses
    // Buttons[1]. -1 and 5 name no answer and focus the closing button at index 3.
    const Row rows[] = { { 256, true, 0 }, { 257, true, 1 }, { -1, false, 3 }, { 5, false, 3 },
        { 0, false, 0 }, { 2, false, 2 } };
    for (const Row& row : rows) {
        runSelect(three, QStringLiteral("Remember"), row.pre, [&](TSelectDialog* d) {
            EXPECT_TRUE(d->cbOption->isVisible());
            EXPECT_EQ(d->cbOption->isChecked(), row.ticked) << row.pre;
            EXPECT_EQ(d->focusWidget(), d->Buttons[row.focused]) << row.pre;
            d->Buttons.last()->click();
        });
    }
}

TEST(SelectDlg, ResultCarriesTheOption)
{
    // The second answer with the option ticked.
    EXPECT_EQ(runSelect(three, QStringLiteral("Remember"), 0,
                  [](TSelectDialog* d) {
                      d->cbOption->setChecked(true);
                      // Index 1 plus 256 for the tick gives 257.
                      d->Buttons[1]->click();
                  }),
        257);
    // Esc gives -1 whatever the check box shows.
    EXPECT_EQ(runSelect(three, QStringLiteral("Remember"), 256,
                  [](TSelectDialog* d) { PressKey(d, Qt::Key_Escape); }),
        -1);
    // The close box as well.
    EXPECT_EQ(runSelect(three, QString(), 0, [](TSelectDialog* d) { d->close(); }), -1);
    // Enter presses the focused answer.
    EXPECT_EQ(runSelect(three, QString(), 2, [](TSelectDialog* d) { PressKey(d, Qt::Key_Return); }), 2);
    // Without an option nothing is added.
    EXPECT_EQ(runSelect(three, QString(), 256,
                  [](TSelectDialog* d) {
                      EXPECT_FALSE(d->cbOption->isVisible());
                      d->Buttons[0]->click();
                  }),
        0);
}

TEST(SelectDlg, CaptionWidthAndBoldMeasure)
{
    const QString longCaption = QString(160, u'w');
    int plainWidth = 0, boldWidth = 0, plainDialog = 0, shortDialog = 0;
    runSelect(
        three, QString(), 0,
        [&](TSelectDialog* d) {
            plainWidth = d->stCaption->width();
            plainDialog = d->width();
            // The caption label takes the full advance of its text in the dialog's font, without
            // wrapping.
            EXPECT_EQ(plainWidth, d->fontMetrics().horizontalAdvance(longCaption));
            d->close();
        },
        longCaption);
    runSelect(
        three, QString(), 0,
        [&](TSelectDialog* d) {
            boldWidth = d->stCaption->width();
            EXPECT_TRUE(d->stCaption->font().bold());
            d->close();
        },
        longCaption, fsBold);
    runSelect(
        three, QString(), 0,
        [&](TSelectDialog* d) {
            shortDialog = d->width();
            d->close();
        },
        QStringLiteral("?"));
    // Bold is measured as a quarter wider than plain; a plain width of 1200 gives 1500.
    EXPECT_EQ(boldWidth, plainWidth * 5 / 4);
    // A question wider than the three-button row widens the dialog.
    EXPECT_GT(plainDialog, shortDialog);
    // A one-character caption leaves the width at three 105-pixel buttons plus 70, which is 385.
    EXPECT_EQ(shortDialog, 3 * 105 + 70);
}

TEST(SelectDlg, ShowSelectDialogAsksTheService)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    svc.SelectAnswers = { 258 };
    // The service's queued answer is what ShowSelectDialog returns.
    EXPECT_EQ(ShowSelectDialog(QStringLiteral("T"), QStringLiteral("C"), mtWarning, fsBold, three,
                  QStringLiteral("opt"), 90, 1, QStringLiteral("Close")),
        258);
    ASSERT_EQ(svc.Selects.size(), 1u);
    EXPECT_EQ(svc.Selects[0].Buttons, three);
    EXPECT_EQ(svc.Selects[0].DefaultButton, QStringLiteral("Close"));
    // The wrapper without a position passes DefaultDialogPos.
    EXPECT_EQ(svc.Selects[0].Pos, DefaultDialogPos);
    EXPECT_EQ(svc.Selects[0].ButtonWidth, 90);
}
