/* Older include path of the C kernel interface. */
#ifndef TENSORFLOW_LITE_C_COMMON_H_
#define TENSORFLOW_LITE_C_COMMON_H_

#include "tensorflow/lite/core/c/common.h"

#endif  /* TENSORFLOW_LITE_C_COMMON_H_ */
