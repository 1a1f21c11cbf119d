// GetMin and GetMax.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "vorlix.h"

namespace {

struct RangeCase {
    std::vector<int32_t> values;
    int32_t count;
    int32_t min, max;
};

TEST(Range, MinAndMax) {
    const RangeCase cases[] = {
        {{42}, 1, 42, 42},
        {{5, -7, 9}, 0, 5, 5},            // values[0] whatever count says
        {{5, -7, 9}, -3, 5, 5},
        {{-1, INT32_MAX, INT32_MIN}, 3, INT32_MIN, INT32_MAX},
        {{4, 4, 4, 4}, 4, 4, 4},
        {{3, 8, 1, 9}, 4, 1, 9},         // the extreme in the last position
        {{3, 8, 1, 9}, 3, 1, 8},         // nothing at count or beyond is read
        {{INT32_MIN, 0, -5}, 3, INT32_MIN, 0},
    };
    for (const RangeCase &c : cases) {
        EXPECT_EQ(GetMin(c.values.data(), c.count), c.min) << c.count;
        EXPECT_EQ(GetMax(c.values.data(), c.count), c.max) << c.count;
    }
}

}  // namespace
