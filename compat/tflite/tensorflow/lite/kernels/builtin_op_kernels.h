// Registrations of the built-in kernels the compact runtime provides:
// FULLY_CONNECTED (float; hybrid with int8/uint8 weights), LSTM (float, full
// kernel), SOFTMAX (float) and SVDF (float; hybrid with int8/uint8 weights).
#ifndef TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_
#define TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_

#include "tensorflow/lite/core/c/common.h"

namespace tflite {
namespace ops {
namespace builtin {

TfLiteRegistration* Register_FULLY_CONNECTED();
TfLiteRegistration* Register_LSTM();
TfLiteRegistration* Register_SOFTMAX();
TfLiteRegistration* Register_SVDF();

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_
