/*
 * Checks config_text_is_int against a table of texts covering white space, signs, both ends of the
 * int range and characters left after the digits.
 */
#include "daemon/settings.h"

#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

TEST(ConfigTextIsInt, WholeNumbersWithinTheIntRangeOnly) {
  const struct {
    const char* text;
    bool is_int;
  } cases[] = {
      {"100", true},          {" \t-7 ", true},       {"+7", true},
      {"50\r", true},  // a carriage-return line end: atoi reads 50 all the same
      {"2147483647", true},   {"-2147483648", true},  {"2147483648", false},
      {"-2147483649", false}, {"99999999999999999999", false},
      {"", false},            {"-", false},           {"soon", false},
      {"12 ms", false},       {"1.5", false},         {"0x10", false},
      {"- 5", false},
  };
  // The text streamed after the check names the failing row, since all rows share this line.
  for (const auto& c : cases) EXPECT_EQ(config_text_is_int(c.text), c.is_int) << c.text;
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
