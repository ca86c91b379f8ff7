#pragma once
// What the programs' main windows share (they are no dialogs of the kit):
// handlers that no exception leaves, the key preview with which a form sees
// each key pressed in one of its controls before the control does, the one
// run at a time a form allows while it waits for a program, what F11 tells
// about the focused control, and the small makers of named controls.
#include "ExtSysUtils.h"
#include "ShowMessageDlg.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QAbstractButton;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QToolButton;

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

// A form that waits for a program with the event loop running must not
// start a second one meanwhile, nor close under it: while Run's work goes
// on, Busy is true and the controls given are disabled (those that were
// enabled come back afterwards, also when the work throws).
class TBusyLock {
public:
    bool Busy() const { return FBusy > 0; }
    // False, with a beep, when a run goes on already; else runs Work.
    bool Run(const QList<QWidget*>& Controls, const std::function<void()>& Work);

private:
    int FBusy = 0;
    TControlLock FLocked;
};

// What F11 tells about Form's focused control: for a button of a radio
// group the group's caption; for an edit with a label its hint, else the
// label's text; for an edit without one its placeholder, else its hint;
// for any other control its hint. '' when there is nothing to tell.
QString FocusedControlHint(const QWidget* Form);

// Controls by the names the forms' designs give them.
template <class W> W* Named(W* Widget, const char* Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}
// A flat tool button with one of the suite's icons and its hint.
QToolButton* IconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint);
// A label that names Buddy (and gives F11 its text).
QLabel* BuddyLabel(QWidget* Parent, const char* Name, const QString& Text, QWidget* Buddy);

// What the main windows of the programs that wait for the main backup
// program share: clicks that no exception leaves and that do nothing while
// a run goes on, the one run at a time, a close refused while it goes on
// and handled once otherwise, and the key preview with F1 for help and F11
// for the focused control's hint.
class TLvMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TLvMainForm(QWidget* Parent = nullptr);
    // A run goes on.
    bool Busy() const { return FBusyLock.Busy(); }

protected:
    // Connects a click to Handler, guarded; with Locked the click only beeps
    // while the form is busy.
    template <class Form> void OnClick(QAbstractButton* Button, void (Form::*Handler)(), bool Locked = true)
    {
        OnClickDo(
            Button, [this, Handler] { (static_cast<Form*>(this)->*Handler)(); }, Locked);
    }
    void OnClickDo(QAbstractButton* Button, std::function<void()> Handler, bool Locked);
    // Runs Work as the form's one run, LockedControls disabled meanwhile.
    void WhileBusy(const std::function<void()>& Work);
    virtual QList<QWidget*> LockedControls() const = 0;
    // Every way of closing the window ends here, once.
    virtual void FormClose() { }
    // The form's help page.
    virtual void HelpClick() { }
    // Sees each key before the focused control; true when it used the key.
    virtual bool FormKeyDown(QKeyEvent* Event);
    void closeEvent(QCloseEvent* Event) override;

    // The window has closed for good (or never opened): FormClose is done.
    bool FClosed = false;

private:
    TBusyLock FBusyLock;
};

// --- placement ---------------------------------------------------------------

// The rectangle (frame geometry) a window of Frame with the smallest frame
// MinimumFrame gets in the work area Work: shrunk first to the work area
// less Margin on each side, or to the work area itself, as far as its
// minimum allows; then moved inside with the margin where it must move (as
// FitRectToWorkArea does), and kept wholly inside where it fits.
QRect FitWindowToWorkArea(const QRect& Work, const QRect& Frame, const QSize& MinimumFrame, int Margin);
// The work area windows are placed in: the available geometry of the
// primary screen, or the one set for tests (an empty rectangle gives the
// screen's back).
QRect PlacementWorkArea();
void SetPlacementWorkArea(const QRect& Area);
// Places Form with FitWindowToWorkArea (the margin 50 pixels at 96 dpi)
// when there is one screen: no window of the suite opens larger than the
// screen or partly beyond it.
void PlaceInWorkArea(QWidget* Form);

// SIGINT, SIGTERM and SIGHUP are the user's Stop for a program with a main
// window: once a signal came, Stop() is called (a run cancels itself; the
// file being written keeps its old copy), questions are answered for nobody
// and a dialog that waits is cancelled, and as soon as Busy() is false the
// window closes as the user would close it (its settings written) and the
// event loop ends with 128 + the signal's number. Installs the signal
// handlers; lives as long as the event loop runs.
class TStopSignalCloser {
public:
    TStopSignalCloser(QWidget* Form, std::function<bool()> Busy, std::function<void()> Stop = {});
    ~TStopSignalCloser();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
