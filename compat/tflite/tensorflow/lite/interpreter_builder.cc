// Reading subgraph 0 of a verified model into an Interpreter.
//
// The FlatBuffers verifier has already checked that every offset, vector and
// string lies inside the buffer; this reader checks what the verifier cannot:
// index ranges, shapes, buffer sizes and alignment, quantization consistency
// and the single-writer rule of the graph (see interpreter.h).
#include "tensorflow/lite/interpreter_builder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/tflite/runtime/tensor_size.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {

namespace {

// Turns the verified model into an Interpreter in one pass, driven by
// InterpreterBuilder::operator(). ModelReader::Read first resolves the operator codes, then reads
// the tensors, then the subgraph's input and output lists, and last the operators; each stage
// relies on what the earlier ones stored. Results go straight into the Interpreter's private
// vectors, so a failed read leaves a half-filled object, which the builder drops instead of
// handing it out. Names, custom options and constant data are not copied but point into the model
// bytes, which therefore have to outlive the interpreter.
constexpr uint32_t kSupportedSchemaVersion = 3;

// File TensorType → run-time TfLiteType; false for values the file format
// does not define.
bool ConvertTensorType(int schema_type, TfLiteType* type) {
  // The two enums number their types differently, because the run-time one keeps 0 for "no type"
  // and 10 for FLOAT16. FLOAT32 goes from 0 to 1 and FLOAT16 from 1 to 10; INT32 to INT8 (2 to 9)
  // are the same in both; from FLOAT64 on the run-time value is one higher, so 10 becomes 11.
  if (schema_type == tflite::TensorType_FLOAT32) {
    *type = kTfLiteFloat32;
  } else if (schema_type == tflite::TensorType_FLOAT16) {
    *type = kTfLiteFloat16;
  } else if (schema_type >= tflite::TensorType_INT32 && schema_type <= tflite::TensorType_INT8) {
    *type = static_cast<TfLiteType>(schema_type);
  } else if (schema_type >= tflite::TensorType_FLOAT64 &&
             schema_type <= tflite::TensorType_FLOAT8_E5M2) {
    *type = static_cast<TfLiteType>(schema_type + 1);
  } else {
    // *type is left as it was, so a caller has to stop on false.
    return false;
  }
  return true;
}

// Relies on both enums numbering the activations alike, so a range check is enough before the
// cast. On false *activation is unchanged.
bool ConvertActivation(int schema_activation, TfLiteFusedActivation* activation) {
  if (schema_activation < tflite::ActivationFunctionType_NONE ||
      schema_activation > tflite::ActivationFunctionType_SIGN_BIT) {
    return false;
  }
  *activation = static_cast<TfLiteFusedActivation>(schema_activation);
  return true;
}

// Copies a list of tensor indices, each in [min_index, tensor_count).
TfLiteIntArray* ConvertIndices(const flatbuffers::Vector<int32_t>* v, int min_index,
                               int tensor_count, bool* ok) {
  // A list absent from the file counts as empty and still yields an allocated array of size 0, so
  // loops over a node's lists need no null check.
  int size = v == nullptr ? 0 : static_cast<int>(v->size());
  TfLiteIntArray* a = TfLiteIntArrayCreate(size);
  if (a == nullptr) {
    *ok = false;
    return nullptr;
  }
  // A bad index is stored as well and only clears *ok. The flag is not set to true here, so one
  // flag can collect the result of several calls; the caller has to test it before using an index.
  for (int i = 0; i < size; ++i) {
    int index = v->Get(static_cast<flatbuffers::uoffset_t>(i));
    if (index < min_index || index >= tensor_count) *ok = false;
    a->data[i] = index;
  }
  return a;
}

// Zero-filled, so a field that the model's options do not set reads as 0. The memory comes from
// calloc and has to be released with free, not delete.
template <typename T>
T* NewParams() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

// Name for messages and node_names_. Codes the schema has no name for come out as their number:
// the tests see '3' for code 3 but 'FULLY_CONNECTED' for a known one.
std::string OperatorName(int32_t code, const char* custom_name) {
  if (custom_name != nullptr) return custom_name;
  const char* name = tflite::EnumNameBuiltinOperator(static_cast<tflite::BuiltinOperator>(code));
  if (name != nullptr && name[0] != '\0') return name;
  return std::to_string(code);
}

}  // namespace

namespace compat {

// Reads subgraph 0 of a verified model into an interpreter.
class ModelReader {
 public:
  // Keeps pointers and references only; all four objects have to live until Read returns.
  ModelReader(const tflite::Model* model, const OpResolver& resolver, ErrorReporter* reporter,
         Interpreter* interpreter)
      : model_(model), resolver_(resolver), reporter_(reporter), interpreter_(interpreter) {}

  TfLiteStatus Read();

 private:
  // One entry of the model's operator code table after lookup. custom_name points into the model
  // bytes and is null for a built-in operator. registration belongs to the resolver; ReadOperators
  // copies the struct it points to into the node, so the interpreter does not depend on the
  // resolver afterwards.
  struct OpCode {
    int32_t code;
    const char* custom_name;
    int version;
    const TfLiteRegistration* registration;  // null: unresolved custom operator
  };

  // The format attribute counts the implicit this as argument 1, hence 2 for the format and 3 for
  // the first variable argument.
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    reporter_->Report(format, args);
    va_end(args);
  }

  TfLiteStatus ResolveOperatorCodes();
  TfLiteStatus ReadTensors(const tflite::SubGraph* subgraph);
  TfLiteStatus ReadTensor(int index, const tflite::Tensor* t, TfLiteTensor* out);
  TfLiteStatus ReadQuantization(int index, const tflite::QuantizationParameters* q,
                                TfLiteTensor* out);
  TfLiteStatus ReadOperators(const tflite::SubGraph* subgraph);
  TfLiteStatus ParseBuiltinData(const tflite::Operator* op, int32_t code, void** builtin_data);

  const tflite::Model* model_;
  const OpResolver& resolver_;
  ErrorReporter* reporter_;
  Interpreter* interpreter_;
  // Same order as the model's operator_codes, so an operator's opcode_index subscripts it
  // directly.
  std::vector<OpCode> op_codes_;
};

// The order of the stages matters: the input and output lists are checked against the tensor count
// and the allocation types that ReadTensors sets, and ReadOperators starts its single-writer check
// from inputs_.
TfLiteStatus ModelReader::Read() {
  if (model_->version() != kSupportedSchemaVersion) {
    Report("Model provided is schema version %d not equal to supported version %d.\n",
           static_cast<int>(model_->version()), static_cast<int>(kSupportedSchemaVersion));
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(ResolveOperatorCodes());
  const auto* subgraphs = model_->subgraphs();
  if (subgraphs == nullptr || subgraphs->size() == 0) {
    Report("No subgraph in the model.\n");
    return kTfLiteError;
  }
  // ReadTensor uses the buffer list without a null test of its own, so a missing list has to be
  // refused here.
  if (model_->buffers() == nullptr) {
    Report("No buffers in the model.\n");
    return kTfLiteError;
  }
  const tflite::SubGraph* subgraph = subgraphs->Get(0);
  if (subgraph->tensors() == nullptr) {
    Report("Did not get tensors in subgraph %d.\n", 0);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(ReadTensors(subgraph));
  int tensor_count = static_cast<int>(interpreter_->tensors_.size());
  bool ok = true;
  // Pass 0 reads the inputs and pass 1 the outputs. A missing list leaves the interpreter's vector
  // empty, which is not an error.
  for (int pass = 0; pass < 2; ++pass) {
    const flatbuffers::Vector<int32_t>* v = pass == 0 ? subgraph->inputs() : subgraph->outputs();
    std::vector<int>& out = pass == 0 ? interpreter_->inputs_ : interpreter_->outputs_;
    if (v == nullptr) continue;
    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) {
      int index = v->Get(i);
      // The bad index is still pushed. That does no harm because the check after the loops returns
      // before an index is used to subscript tensors_.
      if (index < 0 || index >= tensor_count) ok = false;
      out.push_back(index);
    }
  }
  if (!ok) {
    Report("Invalid tensor index in the subgraph's inputs or outputs.\n");
    return kTfLiteError;
  }
  // Callers write the inputs: a constant input would be written into the
  // model bytes, a variable one would change the model's memory.
  for (int index : interpreter_->inputs_) {
    if (interpreter_->tensors_[static_cast<size_t>(index)].allocation_type != kTfLiteArenaRw) {
      Report("Subgraph input tensor %d is a constant or a variable.\n", index);
      return kTfLiteError;
    }
  }
  return ReadOperators(subgraph);
}

// Looks up each entry of the code table once, before the operators are read. A built-in entry
// without a registration therefore fails the build even if no operator refers to it.
TfLiteStatus ModelReader::ResolveOperatorCodes() {
  const auto* codes = model_->operator_codes();
  if (codes == nullptr) return kTfLiteOk;
  for (flatbuffers::uoffset_t i = 0; i < codes->size(); ++i) {
    const tflite::OperatorCode* c = codes->Get(i);
    OpCode op{};
    // The older field is a single signed byte and cannot hold codes above 127, so files put larger
    // ones in builtin_code and fill the old field with a placeholder. Taking the larger value
    // handles both: 0 and 9 give 9 for an old file, 150 and 127 give 150 for a new one.
    op.code = c->builtin_code() > c->deprecated_builtin_code() ? c->builtin_code()
                                                               : c->deprecated_builtin_code();
    op.version = c->version();
    if (op.code == tflite::BuiltinOperator_CUSTOM) {
      if (c->custom_code() == nullptr) {
        Report("Operator with CUSTOM builtin_code has no custom_code.\n");
        return kTfLiteError;
      }
      // A null result is kept without a report here; ReadOperators then creates the node without
      // running an init.
      op.custom_name = c->custom_code()->c_str();
      op.registration = resolver_.FindOp(op.custom_name, op.version);
    } else {
      op.registration =
          resolver_.FindOp(static_cast<tflite::BuiltinOperator>(op.code), op.version);
      if (op.registration == nullptr) {
        Report("Didn't find op for builtin opcode '%s' version '%d'. An older version of this "
               "builtin might be supported. Are you using an old TFLite binary with a newer "
               "model?\n",
               OperatorName(op.code, nullptr).c_str(), op.version);
        Report("Registration failed.\n");
        return kTfLiteError;
      }
    }
    op_codes_.push_back(op);
  }
  return kTfLiteOk;
}

// All tensors are added before the first is read, so tensors_ does not grow while ReadTensor holds
// a pointer to one of its elements. The interpreter starts out empty, which makes the file's index
// of a tensor also its index here.
TfLiteStatus ModelReader::ReadTensors(const tflite::SubGraph* subgraph) {
  const auto* tensors = subgraph->tensors();
  // A verified vector of offsets in a buffer below 2 GiB has fewer than 2^29
  // entries; AddTensors bounds the count further.
  int first = 0;
  TF_LITE_ENSURE_STATUS(interpreter_->AddTensors(static_cast<int>(tensors->size()), &first));
  for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
    TF_LITE_ENSURE_STATUS(ReadTensor(static_cast<int>(i), tensors->Get(i),
                                     &interpreter_->tensors_[i]));
  }
  return kTfLiteOk;
}

// Fills one tensor. The type and dims come first because the quantization check compares scales
// with dims and the data check needs the element count and size. On an error *out stays partly
// filled and what was allocated for it remains attached to it.
TfLiteStatus ModelReader::ReadTensor(int index, const tflite::Tensor* t, TfLiteTensor* out) {
  if (!ConvertTensorType(t->type(), &out->type)) {
    Report("Unsupported data type %d in tensor %d.\n", static_cast<int>(t->type()), index);
    return kTfLiteError;
  }
  // Points into the model bytes, or to a literal, so it is not null and must not be freed.
  out->name = t->name() != nullptr ? t->name()->c_str() : "";
  out->is_variable = t->is_variable();
  const auto* shape = t->shape();
  out->dims = TfLiteIntArrayCreate(shape == nullptr ? 0 : static_cast<int>(shape->size()));
  if (out->dims == nullptr) {
    Report("Tensor %d has an invalid shape.\n", index);
    return kTfLiteError;
  }
  for (int d = 0; d < out->dims->size; ++d) {
    out->dims->data[d] = shape->Get(static_cast<flatbuffers::uoffset_t>(d));
  }
  uint64_t elements = 0;
  // Besides validating the shape this yields the element count for the data size check. A shape of
  // 65536 x 65536, which is 2^32 elements, is refused here as too large.
  if (!compat::ElementCount(out->dims, &elements)) {
    Report("Tensor %d has a negative dimension or too many elements.\n", index);
    return kTfLiteError;
  }
  // Slot 6 (sparsity) and an external buffer are beyond the compact runtime.
  if (reinterpret_cast<const flatbuffers::Table*>(t)->CheckField(16) || t->external_buffer() != 0) {
    // CheckField takes a vtable offset, not a slot number: a vtable starts with 4 bytes of sizes
    // followed by 2 bytes per slot, so slot 6 is at 4 + 2 * 6 = 16.
    Report("Tensor %d is sparse or stored outside the model; not supported.\n", index);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(ReadQuantization(index, t->quantization(), out));

  const auto* buffers = model_->buffers();
  if (t->buffer() >= buffers->size()) {
    Report("Tensor %d specifies out of range buffer %d (only %d buffers).\n", index,
           static_cast<int>(t->buffer()), static_cast<int>(buffers->size()));
    return kTfLiteError;
  }
  const tflite::Buffer* buffer = buffers->Get(t->buffer());
  // Offsets 0 and 1 both mean that the data is not stored after the flatbuffer; a larger value is
  // a real position there.
  if (buffer->offset() > 1) {
    Report("Tensor %d uses buffer data outside the flatbuffer; not supported.\n", index);
    return kTfLiteError;
  }
  const auto* data = buffer->data();
  // Whether a tensor is constant depends on its buffer alone: a missing or empty buffer makes it a
  // variable or a read-write tensor that gets memory from the interpreter.
  bool constant = data != nullptr && data->size() > 0;
  if (constant && out->is_variable) {
    Report("Tensor %d is a variable tensor with buffer or external buffer. It's not supported "
           "now.\n",
           index);
    return kTfLiteError;
  }
  if (constant) {
    size_t element = compat::ElementSize(out->type);
    // Types without a fixed element size report 0 here; their data is taken with the length the
    // buffer has, without a size or alignment check.
    if (element != 0) {
      // The comparison is exact. Weights of 24 bytes fit [2, 3] floats (6 * 4 = 24), but with the
      // shape changed to [2, 4] they would need 32 and the model is refused.
      if (static_cast<uint64_t>(data->size()) != elements * element) {
        Report("Tensor %d has %u bytes of data for %u elements of type %s.\n", index,
               static_cast<unsigned>(data->size()), static_cast<unsigned>(elements),
               TfLiteTypeGetName(out->type));
        return kTfLiteError;
      }
      // Kernels read the data in place through typed pointers, so it has to be aligned like its
      // element: 4 for a float, 8 for a double, and no more than 8 for a 16-byte element.
      size_t alignment = element > 8 ? 8 : element;
      if (reinterpret_cast<uintptr_t>(data->data()) % alignment != 0) {
        Report("The data of tensor %d is not aligned for its type.\n", index);
        return kTfLiteError;
      }
    }
    // The const_cast only fits the field's type. kTfLiteMmapRo marks the bytes as read-only, and
    // the input check in Read and the output check in ReadOperators use this mark to keep writers
    // away.
    out->allocation_type = kTfLiteMmapRo;
    out->data.raw = const_cast<char*>(reinterpret_cast<const char*>(data->data()));
    out->bytes = data->size();
    return kTfLiteOk;
  }
  out->allocation_type = out->is_variable ? kTfLiteArenaRwPersistent : kTfLiteArenaRw;
  if (out->is_variable) {
    // A variable has to have a known size because it is filled on allocation and reset, so failure
    // is an error here, while for an ordinary tensor it just gives 0 bytes.
    if (!compat::ByteSize(out->type, out->dims, &out->bytes)) {
      Report("Variable tensor %d has an unsupported type or size.\n", index);
      return kTfLiteError;
    }
    // Tensors are read in index order, so variables_ is ascending.
    interpreter_->variables_.push_back(index);
  } else if (!compat::ByteSize(out->type, out->dims, &out->bytes)) {
    out->bytes = 0;  // no fixed size: never placed in memory
  }
  return kTfLiteOk;
}

// Copies the scales and zero points into a TfLiteAffineQuantization owned by the tensor. Needs
// out->dims to be set already.
TfLiteStatus ModelReader::ReadQuantization(int index, const tflite::QuantizationParameters* q,
                                      TfLiteTensor* out) {
  // Without scales the tensor counts as not quantized, whatever else the record holds.
  if (q == nullptr || q->scale() == nullptr || q->scale()->size() == 0) return kTfLiteOk;
  const auto* scale = q->scale();
  const auto* zero_point = q->zero_point();
  int count = static_cast<int>(scale->size());
  // The copy loop below reads both lists with the same index, so they have to be equally long.
  if (zero_point == nullptr || zero_point->size() != scale->size()) {
    Report("Tensor %d has %d scales but a different number of zero points.\n", index, count);
    return kTfLiteError;
  }
  int dimension = q->quantized_dimension();
  // Several scales mean one per slice along the quantized dimension. With scales {0.5, 2} and
  // dimension 0, a [2, 2] tensor passes because dims[0] is 2. The range tests come first since
  // they protect the subscript. A single scale covers the whole tensor, so its dimension is not
  // checked.
  if (count != 1 && (dimension < 0 || dimension >= out->dims->size ||
                     out->dims->data[dimension] != count)) {
    Report("Tensor %d has %d scales, which do not match quantized dimension %d.\n", index, count,
           dimension);
    return kTfLiteError;
  }
  auto* affine = static_cast<TfLiteAffineQuantization*>(calloc(1, sizeof(TfLiteAffineQuantization)));
  if (affine == nullptr) return kTfLiteError;
  // The record is attached to the tensor before its arrays are created, so the error returns below
  // can leave without freeing it: it stays reachable through the tensor.
  out->quantization.type = kTfLiteAffineQuantization;
  out->quantization.params = affine;
  affine->scale = TfLiteFloatArrayCreate(count);
  affine->zero_point = TfLiteIntArrayCreate(count);
  affine->quantized_dimension = dimension;
  if (affine->scale == nullptr || affine->zero_point == nullptr) return kTfLiteError;
  for (int i = 0; i < count; ++i) {
    int64_t zp = zero_point->Get(static_cast<flatbuffers::uoffset_t>(i));
    // The file stores zero points in 64 bits and the run time in 32; a value that does not fit is
    // refused instead of being cut off.
    if (zp < INT32_MIN || zp > INT32_MAX) {
      Report("Tensor %d has a zero point outside the 32-bit range.\n", index);
      return kTfLiteError;
    }
    affine->scale->data[i] = scale->Get(static_cast<flatbuffers::uoffset_t>(i));
    affine->zero_point->data[i] = static_cast<int>(zp);
  }
  // The older params pair holds just one scale. For per-axis tensors it keeps scale 0, and kernels
  // have to read the affine record.
  if (count == 1) {
    out->params.scale = affine->scale->data[0];
    out->params.zero_point = affine->zero_point->data[0];
  }
  return kTfLiteOk;
}

// Turns the options table of a built-in operator into the C struct its kernel expects. Each record
// is stored in *builtin_data before its fields are read, so it already belongs to the node if a
// field turns out to be invalid. A break out of the switch means an unsupported activation and
// leads to the shared message at the end; the other outcomes return directly.
TfLiteStatus ModelReader::ParseBuiltinData(const tflite::Operator* op, int32_t code,
                                      void** builtin_data) {
  *builtin_data = nullptr;
  switch (code) {
    case tflite::BuiltinOperator_FULLY_CONNECTED: {
      auto* params = NewParams<TfLiteFullyConnectedParams>();
      if (params == nullptr) return kTfLiteError;
      *builtin_data = params;
      // A missing options table is accepted: the record then keeps its zeros.
      if (const auto* o = op->builtin_options_as_FullyConnectedOptions()) {
        if (!ConvertActivation(o->fused_activation_function(), &params->activation)) break;
        // The lower end needs no test, only the upper one, before the value is cast to the
        // run-time enum of the same numbering.
        if (o->weights_format() > tflite::FullyConnectedOptionsWeightsFormat_SHUFFLED4x16INT8) {
          Report("Unhandled fully-connected weights format.\n");
          return kTfLiteError;
        }
        params->weights_format = static_cast<TfLiteFullyConnectedWeightsFormat>(o->weights_format());
        params->keep_num_dims = o->keep_num_dims();
        params->asymmetric_quantize_inputs = o->asymmetric_quantize_inputs();
        // Cannot be a plain cast like the weights format, because tensor types are numbered
        // differently in the file and at run time.
        if (!ConvertTensorType(o->quantized_bias_type(), &params->quantized_bias_type)) {
          Report("Unsupported data type %d for the quantized bias.\n",
                 static_cast<int>(o->quantized_bias_type()));
          return kTfLiteError;
        }
      }
      return kTfLiteOk;
    }
    case tflite::BuiltinOperator_SOFTMAX: {
      auto* params = NewParams<TfLiteSoftmaxParams>();
      if (params == nullptr) return kTfLiteError;
      *builtin_data = params;
      if (const auto* o = op->builtin_options_as_SoftmaxOptions()) params->beta = o->beta();
      return kTfLiteOk;
    }
    case tflite::BuiltinOperator_SVDF: {
      auto* params = NewParams<TfLiteSVDFParams>();
      if (params == nullptr) return kTfLiteError;
      *builtin_data = params;
      if (const auto* o = op->builtin_options_as_SVDFOptions()) {
        params->rank = o->rank();
        if (!ConvertActivation(o->fused_activation_function(), &params->activation)) break;
        params->asymmetric_quantize_inputs = o->asymmetric_quantize_inputs();
      }
      return kTfLiteOk;
    }
    case tflite::BuiltinOperator_LSTM: {
      auto* params = NewParams<TfLiteLSTMParams>();
      if (params == nullptr) return kTfLiteError;
      *builtin_data = params;
      const auto* o = op->builtin_options_as_LSTMOptions();
      // Unlike the three operators above, LSTM is refused without its options.
      if (o == nullptr) {
        Report("No valid LSTM builtin options exist");
        return kTfLiteError;
      }
      if (!ConvertActivation(o->fused_activation_function(), &params->activation)) break;
      params->cell_clip = o->cell_clip();
      params->proj_clip = o->proj_clip();
      if (o->kernel_type() > tflite::LSTMKernelType_BASIC) {
        Report("Unhandled LSTM kernel type: %d", static_cast<int>(o->kernel_type()));
        return kTfLiteError;
      }
      params->kernel_type = static_cast<TfLiteLSTMKernelType>(o->kernel_type());
      params->asymmetric_quantize_inputs = o->asymmetric_quantize_inputs();
      return kTfLiteOk;
    }
    default:
      // Operators without a parameter record here get none.
      return kTfLiteOk;
  }
  // Reached only through a break, that is, after ConvertActivation returned false.
  Report("Unsupported fused activation function in operator %s.\n",
         OperatorName(code, nullptr).c_str());
  return kTfLiteError;
}

// Creates one node per operator in file order, which is also the execution order. For each
// operator it copies the index lists, applies the single-writer rule, parses the parameters and
// runs the kernel's init. Needs op_codes_, tensors_ and inputs_ to be complete.
TfLiteStatus ModelReader::ReadOperators(const tflite::SubGraph* subgraph) {
  const auto* operators = subgraph->operators();
  if (operators == nullptr) return kTfLiteOk;
  Interpreter& in = *interpreter_;
  int tensor_count = static_cast<int>(in.tensors_.size());
  // Single-writer rule: state per tensor, 1 = read so far, 2 = written.
  std::vector<uint8_t> seen(static_cast<size_t>(tensor_count), 0);
  // Subgraph inputs count as read before the first operator, so an operator that lists one as
  // output is refused.
  for (int index : in.inputs_) seen[static_cast<size_t>(index)] = 1;
  in.nodes_.reserve(operators->size());
  for (flatbuffers::uoffset_t i = 0; i < operators->size(); ++i) {
    const tflite::Operator* op = operators->Get(i);
    // Also covers a model without operator codes: op_codes_ is then empty and the first operator
    // is refused.
    if (op->opcode_index() >= op_codes_.size()) {
      Report("Missing registration for opcode_index %d\n", static_cast<int>(op->opcode_index()));
      return kTfLiteError;
    }
    const OpCode& code = op_codes_[op->opcode_index()];
    if (op->large_custom_options_offset() > 1) {
      Report("Custom options outside the flatbuffer are not supported.\n");
      return kTfLiteError;
    }

    // The node owns what is created from here on, whatever happens next.
    in.nodes_.emplace_back();
    TfLiteNode& node = in.nodes_.back().first;
    TfLiteRegistration& registration = in.nodes_.back().second;
    memset(&node, 0, sizeof node);
    memset(&registration, 0, sizeof registration);
    // node_names_ and node_unresolved_ run parallel to nodes_, so each operator has to add one
    // entry to all three.
    in.node_names_.push_back(OperatorName(code.code, code.custom_name));
    in.node_unresolved_.push_back(true);  // no free() until init has run
    // Gives a node whose custom operator is unknown its code, name and version. For a resolved one
    // the whole struct is replaced further down.
    registration.builtin_code = code.code;
    registration.custom_name = code.custom_name;
    registration.version = code.version;

    bool ok = true;
    // An input of -1 is an omitted optional operand; outputs and intermediates have to name real
    // tensors.
    node.inputs = ConvertIndices(op->inputs(), -1, tensor_count, &ok);
    node.outputs = ConvertIndices(op->outputs(), 0, tensor_count, &ok);
    node.intermediates = ConvertIndices(op->intermediates(), 0, tensor_count, &ok);
    node.temporaries = TfLiteIntArrayCreate(0);
    if (!ok || node.temporaries == nullptr) {
      Report("Invalid tensor index in operator %d.\n", static_cast<int>(i));
      return kTfLiteError;
    }
    // Inputs are marked before the outputs are checked, so an operator that writes its own input
    // is refused. A tensor already marked 2 keeps that mark: reading the result of an earlier
    // operator is the normal case.
    for (int k = 0; k < node.inputs->size; ++k) {
      int t = node.inputs->data[k];
      if (t >= 0 && seen[static_cast<size_t>(t)] == 0) seen[static_cast<size_t>(t)] = 1;
    }
    for (int k = 0; k < node.outputs->size; ++k) {
      size_t t = static_cast<size_t>(node.outputs->data[k]);
      const TfLiteTensor& tensor = in.tensors_[t];
      // Any earlier mark forbids the write. If two operators list tensor 3 as output, the first
      // sets its mark to 2 and the second is refused; the same happens when one operator lists it
      // twice. The allocation type catches constants and variables that no operator has read yet.
      if (seen[t] != 0 || tensor.allocation_type != kTfLiteArenaRw) {
        Report("Operator %d writes tensor %d, which is constant, variable, a subgraph input, "
               "or read or written by an earlier operator.\n",
               static_cast<int>(i), static_cast<int>(t));
        return kTfLiteError;
      }
      seen[t] = 2;
    }

    const auto* custom_options = op->custom_options();
    const char* init_data = nullptr;
    size_t init_length = 0;
    // The init call below gets different things: a custom kernel gets its raw option bytes and
    // their length, a built-in one a pointer to its parameter struct with length 0.
    if (code.code == tflite::BuiltinOperator_CUSTOM) {
      if (custom_options != nullptr) {
        init_data = reinterpret_cast<const char*>(custom_options->data());
        init_length = custom_options->size();
      }
    } else {
      // Only a message: the build goes on and the options are ignored.
      if (custom_options != nullptr) {
        Report("Found builtin operator %s with custom options.\n",
               in.node_names_.back().c_str());
      }
      TF_LITE_ENSURE_STATUS(ParseBuiltinData(op, code.code, &node.builtin_data));
      init_data = reinterpret_cast<const char*>(node.builtin_data);
    }
    // The node stays in the list with node_unresolved_ still true and without user_data, since
    // there is no kernel to call.
    if (code.registration == nullptr) continue;  // unknown custom operator
    registration = *code.registration;
    // Tests the code in the copied registration, not the one from the model, so it depends on what
    // the resolver filled in.
    if (registration.builtin_code == tflite::BuiltinOperator_CUSTOM) {
      node.custom_initial_data = init_data;
      node.custom_initial_data_size = static_cast<int>(init_length);
    }
    void* user_data = nullptr;
    if (registration.init != nullptr) {
      user_data = registration.init(&in.context_, init_data, init_length);
      // Null is a legal result of init, so failure has its own marker value. Returning here keeps
      // that marker out of node.user_data.
      if (user_data == TfLiteKernelInitFailed()) {
        Report("Failed to initialize kernel.");
        return kTfLiteError;
      }
    }
    node.user_data = user_data;
    in.node_unresolved_.back() = false;
  }
  return kTfLiteOk;
}

}  // namespace compat

// Messages of the build, and later of the interpreter, go to the reporter the model was loaded
// with.
InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver)
    : model_(model), op_resolver_(op_resolver), error_reporter_(model.error_reporter()) {}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter) {
  if (interpreter == nullptr) return kTfLiteError;
  // Done before anything can fail, so an interpreter the caller already held is destroyed even if
  // the new build does not succeed.
  interpreter->reset();
  if (!model_.initialized()) {
    error_reporter_->Report("Null pointer passed in as model.");
    return kTfLiteError;
  }
  // Held locally until the read has succeeded; on an error the unique_ptr destroys the half-built
  // interpreter.
  std::unique_ptr<Interpreter> built(new Interpreter(error_reporter_));
  compat::ModelReader reader(model_.GetModel(), op_resolver_, error_reporter_, built.get());
  TfLiteStatus status = reader.Read();
  if (status != kTfLiteOk) return status;
  *interpreter = std::move(built);
  return kTfLiteOk;
}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter,
                                            int num_threads) {
  TfLiteStatus status = (*this)(interpreter);
  // Runs only after a successful build, when there is an interpreter to call.
  if (status == kTfLiteOk) status = (*interpreter)->SetNumThreads(num_threads);
  if (status != kTfLiteOk) interpreter->reset();
  return status;
}

}  // namespace tflite
