#pragma once
// The stored form of passwords in settings and task files: a length prefix,
// the password and random padding to a fixed length, encrypted as one AES
// stream with a key built at run time, written in the Ascii85 alphabet. The
// main backup program reads the same texts.
#include <QByteArray>
#include <QString>

#include "StringUtils.h"

// The 48 hexadecimal characters the cipher key is built from. The default
// is the suite's built-in value; a program may set another one from its
// settings (stored texts then need the same value wherever they are read).
QByteArray CipherKeyConstant();
void SetCipherKeyConstant(const QByteArray& Scrambled);

// The cipher key built from the constant; '' for an empty argument.
QByteArray ExtractCipherKey(const QByteArray& Scrambled);
// The longest password the record's two-byte length prefix holds.
constexpr int kMaxStoredPasswordBytes = MaxStoredPasswordBytes;
// The stored text of Password (8-bit), always the whole password: PadLen
// only pads shorter ones. '' for an empty password. A password longer than
// kMaxStoredPasswordBytes (the entry fields refuse it) raises EWriteError
// with a message for the user, as does a failure of the encryption: an
// empty record would store no password without a word. With an empty Key
// the record is written unencrypted; Hex writes hexadecimal pairs instead
// of Ascii85. Records of older versions, which cut passwords to PadLen
// bytes, read as they always did.
QByteArray EncryptPassword(const QByteArray& Key, const QByteArray& Password, int PadLen, bool Hex = false);
// The password of a stored text; '' for an empty text and whenever the
// text is malformed or does not decrypt.
QByteArray DecryptPassword(const QByteArray& Key, const QByteArray& Text, bool Hex = false);

// What the suite's callers do: the user's text in the password code page,
// enciphered with the key of CipherKeyConstant and PadLen 64 (raising
// EWriteError as EncryptPassword does), and back.
// A password of up to 63 bytes gives the same record as ever.
QString EncryptedPasswordText(const QString& Password);
QString DecryptedPasswordText(const QString& Text);
