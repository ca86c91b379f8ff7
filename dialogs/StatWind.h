#pragma once
// A small non-modal window with two text lines, a progress bar and an
// optional Cancel button, shown during a long job on the main thread. The job
// polls Stopped to learn that the user pressed Cancel.
#include "DialogBase.h"

class QLabel;
class QPushButton;
class TNewProgressBar;

class TStatusWindow : public TLvDialog {
    Q_OBJECT
public:
    explicit TStatusWindow(QWidget* Parent = nullptr);

    // Shows or refreshes the window. AllowBreak shows the Cancel button.
    // The bar is set up only when the window was hidden: AInterval above 0
    // animates a moving block every AInterval ms, below 0 shows a position,
    // 0 hides the bar. A visible window keeps its caption for an empty Titel.
    void ShowStatus(
        const QPoint& APos, const QString& Titel, const QString& Stat, bool AllowBreak, int AInterval);

    // The first line, shortened to the bar's width.
    void SetStatus(const QString& Text);
    // The second line, shortened to the bar's width.
    void SetInfo(const QString& Text);
    // The bar's position, kept within its Min and Max.
    void SetProgress(int Value);

    QLabel* StatusLabel;
    QPushButton* btnCancel;
    QLabel* ProgLabel;
    TNewProgressBar* pbStatus;
    // Set when the user pressed Cancel (or Esc); cleared by ShowStatus.
    bool Stopped = false;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void btnCancelClick();
};

// Shortens a path to Width pixels in the font of Metrics: folders after the
// first component give way to "..." from the left until it fits; the file
// name is cut at the end as the last resort.
QString MinimizeName(const QString& FileName, const QFontMetrics& Metrics, int Width);
