// The messages and questions of ShowMessageDlg.h that go through the dialog
// service; widget-free, so the cores ask through them.
#include "ShowMessageDlg.h"

#include "DialogService.h"
#include "StringUtils.h"

// Packs the arguments into a TMessageRequest and returns whatever DialogService's Message gives
// for it; no widget is made here.
TModalResult MessageDialogPos(const QPoint& APos, const QString& AHint, int Delay, TMsgDialogType DlgType,
    TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    TMessageRequest r;
    r.Pos = APos;
    // Every message passes here: a name from outside (a window's title, a
    // profile) shows its control characters, not their effect.
    r.Hint = ShownText(AHint);
    r.Delay = Delay;
    r.DlgType = DlgType;
    r.DefaultButton = DefaultButton;
    r.Monitor = AMonitor;
    return DialogService().Message(r);
}

TModalResult MessageDialog(const QString& AHint, TMsgDialogType DlgType)
{
    // The wrappers at the default position pass mbYes and dmActiveForm. In RunMessageDialog,
    // DefaultButton matters only for the question types.
    return MessageDialogPos(DefaultDialogPos, AHint, 0, DlgType, mbYes, dmActiveForm);
}

TModalResult ErrorDialog(const QString& AHint, int Delay)
{
    return MessageDialogPos(DefaultDialogPos, AHint, Delay, mdtError, mbYes, dmActiveForm);
}

TModalResult ErrorDialogPos(const QPoint& APos, const QString& AHint, TDefaultMonitor AMonitor)
{
    // The positioned notices pass mbCancel, which no notice type reads in RunMessageDialog.
    return MessageDialogPos(APos, AHint, 0, mdtError, mbCancel, AMonitor);
}

TModalResult InfoDialog(const QString& AHint, int Delay)
{
    return MessageDialogPos(DefaultDialogPos, AHint, Delay, mdtInformation, mbYes, dmActiveForm);
}

TModalResult InfoDialogPos(const QPoint& APos, const QString& AHint, TDefaultMonitor AMonitor)
{
    return MessageDialogPos(APos, AHint, 0, mdtInformation, mbCancel, AMonitor);
}

bool ConfirmDialog(const QString& AHint)
{
    // True only for mrYes; No, the close box or a key give false.
    return MessageDialogPos(DefaultDialogPos, AHint, 0, mdtConfirm, mbYes, dmActiveForm) == mrYes;
}

bool ConfirmDialogPos(
    const QPoint& APos, const QString& AHint, TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    return MessageDialogPos(APos, AHint, 0, mdtConfirm, DefaultButton, AMonitor) == mrYes;
}

bool ConfirmRetryDialog(const QString& AHint)
{
    // True only when Retry was pressed.
    return MessageDialogPos(DefaultDialogPos, AHint, 0, mdtConfirmRetry, mbYes, dmActiveForm) == mrRetry;
}

TModalResult ConfirmYesNoDialogPos(
    const QPoint& APos, const QString& AHint, TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    // Returns the raw result so the caller can tell Yes, No and Cancel apart.
    return MessageDialogPos(APos, AHint, 0, mdtConfirmYesNo, DefaultButton, AMonitor);
}
