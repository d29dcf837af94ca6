#include "voxlet/frontend/auto_gain_control.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace voxlet {
namespace {

AutoGainControlConfig defaults(int32_t enabled) { return AutoGainControlConfig{enabled, 30.0f, 10.0f, 10, 100.0f, 10}; }

class AgcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }

  void create(const AutoGainControlConfig& config) {
    ASSERT_TRUE(auto_gain_control_data_init(&config, 16000, &data_));
    ASSERT_TRUE(auto_gain_control_state_alloc(&data_, &state_, &arena_));
    ASSERT_NE(circular_buffer_alloc<int16_t>(4000, false, 0, &framer_, &arena_), nullptr);
  }
  // Runs `in` through the AGC in blocks of `block` samples; returns what
  // reached the framer.
  std::vector<int16_t> run(const std::vector<int16_t>& in, int32_t block = 333) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < in.size(); i += block) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(block, in.size() - i));
      agc_process(in.data() + i, n, &data_, &state_, &framer_);
      std::vector<int16_t> got(n);
      circular_buffer_read(&framer_, got.data(), n);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }

  Arena arena_;
  AutoGainControlData data_{};
  AutoGainControlState state_{};
  CircularBuffer<int16_t> framer_{};
};

TEST_F(AgcTest, DefaultsAt16kHz) {
  create(defaults(1));
  EXPECT_EQ(data_.num_samples_in_chunk, 1600);
  EXPECT_EQ(data_.ramp_step_samples, 160);
  EXPECT_EQ(data_.buffer_samples, 1600);
  EXPECT_EQ(data_.max_signal_gain, 15360u);
  EXPECT_EQ(data_.max_noise_gain, 5120u);
  EXPECT_EQ(data_.max_snr, 10);
  EXPECT_EQ(state_.sample_cache_size, 1600);
  EXPECT_EQ(state_.lookahead_cb.capacity, 1600);
  EXPECT_EQ(state_.gain_current, 512u);
  EXPECT_EQ(state_.signal_variance, 1073741u);
}

TEST_F(AgcTest, DisabledPassesSamplesUnchangedAndUndelayed) {
  create(defaults(0));
  EXPECT_EQ(state_.sample_cache_size, 0);
  std::vector<int16_t> in(5000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  EXPECT_EQ(run(in), in);
}

// A constant level of 1000: the first chunk seeds the statistics and sets the
// target 2^24 / (10 * min(1000 + 1013, 1832)) = 915; each 10 ms ramp step then
// moves a tenth of the remaining distance.
TEST_F(AgcTest, LookaheadDelayAndRampTowardsTheChunkTarget) {
  create(defaults(1));
  std::vector<int16_t> in(3000, 1000);
  for (size_t i = 1; i < in.size(); i += 2) in[i] = -1000;  // constant magnitude
  const std::vector<int16_t> out = run(in);
  for (int i = 0; i < 1600; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(state_.gain_target, 915u);
  uint32_t gain = 512;
  for (int i = 1600; i < 3000; ++i) {
    if ((i + 1) % 160 == 0 || i == 1600) {
      // The ramp step at sample 1599 (applied to the zeros) and every 160
      // samples after it.
      if (i == 1600) gain = 512 + 160 * (915 - 512) / 1600;
      else gain = gain + 160 * (915 - static_cast<int32_t>(gain)) / 1600;
    }
    const int32_t expected = (in[i - 1600] * static_cast<int32_t>(gain)) >> 9;
    ASSERT_EQ(out[i], expected) << i;
  }
  EXPECT_EQ(state_.gain_current, gain);
  EXPECT_EQ(out[1600], 1078);  // 1000 * 552 / 512
}

// Blocks longer than the lookahead are split; any blocking gives the same
// samples, through chunk updates, emergencies and the ramp.
TEST_F(AgcTest, AnyBlockingGivesTheSameOutput) {
  AutoGainControlConfig config = defaults(1);
  config.buffer_ms = 20;  // a 320-sample cache, shorter than most blocks below
  std::vector<int16_t> in(16000);
  uint32_t lcg = 9;
  for (size_t i = 0; i < in.size(); ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    const int32_t level = (i / 1600) % 3 == 0 ? 200 : ((i / 1600) % 3 == 1 ? 3000 : 30000);
    in[i] = static_cast<int16_t>(static_cast<int32_t>(lcg >> 16) % level);
  }
  create(config);
  const std::vector<int16_t> reference = run(in, 1);
  EXPECT_GT(state_.init_done, 0);
  for (int32_t block : {7, 159, 160, 320, 1000, 4000}) {
    auto_gain_control_state_reset(&state_);
    EXPECT_EQ(run(in, block), reference) << block;
  }
}

TEST_F(AgcTest, ClippingSampleStartsTheEmergencyDecay) {
  create(defaults(1));
  std::vector<int16_t> in(1760, 1000);
  in[1600] = 32767;  // 552 * 32767 > 2^24
  run(in, 1760);
  // Target lowered to 4/5 of 2^24 / 32767 = 409 at once; the ramp step at
  // sample 1759 then moves five times faster: 552 + 800 * (409 - 552) / 1600.
  EXPECT_EQ(state_.use_emergency_gain_decay, 1);
  EXPECT_EQ(state_.gain_target, 409u);
  EXPECT_EQ(state_.gain_current, 481u);
}

TEST_F(AgcTest, SaturatesTheGainedSamples) {
  // p = x * gain: -32768 below -2^24, 32767 from 2^24 on, else floor(p / 512);
  // gains from 2^16 on need 64-bit products.
  struct Case {
    uint32_t gain;
    std::vector<int16_t> in, expected;
  };
  const Case cases[] = {
      {4096, {5000, -5000, 100, -1}, {32767, -32768, 800, -8}},
      {65535, {256, -256, 257, -257, 1}, {32767, -32768, 32767, -32768, 127}},
      {70000, {239, 240, -239, -240, 1, -1}, {32675, 32767, -32676, -32768, 136, -137}},
      // The largest gain of the 16-bit product path and the smallest beyond it.
      {32767, {-32768, 32767, 512, -513, 1, -1}, {-32768, 32767, 32767, -32768, 63, -64}},
      {32768, {511, -512, -513, 1, -1}, {32704, -32768, -32768, 64, -64}},
  };
  for (const Case& c : cases) {
    arena_release(&arena_);
    ASSERT_TRUE(arena_init_heap(&arena_));
    create(defaults(1));
    state_.gain_current = c.gain;  // held: no ramp step in the next samples
    state_.chunk_index_modulo_counter = -100000;
    std::vector<int16_t> in(1700, 0);
    std::copy(c.in.begin(), c.in.end(), in.begin());
    const std::vector<int16_t> out = run(in, 1700);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 1600, out.begin() + 1600 + c.expected.size()), c.expected)
        << c.gain;
  }
}

TEST_F(AgcTest, ChunkPeakIsTheLargestMagnitude) {
  // Samples between ramp-step ends count by their peak: |-32768| = 32768.
  struct Case {
    std::vector<int16_t> in;
    uint16_t peak;
  };
  const Case cases[] = {
      {{3, -5, 4}, 5},
      {{100, 32767, -32767, 7}, 32767},
      {{-1, -32768, 32767}, 32768},
      {{0, 0}, 0},
  };
  for (const Case& c : cases) {
    arena_release(&arena_);
    ASSERT_TRUE(arena_init_heap(&arena_));
    create(defaults(1));
    run(c.in, static_cast<int32_t>(c.in.size()));
    EXPECT_EQ(state_.chunk_max_level, c.peak) << c.in.size();
  }
}

TEST_F(AgcTest, RefusedConfigurations) {
  AutoGainControlData data;
  AutoGainControlConfig zero_ramp = defaults(1);
  zero_ramp.ramp_step_ms = 0;
  {
    android_log::ScopedCapture capture;
    EXPECT_FALSE(auto_gain_control_data_init(&zero_ramp, 16000, &data));
    EXPECT_EQ(capture.text(), "AutoGainControlData.ramp_step_samples would be 0; it must be at least 1.\n");
  }
  zero_ramp.enabled = 0;
  EXPECT_TRUE(auto_gain_control_data_init(&zero_ramp, 16000, &data));

  AutoGainControlConfig zero_snr = defaults(1);
  zero_snr.max_snr = 65536;  // low 16 bits 0
  {
    android_log::ScopedCapture capture;
    EXPECT_FALSE(auto_gain_control_data_init(&zero_snr, 16000, &data));
    EXPECT_EQ(capture.text(), "AutoGainControlData.max_snr would be 0; it must be at least 1.\n");
  }
  // A buffer below one sample refuses creation silently, enabled or not.
  for (int32_t enabled : {0, 1}) {
    AutoGainControlConfig tiny = defaults(enabled);
    tiny.buffer_ms = 0.9f;
    android_log::ScopedCapture capture;
    EXPECT_FALSE(auto_gain_control_data_init(&tiny, 16000, &data));
    EXPECT_EQ(capture.text(), "");
  }
  // Rounded up to whole ramp steps: 16000 * 101 / 1000 = 1616 -> 1760.
  AutoGainControlConfig odd = defaults(1);
  odd.buffer_ms = 101.7f;
  ASSERT_TRUE(auto_gain_control_data_init(&odd, 16000, &data));
  EXPECT_EQ(data.buffer_samples, 1760);
}

}  // namespace
}  // namespace voxlet
