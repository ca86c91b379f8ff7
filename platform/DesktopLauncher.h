#pragma once
// Opens a file or a URL with the user's preferred program (xdg-open), started
// from an argument vector, never through a shell. Tests install a recording
// launcher instead.
#include <QString>

#include <functional>

class IDesktopLauncher {
public:
    virtual ~IDesktopLauncher() = default;
    // True when the opener was started.
    virtual bool Open(const QString& Target) = 0;
    // As Open, and when the opener started but then could not open Target
    // (no program for it, the program failed: xdg-open ends with a failure),
    // Failed runs later from the event loop of the calling thread. The
    // opener may run as long as the program it starts, so nothing waits.
    virtual bool OpenChecked(const QString& Target, std::function<void()> Failed)
    {
        (void)Failed;
        return Open(Target);
    }
};

namespace DesktopLauncher {

// The launcher in force: the one installed with SetCurrent, else xdg-open.
IDesktopLauncher& Current();
// Installs Launcher (not owned); nullptr restores xdg-open.
void SetCurrent(IDesktopLauncher* Launcher);
// The argument xdg-open gets for Target: a URL stays as it is, a file name
// becomes an absolute path, so no name is taken for an option.
QString OpenArgument(const QString& Target);

} // namespace DesktopLauncher
