#pragma once
// The visible top-level windows of the desktop session and the process
// behind each: the windows an X11 window manager lists as its clients
// (_NET_CLIENT_LIST), without docks, panels, tool windows, menus and the
// windows owned by another window, each with its title and the process of
// the client that made it, as the X server knows it from the connection
// (X-Resource extension): a property the client sets, such as _NET_WM_PID,
// could name any process and is never taken. A Wayland session has no such
// list for its clients.
#include <QList>
#include <QString>

struct TDesktopWindow {
    QString Title;
    // 0 when the server cannot tell (no extension, a remote client, the
    // server itself).
    qint64 Pid = 0;
};

namespace DesktopWindows {

// 0 and the windows in the window manager's order; ENOTSUP in a Wayland
// session; ENXIO when the X display cannot be opened. Without any display
// there is nothing to list: 0 and no windows.
int List(QList<TDesktopWindow>& Windows);

} // namespace DesktopWindows
