#include "MainFormUtils.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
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
