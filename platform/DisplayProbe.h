#pragma once
// Whether the display that DISPLAY or WAYLAND_DISPLAY names answers a new
// client. The toolkit and Xlib wait for a display's answer without a
// deadline: a server that is stopped or hung keeps a program at its start
// for ever. These ask the way a client starts (the X connection setup with
// the cookie Xlib would send, the Wayland display's sync) and wait no
// longer than they are told. A display is there when it gives its whole
// first answer, a refusal of the client included, or closes the connection
// after the request (as an ssh forwarder does with a client it refuses);
// only a refused connection, or silence or half an answer until the
// deadline, means that it is not.
#include <QByteArray>

namespace DisplayProbe {

// How long a display may take to answer a new client.
constexpr int AnswerMs = 5000;
// How long the toolkit may take to connect to a display that answered
// (the setup and its first round trips, also over a slow forwarded link).
constexpr int ConnectMs = 15000;

// True when the X server named by Display (the form of DISPLAY:
// [protocol/][host]:number[.screen], or the path of a socket) answers
// within TimeoutMs.
bool X11Answers(const QByteArray& Display, int TimeoutMs = AnswerMs);
// True when the Wayland display Name (WAYLAND_DISPLAY: a socket below
// XDG_RUNTIME_DIR or an absolute path) answers within TimeoutMs.
bool WaylandAnswers(const QByteArray& Name, int TimeoutMs = AnswerMs);

// True when the X display Display (the form of DISPLAY) is reached over
// TCP, as the displays that ssh forwards are: no file descriptor can travel
// to its server.
bool X11OverNetwork(const QByteArray& Display);

struct TAnswers {
    bool X11 = false;
    bool Wayland = false;
};
// Both displays asked at once, within TimeoutMs for both together; an
// empty name is not asked and does not answer.
TAnswers Ask(const QByteArray& X11Display, const QByteArray& WaylandName, int TimeoutMs = AnswerMs);

// The MIT-MAGIC-COOKIE-1 entry of the X authority file ($XAUTHORITY, else
// ~/.Xauthority) for a display, chosen as Xlib chooses it: Family and
// Address of the connection (256 and the host name for a local one),
// Number the display's number. Empty Data when the file has none.
struct TX11Cookie {
    QByteArray Name;
    QByteArray Data;
};
TX11Cookie X11Cookie(quint16 Family, const QByteArray& Address, const QByteArray& Number);

} // namespace DisplayProbe
