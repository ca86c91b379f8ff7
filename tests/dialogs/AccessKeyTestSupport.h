#pragma once
// The access keys of a window as a keyboard user meets them: a captioned
// control (button, check box, radio button, group box, label of a control,
// tab) has one where a letter of its own is free, no letter serves two of
// them, and none moves while the window lives. Collected here on their own,
// not through the code that gives them.
#include "AccessKeys.h"
#include "DialogBase.h"
#include "DialogTestSupport.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LanguageTestSupport.h"
#include "StyleUtils.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// The program whose catalogs the texts come from, in English or German,
// while the object lives.
using TAccessKeyLanguage = TTestLanguage;

inline const QStringList AccessKeyLanguageCodes = TTestLanguage::Codes();

// The access key of a caption ('&' before it, "&&" a literal '&').
inline QChar AccessKeyOf(const QString& Text)
{
    for (int i = 0; i + 1 < Text.size(); ++i)
        if (Text[i] == u'&') {
            if (Text[i + 1] != u'&')
                return Text[i + 1].toLower();
            ++i;
        }
    return QChar();
}

// Keys given to windows as the programs give them while the object lives.
class TAccessKeysInstalled {
public:
    TAccessKeysInstalled()
        : FHad(AccessKeys::Installed())
    {
        AccessKeys::Install();
    }
    ~TAccessKeysInstalled()
    {
        if (!FHad)
            AccessKeys::Remove();
    }
    TAccessKeysInstalled(const TAccessKeysInstalled&) = delete;
    TAccessKeysInstalled& operator=(const TAccessKeysInstalled&) = delete;

private:
    bool FHad;
};

// Every caption of Window, hidden ones included, by control and tab: what
// the keys of a window are at one moment.
inline QMap<QString, QString> CaptionsOf(QWidget* Window)
{
    QMap<QString, QString> captions;
    int unnamed = 0;
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window)
            continue;
        const QString name = w->objectName().isEmpty()
            ? QStringLiteral("#%1 %2").arg(unnamed++).arg(QString::fromLatin1(w->metaObject()->className()))
            : w->objectName();
        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                captions.insert(name + QStringLiteral(" tab %1").arg(i), bar->tabText(i));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w))
            captions.insert(name, b->text());
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            captions.insert(name, g->title());
        else if (auto* l = qobject_cast<QLabel*>(w))
            captions.insert(name, l->text());
    }
    return captions;
}

// Every caption of Window, hidden ones included, by the control (and tab)
// that shows it, with a name for messages: the same controls as CaptionsOf,
// told apart by what they are, not by where they stand in the window.
struct TShownCaption {
    QPointer<QWidget> Control;
    int Tab = -1;
    QString Text;
    QString Name;
};
inline QList<TShownCaption> CaptionsByControl(QWidget* Window)
{
    QList<TShownCaption> captions;
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window)
            continue;
        const QString name = (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                        : w->objectName());
        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                captions.append({ w, i, bar->tabText(i), name + QStringLiteral(" tab %1").arg(i) });
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            captions.append({ w, -1, b->text(), name });
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            captions.append({ w, -1, g->title(), name });
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            captions.append({ w, -1, l->text(), name });
        }
    }
    return captions;
}

// The captions of Now whose text reads as in First but whose key is not the
// one it had there, as "name: before -> now": a caption the window itself
// changes may take another letter, one that reads as before keeps its key.
inline QStringList MovedKeys(const QList<TShownCaption>& First, const QList<TShownCaption>& Now)
{
    QStringList moved;
    for (const TShownCaption& n : Now) {
        for (const TShownCaption& f : First) {
            if (f.Control && f.Control == n.Control && f.Tab == n.Tab && f.Text != n.Text
                && AccessKeys::PlainCaption(f.Text) == AccessKeys::PlainCaption(n.Text)) {
                moved << n.Name + QStringLiteral(": \"") + f.Text + QStringLiteral("\" -> \"") + n.Text
                        + u'"';
            }
        }
    }
    return moved;
}

// Whether W answers Enter or Esc: OK, Cancel or the default button.
inline bool AnswersEnterOrEsc(const QWidget* W)
{
    const auto* b = qobject_cast<const QPushButton*>(W);
    if (!b)
        return false;
    const TModalResult r = TLvDialog::ButtonResult(b);
    const auto* d = qobject_cast<const TLvDialog*>(b->window());
    return b->isDefault() || r == mrOk || r == mrCancel || (d && d->CancelButton() == b);
}

// Shows Window as the programs do (keys installed), lets its showing
// through and checks the keys of what it shows, on each page of its stacks:
// no letter serves two controls shown together; no caption grows a key of
// its own making ("Done (X)"); keys sit on letters, never on digits or in
// brackets; OK, Cancel and the default button keep their first letter or
// none; a label of a value has none; no key moves while pages (also pages
// within pages) change or while controls are disabled and enabled again;
// and the window fits what it shows. Name tells the window in a failure.
// The window stays shown.
inline void ExpectAccessKeys(QWidget* Window, const QString& Name)
{
    const TAccessKeysInstalled keys;
    // In the style the programs show their windows in (its button margins).
    ApplyProgramStyle(false);
    Window->show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QList<TShownCaption> first = CaptionsByControl(Window);
    const auto expectNoneMoved = [&](const QString& Where) {
        const QStringList moved = MovedKeys(first, CaptionsByControl(Window));
        EXPECT_TRUE(moved.isEmpty()) << Where.toStdString() << ": keys moved:\n  "
                                     << moved.join(QStringLiteral("\n  ")).toStdString();
    };

    int captions = 0;
    const auto collect = [&](const QString& Where) {
        // Whatever the window shows fits it: each field whole, nothing
        // overlapping, the window at least as large as its layout needs.
        const QStringList misfits = LayoutFaults(Window);
        EXPECT_TRUE(misfits.isEmpty()) << Where.toStdString() << ":\n  "
                                       << misfits.join(QStringLiteral("\n  ")).toStdString();
        expectNoneMoved(Where);
        QMap<QChar, QString> used;
        const auto check = [&](const QWidget* W, const QString& Text) {
            if (W->property(AccessKeys::NoAccessKey).toBool()
                || std::none_of(Text.begin(), Text.end(), [](QChar c) { return c.isLetterOrNumber(); }))
                return;
            ++captions;
            const QString what = W->objectName() + QStringLiteral(" \"") + Text + u'"';
            static const QRegularExpression appended(QStringLiteral("\\(&.\\)\\s*$"));
            EXPECT_FALSE(appended.match(Text).hasMatch()) << Where.toStdString() << ": " << what.toStdString();
            const QChar key = AccessKeyOf(Text);
            if (key.isNull())
                return;
            EXPECT_TRUE(key.isLetter()) << Where.toStdString() << ": key on a non-letter: " << what.toStdString();
            const QString plain = AccessKeys::PlainCaption(Text);
            const int at = int(Text.indexOf(u'&' + QString(Text[Text.indexOf(u'&') + 1])));
            const QString before = Text.left(at);
            EXPECT_LE(before.count(u'('), before.count(u')'))
                << Where.toStdString() << ": key in brackets: " << what.toStdString();
            static const QStringList plainAnswers { QStringLiteral("OK"), QStringLiteral("Cancel"),
                QStringLiteral("Abbrechen") };
            EXPECT_FALSE(AnswersEnterOrEsc(W) && plainAnswers.contains(plain.trimmed()))
                << Where.toStdString() << ": OK or Cancel with a key: " << what.toStdString();
            if (auto* l = qobject_cast<const QLabel*>(W)) {
                EXPECT_TRUE(l->buddy() && !qobject_cast<QLabel*>(l->buddy()) && l->buddy()->focusPolicy() != Qt::NoFocus)
                    << Where.toStdString() << ": key on a label of a value: " << what.toStdString();
            }
            EXPECT_FALSE(used.contains(key))
                << Where.toStdString() << ": '" << QString(key).toStdString()
                << "' twice: " << used.value(key).toStdString() << " and " << what.toStdString();
            used.insert(key, what);
        };
        for (QWidget* w : Window->findChildren<QWidget*>()) {
            if (w->window() != Window || !w->isVisible())
                continue;
            if (auto* bar = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < bar->count(); ++i)
                    if (bar->isTabVisible(i))
                        check(bar, bar->tabText(i));
            } else if (auto* t = qobject_cast<QToolButton*>(w)) {
                if (t->toolButtonStyle() != Qt::ToolButtonIconOnly || t->icon().isNull())
                    check(t, t->text());
            } else if (auto* b = qobject_cast<QAbstractButton*>(w))
                check(b, b->text());
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                check(g, g->title());
            else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
                check(l, l->text());
        }
    };
    collect(Name);
    EXPECT_GT(captions, 0) << Name.toStdString() << ": no captions found";
    // Each page of a stack (a tab control's, a wizard's) shows with the
    // controls around it, also the pages of a stack on a page of another
    // (a wizard's step pages on its schedule page).
    const std::function<void(QWidget*, const QString&)> pages = [&](QWidget* Within, const QString& Where) {
        for (QStackedWidget* stack : Within->findChildren<QStackedWidget*>()) {
            if (stack->window() != Window || !stack->isVisible())
                continue;
            // Stacks inside this one's pages come with its pages.
            bool nested = false;
            for (QWidget* p = stack->parentWidget(); p && p != Within && !nested; p = p->parentWidget())
                nested = qobject_cast<QStackedWidget*>(p) != nullptr;
            if (nested)
                continue;
            const int current = stack->currentIndex();
            for (int i = 0; i < stack->count(); ++i) {
                stack->setCurrentIndex(i);
                for (int n = 0; n < 3; ++n)
                    QApplication::processEvents();
                const QString where = Where + QStringLiteral(", page ") + stack->widget(i)->objectName();
                if (i != current)
                    collect(where);
                pages(stack->widget(i), where);
            }
            stack->setCurrentIndex(current);
            for (int n = 0; n < 3; ++n)
                QApplication::processEvents();
        }
    };
    pages(Window, Name);
    // Each control of the window disabled and enabled again, as the
    // window's own choices do it, and the keys given again as when the
    // window is activated once more (a dialog it opened has closed): no key
    // moves.
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || w->objectName().isEmpty()
            || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const bool was = w->isEnabled();
        for (const bool state : { !was, was }) {
            w->setEnabled(state);
            for (int n = 0; n < 3; ++n)
                QApplication::processEvents();
            AccessKeys::Assign(Window);
            expectNoneMoved(Name + QStringLiteral(", ") + w->objectName()
                + (state ? QStringLiteral(" enabled") : QStringLiteral(" disabled")));
        }
    }
}
