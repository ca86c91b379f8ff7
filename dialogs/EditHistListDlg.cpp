/*
 * Shows a modal dialog in which the user removes, edits and reorders a list of strings, and
 * reports the outcome as a mapping back to the caller's list. Each list item carries its index in
 * the caller's list under OriginRole, so deleting, editing and moving only rearrange the widget's
 * items and the origin travels with them. Execute fills the widget, runs the dialog, and on OK
 * reads the rows back as Order (origin indexes) and Texts. RunEditHistoryList wraps one run, and
 * EditHistoryList and DeleteHistoryItems apply the texts to a QStringList.
 */
#include "EditHistListDlg.h"

#include "AccessKeys.h"
#include "InpText.h"
#include "ShowMessageDlg.h"
#include "WinUtils.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Each list entry keeps its index in the caller's list.
constexpr int OriginRole = Qt::UserRole;

} // namespace

TEditHistListDialog::TEditHistListDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("EditHistListDialog"));
    setWindowTitle(DlgTr("Edit list entries"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);

    lbDesc = new QLabel(this);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    lbDesc->setTextFormat(Qt::PlainText);
    grid->addWidget(lbDesc, 0, 0, 1, 2);

    lbxStringList = new QListWidget(this);
    lbxStringList->setObjectName(QStringLiteral("lbxStringList"));
    // Extended selection lets Remove, Up and Down act on several rows at once.
    lbxStringList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The label's access key moves the focus to the list.
    lbDesc->setBuddy(lbxStringList);
    grid->addWidget(lbxStringList, 1, 0);

    auto* side = new QVBoxLayout;
    btnEdit = NewButton(this, QStringLiteral("btnEdit"), DlgTr("Edit"));
    btnEdit->setToolTip(DlgTr("Edit item"));
    connect(btnEdit, &QPushButton::clicked, this, &TEditHistListDialog::btnEditClick);
    btnDelete = NewButton(this, QStringLiteral("btnDelete"), DlgTr("Remove"));
    btnDelete->setToolTip(DlgTr("Remove item"));
    connect(btnDelete, &QPushButton::clicked, this, &TEditHistListDialog::btnDeleteClick);
    gbxMove = new QGroupBox(DlgTr("Move entry"), this);
    gbxMove->setObjectName(QStringLiteral("gbxMove"));
    auto* move = new QHBoxLayout(gbxMove);
    UpBtn = new QToolButton(gbxMove);
    UpBtn->setObjectName(QStringLiteral("UpBtn"));
    UpBtn->setArrowType(Qt::UpArrow);
    UpBtn->setToolTip(DlgTr("Move item up"));
    connect(UpBtn, &QToolButton::clicked, this, &TEditHistListDialog::UpBtnClick);
    DownBtn = new QToolButton(gbxMove);
    DownBtn->setObjectName(QStringLiteral("DownBtn"));
    DownBtn->setArrowType(Qt::DownArrow);
    DownBtn->setToolTip(DlgTr("Move item down"));
    connect(DownBtn, &QToolButton::clicked, this, &TEditHistListDialog::DownBtnClick);
    move->addWidget(UpBtn);
    move->addWidget(DownBtn);
    side->addWidget(btnEdit);
    side->addWidget(btnDelete);
    side->addWidget(gbxMove);
    side->addStretch(1);
    grid->addLayout(side, 1, 1);

    auto* bottom = new QHBoxLayout;
    OKBtn = NewButton(this, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    grid->addLayout(bottom, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    resize(336, 276);
}

bool TEditHistListDialog::Execute(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QStringList& Entries, bool ADelete, bool AEdit, int& AIndex, QList<int>& Order, QStringList& Texts)
{
    // An empty title keeps the default title set in the constructor.
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    lbDesc->setText(Desc);
    lbxStringList->clear();
    // DelList collects removals per run, so it starts empty each time.
    DelList.clear();
    btnDelete->setVisible(ADelete);
    btnEdit->setVisible(AEdit);
    for (int i = 0; i < Entries.size(); ++i) {
        auto* item = new QListWidgetItem(Entries[i], lbxStringList);
        item->setData(OriginRole, i);
    }
    // The preselected entry is followed by its place in the caller's list.
    int remembered = -1;
    // An AIndex outside the list leaves no row current or selected.
    if (AIndex >= 0 && AIndex < Entries.size()) {
        lbxStringList->setCurrentRow(AIndex, QItemSelectionModel::ClearAndSelect);
        remembered = AIndex;
    }
    lbxStringList->setFocus();

    PlaceFormOnScreen(this, APos);

    // On Cancel the output parameters are left exactly as passed in.
    if (ShowModal() != mrOk)
        return false;
    Order.clear();
    Texts.clear();
    // Example: Entries [a, b, c]; the user removes b and moves c up, so the rows are c, a, giving
    // Order [2, 0] and Texts [c, a].
    for (int r = 0; r < lbxStringList->count(); ++r) {
        Order << lbxStringList->item(r)->data(OriginRole).toInt();
        Texts << lbxStringList->item(r)->text();
    }
    // With AEdit the result is the current row, which is -1 for an emptied list; otherwise the
    // preselected entry is traced by its origin: preselected 2 with Order [2, 0] gives 0, a
    // removed one gives -1, and with no preselection AIndex is left unchanged.
    if (AEdit)
        AIndex = lbxStringList->currentRow();
    else if (remembered >= 0)
        AIndex = Order.indexOf(remembered);
    return true;
}

// Rows come out in ascending order, which the delete and move handlers rely on.
QList<int> TEditHistListDialog::selectedRows() const
{
    QList<int> rows;
    for (int r = 0; r < lbxStringList->count(); ++r)
        if (lbxStringList->item(r)->isSelected())
            rows << r;
    return rows;
}

// To counts in the list after From was taken out; for neighbouring rows this puts the item exactly
// one place up or down.
void TEditHistListDialog::moveRow(int From, int To)
{
    QListWidgetItem* item = lbxStringList->takeItem(From);
    lbxStringList->insertItem(To, item);
}

void TEditHistListDialog::reselect(const QList<int>& Rows, int Current)
{
    lbxStringList->clearSelection();
    // NoUpdate makes the row current without selecting it, so only Rows end up selected and a
    // further click moves the same block again.
    lbxStringList->setCurrentRow(Current, QItemSelectionModel::NoUpdate);
    for (int r : Rows)
        lbxStringList->item(r)->setSelected(true);
}

void TEditHistListDialog::btnDeleteClick()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    int current = lbxStringList->currentRow();
    // Rows are removed from the bottom up so the indexes still to be removed stay valid: for [1,
    // 3], row 3 goes first and row 1 keeps its place.
    for (int k = rows.size() - 1; k >= 0; --k) {
        QListWidgetItem* item = lbxStringList->takeItem(rows[k]);
        DelList << item->data(OriginRole).toInt();
        delete item;
    }
    const int n = lbxStringList->count();
    if (n == 0)
        return;
    // The current row number is kept where possible: with 5 rows, current 4 and rows 3 and 4
    // removed, 3 rows remain and row 2 becomes current.
    current = std::clamp(current, 0, n - 1);
    lbxStringList->setCurrentRow(current, QItemSelectionModel::ClearAndSelect);
}

void TEditHistListDialog::btnEditClick()
{
    const int current = lbxStringList->currentRow();
    // Without a current row there is nothing to edit.
    if (current < 0)
        return;
    QString text = lbxStringList->item(current)->text();
    if (!InputTextHistory(BottomRightPos(btnEdit), DlgTr("Edit item"), AccessKeys::PlainCaption(lbDesc->text()), false, QString(),
            nullptr, false, text))
        return;
    // The list compares its entries without regard to case.
    for (int r = 0; r < lbxStringList->count(); ++r)
        if (r != current && lbxStringList->item(r)->text().compare(text, Qt::CaseInsensitive) == 0) {
            ErrorDialogPos(TopLeftPos(btnEdit), SafeFormat(DlgTr("Item \"%s\" already exists!"), { text }));
            return;
        }
    // Reached only when no other row matches; the edited row itself may change just the case of
    // its text.
    lbxStringList->item(current)->setText(text);
    lbxStringList->item(current)->setSelected(true);
}

void TEditHistListDialog::UpBtnClick()
{
    QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Selected entries move up by one place, never pass each other, and a
    // block of them at the top stays.
    int free = 0;
    for (int& i : rows) {
        if (i > free) {
            moveRow(i, i - 1);
            --i;
        }
        if (i == free)
            ++free;
    }
    // The topmost selected row becomes current.
    reselect(rows, rows.first());
}

void TEditHistListDialog::DownBtnClick()
{
    QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Bottom-up order mirrors UpBtnClick: free starts at the last row and a block of selected rows
    // at the bottom stays.
    std::reverse(rows.begin(), rows.end());
    int free = lbxStringList->count() - 1;
    for (int& i : rows) {
        if (i < free) {
            moveRow(i, i + 1);
            ++i;
        }
        if (i == free)
            --free;
    }
    // After the reverse, rows.first() is the lowest selected row, which becomes current.
    reselect(rows, rows.first());
}

bool RunEditHistoryList(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QStringList& Entries, bool ADelete, bool AEdit, int& AIndex, QList<int>& Order, QStringList& Texts)
{
    // The unique_ptr frees the dialog once Execute returns.
    auto dlg = std::make_unique<TEditHistListDialog>();
    return dlg->Execute(APos, Titel, Desc, Entries, ADelete, AEdit, AIndex, Order, Texts);
}

bool EditHistoryList(const QPoint& APos, const QString& Titel, const QString& Desc, QStringList& HList,
    bool ADelete, bool AEdit, int& AIndex)
{
    QList<int> order;
    QStringList texts;
    if (!RunEditHistoryList(APos, Titel, Desc, HList, ADelete, AEdit, AIndex, order, texts))
        return false;
    // Only the texts are needed here; their order already is the new order.
    HList = texts;
    return true;
}

bool DeleteHistoryItems(const QPoint& APos, const QString& Titel, const QString& Desc, QStringList& HList)
{
    // No entry is preselected, and with AEdit false the index is not written back.
    int index = -1;
    return EditHistoryList(APos, Titel, Desc, HList, true, false, index);
}
