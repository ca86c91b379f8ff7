/*
 * Draws two animated progress indicators. TCustomProgress keeps an offset, FProgressCurrent, that
 * a timer (status psOn) or counted calls to Nudge (status psNudge) advance by FIncr, and paints a
 * moving striped pole from it. TNewProgressBar reuses that offset and timer but paints either a
 * bar filled from Min, Max and Position (npsNormal), a fixed-width bar that bounces (npsReverse)
 * or one that sweeps across repeatedly (npsContinuous). Setters repaint only on a change; SetStyle
 * always resets the animation.
 */
#include "Prgrss.h"

#include "WinUtils.h"

#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <QTimer>

#include <algorithm>

QColor ColorFromBgr(std::uint32_t Value)
{
    // The low byte is red, the next green, the third blue: 0xFF0000 gives (0, 0, 255) and 0x0000FF
    // gives (255, 0, 0).
    return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// ---------------------------------------------------------------- TCustomProgress

TCustomProgress::TCustomProgress(QWidget* Parent)
    : QWidget(Parent)
{
    FProgressForeColor = ColorFromBgr(0xFF0000);
    FProgressBackColor = ColorFromBgr(0x0000FF);
    FProgressTimer = new QTimer(this);
    FProgressTimer->setInterval(FProgressInterval);
    connect(FProgressTimer, &QTimer::timeout, this, &TCustomProgress::ProgressTimerTick);
    resize(150, 14);
}

void TCustomProgress::Pause(bool Paused)
{
    // Stops or restarts the timer without changing the status.
    if (Paused)
        FProgressTimer->stop();
    else
        FProgressTimer->start();
}

void TCustomProgress::SetProgressStatus(TProgressStatus Value)
{
    if (Value == FProgressStatus)
        return;
    FProgressStatus = Value;
    // Only psOn runs the timer; under psNudge the offset advances only through Nudge.
    if (Value == psOn)
        FProgressTimer->start();
    else
        FProgressTimer->stop();
    // Each change into psNudge starts the nudge count again.
    if (Value == psNudge)
        NudgeCounter = 0;
    update();
}

void TCustomProgress::Nudge()
{
    if (FProgressStatus != psNudge)
        return;
    // The interval doubles as the nudge threshold: with 100, every 101st call advances one step.
    if (++NudgeCounter > FProgressInterval) {
        ProgressTimerTick();
        NudgeCounter = 0;
    }
}

void TCustomProgress::ProgressTimerTick()
{
    // The offset is not bounded here; each Paint wraps it.
    FProgressCurrent += FIncr;
    if (OnIncrement)
        OnIncrement();
    update();
}

void TCustomProgress::SetIncrement(int Value)
{
    if (Value != FIncr) {
        FIncr = Value;
        update();
    }
}

void TCustomProgress::SetInterval(int Value)
{
    if (Value != FProgressInterval) {
        FProgressInterval = Value;
        // The new interval also changes the number of nudges per step.
        FProgressTimer->setInterval(Value);
        update();
    }
}

void TCustomProgress::SetBarColor(const QColor& Value)
{
    if (Value != FProgressForeColor) {
        FProgressForeColor = Value;
        update();
    }
}

void TCustomProgress::SetBackColor(const QColor& Value)
{
    if (Value != FProgressBackColor) {
        FProgressBackColor = Value;
        update();
    }
}

bool TCustomProgress::TimerActive() const
{
    return FProgressTimer->isActive();
}

void TCustomProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    Paint(p);
}

void TCustomProgress::Paint(QPainter& Canvas)
{
    // A striped barber pole that moves by the animation offset.
    const int w = width(), h = height();
    // Wraps at one stripe period of 2h; with a height of 14 the offset runs from 0 to 27.
    if (FProgressCurrent >= 2 * h)
        FProgressCurrent = 0;
    Canvas.fillRect(rect(), FProgressBackColor);
    Canvas.setPen(FProgressForeColor);
    Canvas.setBrush(FProgressForeColor);
    // Running the stripe starts up to w + h keeps both edges covered whatever the offset.
    for (int x = 0; x <= w + h; x += 2 * h) {
        const int x1 = x + FProgressCurrent;
        QPolygon stripe;
        // A parallelogram leaning left, its top running from x1 - h to x1 and its bottom from x1 -
        // 2h to x1 - h, inset by one pixel at top and bottom.
        stripe << QPoint(x1 - h, 1) << QPoint(x1, 1) << QPoint(x1 - h, h - 1) << QPoint(x1 - 2 * h, h - 1);
        Canvas.drawPolygon(stripe);
    }
}

// ---------------------------------------------------------------- TNewProgressBar

TNewProgressBar::TNewProgressBar(QWidget* Parent)
    : TCustomProgress(Parent)
{
    // 0xA07000 gives red 0, green 0x70 and blue 0xA0.
    FProgressForeColor = ColorFromBgr(0xA07000);
    FProgressBackColor = palette().color(QPalette::Button);
    resize(151, 11);
    Reset();
}

void TNewProgressBar::Reset()
{
    // Normal style: position 0 and no timer. The animated styles run the timer; reverse starts at
    // the left moving forward, continuous starts its offset at a tenth of the bar width (3 for a
    // width of 30).
    if (FStyle == npsNormal) {
        FPos = 0;
        SetProgressStatus(psOff);
    } else {
        SetProgressStatus(psOn);
        if (FStyle == npsReverse) {
            FProgressCurrent = 0;
            FBarFwd = true;
        } else {
            FProgressCurrent = FBarWidth / 10;
        }
    }
    update();
}

void TNewProgressBar::SetBarWidth(int Value)
{
    if (Value != FBarWidth) {
        FBarWidth = Value;
        update();
    }
}

void TNewProgressBar::SetBorder(int Value)
{
    if (Value != FBorder) {
        FBorder = Value;
        update();
    }
}

void TNewProgressBar::SetFlat(bool Value)
{
    if (Value != FFlat) {
        FFlat = Value;
        update();
    }
}

void TNewProgressBar::SetTransparent(bool Value)
{
    if (Value != FTrans) {
        FTrans = Value;
        update();
    }
}

void TNewProgressBar::SetMin(int Value)
{
    if (Value != FMin) {
        FMin = Value;
        update();
    }
}

void TNewProgressBar::SetMax(int Value)
{
    if (Value != FMax) {
        FMax = Value;
        update();
    }
}

void TNewProgressBar::SetPosition(int Value)
{
    if (Value != FPos) {
        FPos = Value;
        update();
    }
}

void TNewProgressBar::SetStyle(TNewProgressBarStyle Value)
{
    // Resets even when the style is unchanged, restarting any animation.
    FStyle = Value;
    Reset();
}

void TNewProgressBar::Paint(QPainter& Canvas)
{
    const int w = width(), h = height();
    QColor back = FProgressBackColor;
    const QColor fore = FProgressForeColor;
    // Transparent: the colour of the parent shows through.
    if (FTrans)
        back = parentWidget() ? parentWidget()->palette().color(parentWidget()->backgroundRole())
                              : palette().color(QPalette::Window);

    // Frame in the shadow colour over the background.
    const int penWidth = 1;
    // Fills the background, then draws a frame in the dark palette colour.
    Canvas.fillRect(rect(), back);
    Canvas.setPen(QPen(palette().color(QPalette::Dark), penWidth));
    Canvas.setBrush(Qt::NoBrush);
    Canvas.drawRect(0, 0, w - 1, h - 1);
    // Unless flat, the right and bottom edges are redrawn in the light colour over the dark frame.
    if (!FFlat) {
        Canvas.setPen(QPen(palette().color(QPalette::Light), penWidth));
        Canvas.drawLine(w - 1, 0, w - 1, h - 1);
        Canvas.drawLine(w - 1, h - 1, 0, h - 1);
    }

    // The bar is inset by border plus pen; when that exceeds half the height it shrinks to h / 2 -
    // 1, so a height of 11 with border 8 gives 4 and a bar 3 pixels high.
    int a = FBorder + penWidth;
    if (a > h / 2)
        a = h / 2 - 1;

    int left = a, right = a;
    switch (FStyle) {
    case npsNormal:
        // Equal Min and Max leave the bar empty. With w = 104, inset 2, range 0 to 100 and
        // position 50: right = 2 + 50 * 100 / 100 = 52.
        if (FMax != FMin)
            right = a + MulDiv(FPos - FMin, w - 2 * a, FMax - FMin);
        break;
    case npsReverse:
        // Reaching the far end restarts the offset and reverses the direction.
        if (FProgressCurrent >= w - FBarWidth - 2) {
            FProgressCurrent = 0;
            FBarFwd = !FBarFwd;
        }
        // Moving backward mirrors the forward position from the right end.
        left = FBarFwd ? a + FProgressCurrent : w - FBarWidth - a - FProgressCurrent;
        right = left + FBarWidth;
        break;
    case npsContinuous:
        // With w = 151 and a bar of 30 the offset wraps at 151 + 30 - 3 = 178 and restarts at 3,
        // so the bar re-enters with a tenth visible.
        if (FProgressCurrent >= w + FBarWidth - FBarWidth / 10)
            FProgressCurrent = FBarWidth / 10;
        left = FProgressCurrent - FBarWidth;
        // The trailing edge stops at the inset while the bar enters.
        if (left < 2)
            left = a;
        right = std::min(FProgressCurrent, w - a);
        break;
    }
    // Nothing is drawn when the bar has no width.
    if (right > left)
        Canvas.fillRect(QRect(left, a, right - left, h - 2 * a), fore);
}
