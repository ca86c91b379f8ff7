/*
 * Checks the placeholder dialog's pages, its preselected items, the strings its radio items
 * return, its page switches, the cycle-length counter, the mail caption, its size and its
 * placement. Each test passes a driver to runPh, which registers it with WhenModal and then calls
 * SelectPlaceholder. The driver gets the open dialog, works its controls, and closes it with OK,
 * Cancel or a key. The string that SelectPlaceholder returns is what the test then compares.
 */
#include "DialogTestSupport.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "WinUtils.h"

#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>

namespace {

QString runPh(TPhType Type, std::function<void(TPlaceHolderDialog*)> Driver,
    const QString& Action = QString(), const QPoint& Pos = DefaultDialogPos)
{
    // The driver is registered before SelectPlaceholder is called, because the dialog is only
    // reachable while that call runs; the cast relies on the modal widget being the placeholder
    // dialog.
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TPlaceHolderDialog*>(w)); });
    return SelectPlaceholder(Pos, Type, Action);
}

void choose(TPhRadioGroup* Group, int Item)
{
    // ASSERT_NE inside a void helper returns only from choose, not from the test, so a missing
    // button skips the click and the test fails at its later checks.
    ASSERT_NE(Group->Button(Item), nullptr);
    Group->Button(Item)->click();
}

} // namespace

TEST(PhDlg, StartPageAndPreselectionByKind)
{
    struct Row {
        TPhType type;
        const char* page;
        const char* result;
    };
    // Each row names the object of the page that a kind opens first and the string that OK returns
    // for that page's preselected item.
    const Row rows[] = {
        { ptTime, "tsDateTime", "%date%" },
        { ptPath, "tsPath", "%perspath%" },
        { ptMail, "tsMail", "%taskname%" },
        // The pages of external programs preselect their second item.
        { ptPreEx, "tsPreExec", "%taskname%" },
        { ptPostEx, "tsPostExec", "%taskname%" },
        { ptBuLog, "tsBuLog", "%date%" },
        { ptOtherLog, "tsOtherLog", "%date%" },
        { ptPortable, "tsPortable", "%device%" },
    };
    for (const Row& r : rows) {
        const QString s = runPh(r.type, [&](TPlaceHolderDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Insert placeholder"));
            EXPECT_EQ(d->PageControl->currentWidget()->objectName(), QString::fromLatin1(r.page));
            // The cycle counter stays hidden until a cycle item on the time page is chosen.
            EXPECT_FALSE(d->reCycle->isVisible());
            d->OKBtn->click();
        });
        EXPECT_EQ(s, QString::fromLatin1(r.result)) << r.page;
    }
}

TEST(PhDlg, ItemsReturnTheirTableEntries)
{
    struct Row {
        TPhType type;
        const char* group;
        int item;
        const char* result;
    };
    // The group is found by its object name, so the strings here must match the dialog's
    // objectName values exactly, including the mixed case of "Placeholder" and "PlaceHolder".
    const Row rows[] = {
        { ptTime, "DaPlaceHolderRG", 8, "%wom%" },
        { ptTime, "DaPlaceHolderRG", 11, "%year%" },
        { ptPath, "PaPlaceHolderRG", 6, "%progpath%" },
        { ptPath, "PaPlaceHolderRG", 8, "%computername%" },
        { ptMail, "MaPlaceHolderRG", 6, "%status%" },
        { ptPreEx, "PreExPlaceHolderRG", 8, "%password%" },
        { ptPostEx, "PostExPlaceholderRG", 9, "%logfile%" },
        { ptPostEx, "PostExPlaceholderRG", 10, "%status%" },
        { ptBuLog, "BuLogPlaceholderRG", 3, "%yam%" },
        { ptBuLog, "BuLogPlaceholderRG", 9, "%volume%" },
        { ptOtherLog, "LogPlaceholderRG", 6, "%computername%" },
        { ptPortable, "PortablePlaceholderRG", 12, "%year%" },
    };
    for (const Row& r : rows) {
        const QString s = runPh(r.type, [&](TPlaceHolderDialog* d) {
            choose(Child<TPhRadioGroup>(d, r.group), r.item);
            d->OKBtn->click();
        });
        EXPECT_EQ(s, QString::fromLatin1(r.result)) << r.group << " " << r.item;
    }
    // The other-logs page offers the first seven only.
    runPh(ptOtherLog, [](TPlaceHolderDialog* d) {
        // The three program-related groups differ in size: the other-logs page has 7 items, the
        // pre-exec page 9 and the post-exec page 11.
        EXPECT_EQ(d->LogPlaceholderRG->ItemCount(), 7);
        EXPECT_EQ(d->PreExPlaceHolderRG->ItemCount(), 9);
        EXPECT_EQ(d->PostExPlaceholderRG->ItemCount(), 11);
        d->CancelBtn->click();
    });
}

TEST(PhDlg, PageSwitches)
{
    // Date "Other" opens the time page and back again.
    EXPECT_EQ(runPh(ptTime,
                  [](TPlaceHolderDialog* d) {
                      // Date item 12 switches to the time page and resets its selection to 0. Time
                      // item 11 switches back and resets the date selection to 0, so neither page
                      // keeps a stale choice.
                      choose(d->DaPlaceHolderRG, 12);
                      EXPECT_EQ(d->PageControl->currentWidget(), d->tsTime);
                      EXPECT_EQ(d->TmPlaceHolderRG->ItemIndex(), 0);
                      choose(d->TmPlaceHolderRG, 11);
                      EXPECT_EQ(d->PageControl->currentWidget(), d->tsDateTime);
                      EXPECT_EQ(d->DaPlaceHolderRG->ItemIndex(), 0);
                      choose(d->DaPlaceHolderRG, 12);
                      // The second trip shows that the pages still switch after a return, and that
                      // time item 8 yields "%computername%".
                      choose(d->TmPlaceHolderRG, 8);
                      d->OKBtn->click();
                  }),
        QStringLiteral("%computername%"));

    // The path page's last item opens the system page.
    EXPECT_EQ(runPh(ptPath,
                  [](TPlaceHolderDialog* d) {
                      // Path item 9 does not return a string itself; it opens the system page,
                      // whose item 8 gives the result.
                      choose(d->PaPlaceHolderRG, 9);
                      EXPECT_EQ(d->PageControl->currentWidget(), d->tsSystem);
                      choose(d->SyPlaceholderRG, 8);
                      d->OKBtn->click();
                  }),
        QStringLiteral("%programdata%"));

    // "Date and time" of the program pages opens the date page.
    EXPECT_EQ(runPh(ptPreEx,
                  [](TPlaceHolderDialog* d) {
                      // Item 0 of the program pages leads to the shared date page, so the result
                      // comes from a date item, here item 1 giving "%yaw%".
                      choose(d->PreExPlaceHolderRG, 0);
                      EXPECT_EQ(d->PageControl->currentWidget(), d->tsDateTime);
                      choose(d->DaPlaceHolderRG, 1);
                      d->OKBtn->click();
                  }),
        QStringLiteral("%yaw%"));
}

TEST(PhDlg, CounterTakesTheCycleLength)
{
    EXPECT_EQ(runPh(ptTime,
                  [](TPlaceHolderDialog* d) {
                      choose(d->DaPlaceHolderRG, 12);
                      EXPECT_FALSE(d->reCycle->isVisible());
                      choose(d->TmPlaceHolderRG, 4); // alternating weeks
                      EXPECT_TRUE(d->reCycle->isVisible());
                      EXPECT_TRUE(d->udCycle->isVisible());
                      // The counter's maximum depends on the chosen unit: 53 for weeks, 366 for
                      // days, 12 for months and 99 for versions.
                      EXPECT_EQ(d->reCycle->MaxValue(), 53);
                      // It stands beside the selected item.
                      const QRadioButton* b = d->TmPlaceHolderRG->Button(4);
                      // The counter is laid out to the right of the chosen button, with its
                      // vertical centre within 2 px of that button's centre.
                      EXPECT_GT(d->reCycle->x(), b->x());
                      EXPECT_LE(
                          std::abs(d->reCycle->geometry().center().y() - b->geometry().center().y()), 2);
                      d->reCycle->SetValue(4);
                      d->OKBtn->click();
                  }),
        QStringLiteral("%w#4%"));

    runPh(ptTime, [](TPlaceHolderDialog* d) {
        choose(d->DaPlaceHolderRG, 12);
        choose(d->TmPlaceHolderRG, 3); // days
        EXPECT_EQ(d->reCycle->MaxValue(), 366);
        // Switching units clamps the value to the new maximum: 366 becomes 12 on the month item,
        // and StepUp at 12 stays at 12.
        d->reCycle->SetValue(366);
        EXPECT_EQ(d->reCycle->Value(), 366);
        choose(d->TmPlaceHolderRG, 5); // months
        EXPECT_EQ(d->reCycle->MaxValue(), 12);
        EXPECT_EQ(d->reCycle->Value(), 12);
        d->udCycle->StepUp();
        EXPECT_EQ(d->reCycle->Value(), 12);
        choose(d->TmPlaceHolderRG, 6); // versions
        EXPECT_EQ(d->reCycle->MaxValue(), 99);
        choose(d->TmPlaceHolderRG, 7);
        EXPECT_FALSE(d->reCycle->isVisible());
        EXPECT_FALSE(d->udCycle->isVisible());
        d->CancelBtn->click();
    });

    // A length typed outside the range and confirmed with Enter is brought
    // into it.
    EXPECT_EQ(runPh(ptTime,
                  [](TPlaceHolderDialog* d) {
                      choose(d->DaPlaceHolderRG, 12);
                      choose(d->TmPlaceHolderRG, 3);
                      d->reCycle->setFocus();
                      d->reCycle->setText(QStringLiteral("0"));
                      // No OK click: Return both brings the typed 0 into range and accepts the
                      // dialog, which returns "%d#2%".
                      PressKey(d, Qt::Key_Return);
                  }),
        QStringLiteral("%d#2%"));
}

TEST(PhDlg, MailCaptionNamesTheAction)
{
    runPh(
        ptMail,
        [](TPlaceHolderDialog* d) {
            // Only the mail group's title gets the action name appended; the date group keeps the
            // bare "Placeholder for".
            EXPECT_EQ(d->MaPlaceHolderRG->title(), QStringLiteral("Placeholder for Backup"));
            EXPECT_EQ(d->DaPlaceHolderRG->title(), QStringLiteral("Placeholder for"));
            d->OKBtn->click();
        },
        QStringLiteral("Backup"));
}

TEST(PhDlg, CancelAndPlacement)
{
    EXPECT_EQ(runPh(ptPath,
                  [](TPlaceHolderDialog* d) {
                      const QRect area = d->screen()->availableGeometry();
                      // At the default position the dialog is centred on the screen's available
                      // area, within 2 px on each axis.
                      EXPECT_LE(std::abs(d->geometry().center().x() - area.center().x()), 2);
                      EXPECT_LE(std::abs(d->geometry().center().y() - area.center().y()), 2);
                      // The height follows the page: the radio group and the buttons.
                      EXPECT_EQ(
                          d->height(), MulDiv(d->PaPlaceHolderRG->sizeHint().height(), 105, 100) + 4 + 36);
                      d->CancelBtn->click();
                  }),
        QString());

    QPoint expected(40, 50);
    runPh(
        ptMail,
        [&](TPlaceHolderDialog* d) {
            int x = expected.x(), y = expected.y();
            // A given position is expected to land where FitIntoWorkArea moves it for the dialog's
            // size, so (40, 50) may be shifted to fit the work area.
            FitIntoWorkArea(x, y, d->width(), d->height());
            EXPECT_EQ(d->pos(), QPoint(x, y));
            PressKey(d, Qt::Key_Escape);
        },
        QString(), expected);
}
