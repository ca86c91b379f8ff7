/*
 * Shows a modal dialog with a 16 x 16 table of the character codes 00 to FF, a hex value field and
 * Select and Cancel buttons, and returns the character the user picks. The cell in row r and
 * column c holds code r * 16 + c, and SelectedChar reads the code back the same way. RunCharTable
 * builds the dialog, places it, sets the grid font, shows it and reads the current cell only when
 * the result is mrOk. Typing a hex value moves the current cell, and a double click on a cell
 * closes the dialog as Select does.
 */
#include "CharTableDlg.h"

#include "DialogService.h"
#include "WinUtils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The cell size is both the default and the minimum section size, so the table's headers cannot
// squeeze a cell below it.
constexpr int CellSize = 20;
constexpr int CharPointSize = 8;

} // namespace

TCharTableDialog::TCharTableDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("CharTableDialog"));
    setWindowTitle(DlgTr("Character table"));
    SetHintKey(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    CharGrid = new QTableWidget(16, 16, this);
    CharGrid->setObjectName(QStringLiteral("CharGrid"));
    CharGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    CharGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CharGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    CharGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    CharGrid->horizontalHeader()->setDefaultSectionSize(CellSize);
    CharGrid->verticalHeader()->setDefaultSectionSize(CellSize);
    CharGrid->horizontalHeader()->setMinimumSectionSize(CellSize);
    CharGrid->verticalHeader()->setMinimumSectionSize(CellSize);
    QStringList digits;
    for (int i = 0; i < 16; ++i)
        digits << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    CharGrid->setHorizontalHeaderLabels(digits);
    CharGrid->setVerticalHeaderLabels(digits);
    for (int code = 0; code < 256; ++code) {
        // Code 65 goes to row 4, column 1; code 0 puts a NUL character in the first cell.
        auto* item = new QTableWidgetItem(QString(QChar(code)));
        item->setTextAlignment(Qt::AlignCenter);
        CharGrid->setItem(code / 16, code % 16, item);
    }
    // The table's own family is kept here before SetGridFontName can set any other font on the
    // cells.
    DefFontName = CharGrid->font().family();
    // SelectedChar reads whichever cell is current when the dialog closes.
    connect(CharGrid, &QTableWidget::cellDoubleClicked, this, [this] { SetModalResult(mrOk); });
    layout->addWidget(CharGrid, 1);

    auto* bottom = new QHBoxLayout;
    auto* label = new QLabel(DlgTr("Hex value:"), this);
    leValue = new QLineEdit(this);
    leValue->setObjectName(QStringLiteral("leValue"));
    leValue->setFixedWidth(61);
    label->setBuddy(leValue);
    connect(leValue, &QLineEdit::textChanged, this, &TCharTableDialog::leValueChange);
    OKBtn = NewButton(this, QStringLiteral("OKBtn"), DlgTr("Select"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    // The button is at least 101 pixels wide, or wider when its translated caption needs more, and
    // 31 pixels high.
    OKBtn->setFixedSize(std::max(101, ButtonCaptionWidth(OKBtn)), 31);
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelBtn->setFixedSize(std::max(101, ButtonCaptionWidth(CancelBtn)), 31);
    bottom->addWidget(label);
    bottom->addWidget(leValue);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    layout->addLayout(bottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    // A current cell exists from the start, so closing with Select before any choice returns code
    // 0.
    CharGrid->setCurrentCell(0, 0);
    resize(401 + 40, 255 + 130);
}

void TCharTableDialog::SetGridFontName(const QString& AFontName)
{
    GridFontName = AFontName;
    QFont f = CharGrid->font();
    // An empty name keeps the table's family, but the cells still get the fixed size and a plain
    // style.
    if (!AFontName.isEmpty())
        f.setFamily(AFontName);
    f.setPointSize(CharPointSize);
    f.setBold(false);
    f.setItalic(false);
    // The font is set on each item rather than on the table, so the header digits keep the table's
    // own font.
    for (int code = 0; code < 256; ++code)
        CharGrid->item(code / 16, code % 16)->setFont(f);
}

QChar TCharTableDialog::SelectedChar() const
{
    const int r = CharGrid->currentRow(), c = CharGrid->currentColumn();
    // With no current cell the result is code 0, the same value a cancelled dialog returns.
    return r < 0 || c < 0 ? QChar(0) : QChar(r * 16 + c);
}

void TCharTableDialog::leValueChange(const QString& Text)
{
    bool ok = false;
    // For example, "41" gives 0x41 and selects row 4, column 1, while "1FF" gives 511 and is
    // ignored.
    const int v = Text.trimmed().toInt(&ok, 16);
    // The table holds 00 to FF only; other values select nothing new.
    if (!ok || v < 0 || v > 0xFF)
        return;
    CharGrid->setCurrentCell(v / 16, v % 16);
}

QChar RunCharTable(const QPoint& APos, const QString& AFontName)
{
    auto dlg = std::make_unique<TCharTableDialog>();
    SetFormPosition(dlg.get(), APos, false);
    dlg->SetGridFontName(AFontName);
    // The dialog is destroyed when this returns. A cancel and a choice of cell 00 both give
    // QChar(0).
    return dlg->ShowModal() == mrOk ? dlg->SelectedChar() : QChar(0);
}

QChar ShowCharTable(const QPoint& APos, const QString& AFontName)
{
    return DialogService().CharTable(APos, AFontName);
}
