// Decimator throughput against two widely used resamplers on the same input:
// speexdsp (quality 3, its fixed/float int16 path) and soxr (quick and low
// quality, int16 in and out). Each engine streams 10 seconds of audio (noise
// plus two tones) in blocks of 1024 input samples, the way
// DecimatingInputStream feeds the decimator: our engine runs the JNI layer's
// loop (decimate until a call consumes and produces nothing, then the
// unconsumed tail moves to the front of the input buffer).
//
// Counter "samples_per_second": input samples per second of CPU time. After
// the runs a table lists them per rate pair with the ratio of ours to each peer.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace {

// Registers a benchmark for each pairing of rates and engine, runs them and prints a comparison
// table. Before timing starts, bench_engine builds the input and one runner; run_engine then calls
// run() once per iteration and turns sample counts into counters. The runner classes share no
// base, only a run() that streams the whole input and returns the number of output samples. No
// runner is reset between iterations, so resampler history carries from one pass into the next.
// Registration and the table both name a benchmark through bench_name, which is how results are
// found again.
constexpr int kBlock = 1024;  // input samples per call, also the ideal buffer size
constexpr int kSeconds = 10;

struct Pair {
  int input, output;
};
// The pairs cover whole and fractional ratios: 48000 to 16000 is 3:1 and 16000 to 8000 is 2:1,
// while 24000 to 16000 is 3:2, 44100 to 16000 is 441:160 and 22050 to 16000 is 441:320.
const Pair kPairs[] = {{48000, 16000}, {44100, 16000}, {24000, 16000}, {16000, 8000},
                       {22050, 16000}};

// The values index kEngineNames and the rate array in print_summary, so the order here must match
// the names. kEngines is the count and has to stay last.
enum Engine { kVoxlet, kSpeex, kSoxrQuick, kSoxrLow, kEngines };
const char* const kEngineNames[kEngines] = {"voxlet", "speexdsp_q3", "soxr_quick", "soxr_low"};

std::vector<int16_t> make_input(int rate) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> noise(0, 1500);
  const double kPi = 3.14159265358979323846;
  std::vector<int16_t> x(static_cast<size_t>(rate) * kSeconds);
  for (size_t i = 0; i < x.size(); ++i) {
    double v = 8000 * std::sin(2 * kPi * 440.0 * i / rate) +
               4000 * std::sin(2 * kPi * 0.4 * rate * i / rate) + noise(rng);
    // Clamped before the cast because the noise is unbounded and a value outside the int16 range
    // would not survive the conversion.
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    x[i] = static_cast<int16_t>(std::lround(v));
  }
  return x;
}

// Our decimator behind the JNI layer's calling pattern.
class VoxletRunner {
 public:
  // The order matters: the arena must be ready before the allocations, the data is built from the
  // params, and the state is built from the data. The input buffer is larger than a block so that
  // an unconsumed tail still leaves room for new samples.
  VoxletRunner(int input_rate, int output_rate) {
    voxlet::arena_init_heap(&arena_);
    voxlet::DecimationParams params;
    voxlet::decimation_params_from_rates(input_rate, output_rate, 4, &params);
    voxlet::decimation_data_alloc(&params, &data_, &arena_);
    voxlet::decimation_state_alloc(&data_, kBlock, &state_, &arena_);
    input_.resize(kBlock + voxlet::extra_samples_needed(&data_) + 64);
    output_.resize(kBlock + 16);
  }
  ~VoxletRunner() { voxlet::arena_release(&arena_); }

  // Streams `x` through the decimator; returns the number of output samples.
  size_t run(const std::vector<int16_t>& x) {
    size_t produced_total = 0;
    for (size_t pos = 0; pos < x.size();) {
      const size_t room = input_.size() - fill_;
      // Limited by the free space, the block size and what is left of x. With 1500 samples left
      // and enough room it takes 1024, then 476 on the next round if the room still suffices.
      const size_t take = std::min(room, std::min<size_t>(kBlock, x.size() - pos));
      memcpy(input_.data() + fill_, x.data() + pos, take * sizeof(int16_t));
      fill_ += take;
      pos += take;
      int32_t consumed_total = 0, produced = 0;
      // One call may stop early, so each further call starts after the input already consumed and
      // writes after the output already made. Output without consumption still counts as progress;
      // only a call that does neither ends the loop.
      for (;;) {
        int32_t consumed = 0, made = 0;
        voxlet::decimate(input_.data() + consumed_total,
                         static_cast<int32_t>(fill_) - consumed_total, &data_, &state_,
                         &consumed, output_.data() + produced,
                         static_cast<int32_t>(output_.size()) - produced, &made);
        consumed_total += consumed;
        produced += made;
        if (consumed == 0 && made == 0) break;
      }
      benchmark::DoNotOptimize(output_.data());
      // The tail must lead the next block or the stream would have a gap. With 1100 samples held
      // and 1024 consumed, 76 move to the front and fill_ becomes 76. The ranges may overlap,
      // hence memmove.
      memmove(input_.data(), input_.data() + consumed_total,
              (fill_ - static_cast<size_t>(consumed_total)) * sizeof(int16_t));
      fill_ -= static_cast<size_t>(consumed_total);
      produced_total += static_cast<size_t>(produced);
    }
    return produced_total;
  }

 private:
  voxlet::Arena arena_;
  voxlet::DecimationData data_;
  voxlet::DecimationState state_;
  std::vector<int16_t> input_;
  std::vector<int16_t> output_;
  size_t fill_ = 0;
};

class SpeexRunner {
 public:
  SpeexRunner(int input_rate, int output_rate) {
    int err = 0;
    st_ = speex_resampler_init(1, static_cast<spx_uint32_t>(input_rate),
                               static_cast<spx_uint32_t>(output_rate), 3, &err);
    output_.resize(kBlock + 64);
  }
  ~SpeexRunner() { speex_resampler_destroy(st_); }
  bool ok() const { return st_ != nullptr; }

  size_t run(const std::vector<int16_t>& x) {
    size_t produced_total = 0;
    for (size_t pos = 0; pos < x.size();) {
      // Both lengths are in-out: they go in as the samples offered and the output capacity, and
      // come back as the samples consumed and written. That is why pos advances by in_len after
      // the call, not by a full block.
      spx_uint32_t in_len = static_cast<spx_uint32_t>(std::min<size_t>(kBlock, x.size() - pos));
      spx_uint32_t out_len = static_cast<spx_uint32_t>(output_.size());
      speex_resampler_process_int(st_, 0, x.data() + pos, &in_len, output_.data(), &out_len);
      benchmark::DoNotOptimize(output_.data());
      pos += in_len;
      produced_total += out_len;
    }
    return produced_total;
  }

 private:
  SpeexResamplerState* st_ = nullptr;
  std::vector<int16_t> output_;
};

class SoxrRunner {
 public:
  SoxrRunner(int input_rate, int output_rate, unsigned long recipe) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_ = soxr_create(input_rate, output_rate, 1, &err, &io, &quality, nullptr);
    // A failed creation is folded into a null handle, which ok() reports and the destructor skips.
    if (err != nullptr) soxr_ = nullptr;
    output_.resize(kBlock + 64);
  }
  ~SoxrRunner() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
  }
  bool ok() const { return soxr_ != nullptr; }

  // The end of input is never signalled to soxr, so samples it still holds back at the end of a
  // pass come out during the next one.
  size_t run(const std::vector<int16_t>& x) {
    size_t produced_total = 0;
    for (size_t pos = 0; pos < x.size();) {
      const size_t in_len = std::min<size_t>(kBlock, x.size() - pos);
      size_t in_done = 0, out_done = 0;
      soxr_process(soxr_, x.data() + pos, in_len, &in_done, output_.data(), output_.size(),
                   &out_done);
      benchmark::DoNotOptimize(output_.data());
      pos += in_done;
      produced_total += out_done;
    }
    return produced_total;
  }

 private:
  soxr_t soxr_ = nullptr;
  std::vector<int16_t> output_;
};

// Only the runner's passes are timed; the counters are set after the loop, when the iteration
// count is final.
template <typename Runner>
void run_engine(benchmark::State& state, Runner& runner, const std::vector<int16_t>& x) {
  size_t outputs = 0;
  for (auto _ : state) outputs += runner.run(x);
  state.counters["samples_per_second"] = benchmark::Counter(
      static_cast<double>(x.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  // A plain value, not a rate: it shows whether an engine really produced the expected amount of
  // output. For 48000 to 16000 it should be close to 0.333.
  state.counters["output_ratio"] =
      static_cast<double>(outputs) /
      (static_cast<double>(x.size()) * static_cast<double>(state.iterations()));
}

void bench_engine(benchmark::State& state, Pair pair, Engine engine) {
  const std::vector<int16_t> x = make_input(pair.input);
  switch (engine) {
    case kVoxlet: {
      VoxletRunner runner(pair.input, pair.output);
      run_engine(state, runner, x);
      break;
    }
    case kSpeex: {
      SpeexRunner runner(pair.input, pair.output);
      // A skipped run is marked as an error, so CounterReporter stores nothing for it and the
      // table shows 0.
      if (!runner.ok()) return state.SkipWithError("speex_resampler_init failed");
      run_engine(state, runner, x);
      break;
    }
    case kSoxrQuick:
    case kSoxrLow: {
      SoxrRunner runner(pair.input, pair.output, engine == kSoxrQuick ? SOXR_QQ : SOXR_LQ);
      if (!runner.ok()) return state.SkipWithError("soxr_create failed");
      run_engine(state, runner, x);
      break;
    }
    default:
      break;
  }
}

// Must give the same string at registration and at lookup, for example
// "decimate/48000->16000/voxlet"; a mismatch would show up as zeros in the table.
std::string bench_name(Pair pair, Engine engine) {
  return "decimate/" + std::to_string(pair.input) + "->" + std::to_string(pair.output) + "/" +
         kEngineNames[engine];
}

// The summary table, from the samples-per-second counter of every run.
void print_summary(const voxlet::bench::CounterReporter& runs) {
  std::printf("\nInput samples per second (millions) and ratio of voxlet to each peer\n");
  std::printf("%-15s %9s %12s %11s %11s %10s %11s %10s\n", "rates", "voxlet", "speexdsp_q3",
              "soxr_quick", "soxr_low", "vs_speex", "vs_soxr_qq", "vs_soxr_lq");
  for (const Pair& pair : kPairs) {
    double rate[kEngines] = {};
    for (int e = 0; e < kEngines; ++e) rate[e] = runs.value(bench_name(pair, static_cast<Engine>(e)));
    // Above 1 means voxlet is faster: 300 million samples per second against 100 million prints
    // 3.00x. A peer without a result gives 0 instead of a division by zero.
    auto ratio = [&](int e) { return rate[e] > 0 ? rate[kVoxlet] / rate[e] : 0.0; };
    const std::string label = std::to_string(pair.input) + "->" + std::to_string(pair.output);
    std::printf("%-15s %9.1f %12.1f %11.1f %11.1f %9.2fx %10.2fx %9.2fx\n", label.c_str(),
                rate[kVoxlet] / 1e6, rate[kSpeex] / 1e6, rate[kSoxrQuick] / 1e6,
                rate[kSoxrLow] / 1e6, ratio(kSpeex), ratio(kSoxrQuick), ratio(kSoxrLow));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Pair& pair : kPairs) {
    for (int e = 0; e < kEngines; ++e) {
      benchmark::RegisterBenchmark(bench_name(pair, static_cast<Engine>(e)).c_str(),
                                   bench_engine, pair, static_cast<Engine>(e))
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The counter name must match the one run_engine sets, or the reporter collects nothing.
  return voxlet::bench::run_benchmarks_with_summary(argc, argv, "samples_per_second", print_summary);
}
