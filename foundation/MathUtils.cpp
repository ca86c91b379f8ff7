/*
 * Clamping N keeps the unsigned shift within its defined range.
 */
#include "MathUtils.h"

std::int64_t BitMask(int N)
{
    const int n = N > 63 ? 63 : (N < 0 ? 0 : N);
    return static_cast<std::int64_t>(std::uint64_t(1) << n);
}
