/*
 * A combo box whose list items carry check boxes, and a group box whose title is a check box that
 * enables or disables its contents. Each combo item's text is "Long|Short": the whole string is
 * kept in FullTextRole, the list shows the long form, and the closed field shows the short forms
 * of the ticked items joined by commas, or a fixed caption. Any change only marks the text through
 * markText, and calcText rebuilds it, ticking a default item when nothing is ticked, the next time
 * it is painted or read. Event filters on the popup keep the list open while clicks and Space
 * toggle items. The group box shows a title of blanks and places its check box over that gap.
 */
#include "CheckBoxes.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// The full item text ("Long|Short") beside the long form the list shows.
constexpr int FullTextRole = Qt::UserRole + 1;

// "Fast|F" gives "Fast"; a text with no bar is its own long form.
QString longForm(const QString& Full)
{
    const int p = Full.indexOf(u'|');
    return p < 0 ? Full : Full.left(p);
}

// Only the first bar splits the text: "A|B|C" gives the short form "B|C".
QString shortForm(const QString& Full)
{
    const int p = Full.indexOf(u'|');
    return p < 0 ? Full : Full.mid(p + 1);
}

// List items with their check boxes; the item height follows the combo's
// "ItemHeight" when the forms scale it.
class TCheckItemDelegate : public QStyledItemDelegate {
public:
    explicit TCheckItemDelegate(QComboBox* Combo)
        : QStyledItemDelegate(Combo)
        , FCombo(Combo)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(Option, Index);
        // An ItemHeight of 0, or no such property, keeps the height the style asks for.
        const int h = FCombo->property("ItemHeight").toInt();
        if (h > 0)
            s.setHeight(h);
        return s;
    }

private:
    QComboBox* FCombo;
};

bool isDark(const QPalette& P)
{
    // A window colour with lightness below 128 of 255 counts as a dark palette.
    return P.color(QPalette::Window).lightness() < 128;
}

} // namespace

TCheckComboBox::TCheckComboBox(QWidget* Parent)
    : QComboBox(Parent)
    , FColorFocus(166, 202, 240)
    , FColorNotFocus(255, 255, 225)
{
    setItemDelegate(new TCheckItemDelegate(this));
    QAbstractItemModel* m = model();
    // Every addition, including a plain addItem, passes through adoptRows, so each new row gets a
    // check box.
    connect(m, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int First, int Last) {
        adoptRows(First, Last);
        markText();
    });
    // Ticks set through setItemData change the model's data, so they also mark the text through
    // dataChanged.
    connect(m, &QAbstractItemModel::rowsRemoved, this, &TCheckComboBox::markText);
    connect(m, &QAbstractItemModel::modelReset, this, &TCheckComboBox::markText);
    connect(m, &QAbstractItemModel::dataChanged, this, &TCheckComboBox::markText);
    Init();
}

void TCheckComboBox::Init()
{
    // The popup's own filters close it on a release and take the item as the
    // current one; ours, installed after them, are asked first.
    QAbstractItemView* v = view();
    // Removing the filter before installing it keeps a second call from adding it twice, and makes
    // ours the most recently installed filter again.
    for (QObject* o : { static_cast<QObject*>(v), static_cast<QObject*>(v->viewport()),
             static_cast<QObject*>(v->window()) }) {
        o->removeEventFilter(this);
        o->installEventFilter(this);
    }
}

void TCheckComboBox::adoptRows(int First, int Last)
{
    // Items added through the plain combo box functions get their check box
    // and show their long form.
    auto* m = qobject_cast<QStandardItemModel*>(model());
    if (!m)
        return;
    for (int i = First; i <= Last; ++i) {
        QStandardItem* it = m->item(i);
        // A row that already has a full text is skipped, so running this again cannot replace
        // "Fast|F" with the long form "Fast" and lose the short form.
        if (!it || it->data(FullTextRole).isValid())
            continue;
        const QString full = it->text();
        it->setData(full, FullTextRole);
        it->setText(longForm(full));
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A check state that an item already has is kept.
        if (!it->data(Qt::CheckStateRole).isValid())
            it->setData(Qt::Unchecked, Qt::CheckStateRole);
    }
}

QStringList TCheckComboBox::Items() const
{
    QStringList r;
    for (int i = 0; i < count(); ++i)
        r << itemData(i, FullTextRole).toString();
    return r;
}

void TCheckComboBox::SetItems(const QStringList& Items)
{
    // Each added row is adopted through the rowsInserted connection.
    clear();
    addItems(Items);
}

void TCheckComboBox::markText()
{
    bCalcText = true;
    update();
}

void TCheckComboBox::setTick(int Index, bool Checked)
{
    // Unlike SetChecked, this does not emit CheckClick.
    setItemData(Index, Checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void TCheckComboBox::SetChecked(int nIndex, bool checked)
{
    if (nIndex < 0 || nIndex >= count())
        return;
    setTick(nIndex, checked);
    markText();
    // CheckClick is emitted even when the item already had the requested state.
    emit CheckClick();
}

int TCheckComboBox::AddChecked(const QString& value, bool checked)
{
    addItem(value);
    const int i = count() - 1;
    if (i >= 0) {
        setTick(i, checked);
        markText();
    }
    return i;
}

bool TCheckComboBox::IsChecked(int nIndex) const
{
    // An index out of range or a partially checked item counts as not ticked.
    return nIndex >= 0 && nIndex < count() && itemData(nIndex, Qt::CheckStateRole).toInt() == Qt::Checked;
}

void TCheckComboBox::CheckAll(bool checked)
{
    for (int i = 0; i < count(); ++i)
        setTick(i, checked);
    markText();
}

QString TCheckComboBox::GetLongString(int AIndex) const
{
    return longForm(itemData(AIndex, FullTextRole).toString());
}

QString TCheckComboBox::GetShortString(int AIndex) const
{
    return shortForm(itemData(AIndex, FullTextRole).toString());
}

void TCheckComboBox::calcText()
{
    if (!bCalcText)
        return;
    // FCheckedCount is the count from the previous computation. When it was 0 and the default
    // index is valid, the default item is ticked before the text is built.
    if (FCheckedCount == 0 && FDefaultIndex >= 0 && FDefaultIndex < count())
        setTick(FDefaultIndex, true);
    QStringList shorts, longs;
    for (int i = 0; i < count(); ++i)
        if (IsChecked(i)) {
            shorts << GetShortString(i);
            longs << GetLongString(i);
        }
    FCheckedCount = shorts.size();
    // With items "A|a", "B|b" and "C|c" and items 0 and 2 ticked, the field shows "a,c" and the
    // tooltip shows the prefix followed by "A,C".
    sHint = shorts.join(u',');
    if (FShowHint)
        setToolTip(FHintPrefix + longs.join(u','));
    bCalcText = false;
}

int TCheckComboBox::CheckedCount()
{
    calcText();
    return FCheckedCount;
}

QString TCheckComboBox::DisplayText()
{
    calcText();
    return sHint;
}

QString TCheckComboBox::ShownText()
{
    calcText();
    return FFixedText.isEmpty() ? sHint : FFixedText;
}

std::uint32_t TCheckComboBox::Selected()
{
    std::uint32_t m = 0;
    // Only the first 32 items fit in the mask: with items 0 and 2 ticked the result is 5.
    for (int i = 0; i < count() && i < 32; ++i)
        if (IsChecked(i))
            m |= std::uint32_t(1) << i;
    markText();
    return m;
}

void TCheckComboBox::SetSelected(std::uint32_t Mask)
{
    int n = 0;
    // Bits above the item count are ignored, and items beyond index 31 keep their state.
    for (int i = 0; i < count() && i < 32; ++i) {
        const bool on = Mask & (std::uint32_t(1) << i);
        setTick(i, on);
        n += on;
    }
    // After SetSelected(0) the count is 0, so the next computation ticks the default item.
    FCheckedCount = n;
    markText();
}

TSelected TCheckComboBox::SelectedIndexes() const
{
    TSelected s;
    // Only the first 256 items are read.
    for (int i = 0; i < count() && i < 256; ++i)
        s[i] = IsChecked(i);
    return s;
}

void TCheckComboBox::SetSelectedIndexes(const TSelected& Value)
{
    // An unchanged selection causes no ticks and no repaint.
    if (Value == SelectedIndexes())
        return;
    for (int i = 0; i < count() && i < 256; ++i)
        setTick(i, Value[i]);
    markText();
}

void TCheckComboBox::SetCaption(const QString& Value)
{
    if (Value == FFixedText)
        return;
    FFixedText = Value;
    markText();
}

void TCheckComboBox::SetHintPrefix(const QString& Value)
{
    if (Value == FHintPrefix)
        return;
    FHintPrefix = Value;
    markText();
}

void TCheckComboBox::SetDefaultIndex(int Value)
{
    if (Value == FDefaultIndex)
        return;
    // The old default item is unticked even if the user ticked it.
    if (FDefaultIndex >= 0 && FDefaultIndex < count())
        setTick(FDefaultIndex, false);
    FDefaultIndex = Value;
    // The next computation ticks the new default item.
    FCheckedCount = 0;
    markText();
}

void TCheckComboBox::SetColorFocus(const QColor& Value)
{
    FColorFocus = Value;
    update();
}

void TCheckComboBox::SetColorNotFocus(const QColor& Value)
{
    FColorNotFocus = Value;
    update();
}

void TCheckComboBox::SetShowHint(bool Value)
{
    if (Value == FShowHint)
        return;
    FShowHint = Value;
    markText();
}

void TCheckComboBox::showPopup()
{
    // DropDown is emitted before the list opens. FDropped lets closeUp report each opening only
    // once, whether the list is closed by hidePopup or by the popup hiding.
    emit DropDown();
    FDropped = true;
    QComboBox::showPopup();
}

void TCheckComboBox::hidePopup()
{
    QComboBox::hidePopup();
    closeUp();
}

void TCheckComboBox::closeUp()
{
    if (!FDropped)
        return;
    FDropped = false;
    // Nothing ticked: the next drawing ticks the default item.
    if (CheckedCount() == 0)
        markText();
    emit CloseUp();
}

void TCheckComboBox::toggle(int Index)
{
    if (Index >= 0 && Index < count())
        SetChecked(Index, !IsChecked(Index));
}

bool TCheckComboBox::eventFilter(QObject* Watched, QEvent* Event)
{
    QAbstractItemView* v = view();
    // However the list closes (a click outside, Esc, the drop-down key).
    if (Watched == v->window() && Watched != this && Event->type() == QEvent::Hide)
        closeUp();
    if (Watched == v->viewport()) {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(Event);
            // A left press or a double click on an item toggles it. The press is passed on and
            // only the double click is consumed.
            if (m->button() == Qt::LeftButton) {
                const QModelIndex i = v->indexAt(m->position().toPoint());
                if (i.isValid())
                    toggle(i.row());
                // The press still moves the list's current item.
                return Event->type() == QEvent::MouseButtonDblClick;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            // The list stays open for further ticks.
            return static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton;
        default:
            break;
        }
    } else if (Watched == v && Event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(Event);
        switch (k->key()) {
        case Qt::Key_Space:
            // With no current item the row is -1, and toggle ignores it.
            toggle(v->currentIndex().row());
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Closes without making an item the combo's own.
            hidePopup();
            return true;
        default:
            break;
        }
    }
    return QComboBox::eventFilter(Watched, Event);
}

void TCheckComboBox::paintEvent(QPaintEvent*)
{
    calcText();
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Text and icon are cleared so the style draws only the frame and the arrow; the text is drawn
    // below over the edit field.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);

    const QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    const bool focused = hasFocus();
    // In a light palette the configurable focus and non-focus colours fill the field.
    QColor back = focused ? FColorFocus : FColorNotFocus;
    QColor fore
        = isEnabled() ? palette().color(QPalette::Text) : palette().color(QPalette::Disabled, QPalette::Text);
    if (isDark(palette())) {
        // The fixed light colours do not suit a dark style: its own ones do.
        back = focused ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base);
        if (focused && isEnabled())
            fore = palette().color(QPalette::HighlightedText);
    } else if (!isEnabled())
        back = palette().color(QPalette::Disabled, QPalette::Base);
    p.fillRect(field, back);
    p.setPen(fore);
    p.setClipRect(field);
    // The leading space keeps the text off the field's edge. The clip cuts off a list too long for
    // the field.
    p.drawText(field, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, u' ' + ShownText());
}

// ---------------------------------------------------------------------------

TCheckGroupBox::TCheckGroupBox(QWidget* Parent)
    : QGroupBox(Parent)
{
    // Only a user's click reaches CheckBoxClick; a call to SetChecked emits CheckClick on its own.
    CheckBox = new QCheckBox(this);
    connect(CheckBox, &QCheckBox::clicked, this, &TCheckGroupBox::CheckBoxClick);
    placeCheckBox();
    applyChecked();
}

QString TCheckGroupBox::Caption() const
{
    // The caption lives on the check box, because the group box's own title holds only blanks.
    return CheckBox->text();
}

void TCheckGroupBox::SetCaption(const QString& Value)
{
    if (Value == CheckBox->text())
        return;
    CheckBox->setText(Value);
    placeCheckBox();
}

bool TCheckGroupBox::GetChecked() const
{
    return CheckBox->isChecked();
}

void TCheckGroupBox::SetChecked(bool Value)
{
    // The state is applied and repainted even when unchanged, but CheckClick is emitted only on a
    // change.
    const bool changed = Value != CheckBox->isChecked();
    CheckBox->setChecked(Value);
    applyChecked();
    update();
    // A changed state is reported as a click on the check box would be.
    if (changed)
        emit CheckClick();
}

void TCheckGroupBox::CheckBoxClick()
{
    applyChecked();
    update();
    emit CheckClick();
}

void TCheckGroupBox::applyChecked()
{
    const bool on = CheckBox->isChecked();
    // Only direct children are switched: a disabled child also disables the widgets inside it.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != CheckBox && w->objectName() != CheckBox->objectName())
            w->setEnabled(on);
    // The check box shows the group box's tooltip, and a ToolTipChange event copies it again.
    CheckBox->setToolTip(toolTip());
}

void TCheckGroupBox::placeCheckBox()
{
    // The group box's own title is a row of blanks as wide as the check box,
    // so the frame leaves the gap the check box sits in.
    const QSize cb = CheckBox->sizeHint();
    const QFontMetrics fm = fontMetrics();
    // The blank width is at least 1 so the division cannot be by zero. With a 60-pixel check box
    // and 4-pixel blanks, 15 blanks are tried, and more are added while they are narrower than 60
    // pixels.
    const int blank = std::max(1, fm.horizontalAdvance(u' '));
    QString blanks(cb.width() / blank, u' ');
    while (fm.horizontalAdvance(blanks) < cb.width())
        blanks += u' ';
    setTitle(blanks);
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, this);
    // The check box sits at the left of the blank title's rectangle, centred in its height.
    CheckBox->setGeometry(label.x(), label.y() + (label.height() - cb.height()) / 2, cb.width(), cb.height());
}

bool TCheckGroupBox::event(QEvent* Event)
{
    // The base handling runs first; then a newly polished child gets the enabled state, and
    // changes to the font, style or direction, which alter the blank width and the title's
    // rectangle, move the check box.
    const bool r = QGroupBox::event(Event);
    switch (Event->type()) {
    case QEvent::ChildPolished:
    case QEvent::ToolTipChange:
        applyChecked();
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        placeCheckBox();
        break;
    default:
        break;
    }
    return r;
}

void TCheckGroupBox::resizeEvent(QResizeEvent* Event)
{
    QGroupBox::resizeEvent(Event);
    // A resize can move the title's rectangle, so the check box is placed again.
    placeCheckBox();
}

void TCheckGroupBox::showEvent(QShowEvent* Event)
{
    // The children's enabled state is set before the box is first shown.
    applyChecked();
    QGroupBox::showEvent(Event);
}
