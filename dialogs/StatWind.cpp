/*
 * Shows the progress of a long job in a non-modal window. ShowStatus sets the caption, the first
 * line, the Cancel button and the bar mode, and it shows the window on the first call; later calls
 * only refresh the texts and repaint at once. SetStatus and SetInfo shorten paths with
 * MinimizeName to the bar's width, and SetProgress clamps the bar's position. resizeEvent keeps
 * Cancel centred and the bar spanning the width, and a Cancel click only sets Stopped for the job
 * to read.
 */
#include "StatWind.h"

#include "Prgrss.h"
#include "WinUtils.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int CancelTop = 70;
constexpr int CancelWidth = 96;
constexpr int CancelHeight = 31;
constexpr int TextLeft = 10;
constexpr int TextWidth = 421;

} // namespace

QString MinimizeName(const QString& FileName, const QFontMetrics& Metrics, int Width)
{
    if (Metrics.horizontalAdvance(FileName) <= Width)
        return FileName;
    const QString ellipsis = QStringLiteral("...");
    QStringList parts = FileName.split(u'/');
    // A path with at most one slash has no folder to drop and is cut at its end.
    if (parts.size() > 2) {
        // parts[0] is the root ('' for an absolute path); the last is the name.
        const QString head = parts.first();
        const QString name = parts.last();
        QStringList dirs = parts.mid(1, parts.size() - 2);
        // Drops one folder per pass from the left. For /home/u/docs/a.txt the tries are
        // /.../u/docs/a.txt, /.../docs/a.txt and /.../a.txt, then .../a.txt after the loop.
        while (!dirs.isEmpty()) {
            dirs.removeFirst();
            QStringList t;
            t << head << ellipsis << dirs << name;
            const QString s = t.join(u'/');
            if (Metrics.horizontalAdvance(s) <= Width)
                return s;
        }
        const QString s = ellipsis + u'/' + name;
        if (Metrics.horizontalAdvance(s) <= Width)
            return s;
        // Even the bare name is too wide, so it is elided at the right.
        return Metrics.elidedText(s, Qt::ElideRight, Width);
    }
    return Metrics.elidedText(FileName, Qt::ElideRight, Width);
}

TStatusWindow::TStatusWindow(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("StatusWindow"));
    // No close box: the job ends the display.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DlgTr("Status"));
    setModal(false);
    SetHintKey(false);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setGeometry(TextLeft, 10, TextWidth, 16);

    btnCancel = NewButton(this, QStringLiteral("btnCancel"), DlgTr("Cancel"));
    btnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // At least the design width, or wider for a long translated caption.
    btnCancel->setGeometry(0, CancelTop, std::max(CancelWidth, ButtonCaptionWidth(btnCancel)), CancelHeight);
    SetCancelButton(btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, &TStatusWindow::btnCancelClick);

    ProgLabel = new QLabel(this);
    ProgLabel->setObjectName(QStringLiteral("ProgLabel"));
    ProgLabel->setTextFormat(Qt::PlainText);
    ProgLabel->setGeometry(TextLeft, 28, TextWidth, 16);

    pbStatus = new TNewProgressBar(this);
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    pbStatus->setGeometry(TextLeft, 45, TextWidth, 11);
    pbStatus->SetBackColor(palette().color(QPalette::Light));
    pbStatus->SetBarWidth(50);
    pbStatus->SetBorder(0);
    pbStatus->SetInterval(10);
    pbStatus->SetPosition(0);
    pbStatus->SetStyle(npsNormal);
    pbStatus->SetTransparent(false);

    resize(441, 106);
}

void TStatusWindow::ShowStatus(
    const QPoint& APos, const QString& Titel, const QString& Stat, bool AllowBreak, int AInterval)
{
    const bool wasHidden = !isVisible();
    Stopped = false;
    if (AllowBreak) {
        // The height either shows or cuts off the button row. At design geometry it is 70 + 31 + 5
        // = 106 with Cancel and 70 without.
        setFixedHeight(btnCancel->y() + btnCancel->height() + 5);
        btnCancel->setVisible(true);
    } else {
        setFixedHeight(btnCancel->y());
        btnCancel->setVisible(false);
    }
    if (wasHidden || !Titel.isEmpty())
        setWindowTitle(Titel);
    ProgLabel->clear();
    StatusLabel->setText(Stat);
    // The bar's mode and position are set only on the first showing, so the repeated calls of a
    // running job neither restart the animation nor reset the position.
    if (wasHidden) {
        if (AInterval > 0) {
            pbStatus->SetStyle(npsContinuous);
            pbStatus->SetInterval(AInterval);
            pbStatus->setVisible(true);
        } else if (AInterval < 0) {
            pbStatus->SetStyle(npsNormal);
            pbStatus->SetPosition(0);
            pbStatus->setVisible(true);
        } else {
            pbStatus->setVisible(false);
        }
        SetFormPosition(this, APos, false);
        // Centres Cancel for the width SetFormPosition left; resizeEvent does the same on later
        // size changes.
        btnCancel->move((width() - btnCancel->width()) / 2, btnCancel->y());
        show();
    } else {
        // The caller keeps the main thread busy: paint the new texts now.
        repaint();
    }
}

void TStatusWindow::SetStatus(const QString& Text)
{
    // Measured in this label's own font.
    StatusLabel->setText(MinimizeName(Text, StatusLabel->fontMetrics(), pbStatus->width()));
}

void TStatusWindow::SetInfo(const QString& Text)
{
    ProgLabel->setText(MinimizeName(Text, ProgLabel->fontMetrics(), pbStatus->width()));
}

void TStatusWindow::SetProgress(int Value)
{
    // The upper bound is at least Min, which keeps the lo <= hi precondition of std::clamp even if
    // Max lies below Min. In that case every value becomes Min.
    pbStatus->SetPosition(std::clamp(Value, pbStatus->Min(), std::max(pbStatus->Min(), pbStatus->Max())));
}

void TStatusWindow::resizeEvent(QResizeEvent* Event)
{
    btnCancel->move((width() - btnCancel->width()) / 2, btnCancel->y());
    // Keeps TextLeft margins on both sides: a window 441 wide gives a bar of 421 pixels.
    pbStatus->resize(width() - 2 * TextLeft, pbStatus->height());
    TLvDialog::resizeEvent(Event);
}

void TStatusWindow::btnCancelClick()
{
    // Only a flag: the job must poll Stopped, and the window stays shown.
    Stopped = true;
}
