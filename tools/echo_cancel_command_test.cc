// Runs the real voxlet binary: voxlet echo-cancel on a generated echo pair.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"
#include "voxlet/echo_canceller/testing/signals.h"

namespace voxlet {
namespace tool {
namespace {

Audio mono16k(std::vector<int16_t> samples) {
  Audio a;
  a.sample_rate = 16000;
  a.channels = 1;
  a.samples = std::move(samples);
  return a;
}

// Far-end speech played; the microphone records it through a filtered echo
// path, 1760 samples earlier in reference terms (the reference capture leads
// by 150 ms, the echo takes 40 ms), plus near-end speech from 3 s on.
struct EchoPair {
  EchoPair() {
    const std::string dir = std::string(VOXLET_SOURCE_DIR) + "/testdata/echo_canceller/";
    far = testing::read_raw_s16le(dir + "far_end.raw");
    const std::vector<int16_t> near_talk = testing::read_raw_s16le(dir + "near_end.raw");
    const std::vector<int16_t> heard = testing::echo_of(far, 640, 0.8);
    echo.assign(heard.begin() + 2400, heard.end());
    std::vector<int16_t> wanted(echo.size(), 0);
    for (size_t n = 0; n < near_talk.size() && 48000 + n < wanted.size(); ++n) {
      wanted[48000 + n] = static_cast<int16_t>(near_talk[n] / 2);
    }
    mic = testing::mix(echo, wanted);
  }
  std::vector<int16_t> far, echo, mic;
};

TEST(EchoCancelCommandTest, ReportsTheTrueDelayAndAPositiveErle) {
  EchoPair pair;
  ASSERT_GT(pair.far.size(), 100000u);
  const std::string mic = temp_path("mic.wav"), ref = temp_path("ref.wav"),
                    echo = temp_path("echo.wav"), out = temp_path("out.wav"),
                    config = temp_path("config.json");
  std::string error, text;
  ASSERT_TRUE(write_wav(mic, mono16k(pair.mic), &error)) << error;
  ASSERT_TRUE(write_wav(ref, mono16k(pair.far), &error)) << error;
  ASSERT_TRUE(write_wav(echo, mono16k(pair.echo), &error)) << error;

  ASSERT_EQ(run_tool("echo-cancel " + mic + " " + ref + " " + out + " --echo " + echo, &text), 0)
      << text;
  // The echo arrives 110 ms before its reference: a delay of -110 ms.
  EXPECT_NE(text.find("pairs with reference sample n +1760 (echo delay -110.0 ms)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ERLE"), std::string::npos) << text;
  Audio cleaned;
  ASSERT_TRUE(read_audio(out, &cleaned, &error)) << error;
  EXPECT_EQ(cleaned.samples.size(), pair.mic.size());

  // The same through "echo" with a JSON configuration choosing the fixed eraser.
  std::ofstream(config) << R"({"type": "EchoCancellerConfig",
                               "value": {"eraser_config": {"eraser_data_type": 1}}})";
  ASSERT_EQ(run_tool("echo " + mic + " " + ref + " " + out + " --echo " + echo + " --config " +
                         config + " --json",
                     &text),
            0)
      << text;
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["latched"], true);
  EXPECT_EQ(j["alignment_index"], 1760);
  EXPECT_EQ(j["delay_ms"], -110.0);
  EXPECT_EQ(j["eraser"], "fixed");
  // The latch time is the microphone audio the aligner had taken at the
  // estimate that latched: its 900 ms window, then steps of 100 ms.
  const double latched_ms = j["latched_at_s"].get<double>() * 1000.0;
  EXPECT_GE(latched_ms, 900.0);
  EXPECT_NEAR(std::fmod(latched_ms - 900.0 + 1e-6, 100.0), 0.0, 1e-3) << latched_ms;
  EXPECT_GT(j["erle_db"].get<double>(), 3.0);

  // A configuration the library refuses is reported, not crashed on.
  std::ofstream(config) << R"({"sample_buffer_history_ms": -1200})";
  EXPECT_EQ(run_tool("echo-cancel " + mic + " " + ref + " " + out + " --config " + config, &text), 1);
  EXPECT_NE(text.find("cannot run"), std::string::npos) << text;
  for (const std::string& f : {mic, ref, echo, out, config}) remove(f.c_str());
}

// An aligner window longer than both recordings: the canceller waits for
// reference that never comes; the tool supplies silence, as the Java stream
// does, and every microphone sample comes back.
TEST(EchoCancelCommandTest, ReturnsEverySampleWhenTheAlignerWindowExceedsTheReference) {
  EchoPair pair;
  const std::string mic = temp_path("long_mic.wav"), ref = temp_path("long_ref.wav"),
                    out = temp_path("long_out.wav"), config = temp_path("long.json");
  std::string error, text;
  ASSERT_TRUE(write_wav(mic, mono16k(pair.mic), &error)) << error;
  ASSERT_TRUE(write_wav(ref, mono16k(pair.far), &error)) << error;
  std::ofstream(config) << R"({"aligner_config": {"min_reference_signal_ms": 25000,
                                                  "max_reference_signal_ms": 25000}})";
  ASSERT_EQ(run_tool("echo-cancel " + mic + " " + ref + " " + out + " --config " + config, &text), 0)
      << text;
  Audio cleaned;
  ASSERT_TRUE(read_audio(out, &cleaned, &error)) << error;
  EXPECT_EQ(cleaned.samples.size(), pair.mic.size());
  for (const std::string& f : {mic, ref, out, config}) remove(f.c_str());
}

// The echo file must be the echo part of the microphone recording.
TEST(EchoCancelCommandTest, ChecksTheEchoFile) {
  EchoPair pair;
  const std::string mic = temp_path("e_mic.wav"), ref = temp_path("e_ref.wav"),
                    echo = temp_path("e_echo.wav"), out = temp_path("e_out.wav");
  std::string error, text;
  ASSERT_TRUE(write_wav(mic, mono16k(pair.mic), &error)) << error;
  ASSERT_TRUE(write_wav(ref, mono16k(pair.far), &error)) << error;
  struct Case {
    int rate;
    size_t samples;
    const char* message;
  };
  const Case cases[] = {
      {48000, pair.echo.size(), "48000 Hz; --echo must have the microphone's rate (16000 Hz)"},
      {16000, 0, "0 samples; --echo must be as long as the microphone recording"},
      {16000, pair.echo.size() / 2, "samples; --echo must be as long as the microphone recording"},
  };
  for (const Case& c : cases) {
    Audio a = mono16k(std::vector<int16_t>(pair.echo.begin(), pair.echo.begin() + static_cast<long>(c.samples)));
    a.sample_rate = c.rate;
    ASSERT_TRUE(write_wav(echo, a, &error)) << error;
    EXPECT_EQ(run_tool("echo-cancel " + mic + " " + ref + " " + out + " --echo " + echo, &text), 1)
        << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  for (const std::string& f : {mic, ref, echo, out}) remove(f.c_str());
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
