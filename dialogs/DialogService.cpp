#include "DialogService.h"

#include "CharTableDlg.h"
#include "InpText.h"
#include "InputString.h"
#include "MemoDlg.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "WinUtils.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

IDialogService* installedService = nullptr;

TStandardDialogService& standardService()
{
    static TStandardDialogService service;
    return service;
}

} // namespace

IDialogService& DialogService()
{
    return installedService ? *installedService : standardService();
}

namespace {

bool confirmThroughService(const QString& Prompt)
{
    return DialogService().SystemConfirm(Prompt);
}

// The question before a shutdown goes through the dialog service from the
// start: the foundation below the kit asks nobody by itself.
const bool confirmRouted = [] {
    SetSystemConfirmHandler(confirmThroughService);
    return true;
}();

} // namespace

void SetDialogService(IDialogService* Service)
{
    installedService = Service;
    SetSystemConfirmHandler(confirmThroughService);
}

TScopedDialogService::TScopedDialogService(IDialogService* Service)
    : FPrevious(installedService)
{
    SetDialogService(Service);
}

TScopedDialogService::~TScopedDialogService()
{
    SetDialogService(FPrevious);
}

// ---------------------------------------------------------------- standard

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

// ---------------------------------------------------------------- unattended

TModalResult TUnattendedDialogService::Message(const TMessageRequest& Request)
{
    if (OnMessage && !Request.Hint.isEmpty())
        OnMessage(Request);
    if (Request.Hint.isEmpty())
        return mrNone;
    // The answer of the right-hand button, which Esc presses.
    return Request.DlgType == mdtConfirm ? mrNo : mrCancel;
}

int TUnattendedDialogService::Select(const TSelectRequest&)
{
    return -1;
}

bool TUnattendedDialogService::Input(const TInputRequest&, QString&)
{
    return false;
}

TModalResult TUnattendedDialogService::Password(const TPasswordRequest&, QString&, int&)
{
    return mrCancel;
}

QChar TUnattendedDialogService::CharTable(const QPoint&, const QString&)
{
    return QChar(0);
}

bool TUnattendedDialogService::SystemConfirm(const QString&)
{
    return false;
}

TBatchRunDialogs::TBatchRunDialogs(bool Batch, const QString& ProgramName)
{
    if (!Batch)
        return;
    FService.OnMessage = [ProgramName](const TMessageRequest& Request) {
        QString text = Request.Hint;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        std::fprintf(
            stderr, "%s: %s\n", ProgramName.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    };
    FScope.emplace(&FService);
}
