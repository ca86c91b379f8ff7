/*
 * Tests the history-list editing dialog reached through EditHistoryList and DeleteHistoryItems.
 * Each test queues a driver with WhenModal that works the dialog's list and buttons while it is
 * modal, then checks what the call wrote back. Small helpers read and set the list's texts and
 * selected rows, and runEdit wraps the common call. The cases cover moving selected entries up and
 * down, and deleting with a neighbour becoming current. They also cover freeing objects of removed
 * entries only on OK, refusing duplicate edits, following the preselected index, cancelling and
 * window placement.
 */
#include "DialogTestSupport.h"
#include "EditHistListDlg.h"
#include "WinUtils.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <memory>

namespace {

// Four one-letter entries, compared against the list after a cancel to show it is unchanged.
const QStringList abcd
    = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") };

QStringList texts(const QListWidget* L)
{
    QStringList r;
    for (int i = 0; i < L->count(); ++i)
        r << L->item(i)->text();
    return r;
}

QList<int> selected(const QListWidget* L)
{
    QList<int> r;
    for (int i = 0; i < L->count(); ++i)
        if (L->item(i)->isSelected())
            r << i;
    return r;
}

// Replaces the selection with Rows and makes the last of them current. NoUpdate is needed because
// a plain setCurrentRow would replace the selection just set.
void select(QListWidget* L, const QList<int>& Rows)
{
    L->clearSelection();
    for (int r : Rows)
        L->item(r)->setSelected(true);
    if (!Rows.isEmpty())
        L->setCurrentRow(Rows.last(), QItemSelectionModel::NoUpdate);
}

// WhenModal must be armed before the call, since EditHistoryList blocks until the dialog closes.
// Returns EditHistoryList's result, which the tests show is true on OK and false on cancel.
bool runEdit(QStringList& List, bool ADelete, bool AEdit, int& AIndex,
    std::function<void(TEditHistListDialog*)> Driver, const QPoint& Pos = DefaultDialogPos)
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TEditHistListDialog*>(w)); });
    return EditHistoryList(Pos, QStringLiteral("Edit group list"), QStringLiteral("Backup groups"), List,
        ADelete, AEdit, AIndex);
}

// An object that counts its destruction.
struct Tracked {
    explicit Tracked(int* Counter)
        : FCounter(Counter)
    {
    }
    ~Tracked() { ++*FCounter; }
    // Not owned; the counter must outlive every Tracked pointing at it.
    int* FCounter;
};

} // namespace

TEST(EditHistListDlg, MovingUpKeepsTheOrderOfTheSelection)
{
    QStringList list = abcd;
    int index = -1;
    EXPECT_TRUE(runEdit(list, true, true, index, [](TEditHistListDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit group list"));
        EXPECT_EQ(d->lbDesc->text(), QStringLiteral("Backup groups"));
        EXPECT_TRUE(selected(d->lbxStringList).isEmpty());
        // Rows 1 and 3 ("b", "d") each move up one place, giving b a d c. The selection follows
        // them to rows 0 and 2, and the first of them becomes current.
        select(d->lbxStringList, { 1, 3 });
        d->UpBtn->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "a", "d", "c" }));
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 0, 2 }));
        EXPECT_EQ(d->lbxStringList->currentRow(), 0);
        d->UpBtn->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "d", "a", "c" }));
        // "b" at the top cannot move and "d" directly below it does not pass it, so the selected
        // block stays and its order is kept.
        d->UpBtn->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "d", "a", "c" }));
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 0, 1 }));
        d->OKBtn->click();
    }));
    EXPECT_EQ(list, QStringList({ "b", "d", "a", "c" }));
    EXPECT_EQ(index, 0); // with editing: the current entry
}

TEST(EditHistListDlg, MovingDownStopsAtTheEnd)
{
    QStringList list = { "a", "b", "c" };
    int index = -1;
    runEdit(list, true, false, index, [](TEditHistListDialog* d) {
        select(d->lbxStringList, { 0, 2 });
        // "c" is already last and stays there, and "a" moves down only to row 1, behind it. The
        // result is b a c, with rows 1 and 2 selected and row 2 current.
        d->DownBtn->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "a", "c" }));
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 1, 2 }));
        EXPECT_EQ(d->lbxStringList->currentRow(), 2);
        // Nothing selected: nothing moves.
        d->lbxStringList->clearSelection();
        d->DownBtn->click();
        d->UpBtn->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "a", "c" }));
        d->OKBtn->click();
    });
    EXPECT_EQ(list, QStringList({ "b", "a", "c" }));
}

TEST(EditHistListDlg, RemovingMovesTheCurrentEntry)
{
    QStringList list = { "a", "b", "c", "d", "e" };
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TEditHistListDialog*>(w);
        // Removing and reordering only.
        EXPECT_FALSE(d->btnEdit->isVisible());
        EXPECT_TRUE(d->btnDelete->isVisible());
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit list entries"));
        d->btnDelete->click(); // nothing selected: nothing happens
        EXPECT_EQ(d->lbxStringList->count(), 5);
        select(d->lbxStringList, { 3, 4 });
        // After removing the last two rows nothing lies below, so row 2 ("c") becomes current and
        // selected. DelList records the removed original indices, highest first: 4, then 3.
        d->btnDelete->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "a", "b", "c" }));
        EXPECT_EQ(d->lbxStringList->currentRow(), 2);
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 2 }));
        EXPECT_EQ(d->DelList, QList<int>({ 4, 3 }));
        // The entry below takes the place of a removed one in the middle.
        select(d->lbxStringList, { 0 });
        d->lbxStringList->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        d->btnDelete->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "b", "c" }));
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 0 }));
        d->OKBtn->click();
    });
    // An empty title makes the dialog show "Edit list entries", as checked in the driver.
    EXPECT_TRUE(DeleteHistoryItems(DefaultDialogPos, QString(), QStringLiteral("Servers"), list));
    EXPECT_EQ(list, QStringList({ "b", "c" }));
}

TEST(EditHistListDlg, ObjectsOfRemovedEntriesAreFreedOnlyOnOk)
{
    int freed = 0;
    TStringObjectList<Tracked*> list;
    for (const char* s : { "one", "two", "three" })
        list.emplace_back(QString::fromLatin1(s), new Tracked(&freed));
    Tracked* three = list[2].second;
    int index = -1;

    // The same edit runs twice, first cancelled and then confirmed. The cancelled round must leave
    // the list and objects untouched so the second round starts from the same three entries.
    for (const bool ok : { false, true }) {
        WhenModal([ok](QWidget* w) {
            auto* d = static_cast<TEditHistListDialog*>(w);
            select(d->lbxStringList, { 1 });
            // Deleting "two" leaves "three" at row 1, and moving it up gives three, one.
            d->btnDelete->click();
            select(d->lbxStringList, { 1 });
            d->UpBtn->click();
            EXPECT_EQ(texts(d->lbxStringList), QStringList({ "three", "one" }));
            (ok ? d->OKBtn : d->CancelBtn)->click();
        });
        EXPECT_EQ(EditHistoryList(DefaultDialogPos, QString(), QString(), list, true, false, index), ok);
        if (!ok) {
            // Cancel: the list and every object as they were.
            EXPECT_EQ(freed, 0);
            ASSERT_EQ(list.size(), 3u);
            EXPECT_EQ(list[1].first, QStringLiteral("two"));
        }
    }
    // Only the object of "two" was destroyed, and the surviving entry keeps its pointer, so
    // objects move with their text.
    EXPECT_EQ(freed, 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, QStringLiteral("three"));
    EXPECT_EQ(list[0].second, three);
    // Destroys the two remaining objects, bringing the count to 3.
    FreeListObjects(list);
    EXPECT_EQ(freed, 3);

    // Owning pointers are released with their entries.
    int released = 0;
    // With unique_ptr entries the list owns its objects, so the removed entry's object is
    // destroyed on OK without FreeListObjects.
    TStringObjectList<std::unique_ptr<Tracked>> owned;
    owned.emplace_back(QStringLiteral("x"), std::make_unique<Tracked>(&released));
    owned.emplace_back(QStringLiteral("y"), std::make_unique<Tracked>(&released));
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TEditHistListDialog*>(w);
        select(d->lbxStringList, { 0 });
        d->btnDelete->click();
        d->OKBtn->click();
    });
    EXPECT_TRUE(EditHistoryList(DefaultDialogPos, QString(), QString(), owned, true, false, index));
    EXPECT_EQ(released, 1);
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].first, QStringLiteral("y"));
}

TEST(EditHistListDlg, EditingRefusesDuplicates)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // One answer is used per Edit click. "ALPHA" clashes with "alpha", "Beta" replaces its own
    // entry, and "gamma" is accepted. The false answer is a cancelled input.
    svc.InputAnswers = { { true, QStringLiteral("ALPHA") }, { true, QStringLiteral("Beta") },
        { true, QStringLiteral("gamma") }, { false, QStringLiteral("never") } };
    QStringList list = { "alpha", "beta" };
    // Index 1 preselects "beta" and makes it current, so each Edit click works on it.
    int index = 1;
    EXPECT_TRUE(runEdit(list, true, true, index, [&](TEditHistListDialog* d) {
        EXPECT_TRUE(d->btnEdit->isVisible());
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);
        EXPECT_EQ(selected(d->lbxStringList), QList<int>({ 1 }));
        // Another entry's text in other letter case: refused.
        d->btnEdit->click();
        ASSERT_EQ(svc.Messages.size(), 1u);
        EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Item \"ALPHA\" already exists!"));
        EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "alpha", "beta" }));
        // Its own text in other letter case: taken.
        d->btnEdit->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "alpha", "Beta" }));
        d->btnEdit->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "alpha", "gamma" }));
        EXPECT_TRUE(d->lbxStringList->item(1)->isSelected());
        // A cancelled edit changes nothing.
        d->btnEdit->click();
        EXPECT_EQ(texts(d->lbxStringList), QStringList({ "alpha", "gamma" }));
        d->OKBtn->click();
    }));
    // There is one input request per click, including the refused and the cancelled ones. The
    // request carries the description as its prompt, with no character table and no history.
    ASSERT_EQ(svc.Inputs.size(), 4u);
    EXPECT_EQ(svc.Inputs[0].Title, QStringLiteral("Edit item"));
    EXPECT_EQ(svc.Inputs[0].Desc, QStringLiteral("Backup groups"));
    EXPECT_FALSE(svc.Inputs[0].ShowTable);
    EXPECT_EQ(svc.Inputs[0].History, nullptr);
    EXPECT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(list, QStringList({ "alpha", "gamma" }));
    // With editing, index ends as the current entry, still row 1.
    EXPECT_EQ(index, 1);
}

TEST(EditHistListDlg, PreselectedEntryIsFollowed)
{
    struct Row {
        int start;
        bool remove;
        int after;
    };
    // Without editing the index follows the preselected entry, -1 when it
    // was removed; outside the list nothing is preselected or changed.
    const Row rows[] = { { 2, false, 0 }, { 2, true, -1 }, { 7, false, 7 }, { -1, false, -1 } };
    for (const Row& r : rows) {
        QStringList list = { "a", "b", "c" };
        int index = r.start;
        runEdit(list, true, false, index, [&](TEditHistListDialog* d) {
            if (r.start >= 0 && r.start < 3) {
                EXPECT_EQ(selected(d->lbxStringList), QList<int>({ r.start }));
                if (r.remove)
                    d->btnDelete->click();
                else {
                    // Two moves up take the preselected entry from row 2 to row 0.
                    d->UpBtn->click();
                    d->UpBtn->click();
                }
            } else
                EXPECT_TRUE(selected(d->lbxStringList).isEmpty());
            d->OKBtn->click();
        });
        EXPECT_EQ(index, r.after) << r.start;
    }
}

TEST(EditHistListDlg, CancelAndPlacement)
{
    QStringList list = abcd;
    int index = 0;
    EXPECT_FALSE(runEdit(list, true, true, index, [](TEditHistListDialog* d) {
        // With DefaultDialogPos the dialog is centred on its screen's available area, allowing 2
        // pixels for rounding.
        const QRect area = d->screen()->availableGeometry();
        EXPECT_LE(std::abs(d->geometry().center().x() - area.center().x()), 2);
        EXPECT_LE(std::abs(d->geometry().center().y() - area.center().y()), 2);
        select(d->lbxStringList, { 0, 1, 2 });
        // These deletions are undone by Escape: the list and index stay as they started.
        d->btnDelete->click();
        PressKey(d, Qt::Key_Escape);
    }));
    EXPECT_EQ(list, abcd);
    EXPECT_EQ(index, 0);

    runEdit(
        list, false, false, index,
        [](TEditHistListDialog* d) {
            int x = 30, y = 40;
            // An explicit position is adjusted by FitIntoWorkArea, so the expected spot is
            // computed the same way from the dialog's size.
            FitIntoWorkArea(x, y, d->width(), d->height());
            EXPECT_EQ(d->pos(), QPoint(x, y));
            // With ADelete false, Delete is hidden while reordering stays available.
            EXPECT_FALSE(d->btnDelete->isVisible());
            EXPECT_TRUE(d->UpBtn->isVisible());
            d->CancelBtn->click();
        },
        QPoint(30, 40));
}
