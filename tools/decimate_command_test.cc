// Runs the real voxlet binary: voxlet decimate on generated WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {
namespace {

// Pushes the same value for each channel of a frame, so the samples are interleaved and number
// frames * channels. The peak of 8000 stays well inside the 16-bit range.
Audio tone(int rate, int channels, int frames, double hz) {
  Audio a;
  a.sample_rate = rate;
  a.channels = channels;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      a.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate)));
    }
  }
  return a;
}

TEST(DecimateCommandTest, WritesTheNewRateAndReportsTheMode) {
  std::string in = temp_path("in.wav"), out = temp_path("out.wav"), error, text;
  ASSERT_TRUE(write_wav(in, tone(48000, 1, 48000, 440), &error)) << error;
  ASSERT_EQ(run_tool("decimate " + in + " " + out + " --rate 16000", &text), 0) << text;
  EXPECT_NE(text.find("48000 Hz -> 16000 Hz, mode 3"), std::string::npos) << text;
  Audio result;
  ASSERT_TRUE(read_audio(out, &result, &error)) << error;
  EXPECT_EQ(result.sample_rate, 16000);
  EXPECT_EQ(result.channels, 1);
  // One second at a third of the rate is 16000 samples; the tolerance allows for input at the end
  // that fills no filter window.
  EXPECT_NEAR(static_cast<double>(result.samples.size()), 16000.0, 8.0);

  // Two halvings take 48000 Hz to 12000 Hz, and 12000 * 147 / 160 = 11025.
  ASSERT_EQ(run_tool("decimate " + in + " " + out + " -r 11025", &text), 0) << text;
  EXPECT_NE(text.find("ratio 160/147, 2 halvings"), std::string::npos) << text;
  remove(in.c_str());
  remove(out.c_str());
}

// Each run fails before anything is written, so there is no output file to remove.
TEST(DecimateCommandTest, RefusesWhatItCannotTake) {
  std::string stereo = temp_path("stereo.wav"), out = temp_path("x.wav"), error, text;
  ASSERT_TRUE(write_wav(stereo, tone(48000, 2, 4800, 440), &error)) << error;
  // The default rate of 16000 would suit this 48000 Hz input, which leaves the channel count as
  // the only reason to fail.
  EXPECT_EQ(run_tool("decimate " + stereo + " " + out, &text), 1);
  EXPECT_NE(text.find("2 channels; decimate takes mono audio"), std::string::npos) << text;

  std::string mono = temp_path("mono.wav");
  ASSERT_TRUE(write_wav(mono, tone(16000, 1, 1600, 440), &error)) << error;
  EXPECT_EQ(run_tool("decimate " + mono + " " + out + " --rate 16000", &text), 1);
  EXPECT_NE(text.find("--rate must be positive and below the input rate"), std::string::npos);

  std::string garbage = temp_path("garbage.wav");
  FILE* f = fopen(garbage.c_str(), "wb");
  // The file has to exist, or the option parser would reject the path before the audio reader sees
  // it.
  fputs("this is not audio", f);
  fclose(f);
  EXPECT_EQ(run_tool("decimate " + garbage + " " + out, &text), 1);
  EXPECT_NE(text.find("cannot read"), std::string::npos) << text;
  remove(stereo.c_str());
  remove(mono.c_str());
  remove(garbage.c_str());
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
