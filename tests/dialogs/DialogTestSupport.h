#pragma once
// Driving the kit's dialogs headless: a scripted dialog service that records
// what was asked and answers from a queue, a hook that runs a function on the
// modal dialog as soon as it is up, and key presses sent the way the
// platform delivers them (to the focused control, bubbling up to the form),
// and the checks of buttons that show only an icon.
#include "AccessKeys.h"
#include "DesktopLauncher.h"
#include "DialogService.h"
#include "SuiteIcons.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QStackedWidget>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The smallest screen the suite's windows must fit: 1024x700 less room for a
// panel and a title bar.
inline const QSize SmallScreen(1024, 660);

// The windows among Windows whose minimum size exceeds Limit, as
// "name: WxH", each with its object name (or class).
inline QStringList TooLargeWindows(const QList<QWidget*>& Windows, QSize Limit = SmallScreen)
{
    QStringList faults;
    for (QWidget* w : Windows) {
        w->ensurePolished();
        if (w->layout())
            w->layout()->activate();
        const QSize min = w->minimumSize().expandedTo(w->minimumSizeHint());
        if (min.width() > Limit.width() || min.height() > Limit.height()) {
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                           : w->objectName();
            faults << QStringLiteral("%1: %2x%3").arg(name).arg(min.width()).arg(min.height());
        }
    }
    return faults;
}

// TooLargeWindows for a dialog of each of the classes, made with its
// default constructor.
template <class... TDialogs> QStringList TooLargeDialogs(QSize Limit = SmallScreen)
{
    std::vector<std::unique_ptr<QWidget>> dialogs;
    (dialogs.push_back(std::make_unique<TDialogs>()), ...);
    QList<QWidget*> windows;
    for (const auto& d : dialogs)
        windows << d.get();
    return TooLargeWindows(windows, Limit);
}

namespace DialogFitDetail {

inline QString nameOf(const QWidget* W)
{
    return W->objectName().isEmpty() ? QString::fromLatin1(W->metaObject()->className()) : W->objectName();
}

// A control of ours: named, and not a part Qt builds inside its own widgets.
inline bool ownControl(const QWidget* W)
{
    if (W->objectName().isEmpty() || W->objectName().startsWith(QLatin1String("qt_")))
        return false;
    for (const QWidget* p = W->parentWidget(); p; p = p->parentWidget())
        if (p->objectName().startsWith(QLatin1String("qt_")) && !qobject_cast<const QStackedWidget*>(p))
            return false;
    return true;
}

// Children of a scroll area's viewport may reach past what it shows.
inline bool scrolled(const QWidget* W)
{
    const QWidget* p = W->parentWidget();
    return p && qobject_cast<const QAbstractScrollArea*>(p->parentWidget())
        && static_cast<const QAbstractScrollArea*>(p->parentWidget())->viewport() == p;
}

} // namespace DialogFitDetail

// What does not fit in Window as it shows now, one line per fault: a window
// smaller than its layout's minimum, a control that reaches out of the
// control holding it, two controls of one holder that overlap, and a field,
// list or button squeezed below the size its content needs.
inline QStringList LayoutFaults(QWidget* Window)
{
    using namespace DialogFitDetail;
    const auto sizeText = [](QSize S) { return QStringLiteral("%1x%2").arg(S.width()).arg(S.height()); };
    const auto squeezed = [&](const QString& Name, QSize Have, QSize Need) {
        return QStringLiteral("%1 squeezed to %2, needs %3").arg(Name, sizeText(Have), sizeText(Need));
    };
    QStringList faults;
    const QString window = nameOf(Window);
    if (QLayout* l = Window->layout()) {
        l->activate();
        const QSize min = l->totalMinimumSize();
        if (Window->width() < min.width() || Window->height() < min.height())
            faults << QStringLiteral("%1: %2, its layout needs %3")
                          .arg(window, sizeText(Window->size()), sizeText(min));
    }
    const auto shown = [Window](const QWidget* W) { return W->isVisibleTo(Window) && W->window() == Window; };
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (!shown(w) || !ownControl(w) || scrolled(w) || w->isWindow())
            continue;
        const QString name = window + u'.' + nameOf(w);
        QWidget* holder = w->parentWidget();
        if (holder && !w->geometry().isEmpty() && !holder->rect().contains(w->geometry()))
            faults << QStringLiteral("%1 reaches out of %2").arg(name, nameOf(holder));
        const bool squeezable = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w)
            || qobject_cast<QComboBox*>(w) || qobject_cast<QDateTimeEdit*>(w);
        QSize hint = w->minimumSizeHint();
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            // A button needs room for its caption and icon, not the style's
            // preferred width; a push button also for the margins its style
            // keeps on either side (a caption that touches the edges is cut
            // in one language or another).
            const int text = b->fontMetrics().horizontalAdvance(AccessKeys::PlainCaption(b->text()));
            const auto* tool = qobject_cast<QToolButton*>(b);
            const bool beside = !tool || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
            const int icon = b->icon().isNull() || !beside ? 0 : b->iconSize().width() + 4;
            int margins = 8;
            if (auto* push = qobject_cast<QPushButton*>(b)) {
                // Asked of a wide caption, so that the style's least width
                // of a button does not count.
                QStyleOptionButton opt;
                opt.initFrom(push);
                opt.text = push->text();
                const QSize wide(1000, b->fontMetrics().height());
                margins = push->style()->sizeFromContents(QStyle::CT_PushButton, &opt, wide, push).width()
                    - wide.width();
            }
            hint = QSize(text + icon + margins, b->fontMetrics().height());
            if (w->width() < hint.width() || w->height() < hint.height())
                faults << squeezed(name, w->size(), hint);
        }
        if (squeezable && hint.isValid() && w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored
            && (w->width() < hint.width() || w->height() < hint.height()))
            faults << squeezed(name, w->size(), hint);
        if (!holder)
            continue;
        for (QObject* o : holder->children()) {
            auto* sib = qobject_cast<QWidget*>(o);
            if (!sib || sib == w || !shown(sib) || !ownControl(sib) || sib->isWindow()
                || sib->objectName() <= w->objectName())
                continue;
            // Tool buttons of a bar may share their edge.
            const QRect both = w->geometry().intersected(sib->geometry());
            if (both.width() > 1 && both.height() > 1)
                faults << QStringLiteral("%1 overlaps %2").arg(name, nameOf(sib));
        }
    }
    return faults;
}

class TScriptedDialogService : public IDialogService {
public:
    std::vector<TMessageRequest> Messages;
    std::vector<TSelectRequest> Selects;
    std::vector<TInputRequest> Inputs;
    std::vector<TPasswordRequest> Passwords;
    std::vector<QString> Confirms;
    int CharTables = 0;

    std::deque<TModalResult> MessageAnswers;
    std::deque<int> SelectAnswers;
    // true: OK with the text given; false: cancelled.
    std::deque<std::pair<bool, QString>> InputAnswers;
    std::deque<std::pair<TModalResult, QString>> PasswordAnswers;
    std::deque<QChar> CharAnswers;
    std::deque<bool> ConfirmAnswers;

    // The texts of the messages shown so far.
    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const TMessageRequest& m : Messages)
            texts << m.Hint;
        return texts;
    }

    TModalResult Message(const TMessageRequest& Request) override
    {
        Messages.push_back(Request);
        return pop(MessageAnswers, mrCancel);
    }
    int Select(const TSelectRequest& Request) override
    {
        Selects.push_back(Request);
        return pop(SelectAnswers, -1);
    }
    bool Input(const TInputRequest& Request, QString& Text) override
    {
        Inputs.push_back(Request);
        const auto a = pop(InputAnswers, std::make_pair(false, QString()));
        if (a.first)
            Text = a.second;
        return a.first;
    }
    TModalResult Password(const TPasswordRequest& Request, QString& Pwd, int&) override
    {
        Passwords.push_back(Request);
        const auto a = pop(PasswordAnswers, std::make_pair(mrCancel, QString()));
        if (a.first == mrOk)
            Pwd = a.second;
        return a.first;
    }
    QChar CharTable(const QPoint&, const QString&) override
    {
        ++CharTables;
        return pop(CharAnswers, QChar(0));
    }
    bool SystemConfirm(const QString& Prompt) override
    {
        Confirms.push_back(Prompt);
        return pop(ConfirmAnswers, false);
    }

private:
    template <class T> static T pop(std::deque<T>& q, T fallback)
    {
        if (q.empty())
            return fallback;
        T v = q.front();
        q.pop_front();
        return v;
    }
};

// Records what would have been opened with the desktop's programs (help
// pages, files) while it lives, instead of opening it.
class TRecordingLauncher : public IDesktopLauncher {
public:
    TRecordingLauncher() { DesktopLauncher::SetCurrent(this); }
    ~TRecordingLauncher() override { DesktopLauncher::SetCurrent(nullptr); }
    TRecordingLauncher(const TRecordingLauncher&) = delete;
    TRecordingLauncher& operator=(const TRecordingLauncher&) = delete;

    QStringList Opened;
    bool Open(const QString& Target) override
    {
        Opened << Target;
        return true;
    }
};

// Runs Driver on the next modal dialog for which Accept holds, as soon as
// it shows. A dialog the driver leaves open is closed after a while, so a
// failing test cannot hang.
inline void WhenModalWhere(
    std::function<bool(QWidget*)> Accept, std::function<void(QWidget*)> Driver, int GiveUpMs = 20000)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, Accept, Driver, GiveUpMs] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || !Accept(w))
            return;
        poll->stop();
        poll->deleteLater();
        QPointer<QWidget> dlg(w);
        QTimer::singleShot(GiveUpMs, [dlg] {
            if (dlg && dlg->isVisible()) {
                ADD_FAILURE() << "dialog left open";
                dlg->close();
            }
        });
        Driver(w);
    });
    poll->start();
}

// Runs Driver on the next modal dialog as soon as it shows.
inline void WhenModal(std::function<void(QWidget*)> Driver, int GiveUpMs = 20000)
{
    WhenModalWhere([](QWidget*) { return true; }, std::move(Driver), GiveUpMs);
}

// The same for the next modal dialog of class T, also while another modal
// dialog (the one that opens it) is up.
template <class T> void WhenModalOf(std::function<void(T*)> Driver, int GiveUpMs = 20000)
{
    WhenModalWhere([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
        [Driver](QWidget* w) { Driver(static_cast<T*>(w)); }, GiveUpMs);
}

// While it lives, any modal window that shows fails the test with what it
// says, and is closed: a run that meets an error its test did not expect
// (the detail window of a restore) fails at once instead of waiting for a
// click that never comes.
class TNoModalWindows {
public:
    TNoModalWindows()
    {
        FPoll.setInterval(5);
        QObject::connect(&FPoll, &QTimer::timeout, [] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            QStringList said { w->windowTitle() };
            for (const QLabel* label : w->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    said << label->text();
            for (const QListWidget* list : w->findChildren<QListWidget*>())
                for (int i = 0; i < list->count(); ++i)
                    said << list->item(i)->text();
            ADD_FAILURE() << "a window was shown: " << said.join(QStringLiteral(" | ")).toStdString();
            w->close();
        });
        FPoll.start();
    }
    TNoModalWindows(const TNoModalWindows&) = delete;
    TNoModalWindows& operator=(const TNoModalWindows&) = delete;

private:
    QTimer FPoll;
};

// A key press and release as the user types it into the focused control of
// Window (or into Target when given).
inline void PressKey(
    QWidget* Window, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier, QWidget* Target = nullptr)
{
    QWidget* to = Target ? Target : (Window->focusWidget() ? Window->focusWidget() : Window);
    QString text;
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        text = QStringLiteral("\r");
    else if (Key == Qt::Key_Escape)
        text = QString(QChar(27));
    else if (Key >= Qt::Key_Space && Key <= Qt::Key_AsciiTilde)
        text = QString(QChar(Key)).toLower();
    QKeyEvent press(QEvent::KeyPress, Key, Mods, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Mods, text);
    QApplication::sendEvent(to, &release);
}

template <class T> T* Child(QWidget* Parent, const char* Name)
{
    T* c = Parent->findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(c, nullptr) << "no control " << Name;
    return c;
}

// What is wrong with the buttons without a caption below Root, one line per
// fault: each must show an icon (or the style's arrow) that stands out from
// the button face of the application's palette, and tell what it does in its
// tooltip. The buttons of Qt's own file dialog are not the suite's.
inline QStringList IconButtonFaults(QWidget* Root)
{
    QStringList faults;
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (QAbstractButton* b : Root->findChildren<QAbstractButton*>()) {
        if (!b->text().isEmpty() || !(qobject_cast<QToolButton*>(b) || qobject_cast<QPushButton*>(b)))
            continue;
        bool qtOwn = false;
        for (QWidget* p = b->parentWidget(); p && !qtOwn; p = p->parentWidget())
            qtOwn = qobject_cast<QFileDialog*>(p) != nullptr;
        if (qtOwn)
            continue;
        const QString name = Root->objectName() + u'.' + b->objectName();
        const auto* tool = qobject_cast<QToolButton*>(b);
        if (tool && tool->arrowType() != Qt::NoArrow) {
            // The style draws the arrow in the palette's button text colour.
        } else if (b->icon().isNull()) {
            faults << name + QStringLiteral(": null icon");
        } else if (IconContrast(b->icon(), face) < 0.25) {
            faults << name + QStringLiteral(": icon does not stand out");
        }
        if (b->toolTip().isEmpty())
            faults << name + QStringLiteral(": no tooltip");
    }
    return faults;
}

// No icon theme while the object lives: neither a theme name nor a folder
// to look for one in, as on a bare desktop.
class TScopedNoIconTheme {
public:
    TScopedNoIconTheme()
        : FName(QIcon::themeName())
        , FPaths(QIcon::themeSearchPaths())
        , FFallback(QIcon::fallbackSearchPaths())
    {
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QString());
    }
    ~TScopedNoIconTheme()
    {
        QIcon::setThemeSearchPaths(FPaths);
        QIcon::setFallbackSearchPaths(FFallback);
        QIcon::setThemeName(FName);
    }
    TScopedNoIconTheme(const TScopedNoIconTheme&) = delete;
    TScopedNoIconTheme& operator=(const TScopedNoIconTheme&) = delete;

private:
    QString FName;
    QStringList FPaths;
    QStringList FFallback;
};
