#include "AccessKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QSet>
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

// Whether Control is part of what Window shows: nothing between them is
// hidden, except a page of a stack that is not the current one.
bool notHidden(const QWidget* Control, const QWidget* Window, TPages& Pages)
{
    for (const QWidget* w = Control; w && w != Window; w = w->parentWidget()) {
        const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget());
        const int page = stack ? stack->indexOf(w) : -1;
        if (page >= 0)
            Pages.prepend({ stack, page });
        else if (w->isHidden())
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
        // Only a label that names a control passes its key on; rich text
        // shows no mark.
        if (!l->buddy() || l->textFormat() == Qt::RichText
            || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
            return QString();
        return l->text();
    }
    return QString();
}

// Where a control keeps the caption it was last given here: a key found
// in it again is one of ours, free to move when the window changes.
QByteArray givenProperty(const TCaptioned& C, const char* Name = "lvAccessKeyGiven")
{
    return C.Tab >= 0 ? Name + QByteArray::number(C.Tab) : QByteArray(Name);
}

QByteArray baseProperty(const TCaptioned& C)
{
    return givenProperty(C, "lvAccessKeyBase");
}

void setCaption(const TCaptioned& C, const QString& Base, const QString& Text)
{
    C.Control->setProperty(givenProperty(C).constData(), Text);
    C.Control->setProperty(baseProperty(C).constData(), Base);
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
    // The caption as the program gave it, before a key was given here.
    QString Base;
};

QList<TEntry> entries(QWidget* Window)
{
    QList<TEntry> list;
    if (!Window)
        return list;
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || w->property(NoAccessKey).toBool())
            continue;
        TPages pages;
        if (!notHidden(w, Window, pages))
            continue;
        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i) && hasLetter(bar->tabText(i)))
                    list << TEntry { { bar, i, bar->tabText(i) }, pages, QString() };
            continue;
        }
        const QString text = captionOf(w);
        if (hasLetter(text))
            list << TEntry { { w, -1, text }, pages, QString() };
    }
    for (TEntry& e : list) {
        const bool given = e.C.Control->property(givenProperty(e.C).constData()).toString() == e.C.Text;
        e.Base = given ? e.C.Control->property(baseProperty(e.C).constData()).toString() : e.C.Text;
    }
    return list;
}

// The characters of Plain that may carry the key, best first: the first
// letters of words, then the others; each letter once.
QList<int> candidates(const QString& Plain)
{
    QList<int> starts, others;
    QString seen;
    for (int i = 0; i < Plain.size(); ++i) {
        const QChar c = Plain[i];
        if (!c.isLetterOrNumber())
            continue;
        const bool start = i == 0 || !Plain[i - 1].isLetterOrNumber();
        (start ? starts : others) << i;
    }
    QList<int> all;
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
    for (const TEntry& e : entries(Window))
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
    QList<TEntry> all = entries(Window);
    QHash<const TEntry*, QChar> keys;
    QSet<const TEntry*> fixed;
    const auto holders = [&](QChar Key, const TEntry& E) {
        QList<const TEntry*> list;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            if (it.value() == Key && it.key() != &E && conflicts(it.key()->Pages, E.Pages))
                list << it.key();
        return list;
    };
    // Keys the captions name keep them, first come first served; then the
    // keys given here before stay where they still fit, but may move.
    QList<const TEntry*> open, given;
    for (const TEntry& e : all) {
        const QChar key = Mnemonic(e.C.Text);
        if (key.isNull())
            open << &e;
        else if (e.Base != e.C.Text)
            given << &e;
        else if (holders(key, e).isEmpty()) {
            keys.insert(&e, key);
            fixed.insert(&e);
        } else
            open << &e;
    }
    for (const TEntry* e : given) {
        const QChar key = Mnemonic(e->C.Text);
        if (holders(key, *e).isEmpty())
            keys.insert(e, key);
        else
            open << e;
    }
    // The others each their best free letter; where none is free, one
    // whose holders can all move to other letters of theirs.
    std::function<bool(const TEntry*, QSet<const TEntry*>&)> place;
    place = [&](const TEntry* E, QSet<const TEntry*>& Visited) {
        const QString plain = PlainCaption(E->Base);
        const QList<int> cands = candidates(plain);
        for (const int pos : cands) {
            const QChar key = plain[pos].toLower();
            if (holders(key, *E).isEmpty()) {
                keys.insert(E, key);
                return true;
            }
        }
        for (const int pos : cands) {
            const QChar key = plain[pos].toLower();
            const QList<const TEntry*> h = holders(key, *E);
            if (std::any_of(h.begin(), h.end(),
                    [&](const TEntry* x) { return fixed.contains(x) || Visited.contains(x); }))
                continue;
            const QHash<const TEntry*, QChar> before = keys;
            for (const TEntry* x : h) {
                keys.remove(x);
                Visited.insert(x);
            }
            keys.insert(E, key);
            if (std::all_of(h.begin(), h.end(), [&](const TEntry* x) { return place(x, Visited); }))
                return true;
            // Visited stays marked: a caption that could not move once will
            // not move on another path of this search either.
            keys = before;
        }
        return false;
    };
    // What shows beside every page of a stack chooses before the pages, the
    // rest in the order of the window.
    std::stable_sort(open.begin(), open.end(),
        [](const TEntry* a, const TEntry* b) { return a->Pages.size() < b->Pages.size(); });
    for (const TEntry* e : open) {
        QSet<const TEntry*> visited { e };
        place(e, visited);
    }
    // A window of more captions than their letters can serve: the last
    // ones get a free letter after them, as captions without letters of
    // the keyboard's script do.
    const QString spare = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (const TEntry* e : open)
        if (!keys.contains(e))
            for (const QChar k : spare)
                if (holders(k, *e).isEmpty()) {
                    keys.insert(e, k);
                    break;
                }
    for (const TEntry& e : all) {
        if (fixed.contains(&e))
            continue;
        const QString plain = PlainCaption(e.Base);
        int pos = -1;
        if (keys.contains(&e))
            for (const int i : candidates(plain))
                if (plain[i].toLower() == keys.value(&e))
                    pos = i;
        QString marked = WithMnemonicAt(e.Base, pos);
        if (pos < 0 && keys.contains(&e))
            marked += QStringLiteral(" (&") + keys.value(&e).toUpper() + u')';
        if (marked != e.C.Text)
            setCaption(e.C, e.Base, marked);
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
