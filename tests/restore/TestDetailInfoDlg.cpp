/*
 * Checks the detail dialog that ShowDetailInfo shows modally: its title, info text and detail
 * lines, and the Details button, which unfolds the list by DetailsHeight and folds it back to the
 * top panel's height. It also checks that the global DetailInfoDialog is used for one call and
 * left null, and that an empty title falls back to "Information".
 */
#include "DetailInfoDlg.h"

#include "DialogTestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(DetailInfoDlg, OpensFoldedAndUnfoldsTheErrorList)
{
    DetailInfoDialog = new TDetailInfoDialog;
    const QStringList details
        = { QStringLiteral("Error restoring file: /b/x"), QStringLiteral("   Corrupt file") };
    bool ran = false;
    // The handler runs while ShowDetailInfo waits on the modal dialog. ran proves it was reached,
    // because a failed ASSERT only returns from the lambda.
    WhenModal([&](QWidget* w) {
        auto* dlg = qobject_cast<TDetailInfoDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        ran = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Restore files"));
        EXPECT_EQ(dlg->laInfo->text(), QStringLiteral("2 files copied - 1 errors"));
        EXPECT_EQ(dlg->lbDetails->count(), 2);
        const int folded = dlg->height();
        EXPECT_EQ(folded, dlg->pnTop->height());
        EXPECT_FALSE(dlg->lbDetails->isVisible());
        // Two clicks must return to exactly the folded height.
        dlg->btDetails->click();
        EXPECT_EQ(dlg->height(), folded + TDetailInfoDialog::DetailsHeight);
        EXPECT_TRUE(dlg->lbDetails->isVisible());
        dlg->btDetails->click();
        EXPECT_EQ(dlg->height(), folded);
        dlg->OKBtn->click();
    });
    ShowDetailInfo(QPoint(-1, -1), QStringLiteral("Restore files"),
        QStringLiteral("2 files copied - 1 errors"), iiError, details);
    EXPECT_TRUE(ran);
    // The dialog made at start is used once; later calls make their own.
    EXPECT_EQ(DetailInfoDialog, nullptr);
    WhenModal([](QWidget* w) {
        auto* dlg = qobject_cast<TDetailInfoDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Information"));
        dlg->OKBtn->click();
    });
    // An empty title with iiInfo yields the "Information" title.
    ShowDetailInfo(QPoint(20, 20), QString(), QStringLiteral("info"), iiInfo, {});
}
