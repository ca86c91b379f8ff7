// The standard dialog service: the kit's real dialogs. Every program that
// links the kit's forms has it as the service in force when none is
// installed; lvdialogs makes the linker keep this unit (lvStandardDialogs).
#include "DialogService.h"

#include "CharTableDlg.h"
#include "InpText.h"
#include "InputString.h"
#include "MemoDlg.h"
#include "PwdDlg.h"
#include "SelectDlg.h"

#include <QApplication>
#include <QMessageBox>

TModalResult TStandardDialogService::Message(const TMessageRequest& Request)
{
    return RunMessageDialog(
        Request.Pos, Request.Hint, Request.Delay, Request.DlgType, Request.DefaultButton, Request.Monitor);
}

int TStandardDialogService::Select(const TSelectRequest& Request)
{
    return RunSelectDialog(Request.Pos, Request.Title, Request.Caption, Request.DlgType,
        Request.CaptionFormat, Request.Buttons, Request.Option, Request.ButtonWidth, Request.PreSelection,
        Request.DefaultButton);
}

bool TStandardDialogService::Input(const TInputRequest& Request, QString& Text)
{
    switch (Request.Kind) {
    case ikString:
        return RunInputStringDialog(Request.Pos, Request.Title, Request.Desc, Text);
    case ikMemo:
        return RunMemoDialog(Request.Pos, Request.Title, Request.Desc, Text, Request.UseCommaText);
    case ikText:
        break;
    }
    return RunInputTextDialog(Request.Pos, Request.Title, Request.Desc, Request.ShowTable, Request.FontName,
        Request.History, Request.Sorted, Text);
}

TModalResult TStandardDialogService::Password(const TPasswordRequest& Request, QString& Pwd, int& EncMode)
{
    return RunPasswordDialog(
        Request.Pos, Request.Title, Request.Prompt, Request.Skip, Request.Enc, Pwd, EncMode);
}

QChar TStandardDialogService::CharTable(const QPoint& Pos, const QString& FontName)
{
    return RunCharTable(Pos, FontName);
}

bool TStandardDialogService::SystemConfirm(const QString& Prompt)
{
    return QMessageBox::question(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(),
               Prompt, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// Named in lvdialogs' link options: the linker keeps this unit, and with it
// the standard service, in every program that links the forms.
extern "C" {
extern const bool lvStandardDialogs;
const bool lvStandardDialogs = [] {
    static TStandardDialogService service;
    SetStandardDialogService(&service);
    return true;
}();
}
