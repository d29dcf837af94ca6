// Network evaluation speed: an endpointer-sized fully connected network and a
// hotword-sized convolutional one, in evaluations and multiply-accumulates
// per second, next to the machine's peak for the instructions the kernels
// compile to.
//
//   Endpointer: 120 inputs (40 features x 3 frames) -> 64 -> 64 -> 2,
//     fixed softmax: 120*64 + 64*64 + 64*2 = 11904 MACs per evaluation.
//   Hotword: 32 frames x 40 features as an image of 32 rows of 40 values;
//     conv 5 frames x 40 -> 64 filters (SAME, 32 rows), max pool 2 -> 16 rows,
//     conv 3 frames x 64 -> 64 filters (SAME, 16 rows), max pool 2 -> 8 rows,
//     fully connected 512 -> 128 -> 3, fixed softmax:
//     32*64*200 + 16*64*192 + 512*128 + 128*3 = 671,104 MACs per evaluation.
//
// Peak: the kernels are compiled for the baseline instruction set (SSE2 on
// x86-64), whose int16 multiply-accumulate is pmaddwd (8 MACs per 128-bit
// instruction). PeakPmaddwd issues independent pmaddwd on registers only and
// reports the MACs per second this core sustains; CoreClock times a chain of
// dependent 1-cycle adds, so peak / clock gives MACs per cycle. DotI16I8 and
// DotI8I8 run the kernels' inner loops on L1-resident rows: the best the
// kernels can do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "voxlet/base/arena.h"
#include "voxlet/nn/dot.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/nn/testing/network_builder.h"

namespace {

using voxlet::testing::NetworkBuilder;

uint32_t g_seed = 12345;
int8_t next_weight() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return static_cast<int8_t>((g_seed >> 24) % 61) - 30;
}
std::vector<int8_t> weights(size_t n) {
  std::vector<int8_t> w(n);
  for (int8_t& v : w) v = next_weight();
  return w;
}

struct Network {
  NetworkBuilder builder;
  voxlet::Arena arena;
  voxlet::NeuralNetData* data = nullptr;
  voxlet::NeuralNetState* state = nullptr;
  std::vector<int16_t> input;

  void create() {
    voxlet::arena_init_heap(&arena);
    data = voxlet::neural_net_data_alloc(1, builder.config(), nullptr, &arena);
    if (data != nullptr) state = voxlet::neural_net_state_alloc(nullptr, data, &arena);
    if (state != nullptr) {
      input.resize(static_cast<size_t>(voxlet::neural_net_input_size(data)));
      for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<int16_t>((i * 7919) % 4001 - 2000);
    }
  }
  ~Network() { voxlet::arena_release(&arena); }
};

void endpointer(Network* n) {
  n->builder.layer(120, 64).weights(weights(64 * 120), 120).scale(512).activation(0);
  n->builder.layer(64, 64).weights(weights(64 * 64), 64).scale(64).activation(0);
  n->builder.layer(64, 2).weights(weights(2 * 64), 64);
  n->builder.output_function(voxlet::kOutputFixedSoftmax);
  n->create();
}
constexpr double kEndpointerMacs = 120 * 64 + 64 * 64 + 64 * 2;

void hotword(Network* n) {
  NetworkBuilder& b = n->builder;
  // Image: 1 column of 32 rows x 40 features; 64 filters of 5 rows.
  b.layer(32 * 40, 32 * 64)
      .filter(voxlet::kFilterConvolution)
      .patch(5, 1, 1, 1, 40, 32, voxlet::kPaddingSame)
      .weights(weights(64 * 200), 200)
      .scale(1024)
      .activation(0);
  b.layer(32 * 64, 16 * 64)
      .filter(voxlet::kFilterMaxPool)
      .patch(2, 1, 2, 1, 64, 32, voxlet::kPaddingValid)
      .no_weights(0, 0);
  b.layer(16 * 64, 16 * 64)
      .filter(voxlet::kFilterConvolution)
      .patch(3, 1, 1, 1, 64, 16, voxlet::kPaddingSame)
      .weights(weights(64 * 192), 192)
      .scale(256)
      .activation(0);
  b.layer(16 * 64, 8 * 64)
      .filter(voxlet::kFilterMaxPool)
      .patch(2, 1, 2, 1, 64, 16, voxlet::kPaddingValid)
      .no_weights(0, 0);
  b.layer(512, 128).weights(weights(128 * 512), 512).scale(256).activation(0);
  b.layer(128, 3).weights(weights(3 * 128), 128);
  b.output_function(voxlet::kOutputFixedSoftmax);
  n->create();
}
constexpr double kHotwordMacs = 32.0 * 64 * 200 + 16.0 * 64 * 192 + 512.0 * 128 + 128 * 3;

void run_network(benchmark::State& state, void (*build)(Network*), double macs) {
  Network n;
  build(&n);
  if (n.state == nullptr) {
    state.SkipWithError("network creation failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(voxlet::neural_net_evaluate(n.input.data(), n.data, n.state));
  }
  state.counters["evals_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MACs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * macs,
                                                    benchmark::Counter::kIsRate);
}

void Endpointer(benchmark::State& state) { run_network(state, endpointer, kEndpointerMacs); }
void Hotword(benchmark::State& state) { run_network(state, hotword, kHotwordMacs); }
BENCHMARK(Endpointer);
BENCHMARK(Hotword);

// The inner loops alone on L1-resident rows.
void DotI16I8(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<int16_t> x(static_cast<size_t>(n), 123);
  const std::vector<int8_t> w = weights(static_cast<size_t>(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(voxlet::dot_i16_i8(x.data(), w.data(), n));
  }
  state.counters["MACs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}
void DotI8I8(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<int8_t> x = weights(static_cast<size_t>(n));
  const std::vector<int8_t> w = weights(static_cast<size_t>(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(voxlet::dot_i8_i8(x.data(), w.data(), n));
  }
  state.counters["MACs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(DotI16I8)->Arg(120)->Arg(1024);
BENCHMARK(DotI8I8)->Arg(64)->Arg(1024);

#if defined(__SSE2__) && defined(__x86_64__)
// 12 independent pmaddwd chains on registers (more than latency x
// throughput): the issue rate of the one instruction the int16 kernel is
// built on.
void PeakPmaddwd(benchmark::State& state) {
  __m128i a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm_set1_epi16(static_cast<int16_t>(3 + 2 * i));
  const __m128i k = _mm_set1_epi16(1);
  constexpr int kRounds = 1000;
  for (auto _ : state) {
    __m128i a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7],
            a8 = a[8], a9 = a[9], a10 = a[10], a11 = a[11];
    for (int i = 0; i < kRounds; ++i) {
      a0 = _mm_madd_epi16(a0, k);
      a1 = _mm_madd_epi16(a1, k);
      a2 = _mm_madd_epi16(a2, k);
      a3 = _mm_madd_epi16(a3, k);
      a4 = _mm_madd_epi16(a4, k);
      a5 = _mm_madd_epi16(a5, k);
      a6 = _mm_madd_epi16(a6, k);
      a7 = _mm_madd_epi16(a7, k);
      a8 = _mm_madd_epi16(a8, k);
      a9 = _mm_madd_epi16(a9, k);
      a10 = _mm_madd_epi16(a10, k);
      a11 = _mm_madd_epi16(a11, k);
      // Keep the chains opaque to the optimiser.
      asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
      asm volatile("" : "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7));
      asm volatile("" : "+x"(a8), "+x"(a9), "+x"(a10), "+x"(a11));
    }
    a[0] = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(a0, a1), _mm_add_epi32(a2, a3)),
                         _mm_add_epi32(_mm_add_epi32(a4, a5), _mm_add_epi32(a6, a7)));
    a[1] = _mm_add_epi32(_mm_add_epi32(a8, a9), _mm_add_epi32(a10, a11));
  }
  benchmark::DoNotOptimize(a[0]);
  benchmark::DoNotOptimize(a[1]);
  state.counters["MACs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRounds * 12 * 8, benchmark::Counter::kIsRate);
}
BENCHMARK(PeakPmaddwd);

// Cycles per second from a chain of dependent 1-cycle integer adds.
void CoreClock(benchmark::State& state) {
  constexpr int kAdds = 1000;
  uint64_t v = 0;
  for (auto _ : state) {
    for (int i = 0; i < kAdds / 10; ++i) {
      asm volatile(
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
          : "+r"(v));
    }
  }
  benchmark::DoNotOptimize(v);
  state.counters["cycles_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kAdds, benchmark::Counter::kIsRate);
}
BENCHMARK(CoreClock);
#endif

}  // namespace

BENCHMARK_MAIN();
