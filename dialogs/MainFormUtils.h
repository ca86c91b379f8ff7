#pragma once
// What the programs' main windows share (they are no dialogs of the kit):
// handlers that no exception leaves, and the key preview with which a form
// sees each key pressed in one of its controls before the control does.
#include "ExtSysUtils.h"
#include "ShowMessageDlg.h"

#include <QString>

#include <exception>
#include <functional>

class QAbstractButton;
class QKeyEvent;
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
