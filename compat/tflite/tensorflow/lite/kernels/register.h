// The built-in kernel registrations (see builtin_op_kernels.h).
#ifndef TENSORFLOW_LITE_KERNELS_REGISTER_H_
#define TENSORFLOW_LITE_KERNELS_REGISTER_H_

#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/mutable_op_resolver.h"

#endif  // TENSORFLOW_LITE_KERNELS_REGISTER_H_
