/*
 * Checks the display-mode code with literal inputs: mode texts become sizes, scan types and rates,
 * capability lists become owned arrays, and scores decide which mode is picked. No device is
 * touched and no state passes from one test to another. The parsing tests start from a zeroed
 * list, let mode_list_parse fill it and end with mode_list_free, because the list owns its names;
 * the selection tests lay a list over local arrays instead and must not free it.
 */
#include "daemon/display_mode.h"

#include <string>

#include "daemon/testing/log_capture.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

// Puts size, scan type and rate into one string, so that a single comparison in the table covers
// them; the name is checked apart.
std::string describe(const DisplayMode& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + (m.interlaced ? "i" : "p") +
         std::to_string(m.refresh_hz);
}

TEST(ParseDisplayMode, RecognizedAndRefusedTexts) {
  const struct {
    const char* text;
    const char* expected;  // nullptr: not recognized
  } cases[] = {
      {"1080p60hz", "1920x1080p60"},
      {"576i50hz", "720x576i50"},
      {"480p", "640x480p0"},  // no rate digits
      {"720p50hz", "1280x720p50"},
      {"2160p24hz", "3840x2160p24"},
      {"1920x1080p60hz", "1920x1080p60"},
      {"1024x768p75hz\n", "1024x768p75"},
      {"1080i60hz", "1920x1080i60"},
      {"smptep24hz", "3840x2160p24"},
      {"smptei50", "3840x2160i50"},
      {"1080p59.94hz", "1920x1080p59"},
      {"1080p99999999999hz", "1920x1080p2147483647"},  // digits saturate
      {"smpte24hz", nullptr},  // "smpte" must be followed by i or p
      {"1080x60hz", nullptr},
      {"1000p60hz", nullptr},  // no width for 1000 lines
      {"1080", nullptr},
      {"1080q60", nullptr},
      {"", nullptr},
      {"p60hz", nullptr},  // height 0
      {"x1080p60", "0x1080p60"},
  };
  for (const auto& c : cases) {
    DisplayMode mode;
    // A leftover value that shows whether the parser clears the structure: "480p" must give a rate
    // of 0, so a surviving 7 would fail.
    mode.refresh_hz = 7;
    int recognized = parse_display_mode(c.text, &mode);
    EXPECT_EQ(recognized, c.expected != nullptr ? 1 : 0) << c.text;
    if (recognized && c.expected != nullptr) {
      EXPECT_EQ(describe(mode), c.expected) << c.text;
    }
    // Holds for refused texts too, since the structure is zeroed before parsing starts.
    EXPECT_EQ(mode.name, nullptr);
  }
}

TEST(DisplayModeEqual, IgnoresTheName) {
  char a_name[] = "a";
  char b_name[] = "b";
  DisplayMode a{a_name, 1920, 1080, 60, 0};
  DisplayMode b{b_name, 1920, 1080, 60, 0};
  EXPECT_TRUE(display_mode_equal(a, b));
  b.interlaced = 1;
  EXPECT_FALSE(display_mode_equal(a, b));
}

TEST(ModeListParse, LinesStarsBlanksAndRebuilding) {
  LogCapture log(2);
  ModeList list{};
  // Covers leading blanks, CR LF, an empty line, the star of the mode in use, an unrecognized line
  // that adds nothing, and a last line without a newline.
  const char* capabilities = "  480p60hz\r\n1080p60hz*\n\n\t576i50hz\nbogus\n1080p24hz";
  mode_list_parse(capabilities, &list);
  ASSERT_EQ(list.count, 4u);
  EXPECT_STREQ(list.modes[0].name, "480p60hz");
  EXPECT_STREQ(list.modes[1].name, "1080p60hz");
  EXPECT_STREQ(list.modes[2].name, "576i50hz");
  EXPECT_STREQ(list.modes[3].name, "1080p24hz");
  EXPECT_EQ(log.messages(),
            "adding supported mode 480p60hz: 640x480@60hz\n"
            "adding supported mode 1080p60hz: 1920x1080@60hz\n"
            "adding supported mode 576i50hz: 720x576@50hz, interlaced\n"
            "adding supported mode 1080p24hz: 1920x1080@24hz\n");
  // Cleared and read again: the same list, not a longer one.
  mode_list_clear(&list);
  mode_list_parse(capabilities, &list);
  EXPECT_EQ(list.count, 4u);
  EXPECT_STREQ(list.modes[3].name, "1080p24hz");
  mode_list_free(&list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.modes, nullptr);
}

TEST(ModeListParse, ManyModesGrowTheList) {
  std::string text;
  // Counting from 1 puts the mode of n Hz at index n - 1, so index 299 must hold 300 Hz once the
  // array has grown.
  for (int hz = 1; hz <= 300; ++hz) text += "1080p" + std::to_string(hz) + "hz\n";
  ModeList list{};
  mode_list_parse(text.c_str(), &list);
  ASSERT_EQ(list.count, 300u);
  EXPECT_EQ(list.modes[299].refresh_hz, 300);
  mode_list_free(&list);
}

TEST(DisplayModeScore, PowersOfTwoWithinTheDeviationBound) {
  const struct {
    int32_t refresh_hz;
    uint32_t target_q8;
    int32_t expected;
  } cases[] = {
      {50, 6400, 136},   // 25.00 Hz content: twice the rate, exact
      {25, 6400, 128},   // the rate itself
      {60, 6400, -1},
      {24, 6138, 128},   // 23.97 Hz: 24 Hz deviates by less than 1/256
      {60, 6138, -1},
      {48, 6144, 136},
      {96, 6144, 144},   // four times
      {72, 6144, -1},    // odd multiples never
      {12, 6144, -1},    // lower rates never
      {60, 15360, 128},  // restore to 60 Hz
      {24, 15360, -1},
      // ratio 258: deviation exactly 2 at the rate itself scores 0 ...
      {258, 65536, 0},
      // ... and at twice the rate (ratio 516 halves to 258) scores 8.
      {516, 65536, 8},
      {259, 65536, -1},
      {60, 0, -1},       // no target
  };
  for (const auto& c : cases) {
    // The ratio in Q8 is refresh * 65536 / target. For 60 Hz and 6138 it is about 640, halved once
    // to 320, which is 64 away from 256 and refused. For 72 Hz and 6144 it is 768, halved to 384;
    // that is exactly 1.5, not above it, so halving stops 128 away from 256.
    EXPECT_EQ(display_mode_score(c.refresh_hz, c.target_q8), c.expected)
        << c.refresh_hz << " Hz for " << c.target_q8;
  }
}

TEST(BestDisplayMode, SameResolutionAndScanOnlyFirstOfEqualScores) {
  char n0[] = "720p24hz", n1[] = "1080i24hz", n2[] = "1080p25hz", n3[] = "1080p50hz",
       n4[] = "1080p50hz-again", n5[] = "1080p24hz";
  DisplayMode modes[] = {
      {n0, 1280, 720, 24, 0},  {n1, 1920, 1080, 24, 1}, {n2, 1920, 1080, 25, 0},
      {n3, 1920, 1080, 50, 0}, {n4, 1920, 1080, 50, 0}, {n5, 1920, 1080, 24, 0},
  };
  // The modes and names are local arrays, so this list must not reach mode_list_clear or
  // mode_list_free.
  ModeList list{modes, 6, 6};
  DisplayMode current{nullptr, 1920, 1080, 60, 0};
  // Comparing addresses tells modes[3] from modes[4], which have equal fields and equal scores.
  EXPECT_EQ(best_display_mode(list, current, 6400), &modes[3]);  // 136 beats 128
  EXPECT_EQ(best_display_mode(list, current, 6144), &modes[5]);  // not 720p nor 1080i
  current.interlaced = 1;
  EXPECT_EQ(best_display_mode(list, current, 6144), &modes[1]);
  current.height = 720;
  current.width = 1280;
  current.interlaced = 0;
  // The only 1280 x 720 mode runs at 24 Hz, a ratio of about 245 for 25.00 Hz and so outside the
  // bound of 2.
  EXPECT_EQ(best_display_mode(list, current, 6400), nullptr);
  // A deviation of 2/256 at the rate itself scores 0, which never wins.
  char n6[] = "1080p258hz";
  DisplayMode edge[] = {{n6, 1920, 1080, 258, 0}};
  ModeList edge_list{edge, 1, 1};
  DisplayMode hd{nullptr, 1920, 1080, 60, 0};
  EXPECT_EQ(best_display_mode(edge_list, hd, 65536), nullptr);
}

TEST(Q8Printing, TruncatesBothParts) {
  EXPECT_EQ(q8_whole(6138), 23u);
  // 6138 is 23 * 256 + 250, and 250 * 100 / 256 is 97.65, cut to 97.
  EXPECT_EQ(q8_hundredths(6138), 97u);
  EXPECT_EQ(q8_whole(6400), 25u);
  EXPECT_EQ(q8_hundredths(6400), 0u);
  EXPECT_EQ(q8_hundredths(255), 99u);
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
