// Writes TensorFlow Lite model files (.tflite) for tests, benchmarks and the
// voxlet tool.
//
// A model is described by plain records (tensors, operators, the subgraph's
// inputs and outputs) and written with FlatBuffers' builder, slot by slot as
// the file format numbers its fields; it does not use any generated reader,
// so it also serves as an independent check of the compact runtime's reader.
// Each constant tensor gets a buffer of its own (buffer 0 stays the empty
// sentinel); tensor data is 16-byte aligned within the file. Custom options
// of custom operators are FlexBuffers maps (flexbuffer_map).
#ifndef COMPAT_TFLITE_TESTING_TFLITE_WRITER_H_
#define COMPAT_TFLITE_TESTING_TFLITE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voxlet {

// TensorType values of the file format.
constexpr int8_t kTfliteFloat32 = 0;
constexpr int8_t kTfliteInt32 = 2;
constexpr int8_t kTfliteUInt8 = 3;
constexpr int8_t kTfliteInt64 = 4;
constexpr int8_t kTfliteInt16 = 7;
constexpr int8_t kTfliteInt8 = 9;

// Operator codes and BuiltinOptions union members of the file format.
constexpr int32_t kTfliteFullyConnected = 9;
constexpr int32_t kTfliteLstm = 16;
constexpr int32_t kTfliteSoftmax = 25;
constexpr int32_t kTfliteSvdf = 27;
constexpr int32_t kTfliteCustom = 32;
constexpr uint8_t kTfliteSvdfOptions = 6;
constexpr uint8_t kTfliteFullyConnectedOptions = 8;
constexpr uint8_t kTfliteSoftmaxOptions = 9;
constexpr uint8_t kTfliteLstmOptions = 14;

// ActivationFunctionType values of the file format.
constexpr int8_t kTfliteActNone = 0;
constexpr int8_t kTfliteActRelu = 1;
constexpr int8_t kTfliteActReluN1To1 = 2;
constexpr int8_t kTfliteActRelu6 = 3;
constexpr int8_t kTfliteActTanh = 4;

struct TfliteQuantizationDef {
  std::vector<float> scale;         // empty: no quantization table
  std::vector<int64_t> zero_point;  // written when scale is (same length expected)
  int32_t quantized_dimension = 0;
};

struct TfliteTensorDef {
  std::string name;
  std::vector<int32_t> shape;
  int8_t type = kTfliteFloat32;
  std::vector<uint8_t> data;  // constant contents; empty: a read-write tensor
  bool is_variable = false;
  TfliteQuantizationDef quantization;
  int64_t buffer = -1;  // >= 0: write this buffer index instead (for broken models)
};

// The builtin options table of one operator; only the fields of `type` are
// written.
struct TfliteOptionsDef {
  uint8_t type = 0;  // union member: 0 none, or one of kTflite*Options
  int8_t fused_activation_function = kTfliteActNone;
  int32_t rank = 0;              // SVDF
  float beta = 0.f;              // SOFTMAX
  float cell_clip = 0.f;         // LSTM
  float proj_clip = 0.f;         // LSTM
  int8_t kernel_type = 0;        // LSTM: 0 full, 1 basic
  int8_t weights_format = 0;     // FULLY_CONNECTED: 0 default, 1 shuffled
  bool keep_num_dims = false;    // FULLY_CONNECTED
  bool asymmetric_quantize_inputs = false;
};

struct TfliteOperatorDef {
  int32_t builtin_code = kTfliteCustom;
  std::string custom_code;  // name of a custom operator (builtin_code 32)
  int32_t version = 1;
  std::vector<int32_t> inputs;  // tensor indices, -1 for an omitted optional input
  std::vector<int32_t> outputs;
  TfliteOptionsDef options;
  std::vector<uint8_t> custom_options;  // FlexBuffers bytes
};

struct TfliteModelDef {
  uint32_t version = 3;
  std::string description;
  std::vector<TfliteTensorDef> tensors;
  std::vector<TfliteOperatorDef> operators;
  std::vector<int32_t> inputs;
  std::vector<int32_t> outputs;
};

// The file's bytes.
std::vector<uint8_t> tflite_model_write(const TfliteModelDef& def);

// Tensor contents as little-endian bytes.
std::vector<uint8_t> tflite_bytes(const std::vector<float>& values);
std::vector<uint8_t> tflite_bytes(const std::vector<int8_t>& values);
std::vector<uint8_t> tflite_bytes(const std::vector<int32_t>& values);

// Symmetric int8 quantization of weights: scale = max |v| / 127 (1 when all
// are zero), q = round(v / scale). Writes the scale.
std::vector<int8_t> tflite_quantize_symmetric(const std::vector<float>& values, float* scale);

// One entry of a FlexBuffers map.
struct FlexOption {
  enum Kind { kInt, kBool, kFloat, kString };
  std::string key;
  Kind kind = kInt;
  int64_t int_value = 0;
  double float_value = 0.0;
  std::string string_value;

  static FlexOption integer(std::string key, int64_t v);
  static FlexOption boolean(std::string key, bool v);
  static FlexOption real(std::string key, double v);
  static FlexOption string(std::string key, std::string v);
};

// A FlexBuffers map of the given entries (custom options of a custom operator).
std::vector<uint8_t> flexbuffer_map(const std::vector<FlexOption>& options);

// Model bytes in 16-byte aligned storage, as the library receives them.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  explicit AlignedBytes(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }
  void assign(const uint8_t* bytes, size_t size);
  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
  uint8_t* mutable_data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  struct alignas(16) Block {
    uint8_t bytes[16];
  };
  std::vector<Block> words_;
  size_t size_ = 0;
};

}  // namespace voxlet

#endif  // COMPAT_TFLITE_TESTING_TFLITE_WRITER_H_
