#pragma once
// Suspend and hibernate through systemd-logind. The command runner can be
// replaced, so tests record the request and never put the machine to sleep.
#include <QString>
#include <QStringList>

#include <functional>

namespace SystemSleep {

// Runs Program with Args and returns its exit code (-1 when it did not run).
using Runner = std::function<int(const QString& Program, const QStringList& Args)>;

// Asks logind to suspend (Hibernate false) or hibernate; IgnoreInhibitors
// overrides the locks of other programs. True when the request was accepted.
bool Sleep(bool Hibernate, bool IgnoreInhibitors);

// Uses another runner while the object lives (tests).
class ScopedRunner {
public:
    explicit ScopedRunner(Runner runner);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner&) = delete;
    ScopedRunner& operator=(const ScopedRunner&) = delete;

private:
    Runner FOld;
};

} // namespace SystemSleep
