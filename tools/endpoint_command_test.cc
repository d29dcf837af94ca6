// Runs the real voxlet binary: voxlet endpoint on the bundled fixtures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {
namespace {

const std::string kModel = std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/endpointer_model.bin";
const std::string kSpeech = std::string(VOXLET_SOURCE_DIR) + "/testdata/endpointer/speech.wav";

TEST(EndpointCommandTest, PrintsTheSpeechSegments) {
  std::string text;
  ASSERT_EQ(run_tool("endpoint " + kModel + " " + kSpeech, &text), 0) << text;
  EXPECT_NE(text.find("30 ms per step, 308 steps"), std::string::npos) << text;
  // The demo model's front end has no gain control: the audio is half a
  // frame (12.5 ms) after the endpointer's clock.
  EXPECT_NE(text.find("  speech      810 ms -     3930 ms  (audio 822.5 - 3942.5 ms)\n"
                      "  speech     5280 ms -     8220 ms  (audio 5292.5 - 8232.5 ms)\n"
                      "2 speech segments\n"),
            std::string::npos)
      << text;
  // The chunk size offered per call does not matter.
  std::string chunked;
  ASSERT_EQ(run_tool("endpoint " + kModel + " " + kSpeech + " --chunk 77", &chunked), 0) << chunked;
  EXPECT_EQ(chunked, text);
}

TEST(EndpointCommandTest, JsonEventStream) {
  std::string text;
  ASSERT_EQ(run_tool("endpoint " + kModel + " " + kSpeech + " --json --steps", &text), 0) << text;
  nlohmann::json doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["step_ms"], 30);
  EXPECT_EQ(doc["steps_processed"], 308);
  ASSERT_EQ(doc["events"].size(), 4u);
  EXPECT_EQ(doc["events"][0]["event"], "speech");
  EXPECT_EQ(doc["events"][0]["start_ms"], 810);
  EXPECT_EQ(doc["events"][3]["event"], "non-speech");
  EXPECT_EQ(doc["events"][3]["start_ms"], 8220);
  // A change is reported some steps after the audio that caused it.
  for (const auto& e : doc["events"]) EXPECT_GT(e["reported_at_ms"], e["start_ms"]);
  ASSERT_EQ(doc["segments"].size(), 2u);
  EXPECT_EQ(doc["segments"][1]["end_ms"], 8220);
  EXPECT_EQ(doc["clock_offset_ms"], 12.5);
  EXPECT_EQ(doc["segments"][1]["audio_end_ms"], 8232.5);
  ASSERT_EQ(doc["steps"].size(), 308u);
  EXPECT_EQ(doc["steps"][40]["event"], 1);
}

TEST(EndpointCommandTest, AudioTimesTakeOffTheGainControlsLookahead) {
  // The bundled model's front end has a 100 ms gain-control delay line: its
  // clock trails the audio by 100 - 12.5 ms; times before the file's start
  // are clamped to 0.
  const std::string model = std::string(VOXLET_SOURCE_DIR) + "/testdata/models/endpointer.data";
  std::string text;
  ASSERT_EQ(run_tool("endpoint " + model + " " + kSpeech + " --json", &text), 0) << text;
  nlohmann::json doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["clock_offset_ms"], -87.5);
  ASSERT_FALSE(doc["events"].empty());
  for (const auto& e : doc["events"]) {
    EXPECT_EQ(e["audio_start_ms"], std::max(0.0, e["start_ms"].get<double>() - 87.5)) << e;
  }
}

TEST(EndpointCommandTest, SpeechAtTheEndStaysOpen) {
  // Cut in the middle of the second sentence.
  Audio audio;
  std::string error, text;
  ASSERT_TRUE(read_audio(kSpeech, &audio, &error)) << error;
  audio.samples.resize(16000 * 6);
  std::string cut = temp_path("endpoint_cut.wav");
  ASSERT_TRUE(write_wav(cut, audio, &error)) << error;
  ASSERT_EQ(run_tool("endpoint " + kModel + " " + cut, &text), 0) << text;
  EXPECT_NE(text.find("  speech     5280 ms -     6000 ms  (audio 5292.5 - 6000.0 ms)  (still speech at the end of the audio)"),
            std::string::npos)
      << text;
  remove(cut.c_str());
}

TEST(EndpointCommandTest, RefusesWhatItCannotUse) {
  std::string text;
  // A model file that is not an endpointer model (the audio itself).
  EXPECT_EQ(run_tool("endpoint " + kSpeech + " " + kSpeech, &text), 1);
  EXPECT_NE(text.find("not an endpointer model usable at 16000 Hz"), std::string::npos) << text;
  // Audio below the model's rate cannot be brought up to it; at a model
  // rate of 8 kHz, the demo model's filterbank (up to 7.5 kHz) does not fit.
  Audio audio;
  audio.sample_rate = 8000;
  audio.channels = 1;
  audio.samples.assign(8000, 0);
  std::string error;
  std::string low = temp_path("endpoint_8k.wav");
  ASSERT_TRUE(write_wav(low, audio, &error)) << error;
  EXPECT_EQ(run_tool("endpoint " + kModel + " " + low, &text), 1);
  EXPECT_NE(text.find("8000 Hz is below the model's 16000 Hz"), std::string::npos) << text;
  EXPECT_EQ(run_tool("endpoint " + kModel + " " + low + " --model-rate 8000", &text), 1);
  EXPECT_NE(text.find("not an endpointer model usable at 8000 Hz"), std::string::npos) << text;
  remove(low.c_str());
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
