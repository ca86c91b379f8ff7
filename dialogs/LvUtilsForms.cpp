// The widget half of LvUtils: tool tips and density of a form's controls and
// the path toggle of an edit field (its message opens at the mouse). Kept
// apart so that the widget-free rest serves the cores.
#include "LvUtils.h"

#include "LangUtils.h"
#include "PathUtils.h"
#include "ShowMessageDlg.h"
#include "WinDevUtils.h"
#include "WinUtils.h"

#include <QEvent>
#include <QWidget>

namespace {

// Suppresses tool tips of widgets whose "ShowHint" property is false.
class HintFilter : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::ToolTip && Watched->property("ShowHint").isValid()
            && !Watched->property("ShowHint").toBool())
            return true;
        return false;
    }
};

HintFilter* hintFilter()
{
    static HintFilter* filter = new HintFilter;
    return filter;
}

} // namespace

void SetShowHints(QWidget* Control, bool Show)
{
    for (QWidget* w : Control->findChildren<QWidget*>()) {
        w->setProperty("ShowHint", Show);
        w->removeEventFilter(hintFilter());
        w->installEventFilter(hintFilter());
    }
}

int ScaleToFormDpi(int N, const QWidget* Form)
{
    return ScaleToForm(N, Form);
}

QString ToggleVolumePath(const QString& Path)
{
    QString p = Path, label;
    const int k = ResolveVolumePath(p, label, true);
    if (k == 1)
        return p;
    if (k != 0)
        return QString();
    const QString drive = ExtractDrive(p);
    QString volume;
    // A volume without a name could not be found again by it.
    if (!drive.isEmpty() && IsLocalPath(p) && GetVolumeLabel(p, volume) && !volume.isEmpty()) {
        QString rest = p.mid(drive.size());
        if (!rest.startsWith(u'/'))
            rest.prepend(u'/');
        return u':' + volume + u':' + rest;
    }
    ErrorDialogPos(CursorPos(), Tr("No volume name available for ") + (drive.isEmpty() ? p : drive));
    return QString();
}
