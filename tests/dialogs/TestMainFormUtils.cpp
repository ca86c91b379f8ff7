// Where the main windows open: inside the work area, shrunk to it where
// their minimum allows.
#include "MainFormUtils.h"

#include "TestSupport.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

TEST(MainFormUtils, WindowsAreFittedIntoTheWorkArea)
{
    const QRect work(0, 0, 1024, 700);
    struct TCase {
        QRect Frame;
        QSize Minimum;
        QRect Expected;
    };
    const TCase cases[] = {
        // Inside already: left alone.
        { QRect(10, 10, 600, 400), QSize(100, 100), QRect(10, 10, 600, 400) },
        // Beyond the right edge: moved in with the margin.
        { QRect(700, 100, 600, 400), QSize(100, 100), QRect(374, 100, 600, 400) },
        // Taller than the screen: shrunk to it less the margins, then in.
        { QRect(50, 50, 900, 700), QSize(619, 577), QRect(50, 50, 900, 600) },
        // The minimum allows no margins: as large as the work area.
        { QRect(50, 50, 900, 700), QSize(619, 650), QRect(50, 50, 900, 650) },
        // A minimum larger than the work area wins; the top-left stays in.
        { QRect(50, 50, 900, 800), QSize(619, 750), QRect(50, 50, 900, 750) },
        // Left of and above the work area.
        { QRect(-200, -30, 400, 300), QSize(100, 100), QRect(50, 50, 400, 300) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitWindowToWorkArea(work, c.Frame, c.Minimum, 50), c.Expected)
            << c.Frame.x() << "," << c.Frame.y() << " " << c.Frame.width() << "x" << c.Frame.height();
    // A work area that does not start at 0 (a panel on the left or top).
    EXPECT_EQ(FitWindowToWorkArea(QRect(60, 30, 964, 670), QRect(0, 0, 300, 200), QSize(10, 10), 50),
        QRect(110, 80, 300, 200));
}

TEST(MainFormUtils, AWindowLargerThanASmallScreenOpensInsideIt)
{
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* body = new QWidget(&form);
    body->setMinimumSize(600, 550);
    layout->addWidget(body);
    form.resize(900, 700);
    form.move(50, 50);
    PlaceInWorkArea(&form);
    SetPlacementWorkArea(QRect());
    const QRect r = form.frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    EXPECT_EQ(form.width(), 900);
    EXPECT_GE(form.height(), form.minimumSizeHint().height());
}
