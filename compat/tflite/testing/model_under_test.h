// Test helper: a model written from a TfliteModelDef, loaded from aligned
// bytes with a capturing error reporter, built into an interpreter and its
// tensors allocated, as far as each step succeeds. Works against the compact
// runtime and against TensorFlow Lite itself.
#ifndef COMPAT_TFLITE_TESTING_MODEL_UNDER_TEST_H_
#define COMPAT_TFLITE_TESTING_MODEL_UNDER_TEST_H_

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/mutable_op_resolver.h"

namespace voxlet {

// Collects every reported message as one line: "\n" is appended unless the
// message already ends with one.
class CapturingReporter : public tflite::ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char line[2048];
    // A message over 2047 characters is cut in the text, while n still counts its full length.
    int n = vsnprintf(line, sizeof line, format, args);
    text_ += line;
    // The empty check keeps back() off an empty string. An empty message adds a line only when
    // nothing is collected yet; later the newline of the message before it already satisfies the
    // test.
    if (text_.empty() || text_.back() != '\n') text_ += "\n";
    return n;
  }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// The four built-in kernels with the versions the library registers.
inline void add_builtin_kernels(tflite::MutableOpResolver* resolver) {
  // The last two arguments are the lowest and highest version, so this kernel answers for versions
  // 1, 2 and 3.
  resolver->AddBuiltin(tflite::BuiltinOperator_FULLY_CONNECTED,
                       tflite::ops::builtin::Register_FULLY_CONNECTED(), 1, 3);
  resolver->AddBuiltin(tflite::BuiltinOperator_LSTM, tflite::ops::builtin::Register_LSTM(), 1, 3);
  resolver->AddBuiltin(tflite::BuiltinOperator_SOFTMAX, tflite::ops::builtin::Register_SOFTMAX(),
                       1, 2);
  resolver->AddBuiltin(tflite::BuiltinOperator_SVDF, tflite::ops::builtin::Register_SVDF(), 1, 2);
}

// The constructor loads, builds and allocates, and stops at the first step that fails; tests then
// ask loaded(), built() or ready() how far it came. Keep the object where it was constructed, as
// the model is given the address of reporter_.
class ModelUnderTest {
 public:
  ModelUnderTest(const TfliteModelDef& def, const tflite::OpResolver& resolver)
      : ModelUnderTest(tflite_model_write(def), resolver) {}

  ModelUnderTest(const std::vector<uint8_t>& file, const tflite::OpResolver& resolver)
      : bytes_(file) {
    // Loads from bytes_ and not from the argument: the model is read in place, so its bytes must
    // be aligned and live as long as this object.
    model_ = tflite::FlatBufferModel::BuildFromBuffer(bytes_.data(), bytes_.size(), &reporter_);
    if (model_ == nullptr) return;
    build_status_ = tflite::InterpreterBuilder(*model_, resolver)(&interpreter_);
    if (build_status_ != kTfLiteOk) return;
    allocate_status_ = interpreter_->AllocateTensors();
  }

  bool loaded() const { return model_ != nullptr; }
  bool built() const { return interpreter_ != nullptr; }
  // The tensor accessors and run() use interpreter_ without checking it, so a test should see
  // ready() true first.
  bool ready() const { return built() && allocate_status_ == kTfLiteOk; }
  TfLiteStatus build_status() const { return build_status_; }
  TfLiteStatus allocate_status() const { return allocate_status_; }
  tflite::Interpreter* interpreter() { return interpreter_.get(); }
  const std::string& messages() const { return reporter_.text(); }
  void clear_messages() { reporter_.clear(); }

  void set_input(size_t k, const std::vector<float>& values) {
    TfLiteTensor* t = interpreter_->input_tensor(k);
    // Copies the smaller of the two sizes. Three values for a four-float tensor write 12 of 16
    // bytes and leave the last float as it was; surplus values are dropped.
    memcpy(t->data.raw, values.data(), std::min(t->bytes, values.size() * sizeof(float)));
  }
  std::vector<float> output(size_t k) {
    const TfLiteTensor* t = interpreter_->output_tensor(k);
    const float* p = reinterpret_cast<const float*>(t->data.raw);
    // Returns a copy, which a later run does not change. The bytes are read as floats whatever the
    // tensor's type.
    return std::vector<float>(p, p + t->bytes / sizeof(float));
  }
  std::vector<int> output_shape(size_t k) {
    const TfLiteTensor* t = interpreter_->output_tensor(k);
    return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
  }
  // Sets input 0, invokes, returns output 0.
  std::vector<float> run(const std::vector<float>& input) {
    set_input(0, input);
    // The status is only stored: output 0 is returned even after a failed invoke, so check
    // invoke_status() before relying on it.
    invoke_status_ = interpreter_->Invoke();
    return output(0);
  }
  TfLiteStatus invoke_status() const { return invoke_status_; }

 private:
  // Members are destroyed in reverse order, so the interpreter goes before the model, and the
  // model before the reporter and bytes it points to. Keep this order.
  AlignedBytes bytes_;
  CapturingReporter reporter_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  // Starts as an error so that a step never reached does not read as a success.
  TfLiteStatus build_status_ = kTfLiteError;
  TfLiteStatus allocate_status_ = kTfLiteError;
  TfLiteStatus invoke_status_ = kTfLiteOk;
};

}  // namespace voxlet

#endif  // COMPAT_TFLITE_TESTING_MODEL_UNDER_TEST_H_
