// Regression tests for the command-line tool's parsers, made from inputs
// that the fuzz target found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "parse.hpp"

namespace {

// A bound below the value of a digit: the overflow test must not wrap.
TEST(FindingNumberBound, SmallBoundsAreKept) {
    struct Case {
        const char *text;
        uint64_t max_value;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", 0, true, 0}, {"1", 0, false, 0},   {"555", 0, false, 0},   {"5", 5, true, 5},
        {"9", 5, false, 0}, {"0x9", 8, false, 0}, {"0xF", 15, true, 15}, {"16", 15, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX}, {"18446744073709551616", UINT64_MAX, false, 0},
    };
    for (const auto &c : cases) {
        const auto r = cli::parse_number(c.text, c.max_value);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.text << " <= " << c.max_value;
        if (r && c.ok) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
}

}  // namespace
