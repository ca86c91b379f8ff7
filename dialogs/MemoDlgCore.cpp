// The widget-free part of MemoDlg.h: comma texts and the memo input through
// the dialog service.
#include "MemoDlg.h"

#include "DialogService.h"
#include "SelectFromListDlg.h"

QString LinesToCommaText(const QStringList& Lines)
{
    return MakeDelimitedText(Lines, u',', u'"');
}

QStringList CommaTextToLines(const QString& Text)
{
    return ReadDelimitedText(Text, u',', u'"');
}

bool InputMemoText(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText)
{
    TInputRequest r;
    r.Kind = ikMemo;
    r.Pos = APos;
    r.Title = Titel;
    r.Desc = Desc;
    r.UseCommaText = false;
    return DialogService().Input(r, AText);
}
