#include "AccessKeys.h"

#include "DialogBase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <utility>

namespace AccessKeys {

namespace {

// The pages of stacks a control lies on, outermost first: controls on
// different pages of one stack are never shown together and may share.
using TPages = QList<std::pair<const QStackedWidget*, int>>;

// The pages between Control and Window. Controls hidden now count as well:
// a window that shows or hides parts of itself keeps its keys through it.
TPages pagesOf(const QWidget* Control, const QWidget* Window)
{
    TPages pages;
    for (const QWidget* w = Control; w && w != Window; w = w->parentWidget()) {
        const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget());
        const int page = stack ? stack->indexOf(w) : -1;
        if (page >= 0)
            pages.prepend({ stack, page });
    }
    return pages;
}

// Whether Control is part of what Window shows: nothing between them is
// hidden, except a page of a stack that is not the current one.
bool notHidden(const QWidget* Control, const QWidget* Window)
{
    for (const QWidget* w = Control; w && w != Window; w = w->parentWidget()) {
        const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget());
        if (!(stack && stack->indexOf(w) >= 0) && w->isHidden())
            return false;
    }
    return true;
}

bool conflicts(const TPages& A, const TPages& B)
{
    for (const auto& a : A)
        for (const auto& b : B)
            if (a.first == b.first && a.second != b.second)
                return false;
    return true;
}

QString captionOf(QWidget* W)
{
    if (auto* b = qobject_cast<QAbstractButton*>(W)) {
        // An icon-only tool button shows no caption to mark.
        if (auto* t = qobject_cast<QToolButton*>(W))
            if (t->toolButtonStyle() == Qt::ToolButtonIconOnly && !t->icon().isNull())
                return QString();
        return b->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(W))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(W)) {
        // Only a label that names a control the key can reach passes a key
        // on; one that names a value shown beside it has nothing to reach,
        // and rich text shows no mark.
        QWidget* buddy = l->buddy();
        if (!buddy || qobject_cast<QLabel*>(buddy) || buddy->focusPolicy() == Qt::NoFocus
            || l->textFormat() == Qt::RichText
            || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
            return QString();
        return l->text();
    }
    return QString();
}

// OK, Cancel and a dialog's default button answer Enter and Esc; they keep
// a key only where their caption names one.
bool answersEnterOrEsc(const QWidget* W)
{
    const auto* b = qobject_cast<const QPushButton*>(W);
    if (!b)
        return false;
    if (b->isDefault())
        return true;
    const TModalResult r = TLvDialog::ButtonResult(b);
    if (r == mrOk || r == mrCancel)
        return true;
    if (const auto* d = qobject_cast<const TLvDialog*>(b->window()); d && d->CancelButton() == b)
        return true;
    if (const auto* box = qobject_cast<const QDialogButtonBox*>(b->parentWidget())) {
        const QDialogButtonBox::ButtonRole role = box->buttonRole(const_cast<QPushButton*>(b));
        return role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::RejectRole;
    }
    return false;
}

// Where a control keeps the caption it was last given here: found in it
// again, the caption's key (or its lack of one) is settled.
QByteArray givenProperty(int Tab, const char* Name = "lvAccessKeyGiven")
{
    return Tab >= 0 ? Name + QByteArray::number(Tab) : QByteArray(Name);
}

void setCaption(const TCaptioned& C, const QString& Text)
{
    C.Control->setProperty(givenProperty(C.Tab).constData(), Text);
    C.Control->setProperty(givenProperty(C.Tab, "lvAccessKeyLetter").constData(), QString(Mnemonic(Text)));
    if (Text == C.Text)
        return;
    if (C.Tab >= 0)
        static_cast<QTabBar*>(C.Control)->setTabText(C.Tab, Text);
    else if (auto* b = qobject_cast<QAbstractButton*>(C.Control))
        b->setText(Text);
    else if (auto* g = qobject_cast<QGroupBox*>(C.Control))
        g->setTitle(Text);
    else if (auto* l = qobject_cast<QLabel*>(C.Control))
        l->setText(Text);
}

bool hasLetter(const QString& Text)
{
    return std::any_of(Text.begin(), Text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

struct TEntry {
    TCaptioned C;
    TPages Pages;
    // Its key was settled here before: it stays.
    bool Settled = false;
    // OK, Cancel or the default button.
    bool Standard = false;
};

QList<TEntry> entries(QWidget* Window, bool VisibleOnly)
{
    QList<TEntry> list;
    if (!Window)
        return list;
    // findChildren walks in the order the controls were made, which is the
    // same at every start.
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || w->property(NoAccessKey).toBool())
            continue;
        if (VisibleOnly && !notHidden(w, Window))
            continue;
        const TPages pages = pagesOf(w, Window);
        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                if ((!VisibleOnly || bar->isTabVisible(i)) && hasLetter(bar->tabText(i)))
                    list << TEntry { { bar, i, bar->tabText(i) }, pages };
            continue;
        }
        const QString text = captionOf(w);
        if (hasLetter(text))
            list << TEntry { { w, -1, text }, pages, false, answersEnterOrEsc(w) };
    }
    for (TEntry& e : list)
        e.Settled = e.C.Control->property(givenProperty(e.C.Tab).constData()).toString() == e.C.Text;
    return list;
}

// The characters of Plain that may carry the key, best first: the first
// letters of words, then the others; each letter once. Digits and what
// stands in brackets (an example, a range, a unit) never carry one.
QList<int> candidates(const QString& Plain)
{
    QList<int> starts, others;
    int depth = 0;
    for (int i = 0; i < Plain.size(); ++i) {
        const QChar c = Plain[i];
        if (c == u'(' || c == u'[')
            ++depth;
        else if ((c == u')' || c == u']') && depth > 0)
            --depth;
        if (depth > 0 || !c.isLetter())
            continue;
        const bool start = i == 0 || !Plain[i - 1].isLetterOrNumber();
        (start ? starts : others) << i;
    }
    QList<int> all;
    QString seen;
    for (const int i : starts + others)
        if (!seen.contains(Plain[i].toLower())) {
            seen += Plain[i].toLower();
            all << i;
        }
    return all;
}

} // namespace

QList<TCaptioned> CaptionedControls(QWidget* Window)
{
    QList<TCaptioned> list;
    for (const TEntry& e : entries(Window, true))
        list << e.C;
    return list;
}

QList<TCaptioned> VisibleCaptionedControls(QWidget* Window)
{
    QList<TCaptioned> list;
    for (const TCaptioned& c : CaptionedControls(Window))
        if (c.Control->isVisible())
            list << c;
    return list;
}

QChar Mnemonic(const QString& Text)
{
    for (int i = 0; i + 1 < Text.size(); ++i) {
        if (Text[i] != u'&')
            continue;
        if (Text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return Text[i + 1].isSpace() ? QChar() : Text[i + 1].toLower();
    }
    return QChar();
}

QString PlainCaption(const QString& Text)
{
    QString plain;
    plain.reserve(Text.size());
    for (int i = 0; i < Text.size(); ++i) {
        if (Text[i] == u'&') {
            if (i + 1 < Text.size() && Text[i + 1] == u'&')
                plain += Text[++i];
            continue;
        }
        plain += Text[i];
    }
    return plain;
}

QString WithMnemonicAt(const QString& Text, int Pos)
{
    const QString plain = PlainCaption(Text);
    QString marked;
    for (int i = 0; i < plain.size(); ++i) {
        if (i == Pos)
            marked += u'&';
        marked += plain[i];
        if (plain[i] == u'&')
            marked += u'&';
    }
    return marked;
}

void Assign(QWidget* Window)
{
    const QList<TEntry> all = entries(Window, false);
    const int n = int(all.size());
    // The key of each entry by its index (null: none yet); kept in lists,
    // never in containers ordered by address, so that every start chooses
    // alike.
    QList<QChar> keys(n);
    QList<bool> fixed(n, false);
    const auto holders = [&](QChar Key, int E) {
        QList<int> list;
        for (int i = 0; i < n; ++i)
            if (i != E && keys[i] == Key && conflicts(all[i].Pages, all[E].Pages))
                list << i;
        return list;
    };
    // Keys settled before stay where they are, whatever shows now; then the
    // keys the captions name, first come first served.
    QList<int> open;
    for (int i = 0; i < n; ++i)
        if (all[i].Settled) {
            keys[i] = Mnemonic(all[i].C.Text);
            fixed[i] = true;
        }
    for (int i = 0; i < n; ++i) {
        if (fixed[i])
            continue;
        const QChar key = Mnemonic(all[i].C.Text);
        if (!key.isNull() && holders(key, i).isEmpty()) {
            keys[i] = key;
            fixed[i] = true;
        } else if (!all[i].Standard)
            open << i;
    }
    // The others each their best free letter; where none is free, one
    // whose holders, chosen in this same round, can all move to other
    // letters of theirs.
    std::function<bool(int, QList<bool>&)> place;
    place = [&](int E, QList<bool>& Visited) {
        const QString plain = PlainCaption(all[E].C.Text);
        const QList<int> cands = candidates(plain);
        // A control whose caption changed keeps its letter where it can.
        const QString before
            = all[E].C.Control->property(givenProperty(all[E].C.Tab, "lvAccessKeyLetter").constData()).toString();
        QList<int> order;
        for (const int pos : cands)
            if (before.size() == 1 && plain[pos].toLower() == before[0])
                order.prepend(pos);
            else
                order << pos;
        for (const int pos : order) {
            const QChar key = plain[pos].toLower();
            if (holders(key, E).isEmpty()) {
                keys[E] = key;
                return true;
            }
        }
        for (const int pos : order) {
            const QChar key = plain[pos].toLower();
            const QList<int> h = holders(key, E);
            if (std::any_of(h.begin(), h.end(), [&](int x) { return fixed[x] || Visited[x]; }))
                continue;
            const QList<QChar> saved = keys;
            for (const int x : h) {
                keys[x] = QChar();
                Visited[x] = true;
            }
            keys[E] = key;
            if (std::all_of(h.begin(), h.end(), [&](int x) { return place(x, Visited); }))
                return true;
            // Visited stays marked: a caption that could not move once will
            // not move on another path of this search either.
            keys = saved;
        }
        return false;
    };
    // What shows beside every page of a stack chooses before the pages, the
    // rest in the order of the window.
    std::stable_sort(
        open.begin(), open.end(), [&](int a, int b) { return all[a].Pages.size() < all[b].Pages.size(); });
    for (const int e : open) {
        QList<bool> visited(n, false);
        visited[e] = true;
        place(e, visited);
    }
    // A caption with no free letter of its own goes without a key: Tab and
    // the mouse reach it.
    for (int i = 0; i < n; ++i) {
        const TEntry& e = all[i];
        if (e.Settled)
            continue;
        const QString plain = PlainCaption(e.C.Text);
        int pos = -1;
        if (!keys[i].isNull()) {
            if (Mnemonic(e.C.Text) == keys[i]) {
                setCaption(e.C, e.C.Text);
                continue;
            }
            for (const int c : candidates(plain))
                if (plain[c].toLower() == keys[i])
                    pos = c;
        }
        setCaption(e.C, WithMnemonicAt(e.C.Text, pos));
    }
}

namespace {

// Gives a window its keys once the events of its showing are through, so
// controls shown or hidden on the way count as they end up.
class TAccessKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() != QEvent::Show && Event->type() != QEvent::WindowActivate)
            return false;
        auto* w = qobject_cast<QWidget*>(Watched);
        if (!w)
            return false;
        QWidget* window = w->window();
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || (!window->isVisible() && window != w))
            return false;
        if (FPending.contains(window))
            return false;
        FPending << window;
        QTimer::singleShot(0, this, [this, guard = QPointer<QWidget>(window)] {
            FPending.removeAll(guard.data());
            FPending.removeAll(nullptr);
            if (guard)
                Assign(guard);
        });
        return false;
    }

private:
    QList<QPointer<QWidget>> FPending;
};

} // namespace

namespace {
QPointer<TAccessKeyFilter> installedFilter;
} // namespace

void Install()
{
    if (installedFilter || !qApp)
        return;
    installedFilter = new TAccessKeyFilter(qApp);
    qApp->installEventFilter(installedFilter);
}

void Remove()
{
    delete installedFilter.data();
}

bool Installed()
{
    return !installedFilter.isNull();
}

} // namespace AccessKeys
