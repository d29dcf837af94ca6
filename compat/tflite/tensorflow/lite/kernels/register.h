// TensorFlow Lite's register.h declares its resolver of every built-in
// kernel, which the compact runtime does not have; the registration
// functions of the built-in kernels are declared in builtin_op_kernels.h,
// as in TensorFlow Lite, and this header deliberately does not include it,
// so code that needs them includes builtin_op_kernels.h against either
// runtime.
#ifndef TENSORFLOW_LITE_KERNELS_REGISTER_H_
#define TENSORFLOW_LITE_KERNELS_REGISTER_H_

#include "tensorflow/lite/mutable_op_resolver.h"

#endif  // TENSORFLOW_LITE_KERNELS_REGISTER_H_
