// Compares the check macros' log text exactly and shows both outcomes of a failure: the orderly
// forms give false, the fatal forms end the process. The macros expand VOXLET_UNIT where they are
// used, so it has to be defined before the first use.
#define VOXLET_UNIT "voxlet/decimation/structs_alloc"
#include "voxlet/base/checks.h"

#include <gtest/gtest.h>
#include <android_log_capture.h>

namespace voxlet {
namespace {

// The macro logs its condition as source text, so renaming the parameter changes the expected
// message.
bool orderly_rate_check(int sample_rate) {
  if (!ORDERLY_CHECK_TRUE(43, sample_rate > 0)) return false;
  return true;
}

bool orderly_frame_size_check(int frame_size) {
  if (!ORDERLY_CHECK_INT_GE(11, frame_size, 2)) return false;
  return true;
}

TEST(ChecksTest, OrderlyChecksLogTheirLineAndFail) {
  android_log::ScopedCapture capture;
  // Both arguments are the smallest that pass, and a passing check must log nothing.
  EXPECT_TRUE(orderly_rate_check(1));
  EXPECT_TRUE(orderly_frame_size_check(2));
  EXPECT_EQ(capture.text(), "");

  android_log::ScopedCapture failing;
  EXPECT_FALSE(orderly_rate_check(0));
  EXPECT_FALSE(orderly_frame_size_check(1));
  // Each operand is logged as its text and its value, which is why the literal 2 appears as 2=2.
  EXPECT_EQ(failing.text(),
            "voxlet/decimation/structs_alloc:43 CHECK_TRUE(sample_rate > 0)\n"
            "voxlet/decimation/structs_alloc:11 CHECK_INT_GE(frame_size, 2)\n"
            "frame_size=1\n2=2\n");
}

TEST(ChecksTest, EveryIntegerFormNamesItself) {
  android_log::ScopedCapture capture;
  long a = 5, b = 7;
  unsigned c = 3u;
  EXPECT_FALSE(ORDERLY_CHECK_INT_GE(1, a, b));
  EXPECT_FALSE(ORDERLY_CHECK_INT_EQ(2, a, b));
  EXPECT_FALSE(ORDERLY_CHECK_INT_GT(3, a, b));
  // The operands are swapped because 5 <= 7 would hold and log nothing.
  EXPECT_FALSE(ORDERLY_CHECK_INT_LE(4, b, a));
  EXPECT_FALSE(ORDERLY_CHECK_UINT_EQ(5, c, 2));
  EXPECT_EQ(capture.text(),
            "voxlet/decimation/structs_alloc:1 CHECK_INT_GE(a, b)\na=5\nb=7\n"
            "voxlet/decimation/structs_alloc:2 CHECK_INT_EQ(a, b)\na=5\nb=7\n"
            "voxlet/decimation/structs_alloc:3 CHECK_INT_GT(a, b)\na=5\nb=7\n"
            "voxlet/decimation/structs_alloc:4 CHECK_INT_LE(b, a)\nb=7\na=5\n"
            "voxlet/decimation/structs_alloc:5 CHECK_UINT_EQ(c, 2)\nc=3\n2=2\n");
}

void fatal_rate_check(int output_sample_rate, int input_sample_rate) {
  CHECK_INT_LE(105, output_sample_rate, input_sample_rate);
}

TEST(ChecksDeathTest, FatalChecksLogThenAbort) {
  // The statement runs in a child process and its error output is matched as a regular expression,
  // hence the escaped parentheses.
  EXPECT_DEATH(fatal_rate_check(48000, 16000),
               "voxlet/decimation/structs_alloc:105 "
               "CHECK_INT_LE\\(output_sample_rate, input_sample_rate\\)\n"
               "output_sample_rate=48000\ninput_sample_rate=16000");
  EXPECT_DEATH(CHECK_TRUE(35, 1 + 1 == 3), "structs_alloc:35 CHECK_TRUE\\(1 \\+ 1 == 3\\)");
}

}  // namespace
}  // namespace voxlet
