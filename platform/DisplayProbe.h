#pragma once
// Whether the display that DISPLAY or WAYLAND_DISPLAY names answers a new
// client. The toolkit and Xlib wait for a display's first answer without a
// deadline: a server that is stopped or hung keeps a program at its start
// for ever. These ask the way a client starts (the X connection setup, the
// Wayland display's sync) and wait no longer than they are told; the first
// answer of any kind, even a refusal of the client, shows that the display
// is there.
#include <QByteArray>

namespace DisplayProbe {

// How long a display may take to answer a new client.
constexpr int AnswerMs = 5000;

// True when the X server named by Display (the form of DISPLAY:
// [host]:number[.screen], "unix:number", or the path of a socket) answers
// within TimeoutMs.
bool X11Answers(const QByteArray& Display, int TimeoutMs = AnswerMs);
// True when the Wayland display Name (WAYLAND_DISPLAY: a socket below
// XDG_RUNTIME_DIR or an absolute path) answers within TimeoutMs.
bool WaylandAnswers(const QByteArray& Name, int TimeoutMs = AnswerMs);

} // namespace DisplayProbe
