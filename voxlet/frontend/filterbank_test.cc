#include "voxlet/frontend/filterbank.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace voxlet {
namespace {

class FilterbankTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }

  bool build(int32_t channels, float lo, float hi, int32_t spectrum_size = 257, int32_t rate = 16000) {
    FilterbankConfig config{12, channels, hi, lo, 1, 1};
    return filterbank_data_alloc(spectrum_size, rate, &config, &data_, &arena_);
  }

  Arena arena_;
  FilterbankData data_{};
};

TEST_F(FilterbankTest, FortyChannelsAt16kHzCoverEveryBinOnce) {
  ASSERT_TRUE(build(40, 125.0f, 7500.0f));
  EXPECT_EQ(data_.num_channels, 40);
  EXPECT_EQ(data_.num_channels_plus_1, 41);
  EXPECT_EQ(data_.start_index, 5);  // 125 / 31.25 + 1.5 = 5.5
  EXPECT_LT(data_.end_index, 257);
  EXPECT_EQ(data_.end_index, 241);  // bins up to 240 * 31.25 = 7500 Hz
  // Half-bands tile start_index .. end_index - 1 without gaps or overlaps, and
  // the weight entries follow the bins one to one.
  int32_t bin = data_.start_index;
  int32_t entry = 0;
  for (int32_t b = 0; b < 41; ++b) {
    ASSERT_GT(data_.channel_widths[b], 0);
    ASSERT_EQ(data_.channel_frequency_starts[b], bin) << b;
    ASSERT_EQ(data_.channel_weight_starts[b], entry) << b;
    bin += data_.channel_widths[b];
    entry += data_.channel_widths[b];
  }
  EXPECT_EQ(bin, data_.end_index);
  EXPECT_EQ(entry, data_.num_weights);
  for (int32_t e = 0; e < data_.num_weights; ++e) {
    const int32_t sum = data_.weights[e] + data_.unweights[e];
    ASSERT_TRUE(sum == 4095 || sum == 4096) << e << " " << sum;
    ASSERT_GE(data_.weights[e], 0);
    ASSERT_GE(data_.unweights[e], 0);
  }
  // Mel spacing: half-bands widen towards high frequencies.
  EXPECT_LT(data_.channel_widths[1], data_.channel_widths[39]);
}

// One bin of power reaches exactly the two channels whose triangles overlap
// it, through the bin's two weights; the outer slopes of the first and last
// half-bands reach no channel.
TEST_F(FilterbankTest, EachBinFeedsTheTwoNeighbouringChannels) {
  ASSERT_TRUE(build(40, 125.0f, 7500.0f));
  std::vector<uint32_t> power(257, 0);
  std::vector<uint64_t> storage(41);
  uint64_t* work = storage.data() + 1;
  for (int32_t b = 0; b < 41; ++b) {
    for (int32_t k = 0; k < data_.channel_widths[b]; ++k) {
      const int32_t j = data_.channel_frequency_starts[b] + k;
      const int32_t e = data_.channel_weight_starts[b] + k;
      power[j] = 0xFFFFFFFFu;
      filterbank_accumulate(power.data(), &data_, work);
      power[j] = 0;
      for (int32_t c = 0; c < 40; ++c) {
        uint64_t expected = 0;
        if (c == b - 1) expected = uint64_t{0xFFFFFFFFu} * data_.weights[e];
        if (c == b) expected = uint64_t{0xFFFFFFFFu} * data_.unweights[e];
        ASSERT_EQ(work[c], expected) << "bin " << j << " channel " << c;
      }
    }
  }
  filterbank_accumulate(power.data(), &data_, work);  // silence
  for (int32_t c = 0; c < 40; ++c) EXPECT_EQ(work[c], 0u);
}

TEST_F(FilterbankTest, NarrowChannelsShareTheDummyWeightEntry) {
  // Channels about 27 mel apart: bins below about 600 Hz are wider than that,
  // so some half-bands there hold no bin; half-band 0 holds bin 6.
  ASSERT_TRUE(build(60, 171.6f, 3000.0f));
  std::vector<int32_t> empties;
  int32_t bin = data_.start_index;
  int32_t entry = 1;  // entry 0 is the dummy
  for (int32_t b = 0; b < 61; ++b) {
    if (data_.channel_frequency_starts[b] == 0) {
      empties.push_back(b);
      EXPECT_EQ(data_.channel_weight_starts[b], 0);
      EXPECT_EQ(data_.channel_widths[b], 1);
      continue;
    }
    ASSERT_EQ(data_.channel_frequency_starts[b], bin) << b;
    ASSERT_EQ(data_.channel_weight_starts[b], entry) << b;  // moved up by one, before and after
    bin += data_.channel_widths[b];
    entry += data_.channel_widths[b];
  }
  EXPECT_GE(empties.size(), 3u);
  EXPECT_EQ(data_.channel_frequency_starts[0], 6);
  EXPECT_EQ(data_.channel_weight_starts[0], 1);  // before the first empty half-band, moved up too
  EXPECT_EQ(data_.num_weights, entry);
  EXPECT_EQ(data_.weights[0], 0);
  EXPECT_EQ(data_.unweights[0], 0);

  // Even with power at bin 0 (which the empty half-bands point at), they add 0.
  std::vector<uint32_t> power(257, 0);
  power[0] = 1000000;
  std::vector<uint64_t> storage(61);
  uint64_t* work = storage.data() + 1;
  filterbank_accumulate(power.data(), &data_, work);
  for (int32_t c = 0; c < 60; ++c) EXPECT_EQ(work[c], 0u) << c;
}

TEST_F(FilterbankTest, UpperLimitAtOrAboveNyquistIsRefused) {
  for (float hi : {8000.0f, 9000.0f, 1e30f}) {
    android_log::ScopedCapture capture;
    EXPECT_FALSE(build(40, 125.0f, hi)) << hi;
    EXPECT_EQ(capture.text(), "Filterbank end_index is above spectrum size.\n") << hi;
  }
  EXPECT_TRUE(build(40, 125.0f, 7990.0f));
}

TEST_F(FilterbankTest, DegenerateGeometryIsRefusedOrHarmless) {
  struct Case {
    int32_t channels;
    float lo, hi;
    int32_t spectrum_size;
    const char* message;
  } refused[] = {
      {0, 125, 7500, 257, "Filterbank channels 0 out of range [1, 32767].\n"},
      {-3, 125, 7500, 257, "Filterbank channels -3 out of range [1, 32767].\n"},
      {40, 125, 7500, 1, "Filterbank spectrum size 1 out of range [2, 16385].\n"},
      {40, -500, 7500, 257, "Filterbank start_index -14 is below 0.\n"},
  };
  for (const Case& c : refused) {
    android_log::ScopedCapture capture;
    EXPECT_FALSE(build(c.channels, c.lo, c.hi, c.spectrum_size));
    EXPECT_EQ(capture.text(), c.message);
  }
  // Inverted or NaN band limits build a filterbank that passes nothing.
  for (float lo : {7000.0f, NAN}) {
    ASSERT_TRUE(build(10, lo, 500.0f));
    std::vector<uint32_t> power(257, 12345);
    std::vector<uint64_t> storage(11);
    filterbank_accumulate(power.data(), &data_, storage.data() + 1);
    for (int c = 1; c <= 10; ++c) EXPECT_EQ(storage[c], 0u);
  }
}

}  // namespace
}  // namespace voxlet
