#include "daemon/process.h"

#include <string.h>

#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

TEST(PidFromText, StrtoulBaseZeroWithinPositivePidT) {
  const struct {
    const char* text;
    long expected;
  } cases[] = {
      {"", -1},           {"0", 0},
      {"1", 1},           {"4242", 4242},
      {"4242\n", 4242},   {" 77", 77},
      {"0x10", 16},       {"010", 8},
      {"garbage", 0},     {"12abc", 12},
      {"2147483647", 2147483647},
      {"2147483648", -1},  // no pid_t
      {"4294967295", -1},  // would be -1: every process
      {"9999999999", -1},  // would be truncated on a 64-bit long
      {"-5", -1},
      {"12345678901", 1234567890},  // only 10 bytes are read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pid_from_text(c.text, strlen(c.text)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
