/*
 * Fills the resolver's lookup tables in its constructor, so an instance is ready for use as soon
 * as it exists.
 */
#include "voxlet/nn/custom_op_resolver.h"

#include "qax/tflite/kernels/svdf_3d.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"

namespace voxlet {

HotwordSpeakerIdCustomOpResolver::HotwordSpeakerIdCustomOpResolver() {
  // The last two arguments are the lowest and highest version, both included.
  AddBuiltin(tflite::BuiltinOperator_FULLY_CONNECTED,
             tflite::ops::builtin::Register_FULLY_CONNECTED(), 1, 3);
  AddBuiltin(tflite::BuiltinOperator_LSTM, tflite::ops::builtin::Register_LSTM(), 1, 3);
  AddBuiltin(tflite::BuiltinOperator_SOFTMAX, tflite::ops::builtin::Register_SOFTMAX(), 1, 2);
  AddBuiltin(tflite::BuiltinOperator_SVDF, tflite::ops::builtin::Register_SVDF(), 1, 2);
  AddCustom(kSvdf3dOpName, Register_SVDF_3D(), 1);
}

}  // namespace voxlet
