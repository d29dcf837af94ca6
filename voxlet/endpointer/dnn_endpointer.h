// The network-driven endpointer: where speech starts and ends in a mono
// 16-bit audio stream.
//
// One processing step:
//   audio -> front end (voxlet/frontend/frontend.h) -> one stacked window of
//   feature vectors -> network (voxlet/nn/neural_net.h) -> Q15 class
//   posteriors -> posterior of `target_class`, read as a signed 16-bit value,
//   against threshold x 32768 -> 0/1 -> state machine (ep_machine.h) ->
//   event (0 non-speech, 1 speech) and the step at which it began.
//
// A step covers stacker_step frame steps of audio (the front end consumes
// that many frames per window), so the event's start time is
//   event_frame_index x stacker_step x frame_step_ms.
//
// Three records, as everywhere in the library: the configuration
// (DnnEndpointerConfig, decoded from the model file), DnnEndpointerData
// (derived once, read-only, shared by any number of endpointers) and
// DnnEndpointerState (one per stream). Data and state come from arenas;
// processing never allocates.
#ifndef VOXLET_ENDPOINTER_DNN_ENDPOINTER_H_
#define VOXLET_ENDPOINTER_DNN_ENDPOINTER_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/endpointer/config.h"
#include "voxlet/endpointer/ep_machine.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/structs/model_files.h"

namespace voxlet {

// Creation parameters (not serialized).
struct DnnEndpointerParams {
  FrontendParams frontend_params;  // sample rate of the audio
};

struct DnnEndpointerData {
  DnnEndpointerConfig config;       // copy of the decoded configuration
  float threshold;                  // fraction of 1 that a posterior must reach
  int32_t num_targets;              // read, not used
  int32_t target_class;             // network output compared with the threshold
  FrontendData frontend_data;
  EndpointerMachineConfig ep_machine_config;
  NeuralNetData* ep_nn_data;
};

struct DnnEndpointerState {
  const DnnEndpointerData* data;
  FrontendState* frontend_state;          // one channel
  int32_t nn_input_size;                  // int16 values the network reads
  int16_t* nn_input;                      // one network input (room rounded up to 4)
  int32_t num_nn_outputs;
  NeuralNetState* nn_state;
  uint16_t* nn_output_posteriors;         // [num_nn_outputs] Q15, of the last output
  float* nn_output_float_posteriors;      // [num_nn_outputs] of the last output
  EndpointerMachineState* ep_machine_state;
  // Beyond the records above:
  FrontendToNNInputData view_input;       // one window of the front end's own contexts
  int32_t nn_input_room;                  // int16 values allocated at nn_input
  int32_t nn_output_ready;                // 1 when the last processed step had outputs
};

// Builds the run-time data from a decoded model file in `arena`: the front
// end for params->frontend_params (no context overrides), the machine
// configuration, and the network (stacker step 0). Returns null after logging
// when the front end or the network cannot be built, when the file has no
// network, or when target_class is not one of the network's outputs.
DnnEndpointerData* dnn_endpointer_data_init(const DnnEndpointerDataFile* file,
                                            const DnnEndpointerParams* params, Arena* arena);

// Frees what the network holds outside the arena (a TensorFlow Lite model);
// call before the arena that holds `data` is released. Null is ignored.
void dnn_endpointer_data_release(DnnEndpointerData* data);

// Creates a reset state for `data` in `arena`: the state machine, one front
// end with one extra frame, the network state, the buffers. Null on failure
// (arena exhausted, machine windows refused, network state refused), with
// nothing left outside the arena.
DnnEndpointerState* dnn_endpointer_state_create(const DnnEndpointerData* data, Arena* arena);

// Frees what the network state holds outside the arena; call before the
// state's arena is released. Null is ignored.
void dnn_endpointer_state_release(DnnEndpointerState* state);

// Back to the state just after creation, without allocating.
void dnn_endpointer_state_reset(DnnEndpointerState* state);

// Offers n samples and runs at most one processing step. *consumed = the
// samples taken. The front end is offered the rest again while no window is
// ready, so a call that returns 0 has taken all n samples (nothing more can
// happen until more audio arrives); after a step, samples the front end had no
// room for are left to the caller. Returns 1 when a step was processed, with
// *event (0/1) and *timestamp_ms (start of that event); 0 otherwise, leaving
// both untouched. A step whose network gives no output yet feeds nothing to
// the state machine and reports the current event.
int dnn_endpointer_process(DnnEndpointerState* state, const int16_t* samples, int32_t n,
                           int32_t* consumed, int64_t* timestamp_ms, int32_t* event);

// Bytes of mono 16-bit audio in one processing step:
// 2 x frame_step x stacker_step (saturated at INT32_MAX).
int32_t dnn_endpointer_step_bytes(const DnnEndpointerData* data);

// Milliseconds of audio per processing step: frame_step_ms x stacker_step.
int64_t dnn_endpointer_step_ms(const DnnEndpointerData* data);

}  // namespace voxlet

#endif  // VOXLET_ENDPOINTER_DNN_ENDPOINTER_H_
