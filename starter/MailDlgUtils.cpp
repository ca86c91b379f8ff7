/*
 * Holds what the two mail dialogs share: the password in the form its 8-bit storage keeps, and its
 * bullet mask. It also gives the port of a TLS mode, tooltips for the mode combo, buddy labels,
 * and the check of an address as the mailer parses it. The recipient functions work on a
 * QListWidget and the shared address history. They prompt through askAddress until AddressFault
 * finds nothing, and they keep a current row selected. EnableWithRecipient follows the list's
 * signals to keep Remove and Edit enabled only while a row is current.
 */
#include "MailDlgUtils.h"

#include "AesLib.h"
#include "DialogBase.h"
#include "InpText.h"
#include "LangUtils.h"
#include "ShowMessageDlg.h"
#include "mMailer10.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>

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
    // A round trip through the 8-bit form, so the result equals what reading the stored text back
    // would give.
    return AnsiToPassword(PasswordToAnsi(Pwd));
}

QString PasswordMask(const QString& Pwd)
{
    // Capped at 255 so the count fits the 8-bit argument; a 300-character password shows 255
    // bullets, an empty one shows none.
    return RepeatChar(
        QChar(0x25CF), static_cast<std::uint8_t>(std::min<qsizetype>(Pwd.size(), MaxMaskLength)));
}

int TlsModePort(TSecTransfer Mode)
{
    // 465 for implicit TLS; 25 for no encryption and both explicit modes.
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
    // Stops at whichever is shorter, the items or the four hints, so a shorter combo gets only the
    // first hints.
    for (int i = 0; i < Combo->count() && i < static_cast<int>(std::size(hints)); ++i)
        Combo->setItemData(i, hints[i], Qt::ToolTipRole);
}

QLabel* NewLabel(QWidget* Parent, const QString& Text, QWidget* Buddy)
{
    auto* l = new QLabel(Text, Parent);
    l->setBuddy(Buddy);
    return l;
}

QString AddressFault(const QString& Address)
{
    const QString a = Address.trimmed();
    // Empty is not a fault here; callers decide whether an empty field is allowed.
    if (a.isEmpty())
        return QString();
    // Read as the mailer reads a recipient: "Name <address>" or the address.
    TEmailAddressList list;
    list.SetEMailAddresses(a);
    // At least one address must be parsed, and every parsed address must be a valid mailbox.
    const bool valid = list.Count() > 0
        && std::all_of(list.Items().begin(), list.Items().end(),
            [](const TEmailAddressItem& Item) { return IsValidMailbox(Item.Address); });
    if (valid)
        return QString();
    return SafeFormat(Tr("\"%s\" is not a mail address: it takes the form name@domain, without blanks"), { a });
}

namespace {

// Asks for an address until it is one the mailer can send to, or the user
// gives up; empty when nothing was entered.
bool askAddress(const QString& Title, QStringList& History, QString& Address)
{
    // Each refusal shows the fault and asks again with the entered text; only cancelling the
    // prompt ends the loop with false.
    for (;;) {
        if (!InputTextHistory(
                CursorPos(), Title, DlgTr("Address:"), false, QString(), &History, false, Address))
            return false;
        Address = Address.trimmed();
        const QString fault = AddressFault(Address);
        if (fault.isEmpty())
            return true;
        ErrorDialog(fault);
    }
}

} // namespace

QListWidgetItem* AddRecipient(QListWidget* List, QStringList& History)
{
    QString address;
    if (!askAddress(DlgTr("New mail recipient"), History, address))
        return nullptr;
    // An empty entry is accepted by askAddress but adds nothing.
    if (address.isEmpty())
        return nullptr;
    QListWidgetItem* added = nullptr;
    // A duplicate, with letter case ignored, is not added again: the existing entry is selected
    // and nullptr returned.
    int i = findAddress(List, address);
    if (i < 0) {
        added = new QListWidgetItem(address, List);
        // The new item was appended at the end, so its row is the last one.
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
    // takeItem only detaches the item, so it is deleted here; removing row 2 of three then selects
    // the new last row, 1.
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
    if (!askAddress(DlgTr("Edit mail recipient"), History, address))
        return;
    // An empty result keeps the old address; an edit is not checked against other entries for
    // duplicates.
    if (!address.isEmpty())
        List->item(i)->setText(address);
}

void EnableWithRecipient(QListWidget* List, QWidget* Remove, QWidget* Edit)
{
    // The model's signals also come while the list is being destroyed, when
    // it can no longer be asked: the answers come from the signals and the
    // model itself.
    const QPointer<QWidget> edit(Edit);
    // Remove is the context of every connection below, so the lambdas stop when it is destroyed;
    // Edit is guarded by the QPointer instead.
    const auto set = [Remove, edit](bool Current) {
        Remove->setEnabled(Current);
        if (edit)
            edit->setEnabled(Current);
    };
    QObject::connect(List, &QListWidget::currentRowChanged, Remove, [set](int Row) { set(Row >= 0); });
    QAbstractItemModel* model = List->model();
    // A removal that leaves rows changes the current row, which the first connection handles; only
    // an empty model needs this path.
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, Remove, [set, model] {
        if (model->rowCount() == 0)
            set(false);
    });
    // clear() resets the model and leaves no current row.
    QObject::connect(model, &QAbstractItemModel::modelReset, Remove, [set] { set(false); });
    set(List->currentRow() >= 0);
}

void SelectFirstRecipient(QListWidget* List)
{
    // Keeps a row the caller already made current; an empty list stays without one.
    if (List->currentRow() < 0 && List->count() > 0)
        List->setCurrentRow(0);
}

} // namespace MailDlgUtils
