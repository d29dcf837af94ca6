#include "voxlet/decimation/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "voxlet/decimation/testing/decimator_runner.h"
#include "voxlet/decimation/testing/reference_decimator.h"

namespace voxlet {
namespace {

using testing::DecimatorRunner;
using testing::Samples;

struct RatePair {
  int32_t input, output;
};

// Every mode, and general-mode pairs covering one stage, several stages,
// halvings only, and a ratio close to 2.
const RatePair kAllPairs[] = {
    {16000, 8000},  {32000, 16000}, {24000, 16000}, {44100, 16000}, {48000, 16000},
    {22050, 16000}, {44100, 8000},  {96000, 16000}, {48000, 44100}, {16000, 11025},
    {8000, 3000},   {32000, 8000},  {44100, 22050}, {16000, 8001},
};

std::string describe(const RatePair& pair) {
  return std::to_string(pair.input) + " -> " + std::to_string(pair.output);
}

// White noise over the full range, with stretches of full-scale square wave so
// that every filter reaches its saturation limits.
Samples random_signal(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Samples x;
  x.reserve(n);
  while (x.size() < n) {
    const uint32_t kind = rng() % 3;
    const size_t run = 20 + rng() % 200;
    for (size_t i = 0; i < run && x.size() < n; ++i) {
      if (kind == 0) {
        x.push_back(static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768));
      } else {
        const bool high = (i / (kind == 1 ? 5 : 17)) % 2 == 0;
        x.push_back(high ? 32767 : -32768);
      }
    }
  }
  return x;
}

Samples constant(size_t n, int16_t value) { return Samples(n, value); }

// Runs the whole input in one JNI-style call with ample output room.
Samples decimate_whole(const RatePair& pair, const Samples& x, int32_t ideal = 1024) {
  DecimatorRunner runner(pair.input, pair.output, ideal);
  EXPECT_TRUE(runner.ok());
  runner.process(x, static_cast<int32_t>(x.size()) + 16);
  return runner.output();
}

DecimationData data_for(int32_t input, int32_t output, Arena* arena) {
  DecimationParams params;
  decimation_params_from_rates(input, output, 4, &params);
  DecimationData data;
  EXPECT_NE(decimation_data_alloc(&params, &data, arena), nullptr);
  return data;
}

TEST(DecimateTest, ExtraSamplesNeededPerMode) {
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  const struct {
    RatePair pair;
    int32_t extra;
  } cases[] = {{{16000, 8000}, 15}, {{24000, 16000}, 0}, {{44100, 16000}, 6},
               {{48000, 16000}, 0}, {{22050, 16000}, 7}};
  for (const auto& c : cases) {
    const DecimationData data = data_for(c.pair.input, c.pair.output, &arena);
    EXPECT_EQ(extra_samples_needed(&data), c.extra) << describe(c.pair);
  }
  arena_release(&arena);
}

TEST(DecimateDeathTest, UnknownModeLogsAndAborts) {
  DecimationData data{5, nullptr, 0};
  DecimationState state{};
  int16_t in[16] = {};
  int16_t out[16];
  int32_t consumed, produced;
  EXPECT_DEATH(decimate(in, 16, &data, &state, &consumed, out, 16, &produced),
               "^Voxlet: Unknown decimation mode 5\n");
  EXPECT_DEATH(extra_samples_needed(&data), "^Voxlet: Unknown decimation mode 5\n");
}

TEST(DecimateTest, HalfBandKeepsNoHistory) {
  const RatePair pair{16000, 8000};
  const Samples x = random_signal(100, 7);
  const struct {
    size_t n;
    int32_t produced;
    size_t left;
  } cases[] = {{14, 0, 14}, {15, 1, 13}, {16, 1, 14}, {100, 43, 14}};
  for (const auto& c : cases) {
    DecimatorRunner runner(pair.input, pair.output, 64);
    runner.process(x.data(), c.n, 1000);
    EXPECT_EQ(runner.output().size(), static_cast<size_t>(c.produced)) << c.n;
    EXPECT_EQ(runner.pending().size(), c.left) << c.n;  // 100 samples: inputBufferWritePos 28
    EXPECT_EQ(runner.output(), testing::reference_half_band(Samples(x.begin(), x.begin() + c.n)));
  }
  // One call: consumes exactly two samples per output, none without room.
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  DecimationData data = data_for(16000, 8000, &arena);
  DecimationState state;
  ASSERT_NE(decimation_state_alloc(&data, 64, &state, &arena), nullptr);
  int16_t out[64];
  int32_t consumed = -1, produced = -1;
  decimate(x.data(), 15, &data, &state, &consumed, out, 64, &produced);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(produced, 1);
  decimate(x.data(), 100, &data, &state, &consumed, out, 5, &produced);
  EXPECT_EQ(consumed, 10);
  EXPECT_EQ(produced, 5);
  decimate(x.data(), 100, &data, &state, &consumed, out, 0, &produced);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(produced, 0);
  arena_release(&arena);
}

TEST(DecimateTest, FirstOutputsFromAFreshState) {
  Samples x = random_signal(64, 3);
  x[0] = -100;
  x[1] = 50;
  x[2] = -150;
  // Mode 1: A over eight zeros and x[0], then B over seven zeros and x[0 ... 2].
  Samples out = decimate_whole({24000, 16000}, x);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], -6);  // -1600 / 256 = -6.25, toward zero
  EXPECT_EQ(out[1], (-18 * -100 + 6 * 50 + 8 * -150) / 256);
  // Mode 3: 512 (x[1] + x[2]) / 16384.
  out = decimate_whole({48000, 16000}, x);
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[0], -3);  // -100 / 32 = -3.125, toward zero
}

TEST(DecimateTest, SaturationOnFullScaleConstants) {
  const struct {
    RatePair pair;
    int16_t in;
    int16_t out;
  } cases[] = {
      {{16000, 8000}, 32767, 32767},  {{16000, 8000}, -32768, -32767},
      {{24000, 16000}, 32767, 32767}, {{24000, 16000}, -32768, -32768},
      {{44100, 16000}, 32767, 32767}, {{44100, 16000}, -32768, -32767},
      {{48000, 16000}, 32767, 32767}, {{48000, 16000}, -32768, -32767},
      // The cascade's low-pass has a gain of 8191/8192 at DC: no saturation.
      {{22050, 16000}, 32767, 32763}, {{22050, 16000}, -32768, -32764},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.pair) + " on " + std::to_string(c.in));
    const Samples out = decimate_whole(c.pair, constant(400, c.in));
    ASSERT_GT(out.size(), 40u);
    // After the transient of the zero history (and of the mode-2 recursion).
    for (size_t i = 30; i < out.size(); ++i) ASSERT_EQ(out[i], c.out) << i;
  }
  // Mode 4 saturates on a window shaped like its taps: |acc| = 8707 * 32767 +
  // 2 * 258 * 32768 > 2^28, in the rational stage and in a 2:1 stage alike.
  for (const RatePair pair : {RatePair{22050, 16000}, RatePair{44100, 22050}}) {
    SCOPED_TRACE(describe(pair));
    const Samples peak = {-32768, 0, 32767, 32767, 32767, 0, -32768};
    EXPECT_EQ(decimate_whole(pair, peak), Samples{32767});
    const Samples trough = {32767, 0, -32768, -32768, -32768, 0, 32767};
    EXPECT_EQ(decimate_whole(pair, trough), Samples{-32767});
  }
}

TEST(DecimateTest, MatchesTheWholeStreamReference) {
  for (const RatePair& pair : kAllPairs) {
    SCOPED_TRACE(describe(pair));
    for (uint32_t seed : {1u, 2u}) {
      const Samples x = random_signal(3000 + 37 * seed, seed);
      DecimationParams params;
      decimation_params_from_rates(pair.input, pair.output, 4, &params);
      const Samples expected = testing::reference_decimate(params, x);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(decimate_whole(pair, x), expected);
      EXPECT_EQ(decimate_whole(pair, x, 1), expected);  // smallest buffers
    }
  }
}

// Any split of the input into calls, with any output room (including none),
// drained at the end, gives the same samples as one large call.
TEST(DecimateTest, OutputDoesNotDependOnHowTheStreamIsCut) {
  const int32_t kIdeal[] = {1, 2, 6, 7, 16, 61, 256, 4096};
  std::mt19937 rng(20240601u);
  int splits = 0;
  for (const RatePair& pair : kAllPairs) {
    const Samples x = random_signal(2400, static_cast<uint32_t>(pair.input + pair.output));
    DecimationParams params;
    decimation_params_from_rates(pair.input, pair.output, 4, &params);
    const Samples expected = testing::reference_decimate(params, x);
    for (int trial = 0; trial < 24; ++trial, ++splits) {
      const uint32_t trial_seed = rng();
      std::mt19937 trial_rng(trial_seed);
      const int32_t ideal = kIdeal[trial_rng() % 8];
      SCOPED_TRACE(::testing::Message() << describe(pair) << ", trial seed " << trial_seed
                                        << ", ideal buffer " << ideal);
      DecimatorRunner runner(pair.input, pair.output, ideal);
      ASSERT_TRUE(runner.ok());
      size_t pos = 0;
      while (pos < x.size()) {
        size_t chunk;
        switch (trial_rng() % 10) {
          case 0: case 1: chunk = trial_rng() % 4; break;
          case 2: case 3: case 4: case 5: chunk = 4 + trial_rng() % 61; break;
          case 6: case 7: case 8: chunk = 65 + trial_rng() % 400; break;
          default: chunk = x.size() - pos; break;
        }
        if (chunk > x.size() - pos) chunk = x.size() - pos;
        int32_t capacity;
        switch (trial_rng() % 10) {
          case 0: case 1: capacity = 0; break;
          case 2: case 3: case 4: capacity = 1 + static_cast<int32_t>(trial_rng() % 4); break;
          case 5: case 6: case 7: capacity = 5 + static_cast<int32_t>(trial_rng() % 60); break;
          default: capacity = 1000 + static_cast<int32_t>(trial_rng() % 2000); break;
        }
        runner.process(x.data() + pos, chunk, capacity);
        pos += chunk;
      }
      runner.drain(1 + static_cast<int32_t>(trial_rng() % 64));
      ASSERT_EQ(runner.output(), expected);
    }
  }
  EXPECT_GT(splits, 300);
}

// Modes 1 and 3 move a bounded number of samples into their history, filter
// there, continue on the caller's input and, when the output room runs out
// with a further window available, keep the context from the next window
// start on: those samples and everything before them count as consumed.
TEST(DecimateTest, StatefulFiltersConsumeUpToTheNextWindowAndItsContext) {
  const Samples x = random_signal(100, 9);
  const struct {
    RatePair pair;
    int32_t capacity, consumed;
  } cases[] = {
      // 9 samples into the history (6 outputs there), 4 outputs on the input;
      // the next window (A) starts at x[7]: keep x[7 ... 14].
      {{24000, 16000}, 10, 15},
      // 15 samples into the history give the 5 outputs; keep its last 14.
      {{48000, 16000}, 5, 15},
      // 18 samples into the history (6 outputs), 4 on the input; the next
      // window starts at x[16]: keep x[16 ... 29].
      {{48000, 16000}, 10, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.pair) + ", room " + std::to_string(c.capacity));
    Arena arena;
    ASSERT_TRUE(arena_init_heap(&arena));
    DecimationData data = data_for(c.pair.input, c.pair.output, &arena);
    DecimationState state;
    ASSERT_NE(decimation_state_alloc(&data, 64, &state, &arena), nullptr);
    int16_t out[128];
    int32_t consumed = -1, produced = -1;
    decimate(x.data(), 100, &data, &state, &consumed, out, c.capacity, &produced);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(produced, c.capacity);
    if (state.three_to_two != nullptr) {
      EXPECT_EQ(state.three_to_two->history_count, 0);
      EXPECT_EQ(state.three_to_two->next_phase, 1);
    } else {
      EXPECT_EQ(state.three_to_one->history_count, 0);
    }
    // With ample room everything is consumed and the tail stays in the history.
    decimate(x.data() + consumed, 100 - consumed, &data, &state, &consumed, out, 128, &produced);
    EXPECT_EQ(consumed, 100 - c.consumed);
    arena_release(&arena);
  }
}

TEST(DecimateTest, CascadeStagesOutputThatDoesNotFitAndDeliversItFirst) {
  for (const RatePair pair : {RatePair{22050, 16000}, RatePair{44100, 8000}}) {
    SCOPED_TRACE(describe(pair));
    Arena arena;
    ASSERT_TRUE(arena_init_heap(&arena));
    DecimationData data = data_for(pair.input, pair.output, &arena);
    DecimationState state;
    ASSERT_NE(decimation_state_alloc(&data, 64, &state, &arena), nullptr);
    DecimationParams params;
    decimation_params_from_rates(pair.input, pair.output, 4, &params);
    const Samples x = random_signal(800, 11);
    const Samples expected = testing::reference_decimate(params, x);

    Samples got;
    int16_t out[8];
    int32_t consumed = -1, produced = -1;
    decimate(x.data(), 400, &data, &state, &consumed, out, 3, &produced);
    EXPECT_GT(consumed, 0);
    EXPECT_EQ(produced, 3);
    const int32_t staged = state.staging_count;
    EXPECT_GT(staged, 3);
    EXPECT_EQ(state.staging_read, 3);
    got.insert(got.end(), out, out + produced);
    size_t pos = static_cast<size_t>(consumed);
    // Staged samples come first; no input is taken until they are all delivered.
    int32_t delivered = 3;
    while (delivered < staged) {
      decimate(x.data() + pos, 400, &data, &state, &consumed, out, 8, &produced);
      EXPECT_EQ(consumed, 0);
      EXPECT_EQ(produced, std::min(8, staged - delivered));
      delivered += produced;
      got.insert(got.end(), out, out + produced);
    }
    EXPECT_EQ(state.staging_count, 0);
    decimate(x.data() + pos, 400, &data, &state, &consumed, out, 8, &produced);
    EXPECT_GT(consumed, 0);
    got.insert(got.end(), out, out + produced);
    ASSERT_LE(got.size(), expected.size());
    EXPECT_EQ(got, Samples(expected.begin(), expected.begin() + got.size()));
    arena_release(&arena);
  }
}

TEST(DecimateTest, NoOutputRoomStillFillsHistoriesUpToOneHistory) {
  const Samples x = random_signal(100, 5);
  const struct {
    RatePair pair;
    size_t left;  // input samples left with the caller
  } cases[] = {
      {{16000, 8000}, 100},   // stateless: consumes nothing
      {{24000, 16000}, 91},   // 9 samples into the history
      {{44100, 16000}, 38},   // 62 values join the two zeros of a 64-value buffer
      {{48000, 16000}, 100},  // room for 3 samples per output: nothing moves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.pair));
    DecimatorRunner runner(c.pair.input, c.pair.output, 64);
    EXPECT_EQ(runner.process(x, 0), 0);
    EXPECT_EQ(runner.pending().size(), c.left);
  }
  // Mode 4 runs the cascade into its staging buffer and delivers it later.
  DecimatorRunner runner(22050, 16000, 64);
  EXPECT_EQ(runner.process(x, 0), 0);
  EXPECT_LT(runner.pending().size(), x.size());
  EXPECT_EQ(runner.state().staging_count, 64);
  EXPECT_EQ(runner.process(nullptr, 0, 10), 10);
  EXPECT_EQ(runner.state().staging_read, 10);
  runner.drain(1000);
  DecimationParams params;
  decimation_params_from_rates(22050, 16000, 4, &params);
  EXPECT_EQ(runner.output(), testing::reference_decimate(params, x));
}

TEST(DecimateTest, ResetStartsAFreshStream) {
  const Samples x = random_signal(700, 21);
  for (const RatePair& pair : kAllPairs) {
    SCOPED_TRACE(describe(pair));
    DecimatorRunner runner(pair.input, pair.output, 32);
    runner.process(x, 5);  // leaves history, pending input and, in mode 4, staged output
    runner.reset();
    runner.process(x, 1000);
    runner.drain(1000);
    EXPECT_EQ(runner.output(), decimate_whole(pair, x));
  }
}

TEST(DecimateTest, WithoutAnyStageNothingIsProduced) {
  for (const RatePair pair : {RatePair{16000, 16000}, RatePair{16000, 0}}) {
    DecimatorRunner runner(pair.input, pair.output, 64);
    ASSERT_TRUE(runner.ok());
    EXPECT_EQ(runner.process(random_signal(100, 1), 100), 0);
    EXPECT_EQ(runner.pending().size(), 100u);
  }
}

double rms(const Samples& x, size_t skip) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = skip; i < x.size(); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(sum / n) : 0;
}

Samples tone(int32_t rate, double frequency, size_t n, double amplitude) {
  Samples x(n);
  const double kPi = 3.14159265358979323846;
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency * i / rate)));
  }
  return x;
}

// A tone near the input Nyquist frequency (above the new one) is attenuated by
// more than 20 dB; a tone well inside the new band passes.
TEST(DecimateTest, ToneAboveTheNewNyquistIsAttenuated) {
  const double kAmplitude = 10000;
  const double kInputRms = kAmplitude / std::sqrt(2.0);
  for (const RatePair& pair : kAllPairs) {
    SCOPED_TRACE(describe(pair));
    const Samples high = decimate_whole(pair, tone(pair.input, 0.45 * pair.input, 8000, kAmplitude));
    EXPECT_LT(rms(high, 64), 0.1 * kInputRms);
    const Samples low =
        decimate_whole(pair, tone(pair.input, 0.125 * pair.output, 8000, kAmplitude));
    EXPECT_GT(rms(low, 64), 0.7 * kInputRms);
    EXPECT_LT(rms(low, 64), 1.4 * kInputRms);
  }
}

}  // namespace
}  // namespace voxlet
