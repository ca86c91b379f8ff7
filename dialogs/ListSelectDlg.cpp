/*
 * A frameless popup holding one list widget whose items each carry an integer value in the user
 * role. With sorting on (the default) an item is inserted at its sorted place, otherwise it is
 * appended, and ItemDrawer paints each row at a fixed height with a light blue selection. ShowList
 * sizes the popup for its items and shows it without making it modal. A click or Enter closes the
 * popup and passes the item's stored value to the OnSelect handler, while Escape or a loss of
 * activation only closes it.
 */
#include "ListSelectDlg.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The role under which each item keeps its value.
constexpr int ValueRole = Qt::UserRole;

// Draws the items as the popup wants them: a light blue fill for the
// selected one, black text in every state, a fixed height of 17 pixels that
// does not grow with the monitor.
class ItemDrawer : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        // Width from the base delegate; height always ItemHeight, whatever the font or screen
        // scaling.
        return QSize(QStyledItemDelegate::sizeHint(Option, Index).width(), TListSelectDialog::ItemHeight);
    }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const QRect r = Option.rect;
        // The selection fill is used only for a valid index.
        const bool selected = (Option.state & QStyle::State_Selected) && Index.isValid();
        const auto* list = qobject_cast<const QListWidget*>(Option.widget);
        const QColor back
            = selected ? TListSelectDialog::SelectedColor() : Option.palette.color(QPalette::Base);
        Painter->save();
        Painter->fillRect(r, back);
        if (Option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies the shared option fields, so the focus frame uses the same rect, state and
            // palette.
            focus.QStyleOption::operator=(Option);
            focus.backgroundColor = back;
            // Option.widget may not be a list widget; the application style then draws the focus
            // frame.
            QStyle* st = list ? list->style() : QApplication::style();
            st->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, Painter, Option.widget);
        }
        Painter->setPen(Qt::black);
        Painter->setFont(Option.font);
        // The text is inset by 18% of the row height from the left and top; for a 17-pixel row
        // that is 17 * 18 / 100 = 3 pixels.
        const int margin = r.height() * 18 / 100;
        Painter->drawText(r.adjusted(margin, margin, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            Index.data(Qt::DisplayRole).toString());
        Painter->restore();
    }
};

} // namespace

TListSelectDialog::TListSelectDialog(QWidget* Owner)
    : QWidget(Owner, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ListSelectDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lbSelect = new QListWidget(this);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    lbSelect->setSelectionMode(QAbstractItemView::SingleSelection);
    lbSelect->setUniformItemSizes(true);
    lbSelect->setItemDelegate(new ItemDrawer(lbSelect));
    lbSelect->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter sees the list's key presses before the list does, so Enter and Escape can end the
    // popup.
    lbSelect->installEventFilter(this);
    layout->addWidget(lbSelect);
    connect(lbSelect, &QListWidget::itemClicked, this, &TListSelectDialog::lbSelectClick);
    // Only a starting size; ShowList sets a fixed size for the items.
    resize(304, 242);
}

void TListSelectDialog::Clear()
{
    lbSelect->clear();
}

void TListSelectDialog::insertItem(const QString& Text, int Value, bool ValueIsIndex)
{
    // The value is the count before insertion, the row the item would get unsorted; with sorting
    // on, the item may land elsewhere and still keeps that value.
    if (ValueIsIndex)
        Value = lbSelect->count();
    auto* item = new QListWidgetItem(Text);
    item->setData(ValueRole, Value);
    int row = lbSelect->count();
    if (FSorted) {
        // The first place whose text sorts after the new one (case ignored).
        row = 0;
        // The <= puts a new item after existing items with equal text, so equal texts keep their
        // insertion order; inserting "b" into a, B, c gives a, B, b, c.
        while (row < lbSelect->count()
            && QString::compare(lbSelect->item(row)->text(), Text, Qt::CaseInsensitive) <= 0)
            ++row;
    }
    lbSelect->insertItem(row, item);
}

void TListSelectDialog::sortItems()
{
    QList<QListWidgetItem*> items;
    // All items are taken out so that the stable sort can reorder them and keep equal texts in
    // their earlier order.
    while (lbSelect->count() > 0)
        items << lbSelect->takeItem(0);
    std::stable_sort(items.begin(), items.end(), [](const QListWidgetItem* a, const QListWidgetItem* b) {
        return QString::compare(a->text(), b->text(), Qt::CaseInsensitive) < 0;
    });
    for (QListWidgetItem* i : items)
        lbSelect->addItem(i);
}

void TListSelectDialog::Assign(const TListSelectItems& AItems, int AIndex)
{
    lbSelect->clear();
    for (const TListSelectItem& i : AItems)
        insertItem(i.Text, i.Value, false);
    // With sorting on, AIndex counts rows after sorting, not places in AItems; an AIndex out of
    // range sets no current row.
    if (AIndex >= 0 && AIndex < lbSelect->count())
        lbSelect->setCurrentRow(AIndex);
}

void TListSelectDialog::Assign(const TCodePageList& AItems, int AIndex)
{
    TListSelectItems items;
    for (const TCodePageEntry& e : AItems)
        items.append({ e.Name, e.CodePage });
    Assign(items, AIndex);
}

void TListSelectDialog::AddList(const QStringList& AItems, const QString& Prefix)
{
    for (const QString& s : AItems)
        insertItem(Prefix + s, 0, false);
}

void TListSelectDialog::Add(const QString& AItem)
{
    insertItem(AItem, 0, true);
}

void TListSelectDialog::AddItem(const QString& AItem, int AIndex)
{
    insertItem(AItem, AIndex, false);
}

QString TListSelectDialog::GetItem(int Index) const
{
    const QListWidgetItem* i = lbSelect->item(Index);
    // An index out of range gives an empty string, just as ItemValue gives 0.
    return i ? i->text() : QString();
}

int TListSelectDialog::Count() const
{
    return lbSelect->count();
}

int TListSelectDialog::ItemValue(int Index) const
{
    const QListWidgetItem* i = lbSelect->item(Index);
    return i ? i->data(ValueRole).toInt() : 0;
}

int TListSelectDialog::ItemIndex() const
{
    // -1 when there is no current item or the current item is not selected.
    return lbSelect->currentItem() && lbSelect->currentItem()->isSelected() ? lbSelect->currentRow() : -1;
}

QColor TListSelectDialog::BakColor() const
{
    return lbSelect->palette().color(QPalette::Base);
}

void TListSelectDialog::SetBakColor(const QColor& Color)
{
    QPalette p = lbSelect->palette();
    p.setColor(QPalette::Base, Color);
    lbSelect->setPalette(p);
}

void TListSelectDialog::SetSorted(bool Value)
{
    // Turning sorting off keeps the current order; turning it on sorts the existing items once.
    if (Value == FSorted)
        return;
    FSorted = Value;
    if (FSorted)
        sortItems();
}

void TListSelectDialog::ShowList(const QPoint& APos, int AHeight)
{
    const int n = lbSelect->count();
    // An empty list is not shown at all.
    if (n == 0)
        return;
    const QFontMetrics fm(lbSelect->font());
    int m = 0;
    for (int i = 0; i < n; ++i)
        m = std::max(m, fm.horizontalAdvance(lbSelect->item(i)->text()));
    // FWidth is used when the widest text plus 11 fits in it, otherwise the widest text plus 22;
    // with FWidth 0 and widest text 100 the width is 122, with FWidth 200 and text 150 it is 200.
    const int w = m + 11 < FWidth ? FWidth : m + 22;
    const int needed = n * ItemHeight;
    // The height is the items' total plus 6, unless AHeight is set and smaller than the total;
    // then it is AHeight. With 20 items the total is 340, so AHeight 200 gives 200 and AHeight 0
    // gives 346.
    const int h = AHeight != 0 && needed > AHeight ? AHeight : needed + 6;
    // A scrollbar appears only when the height was cut below the full need.
    lbSelect->setVerticalScrollBarPolicy(h < needed + 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFixedSize(w, h);
    SetFormPosition(this, APos, false);
    show();
    raise();
    lbSelect->setFocus();
    // Brings a preselected item into view.
    if (lbSelect->currentItem())
        lbSelect->scrollToItem(lbSelect->currentItem());
}

void TListSelectDialog::lbSelectClick()
{
    // -1 when the click left no selected item; the popup then closes without calling the handler.
    const int i = ItemIndex();
    // The handler may free or refill the list, so the popup closes first.
    const int value = i >= 0 ? ItemValue(i) : 0;
    close();
    if (FOnSelect && i >= 0)
        FOnSelect(value);
}

void TListSelectDialog::FormDeactivate()
{
    // Keeps close from running on a popup that is already hidden.
    if (isVisible())
        close();
}

void TListSelectDialog::changeEvent(QEvent* Event)
{
    // Closes on losing activation, unless Qt still counts this widget as the active popup.
    if (Event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()
        && QApplication::activePopupWidget() != this)
        FormDeactivate();
    QWidget::changeEvent(Event);
}

bool TListSelectDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == lbSelect && Event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(Event);
        // Enter takes the current item as a click would; the key is consumed so the list does not
        // also handle it.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            lbSelectClick();
            return true;
        }
        // Escape closes the popup without calling the handler.
        if (k->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
