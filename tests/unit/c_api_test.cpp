// Runs the C translation unit's checks.
#include <gtest/gtest.h>

extern "C" int c_api_bit_reader(void);
extern "C" int c_api_quiet_decode(void);
extern "C" int c_api_helpers(void);
extern "C" int host_header_stages(void);

// c_api_bit_reader returns 1, 2 or 3 for the step that failed, and EXPECT_EQ prints that number,
// so the log tells where it broke.
TEST(CLinkage, BitReader) { EXPECT_EQ(c_api_bit_reader(), 0); }
TEST(CLinkage, QuietDecode) { EXPECT_EQ(c_api_quiet_decode(), 0); }
TEST(CLinkage, Helpers) { EXPECT_EQ(c_api_helpers(), 0); }
TEST(CLinkage, HostHeaderAlone) { EXPECT_EQ(host_header_stages(), 0); }
