/*
 * Checks the progress bar's painted fill, its defaults and colours, its timer and status rules,
 * nudge stepping, and the bounce and wrap of the animated styles.
 */
#include "DialogTestSupport.h"
#include "Prgrss.h"

#include <QImage>

namespace {

QImage render(QWidget* w)
{
    // The image is filled white first so that any pixel the widget leaves unpainted reads as
    // white.
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(Qt::white);
    w->render(&img);
    return img;
}

TEST(Prgrss, PositionBarFillsItsShare)
{
    // Min 0, Max 100, Position 50, Border 0, 102 wide: inset 1, filled from
    // x = 1 up to (not including) x = 51.
    TNewProgressBar bar;
    bar.resize(102, 11);
    bar.SetBorder(0);
    bar.SetTransparent(false);
    bar.SetBackColor(Qt::white);
    bar.SetBarColor(Qt::blue);
    bar.SetPosition(50);
    const QImage img = render(&bar);
    const int y = 5;
    EXPECT_NE(img.pixel(0, y), QColor(Qt::blue).rgb()); // the frame
    EXPECT_EQ(img.pixel(1, y), QColor(Qt::blue).rgb());
    EXPECT_EQ(img.pixel(50, y), QColor(Qt::blue).rgb());
    EXPECT_EQ(img.pixel(51, y), QColor(Qt::white).rgb());
    // The top row at x = 50 holds the frame in the palette's Dark colour, not the bar colour.
    EXPECT_EQ(img.pixel(50, 0), bar.palette().color(QPalette::Dark).rgb());

    // Min equal to Max draws no bar rather than failing.
    bar.SetMax(0);
    EXPECT_EQ(render(&bar).pixel(1, y), QColor(Qt::white).rgb());
}

TEST(Prgrss, DefaultsAndColours)
{
    TNewProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(151, 11));
    EXPECT_EQ(bar.BarColor(), QColor(0x00, 0x70, 0xA0));
    EXPECT_EQ(bar.Style(), npsNormal);
    EXPECT_EQ(bar.ProgressStatus(), psOff);
    EXPECT_EQ(bar.Max(), 100);
    TCustomProgress pole;
    EXPECT_EQ(pole.BarColor(), QColor(Qt::blue));
    EXPECT_EQ(pole.BackColor(), QColor(Qt::red));
    // ColorFromBgr takes the low byte as red, so 0x0000FF gives red rather than blue.
    EXPECT_EQ(ColorFromBgr(0x0000FF), QColor(Qt::red));
}

TEST(Prgrss, StatusRunsTheTimerOnlyWhenOn)
{
    TNewProgressBar bar;
    bar.SetProgressStatus(psOn);
    EXPECT_TRUE(bar.TimerActive());
    // Pause stops the timer but keeps the status psOn; psNudge never runs the timer.
    bar.Pause(true);
    EXPECT_FALSE(bar.TimerActive());
    EXPECT_EQ(bar.ProgressStatus(), psOn);
    bar.Pause(false);
    EXPECT_TRUE(bar.TimerActive());
    bar.SetProgressStatus(psNudge);
    EXPECT_FALSE(bar.TimerActive());
    bar.Stop();
    EXPECT_FALSE(bar.TimerActive());
    // A style other than npsNormal starts the animation.
    bar.SetStyle(npsContinuous);
    // Switching to an animated style turns the status on and starts the animation at position 5.
    EXPECT_EQ(bar.ProgressStatus(), psOn);
    EXPECT_EQ(bar.ProgressCurrent(), 5);
    bar.SetStyle(npsNormal);
    EXPECT_EQ(bar.ProgressStatus(), psOff);
}

TEST(Prgrss, NudgeStepsEveryIntervalPlusOne)
{
    TCustomProgress p;
    int steps = 0;
    p.OnIncrement = [&] { ++steps; };
    p.Nudge(); // not in psNudge: nothing
    EXPECT_EQ(steps, 0);
    p.SetProgressStatus(psNudge);
    for (int i = 0; i < 22; ++i)
        p.Nudge();
    // Twenty-two nudges in psNudge produce two increments and leave the position at 4.
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(p.ProgressCurrent(), 4);
}

TEST(Prgrss, ReverseBlockBouncesAndContinuousWraps)
{
    TNewProgressBar bar;
    bar.resize(151, 11);
    bar.SetStyle(npsReverse);
    bar.Stop();
    while (bar.ProgressCurrent() < 99)
        bar.ProgressTimerTick();
    EXPECT_TRUE(bar.BarForward());
    // The bounce happens while painting: at 99 the bar still moves forward, and the render turns
    // it back to 0.
    render(&bar);
    EXPECT_EQ(bar.ProgressCurrent(), 0);
    EXPECT_FALSE(bar.BarForward());

    bar.SetStyle(npsContinuous);
    bar.Stop();
    while (bar.ProgressCurrent() < 151 + 50 - 5)
        bar.ProgressTimerTick();
    render(&bar);
    // Continuous style runs to 151 + 50 - 5 = 196 ticks; painting then wraps the position back to
    // 5.
    EXPECT_EQ(bar.ProgressCurrent(), 5);
}

} // namespace
