#include "DesktopWindows.h"

#include "DisplayProbe.h"
#include "FileNames.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace DesktopWindows {

namespace {

QByteArray envValue(const char* Name)
{
    const char* v = std::getenv(Name);
    return v ? QByteArray(v) : QByteArray();
}

// Windows may vanish while we look at them; the default handler would end
// the program.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

class TDisplay {
public:
    TDisplay()
        : FDisplay(XOpenDisplay(nullptr))
    {
        if (FDisplay)
            FOld = XSetErrorHandler(ignoreErrors);
    }
    ~TDisplay()
    {
        if (FDisplay) {
            XSync(FDisplay, False);
            XSetErrorHandler(FOld);
            XCloseDisplay(FDisplay);
        }
    }
    Display* Get() const { return FDisplay; }

private:
    Display* FDisplay;
    XErrorHandler FOld = nullptr;
};

// The items of a window property of the given type; empty when missing.
template <typename T> QList<T> property(Display* D, Window W, Atom Name, Atom Type, long MaxItems)
{
    QList<T> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D, W, Name, 0, MaxItems, False, Type, &actual, &format, &count, &after, &data)
            == Success
        && data) {
        if (actual == Type) {
            if (format == 32) {
                // Xlib hands 32-bit items as longs.
                const auto* items = reinterpret_cast<const unsigned long*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    out.append(static_cast<T>(items[i]));
            } else if (format == 8) {
                for (unsigned long i = 0; i < count; ++i)
                    out.append(static_cast<T>(data[i]));
            }
        }
        XFree(data);
    }
    return out;
}

QString windowTitle(Display* D, Window W, Atom NetWmName, Atom Utf8)
{
    // At most 1024 characters, as the list always kept.
    const QList<unsigned char> utf8 = property<unsigned char>(D, W, NetWmName, Utf8, 1024);
    if (!utf8.isEmpty()) {
        QByteArray b(reinterpret_cast<const char*>(utf8.constData()), utf8.size());
        return QString::fromUtf8(b).left(1024);
    }
    char* name = nullptr;
    QString title;
    if (XFetchName(D, W, &name) && name) {
        title = QString::fromLocal8Bit(name).left(1024);
        XFree(name);
    }
    return title;
}

// The process of the client that made window W, as the X server knows it
// from the client's connection; 0 when it does not know (the extension is
// missing, or the client came from another machine). A property such as
// _NET_WM_PID is the client's own word and is never taken.
qint64 windowProcess(Display* D, Window W)
{
    XResClientIdSpec spec { W, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(D, 1, &spec, &count, &ids) != Success)
        return 0;
    qint64 pid = 0;
    for (long i = 0; i < count && pid <= 0; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID)
            pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    return pid > 0 ? pid : 0;
}

bool hasResExtension(Display* D)
{
    int event = 0;
    int error = 0;
    return XResQueryExtension(D, &event, &error);
}

QByteArray readLink(const QByteArray& Path)
{
    char buf[256];
    const ssize_t n = ::readlink(Path.constData(), buf, sizeof buf);
    return n > 0 && n < ssize_t(sizeof buf) ? QByteArray(buf, n) : QByteArray();
}

// The number of process namespaces Pid sits in, counted from the one of
// the proc file system at Root (its NSpid line); 0 when unknown.
int namespaceDepth(const QByteArray& Root, const QByteArray& Pid)
{
    QFile f(DecodeFileName(Root + '/' + Pid + "/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A status file is a few kilobytes; more is not one.
    for (const QByteArray& line : f.read(65536).split('\n'))
        if (line.startsWith("NSpid:"))
            return int(line.mid(6).simplified().split(' ').size());
    return 0;
}

// The X server's process, from the local connection; 0 when unknown.
qint64 serverProcess(Display* D)
{
    ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(ConnectionNumber(D), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0)
        return 0;
    return cred.pid;
}

} // namespace

bool ServerSharesPidNamespace(qint64 ServerPid, qint64 OwnPid, const QString& ProcRoot)
{
    if (ServerPid <= 0 || OwnPid <= 0)
        return false;
    const QByteArray root = EncodeFileName(ProcRoot);
    const QByteArray own = QByteArray::number(OwnPid);
    const QByteArray server = QByteArray::number(ServerPid);
    // A proc file system of another namespace numbers other processes.
    if (readLink(root + "/self") != own)
        return false;
    const QByteArray ownNs = readLink(root + '/' + own + "/ns/pid");
    const QByteArray serverNs = readLink(root + '/' + server + "/ns/pid");
    if (!ownNs.isEmpty() && !serverNs.isEmpty())
        return ownNs == serverNs;
    const int depth = namespaceDepth(root, own);
    return depth > 0 && depth == namespaceDepth(root, server);
}

int List(QList<TDesktopWindow>& Windows)
{
    Windows.clear();
    if (!envValue("WAYLAND_DISPLAY").isEmpty())
        return ENOTSUP;
    if (envValue("DISPLAY").isEmpty())
        return 0;
    // Xlib would wait for ever for a server that is stopped or hung: one
    // that does not answer counts as one that is not there.
    if (!DisplayProbe::X11Answers(envValue("DISPLAY")))
        return ENXIO;
    TDisplay display;
    Display* d = display.Get();
    if (!d)
        return ENXIO;
    const Window root = DefaultRootWindow(d);
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom wmName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom wmType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    // Without the extension no window has a process we may trust; nor with
    // a server whose numbers are not ours (another process namespace, or a
    // server over the network, whose peer we cannot tell).
    const qint64 server = serverProcess(d);
    const bool foreign = !ServerSharesPidNamespace(server, ::getpid());
    const bool resources = !foreign && hasResExtension(d);
    const QList<Atom> skippedTypes {
        XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False),
        XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False),
        XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLBAR", False),
        XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False),
        XInternAtom(d, "_NET_WM_WINDOW_TYPE_MENU", False),
    };

    for (const Window w : property<Window>(d, root, clientList, XA_WINDOW, 65536)) {
        XWindowAttributes attr {};
        if (!XGetWindowAttributes(d, w, &attr) || attr.map_state != IsViewable)
            continue;
        Window owner = None;
        if (XGetTransientForHint(d, w, &owner) && owner != None && owner != root)
            continue;
        bool skip = false;
        for (const Atom t : property<Atom>(d, w, wmType, XA_ATOM, 32))
            skip = skip || skippedTypes.contains(t);
        if (skip)
            continue;
        const QString title = windowTitle(d, w, wmName, utf8);
        if (title.isEmpty())
            continue;
        const qint64 pid = resources ? windowProcess(d, w) : 0;
        // The server itself is no program to end.
        Windows.append({ title, pid == server ? 0 : pid, foreign });
    }
    return 0;
}

} // namespace DesktopWindows
