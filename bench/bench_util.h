// What the benchmarks share: a console reporter that also keeps one counter
// of every run for the summary table printed after the runs, the main() that
// runs them through it, and the "audio_seconds_per_second" counter.
#ifndef VOXLET_BENCH_BENCH_UTIL_H_
#define VOXLET_BENCH_BENCH_UTIL_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {
namespace bench {

// Console output as usual, and the value of counter `counter` of every run
// that completed (iteration runs without error), by benchmark name.
class CounterReporter : public benchmark::ConsoleReporter {
 public:
  explicit CounterReporter(std::string counter) : counter_(std::move(counter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find(counter_);
      if (it != run.counters.end()) values_[run.benchmark_name()] = it->second.value;
    }
  }

  // The counter of the named benchmark, or 0 when it did not run or failed.
  double value(const std::string& name) const {
    auto it = values_.find(name);
    return it != values_.end() ? it->second : 0.0;
  }

  const std::map<std::string, double>& values() const { return values_; }

 private:
  std::string counter_;
  std::map<std::string, double> values_;
};

// The body of a benchmark main() with a summary: runs the registered
// benchmarks as the command line says, through a CounterReporter of
// `counter`, then calls `summary` with it. Returns main's exit status.
template <typename Summary>
int run_benchmarks_with_summary(int argc, char** argv, const char* counter, Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter(counter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

// Counter "audio_seconds_per_second": seconds of audio processed per second of
// CPU time, for `audio_seconds` of audio in every iteration.
inline void report_audio_seconds(benchmark::State& state, double audio_seconds) {
  state.counters["audio_seconds_per_second"] = benchmark::Counter(
      audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace bench
}  // namespace voxlet

#endif  // VOXLET_BENCH_BENCH_UTIL_H_
