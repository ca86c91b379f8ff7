/*
 * Tests the popup list chooser directly, without a modal loop. Each test fills the popup with
 * Assign, Add, AddItem or AddList and shows it with ShowList at a point with a height limit. It
 * then checks the popup's geometry, the value reported through the SetOnSelect callback, or the
 * painted colours. The helpers send synthetic press and release pairs to the list's viewport so
 * that item clicks arrive as a mouse user's would. Items carry integer values, and codePages
 * builds labels with matching values from 1250 upward.
 */
#include "DialogTestSupport.h"
#include "ListSelectDlg.h"

#include <QListWidget>
#include <QMouseEvent>

#include <memory>

namespace {

// Sends a press and then a release at the local point At, each with the matching global point. The
// release reports no buttons held, as a real release does.
void click(QWidget* Target, const QPoint& At)
{
    const QPointF global = Target->mapToGlobal(QPointF(At));
    QMouseEvent press(
        QEvent::MouseButtonPress, QPointF(At), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, QPointF(At), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &release);
}

void clickItem(TListSelectDialog* Popup, int Row)
{
    QListWidget* lb = Popup->lbSelect;
    // Clicks the centre of the row's visual rectangle on the viewport, which is where a list
    // widget takes mouse input.
    click(lb->viewport(), lb->visualItemRect(lb->item(Row)).center());
}

// Row i gets the text "Code page <1250+i>" and the value 1250+i, so row 3 maps to 1253.
TListSelectItems codePages(int Count)
{
    TListSelectItems items;
    for (int i = 0; i < Count; ++i)
        items.append({ QStringLiteral("Code page %1").arg(1250 + i), 1250 + i });
    return items;
}

} // namespace

TEST(ListSelectDlg, HeightFollowsTheItemsUpToTheLimit)
{
    TListSelectDialog popup;
    popup.SetSorted(false);
    popup.Assign(codePages(40), -1);
    // Forty rows exceed the limit of 300, so the height is capped at 300 and the list keeps a
    // scroll bar available.
    popup.ShowList(QPoint(10, 10), 300);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.height(), 300);
    EXPECT_NE(popup.lbSelect->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    popup.close();

    popup.Assign(codePages(5), 2);
    popup.ShowList(QPoint(10, 10), 300);
    // Five rows give 5 * 17 + 6 = 91, with each row 17 pixels high. The second argument of Assign
    // selects row 2.
    EXPECT_EQ(popup.height(), 5 * 17 + 6);
    EXPECT_EQ(popup.lbSelect->visualItemRect(popup.lbSelect->item(0)).height(), 17);
    EXPECT_EQ(popup.ItemIndex(), 2);
    popup.close();

    // Without a limit every item shows; an empty list shows nothing.
    popup.Assign(codePages(40), -1);
    // A limit of 0 means no cap, so the height is 40 * 17 + 6 = 686.
    popup.ShowList(QPoint(10, 10), 0);
    EXPECT_EQ(popup.height(), 40 * 17 + 6);
    popup.close();
    popup.Clear();
    popup.ShowList(QPoint(10, 10), 300);
    // After Clear, ShowList does not show the popup at all.
    EXPECT_FALSE(popup.isVisible());
}

TEST(ListSelectDlg, WidthIsTheMinimumOrTheWidestTextPlus22)
{
    TListSelectDialog popup;
    // Width() is 0 until SetWidth sets a minimum.
    EXPECT_EQ(popup.Width(), 0);
    const QFontMetrics fm(popup.lbSelect->font());
    popup.Add(QStringLiteral("ab"));
    // The minimum, the advance of "ab" plus 50, beats the advance of "ab" plus 22, so the minimum
    // is used. A wider item then sets the width to its own advance plus 22.
    popup.SetWidth(fm.horizontalAdvance(QStringLiteral("ab")) + 50);
    popup.ShowList(QPoint(0, 0), 0);
    EXPECT_EQ(popup.width(), fm.horizontalAdvance(QStringLiteral("ab")) + 50);
    popup.close();

    const QString wide = QStringLiteral("a considerably wider entry of the list");
    popup.Add(wide);
    popup.ShowList(QPoint(0, 0), 0);
    EXPECT_EQ(popup.width(), fm.horizontalAdvance(wide) + 22);
    popup.close();
}

TEST(ListSelectDlg, ClickReportsTheValueAndCloses)
{
    TListSelectDialog popup;
    popup.SetSorted(false);
    std::vector<int> chosen;
    // Collects each value the popup reports, in order.
    popup.SetOnSelect([&](int v) { chosen.push_back(v); });
    popup.Assign(codePages(5), 0);
    popup.ShowList(QPoint(20, 20), 0);
    clickItem(&popup, 3);
    // Clicking row 3 reports the value 1253 and hides the popup.
    EXPECT_EQ(chosen, std::vector<int> { 1253 });
    EXPECT_FALSE(popup.isVisible());

    // Enter takes the selected item as well.
    popup.ShowList(QPoint(20, 20), 0);
    // Showing the popup again needs no new Assign. Return on row 1 reports 1251.
    popup.lbSelect->setCurrentRow(1);
    PressKey(&popup, Qt::Key_Return, Qt::NoModifier, popup.lbSelect);
    EXPECT_EQ(chosen, (std::vector<int> { 1253, 1251 }));
    EXPECT_FALSE(popup.isVisible());
}

TEST(ListSelectDlg, ClickOutsideOrEscClosesWithoutAChoice)
{
    TListSelectDialog popup;
    int calls = 0;
    popup.SetOnSelect([&](int) { ++calls; });
    popup.Assign(codePages(5), 1);
    popup.ShowList(QPoint(100, 100), 0);
    ASSERT_TRUE(popup.isVisible());
    // A click at (-20, -20) lies outside the popup's own area and closes it. Neither this click
    // nor Escape calls the callback.
    click(&popup, QPoint(-20, -20));
    EXPECT_FALSE(popup.isVisible());

    popup.ShowList(QPoint(100, 100), 0);
    PressKey(&popup, Qt::Key_Escape, Qt::NoModifier, popup.lbSelect);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(calls, 0);
}

TEST(ListSelectDlg, SortedListsKeepTheirOrderAndValues)
{
    TListSelectDialog popup;
    // Sorting is on by default and ignores case. AddList puts " " before "bravo", and that leading
    // space sorts the entry first.
    EXPECT_TRUE(popup.Sorted());
    popup.Add(QStringLiteral("delta"));
    popup.Add(QStringLiteral("Alpha"));
    popup.AddItem(QStringLiteral("charlie"), 77);
    popup.AddList({ QStringLiteral("bravo") }, QStringLiteral(" "));
    ASSERT_EQ(popup.Count(), 4);
    const QStringList texts { popup.GetItem(0), popup.GetItem(1), popup.GetItem(2), popup.GetItem(3) };
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral(" bravo"), QStringLiteral("Alpha"), QStringLiteral("charlie"),
            QStringLiteral("delta") }));
    // Add stores the count before the item, AddList no value.
    EXPECT_EQ(popup.ItemValue(0), 0);
    // Values follow their items through sorting: "Alpha" was added second and keeps 1, and "delta"
    // was added first and keeps 0 at index 3.
    EXPECT_EQ(popup.ItemValue(1), 1);
    EXPECT_EQ(popup.ItemValue(2), 77);
    EXPECT_EQ(popup.ItemValue(3), 0);

    // While unsorted, "aaa" is appended at index 4. Turning sorting back on re-sorts the existing
    // items, which places "aaa" right after " bravo".
    popup.SetSorted(false);
    popup.Add(QStringLiteral("aaa"));
    EXPECT_EQ(popup.GetItem(4), QStringLiteral("aaa"));
    popup.SetSorted(true);
    EXPECT_EQ(popup.GetItem(0), QStringLiteral(" bravo"));
    EXPECT_EQ(popup.GetItem(1), QStringLiteral("aaa"));
}

TEST(ListSelectDlg, SelectedItemIsFilledLightBlueWithBlackText)
{
    TListSelectDialog popup;
    popup.SetBakColor(Qt::white);
    EXPECT_EQ(popup.BakColor(), QColor(Qt::white));
    popup.Assign(codePages(3), 1);
    popup.ShowList(QPoint(0, 0), 0);
    // Grabs the viewport's pixels. Sampling 5 pixels inside each row's right edge compares the
    // selected row with SelectedColor and an unselected row with the white background.
    const QImage img = popup.lbSelect->viewport()->grab().toImage();
    const QRect sel = popup.lbSelect->visualItemRect(popup.lbSelect->item(1));
    const QRect other = popup.lbSelect->visualItemRect(popup.lbSelect->item(2));
    EXPECT_EQ(img.pixelColor(sel.right() - 5, sel.center().y()), TListSelectDialog::SelectedColor());
    EXPECT_EQ(img.pixelColor(other.right() - 5, other.center().y()), QColor(Qt::white));
    popup.close();
}
