#pragma once
// File names as the suite's strings hold them, and back to the bytes the
// kernel knows, without loss. A name in valid UTF-8 becomes the same text as
// QFile::decodeName makes; a byte that is not part of valid UTF-8 becomes
// the unpaired code unit U+DC00 + byte (as the "surrogate escape" of other
// runtimes does), which EncodeFileName turns back into that byte. So a file
// named "bad\xFF\xFEname" is found, copied and logged under its own name.
#include <QByteArray>
#include <QString>

QString DecodeFileName(const QByteArray& Name);
QByteArray EncodeFileName(const QString& Name);
