#include "MainFormUtils.h"

#include "SuiteIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>
#include <QWidget>

namespace {

// Watches the whole application, since a key goes to the focused control
// and only then, unused, up to its window.
class TKeyPreview : public QObject {
public:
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
        if (Event->type() == QEvent::KeyPress && Watched->isWidgetType()
            && static_cast<QWidget*>(Watched)->window() == FForm && FForm->isVisible()) {
            bool used = false;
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
        return true;
    }
    return false;
}

void OnLockedClick(QAbstractButton* Button, std::function<bool()> Locked, std::function<void()> Handler)
{
    QObject::connect(Button, &QAbstractButton::clicked, Button,
        [Locked = std::move(Locked), Handler = std::move(Handler)] {
            if (Locked()) {
                QApplication::beep();
                return;
            }
            RunGuarded(Handler);
        });
}

QToolButton* MainFormIconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint)
{
    auto* b = Named(new QToolButton(Parent), Name);
    b->setIcon(SuiteIcon(QLatin1String(Icon)));
    b->setToolTip(Hint);
    b->setAutoRaise(true);
    return b;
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
    for (const QPointer<QWidget>& w : FLocked)
        if (w)
            w->setEnabled(true);
    FLocked.clear();
}
