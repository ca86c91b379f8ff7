#include "MailDlgUtils.h"

#include "AesLib.h"
#include "DialogBase.h"
#include "InpText.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

namespace MailDlgUtils {

namespace {

constexpr int MaxMaskLength = 255;

int findAddress(const QListWidget* List, const QString& Address)
{
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->text().compare(Address, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

QString StorablePassword(const QString& Pwd)
{
    return AnsiToPassword(PasswordToAnsi(Pwd));
}

QString PasswordMask(const QString& Pwd)
{
    return RepeatChar(
        QChar(0x25CF), static_cast<std::uint8_t>(std::min<qsizetype>(Pwd.size(), MaxMaskLength)));
}

int TlsModePort(TSecTransfer Mode)
{
    return Mode == stImplicit ? 465 : 25;
}

QLabel* NewLabel(QWidget* Parent, const QString& Text, QWidget* Buddy)
{
    auto* l = new QLabel(Text, Parent);
    l->setBuddy(Buddy);
    return l;
}

QListWidgetItem* AddRecipient(QListWidget* List, QStringList& History)
{
    QString address;
    if (!InputTextHistory(CursorPos(), DlgTr("New mail recipient"), DlgTr("Address:"), false, QString(),
            &History, false, address))
        return nullptr;
    address = address.trimmed();
    if (address.isEmpty())
        return nullptr;
    QListWidgetItem* added = nullptr;
    int i = findAddress(List, address);
    if (i < 0) {
        added = new QListWidgetItem(address, List);
        i = List->count() - 1;
    }
    List->setCurrentRow(i);
    return added;
}

void RemoveRecipient(QListWidget* List)
{
    const int i = List->currentRow();
    if (i < 0)
        return;
    if (!ConfirmDialogPos(CursorPos(),
            SafeFormat(DlgTr("Remove recipient:\r\n%s\r\nfrom list?"), { List->item(i)->text() })))
        return;
    delete List->takeItem(i);
    if (List->count() > 0)
        List->setCurrentRow(std::min(i, List->count() - 1));
}

void EditRecipient(QListWidget* List, QStringList& History)
{
    const int i = List->currentRow();
    if (i < 0)
        return;
    QString address = List->item(i)->text();
    if (!InputTextHistory(CursorPos(), DlgTr("Edit mail recipient"), DlgTr("Address:"), false, QString(),
            &History, false, address))
        return;
    address = address.trimmed();
    if (!address.isEmpty())
        List->item(i)->setText(address);
}

} // namespace MailDlgUtils
