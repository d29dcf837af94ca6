// Test helper: builds NeuralNetConfig records in memory, with weights and
// biases in 16-byte aligned storage zero-padded to a whole number of 8
// elements (as the codec leaves them in a model buffer), and optionally runs
// them through the struct writer and reader.
//
//   NetworkBuilder b;
//   b.layer(6, 2).weights({...}, 6).biases({1, -1}).scale(4).activation(1);
//   b.layer(2, 3).weights({...}, 8).output_function(1);
//   NeuralNetConfig* config = b.config();   // valid while `b` lives
#ifndef VOXLET_NN_TESTING_NETWORK_BUILDER_H_
#define VOXLET_NN_TESTING_NETWORK_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/nn/config.h"
#include "voxlet/structs/cursors.h"
#include "voxlet/structs/nn_configs.h"
#include "voxlet/structs/reader.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace testing {

// A zero-filled, 16-byte aligned block.
class AlignedBlock {
 public:
  explicit AlignedBlock(size_t size)
      : data_(static_cast<uint8_t*>(::operator new[](size + 16, std::align_val_t(16)))),
        size_(size) {
    memset(data_, 0, size + 16);
  }
  ~AlignedBlock() { ::operator delete[](data_, std::align_val_t(16)); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

class NetworkBuilder;

// Fluent setters of one layer; defaults: linear activation, output_scale 1,
// no biases, bytes_per_weight 1, bytes_per_bias 4.
class LayerBuilder {
 public:
  LayerBuilder(NetworkBuilder* owner, size_t index) : owner_(owner), index_(index) {}
  inline LayerConfig& config();

  // int8 weights; `stride` is weights_stride (row pitch, or taps for filter
  // type 5). The array is padded with zeros to a multiple of 8.
  inline LayerBuilder& weights(const std::vector<int8_t>& w, int32_t stride);
  // weights_size and weights_stride without weights (a null array).
  LayerBuilder& no_weights(int32_t weights_size, int32_t stride) {
    config().weights_size = weights_size;
    config().weights = nullptr;
    config().weights_stride = stride;
    return *this;
  }
  inline LayerBuilder& biases(const std::vector<int32_t>& b);
  LayerBuilder& scale(int32_t s) {
    config().output_scale = s;
    return *this;
  }
  LayerBuilder& activation(uint8_t a) {
    config().activation_type = a;
    return *this;
  }
  LayerBuilder& filter(uint8_t f) {
    config().filter_type = f;
    return *this;
  }
  LayerBuilder& patch(uint8_t rows, uint8_t cols, uint8_t stride_rows, uint8_t stride_cols,
                      int16_t depth = 0, int16_t input_rows = 0, uint8_t padding_type = 0) {
    config().patch_info =
        TwoDPatchConfig{rows, cols, stride_rows, stride_cols, depth, input_rows, padding_type};
    return *this;
  }
  LayerBuilder& square_patch(uint8_t p) {
    config().patch_dimension_DEPRECATED = p;
    return *this;
  }
  LayerBuilder& delay(int16_t d) {
    config().delay_before_output = d;
    return *this;
  }
  LayerBuilder& partial(int32_t p = 1) {
    config().use_partial_input = p;
    return *this;
  }
  LayerBuilder& bytes_per_weight(int8_t b) {
    config().bytes_per_weight = b;
    return *this;
  }

 private:
  NetworkBuilder* owner_;
  size_t index_;
};

class NetworkBuilder {
 public:
  NetworkBuilder() {
    memset(&config_, 0, sizeof config_);
    config_.model_output_scale = 1.0f;
  }

  LayerBuilder layer(int32_t input_dimension, int32_t output_dimension) {
    LayerConfig c;
    memset(&c, 0, sizeof c);
    c.input_dimension = input_dimension;
    c.output_dimension = output_dimension;
    c.output_scale = 1;
    c.bytes_per_weight = 1;
    c.bytes_per_bias = 4;
    c.activation_type = 1;  // linear
    layers_.push_back(c);
    return LayerBuilder(this, layers_.size() - 1);
  }
  LayerBuilder at(size_t index) { return LayerBuilder(this, index); }

  NetworkBuilder& output_function(int32_t f) {
    config_.output_function = f;
    return *this;
  }
  NetworkBuilder& model_type(uint8_t t) {
    config_.model_type = t;
    return *this;
  }

  // The configuration; valid while the builder lives and no layer is added.
  NeuralNetConfig* config() {
    config_.num_layers = static_cast<int32_t>(layers_.size());
    config_.layers = layers_.empty() ? nullptr : layers_.data();
    return &config_;
  }

  // The configuration written by the struct writer (16-byte aligned copy).
  std::vector<uint8_t> serialize() {
    NeuralNetConfig* c = config();
    const uint32_t size = serialized_size(c, 0);
    std::vector<uint8_t> bytes(size);
    ByteSink sink = byte_sink(bytes.data(), size);
    if (write_struct(c, &sink) != 1) bytes.clear();
    return bytes;
  }

  // Serializes and reads back into `arena`; the decoded arrays point into a
  // buffer kept by the builder. Null if either step fails.
  NeuralNetConfig* round_trip(Arena* arena) {
    std::vector<uint8_t> bytes = serialize();
    if (bytes.empty()) return nullptr;
    AlignedBlock* block = keep(bytes.size());
    memcpy(block->data(), bytes.data(), bytes.size());
    ByteSource source = byte_source(block->data(), static_cast<uint32_t>(bytes.size()));
    int ok = 0;
    return read_struct<NeuralNetConfig>(&source, nullptr, &ok, arena);
  }

  AlignedBlock* keep(size_t size) {
    blocks_.push_back(std::make_unique<AlignedBlock>(size));
    return blocks_.back().get();
  }
  LayerConfig& layer_config(size_t index) { return layers_[index]; }

 private:
  NeuralNetConfig config_;
  std::vector<LayerConfig> layers_;
  std::deque<std::unique_ptr<AlignedBlock>> blocks_;
};

inline LayerConfig& LayerBuilder::config() { return owner_->layer_config(index_); }

inline LayerBuilder& LayerBuilder::weights(const std::vector<int8_t>& w, int32_t stride) {
  // Room for 8-byte elements, whatever bytes_per_weight the test sets later.
  const size_t padded = (w.size() + 7) / 8 * 8;
  AlignedBlock* block = owner_->keep(padded * 8);
  if (!w.empty()) memcpy(block->data(), w.data(), w.size());
  config().weights_size = static_cast<int32_t>(w.size());
  config().weights = w.empty() ? nullptr : reinterpret_cast<const int8_t*>(block->data());
  config().weights_stride = stride;
  return *this;
}

inline LayerBuilder& LayerBuilder::biases(const std::vector<int32_t>& b) {
  const size_t padded = (b.size() + 7) / 8 * 8;
  AlignedBlock* block = owner_->keep(padded * 4);
  if (!b.empty()) memcpy(block->data(), b.data(), b.size() * 4);
  config().biases_size = static_cast<int32_t>(b.size());
  config().biases = b.empty() ? nullptr : reinterpret_cast<const int32_t*>(block->data());
  return *this;
}

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_NN_TESTING_NETWORK_BUILDER_H_
