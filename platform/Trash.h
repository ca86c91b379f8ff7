#pragma once
// The freedesktop trash: deleted items go to files/, with an info/NAME.trashinfo
// that records where they came from and when, so file managers can restore
// them. Items on the home file system go to $XDG_DATA_HOME/Trash; items on
// other mounts to the mount's $topdir/.Trash/$uid (when the administrator
// made a safe .Trash) or $topdir/.Trash-$uid.
#include <QDateTime>
#include <QString>

namespace Trash {

// The trash folder that would take Path and the Path value its info file
// records (absolute in the home trash, relative to the mount's top folder
// elsewhere); false when Path does not exist. Nothing is created.
bool TrashDirFor(const QString& Path, QString& TrashDir, QString& RecordedPath);

// Moves Path (a file, link or folder) into the trash; 0 or an errno value.
// TrashedAs receives the item's new path. On failure the item stays where it
// was and no info file is left behind.
int MoveToTrash(const QString& Path, QString* TrashedAs = nullptr);

// The content of an info file.
QByteArray TrashInfoText(const QString& RecordedPath, const QDateTime& Deleted);

} // namespace Trash
