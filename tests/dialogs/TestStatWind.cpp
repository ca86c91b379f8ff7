/*
 * Checks the status window used during long work. ShowStatus opens it, or refreshes it if it is
 * already showing, with a caption, a status line, an optional Cancel button and a bar mode. Cancel
 * or Esc sets Stopped, and the next ShowStatus clears it again. SetProgress, SetStatus and SetInfo
 * then update the bar and the two text lines, and MinimizeName shortens a path to a pixel width.
 */
#include "DialogTestSupport.h"
#include "Prgrss.h"
#include "StatWind.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

TEST(StatWind, CancelSetsStoppedUntilTheNextShow)
{
    TStatusWindow w;
    // true shows the Cancel button; -1 as the bar argument gives a visible normal bar.
    w.ShowStatus(DefaultDialogPos, QStringLiteral("Restore"), QStringLiteral("Scanning"), true, -1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.btnCancel->isVisible());
    // The Cancel row makes the window 106 pixels high, against 70 without it below, and the button
    // is centred horizontally.
    EXPECT_EQ(w.height(), 70 + 31 + 5);
    EXPECT_EQ(w.btnCancel->x(), (w.width() - w.btnCancel->width()) / 2);
    EXPECT_FALSE(w.Stopped);
    w.btnCancel->click();
    EXPECT_TRUE(w.Stopped);
    EXPECT_TRUE(w.isVisible()); // stays until its owner hides it
    // A new show clears Stopped; the empty title leaves the caption alone because the window is
    // still visible.
    w.ShowStatus(DefaultDialogPos, QString(), QStringLiteral("next"), true, -1);
    EXPECT_FALSE(w.Stopped);
    // Esc delivered at the Cancel button acts like a click.
    PressKey(&w, Qt::Key_Escape, Qt::NoModifier, w.btnCancel);
    EXPECT_TRUE(w.Stopped);

    // Without AllowBreak there is no button and Esc does nothing.
    w.ShowStatus(DefaultDialogPos, QString(), QStringLiteral("busy"), false, -1);
    EXPECT_FALSE(w.btnCancel->isVisible());
    EXPECT_EQ(w.height(), 70);
    // With the button hidden, Esc sent to the window leaves Stopped false.
    PressKey(&w, Qt::Key_Escape, Qt::NoModifier, &w);
    EXPECT_FALSE(w.Stopped);
}

TEST(StatWind, BarIsSetUpOnlyWhenShown)
{
    TStatusWindow w;
    // A bar argument of 0 hides the bar, -1 shows a normal one, and a positive value gives a
    // continuous bar animated at that interval (25 below).
    w.ShowStatus(DefaultDialogPos, QStringLiteral("First"), QStringLiteral("a"), false, 0);
    EXPECT_FALSE(w.pbStatus->isVisible());
    w.hide();
    w.ShowStatus(DefaultDialogPos, QStringLiteral("Second"), QStringLiteral("b"), false, -1);
    EXPECT_TRUE(w.pbStatus->isVisible());
    EXPECT_EQ(w.pbStatus->Style(), npsNormal);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Second"));

    // A visible window keeps its caption for an empty title and its bar style.
    w.ShowStatus(DefaultDialogPos, QString(), QStringLiteral("c"), false, 25);
    // While the window is visible, this call changed neither caption nor bar style, even though it
    // passed an empty title and 25.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Second"));
    EXPECT_EQ(w.pbStatus->Style(), npsNormal);
    EXPECT_EQ(w.StatusLabel->text(), QStringLiteral("c"));

    w.hide();
    // After hide the same arguments take effect: the empty title clears the caption and 25 sets up
    // a continuous, running bar.
    w.ShowStatus(DefaultDialogPos, QString(), QStringLiteral("d"), false, 25);
    EXPECT_EQ(w.windowTitle(), QString());
    EXPECT_EQ(w.pbStatus->Style(), npsContinuous);
    EXPECT_EQ(w.pbStatus->Interval(), 25);
    EXPECT_TRUE(w.pbStatus->TimerActive());
}

TEST(StatWind, ProgressIsClampedAndLinesShortened)
{
    TStatusWindow w;
    w.ShowStatus(DefaultDialogPos, QStringLiteral("t"), QStringLiteral("s"), false, -1);
    // SetProgress keeps the position in 0..100: 150 becomes 100 and -5 becomes 0.
    w.SetProgress(150);
    EXPECT_EQ(w.pbStatus->Position(), 100);
    w.SetProgress(-5);
    EXPECT_EQ(w.pbStatus->Position(), 0);
    w.SetProgress(42);
    EXPECT_EQ(w.pbStatus->Position(), 42);

    const QString longPath
        = QStringLiteral("/home/user/") + QString(80, u'd') + QStringLiteral("/more/file.txt");
    // A path wider than the bar is shortened with "..." in place of leading folders, and the file
    // name is kept.
    w.SetStatus(longPath);
    EXPECT_LE(w.StatusLabel->fontMetrics().horizontalAdvance(w.StatusLabel->text()), w.pbStatus->width());
    EXPECT_TRUE(w.StatusLabel->text().endsWith(QStringLiteral("/file.txt")));
    EXPECT_TRUE(w.StatusLabel->text().contains(QStringLiteral("...")));
    w.SetInfo(QStringLiteral("short"));
    EXPECT_EQ(w.ProgLabel->text(), QStringLiteral("short"));
    // ShowStatus clears the second line.
    w.ShowStatus(DefaultDialogPos, QString(), QStringLiteral("s"), false, -1);
    EXPECT_EQ(w.ProgLabel->text(), QString());
}

TEST(StatWind, MinimizeNameDropsFoldersFromTheLeft)
{
    const QFontMetrics fm(QApplication::font());
    const QString path = QStringLiteral("/data/backup/monday/photos/img.jpg");
    // A width that already fits leaves the path unchanged.
    EXPECT_EQ(MinimizeName(path, fm, 10000), path);
    const int w = fm.horizontalAdvance(QStringLiteral("/.../photos/img.jpg"));
    // Trace: at exactly the width of "/.../photos/img.jpg", the folders data, backup and monday
    // are dropped from the left; the narrower width below drops photos as well.
    EXPECT_EQ(MinimizeName(path, fm, w), QStringLiteral("/.../photos/img.jpg"));
    EXPECT_EQ(MinimizeName(path, fm, fm.horizontalAdvance(QStringLiteral("/.../img.jpg"))),
        QStringLiteral("/.../img.jpg"));
    const QString tiny = MinimizeName(path, fm, fm.horizontalAdvance(QStringLiteral("img")));
    // Even narrower than the file name, the result still fits the width.
    EXPECT_LE(fm.horizontalAdvance(tiny), fm.horizontalAdvance(QStringLiteral("img")));
}
