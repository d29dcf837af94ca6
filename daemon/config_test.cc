#include "daemon/config.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "daemon/daemon_log.h"
#include "daemon/testing/log_capture.h"
#include "daemon/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

// The store in list order (newest key first), as "[key|value]...".
std::string dump(const ConfigStore* store) {
  std::string out;
  for (const ConfigEntry* e = store->head; e != nullptr; e = e->next) {
    out += "[" + std::string(e->key) + "|" + e->value + "]";
  }
  return out;
}

std::string parse_to_dump(const std::string& text) {
  ConfigStore* store = config_store_new();
  std::string copy = text;
  FILE* file = fmemopen(&copy[0], copy.size(), "r");
  EXPECT_NE(file, nullptr);
  config_parse(file, store);
  fclose(file);
  std::string out = dump(store);
  config_store_destroy(store);
  return out;
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ConfigParse, LinesKeysAndValues) {
  const ParseCase cases[] = {
      {"blanks and comment", "  switch.delay.on \t=  500   # half a second\n",
       "[switch.delay.on|500]"},
      {"line starting with equals", "=500\n", ""},
      {"blank key", "  \t = 1\n", ""},
      {"no equals sign", "hdmi.dev /sys\n", ""},
      {"commented out", "# video.mode = 720p60hz\n", ""},
      {"comment hides the equals sign", "video.mode # = 1\n", ""},
      {"empty value", "video.mode=\n", "[video.mode|]"},
      {"later assignment wins", "a = 1\nb = 2\na = 3\n", "[b|2][a|3]"},
      {"further equals signs in the value", "k = a=b = c\n", "[k|a=b = c]"},
      {"carriage return stays", "hdmi.dev = /sys/x\r\nswitch.delay.on = 50\r\n",
       "[switch.delay.on|50\r][hdmi.dev|/sys/x\r]"},
      {"vertical tab and form feed stay", "k =\v v \f\n", "[k|\v v \f]"},
      {"inner blanks stay", " a b = c  d \n", "[a b|c  d]"},
      {"no final line end", "k=v", "[k|v]"},
      {"empty file", "", ""},
      {"blank lines", "\n\n  \n\t\n", ""},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_to_dump(c.text), c.expected) << c.name;
  }
}

TEST(ConfigParse, LongLinesArriveInChunksOf1023Bytes) {
  // The first chunk holds no "=", the second is a line of its own.
  EXPECT_EQ(parse_to_dump(std::string(1023, 'x') + "k=v\n"), "[k|v]");
  // A value cut after 1023 bytes; the rest of the line has no "=".
  EXPECT_EQ(parse_to_dump("k=" + std::string(1500, 'a') + "\n"),
            "[k|" + std::string(1021, 'a') + "]");
  // The rest of the line is an assignment of its own.
  EXPECT_EQ(parse_to_dump("k=" + std::string(1021, 'a') + "j=2\n"),
            "[j|2][k|" + std::string(1021, 'a') + "]");
  // A line of exactly 1023 bytes and its line end: the line end arrives as
  // an empty second chunk.
  EXPECT_EQ(parse_to_dump("k=" + std::string(1021, 'b') + "\nm=1\n"),
            "[m|1][k|" + std::string(1021, 'b') + "]");
}

TEST(ConfigParse, IntegersHaveAtoiSemantics) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"500", 500},           {"  42", 42},      {"\v\f\r\n\t 3", 3},
      {"-7", -7},             {"+7", 7},         {"abc", 0},
      {"", 0},                {"12abc", 12},     {"50\r", 50},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
      {"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(config_parse_int(c.text), c.expected) << c.text;
}

TEST(ConfigLoad, CurrentStoreLookupsAndFailures) {
  TempDir dir;
  std::string good = dir.write("good.ini",
                               "hdmi.dev = /tmp/hdmi\n"
                               "switch.delay.on = 500 # ms\n"
                               "switch.delay.off = soon\n");
  LogCapture log(1);

  ASSERT_EQ(config_load(good.c_str()), 0);
  EXPECT_STREQ(config_get_string("hdmi.dev", "default"), "/tmp/hdmi");
  EXPECT_STREQ(config_get_string(" \thdmi.dev\n ", "default"), "/tmp/hdmi");  // key trimmed
  EXPECT_STREQ(config_get_string("HDMI.DEV", "default"), "default");          // case-sensitive
  EXPECT_STREQ(config_get_string("video.mode", "/sys/class/display/mode"), "/sys/class/display/mode");
  EXPECT_EQ(config_get_int("switch.delay.on", 100), 500);
  EXPECT_EQ(config_get_int("switch.delay.off", 2000), 0);  // not a number
  EXPECT_EQ(config_get_int("absent", 2000), 2000);

  // A file that cannot be opened leaves a new, empty store current.
  std::string missing = dir.file("missing.ini");
  testing::internal::CaptureStderr();
  EXPECT_EQ(config_load(missing.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to load config file '" + missing + "'\n");
  EXPECT_STREQ(config_get_string("hdmi.dev", "default"), "default");
  config_destroy_current();
  EXPECT_STREQ(config_get_string("hdmi.dev", "default"), "default");

  EXPECT_EQ(log.messages(), "loading config file '" + good + "'\n"
                            "loading config file '" + missing + "'\n");
}

TEST(ConfigMallocDeathTest, ExhaustedMemoryEndsWithStatus1) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the child, re-executed so that it reads its
  // options afresh, must see malloc fail rather than a sanitizer report.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = getenv("ASAN_OPTIONS");
  std::string asan_options = std::string(options != nullptr ? options : "") +
                             ":allocator_may_return_null=1";
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
#endif
  // More than any malloc hands out (above PTRDIFF_MAX), on 32 and 64 bits.
  volatile size_t too_much = static_cast<size_t>(PTRDIFF_MAX) + 1;
  EXPECT_EXIT(cfg_malloc(too_much), testing::ExitedWithCode(1),
              "CFG_PARSE ERROR: MALLOC\\([0-9]+\\) returned NULL \\(errno=12\\)");
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
