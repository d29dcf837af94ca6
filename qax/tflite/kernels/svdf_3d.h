// Svdf3D: the multi-channel SVDF custom operator of TensorFlow Lite models.
//
// Each of C channels is an SVDF layer of its own (num_filters feature filters
// over the channel's slice of the input, a time filter over the last
// memory_size feature activations, rank filters summed per unit) and the
// channels' units are laid side by side in the output. See svdf_3d.cc for the
// tensors, the options and the arithmetic.
#ifndef QAX_TFLITE_KERNELS_SVDF_3D_H_
#define QAX_TFLITE_KERNELS_SVDF_3D_H_

#include "tensorflow/lite/c/common.h"

namespace voxlet {

// The custom operator's name in a model's operator codes.
constexpr char kSvdf3dOpName[] = "Svdf3D";

// The kernel's registration (version 1): init, free, prepare, invoke.
TfLiteRegistration* Register_SVDF_3D();

}  // namespace voxlet

#endif  // QAX_TFLITE_KERNELS_SVDF_3D_H_
