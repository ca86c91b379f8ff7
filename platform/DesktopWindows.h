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
    // server itself) or its numbers are not ours (see Foreign).
    qint64 Pid = 0;
    // The server numbers processes in another process namespace (a sandbox
    // or container that shares the display, or a server we reach over the
    // network): the number it gives could be any process here, so none is
    // given.
    bool Foreign = false;
};

namespace DesktopWindows {

// True when the X server's numbers for its clients are this process's own:
// the server (ServerPid, its process as the socket's peer credentials give
// it here, 0 when it runs where this process cannot see it) runs in the
// same process namespace as this process (OwnPid). Decided from ProcRoot
// (a proc file system of this namespace: its "self" must be OwnPid) by the
// namespace links of both, or, where the server's link is closed to us (a
// server of another account), by the depth its NSpid line gives: a process
// visible here sits in our namespace or below it.
bool ServerSharesPidNamespace(
    qint64 ServerPid, qint64 OwnPid, const QString& ProcRoot = QStringLiteral("/proc"));

// 0 and the windows in the window manager's order; ENOTSUP in a Wayland
// session; ENXIO when the X display cannot be opened. Without any display
// there is nothing to list: 0 and no windows.
int List(QList<TDesktopWindow>& Windows);

} // namespace DesktopWindows
