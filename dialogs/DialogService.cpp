#include "DialogService.h"

#include "StringUtils.h"
#include "WinUtils.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

IDialogService* installedService = nullptr;
IDialogService* standardService = nullptr;

void sayOnStderr(const QString& Name, const TMessageRequest& Request)
{
    QString text = Request.Hint;
    // A message that starts with the program's name as its first line (as
    // a dialog without a window of its own shows it) is named once.
    if (!Name.isEmpty() && text.startsWith(Name)) {
        const QStringView rest = QStringView(text).mid(Name.size());
        if (rest.startsWith(u'\r') || rest.startsWith(u'\n'))
            text = rest.trimmed().toString();
    }
    // One line, so that a log keeps each message on a line of its own.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    SayOnStderr(Name.isEmpty() ? text : Name + QStringLiteral(": ") + text);
}

// A program without the kit's forms has nobody to show a dialog to: it
// answers as a batch run does and leaves each message on the standard error.
// So does a program with them once it was stopped.
TUnattendedDialogService& formlessService()
{
    static TUnattendedDialogService service = [] {
        TUnattendedDialogService s;
        s.OnMessage = [](const TMessageRequest& Request) {
            sayOnStderr(QCoreApplication::applicationName(), Request);
        };
        return s;
    }();
    return service;
}

} // namespace

IDialogService& UnattendedDialogService()
{
    return formlessService();
}

IDialogService& DialogService()
{
    if (installedService)
        return *installedService;
    return standardService ? *standardService : formlessService();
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

void SetStandardDialogService(IDialogService* Service)
{
    standardService = Service;
}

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
    FService.OnMessage = [ProgramName](const TMessageRequest& Request) { sayOnStderr(ProgramName, Request); };
    FScope.emplace(&FService);
}
