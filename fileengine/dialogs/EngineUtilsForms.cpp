// The widget half of EngineUtils: placing a window, shortening a text to a
// width and the combo histories, for the forms only.
#include "EngineUtils.h"

#include "ListUtils.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QScreen>

#include <cmath>

QPoint FitRectToWorkArea(const QScreen* Monitor, const QRect& R)
{
    if (!Monitor)
        return R.topLeft();
    const int m = static_cast<int>(std::lround(50 * Monitor->logicalDotsPerInch() / 96.0));
    const QRect w = Monitor->availableGeometry();
    // QRect's right and bottom are the last pixels inside; the work-area
    // rule counts the first pixel beyond.
    const int wRight = w.x() + w.width();
    const int wBottom = w.y() + w.height();
    int x = R.x();
    if (R.x() + R.width() > wRight)
        x = wRight - R.width() - m;
    if (x <= w.x())
        x = w.x() + m;
    int y = R.y();
    if (R.y() + R.height() > wBottom)
        y = wBottom - R.height() - m;
    if (y <= w.y())
        y = w.y() + m;
    return QPoint(x, y);
}

QString ShortenTextToWidth(const QString& S, const QFontMetrics& Canvas, int MaxWidth)
{
    if (S.size() <= 3)
        return S;
    const QString dots = QStringLiteral("...");
    const QString shortest = S.left(3) + dots;
    if (Canvas.horizontalAdvance(shortest) >= MaxWidth)
        return shortest;
    if (Canvas.horizontalAdvance(S) <= MaxWidth)
        return S;
    // Binary search for the longest head that fits with the dots.
    int lo = 3, hi = S.size() - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (Canvas.horizontalAdvance(S.left(mid) + dots) <= MaxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return S.left(lo) + dots;
}

void UpdateComboHistory(QComboBox* Combo)
{
    if (Combo)
        AddComboHistoryItem(Combo, Combo->currentText());
}

void AddToComboHistory(QComboBox* Combo, const QString& Text)
{
    if (Combo)
        AddComboHistoryItem(Combo, Text);
}
