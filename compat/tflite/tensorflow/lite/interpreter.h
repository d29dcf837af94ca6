// The interpreter of the compact TensorFlow Lite runtime: the tensors and the
// operator nodes of one subgraph, built by InterpreterBuilder.
//
// Memory. Constant tensors point into the model bytes. Every other tensor
// with a fixed element size (read-write, variable and the kernels' persistent
// temporaries) gets a 16-byte aligned slice of one zero-filled block that
// AllocateTensors plans after all nodes have been prepared; Invoke allocates
// nothing. A re-plan keeps the contents of persistent tensors whose size did
// not change. Variable tensors are zero-filled at the end of every
// AllocateTensors and by ResetVariableTensors (INT8 ones with their zero
// point).
//
// Graph rules checked when the interpreter is built (they make every shape a
// kernel checks in prepare still hold when it runs): each tensor is written by
// at most one operator, after every operator that reads it; no operator
// writes a constant, a variable or a subgraph input; subgraph inputs are
// read-write tensors (callers write them).
#ifndef TENSORFLOW_LITE_INTERPRETER_H_
#define TENSORFLOW_LITE_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/core/c/common.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

class InterpreterBuilder;
namespace compat {
class ModelReader;
}  // namespace compat

// The run-time type of a C++ element type.
template <typename T>
constexpr TfLiteType typeToTfLiteType() {
  return kTfLiteNoType;
}
template <> constexpr TfLiteType typeToTfLiteType<float>() { return kTfLiteFloat32; }
template <> constexpr TfLiteType typeToTfLiteType<double>() { return kTfLiteFloat64; }
template <> constexpr TfLiteType typeToTfLiteType<int32_t>() { return kTfLiteInt32; }
template <> constexpr TfLiteType typeToTfLiteType<uint32_t>() { return kTfLiteUInt32; }
template <> constexpr TfLiteType typeToTfLiteType<int64_t>() { return kTfLiteInt64; }
template <> constexpr TfLiteType typeToTfLiteType<uint64_t>() { return kTfLiteUInt64; }
template <> constexpr TfLiteType typeToTfLiteType<int16_t>() { return kTfLiteInt16; }
template <> constexpr TfLiteType typeToTfLiteType<uint16_t>() { return kTfLiteUInt16; }
template <> constexpr TfLiteType typeToTfLiteType<int8_t>() { return kTfLiteInt8; }
template <> constexpr TfLiteType typeToTfLiteType<uint8_t>() { return kTfLiteUInt8; }
template <> constexpr TfLiteType typeToTfLiteType<bool>() { return kTfLiteBool; }

class Interpreter {
 public:
  explicit Interpreter(ErrorReporter* error_reporter = DefaultErrorReporter());
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Prepares every node in execution order, plans the tensor memory and
  // zero-fills the variables. Must succeed before Invoke.
  TfLiteStatus AllocateTensors();
  // Runs the nodes in order; stops at the first that fails.
  TfLiteStatus Invoke();
  // Zero-fills every variable tensor.
  TfLiteStatus ResetVariableTensors();
  // Accepted for compatibility; the compact runtime runs on the calling thread.
  TfLiteStatus SetNumThreads(int num_threads);

  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  const std::vector<int>& variables() const { return variables_; }
  const char* GetInputName(int index) const;
  const char* GetOutputName(int index) const;

  size_t tensors_size() const { return tensors_.size(); }
  size_t nodes_size() const { return nodes_.size(); }
  // Null when the index is out of range.
  TfLiteTensor* tensor(int tensor_index);
  const TfLiteTensor* tensor(int tensor_index) const;
  TfLiteTensor* input_tensor(size_t index);
  TfLiteTensor* output_tensor(size_t index);
  const std::pair<TfLiteNode, TfLiteRegistration>* node_and_registration(int node_index) const;

  // The tensor's data as T*, null when the index is out of range or the
  // tensor's type is not T's.
  template <class T>
  T* typed_tensor(int tensor_index) {
    TfLiteTensor* t = tensor(tensor_index);
    if (t == nullptr || t->type != typeToTfLiteType<T>()) return nullptr;
    return reinterpret_cast<T*>(t->data.raw);
  }
  template <class T>
  T* typed_input_tensor(int index) {
    if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) return nullptr;
    return typed_tensor<T>(inputs_[static_cast<size_t>(index)]);
  }
  template <class T>
  T* typed_output_tensor(int index) {
    if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
    return typed_tensor<T>(outputs_[static_cast<size_t>(index)]);
  }

  ErrorReporter* error_reporter() const { return error_reporter_; }

 private:
  friend class InterpreterBuilder;
  friend class compat::ModelReader;

  // Called through the context.
  static TfLiteStatus ResizeTensorThunk(TfLiteContext* context, TfLiteTensor* tensor,
                                        TfLiteIntArray* new_size);
  static void ReportErrorThunk(TfLiteContext* context, const char* format, ...);
  static TfLiteStatus AddTensorsThunk(TfLiteContext* context, int tensors_to_add,
                                      int* first_new_tensor_index);
  static TfLiteTensor* GetTensorThunk(const TfLiteContext* context, int tensor_index);

  TfLiteStatus ResizeTensor(TfLiteTensor* tensor, TfLiteIntArray* new_size);
  TfLiteStatus AddTensors(int tensors_to_add, int* first_new_tensor_index);
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SyncContext();
  TfLiteStatus PlanMemory();
  void ResetVariables();

  ErrorReporter* error_reporter_;
  TfLiteContext context_;
  std::vector<TfLiteTensor> tensors_;
  // Node, and the copy of its kernel's registration (resolved or not).
  std::vector<std::pair<TfLiteNode, TfLiteRegistration>> nodes_;
  std::vector<std::string> node_names_;
  std::vector<bool> node_unresolved_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<int> variables_;
  // The tensor memory block (raw allocation, and its 16-byte aligned start)
  // and the plan it was laid out for: per tensor, offset + 1 (0 = no slice)
  // and size.
  void* arena_raw_ = nullptr;
  char* arena_ = nullptr;
  std::vector<std::pair<size_t, size_t>> plan_;
  bool invokable_ = false;
  bool invoking_ = false;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_INTERPRETER_H_
