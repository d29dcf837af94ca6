#include "voxlet/echo_canceller/aligner/aligner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/echo_canceller/testing/signals.h"

namespace voxlet {
namespace {

AlignerConfig default_config() {
  return AlignerConfig{1200, 1200, 900, 900, 0.14f, 100, 0};
}

// An aligner built in its own arena.
struct Aligner {
  explicit Aligner(const AlignerConfig& config, int32_t sample_rate = 16000) {
    arena_init_heap(&arena);
    AlignerParams params{sample_rate};
    ok = aligner_data_alloc(&params, &config, &data, &arena) != nullptr &&
         aligner_state_alloc(&data, &state, &arena) != nullptr;
    if (ok) {
      aligner_state_reset(&state);
      aligner_result_init(&result);
    }
  }
  ~Aligner() { arena_release(&arena); }

  // Offers both inputs from `*ref_pos` / `*mix_pos` on, in one call.
  int32_t step(const std::vector<int16_t>& ref, size_t* ref_pos, const std::vector<int16_t>& mix,
               size_t* mix_pos) {
    uint32_t rt = 0, mt = 0;
    int32_t made = aligner_process(ref.data() + *ref_pos, static_cast<uint32_t>(ref.size() - *ref_pos),
                                   mix.data() + *mix_pos, static_cast<uint32_t>(mix.size() - *mix_pos),
                                   &data, &state, &result, &rt, &mt);
    *ref_pos += rt;
    *mix_pos += mt;
    last_reference_taken = rt;
    return made;
  }

  Arena arena;
  AlignerData data{};
  AlignerState state{};
  AlignerResult result{};
  uint32_t last_reference_taken = 0;
  bool ok = false;
};

TEST(AlignerData, DefaultsAt16kHz) {
  Aligner a(default_config());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.data.min_reference_samples, 19200u);
  EXPECT_EQ(a.data.max_reference_samples, 19200u);
  EXPECT_EQ(a.data.min_mixed_samples, 14400u);
  EXPECT_EQ(a.data.max_mixed_samples, 14400u);
  EXPECT_EQ(a.data.max_fft_shift, 17);
  EXPECT_EQ(a.data.num_ffts, 1);
  EXPECT_EQ(a.data.sample_fft_data[0].nfft, 65536);
  EXPECT_EQ(a.data.latch_threshold, 4587);
  EXPECT_EQ(a.data.signal_step_samples, 1600u);
  EXPECT_EQ(a.state.num_reference_samples_needed_for_next_step, 19200u);
  EXPECT_EQ(a.state.num_mixed_samples_needed_for_next_step, 14400u);
}

TEST(AlignerData, SizeSetSpansShortestToLongestWindows) {
  // 100..1000 ms reference, 50..500 ms mixed at 8 kHz: G = 2048 (799 + 399 - 1
  // = 1199), E = 16384 (8000 + 4000 - 1).
  AlignerConfig c{100, 1000, 50, 500, 0.5f, 10, 1};
  Aligner a(c, 8000);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.data.max_fft_shift, 15);
  ASSERT_EQ(a.data.num_ffts, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.data.sample_fft_data[i].nfft, 16384 >> i);
    EXPECT_EQ(a.data.inverse_fft_data[i].nfft, 16384 >> i);
    EXPECT_EQ(a.state.inverse_fft_state[i].input_size, (16384 >> i) / 2 + 1);
    EXPECT_EQ(a.state.reference_fft_state[i].output_size, (16384 >> i) / 2 + 1);
  }
  // Sliding: the first mixed need is the reference need.
  EXPECT_EQ(a.state.num_mixed_samples_needed_for_next_step, 800u);
}

TEST(AlignerData, RefusesNonPositiveRateAndStep) {
  struct Case {
    int32_t rate;
    int32_t step_ms;
    const char* log;
  } cases[] = {
      {0, 100, "voxlet/echo_canceller/aligner/structs_alloc:43 CHECK_TRUE(params->sample_rate > 0)\n"},
      {-16000, 0, "voxlet/echo_canceller/aligner/structs_alloc:43 CHECK_TRUE(params->sample_rate > 0)\n"},
      {16000, 0, "voxlet/echo_canceller/aligner/structs_alloc:44 CHECK_TRUE(config->signal_step_ms > 0)\n"},
      {16000, -5, "voxlet/echo_canceller/aligner/structs_alloc:44 CHECK_TRUE(config->signal_step_ms > 0)\n"},
  };
  for (const Case& c : cases) {
    AlignerConfig config = default_config();
    config.signal_step_ms = c.step_ms;
    android_log::ScopedCapture capture;
    Aligner a(config, c.rate);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(capture.text(), c.log);
  }
}

// The cost of an estimate (transforms of E points, every signal step) is
// bounded: E at most 2^22, and at most 2048 times the step in samples.
TEST(AlignerData, RefusesWindowsAndStepsThatWouldStallProcessing) {
  struct Case {
    const char* name;
    AlignerConfig config;
    int32_t rate;
    const char* log;  // null: accepted
  } cases[] = {
      {"40 s windows at 48 kHz", {40000, 40000, 40000, 40000, 0.14f, 100, 0}, 48000, nullptr},
      {"50 s windows at 48 kHz", {50000, 50000, 50000, 50000, 0.14f, 100, 0}, 48000,
       "Aligner windows need a transform of 8388608 samples, more than 4194304.\n"},
      {"negative window", {1200, -1, 900, 900, 0.14f, 100, 0}, 16000,
       "Aligner windows need a transform of 8388608 samples, more than 4194304.\n"},
      {"40 s windows at 16 kHz", {40000, 40000, 40000, 40000, 0.14f, 100, 0}, 16000, nullptr},
      {"2 ms step", {1200, 1200, 900, 900, 0.14f, 2, 0}, 16000, nullptr},
      {"1 ms step", {1200, 1200, 900, 900, 0.14f, 1, 0}, 16000,
       "Aligner transform of 65536 samples is more than 2048 times the signal step of 16 "
       "samples.\n"},
      {"a step of no samples", {8, 8, 4, 4, 0.14f, 1, 0}, 800,
       "Aligner transform of 8 samples is more than 2048 times the signal step of 0 "
       "samples.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android_log::ScopedCapture capture;
    Aligner a(c.config, c.rate);
    EXPECT_EQ(a.ok, c.log == nullptr);
    EXPECT_EQ(capture.text(), c.log == nullptr ? "" : c.log);
  }
}

// Mixed sample n equals reference sample n + k0.
struct LaggedNoise {
  explicit LaggedNoise(size_t k0, size_t n = 40000) : reference(testing::noise(n + k0, 8000, 7)) {
    mixed.assign(reference.begin() + static_cast<long>(k0), reference.end());
  }
  std::vector<int16_t> reference;
  std::vector<int16_t> mixed;
};

TEST(Aligner, FindsKnownLagAndLatches) {
  for (size_t k0 : {1u, 37u, 1000u, 4799u}) {
    SCOPED_TRACE(k0);
    LaggedNoise s(k0);
    Aligner a(default_config());
    ASSERT_TRUE(a.ok);
    size_t rp = 0, mp = 0;
    ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
    EXPECT_EQ(rp, 19200u);
    EXPECT_EQ(mp, 14400u);
    EXPECT_EQ(a.result.peak_correlation_index, static_cast<int32_t>(k0));
    EXPECT_EQ(a.result.estimated_lag, static_cast<int32_t>(4800 - k0));
    // The int16 transforms lose a few percent of the peak to rounding.
    EXPECT_GT(a.result.confidence, 30000);
    EXPECT_EQ(a.result.latched, 1);
    EXPECT_EQ(aligner_alignment_index(&a.state, &a.result), static_cast<int32_t>(k0));
  }
}

TEST(Aligner, AnyChunkingGivesTheSameEstimate) {
  LaggedNoise s(321);
  Aligner whole(default_config());
  size_t rp = 0, mp = 0;
  ASSERT_EQ(whole.step(s.reference, &rp, s.mixed, &mp), 1);

  Aligner chunked(default_config());
  size_t r = 0, m = 0, chunk = 1;
  int32_t made = 0;
  while (made == 0) {
    uint32_t rt = 0, mt = 0;
    const uint32_t rn = static_cast<uint32_t>(std::min(chunk, s.reference.size() - r));
    const uint32_t mn = static_cast<uint32_t>(std::min(chunk * 2, s.mixed.size() - m));
    made = aligner_process(s.reference.data() + r, rn, s.mixed.data() + m, mn, &chunked.data,
                           &chunked.state, &chunked.result, &rt, &mt);
    r += rt;
    m += mt;
    chunk = chunk * 3 % 997 + 1;
  }
  EXPECT_EQ(r, rp);
  EXPECT_EQ(m, mp);
  EXPECT_EQ(chunked.result.peak_correlation_index, whole.result.peak_correlation_index);
  EXPECT_EQ(chunked.result.confidence, whole.result.confidence);
}

TEST(Aligner, ConstantReferenceGivesNoValidPeak) {
  std::vector<int16_t> reference(30000, 1234);
  std::vector<int16_t> mixed = testing::noise(30000, 5000, 3);
  Aligner a(default_config());
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(reference, &rp, mixed, &mp), 1);
  EXPECT_EQ(a.result.peak_correlation_index, -1);
  EXPECT_EQ(a.result.estimated_lag, 0);
  EXPECT_EQ(a.result.confidence, 0);
  EXPECT_EQ(a.result.latched, 0);
}

TEST(Aligner, PeaksAtTheEdgesOfTheSearchAreRejected) {
  // k0 = 0 puts the maximum at lag 0, k0 = h - g at the last lag.
  for (size_t k0 : {0u, 4800u}) {
    SCOPED_TRACE(k0);
    LaggedNoise s(k0);
    Aligner a(default_config());
    size_t rp = 0, mp = 0;
    ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
    EXPECT_EQ(a.result.peak_correlation_index, -1);
    EXPECT_EQ(a.result.confidence, 0);
    EXPECT_EQ(a.result.estimated_lag, 0);
    EXPECT_EQ(a.result.latched, 0);
  }
}

TEST(Aligner, FullThresholdNeedsFullAgreement) {
  // The first mixed bit compares against 0 rather than the preceding reference
  // sample; make it disagree, so that only the second window (all bits from
  // true comparisons) agrees everywhere.
  const size_t k0 = 20;
  LaggedNoise s(k0);
  s.reference[k0 - 1] = 3000;
  s.reference[k0] = 2000;  // falls: reference bit 0, but the mixed bit (2000 >= 0) is 1
  s.mixed[0] = 2000;
  // Short windows (1024 reference, 512 mixed bits; N = 2048) keep the int16
  // transforms exact enough for the peak to reach g.
  AlignerConfig config{8, 8, 4, 4, 1.0f, 2, 0};
  Aligner a(config);
  EXPECT_EQ(a.data.latch_threshold, 32768);
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
  EXPECT_EQ(a.result.peak_correlation_index, static_cast<int32_t>(k0));
  EXPECT_LT(a.result.confidence, 32768);
  EXPECT_EQ(a.result.latched, 0);
  // Without sliding the reference window stays put and the mixed one moves
  // on by one step: the peak moves by the step, the alignment index does not.
  ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
  EXPECT_EQ(a.last_reference_taken, 0u);
  EXPECT_EQ(rp, 128u);
  EXPECT_EQ(mp, 64u + 32u);
  EXPECT_EQ(a.result.peak_correlation_index, static_cast<int32_t>(k0 + 32));
  // Every pair agrees now: the peak is g up to the rounding of the int16
  // transforms, which the truncating shift back can turn into g - 1; the
  // latch follows the confidence exactly.
  EXPECT_GE(a.result.confidence, 32768 - 32768 / 64);
  EXPECT_EQ(a.result.latched, a.result.confidence >= 32768 ? 1 : 0);
  EXPECT_EQ(aligner_alignment_index(&a.state, &a.result), static_cast<int32_t>(k0));
}

TEST(Aligner, SlidingFindsAnEchoThatFollowsTheReference) {
  // Sliding: both windows end at the newest samples, so the search covers a
  // mixed signal that lags the reference (mixed n = reference n - 700).
  std::vector<int16_t> reference = testing::noise(60000, 8000, 11);
  std::vector<int16_t> mixed(reference.size(), 0);
  for (size_t n = 700; n < mixed.size(); ++n) mixed[n] = reference[n - 700];
  AlignerConfig config = default_config();
  config.slide_reference_signal = 1;
  config.latch_threshold = 2.0f;  // never latches: keep estimating
  Aligner a(config);
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(reference, &rp, mixed, &mp), 1);
  EXPECT_EQ(rp, 19200u);
  EXPECT_EQ(mp, 19200u);  // the first mixed need is the reference window
  EXPECT_EQ(a.result.peak_correlation_index, 4800 - 700);
  EXPECT_EQ(aligner_alignment_index(&a.state, &a.result), -700);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a.step(reference, &rp, mixed, &mp), 1);
    EXPECT_EQ(a.last_reference_taken, 1600u);
    EXPECT_EQ(aligner_alignment_index(&a.state, &a.result), -700);
    EXPECT_EQ(a.result.latched, 0);
  }
}

// Without sliding, estimate s of a stream compares the first reference window
// with the mixed window that starts s steps in: exactly what a fresh aligner
// offered the mixed signal from there computes first (the reference spectrum
// is kept between such estimates, not recomputed).
TEST(Aligner, EstimatesWithoutSlidingMatchFreshSearches) {
  const std::vector<int16_t> reference = testing::noise(40000, 8000, 21);
  std::vector<int16_t> mixed = testing::noise(80000, 8000, 22);
  // An echo 900 samples late, found by the fourth estimate's window.
  for (size_t n = 4800; n < 30000; ++n) mixed[n] = static_cast<int16_t>(reference[n - 900] / 3 + mixed[n] / 2);
  AlignerConfig config = default_config();
  config.latch_threshold = 2.0f;  // never latches: keep estimating
  Aligner stream(config);
  size_t rp = 0, mp = 0;
  for (int s = 0; s < 24; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(stream.step(reference, &rp, mixed, &mp), 1);
    ASSERT_EQ(rp, 19200u);
    Aligner fresh(config);
    const std::vector<int16_t> from(mixed.begin() + 1600 * s, mixed.end());
    size_t frp = 0, fmp = 0;
    ASSERT_EQ(fresh.step(reference, &frp, from, &fmp), 1);
    EXPECT_EQ(stream.result.peak_correlation_index, fresh.result.peak_correlation_index);
    EXPECT_EQ(stream.result.confidence, fresh.result.confidence);
    EXPECT_EQ(stream.result.estimated_lag, fresh.result.estimated_lag);
    EXPECT_EQ(aligner_alignment_index(&stream.state, &stream.result),
              aligner_alignment_index(&fresh.state, &fresh.result) - 1600 * s);
    if (s == 3) {
      EXPECT_EQ(aligner_alignment_index(&stream.state, &stream.result), -900);
      EXPECT_GT(stream.result.confidence, 4587);
    }
  }
}

// Without sliding the reference window stays put: once the next estimate
// could only find an echo later than both windows together (the mixed window
// starting a reference window after the reference window's end), the search
// starts over where the mixed stream is, and latches on what it finds there.
TEST(Aligner, SearchWithoutSlidingStartsOverOnFreshAudio) {
  // Unrelated until 2.5 s, then mixed sample n is reference sample n + 1000.
  const std::vector<int16_t> reference = testing::noise(120000, 8000, 31);
  std::vector<int16_t> mixed = testing::noise(100000, 8000, 32);
  for (size_t n = 40000; n < mixed.size(); ++n) mixed[n] = reference[n + 1000];
  Aligner a(default_config());
  size_t rp = 0, mp = 0;
  // The first search: 24 estimates over mixed windows starting at 0 ... 36800
  // against reference 0 ... 19200; none can see the echo.
  for (int s = 0; s < 24; ++s) {
    ASSERT_EQ(a.step(reference, &rp, mixed, &mp), 1);
    EXPECT_EQ(a.result.latched, 0);
    EXPECT_EQ(a.last_reference_taken, s == 0 ? 19200u : 0u);
  }
  EXPECT_EQ(mp, 51200u);
  EXPECT_EQ(a.state.restart_pending, 1);
  // A call without mixed audio leaves everything as it is.
  uint32_t rt = 1, mt = 1;
  EXPECT_EQ(aligner_process(reference.data() + rp, 1000, nullptr, 0, &a.data, &a.state, &a.result,
                            &rt, &mt),
            0);
  EXPECT_EQ(rt + mt, 0u);
  EXPECT_EQ(a.state.restart_pending, 1);
  EXPECT_EQ(circular_bit_buffer_valid(&a.state.mixed_bit_buffer), 14400u);
  // Mixed audio starts the search over: the reference is taken up to the
  // mixed position and one window beyond, the mixed window filled again.
  EXPECT_EQ(aligner_process(reference.data() + rp, 0, mixed.data() + mp, 1, &a.data, &a.state,
                            &a.result, &rt, &mt),
            0);
  EXPECT_EQ(mt, 1u);
  mp += 1;
  EXPECT_EQ(a.state.restart_pending, 0);
  EXPECT_EQ(circular_bit_buffer_valid(&a.state.reference_bit_buffer), 0u);
  EXPECT_EQ(circular_bit_buffer_valid(&a.state.mixed_bit_buffer), 1u);
  EXPECT_EQ(a.state.num_reference_samples_needed_for_next_step, 51200u - 19200u + 19200u);
  EXPECT_EQ(a.state.num_mixed_samples_needed_for_next_step, 14400u - 1u);
  ASSERT_EQ(a.step(reference, &rp, mixed, &mp), 1);
  EXPECT_EQ(rp, 51200u + 19200u);
  EXPECT_EQ(mp, 51200u + 14400u);
  EXPECT_EQ(a.result.latched, 1);
  EXPECT_EQ(a.result.peak_correlation_index, 1000);
  EXPECT_EQ(aligner_alignment_index(&a.state, &a.result), 1000);
}

TEST(Aligner, FailedEstimatesAreLoggedAndRescheduled) {
  struct Case {
    const char* name;
    AlignerConfig config;
    const char* log;
  } cases[] = {
      {"min above max reference", {1300, 1200, 900, 900, 0.14f, 100, 0},
       "Not enough reference (have 19200, need 20800) or mixed (have 14400, need 14400) samples "
       "available.\n"},
      {"equal windows", {900, 900, 900, 900, 0.14f, 100, 0},
       "There is not enough extra reference signal (compared to the mixed signal) to compute an "
       "alignment.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaggedNoise s(100, 60000);
    Aligner a(c.config);
    ASSERT_TRUE(a.ok);
    size_t rp = 0, mp = 0;
    for (int i = 0; i < 2; ++i) {
      android_log::ScopedCapture capture;
      ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
      EXPECT_EQ(capture.text(), c.log);
      EXPECT_EQ(a.result.confidence, 0);
      EXPECT_EQ(a.result.estimated_lag, 0);
      EXPECT_EQ(a.result.latched, 0);
      EXPECT_EQ(a.state.num_mixed_samples_needed_for_next_step, 1600u);
    }
  }
}

TEST(Aligner, NegativeThresholdLatchesAtOnce) {
  std::vector<int16_t> constant(30000, 5);
  AlignerConfig config = default_config();
  config.latch_threshold = -0.5f;
  Aligner a(config);
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(constant, &rp, constant, &mp), 1);
  EXPECT_EQ(a.result.confidence, 0);
  EXPECT_EQ(a.result.latched, 1);
}

TEST(Aligner, ResetKeepsTheNeededCounts) {
  LaggedNoise s(50);
  Aligner a(default_config());
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
  aligner_state_reset(&a.state);
  EXPECT_EQ(a.state.latched, 0);
  EXPECT_EQ(a.state.reference_count, 0u);
  EXPECT_EQ(circular_bit_buffer_valid(&a.state.mixed_bit_buffer), 0u);
  EXPECT_EQ(a.state.num_reference_samples_needed_for_next_step, 0u);
  EXPECT_EQ(a.state.num_mixed_samples_needed_for_next_step, 1600u);
}

TEST(AlignerDeathTest, ProcessingAfterLatchingAborts) {
  LaggedNoise s(50);
  Aligner a(default_config());
  size_t rp = 0, mp = 0;
  ASSERT_EQ(a.step(s.reference, &rp, s.mixed, &mp), 1);
  ASSERT_EQ(a.result.latched, 1);
  EXPECT_DEATH(a.step(s.reference, &rp, s.mixed, &mp), "Can't align after latching.");
}

}  // namespace
}  // namespace voxlet
