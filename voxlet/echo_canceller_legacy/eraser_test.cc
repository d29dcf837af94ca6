#include "voxlet/echo_canceller_legacy/eraser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/echo_canceller/testing/signals.h"

namespace voxlet {
namespace {

EraserConfig config_of(uint8_t data_type, int32_t support_ms = 128, int32_t smoothing = 3) {
  EraserConfig c{};
  c.support_ms = support_ms;
  c.frequency_smoothing_iterations = smoothing;
  c.eraser_type = kEraserTypeOriginal;
  c.eraser_data_type = data_type;
  return c;
}

struct Eraser {
  Eraser(const EraserConfig& config, int32_t sample_rate = 16000) {
    arena_init_heap(&arena);
    ok = eraser_data_alloc(sample_rate, &config, &data, &arena) != nullptr &&
         eraser_state_alloc(&data, &state, &arena) != nullptr;
    if (ok) eraser_state_reset(&state);
  }
  ~Eraser() { arena_release(&arena); }

  // Runs the whole signal through in chunks of `chunk` pairs with `room`
  // output samples per call, then flushes.
  std::vector<int16_t> run(const int16_t* reference, const std::vector<int16_t>& mixed,
                           size_t chunk = 512, int32_t room = 700) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(static_cast<size_t>(room));
    size_t pos = 0;
    for (;;) {
      const int32_t n = static_cast<int32_t>(std::min(chunk, mixed.size() - pos));
      int32_t consumed = 0;
      const int32_t k = eraser_process(reference != nullptr ? reference + pos : nullptr,
                                       mixed.data() + pos, n, &data, &state, block.data(), room,
                                       &consumed);
      out.insert(out.end(), block.begin(), block.begin() + k);
      pos += static_cast<size_t>(consumed);
      if (k == 0 && consumed == 0) break;
    }
    for (;;) {
      const int32_t k = eraser_flush(&data, &state, block.data(), room);
      if (k == 0) break;
      out.insert(out.end(), block.begin(), block.begin() + k);
    }
    return out;
  }

  Arena arena;
  EraserData data{};
  EraserState state{};
  bool ok = false;
};

TEST(EraserData, WindowAndTransformSizes) {
  struct Case {
    int32_t rate;
    int32_t step, window, fft;
  } cases[] = {{16000, 1024, 2048, 2048}, {44100, 2822, 5644, 8192}, {8000, 512, 1024, 1024}};
  for (const Case& c : cases) {
    for (uint8_t type : {kEraserDataFloat, kEraserDataFixed}) {
      Eraser e(config_of(type), c.rate);
      ASSERT_TRUE(e.ok);
      EXPECT_EQ(e.data.sample_step, c.step);
      EXPECT_EQ(e.data.window_size, c.window);
      EXPECT_EQ(e.data.fft_data.nfft, c.fft);
      EXPECT_EQ(e.data.clean_ifft_data.nfft, c.fft);
      EXPECT_EQ(e.state.num_bins, c.step);
      // The Q12 Hann window, symmetric within one.
      EXPECT_LE(std::abs(e.data.window[0] - e.data.window[c.window - 1]), 1);
      EXPECT_GE(e.data.window[c.step], 4090);
    }
  }
}

TEST(EraserData, RefusedConfigurations) {
  {
    EraserConfig c = config_of(kEraserDataFixed);
    c.eraser_type = kEraserTypeLpc;
    android_log::ScopedCapture capture;
    Eraser e(c);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(capture.text(), "LPC eraser is not supported in echo_canceller_legacy");
  }
  {
    EraserConfig c = config_of(2);
    android_log::ScopedCapture capture;
    Eraser e(c);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(capture.text(), "");
  }
  // A hop below 2 samples leaves fewer than 2 bins to erase.
  struct Case {
    uint8_t type;
    int32_t support_ms;
    const char* log;
  } cases[] = {
      {kEraserDataFixed, 0,
       "voxlet/echo_canceller_legacy/portable_fixed/original_eraser:11 CHECK_INT_GE(frame_size, "
       "2)\nframe_size=0\n2=2\n"},
      {kEraserDataFloat, -128,
       "voxlet/echo_canceller_legacy/portable_float/original_eraser:18 CHECK_INT_GE(frame_size, "
       "2)\nframe_size=-1024\n2=2\n"},
  };
  for (const Case& c : cases) {
    android_log::ScopedCapture capture;
    Eraser e(config_of(c.type, c.support_ms));
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(capture.text(), c.log);
  }
  // The smoothing passes cost work on every frame: a count from outside is
  // bounded, so that no configuration can stall processing.
  struct SmoothingCase {
    int32_t iterations;
    bool ok;
  } smoothing_cases[] = {{0, true},    {256, true}, {257, false},
                         {-1, false},  {1795162115, false}, {INT32_MIN, false}};
  for (const SmoothingCase& c : smoothing_cases) {
    for (uint8_t type : {kEraserDataFloat, kEraserDataFixed}) {
      SCOPED_TRACE(c.iterations);
      android_log::ScopedCapture capture;
      Eraser e(config_of(type, 128, c.iterations));
      EXPECT_EQ(e.ok, c.ok);
      EXPECT_EQ(capture.text(),
                c.ok ? std::string()
                     : "Eraser frequency_smoothing_iterations " + std::to_string(c.iterations) +
                           " out of range [0, 256].\n");
    }
  }
  // 3 ms at 1000 Hz: sample_step = roundf(1.5) = 2, the smallest that works.
  Eraser smallest(config_of(kEraserDataFixed, 3), 1000);
  EXPECT_TRUE(smallest.ok);
  EXPECT_EQ(smallest.data.window_size, 4);
}

double db_of(double ratio) { return 10.0 * std::log10(ratio); }

class EraserForms : public ::testing::TestWithParam<uint8_t> {};

TEST_P(EraserForms, PerfectEchoGivesNearSilenceAfterStartUp) {
  const std::vector<int16_t> x = testing::noise(48000, 8000, 5);
  Eraser e(config_of(GetParam()));
  const std::vector<int16_t> out = e.run(x.data(), x);
  ASSERT_EQ(out.size(), x.size());
  // After the first window the output is at least 30 dB below the echo.
  const double in = testing::energy(x.data() + 2048, 40000);
  const double left = testing::energy(out.data() + 2048, 40000);
  EXPECT_GT(db_of(in / std::max(left, 1.0)), 30.0);
}

TEST_P(EraserForms, SilentReferencePassesTheMixedSignal) {
  const std::vector<int16_t> y = testing::noise(20000, 6000, 9);
  Eraser e(config_of(GetParam()));
  const std::vector<int16_t> out = e.run(nullptr, y, 333, 100);
  ASSERT_EQ(out.size(), y.size());
  // From the very first sample (start-up half window plus the first frame's
  // rising half) the output is the mixed signal up to windowing, the int16
  // rounding of the fixed form, and the Nyquist bin, which is never kept.
  double error = 0;
  for (size_t n = 0; n < y.size(); ++n) error += (double(out[n]) - y[n]) * (double(out[n]) - y[n]);
  const double snr = db_of(testing::energy(y.data(), y.size()) / error);
  EXPECT_GT(snr, GetParam() == kEraserDataFixed ? 20.0 : 30.0);
}

TEST_P(EraserForms, AnyChunkingGivesTheSameOutput) {
  const std::vector<int16_t> x = testing::noise(12000, 8000, 21);
  const std::vector<int16_t> y = testing::mix(testing::echo_of(x, 3, 0.5), testing::noise(12000, 2000, 4));
  Eraser a(config_of(GetParam()));
  Eraser b(config_of(GetParam()));
  EXPECT_EQ(a.run(x.data(), y, 4096, 4096), b.run(x.data(), y, 77, 13));
}

TEST_P(EraserForms, WithoutSmoothingEveryBinIsMatchedExactly) {
  // With no smoothing H = Y / X per bin, so even a mixed signal unrelated to
  // the reference is erased; with smoothing it survives.
  const std::vector<int16_t> x = testing::noise(30000, 8000, 1);
  const std::vector<int16_t> y = testing::noise(30000, 8000, 2);
  Eraser none(config_of(GetParam(), 128, 0));
  Eraser smoothed(config_of(GetParam(), 128, 3));
  const std::vector<int16_t> out0 = none.run(x.data(), y);
  const std::vector<int16_t> out3 = smoothed.run(x.data(), y);
  const double in = testing::energy(y.data() + 2048, 26000);
  EXPECT_GT(db_of(in / std::max(testing::energy(out0.data() + 2048, 26000), 1.0)), 20.0);
  EXPECT_LT(db_of(in / testing::energy(out3.data() + 2048, 26000)), 6.0);
}

// With the far end silent but for a faint noise (a TV between programmes, a
// dithered mute) there is no echo to erase, and the near end must come through
// whole, whatever the level of that noise: the power of the reference is
// floored (at one int16 unit of the fixed form's spectrum, the same floor in
// both forms), so that H = C / P does not fit the near end to the noise.
TEST_P(EraserForms, FaintReferenceNoiseLeavesTheNearEndWhole) {
  const std::string dir = std::string(VOXLET_SOURCE_DIR) + "/testdata/echo_canceller/";
  const std::vector<int16_t> near_talk = testing::read_raw_s16le(dir + "near_end.raw");
  ASSERT_GT(near_talk.size(), 30000u);
  for (int amplitude : {1, 4, 20}) {
    SCOPED_TRACE(amplitude);
    const std::vector<int16_t> x = testing::noise(near_talk.size(), amplitude, 41);
    Eraser e(config_of(GetParam()));
    const std::vector<int16_t> out = e.run(x.data(), near_talk);
    ASSERT_EQ(out.size(), near_talk.size());
    const size_t n = near_talk.size() - 4096;
    const double loss = db_of(testing::energy(near_talk.data() + 2048, n) /
                              testing::energy(out.data() + 2048, n));
    printf("near-end loss with reference noise of amplitude %d: %.2f dB\n", amplitude, loss);
    EXPECT_LT(std::fabs(loss), 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(FixedAndFloat, EraserForms,
                         ::testing::Values(kEraserDataFixed, kEraserDataFloat),
                         [](const ::testing::TestParamInfo<uint8_t>& p) {
                           return p.param == kEraserDataFixed ? std::string("Fixed")
                                                                 : std::string("Float");
                         });

TEST(Eraser, OutputCapacityZeroStillFramesThenOnlyBuffers) {
  const std::vector<int16_t> x = testing::noise(10000, 8000, 3);
  Eraser e(config_of(kEraserDataFixed));
  int16_t none[1];
  int32_t consumed = 0;
  // 2048 pairs fill the window: the first frame runs, nothing is output.
  EXPECT_EQ(eraser_process(x.data(), x.data(), 3000, &e.data, &e.state, none, 0, &consumed), 0);
  EXPECT_EQ(consumed, 2048);
  EXPECT_EQ(e.state.clean_sample_buffer_used, 2048);
  EXPECT_EQ(circular_buffer_available(&e.state.reference_sample_buffer), 1024);
  // More than sample_step clean samples wait: only the rings fill, no frame.
  EXPECT_EQ(eraser_process(x.data() + 2048, x.data() + 2048, 3000, &e.data, &e.state, none, 0,
                           &consumed), 0);
  EXPECT_EQ(consumed, 1024);
  EXPECT_EQ(circular_buffer_available(&e.state.reference_sample_buffer), 2048);
  EXPECT_EQ(eraser_process(x.data() + 3072, x.data() + 3072, 3000, &e.data, &e.state, none, 0,
                           &consumed), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(e.state.clean_sample_buffer_used, 2048);
  // With room, the waiting block comes out first and no input is taken.
  std::vector<int16_t> out(4096);
  EXPECT_EQ(eraser_process(x.data() + 3072, x.data() + 3072, 3000, &e.data, &e.state, out.data(),
                           4096, &consumed), 1024);
  EXPECT_EQ(consumed, 0);
}

TEST(Eraser, WindowOfNonPowerOfTwoErasesOnlyItsBins) {
  for (uint8_t type : {kEraserDataFixed, kEraserDataFloat}) {
    const std::vector<int16_t> x = testing::noise(6000, 8000, 8);
    const std::vector<int16_t> y = testing::noise(6000, 8000, 9);
    Eraser e(config_of(type), 44100);
    ASSERT_EQ(e.data.fft_data.nfft, 8192);
    int32_t consumed = 0;
    std::vector<int16_t> out(8192);
    eraser_process(x.data(), y.data(), 6000, &e.data, &e.state, out.data(), 8192, &consumed);
    ASSERT_EQ(consumed, 5644);
    int nonzero_low = 0, nonzero_high = 0;
    for (int j = 0; j <= 4096; ++j) {
      const bool nz = type == kEraserDataFixed
                          ? (e.state.clean_ifft_state.bins_fixed[j].r != 0 ||
                             e.state.clean_ifft_state.bins_fixed[j].i != 0)
                          : (e.state.clean_ifft_state.bins_float[j].r != 0.0f ||
                             e.state.clean_ifft_state.bins_float[j].i != 0.0f);
      (j < 2822 ? nonzero_low : nonzero_high) += nz ? 1 : 0;
    }
    EXPECT_GT(nonzero_low, 2000);
    EXPECT_EQ(nonzero_high, 0);
  }
}

TEST(Eraser, FlushRightAfterAFrame) {
  const std::vector<int16_t> x = testing::noise(3000, 8000, 13);
  Eraser e(config_of(kEraserDataFixed));
  int16_t none[1];
  int32_t consumed = 0;
  eraser_process(x.data(), x.data(), 2500, &e.data, &e.state, none, 0, &consumed);
  ASSERT_EQ(consumed, 2048);
  std::vector<int16_t> out(4096);
  // First the block that was ready...
  EXPECT_EQ(eraser_flush(&e.data, &e.state, out.data(), 4096), 1024);
  // ...then the cross-fade over the last sample_step and the raw remainder
  // (none here: the rings held exactly the overlap).
  EXPECT_EQ(eraser_flush(&e.data, &e.state, out.data(), 4096), 1024);
  EXPECT_FALSE(eraser_holds_samples(&e.state));
  EXPECT_EQ(eraser_flush(&e.data, &e.state, out.data(), 4096), 0);
}

TEST(Eraser, FlushReleasesTheRawRemainderUnchanged) {
  // Start-up only: 600 pairs prime 600 clean samples; the flush cross-fades
  // them and then releases nothing raw (all 600 are in the cross-fade).
  const std::vector<int16_t> y = testing::noise(1500, 8000, 17);
  Eraser e(config_of(kEraserDataFloat));
  int16_t none[1];
  int32_t consumed = 0;
  eraser_process(nullptr, y.data(), 1500, &e.data, &e.state, none, 0, &consumed);
  ASSERT_EQ(consumed, 1500);
  ASSERT_EQ(e.state.clean_sample_buffer_used, 1024);
  std::vector<int16_t> out(2000);
  const int32_t k = eraser_flush(&e.data, &e.state, out.data(), 2000);
  EXPECT_EQ(k, 1500);
  // The cross-fade gives the signal back within rounding; the tail is raw.
  for (int32_t i = 0; i < 1024; ++i) ASSERT_LE(std::abs(out[i] - y[i]), 3) << i;
  for (int32_t i = 1024; i < 1500; ++i) ASSERT_EQ(out[i], y[i]) << i;
}

}  // namespace
}  // namespace voxlet
