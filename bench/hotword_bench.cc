// Cost of the micro hotword engine (front end, networks, scorers) per second
// of 16 kHz audio, in the two regimes a recognizer spends its time in:
//   coarse-only   the coarse stage never fires (idle listening);
//   fine episode  the coarse stage fires on every step (its threshold is 0),
//                 so the fine stage runs live on every step as well; the fine
//                 threshold is out of reach, so nothing is detected and no
//                 verification runs.
// Models:
//   demo            testdata/hotword/tone_model.bin (16 channels, one-layer
//                   networks of 16 and 48 inputs);
//   representative  the representative front end (40 channels, spectral
//                   subtraction, fixed-point PCAN, time-domain AGC), a coarse
//                   network of 3 layers of 32 (6 frames in), a fine network
//                   of 4 layers of 128 (21 frames in), ReLU and fixed-point
//                   softmax over 3 targets, seeded random weights; 100 frames
//                   of rewind history.
// Each iteration processes one second of audio in 10 ms blocks; counter
// "audio_seconds_per_second" is seconds of audio per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/testing/frontend_testing.h"
#include "voxlet/hotword/micro_hotword.h"
#include "voxlet/hotword/testing/scorer_config.h"
#include "voxlet/hotword/testing/tone_model.h"
#include "voxlet/nn/testing/network_builder.h"

namespace {

using namespace voxlet;

constexpr int32_t kRate = 16000;
constexpr int32_t kBlock = 160;

// A native network of the given layer sizes (ReLU between layers, fixed-point
// softmax at the end), seeded random weights.
void random_network(testing::NetworkBuilder* b, const std::vector<int32_t>& sizes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> w(-20, 20);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    const int32_t in = sizes[i];
    const int32_t out = sizes[i + 1];
    const int32_t stride = (in + 7) / 8 * 8;
    std::vector<int8_t> weights(static_cast<size_t>(stride * out), 0);
    for (int32_t r = 0; r < out; ++r) {
      for (int32_t c = 0; c < in; ++c) weights[static_cast<size_t>(r * stride + c)] = static_cast<int8_t>(w(rng));
    }
    std::vector<int32_t> biases(static_cast<size_t>(out), 0);
    const bool last = i + 2 == sizes.size();
    b->layer(in, out).weights(weights, stride).biases(biases).scale(last ? 64 : 256).activation(last ? 1 : 0);
  }
  b->output_function(1);
}

// The representative model, built in memory.
struct RepresentativeModel {
  testing::NetworkBuilder coarse_net, fine_net;
  testing::ScorerConfig fine_scorer{100}, coarse_scorer{100};
  FrontendToNNInputConfig fine_input{}, coarse_input{};
  MicroHotwordConfig config{};
  Arena arena{};
  MicroHotwordData* data = nullptr;

  explicit RepresentativeModel(bool episode) {
    arena_init_heap(&arena);
    const int32_t channels = 40;
    coarse_input.stacker = FrontendToNNInputStackerConfig{5, 0, 1, 0, 1};
    coarse_input.num_nn_input_channels = 1;
    fine_input.stacker = FrontendToNNInputStackerConfig{15, 5, 1, 0, 1};
    fine_input.num_nn_input_channels = 1;
    random_network(&coarse_net, {6 * channels, 32, 32, 3}, 1);
    random_network(&fine_net, {21 * channels, 128, 128, 128, 3}, 2);
    for (testing::ScorerConfig* s : {&fine_scorer, &coarse_scorer}) {
      for (int t = 0; t < 3; ++t) s->target(3, 0.05f);
    }
    fine_scorer.hotword(1.0f, {1, 2}).lower_threshold = 1.0f;  // out of reach
    coarse_scorer.hotword(episode ? 0.0f : 1.0f, {1, 2}).lower_threshold = episode ? 0.0f : 1.0f;
    config.frontend_config = representative_frontend_config();
    config.hotword_config = *fine_scorer.get();
    config.coarse_hotword_config = coarse_scorer.get();
    config.hotword_frontend_to_nn_input = &fine_input;
    config.coarse_hotword_frontend_to_nn_input = &coarse_input;
    config.rewind_frames = 100;
    config.coarse_pad_frames = 10;
    config.maximum_audio_preamble_ms = 2000;
    MicroHotwordParams params{FrontendParams{kRate}, nullptr, nullptr};
    data = micro_hotword_data_init(&params, 1, &config, fine_net.config(), coarse_net.config(),
                                   nullptr, &arena);
  }
  ~RepresentativeModel() {
    micro_hotword_data_release(data);
    arena_release(&arena);
  }
};

void run_second(benchmark::State& state, const MicroHotwordData* data) {
  if (data == nullptr) {
    state.SkipWithError("model did not build");
    return;
  }
  Arena arena;
  arena_init_heap(&arena);
  MicroHotwordState* recognizer = micro_hotword_state_create(data, 0, &arena);
  if (recognizer == nullptr) {
    state.SkipWithError("state did not build");
    arena_release(&arena);
    return;
  }
  const std::vector<int16_t> audio = testing::synthetic_audio(kRate);
  for (auto _ : state) {
    for (int32_t pos = 0; pos < kRate;) {
      int32_t consumed = 0;
      MicroHotwordResult result;
      micro_hotword_process(recognizer, audio.data() + pos, kBlock, &consumed, &result);
      pos += consumed;
    }
    benchmark::ClobberMemory();
  }
  bench::report_audio_seconds(state, 1.0);  // one second per iteration
  micro_hotword_state_release(recognizer);
  arena_release(&arena);
}

void BM_DemoCoarseOnly(benchmark::State& state) {
  testing::ToneModel m;
  run_second(state, m.build());
}

void BM_DemoFineEpisode(benchmark::State& state) {
  testing::ToneModel m;
  m.file.config.coarse_hotword_config->hotwords[0].threshold = 0.0f;
  m.file.config.hotword_config.hotwords[0].threshold = 1.0f;
  m.file.config.hotword_config.hotwords[0].lower_threshold = 1.0f;
  m.file.config.hotword_config.hotwords[0].enrollment_threshold = 1.0f;
  run_second(state, m.build());
}

void BM_RepresentativeCoarseOnly(benchmark::State& state) {
  RepresentativeModel m(false);
  run_second(state, m.data);
}

void BM_RepresentativeFineEpisode(benchmark::State& state) {
  RepresentativeModel m(true);
  run_second(state, m.data);
}

BENCHMARK(BM_DemoCoarseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoFineEpisode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepresentativeCoarseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepresentativeFineEpisode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
