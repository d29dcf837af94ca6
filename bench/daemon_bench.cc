// Parsing cadenced configuration files of 1,000 to 50,000 distinct keys: the
// keys per second stay about the same as the file grows (each key is found
// or added through the store's hash index, not by walking the list).
//
//   daemon_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>

#include "daemon/config.h"

namespace voxlet {
namespace {

std::string file_of_keys(int64_t keys) {
  std::string text;
  for (int64_t i = 0; i < keys; ++i) {
    text += "key." + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  return text;
}

void BM_ParseConfig(benchmark::State& state) {
  std::string text = file_of_keys(state.range(0));
  for (auto _ : state) {
    FILE* file = fmemopen(&text[0], text.size(), "r");
    if (file == nullptr) {
      state.SkipWithError("fmemopen failed");
      break;
    }
    cadenced::ConfigStore* store = cadenced::config_store_new();
    cadenced::config_parse(file, store);
    fclose(file);
    benchmark::DoNotOptimize(store->head);
    cadenced::config_store_destroy(store);
  }
  state.counters["keys_per_second"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseConfig)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
