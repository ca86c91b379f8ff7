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
// The process's current folder, decoded as above (QDir::currentPath would
// replace a byte that is not UTF-8); empty when it cannot be had.
QString CurrentDirName();
// Makes the folder Path and every missing one above it, by the bytes of its
// name (QDir::mkpath would make a folder whose name has U+FFFD in place of
// a byte that is not UTF-8); true when it is a folder in the end.
bool MakeDirPath(const QString& Path);
// What QFileInfo tells of a name (links followed), asked by the bytes of the
// name: QFileInfo would ask for a look-alike with U+FFFD in its name.
bool NameExists(const QString& Name);
bool IsDirName(const QString& Name);
bool IsFileName(const QString& Name);
// Text from outside (a name, a title, a reply) as a log line or a terminal
// may show it: controls, DEL, the line and paragraph separators, the bidi
// overrides and the bytes that were not UTF-8 become \xHH or \uHHHH, so no
// such text moves the cursor, forges a line or hides what follows.
// KeepBreaks keeps LF, tab and CR LF (a message, a mail body).
QString EscapedText(const QString& Text, bool KeepBreaks);
