#pragma once
// The outcome of a run that is decided before the messages that show it
// (a started backup, then its message for a few seconds). A display that
// holds the program while it shows them changes nothing of that outcome:
// the program's main block then ends with the run's status and says the
// run's lines where an unattended run says them.
#include <functional>

namespace RunOutcome {

// The run ends with Status; Say writes its lines as a run without windows
// does (the standard error, the system log). Say may run on another thread,
// once at most.
void Decide(int Status, std::function<void()> Say);
// The messages were shown: nothing is decided on the run's behalf.
void Clear();
// True when an outcome is decided: Status is set, and its lines were said
// unless they already were.
bool SayDecided(int& Status);

// Decides for as long as the object lives (the messages of the outcome).
class TScope {
public:
    TScope(int Status, std::function<void()> Say) { Decide(Status, std::move(Say)); }
    ~TScope() { Clear(); }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
};

} // namespace RunOutcome
