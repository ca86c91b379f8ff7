// The widget half of WinUtils (lvfoundationforms): placing, measuring and
// scaling forms and controls.
#include "WinUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>

// Returns the screen that holds Pos; otherwise it returns the screen whose rectangle is closest to
// Pos, measured by squared distance to the rectangle's nearest edge. If no screen comes closer, it
// keeps the primary screen.
QScreen* ScreenNearest(const QPoint& Pos)
{
    if (QScreen* s = QGuiApplication::screenAt(Pos))
        return s;
    QScreen* best = QGuiApplication::primaryScreen();
    long long bestDist = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // On each axis the gap is zero while Pos lies within the rectangle's span. For example,
        // Pos (2000, 100) against a screen spanning x 0..1919 gives dx 81, dy 0 and d 6561.
        // Squares are compared so no root is taken, and long long keeps the products from
        // overflowing int.
        const long long dx = Pos.x() < g.left() ? g.left() - Pos.x()
            : Pos.x() > g.right()               ? Pos.x() - g.right()
                                                : 0;
        const long long dy = Pos.y() < g.top() ? g.top() - Pos.y()
            : Pos.y() > g.bottom()             ? Pos.y() - g.bottom()
                                               : 0;
        const long long d = dx * dx + dy * dy;
        // The strict less-than keeps the first of two equally near screens.
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = s;
        }
    }
    return best;
}

// Moves X and Y in place so that a Width by Height rectangle at them fits the work area of the
// screen nearest its top-left corner. Nothing changes when there is no screen.
void FitIntoWorkArea(int& X, int& Y, int Width, int Height)
{
    QScreen* s = ScreenNearest(QPoint(X, Y));
    if (!s)
        return;
    FitIntoArea(X, Y, Width, Height, s->availableGeometry(), ScreenPPI(s));
}

// For a window, move() takes the frame's top-left, which matches the frame geometry read here, so
// the borders are fitted too.
void FitFormIntoWorkArea(QWidget* Form)
{
    const QRect g = Form->frameGeometry();
    int x = g.x(), y = g.y();
    FitIntoWorkArea(x, y, g.width(), g.height());
    Form->move(x, y);
}

namespace {

// The window a dialog belongs to: its parent's window, else the window in
// front (a modal dialog that asks, the main window), else the main window,
// also while another program has the focus: the programs' main windows are
// plain windows, no QMainWindow.
QWidget* mainForm(const QWidget* except)
{
    // A parent counts only while its window is shown; a hidden parent falls through to the active
    // windows.
    if (QWidget* p = except->parentWidget(); p && p->window()->isVisible())
        return p->window();
    // The modal widget is tried first, so a dialog opened from a modal dialog centres on that
    // dialog.
    for (QWidget* a : { QApplication::activeModalWidget(), QApplication::activeWindow() })
        if (a && a != except && a->isVisible())
            return a;
    QWidget* main = nullptr;
    // The first visible plain top-level window is taken, and any QMainWindow replaces it, so the
    // last QMainWindow wins when there is one. Dialogs and tool windows, whose type is not
    // Qt::Window, never count.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && w->windowType() == Qt::Window
            && (!main || qobject_cast<QMainWindow*>(w)))
            main = w;
    return main;
}

} // namespace

void CentreOnMainForm(QWidget* Form)
{
    // The size the form has now with its frame; a frame geometry asked for
    // before the first showing can still hold an older size.
    QSize size = Form->size();
    // windowHandle() is null before the native window exists; the size then lacks the frame.
    if (const QWindow* w = Form->windowHandle()) {
        const QMargins m = w->frameMargins();
        size += QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    QRect around;
    if (QWidget* m = mainForm(Form)) {
        around = m->frameGeometry();
        // Over what can be seen of it: a window may hang over the screen's
        // edges, wider in one language than in another.
        if (const QScreen* s = m->screen()) {
            // If the main form lies wholly outside its screen's work area, the intersection is
            // empty and the full frame is kept.
            const QRect visible = around.intersected(s->availableGeometry());
            if (!visible.isEmpty())
                around = visible;
        }
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        around = s->availableGeometry();
    } else {
        return;
    }
    // Example: around at (0,0), 1920x1080, with size 400x300 gives (760, 390).
    int x = around.x() + (around.width() - size.width()) / 2;
    int y = around.y() + (around.height() - size.height()) / 2;
    // The main form may lie partly off the screen; the dialog may not.
    if (QScreen* s = ScreenNearest(around.center())) {
        const QRect a = s->availableGeometry();
        // The upper bound is applied first, then the lower, so a form wider or taller than the
        // area keeps its left or top edge on the area's edge.
        x = std::max(a.x(), std::min(x, a.x() + a.width() - size.width()));
        y = std::max(a.y(), std::min(y, a.y() + a.height() - size.height()));
    }
    Form->move(x, y);
}

void SetFormPosition(QWidget* Form, const QPoint& Pos, bool AtBottom)
{
    // A negative value on either axis means there is no stored position, so the form is centred
    // instead.
    if (Pos.x() < 0 || Pos.y() < 0) {
        // The dialog base centres again when the form shows with its final size.
        Form->setProperty("CentreOnShow", true);
        CentreOnMainForm(Form);
        return;
    }
    // Cleared so that a stored position is not replaced by centring later.
    Form->setProperty("CentreOnShow", false);
    int x = Pos.x(), y = Pos.y();
    const QSize size = Form->frameGeometry().size();
    // Pos is then the bottom-left corner: Pos (100, 500) with a frame 200 high gives y 300.
    if (AtBottom)
        y -= size.height();
    FitIntoWorkArea(x, y, size.width(), size.height());
    Form->move(x, y);
}

void PlaceFormOnScreen(QWidget* Form, const QPoint& Pos)
{
    // Without a position, the form is centred on the work area of the active window's screen, else
    // the primary screen, without fitting. The client size is used here and below, not the frame.
    if (Pos.x() < 0 || Pos.y() < 0) {
        const QWidget* active = QApplication::activeWindow();
        QScreen* s = active ? active->screen() : QGuiApplication::primaryScreen();
        if (s)
            Form->move(s->availableGeometry().center() - QPoint(Form->width() / 2, Form->height() / 2));
        return;
    }
    int x = Pos.x();
    int y = Pos.y();
    FitIntoWorkArea(x, y, Form->width(), Form->height());
    Form->move(x, y);
}

void FitClientWidthToButton(QWidget* Form, QWidget* Button, int Margin)
{
    // The button's right edge in the form's coordinates plus Margin: a button at x 300, 80 wide,
    // with Margin 10 gives 390.
    const int w = Button->x() + Button->width() + Margin;
    // On a form whose minimum width equals its maximum, resize() would be clamped, so the fixed
    // width is set instead.
    if (Form->minimumWidth() == Form->maximumWidth())
        Form->setFixedWidth(w);
    else
        Form->resize(w, Form->height());
}

// The widest of the lines TextLines yields, in pixels; empty text gives 0.
int MaxTextWidth(const QString& Text, const QFontMetrics& Metrics)
{
    if (Text.isEmpty())
        return 0;
    int w = 0;
    for (const QString& l : TextLines(Text))
        w = std::max(w, Metrics.horizontalAdvance(l));
    return w;
}

// Measures Text as one line; line breaks are not split here, unlike in MaxTextWidthForFont.
int TextWidthForFont(const QString& Text, const QFont& Font)
{
    return QFontMetrics(Font).horizontalAdvance(Text);
}

int MaxTextWidthForFont(const QString& Text, const QFont& Font)
{
    return MaxTextWidth(Text, QFontMetrics(Font));
}

int MaxStringsWidthForFont(const QStringList& Strings, const QFont& Font)
{
    const QFontMetrics fm(Font);
    int w = 0;
    for (const QString& s : Strings)
        w = std::max(w, fm.horizontalAdvance(s));
    return w;
}

QSize TextExtentForFont(const QString& Text, const QFont& Font)
{
    const QFontMetrics fm(Font);
    // Height is the line count times the font's line height, with no extra leading; 3 lines at 16
    // pixels give 48.
    return QSize(MaxTextWidth(Text, fm), TextLineCount(Text) * fm.height());
}

// ---------------------------------------------------------------- density

int ScreenPPI(const QScreen* Screen)
{
    // The logical density, rounded. With no screen the result is ReferencePPI, so the scaling
    // functions below then scale by ReferencePPI over itself.
    return Screen ? qRound(Screen->logicalDotsPerInch()) : ReferencePPI;
}

int FormPPI(const QWidget* Form)
{
    return ScreenPPI(Form ? Form->screen() : QGuiApplication::primaryScreen());
}

// N times the form's density over ReferencePPI; a null form uses the primary screen.
int ScaleToForm(int N, const QWidget* Form)
{
    return MulDiv(N, FormPPI(Form), ReferencePPI);
}

int ScaleToMonitor(int N, const QScreen* Monitor)
{
    return MulDiv(N, ScreenPPI(Monitor), ReferencePPI);
}

namespace {

bool glyphRatioReached(int OldPPI, int NewPPI)
{
    // Takes the new density as a percentage of the old: 96 to 144 gives 150, and 144 to 96 gives
    // 66. Scaling is skipped when the result is below MinGlyphScalePercent.
    return MulDiv(100, NewPPI, OldPPI) >= MinGlyphScalePercent;
}

void scaleGlyphsBelow(QWidget* Control, int OldPPI, int NewPPI)
{
    // Recurses through every widget descendant; ScaleGlyph repeats the ratio check for each one.
    for (QObject* o : Control->children())
        if (QWidget* w = qobject_cast<QWidget*>(o)) {
            ScaleGlyph(w, OldPPI, NewPPI);
            scaleGlyphsBelow(w, OldPPI, NewPPI);
        }
}

void scaleCombosBelow(QWidget* Control, int OldPPI, int NewPPI)
{
    for (QObject* o : Control->children())
        if (QWidget* w = qobject_cast<QWidget*>(o)) {
            if (qobject_cast<QComboBox*>(w)) {
                // Only combo boxes that carry an ItemHeight property are scaled, and the search
                // still descends into each combo box's children.
                const QVariant h = w->property("ItemHeight");
                if (h.isValid())
                    w->setProperty("ItemHeight", MulDiv(h.toInt(), NewPPI, OldPPI));
            }
            scaleCombosBelow(w, OldPPI, NewPPI);
        }
}

} // namespace

void ScaleGlyph(QWidget* Control, int OldPPI, int NewPPI)
{
    if (!glyphRatioReached(OldPPI, NewPPI))
        return;
    // Only buttons with an icon are changed; any other widget is left as it is.
    QAbstractButton* b = qobject_cast<QAbstractButton*>(Control);
    if (!b || b->icon().isNull())
        return;
    const QSize s = b->iconSize();
    // Each axis is scaled by NewPPI over OldPPI, so 16x16 going from 96 to 120 becomes 20x20.
    b->setIconSize(QSize(MulDiv(s.width(), NewPPI, OldPPI), MulDiv(s.height(), NewPPI, OldPPI)));
}

void ScaleGlyphs(QWidget* Control, int OldPPI, int NewPPI)
{
    if (!glyphRatioReached(OldPPI, NewPPI))
        return;
    // Only Control's descendants are scaled, not Control itself; ScaleGlyph handles a single
    // widget.
    scaleGlyphsBelow(Control, OldPPI, NewPPI);
}

void ScaleImageList(TImageList& ImageList, int OldPPI, int NewPPI)
{
    if (!glyphRatioReached(OldPPI, NewPPI))
        return;
    // The results are built in a fresh list and assigned at the end, so ImageList is not changed
    // while it is being iterated.
    TImageList scaled;
    for (const QPixmap& p : ImageList) {
        // Sizes in device-independent pixels; the device pixel ratio stays.
        const QSize d = p.deviceIndependentSize().toSize();
        const qreal dpr = p.devicePixelRatio();
        // Example: a 16x16 pixmap at ratio 2 (32x32 physical) going from 96 to 144 becomes 24x24
        // logical and 48x48 physical, keeping ratio 2.
        const QSize s(MulDiv(d.width(), NewPPI, OldPPI), MulDiv(d.height(), NewPPI, OldPPI));
        QPixmap q = p.scaled(s * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        q.setDevicePixelRatio(dpr);
        scaled << q;
    }
    ImageList = scaled;
}

// Unlike the glyph functions, no ratio threshold applies, and Control itself is not examined.
void ScaleComboBoxes(QWidget* Control, int OldPPI, int NewPPI)
{
    scaleCombosBelow(Control, OldPPI, NewPPI);
}

// ---------------------------------------------------------------- positions

namespace {

QPoint screenPoint(const QWidget* Control, const QPoint& Corner, const QPoint& Ofs)
{
    // A window's position is already in screen coordinates and is used as it is; a child's
    // position is relative to its parent and is mapped through it.
    const QWidget* parent = Control->isWindow() ? nullptr : Control->parentWidget();
    return (parent ? parent->mapToGlobal(Corner) : Corner) + Ofs;
}

} // namespace

QPoint TopLeftPosOfs(const QWidget* Control, const QPoint& Ofs)
{
    return screenPoint(Control, QPoint(Control->x(), Control->y()), Ofs);
}

QPoint TopLeftPos(const QWidget* Control)
{
    return TopLeftPosOfs(Control, QPoint());
}

QPoint BottomLeftPosOfs(const QWidget* Control, const QPoint& Ofs)
{
    // y plus height is the row just below the control's last row.
    return screenPoint(Control, QPoint(Control->x(), Control->y() + Control->height()), Ofs);
}

QPoint BottomLeftPos(const QWidget* Control)
{
    return BottomLeftPosOfs(Control, QPoint());
}

QPoint BottomLeftPosXY(const QWidget* Control, int DX, int DY)
{
    return BottomLeftPosOfs(Control, QPoint(DX, DY));
}

QPoint TopRightPosOfs(const QWidget* Control, const QPoint& Ofs)
{
    return screenPoint(Control, QPoint(Control->x() + Control->width(), Control->y()), Ofs);
}

QPoint TopRightPos(const QWidget* Control)
{
    return TopRightPosOfs(Control, QPoint());
}

QPoint BottomRightPosOfs(const QWidget* Control, const QPoint& Ofs)
{
    return screenPoint(
        Control, QPoint(Control->x() + Control->width(), Control->y() + Control->height()), Ofs);
}

QPoint BottomRightPos(const QWidget* Control)
{
    return BottomRightPosOfs(Control, QPoint());
}

QPoint CursorPos()
{
    return QCursor::pos();
}

QPoint CursorPosOfs(const QPoint& Ofs)
{
    return QCursor::pos() + Ofs;
}

// ---------------------------------------------------------------- trees

namespace {

// Labels always count; line edits and text edits count only while read-only.
bool isStaticText(QWidget* w)
{
    if (qobject_cast<QLabel*>(w))
        return true;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->isReadOnly();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->isReadOnly();
    if (auto* e = qobject_cast<QTextEdit*>(w))
        return e->isReadOnly();
    return false;
}

} // namespace

void SetStaticTextTabStops(QWidget* Control, bool TabStop)
{
    for (QObject* o : Control->children()) {
        QWidget* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        if (isStaticText(w)) {
            // The click-focus bit is kept: StrongFocus and TabFocus differ only by that bit, as do
            // ClickFocus and NoFocus.
            const bool click = w->focusPolicy() & Qt::ClickFocus;
            if (TabStop)
                w->setFocusPolicy(click ? Qt::StrongFocus : Qt::TabFocus);
            else
                w->setFocusPolicy(click ? Qt::ClickFocus : Qt::NoFocus);
        }
        // The recursion reaches every widget below Control, whether static text or not; Control
        // itself is never changed.
        SetStaticTextTabStops(w, TabStop);
    }
}

void ClickSpeedButton(QAbstractButton* Button)
{
    // setChecked(true) does nothing on a button that is already checked, but clicked(true) is
    // still emitted, so handlers run either way. Pressed and released are not emitted on this
    // path.
    if (Button->isCheckable()) {
        // click() would toggle a checked button off again.
        Button->setChecked(true);
        emit Button->clicked(true);
    } else {
        Button->click();
    }
}
