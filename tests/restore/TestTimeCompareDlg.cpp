#include "TimeCompareDlg.h"

#include "DialogTestSupport.h"
#include "NumberEd.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

TEST(TimeCompareDlg, RestoreSettingsShowOnlyToleranceAndButtons)
{
    TTimeCompareDialog dlg;
    int diff = 2;
    bool dst = false;
    WhenModal([&](QWidget* w) {
        EXPECT_EQ(w, &dlg);
        EXPECT_FALSE(dlg.pnTop->isVisible());
        EXPECT_EQ(dlg.height(), dlg.pnCenter->height() + dlg.pnBottom->height());
        EXPECT_EQ(dlg.reTimeDiff->Value(), 2);
        dlg.reTimeDiff->SetValue(30);
        dlg.cbDstIgnore->setChecked(true);
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(dlg.Execute(QPoint(-1, -1), diff, dst));
    EXPECT_EQ(diff, 30);
    EXPECT_TRUE(dst);

    // Cancel changes nothing; the range keeps the tolerance within 1..7200.
    WhenModal([&](QWidget*) {
        EXPECT_TRUE(dlg.cbDstIgnore->isChecked());
        dlg.reTimeDiff->SetValue(99999);
        EXPECT_EQ(dlg.reTimeDiff->Value(), 7200);
        dlg.CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(QPoint(10, 10), diff, dst));
    EXPECT_EQ(diff, 30);
    EXPECT_TRUE(dst);
}

TEST(TimeCompareDlg, BackupFormWithAndWithoutSizeModes)
{
    TTimeCompareDialog dlg;
    int mode = cmTimeSize;
    int diff = 2;
    bool dst = false;
    int full = 0;
    WhenModal([&](QWidget*) {
        EXPECT_TRUE(dlg.pnTop->isVisible());
        EXPECT_TRUE(dlg.rbTimeSize->isChecked());
        full = dlg.height();
        dlg.rbSizeOnly->setChecked(true);
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(dlg.Execute(QPoint(-1, -1), false, true, false, mode, diff, dst));
    EXPECT_EQ(mode, cmSizeOnly);
    WhenModal([&](QWidget*) {
        EXPECT_FALSE(dlg.rbTimeSize->isVisible());
        EXPECT_FALSE(dlg.rbSizeOnly->isVisible());
        EXPECT_TRUE(dlg.rbNewer->isChecked());
        EXPECT_EQ(dlg.height(), full - 42);
        dlg.rbExact->setChecked(true);
        dlg.OKBtn->click();
    });
    mode = 7;
    EXPECT_TRUE(dlg.Execute(QPoint(-1, -1), true, true, true, mode, diff, dst));
    EXPECT_EQ(mode, cmExact);
}
