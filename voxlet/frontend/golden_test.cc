// Golden test: a fixed signal (tones, a chirp, noise, level changes) through
// the representative configuration (spectral subtraction, fixed-point PCAN,
// the time-domain AGC) must give exactly the features pinned in testdata/, on
// every platform. Regenerate them only for an intended change of the
// numbers, with the commands in testdata/frontend/README.md.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/testing/frontend_testing.h"

namespace voxlet {
namespace {

const std::string kDir = std::string(VOXLET_SOURCE_DIR) + "/testdata/frontend/";

// 16-bit mono PCM samples of a RIFF/WAVE file (chunks walked to "data").
std::vector<int16_t> read_wav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) return samples;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint32_t size = b[pos + 4] | (b[pos + 5] << 8) | (b[pos + 6] << 16) | (uint32_t{b[pos + 7]} << 24);
    if (memcmp(b.data() + pos, "data", 4) == 0) {
      for (size_t i = pos + 8; i + 1 < pos + 8 + size && i + 1 < b.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
      }
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

// Rows of feature values of the CSV written by `voxlet features --csv`
// (frame, time_s, c0, c1, ...).
std::vector<std::vector<int16_t>> read_csv(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::vector<int16_t>> rows;
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::stringstream s(line);
    std::string cell;
    std::vector<int16_t> row;
    for (int column = 0; std::getline(s, cell, ','); ++column) {
      if (column >= 2) row.push_back(static_cast<int16_t>(std::stoi(cell)));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(GoldenTest, RepresentativeConfigurationOnTheGoldenSignal) {
  const std::vector<int16_t> audio = read_wav(kDir + "golden_input.wav");
  ASSERT_EQ(audio.size(), 48000u) << "missing or unreadable " << kDir << "golden_input.wav";
  const auto expected = read_csv(kDir + "golden_features.csv");
  ASSERT_EQ(expected.size(), 298u) << "missing or unreadable " << kDir << "golden_features.csv";

  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  const FrontendConfig config = representative_frontend_config();
  const FrontendParams params{kRepresentativeSampleRate};
  const FrontendData* data = frontend_data_alloc(&config, &params, -1, -1, nullptr, &arena);
  ASSERT_NE(data, nullptr);
  FrontendState* state = frontend_state_alloc(0, data, nullptr, &arena);
  ASSERT_NE(state, nullptr);
  const auto got = testing::run_windows(data, state, audio, {1000, 7, 4096});
  arena_release(&arena);

  ASSERT_EQ(got.size(), expected.size());
  int differing = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    if (got[k] != expected[k] && ++differing <= 5) {
      ADD_FAILURE() << "frame " << k << " differs from " << kDir << "golden_features.csv";
    }
  }
  EXPECT_EQ(differing, 0);
  // The signal exercises every stage: features vary widely.
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (const auto& row : got) {
    for (int16_t v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  EXPECT_EQ(lo, 0);
  EXPECT_GT(hi, 300);
}

}  // namespace
}  // namespace voxlet
