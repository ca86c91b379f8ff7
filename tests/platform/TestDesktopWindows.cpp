// The window list against a real X server (Xvfb); the test plays the window
// manager and publishes the client list itself.
#include "DesktopWindows.h"

#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class TXvfb {
public:
    TXvfb()
    {
        // -displayfd picks a free display and tells it on our pipe.
        FProcess.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("320x240x24") });
        if (!FProcess.waitForStarted(10000))
            return;
        WaitUntil([this] { return FProcess.canReadLine() || FProcess.state() != QProcess::Running; }, 20000);
        const QByteArray line = FProcess.readLine().trimmed();
        if (!line.isEmpty())
            Display = u':' + QString::fromLatin1(line);
    }
    ~TXvfb()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    QString Display;

private:
    QProcess FProcess;
};

Atom atom(::Display* D, const char* Name)
{
    return XInternAtom(D, Name, False);
}

Window window(::Display* D, bool Map)
{
    const Window w = XCreateSimpleWindow(D, DefaultRootWindow(D), 0, 0, 50, 50, 0, 0, 0);
    if (Map)
        XMapWindow(D, w);
    return w;
}

void setPid(::Display* D, Window W, long Pid)
{
    XChangeProperty(D, W, atom(D, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&Pid), 1);
}

void setUtf8Title(::Display* D, Window W, const QByteArray& Title)
{
    XChangeProperty(D, W, atom(D, "_NET_WM_NAME"), atom(D, "UTF8_STRING"), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(Title.constData()), static_cast<int>(Title.size()));
}

} // namespace

TEST(DesktopWindows, ListsTheManagedTopLevelWindowsWithTheirProcesses)
{
    TXvfb x;
    ASSERT_FALSE(x.Display.isEmpty()) << "Xvfb did not start";
    ScopedEnv display("DISPLAY", x.Display);
    ScopedEnv wayland("WAYLAND_DISPLAY", QString());

    ::Display* d = XOpenDisplay(x.Display.toLatin1().constData());
    ASSERT_NE(d, nullptr);
    const Window editor = window(d, true);
    setUtf8Title(d, editor, QByteArray("Editor \xE2\x80\x93 notes"));
    setPid(d, editor, 4242);
    const Window dock = window(d, true);
    XStoreName(d, dock, "Panel");
    const Atom dockType = atom(d, "_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(d, dock, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&dockType), 1);
    const Window hidden = window(d, false);
    XStoreName(d, hidden, "Hidden");
    const Window dialog = window(d, true);
    XStoreName(d, dialog, "Owned dialog");
    XSetTransientForHint(d, dialog, editor);
    const Window untitled = window(d, true);
    const Window plain = window(d, true);
    XStoreName(d, plain, "Plain");
    const Window list[] = { editor, dock, hidden, dialog, untitled, plain };
    XChangeProperty(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(list), 6);
    XSync(d, False);

    QList<TDesktopWindow> windows;
    EXPECT_EQ(DesktopWindows::List(windows), 0);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].Title, QStringLiteral("Editor \u2013 notes"));
    EXPECT_EQ(windows[1].Title, QStringLiteral("Plain"));
    // The process is the one the server knows behind the window's client
    // (this one), never what the window claims (4242).
    EXPECT_EQ(windows[0].Pid, ::getpid());
    EXPECT_EQ(windows[1].Pid, ::getpid());
    XCloseDisplay(d);
}

TEST(DesktopWindows, WaylandAndMissingDisplays)
{
    QList<TDesktopWindow> windows { { QStringLiteral("old"), 1 } };
    {
        ScopedEnv wayland("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
        EXPECT_EQ(DesktopWindows::List(windows), ENOTSUP);
        EXPECT_TRUE(windows.isEmpty());
    }
    ScopedEnv wayland("WAYLAND_DISPLAY", QString());
    {
        ScopedEnv display("DISPLAY", QStringLiteral(":4711"));
        EXPECT_EQ(DesktopWindows::List(windows), ENXIO);
    }
    ScopedEnv display("DISPLAY", QString());
    EXPECT_EQ(DesktopWindows::List(windows), 0);
    EXPECT_TRUE(windows.isEmpty());
}
