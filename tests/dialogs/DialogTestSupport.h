#pragma once
// Driving the kit's dialogs headless: a scripted dialog service that records
// what was asked and answers from a queue, a hook that runs a function on the
// modal dialog as soon as it is up, and key presses sent the way the
// platform delivers them (to the focused control, bubbling up to the form).
#include "DialogService.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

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

// Runs Driver on the next modal dialog as soon as it shows. A dialog the
// driver leaves open is closed after a while, so a failing test cannot hang.
inline void WhenModal(std::function<void(QWidget*)> Driver, int GiveUpMs = 20000)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, Driver, GiveUpMs] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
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
