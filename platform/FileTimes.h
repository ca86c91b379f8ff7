#pragma once

// Arithmetic on the kernel's file times, for checks that a time took or that
// a file is still as it was made.
#include <cstdint>
#include <ctime>

namespace FileTimes {

inline bool Same(const timespec& A, const timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

inline std::int64_t Nanoseconds(const timespec& T)
{
    return std::int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

// T moved by Ns nanoseconds, the nanoseconds kept within [0, 1e9).
inline timespec Shifted(const timespec& T, std::int64_t Ns)
{
    const std::int64_t ns = Nanoseconds(T) + Ns;
    std::int64_t sec = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --sec;
    }
    return { static_cast<time_t>(sec), static_cast<long>(rest) };
}

} // namespace FileTimes
