// The seam between the network engine (neural_net.h) and the TensorFlow Lite
// runtime, for networks of model type 2.
//
// neural_net_data_alloc, neural_net_state_alloc, neural_net_state_reset,
// neural_net_evaluate and the two release functions call these for a type-2
// network; everything else (sizes, the output function, the returned
// probabilities) is shared with native networks.
//
// What the engine has done before each call, and what the implementation does:
//
//  tflite_network_data_alloc(config, data, arena)
//    Before: config->num_layers was checked to be 2 (the check line of
//    voxlet/nn/structs_alloc); data->layers holds two LayerData with the
//    configured values copied (index 0 and 1, no patch derivation);
//    data->model_output_scale and output_function are set.
//    Does: build the model from config->external_model /
//    external_model_size in place (the bytes outlive the data), store it in
//    data->tflite_model_wrapper, build a temporary interpreter, and set
//    data->layers[0].input_dimension to the element count of input tensor 0
//    and data->layers[1].output_dimension to that of output tensor 0.
//    Returns false after logging when any step fails.
//
//  tflite_network_state_alloc(data, state, arena)
//    Does: build the interpreter (tensors allocated) into
//    state->tflite_interpreter_wrapper; return the number of outputs: layer
//    1's output_dimension plus the element count of an output tensor whose
//    name begins with "aux_output_layer". Returns -1 after logging on
//    failure.
//    After: the engine allocates last_layer_output, output_function_work and
//    output of that many elements and resets the state.
//
//  tflite_network_state_reset(state)
//    Does: zero-fill every variable tensor of the interpreter. The engine has
//    already zeroed last_layer_output, output_function_work and output.
//
//  tflite_network_evaluate(input, data, state)
//    input holds neural_net_input_size(data) = layers[0].input_dimension
//    features. Does: input[i] / layers[0].output_scale into input tensor 0,
//    invoke, then auxiliary outputs first and the main outputs after them,
//    each multiplied by model_output_scale and saturated to int32, into
//    state->last_layer_output. The engine then runs the output function with
//    a = layers[1].output_scale.
//
//  tflite_network_data_release(data), tflite_network_state_release(state)
//    Free what the model and interpreter hold outside the arena (the arena
//    frees raw blocks and runs no destructors); called by
//    neural_net_data_release / neural_net_state_release before the owner
//    releases its arena. Must accept a null wrapper.
//
// Two implementations exist: tflite_network_unavailable.cc, which refuses
// type-2 networks at data creation ("TensorFlow Lite networks are not
// available in this build.\n"), and the TensorFlow Lite one. The build picks
// the second when the CMake variable VOXLET_NN_TFLITE_NETWORK_SOURCES names
// its sources (set by voxlet/nn/tflite.cmake, included before the choice).
#ifndef VOXLET_NN_TFLITE_NETWORK_H_
#define VOXLET_NN_TFLITE_NETWORK_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/nn/config.h"
#include "voxlet/nn/neural_net.h"

namespace voxlet {

bool tflite_network_data_alloc(const NeuralNetConfig* config, NeuralNetData* data, Arena* arena);
int32_t tflite_network_state_alloc(const NeuralNetData* data, NeuralNetState* state, Arena* arena);
void tflite_network_state_reset(NeuralNetState* state);
void tflite_network_evaluate(const int16_t* input, const NeuralNetData* data,
                             NeuralNetState* state);
void tflite_network_data_release(NeuralNetData* data);
void tflite_network_state_release(NeuralNetState* state);

}  // namespace voxlet

#endif  // VOXLET_NN_TFLITE_NETWORK_H_
