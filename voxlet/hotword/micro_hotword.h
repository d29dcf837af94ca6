// Micro hotword engine: a hotword model run over live 16-bit audio.
//
// A model holds up to three networks that share one front end (one front-end
// state per audio channel):
//   * a small coarse hotword network that runs on every processing step,
//   * a larger fine hotword network that runs only while a coarse episode
//     lasts (every step when the model has no coarse network),
//   * an optional speaker network whose outputs feed the speaker verifier
//     (deep_verifier.h) after an accepted fine detection.
// Each hotword stage scores its network's posteriors with its own deep
// hotword scorer (deep_hotword.h).
//
// Coarse episode: idle -> (coarse fires) catch-up -> live -> idle. On the
// step where the coarse stage fires, the front ends are rewound over the
// whole steps their stackers still hold and the fine stage replays them up to
// the current step (catch-up); the fine stage then runs live while the coarse
// stage fires, and for coarse_pad_frames further steps after it falls silent;
// then the episode ends and the fine stage is reset.
//
// Final decision of a step: a fine detection at full confidence is accepted;
// one at low confidence only when the verifier detected the speaker or
// enrollment mode is on; otherwise every `fired` flag is cleared. Processing
// stops at the step of an accepted detection so that the caller can act on
// it and feed the rest later; `consumed` says how many samples were used.
//
// A processing step is one frontend_advance: stacker_step front-end frames,
// frame_step x stacker_step samples per channel (the ideal buffer). Frame
// indices are channel 0's 64-bit front-end frame counter at the start of a
// step.
//
// Models are outside input: micro_hotword_data_init checks every count and
// index that processing relies on (see its comment), so that no processing
// call can read or write outside a buffer. Processing never allocates and
// never fails. Networks built on TensorFlow Lite hold memory outside the
// arena: release data and states with the *_release functions before
// releasing their arenas.
#ifndef VOXLET_HOTWORD_MICRO_HOTWORD_H_
#define VOXLET_HOTWORD_MICRO_HOTWORD_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/hotword/config.h"
#include "voxlet/hotword/deep_hotword.h"
#include "voxlet/hotword/deep_verifier.h"
#include "voxlet/nn/config.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/structs/speaker_model.h"

namespace voxlet {

struct MicroHotwordDataFile;  // voxlet/structs/model_files.h

// set_clock_fn codes.
constexpr int kClockBackToCoarse = 1;   // the coarse episode ended
constexpr int kClockCatchUpEnds = 2;
constexpr int kClockCatchUpStarts = 3;

using SetClockFn = void (*)(int code, void* clock_data);
using FineCatchUpCallback = void (*)(void* callback_state);

struct MicroHotwordParams {
  FrontendParams frontend_params;  // sample_rate: the audio sample rate, Hz
  SetClockFn set_clock_fn;         // optional
  void* clock_data;
};

struct MicroHotwordData {
  MicroHotwordConfig config;  // copy; the speaker input stacker may be adjusted
  FrontendData* frontend_data;
  // Fine stage (always present).
  DeepHotwordData* hotword_data;
  NeuralNetData* hotword_nn_data;
  FrontendToNNInputData* hotword_frontend_to_nn_input_data;
  // Speaker verifier (all null without a speaker network).
  DeepVerifierData* speaker_id_data;
  NeuralNetData* speaker_id_nn_data;
  FrontendToNNInputData* speaker_id_frontend_to_nn_input_data;
  // Coarse stage (all null without a coarse network).
  DeepHotwordData* coarse_hotword_data;
  NeuralNetData* coarse_hotword_nn_data;
  FrontendToNNInputData* coarse_hotword_frontend_to_nn_input_data;
  SetClockFn set_clock_fn;
  void* clock_data;
  int32_t auto_off_timeout_samples;  // 0 = off
  int16_t num_channels;              // audio channels the caller supplies
  // Beyond the records above: every network built, for the release (a
  // disabled coarse network stays here).
  NeuralNetData* owned_networks[3];
  int32_t num_owned_networks;
};

struct MicroHotwordResult {
  int32_t hotword_fired;
  DeepHotwordResult* hotword_results;  // the fine stage's results
  int32_t num_hotword_results;
  DeepVerifierResult* verifier_result;  // null when verification did not run in this call
  int32_t timed_out;
};

struct MicroHotwordState {
  const MicroHotwordData* data;
  int32_t num_channels;            // processed channels: min(data, fine network input channels)
  FrontendState** frontend_state;  // [num_channels]
  int32_t nn_input_size;
  int16_t* nn_input;  // [nn_input_size] (or channel 0's stacker storage, see below)
  uint16_t per_channel_nn_input_size;
  StackerView* stacker_view;  // [num_channels]
  int32_t stacker_view_size;
  // Fine stage.
  DeepHotwordState* hotword_state;
  NeuralNetState* nn_state;
  int32_t num_nn_outputs;
  int64_t fine_fired_index;  // channel-0 frame of the last fine detection, -1 = none
  // Coarse stage (null without one).
  DeepHotwordState* coarse_hotword_state;
  NeuralNetState* coarse_nn_state;
  int32_t coarse_num_nn_outputs;
  int32_t coarse_fired;
  int64_t coarse_frame_index;
  int32_t coarse_pad_remaining;  // steps
  // Speaker verifier (null without a speaker network or without slots).
  DeepVerifierState* speaker_id_state;
  NeuralNetState* speaker_id_nn_state;
  DeepVerifierSpeakerModel* speaker_id_models;  // [speaker_id_models_size], own buffers
  int32_t speaker_id_models_size;
  int32_t samples_to_process_before_timeout;
  int32_t enrollment_mode;
  FineCatchUpCallback fine_catch_up_callback;  // optional, called once per catch-up step
  void* fine_catch_up_callback_state;
  // Beyond the records above:
  int32_t nn_input_shared;   // 1: nn_input is channel 0's stacker storage (no copies)
  int32_t active_channels;   // channels the current call feeds (1 or num_channels)
  // What a call reports when its second pass runs on: a copy of the first
  // pass's results, so that the discarded second pass cannot change them.
  DeepHotwordResult* reported_hotword_results;  // [fine num_hotwords], own buffers
  DeepVerifierResult reported_verifier_result;  // own buffers (with a verifier)
};

// Result codes of the speaker slot operations.
constexpr int kSpeakerOk = 0;
constexpr int kSpeakerBadIndex = 1;
constexpr int kSpeakerInvalidModel = 2;
constexpr int kSpeakerBufferTooSmall = 3;

// Builds the run-time data. The fine network config is required; the coarse
// and speaker ones may be null. Fails (null) after logging when any network,
// scorer, input or front-end data cannot be built, and also refuses:
//   * a coarse network without coarse_hotword_config, a speaker network
//     without speaker_id_config, a model without a fine network;
//   * a scorer with more targets than its network has outputs;
//   * offset_from_last_hotword_target_for_rewind not below the fine scorer's
//     frame_firing_indices_size;
//   * a network input channel count of 0, or network inputs whose slices
//     (num_nn_input_channels windows, per_channel_nn_input_size apart) do not
//     fit the shared network-input buffer;
//   * negative rewind_frames, num_channels outside 1..32767, and step or
//     buffer sizes that do not fit 32 bits.
// On failure every network built so far is released.
MicroHotwordData* micro_hotword_data_init(const MicroHotwordParams* params, int32_t num_channels,
                                          const MicroHotwordConfig* config,
                                          const NeuralNetConfig* hotword_nn_config,
                                          const NeuralNetConfig* coarse_hotword_nn_config,
                                          const NeuralNetConfig* speaker_id_nn_config,
                                          Arena* arena);

// The loader's builder: adjusts the network configurations of a file whose
// minor_version is 0 (in place: fine and coarse last layers get activation
// type 1; the speaker network gets output function 2 and, when native, loses
// its last layer), then micro_hotword_data_init with the sample rate and no
// clock. Null when the data or its fine stage cannot be built.
MicroHotwordData* micro_hotword_data_from_file(const MicroHotwordDataFile* file,
                                               int32_t sample_rate, int32_t num_channels,
                                               Arena* arena);

// Releases what the networks hold outside the arena. Null is ignored.
void micro_hotword_data_release(MicroHotwordData* data);

// Removes the coarse stage. Call before any state is created.
void micro_hotword_disable_coarse(MicroHotwordData* data);

// Samples per channel in one processing step.
int32_t micro_hotword_ideal_buffer_samples(const MicroHotwordData* data);

// Whether the model has a speaker network (and so a verifier).
inline bool micro_hotword_has_speaker_network(const MicroHotwordData* data) {
  return data->speaker_id_nn_data != nullptr;
}

// Creates a recognizer state with `num_speaker_models` empty speaker slots
// (slots exist only with a speaker network), already reset. Null when the
// arena is exhausted or num_speaker_models is negative.
MicroHotwordState* micro_hotword_state_create(const MicroHotwordData* data,
                                              int32_t num_speaker_models, Arena* arena);

// Releases what the network states hold outside the arena. Null is ignored.
void micro_hotword_state_release(MicroHotwordState* state);

// Back to the state after creation; speaker models are kept.
void micro_hotword_state_reset(MicroHotwordState* state);

void micro_hotword_set_enrollment_mode(MicroHotwordState* state, int32_t flag);

// Feeds n samples of one channel (channel 0). *consumed receives the samples
// used (all of them unless an accepted detection stopped the feeding, then at
// least one ideal buffer when n offered one); *result the detection result.
void micro_hotword_process(MicroHotwordState* state, const int16_t* samples, int32_t n,
                           int32_t* consumed, MicroHotwordResult* result);

// The same for every processed channel: channels[c] + offset holds n samples
// of channel c (c < state->num_channels).
void micro_hotword_process_multichannel(MicroHotwordState* state,
                                        const int16_t* const* channels, int32_t offset, int32_t n,
                                        int32_t* consumed, MicroHotwordResult* result);

// --- speaker verification and speaker slots ---

// Runs the speaker network over the windows that cover the last detection
// (`lookback` frames further back, plus the rewind offset when the verifier
// configures one) and scores them against the slots; result->verifier_result
// then points at the verifier's result (result may be null). Does nothing
// without a verifier state.
void micro_hotword_verify(MicroHotwordState* state, MicroHotwordResult* result, int32_t lookback);

// Folds the audio the recognizer processed last into slot `index`:
// kSpeakerOk or kSpeakerBadIndex. *score: the slot's model score.
int micro_hotword_adapt_speaker(MicroHotwordState* state, int32_t index, float* score);

// Loads a serialized speaker model into slot `index`: kSpeakerOk,
// kSpeakerBadIndex, or kSpeakerInvalidModel (unreadable, foreign verifier id
// or d-vector type, activation count other than the speaker network's
// outputs, negative train_count; the slot is then unchanged).
int micro_hotword_load_speaker(MicroHotwordState* state, int32_t index, const uint8_t* bytes,
                               uint32_t size);

// Serializes slot `index` into bytes[0, size): kSpeakerOk, kSpeakerBadIndex
// or kSpeakerBufferTooSmall.
int micro_hotword_save_speaker(MicroHotwordState* state, int32_t index, uint8_t* bytes,
                               uint32_t size);

// Empties slot `index`: kSpeakerOk or kSpeakerBadIndex.
int micro_hotword_clear_speaker(MicroHotwordState* state, int32_t index);

// Bytes of a serialized speaker model of this model; 0 without a speaker
// network.
uint32_t micro_hotword_speaker_model_bytes(const MicroHotwordData* data);

// Whether the bytes are a speaker model of this model's verifier (same
// verifier id, all 64 bits, and d-vector type).
bool micro_hotword_speaker_model_compatible(const MicroHotwordData* data, const uint8_t* bytes,
                                            uint32_t size);

}  // namespace voxlet

#endif  // VOXLET_HOTWORD_MICRO_HOTWORD_H_
