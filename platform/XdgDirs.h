#pragma once
// The freedesktop base and user folders, read from the environment each time
// so that tests can point them at a temporary folder.
#include <QString>
#include <QStringList>

namespace XdgDirs {

// $XDG_CONFIG_HOME, else ~/.config.
QString ConfigHome();
// The folders of $XDG_CONFIG_DIRS, else /etc/xdg.
QStringList ConfigDirs();
// $XDG_DATA_HOME, else ~/.local/share.
QString DataHome();
// The folders of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
QStringList DataDirs();
// $XDG_CACHE_HOME, else ~/.cache.
QString CacheHome();
// $XDG_STATE_HOME, else ~/.local/state.
QString StateHome();
// $HOME, else the passwd entry's home folder.
QString Home();
// A user folder of user-dirs.dirs ("DOCUMENTS", "DESKTOP", ...); the value
// that xdg-user-dir would print, '' when neither the file nor a default knows it.
QString UserDir(const QString& name);
// $XDG_RUNTIME_DIR when set and usable, else ''.
QString RuntimeDir();
// A private folder of this process (mode 0700, made with mkdtemp below the
// runtime folder, $TMPDIR or /tmp); made on first use, the same for the whole
// process unless it vanished or stopped being private (then a new one is
// made). '' when no folder could be made.
QString PrivateTempDir();
// Removes the private folder now, as the process's normal end does: for an
// end that skips it (_exit, a start again with exec). Waits for no other
// thread that holds it for more than a second: the end is not held.
void RemovePrivateTempDir();

} // namespace XdgDirs
