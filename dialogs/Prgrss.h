#pragma once
// Custom-drawn progress controls: TCustomProgress, a timer-driven striped
// bar, and TNewProgressBar, a flat bar that shows a position between Min and
// Max or, while a job's length is unknown, a moving block.
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;
class QTimer;

enum TProgressStatus { psOn, psOff, psNudge };
enum TNewProgressBarStyle { npsNormal, npsReverse, npsContinuous };

// A colour written as the suite's settings write it: 0x00BBGGRR.
QColor ColorFromBgr(std::uint32_t Value);

class TCustomProgress : public QWidget {
    Q_OBJECT
public:
    explicit TCustomProgress(QWidget* Parent = nullptr);

    // The animation runs (psOn), stops (psOff) or advances only by Nudge.
    void Start() { SetProgressStatus(psOn); }
    void Stop() { SetProgressStatus(psOff); }
    // Holds the timer while Paused; the status stays.
    void Pause(bool Paused);
    // One outside tick in psNudge: a step every Interval + 1 nudges.
    void Nudge();

    TProgressStatus ProgressStatus() const { return FProgressStatus; }
    void SetProgressStatus(TProgressStatus Value);
    int ProgressCurrent() const { return FProgressCurrent; }
    int Increment() const { return FIncr; }
    void SetIncrement(int Value);
    int Interval() const { return FProgressInterval; }
    void SetInterval(int Value);
    QColor BarColor() const { return FProgressForeColor; }
    void SetBarColor(const QColor& Value);
    QColor BackColor() const { return FProgressBackColor; }
    void SetBackColor(const QColor& Value);
    bool TimerActive() const;

    // Called at every animation step.
    std::function<void()> OnIncrement;

    // One animation step (the timer's tick).
    void ProgressTimerTick();

protected:
    void paintEvent(QPaintEvent* Event) override;
    virtual void Paint(QPainter& Canvas);

    TProgressStatus FProgressStatus = psOff;
    QTimer* FProgressTimer;
    QColor FProgressForeColor;
    QColor FProgressBackColor;
    int FProgressInterval = 10;
    int FProgressCurrent = 0;
    int FIncr = 2;
    int NudgeCounter = 0;
};

class TNewProgressBar : public TCustomProgress {
    Q_OBJECT
public:
    explicit TNewProgressBar(QWidget* Parent = nullptr);

    // Restarts the position (npsNormal) or the animation (other styles).
    void Reset();

    int BarWidth() const { return FBarWidth; }
    void SetBarWidth(int Value);
    int Border() const { return FBorder; }
    void SetBorder(int Value);
    bool Flat() const { return FFlat; }
    void SetFlat(bool Value);
    bool Transparent() const { return FTrans; }
    void SetTransparent(bool Value);
    int Min() const { return FMin; }
    void SetMin(int Value);
    int Max() const { return FMax; }
    void SetMax(int Value);
    int Position() const { return FPos; }
    void SetPosition(int Value);
    TNewProgressBarStyle Style() const { return FStyle; }
    void SetStyle(TNewProgressBarStyle Value);
    bool BarForward() const { return FBarFwd; }

protected:
    void Paint(QPainter& Canvas) override;

private:
    int FBarWidth = 50;
    int FBorder = 1;
    int FPos = 0;
    int FMin = 0;
    int FMax = 100;
    bool FBarFwd = true;
    bool FFlat = true;
    bool FTrans = true;
    TNewProgressBarStyle FStyle = npsNormal;
};
