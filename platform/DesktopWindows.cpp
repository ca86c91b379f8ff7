#include "DesktopWindows.h"

#include "DisplayProbe.h"
#include "FileNames.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/res.h>
#include <xcb/xcb.h>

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

// A reply of the server, freed with it; empty when the request failed (a
// window that vanished meanwhile, a server that went away).
template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> TReply<T> reply(T* Reply, xcb_generic_error_t* Error)
{
    std::free(Error);
    return TReply<T>(Reply, &std::free);
}

// A connection of our own to the X server. The X protocol library never
// ends the program: a server that goes away while we list (the session
// ended) only makes the following replies empty, and the connection says
// so. The toolkit's own connection takes that loss.
class TConnection {
public:
    TConnection()
        : FConnection(xcb_connect(nullptr, &FScreen))
    {
    }
    ~TConnection()
    {
        if (FConnection)
            xcb_disconnect(FConnection);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    xcb_connection_t* Get() const { return FConnection; }
    bool Broken() const { return FConnection == nullptr || xcb_connection_has_error(FConnection) != 0; }
    xcb_window_t Root() const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
        for (int i = 0; i < FScreen && it.rem > 0; ++i)
            xcb_screen_next(&it);
        return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
    }

private:
    int FScreen = 0;
    xcb_connection_t* FConnection;
};

xcb_atom_t atom(xcb_connection_t* C, const char* Name)
{
    xcb_generic_error_t* e = nullptr;
    const auto r
        = reply(xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(Name)), Name), &e), e);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The items of a window property of the given type, at most MaxItems units
// of 32 bits; empty when missing.
template <typename T>
QList<T> property(xcb_connection_t* C, xcb_window_t W, xcb_atom_t Name, xcb_atom_t Type, uint32_t MaxItems)
{
    QList<T> out;
    xcb_generic_error_t* e = nullptr;
    const auto r
        = reply(xcb_get_property_reply(C, xcb_get_property(C, 0, W, Name, Type, 0, MaxItems), &e), e);
    if (!r || r->type != Type)
        return out;
    const int count = xcb_get_property_value_length(r.get());
    const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(r.get()));
    if (r->format == 32) {
        for (int i = 0; i + 4 <= count; i += 4) {
            uint32_t item = 0;
            std::memcpy(&item, data + i, sizeof item);
            out.append(static_cast<T>(item));
        }
    } else if (r->format == 8) {
        for (int i = 0; i < count; ++i)
            out.append(static_cast<T>(data[i]));
    }
    return out;
}

QByteArray bytes(const QList<unsigned char>& Items)
{
    return QByteArray(reinterpret_cast<const char*>(Items.constData()), Items.size());
}

QString windowTitle(xcb_connection_t* C, xcb_window_t W, xcb_atom_t NetWmName, xcb_atom_t Utf8)
{
    // At most 1024 characters, as the list always kept.
    const QList<unsigned char> utf8 = property<unsigned char>(C, W, NetWmName, Utf8, 1024);
    if (!utf8.isEmpty())
        return QString::fromUtf8(bytes(utf8)).left(1024);
    // The window's plain name (WM_NAME of type STRING), as the X library
    // fetches it.
    return QString::fromLocal8Bit(
        bytes(property<unsigned char>(C, W, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8192)))
        .left(1024);
}

// The process of the client that made window W, as the X server knows it
// from the client's connection; 0 when it does not know (the extension is
// missing, or the client came from another machine). A property such as
// _NET_WM_PID is the client's own word and is never taken.
qint64 windowProcess(xcb_connection_t* C, xcb_window_t W)
{
    const xcb_res_client_id_spec_t spec { W, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
    xcb_generic_error_t* e = nullptr;
    const auto r = reply(xcb_res_query_client_ids_reply(C, xcb_res_query_client_ids(C, 1, &spec), &e), e);
    if (!r)
        return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0
            && xcb_res_client_id_value_value_length(it.data) >= 1) {
            const qint64 pid = xcb_res_client_id_value_value(it.data)[0];
            return pid > 0 ? pid : 0;
        }
    return 0;
}

bool hasResExtension(xcb_connection_t* C)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(C, &xcb_res_id);
    return ext && ext->present;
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
qint64 serverProcess(xcb_connection_t* C)
{
    ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(xcb_get_file_descriptor(C), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0)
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
    const TConnection connection;
    xcb_connection_t* c = connection.Get();
    if (connection.Broken())
        return ENXIO;
    const xcb_window_t root = connection.Root();
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t wmType = atom(c, "_NET_WM_WINDOW_TYPE");
    // Without the extension no window has a process we may trust; nor with
    // a server whose numbers are not ours (another process namespace, or a
    // server over the network, whose peer we cannot tell).
    const qint64 server = serverProcess(c);
    const bool foreign = !ServerSharesPidNamespace(server, ::getpid());
    const bool resources = !foreign && hasResExtension(c);
    const QList<xcb_atom_t> skippedTypes {
        atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"),
        atom(c, "_NET_WM_WINDOW_TYPE_DOCK"),
        atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"),
        atom(c, "_NET_WM_WINDOW_TYPE_UTILITY"),
        atom(c, "_NET_WM_WINDOW_TYPE_MENU"),
    };

    for (const xcb_window_t w : property<xcb_window_t>(c, root, clientList, XCB_ATOM_WINDOW, 65536)) {
        xcb_generic_error_t* e = nullptr;
        const auto attr = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &e), e);
        if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const QList<xcb_window_t> owner
            = property<xcb_window_t>(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        if (!owner.isEmpty() && owner.first() != XCB_WINDOW_NONE && owner.first() != root)
            continue;
        bool skip = false;
        for (const xcb_atom_t t : property<xcb_atom_t>(c, w, wmType, XCB_ATOM_ATOM, 32))
            skip = skip || skippedTypes.contains(t);
        if (skip)
            continue;
        const QString title = windowTitle(c, w, wmName, utf8);
        if (title.isEmpty())
            continue;
        const qint64 pid = resources ? windowProcess(c, w) : 0;
        // The server itself is no program to end.
        Windows.append({ title, pid == server ? 0 : pid, foreign });
    }
    // The server went away while we looked (the session ended): what was
    // listed is not the desktop's.
    if (connection.Broken()) {
        Windows.clear();
        return ENXIO;
    }
    return 0;
}

} // namespace DesktopWindows
