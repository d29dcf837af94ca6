// Runs the real voxlet binary: voxlet features on the front end's golden audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/tool_runner.h"
#include "tools/wav_io.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/structs/frontend_configs.h"
#include "voxlet/structs/model_files.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace tool {
namespace {

// Checks the features command from outside, through its exit status, its standard output and its
// messages on standard error. The default configuration's CSV is first tied to the stored golden
// text; the same CSV then serves as the reference for that configuration read from a file of its
// own and from inside a model. Image sizes are read straight out of the PNG header, and the last
// test covers refusals. Inputs that are not in testdata are written to temp_path files and removed
// when the test ends.
const std::string kGolden = std::string(VOXLET_SOURCE_DIR) + "/testdata/frontend/";

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper, before the
// file is written, and the calling test goes on.
template <typename T>
void write_record(const T& record, const std::string& path) {
  std::vector<uint8_t> bytes(1 << 16);
  // The sink writes into the vector's memory, so the vector gets its full 65536 bytes beforehand
  // and must not grow while the sink is in use.
  ByteSink sink = byte_sink(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(write_struct(&record, &sink), 1);
  // Only the sink.pos bytes produced are written, not the whole buffer. The temporary stream
  // closes at the end of the statement, so the file is complete before the tool opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), sink.pos);
}

TEST(FeaturesCommandTest, CsvOfTheGoldenAudioIsTheGoldenData) {
  std::string out, err;
  ASSERT_EQ(run_tool("features default " + kGolden + "golden_input.wav --csv", &out, &err), 0) << err;
  EXPECT_EQ(out, read_file(kGolden + "golden_features.csv"));
  EXPECT_NE(err.find("298 frames of 40 features at 16000 Hz"), std::string::npos) << err;

  ASSERT_EQ(run_tool("features default " + kGolden + "golden_input.wav", &out, &err), 0) << err;
  EXPECT_EQ(out.compare(0, 7, "# frame"), 0) << out.substr(0, 80);
  // One heading line and 298 frame lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 299);
}

TEST(FeaturesCommandTest, ConfigurationFilesAndModelFilesGiveTheSameFeatures) {
  std::string reference, out, err;
  ASSERT_EQ(run_tool("features default " + kGolden + "golden_input.wav --csv", &reference, &err), 0) << err;

  const std::string config_path = temp_path("frontend.cfg");
  const FrontendConfig config = representative_frontend_config();
  write_record(config, config_path);
  ASSERT_EQ(run_tool("features " + config_path + " " + kGolden + "golden_input.wav --csv", &out, &err), 0) << err;
  EXPECT_EQ(out, reference);
  // The CSV is the same for either kind of file, so only this message shows which one the tool
  // recognized.
  EXPECT_NE(err.find("FrontendConfig " + config_path), std::string::npos) << err;

  const std::string model_path = temp_path("endpointer.model");
  DnnEndpointerDataFile model{};
  model.config.threshold = 0.5f;
  model.config.num_targets = 2;
  model.config.frontend_config = config;
  model.config.ep_machine_config = EndpointerMachineConfig{20, 15, 40, 15, 9, 8, 10, 12};
  write_record(model, model_path);
  ASSERT_EQ(run_tool("features " + model_path + " " + kGolden + "golden_input.wav --csv", &out, &err), 0) << err;
  EXPECT_EQ(out, reference);
  EXPECT_NE(err.find("front end of endpointer model"), std::string::npos) << err;
  remove(config_path.c_str());
  remove(model_path.c_str());
}

TEST(FeaturesCommandTest, PngIsAHeatMapOfFramesByChannels) {
  const std::string png = temp_path("features.png");
  std::string out, err;
  ASSERT_EQ(run_tool("features default " + kGolden + "golden_input.wav --png " + png, &out, &err), 0) << err;
  EXPECT_EQ(out, "");  // nothing printed without --csv
  const std::string bytes = read_file(png);
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the reads below stay in
  // range.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  // PNG integers are big-endian. Each char goes through uint8_t first, as a signed char of 0x80 or
  // more would turn negative. The height 328 is stored as 00 00 01 48: 256 + 72.
  auto be32 = [&](size_t at) {
    return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
  };
  // 298 frames, each two columns wide, between a 64-pixel channel axis and a
  // 96-pixel colour bar; 40 channels of 6 rows under a 40-pixel title, over a
  // 48-pixel time axis.
  EXPECT_EQ(be32(16), 64u + 2 * 298u + 96u);  // IHDR width
  EXPECT_EQ(be32(20), 40u + 240u + 48u);      // height
  EXPECT_NE(err.find("298 frames across, 40 channels up"), std::string::npos) << err;

  // Three minutes: 18000 frames, averaged into at most 1600 columns.
  Audio noise;
  noise.sample_rate = 16000;
  noise.channels = 1;
  uint32_t seed = 1;
  for (int i = 0; i < 180 * 16000; ++i) {
    // The fixed seed and unsigned wraparound give the same noise on every run. The first seed is
    // 1015568748; its top half 15496 becomes -17272, then -2159 after the division by 8.
    seed = seed * 1664525u + 1013904223u;
    noise.samples.push_back(static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 8);
  }
  const std::string long_wav = temp_path("features_long.wav");
  std::string error;
  ASSERT_TRUE(write_wav(long_wav, noise, &error)) << error;
  ASSERT_EQ(run_tool("features default " + long_wav + " --png " + png, &out, &err), 0) << err;
  const std::string long_bytes = read_file(png);
  ASSERT_GT(long_bytes.size(), 24u);
  const uint32_t width = (uint32_t{static_cast<uint8_t>(long_bytes[16])} << 24) |
                         (uint32_t{static_cast<uint8_t>(long_bytes[17])} << 16) |
                         (uint32_t{static_cast<uint8_t>(long_bytes[18])} << 8) | static_cast<uint8_t>(long_bytes[19]);
  EXPECT_LE(width, 64u + 1600u + 96u);
  // With whole frames per column, 12 give about 1500 columns, within both bounds; 11 would exceed
  // 1600 and 13 would fall below 1400.
  EXPECT_GE(width, 64u + 1400u + 96u);
  EXPECT_NE(err.find("per column)"), std::string::npos) << err;
  remove(long_wav.c_str());
  remove(png.c_str());
}

TEST(FeaturesCommandTest, RefusesWhatItCannotTake) {
  std::string out, err;
  const std::string bad = temp_path("bad.cfg");
  std::ofstream(bad, std::ios::binary) << "\x02\x01";  // a FrontendConfig cut short
  EXPECT_EQ(run_tool("features " + bad + " " + kGolden + "golden_input.wav", &out, &err), 1);
  EXPECT_NE(err.find("not a FrontendConfig nor a model file"), std::string::npos) << err;
  EXPECT_EQ(run_tool("features /nonexistent.cfg " + kGolden + "golden_input.wav", &out, &err), 1);
  EXPECT_NE(err.find("cannot read /nonexistent.cfg"), std::string::npos) << err;

  // The representative configuration at 8 kHz: 7500 Hz is above Nyquist.
  const std::string low = temp_path("8k.wav");
  Audio audio;
  audio.sample_rate = 8000;
  audio.channels = 1;
  audio.samples.assign(8000, 0);
  std::string error;
  ASSERT_TRUE(write_wav(low, audio, &error)) << error;
  EXPECT_EQ(run_tool("features default " + low, &out, &err), 1);
  EXPECT_NE(err.find("8000 Hz is below the model's 16000 Hz"), std::string::npos) << err;
  // Lowering the model rate gets past the rate check, so the front end itself must refuse the
  // configuration.
  EXPECT_EQ(run_tool("features default " + low + " --model-rate 8000", &out, &err), 1);
  EXPECT_NE(err.find("Filterbank end_index is above spectrum size."), std::string::npos) << err;
  EXPECT_NE(err.find("refused this configuration at 8000 Hz"), std::string::npos) << err;

  // The rate is still 8000 Hz, so the mono message must appear even though the rate would be
  // refused too.
  audio.channels = 2;
  ASSERT_TRUE(write_wav(low, audio, &error)) << error;
  EXPECT_EQ(run_tool("features default " + low, &out, &err), 1);
  EXPECT_NE(err.find("features takes mono audio"), std::string::npos) << err;
  remove(low.c_str());
  remove(bad.c_str());
}

}  // namespace
}  // namespace tool
}  // namespace voxlet
