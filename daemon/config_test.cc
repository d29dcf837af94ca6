#include "daemon/config.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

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

TEST(ConfigParse, FiftyThousandKeysAreAllFound) {
  // Every key once, then every seventh once more with a new value.
  constexpr int kKeys = 50000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "key." + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < kKeys; i += 7) text += "key." + std::to_string(i) + " = again\n";
  ConfigStore* store = config_store_new();
  FILE* file = fmemopen(&text[0], text.size(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(config_parse(file, store), ConfigRead::kComplete);
  fclose(file);
  EXPECT_EQ(store->count, static_cast<uint32_t>(kKeys));
  int misses = 0;
  for (int i = 0; i < kKeys; ++i) {
    std::string key = "key." + std::to_string(i);
    const char* value = config_store_get_string(store, key.c_str(), nullptr);
    std::string expected = i % 7 == 0 ? "again" : std::to_string(i);
    if (value == nullptr || value != expected) ++misses;
  }
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(config_store_get_string(store, "key.50000", nullptr), nullptr);
  // New keys at the head: the list runs from the last key to the first.
  int listed = 0;
  const ConfigEntry* last = nullptr;
  for (const ConfigEntry* e = store->head; e != nullptr; e = e->next, ++listed) last = e;
  EXPECT_EQ(listed, kKeys);
  EXPECT_STREQ(store->head->key, "key.49999");
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->key, "key.0");
  config_store_destroy(store);
}

TEST(ConfigLoad, ReadingIsBounded) {
  TempDir dir;
  const std::string comment_line = "# " + std::string(97, '-') + "\n";  // 100 bytes
  std::string long_file = "early = 1\n";
  while (long_file.size() < static_cast<size_t>(kConfigMaxBytes) + 1000) long_file += comment_line;
  long_file += "late = 1\n";
  // Exactly at the limit: read to its end.
  std::string full_file;
  while (full_file.size() + comment_line.size() <= static_cast<size_t>(kConfigMaxBytes) - 9) {
    full_file += comment_line;
  }
  full_file += std::string(static_cast<size_t>(kConfigMaxBytes) - 9 - full_file.size(), '\n');
  full_file += "late = 1\n";
  ASSERT_EQ(full_file.size(), static_cast<size_t>(kConfigMaxBytes));
  mkdir(dir.file("folder").c_str(), 0755);
  const struct {
    const char* name;
    std::string path;
    const char* late;  // the value of "late" afterwards
    std::string problem;  // logged after the "loading" line
  } cases[] = {
      {"endless", "/dev/zero", nullptr,
       "config file '/dev/zero' is longer than 1048576 bytes: the rest is ignored\n"},
      {"over the limit", dir.write("long.ini", long_file), nullptr,
       "config file '" + dir.file("long.ini") + "' is longer than 1048576 bytes: the rest is ignored\n"},
      {"at the limit", dir.write("full.ini", full_file), "1", ""},
      {"a folder", dir.file("folder"), nullptr,
       "config file '" + dir.file("folder") + "' is a directory: no settings read from it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(1);
    EXPECT_EQ(config_load(c.path.c_str()), 0);  // it opened: it is the configuration
    const char* late = config_get_string("late", nullptr);
    EXPECT_STREQ(late, c.late);
    EXPECT_EQ(log.messages(), "loading config file '" + c.path + "'\n" + c.problem);
    config_destroy_current();
  }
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
