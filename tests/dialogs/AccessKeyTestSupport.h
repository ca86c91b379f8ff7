#pragma once
// The access keys of a window as a keyboard user meets them: every visible
// captioned control (button, check box, radio button, group box, label of a
// control, tab) has one, and no letter serves two of them. Collected here
// on their own, not through the code that gives them.
#include "AccessKeys.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

// The program whose catalogs the texts come from, in English or German,
// while the object lives.
class TAccessKeyLanguage {
public:
    TAccessKeyLanguage(const QString& Program, const QString& Code)
        : FAll("LC_ALL", QStringLiteral("C.UTF-8"))
        , FLanguage("LANGUAGE", QString())
        , FOldName(PrgName)
    {
        PrgName = Program;
        AddTextDomain(QStringLiteral("Units"));
        AddTextDomain(QStringLiteral("dialogs"));
        UseLanguage(Code);
    }
    ~TAccessKeyLanguage()
    {
        UseLanguage(QString());
        PrgName = FOldName;
    }
    TAccessKeyLanguage(const TAccessKeyLanguage&) = delete;
    TAccessKeyLanguage& operator=(const TAccessKeyLanguage&) = delete;

private:
    ScopedEnv FAll, FLanguage;
    QString FOldName;
};

inline const QStringList AccessKeyLanguageCodes { QStringLiteral("en"), QStringLiteral("de") };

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

// Shows Window as the programs do (keys installed), lets its showing
// through and checks the keys of what it shows; Name tells the window in
// a failure. The window stays shown.
inline void ExpectAccessKeys(QWidget* Window, const QString& Name)
{
    const TAccessKeysInstalled keys;
    Window->show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();

    int captions = 0;
    const auto collect = [&](const QString& Where) {
        QMap<QChar, QString> used;
        const auto check = [&](const QWidget* W, const QString& Text) {
            if (W->property(AccessKeys::NoAccessKey).toBool()
                || std::none_of(Text.begin(), Text.end(), [](QChar c) { return c.isLetterOrNumber(); }))
                return;
            ++captions;
            const QString what = W->objectName() + QStringLiteral(" \"") + Text + u'"';
            const QChar key = AccessKeyOf(Text);
            EXPECT_FALSE(key.isNull()) << Where.toStdString() << ": no access key: " << what.toStdString()
                                       << "\n  keys: " << QStringList(used.values()).join(u',').toStdString();
            if (key.isNull())
                return;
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
    // controls around it.
    for (QStackedWidget* stack : Window->findChildren<QStackedWidget*>()) {
        if (stack->window() != Window || !stack->isVisible())
            continue;
        const int current = stack->currentIndex();
        for (int i = 0; i < stack->count(); ++i) {
            if (i == current)
                continue;
            stack->setCurrentIndex(i);
            for (int n = 0; n < 3; ++n)
                QApplication::processEvents();
            collect(Name + QStringLiteral(", page ") + stack->widget(i)->objectName());
        }
        stack->setCurrentIndex(current);
    }
}
