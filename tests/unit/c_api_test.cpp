// Runs the C translation unit's checks.
#include <gtest/gtest.h>

// Each C function runs as its own test; a nonzero result is the number of its failed step.
extern "C" int c_api_bit_reader(void);
extern "C" int c_api_quiet_decode(void);
extern "C" int c_api_helpers(void);

TEST(CLinkage, BitReader) { EXPECT_EQ(c_api_bit_reader(), 0); }
TEST(CLinkage, QuietDecode) { EXPECT_EQ(c_api_quiet_decode(), 0); }
TEST(CLinkage, Helpers) { EXPECT_EQ(c_api_helpers(), 0); }
