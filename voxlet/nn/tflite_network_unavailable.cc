// The TensorFlow Lite seam of builds without the TensorFlow Lite networks:
// type-2 networks are refused when their data is created, so no state,
// reset or evaluation of one can ever be reached.
#include "voxlet/base/log.h"
#include "voxlet/nn/tflite_network.h"

namespace voxlet {

bool tflite_network_data_alloc(const NeuralNetConfig* /*config*/, NeuralNetData* /*data*/,
                               Arena* /*arena*/) {
  log_message("TensorFlow Lite networks are not available in this build.\n");
  return false;
}

int32_t tflite_network_state_alloc(const NeuralNetData* /*data*/, NeuralNetState* /*state*/,
                                   Arena* /*arena*/) {
  log_message("TensorFlow Lite networks are not available in this build.\n");
  return -1;
}

void tflite_network_state_reset(NeuralNetState* /*state*/) {}

void tflite_network_evaluate(const int16_t* /*input*/, const NeuralNetData* /*data*/,
                             NeuralNetState* /*state*/) {}

void tflite_network_data_release(NeuralNetData* /*data*/) {}

void tflite_network_state_release(NeuralNetState* /*state*/) {}

}  // namespace voxlet
