/*
 * Implements the helpers shared by the suite's main windows. A key preview filters every key press
 * in the application before the focused control sees it, and TLvMainForm feeds it into F1/F11
 * handling. TBusyLock runs one piece of work at a time: it disables the given controls and
 * restores them on any exit, and TLvMainForm uses that state to block clicks and refuse closing.
 * TStopSignalCloser turns a stop signal, read through a socket notifier, into cancelled dialogs
 * and a polled close of the form. The placement functions fit a form's frame into the primary
 * screen's work area or a rectangle set for tests.
 */
#include "MainFormUtils.h"

#include "DialogService.h"
#include "PhDlg.h"
#include "StopSignals.h"
#include "SuiteIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Watches the whole application, since a key goes to the focused control
// and only then, unused, up to its window.
class TKeyPreview : public QObject {
public:
    // The filter is parented to Form, so it is deleted with the form, and a deleted filter leaves
    // the application's filter list.
    TKeyPreview(QWidget* Form, std::function<bool(QKeyEvent*)> KeyDown)
        : QObject(Form)
        , FForm(Form)
        , FKeyDown(std::move(KeyDown))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        // Dialogs are windows of their own, so keys pressed in them never reach Form's KeyDown.
        if (Event->type() == QEvent::KeyPress && Watched->isWidgetType()
            && static_cast<QWidget*>(Watched)->window() == FForm && FForm->isVisible()) {
            bool used = false;
            // When KeyDown throws, RunGuarded shows the error and used stays false, so the key
            // still reaches the control.
            RunGuarded([&] { used = FKeyDown(static_cast<QKeyEvent*>(Event)); });
            if (used)
                return true;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QWidget* FForm;
    std::function<bool(QKeyEvent*)> FKeyDown;
};

} // namespace

void InstallKeyPreview(QWidget* Form, std::function<bool(QKeyEvent*)> KeyDown)
{
    new TKeyPreview(Form, std::move(KeyDown));
}

bool MainFormHelpKeys(
    QKeyEvent* Event, const std::function<void()>& Help, const std::function<QString()>& Hint)
{
    // Any modifier, Shift included, leaves the key to the control.
    if (Event->modifiers() != Qt::NoModifier)
        return false;
    if (Event->key() == Qt::Key_F1) {
        Help();
        return true;
    }
    if (Event->key() == Qt::Key_F11) {
        const QString hint = Hint();
        if (!hint.isEmpty())
            MessageDialog(hint, mdtCustom);
        // F11 counts as used even with an empty hint, so the control never receives it.
        return true;
    }
    return false;
}

void OnLockedClick(QAbstractButton* Button, std::function<bool()> Locked, std::function<void()> Handler)
{
    QObject::connect(Button, &QAbstractButton::clicked, Button,
        [Locked = std::move(Locked), Handler = std::move(Handler)] {
            // Locked is asked at each click, so one connection blocks or passes as the busy state
            // changes.
            if (Locked()) {
                QApplication::beep();
                return;
            }
            RunGuarded(Handler);
        });
}

void TControlLock::Lock(const QList<QWidget*>& Controls)
{
    for (QWidget* w : Controls)
        if (w->isEnabled()) {
            w->setEnabled(false);
            FLocked << w;
        }
}

void TControlLock::Unlock()
{
    // A control deleted while locked reads as null here and is skipped.
    for (const QPointer<QWidget>& w : FLocked)
        if (w)
            w->setEnabled(true);
    FLocked.clear();
}

bool TBusyLock::Run(const QList<QWidget*>& Controls, const std::function<void()>& Work)
{
    // One run at a time, whichever way its handler was reached.
    if (Busy()) {
        QApplication::beep();
        return false;
    }
    // The counter and the lock are set before Work. The local struct's destructor undoes both
    // whether Work returns or throws. A thrown exception still propagates to the caller.
    ++FBusy;
    FLocked.Lock(Controls);
    struct TUnlock {
        TBusyLock& Lock;
        ~TUnlock()
        {
            --Lock.FBusy;
            Lock.FLocked.Unlock();
        }
    } unlock { *this };
    Work();
    return true;
}

QString FocusedControlHint(const QWidget* Form)
{
    QWidget* w = Form->focusWidget();
    if (!w)
        return QString();
    // For a button inside a TPhRadioGroup, the group's title stands in for the button's own hint.
    if (auto* group = qobject_cast<TPhRadioGroup*>(w->parentWidget()))
        return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QLabel* caption = nullptr;
        // Every label of the form is scanned; when several name the same edit, the last one found
        // wins.
        for (QLabel* l : Form->findChildren<QLabel*>())
            if (l->buddy() == edit)
                caption = l;
        if (caption)
            return edit->toolTip().isEmpty() ? caption->text() : edit->toolTip();
        return edit->placeholderText().isEmpty() ? edit->toolTip() : edit->placeholderText();
    }
    return w->toolTip();
}

QToolButton* IconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint)
{
    auto* b = Named(new QToolButton(Parent), Name);
    b->setIcon(SuiteIcon(QLatin1String(Icon)));
    b->setToolTip(Hint);
    b->setAutoRaise(true);
    return b;
}

QLabel* BuddyLabel(QWidget* Parent, const char* Name, const QString& Text, QWidget* Buddy)
{
    auto* l = Named(new QLabel(Text, Parent), Name);
    l->setBuddy(Buddy);
    return l;
}

TLvMainForm::TLvMainForm(QWidget* Parent)
    : QWidget(Parent)
{
    InstallKeyPreview(this, [this](QKeyEvent* Event) { return FormKeyDown(Event); });
}

void TLvMainForm::OnClickDo(QAbstractButton* Button, std::function<void()> Handler, bool Locked)
{
    // With Locked false the lambda always returns false; with true, Busy() is read at each click.
    OnLockedClick(
        Button, [this, Locked] { return Locked && Busy(); }, std::move(Handler));
}

void TLvMainForm::WhileBusy(const std::function<void()>& Work)
{
    // Run's result is dropped: a second run only beeps and is skipped without telling the caller.
    FBusyLock.Run(LockedControls(), Work);
}

bool TLvMainForm::FormKeyDown(QKeyEvent* Event)
{
    return MainFormHelpKeys(
        Event, [this] { HelpClick(); }, [this] { return FocusedControlHint(this); });
}

void TLvMainForm::closeEvent(QCloseEvent* Event)
{
    // A run waits for its processes with the event loop running; closing
    // now would end the program under them and lose the form's edits.
    if (Busy()) {
        QApplication::beep();
        Event->ignore();
        return;
    }
    if (!FClosed) {
        FClosed = true;
        // FClosed is set before FormClose runs, so repeated close events, or a close triggered
        // from inside FormClose, do not run it again.
        RunGuarded([this] { FormClose(); });
    }
    Event->accept();
}

struct TStopSignalCloser::TImpl {
    TUnattendedDialogService Unattended;
    QTimer Closer;
    std::unique_ptr<QSocketNotifier> Notifier;
    bool ServiceSet = false;
};

TStopSignalCloser::TStopSignalCloser(QWidget* Form, std::function<bool()> Busy, std::function<void()> Stop)
    : FImpl(std::make_unique<TImpl>())
{
    StopSignals::Install();
    // After a signal, the timer checks every 20 ms whether the form may close yet.
    FImpl->Closer.setInterval(20);
    FImpl->Notifier = std::make_unique<QSocketNotifier>(StopSignals::NotifyFd(), QSocketNotifier::Read);
    auto stopNow = [Stop] {
        if (Stop)
            Stop();
        QWidget* modal = QApplication::activeModalWidget();
        // A modal QDialog is rejected as Cancel would do; any other modal widget is simply closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else if (modal)
            modal->close();
    };
    // The unattended service makes later questions answer themselves. ServiceSet lets the
    // destructor reset the service only when this object installed it.
    QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [this, stopNow] {
        StopSignals::Acknowledge();
        SetDialogService(&FImpl->Unattended);
        FImpl->ServiceSet = true;
        stopNow();
        FImpl->Closer.start();
    });
    QObject::connect(&FImpl->Closer, &QTimer::timeout, [this, Form, Busy = std::move(Busy), stopNow] {
        // stopNow is repeated on each tick, because a run still going on may open a new dialog.
        if (Busy() || QApplication::activeModalWidget()) {
            stopNow();
            return;
        }
        FImpl->Closer.stop();
        Form->close();
        // The form is closed first, while Busy is false, so its closeEvent and FormClose run
        // normally before the loop ends with the signal's exit code.
        QCoreApplication::exit(StopSignals::ExitCode());
    });
}

TStopSignalCloser::~TStopSignalCloser()
{
    if (FImpl->ServiceSet)
        SetDialogService(nullptr);
}

// ---- placement ------------------------------------------------------------------

namespace {

QRect& placementOverride()
{
    // An empty rectangle means no override is set.
    static QRect area;
    return area;
}

// One axis: the start and length of a window of Length (at least Minimum)
// at Start in the work area from Begin of Size.
void fitAxis(int Begin, int Size, int Margin, int Minimum, int& Start, int& Length)
{
    // Example with Begin 0, Size 1000, Margin 50, Minimum 300, Start 800, Length 950: Length
    // becomes 900, Start becomes 1000-900-50=50, and the clamp keeps 50. With Minimum 1200
    // instead, Length stays 1200 and Start becomes 50, so the window overhangs the far edge and is
    // not clamped.
    if (Length > Size - 2 * Margin)
        Length = std::max(Minimum, Size - 2 * Margin);
    if (Length > Size)
        Length = std::max(Minimum, Size);
    const int end = Begin + Size;
    if (Start + Length > end)
        Start = end - Length - Margin;
    // A start exactly at Begin is also moved in by the margin.
    if (Start <= Begin)
        Start = Begin + Margin;
    // Wholly inside where it fits, even without the margin.
    if (Length <= Size)
        Start = std::clamp(Start, Begin, end - Length);
}

} // namespace

QRect FitWindowToWorkArea(const QRect& Work, const QRect& Frame, const QSize& MinimumFrame, int Margin)
{
    int x = Frame.x(), y = Frame.y(), w = Frame.width(), h = Frame.height();
    fitAxis(Work.x(), Work.width(), Margin, MinimumFrame.width(), x, w);
    fitAxis(Work.y(), Work.height(), Margin, MinimumFrame.height(), y, h);
    return QRect(x, y, w, h);
}

QRect PlacementWorkArea()
{
    if (!placementOverride().isEmpty())
        return placementOverride();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SetPlacementWorkArea(const QRect& Area)
{
    placementOverride() = Area;
}

void PlaceInWorkArea(QWidget* Form)
{
    // With several screens and no override, the window system's placement is kept; a test override
    // applies whatever the screen count.
    if (placementOverride().isEmpty() && QGuiApplication::screens().size() != 1)
        return;
    const QRect work = PlacementWorkArea();
    if (work.isEmpty())
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The margin scales with logical dpi, for example 50*144/96 = 75 pixels at 144 dpi; 96 dpi is
    // assumed when there is no screen.
    const int margin
        = static_cast<int>(std::lround(50 * (screen ? screen->logicalDotsPerInch() : 96.0) / 96.0));
    const QRect frame = Form->frameGeometry();
    // The frame around the client area (none before the window is shown).
    const QSize border = frame.size() - Form->size();
    const QRect fit = FitWindowToWorkArea(
        work, frame, Form->minimumSizeHint().expandedTo(Form->minimumSize()) + border, margin);
    // Only a changed size resizes the form, and the border is subtracted to get back to the client
    // size.
    if (fit.size() != frame.size())
        Form->resize(fit.size() - border);
    Form->move(fit.topLeft());
}
