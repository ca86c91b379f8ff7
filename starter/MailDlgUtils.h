#pragma once
// What the suite's two mail settings dialogs (the starter's error mail and
// the profile backup's notification mail) share: the password as the stored
// 8-bit text can keep it and its mask, the port a TLS mode implies, labels
// for their fields, and the editing of the recipient list with the address
// history.
#include "mMailer10.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QWidget;

namespace MailDlgUtils {

// What survives the 8-bit text the password is stored in.
QString StorablePassword(const QString& Pwd);
// One bullet per character, at most 255.
QString PasswordMask(const QString& Pwd);
// Both dialogs set 465 for implicit TLS and 25 for every other mode.
int TlsModePort(TSecTransfer Mode);
// Hints on the items of a TLS mode combo (in TSecTransfer order): what each
// mode does with the password.
void SetSecureModeHints(QComboBox* Combo);
// A label for Buddy (its mnemonic focuses the field).
QLabel* NewLabel(QWidget* Parent, const QString& Text, QWidget* Buddy);

// Why Address cannot be sent to (the mailer's rule), for the user; empty
// when it can, or when it is empty.
QString AddressFault(const QString& Address);

// Asks for a new address (offering History, which takes it in); an address
// not listed yet (letter case ignored) is appended. The address is selected.
// The new item, or nullptr when nothing was added.
QListWidgetItem* AddRecipient(QListWidget* List, QStringList& History);
// Asks, then removes the selected address; the entry that takes its place,
// or the new last one, is selected.
void RemoveRecipient(QListWidget* List);
// Edits the selected address in place (its check state stays).
void EditRecipient(QListWidget* List, QStringList& History);
// Keeps Remove and Edit enabled only while List has a current address,
// however the list changes.
void EnableWithRecipient(QListWidget* List, QWidget* Remove, QWidget* Edit);
// The first address becomes the current one when none is.
void SelectFirstRecipient(QListWidget* List);

} // namespace MailDlgUtils
