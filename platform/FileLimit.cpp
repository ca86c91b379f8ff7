#include "FileLimit.h"

#include <atomic>

namespace FileLimit {

namespace {

// The soft limit before RaiseToHard raised it; RLIM_INFINITY when it did not.
std::atomic<rlim_t> given { RLIM_INFINITY };

} // namespace

rlim_t RaiseToHard()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur >= lim.rlim_max)
        return lim.rlim_cur;
    const rlim_t old = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
        return old;
    given.store(old);
    return lim.rlim_cur;
}

void RestoreForChild()
{
    const rlim_t old = given.load();
    if (old == RLIM_INFINITY)
        return;
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = old;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace FileLimit
