/*
 * Checks that BitMask(n) gives 1 shifted left by n, with n clamped into 0 through 63.
 */
#include "MathUtils.h"

#include <gtest/gtest.h>

#include <limits>

TEST(MathUtils, BitMaskClampsToTheInt64Range)
{
    EXPECT_EQ(BitMask(0), 1);
    EXPECT_EQ(BitMask(10), 1024);
    EXPECT_EQ(BitMask(-3), 1);
    // Bit 63 is the sign bit, so its mask equals the int64 minimum.
    EXPECT_EQ(BitMask(63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(BitMask(64), BitMask(63));
}
