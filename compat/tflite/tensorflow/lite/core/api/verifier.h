// An extra check a caller can run over model bytes before they are used.
#ifndef TENSORFLOW_LITE_CORE_API_VERIFIER_H_
#define TENSORFLOW_LITE_CORE_API_VERIFIER_H_

#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

class TfLiteVerifier {
 public:
  virtual ~TfLiteVerifier() = default;
  // True when the `length` bytes at `data` are acceptable.
  virtual bool Verify(const char* data, int length, ErrorReporter* reporter) = 0;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_CORE_API_VERIFIER_H_
