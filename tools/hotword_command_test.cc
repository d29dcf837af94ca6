// Runs the real voxlet binary: voxlet hotword on the demo tone model and its
// demo audio (testdata/hotword), with distractors, speaker enrollment and
// verification.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"

namespace voxlet {
namespace tool {
namespace {

const std::string kData = std::string(VOXLET_SOURCE_DIR) + "/testdata/hotword/";
// Static strings in one source file are initialized in the order they are written, so kData has to
// stay above the two paths built from it.
const std::string kModel = kData + "tone_model.bin";
const std::string kDemo = kData + "tone_demo.wav";

// The demo audio holds two hotwords (0.50-1.00 s, voice high; 12.40-12.90 s,
// voice low) among distractors: the tones reversed, each tone alone, another
// tone, noise and a voice alone.
TEST(HotwordCommand, FindsTheTwoHotwordsAndNothingElse) {
  std::string out, err;
  ASSERT_EQ(run_tool("hotword " + kModel + " " + kDemo + " --json", &out, &err), 0) << err;
  nlohmann::json doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["model_id"], "voxlet-demo-tone-hotword/1");
  ASSERT_EQ(doc["files"].size(), 1u);  // the same shape as for several files
  const auto& d = doc["files"][0]["detections"];
  ASSERT_EQ(d.size(), 2u) << out;
  const int64_t windows[2][2] = {{500, 1000}, {12400, 12900}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(d[i]["phrase"], "low high");
    EXPECT_GE(d[i]["score"].get<double>(), 0.5);
    EXPECT_FALSE(d[i]["low_confidence"].get<bool>());
    EXPECT_GE(d[i]["start_ms"].get<int64_t>(), windows[i][0]);
    EXPECT_LE(d[i]["end_ms"].get<int64_t>(), windows[i][1]);
    EXPECT_LT(d[i]["start_ms"].get<int64_t>(), d[i]["end_ms"].get<int64_t>());
    EXPECT_FALSE(d[i].contains("speaker"));
  }

  ASSERT_EQ(run_tool("hotword " + kModel + " " + kDemo, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"low high\" score 0.8"), std::string::npos) << out;
  EXPECT_NE(out.find("2 detections\n"), std::string::npos) << out;
}

TEST(HotwordCommand, EnrollsAndVerifiesASpeaker) {
  const std::string speaker = temp_path("speaker.bin");
  std::string out, err;
  ASSERT_EQ(run_tool("hotword " + kModel + " " + kDemo + " --json --enroll " + speaker, &out, &err), 0)
      << err;
  nlohmann::json doc = nlohmann::json::parse(out);
  const auto& enrolled = doc["files"][0]["detections"];
  ASSERT_EQ(enrolled.size(), 2u);
  EXPECT_FLOAT_EQ(enrolled[0]["enrolled_model_score"].get<float>(), 0.5f);
  EXPECT_FLOAT_EQ(enrolled[1]["enrolled_model_score"].get<float>(), 2.0f / 3.0f);
  EXPECT_EQ(read_file(speaker).size(), 42u);  // six activations

  // --speaker takes one file: the inputs named after it stay inputs.
  ASSERT_EQ(run_tool("hotword " + kModel + " --json --speaker " + speaker + " " + kDemo + " " + kDemo, &out,
                     &err),
            0)
      << err;
  doc = nlohmann::json::parse(out);
  ASSERT_EQ(doc["files"].size(), 2u);
  for (const auto& file : doc["files"]) {
    ASSERT_EQ(file["detections"].size(), 2u);
    for (const auto& d : file["detections"]) {
      ASSERT_TRUE(d.contains("speaker"));
      EXPECT_EQ(d["speaker"]["best_speaker"], 0);
      EXPECT_EQ(d["speaker"]["best_speaker_file"], speaker);
    }
  }
  remove(speaker.c_str());
}

TEST(HotwordCommand, EnrollsFromSeveralUtteranceFiles) {
  // Each input is run from a fresh recognizer state; the enrolled model
  // accumulates over all of them.
  const std::string speaker = temp_path("speaker2.bin");
  std::string out, err;
  ASSERT_EQ(run_tool("hotword " + kModel + " --json --enroll " + speaker + " " + kDemo + " " + kDemo,
                     &out, &err),
            0)
      << err;
  nlohmann::json doc = nlohmann::json::parse(out);
  // With two inputs the detections sit under "files", one entry per input, while the single-input
  // runs above have them at the top level.
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["enrolled"], speaker);
  const auto& second = doc["files"][1]["detections"];
  ASSERT_EQ(second.size(), 2u);
  // Equal start times show that times count from the start of each file and do not run on from the
  // previous one.
  EXPECT_EQ(second[0]["start_ms"], doc["files"][0]["detections"][0]["start_ms"]);
  // The score series goes on across files: the third and fourth detections give 3/4 and 4/5, where
  // a model begun anew would give 1/2 and 2/3 again.
  EXPECT_FLOAT_EQ(second[0]["enrolled_model_score"].get<float>(), 0.75f);
  EXPECT_FLOAT_EQ(second[1]["enrolled_model_score"].get<float>(), 0.8f);
  // Four detections leave the file as large as two did in the test above, so its size does not
  // grow with the number enrolled.
  EXPECT_EQ(read_file(speaker).size(), 42u);
  remove(speaker.c_str());
}

// The engine gets one step per call whatever the read size, as the Java
// recognizer gives it: every --chunk finds the same detections at the same
// times.
TEST(HotwordCommand, DetectionsDoNotDependOnTheReadSize) {
  std::string reference, out, err;
  ASSERT_EQ(run_tool("hotword " + kModel + " " + kDemo + " --json", &reference, &err), 0) << err;
  for (const char* chunk : {"1", "7", "159", "161", "4800", "1000000"}) {
    ASSERT_EQ(run_tool("hotword " + kModel + " " + kDemo + " --json --chunk " + chunk, &out, &err), 0)
        << err;
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(reference)) << "--chunk " << chunk;
  }
}

// Audio above the model's rate is brought to it with the library's decimator
// (and the tool says so); the hotwords are found at the same times.
TEST(HotwordCommand, ResamplesAudioAboveTheModelRate) {
  // The demo audio at 48 kHz, each sample held for three (the images this
  // leaves above 8 kHz are what the decimator removes).
  Audio demo, high_audio;
  std::string out, err;
  ASSERT_TRUE(read_audio(kDemo, &demo, &err)) << err;
  high_audio.sample_rate = 48000;
  high_audio.channels = 1;
  for (int16_t v : demo.samples) high_audio.samples.insert(high_audio.samples.end(), 3, v);
  const std::string high = temp_path("hotword_48k.wav");
  ASSERT_TRUE(write_wav(high, high_audio, &err)) << err;
  ASSERT_EQ(run_tool("hotword " + kModel + " " + high + " --json", &out, &err), 0) << err;
  EXPECT_NE(err.find("from 48000 Hz to the model's 16000 Hz with the library's decimator"),
            std::string::npos)
      << err;
  nlohmann::json doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["sample_rate"], 16000);
  EXPECT_EQ(doc["files"][0]["input_sample_rate"], 48000);
  const auto& d = doc["files"][0]["detections"];
  ASSERT_EQ(d.size(), 2u) << out;
  EXPECT_NEAR(d[0]["start_ms"].get<double>(), 550, 40);
  EXPECT_NEAR(d[1]["start_ms"].get<double>(), 12600, 40);
  remove(high.c_str());
}

TEST(HotwordCommand, RefusesWhatItCannotUse) {
  std::string out, err;
  const std::string not_speaker = temp_path("not_speaker.bin");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(not_speaker, std::ios::binary) << "garbage";
  EXPECT_EQ(run_tool("hotword " + kModel + " " + kDemo + " --speaker " + not_speaker, &out, &err), 1);
  EXPECT_NE(err.find("not a speaker model of this hotword model"), std::string::npos) << err;
  remove(not_speaker.c_str());
  // A WAV file stands where the model belongs, so the refusal has to come from the model's own
  // checks.
  EXPECT_EQ(run_tool("hotword " + kDemo + " " + kDemo, &out, &err), 1);
  EXPECT_NE(err.find("not a hotword model"), std::string::npos) << err;
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
