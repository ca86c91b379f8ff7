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

// T in nanoseconds since 1970; a time past 2262 (or before 1677) gives the
// nearest value that fits rather than a wrapped one.
inline std::int64_t Nanoseconds(const timespec& T)
{
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(std::int64_t(T.tv_sec), std::int64_t(1000000000), &ns)
        || __builtin_add_overflow(ns, std::int64_t(T.tv_nsec), &ns))
        return T.tv_sec < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

// A - B in nanoseconds, for times of any year; a difference of more than
// 292 years gives the nearest value that fits.
inline std::int64_t Difference(const timespec& A, const timespec& B)
{
    const std::int64_t sec = std::int64_t(A.tv_sec) - std::int64_t(B.tv_sec);
    if (sec > INT64_MAX / 1000000000 - 1)
        return INT64_MAX;
    if (sec < INT64_MIN / 1000000000 + 1)
        return INT64_MIN;
    return sec * 1000000000 + (std::int64_t(A.tv_nsec) - std::int64_t(B.tv_nsec));
}

// T moved by Ns nanoseconds, the nanoseconds kept within [0, 1e9).
inline timespec Shifted(const timespec& T, std::int64_t Ns)
{
    std::int64_t sec = std::int64_t(T.tv_sec) + Ns / 1000000000;
    std::int64_t rest = std::int64_t(T.tv_nsec) + Ns % 1000000000;
    if (rest >= 1000000000) {
        rest -= 1000000000;
        ++sec;
    } else if (rest < 0) {
        rest += 1000000000;
        --sec;
    }
    return { static_cast<time_t>(sec), static_cast<long>(rest) };
}

// What a file system does with a modification time it is given.
enum class TKeeping {
    // Keeps it to the nanosecond as far as a 32-bit time reaches (local
    // disks, tmpfs): a time in that range needs no read-back.
    Exact,
    // FAT and exFAT: whole seconds or two at most, from 1980 to 2107 in
    // local time; their FUSE drivers may show a time they did not store.
    Dos,
    // Anything else: only a read-back tells.
    Unknown,
};

// The keeping of the file system that holds Fd (a file or a folder).
TKeeping KeepingOf(int Fd);

// False when Keeping cannot store the write time T whatever its driver
// shows afterwards.
bool InRange(TKeeping Keeping, const timespec& T);

// Whether a time set on such a medium is to be read back.
inline bool NeedsReadBack(TKeeping Keeping, const timespec& T)
{
    return Keeping != TKeeping::Exact || T.tv_sec < INT32_MIN || T.tv_sec > INT32_MAX;
}

} // namespace FileTimes
