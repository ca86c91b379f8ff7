// The choice of SelectDlg.h that goes through the dialog service.
#include "SelectDlg.h"

#include "DialogService.h"

// Copies every argument unchanged into a select request and returns whatever the dialog service's
// Select gives back. No position is passed, so where the dialog appears is left to the service.
int ShowSelectDialog(const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
    TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption, int ButtonWidth,
    int PreSelection, const QString& DefaultButton)
{
    TSelectRequest r;
    r.Title = ATitle;
    r.Caption = ACaption;
    r.DlgType = DlgType;
    r.CaptionFormat = ACaptionFormat;
    r.Buttons = AButtons;
    r.Option = AOption;
    r.ButtonWidth = ButtonWidth;
    r.PreSelection = PreSelection;
    r.DefaultButton = DefaultButton;
    return DialogService().Select(r);
}
