// The window list against a real X server (Xvfb); the test plays the window
// manager and publishes the client list itself.
#include "DesktopWindows.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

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
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    ScopedEnv display("DISPLAY", x.Display());
    ScopedEnv wayland("WAYLAND_DISPLAY", QString());

    ::Display* d = XOpenDisplay(x.Display().toLatin1().constData());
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

// The X server goes away while the list is made (the session ended): the
// list fails with ENXIO and the program goes on, whatever the toolkit then
// makes of its own connection.
TEST(DesktopWindows, AServerGoneWhileTheListIsMadeEndsNothing)
{
    TXvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    TX11Relay relay(x.Socket(), true);
    ASSERT_FALSE(relay.Display().isEmpty());
    ScopedEnv display("DISPLAY", relay.Display());
    ScopedEnv wayland("WAYLAND_DISPLAY", QString());
    QList<TDesktopWindow> windows { { QStringLiteral("old"), 1 } };
    EXPECT_EQ(DesktopWindows::List(windows), ENXIO);
    EXPECT_TRUE(windows.isEmpty());
    EXPECT_GE(relay.Connections(), 1);
}

// Whether the X server's process numbers are ours, on a made-up proc file
// system: the namespace links decide; where the server's link is closed to
// us, the depth of its NSpid line; anything unknown is no.
TEST(DesktopWindows, ServerNumbersAreTrustedOnlyInOurOwnProcessNamespace)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const auto process = [&](const char* Pid, const char* Ns, const char* NsPids) {
        const QString dir = proc.filePath(QString::fromLatin1(Pid));
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/ns")));
        if (Ns) {
            ASSERT_TRUE(QFile::link(QString::fromLatin1(Ns), dir + QStringLiteral("/ns/pid")));
        }
        if (NsPids) {
            ASSERT_TRUE(WriteFileBytes(
                dir + QStringLiteral("/status"), QByteArray("Name:\tx\nNSpid:\t") + NsPids + "\nUid:\t0\n"));
        }
    };
    process("100", "pid:[4026531836]", "100");
    process("200", "pid:[4026531836]", "200");
    process("300", "pid:[4026532999]", "300");
    process("400", nullptr, "400");
    process("500", nullptr, "500\t1");
    process("600", nullptr, nullptr);
    ASSERT_TRUE(QFile::link(QStringLiteral("100"), proc.filePath(QStringLiteral("self"))));
    const struct {
        qint64 Server;
        bool Shared;
    } cases[] = {
        { 200, true }, // the same namespace link
        { 300, false }, // another namespace
        { 400, true }, // link closed to us, as deep as we are
        { 500, false }, // link closed to us, one namespace further down
        { 600, false }, // nothing to tell by
        { 700, false }, // not there
        { 0, false }, // the peer runs where we cannot see it
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopWindows::ServerSharesPidNamespace(c.Server, 100, proc.path()), c.Shared) << c.Server;
    // A proc file system whose "self" is another process is not ours.
    EXPECT_FALSE(DesktopWindows::ServerSharesPidNamespace(200, 101, proc.path()));

    // The real one: this process, and a process in a namespace of its own
    // (where user namespaces may be made).
    EXPECT_TRUE(DesktopWindows::ServerSharesPidNamespace(::getpid(), ::getpid()));
    QProcess sandbox;
    sandbox.start(QStringLiteral("unshare"),
        { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--pid"),
            QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("sleep"),
            QStringLiteral("30") });
    if (!sandbox.waitForStarted(10000))
        GTEST_SKIP() << "unshare is not available";
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(sandbox.processId());
    QByteArray child;
    WaitUntil(
        [&] {
            child = ReadFileBytes(children).trimmed();
            return !child.isEmpty() || sandbox.state() != QProcess::Running;
        },
        10000);
    if (child.isEmpty()) {
        sandbox.waitForFinished(5000);
        GTEST_SKIP() << "no process namespace could be made here";
    }
    EXPECT_TRUE(DesktopWindows::ServerSharesPidNamespace(sandbox.processId(), ::getpid()));
    EXPECT_FALSE(DesktopWindows::ServerSharesPidNamespace(child.split(' ').first().toLongLong(), ::getpid()));
    sandbox.kill();
    sandbox.waitForFinished(5000);
}
