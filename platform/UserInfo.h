#pragma once
// Who runs the program and on which computer: the passwd entry of the
// effective user and the host name. Tests put a fixed answer in place.
#include <QString>

namespace UserInfo {

// The login name of the effective user; '' when it has no passwd entry.
QString UserName();
// The host name up to its first '.'; '' when the system gives none.
QString HostName();

// Answers fixed names while the object lives (tests).
class ScopedOverride {
public:
    ScopedOverride(const QString& user, const QString& host);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
};

} // namespace UserInfo
