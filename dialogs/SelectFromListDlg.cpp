/*
 * Builds and runs a modal list dialog: the caller's strings fill a list widget, with a side panel
 * of edit, move and closing buttons beside it. Every Select overload, Show and SelectFromList end
 * up in Execute. Execute shows or hides the groups by the option bits and stores the edit,
 * confirm, column and check state in fields. It then runs the dialog modally and afterwards copies
 * the list and the chosen entries back. While the dialog runs, the click handlers work on the list
 * widget alone and read those fields, so Execute must set them before ShowModal.
 */
#include "SelectFromListDlg.h"

#include "AccessKeys.h"
#include "InputString.h"
#include "ShowMessageDlg.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Design sizes in pixels, scaled by ScaleToForm where used; Dist is the margin around both panels.
constexpr int EditPanelWidth = 141;
constexpr int ButtonWidth = 111;
constexpr int ButtonHeight = 31;
constexpr int MoveButtonSize = 31;
constexpr int Dist = 5;

// Where the entry dialogs and questions of a button open: below it.
QPoint belowButton(const QWidget* Button)
{
    // Every button uses the same offset, so each entry dialog or question opens at the same place
    // relative to the button that was pressed.
    return BottomLeftPosOfs(Button, QPoint(-100, 10));
}

} // namespace

// Makes every widget once; which groups and buttons are visible is decided per call in Execute.
TSelectFromListDialog::TSelectFromListDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("SelectFromListDialog"));
    setWindowTitle(DlgTr("Select item from list"));
    QStyle* st = style();

    paList = new QWidget(this);
    paList->setObjectName(QStringLiteral("paList"));
    lbDesc = new QLabel(paList);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    lbDesc->setTextFormat(Qt::PlainText);
    // Tab focus lets keyboard users reach the description; the buddy link below sends the label's
    // access key to the list.
    lbDesc->setFocusPolicy(Qt::TabFocus);
    lbxStringList = new QListWidget(paList);
    lbxStringList->setObjectName(QStringLiteral("lbxStringList"));
    lbDesc->setBuddy(lbxStringList);
    auto* listLayout = new QVBoxLayout(paList);
    listLayout->setContentsMargins(Dist, Dist, 0, Dist);
    listLayout->addWidget(lbDesc);
    // The stretch factor gives the list all spare height under the description.
    listLayout->addWidget(lbxStringList, 1);

    paEdit = new QWidget(this);
    paEdit->setObjectName(QStringLiteral("paEdit"));
    paEdit->setFixedWidth(ScaleToForm(EditPanelWidth, this));

    gbxEdit = new QGroupBox(DlgTr("Edit items"), paEdit);
    gbxEdit->setObjectName(QStringLiteral("gbxEdit"));
    // Each edit button gets the same scaled fixed size, so the centred column lines up.
    auto editButton = [&](const char* Name, const char* Caption, const char* Hint) {
        QPushButton* b = NewButton(gbxEdit, QString::fromLatin1(Name), DlgTr(Caption));
        b->setToolTip(DlgTr(Hint));
        b->setFixedSize(ScaleToForm(ButtonWidth, this), ScaleToForm(ButtonHeight, this));
        return b;
    };
    btnInsert = editButton("btnInsert", "Add", "Add item");
    btnDelete = editButton("btnDelete", "Remove", "Remove selected items");
    btnEdit = editButton("btnEdit", "Change", "Edit item");
    btnDefault = editButton("btnDefault", "Default", "Reset to default values");
    btnDelAll = editButton("btnDelAll", "Remove all", "Remove all items");
    auto* editLayout = new QVBoxLayout(gbxEdit);
    for (QPushButton* b : { btnInsert, btnDelete, btnEdit, btnDefault, btnDelAll })
        editLayout->addWidget(b, 0, Qt::AlignHCenter);

    gbxMove = new QGroupBox(DlgTr("Move item"), paEdit);
    gbxMove->setObjectName(QStringLiteral("gbxMove"));
    // The move buttons have no caption, only an icon, so their tooltips carry the meaning.
    UpBtn = NewButton(gbxMove, QStringLiteral("UpBtn"), QString());
    UpBtn->setIcon(SuiteIcon(QStringLiteral("go-up")));
    UpBtn->setToolTip(DlgTr("Move item up"));
    DownBtn = NewButton(gbxMove, QStringLiteral("DownBtn"), QString());
    DownBtn->setIcon(SuiteIcon(QStringLiteral("go-down")));
    DownBtn->setToolTip(DlgTr("Move item down"));
    auto* moveLayout = new QHBoxLayout(gbxMove);
    for (QPushButton* b : { UpBtn, DownBtn }) {
        b->setFixedSize(ScaleToForm(MoveButtonSize, this), ScaleToForm(MoveButtonSize, this));
        moveLayout->addWidget(b);
    }

    lbHint = new QLabel(paEdit);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setTextFormat(Qt::PlainText);
    lbHint->setWordWrap(true);

    // The Prompt button ends the dialog with mrYes, which Execute returns to the caller unchanged;
    // it is visible only with soPrompt.
    btnPrompt = NewButton(paEdit, QStringLiteral("btnPrompt"), DlgTr("Prompt"), mrYes);
    OKBtn = NewButton(paEdit, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(st->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(paEdit, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(st->standardIcon(QStyle::SP_DialogCancelButton));
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    auto* sideLayout = new QVBoxLayout(paEdit);
    sideLayout->setContentsMargins(Dist, Dist, Dist, Dist);
    sideLayout->addWidget(gbxEdit);
    sideLayout->addWidget(gbxMove);
    sideLayout->addWidget(lbHint);
    // The stretch pushes the Prompt, OK and Cancel buttons to the bottom of the side panel.
    sideLayout->addStretch(1);
    for (QPushButton* b : { btnPrompt, OKBtn, CancelBtn }) {
        b->setFixedSize(ScaleToForm(ButtonWidth, this), ScaleToForm(ButtonHeight, this));
        sideLayout->addWidget(b, 0, Qt::AlignRight);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the list panel stretches; the edit panel keeps its fixed width.
    layout->addWidget(paList, 1);
    layout->addWidget(paEdit);

    connect(btnInsert, &QPushButton::clicked, this, &TSelectFromListDialog::btnInsertClick);
    connect(btnEdit, &QPushButton::clicked, this, &TSelectFromListDialog::btnEditClick);
    connect(btnDelete, &QPushButton::clicked, this, &TSelectFromListDialog::btnDeleteClick);
    connect(btnDelAll, &QPushButton::clicked, this, &TSelectFromListDialog::btnDelAllClick);
    connect(btnDefault, &QPushButton::clicked, this, &TSelectFromListDialog::btnDefaultClick);
    connect(UpBtn, &QPushButton::clicked, this, &TSelectFromListDialog::UpBtnClick);
    connect(DownBtn, &QPushButton::clicked, this, &TSelectFromListDialog::DownBtnClick);
    connect(
        lbxStringList, &QListWidget::itemDoubleClicked, this, &TSelectFromListDialog::lbxStringListDblClick);

    // Starting size from the design size of 356 by 426, scaled.
    resize(ScaleToForm(356, this), ScaleToForm(426, this));
}

// The column width depends on the viewport's width, so it is worked out again after every resize.
void TSelectFromListDialog::resizeEvent(QResizeEvent* Event)
{
    TLvDialog::resizeEvent(Event);
    setColumns();
}

void TSelectFromListDialog::setColumns()
{
    if (FCols > 0) {
        // Entries run down a column and on into the next, each column a
        // share of the list's width.
        lbxStringList->setFlow(QListView::TopToBottom);
        lbxStringList->setWrapping(true);
        lbxStringList->setResizeMode(QListView::Adjust);
        // The column width is the viewport width split evenly. For example, a 400 pixel viewport
        // with FCols 3 gives 133 pixels per column; the max keeps it at least 1 for a tiny
        // viewport.
        const int w = std::max(1, lbxStringList->viewport()->width() / FCols);
        lbxStringList->setGridSize(QSize(w, lbxStringList->fontMetrics().height() + 4));
    } else {
        // With no columns the list is a plain single column; an empty QSize drops the grid.
        lbxStringList->setWrapping(false);
        lbxStringList->setGridSize(QSize());
    }
}

// Sets up the widgets and fields for this call, runs the dialog modally, and only after it closes
// copies results into SList and AText.
TModalResult TSelectFromListDialog::Execute(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QString& Hint, TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default,
    QStringList& SList, QString& AText, bool ShowCancel, const TCheckEntry& CheckEntry)
{
    SetFormPosition(this, APos, false);
    setWindowTitle(Titel);
    CancelBtn->setVisible(ShowCancel);
    // Kept for the insert, change and double-click handlers, which run while the dialog is open.
    FCheckEntry = CheckEntry;

    lbDesc->setText(Desc);
    lbHint->setText(Hint);
    // The hint takes focus only when there is text to read.
    lbHint->setFocusPolicy(Hint.isEmpty() ? Qt::NoFocus : Qt::TabFocus);

    // Each option bit only shows or hides its group or button; the button handlers do not test the
    // bits again, so a hidden button is what keeps its action out of reach.
    FEdit = Options & soEdit;
    btnPrompt->setVisible(Options & soPrompt);
    FNoConfirm = Options & soNoConfirm;
    gbxEdit->setVisible(FEdit);
    gbxMove->setVisible(Options & soOrder);
    btnDefault->setVisible(!Default.isEmpty());
    btnDelAll->setVisible(Options & soDelAll);

    // btnDefaultClick always parses this text with a comma as delimiter and a double quote as
    // quote.
    DefDelimitedText = Default;
    lbxStringList->setToolTip(Desc);
    lbxStringList->clear();
    lbxStringList->addItems(SList);
    // A negative column count is treated as 0, a single column.
    FCols = std::max(0, ACols);
    setColumns();
    // btnDeleteClick decides between single and multiple removal by this selection mode.
    lbxStringList->setSelectionMode(
        (Options & soMulti) ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    lbxStringList->setCurrentRow(-1);
    lbxStringList->clearSelection();
    // The first entry equal to AText, letter case ignored, becomes current; for example AText
    // "abc" picks "ABC". With no match nothing is current or selected.
    for (int i = 0; i < lbxStringList->count(); ++i)
        if (lbxStringList->item(i)->text().compare(AText, Qt::CaseInsensitive) == 0) {
            lbxStringList->setCurrentRow(i);
            break;
        }
    lbxStringList->setFocus();

    const TModalResult r = ShowModal();
    // Any other result, mrYes from Prompt included, goes on to the copy-back below.
    if (r == mrCancel)
        return r;
    // The case change is applied to the widget's items, so it reaches both the written-back list
    // and the answer.
    if (Convert != tcNone)
        for (int i = 0; i < lbxStringList->count(); ++i)
            lbxStringList->item(i)->setText(ChangeCase(lbxStringList->item(i)->text(), Convert));
    // Only with soEdit is the caller's list replaced by the widget's entries, in their current
    // order.
    if (FEdit) {
        SList.clear();
        for (int i = 0; i < lbxStringList->count(); ++i)
            SList << lbxStringList->item(i)->text();
    }
    // Chosen entries are collected in list order, not in the order they were clicked.
    QStringList chosen;
    for (int i = 0; i < lbxStringList->count(); ++i)
        if (lbxStringList->item(i)->isSelected())
            chosen << lbxStringList->item(i)->text();
    // For example, selected "b" and "d" give "b|d" with soMulti. Without soMulti the answer is the
    // single selected entry, or an empty string when nothing is selected.
    AText = (Options & soMulti) ? chosen.join(u'|') : chosen.value(0);
    return r;
}

// Any result but mrCancel, so mrOk or mrYes, counts as true.
bool TSelectFromListDialog::Select(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QString& Hint, TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default,
    QStringList& SList, QString& AText, bool ShowCancel, const TCheckEntry& CheckEntry)
{
    return Execute(APos, Titel, Desc, Hint, Options, ACols, Convert, Default, SList, AText, ShowCancel,
               CheckEntry)
        != mrCancel;
}

bool TSelectFromListDialog::Select(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QString& Hint, int ACols, TTextChange Convert, const QString& Default, QString& ListText,
    QChar ADel, QChar AQuote)
{
    // A sorted list holds every entry once, letter case ignored.
    QStringList list;
    // Only the first spelling of an entry is kept: "a,A,b" becomes "a" and "b".
    for (const QString& s : ReadDelimitedText(ListText, ADel, AQuote))
        if (!list.contains(s, Qt::CaseInsensitive))
            list << s;
    const auto byText
        = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    std::sort(list.begin(), list.end(), byText);
    QString chosen;
    // Options 0: no editing, no several choices and no Prompt; the entry chosen into chosen is
    // dropped.
    const bool r = Select(APos, Titel, Desc, Hint, 0, ACols, Convert, Default, list, chosen, true, {});
    std::sort(list.begin(), list.end(), byText);
    // ListText is rewritten even after Cancel, so the duplicates are removed and the order sorted
    // either way.
    ListText = MakeDelimitedText(list, ADel, AQuote);
    return r;
}

TModalResult TSelectFromListDialog::Select(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QString& Hint, bool Prompt, QStringList& SList, QString& AText)
{
    // Returns the raw modal result, so a caller can tell Prompt (mrYes) from OK.
    return Execute(APos, Titel, Desc, Hint, Prompt ? TSelectOptions(soPrompt) : TSelectOptions(0), 0, tcNone,
        QString(), SList, AText, true, {});
}

void TSelectFromListDialog::Show(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QString& Hint, int ACols, const QStringList& SList)
{
    // A local copy, because Execute takes the list by reference; with options 0 nothing is written
    // back and the answer is ignored.
    QStringList list = SList;
    QString answer;
    Execute(APos, Titel, Desc, Hint, 0, ACols, tcNone, QString(), list, answer, false, {});
}

bool TSelectFromListDialog::confirm(QPushButton* Button, const QString& Question)
{
    // With FNoConfirm no question is shown and the answer is true.
    return FNoConfirm || ConfirmDialogPos(belowButton(Button), Question, mbYes, dmActiveForm);
}

bool TSelectFromListDialog::checkEntry(const QString& Text)
{
    // An empty check function accepts everything; a refused text is reported at the mouse cursor
    // and the action is dropped.
    if (!FCheckEntry || FCheckEntry(Text))
        return true;
    ErrorDialogPos(CursorPos(), SafeFormat(DlgTr("Invalid entry: \"%s\""), { Text }));
    return false;
}

// A cancelled or refused input adds nothing. An empty text is added as an empty entry unless the
// caller's check refuses it.
void TSelectFromListDialog::btnInsertClick()
{
    QString s;
    if (!InputStringText(
            belowButton(btnInsert), DlgTr("Add item"), AccessKeys::PlainCaption(lbDesc->text()), s)
        || !checkEntry(s))
        return;
    lbxStringList->addItem(s);
    // The new entry goes to the end and becomes the only selected one.
    lbxStringList->setCurrentRow(lbxStringList->count() - 1, QItemSelectionModel::ClearAndSelect);
}

void TSelectFromListDialog::btnEditClick()
{
    QListWidgetItem* item = lbxStringList->currentItem();
    // The current item must also be selected, so after Ctrl-clicking it off, Change does nothing.
    if (!item || !item->isSelected())
        return;
    QString s = item->text();
    if (InputStringText(belowButton(btnEdit), DlgTr("Edit item"), AccessKeys::PlainCaption(lbDesc->text()), s)
        && checkEntry(s))
        item->setText(s);
}

void TSelectFromListDialog::btnDeleteClick()
{
    if (lbxStringList->selectionMode() == QAbstractItemView::ExtendedSelection) {
        if (lbxStringList->selectedItems().isEmpty()
            || !confirm(btnDelete, DlgTr("Remove all selected items?")))
            return;
        // The loop runs from the end so the rows not yet visited keep their indices while items
        // are taken out. takeItem hands the item over, and delete frees it.
        for (int i = lbxStringList->count() - 1; i >= 0; --i)
            if (lbxStringList->item(i)->isSelected())
                delete lbxStringList->takeItem(i);
        return;
    }
    const int i = lbxStringList->currentRow();
    if (i < 0 || !lbxStringList->item(i)->isSelected())
        return;
    if (!confirm(btnDelete, SafeFormat(DlgTr("Remove item: \"%s\"?"), { lbxStringList->item(i)->text() })))
        return;
    delete lbxStringList->takeItem(i);
    const int n = lbxStringList->count();
    // The current row stays at the same index, or moves to the new last row. For example, with 5
    // entries, removing row 4 makes row 3 current.
    if (n > 0)
        lbxStringList->setCurrentRow(std::min(i, n - 1));
}

void TSelectFromListDialog::btnDelAllClick()
{
    if (confirm(btnDelAll, DlgTr("Clear whole list") + u'?'))
        lbxStringList->clear();
}

void TSelectFromListDialog::btnDefaultClick()
{
    if (!confirm(btnDefault, DlgTr("Reset to default values") + u'?'))
        return;
    lbxStringList->clear();
    // Replaces the whole list, whatever the user added or moved, with the parsed default.
    lbxStringList->addItems(ReadDelimitedText(DefDelimitedText, u',', u'"'));
}

void TSelectFromListDialog::moveSelected(int Delta)
{
    const int i = lbxStringList->currentRow();
    const int j = i + Delta;
    // A move past either end is ignored; for example, Up on row 0 gives j = -1 and does nothing.
    if (i < 0 || !lbxStringList->item(i)->isSelected() || j < 0 || j >= lbxStringList->count())
        return;
    // After the item is taken out, inserting it at j places it exactly at row j for a step of 1 in
    // either direction.
    QListWidgetItem* item = lbxStringList->takeItem(i);
    lbxStringList->insertItem(j, item);
    lbxStringList->setCurrentRow(j, QItemSelectionModel::ClearAndSelect);
}

void TSelectFromListDialog::UpBtnClick()
{
    moveSelected(-1);
}

void TSelectFromListDialog::DownBtnClick()
{
    moveSelected(1);
}

void TSelectFromListDialog::lbxStringListDblClick()
{
    // Without soEdit a double click accepts the dialog as OK.
    if (!FEdit) {
        SetModalResult(mrOk);
        return;
    }
    QListWidgetItem* item = lbxStringList->currentItem();
    if (!item || !item->isSelected())
        return;
    QString s = item->text();
    // The same check as "Change": a double click is no way around it.
    if (InputStringText(
            CursorPosOfs(QPoint(-20, 20)), DlgTr("Edit item"), AccessKeys::PlainCaption(lbDesc->text()), s)
        && checkEntry(s))
        item->setText(s);
}

// The unique_ptr frees the dialog when the function returns.
bool SelectFromList(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint,
    TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default, QStringList& SList,
    QString& AText)
{
    auto dlg = std::make_unique<TSelectFromListDialog>();
    return dlg->Select(APos, Titel, Desc, Hint, Options, ACols, Convert, Default, SList, AText, true, {});
}
