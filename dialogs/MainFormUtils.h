#pragma once
// What the programs' main windows share (they are no dialogs of the kit):
// handlers that no exception leaves, and the key preview with which a form
// sees each key pressed in one of its controls before the control does.
#include "ExtSysUtils.h"
#include "ShowMessageDlg.h"

#include <QLatin1String>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

class QAbstractButton;
class QKeyEvent;
class QToolButton;
class QWidget;

// Runs Handler; an exception it raises ends in the suite's error dialog.
template <class F> void RunGuarded(F&& Handler)
{
    try {
        Handler();
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
    } catch (const std::exception& e) {
        ErrorDialog(QString::fromUtf8(e.what()));
    }
}

// Hands every key pressed in Form's window while it is visible to KeyDown
// first; a key it used (true) goes no further. Ends with Form. KeyDown runs
// guarded.
void InstallKeyPreview(QWidget* Form, std::function<bool(QKeyEvent*)> KeyDown);

// The help keys of a main window, without modifier keys: F1 runs Help, F11
// shows Hint() (when not empty) as a message of the custom type. True for
// those two keys.
bool MainFormHelpKeys(
    QKeyEvent* Event, const std::function<void()>& Help, const std::function<QString()>& Hint);

// Connects a click of Button to Handler, run guarded; while Locked() holds,
// the click only beeps.
void OnLockedClick(QAbstractButton* Button, std::function<bool()> Locked, std::function<void()> Handler);

// Widget, named as the design names it (tests and tools find it so).
template <class W> W* Named(W* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

// A flat tool button of a main window with the suite's icon Icon and the
// tooltip Hint.
QToolButton* MainFormIconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint);

// The controls a busy window disables: Lock disables those of Controls that
// are enabled, Unlock enables just those again (the others keep the state
// they had).
class TControlLock {
public:
    void Lock(const QList<QWidget*>& Controls);
    void Unlock();

private:
    QList<QPointer<QWidget>> FLocked;
};
