// Fatal assertions of kernels. The compact runtime writes the failed
// condition and "\nFATAL\n" to standard error and aborts, as TensorFlow
// Lite's own builds do; kernels that must survive bad models report errors
// instead.
#ifndef TENSORFLOW_LITE_KERNELS_OP_MACROS_H_
#define TENSORFLOW_LITE_KERNELS_OP_MACROS_H_

#include <cstdio>
#include <cstdlib>

#define TF_LITE_FATAL(msg)              \
  do {                                  \
    fprintf(stderr, "%s", (msg));       \
    fprintf(stderr, "\nFATAL\n");       \
    abort();                            \
  } while (0)

#define TF_LITE_ASSERT(x)      \
  do {                         \
    if (!(x)) TF_LITE_FATAL(#x); \
  } while (0)

#endif  // TENSORFLOW_LITE_KERNELS_OP_MACROS_H_
