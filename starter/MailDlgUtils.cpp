#include "MailDlgUtils.h"

#include "AesLib.h"
#include "DialogBase.h"
#include "InpText.h"
#include "LangUtils.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QComboBox>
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

void SetSecureModeHints(QComboBox* Combo)
{
    const QString hints[] = {
        Tr("No encryption: the password and the mail can be read on the way."),
        Tr("Encryption when the server offers it. Without it the password is only used with CRAM-MD5, "
           "which does not reveal it; a server that offers encryption and then refuses it gets nothing."),
        Tr("The mail is only sent over an encrypted connection."),
        Tr("Encryption from the first byte on (usually port 465)."),
    };
    for (int i = 0; i < Combo->count() && i < static_cast<int>(std::size(hints)); ++i)
        Combo->setItemData(i, hints[i], Qt::ToolTipRole);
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

void EnableWithRecipient(QListWidget* List, QWidget* Remove, QWidget* Edit)
{
    const auto update = [List, Remove, Edit] {
        const bool current = List->currentRow() >= 0;
        Remove->setEnabled(current);
        Edit->setEnabled(current);
    };
    QObject::connect(List, &QListWidget::currentRowChanged, Remove, update);
    QObject::connect(List->model(), &QAbstractItemModel::rowsRemoved, Remove, update);
    QObject::connect(List->model(), &QAbstractItemModel::modelReset, Remove, update);
    update();
}

void SelectFirstRecipient(QListWidget* List)
{
    if (List->currentRow() < 0 && List->count() > 0)
        List->setCurrentRow(0);
}

} // namespace MailDlgUtils
