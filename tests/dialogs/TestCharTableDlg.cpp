/*
 * Tests of the character table dialog, each run modally. runTable registers a driver with
 * WhenModal that works the open dialog's controls, then returns the character that RunCharTable
 * gives back. The tests cover choosing a cell by its hexadecimal value, the code 0 returned on
 * Cancel, on Esc or when nothing was chosen, and the grid's layout and fonts.
 */
#include "CharTableDlg.h"
#include "DialogTestSupport.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

QChar runTable(
    std::function<void(TCharTableDialog*)> Driver, const QString& Font = QStringLiteral("Monospace"))
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TCharTableDialog*>(w)); });
    return RunCharTable(DefaultDialogPos, Font);
}

} // namespace

TEST(CharTableDlg, HexValueSelectsTheCell)
{
    const QChar c = runTable([](TCharTableDialog* d) {
        // The high hex digit picks the row and the low one the column: 0x41 is row 4, column 1,
        // the cell holding 'A'.
        d->leValue->setText(QStringLiteral("41"));
        EXPECT_EQ(d->CharGrid->currentRow(), 4);
        EXPECT_EQ(d->CharGrid->currentColumn(), 1);
        // Values outside 00..FF and text that is no number change nothing.
        d->leValue->setText(QStringLiteral("1FF"));
        d->leValue->setText(QStringLiteral("zz"));
        EXPECT_EQ(d->CharGrid->currentRow(), 4);
        d->OKBtn->click();
    });
    EXPECT_EQ(c, QChar(u'A'));
}

TEST(CharTableDlg, CancelAndEscGiveCodeZero)
{
    EXPECT_EQ(runTable([](TCharTableDialog* d) {
        d->leValue->setText(QStringLiteral("42"));
        d->CancelBtn->click();
    }),
        QChar(0));
    EXPECT_EQ(runTable([](TCharTableDialog* d) {
        d->leValue->setText(QStringLiteral("42"));
        PressKey(d, Qt::Key_Escape, Qt::NoModifier, d->CharGrid);
    }),
        QChar(0));
    // Select without a choice returns the first cell, code 0: no choice.
    EXPECT_EQ(runTable([](TCharTableDialog* d) { d->OKBtn->click(); }), QChar(0));
}

TEST(CharTableDlg, DoubleClickSelectsAndFontsDiffer)
{
    const QChar c = runTable([](TCharTableDialog* d) {
        // Row 6, column A is code 0x6A, 'j'; the last cell, row F, column F, is 0xFF.
        EXPECT_EQ(d->CharGrid->item(0x6, 0xA)->text(), QStringLiteral("j"));
        EXPECT_EQ(d->CharGrid->item(0xF, 0xF)->text(), QString(QChar(0xFF)));
        EXPECT_EQ(d->CharGrid->horizontalHeaderItem(0xF)->text(), QStringLiteral("0F"));
        EXPECT_EQ(d->CharGrid->verticalHeaderItem(0xA)->text(), QStringLiteral("0A"));
        // The characters in the caller's font, the headers in the table's own.
        EXPECT_EQ(d->GridFontName, QStringLiteral("Monospace"));
        EXPECT_EQ(d->CharGrid->item(3, 3)->font().family(), QStringLiteral("Monospace"));
        EXPECT_EQ(d->CharGrid->horizontalHeader()->font().family(), d->DefFontName);
        d->CharGrid->setCurrentCell(0x6, 0xA);
        emit d->CharGrid->cellDoubleClicked(0x6, 0xA);
    });
    EXPECT_EQ(c, QChar(u'j'));
}
