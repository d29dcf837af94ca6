/*
 * Serializes a model description into the bytes of a model file and prepares the tensor contents,
 * quantized weights and custom options that go into such a description. FlatBuffers does not allow
 * a string, vector or table to be created while another table is open, so the writer works from
 * the leaves up: buffers, tensors, operator codes, operators, the subgraph, then the model. Each
 * stage collects table offsets in a vector whose positions are the indices that later stages
 * store. The byte and FlexBuffers helpers run before the writer, and AlignedBytes takes its result
 * afterwards.
 */
#include "compat/tflite/testing/tflite_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/flexbuffers.h"

namespace voxlet {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::uoffset_t;
using flatbuffers::voffset_t;

// vtable offset of field slot k.
constexpr voffset_t slot(int k) { return static_cast<voffset_t>(4 + 2 * k); }

// An empty input still gives a vector of length zero, so the field is present in the file rather
// than missing.
template <typename T>
Offset<flatbuffers::Vector<T>> vector_of(FlatBufferBuilder& fbb, const std::vector<T>& v) {
  return fbb.CreateVector(v);
}

// Must run while no other table is open. AddElement leaves out a value equal to its last argument,
// so a zero field takes no space and the reader supplies its own default, which has to be the same
// zero.
uoffset_t write_options(FlatBufferBuilder& fbb, const TfliteOptionsDef& o) {
  uoffset_t start = fbb.StartTable();
  switch (o.type) {
    case kTfliteFullyConnectedOptions:
      fbb.AddElement<int8_t>(slot(0), o.fused_activation_function, 0);
      fbb.AddElement<int8_t>(slot(1), o.weights_format, 0);
      fbb.AddElement<uint8_t>(slot(2), o.keep_num_dims, 0);
      fbb.AddElement<uint8_t>(slot(3), o.asymmetric_quantize_inputs, 0);
      break;
    case kTfliteSoftmaxOptions:
      fbb.AddElement<float>(slot(0), o.beta, 0.f);
      break;
    case kTfliteLstmOptions:
      fbb.AddElement<int8_t>(slot(0), o.fused_activation_function, 0);
      fbb.AddElement<float>(slot(1), o.cell_clip, 0.f);
      fbb.AddElement<float>(slot(2), o.proj_clip, 0.f);
      fbb.AddElement<int8_t>(slot(3), o.kernel_type, 0);
      fbb.AddElement<uint8_t>(slot(4), o.asymmetric_quantize_inputs, 0);
      break;
    case kTfliteSvdfOptions:
      fbb.AddElement<int32_t>(slot(0), o.rank, 0);
      fbb.AddElement<int8_t>(slot(1), o.fused_activation_function, 0);
      fbb.AddElement<uint8_t>(slot(2), o.asymmetric_quantize_inputs, 0);
      break;
    default:
      break;  // an empty table of a member this writer does not know
  }
  return fbb.EndTable(start);
}

}  // namespace

std::vector<uint8_t> tflite_model_write(const TfliteModelDef& def) {
  FlatBufferBuilder fbb(1024);

  // Buffers: 0 is the empty sentinel, then one per constant tensor.
  std::vector<Offset<void>> buffers;
  // Zero is the index of the empty sentinel, so a tensor without data needs no further handling.
  std::vector<uint32_t> tensor_buffer(def.tensors.size(), 0);
  {
    uoffset_t start = fbb.StartTable();
    buffers.push_back(Offset<void>(fbb.EndTable(start)));
  }
  for (size_t i = 0; i < def.tensors.size(); ++i) {
    const TfliteTensorDef& t = def.tensors[i];
    if (t.data.empty()) continue;
    // Has to come directly before CreateVector with the same length: it pads so that the first
    // data byte, not the length prefix in front of it, falls on a multiple of 16.
    fbb.ForceVectorAlignment(t.data.size(), 1, 16);
    auto data = fbb.CreateVector(t.data);
    uoffset_t start = fbb.StartTable();
    fbb.AddOffset(slot(0), data);
    // Taken before the push, so it is the index the new table is about to get. With data in the
    // second of three tensors, tensor_buffer becomes {0, 1, 0}.
    tensor_buffer[i] = static_cast<uint32_t>(buffers.size());
    buffers.push_back(Offset<void>(fbb.EndTable(start)));
  }

  std::vector<Offset<void>> tensors;
  for (size_t i = 0; i < def.tensors.size(); ++i) {
    const TfliteTensorDef& t = def.tensors[i];
    auto shape = vector_of(fbb, t.shape);
    auto name = fbb.CreateString(t.name);
    // Stays null without a scale, and slot 4 is then left out; a zero_point given without a scale
    // is not written.
    Offset<void> quantization;
    if (!t.quantization.scale.empty()) {
      auto scale = vector_of(fbb, t.quantization.scale);
      auto zero_point = vector_of(fbb, t.quantization.zero_point);
      uoffset_t start = fbb.StartTable();
      fbb.AddOffset(slot(2), scale);
      fbb.AddOffset(slot(3), zero_point);
      fbb.AddElement<int32_t>(slot(6), t.quantization.quantized_dimension, 0);
      quantization = Offset<void>(fbb.EndTable(start));
    }
    // An explicit index is written without a range check, which lets a test point past the last
    // buffer. The tensor's own data, if it has some, is still stored but this tensor does not
    // refer to it.
    uint32_t buffer = t.buffer >= 0 ? static_cast<uint32_t>(t.buffer) : tensor_buffer[i];
    uoffset_t start = fbb.StartTable();
    fbb.AddOffset(slot(0), shape);
    fbb.AddElement<int8_t>(slot(1), t.type, 0);
    fbb.AddElement<uint32_t>(slot(2), buffer, 0);
    fbb.AddOffset(slot(3), name);
    if (!quantization.IsNull()) fbb.AddOffset(slot(4), quantization);
    fbb.AddElement<uint8_t>(slot(5), t.is_variable, 0);
    tensors.push_back(Offset<void>(fbb.EndTable(start)));
  }

  // Operator codes, one per distinct (code, custom name, version).
  struct Code {
    int32_t builtin_code;
    std::string custom_code;
    int32_t version;
  };
  std::vector<Code> codes;
  std::vector<uint32_t> opcode_index;
  for (const TfliteOperatorDef& op : def.operators) {
    size_t k = 0;
    // A linear search in order of first use; k equal to codes.size() means no match. Operators A,
    // B, A give codes {A, B} and opcode_index {0, 1, 0}.
    while (k < codes.size() && !(codes[k].builtin_code == op.builtin_code &&
                                 codes[k].custom_code == op.custom_code &&
                                 codes[k].version == op.version)) {
      ++k;
    }
    if (k == codes.size()) codes.push_back({op.builtin_code, op.custom_code, op.version});
    opcode_index.push_back(static_cast<uint32_t>(k));
  }
  std::vector<Offset<void>> operator_codes;
  for (const Code& c : codes) {
    Offset<flatbuffers::String> custom;
    if (!c.custom_code.empty()) custom = fbb.CreateString(c.custom_code);
    uoffset_t start = fbb.StartTable();
    // Slot 0 holds a signed byte, so larger codes are capped there and slot 3 carries the full
    // value: 150 is written as 127 here and 150 below, while 27 appears in both.
    fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(std::min(c.builtin_code, 127)), 0);
    if (!custom.IsNull()) fbb.AddOffset(slot(1), custom);
    // The default here is 1, not 0: version 1 is omitted and reads back as 1.
    fbb.AddElement<int32_t>(slot(2), c.version, 1);
    fbb.AddElement<int32_t>(slot(3), c.builtin_code, 0);
    operator_codes.push_back(Offset<void>(fbb.EndTable(start)));
  }

  std::vector<Offset<void>> operators;
  for (size_t i = 0; i < def.operators.size(); ++i) {
    const TfliteOperatorDef& op = def.operators[i];
    auto inputs = vector_of(fbb, op.inputs);
    auto outputs = vector_of(fbb, op.outputs);
    Offset<void> options;
    // The options table must be finished before the operator's table starts. Type 0 means no
    // options, and then both the union's type in slot 3 and its value in slot 4 are left out.
    if (op.options.type != 0) options = Offset<void>(write_options(fbb, op.options));
    Offset<flatbuffers::Vector<uint8_t>> custom;
    if (!op.custom_options.empty()) custom = fbb.CreateVector(op.custom_options);
    uoffset_t start = fbb.StartTable();
    fbb.AddElement<uint32_t>(slot(0), opcode_index[i], 0);
    fbb.AddOffset(slot(1), inputs);
    fbb.AddOffset(slot(2), outputs);
    if (!options.IsNull()) {
      fbb.AddElement<uint8_t>(slot(3), op.options.type, 0);
      fbb.AddOffset(slot(4), options);
    }
    if (!custom.IsNull()) fbb.AddOffset(slot(5), custom);
    operators.push_back(Offset<void>(fbb.EndTable(start)));
  }

  // Offsets are stored relative to their own position, so the tables they name must already be
  // finished.
  auto tensors_v = fbb.CreateVector(tensors);
  auto inputs_v = vector_of(fbb, def.inputs);
  auto outputs_v = vector_of(fbb, def.outputs);
  auto operators_v = fbb.CreateVector(operators);
  auto subgraph_name = fbb.CreateString("main");
  uoffset_t subgraph_start = fbb.StartTable();
  fbb.AddOffset(slot(0), tensors_v);
  fbb.AddOffset(slot(1), inputs_v);
  fbb.AddOffset(slot(2), outputs_v);
  fbb.AddOffset(slot(3), operators_v);
  fbb.AddOffset(slot(4), subgraph_name);
  std::vector<Offset<void>> subgraphs{Offset<void>(fbb.EndTable(subgraph_start))};

  auto operator_codes_v = fbb.CreateVector(operator_codes);
  auto subgraphs_v = fbb.CreateVector(subgraphs);
  auto description = fbb.CreateString(def.description);
  auto buffers_v = fbb.CreateVector(buffers);
  uoffset_t model_start = fbb.StartTable();
  fbb.AddElement<uint32_t>(slot(0), def.version, 0);
  fbb.AddOffset(slot(1), operator_codes_v);
  fbb.AddOffset(slot(2), subgraphs_v);
  fbb.AddOffset(slot(3), description);
  fbb.AddOffset(slot(4), buffers_v);
  Offset<void> model(fbb.EndTable(model_start));
  // Finish writes the root offset and the four-character identifier after it, and pads the front
  // so that the alignment requested for tensor data holds from the start of the file.
  fbb.Finish(model, "TFL3");
  // The bytes belong to the builder and are copied out before it is destroyed. The returned vector
  // does not promise 16-byte alignment in memory; AlignedBytes provides that.
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

std::vector<uint8_t> tflite_bytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    memcpy(&bits, &values[i], sizeof bits);
    // Shifting makes the order independent of the host: 1.0f has the bits 0x3F800000 and gives 00
    // 00 80 3F.
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return bytes;
}

std::vector<uint8_t> tflite_bytes(const std::vector<int8_t>& values) {
  std::vector<uint8_t> bytes(values.size());
  for (size_t i = 0; i < values.size(); ++i) bytes[i] = static_cast<uint8_t>(values[i]);
  return bytes;
}

std::vector<uint8_t> tflite_bytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    // The unsigned copy keeps the two's complement bits, so -2 becomes FE FF FF FF.
    uint32_t bits = static_cast<uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return bytes;
}

std::vector<int8_t> tflite_quantize_symmetric(const std::vector<float>& values, float* scale) {
  float range = 0.f;
  for (float v : values) range = std::max(range, std::fabs(v));
  *scale = range > 0.f ? range / 127.f : 1.f;
  std::vector<int8_t> q(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Halves round away from zero. For {0.5, -1.27} the range is 1.27 and the scale 0.01, giving
    // 50 and -127. The clamp keeps the result symmetric, so -128 is not produced.
    float r = std::round(values[i] / *scale);
    q[i] = static_cast<int8_t>(std::max(-127.f, std::min(127.f, r)));
  }
  return q;
}

FlexOption FlexOption::integer(std::string key, int64_t v) {
  FlexOption o;
  o.key = std::move(key);
  o.kind = kInt;
  o.int_value = v;
  return o;
}

FlexOption FlexOption::boolean(std::string key, bool v) {
  FlexOption o;
  o.key = std::move(key);
  o.kind = kBool;
  // Booleans share int_value with integers; flexbuffer_map uses kind to tell them apart and
  // compares with zero to get the boolean back.
  o.int_value = v ? 1 : 0;
  return o;
}

FlexOption FlexOption::real(std::string key, double v) {
  FlexOption o;
  o.key = std::move(key);
  o.kind = kFloat;
  o.float_value = v;
  return o;
}

FlexOption FlexOption::string(std::string key, std::string v) {
  FlexOption o;
  o.key = std::move(key);
  o.kind = kString;
  o.string_value = std::move(v);
  return o;
}

// The builder sorts the entries by key when the map closes, so the order of options does not
// affect lookup. Keys pass as C strings and end at their first zero byte.
std::vector<uint8_t> flexbuffer_map(const std::vector<FlexOption>& options) {
  flexbuffers::Builder fbb;
  fbb.Map([&]() {
    for (const FlexOption& o : options) {
      switch (o.kind) {
        case FlexOption::kInt: fbb.Int(o.key.c_str(), o.int_value); break;
        case FlexOption::kBool: fbb.Bool(o.key.c_str(), o.int_value != 0); break;
        case FlexOption::kFloat: fbb.Double(o.key.c_str(), o.float_value); break;
        case FlexOption::kString: fbb.String(o.key.c_str(), o.string_value); break;
      }
    }
  });
  // The buffer may be fetched only after Finish, which writes the root value at the end.
  fbb.Finish();
  return fbb.GetBuffer();
}

// Replaces the earlier contents. The block count rounds up, so 16 bytes take one block and 17 take
// two, with the unused tail zero; size_ keeps the exact length. The source must not lie in this
// object's own storage, which is reset before the copy.
void AlignedBytes::assign(const uint8_t* bytes, size_t size) {
  words_.assign((size + sizeof(Block) - 1) / sizeof(Block), Block{});
  // An empty source may have a null pointer, which memcpy does not accept even for a length of
  // zero.
  if (size > 0) memcpy(words_.data(), bytes, size);
  size_ = size;
}

}  // namespace voxlet
