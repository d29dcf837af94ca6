// Builds an Interpreter from a verified FlatBufferModel and an operator
// resolver.
#ifndef TENSORFLOW_LITE_INTERPRETER_BUILDER_H_
#define TENSORFLOW_LITE_INTERPRETER_BUILDER_H_

#include <memory>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/core/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"

namespace tflite {

class InterpreterBuilder {
 public:
  // Both must outlive the builder; the model (and its bytes) must also
  // outlive every interpreter built from it. The resolver need not.
  InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver);
  InterpreterBuilder(const InterpreterBuilder&) = delete;
  InterpreterBuilder& operator=(const InterpreterBuilder&) = delete;

  // Checks the schema version, resolves every operator code of the model
  // (a built-in operator without a registration of its version fails the
  // build; an unknown custom operator is left for AllocateTensors to refuse),
  // reads the tensors of subgraph 0 and creates its nodes, running each
  // kernel's init. On failure *interpreter is null.
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter, int num_threads);

 private:
  const FlatBufferModel& model_;
  const OpResolver& op_resolver_;
  ErrorReporter* error_reporter_;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_INTERPRETER_BUILDER_H_
