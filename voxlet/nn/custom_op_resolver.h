// The operator resolver of the library's TensorFlow Lite models.
//
// Exactly five registrations: the built-in FULLY_CONNECTED (versions 1-3),
// LSTM (1-3), SOFTMAX (1-2) and SVDF (1-2) kernels and the custom operator
// "Svdf3D" (version 1, qax/tflite/kernels/svdf_3d). A model that uses any
// other operator or version fails to give an interpreter. Registrations are
// copied into each interpreter built with the resolver, so the resolver may
// be released once the interpreter exists.
#ifndef VOXLET_NN_CUSTOM_OP_RESOLVER_H_
#define VOXLET_NN_CUSTOM_OP_RESOLVER_H_

#include "tensorflow/lite/mutable_op_resolver.h"

namespace voxlet {

class HotwordSpeakerIdCustomOpResolver : public tflite::MutableOpResolver {
 public:
  HotwordSpeakerIdCustomOpResolver();
};

}  // namespace voxlet

#endif  // VOXLET_NN_CUSTOM_OP_RESOLVER_H_
