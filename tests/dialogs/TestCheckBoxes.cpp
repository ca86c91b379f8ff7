/*
 * Tests of TCheckComboBox, a combo box whose items each carry a tick, and of TCheckGroupBox, whose
 * check box sits in the title of its frame. Items are given as "long|short": the list shows the
 * long form, DisplayText joins the short forms of the ticked items with commas, and the tooltip
 * joins their long forms. The tests cover the bit mask of the first 32 items, the default item
 * that is ticked again when none is, a popup that stays open while items are ticked by mouse or
 * space bar, and the group's named children following its tick.
 */
#include "CheckBoxes.h"
#include "DialogTestSupport.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

const QStringList days
    = { QStringLiteral("Monday|Mo"), QStringLiteral("Tuesday|Tu"), QStringLiteral("Wednesday|We") };

// Sends a press and then a release to the popup's viewport at the centre of the row's rectangle,
// as a real left click would arrive.
void clickRow(TCheckComboBox& C, int Row)
{
    QAbstractItemView* v = C.view();
    const QPoint p = v->visualRect(v->model()->index(Row, 0)).center();
    for (QEvent::Type t : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        QMouseEvent e(t, QPointF(p), v->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
            t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &e);
    }
}

} // namespace

TEST(CheckBoxes, TextAndHintOfTheTickedItems)
{
    TCheckComboBox c;
    c.SetItems(days);
    c.SetChecked(0, true);
    c.SetChecked(2, true);
    EXPECT_EQ(c.DisplayText(), QStringLiteral("Mo,We"));
    EXPECT_EQ(c.ShownText(), QStringLiteral("Mo,We"));
    EXPECT_EQ(c.toolTip(), QStringLiteral("Monday,Wednesday"));
    EXPECT_EQ(c.CheckedCount(), 2);

    c.SetHintPrefix(QStringLiteral("Days: "));
    c.SetCaption(QStringLiteral("Several days"));
    c.SetChecked(1, true);
    // With a caption set, ShownText is the caption rather than the short forms, and the tooltip
    // puts its prefix before the long forms.
    EXPECT_EQ(c.ShownText(), QStringLiteral("Several days"));
    EXPECT_EQ(c.toolTip(), QStringLiteral("Days: Monday,Tuesday,Wednesday"));

    // The list shows the long forms; an item without "|" is both forms.
    c.addItem(QStringLiteral("Every day"));
    EXPECT_EQ(c.itemText(1), QStringLiteral("Tuesday"));
    EXPECT_EQ(c.GetShortString(3), QStringLiteral("Every day"));
    EXPECT_EQ(c.Items(), days + QStringList { QStringLiteral("Every day") });
    EXPECT_FALSE(c.IsChecked(3));
    // Three items plus "Every day" sit at indexes 0 to 3, so the new item lands at index 4.
    EXPECT_EQ(c.AddChecked(QStringLiteral("Weekend|WE"), true), 4);
    c.SetCaption(QString());
    EXPECT_EQ(c.ShownText(), QStringLiteral("Mo,Tu,We,WE"));

    // The hint stays as it is when the control shows none.
    c.SetShowHint(false);
    c.setToolTip(QStringLiteral("own"));
    c.SetChecked(0, false);
    EXPECT_EQ(c.DisplayText(), QStringLiteral("Tu,We,WE"));
    EXPECT_EQ(c.toolTip(), QStringLiteral("own"));
}

TEST(CheckBoxes, TicksAndReports)
{
    TCheckComboBox c;
    c.SetItems(days);
    int clicks = 0;
    QObject::connect(&c, &TCheckComboBox::CheckClick, [&] { ++clicks; });
    c.SetChecked(1, true);
    // Indexes -1 and 3 lie outside the three items. They are ignored and report nothing, so only
    // index 1 counts as a click.
    c.SetChecked(-1, true);
    c.SetChecked(3, true);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(c.IsChecked(-1));
    EXPECT_FALSE(c.IsChecked(3));
    // Ticking or clearing all items at once sends no CheckClick either.
    c.CheckAll(true);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(c.CheckedCount(), 3);
    c.CheckAll(false);
    EXPECT_EQ(c.CheckedCount(), 0);
    EXPECT_EQ(c.DisplayText(), QString());
}

TEST(CheckBoxes, DefaultItemIsTickedWhenNoneIs)
{
    TCheckComboBox c;
    c.SetItems(days);
    c.SetDefaultIndex(0);
    EXPECT_EQ(c.CheckedCount(), 1);
    EXPECT_TRUE(c.IsChecked(0));

    // Moving the default clears the old one and ticks the new one, also
    // beside other ticked items.
    c.SetChecked(1, true);
    c.SetDefaultIndex(2);
    EXPECT_FALSE(c.IsChecked(0));
    EXPECT_EQ(c.DisplayText(), QStringLiteral("Tu,We"));

    // An empty mask ticks the default item again at the next computation.
    c.SetSelected(0);
    // The mask 0 clears every tick. DisplayText then finds none ticked and ticks the default,
    // index 2, so the text is "We".
    EXPECT_EQ(c.DisplayText(), QStringLiteral("We"));
}

TEST(CheckBoxes, ListStaysOpenWhileTicking)
{
    QWidget w;
    auto* c = new TCheckComboBox(&w);
    c->SetItems(days);
    c->SetDefaultIndex(0);
    w.show();
    int clicks = 0, closes = 0;
    QObject::connect(c, &TCheckComboBox::CheckClick, [&] { ++clicks; });
    QObject::connect(c, &TCheckComboBox::CloseUp, [&] { ++closes; });
    EXPECT_EQ(c->CheckedCount(), 1);

    c->showPopup();
    ASSERT_TRUE(c->view()->isVisible());
    clickRow(*c, 1);
    EXPECT_TRUE(c->IsChecked(1));
    EXPECT_TRUE(c->view()->isVisible());
    clickRow(*c, 1);
    EXPECT_FALSE(c->IsChecked(1));
    clickRow(*c, 0); // the default item, cleared by hand
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(c->CheckedCount(), 0);

    // The blank key ticks the list's current item.
    c->view()->setCurrentIndex(c->model()->index(2, 0));
    PressKey(c->view(), Qt::Key_Space, Qt::NoModifier, c->view());
    EXPECT_TRUE(c->IsChecked(2));
    PressKey(c->view(), Qt::Key_Space, Qt::NoModifier, c->view());
    EXPECT_FALSE(c->IsChecked(2));

    // Closing with nothing ticked brings the default item back.
    PressKey(c->view(), Qt::Key_Return, Qt::NoModifier, c->view());
    EXPECT_FALSE(c->view()->isVisible());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(c->DisplayText(), QStringLiteral("Mo"));
    EXPECT_TRUE(c->IsChecked(0));

    // Closed another way (Esc), the list reports its closing as well.
    c->showPopup();
    clickRow(*c, 0);
    PressKey(c->view(), Qt::Key_Escape, Qt::NoModifier, c->view());
    EXPECT_FALSE(c->view()->isVisible());
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(c->DisplayText(), QStringLiteral("Mo")); // the next drawing ticks it
}

TEST(CheckBoxes, SelectedMaskCoversTheFirst32Items)
{
    TCheckComboBox c;
    for (int i = 0; i < 40; ++i)
        c.addItem(QString::number(i));
    c.SetChecked(3, true);
    c.SetChecked(35, true);
    // Index 35 lies beyond the 32-bit mask, so Selected shows only bit 3, value 8.
    EXPECT_EQ(c.Selected(), 1u << 3);
    // All 32 bits tick items 0 to 31. Item 35 stays ticked from before and 36 stays clear, so 33
    // items are ticked.
    c.SetSelected(0xFFFFFFFFu);
    EXPECT_TRUE(c.IsChecked(31));
    EXPECT_TRUE(c.IsChecked(35));
    EXPECT_FALSE(c.IsChecked(36));
    EXPECT_EQ(c.CheckedCount(), 33);

    const TSelected s = c.SelectedIndexes();
    EXPECT_EQ(s.count(), 33u);
    EXPECT_TRUE(s[35]);
    TSelected t;
    t[1] = t[39] = true;
    c.SetSelectedIndexes(t);
    // Setting by indexes reaches beyond item 31 and replaces all earlier ticks, leaving only 1 and
    // 39.
    EXPECT_EQ(c.DisplayText(), QStringLiteral("1,39"));

    TCheckComboBox five;
    five.SetItems({ "a", "b", "c", "d", "e" });
    five.SetChecked(4, true);
    // 5 is binary 101, which ticks items 0 and 2 and clears item 4, ticked before.
    five.SetSelected(5);
    EXPECT_EQ(five.DisplayText(), QStringLiteral("a,c"));
    EXPECT_EQ(five.Selected(), 5u);
}

TEST(CheckBoxes, GroupBoxEnablesItsNamedControls)
{
    TCheckGroupBox g;
    g.SetCaption(QStringLiteral("Encrypt files"));
    auto* edit = new QLineEdit(&g);
    edit->setObjectName(QStringLiteral("edtPwd"));
    auto* label = new QLabel(QStringLiteral("unnamed"), &g);
    g.show();
    EXPECT_EQ(g.CheckBox->text(), QStringLiteral("Encrypt files"));
    EXPECT_EQ(g.Caption(), QStringLiteral("Encrypt files"));
    EXPECT_FALSE(g.Checked());
    // The named line edit is disabled while the box is clear; the unnamed label and the group's
    // own check box stay enabled.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(label->isEnabled());
    EXPECT_TRUE(g.CheckBox->isEnabled());

    int clicks = 0;
    QObject::connect(&g, &TCheckGroupBox::CheckClick, [&] { ++clicks; });
    g.CheckBox->click();
    EXPECT_TRUE(g.Checked());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(clicks, 1);
    g.CheckBox->click();
    EXPECT_FALSE(g.GetChecked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(clicks, 2);

    g.SetChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(clicks, 3);
    // The present state again: no report, the children follow it anew.
    edit->setEnabled(false);
    g.SetChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(clicks, 3);

    g.setToolTip(QStringLiteral("Encrypt the backup files"));
    EXPECT_EQ(g.CheckBox->toolTip(), QStringLiteral("Encrypt the backup files"));
    // The check box sits in the title's gap of the frame.
    EXPECT_EQ(g.CheckBox->y() < 10, true);
    EXPECT_GE(g.fontMetrics().horizontalAdvance(g.title()), g.CheckBox->width());
}
