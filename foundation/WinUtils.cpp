#include "WinUtils.h"

#include "CodePages.h"
#include "Session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstdlib>

int MulDiv(int A, int B, int C)
{
    if (C == 0)
        return -1;
    const long long p = static_cast<long long>(A) * B;
    const bool neg = (p < 0) != (C < 0);
    const long long ap = std::llabs(p);
    const long long ac = std::llabs(static_cast<long long>(C));
    long long r = (ap + ac / 2) / ac;
    if (neg)
        r = -r;
    return r > INT_MAX || r < INT_MIN ? -1 : static_cast<int>(r);
}

QString SafeFormat(const QString& Pattern, FmtArgs Args)
{
    return TryFormat(Pattern, Args);
}

// ---------------------------------------------------------------- placement

void FitIntoArea(int& X, int& Y, int Width, int Height, const QRect& Area, int PPI)
{
    const int right = Area.x() + Area.width();
    const int bottom = Area.y() + Area.height();
    const int margin = MulDiv(WorkAreaMargin, PPI, ReferencePPI);
    const int bottomMargin = MulDiv(WorkAreaBottomMargin, PPI, ReferencePPI);
    if (X + Width > right)
        X = right - Width - margin;
    if (X < Area.x())
        X = Area.x() + margin;
    if (Y + Height > bottom)
        Y = bottom - Height - bottomMargin;
    if (Y < Area.y())
        Y = Area.y() + margin;
}

QScreen* ScreenNearest(const QPoint& Pos)
{
    if (QScreen* s = QGuiApplication::screenAt(Pos))
        return s;
    QScreen* best = QGuiApplication::primaryScreen();
    long long bestDist = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const long long dx = Pos.x() < g.left() ? g.left() - Pos.x()
            : Pos.x() > g.right()               ? Pos.x() - g.right()
                                                : 0;
        const long long dy = Pos.y() < g.top() ? g.top() - Pos.y()
            : Pos.y() > g.bottom()             ? Pos.y() - g.bottom()
                                               : 0;
        const long long d = dx * dx + dy * dy;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = s;
        }
    }
    return best;
}

void FitIntoWorkArea(int& X, int& Y, int Width, int Height)
{
    QScreen* s = ScreenNearest(QPoint(X, Y));
    if (!s)
        return;
    FitIntoArea(X, Y, Width, Height, s->availableGeometry(), ScreenPPI(s));
}

void FitFormIntoWorkArea(QWidget* Form)
{
    const QRect g = Form->frameGeometry();
    int x = g.x(), y = g.y();
    FitIntoWorkArea(x, y, g.width(), g.height());
    Form->move(x, y);
}

namespace {

QWidget* mainForm(const QWidget* except)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    QWidget* a = QApplication::activeWindow();
    return a && a != except ? a : nullptr;
}

} // namespace

void CentreOnMainForm(QWidget* Form)
{
    const QSize size = Form->frameGeometry().size();
    QRect around;
    if (QWidget* m = mainForm(Form))
        around = m->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        around = s->availableGeometry();
    else
        return;
    int x = around.x() + (around.width() - size.width()) / 2;
    int y = around.y() + (around.height() - size.height()) / 2;
    // The main form may lie partly off the screen; the dialog may not.
    if (QScreen* s = ScreenNearest(around.center())) {
        const QRect a = s->availableGeometry();
        x = std::max(a.x(), std::min(x, a.x() + a.width() - size.width()));
        y = std::max(a.y(), std::min(y, a.y() + a.height() - size.height()));
    }
    Form->move(x, y);
}

void SetFormPosition(QWidget* Form, const QPoint& Pos, bool AtBottom)
{
    if (Pos.x() < 0 || Pos.y() < 0) {
        // The dialog base centres again when the form shows with its final size.
        Form->setProperty("CentreOnShow", true);
        CentreOnMainForm(Form);
        return;
    }
    Form->setProperty("CentreOnShow", false);
    int x = Pos.x(), y = Pos.y();
    const QSize size = Form->frameGeometry().size();
    if (AtBottom)
        y -= size.height();
    FitIntoWorkArea(x, y, size.width(), size.height());
    Form->move(x, y);
}

void PlaceFormOnScreen(QWidget* Form, const QPoint& Pos)
{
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
    const int w = Button->x() + Button->width() + Margin;
    if (Form->minimumWidth() == Form->maximumWidth())
        Form->setFixedWidth(w);
    else
        Form->resize(w, Form->height());
}

// ---------------------------------------------------------------- measuring

QStringList TextLines(const QString& Text)
{
    QStringList lines = Text.split(u'\n');
    for (QString& l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    return lines;
}

int TextLineCount(const QString& Text)
{
    return static_cast<int>(Text.count(u'\n')) + 1;
}

int MaxTextWidth(const QString& Text, const QFontMetrics& Metrics)
{
    if (Text.isEmpty())
        return 0;
    int w = 0;
    for (const QString& l : TextLines(Text))
        w = std::max(w, Metrics.horizontalAdvance(l));
    return w;
}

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
    return QSize(MaxTextWidth(Text, fm), TextLineCount(Text) * fm.height());
}

// ---------------------------------------------------------------- density

int ScreenPPI(const QScreen* Screen)
{
    return Screen ? qRound(Screen->logicalDotsPerInch()) : ReferencePPI;
}

int FormPPI(const QWidget* Form)
{
    return ScreenPPI(Form ? Form->screen() : QGuiApplication::primaryScreen());
}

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
    return MulDiv(100, NewPPI, OldPPI) >= MinGlyphScalePercent;
}

void scaleGlyphsBelow(QWidget* Control, int OldPPI, int NewPPI)
{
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
    QAbstractButton* b = qobject_cast<QAbstractButton*>(Control);
    if (!b || b->icon().isNull())
        return;
    const QSize s = b->iconSize();
    b->setIconSize(QSize(MulDiv(s.width(), NewPPI, OldPPI), MulDiv(s.height(), NewPPI, OldPPI)));
}

void ScaleGlyphs(QWidget* Control, int OldPPI, int NewPPI)
{
    if (!glyphRatioReached(OldPPI, NewPPI))
        return;
    scaleGlyphsBelow(Control, OldPPI, NewPPI);
}

void ScaleImageList(TImageList& ImageList, int OldPPI, int NewPPI)
{
    if (!glyphRatioReached(OldPPI, NewPPI))
        return;
    TImageList scaled;
    for (const QPixmap& p : ImageList) {
        // Sizes in device-independent pixels; the device pixel ratio stays.
        const QSize d = p.deviceIndependentSize().toSize();
        const qreal dpr = p.devicePixelRatio();
        const QSize s(MulDiv(d.width(), NewPPI, OldPPI), MulDiv(d.height(), NewPPI, OldPPI));
        QPixmap q = p.scaled(s * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        q.setDevicePixelRatio(dpr);
        scaled << q;
    }
    ImageList = scaled;
}

void ScaleComboBoxes(QWidget* Control, int OldPPI, int NewPPI)
{
    scaleCombosBelow(Control, OldPPI, NewPPI);
}

// ---------------------------------------------------------------- positions

namespace {

QPoint screenPoint(const QWidget* Control, const QPoint& Corner, const QPoint& Ofs)
{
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
            const bool click = w->focusPolicy() & Qt::ClickFocus;
            if (TabStop)
                w->setFocusPolicy(click ? Qt::StrongFocus : Qt::TabFocus);
            else
                w->setFocusPolicy(click ? Qt::ClickFocus : Qt::NoFocus);
        }
        SetStaticTextTabStops(w, TabStop);
    }
}

void ClickSpeedButton(QAbstractButton* Button)
{
    if (Button->isCheckable()) {
        // click() would toggle a checked button off again.
        Button->setChecked(true);
        emit Button->clicked(true);
    } else {
        Button->click();
    }
}

// ---------------------------------------------------------------- shutdown

namespace {

TSystemConfirmHandler& confirmHandler()
{
    static TSystemConfirmHandler handler;
    return handler;
}

bool askFirst(const QString& Prompt)
{
    return Prompt.isEmpty() || SystemConfirm(Prompt);
}

} // namespace

void SetSystemConfirmHandler(TSystemConfirmHandler Handler)
{
    confirmHandler() = std::move(Handler);
}

bool SystemConfirm(const QString& Prompt)
{
    if (confirmHandler())
        return confirmHandler()(Prompt);
    return QMessageBox::question(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(),
               Prompt, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool ExitWindowsWithPrompt(const QString& Prompt, std::uint32_t Flags, std::uint32_t Reason)
{
    if (!askFirst(Prompt))
        return false;
    TSessionAction action = saLogOff;
    if (Flags & ewReboot)
        action = saReboot;
    else if (Flags & (ewPowerOff | ewShutdown | ewHybridShutdown))
        // A halted machine that stays switched on is not what a user means by
        // shutting down; logind powers off.
        action = saPowerOff;
    return Session::Current().Request(action, Flags & ewForce);
}

bool ShutdownWithPrompt(const QString& Prompt, bool Restart, std::uint32_t Reason)
{
    if (!askFirst(Prompt))
        return false;
    return Session::Current().Request(Restart ? saReboot : saPowerOff, true);
}

// ---------------------------------------------------------------- code pages

namespace {

struct CodePageInfo {
    int number;
    const char* tableName;
};

// The code pages the suite offers, named as the Windows code-page table
// names them; those the system cannot convert are left out.
const CodePageInfo codePages[] = {
    { 437, "437   (OEM - United States)" },
    { 737, "737   (OEM - Greek 437G)" },
    { 775, "775   (OEM - Baltic)" },
    { 850, "850   (OEM - Multilingual Latin I)" },
    { 852, "852   (OEM - Latin II)" },
    { 855, "855   (OEM - Cyrillic)" },
    { 857, "857   (OEM - Turkish)" },
    { 858, "858   (OEM - Multilingual Latin I + Euro)" },
    { 860, "860   (OEM - Portuguese)" },
    { 861, "861   (OEM - Icelandic)" },
    { 862, "862   (OEM - Hebrew)" },
    { 863, "863   (OEM - Canadian French)" },
    { 864, "864   (OEM - Arabic)" },
    { 865, "865   (OEM - Nordic)" },
    { 866, "866   (OEM - Russian)" },
    { 869, "869   (OEM - Modern Greek)" },
    { 874, "874   (ANSI/OEM - Thai)" },
    { 932, "932   (ANSI/OEM - Japanese Shift-JIS)" },
    { 936, "936   (ANSI/OEM - Simplified Chinese GBK)" },
    { 949, "949   (ANSI/OEM - Korean)" },
    { 950, "950   (ANSI/OEM - Traditional Chinese Big5)" },
    { 1250, "1250  (ANSI - Central Europe)" },
    { 1251, "1251  (ANSI - Cyrillic)" },
    { 1252, "1252  (ANSI - Latin I)" },
    { 1253, "1253  (ANSI - Greek)" },
    { 1254, "1254  (ANSI - Turkish)" },
    { 1255, "1255  (ANSI - Hebrew)" },
    { 1256, "1256  (ANSI - Arabic)" },
    { 1257, "1257  (ANSI - Baltic)" },
    { 1258, "1258  (ANSI/OEM - Viet Nam)" },
    { 20866, "20866 (Russian - KOI8)" },
    { 21866, "21866 (Ukrainian - KOI8-U)" },
    { 28591, "28591 (ISO 8859-1 Latin I)" },
    { 28592, "28592 (ISO 8859-2 Central Europe)" },
    { 28593, "28593 (ISO 8859-3 Latin 3)" },
    { 28594, "28594 (ISO 8859-4 Baltic)" },
    { 28595, "28595 (ISO 8859-5 Cyrillic)" },
    { 28596, "28596 (ISO 8859-6 Arabic)" },
    { 28597, "28597 (ISO 8859-7 Greek)" },
    { 28598, "28598 (ISO 8859-8 Hebrew: Visual Ordering)" },
    { 28599, "28599 (ISO 8859-9 Latin 5)" },
    { 28603, "28603 (ISO 8859-13 Estonian)" },
    { 28605, "28605 (ISO 8859-15 Latin 9)" },
    { 65000, "65000 (UTF-7)" },
    { 65001, "65001 (UTF-8)" },
};

} // namespace

QString CodePageDisplayName(const QString& TableName)
{
    QString s = TableName.trimmed();
    const int blank = s.indexOf(u' ');
    s = blank < 0 ? QString() : s.mid(blank + 1).trimmed();
    while (s.endsWith(u')'))
        s.chop(1);
    while (s.startsWith(u'('))
        s.remove(0, 1);
    return s;
}

bool GetCodePageList(TCodePageList& List, const QString& FirstEntry)
{
    TCodePageList t;
    if (!FirstEntry.isEmpty())
        t.append({ u' ' + FirstEntry, 0 });
    for (const CodePageInfo& cp : codePages) {
        if (!CodePageSupported(cp.number))
            continue;
        const QString name = CodePageDisplayName(QString::fromLatin1(cp.tableName));
        t.append({ TryFormat(QStringLiteral("%s - (%u)"), { name, static_cast<unsigned>(cp.number) }),
            cp.number });
    }
    std::stable_sort(t.begin(), t.end(), [](const TCodePageEntry& a, const TCodePageEntry& b) {
        return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
    });
    if (t.isEmpty())
        return false;
    List = t;
    return true;
}
