// The password questions of PwdDlg.h that go through the dialog service.
#include "PwdDlg.h"

#include "DialogService.h"

// Packs the question into a request and leaves the answer to the dialog service, which fills Pwd
// and EncMode as the dialog would.
TModalResult InputPasswordEnc(const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip,
    bool Enc, QString& Pwd, int& EncMode)
{
    TPasswordRequest r;
    r.Pos = APos;
    r.Title = Title;
    r.Prompt = Prompt;
    r.Skip = Skip;
    r.Enc = Enc;
    return DialogService().Password(r, Pwd, EncMode);
}

TModalResult InputPasswordPos(
    const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip, QString& Pwd)
{
    // A throwaway mode: encryption is off in this call.
    int mode = 0;
    return InputPasswordEnc(APos, Title, Prompt, Skip, false, Pwd, mode);
}

TModalResult InputPassword(const QString& Title, const QString& Prompt, bool Skip, QString& Pwd)
{
    return InputPasswordPos(DefaultDialogPos, Title, Prompt, Skip, Pwd);
}
