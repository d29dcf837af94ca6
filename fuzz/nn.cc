// Fuzz target of the network engine: a network configuration from the fuzz
// bytes, then data creation, state creation and a few evaluations (with a
// reset among them). Nothing may crash or leave its buffers, whatever the
// model says.
//
// Two input forms:
//  * raw: the bytes are a serialized NeuralNetConfig (the seeds are models
//    built with `voxlet model build`, see testdata/nn/README.md); the last
//    three bytes also pick the stacker step and the contexts;
//  * structured (first byte 0xFF): the bytes choose a network layer by layer
//    (kind, dimensions, weights and their lengths, patch geometry, delays),
//    which reaches the engine either as built or through the struct writer and
//    reader. This form reaches the kernels far more often than mutated
//    model bytes do.
// The harness skips evaluating networks whose evaluation would take seconds
// (a cost bound on dimensions); creation always runs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/structs/cursors.h"
#include "voxlet/structs/nn_configs.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/writer.h"

namespace {

using voxlet::LayerConfig;
using voxlet::NeuralNetConfig;
using voxlet::TwoDPatchConfig;

struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  int16_t i16() { return static_cast<int16_t>(u8() | (u8() << 8)); }
};

// 16-byte aligned zero-filled storage that outlives the evaluation.
struct Storage {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint8_t* take(size_t size) {
    blocks.emplace_back(new uint8_t[size + 16]());
    uint8_t* p = blocks.back().get();
    return p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
  }
};

// Weights and biases of `l` from the fuzz bytes (null arrays when asked).
void fill_arrays(ByteReader* r, Storage* storage, bool null_arrays, LayerConfig* l) {
  const int32_t bpw = l->bytes_per_weight > 0 ? l->bytes_per_weight : 0;
  const size_t weight_bytes = static_cast<size_t>((l->weights_size + 7) / 8 * 8) * bpw;
  if (!null_arrays && weight_bytes > 0) {
    uint8_t* w = storage->take(weight_bytes);
    for (size_t i = 0; i < static_cast<size_t>(l->weights_size) * bpw; ++i) w[i] = r->u8();
    l->weights = reinterpret_cast<const int8_t*>(w);
  }
  const size_t bias_bytes = static_cast<size_t>((l->biases_size + 7) / 8 * 8) * l->bytes_per_bias;
  if (!null_arrays && bias_bytes > 0) {
    uint8_t* b = storage->take(bias_bytes);
    for (size_t i = 0; i < static_cast<size_t>(l->biases_size) * l->bytes_per_bias; ++i) {
      b[i] = r->u8();
    }
    l->biases = reinterpret_cast<const int32_t*>(b);
  }
}

int32_t round8(int32_t v) { return (v + 7) / 8 * 8; }

// Any values, mostly refused at creation.
void build_free_layer(ByteReader* r, uint8_t geometry, LayerConfig* l) {
  l->filter_type = static_cast<uint8_t>(r->u8() % 7);
  l->input_dimension = r->u8() % 48;
  l->output_dimension = r->u8() % 40;
  l->weights_stride = r->u8() % 56;
  if (geometry & 1) l->patch_dimension_DEPRECATED = static_cast<uint8_t>(r->u8() % 5);
  l->patch_info.patch_rows = static_cast<uint8_t>(r->u8() % 6);
  l->patch_info.patch_cols = static_cast<uint8_t>(r->u8() % 6);
  l->patch_info.stride_rows = static_cast<uint8_t>(r->u8() % 5);
  l->patch_info.stride_cols = static_cast<uint8_t>(r->u8() % 7);
  l->patch_info.patch_node_depth = static_cast<int16_t>(r->u8() % 8 - 1);
  l->patch_info.input_rows = static_cast<int16_t>(geometry & 2 ? r->u8() % 10 : 0);
  l->patch_info.padding_type = static_cast<uint8_t>(r->u8() % 3);
  l->delay_before_output = static_cast<int16_t>(r->u8() % 7 - 2);
  l->use_partial_input = r->u8() % 3;
  static const int8_t kBytesPerWeight[] = {1, 1, 1, 1, 2, 3, 4, 0};
  l->bytes_per_weight = kBytesPerWeight[r->u8() % 8];
  l->weights_size = r->i16() % 700;
  if (l->weights_size < 0) l->weights_size = -l->weights_size;
  static const int8_t kBytesPerBias[] = {4, 4, 4, 1, 2, 8};
  l->bytes_per_bias = kBytesPerBias[r->u8() % 6];
  l->biases_size = r->u8() % 48;
}

// A layer whose arrays fit its geometry and whose input takes `below`
// outputs of the layer below a whole number of times (below 0: layer 0), so
// that most such networks reach the kernels.
void build_fitting_layer(ByteReader* r, int32_t below, LayerConfig* l) {
  l->bytes_per_weight = 1;
  l->bytes_per_bias = 4;
  const int32_t times = 1 + r->u8() % 3;
  const uint8_t kind = r->u8() % 6;
  TwoDPatchConfig& p = l->patch_info;
  if (below >= 0 && kind == 3) {  // pooling over `times` vectors of `below` values
    l->filter_type = 3;
    p.patch_rows = 1;
    p.patch_cols = static_cast<uint8_t>(times);
    p.stride_cols = static_cast<uint8_t>(times);
    p.patch_node_depth = static_cast<int16_t>(below);
    l->input_dimension = below * times;
    l->output_dimension = below;
  } else if (kind == 5) {  // strided, `times` taps
    l->filter_type = 5;
    const int32_t units = below >= 0 ? below : 1 + r->u8() % 16;
    l->input_dimension = units * times;
    l->output_dimension = units;
    l->weights_stride = times;
    l->weights_size = units * times;
  } else if (below < 0 && (kind == 1 || kind == 2 || kind == 4)) {  // first-layer patches
    l->filter_type = kind;
    p.patch_rows = static_cast<uint8_t>(1 + r->u8() % 3);
    p.patch_cols = static_cast<uint8_t>(1 + r->u8() % 4);
    p.stride_rows = p.patch_rows;
    p.stride_cols = p.patch_cols;
    const int32_t size = p.patch_rows * p.patch_cols;
    const int32_t depth = 1 + r->u8() % 4;
    const int32_t patches = 1 + r->u8() % 5;
    p.patch_node_depth = static_cast<int16_t>(depth);
    l->input_dimension = patches * size;
    l->output_dimension = patches * depth;
    l->weights_stride = size;
    l->weights_size = (kind == 1 ? patches * depth : depth) * size;
  } else if (below < 0 && kind == 3) {  // first-layer image convolution
    l->filter_type = 2;
    p.patch_rows = static_cast<uint8_t>(1 + r->u8() % 4);
    p.patch_cols = static_cast<uint8_t>(1 + r->u8() % 3);
    p.stride_rows = static_cast<uint8_t>(1 + r->u8() % 2);
    p.stride_cols = 1;
    p.input_rows = static_cast<int16_t>(p.patch_rows + r->u8() % 6);
    p.padding_type = static_cast<uint8_t>(r->u8() % 2);
    const int32_t depth = 1 + r->u8() % 3;
    const int32_t filters = 1 + r->u8() % 4;
    p.patch_node_depth = static_cast<int16_t>(depth);
    const int32_t rows = p.padding_type == 1 ? (p.input_rows + p.stride_rows - 1) / p.stride_rows
                                             : (p.input_rows - p.patch_rows) / p.stride_rows + 1;
    const int32_t gathered = p.patch_cols * p.patch_rows * depth;
    l->input_dimension = p.patch_cols * p.input_rows * depth;
    l->output_dimension = rows * filters;
    l->weights_stride = round8(gathered);
    l->weights_size = filters * l->weights_stride;
  } else {  // fully connected
    l->input_dimension = below >= 0 ? below * times : r->u8() % 40;
    l->output_dimension = 1 + r->u8() % 24;
    l->weights_stride = below >= 0 ? round8(l->input_dimension) : l->input_dimension;
    l->weights_size = l->output_dimension * l->weights_stride;
  }
  l->biases_size = r->u8() & 1 ? l->output_dimension : 0;
  if (below > 0 && l->input_dimension > below) {
    const uint8_t d = r->u8() % 4;
    l->delay_before_output = static_cast<int16_t>(d == 3 ? l->input_dimension / below : d % 2);
    l->use_partial_input = d == 2;
  }
}

void build_layer(ByteReader* r, Storage* storage, int32_t below, LayerConfig* l) {
  memset(l, 0, sizeof *l);
  const uint8_t geometry = r->u8();
  if (geometry & 8) {
    build_fitting_layer(r, below, l);
  } else {
    build_free_layer(r, geometry, l);
  }
  l->activation_type = static_cast<uint8_t>(r->u8() % 4);
  l->output_scale = static_cast<int8_t>(r->u8());
  fill_arrays(r, storage, (geometry & 4) != 0, l);
}

// A rough count of the operations of one evaluation.
uint64_t evaluation_cost(const voxlet::NeuralNetData* data) {
  uint64_t cost = 0;
  for (int32_t i = 0; i < data->num_layers; ++i) {
    const voxlet::LayerData& l = data->layers[i];
    cost += (uint64_t(l.output_dimension) + 1) * (uint64_t(l.input_dimension) + 1) *
            (uint64_t(l.patch_info.patch_rows) + 1) * (uint64_t(l.weights_stride) + 1);
  }
  return cost;
}

void run(const NeuralNetConfig* config, int32_t stacker_step, int16_t left, int16_t right,
         int evaluations, ByteReader* input_bytes, voxlet::Arena* arena) {
  voxlet::NeuralNetData* data = voxlet::neural_net_data_alloc(stacker_step, config, nullptr, arena);
  if (data == nullptr) return;
  voxlet::FrontendToNNInputData input_data{};
  input_data.stacked_frame_left_context = left;
  input_data.stacked_frame_right_context = right;
  voxlet::NeuralNetState* state = voxlet::neural_net_state_alloc(&input_data, data, arena);
  if (state == nullptr) return;
  (void)voxlet::neural_net_num_outputs(data);
  (void)voxlet::neural_net_frames_per_output(data);
  const int32_t size = voxlet::neural_net_input_size(data);
  if (size > (1 << 16) || evaluation_cost(data) > (uint64_t{1} << 26)) return;
  // Exactly the input size, so that the sanitizers see any read past it.
  std::unique_ptr<int16_t[]> input(new int16_t[size > 0 ? size : 1]);
  for (int e = 0; e < evaluations; ++e) {
    for (int32_t i = 0; i < size; ++i) input[i] = input_bytes->i16();
    const uint16_t* out = voxlet::neural_net_evaluate(input.get(), data, state);
    if (out != nullptr) {
      volatile uint32_t sink = 0;
      for (int32_t i = 0; i < state->num_outputs; ++i) sink = sink + out[i];
    }
    if (e == evaluations / 2) voxlet::neural_net_state_reset(state);
  }
  voxlet::neural_net_state_release(state);
  voxlet::neural_net_data_release(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxlet::Arena arena;
  if (!voxlet::arena_init_heap(&arena)) return 0;
  if (size > 0 && data[0] == 0xFF) {
    ByteReader r{data, size, 1};
    const int32_t stacker_step = r.u8() % 4;
    const int16_t left = static_cast<int16_t>(r.u8() % 6);
    const int16_t right = static_cast<int16_t>(r.u8() % 6);
    const int evaluations = 1 + r.u8() % 12;
    const uint8_t flags = r.u8();
    Storage storage;
    std::vector<LayerConfig> layers(1 + r.u8() % 4);
    int32_t below = -1;
    for (LayerConfig& l : layers) {
      build_layer(&r, &storage, below, &l);
      below = l.output_dimension;
    }
    NeuralNetConfig config;
    memset(&config, 0, sizeof config);
    config.num_layers = static_cast<int32_t>(layers.size());
    config.layers = layers.data();
    config.model_type = static_cast<uint8_t>((flags & 0x30) == 0x30 ? (flags >> 6) : 0);
    config.model_output_scale = 1.0f;
    config.output_function = flags % 7 - 1;
    const NeuralNetConfig* chosen = &config;
    std::vector<uint8_t> bytes;
    if (flags & 8) {
      // Through the codec: written, then read back in place from an aligned copy.
      bytes.resize(voxlet::serialized_size(&config, 0));
      voxlet::ByteSink sink = voxlet::byte_sink(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (voxlet::write_struct(&config, &sink) == 1) {
        uint8_t* copy = storage.take(bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        voxlet::ByteSource source = voxlet::byte_source(copy, static_cast<uint32_t>(bytes.size()));
        int ok = 0;
        chosen = voxlet::read_struct<NeuralNetConfig>(&source, nullptr, &ok, &arena);
      }
    }
    if (chosen != nullptr) run(chosen, stacker_step, left, right, evaluations, &r, &arena);
  } else if (size <= UINT32_MAX) {
    // The model bytes as a loaded model holds them: a 16-byte aligned copy.
    Storage storage;
    uint8_t* copy = storage.take(size);
    if (size > 0) memcpy(copy, data, size);
    voxlet::ByteSource source = voxlet::byte_source(copy, static_cast<uint32_t>(size));
    int ok = 0;
    const NeuralNetConfig* config =
        voxlet::read_struct<NeuralNetConfig>(&source, nullptr, &ok, &arena);
    if (config != nullptr) {
      const uint8_t a = size > 0 ? data[size - 1] : 0;
      const uint8_t b = size > 1 ? data[size - 2] : 0;
      const uint8_t c = size > 2 ? data[size - 3] : 0;
      ByteReader input{data, size, 0};
      run(config, a % 4, static_cast<int16_t>(b % 6), static_cast<int16_t>(c % 6), 7, &input,
          &arena);
    }
  }
  voxlet::arena_release(&arena);
  return 0;
}
