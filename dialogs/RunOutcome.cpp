/*
 * Holds one process-wide run outcome behind one mutex. Decide stores a status with its line
 * writer, Clear withdraws both, and SayDecided reads the status and takes the writer out under the
 * lock. It then runs the writer outside the lock, so the writer runs at most once.
 */
#include "RunOutcome.h"

#include <mutex>

namespace RunOutcome {

namespace {

std::mutex lock;
bool decided = false;
int decidedStatus = 0;
std::function<void()> say;

} // namespace

void Decide(int Status, std::function<void()> Say)
{
    const std::lock_guard<std::mutex> guard(lock);
    decided = true;
    decidedStatus = Status;
    say = std::move(Say);
}

void Clear()
{
    std::function<void()> old;
    {
        const std::lock_guard<std::mutex> guard(lock);
        decided = false;
        // The writer is swapped out and destroyed after the lock is released.
        old.swap(say);
    }
}

bool SayDecided(int& Status)
{
    std::function<void()> now;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!decided)
            return false;
        Status = decidedStatus;
        now.swap(say);
    }
    if (now)
        now();
    return true;
}

} // namespace RunOutcome
