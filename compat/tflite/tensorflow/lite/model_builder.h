// A TensorFlow Lite model read in place from caller-owned bytes.
//
// The bytes are not copied: constant tensors point into them, so they must
// stay alive and unchanged for as long as the model and every interpreter
// built from it. Both builders check the length, the file identifier "TFL3"
// and the 4-byte alignment of the bytes, and run the FlatBuffers verifier
// over the whole buffer, so that later readers only see offsets and vectors
// that lie inside it.
#ifndef TENSORFLOW_LITE_MODEL_BUILDER_H_
#define TENSORFLOW_LITE_MODEL_BUILDER_H_

#include <cstddef>
#include <memory>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/core/api/verifier.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

class FlatBufferModel {
 public:
  // Null on failure (reported through error_reporter).
  static std::unique_ptr<FlatBufferModel> BuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      ErrorReporter* error_reporter = DefaultErrorReporter());
  // The same, after extra_verifier (when given) accepted the bytes.
  static std::unique_ptr<FlatBufferModel> VerifyAndBuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      TfLiteVerifier* extra_verifier = nullptr,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  FlatBufferModel(const FlatBufferModel&) = delete;
  FlatBufferModel& operator=(const FlatBufferModel&) = delete;

  const tflite::Model* GetModel() const { return model_; }
  const tflite::Model* operator->() const { return model_; }
  ErrorReporter* error_reporter() const { return error_reporter_; }
  bool initialized() const { return model_ != nullptr; }
  const char* buffer() const { return buffer_; }
  size_t buffer_size() const { return size_; }

 private:
  FlatBufferModel(const char* buffer, size_t size, const tflite::Model* model,
                  ErrorReporter* error_reporter)
      : buffer_(buffer), size_(size), model_(model), error_reporter_(error_reporter) {}

  const char* buffer_;
  size_t size_;
  const tflite::Model* model_;
  ErrorReporter* error_reporter_;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_MODEL_BUILDER_H_
