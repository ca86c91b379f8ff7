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

#include "StopSignals.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

namespace {

// Shows a dialog with Show, unless a stop signal came: then the answer is
// Answer's from the unattended service, which says the message on the
// standard error. One that comes while the dialog shows ends it as its Esc
// would, with the unattended answer; what was shown is not said again.
template <class TShow, class TAnswer> auto untilStopped(TShow Show, TAnswer Answer)
{
    if (StopSignals::Received() != 0)
        return Answer(UnattendedDialogService());
    QTimer watch;
    bool stopped = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (StopSignals::Received() == 0)
            return;
        stopped = true;
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    watch.start(100);
    auto answer = Show();
    static TUnattendedDialogService silent;
    return stopped ? Answer(silent) : answer;
}

} // namespace

TModalResult TStandardDialogService::Message(const TMessageRequest& Request)
{
    return untilStopped(
        [&] {
            return RunMessageDialog(Request.Pos, Request.Hint, Request.Delay, Request.DlgType,
                Request.DefaultButton, Request.Monitor);
        },
        [&](IDialogService& S) { return S.Message(Request); });
}

int TStandardDialogService::Select(const TSelectRequest& Request)
{
    return untilStopped(
        [&] {
            return RunSelectDialog(Request.Pos, Request.Title, Request.Caption, Request.DlgType,
                Request.CaptionFormat, Request.Buttons, Request.Option, Request.ButtonWidth,
                Request.PreSelection, Request.DefaultButton);
        },
        [&](IDialogService& S) { return S.Select(Request); });
}

bool TStandardDialogService::Input(const TInputRequest& Request, QString& Text)
{
    // The text is changed only by a dialog that was not stopped.
    QString edited = Text;
    const bool ok = untilStopped(
        [&] {
            switch (Request.Kind) {
            case ikString:
                return RunInputStringDialog(Request.Pos, Request.Title, Request.Desc, edited);
            case ikMemo:
                return RunMemoDialog(Request.Pos, Request.Title, Request.Desc, edited, Request.UseCommaText);
            case ikText:
                break;
            }
            return RunInputTextDialog(Request.Pos, Request.Title, Request.Desc, Request.ShowTable,
                Request.FontName, Request.History, Request.Sorted, edited);
        },
        [&](IDialogService& S) { return S.Input(Request, edited); });
    if (ok)
        Text = edited;
    return ok;
}

TModalResult TStandardDialogService::Password(const TPasswordRequest& Request, QString& Pwd, int& EncMode)
{
    QString pwd = Pwd;
    int mode = EncMode;
    const TModalResult r = untilStopped(
        [&] {
            return RunPasswordDialog(
                Request.Pos, Request.Title, Request.Prompt, Request.Skip, Request.Enc, pwd, mode);
        },
        [&](IDialogService& S) { return S.Password(Request, pwd, mode); });
    if (r == mrOk) {
        Pwd = pwd;
        EncMode = mode;
    }
    pwd.fill(u'\0');
    return r;
}

QChar TStandardDialogService::CharTable(const QPoint& Pos, const QString& FontName)
{
    return untilStopped([&] { return RunCharTable(Pos, FontName); },
        [&](IDialogService& S) { return S.CharTable(Pos, FontName); });
}

bool TStandardDialogService::SystemConfirm(const QString& Prompt)
{
    return untilStopped(
        [&] {
            return QMessageBox::question(QApplication::activeWindow(),
                       QGuiApplication::applicationDisplayName(), Prompt, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No)
                == QMessageBox::Yes;
        },
        [&](IDialogService& S) { return S.SystemConfirm(Prompt); });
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
