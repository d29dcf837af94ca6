// Loading a model of about 1 MB, almost all of it in-place weight arrays:
// the decode (one pass, nothing copied) against the checksum (MD5 over every
// byte), and the two together as the endpointer loader runs them.
//
//   structs_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "voxlet/base/checksum.h"
#include "voxlet/structs/loaded_model.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace {

// Four 512 x 512 int8 layers with int32 biases, sealed with a model id.
struct Model {
  uint8_t* copy = nullptr;
  uint32_t size = 0;
  // Every pointer in the config refers to vectors local to this constructor, so the file is
  // serialized before they go away and only the bytes in copy outlive it. The four layers share
  // one weight array and one bias array, yet account for 4 * (262144 + 2048) = 1,056,768 bytes of
  // array data.
  Model() {
    constexpr int kLayers = 4, kDim = 512;
    std::vector<int8_t> weights(kDim * kDim);
    // The cast keeps the low 8 bits: i = 19 gives 133, stored as -123.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<int8_t>(i * 7);
    std::vector<int32_t> biases(kDim, 3);
    std::vector<LayerConfig> layers(kLayers);
    for (LayerConfig& l : layers) {
      l = LayerConfig{};
      l.weights_size = kDim * kDim;
      l.bytes_per_weight = 1;
      l.weights = weights.data();
      l.biases_size = kDim;
      l.bytes_per_bias = 4;
      l.biases = biases.data();
      l.output_scale = 64;
      l.input_dimension = kDim;
      l.output_dimension = kDim;
      l.weights_stride = kDim;
    }
    NeuralNetConfig net{};
    net.num_layers = kLayers;
    net.layers = layers.data();
    net.model_output_scale = 1.0f;
    DnnEndpointerDataFile file{};
    file.ep_nn_config = &net;
    std::vector<uint8_t> id(40, 'm');
    file.model_id_length = static_cast<uint16_t>(id.size());
    file.model_id = id.data();
    // The size is needed first to allocate the buffer, and sealing comes last because it works on
    // the finished bytes. A failed write or seal aborts, so no benchmark runs on a half-built
    // model.
    size = serialized_size(&file, 0);
    copy = model_copy_alloc(size);
    ByteSink sink = byte_sink(copy, size);
    if (write_struct(&file, &sink) != 1 || model_file_seal(copy, size) != 1) abort();
  }
  ~Model() { model_copy_free(copy); }
};

// Built on the first call and then shared; the benchmarks call it before their timed loops, which
// keeps construction out of the results.
const Model& model() {
  static Model m;
  return m;
}

void BM_DecodeModel(benchmark::State& state) {
  const Model& m = model();
  for (auto _ : state) {
    // A new arena and source for each iteration make every pass decode from the start and keep
    // allocations from piling up. Their setup and release are part of the measured time.
    Arena arena;
    arena_init_heap(&arena);
    ByteSource src{m.copy, m.size, 0};
    DnnEndpointerDataFile file;
    int ok = 0;
    read_struct(&src, &file, &ok, &arena);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(file.ep_nn_config);
    arena_release(&arena);
  }
  // Counts the whole file, including weights that the decode leaves in place, so the rate can be
  // compared directly with the other two benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
}
BENCHMARK(BM_DecodeModel);

void BM_ModelChecksum(benchmark::State& state) {
  const Model& m = model();
  uint8_t text[kChecksumTextSize];
  for (auto _ : state) {
    model_checksum(m.copy, m.size, text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
}
BENCHMARK(BM_ModelChecksum);

// Ignores the decoded file and the sample rate and returns a small arena block instead of building
// a network, so the load benchmark is left with decoding and checksum work.
void* stand_in(const DnnEndpointerDataFile*, int32_t, Arena* arena) {
  return arena_alloc(arena, 16, 16, 1);
}

void BM_LoadEndpointerModel(benchmark::State& state) {
  const Model& m = model();
  for (auto _ : state) {
    LoadedModel* loaded = load_endpointer_model_with(m.copy, m.size, 16000, stand_in);
    if (loaded == nullptr) state.SkipWithError("load failed");
    loaded_model_release(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
}
BENCHMARK(BM_LoadEndpointerModel);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
