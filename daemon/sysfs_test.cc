/*
 * Runs the attribute functions against plain files in a TempDir while a LogCapture records the
 * failures. Each test provokes its failures in a fixed order and compares the whole captured log
 * at the end, so an added, missing or reordered message fails it too.
 */
#include "daemon/sysfs.h"

#include <stdlib.h>

#include <string>

#include "daemon/testing/log_capture.h"
#include "daemon/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

// Takes ownership of the heap copy and frees it, so the expectations can compare by value; null
// becomes a visible marker instead of a crash in std::string.
std::string take(char* text) {
  if (text == nullptr) return "<null>";
  std::string s(text);
  free(text);
  return s;
}

TEST(Sysfs, ReadJoinedPathsIntegersAndLimits) {
  LogCapture log(1);
  TempDir dir;
  dir.write("disp_cap", "1080p60hz*\n720p60hz\n");
  dir.write("state", "0x10\n");
  dir.write("big", std::string(5000, 'z'));
  EXPECT_EQ(take(sysfs_read_attr(dir.path().c_str(), "disp_cap")), "1080p60hz*\n720p60hz\n");
  EXPECT_EQ(take(sysfs_read_attr(dir.file("disp_cap").c_str(), nullptr)), "1080p60hz*\n720p60hz\n");
  EXPECT_EQ(take(sysfs_read_attr(dir.path().c_str(), "big")), std::string(4095, 'z'));
  EXPECT_EQ(sysfs_read_int(dir.file("state").c_str(), nullptr), 16);  // base 0
  EXPECT_EQ(sysfs_read_int(dir.path().c_str(), "absent"), -1);
  // A joined path longer than 199 bytes is cut there, never overrun.
  std::string long_dir(300, 'd');
  // The 300 letters alone fill the 199 usable bytes, so neither the slash nor the attribute name
  // reaches open() or the log.
  EXPECT_EQ(sysfs_read_attr(long_dir.c_str(), "disp_cap"), nullptr);
  EXPECT_EQ(log.messages(), "failed to read sysfs attr from " + dir.file("absent") + "\n" +
                                "failed to read sysfs attr from " + long_dir.substr(0, 199) + "\n");
}

TEST(Sysfs, WriteTruncatesAndNeverCreates) {
  LogCapture log(1);
  TempDir dir;
  std::string mode = dir.write("mode", "1080p60hz\n");
  EXPECT_EQ(sysfs_write_attr(mode.c_str(), "720p50hz"), 0);
  // The new text is two bytes shorter than the old. Without truncation the file would read
  // "720p50hzz" and a line end.
  EXPECT_EQ(dir.read("mode"), "720p50hz");
  std::string absent = dir.file("absent");
  EXPECT_EQ(sysfs_write_attr(absent.c_str(), "720p50hz"), -1);
  EXPECT_FALSE(dir.exists("absent"));
  EXPECT_EQ(sysfs_write_attr(dir.path().c_str(), "x"), -1);  // a folder
  // A full device takes nothing: a short write.
  EXPECT_EQ(sysfs_write_attr("/dev/full", "1080p24hz"), -1);
  // The first write succeeded and logs nothing, so just the three failures appear, in call order.
  EXPECT_EQ(log.messages(), "failed to write attr [720p50hz] into " + absent + "\n" +
                                "failed to write attr [x] into " + dir.path() + "\n" +
                                "failed to write attr [1080p24hz] into /dev/full\n");
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
