#include "FileLimit.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace FileLimit {

namespace {

// The soft limit before RaiseToHard raised it; RLIM_INFINITY when it did not.
std::atomic<rlim_t> given { RLIM_INFINITY };

// The limit the first start was given, for the program started again.
constexpr char GivenVariable[] = "LV_GIVEN_NOFILE";

// The limit handed over by the first start ('' or a number no greater than
// Hard); RLIM_INFINITY when there is none.
rlim_t handedOver(rlim_t Hard)
{
    const char* text = std::getenv(GivenVariable);
    if (text == nullptr)
        return RLIM_INFINITY;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    const bool good = errno == 0 && end != text && *end == 0 && v > 0 && rlim_t(v) <= Hard;
    ::unsetenv(GivenVariable);
    return good ? rlim_t(v) : RLIM_INFINITY;
}

} // namespace

rlim_t RaiseToHard()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (const rlim_t first = handedOver(lim.rlim_max);
        first != RLIM_INFINITY && given.load() == RLIM_INFINITY)
        given.store(first);
    if (lim.rlim_cur >= lim.rlim_max)
        return lim.rlim_cur;
    const rlim_t old = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
        return old;
    // A limit handed over by the first start stays the one children get.
    rlim_t none = RLIM_INFINITY;
    given.compare_exchange_strong(none, old);
    return lim.rlim_cur;
}

rlim_t Given()
{
    return given.load();
}

std::string RestartEntry()
{
    const rlim_t g = given.load();
    return g == RLIM_INFINITY ? std::string() : std::string(GivenVariable) + '=' + std::to_string(g);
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
