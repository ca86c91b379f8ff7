#pragma once
// Extended attributes of a file: the Linux home of alternate data streams
// (user.*) and of access lists (system.posix_acl_*). Links are not followed
// unless asked.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ExtAttrs {

// The names of all extended attributes of Path; 0 or the errno value.
int List(const QString& Path, QStringList& Names, bool FollowLink = true);
// The value of one attribute; 0 or the errno value (ENODATA when missing).
int Read(const QString& Path, const QString& Name, QByteArray& Value, bool FollowLink = true);
// Creates or replaces one attribute; 0 or the errno value.
int Write(const QString& Path, const QString& Name, const QByteArray& Value, bool FollowLink = true);
int Remove(const QString& Path, const QString& Name, bool FollowLink = true);

// The names of all extended attributes of an open file, as bytes; 0 or the
// errno value (no names where the file system keeps none).
int ListFd(int Fd, QList<QByteArray>& Names);
// Copies the attribute Name from the open file Source to the open file
// Dest; 0 or the errno value (ENODATA when Source has no such attribute).
int CopyFd(int Source, int Dest, const QByteArray& Name);

} // namespace ExtAttrs
