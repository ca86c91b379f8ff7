#pragma once
// Bit helpers.
#include <cstdint>

// Int64 with bit N set; N is clamped to 0..63, so 63 and above give the
// sign bit.
std::int64_t BitMask(int N);
